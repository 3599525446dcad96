// One irrigation type of "[irrigation_table]": how irrigation is controlled
// (table of dates, schedules, suction or ETR/ETP thresholds), the water's
// origin, and for the table and schedule methods the list of events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class diagstream;

// Dated irrigation events 1 .. count (element 0 unused): month, day, amount.
struct IrrigationEvents {
  int count = 0;
  std::vector<std::int64_t> month;
  std::vector<std::int64_t> day;
  std::vector<double> amount;
};

class irrigationentry {
 public:
  // Expands the rule text of method 2 ("starting from MM DD with XX mm to MM
  // DD with YY mm every ZZ days" or "starting from MM DD with XX mm AA times
  // every ZZ days", several rules in a row) into events 1 .. tabcnt.
  // monthLength[1..12] are the days of the months. Returns false on a rule
  // error (the caller reports it).
  bool ExpandRules(diagstream* diag, std::string_view text, const int* monthLength);
  // The rules expanded for the calendar of year (the fields below) and for
  // the other length of February (otherFebruary), so that a schedule that
  // crosses the end of February follows each year's own calendar. False on a
  // rule error in either calendar.
  bool ExpandRulesForYear(diagstream* diag, std::string_view text, int year);
  // The amount of the first event on day and month (0 without one), from the
  // events of the calendar of year.
  double AmountOfDay(int day, int month, int year) const;

  int code = 0;
  std::string name;
  int method = 0;  // 1 table, 2 schedules, 3 suction thresholds, 4 ETR/ETP threshold
  int origin = 0;
  double psi_dry = 0;
  double psi_wet = 0;
  double MinETRtoETP = 0;
  int tabcnt = 0;
  // Events 1 .. tabcnt (element 0 unused); only for methods 1 and 2.
  std::vector<std::int64_t> month;
  std::vector<std::int64_t> day;
  std::vector<double> amount;
  // Method 2: February's length in the calendar of the fields above, and the
  // events of the years whose February has the other length.
  int februaryDays = 28;
  IrrigationEvents otherFebruary;
};

namespace irrigation {

// The origins of the water.
inline constexpr int kFromGroundwater = 1;
inline constexpr int kFromSurfaceWater = 2;

// What makes an irrigation type unusable, or empty: a dated event (methods 1
// and 2) on no date of a year or with a negative amount; for method 3 a
// suction at the start of irrigation (psi_dry) below the one at its end
// (psi_wet), which would give negative amounts.
std::string UnsoundType(const irrigationentry& e);

}  // namespace irrigation
