// Channel hydraulics kernels of the discharge routing.
#include <gtest/gtest.h>

#include <cmath>

#include "routing/wqtable.h"

namespace test_routing_wqtable {

using routing::ChannelParameters;

// A table of rows 1..intervals+1 built for the channel p.
routing::wqtable Table(const ChannelParameters& p, const routing::TableSettings& s, double divisor = 1) {
  routing::wqtable w;
  // Rows count from 1, so index 0 stays unused: 3 intervals need rows 1 to 4 and therefore columns
  // of 5 elements.
  const auto n = static_cast<std::size_t>(s.nIntervals) + 2;
  for (auto* column : {&w.q, &w.qmm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df, &w.floodShare})
    column->assign(n, 0.0);
  routing::FillTableRows(p, s, divisor, w);
  return w;
}

// With 150 km2, specific discharges of 1 to 2000 l/s/km2 become 0.15 to 300 m3/s, enough to take a
// table from flow within the 1.2 m banks to flooded plains.
ChannelParameters River() {
  ChannelParameters p;
  p.widthMain = 8;
  p.widthFlood = 60;
  p.depthMain = 1.2;
  p.manningMain = 30;
  p.manningFlood = 15;
  p.slopeRoot = std::sqrt(0.002);
  p.channelLength = 5000;
  p.channelArea = 150;
  return p;
}

TEST(RoutingKernels, ChannelValuesOfZeroOrLessTakeTheirDefaults) {
  // Zero and a negative value both count as not given, so the boundary itself must yield the
  // default too.
  for (double bad : {0.0, -3.0}) {
    std::array<double, 10> values;
    values.fill(bad);
    const ChannelParameters p = routing::ChannelParametersWithDefaults(values);
    EXPECT_EQ(p.storConstMain, .01);
    EXPECT_EQ(p.storConstFlood, .01);
    EXPECT_EQ(p.widthMain, .1);
    EXPECT_EQ(p.widthFlood, .1);
    EXPECT_EQ(p.depthMain, .1);
    EXPECT_EQ(p.manningMain, 1.0);
    EXPECT_EQ(p.manningFlood, 1.0);
    EXPECT_EQ(p.slopeRoot, .0316);
    EXPECT_EQ(p.channelLength, 1.0);
    EXPECT_EQ(p.channelArea, 1e-6);
  }
  // The values all differ, so a swapped position shows up. The eighth is the slope itself, while
  // the struct keeps its root: sqrt(0.0004) = 0.02.
  const ChannelParameters p = routing::ChannelParametersWithDefaults({2, 3, 4, 5, 6, 7, 8, 0.0004, 9, 10});
  EXPECT_EQ(p.storConstMain, 2);
  EXPECT_EQ(p.storConstFlood, 3);
  EXPECT_EQ(p.widthMain, 4);
  EXPECT_EQ(p.widthFlood, 5);
  EXPECT_EQ(p.depthMain, 6);
  EXPECT_EQ(p.manningMain, 7);
  EXPECT_EQ(p.manningFlood, 8);
  EXPECT_DOUBLE_EQ(p.slopeRoot, 0.02);
  EXPECT_EQ(p.channelLength, 9);
  EXPECT_EQ(p.channelArea, 10);
}

TEST(RoutingKernels, ManningVelocityEvaluatesWithTheExponentOfTheModel) {
  // One evaluation from u = 2: A = 5, h = 1, R = 5/7.
  double depth = 0, radius = 0, velocity = 2;
  // The wetted area is discharge over velocity, 10 / 2 = 5, and the depth is 5 / 5 = 1. The radius
  // is 5 / (5 + 2 * 1), which gives a new velocity of about 0.959.
  const double v = routing::ManningVelocity(10, 5, depth, radius, velocity, 30, 0.04, 0, 1);
  EXPECT_DOUBLE_EQ(depth, 1);
  EXPECT_DOUBLE_EQ(radius, 5.0 / 7);
  EXPECT_DOUBLE_EQ(v, std::pow(5.0 / 7, 0.66667) * 30 * 0.04);
  // The exponent is the rounded 0.66667. Replacing it by an exact 2/3 would shift results by about
  // one part in a million, which this line detects.
  EXPECT_NE(v, std::pow(5.0 / 7, 2.0 / 3) * 30 * 0.04);
  // The velocity argument is both the starting value and the place where the result is left, so a
  // caller can continue from it.
  EXPECT_EQ(velocity, v);

  // Two evaluations: the second starts from the first.
  double d2 = 0, r2 = 0, u2 = 2;
  const double second = routing::ManningVelocity(10, 5, d2, r2, u2, 30, 0.04, 0, 2);
  double d1 = 0, r1 = 0, u1 = v;
  EXPECT_DOUBLE_EQ(second, routing::ManningVelocity(10, 5, d1, r1, u1, 30, 0.04, 0, 1));

  // A tolerance that the first evaluation meets stops there.
  double d3 = 0, r3 = 0, u3 = 2;
  // The velocity moves from 2 to about 0.959, a change of 1.04 that is below the tolerance of 10,
  // so the remaining 49 evaluations are not used.
  EXPECT_DOUBLE_EQ(routing::ManningVelocity(10, 5, d3, r3, u3, 30, 0.04, 10, 50), v);
}

TEST(RoutingKernels, ManningVelocityReproducesAWorkedExample) {
  // Rectangular channel 3 m wide, 1 m deep, n = 0.013, slope 0.001:
  // R = 3/5 m, V = R^(2/3) S^(1/2) / n = 1.730 m/s, Q = 5.19 m3/s.
  const double k = 1 / 0.013;
  // The hand calculation uses the exact exponent 2/3 and the kernel stops at a tolerance, hence
  // the comparisons with margins below.
  const double expectedVelocity = std::pow(0.6, 2.0 / 3) * std::sqrt(0.001) * k;
  double depth = 0, radius = 0, velocity = 1;
  const double v = routing::ManningVelocity(3 * expectedVelocity, 3, depth, radius, velocity, k, std::sqrt(0.001),
                                            routing::kVelocityTolerance, routing::kVelocityEvaluations);
  EXPECT_NEAR(expectedVelocity, 1.730, 0.001);
  EXPECT_NEAR(v, expectedVelocity, 0.005);
  EXPECT_NEAR(depth, 1.0, 0.005);
  EXPECT_NEAR(radius, 0.6, 0.002);
}

TEST(RoutingKernels, ManningVelocityOfNoDischargeIsZero) {
  // Depth and radius start at 7 so that the zeros expected below prove they were overwritten.
  double depth = 7, radius = 7, velocity = 1;
  EXPECT_EQ(routing::ManningVelocity(0, 5, depth, radius, velocity, 30, 0.04, .005, 50), 0);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(radius, 0);
}

TEST(RoutingKernels, TableRowsAreLogarithmicallySpacedFromTheSmallest) {
  ChannelParameters p;
  const routing::wqtable w = Table(p, {1, 1000, 3, 60});
  ASSERT_EQ(w.Rows(), 4);
  const double expected[] = {0, 1, 10, 100, 1000};
  for (int r = 1; r <= 4; ++r) {
    EXPECT_NEAR(w.q[r], expected[r], 1e-9 * expected[r]) << r;
    // One l/s/km2 is 0.0036 mm per hour; the factor 60 / 60 scales this to the time step in
    // minutes.
    EXPECT_DOUBLE_EQ(w.qmm[r], .0036 * w.q[r] * 60 / 60) << r;
    EXPECT_DOUBLE_EQ(w.Q[r], w.q[r] / 1000 * p.channelArea) << r;
  }
}

TEST(RoutingKernels, RowsWithinTheBanksHaveNoFloodPlainFlow) {
  ChannelParameters p = River();
  p.depthMain = 50;  // never reached
  const routing::wqtable w = Table(p, {1, 2000, 20, 60});
  for (int r = 1; r <= w.Rows(); ++r) {
    EXPECT_LE(w.dm[r], p.depthMain);
    EXPECT_EQ(w.vf[r], 0) << r;
    EXPECT_EQ(w.df[r], 0) << r;
    EXPECT_EQ(w.Rf[r], 0) << r;
    EXPECT_EQ(w.floodShare[r], 0) << r;
    EXPECT_EQ(w.v[r], w.vm[r]) << r;
    EXPECT_DOUBLE_EQ(w.t[r], p.channelLength / w.v[r] / 3600) << r;
    // Manning's formula holds within the velocity tolerance.
    const double radius = p.widthMain * w.dm[r] / (p.widthMain + 2 * w.dm[r]);
    EXPECT_NEAR(w.vm[r], std::pow(radius, 0.66667) * p.manningMain * p.slopeRoot, routing::kVelocityTolerance);
    if (r > 1) {
      EXPECT_LE(w.t[r], w.t[r - 1]) << r;
    }
  }
}

TEST(RoutingKernels, FloodPlainRowsShareTheWaterLevel) {
  const ChannelParameters p = River();
  const routing::wqtable w = Table(p, {1, 2000, 30, 60});
  // Counting the flooded rows keeps the test from passing merely because the loop skipped every
  // row.
  int floodRows = 0;
  for (int r = 1; r <= w.Rows(); ++r) {
    if (w.floodShare[r] == 0) continue;
    ++floodRows;
    // Both parts have one water surface, so the main channel is deeper than the flood plain by
    // exactly the bank height, apart from the level tolerance.
    EXPECT_NEAR(w.dm[r] - w.df[r], p.depthMain, routing::kLevelTolerance) << r;
    EXPECT_GT(w.floodShare[r], 0);
    EXPECT_LT(w.floodShare[r], 1);
    EXPECT_GE(w.v[r], std::min(w.vm[r], w.vf[r]));
    EXPECT_LE(w.v[r], std::max(w.vm[r], w.vf[r]));
    // The mean velocity weights the two parts by the flood share: a share of 0.25 with 2 m/s and 1
    // m/s would give 1.75 m/s.
    EXPECT_DOUBLE_EQ(w.v[r], (1 - w.floodShare[r]) * w.vm[r] + w.floodShare[r] * w.vf[r]);
  }
  EXPECT_GT(floodRows, 5);
  EXPECT_LT(floodRows, w.Rows());
}

TEST(RoutingKernels, AChannelOfDefaultValuesKeepsFlowingInEveryRow) {
  // The defaults carry a few millilitres per second, where the absolute
  // velocity tolerance stops the iteration long before it settles: the flood
  // plains must not take more than the channel carries, and a row without
  // mean-channel velocity must not leave the rows below without a start.
  const routing::wqtable w = Table(ChannelParameters{}, {1, 2000, 30, 60});
  for (int r = 1; r <= w.Rows(); ++r) {
    EXPECT_GT(w.v[r], 0) << r;
    // Travel time is length over velocity, so a row whose velocity dropped to zero would have no
    // finite time.
    EXPECT_TRUE(std::isfinite(w.t[r])) << r;
    EXPECT_GE(w.floodShare[r], 0) << r;
    EXPECT_LE(w.floodShare[r], 1) << r;
    EXPECT_GE(w.vm[r], 0) << r;
    EXPECT_GE(w.vf[r], 0) << r;
  }
}

TEST(RoutingKernels, DischargeIsDividedByTheGivenDivisor) {
  const ChannelParameters p = River();
  const routing::wqtable whole = Table(p, {1, 2000, 10, 60}, 1);
  const routing::wqtable half = Table(p, {1, 2000, 10, 60}, 2);
  for (int r = 1; r <= whole.Rows(); ++r) EXPECT_DOUBLE_EQ(half.Q[r], whole.Q[r] / 2) << r;
}

TEST(RoutingKernels, TableRowOfARunoff) {
  // Rows of 1, 10, 100 and 1000 l/s/km2 at a step of 60 minutes.
  const double dt = 60, qMin = 1, nIntervals = 3;
  const double logStep = std::log(1000.0) / 3;
  const auto mm = [&](double specific) { return specific * dt / 16666.668; };
  struct Case {
    double specific;
    int row;
  };
  // For 50 the position is ln(50) / ln(10) = 1.7 steps above the smallest, hence row 2. Values
  // outside the table are held at row 1 or row 4. The cases stay just beside the row limits, such
  // as 9.5 and 10.5, because rounding could decide a value exactly on one.
  const Case cases[] = {{50, 2}, {0, 1}, {2000, 4}, {0.5, 1}, {1.5, 1}, {9.5, 1}, {10.5, 2},
                        {999, 3}, {1001, 4}, {1e300, 4}, {-5, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(routing::TableRow(mm(c.specific), dt, qMin, logStep, nIntervals), c.row) << c.specific;
  // A step of zero or less, or a runoff that is not a number, gives no usable position and falls
  // back to the first row.
  EXPECT_EQ(routing::TableRow(mm(500), dt, qMin, 0, nIntervals), 1);
  EXPECT_EQ(routing::TableRow(mm(500), dt, qMin, -1, nIntervals), 1);
  EXPECT_EQ(routing::TableRow(std::nan(""), dt, qMin, logStep, nIntervals), 1);
}

// Dividing the channel by n shrinks the spread of travel times to (tFirst - tLast) / n, which must
// not exceed dt in hours. For 10 h and 1 h, a 30 minute step needs 9 / 0.5 = 18 sub-channels.
TEST(RoutingKernels, SubChannelCountIsTheSmallestThatKeepsTheSpreadWithinAStep) {
  struct Case {
    double tFirst, tLast, dt;
  };
  const Case cases[] = {{1, 0.5, 60}, {2, 1, 60},     {10, 1, 60},  {10, 1, 30},    {0.5, 2, 60},
                        {3.01, 1, 60}, {1e5, 3, 15}, {48.2, 0.7, 1440}, {7.25, 0.25, 5}};
  for (const Case& c : cases) {
    // The count by counting up from 1 as the test reads.
    double expected = 1;
    // The condition is evaluated in its divided form at each count, since rounding may decide
    // cases that meet the limit exactly. The case of 1e5 h counts up to about 400,000.
    if (c.tFirst > c.tLast + c.dt / 60)
      for (expected = 2; !(c.tFirst / expected <= c.tLast / expected + c.dt / 60);) expected += 1;
    EXPECT_EQ(routing::SubChannelCount(c.tFirst, c.tLast, c.dt), expected) << c.tFirst << " " << c.tLast;
  }
}

TEST(RoutingKernels, StorageDelayAndElementCount) {
  // 2.5 h through 2 sub-channels in steps of 60 min split 3 times: 3.75 sub-intervals.
  EXPECT_EQ(routing::StorageDelay(2.5, 2, 60, 3), 3);
  // A travel time shorter than one sub-interval is cut to a delay of 0, yet the storage still
  // needs one element, as the last line shows.
  EXPECT_EQ(routing::StorageDelay(0.2, 1, 60, 1), 0);
  EXPECT_EQ(routing::StorageElementCount(3, 3, 2), 12);
  EXPECT_EQ(routing::StorageElementCount(0, 1, 1), 1);
}

TEST(RoutingKernels, RecessionFactorAndStorageConstant) {
  // The factor is exp(-1 / k) and the constant is recovered as -1 / ln(factor). Even k = 0.01
  // gives a factor near 4e-44, which a double still holds.
  for (double k : {0.01, 0.5, 3.0, 120.0})
    EXPECT_NEAR(routing::StorageConstant(routing::RecessionFactor(k)), k, 1e-9 * k);
  EXPECT_DOUBLE_EQ(routing::RecessionFactor(1), std::exp(-1.0));
  // ln(1) is 0 and would make the division fail, so a factor of 1 returns 0. Factors of 0 or less
  // have no logarithm and return the marker -9999.
  EXPECT_EQ(routing::StorageConstant(1), 0);
  EXPECT_EQ(routing::StorageConstant(0), -9999);
  EXPECT_EQ(routing::StorageConstant(-0.5), -9999);
}

TEST(RoutingKernels, RateAndDepthConversions) {
  // 1 m3/s over 10 km2 in a step of 60 minutes is 0.36 mm.
  EXPECT_DOUBLE_EQ(routing::RateToDepth(1, 10, 60), 0.36);
  // The way back is held to a margin instead of exact equality, so the two conversions need to be
  // inverse only to about 1e-8.
  EXPECT_NEAR(routing::DepthToRate(0.36, 10, 60), 1, 1e-8);
  EXPECT_NEAR(routing::DepthToRate(routing::RateToDepth(42, 3.5, 15), 3.5, 15), 42, 1e-6);
}

TEST(RoutingKernels, MixConcentration) {
  EXPECT_EQ(routing::MixConcentration(1, 3, 1, 1), 2);
  // Flows weight by magnitude, so a negative one still counts: (1 * 1 + 3 * 3) / (1 + 3) = 2.5.
  // Without any flow the result is 0, not a division by zero.
  EXPECT_EQ(routing::MixConcentration(1, 3, -1, 3), 2.5);
  EXPECT_EQ(routing::MixConcentration(1, 3, 0, 0), 0);
}

}  // namespace
