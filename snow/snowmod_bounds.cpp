// The bounds of the snow and glacier state grids a continued run reads (read
// code 1 of the snow grids, of the glacier grids): the water of the snow
// packs and the firn from 0 to what no store holds, the mass balances within
// that depth either way, and the pack and surface temperatures (K) in the
// range of snow and ice. A grid changed between two runs (an assimilation
// script) that leaves them ends the set-up with 22 on every process, naming
// the file, the grid, the count and the first cell.
#include <algorithm>
#include <string>
#include <tuple>

#include "app/errorcodes.h"
#include "app/statebounds.h"
#include "app/units.h"
#include "snow/snowmod.h"

namespace {

enum class Quantity { kWater, kBalance, kTemperature };

struct Limits {
  double lowest, highest;
  statebounds::Names names;
};

Limits LimitsOf(Quantity q) {
  using namespace statebounds;
  switch (q) {
    case Quantity::kWater:
      return {0.0, kMostWaterDepthMm, {"a store holds no negative water", kMostWaterDepthName}};
    case Quantity::kBalance:
      return {-kMostWaterDepthMm, kMostWaterDepthMm, {kMostWaterDepthName, kMostWaterDepthName}};
    case Quantity::kTemperature:
      break;
  }
  return {kLowestTemperature + units::kZeroCelsius, kHighestTemperature + units::kZeroCelsius,
          {kLowestTemperatureName, kHighestTemperatureName}};
}

// The model writes nodata (or 0) as the temperature of a cell without snow.
bool NoTemperature(double value, double nodata) { return value == nodata || value == 0.0; }

}  // namespace

void schneemodellklasse::CheckGridBounds(const GridSlot& slot, const char* name, int quantity) {
  const auto q = static_cast<Quantity>(quantity);
  const Limits limits = LimitsOf(q);
  statebounds::Findings found;
  const double nd = domain.nodata;
  for (int r = std::max(domain.firstRow, slot.own.firstRow()); r <= std::min(domain.lastRow, slot.own.lastRow()); ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (zoneGrid[r][c] == nd || !domain.IsOwnCell(r, c)) continue;
      const double v = slot.grid[r][c];
      if (q == Quantity::kTemperature && NoTemperature(v, nd)) continue;
      found.Check(r, c, 0, v, nd, limits.lowest, limits.highest);
    }
  std::string path = slot.file;
  PrependDirectory(initialStateDirectory, path);
  statebounds::Report(*diag, found, path, name, limits.names, kGridFormatError);
}

void schneemodellklasse::CheckFirnBounds() {
  const Limits limits = LimitsOf(Quantity::kWater);
  statebounds::Findings found;
  const double nd = domain.nodata;
  const int levels = glacierSettings.firn_levels;
  for (int r = std::max(domain.firstRow, firnStack.firstRow()); r <= std::min(domain.lastRow, firnStack.lastRow());
       ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (zoneGrid[r][c] == nd || !domain.IsOwnCell(r, c)) continue;
      // A cell without firn holds nodata in every level.
      for (int k = 1; k <= levels; ++k)
        if (firnStack[r][c][k] != nd) found.Check(r, c, k, firnStack[r][c][k], nd, limits.lowest, limits.highest);
    }
  std::string path = glacierGrids[kFirnStack].file;
  PrependDirectory(initialStateDirectory, path);
  statebounds::Report(*diag, found, path, "firn_WE_stack", limits.names, kGridFormatError);
}

void schneemodellklasse::CheckStateGridBounds() {
  if (storageReadCode == 1) {
    for (const auto& [g, name, q] : {std::tuple{kSolid, "snowstorage_solid", Quantity::kWater},
                                    std::tuple{kLiquid, "snowstorage_liquid", Quantity::kWater},
                                    std::tuple{kTotal, "snow_storage_total", Quantity::kWater},
                                    std::tuple{kSnowTemp, "snowtemp", Quantity::kTemperature},
                                    std::tuple{kSurfTemp, "surftemp", Quantity::kTemperature}})
      if (Registered(grids[g])) CheckGridBounds(grids[g], name, static_cast<int>(q));
  }
  if (!glacierGrid || glacierSettings.readCode != 1) return;
  for (const auto& [g, name, q] : {std::tuple{kMassBalance, "GlacierMassBalance", Quantity::kBalance},
                                  std::tuple{kOldMassBalance, "OldGlacierMassBalance", Quantity::kBalance},
                                  std::tuple{kSolidOnGlacier, "SolidSnowStorage_onGlacier", Quantity::kWater},
                                  std::tuple{kLiquidOnGlacier, "LiquidSnowStorage_onGlacier", Quantity::kWater},
                                  std::tuple{kTotalOnGlacier, "TotalSnowStorage_onGlacier", Quantity::kWater},
                                  std::tuple{kSurfTempOnGlacier, "surftemp_onGlacier", Quantity::kTemperature},
                                  std::tuple{kSnowTempOnGlacier, "snowtemp_onGlacier", Quantity::kTemperature}})
    if (Registered(glacierGrids[g])) CheckGridBounds(glacierGrids[g], name, static_cast<int>(q));
  if (firnStack.data()) CheckFirnBounds();
}
