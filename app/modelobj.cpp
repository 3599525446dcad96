#include "app/modelobj.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <string_view>
#include <type_traits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "grids/ncgrid.h"

modelobject::modelobject(diagstream* diag_, const std::string& controlFilePath_, int /*ignored*/,
                         unsigned char writeAsciiGrids_, unsigned char writeDoubleGrids_,
                         unsigned char writeNetcdfGrids_, const std::string* initialStateDirectory_,
                         const std::string* defaultOutputDirectory_, const Domain& domain_, int hruMode_,
                         std::vector<hruentry>* hruList_)
    : controlFilePath(controlFilePath_),
      domain(domain_),
      writeAsciiGrids(writeAsciiGrids_),
      writeDoubleGrids(writeDoubleGrids_),
      writeNetcdfGrids(writeNetcdfGrids_),
      defaultOutputDirectory(defaultOutputDirectory_),
      initialStateDirectory(initialStateDirectory_),
      hruMode(hruMode_),
      hruList(hruList_) {
  diag = diag_;
  ncWriter = std::make_unique<ncgridwriter>(diag);
  ncReader = std::make_unique<ncgridreader>(diag);
}

modelobject::modelobject(diagstream* diag_, const SubModelSetup& s)
    : modelobject(diag_, s.controlFilePath, s.passedOn, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.initialStateDirectory, s.defaultOutputDirectory, *s.domain, s.hruMode, s.hruList) {}

modelobject::~modelobject() = default;

void modelobject::StoreSetupValues(const SubModelSetup& s) {
  gridTable = s.gridTable;
  zoneTable = s.Zones();
  outputListCount = s.outputListCount;
  outputList = s.outputList;
  logInterval = s.logInterval;
  minToIntEnd = s.minToIntEnd;
  SetEndDate(s.end);
}

// The output directory is put in front of a name by concatenation, so that
// the temporary name of the path is that of the name put behind the directory.
std::string modelobject::EndStateName(const std::string& fileName, StateCommit::Writer writer) const {
  if (!stateCommit || fileName.empty()) return fileName;
  CheckStateNameFits(fileName, writer);
  std::string path = fileName;
  PrependDirectory(defaultOutputDirectory, path);
  return stateCommit->Stage(path, writer, diag) == path ? fileName
                                                         : fileName + std::string(StateCommit::kTemporarySuffix);
}

void modelobject::CheckStateNameFits(const std::string& fileName, StateCommit::Writer writer) const {
  std::string path = fileName;
  PrependDirectory(defaultOutputDirectory, path);
  if (!StateCommit::TemporaryNameFits(path)) {
    const std::size_t limit = StateCommit::NameLimitOf(path);
    const std::size_t length = std::filesystem::path(path).filename().string().size();
    *diag << "FATAL: error creating " << path << ": a file of the state is written under its name with \""
          << StateCommit::kTemporarySuffix << "\" appended until the whole state is written, and its name of " << length
          << " characters is then " << length + StateCommit::kTemporarySuffix.size()
          << " long, beyond the file system's limit of " << limit << " characters of a name: give it a name of at most "
          << limit - StateCommit::kTemporarySuffix.size() << " characters" << "[end-entry]";
    throw writer == StateCommit::Writer::kAllProcesses ? kGridCreateError : kStorageFileOpenError;
  }
}

void modelobject::MarkStateGrid(int index) {
  if (index >= 1 && index < kGridTableLimit && gridTable) gridTable[index].stateGrid = true;
}

void modelobject::DeleteModule() {
  *diag << "DEBUG: deleting module " << name << "[end-entry]";
  workBuffer.clear();
  sectionBuffer.clear();
  ncWriter.reset();
  ncReader.reset();
}

// ---------------------------------------------------------------- shared log

namespace {
constexpr int kProgressLabelWidth = 20;

void AppendNumber(std::string& text, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}
}  // namespace

// Formatted once and handed over whole; a line the log would have to treat
// otherwise (a label to escape, or one that begins like a level) goes
// through the inserts that make it.
void WriteProgressEntry(diagstream& diag, std::string& text, const std::string& label, const Date& date,
                        std::string_view tail, std::string_view suffix) {
  text.clear();
  if (label.size() < kProgressLabelWidth) text.append(kProgressLabelWidth - label.size(), ' ');
  text += label;
  text += ' ';
  AppendNumber(text, date.day);
  text += '.';
  AppendNumber(text, date.month);
  text += '.';
  AppendNumber(text, date.year);
  text += ' ';
  AppendNumber(text, date.hour);
  text.append(". h ").append(tail).append(suffix);
  if (diag.PlainEntry(text)) return;
  diag << std::setw(kProgressLabelWidth) << label << " " << date.day << "." << date.month << "." << date.year << " "
       << date.hour << ". h " << std::string(tail) << std::string(suffix) << "[end-entry]";
}

void modelobject::LogProgressLine(const std::string& label, const Date& date, std::string_view tail,
                                  std::string_view suffix) {
  WriteProgressEntry(*diag, progressLine, label, date, tail, suffix);
}

void modelobject::WriteLog(const std::string& text) {
  if (domain.mpiRank != 0) return;
  const std::string fileName = "modell_" + std::to_string(domain.mpiRank) + ".log";
  CFile log = safeopen::OpenStream(fileName, "a");
  if (!log) return;
  const std::time_t now = std::time(nullptr);
  char stamp[64];
  ctime_r(&now, stamp);  // 24 characters and a line feed
  std::fprintf(log, "%s: %s\n", stamp, text.c_str());
  std::fflush(log);
}

void modelobject::SetEndDate(const Date& date) {
  endYear = date.year;
  endMonth = date.month;
  endDay = date.day;
  endHour = date.hour;
  endKey = date.Key();
}

void modelobject::GatherUnitMasters(const std::vector<UnitField>& fields) {
  if (hruList) unitMasters.Gather(*hruList, domain.mpiRank, fields);
}

void modelobject::CopyUnitMasters(const std::vector<UnitField>& fields, const double* const* zones) {
  if (!hruGrid || !masterHruGrid || !hruList) return;
  GatherUnitMasters(fields);
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (domain.IsOwnCell(r, c) && masterHruGrid[r][c] == domain.nodata && (!zones || zones[r][c] != domain.nodata))
        CopyFromUnitMaster(r, c, fields);
  });
}

void modelobject::CopyFromUnitMaster(int r, int c, const std::vector<UnitField>& fields) {
  const double unit = hruGrid[r][c];
  if (!unitMasters.Has(unit)) {
#pragma omp critical(diagstream)
    *diag << "FATAL: hydrologic response unit " << unit << " of the cell in row " << r << ", column " << c
          << " has no master cell among the " << (hruList ? hruList->size() : 0) << " units of " << name
          << "[end-entry]";
    throw kHruWithoutMaster;
  }
  unitMasters.CopyTo(unit, r, c, fields);
}

double modelobject::InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

// ---------------------------------------------------------------- errors

void modelobject::ControlFileError(const std::string& what, const std::string& where) {
  *diag << "FATAL: error in control file, " << what << "; " << where << "not found!" << "[end-entry]";
  throw kControlFileError;
}

void modelobject::WriteError(const std::string& fileName, int n) {
  *diag << "FATAL: write error " << fileName << " ! (" << n << ")" << "[end-entry]";
  throw kWriteError;
}

void modelobject::ReadError(const std::string& fileName, int n) {
  *diag << "FATAL: read error " << fileName << " ! (" << n << ")" << "[end-entry]";
  throw kReadError;
}

void modelobject::CountError(const std::string& section, const std::string& what, long long count, int code) {
  *diag << "FATAL: error in control file, " << section << ": " << what << " (given: " << count << ")"
        << "[end-entry]";
  throw code;
}

int modelobject::MemoryErrorCode() {
  *diag << "FATAL: memory allocation error in " << name << "[end-entry]";
  return kMemoryError;
}

int modelobject::OtherExceptionCode(const std::string& what, int otherCode) {
  *diag << "FATAL: unexpected failure in the set-up of " << name << (what.empty() ? "" : ": ") << what
        << "[end-entry]";
  return otherCode != 0 ? otherCode : kOtherException;
}

// ---------------------------------------------------------------- readers

namespace {

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::size_t FirstNonBlank(const std::string& line) {
  std::size_t at = 0;
  while (at < line.size() && IsLineBlank(line[at])) ++at;
  return at;
}

// The line without its line end and the blanks before it.
std::string TrimmedLine(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && IsLineBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

// A whole blank-separated token as a finite number.
bool TokenNumber(std::string_view token, double& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last && std::isfinite(value);
}

// The rest of the current line including its line feed.
void ReadRestOfLine(std::FILE* file, std::string& rest) { ReadLineWithFeed(file, rest); }

// The shortest text that reads back as x.
std::string ShortestText(double x) {
  std::array<char, 32> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), x);
  return ec == std::errc() ? std::string(text.data(), end) : std::string("?");
}

// ScanOne of a whole number whose digits lie beyond its type.
constexpr int kScanOutOfRange = -2;

// A whole number read as "%d" reads it (blanks and line ends skipped, an
// optional sign, the digits up to the first other character, which stays for
// the rest of the line), but refusing digits beyond the type rather than
// wrapping them: 1 when read, 0 without digits, EOF at the end of the file,
// kScanOutOfRange with the digits in text.
template <class T>
int ScanWholeNumber(std::FILE* file, T* v, std::string& text) {
  text.clear();
  int c = std::fgetc(file);
  while (c != EOF && IsLineBlank(static_cast<char>(c))) c = std::fgetc(file);
  if (c == EOF) return EOF;
  if (c == '+' || c == '-') {
    text.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  while (c >= '0' && c <= '9') {
    text.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  T value{};
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) return kScanOutOfRange;
  if (ec != std::errc() || end != last) return 0;
  *v = value;
  return 1;
}

int ScanOne(std::FILE* file, int* v, std::string& text) { return ScanWholeNumber(file, v, text); }
int ScanOne(std::FILE* file, long* v, std::string& text) { return ScanWholeNumber(file, v, text); }
// The C library also takes "inf", "infinity" and "nan" (the start of words
// such as "inflow"); no value of a control file is infinite or not a number.
int ScanOne(std::FILE* file, double* v, std::string&) {
  const int count = std::fscanf(file, "%lf", v);
  return count == 1 && !std::isfinite(*v) ? 0 : count;
}
int ScanOne(std::FILE* file, std::string* v, std::string&) { return ReadToken(file, *v) ? 1 : EOF; }

// The label of a value in its FATAL entries: the description without a
// trailing "not found" and blanks.
std::string ValueLabel(const std::string& description) {
  std::string label = description;
  constexpr std::string_view kNotFound = " not found";
  if (label.ends_with(kNotFound)) label.resize(label.size() - kNotFound.size());
  while (!label.empty() && IsLineBlank(label.back())) label.pop_back();
  while (!label.empty() && IsLineBlank(label.front())) label.erase(0, 1);
  return label;
}

}  // namespace

template <class T>
void modelobject::RefuseOutOfRange(const std::string& description, const std::string& digits) {
  *diag << "FATAL: error in control file, " << ValueLabel(description) << ": " << digits
        << " lies beyond the whole numbers this value takes (" << std::numeric_limits<T>::min() << " to "
        << std::numeric_limits<T>::max() << ")" << "[end-entry]";
  throw kControlFileError;
}

template void modelobject::RefuseOutOfRange<int>(const std::string&, const std::string&);

template <class T>
void modelobject::RequireWholeRange(double value, double scale, const std::string& line) {
  static_assert(std::is_signed_v<T>);
  // -min is a power of two, exact as a double, unlike max of a 64-bit type.
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  const double scaled = value * scale;
  if (scaled >= low && scaled < -low) return;  // false for a NaN too
  *diag << "FATAL: error in control file, " << line << " " << ShortestText(value) << " lies beyond "
        << ShortestText(static_cast<double>(std::numeric_limits<T>::min()) / scale) << " to "
        << ShortestText(static_cast<double>(std::numeric_limits<T>::max()) / scale) << " (";
  if (scale != 1) *diag << scale << " times ";
  *diag << "the value is held as a whole number)" << "[end-entry]";
  throw kControlFileError;
}

template void modelobject::RequireWholeRange<int>(double, double, const std::string&);

int modelobject::ScanWholeValue(std::FILE* file, int* value, const std::string& description) {
  std::string text;
  const int count = file ? ScanOne(file, value, text) : EOF;
  if (count == kScanOutOfRange) RefuseOutOfRange<int>(description, text);
  return count;
}

// Two values of one line; the number read (0 to 2).
template <class T>
int modelobject::ScanPair(std::FILE* file, T* first, T* second, const std::string& description) {
  std::string text;
  if (!file) return 0;
  int count = ScanOne(file, first, text);
  if (count == kScanOutOfRange) RefuseOutOfRange<T>(description, text);
  if (count != 1) return 0;
  count = ScanOne(file, second, text);
  if (count == kScanOutOfRange) RefuseOutOfRange<T>(description, text);
  return count == 1 ? 2 : 1;
}

template <class T>
int modelobject::ReadTyped(std::FILE* file, T* value, const std::string& description, std::string& rest) {
  // A failed conversion may have eaten the start of a word that looks like a
  // number ("none" like "nan"); the diagnostic shows the word from where the
  // read began.
  const long start = file ? std::ftell(file) : -1;
  std::string text;
  const int count = file ? ScanOne(file, value, text) : 0;
  if constexpr (std::is_integral_v<T>) {
    if (count == kScanOutOfRange) RefuseOutOfRange<T>(description, text);
  }
  if (count != 1) {
    *diag << "--> In ." << "\n" << "  Next line in Tarnwell control file: " << "[end-entry]";
    std::string token;
    if (file) {
      if (start >= 0) std::fseek(file, start, SEEK_SET);
      ReadToken(file, token);
    }
    *diag << token << "[end-entry]";
    ControlFileError(description, name);
  }
  const long afterNumber = std::is_arithmetic_v<T> ? std::ftell(file) : -1;
  ReadRestOfLine(file, rest);
  if constexpr (std::is_arithmetic_v<T>) WarnOfDecimalComma(file, start, afterNumber, rest, description);
  return count;
}

namespace {

// The digits at the start of text.
std::string_view LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

}  // namespace

// A number followed at once by a comma and a digit ("0,7") is read up to the
// comma, the rest of the line being a comment: almost surely a decimal comma,
// so the line and both readings are pointed out. Lists of the tables, where a
// comma separates values, are read elsewhere.
void modelobject::WarnOfDecimalComma(std::FILE* file, long start, long afterNumber, const std::string& rest,
                                     const std::string& description) {
  if (rest.size() < 2 || rest[0] != ',' || LeadingDigits(std::string_view(rest).substr(1)).empty()) return;
  if (start < 0 || afterNumber < start) return;
  const long resume = std::ftell(file);
  std::string number(static_cast<std::size_t>(afterNumber - start), '\0');
  const bool read = std::fseek(file, start, SEEK_SET) == 0 &&
                    std::fread(number.data(), 1, number.size(), file) == number.size();
  std::fseek(file, resume, SEEK_SET);
  if (!read) return;
  number.erase(0, FirstNonBlank(number));
  const std::string line = TrimmedLine(number + rest);
  *diag << "WARNING: control file, " << ValueLabel(description) << " " << name << ": the line \"" << line
        << "\" is read as " << number << " (a comma ends the number, the rest of the line is a comment)";
  // Digits alone before the comma: the line reads as a number with a decimal comma.
  if (number.find_first_of(".eE") == std::string::npos)
    *diag << ", not as " << number << "." << LeadingDigits(std::string_view(rest).substr(1))
          << ": the decimal mark is a point";
  else
    *diag << ": nothing after the comma is read";
  *diag << "[end-entry]";
}

long ValueLinesInSection(std::FILE* file) {
  if (!file) return 0;
  const long start = std::ftell(file);
  long count = 0;
  std::string line;
  while (ReadLineWithFeed(file, line)) {
    const std::size_t at = FirstNonBlank(line);
    if (at == line.size()) continue;
    if (line[at] == '[') break;
    ++count;
  }
  std::clearerr(file);
  if (start >= 0) std::fseek(file, start, SEEK_SET);
  return count;
}

namespace {

// The next line of file with anything on it (without its line end and
// trailing blanks); false at the end of the file.
bool NextFilledLine(std::FILE* file, std::string& text) {
  std::string line;
  while (ReadLineWithFeed(file, line))
    if (FirstNonBlank(line) < line.size()) {
      text = TrimmedLine(line);
      return true;
    }
  return false;
}

// Takes numbers from the blank-separated tokens of text into values, up to
// count; true when text ran out (rather than meeting a word that is no number).
bool TakeNumbers(std::string_view text, std::size_t count, std::vector<double>& values) {
  while (values.size() < count) {
    const std::size_t from = text.find_first_not_of(" \t\v\f");
    if (from == std::string_view::npos) return true;
    text.remove_prefix(from);
    const std::size_t length = std::min(text.find_first_of(" \t\v\f"), text.size());
    double value = 0;
    if (!TokenNumber(text.substr(0, length), value)) return false;
    values.push_back(value);
    text.remove_prefix(length);
  }
  return false;
}

bool BeginsWithNumber(std::string_view text) {
  std::vector<double> first;
  TakeNumbers(text, 1, first);
  return !first.empty();
}

}  // namespace

valueline ReadValueLine(std::FILE* file, std::size_t count) {
  valueline v;
  if (!file) {
    v.endsEarly = count > 0;
    return v;
  }
  std::string line;
  NextFilledLine(file, line);
  v.text = line;
  v.endsEarly = TakeNumbers(line, count, v.values);
  // Values still missing: the key's values go on over the next lines of numbers.
  while (v.endsEarly && v.values.size() < count) {
    const long before = std::ftell(file);
    if (!NextFilledLine(file, line) || !BeginsWithNumber(line)) {
      std::clearerr(file);
      if (before >= 0) std::fseek(file, before, SEEK_SET);
      break;
    }
    v.text += " / " + line;
    const std::size_t had = v.values.size();
    v.endsEarly = TakeNumbers(line, count, v.values);
    if (!v.endsEarly && v.values.size() == count) {
      // Numbers left on a line taken to complete the list: they are lost.
      std::vector<double> all;
      TakeNumbers(line, std::numeric_limits<std::size_t>::max(), all);
      v.leftOver = all.size() - (count - had);
    }
  }
  return v;
}

std::string valueline::Shortfall(const std::string& key, std::size_t count) const {
  return "the line of " + key + " holds " + std::to_string(values.size()) + " of its " + std::to_string(count) +
         " values (one per listed code, ahead of any other text): \"" + text + "\"";
}

int modelobject::ReadValue(std::FILE* file, const char*, int* value, const std::string& description,
                           std::string& rest) {
  return ReadTyped(file, value, description, rest);
}
int modelobject::ReadValue(std::FILE* file, const char*, long* value, const std::string& description,
                           std::string& rest) {
  return ReadTyped(file, value, description, rest);
}
int modelobject::ReadValue(std::FILE* file, const char*, double* value, const std::string& description,
                           std::string& rest) {
  return ReadTyped(file, value, description, rest);
}
int modelobject::ReadValue(std::FILE* file, const char*, std::string* value, const std::string& description,
                           std::string& rest) {
  return ReadTyped(file, value, description, rest);
}

int modelobject::ReadValue2(std::FILE* file, const char*, double* first, double* second,
                            const std::string& description, std::string& rest) {
  const int count = ScanPair(file, first, second, description);
  if (count != 2) ControlFileError(description, name);
  ReadRestOfLine(file, rest);
  return count;
}

int modelobject::ReadValue2(std::FILE* file, const char*, int* first, int* second, const std::string& description,
                            std::string& rest) {
  const int count = ScanPair(file, first, second, description);
  if (count != 2) ControlFileError(description, name);
  ReadRestOfLine(file, rest);
  return count;
}

bool modelobject::FindSection(const std::string& sectionName, bool mandatory) {
  std::FILE* file = controlFile;
  if (!file) {
    if (mandatory) ControlFileError(sectionName, "(EOF)");
    return false;
  }
  std::rewind(file);
  std::string token, rest;
  bool lastRead = true;
  while (token != sectionName) {
    if (std::feof(file) || !lastRead) break;
    lastRead = ReadToken(file, token);
    if (lastRead) ReadRestOfLine(file, rest);
  }
  // A header at the very end of the file (no line after it) counts as missing.
  if (std::feof(file) || token != sectionName) {
    if (mandatory) ControlFileError(sectionName, "(EOF)");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- statistics

void modelobject::ResetStatistics(double nodataThreshold) {
  statNodata = nodataThreshold;
  statWeight = statMin = statMax = statSum = statSumSquares = 0;
  statCounted = false;
}

void modelobject::AddStatistics(double x, double w) { AddStatisticsOfRow(&x, &w, 0, 0); }

void modelobject::AddStatisticsOfRow(const double* x, const double* w, int from, int to) {
  double sum = statSum, weight = statWeight, squares = statSumSquares, lowest = statMin, highest = statMax;
  bool counted = statCounted;
  const double threshold = statNodata + 1;
  for (int c = from; c <= to; ++c) {
    const double v = x[c];
    if (!(v > threshold)) continue;
    const double wc = w ? w[c] : 1.0;
    sum += v * wc;
    weight += wc;
    squares += v * v * wc;
    // Minimum and maximum start at the first counted value, whatever its weight.
    if (!counted) {
      lowest = highest = v;
      counted = true;
    } else if (v < lowest) {
      lowest = v;
    } else if (v > highest) {
      highest = v;
    }
  }
  statSum = sum;
  statWeight = weight;
  statSumSquares = squares;
  statMin = lowest;
  statMax = highest;
  statCounted = counted;
}

void modelobject::GetStatistics(double& weightSum, double& minimum, double& maximum, double& sum, double& mean,
                                double& standardDeviation) {
  weightSum = statWeight;
  minimum = statMin;
  maximum = statMax;
  sum = statSum;
  mean = statWeight > 0 ? statSum / statWeight : -9999;
  if (statWeight > 2) {
    const double variance = (statSumSquares - statSum * statSum / statWeight) / (statWeight - 1);
    standardDeviation = variance > 0 ? std::sqrt(variance) : variance;
  } else {
    standardDeviation = -9999;
  }
}

// ---------------------------------------------------------------- strings

int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& list) {
  const auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
  const bool quoteSplits = isDelimiter('"');
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n && isDelimiter(text[pos])) ++pos;
  while (pos < n) {
    if (text[pos] == '"' && !quoteSplits) {
      // Quoted token: up to the closing mark, which one backslash escapes and two do not.
      std::size_t end = pos + 1;
      bool closed = false;
      while (end < n) {
        if (text[end] == '"') {
          std::size_t backslashes = 0;
          for (std::size_t b = end; b > pos + 1 && text[b - 1] == '\\'; --b) ++backslashes;
          if (backslashes != 1) {
            closed = true;
            break;
          }
        }
        ++end;
      }
      if (!closed) {
        list.push_back(text.substr(pos));
        break;
      }
      list.push_back(text.substr(pos, end - pos + 1));
      pos = end + 2;  // the character after the closing mark is passed over
    } else {
      std::size_t end = pos;
      while (end < n && !isDelimiter(text[end])) ++end;
      list.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    while (pos < n && isDelimiter(text[pos])) ++pos;
  }
  return static_cast<int>(list.size());
}

std::size_t SubstringOffset(const std::string& text, const std::string& pattern) {
  const std::size_t pos = text.find(pattern);
  return pos == std::string::npos ? 0 : pos;
}

std::string& SubstringInPlace(std::string& text, long start, long length) {
  if (start >= 0 && length >= 0 && static_cast<std::size_t>(start) <= text.size())
    text = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length) + 1);
  return text;
}
