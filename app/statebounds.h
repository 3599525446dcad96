// The values a continued run reads from a state grid or stack must be a
// state the cell can hold: a script that changes the state between two runs
// (an assimilation of observations) may write nodata, a negative store or a
// water content above saturation, which the step would compute with as if
// it were water. The owner of a state grid checks every value of the cells
// of the basin it reads against the bounds of its quantity (Findings), and
// Report ends the run on every process when one is outside them, naming the
// file, the grid, the count, the first cell with its value and the bound.
#pragma once

#include <limits>
#include <string>
#include <string_view>

class diagstream;

namespace statebounds {

inline constexpr double kNone = std::numeric_limits<double>::infinity();

// A water content read back may exceed the saturated one by the rounding of
// its written digits (six significant ones in ASCII grids: half a unit of
// the sixth, relative), and by no more.
inline constexpr double kWrittenDigitsTolerance = 1e-5;
double SaturationBound(double saturated);

// ---- the bounds of the water, tables and temperatures of the state grids,
// stacks and sections beside the water contents ----
// Far beyond what a store can hold, and reached by no real state, yet finite
// and far below the range of a double, so that an edited value such as 1e200
// or 1.79e308 is refused before a step computes with it:
// - water over a cell (a snow pack, a ponding, a linear storage, mm): 10 km,
//   twice the thickest ice sheet and six times the deepest lake;
inline constexpr double kMostWaterDepthMm = 1e7;
// - a volume of water (a reservoir, m3): 1e15, more than ten times the
//   largest lake (the Caspian Sea, 7.8e13);
inline constexpr double kMostVolume = 1e15;
// - a discharge (m3/s): 1e8, five times the largest known flood and about
//   500 times the largest river's mean flow.
inline constexpr double kMostDischarge = 1e8;
// - a water table (m below the surface): 10 km, deeper than any aquifer's
//   table (a given start table may lie below the soil column, whose cells
//   keep it while no water reaches it).
inline constexpr double kDeepestTable = 1e4;
// A temperature of soil, snow or ice (degrees C): the range of the coldest
// air and the hottest ground ever measured, rounded outwards.
inline constexpr double kLowestTemperature = -100, kHighestTemperature = 100;
// What these bounds are called in the FATAL entries.
inline constexpr const char* kMostWaterDepthName = "10 km of water over a cell: more than any store holds";
inline constexpr const char* kMostVolumeName = "more than ten times the largest lake holds";
inline constexpr const char* kMostDischargeName = "five times the largest known flood";
inline constexpr const char* kDeepestTableName = "10 km below the surface: deeper than any water table";
inline constexpr const char* kLowestTemperatureName = "colder than any soil, snow or ice";
inline constexpr const char* kHighestTemperatureName = "hotter than any soil, snow or ice";
// An index held as a double in a state (the layer of the water table, the
// upper snow layer) clamped to lowest..highest before it becomes an int, so
// that no value beyond an int's range is converted; nan gives lowest.
inline constexpr int ClampedIndex(double value, int lowest, int highest) {
  if (!(value > lowest)) return lowest;
  return value < highest ? static_cast<int>(value) : highest;
}

// What a check found on this process: the count of values outside their
// bounds and the first of them (by row, column and level). No allocation:
// the check runs over every value of a state grid.
class Findings {
 public:
  enum class Kind { kMissing, kBelow, kAbove, kNotWhole };
  struct Finding {
    int row = 0, column = 0, level = 0;  // level 0: a grid
    double value = 0, bound = 0;  // bound: the nodata value for kMissing
    Kind kind = Kind::kMissing;
  };

  // One value of the cell: nodata or not a number, below lowest or above
  // highest (kNone for no bound) is counted. Whether it holds.
  bool Check(int row, int column, int level, double value, double nodata, double lowest, double highest);
  // A value that counts something (the layer that holds the water table):
  // as Check, and a whole number.
  bool CheckWhole(int row, int column, int level, double value, double nodata, double lowest, double highest);

  long count() const { return count_; }
  const Finding& first() const { return first_; }

 private:
  long count_ = 0;
  Finding first_;
};

// What the bounds are called in the FATAL entry: the quantity's lower bound
// and what its upper one is (empty where it has none).
struct Names {
  std::string lowest = "0";
  std::string highest;
};

// Every process with its own findings of the grid (file, the grid's name):
// when any process found a value outside its bounds, every process logs the
// FATAL entry with the count over all processes and the first cell, and
// throws code. Called by all processes together.
void Report(diagstream& diag, const Findings& own, const std::string& file, const std::string& grid,
            const Names& names, int code);

// ---- The TOPMODEL soil model (its state grids and its section of the
// storage content file) ----

// A kilometre of water (mm) over a cell: more than any soil column and the
// aquifer below it hold. The deficits, stores, flows and inactive capacities
// of the TOPMODEL soil model lie within it (the deficits and capacities on
// either side of 0); a value beyond it is no state a run reached, and
// multiplied or raised in the step it overflows to inf.
inline constexpr double kTopmodelMostWater = 1e6;
inline constexpr const char* kTopmodelMostWaterText = "a kilometre of water, more than a soil column and its aquifer hold";
// The saturated share of the root zone is 1 at most (a saturated root zone);
// below it by the deficit in units of the root zone's drainable pores, which
// no state takes a million times.
inline constexpr double kTopmodelLeastSaturatedShare = -1e6;
// The relative filling of the inactive capacity: a share from 0 to 1, which
// the written digits may leave by their rounding.
inline constexpr double kTopmodelShareRounding = 1e-5;

// A value of the storage content file at position in section within
// lowest..highest: FATAL (kStorageContentMismatch) naming the file, the value
// and the bound (names), as for a value that is no finite number.
void CheckStoredValue(diagstream& diag, const std::string& path, std::string_view section,
                      const std::string& position, double value, double lowest, double highest, const Names& names);

}  // namespace statebounds
