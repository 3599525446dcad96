// The snow stacks of the layered snow model: per cell the levels 1..nS of
// the snow pack (level nS lying on the soil, level 0 the cell's sums), the
// grid of the uppermost level holding snow, and the snow model's grids the
// column reads and writes.
#pragma once

#include "app/memhandl.h"

namespace unsatzon {

// In the order of the names and write codes of [LayeredSnowModel].
enum SnowStack {
  kSnowSolid,        // "SnowWaterEquivalentSolid" (mm)
  kSnowLiquid,       // "SnowWaterEquivalentLiquid" (mm)
  kSnowTemperature,  // "Temperature_Stack_Snow" (deg C), heat transfer
  kSnowTheta,        // "theta_Snow"
  kSnowHeads,        // "hydraulic_heads_Snow" (m)
  kSnowGeodetic,     // "geodetic_height_Snow" (m): the level's lower boundary
  kSnowQDown,        // "q_down_Snow" (m/s)
  kSnowThickness,    // "SnowLayerThickness" (m)
  kSnowDensity,      // "SnowDensity" (relative to water)
  kSnowStackCount
};
inline constexpr int kUpperSnowIndexOutput = kSnowStackCount;  // its name and code follow the stacks'

inline constexpr const char* kSnowStackNames[kSnowStackCount] = {
    "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
    "theta_Snow",               "hydraulic_heads_Snow",      "geodetic_height_Snow",
    "q_down_Snow",              "SnowLayerThickness",        "SnowDensity"};
inline constexpr char kUpperSnowIndexName[] = "upperIndexSnow";

// The snow model's grids: the first four when present, the others required.
struct SnowModelGrids {
  double** surfaceTemperature = nullptr;         // "surftemp"
  const double* const* surfaceTemperatureGlacier = nullptr;  // "surftemp_onGlacier", read only
  double** energyBalance = nullptr;              // "EnergyBalance"
  const double* const* energyBalanceGlacier = nullptr;       // "EnergyBalance_onGlacier", read only
  double** rainFraction = nullptr;               // "rain_fraction"
  double** solid = nullptr;                      // "snowstorage_solid"
  double** liquid = nullptr;                     // "snowstorage_liquid"
  double** total = nullptr;                      // "snow_storage_total"
  double** melt = nullptr;                       // "melt_from_snowcover"
};

struct SnowStacks {
  Stack stacks[kSnowStackCount];
  Matrix upperIndex;  // "upperIndexSnow"
  SnowModelGrids model;
  double*** Of(SnowStack s) { return stacks[s].data(); }
};

}  // namespace unsatzon
