/*
 * Copies a cell's snow stacks into the working column and back. Loading also fills gaps in
 * density, thickness and temperature in the stacks themselves. Storing sums solid and liquid water
 * as the stacks hold them, so both must be current beforehand.
 */
#include "unsatzon/snowcolumn.h"

#include <algorithm>

#include "app/units.h"

namespace unsatzon {

namespace {
constexpr double kMarker = -9999;
// Slightly above the marker, so that <= recognises -9999 without an exact comparison.
constexpr double kMissing = -9998.9;
using units::kMmPerM;
}  // namespace

int LoadSnowLayers(SoilColumn& c, const SnowCellStacks& s, bool heat) {
  const int S = c.SnowLayers();
  const soilentry& type = *c.snow;
  int upper = S + 1;
  for (int level = 0; level <= S; ++level) {
    const int k = level - S;
    c.theta[k] = s.theta[level];
    c.H[k] = s.heads[level];
    // Level k's lower boundary; that of the lowest level is the soil surface, set by the soil part.
    if (level < S) c.z[k] = s.geodetic[level];
    c.q[k] = s.qDown[level];
  }
  // Bottom up, because a missing temperature is taken from index k + 1, which must already be
  // loaded; the lowest level reads soil layer 1.
  for (int level = S; level >= 1; --level) {
    const int k = level - S;
    const std::size_t row = static_cast<std::size_t>(level);
    c.thetaMax[k] = type.theta_sat[row];
    c.thetaMin[k] = type.theta_res[row];
    if (s.solid[level] > 0.0) {
      upper = level;
      if (s.density[level] <= kMissing) s.density[level] = type.DryDensity[row] / kMmPerM;
      // 30 mm solid and 10 mm liquid at density 0.2 give 0.2 m, hence a theta of 0.2.
      if (s.thickness[level] <= kMissing)
        s.thickness[level] = (s.solid[level] + s.liquid[level]) / s.density[level] / kMmPerM;
      c.dz[k] = s.thickness[level];
      c.theta[k] = (s.liquid[level] + s.solid[level]) / (s.thickness[level] * kMmPerM);
      if (heat) {
        if (s.temperature[level] <= kMissing) s.temperature[level] = std::min(c.temperature[k + 1], 0.0);
        c.temperature[k] = s.temperature[level];
      }
    } else {
      s.density[level] = s.thickness[level] = kMarker;
      c.dz[k] = c.theta[k] = kMarker;
      if (heat) s.temperature[level] = c.temperature[k] = kMarker;
    }
  }
  // One index above the uppermost snowy level: S = 3 and upper = 2 give -2; without snow it is 0.
  c.top = upper - S - 1;
  return upper;
}

SnowTotals StoreSnowLayers(const SoilColumn& c, SnowCellStacks& s, double previousTotal, bool heat) {
  const int S = c.SnowLayers();
  for (int level = 0; level <= S; ++level) {
    const int k = level - S;
    s.theta[level] = c.theta[k];
    s.heads[level] = c.H[k];
    s.geodetic[level] = c.z[k];
    s.qDown[level] = c.q[k];
    if (level >= 1) {
      s.thickness[level] = c.dz[k];
      if (heat) s.temperature[level] = c.temperature[k];
    }
  }
  SnowTotals out;
  s.solid[0] = s.liquid[0] = 0.0;
  out.upperIndex = S + 1;  // no level holds solid water
  for (int level = S; level >= 1; --level) {
    s.solid[0] += s.solid[level];
    s.liquid[0] += s.liquid[level];
    if (s.solid[level] > 0.0) out.upperIndex = level;
  }
  out.solid = s.solid[0];
  out.liquid = s.liquid[0];
  // A pack that gained water yields 0 rather than a negative melt.
  out.melt = std::max(0.0, previousTotal - out.solid - out.liquid);
  out.total = out.solid + out.liquid;
  return out;
}

}  // namespace unsatzon
