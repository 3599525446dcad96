/*
 * Runs interception for every cell and vegetation layer of a time step and keeps the grids of
 * storage, evaporation and throughfall, in which layer 0 holds the cell's totals. Construct
 * prepares this in a fixed order: the section gives the method and file names, the method decides
 * which grids are looked up, and then the model's own grids are made. In RunTimeStep the threads
 * compute the cells with OneLayer or SeveralLayers, which use the plain functions of interception,
 * and an ordered pass adds the statistics and applies the glacier share. Evaporation also lowers
 * the potential transpiration grids in place, so later readers see only what is left.
 */
#include "surface/interzep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/statebounds.h"
#include "config/tracer.h"
#include "surface/submodelgrids.h"
#include "tables/landuse.h"

namespace {

constexpr int kBeforeSnowMethods = 10;  // methods above it run before snow
constexpr double kWhollyGlaciated = 0.99999;
constexpr int kPrecision = 5;
constexpr unsigned char kWaterInput = 1;  // the look-up stage of the water input, before the layers

// The grid of layer n in one of the model's per-layer lists.
template <auto List>
auto& Layer(interzeptionsmodellklasse& m, int n) {
  // Taking the list as a template argument makes each Layer<&M::member> a plain function, which
  // the constexpr table below can hold as a slot.
  return (m.*List)[static_cast<std::size_t>(n)];
}
const char* const kStems[] = {"interception_storage", "interception_evaporation", "throughfall"};
const char* const kTitles[] = {"interception_storage_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                               "throughfall_in_mm_layer_"};

// Codes such as land use, zone and process rank are stored in grids of doubles; the cast cuts
// toward zero.
int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------- construction

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, diagstream* diag_, stattableentry* statTable,
                                                     int statTableCount, const std::string& sectionName,
                                                     const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  // A model that is switched off stays without grids, which is why the step, the flush and
  // ClearTracers test moduleSwitch before they touch any.
  if (error != 0 || moduleSwitch == 0) return;
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

void interzeptionsmodellklasse::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "interzep" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  layerCount = submodelgrids::VegetationLayerCount(*this);
  // One entry more than there are layers, since index 0 is the total. ReadSection already writes
  // into entry 0, so the lists need their size before it.
  for (auto& kind : grids) kind.resize(static_cast<std::size_t>(layerCount) + 1);
  ReadSection();
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  LookUpGrids();
  MakeGrids(statTable, statTableCount);
}

void interzeptionsmodellklasse::ReadNameAndStatistic(Kind kind, const char* nameLabel, const char* codeLabel,
                                                     const char* statLabel) {
  // The section gives one set of entries per kind, which goes to layer 0; NameLayers goes over the
  // whole list once everything is read.
  OwnGrid& g = grids[kind][0];
  std::string rest;
  ReadValue(controlFile, "%s", &g.file, nameLabel, rest);
  ReadValue(controlFile, "%d", &writeCode[kind], codeLabel, rest);
  g.statistic.Read(*this, controlFile, statLabel);
}

void interzeptionsmodellklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, " method for ", rest);
  // The values are read one after the other from the control file, so the order of these calls is
  // the order of the entries in the section.
  ReadNameAndStatistic(kThroughfall, "name outflow grid for ", "write code outflow grid for ",
                       "name outflow statistics file for ");
  ReadNameAndStatistic(kEvaporation, "name potential interception evaporation grid for ",
                       "write code potential interception evaporation grid for ",
                       "name potential interception statistics file for ");
  ReadNameAndStatistic(kStorage, "name interception storage grid for ", "write code interception storage grid for ",
                       "name interception storage statistics file for ");
  ReadValue(controlFile, "%lf", &defaultThickness,
            "parameter interception storage maximum water layer thickness for ", rest);
  ReadValue(controlFile, "%d", &storageReadCode, "readgrid parameter for ", rest);
  // Method 11 gives the same limit as method 1 but sets beforeSnow. Both values have to be set
  // before LookUpGrids, whose table rows test the method and beforeSnow.
  limit = interception::LimitOf(method);
  beforeSnow = method > kBeforeSnowMethods;
  for (auto& kind : grids) submodelgrids::NameLayers(kind);
}

void interzeptionsmodellklasse::LookUpGrids() {
  const std::span<const takengrids::Row<interzeptionsmodellklasse>> table = ExchangeTable();
  // The stages are looked up separately: first the water input alone, then the layers once their
  // lists have been sized.
  takengrids::LookUp(*this, table, kWaterInput);
  const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
  // The slots of the table return references to entry n of these lists, so each list needs its
  // layerCount + 1 entries before the second look-up.
  for (auto* v : {&landuse, &lai, &cover, &potInterception, &realTranspiration}) v->assign(n1, nullptr);
  potTranspiration.assign(n1, nullptr);
  takengrids::LookUp(*this, table, 0, layerCount, tracerCount);
  // The interception capacity per unit of leaf area of every land use.
  capacityPerLeafArea.assign(landuseTable ? landuseTable->size() : 0, -1);
  for (std::size_t i = 1; i < capacityPerLeafArea.size(); ++i)
    capacityPerLeafArea[i] = (*landuseTable)[i].GetIntercepCap();
}

std::span<const takengrids::Row<interzeptionsmodellklasse>> interzeptionsmodellklasse::ExchangeTable() {
  using namespace takengrids;
  using M = interzeptionsmodellklasse;
  // The first two rows use this test and its negation, so exactly one of them supplies input for
  // any method; methods 11 and 12 therefore take the precipitation.
  static constexpr auto afterSnow = [](const M& m) { return m.method == 1 || m.method == 2; };
  // LookUpGrids and DeclaredExchange both work from these rows, so a grid added or renamed here
  // changes the look-up and the declared exchange together.
  static constexpr Row<M> kTable[] = {
      // The water input: the snow's outflow where present, else the precipitation, which must be there.
      {.names = {{"snowcover_outflow", kSnow}, {"precipitation", kInput}}, .unit = "mm", .when = "methods 1 and 2",
       .counts = afterSnow, .into = {.view = &M::input, .stage = kWaterInput}},
      {.names = {{"precipitation", kInput}}, .unit = "mm", .when = "other methods",
       .counts = [](const M& m) { return !afterSnow(m); }, .into = {.view = &M::input, .stage = kWaterInput}},
      // The layers, looked up layer by layer by LookUpGrids.
      {.names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers, .phase = Phase::kSetUp,
       .held = {.slot = Layer<&M::landuse>}},
      {.names = {{"leaf_area_index<n>", kSetUp}}, .unit = "-", .range = Range::kLayers,
       .held = {.slot = Layer<&M::lai>}},
      {.names = {{"vegetation_coverage_degree<n>", kSetUp}}, .unit = "-", .range = Range::kLayers,
       .held = {.slot = Layer<&M::cover>}},
      // It lowers the potential transpiration in place, for the soil model after it.
      {.use = Use::kWritesInPlace, .names = {{"pot_transpiration<n>", kEvapotranspiration}}, .unit = "mm",
       .range = Range::kLayersFrom0, .call = "RunTimeStep", .held = {.writableSlot = Layer<&M::potTranspiration>},
       .readBy = {kSoil, "RunTimeStep"}},
      {.names = {{"potential_InterceptionEvap<n>", kEvapotranspiration}}, .unit = "mm",
       .range = Range::kLayersFrom0, .held = {.slot = Layer<&M::potInterception>}},
      // Looked up with the potentials; its values are not read.
      {.names = {{"real_transpiration<n>", kEvapotranspiration}}, .unit = "mm", .range = Range::kLayersFrom0,
       .phase = Phase::kSetUp, .held = {.slot = Layer<&M::realTranspiration>}},
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0; }, .into = {&M::hruGrid}},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0; },
       .into = {&M::masterHruGrid}},
      {.names = {{"GlacierizedCells", kSetUp}, {"ice_firn", kSetUp}}, .unit = "share", .need = kOptional,
       .into = {&M::glacier}, .missing = takengrids::kMeansNone},
      // The water input's concentration: before the snow (methods 11 and 12) the snow's grid holds the
      // concentration of the step before when it is read.
      {.names = {{"concflux_tracer_<t>_snow_model", kSnow},
                 {"concflux_tracer_<t>_irrigation", kIrrigation},
                 {"concflux_tracer_<t>_input", kSetUp}},
       .unit = "concentration", .range = Range::kTracers, .when = "methods 1 to 10",
       .counts = [](const M& m) { return !m.beforeSnow; }},
      {.names = {{"concflux_tracer_<t>_snow_model", kSnow},
                 {"concflux_tracer_<t>_irrigation", kIrrigation},
                 {"concflux_tracer_<t>_input", kSetUp}},
       .unit = "concentration", .range = Range::kTracers, .phase = Phase::kPreviousStep,
       .when = "methods 11 and 12 (before the snow)", .counts = [](const M& m) { return m.beforeSnow; }},
      // Layers 0..L, layer 0 the totals over the layers.
      {.use = Use::kProvides, .names = {{"interception_storage<n>"}}, .unit = "mm", .range = Range::kLayersFrom0},
      {.use = Use::kProvides, .names = {{"interception_evaporation<n>"}}, .unit = "mm", .range = Range::kLayersFrom0},
      {.use = Use::kProvides, .names = {{"throughfall<n>"}}, .unit = "mm", .range = Range::kLayersFrom0},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange interzeptionsmodellklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

void interzeptionsmodellklasse::MakeGrids(stattableentry* statTable, int statTableCount) {
  anyStatistic = false;
  for (int n = 0; n <= layerCount; ++n) {
    const auto k = static_cast<std::size_t>(n);
    for (std::size_t kind = 0; kind < kKindCount; ++kind) {
      OwnGrid& g = grids[kind][k];
      // Only the storage can carry over from an earlier run. Evaporation and throughfall always
      // start at 0 inside the zones and at nodata outside them.
      if (kind == kStorage && storageReadCode == 1) {
        // A basin cell the file leaves without a value starts empty.
        ReadGrid(g.file, g.grid, GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true});
        CheckStorageBounds(g);
      } else {
        g.grid = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
        for (int r = domain.firstRow; r <= domain.lastRow; ++r)
          for (int c = 1; c <= domain.ncols; ++c) g.grid[r][c] = zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
      }
      // The names are the stem and the layer number, such as interception_storage0 and
      // interception_storage1, and must match the names the exchange table provides. The index is
      // kept for OutputGrid and for the release in DeleteModule.
      g.index = submodelgrids::RegisterInFreeEntry(*this, g.grid, kStems[kind] + std::to_string(n), g.file,
                                                   writeCode[kind]);
    }
    for (const Kind kind : {kEvaporation, kStorage, kThroughfall}) {
      ModelStatistic& s = grids[kind][k].statistic;
      s.Open(*this, statTable, statTableCount, kPrecision, kTitles[kind] + std::to_string(n) + "_", name);
      // One active statistic in any layer is enough; without one, the step skips the per-layer
      // sums altogether.
      anyStatistic = anyStatistic || s.Active();
    }
  }
}

// A storage read back holds water, and no more than any store can hold: a
// value beyond that (a state changed between two runs) ends the set-up with
// 22 on every process.
void interzeptionsmodellklasse::CheckStorageBounds(const OwnGrid& g) {
  statebounds::Findings found;
  const double* const* storage = g.grid.data();
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (zoneGrid[r][c] != domain.nodata && domain.IsOwnCell(r, c))
        found.Check(r, c, 0, storage[r][c], domain.nodata, 0.0, statebounds::kMostWaterDepthMm);
  // The directory is added to a copy, as the path only serves the report and g.file has to stay as
  // it was read.
  std::string path = g.file;
  PrependDirectory(initialStateDirectory, path);
  statebounds::Report(*diag, found, path, "interception_storage",
                      {.lowest = "a store holds no negative water", .highest = statebounds::kMostWaterDepthName},
                      kGridFormatError);
}

// ---------------------------------------------------------------- tracers

void interzeptionsmodellklasse::InitTracers(int& error, int count, tracerentry* definitions,
                                            stattableentry* statTable, int statTableCount) {
  InitInflowTracers(
      error, count, definitions, statTable, statTableCount, tracerKinds,
      [&](const std::string& stem) {
        // The candidates stand in the same order as in the tracer rows of the exchange table:
        // snow, then irrigation, then input. A change of preference has to be made in both places.
        return GetGridOneOf3(stem + "snow_model", stem + "irrigation", stem + "input");
      },
      [&](int i) {
        const tracerentry& t = tracers[i];
        // The two flags are tested differently: any value but 0 counts as evaporating, while only
        // exactly 1 counts as radioactive.
        return interception::TracerKind{t.evaporating != 0, t.radioactive == 1, TracerDecayFactor(i), t.max_conc};
      });
}

void interzeptionsmodellklasse::ClearTracers() {
  if (moduleSwitch != 0) teilmodellklasse::ClearTracers();
}

// ---------------------------------------------------------------- step

bool interzeptionsmodellklasse::IsOwnCell(int r, int c) const {
  // Without a grid of regions every cell that has a zone is this process's own.
  return zoneGrid[r][c] != domain.nodata && (!domain.mpiRegionsGrid || Truncated(domain.mpiRegionsGrid[r][c]) == domain.mpiRank);
}

double interzeptionsmodellklasse::Capacity(int r, int c, int n) const {
  const auto k = static_cast<std::size_t>(n);
  const int use = Truncated(landuse[k][r][c]);
  // Codes below 1 or past the table count as unknown and get the default thickness. With 21
  // entries, code 25 is unknown; a default thickness of 0.35 and a leaf area index of 4 then give
  // a capacity of 1.4 mm.
  const bool known = use >= 1 && use < static_cast<int>(capacityPerLeafArea.size());
  const double perLeafArea = known ? capacityPerLeafArea[static_cast<std::size_t>(use)] : -1.0;
  return interception::Capacity(perLeafArea, defaultThickness, lai[k][r][c]);
}

void interzeptionsmodellklasse::OneLayer(int r, int c) {
  const double p = input[r][c];
  double& s = Grid(kStorage, 1)[r][c];
  double& t = Grid(kThroughfall, 1)[r][c];
  double& e = Grid(kEvaporation, 1)[r][c];
  double& pt = potTranspiration[1][r][c];
  if (landuse[1][r][c] == domain.nodata) {
    // No vegetation: the water passes.
    s = e = 0;
    t = p;
  } else {
    const double v = cover[1][r][c];
    // The call fills s at once, and f keeps the volumes from before and after filling. The tracers
    // below are computed from f and not from s.
    const interception::Fill f = interception::FillStore(p, v, Capacity(r, c, 1), s);
    t = f.throughfall;
    for (int i = 1; i <= tracerCount; ++i) {
      tracergridentry& g = tracerGrids[static_cast<std::size_t>(i)];
      const interception::TracerKind& kind = tracerKinds[static_cast<std::size_t>(i)];
      // The outflow can start at 0, because TracerInflow sets it before TracerSpill reads it.
      interception::TracerState state{g.storageGrid[r][c], 0};
      interception::TracerInflow(state, kind, g.inputGrid[r][c], f, v, p);
      interception::TracerSpill(state, kind, f);
      // t already includes the spill here, so an amount of tracer is spread over all the water
      // that leaves the layer.
      interception::TracerOutflowConcentration(state, kind, t);
      g.storageGrid[r][c] = state.storage;
      g.fluxGrid[r][c] = state.outflow;
    }
    // Evaporation follows the filling, so water that arrives in a step can evaporate in the same
    // step. With 5 mm stored and a potential transpiration of 2 mm, method 1 gives e = 2, leaves 3
    // mm in the store and sets pt to 0.
    e = interception::Evaporate(limit, s, pt, potInterception[1][r][c]);
  }
  // Layer 0 is layer 1.
  Grid(kEvaporation, 0)[r][c] = e;
  // pt refers to layer 1 and has just been lowered, so the copy has to come after Evaporate.
  potTranspiration[0][r][c] = pt;
  Grid(kStorage, 0)[r][c] = s;
  Grid(kThroughfall, 0)[r][c] = t;
}

// Passes the water down through the layers: the throughfall of one layer is the input of the next.
// Storage and evaporation are summed into layer 0, while its throughfall is that of the last
// layer.
void interzeptionsmodellklasse::SeveralLayers(int r, int c) {
  double& e0 = Grid(kEvaporation, 0)[r][c];
  double& t0 = Grid(kThroughfall, 0)[r][c];
  double& s0 = Grid(kStorage, 0)[r][c];
  double& pt0 = potTranspiration[0][r][c];
  // The total potential transpiration is deliberately not cleared with the others: it arrives
  // filled and is only lowered below.
  e0 = t0 = s0 = 0;
  double water = input[r][c];  // what reaches the layer
  for (int n = 1; n <= layerCount; ++n) {
    const auto k = static_cast<std::size_t>(n);
    double& s = Grid(kStorage, n)[r][c];
    double& t = Grid(kThroughfall, n)[r][c];
    double& e = Grid(kEvaporation, n)[r][c];
    // Written as a negated comparison, so that a value at or below nodata and also a NaN count as
    // an absent layer.
    if (!(landuse[k][r][c] > domain.nodata)) {
      // An absent layer passes its water on unchanged.
      s = e = 0;
      t = water;
    } else {
      const interception::Fill f = interception::FillStore(water, cover[k][r][c], Capacity(r, c, n), s);
      t = f.throughfall;
      double& pt = potTranspiration[k][r][c];
      const double before = pt;
      e = interception::Evaporate(limit, s, pt, potInterception[k][r][c]);
      // The total falls by exactly what the layer's potential lost, whichever limit applies. With
      // potentials of 2 and 1 and a total of 3, a loss of 1.5 in the first layer leaves 0.5 there
      // and 1.5 in the total.
      pt0 -= before - pt;
      e0 += e;
      s0 += s;
    }
    // Overwritten and not summed, because the layers hand on the same water; adding them up would
    // count it several times.
    t0 = t;
    water = t;
  }
}

// Adds the cell's values with the share of it that is free of ice as weight. The tracers are
// included for a single layer only, the case in which OneLayer computes them.
void interzeptionsmodellklasse::CellStatistics(int r, int c, double weight) {
  const int zone = zoneTable.zoneIndex[Truncated(zoneGrid[r][c])];
  if (layerCount == 1) {
    AddLayerStatistics(r, c, zone, 1, weight);
    AddLayerStatistics(r, c, zone, 0, weight);
    if (tracerCount > 0) AddTracerStatistics(r, c, zone, Grid(kStorage, 0)[r][c]);
    return;
  }
  for (int n = 1; n <= layerCount; ++n) AddLayerStatistics(r, c, zone, n, weight);
  AddLayerStatistics(r, c, zone, 0, weight);
}

void interzeptionsmodellklasse::AddLayerStatistics(int r, int c, int zone, int n, double weight) {
  if (!anyStatistic) return;
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    OwnGrid& g = grids[kind][static_cast<std::size_t>(n)];
    if (g.statistic.Active()) g.statistic.table->AddValue(r, c, zone, g.grid[r][c], weight);
  }
}

void interzeptionsmodellklasse::AddTracerStatistics(int r, int c, int zone, double storage) {
  // Without a grid of cell areas all cells weigh the same.
  const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& g = tracerGrids[static_cast<std::size_t>(i)];
    zonerecord& z = g.zones[static_cast<std::size_t>(zone)];
    const double s = g.storageGrid[r][c];
    if (tracerKinds[static_cast<std::size_t>(i)].evaporating) {
      // A concentration is weighted by the water it is dissolved in. Stores of 2 and 4 mm at
      // concentrations 10 and 1, with w = 1, give a valueSum of 24 and a cellWeightSum of 6, whose
      // quotient 4 is the water-weighted mean.
      z.weightSum += storage;
      z.valueSum += storage * s * w;
      z.cellWeightSum += storage * w;
    } else {
      // An amount needs no weighting by water, so each cell counts once, with its area weight
      // alone.
      z.weightSum += 1;
      z.valueSum += s * w;
      z.cellWeightSum += w;
    }
  }
}

void interzeptionsmodellklasse::Glacier(int r, int c, double share) {
  // A share from kWhollyGlaciated up to just below 1 has already been through the layer
  // computation and CellStatistics; its evaporation and storage are cleared only now. A share of 1
  // skipped both and gets its zeros here.
  if (share >= kWhollyGlaciated) {
    for (int n = 0; n <= layerCount; ++n) Grid(kEvaporation, n)[r][c] = Grid(kStorage, n)[r][c] = 0;
    // Before snow the water of a glacier cell goes on to the snow and the glacier.
    Grid(kThroughfall, 0)[r][c] = beforeSnow ? input[r][c] : 0.0;
  }
  if (!anyStatistic) return;
  const int zone = zoneTable.zoneIndex[Truncated(zoneGrid[r][c])];
  for (int n = 0; n <= layerCount; ++n)
    for (std::size_t kind = 0; kind < kKindCount; ++kind) {
      ModelStatistic& s = grids[kind][static_cast<std::size_t>(n)].statistic;
      // The ice-covered part enters as 0 with its share as weight and completes the entry of
      // CellStatistics. A value of 4 in a cell with a share of 0.25 is added as 4 with weight 0.75
      // and 0 with weight 0.25.
      if (s.Active()) s.table->AddValue(r, c, zone, 0.0, share);
    }
}

void interzeptionsmodellklasse::RunTimeStep(const Date& date) {
  if (moduleSwitch == 0) return;
  teilmodellklasse::RunTimeStep(date);
  // The zone sums are cleared before any cell adds to them. The tables are used here without a
  // test, so MakeGrids must have opened the statistic of every kind and layer.
  for (auto& kind : grids)
    for (OwnGrid& g : kind) g.statistic.table->ResetZones();
  for (int i = 1; i <= tracerCount; ++i) tracerGrids[static_cast<std::size_t>(i)].statistic->ResetZones();

  // The cells row by row on the threads. The statistics of each row, the
  // glacier's share of a cell (which clears the layers' values they read
  // first) with them, follow in row and column order beside the loop, so
  // that every sum is that of one thread.
  const auto glacierShare = [&](int r, int c) {
    // A missing glacier grid and a nodata value both mean no ice. The clamp keeps both weights, g
    // and 1 - g, between 0 and 1.
    return glacier && glacier[r][c] != domain.nodata ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
  };
  // Clips the row's range of valid columns to the grid; a row whose range is empty is simply
  // passed over.
  const auto from = [&](int r) { return std::max(domain.validColumns[r][0], 1); };
  const auto to = [&](int r) { return std::min(domain.validColumns[r][1], domain.ncols); };
  // The first function may run on several threads because a row writes only to its own cells. The
  // second adds to zone sums shared by all rows and reads what the first has written, so no
  // summing may move into the first.
  ParallelRowsInOrder(
      domain.firstRow, domain.lastRow,
      [&](int r) {
        for (int c = from(r); c <= to(r); ++c) {
          // Evaporation and throughfall of a foreign cell are marked as nodata, while its storage
          // is left as it is.
          if (!IsOwnCell(r, c)) {
            for (int n = 0; n <= layerCount; ++n)
              Grid(kEvaporation, n)[r][c] = Grid(kThroughfall, n)[r][c] = domain.nodata;
            continue;
          }
          // A wholly covered cell needs no layer computation, as Glacier sets its values in the
          // ordered pass.
          if (glacierShare(r, c) >= 1) continue;
          if (layerCount == 1)
            OneLayer(r, c);
          else
            SeveralLayers(r, c);
        }
      },
      [&](int r) {
        for (int c = from(r); c <= to(r); ++c) {
          if (!IsOwnCell(r, c)) continue;
          const double g = glacierShare(r, c);
          if (g < 1) CellStatistics(r, c, 1 - g);
          if (g > 0) Glacier(r, c, g);
        }
      });
  // The tables are finished and the grids written only after all rows are done, when the zone sums
  // and the glacier cells are complete.
  for (int n = 0; n <= layerCount; ++n) {
    const auto k = static_cast<std::size_t>(n);
    for (const Kind kind : {kEvaporation, kStorage, kThroughfall})
      grids[kind][k].statistic.table->FinishStep(date, 1);
    for (const Kind kind : {kThroughfall, kEvaporation, kStorage}) OutputGrid(grids[kind][k].index, 1, 0);
  }
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    t.statistic->FinishStep(date, 1);
    OutputGrid(t.storageGridIndex, 1, 0);
  }
}

// ---------------------------------------------------------------- flush and teardown

void interzeptionsmodellklasse::FlushStatistics() {
  if (moduleSwitch == 0) return;
  // Goes by the size of the list and tests each table, so it also works when set-up ended before
  // all statistics were opened. The tracer loop is bounded by the list's size for the same reason.
  for (std::size_t k = 0; k < grids[kEvaporation].size(); ++k)
    for (const Kind kind : {kEvaporation, kStorage, kThroughfall})
      if (grids[kind][k].statistic.table) grids[kind][k].statistic.table->WriteBuffer();
  for (int i = 1; i <= tracerCount && static_cast<std::size_t>(i) < tracerGrids.size(); ++i)
    if (zonalstatistic* t = tracerGrids[static_cast<std::size_t>(i)].statistic.get()) t->WriteBuffer();
}

void interzeptionsmodellklasse::DeleteModule() {
  if (moduleSwitch > 0) {
    for (auto& kind : grids)
      for (OwnGrid& g : kind) {
        g.statistic.Close();
        // Only a registered grid has an index above 0. It is released before its memory is freed,
        // and the index is reset so that a second call does not release it again.
        if (g.index > 0) ReleaseGrid(g.index);
        g.index = 0;
        free_matrix(g.grid);
      }
    // These lists hold pointers to grids that were looked up, so they are only emptied and the
    // grids themselves are not freed here.
    for (auto* v : {&landuse, &lai, &cover, &potInterception, &realTranspiration}) v->clear();
    potTranspiration.clear();
  }
  // Called even when the module is switched off, as the base part of the object has to be taken
  // down in either case.
  modelobject::DeleteModule();
}
