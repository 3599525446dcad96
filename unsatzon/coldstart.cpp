/*
 * Builds the start state of a column in a chain: GeodeticHeads fills the heights that nearly all
 * other functions read, one of the two layer counts gives g, StartWaterContents turns g into
 * contents, and StartHeads and FindWaterTable work from those contents. The results go into arrays
 * of the caller, which need n + 1 elements.
 */
#include "unsatzon/coldstart.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace unsatzon {

namespace {
using units::kSaturatedShare;
// Drains within this depth of the surface drain nothing.
constexpr double kDrainDepthOffset = 0.01;

double Middle(const double* h, int k) { return (h[k - 1] + h[k]) / 2.0; }
}  // namespace

void GeodeticHeads(double surface, const soilentry& soil, int n, double* h) {
  h[0] = surface;
  for (int k = 1; k <= n; ++k) h[k] = h[k - 1] - soil.thickness[static_cast<std::size_t>(k)];
}

int ColdStartLayersAbove(int n, double iniGwLevel) {
  // For n = 30 and iniGwLevel = 2 this is floor(14.5) + 1 = 15. The comparison with n is made in
  // double, so a huge quotient never reaches the cast to int.
  const double g = std::floor((n - 1) / iniGwLevel) + 1.0;
  return g >= n ? n : static_cast<int>(g);
}

int LayersAboveTable(const double* h, int n, double gwDistance) {
  int g = 0;
  while (g < n && h[0] - h[g + 1] < -gwDistance) ++g;
  return g;
}

void StartWaterContents(const soilentry& soil, const double* h, int n, int g, double referenceBelowColumn,
                        double* theta) {
  theta[0] = soil.theta_sat[1];
  const double reference = g < n ? Middle(h, g + 1) : referenceBelowColumn;
  for (int k = 1; k <= n; ++k)
    theta[k] = k <= g ? soil.ThetaFromSuction(k, Middle(h, k) - reference) : soil.theta_sat[static_cast<std::size_t>(k)];
}

void StartHeads(const soilentry& soil, const double* h, const double* theta, int n, double* heads) {
  heads[0] = h[0];
  for (int k = 1; k <= n; ++k) heads[k] = Middle(h, k) - soil.SuctionFromTheta(k, theta[k]);
}

WaterTable FindWaterTable(const soilentry& soil, const double* h, const double* theta, int n) {
  WaterTable t{0, theta[1], h[n] - h[0]};
  enum class State { Searching, Saturated, Finished } state = State::Searching;
  for (int m = n; m >= 2; --m) {
    const double thetaSat = soil.theta_sat[static_cast<std::size_t>(m)];
    if (theta[m] > kSaturatedShare * thetaSat && state != State::Finished) {
      t = {m - 1, theta[m - 1], h[m - 1] - h[0]};
      // Once the run from the bottom ends, saturated layers higher up are ignored. With layers 4
      // and 5 of 5 saturated and 3 not, level goes to 4, then 3, and stays there.
      state = State::Saturated;
    } else if (state == State::Saturated || thetaSat != theta[n]) {
      state = State::Finished;
    }
  }
  return t;
}

int DrainageLevel(double drainDepth, const double* h, int n, bool& belowColumn) {
  belowColumn = false;
  const double d = drainDepth - kDrainDepthOffset;
  if (d <= 0) return 0;
  for (int k = 1; k <= n; ++k)
    if (d <= h[0] - h[k]) return k;
  belowColumn = true;
  return n;
}

}  // namespace unsatzon
