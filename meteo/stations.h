// The station data of one station file as the interpolation kernels see
// them: contiguous arrays over the stations (index 0 .. count-1, so the
// distance and weight loops vectorise), the plain and the rotated
// coordinates, the elevations and the values of the current record.
#pragma once

namespace meteo {

struct StationView {
  int count = 0;
  const double* x = nullptr;   // plain coordinates
  const double* y = nullptr;
  const double* xr = nullptr;  // rotated coordinates (equal to x, y without anisotropy)
  const double* yr = nullptr;
  const double* z = nullptr;   // station elevations
  const double* value = nullptr;  // values of the current record
};

// A station value v is valid when v >= -nodataValue; the marker of a
// missing value or result is -nodataValue - 1.
inline double MissingMarker(double nodataValue) { return -nodataValue - 1.0; }
inline bool IsValidStationValue(double v, double nodataValue) { return v >= -nodataValue; }

// The angle constant of the interpolation (not full precision, as the
// stored settings and mesh orientations rely on it).
inline constexpr double kPi = 3.14159265359;
inline constexpr double kHalfPi = 1.570796326795;
inline constexpr double kDegToRad = 0.017453292519944444;

}  // namespace meteo
