// The layered snow pack in the working column: snow level k of the snow
// stacks (1 uppermost .. S lowest, on the soil) sits at column index k - S,
// level 0 (the sums) at index -S. Loading takes the levels that hold solid
// snow into the column; storing writes them back and sums the pack into the
// snow model's grids.
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// One cell's snow profiles, levels 0..S.
struct SnowCellStacks {
  double* solid = nullptr;        // "SnowWaterEquivalentSolid" (mm)
  double* liquid = nullptr;       // "SnowWaterEquivalentLiquid" (mm)
  double* density = nullptr;      // "SnowDensity" (t/m3)
  double* thickness = nullptr;    // "SnowLayerThickness" (m)
  double* temperature = nullptr;  // "Temperature_Stack_Snow" (deg C); null without heat transfer
  double* theta = nullptr;        // "theta_Snow"
  double* heads = nullptr;        // "hydraulic_heads_Snow"
  double* geodetic = nullptr;     // "geodetic_height_Snow"
  double* qDown = nullptr;        // "q_down_Snow"
};

// The snow grids of the cell after the column.
struct SnowTotals {
  double solid = 0, liquid = 0, total = 0;  // "snowstorage_solid", "snowstorage_liquid", "snow_storage_total"
  double melt = 0;                          // "melt_from_snowcover"
  int upperIndex = 0;                       // "upperIndexSnow": S + 1 without snow
};

// Loads the snow levels into the column (with their theta bounds from the
// snow type c.snow) and returns the upper snow index: the smallest level that
// holds solid snow, S + 1 when none does. A level with snow lacking a density
// takes the snow type's DryDensity / 1000, lacking a thickness the one its
// water gives; its theta is its water over its thickness. A level without
// solid snow gets the -9999 marker in density, thickness, theta and
// temperature. With heat a missing temperature of a snowy level is the
// smaller of the level's below (soil layer 1 for the lowest) and 0.
int LoadSnowLayers(SoilColumn& c, const SnowCellStacks& s, bool heat);

// Writes the snow part of the column back, sums solid and liquid water of
// levels 1..S into level 0 and returns the cell's snow grids: the melt is
// what the pack lost against previousTotal. The upper index is the smallest
// level holding solid snow, S + 1 when none does (the pack has melted out).
SnowTotals StoreSnowLayers(const SoilColumn& c, SnowCellStacks& s, double previousTotal, bool heat);

}  // namespace unsatzon
