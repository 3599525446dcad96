/*
 * Checks zonal statistics end to end: cell values go into zones, steps gather into rows, and rows
 * pass through a memory buffer into a tab-separated table file that the tests read back as text.
 * The fixture owns what a statistic points to, namely zones, table entries, output list, path and
 * log, so these must stay in place while the statistic lives. The usual order is SetZones, Make,
 * WriteHeader, one Step per time step, then Release, which writes the rows still buffered. A file
 * starts with three head lines, so the first data row is lines[3]. Failures show up in the error
 * flag, in thrown integers and in the log.
 */
#include <cmath>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "app/signals.h"
#include "grids/zonestat.h"
#include "test_files.h"

namespace test_zonestat {

using testfiles::Lines;

inline std::string Slurp(const std::filesystem::path& p) { return testfiles::ReadFile(p); }

// A temp directory with a log, zones with codes and shares, and a table of
// statistics.
class ZonalStatistic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the directory, so tests running side by side do not write into
    // each other's files.
    dir = std::filesystem::path(::testing::TempDir()) /
          ("zonestat_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an earlier run would otherwise spoil the checks that a file does not exist or
    // has a given number of lines.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    diagPath = (dir / "diag.xml").string();
    diag = std::make_unique<diagstream>(diagPath, 5);
    // The ending slash is needed because the directory is put in front of the file name as plain
    // text.
    directory = dir.string() + "/";
    // The table has kStatTableSize entries while the tests pass kStatTableCount as the number to
    // search, so there is an entry past the searched range to check.
    table.assign(kStatTableSize, stattableentry{});
  }

  // Zones are counted from 1: codes {11, 12} fill zones[1] and zones[2], and zones[0] stays an
  // empty record. An empty share list gives every zone the share 0.
  void SetZones(const std::vector<int>& codes, const std::vector<double>& shares) {
    zones.assign(codes.size() + 1, zonerecord{});
    for (std::size_t i = 0; i < codes.size(); ++i) {
      zones[i + 1].code = codes[i];
      zones[i + 1].share = shares.empty() ? 0 : shares[i];
    }
    // Must follow the assign, which may move the records. The statistic receives the address of
    // this pointer, not of the records.
    zonePointer = zones.data();
  }

  // Builds a statistic on the fixture's members. The output list is passed with its length in
  // front, so {12, 13} becomes {2, 12, 13}. The path goes in as the member itself, because an
  // active statistic changes it in place; Make therefore sets it anew each time.
  std::unique_ptr<zonalstatistic> Make(int statcode, int precision = 3, std::vector<int> list = {},
                                       double** weights = nullptr, int rows = 0, int cols = 0) {
    outputList = {static_cast<int>(list.size())};
    outputList.insert(outputList.end(), list.begin(), list.end());
    path = "table.txt";
    auto s = std::make_unique<zonalstatistic>(&error, diag.get(), table.data(), kStatTableCount, weights, rows, cols,
                                              &zonePointer, static_cast<int>(zones.size()) - 1, statcode, precision,
                                              path, &directory, static_cast<int>(list.size()), outputList.data());
    return s;
  }

  // Ends the log stream first so that its whole text is in the file when it is read. The stream is
  // gone afterwards, so call this after the last step that may write a message.
  std::string Log() {
    diag.reset();
    return Slurp(diagPath);
  }

  // One cell per (zone, value) pair in a step.
  static void Step(zonalstatistic& s, long hour, const std::vector<std::pair<int, double>>& cells, int reduce = 0) {
    s.ResetZones();
    for (const auto& [zone, value] : cells) s.AddValue(0, 0, zone, value, 1.0);
    // The arguments run hour, day, month, year: the date is 7 March 2021, which the table shows as
    // year, month, day, hour. Hours above 24 are used by the long tests simply as row numbers.
    s.FinishStep(MakeDate(hour, 7, 3, 2021), reduce);
  }

  std::filesystem::path dir;
  std::string diagPath, directory, path;
  std::unique_ptr<diagstream> diag;
  std::vector<zonerecord> zones;
  zonerecord* zonePointer = nullptr;
  std::vector<stattableentry> table;
  std::vector<int> outputList;
  // Neither the 0 of success nor the 1 of a failure, so a test can tell that the constructor has
  // set it.
  int error = -1;
};

// 2024 splits into mode 2 and 24 steps per row. Codes up to and including 1000 give mode -1 and 0
// steps, whereas 4000 keeps its mode 4 although its remainder is 0.
TEST(StatCode, ThousandsAreTheModeAndTheRemainderTheStepsPerRow) {
  const struct {
    int code, mode, steps;
  } cases[] = {{0, -1, 0}, {999, -1, 0}, {1000, -1, 0}, {1001, 1, 1}, {2024, 2, 24}, {4000, 4, 0}, {6999, 6, 999},
               {7003, 7, 3}};
  for (const auto& c : cases) {
    const StatCode s = DecodeStatCode(c.code);
    EXPECT_EQ(s.mode, c.mode) << c.code;
    EXPECT_EQ(s.stepsPerRow, c.steps) << c.code;
  }
}

TEST_F(ZonalStatistic, InactiveStatisticWritesAndTakesNothing) {
  SetZones({11, 12}, {0.5, 0.5});
  auto s = Make(1000);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(s->valid, 1);
  EXPECT_FALSE(s->IsActive());
  // The result 0 is also what a registration in entry 0 returns, so the check below that table[0]
  // is still free is what shows that nothing was registered.
  EXPECT_EQ(s->WriteHeader("grid", "label", table.data(), kStatTableCount), 0);
  Step(*s, 1, {{1, 5.0}});
  s->Release();
  EXPECT_FALSE(std::filesystem::exists(dir / "table.txt"));
  EXPECT_EQ(path, "table.txt");  // not even the name is touched
  EXPECT_TRUE(table[0].IsFree());
  EXPECT_EQ(s->Capacity(), 0u);
  EXPECT_EQ(zones[1].weightSum, 0.0);  // nothing was added
}

// The capacity is 2097152 bytes divided by the size of a row, rounded down. In mode 2 a row takes
// 8 bytes for each zone and for the whole area plus 32 more: 10 zones give 11 * 8 + 32 = 120 bytes
// and 17476 rows. Mode 5 counts the listed codes instead of the zones, and modes 1, 3, 6 and 7 do
// not depend on the zone count.
TEST_F(ZonalStatistic, BufferRowsByModeAndZoneCount) {
  const struct {
    int statcode, zones, listLength;
    unsigned long rows;
  } cases[] = {{1001, 10, 0, 43690},
               {3001, 1000, 0, 43690},
               {2001, 10, 0, 2097152 / (11 * 8 + 32)},
               {4001, 1000, 0, 260},
               {5001, 10, 2, 2097152 / (3 * 8 + 32)},
               {6001, 10, 0, 2097152 / 40},
               {7001, 10, 0, 2097152 / 40}};
  for (const auto& c : cases) {
    std::vector<int> codes(static_cast<std::size_t>(c.zones));
    for (int i = 0; i < c.zones; ++i) codes[static_cast<std::size_t>(i)] = 100 + i;
    SetZones(codes, {});
    // Takes the codes from the front, which keeps the list in zone order as the constructor
    // demands.
    const std::vector<int> list(codes.begin(), codes.begin() + c.listLength);
    auto s = Make(c.statcode, 3, list);
    EXPECT_EQ(error, 0) << c.statcode;
    EXPECT_EQ(s->Capacity(), c.rows) << c.statcode << " with " << c.zones << " zones";
  }
}

TEST_F(ZonalStatistic, HeadOfEveryZoneModeAndRegistrationInFirstFreeEntry) {
  SetZones({11, 12}, {0.25, 0.75});
  double taken = 0;
  // An entry counts as used once its values pointer is set, so any valid address will do here.
  table[0].values = &taken;  // entry 0 already in use
  auto s = Make(2001);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(path, directory + "table.txt");  // the owner's name gets the directory
  EXPECT_EQ(s->WriteHeader("Precipitation", "meteo", table.data(), kStatTableCount), 1);
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\ttot_average");
  EXPECT_EQ(lines[1], "Precipitation_submodel:meteo");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.2500000\t0.7500000\t1.0000");

  const stattableentry& e = table[1];
  // The limit is the index of the last column, counted from 1: two zones and then the whole area
  // at 3. That last column has the code 0 and the share 1.
  EXPECT_EQ(e.columnLimit, 3);
  ASSERT_NE(e.name, nullptr);
  EXPECT_EQ(*e.name, "Precipitation_submodel:meteo");
  EXPECT_EQ(e.codes[1], 11u);
  EXPECT_EQ(e.codes[2], 12u);
  EXPECT_EQ(e.codes[3], 0u);
  EXPECT_DOUBLE_EQ(e.shares[2], 0.75);
  EXPECT_DOUBLE_EQ(e.shares[3], 1.0);
  EXPECT_TRUE(table[2].IsFree());
  s->Release();
}

TEST_F(ZonalStatistic, FullTableStillWritesTheFile) {
  SetZones({11}, {1.0});
  double dummy = 0;
  for (int i = 0; i < kStatTableCount; ++i) table[static_cast<std::size_t>(i)].values = &dummy;
  auto s = Make(1001);
  // With no free entry the result is -1, but the head is written all the same.
  EXPECT_EQ(s->WriteHeader("g", "l", table.data(), kStatTableCount), -1);
  // The search must stop at the count it was given and leave the entry behind it alone.
  EXPECT_TRUE(table[kStatTableCount].IsFree());
  EXPECT_EQ(Lines(path).size(), 3u);
}

// Zone 1 holds one cell of value t, zone 2 two cells of t and 2t in step t.
std::vector<std::pair<int, double>> RampCells(double t) { return {{1, t}, {2, t}, {2, 2 * t}}; }

TEST_F(ZonalStatistic, MeanAndSumInTimeOverTheStepsOfARow) {
  const struct {
    int statcode;
    std::string row;
  } cases[] = {
      // mean over all cells and steps: (1+2+3)/3, (1+2+2+4+3+6)/6, 24/9
      {2003, "2021\t 3\t 7\t 3\t2.000\t3.000\t2.667"},
      // sum of the step means: 1+2+3, 1.5+3+4.5, 4/3*(1+2+3)
      {4003, "2021\t 3\t 7\t 3\t6.000\t9.000\t8.000"},
      {1003, "2021\t 3\t 7\t 3\t2.667"},
      {3003, "2021\t 3\t 7\t 3\t8.000"},
  };
  for (const auto& c : cases) {
    SetZones({11, 12}, {0.4, 0.6});
    auto s = Make(c.statcode);
    ASSERT_EQ(error, 0);
    s->WriteHeader("g", "l", table.data(), kStatTableCount);
    for (int t = 1; t <= 3; ++t) Step(*s, t, RampCells(t));
    // The third step completes the row, which then waits in the buffer; the file gets it at
    // Release.
    EXPECT_EQ(s->RowCount(), 1u) << c.statcode;
    s->Release();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 4u) << c.statcode;
    EXPECT_EQ(lines[3], c.row) << c.statcode;
    // Gives the next case an empty table, so no entry of the statistic that ends here is carried
    // over.
    table.assign(kStatTableSize, stattableentry{});
  }
}

// Steps 1 and 2 give zone 1 the mean (1 + 3) / 2 = 2 and zone 2 (1 + 2 + 3 + 6) / 4 = 3. Steps 3
// and 4 give 15 and 22.5, which would come out lower if sums of the first row were left over.
TEST_F(ZonalStatistic, RowsOfSeveralIntervalsStartAfreshAndFeedTheTableEntry) {
  SetZones({11, 12}, {0.4, 0.6});
  auto s = Make(2002, 1);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  Step(*s, 1, RampCells(1));
  Step(*s, 2, RampCells(3));
  Step(*s, 3, RampCells(10));
  Step(*s, 4, RampCells(20));
  EXPECT_EQ(s->RowCount(), 2u);
  const stattableentry& e = table[0];
  // The entry holds the means of the latest completed row, and the date next to it is that of the
  // row's last step.
  EXPECT_DOUBLE_EQ(e.values[1], 15.0);
  EXPECT_DOUBLE_EQ(e.values[2], 22.5);
  EXPECT_EQ(s->Entry().date[3], 4);
  s->Release();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "2021\t 3\t 7\t 2\t2.0\t3.0\t2.7");
  EXPECT_EQ(lines[4], "2021\t 3\t 7\t 4\t15.0\t22.5\t20.0");
}

// With 0 steps per row the five steps complete nothing, and Release does not write the unfinished
// interval either, so the file keeps its three head lines.
TEST_F(ZonalStatistic, RemainderZeroNeverCompletesARow) {
  SetZones({11}, {1.0});
  auto s = Make(2000);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  for (int t = 1; t <= 5; ++t) Step(*s, t, {{1, 1.0}});
  s->Release();
  EXPECT_EQ(Lines(path).size(), 3u);
}

TEST_F(ZonalStatistic, WeightGridCountsCellsAndNeverGivesNaN) {
  SetZones({11, 12}, {0.5, 0.5});
  // Rows and columns count from 1, so row 0 is a null pointer and column 0 a filler. Row 1 has the
  // weights 3 and -9999, row 2 has two zeros.
  std::vector<std::vector<double>> rows = {{}, {0, 3, -9999}, {0, 0, 0}};
  std::vector<double*> grid = {nullptr, rows[1].data(), rows[2].data()};
  // Precision 99 prints numbers without a fixed count of decimals: 7.2 and 0, not 7.200 and 0.000.
  auto s = Make(2001, 99, {}, grid.data(), 2, 2);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  s->ResetZones();
  s->AddValue(1, 1, 1, 10.0, 1.0);  // weight 3
  s->AddValue(1, 2, 1, 2.0, 1.0);   // -9999 counts as 1
  s->AddValue(5, 1, 1, 4.0, 1.0);   // outside the grid: weight 1
  s->AddValue(2, 1, 2, 7.0, 1.0);   // zone 2 only has cells of weight 0
  s->AddValue(2, 2, 2, 9.0, 1.0);
  s->FinishStep(Date{24, 31, 12, 2021}, 0);
  s->Release();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u);
  // zone 1: (30 + 2 + 4) / 5; zone 2 has no weight and gives 0; total 36 / 5
  EXPECT_EQ(lines[3], "2021\t12\t31\t24\t7.2\t0\t7.2");
}

// A row added a run of one zone at a time gives the bits of adding its cells
// one by one: zones that change, return and are left out, weights of the grid,
// nodata weights and cells beyond the grid's columns (weight 1).
TEST_F(ZonalStatistic, RowRunsGiveTheSumsOfAddingCellByCell) {
  SetZones({11, 12, 13}, {});
  const std::vector<double> weightRow = {0, 0.3, 1.7, -9999, 0.1, 2.9, 0.7, 1.1, 0.05};
  const std::vector<double*> grid = {nullptr, const_cast<double*>(weightRow.data())};
  const std::vector<double> values = {0, 0.1, 1e-3, 7.7, -2.5, 3.3, 1e6, 0.7, 4.4, 9.1, 2.2};
  // A negative zone leaves the cell out, which also breaks a run. Zone 1 appears in columns 1 and
  // 2, again in 6 and again in 10, so its sums must be taken up where they stopped.
  const std::vector<int> zoneOf = {-1, 1, 1, 2, -1, 2, 1, 3, 3, 3, 1};  // columns 9 and 10 lie beyond the grid
  auto s = Make(2001, 3, {}, const_cast<double**>(grid.data()), 1, 8);
  const auto sums = [&] {
    std::vector<zonerecord> r;
    for (int z = 1; z <= 3; ++z) r.push_back(s->Zone(z));
    return r;
  };
  s->ResetZones();
  // A start value catches a version that sums a run on its own and adds the total at the end:
  // floating-point addition depends on the order, so the last bits could differ.
  s->Zone(2).valueSum = 0.25;  // the row adds to what the zones hold
  for (int c = 1; c <= 10; ++c)
    if (zoneOf[static_cast<std::size_t>(c)] >= 0)
      s->AddTo(s->Zone(zoneOf[static_cast<std::size_t>(c)]), 1, c, values[static_cast<std::size_t>(c)], 1.0);
  const std::vector<zonerecord> oneByOne = sums();
  s->ResetZones();
  s->Zone(2).valueSum = 0.25;
  s->AddRowRuns(1, 1, 10, values.data(), [&](int c) { return zoneOf[static_cast<std::size_t>(c)]; });
  const std::vector<zonerecord> runs = sums();
  for (std::size_t z = 0; z < 3; ++z) {
    // Compares the bytes because the promise is identical bits; a comparison of values would, for
    // instance, accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&runs[z].weightSum, &oneByOne[z].weightSum, sizeof(double)), 0) << z;
    EXPECT_EQ(std::memcmp(&runs[z].cellWeightSum, &oneByOne[z].cellWeightSum, sizeof(double)), 0) << z;
    EXPECT_EQ(std::memcmp(&runs[z].valueSum, &oneByOne[z].valueSum, sizeof(double)), 0) << z;
  }
  // This sum takes the weight 1.0 of each cell, not the grid's: zone 1 has four cells, while the
  // grid weights would give 0.3 + 1.7 + 0.7 + 1 = 3.7.
  EXPECT_EQ(runs[0].weightSum, 4);
  EXPECT_EQ(runs[2].weightSum, 3);
}

// A mean that is not finite ends the run at its step, naming the table and the
// subbasin; no row with it reaches the file.
TEST_F(ZonalStatistic, NonFiniteMeanEndsTheStep) {
  const struct {
    int statcode;
    const char* where;
  } cases[] = {
      {2001, "of subbasin 12"},
      {1001, "of the whole area"},  // only the whole area has a column
  };
  for (const auto& c : cases) {
    SetZones({11, 12}, {0.5, 0.5});
    auto s = Make(c.statcode);
    ASSERT_EQ(error, 0);
    s->WriteHeader("g", "l", table.data(), kStatTableCount);
    Step(*s, 1, {{1, 1.0}, {2, 2.0}});
    int code = 0;
    try {
      // The statistic throws a plain int. If nothing is thrown, code stays 0 and the check for 160
      // fails.
      Step(*s, 2, {{1, 1.0}, {2, std::nan("")}});
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 160) << c.statcode;
    // Release must still work after the throw: it writes the good row of hour 1, which was waiting
    // in the buffer.
    s->Release();
    EXPECT_EQ(Lines(path).size(), 4u) << c.statcode;  // head and the row of hour 1
    // Reads the file directly instead of through Log(), because the next case still needs the open
    // stream.
    const std::string log = Slurp(diagPath);
    EXPECT_NE(log.find(std::string("statistics table ") + directory + "table.txt: the value " + c.where +
                       " is not finite (nan) at the step 7.3.2021 2 h"),
              std::string::npos)
        << c.statcode << log;
    table.assign(kStatTableSize, stattableentry{});
  }
}

TEST_F(ZonalStatistic, OutputListColumnsAndWholeAreaOnlyModes) {
  SetZones({11, 12, 13}, {0.2, 0.3, 0.5});
  {
    auto s = Make(5001, 2, {12, 13});
    ASSERT_EQ(error, 0);
    EXPECT_EQ(s->WriteHeader("g", "l", table.data(), kStatTableCount), 0);
    EXPECT_EQ(table[0].columnLimit, 3);
    // The list picks the columns but not the cells: the whole area still averages all three zones,
    // (1 + 2 + 4) / 3 = 2.33, though zone 11 has no column.
    Step(*s, 6, {{1, 1.0}, {2, 2.0}, {3, 4.0}});
    s->Release();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"12\"\t\"13\"\ttot_average");
    // The whole area keeps the share 1.0000 even though the listed shares add up to 0.8.
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.3000000\t0.5000000\t1.0000");
    EXPECT_EQ(lines[3], "2021\t 3\t 7\t 6\t2.00\t4.00\t2.33");
  }
  table.assign(kStatTableSize, stattableentry{});
  {
    auto s = Make(1001, 2, {12});
    s->WriteHeader("g", "l", table.data(), kStatTableCount);
    // The limit is 2, the one listed code plus the whole area, although the file of this mode
    // shows a single value column.
    EXPECT_EQ(table[0].columnLimit, 2);
    Step(*s, 6, {{1, 1.0}, {2, 2.0}, {3, 4.0}});
    s->Release();
    const auto lines = Lines(path);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\ttot_average");
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t1.0000");
    EXPECT_EQ(lines[3], "2021\t 3\t 7\t 6\t2.33");
  }
}

TEST_F(ZonalStatistic, OutputListOutOfZoneOrderFails) {
  SetZones({11, 12}, {0.5, 0.5});
  // Both codes exist, but the list must follow the order of the zones. 12 is accepted as zone 2,
  // and 11 is then reported as missing because its zone lies before that.
  auto s = Make(5001, 2, {12, 11});
  EXPECT_EQ(error, 1);
  EXPECT_EQ(s->valid, 0);
  const std::string log = Log();
  EXPECT_NE(log.find("there is a code in the output list which no zone exists for (11)"), std::string::npos);
}

TEST_F(ZonalStatistic, BufferIsWrittenWhenFullAndAtRelease) {
  std::vector<int> codes(1000);
  for (int i = 0; i < 1000; ++i) codes[static_cast<std::size_t>(i)] = i + 1;
  SetZones(codes, {});
  auto s = Make(2001, 0);
  ASSERT_EQ(s->Capacity(), 260u);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  const std::vector<std::pair<int, double>> cells = {{1, 1.0}, {1000, 3.0}};
  for (int t = 1; t < 260; ++t) Step(*s, t, cells);
  EXPECT_EQ(Lines(path).size(), 3u);  // all rows still in the buffer
  // Step 260 fills the last place, so the buffer is written at once and starts again at 0 rows: 3
  // head lines + 260 rows = 263 lines. Row 261 reaches the file at Release.
  Step(*s, 260, cells);
  EXPECT_EQ(s->RowCount(), 0u);
  EXPECT_EQ(Lines(path).size(), 263u);
  Step(*s, 261, cells);
  s->Release();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 264u);
  // Zone 2 had no cells and shows 0. The row ends with zone 1000's mean 3 and the whole area's (1
  // + 3) / 2 = 2.
  EXPECT_TRUE(lines.back().starts_with("2021\t 3\t 7\t261\t1\t0\t")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with("\t3\t2")) << lines.back();
  const std::string log = Log();
  // A row is 1005 doubles long: 1001 columns and 32 bytes, the space of four more. 260 rows make
  // 2090400 bytes, and another row would not fit.
  EXPECT_NE(log.find("(" + std::to_string(260UL * 8 * 1005) + " of 2097152 buffer-bytes)"), std::string::npos);
}

// The rows are kept in order however far the buffer has filled: past the
// first rows, up to a capacity that is not a whole number of them, and again
// after the full buffer was written.
TEST_F(ZonalStatistic, EveryRowReachesTheFileInOrderAsTheBufferFills) {
  // With 10 zones the 2500 rows stay far below the capacity of 17476. With 170 zones a row takes
  // 1400 bytes and 1497 fit, so 3100 steps fill the buffer twice and leave 106 rows for Release.
  const struct {
    int zones;
    unsigned long capacity;
    int steps;
  } cases[] = {{10, 2097152 / (11 * 8 + 32), 2500}, {170, 2097152 / (171 * 8 + 32), 3100}};
  for (const auto& c : cases) {
    std::vector<int> codes(static_cast<std::size_t>(c.zones));
    for (int i = 0; i < c.zones; ++i) codes[static_cast<std::size_t>(i)] = i + 1;
    SetZones(codes, {});
    auto s = Make(2001, 0);
    ASSERT_EQ(s->Capacity(), c.capacity);
    s->WriteHeader("g", "l", table.data(), kStatTableCount);
    // Every row gets values of its own, so a lost, repeated or swapped row is noticed: zone 1 has
    // t, the last zone 3t, and the whole area (t + 3t) / 2 = 2t.
    for (int t = 1; t <= c.steps; ++t) Step(*s, t, {{1, static_cast<double>(t)}, {c.zones, 3.0 * t}});
    s->Release();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.steps) + 3) << c.zones;
    for (int t = 1; t <= c.steps; ++t) {
      const std::string& line = lines[static_cast<std::size_t>(t) + 2];
      // The hour is padded to two places, so a blank is needed below 10.
      const std::string start = "2021\t 3\t 7\t" + (t < 10 ? " " : std::string()) + std::to_string(t) + "\t" +
                                std::to_string(t) + "\t0\t";
      ASSERT_TRUE(line.starts_with(start)) << c.zones << " zones, row " << t << ": " << line.substr(0, 40);
      // The last zone's mean and the mean of the whole area.
      ASSERT_TRUE(line.ends_with("\t" + std::to_string(3 * t) + "\t" + std::to_string(2 * t)))
          << c.zones << " zones, row " << t << ": " << line.substr(line.size() - 20);
    }
    std::filesystem::remove(path);
  }
}

// The domain is static because the base constructor takes it as an argument, and an ordinary
// member would not yet be constructed at that point.
struct OneProcessModel : modelobject {
  explicit OneProcessModel(diagstream* d) : modelobject(d, "", 0, 0, 0, 0, nullptr, nullptr, oneProcess, 0, nullptr) {}
  static inline const Domain oneProcess;
};

TEST_F(ZonalStatistic, ReducedStepOnOneProcessKeepsTheSums) {
  SetZones({11, 12}, {0.5, 0.5});
  // Declared before the statistic so that it is destroyed after it, since the statistic is given
  // its address.
  OneProcessModel owner(diag.get());
  auto s = Make(2001);
  s->SetExchange(&owner);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  // The last argument asks for the sums to be combined across processes. With a single process
  // they must come back unchanged: zone 1 keeps 2 and the whole area (2 + 4) / 2 = 3.
  Step(*s, 1, {{1, 2.0}, {2, 4.0}}, 1);
  EXPECT_DOUBLE_EQ(table[0].values[1], 2.0);
  EXPECT_DOUBLE_EQ(table[0].values[3], 3.0);
  s->Release();
}

TEST_F(ZonalStatistic, UnwritableFileThrows15) {
  SetZones({11}, {1.0});
  // The directory is not created, so the file cannot be opened. The empty last part gives the path
  // its ending slash. Construction still succeeds; the failure comes from WriteHeader.
  directory = (dir / "missing" / "").string();
  auto s = Make(1001);
  try {
    s->WriteHeader("g", "l", table.data(), kStatTableCount);
    FAIL() << "expected 15";
  } catch (int code) {
    EXPECT_EQ(code, 15);
  }
  const std::string log = Log();
  EXPECT_NE(log.find("level=\"0\" description= \"error opening"), std::string::npos) << log;
  EXPECT_NE(log.find("missing/table.txt"), std::string::npos);
}

TEST_F(ZonalStatistic, AbsolutePathKeepsItsName) {
  SetZones({11}, {1.0});
  outputList = {0};
  // Built without Make, which would set the path to a relative name. The copy is needed because
  // the constructor may change the path in place.
  path = (dir / "abs.txt").string();
  const std::string given = path;
  zonalstatistic s(&error, diag.get(), table.data(), kStatTableCount, nullptr, 0, 0, &zonePointer, 1, 1001, 3, path,
                   &directory, 0, outputList.data());
  EXPECT_EQ(s.Path(), given);
  EXPECT_EQ(path, given);
}

void (*CurrentSigint())(int) {
  struct sigaction now {};
  // A null new action makes this a pure query, so looking at the handler does not change it.
  sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

TEST_F(ZonalStatistic, CtrlCAfterHeadAndRows) {
  SetZones({11}, {1.0});
  auto s = Make(1001);
  s->WriteHeader("g", "l", table.data(), kStatTableCount);
  EXPECT_EQ(CurrentSigint(), SIG_DFL);  // head writers give SIGINT its default action back
  Step(*s, 1, {{1, 1.0}});
  // Forces the buffered row into the file now, as the handler changes with the writing and one row
  // is far from filling the buffer.
  s->WriteBuffer();
  EXPECT_EQ(CurrentSigint(), &OnCtrlC);  // row writers install the Ctrl-C handler again
  DefaultCtrlC();
  s->Release();
}

TEST(ZoneRecords, SumLeavesCodeAndShare) {
  // The fields run weightSum, valueSum, code, share, cellWeightSum. The first array is added into
  // the second, so 10 + 1 = 11, 20 + 2 = 22 and 30 + 3 = 33, while the target's code 99 stays
  // although the source has 11.
  zonerecord in[2] = {{1, 2, 11, 0.5, 3}, {4, 5, 12, 0.5, 6}};
  zonerecord out[2] = {{10, 20, 99, 0.1, 30}, {0, 0, 98, 0.2, 0}};
  AddZoneRecords(in, out, 2);
  EXPECT_EQ(out[0].weightSum, 11);
  EXPECT_EQ(out[0].valueSum, 22);
  EXPECT_EQ(out[0].cellWeightSum, 33);
  EXPECT_EQ(out[0].code, 99);
  EXPECT_EQ(out[1].share, 0.2);
  EXPECT_EQ(out[1].valueSum, 5);
}

}  // namespace
