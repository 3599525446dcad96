// Flow-path method 6 of the surface routing: the surface water as a
// diffusive sheet. Every inner step computes the face conductances, sweeps
// the water levels of the active cells to convergence, derives face fluxes
// and velocities, and hands the river cells the water the surface of their
// subbasin lost, in proportion to what flows toward them.
//
// Grids: "SurfaceRoutingHead" holds the absolute level, "SurfaceRoutingHeadOld"
// the level at the start of the inner step, "SurfaceRoutingRoughnessX" and
// "SurfaceRoutingRoughnessY" the conductances of the east and south faces;
// fluxes and velocities go to levels 1, 3, 5, 7 and 0 of
// "SurfaceRoutingFluxes" and "SurfaceRoutingVelocity". Looked up (set-up):
// the elevation model, "SurfaceRoutingManningCoeff", "river_depth",
// "river_width", "CellSizeX"/"CellSizeY".
//
// A sweep updates each row in place from west to east but reads the rows
// north and south of it as they were at the start of the sweep, like the
// halo rows of another process; a row shared by two processes is handed on
// at the division. The levels are thus the same for every thread count and
// division of the raster.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "lateral/surfrout/sheetflow.h"
#include "lateral/surfrout/surfrout.h"

namespace {

using sheetflow::kEast;
using sheetflow::kNorth;
using sheetflow::kSouth;
using sheetflow::kWest;

constexpr int kRowStep[4] = {-1, 0, 1, 0};
constexpr int kColStep[4] = {0, 1, 0, -1};
constexpr int kLevel[4] = {1, 3, 5, 7};        // stack level of each face
constexpr int kFacingLevel[4] = {5, 7, 1, 3};  // the neighbour's level that faces the cell
constexpr int kHandOverTag = 11;               // above nrows, like the other row messages
static_assert(kHandOverTag <= parallel::kRowTagsAboveRows);
constexpr double kMissing = -9999;             // dump value of a neighbour outside the raster

}  // namespace

struct surfaceroutingclass::SheetCell {
  int r = 0, c = 0;
  sheetflow::Stencil s;
  std::array<sheetflow::Neighbour, 4> n{};
};

// ---------------------------------------------------------------- cells

bool surfaceroutingclass::IsActiveCell(int r, int c) const {
  return IsValidOwnCell(r, c) && (riverWidthGrid[r][c] == nodata || riverDepthGrid[r][c] == nodata);
}

bool surfaceroutingclass::IsRecordCell(int r, int c) const {
  return IsValidOwnCell(r, c) && riverWidthGrid[r][c] != nodata && riverDepthGrid[r][c] != nodata;
}

bool surfaceroutingclass::FaceNeighbourCounts(int r, int c, int rn, int cn) const {
  if (rn < 1 || rn > nrows || cn < 1 || cn > ncols || zoneGrid[rn][cn] == nodata) return false;
  return moduleSwitch != 3 || zoneGrid[rn][cn] == zoneGrid[r][c];
}

bool surfaceroutingclass::HasPositiveFace(int r, int c) const {
  double** rx = writable[kRoughX];
  double** ry = writable[kRoughY];
  return (r > 1 && ry[r - 1][c] > 0) || (c < ncols && rx[r][c] > 0) || (r < nrows && ry[r][c] > 0) ||
         (c > 1 && rx[r][c - 1] > 0);
}

// The stencil of an active cell: its own row from the current levels, the
// rows north and south from `north` and `south`.
surfaceroutingclass::SheetCell surfaceroutingclass::MakeSheetCell(int r, int c, double dt, double* const* north,
                                                                  double* const* south) const {
  SheetCell cell;
  cell.r = r;
  cell.c = c;
  double** head = writable[kHead];
  double** rx = writable[kRoughX];
  double** ry = writable[kRoughY];
  sheetflow::Stencil& s = cell.s;
  s.level = head[r][c];
  s.levelOld = writable[kHeadOld][r][c];
  s.terrain = elevationGrid[r][c];
  s.dx = Dx(r, c);
  s.dy = Dy(r, c);
  s.dt = dt;
  const double ns = s.dx / s.dy, ew = s.dy / s.dx;
  s.weight[kNorth] = r > 1 ? ns * ry[r - 1][c] : ry[r][c];
  s.weight[kSouth] = ns * ry[r][c];
  s.weight[kEast] = ew * rx[r][c];
  s.weight[kWest] = c > 1 ? ew * rx[r][c - 1] : rx[r][c];
  for (int f = 0; f < 4; ++f) {
    const int rn = r + kRowStep[f], cn = c + kColStep[f];
    sheetflow::Neighbour& n = cell.n[static_cast<std::size_t>(f)];
    n.present = FaceNeighbourCounts(r, c, rn, cn);
    if (n.present) {
      n.river = IsRiverCell(rn, cn);
      n.terrain = elevationGrid[rn][cn];
      n.level = f == kNorth ? north[rn][cn] : f == kSouth ? south[rn][cn] : head[rn][cn];
    }
    s.L[static_cast<std::size_t>(f)] = sheetflow::EffectiveLevel(s.level, s.terrain, n);
  }
  return cell;
}

// ---------------------------------------------------------------- conductances

void surfaceroutingclass::ComputeConductances() {
  double** head = writable[kHead];
  double** k = writable[kManning];
  const auto side = [&](int r, int c, int rn, int cn) {
    sheetflow::ConductanceSide s;
    s.counts = FaceNeighbourCounts(r, c, rn, cn);
    if (!s.counts) return s;
    s.river = IsRiverCell(rn, cn);
    s.k = k[rn][cn];
    s.level = head[rn][cn];
    s.depth = s.level - elevationGrid[rn][cn];
    return s;
  };
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      sheetflow::ConductanceSide self = side(r, c, r, c);
      const sheetflow::Conductances g = sheetflow::FaceConductances(self, side(r, c, r, c + 1), side(r, c, r + 1, c));
      writable[kRoughX][r][c] = g.east;
      writable[kRoughY][r][c] = g.south;
    }
  });
}

// ---------------------------------------------------------------- sweeps

int surfaceroutingclass::OwnerOf(int r, int c) const {
  if (!mpiRegionsGrid || r < 1 || r > nrows || c < 1 || c > ncols || !mpiRegionsGrid[r]) return -1;
  if (zoneGrid[r][c] == nodata) return -1;
  const double owner = mpiRegionsGrid[r][c];
  if (!(owner > nodata) || static_cast<int>(owner) == mpiRank) return -1;
  return static_cast<int>(owner);
}

// The first and last own cell of every own row, and the processes that
// hold the rest of a row shared at either end of the own rows.
void surfaceroutingclass::FindSharedRows() {
  ownColumns.assign(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)), {1, 0});
  for (int r = firstRow; r <= lastRow; ++r) {
    std::array<int, 2>& range = ownColumns[static_cast<std::size_t>(r - firstRow)];
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      if (range[0] > range[1]) range[0] = c;
      range[1] = c;
    }
  }
  incomingFrom = outgoingTo = -1;
  if (!mpiRegionsGrid || mpiSize <= 1 || firstRow > lastRow) return;
  incomingColumn = ownColumns.front()[0];
  outgoingColumn = ownColumns.back()[1];
  if (incomingColumn <= ownColumns.front()[1]) incomingFrom = OwnerOf(firstRow, incomingColumn - 1);
  if (ownColumns.back()[0] <= outgoingColumn) outgoingTo = OwnerOf(lastRow, outgoingColumn + 1);
}

namespace {
enum SweepKind : unsigned char { kSkipped, kRiverCell, kSwept };
}  // namespace

// The kinds, weights and neighbour flags of the own cells for the sweeps of
// an inner step (the conductances are fixed over its sweeps).
void surfaceroutingclass::PrepareSweeps() {
  const auto stride = static_cast<std::size_t>(ncols) + 2;
  sweepCells.resize(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * stride);
  double** head = writable[kHead];
  ParallelRows(firstRow, lastRow, [&](int r) {
    SweepCell* row = &sweepCells[static_cast<std::size_t>(r - firstRow) * stride];
    for (int c = 0; c <= ncols + 1; ++c) row[c].kind = kSkipped;
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      SweepCell& k = row[c];
      if (IsRiverCell(r, c)) {
        k.kind = kRiverCell;
        continue;
      }
      if (!IsActiveCell(r, c) || !HasPositiveFace(r, c)) continue;
      const SheetCell cell = MakeSheetCell(r, c, 1.0, head, head);
      k.kind = kSwept;
      k.weight = cell.s.weight;
      k.dx = cell.s.dx;
      k.dy = cell.s.dy;
      k.present = k.river = 0;
      for (int f = 0; f < 4; ++f) {
        if (cell.n[static_cast<std::size_t>(f)].present) k.present |= static_cast<unsigned char>(1 << f);
        if (cell.n[static_cast<std::size_t>(f)].river) k.river |= static_cast<unsigned char>(1 << f);
      }
    }
  });
}

void surfaceroutingclass::SweepRow(int r, int iteration, double dt, double& rowLargest) {
  double largest = rowLargest;  // kept local: the rows' results share cache lines
  double* head = writable[kHead][r];
  double* old = writable[kHeadOld][r];
  const double* z = elevationGrid[r];
  // Neighbour rows are read only where a neighbour counts.
  const double* levelNorth = r > 1 ? sweepStart[r - 1] : nullptr;
  const double* levelSouth = r < nrows ? sweepStart[r + 1] : nullptr;
  const double* zNorth = r > 1 ? elevationGrid[r - 1] : nullptr;
  const double* zSouth = r < nrows ? elevationGrid[r + 1] : nullptr;
  const SweepCell* cells = &sweepCells[static_cast<std::size_t>(r - firstRow) * (static_cast<std::size_t>(ncols) + 2)];
  for (int c = RowStart(r); c <= RowEnd(r); ++c) {
    const SweepCell& k = cells[c];
    if (k.kind == kSkipped) continue;
    if (k.kind == kRiverCell) {
      head[c] = old[c] = z[c];
      continue;
    }
    sheetflow::Stencil s;
    s.level = head[c];
    s.levelOld = old[c];
    s.terrain = z[c];
    s.dx = k.dx;
    s.dy = k.dy;
    s.dt = dt;
    s.weight = k.weight;
    const auto neighbour = [&](int f, const double* level, const double* terrain, int column) {
      sheetflow::Neighbour n;
      n.present = (k.present >> f) & 1;
      if (n.present) {
        n.river = (k.river >> f) & 1;
        n.level = level[column];
        n.terrain = terrain[column];
      }
      return n;
    };
    s.L[kNorth] = sheetflow::EffectiveLevel(s.level, s.terrain, neighbour(kNorth, levelNorth, zNorth, c));
    s.L[kEast] = sheetflow::EffectiveLevel(s.level, s.terrain, neighbour(kEast, head, z, c + 1));
    s.L[kSouth] = sheetflow::EffectiveLevel(s.level, s.terrain, neighbour(kSouth, levelSouth, zSouth, c));
    s.L[kWest] = sheetflow::EffectiveLevel(s.level, s.terrain, neighbour(kWest, head, z, c - 1));
    const sheetflow::LevelUpdate u = sheetflow::SolveLevel(s);
    if (dumpMode && !std::isfinite(u.level))
      DumpLevel(MakeSheetCell(r, c, dt, sweepStart.data(), sweepStart.data()), iteration, u.level, u.weightSum,
                u.weightedLevelSum, u.denominator);
    largest = std::max(largest, std::fabs(u.level - s.level));
    head[c] = u.level;
  }
  rowLargest = largest;
}

double surfaceroutingclass::SolveWaterLevels(int iteration, double dt) {
  if (iteration == 1) PrepareSweeps();
  double** head = writable[kHead];
  for (int r = HaloFirstRow(); r <= HaloLastRow(); ++r) std::copy(head[r] + 1, head[r] + ncols + 1, sweepStart[r] + 1);
  std::vector<double> largest(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)),
                              -std::numeric_limits<double>::infinity());
  const auto row = [&](int r) { SweepRow(r, iteration, dt, largest[static_cast<std::size_t>(r - firstRow)]); };
  const bool oneRow = firstRow == lastRow;
  const int tag = nrows + kHandOverTag;
  // A row shared with the next process is swept first and its last cell
  // handed on; one shared with the previous process waits for that cell.
  if (outgoingTo >= 0 && !(oneRow && incomingFrom >= 0)) {
    row(lastRow);
    parallel::SendDoubles(&head[lastRow][outgoingColumn], 1, outgoingTo, tag);
  }
  if (incomingFrom >= 0) {
    parallel::ReceiveDoubles(&head[firstRow][incomingColumn - 1], 1, incomingFrom, tag);
    row(firstRow);
    if (oneRow && outgoingTo >= 0) parallel::SendDoubles(&head[lastRow][outgoingColumn], 1, outgoingTo, tag);
  }
  const int from = incomingFrom >= 0 ? firstRow + 1 : firstRow;
  const int to = outgoingTo >= 0 ? lastRow - 1 : lastRow;
  ParallelRows(from, to, row);
  double result = 0;
  for (const double v : largest) result = std::max(result, v);
  return result;
}

void surfaceroutingclass::DumpLevel(const SheetCell& cell, int iteration, double newLevel, double weightSum,
                                    double weightedSum, double denominator) {
  std::int64_t before = 0;
#pragma omp atomic capture
  before = dumpFileCount++;
  const int r = cell.r, c = cell.c;
  if (maxDumpFiles == 0 || before < maxDumpFiles) {
    char name[160];
    std::snprintf(name, sizeof name, "surfrout_dump_row_%d_col_%d_iteration_%d_%d%02d%02d%02d.dmp", r, c, iteration,
                  static_cast<int>(currentYear), static_cast<int>(currentMonth), static_cast<int>(currentDay),
                  static_cast<int>(currentHour));
    std::vector<double> v;
    v.reserve(55);
    v.push_back(cell.s.dt);
    const auto block = [&](const double* const* grid, const double* own) {
      v.push_back(own ? *own : grid[r][c]);
      for (int f = 0; f < 4; ++f) {
        const int rn = r + kRowStep[f], cn = c + kColStep[f];
        const bool inside = rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols;
        v.push_back(inside ? grid[rn][cn] : kMissing);
      }
    };
    block(elevationGrid, nullptr);
    block(writable[kRoughX], nullptr);
    block(writable[kRoughY], nullptr);
    block(riverDepthGrid, nullptr);
    block(riverWidthGrid, nullptr);
    v.push_back(cell.s.level);
    for (int f = 0; f < 4; ++f) {
      const int rn = r + kRowStep[f], cn = c + kColStep[f];
      const bool inside = rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols;
      v.push_back(!inside ? kMissing : f == kNorth || f == kSouth ? sweepStart[rn][cn] : writable[kHead][rn][cn]);
    }
    v.push_back(newLevel);
    const double storage = cell.s.dx * cell.s.dy / cell.s.dt;
    v.push_back(cell.s.levelOld);
    for (const double L : cell.s.L) v.push_back(L);
    v.push_back(storage);
    for (const double w : cell.s.weight) v.push_back(w);
    v.push_back(storage * cell.s.levelOld);
    for (int f = 0; f < 4; ++f) v.push_back(cell.s.weight[static_cast<std::size_t>(f)] * cell.s.L[static_cast<std::size_t>(f)]);
    for (const double x : {cell.s.dx, cell.s.dy, cell.s.level, weightSum, weightedSum, denominator, cell.s.terrain,
                           cell.s.levelOld})
      v.push_back(x);
    bool written = false;
    if (std::FILE* f = safeopen::OpenStream(name, "wb").release()) {
      written = std::fwrite(v.data(), sizeof(double), v.size(), f) == v.size();
      written = std::fclose(f) == 0 && written;
    }
#pragma omp critical(surfrout_dump)
    {
      std::cout << "NaN or Inf found for HEAD[" << r << "][" << c << "] (value: " << newLevel << ") in rank "
                << mpiRank << "\n"
                << "writing dump file...\n"
                << std::flush;
      if (!written) *diag << "WARNING: the dump file " << name << " could not be written" << "[end-entry]";
    }
  }
  if (closeAfterDump) {
#pragma omp critical(surfrout_dump)
    *diag << "FATAL: \n\n -------- command line option -closeAfterDump active! "
             "---------------------------------------------\n\n"
          << " a dumpfile has been written and Tarnwell aborts now.\n"
          << "-------------------------------------------------------------\n\n" << "[end-entry]";
    throw kAbortAfterDump;
  }
}

// ---------------------------------------------------------------- fluxes

void surfaceroutingclass::ComputeFaceFluxes() {
  double** head = writable[kHead];
  double*** flux = fluxStack.data();
  double*** velocity = velocityStack.data();
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsActiveCell(r, c)) continue;
      double* q = flux[r][c];
      double* v = velocity[r][c];
      std::fill(q, q + 9, 0.0);
      std::fill(v, v + 9, 0.0);
      if (HasPositiveFace(r, c)) {
        const SheetCell cell = MakeSheetCell(r, c, subDt, head, head);
        std::array<bool, 4> present{};
        sheetflow::Four depth{};
        for (std::size_t f = 0; f < 4; ++f) {
          const sheetflow::Neighbour& n = cell.n[f];
          present[f] = n.present;
          depth[f] = n.present && !n.river && !(n.level < cell.s.terrain) ? n.level - n.terrain : 0.0;
        }
        const sheetflow::FaceFlows flows = sheetflow::FaceFluxes(cell.s, present, depth);
        for (std::size_t f = 0; f < 4; ++f) {
          q[kLevel[f]] = flows.flux[f];
          v[kLevel[f]] = flows.velocity[f];
        }
        q[0] = flows.fluxMagnitude;
        v[0] = flows.velocityMagnitude;
      }
      writable[kFluxes][r][c] = q[0];
      writable[kVelocity][r][c] = v[0];
    }
  });
  MPIExchangeStackStrips(gridIndex[kFluxes], nullptr);
  MPIExchangeStackStrips(gridIndex[kVelocity], nullptr);
  // The river cells (and cells with river values that are not river cells)
  // record what their active neighbours send toward them.
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsRecordCell(r, c)) continue;
      sheetflow::Four qf{}, vf{};
      for (std::size_t f = 0; f < 4; ++f) {
        const int rn = r + kRowStep[f], cn = c + kColStep[f];
        if (!FaceNeighbourCounts(r, c, rn, cn)) continue;
        // Such a neighbour's facing value is a record itself and always 0.
        if (riverWidthGrid[rn][cn] != nodata && riverDepthGrid[rn][cn] != nodata) continue;
        const double x = flux[rn][cn][kFacingLevel[f]], y = velocity[rn][cn][kFacingLevel[f]];
        qf[f] = x == nodata ? 0.0 : x;
        vf[f] = y == nodata ? 0.0 : y;
      }
      double* q = flux[r][c];
      double* v = velocity[r][c];
      std::fill(q, q + 9, 0.0);
      std::fill(v, v + 9, 0.0);
      for (std::size_t f = 0; f < 4; ++f) {
        q[kLevel[f]] = qf[f];
        v[kLevel[f]] = vf[f];
      }
      q[0] = writable[kFluxes][r][c] = sheetflow::SumMagnitude(qf);
      v[0] = writable[kVelocity][r][c] = sheetflow::SumMagnitude(vf);
    }
  });
}

// ---------------------------------------------------------------- inner steps

void surfaceroutingclass::PrepareWaterLevels() {
  const auto n = static_cast<std::size_t>(zoneCount) + 1;
  for (auto* records : {&zoneStorageBefore, &zoneStorageAfter, &zoneRiverInflow, &zoneBorderFlow})
    records->assign(n, zonerecord{});
  zoneBalance.assign(n, 0.0);
  if (!sweepStart) {
    sweepStart = matrix(HaloFirstRow(), HaloLastRow(), 1, ncols, nrows);
    FindSharedRows();
  }
}

// n += 1 and sx += depth over the valid own cells of every subbasin.
void surfaceroutingclass::AddStorage(std::vector<zonerecord>& records, bool clipAtZero) {
  double** head = writable[kHead];
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const int s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      const double depth = head[r][c] - elevationGrid[r][c];
      zonerecord& z = records[static_cast<std::size_t>(s)];
      z.weightSum += 1;
      z.valueSum += clipAtZero ? std::max(depth, 0.0) : depth;
    }
}

// The per-subbasin loss of surface water in the inner step of w seconds:
// storage before - after, plus what crossed in from other subbasins minus
// what crossed out (the border fluxes are booked to both sides, so the
// rivers of all subbasins together receive what the whole surface lost).
void surfaceroutingclass::FormZoneBalances(double w) {
  AddStorage(zoneStorageAfter, true);
  double*** flux = fluxStack.data();
  const auto subbasin = [&](int r, int c) { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; };
  const auto active = [&](int r, int c) { return riverWidthGrid[r][c] == nodata || riverDepthGrid[r][c] == nodata; };
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const int s = subbasin(r, c);
      const double toMm = 1000 * w / CellArea(r, c);
      if (IsRiverCell(r, c)) {
        zonerecord& z = zoneRiverInflow[static_cast<std::size_t>(s)];
        z.weightSum += 1;
        z.valueSum += flux[r][c][0] * toMm;
      }
      // The east and south faces of the cell: the flux of the cell, or of its
      // neighbour when only the neighbour computes fluxes.
      for (const int f : {kEast, kSouth}) {
        const int rn = r + kRowStep[f], cn = c + kColStep[f];
        if (rn > nrows || cn > ncols || zoneGrid[rn][cn] == nodata) continue;
        const int sn = subbasin(rn, cn);
        if (sn == s || s < 1 || sn < 1) continue;
        const double q = active(r, c) ? flux[r][c][kLevel[f]]
                         : active(rn, cn) ? flux[rn][cn][kLevel[f == kEast ? kWest : kNorth]]
                                          : 0.0;
        zoneBorderFlow[static_cast<std::size_t>(s)].valueSum -= q * toMm;
        zoneBorderFlow[static_cast<std::size_t>(sn)].valueSum += q * toMm;
      }
    }
  for (auto* records : {&zoneStorageBefore, &zoneStorageAfter, &zoneRiverInflow, &zoneBorderFlow}) {
    MPIReduceZoneRecords(records->data(), zoneCount, false);
    MPIBcastZoneRecords(records->data(), zoneCount);
  }
  for (int s = 1; s <= zoneCount; ++s) {
    const auto k = static_cast<std::size_t>(s);
    const double lost = (zoneStorageBefore[k].valueSum - zoneStorageAfter[k].valueSum) * 1000 +
                        zoneBorderFlow[k].valueSum;
    zoneBalance[k] = std::max(lost, 0.0);
  }
}

void surfaceroutingclass::WaterLevelUpdatePass(double w) {
  double** head = writable[kHead];
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      if (IsRiverCell(r, c)) {
        const auto s = static_cast<std::size_t>(zoneIndex[static_cast<int>(zoneGrid[r][c])]);
        const double received = std::fabs(fluxStack[r][c][0]) * 1000 * w / CellArea(r, c);
        if (zoneRiverInflow[s].valueSum > 0) directflowGrid[r][c] += zoneBalance[s] / zoneRiverInflow[s].valueSum * received;
      } else {
        directflowGrid[r][c] = 0;
      }
      const double z = elevationGrid[r][c];
      if (head[r][c] < z) head[r][c] = z;
      siltingUpStorageGrid[r][c] = std::max((head[r][c] - z) * 1000, 0.0);
      writable[kHeadOld][r][c] = head[r][c];
    }
  });
}

// The inner steps of one sub-step of S seconds with method 6.
void surfaceroutingclass::RunWaterLevelStep(double S) {
  PrepareWaterLevels();
  subDt = flow.minSubTimeStep;
  double w = flow.minSubTimeStep, elapsed = 0;
  int i = 0, K = 1;
  fluxRefreshStep = 0;
  sweepsOfLastSubStep = 0;
  while (elapsed < S - flow.minSubTimeStep / 2) {
    AddStorage(zoneStorageBefore, false);
    ExchangeFlowState();
    ComputeConductances();
    MPIExchangeStrips(gridIndex[kRoughX], nullptr);
    MPIExchangeStrips(gridIndex[kRoughY], nullptr);
    for (int k = 1;; ++k) {
      MPIExchangeStrips(gridIndex[kHead], nullptr);
      MPIExchangeStrips(gridIndex[kHeadOld], nullptr);
      double change = SolveWaterLevels(k, w);
      parallel::AllReduceMaxDoubles(&change, 1);
      lastSweepCount = k;
      ++sweepsOfLastSubStep;
      if (k >= flow.maxStepsVelocity || change <= flow.maxErrorVelocity) break;
    }
    ExchangeFlowState();
    ComputeFaceFluxes();
    if (i == 0) {
      ChooseInnerStep(S);
      K = overland::InnerStepCount(S, subDt);
    }
    if (i == fluxRefreshStep) fluxRefreshStep = overland::NextRefreshStep(fluxRefreshStep, K, S, flow.maxSubTimeStep);
    FormZoneBalances(w);
    WaterLevelUpdatePass(w);
    ++i;
    ExchangeFlowState();
    elapsed += subDt;
    w = subDt;
    for (auto* records : {&zoneStorageBefore, &zoneStorageAfter, &zoneRiverInflow, &zoneBorderFlow})
      for (int s = 1; s <= zoneCount; ++s) {
        (*records)[static_cast<std::size_t>(s)].weightSum = 0;
        (*records)[static_cast<std::size_t>(s)].valueSum = 0;
      }
  }
  innerStepsOfLastSubStep = i;
}
