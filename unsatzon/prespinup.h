// Plain functions of the soil-temperature pre-spin-up: degree days and the
// mean air temperature accumulated per cell over a pass through the air
// temperature, and the start profile of a column from them by the TTOP
// relation (the mean annual temperature at the top of permafrost from
// n-factors, conductivities and degree days) with a geothermal gradient.
#pragma once

#include "tables/soiltab.h"

namespace unsatzon {

// The sums of a cell (degrees C times days or steps).
struct DegreeDaySums {
  double freezing = 0;  // F: absolute sum of the negative daily means
  double thawing = 0;   // Th: sum of the positive daily means
  double daily = 0;     // D: this day's sum of step temperatures
  double annual = 0;    // A: sum of all step temperatures
};

// One step of air temperature ta; when the step ends a day, the day's mean
// over its stepsOfDay steps goes into the thawing or the freezing sum.
inline void AddAirTemperature(DegreeDaySums& s, double ta, bool dayEnds, int stepsOfDay) {
  s.daily += ta;
  s.annual += ta;
  if (!dayEnds) return;
  const double mean = s.daily / stepsOfDay;
  if (mean >= 0.0)
    s.thawing += mean;
  else
    s.freezing -= mean;
  s.daily = 0.0;
}

// Conductivity of a soil layer (W/(m K)) from its water content, porosity
// and dry conductivity, with the water's (unfrozen) or the ice's
// (frozen) conductivity.
double LayerConductivity(double theta, double thetaSat, double dryConductivity, double waterOrIce);

// The layer k1 whose cumulated thickness from the surface first reaches 1 m
// (the lowest layer n when none does).
int TtopLayer(const soilentry& soil, int n);

// The TTOP temperature: (nT lu Th - nF lf F) / (lf 365 years).
double TtopTemperature(double nT, double nF, double lu, double lf, double thawing, double freezing, double years);

struct PreSpinUpSettings {
  double lambdaWater = 0.5562, lambdaIce = 2.33;  // W/(m K)
  double years = 0;                                // length of the pass
};

// The start profile T[0..n] of a column of n layers (theta[1..n], geodetic
// heights h[0..n]): with permafrost (TTOP value below 0) the value at layer
// k1, rising below by the heat flux q over each layer's conductivity
// (frozen while the layer above is not above 0) and linear in height above
// up to the mean air temperature at the surface; without permafrost the
// mean air temperature at layer 1, rising below with unfrozen
// conductivities, and T[0] unchanged. nT and nF are the land use's n-factors.
// Returns the TTOP value.
double PreSpinUpProfile(const soilentry& soil, int n, const double* theta, const double* h, const DegreeDaySums& sums,
                        double meanAir, double nT, double nF, double heatFlux, const PreSpinUpSettings& set,
                        double* T);

}  // namespace unsatzon
