/*
 * Computes the face conductances that go into the weights of a cell's level balance and, once its
 * level is solved, the face fluxes, velocities and magnitudes. The functions share no state and
 * work on their arguments alone: FaceConductances belongs before the solution, and FaceFluxes
 * after it, calling MeanMagnitude for both magnitudes.
 */
#include "lateral/surfrout/sheetflow.h"

#include <cmath>

namespace sheetflow {

Conductances FaceConductances(const ConductanceSide& self, const ConductanceSide& east,
                              const ConductanceSide& south) {
  double K = SideValue(self);
  double E = east.counts ? SideValue(east) : 0.0;
  double S = south.counts ? SideValue(south) : 0.0;
  if (K <= 0) {
    K = 0;
    // A dry cell at level 2.0 beside an east neighbour with E = 3 and level 2.5 takes K = 3, so
    // the east face gets 2 * 3 * 3 / 6 = 3 instead of 0.
    if (E > 0 && east.level > self.level && self.k > 0) K = E;
  }
  const auto takeOver = [&](const ConductanceSide& n) {
    return K > 0 && self.level > n.level && n.k > 0 ? K : 0.0;
  };
  if (E <= 0 && east.counts) E = takeOver(east);
  if (S <= 0 && south.counts) S = takeOver(south);
  return {HarmonicMean(K, E), HarmonicMean(K, S)};
}

FaceFlows FaceFluxes(const Stencil& s, const std::array<bool, 4>& present, const Four& neighbourDepth) {
  FaceFlows f;
  const double H = s.level;
  const double ns = s.dx / s.dy, ew = s.dy / s.dx;
  f.flux[kNorth] = s.weight[kNorth] * ns * (s.L[kNorth] - H);
  f.flux[kEast] = s.weight[kEast] * ew * (H - s.L[kEast]);
  f.flux[kSouth] = s.weight[kSouth] * ns * (H - s.L[kSouth]);
  f.flux[kWest] = s.weight[kWest] * ew * (s.L[kWest] - H);
  const double depth = H - s.terrain;
  for (int k = 0; k < 4; ++k) {
    const double width = k == kNorth || k == kSouth ? s.dx : s.dy;
    const double meanDepth = (depth + neighbourDepth[k]) / 2;
    // The test of meanDepth keeps the division defined; such a face keeps its flux but has
    // velocity 0.
    f.velocity[k] = s.weight[k] != 0 && present[k] && meanDepth != 0 ? f.flux[k] / (meanDepth * width) : 0.0;
  }
  f.fluxMagnitude = MeanMagnitude(f.flux);
  f.velocityMagnitude = MeanMagnitude(f.velocity);
  return f;
}

double MeanMagnitude(const Four& q) {
  const double ns = (std::fabs(q[kNorth]) + std::fabs(q[kSouth])) / 2;
  const double ew = (std::fabs(q[kEast]) + std::fabs(q[kWest])) / 2;
  return std::sqrt(ns * ns + ew * ew);
}

double SumMagnitude(const Four& q) {
  const double ns = std::fabs(q[kNorth]) + std::fabs(q[kSouth]);
  const double ew = std::fabs(q[kEast]) + std::fabs(q[kWest]);
  return std::sqrt(ns * ns + ew * ew);
}

}  // namespace sheetflow
