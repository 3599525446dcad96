/*
 * Keeps the snow layers at the top of the soil column in step with the cell's snow stacks. A snow
 * step updates the levels, drains their released water into the top soil layers, and then resets
 * the column's top and heights from the solid water left. Column layer k is stack level S + k, so
 * the ground surface lies at index 0.
 */
#include "unsatzon/columnsnow.h"

#include <algorithm>

#include "app/units.h"

namespace unsatzon {

namespace {
using units::kMmPerM;
}  // namespace

double SnowWater(const SoilColumn& c) {
  double w = 0;
  for (int k = c.top + 1; k <= 0; ++k)
    if (c.theta[k] > 0.0 && c.dz[k] > 0.0) w += c.theta[k] * c.dz[k] * kMmPerM;
  return w;
}

void StackSnowHeights(SoilColumn& c) {
  for (int k = 0; k > -c.SnowLayers(); --k) c.z[k - 1] = c.z[k] + (c.dz[k] > 0.0 ? c.dz[k] : 0.0);
}

double PassSnowWater(SoilColumn& c, double released) {
  for (int k = 1; k <= std::min(2, c.SoilLayers()) && released > 0.0; ++k) {
    // An oversaturated layer gets zero room, so the water passes on. With dz 0.1 m and content
    // 0.35 of 0.40 the room is 5 mm; of 8 mm released, 3 mm go on.
    const double room = std::max(0.0, (c.thetaMax[k] - c.theta[k]) * c.dz[k] * kMmPerM);
    const double taken = std::min(room, released);
    c.theta[k] += taken / (c.dz[k] * kMmPerM);
    released -= taken;
  }
  return released;
}

int UnbrokenSnowTop(const double* solid, int S) {
  if (S < 1 || !(solid[S] > 0.0)) return S + 1;
  int u = S;
  while (u > 1 && solid[u - 1] > 0.0) --u;
  return u;
}

double SnowStep(SoilColumn& c, SnowCellStacks& s, const SnowLayerSettings& set) {
  const int S = c.SnowLayers();
  const double released = UpdateSnowLayers(c, SnowLevels{s.solid, s.liquid, s.density}, set);
  const double excess = PassSnowWater(c, released);
  s.solid[0] = s.liquid[0] = 0.0;
  // With S = 3 and solid water in levels 2 and 3 the run starts at 2, so top is -2 and layers -1
  // and 0 are occupied; without snow top is 0.
  c.top = UnbrokenSnowTop(s.solid, S) - S - 1;
  StackSnowHeights(c);
  return excess;
}

void CopySnowLevels(const SoilColumn& c, const SnowCellStacks& s, SnowLevelValues& out) {
  const int S = c.SnowLayers();
  const std::size_t levels = static_cast<std::size_t>(S) + 1;
  out.solid.assign(s.solid, s.solid + levels);
  out.liquid.assign(s.liquid, s.liquid + levels);
  out.density.assign(s.density, s.density + levels);
  out.thickness.resize(levels);
  out.thickness[0] = s.thickness[0];
  for (int level = 1; level <= S; ++level) out.thickness[static_cast<std::size_t>(level)] = c.dz[level - S];
}

double ReleasedBySnowModel(const SnowCellStacks& s, bool snowModelStepped) {
  return snowModelStepped ? std::max(0.0, s.liquid[0]) : 0.0;
}

}  // namespace unsatzon
