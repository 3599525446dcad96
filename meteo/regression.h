// Piecewise linear elevation profiles with an optional horizontal trend
// plane: their evaluation per cell and their fit from station values (EDR).
#pragma once

#include "meteo/stations.h"

namespace meteo {

// One regression set, in the order of a regression-file row.
struct RegressionSet {
  double a1, b1, lim1, a2, b2, lim2, a3, b3, c1, c2, c3;
};

// The value of the profile r at elevation z and plain coordinates (x, y);
// the missing marker when a1 is missing or z is the grid nodata value (a
// cell without elevation). The trend plane applies when c1 is valid and
// neither coordinate is the grid nodata value.
inline double EvaluateRegression(const RegressionSet& r, double nodataValue, double gridNodata, double x,
                                 double y, double z) {
  if (r.a1 < -nodataValue || z == gridNodata) return MissingMarker(nodataValue);
  if (r.c1 >= -nodataValue && x != gridNodata && y != gridNodata) {
    const double t = r.c1 + r.c2 * x + r.c3 * y;
    if (z > r.lim2) return r.b3 * z + (t - r.a1 + r.a3);
    if (z < r.lim1) return r.b1 * z + t;
    return r.b2 * z + (t - r.a1 + r.a2);
  }
  if (z > r.lim2) return r.a3 + r.b3 * z;
  if (z < r.lim1) return r.a1 + r.b1 * z;
  return r.a2 + r.b2 * z;
}

struct EdrSettings {
  double lowerInversion = 0.0;
  double upperInversion = 0.0;
  double tolerance = 0.0;
  int overlap = 0;
  double clusterrange = 0.0;
  double lapseRateAboveUpperInversion = -9999.0;  // not given below -9998
  double nodataValue = 9999.0;
};

// Undefined: a zero denominator made the profile of this step undefined; the
// caller keeps its last valid profile and logs a WARNING.
enum class FitResult { Fitted, NoValidStation, Undefined };

// Fits the elevation profile and the trend plane from the valid station
// values of s. out is written only when Fitted, or when NoValidStation (then
// every profile value is the missing marker).
FitResult CalcElevationRegression(const StationView& s, const EdrSettings& p, RegressionSet& out);

// Determinant of the 3x3 matrix whose columns are p, q and r.
double Determinant3x3(const double p[3], const double q[3], const double r[3]);

}  // namespace meteo
