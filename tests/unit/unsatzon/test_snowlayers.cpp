// The layered snow pack's levels after an inner step: drainage of liquid
// beyond the holding capacity, a level without solid water disappearing with
// the levels above moving down, the split of a thick top level, compaction.
#include <gtest/gtest.h>

#include <vector>

#include "test_column_support.h"
#include "unsatzon/snowlayers.h"

namespace test_snowlayers {

using namespace unsatzon;

// A snow pack of nS levels of 0.1-m type thickness over one soil layer.
struct PackCase {
  soilentry soil = columntest::UniformSoil(1);
  soilentry snow;
  SoilColumn c;
  std::vector<double> solid, liquid, density;
  SnowLayerSettings set;

  explicit PackCase(int nS)
      : snow(columntest::UniformSoil(nS, columntest::Horizon{0.1, 1e-4, 0.9, 0.02, 5.0, 2.0})), c(1, nS),
        solid(nS + 1, 0.0), liquid(nS + 1, 0.0), density(nS + 1, kNoLevel) {
    snow.DryDensity.assign(static_cast<std::size_t>(nS) + 1, 300.0);
    c.soil = &soil;
    c.snow = &snow;
    for (int i = 1; i <= nS; ++i) c.thetaMax[i - nS] = 0.9;
    for (int i = 1; i <= nS; ++i) Level(i, 0, 0, 0.1, kNoLevel);
  }
  static constexpr double kNoLevel = -9999;
  // Level i with solid and liquid water (mm) over thickness dz (theta kNoLevel: empty).
  void Level(int i, double s, double l, double dz, double theta = 0) {
    const int k = i - c.SnowLayers();
    solid[i] = s;
    liquid[i] = l;
    c.dz[k] = dz;
    c.theta[k] = theta == kNoLevel ? kNoLevel : (s + l) / (1000 * dz);
    c.liquidShare[k] = s + l > 0 ? l / (s + l) : 1.0;
    c.temperature[k] = -1.0;
    density[i] = theta == kNoLevel ? kNoLevel : c.theta[k];
  }
  double Update() { return UpdateSnowLayers(c, {solid.data(), liquid.data(), density.data()}, set); }
};

TEST(SnowLayers, LiquidBeyondTheHoldingCapacityIsReleasedAtOnce) {
  PackCase p(1);
  p.Level(1, 20.0, 5.0, 0.1);  // holds 0.1 * 20 = 2 mm
  const double released = p.Update();
  EXPECT_NEAR(released, 3.0, 1e-12);
  EXPECT_NEAR(p.liquid[1], 2.0, 1e-12);
  EXPECT_NEAR(p.solid[1], 20.0, 1e-12);
  EXPECT_NEAR(p.c.liquidShare[0], 2.0 / 22.0, 1e-12);
  // The level shrinks with its water and keeps its density.
  EXPECT_NEAR(p.c.dz[0], 0.1 * 22.0 / 25.0, 1e-12);
  EXPECT_NEAR(p.c.theta[0], 0.25, 1e-12);
  EXPECT_LT(p.c.temperature[0], 0.0);  // the freezing curve's temperature of that share
}

TEST(SnowLayers, ALevelWithoutSolidWaterDisappearsAndPassesItsLiquidOn) {
  PackCase p(2);
  p.Level(1, 30.0, 1.0, 0.08);  // the upper level, thinner than the type's 0.1 m
  p.Level(2, 0.04, 0.3, 0.01);  // 0.04 mm solid: gone
  const double released = p.Update();
  EXPECT_NEAR(released, 0.3, 1e-9);
  // Level 1 moved onto the soil; level 1 is empty.
  EXPECT_NEAR(p.solid[2], 30.0, 1e-9);
  EXPECT_NEAR(p.liquid[2], 1.0, 1e-9);
  EXPECT_EQ(p.c.theta[-1], -9999);
  EXPECT_EQ(p.solid[1], 0.0);
}

TEST(SnowLayers, AThickLevelMovingDownSplitsOffTheTopLevel) {
  PackCase p(2);
  p.Level(1, 40.0, 0.0, 0.25);
  p.Level(2, 0.0, 0.0, 0.05);  // no water: gone
  p.c.theta[0] = 0.0;
  p.snow.DryDensity.assign(3, 150.0);  // densities of 0.16 are not compacted
  p.Update();
  // 0.25 m: 0.1 m stays on the soil, 0.15 m above it with 60 % of the water.
  EXPECT_NEAR(p.c.dz[0], 0.1, 1e-12);
  EXPECT_NEAR(p.c.dz[-1], 0.15, 1e-12);
  EXPECT_NEAR(p.solid[1], 24.0, 1e-9);
  EXPECT_NEAR(p.solid[2], 16.0, 1e-9);
  EXPECT_NEAR(p.c.theta[-1], 24.0 / 150.0, 1e-12);
}

TEST(SnowLayers, AnEmptyTopLevelStaysEmpty) {
  PackCase p(2);
  p.Level(2, 10.0, 0.5, 0.05);
  EXPECT_NEAR(p.Update(), 0.0, 1e-12);
  EXPECT_EQ(p.c.theta[-1], -9999);
  EXPECT_NEAR(p.solid[2], 10.0, 1e-12);
}

TEST(SnowLayers, ALightLevelUnderAWetOneCompactsAndMergesWhenThin) {
  PackCase p(2);
  // Level 2: 6 mm in 0.1 m (density 0.06 < 0.8 * 0.3): compacts to 0.3, which
  // leaves 0.02 m, below a quarter of 0.1 m: it merges with level 1.
  p.Level(1, 10.0, 0.0, 0.05);
  p.Level(2, 6.0, 0.0, 0.1);
  p.c.temperature[-1] = -4.0;
  p.c.temperature[0] = -1.0;
  p.Update();
  EXPECT_NEAR(p.solid[2], 16.0, 1e-9);
  EXPECT_NEAR(p.c.dz[0], 0.02 + 0.05, 1e-12);
  EXPECT_NEAR(p.c.temperature[0], (10.0 * -4.0 + 6.0 * -1.0) / 16.0, 1e-12);
  EXPECT_EQ(p.c.theta[-1], -9999);
}

}  // namespace
