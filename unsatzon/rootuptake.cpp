#include "unsatzon/rootuptake.h"

#include <algorithm>

#include "tables/landuse.h"

namespace unsatzon {

namespace {

// The root zone ends this far below the root depth, so that a root depth on
// a layer boundary takes that layer whole.
constexpr double kRootZoneMargin = 1e-5;

// Root shares and normalised weights of the layers of the root zone; returns
// the number of root layers.
int RootWeights(SoilColumn& c, double rootDepth, double rootDist) {
  const int n = c.SoilLayers();
  const double bottom = c.z[0] - rootDepth - kRootZoneMargin;
  int k = 0;
  double sum = 0;
  do {
    ++k;
    const bool whole = c.z[k] > bottom;
    const double part = whole ? c.dz[k] : c.z[k - 1] - bottom - kRootZoneMargin;
    const double centre = whole ? (c.z[0] - c.z[k]) - part / 2.0 : rootDepth - part / 2.0;
    c.rootShare[k] = part / rootDepth;
    c.rootWeight[k] = (1.0 + rootDist * centre / rootDepth) * (1.0 - centre / rootDepth) * part / rootDepth;
    sum += c.rootWeight[k];
  } while (c.z[k] > bottom && k < n);
  if (sum != 0.0)
    for (int j = 1; j <= k; ++j) c.rootWeight[j] /= sum;
  return k;
}

// Uptake factor of layer k: falls linearly above TReduWet * thetaMax (wet)
// and below the content at HReduDry (dry). dryInterval: the suction list's
// interval of HReduDry, the same in every layer.
double UptakeFactor(const SoilColumn& c, const RootParameters& p, int k, int& dryInterval) {
  const soilentry& soil = *c.soil;
  const std::size_t layer = static_cast<std::size_t>(k);
  double dry = soil.ThetaFromSuction(k, p.HReduDry, dryInterval);
  if (dry <= soil.theta_res[layer]) dry = (soil.theta_sat[layer] + 2.0 * soil.theta_res[layer]) / 3.0;
  const double theta = c.theta[k];
  const double wet = p.TReduWet * c.thetaMax[k];
  if (theta > wet)
    return landuseentry::InterpolateLinear(wet, 1.0, c.thetaMax[k], p.LimitReduWet, std::min(theta, c.thetaMax[k]));
  if (theta < dry) return theta > c.thetaMin[k] ? (theta - c.thetaMin[k]) / (dry - c.thetaMin[k]) : 0.0;
  return 1.0;
}

}  // namespace

int RootWaterUptake(SoilColumn& c, const RootParameters& p, double Ep, double dt, double& rootDepth,
                    double coverage, double T) {
  const int n = c.SoilLayers();
  for (int k = 1; k <= n; ++k) c.uptake[k] = c.evaporation[k] = 0.0;
  rootDepth = std::max(rootDepth, c.dz[1]);
  const int roots = RootWeights(c, rootDepth, p.RootDist);

  // Stress: what a layer cannot take moves to the layer below, up to twice
  // that layer's weight; the rest is unmet.
  const int shiftLimit = std::min(static_cast<int>(c.gwLevel), roots);
  double unmet = 0;
  int dryInterval = 0;
  for (int k = 1; k <= roots; ++k) {
    const double alpha = UptakeFactor(c, p, k, dryInterval);
    if (alpha >= 1.0) continue;
    const double lost = (1.0 - alpha) * c.rootWeight[k];
    c.rootWeight[k] -= lost;
    if (k < shiftLimit) {
      double& below = c.rootWeight[k + 1];
      if (lost <= 2.0 * below) {
        below += lost;
      } else {
        unmet += lost - 2.0 * below;
        below *= 3.0;
      }
    } else {
      unmet += lost;
    }
  }
  for (int k = 1; k <= roots; ++k) {
    c.uptake[k] = T * coverage * c.rootWeight[k];
    c.extraction[k] += c.uptake[k];
  }

  // Soil evaporation: the unmet transpiration is offered to the soil surface.
  // The depth of a layer's top is summed from the thicknesses, so that an
  // EvapMaxDepth equal to layer 1's thickness (the soil table's default) ends
  // at layer 1 whatever the surface height.
  double demand = unmet * T * coverage + Ep;
  double depth = 0;
  for (int k = 1; k <= n && (k == 1 || depth < c.soil->EvapMaxDepth); depth += c.dz[k], ++k) {
    const double thetaMax = c.thetaMax[k];
    const double dryness = thetaMax > 0.0 ? (thetaMax - c.theta[k]) / thetaMax : 1.0;
    double ev = (1.0 - dryness * dryness) * demand;
    // A layer that cannot supply it gives only what the uncovered part holds.
    if (c.theta[k] <= (c.uptake[k] * coverage + ev) * dt / c.dz[k])
      ev = (1.0 - coverage) * c.theta[k] * c.dz[k] / dt;
    c.evaporation[k] = std::min(ev, demand);
    demand -= c.evaporation[k];
  }
  return roots;
}

}  // namespace unsatzon
