/*
 * Moves surface water into a soil column by two separate routes. The macropore route takes the
 * input above a threshold, finds how deep the macropores reach and fills those layers from the
 * bottom up, leaving in P whatever found no room. The other route changes no layer: it derives a
 * moisture deficit and splits W into infiltration and excess. Its saturated state passes from call
 * to call through saturationFlag.
 */
#include "unsatzon/macropores.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"
#include "unsatzon/waterflow.h"

namespace unsatzon {

namespace {

using units::kMmPerM;

// Capacities of the macropore layers from the top down; returns the deepest
// macropore layer: the first whose bottom reaches MacroDepth less half the
// next layer, or layer n.
int MacroporeLayers(const soilentry& soil, int n, const double* dz, double* capacity) {
  double depth = 0;
  for (int k = 1;; ++k) {
    depth += dz[k];
    capacity[k] = soil.MacroCapacity * std::pow(soil.CapacityRedu, depth - dz[k] / 2.0);
    // Layer n ends the search before the next layer is read.
    if (k == n || depth >= soil.MacroDepth - dz[k + 1] / 2.0) return k;
  }
}

}  // namespace

double MacroporeInfiltration(double& P, const soilentry& soil, int n, const double* dz, double* capacity,
                             const double* thetaMax, double mmFactor, double* theta, double* infiltration) {
  if (P <= soil.PMacroThresh) return 0.0;
  if (soil.MacroDepth - dz[1] / 2.0 <= 0.0) return 0.0;
  const int deepest = MacroporeLayers(soil, n, dz, capacity);
  double rate = std::min(soil.MacroCapacity, P - soil.PMacroThresh);
  double taken = 0;  // mm
  for (int k = deepest; k >= 1 && rate > 0.0; --k) {
    const double room = (thetaMax[k] - theta[k]) * dz[k] * kMmPerM;  // mm
    if (room <= 0.0) continue;
    // Either test is enough, because the layer is offered the smaller of the two rates. Taken as
    // mm per step, rate 5, capacity 3 and room 4 pass the second test: 3 go in and 2 move on to
    // the layer above. With room 2 neither holds, and the layer is filled to thetaMax.
    if (mmFactor * rate <= room || mmFactor * capacity[k] <= room) {
      // The layer holds its share: the whole rest, or its capacity.
      const double layerRate = std::min(rate, capacity[k]);
      theta[k] += mmFactor * layerRate / (dz[k] * kMmPerM);
      infiltration[k] = layerRate;
      taken += mmFactor * layerRate;
      if (rate <= capacity[k]) break;
      rate -= layerRate;
    } else {
      theta[k] = thetaMax[k];
      infiltration[k] = room / mmFactor;
      taken += room;
      rate -= room / mmFactor;
    }
  }
  P -= taken / mmFactor;
  return taken;
}

double MacroporeInfiltration(SoilColumn& c, double& P, double mmFactor) {
  return MacroporeInfiltration(P, *c.soil, c.SoilLayers(), c.dz.origin(), c.macroCapacity.origin(),
                               c.thetaMax.origin(), mmFactor, c.theta.origin(), c.macroInfiltration.origin());
}

void Infiltration(const SoilColumn& c, double a, bool clayGrid, int clayLayer, double& depthOut, double& W,
                  double& excess, double& saturationFlag) {
  const soilentry& soil = *c.soil;
  const double firstThickness = soil.thickness[1];
  // gwDistance is negative while the water table lies below the surface, so the sign change gives
  // a depth.
  double depth = -c.gwDistance;
  if (clayGrid && clayLayer > 0) {
    depth = c.z[0] - c.z[clayLayer - 1];
    // Keeps the averaging depth just past the first layer, even when the clay is layer 1 and the
    // difference is 0.
    if (depth <= firstThickness) depth = firstThickness + 0.01;
  }
  depth = std::min(depth, 1.0);
  depthOut = depth;
  // A water table at or above the surface leaves no deficit.
  const double saturation = depth > 0.0 ? CalcDepthAverage(soil, c.dz.origin(), c.theta.origin(), 0, 0.0, depth) : 1.0;
  const double deficit =
      std::max(0.0, (1.0 - saturation) * soil.theta_sat[static_cast<std::size_t>(std::min(2, soil.count))]);
  const double storage = kMmPerM * deficit;
  const double conductivity = a * soil.ksat[1];

  // Past this branch W exceeds conductivity, so the divisor W / conductivity - 1 below stays above
  // 0.
  if (W <= conductivity || deficit == 0.0) {
    excess = std::max(0.0, W - storage);
    W = std::min(W, storage);
    saturationFlag = excess > 0.0 ? 1.0 : 0.0;
    return;
  }
  const double I = soil.suction * deficit;
  double J = 0;
  double A = conductivity;
  if (saturationFlag < 0.5) {
    J = (I / W) / (W / conductivity - 1.0);
    if (J > 1.0) {
      excess = 0.0;
      saturationFlag = 0.0;
      return;
    }
    A = conductivity * (1.0 - J);
  }
  const double Jw = J * W;
  // Positive root of f * f - A * f = (2 * I + Jw) * A + Jw * Jw. With W = 20, conductivity = 10
  // and I = 10, J is 0.5, A is 5 and Jw is 10, so f is about 2.5 + 16.0 = 18.5 and 1.5 is left as
  // excess, provided storage is at least f.
  double f = A / 2.0 + std::sqrt(A * A / 4.0 + (2.0 * I + Jw) * A + Jw * Jw);
  f = std::min(std::clamp(f, 0.0, W), storage);
  excess = W - f;
  W = f;
  saturationFlag = 1.0;
}

}  // namespace unsatzon
