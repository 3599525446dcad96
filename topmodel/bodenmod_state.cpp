// The section "[soil_model]" of the storage content file: the converted
// parameters (a check that a later run uses the same configuration), the
// flow-time queues and the direct-runoff store of every subbasin, and after
// them the subbasin values the step carries on (mean deficit, delayed-baseflow
// store, direct-runoff inflow), one line per subbasin, where a reader that
// stops after the last subbasin's store does not meet them. The state grids
// are saved and read as grid files, not here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/statebounds.h"
#include "app/statesection.h"
#include "topmodel/bodenmod.h"
#include "topmodel/bodenmod_detail.h"

using namespace topmodel;

namespace {

constexpr double kRelativeTolerance = 1e-5;
constexpr int kQueueFields = 5;
// The line of the values a subbasin carries to the next step: after the
// queues and stores of all subbasins; a build before wrote it after each
// subbasin's QD, and a file of an older build lacks it.
constexpr const char* kCarriedLabel = "(SDmean/QBB/QDin[";
constexpr int kCarriedFields = 3;
// The deficit grid ends a step with its subbasin's mean deficit within the
// rounding of the cell sums; a grid whose mean lies farther from the stored
// mean was changed after the run that wrote it, and its own mean holds.
constexpr double kDeficitMeanRounding = 1e-9;

// The parameter lines of the section: the value, its name in the reader's
// messages and the text of the writer.
struct StoredParameter {
  double SubbasinParameters::*field;
  const char* name;
  const char* comment;
};
const StoredParameter kStoredParameters[] = {
    {&SubbasinParameters::m, "m", "(m:\trecession constant)"},
    {&SubbasinParameters::Tkorr, "Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)"},
    {&SubbasinParameters::Kkorr, "Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)"},
    {&SubbasinParameters::kQD, "k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)"},
    {&SubbasinParameters::SHmax, "SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)"},
    {&SubbasinParameters::kQI, "k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)"},
    {&SubbasinParameters::SUZini, "anffuell", "(anffuell:\tinitial interflow storage content)"},
    {&SubbasinParameters::SDini, "anfdefi", "(anfdefi:\tinitial saturation deficit)"},
    {&SubbasinParameters::Pgrenz, "Pgrenz", "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)"},
    {&SubbasinParameters::Rrueck, "rueck", "(rueck:\treinfiltrating fraction of infiltration excess)"},
    {&SubbasinParameters::QDsnow, "SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)"},
};

const statebounds::Names kStoreNames{.lowest = "a store holds no negative water",
                                     .highest = statebounds::kTopmodelMostWaterText};

void SkipLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

}  // namespace

// ---------------------------------------------------------------- writing

int bodenmodellklasse::WriteStorageContent() {
  std::string path = EndStateName(storageFileName, StateCommit::Writer::kThisProcess);
  PrependDirectory(defaultOutputDirectory, path);
  CFile file = safeopen::OpenStream(path, "a");
  if (!file) {
    *diag << "FATAL: error opening storage content file " << path << " for appending" << "[end-entry]";
    throw kWriteError;
  }
  const int n = soilZones.count;
  std::fprintf(file, "[soil_model]\n");
  std::fprintf(file, "%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i) std::fprintf(file, "%.0f\t", static_cast<double>(Basin(i).code));
  std::fprintf(file, "(code)\n");
  for (const StoredParameter& line : kStoredParameters) {
    for (int i = 1; i <= n; ++i) std::fprintf(file, "%g\t", Basin(i).parameters.*line.field);
    std::fprintf(file, "%s\n", line.comment);
  }
  for (int i = 1; i <= n; ++i) {
    const Subbasin& b = Basin(i);
    std::fprintf(file, "%d %d (zone %d and maxzeit)\n", i, b.maxzeit, i);
    for (int k = 1; k <= b.maxzeit; ++k) {
      const zonerecord& z = b.queue[static_cast<std::size_t>(k)];
      // Every digit of a double, so that a continued run goes on as this one would.
      std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                   z.weightSum, z.valueSum, z.code, z.share, z.cellWeightSum);
    }
    std::fprintf(file, "%.17g (QD[%d])\n", b.state.QD, i);
  }
  for (int i = 1; i <= n; ++i) {
    const SubbasinState& state = Basin(i).state;
    std::fprintf(file, "%.17g %.17g %.17g %s%d])\n", state.SDmean, state.QBB, state.QDin, kCarriedLabel, i);
  }
  std::fprintf(file, "\n");
  // A state that did not reach the disk must not pass for saved.
  if (std::ferror(file) || !file.close()) WriteError(path, 0);
  return 0;
}

// ---------------------------------------------------------------- reading

void bodenmodellklasse::StorageValueError(const std::string& valueName, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << valueName << ":\nvalue in actual control is:   "
        << expected << "\nbut value in storage file is: " << stored << "\nTarnwell throws..." << "[end-entry]";
  throw kStorageContentMismatch;
}

namespace {

// A number the section must hold at this place.
template <class T>
T ReadStored(std::FILE* file, const char* format, diagstream& diag, const std::string& valueName,
             const std::string& path) {
  T value{};
  if (std::fscanf(file, format, &value) != 1) {
    diag << "FATAL: error reading " << valueName << " from the section soil_model of the storage content file "
         << path << "[end-entry]";
    throw kStorageContentMismatch;
  }
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(value)) statesection::NotFinite(diag, path, "[soil_model]", valueName);
  return value;
}

}  // namespace

void bodenmodellklasse::CheckStorageValue(const double* expected, const std::string& valueName) {
  const double x = ReadStored<double>(storageFile, "%lf", *diag, valueName, storagePath);
  // A not-a-number difference passes.
  const bool mismatch = x != 0 ? std::fabs((x - *expected) / x) > kRelativeTolerance : *expected != 0;
  if (mismatch) StorageValueError(valueName, *expected, x);
}

void bodenmodellklasse::ReadStorageContent() {
  storagePath = storageFileName;
  PrependDirectory(initialStateDirectory, storagePath);
  storageFile = OpenInputFile(*diag, storagePath, kStorageFileOpenError);
  if (!storageFile) {
    *diag << "FATAL: error opening storage content file " << storagePath << "[end-entry]";
    throw kStorageFileOpenError;
  }
  std::string line;
  bool found = false;
  while (!found && ReadLineWithFeed(storageFile, line)) found = line.find("soil_model") != std::string::npos;
  if (!found) {
    *diag << "FATAL: error locking for the section soil_model in " << storageFileName << "[end-entry]";
    throw kStorageContentMismatch;
  }
  const auto readInt = [&](const std::string& valueName) {
    return ReadStored<int>(storageFile, "%d", *diag, valueName, storagePath);
  };
  const int n = soilZones.count;
  bool interleaved = false;
  if (const int count = readInt("number of subbasins"); count != n) StorageValueError("number of subbasins", n, count);
  SkipLine(storageFile);
  for (int i = 1; i <= n; ++i)
    if (const int code = readInt("subbasin code"); code != Basin(i).code)
      StorageValueError("subbasin code", Basin(i).code, code);
  SkipLine(storageFile);
  for (const StoredParameter& stored : kStoredParameters) {
    for (int i = 1; i <= n; ++i) CheckStorageValue(&(Basin(i).parameters.*stored.field), stored.name);
    SkipLine(storageFile);
  }
  for (int i = 1; i <= n; ++i) {
    Subbasin& b = Basin(i);
    const int zone = readInt("actual zone");
    const int zones = readInt("maxzeit of actual subbasin");
    SkipLine(storageFile);
    if (zone != i) StorageValueError("actual zone", i, zone);
    if (zones != b.maxzeit) StorageValueError("maxzeit of actual subbasin", b.maxzeit, zones);
    for (int k = 1; k <= b.maxzeit; ++k) b.queue[static_cast<std::size_t>(k)] = ReadQueueRecord(i, k);
    b.state.QD = ReadStored<double>(storageFile, "%lf", *diag, "QD", storagePath);
    CheckCarried("QD of subbasin " + std::to_string(i), b.state.QD, 0.0, kStoreNames);
    SkipLine(storageFile);
    // A build before wrote the carried values after each subbasin's QD.
    interleaved = ReadCarriedValues(i, true) || interleaved;
  }
  for (int i = 1; i <= n && !interleaved; ++i) {
    if (ReadCarriedValues(i, false)) continue;
    if (i == 1) break;  // a file without them
    *diag << "FATAL: error reading the carried values SDmean/QBB/QDin of subbasin " << i
          << " from the section soil_model of the storage content file " << storagePath
          << ": the section holds them of the subbasins before only" << "[end-entry]";
    throw kStorageContentMismatch;
  }
  storageFile.close();
}

void bodenmodellklasse::CheckCarried(const std::string& position, double value, double lowest,
                                     const statebounds::Names& names) {
  statebounds::CheckStoredValue(*diag, storagePath, "[soil_model]", position, value, lowest,
                                statebounds::kTopmodelMostWater, names);
}

// Record k of the flow-time queue of subbasin i: one line, on which the five fields must stand. The
// runoff a record holds is its cells' weighted direct runoff, which the subbasin releases divided by
// their weights.
zonerecord bodenmodellklasse::ReadQueueRecord(int i, int k) {
  std::string line;
  ReadLineWithFeed(storageFile, line);
  zonerecord z;
  const int fields = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &z.weightSum, &z.valueSum, &z.code, &z.share,
                                 &z.cellWeightSum);
  if (fields < kQueueFields)
    StorageValueError("number of fields for zonal statistics QD", kQueueFields, std::max(fields, 0));
  const std::string record = "the record " + std::to_string(k) + " of the queue of subbasin " + std::to_string(i);
  for (const double v : {z.weightSum, z.valueSum, z.code, z.share, z.cellWeightSum})
    if (!std::isfinite(v)) statesection::NotFinite(*diag, storagePath, "[soil_model]", record);
  const auto check = [&](const char* field, double value, double highest, const char* highestName) {
    statebounds::CheckStoredValue(*diag, storagePath, "[soil_model]", std::string(field) + " of " + record, value,
                                  0.0, highest, {.lowest = "a count, a weight or a store holds no negative value",
                                                 .highest = highestName});
  };
  check("the count of cells", z.weightSum, statebounds::kNone, "");
  check("the weight of the cells", z.cellWeightSum, statebounds::kNone, "");
  check("the weighted runoff", z.valueSum, statebounds::kTopmodelMostWater * z.cellWeightSum,
        "a kilometre of water over the weight of the record's cells");
  return z;
}

// The subbasin's mean deficit, delayed-baseflow store and direct-runoff inflow
// as the run before ended its last step, when the next line holds them (else
// the file is left where it was; so is it, when onlyThis, at the line of
// another subbasin). The mean deficit is taken with the state grids (read
// code 1) in place of the deficit grid's mean, which gives it back only within
// rounding, unless the grid was changed since; a file without the lines (an
// older build) leaves the values as the set-up made them.
bool bodenmodellklasse::ReadCarriedValues(int i, bool onlyThis) {
  const long at = std::ftell(storageFile);
  std::string line;
  const std::size_t label = ReadLineWithFeed(storageFile, line) ? line.find(kCarriedLabel) : std::string::npos;
  int subbasin = 0;
  const bool numbered = label != std::string::npos &&
                        std::sscanf(line.c_str() + label + std::string_view(kCarriedLabel).size(), "%d", &subbasin) == 1;
  if (label == std::string::npos || (onlyThis && numbered && subbasin != i)) {
    if (at >= 0) std::fseek(storageFile, at, SEEK_SET);
    return false;
  }
  const std::string carried = "the carried values SDmean/QBB/QDin";
  if (subbasin != i) StorageValueError("subbasin of " + carried, i, subbasin);
  double SDmean = 0, QBB = 0, QDin = 0;
  const int fields = std::sscanf(line.c_str(), "%lf %lf %lf", &SDmean, &QBB, &QDin);
  if (fields < kCarriedFields) StorageValueError("number of " + carried, kCarriedFields, std::max(fields, 0));
  const std::string of = " of subbasin " + std::to_string(i);
  CheckCarried("SDmean" + of, SDmean, -statebounds::kTopmodelMostWater,
               {.lowest = "a kilometre of water above the surface", .highest = statebounds::kTopmodelMostWaterText});
  CheckCarried("QBB" + of, QBB, 0.0, kStoreNames);
  CheckCarried("QDin" + of, QDin, 0.0, kStoreNames);
  Subbasin& b = Basin(i);
  if (method == kDelayedBaseflowMethod) b.state.QBB = QBB;
  b.state.QDin = QDin;
  const double rounding = kDeficitMeanRounding * std::max(1.0, std::fabs(SDmean));
  const bool gridAsWritten = std::fabs(b.state.SDmean - SDmean) <= rounding;
  if (storageReadCode == 1 && gridAsWritten) {
    b.state.SDmean = SDmean;
    b.state.QB = b.QB0 * std::exp(-SDmean / b.parameters.m);
  }
  return true;
}
