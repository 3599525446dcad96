// Root water uptake and soil evaporation on a 3-layer column (0.1, 0.1 and
// 0.2 m), worked by hand from the weight, stress and evaporation rules.
#include <gtest/gtest.h>

#include <vector>

#include "test_column_support.h"
#include "unsatzon/rootuptake.h"

namespace test_rootuptake {

using columntest::Horizon;
using columntest::MakeColumn;
using columntest::MakeSoil;
using namespace unsatzon;

soilentry RootSoil() { return MakeSoil({{0.1}, {0.1}, {0.2}}); }

TEST(RootUptake, WeightsOverTheRootZone) {
  const soilentry soil = RootSoil();
  struct Case {
    double rootDepth, rootDist;
    int layers;
    std::vector<double> share, weight;
  };
  const Case cases[] = {
      // Centres at 0.05, 0.15 and 0.25 m of a 0.3 m root zone:
      // (1 + RootDist x / rd) (1 - x / rd) C / rd, normalised.
      {0.3, 0.0, 3, {1 / 3.0, 1 / 3.0, 1 / 3.0}, {5 / 9.0, 3 / 9.0, 1 / 9.0}},  // linearly falling
      {0.3, 1.0, 3, {1 / 3.0, 1 / 3.0, 1 / 3.0}, {35 / 73.0, 27 / 73.0, 11 / 73.0}},
      // A root zone below the column ends at its last layer.
      {1.0, 0.0, 3, {0.1, 0.1, 0.2}, {0.095 / 0.32, 0.085 / 0.32, 0.14 / 0.32}},
  };
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    double rd = t.rootDepth;
    EXPECT_EQ(RootWaterUptake(c, RootParameters{t.rootDist, 3.45, 0.9, 0.5}, 0.0, 600.0, rd, 0.8, 2e-8), t.layers);
    EXPECT_EQ(rd, t.rootDepth);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(c.rootShare[k], t.share[k - 1], 1e-12) << t.rootDepth << " " << k;
      EXPECT_NEAR(c.rootWeight[k], t.weight[k - 1], 1e-12) << t.rootDepth << " " << k;
      EXPECT_NEAR(c.uptake[k], 2e-8 * 0.8 * t.weight[k - 1], 1e-20) << k;
      EXPECT_NEAR(c.extraction[k], c.uptake[k], 1e-24) << k;
      EXPECT_EQ(c.evaporation[k], 0.0) << k;  // no demand left for the soil surface
    }
    EXPECT_EQ(c.extraction[0], 0.0);
  }
}

TEST(RootUptake, ShallowRootsTakeTheWholeFirstLayer) {
  const soilentry soil = RootSoil();
  SoilColumn c = MakeColumn(soil, 0.3);
  double rd = 0.05;
  RootWaterUptake(c, RootParameters{0.0, 3.45, 0.9, 0.5}, 0.0, 600.0, rd, 1.0, 3e-8);
  EXPECT_EQ(rd, 0.1);  // raised to layer 1's thickness and written back
  EXPECT_NEAR(c.rootShare[1], 1.0, 1e-12);
  EXPECT_NEAR(c.rootWeight[1], 1.0, 1e-12);
  EXPECT_NEAR(c.uptake[1], 3e-8, 1e-19);
  for (int k = 2; k <= 3; ++k) EXPECT_NEAR(c.uptake[k], 0.0, 1e-19) << k;
}

TEST(RootUptake, StressShiftsTheUptakeDownAndTheRestToTheSoilSurface) {
  const soilentry soil = RootSoil();
  const double fc = soil.FieldCapacity(1);  // the dry threshold at HReduDry 3.45 m
  const double thetaMin = 0.05;
  struct Case {
    const char* name;
    double theta1, theta2, hReduDry;
    int gwLevel;
    std::vector<double> weight;
    double unmet;
  };
  const Case cases[] = {
      {"no stress", 0.3, 0.3, 3.45, 3, {5 / 9.0, 3 / 9.0, 1 / 9.0}, 0},
      {"at the wet threshold", 0.75 * 0.4, 0.3, 3.45, 3, {5 / 9.0, 3 / 9.0, 1 / 9.0}, 0},
      {"wet", 0.35, 0.3, 3.45, 3, {3 / 9.0, 5 / 9.0, 1 / 9.0}, 0},     // factor 0.6 halfway to the bound
      {"wet beyond the bound", 0.45, 0.3, 3.45, 3, {1 / 9.0, 7 / 9.0, 1 / 9.0}, 0},  // factor 0.2
      {"dry at the minimum", thetaMin, 0.3, 3.45, 3, {0, 8 / 9.0, 1 / 9.0}, 0},
      {"dry halfway", (thetaMin + fc) / 2, 0.3, 3.45, 3, {2.5 / 9.0, 5.5 / 9.0, 1 / 9.0}, 0},
      // A dry threshold at or below theta_res becomes (theta_sat + 2 theta_res) / 3.
      {"dry threshold replaced", (thetaMin + 0.5 / 3) / 2, 0.3, 200.0, 3, {2.5 / 9.0, 5.5 / 9.0, 1 / 9.0}, 0},
      // Layer 2 can pass on twice layer 3's weight, which triples; the rest is unmet.
      {"beyond twice the next weight", thetaMin, thetaMin, 3.45, 3, {0, 0, 3 / 9.0}, 6 / 9.0},
      // Nothing moves below the water-table layer.
      {"water table", thetaMin, 0.3, 3.45, 1, {0, 3 / 9.0, 1 / 9.0}, 5 / 9.0},
  };
  const double T = 2e-8, cv = 0.8;
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.theta[1] = t.theta1;
    c.theta[2] = t.theta2;
    c.gwLevel = t.gwLevel;
    double rd = 0.3;
    RootWaterUptake(c, RootParameters{0.0, t.hReduDry, 0.75, 0.2}, 0.0, 600.0, rd, cv, T);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(c.rootWeight[k], t.weight[k - 1], 1e-12) << t.name << " " << k;
      EXPECT_NEAR(c.uptake[k], T * cv * t.weight[k - 1], 1e-20) << t.name << " " << k;
    }
    // The unmet transpiration evaporates from layer 1 (EvapMaxDepth 0.1 m).
    const double dryness = (0.4 - t.theta1) / 0.4;
    EXPECT_NEAR(c.evaporation[1], (1 - dryness * dryness) * t.unmet * T * cv, 1e-20) << t.name;
    EXPECT_EQ(c.evaporation[2], 0.0) << t.name;
  }
}

TEST(RootUptake, SoilEvaporation) {
  soilentry soil = RootSoil();
  soil.EvapMaxDepth = 0.15;  // layers 1 and 2
  const double Ep = 1e-5, dt = 3600;
  for (double cv : {1.0, 0.5}) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.theta[1] = 0.01;  // cannot supply (1 - rel^2) Ep over the step
    c.theta[2] = 0.4;   // saturated: the whole rest
    double rd = 0.3;
    RootWaterUptake(c, RootParameters{0.0, 3.45, 0.9, 0.5}, Ep, dt, rd, cv, 0.0);
    const double fromLayer1 = (1 - cv) * 0.01 * 0.1 / dt;  // only the uncovered part
    EXPECT_NEAR(c.evaporation[1], fromLayer1, 1e-20) << cv;
    EXPECT_NEAR(c.evaporation[2], Ep - fromLayer1, 1e-20) << cv;
    EXPECT_EQ(c.evaporation[3], 0.0) << cv;
    // Offered only: the column solve books what it takes from the root layers.
    EXPECT_EQ(c.extraction[0], 0.0) << cv;
  }
  {
    // A layer at half its bound evaporates 3/4 of the demand.
    SoilColumn c = MakeColumn(soil, 0.2);
    double rd = 0.3;
    RootWaterUptake(c, RootParameters{0.0, 3.45, 0.9, 0.5}, 1e-8, 600.0, rd, 0.5, 0.0);
    EXPECT_NEAR(c.evaporation[1], 0.75e-8, 1e-22);
    EXPECT_NEAR(c.evaporation[2], 0.75 * 0.25e-8, 1e-22);
  }
}

}  // namespace
