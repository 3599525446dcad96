/*
 * Reads and writes headed sections of the storage content file and moves their cell values between
 * process 0 and the grids of the processes. On the way in, process 0 opens the file, seeks the
 * head, reads the numbers in file order and hands them out through Share, Scatter or
 * ScatterLevels; on the way out Gather or GatherLevels collects them before they are written.
 * AddedSection keeps the open file and its path between these calls, so opening comes first and
 * closing last. The free functions below it fix the text layout and the checks. A missing file or
 * section only warns, while content that doesn't fit is logged as FATAL and thrown as
 * kStorageContentMismatch.
 */
#include "app/statesection.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/safeopen.h"

namespace statesection {

namespace {

// Layout only: ReadValues takes numbers through fscanf, which passes over blanks and line feeds
// alike, so files written with another width still read.
constexpr std::size_t kValuesPerLine = 10;
// The count line of an older build, whose sections held the cells of each process.
constexpr std::string_view kOwnCellsLabel = "(cells of this process)";

bool SkipLine(std::FILE* file) {
  std::string rest;
  return ReadLineWithFeed(file, rest);
}

}  // namespace

// The name is stored whatever the read code, because OpenForWriting needs it also in a run that
// reads no state. Codes 0, 2 and 4 give false here.
bool AddedSection::Keep(const std::string* fileName, int readCode) {
  fileName_ = fileName ? *fileName : std::string();
  return Kept() && readCode != 0 && readCode != 2 && readCode != 4;
}

bool AddedSection::OnProcess0() const { return owner_.domain.mpiRank == 0; }

// On success the stream stands on the line after the head. A null return means the caller keeps
// its start values; file_ remains the owner of the stream that is returned.
std::FILE* AddedSection::OpenForReading() {
  path_ = fileName_;
  owner_.PrependDirectory(owner_.initialStateDirectory, path_);
  file_ = OpenInputFile(*owner_.diag, path_, kStorageFileOpenError);
  if (!file_) {
    *owner_.diag << "WARNING: " << owner_.name << ": storage content file " << path_
                 << " cannot be opened: it starts from its start values" << "[end-entry]";
    return nullptr;
  }
  if (!Seek(file_, head_)) {
    *owner_.diag << "WARNING: " << owner_.name << ": no section " << head_ << " in the storage content file "
                 << path_ << " (written by an older run): it starts from its start values" << "[end-entry]";
    file_.close();
    return nullptr;
  }
  return file_;
}

// Every process must call this, since the outcome is broadcast. The callback runs on process 0
// alone, so what it reads still has to be passed on by Share or a scatter.
bool AddedSection::Read(FunctionRef<void(std::FILE*)> read) {
  int found = 0;
  if (OnProcess0()) {
    if (std::FILE* file = OpenForReading()) {
      read(file);
      file_.close();
      found = 1;
    }
  }
  return owner_.domain.mpiSize > 1 ? parallel::BroadcastInt(found) != 0 : found != 0;
}

// A count equal to the basin's is accepted before the label is looked at, so an older state
// written by one process passes. With 1200 basin cells, "300 (cells of this process)" gets the
// message on older builds, and any other count goes to Mismatch; an unreadable one is reported as
// -1.
void AddedSection::ReadCellCount(std::FILE* file, const double* const* zoneGrid) {
  const long cells = BasinCellCount(owner_.domain, zoneGrid);
  long count = -1;
  std::string label;
  if (std::fscanf(file, "%ld", &count) == 1 && ReadLineWithFeed(file, label) && count == cells) return;
  if (label.find(kOwnCellsLabel) != std::string::npos)
    *owner_.diag << "FATAL: the section " << head_ << " of " << path_ << " holds the " << count
                 << " cells of one process (a state written on several processes by an older build, each process's "
                    "cells in its own file); the basin has "
                 << cells << " cells: continue that state with the build that wrote it, or start anew"
                 << "[end-entry]";
  else
    Mismatch("number of cells", static_cast<double>(cells), static_cast<double>(count));
  file_.close();
  throw kStorageContentMismatch;
}

// Both failure calls throw, so a short vector is never returned. If the third of five values is
// nan, ReadValues returns 2 and the message names value 3.
std::vector<double> AddedSection::ReadNumbers(std::FILE* file, std::size_t count, const std::string& what) {
  std::vector<double> values(count);
  const std::size_t read = ReadValues(file, values);
  if (read == count) return values;
  // ReadValues stops at the first value that is missing (left 0) or not finite.
  if (std::isfinite(values[read])) Mismatch(what, static_cast<double>(count), static_cast<double>(read));
  // NotFinite is a free function that doesn't know file_, so the file is closed here; Mismatch
  // closes it itself.
  file_.close();
  NotFinite(*owner_.diag, path_, head_, "value " + std::to_string(read + 1) + " of " + what);
}

long AddedSection::ReadBoundedCount(std::FILE* file, long lowest, long highest, const std::string& what) {
  // ReadCount leaves count untouched when it fails, so a missing count is reported as a number
  // outside the range: with bounds 1 to 10 it shows as 0.
  long count = lowest - 1;
  if (!ReadCount(file, count) || count < lowest || count > highest)
    Mismatch(what, static_cast<double>(highest), static_cast<double>(count));
  return count;
}

// False means that the line is blank, starts another section or lies past the end of the file.
// That line is consumed all the same, which does no harm to later sections because OpenForReading
// opens the file anew for each.
bool AddedSection::ReadOptionalCount(std::FILE* file, long& count, const std::string& what) {
  std::string word;
  switch (ReadCountLine(file, count, word)) {
    case CountLine::kRead:
      return true;
    case CountLine::kAbsent:
      return false;
    case CountLine::kUnreadable:
      break;
  }
  file_.close();
  NotACount(*owner_.diag, path_, head_, what, word);
}

void AddedSection::RequireWholeNumber(double value, const std::string& position, int lowest, int highest) {
  // A nan fails the comparisons and is refused too; 3.0 passes, 3.5 does not.
  if (value >= lowest && value <= highest && value == std::trunc(value)) return;
  file_.close();
  *owner_.diag << "FATAL: the storage content file " << path_ << " holds " << value << " in the section " << head_
               << " at " << position << ", where a whole number from " << lowest << " to " << highest
               << " stands: a state file that was changed, or written by a run that went wrong, cannot be continued"
               << "[end-entry]";
  throw kStorageContentMismatch;
}

// Collective: every process calls it, and all but process 0 get an empty vector. The order is that
// of ForEachBasinCell, which ScatterInto follows when it puts the values back.
std::vector<double> AddedSection::Gather(const double* const* zoneGrid, double** grid) {
  const Matrix all = owner_.MPIGatherGridCopy(0, grid);
  std::vector<double> values;
  if (!OnProcess0()) return values;
  ForEachBasinCell(owner_.domain, zoneGrid, [&](int r, int c) { values.push_back(all[r][c]); });
  return values;
}

// The levels of one cell lie together: level l of the cell with index i is values[i * levels + l].
// With 3 levels, level 1 of cell 2 is value 7. Changing this order would misread states already
// written.
std::vector<double> AddedSection::GatherLevels(const double* const* zoneGrid, double*** stack, std::size_t levels) {
  const Domain& d = owner_.domain;
  std::vector<double> values;
  if (OnProcess0()) values.assign(static_cast<std::size_t>(BasinCellCount(d, zoneGrid)) * levels, 0.0);
  // One grid serves all levels in turn, so only a single level is gathered at a time.
  Matrix level = owner_.matrix(1, d.nrows, 1, d.ncols, d.nrows);
  for (std::size_t l = 0; l < levels; ++l) {
    ForEachOwnCell(d, zoneGrid, [&](int r, int c) { level[r][c] = stack[r][c][l]; });
    const Matrix all = owner_.MPIGatherGridCopy(0, level.data());
    if (!OnProcess0()) continue;
    std::size_t k = l;
    ForEachBasinCell(d, zoneGrid, [&](int r, int c) {
      values[k] = all[r][c];
      k += levels;
    });
  }
  return values;
}

void AddedSection::Scatter(const double* const* zoneGrid, double** grid, std::span<const double> values) {
  ScatterInto(zoneGrid, 1, values, [&](int r, int c, std::size_t, double v) { grid[r][c] = v; });
}

void AddedSection::ScatterLevels(const double* const* zoneGrid, double*** stack, std::size_t levels,
                                 std::span<const double> values) {
  ScatterInto(zoneGrid, levels, values, [&](int r, int c, std::size_t l, double v) { stack[r][c][l] = v; });
}

// The inverse of GatherLevels. Only process 0 looks at values, which must hold cells times levels
// numbers there; the others may pass an empty span. Each level is one collective scatter, so
// levels must be the same on every process, and a count read from the file has to be shared first.
void AddedSection::ScatterInto(const double* const* zoneGrid, std::size_t levels, std::span<const double> values,
                               FunctionRef<void(int, int, std::size_t, double)> set) {
  const Domain& d = owner_.domain;
  Matrix level = owner_.matrix(1, d.nrows, 1, d.ncols, d.nrows);
  for (std::size_t l = 0; l < levels; ++l) {
    if (OnProcess0()) {
      std::size_t k = l;
      ForEachBasinCell(d, zoneGrid, [&](int r, int c) {
        level[r][c] = values[k];
        k += levels;
      });
    }
    owner_.MPIScatterGrid(0, level.data());
    // Only the process's own cells are set; the rest of its grid keeps what it held.
    ForEachOwnCell(d, zoneGrid, [&](int r, int c) { set(r, c, l, level[r][c]); });
  }
}

// The span must have the same length on every process, so the receivers size their vectors before
// the call.
void AddedSection::Share(std::span<double> values) {
  if (owner_.domain.mpiSize > 1 && !values.empty())
    parallel::BroadcastDoubles(values.data(), static_cast<int>(values.size()));
}

// Appending places the section after those already in the file; without it the file starts anew.
// The stream stays open in file_ until FinishWriting.
std::FILE* AddedSection::OpenForWriting(bool append) {
  path_ = owner_.EndStateName(fileName_, StateCommit::Writer::kThisProcess);
  owner_.PrependDirectory(owner_.defaultOutputDirectory, path_);
  if (!(file_ = safeopen::OpenStream(path_, append ? "a" : "w"))) {
    *owner_.diag << "FATAL: " << owner_.name << ": the storage content file " << path_
                 << " cannot be opened for writing; the section " << head_ << " is not saved" << "[end-entry]";
    throw kWriteError;
  }
  // The head stands alone on its line because Seek compares whole lines.
  std::fprintf(file_, "%s\n", head_.c_str());
  return file_;
}

// The label must stay different from kOwnCellsLabel, by which ReadCellCount recognises the older
// layout.
void AddedSection::WriteCellCount(std::FILE* file, std::size_t cells) {
  std::fprintf(file, "%zu (cells of the basin, row by row)\n", cells);
}

void AddedSection::FinishWriting() {
  // The blank line ends the section: ReadCountLine takes it as an absent count.
  std::fputc('\n', file_);
  // The results of the single fprintf calls are not looked at, so their errors surface here.
  // Closing is checked as well, since buffered data may fail only when it is flushed.
  if (std::ferror(file_) || !file_.close()) {
    *owner_.diag << "FATAL: " << owner_.name << ": error writing the section " << head_
                 << " of the storage content file " << path_ << "[end-entry]";
    throw kWriteError;
  }
}

void AddedSection::Mismatch(const std::string& what, double expected, double found) {
  file_.close();
  *owner_.diag << "FATAL: error in storage file content reading " << what << " in section " << head_ << " of "
               << path_ << ":\nvalue in actual control is:   " << expected << "\nbut value in storage file is: "
               << found << "\nTarnwell throws..." << "[end-entry]";
  throw kStorageContentMismatch;
}

// Searches forward from the current position. Line ends of either style are stripped, but a
// trailing blank or other text on the line prevents a match.
bool Seek(std::FILE* file, std::string_view head) {
  std::string line;
  while (ReadLineWithFeed(file, line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == head) return true;
  }
  return false;
}

// Seventeen significant digits bring a double back exactly. The last value always ends its line,
// so 23 values take lines of 10, 10 and 3, followed by the label, which must be a single line
// because the reader skips just one.
void WriteValues(std::FILE* file, std::span<const double> values, std::string_view label) {
  for (std::size_t k = 0; k < values.size(); ++k)
    std::fprintf(file, (k + 1) % kValuesPerLine == 0 || k + 1 == values.size() ? "%.17g\n" : "%.17g ", values[k]);
  std::fprintf(file, "(%.*s)\n", static_cast<int>(label.size()), label.data());
}

// Returns the index of the first bad value, or the full size. A missing value is left 0 and a nan
// or inf is left as read, which lets ReadNumbers tell the two apart.
std::size_t ReadValues(std::FILE* file, std::span<double> values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    double& v = values[k];
    v = 0;
    if (std::fscanf(file, "%lf", &v) != 1) {
      v = 0;
      return k;
    }
    if (!std::isfinite(v)) return k;
  }
  // fscanf stops right behind the last digit, before the line feed. With no values there is no
  // such line, and skipping one would swallow the label and then the line after it.
  if (!values.empty()) SkipLine(file);  // the rest of the last line of numbers
  SkipLine(file);                        // the label
  return values.size();
}

namespace {

// The whole word must be a number within the range of the type: "12.5", "12x" and "+12" are
// refused, as is an overflow. value changes only on success.
template <class Number>
bool ParseWhole(std::string_view word, Number& value) {
  Number v = 0;
  const char* end = word.data() + word.size();
  const auto [at, error] = std::from_chars(word.data(), end, v);
  if (error != std::errc() || at != end || word.empty()) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseWholeNumber(std::string_view word, int& value) { return ParseWhole(word, value); }

CountLine ReadCountLine(std::FILE* file, long& count, std::string& word) {
  word.clear();
  std::string line;
  if (!ReadLineWithFeed(file, line)) return CountLine::kAbsent;
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || line[first] == '[') return CountLine::kAbsent;
  // Only the first word counts, so "12 (layers)" gives "12". When no blank follows, the length is
  // larger than the rest of the line and substr cuts it there.
  word = line.substr(first, line.find_first_of(" \t\r\n", first) - first);
  return ParseWhole(std::string_view(word), count) ? CountLine::kRead : CountLine::kUnreadable;
}

bool ReadCount(std::FILE* file, long& count) {
  std::string word;
  return ReadCountLine(file, count, word) == CountLine::kRead;
}

void NotFinite(diagstream& diag, const std::string& path, std::string_view section, const std::string& position) {
  diag << "FATAL: the storage content file " << path << " holds a value that is not a finite number (nan or inf) in "
       << "the section " << section << " at " << position << ": the state of a run that went wrong cannot be "
       << "continued" << "[end-entry]";
  throw kStorageContentMismatch;
}

// Both bounds are inclusive.
void CheckWithin(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                 std::string_view what, double value, double lowest, std::string_view lowestName, double highest,
                 std::string_view highestName) {
  // Comes first because nan fails both comparisons and would be reported as above the bound, and
  // an infinite value would pass CheckStore's infinite upper bound.
  if (!std::isfinite(value)) NotFinite(diag, path, section, position);
  if (value >= lowest && value <= highest) return;
  const bool below = value < lowest;
  diag << "FATAL: the storage content file " << path << " holds the " << what << " " << value << " in the section "
       << section << " at " << position << ", " << (below ? "below" : "above") << " the bound "
       << (below ? lowest : highest) << " (" << (below ? lowestName : highestName) << "): a state changed between "
       << "two runs must keep the bounds of its values" << "[end-entry]";
  throw kStorageContentMismatch;
}

namespace {
constexpr std::string_view kNoNegativeWater = "a store holds no negative water";
}  // namespace

void CheckStore(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                double value) {
  // No finite value exceeds infinity, so the empty name of the upper bound is never printed.
  CheckWithin(diag, path, section, position, "store", value, 0.0, kNoNegativeWater,
              std::numeric_limits<double>::infinity(), {});
}

void CheckStoreAtMost(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
                      double value, double highest, std::string_view highestName) {
  CheckWithin(diag, path, section, position, "store", value, 0.0, kNoNegativeWater, highest, highestName);
}

void NotACount(diagstream& diag, const std::string& path, std::string_view section, const std::string& position,
               const std::string& word) {
  diag << "FATAL: the storage content file " << path << " holds "
       << (word.empty() ? std::string("no count") : "a count that is not a whole number (\"" + word + "\")")
       << " in the section " << section << " at " << position << ": a state file that was changed, or written by a "
       << "run that went wrong, cannot be continued" << "[end-entry]";
  throw kStorageContentMismatch;
}

// Counts with the same walk that orders the values in Gather, so the count matches the number of
// values per level.
long BasinCellCount(const Domain& domain, const double* const* zoneGrid) {
  long n = 0;
  ForEachBasinCell(domain, zoneGrid, [&](int, int) { ++n; });
  return n;
}

}  // namespace statesection
