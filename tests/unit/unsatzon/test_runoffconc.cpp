// Runoff concentration kernels: the flow-time zone of a cell, the shift of
// a queue, the linear storage with the concentration of its outflow, the
// decay factor of a radioactive tracer and the start-of-step soil and snow
// temperature profiles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "unsatzon/runoffconc.h"

namespace test_runoffconc {

using namespace unsatzon;

constexpr double kNodata = -9999;

TEST(FlowTimeZones, ZoneOfAFlowTime) {
  struct Case {
    double seconds, stepMinutes;
    int zone;
    bool invalid;
  };
  const Case cases[] = {
      {1, 60, 1, false},       {3600, 60, 1, false}, {3601, 60, 2, false}, {7200, 60, 2, false},
      {7201, 60, 3, false},    {3601, 120, 1, false}, {900, 15, 1, false},  {901, 15, 2, false},
      {86400, 1440, 1, false}, {0, 60, 1, false},
      // A negative, missing or non-finite flow time: the first zone, so the runoff reaches the outlet.
      {-5, 60, 1, true},       {kNodata, 60, 1, true}, {HUGE_VAL, 60, 1, true}, {NAN, 60, 1, true},
      // The bound of a queue: 100000 zones of the step, beyond it one more (refused by the callers), even
      // where the zone number leaves the range of an int.
      {3.6e8, 60, zonequeue::kMaxFlowTimeZones, false}, {6e6, 1, zonequeue::kMaxFlowTimeZones, false},
      {3.6e8 + 1, 60, zonequeue::kMaxFlowTimeZones + 1, false}, {1e11, 60, zonequeue::kMaxFlowTimeZones + 1, false},
      {1e14, 60, zonequeue::kMaxFlowTimeZones + 1, false}, {1e300, 1, zonequeue::kMaxFlowTimeZones + 1, false},
  };
  for (const Case& c : cases) {
    bool invalid = !c.invalid;
    EXPECT_EQ(zonequeue::FlowTimeZone(c.seconds, c.stepMinutes, kNodata, invalid), c.zone)
        << c.seconds << " s, " << c.stepMinutes;
    EXPECT_EQ(invalid, c.invalid) << c.seconds;
  }
  EXPECT_EQ(zonequeue::LongestFlowTime(60), 3.6e8);
}

TEST(FlowTimeZones, ShiftMovesTheRecordsTowardsTheOutletAndEmptiesTheLast) {
  std::array<zonerecord, 4> q{};
  for (int k = 0; k <= 3; ++k) q[static_cast<std::size_t>(k)] = {10.0 * k, 100.0 * k, double(k), 0.1 * k, 1000.0 * k};
  ShiftQueue(q.data(), 3);
  // Record 0 never moves; codes and shares stay with their places.
  EXPECT_EQ(q[0].weightSum, 0);
  for (int k = 1; k <= 2; ++k) {
    const zonerecord& r = q[static_cast<std::size_t>(k)];
    EXPECT_EQ(r.weightSum, 10.0 * (k + 1));
    EXPECT_EQ(r.valueSum, 100.0 * (k + 1));
    EXPECT_EQ(r.cellWeightSum, 1000.0 * (k + 1));
    EXPECT_EQ(r.code, k);
    EXPECT_DOUBLE_EQ(r.share, 0.1 * k);
  }
  EXPECT_EQ(q[3].weightSum + q[3].valueSum + q[3].cellWeightSum, 0.0);
  EXPECT_EQ(q[3].code, 3);
  // A single zone: the shift empties it.
  std::array<zonerecord, 2> one{};
  one[1] = {1, 2, 1, 1, 3};
  ShiftQueue(one.data(), 1);
  EXPECT_EQ(one[1].weightSum + one[1].valueSum + one[1].cellWeightSum, 0.0);
  EXPECT_EQ(RecordMean(one[1]), 0.0);
}

TEST(LinearStorage, PulseRecedesByTheStorageConstant) {
  // kelsqd = dt = 60 min: a 10 mm pulse gives 10 (1 - 1/e), then that times 1/e.
  const double c = RecessionFactor(60, 60);
  EXPECT_DOUBLE_EQ(c, std::exp(-1.0));
  const double first = StorageOutflow(10, 0, c);
  EXPECT_NEAR(first, 6.3212, 1e-4);
  const double second = StorageOutflow(0, first, c);
  EXPECT_DOUBLE_EQ(second, first * std::exp(-1.0));
  // The pulse leaves the storage in full over the steps.
  double out = first + second, q = second;
  for (int i = 0; i < 60; ++i) out += q = StorageOutflow(0, q, c);
  EXPECT_NEAR(out, 10.0, 1e-9);
  // Without storage (surface routing) the outflow is the inflow.
  EXPECT_EQ(StorageOutflow(4.5, 7.0, 0.0), 4.5);
}

TEST(LinearStorage, ConcentrationOfTheOutflow) {
  const double c = RecessionFactor(60, 180);
  struct Case {
    double inflow, cin, previous, cprev, expected;
  };
  const Case cases[] = {
      {3.0, 2.5, 5.0, 2.5, 2.5},  // the inflow has the storage's concentration
      {3.0, 0.0, 5.0, 2.0, 5.0 * 2.0 * c / StorageOutflow(3.0, 5.0, c)},
      {0.0, 9.0, 5.0, 2.0, 2.0},  // no inflow: the storage's
      {4.0, 1.5, 0.0, 7.0, 1.5},  // empty storage: the inflow's
      {0.0, 1.0, 0.0, 1.0, 0.0},  // no outflow: 0, never a NaN
  };
  for (const Case& k : cases) {
    const double out = StorageOutflow(k.inflow, k.previous, c);
    EXPECT_NEAR(StorageConcentration(k.inflow, k.cin, k.previous, k.cprev, c, out), k.expected, 1e-12)
        << k.inflow << " " << k.previous;
  }
}

TEST(RadioactiveTracer, DecayFactorPerSubStep) {
  EXPECT_DOUBLE_EQ(SubStepDecayFactor(60, 4, 10), std::exp(-(15.0 / 1440.0) / (1.442695041111 * 10)));
  // Over a day of sub-steps the tracer loses what its half-life says.
  EXPECT_NEAR(std::pow(SubStepDecayFactor(60, 4, 1), 96), 0.5, 1e-9);
}

TEST(StartTemperatures, SoilLinearInDepthAtTheLayerMiddles) {
  // Three layers of 0.5 m below a surface at 100 m.
  const double h[] = {100.0, 99.5, 99.0, 98.5};
  double t[4] = {};
  const double air = 12.0, bottom = 3.0;
  InitialSoilTemperatures(h, 3, air, bottom, t);
  EXPECT_EQ(t[0], bottom);
  const double F[] = {1.0 / 6, 0.5, 5.0 / 6};
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(t[k], F[k - 1] * bottom + (1 - F[k - 1]) * air, 1e-12) << k;
}

TEST(StartTemperatures, SnowPackBetweenAirAndTopSoil) {
  // Levels 0..3, level 3 on the soil; levels 2 and 3 hold snow of 0.2 m.
  const int S = 3;
  const double hgeo[] = {101.0, 100.6, 100.2, 100.0};
  const double thick[] = {0.0, 0.0, 0.2, 0.2};
  const double topSoil = -1.0;
  {
    const double solid[] = {0.0, 0.0, 30.0, 30.0};
    double t[4] = {};
    const double air = -9.0;
    EXPECT_EQ(InitialSnowTemperatures(solid, thick, hgeo, S, air, topSoil, kNodata, t), 2);
    EXPECT_NEAR(t[2], air * 0.75 + topSoil * 0.25, 1e-12);
    EXPECT_NEAR(t[3], air * 0.25 + topSoil * 0.75, 1e-12);
    EXPECT_EQ(t[0], kNodata);
    EXPECT_EQ(t[1], kNodata);
  }
  {
    // Warm air never gives snow above 0.
    const double solid[] = {0.0, 0.0, 30.0, 30.0};
    double t[4] = {};
    InitialSnowTemperatures(solid, thick, hgeo, S, 8.0, topSoil, kNodata, t);
    EXPECT_EQ(t[2], 0.0);
    EXPECT_LE(t[3], 0.0);
  }
  {
    // No snow on the soil level: no snow temperatures at all.
    const double solid[] = {0.0, 10.0, 30.0, 0.0};
    double t[4] = {1, 1, 1, 1};
    EXPECT_EQ(InitialSnowTemperatures(solid, thick, hgeo, S, -9.0, topSoil, kNodata, t), S + 1);
    for (double v : t) EXPECT_EQ(v, kNodata);
  }
}

}  // namespace
