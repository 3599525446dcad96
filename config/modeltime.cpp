// [model_time]: the simulated period, with repairs of implausible values.
#include <limits>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"

namespace {

std::int64_t FullYear(std::int64_t year) { return year <= 999 ? year + 1900 : year; }
std::int64_t ValidMonth(std::int64_t month) { return month < 1 ? 1 : (month > 12 ? 12 : month); }
std::int64_t ValidDay(std::int64_t day, std::int64_t month, std::int64_t year) {
  const int length = DaysInMonth(year, month);
  return day < 1 ? 1 : (day > length ? length : day);
}

constexpr const char* kFieldNames[] = {"start hour", "start day", "start month", "start year",
                                       "end hour",   "end day",   "end month",   "end year"};

}  // namespace

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  std::int64_t* const fields[] = {&startHour, &startDay, &startMonth, &startYear,
                                  &endHour,   &endDay,   &endMonth,   &endYear};
  const char* const labels[] = {"starting hour in ", "starting day in ", "starting month in ", "starting year in ",
                                "end hour in ",      "and day in ",      "end month in ",      "end year in "};
  std::string rest;
  for (int k = 0; k < 8; ++k) {
    long value = 0;
    ReadValue(controlFile, "%ld", &value, labels[k], rest);
    // Every date of the model holds its fields as int.
    if (value < std::numeric_limits<int>::min() + 1900L || value > std::numeric_limits<int>::max()) {
      *diag << "FATAL: error in control file, [model_time], line " << k + 1 << ": the " << kFieldNames[k] << " "
            << value << " lies beyond the dates the model can hold" << "[end-entry]";
      throw kControlFileError;
    }
    *fields[k] = value;
  }
  startYear = FullYear(startYear);
  endYear = FullYear(endYear);
  startMonth = ValidMonth(startMonth);
  endMonth = ValidMonth(endMonth);
  // Each date is checked against the calendar of its own year. There is no
  // month table of the run: month lengths come from DaysInMonth of the year
  // in question.
  endDay = ValidDay(endDay, endMonth, endYear);
  startDay = ValidDay(startDay, startMonth, startYear);
  // A period that ends before it starts would still run its first step.
  if (DateKey(endYear, endMonth, endDay, endHour) < DateKey(startYear, startMonth, startDay, startHour)) {
    *diag << "FATAL: error in control file, [model_time]: the end " << endDay << "." << endMonth << "." << endYear
          << " " << endHour << " h lies before the start " << startDay << "." << startMonth << "." << startYear << " "
          << startHour << " h" << "[end-entry]";
    throw kControlFileError;
  }
}
