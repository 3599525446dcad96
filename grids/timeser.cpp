// Block-wise reader of dated text tables.
#include "grids/timeser.h"

#include "app/inputfile.h"

#include <algorithm>
#include <charconv>
#include <locale>
#include <sstream>
#include <system_error>

namespace {

// Fewer bytes than this after a row count as the end of the data.
constexpr std::streamoff kMinimumRowBytes = 10;
// Bytes a row takes in the block besides its values.
constexpr unsigned long kRowDateBytes = 16;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

long CountNumbers(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long count = 0;
  double v = 0;
  while (in >> v) ++count;
  return count;
}

}  // namespace

timeseriesfile::timeseriesfile(const std::string& fileName_, int kind_, unsigned long byteBudget_)
    : fileName(fileName_), byteBudget(byteBudget_), kind(kind_) {
  Open(fileName_, kind_, byteBudget_);
}

int timeseriesfile::Open(const std::string& name, int, unsigned long budget) {
  if (state != kNotOpened) return 0;
  fileName = name;
  byteBudget = budget;
  // A directory, FIFO or device is no table: opening a FIFO would block for ever.
  const inputfile::PathKind pathKind = inputfile::KindOf(fileName);
  if (pathKind != inputfile::PathKind::Regular && pathKind != inputfile::PathKind::Missing) {
    state = kNotFound;
    return kNotFound;
  }
  stream.open(fileName, std::ios::in);
  if (!stream.is_open()) {
    state = kNotFound;
    return kNotFound;
  }
  stream.imbue(std::locale::classic());

  int headerLines = 0;
  while (!IsDigit(stream.peek())) {
    if (stream.peek() == std::char_traits<char>::eof()) {
      stream.close();
      state = kNoData;
      return kNoData;
    }
    // A header line is skipped; one without an end within the limit (a
    // binary file) leaves the table without data.
    std::string header;
    bool ended = false;
    inputfile::ReadLine(stream, header, ended);
    if (!ended && header.size() > inputfile::kMaxLineLength) {
      stream.close();
      state = kNoData;
      return kNoData;
    }
    ++headerLines;
  }

  savedLine = headerLines;
  firstDataLine = headerLines + 1;
  ExamineFirstRow();
  stream.clear();
  stream.seekg(0, std::ios::end);
  fileSize = stream.tellg();
  stream.close();

  rowsPerBlock = static_cast<long>(byteBudget / (static_cast<unsigned long>(valueCount) * 8 + kRowDateBytes));
  // A budget below one row still loads one row per block; an empty block
  // would never move on through the file.
  rowsPerBlock = std::max(rowsPerBlock, 1L);
  rowDates.assign(static_cast<std::size_t>(rowsPerBlock) + 1, Date{});
  rowValues.assign((static_cast<std::size_t>(rowsPerBlock) + 1) * static_cast<std::size_t>(valueCount), 0.0);

  state = kMoreRows;
  currentRow = rowsPerBlock;
  ReadBlock();
  return headerLines;
}

void timeseriesfile::ExamineFirstRow() {
  savedPosition = stream.tellg();
  if (savedPosition == std::streampos(-1)) {
    stream.close();
    throw kFirstRowPositionError;
  }
  unsigned long year = 0, month = 0, day = 0, hour = 0;
  stream >> year >> month >> day >> hour;
  std::string rest;
  bool ended = false;
  if (stream) inputfile::ReadLine(stream, rest, ended);
  // A first row that ends the file without a line feed is complete too.
  if (stream.bad() || (stream.fail() && !stream.eof())) {
    stream.close();
    throw kFirstRowLineError;
  }
  valueCount = CountNumbers(rest);
}

bool ReadStreamRow(const std::string& line, Date& date, double* values, long count) {
  std::istringstream in(line);
  in.imbue(std::locale::classic());
  in >> date.year >> date.month >> date.day >> date.hour;
  for (long k = 0; k < count; ++k) in >> values[k];
  if (in.fail()) return false;
  std::string rest;
  return !(in >> rest);
}

namespace {

bool IsStreamBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next field between blanks; empty at the end of the line.
std::string_view NextField(std::string_view line, std::size_t& at) {
  while (at < line.size() && IsStreamBlank(line[at])) ++at;
  const std::size_t begin = at;
  while (at < line.size() && !IsStreamBlank(line[at])) ++at;
  return line.substr(begin, at - begin);
}

// -?digits(.digits*)? or -?.digits, then an optional exponent; integers
// without point and exponent.
bool IsPlainNumber(std::string_view f, bool integer) {
  std::size_t i = f.empty() || f[0] != '-' ? 0 : 1;
  const std::size_t first = i;
  while (i < f.size() && IsDigit(f[i])) ++i;
  std::size_t digits = i - first;
  if (integer) return digits > 0 && i == f.size();
  if (i < f.size() && f[i] == '.') {
    const std::size_t after = ++i;
    while (i < f.size() && IsDigit(f[i])) ++i;
    digits += i - after;
  }
  if (digits == 0) return false;
  if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
    if (++i < f.size() && (f[i] == '-' || f[i] == '+')) ++i;
    const std::size_t exponent = i;
    while (i < f.size() && IsDigit(f[i])) ++i;
    if (i == exponent) return false;
  }
  return i == f.size();
}

template <class T>
bool ReadPlainField(std::string_view f, T& value) {
  const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
  return error == std::errc() && end == f.data() + f.size();
}

}  // namespace

std::optional<bool> ReadPlainRow(std::string_view line, Date& date, double* values, long count) {
  std::size_t at = 0;
  for (int* field : {&date.year, &date.month, &date.day, &date.hour}) {
    const std::string_view f = NextField(line, at);
    if (f.empty()) return false;  // the stream fails on a missing field
    if (!IsPlainNumber(f, true) || !ReadPlainField(f, *field)) return std::nullopt;
  }
  for (long k = 0; k < count; ++k) {
    const std::string_view f = NextField(line, at);
    if (f.empty()) return false;
    if (!IsPlainNumber(f, false) || !ReadPlainField(f, values[k])) return std::nullopt;
  }
  return NextField(line, at).empty();
}

// Plain rows without a stream: the set-up reads whole series this way.
bool timeseriesfile::ReadRow(long r, const std::string& line) {
  Date& date = rowDates[static_cast<std::size_t>(r)];
  double* values = rowValues.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(valueCount);
  if (const std::optional<bool> plain = ReadPlainRow(line, date, values, valueCount)) return *plain;
  return ReadStreamRow(line, date, values, valueCount);
}

std::string timeseriesfile::FaultDescription() const {
  if (faultyLine == 0) return {};
  const std::string head = "line " + std::to_string(faultyLine) + " (\"" + faultyText + "\") is no row of ";
  // The first row gives the number of values; it fails only on a field that is no number.
  if (faultyLine == firstDataLine) return head + "a date and numbers";
  return head + "the date and " + std::to_string(valueCount) + " value" + (valueCount == 1 ? "" : "s") +
         " (as many as the first row holds)";
}

void timeseriesfile::ReadBlock() {
  currentRow = 0;
  stream.open(fileName, std::ios::in);
  stream.imbue(std::locale::classic());
  stream.seekg(savedPosition);
  if (!stream) {
    // A file that can no longer be read has no further rows either.
    state = stream.eof() ? kLastBlock : kNoData;
    rowsInBlock = 0;
    stream.close();
    stream.clear();
    return;
  }

  long rowsRead = 0;
  int newState = kMoreRows;
  std::string line;
  while (rowsRead < rowsPerBlock) {
    const std::streampos position = stream.eof() ? fileSize : stream.tellg();
    if (fileSize - position < kMinimumRowBytes) {
      newState = kLastBlock;
      break;
    }
    bool ended = false;
    inputfile::ReadLine(stream, line, ended);
    ++savedLine;
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      if (stream.eof()) {
        newState = kLastBlock;
        break;
      }
      continue;
    }
    if (!ReadRow(rowsRead, line)) {
      // Only the rows read before the faulty one are offered; none of an
      // earlier block is passed on as if it were new.
      state = kNoData;
      rowsInBlock = rowsRead;
      faultyLine = savedLine;
      faultyText = line.substr(0, line.find_last_not_of(" \t\r") + 1);
      stream.close();
      stream.clear();
      return;
    }
    ++rowsRead;
  }
  state = newState;
  rowsInBlock = rowsRead;
  currentRow = 0;
  savedPosition = stream.eof() ? fileSize : stream.tellg();
  stream.close();
  stream.clear();
}

void timeseriesfile::NextRow() {
  if (currentRow < rowsInBlock - 1) {
    ++currentRow;
    return;
  }
  if (state != kMoreRows) {
    state = kPassedEnd;
    return;
  }
  ReadBlock();
  // The data ended exactly with the previous block: nothing was loaded.
  if (rowsInBlock == 0 && state == kLastBlock) state = kPassedEnd;
}

void timeseriesfile::SetRow(long row) {
  if (row >= -1 && row <= rowsInBlock) currentRow = row;
}

void timeseriesfile::MoveRow(long offset) {
  const long row = currentRow + offset;
  if (row >= -1 && row <= rowsInBlock) currentRow = row;
}

Date timeseriesfile::GetDate() const {
  if (!HasRow()) return {};
  return rowDates[static_cast<std::size_t>(currentRow)];
}

double timeseriesfile::GetValue(int column) const {
  if (column < 0 || column >= valueCount || !HasRow()) return -9999;
  return rowValues[static_cast<std::size_t>(currentRow) * static_cast<std::size_t>(valueCount) +
                   static_cast<std::size_t>(column)];
}

void timeseriesfile::Release() {
  std::vector<Date>().swap(rowDates);
  std::vector<double>().swap(rowValues);
  rowsInBlock = 0;
  currentRow = -1;
}
