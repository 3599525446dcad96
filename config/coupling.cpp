// Exchange with an external model: the settings of [ExternalCoupling], the
// reading (and removal) of the grids the coupled model writes, the
// accumulation of the grids written for it and the output of grids and
// zonal statistics at each exchange.
#include "config/coupling.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/signals.h"
#include "config/defltuzr.h"
#include "grids/zonestat.h"

namespace {

// Ticks of std::clock, which counts processor time: with the 1,000,000 ticks per second of POSIX
// this is 0.1 ms.
constexpr std::clock_t kRetryTicks = 100;
constexpr std::size_t kMaxStatNameLength = 150;
const char* const kGroundwaterTable = "GWTableExtern";
const char* const kErrorHead = "FATAL: -----------------error------------\n";
const char* const kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Accepts a token only if all of it is one integer that fits an int: "12a", "1.5", "+3" and an
// empty token fail.
bool ParseWholeInt(const std::string& token, int& value) {
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Whitespace-separated words and numbers of one list entry.
bool ReadWords(std::FILE* file, std::initializer_list<std::string*> words) {
  for (std::string* w : words)
    if (!ReadToken(file, *w)) return false;
  return true;
}

bool ReadInts(std::FILE* file, std::initializer_list<int*> values) {
  std::string token;
  for (int* v : values)
    if (!ReadToken(file, token) || !ParseWholeInt(token, *v)) return false;
  return true;
}

void SkipRestOfLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

// Keeps the slash, so that DirectoryPart + BasePart gives the name back: "out/gw.grd" splits into
// "out/" and "gw.grd", and a name without a slash has an empty directory part.
std::string DirectoryPart(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string BasePart(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool CodeIsOneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

// The first snprintf only measures, the second writes. The size passed is one more than the text,
// for the closing null, which lands on the string's own terminator. A formatting error gives an
// empty string.
std::string Formatted(const char* format, auto... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

[[noreturn]] void SettingsError(diagstream* diag, const char* what, const std::string& objectName) {
  *diag << kErrorHead << what << objectName << kPossibleReason << "[end-entry]";
  throw kCouplingEntryError;
}

}  // namespace

// "Sum" must match exactly, but "SumTotal" is a prefix, so "SumTotal_DM" and the like count as
// SumTotal. Any other text, such as "sum", falls through to Current without an error.
CouplingWriteCode ClassifyCouplingCode(const std::string& code) {
  if (code == "Sum") return CouplingWriteCode::Sum;
  if (code == "Mean") return CouplingWriteCode::Mean;
  if (code.compare(0, 8, "SumTotal") == 0) return CouplingWriteCode::SumTotal;
  return CouplingWriteCode::Current;
}

// The date and the clock ticks are appended after the extension: "gw.grd" at hour 7 of 5 March
// 2021 with 1234 ticks becomes "gw.grd_2021_03_05_07_1234".
std::string RenamedExternalGridName(const std::string& fileName, const Date& date, long clockTicks) {
  return Formatted("%s_%.4d_%.2d_%.2d_%.2d_%ld", fileName.c_str(), date.year, date.month, date.day, date.hour,
                   clockTicks);
}

// The letters behind "SumTotal_" choose the periods; plain "SumTotal" gives no copies. For
// "out/gw.grd" with "SumTotal_DM" on 31 January 2021, with day and month ended, the names are
// "out/SumTotal_EndOf_Day_2021_01_31_gw.grd" and "out/SumTotal_EndOf_Month_2021_01_gw.grd".
std::vector<std::string> EndOfPeriodCopyNames(const std::string& fileName, const std::string& code, const Date& date,
                                              PeriodEnds ended) {
  const std::string dir = DirectoryPart(fileName), base = BasePart(fileName);
  const int year = date.year, month = date.month, day = date.day;
  std::vector<std::string> names;
  if (ended.day && CodeIsOneOf(code, {"SumTotal_D", "SumTotal_DM", "SumTotal_DMY"}))
    names.push_back(Formatted("%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s", dir.c_str(), year, month, day,
                              base.c_str()));
  if (ended.month && CodeIsOneOf(code, {"SumTotal_M", "SumTotal_MY", "SumTotal_DM", "SumTotal_DMY"}))
    names.push_back(Formatted("%sSumTotal_EndOf_Month_%.04d_%.02d_%s", dir.c_str(), year, month, base.c_str()));
  if (ended.year && CodeIsOneOf(code, {"SumTotal_Y", "SumTotal_MY", "SumTotal_DMY"}))
    names.push_back(Formatted("%sSumTotal_EndOf_Year_%.04d_%s", dir.c_str(), year, base.c_str()));
  return names;
}

// Writes one exchange and also moves the sums on: Sum and Mean start again from 0, SumTotal keeps
// its new total. The entry is const, but its sums are changed through the pointer, so a summed
// entry must not be written twice for one exchange.
void WriteCouplingStatistics(std::FILE* file, const stattableentry& entry, CouplingWriteCode kind, int steps,
                             int zoneCount, const Date& date) {
  std::fprintf(file, "date: %04d-%02d-%02d\n", date.year, date.month, date.day);
  std::fprintf(file, "hour: %02dh\n", date.hour);
  const std::string name = entry.name ? *entry.name : std::string();
  const std::string shown = name.size() > kMaxStatNameLength ? name.substr(0, kMaxStatNameLength) + "..." : name;
  std::fprintf(file, "%s; %d zones\n", shown.c_str(), zoneCount);
  const bool summed = kind != CouplingWriteCode::Current;
  double average = 0;
  for (long c = 1; c < entry.columnLimit; ++c) {
    // The sums hold the earlier steps and the values the present one, which
    // AccumulateExternalOutput has not added. For a mean with sums 5, value 4 and 3 steps the
    // result is 9 / 3 = 3.
    double value = summed ? entry.sums[c] + entry.values[c] : entry.values[c];
    // A running total keeps the sum including this step for the next exchange.
    if (kind == CouplingWriteCode::SumTotal) entry.sums[c] = value;
    if (kind == CouplingWriteCode::Mean) value /= steps;
    std::fprintf(file, "%llu\t%g\n", static_cast<unsigned long long>(entry.codes[c]), value);
    // The shares serve as weights and there is no division by their sum, so the result is an
    // average only if the shares of the columns add up to 1.
    average += entry.shares[c] * value;
    if (kind == CouplingWriteCode::Sum || kind == CouplingWriteCode::Mean) entry.sums[c] = 0;
  }
  std::fprintf(file, "average\t%g\n", average);
}

// ---------------------------------------------------------------- settings

void defaultini::GetCouplingParameters() {
  if (!controlFile.open(controlFilePath.c_str(), "rt")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kCouplingControlFileOpenError;
  }
  // Without the section, or with a coupling switch of 0, the remaining settings stay as they were.
  if (!FindSection("[ExternalCoupling]", false)) return;
  couplingsettings& s = coupling;
  std::FILE* file = controlFile;
  std::string rest;
  ReadValue(file, "%d", &s.couplingSwitch, "Coupling mode ", rest);
  if (s.couplingSwitch == 0) return;
  ReadValue(file, "%s", &s.semaphoreFileName, "name of the semaphore file ", rest);
  ReadValue(file, "%ld", &s.waitInterval, "wait interval for scanning for external grids ", rest);
  // The letter is the first character of its line: a leading blank is read as the mode.
  const int letter = std::getc(file);
  if (letter == EOF) ControlFileError("Coupling mode for external grids (I, H, D, M or Y) ", name);
  s.mode = static_cast<char>(letter);
  if (letter != '\n') SkipRestOfLine(file);
  // A std::string is searched and not a C string, so a null character in the file is not taken for
  // the terminator and accepted. An empty line gives a linefeed as the mode and fails here too.
  if (std::string("DHIMY").find(s.mode) == std::string::npos)
    SettingsError(diag, "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ", name);
  ReadValue(file, "%d", &s.externalTimeStep, "the external model's timestep in minutes ", rest);

  int count = 0;
  ReadValue(file, "%d", &count, "number external grids (to read)", rest);
  for (int i = 0; i < count; ++i) {
    ExternalInputGrid g;
    if (!ReadWords(file, {&g.fileName, &g.internalName}) || !ReadInts(file, {&g.fillCode, &g.renameCode}))
      SettingsError(diag, "error reading external (read) grid name/entity/fill code/rename code ", name);
    s.inputs.push_back(std::move(g));
  }
  // The entries are read word by word and leave the file within the last line. With a count of 0
  // nothing was read since the count itself, and skipping would lose the next setting.
  if (count > 0) SkipRestOfLine(file);

  ReadValue(file, "%d", &count, "number external grids (to write)", rest);
  for (int i = 0; i < count; ++i) {
    ExternalOutputGrid g;
    if (!ReadWords(file, {&g.fileName, &g.internalName, &g.writeCode}))
      SettingsError(diag, "error reading external (write) grid name/entity/Writecode", name);
    g.kind = ClassifyCouplingCode(g.writeCode);
    s.outputs.push_back(std::move(g));
  }
  if (count > 0) SkipRestOfLine(file);

  ReadValue(file, "%d", &count, "number external Stats (to write)", rest);
  for (int i = 0; i < count; ++i) {
    ExternalStatOutput st;
    if (!ReadWords(file, {&st.fileName, &st.entityName, &st.writeCode}))
      SettingsError(diag, "error reading external (write) Statfile name/entity/writecode", name);
    st.kind = ClassifyCouplingCode(st.writeCode);
    s.statistics.push_back(std::move(st));
  }
  if (count > 0) SkipRestOfLine(file);

  ReadValue(file, "%s", &s.informSemaphoreName, "semaphore file name for informing the external model ", rest);
  ReadValue(file, "%s", &s.informSemaphoreContent, "semaphore Content for informing the external model ", rest);

  for (ExternalOutputGrid& g : s.outputs) {
    // Current outputs are written straight from the grid and get no accumulator, so
    // AddIntoAccumulator must not be called for them.
    if (g.kind == CouplingWriteCode::Current) continue;
    g.accumulator = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    ResetAccumulator(g.accumulator, true);
  }
}


// Own valid cells 0, all other cells nodata; atSetUp sets only the own rows,
// by the zone grid alone, and leaves the other rows zero.
void defaultini::ResetAccumulator(Matrix& accumulator, bool atSetUp) {
  const int first = atSetUp ? domain.firstRow : 1, last = atSetUp ? domain.lastRow : domain.nrows;
  for (int r = std::max(first, 1); r <= std::min(last, domain.nrows); ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      accumulator[r][c] = (atSetUp ? HoldsZoneCell(r, c) : IsOwnValidCell(r, c)) ? 0.0 : domain.nodata;
}

// The null tests come first, so a missing zone grid or a row this process does not hold gives
// false before the cell is looked up.
bool defaultini::HoldsZoneCell(int row, int column) const {
  return zoneGrid && zoneGrid[row] && IsZoneCell(row, column);
}

// A cell of the zone grid that this process computes; false for rows it does not hold.
bool defaultini::IsOwnValidCell(int row, int column) const {
  if (!HoldsZoneCell(row, column)) return false;
  return !domain.mpiRegionsGrid || (domain.mpiRegionsGrid[row] && domain.mpiRegionsGrid[row][column] == domain.mpiRank);
}

// ---------------------------------------------------------------- names

void defaultini::ResolveExternalNames(stattableentry* table, int count) {
  couplingsettings& s = coupling;
  // The table is borrowed: the entry pointers set below point into it, so it must stay in place
  // until ReleaseCoupling has dropped them.
  s.statTable = table;
  s.statCount = count;
  const auto resolve = [this](const std::string& internalName, const std::string& fileName, const char* what,
                              const char* separator, int code) {
    const int index = FindGrid(internalName, false);
    if (index <= 0 || !gridTable[index].grid) {
      *diag << kErrorHead << what << fileName << separator << "with internal name \"" << internalName
            << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)" << "[end-entry]";
      throw code;
    }
    return index;
  };
  for (ExternalInputGrid& g : s.inputs)
    g.gridIndex = resolve(g.internalName, g.fileName, "error looking for internal grid to read from ", ", ",
                          kCouplingInputGridMissing);
  for (ExternalOutputGrid& g : s.outputs)
    g.gridIndex = resolve(g.internalName, g.fileName, "error looking for internal grid to write to ", " ",
                          kCouplingOutputGridMissing);
  // Grid indices are needed on all processes, statistics on process 0 alone; elsewhere the entries
  // are not set here, and the accumulation and output skip a null entry.
  if (domain.mpiRank != 0) return;
  for (ExternalStatOutput& st : s.statistics) {
    st.entry = FindCouplingStatistic(st.entityName);
    if (!st.entry) {
      *diag << kErrorHead << "error looking for zonal statistic with internal name \"" << st.entityName
            << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)" << "[end-entry]";
      throw kCouplingStatisticMissing;
    }
  }
}

// The first statistic of the table whose name, with blanks as "_", holds the
// entity name. The table itself is never changed.
const stattableentry* defaultini::FindCouplingStatistic(const std::string& entity) const {
  const couplingsettings& s = coupling;
  // The table ends at its first free entry. A part of the name is enough and the earliest match
  // wins: "ground_water" finds "mean ground water level", so the entity name must be distinctive.
  for (int i = 0; i < s.statCount && s.statTable && !s.statTable[i].IsFree(); ++i) {
    const stattableentry& e = s.statTable[i];
    std::string statName = e.name ? *e.name : std::string();
    for (char& ch : statName)
      if (ch == ' ') ch = '_';
    if (statName.find(entity) != std::string::npos) return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------- input

void defaultini::ReadExternalGrids(const Date& date) {
  couplingsettings& s = coupling;
  for (const ExternalInputGrid& g : s.inputs) {
    ReadExternalGrid(g);
    RearmCtrlC();
    if (domain.mpiRank == 0) RemoveExternalGrid(g, date);
  }
  if (domain.mpiRank != 0) return;
  // The semaphore file goes last, so its disappearance tells that the input grids have been taken
  // over. A first failure is not fatal: there is one more try after a short wait.
  if (std::remove(s.semaphoreFileName.c_str()) == 0) return;
  const std::clock_t start = std::clock();
  // The loop has to spin: std::clock counts processor time, which hardly advances while a process
  // sleeps.
  while (std::clock() - start < kRetryTicks) {
  }
  if (std::remove(s.semaphoreFileName.c_str()) != 0) {
    *diag << "FATAL: error deleting semaphore file " << s.semaphoreFileName << "[end-entry]";
    throw kCouplingInputReadError;
  }
}

// Reads the file into a matrix of its own and copies the rows the internal
// grid holds on this process into it.
void defaultini::ReadExternalGrid(const ExternalInputGrid& g) {
  gridtableentry& entry = gridTable[g.gridIndex];
  Matrix read;
  // Whatever the reader throws leaves here as the one coupling code, so callers need not know the
  // reader's own codes.
  try {
    ReadGrid(g.fileName, read,
             GridReadOptions{.fillMode = g.fillCode,
                             .allocate = true,
                             .verbose = true,
                             .fillFromNeighbours = true,
                             .keepWholeOnRoot = true,
                             .withHalo = true});
  } catch (...) {
    *diag << "FATAL: error reading external grid " << g.fileName << "[end-entry]";
    throw kCouplingInputReadError;
  }
  NoteMissingCells(g.gridIndex, read.data(), g.fileName);
  double** destination = entry.grid;
  const int first = std::max(read.firstRow(), 1), last = std::min(read.lastRow(), domain.nrows);
  for (int r = first; r <= last; ++r) {
    if (!destination[r] || !read[r]) continue;
    std::copy(read[r] + 1, read[r] + domain.ncols + 1, destination[r] + 1);
  }
}

// The file read is the one renamed or deleted: the reader puts the initial
// state directory in front of the configured name.
void defaultini::RemoveExternalGrid(const ExternalInputGrid& g, const Date& date) {
  std::string path = g.fileName;
  PrependDirectory(initialStateDirectory, path);
  // Code 1 renames and code 0 deletes; with another code the file stays in place.
  if (g.renameCode == 1) {
    const std::string renamed = RenamedExternalGridName(path, date, std::clock());
    if (std::rename(path.c_str(), renamed.c_str()) != 0) {
      *diag << "FATAL: error renaming external grid " << path << " nach " << renamed << "[end-entry]";
      throw kCouplingInputRenameError;
    }
  } else if (g.renameCode == 0) {
    if (std::remove(path.c_str()) != 0) {
      *diag << "FATAL: error deleting external grid " << path << "[end-entry]";
      throw kCouplingInputRenameError;
    }
  }
}

bool defaultini::HasExternalGWTable() const {
  for (const ExternalInputGrid& g : coupling.inputs)
    if (g.internalName == kGroundwaterTable) return true;
  return false;
}

// ---------------------------------------------------------------- output

// Adds the grid's own valid cells into the accumulator; cells outside the
// zone grid and cells of other processes become nodata. Process 0 holds the
// valid columns of every row, the others those of their own rows.
void defaultini::AddIntoAccumulator(ExternalOutputGrid& g) {
  const gridtableentry& entry = gridTable[g.gridIndex];
  double** grid = entry.grid;
  int first = std::max(static_cast<int>(entry.firstRow), 1),
      last = std::min(static_cast<int>(entry.lastRow), domain.nrows);
  // Process 0 keeps the row range of the grid entry; the others are cut back to their own rows,
  // leaving out neighbour rows they may also hold.
  if (domain.mpiRank != 0) {
    first = std::max(first, domain.firstRow);
    last = std::min(last, domain.lastRow);
  }
  for (int r = first; r <= last; ++r) {
    if (!grid[r]) continue;
    double* acc = g.accumulator[r];
    // The column limits are inclusive, so a row whose first limit lies behind its second adds
    // nothing.
    for (int c = domain.validColumns[r][0]; c <= domain.validColumns[r][1]; ++c)
      acc[c] = AccumulateCell(acc[c], grid[r][c], HoldsZoneCell(r, c), IsOwnValidCell(r, c), domain.nodata);
  }
}

// For a step without an exchange. The step with the exchange is added by WriteExternalOutput
// itself, so calling both for one step would count it twice.
void defaultini::AccumulateExternalOutput() {
  couplingsettings& s = coupling;
  for (ExternalOutputGrid& g : s.outputs)
    if (g.kind == CouplingWriteCode::Sum || g.kind == CouplingWriteCode::Mean) AddIntoAccumulator(g);
  for (const ExternalStatOutput& st : s.statistics) {
    if (st.kind == CouplingWriteCode::Current || !st.entry) continue;
    for (long c = 1; c < st.entry->columnLimit; ++c) st.entry->sums[c] += st.entry->values[c];
  }
  ++s.stepsSinceExchange;
}

// Gathers the matrix onto process 0, which writes it.
void defaultini::WriteCouplingGrid(int index, double** grid, const std::string& fileName) {
  // The gathering involves all processes, so each must come here, in the same order of grids, even
  // though process 0 alone writes.
  Matrix gathered = MPIGatherGridCopy(index, grid);
  if (domain.mpiRank == 0 && gathered) WriteGridUnmasked(fileName, gathered.data(), OutputFormats());
}

void defaultini::WriteExternalOutput(const Date& date, bool dayEnded, bool monthEnded, bool yearEnded) {
  couplingsettings& s = coupling;
  // Counts the present step before the means are formed: three accumulated steps and this one give
  // a divisor of 4.
  ++s.stepsSinceExchange;
  for (ExternalOutputGrid& g : s.outputs) {
    switch (g.kind) {
      case CouplingWriteCode::Current:
        WriteCouplingGrid(g.gridIndex, gridTable[g.gridIndex].grid, g.fileName);
        break;
      case CouplingWriteCode::Mean:
        AddIntoAccumulator(g);
        for (int r = 1; r <= domain.nrows; ++r)
          for (int c = 1; c <= domain.ncols; ++c) {
            double& a = g.accumulator[r][c];
            // Nodata is kept out of the division, which would turn a nodata of -9999 into -2499.75
            // at 4 steps, an ordinary-looking number. The accumulator itself now holds means, so
            // the reset after writing is required before the next sum.
            a = IsOwnValidCell(r, c) && a != domain.nodata ? a / s.stepsSinceExchange : domain.nodata;
          }
        WriteCouplingGrid(g.gridIndex, g.accumulator.data(), g.fileName);
        ResetAccumulator(g.accumulator, false);
        break;
      case CouplingWriteCode::Sum:
        AddIntoAccumulator(g);
        WriteCouplingGrid(g.gridIndex, g.accumulator.data(), g.fileName);
        ResetAccumulator(g.accumulator, false);
        break;
      case CouplingWriteCode::SumTotal:
        // No reset follows, so the total runs on over the exchanges; the copies for ended periods
        // hold the same total as the main file.
        AddIntoAccumulator(g);
        WriteCouplingGrid(g.gridIndex, g.accumulator.data(), g.fileName);
        for (const std::string& copy :
             EndOfPeriodCopyNames(g.fileName, g.writeCode, date, {dayEnded, monthEnded, yearEnded}))
          WriteCouplingGrid(g.gridIndex, g.accumulator.data(), copy);
        break;
    }
  }
  // The statistics still need the step count for their means, so it goes back to 0 last.
  if (domain.mpiRank == 0) WriteCouplingStatisticsFiles(date);
  s.stepsSinceExchange = 0;
}

void defaultini::WriteCouplingStatisticsFiles(const Date& date) {
  for (const ExternalStatOutput& st : coupling.statistics) {
    if (!st.entry) continue;
    CFile file = safeopen::OpenStream(st.fileName, "w");
    if (!file) {
      *diag << "FATAL: error opening " << st.fileName << "[end-entry]";
      throw kCouplingFileCreateError;
    }
    WriteCouplingStatistics(file, *st.entry, st.kind, coupling.stepsSinceExchange, domain.zoneCount, date);
    // Buffered text may reach the disk only on closing, so a full disk can show up here first.
    if (!file.close()) {
      *diag << "FATAL: error closing " << st.fileName << "[end-entry]";
      throw kCouplingFileCloseError;
    }
  }
}

// Drops the accumulators and the pointers into the statistics table, which is not freed here.
// FindCouplingStatistic then finds nothing, and the names must be resolved again before statistics
// can be written.
void defaultini::ReleaseCoupling() {
  for (ExternalOutputGrid& g : coupling.outputs) g.accumulator.reset();
  coupling.statTable = nullptr;
  for (ExternalStatOutput& st : coupling.statistics) st.entry = nullptr;
}
