// Vertical water flow in one soil column during one water sub-step: the
// kernels of the Picard iteration of the Richards equation (heads, interface
// conductivities and fluxes with interflow and drains, the flux limit at
// saturation, the layer balance, the water-content update) and the depth
// means of a layer profile.
//
// The column solve calls, in every pass, CalcHydraulicHeads,
// CalcConductivitiesAndFluxes, BalanceLayers and UpdateWaterContents in this
// order. The kernels keep no state: everything lives in the SoilColumn.
// Each works on the layers above the water table only (see ActiveRangeLast);
// below it nothing moves.
//
// Water is conserved by UpdateWaterContents: over its range
// sum (theta - theta0) * dz = (q[bottom] - q[t] - sum Iflow - sum X + sum R) * dt
// unless a content had to be clamped to 0 .. 1.
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// Flux between an upper and a lower layer of conductivity K, over the
// distance between the two layer centres; negative (down) when the upper head
// is higher.
inline double DarcyFlux(double K, double headUpper, double headLower, double dzUpper, double dzLower) {
  return K * (headUpper - headLower) / (-(dzUpper + dzLower) / 2.0);
}

// Last layer of an iteration kernel's active range: from layer start down
// while the layer below exchanges water with the river (R or X > 0), never
// below layer n - 1 by the scan itself.
int ActiveRangeLast(const SoilColumn& c, int start);

// Heads H of layers t + 1 .. min(last + 2, n) from the relaxed water contents
// (time-centred with psi0, which pass 0 fills from theta0); the layer holding
// the water table takes the table height when the table lies within it, the
// layers below it at least its head. s: deepest soil-evaporation layer.
// meanSuction receives the time-centred suction of the last layer treated.
void CalcHydraulicHeads(SoilColumn& c, const WaterFlowSettings& set, int pass, int s, double& meanSuction);

// Interface fluxes q[t .. ] and lateral outflow Iflow: q[t] = -P (limited to
// the permafrost conductivity when layer 1 lies below the thaw depth), then
// for interfaces t + 1 .. min(last, n - 1) the Darcy flux with the clay rule,
// the ratio limit, the harmonic mean at the water table, and each layer's
// interflow and drain outflow limited to its water above field capacity;
// last, every interface flux other than 0 passes LimitFluxAtSaturation.
// drainOutflow receives the drain layer's outflow when that layer is reached.
// With groundwater flow the caller runs the surface-water interaction of the
// pass first: R, X, sumR and sumX are read as it left them.
void CalcConductivitiesAndFluxes(SoilColumn& c, const WaterFlowSettings& set, int s, double drainDistance,
                                 double P, double dt, int clayLayer, double& drainOutflow);

// Conductivity across interface i (between layers i and i + 1) from the
// time-centred contents and the profile ks: at the clay layer's two
// interfaces the clay conductivity; below the water-table layer ks[i];
// otherwise the relative conductivities, their contrast cut to the soil's
// maxratio (a zero on one side taking the other's value), the
// thickness-weighted harmonic mean for i >= G - 1 and the larger one above.
double InterfaceConductivity(const SoilColumn& c, const WaterFlowSettings& set, int i, int clayLayer);

// Lateral outflow of layer i: interflow (only where ks falls downward) plus
// the drain outflow of the drain layer (none with a drain distance <= 0),
// limited to the layer's water above field capacity; 0 at or below the
// water-table layer and where z[i] - H[i] >= 3.45 m. drainOutflow receives
// the drain outflow when it is computed.
double LateralOutflow(const SoilColumn& c, const WaterFlowSettings& set, int i, double drainDistance, double dt,
                      double& drainOutflow);

// The flux q to use at interface i (qAbove = q[i - 1], qBelow = q[i + 1]):
// a rising flux that would over-fill layer i is cut to the room the layer
// has (0 when the layer has room for it alone); a flux whose predicted heads
// reverse the gradient by more than 0.001 m is bisected until they agree
// within 0.001 m (at most 51 steps). Iflow[i] is scaled with the flux in the
// bisection.
double LimitFluxAtSaturation(SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt,
                             const WaterFlowSettings& set);

// The head of one layer as the flux limit predicted it at the flux it
// returned for the interface above that layer (layer: none when the flux
// was halved without a prediction).
struct PredictedHead {
  static constexpr int kNone = -1000000;
  int layer = kNone;
  double head = 0;
};

// LimitFluxAtSaturation for the interfaces of a column taken from the top
// down: carried holds what the call at interface i - 1 predicted for layer
// i, which the first prediction at i takes when the flux is not cut (the
// same content, so the same head), and receives the head of layer i + 1.
double LimitFlux(SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt, const WaterFlowSettings& set,
                 PredictedHead& carried);

// Tentative contents thetaT of layers min(last + 2, n) up to t + 1, bottom up,
// in up to maxPasses passes: a saturation excess is pushed up or cut from
// the inflow, a deficit below thetaMin is cut from the outflow; the river
// terms absorb or give where the settings allow. Adjusts q, Iflow, R, X,
// sumR and sumX; may leave a layer out of bounds after the last pass.
void BalanceLayers(SoilColumn& c, const WaterFlowSettings& set, int maxPasses, int s, double dt);

// New contents theta of layers t + 1 .. min(last + 2, n) from the fluxes,
// clamped to 0 .. 1, and the relaxed contents thetaM (pass 1 .. 3: mean of old
// and new iterate, from pass 4 on the running mean of the iterates since pass
// 3, runningCount = pass - 3). pass counts from 1. Returns the largest change
// of a content (0 for an empty range).
double UpdateWaterContents(SoilColumn& c, int pass, int s, double dt, int& runningCount);

// Depth means of a layer profile v of soil type soil between depths b and
// c (m below the surface; c = 9999 or beyond the column: the column depth).
// Mode 1: the integral of v over depth; other modes: the thickness-weighted
// mean of v / theta_sat. An interval thinner than 1e-8 gives 1.
// GetDepthAverage returns nodata for c <= 0 or b < -1e-4; CalcDepthAverage
// has no such guard. dz and v are indexed by layer (1 .. soil.count).
double CalcDepthAverage(const soilentry& soil, const double* dz, const double* v, int mode, double b, double c);
double GetDepthAverage(const soilentry& soil, const double* dz, const double* v, int mode, double b, double c,
                       double nodata);

}  // namespace unsatzon
