/*
 * Works out what drives heat conduction at the top of a soil column and reads a temperature
 * profile for frost. SurfaceTemperature picks the driving temperature and n-factor from the air or
 * from the state of the snow pack, and may lower the pack's energy balance in place.
 * FreezingTemperature turns a soil's liquid-share table into one threshold per layer, which
 * ThawDepth and FrozenSoilBelowTable compare with the layer temperatures.
 */
#include "unsatzon/heatboundary.h"

#include <algorithm>

#include "app/units.h"

namespace unsatzon {

namespace {

constexpr double kNotGiven = -9999;
constexpr double kMissing = -9998.9;  // values at or below it are the -9999 marker
using units::kZeroCelsius;
constexpr double kSurfaceSpread = 13;  // K between air and surface at most
// Energy that melts and warms a single snow layer: latent heat and the heat
// capacities of water and ice as the snow pack uses them.
using units::kFusionHeat;
using units::kIceHeatCapacity;
constexpr double kWaterCapacity = 4187;  // J/(kg K)
constexpr double kFreezeRange = 10;  // deg C spanned by the freezing curve's steps

double HeatContentWeight(const SoilColumn& c, const HeatSettings& heat, int k) {
  const double water = c.theta[k] * c.dz[k] * 1000.0;
  const double liquid = water * c.liquidShare[k];
  return (water - liquid) * heat.dTModCIce0 + liquid * heat.dTModCWater;
}

bool Missing(double v) { return v <= kMissing; }

}  // namespace

// Not given means strictly below -9999, as the default -99999 is. Air at exactly 0 deg C counts as
// thawing.
double NFactor(const HeatSettings& heat, double air, const LanduseNFactors& landuse) {
  double n = landuse.byDate;
  if (n < kNotGiven) n = air < 0.0 ? landuse.freezing : landuse.thawing;
  if (n < kNotGiven) n = air < 0.0 ? heat.dTModNFactorFreezing : heat.dTModNFactorThawing;
  return n;
}

UpperBoundary SurfaceTemperature(const SoilColumn& c, const HeatSettings& heat, double air,
                                 const LanduseNFactors& landuse, SnowSurface* snow, double timeStep) {
  UpperBoundary out{air, NFactor(heat, air, landuse)};
  if (!snow || c.top >= 0) return out;
  const int top = c.top + 1;
  if (snow->energyBalance == 0.0 && snow->surfaceTemperatureK < kZeroCelsius) {
    out.temperature = std::max(snow->surfaceTemperatureK - kZeroCelsius, air - kSurfaceSpread);
    out.nFactor = heat.dTModNFactorFreezing;
    return out;
  }
  // Driving temperature and top layer are equal here and the n-factor is 1, so CalcHeatFluxes
  // finds no flux through the surface.
  if (snow->energyBalance <= 0.0) {
    out.temperature = c.temperature[top];
    out.nFactor = 1.0;
    return out;
  }
  double reference = c.temperature[top];
  double thickness = c.dz[top];
  const int second = top + 1;
  if (second <= 0) {
    // A gap in the pack (an empty layer below the top one) leaves the top layer alone.
    if (!Missing(c.theta[second]) && !Missing(c.temperature[second]) && !Missing(c.dz[second])) {
      const double w1 = HeatContentWeight(c, heat, top), w2 = HeatContentWeight(c, heat, second);
      if (w1 + w2 > 0.0) reference = (w1 * c.temperature[top] + w2 * c.temperature[second]) / (w1 + w2);
      thickness += c.dz[second];
    }
  } else {
    const double water = c.theta[top] * c.dz[top] * 1000.0;
    const double liquid = water * c.liquidShare[top];
    const double ice = water - liquid;
    // Power that warms the only layer to 0 deg C and melts its ice within timeStep (minutes); a
    // colder layer needs more. The cap is written back to snow, so later calls with the same
    // SnowSurface start from the lowered input.
    const double melting =
        (ice * kFusionHeat - (liquid * kWaterCapacity + ice * kIceHeatCapacity) * c.temperature[top]) /
        (timeStep * 60.0);
    snow->energyBalance = std::min(snow->energyBalance, melting);
  }
  double t = reference + thickness * snow->energyBalance / (2.0 * snow->topConductivity);
  t = std::min(t, air + kSurfaceSpread);
  // The floor of 0 comes last, so it wins over air + 13 when the air is below -13. Example:
  // reference -4, thickness 0.2, input 30 and conductivity 0.3 give -4 + 10 = 6, kept for air at 2
  // (cap 15).
  out.temperature = std::max(t, 0.0);
  out.nFactor = heat.dTModNFactorThawing;
  return out;
}

double FreezingTemperature(const soilentry& soil, int layer, double seThreshold) {
  const int steps = soil.FreezeSteps;
  const double* share = soil.LiquidShareTable[layer];
  int j = steps;
  for (int k = 1; k <= steps; ++k)
    if (share[k] <= seThreshold) {
      j = k;
      break;
    }
  // Example: 100 steps with step 5 the first to qualify give -5 * 10 / 100 = -0.5 deg C.
  return -j * kFreezeRange / steps;
}

double ThawDepth(const SoilColumn& c, const double* freezing, double lowerBoundary) {
  const int n = c.SoilLayers();
  double depth = 0;
  for (int k = 1; k < n; ++k) {
    const double tk = c.temperature[k], tb = c.temperature[k + 1];
    // This test implies tb < tk, so the division below cannot be by zero. Example: boundaries at
    // 100, 99 and 98 m, temperatures 2 and -2, freezing at 0: 99.5 - 0.5 - 100 = -1 m.
    if (tb <= freezing[k] && freezing[k] < tk) {
      const double centre = (c.z[k - 1] + c.z[k]) / 2.0, centreBelow = (c.z[k] + c.z[k + 1]) / 2.0;
      depth = centre + (freezing[k] - tk) * (centreBelow - centre) / (tb - tk) - c.z[0];
    }
  }
  if (freezing[n] < c.temperature[n] && lowerBoundary <= freezing[n]) depth = c.z[n] - c.z[0];
  return depth;
}

double FrozenSoilBelowTable(const SoilColumn& c, const double* freezing, double thawDepth, int level) {
  double frozen = 0;
  const double thawHeight = c.z[0] + thawDepth;
  // A layer that the thaw depth cuts through is left out. With 1 m layers from 100 m and a thaw
  // depth of -1.5 m, layer 2 (top at 99 m) is skipped and layer 3 (top at 98 m) can count.
  for (int k = std::max(level, 1); k <= c.SoilLayers(); ++k)
    if (c.z[k - 1] < thawHeight && c.temperature[k] <= freezing[k]) frozen += c.dz[k];
  return frozen;
}

}  // namespace unsatzon
