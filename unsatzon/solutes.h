// Solute transport in the working column after the water of an inner step
// has converged: each tracer moves with the interface fluxes, leaves with
// interflow, baseflow and exfiltration, enters with river infiltration and
// groundwater rising into the column, the saturated zone is mixed (with the
// aquifer below when groundwater flow runs) and radioactive tracers decay.
//
// A tracer's values over levels 0..n: level 0 the surface store, 1..n the
// soil layers. Tracers that do not evaporate hold amounts (concentration
// times water in mm), evaporating ones concentrations. Fluxes in m/s,
// positive upward, as in soilcolumn.h. A plain function of the column.
#pragma once

#include <span>

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

struct SoluteTracer {
  bool concentration = false;  // the tracer evaporates: its values are concentrations
  bool radioactive = false;
  double maxConcentration = 0;  // max_conc: at most this times the water moved
  double decay = 1;             // factor per call for radioactive tracers
  double river = 0;             // content of infiltrating river water
  double* value = nullptr;      // levels 0..n, updated
  double* entry = nullptr;      // work: levels 0..n, the values at entry
  double groundwater = 0;       // the aquifer's value (groundwater flow), updated
  // Outputs of the call: amounts (mm times concentration) for amount
  // tracers; concentrations of the outflow for concentration tracers.
  double interflow = 0, baseflow = 0, exfiltration = 0;
};

// The cell's water of the inner step beside the column's q, theta, theta0,
// thetaMax, dz, Iflow, R and X.
struct SoluteCell {
  double dt = 0;                 // s
  int level = 1;                 // water-table layer L
  double directRunoff = 0;       // g: the surface store's other outflow (m/s)
  double interflowRate = 0;      // V: the cell's interflow (m/s)
  double baseflowRate = 0;       // the cell's baseflow (m/s)
  double exfiltrationRate = 0;   // sum of X (m/s)
  bool groundwaterFlow = false;
  double aquiferThickness = 0;   // m, "aquifer_thickness_1"
  double columnDepth = 0;        // m
  const double* baseflowOut = nullptr;  // Qb per layer 0..n (m/s, out of the layer)
  const double* tableIn = nullptr;      // Gx per layer 0..n (m/s, water-table exchange into the layer)
  double* share = nullptr;              // work 0..n: the outflow share of a layer
};

// The share of a layer's outflows its water at the start can serve, per
// layer 1..m (1 when it serves them all).
void OutflowShares(const SoilColumn& c, const SoluteCell& cell, int lowest);

// The lowest layer of the active range: from the water-table layer down over
// the layers with water-table exchange, then those with river exchange.
int ActiveRange(const SoilColumn& c, const SoluteCell& cell);

void TransportSolutes(const SoilColumn& c, const SoluteCell& cell, std::span<SoluteTracer> tracers);

}  // namespace unsatzon
