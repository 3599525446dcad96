/*
 * Sets up a meteorological input only as far as opening its control file and looking up its
 * section; Construct then ends in a throw. The first constructor turns an exception from Construct
 * into an integer, stores it in the caller's error and throws it. The second constructor opens
 * nothing and just fills the base, the name and the grid table. Advancing by one record sets the
 * end flag at once, so a loop that tests this flag stops after its first advance.
 */
#include "meteo/meteoint.h"

#include "app/diagstrm.h"
#include "app/notbuilt.h"

namespace {

constexpr int kOtherFailure = 103;

}  // namespace

// ---------------------------------------------------------------- meteointerpol

meteointerpol::meteointerpol(int& error, diagstream* diag_, stattableentry*, int, const std::string& inputName,
                             const SubModelSetup& setup, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                             int resultGridIndex_)
    : modelobject(diag_, setup.controlFilePath, setup.passedOn, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.writeNetcdfGrids, setup.initialStateDirectory, setup.defaultOutputDirectory,
                  setup.cellsPerProcess, setup.sendStrips, setup.receiveStrips, setup.hruMode, setup.hruList),
      resultGridIndex(resultGridIndex_) {
  // Zeroed first because the test after the handlers decides by this value alone whether
  // construction failed.
  error = 0;
  try {
    Construct(inputName, setup);
  } catch (int code) {
    error = code;
  } catch (...) {
    // An exception that is not an int carries no code, so it gets this fixed one and callers need
    // to catch int only.
    error = kOtherFailure;
  }
  if (error != 0) throw error;
}

meteointerpol::meteointerpol(diagstream* diag_, const std::string& inputName, const SubModelSetup& setup)
    : modelobject(diag_, setup.controlFilePath, setup.passedOn, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.writeNetcdfGrids, setup.initialStateDirectory, setup.defaultOutputDirectory,
                  setup.cellsPerProcess, setup.sendStrips, setup.receiveStrips, setup.hruMode, setup.hruList) {
  name = inputName;
  gridTable = setup.gridTable;
}

void meteointerpol::Construct(const std::string& inputName, const SubModelSetup& setup) {
  name = inputName;
  gridTable = setup.gridTable;
  *diag << "DEBUG: initializing interpolator for " << name << "[end-entry]";
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw 28;
  }
  // The section is named after the input, up to its first blank.
  sectionBuffer = "[" + name.substr(0, name.find(' ')) + "]";
  // For the name "wind daily" the section is "[wind]"; without a blank, find gives npos and substr
  // keeps the whole name.
  FindSection(sectionBuffer, true);
  controlFile.close();
  throw ReportNotAvailable(diag, "the interpolation of the meteorological input " + name);
}

void meteointerpol::GetDate(long& hour, long& day, long& month, long& year) {
  hour = currentHour;
  day = currentDay;
  month = currentMonth;
  year = currentYear;
}

void meteointerpol::CalcElevationRegression(int) {}

void meteointerpol::Interpolate(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void meteointerpol::WriteResultGrid() {}

void meteointerpol::NextRecord() { endOfData = true; }

void meteointerpol::SetEndToCurrentDate() {}

void meteointerpol::DeleteModule() { modelobject::DeleteModule(); }
