/*
 * Tabulates the volume of a lake against its level and interpolates in such a table. The row
 * layout is fixed first from the height range, then levels are filled from the top down and
 * volumes from the bottom up. Both columns therefore descend, which the interpolation relies on,
 * so it can go from level to volume or back by swapping them.
 */
#include "routing/lakegeometry.h"

#include <algorithm>
#include <cmath>

namespace routing {

levelbands LevelTableBands(double range) {
  levelbands b;
  if (range < kFineDepth) {
    // Truncation makes the last interval longer than a step: a range of 0.255 m gives 25 fine
    // rows, the last 0.24 m below the top, then the bottom row.
    b.fine = static_cast<int>(range / kFineStep);
  } else if (range < kFineDepth + kMediumDepth) {
    // Adding 0.5 rounds the quotient, so a result just under 400 is not cut to 399.
    b.fine = static_cast<int>(kFineDepth / kFineStep + 0.5);
    b.medium = static_cast<int>((range - kFineDepth) / kMediumStep);
  } else {
    b.fine = static_cast<int>(kFineDepth / kFineStep + 0.5);
    b.medium = static_cast<int>(kMediumDepth / kMediumStep + 0.5);
    // Rounding up keeps the last interval within one step: 0.12 m below the medium band gives 3
    // rows, at 0, 0.05 and 0.10 m.
    b.coarse = static_cast<int>(std::ceil(((range - kFineDepth) - kMediumDepth) / kCoarseStep));
  }
  // A range below 0.01 m would otherwise leave the bottom row alone, with no interval to
  // interpolate in.
  if (b.fine == 0) b.fine = 1;
  return b;
}

void BuildLevelVolumeTable(std::vector<double> elevations, double top, double bottom, double cellArea,
                           std::vector<double>& levels, std::vector<double>& volumes) {
  const levelbands b = LevelTableBands(top - bottom);
  const auto rows = static_cast<std::size_t>(b.Rows());
  levels.assign(rows, 0.0);
  volumes.assign(rows, 0.0);
  std::size_t row = 0;
  for (int i = 0; i < b.fine; ++i) levels[row++] = top - i * kFineStep;
  for (int i = 0; i < b.medium; ++i) levels[row++] = (top - kFineDepth) - i * kMediumStep;
  for (int i = 0; i < b.coarse; ++i) levels[row++] = ((top - kFineDepth) - kMediumDepth) - i * kCoarseStep;
  levels[row] = bottom;

  // Heights above the bottom, ascending: the cells below a level are a
  // prefix, whose count and sum give the volume of the row.
  for (double& e : elevations) e -= bottom;
  std::sort(elevations.begin(), elevations.end());
  std::size_t below = 0;
  double sum = 0;
  // Going upwards, the level only rises, so below and sum never have to be taken back. With cell
  // heights 0, 1 and 3, a level at 2 and cells of 100 m2, below is 2 and sum 1, giving 100 * (2 *
  // 2 - 1) = 300 m3.
  for (std::size_t r = rows - 1; r-- > 0;) {
    const double height = levels[r] - bottom;
    while (below < elevations.size() && elevations[below] < height) sum += elevations[below++];
    volumes[r] = cellArea * (static_cast<double>(below) * height - sum);
  }
  volumes[rows - 1] = 0;
}

double InterpolateDescending(std::span<const double> x, std::span<const double> y, double v) {
  const std::size_t n = x.size();
  if (n < 2) return n == 1 ? y[0] : 0.0;
  std::size_t k = 1;
  if (!(v >= x[1]) && n > 2) {
    // The last row is left out of the search, so finding nothing yields k = n - 1, the bottom
    // interval. For x = 10, 8, 5, 0 and v = 6 the result is k = 2, between 8 and 5.
    const auto first = x.begin() + 2, last = x.begin() + static_cast<std::ptrdiff_t>(n - 1);
    const auto at = std::partition_point(first, last, [v](double xk) { return !(xk <= v); });
    k = static_cast<std::size_t>(at - x.begin());
  }
  const double span = x[k - 1] - x[k];
  if (span == 0) return y[k];
  return ((v - x[k]) * y[k - 1] + (x[k - 1] - v) * y[k]) / span;
}

}  // namespace routing
