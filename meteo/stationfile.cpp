// Reading station files, the method-9 grid list and regression files.
#include "meteo/stationfile.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "app/diagstrm.h"
#include "app/progressline.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "grids/gridfile.h"

namespace meteo {

namespace {

constexpr int kLeadingItems = 4;  // year, month, day, hour
constexpr std::size_t kStationBlockBytes = 2097152;
constexpr long kStationYearLimit = 100;      // two-digit years
constexpr long kRegressionYearLimit = 1000;  // years up to 999

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

// White-space separated items of one line.
class ItemCursor {
 public:
  explicit ItemCursor(std::string_view line) : line_(line) {}
  bool Next(std::string_view& item) {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) return false;
    const std::size_t begin = pos_;
    while (pos_ < line_.size() && !IsBlank(line_[pos_])) ++pos_;
    item = line_.substr(begin, pos_ - begin);
    return true;
  }
  // Skips n items; false when the line has fewer.
  bool Skip(int n) {
    std::string_view item;
    for (int k = 0; k < n; ++k)
      if (!Next(item)) return false;
    return true;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

bool IsBlankLine(std::string_view line) {
  for (const char c : line)
    if (!IsBlank(c)) return false;
  return true;
}

// A number as "%lf" reads it, in the C locale; the whole item must be used.
bool ToNumber(std::string_view item, double& value) { return gridfile::TextScanner(item).Number(value); }

bool ToInteger(std::string_view item, int& value) {
  double v = 0;
  if (!ToNumber(item, v) || !std::isfinite(v) || v != std::trunc(v) ||
      std::fabs(v) > static_cast<double>(std::numeric_limits<int>::max()))
    return false;
  value = static_cast<int>(v);
  return true;
}

// An item that reads as a number once its comma is a point: a value written
// with a decimal comma, which the reader takes for no number.
bool DecimalComma(std::string_view item) {
  const std::size_t comma = item.find(',');
  if (comma == std::string_view::npos || item.find(',', comma + 1) != std::string_view::npos) return false;
  std::string pointed(item);
  pointed[comma] = '.';
  double v = 0;
  return ToNumber(pointed, v);
}

constexpr const char* kDecimalCommaText = " (a decimal comma: the values of a station file take a decimal point)";

std::string Quoted(std::string_view item) {
  std::string quoted(1, '"');
  quoted.append(item);
  quoted += '"';
  return quoted;
}

std::string DateText(const Date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + ", hour " +
         std::to_string(d.hour);
}

bool IsEmptyRow(const Date& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

// Years below the limit count from 1900; a row dated 0.0.0 stays as it is.
void ApplyYearRule(Date& d, long limit) {
  if (d.year < limit && !IsEmptyRow(d)) d.year += 1900;
}

bool IsProgressRow(const Date& d) { return d.day == 1 && (d.hour == 0 || d.hour > 23); }

// Value of a station item after the missing-value rule: outside
// [-nodata, +nodata] (and NaN) it is the missing marker.
double StationValue(double v, double nodataValue) {
  return (v >= -nodataValue && v <= nodataValue) ? v : -nodataValue - 1.0;
}

// Reads the date columns of a row; an error text when they are not four integers.
bool ReadDate(ItemCursor& items, Date& date, std::string& error) {
  int* fields[kLeadingItems] = {&date.year, &date.month, &date.day, &date.hour};
  static constexpr const char* kNames[kLeadingItems] = {"year", "month", "day", "hour"};
  for (int k = 0; k < kLeadingItems; ++k) {
    std::string_view item;
    if (!items.Next(item)) {
      error = std::string("the ") + kNames[k] + " is missing";
      return false;
    }
    if (!ToInteger(item, *fields[k])) {
      error = std::string("the ") + kNames[k] + " " + Quoted(item) + " is not an integer";
      return false;
    }
  }
  return true;
}

std::string LineError(const std::string& file, const char* unit, long line, const std::string& what) {
  return "FATAL: error reading " + file + ", " + unit + " " + std::to_string(line) + ": " + what;
}

[[noreturn]] void Fail(diagstream& diag, const std::string& text, int code) {
  diag << text << "[end-entry]";
  throw code;
}

// An error text when a record's date is not in the calendar: months 1..12,
// days of the month in that year's Gregorian calendar, hours 0..24 (24: the
// end of the day, as daily records are stamped).
bool CalendarDate(const Date& d, std::string& error) {
  constexpr int kLastHour = 24;
  if (d.month < 1 || d.month > 12)
    error = "the month " + std::to_string(d.month) + " does not exist (months 1 to 12)";
  else if (d.day < 1 || d.day > DaysInMonth(d.year, d.month))
    error = "the day " + std::to_string(d.day) + " does not exist in " + std::to_string(d.month) + "." +
            std::to_string(d.year) + " (days 1 to " + std::to_string(DaysInMonth(d.year, d.month)) + ")";
  else if (d.hour < 0 || d.hour > kLastHour)
    error = "the hour " + std::to_string(d.hour) + " does not exist (hours 0 to 24)";
  else
    return true;
  return false;
}

}  // namespace

bool RowOrder::Accept(const Date& d, std::string& error) {
  if (IsEmptyRow(d)) return true;
  if (!CalendarDate(d, error)) return false;
  if (any && d.Key() < last.Key()) {
    error = "the date " + DateText(d) + " lies before the date " + DateText(last) + " of the row before";
    return false;
  }
  any = true;
  last = d;
  return true;
}

namespace {

std::string Place(const char* unit, long line) { return std::string(unit) + " " + std::to_string(line); }

}  // namespace

void RecordSpacing::Take(diagstream& diag, const std::string& file, const char* unit, const RecordPlace& before,
                         const RecordPlace& taken) {
  if (!active_) return;
  const std::int64_t minutes = MinutesBetween(before.date, taken.date);
  if (minutes > 0 && interval_ == 0) {
    interval_ = minutes;
    intervalFrom_ = before;
    return;
  }
  if (minutes > 0 && minutes == interval_) return;
  if (irregular_++ > 0) return;
  firstLine_ = taken.line;
  diag << "WARNING: " << file << ", " << Place(unit, taken.line) << ": the record of " << DateText(taken.date);
  if (minutes == 0)
    diag << " repeats the date of the record before (" << Place(unit, before.line) << ")";
  else
    diag << " lies " << minutes << " minutes after the record before, " << DateText(before.date) << " ("
         << Place(unit, before.line) << "), but the records lie " << interval_ << " minutes apart (from "
         << DateText(intervalFrom_.date) << " to the next record)";
  diag << ": it is taken as the next step; further such records of the file are counted" << "[end-entry]";
}

void RecordSpacing::Report(diagstream& diag, const std::string& file, const char* unit) const {
  if (irregular_ == 0) return;
  diag << "WARNING: " << file << ": " << irregular_ << (irregular_ == 1 ? " record" : " records")
       << " of the period did not lie one interval";
  if (interval_ > 0) diag << " (" << interval_ << " minutes)";
  diag << " after the record before (the first at " << Place(unit, firstLine_)
       << "); each was taken as the next step" << "[end-entry]";
}

Date UnsetDate(double nodataValue) {
  const int marker = static_cast<int>(-nodataValue - 1.0);
  return Date{marker, marker, marker, marker};
}

// ------------------------------------------------------------ buffered input

// A file read through one growable buffer: lines (without their line feed)
// or raw bytes, with the position of the next unread byte.
class BufferedInput {
 public:
  BufferedInput() = default;
  ~BufferedInput() {
    if (file_) std::fclose(file_);
  }
  BufferedInput(const BufferedInput&) = delete;
  BufferedInput& operator=(const BufferedInput&) = delete;

  // Opens the file at a position (a file still open is closed first). A path
  // that names a directory, a FIFO or a device ends the run with a FATAL
  // entry and kStationFileOpenError; diag also reports a line that is too long.
  bool Open(diagstream& diag, const std::string& path, const FilePosition& at) {
    Close();
    diag_ = &diag;
    path_ = path;
    inputfile::RequireRegularFile(diag, path, kStationFileOpenError);
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    pos_ = at;
    begin_ = end_ = 0;
    eof_ = false;
    return std::fseek(file_, static_cast<long>(at.offset), SEEK_SET) == 0;
  }
  bool IsOpen() const { return file_ != nullptr; }
  // False when the close fails.
  bool Close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  const FilePosition& Position() const { return pos_; }

  // The next line; complete tells whether a line end ended it: a line feed,
  // a carriage return with a line feed, or a carriage return alone. The view
  // stays valid until the next read. False at the end of the file. A line
  // longer than inputfile::kMaxLineLength ends the run (kReadError).
  bool NextLine(std::string_view& line, bool& complete) {
    std::size_t scanFrom = begin_;
    for (;;) {
      const std::size_t at = LineEnd(scanFrom);
      // A carriage return at the end of the bytes read waits for the next
      // byte, which tells whether a line feed belongs to it.
      if (at < end_ && (buffer_[at] == '\n' || at + 1 < end_ || eof_)) {
        if (at - begin_ > inputfile::kMaxLineLength) RefuseLongLine();
        const int next = at + 1 < end_ ? static_cast<unsigned char>(buffer_[at + 1]) : EOF;
        complete = true;
        return Take(line, at - begin_, inputfile::LineEndLength(buffer_[at], next));
      }
      if (end_ - begin_ > inputfile::kMaxLineLength) RefuseLongLine();
      if (eof_) break;
      scanFrom = at - begin_;  // Fill moves the unread bytes to the front
      Fill();
    }
    if (begin_ == end_) return false;
    complete = false;
    return Take(line, end_ - begin_, 0);
  }

  // Up to n bytes into out; returns the number read.
  std::size_t ReadBytes(char* out, std::size_t n) {
    while (end_ - begin_ < n && !eof_) Fill();
    const std::size_t got = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, got);
    begin_ += got;
    pos_.offset += static_cast<std::int64_t>(got);
    return got;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;

  // The first line feed or carriage return from index from on; end_ when none.
  std::size_t LineEnd(std::size_t from) const {
    const char* p = buffer_.data();
    while (from < end_ && !inputfile::IsLineEnd(p[from])) ++from;
    return from;
  }

  [[noreturn]] void RefuseLongLine() const {
    *diag_ << "FATAL: " << inputfile::LineTooLongText(path_, pos_.line) << "[end-entry]";
    throw kReadError;
  }

  bool Take(std::string_view& line, std::size_t length, std::size_t terminator) {
    line = std::string_view(buffer_.data() + begin_, length);
    begin_ += length + terminator;
    pos_.offset += static_cast<std::int64_t>(length + terminator);
    ++pos_.line;
    return true;
  }
  // Moves the unread bytes to the front and appends one chunk.
  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() < end_ + kChunk) buffer_.resize(end_ + kChunk);
    const std::size_t n = std::fread(buffer_.data() + end_, 1, kChunk, file_);
    end_ += n;
    if (n < kChunk) eof_ = true;
  }

  std::FILE* file_ = nullptr;
  diagstream* diag_ = nullptr;
  std::string path_;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  FilePosition pos_;
};

namespace {

void OpenOrFail(diagstream& diag, BufferedInput& in, const std::string& path, const FilePosition& at,
                const std::string& text) {
  if (!in.Open(diag, path, at)) Fail(diag, text + path, kStationFileOpenError);
}

void CloseOrFail(diagstream& diag, BufferedInput& in, const std::string& path) {
  if (!in.Close()) Fail(diag, "FATAL: error closing " + path, kStationFileCloseError);
}

// The next line that is not blank; false at the end of the file (an
// unterminated last line counts as a line).
bool NextDataLine(BufferedInput& in, std::string_view& line, bool& complete, FilePosition& lineStart) {
  for (;;) {
    lineStart = in.Position();
    if (!in.NextLine(line, complete)) return false;
    if (!IsBlankLine(line)) return true;
  }
}

// Reads n numbers of a line; an error text naming the item otherwise.
bool ReadNumbers(ItemCursor& items, int n, double* out, const char* what, std::string& error) {
  for (int k = 0; k < n; ++k) {
    std::string_view item;
    if (!items.Next(item)) {
      error = "only " + std::to_string(k) + " of " + std::to_string(n) + " " + what;
      return false;
    }
    if (!ToNumber(item, out[k])) {
      error = std::string(what) + " " + std::to_string(k + 1) + ": " + Quoted(item) + " is not a number" +
              (DecimalComma(item) ? kDecimalCommaText : "");
      return false;
    }
  }
  return true;
}

// Whether a number follows the values of the stations: a row with more
// values than the header lines name stations (text after the values, a
// note, is no value).
bool HasFurtherValue(ItemCursor& items) {
  std::string_view item;
  double v = 0;
  return items.Next(item) && ToNumber(item, v);
}

// False, with a text naming the first station, when a value of a station
// description (elevation or coordinate) is NaN or infinite: a station there
// could never be placed.
bool AllFinite(const std::vector<double>& values, const char* what, std::string& error) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::isfinite(values[k])) continue;
    error = std::string("the ") + what + " of station " + std::to_string(k + 1) + " is " +
            (std::isnan(values[k]) ? "NaN" : "infinite") + ", not a finite number";
    return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------- station files

StationFile::StationFile(diagstream& diag, std::string interpolatorName, std::string fileName, int additionalColumns,
                         double nodataValue)
    : diag_(&diag),
      name_(std::move(interpolatorName)),
      fileName_(std::move(fileName)),
      additionalColumns_(additionalColumns < 0 ? 0 : additionalColumns),
      nodataValue_(nodataValue),
      date_(UnsetDate(nodataValue)) {}

StationFile::~StationFile() = default;
StationFile::StationFile(StationFile&&) noexcept = default;
StationFile& StationFile::operator=(StationFile&&) noexcept = default;

std::size_t StationFile::BlockCapacityFor(int stations) {
  const std::size_t rowBytes = (static_cast<std::size_t>(stations < 0 ? 0 : stations) + 1) * 8 + 32;
  return std::max<std::size_t>(1, kStationBlockBytes / rowBytes);
}

void StationFile::ReadStationDescription() {
  diagstream& diag = *diag_;
  diag << "reading station description for " << name_ << " from " << fileName_ << " ..."
       << "[end-entry]";
  BufferedInput in;
  OpenOrFail(diag, in, fileName_, FilePosition{}, "FATAL: \nerror opening ");
  const int skip = kLeadingItems + additionalColumns_;
  std::string_view line;
  bool complete = false;
  auto header = [&](long number) {
    if (!in.NextLine(line, complete))
      Fail(diag, LineError(fileName_, "line", number, "the file ends before its four header lines"), kReadError);
  };
  header(1);
  header(2);
  // Line 2: the stations are the consecutive numbers after the leading items.
  // A value written with a decimal comma would end them there, unseen.
  std::vector<double> elevations;
  {
    ItemCursor items(line);
    std::string_view item;
    double v = 0;
    if (items.Skip(skip)) {
      while (items.Next(item) && ToNumber(item, v)) elevations.push_back(v);
      if (!item.empty() && !ToNumber(item, v) && DecimalComma(item))
        Fail(diag,
             LineError(fileName_, "line", 2,
                       "the elevation of station " + std::to_string(elevations.size() + 1) + ", " + Quoted(item) +
                           ", is not a number" + kDecimalCommaText),
             kReadError);
    }
  }
  const int count = static_cast<int>(elevations.size());
  std::string notFinite;
  if (!AllFinite(elevations, "elevation", notFinite))
    Fail(diag, LineError(fileName_, "line", 2, notFinite), kReadError);
  z_ = std::move(elevations);
  values_.assign(z_.size(), MissingMarker());
  diag << " (" << count << ") Stationen"
       << "[end-entry]";
  x_.assign(z_.size(), 0.0);
  y_.assign(z_.size(), 0.0);
  for (auto [number, target] : {std::pair<long, std::vector<double>*>{3, &x_}, {4, &y_}}) {
    header(number);
    ItemCursor items(line);
    std::string error;
    const bool skipped = items.Skip(skip);
    if (count == 0 ||
        (skipped && ReadNumbers(items, count, target->data(), number == 3 ? "x coordinates" : "y coordinates", error) &&
         AllFinite(*target, number == 3 ? "x coordinate" : "y coordinate", error)))
      continue;
    if (!skipped) error = "fewer than " + std::to_string(skip) + " leading items";
    Fail(diag, LineError(fileName_, "line", number, error), kReadError);
  }
  CloseOrFail(diag, in, fileName_);
  blockCapacity_ = BlockCapacityFor(count);
  blockDates_.assign(blockCapacity_, ::Date{});
  blockLines_.assign(blockCapacity_, 0);
  blockSurplus_.assign(blockCapacity_, 0);
  blockValues_.assign(blockCapacity_ * z_.size(), 0.0);
  fill_.rows = fill_.next = 0;
}

void StationFile::RequireStations() const {
  if (!z_.empty()) return;
  Fail(*diag_,
       LineError(fileName_, "line", 2,
                 "no station: no number follows the " + std::to_string(kLeadingItems + additionalColumns_) +
                     " leading items, so the file gives no value at all"),
       kReadError);
}

void StationFile::SeekStationStart(const ::Date& start) { SeekStart(start, Kind::Stations); }

void StationFile::SeekGridListStart(const ::Date& start) { SeekStart(start, Kind::GridList); }

void StationFile::SeekStart(const ::Date& start, Kind kind) {
  diagstream& diag = *diag_;
  ProgressLine progress(diag);
  progress << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
           << name_ << " in " << fileName_;
  BufferedInput in;
  OpenOrFail(diag, in, fileName_, FilePosition{}, "FATAL: \nerror opening file ");
  std::string_view line;
  bool complete = false;
  for (int k = 0; k < 4 && in.NextLine(line, complete); ++k) {
  }  // lines 1 to 4: the station description
  if (in.NextLine(line, complete)) CheckNamesLine(line, start, kind);
  values_.assign(z_.size(), MissingMarker());
  RowOrder order;
  std::string error;
  bool found = false;
  bool surplus = false;
  while (!found && NextDataLine(in, line, complete, lastRowPos_)) {
    const long lineNumber = lastRowPos_.line;
    ItemCursor items(line);
    ::Date d;
    if (!ReadDate(items, d, error) || (ApplyYearRule(d, kStationYearLimit), !order.Accept(d, error)))
      Fail(diag, LineError(fileName_, "line", lineNumber, error), kReadError);
    if (IsProgressRow(d)) progress.Dot();
    if (!(d == start)) continue;
    found = true;
    date_ = d;
    if (!items.Skip(additionalColumns_))
      error = "fewer than " + std::to_string(additionalColumns_) + " additional columns";
    if (kind == Kind::Stations) {
      if (!error.empty() || !ReadNumbers(items, StationCount(), values_.data(), "station values", error))
        Fail(diag, LineError(fileName_, "line", lineNumber, error), kReadError);
      for (double& v : values_) v = StationValue(v, nodataValue_);
      surplus = HasFurtherValue(items);
    } else {
      std::string_view grid;
      if (!error.empty() || !items.Next(grid))
        Fail(diag, LineError(fileName_, "line", lineNumber, "the grid file name is missing"), kReadError);
      gridName_.assign(grid);
    }
  }
  if (!found) {
    // The search's entry is closed first, so that the cause stands in the FATAL entry of its own.
    progress.End();
    diag << "FATAL: \nfile " << fileName_ << " dosnt contain date " << start.day << "." << start.month << "."
         << start.year << ", hour " << start.hour << "(feof)!"
         << "[end-entry]";
    throw kStartDateNotFound;
  }
  uniform_ = false;
  progress.End();
  readPos_ = in.Position();
  CloseOrFail(diag, in, fileName_);
  rewindPos_ = lastRowPos_;
  fill_.Restart();
  endOfData_ = false;
  order_ = RowOrder::Period(date_);
  current_ = RecordPlace{date_, lastRowPos_.line};
  before_ = RecordPlace{};
  spacing_.Start();
  if (surplus) TakeSurplus(current_.line);
}

// Line 5 holds the station names and is not read as a row. A complete data
// row there, dated at or after the start date, means the names line is
// missing: the start row would be skipped, so the file is refused.
void StationFile::CheckNamesLine(std::string_view line, const ::Date& start, Kind kind) const {
  ItemCursor items(line);
  ::Date d;
  std::string error;
  if (!ReadDate(items, d, error) || IsEmptyRow(d)) return;
  ApplyYearRule(d, kStationYearLimit);
  if (!CalendarDate(d, error) || d.Key() < start.Key() || !items.Skip(additionalColumns_)) return;
  std::string_view grid;
  std::vector<double> values(z_.size());
  const bool row = kind == Kind::GridList ? items.Next(grid)
                                          : ReadNumbers(items, StationCount(), values.data(), "station values", error);
  if (!row) return;
  Fail(*diag_,
       LineError(fileName_, "line", 5,
                 "the line of station names is missing: line 5 is the data row of " + DateText(d) +
                     ", not before the start date " + DateText(start)),
       kReadError);
}

void StationFile::ReadStationBlock() {
  diagstream& diag = *diag_;
  BufferedInput in;
  OpenOrFail(diag, in, fileName_, readPos_, "FATAL: \nerror opening file ");
  const std::size_t count = z_.size();
  fill_.rows = fill_.next = 0;
  std::string_view line;
  bool complete = false;
  FilePosition rowStart;
  std::string error;
  while (fill_.rows < blockCapacity_) {
    if (!NextDataLine(in, line, complete, rowStart)) {
      fill_.fileEnded = true;
      break;
    }
    ItemCursor items(line);
    ::Date& date = blockDates_[fill_.rows];
    double* values = blockValues_.data() + fill_.rows * count;
    error.clear();
    const bool dated = ReadDate(items, date, error);
    if (dated && IsEmptyRow(date)) {  // no record: the data end here
      ++fill_.rows;
      fill_.fileEnded = true;
      break;
    }
    const bool read = dated && items.Skip(additionalColumns_) &&
                      ReadNumbers(items, static_cast<int>(count), values, "station values", error);
    blockLines_[fill_.rows] = rowStart.line;
    blockSurplus_[fill_.rows] = read && HasFurtherValue(items) ? 1 : 0;
    if (!read) {
      if (!complete) {  // the file ends inside its last row: the data end before it
        fill_.fileEnded = true;
        break;
      }
      if (error.empty()) error = "fewer than " + std::to_string(additionalColumns_) + " additional columns";
      fill_.failure = LineError(fileName_, "line", rowStart.line, error);
      break;
    }
    ApplyYearRule(date, kStationYearLimit);
    if (!order_.Accept(date, error)) {
      fill_.failure = LineError(fileName_, "line", rowStart.line, error);
      break;
    }
    for (std::size_t s = 0; s < count; ++s) values[s] = StationValue(values[s], nodataValue_);
    ++fill_.rows;
  }
  readPos_ = in.Position();
  CloseOrFail(diag, in, fileName_);
}

void StationFile::PendingFailure() const { Fail(*diag_, fill_.failure, kReadError); }

bool StationFile::NextStationRow(long endKey) {
  if (endOfData_) return false;
  if (date_.Key() >= endKey) {
    endOfData_ = true;
    return false;
  }
  if (!fill_.RowReady([&] { PendingFailure(); }, [&] { ReadStationBlock(); })) {
    endOfData_ = true;
    return false;
  }
  const ::Date& date = blockDates_[fill_.next];
  if (IsEmptyRow(date)) {
    endOfData_ = true;
    return false;
  }
  TakeRecord(date, blockLines_[fill_.next]);
  if (blockSurplus_[fill_.next] != 0) TakeSurplus(current_.line);
  const std::size_t count = z_.size();
  const double* row = blockValues_.data() + fill_.next * count;
  std::copy(row, row + count, values_.begin());
  ++fill_.next;
  UpdateUniform();
  return true;
}

void StationFile::TakeRecord(const ::Date& date, long line) {
  date_ = date;
  before_ = current_;
  current_ = RecordPlace{date, line};
  spacing_.Take(*diag_, fileName_, "line", before_, current_);
}

// The values after the last station's are skipped; the first such row of
// the period is pointed out, the others are counted.
void StationFile::TakeSurplus(long line) {
  if (!spacing_.Active()) return;
  if (surplusRows_++ > 0) return;
  firstSurplusLine_ = line;
  *diag_ << "WARNING: " << fileName_ << ", line " << line << ": the row holds more values than the "
         << StationCount() << " stations of the header lines 2 to 4: the values after the last station's are "
         << "skipped; further such rows of the file are counted" << "[end-entry]";
}

void StationFile::ReportIrregularRows() const {
  spacing_.Report(*diag_, fileName_, "line");
  if (surplusRows_ == 0) return;
  *diag_ << "WARNING: " << fileName_ << ": " << surplusRows_ << (surplusRows_ == 1 ? " row" : " rows")
         << " of the period held more values than the " << StationCount()
         << " stations of the header lines 2 to 4 (the first at line " << firstSurplusLine_
         << "); the values after the last station's were skipped" << "[end-entry]";
}

void StationFile::UpdateUniform() {
  bool anyValid = false;
  double first = 0;
  for (const double v : values_) {
    if (v < -nodataValue_) continue;
    if (!anyValid) {
      anyValid = true;
      first = v;
    } else if (v != first) {
      uniform_ = false;
      return;
    }
  }
  uniform_ = true;
}

bool StationFile::NextGridListRow(long endKey) {
  diagstream& diag = *diag_;
  if (endOfData_) return false;
  auto finish = [&] {
    endOfData_ = true;
    if (list_) CloseOrFail(diag, *list_, fileName_);
    list_.reset();
    return false;
  };
  if (date_.Key() >= endKey) return finish();
  if (!list_) {
    list_ = std::make_unique<BufferedInput>();
    OpenOrFail(diag, *list_, fileName_, readPos_, "FATAL: \nerror opening file ");
  }
  std::string_view line;
  bool complete = false;
  FilePosition rowStart;
  if (!NextDataLine(*list_, line, complete, rowStart)) return finish();
  ItemCursor items(line);
  ::Date d;
  std::string error;
  std::string_view grid;
  if (!ReadDate(items, d, error) || (ApplyYearRule(d, kStationYearLimit), !order_.Accept(d, error)) ||
      (!IsEmptyRow(d) && !(items.Skip(additionalColumns_) && items.Next(grid)))) {
    if (!complete) return finish();  // the file ends inside its last row
    if (error.empty()) error = "the grid file name is missing";
    Fail(diag, LineError(fileName_, "line", rowStart.line, error), kReadError);
  }
  if (IsEmptyRow(d)) return finish();
  TakeRecord(d, rowStart.line);
  gridName_.assign(grid);
  readPos_ = list_->Position();
  return true;
}

void StationFile::Rewind(const ::Date& start) {
  if (list_) CloseOrFail(*diag_, *list_, fileName_);
  list_.reset();
  endOfData_ = false;
  readPos_ = rewindPos_;
  fill_.Restart();
  order_ = RowOrder::Period();
  spacing_.Stop();
  date_ = start;
}

// ---------------------------------------------------------- regression file

namespace {

std::uint64_t LittleEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

// One 120-byte record: 4 signed 64-bit integers, then 11 doubles.
void DecodeBinaryRecord(const char* bytes, ::Date& d, RegressionValues& values) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  int* fields[kLeadingItems] = {&d.year, &d.month, &d.day, &d.hour};
  for (int k = 0; k < kLeadingItems; ++k)
    *fields[k] = static_cast<int>(std::bit_cast<std::int64_t>(LittleEndian64(p + 8 * k)));
  for (int k = 0; k < kRegressionValueCount; ++k)
    values[k] = std::bit_cast<double>(LittleEndian64(p + 8 * (kLeadingItems + k)));
}

enum class RecordRead { Ok, End, Bad };

// The next record of a regression file in either form. A record cut off by
// the end of the file ends the data; a malformed text line is Bad (error set).
RecordRead ReadRegressionRecord(BufferedInput& in, RegressionFile::Form form, ::Date& d, RegressionValues& values,
                                long& where, std::string& error) {
  if (form == RegressionFile::Form::Binary) {
    char record[RegressionFile::kBinaryRecordBytes];
    where = static_cast<long>(in.Position().offset / static_cast<std::int64_t>(sizeof record)) + 1;
    if (in.ReadBytes(record, sizeof record) != sizeof record) return RecordRead::End;
    DecodeBinaryRecord(record, d, values);
    return RecordRead::Ok;
  }
  std::string_view line;
  bool complete = false;
  FilePosition start;
  if (!NextDataLine(in, line, complete, start)) return RecordRead::End;
  where = start.line;
  ItemCursor items(line);
  if (ReadDate(items, d, error) &&
      (IsEmptyRow(d) || ReadNumbers(items, kRegressionValueCount, values.data(), "regression values", error)))
    return RecordRead::Ok;
  return complete ? RecordRead::Bad : RecordRead::End;
}

const char* UnitOf(RegressionFile::Form form) { return form == RegressionFile::Form::Binary ? "record" : "line"; }

}  // namespace

const char* RegressionFile::Unit() const { return UnitOf(form_); }

RegressionFile::RegressionFile(diagstream& diag, std::string interpolatorName, std::string fileName)
    : diag_(&diag), name_(std::move(interpolatorName)), fileName_(std::move(fileName)) {}

RegressionFile::~RegressionFile() = default;
RegressionFile::RegressionFile(RegressionFile&&) noexcept = default;
RegressionFile& RegressionFile::operator=(RegressionFile&&) noexcept = default;

void RegressionFile::SeekRegressionStart(const ::Date& start) {
  diagstream& diag = *diag_;
  ProgressLine progress(diag);
  progress << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
           << name_ << " in " << fileName_;
  BufferedInput in;
  OpenOrFail(diag, in, fileName_, FilePosition{}, "FATAL: \nerror opening file ");
  char head[5] = {};
  const bool text = in.ReadBytes(head, sizeof head) == sizeof head && head[0] == 'j' && head[1] == 'r' &&
                    head[3] == 'm' && head[4] == 'o';
  form_ = text ? Form::Text : Form::Binary;
  OpenOrFail(diag, in, fileName_, FilePosition{}, "FATAL: \nerror opening file ");  // back to byte 0
  if (text) {                                                                       // the header line of column names
    std::string_view line;
    bool complete = false;
    in.NextLine(line, complete);
  }
  RowOrder order;
  date_ = ::Date{};
  FilePosition recordStart;
  std::string error;
  long where = 0;
  bool found = false;
  while (!found) {
    recordStart = in.Position();
    const RecordRead r = ReadRegressionRecord(in, form_, date_, values_, where, error);
    if (r == RecordRead::End) break;
    if (r == RecordRead::Ok) ApplyYearRule(date_, kRegressionYearLimit);
    if (r == RecordRead::Bad || !order.Accept(date_, error))
      Fail(diag, LineError(fileName_, UnitOf(form_), where, error), kReadError);
    if (IsProgressRow(date_)) progress.Dot();
    found = date_ == start;
  }
  progress.End();
  if (!found) {
    diag << "FATAL: \nEOF reached: " << fileName_ << ", date " << start.day << "." << start.month << "." << start.year
         << ", " << start.hour << ". h not found!"
         << "[end-entry]";
    throw kStartDateNotFound;
  }
  readPos_ = in.Position();
  CloseOrFail(diag, in, fileName_);
  rewindPos_ = recordStart;
  block_.resize(kBlockCapacity);
  fill_.Restart();
  endOfData_ = false;
  order_ = RowOrder::Period(date_);
  current_ = RecordPlace{date_, where};
  before_ = RecordPlace{};
  spacing_.Start();
}

void RegressionFile::ReadRegressionBlock() {
  diagstream& diag = *diag_;
  BufferedInput in;
  if (!in.Open(diag, fileName_, readPos_))
    Fail(diag,
         form_ == Form::Binary ? "FATAL: error opening regression file " + fileName_ + " in binary mode"
                               : "FATAL: \nerror opening file " + fileName_,
         kStationFileOpenError);
  fill_.rows = fill_.next = 0;
  std::string error;
  long where = 0;
  while (fill_.rows < block_.size()) {
    Row& row = block_[fill_.rows];
    error.clear();
    const RecordRead r = ReadRegressionRecord(in, form_, row.date, row.values, where, error);
    if (r == RecordRead::End) {
      fill_.fileEnded = true;
      break;
    }
    if (r == RecordRead::Ok) ApplyYearRule(row.date, kRegressionYearLimit);
    if (r == RecordRead::Bad || !order_.Accept(row.date, error)) {
      fill_.failure = LineError(fileName_, UnitOf(form_), where, error);
      break;
    }
    row.line = where;
    ++fill_.rows;
    if (IsEmptyRow(row.date)) {  // no record: the data end here
      fill_.fileEnded = true;
      break;
    }
  }
  readPos_ = in.Position();
  CloseOrFail(diag, in, fileName_);
}

void RegressionFile::PendingFailure() const { Fail(*diag_, fill_.failure, kReadError); }

bool RegressionFile::NextRegressionRow(long endKey, bool endTest) {
  if (endOfData_) return false;
  if (endTest && date_.Key() >= endKey) {
    endOfData_ = true;
    return false;
  }
  if (!fill_.RowReady([&] { PendingFailure(); }, [&] { ReadRegressionBlock(); })) {
    endOfData_ = true;
    return false;
  }
  const Row& row = block_[fill_.next];
  if (IsEmptyRow(row.date)) {
    endOfData_ = true;
    return false;
  }
  date_ = row.date;
  before_ = current_;
  current_ = RecordPlace{row.date, row.line};
  spacing_.Take(*diag_, fileName_, Unit(), before_, current_);
  values_ = row.values;
  ++fill_.next;
  return true;
}

void RegressionFile::Rewind(const ::Date& start) {
  endOfData_ = false;
  readPos_ = rewindPos_;
  fill_.Restart();
  order_ = RowOrder::Period();
  spacing_.Stop();
  date_ = start;
}

}  // namespace meteo
