// The layered snow pack as the top of a cell's working column: what the
// column solve does with it before and after the iteration of an inner step
// (the snow levels updated, their released water passed to the top soil
// layers, the rest a snow excess), and the snow input of a cell.
#pragma once

#include <vector>

#include "unsatzon/heatboundary.h"
#include "unsatzon/heatcolumn.h"
#include "unsatzon/snowcolumn.h"
#include "unsatzon/snowlayers.h"

namespace unsatzon {

// The layered snow of one cell as the driver hands it to the column solve.
struct SnowPackInput {
  SnowCellStacks stacks;             // the cell's snow stacks, levels 0..S
  const soilentry* type = nullptr;   // the snow type (entry 1 of the snow-type table)
  SnowLayerSettings layers;
  const ConductivityFactors* factors = nullptr;  // of the snow type
  bool hasSurface = false;           // the snow model's "EnergyBalance" and "surftemp" exist
  SnowSurface surface;               // with hasSurface: the cell's values
  double previousTotal = 0;          // "snow_storage_total" before the step (mm)
  double previousSolid = 0;          // "snowstorage_solid" before the step (mm)
  double previousLiquid = 0;         // "snowstorage_liquid" before the step (mm)
};

// The snow levels 0..S of a cell as a dump shows them: solid and liquid
// water (mm), density and thickness (m).
struct SnowLevelValues {
  std::vector<double> solid, liquid, density, thickness;
};

// The levels as they stand during a solve: water and density from the
// stacks, the thickness of levels 1..S from the column (the stack takes it
// at the end of the cell), that of level 0 from its stack.
void CopySnowLevels(const SoilColumn& c, const SnowCellStacks& s, SnowLevelValues& out);

// What the column's snow pack gives after the sub-step.
struct SnowPackOutput {
  SnowTotals totals;     // the snow model's grids and "upperIndexSnow"
  double excess = 0;     // released snow water the soil could not take, all inner steps (mm)
  double inputExcess = 0;  // the same of the inner steps whose surface flux was not upward (mm)
  double lateral = 0;    // lateral outflow of the snow layers not ponded (mm)
  double water = 0;      // water of the snow levels at the end (mm)
};

// Water of the occupied snow layers (mm).
double SnowWater(const SoilColumn& c);

// Heights of the snow interfaces from the ground surface up by the occupied
// layers' thicknesses (an empty layer adds none).
void StackSnowHeights(SoilColumn& c);

// Released snow water (mm) fills soil layer 1 up to saturation, then layer 2;
// returns what is left.
double PassSnowWater(SoilColumn& c, double released);

// The upper snow index of the unbroken run of levels with solid water that
// starts at the lowest level; S + 1 when the lowest holds none.
int UnbrokenSnowTop(const double* solid, int S);

// The snow step of an inner step: the levels updated (UpdateSnowLayers),
// their released water passed to the soil, level 0 of the solid and liquid
// stacks cleared, the top interface and the snow heights set anew; returns
// the snow excess (mm).
double SnowStep(SoilColumn& c, SnowCellStacks& s, const SnowLayerSettings& set);

// The snow water the snow model released from the pack since the last solve
// of the cell. The snow model clears level 0 of the liquid stack at its step
// and gathers there the melt it takes out of the levels and the liquid of
// the levels it removes; the solve writes the sum of the levels' liquid
// there, which a later sub-step of the same time step must not take again.
// snowModelStepped: the snow model stepped since the last solve.
double ReleasedBySnowModel(const SnowCellStacks& s, bool snowModelStepped);

}  // namespace unsatzon
