/*
 * Builds the start temperature profile of a soil column from degree-day sums and the mean air
 * temperature. A reference layer is found first, and conductivities from a shallower layer give
 * its temperature Z. The sign of Z decides whether the profile is anchored there or at layer 1;
 * below the anchor each layer follows from the one above.
 */
#include "unsatzon/prespinup.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace unsatzon {

namespace {
using units::kAirConductivity;  // the air in the pores
constexpr double kTtopDepth = 1.0;           // m
constexpr double kDaysPerYear = 365.0;

double At(const std::vector<double>& v, int k) { return v[static_cast<std::size_t>(k)]; }

double ConductivityOf(const soilentry& soil, int k, double theta, double waterOrIce) {
  return LayerConductivity(theta, At(soil.theta_sat, k), At(soil.DryThermalConduct, k), waterOrIce);
}
}  // namespace

double LayerConductivity(double theta, double s, double dry, double waterOrIce) {
  // Share of solids and water, which makes the two exponents sum to 1. With theta 0.2 and s 0.4, p
  // is 0.8, the exponents are 0.75 and 0.25, and air weighs 0.2.
  const double p = theta + (1.0 - s);
  return kAirConductivity * (s - theta) + p * std::pow(dry, (1.0 - s) / p) * std::pow(waterOrIce, theta / p);
}

int TtopLayer(const soilentry& soil, int n) {
  double depth = 0.0;
  for (int k = 1; k <= n; ++k) {
    depth += At(soil.thickness, k);
    if (depth >= kTtopDepth) return k;
  }
  return n;
}

double TtopTemperature(double nT, double nF, double lu, double lf, double thawing, double freezing, double years) {
  return (nT * lu * thawing - nF * lf * freezing) / (lf * kDaysPerYear * years);
}

double PreSpinUpProfile(const soilentry& soil, int n, const double* theta, const double* h, const DegreeDaySums& sums,
                        double meanAir, double nT, double nF, double q, const PreSpinUpSettings& set, double* T) {
  const int k1 = TtopLayer(soil, n);
  // Integer division: k1 = 7 gives layer 2, while k1 below 3 gives 0 and is raised to 1.
  const int m = std::max(1, k1 / 3);
  const double lu = ConductivityOf(soil, m, theta[m], set.lambdaWater);
  const double lf = ConductivityOf(soil, m, theta[m], set.lambdaIce);
  const double Z = TtopTemperature(nT, nF, lu, lf, sums.thawing, sums.freezing, set.years);
  const auto below = [&](int from, bool frozenByAbove) {
    for (int l = from; l <= n; ++l) {
      const double water = frozenByAbove && T[l - 1] <= 0.0 ? set.lambdaIce : set.lambdaWater;
      T[l] = T[l - 1] + At(soil.thickness, l) * q / ConductivityOf(soil, l, theta[l], water);
    }
  };
  if (Z < 0.0) {
    T[k1] = Z;
    below(k1 + 1, true);
    // The weights run from Z at h[k1] to meanAir at h[0]; equal heights would divide by zero, so Z
    // is used throughout.
    for (int l = k1 - 1; l >= 0; --l)
      T[l] = h[k1] == h[0] ? Z : Z * (h[0] - h[l]) / (h[0] - h[k1]) + meanAir * (h[l] - h[k1]) / (h[0] - h[k1]);
  } else {
    T[1] = meanAir;
    below(2, false);
  }
  return Z;
}

}  // namespace unsatzon
