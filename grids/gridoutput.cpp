// Periodic output of registered grids and stacks by the digits of their
// write code: the grid itself, sums and means over day, month, year and run,
// minimum and maximum, and sums or means over the vegetation period.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/stepprofile.h"
#include "app/backgroundwrite.h"
#include "app/safeopen.h"
#include "grids/gridfile.h"
#include "grids/ncgrid.h"

namespace {

// The day a call's record belongs to: the day whose end of day it is or
// precedes. With min_to_int_end a record past hour 24 belongs to the next
// day, one at or before hour 0 to the day before.
Date NextDay(Date d) {
  if (++d.day > DaysInMonth(d.year, d.month)) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  return d;
}

Date PreviousDay(Date d) {
  if (--d.day < 1) {
    if (--d.month < 1) {
      d.month = 12;
      --d.year;
    }
    d.day = DaysInMonth(d.year, d.month);
  }
  return d;
}

Date ModelDay(const modelobject& m) {
  Date d = MakeDate(0, m.currentDay, m.currentMonth, m.currentYear);
  if (d.month < 1 || d.month > 12) return d;  // no dated records
  const auto h = static_cast<std::int64_t>(std::trunc(static_cast<double>(m.currentHour) + m.GetMinToIntEndHours()));
  for (std::int64_t at = h; at > 24; at -= 24) d = NextDay(d);
  for (std::int64_t at = h; at < 1; at += 24) d = PreviousDay(d);
  return d;
}

// The calendar periods that outputs close.
enum class Period { None, Day, Month, Year };

Period SumPeriod(int tensDigit) {
  switch (tensDigit) {
    case 2: case 6: return Period::Year;
    case 3: case 7: return Period::Month;
    case 4: case 8: return Period::Day;
    default: return Period::None;
  }
}

// Orders the periods of days: equal for days of the same period.
std::int64_t PeriodKey(const Date& d, Period p) {
  switch (p) {
    case Period::Year: return Date{0, 0, 0, d.year}.Key();
    case Period::Month: return Date{0, 0, d.month, d.year}.Key();
    case Period::Day: return Date{0, d.day, d.month, d.year}.Key();
    default: return 0;
  }
}

// What the object's current date completes.
struct DueDates {
  bool endOfDay;
  bool lastStep;
  bool monthEnd;  // end of day on the last day of the month
  bool yearEnd;   // end of day on 31 December
};

DueDates DatesOf(const modelobject& m) {
  DueDates d{};
  d.endOfDay =
      static_cast<std::int64_t>(std::trunc(static_cast<double>(m.currentHour) + m.GetMinToIntEndHours())) == 24;
  d.lastStep = modelobject::DateKey(m.currentYear, m.currentMonth, m.currentDay, m.currentHour) >= m.endKey;
  d.monthEnd = d.endOfDay && m.currentDay == DaysInMonth(m.currentYear, m.currentMonth);
  d.yearEnd = d.endOfDay && m.currentMonth == 12 && m.currentDay == 31;
  return d;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return text;
}

// A file name split into its directory part (up to and including the last
// "/") and its base (the name before its first "." after the first character).
struct NameParts {
  std::string directory;
  std::string base;
};

NameParts SplitName(const std::string& fileName, std::size_t maxBase = std::string::npos) {
  const std::size_t slash = fileName.rfind('/');
  NameParts parts;
  parts.directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const std::string rest = fileName.substr(parts.directory.size());
  parts.base = rest.substr(0, std::min(rest.find('.', 1), maxBase));
  return parts;
}

// Name with the stamp of the current date; a second stamped output at the
// same date gets the repeat counter appended.
std::string StampedName(gridtableentry& e, const Date& date, const std::string& fileName, std::size_t maxBase) {
  const NameParts parts = SplitName(fileName, maxBase);
  const bool repeat =
      e.stampYear == date.year && e.stampMonth == date.month && e.stampDay == date.day && e.stampHour == date.hour;
  e.repeatCounter = repeat ? e.repeatCounter + 1 : 0;
  e.stampYear = date.year;
  e.stampMonth = date.month;
  e.stampDay = date.day;
  e.stampHour = date.hour;
  const auto y = static_cast<long>(date.year), mo = static_cast<long>(date.month), d = static_cast<long>(date.day),
             h = static_cast<long>(date.hour);
  std::string name = repeat ? Format("%s_%04ld%02ld%02ld.%03ld_%.03ld", parts.base.c_str(), y, mo, d, h,
                                     static_cast<long>(e.repeatCounter))
                            : Format("%s_%04ld%02ld%02ld.%03ld", parts.base.c_str(), y, mo, d, h);
  return parts.directory + name;
}

// The cells an output works on: rows of the entry, valid columns of each row,
// inside the zone grid and, for own cells only, owned by this process.
class CellWalk {
 public:
  CellWalk(const modelobject& m, const gridtableentry& e, bool ownCellsOnly)
      : m_(m),
        zone_(m.ZoneGrid()),
        regions_(ownCellsOnly ? m.domain.mpiRegionsGrid : nullptr),
        firstRow_(static_cast<int>(std::max<std::int64_t>(e.firstRow, 1))),
        lastRow_(static_cast<int>(std::min<std::int64_t>(e.lastRow, m.domain.nrows))) {}

  // The valid column range of a row and whether each of its cells is
  // considered (inside the basin and, with ownCellsOnly, this process's).
  struct Row {
    int first, last;
    const double* zone;     // null: the row has no zone row
    const double* regions;  // null: the row has no region row
    bool zoneOn, regionsOn;
    double nodata, rank;
    bool Considered(int c) const {
      return (!zoneOn || (zone && zone[c] > nodata)) && (!regionsOn || (regions && regions[c] == rank));
    }
  };

  // f(row, Row) for every row the grid holds, the rows on the threads: f
  // works on the row alone.
  template <class F>
  void ForEachRow(double** grid, F&& f) const {
    ParallelRows(firstRow_, lastRow_, [&](int r) {
      if (!grid[r]) return;
      const ColumnRange range = m_.domain.ValidColumnRange(r);
      const Row row{range.first, range.last, zone_ ? zone_[r] : nullptr, regions_ ? regions_[r] : nullptr,
                    zone_ != nullptr, regions_ != nullptr, m_.domain.nodata, static_cast<double>(m_.domain.mpiRank)};
      f(r, row);
    });
  }

  // f(row, column, considered) for every cell of the valid column ranges.
  template <class F>
  void ForEach(double** grid, F&& f) const {
    ForEachRow(grid, [&](int r, const Row& row) {
      for (int c = row.first; c <= row.last; ++c) f(r, c, row.Considered(c));
    });
  }

 private:
  const modelobject& m_;
  takengrids::GridView zone_;
  double** regions_;
  int firstRow_, lastRow_;
};

enum class Writer { Unmasked, Masked };

// How a grid or stack written under its own name reaches it. One of the
// state a continued run reads (its owner marks it) goes through the
// application's state commit: the file under its name changes only with the
// rest of the state, at the end of the run, to the last values written, and
// until then the latest values are under the temporary name. Every other
// one is written under the temporary name and renamed onto its own name at
// once, so that users who watch it as the run goes always find it whole (a
// name too long for the temporary suffix is written in place). A netCDF file
// gathers the records of the whole run under one name and is written in place.
// A derived grid beside the inputs, which other runs over the same inputs
// write at the same time, goes through a temporary of this process's own, and
// one that the name already holds byte for byte (another run has just written
// it) is left as it is.
// Such a grid in netCDF is a file of its own, renamed in the same way.
struct OwnNameWrite {
  std::string written;        // the name written under
  bool renameAtOnce;          // renamed onto the own name as soon as it is written
  bool keepSame = false;      // the own name holding the same bytes is kept, the temporary removed
  bool netcdf = false;        // the files are the netCDF files of the names
};

OwnNameWrite OwnNameOutput(const modelobject& m, const gridtableentry& e, const std::string& name) {
  const bool netcdf = m.OutputFormats().netcdf;
  std::string path = name;
  m.PrependDirectory(m.defaultOutputDirectory, path);
  if (e.besideInput) {
    std::string own = safeopen::ProcessTemporary(path);
    if (netcdf) own = NetcdfFileName(own);
    if (std::filesystem::path(own).filename().string().size() <= StateCommit::NameLimitOf(path))
      return {safeopen::ProcessTemporary(name), true, true, netcdf};
  }
  if (netcdf) return {name, false};
  if (e.stateGrid) return {m.EndStateName(name, StateCommit::Writer::kAllProcesses), false};
  if (!StateCommit::TemporaryNameFits(path)) return {name, false};
  return {name + std::string(StateCommit::kTemporarySuffix), true};
}

// The rename after the write, by process 0 once every process that wrote the
// file has closed it.
void PublishOwnName(const modelobject& m, const OwnNameWrite& write, const std::string& name, bool allProcessesWrote) {
  if (!write.renameAtOnce) return;
  if (allProcessesWrote && m.domain.mpiSize > 1) parallel::Barrier();
  if (m.domain.mpiRank != 0) return;
  std::string from = write.written, to = name;
  m.PrependDirectory(m.defaultOutputDirectory, from);
  m.PrependDirectory(m.defaultOutputDirectory, to);
  // The temporaries of this name that killed runs of this host left behind.
  if (write.keepSame) safeopen::RemoveDeadTemporaries(to, write.netcdf ? ".nc" : "");
  if (write.netcdf) {
    from = NetcdfFileName(from);
    to = NetcdfFileName(to);
  }
  if (write.keepSame) {
    backgroundwrite::WaitFor(from);
    if (safeopen::SameContent(from, to) && ::unlink(from.c_str()) == 0) return;
  }
  backgroundwrite::Rename(from, to, *m.diag);  // after the file's own write
}

// Whether a cell of no process (outside the basin) holds a value, as a grid
// passed on from an input file may.
bool HoldsValuesOutsideTheBasin(const Domain& d, double** grid) {
  if (!d.mpiRegionsGrid) return false;
  std::atomic<bool> found{false};
  ParallelRows(1, d.nrows, [&](int r) {
    const double* row = grid[r];
    const double* owner = d.mpiRegionsGrid[r];
    if (!row || !owner || found.load(std::memory_order_relaxed)) return;
    for (int c = 1; c <= d.ncols; ++c)
      if (owner[c] != d.mpiRank && row[c] != d.nodata) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
  });
  return found.load();
}

bool EveryRow(const Domain& d, double** grid) {
  if (!grid) return false;
  for (int r = 1; r <= d.nrows; ++r)
    if (!grid[r]) return false;
  return true;
}

// Writes a grid on process 0, after gathering it when the processes share it.
// A grid of the own cells holds nodata outside the basin on any number of
// processes: gathered, only the cells of a process are filled, so one process
// writes such a grid through the same copy.
void WriteOutputGrid(modelobject& m, const std::string& name, double** grid, bool ownCellsOnly, Writer writer) {
  const GridFormats formats = m.OutputFormats();
  if (ownCellsOnly && m.domain.mpiSize == 1 && formats.ascii && !formats.netcdf && EveryRow(m.domain, grid)) {
    // One process, a text grid: the cells of no process become nodata as the
    // rows are formatted, without a pass to look for them or a copy.
    m.WriteOwnCellsAscii(name, grid, writer == Writer::Masked);
    return;
  }
  Matrix gathered;
  if (ownCellsOnly && (m.domain.mpiSize > 1 || HoldsValuesOutsideTheBasin(m.domain, grid))) {
    gathered = m.MPIGatherGridCopy(0, grid);
    // Without the division there is nothing to gather: process 0 writes its own grid.
    if (gathered) grid = gathered.data();
  }
  if (m.domain.mpiRank != 0) return;
  if (writer == Writer::Masked)
    m.WriteGrid(name, grid, m.OutputFormats());
  else
    m.WriteGridUnmasked(name, grid, m.OutputFormats());
}

std::string LayerText(const std::string& outputFileName) {
  const std::string marker = "_Layer_";
  const std::size_t at = outputFileName.find(marker);
  if (at == std::string::npos) return "1";
  const std::size_t start = at + marker.size();
  return outputFileName.substr(start, outputFileName.find('.', start) - start);
}

void VegetationPeriod(modelobject& m, gridtableentry& e, const CellWalk& walk, bool ownCellsOnly) {
  if (!e.vegStartGrid || !e.vegStopGrid || !e.vegDurationGrid) {
    const std::string layer = LayerText(e.outputFileName);
    e.vegStartGrid = m.GetGridMatrix("VegetationStart" + layer);
    e.vegStopGrid = m.GetGridMatrix("VegetationStop" + layer);
    e.vegDurationGrid = m.GetGridMatrix("VegetationDuration" + layer);
  }
  double** grid = e.grid;
  Matrix& sum = e.vegPeriodGrid;
  walk.ForEach(grid, [&](int r, int c, bool considered) {
    if (considered && e.vegStartGrid[r][c] >= 0 && e.vegStopGrid[r][c] <= 0 && grid[r][c] != m.domain.nodata)
      sum[r][c] += grid[r][c];
  });
  if (e.vegPeriodWriteFlag == 1) {
    e.vegPeriodWriteFlag = 0;
    const bool mean = e.thousandsDigit == 2;
    if (mean) {
      // A cell without a vegetation period has no mean.
      walk.ForEach(grid, [&](int r, int c, bool considered) {
        if (!considered) return;
        const double duration = e.vegDurationGrid[r][c];
        sum[r][c] = (duration != 0 && duration != m.domain.nodata) ? sum[r][c] / duration : m.domain.nodata;
      });
    }
    const NameParts parts = SplitName(e.vegPeriodFileName);
    const long year = static_cast<long>(m.currentYear % 100);
    const std::string name =
        parts.directory + Format(mean ? "%s_%04ld_vegper.mit" : "%s_%04ld_vegper.sum", parts.base.c_str(), year);
    WriteOutputGrid(m, name, sum.data(), ownCellsOnly, Writer::Masked);
  }
  if (e.vegPeriodResetFlag == 1) {
    e.vegPeriodResetFlag = 0;
    walk.ForEach(grid, [&](int r, int c, bool considered) { sum[r][c] = considered ? 0.0 : m.domain.nodata; });
  }
}

// Units digits 6 and 7: an end of day that is not the calendar's month or
// year end keeps a copy of the grid (held), any other end of day drops it.
void HoldEndOfDay(modelobject& m, gridtableentry& e, bool hold) {
  if (!hold) {
    e.lastDayDate = Date{};
    return;
  }
  const int first = static_cast<int>(std::max<std::int64_t>(e.firstRow, 1));
  const int last = static_cast<int>(std::min<std::int64_t>(e.lastRow, m.domain.nrows));
  if (!e.lastDayGrid) e.lastDayGrid = m.matrix(first, last, 1, m.domain.ncols, m.domain.nrows);
  ParallelRows(first, last, [&](int r) {
    if (e.grid[r]) std::copy(e.grid[r] + 1, e.grid[r] + m.domain.ncols + 1, e.lastDayGrid[r] + 1);
  });
  e.lastDayDate = m.CurrentDate();
}

// A held end of day whose month (units 6) or year (units 7) lies before the
// call's day was the last record of its period: it is written under its
// stamp. A call before it (the records rewound) drops it unwritten.
void CloseHeldEndOfDay(modelobject& m, gridtableentry& e, const Date& today, bool ownCellsOnly) {
  if (e.lastDayDate.year == 0 || (e.unitsDigit != 6 && e.unitsDigit != 7)) return;
  const Period p = e.unitsDigit == 6 ? Period::Month : Period::Year;
  const std::int64_t held = PeriodKey(e.lastDayDate, p), now = PeriodKey(today, p);
  if (held == now) return;
  if (held < now)
    WriteOutputGrid(m, StampedName(e, e.lastDayDate, e.outputFileName, std::string::npos), e.lastDayGrid.data(),
                    ownCellsOnly, Writer::Unmasked);
  e.lastDayDate = Date{};
}

// The grid itself by the units digit.
void UnitsOutput(modelobject& m, gridtableentry& e, const DueDates& due, bool ownCellsOnly) {
  bool write = false, stamped = false;
  switch (e.unitsDigit) {
    case 1: write = true; break;
    case 2: write = stamped = true; break;
    case 3: write = due.lastStep; break;
    case 4: write = due.endOfDay; break;
    case 5: write = stamped = due.endOfDay; break;
    case 6: write = stamped = due.monthEnd; break;
    case 7: write = stamped = due.yearEnd; break;
    case 8: write = true; break;
    default: break;
  }
  if (e.unitsDigit == 6 || e.unitsDigit == 7) HoldEndOfDay(m, e, due.endOfDay && !write);
  if (!write) return;
  const auto underOwnName = [&] {
    const OwnNameWrite own = OwnNameOutput(m, e, e.outputFileName);
    WriteOutputGrid(m, own.written, e.grid, ownCellsOnly, Writer::Unmasked);
    PublishOwnName(m, own, e.outputFileName, false);
  };
  if (stamped || e.unitsDigit == 8) {
    // Under another name; also under its own at the last step.
    const std::string name = e.unitsDigit == 8 ? e.outputFileName + ".filled"
                                               : StampedName(e, m.CurrentDate(), e.outputFileName, std::string::npos);
    WriteOutputGrid(m, name, e.grid, ownCellsOnly, Writer::Unmasked);
    if (due.lastStep) underOwnName();
  } else {
    underOwnName();
  }
  if (due.lastStep) e.stateFileName = e.outputFileName;
}

// The name of the tens-digit output of the period of day d.
std::string SumName(const gridtableentry& e, const Date& d, bool& mean) {
  const long y = static_cast<long>(d.year % 100), mo = static_cast<long>(d.month), dd = static_cast<long>(d.day);
  const NameParts parts = SplitName(e.sumFileName);
  const char* base = parts.base.c_str();
  mean = e.tensDigit >= 5 && e.tensDigit <= 8;
  std::string name;
  switch (e.tensDigit) {
    case 1: case 5: name = Format(mean ? "%s.mit" : "%s.sum", base); break;
    case 2: case 6: name = Format(mean ? "%s_%02ld00.mit" : "%s_%02ld00.sum", base, y); break;
    case 3: case 7: name = Format(mean ? "%s_%02ld%02ld.mit" : "%s_%02ld%02ld.sum", base, y, mo); break;
    case 4: case 8: name = Format(mean ? "%s_%02ld%02ld.%02ldm" : "%s_%02ld%02ld.%02lds", base, y, mo, dd); break;
    default: break;
  }
  return parts.directory + name;
}

void ResetSum(gridtableentry& e, const CellWalk& walk) {
  e.stepCount = 0;
  Matrix& sum = e.sumGrid;
  walk.ForEach(e.grid, [&](int r, int c, bool considered) {
    if (considered) sum[r][c] = 0.0;
  });
}

// Writes the sum (or mean) of the period of day d and starts the next one.
void WriteSum(modelobject& m, gridtableentry& e, const Date& d, const CellWalk& walk, bool ownCellsOnly) {
  bool mean = false;
  const std::string name = SumName(e, d, mean);
  Matrix& sum = e.sumGrid;
  if (mean) {
    const double steps = e.stepCount;
    walk.ForEach(e.grid, [&](int r, int c, bool considered) {
      if (considered) sum[r][c] /= steps;
    });
  }
  WriteOutputGrid(m, name, sum.data(), ownCellsOnly, Writer::Masked);
  ResetSum(e, walk);
}

// Sums and means by the tens digit, at the calendar's end of their period.
void TensOutput(modelobject& m, gridtableentry& e, const DueDates& due, const CellWalk& walk, bool ownCellsOnly) {
  bool due_ = false;
  switch (e.tensDigit) {
    case 1: case 5: due_ = due.lastStep; break;
    case 2: case 6: due_ = due.yearEnd; break;
    case 3: case 7: due_ = due.monthEnd; break;
    case 4: case 8: due_ = due.endOfDay; break;
    default: break;
  }
  if (due_) WriteSum(m, e, m.CurrentDate(), walk, ownCellsOnly);
}

// A sum period left open by the last call, which was not suppressed, is
// complete when this call's day lies in a later period: the records held no
// end of day of its last calendar day (a day missing, as 29 February from
// data of 365-day years). It is written under its own period's name. A call
// before it (the records rewound for the next spin-up run) drops the partial
// period unwritten.
void CloseOpenSum(modelobject& m, gridtableentry& e, const Date& today, const CellWalk& walk, bool ownCellsOnly) {
  const Period p = SumPeriod(e.tensDigit);
  if (p == Period::None || e.sumPeriodDay.year == 0 || e.sumLastSuppressed || e.stepCount <= 0) return;
  const std::int64_t open = PeriodKey(e.sumPeriodDay, p), now = PeriodKey(today, p);
  if (open < now)
    WriteSum(m, e, e.sumPeriodDay, walk, ownCellsOnly);
  else if (open > now)
    ResetSum(e, walk);
}

}  // namespace

void modelobject::OutputGrid(int index, int ownCellsOnly, int suppressPeriodOutput) {
  const stepprofile::Scope output(stepprofile::kOutput);
  if (index < 1 || index > kGridTableLimit || !gridTable) return;
  gridtableentry& e = gridTable[index];
  if (e.unitsDigit == 0 && e.tensDigit == 0 && e.minFlag == 0 && e.maxFlag == 0 && e.thousandsDigit == 0) return;
  if (!e.grid) return;
  const bool ownOnly = ownCellsOnly != 0;
  const bool suppress = suppressPeriodOutput != 0;
  const CellWalk walk(*this, e, ownOnly);
  double** grid = e.grid;

  const Date today = ModelDay(*this);
  CloseHeldEndOfDay(*this, e, today, ownOnly);
  if (e.tensDigit != 0) CloseOpenSum(*this, e, today, walk, ownOnly);
  e.stepCount += 1;
  // Level 1 of the stack feeds the grid (a stack of level 0 only has none).
  if (e.stack && e.ownGridFlag == 0 && e.levelCount >= 1 && (e.tensDigit > 0 || e.minFlag || e.maxFlag)) {
    double*** stack = e.stack;
    walk.ForEach(grid, [&](int r, int c, bool considered) {
      if (considered && stack[r]) grid[r][c] = stack[r][c][1];
    });
  }
  if (e.tensDigit != 0) {
    Matrix& sum = e.sumGrid;
    walk.ForEachRow(grid, [&](int r, const CellWalk::Row& row) {
      double* sums = sum[r];
      const double* values = grid[r];
      for (int c = row.first; c <= row.last; ++c) sums[c] = row.Considered(c) ? sums[c] + values[c] : row.nodata;
    });
  }
  if (e.minFlag || e.maxFlag) {
    const bool start = e.minMaxStarted == 0;
    walk.ForEach(grid, [&](int r, int c, bool considered) {
      const double v = grid[r][c];
      if (start) {
        if (e.minFlag) e.minGrid[r][c] = considered ? v : domain.nodata;
        if (e.maxFlag) e.maxGrid[r][c] = considered ? v : domain.nodata;
      } else if (considered) {
        if (e.minFlag && v < e.minGrid[r][c]) e.minGrid[r][c] = v;
        if (e.maxFlag && v > e.maxGrid[r][c]) e.maxGrid[r][c] = v;
      }
    });
    e.minMaxStarted = 1;
  }
  if (e.thousandsDigit != 0) VegetationPeriod(*this, e, walk, ownOnly);

  const DueDates due = DatesOf(*this);
  UnitsOutput(*this, e, due, ownOnly);
  if (due.lastStep && !suppress) {
    if (e.minFlag) {
      const NameParts parts = SplitName(e.minFileName);
      WriteOutputGrid(*this, parts.directory + parts.base + ".min", e.minGrid.data(), ownOnly, Writer::Masked);
    }
    if (e.maxFlag) {
      const NameParts parts = SplitName(e.maxFileName);
      WriteOutputGrid(*this, parts.directory + parts.base + ".max", e.maxGrid.data(), ownOnly, Writer::Masked);
    }
  }
  if (e.tensDigit != 0 && !suppress) TensOutput(*this, e, due, walk, ownOnly);
  e.sumPeriodDay = today;
  e.sumLastSuppressed = suppress;
}

void modelobject::OutputStack(int index, int) {
  const stepprofile::Scope output(stepprofile::kOutput);
  if (index < 1 || index > kGridTableLimit || !gridTable) return;
  gridtableentry& e = gridTable[index];
  if (e.unitsDigit == 0 && e.tensDigit == 0) return;
  if (!e.stack) return;
  const DueDates due = DatesOf(*this);
  bool write = false;
  switch (e.unitsDigit) {
    case 1: case 2: write = true; break;
    case 3: write = due.lastStep; break;
    case 4: case 5: write = due.endOfDay; break;
    default: break;
  }
  if (!write) return;
  const bool stamped = e.unitsDigit == 2 || e.unitsDigit == 5;
  constexpr std::size_t kStackBaseLength = 4;

  const GridFormats formats = OutputFormats();
  double*** stack = e.stack;
  Stack gathered;
  if (domain.mpiSize > 1 && (formats.ascii || formats.netcdf)) {
    gathered = MPIGatherStackCopy(index, stack);
    if (domain.mpiRank == 0 && gathered) stack = gathered.data();
  }
  // Binary stacks of the MPI programs are written by every process together.
  const bool allProcessesWrite = parallel::IsMpiBuild() && !formats.ascii && !formats.netcdf;
  const auto underOwnName = [&] {
    const OwnNameWrite own = OwnNameOutput(*this, e, e.fileName);
    WriteStack(own.written, stack, e.levelCount, formats);
    PublishOwnName(*this, own, e.fileName, allProcessesWrite);
  };
  if (stamped) {
    WriteStack(StampedName(e, CurrentDate(), e.fileName, kStackBaseLength), stack, e.levelCount, formats);
    if (due.lastStep) underOwnName();
  } else {
    underOwnName();
  }
  if (due.lastStep) e.stateFileName = e.fileName;
}
