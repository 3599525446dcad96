// Dynamic phenology of one cell.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tables/phenology.h"

namespace test_phenology {

using namespace phenology;

struct Cell {
  double F = 0, P = -1, C = 0, S = 0, leaf = 0, cold = 0;
  std::vector<double> W;
  CellState State(double movAvg = 0) {
    return {F, P, C, S, W.empty() ? nullptr : W.data(), static_cast<int>(W.size()) - 1, &leaf, &cold, movAvg,
            -9999};
  }
};

TEST(Phenology, ForcingUnitsAndWaterStress) {
  EXPECT_EQ(SigmoidForcing(5, 5), 0);
  EXPECT_NEAR(SigmoidForcing(23.4, 5), 14.2, 1e-12);
  EXPECT_NEAR(StressedIncrement(SigmoidForcing(23.4, 5), 0.5, 1), 21.3, 1e-12);
  EXPECT_EQ(StressedIncrement(10, 0.5, 0), 10);
  EXPECT_EQ(WaterStress(false, 100, 50), 0);  // no grid: no stress
  EXPECT_DOUBLE_EQ(WaterStress(true, 100, 50), 0.5);
  EXPECT_EQ(WaterStress(true, 40, 50), 0);
}

// An entry of the fourth method: dormancy from day t0 to t1, the chilling
// threshold's parameters as in the tests below, the reset day of the
// temperature sum given.
landuseentry Method4Entry(int t0, int t1, int reset) {
  landuseentry e(1);
  e.method = landuseentry::kDynamicPhenology2;
  e.DP2_t0_dorm = t0;
  e.DP2_t1_dorm = t1;
  e.DP2_Offset_1 = -5;
  e.DP2_Offset_2 = 15;
  e.DP2_T_Bc = 5;
  e.DP2_Par_a = 100;
  e.DP2_Par_b = -0.01;
  e.JDReset_TStart = reset;
  return e;
}

TEST(Phenology, Method4ChillingSeason) {
  landuseentry e = Method4Entry(300, 30, 250);
  Cell cell;
  cell.P = 1;  // no forcing in this test
  cell.C = 50;
  auto day = [&](int d) {
    CellState s = cell.State();
    DayMethod4(e, d, 5, 0, s);  // T = T_Bc: one chilling unit
  };
  day(298);
  EXPECT_EQ(cell.C, 50);
  day(299);
  EXPECT_EQ(cell.C, 0);  // reset the day before t0
  for (int d = 300; d <= 365; ++d) day(d);
  for (int d = 1; d <= 28; ++d) day(d);
  EXPECT_EQ(cell.C, 66 + 28);
  EXPECT_EQ(cell.S, 0);
  day(29);
  EXPECT_EQ(cell.C, 66 + 29);
  EXPECT_DOUBLE_EQ(cell.S, 100 * std::exp(-0.01 * 95));
  day(30);
  EXPECT_EQ(cell.C, 95);  // day 30 is outside the chilling season
}

TEST(Phenology, Method5FixPointsAndNewYear) {
  landuseentry e(1);
  e.method = landuseentry::kDynamicPhenology3;
  e.JulDaysCount = 3;
  e.JulDays = {-366 + 366, 1, 120, 366};
  e.ForcingThreshold = {-1, -1, 150, -1};
  e.DP1_T_Bf = 5;
  Cell cell;
  cell.W = {0, 1, -1, 366, 0};
  for (int d = 110; d <= 120; ++d) {
    CellState s = cell.State();
    DayMethod5(e, d, 6, 0, s);  // one degree-day a day: 150 is never reached
  }
  EXPECT_EQ(cell.W[2], 120);
  EXPECT_EQ(cell.W[0], 150);
  cell.F = 0;
  cell.W = {0, 1, -1, 366, 0};
  CellState s = cell.State();
  DayMethod5(e, 50, 200, 0, s);  // 195 degree-days at once
  EXPECT_EQ(cell.W[2], 50);
  cell.W = {150, 1, 50, 366, 0};
  CellState next = cell.State();
  DayMethod5(e, 1, 0, 0, next);
  EXPECT_EQ(cell.W, (std::vector<double>{0, 1, -1, 366, 0}));
  EXPECT_EQ(cell.F, 0);
}

TEST(Phenology, Method6LeafFallAfterFiveColdDays) {
  landuseentry e(1);
  e.method = landuseentry::kDynamicPhenology4;
  e.JulDaysCount = 3;
  e.JulDays = {-66, 1, 100, 300};
  e.DP4_t_xs1 = 200;
  e.DP4_T_xylstop = 5;
  e.DP4_SPSLF = 3;
  e.DP4_t1_dorm = 400;
  e.DP4_t0_dorm = 400;
  Cell cell;
  cell.P = 90;
  cell.W = {0, 1, 100, 300, 0};
  auto day = [&](int d, double movAvg) {
    CellState s = cell.State(movAvg);
    DayMethod6(e, d, 10, 0, s);
  };
  for (int d = 210; d < 214; ++d) day(d, 2);
  day(214, 8);  // a warmer day resets the count
  EXPECT_EQ(cell.cold, 0);
  for (int d = 215; d < 219; ++d) day(d, 2);
  EXPECT_EQ(cell.leaf, 0);
  day(219, 2);
  EXPECT_EQ(cell.leaf, 219);
  EXPECT_EQ(cell.W[3], 219);  // fix point SPSLF moved to today
}

// Data of 365-day years in a leap year skip day 60: a reset on day 60, and
// the work of the day before a dormancy day 61, happen at the record of day
// 61 (the record before on day 59), before that day's units are added; with
// the day itself seen, day 61 resets nothing.
TEST(Phenology, DaysTheRecordsSkipAreTakenAtTheNextRecord) {
  for (const int previous : {59, 60}) {
    const bool skipped = previous == 59;
    {
      landuseentry e(1);  // method 3: the reset of the season
      e.method = landuseentry::kDynamicPhenology1;
      e.DP1_t1_dorm = 1;
      e.DP1_T_Bf = 5;
      e.FStar = 1e9;
      e.JDReset_TStart = 60;
      Cell cell;
      cell.F = 40;
      cell.P = 20;
      CellState s = cell.State();
      ForcingRuleMethod3(e, 61, 0, 0, s, previous);
      EXPECT_EQ(cell.F, skipped ? 0 : 40) << previous;
      EXPECT_EQ(cell.P, skipped ? -1 : 20) << previous;
    }
    {
      // method 4: chilling restarts the day before t0, the threshold is set the day before t1
      landuseentry e = Method4Entry(61, 61, 60);
      Cell cell;
      cell.P = 20;
      cell.C = 50;
      cell.S = 7;
      CellState s = cell.State();
      DayMethod4(e, 61, 5, 0, s, previous);  // T = T_Bc: one chilling unit
      EXPECT_EQ(cell.C, skipped ? 1 : 51) << previous;
      EXPECT_DOUBLE_EQ(cell.S, skipped ? 100 * std::exp(-0.01 * 50) : 7) << previous;
      EXPECT_EQ(cell.P, skipped ? -1 : 20) << previous;
    }
    {
      landuseentry e(1);  // method 6: the reset puts the fix points back, chilling restarts before t0
      e.method = landuseentry::kDynamicPhenology4;
      e.JulDaysCount = 3;
      e.JulDays = {-66, 1, -1, 300};
      e.DP4_t0_dorm = 61;
      e.DP4_t1_dorm = 400;
      e.DP4_T0 = 5;
      e.DP4_t_xs1 = 400;
      e.JDReset_TStart = 60;
      Cell cell;
      cell.P = 20;
      cell.C = 50;
      cell.W = {0, 1, 20, 50, 0};
      CellState s = cell.State();
      DayMethod6(e, 61, 0, 0, s, previous);  // T <= DP4_T0: one cold day
      EXPECT_EQ(cell.C, skipped ? 1 : 51) << previous;
      EXPECT_EQ(cell.W, skipped ? (std::vector<double>{0, 1, -1, 300, 0}) : (std::vector<double>{0, 1, 20, 50, 0}))
          << previous;
      EXPECT_EQ(cell.P, skipped ? -1 : 20) << previous;
    }
  }
}

}  // namespace
