/*
 * Finds the nearest station with a valid value by one pass over all stations, comparing squared
 * distances so that no root is needed. The second function also carries the value to the elevation
 * of the point, by way of a helper when an inversion height is given.
 */
#include "meteo/thiessen.h"

namespace meteo {

double NearestStation(const StationView& s, double nodataValue, double x, double y, double* distances) {
  double result = MissingMarker(nodataValue);
  double best = 1e20;
  for (int i = 0; i < s.count; ++i) {
    const double v = s.value[i];
    if (!IsValidStationValue(v, nodataValue)) continue;
    const double dx = s.x[i] - x;
    const double dy = s.y[i] - y;
    const double sq = dx * dx + dy * dy;
    // Entries of stations without a valid value are not written and keep their old content.
    if (distances) distances[i] = sq;
    if (sq <= best) {  // the later station wins a tie
      best = sq;
      result = v;
    }
  }
  return result;
}

namespace {

// Carries the value v of a station at elevation zs to the elevation z:
// lapseRate at or below the inversion, upperRate above it.
double CarryAcrossInversion(double v, double zs, double z, double inversion, double lapseRate,
                            double upperRate) {
  // With v = 10, zs = 500, z = 1500, an inversion at 1000 and the rates -0.006 and 0.004 the
  // result is 10 - 3 + 2 = 9.
  if (zs <= inversion) {
    if (z <= inversion) return v + (z - zs) * lapseRate;
    return v + (inversion - zs) * lapseRate + (z - inversion) * upperRate;
  }
  if (z > inversion) return v + (z - zs) * upperRate;
  return v + (inversion - zs) * upperRate + (z - inversion) * lapseRate;
}

}  // namespace

double NearestStationWithLapseRate(const StationView& s, double nodataValue, double x, double y, double z,
                                   double lapseRate, double inversionHeight, double fixUpperLapseRate,
                                   bool pType) {
  int nearest = -1;
  double best = 1e20;
  for (int i = 0; i < s.count; ++i) {
    if (!IsValidStationValue(s.value[i], nodataValue)) continue;
    const double dx = s.x[i] - x;
    const double dy = s.y[i] - y;
    const double sq = dy * dy + dx * dx;
    if (sq < best) {  // the first station wins a tie
      best = sq;
      nearest = i;
    }
  }
  if (nearest < 0) return MissingMarker(nodataValue);
  const double v = s.value[nearest];
  // Tested before the lapse term, which would turn the 0 into another value.
  if (pType && v == 0.0) return 0.0;
  const double zs = s.z[nearest];
  if (inversionHeight > -9998.0)
    return CarryAcrossInversion(v, zs, z, inversionHeight, lapseRate, fixUpperLapseRate);
  return v + (z - zs) * lapseRate;
}

}  // namespace meteo
