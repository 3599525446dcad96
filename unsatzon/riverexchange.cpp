#include "unsatzon/riverexchange.h"

#include <algorithm>

#include "app/units.h"
#include "app/statebounds.h"

namespace unsatzon {

namespace {

using units::kMmPerM;

// First soil layer whose lower boundary lies at least depth below the
// surface (n + 1 when none does; noneValue replaces that).
int LayerReachingDepth(const SoilColumn& c, double depth, int noneValue) {
  double bottom = 0;
  for (int k = 1; k <= c.SoilLayers(); ++k) {
    bottom += c.dz[k];
    if (bottom >= depth) return k;
  }
  return noneValue;
}

// Layer k takes what it has room for out of B.
void FillLayer(SoilColumn& c, int k, double& B, double dt) {
  const double room = (c.thetaMax[k] - (c.theta0[k] + c.thetaM[k]) / 2.0) * c.dz[k] / dt;
  c.R[k] = std::min(B, std::max(0.0, room));
  B -= c.R[k];
}

void Exfiltration(SoilColumn& c, const RiverCell& river, double cellSize, int gl, int lb, double bedHeight,
                  double tableHeight, double dt) {
  c.sumR = 0.0;
  const double dh = tableHeight - bedHeight;
  c.sumX = river.leakage > 0.0 ? river.leakage * dh * river.width / cellSize : 0.0;
  double B = c.sumX;
  // The water above field capacity of the water-table layer drains from every layer below it.
  const double D = (c.theta0[gl] + c.thetaM[gl]) / 2.0 - c.thetaFc[gl];
  auto give = [&](int k, double rate) {
    c.X[k] = std::min(B, std::max(0.0, rate));
    B -= c.X[k];
  };
  if (gl < lb) {
    give(gl, (tableHeight - c.z[gl]) * D / dt);
    for (int k = gl + 1; k <= lb - 1; ++k) give(k, c.dz[k] * D / dt);
    give(lb, D * (c.z[lb - 1] - bedHeight) / dt);
  } else {
    give(lb, dh * D / dt);
  }
  if (B > 0.0) c.sumX -= B;
}

void Infiltration(SoilColumn& c, const RiverSettings& set, const RiverCell& river, int gl, int lb,
                  double tableHeight, double dt, RiverTableLink* link) {
  c.sumX = 0.0;
  if (set.interaction == 1 || river.entry <= 0 || !link) return;
  const rivertableentry& entry = link->Entry(river.entry);
  const double waterDepth = entry.speed > 0.0 ? entry.flowm3s / entry.speed / river.width : 0.0;
  const double reference = gl < lb ? tableHeight : c.H[lb];
  double request = 0.0;
  if (river.leakage > 0.0)
    request = river.leakage * (c.z[0] - river.depth + waterDepth - reference) * river.width * set.cellSize;
  request = std::max(request, 0.0);
  // What the river no longer carries cannot infiltrate (a river emptied by
  // withdrawals gives nothing, never a negative infiltration).
  c.sumR = std::max(0.0, link->CapInfiltration(river.entry, request)) / (set.cellSize * set.cellSize);
  if (c.sumR <= 0.0) return;
  const double surfaceDepth = river.depth - waterDepth;
  const int L = surfaceDepth > 0.0 ? 1 + LayerReachingDepth(c, surfaceDepth, c.SoilLayers() + 1) : 1;
  double B = c.sumR;
  // The saturated layers from the bed down to the table first, then the
  // layers above the bed up to the one below the river's water surface.
  if (gl >= lb)
    for (int k = lb; k <= gl && B > 0.0; ++k) FillLayer(c, k, B, dt);
  for (int k = lb - 1; k >= L + 1 && B > 0.0; --k) FillLayer(c, k, B, dt);
  for (std::size_t t = 1; t <= static_cast<std::size_t>(set.tracerCount); ++t) c.riverTracer[t] = entry.flow_mm[t];
  if (B > 0.0) c.sumR -= B;
}

}  // namespace

void SurfaceWaterInteraction(SoilColumn& c, const RiverSettings& set, const RiverCell& river, double dt,
                             RiverTableLink* link) {
  if (set.interaction < 1) return;
  const int n = c.SoilLayers();
  for (int k = 1; k <= n; ++k) c.R[k] = c.X[k] = 0.0;
  if (!river.takesPart || river.depth <= 0.0 || river.width <= 0.0) return;
  const int lb = LayerReachingDepth(c, river.depth, n);
  const double bedHeight = c.z[0] - river.depth;
  const double tableHeight = c.z[0] + c.gwDistance;
  const int gl = statebounds::ClampedIndex(c.gwLevel, 1, n);
  if (tableHeight > bedHeight)
    Exfiltration(c, river, set.cellSize, gl, lb, bedHeight, tableHeight, dt);
  else
    Infiltration(c, set, river, gl, lb, tableHeight, dt, link);
}

double GroundwaterExchange(const SoilColumn& c, double wn, double dt, int L, int Lo, double wo, double baseflow,
                           bool externalTable, bool groundwaterFlow) {
  const double F = kMmPerM * dt;
  if (externalTable) return Lo >= 2 ? -F * c.q[Lo - 1] : 0.0;
  double S = 0.0;
  if (L == Lo) {
    // The table moved within its layer: the unsaturated part above it fills
    // or drains to saturation.
    const bool rising = wo < wn;
    const double h = c.z[L - 1] - (rising ? wo : wn);
    const double content = rising ? c.dz[L] * c.theta0[L] - (wo - c.z[L]) * c.thetaMax[L]
                                  : c.dz[L] * c.theta[L] - (wn - c.z[L]) * c.thetaMax[L];
    if (h != 0.0) S = (wn - wo) * (c.thetaMax[L] - content / h) * kMmPerM;
  } else if (L < Lo) {
    S = (c.z[L] - wo) * (c.thetaMax[L] - c.theta[L]) * kMmPerM;
    for (int k = L + 1; k <= Lo; ++k) S += (c.theta[k] - c.theta0[k]) * c.dz[k] * kMmPerM;
  } else {
    for (int k = Lo + 1; k <= L; ++k) S += (c.theta[k] - c.theta0[k]) * c.dz[k] * kMmPerM;
    S += (c.thetaMax[Lo] - (c.theta[Lo] - dt * c.Bw[Lo] / c.dz[Lo])) * (wn - c.z[Lo]) * kMmPerM;
  }
  double recharge = S + F * (baseflow + c.Bw[0]);
  if (groundwaterFlow) recharge += F * (c.sumX - c.sumR);
  return recharge;
}

}  // namespace unsatzon
