// Reader of text tables of dated rows (year, month, day, hour, then values),
// loaded block by block within a byte budget so that long series need not be
// held in memory. A row is one line; lines of blanks between rows are passed
// over. The file is open only while it is scanned or a block is
// loaded, so that many readers can exist at once.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/date.h"
#include "app/errorcodes.h"

// A row of a time-series table as a C-locale text stream reads it: the four
// date fields, count values, and nothing but blanks after them. True when
// they all read.
bool ReadStreamRow(const std::string& line, Date& date, double* values, long count);
// The same row where every field is a plain number (digits with an optional
// leading minus, a point and an exponent) between blanks, which from_chars
// reads to the same values; nullopt where a field is not plain, which the
// stream decides (ReadStreamRow).
std::optional<bool> ReadPlainRow(std::string_view line, Date& date, double* values, long count);

class timeseriesfile {
 public:
  // States of a reader.
  static constexpr int kNotOpened = 0;
  static constexpr int kMoreRows = 1;     // a block is loaded and the file holds more rows
  static constexpr int kLastBlock = 2;    // the last block is loaded
  static constexpr int kNotFound = 3;     // the file cannot be opened
  static constexpr int kPassedEnd = 4;    // all rows have been passed
  static constexpr int kNoData = 5;       // no data row found, or a row cannot be read

  // Stream failures while the first data row is examined.
  static constexpr int kFirstRowLineError = kTimeSeriesLineError;
  static constexpr int kFirstRowPositionError = kTimeSeriesPositionError;

  timeseriesfile() = default;
  timeseriesfile(const std::string& fileName, int kind, unsigned long byteBudget);
  ~timeseriesfile() = default;
  timeseriesfile(const timeseriesfile&) = delete;
  timeseriesfile& operator=(const timeseriesfile&) = delete;
  timeseriesfile(timeseriesfile&&) = default;
  timeseriesfile& operator=(timeseriesfile&&) = default;

  // Scans the file and loads the first block. Returns the number of header
  // lines skipped, the state 3 or 5 on failure, or 0 when the reader was
  // opened before. Throws 201 or 202 on a stream failure at the first data row.
  int Open(const std::string& fileName, int unused, unsigned long byteBudget);
  // Loads the next block from the saved position.
  void ReadBlock();
  // Advances to the next row, loading the next block at the end of this one.
  void NextRow();
  void SetRow(long row);
  void MoveRow(long offset);
  // Date of the current row; zeros while no row is current.
  Date GetDate() const;
  // Value of the current row in column 0..valueCount-1; -9999 outside that
  // range or while no row is current.
  double GetValue(int column) const;
  void Release();

  // The file line (from 1) of the row that could not be read (0: none) and
  // its text; after it the reader offers no further rows.
  long FaultyLine() const { return faultyLine; }
  const std::string& FaultyText() const { return faultyText; }
  // "line N (\"...\") is no row of the date and K values" for the messages
  // of the callers; empty without a faulty row.
  std::string FaultDescription() const;

  const std::string& FileName() const { return fileName; }
  long CurrentRow() const { return currentRow; }
  long RowsInBlock() const { return rowsInBlock; }
  long ValueCount() const { return valueCount; }
  long RowsPerBlock() const { return rowsPerBlock; }
  int Kind() const { return kind; }

  int state = kNotOpened;

 private:
  // Reads the first data row's date and counts its values.
  void ExamineFirstRow();
  bool HasRow() const { return currentRow >= 0 && currentRow < rowsInBlock; }
  // Reads the row of one line into block position r; false when a field
  // cannot be read or more than the row's fields stand in the line.
  bool ReadRow(long r, const std::string& line);

  std::ifstream stream;
  std::string fileName;
  std::vector<Date> rowDates;      // rowsPerBlock + 1 records
  std::vector<double> rowValues;   // valueCount values per record
  unsigned long byteBudget = 0;
  long rowsPerBlock = 0;
  long currentRow = -1;
  long rowsInBlock = 0;
  long valueCount = 0;
  std::streampos fileSize = 0;
  std::streampos savedPosition = 0;
  long savedLine = 0;  // file lines before savedPosition
  long firstDataLine = 0;
  long faultyLine = 0;
  std::string faultyText;
  int kind = 0;
};
