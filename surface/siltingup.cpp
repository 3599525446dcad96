/*
 * Runs the silting-up over the raster. Construction looks up the grids it takes, reads the control
 * file section, opens two statistics, registers five grids of its own and prepares the constants
 * of the soil types; SetInfiltrationInput must have bound the water input before the first step.
 * RunTimeStep then lets RunRow compute the cells row by row on several threads, lowering the water
 * input and refilling the surface storage in place. Threads leave failures and warnings in shared
 * members, which are reported after the loop. Statistics, the copies within response units and the
 * grid output follow.
 */
#include "surface/siltingup.h"

#include <omp.h>

#include <algorithm>
#include <climits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "config/tracer.h"
#include "surface/siltsection.h"
#include "surface/submodelgrids.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"
#include "tables/soiltab.h"

namespace {

constexpr int kStatPrecision = 4;
// Any method number other than these two runs the built-in formula with its default parameters.
constexpr int kExpressionMethod = 3, kParameterMethod = 2;
// The stages of the look-ups of the table: the grids of the set-up, and the
// water input once the order of interception and snow is known.
constexpr unsigned char kSetUpGrids = 0, kWaterInput = 1, kVegetationLayers = 2;

// Entry k of both lists belongs to grids[k], gridFile[k] and writeCode[k], so their order has to
// follow the indices kDisposition to kDirectRunoff.
const char* const kInternalNames[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                      "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
const char* const kGridLabels[] = {"silting-up-disposition-grid", "RAINPAUSE-grid", "EKIN-grid", "TSBB-grid",
                                   "QDSU-grid"};

int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------- construction

siltingupclass::siltingupclass(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                               const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  // With the module switched off nothing is built, which is why the step, the flush and the
  // teardown test moduleSwitch before they touch its grids and statistics.
  if (error != 0 || moduleSwitch == 0) return;
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

void siltingupclass::Construct(stattableentry* statTable, int statTableCount) {
  method = 1;
  *diag << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (FindGrid("GlacierizedCells", false) || FindGrid("GlacierCodes", false)) {
    *diag << "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier "
             "codes and glaciated cell fractions from the grid list"
          << "[end-entry]";
    throw kGlacierActive;
  }
  LookUpGrids();
  ReadSection();
  if (!controlFile.close()) {
    *diag << "FATAL: error closing control file \"" << controlFilePath << "\"" << "[end-entry]";
    throw kControlFileCloseError;
  }
  // The rest depends on the section just read: RegisterGrids on the file names and the storage
  // code, MakeSoilConstants on the parameters of method 2. The initialized mark comes last, so a
  // throw on the way leaves it unset.
  MakeStatistics(statTable, statTableCount);
  RegisterGrids();
  MakeSoilConstants();
  SetInitialized(1);
}

void siltingupclass::LookUpGrids() {
  elevation = ElevationGrid();
  layerCount = submodelgrids::VegetationLayerCount(*this);
  // Layers count from 1 and entry 0 stays unused. Both vectors need their final size before the
  // look-up, because the table's rows fill their elements by reference.
  landuseLayers.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  vegetationCover.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  takengrids::LookUp(*this, ExchangeTable(), kVegetationLayers, layerCount);
  takengrids::LookUp(*this, ExchangeTable(), kSetUpGrids);
}

std::span<const takengrids::Row<siltingupclass>> siltingupclass::ExchangeTable() {
  using namespace takengrids;
  using M = siltingupclass;
  static constexpr auto beforeSnow = [](const M& m) { return m.interceptionBeforeSnow; };
  // Rows without a place for the grid only declare it; those grids are fetched or registered
  // elsewhere, such as "SurfaceRoutingWeights" in RunTimeStep, so a changed name has to be changed
  // there too.
  static constexpr Row<M> kTable[] = {
      // Refused while the glacier model is active.
      {.names = {{"GlacierizedCells", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
       .when = "absent (the glacier model refuses the silting-up)", .missing = takengrids::kMeansNone},
      {.names = {{"GlacierCodes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp,
       .when = "absent (the glacier model refuses the silting-up)"},
      // The rows with a place for the grid are looked up in this order; the layers before them, layer by layer.
      {.names = {{"soil_types", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .into = {&M::soilTypes}},
      {.names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp},
      // The whole water of the step after the model, carried over only while "SurfaceRoutingWeights" exists:
      // written at each step.
      {.use = Use::kWritesInPlace, .names = {{"SurfStorSiltingUp", kSetUp}}, .unit = "mm",
       .into = {.grid = &M::surfaceStorage}},
      // The soil's input, lowered in place by the direct runoff.
      {.use = Use::kWritesInPlace,
       .names = {{"snowcover_outflow", kSnow}, {"throughfall0", kInterception}, {"precipitation", kInput}},
       .unit = "mm", .when = "the interception before the snow", .counts = beforeSnow,
       .into = {.stage = kWaterInput, .grid = &M::input}},
      {.use = Use::kWritesInPlace,
       .names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
       .unit = "mm", .when = "else", .counts = [](const M& m) { return !m.interceptionBeforeSnow; },
       .into = {.stage = kWaterInput, .grid = &M::input}},
      {.names = {{"SurfaceRoutingWeights", kSurfaceRouting}}, .unit = "-", .need = kOptional,
       .phase = Phase::kPreviousStep},
      {.names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers,
       .into = {.stage = kVegetationLayers},
       .held = {.slot = [](M& m, int l) -> GridView& { return m.landuseLayers[static_cast<std::size_t>(l)]; }}},
      {.names = {{"vegetation_coverage_degree<n>", kSetUp}}, .unit = "-", .range = Range::kLayers,
       .into = {.stage = kVegetationLayers},
       .held = {.slot = [](M& m, int l) -> GridView& { return m.vegetationCover[static_cast<std::size_t>(l)]; }}},
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0 && m.hruList; },
       .into = {&M::hruGrid}},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0 && m.hruList; },
       .into = {&M::masterHruGrid}},
      {.names = {{"concflux_tracer_<t>_interception_model", kInterception},
                 {"concflux_tracer_<t>_snow_model", kSnow},
                 {"concflux_tracer_<t>_irrigation", kIrrigation},
                 {"concflux_tracer_<t>_input", kSetUp}},
       .unit = "concentration", .range = Range::kTracers},
      {.use = Use::kProvides, .names = {{"SiltingUpDisposition"}}, .unit = "m2/J"},
      {.use = Use::kProvides, .names = {{"RainPause"}}, .unit = "days"},
      {.use = Use::kProvides, .names = {{"KineticEnergy"}}, .unit = "J/m2"},
      {.use = Use::kProvides, .names = {{"TimeSinceLastSoilTillage"}}, .unit = "days"},
      {.use = Use::kProvides, .names = {{"DirectRunoffSiltingUp"}}, .unit = "mm"},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange siltingupclass::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

void siltingupclass::ReadMethodAndFirstStatistic() {
  const std::string label = "name of the statistics for silting disposition SDISP ";
  std::string line;
  if (!siltingup::NextNonBlankLine(controlFile, line)) ControlFileError(label, name);
  // A line of its own that begins with an integer gives the method; without
  // it the line holds the first statistic and the method is 1.
  if (siltingup::LeadingInteger(line, method) && !siltingup::NextNonBlankLine(controlFile, line))
    ControlFileError(label, name);
  // A line with just 3 sets method 3 and the next line is used here; a line that begins with a
  // file name leaves the method at 1 and is used itself.
  if (!siltingup::NameAndCode(line, dispositionStatistic.file, dispositionStatistic.code))
    ControlFileError(label, name);
}

// The values are read one after another from the same stream, so this order is the layout of the
// section: method and statistics, five pairs of file name and write code, rain pauses, storage
// code, then what the method needs.
void siltingupclass::ReadSection() {
  std::string rest;
  ReadMethodAndFirstStatistic();
  std::string line;
  const std::string runoffLabel = "name of the statistics for direct runoff from silting up model (QDSU) ";
  if (!siltingup::NextNonBlankLine(controlFile, line) ||
      !siltingup::NameAndCode(line, runoffStatistic.file, runoffStatistic.code))
    ControlFileError(runoffLabel, name);
  for (std::size_t k = 0; k < kGridCount; ++k) {
    ReadValue(controlFile, "%s", &gridFile[k], std::string("name of the ") + kGridLabels[k] + ", ", rest);
    ReadValue(controlFile, "%d", &writeCode[k], std::string("Writegrid for ") + kGridLabels[k] + ", ", rest);
  }
  minRainPause = siltingup::ReadMinimumRainPauses(controlFile, zoneTable, *diag, name, controlFilePath);
  ReadValue(controlFile, "%d", &storageReadCode, "read control parameter for storage grids for ", rest);
  if (method == kParameterMethod) {
    struct {
      double* value;
      const char* label;
    } const items[] = {
        {&parameters.A, "parameter A for method 2 (I_0) "},  {&parameters.B, "parameter B for method 2 (I_inf) "},
        {&parameters.C, "parameter C for method 2 (I_inf) "}, {&parameters.D, "parameter D for method 2 (I_inf) "},
        {&parameters.E, "parameter E for method 2 (C_v) "},  {&parameters.F, "parameter F for method 2 (C_v) "},
        {&parameters.G, "parameter G for method 2 (C_v) "},  {&parameters.H, "parameter H for method 2 (C_v) "},
    };
    for (const auto& item : items) ReadValue(controlFile, "%lf", item.value, item.label, rest);
  } else if (method == kExpressionMethod) {
    // Compiled once here; a statement the parser rejects fails at the first cell it is evaluated for.
    expressions = siltingup::ExpressionProgram(siltingup::ReadExpressionBlock(controlFile, *diag, controlFilePath));
  }
}

void siltingupclass::MakeStatistics(stattableentry* statTable, int statTableCount) {
  dispositionStatistic.Open(*this, statTable, statTableCount, kStatPrecision, "Silting_up_disposition_", name);
  runoffStatistic.Open(*this, statTable, statTableCount, kStatPrecision, "Direct_Discharge_Silting_Up", name);
}

void siltingupclass::RegisterGrids() {
  // The first run of five free entries: no other grid loses its entry.
  int first = 1;
  const auto freeRun = [&](int m) {
    for (std::size_t k = 0; k < kGridCount; ++k)
      if (!TableEntryFree(m + static_cast<int>(k))) return false;
    return true;
  };
  while (first + static_cast<int>(kGridCount) - 1 < kGridTableLimit && !freeRun(first)) ++first;
  // A run may start no later than kGridTableLimit - 5, so the limit itself is never used as an
  // index: with a limit of 100 the last run tried is 95 to 99. The bound is tested before freeRun,
  // so no entry past the table is asked for.
  if (first + static_cast<int>(kGridCount) - 1 >= kGridTableLimit) {
    *diag << "FATAL: no free grid left, allowed number of grids is (contact the author)" << kGridTableLimit << "!"
          << "[end-entry]";
    throw kGridTableFull;
  }
  for (std::size_t k = 0; k < kGridCount; ++k) {
    Matrix& m = grids[k];
    // With storage code 1 the earlier state is read from the files, so that rain pause and kinetic
    // energy go on from it. The direct runoff starts at 0 all the same, since no step reads its
    // old value.
    if (storageReadCode == 1 && k != kDirectRunoff) {
      // A subbasin cell the file leaves without a value starts at 0.
      ReadGrid(gridFile[k], m, GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true});
    } else {
      m = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
      for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (int c = 1; c <= domain.ncols; ++c) m[r][c] = zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
    }
    gridIndex[k] = first + static_cast<int>(k);
    RegisterGrid(gridIndex[k], gridFile[k], m.data(), nullptr, 1, kInternalNames[k], writeCode[k], m.firstRow(),
                 m.lastRow());
    gridFile[k].clear();
  }
}

void siltingupclass::MakeSoilConstants() {
  soilConstants.clear();
  if (!soilTable) return;
  // Indices are soil codes and start at 1, leaving entry 0 at its defaults. Without a soil table
  // the vector stays empty, soilCount in RunRow becomes -1 and every cell is skipped.
  soilConstants.resize(soilTable->size());
  for (std::size_t i = 1; i < soilTable->size(); ++i) {
    const soilentry& s = (*soilTable)[i];
    soilConstants[i] = siltingup::MakeSoilConstants(s.GrainSizeDist, s.SU_PAR, parameters);
  }
}

void siltingupclass::SetInfiltrationInput(bool beforeSnow) {
  if (moduleSwitch == 0) return;
  // Set before the look-up, whose rows ask for it. Once a grid is bound, later calls change the
  // flag but keep the grid.
  interceptionBeforeSnow = beforeSnow;
  if (input) return;
  takengrids::LookUp(*this, ExchangeTable(), kWaterInput);
}

// ---------------------------------------------------------------- tracers

void siltingupclass::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                 int statTableCount) {
  InitInflowTracers(
      error, count, definitions, statTable, statTableCount, tracerKinds,
      [&](const std::string& stem) {
        return GetGridOneOf4(stem + "interception_model", stem + "snow_model", stem + "irrigation", stem + "input");
      },
      [&](int i) {
        // Decay factor and limit are worked out once here, so the cell loop only reads
        // tracerKinds.
        return siltingup::TracerKind{tracers[i].evaporating != 0, TracerDecayFactor(i), tracers[i].max_conc};
      });
}

void siltingupclass::ClearTracers() {
  if (moduleSwitch != 0) teilmodellklasse::ClearTracers();
}

// ---------------------------------------------------------------- step

bool siltingupclass::IsOwnCell(int r, int c) const {
  // Where a region grid exists, a cell belongs to the one process whose rank it holds, so no cell
  // is counted twice across processes.
  return zoneGrid[r][c] != domain.nodata && (!domain.mpiRegionsGrid || Truncated(domain.mpiRegionsGrid[r][c]) == domain.mpiRank);
}

bool siltingupclass::IsComputedCell(int r, int c) const {
  // With response units only master cells are computed; AddStepToStatistics copies their results
  // to the other cells, which is why it tests IsOwnCell instead.
  return IsOwnCell(r, c) && !(masterHruGrid && masterHruGrid[r][c] == domain.nodata);
}

void siltingupclass::RunRow(int r, int doy) {
  // Rows above the first failing one still run, so the failure reported is
  // the same with any number of threads.
  if (r > failedRow.load(std::memory_order_relaxed)) return;
  using namespace siltingup;
  // RunTimeStep has grown workspaces to the number of threads before the loop, so the index is
  // valid and the vector does not move while rows run.
  siltingup::ExpressionProgram::Workspace* work =
      method == kExpressionMethod ? &workspaces[static_cast<std::size_t>(omp_get_thread_num())] : nullptr;
  const int landuseCount = landuseTable ? static_cast<int>(landuseTable->size()) - 1 : 0;
  const int soilCount = static_cast<int>(soilConstants.size()) - 1;
  const int nodataCode = Truncated(domain.nodata);
  double* const disposition = grids[kDisposition][r];
  double* const pause = grids[kRainPause][r];
  double* const energy = grids[kKineticEnergy][r];
  double* const tillage = grids[kTillageTime][r];
  double* const runoff = grids[kDirectRunoff][r];
  double* const water = input[r];
  double* const storage = surfaceStorage[r];
  const ColumnRange columns = domain.ValidColumnRange(r);
  for (int c = columns.first; c <= columns.last; ++c) {
    if (!IsComputedCell(r, c)) continue;
    const int landuse = Truncated(landuseLayers[1][r][c]);
    const int soil = Truncated(soilTypes[r][c]);
    // A cell with an unknown land use or soil code is left as it is: its water passes on unchanged
    // and its result grids keep their values.
    if (landuse < 1 || landuse > landuseCount || soil < 1 || soil > soilCount) continue;
    // The storage holds the last step's whole water, including the part already infiltrated.
    // Without surface routing it has to go to 0, before the tracers use it, or that water would
    // count again.
    if (!routingWeightsPresent) storage[c] = 0;
    // Tracers mix in first, while water and storage still hold the values before the split.
    for (int i = 1; i <= tracerCount; ++i) {
      tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
      t.storageGrid[r][c] = TracerInflow(t.storageGrid[r][c], t.inputGrid[r][c], water[c], storage[c],
                                         tracerKinds[static_cast<std::size_t>(i)]);
    }
    const landuseentry& use = (*landuseTable)[static_cast<std::size_t>(landuse)];
    int tillageCount = 0;
    const int* tillageDays = nullptr;
    use.GetSoilTillageDates(tillageCount, tillageDays);
    // The cover comes from the highest layer with a land use; with layers 5, 7 and nodata this
    // ends at layer 2. Tillage and residue come from layer 1.
    int layer = layerCount;
    while (layer > 1 && Truncated(landuseLayers[static_cast<std::size_t>(layer)][r][c]) == nodataCode) --layer;
    const double residue = use.GetSR_ResidCovrgByDay(diag, doy, 1, r, c, elevation[r][c]);

    CellInput in;
    in.input = water[c];
    in.surfaceStorage = storage[c];
    in.kineticEnergy = energy[c];
    in.rainPause = pause[c];
    // Capped at 1, because KineticEnergy uses 1 - cover: residue 0.6 and vegetation 0.7 would
    // otherwise give -0.3 and take energy away.
    in.cover = std::min(1.0, residue + vegetationCover[static_cast<std::size_t>(layer)][r][c]);
    in.tsbb = TimeSinceTillage(doy, tillageCount, tillageDays);
    // The pauses are stored by zone index, not by the zone code in the grid.
    in.minRainPause = minRainPause[static_cast<std::size_t>(zoneTable.zoneIndex[Truncated(zoneGrid[r][c])])];
    in.tilled = HasTillage(tillageCount, tillageDays);
    const SoilConstants& constants = soilConstants[static_cast<std::size_t>(soil)];
    CellResult out;
    if (work) {
      exprprogram::Failure failure;
      if (!expressions.Cell(in, constants, timeStep, *work, out, failure)) {
#pragma omp critical(siltingup_failed_statement)
        // An exception must not leave the parallel loop, so the failure is only noted and the row
        // ends. The lowest row wins: if row 10 fails first and row 4 later, row 4 replaces it. The
        // critical section keeps rowFailure and failedRow a matching pair.
        if (r < failedRow.load()) {
          failedRow.store(r);
          rowFailure = failure;
        }
        return;
      }
    } else {
      out = BuiltInCell(in, constants, parameters, timeStep);
    }
    disposition[c] = out.disposition;
    pause[c] = out.rainPause;
    energy[c] = out.kineticEnergy;
    tillage[c] = in.tsbb;
    runoff[c] = out.water.runoff;
    // The whole total goes to the storage, and only the infiltration goes back to the water input
    // that feeds the soil; with total 15 and runoff 5 they become 15 and 10.
    storage[c] = out.water.total;
    water[c] = out.water.infiltration;
    if (out.water.capacityBelowZero) capacityBelowZero.store(true, std::memory_order_relaxed);
    // TracerRunoff divides by the runoff, so cells without runoff are left out.
    if (out.water.runoff > 0)
      for (int i = 1; i <= tracerCount; ++i) {
        tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
        const TracerOutflow o = TracerRunoff(t.storageGrid[r][c], out.water.total, out.water.runoff,
                                             tracerKinds[static_cast<std::size_t>(i)]);
        t.storageGrid[r][c] = o.storage;
        t.fluxGrid[r][c] = o.concentration;
      }
  }
}

void siltingupclass::ReportFailedStatement() {
  const std::string& statement =
      expressions.Statements()[static_cast<std::size_t>(rowFailure.statement)];
  *diag << "FATAL: \n-----------------error------------\nin instance " << name << "\nexpression " << statement
        << " could not be parsed correctly. " << "Parser message: " << rowFailure.resultText << "[end-entry]";
  throw kSiltingUpStatement;
}

void siltingupclass::AddStepToStatistics() {
  const bool units = masterHruGrid && hruGrid && hruList;
  // Response units need the copies below even when no statistic or tracer is active, since the
  // grids themselves are output and used.
  if (!units && tracerCount == 0 && !dispositionStatistic.table->IsActive() && !runoffStatistic.table->IsActive())
    return;
  if (units) {
    std::vector<UnitField> fields;
    for (Matrix& g : grids) fields.push_back({.grid = g.data()});
    // Storage and water input were changed in place as well, so they are copied with the result
    // grids. This comes before the sums, so that the copied cells count with their new values.
    fields.push_back({.grid = surfaceStorage});
    fields.push_back({.grid = input});
    CopyUnitMasters(fields, zoneGrid);
  }
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int zone = zoneTable.zoneIndex[Truncated(zoneGrid[r][c])];
      const double q = grids[kDirectRunoff][r][c];
      dispositionStatistic.table->AddValue(r, c, zone, grids[kDisposition][r][c], 1.0);
      runoffStatistic.table->AddValue(r, c, zone, q, 1.0);
      const double area = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
      for (int i = 1; i <= tracerCount; ++i) {
        tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
        // A cell is weighted by its runoff, so one with none adds nothing. Concentration 3, runoff
        // 5 and area 0.5 add 5, 7.5 and 2.5; the last two give back 3 as the mean.
        zonerecord& z = t.zones[static_cast<std::size_t>(zone)];
        z.weightSum += q;
        z.valueSum += t.fluxGrid[r][c] * q * area;
        z.cellWeightSum += q * area;
      }
    }
  }
}

void siltingupclass::RunTimeStep(const Date& date) {
  teilmodellklasse::RunTimeStep(date);
  if (moduleSwitch == 0) return;
  // Asked once at the first step and kept for the run, because the grid need not exist yet when
  // this module is built.
  if (!routingWeightsLookedUp) {
    routingWeightsPresent = FindGrid("SurfaceRoutingWeights", false) != 0;
    routingWeightsLookedUp = true;
  }
  dispositionStatistic.table->ResetZones();
  runoffStatistic.table->ResetZones();
  for (int i = 1; i <= tracerCount; ++i) tracerGrids[static_cast<std::size_t>(i)].statistic->ResetZones();

  if (method == kExpressionMethod) {
    const auto threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
    while (workspaces.size() < threads) workspaces.push_back(expressions.MakeWorkspace());
  }
  const int doy = landuseentry::GetDayOfYear(date.day, date.month, date.year);
  failedRow.store(INT_MAX);
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) { RunRow(r, doy); });
  // Throws before statistics and output, so a step broken off halfway is not written.
  if (failedRow.load() != INT_MAX) ReportFailedStatement();
  // The flag is not cleared between steps; capacityWarningGiven is what keeps the warning to a
  // single one.
  if (capacityBelowZero.load() && !capacityWarningGiven) {
    *diag << "WARNING: " << name << ": the infiltration capacity V of a tilled cell fell below 0 on " << date.day
          << "." << date.month << "." << date.year << " " << date.hour
          << " h; it is taken as 0, so no more than the water of the step "
          << "runs off (further cases are not reported)"
          << "[end-entry]";
    capacityWarningGiven = true;
  }
  // Has to come before the output, which would otherwise miss the values copied within the
  // response units.
  AddStepToStatistics();

  dispositionStatistic.table->FinishStep(date, 1);
  runoffStatistic.table->FinishStep(date, 1);
  for (std::size_t k = 0; k < kGridCount; ++k) OutputGrid(gridIndex[k], 1, 0);
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    t.statistic->FinishStep(date, 1);
    OutputGrid(t.fluxGridIndex, 1, 0);
  }
}

// ---------------------------------------------------------------- flush and teardown

void siltingupclass::FlushStatistics() {
  if (moduleSwitch == 0) return;
  for (ModelStatistic* s : {&dispositionStatistic, &runoffStatistic})
    if (s->table) s->table->WriteBuffer();
  // The second bound and the test for a statistic cover tracers whose set-up did not get that far.
  for (int i = 1; i <= tracerCount && static_cast<std::size_t>(i) < tracerGrids.size(); ++i)
    if (tracerGrids[static_cast<std::size_t>(i)].statistic) tracerGrids[static_cast<std::size_t>(i)].statistic->WriteBuffer();
}

void siltingupclass::DeleteModule() {
  if (moduleSwitch != 0) {
    ClearTracers();
    // Swapping with an empty vector gives the memory back, which clear would not.
    std::vector<double>().swap(minRainPause);
    dispositionStatistic.Close();
    runoffStatistic.Close();
    for (std::size_t k = 0; k < kGridCount; ++k) {
      // The table entry goes before the memory it points to. An index of 0 marks a grid that was
      // never registered, or one already released if this runs again.
      if (gridIndex[k] > 0) ReleaseGrid(gridIndex[k]);
      gridIndex[k] = 0;
      free_matrix(grids[k]);
    }
    landuseLayers.clear();
    vegetationCover.clear();
    expressions = siltingup::ExpressionProgram();
    workspaces.clear();
  }
  modelobject::DeleteModule();
}
