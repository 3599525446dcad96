// The start state of a column and its coupling to an external groundwater
// table: layers above the table, water contents and heads, the water-table
// layer, the drain layer, the fillable pore volume and the adjustment to a
// new table height.
#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "test_column_support.h"
#include "unsatzon/coldstart.h"
#include "unsatzon/gwcoupling.h"

namespace test_unsatzon_coldstart {

using columntest::Horizon;
using columntest::UniformSoil;

std::vector<double> Heights(const soilentry& soil, double surface = 100.0) {
  std::vector<double> h(static_cast<std::size_t>(soil.count) + 1);
  unsatzon::GeodeticHeads(surface, soil, soil.count, h.data());
  return h;
}

TEST(ColdStart, LayersAboveTheTable) {
  EXPECT_EQ(unsatzon::ColdStartLayersAbove(10, 4), 3);
  EXPECT_EQ(unsatzon::ColdStartLayersAbove(5, 2), 3);
  EXPECT_EQ(unsatzon::ColdStartLayersAbove(5, 1), 5);    // no layer below the table
  EXPECT_EQ(unsatzon::ColdStartLayersAbove(5, 0.3), 5);  // never more than the column
  const soilentry soil = UniformSoil(5, Horizon{0.5});
  const std::vector<double> h = Heights(soil);
  EXPECT_DOUBLE_EQ(h[3], 98.5);
  EXPECT_EQ(unsatzon::LayersAboveTable(h.data(), 5, -1.5), 2);
  EXPECT_EQ(unsatzon::LayersAboveTable(h.data(), 5, -0.3), 0);
  EXPECT_EQ(unsatzon::LayersAboveTable(h.data(), 5, -4.0), 5);
}

TEST(ColdStart, WaterContentsHeadsAndTheWaterTable) {
  const soilentry soil = UniformSoil(5, Horizon{0.2});
  const std::vector<double> h = Heights(soil);
  std::vector<double> theta(6), heads(6);
  unsatzon::StartWaterContents(soil, h.data(), 5, 3, 0, theta.data());
  EXPECT_DOUBLE_EQ(theta[0], 0.40);
  // Layers 1..3 lie 0.6, 0.4 and 0.2 m above the middle of layer 4.
  EXPECT_NEAR(theta[1], soil.ThetaFromSuction(1, 0.6), 1e-12);
  EXPECT_NEAR(theta[3], soil.ThetaFromSuction(3, 0.2), 1e-12);
  EXPECT_LT(theta[1], theta[2]);
  EXPECT_DOUBLE_EQ(theta[4], 0.40);
  EXPECT_DOUBLE_EQ(theta[5], 0.40);
  unsatzon::StartHeads(soil, h.data(), theta.data(), 5, heads.data());
  EXPECT_DOUBLE_EQ(heads[0], 100);
  EXPECT_NEAR(heads[1], 99.9 - soil.SuctionFromTheta(1, theta[1]), 1e-12);
  EXPECT_DOUBLE_EQ(heads[5], 99.1);  // saturated: the head is the layer's middle

  // Saturated from layer 4 down: the table lies in layer 3, at its lower boundary.
  const unsatzon::WaterTable t = unsatzon::FindWaterTable(soil, h.data(), theta.data(), 5);
  EXPECT_EQ(t.level, 3);
  EXPECT_DOUBLE_EQ(t.thetaAtLevel, theta[3]);
  EXPECT_NEAR(t.distance, -0.6, 1e-12);

  // No layer below the table: the reference is the given height below the column.
  unsatzon::StartWaterContents(soil, h.data(), 5, 5, 98.5, theta.data());
  EXPECT_NEAR(theta[5], soil.ThetaFromSuction(5, 0.6), 1e-12);
  EXPECT_NEAR(theta[1], soil.ThetaFromSuction(1, 1.4), 1e-12);
  // A bottom layer that is not saturated: no table in the column.
  const unsatzon::WaterTable none = unsatzon::FindWaterTable(soil, h.data(), theta.data(), 5);
  EXPECT_EQ(none.level, 0);
  EXPECT_NEAR(none.distance, -1.0, 1e-12);
}

TEST(ColdStart, DrainLayer) {
  const soilentry soil = UniformSoil(5, Horizon{0.2});
  const std::vector<double> h = Heights(soil);
  bool below = true;
  EXPECT_EQ(unsatzon::DrainageLevel(0.5, h.data(), 5, below), 3);
  EXPECT_FALSE(below);
  EXPECT_EQ(unsatzon::DrainageLevel(0.01, h.data(), 5, below), 0);
  EXPECT_EQ(unsatzon::DrainageLevel(0.21, h.data(), 5, below), 1);
  EXPECT_EQ(unsatzon::DrainageLevel(1.5, h.data(), 5, below), 5);
  EXPECT_TRUE(below);
}

// Three layers of 0.5 m whose saturated content lies 0.1 above field capacity.
soilentry PumpingSoil() {
  soilentry soil = UniformSoil(3, Horizon{0.5});
  for (int k = 1; k <= 3; ++k) soil.theta_sat[static_cast<std::size_t>(k)] = soil.FieldCapacity(k) + 0.1;
  return soil;
}

TEST(GroundwaterCoupling, FillablePoreVolume) {
  const soilentry soil = PumpingSoil();
  EXPECT_NEAR(unsatzon::FillablePoreVolume(soil, 3, 1), 100.0, 1e-9);
  EXPECT_NEAR(unsatzon::FillablePoreVolume(soil, 3, 2), 50.0, 1e-9);
  EXPECT_DOUBLE_EQ(unsatzon::FillablePoreVolume(soil, 3, 3), 0.0);
  // A level beyond an int's range, or no number, counts as the nearest layer (no conversion out of range).
  EXPECT_DOUBLE_EQ(unsatzon::FillablePoreVolume(soil, 3, 1e300), 0.0);
  EXPECT_NEAR(unsatzon::FillablePoreVolume(soil, 3, -1e300), 100.0, 1e-9);
  EXPECT_NEAR(unsatzon::FillablePoreVolume(soil, 3, std::nan("")), 100.0, 1e-9);
}

TEST(GroundwaterCoupling, AdjustmentToAnExternalTable) {
  const soilentry soil = PumpingSoil();
  const std::vector<double> h = Heights(soil);  // 100, 99.5, 99, 98.5
  const double sat = soil.theta_sat[1], fc = soil.FieldCapacity(1);

  // An equal level moves nothing.
  std::vector<double> theta = {0, 0.3, sat, sat};
  double level = 2, table = 99.2;
  EXPECT_DOUBLE_EQ(unsatzon::AdjustColumnToTable(soil, h.data(), 3, 99.2, table, theta.data(), level), 0.0);
  EXPECT_DOUBLE_EQ(level, 2);

  // Falling from 99.2 (layer 2) to 98.7 (layer 3): layer 2 drains 0.2 m, layer 3 0.3 m.
  theta = {0, 0.3, sat, sat};
  table = 98.7;
  const double moved = unsatzon::AdjustColumnToTable(soil, h.data(), 3, 99.2, table, theta.data(), level);
  EXPECT_NEAR(moved, -1000 * 0.1 * 0.5, 1e-9);
  EXPECT_EQ(level, 3);
  EXPECT_NEAR(theta[2], sat - 0.1 * 0.2 / 0.5, 1e-12);
  EXPECT_NEAR(theta[3], sat - 0.1 * 0.3 / 0.5, 1e-12);

  // A table below the column is clipped to its lower boundary.
  theta = {0, 0.3, sat, sat};
  level = 2;
  table = 90;
  unsatzon::AdjustColumnToTable(soil, h.data(), 3, 99.2, table, theta.data(), level);
  EXPECT_DOUBLE_EQ(table, 98.5);
  EXPECT_EQ(level, 3);
  EXPECT_NEAR(theta[3], fc, 1e-12);

  // Rising from layer 3 to above the surface: every layer ends saturated, no
  // layer above it, and the water booked is what the layers took.
  theta = {0, fc, fc, fc};
  level = 3;
  table = 100.4;
  const double filled = unsatzon::AdjustColumnToTable(soil, h.data(), 3, 98.8, table, theta.data(), level);
  for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(theta[static_cast<std::size_t>(k)], sat);
  EXPECT_NEAR(filled, 1000 * 3 * 0.5 * 0.1, 1e-9);
  EXPECT_EQ(level, 1);

  // A rise within layer 2.
  theta = {0, fc, fc, sat};
  level = 2;
  table = 99.3;
  EXPECT_NEAR(unsatzon::AdjustColumnToTable(soil, h.data(), 3, 99.1, table, theta.data(), level),
              1000 * 0.2 * 0.1, 1e-9);
  EXPECT_NEAR(theta[2], fc + 0.1 * 0.2 / 0.5, 1e-12);
  EXPECT_EQ(level, 2);
}

}  // namespace
