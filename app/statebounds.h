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

// What a check found on this process: the count of values outside their
// bounds and the first of them (by row, column and level). No allocation:
// the check runs over every value of a state grid.
class Findings {
 public:
  enum class Kind { kMissing, kBelow, kAbove };
  struct Finding {
    int row = 0, column = 0, level = 0;  // level 0: a grid
    double value = 0, bound = 0;  // bound: the nodata value for kMissing
    Kind kind = Kind::kMissing;
  };

  // One value of the cell: nodata or not a number, below lowest or above
  // highest (kNone for no bound) is counted. Whether it holds.
  bool Check(int row, int column, int level, double value, double nodata, double lowest, double highest);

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
