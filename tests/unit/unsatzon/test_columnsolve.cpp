// The column solve of one cell over sub-steps: inner-step counts, the
// iteration's limits, the uptake taken out of the layers, the water balance
// of every sub-step, the irrigation pumped from the water table, a closed
// column at rest, an infiltration front resolved twice as fine, and dump
// mode's checks and repairs.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/coldstart.h"
#include "unsatzon/columnsolve.h"

namespace test_columnsolve {

using columntest::Horizon;
using columntest::MakeColumn;
using columntest::MakeSoil;
using columntest::SetTheta;
using columntest::UniformSoil;
using namespace unsatzon;

// One cell's stack profiles and grids around a soil type.
struct Cell {
  const soilentry& soil;
  int n;
  std::vector<double> theta, heads, geodetic, qDown;
  CellState state;
  CellInput in;
  std::vector<VegetationInput> vegetation;
  SolveSettings set;

  // Surface at 500 m, contents from the suction profile over a water table
  // at tableDepth below the surface (below the column: a dry start).
  Cell(const soilentry& s, double suctionAtTop, int vegetationLayers = 1)
      : soil(s), n(s.count), theta(n + 1), heads(n + 1), geodetic(n + 1), qDown(n + 1, 0.0) {
    GeodeticHeads(500.0, soil, n, geodetic.data());
    theta[0] = soil.theta_sat[1];
    for (int k = 1; k <= n; ++k) theta[k] = soil.ThetaFromSuction(k, suctionAtTop);
    StartHeads(soil, geodetic.data(), theta.data(), n, heads.data());
    state = {theta.data(), heads.data(), geodetic.data(), qDown.data(), nullptr, double(n),
             geodetic[n] - 500.0 - 1.0, theta[n], 0.0};
    vegetation.assign(static_cast<std::size_t>(vegetationLayers), VegetationInput{});
    in.soil = &soil;
    in.vegetation = vegetation;
    set.subStepSeconds = 3600;
  }
  double Stored() const {
    double w = 0;
    for (int k = 1; k <= n; ++k) w += theta[k] * soil.thickness[static_cast<std::size_t>(k)];
    return 1000.0 * w;
  }
  double Depth() const { return 500.0 - geodetic[n]; }
};

// Input and outputs of a sub-step (mm): stored water and ponding change by their difference.
double Imbalance(const Cell& cell, double storedBefore, double pondingBefore, const CellOutput& o) {
  const double in = cell.in.waterInput / cell.set.subSteps + cell.in.siltingUp / cell.set.subSteps +
                    o.riverInfiltration;
  const double out = o.transpiration[0] + o.directflow + o.interflow + o.baseflow + o.riverExfiltration +
                     cell.in.irrigationWithdrawal / cell.set.subSteps;
  return in - out - (cell.Stored() - storedBefore) - (cell.state.ponding - pondingBefore);
}

CellOutput Step(Cell& cell, ColumnWorkspace& work, ColumnEvents* events = nullptr) {
  CellOutput o;
  SolveColumn(work, cell.set, cell.in, cell.state, o, nullptr, events, 1, 1);
  return o;
}

TEST(ColumnSolve, StepCounts) {
  // Heat steps folded into the water steps.
  const StepCounts a = CombineSteps(3, 1);
  EXPECT_EQ(a.water, 1);
  EXPECT_EQ(a.heat, 4);
  EXPECT_EQ(a.heatPerWater, 4);
  const StepCounts b = CombineSteps(2, 1);
  EXPECT_EQ(b.water, 2);
  EXPECT_EQ(b.heat, 2);
  EXPECT_EQ(b.heatPerWater, 1);
  const StepCounts c = CombineSteps(1, 3);
  EXPECT_EQ(c.heat, 3);
  EXPECT_EQ(c.heatPerWater, 1);

  const soilentry soil = UniformSoil(4, Horizon{0.1, 1e-5});
  SoilColumn col = MakeColumn(soil, soil.ThetaFromSuction(1, 1.0));
  EXPECT_EQ(InnerStepCount(col, 2, 3600, 0, true), 1);
  EXPECT_EQ(InnerStepCount(col, 3, 3600, 7200, true), 1);  // the minimum step above the sub-step
  // With input: ksat; 0.1 m / 1e-5 m/s = 10000 s... at most the sub-step, so one step of an hour.
  EXPECT_EQ(InnerStepCount(col, 3, 3600, 1, true), 1);
  const soilentry fast = UniformSoil(4, Horizon{0.1, 1e-4});
  SoilColumn f = MakeColumn(fast, fast.ThetaFromSuction(1, 1.0));
  EXPECT_EQ(InnerStepCount(f, 3, 3600, 1, true), 4);     // 1000 s
  EXPECT_EQ(InnerStepCount(f, 3, 3600, 1800, true), 2);  // capped by the minimum step
  // Without input the current contents: Krel * ksat.
  const double krel = fast.KrelFromTheta(1, 1.0, f.theta[1]);
  EXPECT_EQ(InnerStepCount(f, 3, 3600, 1, false), static_cast<int>(std::ceil(3600 / (0.1 / (krel * 1e-4)))));
}

TEST(ColumnSolve, UptakeBelowZeroIsPutBackAndDeepRootsAreServedFromTheTable) {
  const soilentry soil = UniformSoil(4, Horizon{0.1});
  SoilColumn c = MakeColumn(soil, 0.2);
  const double dt = 600;
  c.gwLevel = 4;
  SetTheta(c, 1, 0.01);
  SetTheta(c, 2, 0.06);  // theta_res 0.05
  SetTheta(c, 3, 0.02);  // already below theta_res: not raised
  c.uptake[1] = 0.02 * 0.1 / dt;   // twice what layer 1 holds
  c.uptake[2] = 0.08 * 0.1 / dt;
  c.uptake[3] = 0.001 * 0.1 / dt;  // leaves 0.019, between 0 and theta_res
  const Uptake u = TakeUptake(c, 3, dt);
  EXPECT_EQ(c.theta[1], 0.0);
  EXPECT_EQ(c.theta[2], 0.05);
  EXPECT_NEAR(c.theta[3], 0.019, 1e-15);
  EXPECT_NEAR(c.uptake[1], 0.01 * 0.1 / dt, 1e-18);
  EXPECT_NEAR(c.uptake[2], 0.01 * 0.1 / dt, 1e-18);
  EXPECT_NEAR(u.transpiration, (0.01 + 0.01 + 0.001) * 0.1 / dt, 1e-18);
  EXPECT_EQ(u.deepest, 0);

  // A root layer below the water-table layer: served from layer 2 down, each to layer 2's field capacity.
  SoilColumn d = MakeColumn(soil, 0.35);
  d.gwLevel = 2;
  const double fc = soil.FieldCapacity(2);
  const double above = (0.35 - fc) * 0.1 / dt;  // what a layer gives
  d.uptake[3] = 1.5 * above;
  const Uptake v = TakeUptake(d, 3, dt);
  EXPECT_DOUBLE_EQ(d.theta[2], fc);
  EXPECT_NEAR(d.theta[3], 0.35 - 0.5 * (0.35 - fc), 1e-12);  // asked for the rest
  EXPECT_NEAR(v.transpiration, 1.5 * above, 1e-18);           // counted once
  EXPECT_NEAR(d.uptake[2], above, 1e-18);
  EXPECT_NEAR(d.uptake[3], 0.5 * above, 1e-18);
  // Demand beyond what the layers hold: the rest stays unmet, nothing counts twice.
  SoilColumn e = MakeColumn(soil, 0.35);
  e.gwLevel = 2;
  e.uptake[3] = 10 * above;
  const Uptake w = TakeUptake(e, 3, dt);
  EXPECT_NEAR(w.transpiration, 3 * above, 1e-18);
  for (int k = 2; k <= 4; ++k) EXPECT_DOUBLE_EQ(e.theta[k], fc) << k;
}

TEST(ColumnSolve, SoilEvaporationIsTakenFromTheRootLayersOnly) {
  // The uptake offers evaporation down to EvapMaxDepth (three layers); the
  // solve takes it from the two root layers and books what it took.
  const soilentry soil = UniformSoil(4, Horizon{0.1});
  SoilColumn c = MakeColumn(soil, 0.3);
  const double dt = 600, e = 1e-7;
  for (int k = 1; k <= 3; ++k) c.evaporation[k] = e;
  const Uptake u = TakeUptake(c, 2, dt);
  EXPECT_NEAR(c.theta[1], 0.3 - e * dt / 0.1, 1e-15);
  EXPECT_NEAR(c.theta[2], 0.3 - e * dt / 0.1, 1e-15);
  EXPECT_EQ(c.theta[3], 0.3);
  EXPECT_EQ(u.evaporation, 2 * e);
  EXPECT_EQ(u.deepest, 2);
  EXPECT_EQ(c.extraction[0], 2 * e);

  // A sub-step of the column: roots 0.15 m deep on 0.1 m layers, evaporation depth 0.3 m.
  soilentry deep = UniformSoil(6, Horizon{0.1});
  deep.EvapMaxDepth = 0.3;
  Cell cell(deep, 1.0);
  cell.in.potentialEvaporation = 0.5;
  cell.vegetation[0] = {true, {0, 150, 0.95, 0.5}, 1, 0.05, 0.5, 0.15};
  ColumnWorkspace work(0, 1, false);
  const CellOutput o = Step(cell, work);
  const SoilColumn& w = work.Column(6);
  const double f = 3600 * 1000.0;
  EXPECT_GT(w.evaporation[3], 0.0);
  EXPECT_NEAR(o.evaporation, (w.evaporation[1] + w.evaporation[2]) * f, 1e-12 * o.evaporation);
  // The control point's etr record shows the same evaporation.
  EXPECT_NEAR(w.extraction[0] * f, o.evaporation, 1e-12 * o.evaporation);
}

// A thread's working column serves one cell after another: a cell solved
// after others gives the bits of the same cell solved in a fresh workspace,
// also where it lacks what the cell before it had (roots, rain).
TEST(ColumnSolve, ACellSolvedAfterAnotherGivesTheBitsOfAFreshWorkspace) {
  const soilentry soil = UniformSoil(5, Horizon{0.1, 2e-5});
  using Setup = void (*)(Cell&);
  const Setup transpiring = [](Cell& cell) {
    cell.in.waterInput = 6.0;
    cell.in.potentialEvaporation = 0.3;
    // Strong uptake from roots reaching below the column.
    cell.vegetation[0] = {true, {0, 150, 0.95, 0.5}, 1, 20.0, 0.9, 1.0};
  };
  // Dry above a wet bottom layer, which loses water upward.
  const Setup bare = [](Cell& cell) {
    cell.in.potentialEvaporation = 0.3;
    for (int k = 1; k <= 3; ++k) cell.theta[static_cast<std::size_t>(k)] = cell.soil.ThetaFromSuction(k, 20.0);
  };
  struct Result {
    std::vector<double> theta, heads, qDown;
    double level, distance, thetaAtLevel, directflow, interflow, baseflow, recharge, transpiration;
  };
  auto solve = [](Cell& cell, ColumnWorkspace& work) {
    const CellOutput o = Step(cell, work);
    return Result{cell.theta, cell.heads, cell.qDown, cell.state.gwLevel, cell.state.gwDistance,
                  cell.state.thetaAtLevel, o.directflow, o.interflow, o.baseflow, o.recharge, o.transpiration[0]};
  };
  auto same = [](const Result& a, const Result& b, const char* what) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (std::size_t k = 0; k < a.theta.size(); ++k) {
      EXPECT_EQ(bits(a.theta[k]), bits(b.theta[k])) << what << " theta " << k;
      EXPECT_EQ(bits(a.heads[k]), bits(b.heads[k])) << what << " head " << k;
      EXPECT_EQ(bits(a.qDown[k]), bits(b.qDown[k])) << what << " flux " << k;
    }
    const double av[] = {a.level, a.distance, a.thetaAtLevel, a.directflow, a.interflow, a.baseflow, a.recharge,
                         a.transpiration};
    const double bv[] = {b.level, b.distance, b.thetaAtLevel, b.directflow, b.interflow, b.baseflow, b.recharge,
                         b.transpiration};
    for (std::size_t i = 0; i < std::size(av); ++i) EXPECT_EQ(bits(av[i]), bits(bv[i])) << what << " value " << i;
  };
  for (const bool bareSecond : {true, false}) {
    const Setup first = bareSecond ? transpiring : bare;
    const Setup second = bareSecond ? bare : transpiring;
    // Wet enough above field capacity that the water table's layer loses what flows out of it.
    Cell alone(soil, 0.3), before(soil, 0.3), after(soil, 0.3);
    second(alone);
    first(before);
    second(after);
    ColumnWorkspace fresh(0, 1, false), shared(0, 1, false);
    const Result expected = solve(alone, fresh);
    solve(before, shared);
    same(expected, solve(after, shared), bareSecond ? "bare after transpiring" : "transpiring after bare");
  }
}

TEST(ColumnSolve, TheRiverTableBooksTheRiverWaterAsTheCellDoes) {
  // A river cell whose third layer starts above saturation (as a state
  // written at the end of a run may hold it): in its first sub-step the layer
  // balance gives more water back to the river than the cell takes from it,
  // later the river infiltrates. The river table's withdrawal follows the
  // cell's "river_infiltration" either way.
  class Link : public RiverTableLink {
   public:
    Link() : table(2) {
      table[1].flowm3s = 50;
      table[1].speed = 1;
    }
    const rivertableentry& Entry(int e) const override { return table[static_cast<std::size_t>(e)]; }
    double CapInfiltration(int e, double request) override {
      const rivertableentry& x = table[static_cast<std::size_t>(e)];
      return std::min(request, x.flowm3s - x.withdrawal);
    }
    void AddWithdrawal(int e, double m3s) override { table[static_cast<std::size_t>(e)].withdrawal += m3s; }
    std::vector<rivertableentry> table;
  };
  const std::vector<Horizon> layers = {
      {0.0455098, 0.000297079, 0.493949, 0.0593261, 1.8937, 1.87172},
      {0.257205, 2.5117e-06, 0.404383, 0.036281, 0.912595, 2.36115},
      {0.269666, 1.1008e-06, 0.490333, 0.0206731, 1.11007, 1.27851},
      {0.372945, 2.08495e-08, 0.441769, 0.0466765, 1.92071, 1.81932},
      {0.160974, 1.45956e-08, 0.347989, 0.0994444, 2.80369, 1.23412},
      {0.356182, 0.000334027, 0.375333, 0.0423118, 2.94544, 2.37156},
      {0.391871, 3.94737e-07, 0.444338, 0.0860705, 7.66206, 2.01158},
      {0.0527829, 2.18487e-08, 0.341938, 0.0262273, 2.1205, 2.58941}};
  const double theta[] = {0.510753, 0.402808, 0.499991, 0.459526, 0.354615, 0.354765, 0.335275, 0.334173};
  const soilentry soil = MakeSoil(layers);
  Cell cell(soil, 1.0);
  for (int k = 1; k <= 8; ++k) cell.theta[k] = theta[k - 1];
  cell.state.gwDistance = -1.04637;
  cell.state.gwLevel = 5;
  cell.set.flow.groundwaterFlow = true;
  cell.set.flow.surfaceWaterInteraction = 2;
  cell.set.flow.cellSize = 100;
  cell.set.river = {2, 100, 0};
  cell.in.river = {0.924586, 4.34066, 2.40282e-07, 1, true};
  cell.in.interflowDensity = 0.05;
  Link link;
  ColumnWorkspace work(0, 1, false);
  bool gaveBack = false, took = false;
  for (int step = 0; step < 3; ++step) {
    const double before = link.table[1].withdrawal;
    CellOutput o;
    SolveColumn(work, cell.set, cell.in, cell.state, o, &link, nullptr, 1, 1);
    ASSERT_EQ(o.innerSteps, 1);
    const double booked = (link.table[1].withdrawal - before) * 3600 * 1000 / (100.0 * 100.0);  // mm
    EXPECT_NEAR(booked, o.riverInfiltration, 1e-12 * std::abs(o.riverInfiltration)) << step;
    gaveBack = gaveBack || o.riverInfiltration < -0.1;
    took = took || o.riverInfiltration > 0.1;
  }
  EXPECT_TRUE(gaveBack && took) << "the column no longer gives water back: choose another state";
}

TEST(ColumnSolve, WaterBalanceOfEverySubStep) {
  std::vector<Horizon> layers(6, Horizon{0.15, 8e-6, 0.42, 0.06, 1.8, 1.6});
  layers[4].ksat = 2e-6;
  layers[5].ksat = 1e-6;
  soilentry soil = MakeSoil(layers);
  soil.MacroCapacity = 2e-6;
  soil.MacroDepth = 0.5;
  soil.PMacroThresh = 1e-6;
  soilentry tight = UniformSoil(6, Horizon{0.15, 5e-7, 0.40, 0.05, 1.0, 1.4});
  struct Case {
    const char* name;
    const soilentry* soil;
    int method;
    double ponding, rain, suction, inflow;  // rain mm per step; inflow: a baseflow rate from below (m/s)
    double minRunoff;                       // mm over the run
  };
  // The silting-up runoff alone is 12 x 0.5 mm.
  const Case cases[] = {
      {"fixed", &soil, 2, 0.0, 6.0, 2.0, 0.0, 6.0},
      {"dynamic", &soil, 3, 0.0, 6.0, 2.0, 0.0, 6.0},
      {"fixed, ponding", &soil, 2, 5.0, 6.0, 2.0, 0.0, 0.0},
      {"dynamic, ponding", &soil, 3, 5.0, 6.0, 2.0, 0.0, 0.0},
      {"saturation excess", &tight, 3, 0.0, 30.0, 0.3, 0.0, 100.0},
      {"ponding overflow", &tight, 2, 4.0, 30.0, 0.3, 0.0, 100.0},
      {"inflow from below", &tight, 2, 0.0, 2.0, 0.05, -3e-7, 20.0},
  };
  for (const Case& k : cases) {
    Cell cell(*k.soil, k.suction, 2);
    cell.set.method = k.method;
    cell.set.minDynamicStep = 300;
    cell.set.externalTable = k.inflow != 0.0;
    cell.in.baseflowRate = k.inflow;
    cell.in.baseflowReduction = 0.3;
    cell.in.kelsqlatReciprocal = 1.0 / 0.8;
    cell.in.maxPonding = k.ponding;
    cell.in.potentialEvaporation = 0.1;
    cell.vegetation[0] = {true, {0, 150, 0.95, 0.5}, 1, 0.2, 0.8, 0.4};
    cell.vegetation[1] = {true, {1, 100, 0.9, 0.2}, 2, 0.1, 0.3, 0.3};
    ColumnWorkspace work(0, 2, false);
    double maxImbalance = 0, runoff = 0, held = 0;
    for (int step = 0; step < 48; ++step) {
      const bool rain = step >= 6 && step < 18;
      cell.in.waterInput = rain ? k.rain : 0.0;
      cell.in.siltingUp = rain ? 0.5 : 0.0;
      const double stored = cell.Stored(), pond = cell.state.ponding;
      const CellOutput o = Step(cell, work);
      maxImbalance = std::max(maxImbalance, std::abs(Imbalance(cell, stored, pond, o)));
      runoff += o.directflow;
      held = std::max(held, cell.state.ponding);
      EXPECT_GE(o.transpiration[0], 0.0);
    }
    EXPECT_LT(maxImbalance, cell.set.maxError * cell.Depth() * 1000.0) << k.name;
    EXPECT_GE(runoff, k.minRunoff - 1e-9) << k.name;
    // A pond fills up to its limit, never beyond.
    EXPECT_LE(held, k.ponding) << k.name;
    if (k.minRunoff > 0 && k.ponding > 0) {
      EXPECT_EQ(held, k.ponding) << k.name;
    }
  }
}

// Irrigation from groundwater leaves the column at its water table beside the
// baseflow. Where the layers there hold no water above field capacity, the
// water comes from below the column: the baseflow falls below 0 by it.
TEST(ColumnSolve, GroundwaterIrrigationIsPumpedAtTheWaterTable) {
  const soilentry soil = UniformSoil(6, Horizon{0.15, 8e-6, 0.42, 0.06, 1.8, 1.6});
  constexpr double kWithdrawal = 2.0;  // mm per step, in two sub-steps
  struct Case {
    const char* name;
    double suction;  // m, every layer: above field capacity (3.45 m) or below it
  } cases[] = {{"wet", 0.5}, {"at field capacity", 10.0}};
  for (const Case& k : cases) {
    const auto run = [&](double withdrawal, double& imbalance) {
      Cell cell(soil, k.suction);
      cell.set.subSteps = 2;
      cell.set.subStepSeconds = 1800;
      cell.in.baseflowReduction = 0.3;
      cell.in.kelsqlatReciprocal = 1.0 / 0.8;
      cell.in.irrigationWithdrawal = withdrawal;
      ColumnWorkspace work(0, 1, false);
      double baseflow = 0;
      imbalance = 0;
      for (int s = 0; s < 2; ++s) {
        const double stored = cell.Stored();
        const CellOutput o = Step(cell, work);
        imbalance = std::max(imbalance, std::abs(Imbalance(cell, stored, 0.0, o)));
        baseflow += o.baseflow;
      }
      EXPECT_LT(imbalance, cell.set.maxError * cell.Depth() * 1000.0) << k.name;
      return baseflow;
    };
    double without = 0, with = 0;
    const double natural = run(0.0, without);
    const double pumped = run(kWithdrawal, with);
    if (k.suction < 3.45) {
      EXPECT_GT(natural, 0.0) << k.name;
      EXPECT_NEAR(pumped, natural, 0.01 * natural) << k.name;
    } else {
      EXPECT_EQ(natural, 0.0) << k.name;
      EXPECT_NEAR(pumped, -kWithdrawal, 1e-12) << k.name;
    }
  }
}

// Two tracers in the cell: one of amounts (conservative) and one of
// concentrations, both at the input's concentration c0 in the whole column.
struct CellTracers {
  static constexpr double c0 = 2.0;
  std::vector<double> amounts, concentrations, entry;
  std::array<SurfaceTracer, 2> surface{};
  std::array<SoluteTracer, 2> solutes{};
  explicit CellTracers(Cell& cell) : amounts(cell.n + 1), concentrations(cell.n + 1, c0), entry(2 * (cell.n + 1)) {
    for (int k = 1; k <= cell.n; ++k)
      amounts[k] = c0 * 1000.0 * cell.theta[k] * cell.soil.thickness[static_cast<std::size_t>(k)];
    for (int i = 0; i < 2; ++i) {
      surface[i].input = c0;
      surface[i].maxConc = 1e6;
      surface[i].evaporating = i == 1;
      solutes[i].concentration = i == 1;
      solutes[i].maxConcentration = 1e6;
      solutes[i].value = i == 0 ? amounts.data() : concentrations.data();
      solutes[i].entry = entry.data() + i * (cell.n + 1);
    }
    cell.in.tracers = surface;
    cell.in.solutes = solutes;
  }
  double Stored() const {
    double s = surface[0].storage;
    for (std::size_t k = 1; k < amounts.size(); ++k) s += amounts[k];
    return s;
  }
};

TEST(ColumnSolve, AConservativeTracerBalancesPerCellAndAUniformConcentrationStays) {
  std::vector<Horizon> layers(6, Horizon{0.15, 8e-6, 0.42, 0.06, 1.8, 1.6});
  layers[5].ksat = 1e-6;
  const soilentry soil = MakeSoil(layers);
  const soilentry tight = UniformSoil(6, Horizon{0.15, 5e-7, 0.40, 0.05, 1.0, 1.4});
  struct Case {
    const char* name;
    const soilentry* soil;
    int method;
    double ponding, rain, suction, inflow;
  };
  const Case cases[] = {
      {"fixed", &soil, 2, 0.0, 6.0, 2.0, 0.0},
      {"dynamic", &soil, 3, 0.0, 6.0, 2.0, 0.0},
      {"ponding", &soil, 3, 5.0, 6.0, 2.0, 0.0},
      {"saturation excess", &tight, 3, 0.0, 30.0, 0.3, 0.0},
      {"ponding overflow", &tight, 2, 4.0, 30.0, 0.3, 0.0},
      {"inflow from below", &tight, 2, 0.0, 2.0, 0.05, -3e-7},
  };
  for (const Case& k : cases) {
    Cell cell(*k.soil, k.suction);
    cell.set.method = k.method;
    cell.set.minDynamicStep = 300;
    cell.set.externalTable = k.inflow != 0.0;
    cell.in.baseflowRate = k.inflow;
    cell.in.baseflowReduction = 0.3;
    cell.in.kelsqlatReciprocal = 1.0 / 0.8;
    cell.in.maxPonding = k.ponding;
    cell.in.interflowDensity = 0.05;
    CellTracers tracers(cell);
    ColumnWorkspace work(0, 1, false);
    double worst = 0, input = 0, output = 0;
    TracerOutput flows;
    for (int step = 0; step < 48; ++step) {
      const bool rain = step >= 6 && step < 18;
      cell.in.waterInput = rain ? k.rain : 0.0;
      cell.in.siltingUp = rain ? 0.5 : 0.0;
      const double before = tracers.Stored();
      const CellOutput o = Step(cell, work);
      ASSERT_EQ(o.tracers.size(), 2u);
      const TracerOutput& a = o.tracers[0];
      const double in = (cell.in.waterInput + cell.in.siltingUp) * CellTracers::c0;
      const double out = a.direct + a.interflow + a.baseflow + a.exfiltration;
      worst = std::max(worst, std::abs(tracers.Stored() - before - (in - out)));
      input += in;
      output += out;
      flows.direct += o.directflow;
      flows.interflow += o.interflow;
      flows.baseflow += std::max(0.0, o.baseflow);
      // Without evaporation a tracer of amounts leaves with each flow at the
      // column's concentration; one of concentrations reports it. (Water
      // rising from below brings no tracer into the surface runoff.)
      const TracerOutput& c = o.tracers[1];
      const double amounts[] = {a.direct, a.interflow, a.baseflow};
      const double water[] = {k.inflow < 0.0 ? 0.0 : o.directflow, o.interflow, o.baseflow};
      for (int f = 0; f < 3; ++f) {
        if (water[f] > 1e-6) {
          EXPECT_NEAR(amounts[f] / water[f], CellTracers::c0, 1e-6) << k.name << " flow " << f;
        }
      }
      for (const double v : {c.direct, c.interflow, c.baseflow}) {
        if (v != 0.0) {
          EXPECT_NEAR(v, CellTracers::c0, 1e-9) << k.name;
        }
      }
    }
    EXPECT_LT(worst, 1e-9 * input) << k.name;
    EXPECT_GT(output, 0.0) << k.name;
    if (k.soil == &soil) {
      EXPECT_GT(flows.interflow, 0.0) << k.name;
    }
    // Water from below the column brings no tracer without groundwater flow.
    if (k.inflow == 0.0) {
      for (int i = 1; i <= cell.n; ++i) EXPECT_NEAR(tracers.concentrations[i], CellTracers::c0, 1e-9) << k.name;
    }
  }
}

TEST(ColumnSolve, AClosedColumnKeepsItsWaterAndSettles) {
  const soilentry soil = UniformSoil(5, Horizon{0.2, 5e-6});
  Cell cell(soil, 0.5);
  // Wet on top, dry below.
  for (int k = 1; k <= 2; ++k) cell.theta[k] = 0.38;
  ColumnWorkspace work(0, 1, false);
  const double start = cell.Stored();
  double lastChange = 1;
  for (int step = 0; step < 200; ++step) {
    const std::vector<double> before = cell.theta;
    const CellOutput o = Step(cell, work);
    EXPECT_EQ(o.directflow + o.interflow + o.transpiration[0], 0.0);
    lastChange = 0;
    for (int k = 1; k <= 5; ++k) lastChange = std::max(lastChange, std::abs(cell.theta[k] - before[k]));
  }
  EXPECT_NEAR(cell.Stored(), start, 1e-9);
  EXPECT_LT(lastChange, 1e-5);  // at rest
}

// The depth (m) at which theta first falls below the mid value going down.
double FrontDepth(const Cell& c, double mid) {
  for (int k = 1; k <= c.n; ++k)
    if (c.theta[k] < mid) return 500.0 - (c.geodetic[k - 1] + c.geodetic[k]) / 2.0;
  return c.Depth();
}

TEST(ColumnSolve, InfiltrationFrontAgreesWithATenTimesFinerSolution) {
  const Horizon h{0.1, 1e-5, 0.40, 0.05, 2.0, 1.5};
  const soilentry coarseSoil = UniformSoil(10, h);
  Horizon fineLayer = h;
  fineLayer.thickness = 0.01;
  const soilentry fineSoil = UniformSoil(100, fineLayer);
  const double rain = 1e-5 / 5.0 * 3600 * 1000;  // mm per hour
  struct Run {
    double front, stored, runoff;
  };
  const auto run = [&](const soilentry& soil, double stepSeconds) {
    Cell cell(soil, 3.0);
    cell.set.subStepSeconds = stepSeconds;
    cell.set.maxIterations = 200;
    ColumnWorkspace work(0, 1, false);
    const double start = cell.Stored();
    double runoff = 0;
    const int steps = static_cast<int>(12 * 3600 / stepSeconds);
    for (int s = 0; s < steps; ++s) {
      cell.in.waterInput = rain * stepSeconds / 3600;
      runoff += Step(cell, work).directflow;
    }
    const double dry = soil.ThetaFromSuction(1, 3.0);
    return Run{FrontDepth(cell, (dry + cell.theta[1]) / 2.0), cell.Stored() - start, runoff};
  };
  const Run coarse = run(coarseSoil, 3600);
  const Run fine = run(fineSoil, 360);
  EXPECT_NEAR(coarse.front, fine.front, 0.1);
  EXPECT_GT(coarse.front, 0.1);
  EXPECT_EQ(coarse.runoff, 0.0);
  EXPECT_EQ(fine.runoff, 0.0);
  EXPECT_NEAR(coarse.stored, 12 * rain, 1e-6 * 1000);
  EXPECT_NEAR(fine.stored, 12 * rain, 1e-6 * 1000);
}

TEST(ColumnSolve, IterationLimitsAndTheRelaxedToleranceFromPass21) {
  struct Events : ColumnEvents {
    int calls = 0, passes = 0;
    void LongIteration(int, int p, double) override {
      ++calls;
      passes = p;
    }
    bool Defect(const Defects&, const DumpContext&, const SoilColumn&) override { return false; }
  };
  const soilentry soil = UniformSoil(6, Horizon{0.1, 2e-5});
  const auto passesWith = [&](double maxError, double maxIterations, Events* events) {
    Cell cell(soil, 5.0);
    cell.set.maxError = maxError;
    cell.set.maxIterations = maxIterations;
    cell.in.waterInput = 30;
    ColumnWorkspace work(0, 1, false);
    return Step(cell, work, events).passes;
  };
  // Never converging: the iteration stops at max_iterations; only above 100 is it reported.
  Events quiet, loud;
  EXPECT_EQ(passesWith(0.0, 100, &quiet), 100);
  EXPECT_EQ(quiet.calls, 0);
  EXPECT_EQ(passesWith(0.0, 150, &loud), 150);
  EXPECT_EQ(loud.calls, 1);
  EXPECT_EQ(loud.passes, 150);
  // From pass 21 on the iteration ends at a change of 5 x max_error.
  const auto solve = [&](double maxError) {
    Cell cell(soil, 5.0);
    cell.set.maxError = maxError;
    cell.set.maxIterations = 1000;
    cell.in.waterInput = 30;
    ColumnWorkspace work(0, 1, false);
    return Step(cell, work);
  };
  bool found = false;
  for (double e = 1e-4; e > 1e-14 && !found; e /= 2) {
    const CellOutput o = solve(e);
    if (o.passes < 21) {
      EXPECT_LE(o.lastChange, e);
      continue;
    }
    if (o.passes >= 1000 || o.lastChange <= e) continue;
    EXPECT_LE(o.lastChange, 5 * e);
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST(DumpChecks, DefectsAndRepairs) {
  const soilentry soil = UniformSoil(3, Horizon{0.1});
  SoilColumn c = MakeColumn(soil, 0.2);
  const SoilColumn saved = c;
  EXPECT_FALSE(CheckColumn(c, saved, 0.0, false, 0).Any());
  EXPECT_TRUE(CheckColumn(c, saved, 10.5, false, 0).baseflow);
  EXPECT_FALSE(CheckColumn(c, saved, 10.0, false, 0).Any());
  c.theta[2] = 0.40 + 0.002;
  EXPECT_EQ(CheckColumn(c, saved, 0.0, false, 0).theta, 2);
  c.theta[2] = -9999;  // a missing value is no theta defect
  EXPECT_FALSE(CheckColumn(c, saved, 0.0, false, 0).Any());
  c.theta[2] = -0.01;
  Defects d = CheckColumn(c, saved, -12.0, false, 0);
  double baseflow = -12.0;
  RepairColumn(c, saved, d, baseflow, false, 0);
  EXPECT_EQ(c.theta[2], 0.0);
  EXPECT_EQ(baseflow, -10.0);

  // Temperatures: 70 passes, above 70 is a defect; a spike over all its comparisons is cut to their largest.
  SoilColumn h = MakeColumn(soil, 0.2);
  for (int k = 1; k <= 3; ++k) h.temperature[k] = 5.0;
  SoilColumn hs = h;
  h.temperature[2] = 70.0;
  EXPECT_EQ(CheckColumn(h, hs, 0, true, 5.0).heat, 2);  // a spike against 5 deg C around it
  for (int k = 1; k <= 3; ++k) h.temperature[k] = hs.temperature[k] = 70.0;
  EXPECT_FALSE(CheckColumn(h, hs, 0, true, 70.0).Any());
  h.temperature[3] = 70.5;
  hs.temperature[3] = 70.5;
  EXPECT_EQ(CheckColumn(h, hs, 0, true, 70.0).heat, 3);
  SoilColumn g = MakeColumn(soil, 0.2);
  for (int k = 1; k <= 3; ++k) g.temperature[k] = 2.0 + k;
  SoilColumn gs = g;
  g.temperature[2] = 9.0;
  d = CheckColumn(g, gs, 0, true, 2.5);
  EXPECT_EQ(d.heat, 2);
  RepairColumn(g, gs, d, baseflow, true, 2.5);
  EXPECT_EQ(g.temperature[2], 5.0);  // the largest of 4, 3, 3, 5, 5
}

TEST(DumpChecks, AGapInTheSnowPack) {
  const soilentry soil = UniformSoil(2);
  SoilColumn c(2, 3);
  c.soil = &soil;
  c.theta[-2] = 0.3;
  c.theta[-1] = -9999;
  c.theta[0] = 0.2;
  const SoilColumn saved = c;
  EXPECT_EQ(CheckColumn(c, saved, 0, false, 0).snow, -1);
  c.theta[-2] = -9999;
  EXPECT_EQ(CheckColumn(c, saved, 0, false, 0).snow, -9999);
}

}  // namespace
