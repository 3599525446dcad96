// Set-up, step and end of run of the infiltration model.
#include "topmodel/infilt.h"

#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/stepprofile.h"
#include "grids/zonestat.h"
#include "tables/soiltab.h"
#include "topmodel/infiltcell.h"

namespace {

// The one switch value with which the step runs. Other non-zero values still read the section and
// create the grids and the statistic, but InfiltrationStep returns at once.
constexpr int kStepRuns = 1;
// The stages of the look-ups of its table: the porosity of the step, the
// glacier share after the section, and the water input chosen with the soil model's.
constexpr unsigned char kStepGrids = 0, kGlacierShare = 1, kWaterInput = 2;
constexpr int kStatPrecision = 4;
// Absorbs rounding only: 60 against 60.001 minutes differs by 0.001 and ends the set-up.
constexpr double kStepTolerance = 1e-9;  // minutes

const char* const kExcessTitle = "Infiltrationueberschuss in mm je Zone  ";
const char* const kSoilModelOffText =
    "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
    "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
    "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
    "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
    "abgearbeitet werden. Ende...";

// Without a grid there are no glacier cells. Both sides are cut to whole numbers, so with a nodata
// of -9999 a share of 0.4 becomes 0 and counts as glacier, and so does a share of exactly 0.
bool IsGlacierCell(const double* const* iceFirn, int r, int c, double nodata) {
  return iceFirn && static_cast<int>(iceFirn[r][c]) != static_cast<int>(nodata);
}

}  // namespace

// The soil model is built first, under its own section name; if it reports an error, nothing of
// the infiltration model is set up. An exception from Construct ends up in the error code instead
// of leaving the constructor.
infiltrationsmodellklasse::infiltrationsmodellklasse(int& error, diagstream* diag_, stattableentry* statTable,
                                                     int statTableCount, const std::string& moduleName_,
                                                     const SubModelSetup& setup)
    : bodenmodellklasse(error, diag_, statTable, statTableCount, "soil_model", setup), moduleName(moduleName_) {
  if (error != 0) return;
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

std::span<const takengrids::Row<infiltrationsmodellklasse>> infiltrationsmodellklasse::InfiltrationTable() {
  using namespace takengrids;
  using M = infiltrationsmodellklasse;
  // The two water input rows fill the same pointer under conditions that exclude each other, so
  // only one can count in a run. The rows of the provided grids test excessIndex and therefore
  // count only between MakeGrids and Release.
  static constexpr Row<M> kTable[] = {
      // Written every step.
      {.use = Use::kWritesInPlace, .names = {{"fillable_porosity", kSetUp}}, .unit = "-", .when = "the step runs",
       .counts = [](const M& m) { return m.infiltrationSwitch != 0; }, .into = {.grid = &M::fillablePorosity}},
      // The split leaves in the water input what infiltrates; the soil step of the same call reads it. The
      // names in the order the soil model takes them.
      {.use = Use::kWritesInPlace,
       .names = {{"snowcover_outflow", kSnow}, {"throughfall0", kInterception}, {"precipitation", kInput}},
       .unit = "mm", .call = "RunTimeStep", .when = "the step runs; the interception before the snow",
       .counts = [](const M& m) { return m.infiltrationSwitch == kStepRuns && m.interceptionBeforeSnow; },
       .into = {.stage = kWaterInput, .grid = &M::waterInput}},
      {.use = Use::kWritesInPlace,
       .names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
       .unit = "mm", .call = "RunTimeStep", .when = "the step runs; else",
       .counts = [](const M& m) { return m.infiltrationSwitch == kStepRuns && !m.interceptionBeforeSnow; },
       .into = {.stage = kWaterInput, .grid = &M::waterInput}},
      // Glacier cells take no infiltration excess.
      {.names = {{"ice_firn", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
       .into = {&M::iceFirn, nullptr, kGlacierShare}, .missing = takengrids::kMeansNone},
      {.use = Use::kProvides, .names = {{"infiltration_excess"}}, .unit = "mm",
       .counts = [](const M& m) { return m.excessIndex != 0; }},
      {.use = Use::kProvides, .names = {{"infiltration_saturation"}}, .unit = "1 ponded, else 0",
       .counts = [](const M& m) { return m.excessIndex != 0; }},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

// The soil model's with the infiltration model's, provided under its section.
takengrids::Exchange infiltrationsmodellklasse::DeclaredExchange(bool everyRow) const {
  takengrids::Exchange exchange = bodenmodellklasse::DeclaredExchange(everyRow);
  takengrids::Expand(exchange, *this, InfiltrationTable(), layerCount, tracerCount, takengrids::kInfiltration,
                     everyRow);
  return exchange;
}

std::vector<takengrids::Provider> infiltrationsmodellklasse::ProvidedSections() const {
  return {gridProvider, takengrids::kInfiltration};
}

void infiltrationsmodellklasse::Construct(stattableentry* statTable, int statTableCount) {
  // A module without the table of named grids (none was handed on, so no
  // zone grid) stays off.
  if (!HasGridTable()) return;
  *diag << "initialisieren " << moduleName << "[end-entry]";
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "ERROR: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection("[" + moduleName + "]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &infiltrationSwitch, "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom " +
                                                        moduleName, rest);
  // The cell loop reads the soil model's stores and deficit, so switch 1 cannot work without that
  // model; other switch values pass. The file is closed here because the throw skips the close
  // further down.
  if (moduleSwitch == 0 && infiltrationSwitch == kStepRuns) {
    controlFile.close();
    *diag << kSoilModelOffText << "[end-entry]";
    throw kInfiltrationNeedsSoil;
  }
  if (infiltrationSwitch != 0) {
    *diag << "file " << "infilt" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    ReadSection();
    // Comes after the switch has been read, because the conditions of the rows test it.
    takengrids::LookUp(*this, InfiltrationTable(), kStepGrids);
    MakeGrids();
    MakeStatistic(statTable, statTableCount);
  }
  if (!controlFile.close()) {
    *diag << "ERROR: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  takengrids::LookUp(*this, InfiltrationTable(), kGlacierShare);
}

void infiltrationsmodellklasse::ReadSection() {
  std::string rest;
  double step = 0;
  ReadValue(controlFile, "%lf", &step, "Intervall fuer " + moduleName, rest);
  ReadValue(controlFile, "%s", &excessFile, "Name des Infiltrations-Ueberschuss-Grids fuer " + moduleName, rest);
  ReadValue(controlFile, "%d", &excessWriteCode, "Writegrid INFEX in " + moduleName, rest);
  // Name and code stand together and are read token by token. The number leaves the rest of its
  // line unread, so ReadLineWithFeed must take that before the next ReadValue.
  if (!ReadToken(controlFile, statisticFile) || std::fscanf(controlFile, "%d", &statisticCode) != 1)
    ControlFileError("Name des INFEXstatfiles fuer " + moduleName, moduleName);
  ReadLineWithFeed(controlFile, rest);
  ReadValue(controlFile, "%s", &saturationFile, "Name des Saettigungs-Merker-Grids fuer " + moduleName, rest);
  ReadValue(controlFile, "%d", &saturationWriteCode, "Writegrid Satt-Merker in " + moduleName, rest);
  ReadValue(controlFile, "%lf", &P, "Durch Makroporen versickernder Anteil P fuer " + moduleName, rest);
  CheckTimeStep(step);
}

// The soil model converted its storage constants, retention factors and
// macropore threshold with the time step of its own section; a different
// step here would leave them converted for the wrong step.
void infiltrationsmodellklasse::CheckTimeStep(double step) {
  // With the soil model off nothing was converted, so the step of this section is taken as it is.
  // With it on, the assignment below changes timeStep by no more than the tolerance.
  if (moduleSwitch != 0 && std::abs(step - timeStep) > kStepTolerance) {
    *diag << "FATAL: the time step of [" << moduleName << "] (" << step << " minutes) differs from the time step of ["
          << name << "] (" << timeStep << " minutes), with which " << name
          << " converted its parameters: both sections must give the same time step" << "[end-entry]";
    throw kControlFileError;
  }
  timeStep = step;
}

// Prefers the subbasin grid and falls back to the module's zone grid when there is none. MakeGrids
// takes its nodata cells from the result.
takengrids::GridView infiltrationsmodellklasse::SoilZoneGrid() const {
  double** subbasins = SubbasinGrid();
  return subbasins ? subbasins : ZoneGrid();
}

void infiltrationsmodellklasse::MakeGrids() {
  int first = 0;
  // Looks for two neighbouring free entries, since the second grid is addressed as excessIndex + 1
  // everywhere. With 1, 2 and 4 taken, 3 fails because of its neighbour and 5 is chosen if 6 is
  // free too. The search starts at 1, which leaves 0 to mean that no grids are registered.
  for (int j = 1; j + 1 < kGridTableLimit && first == 0; ++j)
    if (TableEntryFree(j) && TableEntryFree(j + 1)) first = j;
  if (first == 0) {
    *diag << "ERROR: no free grid in memeory at " << kGridTableLimit << "[end-entry]";
    throw kGridTableFull;
  }
  const takengrids::GridView zones = SoilZoneGrid();
  // Cells outside the zones get nodata and the others 0, so the first step finds no cell marked as
  // ponded.
  const auto start = [&] {
    Matrix m = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) m[r][c] = zones[r][c] == domain.nodata ? domain.nodata : 0.0;
    return m;
  };
  excess = start();
  saturation = start();
  // Set only once an entry pair is found: from here on the provided rows count and Release knows
  // which entries to give back.
  excessIndex = first;
  RegisterGrid(first, excessFile, excess.data(), nullptr, 1, "infiltration_excess", excessWriteCode,
               domain.firstRow, domain.lastRow);
  RegisterGrid(first + 1, saturationFile, saturation.data(), nullptr, 1, "infiltration_saturation",
               saturationWriteCode, domain.firstRow, domain.lastRow);
  excessFile.clear();
  saturationFile.clear();
}

void infiltrationsmodellklasse::MakeStatistic(stattableentry* statTable, int statTableCount) {
  // The statistic's own copy of the module zone table (the set-up's while the soil model is off).
  const std::vector<zonerecord>& records = ZoneRecords();
  // Takes the soil model's records if it has any, else the zone table of the set-up. Having its
  // own copy, the statistic can reset and sum its zones without touching the records in which the
  // soil step keeps its means.
  const zonerecord* source = records.empty() ? zoneTable.zones : records.data();
  const int count = !source ? 0 : records.empty() ? zoneTable.zoneCount : SubbasinCount();
  // One record more than the count, as zones are numbered from 1 and record 0 is copied along.
  statisticZones.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, zonerecord{});
  for (int k = 0; source && k <= count; ++k) {
    statisticZones[static_cast<std::size_t>(k)].code = source[k].code;
    statisticZones[static_cast<std::size_t>(k)].share = source[k].share;
  }
  // The statistic is given the address of this member, and the member points into statisticZones,
  // so the vector must not be resized while the statistic lives.
  statisticZoneArray = statisticZones.data();
  int error = 0;
  excessStatistic = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights,
                                                     domain.nrows, domain.ncols, &statisticZoneArray, count, statisticCode, kStatPrecision,
                                                     statisticFile, defaultOutputDirectory, outputListCount,
                                                     outputList);
  // Leaves Construct as a plain int and reaches the constructor's ConstructionErrorCode call.
  if (error != 0) throw error;
  excessStatistic->SetExchange(this);
  excessStatistic->WriteHeader(kExcessTitle, moduleName, statTable, statTableCount);
}

// ---------------------------------------------------------------- step

void infiltrationsmodellklasse::SetInfiltrationInput(int flag) {
  // The flag itself goes to the soil model only; the look-up below picks its row by
  // interceptionBeforeSnow. Once a grid is found it stays, since later calls return before the
  // look-up.
  bodenmodellklasse::SetInfiltrationInput(flag);
  if (moduleSwitch == 0 || waterInput) return;
  takengrids::LookUp(*this, InfiltrationTable(), kWaterInput);
}

// Infiltration must come before the soil step: SoilCellAt reads the water input that the split has
// reduced and the excess of the same step. The inner block ends the profiling scope, so the soil
// step is not counted as infiltration.
void infiltrationsmodellklasse::RunTimeStep(const Date& date) {
  SetCurrentDate(date);
  if (infiltrationSwitch == kStepRuns) {
    const stepprofile::Scope scope(kInfiltrationPart);
    InfiltrationStep(date);
  }
  bodenmodellklasse::RunTimeStep(date);
}

void infiltrationsmodellklasse::InfiltrationStep(const Date& date) {
  if (infiltrationSwitch != kStepRuns) return;
  SetCurrentDate(date);
  WriteProgressLine(moduleName, date);
  // Normally chosen before the first step; this catches a run in which nobody has called
  // SetInfiltrationInput yet.
  if (!waterInput) SetInfiltrationInput(interceptionBeforeSnow);
  const bool statistic = excessStatistic && excessStatistic->IsActive();
  if (statistic) excessStatistic->ResetZones();
  zonalstatistic* table = statistic ? excessStatistic.get() : nullptr;
  // Cells with zone number 0 are split like the others but stay out of the statistic. An inactive
  // statistic leaves the table null, and the loop then only computes the grids.
  ForEachModelCell([&](int r, int c, int i) {
    InfiltrateCell(r, c);
    if (table && i != 0) table->AddTo(table->Zone(i), r, c, excess[r][c], 1);
  });
  if (statistic) excessStatistic->FinishStep(date, 1);
  OutputGrid(excessIndex, 1, 0);
  OutputGrid(excessIndex + 1, 1, 0);
}

// Splits one cell's water input into infiltration and excess. The unsaturated zone, deficit and
// soil storage it reads are those the previous soil step left, because this step's soil
// calculation runs afterwards.
void infiltrationsmodellklasse::InfiltrateCell(int r, int c) {
  // A glacier cell keeps its whole water input; only excess and ponding mark are cleared, and its
  // fillable porosity is not written.
  if (IsGlacierCell(iceFirn, r, c, domain.nodata)) {
    excess[r][c] = 0;
    saturation[r][c] = 0;
    return;
  }
  // The deepest root depth of the vegetation layers.
  double depth = rootDepth[1][r][c];
  // A nodata of -9999 in one layer loses to a real depth in another.
  for (int l = 2; l <= layerCount; ++l) depth = std::max(depth, rootDepth[static_cast<std::size_t>(l)][r][c]);
  // Negative values, such as a nodata of -9999, enter the porosity calculation as 0.
  const double nFK = std::max(availableMoisture[r][c], 0.0);
  const double soilType = soilTypes[r][c];
  const double fp = topmodel::FillablePorosity(StateGrid(kUnsaturatedZone)[r][c], StateGrid(kDeficit)[r][c],
                                               Porosity(soilType), soilStorage[r][c], nFK, depth);
  fillablePorosity[r][c] = fp;
  // The ponding mark passed in is still that of the previous step; it is replaced below, after the
  // split has used it.
  const topmodel::InfiltrationResult split =
      topmodel::GreenAmptInfiltration(waterInput[r][c], conductivity[r][c], fp, Suction(soilType), P,
                                      saturation[r][c]);
  // Overwrites the shared input grid, so a second call within the same step would split the
  // remainder again.
  waterInput[r][c] = split.input;
  excess[r][c] = split.excess;
  saturation[r][c] = split.ponded;
}

// ---------------------------------------------------------------- end of run

void infiltrationsmodellklasse::FlushStatistics() {
  // The statistic is null if the set-up never made it or Release has dropped it.
  if (infiltrationSwitch > 0 && excessStatistic) excessStatistic->WriteBuffer();
  bodenmodellklasse::FlushStatistics();
}

void infiltrationsmodellklasse::DeleteModule() {
  // The infiltration model lets go of its own grids and statistic before the soil model beneath it
  // is taken down.
  if (infiltrationSwitch > 0) Release();
  bodenmodellklasse::DeleteModule();
}

void infiltrationsmodellklasse::Release() {
  // Makes a repeated call harmless, so table entries are not given back twice.
  if (released) return;
  released = true;
  // The statistic goes first, as it was built on the zone copy and the pointer cleared below.
  if (excessStatistic) excessStatistic->Release();
  excessStatistic.reset();
  statisticFile.clear();
  statisticZones.clear();
  statisticZoneArray = nullptr;
  // The grid table was handed raw pointers into both matrices, so the entries are released before
  // the memory is freed. Resetting the index to 0 also stops the provided rows from counting.
  if (excessIndex > 0) {
    ReleaseGrid(excessIndex);
    ReleaseGrid(excessIndex + 1);
  }
  excessIndex = 0;
  excess.reset();
  saturation.reset();
}
