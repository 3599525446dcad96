// Output by write code, driven by a short run of daily or hourly steps.
#include <algorithm>
#include <cmath>

#include "test_grid_fixture.h"

namespace gridtest {
namespace test_gridoutput {

// A 2 x 2 grid registered at entry 2 under "out/runoff.asc"; binary double
// output, so that every written file can be read back with the reader.
class GridOutput : public GridTest {
 protected:
  void SetUp() override {
    Build(2, 2);
    std::filesystem::create_directory(dir + "/out");
    object->writeDoubleGrids = 1;
    grid = MakeGrid({1, 2, 3, 4});
  }

  void Register(int code, const std::string& file = "out/runoff.asc", int index = 2) {
    object->RegisterGrid(index, file, grid.data(), nullptr, 0, "runoff", code, 1, domain.nrows);
  }
  void SetDate(int y, int mo, int d, int h) {
    object->currentYear = y;
    object->currentMonth = mo;
    object->currentDay = d;
    object->currentHour = h;
  }
  void SetValue(double v) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) grid[r][c] = v;
  }
  // Daily steps (hour 24) from y-m-d over n days, the grid holding day+1 values.
  void RunDays(int y, int mo, int d, int n, int index = 2, int suppressedStep = -1) {
    for (int i = 0; i < n; ++i) {
      SetDate(y, mo, d, 24);
      SetValue(i + 1);
      object->OutputGrid(index, 1, i == suppressedStep);
      if (++d > DaysIn(y, mo)) {
        d = 1;
        if (++mo > 12) {
          mo = 1;
          ++y;
        }
      }
    }
  }
  static int DaysIn(int y, int mo) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return mo == 2 && leap ? 29 : days[mo];
  }
  std::vector<std::string> Files(const std::string& sub = "out") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/" + sub)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  double Value(const std::string& name) { return Read(name)[1][1]; }

  Matrix grid;
};

TEST_F(GridOutput, UnitsDigitDecidesWhenAndUnderWhichName) {
  struct Case {
    int code;
    std::vector<std::string> files;
  };
  // Daily steps 27 Feb .. 2 Mar 2020 (a leap year), the run ending on 2 March.
  const Case cases[] = {
      {0, {}},
      {9, {}},
      {1, {"runoff.asc"}},
      {3, {"runoff.asc"}},
      {4, {"runoff.asc"}},
      {2, {"runoff.asc", "runoff_20200227.024", "runoff_20200228.024", "runoff_20200229.024", "runoff_20200301.024",
           "runoff_20200302.024"}},
      {6, {"runoff_20200229.024"}},  // the month ends on the 29th; the last step is no month end
      {8, {"runoff.asc", "runoff.asc.filled"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directory(dir + "/out");
    table[2] = gridtableentry();
    object->SetEndDate(Date{24, 2, 3, 2020});
    Register(c.code);
    RunDays(2020, 2, 27, 5);
    EXPECT_EQ(Files(), c.files) << c.code;
  }
  // The grid itself is written as it stands at the last write.
  EXPECT_EQ(Value("out/runoff.asc.filled"), 5);
}

TEST_F(GridOutput, StampAndRepeatCounter) {
  object->SetEndDate(Date{24, 31, 12, 2019});
  Register(5);
  SetDate(2019, 5, 7, 24);
  object->OutputGrid(2, 1, 0);
  object->OutputGrid(2, 1, 0);
  SetDate(2019, 5, 7, 12);  // not an end of day
  object->OutputGrid(2, 1, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"runoff_20190507.024", "runoff_20190507.024_001"}));
  table[3] = gridtableentry();
  object->RegisterGrid(3, "out/yearly.asc", grid.data(), nullptr, 0, "yearly", 7, 1, 2);
  SetDate(2019, 12, 30, 24);
  object->OutputGrid(3, 1, 0);
  EXPECT_FALSE(Exists("out/yearly_20191230.024"));
  SetDate(2019, 12, 31, 24);  // 31 December and the last step
  object->OutputGrid(3, 1, 0);
  EXPECT_TRUE(Exists("out/yearly_20191231.024"));
  EXPECT_TRUE(Exists("out/yearly.asc"));
}

TEST_F(GridOutput, MonthSumsOfARunEndingMidMarch) {
  // 1 Jan .. 15 Mar 2020: January and February written, March not.
  object->SetEndDate(Date{24, 15, 3, 2020});
  Register(30);
  RunDays(2020, 1, 1, 31 + 29 + 15);
  EXPECT_EQ(Files(), (std::vector<std::string>{"runoff_2001.sum", "runoff_2002.sum"}));
  EXPECT_EQ(Value("out/runoff_2001.sum"), 31 * 32 / 2);                      // 1 + ... + 31
  EXPECT_EQ(Value("out/runoff_2002.sum"), (60 * 61 - 31 * 32) / 2);          // 32 + ... + 60
}

// Daily records of February and March 1992 with and without 29 February
// (data of 365-day years): every month is closed when the next record lies
// in the next month, its sum that of its own days, the grid itself stamped
// with the month's last record.
TEST_F(GridOutput, MonthsCloseWhenTheMonthChangesBetweenTwoRecords) {
  for (const bool leapDay : {true, false}) {
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directory(dir + "/out");
    table[2] = gridtableentry();
    table[3] = gridtableentry();
    object->SetEndDate(Date{24, 31, 3, 1992});
    Register(36);  // the grid at each month end and the month sums
    object->RegisterGrid(3, "out/mean.asc", grid.data(), nullptr, 0, "mean", 70, 1, 2);  // month means
    double sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    double value = 0;
    for (int mo = 2; mo <= 3; ++mo)
      for (int d = 1; d <= DaysIn(1992, mo); ++d) {
        if (mo == 2 && d == 29 && !leapDay) continue;
        SetDate(1992, mo, d, 24);
        SetValue(++value);
        sum[mo - 1] += value;
        count[mo - 1] += 1;
        object->OutputGrid(2, 1, 0);
        object->OutputGrid(3, 1, 0);
      }
    const std::string last = leapDay ? "runoff_19920229.024" : "runoff_19920228.024";
    EXPECT_EQ(Files(), (std::vector<std::string>{"mean_9202.mit", "mean_9203.mit", "runoff.asc", last,
                                                 "runoff_19920331.024", "runoff_9202.sum", "runoff_9203.sum"}))
        << leapDay;
    EXPECT_EQ(Value("out/runoff_9202.sum"), sum[1]) << leapDay;
    EXPECT_EQ(Value("out/runoff_9203.sum"), sum[2]) << leapDay;
    EXPECT_EQ(Value("out/mean_9202.mit"), sum[1] / count[1]) << leapDay;
    EXPECT_EQ(Value("out/mean_9203.mit"), sum[2] / count[2]) << leapDay;
    EXPECT_EQ(Value("out/" + last), count[1]) << leapDay;
  }
}

// Years and days close in the same way; hourly records that carry their end
// of day one hour early (min_to_int_end 60) close nothing early; records
// rewound to the start (the next spin-up run) drop the open partial period.
TEST_F(GridOutput, PeriodsCloseBetweenRecordsWhateverDayIsMissing) {
  object->SetEndDate(Date{24, 31, 12, 2001});
  Register(20);  // year sums
  table[3] = gridtableentry();
  object->RegisterGrid(3, "out/day.asc", grid.data(), nullptr, 0, "day", 40, 1, 2);  // day sums
  table[4] = gridtableentry();
  object->RegisterGrid(4, "out/year.asc", grid.data(), nullptr, 0, "year", 7, 1, 2);  // grid at year end
  const auto call = [&](int y, int mo, int d, int h, double v) {
    SetDate(y, mo, d, h);
    SetValue(v);
    for (int index = 2; index <= 4; ++index) object->OutputGrid(index, 1, 0);
  };
  call(1999, 12, 30, 24, 1);
  call(2000, 1, 1, 24, 2);  // 31 December missing
  call(2000, 1, 2, 12, 3);  // 2 January without its end of day
  call(2000, 1, 3, 24, 4);
  EXPECT_EQ(Files(), (std::vector<std::string>{"day_0001.01s", "day_0001.02s", "day_0001.03s", "day_9912.30s",
                                               "runoff_9900.sum", "year_19991230.024"}));
  EXPECT_EQ(Value("out/runoff_9900.sum"), 1);
  EXPECT_EQ(Value("out/day_0001.02s"), 3);
  EXPECT_EQ(Value("out/year_19991230.024"), 1);

  std::filesystem::remove_all(dir + "/out");
  std::filesystem::create_directory(dir + "/out");
  object->minToIntEnd = 60;
  for (int index = 2; index <= 4; ++index) table[index] = gridtableentry();
  Register(30);  // month sums
  for (int d = 30; d <= 31; ++d)
    for (int h = 1; h <= 24; ++h) call(2000, 1, d, h, 1);
  for (int h = 1; h <= 24; ++h) call(2000, 2, 1, h, 1);
  // January ends with the record of 31 January hour 23; hour 24 counts into February.
  EXPECT_EQ(Files(), (std::vector<std::string>{"runoff_0001.sum"}));
  EXPECT_EQ(Value("out/runoff_0001.sum"), 47);
  object->minToIntEnd = 0;

  std::filesystem::remove_all(dir + "/out");
  std::filesystem::create_directory(dir + "/out");
  table[2] = gridtableentry();
  object->SetEndDate(Date{24, 15, 3, 2019});
  Register(30);
  RunDays(2019, 3, 1, 15);  // a run ending mid-month ...
  RunDays(2019, 1, 1, 31);  // ... and its next run from the start
  EXPECT_EQ(Files(), (std::vector<std::string>{"runoff_1901.sum"}));
  EXPECT_EQ(Value("out/runoff_1901.sum"), 31 * 32 / 2);
}

TEST_F(GridOutput, MeansDivideByTheCallsSinceTheLastOutput) {
  object->SetEndDate(Date{24, 1, 3, 2019});
  Register(70);  // monthly mean
  table[3] = gridtableentry();
  object->RegisterGrid(3, "out/daily.asc", grid.data(), nullptr, 0, "daily", 80, 1, 2);  // daily mean
  for (int d = 1; d <= 28; ++d) {
    for (int h = 1; h <= 24; ++h) {
      SetDate(2019, 2, d, h);
      SetValue(h);
      object->OutputGrid(2, 1, 0);
      object->OutputGrid(3, 1, 0);
    }
  }
  EXPECT_EQ(Value("out/runoff_1902.mit"), 12.5);  // February 2019 has 28 days
  EXPECT_EQ(Value("out/daily_1902.28m"), 12.5);
}

TEST_F(GridOutput, RunTotalsMinimumMaximumAndYearSums) {
  object->SetEndDate(Date{24, 3, 1, 2020});
  Register(111);  // every call, run sum, minimum
  table[3] = gridtableentry();
  object->RegisterGrid(3, "out/mean.asc", grid.data(), nullptr, 0, "mean", 350, 1, 2);  // run mean, min and max
  table[4] = gridtableentry();
  object->RegisterGrid(4, "out/year.asc", grid.data(), nullptr, 0, "year", 60, 1, 2);  // year mean
  const double values[] = {5, 2, 9, 4, 6};
  int i = 0;
  const std::array<std::array<int, 3>, 5> dates = {
      {{2019, 12, 30}, {2019, 12, 31}, {2020, 1, 1}, {2020, 1, 2}, {2020, 1, 3}}};
  for (const auto& [y, mo, d] : dates) {
    SetDate(y, mo, d, 24);
    SetValue(values[i++]);
    for (int index = 2; index <= 4; ++index) object->OutputGrid(index, 1, 0);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"mean.max", "mean.min", "mean.mit", "runoff.asc", "runoff.min",
                                               "runoff.sum", "year_1900.mit"}));
  EXPECT_EQ(Value("out/runoff.asc"), 6);
  EXPECT_EQ(Value("out/runoff.sum"), 26);
  EXPECT_EQ(Value("out/runoff.min"), 2);
  EXPECT_FALSE(Exists("out/runoff.max"));
  EXPECT_EQ(Value("out/mean.mit"), 26.0 / 5);
  EXPECT_EQ(Value("out/mean.min"), 2);
  EXPECT_EQ(Value("out/mean.max"), 9);
  EXPECT_EQ(Value("out/year_1900.mit"), 3.5);  // 30 and 31 December 2019
  EXPECT_FALSE(Exists("out/year_2000.mit"));   // the year 2020 is not complete
}

TEST_F(GridOutput, SuppressedCallsKeepTheSumRunning) {
  object->SetEndDate(Date{24, 31, 3, 2019});
  Register(30);
  // 31 January is suppressed: its sum runs on into February.
  RunDays(2019, 1, 1, 31 + 28, 2, 30);
  EXPECT_FALSE(Exists("out/runoff_1901.sum"));
  EXPECT_EQ(Value("out/runoff_1902.sum"), 59 * 60 / 2);
}

TEST_F(GridOutput, SumsOnlyOverConsideredCells) {
  zone[1][2] = -9999;  // outside the basin
  domain.validColumns[2] = {2, 2};  // row 2 holds column 2 only
  object->SetEndDate(Date{24, 2, 1, 2019});
  Register(10);
  RunDays(2019, 1, 1, 2);
  Matrix sum = Read("out/runoff.sum");
  EXPECT_EQ(Cells(sum), (std::vector<double>{3, -9999, -9999, 3}));
}

// On one process, cells of no process are written as nodata in every format
// (the text grid without a copy of the grid): a value there, even one that
// is not finite, neither reaches the file nor stops the run, and the grid
// itself keeps it.
TEST_F(GridOutput, CellsOfNoProcessAreNodataInEveryFormat) {
  Matrix regions = MakeGrid({0, -9999, 0, 0});
  domain.mpiRegionsGrid = regions.data();
  struct Case {
    const char* name;
    int ascii, doubles;
  };
  for (const Case format : {Case{"text", 1, 0}, Case{"double", 0, 1}, Case{"float", 0, 0}}) {
    for (const double outside : {-9999.0, 7.0, std::nan("")}) {
      std::filesystem::remove_all(dir + "/out");
      std::filesystem::create_directory(dir + "/out");
      object->writeAsciiGrids = format.ascii;
      object->writeDoubleGrids = format.doubles;
      table[2] = gridtableentry();
      object->SetEndDate(Date{24, 1, 1, 2019});
      grid = MakeGrid({1.5, outside, 3, -4});
      Register(11);  // the grid every step and its sum (a masked grid) at the end
      SetDate(2019, 1, 1, 24);
      object->OutputGrid(2, 1, 0);
      const std::vector<double> want{1.5, -9999, 3, -4};
      EXPECT_EQ(Cells(Read("out/runoff.asc")), want) << format.name << " " << outside;
      EXPECT_EQ(Cells(Read("out/runoff.sum")), want) << format.name << " " << outside;
      EXPECT_TRUE(grid[1][2] == outside || (std::isnan(outside) && std::isnan(grid[1][2]))) << format.name;
    }
  }
  domain.mpiRegionsGrid = nullptr;
}

TEST_F(GridOutput, VegetationPeriod) {
  Matrix start = MakeGrid({0, 0, 0, -1});   // cell (2,2): the period has not begun
  Matrix stop = MakeGrid({0, 0, 1, 0});     // cell (2,1): the period has ended
  Matrix duration = MakeGrid({2, 0, 2, 2});  // cell (1,2): no duration
  object->RegisterGrid(2, "start.asc", start.data(), nullptr, 0, "VegetationStart1", 0, 1, 2);
  object->RegisterGrid(3, "stop.asc", stop.data(), nullptr, 0, "VegetationStop1", 0, 1, 2);
  object->RegisterGrid(4, "duration.asc", duration.data(), nullptr, 0, "VegetationDuration1", 0, 1, 2);
  object->RegisterGrid(5, "out/veg.asc", grid.data(), nullptr, 0, "veg", 2000, 1, 2);
  object->SetEndDate(Date{24, 31, 12, 2019});
  RunDays(2019, 6, 1, 2, 5);
  table[5].vegPeriodWriteFlag = 1;
  RunDays(2019, 6, 3, 1, 5);
  EXPECT_EQ(table[5].vegPeriodWriteFlag, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"veg_0019_vegper.mit"}));
  EXPECT_EQ(Cells(Read("out/veg_0019_vegper.mit")), (std::vector<double>{2, -9999, 0, 0}));
  table[5].vegPeriodResetFlag = 1;
  RunDays(2019, 6, 4, 1, 5);
  EXPECT_EQ(Cells(table[5].vegPeriodGrid), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(GridOutput, StampedStackNameUsesFourCharacters) {
  Stack s = object->matrix3d(1, 2, 1, 2, 1, 2);
  s[1][1][1] = 7;
  object->SetEndDate(Date{24, 7, 5, 2019});
  object->RegisterGrid(2, "out/soilmoisture.stk", grid.data(), s.data(), 1, "soilmoisture", 2, 1, 2);
  SetDate(2019, 5, 7, 24);
  object->OutputStack(2, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"soil_20190507.024", "soilmoisture.stk"}));
  Stack back;
  EXPECT_EQ(object->ReadStack("out/soil_20190507.024", back, true), 1);
  EXPECT_EQ(back[1][1][1], 7);
}

}  // namespace
}  // namespace gridtest
