// Per-cell arithmetic of the grids derived at set-up: slope and aspect of a
// cell from its four direct neighbours, the squared distance transform and
// the region weights of the regional superposition.
#pragma once

#include <vector>

struct SlopeAspect {
  double slope = 0;   // degrees
  double aspect = 0;  // compass direction of the fall, degrees clockwise from north
};

// Central differences over the four direct neighbours (north is the row above).
SlopeAspect SlopeAndAspect(double north, double south, double west, double east, double cellSize);

// In place: f holds 0 at source cells and kFar elsewhere (rows x cols, row
// major); afterwards the squared Euclidean distance (in cells) to the
// nearest source, kFar where there is none.
inline constexpr double kFar = 1e30;
void SquaredDistanceTransform(std::vector<double>& f, int rows, int cols);

// Region grids and weights, row major rows x cols. regions holds the region
// code of every basin cell and nodata outside.
struct RegionWeightGrids {
  std::vector<double> r2, r3, w1, w2, w3;
};
// g: transition width in cells (above 0); regionCount: number of distinct codes.
RegionWeightGrids ComputeRegionWeights(const std::vector<double>& regions, int rows, int cols, int regionCount,
                                       double g, double nodata);
// Weights of a cell from the distances to its second and third region (G >= 3).
void BlendThreeRegions(double g, double d2, double d3, double& w1, double& w2, double& w3);
