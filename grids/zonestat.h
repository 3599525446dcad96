// Zonal statistics tables: one grid turned into a text table with one row per
// reporting interval and one column per zone plus the whole area.
//
// Per step the owner calls ResetZones, AddValue for every own cell and
// FinishStep; rows are kept in a buffer of at most 2 MiB and appended to the
// table file when the buffer is full or on WriteBuffer. Every statistic enters
// itself into the shared table of statistics when it writes its head, so that
// the coupling with an external model can read its latest row.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/date.h"
#include "grids/records.h"

namespace statfiles {

// SIGINT is ignored while a statistics file is written; afterwards the
// Ctrl-C handler is installed again (writers) or SIGINT gets its default
// action back (head writers), also when the write ends with an error. A
// periodic write (app/tablefiles.h) leaves SIGINT as it is.
class SigintPause {
 public:
  enum class After { DefaultAction, CtrlCHandler };
  explicit SigintPause(After after);
  ~SigintPause();
  SigintPause(const SigintPause&) = delete;
  SigintPause& operator=(const SigintPause&) = delete;

 private:
  After after;
  bool active;
};

// Closes a stream left open by an error.
class StreamCloser {
 public:
  explicit StreamCloser(std::FILE*& file) : file(file) {}
  ~StreamCloser();
  StreamCloser(const StreamCloser&) = delete;
  StreamCloser& operator=(const StreamCloser&) = delete;

 private:
  std::FILE*& file;
};

}  // namespace statfiles

class diagstream;
class modelobject;

// One entry of the table of statistics. The pointers point into arrays owned
// by the statistic that filled the entry; the entry is free while values is
// null.
struct stattableentry {
  long date[4] = {0, 0, 0, 0};  // year, month, day, hour of the last completed row
  long columnLimit = 0;         // one more than the last column consumers read
  double* values = nullptr;     // latest row, by column 1..
  double* sums = nullptr;       // accumulators of the coupling output, by column
  double* shares = nullptr;     // area share per column (1.0 for the whole area)
  std::string* name = nullptr;  // "<grid>_submodel:<label>"
  std::uint64_t* codes = nullptr;  // zone code per column (0 for the whole area)

  bool IsFree() const { return values == nullptr; }
};

// Entries of the table of statistics the application allocates, and how many
// of them can be taken.
inline constexpr int kStatTableSize = 201;
inline constexpr int kStatTableCount = 200;

// Bytes of buffered rows (8 per column, 32 per row) before a table file is written.
inline constexpr unsigned long kStatBufferBytes = 2097152;
// Rows buffered by the statistics of the whole area only (modes 1 and 3).
inline constexpr unsigned long kWholeAreaRows = 43690;

// The first free entry of table[0..count-1], or -1 when none is free.
int FirstFreeStatEntry(const stattableentry* table, int count);

// Adds weightSum, valueSum and cellWeightSum of in[i] to inout[i] for i < count;
// code and share stay. The sum of zone records over processes.
void AddZoneRecords(const zonerecord* in, zonerecord* inout, int count);

// Mode and steps per row of a statcode: thousands and remainder; mode -1 when
// the code does not switch a statistic on (1000 or less).
struct StatCode {
  int mode = -1;
  int stepsPerRow = 0;
};
StatCode DecodeStatCode(int statcode);

class zonalstatistic {
 public:
  // error is set to 0, or to 1 when the output list names a code without a
  // zone or memory is short (then valid is 0). Nothing is thrown. zoneArray is
  // the address of the owner's zone-record array (indices 0..zoneCount); path
  // is the owner's file name, rewritten in place with the directory in front
  // unless it begins with "/" or "~". outputList is indexed 1..listLength.
  zonalstatistic(int* error, diagstream* diag, stattableentry* table, int tableCount, double** weightGrid,
                 int nrows, int ncols, zonerecord** zoneArray, int zoneCount, int statcode, int precision,
                 std::string& path, const std::string* directory, int listLength, const int* outputList);
  virtual ~zonalstatistic() = default;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  virtual void OpenFile(const char* mode);
  virtual void CloseFile();
  // Appends the buffered rows to the table file and empties the buffer.
  virtual void WriteBuffer();
  virtual void AddValue(int row, int col, int zoneIndex, double value, double weight);
  // AddValue on a zone's record apart from the table: the zones of one
  // statistic summed on different threads each take a copy of Zone(z), add
  // their cells to it and put it back.
  void AddTo(zonerecord& z, int row, int col, double value, double weight) const {
    z.weightSum += weight;
    const bool inside = row >= 1 && col >= 1 && row <= nrows && col <= ncols && weightGrid && weightGrid[row];
    const double w = inside ? weightGrid[row][col] : nodata;
    if (w > -9999) {
      z.cellWeightSum += w * weight;
      z.valueSum += value * w * weight;
    } else {
      z.cellWeightSum += weight;
      z.valueSum += value * weight;
    }
  }
  // AddTo with weight 1 for the cells first..last of a row, in their order,
  // each into the zone zoneOf(column) gives (negative: the cell is not
  // counted): the sums of adding cell by cell, held in registers while the
  // cells stay in one zone and stored when it changes, so that no cell's add
  // waits on the store of the cell before.
  template <class ZoneOf>
  void AddRowRuns(int row, int first, int last, const double* values, ZoneOf&& zoneOf) const {
    const double* weights = row >= 1 && row <= nrows && weightGrid ? weightGrid[row] : nullptr;
    zonerecord* z = nullptr;
    double count = 0, cellWeights = 0, sum = 0;
    const auto put = [&] {
      if (!z) return;
      z->weightSum = count;
      z->cellWeightSum = cellWeights;
      z->valueSum = sum;
    };
    int current = -1;
    for (int c = first; c <= last; ++c) {
      const int k = zoneOf(c);
      if (k < 0) continue;
      if (k != current) {
        put();
        z = &Zone(k);
        current = k;
        count = z->weightSum;
        cellWeights = z->cellWeightSum;
        sum = z->valueSum;
      }
      count += 1;
      const double w = weights && c >= 1 && c <= ncols ? weights[c] : nodata;
      if (w > -9999) {
        cellWeights += w;
        sum += values[c] * w;
      } else {
        cellWeights += 1;
        sum += values[c];
      }
    }
    put();
  }
  zonerecord& Zone(int zoneIndex) const { return Zones()[zoneIndex]; }
  // Starts a new step.
  virtual void ResetZones();
  // Ends a step; reduce > 0 first sums the zone records of all processes on
  // process 0 (collective). Only process 0 keeps rows.
  virtual void FinishStep(const Date& date, int reduce);
  // Creates the file with its head and registers the statistic in the first
  // free entry of the table. Returns that entry's number; 0 when inactive or
  // not on process 0, -1 when the table is full.
  virtual int WriteHeader(const std::string& gridName, const std::string& label, stattableentry* table,
                          int count);
  // Flushes the remaining rows and frees the buffers.
  virtual void Release();

  // The model object whose exchange members sum the zone records over the
  // processes in FinishStep (needed only with more than one process).
  void SetExchange(modelobject* owner) { exchange = owner; }

  int valid = 0;  // 1 after a successful construction

  bool IsActive() const { return mode >= 0; }
  int Mode() const { return mode; }
  int StepsPerRow() const { return stepsPerRow; }
  unsigned long Capacity() const { return capacity; }
  unsigned long RowCount() const { return rowCount; }
  unsigned long ColumnCount() const { return columnCount; }
  int ListLength() const { return listLength; }
  double LastMean() const { return lastMean; }
  const std::string& Path() const { return path; }
  const stattableentry& Entry() const { return entry; }

 protected:

  // The FATAL entry of a failed open with its reason (errno error), and 15.
  [[noreturn]] void ThrowOpenError(int error);
  [[noreturn]] void ThrowCloseError();
  zonerecord* Zones() const { return *zoneArray; }
  // Zone indices of the zone columns in column order: every zone in modes 2
  // and 4, the listed zones in modes 5 and 6, none otherwise.
  std::vector<int> ZoneColumns() const;
  // Number of zone columns the arrays of a row are sized for.
  int SizedZoneColumns() const;
  double* RowValues(unsigned long row) { return rowValues.data() + row * rowStride; }
  // Opens a new row with the date (and the date of the entry).
  void BeginRow(const Date& date);
  // Stores a zone's mean in the next column of the row when the zone has a
  // column in this mode.
  void StoreZoneColumn(int zoneIndex, double mean);
  // Stores the value in the next column of the row and of the entry
  // (zoneIndex 0: the whole area); a value that is not finite ends the run.
  void StoreColumn(double value, int zoneIndex);
  void AddCarries(int firstZone);
  void SaveCarries();
  void ZeroCarries();
  // The mean of a zone record: 0 without weight or cell weight.
  static double ZoneMean(const zonerecord& z);
  // Writes the quoted zone code of every zone column; zeroes the column's
  // values and sums and sets its code in the entry (and in second, if given).
  void WriteZoneLabels(stattableentry* second);
  // Writes the date columns of every buffered row and its values.
  void WriteRows();

  diagstream* diag = nullptr;
  zonerecord** zoneArray = nullptr;
  std::vector<Date> rowDates;       // 1..capacity, reserved; sized to the rows filled so far
  std::vector<double> rowValues;    // (capacity+1) rows of rowStride values, columns from 1, as rowDates
  std::size_t rowStride = 0;
  stattableentry entry;
  std::vector<double> entryValues, entrySums, entryShares;
  std::vector<std::uint64_t> entryCodes;
  std::string nameBuffer;
  unsigned long capacity = 0;
  unsigned long rowCount = 0;
  unsigned long columnCount = 0;
  unsigned long rowColumns = 0;  // of a complete row
  double** weightGrid = nullptr;
  int nrows = 0, ncols = 0;
  double nodata = -9999;
  int zoneCount = 0;
  int precision = 0;
  int mode = -1;
  int stepsPerRow = 0;
  int listLength = 0;
  const int* outputList = nullptr;
  std::string path;
  const std::string* directory = nullptr;
  std::FILE* file = nullptr;
  double lastMean = 0;
  int stepCount = 0;
  std::vector<double> carryWeight, carrySum, carryArea;
  std::vector<int> listIndex;       // 1..listLength: zone index of each listed code
  modelobject* exchange = nullptr;

 private:
  bool Construct(int statcode, std::string& ownerPath);
  bool FindListedZones();
  void Allocate();
};
