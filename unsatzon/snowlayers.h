// The layered snow pack's levels after the water flow of an inner step: each
// level's water splits into solid and liquid by its liquid share, liquid
// beyond the holding capacity or the pores drains, melting thins a level, a
// level without solid water disappears (the levels above move down, the top
// one split again), and levels compact to the snow type's density and merge
// when thin. Level i (1 uppermost .. nS on the soil) is column layer i - nS.
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// The snow stacks of a cell by level 1..nS (index 0 unused).
struct SnowLevels {
  double* solid = nullptr;    // mm
  double* liquid = nullptr;   // mm
  double* density = nullptr;  // relative to water
};

struct SnowLayerSettings {
  double holdingCapacity = 0.1;  // " dWaterHoldingCapacity": liquid per unit of solid water
  double temperatureFactor = 1.22;  // " dTModFactor"
  double iceCapacity = 2090;     // " dTModCIce0"
  double waterCapacity = 4187;   // " dTModCWater"
};

// Updates the levels and the snow part of the column (theta, dz, liquid
// share, temperature; bounds thetaMax) from c.snow's snow type; returns the
// liquid water released from the pack (mm).
double UpdateSnowLayers(SoilColumn& c, SnowLevels levels, const SnowLayerSettings& set);

}  // namespace unsatzon
