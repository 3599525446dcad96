// Interception of one vegetation layer of one cell as plain functions (no
// grids, no logging): the capacity of the store, its filling with the water
// that falls on the covered part, the spill above the capacity, the
// evaporation within the potential the evapotranspiration left, and the
// dissolved tracers of the stored water (one layer only).
//
// Units: water in mm per step, storages in mm.
#pragma once

namespace interception {

// Capacity of the store: IC x LAI, or d x LAI where the land use gives no IC (below 0).
inline double Capacity(double capacityPerLeafArea, double defaultThickness, double leafAreaIndex) {
  return (capacityPerLeafArea < 0 ? defaultThickness : capacityPerLeafArea) * leafAreaIndex;
}

// The water falling on a layer: the uncovered share falls through, the rest
// fills the store; what the store cannot hold falls through as well.
struct Fill {
  double throughfall = 0;     // (1 - v) P plus the spill
  double direct = 0;          // (1 - v) P
  double excess = 0;          // the spill X
  double storageBefore = 0;   // S before the water came
  double storageFilled = 0;   // S + v P before the spill
};
Fill FillStore(double input, double cover, double capacity, double& storage);

// Which potential bounds the interception evaporation: methods 1 and 11 the
// potential transpiration, 2 and 12 the potential interception evaporation,
// every other none.
enum class Limit { transpiration, interceptionEvaporation, none };
Limit LimitOf(int method);

// Evaporates from the store within the potential; lowers the potential
// transpiration pt (methods 2 and 12 by min(pt, E)); returns E.
double Evaporate(Limit limit, double& storage, double& pt, double pi);

// ---------------------------------------------------------------- tracers of the store

struct TracerKind {
  bool evaporating = false;  // the store holds a concentration, else an amount
  bool radioactive = false;
  double decay = 1;          // per step
  double maxConcentration = 0;
};

// One tracer of the store through a step: s the storage grid's value (a
// concentration or an amount), o the outflow concentration.
struct TracerState {
  double storage = 0;
  double outflow = 0;
};
// Before the store fills: decay, then the inflow c_in of the covered part mixed in.
void TracerInflow(TracerState& t, const TracerKind& k, double inflowConcentration, const Fill& f, double cover,
                  double input);
// The spill X of the store (with throughfall T before it) carries tracer with it.
void TracerSpill(TracerState& t, const TracerKind& k, const Fill& f);
// After the spill: an amount in the throughfall becomes its concentration.
void TracerOutflowConcentration(TracerState& t, const TracerKind& k, double throughfall);

}  // namespace interception
