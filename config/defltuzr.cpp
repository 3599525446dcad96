// The set-up object: construction, the staged set-up, the hand-over of the
// set-up values and the tear-down.
#include "config/defltuzr.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"

// This form reports a failure in Construct by letting the exception leave the constructor. The
// grid table stays null, so gridTable has to be set before the step that reads the grids, which
// indexes it directly.
defaultini::defaultini(diagstream* diag_, const std::string& controlFilePath_)
    : modelobject(diag_, controlFilePath_, 0, 0, 0, 0, nullptr, nullptr, ownDomain, 0, nullptr) {
  Construct(2, nullptr);
}

// Only the body runs inside ConstructionErrorCode; an exception thrown while the base is
// constructed is outside the lambda and reaches the caller. A null gridTableAddress is accepted
// and leaves the object without a table.
defaultini::defaultini(int& error, diagstream* diag_, const std::string& controlFilePath_, stattableentry* statTable_,
                       int statCount_, int modelMode_, gridtableentry** gridTableAddress)
    : modelobject(diag_, controlFilePath_, 0, 0, 0, 0, nullptr, nullptr, ownDomain, 0, nullptr) {
  error = ConstructionErrorCode([&] {
    statTable = statTable_;
    statCount = statCount_;
    Construct(modelMode_, gridTableAddress ? *gridTableAddress : nullptr);
  });
}

void defaultini::Construct(int modelMode_, gridtableentry* table) {
  *diag << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  name = "defaults";
  gridProvider = takengrids::Provider::kSetUp;
  modelMode = modelMode_;
  gridTable = table;
  // These pointers aim at the object's own vectors, not at their elements, so they still hold when
  // the tables are filled or resized in later steps.
  landuseTable = &landuse;
  multilayerLanduseTable = &multilayerLanduse;
  soilTable = &soil;
}

defaultini::~defaultini() = default;

// ---------------------------------------------------------------- helpers

int defaultini::HeldFirstRow() const { return domain.mpiRank == 0 ? 1 : std::max(1, domain.firstRow - 1); }
// Example: a process that owns rows 5 to 8 of 10 holds rows 4 to 9. One that owns rows 8 to 10
// holds 7 to 10, because the widening stops at the edge of the raster.
int defaultini::HeldLastRow() const {
  return domain.mpiRank == 0 ? domain.nrows : std::min(domain.nrows, domain.lastRow + 1);
}

// Needs zoneGrid over the held rows, since the zone cells decide where the value goes. The matrix
// is made for overwriting, so every held row has to be filled here; each pass of the loop writes a
// row of its own.
Matrix defaultini::ConstantGrid(double value) {
  const int first = HeldFirstRow(), last = HeldLastRow();
  Matrix grid = MatrixForOverwrite(first, last, 1, domain.ncols, domain.nrows);
  ParallelRows(first, last, [&](int r) { FillConstantRow(r, grid[r], value); });
  return grid;
}

void defaultini::FillConstantRow(int r, double* row, double value) const {
  row[0] = 0;
  for (int c = 1; c <= domain.ncols; ++c) row[c] = IsZoneCell(r, c) ? value : domain.nodata;
}

// Sharing changes no value: in a row wholly in the basin FillConstantRow writes the same numbers
// whatever r is, so one filled row can stand for all of them.
Matrix defaultini::SharedConstantGrid(double value) {
  return SharedRowGrid(HeldFirstRow(), HeldLastRow(), [&](int r) { return RowWhollyInBasin(r); },
                       [&](int r, double* row) { FillConstantRow(r, row, value); });
}

// Stricter than IsZoneCell, which takes any zone other than nodata. A row with a zone below nodata
// is therefore not shared but still filled with the value in that cell. Column 0 is left out of
// the test.
bool defaultini::RowWhollyInBasin(int r) const {
  const double* zones = zoneGrid[r];
  return std::all_of(zones + 1, zones + domain.ncols + 1, [&](double z) { return z > domain.nodata; });
}

// Works in three passes: mark the sharing rows, fill the first of them and redirect the others to
// it, then fill the remaining rows. With rows 1 to 5 and 2, 3 and 5 sharing, row 2 is filled, the
// pointers of 3 and 5 are set to row 2, and 1 and 4 are filled last. A later write into row 3
// would change rows 2 and 5 as well.
Matrix defaultini::SharedRowGrid(int first, int last, FunctionRef<bool(int)> shares,
                                 FunctionRef<void(int, double*)> fill) {
  Matrix grid = MatrixForOverwrite(first, last, 1, domain.ncols, domain.nrows);
  double** rows = grid.data();
  // One char per row, not a vector of bool: the parallel loop writes neighbouring flags at the
  // same time, and packed bits in one word would make that a data race.
  std::vector<char> sharing(static_cast<std::size_t>(last - first + 1));
  ParallelRows(first, last, [&](int r) { sharing[static_cast<std::size_t>(r - first)] = shares(r); });
  // The first sharing row is filled; the others point at it and their own pages stay untouched.
  double* shared = nullptr;
  // Serial on purpose, as each row depends on whether an earlier one has already become the shared
  // row.
  for (int r = first; r <= last; ++r) {
    if (!sharing[static_cast<std::size_t>(r - first)]) continue;
    if (shared) {
      rows[r] = shared;
      continue;
    }
    shared = rows[r];
    fill(r, shared);
  }
  // Rows that share are skipped, because their pointers now lead to the one row that is already
  // filled.
  ParallelRows(first, last, [&](int r) {
    if (!sharing[static_cast<std::size_t>(r - first)]) fill(r, rows[r]);
  });
  return grid;
}

// Does not look at the zone grid, unlike ConstantGrid, so a process can call it before it has one.
// RankZonesStep relies on this to make the zone grid itself.
Matrix defaultini::NodataGrid() {
  const int first = HeldFirstRow(), last = HeldLastRow();
  return FilledMatrix(first, last, domain.ncols, domain.nrows, domain.nodata);
}

// The matrix is moved into gridStorage before its address is registered, since the table entry
// only views the rows and the storage must outlive that view. Registering an index again replaces
// its matrix, so pointers taken from the entry earlier have to be fetched anew.
void defaultini::RegisterStored(int index, Matrix grid) {
  gridStorage[static_cast<std::size_t>(index)] = std::move(grid);
  Matrix& m = gridStorage[static_cast<std::size_t>(index)];
  const gridtableentry& e = gridTable[index];
  RegisterGrid(index, e.fileName, m.data(), nullptr, 1, e.internalName, declaredWriteCodes[static_cast<std::size_t>(index)],
               m.firstRow(), m.lastRow());
}

// With distributed false the grid is read without being divided among the processes, as needed
// before the division exists. The two checks come after the registration because they work on the
// entry, whose grid pointer is set by it.
void defaultini::ReadAndRegister(int index, int fillCode, double fillValue, bool fillFromNeighbours,
                                 bool distributed) {
  Matrix grid;
  ReadGrid(gridTable[index].fileName, grid,
           GridReadOptions{.fillMode = fillCode,
                           .allocate = true,
                           .verbose = true,
                           .fillValue = fillValue,
                           .fillFromNeighbours = fillFromNeighbours,
                           .keepWholeOnRoot = true,
                           .noDistribution = !distributed,
                           .withHalo = true});
  RegisterStored(index, std::move(grid));
  RequirePlausibleValues(index, gridTable[index].fileName);
  NoteMissingCells(index, gridTable[index].grid, gridTable[index].fileName);
}

// Entry 0 is not considered. A result of kGridTableLimit means that no entry is free, so callers
// must test for it before they use the index.
int defaultini::FirstEntryWithoutFileName() const {
  for (int i = 1; i < kGridTableLimit; ++i)
    if (!gridTable[i].hasFileName) return i;
  return kGridTableLimit;
}

// The closing "...ok" is logged only when the step returns; after an exception the label is the
// last thing this function has logged.
void defaultini::LogStep(const char* label, void (defaultini::*step)()) {
  *diag << label << "[end-entry]";
  (this->*step)();
  *diag << "...ok" << "[end-entry]";
}

// Reads from the open control file, so it has to run before step 5 closes that file.
void defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &radiationCorrection, "radiation correction switch", rest);
}

// ---------------------------------------------------------------- staged set-up

void defaultini::ReadControlFileStep() {
  // Process 0 compiles the control file beside it. The others read that copy
  // by its full path, so that they find it wherever they were started (each
  // process in a working directory of its own reads its own MpiSpeedFactor.dat).
  std::string shared;
  if (domain.mpiRank == 0) {
    std::string compiled;
    CompileSymbols(controlFilePath, compiled);
    controlFilePath = compiled;
    std::error_code error;
    // The overload with an error code does not throw; if the full path cannot be formed, the name
    // is broadcast as CompileSymbols gave it.
    const std::filesystem::path full = std::filesystem::absolute(compiled, error);
    shared = error ? compiled : full.string();
  }
  parallel::BroadcastString(shared);
  if (domain.mpiRank != 0) controlFilePath = shared;
  compiledControlFile = controlFilePath;
  ReadOutputSettings(controlFilePath, settings);
  minToIntEnd = settings.minToIntEnd;
  outputListCount = settings.outputListCount;
  // A view into settings.outputList, null when the list is empty. Resizing that vector later would
  // leave this pointer behind.
  outputList = settings.outputList.empty() ? nullptr : settings.outputList.data();
}

void defaultini::ReadGridsStep() {
  zoneGrid = availableSoilMoistureGrid = fillablePorosityGrid = soilStorageGrid = elevationGrid = nullptr;
  soilTypeGrid = irrigationCodeGrid = slopeGrid = aspectGrid = conductivityGrid = iceFirnGrid = nullptr;
  Domain& d = ownDomain;
  // Process 0 alone reads the header. The broadcasts that follow are collective, so every process
  // must reach them in the same order; the values are packed into arrays to need just one call for
  // each type.
  if (d.mpiRank == 0) ReadGridHeader(d.ncols, d.nrows, d.xll, d.yll, d.cellsize, d.nodata);
  int dimensions[2] = {d.ncols, d.nrows};
  parallel::BroadcastInts(dimensions, 2);
  d.ncols = dimensions[0];
  d.nrows = dimensions[1];
  // The work of a row for the team size of the cell loops.
  parloop::SetRowCells(d.ncols);
  double geometry[4] = {d.xll, d.yll, d.cellsize, d.nodata};
  parallel::BroadcastDoubles(geometry, 4);
  d.xll = geometry[0];
  d.yll = geometry[1];
  d.cellsize = geometry[2];
  d.nodata = geometry[3];
  // Until DecomposeDomain sets the own rows, each process counts the whole raster as its own.
  d.firstRow = 1;
  d.lastRow = d.nrows;
  if (domain.mpiRank == 0) {
    using namespace standardgrid;
    // The zone grid is read first, as the check of the elevation model concerns basin cells. Its
    // gaps are not filled from neighbours, whereas those of the elevation model and the river
    // links are.
    ReadAndRegister(kZoneEntry, 0, gridTable[kZoneEntry].defaultValue, false, false);
    zoneGrid = WritableStandardGrid(kZoneEntry);
    ReadAndRegister(kElevationEntry, 0, gridTable[kElevationEntry].defaultValue, true, false);
    if (const int links = FindGrid(kRiverLinks, true); links > 0)
      ReadAndRegister(links, 0, gridTable[links].defaultValue, true, false);
    elevationGrid = WritableStandardGrid(kElevationEntry);
  }
  DecomposeDomain(d.cellsPerProcess, d.sendStrips, d.receiveStrips, d.firstRow, d.lastRow);
  // Taken only after DecomposeDomain, which has to have registered both grids and set their
  // indices.
  d.mpiRegionsGrid = gridTable[mpiRegionsIndex].grid;
  d.mpiHelperGrid = gridTable[mpiHelperIndex].grid;
}

void defaultini::RankZonesStep() {
  RankZones(gridTable, cellAreaWeights, ownDomain.ncols, ownDomain.nrows, ownDomain.nodata);
  if (domain.mpiRank == 0) WriteGridUnmasked("MPIRegions_0", domain.mpiRegionsGrid, OutputFormats());
  // Process 0 read these grids alone; the others hold their rows and receive them. The
  // river links are looked up by their entry, which every process has, not by a grid: the
  // other processes have none yet, and a lookup by grid would leave them without one.
  int shared[3] = {standardgrid::kZoneEntry, standardgrid::kElevationEntry, FindGrid(standardgrid::kRiverLinks, true)};
  // Scatter and exchange involve all processes, so each must run through the same entries in the
  // same order. An index of 0 means that there is no river link grid.
  for (int index : shared) {
    if (index <= 0) continue;
    // Gives the receiving process a matrix over its held rows, for the scatter to write into.
    if (domain.mpiRank != 0) RegisterStored(index, NodataGrid());
    MPIScatterGrid(index, gridTable[index].grid);
    // Follows the scatter because the rows next to the own ones come from the neighbours, which
    // must have their values by then.
    MPIExchangeStrips(index, gridTable[index].grid);
  }
  // On processes other than 0 the zone pointer has been null up to here; ConstantGrid needs it in
  // the next step.
  zoneGrid = WritableStandardGrid(standardgrid::kZoneEntry);
  elevationGrid = WritableStandardGrid(standardgrid::kElevationEntry);
}

void defaultini::ReadStandardGridsStep() {
  parallel::Barrier();
  // Entries 1 and 2 are passed over. With 4 standard grids the loop visits entries 3 to 6.
  for (int index = 3; index <= standardGridCount + 2; ++index) {
    gridtableentry& e = gridTable[index];
    // Skips what already has a grid, and the river links, which were read before the division and
    // scattered in the step before.
    if (e.grid != nullptr || e.internalName == standardgrid::kRiverLinks) continue;
    // A read code below 1 means that no file is read: the grid gets the entry's default value on
    // the zone cells.
    if (e.readCode < 1) {
      RegisterStored(index, ConstantGrid(e.defaultValue));
      MPIExchangeStrips(index, e.grid);
    } else {
      ReadAndRegister(index, e.fillCode, e.defaultValue, true, true);
    }
    if (!e.persistent) {
      const Matrix& source = gridStorage[static_cast<std::size_t>(index)];
      // The copy covers the same rows as the stored matrix. Each row takes ncols + 1 values
      // because column 0 is copied too.
      e.savedValues = MatrixForOverwrite(source.firstRow(), source.lastRow(), 1, domain.ncols, domain.nrows);
      for (int r = source.firstRow(); r <= source.lastRow(); ++r)
        std::copy(source[r], source[r] + domain.ncols + 1, e.savedValues[r]);
    }
  }
  *diag << "before reading variable grids " << domain.mpiRank << "[end-entry]";
  parallel::Barrier();
  ReadVariableGrids();
}

void defaultini::LanduseLayersStep() {
  const int index = FindGrid(standardgrid::kLanduse, false);
  // Without a land-use grid the list is left empty, and step 14 takes that as the sign to make no
  // parameter grids.
  if (index == 0) {
    landuseLayers.clear();
    landuseLayerCount = 0;
    return;
  }
  check_landuse_Codes(gridTable[index].grid);
  landuseLayers.assign(1, gridTable[index].grid);
  if (!multilayerLanduse.empty()) {
    MakeLanduseLayerGrids();
  } else {
    // With a single layer, elements 0 and 1 are the same grid, so code that goes through layers 1
    // to N works unchanged. The entry is renamed to match and is found as "landuse1" from then on.
    landuseLayers.push_back(gridTable[index].grid);
    gridTable[index].internalName = "landuse1";
    landuseLayerCount = 1;
  }
}

// Each call performs one step. The counter advances only when the step returns, so a call after an
// exception would start the same step again. done is set at the end but never cleared here, so the
// caller has to start it at 0. Cases 0 to 22 take 23 calls, and the 24th sets done.
void defaultini::InitStep(int& done) {
  switch (initStepCounter) {
    case 0:
      ReadControlFileStep();
      break;
    case 1:
      // The file opened here stays open through steps 1 to 5, which read their sections from it in
      // turn.
      if (!controlFile.open(controlFilePath.c_str(), "r")) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throw kControlFileOpenError;
      }
      if (const std::size_t blank = name.find(' '); blank != std::string::npos) name.resize(blank);
      ReadStandardGrids();
      break;
    case 2:
      ReadModelTime();
      // Built from the end date that ReadModelTime has just set, so the two cannot be swapped.
      endKey = DateKey(endYear, endMonth, endDay, endHour);
      break;
    case 3:
      ReadMultilayerLanduse(modelMode);
      ReadLanduseTable(modelMode);
      break;
    case 4:
      ReadSoilTable(modelMode);
      break;
    case 5:
      // Cleared first so that the switch stays 0 unless reading the irrigation table sets it; step
      // 15 and the hand-over both test it.
      irrigationSwitch = 0;
      ReadIrrigationTableIfNeeded(modelMode);
      ReadRadiationCorrectionSwitch();
      if (!controlFile.close()) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kControlFileCloseError;
      }
      break;
    case 6:
      ReadGridsStep();
      break;
    case 7:
      RankZonesStep();
      break;
    case 8:
      ReadStandardGridsStep();
      break;
    case 9:
      LookUpCellAreaWeights();
      break;
    case 10:
      MakeCellSizeGrids();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      // Fetched again from the table, so that the pointer matches the matrix registered at this
      // point.
      elevationGrid = WritableStandardGrid(standardgrid::kElevationEntry);
      maxElevation = GetGridMaximum(standardgrid::kElevationEntry);
      break;
    case 13:
      LanduseLayersStep();
      break;
    case 14:
      if (!landuseLayers.empty()) {
        *diag << "generateMultiLayerParameterGrids..." << "[end-entry]";
        generateMultiLayerParameterGrids(landuseLayerCount);
        *diag << "...ok" << "[end-entry]";
      }
      break;
    case 15:
      if (irrigationSwitch != 0) {
        *diag << "check_irrig_Codes" << "[end-entry]";
        if (const int index = FindGrid(standardgrid::kIrrigationCodes, false); index > 0)
          check_irrig_Codes(gridTable[index].grid);
        *diag << "...ok" << "[end-entry]";
      }
      break;
    case 16:
      *diag << "check_SOIL_Codes..." << "[end-entry]";
      // The lookup gives null when there is no soil type grid, and the check is then left out.
      if (double** types = FindWritableGridMatrix(standardgrid::kSoilTypes)) check_SOIL_Codes(types);
      *diag << "...ok" << "[end-entry]";
      break;
    case 17:
      if (modelMode == 1) LogStep("make_nFK_kWert_and_Na...", &defaultini::make_nFK_kWert_and_Na);
      break;
    case 18:
      LogStep("make_Slope_and_Aspect...", &defaultini::make_Slope_and_Aspect);
      break;
    case 19:
      LogStep("check_ice_firn_grid...", &defaultini::check_ice_firn_grid);
      break;
    case 20:
      LogStep("MakeRegionWeightGrids...", &defaultini::MakeRegionWeightGrids);
      break;
    // Does nothing but must stay: without this case the number 21 would fall to the default branch
    // and end the set-up before the coupling parameters are read.
    case 21:
      break;
    case 22:
      LogStep("GetCouplingParameters...", &defaultini::GetCouplingParameters);
      break;
    default:
      if (!controlFile.close()) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throw kControlFileCloseError;
      }
      logInterval = 1;
      done = 1;
      return;
  }
  ++initStepCounter;
}

// ---------------------------------------------------------------- hand-over

void defaultini::GetDefaultiniParameters(std::string& compiledName, defaultiniparameters& p) {
  // The name is handed out once: it is cleared after the copy, so a second call returns an empty
  // string.
  compiledName = compiledControlFile;
  compiledControlFile.clear();
  // The settings are copied, but the domain and the tables are passed as pointers into this
  // object. They are usable only until DeleteModule empties what they point at or the object is
  // destroyed.
  p.output = settings;
  p.gridCount = gridCount;
  p.domain = &domain;
  p.startHour = startHour;
  p.startDay = startDay;
  p.startMonth = startMonth;
  p.startYear = startYear;
  p.endHour = endHour;
  p.endDay = endDay;
  p.endMonth = endMonth;
  p.endYear = endYear;
  p.landuse = &landuse;
  p.soil = &soil;
  // Step 15 cleared the irrigation table when irrigation is off.
  p.irrigation = (modelMode == 2 && irrigationSwitch != 0) ? &irrigation : nullptr;
  p.multilayerLanduse = &multilayerLanduse;
  p.writeAsciiGrids = writeAsciiGrids;
  p.writeDoubleGrids = writeDoubleGrids;
  p.writeNetcdfGrids = writeNetcdfGrids;
  p.initialStateDirectory = initialStateDirectory;
  p.defaultOutputDirectory = defaultOutputDirectory;
}

// ---------------------------------------------------------------- tear-down

void defaultini::DeleteModule() {
  // Comes first, while the tables and grids are still in place.
  WriteStorageContent();
  ReleaseStandardGridStatistics();
  ReleaseCoupling();
  riverLinks.clear();
  linkCellsByOwner.clear();
  linkCellsByRegion.clear();
  ownDomain.cellsPerProcess.clear();
  ownDomain.sendStrips.clear();
  ownDomain.receiveStrips.clear();
  multilayerLanduse.clear();
  landuse.clear();
  soil.clear();
  irrigation.clear();
  landuseLayers.clear();
  variableReadCodes.clear();
  // The table can be null, as with the short constructor. The loop runs to gridCount + 2 because
  // gridCount leaves out the zone and elevation grids, and it is capped at the table's limit.
  if (gridTable) {
    for (int index = 1; index <= gridCount + 2 && index < kGridTableLimit; ++index) {
      gridtableentry& e = gridTable[index];
      if (e.IsFree() && !e.hasFileName) continue;
      // The entry lets go of its grid before the matrix in gridStorage is released; in the reverse
      // order it would for a moment view freed rows.
      ReleaseGrid(index);
      e.savedValues.reset();
      e.statFile.clear();
      gridStorage[static_cast<std::size_t>(index)].reset();
    }
  }
  // Covers what the loop did not reach: skipped entries, indices above gridCount + 2, and all
  // storage when there is no table.
  for (Matrix& m : gridStorage) m.reset();
  ownDomain.validColumns.clear();
  ownDomain.zoneIndex.clear();
  ownDomain.zones.clear();
  ownDomain.regionIndex.clear();
  ownDomain.regions.clear();
  // Both were views of registered grids whose storage has just been released.
  ownDomain.mpiRegionsGrid = ownDomain.mpiHelperGrid = nullptr;
  initialStateDirectory = defaultOutputDirectory = nullptr;
  initialStateDirectoryValue.clear();
  defaultOutputDirectoryValue.clear();
  modelobject::DeleteModule();
}
