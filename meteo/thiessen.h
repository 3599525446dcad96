// Nearest-station values (Thiessen polygons), plain and carried to the
// cell's elevation by lapse rates.
#pragma once

#include "meteo/stations.h"

namespace meteo {

// Value of the nearest valid station at (x, y); distances (at least s.count
// doubles, may be null) receives the squared distance of every valid
// station. On equal distances the later station wins. Missing marker when no
// station is valid.
double NearestStation(const StationView& s, double nodataValue, double x, double y, double* distances);

// Value of the nearest valid station (the first one wins on equal
// distances) carried from its elevation to z: with lapseRate below and
// fixUpperLapseRate above inversionHeight, or with lapseRate alone when
// inversionHeight <= -9998. With pType a station value of 0 stays 0.
double NearestStationWithLapseRate(const StationView& s, double nodataValue, double x, double y, double z,
                                   double lapseRate, double inversionHeight, double fixUpperLapseRate,
                                   bool pType);

}  // namespace meteo
