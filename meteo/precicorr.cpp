#include "meteo/precicorr.h"

#include "app/diagstrm.h"
#include "app/notbuilt.h"

namespace {

constexpr int kOtherFailure = 103;

}  // namespace

// ---------------------------------------------------------------- precicorrclass

precicorrclass::precicorrclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                               const SubModelSetup& setup, meteointerpol**, const std::vector<std::string>&, int)
    : modelobject(diag_, setup.controlFilePath, setup.passedOn, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.writeNetcdfGrids, setup.initialStateDirectory, setup.defaultOutputDirectory,
                  setup.cellsPerProcess, setup.sendStrips, setup.receiveStrips, setup.hruMode, setup.hruList) {
  error = 0;
  try {
    Construct(sectionName);
  } catch (int code) {
    error = code;
  } catch (...) {
    error = kOtherFailure;
  }
}

void precicorrclass::Construct(const std::string& sectionName) {
  name = sectionName;
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw 28;
  }
  sectionBuffer = "[" + name + "]";
  FindSection(sectionBuffer, true);
  std::string rest;
  ReadValue(controlFile, "%d", &do_it, "do_it fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &Grenztemperatur, "Grenztemperatur fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &KonstanteRegen, "Konstante Regen fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &AnstiegRegen, "Anstieg Regen fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &KonstanteSchnee, "Konstante Schnee fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &AnstiegSchnee, "Anstieg Schnee fuer " + sectionBuffer, rest);
  if (!controlFile.close()) {
    *diag << "FATAL: error closing" << controlFilePath << "[end-entry]";
    throw 11;
  }
  if (do_it != 0)
    throw ReportNotAvailable(diag, "the precipitation correction " + sectionBuffer + " (do_it " +
                                       std::to_string(do_it) + ")");
}

void precicorrclass::DeleteModule() { modelobject::DeleteModule(); }
