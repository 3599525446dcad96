// Sections that a sub-model adds to the storage content file for state that
// the sections of the routing, the soil model, the surface routing and the
// snow model do not hold (the irrigation, the evapotranspiration): a head
// line "[<name>]", then labelled lines of numbers written with 17
// significant digits, so that a continued run starts from the very values
// the run that wrote them ended with. A reader that does not find its
// section (a file of an older run) leaves its start values as they are.
//
// Cell values are those of every cell of the basin (inside the zone grid) in
// row-major order, whatever the division among the processes: process 0
// gathers them from the owners and writes them into its own file, and at the
// start of a continued run reads them and hands each process its cells. A
// state written on one division thus continues on any other (a file of one
// process of an older build has the same layout). The gathers and scatters
// are exchanges: every process calls them, in the same order.
#pragma once

#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cfile.h"
#include "app/domain.h"
#include "app/funcref.h"

class diagstream;
class modelobject;

namespace statesection {

// The added section of one sub-model in the storage content file of process
// 0 (the soil model's file name, handed over at set-up).
class AddedSection {
 public:
  // head: the section's head line, "[<name>]".
  AddedSection(modelobject& owner, std::string head) : owner_(owner), head_(std::move(head)) {}

  // Keeps the file name (none: nothing is read or written); true when the
  // read code asks for the state (any code but 0, 2 and 4).
  bool Keep(const std::string* fileName, int readCode);
  bool Kept() const { return !fileName_.empty(); }

  // ---- reading (every process calls Read; read runs on process 0) ----
  // Process 0 opens its storage content file, reads on to the section and
  // has read take its values; true on every process when the section was
  // found, false after a WARNING when the file or the section is missing
  // (the start values stay). A failure of read ends the run on process 0,
  // which ends all processes.
  bool Read(FunctionRef<void(std::FILE*)> read);
  // The count line of the basin's cells, which must be the run's (kStorageContentMismatch).
  void ReadCellCount(std::FILE* file, const double* const* zoneGrid);
  // count numbers and the label line after them; FATAL (kStorageContentMismatch)
  // when fewer stand there or one is not a finite number, naming the value.
  std::vector<double> ReadNumbers(std::FILE* file, std::size_t count, const std::string& what);
  // One count (the number before a label) that must lie in lowest..highest.
  long ReadBoundedCount(std::FILE* file, long lowest, long highest, const std::string& what);
  // A count line that a file of an older run does not hold: false when the
  // line is blank, a section head or the end of the file; FATAL
  // (kStorageContentMismatch) when it holds no whole number, naming what.
  bool ReadOptionalCount(std::FILE* file, long& count, const std::string& what);
  // A value read as a number that the run takes as a whole one (a code, an id,
  // a row): FATAL (kStorageContentMismatch) naming position, the value and the
  // bounds when it is no whole number from lowest to highest.
  void RequireWholeNumber(double value, const std::string& position, int lowest = std::numeric_limits<int>::min(),
                          int highest = std::numeric_limits<int>::max());

  // ---- exchanges (every process) ----
  // The values of a grid (the levels 0..levels-1 of a stack, cell by cell)
  // at the basin's cells on process 0; empty elsewhere.
  std::vector<double> Gather(const double* const* zoneGrid, double** grid);
  std::vector<double> GatherLevels(const double* const* zoneGrid, double*** stack, std::size_t levels);
  // Process 0's values, in the order Gather gives them, into every process's own cells.
  void Scatter(const double* const* zoneGrid, double** grid, std::span<const double> values);
  void ScatterLevels(const double* const* zoneGrid, double*** stack, std::size_t levels, std::span<const double> values);
  // Process 0's values on every process.
  void Share(std::span<double> values);

  // ---- writing (process 0) ----
  // The file of the new state with the section head written: appended to
  // or started; FATAL (kWriteError) when it cannot be opened.
  std::FILE* OpenForWriting(bool append = true);
  // Writes the count line of the basin's cells.
  void WriteCellCount(std::FILE* file, std::size_t cells);
  // Closes the file; FATAL (kWriteError) when the section did not reach it.
  void FinishWriting();

  // FATAL (kStorageContentMismatch): what the section holds does not fit the run.
  [[noreturn]] void Mismatch(const std::string& what, double expected, double found);
  bool OnProcess0() const;

 private:
  std::FILE* OpenForReading();
  void ScatterInto(const double* const* zoneGrid, std::size_t levels, std::span<const double> values,
                   FunctionRef<void(int, int, std::size_t, double)> set);
  modelobject& owner_;
  std::string head_, fileName_, path_;
  CFile file_;
};

// Reads on to the line after the one that holds exactly head; false when
// the file ends first.
bool Seek(std::FILE* file, std::string_view head);

// Writes the values, ten per line, then the label on a line of its own.
void WriteValues(std::FILE* file, std::span<const double> values, std::string_view label);
// Reads values.size() numbers and the label line after them; the count of
// numbers read and found finite (values.size() when all are).
std::size_t ReadValues(std::FILE* file, std::span<double> values);
// What the line of a count held.
enum class CountLine {
  kRead,        // a whole number, then the label
  kAbsent,      // a blank line, a section head or the end of the file
  kUnreadable,  // a first word that is no whole number in a long's range (nan, inf, 1.5, 1e999)
};
// Reads the line of one count (the number before a label); word is its first
// word. count is left as it is unless the line reads.
CountLine ReadCountLine(std::FILE* file, long& count, std::string& word);
// Reads one count (the number before a label) and skips the label; false
// when the line holds no whole number.
bool ReadCount(std::FILE* file, long& count);
// A whole number in an int's range: the whole of word, digits after an
// optional minus.
bool ParseWholeNumber(std::string_view word, int& value);

// FATAL (kStorageContentMismatch): the storage content file at path holds a
// value that is no finite number (nan, inf, or beyond a double's range) in
// the section at the position described: the state of a run that went wrong.
[[noreturn]] void NotFinite(diagstream& diag, const std::string& path, std::string_view section,
                            const std::string& position);
// A store of the section (water held, never negative): FATAL
// (kStorageContentMismatch) as NotFinite for a value that is no finite number,
// and naming the value and the bound 0 for a negative one (a state changed
// between two runs).
void CheckStore(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                double value);
// A value of the section that must lie in lowest..highest: FATAL
// (kStorageContentMismatch) as NotFinite for one that is no finite number,
// else naming what the value is ("store", "share"), the value, the bound it
// passed and what that bound is (lowestName, highestName). CheckStore is
// this with the bounds 0 and none.
void CheckWithin(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                 std::string_view what, double value, double lowest, std::string_view lowestName, double highest,
                 std::string_view highestName);
// A store that holds water, at most highest (the bound of what a store can
// hold, named by highestName).
void CheckStoreAtMost(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                      double value, double highest, std::string_view highestName);
// FATAL (kStorageContentMismatch): the storage content file at path holds
// word (none: a blank line) where the section holds a count or a position,
// a whole number.
[[noreturn]] void NotACount(diagstream& diag, const std::string& path, std::string_view section,
                            const std::string& position, const std::string& word);

// body(row, column) for every own cell inside the zone grid, row-major.
template <class Body>
void ForEachOwnCell(const Domain& domain, const double* const* zoneGrid, Body&& body) {
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const ColumnRange range = domain.ValidColumnRange(r);
    for (int c = range.first; c <= range.last; ++c)
      if (zoneGrid[r][c] > domain.nodata && domain.IsOwnCell(r, c)) body(r, c);
  }
}

// body(row, column) for every cell of the basin inside the zone grid,
// row-major (process 0, which holds the whole zone grid).
template <class Body>
void ForEachBasinCell(const Domain& domain, const double* const* zoneGrid, Body&& body) {
  for (int r = 1; r <= domain.nrows; ++r) {
    const ColumnRange range = domain.ValidColumnRange(r);
    for (int c = range.first; c <= range.last; ++c)
      if (zoneGrid[r][c] > domain.nodata) body(r, c);
  }
}

long BasinCellCount(const Domain& domain, const double* const* zoneGrid);

}  // namespace statesection
