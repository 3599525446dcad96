#include "surface/shading.h"

#include <cmath>
#include <limits>

namespace shading {

namespace {

// Azimuth bounds of the four directions the rays can take.
constexpr double kEast = 1.570796326795;
constexpr double kSouth = 3.14159265359;
constexpr double kWest = 4.7123889803850005;
// Above it in |cos azimuth| a ray steps one row at a time, else one column.
constexpr double kRowStepping = 0.707106781;

constexpr double kPassed = std::numeric_limits<double>::quiet_NaN();
constexpr double kNoStart = -std::numeric_limits<double>::infinity();

}  // namespace

double Terrain::StartHeight(int row, int col) const {
  const auto c = static_cast<std::size_t>(col - 1), r = static_cast<std::size_t>(row - 1);
  if (row == 1) return northRow[c];
  if (row == nrows) return southRow[c];
  if (col == 1) return westColumn[r];
  return eastColumn[r];
}

Terrain MakeTerrain(const double* const* elevation, const double* const* zone, double nodata, int nrows, int ncols,
                    double cellsize) {
  Terrain t;
  t.nrows = nrows;
  t.ncols = ncols;
  t.cellsize = cellsize;
  t.height.assign(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols), kPassed);
  for (int r = 1; r <= nrows; ++r) {
    double* row = t.height.data() + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols);
    for (int c = 1; c <= ncols; ++c)
      if (zone[r][c] != nodata && elevation[r][c] != nodata) row[c - 1] = elevation[r][c];
  }
  const auto start = [&](int r, int c) { return elevation[r][c] != nodata ? elevation[r][c] : kNoStart; };
  for (int c = 1; c <= ncols; ++c) {
    t.northRow.push_back(start(1, c));
    t.southRow.push_back(start(nrows, c));
  }
  for (int r = 1; r <= nrows; ++r) {
    t.westColumn.push_back(start(r, 1));
    t.eastColumn.push_back(start(r, ncols));
  }
  return t;
}

RayPlan PlanRays(double azimuth, double altitude, int nrows, int ncols, double cellsize) {
  RayPlan p;
  // Away from the sun: south while it stands in the north, west while it stands in the east.
  if (azimuth <= kEast) {
    p.rowStep = 1;
    p.colStep = -1;
  } else if (azimuth <= kSouth) {
    p.rowStep = -1;
    p.colStep = -1;
  } else if (azimuth <= kWest) {
    p.rowStep = -1;
    p.colStep = 1;
  } else {
    p.rowStep = 1;
    p.colStep = 1;
  }
  const double rise = std::tan(altitude) * cellsize;
  const double c = std::cos(azimuth), s = std::sin(azimuth);
  p.alongRows = std::fabs(c) > kRowStepping;
  if (p.alongRows) {
    p.drop = rise / std::fabs(c);
    p.modulus = nrows;
    p.errorStart = -(nrows / 2);
    p.increment = static_cast<std::int64_t>(std::trunc(std::fabs(nrows * std::tan(azimuth))));
  } else {
    p.drop = rise / std::fabs(s);
    p.modulus = ncols;
    p.errorStart = -(ncols / 2);
    p.increment = static_cast<std::int64_t>(std::trunc(std::fabs(ncols * c / s)));
  }
  return p;
}

namespace {

// One ray from its start cell until it leaves the raster.
void CastRay(const Terrain& t, const RayPlan& p, double* const* shadow, int row, int col) {
  double ray = t.StartHeight(row, col);
  std::int64_t error = p.errorStart;
  // The stepped coordinate moves every step, the other one with the error term.
  int& stepped = p.alongRows ? row : col;
  int& follower = p.alongRows ? col : row;
  const int step = p.alongRows ? p.rowStep : p.colStep;
  const int follow = p.alongRows ? p.colStep : p.rowStep;
  const std::size_t ncols = static_cast<std::size_t>(t.ncols);
  for (;;) {
    ray -= p.drop;
    stepped += step;
    error += p.increment;
    if (error >= 0) {
      follower += follow;
      error -= p.modulus;
    }
    if (row < 1 || row > t.nrows || col < 1 || col > t.ncols) return;
    const double z = t.height[static_cast<std::size_t>(row - 1) * ncols + static_cast<std::size_t>(col - 1)];
    if (std::isnan(z)) continue;  // passed without change
    if (ray > z) {
      shadow[row][col] = 1;
    } else {
      shadow[row][col] = 0;
      ray = z;
    }
  }
}

}  // namespace

void CastShadows(const Terrain& t, const RayPlan& p, double* const* shadow) {
  if (t.nrows < 1 || t.ncols < 1) return;
  const int edgeRow = p.rowStep > 0 ? 1 : t.nrows;
  const int edgeCol = p.colStep > 0 ? 1 : t.ncols;
  // One ray from the edge column in every other row, the row farthest from the edge row first.
  if (p.rowStep > 0) {
    for (int r = t.nrows; r >= 2; --r) CastRay(t, p, shadow, r, edgeCol);
  } else {
    for (int r = 1; r <= t.nrows - 1; ++r) CastRay(t, p, shadow, r, edgeCol);
  }
  // Then one from every column of the edge row, from the side opposite the edge column.
  if (edgeCol == t.ncols) {
    for (int c = 1; c <= t.ncols; ++c) CastRay(t, p, shadow, edgeRow, c);
  } else {
    for (int c = t.ncols; c >= 1; --c) CastRay(t, p, shadow, edgeRow, c);
  }
}

}  // namespace shading
