// Heat and snow boundaries of the soil column: the upper boundary
// temperature and n-factor, the freezing temperature, thaw depth and frozen
// soil of a profile, and the layered snow pack loaded into and stored from
// the working column.
#include <gtest/gtest.h>

#include <array>

#include "test_column_support.h"
#include "unsatzon/heatboundary.h"
#include "unsatzon/snowcolumn.h"

namespace test_heatboundary {

using columntest::Horizon;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kFactor = 1.22;

soilentry FreezingSoil(int n) {
  soilentry s = UniformSoil(n, Horizon{0.25});
  s.AllocateFreezingTables();
  for (int k = 1; k <= n; ++k) s.MakeFreezingCurve(k, kFactor);
  return s;
}

TEST(UpperBoundaryTemperature, AirTemperatureWithTheLandUseNFactor) {
  const soilentry soil = UniformSoil(2);
  SoilColumn c = columntest::MakeColumn(soil, 0.3);
  HeatSettings heat;
  heat.dTModNFactorFreezing = 0.7;
  heat.dTModNFactorThawing = 0.9;
  struct Case {
    LanduseNFactors landuse;
    double air, nFactor;
  };
  const Case cases[] = {
      {{0.8, 0.6, 1.1}, -5.0, 0.8},           // the date's value
      {{-99999, 0.6, 1.1}, -5.0, 0.6},        // freezing air
      {{-99999, 0.6, 1.1}, 0.0, 1.1},         // thawing air (0 is not below 0)
      {{-99999, -99999, -99999}, -5.0, 0.7},  // the heat settings'
      {{-99999, -99999, -99999}, 3.0, 0.9},
  };
  for (const Case& k : cases) {
    const UpperBoundary b = SurfaceTemperature(c, heat, k.air, k.landuse, nullptr, 60);
    EXPECT_EQ(b.temperature, k.air);
    EXPECT_EQ(b.nFactor, k.nFactor) << k.air;
  }
}

// A column of two soil layers under snow layers -1 and 0 (S = 2, both occupied).
struct SnowCase {
  soilentry soil = UniformSoil(2);
  SoilColumn c{2, 2};
  HeatSettings heat;
  SnowCase() {
    c.soil = &soil;
    c.top = -2;
    for (int k : {-1, 0}) {
      c.dz[k] = 0.2;
      c.theta[k] = 0.25;  // 50 mm of water
      c.liquidShare[k] = 0.2;
    }
    c.temperature[-1] = -4.0;
    c.temperature[0] = -2.0;
  }
};

TEST(UpperBoundaryTemperature, SnowSurfaceDrivesTheColumnUnderSnow) {
  SnowCase s;
  const LanduseNFactors landuse{0.8, 0.6, 1.1};
  // A cold snow surface without energy input: its temperature, not below air - 13.
  SnowSurface cold{0.0, 233.16, 0.3};
  UpperBoundary b = SurfaceTemperature(s.c, s.heat, -5.0, landuse, &cold, 60);
  EXPECT_NEAR(b.temperature, -18.0, 1e-12);
  EXPECT_EQ(b.nFactor, s.heat.dTModNFactorFreezing);
  cold.surfaceTemperatureK = 263.16;
  b = SurfaceTemperature(s.c, s.heat, -5.0, landuse, &cold, 60);
  EXPECT_NEAR(b.temperature, -10.0, 1e-12);
  // Energy lost: the top layer's temperature, n-factor 1.
  SnowSurface losing{-20.0, 263.16, 0.3};
  b = SurfaceTemperature(s.c, s.heat, -5.0, landuse, &losing, 60);
  EXPECT_EQ(b.temperature, -4.0);
  EXPECT_EQ(b.nFactor, 1.0);
  // Energy gained: the heat-content weighted mean of the two top layers, warmed over their thickness.
  SnowSurface gaining{2.0, 270.0, 0.4};
  b = SurfaceTemperature(s.c, s.heat, 5.0, landuse, &gaining, 60);
  // Equal layers: mean -3 deg C, 0.4 m thick: -3 + 0.4 * 2 / 0.8 = -2, then at least 0.
  EXPECT_EQ(b.temperature, 0.0);
  EXPECT_EQ(b.nFactor, s.heat.dTModNFactorThawing);
  gaining.energyBalance = 20.0;
  b = SurfaceTemperature(s.c, s.heat, 5.0, landuse, &gaining, 60);
  EXPECT_NEAR(b.temperature, std::min(-3.0 + 0.4 * 20.0 / 0.8, 5.0 + 13.0), 1e-12);
  gaining.energyBalance = 200.0;
  b = SurfaceTemperature(s.c, s.heat, 5.0, landuse, &gaining, 60);
  EXPECT_EQ(b.temperature, 18.0);  // at most air + 13
}

TEST(UpperBoundaryTemperature, OneSnowLayerAndAGapUseTheTopLayerAlone) {
  const LanduseNFactors landuse;
  // One occupied snow layer: the input is at most what melts and warms it.
  SnowCase one;
  one.c.top = -1;
  one.c.temperature[0] = -2.0;
  const double water = 50.0, liquid = 10.0, ice = 40.0;
  const double melting = (ice * 337500 - (liquid * 4187 + ice * 2100) * -2.0) / (60 * 60.0);
  SnowSurface big{1e6, 270.0, 0.4};
  const UpperBoundary b = SurfaceTemperature(one.c, one.heat, 20.0, landuse, &big, 60);
  EXPECT_NEAR(big.energyBalance, melting, 1e-9);
  EXPECT_NEAR(b.temperature, std::min(-2.0 + 0.2 * melting / 0.8, 33.0), 1e-9);
  EXPECT_EQ(water, liquid + ice);

  // A gap below the top layer: the marker never enters the mean.
  SnowCase gap;
  gap.c.theta[0] = gap.c.temperature[0] = gap.c.dz[0] = -9999;
  SnowSurface input{4.0, 270.0, 0.4};
  const UpperBoundary g = SurfaceTemperature(gap.c, gap.heat, 20.0, landuse, &input, 60);
  EXPECT_NEAR(g.temperature, std::max(0.0, -4.0 + 0.2 * 4.0 / 0.8), 1e-12);
  EXPECT_EQ(input.energyBalance, 4.0);  // not lowered
  input.energyBalance = 40.0;
  EXPECT_NEAR(SurfaceTemperature(gap.c, gap.heat, 20.0, landuse, &input, 60).temperature, -4.0 + 0.2 * 40.0 / 0.8,
              1e-12);
}

TEST(FrozenProfile, FreezingTemperatureIsWhereTheLiquidShareFallsToTheThreshold) {
  const soilentry soil = FreezingSoil(2);
  for (double se : {0.9, 0.5, 0.3}) {
    const double tf = FreezingTemperature(soil, 1, se);
    const int j = static_cast<int>(-tf * 100.0 + 0.5);
    EXPECT_LE(soil.LiquidShareTable[1][j], se) << se;
    EXPECT_GT(soil.LiquidShareTable[1][j - 1], se) << se;
    EXPECT_DOUBLE_EQ(tf, -j * 10.0 / 1000);
  }
  EXPECT_DOUBLE_EQ(FreezingTemperature(soil, 1, 1.0), -0.01);  // the first step already
  EXPECT_DOUBLE_EQ(FreezingTemperature(soil, 1, 0.2), -10.0);  // no step qualifies down to -10 deg C
}

TEST(FrozenProfile, ThawDepthFrozenSoilAndColmation) {
  const soilentry soil = FreezingSoil(4);
  SoilColumn c = columntest::MakeColumn(soil, 0.3);
  double freezing[5] = {};
  for (int k = 1; k <= 4; ++k) freezing[k] = FreezingTemperature(soil, k, 0.5);
  const double tf = freezing[2];
  // Thawed layers 1 and 2 over frozen 3 and 4: the line through the centres of 2 and 3 crosses tf.
  const double T[] = {0, 5.0, 1.0, -3.0, -5.0};
  for (int k = 1; k <= 4; ++k) c.temperature[k] = T[k];
  const double centre2 = 100.0 - 0.375, centre3 = 100.0 - 0.625;
  const double expected = centre2 + (tf - 1.0) * (centre3 - centre2) / (-3.0 - 1.0) - 100.0;
  const double depth = ThawDepth(c, freezing, -5.0);
  EXPECT_NEAR(depth, expected, 1e-12);
  EXPECT_LT(depth, -0.375);
  EXPECT_GT(depth, -0.625);
  // Frozen layers wholly below the thaw depth (layer 3 reaches above it) and at or below the water table.
  EXPECT_DOUBLE_EQ(FrozenSoilBelowTable(c, freezing, depth, 1), 0.25);
  EXPECT_DOUBLE_EQ(FrozenSoilBelowTable(c, freezing, -0.2, 1), 0.25 + 0.25);
  EXPECT_DOUBLE_EQ(FrozenSoilBelowTable(c, freezing, -0.2, 4), 0.25);
  EXPECT_TRUE(LowestLayerFrozen(c, freezing));

  // All thawed over a frozen lower boundary: the column's bottom.
  for (int k = 1; k <= 4; ++k) c.temperature[k] = 2.0;
  EXPECT_DOUBLE_EQ(ThawDepth(c, freezing, -3.0), -1.0);
  EXPECT_EQ(ThawDepth(c, freezing, -1.0), 0.0);  // the lower boundary above freezing
  EXPECT_FALSE(LowestLayerFrozen(c, freezing));
  EXPECT_EQ(FrozenSoilBelowTable(c, freezing, 0.0, 1), 0.0);
}

// Snow type of three levels.
soilentry SnowType() {
  soilentry s = UniformSoil(3, Horizon{0.1, 1e-4, 0.9, 0.02});
  s.DryDensity = {0, 200, 300, 400};  // kg/m3
  return s;
}

TEST(LayeredSnowColumn, LoadTakesTheSnowyLevelsAndStoreSumsThePack) {
  const soilentry soil = UniformSoil(2);
  const soilentry snow = SnowType();
  SoilColumn c(2, 3);
  c.soil = &soil;
  c.snow = &snow;
  c.temperature[1] = 1.5;  // soil layer 1
  c.z[0] = 100.0;
  std::array<double, 4> solid{99, 0, 30, 40}, liquid{99, 0, 6, 10}, density{0, -9999, -9999, 0.25},
      thickness{0, 0.3, 0.2, -9999}, temperature{0, -1, -9999, -9999}, theta{0, 0, 0, 0},
      heads{0, 100.9, 100.5, 100.1}, geodetic{100.6, 100.5, 100.2, 100.0}, qDown{0, 0, -1e-7, -2e-7};
  SnowCellStacks s{solid.data(),  liquid.data(), density.data(),  thickness.data(), temperature.data(),
                   theta.data(),  heads.data(),  geodetic.data(), qDown.data()};
  const int upper = LoadSnowLayers(c, s, true);
  EXPECT_EQ(upper, 2);
  EXPECT_EQ(c.top, -2);
  // Level 2 at index -1: density from the snow type, its thickness given.
  EXPECT_DOUBLE_EQ(density[2], 0.3);
  EXPECT_DOUBLE_EQ(c.dz[-1], 0.2);
  EXPECT_DOUBLE_EQ(c.theta[-1], 36.0 / 200.0);
  // Level 3 at index 0: its thickness from its water and density.
  EXPECT_DOUBLE_EQ(thickness[3], 50.0 / 0.25 / 1000);
  EXPECT_DOUBLE_EQ(c.dz[0], 0.2);
  EXPECT_DOUBLE_EQ(c.theta[0], 50.0 / 200.0);
  // Missing temperatures: the smaller of the level's below and 0.
  EXPECT_EQ(c.temperature[0], 0.0);
  EXPECT_EQ(c.temperature[-1], 0.0);
  EXPECT_EQ(c.thetaMax[0], 0.9);
  EXPECT_EQ(c.thetaMin[-1], 0.02);
  EXPECT_EQ(c.H[0], 100.1);
  EXPECT_EQ(c.z[-1], 100.2);
  EXPECT_EQ(c.z[0], 100.0);  // the soil surface stays the soil part's
  EXPECT_EQ(c.q[0], -2e-7);
  // Level 1 without solid snow carries the marker.
  EXPECT_EQ(c.dz[-2], -9999);
  EXPECT_EQ(c.theta[-2], -9999);
  EXPECT_EQ(c.temperature[-2], -9999);
  EXPECT_EQ(density[1], -9999);

  // The pack holds 80 mm of the 90 it had: the totals and the melt follow.
  c.temperature[0] = -0.5;
  solid[3] = 34;
  const SnowTotals t = StoreSnowLayers(c, s, 86.0 + 4.0, true);
  EXPECT_EQ(solid[0], 64.0);
  EXPECT_EQ(liquid[0], 16.0);
  EXPECT_EQ(t.solid, 64.0);
  EXPECT_EQ(t.liquid, 16.0);
  EXPECT_EQ(t.total, 80.0);
  EXPECT_EQ(t.melt, 10.0);
  EXPECT_EQ(t.upperIndex, 2);
  EXPECT_EQ(temperature[3], -0.5);
  EXPECT_DOUBLE_EQ(thickness[3], 0.2);
  EXPECT_EQ(geodetic[3], 100.0);

  // A pack that has melted out, also from the lowest level: no level is
  // occupied (S + 1), whatever the index was before.
  solid[2] = solid[3] = 0;
  EXPECT_EQ(StoreSnowLayers(c, s, 80.0, true).upperIndex, 4);
  solid[3] = 5;
  EXPECT_EQ(StoreSnowLayers(c, s, 80.0, true).upperIndex, 3);
}

}  // namespace
