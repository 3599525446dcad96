/*
 * Computes single values from its arguments alone and keeps no state, so the calls need no order
 * among themselves. Set-up of the zones takes a cell's queue index from ZoneOfFlowTime; the end of
 * each step takes the storage factor from RetentionFactor.
 */
#include "lateral/surfrout/surfzones.h"

#include <algorithm>
#include <cmath>

namespace surfrout {

namespace {
constexpr double kNoLanduse = -9999;
}

double IntegerFractionOfSubStep(double s, double value) {
  if (!(value > 0.0) || !std::isfinite(value)) return s;
  // With s = 60 and value = 25 the quotient 2.4 is cut to 2 and the result is 30: it divides s
  // evenly but may exceed value.
  const double k = std::trunc(s / value);
  return k >= 1.0 ? s / k : s;
}

double PlanCurvature(const double* z, double L, double nodata) {
  for (int i = 0; i < 9; ++i)
    if (z[i] == nodata) return nodata;
  const double L2 = L * L;
  const double D = ((z[3] + z[5]) / 2 - z[4]) / L2;
  const double E = ((z[1] + z[7]) / 2 - z[4]) / L2;
  const double F = (z[2] + z[6] - z[0] - z[8]) / (4 * L2);
  const double G = (z[5] - z[3]) / (2 * L);
  const double H = (z[1] - z[7]) / (2 * L);
  if (G == 0.0 && H == 0.0) return 0.0;
  return 2 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

double NeighbourMean(double* const* grid, int r, int c, int nrows, int ncols, double nodata) {
  double sum = 0;
  int count = 0;
  for (int i = std::max(1, r - 1); i <= std::min(nrows, r + 1); ++i)
    for (int j = std::max(1, c - 1); j <= std::min(ncols, c + 1); ++j) {
      if ((i == r && j == c) || grid[i][j] == nodata) continue;
      sum += grid[i][j];
      ++count;
    }
  return count > 0 ? sum / count : nodata;
}

double TopLanduseCode(const double* const* const* layers, int count, int r, int c) {
  for (int l = count; l >= 1; --l)
    if (layers[l][r][c] != kNoLanduse) return layers[l][r][c];
  return kNoLanduse;
}

int ZoneOfFlowTime(double flowTime, double nodata, bool& bad) {
  // The negated comparison also catches NaN, and isfinite catches infinity, so neither reaches the
  // cast to int below.
  bad = flowTime == nodata || !(flowTime >= 0.0) || !std::isfinite(flowTime);
  return bad ? 1 : static_cast<int>(flowTime);
}

double RetentionFactor(double dt, double k) { return k > 0.0 ? std::exp(-dt / k) : 0.0; }

}  // namespace surfrout
