// The kernels of the TOPMODEL soil model: the conversions of the set-up, one
// cell of the step (macropores, snowmelt share, overflow, interflow, drainage,
// the capillary refill of the root zone, cells without soil store), the
// slope-stability index, the storages of a subbasin and the flow-time zones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "topmodel/flowzones.h"
#include "topmodel/topcell.h"

namespace test_topcell {

using namespace topmodel;

TEST(TopmodelConversions, StorageConstantsThresholdsAndBaseflow) {
  EXPECT_DOUBLE_EQ(StorageConstantMinutes(0.0005), 60);
  EXPECT_DOUBLE_EQ(StorageConstantMinutes(2), 120);
  EXPECT_DOUBLE_EQ(RetentionFactor(60, StorageConstantMinutes(2)), std::exp(-0.5));
  EXPECT_NEAR(MacroporeThreshold(10, 1440), 67.317, 5e-4);
  EXPECT_DOUBLE_EQ(MacroporeThreshold(10, 60), 10);
  // 6e7 * 60 * 1e-6 = 3600 at zero deficit, e^-7 of it at lambda 7.
  EXPECT_NEAR(BaseflowAtZeroDeficit(60, 1e-6, 7, -9999), 3.2828, 5e-5);
  EXPECT_EQ(BaseflowAtZeroDeficit(60, 0, 7, -9999), 0);
  EXPECT_EQ(BaseflowAtZeroDeficit(60, 1e-6, -9999, -9999), 0);  // a subbasin without weight has no lambda
}

// One cell: parameters, start state and input, and what must come out.
struct CellCase {
  std::string what;
  SubbasinParameters p;
  CellState s;
  CellInput in;
  double deficit, V;
  // expected
  double SB, SUZ, SIF, SD, directRunoff, input;
};

SubbasinParameters Parameters() {
  SubbasinParameters p;
  p.m = 1e6;  // drainage and delayed baseflow hardly fall with the deficit
  p.Pgrenz = 100;
  p.SHmax = 0;
  p.kQI = 0.5;
  p.Kkorr = 1;
  p.QDsnow = 0.2;
  p.alpha = 0.3;
  return p;
}

CellCase Case(const std::string& what) {
  CellCase c;
  c.what = what;
  c.p = Parameters();
  c.s.SB = 0.5;
  c.in.nFK = 100;
  c.deficit = 200;
  c.V = 0;
  return c;
}

TEST(TopmodelCell, MovesWaterThroughItsStores) {
  std::vector<CellCase> cases;
  {
    CellCase c = Case("input above the macropore threshold: 10 into the soil, 2 to the unsaturated zone");
    c.p.Pgrenz = 10;
    c.V = 12;
    c.SB = 0.6, c.SUZ = 2, c.SIF = 0, c.SD = 200, c.directRunoff = 0, c.input = 12;
    cases.push_back(c);
  }
  {
    CellCase c = Case("10 mm of snow exactly: no snowmelt share");
    c.in.hasSnow = true, c.in.snow = 10, c.V = 5;
    c.SB = 0.55, c.SUZ = 0, c.SIF = 0, c.SD = 200, c.directRunoff = 0, c.input = 5;
    cases.push_back(c);
  }
  {
    CellCase c = Case("10.1 mm of snow: a fifth of the input runs off, the input grid keeps the rest");
    c.in.hasSnow = true, c.in.snow = 10.1, c.V = 5;
    c.SB = 0.54, c.SUZ = 0, c.SIF = 0, c.SD = 200, c.directRunoff = 1, c.input = 4;
    cases.push_back(c);
  }
  {
    CellCase c = Case("the soil store reaching 1.3 with an inactive capacity below 1: 30 to the unsaturated zone");
    c.s.SB = 1, c.s.nFKia = 0.5, c.V = 30;
    c.SB = 1, c.SUZ = 30, c.SIF = 0, c.SD = 200, c.directRunoff = 0, c.input = 30;
    cases.push_back(c);
  }
  {
    CellCase c = Case("the overflow fills the inactive capacity first, the rest goes to the unsaturated zone");
    c.p.Rrueck = 1, c.in.rootDepth = 0.5, c.in.porosity = 0.1;  // root-zone deficit 50, below the deficit 100
    c.deficit = 100, c.s.SB = 1, c.s.nFKia = 20, c.s.SBia = 0.5, c.V = 30;
    c.SB = 1, c.SUZ = 20, c.SIF = 0, c.SD = 100, c.directRunoff = 0, c.input = 30;
    cases.push_back(c);
  }
  {
    CellCase c = Case("interflow store 40 above its capacity 30: 10 run off before the outflow");
    c.p.SHmax = 30, c.s.SB = 1, c.s.SIF = 40, c.deficit = -5;
    c.SB = 1, c.SUZ = 0, c.SIF = 15, c.SD = -5, c.directRunoff = 10, c.input = 0;
    cases.push_back(c);
  }
  {
    CellCase c = Case("drainage above the unsaturated store: all of it drains");
    c.s.SUZ = 3, c.in.K = 10, c.deficit = 10;
    c.SB = 0.5, c.SUZ = 0, c.SIF = 0, c.SD = 10, c.directRunoff = 0, c.input = 0;
    cases.push_back(c);
  }
  {
    CellCase c = Case("water table 0.05 mm below a root zone of 300 mm deficit: the soil store fills from below");
    c.p.Rrueck = 1, c.in.rootDepth = 1, c.in.porosity = 0.3;
    c.s.SB = 0.4, c.s.nFKia = 10, c.s.SBia = 0.5, c.deficit = 0.05;
    // the deficit grows by the 60 mm filled and the 5 mm of inactive capacity left unfilled
    c.SB = 1, c.SUZ = 0, c.SIF = 0, c.SD = 65.05, c.directRunoff = 0, c.input = 0;
    cases.push_back(c);
  }
  {
    CellCase c = Case("no soil store (nFK 0): full, the whole input to the unsaturated zone");
    c.in.nFK = 0, c.V = 7;
    c.SB = 1, c.SUZ = 7, c.SIF = 0, c.SD = 200, c.directRunoff = 0, c.input = 7;
    cases.push_back(c);
  }
  {
    CellCase c = Case("nFK missing (nodata) with a root zone: the same, nothing computed from -9999");
    c.in.nFK = -9999, c.V = 7, c.p.Rrueck = 1, c.in.rootDepth = 1, c.in.porosity = 0.3, c.s.SBold = 0.2;
    c.deficit = 20;
    c.SB = 1, c.SUZ = 7, c.SIF = 0, c.SD = 20, c.directRunoff = 0, c.input = 7;
    cases.push_back(c);
  }
  {
    CellCase c = Case("infiltration excess joins the direct runoff");
    c.in.infex = 2.5;
    c.SB = 0.5, c.SUZ = 0, c.SIF = 0, c.SD = 200, c.directRunoff = 2.5, c.input = 0;
    cases.push_back(c);
  }
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    CellState s = c.s;
    const CellResult r = SoilCell(c.p, c.deficit, c.V, c.in, s, false);
    EXPECT_FALSE(r.capillaryFault);
    EXPECT_NEAR(s.SB, c.SB, 1e-12);
    EXPECT_NEAR(s.SUZ, c.SUZ, 1e-12);
    EXPECT_NEAR(s.SIF, c.SIF, 1e-12);
    EXPECT_NEAR(s.SD, c.SD, 1e-12);
    EXPECT_NEAR(r.directRunoff, c.directRunoff, 1e-12);
    EXPECT_NEAR(r.input, c.input, 1e-12);
    EXPECT_EQ(s.SBold, s.SB);
    for (const double v : {s.SB, s.SD, s.SUZ, s.SIF, s.SBia, s.nFKia, s.SSP, r.drainage, r.interflow})
      EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(TopmodelCell, SaturatedShareAndDelayedBaseflow) {
  SubbasinParameters p = Parameters();
  p.Rrueck = 1;
  CellInput in;
  in.nFK = 100;
  in.rootDepth = 1;
  in.porosity = 0.3;  // root-zone deficit 300
  CellState s;
  s.SB = 0.5;
  s.SBold = 0.5;
  s.SSP = 0.5;
  // Deficit 150 within the root zone: the saturated share becomes 1 - 150/300.
  CellResult r = SoilCell(p, 150, 0, in, s, true);
  EXPECT_DOUBLE_EQ(s.SSP, 0.5);
  EXPECT_NEAR(r.delayedBaseflow, 0.3 * std::exp(-150 / 1e6), 1e-15);
  // A deficit below 0 makes the full delayed baseflow.
  s = CellState{};
  s.SB = 1;
  r = SoilCell(p, -4, 0, in, s, true);
  EXPECT_DOUBLE_EQ(r.delayedBaseflow, 0.3);
  EXPECT_EQ(SoilCell(p, -4, 0, in, s, false).delayedBaseflow, 0);
}

TEST(TopmodelCell, GlacierAndLakeCellsAreSaturated) {
  CellState s;
  s.SB = 0.3;
  s.SD = 40;
  s.SUZ = 2;
  s.SIF = 5;
  SaturatedCell(s);
  EXPECT_EQ(s.SB, 1);
  EXPECT_EQ(s.SD, 0);
  EXPECT_EQ(s.SUZ, 0);
  EXPECT_EQ(s.SIF, 0);
  EXPECT_EQ(s.nFKia, 1);
  EXPECT_EQ(s.SBia, 1);
  EXPECT_EQ(s.SBold, 1);
  EXPECT_EQ(s.SSP, 1);
}

TEST(TopmodelSlopeStability, UndefinedSlopesAndTheWaterHeight) {
  // Soil depth 1 m, density 2000, friction angle 0.6 rad, cohesions of 2000 together.
  const auto index = [](double D, double rho, double slope, double SD) {
    return SlopeStabilityIndex(D, rho, slope, 0.6, 1200, 800, SD, 0.1);
  };
  EXPECT_EQ(index(1, 2000, 0, 50), -1);
  EXPECT_EQ(index(1, 2000, 90, 50), -1);
  EXPECT_EQ(index(0, 2000, 30, 50), -1);
  EXPECT_EQ(index(1, 0, 30, 50), -1);
  // 50 mm of deficit over a drainable porosity of 0.1: 0.5 m unsaturated, 0.5 m of water height.
  const double theta = 30 * 3.14159265359 / 180;
  const double expected =
      (std::cos(theta) * (1 - 0.5 * 999.7 / 2000) * std::tan(0.6) + 2000 / (9.81 * 2000)) / std::sin(theta);
  EXPECT_NEAR(index(1, 2000, 30, 50), expected, 1e-12);
  // A water table at or above the surface: the whole depth is under water.
  EXPECT_DOUBLE_EQ(index(1, 2000, 30, -3), index(1, 2000, 30, 0));
  EXPECT_LT(index(1, 2000, 30, 0), index(1, 2000, 30, 50));
  // Without drainable pores there is no water height.
  EXPECT_DOUBLE_EQ(SlopeStabilityIndex(1, 2000, 30, 0.6, 1200, 800, -3, 0),
                   SlopeStabilityIndex(1, 2000, 30, 0.6, 1200, 800, 1e9, 0.1));
}

TEST(TopmodelSubbasin, StoragesBaseflowAndTheMeanDeficit) {
  SubbasinParameters p;
  p.m = 30;
  p.kQD = 120;
  p.kQBB = 60;
  SubbasinState s;
  s.SDmean = 20;
  s.QD = 2;
  SubbasinMeans means;
  means.weighted = true;
  means.QDin = 4;
  means.SD = 20;
  means.QSUZ = 0.5;
  means.QI = 0.25;
  const double QB0 = 3600 * std::exp(-7.0);
  double Qg = SubbasinStep(p, QB0, means, 60, false, false, 0, s);
  const double c = std::exp(-0.5);
  EXPECT_NEAR(s.QD, 2 * c + 4 * (1 - c), 1e-14);
  EXPECT_NEAR(s.QB, 1.6854, 5e-5);  // from the deficit of the step before
  EXPECT_NEAR(s.SDmean, s.QB + 20 - 0.5, 1e-14);
  EXPECT_NEAR(Qg, s.QD + 0.25 + s.QB, 1e-14);
  EXPECT_EQ(s.QBB, 0);

  // The delayed store (method 2) takes its inflow out of the saturated zone.
  s = SubbasinState{};
  s.SDmean = 20;
  s.QBB = 1;
  means.QBBin = 0.6;
  Qg = SubbasinStep(p, QB0, means, 60, true, false, 0, s);
  const double c2 = std::exp(-1.0);
  EXPECT_NEAR(s.QBB, c2 + 0.6 * (1 - c2), 1e-14);
  EXPECT_NEAR(s.SDmean, s.QB + 20 - 0.5 + 0.6, 1e-14);
  EXPECT_NEAR(Qg, s.QD + 0.25 + s.QB + s.QBB, 1e-14);

  // A glacier subbasin keeps the runoff the glacier model wrote; no saturated zone.
  s.SDmean = 20;
  EXPECT_EQ(SubbasinStep(p, QB0, means, 60, true, true, 7.5, s), 7.5);
  EXPECT_EQ(s.SDmean, 0);
  EXPECT_EQ(s.QB, 0);
  EXPECT_EQ(s.QBB, 0);

  // Without weight the means keep their last values; the released runoff is taken.
  s = SubbasinState{};
  s.SDmean = 20;
  s.QI = 0.1;
  s.QSUZ = 0.2;
  SubbasinMeans none;
  none.QDin = 0;
  SubbasinStep(p, 0, none, 60, false, false, 0, s);
  EXPECT_EQ(s.SDmean, 20);
  EXPECT_EQ(s.QI, 0.1);
  EXPECT_EQ(s.QSUZ, 0.2);
}

TEST(TopmodelFlowTimes, QueueCarriesRunoffOneZonePerStep) {
  // Three zones of weights 2, 1 and 1: record k holds the weight of zones k..3.
  FlowTimeQueue q(4);
  q[1].weightSum = q[1].cellWeightSum = 2;
  q[2].weightSum = q[2].cellWeightSum = 1;
  q[3].weightSum = q[3].cellWeightSum = 1;
  AccumulateFromTheTop(q);
  EXPECT_EQ(q[1].cellWeightSum, 4);
  EXPECT_EQ(q[2].cellWeightSum, 2);
  EXPECT_EQ(q[3].cellWeightSum, 1);
  // Each step: shift, then every cell adds its weight; zone 3 produces 8 (weighted) in the first step.
  const double weights[] = {0, 2, 1, 1};
  double released[3] = {};
  for (int step = 0; step < 3; ++step) {
    ShiftQueue(q);
    for (int k = 1; k <= 3; ++k) q[static_cast<std::size_t>(k)].cellWeightSum += weights[k];
    if (step == 0) q[3].valueSum += 8;
    ASSERT_TRUE(ReleasedRunoff(q, released[step]));
    EXPECT_EQ(q[1].cellWeightSum, 4);  // the whole subbasin every step
    if (step == 0) {
      EXPECT_DOUBLE_EQ(QueuedRunoff(q, 4), 2);
    }
  }
  EXPECT_EQ(released[0], 0);
  EXPECT_EQ(released[1], 0);
  EXPECT_EQ(released[2], 2);  // two steps later, over the subbasin's weight
  const FlowTimeQueue single = SingleZoneQueue();
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[1].share, 1);
  double none = -1;
  EXPECT_FALSE(ReleasedRunoff(single, none));
}

}  // namespace
