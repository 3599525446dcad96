// Set-up of the groundwater model: [groundwater_flow] and [groundwater_tuning],
// the input grids, layer 1's thickness from the soil, the start heads, the
// grids of every layer, the control-point file and the lake check; flush and
// tear-down. The grids it registers and looks up are listed in gwflow.h.
#include "lateral/groundwater/gwflow.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <omp.h>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/tablefiles.h"
#include "config/tracer.h"
#include "lateral/groundwater/gwsection.h"
#include "tables/soiltab.h"

namespace {

// The stage of the set-up's look-up of the aquifer layers' grids (0: the others).
constexpr unsigned char kAquiferLayers = 1;
// The codes below are thrown as plain ints by the set-up steps. The constructor and InitTracers
// run those steps through ConstructionErrorCode and hand its result to the caller as the error.
constexpr int kControlRowCode = kControlRowRange;
constexpr int kControlColumnCode = kControlColumnRange;
constexpr int kCloseCode = kControlFileCloseError;
constexpr int kNoFreeGrid = kGridTableFull;
constexpr int kControlFileCode = kControlFileError;
// Stands for the control file that cannot be reopened, and also for the lake check that finds no
// ponding grid.
constexpr int kOpenCode = kControlFileOpenError;
// Covers a failed opening of the control-point file as well as a header that could not be written
// in full.
constexpr int kControlPointFileCode = kDetailFileCreateError;
constexpr int kLakeCode = kGroundwaterLakeSetting;
constexpr std::size_t kNameLimit = 1200;  // longest file name the control file may give
// Memory budget of the buffered control-point records; OpenControlPoint divides it by the size of
// one record to get their number.
constexpr long kControlBufferBytes = 2097152;

// Builds the grid name of a layer, so "gw_head_" and 2 give "gw_head_2". The stems used with it
// must match the <n> rows of ExchangeTable, or the declared names and the registered ones differ.
std::string Layered(const std::string& stem, int l) { return stem + std::to_string(l); }

}  // namespace

// The base takes its share of the set-up first and reports through error. The rest runs in
// Construct, which signals failure by throwing, so that no exception leaves the constructor as the
// normal way to report a bad input.
gwflowclass::gwflowclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                         const SubModelSetup& setup, int subSteps, const ZoneTable& soilZones)
    : teilmodellklasse(error, diag_, sectionName, WithZoneTable(setup, soilZones), subSteps, false) {
  if (error != 0) return;
  error = ConstructionErrorCode([&] { Construct(); }, kOtherException);
  // A step that throws in the middle of a section leaves the control file open, so it is closed
  // here for all of them.
  if (error != 0) controlFile.close();
}

// The order matters. The geometry comes first because the range checks and HeldMatrix use it; the
// flow section gives layerCount, which sizes the layers before their names are read and their
// grids are looked up. Layer 1 takes its thickness from the soil before MakeLayerGrids derives
// transmissivities and layer tops from it.
void gwflowclass::Construct() {
  if (moduleSwitch == 0) return;
  if (hruMode != 0 && !hruGrid) {
    // No groundwater flow in spin-up runs with hydrologic response units.
    controlFile.close();
    // With the switch at 0 the later entry points, such as InitTracers, BeginTimeStep and
    // FlushBuffers, return at once, so the layers and grids missing here are not touched.
    moduleSwitch = 0;
    return;
  }
  TakeGrid();
  *diag << "file gwflow, compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
  ReadFlowSection();
  ReadPondLine();
  ReadLayerNames();
  // The file is closed after the flow section because ReadTuningSection opens it anew and searches
  // for its own section.
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kCloseCode;
  }
  ReadTuningSection();
  LookUpGrids();
  LayerOneFromSoil();
  MakeLayerGrids();
  OpenControlPoint();
  FindSharedRows();
  // DeleteModule writes buffered control-point rows only once this flag is set, so a model that
  // was set up but not started leaves none.
  initialized = 0;
  ReadLakeSettings("[lake_model]");
}

// ---------------------------------------------------------------- the base's geometry

void gwflowclass::TakeGrid() {
  // Copies the base's domain into g. The held rows are the own rows plus one halo row towards a
  // neighbour, cut at the edge of the grid: with 100 rows, a process owning 1 to 50 holds 1 to 51,
  // and one owning 51 to 100 holds 50 to 100.
  g.nrows = domain.nrows;
  g.ncols = domain.ncols;
  g.firstRow = domain.firstRow;
  g.lastRow = domain.lastRow;
  g.heldFirst = g.firstRow > 1 ? g.firstRow - 1 : g.firstRow;
  g.heldLast = g.lastRow < g.nrows ? g.lastRow + 1 : g.lastRow;
  g.nodata = domain.nodata;
  g.cellsize = domain.cellsize;
  g.rank = domain.mpiRank;
  g.size = domain.mpiSize;
  g.zone = ZoneGrid();
  // The region grid names the owning process of a cell. It may be absent, and Neighbour then
  // answers -1 throughout.
  g.regions = domain.mpiRegionsGrid ? domain.mpiRegionsGrid : FindGridMatrix("MPIRegions");
  g.cellArea = cellAreaWeights;
  // Both rows have ncols + 2 entries, as the rows of HeldMatrix do, so columns 0 and ncols + 1 can
  // be read beside the real cells. One stands in for a row of zeros, the other for a uniform cell
  // size.
  noRow.assign(static_cast<std::size_t>(g.ncols) + 2, 0.0);
  cellSizeRow.assign(static_cast<std::size_t>(g.ncols) + 2, g.cellsize);
  // Comes last because it walks the own rows and columns just set in g.
  FindOwnColumns();
}

// Valid for own rows only, as the index counts from firstRow. A row without own cells has first
// column 1 and last column 0, so a loop from one to the other does not run.
int gwflowclass::FirstColumn(int r) const { return ownColumns[static_cast<std::size_t>(r - g.firstRow)][0]; }
int gwflowclass::LastColumn(int r) const { return ownColumns[static_cast<std::size_t>(r - g.firstRow)][1]; }

// The first and last own cell of every own row (a row shared with other
// processes holds only part of its cells here).
void gwflowclass::FindOwnColumns() {
  // The range 1 to 0 marks an empty row. A process without rows has a negative row count, which is
  // raised to 0 before the conversion to an unsigned size.
  ownColumns.assign(static_cast<std::size_t>(std::max(g.lastRow - g.firstRow + 1, 0)), {1, 0});
  for (int r = g.firstRow; r <= g.lastRow; ++r) {
    std::array<int, 2>& range = ownColumns[static_cast<std::size_t>(r - g.firstRow)];
    for (int c = 1; c <= g.ncols; ++c) {
      // Cells between the first and the last own one may still belong to another process or lie
      // outside the basin: own cells in columns 4, 5 and 9 give the range 4 to 9. Loops over the
      // range have to test the cells themselves.
      if (!IsValid(r, c) || !IsOwn(r, c)) continue;
      // The range is still empty here, so this is the first own cell; the last column then moves
      // along with the rising c.
      if (range[0] > range[1]) range[0] = c;
      range[1] = c;
    }
  }
}

// The time step is in minutes: 60 minutes in 4 sub-steps give 900 seconds. A sub-step count of 0
// counts as 1, which avoids a division by zero.
double gwflowclass::SubStepSeconds() const { return 60.0 * timeStep / std::max(subStepCount, 1); }

// Gives the rank of the other process that owns a cell. The answer is -1 when there is none to
// exchange with: outside the grid, outside the basin, without a region entry, or when the cell
// belongs to this process.
int gwflowclass::Neighbour(int r, int c) const {
  if (!g.regions || r < 1 || r > g.nrows || c < 1 || c > g.ncols || !g.regions[r]) return -1;
  if (!IsValid(r, c)) return -1;
  const double owner = g.regions[r][c];
  // Written as a negated comparison so that a NaN is turned away together with nodata before the
  // conversion to int.
  if (!(owner > g.nodata) || static_cast<int>(owner) == g.rank) return -1;
  return static_cast<int>(owner);
}

// ---------------------------------------------------------------- [groundwater_flow]

std::string gwflowclass::CheckedName(const std::string& value, const std::string& label) {
  // A name of exactly kNameLimit characters still passes. The label is used only in the message,
  // to tell which entry was too long.
  if (value.size() > kNameLimit) {
    *diag << "FATAL: error in control file, " << sectionBuffer << "; " << label << "longer than " << static_cast<int>(kNameLimit)
          << " characters" << "[end-entry]";
    throw kControlFileCode;
  }
  return value;
}

// The values are read one after another in the order of the control file, so a line added or moved
// here changes the file format. The layer count must be known before ReadLayerNames, which reads
// one block per layer.
void gwflowclass::ReadFlowSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, "method in ", rest);
  ReadValue(controlFile, "%d", &maxIterations, "maxiter in ", rest);
  ReadValue(controlFile, "%lf", &maxErrorAllowed, "maxerror_allowed in ", rest);
  ReadValue(controlFile, "%lf", &alpha, "alpha in ", rest);
  ReadValue(controlFile, "%lf", &sorParameter, "sor-parameter in ", rest);
  // A relaxation parameter of zero or below is no factor but the choice of adaptive relaxation.
  adaptiveRelaxation = sorParameter <= 0;
  ReadValue(controlFile, "%d", &gridReadParameter, "grid read parameter in ", rest);
  ReadValue(controlFile, "%d", &layerCount, "number of layers in ", rest);
  // At least one layer is needed because LayerOneFromSoil uses layers[1] without asking, and the
  // layer vectors are sized from this count.
  if (layerCount < 1) {
    *diag << "FATAL: error in control file, " << sectionBuffer << "; number of layers must be at least 1 (read "
          << layerCount << ")" << "[end-entry]";
    throw kControlFileCode;
  }
  ReadValue2(controlFile, "%d", &controlRow, &controlColumn, "control_row/column for control point fluxes in ",
             rest);
  std::string file;
  ReadValue(controlFile, "%s", &file, "name of the control point file  ", rest);
  // The limit applies to the name as it was given, before the output directory is put in front of
  // it.
  controlPointFile = CheckedName(file, "name of the control point file  ");
  PrependDirectory(defaultOutputDirectory, controlPointFile);

  // Logs the allowed range and throws, so it does not return to the checks below.
  const auto outside = [&](const char* what, int value, int limit, int code) {
    *diag << "FATAL: in modul " << name << ":\n" << what << " index (" << value
          << ") for output-cell must be between " << 1 << " and " << limit << " (Input as row col) or 0 0 "
          << "[end-entry]";
    throw code;
  };
  // Row 0 stands for no control point. It passes with any column from 0 to ncols, and
  // OpenControlPoint then opens nothing.
  if (controlRow < 0 || controlRow > g.nrows) outside("row", controlRow, g.nrows, kControlRowCode);
  // A row without a column names no cell: refused as a column out of range.
  if (controlColumn < 0 || controlColumn > g.ncols || (controlRow >= 1 && controlColumn == 0))
    outside("column", controlColumn, g.ncols, kControlColumnCode);
}

// Tells apart a missing line, a line that switches ponds off and one that switches them on. The
// first two have the same effect and differ only in the message.
void gwflowclass::ReadPondLine() {
  switch (gwsection::ReadPondLine(controlFile)) {
    case gwsection::PondLine::kAbsent:
      pondFlag = 0;
      *diag << "INFO: in modul " << name << ": no POND-Grid will be used because Use-Pond-Flag is not present"
            << "[end-entry]";
      break;
    case gwsection::PondLine::kOff:
      pondFlag = 0;
      *diag << "INFO: in modul " << name << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model"
            << "[end-entry]";
      break;
    case gwsection::PondLine::kOn:
      // The flag records what the user asked for, pondGridInUse whether the grid exists. Both are
      // kept because ReadLakeSettings reports a flag that is off and a missing grid as different
      // errors.
      pondFlag = 1;
      pondIndex = FindGrid("ponding_storage", false);
      pondGridInUse = pondIndex != 0;
      if (pondGridInUse) pondGrid = TableGrid(pondIndex);
      *diag << "INFO: in modul " << name << ": Use-Pond-Flag is " << 1
            << (pondGridInUse ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                              : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
            << "[end-entry]";
      break;
  }
}

void gwflowclass::ReadLayerNames() {
  layers.clear();
  // Layers count from 1 and entry 0 stays empty, so a layer number is used as the index directly.
  // The size has to be final before the grids are looked up and registered, since their places lie
  // in these entries.
  layers.resize(static_cast<std::size_t>(layerCount) + 1);
  std::string rest, file;
  for (int l = 1; l <= layerCount; ++l) {
    LayerGrids& layer = layers[static_cast<std::size_t>(l)];
    // Each name goes through the shared buffer and is checked before it is stored in the layer.
    const auto readName = [&](const char* label, std::string& target) {
      ReadValue(controlFile, "%s", &file, label, rest);
      target = CheckedName(file, label);
    };
    readName("name of grid with hydraulic heads in ", layer.headsFile);
    ReadValue(controlFile, "%d", &layer.headsCode, "Writegrid (hydraulic heads) in ", rest);
    // The x and y names read here are used for the grids gw_flow_x_<n> and gw_flow_y_<n>.
    // MakeLayerGrids registers the transmissivity grids with an empty file name.
    readName("name of grid with x-transmissivities in ", layer.flowXFile);
    ReadValue(controlFile, "%d", &layer.flowXCode, "Writegrid x-transmissivities in ", rest);
    readName("name of grid with y-transmissivities in ", layer.flowYFile);
    ReadValue(controlFile, "%d", &layer.flowYCode, "Writegrid y-transmissivities in ", rest);
    readName("name of grid with balances in ", layer.balanceFile);
    ReadValue(controlFile, "%d", &layer.balanceCode, "Writegrid balances in ", rest);
    // The names of the three earlier head states are derived from the heads' name, not read. They
    // are checked on their own because a derived name can differ in length from the one it came
    // from.
    const gwsection::HeadNames derived = gwsection::DeriveHeadNames(layer.headsFile);
    layer.oldFile = CheckedName(derived.old, "name of grid with hydraulic heads in ");
    layer.oldoldFile = CheckedName(derived.oldold, "name of grid with hydraulic heads in ");
    layer.olditerFile = CheckedName(derived.olditer, "name of grid with hydraulic heads in ");
  }
}

void gwflowclass::ReadTuningSection() {
  if (!controlFile.open(controlFilePath.c_str(), "rt")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kOpenCode;
  }
  // The section may be missing; frozenDepthScaling then keeps the value it already has.
  if (FindSection("[groundwater_tuning]", false)) {
    const gwsection::TuningValues values = gwsection::ReadTuningLines(controlFile);
    // A value that cannot be read stops the set-up instead of falling back on the default, and the
    // message repeats the line.
    if (!values.badLine.empty()) {
      controlFile.close();
      *diag << "FATAL: error in control file, [groundwater_tuning]; frozenDepthScaling is not a number: "
            << values.badLine << "[end-entry]";
      throw kControlFileCode;
    }
    // The value is optional, so a section without this entry changes nothing.
    if (values.frozenDepthScaling) frozenDepthScaling = *values.frozenDepthScaling;
  }
  if (!controlFile.close()) {
    *diag << "FATAL: control file \"" << controlFilePath << "\" cannot be closed" << "[end-entry]";
    throw kCloseCode;
  }
}

// ---------------------------------------------------------------- grids

void gwflowclass::LookUpGrids() {
  elevation = ElevationGrid();
  // Required to be there; the look-up keeps nothing of it.
  GetGrid("groundwater_recharge");
  // Fills the places of the rows outside the layer stage, such as groundwaterDistance and
  // soilTypes, which LayerOneFromSoil and StartHeadOfLayerOne read later.
  takengrids::LookUp(*this, ExchangeTable());
  // The permafrost variant needs all three grids, though only the thaw depth is kept. If one is
  // missing, the soil model's thaw depth is tried; with neither, thawDepth and frozenSoil are left
  // unset.
  if (FindGrid("PermafrostThawDepth", false) && FindGrid("SnowFreeDaysGrid", false) &&
      FindGrid("ThawCoeffPermaFrost", false)) {
    thawIndex = FindGrid("PermafrostThawDepth", false);
    thawDepth = TableGrid(thawIndex);
  } else if (FindGrid("ThawDepthTMod", false)) {
    // GetGrid rather than FindGrid: once "ThawDepthTMod" exists, "frozenSoilInGroundwater" is
    // required and not optional.
    frozenIndex = GetGrid("frozenSoilInGroundwater");
    frozenSoil = TableGrid(frozenIndex);
  }
  // The surface storage is taken from this grid only when the grid "DirectRunoffSiltingUp" is not
  // there. StartHeadOfLayerOne uses it if no pond grid is in use.
  if (!FindGrid("DirectRunoffSiltingUp", false)) siltingStorage = FindGridMatrix("SurfStorSiltingUp");
  // The second stage fills the slots inside layers, one set for each layer, and therefore needs
  // the layers sized by ReadLayerNames.
  takengrids::LookUp(*this, ExchangeTable(), kAquiferLayers, layerCount);
}

// One table serves the look-ups and DeclaredExchange. Rows with a place or a slot are filled by
// takengrids::LookUp; others, such as the permafrost rows, only describe what LookUpGrids fetches
// by hand, so a change there has to be repeated here.
std::span<const takengrids::Row<gwflowclass>> gwflowclass::ExchangeTable() {
  using namespace takengrids;
  using M = gwflowclass;
  // Read from g, which TakeGrid fills before the first look-up; the cell size grids count only
  // when cell area weights are on.
  static constexpr auto cellAreas = [](const M& m) -> bool { return m.g.cellArea; };
  static constexpr Row<M> kTable[] = {
      {.names = {{"MPIRegions", kSetUp}}, .unit = "rank", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp},
      // Looked up (the soil model must be there); its values are not read.
      {.names = {{"groundwater_recharge", kSoil}}, .unit = "mm", .phase = Phase::kSetUp},
      // Then the rows with a place for the grid, in this order; the permafrost, the silting-up's storage and
      // the layers after them.
      // The water table minus the surface.
      {.names = {{"groundwater_distance", kSoil}}, .unit = "m", .call = "RunTimeStep",
       .into = {&M::groundwaterDistance, &M::distanceIndex}},
      {.names = {{"soil_types", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .into = {&M::soilTypes}},
      // Every sub-step the fall of layer 1 on the own cells, added to what the columns could not give of the last.
      // Written back in place: the columns take it in the next sub-step.
      {.use = Use::kWritesInPlace, .names = {{"baseflow", kSoil}}, .unit = "m/s", .call = "RunTimeStep",
       .into = {.index = &M::baseflowIndex, .grid = &M::baseflow}},
      {.names = {{"CellSizeX", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with cell areas",
       .counts = cellAreas, .into = {&M::cellSizeX}},
      {.names = {{"CellSizeY", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with cell areas",
       .counts = cellAreas, .into = {&M::cellSizeY}},
      {.names = {{"GlacierizedCells", kSetUp}, {"ice_firn", kSetUp}}, .unit = "share", .need = kOptional,
       .call = "RunTimeStep", .into = {&M::glacierGrid}, .missing = takengrids::kMeansNone},
      // The permafrost grids lower the conductivity, else the soil model's thaw depth.
      {.names = {{"PermafrostThawDepth", kSetUp}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp,
       .missing = takengrids::kMeansNone},
      // Only whether it is there.
      {.names = {{"SnowFreeDaysGrid", kSnow}}, .unit = "days", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"ThawCoeffPermaFrost", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"ThawDepthTMod", kSoil}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"DirectRunoffSiltingUp", kSiltingUp}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"frozenSoilInGroundwater", kSoil}}, .unit = "m", .call = "RunTimeStep",
       .when = "with \"ThawDepthTMod\" and without the permafrost grids",
       .counts = [](const M& m) { return m.frozenSoil != nullptr; }},
      // Without the silting-up model: the water left on the surface.
      {.names = {{"SurfStorSiltingUp", kSetUp}}, .unit = "mm", .need = kOptional, .call = "RunTimeStep"},
      // The start head of each sub-step stands on the pond the soil model's sub-step left.
      {.names = {{"ponding_storage", kSoil}}, .unit = "mm", .need = kOptional, .call = "RunTimeStep",
       .when = "with the pond line or lakes"},
      // The aquifer layers, looked up layer by layer, then the leakage between them. The set-up rewrites
      // the first layer's thickness from the soil depth where the soil table gives one.
      {.use = Use::kWritesInPlace, .names = {{"aquifer_thickness_<n>", kSetUp}}, .unit = "m", .range = Range::kLayers,
       .phase = Phase::kSetUp, .into = {.stage = kAquiferLayers}, .held = {.writableSlot = &LayerSlot<&LayerGrids::thickness>}},
      {.names = {{"gw_k_x_<n>", kSetUp}}, .unit = "m/s", .range = Range::kLayers, .phase = Phase::kSetUp,
       .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::kx>}},
      {.names = {{"gw_k_y_<n>", kSetUp}}, .unit = "m/s", .range = Range::kLayers, .phase = Phase::kSetUp,
       .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::ky>}},
      {.names = {{"gw_storage_coeff_<n>", kSetUp}}, .unit = "-", .range = Range::kLayers, .phase = Phase::kSetUp,
       .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::storage>}},
      {.names = {{"gw_boundary_fix_h_<n>", kSetUp}}, .unit = "m", .range = Range::kLayers, .phase = Phase::kSetUp,
       .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::fixedHead>},
       .missing = takengrids::kMeansNone},
      {.names = {{"gw_boundary_fix_q_<n>", kSetUp}}, .unit = "m3/s", .range = Range::kLayers,
       .phase = Phase::kSetUp, .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::fixedFlow>},
       .missing = takengrids::kMeansNone},
      {.names = {{"gw_kolmation_<n>", kSetUp}}, .unit = "1/s", .range = Range::kUpperLayers, .phase = Phase::kSetUp,
       .into = {.stage = kAquiferLayers}, .held = {.slot = &LayerSlot<&LayerGrids::kolmation>},
       .missing = takengrids::kMeansNone},
      // Handed by the application; kept, but not read by the flow.
      {.names = {{"river table", kSoil}}, .unit = "river-link cells", .shape = Shape::kArray, .need = kOptional,
       .phase = Phase::kNotRead, .setBy = SetBy<M, &M::SetRiverTable>()},
      {.names = {{"Qg", kSoil}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray,
       .phase = Phase::kNotRead, .setBy = SetBy<M, &M::SetQg>()},
      // The soil model is on: its columns take "baseflow" (read in the step only).
      {.names = {{"columns take baseflow", kSoil}}, .unit = "switch", .shape = Shape::kArray,
       .phase = Phase::kSetUp, .setBy = SetBy<M, &M::SetColumnsTakeBaseflow>()},
      {.use = Use::kProvides, .names = {{"groundwater flow on"}}, .unit = "switch", .shape = Shape::kArray,
       .phase = Phase::kSetUp, .handsOn = HandsOn<M, &M::IsFlowActive>()},
      // Per layer, own rows and one halo row on each side, written by the sub-step.
      {.use = Use::kProvides, .names = {{"gw_head_<n>"}}, .unit = "m", .range = Range::kLayers, .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_head_old_<n>"}}, .unit = "m", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_head_oldold_<n>"}}, .unit = "m", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_head_olditer_<n>"}}, .unit = "m", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_transmissivity_x_<n>"}}, .unit = "m2/s", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_transmissivity_y_<n>"}}, .unit = "m2/s", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_flow_x_<n>"}}, .unit = "m/s", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_flow_y_<n>"}}, .unit = "m/s", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_balance<n>"}}, .unit = "mm", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"gw_leakage_<n>"}}, .unit = "m/s", .range = Range::kLayers,
       .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"aquifer_upper_limit<n>"}}, .unit = "m", .range = Range::kLayers,
       .phase = Phase::kSetUp},
      {.use = Use::kProvides, .names = {{"concstor_tracer_<t>_layer_<n>_groundwater_flow"}}, .unit = "concentration",
       .range = Range::kTracerLayers, .call = "RunTimeStep"},
      {.use = Use::kProvides, .names = {{"concflux_tracer_<t>_groundwater_flow"}}, .unit = "concentration",
       .range = Range::kTracers, .call = "RunTimeStep"},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

// The rows with <n> depend on layerCount, so the number of layers must have been read before the
// answer covers them.
takengrids::Exchange gwflowclass::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

// Replaces the thickness of layer 1 in place on the own cells. It must run before MakeLayerGrids,
// which uses the result for the transmissivity and for the top of layer 2.
void gwflowclass::LayerOneFromSoil() {
  double** b = layers[1].thickness;
  // Without a soil table the count is 0, no type passes the test below, and the valid own cells of
  // layer 1 all become nodata.
  const std::size_t soilCount = soilTable ? soilTable->size() : 0;
  for (int r = g.firstRow; r <= g.lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsValid(r, c) || !IsOwn(r, c)) continue;
      const double type = soilTypes[r][c];
      const auto index = static_cast<std::size_t>(type);
      // The soil type is the index into the table, cut to a whole number. With 10 entries, type 3
      // takes the depth of entry 3 and type 12 gives nodata, even where the grid had a thickness.
      // A cell whose thickness was nodata keeps it whatever its type.
      if (b[r][c] > g.nodata && type > g.nodata && type >= 0 && index < soilCount)
        b[r][c] = (*soilTable)[index].TotalThickness;
      else
        b[r][c] = g.nodata;
    }
  // The loop changed own cells only, so the halo rows still hold the old thickness until the
  // neighbours' values arrive.
  MPIExchangeStrips(GetGrid("aquifer_thickness_1"), nullptr);
}

// A start grid read from a file: own rows and the halo rows, missing cells
// of the basin filled with nodata.
GridReadOptions gwflowclass::StartGridOptions() const {
  GridReadOptions o;
  o.fillMode = 1;
  // The callers pass an empty Matrix and take the rows they can use from its firstRow and lastRow
  // after the read.
  o.allocate = true;
  o.verbose = true;
  o.fillValue = g.nodata;
  o.withHalo = true;
  return o;
}

// Makes a grid over the held rows. Columns 0 and ncols + 1 are a margin and are filled too: 50
// columns give 52 entries per row, with indices 0 to 51.
Matrix gwflowclass::HeldMatrix(double fill) {
  Matrix m = matrix(g.heldFirst, g.heldLast, 1, g.ncols + 1, g.nrows);
  for (int r = g.heldFirst; r <= g.heldLast; ++r) std::fill(m[r], m[r] + g.ncols + 2, fill);
  return m;
}

// Searches upwards from the given index and returns 0 if no entry is free. Index 0 is therefore
// never handed out, and the callers can use it for "none".
int gwflowclass::FreeGridIndex(int from) const {
  for (int i = std::max(from, 1); i < kGridTableLimit; ++i)
    if (TableEntryFree(i)) return i;
  return 0;
}

// Puts a grid of this model into the grid table. The table gets the raw row pointers, so the
// Matrix must not be reassigned or freed before its index is released.
void gwflowclass::RegisterOwn(int& index, int& next, const std::string& file, Matrix& grid,
                              const std::string& internalName, int code) {
  index = FreeGridIndex(next);
  if (index == 0) {
    *diag << "FATAL: no free grid (gridmaxanzahl must be larger than " << kGridTableLimit << ")!\n"
          << "[end-entry]";
    throw kNoFreeGrid;
  }
  RegisterGrid(index, file, grid.data(), nullptr, 1, internalName, code, grid.firstRow(), grid.lastRow());
  // Remembered so that DeleteModule can release what was registered here and leave the grids of
  // other models alone.
  ownIndices.push_back(index);
  // The next search starts behind this entry, which saves walking over the ones just filled.
  next = index + 1;
}

// The distance is the water table minus the surface, so it is negative below ground: elevation 500
// m and distance -2.5 m give a head of 497.5 m.
double gwflowclass::StartHeadOfLayerOne(int r, int c) const {
  const double distance = groundwaterDistance[r][c];
  double h = elevation[r][c] + distance;
  // Within 1 mm of the surface the water standing on it belongs to the head. With distance 0 and a
  // pond of 20 mm, a surface at 500 m gives 500.02 m. The pond grid goes before the silting-up
  // storage, and the two are not added.
  if (std::fabs(distance) < 0.001) {
    if (pondGridInUse)
      h += pondGrid[r][c] / 1000.0;
    else if (siltingStorage && siltingStorage[r][c] > 0)
      h += siltingStorage[r][c] / 1000.0;
  }
  return h;
}

// Sets head and, when the start grids are read from files, headOld as well. Otherwise headOld is
// left to MakeLayerGrids, which copies it after the halo exchange.
void gwflowclass::StartHeads(LayerGrids& layer) {
  if (gridReadParameter == 1) {
    const auto read = [&](const std::string& file, Matrix& target) {
      Matrix given;
      ReadGrid(file, given, StartGridOptions());
      target = HeldMatrix(g.nodata);
      // Copies only the rows that both grids hold, columns 1 to ncols. Held rows not given by the
      // file, and the margin columns, stay nodata.
      for (int r = std::max(g.heldFirst, given.firstRow()); r <= std::min(g.heldLast, given.lastRow()); ++r)
        std::copy(given[r] + 1, given[r] + g.ncols + 1, target[r] + 1);
    };
    read(layer.headsFile, layer.head);
    read(layer.oldFile, layer.headOld);
    return;
  }
  // The computed start is the same for every layer: they all begin with the water table derived
  // from the soil model.
  layer.head = HeldMatrix(g.nodata);
  for (int r = g.firstRow; r <= g.lastRow; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      if (IsValid(r, c) && IsOwn(r, c)) layer.head[r][c] = StartHeadOfLayerOne(r, c);
}

void gwflowclass::MakeLayerGrids() {
  int next = FreeGridIndex(1);
  if (next == 0) {
    *diag << "FATAL: no free grid (gridmaxanzahl must be larger than " << kGridTableLimit << ")!\n"
          << "[end-entry]";
    throw kNoFreeGrid;
  }
  // Copies all held rows with their margins, so a copy made after an exchange already has the
  // neighbours' values in its halo rows.
  const auto copyOf = [&](const Matrix& from) {
    Matrix m = HeldMatrix(g.nodata);
    for (int r = g.heldFirst; r <= g.heldLast; ++r) std::copy(from[r], from[r] + g.ncols + 2, m[r]);
    return m;
  };
  // The layers must be taken in rising order, because the top of a layer is computed from the top
  // and thickness of the one above.
  for (int l = 1; l <= layerCount; ++l) {
    LayerGrids& layer = layers[static_cast<std::size_t>(l)];
    StartHeads(layer);
    RegisterOwn(layer.headIndex, next, layer.headsFile, layer.head, Layered("gw_head_", l), layer.headsCode);
    // The exchange works by table index and so has to follow the registration. It also has to come
    // before the copies below, which take over the halo rows as they are.
    MPIExchangeStrips(layer.headIndex, nullptr);
    if (gridReadParameter != 1) layer.headOld = copyOf(layer.head);
    RegisterOwn(layer.headOldIndex, next, layer.oldFile, layer.headOld, Layered("gw_head_old_", l),
                layer.headsCode);
    MPIExchangeStrips(layer.headOldIndex, nullptr);

    // The two older states start equal to the current head, also when headOld was read from a file
    // of its own.
    layer.headOldOld = copyOf(layer.head);
    RegisterOwn(layer.headOldOldIndex, next, layer.oldoldFile, layer.headOldOld, Layered("gw_head_oldold_", l), 0);
    layer.headOldIter = copyOf(layer.head);
    RegisterOwn(layer.headOldIterIndex, next, layer.olditerFile, layer.headOldIter,
                Layered("gw_head_olditer_", l), 0);

    // Start transmissivities from the full column down to the water table;
    // every sub-step computes them anew.
    // Faces of cells outside the basin conduct nothing, also in the halo rows.
    layer.tx = HeldMatrix(0.0);
    layer.ty = HeldMatrix(0.0);
    // Unlike the transmissivities these start as nodata and are set to 0 on the own cells below,
    // so cells outside the basin stay marked.
    layer.flowX = HeldMatrix(g.nodata);
    layer.flowY = HeldMatrix(g.nodata);
    layer.balance = HeldMatrix(g.nodata);
    layer.leakage = HeldMatrix(g.nodata);
    layer.top = HeldMatrix(g.nodata);
    const LayerGrids* above = l > 1 ? &layers[static_cast<std::size_t>(l - 1)] : nullptr;
    for (int r = g.firstRow; r <= g.lastRow; ++r)
      for (int c = 1; c <= g.ncols; ++c) {
        if (!IsValid(r, c) || !IsOwn(r, c)) continue;
        // The distance is negative below the surface, so b + d is what remains of the thickness
        // under the water table: 10 m and -3 m leave 7 m, and kx = 0.0001 m/s gives 0.0007 m2/s.
        const double b = layer.thickness[r][c], d = groundwaterDistance[r][c];
        // A nodata value in the sum would give a meaningless transmissivity, so such cells conduct
        // nothing.
        const bool known = b > g.nodata && d > g.nodata;
        layer.tx[r][c] = known ? (b + d) * layer.kx[r][c] : 0.0;
        layer.ty[r][c] = known ? (b + d) * layer.ky[r][c] : 0.0;
        layer.flowX[r][c] = layer.flowY[r][c] = layer.balance[r][c] = layer.leakage[r][c] = 0;
        if (!above) {
          layer.top[r][c] = elevation[r][c];
        } else {
          // The top is the upper layer's top less its thickness: a surface at 500 m over layers of
          // 10 m and 25 m gives tops of 500, 490 and 465 m. Once a top or thickness is unknown,
          // the tops of all layers below it are nodata as well.
          const double t = above->top[r][c], bt = above->thickness[r][c];
          layer.top[r][c] = t > g.nodata && bt > g.nodata ? t - bt : g.nodata;
        }
      }
    RegisterOwn(layer.txIndex, next, "", layer.tx, Layered("gw_transmissivity_x_", l), 0);
    RegisterOwn(layer.tyIndex, next, "", layer.ty, Layered("gw_transmissivity_y_", l), 0);
    RegisterOwn(layer.flowXIndex, next, layer.flowXFile, layer.flowX, Layered("gw_flow_x_", l), layer.flowXCode);
    RegisterOwn(layer.flowYIndex, next, layer.flowYFile, layer.flowY, Layered("gw_flow_y_", l), layer.flowYCode);
    RegisterOwn(layer.balanceIndex, next, layer.balanceFile, layer.balance, Layered("gw_balance", l),
                layer.balanceCode);
    RegisterOwn(layer.leakageIndex, next, "", layer.leakage, Layered("gw_leakage_", l), 0);
    RegisterOwn(layer.topIndex, next, "", layer.top, Layered("aquifer_upper_limit", l), 0);
    // The two heads are not in this list because they were exchanged above, before the copies were
    // taken.
    for (const int i : {layer.headOldOldIndex, layer.headOldIterIndex, layer.txIndex, layer.tyIndex,
                        layer.flowXIndex, layer.flowYIndex, layer.balanceIndex, layer.leakageIndex, layer.topIndex})
      MPIExchangeStrips(i, nullptr);
  }
  // One entry per own row, counted from firstRow.
  sorRowStats.assign(static_cast<std::size_t>(g.lastRow - g.firstRow + 1), gwkernel::SweepStats{});
  // A single block for all own rows, with ncols + 2 cells for each, so the cell of row r and
  // column c lies at (r - firstRow) * (ncols + 2) + c.
  sorCells.assign(static_cast<std::size_t>(g.lastRow - g.firstRow + 1) * (static_cast<std::size_t>(g.ncols) + 2),
                  gwkernel::SorCell{});
  // Work space for the row solvers, sized from the thread limit in force at set-up plus two spare
  // entries. Raising the number of threads later does not enlarge it.
  rowSolvers.assign(static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)) + 2, gwkernel::RowSolver{});
  for (gwkernel::RowSolver& s : rowSolvers) s.Resize(g.ncols);
}

// ---------------------------------------------------------------- control point

void gwflowclass::OpenControlPoint() {
  // Stays false until the header is written. FlushBuffers and DeleteModule rely on it, so a
  // process without the control cell writes nothing.
  controlPointActive = false;
  // The row is tested first, as IsOwn is asked only about a row held here. A row of 1 or more
  // comes with a valid column, which ReadFlowSection has checked.
  if (controlRow < 1 || controlRow < g.firstRow || controlRow > g.lastRow) return;
  if (!IsOwn(controlRow, controlColumn)) return;
  // Number of records that fit into the buffer budget, at least one. With 3 layers a record counts
  // 48 * 3 + 40 = 184 bytes, and 2097152 / 184 gives 11397 records.
  controlCapacity = std::max(1L, kControlBufferBytes / (48L * layerCount + 40L));
  controlRecords.assign(static_cast<std::size_t>(controlCapacity) + 1, gwcontrolrecord{});
  // Six values per layer, matching the six header columns: four numbered ones, then up and down.
  // The values are allocated here once, before any record is filled.
  for (gwcontrolrecord& record : controlRecords) record.values.assign(6 * static_cast<std::size_t>(layerCount) + 1, 0);
  controlCount = 0;
  // Mode "wt" empties a file left by an earlier run, so the header starts the file.
  std::FILE* file = safeopen::OpenStream(tablefiles::OpenName(controlPointFile, true), "wt").release();
  if (!file) {
    // Saved at once, because writing to the log may change errno before the reason is looked at.
    const int error = errno;
    *diag << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
          << "[end-entry]";
    tablefiles::LogHeadNameTooLong(*diag, controlPointFile, error);
    throw kControlPointFileCode;
  }
  std::fprintf(file, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow, controlColumn);
  for (int l = 1; l <= layerCount; ++l)
    std::fprintf(file, "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", l, l,
                 l, l, l, l);
  std::fprintf(file, "\n");
  // The error state must be read before fclose ends the stream. fclose is checked too, since
  // buffered text may reach the disk only then and a full disk shows up there.
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) {
    *diag << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
          << "[end-entry]";
    throw kControlPointFileCode;
  }
  controlPointActive = true;
}

// ---------------------------------------------------------------- lakes

void gwflowclass::ReadLakeSettings(const std::string& section) {
  // A result of 0 means that no lakes are to be modelled, and the checks on the pond settings are
  // skipped.
  if (OpenLakeSection(section, lakeSwitch, ".\n") == 0) return;
  const char* const banner = "FATAL: \n=======================================\n";
  const char* const closing = "\n\n=======================================\n";
  // Lakes keep their water in the pond grid, so the pond line of the flow section must be on. The
  // control file is still open at this point and is closed before the throw.
  if (pondFlag != 1) {
    controlFile.close();
    *diag << banner << "!!!! ERROR !!!! \n\n" << "Error in initialization method for " << section << ".\n"
          << "pond_use must be set in " << name << "\n" << "for using the " << section << closing << "[end-entry]";
    throw kLakeCode;
  }
  std::string rest;
  ReadValue(controlFile, "%d", &lakeInitializationMethod, "initialization method for ", rest);
  CloseAfterInitializationMethod(section);
  // The flag alone is not enough, because ReadPondLine accepts a pond line without a grid. For
  // lakes a missing grid ends the set-up.
  if (!FindGrid("ponding_storage", false)) {
    *diag << banner << "!!!! ERROR !!!! \n\n" << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
          << "\nboth grids must be present." << closing << "[end-entry]";
    throw kOpenCode;
  }
  if (lakeInitializationMethod != 1 && lakeInitializationMethod != 2) {
    *diag << banner << "!!!! ERROR !!!! \n\n " << "Error in initialization method for " << section << ".\n"
          << "Lake initialization method (" << lakeInitializationMethod << ") not valid.\n"
          << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
          << "In either case, theta_soil will be set to saturation,\n"
          << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
          << "will be set to 0." << closing << "[end-entry]";
    throw kLakeCode;
  }
}

// ---------------------------------------------------------------- wiring and end

void gwflowclass::SetSubStepCount(int count) { subStepCount = count; }

// Works on the layers made by Construct and so needs a set-up that succeeded. A model switched off
// or a count of 0 is no error and leaves the tracers untouched.
void gwflowclass::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                              int statTableCount) {
  error = 0;
  if (moduleSwitch == 0 || count <= 0) return;
  error = ConstructionErrorCode(
      [&] {
        tracerCount = count;
        tracers = definitions;
        tracerBlocks.clear();
        // Tracers count from 1 like the layers; entry 0 stays empty.
        tracerBlocks.resize(static_cast<std::size_t>(count) + 1);
        for (int t = 1; t <= count; ++t) InitTracer(t, statTable, statTableCount);
      },
      kOtherException);
}

// Prepares one tracer: its decay per sub-step, then for each layer the zone statistic and the
// storage grid, and last the flux grid. The decay uses the sub-step count as it stands at this
// call, so SetSubStepCount has to come first.
void gwflowclass::InitTracer(int t, stattableentry* statTable, int statTableCount) {
  const tracerentry& d = tracers[t];
  TracerBlock& block = tracerBlocks[static_cast<std::size_t>(t)];
  const double stepDays = timeStep / std::max(subStepCount, 1) / 60.0 / 24.0;
  // The constant is 1 / ln 2, so the factor is 2 to the power of -step / half-life, both in days.
  // A half-life of 10 days and a step of 1 day keep about 0.933 per sub-step. A tracer that does
  // not decay, or has no positive half-life, gets 1.
  block.decay = d.radioactive == 1 && d.half_time > 0 ? std::exp(-stepDays / (1.442695041111 * d.half_time)) : 1.0;
  block.layers.clear();
  block.layers.resize(static_cast<std::size_t>(layerCount) + 1);
  const auto noFreeGrid = [&]() {
    *diag << "FATAL: no free grid left " << kGridTableLimit << "[end-entry]";
    throw kNoFreeGrid;
  };
  // Longer than kNameLimit on purpose: a name that snprintf has to cut is still over the limit, so
  // CheckedName refuses it instead of letting a shortened name through.
  char text[kNameLimit + 64];
  for (int m = 1; m <= layerCount; ++m) {
    TracerLayer& layer = block.layers[static_cast<std::size_t>(m)];
    const LayerGrids& grids = layers[static_cast<std::size_t>(m)];
    const int zoneCount = zoneTable.zoneCount;
    layer.zones.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
    // Runs from 0 to zoneCount inclusive, matching the zoneCount + 1 records. Only code and share
    // are copied, so each layer has totals of its own. Without zones the records stay empty.
    for (int k = 0; zoneTable.zones && k <= zoneCount; ++k) {
      layer.zones[static_cast<std::size_t>(k)].code = zoneTable.zones[k].code;
      layer.zones[static_cast<std::size_t>(k)].share = zoneTable.zones[k].share;
    }
    // Points into zones, which must therefore not be resized from here on.
    layer.zoneArray = layer.zones.data();
    // The name joins the path, three letters of the tracer, four of the model and the layer:
    // tracer "tritium" in layer 2 of "groundwater_flow" gives "trigrou2." and the extension.
    // Tracers with the same path and extension need different first three letters to get separate
    // files.
    std::snprintf(text, sizeof text, "%s%.3s%.4s%.1d.%s", d.path.c_str(), d.name.c_str(), name.c_str(), m,
                  d.statext.c_str());
    layer.statFile = CheckedName(text, "tracer statistics file ");
    int statError = 0;
    layer.statistic = std::make_unique<zonalstatistic>(&statError, diag, statTable, statTableCount, g.cellArea,
                                                       g.nrows, g.ncols, &layer.zoneArray, zoneCount, d.statcode, 99,
                                                       layer.statFile, defaultOutputDirectory, outputListCount,
                                                       outputList);
    // The statistic reports through its argument; throwing the code takes it the same way as the
    // other failures.
    if (statError != 0) throw statError;
    layer.statistic->SetExchange(this);
    std::snprintf(text, sizeof text, "tracer concentration for tracer %d in layer %d (%s) ", t, m, d.name.c_str());
    layer.statistic->WriteHeader(text, name, statTable, statTableCount);

    // Searches from the start each time, which works because the previous grid is already
    // registered and its entry no longer free.
    layer.index = FreeGridIndex(1);
    if (layer.index == 0) noFreeGrid();
    // Here the layer number stands before the model's letters, the reverse of the statistics file:
    // "tri2grou." and the extension.
    std::snprintf(text, sizeof text, "%s%.3s%.1d%.4s.%s", d.path.c_str(), d.name.c_str(), m, name.c_str(),
                  d.gridext.c_str());
    layer.gridFile = CheckedName(text, "tracer grid file ");
    if (gridReadParameter == 1) {
      Matrix given;
      ReadGrid(layer.gridFile, given, StartGridOptions());
      layer.storage = HeldMatrix(g.nodata);
      // Takes over just the rows both grids hold, as StartHeads does.
      for (int r = std::max(g.heldFirst, given.firstRow()); r <= std::min(g.heldLast, given.lastRow()); ++r)
        std::copy(given[r] + 1, given[r] + g.ncols + 1, layer.storage[r] + 1);
    } else {
      layer.storage = HeldMatrix(g.nodata);
      for (int r = g.firstRow; r <= g.lastRow; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
          if (!IsValid(r, c) || !IsOwn(r, c)) continue;
          // An evaporating tracer stores the start concentration itself. Others store
          // concentration times the water of the layer in mm: 10 m thickness and a storage
          // coefficient of 0.2 hold 2000 mm, so a concentration of 5 gives 10000.
          layer.storage[r][c] = d.evaporating == 1
                                    ? d.gwini
                                    : d.gwini * grids.thickness[r][c] * grids.storage[r][c] * 1000.0;
        }
    }
    std::snprintf(text, sizeof text, "concstor_tracer_%d_layer_%d_%s", t, m, name.c_str());
    // Registered directly and not through RegisterOwn, so the index is missing from ownIndices and
    // ClearTracers has to release it.
    RegisterGrid(layer.index, layer.gridFile, layer.storage.data(), nullptr, 1, text, d.gridcode,
                 layer.storage.firstRow(), layer.storage.lastRow());
    MPIExchangeStrips(layer.index, nullptr);
  }
  block.fluxIndex = FreeGridIndex(1);
  if (block.fluxIndex == 0) noFreeGrid();
  block.flux = HeldMatrix(g.nodata);
  std::snprintf(text, sizeof text, "concflux_tracer_%d_%s", t, name.c_str());
  RegisterGrid(block.fluxIndex, "", block.flux.data(), nullptr, 1, text, 0, block.flux.firstRow(),
               block.flux.lastRow());
}

// Each grid leaves the table before its memory is freed, because the table holds pointers into it.
// Entries without an index or a statistic, such as entry 0, are passed over.
void gwflowclass::ClearTracers() {
  for (TracerBlock& block : tracerBlocks) {
    for (TracerLayer& layer : block.layers) {
      if (layer.index > 0) ReleaseGrid(layer.index);
      layer.index = 0;
      layer.storage.reset();
      if (layer.statistic) layer.statistic->Release();
      layer.statistic.reset();
    }
    if (block.fluxIndex > 0) ReleaseGrid(block.fluxIndex);
    block.fluxIndex = 0;
    block.flux.reset();
  }
  tracerBlocks.clear();
}

// Gives the zone index of a cell, or 0 when there is no zone table or the code is outside it. The
// negated comparison also catches NaN, so the conversion to int sees only codes from 0 to
// maxZoneCode.
int gwflowclass::ZoneOf(int r, int c) const {
  const double code = g.zone[r][c];
  if (zoneTable.empty() || !(code >= 0) || code > zoneTable.maxZoneCode) return 0;
  return zoneTable.zoneIndex[static_cast<int>(code)];
}

// Keeps the pointer without copying the table, so the caller's table must outlive its use here.
void gwflowclass::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch) riverTable = table;
}

void gwflowclass::SetQg(double** qg) {
  if (moduleSwitch) Qg = qg;
}

// Clears the zone totals of the tracer statistics before the sub-steps of the new time step add to
// them.
void gwflowclass::BeginTimeStep(const Date& date) {
  if (moduleSwitch == 0) return;
  for (TracerBlock& block : tracerBlocks)
    for (TracerLayer& layer : block.layers)
      if (layer.statistic) layer.statistic->ResetZones();
  // Outside a parallel region the base's whole step routine runs. Inside one only the date is set.
  if (!omp_in_parallel()) {
    teilmodellklasse::RunTimeStep(date);
    return;
  }
  SetCurrentDate(date);
}

// Writes out what is buffered so far: the tracer statistics, then the control-point rows if this
// process owns the control cell and has any.
void gwflowclass::FlushBuffers() {
  if (moduleSwitch == 0) return;
  for (TracerBlock& block : tracerBlocks)
    for (TracerLayer& layer : block.layers)
      if (layer.statistic) layer.statistic->WriteBuffer();
  if (controlPointActive && controlCount > 0)
    WriteControlPointRows(controlHandle, controlPointFile, controlCount, controlRecords);
}

// Buffered output is written before its records are cleared, and the grids leave the table before
// layers frees their memory. Changing this order would lose rows or leave table entries pointing
// at freed memory.
void gwflowclass::DeleteModule() {
  if (moduleSwitch > 0) {
    ClearTracers();
    // Unlike FlushBuffers this also asks for initialized, which Construct sets to 0.
    if (controlPointActive && initialized && controlCount > 0)
      WriteControlPointRows(controlHandle, controlPointFile, controlCount, controlRecords);
    controlRecords.clear();
    controlPointActive = false;
    // Covers the layer grids only; the tracers' grids were released by ClearTracers above.
    for (const int i : ownIndices) ReleaseGrid(i);
    ownIndices.clear();
    layers.clear();
    sorCells.clear();
    sorRowStats.clear();
  }
  // The base's part runs also for a model that is switched off.
  modelobject::DeleteModule();
}
