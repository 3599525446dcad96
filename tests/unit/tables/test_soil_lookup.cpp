// Hydraulic and thermal look-ups of a soil type.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tables/soiltab.h"

namespace test_soil_lookup {

// One-layer soil with the given van Genuchten parameters and its tables.
soilentry MakeSoil(double ts, double tr, double alpha, double n, double tau = 0.5) {
  soilentry s(1);
  s.count = 1;
  for (std::vector<double>* a : {&s.theta_sat, &s.theta_res, &s.alpha, &s.Par_n, &s.Par_m, &s.Par_tau, &s.ksat,
                                 &s.DryDensity, &s.DryHeatCapacity})
    a->assign(2, 0.0);
  for (int i = 0; i <= 1; ++i) {
    s.theta_sat[i] = ts;
    s.theta_res[i] = tr;
    s.alpha[i] = alpha;
    s.Par_n[i] = n;
    s.Par_m[i] = 1 - 1 / n;
    s.Par_tau[i] = tau;
  }
  s.AllocateFreezingTables();
  for (int i = 0; i <= 1; ++i) s.MakeRetentionTables(i);
  return s;
}

const double* Theta(const soilentry& s) { return s.RetentionThetaTable[1]; }

TEST(SoilLookup, TablesAndTheirEnds) {
  // n = 2, m = 0.5, alpha = 1: the formula at 150 m would give 0.1 + 0.3 * 0.00666 > theta_r.
  const soilentry s = MakeSoil(0.4, 0.1, 1.0, 2.0);
  const double* t = Theta(s);
  EXPECT_EQ(t[30], 0.1);
  EXPECT_GT(0.3 / std::sqrt(1 + 150.0 * 150.0) + 0.1, t[30]);
  EXPECT_EQ(t[0], 0.4);
  EXPECT_EQ(t[1], 0.4);
  EXPECT_EQ(s.KrelTable[1][1], 1.0);
  EXPECT_EQ(s.KrelTable[1][30], 0.0);
  for (int k = 1; k < 30; ++k) {
    EXPECT_GT(t[k], t[k + 1]) << k;
    EXPECT_GE(s.KrelTable[1][k], s.KrelTable[1][k + 1]) << k;
    EXPECT_EQ(s.KrelThetaTable[1][k], t[k]);
  }
  // Table entry 12 (h = 0.1 m) by the formula.
  const double se = std::pow(1 / (1 + std::pow(0.1, 2.0)), 0.5);
  EXPECT_NEAR(t[12], 0.3 * se + 0.1, 1e-15);
  EXPECT_NEAR(s.KrelTable[1][12], std::sqrt(se) * std::pow(1 - std::pow(1 - se * se, 0.5), 2), 1e-15);
}

TEST(SoilLookup, SuctionFromTheta) {
  const soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  const double* t = Theta(s);
  EXPECT_EQ(s.SuctionFromTheta(1, 0.45), 0.0);
  EXPECT_EQ(s.SuctionFromTheta(1, 0.5), 0.0);
  EXPECT_EQ(s.SuctionFromTheta(1, 0.05), 150.0);
  EXPECT_EQ(s.SuctionFromTheta(1, 0.01), 150.0);
  // At a table value the suction of that entry; between two the linear
  // interpolation of the suctions (not of their logarithms).
  for (int k = 2; k < 30; ++k) EXPECT_NEAR(s.SuctionFromTheta(1, t[k]), soilentry::SuctionTable[k], 1e-12) << k;
  const double mid = 0.25 * t[14] + 0.75 * t[15];
  EXPECT_NEAR(s.SuctionFromTheta(1, mid), 0.25 * 0.2 + 0.75 * 0.3, 1e-12);
}

TEST(SoilLookup, ThetaFromSuction) {
  const soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  const double* t = Theta(s);
  struct Case {
    double h, expected;
  };
  const Case cases[] = {
      {-1.0, 0.45},   {0.0, 0.45},   {0.0003, 0.45},  // below the first step: no interpolation
      {0.0005, 0.45}, {0.0007, t[2]}, {0.001, t[2]},  // 0.0005 .. 0.001 gives the value at 0.0005
      {0.0015, 0.5 * (t[3] + t[4])},                  // the step 0.001 .. 0.002 is interpolated
      {3.45, t[22]},  {150.0, 0.05}, {1000.0, 0.05}};
  for (const auto& c : cases) EXPECT_NEAR(s.ThetaFromSuction(1, c.h), c.expected, 1e-15) << c.h;
  EXPECT_EQ(s.ThetaFromSuction(1, 3.45), t[22]);  // exactly, the field capacity of the soil model
}

TEST(SoilLookup, KrelFromTheta) {
  const soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  const double* t = s.KrelThetaTable[1];
  const double* k = s.KrelTable[1];
  EXPECT_EQ(s.KrelFromTheta(1, 1.0, 0.45), 1.0);
  EXPECT_EQ(s.KrelFromTheta(1, 1.0, 0.5), 1.0);
  EXPECT_EQ(s.KrelFromTheta(1, 1.0, 0.05), 0.0);
  EXPECT_EQ(s.KrelFromTheta(1, 1.0, 0.01), 0.0);
  const double below = 0.5 * (t[1] + t[2]);
  EXPECT_NEAR(s.KrelFromTheta(1, 1.0, below), 0.5 * (k[1] + k[2]), 1e-15);
  // Above thetaMax the bound counts.
  EXPECT_EQ(s.KrelFromTheta(1, below, 0.45), s.KrelFromTheta(1, 1.0, below));
  EXPECT_LT(s.KrelFromTheta(1, below, 0.45), 1.0);
}

// A look-up that starts from an earlier interval gives the value of the
// plain look-up whatever interval it is handed, and hands back the interval
// holding the content (or suction): at the table's own values (the bounds
// of two intervals), between them, at and beyond both ends, and in a row
// whose dry end is flat (a steep soil, every content there theta_res).
TEST(SoilLookup, AStartIntervalChangesNoResult) {
  const soilentry soils[] = {MakeSoil(0.45, 0.05, 2.0, 1.6), MakeSoil(0.4, 0.1, 1.0, 2.0),
                             MakeSoil(0.45, 0.05, 1000.0, 10.0)};
  for (const soilentry& s : soils) {
    const double* t = Theta(s);
    std::vector<double> contents = {t[1] + 0.01, t[30] - 0.01, 1.0, 0.0};
    for (int k = 1; k <= 30; ++k) {
      contents.push_back(t[k]);
      if (k < 30) contents.push_back(0.5 * (t[k] + t[k + 1]));
    }
    for (const double theta : contents)
      for (int start = 0; start < 30; ++start) {
        int suction = start, krel = start;
        EXPECT_EQ(s.SuctionFromTheta(1, theta, suction), s.SuctionFromTheta(1, theta)) << theta << " " << start;
        EXPECT_EQ(s.KrelFromTheta(1, 1.0, theta, krel), s.KrelFromTheta(1, 1.0, theta)) << theta << " " << start;
        if (t[30] < theta && theta < t[1]) {
          EXPECT_TRUE(t[suction] > theta && theta >= t[suction + 1]) << theta << " " << start;
          EXPECT_EQ(krel, suction);
        } else {
          EXPECT_EQ(suction, start);  // an end of the table needs no interval
        }
      }
  }
  // The look-up by suction, from an interval of the suction list.
  const soilentry& s = soils[0];
  const auto& h = soilentry::SuctionTable;
  std::vector<double> suctions = {-1.0, 0.0, 0.0003, 150.0, 1000.0};
  for (int k = 2; k <= 30; ++k) suctions.insert(suctions.end(), {h[k], 0.5 * (h[k - 1] + h[k])});
  for (const double suction : suctions)
    for (int start = 0; start < 30; ++start) {
      int interval = start;
      EXPECT_EQ(s.ThetaFromSuction(1, suction, interval), s.ThetaFromSuction(1, suction)) << suction << " " << start;
      if (0.0 < suction && suction < 150.0)
        EXPECT_TRUE(h[interval] < suction && suction <= h[interval + 1]) << suction << " " << start;
      else
        EXPECT_EQ(interval, start);
    }
}

// A water content or suction that is not a number lies in no interval of a
// row: each look-up reads inside its row (the last layer's row ends the
// table), hands back an interval of the row and gives NaN, from any start.
TEST(SoilLookup, NotANumberStaysInsideTheTable) {
  const soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  const double nan = std::nan("");
  for (int start = 0; start < 30; ++start) {
    int suction = start, krel = start, theta = start;
    EXPECT_TRUE(std::isnan(s.SuctionFromTheta(1, nan, suction))) << start;
    EXPECT_TRUE(std::isnan(s.KrelFromTheta(1, 1.0, nan, krel))) << start;
    EXPECT_TRUE(std::isnan(s.ThetaFromSuction(1, nan, theta))) << start;
    for (const int interval : {suction, krel, theta}) {
      EXPECT_GE(interval, 0) << start;
      EXPECT_LT(interval, 30) << start;
    }
  }
}

TEST(SoilLookup, LiquidShareAndFreezingCurve) {
  soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  s.MakeFreezingCurve(1, 124.0);
  const int n = s.FreezeSteps;
  EXPECT_EQ(s.FreezeDepressionTable[1][n], 0.0);  // saturated water freezes at 0 °C
  EXPECT_LT(s.FreezeDepressionTable[1][0], 0.0);  // drier water at lower temperatures
  for (int j = 0; j < n; ++j) EXPECT_LE(s.FreezeDepressionTable[1][j], s.FreezeDepressionTable[1][j + 1] + 1e-12);
  struct Case {
    double temperature, theta, share;
  };
  const double half = 0.5 * (1.0 + s.LiquidShareTable[1][1]);
  const Case cases[] = {{0.1, 0.2, 1.0}, {-10.0, 0.45, 0.0}, {-12.0, 0.45, 0.0}, {-0.005, 0.45, half}};
  for (const auto& c : cases) {
    double share[2] = {-1, -1}, slope[2] = {-1, -1};
    const double temp[2] = {0, c.temperature}, theta[2] = {0, c.theta};
    s.GetLiquidWaterFractions(0, share, slope, temp, theta);
    EXPECT_NEAR(share[1], c.share, 1e-15) << c.temperature;
    if (c.share == 1.0 || c.share == 0.0) {
      EXPECT_EQ(slope[1], 0.0) << c.temperature;
    }
  }
  // A drier layer keeps more liquid water at the same temperature.
  double wet[3], dry[3], slope[3];
  const double temp[3] = {0, 0, -1.0}, thetaWet[3] = {0, 0, 0.45}, thetaDry[3] = {0, 0, 0.1};
  s.GetLiquidWaterFractions(1, wet, slope, temp, thetaWet);
  s.GetLiquidWaterFractions(1, dry, slope, temp, thetaDry);
  EXPECT_GT(dry[2], wet[2]);
  EXPECT_GT(wet[2], 0.0);
}

TEST(SoilLookup, HeatCapacityWithMixedIce) {
  soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  s.DryDensity[1] = 1500;
  s.DryHeatCapacity[1] = 800;
  const double rho = 1000, cw = 4190, ci0 = 2110, ci20 = 1960, theta = 0.3, add = 7;
  struct Case {
    double t, liquid, ci;
  };
  const Case cases[] = {{-10, 0.25, (ci0 + ci20) / 2}, {-25, 0.0, ci20}, {0, 0.5, ci0}, {5, 1.0, ci0}};
  for (const auto& c : cases) {
    const double temp[2] = {0, c.t}, share[2] = {0, c.liquid}, additive[2] = {0, add}, th[2] = {0, theta};
    double cap[2] = {0, 0};
    s.GetHeatCapacity(0, temp, cap, share, additive, rho, cw, ci0, ci20, th);
    const double expected = ((1 - c.liquid) * c.ci + c.liquid * cw) * theta * rho + 1500 * 800 + add;
    EXPECT_NEAR(cap[1], expected, 1e-6) << c.t;
  }
}

TEST(SoilLookup, FrozenConductivity) {
  soilentry s = MakeSoil(0.45, 0.05, 2.0, 1.6);
  s.ksat = {0, 1e-5};
  s.lnKMinFrozenSoil = std::log(1e-10);
  double out[2] = {0, 0};
  const double theta[2] = {0, 0.45}, ref[2] = {0, 0.45}, allLiquid[2] = {0, 1.0}, allIce[2] = {0, 0.0};
  s.FrozenConductivities(out, nullptr, theta, ref);
  EXPECT_EQ(out[1], 1e-5);
  s.FrozenConductivities(out, allLiquid, theta, ref);
  EXPECT_NEAR(out[1], 1e-5, 1e-18);
  s.FrozenConductivities(out, allIce, theta, ref);
  EXPECT_NEAR(out[1], 1e-10, 1e-20);
  const double noRef[2] = {0, 0.0};
  s.FrozenConductivities(out, allIce, theta, noRef);
  EXPECT_TRUE(std::isfinite(out[1]));
}

}  // namespace
