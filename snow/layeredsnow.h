// The snow layers of one cell that the soil model's layered snow keeps
// (levels 1 .. L from the top, level 0 the sums), kept in step with the snow
// storage by adding snow to the lowest layer with room and removing it from
// the top layer down. A plain function over the cell's stack columns.
#pragma once

namespace snow {

inline constexpr double kEmptyLayer = -9999;

// The snow type of [LayeredSnowProperties] as the snow model uses it: L
// layers, per layer 1..L the maximum thickness (m) and the density of new
// snow (kg/m³); the offset of the fresh-snow temperature (K).
struct LayeredSnowProfile {
  int layers = 0;
  const double* maxThickness = nullptr;  // indexes 1 .. layers
  const double* newDensity = nullptr;    // indexes 1 .. layers
  double freshSnowOffset = 0;
  bool heatTransfer = false;  // the layers carry temperatures
};

// The cell's columns of the stacks "SnowWaterEquivalentSolid" (mm),
// "SnowWaterEquivalentLiquid" (mm; level 0 gathers the water of removed
// layers), "SnowLayerThickness" (m), "SnowDensity" (of water) and, with heat
// transfer, "Temperature_Stack_Snow" (°C; null otherwise), and its value of
// "upperIndexSnow" (the highest layer holding snow, L + 1 when none).
struct LayeredSnowCell {
  double* solid = nullptr;
  double* liquid = nullptr;
  double* thickness = nullptr;
  double* density = nullptr;
  double* temperature = nullptr;
  double* upperIndex = nullptr;
};

// Applies a x f mm to the layers (a > 0 adds snow of temperature T °C, a < 0
// removes it); level 0 of the solid stack becomes the sum of the layers.
void UpdateLayeredSnow(const LayeredSnowProfile& profile, LayeredSnowCell& cell, double f, double a, double T);

// The first layer i in 1..L-1 that holds solid water over a layer without
// (0: none), and the first layer j in 1..L-1 that holds liquid water without
// solid (0: none): the inconsistencies the dump mode reports.
struct LayerInconsistency {
  int solidGap = 0;
  int liquidWithoutSolid = 0;
  explicit operator bool() const { return solidGap != 0 || liquidWithoutSolid != 0; }
};
LayerInconsistency FindInconsistency(const LayeredSnowCell& cell, int layers);

}  // namespace snow
