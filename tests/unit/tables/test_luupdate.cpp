// The daily update of the vegetation parameter grids.
#include <gtest/gtest.h>

#include <cmath>

#include "test_veg_support.h"

namespace test_luupdate {

using vegtest::Basin;
using vegtest::Grass;
using vegtest::LanduseTable;

const std::string kDynamic =
    "20 oak { method = DynamicPhenology_1; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 -1 200 300; "
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 60 50 40 30; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; "
    "RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; F* = 1000; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; "
    "maxStartJDforDP1 = 150; }";

TEST(LandUseUpdate, DailyWorkOnlyInTheStepEndingAtMidnight) {
  Basin b("hourly", LanduseTable({Grass(10, "StartVegetationPeriodForBalance = 1;")}));
  b.Add("albedo", 0);
  double** temperature = b.Add("temperature", 0);
  ASSERT_EQ(b.Generate(), 0);
  double** lai = b.Grid("leaf_area_index1");
  double** duration = b.Grid("VegetationDuration1");
  lai[1][1] = -5;
  // 10 April 2001 = day 100; hourly steps, offset 0.
  for (int hour = 1; hour <= 23; ++hour) b.s().UpdateLandUseParameters(MakeDate(hour, 10, 4, 2001), 60);
  EXPECT_EQ(lai[1][1], -5);
  EXPECT_EQ(duration[1][1], 23);  // VegetationStart 1 from the start date: every step counts
  b.s().UpdateLandUseParameters(Date{24, 10, 4, 2001}, 60);
  EXPECT_DOUBLE_EQ(lai[1][1], 10);
  EXPECT_EQ(b.s().currentDay, 10);
  (void)temperature;
}

TEST(LandUseUpdate, RoughnessLimitAndMaskOfZeros) {
  const std::string z0 = Grass(10, "", "VariableDayCount");
  std::string none = Grass(11, "useInternalParameters = 00000000; StartVegetationPeriodForBalance = 1;");
  Basin b("limits", LanduseTable({z0, none}));
  // The table refuses a Z0 of 0; the limit guards the grid against one all the same.
  b.s().landuse[1].Z0 = {0.4, 0, 0.005, 0.3, 0.4};
  b.Add("albedo", 0);
  ASSERT_EQ(b.Generate(), 0);
  b.s().landuseLayers[1][3][1] = 2;
  for (const char* g : {"root_depth1", "leaf_area_index1", "RoughnessLength1", "albedo"}) b.Grid(g)[3][1] = 7;
  b.s().UpdateLandUseParameters(Date{24, 1, 1, 2001}, 1440);  // day 1: Z0 = 0
  EXPECT_DOUBLE_EQ(b.Grid("RoughnessLength1")[1][1], 0.01);
  b.s().UpdateLandUseParameters(Date{24, 10, 4, 2001}, 1440);  // day 100: Z0 = 0.005
  EXPECT_DOUBLE_EQ(b.Grid("RoughnessLength1")[1][1], 0.005);
  for (const char* g : {"root_depth1", "leaf_area_index1", "RoughnessLength1", "albedo"})
    EXPECT_EQ(b.Grid(g)[3][1], 7) << g;
  EXPECT_GE(b.Grid("VegetationStart1")[3][1], 0);  // its vegetation period is still followed
}

TEST(LandUseUpdate, MovingMeanOverTheFirstDaysAndTemperatureNeeded) {
  {
    Basin b("notemp", LanduseTable({kDynamic}));
    b.Add("albedo", 0);
    ASSERT_EQ(b.Generate(), 0);
    EXPECT_THROW(b.s().UpdateLandUseParameters(Date{1, 1, 1, 2001}, 60), int);
  }
  Basin b("movavg", LanduseTable({kDynamic}));
  b.Add("albedo", 0);
  double** temperature = b.Add("temperature", 0);
  ASSERT_EQ(b.Generate(), 0);
  const double days[] = {3, 6, 12};
  for (int d = 0; d < 3; ++d) {
    temperature[2][2] = days[d];
    for (int hour = 6; hour <= 24; hour += 6) b.s().UpdateLandUseParameters(MakeDate(hour, d + 1, 1, 2001), 360);
  }
  EXPECT_DOUBLE_EQ(b.Grid("TemperatureMOVAVG7")[2][2], 7);  // (3 + 6 + 12) / 3
  EXPECT_EQ(b.Grid("TemperatureAVG")[2][2], 0);
  const int i = b.s().FindGrid("TemperatureMOVAVG7", true);
  EXPECT_DOUBLE_EQ(b.grids[static_cast<std::size_t>(i)].stack[2][2][1], 12);
  EXPECT_DOUBLE_EQ(b.grids[static_cast<std::size_t>(i)].stack[2][2][3], 3);
}

TEST(LandUseUpdate, VegetationPeriodFlagsAndLeapYear) {
  Basin b("flags", LanduseTable({Grass(10, "JDVegetationResetForBalance = 60; JDVegetationWriteForBalance = 61;")}));
  b.Add("albedo", 0);
  ASSERT_EQ(b.Generate(), 0);
  b.s().UpdateLandUseParameters(Date{24, 29, 2, 2000}, 1440);  // day 60 of the leap year 2000
  EXPECT_EQ(b.grids[1].vegPeriodResetFlag, 1);
  EXPECT_EQ(b.grids[1].vegPeriodWriteFlag, 0);
  b.grids[1].vegPeriodResetFlag = 0;
  b.s().UpdateLandUseParameters(Date{24, 1, 3, 1900}, 1440);  // day 60: 1900 is no leap year
  EXPECT_EQ(b.grids[1].vegPeriodResetFlag, 1);
  b.s().UpdateLandUseParameters(Date{24, 1, 3, 2000}, 1440);  // day 61
  EXPECT_EQ(b.grids[1].vegPeriodWriteFlag, 1);
}

// Data of 365-day years have no 29 February: in a leap year the reset day 60 is reached at the record of
// 1 March (day 61), also by a continued run whose state was written on 28 February.
TEST(LandUseUpdate, AResetDayTheRecordsSkipIsReachedAtTheNextRecord) {
  const std::string table =
      LanduseTable({Grass(10, "JDVegetationResetForBalance = 60; JDVegetationWriteForBalance = 61;")});
  const auto set_up = [&](Basin& b, int day, int month) {
    b.s().startDay = day;
    b.s().startMonth = month;
    b.s().startYear = 1992;
    b.Add("albedo", 0);
    EXPECT_EQ(b.Generate(), 0);
    b.s().SetInitialized(1);
  };
  Basin whole("skipped", table);
  set_up(whole, 27, 2);
  for (const int day : {27, 28}) whole.s().UpdateLandUseParameters(Date{24, day, 2, 1992}, 1440);
  EXPECT_EQ(whole.grids[1].vegPeriodResetFlag, 0);
  const std::string state = (whole.temp.dir / "storage.ftz_0").string();
  EXPECT_FALSE(whole.s().ReadStorageContent(&state, 2));
  whole.s().WriteStorageContent();
  whole.s().UpdateLandUseParameters(Date{24, 1, 3, 1992}, 1440);
  EXPECT_EQ(whole.grids[1].vegPeriodResetFlag, 1);
  EXPECT_EQ(whole.grids[1].vegPeriodWriteFlag, 1);

  Basin continued("continued", table);
  set_up(continued, 1, 3);
  EXPECT_TRUE(continued.s().ReadStorageContent(&state, 1));  // the parameters of 28 February
  continued.grids[1].vegPeriodResetFlag = 0;
  continued.s().UpdateLandUseParameters(Date{24, 1, 3, 1992}, 1440);
  EXPECT_EQ(continued.grids[1].vegPeriodResetFlag, 1);
  for (const char* name : {"VegetationStart1", "VegetationDuration1"})
    EXPECT_EQ(continued.Grid(name)[2][2], whole.Grid(name)[2][2]) << name;
}

// The fourth dynamic method with the fix points 1 -1 30 280 366: from the yearly reset to the cell's start
// day the second fix point is not yet known, and every value stays within the entry's own all year, with and
// without 29 February in the records; the season starts and the values follow it.
TEST(LandUseUpdate, DynamicPhenology4StaysWithinItsFixPointsAllYear) {
  const std::string entry =
      "30 beech { method = DynamicPhenology_4; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
      "JulDays = 1 -1 30 280 366; Albedo = 0.15 0.25 0.2 0.2 0.15; rsc = 60 50 40 40 60; LAI = 1 2 5 5 1; "
      "Z0 = 0.1 0.2 0.3 0.3 0.1; VCF = 0.5 0.6 0.8 0.8 0.5; RootDepth = 0.2 0.3 0.5 0.5 0.2; AltDep = 0 0 0 0 0; "
      "F* = 100; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 20; maxStartJDforDP1 = 150; DP4_t0_dorm = 280; "
      "DP4_t1_dorm = 60; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 150; DP4_Par_b = -10; DP4_T_xylstop = 8; "
      "DP4_t_xs1 = 250; DP4_SPSLF = 4; }";
  for (const bool leapDay : {true, false}) {
    Basin b(leapDay ? "dp4_366" : "dp4_365", LanduseTable({entry}));
    b.s().startYear = 1992;
    b.Add("albedo", 0);
    double** temperature = b.Add("temperature", 0);
    ASSERT_EQ(b.Generate(), 0);
    b.Grid("Pheno_start1")[2][2] = -1;
    int started = 0;
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= DaysInMonth(1992, month); ++day) {
        if (month == 2 && day == 29 && !leapDay) continue;
        const int doy = DayOfYear(day, month, 1992);
        temperature[2][2] = 8 - 14 * std::cos(2 * M_PI * (doy - 15) / 366.0);  // -6 in January, 22 in July
        b.s().UpdateLandUseParameters(Date{24, day, month, 1992}, 1440);  // daily steps
        const double albedo = b.Grid("albedo")[2][2], lai = b.Grid("leaf_area_index1")[2][2],
                     root = b.Grid("root_depth1")[2][2];
        // within the entry's range, up to the rounding of an interpolation
        const auto within = [](double v, double low, double high) { return v >= low - 1e-12 && v <= high + 1e-12; };
        EXPECT_TRUE(within(albedo, 0.15, 0.25)) << doy << " " << albedo;
        EXPECT_TRUE(within(lai, 1, 5)) << doy << " " << lai;
        EXPECT_TRUE(within(root, 0.2, 0.5)) << doy << " " << root;
        if (!started && b.Grid("Pheno_start1")[2][2] > 0) started = doy;
        if (doy > 20 && !started) {
          EXPECT_DOUBLE_EQ(albedo, 0.15) << doy;  // fix point 1 holds
        }
      }
    EXPECT_GT(started, 60) << leapDay;
    EXPECT_LT(started, 200) << leapDay;
  }
}

TEST(LandUseUpdate, TopmodelRootZoneAdjustment) {
  Basin b("topmodel", LanduseTable({Grass(10)}));
  b.Add("albedo", 0);
  double** o = b.Add("available_soil_moisture", 10);
  double** y = b.Add("soil_storage", 0.5);
  b.s().availableSoilMoistureGrid = o;
  b.s().soilStorageGrid = y;
  ASSERT_EQ(b.Generate(), 0);  // start day 1: root depth 0.2
  Basin grids("topmodel_soil", LanduseTable({Grass(10)}));
  double** A = grids.Add("a", 0);
  double** B = grids.Add("b", 3);
  double** D = grids.Add("d", 5);
  double** E = grids.Add("e", 0.8);
  b.s().UpdateLandUseParametersTopmodel(Date{24, 10, 4, 2001}, 1440, A, B, D, E);  // root depth 0.3
  // P = 10 * 0.2 / 0.3 < O: E = (0.8*5 + (10-P)*0.5)/(5+10-P), D = 5 + 10 - P.
  const double p = 10 * 0.2 / 0.3;
  EXPECT_DOUBLE_EQ(o[1][1], p);
  EXPECT_DOUBLE_EQ(E[1][1], (0.8 * 5 + (10 - p) * 0.5) / (5 + 10 - p));
  EXPECT_DOUBLE_EQ(D[1][1], 5 + 10 - p);
  EXPECT_DOUBLE_EQ(B[1][1], (3 - 1) * 10 / p + 1);
  EXPECT_DOUBLE_EQ(A[1][1], 0.5);
  EXPECT_EQ(b.grids[1].vegPeriodResetFlag, 0);
}

// The state a continued run takes: a run over days 1..30 writes its section, a run set up on day 31 reads it,
// and over days 31..60 both hold the same phenology, parameters and vegetation period in every cell.
TEST(LandUseUpdate, ContinuedRunTakesThePhenologyAndTheVegetationPeriod) {
  const std::string table = LanduseTable({kDynamic});
  const auto set_up = [&](Basin& b, int startDay) {
    b.s().startDay = startDay;
    b.Add("albedo", 0);
    double** temperature = b.Add("temperature", 0);
    EXPECT_EQ(b.Generate(), 0);
    double** start = b.Grid("Pheno_start1");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) start[r][c] = -1;  // no season yet, as read from a grid
    b.s().SetInitialized(1);
    return temperature;
  };
  const auto days = [](Basin& b, double** temperature, int first, int last) {
    for (int d = first; d <= last; ++d) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) temperature[r][c] = 28 + (d % 5) + r - c;
      for (int hour = 12; hour <= 24; hour += 12) b.s().UpdateLandUseParameters(MakeDate(hour, d, 1, 2001), 720);
    }
  };
  Basin whole("whole", table);
  double** t0 = set_up(whole, 1);
  Basin first("first", table);
  double** t1 = set_up(first, 1);
  const std::string state = (first.temp.dir / "storage.ftz_0").string();
  EXPECT_FALSE(first.s().ReadStorageContent(&state, 2));  // keeps the name, reads nothing
  days(whole, t0, 1, 30);
  days(first, t1, 1, 30);
  first.s().WriteStorageContent();

  Basin second("second", table);
  double** t2 = set_up(second, 31);
  EXPECT_TRUE(second.s().ReadStorageContent(&state, 1));
  EXPECT_EQ(second.Grid("SumOfForcingUnits1")[2][2], whole.Grid("SumOfForcingUnits1")[2][2]);
  EXPECT_EQ(second.Grid("leaf_area_index1")[2][2], whole.Grid("leaf_area_index1")[2][2]);
  days(whole, t0, 31, 60);
  days(second, t2, 31, 60);
  EXPECT_GT(whole.Grid("Pheno_start1")[1][1], 30);  // the season started in the continued days
  for (const char* name : {"SumOfForcingUnits1", "Pheno_start1", "leaf_area_index1", "root_depth1",
                           "TemperatureMOVAVG7", "VegetationStart1", "VegetationDuration1"})
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(second.Grid(name)[r][c], whole.Grid(name)[r][c]) << name << " " << r << c;
}

// A section of an older run holds the date alone: the cells keep their start values, with a WARNING.
TEST(LandUseUpdate, SectionWithTheDateAloneStillReads) {
  Basin b("older", LanduseTable({kDynamic}));
  b.Add("albedo", 0);
  b.Add("temperature", 0);
  ASSERT_EQ(b.Generate(), 0);
  const std::string state = (b.temp.dir / "storage.ftz_0").string();
  std::ofstream(state) << "[landuse_update]\n20 1 2001 (day, month and year of the vegetation parameters)\n\n";
  EXPECT_TRUE(b.s().ReadStorageContent(&state, 1));
  EXPECT_NE(b.Log().find("holds no vegetation period and phenology"), std::string::npos) << b.Log();
  EXPECT_EQ(b.s().veg.dateDay, 20);
}

}  // namespace
