#include <gtest/gtest.h>

#include "app/date.h"
#include "app/modelobj.h"

TEST(Date, OrdersByTheDateKey) {
  // hour 24 of a day lies before hour 1 of the next, the last hour of a year
  // before the first of the next year
  const Date cases[][2] = {{{24, 1, 3, 2001}, {1, 2, 3, 2001}},
                           {{24, 31, 1, 2001}, {0, 1, 2, 2001}},
                           {{24, 31, 12, 2000}, {0, 1, 1, 2001}},
                           {{23, 15, 6, 1999}, {0, 15, 6, 2000}}};
  for (const auto& [earlier, later] : cases) {
    EXPECT_LT(earlier, later) << later.day << "." << later.month << "." << later.year;
    EXPECT_GT(later, earlier);
    EXPECT_NE(earlier, later);
    EXPECT_EQ(earlier.Key(), modelobject::DateKey(earlier.year, earlier.month, earlier.day, earlier.hour));
  }
  EXPECT_EQ((Date{6, 2, 3, 2001}), MakeDate(6, 2, 3, 2001));
  EXPECT_LE((Date{6, 2, 3, 2001}), MakeDate(6, 2, 3, 2001));
}

TEST(Date, GregorianMonthEnds) {
  struct Case {
    Date date;
    int dayOfYear;
    bool lastOfMonth;
  } cases[] = {{{0, 28, 2, 1900}, 59, true},   {{0, 28, 2, 2000}, 59, false},  {{0, 29, 2, 2000}, 60, true},
               {{0, 29, 2, 2024}, 60, true},   {{0, 28, 2, 2100}, 59, true},   {{0, 31, 12, 2023}, 365, true},
               {{0, 31, 12, 2400}, 366, true}, {{12, 30, 4, 2023}, 120, true}, {{12, 30, 5, 2023}, 150, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(DayOfYear(c.date), c.dayOfYear) << c.date.day << "." << c.date.month << "." << c.date.year;
    EXPECT_EQ(IsLastDayOfMonth(c.date), c.lastOfMonth) << c.date.day << "." << c.date.month << "." << c.date.year;
  }
  EXPECT_EQ(DaysInMonth(2001, 0), 0);
  EXPECT_EQ(DaysInMonth(2001, 13), 0);
  EXPECT_EQ(DayOfYear(5, 14, 2001), 365 + 5);  // months beyond December add nothing
}

// A day of year that the records skip (29 February of data of 365-day years
// in a leap year) is reached at the next record; any other day only on
// itself, also across the turn of a year and without a record before.
TEST(Date, DaysOfYearSkippedBetweenTwoRecordsAreReached) {
  const Date none{};
  struct Case {
    Date before, now;
    int previous;
  } previous[] = {{{0, 28, 2, 1992}, {0, 1, 3, 1992}, 59},   {{0, 31, 12, 1991}, {0, 1, 1, 1992}, 0},
                  {{0, 31, 12, 1992}, {0, 1, 1, 1993}, 0},   {{0, 30, 12, 1992}, {0, 1, 1, 1993}, -1},
                  {none, {0, 1, 3, 1992}, 60},                {{0, 1, 3, 1992}, {0, 1, 1, 1992}, 0},
                  {{0, 5, 5, 1990}, {0, 1, 3, 1992}, 60},     {{0, 1, 3, 1992}, {0, 1, 3, 1992}, 60}};
  for (const auto& c : previous)
    EXPECT_EQ(PreviousDayOfYear(c.before, c.now), c.previous)
        << c.before.day << "." << c.before.month << "." << c.before.year << " " << c.now.day << "." << c.now.month;
  struct Reach {
    int target, day, previous;
    bool reached;
  } reach[] = {{60, 61, 59, true},  {60, 60, 59, true}, {60, 61, 60, false}, {61, 61, 59, true},
               {59, 61, 59, false}, {1, 1, 0, true},    {366, 1, 0, false},  {365, 1, -1, false}};
  for (const auto& c : reach)
    EXPECT_EQ(DayOfYearReached(c.target, c.day, c.previous), c.reached) << c.target << " " << c.day << " " << c.previous;
}
