// The irrigation switch "[irrigation]" and the table "[irrigation_table]".
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"
#include "tables/blockparse.h"
#include "tables/irrigtab.h"

namespace {

// Turns the irrigation sections of the control file into the irrigation vector and answers how
// much water a date gets. ReadIrrigationTable reads token by token through FreeFormat, which
// shares the file position of controlFile, so the order of the reads is the order of the columns.
// The rule text of method 2 goes through ExpandInto twice, once per length of February, and
// AmountOfDay later picks the list that fits the asked year. An entry read in full then passes
// CheckIrrigationType, which throws on what UnsoundType reports and merely warns about an unknown
// method or origin. Event lists count from 1, with a dummy in element 0.
constexpr std::string_view kStarting = "starting from";
// Events are told by month and day alone, so a repeated schedule of more
// events than a year has days repeats its dates: a count above it is a typo.
constexpr int kMaxRepeats = 366;

// A number as the messages print it.
std::string Text(double v) {
  // A stream prints 0.1 as 0.1, where std::to_string would give 0.100000.
  std::ostringstream out;
  out << v;
  return out.str();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a number at the start of s (blanks skipped) and moves s past it.
template <class T>
bool Take(std::string_view& s, T& value) {
  // On failure both s and value stay as they were; s moves only after a successful read.
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  // from_chars takes a minus sign but no plus, so the plus of "+5" is skipped here.
  if (i < s.size() && s[i] == '+') ++i;
  // Reading stops at the first character that does not belong to the number: as an int, "12mm"
  // gives 12 and leaves "mm", and "3.5" gives 3 and leaves ".5". A value beyond the range of the
  // type comes back as an error.
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

// The text after the first keyword at or after from; false when absent.
bool After(std::string_view text, std::string_view keyword, std::size_t from, std::string_view& rest) {
  // This is a plain substring search without word borders. The view text is passed by value, so
  // callers may use one variable as both text and rest to step through a rule.
  const std::size_t at = text.find(keyword, from);
  if (at == std::string_view::npos) return false;
  rest = text.substr(at + keyword.size());
  return true;
}

struct MonthDay {
  int month = 1;
  int day = 1;
};

// The month is clamped first because it indexes monthLength. With a 28-day February, month 2 day
// 30 becomes February 28, and month 13 day 5 becomes December 5.
MonthDay Clamped(int month, int day, const int* monthLength) {
  MonthDay d;
  d.month = month < 1 ? 1 : month > 12 ? 12 : month;
  const int last = monthLength[d.month];
  d.day = day < 1 ? 1 : day > last ? last : day;
  return d;
}

// Moves a date by n days, rolling over as many month ends as needed.
MonthDay Advance(MonthDay d, int n, const int* monthLength) {
  // January 30 plus 35 days gives day 65; taking off 31 and then 28 leaves March 6.
  d.day += n;
  while (d.day > monthLength[d.month]) {
    d.day -= monthLength[d.month];
    // December (12 % 12 + 1) rolls over to January; no year is kept, so a schedule may run across
    // the turn of the year.
    d.month = d.month % 12 + 1;
  }
  return d;
}

int DayOfYear(MonthDay d, const int* monthLength) {
  int n = d.day;
  for (int m = 1; m < d.month; ++m) n += monthLength[m];
  return n;
}

// Whitespace-separated reading of the control file (blanks and line ends alike).
class FreeFormat {
 public:
  // The file is borrowed: nothing here closes it, and other readers of the same file go on where
  // the last token ended.
  explicit FreeFormat(std::FILE* f) : file(f) {}
  bool Token(std::string& token) {
    token.clear();
    // The character is kept as an int so that EOF stays distinct from every byte value.
    int c = std::fgetc(file);
    while (c != EOF && IsBlank(static_cast<char>(c))) c = std::fgetc(file);
    while (c != EOF && !IsBlank(static_cast<char>(c))) {
      token.push_back(static_cast<char>(c));
      c = std::fgetc(file);
    }
    // The blank that ended the token goes back. If it is the line end, RestOfLine then returns an
    // empty rest instead of swallowing the next line.
    if (c != EOF) std::ungetc(c, file);
    return !token.empty();
  }
  template <class T>
  bool Number(T& value) {
    std::string token;
    if (!Token(token)) return false;
    std::string_view s(token);
    // The whole token must be used up, so "12mm" is refused here although Take alone would accept
    // its 12.
    return Take(s, value) && s.empty();
  }
  void RestOfLine(std::string& rest) { blockparse::ReadLine(file, rest); }
  // Only blanks are left before the end of the file or a section header.
  bool AtSectionEnd() {
    // Looks ahead without losing anything but blanks: the first other character is put back for
    // the next Token.
    int c = std::fgetc(file);
    while (c != EOF && IsBlank(static_cast<char>(c))) c = std::fgetc(file);
    if (c != EOF) std::ungetc(c, file);
    return c == EOF || c == '[';
  }

 private:
  std::FILE* file;
};

// Expands the rules into out; false on a rule error (out then holds the
// events read so far).
bool ExpandInto(diagstream* diag, std::string_view text, const int* monthLength, IrrigationEvents& out) {
  std::vector<std::int64_t>& month = out.month;
  std::vector<std::int64_t>& day = out.day;
  std::vector<double>& amount = out.amount;
  int& tabcnt = out.count;
  // Element 0 is a dummy, so event k stands at index k. Old contents are dropped, which lets the
  // same object be expanded again.
  month.assign(1, 0);
  day.assign(1, 0);
  amount.assign(1, 0.0);
  tabcnt = 0;
  std::size_t pos = text.find(kStarting);
  if (pos == std::string_view::npos) return false;
  while (pos != std::string_view::npos) {
    // Each rule is read from its own text only, so the keywords of a later
    // rule never decide the form of an earlier one.
    const std::size_t nextRule = text.find(kStarting, pos + kStarting.size());
    const std::string_view rule = text.substr(pos, nextRule == std::string_view::npos ? nextRule : nextRule - pos);
    // This test covers the whole rule, while the form is chosen below from the text after its
    // first "with"; a rule with its keyword only before that "with" ends in the logged message.
    if (rule.find("to") == std::string_view::npos && rule.find("times") == std::string_view::npos) return false;

    std::string_view s = rule.substr(kStarting.size());
    int m = 0, d = 0;
    if (!Take(s, m) || !Take(s, d)) return false;
    // Dates off the calendar are pulled to the nearest valid one, so February 29 starts on
    // February 28 in the 28-day calendar.
    const MonthDay start = Clamped(m, d, monthLength);
    std::string_view afterWith;
    double first = 0;
    if (!After(rule, "with", 0, afterWith)) return false;
    s = afterWith;
    if (!Take(s, first)) return false;

    bool linear = false;
    MonthDay end;
    double last = 0;
    int repeats = 0, interval = 0;
    std::string_view r;
    // "to" is tried before "times", so a rule holding both is read as interpolated. Each later
    // keyword is sought behind the number just read, which fixes the order of the parts.
    if (After(afterWith, "to", 0, r)) {
      linear = true;
      if (!Take(r, m) || !Take(r, d)) return false;
      end = Clamped(m, d, monthLength);
      if (!After(r, "with", 0, r) || !Take(r, last)) return false;
      if (!After(r, "every", 0, r) || !Take(r, interval)) return false;
    } else if (afterWith.find("times") != std::string_view::npos) {
      // The repeat count stands between "mm" and "times": "with 10 mm 5 times every 7 days" gives
      // repeats 5 and interval 7.
      if (!After(afterWith, "mm", 0, r) || !Take(r, repeats)) return false;
      if (!After(r, "every", 0, r) || !Take(r, interval)) return false;
    } else {
      if (diag) *diag << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
      return false;
    }
    // The interval divides the span below and moves the date forward, so it must be at least one
    // day.
    if (interval < 1) return false;

    int events = repeats;
    if (linear) {
      // A start in the end month after the end day has no end in that year.
      if (start.month == end.month && start.day > end.day) return false;
      // From December 20 to January 9 with a 28-day February this is 9 - 354 = -345; adding the
      // 365 days of the year gives 20. At an interval of 10 that makes 20 / 10 + 1 = 3 events, the
      // start date included.
      int span = DayOfYear(end, monthLength) - DayOfYear(start, monthLength);
      if (span < 0) span += DayOfYear({12, monthLength[12]}, monthLength);
      events = span / interval + 1;
    } else if (repeats < 1 || repeats > kMaxRepeats) {
      return false;
    }
    const int firstEvent = tabcnt + 1;
    MonthDay date = start;
    for (int k = 0; k < events; ++k) {
      double a = first;
      // Three events from 10 to 30 mm get 10, 20 and 30. The last event takes the end amount even
      // if the interval does not meet the end date exactly. A single event takes the end amount
      // too, which also avoids dividing by zero.
      if (linear) a = events == 1 ? last : first + (last - first) * k / (events - 1);
      month.push_back(date.month);
      day.push_back(date.day);
      amount.push_back(a);
      date = Advance(date, interval, monthLength);
    }
    // The count grows once a rule is fully appended, so the events of several rules follow each
    // other in one list.
    tabcnt = firstEvent + events - 1;
    pos = nextRule;
  }
  return true;
}


// The search runs in list order, so of several events on one date the first wins and their amounts
// are not added up.
double FirstAmount(const std::vector<std::int64_t>& month, const std::vector<std::int64_t>& day,
                   const std::vector<double>& amount, int count, int d, int m) {
  for (int k = 1; k <= count; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (month[i] == m && day[i] == d) return amount[i];
  }
  return 0;
}

}  // namespace

namespace irrigation {

// Returns the first objection found, or an empty text. The event lists must already hold elements
// 1 to tabcnt, as they are indexed without a size check.
std::string UnsoundType(const irrigationentry& e) {
  if (e.method == 1 || e.method == 2) {
    for (int k = 1; k <= e.tabcnt; ++k) {
      const auto i = static_cast<std::size_t>(k);
      const std::int64_t m = e.month[i], d = e.day[i];
      // February 29 is a date of the leap years.
      if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(2000, m))
        return "event " + std::to_string(k) + " on day " + std::to_string(d) + " of month " + std::to_string(m) +
               " falls on no date of a year";
      // The negated comparison also catches NaN, which from_chars accepts as the text "nan".
      if (!(e.amount[i] >= 0))
        return "the amount " + Text(e.amount[i]) + " mm of event " + std::to_string(k) + " is negative";
    }
  }
  // Irrigation starts at psi_dry and stops at psi_wet, suctions of the soil
  // (a soil water's suction is a finite number, 0 at saturation), and the
  // drier state has the higher suction.
  if (e.method == 3)
    for (const auto& [key, psi] : {std::pair{"psi_dry", e.psi_dry}, std::pair{"psi_wet", e.psi_wet}})
      if (!(std::isfinite(psi) && psi >= 0)) return std::string(key) + " " + Text(psi) + " m is no suction of a soil";
  // Equal suctions pass. Both values are known to be finite here, since the loop above has
  // returned otherwise.
  if (e.method == 3 && e.psi_dry < e.psi_wet)
    return "psi_dry " + Text(e.psi_dry) + " m, the suction at which irrigation starts, lies below psi_wet " +
           Text(e.psi_wet) + " m, at which it stops (the two are swapped)";
  return {};
}

}  // namespace irrigation

// The fields are overwritten on failure as well and then hold the events read before the error.
bool irrigationentry::ExpandRules(diagstream* diag, std::string_view text, const int* monthLength) {
  IrrigationEvents events;
  const bool ok = ExpandInto(diag, text, monthLength, events);
  tabcnt = events.count;
  month = std::move(events.month);
  day = std::move(events.day);
  amount = std::move(events.amount);
  return ok;
}

// The calendar of year must come first, because februaryDays, which AmountOfDay compares with,
// describes the list in the main fields.
bool irrigationentry::ExpandRulesForYear(diagstream* diag, std::string_view text, int year) {
  std::array<int, 13> lengths{};
  for (int m = 1; m <= 12; ++m) lengths[static_cast<std::size_t>(m)] = DaysInMonth(year, m);
  februaryDays = lengths[2];
  if (!ExpandRules(diag, text, lengths.data())) return false;
  lengths[2] = februaryDays == 29 ? 28 : 29;
  // The second pass can fail where the first did not: February 29 to February 28 clamps to a
  // single day in the 28-day calendar, but starts after its end in the other. The null diag keeps
  // this pass from logging.
  return ExpandInto(nullptr, text, lengths.data(), otherFebruary);
}

// A schedule from February 25 every 5 days has its second event on March 2 in a common year and on
// March 1 in a leap year, hence the choice of list for method 2. Method 1 uses its own table in
// any year.
double irrigationentry::AmountOfDay(int d, int m, int year) const {
  if (method != 1 && method != 2) return 0;
  if (method == 2 && DaysInMonth(year, 2) != februaryDays)
    return FirstAmount(otherFebruary.month, otherFebruary.day, otherFebruary.amount, otherFebruary.count, d, m);
  return FirstAmount(month, day, amount, tabcnt, d, m);
}

void defaultini::ThrowIrrigationRuleError(int position) {
  *diag << "FATAL: irrigation description for irrigation type " << position << " is wrong "
        << "there are 4 possible ways to define irrigation rules:\n"
        << "two schedule variants:\n"
        << "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
        << "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
        << " where MM and DD are Month and day, XX is the first irrigation amount \n"
        << " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
        << " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
        << " and AA is a repeat counter (only in the secound format).\n"
        << " The model recognises both formats by the different formats by analysing the\n"
        << " key-words \"starting from\", \"to\" and \"times\"\n"
        << " note: there may be defined multiple irrigation schemes in one row,\n"
        << " but they have to be of the same type (1. or 2.) \n"
        << " and they have to be seperated by a semicolon (;)\n"
        << " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
        << " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n"
        << "[end-entry]";
  throw kTableEntryRejected;
}

void defaultini::ReadIrrigationTableIfNeeded(int modelMode) {
  if (modelMode > 1) ReadIrrigationTable(modelMode);
}

void defaultini::ReadIrrigationTable(int) {
  // Emptied before the switch is read, so that switching irrigation off leaves no types of an
  // earlier read behind.
  irrigation.clear();
  FindSection("[irrigation]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &irrigationSwitch, "irrigation switch", rest);
  if (irrigationSwitch == 0) return;

  FindSection("[irrigation_table]", true);
  int entries = 0;
  if (!blockparse::ReadCount(controlFile, entries)) {
    *diag << "FATAL: error in control file, section [irrigation_table]: the number of irrigation types could not "
             "be read" << "[end-entry]";
    throw kControlFileError;
  }
  // The table grows by the entries read: a count beyond them allocates nothing.
  irrigation.clear();
  // Element 0 is no irrigation type: its code carries the announced count, and the type at table
  // position i gets index i.
  irrigation.emplace_back().code = entries;
  FreeFormat in(controlFile);
  blockparse::ReportingMemory(diag, "[irrigation_table]", [&] {
    for (int i = 1; i <= entries; ++i) {
      irrigationentry& e = irrigation.emplace_back();
      // A provisional code, replaced below once the code in the file has been read; the two may
      // differ.
      e.code = i;
      auto fail = [&](const std::string& what) {
        *diag << "FATAL: for irrigation code " << i << what << "[end-entry]";
        throw kTableEntryRejected;
      };
      // Tested before any token is taken, so a following section header is not consumed as the
      // code of a type.
      const bool ended = in.AtSectionEnd();
      int c = 0;
      if (ended || !in.Number(c) || !in.Token(e.name) || !in.Number(e.method) || !in.Number(e.origin)) {
        if (ended)
          *diag << "FATAL: [irrigation_table]: " << entries << " irrigation types announced, but the section ends after "
                << i - 1 << " of them" << "[end-entry]";
        fail(": code, name, method, or origin could not be read correctly\n");
      }
      e.code = c;
      if (e.method == 4) {
        if (!in.Number(e.MinETRtoETP)) fail(": min(ETR/ETP) could not be read correctly\n");
        // A line of method 4 gives the ETR/ETP ratio in place of the two suctions, so the suctions
        // get fixed values.
        e.psi_dry = 20;
        e.psi_wet = 3.45;
      } else if (!in.Number(e.psi_dry) || !in.Number(e.psi_wet)) {
        fail(": psi_dry or psi_wet could not be read correctly\n");
      }
      if (e.method == 1) {
        if (!in.Number(e.tabcnt) || e.tabcnt < 0) fail(": tabcnt could not be read correctly\n");
        // The events grow as they are read, so a count beyond them allocates nothing.
        e.month.assign(1, 0);
        e.day.assign(1, 0);
        e.amount.assign(1, 0.0);
        for (int k = 1; k <= e.tabcnt; ++k) {
          std::int64_t month = 0, day = 0;
          double amount = 0;
          if (!in.Number(month) || !in.Number(day) || !in.Number(amount))
            fail(" month[" + std::to_string(k) + "] or day[" + std::to_string(k) + "] or amount[" +
                 std::to_string(k) + "] could not be read\n");
          e.month.push_back(month);
          e.day.push_back(day);
          e.amount.push_back(amount);
        }
      } else if (e.method == 2) {
        std::string rules;
        // Only the rest of the current line is taken, so all rules of a type must stand on the
        // line where its head ends.
        in.RestOfLine(rules);
        if (!e.ExpandRulesForYear(diag, rules, static_cast<int>(startYear))) ThrowIrrigationRuleError(i);
      }
      CheckIrrigationType(i, e);
    }
  });
}

// Runs after the events are filled in. Refusals throw, whereas the warnings below leave the entry
// in use.
void defaultini::CheckIrrigationType(int position, const irrigationentry& e) {
  const std::string head = "[irrigation_table], irrigation type " + std::to_string(position) + " (code " +
                           std::to_string(e.code) + ", " + e.name + "): ";
  const auto refuse = [&](const std::string& what) {
    *diag << "FATAL: " << head << what << "[end-entry]";
    throw kTableEntryRejected;
  };
  if (const std::string why = irrigation::UnsoundType(e); !why.empty()) refuse(why);
  if (e.method < 1 || e.method > 4)
    *diag << "WARNING: " << head << "the method " << e.method << " is none of 1 to 4: "
          << (e.method < 1 ? "its cells are not irrigated"
                           : "its cells keep the amount the grid \"irrigation_amounts\" holds (an input of that "
                             "name gives it), they get none of their own")
          << "[end-entry]";
  if (e.origin != irrigation::kFromGroundwater && e.origin != irrigation::kFromSurfaceWater)
    *diag << "WARNING: " << head << "the origin " << e.origin
          << " is neither 1 (groundwater) nor 2 (surface water): its water is taken from no store and enters "
             "neither irrigation statistic" << "[end-entry]";
}
