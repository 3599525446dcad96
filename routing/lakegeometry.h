// Geometry of a lake: the level/volume table over its cells and the
// interpolation between levels and volumes. Plain functions of their inputs:
// no log, no files, no globals.
//
// Units: levels and elevations in m a.s.l., volumes in m3, cell areas in m2.
#pragma once

#include <span>
#include <vector>

namespace routing {

// Rows of the bands of a level/volume table of a lake spanning range metres:
// 0.01 m rows over the first 4 m below the top, 0.02 m rows over the next
// 10 m, 0.05 m rows below; at least one fine row.
struct levelbands {
  int fine = 0, medium = 0, coarse = 0;
  int Rows() const { return fine + medium + coarse + 1; }  // with the bottom row
};
levelbands LevelTableBands(double range);

inline constexpr double kFineStep = 0.01;    // m
inline constexpr double kMediumStep = 0.02;  // m
inline constexpr double kCoarseStep = 0.05;  // m
inline constexpr double kFineDepth = 4.0;    // m below the top
inline constexpr double kMediumDepth = 10.0; // m below the fine band

// The table from the top level (row 0) down to the bottom (last row, volume
// 0): levels in the bands of LevelTableBands(top - bottom); the volume of a
// row is cellArea * sum(level - e) over the cells of elevation e below the
// level. The elevations are sorted once (any order given), so that the table
// costs one pass over the cells and one over the rows.
void BuildLevelVolumeTable(std::vector<double> elevations, double top, double bottom, double cellArea,
                           std::vector<double>& levels, std::vector<double>& volumes);

// y at v by linear interpolation between the rows k-1 and k of the
// descending column x (rows 0..n-1): k = 1 when v >= x[1] or n <= 2, else the
// first row from 2 on with x[k] <= v (the last when none); beyond the table
// the end intervals extrapolate. An interval without extent gives y[k].
double InterpolateDescending(std::span<const double> x, std::span<const double> y, double v);

}  // namespace routing
