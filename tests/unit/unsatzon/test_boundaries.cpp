// Boundary rules of the soil column: the split of the surface input, baseflow
// and the water table, surface excess, direct runoff and ponding with their
// tracers, the storage coefficient, the transpiration ratio and the search of
// a glaciated cell's neighbour, on small columns worked by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/boundaries.h"
#include "unsatzon/glaciated.h"

namespace test_boundaries {

using columntest::Horizon;
using columntest::MakeColumn;
using columntest::SetTheta;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kDt = 600.0;
constexpr double kF = 1000.0 * kDt;

// Two vegetation layers with their demands (mm).
struct Vegetation {
  std::array<double, 3> potential{};
  std::array<double, 3> real{};
  std::array<unsigned char, 3> transpires{0, 1, 1};
  VegetationDemand Demand() { return {potential.data(), real.data(), transpires.data(), 2}; }
};

TEST(InputSplit, SnowBypassTakesItsShareAboveTenMillimetresOfSnow) {
  struct Case {
    double swe, input, bypass;
  };
  const Case cases[] = {{10.0, 5.0, 0.0}, {10.1, 5.0, 1.5}, {50.0, 0.0, 0.0}, {0.0, 5.0, 0.0}};
  for (const Case& k : cases) {
    Vegetation v;
    double ponding = 0;
    const InputRules rules{true, 0.3, false, false};
    const DistributedInput d = DistributeInput(k.input, 0.0, k.swe, rules, kF, ponding, v.Demand(), {});
    EXPECT_NEAR(d.bypass * kF, k.bypass, 1e-12) << k.swe;
    EXPECT_NEAR(d.qIn * kF, k.input - k.bypass, 1e-12) << k.swe;
  }
  // The layered snow model has its own snow pack: no bypass.
  Vegetation v;
  double ponding = 0;
  const DistributedInput d =
      DistributeInput(5.0, 0.0, 50.0, InputRules{false, 0.3, false, false}, kF, ponding, v.Demand(), {});
  EXPECT_EQ(d.bypass, 0.0);
}

TEST(InputSplit, SiltingUpRunoffFeedsTranspirationInLayerOrder) {
  Vegetation v;
  v.potential = {0.0, 1.5, 1.0};
  double ponding = 0;
  const DistributedInput d =
      DistributeInput(0.0, 2.0, 0.0, InputRules{false, 0, true, false}, kF, ponding, v.Demand(), {});
  EXPECT_DOUBLE_EQ(v.real[1], 1.5);
  EXPECT_DOUBLE_EQ(v.real[2], 0.5);
  EXPECT_DOUBLE_EQ(v.potential[1], 0.0);
  EXPECT_DOUBLE_EQ(v.potential[2], 0.5);
  EXPECT_EQ(d.qIn, 0.0);
  EXPECT_EQ(d.siltingUp, 0.0);

  // A layer without a valid land-use code takes nothing; the rest infiltrates.
  Vegetation w;
  w.potential = {0.0, 1.5, 1.0};
  w.transpires[1] = 0;
  const DistributedInput e =
      DistributeInput(1.0, 2.0, 0.0, InputRules{false, 0, true, false}, kF, ponding, w.Demand(), {});
  EXPECT_EQ(w.real[1], 0.0);
  EXPECT_DOUBLE_EQ(w.real[2], 1.0);
  EXPECT_DOUBLE_EQ(e.qIn * kF, 2.0);

  // Without the silting-up storage the runoff is left for the direct runoff.
  Vegetation u;
  u.potential = {0.0, 1.5, 1.0};
  const DistributedInput f =
      DistributeInput(1.0, 2.0, 0.0, InputRules{false, 0, false, false}, kF, ponding, u.Demand(), {});
  EXPECT_EQ(u.real[1], 0.0);
  EXPECT_DOUBLE_EQ(f.siltingUp, 2.0);
  EXPECT_DOUBLE_EQ(f.qIn * kF, 1.0);
}

TEST(InputSplit, PondedWaterServesTranspirationAndThenInfiltratesWhole) {
  Vegetation v;
  v.potential = {0.0, 1.0, 4.0};
  double ponding = 3.0;
  const DistributedInput d =
      DistributeInput(2.0, 1.0, 20.0, InputRules{true, 0.5, false, true}, kF, ponding, v.Demand(), {});
  // Bypass 1 of the input joins the ponding with D: 3 + 1 + 1 = 5, of which 1 + 4 transpire.
  EXPECT_DOUBLE_EQ(v.real[1], 1.0);
  EXPECT_DOUBLE_EQ(v.real[2], 4.0);
  EXPECT_EQ(d.bypass, 0.0);
  EXPECT_DOUBLE_EQ(d.qIn * kF, 1.0);
  EXPECT_DOUBLE_EQ(ponding, 1.0);  // all the water at the surface
}

TEST(InputSplit, EveryMillimetreIsAccountedFor) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> mm(0.0, 8.0);
  for (int i = 0; i < 200; ++i) {
    Vegetation v;
    v.potential = {0.0, mm(random), mm(random)};
    const double P = mm(random), D = mm(random), swe = 2.0 * mm(random), before = mm(random);
    const InputRules rules{true, 0.4, i % 2 == 0, i % 3 == 0};
    double ponding = rules.ponding ? before : 0.0;
    const double demand = v.potential[1] + v.potential[2];
    const DistributedInput d = DistributeInput(P, D, swe, rules, kF, ponding, v.Demand(), {});
    const double served = v.real[1] + v.real[2];
    EXPECT_NEAR(v.potential[1] + v.potential[2] + served, demand, 1e-12);
    const double in = P + D + (rules.ponding ? before : 0.0);
    const double out = d.qIn * kF + d.bypass * kF + d.siltingUp + served;
    EXPECT_NEAR(in, out, 1e-11) << i;
    if (rules.ponding) {
      EXPECT_NEAR(ponding, d.qIn * kF, 1e-11);
    }
  }
}

TEST(InputSplit, TracersDecayAndTakeTheInputConcentration) {
  Vegetation v;
  std::array<SurfaceTracer, 3> t{};
  t[0] = {4.0, 2.0, 0.5, 100, true, false, 0};   // radioactive amount
  t[1] = {4.0, 2.0, 1.0, 100, false, true, 0};   // evaporating: a concentration
  t[2] = {1.0, 3.0, 1.0, 100, false, false, 0};  // amount
  double ponding = 0;
  DistributeInput(2.0, 1.0, 0.0, InputRules{false, 0, true, false}, kF, ponding, v.Demand(), t);
  EXPECT_DOUBLE_EQ(t[0].storage, 4.0 * 0.5 + 3.0 * 2.0);
  EXPECT_DOUBLE_EQ(t[1].storage, 2.0);
  EXPECT_DOUBLE_EQ(t[2].storage, 1.0 + 3.0 * 3.0);

  // Into ponded water an evaporating tracer mixes by volume.
  t[1].storage = 4.0;
  ponding = 2.0;
  DistributeInput(1.0, 1.0, 0.0, InputRules{false, 0, false, true}, kF, ponding, v.Demand(), t);
  EXPECT_DOUBLE_EQ(t[1].storage, (4.0 * 2.0 + 2.0 * 2.0) / 4.0);
}

TEST(Baseflow, RateFromTheWaterTableDepth) {
  // 2 mm per step at the surface, kelsqlat 0.5 m, table 1 m deep, 2 sub-steps of 3 inner steps.
  EXPECT_NEAR(BaseflowRate(2.0, 1.0 / 0.5, -1.0, 2, 3, kF), 2.0 * std::exp(-2.0) / (6 * kF), 1e-20);
  // A negative kelsqlat is held as 0: no dependence on the depth.
  EXPECT_NEAR(BaseflowRate(2.0, 0.0, -3.0, 1, 1, kF), 2.0 / kF, 1e-20);
}

TEST(Baseflow, InflowIntoASaturatedColumnSurfacesAndRunsOff) {
  const soilentry soil = UniformSoil(4, Horizon{0.25});
  SoilColumn c = MakeColumn(soil, 0.40);
  const double QB = -2e-6;
  const BaseflowResult b = ApplyBaseflow(c, QB, kDt);
  EXPECT_DOUBLE_EQ(b.surplus, 2e-6);
  EXPECT_DOUBLE_EQ(c.Bw[0], 2e-6);
  EXPECT_EQ(b.level, 1);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(c.theta[k], 0.40) << k;

  // All input and the surplus leave as direct runoff: nothing infiltrates.
  const double qIn = 5e-6;
  c.q[0] = 0.0;  // the saturated column took nothing
  const SurfaceExcessResult e = SurfaceExcess(qIn, c.q[0], 0.0, kF, false, 0.0, 0.0, false);
  EXPECT_NEAR(e.excess + b.surplus * kF, (qIn - QB) * kF, 1e-9);
  EXPECT_EQ(e.infiltration, 0.0);
}

TEST(Baseflow, InflowFillsTheLowestUnsaturatedLayersFirst) {
  const soilentry soil = UniformSoil(4, Horizon{0.2});
  SoilColumn c = MakeColumn(soil, 0.30);
  SetTheta(c, 4, 0.40);  // saturated bottom layer
  // Room of layer 3: 0.1 * 0.2 m = 0.02 m; the rate brings 0.03 m.
  const double QB = -0.03 / kDt;
  const BaseflowResult b = ApplyBaseflow(c, QB, kDt);
  EXPECT_DOUBLE_EQ(c.theta[3], 0.40);
  EXPECT_NEAR(c.theta[2], 0.30 + 0.01 / 0.2, 1e-12);
  EXPECT_EQ(c.theta[1], 0.30);
  EXPECT_EQ(b.surplus, 0.0);
  EXPECT_EQ(b.level, 2);
  EXPECT_NEAR(b.thetaAtLevel, 0.35, 1e-12);
  double booked = 0;
  for (int k = 0; k <= 4; ++k) booked += c.Bw[k];
  EXPECT_NEAR(booked, -QB, 1e-15);
}

TEST(Baseflow, OutflowBeyondTheWaterAboveFieldCapacityIsUnserved) {
  const soilentry soil = UniformSoil(3, Horizon{0.3});
  const double fc = soil.FieldCapacity(1);
  SoilColumn c = MakeColumn(soil, 0.40);
  SetTheta(c, 1, fc - 0.01);  // the water-table layer holds nothing above field capacity
  SetTheta(c, 2, 0.40);
  SetTheta(c, 3, 0.40);
  const double drainable = 2 * (0.40 - fc) * 0.3 / kDt;
  const double QB = drainable + 1e-7;
  const BaseflowResult b = ApplyBaseflow(c, QB, kDt);
  EXPECT_NEAR(b.unserved, 1e-7, 1e-15);
  EXPECT_EQ(b.level, 3);
  for (int k = 2; k <= 3; ++k) EXPECT_DOUBLE_EQ(c.theta[k], fc) << k;
  EXPECT_DOUBLE_EQ(b.thetaAtLevel, fc);
  EXPECT_NEAR(-(c.Bw[2] + c.Bw[3]), drainable, 1e-18);

  // A rate the water-table layer holds is taken there alone.
  SoilColumn d = MakeColumn(soil, 0.40);
  SetTheta(d, 1, 0.30);
  const BaseflowResult e = ApplyBaseflow(d, 1e-6, kDt);
  EXPECT_EQ(e.level, 1);  // the lowest unsaturated layer
  EXPECT_EQ(e.unserved, 0.0);
  EXPECT_NEAR(d.theta[1], 0.30 - 1e-6 * kDt / 0.3, 1e-12);
  EXPECT_EQ(d.theta[2], 0.40);
}

TEST(WaterTable, HeightFollowsTheContentOfItsLayer) {
  const soilentry soil = UniformSoil(3, Horizon{0.5});
  const double fc = soil.FieldCapacity(2);
  struct Case {
    int level;
    double theta1, thetaLevel, height;  // height above the column's bottom (98.5)
  };
  const Case cases[] = {
      {1, 0.40, 0.40, 1.5},                                       // layer 1 saturated: the surface
      {2, 0.30, 0.40 - 0.00005, 1.0},                             // within 0.0001 of saturation: the top
      {2, 0.30, fc + (0.40 - fc) / 2, 0.5 + 0.25},                // half the drainable water: half way
      {2, 0.30, fc, 0.5},                                         // at field capacity: the bottom
      {3, 0.30, fc - 0.01, 0.0},
  };
  for (const Case& k : cases) {
    SoilColumn c = MakeColumn(soil, 0.30);
    SetTheta(c, 1, k.theta1);
    const WaterTableUpdate w = UpdateWaterTable(c, k.level, k.thetaLevel, kDt, false);
    EXPECT_NEAR(w.height - 98.5, k.height, 1e-9) << k.level << " " << k.thetaLevel;
    EXPECT_EQ(w.thetaAtLevel, k.thetaLevel);
  }
}

TEST(WaterTable, NetOutflowLowersItsLayerAndInterflowSumsAboveIt) {
  const soilentry soil = UniformSoil(4, Horizon{0.25});
  const double fc = soil.FieldCapacity(3);
  SoilColumn c = MakeColumn(soil, 0.35);
  for (int k = 1; k <= 4; ++k) c.Iflow[k] = 1e-8 * k;
  c.q[2] = 2e-8;  // up out of layer 3
  c.uptake[3] = 1e-8;
  c.R[3] = 0.5e-8;
  const WaterTableUpdate w = UpdateWaterTable(c, 3, 0.35, kDt, false);
  EXPECT_NEAR(w.interflow, 3e-8, 1e-20);
  EXPECT_NEAR(w.thetaAtLevel, 0.35 - (2e-8 + 1e-8 + 3e-8 - 0.5e-8) * kDt / 0.25, 1e-15);
  // Never below field capacity; an inflow leaves it.
  c.q[2] = 1.0;
  EXPECT_DOUBLE_EQ(UpdateWaterTable(c, 3, 0.35, kDt, false).thetaAtLevel, fc);
  c.q[2] = -1.0;
  EXPECT_DOUBLE_EQ(UpdateWaterTable(c, 3, 0.35, kDt, false).thetaAtLevel, 0.35);
}

TEST(SurfaceRunoff, ExcessIsWhatDidNotEnterTheColumn) {
  struct Case {
    double qIn, q0, bypass;
    bool ponding;
    double P, M, excess, infiltration;
  };
  const Case cases[] = {
      {4e-6, -3e-6, 0, false, 0, 0, 1e-6 * kF, 3e-6 * kF},          // the rest runs off
      {4e-6, -3e-6, 1e-6, false, 0, 0, 2e-6 * kF, 3e-6 * kF},       // with the bypass
      {4e-6, 0.0, 0, false, 0, 0, 4e-6 * kF, 0},                    // nothing entered
      {0.0, 1e-6, 0, false, 0, 0, 1e-6 * kF, 0},                    // pushed up through the surface
      {4e-6, -3e-6, 0, true, 4e-6 * kF, 0, 0, 3e-6 * kF},           // ponded: held
      {3e-6, -3e-6, 0, true, 4e-6 * kF, 1e-6 * kF, 0, 3e-6 * kF},   // macropores took the rest
  };
  for (const Case& k : cases) {
    const SurfaceExcessResult e = SurfaceExcess(k.qIn, k.q0, k.bypass, kF, k.ponding, k.P, k.M, false);
    EXPECT_NEAR(e.excess, k.excess, 1e-9) << k.qIn << " " << k.q0;
    EXPECT_NEAR(e.infiltration, k.infiltration, 1e-9);
  }
}

TEST(SurfaceRunoff, PondingHoldsTheWaterLeftUpToItsLimit) {
  double P = 0;
  // 6 mm left on the surface, 4 mm may stay.
  double d = LimitPonding(0.0, 9e-6, -(9e-6 - 6.0 / kF), kF, 4.0, P, {});
  EXPECT_DOUBLE_EQ(P, 4.0);
  EXPECT_NEAR(d * kF, 2.0, 1e-9);
  // A surplus from below is water left too.
  d = LimitPonding(1.0 / kF, 2.0 / kF, -1.0 / kF, kF, 4.0, P, {});
  EXPECT_EQ(d, 0.0);
  EXPECT_NEAR(P, 2.0, 1e-12);
}

TEST(SurfaceRunoff, TracersLeaveWithTheRunoffAndTheSiltingUpWaterCarriesItsConcentration) {
  std::array<SurfaceTracer, 2> t{};
  t[0] = {10.0, 2.0, 1, 100.0, false, false, 0};
  t[1] = {3.0, 5.0, 1, 100.0, false, true, 0};
  // 1 mm runs off, 3 mm infiltrate: three quarters of the store go down, the runoff takes the rest.
  const double d = 1.0 / kF, q0 = -3.0 / kF;
  SplitSurfaceTracers(d, q0, kF, t);
  EXPECT_NEAR(t[0].output, 2.5, 1e-12);
  EXPECT_NEAR(t[0].storage, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(t[1].output, 3.0);
  // max_conc caps what the water moves.
  std::array<SurfaceTracer, 1> capped{};
  capped[0] = {10.0, 0, 1, 0.5, false, false, 0};
  SplitSurfaceTracers(d, q0, kF, capped);
  EXPECT_NEAR(capped[0].storage + capped[0].output, 10.0 - 1.5, 1e-12);
  EXPECT_NEAR(capped[0].output, 0.5, 1e-12);

  // 2 mm of silting-up runoff at the input concentration (both terms in mm).
  const double before0 = t[0].output;
  const double d2 = AddSiltingUpRunoff(d, 2.0, kF, t);
  EXPECT_NEAR(d2 * kF, 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(t[0].output, before0 + 2.0 * 2.0);
  EXPECT_DOUBLE_EQ(t[1].output, (3.0 * 1.0 + 5.0 * 2.0) / 3.0);
}

TEST(SurfaceRunoff, PondingOverflowTakesTracersInProportion) {
  std::array<SurfaceTracer, 2> t{};
  t[0] = {6.0, 0, 1, 100.0, false, false, 0.0};
  t[1] = {2.0, 0, 1, 100.0, false, true, 0.0};
  double P = 0;
  const double d = LimitPonding(0.0, 6.0 / kF, 0.0, kF, 4.0, P, t);
  EXPECT_NEAR(d * kF, 2.0, 1e-9);
  EXPECT_NEAR(t[0].output, 2.0, 1e-9);  // a third of the water, a third of the store
  EXPECT_NEAR(t[0].storage, 4.0, 1e-9);
  EXPECT_DOUBLE_EQ(t[1].output, 2.0);
  // Held water keeps its tracers; an earlier output goes back to the store.
  t[0] = {3.0, 0, 1, 100.0, false, false, 1.0};
  LimitPonding(0.0, 2.0 / kF, 0.0, kF, 4.0, P, t);
  EXPECT_EQ(t[0].output, 0.0);
  EXPECT_DOUBLE_EQ(t[0].storage, 4.0);
}

TEST(CellDiagnostics, StorageCoefficientAndTranspirationRatio) {
  const soilentry soil = UniformSoil(2, Horizon{0.5});
  const double fc = soil.FieldCapacity(1);
  SoilColumn c = MakeColumn(soil, 0.399);
  EXPECT_DOUBLE_EQ(StorageCoefficient(c, 1, false), 0.01);  // never below 0.01
  EXPECT_DOUBLE_EQ(StorageCoefficient(c, 1, true), 0.40 - fc);

  EXPECT_DOUBLE_EQ(TranspirationRatio(0.2, 0.3, 2, 1.5, 3.0), 0.5);
  EXPECT_DOUBLE_EQ(TranspirationRatio(0.3, 0.3, 2, 1.5, 3.0), 1.0);  // wet enough
  EXPECT_DOUBLE_EQ(TranspirationRatio(0.2, 0.3, 2, 0.0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(TranspirationRatio(0.2, 0.3, 0, 1.5, 3.0), 1.0);
}

TEST(GlaciatedCell, NearestQualifyingCellOnTheSquareBorders) {
  // 7 x 7 cells, rows 2..6 held by the process; the cell at (4, 4).
  auto only = [](std::vector<std::pair<int, int>> cells) {
    return [cells](int r, int c) {
      for (auto [a, b] : cells)
        if (a == r && b == c) return true;
      return false;
    };
  };
  int r = 0, c = 0;
  ASSERT_TRUE(FindNearestQualifyingCell(4, 4, 2, 6, 7, only({{6, 6}, {3, 5}}), r, c));
  EXPECT_EQ(std::make_pair(r, c), std::make_pair(3, 5));  // the inner square first
  ASSERT_TRUE(FindNearestQualifyingCell(4, 4, 2, 6, 7, only({{6, 2}, {2, 6}}), r, c));
  EXPECT_EQ(std::make_pair(r, c), std::make_pair(2, 6));  // top border before the bottom one
  ASSERT_TRUE(FindNearestQualifyingCell(4, 4, 2, 6, 7, only({{4, 7}}), r, c));
  EXPECT_EQ(std::make_pair(r, c), std::make_pair(4, 7));
  // Outside the process's rows nothing qualifies; the search ends.
  EXPECT_FALSE(FindNearestQualifyingCell(4, 4, 2, 6, 7, only({{1, 4}, {7, 4}}), r, c));

  double own[3] = {}, found[3] = {1.0, 2.0, 3.0};
  TemperaturesFromNeighbour(found, 1500.0, 1300.0, 2, own);  // 200 m lower: 1.4 K warmer
  for (int k = 0; k <= 2; ++k) EXPECT_NEAR(own[k], found[k] + 1.4, 1e-12);
}

}  // namespace
