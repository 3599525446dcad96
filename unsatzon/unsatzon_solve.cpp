// The column solve of a soil sub-step over the process's rows: which cells
// are solved, the copy of each cell's grids and stacks into the solve and
// back, the river table under the OpenMP lock, fully glaciated cells, the
// iteration log and the files of dump mode. The physics of a column is
// SolveColumn (columnsolve.h); this file owns the threads and the grids.
//
// Reads per cell: the zone grid and "MPIRegions", "soil_types", per
// vegetation layer "landuse", "pot_transpiration", "vegetation_coverage_degree",
// "root_depth"; "potential_evaporation", the upper-boundary input
// (SetInfiltrationInput), "DirectRunoffSiltingUp", "snowstorage_solid",
// "max_ponding_storage", "drainage_distance", "drainage_level", "clay_depth",
// "tangens_beta", "PermafrostThawDepth", "GlacierizedCells", the HRU master
// grid, "lake_codes", "irrigation_codes", "irrigation_amounts" (the
// irrigation's, pumped at the water table of groundwater irrigation),
// "SBHIGH_grid", the river grids and with heat "T_Lower_Boundary_Condition".
// Writes: the stacks "theta", "hydraulic_heads", "geodetic_heads", "q_down"
// (and "Soil_Temperature_Stack"), "q_downext", and the sub-step grids
// "directflow", "interflow", "drainage_flow", "macropore_infiltration",
// "groundwater_recharge", "Percolation", "Capillar_Uprise",
// "infiltration_excess", "total_infiltration",
// "river_infiltration", "river_exfiltration", "real_transpiration" + v
// (v = 0..V), "real_evaporation", "baseflow", "number_of_substeps",
// "SB_1_grid", "MeanThetaInRootZone", "SB_2_grid", "ROOTgrid",
// "groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL",
// "ponding_storage", "gw_storage_coeff_1", "ETR2ETP", "ThawDepthTMod",
// "frozenSoilInGroundwater" and the colmation of the first groundwater layer.
// Each of these is a record of the table of grids (soilgridtable.h), from
// which the lists of the row-0 exchange and of the response-unit copy are made.
#include <omp.h>

#include <algorithm>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "app/units.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "unsatzon/columndump.h"
#include "unsatzon/glaciated.h"
#include "unsatzon/heatboundary.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

constexpr int kGroundwaterIrrigation = 1;

// The river table shared by the threads of the process: the cap and the
// withdrawals are read and written under the one unnamed critical section.
class SharedRiverTable : public RiverTableLink {
 public:
  explicit SharedRiverTable(rivertableentry* table) : table_(table) {}
  const rivertableentry& Entry(int e) const override { return table_[e]; }
  double CapInfiltration(int e, double request) override {
    double capped = 0;
#pragma omp critical
    capped = std::min(request, table_[e].flowm3s - table_[e].withdrawal);
    return capped;
  }
  void AddWithdrawal(int e, double m3s) override {
#pragma omp critical
    table_[e].withdrawal += m3s;
  }

 private:
  rivertableentry* table_;
};

}  // namespace

// The grids of one sub-step's solve, looked up once, and the work on one cell.
class ColumnSolveDriver : public ColumnEvents {
 public:
  ColumnSolveDriver(unsatzonmodellklasse& m, const SolveSettings& set, RiverTableLink* river)
      : m_(m), set_(set), river_(river) {}

  // The events of the cell being solved on this thread.
  struct CellContext {
    int row = 0, column = 0;
  };

  void SolveRow(int row, ColumnWorkspace& work);
  void GlaciatedTemperatures(int row);

  // ---- ColumnEvents: per call the cell of the calling thread ----
  void LongIteration(int innerStep, int passes, double change) override;
  bool Defect(const Defects& d, const DumpContext& context, const SoilColumn& now) override;

 private:
  bool Own(int r, int c) const { return m_.IsValidCell(r, c); }
  double GlacierShare(int r, int c) const {
    double** g = m_.inputs.glacierizedCells;
    return g ? std::clamp(g[r][c], 0.0, 1.0) : 0.0;
  }
  bool HruCopied(int r, int c) const { return m_.hruMode != 0 && m_.masterHruGrid[r][c] == m_.domain.nodata; }
  // The control cell of this process, followed in detail without hydrologic response units.
  bool ControlCell(int r, int c) const {
    return r == m_.settings.controlRow && c == m_.settings.controlColumn && m_.hruMode == 0 &&
           !m_.detailBuffers.empty();
  }
  void SolveCell(int r, int c, ColumnWorkspace& work);
  void ZeroGlaciatedCell(int r, int c);
  void Gather(int r, int c, ColumnWorkspace& work, CellInput& in, CellState& state);
  void Scatter(int r, int c, const CellInput& in, const CellState& state, const CellOutput& out);
  SnowPackInput& GatherSnowPack(int r, int c, ColumnWorkspace& work, CellInput& in);
  void ScatterSnowPack(int r, int c, const SnowPackInput& p, const SnowPackOutput& out);

  unsatzonmodellklasse& m_;
  const SolveSettings& set_;
  RiverTableLink* river_;
  static thread_local CellContext cell_;
};

thread_local ColumnSolveDriver::CellContext ColumnSolveDriver::cell_;

namespace {

void Put(double** grid, int r, int c, double v) {
  if (grid) grid[r][c] = v;
}

}  // namespace

SolveSettings unsatzonmodellklasse::ColumnSolveSettings() const {
  SolveSettings s;
  s.flow.clayKsat = settings.clayKsat;
  s.flow.permafrostKsat = permafrostKsat;
  s.flow.cellSize = domain.cellsize;
  s.flow.groundwaterFlow = groundwaterFlowActive;
  s.flow.surfaceWaterInteraction = settings.surfaceWaterInteraction;
  s.flow.drains = settings.drainageParameter == 1;
  s.flow.soilFreezeEffect = layeredSnow.soilFreezeEffect;
  s.flow.snowFreezeEffect = layeredSnow.snowFreezeEffect;
  s.flow.snowDrainageDensity = layeredSnow.drainageDensity;
  s.river.interaction = settings.surfaceWaterInteraction;
  s.river.cellSize = domain.cellsize;
  s.river.tracerCount = tracerCount;
  s.method = method;
  s.minDynamicStep = settings.minDynamicStep;
  s.maxError = tuning.maxError;
  s.maxIterations = tuning.maxIterations;
  s.subSteps = std::max(1, subStepCount);
  s.subStepSeconds = timeStep / s.subSteps * 60.0;
  s.externalTable = externalGroundwaterTable;
  s.snowBypass = inputs.snowStorageSolid && layeredSnowSwitch == 0;
  s.siltingUpStorage = inputs.siltingUpStorage;
  s.storageCoefficient = inputs.gwStorageCoeff != nullptr;
  s.transpirationRatio = irrigationTable != nullptr;
  s.heat = heat.heatSwitch > 0;
  s.heatSettings = &heat;
  s.dumpMode = dumpMode;
  return s;
}

int unsatzonmodellklasse::RiverEntry(double linkCode) const {
  const int r = static_cast<int>(linkCode);
  if (r > 0 && r <= zoneTable.maxZoneCode) {
    const int z = zoneTable.zoneIndex[r];
    if (z > 0 && z <= zoneTable.zoneCount) return z;
  }
#pragma omp critical
  {
    *diag << "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river link \""
          << r << "\" from the river link grid\nwhich is not valid for the current routing structure -> there is "
          << "no routing \ndescription for a river with code " << r << "\n"
          << "Please check your River link grid if there are cells defined as routing link " << r
          << " and replace those values by nodata (-9999).\n"
          << "-------------------------------------------------------------" << "[end-entry]";
  }
  throw kInvalidRiverLink;
}

void unsatzonmodellklasse::SolveColumns(int startRow) { SolveColumnRows(startRow, nullptr); }

void unsatzonmodellklasse::SolveColumns(int startRow, FunctionRef<void(int)> bookRow) {
  SolveColumnRows(startRow, &bookRow);
}

void unsatzonmodellklasse::SolveColumnRows(int startRow, const FunctionRef<void(int)>* bookRow) {
  if (moduleSwitch == 0) return;
  const SolveSettings set = ColumnSolveSettings();
  const int threads = std::max(1, omp_get_max_threads());
  while (static_cast<int>(columnWorkspaces.size()) < threads)
    columnWorkspaces.push_back(
        std::make_unique<ColumnWorkspace>(SnowPackInColumn() ? snowLevels : 0, vegetationLayers, dumpMode));
  // Per soil type once before the cell loop: the freezing temperatures and
  // the conductivity factors, so that no heat step raises them to powers.
  if (set.heat && conductivityFactors.empty() && soilTable) {
    conductivityFactors.resize(soilTable->size());
    for (std::size_t s = 1; s < soilTable->size(); ++s)
      conductivityFactors[s] = ConductivityFactors((*soilTable)[s], heat.dTModLamWat);
  }
  if (SnowPackInColumn() && snowConductivityFactors.solid.empty())
    snowConductivityFactors = ConductivityFactors(snowTypes[1], heat.dTModLamWat);
  if (set.heat && freezingTemperatures.empty() && soilTable) {
    freezingTemperatures.resize(soilTable->size());
    for (std::size_t s = 1; s < soilTable->size(); ++s) {
      const soilentry& soil = (*soilTable)[s];
      std::vector<double>& f = freezingTemperatures[s];
      f.assign(static_cast<std::size_t>(soil.count) + 1, 0.0);
      if (soil.LiquidShareTable.Empty()) continue;
      for (int k = 1; k <= soil.count; ++k) f[static_cast<std::size_t>(k)] = FreezingTemperature(soil, k, heat.dTModSEForStat);
    }
  }
  SharedRiverTable table(riverTable.empty() ? nullptr : riverTable.data());
  ColumnSolveDriver driver(*this, set, riverTable.empty() ? nullptr : &table);
  const auto solve = [&](int row) {
    driver.SolveRow(row, *columnWorkspaces[static_cast<std::size_t>(omp_get_thread_num())]);
  };
  // The booking reads no soil temperature, which the glaciated cells below
  // take from their neighbours, so it runs beside the solve itself.
  if (bookRow)
    ParallelRowsInOrder(startRow, domain.lastRow, solve, *bookRow, parloop::kColumnSolveCost);
  else
    ParallelRows(startRow, domain.lastRow, solve, parloop::kColumnSolveCost);
  // Fully glaciated cells take the temperatures their neighbours reached in this sub-step.
  if (set.heat && inputs.glacierizedCells) ParallelRows(domain.firstRow, domain.lastRow, [&](int row) { driver.GlaciatedTemperatures(row); });
}

unsatzonmodellklasse::SolveCounts unsatzonmodellklasse::ColumnSolveCounts() const {
  SolveCounts n;
  for (const auto& w : columnWorkspaces) {
    n.innerSteps += w->innerSteps;
    n.passes += w->passes;
  }
  return n;
}

// The grids and stacks of SolveRow, Gather, the column's load and store
// and Scatter below, under their conditions: keep the two in step.
unsatzonmodellklasse::StateBytes unsatzonmodellklasse::ColumnSolveStateBytes() {
  constexpr long long kValue = sizeof(double);
  const SolveSettings set = ColumnSolveSettings();
  StateBytes b;
  const auto read = [&](const void* grid) { b.read += grid ? kValue : 0; };
  const auto write = [&](const void* grid) { b.written += grid ? kValue : 0; };
  const auto layer = [](const std::vector<double**>& grids, int v) -> const void* {
    return static_cast<std::size_t>(v) < grids.size() ? grids[static_cast<std::size_t>(v)] : nullptr;
  };
  // SolveRow: the cell's zone, its process and glaciated share; "q_downext".
  read(zoneGrid);
  read(domain.mpiRegionsGrid);
  read(inputs.glacierizedCells);
  write(Grid(kQDownExt));
  // Gather.
  read(inputs.soilTypes);
  for (int v = 1; v <= vegetationLayers; ++v)
    for (const auto* grids : {&inputs.landuse, &inputs.potTranspiration, &inputs.coverage, &inputs.rootDepth})
      read(layer(*grids, v));
  for (double** grid : {inputs.potentialEvaporation, infiltrationInput, inputs.siltingUp, inputs.snowStorageSolid,
                        Grid(kBaseflow), inputs.maxPonding, inputs.clayDepth, Grid(kTanBeta), permafrostThawDepth,
                        Grid(kPonding), inputs.lakeCodes})
    read(grid);
  if (set.flow.drains) {
    read(inputs.drainageDistance);
    read(Grid(kDrainageLevel));
  }
  if (irrigationTable && inputs.irrigationAmounts && inputs.irrigationCodes) {
    read(inputs.irrigationCodes);
    // The amounts only where a type draws from the groundwater.
    if (std::any_of(irrigationTable->begin(), irrigationTable->end(),
                    [](const irrigationentry& e) { return e.origin == kGroundwaterIrrigation; }))
      read(inputs.irrigationAmounts);
  }
  if (set.flow.groundwaterFlow && set.river.interaction >= 1 && riverGrids.depth)
    for (double** grid : {riverGrids.depth, riverGrids.width, riverGrids.kolmation, riverGrids.links}) read(grid);
  // The column's load: "theta", "hydraulic_heads", "geodetic_heads" and
  // "q_down" at levels 0..n; its store: the first three at 1..n, "q_down" at 0..n.
  const long long levels = soilLayers + 1;
  for (SoilStack s : {kTheta, kHydraulicHeads, kGeodeticHeads, kQDown})
    if (StackOf(s)) {
      b.read += levels * kValue;
      b.written += (s == kQDown ? levels : levels - 1) * kValue;
    }
  for (SoilGrid g : {kGwLevel, kGwDistance, kGwTheta}) read(Grid(g));
  // Scatter.
  for (SoilGrid g : {kDirectflow, kInterflow, kMacroporeInfiltration, kRecharge, kPercolation, kCapillaryRise,
                     kInfiltrationExcess, kTotalInfiltration, kBaseflow, kSB1, kMeanThetaRootZone, kSB2, kRoot,
                     kGwDistance, kGwLevel, kGwTheta, kPonding})
    write(Grid(g));
  if (set.flow.drains) write(Grid(kDrainageFlow));
  if (set.method == kDynamicSubStep) write(Grid(kSubsteps));
  write(riverGrids.infiltration);
  write(riverGrids.exfiltration);
  for (int v = 0; v <= vegetationLayers; ++v) write(layer(inputs.realTranspiration, v));
  write(inputs.realEvaporation);
  if (set.storageCoefficient) write(inputs.gwStorageCoeff);
  // The transpiration ratio reads the transpirations just read and written.
  if (set.transpirationRatio && inputs.etr2etp) {
    read(Grid(kSBHigh));
    write(inputs.etr2etp);
  }
  return b;
}

void ColumnSolveDriver::SolveRow(int r, ColumnWorkspace& work) {
  // Row 0 in place of the row before the first own row: the cells of the
  // links this process solves, in link order, whoever owns them; the own
  // link cells are solved there (here or on their link's process), not in
  // their own rows.
  const bool linkRow = m_.IsRow0Row(r);
  const auto [first, last] = m_.SolveColumnRange(r);
  double** qDownExt = m_.Grid(kQDownExt);
  double*** qDown = m_.StackOf(kQDown);
  for (int c = first; c <= last; ++c) {
    if (m_.zoneGrid[r][c] == m_.domain.nodata) continue;
    const bool solves = linkRow || (Own(r, c) && !m_.SolvedInRow0(r, c));
    if (solves && !HruCopied(r, c)) {
      if (GlacierShare(r, c) >= 1.0)
        ZeroGlaciatedCell(r, c);
      else
        SolveCell(r, c, work);
    }
    if (qDownExt && qDownExt[r]) qDownExt[r][c] = qDown[r][c][0];
  }
}

void ColumnSolveDriver::Gather(int r, int c, ColumnWorkspace& work, CellInput& in, CellState& state) {
  const auto& inputs = m_.inputs;
  const double nodata = m_.domain.nodata;
  const int zone = m_.zoneTable.zoneIndex[static_cast<int>(m_.zoneGrid[r][c])];
  const std::size_t z = static_cast<std::size_t>(zone);
  const int soilIndex = static_cast<int>(inputs.soilTypes[r][c]);
  in.soil = &(*m_.soilTable)[static_cast<std::size_t>(soilIndex)];
  in.soilCode = in.soil->code;
  const int V = m_.vegetationLayers;
  for (int v = 1; v <= V; ++v) {
    const std::size_t l = static_cast<std::size_t>(v);
    VegetationInput& veg = work.vegetation[l - 1];
    const double code = inputs.landuse[l][r][c];
    veg.transpires = code != nodata && code >= 1;
    veg.landuseCode = code;
    if (veg.transpires) {
      const landuseentry& lu = (*m_.landuseTable)[static_cast<std::size_t>(code)];
      veg.root = {lu.GetRootDist(), lu.GetHReduDry(), lu.GetTReduWet(), lu.GetLimitReduWet()};
    }
    veg.potential = inputs.potTranspiration[l][r][c];
    veg.coverage = inputs.coverage[l][r][c];
    veg.rootDepth = inputs.rootDepth[l][r][c];
  }
  in.vegetation = std::span<const VegetationInput>(work.vegetation.data(), static_cast<std::size_t>(V));
  in.potentialEvaporation = inputs.potentialEvaporation[r][c];
  in.waterInput = m_.infiltrationInput ? m_.infiltrationInput[r][c] : 0.0;
  in.siltingUp = inputs.siltingUp ? inputs.siltingUp[r][c] : 0.0;
  in.snowWaterEquivalent = inputs.snowStorageSolid ? inputs.snowStorageSolid[r][c] : 0.0;
  in.snowRunoffFraction = m_.SR_Anteil[z];
  in.baseflowReduction = m_.Q0[z];
  in.kelsqlatReciprocal = m_.kelsqlat[z];
  in.baseflowRate = m_.Grid(kBaseflow)[r][c];
  // A cell without a value in these grids has no pond, no drain or no clay layer: 0, which each
  // of them reads as none.
  const auto orNone = [&](double** grid) { return grid && grid[r][c] != nodata ? grid[r][c] : 0.0; };
  in.maxPonding = orNone(inputs.maxPonding);
  in.drainDistance = set_.flow.drains ? orNone(inputs.drainageDistance) : 0.0;
  in.drainLevel = set_.flow.drains ? static_cast<int>(m_.Grid(kDrainageLevel)[r][c]) : 0;
  in.clayDepth = orNone(inputs.clayDepth);
  in.interflowDensity = InterflowDensity(m_.flussdichte[z], m_.Grid(kTanBeta)[r][c]);
  in.permafrost = m_.permafrostThawDepth && m_.permafrostThawDepth[r][c] != nodata;
  in.thawDepth = in.permafrost ? m_.permafrostThawDepth[r][c] : 0.0;
  double** ponding = m_.Grid(kPonding);
  state.ponding = ponding ? ponding[r][c] : 0.0;
  const bool lakeCell = inputs.lakeCodes && inputs.lakeCodes[r][c] != nodata;
  // With layered snow the column lets the macropores work only without snow layers.
  in.macropores = m_.lakeSwitch == 0 || (m_.lakeSwitch == 1 && (!lakeCell || state.ponding < 1.0));
  in.irrigationWithdrawal = 0;
  if (m_.irrigationTable && inputs.irrigationAmounts && inputs.irrigationCodes) {
    const double code = inputs.irrigationCodes[r][c];
    if (code != nodata && code >= 1 && code < static_cast<double>(m_.irrigationTable->size()) &&
        (*m_.irrigationTable)[static_cast<std::size_t>(code)].origin == kGroundwaterIrrigation)
      in.irrigationWithdrawal = std::max(0.0, inputs.irrigationAmounts[r][c]);
  }
  in.river = RiverCell{};
  const auto& river = m_.riverGrids;
  if (set_.flow.groundwaterFlow && set_.river.interaction >= 1 && river.depth) {
    in.river.depth = river.depth[r][c];
    in.river.width = river.width[r][c];
    in.river.leakage = river.kolmation[r][c];
    in.river.takesPart = RiverCellTakesPart(m_.lakeSwitch, lakeCell, state.ponding);
    const double link = river.links[r][c];
    if (link > 0.0 && set_.river.interaction >= 2) in.river.entry = m_.RiverEntry(link);
  }
  in.freezing = nullptr;
  double*** temperature = m_.StackOf(kSoilTemperature);
  state.temperature = set_.heat && temperature ? temperature[r][c] : nullptr;
  if (state.temperature && soilIndex < static_cast<int>(m_.freezingTemperatures.size())) {
    in.freezing = m_.freezingTemperatures[static_cast<std::size_t>(soilIndex)].data();
    in.lowerBoundaryTemperature = m_.lowerBoundaryTemperature ? m_.lowerBoundaryTemperature[r][c] : 0.0;
  }
  in.heatCell = nullptr;
  if (state.temperature && inputs.temperature) {
    const double air = inputs.temperature[r][c];
    LanduseNFactors n;
    if (V >= 1 && work.vegetation[0].transpires) {
      const landuseentry& lu = (*m_.landuseTable)[static_cast<std::size_t>(work.vegetation[0].landuseCode)];
      // Without a date (no meteorological input) the land use gives no n-factor by date.
      const int month = static_cast<int>(m_.currentMonth);
      n.byDate = month >= 1 && month <= 12
                     ? lu.GetNFactor(nullptr, static_cast<int>(m_.currentDay), month, static_cast<int>(m_.currentYear))
                     : n.byDate;
      n.freezing = lu.GetNfFreezing();
      n.thawing = lu.GetNfThawing();
    }
    if (set_.dumpMode) in.airReference = NFactor(m_.heat, air, n) * air;
    if (m_.lowerBoundaryTemperature && soilIndex < static_cast<int>(m_.conductivityFactors.size()) &&
        !in.soil->LiquidShareTable.Empty()) {
      HeatCell& h = work.heat;
      h.airTemperature = air;
      h.nFactors = n;
      h.lowerTemperature = m_.lowerBoundaryTemperature[r][c];
      h.lowerHeatFluxGiven = m_.lowerBoundaryHeatFlux != nullptr;
      h.lowerHeatFlux = h.lowerHeatFluxGiven ? m_.lowerBoundaryHeatFlux[r][c] : 0.0;
      h.snowCover = inputs.snowStorageSolid && inputs.snowStorageSolid[r][c] > 0.0;
      h.soilFactors = &m_.conductivityFactors[static_cast<std::size_t>(soilIndex)];
      h.stepMinutes = m_.timeStep;
      in.heatCell = &h;
      in.snowPack = m_.SnowPackInColumn() ? &GatherSnowPack(r, c, work, in) : nullptr;
    }
  }
  state.theta = m_.StackOf(kTheta)[r][c];
  state.heads = m_.StackOf(kHydraulicHeads)[r][c];
  state.geodetic = m_.StackOf(kGeodeticHeads)[r][c];
  state.qDown = m_.StackOf(kQDown)[r][c];
  state.gwLevel = m_.Grid(kGwLevel)[r][c];
  state.gwDistance = m_.Grid(kGwDistance)[r][c];
  state.thetaAtLevel = m_.Grid(kGwTheta)[r][c];
}

// The cell's snow pack: its stack columns, the snow model's surface, and
// the column's water input: the rain and, in the first sub-step after the
// snow model's step, the water it released from the levels.
SnowPackInput& ColumnSolveDriver::GatherSnowPack(int r, int c, ColumnWorkspace& work, CellInput& in) {
  SnowStacks& st = m_.snowStacks;
  SnowPackInput& p = work.snowPack;
  HeatCell& h = work.heat;
  p.stacks = SnowCellStacks{st.Of(kSnowSolid)[r][c],     st.Of(kSnowLiquid)[r][c],   st.Of(kSnowDensity)[r][c],
                            st.Of(kSnowThickness)[r][c], st.Of(kSnowTemperature)[r][c], st.Of(kSnowTheta)[r][c],
                            st.Of(kSnowHeads)[r][c],     st.Of(kSnowGeodetic)[r][c], st.Of(kSnowQDown)[r][c]};
  p.type = &m_.snowTypes[1];
  p.layers = SnowLayerSettings{m_.layeredSnow.waterHoldingCapacity, m_.heat.dTModFactor, m_.heat.dTModCIce0,
                               m_.heat.dTModCWater};
  p.factors = &m_.snowConductivityFactors;
  const SnowModelGrids& g = st.model;
  p.hasSurface = g.energyBalance && g.surfaceTemperature;
  if (p.hasSurface) p.surface = SnowSurface{g.energyBalance[r][c], g.surfaceTemperature[r][c], 0.0};
  h.snowFactors = p.factors;
  h.snowSurface = p.hasSurface ? &p.surface : nullptr;
  p.previousTotal = g.total[r][c];
  p.previousSolid = g.solid[r][c];
  p.previousLiquid = g.liquid[r][c];
  // The input is an amount per time step of which each sub-step takes its
  // share; the release enters whole in the first sub-step.
  in.waterInput = g.rainFraction[r][c] + ReleasedBySnowModel(p.stacks, m_.snowReleaseDue) * set_.subSteps;
  return p;
}

// The snow model's grids from the cell's pack, and the cell's water input:
// what passed the pack (its excess while water entered the soil, the
// lateral outflow of its layers) and the rain.
void ColumnSolveDriver::ScatterSnowPack(int r, int c, const SnowPackInput& p, const SnowPackOutput& out) {
  SnowStacks& st = m_.snowStacks;
  const SnowModelGrids& g = st.model;
  st.upperIndex[r][c] = out.totals.upperIndex;
  g.melt[r][c] = out.totals.melt;
  g.solid[r][c] = out.totals.solid;
  g.liquid[r][c] = out.totals.liquid;
  g.total[r][c] = out.totals.total;
  // A single snow layer's energy input may have been lowered to what melts it.
  if (p.hasSurface) g.energyBalance[r][c] = p.surface.energyBalance;
  if (m_.infiltrationInput) m_.infiltrationInput[r][c] = out.inputExcess + g.rainFraction[r][c] + out.lateral;
}

void ColumnSolveDriver::Scatter(int r, int c, const CellInput& in, const CellState& state, const CellOutput& out) {
  const auto& inputs = m_.inputs;
  Put(m_.Grid(kDirectflow), r, c, out.directflow);
  Put(m_.Grid(kInterflow), r, c, out.interflow);
  if (set_.flow.drains) Put(m_.Grid(kDrainageFlow), r, c, out.drainage);
  Put(m_.Grid(kMacroporeInfiltration), r, c, out.macropores);
  Put(m_.Grid(kRecharge), r, c, out.recharge);
  Put(m_.Grid(kPercolation), r, c, out.percolation);
  Put(m_.Grid(kCapillaryRise), r, c, out.capillaryRise);
  Put(m_.Grid(kInfiltrationExcess), r, c, out.infiltrationExcess);
  Put(m_.Grid(kTotalInfiltration), r, c, out.infiltration);
  Put(m_.riverGrids.infiltration, r, c, out.riverInfiltration);
  Put(m_.riverGrids.exfiltration, r, c, out.riverExfiltration);
  for (int v = 0; v <= m_.vegetationLayers; ++v)
    Put(inputs.realTranspiration[static_cast<std::size_t>(v)], r, c, out.transpiration[static_cast<std::size_t>(v)]);
  Put(inputs.realEvaporation, r, c, out.evaporation);
  // The groundwater model has handed the sub-step's baseflow to the neighbour
  // cells already: what the layers could not give stays in "baseflow" as the
  // rate still owed, to which the groundwater model adds its next one.
  Put(m_.Grid(kBaseflow), r, c,
      set_.flow.groundwaterFlow ? out.unservedBaseflow / (units::kMmPerM * set_.subStepSeconds) : out.baseflow);
  if (set_.method == kDynamicSubStep) Put(m_.Grid(kSubsteps), r, c, out.innerSteps);
  Put(m_.Grid(kSB1), r, c, out.sb1);
  Put(m_.Grid(kMeanThetaRootZone), r, c, out.meanSuction);
  Put(m_.Grid(kSB2), r, c, out.sb2);
  Put(m_.Grid(kRoot), r, c, out.root);
  Put(m_.Grid(kGwDistance), r, c, state.gwDistance);
  Put(m_.Grid(kGwLevel), r, c, state.gwLevel);
  Put(m_.Grid(kGwTheta), r, c, state.thetaAtLevel);
  Put(m_.Grid(kPonding), r, c, state.ponding);
  if (set_.storageCoefficient) Put(inputs.gwStorageCoeff, r, c, out.storageCoefficient);
  if (set_.heat && in.freezing) {
    Put(m_.Grid(kThawDepth), r, c, out.thawDepth);
    if (set_.flow.groundwaterFlow) {
      Put(m_.Grid(kFrozenSoilInGroundwater), r, c, out.frozenSoil);
      if (inputs.kolmation && inputs.colmationFrozen && inputs.colmationUnfrozen)
        inputs.kolmation[r][c] = out.lowestLayerFrozen ? inputs.colmationFrozen[r][c] : inputs.colmationUnfrozen[r][c];
    }
  }
  if (set_.transpirationRatio && inputs.etr2etp) {
    const std::size_t V = static_cast<std::size_t>(m_.vegetationLayers);
    double real = 0, potential = 0;
    for (std::size_t v = 1; v <= V; ++v) {
      real += inputs.realTranspiration[v][r][c];
      potential += inputs.potTranspiration[v][r][c];
    }
    const double sbHigh = m_.Grid(kSBHigh) ? m_.Grid(kSBHigh)[r][c] : 0.0;
    inputs.etr2etp[r][c] = TranspirationRatio(out.sb1, sbHigh, m_.vegetationLayers, real, potential);
  }
}

void ColumnSolveDriver::SolveCell(int r, int c, ColumnWorkspace& work) {
  // Log lines, dumps and the control point name the raster cell, also for an element of row 0.
  const auto [cellRow, cellColumn] = m_.CellOfElement(r, c);
  cell_ = {cellRow, cellColumn};
  CellInput in;
  CellState state;
  CellOutput out;
  Gather(r, c, work, in, state);
  m_.GatherCellTracers(r, c, work, in);
  SolveColumn(work, set_, in, state, out, river_, this, cellRow, cellColumn);
  Scatter(r, c, in, state, out);
  if (in.snowPack) ScatterSnowPack(r, c, *in.snowPack, out.snow);
  m_.ScatterCellTracers(r, c, in, out);
  if (ControlCell(cellRow, cellColumn)) m_.RecordControlCellSolve(&out, &work.Column(in.soil->count), r, c);
  work.innerSteps += out.innerSteps;
  work.passes += out.allPasses;
}

void ColumnSolveDriver::ZeroGlaciatedCell(int r, int c) {
  const auto& inputs = m_.inputs;
  if (set_.flow.drains) Put(m_.Grid(kDrainageFlow), r, c, 0.0);
  if (set_.flow.groundwaterFlow) {
    Put(m_.riverGrids.infiltration, r, c, 0.0);
    Put(m_.riverGrids.exfiltration, r, c, 0.0);
  }
  for (int v = 0; v <= m_.vegetationLayers; ++v) Put(inputs.realTranspiration[static_cast<std::size_t>(v)], r, c, 0.0);
  Put(inputs.realEvaporation, r, c, 0.0);
  for (SoilGrid g : {kInfiltrationExcess, kTotalInfiltration, kDirectflow, kInterflow, kMacroporeInfiltration,
                     kRecharge, kCapillaryRise, kPercolation, kBaseflow})
    Put(m_.Grid(g), r, c, 0.0);
  if (m_.settings.pondParameter == 1) Put(m_.Grid(kPonding), r, c, 0.0);
  if (set_.method == kDynamicSubStep) Put(m_.Grid(kSubsteps), r, c, 0.0);
  const auto [cellRow, cellColumn] = m_.CellOfElement(r, c);
  if (ControlCell(cellRow, cellColumn)) m_.RecordControlCellSolve(nullptr, nullptr, r, c);
}

void ColumnSolveDriver::GlaciatedTemperatures(int r) {
  double*** temperature = m_.StackOf(kSoilTemperature);
  double*** hgeo = m_.StackOf(kGeodeticHeads);
  if (!temperature) return;
  const auto [first, last] = m_.domain.ValidColumnRange(r);
  const auto qualifies = [&](int r2, int c2) {
    return Own(r2, c2) && (m_.hruMode == 0 || m_.masterHruGrid[r2][c2] != m_.domain.nodata) && GlacierShare(r2, c2) < 1.0;
  };
  for (int c = first; c <= last; ++c) {
    if (m_.zoneGrid[r][c] == m_.domain.nodata || !Own(r, c) || HruCopied(r, c) || GlacierShare(r, c) < 1.0) continue;
    int fr = 0, fc = 0;
    if (!FindNearestQualifyingCell(r, c, m_.domain.firstRow, m_.domain.lastRow, m_.domain.ncols, qualifies, fr, fc)) continue;
    TemperaturesFromNeighbour(temperature[fr][fc], hgeo[fr][fc][1], hgeo[r][c][1], m_.soilLayers, temperature[r][c]);
  }
}

void ColumnSolveDriver::LongIteration(int, int passes, double change) {
  if (m_.domain.mpiRank != 0) return;
  const std::string name = "modell_" + std::to_string(0) + ".log";
  char line[160];
  std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                static_cast<int>(m_.currentDay), static_cast<int>(m_.currentMonth), static_cast<int>(m_.currentHour),
                cell_.row, cell_.column, passes, change);
  std::FILE* f = safeopen::OpenStream(name, "a").release();
  if (!f) {
#pragma omp critical
    *m_.diag << "FATAL: error opening log-file " << name << "[end-entry]";
    throw kLogFileOpenError;
  }
  std::fputs(line, f);
  std::fclose(f);
}

bool ColumnSolveDriver::Defect(const Defects& d, const DumpContext& context, const SoilColumn& now) {
  const long long before = m_.dumpCounter.fetch_add(1);
  const long long after = before + 1;
  const long n = m_.maxDumpFiles;
  if (n == 0 || before < n) {
    const DumpDate date{static_cast<int>(m_.currentHour), static_cast<int>(m_.currentDay),
                        static_cast<int>(m_.currentMonth), static_cast<int>(m_.currentYear)};
    const std::string binary = DumpFileName(m_.domain.mpiRank, d, context.row, context.column, context.innerStep, date, ".dmp");
    std::vector<std::string> failed;
    if (!WriteBinaryDump(binary, context, date)) failed.push_back(binary);
    if (context.heat || context.snow) {
      const std::string text =
          DumpFileName(m_.domain.mpiRank, d, context.row, context.column, context.innerStep, date, ".dmp_asc");
      if (!WriteTextDump(text, context, now)) failed.push_back(text);
    }
    for (const std::string& f : failed) {
#pragma omp critical
      *m_.diag << "WARNING: the dump file " << f << " could not be written" << "[end-entry]";
    }
  }
  if (m_.closeAfterDump) {
#pragma omp critical
    *m_.diag << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n"
             << " a dumpfile has been written and Tarnwell aborts now.\n"
             << "-------------------------------------------------------------\n\n" << "[end-entry]";
    throw kAbortAfterDump;
  }
  if (!m_.repairAfterDump) return false;
  if (n > 0 && after <= n) {
#pragma omp critical
    {
      *m_.diag << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
               << "setting the misbehaving parameter back to what is expected of it :-)";
      if (after == n) *m_.diag << "\n continuing from now on without that message...";
      *m_.diag << "[end-entry]";
    }
  }
  return true;
}
