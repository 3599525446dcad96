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

}  // namespace statebounds
