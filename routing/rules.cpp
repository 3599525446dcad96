/*
 * Reads rule tables for reservoirs and abstractions from text and computes discharge rates from
 * them. SeekSection finds a section in a file; ParseRuleSection takes its lines from a source,
 * checks that the rows ascend and has ComputeSlopes prepare the interpolation. For a given day
 * ChooseTables picks one table or a pair, and the rate functions interpolate with that choice
 * through Weighted. Instead of tables a section may describe a channel to another reservoir, whose
 * flow HydraulicSubStep computes. Rows and tables count from 1, with slot 0 as filler.
 */
#include "routing/rules.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/solar.h"
#include "routing/description.h"

namespace routing {

namespace {

constexpr int kDaysPerWeek = 7;
constexpr int kHoursPerDay = 24;
constexpr int kEpochWeekday = 3;  // 1 January 1970 was a Thursday (Monday = 0)
constexpr double kTwoThirds = 2.0 / 3.0;

bool IsNumberChar(char c) { return std::string_view("0123456789.eE+-").find(c) != std::string_view::npos; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's text and must not outlive it.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The numbers of a line that holds nothing but numbers separated by blanks
// and tabs; empty when anything else stands in it.
std::optional<std::vector<double>> NumbersOnly(std::string_view line) {
  // A blank line gives an empty list, not a failure, so ParseRuleSection tests for that
  // separately.
  std::vector<double> numbers;
  line = WithoutLineEnd(line);
  std::size_t at = 0;
  while (at < line.size()) {
    if (IsSpace(line[at])) {
      ++at;
      continue;
    }
    const std::size_t from = at;
    while (at < line.size() && IsNumberChar(line[at])) ++at;
    // Fails on a foreign character at the start of a word or directly behind a number, as in
    // "12,5".
    if (at == from || (at < line.size() && !IsSpace(line[at]))) return std::nullopt;
    std::size_t used = 0;
    const auto value = LeadingNumber(line.substr(from, at - from), used);
    // The word must be used up by one number: "1-2" consists of permitted characters but leaves
    // "-2" over.
    if (!value || used != at - from) return std::nullopt;
    numbers.push_back(*value);
  }
  return numbers;
}

// The first count numbers of text (blank-separated, C locale); empty when
// fewer can be read.
std::optional<std::vector<double>> LeadingNumbers(std::string_view text, int count) {
  // Text behind the last wanted number is not looked at, so a table row may end in a remark.
  std::vector<double> numbers;
  for (int k = 0; k < count; ++k) {
    std::size_t used = 0;
    const auto value = LeadingNumber(text, used);
    if (!value) return std::nullopt;
    numbers.push_back(*value);
    text.remove_prefix(used);
  }
  return numbers;
}

bool IsWhole(double v) { return std::isfinite(v) && v == std::trunc(v); }

// J values after the first "=" of a keyword line into target[1..J]; whole
// numbers when whole is set.
template <class T>
bool ReadKeywordValues(std::string_view line, int J, bool whole, std::vector<T>& target) {
  // On failure target may already hold some of the new values; ParseRuleSection then gives up the
  // whole section.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const auto values = LeadingNumbers(line.substr(equals + 1), J);
  if (!values) return false;
  for (int k = 1; k <= J; ++k) {
    const double v = (*values)[static_cast<std::size_t>(k - 1)];
    if (whole && !IsWhole(v)) return false;
    target[static_cast<std::size_t>(k)] = static_cast<T>(v);
  }
  return true;
}

// The number after the first "=" behind key, up to ";" or the line end.
std::optional<double> ConnectionValue(const std::string& text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t equals = text.find('=', at + key.size());
  if (equals == std::string::npos) return std::nullopt;
  // Up to this end only blanks may follow the number: "12 ;" is read, "12 m;" is not.
  std::size_t end = text.find_first_of(";\n", equals + 1);
  if (end == std::string::npos) end = text.size();
  std::string_view value(text.data() + equals + 1, end - equals - 1);
  while (!value.empty() && (IsSpace(value.back()) || value.back() == '\r')) value.remove_suffix(1);
  std::size_t used = 0;
  const auto number = LeadingNumber(value, used);
  if (!number || used != value.size()) return std::nullopt;
  return number;
}

ruleparse Failed(ruleparse p, RuleError error, std::string_view line) {
  p.error = error;
  p.errorLine = std::string(WithoutLineEnd(line));
  return p;
}

// Collects lines up to the one with the closing brace or the end of the input, then searches the
// joined text, so the values may come in any order. No separator is added between lines: a value
// without ";" ends only at a newline that the line brings along.
ruleparse ReadConnection(ruleparse p, const LineSource& next, std::string line) {
  p.connection = true;
  for (;;) {
    p.connectionText += line;
    if (line.find('}') != std::string::npos) break;
    if (!next(line)) break;
  }
  const std::string& text = p.connectionText;
  const auto target = ConnectionValue(text, "TargetReservoir");
  const auto width = ConnectionValue(text, "ChannelWidth");
  const auto bottom = ConnectionValue(text, "ChannelBottom");
  const auto length = ConnectionValue(text, "ChannelLength");
  const auto roughness = ConnectionValue(text, "RoughnessCoeff");
  if (!target || !width || !bottom || !length || !roughness) return Failed(p, RuleError::ConnectionValues, "");
  // The reservoir number loses its fraction: 12.7 becomes 12.
  p.channel = {static_cast<int>(std::trunc(*target)), *width, *bottom, *length, *roughness};
  return p;
}

}  // namespace

// Consumes lines in a fixed order: the count line, the rows, then keyword lines. Failures come
// back in the error of the result, not as exceptions of its own; tables are ready for use only
// when that is None and connection is not set.
ruleparse ParseRuleSection(const LineSource& next, bool connectionAllowed) {
  ruleparse p;
  std::string line;
  if (!next(line)) return Failed(p, RuleError::CountLine, "");
  const auto counts = NumbersOnly(line);
  if (!counts || counts->empty() || !IsWhole((*counts)[0])) return Failed(p, RuleError::CountLine, line);
  ruletables& r = p.tables;
  r.nRows = static_cast<int>((*counts)[0]);
  if (r.nRows < 1) {
    if (!connectionAllowed) return Failed(p, RuleError::NoTables, line);
    const std::string countLine = line;
    if (!next(line) || line.find("HydraulicConnection") == std::string::npos)
      return Failed(p, RuleError::NoTables, countLine);
    return ReadConnection(std::move(p), next, line.substr(line.find("HydraulicConnection")));
  }
  // One or two numbers mean a single table with start day 1, as a lone table needs no day. "12 1
  // 182" means 12 rows and two tables, starting on days 1 and 182.
  const int J = counts->size() <= 2 ? 1 : static_cast<int>(counts->size()) - 1;
  r.nTables = J;
  const auto slots = static_cast<std::size_t>(J) + 1;
  r.startDay.assign(slots, 1);
  if (counts->size() > 2)
    for (int k = 1; k <= J; ++k) {
      const double d = (*counts)[static_cast<std::size_t>(k)];
      if (!IsWhole(d)) return Failed(p, RuleError::CountLine, line);
      r.startDay[static_cast<std::size_t>(k)] = static_cast<int>(d);
    }

  // The rows grow as they are read: a count beyond the lines of the section
  // ends at the first line that is no table row, without allocating for it.
  p.countLine = std::string(WithoutLineEnd(line));
  // The filler in front lets the error messages fetch a line by its row number.
  std::vector<std::string> rowLines(1);
  r.index.assign(1, 0.0);
  r.table.assign(slots, std::vector<double>(1, 0.0));
  for (int j = 1; j <= r.nRows; ++j) {
    // Kept up to date before each read, so that an error text can tell how many rows were good.
    p.rowsRead = j - 1;
    if (!next(line)) return Failed(p, RuleError::TableLine, "");
    const auto values = LeadingNumbers(line, J + 1);
    if (!values) return Failed(p, RuleError::TableLine, line);
    rowLines.emplace_back(WithoutLineEnd(line));
    r.index.push_back((*values)[0]);
    for (int k = 1; k <= J; ++k) r.table[static_cast<std::size_t>(k)].push_back((*values)[static_cast<std::size_t>(k)]);
  }
  p.rowsRead = r.nRows;

  // The -1 stands for "not given": no cap, and a table that does not depend on weekday and hour.
  r.targetCap.assign(slots, -1.0);
  r.weekDays.assign(slots, -1);
  r.startHour.assign(slots, -1);
  r.stopHour.assign(slots, -1);
  while (next(line)) {
    const std::string_view text = WithoutLineEnd(line);
    // The line that ends the section is consumed too, so a heading met here cannot be read from
    // the source again. Lines without a known keyword are passed over.
    if (text.empty() || text.find('[') != std::string_view::npos) break;
    bool ok = true;
    if (text.find("TargetCap") != std::string_view::npos)
      ok = ReadKeywordValues(text, J, false, r.targetCap);
    else if (text.find("WeekDays") != std::string_view::npos)
      ok = ReadKeywordValues(text, J, true, r.weekDays);
    else if (text.find("start_hour") != std::string_view::npos)
      ok = ReadKeywordValues(text, J, true, r.startHour);
    else if (text.find("stop_hour") != std::string_view::npos)
      ok = ReadKeywordValues(text, J, true, r.stopHour);
    else if (const std::size_t at = text.find("TableIndex"); at != std::string_view::npos) {
      const std::size_t equals = text.find('=', at);
      r.flowIndexed = equals != std::string_view::npos && text.find("Flow", equals) != std::string_view::npos;
    }
    if (!ok) return Failed(p, RuleError::KeywordValues, line);
  }
  // Finds the first row below its predecessor and notes its place for RuleErrorText. Equal
  // neighbours pass: 3, 3, 5 is accepted, 3, 5, 4 stops at row 3.
  const auto descends = [&](int column, const std::vector<double>& values) {
    for (int j = 2; j <= r.nRows; ++j) {
      const auto k = static_cast<std::size_t>(j);
      if (!(values[k] < values[k - 1])) continue;
      p.descendingRow = j;
      p.descendingColumn = column;
      p.previousValue = values[k - 1];
      return true;
    }
    return false;
  };
  // The rate functions search from the top row down and take the first value below theirs, which
  // finds the right interval only in ascending columns. With flow-indexed tables the volumes are
  // searched, so they are tested as well.
  if (descends(0, r.index)) return Failed(p, RuleError::Descending, rowLines[p.descendingRow]);
  if (r.flowIndexed)
    for (int k = 1; k <= J; ++k)
      if (descends(k, r.table[static_cast<std::size_t>(k)]))
        return Failed(p, RuleError::Descending, rowLines[p.descendingRow]);
  // Has to wait until the keywords are read, because flowIndexed decides which difference is the
  // divisor.
  ComputeSlopes(r);
  return p;
}

std::string RuleErrorText(const ruleparse& p) {
  switch (p.error) {
    case RuleError::CountLine:
      return "the first line (\"" + p.errorLine +
             "\") must hold the number of table rows, optionally followed by the first day of each table, and "
             "nothing else";
    case RuleError::NoTables:
      return "a number of table rows below 1 (\"" + p.errorLine +
             "\") needs a \"HydraulicConnection { ... }\" on the next line (reservoirs only)";
    case RuleError::TableLine: {
      const std::string head = "the count line \"" + p.countLine + "\" announces " +
                               std::to_string(p.tables.nRows) + " table rows, but ";
      const std::string read = std::to_string(p.rowsRead);
      // An empty line stands for a source that ran out, since ParseRuleSection passes "" in that
      // case.
      if (p.errorLine.find_first_not_of(" \t") == std::string::npos)
        return head + "the section ends after " + read + " of them";
      return head + "the line \"" + p.errorLine + "\" after " + read +
             " of them is no table row (the index and one value per table)";
    }
    case RuleError::KeywordValues:
      return "\"" + p.errorLine + "\" needs one whole value per table after its \"=\"";
    case RuleError::Descending: {
      std::ostringstream previous;
      // Keeps the decimal point whatever the global locale is.
      previous.imbue(std::locale::classic());
      previous << p.previousValue;
      const std::string column =
          p.descendingColumn == 0 ? std::string("the index column")
                                  : "the volumes of table " + std::to_string(p.descendingColumn) + " (TableIndex = Flow)";
      return column + " must not descend: row " + std::to_string(p.descendingRow) + " (\"" + p.errorLine +
             "\") lies below row " + std::to_string(p.descendingRow - 1) + " (" + previous.str() + ")";
    }
    case RuleError::None:
    // No text is made for a faulty connection; the caller gets an empty string.
    case RuleError::ConnectionValues:
      break;
  }
  return {};
}

// Compares the first word of each line with the whole name, so a longer word that merely begins
// with it does not match. On success the file stands at the line after the heading, ready for
// reading the section.
bool SeekSection(std::FILE* file, const std::string& sectionName) {
  std::rewind(file);
  std::string line;
  for (;;) {
    line.clear();
    int ch;
    while ((ch = std::getc(file)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
    // Only an empty rest at the end of the file stops here; a last line without a newline is still
    // compared.
    if (line.empty() && ch == EOF) return false;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      const std::size_t end = line.find_first_of(" \t\r", first);
      if (line.compare(first, end == std::string::npos ? std::string::npos : end - first, sectionName) == 0) return true;
    }
    if (ch == EOF) return false;
  }
}

// Entry j holds the slope from row j to j + 1, and the last row keeps 0. Indices 100 and 200 with
// values 2 and 4 give 0.02, or 50 when flow-indexed, where the index is sought from the value.
void ComputeSlopes(ruletables& r) {
  r.slope.assign(static_cast<std::size_t>(r.nTables) + 1,
                 std::vector<double>(static_cast<std::size_t>(r.nRows) + 1, 0.0));
  for (int k = 1; k <= r.nTables; ++k) {
    const std::vector<double>& t = r.table[static_cast<std::size_t>(k)];
    std::vector<double>& s = r.slope[static_cast<std::size_t>(k)];
    for (int j = 1; j < r.nRows; ++j) {
      const auto a = static_cast<std::size_t>(j), b = a + 1;
      const double dIndex = r.index[b] - r.index[a], dValue = t[b] - t[a];
      const double divisor = r.flowIndexed ? dValue : dIndex;
      // Two equal rows would divide by zero; slope 0 makes the value a step there.
      s[a] = divisor == 0 ? 0.0 : (r.flowIndexed ? dIndex : dValue) / divisor;
    }
  }
}

// For a day between two starts, g is the later table and w its weight: starts 1 and 101 with d =
// 51 give g = 2 and w = 0.5. One table, or a day up to the first start, gives the default choice
// without a pair.
tablechoice ChooseTables(const ruletables& r, int d) {
  const int J = r.nTables;
  if (J < 2 || d <= r.startDay[1]) return {};
  int g = J;
  for (int k = 2; k <= J; ++k)
    if (r.startDay[static_cast<std::size_t>(k)] >= d) {
      g = k;
      break;
    }
  const double from = r.startDay[static_cast<std::size_t>(g - 1)], to = r.startDay[static_cast<std::size_t>(g)];
  // Two tables from the same day: the later one holds.
  const double w = to == from ? 1.0 : (d - from) / (to - from);
  return {g, w, true};
}

int DayOfYear(int year, int month, int day) { return solar::DayOfYear(day, month, year); }

int Weekday(int year, int month, int day, int hour) {
  // Days since 1 January 1970 of the civil date (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  // Integer division rounds towards zero, so negative years are shifted to round down.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Counts the year from March, which puts the leap day at its end; January and February therefore
  // belong to the year before.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = static_cast<long>(era) * 146097 + doe - 719468;
  // Hours run from 1 to 24, so hour 24 still belongs to its day, while hour 0 falls on the day
  // before.
  const int hours = hour - 1;
  days += hours >= 0 ? hours / kHoursPerDay : -((-hours + kHoursPerDay - 1) / kHoursPerDay);
  // The added week keeps the sum positive for days before 1970. 1 January 1970 gives (0 + 7 + 3) %
  // 7 = 3, returned as 4: Monday is 1 and Sunday 7.
  const long mondayBased = ((days % kDaysPerWeek) + kDaysPerWeek + kEpochWeekday) % kDaysPerWeek;
  return static_cast<int>(mondayBased) + 1;
}

bool WeekdayListed(std::int64_t weekDays, int weekday) {
  if (weekDays <= 0) return false;
  // Each decimal digit is a weekday, in any order: 12345 lists Monday to Friday.
  for (std::int64_t v = weekDays; v > 0; v /= 10)
    if (v % 10 == weekday) return true;
  return false;
}

bool ReservoirTableActive(const ruletables& r, int g, int month, int weekday, int hour) {
  if (month < 1) return false;
  const auto k = static_cast<std::size_t>(g);
  if (r.weekDays[k] == -1) return true;
  // Both hours are included. The start must not lie after the stop: 22 and 6 match no hour.
  return WeekdayListed(r.weekDays[k], weekday) && r.startHour[k] <= hour && hour <= r.stopHour[k];
}

double Weighted(const std::vector<std::vector<double>>& column, const tablechoice& c, int k) {
  const auto j = static_cast<std::size_t>(k);
  const double value = column[static_cast<std::size_t>(c.g)][j];
  // With w = 0.25, 8 in table g and 4 in the one before it give 0.25 * 8 + 0.75 * 4 = 5.
  if (!c.paired) return value;
  return c.w * value + (1 - c.w) * column[static_cast<std::size_t>(c.g - 1)][j];
}

// Computes the release for the volume t. Above the last row the spill rule holds even when the
// table is inactive; below it an inactive table releases nothing. The cap comes last and so limits
// spilled water too.
double ReservoirRuleRate(const ruletables& r, const tablechoice& c, bool active, bool lakeModel, double spillVolume,
                         double t, double Qin) {
  const int N = r.nRows;
  const auto spill = [&](double u) {
    // Without the lake model the rate from the table is dropped and the inflow passed on; with it,
    // the inflow is the least release once t exceeds spillVolume.
    if (!lakeModel) return Qin;
    return t > spillVolume ? std::max(Qin, u) : u;
  };
  double u = 0;
  if (!r.flowIndexed) {
    if (t > r.index[static_cast<std::size_t>(N)]) {
      // The last row has no slope of its own, so the line of the interval below is extended; a
      // single row stays flat.
      const double lastSlope = N >= 2 ? Weighted(r.slope, c, N - 1) : 0.0;
      u = spill(Weighted(r.table, c, N) + lastSlope * (t - r.index[static_cast<std::size_t>(N)]));
    } else if (active) {
      for (int k = N - 1; k >= 1; --k)
        if (t > r.index[static_cast<std::size_t>(k)]) {
          // With rows 100 to 2 and 200 to 4, t = 150 gives 2 + 0.02 * 50 = 3. At or below the
          // first row u stays 0.
          u = Weighted(r.table, c, k) + Weighted(r.slope, c, k) * (t - r.index[static_cast<std::size_t>(k)]);
          break;
        }
    }
  } else {
    int k = 0;
    for (int j = N; j >= 1; --j)
      if (t > Weighted(r.table, c, j)) {
        k = j;
        break;
      }
    if (k == N)
      u = spill(r.index[static_cast<std::size_t>(N)]);
    else if (k >= 1 && active)
      u = r.index[static_cast<std::size_t>(k)] + Weighted(r.slope, c, k) * (t - Weighted(r.table, c, k));
  }
  const double cap = r.targetCap[static_cast<std::size_t>(c.g)];
  if (cap > 0 && u > cap) u = cap;
  return u;
}

// Unlike ReservoirRuleRate it knows neither cap, spill nor active hours; a caller has to deal with
// these. At or below the first row the rate is 0.
double AbstractionRuleRate(const ruletables& r, const tablechoice& c, double x) {
  const int N = r.nRows;
  if (!r.flowIndexed) {
    if (x > r.index[static_cast<std::size_t>(N)]) return r.table[static_cast<std::size_t>(c.g)][static_cast<std::size_t>(N)];
    for (int k = N - 1; k >= 1; --k)
      if (x > r.index[static_cast<std::size_t>(k)])
        return Weighted(r.table, c, k) + Weighted(r.slope, c, k) * (x - r.index[static_cast<std::size_t>(k)]);
    return 0;
  }
  for (int k = N - 1; k >= 1; --k) {
    const double volume = Weighted(r.table, c, k);
    if (x > volume) return r.index[static_cast<std::size_t>(k)] + Weighted(r.slope, c, k) * (x - volume);
  }
  return 0;
}

// V is purely a result here, the volume left from t. A release larger than the content is cut: t =
// 100, u = 3 and dTmin = 60 would leave -80, so u becomes 100 / 60 and V 0. dTmin must be
// positive.
double ReleaseSubStep(double u, double t, double dTmin, double& V) {
  u = std::max(0.0, u);
  V = t - u * dTmin;
  if (V < 0) {
    u += V / dTmin;
    V = 0;
  }
  return u;
}

// Here V and W are carried from one sub-step to the next. The inflow is added first, then the flow
// to the target is computed from the new level; a negative result is flow back from a higher
// target.
double HydraulicSubStep(const hydraulicconnection& h, double targetLevel, double A, double Qin, double dTmin,
                        double& V, double& W) {
  V += Qin * dTmin;
  // Without a surface area no level can be worked out: the inflow stays in V and W is unchanged.
  if (!(A > 0)) return 0;
  W += Qin * dTmin / A;
  const double depth = W - h.channelBottom;
  const double S = (W - targetLevel) / h.channelLength;
  double Q = 0;
  if (depth > 0 && S != 0) {
    const double B = h.channelWidth;
    const double R = B * depth / (B + 2 * depth);
    // Strickler's form of the Manning equation: the coefficient multiplies, so a larger value
    // means a smoother channel. The root takes the absolute slope, and the sign is restored
    // afterwards.
    Q = h.roughnessCoeff * B * depth * std::pow(R, kTwoThirds) * std::sqrt(std::abs(S));
    if (S < 0) Q = -Q;
  }
  W -= Q * dTmin / A;
  if (W < h.channelBottom) {
    // Outflow cannot draw the level below the channel bottom: with A = 1000, a shortfall of 0.1
    // and dTmin = 100, Q is lowered by 1. V is reduced after this, so that it uses the corrected
    // Q.
    Q -= A * (h.channelBottom - W) / dTmin;
    W = h.channelBottom;
  }
  V -= Q * dTmin;
  if (V < 0) {
    Q += V / dTmin;
    V = 0;
  }
  return Q;
}

}  // namespace routing
