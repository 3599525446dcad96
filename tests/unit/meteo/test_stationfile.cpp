/*
 * Small station files, grid lists and regression files are written to a scratch directory and read
 * back through StationFile and RegressionFile. The order of calls is the same throughout: a
 * station file or grid list first has its header read, then a seek makes the row of the start date
 * current, then advances walk the rows until one returns false, and a rewind starts the period
 * again. Regression files go straight to the seek. Refused input is checked twice, by the code
 * CodeOf returns (19 for contents, 49 for a file that cannot be opened, 51 for a start date not
 * found) and by the text in the log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "meteo/stationfile.h"
#include "test_codes.h"
#include "test_files.h"
#include "test_scratch.h"

namespace test_stationfile {

using meteo::RegressionFile;
using meteo::StationFile;
using testcodes::CodeOf;

// Bound on the magnitude of a valid value, not a marker itself: -9999 and 9999 still count as
// data, while 10000 becomes the missing marker -(9999) - 1 = -10000.
constexpr double kNodata = 9999;

// The advance methods take the end of the period as this comparable number. The braces of a Date
// hold hour, day, month, year, the reverse of the column order in the files, so {2, 1, 3, 2001} is
// 1 March 2001, hour 2.
long Key(const Date& d) { return static_cast<long>(modelobject::DateKey(d.year, d.month, d.day, d.hour)); }

class StationFileTest : public scratch::ScratchTest {
 protected:
  // Binary mode keeps the line ends exactly as the test spells them, which the carriage return
  // cases depend on. The stream is a temporary, so the file is flushed and closed before the path
  // is returned, and a repeated name replaces the earlier contents.
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // The log file holds an entry's text without its level prefix.
  bool Logged(std::string text) const {
    // rfind from position 0 can match at the very start alone, so a "FATAL: " further inside the
    // text stays. The search then uses the escaped form, because the log stores it that way, and
    // accepts a part of an entry, so callers may pass just the end of a path and its message.
    if (text.rfind("FATAL: ", 0) == 0) text.erase(0, 7);
    return Log().find(diagstream::Escape(text)) != std::string::npos;
  }

  // A station file read up to the start row.
  StationFile Open(const std::string& path, const Date& start, int additionalColumns = 0) {
    // After this the start row is already current: its values can be read before the first
    // advance. A failure in the header or the search leaves through this call, which is why tests
    // of such failures wrap Open itself in CodeOf.
    StationFile f(*diag, "temperature", path, additionalColumns, kNodata);
    f.ReadStationDescription();
    f.SeekStationStart(start);
    return f;
  }
};

const std::string kHeader =
    "title of the file\n"
    "YY MM DD HH 410 520 1200\n"
    "YY MM DD HH 1000 2000 3000\n"
    "YY MM DD HH 5000 6000 7000\n"
    "YY MM DD HH north middle south\n";

TEST_F(StationFileTest, DescriptionCountsStationsAfterLeadingAndAdditionalItems) {
  // With one additional column the first number after the four leading items no longer belongs to
  // a station, so 410, 1000 and 5000 drop out and two stations remain.
  struct Case {
    int additional;
    std::vector<double> z, x;
  };
  for (const Case& c : {Case{0, {410, 520, 1200}, {1000, 2000, 3000}}, Case{1, {520, 1200}, {2000, 3000}}}) {
    StationFile f(*diag, "temperature", Write("st.txt", kHeader), c.additional, kNodata);
    f.ReadStationDescription();
    EXPECT_EQ(f.StationCount(), static_cast<int>(c.z.size()));
    EXPECT_EQ(f.Elevation(), c.z);
    EXPECT_EQ(f.X(), c.x);
    EXPECT_EQ(f.Y().back(), 7000);
    // Before a row has been read the values hold the missing marker, so a station without data
    // cannot be mistaken for a zero.
    EXPECT_EQ(f.Values(), std::vector<double>(c.z.size(), -10000.0));
    EXPECT_EQ(f.BlockCapacity(), StationFile::BlockCapacityFor(f.StationCount()));
  }
  EXPECT_TRUE(Logged(" (3) Stationen"));
  EXPECT_TRUE(Logged(" (2) Stationen"));
  // Counting stops at the first item that is not a number; lines 3 and 4 must
  // then hold as many numbers (text in their place is rejected with the line).
  StationFile g(*diag, "temperature",
                Write("st2.txt", "t\nY M D H 410 520 # comment 7\nY M D H 1 2\nY M D H 3 x\nnames\n"), 0, kNodata);
  EXPECT_EQ(CodeOf([&] { g.ReadStationDescription(); }), 19);
  EXPECT_EQ(g.StationCount(), 2);
  EXPECT_TRUE(Logged("FATAL: error reading " + (dir / "st2.txt").string() + ", line 4: y coordinates 2: \"x\""));
  // The capacity is a number of rows per block: 2097152 / 64 = 32768 for three stations. For a
  // million stations it stays at one row instead of falling to zero, so a very wide file can still
  // be read.
  EXPECT_EQ(StationFile::BlockCapacityFor(3), 2097152u / 64u);
  EXPECT_EQ(StationFile::BlockCapacityFor(1000000), 1u);
}

TEST_F(StationFileTest, RowsFromTheStartDateWithYearAndMissingValueRules) {
  // The year 98 is read as 1998. In the start row 12000 and 10000 exceed the bound and turn into
  // -10000, -9999 is kept, and the words after the third value are ignored. The blank line is
  // passed over without ending the data.
  const std::string path = Write("st.txt", kHeader +
                                               "97 12 31 0 1 2 3\n"
                                               "98 1 1 0 12000 -9999 10000 trailing comment\n"
                                               "\n"
                                               "98 1 1 1 -10000 5 5\n"
                                               "98 1 1 2 5 5 5\n"
                                               "98 1 1 3 NaN 1.5e1 +2\n");
  StationFile f = Open(path, {0, 1, 1, 1998});
  EXPECT_EQ(f.Date(), (Date{0, 1, 1, 1998}));
  EXPECT_EQ(f.Values(), (std::vector<double>{-10000, -9999, -10000}));
  EXPECT_FALSE(f.UniformValues());
  EXPECT_EQ(f.RewindPosition().line, 7);
  EXPECT_TRUE(Logged("looking for starting date 1.1.1998 for temperature in " + path));

  // The end date lies beyond the last row, so in this test it is the end of the file that stops
  // the advances.
  const long endKey = Key({0, 1, 1, 2000});
  ASSERT_TRUE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Date(), (Date{1, 1, 1, 1998}));
  EXPECT_EQ(f.Values(), (std::vector<double>{-10000, 5, 5}));
  EXPECT_TRUE(f.UniformValues());  // the valid values are all equal
  ASSERT_TRUE(f.NextStationRow(endKey));
  EXPECT_TRUE(f.UniformValues());
  ASSERT_TRUE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Date(), (Date{3, 1, 1, 1998}));
  // NaN is read as a number but counts as missing, 1.5e1 gives 15, and a leading plus sign is
  // accepted.
  EXPECT_EQ(f.Values(), (std::vector<double>{-10000, 15, 2}));
  // The file ends before the end date: the advance after its last row ends
  // the data, the last record stays, further advances change nothing.
  EXPECT_FALSE(f.NextStationRow(endKey));
  EXPECT_TRUE(f.IsEndOfData());
  EXPECT_FALSE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Values(), (std::vector<double>{-10000, 15, 2}));

  // A rewind delivers the start row again, then the same rows.
  f.Rewind({0, 1, 1, 1998});
  EXPECT_FALSE(f.IsEndOfData());
  // Unlike a seek, a rewind leaves the start row still to be fetched: the first advance after it
  // returns that row rather than the one after. Callers that rewind need one advance more to reach
  // the same place.
  ASSERT_TRUE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Date(), (Date{0, 1, 1, 1998}));
  EXPECT_EQ(f.Values(), (std::vector<double>{-10000, -9999, -10000}));
  ASSERT_TRUE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Date(), (Date{1, 1, 1, 1998}));
}

TEST_F(StationFileTest, OtherNodataBoundsAndWindowsLineEnds) {
  std::string text;
  for (const char c : kHeader + "2000 1 1 0 1 -9999 9999\n2000 1 1 1 4 4 4\n") {
    // The carriage return goes in before the line feed, so each line ends in the Windows pair.
    // Were it left attached to the last item of a line, the final coordinate and the last station
    // value would no longer parse.
    if (c == '\n') text += '\r';
    text += c;
  }
  const std::string path = Write("crlf.txt", text);
  // The marker is -nodata - 1. Bound 100 turns -9999 and 9999 into -101 and keeps the 1; bound
  // -9999 gives 9998, and as no magnitude can be at or below a negative bound, even the 1 is
  // replaced.
  struct Case {
    double nodata;
    std::vector<double> start;
  };
  // A negative bound leaves no valid value: every value is the marker.
  for (const Case& c : {Case{9999, {1, -9999, 9999}}, Case{100, {1, -101, -101}}, Case{-9999, {9998, 9998, 9998}}}) {
    StationFile f(*diag, "temperature", path, 0, c.nodata);
    f.ReadStationDescription();
    EXPECT_EQ(f.Y().back(), 7000);
    f.SeekStationStart({0, 1, 1, 2000});
    EXPECT_EQ(f.Values(), c.start);
    ASSERT_TRUE(f.NextStationRow(Key({0, 1, 1, 2001})));
    EXPECT_EQ(f.Date(), (Date{1, 1, 1, 2000}));
    // The second row holds three equal values. Under the bound -9999 they are three equal markers,
    // and the row still counts as uniform.
    EXPECT_TRUE(f.UniformValues());
  }
}

TEST_F(StationFileTest, DatesOutsideTheCalendarFailWithFileAndLine) {
  struct Case {
    std::string date;
    std::string message;
  };
  // The calendar check comes before the order check: the row of 1900 lies before the start row of
  // 2000, yet the message names the day that does not exist. "0 0 5 0" is refused for its month,
  // whereas four zeros form an empty row that ends the data.
  const std::vector<Case> cases = {
      {"2000 1 32 0", "the day 32 does not exist in 1.2000 (days 1 to 31)"},
      {"2001 2 29 0", "the day 29 does not exist in 2.2001 (days 1 to 28)"},
      {"1900 2 29 0", "the day 29 does not exist in 2.1900 (days 1 to 28)"},  // no leap year
      {"2000 1 0 5", "the day 0 does not exist in 1.2000 (days 1 to 31)"},
      {"2000 13 1 0", "the month 13 does not exist (months 1 to 12)"},
      {"0 0 5 0", "the month 0 does not exist (months 1 to 12)"},
      {"2000 1 1 25", "the hour 25 does not exist (hours 0 to 24)"},
      {"2000 1 1 -1", "the hour -1 does not exist (hours 0 to 24)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const std::string path = Write("bad.txt", kHeader + "2000 1 1 0 1 1 1\n" + c.date + " 2 2 2\n");
    StationFile f = Open(path, {0, 1, 1, 2000});
    // Opening succeeds although the bad row follows directly, and the advance that reaches it
    // fails. The end date in 2101 lies after the dates of these cases, so the period cannot end
    // before that row is due.
    EXPECT_EQ(CodeOf([&] { f.NextStationRow(Key({0, 1, 1, 2101})); }), 19);
    EXPECT_TRUE(Logged("FATAL: error reading " + path + ", line 7: " + c.message));
  }
  // The ends of months and leap days of the Gregorian calendar, and hour 24 of daily records, are dates
  // (each the start row of a file, as the records of a period lie one step apart).
  for (const Date d : {Date{24, 31, 1, 2000}, Date{24, 29, 2, 2000}, Date{0, 28, 2, 2100}, Date{23, 31, 12, 2100}}) {
    // The fields are written in file order, year first, and the same date is then sought as the
    // start, so the row has to survive both the calendar check and the comparison with the start
    // date.
    const std::string row = std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) +
                            " " + std::to_string(d.hour) + " 1 1 1\n";
    StationFile f = Open(Write("good.txt", kHeader + "2000 1 1 0 1 1 1\n" + row), d);
    EXPECT_EQ(f.Date(), d);
  }
  // The same rule in a row before the start date, in the grid list and in a binary regression record.
  EXPECT_EQ(CodeOf([&] {
              Open(Write("early.txt", kHeader + "1999 6 31 0 1 1 1\n2000 1 1 0 1 1 1\n"), {0, 1, 1, 2000});
            }),
            19);
  EXPECT_TRUE(Logged("early.txt, line 6: the day 31 does not exist in 6.1999 (days 1 to 30)"));
  StationFile list(*diag, "precipitation",
                   Write("list.txt", "g\nY M D H 1\nY M D H 2\nY M D H 3\nn\n2000 1 1 0 a.asc\n2000 1 1 30 b.asc\n"), 0,
                   kNodata);
  list.ReadStationDescription();
  list.SeekGridListStart({0, 1, 1, 2000});
  EXPECT_EQ(CodeOf([&] { list.NextGridListRow(Key({0, 1, 1, 2001})); }), 19);
  EXPECT_TRUE(Logged("list.txt, line 7: the hour 30 does not exist (hours 0 to 24)"));
  std::string bytes;
  // A binary record starts with year, month, day and hour as 64-bit integers, written here with
  // the least significant byte first, followed by the regression values at 8 bytes apiece. Month
  // 13 sits in the second field, and the message counts records because such a file has no lines.
  for (std::int64_t v : {std::int64_t{2000}, std::int64_t{13}, std::int64_t{1}, std::int64_t{0}})
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xff);
  bytes += std::string(8 * meteo::kRegressionValueCount, '\0');
  RegressionFile regression(*diag, "temperature", Write("reg.bin", bytes));
  EXPECT_EQ(CodeOf([&] { regression.SeekRegressionStart({0, 1, 1, 2000}); }), 19);
  EXPECT_TRUE(Logged("reg.bin, record 1: the month 13 does not exist (months 1 to 12)"));
}

TEST_F(StationFileTest, LineEndsOfEveryFormAlsoAcrossTheReadBuffer) {
  const std::string rows = "2000 1 1 0 1 2 3\n2000 1 1 1 4 5 6\n";
  // Replaces each line feed by the given end, so the same contents can be checked with a lone
  // carriage return, with the pair, or with a mixture.
  const auto withEnds = [](const std::string& text, const std::string& end) {
    std::string out;
    for (const char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
  };
  // The reader takes 64 KiB at a time: a title of 65,535 characters puts the
  // carriage return of line 1 at the last byte of the first piece.
  const std::string longTitle(65535, 't');
  // The header without its title line, so that a case can put its own title, short or 65535
  // characters long, in front of the same rows.
  const std::string body = kHeader.substr(kHeader.find('\n') + 1) + rows;
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"cr.txt", withEnds(kHeader + rows, "\r")},
      {"mixed.txt", "title\r\n" + withEnds(body, "\r")},
      {"crlf_split.txt", longTitle + "\r\n" + withEnds(body, "\r\n")},
      {"cr_split.txt", longTitle + "\r" + withEnds(body, "\r")},
      {"cr_last.txt", withEnds(kHeader + rows, "\r") + "\r"},  // a blank line at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationFile f = Open(Write(c.name, c.text), {0, 1, 1, 2000});
    EXPECT_EQ(f.StationCount(), 3);
    EXPECT_EQ(f.Y().back(), 7000);
    EXPECT_EQ(f.Values(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(f.RewindPosition().line, 6);
    ASSERT_TRUE(f.NextStationRow(Key({0, 1, 1, 2001})));
    EXPECT_EQ(f.Values(), (std::vector<double>{4, 5, 6}));
    EXPECT_FALSE(f.NextStationRow(Key({0, 1, 1, 2001})));
  }
}

TEST_F(StationFileTest, StationsWithoutAFinitePositionOrElevationFail) {
  struct Case {
    int line;
    std::string item, message;
  };
  // The reader accepts these items as numbers, and 1e999 overflows a double to infinity, so they
  // fail for being not finite rather than as text. In a data row NaN merely marks a missing value;
  // a station without a position is refused.
  const std::vector<Case> cases = {
      {2, "nan", "line 2: the elevation of station 2 is NaN, not a finite number"},
      {2, "inf", "line 2: the elevation of station 2 is infinite, not a finite number"},
      {3, "-infinity", "line 3: the x coordinate of station 2 is infinite, not a finite number"},
      {4, "1e999", "line 4: the y coordinate of station 2 is infinite, not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    std::vector<std::string> lines = {"title", "Y M D H 410 520 1200", "Y M D H 1000 2000 3000",
                                      "Y M D H 5000 6000 7000", "names"};
    std::string& line = lines[static_cast<std::size_t>(c.line - 1)];
    // The first number begins at index 8, after "Y M D H ". In the elevation line the space after
    // 410 is at 11, so the next search finds the one after 520 at 15.
    const std::size_t second = line.find(' ', line.find(' ', 8) + 1);  // the value of station 2
    // Looking back from index 14 finds the space at 11, so 15 - 11 - 1 = 3 characters from index
    // 12 are replaced, exactly the 520. The coordinate lines have four-digit numbers and work out
    // the same way.
    line.replace(line.rfind(' ', second - 1) + 1, second - line.rfind(' ', second - 1) - 1, c.item);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    StationFile f(*diag, "temperature", Write("st.txt", text + "2000 1 1 0 1 1 1\n"), 0, kNodata);
    EXPECT_EQ(CodeOf([&] { f.ReadStationDescription(); }), 19);
    EXPECT_TRUE(Logged("FATAL: error reading " + (dir / "st.txt").string() + ", " + c.message));
  }
}

TEST_F(StationFileTest, ADataRowInPlaceOfTheStationNamesFails) {
  const std::string description = kHeader.substr(0, kHeader.rfind("YY MM DD HH north"));
  const std::string rows = "2000 1 1 0 1 1 1\n2000 1 1 1 2 2 2\n";
  const std::string path = Write("st.txt", description + rows);
  EXPECT_EQ(CodeOf([&] { Open(path, {0, 1, 1, 2000}); }), 19);
  EXPECT_TRUE(Logged("FATAL: error reading " + path +
                     ", line 5: the line of station names is missing: line 5 is the data row of 1.1.2000, hour 0, "
                     "not before the start date 1.1.2000, hour 0"));
  // An earlier start cannot come after that row either: the same text, not "date not found".
  EXPECT_EQ(CodeOf([&] { Open(path, {23, 31, 12, 1999}); }), 19);
  // A row there before the start date, or a names line that only begins like one, is not needed as a row.
  EXPECT_EQ(Open(path, {1, 1, 1, 2000}).Values()[0], 2);
  EXPECT_EQ(Open(Write("ids.txt", description + "2000 1 1 0 id1 id2 id3\n" + rows), {0, 1, 1, 2000}).Values()[0], 1);
  StationFile list(*diag, "precipitation", Write("list.txt", "g\nY M D H 1\nY M D H 2\nY M D H 3\n2000 1 1 0 a.asc\n"),
                   0, kNodata);
  list.ReadStationDescription();
  EXPECT_EQ(CodeOf([&] { list.SeekGridListStart({0, 1, 1, 2000}); }), 19);
  EXPECT_TRUE(Logged("list.txt, line 5: the line of station names is missing"));
}

TEST_F(StationFileTest, EndKeyEndsAfterTheRowOfTheEndDate) {
  const std::string path =
      Write("st.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 1 2 2 2\n2000 1 1 2 3 3 3\n2000 1 1 3 4 4 4\n");
  // End equal to start: the first advance ends the data, one step is made.
  StationFile one = Open(path, {1, 1, 1, 2000});
  // False means that the current row was the last of the period, not that nothing was read: the
  // start row remains current and its values are still valid.
  EXPECT_FALSE(one.NextStationRow(Key({1, 1, 1, 2000})));
  EXPECT_EQ(one.Values()[0], 2);
  // End two hours later: two advances, then the end.
  StationFile f = Open(path, {0, 1, 1, 2000});
  // The seek supplies hour 0, the advances hours 1 and 2, and the third advance returns false
  // although a row of hour 3 follows in the file.
  const long endKey = Key({2, 1, 1, 2000});
  EXPECT_TRUE(f.NextStationRow(endKey));
  EXPECT_TRUE(f.NextStationRow(endKey));
  EXPECT_FALSE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Date(), (Date{2, 1, 1, 2000}));
  // The end moved to the current date ("cancel with next interval").
  f.Rewind({0, 1, 1, 2000});
  ASSERT_TRUE(f.NextStationRow(endKey));
  // The end is passed with each advance and not stored at the seek, so a caller can shorten a
  // running period by handing over the current date.
  EXPECT_FALSE(f.NextStationRow(Key(f.Date())));
}

TEST_F(StationFileTest, StartDateBetweenRowsGives51AfterTheWholeFile) {
  const std::string path = Write("st.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 2 2 2 2\n2000 1 1 4 3 3 3\n");
  // Hour 1 falls between the rows of hours 0 and 2. The start must match a row exactly; the search
  // does not settle for the next later one.
  EXPECT_EQ(CodeOf([&] { Open(path, {1, 1, 1, 2000}); }), 51);
  EXPECT_TRUE(Logged("\nfile " + path + " dosnt contain date 1.1.2000, hour 1(feof)!"));
  // The cause is a FATAL entry of its own, not the tail of the search's entry.
  EXPECT_NE(Log().find("level=\"0\" description= \"" +
                       diagstream::Escape("\nfile " + path + " dosnt contain date 1.1.2000, hour 1(feof)!")),
            std::string::npos)
      << Log();
  // A file without data rows.
  EXPECT_EQ(CodeOf([&] { Open(Write("empty.txt", kHeader), {0, 1, 1, 2000}); }), 51);
  // A file that cannot be opened has its own code, 49, so callers can tell it from a readable file
  // that lacks the start date.
  EXPECT_EQ(CodeOf([&] { Open((dir / "missing.txt").string(), {0, 1, 1, 2000}); }), 49);
  EXPECT_TRUE(Logged("FATAL: \nerror opening " + (dir / "missing.txt").string()));
}

TEST_F(StationFileTest, MalformedRowsFailWithFileAndLineWhenTheyAreDue) {
  struct Case {
    std::string row;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"2000 1 1 0 9 9 9", "line 8: the date 1.1.2000, hour 0 lies before the date 1.1.2000, hour 1"},
      {"2000 1 1 2 9 9", "line 8: only 2 of 3 station values"},
      {"2000 1 1 2 9 x9 9", "line 8: station values 2: \"x9\" is not a number"},
      {"2000 1 1.5 2 9 9 9", "line 8: the day \"1.5\" is not an integer"},
  };
  const Date start{0, 1, 1, 2000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string path = Write("bad.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 1 2 2 2\n" + c.row + "\n");
    // A period that ends before the row never reads it as a record.
    StationFile shortRun = Open(path, start);
    EXPECT_TRUE(shortRun.NextStationRow(Key({1, 1, 1, 2000})));
    EXPECT_FALSE(shortRun.NextStationRow(Key({1, 1, 1, 2000})));
    // A longer period takes the rows before it, then fails at it.
    StationFile f = Open(path, start);
    EXPECT_TRUE(f.NextStationRow(Key({0, 1, 1, 2001})));
    EXPECT_EQ(f.Values()[0], 2);
    EXPECT_EQ(CodeOf([&] { f.NextStationRow(Key({0, 1, 1, 2001})); }), 19);
    EXPECT_TRUE(Logged("FATAL: error reading " + path + ", " + c.message));
  }
  // A backwards date before the start row fails during the search.
  const std::string back = Write("back.txt", kHeader + "2000 1 1 5 1 1 1\n2000 1 1 3 1 1 1\n2000 1 1 6 1 1 1\n");
  // The order of dates is checked while searching too: the start row of hour 6 exists, but hour 3
  // after hour 5 stops the search before it gets there.
  EXPECT_EQ(CodeOf([&] { Open(back, {6, 1, 1, 2000}); }), 19);
  // The start row itself must hold all values.
  EXPECT_EQ(CodeOf([&] { Open(Write("s.txt", kHeader + "2000 1 1 0 1 1\n"), {0, 1, 1, 2000}); }), 19);
}

TEST_F(StationFileTest, EmptyRowAndCutLastRowEndTheData) {
  const Date start{0, 1, 1, 2000};
  const long endKey = Key({0, 1, 1, 2001});
  // Two ways for the data to end early without a failure. Four zeros as the date end it even
  // though a complete row follows. A last line with two of three values and no line feed counts as
  // cut off; with a line feed the same shortage is a malformed row and gives 19.
  for (const std::string& tail : {std::string("0 0 0 0\n2000 1 1 9 9 9 9\n"), std::string("2000 1 1 2 7 7")}) {
    StationFile f = Open(Write("st.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 1 2 2 2\n" + tail), start);
    EXPECT_TRUE(f.NextStationRow(endKey));
    EXPECT_FALSE(f.NextStationRow(endKey));
    EXPECT_EQ(f.Date(), (Date{1, 1, 1, 2000}));
  }
  // A last row without its line feed is still a row when it is complete.
  StationFile f = Open(Write("st.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 1 2 2 2"), start);
  EXPECT_TRUE(f.NextStationRow(endKey));
  EXPECT_EQ(f.Values()[2], 2);
}

TEST_F(StationFileTest, RowsAcrossBlocksAndRewindInTheMiddleOfABlock) {
  // 20,000 stations give blocks of 13 rows; 40 rows need four blocks.
  constexpr int kStations = 20000;
  // The test depends on this capacity: with a larger one the 40 rows might fit into fewer blocks,
  // and the crossings it is meant to cover would go untested.
  ASSERT_EQ(StationFile::BlockCapacityFor(kStations), 13u);
  std::string text = "wide file\n";
  for (const char* lead : {"Y M D H", "Y M D H", "Y M D H"}) {
    text += lead;
    for (int s = 0; s < kStations; ++s) {
      text += ' ';
      text += std::to_string(s);
    }
    text += "\n";
  }
  text += "names\n";
  // Row h falls on day 1 + h / 24 at hour h % 24, so h = 39 is 2 March, hour 15. Station 0 stays
  // at 0 while the others hold h, which ties a value read back to its row and makes row 0 alone
  // uniform.
  for (int h = 0; h < 40; ++h) {
    text += "2001 3 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 0";
    for (int s = 1; s < kStations; ++s) {
      text += ' ';
      text += std::to_string(h);
    }
    text += "\n";
  }
  StationFile f(*diag, "precipitation", Write("wide.txt", text), 0, kNodata);
  f.ReadStationDescription();
  // Hour 3 of 1 March is row h = 3, the fourth of the first block, so the loop below begins with h
  // = 4.
  f.SeekStationStart({3, 1, 3, 2001});
  const long endKey = Key({0, 1, 4, 2001});
  for (int round = 0; round < 2; ++round) {
    for (int h = 4; h < 40; ++h) {
      ASSERT_TRUE(f.NextStationRow(endKey)) << h;
      EXPECT_EQ(f.Date(), (Date{h % 24, 1 + h / 24, 3, 2001}));
      EXPECT_EQ(f.Values()[kStations - 1], h);
      EXPECT_EQ(f.Values()[0], 0);
      EXPECT_EQ(f.UniformValues(), h == 0);
    }
    EXPECT_FALSE(f.NextStationRow(endKey));
    // At the end of the file the current block is the last one, so the rewind has to bring back
    // the first. The advance after it returns row 3, and the second round starts at h = 4 again,
    // just like the first.
    f.Rewind({3, 1, 3, 2001});
    ASSERT_TRUE(f.NextStationRow(endKey));
    EXPECT_EQ(f.Values()[1], 3);
  }
}

TEST_F(StationFileTest, NamesAndPathsOfAnyLength) {
  std::filesystem::path deep = dir;
  // Six directory names of 220 characters and a file name of 204 bring the path beyond 1300
  // characters, while each single name stays below the 255 bytes that common file systems allow.
  for (int k = 0; k < 6; ++k) deep /= std::string(220, static_cast<char>('a' + k));
  std::filesystem::create_directories(deep);
  const std::string path = (deep / (std::string(200, 'f') + ".txt")).string();
  // Guards the premise of the test: with a shorter path it would pass without having tried a long
  // one.
  ASSERT_GT(path.size(), 1300u);
  std::string title(5000, 't');
  std::ofstream(path, std::ios::binary) << title << "\n"
                                        << kHeader.substr(kHeader.find('\n') + 1) << "2000 1 1 0 1 2 3\n";
  StationFile f = Open(path, {0, 1, 1, 2000});
  EXPECT_EQ(f.Values(), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(Logged("looking for starting date 1.1.2000 for temperature in " + path));
}

TEST_F(StationFileTest, GridListRowsNamesAndEnd) {
  const std::string path = Write("list.txt",
                                 "grid list\nY M D H x 1000\nY M D H x 3500000\nY M D H x 5200000\nnames\n"
                                 "1899 12 31 23 x a.asc\n"
                                 "0 1 1 0 x b.asc rest of line\n"
                                 "0 1 1 1 x -9999\n"
                                 "0 1 1 2 x d.asc\n");
  // The one additional column is the "x" of the header lines and rows, so the grid name is the
  // sixth item of a row and what follows it is ignored.
  StationFile list(*diag, "precipitation", path, 1, kNodata);
  list.ReadStationDescription();
  EXPECT_EQ(list.StationCount(), 1);
  EXPECT_EQ(list.X()[0], 3500000);
  list.SeekGridListStart({0, 1, 1, 1900});  // year 0 with month 1 is 1900
  EXPECT_EQ(list.GridName(), "b.asc");
  const long endKey = Key({0, 1, 1, 1901});
  ASSERT_TRUE(list.NextGridListRow(endKey));
  // The name is handed on as text: -9999 is not treated as a number or a missing value here, and
  // the row counts as a normal step.
  EXPECT_EQ(list.GridName(), "-9999");
  ASSERT_TRUE(list.NextGridListRow(endKey));
  EXPECT_EQ(list.GridName(), "d.asc");
  EXPECT_EQ(list.Date(), (Date{2, 1, 1, 1900}));
  EXPECT_FALSE(list.NextGridListRow(endKey));  // the list ends before the end date
  list.Rewind({0, 1, 1, 1900});
  ASSERT_TRUE(list.NextGridListRow(endKey));
  EXPECT_EQ(list.GridName(), "b.asc");
  ASSERT_TRUE(list.NextGridListRow(endKey));
  EXPECT_FALSE(list.NextGridListRow(Key(list.Date())));
  // A list cut off inside its last row ends before it.
  StationFile cut(*diag, "precipitation",
                  Write("l3.txt", "g\nY M D H 1\nY M D H 2\nY M D H 3\nn\n2000 1 1 0 a\n2000 1"), 0, kNodata);
  cut.ReadStationDescription();
  cut.SeekGridListStart({0, 1, 1, 2000});
  // The last row breaks off after the month and has no line feed, so it ends the list. The row
  // without a name below does end in a line feed, which makes it an error instead.
  EXPECT_FALSE(cut.NextGridListRow(Key({0, 1, 1, 2001})));
  // A row without a grid name, and a missing start date.
  StationFile bad(*diag, "precipitation",
                  Write("l2.txt", "g\nY M D H 1\nY M D H 2\nY M D H 3\nn\n2000 1 1 0 a.asc\n2000 1 1 1\n"), 0, kNodata);
  bad.ReadStationDescription();
  bad.SeekGridListStart({0, 1, 1, 2000});
  EXPECT_EQ(CodeOf([&] { bad.NextGridListRow(Key({0, 1, 1, 2001})); }), 19);
  EXPECT_TRUE(Logged("l2.txt, line 7: the grid file name is missing"));
  EXPECT_EQ(CodeOf([&] { bad.SeekGridListStart({5, 1, 1, 2000}); }), 51);
  EXPECT_TRUE(Logged("FATAL: \nfile " + (dir / "l2.txt").string() + " dosnt contain date 1.1.2000, hour 5(feof)!"));
}

// ----------------------------------------------------------- regression files

std::string BinaryRecord(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h, double first) {
  std::string bytes;
  // Appends the low byte first by shifting, so the bytes come out the same whatever the byte order
  // of the machine running the test.
  auto put = [&](std::uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  for (std::int64_t v : {y, m, d, h}) put(static_cast<std::uint64_t>(v));
  // Value k is first + k, so a value read back shows its column. bit_cast keeps the bit pattern of
  // the double, where a plain conversion would store a rounded integer.
  for (int k = 0; k < meteo::kRegressionValueCount; ++k) put(std::bit_cast<std::uint64_t>(first + k));
  return bytes;
}

// Writes the same values as BinaryRecord, on one line after the date, so both forms of a file can
// be checked against the same numbers. The date is passed as text so that a test can choose short
// years such as 99.
std::string TextRecord(const std::string& date, double first) {
  std::string line = date;
  for (int k = 0; k < meteo::kRegressionValueCount; ++k) {
    line += ' ';
    line += std::to_string(first + k);
  }
  return line + "\n";
}

TEST_F(StationFileTest, RecordsOffTheIntervalAreTakenAndPointedOutInEveryFileKind) {
  const long endKey = Key({0, 1, 1, 2001});
  // Daily records stamped with hour 24 across the end of a month, taken twice (a rewind starts the period again).
  const std::string daily = Write("daily.txt", kHeader + "2000 1 30 24 1 1 1\n2000 1 31 24 2 2 2\n2000 2 1 24 3 3 3\n");
  StationFile f = Open(daily, {24, 30, 1, 2000});
  for (int pass = 0; pass < 2; ++pass) {
    // The loop stops on the last record itself, before an advance could return false. The second
    // pass takes one advance more, since the rewind has the start record delivered again.
    while (f.NextStationRow(endKey) && !(f.Date() == Date{24, 1, 2, 2000})) {
    }
    EXPECT_EQ(f.Date(), (Date{24, 1, 2, 2000}));
    f.Rewind({24, 30, 1, 2000});
  }
  // Hour 24 on 30 January, 31 January and 1 February lie 1440 minutes apart, also across the end
  // of the month, so nothing may be pointed out.
  EXPECT_FALSE(Logged("daily.txt, line"));
  // A repeat, then a gap: each record is the next one taken; the first is
  // pointed out with its line and both dates, the rest counted at the end.
  const std::string uneven = Write("uneven.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 6 2 2 2\n"
                                                           "2000 1 1 12 3 3 3\n2000 1 1 12 4 4 4\n2000 1 2 0 5 5 5\n"
                                                           "2000 1 2 6 6 6 6\n");
  StationFile r = Open(uneven, {0, 1, 1, 2000});
  for (const double expected : {2, 3, 4, 5, 6}) {
    ASSERT_TRUE(r.NextStationRow(endKey));
    EXPECT_EQ(r.Values()[0], expected);
  }
  EXPECT_EQ(r.Current().line, 11);
  EXPECT_EQ(r.Before().date, (Date{0, 2, 1, 2000}));
  EXPECT_TRUE(Logged(uneven + ", line 9: the record of 1.1.2000, hour 12 repeats the date of the "
                     "record before (line 8): it is taken as the next step; further such records of the file are "
                     "counted"));
  // The second irregular record is counted without an entry of its own, which keeps the log short
  // for a file with many of them.
  EXPECT_FALSE(Logged(uneven + ", line 10"));
  r.ReportIrregularRows();
  EXPECT_TRUE(Logged(uneven + ": 2 records of the period did not lie one interval (360 minutes) after "
                     "the record before (the first at line 9); each was taken as the next step"));
  // The same rows after a rewind are not counted again.
  r.Rewind({0, 1, 1, 2000});
  while (r.NextStationRow(endKey)) {
  }
  r.ReportIrregularRows();
  EXPECT_FALSE(Logged("3 records"));
  StationFile list(*diag, "precipitation",
                   Write("gap.txt", "g\nY M D H 1\nY M D H 2\nY M D H 3\nn\n2000 1 1 0 a.asc\n2000 1 1 1 b.asc\n"
                                    "2000 1 1 3 c.asc\n"),
                   0, kNodata);
  list.ReadStationDescription();
  list.SeekGridListStart({0, 1, 1, 2000});
  ASSERT_TRUE(list.NextGridListRow(endKey));
  ASSERT_TRUE(list.NextGridListRow(endKey));
  EXPECT_EQ(list.GridName(), "c.asc");
  EXPECT_TRUE(Logged("gap.txt, line 8: the record of 1.1.2000, hour 3 lies 120 minutes after the record before, "
                     "1.1.2000, hour 1 (line 7), but the records lie 60 minutes apart (from 1.1.2000, hour 0 to the "
                     "next record): it is taken as the next step"));
  RegressionFile regression(*diag, "temperature",
                            Write("twice.txt", "jr mo dy hr\n" + TextRecord("2000 1 1 0", 1) +
                                                   TextRecord("2000 1 1 1", 2) + TextRecord("2000 1 1 1", 3)));
  regression.SeekRegressionStart({0, 1, 1, 2000});
  ASSERT_TRUE(regression.NextRegressionRow(endKey, true));
  ASSERT_TRUE(regression.NextRegressionRow(endKey, true));
  EXPECT_EQ(regression.Values()[meteo::kA1], 3);
  EXPECT_TRUE(Logged("twice.txt, line 4: the record of 1.1.2000, hour 1 repeats the date of the record before "
                     "(line 3)"));
  // A repeat of the start record, before any interval is known.
  const std::string again = Write("again.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 0 2 2 2\n2000 1 1 1 3 3 3\n");
  StationFile a = Open(again, {0, 1, 1, 2000});
  while (a.NextStationRow(endKey)) {
  }
  // A distance of zero does not become the interval. If it did, the row of hour 1 would be
  // irregular as well, and the report below would count 2 records instead of 1.
  EXPECT_EQ(a.Values()[0], 3);
  EXPECT_TRUE(
      Logged(again + ", line 7: the record of 1.1.2000, hour 0 repeats the date of the record before (line 6)"));
  a.ReportIrregularRows();
  EXPECT_TRUE(Logged(again + ": 1 record of the period did not lie one interval (60 minutes) after the record before "
                     "(the first at line 7)"));
  // Dates that go back stay refused.
  const std::string back = Write("back.txt", kHeader + "2000 1 1 0 1 1 1\n2000 1 1 6 2 2 2\n2000 1 1 3 3 3 3\n");
  StationFile b = Open(back, {0, 1, 1, 2000});
  ASSERT_TRUE(b.NextStationRow(endKey));
  // A repeated date or a gap is accepted as the next step, but going from hour 6 back to hour 3 is
  // refused, whatever the interval.
  EXPECT_EQ(CodeOf([&] { b.NextStationRow(endKey); }), 19);
  EXPECT_TRUE(Logged("back.txt, line 8: the date 1.1.2000, hour 3 lies before the date 1.1.2000, hour 6"));
}

TEST_F(StationFileTest, ValuesAfterTheLastStationAreSkippedAndPointedOut) {
  const std::string path = Write("more.txt", kHeader + "2000 1 1 0 1 1 1 9\n2000 1 1 1 2 2 2\n"
                                                       "2000 1 1 2 3 3 3 9 9 note\n2000 1 1 3 4 4 4 note 9\n");
  StationFile f = Open(path, {0, 1, 1, 2000});
  EXPECT_EQ(f.Values(), (std::vector<double>{1, 1, 1}));
  EXPECT_TRUE(Logged(path + ", line 6: the row holds more values than the 3 stations of the header "
                     "lines 2 to 4: the values after the last station's are skipped; further such rows of the file "
                     "are counted"));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(f.NextStationRow(Key({0, 1, 1, 2001})));
  EXPECT_EQ(f.Values(), (std::vector<double>{4, 4, 4}));
  f.ReportIrregularRows();
  // a note after the values holds no value
  EXPECT_TRUE(Logged(path + ": 2 rows of the period held more values than the 3 stations of the "
                     "header lines 2 to 4 (the first at line 6); the values after the last station's were skipped"));
}

TEST_F(StationFileTest, RegressionFilesInTextAndBinaryForm) {
  const std::string text =
      Write("reg.txt", "jr mo dy hr a1 b1 ...\n" + TextRecord("99 12 31 23", 1) + TextRecord("100 1 1 0", 20) +
                           TextRecord("2000 1 1 1", 40) + TextRecord("2000 1 1 2", 60));
  // The ten characters at the end are fewer than the 120 bytes of a full record (four date fields
  // and 11 values of 8 bytes), so the file ends there without an error.
  const std::string binary =
      Write("reg.bin", BinaryRecord(99, 12, 31, 23, 1) + BinaryRecord(100, 1, 1, 0, 20) +
                           BinaryRecord(2000, 1, 1, 1, 40) + BinaryRecord(2000, 1, 1, 2, 60) + "cut record");
  for (const auto& [path, form] :
       {std::pair{text, RegressionFile::Form::Text}, std::pair{binary, RegressionFile::Form::Binary}}) {
    SCOPED_TRACE(path);
    RegressionFile r(*diag, "temperature", path);
    r.SeekRegressionStart({23, 31, 12, 1999});  // years up to 999 count from 1900
    EXPECT_EQ(r.FileForm(), form);
    // As the record starts at 1 and rises by 1, the result minus the first value is the column:
    // kC3 gives 11 - 1 = 10, the last of 11 columns, and kLim2 below gives 25 - 20 = 5.
    EXPECT_EQ(r.Values()[meteo::kA1], 1);
    EXPECT_EQ(r.Values()[meteo::kC3], 11);
    const long endKey = Key({0, 1, 1, 2001});
    ASSERT_TRUE(r.NextRegressionRow(endKey, true));
    EXPECT_EQ(r.Date(), (Date{0, 1, 1, 2000}));
    EXPECT_EQ(r.Values()[meteo::kLim2], 25);
    ASSERT_TRUE(r.NextRegressionRow(endKey, true));
    EXPECT_EQ(r.Date(), (Date{1, 1, 1, 2000}));
    // Method 2 stops after the end date's row; method 3 leaves the end to the
    // station files and takes the next row.
    EXPECT_FALSE(r.NextRegressionRow(Key({1, 1, 1, 2000}), true));
    r.Rewind({23, 31, 12, 1999});
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(r.NextRegressionRow(Key({1, 1, 1, 2000}), false));
    // After the rewind the three advances return hour 23, hour 0 and hour 1, the last with values
    // starting at 40. The next one reaches the record starting at 60, where kB3 is column 7, hence
    // 67.
    EXPECT_EQ(r.Values()[meteo::kA1], 40);
    ASSERT_TRUE(r.NextRegressionRow(endKey, true));
    EXPECT_EQ(r.Values()[meteo::kB3], 67);
    EXPECT_FALSE(r.NextRegressionRow(endKey, true));  // end of the file (a cut record ends it)
    EXPECT_TRUE(r.IsEndOfData());
  }
  RegressionFile missing(*diag, "temperature", text);
  EXPECT_EQ(CodeOf([&] { missing.SeekRegressionStart({5, 1, 1, 2000}); }), 51);
  EXPECT_TRUE(Logged("FATAL: \nEOF reached: " + text + ", date 1.1.2000, 5. h not found!"));
  RegressionFile bad(*diag, "temperature",
                     Write("bad.txt", "jrXmo\n" + TextRecord("2000 1 1 0", 1) + "2000 1 1 1 1 2 3\n"));
  bad.SeekRegressionStart({0, 1, 1, 2000});
  EXPECT_EQ(CodeOf([&] { bad.NextRegressionRow(Key({0, 1, 1, 2001}), true); }), 19);
  EXPECT_TRUE(Logged("bad.txt, line 3: only 3 of 11 regression values"));
  RegressionFile none(*diag, "temperature", (dir / "none.bin").string());
  EXPECT_EQ(CodeOf([&] { none.SeekRegressionStart({0, 1, 1, 2000}); }), 49);
}

}  // namespace
