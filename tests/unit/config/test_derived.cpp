// Kernels of the derived set-up grids: slope and aspect, the squared
// distance transform and the region weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "config/derived.h"
#include "config/spinup.h"

namespace test_derived {

constexpr double kNodata = -9999;

TEST(DerivedSlope, PlanesTiltedTowardsEachDirection) {
  // Plane z = -(dx*x + dy*y) with x east and y north falls towards (dx, dy).
  struct Case {
    int dx, dy;
    double aspect;
  };
  const Case cases[] = {{0, 1, 0},    {1, 1, 45},   {1, 0, 90},   {1, -1, 135},
                        {0, -1, 180}, {-1, -1, 225}, {-1, 0, 270}, {-1, 1, 315}};
  const double cs = 50, rise = 0.2;  // 0.2 m per m along each tilted axis
  for (const Case& k : cases) {
    const auto z = [&](double x, double y) { return -rise * (k.dx * x + k.dy * y); };
    const SlopeAspect sa = SlopeAndAspect(z(0, cs), z(0, -cs), z(-cs, 0), z(cs, 0), cs);
    const double gradient = rise * std::hypot(k.dx, k.dy);
    EXPECT_NEAR(sa.aspect, k.aspect, 1e-9) << k.dx << "," << k.dy;
    EXPECT_NEAR(sa.slope, std::atan(gradient) * 180 / M_PI, 1e-9) << k.dx << "," << k.dy;
  }
  const SlopeAspect flat = SlopeAndAspect(5, 5, 5, 5, cs);
  EXPECT_EQ(flat.slope, 0);
  EXPECT_EQ(flat.aspect, 0);
}

TEST(DerivedSlope, ConeFallsAwayFromItsApex) {
  // Cone of gradient 0.5 around the origin: on the axes the central
  // differences are exact, on the diagonals the direction is.
  const double cs = 10, k = 0.5;
  const auto z = [&](double x, double y) { return 1000 - k * std::hypot(x, y); };
  const auto at = [&](double x, double y) {
    return SlopeAndAspect(z(x, y + cs), z(x, y - cs), z(x - cs, y), z(x + cs, y), cs);
  };
  for (int d = 2; d <= 6; ++d) {
    const double a = d * cs;
    const SlopeAspect east = at(a, 0), north = at(0, a), west = at(-a, 0), south = at(0, -a);
    EXPECT_NEAR(east.aspect, 90, 1e-9);
    EXPECT_NEAR(south.aspect, 180, 1e-9);
    EXPECT_NEAR(west.aspect, 270, 1e-9);
    EXPECT_NEAR(north.aspect, 0, 1e-9);
    for (const SlopeAspect& s : {east, north, west, south}) EXPECT_NEAR(s.slope, std::atan(k) * 180 / M_PI, 1e-9);
    EXPECT_NEAR(at(a, a).aspect, 45, 1e-9);
    EXPECT_NEAR(at(a, -a).aspect, 135, 1e-9);
    EXPECT_NEAR(at(-a, -a).aspect, 225, 1e-9);
    EXPECT_NEAR(at(-a, a).aspect, 315, 1e-9);
  }
}

TEST(DerivedDistance, MatchesBruteForceOnRandomSources) {
  const int rows = 23, cols = 31;
  std::mt19937 random(7);
  for (const double density : {0.002, 0.05, 0.5}) {
    std::bernoulli_distribution source(density);
    std::vector<double> f(rows * cols);
    std::vector<std::pair<int, int>> sources;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const bool s = source(random);
        f[r * cols + c] = s ? 0 : kFar;
        if (s) sources.emplace_back(r, c);
      }
    SquaredDistanceTransform(f, rows, cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        double best = kFar;
        for (const auto& [sr, sc] : sources) best = std::min(best, double((r - sr) * (r - sr) + (c - sc) * (c - sc)));
        ASSERT_EQ(f[r * cols + c], best) << density << " " << r << "," << c;
      }
  }
}

// Row-major raster with region a left of column split and region b from it on.
std::vector<double> TwoRegions(int rows, int cols, int split, double a, double b) {
  std::vector<double> g(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) g[r * cols + c] = c < split ? a : b;
  return g;
}

TEST(DerivedRegions, OneRegionWeighsOneAndOutsideIsNodata) {
  std::vector<double> g(12, 3);
  g[5] = kNodata;
  const RegionWeightGrids w = ComputeRegionWeights(g, 3, 4, 1, 4, kNodata);
  EXPECT_TRUE(w.r2.empty());
  EXPECT_TRUE(w.w2.empty());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(w.w1[i], i == 5 ? kNodata : 1) << i;
}

TEST(DerivedRegions, TwoRegionsBlendOverTheTransition) {
  const int rows = 5, cols = 16;
  std::vector<double> g = TwoRegions(rows, cols, 8, 1, 2);
  g[0] = kNodata;
  const RegionWeightGrids w = ComputeRegionWeights(g, rows, cols, 2, 4.0, kNodata);
  const auto at = [&](const std::vector<double>& v, int c) { return v[2 * cols + c]; };
  // Column 5 lies 3 cells and column 6 2 cells from region 2 (column 8).
  EXPECT_DOUBLE_EQ(at(w.w1, 6), 0.75);
  EXPECT_DOUBLE_EQ(at(w.w2, 6), 0.25);
  EXPECT_EQ(at(w.r2, 6), 2);
  EXPECT_DOUBLE_EQ(at(w.w1, 7), 0.625);
  EXPECT_DOUBLE_EQ(at(w.w1, 8), 0.625);  // its nearest cell of region 1 is one away
  EXPECT_EQ(at(w.r2, 8), 1);
  EXPECT_DOUBLE_EQ(at(w.w1, 4), 1);      // exactly 4 away: the border of the disk
  EXPECT_EQ(at(w.r2, 4), 2);
  EXPECT_DOUBLE_EQ(at(w.w1, 2), 1);      // farther than 4 cells
  EXPECT_EQ(at(w.w2, 2), 0);
  EXPECT_EQ(at(w.r2, 2), 0);
  EXPECT_EQ(w.w1[0], kNodata);
  EXPECT_EQ(w.r2[0], kNodata);
  EXPECT_EQ(w.w2[0], kNodata);
  // A transition of 0.01 cells: only the own region counts.
  const RegionWeightGrids narrow = ComputeRegionWeights(g, rows, cols, 2, 0.01, kNodata);
  for (int c = 1; c < cols; ++c) EXPECT_DOUBLE_EQ(at(narrow.w1, c), 1) << c;
}

TEST(DerivedRegions, ThreeRegionsSumToOne) {
  const int rows = 12, cols = 12;
  std::vector<double> g(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) g[r * cols + c] = c < 6 ? 1 : (r < 6 ? 2 : 3);
  const RegionWeightGrids w = ComputeRegionWeights(g, rows, cols, 3, 3.0, kNodata);
  // Next to the triple point all three regions share the cell.
  const int i = 5 * cols + 5;
  EXPECT_GT(w.w3[i], 0);
  EXPECT_GT(w.r3[i], 0);
  for (int k = 0; k < rows * cols; ++k) {
    EXPECT_NEAR(w.w1[k] + w.w2[k] + w.w3[k], 1, 1e-12) << k;
    EXPECT_GE(w.w1[k], w.w2[k] - 1e-12) << k;
  }
  // Far from any other region only the own one counts.
  EXPECT_EQ(w.w1[11 * cols + 0], 1);
  EXPECT_EQ(w.r2[11 * cols + 0], 0);
  EXPECT_EQ(w.r3[11 * cols + 0], 0);
}

TEST(DerivedHru, ClassesAndKeys) {
  EXPECT_EQ(HruClass(99.9, 100, false), 0);
  EXPECT_EQ(HruClass(100, 100, false), 1);
  EXPECT_EQ(HruClass(-16, 2, true), 2);
  EXPECT_EQ(HruClass(-1, 100, false), -1);
  EXPECT_EQ(HruKeyPart(0), "0000'");
  EXPECT_EQ(HruKeyPart(12), "0012'");
  EXPECT_EQ(HruKeyPart(9999), "9999'");
}

}  // namespace
