// Plain functions of the soil model's end of run and state file: the check
// of a value read back from the state file, and the soil water of a column
// for the end-of-run summary.
#pragma once

#include "tables/soiltab.h"

namespace unsatzon {

// A value of the state file against the run's own: relative to the stored
// value (1e-5); a stored 0 matches only an exact 0.
bool StoredValueDiffers(double stored, double expected);

// Water of a column's layers 1..layers (within the soil type's layers), m^3/m^2.
double ColumnWater(const double* theta, const soilentry& soil, int layers);
// The same with every layer saturated (theta_sat).
double SaturatedColumnWater(const soilentry& soil, int layers);

// Sums over the cells for the mean soil water at the end of a run.
struct SoilWaterSums {
  double unglaciated = 0;  // sum of w * (1 - g) * actual water
  double glaciated = 0;    // sum of w * g * saturated water
  double weightUnglaciated = 0, weightGlaciated = 0;
};
// One cell of weight w: its actual water counts with its unglaciated share
// 1 - g, its saturated water with its glaciated share g; both weight sums
// grow by w, so each mean is per unit of the whole area.
void AddCellSoilWater(SoilWaterSums& sums, const double* theta, const soilentry& soil, int layers, double g,
                      double w);

struct SoilWaterMeans {
  double all = 0, unglaciated = 0, glaciated = 0;
};
// The means of the sums; a mean without weight is 0.
SoilWaterMeans MeanSoilWater(const SoilWaterSums& sums);

}  // namespace unsatzon
