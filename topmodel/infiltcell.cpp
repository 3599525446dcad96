/*
 * Turns a cell's storage state into its free pore share, and splits one step's water input with
 * such a share; neither function keeps state between calls.
 */
#include "topmodel/infiltcell.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace topmodel {

namespace {

using units::kMmPerM;
constexpr double kPondedMarker = 0.5;  // markers at or above it: ponded in the step before

InfiltrationResult NoPonding(double E) {
  InfiltrationResult r;
  r.infiltration = E;
  r.input = E;
  return r;
}

}  // namespace

double FillablePorosity(double SUZ, double SD, double drainablePorosity, double SB, double nFK, double rootDepth) {
  double fp = SD > 0 ? (1 - SUZ / SD) * drainablePorosity : 0;
  if (rootDepth > 0) fp += (1 - SB) * nFK / kMmPerM / rootDepth;
  return fp;
}

InfiltrationResult GreenAmptInfiltration(double E, double K, double fp, double suction, double P,
                                         double pondedBefore) {
  // The negated tests also catch a NaN in E, K or fp.
  if (!(E > K) || !(K > 0) || !(fp > 0)) return NoPonding(E);
  const double S = fp * suction;
  double F = 0;
  if (pondedBefore < kPondedMarker) {
    // E = 20, K = 5 and S = 30 give tp = 1.5 / 3 = 0.5, so K becomes 2.5, F is 10 and about 17.9
    // mm infiltrate.
    const double tp = S / E / (E / K - 1);
    if (tp > 1) return NoPonding(E);
    K *= 1 - tp;
    F = tp * E;
  }
  InfiltrationResult r;
  r.infiltration = std::min(E, K / 2 + std::sqrt(K * K / 4 + (2 * S + F) * K + F * F));
  const double rest = E - r.infiltration;
  r.excess = rest * (1 - P);
  r.input = rest * P + r.infiltration;
  r.ponded = 1;
  return r;
}

}  // namespace topmodel
