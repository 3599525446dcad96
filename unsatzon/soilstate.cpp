/*
 * Compares state-file values and averages soil water in two steps: AddCellSoilWater accumulates
 * weighted cells into sums, which MeanSoilWater divides once the cells are in.
 */
#include "unsatzon/soilstate.h"

#include <algorithm>
#include <cmath>

namespace unsatzon {

namespace {
constexpr double kRelativeTolerance = 1e-5;
}

bool StoredValueDiffers(double stored, double expected) {
  if (stored == 0.0) return expected != 0.0;
  // Dividing by the stored value makes the tolerance scale with it: 2.0 against 2.00001 gives 5e-6
  // and passes.
  return std::fabs((stored - expected) / stored) > kRelativeTolerance;
}

double ColumnWater(const double* theta, const soilentry& soil, int layers) {
  double s = 0.0;
  for (int k = 1; k <= std::min(layers, soil.count); ++k) s += theta[k] * soil.thickness[static_cast<std::size_t>(k)];
  return s;
}

double SaturatedColumnWater(const soilentry& soil, int layers) {
  double s = 0.0;
  for (int k = 1; k <= std::min(layers, soil.count); ++k)
    s += soil.theta_sat[static_cast<std::size_t>(k)] * soil.thickness[static_cast<std::size_t>(k)];
  return s;
}

void AddCellSoilWater(SoilWaterSums& sums, const double* theta, const soilentry& soil, int layers, double g,
                      double w) {
  g = std::clamp(g, 0.0, 1.0);
  if (g < 1.0) sums.unglaciated += w * (1.0 - g) * ColumnWater(theta, soil, layers);
  if (g > 0.0) sums.glaciated += w * g * SaturatedColumnWater(soil, layers);
  sums.weightUnglaciated += w;
  sums.weightGlaciated += w;
}

SoilWaterMeans MeanSoilWater(const SoilWaterSums& s) {
  SoilWaterMeans m;
  if (s.weightUnglaciated > 0.0) m.unglaciated = s.unglaciated / s.weightUnglaciated;
  if (s.weightGlaciated > 0.0) m.glaciated = s.glaciated / s.weightGlaciated;
  // The parts add up because AddCellSoilWater gives both the same total weight: one cell with g =
  // 0.25, 0.4 actual and 0.8 saturated gives 0.3 + 0.2 = 0.5.
  m.all = m.unglaciated + m.glaciated;
  return m;
}

}  // namespace unsatzon
