// The kernels of the channel cascade: a sub-channel's translation queue and
// its two parallel linear stores.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "routing/cascade.h"

namespace test_routing_cascade {

TEST(RoutingCascade, OneStoreRecedesTowardsANewInput) {
  // One sub-channel, one sub-interval, delay 0, no flood plain: the input
  // leaves the translation in its own step and only the store delays it.
  const double x0 = 4, x1 = 1, cm = std::exp(-1.0 / 3), cf = std::exp(-1.0 / 9);
  std::vector<double> queue{0, x0, x0};  // positions 1 and 2
  std::vector<double> input{0, x1};
  double* q[] = {queue.data()};
  const double* in[] = {input.data()};
  const double decay[] = {1};
  double previous[] = {0, x0}, out[] = {0, 0};
  int fill = 1;
  for (int n = 1; n <= 8; ++n) {
    fill = routing::TranslateSubChannel(q, in, decay, 0, 0, 1, 1, 0, fill);
    EXPECT_EQ(fill, 1);
    EXPECT_EQ(queue[1], x1);
    routing::StoreSubChannel(queue.data(), 1, 0, 0, cm, cf, previous, out);
    EXPECT_NEAR(out[1], x1 + (x0 - x1) * std::pow(cm, n), 1e-12) << n;
    EXPECT_EQ(previous[1], out[1]);
  }
}

TEST(RoutingCascade, TheFloodPlainStoreTakesItsShareOfTheInput) {
  // All water on the flood plains (a = b = 1): the flood-plain constant alone.
  const double cf = std::exp(-1.0 / 2);
  const double in[] = {0, 3, 3};
  double previous[] = {0, 1, 5}, out[3] = {};
  routing::StoreSubChannel(in, 2, 1, 1, 0.1, cf, previous, out);
  EXPECT_DOUBLE_EQ(out[1], cf * 1 + (1 - cf) * 3);
  EXPECT_DOUBLE_EQ(out[2], cf * 5 + (1 - cf) * 3);
  // A share that changes mixes both stores.
  double previous2[] = {0, 2};
  routing::StoreSubChannel(in, 1, .25, .5, .8, .4, previous2, out);
  EXPECT_DOUBLE_EQ(out[1], .4 * 2 * .5 + .6 * 3 * .25 + .8 * 2 * .5 + .2 * 3 * .75);
}

// Two sub-intervals, a largest delay of 3: the region holds 5 positions and 2
// more follow it. The queue holds 11..17 at positions 1..7; the last queued
// position is 3 (delay 1).
struct Queue {
  std::vector<double> water{0, 11, 12, 13, 14, 15, 16, 17};
  std::vector<double> tracer = std::vector<double>(8, 2.0);
  double* rows[2] = {water.data(), tracer.data()};
  int Translate(double first, double second, int delay) {
    input = {0, first, second};
    inputTracer = {0, 7, 8};
    const double* in[] = {input.data(), inputTracer.data()};
    const double decay[] = {1, .5};
    return routing::TranslateSubChannel(rows, in, decay, 1, 0, 5, 2, delay, 3);
  }
  std::vector<double> input, inputTracer;
};

TEST(RoutingCascade, AGrowingDelayFillsTheGapWithTheSmallerValue) {
  Queue a;
  EXPECT_EQ(a.Translate(5, 6, 3), 5);
  // Positions 4 and 5 took the first new value (5 < 13), the new ones came
  // at 6 and 7; then everything moved on by two.
  EXPECT_EQ(a.water, (std::vector<double>{0, 13, 5, 5, 5, 6, 5, 6}));
  EXPECT_EQ(a.tracer[2], 7 * .5);  // moved tracer values decay
  Queue b;
  b.Translate(50, 60, 3);
  EXPECT_EQ(b.water[2], 13);  // the last queued value was the smaller
  EXPECT_EQ(b.water[3], 13);
  EXPECT_EQ(b.tracer[2], 2 * .5);
}

TEST(RoutingCascade, AnUnchangedDelayFollowsOnAndAShrinkingOneOverwrites) {
  Queue same;
  EXPECT_EQ(same.Translate(5, 6, 1), 3);
  EXPECT_EQ(same.water[1], 13);  // the queued value leaves first
  EXPECT_EQ(same.water[2], 5);
  EXPECT_EQ(same.water[3], 6);
  Queue shorter;
  EXPECT_EQ(shorter.Translate(5, 6, 0), 2);
  EXPECT_EQ(shorter.water[1], 5);  // the new values took the queued one's place
  EXPECT_EQ(shorter.water[2], 6);
}

TEST(RoutingCascade, PeakOfTheSubIntervals) {
  const double a[] = {99, 1, 4, 2};
  EXPECT_EQ(routing::PeakOf(a, 3), 4);
  EXPECT_EQ(routing::PeakOf(a, 1), 1);
  EXPECT_EQ(routing::PeakOf(a, 0), 1);
}

}  // namespace
