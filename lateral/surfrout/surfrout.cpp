// Set-up of the surface routing: the section, the grids and stacks it makes,
// the Strickler and curvature grids, the statistics, the tracer inputs and
// the setters of the model application.
#include "lateral/surfrout/surfrout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/cellstack.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "config/tracer.h"
#include "lateral/surfrout/surfzones.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"

namespace {

constexpr double kDefaultStrickler = 10;
constexpr double kDefaultCriticalShear = 0.9;
constexpr double kNoLanduse = -9999;
// The stages of the look-ups of the table: with the set-up's grids, with the
// grids the step reads, and with the tracers' grids.
constexpr unsigned char kSetUpGrids = 0, kStepGrids = 1, kTracerGrids = 2;

}  // namespace

// The steps of the set-up report failure by throwing error codes. ConstructionErrorCode runs them
// and its result becomes `error`, so the caller has to look at `error` before using the object.
// After a failure of the base class nothing further is set up.
surfaceroutingclass::surfaceroutingclass(int& error, diagstream* diag_, stattableentry* statTable,
                                         int statTableCount, const std::string& sectionName,
                                         const SubModelSetup& setup, int subSteps)
    : teilmodellklasse(error, diag_, sectionName, setup, subSteps, false) {
  if (error != 0) return;
  error = ConstructionErrorCode(
      [&] {
        TakeDomain();
        if (moduleSwitch == 0) return;
        Construct(statTable, statTableCount);
      },
      kOtherException);
}

void surfaceroutingclass::TakeDomain() {
  ncols = domain.ncols;
  nrows = domain.nrows;
  firstRow = domain.firstRow;
  lastRow = domain.lastRow;
  cellsize = domain.cellsize;
  nodata = domain.nodata;
  mpiRank = domain.mpiRank;
  mpiSize = domain.mpiSize;
  mpiRegionsGrid = domain.mpiRegionsGrid;
  // The regions grid of the domain goes first and the grid table is the fallback. When both lack
  // it the pointer stays null, and IsValidOwnCell counts every cell with a zone as this process's
  // own.
  if (!mpiRegionsGrid)
    if (const int i = FindOptionalGrid("MPIRegions")) mpiRegionsGrid = TableGrid(i);
  zones = zoneTable.zones;
  zoneIndex = zoneTable.zoneIndex;
  zoneCount = zoneTable.zoneCount;
}

// The order of the steps matters. The land-use grids come first because MakeGrids derives the
// Strickler grid from them, and the section comes before MakeGrids and MakeStatistics because it
// supplies their file names and codes. The object is marked initialized after the last step has
// returned.
void surfaceroutingclass::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // A nonzero hruMode turns the module off without an error: with moduleSwitch at 0 the setters of
  // the arrays, InitTracers and GetQg do nothing. The control file is closed here because the
  // regular close further down is not reached.
  if (hruMode != 0) {
    moduleSwitch = 0;
    controlFile.close();
    return;
  }
  if (FindOptionalGrid("GlacierizedCells") || FindOptionalGrid("GlacierCodes")) {
    *diag << "FATAL: error: Surface routing module cannot be used when glacier model is active. Remove grids for "
             "glacier codes and glaciated cell fractions from the grid list"
          << "[end-entry]";
    throw kGlacierActive;
  }
  LookUpSetupGrids();
  ReadSection();
  if (!controlFile.close()) {
    *diag << "FATAL: error closing control file \"" << controlFilePath << "\"" << "[end-entry]";
    throw kControlFileCloseError;
  }
  MakeGrids();
  MakeStatistics(statTable, statTableCount);
  LookUpStepGrids();
  WarnOfPits();
  SetInitialized(1);
}

void surfaceroutingclass::LookUpSetupGrids() {
  elevationGrid = TableGrid(standardgrid::kElevationEntry);
  // The layer count comes from entry 1 of the multilayer table, so the table needs two entries for
  // it to be read. Without it one layer is assumed, and a count below 1 is raised to 1, so
  // landuse1 and vegetation_coverage_degree1 are looked up in every case.
  layerCount = multilayerLanduseTable && multilayerLanduseTable->size() > 1 ? (*multilayerLanduseTable)[1].LayerCount
                                                                             : 1;
  layerCount = std::max(layerCount, 1);
  landuseGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  vegCoverGrids.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  for (int l = 1; l <= layerCount; ++l) {
    landuseGrids[static_cast<std::size_t>(l)] = TableGrid(GetGrid("landuse" + std::to_string(l)));
    vegCoverGrids[static_cast<std::size_t>(l)] = TableGrid(GetGrid("vegetation_coverage_degree" + std::to_string(l)));
  }
  // Has to run before MakeGrids, which sets just the reading pointer when it finds an existing
  // SurfaceRoutingQIn or SurfaceRoutingQOut and relies on the look-up of the exchange table for
  // the writable one.
  takengrids::LookUp(*this, ExchangeTable(), kSetUpGrids);
}

// The values are known by their place, so the order of the reads is the format of the section; a
// read that is added or moved shifts the meaning of the lines after it.
void surfaceroutingclass::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &flowPathMethod, "method for flowpath-calculation ", rest);
  if (flowPathMethod < 1 || flowPathMethod > 6) {
    *diag << "FATAL: \n-----------------error------------\ninvalid method (" << flowPathMethod << ") read for "
          << name << "\n" << "[end-entry]";
    throw kInvalidFlowPathMethod;
  }
  const auto nameAndCode = [&](Statistic& s, const std::string& label) {
    // A line holds a file name and then a code: for "qd.stat 5" the %s read takes the name and
    // leaves the remainder in `rest`, from which 5 is scanned. A name without a number ends in
    // ControlFileError.
    ReadValue(controlFile, "%s", &s.file, label, rest);
    if (std::sscanf(rest.c_str(), "%d", &s.code) != 1) ControlFileError(label, name);
  };
  nameAndCode(stats[kStatQD], "name of the statistics for direct runoff from surface routing (QDSR) ");
  nameAndCode(stats[kStatQI], "name of the statistics for interflow from surface routing (QISR) ");
  nameAndCode(stats[kStatQB], "name of the statistics for baseflow from surface routing (QBSR) ");
  nameAndCode(stats[kStatQG], "name of the statistics for total runoff from surface routing (QGSR) ");
  ReadValue(controlFile, "%s", &velocityStackName, "name of the surface-routing-velocity-stack, ", rest);
  ReadValue(controlFile, "%d", &velocityWriteCode, "Writegrid for surface-routing-velocity-stack, ", rest);
  ReadValue(controlFile, "%s", &fluxStackName, "name of the surface-routing-fluxes-stack, ", rest);
  ReadValue(controlFile, "%d", &fluxWriteCode, "Writegrid for surface-routing-fluxes-stack, ", rest);
  ReadValue(controlFile, "%lf", &flow.maxErrorANL, "maximum iteration error for A_NL [m] in ", rest);
  ReadValue(controlFile, "%d", &flow.maxStepsANL, "maximum iteration steps for A_NL in ", rest);
  ReadValue(controlFile, "%lf", &flow.maxErrorVelocity, "maximum iteration error [m/s] for velocity in ", rest);
  ReadValue(controlFile, "%d", &flow.maxStepsVelocity, "maximum iteration steps for velocity in ", rest);
  ReadValue(controlFile, "%lf", &flow.minSubTimeStep, "minimum sub time step [s] in ", rest);
  ReadValue(controlFile, "%lf", &flow.maxSubTimeStep, "maximum sub time step [s] in ", rest);
  ReadValue(controlFile, "%lf", &flow.minDepthCropRoughness,
            "minimum flow depth to take into account the roughness of the crops [m] in ", rest);
  flow.concentrationFactor = 1;
  ReadValue(controlFile, "%lf", &flow.concentrationFactor, "Concentration factor [1/1] in ", rest);
  AdjustSubTimeSteps();
  ReadValue(controlFile, "%d", &storageReadCode, "read control parameter for storage grids for ", rest);
  // An optional line with the name and statcode of the surface-storage statistics.
  std::string line;
  char file[1201] = {};
  int code = 0;
  // Both the name and the code must be scanned for the line to count. A missing line, or one with
  // a name alone, leaves the storage statistic with the file and code it had.
  if (ReadLineWithFeed(controlFile, line) && std::sscanf(line.c_str(), "%1200s%d", file, &code) == 2) {
    stats[kStatStorage].file = file;
    stats[kStatStorage].code = code;
  }
}

void surfaceroutingclass::AdjustSubTimeSteps() {
  // Length of a sub-step in seconds, from a timeStep in minutes: 60 minutes in 4 sub-steps give 60
  // * 60 / 4 = 900 s. A subStepCount of 0 is taken as 1 to keep the division defined.
  const double s = 60.0 * timeStep / std::max(subStepCount, 1);
  const double maxStep = surfrout::IntegerFractionOfSubStep(s, flow.maxSubTimeStep);
  if (maxStep != flow.maxSubTimeStep)
    *diag << "INFO: longest allowed subtimestep changed from " << flow.maxSubTimeStep << " to " << maxStep
          << ". Must be integer fraction of time step in seconds." << "[end-entry]";
  const double minStep = surfrout::IntegerFractionOfSubStep(s, flow.minSubTimeStep);
  if (minStep != flow.minSubTimeStep)
    *diag << "WARNING: shortest allowed subtimestep changed from " << flow.minSubTimeStep << " to " << minStep
          << ". Must be integer fraction of time step in seconds." << "[end-entry]";
  flow.maxSubTimeStep = maxStep;
  flow.minSubTimeStep = minStep;
}

// An optional grid by name anywhere in the table (a released entry earlier
// in the table does not hide it); 0 when it is absent.
int surfaceroutingclass::FindOptionalGrid(const std::string& gridName) const {
  RecordLookUp(gridName);
  // Entry 0 is not searched, so 0 is free to mean absent and the result can be tested as a
  // condition.
  for (int i = 1; i < kGridTableLimit; ++i)
    if (TableName(i) == gridName) return i;
  return 0;
}

// Throws when the table is full, so callers use the result without a test. The entry is not
// reserved: until a grid is registered there, a second call returns the same index.
int surfaceroutingclass::FirstFreeGridIndex() const {
  for (int i = 1; i < kGridTableLimit; ++i)
    if (TableEntryFree(i)) return i;
  *diag << "FATAL: no free grid anymore, allowed number of grids is " << kGridTableLimit << "!" << "[end-entry]";
  throw kGridTableFull;
}

// Nothing here checks r and c against the raster or the rows this process holds, so the caller has
// to.
bool surfaceroutingclass::IsValidOwnCell(int r, int c) const {
  return zoneGrid[r][c] != nodata && (!mpiRegionsGrid || mpiRegionsGrid[r][c] == mpiRank);
}

// The first and last column worth visiting in a row. Cells between them can still be nodata or
// belong to another process, which is why the loops test IsValidOwnCell as well.
int surfaceroutingclass::RowStart(int r) const { return domain.ValidColumnRange(r).first; }
int surfaceroutingclass::RowEnd(int r) const { return domain.ValidColumnRange(r).last; }

double surfaceroutingclass::CellArea(int r, int c) const {
  return cellSizeXGrid && cellSizeYGrid ? cellSizeXGrid[r][c] * cellSizeYGrid[r][c] : cellsize * cellsize;
}

// Makes a stack and a single grid of the same rows and registers both under one table entry. The
// table gets bare pointers while the storage stays with `stack` and ownGrids[slot], so neither may
// be reassigned while the entry is in use. `next` brings back the index taken.
void surfaceroutingclass::MakeStack(GridSlot slot, Stack& stack, const std::string& file, int writeCode,
                                    const char* internalName, bool halo, int& next) {
  const int first = halo ? HaloFirstRow() : firstRow, last = halo ? HaloLastRow() : lastRow;
  // The halo rows too: the stack writer takes the cells outside the basin from the process whose run of cells
  // holds them, which may be one that holds their row as a halo row.
  const auto own = [&](int r, int c) { return r >= firstRow && r <= lastRow && IsValidOwnCell(r, c); };
  stack = CellStack(*this, first, last, ncols, kStackLevels, nrows, nodata, own);
  ownGrids[slot] = matrix(first, last, 1, ncols, nrows);
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) ownGrids[slot][r][c] = IsValidOwnCell(r, c) ? 0.0 : nodata;
  // An entry that has been registered is no longer free, so this moves on to the following one:
  // with the last grid in entry 12 and entry 13 free, next becomes 13.
  next = std::max(next, FirstFreeGridIndex());
  gridIndex[slot] = next;
  writable[slot] = ownGrids[slot].data();
  grids[slot] = writable[slot];
  RegisterGrid(next, file, writable[slot], stack.data(), kStackLevels, internalName, writeCode, first, last);
}

// Takes a grid of that name from the table if takeExisting allows it, else makes and registers
// one. Returns 0 for a taken grid and the table index for a made one. ownGrids[slot] is filled for
// a made grid alone, which is how the exchange table tells whether the module provides it.
int surfaceroutingclass::MakeGrid(GridSlot slot, const char* internalName, bool halo, double validValue,
                                  double otherValue, bool takeExisting, int& next) {
  if (takeExisting)
    if (const int existing = FindOptionalGrid(internalName)) {
      // A slot written in place holds the grid taken writable from the look-up.
      gridIndex[slot] = existing;
      grids[slot] = TableGrid(existing);
      return 0;
    }
  const int first = halo ? HaloFirstRow() : firstRow, last = halo ? HaloLastRow() : lastRow;
  ownGrids[slot] = matrix(first, last, 1, ncols, nrows);
  Matrix& m = ownGrids[slot];
  // Fills this process's own rows; the halo rows get their values from the strip exchange that
  // MakeGrids calls once the grid is registered.
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) m[r][c] = IsValidOwnCell(r, c) ? validValue : otherValue;
  next = std::max(next, FirstFreeGridIndex());
  gridIndex[slot] = next;
  writable[slot] = m.data();
  grids[slot] = writable[slot];
  RegisterGrid(next, "", writable[slot], nullptr, 1, internalName, 0, first, last);
  return next;
}

void surfaceroutingclass::MakeGrids() {
  int next = FirstFreeGridIndex();
  // Every stack starts with every level 0 in the own cells of the basin and nodata elsewhere.
  MakeStack(kVelocity, velocityStack, velocityStackName, velocityWriteCode, "SurfaceRoutingVelocity", true, next);
  MakeStack(kFluxes, fluxStack, fluxStackName, fluxWriteCode, "SurfaceRoutingFluxes", true, next);
  MPIExchangeStackStrips(gridIndex[kFluxes], nullptr);
  MakeStack(kWeights, weightStack, "", 0, "SurfaceRoutingWeights", false, next);
  // Outside the own cells the heads are nodata, but the roughness and the Strickler coefficient
  // are 0, so a test for nodata does not find the cells outside the basin in those three grids.
  const struct {
    GridSlot slot;
    const char* name;
    double valid, other;
  } halos[] = {{kHead, "SurfaceRoutingHead", 0.0, nodata},
               {kHeadOld, "SurfaceRoutingHeadOld", 0.0, nodata},
               {kRoughX, "SurfaceRoutingRoughnessX", 10.0, 0.0},
               {kRoughY, "SurfaceRoutingRoughnessY", 10.0, 0.0},
               {kManning, "SurfaceRoutingManningCoeff", 0.0, 0.0}};
  for (const auto& h : halos) {
    MakeGrid(h.slot, h.name, true, h.valid, h.other, false, next);
    // The coefficients have to be in place before the exchange; in the other order the
    // neighbouring processes would receive the zeros the grid was filled with.
    if (h.slot == kManning) ComputeManningGrid();
    MPIExchangeStrips(gridIndex[h.slot], nullptr);
  }
  if (const int existing = FindOptionalGrid("Plancurvature")) {
    gridIndex[kCurvature] = existing;
    grids[kCurvature] = TableGrid(existing);
  } else {
    ComputeCurvatureGrid();
    next = std::max(next, FirstFreeGridIndex());
    gridIndex[kCurvature] = next;
    RegisterGrid(next, "", writable[kCurvature], nullptr, 1, "Plancurvature", 0, ownGrids[kCurvature].firstRow(),
                 ownGrids[kCurvature].lastRow());
    // Process 0 hands out the rows first, and the halo rows are exchanged after that. The grid is
    // registered before both calls, since they address it by its index.
    MPIScatterGrid(next, writable[kCurvature]);
    MPIExchangeStrips(next, writable[kCurvature]);
    grids[kCurvature] = writable[kCurvature];
  }
  MakeGrid(kQIn, "SurfaceRoutingQIn", false, 0.0, nodata, true, next);
  MakeGrid(kQOut, "SurfaceRoutingQOut", false, 0.0, nodata, true, next);
  MakeGrid(kShearStress, "CriticalShearStress", false, kDefaultCriticalShear, nodata, true, next);
}

// The slot is called Manning but holds Strickler coefficients, the inverse of Manning's n, so a
// larger value means a smoother surface. Cells outside the basin or of other processes keep the 0
// from MakeGrid.
void surfaceroutingclass::ComputeManningGrid() {
  double** manning = writable[kManning];
  cellsWithoutLanduse = 0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const double code = surfrout::TopLanduseCode(landuseGrids.data(), layerCount, r, c);
      // Three cases lead to the default: no layer has a land use, there is no land-use table, or
      // the code is no index of the table. The test also keeps a code such as -9999 from reaching
      // the cast to an index below.
      if (code == kNoLanduse || !landuseTable || !surfrout::IsLanduseIndex(code, landuseTable->size())) {
        manning[r][c] = kDefaultStrickler;
        ++cellsWithoutLanduse;
      } else {
        manning[r][c] = (*landuseTable)[static_cast<std::size_t>(code)].GetSR_K_ST();
      }
    }
  // Counted and logged per process without a reduction, so in a parallel run the numbers of the
  // separate messages add up to the basin's count.
  if (cellsWithoutLanduse > 0)
    *diag << "WARNING: " << cellsWithoutLanduse
          << " valid cells have no land-use code in any layer; the surface routing takes the Strickler coefficient "
          << kDefaultStrickler << " and the roughness of other land use for them" << "[end-entry]";
}

// The curvature of the whole raster is made where the whole elevation model
// lies (process 0) and handed out, so that the gaps, closed in row order, are
// the same for every division of the raster.
void surfaceroutingclass::ComputeCurvatureGrid() {
  const int first = mpiRank == 0 ? 1 : HaloFirstRow(), last = mpiRank == 0 ? nrows : HaloLastRow();
  ownGrids[kCurvature] = matrix(first, last, 1, ncols, nrows);
  Matrix& k = ownGrids[kCurvature];
  writable[kCurvature] = k.data();
  // The outermost rows and columns have no full 3 by 3 window, so the parallel loop leaves them
  // out and they keep this nodata, which marks them for the filling pass.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= ncols; ++c) k[r][c] = nodata;
  // The other processes leave with a grid of nodata; their values arrive when MakeGrids scatters
  // the result of process 0.
  if (mpiRank != 0) return;
  const takengrids::GridView z = elevationGrid;
  const double L = cellsize, nd = nodata;
  const int columns = ncols;
  // Each call reads the elevation and writes row r alone, with a window of its own, so the rows
  // can run in any order or at once.
  ParallelRows(2, nrows - 1, [&](int r) {
    double window[9];
    for (int c = 2; c <= columns - 1; ++c) {
      // The window is stored row by row with the cell itself at index 4: i = 2 and j = 1 give
      // index 7, the value of z[r + 1][c].
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) window[3 * i + j] = z[r - 1 + i][c - 1 + j];
      k[r][c] = surfrout::PlanCurvature(window, L, nd);
    }
  });
  // A plain loop and not ParallelRows: a mean written here can enter the mean of a later cell, so
  // the result depends on the order of the cells.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (zoneGrid[r][c] != nodata && k[r][c] == nodata)
        k[r][c] = surfrout::NeighbourMean(k.data(), r, c, nrows, ncols, nodata);
}

void surfaceroutingclass::MakeStatistics(stattableentry* statTable, int statTableCount) {
  const struct {
    StatSlot slot;
    const char* title;
    int precision;
  } items[] = {{kStatQD, "Direct_Discharge_Surface_Routing", 5},
               {kStatQI, "Interflow_Surface_Routing", 5},
               {kStatQB, "Baseflow_Surface_Routing", 5},
               {kStatQG, "Total_Runoff_Surface_Routing", 6},
               {kStatStorage, "Surface_Storage_in_SurfaceRouting_Module", 6}};
  for (const auto& item : items) {
    Statistic& s = stats[item.slot];
    // Each statistic gets its own zone records, with the description of the zones copied in and
    // the other fields at their defaults, so the statistics do not share records. Zone i sits at
    // index i, hence one record more than there are zones.
    s.zones.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
    for (int i = 1; i <= zoneCount && zones; ++i) {
      zonerecord& z = s.zones[static_cast<std::size_t>(i)];
      z.code = zones[i].code;
      z.share = zones[i].share;
      z.cellWeightSum = zones[i].cellWeightSum;
    }
    // The constructor below takes the address of this pointer, so it is a member that stays beside
    // the table and not a local. It points into s.zones, and a later resize of that vector would
    // leave it dangling.
    s.zoneArray = s.zones.data();
    int error = 0;
    s.table = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, nrows, ncols,
                                               &s.zoneArray, zoneCount, s.code, item.precision, s.file,
                                               defaultOutputDirectory, outputListCount, outputList);
    if (error != 0) throw error;
    s.table->SetExchange(this);
    s.table->WriteHeader(item.title, name, statTable, statTableCount);
  }
}

// One description of what the module takes, writes and provides, used by the look-ups of all three
// stages and by DeclaredExchange. The table is static and shared by all objects, so its rows name
// members by pointer or through a lambda that is given the object, and cannot hold values of a
// single object.
std::span<const takengrids::Row<surfaceroutingclass>> surfaceroutingclass::ExchangeTable() {
  using namespace takengrids;
  using M = surfaceroutingclass;
  static constexpr auto cellAreas = [](const M& m) { return m.cellAreaWeights != nullptr; };
  static constexpr Row<M> kTable[] = {
      {.names = {{"MPIRegions", kSetUp}}, .unit = "rank", .need = kOptional, .phase = Phase::kSetUp},
      // Refused while the glacier model is active.
      {.names = {{"GlacierizedCells", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
       .when = "absent (the glacier model refuses the surface routing)", .missing = takengrids::kMeansNone},
      {.names = {{"GlacierCodes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp,
       .when = "absent (the glacier model refuses the surface routing)"},
      {.names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers},
      {.names = {{"vegetation_coverage_degree<n>", kSetUp}}, .unit = "-", .range = Range::kLayers},
      // The rows with a place for the grid are looked up in this order, each at its stage; the layers
      // before them, layer by layer, and "flow_times" and "DirectRunoffSiltingUp" in any entry after them.
      {.names = {{"soil_types", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .into = {&M::soilTypesGrid}},
      // The water left on the surface, carried from sub-step to sub-step: written in place.
      {.use = Use::kWritesInPlace, .names = {{"SurfStorSiltingUp", kSetUp}}, .unit = "mm", .call = "RunTimeStep",
       .into = {.grid = &M::siltingUpStorageGrid}},
      // The soil model's sub-step's runoff, routed by the sub-step after it, which writes what it routes
      // into it.
      {.use = Use::kWritesInPlace, .names = {{"directflow", kSoil}}, .unit = "mm", .call = "RunTimeStep",
       .into = {.stage = kStepGrids, .grid = &M::directflowGrid}},
      {.names = {{"interflow", kSoil}}, .unit = "mm", .call = "RunTimeStep",
       .into = {&M::interflowGrid, nullptr, kStepGrids}},
      {.names = {{"river_depth", kSetUp}}, .unit = "m", .phase = Phase::kSetUp,
       .into = {&M::riverDepthGrid, nullptr, kStepGrids}, .missing = takengrids::kMeansNone},
      {.names = {{"river_width", kSetUp}}, .unit = "m", .phase = Phase::kSetUp,
       .into = {&M::riverWidthGrid, nullptr, kStepGrids}, .missing = takengrids::kMeansNone},
      {.names = {{"river_links", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .into = {&M::riverLinksGrid, nullptr, kStepGrids}},
      {.names = {{"flow_times", kSetUp}}, .unit = "s", .need = kOptional, .phase = Phase::kSetUp,
       .missing = takengrids::kMeansNone},
      // Tells only whether the silting-up model is on.
      {.names = {{"DirectRunoffSiltingUp", kSiltingUp}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"CellSizeX", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with cell areas",
       .counts = cellAreas, .into = {&M::cellSizeXGrid, nullptr, kStepGrids}},
      {.names = {{"CellSizeY", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with cell areas",
       .counts = cellAreas, .into = {&M::cellSizeYGrid, nullptr, kStepGrids}},
      // Taken when present, else made.
      {.names = {{"Plancurvature", kSetUp}, {"Plancurvature", kSurfaceRouting}}, .unit = "1/m", .need = kOptional,
       .phase = Phase::kSetUp},
      // Written by the sub-step, in place where the set-up registers them.
      {.use = Use::kWritesInPlace, .names = {{"SurfaceRoutingQIn", kSetUp}, {"SurfaceRoutingQIn", kSurfaceRouting}},
       .unit = "m3/s", .need = kOptional, .call = "RunTimeStep",
       .into = {.writableSlot = [](M& m) -> double**& { return m.writable[kQIn]; }}},
      {.use = Use::kWritesInPlace,
       .names = {{"SurfaceRoutingQOut", kSetUp}, {"SurfaceRoutingQOut", kSurfaceRouting}}, .unit = "m3/s",
       .need = kOptional, .call = "RunTimeStep",
       .into = {.writableSlot = [](M& m) -> double**& { return m.writable[kQOut]; }}},
      {.names = {{"CriticalShearStress", kSetUp}, {"CriticalShearStress", kSurfaceRouting}}, .unit = "N/m2",
       .need = kOptional, .phase = Phase::kSetUp},
      // The concentration of the soil's direct runoff, which the sub-step turns into that of the runoff
      // the river cells take: written in place.
      {.use = Use::kWritesInPlace, .names = {{"_CONC_QD_<t>_", kSoil}}, .unit = "concentration",
       .range = Range::kTracers, .call = "RunTimeStep", .into = {.stage = kTracerGrids},
       .held = {.writableSlot = [](M& m, int t) -> double**& { return m.concQDGrids[static_cast<std::size_t>(t)]; }}},
      {.names = {{"_CONC_QI_<t>_", kSoil}}, .unit = "concentration", .range = Range::kTracers,
       .call = "RunTimeStep", .into = {.stage = kTracerGrids},
       .held = {.slot = [](M& m, int t) -> GridView& { return m.concQIGrids[static_cast<std::size_t>(t)]; }}},
      // The concentration of the water on the surface, mixed and emptied by the sub-step: written in
      // place in the silting-up model's grid.
      {.use = Use::kWritesInPlace,
       .names = {{"concstor_tracer_<t>_SiltingUpModel", kSiltingUp},
                 {"concstor_tracer_<t>_SiltingUpModel", kSurfaceRouting}},
       .unit = "concentration", .range = Range::kTracers, .need = kOptional, .call = "RunTimeStep",
       .when = "made when the silting-up model does not register it", .into = {.stage = kTracerGrids},
       .held = {.writableSlot = [](M& m, int t) -> double**& {
         return m.concInputGrids[static_cast<std::size_t>(t)];
       }}},
      // Handed by the application; the subbasins' storages drain at the end of the step.
      {.names = {{"QBb", kSoil}}, .unit = "mm per subbasin", .shape = Shape::kArray, .call = "EndTimeStep",
       .setBy = SetBy<M, &M::SetQBb>()},
      {.names = {{"kelsqd", kSoil}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
       .call = "EndTimeStep", .setBy = SetBy<M, &M::SetKelsqd>()},
      {.names = {{"kelsqi", kSoil}}, .unit = "storage constant per subbasin", .shape = Shape::kArray,
       .call = "EndTimeStep", .setBy = SetBy<M, &M::SetKelsqi>()},
      {.use = Use::kProvides, .names = {{"Qg"}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray,
       .call = "EndTimeStep", .handsOn = HandsOn<M, &M::GetQg>()},
      {.use = Use::kProvides, .names = {{"surface routing on"}}, .unit = "switch", .shape = Shape::kArray,
       .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::RoutesSoilRunoff>()},
      // Written by the sub-step; the Manning coefficients once, from the land use.
      {.use = Use::kProvides, .names = {{"SurfaceRoutingVelocity"}}, .unit = "m/s", .shape = Shape::kStack,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingFluxes"}}, .unit = "m3/s", .shape = Shape::kStack,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingWeights"}}, .unit = "-", .shape = Shape::kStack,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingHead"}}, .unit = "m", .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingHeadOld"}}, .unit = "m", .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingRoughnessX"}}, .unit = "-", .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingRoughnessY"}}, .unit = "-", .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingManningCoeff"}}, .unit = "-", .phase = Phase::kSetUp},
      {.use = Use::kProvides, .names = {{"Plancurvature"}}, .unit = "1/m", .phase = Phase::kSetUp,
       .when = "unless present", .counts = [](const M& m) { return static_cast<bool>(m.ownGrids[kCurvature]); }},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingQIn"}}, .unit = "m3/s", .call = "RunTimeStep",
       .when = "unless present",
       .counts = [](const M& m) { return static_cast<bool>(m.ownGrids[kQIn]); }},
      {.use = Use::kProvides, .names = {{"SurfaceRoutingQOut"}}, .unit = "m3/s", .call = "RunTimeStep",
       .when = "unless present",
       .counts = [](const M& m) { return static_cast<bool>(m.ownGrids[kQOut]); }},
      {.use = Use::kProvides, .names = {{"CriticalShearStress"}}, .unit = "N/m2", .phase = Phase::kSetUp,
       .when = "unless present", .counts = [](const M& m) { return static_cast<bool>(m.ownGrids[kShearStress]); }},
      {.use = Use::kProvides, .names = {{"concstor_tracer_<t>_SiltingUpModel"}}, .unit = "concentration",
       .range = Range::kTracers, .call = "RunTimeStep", .when = "without the silting-up model's",
       .counts = [](const M& m) { return !m.concFromSiltingUp; }},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange surfaceroutingclass::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

void surfaceroutingclass::LookUpStepGrids() {
  takengrids::LookUp(*this, ExchangeTable(), kStepGrids);
  // Found in any entry, also one without a grid.
  if (const int i = FindOptionalGrid("flow_times")) flowTimesGrid = TableGrid(i);
  siltingUpActive = FindOptionalGrid("DirectRunoffSiltingUp") != 0;
  // The roughness of every land use of the table, looked up once.
  landuseParams.assign(landuseTable ? landuseTable->size() : 0, overland::LanduseParams{});
  // Index k is the land-use code itself, so a code serves directly as subscript; entry 0 keeps the
  // defaults. Without a land-use table the vector is empty and the loop does not run.
  for (std::size_t k = 1; k < landuseParams.size(); ++k) {
    const landuseentry& e = (*landuseTable)[k];
    overland::LanduseParams& p = landuseParams[k];
    p.cultivation = e.GetSR_cultivation();
    p.K_ST = e.GetSR_K_ST();
    p.C_WR = e.GetSR_C_WR();
    p.distX = e.GetSR_CropDistX();
    p.distY = e.GetSR_CropDistY();
    e.GetSR_rough_coeff1(p.coeff1[0], p.coeff1[1], p.coeff1[2]);
    e.GetSR_rough_coeff2(p.coeff2[0], p.coeff2[1], p.coeff2[2]);
  }
}

// With flow-path methods 1 and 2 the water follows the terrain alone: a cell
// of the basin without a lower neighbour that is no river cell gathers what
// it gets without bound. Each process counts its own cells; the basin's count
// is logged once.
void surfaceroutingclass::WarnOfPits() {
  if (flowPathMethod != 1 && flowPathMethod != 2) return;
  long pits = 0;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c) || IsRiverCell(r, c)) continue;
      overland::Window w;
      w.level[0] = elevationGrid[r][c];
      for (int d = 1; d <= 8; ++d) {
        const int rn = r + overland::kRowStep[d], cn = c + overland::kColStep[d];
        // The raster limits are tested first and && stops there, so zoneGrid is not read outside
        // the raster: r = 1 with a row step of -1 gives rn = 0 and an unusable neighbour. The rows
        // next to firstRow and lastRow are read too, so the zone and elevation grids must hold
        // them.
        w.usable[d] = rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols && zoneGrid[rn][cn] != nodata;
        if (w.usable[d]) w.dropLevel[d] = elevationGrid[rn][cn];
      }
      if (!overland::HasLowerNeighbour(w)) ++pits;
    }
  // Sums over the processes, so each of them has to reach this call. With the test of the rank or
  // of the count before it, some would leave and the others could wait for them.
  parallel::ReduceSumLongs(&pits, 1);
  if (mpiRank != 0 || pits == 0) return;
  *diag << "WARNING: " << name << ": " << pits
        << " cells of the basin have no lower neighbour in the elevation model and are no river cell: with flow-path "
           "method "
        << flowPathMethod
        << " the water follows the terrain alone and gathers in them without bound (fill the elevation model with "
           "a gradient on flats, or take a method of 3 to 5, which adds the water depth)"
        << "[end-entry]";
}

// ---------------------------------------------------------------- setters

void surfaceroutingclass::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

// This setter and the ones after it leave the member as it was when the module is off. They store
// a view or a pointer and copy no values, so the caller's array has to stay alive while the module
// works with it.
void surfaceroutingclass::SetQBb(takengrids::GridView qbb) {
  if (moduleSwitch) QBb = qbb;
}
// Replaces the pointer AllocateRunoffArrays set to the module's own block, so it takes lasting
// effect when called after InitTracers, which would overwrite an earlier one. The same holds for
// SetQDin.
void surfaceroutingclass::SetQIin(double** q) {
  if (moduleSwitch) QIin = q;
}
void surfaceroutingclass::SetQDin(double** q) {
  if (moduleSwitch) QDin = q;
}
void surfaceroutingclass::SetKelsqd(const double* k) {
  if (moduleSwitch) kelsqd = k;
}
void surfaceroutingclass::SetKelsqi(const double* k) {
  if (moduleSwitch) kelsqi = k;
}

// ---------------------------------------------------------------- tracers

void surfaceroutingclass::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                      int statTableCount) {
  error = 0;
  if (!moduleSwitch) return;
  // The base class goes first, because the steps after it read tracerCount and the tracer arrays.
  // Its failure is thrown on and not just left in `error`, so the caller needs a handler as well.
  teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
  if (error != 0) throw error;
  InitFlowTimeZones();
  if (tracerCount >= 1) MakeTracerInputs();
  // Runs without tracers too: row 0 of the runoff arrays exists in either case, and GetQg demands
  // it.
  AllocateRunoffArrays();
}

void surfaceroutingclass::MakeTracerInputs() {
  const auto n = static_cast<std::size_t>(tracerCount) + 1;
  for (int t = 1; t <= tracerCount; ++t) tracerGrids[static_cast<std::size_t>(t)].inputGrid = nullptr;
  concQDGrids.assign(n, nullptr);
  concQIGrids.assign(n, nullptr);
  concInputGrids.assign(n, nullptr);
  concInputGridIndex.assign(n, 0);
  ownConcInputGrids.clear();
  // The vector gets its full size before a grid is made; growing it later would move its elements
  // while `m` refers to one of them.
  ownConcInputGrids.resize(n);
  // Turns false as soon as one tracer needs a grid made here; the exchange table then lists the
  // concentration grids as provided by this module.
  concFromSiltingUp = true;
  // The soil model's concentrations of the runoff and the silting-up model's
  // input concentrations where it registers them.
  takengrids::LookUp(*this, ExchangeTable(), kTracerGrids, 0, tracerCount);
  for (int t = 1; t <= tracerCount; ++t) {
    const auto k = static_cast<std::size_t>(t);
    if (concInputGrids[k]) {
      // -1 marks a grid that was found and not made here. ClearTracers releases the indices above
      // 0, so it leaves this one in the table.
      concInputGridIndex[k] = -1;
      continue;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "concstor_tracer_%d_%s", t, "SiltingUpModel");
    concFromSiltingUp = false;
    Matrix& m = ownConcInputGrids[k];
    m = matrix(HaloFirstRow(), HaloLastRow(), 1, ncols, nrows);
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= ncols; ++c) m[r][c] = IsValidOwnCell(r, c) ? 0.0 : nodata;
    const int index = FirstFreeGridIndex();
    const tracerentry& d = tracers[t];
    RegisterGrid(index, TracerFileName(d.path, d.name, name, d.gridext), m.data(), nullptr, 1, buffer, d.gridcode,
                 m.firstRow(), m.lastRow());
    MPIExchangeStrips(index, m.data());
    concInputGrids[k] = m.data();
    concInputGridIndex[k] = index;
  }
}

// Makes five arrays, each a block of zeros with a vector of row pointers, to be read as
// [tracer][zone]. With 2 tracers and 3 zones a block has 3 * 4 = 12 values and row 2 starts at
// element 8.
void surfaceroutingclass::AllocateRunoffArrays() {
  const auto rows = static_cast<std::size_t>(tracerCount) + 1;
  runoffBlocks.assign(5, std::vector<double>(rows * (static_cast<std::size_t>(zoneCount) + 1), 0.0));
  runoffRows.assign(5, std::vector<double*>(rows, nullptr));
  for (std::size_t a = 0; a < 5; ++a)
    for (std::size_t t = 0; t < rows; ++t)
      runoffRows[a][t] = runoffBlocks[a].data() + t * (static_cast<std::size_t>(zoneCount) + 1);
  // The members point into runoffRows and its rows into runoffBlocks, so neither vector may be
  // resized while they are in use.
  Qg = runoffRows[0].data();
  QDin = runoffRows[1].data();
  QDd = runoffRows[2].data();
  QIin = runoffRows[3].data();
  QIi = runoffRows[4].data();
}

void surfaceroutingclass::ClearTracers() {
  if (moduleSwitch) {
    concQDGrids.clear();
    concQIGrids.clear();
    concInputGrids.clear();
    // The entries are released before ownConcInputGrids is cleared, since the grid table was given
    // pointers into that storage. Indices 0 and -1 are passed over, as they stand for no grid made
    // here.
    for (std::size_t k = 0; k < concInputGridIndex.size(); ++k)
      if (concInputGridIndex[k] > 0) ReleaseGrid(concInputGridIndex[k]);
    concInputGridIndex.clear();
    ownConcInputGrids.clear();
    // With Qg at null, GetQg throws from now on instead of returning a pointer into the cleared
    // blocks.
    Qg = QDin = QDd = QIin = QIi = nullptr;
    runoffRows.clear();
    runoffBlocks.clear();
  }
  teilmodellklasse::ClearTracers();
}

// Returns null when the module is off, and throws when it is on but the runoff arrays are not
// allocated. The arrays stay the module's own: the pointer is good until ClearTracers or the next
// InitTracers.
double** surfaceroutingclass::GetQg() {
  if (!moduleSwitch) return nullptr;
  if (!Qg) {
    *diag << "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)"
          << "[end-entry]";
    throw kArrayNotInitialized;
  }
  if (!Qg[0]) {
    *diag << "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers "
             "error!)"
          << "[end-entry]";
    throw kArrayNotInitialized;
  }
  return Qg;
}
