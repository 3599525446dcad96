// The groundwater sub-step up to the solved heads: leakage between layers,
// start heads, face transmissivities, the sweeps of the two solvers with
// their halo exchanges and reductions over processes, the oscillation count
// and the log line. The cell physics is in gwkernels.h.
#include <algorithm>
#include <cmath>
#include <omp.h>

#include "app/diagstrm.h"
#include "app/finite.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/timestep.h"
#include "lateral/groundwater/gwflow.h"
#include "lateral/groundwater/gwreduce.h"

namespace {

// Tags of the messages along a row shared by two processes, above the row
// numbers that tag the halo strips.
enum SharedRowTag { kSorHeadTag = 1, kRowCarryTag = 2, kRowBackTag = 3 };
// The tags are added to g.nrows, so on a raster of 500 rows they are 501 to 503. A further tag
// must stay within the number reserved here.
static_assert(kRowBackTag <= parallel::kRowTagsAboveRows);

}  // namespace

// The order of the calls matters: leakage from the heads the last sub-step left, then start heads,
// transmissivities, the solve of every layer, and only then fluxes, baseflow and balances, which
// all read the solved heads. The date argument is not used.
void gwflowclass::RunTimeStep(const Date&) {
  if (moduleSwitch == 0) return;
  zeroStorageCells = 0;
  // The statistics show the last sub-step of a step (their step begins in BeginTimeStep).
  for (TracerBlock& block : tracerBlocks)
    for (TracerLayer& layer : block.layers)
      for (zonerecord& z : layer.zones) z.weightSum = z.valueSum = z.cellWeightSum = 0;
  // Must run before SetStartHeads, which replaces the layer-1 head by the soil model's water
  // table. The last layer has no layer below it, hence the end at layerCount - 1.
  for (int l = 1; l < layerCount; ++l) CalcLayerLeakage(l);
  for (int l = 1; l <= layerCount; ++l) {
    SetStartHeads(l);
    ExchangeLayer(l);
  }
  // The soil model's grids that the conductances and start heads read in the halo rows.
  for (const int index : {thawIndex, frozenIndex, pondGridInUse ? pondIndex : -1, distanceIndex}) {
    // The thaw and frozen indices start at -1 and an unused pond grid is passed as -1, so optional
    // grids drop out here.
    if (index <= 0) continue;
    const takengrids::GridView grid = TableGrid(index);
    // A strip exchange touches both halo rows, so a grid that does not hold them is left out.
    if (grid && grid[g.heldFirst] && grid[g.heldLast]) MPIExchangeStrips(index, nullptr);
  }
  // Needs the start heads of every layer with their halo rows, because the face below the last own
  // row also takes the head of the row beyond it.
  CalcConductances();
  for (int l = 1; l <= layerCount; ++l) SolveLayer(l);

  const double dt = SubStepSeconds();
  // The last sweep changed own rows after the last exchange. CalcFlows reads the head of the row
  // below and FinishLayer those of both neighbour rows, so the halo rows are renewed first.
  for (int l = 1; l <= layerCount; ++l) MPIExchangeStrips(layers[static_cast<std::size_t>(l)].headIndex, nullptr);
  CalcFlows();
  Baseflow();
  // Done after the decay in SetStartHeads, so the mixing in FinishLayer finds decayed values in
  // the halo rows too.
  for (TracerBlock& block : tracerBlocks)
    for (TracerLayer& layer : block.layers)
      if (layer.index > 0) MPIExchangeStrips(layer.index, nullptr);
  for (int l = 1; l <= layerCount; ++l) {
    // The flux grid of a tracer is one scratch grid shared by all layers. It has to be copied into
    // the storage of layer l below before the next call overwrites it.
    FinishLayer(l, dt);
    // The mixed tracer values become the storage once the layer is done.
    double** h = layers[static_cast<std::size_t>(l)].head.data();
    for (int r = g.firstRow; r <= g.lastRow; ++r)
      for (int c = 1; c <= g.ncols; ++c) {
        // The loop covers all columns, not just the own ones, so that cells outside the basin get
        // nodata. Valid cells of another process in a shared row are left to their owner.
        if (IsValid(r, c) && !IsOwn(r, c)) continue;
        const bool valid = IsValid(r, c);
        if (!valid) h[r][c] = g.nodata;
        for (TracerBlock& block : tracerBlocks) {
          // Blocks count from 1, so the unused entry 0 has no layers and must not be indexed.
          if (block.layers.empty()) continue;
          double** storage = block.layers[static_cast<std::size_t>(l)].storage.data();
          storage[r][c] = valid ? block.flux[r][c] : g.nodata;
        }
      }
  }
  // Comes after Baseflow and the solve because the record takes both the heads and the baseflow of
  // this sub-step.
  RecordControlPoint();
  ReportZeroStorage();
}

// Brings the three stored head states into the halo rows together. The headOld values of neighbour
// rows enter the equations of both solvers, so a stale halo row would make the result depend on
// how the rows are divided.
void gwflowclass::ExchangeLayer(int l) {
  const LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  MPIExchangeStrips(layer.headIndex, nullptr);
  MPIExchangeStrips(layer.headOldIndex, nullptr);
  MPIExchangeStrips(layer.headOldOldIndex, nullptr);
}

// ---------------------------------------------------------------- leakage and start heads

void gwflowclass::CalcLayerLeakage(int l) {
  // The result is kept with the upper layer and counts as a gain there when positive. PrepareSor
  // and FinishLayer use the same value with the opposite sign for the lower layer, so what one
  // layer gains the other loses.
  LayerGrids& upper = layers[static_cast<std::size_t>(l)];
  const LayerGrids& lower = layers[static_cast<std::size_t>(l + 1)];
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsOwn(r, c)) continue;
      if (!IsValid(r, c) || GlacierAt(r, c) >= 1) {
        // Zero rather than nodata, since the value is later added to sources and volumes without a
        // test.
        upper.leakage[r][c] = 0;
        continue;
      }
      // A missing leakage coefficient couples nothing.
      const double k = upper.kolmation[r][c] > g.nodata ? upper.kolmation[r][c] : 0.0;
      upper.leakage[r][c] = gwkernel::Leakage(upper.head[r][c], lower.head[r][c], lower.top[r][c], k);
    }
  });
}

// Moves the head history on by one sub-step. If a cell of layer 2 had headOld 10.0 and was solved
// to 10.4, it now has headOldOld 10.0 and head, headOld and headOldIter all 10.4. Inactive cells
// keep their values.
void gwflowclass::SetStartHeads(int l) {
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsActiveCell(r, c)) continue;
      // Has to come before headOld is overwritten below, or the change of the previous sub-step,
      // which CountOscillations needs, would be lost.
      layer.headOldOld[r][c] = layer.headOld[r][c];
      // Layer 1 starts from the soil model's water table instead of its own last solution. As
      // headOld takes this value too, Baseflow later measures the fall from the water table to the
      // solved head.
      if (l == 1) layer.head[r][c] = StartHeadOfLayerOne(r, c);
      layer.headOldIter[r][c] = layer.head[r][c];
      layer.headOld[r][c] = layer.head[r][c];
      // The factor applies once per sub-step: with 0.99 a value of 100 becomes 99 and then 98.01.
      // Cells fully under a glacier are skipped above and do not decay.
      for (TracerBlock& block : tracerBlocks)
        if (block.decay != 1 && !block.layers.empty())
          block.layers[static_cast<std::size_t>(l)].storage[r][c] *= block.decay;
    }
  });
}

// ---------------------------------------------------------------- conductances

double gwflowclass::ReducedLayerOneThickness(int r, int c, double b) const {
  // The frozen-soil grid takes precedence over the thaw depth, and frozenDepthScaling acts on it
  // alone; the thaw depth goes in with a factor of 1. With neither grid the thickness stays b.
  if (frozenSoil && frozenSoil[r])
    return gwkernel::ReducedThickness(b, gwkernel::FrozenSource::kFrozenDepth, frozenSoil[r][c], frozenDepthScaling,
                                      g.nodata);
  if (thawDepth && thawDepth[r])
    return gwkernel::ReducedThickness(b, gwkernel::FrozenSource::kPermafrostThaw, thawDepth[r][c], 1.0, g.nodata);
  return b;
}

// Fills tx with the face between columns c and c + 1 and ty with the face between rows r and r +
// 1. The west face of a cell is therefore tx of column c - 1 and its north face ty of row r - 1,
// which is how the solvers and FinishLayer read them.
void gwflowclass::CalcConductances() {
  // With switch value 3 a face between two different zones conducts nothing, so each zone is
  // closed against its neighbours.
  const bool zoneBorders = moduleSwitch == 3;
  for (int l = 1; l <= layerCount; ++l) {
    LayerGrids& layer = layers[static_cast<std::size_t>(l)];
    // One side of a face, taken from the cell's own head, conductivity and thickness. Frozen
    // ground reduces the thickness in layer 1 only; both the full and the reduced thickness go to
    // the kernel.
    const auto side = [&](int r, int c, takengrids::GridView k) {
      const double b = layer.thickness[r][c];
      const double reduced = l == 1 ? ReducedLayerOneThickness(r, c, b) : b;
      gwkernel::FaceSide s;
      s.glacier = GlacierAt(r, c);
      s.head = layer.head[r][c];
      s.conductivity = k[r][c];
      s.transmissivity =
          gwkernel::CellTransmissivity(k[r][c], s.head, layer.top[r][c], b, reduced, s.glacier, g.nodata);
      return s;
    };
    // The raster limits are tested first, so the zone and glacier grids are not read beyond the
    // last row or column.
    const auto takesPart = [&](int r, int c, int nr, int nc) {
      if (nr > g.nrows || nc > g.ncols || !IsValid(nr, nc) || GlacierAt(nr, nc) >= 1) return false;
      return !zoneBorders || g.zone[nr][nc] == g.zone[r][c];
    };
    ParallelRows(g.firstRow, g.lastRow, [&](int r) {
      for (int c = 1; c <= g.ncols; ++c) {
        if (IsValid(r, c) && !IsOwn(r, c)) continue;  // the owner's
        if (!IsActiveCell(r, c)) {
          // Closes the east and south faces of an inactive cell. Its west and north faces belong
          // to the neighbours, where takesPart closes them.
          layer.tx[r][c] = layer.ty[r][c] = 0;
          continue;
        }
        const bool east = takesPart(r, c, r, c + 1);
        // side() is evaluated for the neighbour only when it takes part; otherwise an empty
        // FaceSide stands in, which keeps the look-ups inside the grids.
        layer.tx[r][c] = gwkernel::FaceTransmissivity(side(r, c, layer.kx),
                                                      east ? side(r, c + 1, layer.kx) : gwkernel::FaceSide{}, east);
        const bool south = takesPart(r, c, r + 1, c);
        layer.ty[r][c] = gwkernel::FaceTransmissivity(side(r, c, layer.ky),
                                                      south ? side(r + 1, c, layer.ky) : gwkernel::FaceSide{}, south);
      }
    });
  }
}

// ---------------------------------------------------------------- shared rows

void gwflowclass::FindSharedRows() {
  // Finds whether the first or last own row is divided between processes. If row 40 has columns 1
  // to 120 on process 0 and 121 to 300 on process 1, process 0 gets outgoingTo 1 and
  // outgoingColumn 120, process 1 gets incomingFrom 0 and incomingColumn 121. Both stay -1 without
  // a division.
  incomingFrom = outgoingTo = -1;
  if (!g.regions || g.size <= 1 || g.firstRow > g.lastRow) return;
  incomingColumn = FirstColumn(g.firstRow);
  outgoingColumn = LastColumn(g.lastRow);
  if (IsValid(g.firstRow, incomingColumn) && IsOwn(g.firstRow, incomingColumn))
    incomingFrom = Neighbour(g.firstRow, incomingColumn - 1);
  if (IsValid(g.lastRow, outgoingColumn) && IsOwn(g.lastRow, outgoingColumn))
    outgoingTo = Neighbour(g.lastRow, outgoingColumn + 1);
}

// ---------------------------------------------------------------- one layer

void gwflowclass::SolveLayer(int l) {
  // Solves one layer: fixed heads are set, the halo rows renewed, the coefficients prepared for
  // method 1, then sweeps run until the error is small enough. The counts and errors it leaves in
  // the members are those of this layer, until the next call replaces them.
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  // The transmissivities were computed in own cells only, but the first own row needs ty of the
  // row above it.
  for (const int i : {layer.flowXIndex, layer.flowYIndex, layer.txIndex, layer.tyIndex}) MPIExchangeStrips(i, nullptr);
  lastSweepCount = 0;
  omegaSum = 0;
  omegaCount = 0;
  // Inside a parallel region nothing is logged; otherwise the log interval and the hour decide.
  logDue = !omp_in_parallel() && timestep::LogsProgress(logInterval, currentHour, GetMinToIntEndHours());

  // Fixed heads first, so that every process and every row sees them at once;
  // the row-wise solve leaves cells without storage as they are.
  for (int r = g.firstRow; r <= g.lastRow; ++r)
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsActiveCell(r, c)) continue;
      // A fixed head is recognised by being different from nodata, so such a cell gets no equation
      // of its own.
      if (layer.fixedHead[r][c] == g.nodata) {
        // Only method 2 counts here, since PrepareSor counts for method 1. The negated test also
        // catches a storage that is not a number.
        if (method == 2 && !(layer.storage[r][c] > 0)) ++zeroStorageCells;
        continue;
      }
      layer.head[r][c] = layer.fixedHead[r][c];
      // With all three states equal the fixed cell shows no change, so it adds neither to the
      // oscillations nor, in layer 1, to the baseflow. Neighbours also see the fixed head in their
      // old-head terms.
      if (method == 1) layer.headOld[r][c] = layer.headOldOld[r][c] = layer.fixedHead[r][c];
    }
  ExchangeLayer(l);
  // Must follow the exchange, because the coefficients take in headOld of the neighbour rows,
  // including fixed heads just set there.
  if (method == 1) PrepareSor(l);

  double error = 0;
  // At least one sweep runs, even with maxIterations 0. Method 2 leaves after that one; method 1
  // goes on while the error exceeds maxErrorAllowed. An error that is not a number fails the
  // comparison and ends the loop as well.
  for (;;) {
    ++lastSweepCount;
    MPIExchangeStrips(layer.headIndex, nullptr);
    if (method == 1)
      error = SolveSOR(l);
    else if (method == 2)
      error = SolveRows(l);
    else
      error = 0;
    // The exit tests use the largest error over the processes, so all of them stop after the same
    // sweep. With local errors one would leave while another still waits for its halo rows.
    error = gwreduce::Max(error);
    if (lastSweepCount >= maxIterations) break;
    if (!(error > maxErrorAllowed && method == 1)) break;
  }
  lastError = error;
  lastOscillations = CountOscillations(layer.head.data(), layer.headOld.data(), layer.headOldOld.data());
  gwreduce::Oscillations(lastOscillations, oscillationSum, oscillationMax);
  WriteLogLine(l);
  // A solve that ran away leaves no heads to go on with.
  if (nonFiniteRow != 0)
    finitecheck::Fail(*diag, "in modul " + name + ": head of layer " + std::to_string(l),
                 "in " + finitecheck::Cell(nonFiniteRow, nonFiniteColumn),
                 layer.head[nonFiniteRow][nonFiniteColumn], CurrentDate());
}

void gwflowclass::WriteLogLine(int l) {
  if (!logDue) return;
  // SolveSOR replaces the sums in every sweep, so this is the mean relaxation of the last sweep on
  // this process, or 1 if no cell contributed.
  const double omega = adaptiveRelaxation ? (omegaCount > 0 ? omegaSum / static_cast<double>(omegaCount) : 1.0)
                                          : sorParameter;
  const double average = lastOscillations < 1 ? 0.0 : oscillationSum / static_cast<double>(lastOscillations);
  *diag << "GWlevel " << l << ", MPI-rank " << g.rank << ", Steps " << lastSweepCount << " err " << lastError
        << ", SOR " << omega << ", osc. at " << lastOscillations << " points (av: " << average << ", max "
        << oscillationMax << ")" << "[end-entry]";
}

void gwflowclass::ReportZeroStorage() {
  // The warning appears once per object, for the first sub-step with such cells. The number covers
  // this process's cells, summed over the layers.
  if (zeroStorageCells == 0 || zeroStorageWarned) return;
  zeroStorageWarned = true;
  *diag << "WARNING: in modul " << name << ": " << zeroStorageCells
        << " cells without storage (storage coefficient or balance denominator not above 0) keep their heads"
        << "[end-entry]";
}

// ---------------------------------------------------------------- method 1

void gwflowclass::PrepareSor(int l) {
  // Gathers everything in a cell's equation that stays fixed during the sweeps, so that SorOneRow
  // needs only the current heads. It relies on headOld, the transmissivities and the leakages
  // being final for this sub-step.
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  const LayerGrids& first = layers[1];
  const double dt = SubStepSeconds();
  // One counter per row, added up after the loop, so that threads do not write to the same
  // variable.
  std::vector<long long> zeroCells(static_cast<std::size_t>(g.lastRow - g.firstRow + 1), 0);
  const std::size_t stride = static_cast<std::size_t>(g.ncols) + 2;
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    gwkernel::SorCell* cells = &sorCells[static_cast<std::size_t>(r - g.firstRow) * stride];
    std::fill(cells, cells + stride, gwkernel::SorCell{});
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      // Inactive and fixed-head cells keep the empty SorCell filled in above.
      if (!IsActiveCell(r, c) || layer.fixedHead[r][c] != g.nodata) continue;
      const double dx = Dx(r, c), dy = Dy(r, c);
      gwkernel::SorCellInput in;
      in.h0 = layer.headOld[r][c];
      // Transmissivity times face width over the distance between cells. With dx 50, dy 100 and
      // 0.002 for both transmissivities, the north face gives 50 / 100 * 0.002 = 0.001 and the
      // east face 100 / 50 * 0.002 = 0.004.
      in.cNorth = r > 1 ? dx / dy * layer.ty[r - 1][c] : 0.0;
      in.cSouth = r < g.nrows ? dx / dy * layer.ty[r][c] : 0.0;
      in.cEast = c < g.ncols ? dy / dx * layer.tx[r][c] : 0.0;
      in.cWest = c > 1 ? dy / dx * layer.tx[r][c - 1] : 0.0;
      // The old head of a neighbour is read only across a conducting face. This keeps nodata heads
      // out of the equation and avoids reading rows beyond the raster.
      in.h0North = in.cNorth != 0 ? layer.headOld[r - 1][c] : 0.0;
      in.h0South = in.cSouth != 0 ? layer.headOld[r + 1][c] : 0.0;
      in.h0East = in.cEast != 0 ? layer.headOld[r][c + 1] : 0.0;
      in.h0West = in.cWest != 0 ? layer.headOld[r][c - 1] : 0.0;
      in.area = dx * dy;
      // A head at the layer's top already counts as confined: with top 20, a head of 20 uses the
      // layer's own storage, one of 19.9 that of layer 1.
      in.confined = in.h0 >= layer.top[r][c];
      in.storage = in.confined ? layer.storage[r][c] : first.storage[r][c];
      double source = 0;
      // A leakage of 3 between layers 1 and 2 adds 3 to the source of layer 1 and takes 3 from
      // that of layer 2. A missing fixed flow adds nothing.
      if (l < layerCount) source += layer.leakage[r][c];
      if (l > 1) source -= layers[static_cast<std::size_t>(l - 1)].leakage[r][c];
      if (layer.fixedFlow[r][c] > g.nodata) source += layer.fixedFlow[r][c];
      in.source = source;
      in.dt = dt;
      in.alpha = alpha;
      if (!gwkernel::MakeSorCell(in, cells[c])) ++zeroCells[static_cast<std::size_t>(r - g.firstRow)];
    }
  });
  for (const long long n : zeroCells) zeroStorageCells += n;
}

void gwflowclass::SorOneRow(int l, int r, gwkernel::SweepStats& stats) {
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  const std::size_t stride = static_cast<std::size_t>(g.ncols) + 2;
  const gwkernel::SorCell* cells = &sorCells[static_cast<std::size_t>(r - g.firstRow) * stride];
  // At the raster's upper and lower edge a row of zeros replaces the missing neighbour, whose
  // conductance PrepareSor has set to 0.
  const double* north = r > 1 ? layer.head[r - 1] : noRow.data();
  const double* south = r < g.nrows ? layer.head[r + 1] : noRow.data();
  // Updates the heads of the row in place. A relaxation value of 0 stands for the adaptive choice,
  // otherwise the fixed parameter is passed.
  gwkernel::SorRow(cells, north, south, layer.head[r], layer.headOldIter[r], FirstColumn(r), LastColumn(r),
                   adaptiveRelaxation ? 0.0 : sorParameter, stats);
}

// The rows are swept in two colours, odd rows first, then even rows: a row
// reads its neighbour rows, which are of the other colour, in place (the even
// rows see the odd rows of this sweep), so the rows of one colour can be
// updated in any order and on any number of threads and processes with the
// same result. The halo rows are exchanged between the colours.
double gwflowclass::SolveSOR(int l) {
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  std::fill(sorRowStats.begin(), sorRowStats.end(), gwkernel::SweepStats{});
  SorColour(l, 1);
  MPIExchangeStrips(layer.headIndex, nullptr);
  SorColour(l, 0);
  gwkernel::SweepStats total;
  // Added in row order after both colours, so the rounding of the sums does not depend on which
  // thread took which row.
  for (const gwkernel::SweepStats& s : sorRowStats) total.Add(s);
  omegaSum = total.omegaSum;
  omegaCount = total.omegaCount;
  return total.maxError;
}

void gwflowclass::SorColour(int l, int parity) {
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  const auto statsOf = [&](int r) -> gwkernel::SweepStats& {
    return sorRowStats[static_cast<std::size_t>(r - g.firstRow)];
  };
  // Uses the row number of the whole raster, not the position among the own rows, so a row has the
  // same colour on every process.
  const auto ofColour = [parity](int r) { return r % 2 == parity; };
  const bool oneRow = g.firstRow == g.lastRow;
  // A row shared with other processes: the cell before the first own one is
  // updated there first and handed on, as the sweep along one row does.
  if (outgoingTo >= 0 && ofColour(g.lastRow) && !(oneRow && incomingFrom >= 0)) {
    // Solved before anything is received, so the next process can start early. A single row that
    // is also incoming is excepted, since it first needs the head from the process before it.
    SorOneRow(l, g.lastRow, statsOf(g.lastRow));
    parallel::SendDoubles(&layer.head[g.lastRow][outgoingColumn], 1, outgoingTo, g.nrows + kSorHeadTag);
  }
  if (incomingFrom >= 0 && ofColour(g.firstRow)) {
    // The received head goes into the column before the first own cell, where SorOneRow reads it
    // as the western neighbour. If the row also goes on to a further process, its last head is
    // passed along afterwards.
    parallel::ReceiveDoubles(&layer.head[g.firstRow][incomingColumn - 1], 1, incomingFrom, g.nrows + kSorHeadTag);
    SorOneRow(l, g.firstRow, statsOf(g.firstRow));
    if (oneRow && outgoingTo >= 0)
      parallel::SendDoubles(&layer.head[g.lastRow][outgoingColumn], 1, outgoingTo, g.nrows + kSorHeadTag);
  }
  // Shared rows are left out of the parallel loop: they were handled above or have their turn with
  // the other colour.
  int from = incomingFrom >= 0 ? g.firstRow + 1 : g.firstRow;
  const int to = outgoingTo >= 0 ? g.lastRow - 1 : g.lastRow;
  if (!ofColour(from)) ++from;
  // Needed because integer division rounds towards zero: from 12 and to 11 would give (11 - 12) /
  // 2 = 0, and the loop would still solve row 12.
  if (from > to) return;
  // From row 11 to row 18 the upper limit is 7 / 2 = 3, so k = 0 to 3 gives rows 11, 13, 15 and
  // 17.
  ParallelRows(0, (to - from) / 2, [&](int k) {
    const int r = from + 2 * k;
    SorOneRow(l, r, statsOf(r));
  });
}

// ---------------------------------------------------------------- method 2

gwkernel::RowCells gwflowclass::RowOf(int l, int r) {
  // Collects pointers into the grids for one row without copying them. The row above and below
  // enter by their old heads only, which makes the rows independent of each other within the
  // sweep.
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  gwkernel::RowCells row;
  row.zone = g.zone[r];
  row.glacier = glacierGrid && glacierGrid[r] ? glacierGrid[r] : nullptr;
  row.hfix = layer.fixedHead[r];
  row.qfix = layer.fixedFlow[r];
  row.storage = layer.storage[r];
  row.tx = layer.tx[r];
  row.ty = layer.ty[r];
  row.h0 = layer.headOld[r];
  row.dx = cellSizeX ? cellSizeX[r] : cellSizeRow.data();
  row.dy = cellSizeY ? cellSizeY[r] : cellSizeRow.data();
  // In the first and last raster row the fields for the missing neighbour keep their defaults.
  if (r > 1) {
    row.tyNorth = layer.ty[r - 1];
    row.h0North = layer.headOld[r - 1];
    row.dyNorth = cellSizeY ? cellSizeY[r - 1] : cellSizeRow.data();
  }
  if (r < g.nrows) {
    row.h0South = layer.headOld[r + 1];
    row.dySouth = cellSizeY ? cellSizeY[r + 1] : cellSizeRow.data();
  }
  row.h = layer.head[r];
  row.ncols = g.ncols;
  row.nodata = g.nodata;
  row.dt = SubStepSeconds();
  row.zoneBorders = moduleSwitch == 3;
  return row;
}

double gwflowclass::SolveRows(int l) {
  std::vector<double> rowChange(static_cast<std::size_t>(g.lastRow - g.firstRow + 1), 0.0);
  const auto changeOf = [&](int r) -> double& { return rowChange[static_cast<std::size_t>(r - g.firstRow)]; };
  const bool oneRow = g.firstRow == g.lastRow;
  // The outgoing solver holds its elimination state until receiveBack after the parallel loop. The
  // vector therefore has to reach beyond the highest thread number, or a thread would overwrite
  // that state.
  gwkernel::RowSolver& outgoing = rowSolvers[rowSolvers.size() - 1];
  gwkernel::RowSolver& incoming = rowSolvers[rowSolvers.size() - 2];
  const gwkernel::RowCells lastCells = RowOf(l, g.lastRow);
  const gwkernel::RowCells firstCells = RowOf(l, g.firstRow);

  // A run that goes on into the next process hands its elimination state
  // forward and receives the solved head of the next cell back.
  const auto sendCarry = [&](const gwkernel::RowCarry& carry) {
    // The carry travels as three doubles, the flag as 1 or 0, and is unpacked in the same order by
    // the receiver.
    const double message[3] = {carry.open ? 1.0 : 0.0, carry.c, carry.d};
    parallel::SendDoubles(message, 3, outgoingTo, g.nrows + kRowCarryTag);
  };
  const auto receiveBack = [&](gwkernel::RowSolver& solver, const gwkernel::RowCells& row) {
    double hNext = 0;
    parallel::ReceiveDoubles(&hNext, 1, outgoingTo, g.nrows + kRowBackTag);
    solver.Back(row, hNext);
  };
  if (outgoingTo >= 0 && !(oneRow && incomingFrom >= 0)) {
    // The carry is sent even if the run ends at this column, with that stated in it. The receiver
    // always waits for one message and always answers with one, so sends and receives stay paired.
    const bool goesOn = gwkernel::RunContinues(lastCells, outgoingColumn);
    sendCarry(outgoing.Forward(lastCells, FirstColumn(g.lastRow), outgoingColumn, nullptr, goesOn));
  }
  if (incomingFrom >= 0) {
    double message[3] = {0, 0, 0};
    parallel::ReceiveDoubles(message, 3, incomingFrom, g.nrows + kRowCarryTag);
    const gwkernel::RowCarry in{message[0] != 0, message[1], message[2]};
    const int last = LastColumn(g.firstRow);
    // A row spread over three or more processes: the middle one passes the elimination on, waits
    // for the head from its right, and only then can it give its own left head back.
    if (oneRow && outgoingTo >= 0) {
      const bool goesOn = gwkernel::RunContinues(firstCells, last);
      sendCarry(incoming.Forward(firstCells, incomingColumn, last, &in, goesOn));
      receiveBack(incoming, firstCells);
    } else {
      // Here the row ends on this process, so Forward gets false for going on and LeftHead can be
      // read right after it.
      incoming.Forward(firstCells, incomingColumn, last, &in, false);
    }
    const double head = incoming.LeftHead();
    parallel::SendDoubles(&head, 1, incomingFrom, g.nrows + kRowBackTag);
    changeOf(g.firstRow) = incoming.MaxChange();
  }
  const int from = incomingFrom >= 0 ? g.firstRow + 1 : g.firstRow;
  const int to = outgoingTo >= 0 ? g.lastRow - 1 : g.lastRow;
  // Each thread works with its own solver, and the shared rows are excluded because they are
  // solved by the hand-over above and below.
  ParallelRows(from, to, [&](int r) {
    gwkernel::RowSolver& solver = rowSolvers[static_cast<std::size_t>(omp_get_thread_num())];
    solver.Forward(RowOf(l, r), FirstColumn(r), LastColumn(r), nullptr, false);
    changeOf(r) = solver.MaxChange();
  });
  if (outgoingTo >= 0 && !(oneRow && incomingFrom >= 0)) {
    // Left until after the loop, so the inner rows are solved while the next process finishes the
    // shared row.
    receiveBack(outgoing, lastCells);
    changeOf(g.lastRow) = outgoing.MaxChange();
  }
  double change = 0;
  // A change that is not a number loses this comparison and is not seen in the error;
  // CountOscillations tests the heads themselves.
  for (const double d : rowChange) change = std::max(change, d);
  return change;
}

// ---------------------------------------------------------------- oscillations

long long gwflowclass::CountOscillations(double** h, double** h0, double** hp) {
  // Results are kept per row and combined in row order below, which makes the sum and the reported
  // cell independent of the threads.
  const std::size_t rows = static_cast<std::size_t>(g.lastRow - g.firstRow + 1);
  std::vector<long long> count(rows, 0);
  std::vector<double> sum(rows, 0.0), largest(rows, 0.0);
  std::vector<int> nonFinite(rows, 0);  // per row the first column whose head is not finite
  const double e = maxErrorAllowed;
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    const auto i = static_cast<std::size_t>(r - g.firstRow);
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsValid(r, c) || !IsOwn(r, c)) continue;
      // Tested before the oscillation check, whose continue would otherwise skip the cell.
      if (!std::isfinite(h[r][c]) && nonFinite[i] == 0) nonFinite[i] = c;
      const double change = h[r][c] - h0[r][c];
      // Compares the change of the previous sub-step with that of this one. Heads of 10, 10.5 and
      // 10.2 give 0.5 and -0.3, with maxErrorAllowed as the threshold.
      if (!gwkernel::Oscillates(h0[r][c] - hp[r][c], change, e)) continue;
      ++count[i];
      sum[i] += std::fabs(change);
      largest[i] = std::max(largest[i], std::fabs(change));
    }
  });
  long long n = 0;
  oscillationSum = 0;
  oscillationMax = 0;
  nonFiniteRow = nonFiniteColumn = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    // Keeps the first hit in row order. Row numbers start at 1, so 0 can mean that all heads are
    // finite; SolveLayer stops the run on any other value.
    if (nonFinite[i] != 0 && nonFiniteRow == 0) {
      nonFiniteRow = g.firstRow + static_cast<int>(i);
      nonFiniteColumn = nonFinite[i];
    }
    n += count[i];
    oscillationSum += sum[i];
    oscillationMax = std::max(oscillationMax, largest[i]);
  }
  return n;
}
