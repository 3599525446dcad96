// Cell rules shared by the set-up of the vegetation parameter grids and their
// daily update: the land-use record of a cell and the limits of the values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tables/landuse.h"

namespace vegcells {

// The record of a land-use layer cell value (a 1-based table index), or null
// for nodata or an index outside the table.
inline const landuseentry* CellLanduse(const std::vector<landuseentry>& table, double value, double nodata) {
  if (value == nodata || table.empty()) return nullptr;
  const int count = table[0].code;
  if (!(value >= 1) || value >= count + 1.0) return nullptr;
  return &table[static_cast<std::size_t>(value)];
}
inline landuseentry* CellLanduse(std::vector<landuseentry>& table, double value, double nodata) {
  return const_cast<landuseentry*>(CellLanduse(static_cast<const std::vector<landuseentry>&>(table), value, nodata));
}

inline bool IsDynamicMethod(int method) {
  return method >= landuseentry::kDynamicPhenology1 && method <= landuseentry::kDynamicPhenology4;
}
inline bool HasStartDayState(int method) {
  return method == landuseentry::kDynamicPhenology1 || method == landuseentry::kDynamicPhenology2 ||
         method == landuseentry::kDynamicPhenology4;
}
inline bool HasMultipleStartTimes(int method) {
  return method == landuseentry::kDynamicPhenology3 || method == landuseentry::kDynamicPhenology4;
}

inline double LimitRootDepth(double v) { return std::max(v, 0.01); }
inline double LimitCoverage(double v) { return std::clamp(v, 0.0, 1.0); }
inline double LimitNonNegative(double v) { return std::max(v, 0.0); }
// At set-up the roughness length is at least 0.01; the daily update only
// replaces values at or below 0.
inline double LimitRoughnessAtSetup(double v) { return std::max(v, 0.01); }
inline double LimitRoughnessDaily(double v) { return v <= 0 ? 0.01 : v; }

}  // namespace vegcells
