// The abstraction: its entry by mode, the series of "from_file", the rule
// section, the amount of a step, the rule look-ups with the control-point
// limit, and its table.
#include "routing/alclass.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/units.h"
#include "config/tracer.h"
#include "routing/description.h"
#include "routing/wqtable.h"

namespace {

// Turns the entry of an abstraction in the routing description into an amount of water for each
// step. SetParameters comes first, because ReadEntry needs the areas, the time step and the
// diagnostics; ReadRules in turn needs the mode and code that ReadEntry stores. ComputeAbstraction
// works in mm on the routing area, whereas the rule tables and the control point work in m^3/s, so
// values are converted on the way in and out. Reservoir abstractions go through RuleFromReservoir
// instead, which returns a rate. Faults in the set-up are written to the diagnostics and thrown.
constexpr unsigned long kSeriesBlockBytes = 1000000;
constexpr double kMissingLimit = -9998;  // a series value at or below is missing and counts as 0
using units::kCenturyOffset;
using units::kTwoDigitYearLimit;
using units::kM3sPerMmKm2PerMinute;
constexpr long kRowBytes = 32;              // a buffer row: 8 bytes per value and the date

bool IsTokenEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// Blank- or comma-separated words of an entry's text, each cut at its first
// ")"; a word beginning with ")" ends the entry.
class EntryWords {
 public:
  EntryWords(const std::string& text, std::size_t from, std::size_t end) : text_(text), at_(from), end_(end) {}
  std::string Next() {
    while (at_ < end_ && IsTokenEnd(text_[at_])) ++at_;
    const std::size_t from = at_;
    while (at_ < end_ && !IsTokenEnd(text_[at_])) ++at_;
    std::string word = text_.substr(from, at_ - from);
    // Drops everything from the bracket on, so "0.5)" reads as 0.5. At the end of the range the
    // word is empty, which callers treat as a missing value.
    return word.substr(0, word.find(')'));
  }
  std::size_t Position() const { return at_; }

 private:
  // Only a reference is held, so the text has to outlive this object.
  const std::string& text_;
  std::size_t at_, end_;
};

std::optional<double> AsNumber(const std::string& word) {
  std::size_t used = 0;
  const auto value = routing::LeadingNumber(word, used);
  // The whole word must be a number: "12abc" is refused, not read as 12.
  if (!value || used != word.size()) return std::nullopt;
  return value;
}

int ModeOf(const std::string& word) {
  if (word == "intern") return kAbstractionIntern;
  if (word == "extern") return kAbstractionExtern;
  if (word == "from_file") return kAbstractionFromFile;
  if (word == "intern_with_rule") return kAbstractionInternWithRule;
  if (word == "extern_with_rule") return kAbstractionExternWithRule;
  if (word == "intern_with_rule_from_reservoir") return kAbstractionFromReservoir;
  // 0 is no mode; ReadEntry turns it into a fatal error.
  return 0;
}

}  // namespace

// The pointers are stored, not copied from, so what they point to has to live as long as the
// abstraction. The factor must not be 0, since areas are divided by it later.
void AL_class::SetParameters(diagstream* d, tracerentry* t, int n, int code, double a, double factor,
                             double minutes, const std::string* outputDirectory, const std::string* stateDirectory) {
  diag = d;
  tracers = t;
  nTracers = n;
  subbasinCode = code;
  area = a;
  areaFactor = factor;
  timeStep = minutes;
  // Index 0 is the discharge, 1 to n the tracers.
  value.assign(static_cast<std::size_t>(n) + 1, 0.0);
  defaultOutputDirectory = outputDirectory;
  initialStateDirectory = stateDirectory;
}

void AL_class::PrependDirectory(const std::string* directory, std::string& fileName) const {
  PrependDirectoryTo(directory, fileName);
}

// Threshold and maximum are depths and depend on the area they refer to; the fraction has no unit
// and stays. The caller has to choose a factor that fits the new area.
void AL_class::AdjustToArea(double factor, double newArea) {
  threshold *= factor;
  maximum *= factor;
  area = newArea;
}

void AL_class::SetLink(int receiving, int control, double toArea, double toAreaFactor, double controlAreaKm2) {
  receivingIndex = receiving;
  controlIndex = control;
  receivingArea = toArea;
  receivingAreaFactor = toAreaFactor;
  controlArea = controlAreaKm2;
}

double AL_class::RateToDepth(double rate, double areaKm2, double minutes) const {
  return routing::RateToDepth(rate, areaKm2, minutes);
}

double AL_class::DepthToRate(double depth, double areaKm2, double minutes) const {
  return routing::DepthToRate(depth, areaKm2, minutes);
}

// ---------------------------------------------------------------- the entry

void AL_class::EntryError(const std::string& what) const {
  *diag << "FATAL: error in the routing description of abstraction " << alCode << ": " << what << "[end-entry]";
  // Must not return: callers use the value they have just tested right after this call, without a
  // branch of their own.
  throw kControlFileError;
}

void AL_class::ReadEntry(int code, std::istringstream& entry, const Date& start) {
  alCode = code;
  // The reference keeps the temporary copy of the text alive to the end of the method, and the
  // EntryWords objects rely on that.
  const std::string& text = entry.str();
  const std::streamoff position = entry.tellg();
  // tellg gives -1 when the stream has already failed; the entry then counts as empty and ends in
  // the unknown-mode error.
  const std::size_t from = position < 0 ? text.size() : static_cast<std::size_t>(position);
  const std::size_t end = routing::NextEntryKeyword(text, from);
  const std::size_t equals = text.find('=', from);
  std::string word;
  // Reading starts behind the "=", but only if it belongs to this entry. Without one the first
  // word is empty, so the "=" of a following entry is not taken by mistake.
  EntryWords words(text, equals == std::string::npos || equals >= end ? end : equals + 1, end);
  word = words.Next();
  mode = ModeOf(word);
  if (mode == 0) {
    *diag << "FATAL: the modus \"" << word << "\" is not supported for abstraction " << alCode << "[end-entry]";
    throw kUnknownAbstractionMode;
  }
  const double routingArea = area / areaFactor;
  if (mode == kAbstractionIntern || mode == kAbstractionExtern) {
    // The file name stands between the mode and the numbers, so it has to be read first.
    if (mode == kAbstractionExtern) outputFileName = words.Next();
    double numbers[3] = {};
    const char* names[3] = {"threshold", "fraction", "maximum"};
    for (int k = 0; k < 3; ++k) {
      const auto v = AsNumber(words.Next());
      if (!v) EntryError("the mode \"" + word + "\" needs the " + names[k] + " (a number) in its place");
      numbers[k] = *v;
    }
    // Below 0 a threshold takes more water than there is and a maximum gives water back.
    for (int k : {0, 2})
      if (numbers[k] < 0) {
        std::ostringstream given;
        given << numbers[k];
        EntryError(std::string("the ") + names[k] + " must not be below 0 (given: " + given.str() + ")");
      }
    threshold = numbers[0];
    fraction = numbers[1];
    maximum = numbers[2];
    const std::string unit = words.Next();
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
      // Amounts are kept as depths on the routing area: on 36 km2 with a step of 60 minutes, 1
      // m^3/s is 3600 m^3 or 0.1 mm. Without such a unit word the numbers are taken as depths
      // already.
      threshold = RateToDepth(threshold, routingArea, timeStep);
      maximum = RateToDepth(maximum, routingArea, timeStep);
    }
  } else if (mode == kAbstractionFromFile) {
    const std::size_t key = text.find("input_file", words.Position());
    if (key == std::string::npos || key >= end) EntryError("\"from_file\" needs \"input_file =\"");
    std::size_t cursor = key;
    // Moves from one "=" to the next and returns the word behind it. The names before the second
    // and third "=" are not checked, so the order has to be input file, column, output file.
    const auto afterEquals = [&](const char* what) {
      const std::size_t e = text.find('=', cursor);
      if (e == std::string::npos || e >= end) EntryError(std::string("\"from_file\" needs the ") + what);
      EntryWords w(text, e + 1, end);
      std::string v = w.Next();
      cursor = w.Position();
      if (v.empty()) EntryError(std::string("\"from_file\" needs the ") + what);
      return v;
    };
    inputFileName = afterEquals("input file after \"input_file =\"");
    const auto column = AsNumber(afterEquals("column of the series after its \"=\""));
    // Columns count from 0 and leave out the date; a fraction such as 1.5 is refused rather than
    // cut to 1.
    if (!column || *column != std::trunc(*column) || *column < 0)
      EntryError("\"from_file\" needs the column of the series (a whole number from 0) after its \"=\"");
    inputColumn = static_cast<int>(*column);
    outputFileName = afterEquals("output file after its \"=\"");
    OpenSeries(start);
  } else if (mode == kAbstractionExternWithRule) {
    outputFileName = words.Next();
  }
  if (HasFile() && outputFileName.empty()) EntryError("the mode \"" + word + "\" needs the name of its table");
  // Reading to the end of the text may have set the stream's failure state, in which seekg does
  // nothing; it is cleared first. The caller then goes on at the next entry's keyword.
  entry.clear();
  entry.seekg(static_cast<std::streamoff>(end));

  if (!HasFile()) return;
  PrependDirectory(defaultOutputDirectory, outputFileName);
  // The buffer is sized by the bytes of a row: with two tracers 3 * 8 + 32 = 56.
  output.SetUp(diag, outputFileName,
               routing::BufferRowsFor((nTracers + 1) * static_cast<long>(sizeof(double)) + kRowBytes),
               1 + nTracers);
  std::string columns = "YY\tMM\tDD\tHH\tm^3/s";
  for (int k = 1; k <= nTracers; ++k) columns += "\t" + tracers[k].name;
  if (!output.WriteHeader(columns + "\n" + "abstraction_" + std::to_string(alCode) + "\n" + columns + "\n")) {
    *diag << "FATAL: error opening " << outputFileName << " for abstraction " << alCode << "[end-entry]";
    throw kRoutingFileOpenError;
  }
}

void AL_class::OpenSeries(const Date& start) {
  input = std::make_unique<timeseriesfile>();
  bool unreadable = false;
  try {
    input->Open(inputFileName, 0, kSeriesBlockBytes);
  } catch (int) {
    unreadable = true;
  }
  if (unreadable || input->state == timeseriesfile::kNotFound || input->state == timeseriesfile::kNoData) {
    *diag << "FATAL: error opening " << inputFileName << " for abstraction " << alCode;
    if (input->FaultyLine() > 0) *diag << ": its " << input->FaultDescription();
    *diag << "[end-entry]";
    throw kRoutingFileOpenError;
  }
  if (inputColumn >= input->ValueCount()) {
    *diag << "FATAL: the column " << inputColumn << " of abstraction " << alCode << " is not in " << inputFileName
          << ", which holds the value columns 0 to " << input->ValueCount() - 1 << " after the date" << "[end-entry]";
    throw kInflowStartNotFound;
  }
  // Puts the reader before the first row, since the loop advances before it reads.
  input->SetRow(-1);
  inputDate = {};
  // Needs a row equal to the start date; a series that begins later is read to its end and
  // rejected. Afterwards the reader stands on the start row, which ComputeAbstraction uses before
  // it moves on.
  while (inputDate != start) {
    input->NextRow();
    if (input->state == timeseriesfile::kPassedEnd) {
      *diag << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
            << ". h in " << inputFileName << " not found.";
      if (input->FaultyLine() > 0) *diag << "\nThe series ends at its " << input->FaultDescription();
      *diag << "[end-entry]";
      throw kInflowStartNotFound;
    }
    inputDate = input->GetDate();
    // Has to happen before the comparison, or a two-digit year in the file would never equal the
    // start year.
    if (inputDate.year < kTwoDigitYearLimit) inputDate.year += kCenturyOffset;
  }
}

// ---------------------------------------------------------------- rules

void AL_class::ReadRules(std::FILE* file) {
  // Relies on the order of the mode constants: the modes with rules are numbered from
  // kAbstractionInternWithRule upwards.
  if (mode < kAbstractionInternWithRule) return;
  const std::string section = "[abstraction_rule_abstraction_" + std::to_string(alCode) + "]";
  if (!routing::SeekSection(file, section)) {
    *diag << "FATAL: section " << section << " not found in control file" << "[end-entry]";
    throw kRuleSectionMissing;
  }
  const routing::ruleparse parsed =
      routing::ParseRuleSection([file](std::string& line) { return ReadLineWithFeed(file, line); }, false);
  if (parsed.error != routing::RuleError::None) {
    *diag << "FATAL: error in control file, section " << section << ": " << routing::RuleErrorText(parsed)
          << "[end-entry]";
    throw kRuleTableRejected;
  }
  rules = parsed.tables;
  flowIndexed = rules.flowIndexed;
  if (mode != kAbstractionFromReservoir) return;
  for (int g = 1; g <= rules.nTables; ++g) {
    const auto k = static_cast<std::size_t>(g);
    // -1 marks a key that the table does not set.
    if (rules.weekDays[k] != -1 && rules.startHour[k] != -1 && rules.stopHour[k] != -1) continue;
    *diag << "WARNING: " << section << ", table " << g << ": without \"WeekDays\", \"start_hour\" and \"stop_hour\" "
          << "the abstraction from the reservoir takes nothing (a table of this mode is active only on its weekdays "
          << "and hours)" << "[end-entry]";
  }
}

void AL_class::WarnAboutControlPoint() const {
  if (mode != kAbstractionInternWithRule && mode != kAbstractionFromReservoir) return;
  if (!IsLinked() || controlIndex <= 0) return;
  for (int g = 1; g <= rules.nTables; ++g) {
    // An unset cap of -1 lies below any discharge, so LimitAtControlPoint cuts the amount to 0.
    if (rules.targetCap[static_cast<std::size_t>(g)] != -1) continue;
    *diag << "WARNING: [abstraction_rule_abstraction_" << alCode << "], table " << g
          << ": without \"TargetCap\" the abstraction takes nothing (its water and the discharge at the control "
          << "point of the receiving routing subbasin may not exceed the TargetCap)" << "[end-entry]";
  }
}

// The abstraction and the discharge o at the control point may together reach the cap, not pass
// it. With a cap of 5 and o = 3, a result of 4 is cut to 2; with o = 6 nothing is left.
double AL_class::LimitAtControlPoint(double result, const routing::tablechoice& c, double o) const {
  const double cap = rules.targetCap[static_cast<std::size_t>(c.g)];
  return cap < result + o ? std::max(0.0, cap - o) : result;
}

double AL_class::RuleFromFlow(const double* const* flowInputs, int y, int m, int d, int h,
                               double available) {
  year = y;
  month = m;
  day = d;
  hour = h;
  const routing::tablechoice c = routing::ChooseTables(rules, routing::DayOfYear(y, m, d));
  double result = routing::AbstractionRuleRate(rules, c, available);
  if (IsLinked() && controlIndex > 0)
    result = LimitAtControlPoint(result, c, flowInputs[0][controlIndex] * controlArea * kM3sPerMmKm2PerMinute / timeStep);
  return RateToDepth(result, area / areaFactor, timeStep);
}

double AL_class::RuleFromReservoir(cascadetable* context, int y, int m, int d, int h, double volume) {
  year = y;
  month = m;
  day = d;
  hour = h;
  // A date without a month has no weekday or day of the year to choose a table by, so nothing is
  // taken.
  if (m < 1) return 0;
  const routing::tablechoice c = routing::ChooseTables(rules, routing::DayOfYear(y, m, d));
  const auto g = static_cast<std::size_t>(c.g);
  // Both hours belong to the window: 6 to 18 includes 6 and 18. The start must not lie after the
  // stop, as 22 to 4 would match no hour.
  if (!routing::WeekdayListed(rules.weekDays[g], routing::Weekday(y, m, d, h)) || rules.startHour[g] > h ||
      h > rules.stopHour[g])
    return 0;
  double result = routing::AbstractionRuleRate(rules, c, volume);
  const double* buffer = context && IsLinked() && controlIndex > 0 ? (*context)[0][static_cast<std::size_t>(controlIndex)]
                                                                   : nullptr;
  // Without a buffer for the control point the rule's rate stands without limit.
  if (buffer) result = LimitAtControlPoint(result, c, buffer[1] * controlArea * kM3sPerMmKm2PerMinute / timeStep);
  // Stays in m^3/s, unlike the result of RuleFromFlow.
  return result;
}

// ---------------------------------------------------------------- a step

double AL_class::ComputeAbstraction(const double* const* flowInputs, double& taken, double available, int y, int m,
                                    int d, int h) {
  year = y;
  month = m;
  day = d;
  hour = h;
  // The caller passes the same taken on from one abstraction to the next, so each one sees what
  // the earlier ones left.
  const double remaining = available - taken;
  double amount = 0;
  switch (mode) {
    case kAbstractionIntern:
    case kAbstractionExtern:
      if (remaining >= threshold) {
        // The fraction applies to all water above the threshold, not to the remainder, but the
        // threshold itself is kept. With 10 available, threshold 4 and fraction 0.5 the candidate
        // is 3: after 3 taken, 7 remain and 3 are given; after 5 taken, 5 remain and only 1 is
        // given.
        const double candidate = (available - threshold) * fraction;
        amount = remaining - candidate < threshold ? std::max(0.0, remaining - threshold) : std::max(0.0, candidate);
      }
      amount = std::min(amount, maximum);
      break;
    case kAbstractionFromFile: {
      const double rate = input->GetValue(inputColumn);
      amount = std::min(RateToDepth(rate <= kMissingLimit ? 0.0 : rate, area / areaFactor, timeStep), remaining);
      // Dates without a month do not move the series. InitRouting routes its passes with an empty
      // date, so the first real step still finds the start row.
      if (m >= 1) input->NextRow();
      break;
    }
    case kAbstractionInternWithRule:
    case kAbstractionExternWithRule:
      // The table is entered with all the water available, as a rate; what earlier abstractions
      // took only limits the outcome.
      amount = std::min(RuleFromFlow(flowInputs, y, m, d, h, DepthToRate(available, area / areaFactor, timeStep)),
                        remaining);
      break;
    // The reservoir mode ends here with 0, as its amount comes from RuleFromReservoir.
    default:
      break;
  }
  taken += amount;
  return amount;
}

// ---------------------------------------------------------------- output

void AL_class::AppendOutputRow(int y, int m, int d, int h, const double* values) {
  if (HasFile()) output.AppendRow(y, m, d, h, values);
}

void AL_class::FlushOutput(int flag) {
  if (flag > 0 && HasFile()) output.Flush();
}
