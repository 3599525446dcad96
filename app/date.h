// The model's date: the hour, day, month and year of a time step or a record,
// and the Gregorian calendar every month length and day of year comes from.
#pragma once

#include <compare>
#include <cstdint>

// Weights of the date key year*93000 + month*7750 + day*250 + hour, by which
// every date comparison of the program orders dates (hour 24 of a day still
// lies before hour 1 of the next).
inline constexpr std::int64_t kYearWeight = 93000, kMonthWeight = 7750, kDayWeight = 250, kHourWeight = 1;

struct Date {
  int hour = 0, day = 0, month = 0, year = 0;

  constexpr std::int64_t Key() const {
    return year * kYearWeight + month * kMonthWeight + day * kDayWeight + hour * kHourWeight;
  }
  friend constexpr bool operator==(const Date&, const Date&) = default;
  friend constexpr std::strong_ordering operator<=>(const Date& a, const Date& b) { return a.Key() <=> b.Key(); }
};

// A date from the four 64-bit fields in which model objects keep their dates.
constexpr Date MakeDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
  return {static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month), static_cast<int>(year)};
}

// Gregorian leap years: divisible by 4, except centuries not divisible by 400.
constexpr bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of month 1..12 of year (February from that year itself); 0 outside 1..12.
constexpr int DaysInMonth(std::int64_t year, std::int64_t month) {
  constexpr int kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) return IsLeapYear(year) ? 29 : 28;
  return kLengths[month];
}

// Day of year of day d of month m (the days of the months before m, up to
// December, plus d; for m <= 1 just d).
constexpr int DayOfYear(int day, int month, std::int64_t year) {
  int n = day;
  for (int m = 1; m < month && m <= 12; ++m) n += DaysInMonth(year, m);
  return n;
}
constexpr int DayOfYear(const Date& d) { return DayOfYear(d.day, d.month, d.year); }

// The day of year of the record before a record of day `now`, as the day
// triggers below compare it: its day of year when it lay earlier in the same
// year, that less the length of its year (0 or below) when it lay in the year
// before, and otherwise (no record before, or one in another year or later
// in this one) the day before now, with which only now's own day is reached.
constexpr int PreviousDayOfYear(const Date& before, const Date& now) {
  const int day = DayOfYear(now);
  if (before.month < 1 || before.month > 12) return day - 1;
  const int was = DayOfYear(before);
  if (before.year == now.year && was < day) return was;
  if (before.year + 1 == now.year) return was - (IsLeapYear(before.year) ? 366 : 365);
  return day - 1;
}

// Whether a record of day of year `day` reaches day of year `target`: on
// that day itself, or, when the records skipped it (29 February of data of
// 365-day years in a leap year), at the first record after it.
// previous: PreviousDayOfYear of the record before.
constexpr bool DayOfYearReached(int target, int day, int previous) {
  return target == day || (previous < target && target < day);
}

// Whether d is the last day of its month.
constexpr bool IsLastDayOfMonth(const Date& d) { return d.day == DaysInMonth(d.year, d.month); }

// Days from 1 January 1970 to the day of d (proleptic Gregorian calendar).
constexpr std::int64_t DayNumber(const Date& d) {
  const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

// Minutes from a to b (hour 24 of a day is hour 0 of the next).
constexpr std::int64_t MinutesBetween(const Date& a, const Date& b) {
  return ((DayNumber(b) - DayNumber(a)) * 24 + (b.hour - a.hour)) * 60;
}
