// The irrigation switch and table, with the schedules of method 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "test_soil_support.h"

namespace test_irrig_table {

using tabletest::Logged;
using tabletest::ReaderRun;
using tabletest::RunReader;

using Event = std::tuple<std::int64_t, std::int64_t, double>;  // month, day, amount

// Gathers the events of an entry into tuples. The arrays count from 1 and tabcnt is the last
// index, so slot 0 is skipped, and an entry with tabcnt 0 gives an empty list without touching its
// arrays, which may be empty.
std::vector<Event> Events(const irrigationentry& e) {
  std::vector<Event> v;
  for (int k = 1; k <= e.tabcnt; ++k) v.emplace_back(e.month[k], e.day[k], e.amount[k]);
  return v;
}

// Compares two event lists in order. The size check returns from this helper before an index can
// run past the shorter list, but the calling test goes on. Amounts get a tolerance because
// interpolated ones such as 40/3 are not exact in binary.
void ExpectEvents(const std::vector<Event>& got, const std::vector<Event>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(std::get<0>(got[k]), std::get<0>(want[k])) << what << " event " << k + 1;
    EXPECT_EQ(std::get<1>(got[k]), std::get<1>(want[k])) << what << " event " << k + 1;
    EXPECT_NEAR(std::get<2>(got[k]), std::get<2>(want[k]), 1e-12) << what << " event " << k + 1;
  }
}

// The month lengths of a year (Gregorian).
std::vector<int> MonthLengths(int year) {
  // Century years are leap years only if 400 divides them: 2000 has a 29 February, 1900 has none.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Slot 0 is a filler, so that month numbers 1 to 12 index the list directly.
  return {0, 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

ReaderRun Read(const std::string& text, const std::string& tag, const std::function<void(defaultini&)>& inspect = {},
               int mode = 2, int startYear = 2001) {
  return RunReader(
      text, tag,
      [mode, startYear](defaultini& d) {
        // The start year must be set before the table is read, since the stored events of method 2
        // are those of that year. The switch starts at 0, so a 1 found later came from the text.
        d.startYear = startYear;
        d.irrigationSwitch = 0;
        d.ReadIrrigationTableIfNeeded(mode);
      },
      inspect);
}

TEST(IrrigationSchedule, ExpandsRules) {
  struct Case {
    const char* rules;
    int year;
    std::vector<Event> events;
  };
  // Amounts between two dates grow linearly with the days passed. From 1 to 31 May is 30 days, so
  // 10 mm rising to 20 mm gives 10 + 10 * 10 / 30 = 40/3 on 11 May and 50/3 on 21 May. With
  // "times" the amount stays the same for each event.
  const Case cases[] = {
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 days", 2001,
       {{5, 1, 10}, {5, 11, 40.0 / 3}, {5, 21, 50.0 / 3}, {5, 31, 20}}},
      {"starting from 05 25 with 10 mm 3 times every 10 days", 2001, {{5, 25, 10}, {6, 4, 10}, {6, 14, 10}}},
      // The step to 5 May passes the end day: one event with the last amount.
      {"starting from 04 20 with 10 mm to 05 03 with 30 mm every 15 days", 2001, {{4, 20, 30}}},
      // Day 31 in a month of 30 days is day 30; month 14 is December, month 0 January.
      {"starting from 04 31 with 5 mm 1 times every 3 days", 2001, {{4, 30, 5}}},
      {"starting from 14 40 with 5 mm 2 times every 3 days", 2001, {{12, 31, 5}, {1, 3, 5}}},
      {"starting from 00 00 with 5 mm 1 times every 3 days", 2001, {{1, 1, 5}}},
      // February has the days of the year in question.
      {"starting from 02 25 with 1 mm 2 times every 5 days", 2000, {{2, 25, 1}, {3, 1, 1}}},
      {"starting from 02 25 with 1 mm 2 times every 5 days", 1900, {{2, 25, 1}, {3, 2, 1}}},
      {"starting from 02 29 with 1 mm 1 times every 5 days", 2001, {{2, 28, 1}}},
      // Two rules on one line number their events on; each rule keeps its own form.
      {"starting from 05 01 with 10 mm to 05 11 with 20 mm every 10 days; "
       "starting from 06 01 with 1 mm 2 times every 7 days",
       2001, {{5, 1, 10}, {5, 11, 20}, {6, 1, 1}, {6, 8, 1}}},
      {"starting from 06 01 with 1 mm 2 times every 7 days; "
       "starting from 05 01 with 10 mm to 05 11 with 20 mm every 10 days",
       2001, {{6, 1, 1}, {6, 8, 1}, {5, 1, 10}, {5, 11, 20}}},
      // A step longer than a month rolls over every month end it passes.
      {"starting from 01 30 with 2 mm 2 times every 40 days", 2001, {{1, 30, 2}, {3, 11, 2}}},
      // A linear schedule over the turn of the year.
      {"starting from 12 20 with 0 mm to 01 09 with 20 mm every 10 days", 2001, {{12, 20, 0}, {12, 30, 10}, {1, 9, 20}}},
  };
  for (const auto& c : cases) {
    // A new entry for each case, so that event numbers start at 1 again.
    irrigationentry e;
    const std::vector<int> months = MonthLengths(c.year);
    // The month lengths decide where a step lands: 25 February plus 5 days is 1 March with 29 days
    // in February and 2 March with 28.
    ASSERT_TRUE(e.ExpandRules(nullptr, c.rules, months.data())) << c.rules;
    EXPECT_EQ(e.tabcnt, static_cast<int>(c.events.size())) << c.rules;
    ExpectEvents(Events(e), c.events, c.rules);
  }
}

TEST(IrrigationSchedule, RuleErrors) {
  // Each text spoils one part of a rule that would otherwise be valid. The last one runs from 20
  // May back to 10 May and is refused, whereas 20 December to 9 January is accepted above as a
  // schedule over the turn of the year.
  const char* wrong[] = {
      "every 10 days",                                                   // no "starting from"
      "starting from 05 01 with 10 mm every 10 days",                    // neither "to" nor "times"
      "starting from May 1 with 10 mm 3 times every 10 days",            // no month and day
      "starting from 05 01 10 mm 3 times every 10 days",                 // no "with"
      "starting from 05 01 with 10 mm 3 times each 10 days",             // no "every"
      "starting from 05 01 with 10 mm 0 times every 10 days",            // no repetition
      "starting from 05 01 with 10 mm 3 times every 0 days",             // no step
      "starting from 05 20 with 10 mm to 05 10 with 20 mm every 5 days",  // starts after its end
  };
  const std::vector<int> months = MonthLengths(2001);
  for (const char* rules : wrong) {
    irrigationentry e;
    EXPECT_FALSE(e.ExpandRules(nullptr, rules, months.data())) << rules;
  }
}

// A schedule over the end of February follows the calendar of each year of
// the run, whichever year the run starts in; dated rows of method 1 are taken
// as they stand.
TEST(IrrigationTable, SchedulesFollowEachYearsCalendar) {
  const std::string text =
      "[irrigation]\n1 irrigation on\n[irrigation_table]\n2 types\n"
      "11 schedule 2 1 50 10 starting from 02 20 with 10 mm 3 times every 5 days\n"
      "12 fixed 1 0 50 10\n1\n2 29 4\n";
  // One common and one leap start year, so that the stored events differ while the answers by year
  // below must not.
  for (const int start : {2003, 2004}) {
    const ReaderRun run = Read(text, "calendar" + std::to_string(start), [start](defaultini& d) {
      // Two types fill slots 1 and 2, as slot 0 is no type. A failed ASSERT leaves only this
      // lambda, before the entries are indexed.
      ASSERT_EQ(d.irrigation.size(), 3u);
      const irrigationentry& schedule = d.irrigation[1];
      // the fields hold the events of the start year
      ExpectEvents(Events(schedule), {{2, 20, 10}, {2, 25, 10}, {3, start == 2004 ? 1 : 2, 10}}, "start year");
      // Common years, 1900 among them: the third event, 5 days after 25 February, falls on 2 March
      // and 1 March stays dry. The arguments are day, month, year.
      for (const int year : {1900, 2001, 2003}) {
        EXPECT_EQ(schedule.AmountOfDay(25, 2, year), 10.0) << year;
        EXPECT_EQ(schedule.AmountOfDay(2, 3, year), 10.0) << year;
        EXPECT_EQ(schedule.AmountOfDay(1, 3, year), 0.0) << year;
      }
      // In leap years the same event falls on 1 March, whatever the start year was.
      for (const int year : {2000, 2004}) {
        EXPECT_EQ(schedule.AmountOfDay(1, 3, year), 10.0) << year;
        EXPECT_EQ(schedule.AmountOfDay(2, 3, year), 0.0) << year;
      }
      // A day between two events gets nothing.
      EXPECT_EQ(schedule.AmountOfDay(21, 2, 2004), 0.0);
      const irrigationentry& fixed = d.irrigation[2];
      // The dated row for 29 February applies in 2004; in 2003 it is not moved on to 1 March.
      EXPECT_EQ(fixed.AmountOfDay(29, 2, 2004), 4.0);
      EXPECT_EQ(fixed.AmountOfDay(1, 3, 2003), 0.0);
    }, 2, start);
    EXPECT_EQ(run.code, 0) << start;
  }
}

TEST(IrrigationTable, ReadsAllMethods) {
  const std::string text =
      "[irrigation]\n1 irrigation on\n[irrigation_table]\n4 types\n"
      "11 fixed 1 0 50 10\n2\n5 1 3.5\n6 15 4\n"
      "12 schedule 2 1 50 10 starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 days\n"
      "13 suction 3 2 60 5\n"
      "14 ratio 4 1 0.7\n";
  const ReaderRun run = Read(text, "methods", [](defaultini& d) {
    EXPECT_EQ(d.irrigationSwitch, 1);
    // Four types plus slot 0, whose code field holds the number of types, as the next check shows.
    ASSERT_EQ(d.irrigation.size(), 5u);
    EXPECT_EQ(d.irrigation[0].code, 4);
    const irrigationentry& fixed = d.irrigation[1];
    EXPECT_EQ(fixed.code, 11);
    EXPECT_EQ(fixed.name, "fixed");
    EXPECT_EQ(fixed.psi_dry, 50.0);
    ExpectEvents(Events(fixed), {{5, 1, 3.5}, {6, 15, 4}}, "method 1");
    const irrigationentry& schedule = d.irrigation[2];
    EXPECT_EQ(schedule.origin, 1);
    // Events on 1, 11, 21 and 31 May; the second gets 40/3 mm, a third of the way from 10 to 20.
    EXPECT_EQ(schedule.tabcnt, 4);
    EXPECT_NEAR(schedule.amount[2], 40.0 / 3, 1e-12);
    const irrigationentry& suction = d.irrigation[3];
    // Method 3 works without dated events, so its arrays stay empty and loops must go by tabcnt.
    EXPECT_EQ(suction.tabcnt, 0);
    EXPECT_EQ(suction.psi_wet, 5.0);
    EXPECT_TRUE(suction.month.empty());
    const irrigationentry& ratio = d.irrigation[4];
    // The line of method 4 gives a ratio and no suction values, so the 20 and 3.45 below are
    // defaults set by the reader; changing them there means changing them here.
    EXPECT_EQ(ratio.MinETRtoETP, 0.7);
    EXPECT_EQ(ratio.psi_dry, 20.0);
    EXPECT_EQ(ratio.psi_wet, 3.45);
  });
  EXPECT_EQ(run.code, 0) << run.log;
}

TEST(IrrigationTable, SwitchOffAndTopmodelReadNoTable) {
  // With the switch at 0 the missing table section is no error.
  const ReaderRun off = Read("[irrigation]\n0\n", "off", [](defaultini& d) {
    EXPECT_EQ(d.irrigationSwitch, 0);
    EXPECT_TRUE(d.irrigation.empty());
  });
  EXPECT_EQ(off.code, 0) << off.log;
  // Mode 1 reads nothing, not even the mandatory switch section.
  const ReaderRun topmodel = Read("[other]\n1\n", "mode1", [](defaultini& d) { EXPECT_TRUE(d.irrigation.empty()); }, 1);
  EXPECT_EQ(topmodel.code, 0) << topmodel.log;
  // The same text that passes in mode 1 ends with code 17 in mode 2, because there the switch
  // section is required.
  EXPECT_EQ(Read("[other]\n1\n", "noswitch").code, 17);
}

TEST(IrrigationTable, RejectedEntries) {
  struct Case {
    const char* tag;
    const char* entries;
    std::string message;
  };
  // Each entry fails at a different stage of reading, and all must end with code 29. Row numbers
  // in the messages count from 1: in the "row" case the first row is good and the second has an
  // "x" for its day, hence month[2].
  const Case cases[] = {
      {"head", "1 x y 0 1 2\n", ": code, name, method, or origin could not be read correctly"},
      {"ratio", "1 x 4 0 much\n", ": min(ETR/ETP) could not be read correctly"},
      {"psi", "1 x 3 0 50\n", ": psi_dry or psi_wet could not be read correctly"},
      {"tabcnt", "1 x 1 0 50 10 two\n", ": tabcnt could not be read correctly"},
      {"row", "1 x 1 0 50 10 2\n5 1 3\n6 x 4\n", " month[2] or day[2] or amount[2] could not be read"},
      {"rule", "1 x 2 0 50 10 starting from 05 01 with 10 mm every 10 days\n",
       "irrigation description for irrigation type 1 is wrong there are 4 possible ways"},
      {"keywords", "1 x 2 0 50 10 starting from 05 01 to with 10 mm\n",
       "none of the keywords \"to\" or \"times\" could be found!"},
  };
  for (const auto& c : cases) {
    const ReaderRun run =
        Read(std::string("[irrigation]\n1\n[irrigation_table]\n1\n") + c.entries, std::string("bad_") + c.tag);
    EXPECT_EQ(run.code, 29) << c.tag << run.log;
    // rfind with position 0 tests for a prefix. Messages that begin with "irrigation" or "none"
    // are taken whole; the others are tails that need the irrigation code put in front.
    const std::string expected = c.message.rfind("irrigation", 0) == 0 || c.message.rfind("none", 0) == 0
                                     ? c.message
                                     : "for irrigation code 1" + c.message;
    EXPECT_NE(run.log.find(Logged(expected)), std::string::npos) << c.tag << "\n" << expected << "\n" << run.log;
  }
}

// Counts that announce more than follows are refused as the entries run out,
// without allocating for them.
TEST(IrrigationTable, CountsBeyondTheEntries) {
  struct Case {
    const char* tag;
    const char* count;
    const char* entries;
    std::string message;
  };
  // The first two cases differ in how the entries run out: at the next section header the message
  // gives the number read, at the end of the text it names the entry that could not be read, code
  // 2.
  const Case cases[] = {
      {"types", "2000000000", "1 x 3 0 50 10\n[next_section]\n",
       "2000000000 irrigation types announced, but the section ends after 1 of them"},
      {"types_entry", "2000000000", "1 x 3 0 50 10\n",
       "for irrigation code 2: code, name, method, or origin could not be read correctly"},
      {"tabcnt", "1", "1 x 1 0 50 10 2000000000\n5 1 3\n", "for irrigation code 1 month[2] or day[2] or amount[2]"},
      {"repeats", "1", "1 x 2 0 50 10 starting from 05 01 with 10 mm 2000000000 times every 1 days\n",
       "irrigation description for irrigation type 1 is wrong"},
  };
  // Two GiB; the size_t operand matters, as 2 << 30 does not fit a 32-bit int. Two billion doubles
  // would need 16 GB, far above this. The object lives to the end of the test, so the one-year
  // schedule below runs under it too.
  const scratch::AddressSpaceCap cap(std::size_t{2} << 30);
  for (const auto& c : cases) {
    const ReaderRun run = Read(std::string("[irrigation]\n1\n[irrigation_table]\n") + c.count + "\n" + c.entries,
                               std::string("count_") + c.tag);
    EXPECT_EQ(run.code, 29) << c.tag << run.log;
    EXPECT_NE(run.log.find(Logged(c.message)), std::string::npos) << c.tag << "\n" << c.message << "\n" << run.log;
  }
  // A repeated schedule of a year's days is still read.
  const ReaderRun year = Read("[irrigation]\n1\n[irrigation_table]\n1\n"
                              "1 x 2 0 50 10 starting from 01 01 with 2 mm 365 times every 1 days\n",
                              "count_year", [](defaultini& d) { EXPECT_EQ(d.irrigation[1].tabcnt, 365); });
  // 365 daily events from 1 January fill 2001, the default start year, so a limit on repetitions
  // must leave room for at least that many.
  EXPECT_EQ(year.code, 0) << year.log;
}

}  // namespace
