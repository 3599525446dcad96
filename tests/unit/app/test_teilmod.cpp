// The sub-model base: its section, switch and time step, the progress line,
// the floating-point-error report and the ranking of a module's zone grid.
#include <cmath>

#include "config/tracer.h"
#include "test_teilmod_support.h"

namespace test_teilmod {

using submodeltest::CountOf;
using submodeltest::SubModelTest;

using SubModelBase = SubModelTest;

TEST_F(SubModelBase, ActiveModuleReadsSwitchStepAndHandsOnTheFile) {
  WriteControl("[other]\n0\n[snow_model] comment on the header line\n1 switch\n90.7 minutes\n2.5 own value\n");
  AddGrid(2, "RelCellArea", "area.$ca");
  std::vector<int> outputList{0, 11, 12, 13};
  setup.outputList = outputList.data();
  setup.outputListCount = 3;
  setup.minToIntEnd = 60;
  setup.end = Date{24, 31, 12, 2001};
  ASSERT_EQ(Make("snow_model"), 0);
  auto& m = Model();
  EXPECT_EQ(m.IsActive(), 1);
  EXPECT_EQ(m.GetTimeStep(), 90);
  EXPECT_DOUBLE_EQ(m.StepsPerDay(), 1440 / 90.7);
  EXPECT_DOUBLE_EQ(m.parameter, 2.5);  // the derived class read on behind the two values
  EXPECT_EQ(m.GetName(), "snow_model");
  EXPECT_EQ(m.sectionBuffer, "[snow_model]");
  EXPECT_EQ(outputList[0], 3);
  EXPECT_EQ(m.zoneGrid, zoneGrid.data());
  EXPECT_EQ(m.cellAreaWeights, table[2].grid);
  EXPECT_DOUBLE_EQ(m.GetMinToIntEndHours(), 1.0);
  EXPECT_EQ(m.endKey, 2001 * 93000 + 12 * 7750 + 31 * 250 + 24);
  EXPECT_EQ(m.GetSubStepCount(), 1);
  m.SetSubStepCount(4);
  EXPECT_EQ(m.GetSubStepCount(), 4);
  EXPECT_TRUE(Logged(4, "initializing module snow_model", true));
}

TEST_F(SubModelBase, SwitchedOffModuleClosesTheFile) {
  WriteControl("[snow_model]\n0\n60\n");
  ASSERT_EQ(Make("snow_model"), 0);
  EXPECT_EQ(Model().IsActive(), 0);
  EXPECT_FALSE(Model().controlFile);
  EXPECT_DOUBLE_EQ(Model().StepsPerDay(), 24);
}

// The step test runs whatever the switch: a wrong min_to_int_end is a fault of the run.
TEST_F(SubModelBase, StepShorterThanMinToIntEnd) {
  struct Case {
    const char* control;
    double minToIntEnd;
    int code;
  } cases[] = {
      {"[m]\n0\n60\n", 120, 63},
      {"[m]\n1\n60\n", 120, 63},
      {"[m]\n1\n60\n1\n", 60, 0},       // equal is fine
      {"[m]\n0\n1440\n", 1440, 0},      // daily step, hour at the step start
      {"[m]\n0\n59.9\n", 60, 63},       // above the tolerance of 0.00001 h
  };
  for (const auto& c : cases) {
    WriteControl(c.control);
    setup.minToIntEnd = c.minToIntEnd;
    EXPECT_EQ(Make("m"), c.code) << c.control;
  }
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "the time step 60 minutes as given in the section for the module m"), 2);
  EXPECT_NE(log.find("is shorter than the parameter min_to_int_end with 120 minutes"), std::string::npos);
}

// Steps per day, whole minutes, flow-time zones and sub-step seconds come from
// the step of a module that is on: it must be positive and short enough to
// count in int minutes. The step of a module that is off counts nothing.
TEST_F(SubModelBase, StepThatCountsNothing) {
  struct Case {
    const char* step;
    int code;
  } cases[] = {
      {"0", 17},  {"-60", 17}, {"1e308", 17},
      {"nan", 17}, {"inf", 17},  // refused by the reader already
      {"1e-310", 17},  // 1440 / step overflows
      {"2147483648", 17},
      {"2147483647", 0},       // the longest
      {"0.5", 0},
  };
  for (const auto& c : cases) {
    WriteControl(std::string("[m]\n1\n") + c.step + "\n1\n");
    EXPECT_EQ(Make("m"), c.code) << c.step;
    if (c.code == 0) {
      EXPECT_TRUE(std::isfinite(Model().StepsPerDay())) << c.step;
    }
  }
  EXPECT_TRUE(Logged(0, "error in control file, [m], line 2: the time step must be above 0 and at most 2147483647 "
                        "minutes (given: 0)"));
  EXPECT_EQ(CountOf(Log(), "line 2: the time step must be above 0"), 5);
  struct Off {
    const char* step;
    int minutes;
  } off[] = {{"0", 0}, {"1e-310", 0}, {"1e308", 2147483647}, {"-1e308", -2147483647 - 1}};
  setup.minToIntEnd = -1e308;  // no step is shorter
  for (const auto& c : off) {
    WriteControl(std::string("[m]\n0\n") + c.step + "\n");
    EXPECT_EQ(Make("m"), 0) << c.step;
    EXPECT_EQ(Model().GetTimeStep(), c.minutes) << c.step;
  }
  EXPECT_EQ(CountOf(Log(), "line 2: the time step must be above 0"), 5);
}

TEST_F(SubModelBase, MissingSection) {
  WriteControl("[snow]\n1\n60\n");
  EXPECT_EQ(Make("snow_model"), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [snow_model]; (EOF)not found!"));

  // The special output alone may be missing: logged, off, no error.
  EXPECT_EQ(Make("special_output", false), 0);
  EXPECT_EQ(Model().IsActive(), 0);
  EXPECT_NE(Log().find("[special_output]; (EOF)not found!"), std::string::npos);
}

TEST_F(SubModelBase, SwitchOrStepUnreadable) {
  const char* controls[] = {"[m]\nyes\n60\n", "[m]\n1\nhourly\n", "[m]\n1\n"};
  for (const char* control : controls) {
    WriteControl(control);
    EXPECT_EQ(Make("m"), 17) << control;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("flow control parameter for [m]; mnot found!"), std::string::npos);
  EXPECT_NE(log.find("time interval for [m]; mnot found!"), std::string::npos);
  EXPECT_NE(log.find("hourly"), std::string::npos);
}

TEST_F(SubModelBase, ControlFileMissingOrNoZoneTable) {
  setup.controlFilePath = (dir / "absent.ini").string();
  EXPECT_EQ(Make("m"), 28);
  EXPECT_TRUE(Logged(0, "error opening " + setup.controlFilePath));

  domain.zoneIndex.clear();  // nothing to work on: off before the file is opened
  EXPECT_EQ(Make("m"), 0);
  EXPECT_EQ(Model().IsActive(), 0);
  EXPECT_FALSE(Model().controlFile);
}

TEST_F(SubModelBase, ProgressLines) {
  struct Case {
    int interval;
    double minToIntEnd;
    double stepMinutes;
    std::vector<int> hours;  // hour entries of consecutive steps
    int lines;
  } cases[] = {
      {24, 0, 1440, {24, 24, 24}, 3},                 // daily steps: one line per day
      {1, 0, 60, {1, 2, 3, 4}, 4},                    // every step
      {24, 0, 60, {1, 2, 23, 24}, 1},                 // hourly steps: the last of the day
      {24, 60, 60, {0, 1, 22, 23}, 1},                // hour at the step start: 23 ends the day
      {0, 0, 60, {1, 2}, 2},                          // an interval below 1 counts as 1
  };
  for (const auto& c : cases) {
    WriteControl("[routing]\n1\n" + std::to_string(c.stepMinutes) + "\n0\n");
    setup.logInterval = c.interval;
    setup.minToIntEnd = c.minToIntEnd;
    ASSERT_EQ(Make("routing"), 0);
    const int before = CountOf(Log(), "(time of meteo data)");
    for (int h : c.hours) Model().RunTimeStep(MakeDate(h, 1, 1, 2000));
    EXPECT_EQ(CountOf(Log(), "(time of meteo data)") - before, c.lines) << c.interval << " " << c.minToIntEnd;
  }
  EXPECT_TRUE(Logged(4, "             routing 1.1.2000 24. h (time of meteo data)", true));
  EXPECT_EQ(Model().currentHour, 2);
  EXPECT_EQ(Model().currentYear, 2000);
}

TEST_F(SubModelBase, SwitchedOffModuleKeepsNoDate) {
  WriteControl("[m]\n0\n60\n");
  ASSERT_EQ(Make("m"), 0);
  Model().RunTimeStep(Date{5, 2, 3, 2004});
  EXPECT_EQ(Model().currentYear, 0);
  EXPECT_EQ(CountOf(Log(), "(time of meteo data)"), 0);
}

TEST_F(SubModelBase, FloatingPointErrorReportedOnce) {
  WriteControl("[m]\n1\n60\n0\n");
  ASSERT_EQ(Make("m"), 0);
  auto& m = Model();
  m.ReportFPE(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
  EXPECT_EQ(m.fpeFlag, 0);
  m.fpeFlag = 1;  // as the signal handler sets it
  m.ReportFPE(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
  EXPECT_EQ(m.fpeFlag, 2);
  m.ReportFPE(9, 9, 9, 9, 0, 0, 0, 0, 0);
  EXPECT_EQ(m.fpeFlag, 0);
  m.fpeFlag = 1;  // a later signal is reported again
  m.ReportFPE(7, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "fpe in i1: "), 2);
  EXPECT_TRUE(Logged(3, "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: 3.5 a5: 4.5 ", true));
  EXPECT_EQ(log.find("i1: 9"), std::string::npos);
}

// Every module keeps the decay factor of its own step; the shared definitions hold none.
TEST_F(SubModelBase, TracerDecayPerModule) {
  std::vector<tracerentry> defs(3);
  defs[1].radioactive = 1;
  defs[1].half_time = 30;
  defs[2].radioactive = 0;
  defs[2].half_time = -9999;
  WriteControl("[daily]\n1\n1440\n0\n[hourly]\n1\n60\n0\n");
  ASSERT_EQ(Make("daily"), 0);
  auto& daily = Model();
  ASSERT_EQ(Make("hourly"), 0);
  auto& hourly = Model();
  daily.AdoptTracers(2, defs.data());
  hourly.AdoptTracers(2, defs.data());
  EXPECT_NEAR(daily.TracerDecayFactor(1), 0.97716, 1e-5);
  EXPECT_NEAR(hourly.TracerDecayFactor(1), std::exp2(-1.0 / 24 / 30), 1e-12);
  EXPECT_NEAR(std::pow(hourly.TracerDecayFactor(1), 24), daily.TracerDecayFactor(1), 1e-12);
  EXPECT_EQ(daily.TracerDecayFactor(2), 1.0);
  EXPECT_EQ(daily.tracerCount, 2);
  EXPECT_EQ(daily.tracers, defs.data());

  daily.AdoptTracers(0, defs.data());
  EXPECT_EQ(daily.tracerCount, 0);
  EXPECT_EQ(daily.tracers, nullptr);
}

// ---------------------------------------------------------------- RankZones

class SubModelZoneRanking : public SubModelTest {
 protected:
  // A module on a raster of the given cell values (row-major), whose grid
  // "zonegrid_soilmodel" holds them; returns the code of RankZones.
  int Rank(int ncols, int nrows, const std::vector<double>& values, SubModelZones& zones) {
    Raster(ncols, nrows);
    double** grid = AddGrid(2, "zonegrid_soilmodel", "soilzones.asc");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = values[static_cast<std::size_t>((r - 1) * ncols + c - 1)];
    WriteControl("[soil_model]\n1\n60\n0\n");
    EXPECT_EQ(Make("soil_model"), 0);
    try {
      Model().RankZones(zones);
    } catch (int code) {
      return code;
    }
    return 0;
  }
};

TEST_F(SubModelZoneRanking, CodesInOrderWithCountsAndShares) {
  SubModelZones z;
  ASSERT_EQ(Rank(2, 2, {5, 2, 5, 9}, z), 0);
  ASSERT_EQ(z.count, 3);
  EXPECT_EQ(z.maxCode, 9);
  EXPECT_EQ(z.grid, table[2].grid);
  ASSERT_EQ(z.index.size(), 10u);
  EXPECT_EQ(z.index[2], 1);
  EXPECT_EQ(z.index[5], 2);
  EXPECT_EQ(z.index[9], 3);
  EXPECT_EQ(z.index[3], 0);
  const double codes[] = {2, 5, 9}, counts[] = {1, 2, 1};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(z.records[k].code, codes[k - 1]);
    EXPECT_EQ(z.records[k].valueSum, counts[k - 1]);
    EXPECT_EQ(z.records[k].weightSum, counts[k - 1]);
    EXPECT_DOUBLE_EQ(z.records[k].share, counts[k - 1] / 4);
  }
  EXPECT_EQ(z.records[0].code, 1);
  EXPECT_DOUBLE_EQ(z.records[0].share, 4 * 100.0 * 100.0 / 1e6);  // km²
  EXPECT_NE(Log().find("ranking zones from soilzones.asc for soil_model"), std::string::npos);
}

// One rule for a cell's zone in both passes, and weights summed exactly:
// the shares always add up to 1.
TEST_F(SubModelZoneRanking, FractionalValuesAndWeightsKeepSharesWhole) {
  SubModelZones z;
  // 2.7 belongs to zone 2 in both passes (rounding it to 3 in one pass and
  // truncating in the other would lose the cell).
  ASSERT_EQ(Rank(3, 1, {2.2, 2.7, 5.0}, z), 0);
  ASSERT_EQ(z.count, 2);
  EXPECT_EQ(z.records[1].code, 2);
  EXPECT_EQ(z.records[2].code, 5);
  EXPECT_EQ(z.records[1].valueSum, 2);
  EXPECT_EQ(z.records[2].valueSum, 1);
  EXPECT_EQ(z.index[3], 0);
  EXPECT_DOUBLE_EQ(z.records[1].share + z.records[2].share, 1.0);

  // Half-cell weights: two zones of three cells each weigh 1.5, share 0.5.
  Raster(3, 2);
  double** zonesGrid = AddGrid(2, "zonegrid_soilmodel", "soilzones.asc");
  double** weights = AddGrid(3, "RelCellArea", "zones.$ca");
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      zonesGrid[r][c] = r;
      weights[r][c] = 0.5;
    }
  WriteControl("[soil_model]\n1\n60\n0\n");
  ASSERT_EQ(Make("soil_model"), 0);
  Model().RankZones(z);
  ASSERT_EQ(z.count, 2);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_DOUBLE_EQ(z.records[k].weightSum, 1.5);
    EXPECT_DOUBLE_EQ(z.records[k].cellWeightSum, 1.5);
    EXPECT_DOUBLE_EQ(z.records[k].share, 0.5);
  }
  EXPECT_DOUBLE_EQ(z.records[0].share, 3 * 100.0 * 100.0 / 1e6);
}

TEST_F(SubModelZoneRanking, NodataAndValidColumnsAreSkipped) {
  SubModelZones z;
  Raster(3, 1);
  double** grid = AddGrid(2, "zonegrid_soilmodel", "soilzones.asc");
  grid[1][1] = -9999;
  grid[1][2] = 4;
  grid[1][3] = 7;
  domain.validColumns[1] = {1, 2};  // column 3 lies outside the zone grid
  WriteControl("[soil_model]\n1\n60\n0\n");
  ASSERT_EQ(Make("soil_model"), 0);
  Model().RankZones(z);
  ASSERT_EQ(z.count, 1);
  EXPECT_EQ(z.records[1].code, 4);
  EXPECT_DOUBLE_EQ(z.records[1].share, 1.0);
}

TEST_F(SubModelZoneRanking, Failures) {
  SubModelZones z;
  EXPECT_EQ(Rank(2, 1, {32767, 0}, z), 0);
  EXPECT_EQ(z.maxCode, 32767);
  EXPECT_EQ(Rank(2, 1, {1, -1}, z), 3);
  EXPECT_EQ(Rank(2, 1, {32768, 1}, z), 3);
  EXPECT_TRUE(Logged(0, "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!"));
  EXPECT_EQ(Rank(2, 1, {-9999, -9999}, z), 7);
  EXPECT_TRUE(Logged(0, "all cells in soilzones.asc are NODATA!"));

  // Without the grid the look-up fails.
  Raster(2, 1);
  WriteControl("[soil_model]\n1\n60\n0\n");
  ASSERT_EQ(Make("soil_model"), 0);
  EXPECT_THROW(Model().RankZones(z), int);
}

TEST_F(SubModelZoneRanking, ZoneCountLimits) {
  const auto distinct = [](int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = k;
    return v;
  };
  SubModelZones z;
  EXPECT_EQ(Rank(100, 100, distinct(10000), z), 0);
  EXPECT_EQ(z.count, 10000);
  EXPECT_EQ(Rank(10001, 1, distinct(10001), z), 4);
  EXPECT_TRUE(Logged(0, "too much subbasins (10001) in soil_model (max. 10000). Ende!"));
  EXPECT_EQ(Rank(16001, 1, distinct(16001), z), 4);
  EXPECT_TRUE(Logged(0, "too much zones in soilzones.asc, (max. 16000!)"));
  EXPECT_EQ(CountOf(Log(), "too much subbasins"), 1);  // 16001 codes stop in the first pass
}

}  // namespace
