// Kernels of the overland flow of one cell: inner-step length and refresh
// schedule, steepest descent, the split of the outflow, velocities and the
// Strickler coefficient of residue cover, row crops and other land use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lateral/surfrout/overland.h"

namespace test_overland {

using overland::Window;

// An interior window of cell size 10 with the given levels (cell first, then N, NE, ..., NW).
Window Interior(const std::vector<double>& levels) {
  Window w;
  w.cellSize = 10;
  w.interior = true;
  for (int d = 0; d <= 8; ++d) {
    w.level[d] = w.dropLevel[d] = levels[static_cast<std::size_t>(d)];
    w.usable[d] = true;
  }
  w.elevation = levels[0];
  return w;
}

TEST(OverlandKernels, InnerStepsOfASubStep) {
  // S 3600, minimum 60, maximum 900, Courant limit 500: 450 s, K 9, refreshes at 0, 2, 4, 6.
  const double step = overland::InnerStepLength(3600, 500, 60, 900);
  EXPECT_DOUBLE_EQ(step, 450);
  const int K = overland::InnerStepCount(3600, step);
  EXPECT_EQ(K, 9);
  std::vector<int> refreshes;
  int next = 0, steps = 0;
  for (double elapsed = 0; elapsed < 3600 - 60 / 2.0; elapsed += step, ++steps)
    if (steps == next) {
      refreshes.push_back(steps);
      next = overland::NextRefreshStep(next, K, 3600, 900);
    }
  EXPECT_EQ(steps, 8);
  EXPECT_EQ(refreshes, (std::vector<int>{0, 2, 4, 6}));
  // No moving water, a limit below the minimum, and limits that are no number of seconds.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(overland::InnerStepLength(3600, 1e36, 60, 900), 900);
  EXPECT_DOUBLE_EQ(overland::InnerStepLength(3600, 10, 60, 900), 60);
  for (double bad : {0.0, -1.0, inf, std::nan("")}) EXPECT_DOUBLE_EQ(overland::InnerStepLength(3600, bad, 60, 900), 60);
}

TEST(OverlandKernels, SteepestDescentAndItsAspect) {
  // One steepest neighbour: its direction; diagonal drops over 1.414 cell sizes.
  overland::Direction d = overland::FlowDirection(Interior({10, 9, 10, 10, 10, 10, 10, 10, 8}));
  EXPECT_EQ(d.kind, 2);
  EXPECT_DOUBLE_EQ(d.slope, 2 / 14.14);
  EXPECT_DOUBLE_EQ(d.aspect, 315);
  // Equal slopes north and east: the aspect of the central gradient (north-east).
  d = overland::FlowDirection(Interior({10, 9, 10, 9, 10, 10, 10, 10, 10}));
  EXPECT_NEAR(d.aspect, 45, 1e-9);
  Window river = Interior({10, 9, 9, 9, 9, 9, 9, 9, 9});
  river.river = true;
  EXPECT_EQ(overland::FlowDirection(river).kind, 1);
  Window border = Interior({10, 9, 9, 9, 9, 9, 9, 9, 9});
  border.interior = false;
  EXPECT_EQ(overland::FlowDirection(border).kind, 3);
}

TEST(OverlandKernels, CosineSplitOfTheMainDirection) {
  const Window w = Interior({10, 9, 9, 9, 9, 9, 9, 9, 9});
  double weights[9];
  // dev 0, curvature at most 0: 1/(1 + sqrt 2) ahead, 1/(2 + sqrt 2) to each side.
  int kind = 2;
  EXPECT_EQ(overland::FlowWeights(w, 1, kind, 0.1, 90, 0.0, weights), 3);
  EXPECT_NEAR(weights[3], 1 / (1 + std::sqrt(2.0)), 1e-5);
  EXPECT_NEAR(weights[2], 1 / (2 + std::sqrt(2.0)), 1e-5);
  EXPECT_NEAR(weights[4], 1 / (2 + std::sqrt(2.0)), 1e-5);
  // Aspect 350 counts as -10: main direction north with the split of dev -10.
  kind = 2;
  EXPECT_EQ(overland::FlowWeights(w, 3, kind, 0.1, 350, -1.0, weights), 1);
  const double m = std::cos(10 * 0.017453), beta = 35 * 0.017453;
  const double p = std::sin(beta) * m, q = std::cos(beta) * m, sum = m + p + q;
  EXPECT_DOUBLE_EQ(weights[1], m / sum);
  EXPECT_DOUBLE_EQ(weights[8], p / sum);
  EXPECT_DOUBLE_EQ(weights[2], q / sum);
  // Positive curvature: the main direction only; methods 2 and 4 never split.
  for (const auto& [method, curvature] : {std::pair{1, 0.5}, std::pair{2, -1.0}, std::pair{4, -1.0}}) {
    kind = 2;
    EXPECT_EQ(overland::FlowWeights(w, method, kind, 0.1, 90, curvature, weights), 3);
    for (int d = 1; d <= 8; ++d) EXPECT_EQ(weights[d], d == 3 ? 1.0 : 0.0) << method << " " << d;
  }
}

TEST(OverlandKernels, TheDropRuleTakesOverWhereTheMainDirectionLeadsUphill) {
  double weights[9];
  // The main direction (east) is uphill: the cell becomes kind 3 and takes the drop rule.
  Window w = Interior({10, 9.5, 10, 11, 10, 10, 10, 10, 10});
  int kind = 2;
  EXPECT_EQ(overland::FlowWeights(w, 2, kind, 0.1, 90, 0.0, weights), 1);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(weights[1], 1.0);
  // Ties: methods 2, 4, 5 take the lowest direction; methods 1, 3 share by the drops.
  Window tie = Interior({10, 9, 10, 9, 10, 10, 10, 10, 10});
  tie.interior = false;
  for (int method : {2, 4, 5}) {
    kind = 3;
    EXPECT_EQ(overland::FlowWeights(tie, method, kind, 0, 0, 0, weights), 1);
    EXPECT_EQ(weights[1], 1.0);
    EXPECT_EQ(weights[3], 0.0);
  }
  kind = 3;
  EXPECT_EQ(overland::FlowWeights(tie, 1, kind, 0, 0, 0, weights), 1);
  EXPECT_DOUBLE_EQ(weights[1], 0.5);
  EXPECT_DOUBLE_EQ(weights[3], 0.5);
  // A flat interior cell: no drop above 1e-5, no outflow, main direction 0.
  const Window flat = Interior({10, 10, 10, 10, 10 + 1e-6, 10, 10, 10, 10});
  const overland::Direction d = overland::FlowDirection(flat);
  kind = d.kind;
  EXPECT_EQ(overland::FlowWeights(flat, 2, kind, d.slope, d.aspect, 0, weights), 0);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(weights[k], 0.0);
}

overland::Settings Iteration() {
  overland::Settings s;
  s.maxErrorVelocity = 1e-6;
  s.maxStepsVelocity = 50;
  s.minSubTimeStep = 60;
  s.maxSubTimeStep = 900;
  return s;
}

TEST(OverlandKernels, VelocitiesAndFluxes) {
  const overland::LanduseParams other;  // kind 3, K_ST 10
  const overland::CellLanduse lu{&other, 0.5, 0};
  const overland::Settings s = Iteration();
  const Window w = Interior({10, 0, 10, 10, 10, 10, 10, 10, 10});  // a drop of 10 m to the north
  double weights[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};
  double v[9] = {}, f[9] = {};
  // Method 5: never faster than distance / (20 minSubTimeStep).
  overland::Velocities(w, 5, 2, weights, 0.5, lu, 0.9, s, v, f);
  EXPECT_DOUBLE_EQ(v[1], 10.0 / (20 * 60));
  EXPECT_DOUBLE_EQ(f[1], v[1] * 10 * 0.5);
  EXPECT_DOUBLE_EQ(f[0], f[1]);
  // A film below 1e-4 m does not move.
  overland::Velocities(w, 5, 2, weights, 5e-5, lu, 0.9, s, v, f);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(f[1], 0.0);
  // Methods 1 to 4: the converged Strickler velocity v = k h^(2/3) sqrt(S) with h = Q / v / width.
  const double depth = 0.01;
  overland::Velocities(w, 2, 2, weights, depth, lu, 1e9, s, v, f);
  const double S = 1.0, Q = std::min(2 * 100 * 10 / 900.0, 100 * depth / 900.0);
  const double h = Q / v[1] / 10;
  EXPECT_NEAR(v[1], 10 * std::pow(h, 0.66667) * std::sqrt(S), 1e-5);
  EXPECT_NEAR(f[1], Q, 1e-5 * Q);  // the flux is the limited discharge (to the iteration's tolerance)
  for (int d = 2; d <= 8; ++d) EXPECT_EQ(f[d], 0.0);
}

TEST(OverlandKernels, ANeighbourAtTheCellsLevelTakesNothing) {
  const overland::LanduseParams other;
  const overland::CellLanduse lu{&other, 0.5, 0};
  const overland::Settings s = Iteration();
  // Main direction south (drop 1 m); the cosine split gives both sides a share, but one side lies at the
  // cell's level: south-east (before the main direction) or south-west (the last direction computed).
  struct Case {
    int flat, sloped;
  };
  for (const int method : {1, 3}) {
    for (const Case k : {Case{4, 6}, Case{6, 4}}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", level neighbour " << k.flat);
      std::vector<double> levels = {10, 11, 11, 11, 0, 9, 0, 11, 11};
      levels[static_cast<std::size_t>(k.flat)] = 10;
      levels[static_cast<std::size_t>(k.sloped)] = 9.5;
      const Window w = Interior(levels);
      const overland::Direction dir = overland::FlowDirection(w);
      int kind = dir.kind;
      double weights[9];
      ASSERT_EQ(overland::FlowWeights(w, method, kind, dir.slope, dir.aspect, 0.0, weights), 5);
      ASSERT_GT(weights[k.flat], 0.0);  // the share is kept, as the uphill cut spares a level neighbour
      double v[9] = {}, f[9] = {};
      overland::Velocities(w, method, kind, weights, 0.01, lu, 1e9, s, v, f);
      EXPECT_EQ(v[k.flat], 0.0);
      EXPECT_EQ(f[k.flat], 0.0);
      // The other two carry what they carry without that share.
      double without[9];
      std::copy(weights, weights + 9, without);
      without[k.flat] = 0;
      double v0[9] = {}, f0[9] = {};
      overland::Velocities(w, method, kind, without, 0.01, lu, 1e9, s, v0, f0);
      for (const int d : {5, k.sloped}) {
        EXPECT_GT(f[d], 0.0) << d;
        EXPECT_EQ(f[d], f0[d]) << d;
      }
    }
  }
}

TEST(OverlandKernels, StricklerCoefficientOfTheLandUse) {
  overland::Settings s;
  s.minDepthCropRoughness = 0.01;
  s.maxStepsANL = 20;
  s.maxErrorANL = 1e-6;
  // Other land use: SR_K_ST whatever the flow (10 when not given).
  overland::LanduseParams other;
  EXPECT_EQ(overland::StricklerCoefficient({&other, 0.5, 0}, 0.3, 0.02, 0.1, s), 10.0);
  other.K_ST = 25;
  EXPECT_EQ(overland::StricklerCoefficient({&other, 0.5, 0}, 3.0, 2.0, 1.0, s), 25.0);
  // Residue cover: the coefficients of the Reynolds number's range (20000 takes the second set).
  overland::LanduseParams residue;
  residue.cultivation = 1;
  residue.coeff1[0] = 2, residue.coeff1[1] = 0.5, residue.coeff1[2] = 0.3;
  residue.coeff2[0] = 3, residue.coeff2[1] = 0.2, residue.coeff2[2] = 0.1;
  const double c = 0.25;
  const auto expected = [&](const double* k, double Re) { return 1 / (k[0] * std::pow(100 * c, k[1]) / std::pow(Re, k[2])); };
  EXPECT_DOUBLE_EQ(overland::StricklerCoefficient({&residue, c, 0}, 0.1, 0.05, 0.1, s), expected(residue.coeff2, 20000));
  EXPECT_DOUBLE_EQ(overland::StricklerCoefficient({&residue, c, 0}, 0.1, 0.049, 0.1, s),
                   expected(residue.coeff1, 4000000 * 0.1 * 0.049));
  // Row crops: thin stems or a shallow flow see the soil only.
  overland::LanduseParams crops;
  crops.cultivation = 2;
  crops.K_ST = 20;
  EXPECT_EQ(overland::StricklerCoefficient({&crops, 0.5, 0.0009}, 0.1, 0.05, 0.1, s), 20.0);
  EXPECT_EQ(overland::StricklerCoefficient({&crops, 0.5, 0.005}, 0.1, 0.009, 0.1, s), 20.0);
  // With stems: sqrt(8g / (h^(1/3) (8g / (K^2 h^(1/3)) + lambda))), below the soil's own coefficient.
  const overland::StemDrag drag = overland::RowCropDrag(crops, 0.005, 0.1, 0.05, 0.1, s);
  const double h3 = std::pow(0.05, 0.3333);
  const double k = std::sqrt(78.5272 / (h3 * (78.5272 / (400 * h3) + drag.lambda)));
  EXPECT_GT(drag.lambda, 0);
  EXPECT_DOUBLE_EQ(overland::StricklerCoefficient({&crops, 0.5, 0.005}, 0.1, 0.05, 0.1, s), k);
  EXPECT_LT(k, 20.0);
}

TEST(OverlandKernels, StemDragOfRowCrops) {
  // The drag coefficient by the stem Reynolds number.
  EXPECT_DOUBLE_EQ(overland::DragCoefficient(799, 1.5), 3.07 * std::pow(799, -0.168));
  EXPECT_EQ(overland::DragCoefficient(800, 1.5), 1.0);
  EXPECT_EQ(overland::DragCoefficient(8000, 1.5), 1.2);
  EXPECT_EQ(overland::DragCoefficient(10000, 1.7), 1.7);
  // Without iterations the wake length keeps its start value and the water-level factor is 0.4.
  overland::LanduseParams crops;
  crops.cultivation = 2;
  overland::Settings s;
  s.maxStepsANL = 0;
  const overland::StemDrag fixed = overland::RowCropDrag(crops, 0.004, 0.2, 0.05, 0.1, s);
  EXPECT_DOUBLE_EQ(fixed.wakeLength, 50 * 0.004);
  EXPECT_DOUBLE_EQ(fixed.delta, 0.4);
  EXPECT_EQ(fixed.cW, 1.0);  // Re_P = 800
  s.maxStepsANL = 30;
  s.maxErrorANL = 1e-9;
  const overland::StemDrag iterated = overland::RowCropDrag(crops, 0.004, 0.2, 0.05, 0.1, s);
  EXPECT_NE(iterated.wakeLength, fixed.wakeLength);
  // The converged wake length is the fixed point of its iteration.
  const double I = 1.0 * 0.1 / (0.2 * 0.2) > 0.04 ? 0.2 * 0.2 / 25 : 0.1;
  const double next = 1.0 * 128.9 * 0.004 * std::pow(1 + iterated.wakeLength * 9.8159 * I / (0.5 * 0.04), -2.14);
  EXPECT_NEAR(next, iterated.wakeLength, 1e-8);
}

TEST(OverlandKernels, CrossingTimeAndStableWeights) {
  const double weights[9] = {0, 0.5, 5e-5, 0, 0, 0, 0, 0, 0.5};
  const double v[9] = {0, 0.2, 5.0, 0, 0, 0, 0, 0, 5e-6};
  EXPECT_DOUBLE_EQ(overland::CrossingTime(weights, v, 10), 50);
  const double none[9] = {};
  EXPECT_EQ(overland::CrossingTime(none, v, 10), 1e36);
  const double moved[9] = {0, 0.505, 5e-5, 0.02, 0, 0, 0, 0, 0.5};
  EXPECT_EQ(overland::StableWeightCount(weights, moved), 7);
}

}  // namespace
