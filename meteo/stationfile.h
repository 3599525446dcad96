// The input files of a meteorological interpolator: station files (dated
// rows of values, one column per station), the grid list of method 9 (one
// grid file name per date) and the regression file of methods 2 and 3 (11
// regression values per date, as text or as 120-byte binary records).
//
// How an interpolator drives them:
//  1. Construct one StationFile per station file (or one for the grid list)
//     and, for methods 2 and 3, one RegressionFile. Nothing is read yet.
//  2. StationFile::ReadStationDescription reads lines 1 to 4 (station
//     count, elevations, x, y); the grid list is described the same way, its
//     first column giving the cell size, origin x and origin y of grids of
//     another geometry.
//  3. SeekStationStart / SeekGridListStart / SeekRegressionStart find the
//     row of the start date and load it: after them Date(), Values() (or
//     GridName(), or Values() of the regression file) hold the first record,
//     so the first step interpolates without an advance. The start of that
//     row becomes the rewind position and the block is empty.
//  4. After each step the interpolator advances every file with
//     NextStationRow / NextGridListRow / NextRegressionRow, passing the key
//     of its end date (modelobject::DateKey of the end date; recompute it
//     for "cancel with next interval", where the end date becomes the
//     current date). An advance returns false when the data end: the date of
//     the row in use is at or beyond the end key (that row was the last
//     one), the file has ended, or a row dated 0.0.0 was met. The file then
//     keeps its last record; the interpolator sets its end-of-data flag and
//     makes no further advance until it rewinds. IsEndOfData() reports the
//     same per file.
//  5. A spin-up repetition calls Rewind(start) on every file and then
//     advances once, which loads the record of the start date again.
//
// All failures are logged as entries of the diagstream and thrown as int:
// 49 a file cannot be opened, 50 it cannot be closed, 51 the start date is
// not in the file, 19 a malformed line (a date that does not exist or goes
// backwards, too few values, an item that is not a number, an elevation or
// coordinate that is not finite, line 5 a data row where the station names
// belong); a malformed line's FATAL entry
// names the file and the line number. A malformed row is reported when it
// would be taken, so rows beyond the end of the period do not matter.
//
// Two forms are taken as they stand and pointed out instead (WARNING, first
// occurrence per file with its line, a count per file at ReportIrregularRows):
// a record of the period that does not lie one interval after the one before
// (a gap, a repeat, a calendar without 29 February) is taken as the next
// step, and a row with more values than the header lines name stations
// loses the values after the last station's.
// Rows are read in blocks from a buffered file opened only while a block is
// read (the grid list stays open between rows); numbers are parsed in the C
// locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/date.h"

class diagstream;

namespace meteo {

// A record date with all four fields set to the missing marker
// -nodataValue - 1 (an unset date).
Date UnsetDate(double nodataValue);

// A place in a text or binary file: the byte offset and the 1-based number
// of the line that begins there (used in messages).
struct FilePosition {
  std::int64_t offset = 0;
  long line = 1;
};

// The 11 values of a regression row, in file order.
inline constexpr int kRegressionValueCount = 11;
using RegressionValues = std::array<double, kRegressionValueCount>;
enum RegressionIndex { kA1, kB1, kLim1, kA2, kB2, kLim2, kA3, kB3, kC1, kC2, kC3 };

// The date of the last record read from a file, against which the next
// row's date is checked (a row dated 0.0.0 is no record and not compared).
struct RowOrder {
  Date last;
  bool any = false;

  // The order of the period's records: after the start record, or (a
  // rewound file) before it.
  static RowOrder Period(const Date& start) { return RowOrder{start, true}; }
  static RowOrder Period() { return RowOrder{}; }
  // False, with a text, when d is no date of the calendar (month 1..12, day
  // of the month in that year, hour 0..24) or lies before the last date;
  // otherwise d becomes the last.
  bool Accept(const Date& d, std::string& error);
};

// A taken record and the line (or binary record) it came from.
struct RecordPlace {
  Date date;
  long line = 0;
};

// The spacing of a file's records of the period as they are taken: each
// should lie one interval after the one before, the interval being the
// minutes from the start record to the next. One that does not is still the
// next step; the first is warned of (file, line, both dates), the others are
// counted for Report. After a rewind the same records come again and are
// not checked again.
class RecordSpacing {
 public:
  void Start() { active_ = true; }
  void Stop() { active_ = false; }
  bool Active() const { return active_; }
  void Take(diagstream& diag, const std::string& file, const char* unit, const RecordPlace& before,
            const RecordPlace& taken);
  // The count of the records that lay off the interval, when there were any.
  void Report(diagstream& diag, const std::string& file, const char* unit) const;
  long Irregular() const { return irregular_; }

 private:
  bool active_ = false;
  std::int64_t interval_ = 0;  // minutes (0: not yet known)
  RecordPlace intervalFrom_;   // the record from which the interval was taken
  long irregular_ = 0;
  long firstLine_ = 0;
};

// The filling of a file's row block: the rows loaded and the next to take, a
// malformed row met while filling (reported when it is due) and the end of
// the file.
struct RowBlockFill {
  std::size_t rows = 0;
  std::size_t next = 0;
  std::string failure;
  bool fileEnded = false;
  // Empty, nothing pending, the file not ended: the next row is read anew.
  void Restart() {
    rows = next = 0;
    failure.clear();
    fileEnded = false;
  }
  // Whether a row is ready once the block is used up: a failure of the block
  // before is reported first (pending()), then the next block read (read()),
  // and its failure reported when it brought no row.
  template <class Pending, class Read>
  bool RowReady(Pending&& pending, Read&& read) {
    if (next < rows) return true;
    if (!failure.empty()) pending();
    if (!fileEnded) read();
    if (next < rows) return true;
    if (!failure.empty()) pending();
    return false;
  }
};

class BufferedInput;

// One station file, or the grid list of method 9.
class StationFile {
 public:
  // name: the interpolator's name (used in log texts); nodataValue: the
  // positive bound of valid values (values outside +-nodataValue, and NaN,
  // are stored as the missing marker -nodataValue - 1).
  StationFile(diagstream& diag, std::string interpolatorName, std::string fileName, int additionalColumns,
              double nodataValue);
  ~StationFile();
  StationFile(StationFile&&) noexcept;
  StationFile& operator=(StationFile&&) noexcept;
  StationFile(const StationFile&) = delete;
  StationFile& operator=(const StationFile&) = delete;

  // Lines 1 to 4: the station count (numbers on line 2 after 4 +
  // AdditionalColumns items), elevations, x and y. Sets Values() to the
  // missing marker and sizes the row block.
  void ReadStationDescription();
  // A station file (not the grid list) must name a station: one that names
  // none would give no value at all (code 19, the file and line 2 named).
  void RequireStations() const;
  // Finds the row of the start date, loads its values (code 51 when the file
  // has no such row) and makes its start the rewind position.
  // (::Date: the accessor Date() hides the type inside these classes.)
  void SeekStationStart(const ::Date& start);
  // The same for the grid list: loads the grid file name of the start row.
  void SeekGridListStart(const ::Date& start);
  // Refills the row block from the read position (called by NextStationRow
  // when the block is used up; public for the interpolator's own use).
  void ReadStationBlock();
  // Takes the next row (see the header comment); false at the end of data.
  bool NextStationRow(long endKey);
  // Reads the next row of the grid list; false at the end of data (the list
  // is closed then).
  bool NextGridListRow(long endKey);
  // Back to the start row: read position := rewind position, block empty,
  // date := start, end-of-data cleared. The next advance loads the start row.
  void Rewind(const ::Date& start);

  const std::string& Name() const { return fileName_; }
  int AdditionalColumns() const { return additionalColumns_; }
  int StationCount() const { return static_cast<int>(z_.size()); }
  // Station arrays, 0-based, StationCount() entries each.
  const std::vector<double>& Elevation() const { return z_; }
  const std::vector<double>& X() const { return x_; }
  const std::vector<double>& Y() const { return y_; }
  // Values of the current row; writable for the station precipitation
  // correction, which corrects them in place before the interpolation.
  const std::vector<double>& Values() const { return values_; }
  std::vector<double>& Values() { return values_; }
  const ::Date& Date() const { return date_; }
  // 1 when all valid values of the current row are equal or none is valid.
  bool UniformValues() const { return uniform_; }
  // Grid list: the grid file name of the current row ("-9999" as written).
  const std::string& GridName() const { return gridName_; }
  bool IsEndOfData() const { return endOfData_; }
  double MissingMarker() const { return -nodataValue_ - 1.0; }

  // The current record and the one taken before it (line 0: none yet).
  const RecordPlace& Current() const { return current_; }
  const RecordPlace& Before() const { return before_; }
  // Logs the counts of the records off the interval and of the rows with
  // more values than stations, when there were any (at the end of a run).
  void ReportIrregularRows() const;

  const FilePosition& ReadPosition() const { return readPos_; }
  const FilePosition& RewindPosition() const { return rewindPos_; }
  const FilePosition& LastRowPosition() const { return lastRowPos_; }
  // Rows per block: 2,097,152 / ((stations + 1) * 8 + 32), at least 1.
  std::size_t BlockCapacity() const { return blockCapacity_; }
  static std::size_t BlockCapacityFor(int stations);

 private:
  enum class Kind { Stations, GridList };
  void SeekStart(const ::Date& start, Kind kind);
  void CheckNamesLine(std::string_view line, const ::Date& start, Kind kind) const;
  [[noreturn]] void PendingFailure() const;
  void UpdateUniform();
  void TakeRecord(const ::Date& date, long line);
  void TakeSurplus(long line);

  diagstream* diag_;
  std::string name_;
  std::string fileName_;
  int additionalColumns_ = 0;
  double nodataValue_ = 0;
  std::vector<double> z_, x_, y_, values_;
  ::Date date_;
  bool uniform_ = false;
  bool endOfData_ = false;
  std::string gridName_;
  FilePosition readPos_, rewindPos_, lastRowPos_;
  RowOrder order_;  // dates of the rows read so far must not go backwards
  RecordPlace current_, before_;
  RecordSpacing spacing_;
  long surplusRows_ = 0;  // rows of the period with more values than stations
  long firstSurplusLine_ = 0;

  // Row block: dates, lines, whether a row held more values than stations,
  // and the values (row-major, stations per row).
  std::size_t blockCapacity_ = 1;
  std::vector<::Date> blockDates_;
  std::vector<long> blockLines_;
  std::vector<char> blockSurplus_;
  std::vector<double> blockValues_;
  RowBlockFill fill_;

  std::unique_ptr<BufferedInput> list_;  // the open grid list
};

// The regression file of methods 2 and 3.
class RegressionFile {
 public:
  enum class Form { Text, Binary };
  RegressionFile(diagstream& diag, std::string interpolatorName, std::string fileName);
  ~RegressionFile();
  RegressionFile(RegressionFile&&) noexcept;
  RegressionFile& operator=(RegressionFile&&) noexcept;
  RegressionFile(const RegressionFile&) = delete;
  RegressionFile& operator=(const RegressionFile&) = delete;

  // Detects the form (text when the first bytes are "jr?mo", its first line
  // then skipped; otherwise 120-byte binary records), finds the record of
  // the start date and loads it (code 51 when it is missing).
  void SeekRegressionStart(const ::Date& start);
  // Refills the block of 16,384 rows from the read position.
  void ReadRegressionBlock();
  // Takes the next row; false at the end of data. With endTest (method 2)
  // the end key is tested on the date of the row in use first; method 3
  // passes false, its station files decide the end.
  bool NextRegressionRow(long endKey, bool endTest);
  void Rewind(const ::Date& start);

  const std::string& Name() const { return fileName_; }
  Form FileForm() const { return form_; }
  const ::Date& Date() const { return date_; }
  const RegressionValues& Values() const { return values_; }
  RegressionValues& Values() { return values_; }
  bool IsEndOfData() const { return endOfData_; }
  const RecordPlace& Current() const { return current_; }
  const RecordPlace& Before() const { return before_; }
  // "line", or "record" for the binary form.
  const char* Unit() const;
  void ReportIrregularRows() const { spacing_.Report(*diag_, fileName_, Unit()); }
  const FilePosition& ReadPosition() const { return readPos_; }
  const FilePosition& RewindPosition() const { return rewindPos_; }
  static constexpr std::size_t kBlockCapacity = 16384;
  static constexpr std::size_t kBinaryRecordBytes = 120;

 private:
  struct Row {
    ::Date date;
    long line = 0;
    RegressionValues values{};
  };
  [[noreturn]] void PendingFailure() const;

  diagstream* diag_;
  std::string name_;
  std::string fileName_;
  Form form_ = Form::Text;
  ::Date date_;
  RegressionValues values_{};
  bool endOfData_ = false;
  FilePosition readPos_, rewindPos_;
  RowOrder order_;
  RecordPlace current_, before_;
  RecordSpacing spacing_;
  std::vector<Row> block_;
  RowBlockFill fill_;
};

}  // namespace meteo
