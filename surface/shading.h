// Terrain shading of the radiation correction: rays cast across the raster
// away from the sun, with integer line stepping and the trigonometry done
// once per sun position. A plain function of the terrain and the sun (no
// grids of the table, no logging, no MPI); it needs the whole raster.
#pragma once

#include <cstdint>
#include <vector>

namespace shading {

// The raster as the rays see it. Rows count from the north edge, columns
// from the west edge, both from 1.
struct Terrain {
  int nrows = 0, ncols = 0;
  double cellsize = 0;
  // Per cell, row-major from row 1, column 1: the elevation of a basin cell;
  // NaN for a cell the rays pass without change (outside the basin, or
  // without an elevation).
  std::vector<double> height;
  // Elevation a ray starts with on each cell of the raster's edges (the
  // elevation model's value, -infinity where it has none), by row and
  // column: the north and south rows, the west and east columns.
  std::vector<double> northRow, southRow, westColumn, eastColumn;

  double Height(int row, int col) const {
    return height[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(ncols) +
                  static_cast<std::size_t>(col - 1)];
  }
  double StartHeight(int row, int col) const;
};

// elevation and zone: 1-based rows 1..nrows, columns 1..ncols; a zone value
// of nodata marks a cell outside the basin.
Terrain MakeTerrain(const double* const* elevation, const double* const* zone, double nodata, int nrows, int ncols,
                    double cellsize);

// How every ray of one sun position steps: one row (alongRows) or one column
// per step, the other coordinate following the error term.
struct RayPlan {
  int rowStep = 1, colStep = 1;  // +1 south / east, -1 north / west
  bool alongRows = true;
  double drop = 0;               // fall of the ray per step, metres
  std::int64_t errorStart = 0, increment = 0, modulus = 1;
};

// azimuth: radians from north, clockwise; altitude: radians.
RayPlan PlanRays(double azimuth, double altitude, int nrows, int ncols, double cellsize);

// Marks shadow[r][c] 1 in every basin cell a ray reaches below its height,
// 0 in the others it crosses (it then goes on from that cell's elevation);
// start cells and cells no ray reaches keep their value. The rays start from
// the raster's edges on the sun's side in a fixed order, a later one
// overwriting the marks of an earlier one.
void CastShadows(const Terrain& terrain, const RayPlan& plan, double* const* shadow);

}  // namespace shading
