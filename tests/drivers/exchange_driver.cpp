// Runs the raster division and every exchange operation on a small generated
// raster with however many processes it is started with, and checks the
// results on every process. Prints "rank R PASS name" or "rank R FAIL name:
// detail" per check; the exit status is 0 when every check passed. Modes:
//   exchange        division, halo exchange, scatter, gather, stacks, zone
//                   records and packed cells on an irregular raster with
//                   an empty row
//   links <value>   river links dealt out and broadcast when the fourth value
//                   of [unsatzon_model] is 2 or more
//   raster <r> <c>  a raster of r rows and c columns, all valid
//   fail <rank>     a FATAL entry on that process only
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/parallel.h"
#include "driver_checks.h"
#include "config/defltuzr.h"
#include "grids/cellorder.h"

namespace {

using drivercheck::failures;
using drivercheck::rank;
using drivercheck::Report;
using drivercheck::size;

// Builds a raster whose values follow from row and column, lets the set-up object divide it, and
// compares what each process holds after an exchange with what the formula gives. Run picks the
// mode, writes the control file and calls Divide before the checks, which need the grids and row
// ranges that Divide leaves in Raster. The grid checks put marker values into cells a process does
// not own, so a transfer that did not take place shows. The exchanges are collective, so the
// processes have to go through the same checks in the same order. Failed checks add up in
// failures, which decides the exit status.
constexpr double kNoData = -9999;
// Code of the deliberate failure of mode "fail"; no model code uses it.
constexpr int kDeliberateFailure = 77;

// Row 3, column 12 gives 3012, and no two cells share a value while there are fewer than 1000
// columns. The values are whole and at least 1001, so they never equal the negative fill values
// and can be compared exactly.
double Value(int r, int c) { return r * 1000.0 + c; }

// The raster and the set-up object that divides it.
struct Raster {
  int rows = 0, columns = 0;
  // Declared before setup and therefore destroyed after it, so the set-up object's pointer to the
  // table stays valid for its whole life.
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  std::unique_ptr<defaultini> setup;
  Matrix zones, dem, links;

  // Reads the zone grid, which only process 0 fills, so the other processes must not call it.
  bool Valid(int r, int c) const { return zones[r][c] > kNoData; }
  // Process 0 holds the whole raster. The others hold their own rows and one more on each side,
  // cut off at the raster's edge: own rows 4 to 6 of 9 make held rows 3 to 7.
  int HeldFirst() const { return rank == 0 ? 1 : std::max(1, setup->ownDomain.firstRow - 1); }
  int HeldLast() const { return rank == 0 ? rows : std::min(rows, setup->ownDomain.lastRow + 1); }
  double Owner(int r, int c) const { return setup->ownDomain.mpiRegionsGrid[r][c]; }
  bool Own(int r, int c) const { return Owner(r, c) == rank; }
  // Covers the held rows only, so loops over the result have to stay within HeldFirst and
  // HeldLast. The fill value shows later which cells were never written.
  Matrix Held(double fill) {
    Matrix m = setup->matrix(HeldFirst(), HeldLast(), 1, columns, rows);
    for (int r = HeldFirst(); r <= HeldLast(); ++r)
      for (int c = 0; c <= columns; ++c) m[r][c] = fill;
    return m;
  }
};

// Process 0 holds the zone grid and the elevation model; the division does the rest.
void Divide(Raster& raster, diagstream& diag, int rows, int columns, bool (*valid)(int, int), bool withLinks) {
  raster.rows = rows;
  raster.columns = columns;
  raster.setup = std::make_unique<defaultini>(&diag, "control.ini");
  defaultini& s = *raster.setup;
  // Makes the set-up object work on raster.table, where the code below and the checks look up
  // grids by index.
  GridTableDoor::Of(s) = raster.table.data();
  s.ownDomain.nrows = rows;
  s.ownDomain.ncols = columns;
  s.ownDomain.nodata = kNoData;
  if (rank == 0) {
    raster.zones = s.matrix(1, rows, 1, columns, rows);
    raster.dem = s.matrix(1, rows, 1, columns, rows);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) {
        // Zones are strips of four columns, by integer division: columns 1 to 4 get 1, columns 5
        // to 8 get 2.
        raster.zones[r][c] = valid(r, c) ? 1 + (c - 1) / 4 : kNoData;
        // The surface falls by 1 per row and 0.01 per column. With fewer than 100 columns it drops
        // strictly in row-major order, which gives the link cells distinct elevations.
        raster.dem[r][c] = valid(r, c) ? 500.0 - r - 0.01 * c : kNoData;
      }
    s.RegisterGrid(1, "zones.asc", raster.zones.data(), nullptr, 0, "zone_grid", 0, 1, rows);
    s.RegisterGrid(2, "dem.asc", raster.dem.data(), nullptr, 0, "elevation_model", 0, 1, rows);
    if (withLinks) {
      // Link 1: rows 1..3 (26 cells), link 2: column 10 (6 cells), link 3: one cell.
      raster.links = s.matrix(1, rows, 1, columns, rows);
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
          // Code 0 is a valid cell outside the three links; nodata is kept for cells outside the
          // basin.
          double code = 0;
          if (r <= 3) code = 1;
          if (c == 10 && r >= 4) code = 2;
          if (c == 8 && r == 8) code = 3;
          raster.links[r][c] = valid(r, c) ? code : kNoData;
        }
      s.RegisterGrid(3, "links.asc", raster.links.data(), nullptr, 0, "river_links", 0, 1, rows);
    }
    s.zoneGrid = raster.zones.data();
    s.elevationGrid = raster.dem.data();
  } else {
    // The grids themselves exist on process 0 alone; here only their table entries are marked as
    // having a file name.
    raster.table[1].hasFileName = raster.table[2].hasFileName = true;
    if (withLinks) raster.table[3].hasFileName = true;
  }
  Domain& d = s.ownDomain;
  // Sets the row range of this process. HeldFirst and HeldLast depend on it and can be used only
  // from here on.
  s.DecomposeDomain(d.cellsPerProcess, d.sendStrips, d.receiveStrips, d.firstRow, d.lastRow);
  d.mpiRegionsGrid = raster.table[static_cast<std::size_t>(s.mpiRegionsIndex)].grid;
  d.mpiHelperGrid = raster.table[static_cast<std::size_t>(s.mpiHelperIndex)].grid;
  // Valid columns as the zone ranking makes them (other processes: own rows only).
  d.validColumns.assign(static_cast<std::size_t>(rows) + 1, {0, -1});
  for (int r = raster.HeldFirst(); r <= raster.HeldLast(); ++r) {
    if (rank != 0 && (r < s.ownDomain.firstRow || r > s.ownDomain.lastRow)) continue;
    for (int c = 1; c <= columns; ++c) {
      if (s.ownDomain.mpiRegionsGrid[r][c] == kNoData) continue;
      auto& range = d.validColumns[static_cast<std::size_t>(r)];
      // Columns count from 1, so 0 means that no valid cell has been met yet. The range spans
      // holes: row 4 of the irregular basin, with its hole at column 5, gets {2, 11} on a process
      // that fills that row.
      if (range[0] == 0) range[0] = c;
      range[1] = c;
    }
  }
}

// An irregular basin: a diagonal band with holes and a ragged edge.
bool Irregular(int r, int c) {
  // The band moves right by one column per row. In a raster of 12 columns, row 1 keeps columns 1
  // to 8 and row 9 keeps columns 7 to 12.
  if (c < r - 2 || c > r + 7) return false;
  // Two holes inside their rows, and one at the start of row 3 that makes the left edge ragged.
  if ((r == 4 && c == 5) || (r == 6 && c == 9) || (r == 3 && c == 1)) return false;
  return true;
}

// The same with row 5 left out: rows without valid cells are skipped.
bool IrregularWithGap(int r, int c) { return r != 5 && Irregular(r, c); }

// The counts are tested on every process, the order of the owners only on process 0, because only
// there can the zone grid be compared with the regions over all rows.
void CheckDivision(Raster& raster) {
  defaultini& s = *raster.setup;
  long total = 0;
  bool positive = true;
  for (int p = 0; p < size; ++p) {
    total += s.domain.cellsPerProcess[static_cast<std::size_t>(p)];
    positive = positive && s.domain.cellsPerProcess[static_cast<std::size_t>(p)] > 0;
  }
  std::ostringstream counts;
  for (int p = 0; p < size; ++p) counts << (p ? " " : "") << s.domain.cellsPerProcess[static_cast<std::size_t>(p)];
  std::ostringstream line;
  line << "rank " << rank << " cells " << counts.str() << " rows " << s.ownDomain.firstRow << " " << s.ownDomain.lastRow
       << "\n";
  std::cout << line.str() << std::flush;
  Report(positive, "every process owns cells", counts.str());
  if (rank != 0) return;
  // Owners in row-major order run from the last process down to 0.
  long valid = 0;
  // Starting from the highest rank, the owner may stay the same or fall from one valid cell to the
  // next. Owners 2 2 1 0 0 pass, 2 1 2 fails.
  double previous = size - 1;
  bool ordered = true, marked = true;
  for (int r = 1; r <= raster.rows; ++r)
    for (int c = 1; c <= raster.columns; ++c) {
      const double owner = raster.Owner(r, c);
      if (!raster.Valid(r, c)) {
        // A cell outside the basin must have no owner, which the regions grid shows as nodata.
        marked = marked && owner == kNoData;
        continue;
      }
      ++valid;
      ordered = ordered && owner <= previous && owner >= 0;
      previous = owner;
    }
  Report(valid == total, "cell counts add up to the valid cells",
         std::to_string(total) + " of " + std::to_string(valid));
  Report(ordered && marked, "owners descend in row order and process 0 owns the last rows");
}

// Halo cells hold their owners' values after the one-call and the three-call exchange.
void CheckHalo(Raster& raster) {
  defaultini& s = *raster.setup;
  double** halo = raster.table[static_cast<std::size_t>(s.mpiHaloIndex)].grid;
  // One process exchanges nothing and keeps no halo marks.
  Report((halo == nullptr) == (size == 1), "halo marks only with several processes",
         halo ? "a halo grid" : "no halo grid");
  // The pointer is tested first because a single process has no halo grid. A mark of 0 or more
  // makes a halo cell.
  const auto isHalo = [&](int r, int c) { return halo && halo[r][c] >= 0; };
  // Each form starts from a new grid, so the second cannot pass on values that the first one
  // delivered.
  for (int form = 0; form < 2; ++form) {
    Matrix grid = raster.Held(-1);
    // Only own cells are set. A halo cell keeps -1 until its owner's value arrives.
    for (int r = raster.HeldFirst(); r <= raster.HeldLast(); ++r)
      for (int c = 1; c <= raster.columns; ++c)
        if (raster.Own(r, c)) grid[r][c] = Value(r, c);
    if (form == 0) {
      s.MPIExchangeStrips(0, grid.data());
    } else {
      s.MPIPostReceives(0, grid.data());
      s.MPIPostSends(0, grid.data());
      // The grid is compared only after this wait, since the posted transfers are complete only
      // then.
      s.MPIWaitAll(0);
    }
    int haloCells = 0, wrong = 0;
    for (int r = raster.HeldFirst(); r <= raster.HeldLast(); ++r)
      for (int c = 1; c <= raster.columns; ++c)
        if (isHalo(r, c)) {
          ++haloCells;
          if (grid[r][c] != Value(r, c)) ++wrong;
        }
    // Requires halo cells when there are several processes. Otherwise a run that marked none would
    // pass with zero wrong cells.
    const bool expectHalo = size > 1;
    Report(wrong == 0 && (haloCells > 0) == expectHalo,
           form == 0 ? "halo exchange in one call" : "halo exchange in three calls",
           std::to_string(wrong) + " of " + std::to_string(haloCells) + " halo cells wrong");
  }
  // Stacks of three levels travel with all levels of a strip.
  Stack stack = s.matrix3d(raster.HeldFirst(), raster.HeldLast(), 1, raster.columns, 2, raster.rows);
  // The level adds quarters, which are exact in binary, so the levels can be compared without a
  // tolerance and mixed-up levels are noticed.
  for (int r = raster.HeldFirst(); r <= raster.HeldLast(); ++r)
    for (int c = 1; c <= raster.columns; ++c)
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = raster.Own(r, c) ? Value(r, c) + 0.25 * l : -1;
  s.MPIExchangeStackStrips(0, stack.data(), 2);
  int wrong = 0;
  for (int r = raster.HeldFirst(); r <= raster.HeldLast(); ++r)
    for (int c = 1; c <= raster.columns; ++c)
      if (isHalo(r, c))
        for (int l = 0; l <= 2; ++l) wrong += stack[r][c][l] != Value(r, c) + 0.25 * l;
  Report(wrong == 0, "stack halo exchange", std::to_string(wrong) + " values wrong");
}

// Each transfer starts from values or a fill of its own, so that data left by an earlier step do
// not pass for the result of the next one.
void CheckScatterGather(Raster& raster) {
  defaultini& s = *raster.setup;
  const int first = raster.HeldFirst(), last = raster.HeldLast();
  // Scatter: the owners receive process 0's values.
  Matrix grid = raster.Held(-1);
  if (rank == 0)
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c) grid[r][c] = Value(r, c);
  s.MPIScatterGrid(0, grid.data());
  int wrong = 0;
  // Only own cells are compared; what the scatter leaves in the halo rows is not tested here.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      if (raster.Own(r, c) && grid[r][c] != Value(r, c)) ++wrong;
  Report(wrong == 0, "scatter of a grid", std::to_string(wrong) + " cells wrong");

  // Gather in place and into a copy: process 0 gets every process's cells.
  Matrix own = raster.Held(-5);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      if (raster.Own(r, c)) own[r][c] = Value(r, c) + 0.5;
  // The copy is taken first. The gather in place writes the cells of the other processes into the
  // grid of process 0, and a copy made afterwards could be right for that reason alone.
  Matrix copy = s.MPIGatherGridCopy(0, own.data());
  s.MPIGatherGrid(0, own.data());
  if (rank == 0) {
    int wrongCopy = 0, wrongInPlace = 0;
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c) {
        // The copy must have nodata outside the basin, whereas the gather in place is compared at
        // valid cells only.
        const double expected = raster.Valid(r, c) ? Value(r, c) + 0.5 : kNoData;
        wrongCopy += copy[r][c] != expected;
        if (raster.Valid(r, c)) wrongInPlace += own[r][c] != expected;
      }
    Report(wrongCopy == 0, "gathered copy", std::to_string(wrongCopy) + " cells wrong");
    Report(wrongInPlace == 0, "gather in place", std::to_string(wrongInPlace) + " cells wrong");
  } else {
    // The call is made on every process, but away from process 0 it must return an empty matrix.
    Report(!copy, "no copy on the other processes");
  }

  // Stacks: scatter by level count, gather into a copy by table entry.
  constexpr int kStackIndex = 40;
  Stack stack = s.matrix3d(first, last, 1, raster.columns, 2, raster.rows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = rank == 0 ? Value(r, c) - l : -1;
  s.MPIScatterStack(0, stack.data(), 2);
  wrong = 0;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      if (raster.Own(r, c))
        for (int l = 0; l <= 2; ++l) wrong += stack[r][c][l] != Value(r, c) - l;
  Report(wrong == 0, "scatter of a stack", std::to_string(wrong) + " values wrong");
  // Refills the stack after the scatter. Process 0 now has -7 in the cells of the others, so the
  // right values can come only from the gather.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      for (int l = 0; l <= 2; ++l) stack[r][c][l] = raster.Own(r, c) ? Value(r, c) + 10 * l : -7;
  // The gather below is given only an index, so the stack and its last level have to be in the
  // table first.
  s.RegisterGrid(kStackIndex, "stack.bin", nullptr, stack.data(), 2, "test_stack", 0, first, last);
  Stack gathered = s.MPIGatherStackCopy(kStackIndex, nullptr);
  if (rank == 0) {
    wrong = 0;
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c)
        for (int l = 0; l <= 2; ++l)
          wrong += gathered[r][c][l] != (raster.Valid(r, c) ? Value(r, c) + 10 * l : kNoData);
    Report(wrong == 0, "gathered stack copy", std::to_string(wrong) + " values wrong");
  }
}

// Each process fills its records from its rank, so the sums are known beforehand. With four
// processes ranks is 1 + 2 + 3 + 4 = 10: for record 2 weightSum becomes 10 + 4 * 2 = 18, valueSum
// 20 and cellWeightSum 3 + 4 + 5 + 6 = 18. The fields code and share differ between processes and
// must come through both operations unchanged.
void CheckZoneRecords(Raster& raster) {
  defaultini& s = *raster.setup;
  constexpr int n = 3;
  const auto fill = [](std::vector<zonerecord>& z) {
    for (int i = 0; i <= n; ++i) z[static_cast<std::size_t>(i)] = {rank + 1.0 + i, 2.0 * (rank + 1), 100.0 + rank,
                                                                   0.5 * rank, 3.0 + rank};
  };
  const double ranks = size * (size + 1) / 2.0;  // sum of rank + 1
  for (const bool withCellWeights : {true, false}) {
    // New records in each round, because the reduction replaces the sums of process 0.
    std::vector<zonerecord> z(n + 1);
    fill(z);
    s.MPIReduceZoneRecords(z.data(), n, withCellWeights);
    bool ok = true;
    std::ostringstream seen;
    for (int i = 0; i <= n; ++i) {
      const zonerecord& r = z[static_cast<std::size_t>(i)];
      seen << " {" << r.weightSum << " " << r.valueSum << " " << r.code << " " << r.share << " " << r.cellWeightSum
           << "}";
      if (rank == 0) {
        ok = ok && r.weightSum == ranks + size * i && r.valueSum == 2 * ranks;
        // The sum of 3 + rank over all processes. When cell weights are left out, process 0 must
        // still have its own 3.
        ok = ok && r.cellWeightSum == (withCellWeights ? 3.0 * size + ranks - size : 3.0);
      } else if (!withCellWeights) {
        // On the other processes cellWeightSum is compared only in the round that must not touch
        // it.
        ok = ok && r.cellWeightSum == 3.0 + rank;
      }
      ok = ok && r.code == 100.0 + rank && r.share == 0.5 * rank;
    }
    Report(ok, withCellWeights ? "zone records reduced with cell weights" : "zone records reduced without cell weights",
           seen.str());
  }
  std::vector<zonerecord> z(n + 1);
  // Filled anew, so that process 0 sends its plain starting values: 1 + i, 2 and 3.
  fill(z);
  s.MPIBcastZoneRecords(z.data(), n);
  bool ok = true;
  for (int i = 0; i <= n; ++i) {
    const zonerecord& r = z[static_cast<std::size_t>(i)];
    ok = ok && r.weightSum == 1.0 + i && r.valueSum == 2.0 && r.cellWeightSum == 3.0;
    ok = ok && r.code == 100.0 + rank && r.share == 0.5 * rank;
  }
  Report(ok, "zone records broadcast, code and share kept");
}

// Sums of values whose rounding depends on the order of the additions: the
// pass in cell order gives process 0 the bits of one process adding every
// valid cell in row-major order.
void CheckCellOrderSum(Raster& raster) {
  const defaultini& s = *raster.setup;
  // Odd rows add a million to a small fraction, so another order of additions can round
  // differently. With the arguments swapped for weightSum, the odd columns carry the large term,
  // which gives a second, different series.
  const auto value = [](int r, int c) { return 1.0 / (13.0 * r + 7.0 * c + 0.1) + 1e6 * (r % 2); };
  constexpr int n = 2;
  // Every valid cell (process 0 holds the zone grid), or the own cells ("MPIRegions" is nodata outside).
  const auto addCells = [&](std::vector<zonerecord>& z, bool ownOnly) {
    for (int r = ownOnly ? s.ownDomain.firstRow : 1; r <= (ownOnly ? s.ownDomain.lastRow : raster.rows); ++r)
      for (int c = 1; c <= raster.columns; ++c) {
        if (ownOnly ? !raster.Own(r, c) : !raster.Valid(r, c)) continue;
        // Cells alternate between records 1 and 2 as on a chessboard; record 0 stays unused.
        zonerecord& record = z[static_cast<std::size_t>(1 + (r + c) % n)];
        record.valueSum += value(r, c);
        record.weightSum += value(c, r);
        record.cellWeightSum += 1.0;
      }
  };
  std::vector<zonerecord> whole(n + 1), passed(n + 1);
  // The reference that process 0 computes alone. On the other processes whole stays zero and is
  // not compared.
  if (rank == 0) addCells(whole, false);
  // The first callable names the sums to pass on, the second adds the own cells to them. Owners
  // descend in row-major order, so going from the last process to process 0 continues one and the
  // same sequence of additions.
  cellorder::Sum(s.ownDomain, [&](auto&& visit) { cellorder::VisitZoneSums(passed.data(), n, visit); },
                 [&] { addCells(passed, true); });
  bool ok = true;
  std::ostringstream seen;
  // Only process 0 compares; the other processes report a pass.
  for (int i = 1; i <= n && rank == 0; ++i) {
    const zonerecord& a = whole[static_cast<std::size_t>(i)];
    const zonerecord& b = passed[static_cast<std::size_t>(i)];
    // Seventeen significant digits tell any two doubles apart, which a difference in the last bit
    // needs.
    seen.precision(17);
    seen << " {" << b.valueSum << " " << a.valueSum << " " << b.weightSum << " " << a.weightSum << "}";
    ok = ok && a.valueSum == b.valueSum && a.weightSum == b.weightSum && a.cellWeightSum == b.cellWeightSum;
  }
  Report(ok, "sums passed in cell order hold the bits of one process", seen.str());
}

// Tests the transfers that send only the cells marked in a mask grid. Mask and counts have to
// agree: the count of a process is the number of marked cells it owns, and every process needs the
// counts of all.
void CheckValidCells(Raster& raster) {
  defaultini& s = *raster.setup;
  constexpr int kValues = 41, kMask = 42, kTarget = 43;
  const int first = raster.HeldFirst(), last = raster.HeldLast();
  Matrix values = raster.Held(-3), mask = raster.Held(kNoData);
  // Marks every third cell of a row, shifted from row to row: columns 1, 4, 7 in row 1 and columns
  // 2, 5, 8 in row 2.
  const auto masked = [&](int r, int c) { return (r + 2 * c) % 3 == 0; };
  std::vector<long> counts(static_cast<std::size_t>(size), 0);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c) {
      if (raster.Owner(r, c) == kNoData || !masked(r, c)) continue;
      mask[r][c] = 1;
      if (raster.Own(r, c)) values[r][c] = Value(r, c);
    }
  // Every process knows the counts of all (process 0 from its full grid).
  if (rank == 0)
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c)
        if (mask[r][c] > kNoData) ++counts[static_cast<std::size_t>(raster.Owner(r, c))];
  // Only process 0 has counted so far, so this has to come before the first gather.
  parallel::BroadcastLongs(counts.data(), size);
  s.RegisterGrid(kValues, "v", values.data(), nullptr, 0, "values", 0, first, last);
  s.RegisterGrid(kMask, "m", mask.data(), nullptr, 0, "mask", 0, first, last);
  Matrix target = raster.Held(-8);
  s.RegisterGrid(kTarget, "t", target.data(), nullptr, 0, "target", 0, first, last);
  // With a target the cells arrive there, with a null pointer in the registered values grid
  // itself; both places are compared below.
  s.MPIGatherValidCells(kValues, kMask, counts, target.data());
  s.MPIGatherValidCells(kValues, kMask, counts, nullptr);
  if (rank == 0) {
    int wrongTarget = 0, wrongValues = 0;
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c) {
        const bool m = mask[r][c] > kNoData;
        // Cells outside the mask must still have the fill value -8, so a gather that writes too
        // much fails as well.
        wrongTarget += target[r][c] != (m ? Value(r, c) : -8);
        if (m) wrongValues += values[r][c] != Value(r, c);
      }
    Report(wrongTarget == 0 && wrongValues == 0, "packed cells gathered",
           std::to_string(wrongTarget) + " target and " + std::to_string(wrongValues) + " value cells wrong");
  }
  // Scatter: process 0's values, changed, reach the owners.
  if (rank == 0)
    for (int r = 1; r <= raster.rows; ++r)
      for (int c = 1; c <= raster.columns; ++c)
        if (mask[r][c] > kNoData) values[r][c] = -Value(r, c);
  // Only process 0 has changed the signs. An owner that still holds a positive value has received
  // nothing.
  s.MPIScatterValidCells(kValues, kMask, counts);
  int wrong = 0;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= raster.columns; ++c)
      if (raster.Own(r, c) && mask[r][c] > kNoData) wrong += values[r][c] != -Value(r, c);
  Report(wrong == 0, "packed cells scattered", std::to_string(wrong) + " cells wrong");
  // The matrices registered here end with this function, so their table entries are emptied; entry
  // 40 is the one that CheckScatterGather made.
  for (int index : {kValues, kMask, kTarget, 40}) raster.table[static_cast<std::size_t>(index)] = gridtableentry{};
}

// In a link cell, owner is the process its link is dealt to, and region the process whose part of
// the raster it lies in. The two can differ, which is why there is a list for each.
void CheckLinks(Raster& raster) {
  defaultini& s = *raster.setup;
  // The same links on every process: compare a digest with process 0's.
  double digest = 0;
  std::ostringstream listing;
  // The factor k + 1 makes swapped links change the digest. The terms are added in the same
  // sequence on every process, so equal links give exactly equal sums.
  for (std::size_t k = 0; k < s.riverLinks.size(); ++k) {
    const RiverLink& link = *s.riverLinks[k];
    listing << " link " << link.code << " owner " << link.owner << " cells " << link.cellCount;
    for (const RiverLinkCell& cell : link.cells)
      digest += (k + 1) * (cell.row * 31.0 + cell.column * 7.0 + cell.code * 3.0 + cell.region * 11.0 +
                           cell.owner * 13.0 + cell.position * 17.0 + cell.elevation);
  }
  std::cout << ("rank " + std::to_string(rank) + listing.str() + "\n") << std::flush;
  // The broadcast overwrites its argument on the receiving processes, so the local digest is kept
  // apart for the comparison.
  double rootDigest = digest;
  parallel::BroadcastDoubles(&rootDigest, 1);
  // Processes without any link would agree as well, so an empty list is ruled out separately.
  Report(digest == rootDigest && !s.riverLinks.empty(), "links equal on every process");
  // Cells run from the highest to the lowest; regions match "MPIRegions" where held.
  bool ordered = true, regions = true;
  for (const auto& link : s.riverLinks)
    for (std::size_t i = 0; i < link->cells.size(); ++i) {
      const RiverLinkCell& cell = link->cells[i];
      // The position counts from 0 and must match the index. Equal elevations of neighbouring
      // cells are allowed.
      ordered = ordered && cell.position == static_cast<int>(i) && cell.owner == link->owner &&
                (i == 0 || link->cells[i - 1].elevation >= cell.elevation);
      // The regions grid can be read only in the held rows; link cells elsewhere are left to the
      // processes that hold them.
      if (cell.row >= raster.HeldFirst() && cell.row <= raster.HeldLast())
        regions = regions && s.ownDomain.mpiRegionsGrid[cell.row][cell.column] == cell.region;
    }
  Report(ordered && regions, "link cells ordered down the link with their regions");
  // The lists by owner and by region hold each link cell once overall.
  std::size_t byOwner = 0, byRegion = 0;
  // byOwner counts the cells in this process's region, whichever owner's list they are in.
  // byRegion counts the cells of the links owned here, and only those filed under their own
  // region. Both are compared with totals taken from the links themselves, so a lost or doubled
  // cell changes the result.
  for (const auto& cells : s.linkCellsByOwner)
    for (const RiverLinkCell& cell : cells) byOwner += cell.region == rank;
  for (std::size_t q = 0; q < s.linkCellsByRegion.size(); ++q)
    for (const RiverLinkCell& cell : s.linkCellsByRegion[q]) byRegion += cell.owner == rank && cell.region == int(q);
  std::size_t ownRegion = 0, ownLinks = 0;
  for (const auto& link : s.riverLinks)
    for (const RiverLinkCell& cell : link->cells) {
      ownRegion += cell.region == rank;
      ownLinks += cell.owner == rank;
    }
  Report(byOwner == ownRegion && byRegion == ownLinks && s.linkCellsByRegion.size() == std::size_t(size),
         "link-cell lists by owner and by region");
}

// The fourth value is the one under test. The stream closes on return, so the file is complete
// before Divide gives its name to the set-up object.
void WriteControlFile(int reinfiltration) {
  std::ofstream control("control.ini");
  control << "[unsatzon_model]\n1 # switch\n60 # time step\n1 # layers\n" << reinfiltration
          << " # surface-water interaction\n";
}

// Returns 0 when this process saw no failed check, 1 when it saw one, and 2 for unusable
// arguments. Without arguments the exchange mode runs.
int Run(int argc, char** argv, diagstream& diag) {
  const std::string mode = argc > 1 ? argv[1] : "exchange";
  Raster raster;
  if (mode == "exchange") {
    WriteControlFile(0);
    Divide(raster, diag, 9, 12, IrregularWithGap, false);
    CheckDivision(raster);
    CheckHalo(raster);
    CheckScatterGather(raster);
    CheckZoneRecords(raster);
    CheckCellOrderSum(raster);
    CheckValidCells(raster);
  } else if (mode == "links" && argc > 2) {
    // Text that is not a number becomes 0 and so counts as a run without links.
    const int reinfiltration = std::atoi(argv[2]);
    WriteControlFile(reinfiltration);
    Divide(raster, diag, 9, 12, Irregular, true);
    CheckDivision(raster);
    if (reinfiltration >= 2) CheckLinks(raster);
    // Below 2 the list of links must be empty; from 2 on this passes by itself, because CheckLinks
    // has already tested the list.
    Report(reinfiltration >= 2 || raster.setup->riverLinks.empty(), "links only with re-infiltration 2 or more");
    CheckHalo(raster);
  } else if (mode == "raster" && argc > 3) {
    WriteControlFile(0);
    // Every cell is valid here, so the division depends only on the size given and the number of
    // processes.
    Divide(raster, diag, std::atoi(argv[2]), std::atoi(argv[3]), [](int, int) { return true; }, false);
    CheckDivision(raster);
    CheckScatterGather(raster);
  } else if (mode == "fail" && argc > 2) {
    if (rank == std::atoi(argv[2])) {
      diag << "FATAL: deliberate failure on process " << rank << "[end-entry]";
      // Leaves Run for the handler in main, which aborts all processes and so releases those
      // waiting at the barrier.
      throw kDeliberateFailure;
    }
    parallel::Barrier();  // the others wait for the failing process
  } else {
    std::cerr << "usage: exchange_driver exchange|links <value>|raster <rows> <columns>|fail <rank>" << std::endl;
    return 2;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(argc, argv);
  // Rank and size have to be set before Run, since the raster and all checks read them.
  rank = parallel::WorldRank();
  size = parallel::WorldSize();
  int code = 0;
  try {
    diagstream diag("", 4);
    code = Run(argc, argv, diag);
  } catch (int thrown) {
    // The log has already been destroyed when the handler runs, because it lives inside the try
    // block. Aborting takes the place of Finalize, as the other processes may be waiting in an
    // exchange that this one will not join.
    parallel::AbortAll(thrown);
  }
  parallel::Finalize();
  return code;
}
