// The overland-flow sub-step: the start pass, for flow-path methods 1 to 5
// the inner steps (flow pass, Courant limit, outflow limit, update pass)
// with their halo exchanges, and the end pass that sorts every cell's
// direct runoff and interflow into the flow-time zones.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/parallel.h"
#include "app/parloop.h"
#include "app/statebounds.h"
#include "config/tracer.h"
#include "grids/cellorder.h"
#include "lateral/surfrout/surfrout.h"
#include "lateral/surfrout/surfzones.h"
#include "tables/landuse.h"

namespace {

constexpr double kNoLanduse = -9999;
constexpr int kMaxLimitPasses = 100;
constexpr double kRoundingShare = 1e-12;
constexpr int kWaterLevelMethod = 6;
const overland::LanduseParams kDefaultLanduse{};

}  // namespace

double surfaceroutingclass::GetCourantTimeStep() {
  double t = 1e36;
  const bool levels = flowPathMethod == kWaterLevelMethod;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const double* v = velocityStack[r][c];
      if (!levels) {
        t = std::min(t, overland::CrossingTime(weightStack[r][c], v, cellsize));
        continue;
      }
      for (int d = 1; d <= 8; ++d)
        if (v[d] != 0) t = std::min(t, std::fabs(cellsize / v[d]));
    }
  return t;
}

overland::CellLanduse surfaceroutingclass::LanduseOf(int r, int c) const {
  overland::CellLanduse lu;
  const double code = surfrout::TopLanduseCode(landuseGrids.data(), layerCount, r, c);
  if (code == kNoLanduse || !surfrout::IsLanduseIndex(code, landuseParams.size()) || code < 1.0) {
    lu.params = &kDefaultLanduse;
    return lu;
  }
  const auto k = static_cast<std::size_t>(code);
  lu.params = &landuseParams[k];
  const landuseentry& e = (*landuseTable)[k];
  const int kind = lu.params->cultivation;
  const auto day = static_cast<int>(currentDay), month = static_cast<int>(currentMonth),
             year = static_cast<int>(currentYear);
  if (kind == 1 || kind == 2)
    lu.residueCover = e.GetSR_ResidCovrg(diag, day, month, year, layerCount, elevationGrid[r][c], r, c);
  if (kind == 2) lu.stemDiameter = e.GetSR_StemDiameter(diag, day, month, year, layerCount, elevationGrid[r][c], r, c);
  return lu;
}

void surfaceroutingclass::ExchangeFlowState() {
  MPIExchangeStrips(gridIndex[kHead], nullptr);
  MPIExchangeStrips(gridIndex[kHeadOld], nullptr);
  MPIExchangeStackStrips(gridIndex[kFluxes], nullptr);
}

// The water on the surface at the start of a sub-step: what the previous
// sub-step left there (unless the silting-up model has handed it to the soil
// at the start of this step) and the soil model's direct runoff of this one.
void surfaceroutingclass::StartPass() {
  const bool levels = flowPathMethod == kWaterLevelMethod;
  const bool carry = !surfaceWaterHandedToSoil;
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const double df = directflowGrid[r][c];
      const double left = carry ? siltingUpStorageGrid[r][c] : 0.0;
      const double water = left + df;
      // Method 6 works with absolute levels.
      writable[kHead][r][c] = (levels ? elevationGrid[r][c] : 0.0) + water / 1000;
      if (levels) writable[kHeadOld][r][c] = writable[kHead][r][c];
      siltingUpStorageGrid[r][c] = water;
      for (int t = 1; t <= tracerCount; ++t) {
        const auto k = static_cast<std::size_t>(t);
        const bool decays = tracers[t].radioactive == 1 && !concFromSiltingUp;
        // The soil model hands the tracer of its direct runoff over as a
        // concentration, or as an amount where the tracer does not evaporate.
        double arriving = concQDGrids[k][r][c];
        if (tracers[t].evaporating != 1) arriving = df > 0 ? arriving / df : 0.0;
        // The water left keeps the concentration it ended the sub-step with.
        const double conc =
            left > 0 ? tracermix::MixConcentrations(concInputGrids[k][r][c], arriving, left, df) : arriving;
        tracerGrids[k].storageGrid[r][c] = conc * (decays ? TracerDecayFactor(t) : 1.0);
        concInputGrids[k][r][c] = 0;
        concQDGrids[k][r][c] = 0;
      }
      directflowGrid[r][c] = 0;
    }
  });
  surfaceWaterHandedToSoil = false;
}

void surfaceroutingclass::FlowCell(int r, int c, int innerStep, const overland::CellLanduse* given) {
  const bool withDepth = flowPathMethod >= 3;
  double** head = writable[kHead];
  overland::Window w;
  w.cellSize = cellsize;
  w.elevation = elevationGrid[r][c];
  w.river = IsRiverCell(r, c);
  w.level[0] = w.elevation + (withDepth ? head[r][c] : 0.0);
  w.interior = r > 1 && r < nrows && c > 1 && c < ncols;
  for (int d = 1; d <= 8; ++d) {
    const int rn = r + overland::kRowStep[d], cn = c + overland::kColStep[d];
    const bool inside = rn >= 1 && rn <= nrows && cn >= 1 && cn <= ncols;
    const double zone = inside ? zoneGrid[rn][cn] : nodata;
    w.usable[d] = inside && zone != nodata;
    if (!(inside && zone > 0)) w.interior = false;
    if (!w.usable[d]) continue;
    const double depth = withDepth ? head[rn][cn] : 0.0;
    w.level[d] = elevationGrid[rn][cn] + depth;
    w.dropLevel[d] = elevationGrid[rn][cn] + (zone > 0 ? depth : 0.0);
  }
  double* weights = weightStack[r][c];
  double* velocity = velocityStack[r][c];
  double* flux = fluxStack[r][c];
  const overland::Direction dir = overland::FlowDirection(w);
  int kind = dir.kind;
  double before[9];
  std::copy(weights, weights + 9, before);
  if (kind != 1) {
    const int main = overland::FlowWeights(w, flowPathMethod, kind, dir.slope, dir.aspect, grids[kCurvature][r][c],
                                           weights);
    velocity[0] = main;
  }
  velocity[9] = siltingUpStorageGrid[r][c] / 1000 + w.elevation;
  weights[0] = innerStep == 0 ? 0 : overland::StableWeightCount(before, weights);
  const bool recompute = weights[0] < 8 || innerStep == 0 || innerStep == fluxRefreshStep || flowPathMethod == 5;
  if (recompute) {
    const overland::CellLanduse lu = given ? *given : LanduseOf(r, c);
    overland::Velocities(w, flowPathMethod, kind, weights, head[r][c], lu, grids[kShearStress][r][c], flow, velocity,
                         flux);
  }
  // Level 0 holds the main direction 1..8 (read back from the state as it stands): clamped before the cast.
  const int main = statebounds::ClampedIndex(velocity[0], 0, 9);
  if (main >= 1 && main <= 8) flux[0] = flux[main];
  writable[kVelocity][r][c] = velocity[0];
  writable[kFluxes][r][c] = flux[0];
}

void surfaceroutingclass::FlowPass(int innerStep) {
  ParallelRows(firstRow, lastRow, [&](int r) {
    for (int c = RowStart(r); c <= RowEnd(r); ++c)
      if (IsValidOwnCell(r, c)) FlowCell(r, c, innerStep, nullptr);
  });
}

void surfaceroutingclass::ChooseInnerStep(double S) {
  const double limit = parallel::AllReduceMinDouble(GetCourantTimeStep());
  subDt = overland::InnerStepLength(S, limit, flow.minSubTimeStep, flow.maxSubTimeStep);
}

// Inflow (in: sum of the neighbours' fluxes toward the cell) and outflow of
// a cell in m3/s.
static inline void CellFlows(double*** flux, const double* const* zone, double nodata, int r, int c, int nrows, int ncols,
                             double& in, double& out) {
  in = out = 0;
  for (int d = 1; d <= 8; ++d) {
    const double f = flux[r][c][d];
    if (f > 0) out += f;
    const int rn = r + overland::kRowStep[d], cn = c + overland::kColStep[d];
    if (rn < 1 || rn > nrows || cn < 1 || cn > ncols || zone[rn][cn] == nodata) continue;
    in += flux[rn][cn][overland::Incoming(d)];
  }
}

// A cell whose outflow over the inner step exceeds its water and its inflow
// gives only what it has: its outgoing fluxes are scaled before the
// neighbours read them, so that every volume leaving a cell arrives at its
// neighbour. Repeated while a scaled inflow leaves another cell short.
void surfaceroutingclass::LimitOutflowToWater(double dt) {
  double*** flux = fluxStack.data();
  const double toMm = 1000.0 / (cellsize * cellsize);
  for (int pass = 0; pass < kMaxLimitPasses; ++pass) {
    std::atomic<int> scaled{0};
    ParallelRows(firstRow, lastRow, [&](int r) {
      for (int c = RowStart(r); c <= RowEnd(r); ++c) {
        if (!IsValidOwnCell(r, c)) continue;
        double in = 0, out = 0;
        CellFlows(flux, zoneGrid, nodata, r, c, nrows, ncols, in, out);
        const double available = siltingUpStorageGrid[r][c] + dt * in * toMm;
        const double given = dt * out * toMm;
        // Rounding left by an earlier scaling is taken up by the update pass.
        const bool short_ = given - available > kRoundingShare * given;
        outflowFactor[r][c] = short_ ? std::max(available, 0.0) / given : 1.0;
        if (outflowFactor[r][c] < 1.0) scaled.store(1, std::memory_order_relaxed);
      }
    });
    if (parallel::AllReduceMaxInt(scaled.load()) == 0) return;
    ParallelRows(firstRow, lastRow, [&](int r) {
      for (int c = RowStart(r); c <= RowEnd(r); ++c) {
        if (!IsValidOwnCell(r, c) || outflowFactor[r][c] == 1.0) continue;
        double* f = flux[r][c];
        for (int d = 0; d <= 8; ++d)
          if (f[d] > 0) f[d] *= outflowFactor[r][c];
        writable[kFluxes][r][c] = f[0];
      }
    });
    MPIExchangeStackStrips(gridIndex[kFluxes], nullptr);
  }
}

void surfaceroutingclass::UpdatePass(double dt) {
  double*** flux = fluxStack.data();
  const double area = cellsize * cellsize;
  const double toMm = 1000.0 / area;
  // The neighbours' tracer concentrations as they were before the pass.
  for (int t = 1; t <= tracerCount; ++t) {
    MPIExchangeStrips(tracerGrids[static_cast<std::size_t>(t)].storageGridIndex, nullptr);
    Matrix& copy = concBefore[static_cast<std::size_t>(t)];
    const Matrix& from = tracerGrids[static_cast<std::size_t>(t)].storageGrid;
    for (int r = HaloFirstRow(); r <= HaloLastRow(); ++r) std::copy(from[r], from[r] + ncols + 1, copy[r]);
  }
  ParallelRows(firstRow, lastRow, [&](int r) {
    double mass[10];
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      double in = 0, out = 0;
      CellFlows(flux, zoneGrid, nodata, r, c, nrows, ncols, in, out);
      double QIn = dt * in * toMm, QOut = dt * out * toMm;
      double storage = siltingUpStorageGrid[r][c];
      for (int t = 1; t <= tracerCount; ++t) {
        const Matrix& before = concBefore[static_cast<std::size_t>(t)];
        double tracerIn = 0;
        for (int d = 1; d <= 8; ++d) {
          const int rn = r + overland::kRowStep[d], cn = c + overland::kColStep[d];
          if (rn < 1 || rn > nrows || cn < 1 || cn > ncols || zoneGrid[rn][cn] == nodata) continue;
          tracerIn += before[rn][cn] * flux[rn][cn][overland::Incoming(d)];
        }
        tracerIn *= 1000 * dt;
        tracerGrids[static_cast<std::size_t>(t)].fluxGrid[r][c] = tracerIn;
        const double conc = before[r][c];
        mass[t] = conc * storage + tracerIn / area - QOut * conc;
      }
      storage = QIn + storage - QOut;
      if (storage < 0) {
        QOut += storage;
        storage = 0;
      }
      writable[kQIn][r][c] = QIn;
      writable[kQOut][r][c] = QOut;
      const bool river = IsRiverCell(r, c);
      for (int t = 1; t <= tracerCount; ++t) {
        const auto k = static_cast<std::size_t>(t);
        double conc = storage > 0 ? mass[t] / storage : 0.0;
        if (river) {
          concQDGrids[k][r][c] += conc * storage;
          conc = 0;
        } else {
          concQDGrids[k][r][c] = 0;
        }
        tracerGrids[k].storageGrid[r][c] = conc;
      }
      if (river) {
        directflowGrid[r][c] += storage;
        storage = 0;
        writable[kHead][r][c] = 0;
      } else {
        directflowGrid[r][c] = 0;
        writable[kHead][r][c] = storage / 1000;
      }
      siltingUpStorageGrid[r][c] = storage;
    }
  });
}

void surfaceroutingclass::EndOfSubStep() {
  // The storage statistic holds the water on the surface at the end of the step.
  ++subStepsDone;
  zonalstatistic* const storage = subStepsDone >= subStepCount ? stats[kStatStorage].table.get() : nullptr;
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const bool river = IsRiverCell(r, c);
      const double df = directflowGrid[r][c];
      for (int t = 1; t <= tracerCount; ++t) {
        const auto k = static_cast<std::size_t>(t);
        concInputGrids[k][r][c] = tracerGrids[k].storageGrid[r][c];
        tracerGrids[k].storageGrid[r][c] = 0;
        if (river) concQDGrids[k][r][c] = df > 0 ? concQDGrids[k][r][c] / df : 0.0;
      }
      const int s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      if (s >= 1 && storage) storage->AddValue(r, c, s, siltingUpStorageGrid[r][c], 1);
    }
  // The queues make the subbasins' runoff into the routing: they are summed in the cells' order on
  // every division.
  cellorder::Sum(domain, [&](auto&& visit) { VisitQueueSums(visit); }, [&] { BookOwnCells(); });
}

template <class Visit>
void surfaceroutingclass::VisitQueueSums(Visit&& visit) {
  for (int t = 0; t <= tracerCount; ++t)
    for (int s = 1; s <= zoneCount; ++s) {
      cellorder::VisitZoneSums(QDZones(t, s), ZoneCountOf(s), visit);
      cellorder::VisitZoneSums(QIZones(t, s), ZoneCountOf(s), visit);
    }
}

void surfaceroutingclass::BookOwnCells() {
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = RowStart(r); c <= RowEnd(r); ++c) {
      if (!IsValidOwnCell(r, c)) continue;
      const int s = zoneIndex[static_cast<int>(zoneGrid[r][c])];
      if (s < 1) continue;
      const bool river = IsRiverCell(r, c);
      const double df = directflowGrid[r][c];
      bool bad = false;
      const int z = flowTimesGrid ? std::min(surfrout::ZoneOfFlowTime(flowTimesGrid[r][c], nodata, bad), ZoneCountOf(s))
                                  : 1;
      const double a = CellWeight(r, c);
      const double itf = interflowGrid[r][c];
      zonerecord& qd = QDZones(0, s)[z];
      qd.weightSum += 1;
      if (river) qd.valueSum += subStepCount * df * a;
      qd.cellWeightSum += a;
      zonerecord& qi = QIZones(0, s)[z];
      qi.weightSum += 1;
      // As the direct runoff: the record's mean over the sub-steps is the step's sum.
      qi.valueSum += subStepCount * itf * a;
      qi.cellWeightSum += a;
      for (int t = 1; t <= tracerCount; ++t) {
        const auto k = static_cast<std::size_t>(t);
        const bool evaporating = tracers[t].evaporating == 1;
        // The tracer records weigh by the water, so that their means are the
        // concentrations of the runoff of every sub-step: a river cell's
        // direct-runoff value is a concentration for every tracer (its mass
        // over its water), the soil's interflow value an amount unless the
        // tracer evaporates.
        zonerecord& td = QDZones(t, s)[z];
        if (river) td.valueSum += a * concQDGrids[k][r][c] * df;
        td.weightSum += df;
        td.cellWeightSum += a * df;
        zonerecord& ti = QIZones(t, s)[z];
        ti.valueSum += a * concQIGrids[k][r][c] * (evaporating ? itf : 1.0);
        ti.weightSum += itf;
        ti.cellWeightSum += a * itf;
      }
    }
}

// The date and the progress line come with BeginTimeStep.
void surfaceroutingclass::RunTimeStep(const Date&) {
  if (!moduleSwitch) return;
  if (!outflowFactor) outflowFactor = matrix(firstRow, lastRow, 1, ncols, nrows);
  if (static_cast<int>(concBefore.size()) != tracerCount + 1) {
    concBefore.clear();
    concBefore.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int t = 1; t <= tracerCount; ++t)
      concBefore[static_cast<std::size_t>(t)] = matrix(HaloFirstRow(), HaloLastRow(), 1, ncols, nrows);
  }
  const double S = timeStep / std::max(subStepCount, 1) * 60.0;
  StartPass();
  if (flowPathMethod == kWaterLevelMethod) {
    RunWaterLevelStep(S);
    EndOfSubStep();
    return;
  }
  subDt = flow.minSubTimeStep;
  double elapsed = 0;
  int i = 0, K = 1;
  fluxRefreshStep = 0;
  while (elapsed < S - flow.minSubTimeStep / 2) {
    ExchangeFlowState();
    FlowPass(i);
    ExchangeFlowState();
    if (i == 0) {
      ChooseInnerStep(S);
      K = overland::InnerStepCount(S, subDt);
    }
    if (i == fluxRefreshStep) fluxRefreshStep = overland::NextRefreshStep(fluxRefreshStep, K, S, flow.maxSubTimeStep);
    LimitOutflowToWater(subDt);
    UpdatePass(subDt);
    ++i;
    ExchangeFlowState();
    elapsed += subDt;
  }
  innerStepsOfLastSubStep = i;
  EndOfSubStep();
}
