#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <tuple>

#include "test_match.h"
#include "test_found_support.h"

namespace test_modelobject {

using found::ThrownCode;

class ModelObjectTest : public ::testing::Test {
 protected:
  // Writes the control file and opens it as the object's control file.
  void UseControlFile(const std::string& text) {
    found::WriteWholeFile("control.ini", text);
    ASSERT_TRUE(obj.controlFile.open("control.ini", "r"));
  }
  std::string Console() const { return capture.text(); }

  found::ScratchDir dir;
  found::CaptureCout capture;
  diagstream diag{"", 4};
  found::TestObject obj{&diag};
};

// ------------------------------------------------------------ sections

TEST_F(ModelObjectTest, FindSectionPositionsAfterTheHeader) {
  struct Case {
    const char* text;
    int expected;  // value on the line after the header
  };
  const Case cases[] = {
      {"[sec]\n5 value\n", 5},
      {"[other]\n1\n\n   [sec]   with a comment\n7 value\n", 7},
      {"[sec]\n3\n[sec]\n4\n", 3},  // the first occurrence counts
      {"[sec]\n\n\n   9\n", 9},     // blank lines before a value are skipped
  };
  for (const auto& c : cases) {
    UseControlFile(c.text);
    ASSERT_TRUE(obj.FindSection("[sec]", true)) << c.text;
    int value = 0;
    std::string rest;
    obj.ReadValue(obj.controlFile, "%d", &value, "value", rest);
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST_F(ModelObjectTest, FindSectionMissing) {
  const char* missing[] = {
      "[ sec]\n5\n",          // a blank inside the brackets
      "[SEC]\n5\n",           // case matters
      "x [sec]\n5\n",         // only the first token of a line is a header
      "[a]\n1\n[sec]",        // the header on the last line, no line feed
      "",                     // empty file
  };
  for (const char* text : missing) {
    UseControlFile(text);
    EXPECT_FALSE(obj.FindSection("[sec]", false)) << text;
    EXPECT_TRUE(std::feof(obj.controlFile)) << text;
    EXPECT_EQ(ThrownCode([&] { obj.FindSection("[sec]", true); }), 17) << text;
  }
  EXPECT_NE(Console().find("error in control file, [sec]; (EOF)not found!\n"), std::string::npos) << Console();
  EXPECT_EQ(Console().find("FATAL"), std::string::npos);
}

TEST_F(ModelObjectTest, FindSectionWithoutControlFile) {
  EXPECT_FALSE(obj.FindSection("[sec]", false));
  EXPECT_EQ(ThrownCode([&] { obj.FindSection("[sec]", true); }), 17);
}

// ------------------------------------------------------------ values

TEST_F(ModelObjectTest, ReadValueKeepsTheRestOfTheLine) {
  UseControlFile("  42   number of layers\n2.5e-1 factor\n-7 long value\nrun_a name here\nlast");
  int i = 0;
  double d = 0;
  long l = 0;
  std::string s, rest;
  EXPECT_EQ(obj.ReadValue(obj.controlFile, "%d", &i, "layers", rest), 1);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(rest, "   number of layers\n");
  obj.ReadValue(obj.controlFile, "%lf", &d, "factor", rest);
  EXPECT_DOUBLE_EQ(d, 0.25);
  EXPECT_EQ(rest, " factor\n");
  obj.ReadValue(obj.controlFile, "%ld", &l, "long", rest);
  EXPECT_EQ(l, -7);
  obj.ReadValue(obj.controlFile, "%s", &s, "name", rest);
  EXPECT_EQ(s, "run_a");
  EXPECT_EQ(rest, " name here\n");
  obj.ReadValue(obj.controlFile, "%s", &s, "name", rest);
  EXPECT_EQ(s, "last");
  EXPECT_EQ(rest, "");
}

TEST_F(ModelObjectTest, ReadValueMissingLogsTheNextWordAndThrows17) {
  // A word where a number is expected; "none" also starts like "nan".
  for (const char* word : {"none", "abc", "inflow", "nan"}) {
    UseControlFile(std::string(word) + " of it\n");
    double d = 0;
    std::string rest;
    EXPECT_EQ(ThrownCode([&] { obj.ReadValue(obj.controlFile, "%lf", &d, "precipitation factor", rest); }), 17);
    const std::string expected = "--> In .\n  Next line in Tarnwell control file: \n" + std::string(word) +
                                 "\nerror in control file, precipitation factor; testobjectnot found!\n";
    EXPECT_NE(Console().find(expected), std::string::npos) << Console();
  }
}

TEST_F(ModelObjectTest, WholeNumbersReadAsTheLineGivesThemAndAreRefusedBeyondTheirType) {
  // Every form a whole-number line takes: a sign, leading zeros, blank lines
  // before it, a tail after the digits that stays in the rest of the line.
  const struct {
    const char* text;
    int value;
    const char* rest;
  } forms[] = {{"5 repetitions\n", 5, " repetitions\n"},      {"+5\n", 5, "\n"},
               {"-5\n", -5, "\n"},                          {"\n\n  007\n", 7, "\n"},
               {"2147483647\n", 2147483647, "\n"},           {"-2147483648\n", -2147483648, "\n"},
               {"3abc\n", 3, "abc\n"},                       {"2.5 a real\n", 2, ".5 a real\n"},
               {"\t4\r\n", 4, "\r\n"}};
  for (const auto& f : forms) {
    UseControlFile(f.text);
    int value = 0;
    std::string rest;
    EXPECT_EQ(obj.ReadValue(obj.controlFile, "%d", &value, "repeatCnt not found", rest), 1) << f.text;
    EXPECT_EQ(value, f.value) << f.text;
    EXPECT_EQ(rest, f.rest) << f.text;
  }
  // Digits beyond an int (or a long) are refused, naming the value, never wrapped.
  const struct {
    const char* text;
    bool asLong;
    const char* message;
  } beyond[] = {
      {"99999999999 repetitions\n", false,
       "error in control file, repeatCnt: 99999999999 lies beyond the whole numbers this value takes "
       "(-2147483648 to 2147483647)"},
      {"-2147483649\n", false, "repeatCnt: -2147483649 lies beyond"},
      {"99999999999999999999\n", true,
       "repeatCnt: 99999999999999999999 lies beyond the whole numbers this value takes (-9223372036854775808 to "
       "9223372036854775807)"},
  };
  for (const auto& b : beyond) {
    UseControlFile(b.text);
    int i = 0;
    long l = 0;
    std::string rest;
    EXPECT_EQ(ThrownCode([&] {
                if (b.asLong)
                  obj.ReadValue(obj.controlFile, "%ld", &l, "repeatCnt not found", rest);
                else
                  obj.ReadValue(obj.controlFile, "%d", &i, "repeatCnt not found", rest);
              }),
              17)
        << b.text;
    EXPECT_NE(Console().find(b.message), std::string::npos) << Console();
  }
  // The pair reader takes the same whole numbers.
  UseControlFile("3 99999999999\n");
  int first = 0, second = 0;
  std::string rest;
  EXPECT_EQ(ThrownCode([&] { obj.ReadValue2(obj.controlFile, "%d %d", &first, &second, "control point", rest); }), 17);
  EXPECT_NE(Console().find("control point: 99999999999 lies beyond"), std::string::npos) << Console();
}

TEST_F(ModelObjectTest, ADecimalCommaAfterASingleNumberIsPointedOutWithBothReadings) {
  // The number is read up to the comma, as before; the WARNING names the
  // line and what a decimal point would have made of it.
  const struct {
    const char* text;
    bool whole;
    double value;
    const char* warning;  // nullptr: no warning
  } cases[] = {
      {"0,7 \n", false, 0,
       "scaling factor testobject: the line \"0,7\" is read as 0 (a comma ends the number, the rest of the line is "
       "a comment), not as 0.7: the decimal mark is a point"},
      {"\n  -12,25 mm\n", false, -12, "the line \"-12,25 mm\" is read as -12 (a comma"},
      {"1,5 hours\n", true, 1, "the line \"1,5 hours\" is read as 1 (a comma ends the number, the rest of the "
                               "line is a comment), not as 1.5"},
      // A number that has a decimal point already is not given a second one.
      {"0.5,25\n", false, 0.5, "the line \"0.5,25\" is read as 0.5 (a comma ends the number, the rest of the "
                               "line is a comment): nothing after the comma is read"},
      // A comma that is not followed at once by a digit, or not at once after the number.
      {"0.7, scaling factor\n", false, 0.7, nullptr},
      {"3,x\n", true, 3, nullptr},
      {"5 ,7\n", false, 5, nullptr},
      {"2.5,\n", false, 2.5, nullptr},
      {"4\n,5\n", true, 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UseControlFile(c.text);
    const std::size_t before = Console().size();
    double d = 0;
    int i = 0;
    std::string rest;
    if (c.whole) {
      EXPECT_EQ(obj.ReadValue(obj.controlFile, "%d", &i, "scaling factor ", rest), 1);
      EXPECT_EQ(i, static_cast<int>(c.value));
    } else {
      EXPECT_EQ(obj.ReadValue(obj.controlFile, "%lf", &d, "scaling factor ", rest), 1);
      EXPECT_EQ(d, c.value);
    }
    const std::string logged = Console().substr(before);
    if (c.warning)
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    else
      EXPECT_EQ(logged.find("decimal mark"), std::string::npos) << logged;
  }
  // The reading goes on after the line as without the warning.
  UseControlFile("0,7 factor\n8 next\n");
  double d = 0;
  int next = 0;
  std::string rest;
  obj.ReadValue(obj.controlFile, "%lf", &d, "factor", rest);
  EXPECT_EQ(rest, ",7 factor\n");
  obj.ReadValue(obj.controlFile, "%d", &next, "next", rest);
  EXPECT_EQ(next, 8);
}

TEST_F(ModelObjectTest, ReadNumbersTurnedIntoWholeNumbersMustFitThem) {
  const struct {
    double value, scale;
    bool fits;
  } cases[] = {
      {0, 1, true},       {-24.5, 1, true},     {2147483647, 1, true},     {-2147483648, 1, true},
      {2147483648, 1, false}, {-2147483649, 1, false}, {1e20, 1, false}, {-1e20, 1, false},
      {std::nan(""), 1, false}, {2.0, 1000, true},  {2147483.647, 1000, true}, {2147483.648, 1000, false},
      {1e308, 1000, false}, {-1e308, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ThrownCode([&] { obj.RequireWholeRange<int>(c.value, c.scale, "[sec], line 4: the shift"); }),
              c.fits ? -1 : 17);
  }
  EXPECT_NE(Console().find("error in control file, [sec], line 4: the shift 1e+20 lies beyond -2147483648 to "
                           "2147483647 (the value is held as a whole number)"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("the shift 1e+308 lies beyond -2147483.648 to 2147483.647 (1000 times the value is "
                           "held as a whole number)"),
            std::string::npos)
      << Console();
}

TEST_F(ModelObjectTest, ReadValueAtEndOfFileThrows17) {
  UseControlFile("1\n");
  int v = 0;
  std::string rest;
  obj.ReadValue(obj.controlFile, "%d", &v, "first", rest);
  EXPECT_EQ(ThrownCode([&] { obj.ReadValue(obj.controlFile, "%d", &v, "second", rest); }), 17);
  EXPECT_NE(Console().find("error in control file, second; testobjectnot found!"), std::string::npos);
}

TEST_F(ModelObjectTest, ValueLinesGoOnOverTheNextLinesOfNumbers) {
  struct Case {
    const char* text;
    std::size_t count;
    std::vector<double> values;
    bool endsEarly;
    const char* line;
    const char* next;  // the next token left for the following reader ("" at the end)
  };
  const Case cases[] = {
      {"3 2 2 2   # kelsqd\nnext\n", 4, {3, 2, 2, 2}, false, "3 2 2 2   # kelsqd", "next"},
      // Wrapped: the numbers of the next lines are taken, each line consumed whole.
      {"3 2 2\n4 5 6 7\nnext\n", 4, {3, 2, 2, 4}, false, "3 2 2 / 4 5 6 7", "next"},
      {"2 5\n\n  8\t# codes\n1\n", 3, {2, 5, 8}, false, "2 5 /   8\t# codes", "1"},
      {"1\n2\n3 4\n", 3, {1, 2, 3}, false, "1 / 2 / 3 4", ""},
      // Short before a key, a section or the end: that line stays for the next reader.
      {"3 2 2\nkelsqi 4 4 4 4\n", 4, {3, 2, 2}, true, "3 2 2", "kelsqi"},
      {"3 2\n\n[routing_model]\n", 4, {3, 2}, true, "3 2", "[routing_model]"},
      {"1\n2\n", 3, {1, 2}, true, "1 / 2", ""},
      {"", 2, {}, true, "", ""},
      // A word that is no number ends the values; nothing is read on.
      {"3 2 2 kelsqd\n4\n", 4, {3, 2, 2}, false, "3 2 2 kelsqd", "4"},
      {"3 2\n4 x\n5\n", 4, {3, 2, 4}, false, "3 2 / 4 x", "5"},
      {"\n  \n+1.5\t-2e-3 0x1 9\r\n", 3, {1.5, -2e-3}, false, "+1.5\t-2e-3 0x1 9", ""},
      {"1 inf nan\n", 3, {1}, false, "1 inf nan", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UseControlFile(c.text);
    const valueline v = ReadValueLine(obj.controlFile, c.count);
    EXPECT_EQ(v.values, c.values);
    EXPECT_EQ(v.endsEarly, c.endsEarly);
    EXPECT_EQ(v.text, c.line);
    EXPECT_EQ(v.Complete(c.count), c.values.size() == c.count);
    std::string next;
    ReadToken(obj.controlFile, next);
    EXPECT_EQ(next, c.next);
  }
  // Numbers left on the last line a list went on into (a value short on the
  // first line); none where the wrapped lines hold the count exactly.
  const struct {
    const char* text;
    std::size_t leftOver;
  } runOn[] = {{"1 2 3\n4 5 6 7\n", 3}, {"1 2\n3\n4 5 6\n", 2}, {"1 2 3\n4\n", 0},
               {"1 2 3 4 5\n", 0},      {"1 2 3\n4 x 6\n", 0}};
  for (const auto& r : runOn) {
    UseControlFile(r.text);
    EXPECT_EQ(ReadValueLine(obj.controlFile, 4).leftOver, r.leftOver) << r.text;
  }
  UseControlFile("3 2 2\n[next]\n");
  EXPECT_EQ(ReadValueLine(obj.controlFile, 4).Shortfall("kelsqd", 4),
            "the line of kelsqd holds 3 of its 4 values (one per listed code, ahead of any other text): \"3 2 2\"");
}

TEST_F(ModelObjectTest, ValueLinesInSectionCountUpToTheNextHeader) {
  // After a count of 5 on its line: two names, a blank line and the next section.
  UseControlFile("5\ntemperature\n\n  precipitation\n [temperature]\n1\n");
  int count = 0;
  std::string rest;
  obj.ReadValue(obj.controlFile, "%d", &count, "count", rest);
  EXPECT_EQ(ValueLinesInSection(obj.controlFile), 2);
  // The position is kept.
  std::string word;
  ASSERT_TRUE(ReadToken(obj.controlFile, word));
  EXPECT_EQ(word, "temperature");
  // The rest of a line counts as one; to the end of the file without a header.
  UseControlFile("3 1\n2\n3");
  ASSERT_EQ(std::fscanf(obj.controlFile, "%d", &count), 1);
  EXPECT_EQ(ValueLinesInSection(obj.controlFile), 3);
  EXPECT_EQ(ValueLinesInSection(nullptr), 0);
}

TEST_F(ModelObjectTest, ReadValue2ReadsPairsAndFailsWithoutDiagnosticEntries) {
  UseControlFile("1.5 2.5 pair of values\n3 4 ints\n7 x\n1 inflow\n");
  double a = 0, b = 0;
  int i = 0, j = 0;
  std::string rest;
  EXPECT_EQ(obj.ReadValue2(obj.controlFile, "%lf %lf", &a, &b, "pair", rest), 2);
  EXPECT_DOUBLE_EQ(a, 1.5);
  EXPECT_DOUBLE_EQ(b, 2.5);
  EXPECT_EQ(rest, " pair of values\n");
  EXPECT_EQ(obj.ReadValue2(obj.controlFile, "%d %d", &i, &j, "ints", rest), 2);
  EXPECT_EQ(i * 10 + j, 34);
  EXPECT_EQ(ThrownCode([&] { obj.ReadValue2(obj.controlFile, "%d %d", &i, &j, "broken pair", rest); }), 17);
  EXPECT_NE(Console().find("error in control file, broken pair; testobjectnot found!"), std::string::npos);
  EXPECT_EQ(Console().find("--> In ."), std::string::npos);
  char skipped[64];
  ASSERT_NE(std::fgets(skipped, sizeof skipped, obj.controlFile), nullptr);  // the rest of "7 x"
  EXPECT_EQ(ThrownCode([&] { obj.ReadValue2(obj.controlFile, "%lf %lf", &a, &b, "no infinity", rest); }), 17);
}

TEST_F(ModelObjectTest, ErrorTextsAndCodes) {
  struct Case {
    std::function<void()> call;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {[&] { obj.ControlFileError("snow model", "[snow_model]"); }, 17,
       "error in control file, snow model; [snow_model]not found!\n"},
      {[&] { obj.WriteError("out.asc", 3); }, 18, "write error out.asc ! (3)\n"},
      {[&] { obj.ReadError("in.asc", 5); }, 19, "read error in.asc ! (5)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThrownCode(c.call), c.code) << c.text;
    EXPECT_NE(Console().find(c.text), std::string::npos) << c.text;
  }
}

// ------------------------------------------------------------ statistics

struct Stats {
  double weight, min, max, sum, mean, sd;
};

Stats Collect(modelobject& obj, double nodata, const std::vector<std::pair<double, double>>& values) {
  obj.ResetStatistics(nodata);
  for (const auto& [x, w] : values) obj.AddStatistics(x, w);
  Stats s{};
  obj.GetStatistics(s.weight, s.min, s.max, s.sum, s.mean, s.sd);
  return s;
}

TEST_F(ModelObjectTest, RunningStatistics) {
  const Stats three = Collect(obj, -9999, {{1, 1}, {2, 1}, {3, 1}});
  EXPECT_EQ(three.weight, 3);
  EXPECT_EQ(three.min, 1);
  EXPECT_EQ(three.max, 3);
  EXPECT_EQ(three.sum, 6);
  EXPECT_DOUBLE_EQ(three.mean, 2);
  EXPECT_DOUBLE_EQ(three.sd, 1);

  const Stats two = Collect(obj, -9999, {{1, 1}, {5, 1}});
  EXPECT_DOUBLE_EQ(two.mean, 3);
  EXPECT_EQ(two.sd, -9999);

  const Stats none = Collect(obj, -9999, {});
  EXPECT_EQ(none.weight, 0);
  EXPECT_EQ(none.mean, -9999);
  EXPECT_EQ(none.sd, -9999);

  const Stats same = Collect(obj, -9999, {{4, 1}, {4, 1}, {4, 1}});
  EXPECT_EQ(same.sd, 0);  // variance 0 is returned as it is
}

TEST_F(ModelObjectTest, StatisticsSkipValuesAtOrBelowTheNodataLimit) {
  const Stats s = Collect(obj, -9999, {{-9999, 1}, {-9998, 1}, {-9997.5, 1}, {10, 1}});
  EXPECT_EQ(s.weight, 2);
  EXPECT_EQ(s.min, -9997.5);
  EXPECT_EQ(s.max, 10);
}

// A row summed at once carries the bits of the cell-by-cell sums, with and
// without weights, over rows that start on a value at or below the limit,
// hold the minimum late and continue earlier sums.
TEST_F(ModelObjectTest, RowStatisticsMatchTheCellByCellSums) {
  const std::vector<double> row = {0, -9999, 0.1, 7.3, -9998, 1e-3, 2.7, -0.4, 1e6, 0.3};
  const std::vector<double> weights = {0, 1, 0.7, 0.05, 1, 1.9, 0.3, 2.2, 0.01, 0.6};
  struct Case {
    const char* name;
    const double* w;
    int from, to;
    double before;  // a value counted before the row, or the limit itself for none
  };
  const Case cases[] = {{"unweighted", nullptr, 1, 9, -9999},
                        {"weighted", weights.data(), 1, 9, -9999},
                        {"part of the row after a value", weights.data(), 3, 7, 5.5}};
  for (const Case& c : cases) {
    std::vector<std::pair<double, double>> cells;
    if (c.before > -9999) cells.emplace_back(c.before, 1);
    for (int k = c.from; k <= c.to; ++k) cells.emplace_back(row[k], c.w ? c.w[k] : 1.0);
    const Stats expected = Collect(obj, -9999, cells);
    obj.ResetStatistics(-9999);
    if (c.before > -9999) obj.AddStatistics(c.before, 1);
    obj.AddStatisticsOfRow(row.data(), c.w, c.from, c.to);
    Stats got{};
    obj.GetStatistics(got.weight, got.min, got.max, got.sum, got.mean, got.sd);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof(Stats)), 0) << c.name << ": sum " << got.sum << " / " << expected.sum;
  }
}

TEST_F(ModelObjectTest, MinimumAndMaximumStartAtTheFirstCountedValueWhateverItsWeight) {
  const Stats halves = Collect(obj, -9999, {{5, 0.5}, {3, 0.5}, {4, 0.5}});
  EXPECT_EQ(halves.min, 3);
  EXPECT_EQ(halves.max, 5);
  const Stats heavy = Collect(obj, -9999, {{4, 2}, {6, 1}, {1, 1}});
  EXPECT_EQ(heavy.min, 1);
  EXPECT_EQ(heavy.max, 6);
  EXPECT_DOUBLE_EQ(heavy.mean, 15.0 / 4);
  // Only positive values: the minimum is not the 0 of the reset.
  const Stats positive = Collect(obj, -9999, {{7, 0.25}, {9, 0.25}});
  EXPECT_EQ(positive.min, 7);
  EXPECT_EQ(positive.max, 9);
  // A new series forgets the previous one.
  Collect(obj, -9999, {{100, 1}});
  const Stats next = Collect(obj, -9999, {{20, 1}, {30, 1}});
  EXPECT_EQ(next.min, 20);
  EXPECT_EQ(next.max, 30);
}

// ------------------------------------------------------------ dates, interpolation, log

TEST_F(ModelObjectTest, EndDateKey) {
  obj.SetEndDate(Date{24, 31, 12, 2019});
  EXPECT_EQ(obj.endKey, 2019LL * 93000 + 12 * 7750 + 31 * 250 + 24);
  EXPECT_EQ(obj.endYear * 1000000 + obj.endMonth * 10000 + obj.endDay * 100 + obj.endHour, 2019123124LL);
  // The last hour of a year comes before the first hour of the next.
  EXPECT_LT(obj.endKey, modelobject::DateKey(2020, 1, 1, 1));
  EXPECT_LT(modelobject::DateKey(2020, 1, 31, 24), modelobject::DateKey(2020, 2, 1, 1));
}

TEST_F(ModelObjectTest, InterpolateLinear) {
  EXPECT_DOUBLE_EQ(obj.InterpolateLinear(0, 10, 10, 20, 5), 15);
  EXPECT_DOUBLE_EQ(obj.InterpolateLinear(2, 7, 2, 99, 5), 7);     // x0 == x1
  EXPECT_DOUBLE_EQ(obj.InterpolateLinear(0, 0, 1, 1, 3), 3);      // extrapolates
  EXPECT_DOUBLE_EQ(obj.InterpolateLinear(0, 0, 1, 1, -2), -2);
}

TEST_F(ModelObjectTest, WriteLogAppendsTimeStampedRecords) {
  found::WriteWholeFile("modell_0.log", "older\n");
  obj.WriteLog("first record");
  obj.WriteLog("second");
  const std::string log = found::ReadWholeFile("modell_0.log");
  const std::string stamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";
  EXPECT_TRUE(test_match::FullMatch(log, ("older\n" + stamp + ": first record\n" + stamp + ": second\n")))
      << log;
}

TEST_F(ModelObjectTest, DeleteModuleLogsTheName) {
  obj.DeleteModule();
  EXPECT_NE(Console().find("deleting module testobject\n"), std::string::npos);
}

// ------------------------------------------------------------ string functions

TEST(StringFunctions, SplitString) {
  const std::string delimiters = "\t ;,";
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"alpha, beta;;gamma", {"alpha", "beta", "gamma"}},
      {",\t lead and trail ;", {"lead", "and", "trail"}},
      {"one \"two words\" three", {"one", "\"two words\"", "three"}},
      {"a \"never closed, here", {"a", "\"never closed, here"}},
      {R"(x "say \"hi\" now" y)", {"x", R"("say \"hi\" now")", "y"}},
      {R"("a\\" b)", {R"("a\\")", "b"}},  // two backslashes do not escape
      {"\"q\"x rest", {"\"q\"", "rest"}},   // the character after the closing mark is passed over
      {"  \t ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    EXPECT_EQ(SplitString(c.text, delimiters, list), static_cast<int>(c.tokens.size())) << c.text;
    EXPECT_EQ(list, c.tokens) << c.text;
  }
}

TEST(StringFunctions, SplitStringAppendsAndQuoteAsDelimiter) {
  std::vector<std::string> list{"kept"};
  EXPECT_EQ(SplitString("a b", " ", list), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));
  std::vector<std::string> quoted;
  EXPECT_EQ(SplitString("a\"b c\"", "\"", quoted), 2);
  EXPECT_EQ(quoted, (std::vector<std::string>{"a", "b c"}));
}

TEST(StringFunctions, SubstringOffsetAndInPlace) {
  EXPECT_EQ(SubstringOffset("abcdef", "abc"), 0u);
  EXPECT_EQ(SubstringOffset("abcdef", "xyz"), 0u);
  EXPECT_EQ(SubstringOffset("abcdef", "def"), 3u);
  EXPECT_EQ(SubstringOffset("abcabc", "bc"), 1u);

  const std::tuple<long, long, const char*> cases[] = {
      {2, 2, "cde"}, {0, 0, "a"}, {4, 5, "ef"}, {6, 0, ""}, {-1, 2, "abcdef"}, {1, -1, "abcdef"}};
  for (const auto& [start, length, expected] : cases) {
    std::string text = "abcdef";
    EXPECT_EQ(&SubstringInPlace(text, start, length), &text);
    EXPECT_EQ(text, expected) << start << "," << length;
  }
}

// ------------------------------------------------------------ set-up failures

TEST_F(ModelObjectTest, ConstructionFailuresOtherThanACodeAreNamed) {
  struct Case {
    std::function<void()> step;
    int otherCode;
    int expected;
    const char* text;  // of the FATAL entry; nullptr: none
  };
  const Case cases[] = {
      {[] {}, 0, 0, nullptr},
      {[] { throw 42; }, 0, 42, nullptr},  // a code comes with its own entry
      {[] { throw std::bad_alloc(); }, 0, 81, "memory allocation error in testobject"},
      {[] { throw std::bad_alloc(); }, 103, 103, "memory allocation error in testobject"},
      {[] { throw std::runtime_error("broken"); }, 0, 103, "unexpected failure in the set-up of testobject: broken"},
      {[] { throw 'x'; }, 104, 104, "unexpected failure in the set-up of testobject"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Console().size();
    EXPECT_EQ(obj.ConstructionErrorCode(c.step, c.otherCode), c.expected);
    const std::string logged = Console().substr(before);
    if (c.text)
      EXPECT_NE(logged.find(c.text), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
  }
}

}  // namespace
