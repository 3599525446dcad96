// Sections that a sub-model adds to the storage content file for state that
// the sections of the routing, the soil model, the surface routing and the
// snow model do not hold (the irrigation, the evapotranspiration): a head
// line "[<name>]", then labelled lines of numbers written with 17
// significant digits, so that a continued run starts from the very values
// the run that wrote them ended with. Cell values are those of the
// process's own cells in row-major order. A reader that does not find its
// section (a file of an older run) leaves its start values as they are.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cfile.h"
#include "app/domain.h"

class modelobject;

namespace statesection {

// The added section of one sub-model in the storage content file of its
// process (the soil model's file name, handed over at set-up).
class AddedSection {
 public:
  // head: the section's head line, "[<name>]".
  AddedSection(modelobject& owner, std::string head) : owner_(owner), head_(std::move(head)) {}

  // Keeps the file name (none: nothing is read or written); true when the
  // read code asks for the state (any code but 0, 2 and 4).
  bool Keep(const std::string* fileName, int readCode);
  bool Kept() const { return !fileName_.empty(); }
  // The file of the continued run, read on to the section: null after a
  // WARNING when the file or the section is missing (the start values stay).
  std::FILE* OpenForReading();
  // The file of the new state with the section head written: appended to
  // or started; FATAL (kWriteError) when it cannot be opened.
  std::FILE* OpenForWriting(bool append = true);
  // Closes the file; FATAL (kWriteError) when the section did not reach it.
  void FinishWriting();
  void FinishReading() { file_.close(); }
  // FATAL (kStorageContentMismatch): what the section holds does not fit the run.
  [[noreturn]] void Mismatch(const std::string& what, double expected, double found);

 private:
  modelobject& owner_;
  std::string head_, fileName_, path_;
  CFile file_;
};

// Reads on to the line after the one that holds exactly head; false when
// the file ends first.
bool Seek(std::FILE* file, std::string_view head);

// Writes the values, ten per line, then the label on a line of its own.
void WriteValues(std::FILE* file, std::span<const double> values, std::string_view label);
// Reads values.size() numbers and the label line after them; false when
// fewer numbers stand there.
bool ReadValues(std::FILE* file, std::span<double> values);
// Reads one count (the number before a label) and skips the label.
bool ReadCount(std::FILE* file, long& count);

// body(row, column) for every own cell inside the zone grid, row-major.
template <class Body>
void ForEachOwnCell(const Domain& domain, double** zoneGrid, Body&& body) {
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const ColumnRange range = domain.ValidColumnRange(r);
    for (int c = range.first; c <= range.last; ++c)
      if (zoneGrid[r][c] > domain.nodata && domain.IsOwnCell(r, c)) body(r, c);
  }
}

// The own cells' values of a grid, and the same put back.
std::vector<double> OwnCellValues(const Domain& domain, double** zoneGrid, double** grid);
void SetOwnCellValues(const Domain& domain, double** zoneGrid, double** grid, std::span<const double> values);
long OwnCellCount(const Domain& domain, double** zoneGrid);

}  // namespace statesection
