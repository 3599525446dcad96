// Zonal statistics tables: accumulation per zone, rows, head and buffer.
#include "grids/zonestat.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <new>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/finite.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/signals.h"
#include "app/stepprofile.h"
#include "app/tablefiles.h"
#include "grids/gridfile.h"

namespace statfiles {

// During a periodic write the object stays inactive, so neither constructor nor destructor touches
// the SIGINT setting. The choice is made once here and kept in active, so both ends agree.
SigintPause::SigintPause(After after) : after(after), active(!tablefiles::InPeriodicWrite()) {
  if (active) std::signal(SIGINT, SIG_IGN);
}

SigintPause::~SigintPause() {
  if (!active) return;
  if (after == After::CtrlCHandler)
    RearmCtrlC();
  else
    DefaultCtrlC();
}

// file refers to the owner's own pointer: after a normal CloseFile it is already null and nothing
// happens here; after a throw the stream is closed and the owner's pointer cleared.
StreamCloser::~StreamCloser() {
  if (file) {
    std::fclose(file);
    file = nullptr;
  }
}

}  // namespace statfiles

namespace {
// Rows the filled part of a buffer grows by.
constexpr std::size_t kRowsPerGrowth = 1024;
}  // namespace

using statfiles::SigintPause;
using statfiles::StreamCloser;

// Entries are numbered from 0 here, unlike the zones and columns, which count from 1. A null table
// gives -1, the same as a full one.
int FirstFreeStatEntry(const stattableentry* table, int count) {
  if (!table) return -1;
  for (int i = 0; i < count; ++i)
    if (table[i].IsFree()) return i;
  return -1;
}

void AddZoneRecords(const zonerecord* in, zonerecord* inout, int count) {
  for (int i = 0; i < count; ++i) {
    inout[i].weightSum += in[i].weightSum;
    inout[i].valueSum += in[i].valueSum;
    inout[i].cellWeightSum += in[i].cellWeightSum;
  }
}

// 2024 gives mode 2 with 24 steps per row, 1001 gives mode 1 with one step. 1000 and below,
// negatives included, keep the defaults, so mode is -1.
StatCode DecodeStatCode(int statcode) {
  if (statcode <= 1000) return {};
  return {statcode / 1000, statcode % 1000};
}

zonalstatistic::zonalstatistic(int* error, diagstream* diag_, stattableentry*, int, double** weightGrid_,
                               int nrows_, int ncols_, zonerecord** zoneArray_, int zoneCount_, int statcode,
                               int precision_, std::string& ownerPath, const std::string* directory_,
                               int listLength_, const int* outputList_)
    : diag(diag_),
      zoneArray(zoneArray_),
      weightGrid(weightGrid_),
      nrows(nrows_),
      ncols(ncols_),
      zoneCount(zoneCount_),
      precision(precision_),
      listLength(listLength_),
      outputList(outputList_),
      directory(directory_) {
  *error = 0;
  // A statcode that switches the statistic off also counts as success: valid becomes 1 while
  // IsActive stays false.
  if (!Construct(statcode, ownerPath)) {
    *error = kStatisticSetupFailed;
    valid = 0;
    return;
  }
  valid = 1;
}

bool zonalstatistic::Construct(int statcode, std::string& ownerPath) {
  const StatCode code = DecodeStatCode(statcode);
  mode = code.mode;
  // An inactive statistic stops here: no buffers, path stays empty and the owner's file name is
  // not rewritten.
  if (mode < 0) return true;
  stepsPerRow = code.stepsPerRow;
  nodata = -9999;
  // The list can't be longer than the number of zones, and a negative length becomes 0. This has
  // to precede FindListedZones and Allocate, which size their arrays by listLength.
  listLength = std::clamp(listLength, 0, std::max(zoneCount, 0));
  if (!outputList) listLength = 0;
  // The directory is put in front as it stands, with no separator added: "out/" and "q.txt" give
  // "out/q.txt".
  if (directory && !(ownerPath.starts_with('/') || ownerPath.starts_with('~'))) ownerPath = *directory + ownerPath;
  path = ownerPath;
  if (!FindListedZones()) return false;
  try {
    Allocate();
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
    return false;
  }
  return true;
}

// Resolves each listed code to its zone index, so that ZoneColumns needs no search later. An empty
// list succeeds and leaves listIndex empty.
bool zonalstatistic::FindListedZones() {
  if (listLength <= 0) return true;
  listIndex.assign(static_cast<std::size_t>(listLength) + 1, 0);
  const zonerecord* z = Zones();
  for (int i = 1; i <= listLength; ++i) {
    int found = 0;
    // The list is expected in zone order, so its i-th code can't lie before zone i and the search
    // starts there. With zones 10, 20, 30 and the list 20, 30 the indices found are 2 and 3.
    // StoreZoneColumn depends on the same order.
    for (int j = i; j <= zoneCount && !found; ++j)
      if (static_cast<long>(z[j].code) == outputList[i]) found = j;
    if (!found) {
      *diag << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
            << outputList[i] << ")" << "[end-entry]";
      return false;
    }
    listIndex[static_cast<std::size_t>(i)] = found;
  }
  return true;
}

int zonalstatistic::SizedZoneColumns() const {
  if (mode == 1 || mode == 3) return 0;
  if (mode == 2 || mode == 4) return zoneCount;
  return listLength;
}

void zonalstatistic::Allocate() {
  const int n = SizedZoneColumns();
  // A row takes 8 bytes per zone column, 8 for the whole area and 32 for the date. With 10 zone
  // columns that is 120 bytes, so 2097152 / 120 gives 17476 rows.
  if (mode == 1 || mode == 3)
    capacity = kWholeAreaRows;
  else
    capacity = kStatBufferBytes / ((static_cast<unsigned long>(n) + 1) * 8 + 32);
  // From 262140 zone columns on, one row exceeds the buffer size and the division gives 0. One row
  // is then kept and written at once.
  if (capacity == 0) capacity = 1;
  // Column 0 is unused, 1..n hold the zones and n + 1 the whole area, hence n + 2 values per row.
  rowStride = static_cast<std::size_t>(n) + 2;
  // The buffer is reserved whole but filled row by row (BeginRow): a run
  // shorter than the buffer touches only the memory of its rows.
  rowDates.clear();
  rowValues.clear();
  // Row 0 is unused, hence capacity + 1. Reserving everything now makes a shortage of memory show
  // up in Construct, which catches bad_alloc, and not in the middle of a run.
  rowDates.reserve(capacity + 1);
  rowValues.reserve((capacity + 1) * rowStride);
  rowDates.resize(1);
  rowValues.resize(rowStride, 0.0);
  entryValues.assign(rowStride, 0.0);
  entrySums.assign(rowStride, 0.0);
  entryShares.assign(rowStride, 0.0);
  entryCodes.assign(rowStride, 0);
  nameBuffer.clear();
  entry = stattableentry{};
  entry.columnLimit = (mode == 1 || mode == 3) ? 2 : n + 1;
  // These pointers lead into the vectors sized just above. Resizing one of them later would leave
  // entry, and the copy WriteHeader puts in the table, pointing at freed memory.
  entry.values = entryValues.data();
  entry.sums = entrySums.data();
  entry.shares = entryShares.data();
  entry.codes = entryCodes.data();
  entry.name = &nameBuffer;

  zonerecord* z = Zones();
  // Index 0 is cleared too, so the owner's array must hold zoneCount + 1 records.
  for (int i = 0; i <= zoneCount; ++i) z[i].weightSum = z[i].valueSum = z[i].cellWeightSum = 0;
  // With one step per row nothing is carried over, and the carry vectors stay empty.
  if (stepsPerRow > 1) {
    const std::size_t size = static_cast<std::size_t>(zoneCount) + 1;
    carryWeight.assign(size, 0.0);
    carrySum.assign(size, 0.0);
    carryArea.assign(size, 0.0);
  }
}

// The order here must match the order in which FinishStep stores the means, or the head labels
// would stand over the wrong columns.
std::vector<int> zonalstatistic::ZoneColumns() const {
  std::vector<int> columns;
  if (mode == 2 || mode == 4) {
    for (int i = 1; i <= zoneCount; ++i) columns.push_back(i);
  } else if (mode == 5 || mode == 6) {
    for (int k = 1; k <= listLength; ++k) columns.push_back(listIndex[static_cast<std::size_t>(k)]);
  }
  return columns;
}

void zonalstatistic::ThrowOpenError(int error) {
  *diag << "FATAL: error opening \n" << path << " (" << tablefiles::OpenFailure(path, error) << ")" << "[end-entry]";
  throw kStatFileOpenError;
}

void zonalstatistic::ThrowCloseError() {
  *diag << "FATAL: cannot close " << path << "[end-entry]";
  throw kStatFileCloseError;
}

void zonalstatistic::OpenFile(const char* fileMode) {
  // release() hands the stream over to file, so from here on CloseFile or a StreamCloser has to
  // close it.
  file = safeopen::OpenStream(tablefiles::OpenName(path, fileMode[0] == 'w'), fileMode).release();
  if (!file) ThrowOpenError(errno);
}

void zonalstatistic::CloseFile() {
  if (!file) return;
  const int rc = std::fclose(file);
  // Cleared before the result is tested: if ThrowCloseError throws, a StreamCloser further up must
  // not close the stream a second time.
  file = nullptr;
  if (rc != 0) ThrowCloseError();
}

// zoneIndex is not checked and must lie in 0..zoneCount.
void zonalstatistic::AddValue(int row, int col, int zoneIndex, double value, double weight) {
  if (!IsActive()) return;
  AddTo(Zones()[zoneIndex], row, col, value, weight);
}

void zonalstatistic::ResetZones() {
  if (!IsActive()) return;
  // FinishStep completes a row only when this count equals stepsPerRow exactly, so ResetZones must
  // run once per step.
  ++stepCount;
  zonerecord* z = Zones();
  for (int i = 0; i <= zoneCount; ++i) z[i].weightSum = z[i].valueSum = z[i].cellWeightSum = 0;
}

// valueSum already contains the cell weights. Cells of 4 with weight 1 and 10 with weight 0.5 give
// 9 / 1.5 = 6.
double zonalstatistic::ZoneMean(const zonerecord& z) {
  // A zone whose cells all carry a cell weight of 0 has no mean either.
  if (z.weightSum > 0 && z.cellWeightSum != 0) return z.valueSum / z.cellWeightSum;
  return 0;
}

// Adds the totals of the row's earlier steps to the current step. Modes 1, 2 and 5 carry the
// weights as well and so average over time; the others carry only the values and so add up over
// time. For one cell of weight 1 with 2 and then 4, mode 2 gives 6 / 2 = 3 and mode 4 gives 6 / 1
// = 6.
void zonalstatistic::AddCarries(int firstZone) {
  const bool meanInTime = mode == 1 || mode == 2 || mode == 5;
  zonerecord* z = Zones();
  for (int i = firstZone; i <= zoneCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    z[i].valueSum += carrySum[k];
    if (meanInTime) {
      z[i].weightSum += carryWeight[k];
      z[i].cellWeightSum += carryArea[k];
    }
  }
}

// Runs after AddCarries, so what is saved are running totals since the row began, not the last
// step alone. They have to be kept apart because ResetZones clears the zone records.
void zonalstatistic::SaveCarries() {
  const zonerecord* z = Zones();
  for (int i = 0; i <= zoneCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    carrySum[k] = z[i].valueSum;
    carryWeight[k] = z[i].weightSum;
    carryArea[k] = z[i].cellWeightSum;
  }
}

void zonalstatistic::ZeroCarries() {
  std::fill(carrySum.begin(), carrySum.end(), 0.0);
  std::fill(carryWeight.begin(), carryWeight.end(), 0.0);
  std::fill(carryArea.begin(), carryArea.end(), 0.0);
}

// rowCount is raised first because rows count from 1. FinishStep empties a full buffer, which
// keeps rowCount within capacity here.
void zonalstatistic::BeginRow(const Date& date) {
  ++rowCount;
  if (rowCount >= rowDates.size()) {  // within the reserved buffer: nothing moves
    // The first row grows the size from 1 to 1025 and row 1025 grows it to 2049, up to capacity +
    // 1. After a flush the size stays, and rows are filled again from 1.
    const std::size_t rows = std::min<std::size_t>(capacity + 1, rowCount + kRowsPerGrowth);
    rowDates.resize(rows);
    rowValues.resize(rows * rowStride, 0.0);
  }
  columnCount = 0;
  rowDates[rowCount] = date;
  entry.date[0] = date.year;
  entry.date[1] = date.month;
  entry.date[2] = date.day;
  entry.date[3] = date.hour;
}

void zonalstatistic::StoreColumn(double value, int zoneIndex) {
  if (!std::isfinite(value)) {
    const std::string where =
        zoneIndex > 0 ? "of subbasin " + std::to_string(static_cast<long long>(Zones()[zoneIndex].code))
                      : std::string("of the whole area");
    // Copied before rowCount is lowered, since the message needs the date of the failing row.
    const Date step = rowDates[rowCount];
    --rowCount;  // the row is not complete: it never reaches the file
    columnCount = rowCount > 0 ? rowColumns : 0;  // those of the rows before it, which still may
    finitecheck::Fail(*diag, "statistics table " + path, where, value, step);
  }
  // Column 0 is unused, so the count is raised before storing and then names the column just
  // filled.
  ++columnCount;
  RowValues(rowCount)[columnCount] = value;
  // The table's copy of the entry points at this array and so sees the new value at once.
  entryValues[columnCount] = value;
}

void zonalstatistic::StoreZoneColumn(int zoneIndex, double mean) {
  if (mode == 2 || mode == 4) {
    StoreColumn(mean, zoneIndex);
  } else if (mode == 5 || mode == 6) {
    // Zones arrive in index order, and only the next listed code is compared. With zones 10, 20,
    // 30 and the list 10, 30, zone 20 is compared with 30 and skipped, then zone 30 goes to column
    // 2. The length test comes first so that outputList is not read past its end.
    const auto next = static_cast<long>(columnCount) + 1;
    if (static_cast<long>(columnCount) < listLength &&
        static_cast<long>(Zones()[zoneIndex].code) == outputList[next])
      StoreColumn(mean, zoneIndex);
  }
}

void zonalstatistic::FinishStep(const Date& date, int reduce) {
  if (!IsActive()) return;
  // The reduction is collective, so it has to come before the return of the other processes below;
  // otherwise process 0 would wait for them.
  if (reduce > 0) {
    if (exchange) {
      exchange->MPIReduceZoneRecords(Zones(), zoneCount, true);
    } else if (parallel::WorldSize() > 1) {
      *diag << "FATAL: zonal statistic " << path << " cannot sum its zones over " << parallel::WorldSize()
            << " processes without a model object for the exchange" << "[end-entry]";
      throw kStatisticSetupFailed;
    }
  }
  if (parallel::WorldRank() != 0) return;

  if (stepsPerRow > 1) AddCarries(0);
  // For statcode 2024, steps 1 to 23 only update the carries and the 24th writes the row.
  const bool completesRow = stepCount == stepsPerRow;
  // The row must be open before the loop, as StoreZoneColumn writes into the current row.
  if (completesRow) BeginRow(date);

  double totalSum = 0, totalWeight = 0;
  const zonerecord* z = Zones();
  // Zone 0 stays out of the whole-area totals. These are a ratio of sums, not a mean of zone
  // means: sums 9 and 10 over weights 3 and 1 give 19 / 4 = 4.75, not 6.5. lastMean ends as the
  // mean of the last zone, also in steps that complete no row.
  for (int i = 1; i <= zoneCount; ++i) {
    lastMean = ZoneMean(z[i]);
    totalSum += z[i].valueSum;
    totalWeight += z[i].cellWeightSum;
    if (completesRow) StoreZoneColumn(i, lastMean);
  }
  const double wholeArea = totalWeight > 0 ? totalSum / totalWeight : 0;
  if (stepsPerRow > 1) SaveCarries();
  if (!completesRow) return;

  // Stored after all zones, so the whole area takes the last column, under the head's tot_average.
  StoreColumn(wholeArea, 0);
  // Remembered so that StoreColumn can restore the width of the complete rows when a later row
  // breaks off.
  rowColumns = columnCount;
  ZeroCarries();
  stepCount = 0;
  // Written as soon as the last row is filled, so BeginRow finds room for the next one.
  if (rowCount >= capacity) WriteBuffer();
}

// Needs an open file. Columns are counted in ZoneColumns order, the same numbering that
// StoreColumn uses.
void zonalstatistic::WriteZoneLabels(stattableentry* second) {
  const zonerecord* z = Zones();
  std::size_t column = 0;
  for (const int i : ZoneColumns()) {
    ++column;
    std::fprintf(file, "\t\"%.0lf\"", z[i].code);
    const auto code = static_cast<std::uint64_t>(z[i].code);
    entryValues[column] = 0;
    entrySums[column] = 0;
    entryCodes[column] = code;
    if (second) {
      second->values[column] = 0;
      second->codes[column] = code;
    }
  }
}

int zonalstatistic::WriteHeader(const std::string& gridName, const std::string& label, stattableentry* table,
                                int count) {
  if (!IsActive() || parallel::WorldRank() != 0) return 0;
  SigintPause pause(SigintPause::After::DefaultAction);
  // "wt" empties an existing file, so the head must be written before the first WriteBuffer, which
  // appends.
  OpenFile("wt");
  StreamCloser closer(file);
  const int slot = FirstFreeStatEntry(table, count);
  // The table gets a copy, but its pointers lead into this object's arrays: the codes, shares and
  // name filled in below show through it. A full table only skips this step; the head is still
  // written.
  if (slot >= 0) table[slot] = entry;

  std::fputs("YY\tMM\tDD\tHH", file);
  WriteZoneLabels(nullptr);
  std::fputs("\ttot_average\n", file);

  nameBuffer = gridName + "_submodel:" + label;
  std::fprintf(file, "%s\n", nameBuffer.c_str());

  std::fputs("--\t--\t--\t--", file);
  const zonerecord* z = Zones();
  std::size_t column = 0;
  for (const int i : ZoneColumns()) {
    ++column;
    std::fprintf(file, "\t%.7lf", z[i].share);
    entryShares[column] = z[i].share;
  }
  // The whole-area column follows the zone columns, and its share is the fixed 1.0 also printed in
  // the file.
  const auto whole = static_cast<std::size_t>(SizedZoneColumns()) + 1;
  entryValues[whole] = 0;
  entrySums[whole] = 0;
  entryCodes[whole] = 0;
  entryShares[whole] = 1.0;
  std::fputs("\t1.0000\n", file);
  CloseFile();
  return slot;
}

namespace {

// "%2d": the number right-aligned in two characters.
void AppendTwoWide(std::string& out, int v) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  // 7 becomes " 7"; a year such as 2024 is longer than two characters and is appended unpadded.
  if (end - digits < 2) out += ' ';
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// Each row as "%2d\t%2d\t%2d\t%2d" and "\t%.*f" (or "\t%.6g" above a
// precision of 98) per value would format it, in one write of the rows.
void zonalstatistic::WriteRows() {
  std::string text;
  // About what the rows take: the date, and a tab, sign, point and digits per value.
  const unsigned long width = precision > 98 ? 14 : static_cast<unsigned long>(std::max(precision, 0)) + 8;
  // Only an estimate to avoid regrowth; longer numbers still fit because the string grows. 100
  // rows of 11 columns at precision 4 reserve 100 * (12 + 11 * 12) = 14400 characters.
  text.reserve(rowCount * (12 + columnCount * width));
  std::array<char, gridfile::kFixedChars> number;
  char* const numberEnd = number.data() + number.size();
  for (unsigned long r = 1; r <= rowCount; ++r) {
    const Date& d = rowDates[r];
    AppendTwoWide(text, d.year);
    for (const int v : {d.month, d.day, d.hour}) {
      text += '\t';
      AppendTwoWide(text, v);
    }
    const double* values = RowValues(r);
    // One columnCount serves all buffered rows, so each must have the same width; StoreColumn
    // restores it when it drops an incomplete row.
    for (unsigned long c = 1; c <= columnCount; ++c) {
      text += '\t';
      char* end = precision > 98 ? gridfile::FormatG(number.data(), numberEnd, values[c])
                                 : gridfile::FormatFixed(number.data(), numberEnd, values[c], precision);
      text.append(number.data(), static_cast<std::size_t>(end - number.data()));
    }
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), file);
}

void zonalstatistic::WriteBuffer() {
  const stepprofile::Scope output(stepprofile::kOutput);
  // An empty buffer returns before the file is opened. This also covers processes other than 0,
  // which never begin a row.
  if (!IsActive() || rowCount == 0) return;
  SigintPause pause(SigintPause::After::CtrlCHandler);
  *diag << "write " << path;
  OpenFile("a+");
  StreamCloser closer(file);
  WriteRows();
  CloseFile();
  *diag << "(" << rowCount * 8 * (columnCount + 4) << " of " << kStatBufferBytes << " buffer-bytes)" << "[end-entry]";
  // Reached only if opening and closing did not throw, and after the message above has used both
  // counts. The vectors keep their size for the next rows.
  rowCount = 0;
  columnCount = 0;
}

void zonalstatistic::Release() {
  if (!IsActive()) return;
  // Must come before the buffers are freed and mode is reset, since WriteBuffer needs both.
  if (rowCount > 0 && valid == 1) WriteBuffer();
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<Date>().swap(rowDates);
  std::vector<double>().swap(rowValues);
  std::vector<double>().swap(entryValues);
  std::vector<double>().swap(entrySums);
  std::vector<double>().swap(entryShares);
  std::vector<std::uint64_t>().swap(entryCodes);
  std::string().swap(nameBuffer);
  std::vector<int>().swap(listIndex);
  std::vector<double>().swap(carryWeight);
  std::vector<double>().swap(carrySum);
  std::vector<double>().swap(carryArea);
  // Drops the pointers into the arrays just freed.
  entry = stattableentry{};
  mode = -1;  // released: every further call returns at once
}
