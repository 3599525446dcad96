// The tracers of one cell in the column solve: per inner step the surface
// stores are handed to the solute transport, which moves them with the
// converged water of the column, and the outputs of the inner steps are
// summed into the sub-step's outputs of the cell. A plain function of the
// column, like the transport itself.
#pragma once

#include <span>

#include "unsatzon/boundaries.h"
#include "unsatzon/solutes.h"

namespace unsatzon {

// The tracer outputs of a cell over a sub-step: for a tracer of amounts the
// amounts (mm times concentration) that left with each flow; for a tracer of
// concentrations the flow-weighted mean concentration of each flow.
struct TracerOutput {
  double direct = 0, interflow = 0, baseflow = 0, exfiltration = 0;
};

// The water of the cell's flows summed over the inner steps (mm), the weights
// of the concentration means.
struct TracerWater {
  double direct = 0, interflow = 0, baseflow = 0, exfiltration = 0;
};

// The water of an inner step that the transport reads beside the column.
struct SoluteStep {
  double dt = 0;              // s
  int level = 1;              // water-table layer
  double directRunoff = 0;    // m/s: the surface store's water that does not infiltrate
  double interflow = 0;       // m/s
  double baseflow = 0;        // m/s, served (positive out of the column)
  bool groundwaterFlow = false;
  double aquiferThickness = 0;  // m
};

// Scratch of the transport: three arrays over levels 0..n.
struct SoluteScratch {
  double* share = nullptr;
  double* baseflowOut = nullptr;
  double* tableIn = nullptr;
};

// Runs the solute transport of one inner step. The surface stores of the
// tracers (surface[i]) are the level 0 of their column values (solutes[i]):
// the transport takes what infiltrates out of them, so the split of the
// surface store afterwards only gives the direct runoff its share. The
// per-layer baseflow exchange c.Bw becomes the baseflow out of the layers and
// the water-table inflow into them; the transport sees the layers' water at
// the start of the inner step, before the baseflow took or gave its part
// (theta0 is set back afterwards).
void MoveSolutes(SoilColumn& c, const SoluteStep& step, std::span<SurfaceTracer> surface,
                 std::span<SoluteTracer> solutes, const SoluteScratch& scratch, std::span<TracerOutput> sums);

// Adds the direct-runoff outputs of an inner step (d * f mm of water) to the sums.
void AddDirectRunoff(std::span<const SurfaceTracer> surface, double water, std::span<TracerOutput> sums);

// Turns the summed outputs of the concentration tracers into flow-weighted means.
void FinishTracerOutputs(std::span<const SoluteTracer> solutes, const TracerWater& water,
                         std::span<TracerOutput> sums);

}  // namespace unsatzon
