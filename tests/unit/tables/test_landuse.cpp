// Look-ups of the land-use record by date: fix-point interpolation, altitude
// shift, monthly values, dynamic fix points, vegetation period, n-factor, and
// the same answers from many threads at once.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "tables/landuse.h"
#include "test_landuse_support.h"

namespace test_landuse {

using landusetest::TempLog;

// A block entry whose parameters all take values at the fix points.
std::string Block(const std::string& method, const std::string& days, const std::string& values,
                  const std::string& altDep, const std::string& extra = "") {
  return "10 grass { method = " + method + "; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = " + days +
         "; Albedo = " + values + "; rsc = " + values + "; LAI = " + values + "; Z0 = " + values +
         "; VCF = " + values + "; RootDepth = " + values + "; AltDep = " + altDep + "; " + extra + " }";
}

landuseentry Parse(TempLog& log, const std::string& method, const std::string& text) {
  landuseentry e(1);
  e.ParseLanduseBlock(log.diag.get(), text, method);
  return e;
}

// Fix points 1, 100, 200, 300 with values 0, 10, 20, 30.
landuseentry FourPoints(TempLog& log, const std::string& altDep = "0 0 0 0", const std::string& extra = "") {
  return Parse(log, "VariableDayCount", Block("VariableDayCount", "1 100 200 300", "0 10 20 30", altDep, extra));
}

TEST(LanduseLookup, InterpolatesBetweenFixPointsAndAcrossTheYearEnd) {
  TempLog log("interp");
  const landuseentry e = FourPoints(log);
  diagstream* d = log.diag.get();
  const struct {
    int day;
    double expected;
  } cases[] = {{1, 0}, {50, 10.0 * 49 / 99}, {100, 10}, {250, 25}, {300, 30},
               // after the last fix point: between -66 (day 300 of the year before) and 1
               {330, 30.0 * 37 / 67}, {366, 30.0 * 1 / 67}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, c.day, 1, 1, 1, 0), c.expected) << c.day;
    EXPECT_DOUBLE_EQ(e.GetAlbedoByDay(d, c.day, 1, 1, 1, 0), c.expected) << c.day;
  }
  // By date: 19 February is day 50; 26 November 2001 is day 330.
  EXPECT_DOUBLE_EQ(e.GetZ0(d, 19, 2, 2001, 1, 0, 1, 1), 10.0 * 49 / 99);
  EXPECT_DOUBLE_EQ(e.GetRsc(d, 26, 11, 2001, 1, 0, 1, 1), 30.0 * 37 / 67);
  // The defaults of the optional fix-point keys hold at every day.
  EXPECT_DOUBLE_EQ(e.GetRsInterception(d, 1, 7, 2001, 1, 0, 1, 1), 20);
  EXPECT_DOUBLE_EQ(e.GetRsEvaporationByDay(d, 77, 1, 1, 1, 0), 200);
  EXPECT_DOUBLE_EQ(e.GetSR_ResidCovrg(d, 1, 7, 2001, 1, 0, 1, 1), 0.01);
}

TEST(LanduseLookup, AltitudeShiftTruncatesTowardZeroAndIsRangeChecked) {
  TempLog log("shift");
  const landuseentry e = FourPoints(log, "0 0.01 0 0");
  diagstream* d = log.diag.get();
  // 1400 m: fix point 2 moves by 10 days to day 110.
  EXPECT_EQ(e.ShiftJulianDays(d, 105, -1, 1400), 2);
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 110, 1, 1, 1, 1400), 10);
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 100, 1, 1, 1, 1400), 10.0 * 99 / 109);
  // 390 m: -0.1 days truncates to no shift.
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 100, 1, 1, 1, 390), 10);
  std::vector<int> shifted;
  e.ShiftJulianDaysOnly(d, -1, 1400, shifted);
  EXPECT_EQ(shifted, (std::vector<int>{-66, 1, 110, 200, 300}));

  // Fix point 4 at 300 + 67 = 367 is out of range; 300 - 301 = -1 is accepted.
  const landuseentry far = FourPoints(log, "0 0 0 0.067");
  EXPECT_NO_THROW(far.GetLAIByDay(d, 50, 1, 1, 1, -3500));
  int code = 0;
  try {
    far.GetLAIByDay(d, 50, 1, 1, 1, 1400);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 152);
  EXPECT_NE(log.Text().find(landusetest::Logged("altitude correction resulted in a Julian day of 367 for fix point 4 "
                                                "(JD should be between 1 and 366)")),
            std::string::npos);
}

TEST(LanduseLookup, DayOfYearFollowsTheGregorianCalendar) {
  const struct {
    int day, month, year, expected;
  } cases[] = {{1, 3, 2004, 61}, {1, 3, 2000, 61}, {1, 3, 2001, 60}, {1, 3, 1900, 60},
               {31, 12, 2000, 366}, {31, 12, 1900, 365}, {17, 1, 1900, 17}};
  for (const auto& c : cases) EXPECT_EQ(landuseentry::GetDayOfYear(c.day, c.month, c.year), c.expected) << c.year;
  EXPECT_THROW(landuseentry::GetDayOfYear(400, 1, 2001), int);
  EXPECT_THROW(landuseentry::GetDayOfYear(1, 13, 2001), int);
}

TEST(LanduseLookup, MonthlyValuesOfTheOneLineForm) {
  TempLog log("monthly");
  landuseentry e(1);
  // rsc of month m is 10 * m.
  e.ParseOldLanduseLine(log.diag.get(),
                        "7 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 170 250 280 "
                        "1 2 3 1 0.1 0.2 0.3 0.1 0.5 0.9 0.9 0.5 0.2 0.4 0.4 0.2",
                        1);
  diagstream* d = log.diag.get();
  const struct {
    int day, month, year;
    double expected;
  } cases[] = {
      {15, 3, 2001, 30},
      {14, 3, 2001, 20.0 * 5 / 31 + 30.0 * 26 / 31},  // d' = 13 + 28 = 41
      {14, 3, 2004, 20.0 * 4 / 31 + 30.0 * 27 / 31},  // February of 2004 has 29 days
      {1, 1, 2001, 120.0 * 15 / 31 + 10.0 * 16 / 31},  // December before January
      {31, 12, 2001, 120.0 * 15 / 31 + 10.0 * 16 / 31},
      {25, 6, 2001, 60.0 * 20 / 30 + 70.0 * 10 / 30},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(e.GetRsc(d, c.day, c.month, c.year, 1, 2000, 1, 1), c.expected) << c.day << "." << c.month;
    EXPECT_DOUBLE_EQ(e.GetRsEvaporation(d, c.day, c.month, c.year, 1, 2000, 1, 1), c.expected);
  }
  // 74 is 15 March in a common year.
  EXPECT_DOUBLE_EQ(e.GetRscByDay(d, 74, 1, 1, 1, 0), 30);
  EXPECT_THROW(e.GetRsc(d, 1, 13, 2001, 1, 0, 1, 1), int);
  // Its fix points move with altitude: 0.025 days per metre above 400 m at fix point 1.
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 111, 1, 1, 1, 440), 1);
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 111, 1, 1, 1, 400), 1 + 1.0 / 60);
}

// The keys that every dynamic phenology method needs besides the fix points.
const std::string kPhenologyKeys = "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;";

// One grid cell's value at row 2, column 3, as a row-pointer view.
struct CellGrid {
  explicit CellGrid(double v) : values(5, 0.0), rows(4, nullptr) {
    values[3] = v;
    rows[2] = values.data();
  }
  double** grid() { return rows.data(); }
  std::vector<double> values;
  std::vector<double*> rows;
};

TEST(LanduseLookup, DynamicFixPointHoldsUntilTheCellsStartDay) {
  TempLog log("dynamic");
  const landuseentry e = Parse(log, "DynamicPhenology_1",
                               Block("DynamicPhenology_1", "1 -1 30 366", "3 1 8 3", "0 0 0 0",
                                     "F* = 120; " + kPhenologyKeys));
  ASSERT_EQ(e.GetDynFixPoint(), 2);
  diagstream* d = log.diag.get();
  // No start day known: the value of fix point 1 holds.
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 200, 1, 2, 3, 0), 3);
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 1, 1, 2, 3, 0), 3);

  // Start day 100: fix point 3 lies 30 days later.
  landuseentry started = e;
  CellGrid start(100);
  started.SetPhenoStartDay({nullptr, start.grid()});
  const struct {
    int day;
    double expected;
  } cases[] = {{50, 3}, {100, 3}, {115, 4.5}, {130, 8}, {200, 8 - 5.0 * 70 / 236}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(started.GetLAIByDay(d, c.day, 1, 2, 3, 0), c.expected) << c.day;
  // Other layers have no reference and keep the held value.
  EXPECT_DOUBLE_EQ(started.GetLAIByDay(d, 115, 2, 2, 3, 0), 3);
}

TEST(LanduseLookup, PerCellFixDaysAndForcingOfDynamicPhenology3) {
  TempLog log("pheno3");
  landuseentry e = Parse(log, "DynamicPhenology_3",
                         Block("DynamicPhenology_3", "1 100 366", "1 5 1", "0 0 0",
                               "ForcingThreshold = 0 50 0; " + kPhenologyKeys));
  // The cell's fix days: level 0 the forcing level reached, then the days (-1: not reached yet).
  std::vector<double> q{0, 1, -1, 366};
  std::vector<double*> columns(4, nullptr);
  columns[3] = q.data();
  std::vector<double**> rows(4, nullptr);
  rows[2] = columns.data();
  CellGrid forcing(25);
  e.SetMaxJulDaysCount(3);
  e.SetPhenoFixDays({nullptr, rows.data()});
  e.SetPhenoForcingSum({nullptr, forcing.grid()});
  diagstream* d = log.diag.get();
  // Before fix point 2 the value follows the forcing sum: 25 of 50.
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 60, 1, 2, 3, 0), 3);
  // Once the cell has reached fix point 2 on day 100 the value follows the days.
  q[2] = 100;
  EXPECT_DOUBLE_EQ(e.GetLAIByDay(d, 150, 1, 2, 3, 0), 5 - 4.0 * 50 / 266);
}

// Method 6 after its yearly reset: fix point 2 is -1 until the cell's start
// day, and the values stay within those of the fix points all year.
TEST(LanduseLookup, PerCellFixDaysOfDynamicPhenology4HoldBeforeTheStartDay) {
  TempLog log("pheno4");
  landuseentry e(1);
  e.method = landuseentry::kDynamicPhenology4;
  e.JulDaysCount = 5;
  e.JulDays = {0, 1, -1, 30, 280, 366};
  e.AltDep = std::vector<double>(6, 0.0);
  e.Albedo = {0.15, 0.15, 0.25, 0.2, 0.2, 0.15};
  std::vector<double> q{0, 1, -1, 30, 280, 366};
  std::vector<double*> columns(4, nullptr);
  columns[3] = q.data();
  std::vector<double**> rows(4, nullptr);
  rows[2] = columns.data();
  e.SetMaxJulDaysCount(5);
  e.SetPhenoFixDays({nullptr, rows.data()});
  diagstream* d = log.diag.get();
  for (int day = 1; day <= 366; ++day) {
    const double a = e.GetAlbedoByDay(d, day, 1, 2, 3, 0);
    EXPECT_GE(a, 0.15) << day;
    EXPECT_LE(a, 0.25) << day;
  }
  // Before the start day the value of fix point 1 holds.
  EXPECT_DOUBLE_EQ(e.GetAlbedoByDay(d, 114, 1, 2, 3, 0), 0.15);
  // Started on day 114 (fix point 3 thirty days later): the days interpolate.
  q[2] = 114;
  q[3] = 144;
  const struct {
    int day;
    double expected;
  } cases[] = {{57, 0.15 + 0.1 * 56 / 113}, {114, 0.25}, {129, 0.225}, {200, 0.2}, {323, 0.2 - 0.05 * 43 / 86}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(e.GetAlbedoByDay(d, c.day, 1, 2, 3, 0), c.expected) << c.day;
}

TEST(LanduseLookup, VegetationPeriodOnFixPointDays) {
  TempLog log("vegperiod");
  diagstream* d = log.diag.get();
  const landuseentry e = FourPoints(log, "0 0 0 0", "StartVegetationPeriodForBalance = 2; "
                                                    "StopVegetationPeriodForBalance = 3;");
  const struct {
    int day, start, end;
  } cases[] = {{50, -1, -1}, {100, 100, -1}, {150, -1, -1}, {200, -1, 200}, {300, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(e.CheckVegetationPeriodByDay(d, c.day, 1, 1, 1, 0), c.start) << c.day;
    EXPECT_EQ(e.CheckVegetationPeriodEndByDay(d, c.day, 1, 1, 1, 0), c.end) << c.day;
  }
  // A period that runs over the year end (stop before start).
  const landuseentry winter = FourPoints(log, "0 0 0 0", "StartVegetationPeriodForBalance = 3; "
                                                         "StopVegetationPeriodForBalance = 2;");
  EXPECT_EQ(winter.CheckVegetationPeriodByDay(d, 100, 1, 1, 1, 0), -1);
  EXPECT_EQ(winter.CheckVegetationPeriodByDay(d, 200, 1, 1, 1, 0), 200);
  EXPECT_EQ(winter.CheckVegetationPeriod(d, 27, 10, 2001, 1, 0, 1, 1), 300);
  // Without the keys there is no period.
  const landuseentry none = FourPoints(log);
  EXPECT_EQ(none.CheckVegetationPeriodByDay(d, 100, 1, 1, 1, 0), 0);
  EXPECT_EQ(none.CheckVegetationPeriodEndByDay(d, 200, 1, 1, 1, 0), 0);
}

TEST(LanduseLookup, NFactorOverUnshiftedFixPoints) {
  TempLog log("nfactor");
  diagstream* d = log.diag.get();
  const landuseentry e = FourPoints(log, "0 0.05 0 0", "n-factor = 0.5 0.6 0.7 0.8;");
  EXPECT_DOUBLE_EQ(e.GetNFactorByDay(d, 50), 0.5 + 0.1 * 49 / 99);
  EXPECT_DOUBLE_EQ(e.GetNFactorByDay(d, 330), 0.8 - 0.3 * 30 / 67);
  EXPECT_DOUBLE_EQ(e.GetNFactor(d, 10, 4, 2001), 0.6);  // day 100
  const landuseentry none = FourPoints(log);
  EXPECT_EQ(none.GetNFactor(d, 10, 4, 2001), landuseentry::kNFactorNotGiven);
  EXPECT_EQ(none.GetNfFreezing(), landuseentry::kNFactorNotGiven);
}

TEST(LanduseLookup, SameAnswersFromManyThreads) {
  TempLog log("threads");
  diagstream* d = log.diag.get();
  const landuseentry shifted = FourPoints(log, "0.01 0.02 -0.01 -0.02");
  landuseentry dynamic = Parse(log, "DynamicPhenology_1",
                               Block("DynamicPhenology_1", "1 -1 30 366", "3 1 8 3", "0.01 0 0 0",
                                     "F* = 120; " + kPhenologyKeys));
  // Every cell of a 40 x 40 grid has its own start day and elevation.
  constexpr int n = 40;
  std::vector<double> starts((n + 1) * (n + 1));
  std::vector<double*> rows(n + 1);
  for (int r = 0; r <= n; ++r) rows[r] = &starts[r * (n + 1)];
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) rows[r][c] = r == c ? -1 : 60 + 3 * r + c;
  dynamic.SetPhenoStartDay({nullptr, rows.data()});

  const auto evaluate = [&](int cell, int day) {
    const int r = cell / n + 1, c = cell % n + 1;
    const double z = 400 + 60.0 * r + c;
    return shifted.GetLAIByDay(d, day, 1, r, c, z) + 3 * dynamic.GetAlbedoByDay(d, day, 1, r, c, z) +
           5 * shifted.GetRsc(d, day % 28 + 1, day % 12 + 1, 2000, 1, z, r, c) +
           7 * dynamic.CheckVegetationPeriodByDay(d, day, 1, r, c, z);
  };
  constexpr int cells = n * n, days = 366;
  std::vector<double> serial(cells * days), parallel(cells * days);
  for (int i = 0; i < cells * days; ++i) serial[i] = evaluate(i / days, i % days + 1);
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
  for (int i = 0; i < cells * days; ++i) parallel[i] = evaluate(i / days, i % days + 1);
  EXPECT_EQ(serial, parallel);
}

}  // namespace
