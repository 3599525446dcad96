// The end of a groundwater sub-step: the Darcy fluxes, the fall of the
// layer-1 head handed back to the soil model as "baseflow", the balance
// residual of every cell and layer, the control-point record; and the output
// of every step (grids by their write codes, the control-point file).
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "app/signals.h"
#include "app/tablefiles.h"
#include "lateral/groundwater/gwflow.h"

namespace {

constexpr int kControlWriteCode = kAppendOpenError;
constexpr long kControlBufferBytes = 2097152;
constexpr double kOutsideRaster = -8888;

}  // namespace

void gwflowclass::CalcFlows() {
  for (int l = 1; l <= layerCount; ++l) {
    LayerGrids& layer = layers[static_cast<std::size_t>(l)];
    ParallelRows(g.firstRow, g.lastRow, [&](int r) {
      for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
        if (!IsOwn(r, c)) continue;
        if (!IsValid(r, c) || GlacierAt(r, c) >= 1) {
          layer.flowX[r][c] = layer.flowY[r][c] = 0;
          continue;
        }
        const double h = layer.head[r][c];
        const auto flux = [&](int nr, int nc, bool exists, double k, double d) {
          if (!exists) return 0.0;  // the raster's edge
          if (!IsValid(nr, nc)) return g.nodata;
          if (GlacierAt(nr, nc) >= 1 || !(k > g.nodata)) return 0.0;  // a missing conductivity conducts nothing
          return gwkernel::DarcyFlux(h, layer.head[nr][nc], k, d);
        };
        layer.flowX[r][c] = flux(r, c + 1, c < g.ncols, layer.kx[r][c], Dx(r, c));
        layer.flowY[r][c] = flux(r + 1, c, r < g.nrows, layer.ky[r][c], Dy(r, c));
      }
    });
    MPIExchangeStrips(layer.flowXIndex, nullptr);
    MPIExchangeStrips(layer.flowYIndex, nullptr);
  }
}

// The fall of the layer-1 storage is water that left the cell: the soil
// column gives it in the next sub-step, with what it still owes from before.
void gwflowclass::Baseflow() {
  const LayerGrids& first = layers[1];
  const double dt = SubStepSeconds();
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsOwn(r, c) || !IsValid(r, c)) continue;
      if (GlacierAt(r, c) >= 1) {
        baseflow[r][c] = 0.0;
        continue;
      }
      const double owed = columnsTakeBaseflow ? baseflow[r][c] : 0.0;
      baseflow[r][c] = owed + (first.headOld[r][c] - first.head[r][c]) * first.storage[r][c] / dt;
    }
  });
}

void gwflowclass::FinishLayer(int l, double dt) {
  LayerGrids& layer = layers[static_cast<std::size_t>(l)];
  const LayerGrids& first = layers[1];
  const std::size_t tracerTotal = tracerBlocks.empty() ? 0 : tracerBlocks.size() - 1;
  const std::size_t ownRows = static_cast<std::size_t>(g.lastRow - g.firstRow + 1);
  // Zone sums of every row as runs of equal zones, added in row order after
  // the loop: the statistics do not depend on the threads.
  zoneRuns.resize(tracerTotal * ownRows);
  for (std::vector<gwkernel::ZoneRun>& runs : zoneRuns) runs.clear();
  ParallelRows(g.firstRow, g.lastRow, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (!IsOwn(r, c) || !IsValid(r, c)) continue;
      if (GlacierAt(r, c) >= 1) {
        layer.balance[r][c] = 0;
        for (std::size_t t = 1; t <= tracerTotal; ++t)  // nothing moves: the value stays
          tracerBlocks[t].flux[r][c] = tracerBlocks[t].layers[static_cast<std::size_t>(l)].storage[r][c];
        continue;
      }
      const double h = layer.head[r][c], h0 = layer.headOld[r][c];
      const double dx = Dx(r, c), dy = Dy(r, c), area = dx * dy;
      // The volumes of the sub-step into the cell, 0 across a face towards
      // a cell outside the basin or whose flux is unknown.
      gwkernel::CellVolumes v;
      v.stored = gwkernel::StoredVolume(h0, layer.top[r][c], layer.thickness[r][c], first.storage[r][c], area);
      v.flowEast = layer.flowX[r][c];
      v.flowSouth = layer.flowY[r][c];
      if (c < g.ncols && IsValid(r, c + 1) && v.flowEast > g.nodata)
        v.east = gwkernel::FaceVolume(layer.head[r][c + 1], h, dx, layer.tx[r][c], dy, dt);
      if (r < g.nrows && IsValid(r + 1, c) && v.flowSouth > g.nodata)
        v.south = gwkernel::FaceVolume(layer.head[r + 1][c], h, dy, layer.ty[r][c], dx, dt);
      if (c > 1 && IsValid(r, c - 1) && layer.flowX[r][c - 1] > g.nodata) {
        v.flowWest = layer.flowX[r][c - 1];
        v.west = gwkernel::FaceVolume(layer.head[r][c - 1], h, dx, layer.tx[r][c - 1], dy, dt);
      }
      if (r > 1 && IsValid(r - 1, c) && layer.flowY[r - 1][c] > g.nodata) {
        v.flowNorth = layer.flowY[r - 1][c];
        v.north = gwkernel::FaceVolume(layer.head[r - 1][c], h, dy, layer.ty[r - 1][c], dx, dt);
      }
      if (l > 1) {
        v.leakageAbove = layers[static_cast<std::size_t>(l - 1)].leakage[r][c];
        v.above = -v.leakageAbove * area * dt;
      }
      if (l < layerCount) {
        v.leakageBelow = layer.leakage[r][c];
        v.below = v.leakageBelow * area * dt;
      }
      layer.balance[r][c] = gwkernel::BalanceResidual(h, h0, layer.storage[r][c], v.Inflow(), area);
      if (tracerTotal == 0) continue;
      const double weight = g.cellArea && g.cellArea[r][c] > -9999 ? g.cellArea[r][c] : 1.0;
      const int zone = ZoneOf(r, c);
      for (std::size_t t = 1; t <= tracerTotal; ++t) {
        TracerBlock& block = tracerBlocks[t];
        double** value = block.layers[static_cast<std::size_t>(l)].storage.data();
        gwkernel::CellValues cv;
        cv.own = value[r][c];
        cv.east = c < g.ncols ? value[r][c + 1] : 0.0;
        cv.west = c > 1 ? value[r][c - 1] : 0.0;
        cv.south = r < g.nrows ? value[r + 1][c] : 0.0;
        cv.north = r > 1 ? value[r - 1][c] : 0.0;
        cv.above = l > 1 ? block.layers[static_cast<std::size_t>(l - 1)].storage[r][c] : 0.0;
        cv.below = l < layerCount ? block.layers[static_cast<std::size_t>(l + 1)].storage[r][c] : 0.0;
        const double mixed = gwkernel::MixedValue(v, cv, g.nodata);
        block.flux[r][c] = mixed;
        std::vector<gwkernel::ZoneRun>& runs = zoneRuns[(t - 1) * ownRows + static_cast<std::size_t>(r - g.firstRow)];
        if (runs.empty() || runs.back().zone != zone) runs.push_back({zone, 0, 0, 0});
        runs.back().cells += 1;
        runs.back().weightSum += weight;
        runs.back().valueSum += mixed * weight;
      }
    }
  });
  for (std::size_t t = 1; t <= tracerTotal; ++t) {
    zonerecord* records = tracerBlocks[t].layers[static_cast<std::size_t>(l)].zoneArray;
    for (std::size_t i = 0; i < ownRows; ++i)
      for (const gwkernel::ZoneRun& run : zoneRuns[(t - 1) * ownRows + i]) {
        if (run.zone < 1 || run.zone > zoneTable.zoneCount) continue;
        // as zonalstatistic::AddValue counts them: cells, cell weights, weighted values
        records[run.zone].weightSum += run.cells;
        records[run.zone].cellWeightSum += run.weightSum;
        records[run.zone].valueSum += run.valueSum;
      }
  }
}

// ---------------------------------------------------------------- output

void gwflowclass::WriteGroundwaterGrids(const Date&) {
  if (moduleSwitch == 0) return;
  // Under the soil model "baseflow" is one of the soil's grids, which its
  // end of step writes (once a step, with what the last sub-step left).
  if (!columnsTakeBaseflow) OutputGrid(baseflowIndex, 1, 0);
  for (int l = 1; l <= layerCount; ++l) {
    const LayerGrids& layer = layers[static_cast<std::size_t>(l)];
    for (const int i : {layer.headIndex, layer.headOldIndex, layer.flowXIndex, layer.flowYIndex, layer.balanceIndex})
      OutputGrid(i, 1, 0);
    // The tracer statistics sum the zones of every process.
    for (std::size_t t = 1; t < tracerBlocks.size(); ++t) {
      TracerLayer& tracer = tracerBlocks[t].layers[static_cast<std::size_t>(l)];
      OutputGrid(tracer.index, 1, 0);
      tracer.statistic->FinishStep(CurrentDate(), 1);
    }
  }
}

void gwflowclass::RecordControlPoint() {
  if (!controlPointActive) return;
  gwcontrolrecord& record = controlRecords[static_cast<std::size_t>(++controlCount)];
  record.year = currentYear;
  record.month = currentMonth;
  record.day = currentDay;
  record.hour = currentHour;
  const int r = controlRow, c = controlColumn;
  // The sixth value: the baseflow of the cell in the previous column.
  const double previousBaseflow = c > 1 ? baseflow[r][c - 1] : kOutsideRaster;
  for (int l = 1; l <= layerCount; ++l) {
    double** h = layers[static_cast<std::size_t>(l)].head.data();
    double* v = &record.values[6 * static_cast<std::size_t>(l - 1) + 1];
    v[0] = h[r][c];
    v[1] = r > 1 ? h[r - 1][c] : kOutsideRaster;
    v[2] = c < g.ncols ? h[r][c + 1] : kOutsideRaster;
    v[3] = r < g.nrows ? h[r + 1][c] : kOutsideRaster;
    v[4] = c > 1 ? h[r][c - 1] : kOutsideRaster;
    v[5] = previousBaseflow;
  }
  if (controlCount >= controlCapacity)
    WriteControlPointRows(controlHandle, controlPointFile, controlCount, controlRecords);
}

void gwflowclass::WriteControlPointRows(std::FILE*, const std::string& fileName, long& count,
                                        std::vector<gwcontrolrecord>& records) {
  if (count == 0) return;
  // A periodic write leaves the Ctrl-C handler in place (app/tablefiles.h).
  const bool pauseSigint = !tablefiles::InPeriodicWrite();
  if (pauseSigint) std::signal(SIGINT, SIG_IGN);
  *diag << "write " << fileName;
  std::FILE* file = safeopen::OpenStream(tablefiles::OpenName(fileName, false), "a+").release();
  if (!file) {
    *diag << "[end-entry]";
    *diag << "FATAL: error opening file " << fileName << "[end-entry]";
    if (pauseSigint) RearmCtrlC();
    throw kControlWriteCode;
  }
  for (long k = 1; k <= count; ++k) {
    const gwcontrolrecord& record = records[static_cast<std::size_t>(k)];
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(record.year), static_cast<long>(record.month),
                 static_cast<long>(record.day), static_cast<long>(record.hour));
    for (int i = 1; i <= 6 * layerCount; ++i) std::fprintf(file, "\t%g", record.values[static_cast<std::size_t>(i)]);
    std::fprintf(file, "\n");
  }
  std::fclose(file);
  *diag << "(" << (6L * layerCount + 5L) * count * 8L << " of " << kControlBufferBytes << " buffer-bytes)"
        << "[end-entry]";
  count = 0;
  if (pauseSigint) RearmCtrlC();
}
