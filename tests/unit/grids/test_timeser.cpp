#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "grids/timeser.h"
#include "test_random.h"

namespace test_timeser {

std::string Fixture(const std::string& name) { return std::string(TARNWELL_FIXTURES) + "/timeseries/" + name; }

struct RowDate {
  int y, m, d, h;
  bool operator==(const RowDate&) const = default;
};

RowDate CurrentDate(const timeseriesfile& t) {
  const Date d = t.GetDate();
  return {d.year, d.month, d.day, d.hour};
}

// Bytes of a block of n rows with the given number of values.
unsigned long Budget(long rows, long values) { return static_cast<unsigned long>(rows * (values * 8 + 16)); }

TEST(TimeSeriesFile, SkipsHeaderAndReadsDatedRowsAcrossBlocks) {
  timeseriesfile t;
  // Two header lines, the second beginning with a blank.
  EXPECT_EQ(t.Open(Fixture("ten_rows.txt"), 0, Budget(4, 3)), 2);
  EXPECT_EQ(t.ValueCount(), 3);
  EXPECT_EQ(t.RowsPerBlock(), 4);
  EXPECT_EQ(t.state, timeseriesfile::kMoreRows);
  EXPECT_EQ(t.CurrentRow(), 0);

  // Half-daily rows over the leap day of 2020, in blocks of 4, 4 and 2 rows.
  const std::vector<RowDate> dates = {{2020, 2, 28, 0}, {2020, 2, 28, 12}, {2020, 2, 29, 0}, {2020, 2, 29, 12},
                                      {2020, 3, 1, 0},  {2020, 3, 1, 12},  {2020, 3, 2, 0},  {2020, 3, 2, 12},
                                      {2020, 3, 3, 0},  {2020, 3, 3, 12}};
  const std::vector<long> blockSizes = {4, 4, 4, 4, 4, 4, 4, 4, 2, 2};
  for (std::size_t i = 0; i < dates.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CurrentDate(t), dates[i]);
    EXPECT_EQ(t.RowsInBlock(), blockSizes[i]);
    EXPECT_DOUBLE_EQ(t.GetValue(0), static_cast<double>(i) + 0.5);
    EXPECT_DOUBLE_EQ(t.GetValue(1), 10.0 * static_cast<double>(i + 1));
    EXPECT_DOUBLE_EQ(t.GetValue(2), -static_cast<double>(i) - 0.25);
    EXPECT_EQ(t.state, i < 8 ? timeseriesfile::kMoreRows : timeseriesfile::kLastBlock);
    t.NextRow();
  }
  // The final line feed is no row: passing the last row ends the data.
  EXPECT_EQ(t.state, timeseriesfile::kPassedEnd);
  EXPECT_EQ(CurrentDate(t), dates.back());  // the last block stays readable
}

TEST(TimeSeriesFile, DataEndingWithAFullBlockYieldsNoExtraRow) {
  // 10 rows in blocks of 5: the third load finds nothing and ends the data.
  timeseriesfile t(Fixture("ten_rows.txt"), 0, Budget(5, 3));
  EXPECT_EQ(t.Kind(), 0);
  int rows = 0;
  while (t.state != timeseriesfile::kPassedEnd) {
    ASSERT_LT(rows, 11);
    RowDate d = CurrentDate(t);
    EXPECT_EQ(d.y, 2020);
    ++rows;
    t.NextRow();
  }
  EXPECT_EQ(rows, 10);
}

TEST(TimeSeriesFile, FirstLineDataAndColumnsOutsideTheRow) {
  timeseriesfile t;
  EXPECT_EQ(t.Open(Fixture("first_line_data.txt"), 0, 1000000), 0);
  EXPECT_EQ(t.ValueCount(), 2);
  EXPECT_EQ(CurrentDate(t), (RowDate{1999, 12, 31, 23}));
  EXPECT_DOUBLE_EQ(t.GetValue(1), 2.5);
  EXPECT_EQ(t.GetValue(-1), -9999);
  EXPECT_EQ(t.GetValue(2), -9999);
  EXPECT_EQ(t.state, timeseriesfile::kLastBlock);
  // A second Open does nothing.
  EXPECT_EQ(t.Open(Fixture("ten_rows.txt"), 0, 1000000), 0);
  EXPECT_EQ(t.FileName(), Fixture("first_line_data.txt"));
}

TEST(TimeSeriesFile, MissingFileAndHeaderOnlyFile) {
  timeseriesfile missing;
  EXPECT_EQ(missing.Open(Fixture("no_such_table.txt"), 0, 1000), timeseriesfile::kNotFound);
  EXPECT_EQ(missing.state, timeseriesfile::kNotFound);

  timeseriesfile headerOnly(Fixture("header_only.txt"), 0, 1000);
  EXPECT_EQ(headerOnly.state, timeseriesfile::kNoData);
}

TEST(TimeSeriesFile, MalformedRowEndsReadingWithoutStaleRows) {
  // One value per row, blocks of 2 rows: the second block starts at the bad row.
  timeseriesfile t(Fixture("bad_row.txt"), 0, Budget(2, 1));
  ASSERT_EQ(t.state, timeseriesfile::kMoreRows);
  EXPECT_DOUBLE_EQ(t.GetValue(0), 1.0);
  t.NextRow();
  EXPECT_DOUBLE_EQ(t.GetValue(0), 2.0);
  t.NextRow();
  EXPECT_EQ(t.state, timeseriesfile::kNoData);
  EXPECT_EQ(t.RowsInBlock(), 0);
  EXPECT_EQ(t.GetValue(0), -9999);
  EXPECT_EQ(CurrentDate(t), (RowDate{0, 0, 0, 0}));
  t.NextRow();
  EXPECT_EQ(t.state, timeseriesfile::kPassedEnd);

  // In a larger block the rows before the bad one stay readable.
  timeseriesfile u(Fixture("bad_row.txt"), 0, Budget(4, 1));
  EXPECT_EQ(u.state, timeseriesfile::kNoData);
  EXPECT_EQ(u.RowsInBlock(), 2);
  u.SetRow(1);
  EXPECT_DOUBLE_EQ(u.GetValue(0), 2.0);
  // Either way the bad row is named by its line.
  for (const timeseriesfile* r : {&t, &u}) {
    EXPECT_EQ(r->FaultyLine(), 4);
    EXPECT_EQ(r->FaultyText(), "2001 1 1 2 x.0");
  }
}

TEST(TimeSeriesFile, EveryRowIsOneLineOfTheFirstRowsLength) {
  struct Case {
    std::string text;
    long rows;  // rows offered before the end or the faulty line
    long faultyLine;
  };
  const Case cases[] = {
      {"h\n2001 1 1 0 1 2\n2001 1 1 1 3 4\n", 2, 0},
      {"h\n2001 1 1 0 1 2\r\n\r\n   \n2001 1 1 1 3 4\r\n", 2, 0},  // CRLF, lines of blanks between rows
      {"h\n2001 1 1 0 1 2\n2001 1 1 1 3\n2001 1 1 2 5 6\n", 1, 3},   // a value short: not the next row's year
      {"h\n2001 1 1 0 1 2\n2001 1 1 1 3 4 5\n", 1, 3},                // a value more
      {"h\n\n2001 1 1 0 1 2\n2001 1 1 1 3 4\n\n2001 1 1 2 3 x\n", 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = ::testing::TempDir() + "/ts_lines.txt";
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    timeseriesfile t(path, 0, 1000);
    long rows = 0;
    for (; t.state != timeseriesfile::kPassedEnd && rows < 10; t.NextRow()) {
      EXPECT_EQ(CurrentDate(t), (RowDate{2001, 1, 1, static_cast<int>(rows)}));
      EXPECT_DOUBLE_EQ(t.GetValue(1), 2.0 * static_cast<double>(rows) + 2);
      ++rows;
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(t.FaultyLine(), c.faultyLine);
    EXPECT_EQ(t.FaultDescription().empty(), c.faultyLine == 0);
  }
}

TEST(TimeSeriesFile, SetRowAndMoveRowStayWithinTheBlock) {
  timeseriesfile t(Fixture("ten_rows.txt"), 0, Budget(4, 3));
  t.MoveRow(-2);
  EXPECT_EQ(t.CurrentRow(), 0);
  t.MoveRow(-1);
  EXPECT_EQ(t.CurrentRow(), -1);
  EXPECT_EQ(t.GetValue(0), -9999);  // no row before the first
  t.SetRow(4);                      // one past the last row of the block
  EXPECT_EQ(t.CurrentRow(), 4);
  t.SetRow(5);
  EXPECT_EQ(t.CurrentRow(), 4);
  t.SetRow(3);
  t.MoveRow(-2);
  EXPECT_EQ(CurrentDate(t), (RowDate{2020, 2, 28, 12}));
}

TEST(TimeSeriesFile, BudgetBelowOneRowStillAdvances) {
  timeseriesfile t(Fixture("first_line_data.txt"), 0, 1);
  EXPECT_EQ(t.RowsPerBlock(), 1);
  EXPECT_EQ(CurrentDate(t).y, 1999);
  t.NextRow();
  EXPECT_EQ(CurrentDate(t), (RowDate{2000, 1, 1, 0}));
  t.NextRow();
  EXPECT_EQ(t.state, timeseriesfile::kPassedEnd);
}

TEST(TimeSeriesFile, LastRowWithoutLineFeedAndCLocaleNumbers) {
  const std::string path = ::testing::TempDir() + "/ts_no_final_lf.txt";
  {
    std::ofstream out(path);
    out << "# head\n2010 1 1 0 1e-3 .5\n2010 1 1 1 2.25 -7";
  }
  timeseriesfile t(path, 0, 1000);
  EXPECT_EQ(t.ValueCount(), 2);
  EXPECT_DOUBLE_EQ(t.GetValue(0), 0.001);
  t.NextRow();
  EXPECT_EQ(CurrentDate(t), (RowDate{2010, 1, 1, 1}));
  EXPECT_DOUBLE_EQ(t.GetValue(0), 2.25);
  EXPECT_DOUBLE_EQ(t.GetValue(1), -7);
  t.NextRow();
  EXPECT_EQ(t.state, timeseriesfile::kPassedEnd);
}

TEST(TimeSeriesFile, FirstDataRowWithoutADateThrows201) {
  const std::string path = ::testing::TempDir() + "/ts_bad_date.txt";
  {
    std::ofstream out(path);
    out << "YY MM DD HH Q\n2010 Jan 1 0 1.0\n";
  }
  timeseriesfile t;
  try {
    t.Open(path, 0, 1000);
    FAIL() << "expected 201";
  } catch (int code) {
    EXPECT_EQ(code, timeseriesfile::kFirstRowLineError);
  }
}

// A row read without a stream holds what the stream reads, bit for bit, and
// the same verdict; fields that are not plain numbers (signs, words, number
// runs without blanks, values out of range) are left to the stream.
TEST(TimeSeriesRow, PlainRowsReadAsTheStreamReadsThem) {
  std::vector<std::string> lines = {"2001 1 1 1 0.5 -3.25 1e3", "  2001\t01\t1\t24\t.5 5. -0.0\r",
                                    "2001 1 1 1 0.5 -3.25", "2001 1 1 1 0.5 -3.25 1 2", "2001 1 1 1 0.5 -3.25 x",
                                    "2001 1 1 1 +0.5 -3.25 1", "2001 1 1 1 0.5-3.25 1", "2001 1 1 1 nan 1 1",
                                    "2001 1 1 1 1e400 1 1", "2001 1 1 1 1e-400 1 1", "2001 1 1 1 1,5 1 1",
                                    "2001.0 1 1 1 1 1 1", "99999999999 1 1 1 1 1 1", "2001 1 1 1 1e 1 1",
                                    "2001 1 1 1 -.5e-3 1E+2 0x10", "", "2001"};
  test_random::XorShift next;
  for (int i = 0; i < 20000; ++i) {
    std::string line = std::to_string(1900 + next() % 200) + " " + std::to_string(next() % 13) + " " +
                       std::to_string(next() % 32) + " " + std::to_string(next() % 25);
    for (int k = 0; k < 3; ++k) {
      const double v = (next() % 2 ? -1.0 : 1.0) * static_cast<double>(next() % 100000000) /
                       static_cast<double>(1 + next() % 100000);
      char text[40];
      std::snprintf(text, sizeof text, next() % 2 ? " %.17g" : "\t%.3f", v);
      line += text;
    }
    lines.push_back(line);
  }
  int plainRows = 0;
  for (const std::string& line : lines) {
    Date plainDate, streamDate;
    double plainValues[3] = {}, streamValues[3] = {};
    const std::optional<bool> plain = ReadPlainRow(line, plainDate, plainValues, 3);
    const bool stream = ReadStreamRow(line, streamDate, streamValues, 3);
    if (!plain) continue;
    ++plainRows;
    EXPECT_EQ(*plain, stream) << line;
    if (!stream) continue;
    EXPECT_EQ(plainDate, streamDate) << line;
    EXPECT_EQ(std::memcmp(plainValues, streamValues, sizeof plainValues), 0) << line;
  }
  EXPECT_GT(plainRows, 20000);
  for (const char* line : {"2001 1 1 1 +0.5 -3.25 1", "2001 1 1 1 0.5-3.25 1", "2001 1 1 1 nan 1 1"}) {
    Date date;
    double values[3];
    EXPECT_FALSE(ReadPlainRow(line, date, values, 3).has_value()) << line;
  }
}

}  // namespace test_timeser
