// The heat boundaries of the soil column: the temperature and n-factor that
// drive the heat conduction at the upper boundary (air, or the snow surface
// of a layered snow pack), and the end-of-cell diagnostics of a frozen
// profile: thaw depth, frozen soil below the water table and the colmation of
// the first groundwater layer.
#pragma once

#include "unsatzon/settings.h"
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// The n-factor values of the land use of vegetation layer 1 (below -9999:
// not given).
struct LanduseNFactors {
  double byDate = -99999;    // landuseentry::GetNFactor for the current day
  double freezing = -99999;  // landuseentry::GetNfFreezing
  double thawing = -99999;   // landuseentry::GetNfThawing
};

// The layered snow pack of a cell with snow layers in its column.
struct SnowSurface {
  double energyBalance = 0;        // snow energy balance (W/m2); may be lowered for one layer
  double surfaceTemperatureK = 0;  // snow surface temperature (K)
  double topConductivity = 0;      // heat conductivity of the top snow layer (W/(m K))
};

struct UpperBoundary {
  double temperature = 0;  // deg C
  double nFactor = 1;
};

// The n-factor of the land use for the day, else for freezing or thawing
// air, else the heat settings' default.
double NFactor(const HeatSettings& heat, double airTemperature, const LanduseNFactors& landuse);

// The air temperature and the n-factor of the land use (for freezing or
// thawing air when the date gives none, then the heat settings' defaults).
// With snow layers (snow not null; the column's top t < 0): a cold snow
// surface without energy input gives its own temperature (not below air
// - 13) and the freezing n-factor; no input otherwise the top layer's
// temperature and 1; an energy input warms the top layer (or the two top
// ones, weighted by their heat contents) by half its thickness times the
// input over the conductivity, between 0 and air + 13, with the thawing
// n-factor. A single snow layer's input is at most what melts it.
UpperBoundary SurfaceTemperature(const SoilColumn& c, const HeatSettings& heat, double airTemperature,
                                 const LanduseNFactors& landuse, SnowSurface* snow, double timeStep);

// Freezing temperature of a soil layer (deg C): the first step of its
// liquid-share table whose share is at most seThreshold, read as -j * 10 /
// steps (step 1 when already the first qualifies, the last when none does).
double FreezingTemperature(const soilentry& soil, int layer, double seThreshold);

// The freezing temperatures below take freezing[k] = FreezingTemperature of
// soil layer k (1..n), worked out once per soil type.

// Thaw depth (m, negative below the surface; 0 for none): where the profile
// of layer-centre temperatures crosses the freezing temperature of the upper
// layer of a thawed-over-frozen pair (the deepest such pair counts); the
// column's bottom when its lowest layer is thawed over a frozen lower
// boundary. Soil layers 1..n of c, temperatures in c.temperature.
double ThawDepth(const SoilColumn& c, const double* freezing, double lowerBoundaryTemperature);

// Thickness (m) of the frozen layers (at or below their freezing temperature)
// that lie wholly below the thaw depth and at or below the water-table layer.
double FrozenSoilBelowTable(const SoilColumn& c, const double* freezing, double thawDepth, int level);

// The lowest soil layer is frozen: the first groundwater layer takes the
// frozen colmation.
inline bool LowestLayerFrozen(const SoilColumn& c, const double* freezing) {
  return c.temperature[c.SoilLayers()] <= freezing[c.SoilLayers()];
}

}  // namespace unsatzon
