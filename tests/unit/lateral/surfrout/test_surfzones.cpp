// Kernels of the surface routing's set-up and runoff concentration: the
// inner-step limits, the plan curvature and its gap fill, the zone of a flow
// time, the zone queues and the linear storages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lateral/surfrout/surfzones.h"

namespace test_surfzones {

constexpr double ND = -9999;

TEST(SurfaceRoutingKernels, InnerStepLimitsBecomeIntegerFractionsOfTheSubStep) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const struct {
    double s, value, expected;
  } cases[] = {
      {3600, 1000, 1200},      {3600, 7, 3600.0 / 514}, {3600, 10, 10},     {3600, 7200, 3600},
      {3600, 0, 3600},         {3600, -5, 3600},        {3600, inf, 3600},  {3600, nan, 3600},
      {86400.0 / 24, 7200, 3600}, {3600, 3600, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(surfrout::IntegerFractionOfSubStep(c.s, c.value), c.expected);
  }
}

TEST(SurfaceRoutingKernels, PlanCurvatureOfSimpleSurfaces) {
  // An inclined plane, a flat window, and a window whose gradient vanishes by symmetry.
  const double plane[9] = {3, 4, 5, 2, 3, 4, 1, 2, 3};
  const double flat[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  const double bowl[9] = {2, 1, 2, 1, 0, 1, 2, 1, 2};
  EXPECT_DOUBLE_EQ(surfrout::PlanCurvature(plane, 10, ND), 0.0);
  EXPECT_DOUBLE_EQ(surfrout::PlanCurvature(flat, 10, ND), 0.0);
  EXPECT_DOUBLE_EQ(surfrout::PlanCurvature(bowl, 10, ND), 0.0);
  // A valley across a north-south slope: D = 1/L^2, H = 1/L, E = F = G = 0 -> 2 D.
  const double valley[9] = {0, 1, 0, 1, 0, 1, 0, -1, 0};
  EXPECT_DOUBLE_EQ(surfrout::PlanCurvature(valley, 2, ND), 2 * 1.0 / 4);
  const double gap[9] = {0, 1, 0, 1, ND, 1, 0, -1, 0};
  EXPECT_EQ(surfrout::PlanCurvature(gap, 2, ND), ND);
}

TEST(SurfaceRoutingKernels, NeighbourMeanSkipsMissingValuesAndTheBorder) {
  double r0[4] = {0, 0, 0, 0}, r1[4] = {0, 1, ND, 3}, r2[4] = {0, ND, ND, 5};
  double* grid[3] = {r0, r1, r2};
  EXPECT_DOUBLE_EQ(surfrout::NeighbourMean(grid, 2, 2, 2, 3, ND), (1 + 3 + 5) / 3.0);
  EXPECT_EQ(surfrout::NeighbourMean(grid, 1, 1, 2, 3, ND), ND);  // its three neighbours are all missing
  EXPECT_DOUBLE_EQ(surfrout::NeighbourMean(grid, 1, 2, 2, 3, ND), (1 + 3 + 5) / 3.0);
  r1[1] = ND;
  r1[3] = ND;
  r2[3] = ND;
  EXPECT_EQ(surfrout::NeighbourMean(grid, 2, 2, 2, 3, ND), ND);
}

TEST(SurfaceRoutingKernels, ZoneOfAFlowTime) {
  const struct {
    double flowTime;
    int zone;
    bool bad;
  } cases[] = {{0.5, 0, false}, {1.0, 1, false}, {1.7, 1, false}, {3.0, 3, false},
               {-0.5, 1, true}, {ND, 1, true},   {std::nan(""), 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flowTime);
    bool bad = !c.bad;
    EXPECT_EQ(surfrout::ZoneOfFlowTime(c.flowTime, ND, bad), c.zone);
    EXPECT_EQ(bad, c.bad);
  }
}

TEST(SurfaceRoutingKernels, ZoneQueuesShiftTowardTheOutletAndAccumulateFromTheTop) {
  zonerecord q[4];
  for (int k = 0; k <= 3; ++k) q[k] = zonerecord{10.0 * k, 100.0 * k, double(k), 0.1 * k, 1000.0 * k};
  surfrout::ShiftQueue(q, 3);
  EXPECT_EQ(q[0].valueSum, 0);  // zone 0 untouched
  EXPECT_EQ(q[1].valueSum, 200);
  EXPECT_EQ(q[2].weightSum, 30);
  EXPECT_EQ(q[2].cellWeightSum, 3000);
  EXPECT_EQ(q[3].weightSum, 0);
  EXPECT_EQ(q[3].valueSum, 0);
  EXPECT_EQ(q[3].cellWeightSum, 0);
  EXPECT_EQ(q[1].code, 1);  // code and share stay
  EXPECT_DOUBLE_EQ(q[2].share, 0.2);

  zonerecord w[4] = {{}, {3, 0, 1, 0, 3}, {1, 0, 2, 0, 1}, {2, 0, 3, 0, 2}};
  surfrout::AccumulateFromTheTop(w, 3);
  EXPECT_EQ(w[1].weightSum, 6);
  EXPECT_EQ(w[2].cellWeightSum, 3);
  EXPECT_EQ(w[3].cellWeightSum, 2);
  EXPECT_EQ(w[1].valueSum, 0);
}

TEST(SurfaceRoutingKernels, LinearStorages) {
  // dt 60, k 120: a = exp(-0.5); 1.0 in after 2.0 out gives 1.60653.
  const double a = surfrout::RetentionFactor(60, 120);
  EXPECT_DOUBLE_EQ(a, std::exp(-0.5));
  EXPECT_NEAR(surfrout::StorageOutflow(1.0, 2.0, a), 1.60653, 5e-6);
  // No retention: the outflow is the inflow.
  EXPECT_EQ(surfrout::RetentionFactor(60, 0), 0.0);
  EXPECT_EQ(surfrout::StorageOutflow(1.25, 9.0, 0.0), 1.25);
  // Concentrations mixed by the water each part brings; 0 without outflow.
  const double out = surfrout::StorageOutflow(1.0, 2.0, a);
  EXPECT_DOUBLE_EQ(surfrout::StorageConcentration(1.0, 5.0, 2.0, 1.0, a, out),
                   (1.0 * 5.0 * (1 - a) + 2.0 * 1.0 * a) / out);
  EXPECT_EQ(surfrout::StorageConcentration(0, 5, 0, 1, a, 0), 0.0);
  EXPECT_EQ(surfrout::TotalRunoffConcentration(0, 3, 0, 4, 0, 5), 0.0);
  EXPECT_DOUBLE_EQ(surfrout::TotalRunoffConcentration(1, 3, 1, 4, 2, 5), (3 + 4 + 10) / 4.0);
  // The outflow of zone 1 is its mean; 0 when it holds no weight.
  EXPECT_EQ(surfrout::RecordMean(zonerecord{0, 5, 1, 1, 0}), 0.0);
  EXPECT_DOUBLE_EQ(surfrout::RecordMean(zonerecord{0, 6, 1, 1, 4}), 1.5);
}

}  // namespace
