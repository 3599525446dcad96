// References of the per-layer vegetation parameter grids and the phenology
// state grids, kept by the set-up object. The matrices live in the set-up
// object's grid storage (or belong to whoever registered a grid first); the
// stacks made here are owned by this record.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "app/date.h"
#include "app/memhandl.h"

// Per-layer grids in the order they are found or created.
enum VegLayerGrid : std::size_t {
  kVegRootDepth,
  kVegCoverage,
  kVegLAI,
  kVegCanopyResistance,
  kVegIntercepResistance,
  kVegRoughness,
  kVegStart,
  kVegStop,
  kVegDuration,
  kVegForcingSum,       // dynamic phenology only, from here on
  kVegPhenoStart,
  kVegChillingSum,
  kVegForcingThreshold,
  kVegLayerGridCount
};
inline constexpr std::size_t kVegParameterGridCount = kVegForcingSum;  // grids made in every run

struct vegetationgrids {
  // Grid names of the per-layer grids; the layer number is appended.
  static constexpr std::array<const char*, kVegLayerGridCount> kLayerStems{
      "root_depth",        "vegetation_coverage_degree", "leaf_area_index",   "SurfaceCanopyResistance",
      "SurfaceIntercepResistance", "RoughnessLength",    "VegetationStart",   "VegetationStop",
      "VegetationDuration", "SumOfForcingUnits",         "Pheno_start",       "SumOfChillingUnits",
      "FStar_ForcingThreshold"};

  int layerCount = 0;               // 0: the grids have not been made
  bool dynamicPhenology = false;    // a land use of method 3..6
  bool multipleStartTimes = false;  // a land use of method 5 or 6
  int maxJulDaysCount = 0;

  // Per kind, per layer 1..layerCount (element 0 unused): matrix and grid-table index.
  std::array<std::vector<double**>, kVegLayerGridCount> layer{};
  std::array<std::vector<int>, kVegLayerGridCount> layerIndex{};

  double** albedo = nullptr;
  double** evaporationResistance = nullptr;
  double** temperatureAvg = nullptr;
  double** leafFallStart = nullptr;
  double** temperatureMovAvg7 = nullptr;
  double*** movAvgStack = nullptr;  // levels 0..7: level 0 the cold-day count, 1..7 the daily means
  int albedoIndex = 0, evaporationIndex = 0, temperatureAvgIndex = 0, leafFallIndex = 0, movAvgIndex = 0;

  // "MultipleStartTimes" per layer: stack, grid-table index, and the levels registered.
  std::vector<double***> startTimes;
  std::vector<int> startTimesIndex;
  int startTimesLevelCount = 0;

  // Stacks made here (grids found already registered keep their own).
  std::vector<Stack> ownedStacks;

  // Daily update state.
  double** temperature = nullptr;
  double** rootZoneMoisture = nullptr;  // "MeanThetaInRootZone", when present
  int dayCounter = 0;                   // daily means in the 7-day mean, at most 7
  // The date whose values the parameter grids hold: the start date, then the
  // day of the last daily update.
  int dateDay = 0, dateMonth = 0, dateYear = 0;
  // The day of the last step seen (year 0: none yet), and whether its daily work ran.
  int lastDay = 0, lastMonth = 0, lastYear = 0;
  bool lastDayUpdated = false;
  // The days of the last daily update and of the day of year the phenology
  // took then (year 0: none yet), against which a day of year that the
  // records skipped is still reached.
  Date lastUpdateDay{}, lastPhenologyDay{};
};
