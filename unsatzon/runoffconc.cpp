/*
 * Computes exponential decay factors and start-up temperature profiles for soil and snow from
 * plain arrays, keeping no state; both profiles interpolate linearly by depth between two boundary
 * temperatures.
 */
#include "unsatzon/runoffconc.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace unsatzon {

namespace {
using units::kInverseLn2;
using units::kMinutesPerDay;
using units::kSecondsPerMinute;
}  // namespace

double RecessionFactor(double stepMinutes, double storageMinutes) { return std::exp(-stepMinutes / storageMinutes); }

double SubStepDecayFactor(double stepMinutes, int subSteps, double halfLifeDays) {
  // The sub-step in days over the half-life.
  return std::exp(-(stepMinutes / subSteps / kMinutesPerDay) / (kInverseLn2 * halfLifeDays));
}

void InitialSoilTemperatures(const double* h, int n, double air, double lowerBoundary, double* t) {
  t[0] = lowerBoundary;
  for (int k = 1; k <= n; ++k) {
    // With heights 100, 99 and 98, layer 1 has its middle 0.5 below the surface, so F = 0.25.
    const double F = (h[0] - (h[k - 1] + h[k]) * 0.5) / (h[0] - h[n]);
    t[k] = F * lowerBoundary + (1.0 - F) * air;
  }
}

int InitialSnowTemperatures(const double* solid, const double* thick, const double* hgeo, int S, double air,
                            double topSoil, double nodata, double* t) {
  int u = S + 1;
  if (S > 0 && solid[S] > 0.0) {
    u = S;
    while (u > 1 && solid[u - 1] > 0.0) --u;
  }
  const double D = u <= S ? thick[u] + hgeo[u] - hgeo[S] : 0.0;
  for (int k = u; k <= S; ++k) {
    // The top level takes half its thickness because hgeo[u - 1] belongs to a level outside the
    // run, not to the snow surface.
    const double F = k == u ? thick[u] * 0.5 : thick[u] + hgeo[u] - (hgeo[k - 1] + hgeo[k]) * 0.5;
    t[k] = std::min(0.0, air * (1.0 - F / D) + topSoil * F / D);
  }
  for (int k = 0; k < u; ++k) t[k] = nodata;
  return u;
}

}  // namespace unsatzon
