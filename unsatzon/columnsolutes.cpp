/*
 * Moves a cell's tracers with the water of each inner step and gathers what leaves with each flow.
 * MoveSolutes and AddDirectRunoff add to the same sums in every inner step; FinishTracerOutputs
 * then divides them by the summed water, once, since a second call would divide again. The surface
 * stores, column tracers and sums share one index.
 */
#include "unsatzon/columnsolutes.h"

#include <algorithm>

#include "app/units.h"

namespace unsatzon {

namespace {
using units::kMmPerM;

double WeightedMean(double sum, double water) { return water > 0.0 ? sum / water : 0.0; }
}  // namespace

void MoveSolutes(SoilColumn& c, const SoluteStep& step, std::span<SurfaceTracer> surface,
                 std::span<SoluteTracer> solutes, const SoluteScratch& scratch, std::span<TracerOutput> sums) {
  const int n = c.SoilLayers();
  double depth = 0;
  for (int k = 0; k <= n; ++k) {
    scratch.baseflowOut[k] = std::max(0.0, -c.Bw[k]);
    scratch.tableIn[k] = std::max(0.0, c.Bw[k]);
    if (k >= 1) {
      depth += c.dz[k];
      // Bw is positive into the layer, so subtracting it undoes the exchange: -1e-7 m/s over 3600
      // s in 0.1 m raises theta0 by 0.0036.
      c.theta0[k] -= c.Bw[k] * step.dt / c.dz[k];
    }
  }
  SoluteCell cell;
  cell.dt = step.dt;
  cell.level = std::clamp(step.level, 1, n);
  cell.directRunoff = step.directRunoff;
  cell.interflowRate = step.interflow;
  cell.baseflowRate = step.baseflow;
  cell.exfiltrationRate = c.sumX;
  cell.groundwaterFlow = step.groundwaterFlow;
  cell.aquiferThickness = step.aquiferThickness;
  cell.columnDepth = depth;
  cell.baseflowOut = scratch.baseflowOut;
  cell.tableIn = scratch.tableIn;
  cell.share = scratch.share;
  for (std::size_t i = 0; i < solutes.size(); ++i) {
    solutes[i].value[0] = surface[i].storage;
    // River tracer entries start at 1, the solutes at 0.
    solutes[i].river = c.riverTracer[i + 1];
  }
  TransportSolutes(c, cell, solutes);
  // The same term is added back, so the column leaves with the theta0 it came with.
  for (int k = 1; k <= n; ++k) c.theta0[k] += c.Bw[k] * step.dt / c.dz[k];
  const double f = kMmPerM * step.dt;
  for (std::size_t i = 0; i < solutes.size(); ++i) {
    const SoluteTracer& t = solutes[i];
    surface[i].storage = t.value[0];
    TracerOutput& s = sums[i];
    // Concentrations are weighed by the water of their flow.
    const double wi = t.concentration ? step.interflow * f : 1.0;
    // Water entering the column as negative baseflow gets no weight, matching the water total that
    // later divides the sum.
    const double wb = t.concentration ? std::max(0.0, step.baseflow) * f : 1.0;
    const double wx = t.concentration ? c.sumX * f : 1.0;
    s.interflow += t.interflow * wi;
    s.baseflow += t.baseflow * wb;
    s.exfiltration += t.exfiltration * wx;
  }
}

void AddDirectRunoff(std::span<const SurfaceTracer> surface, double water, std::span<TracerOutput> sums) {
  for (std::size_t i = 0; i < surface.size(); ++i)
    sums[i].direct += surface[i].evaporating ? surface[i].output * water : surface[i].output;
}

void FinishTracerOutputs(std::span<const SoluteTracer> solutes, const TracerWater& water,
                         std::span<TracerOutput> sums) {
  for (std::size_t i = 0; i < solutes.size(); ++i) {
    if (!solutes[i].concentration) continue;
    TracerOutput& s = sums[i];
    // For example, 2 mm at 3 and 6 mm at 5 sum to 36, and 36 / 8 gives 4.5; a flow without water
    // gives 0.
    s.direct = WeightedMean(s.direct, water.direct);
    s.interflow = WeightedMean(s.interflow, water.interflow);
    s.baseflow = WeightedMean(s.baseflow, water.baseflow);
    s.exfiltration = WeightedMean(s.exfiltration, water.exfiltration);
  }
}

}  // namespace unsatzon
