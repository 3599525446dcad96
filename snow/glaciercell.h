// The glacier physics of one cell and one subbasin: the snow share and the
// index melt of snow on glacier cells, the melt of firn and ice below the
// glacierized part, the depletion of the firn stack, the linear runoff
// storages, and the test of the yearly glacier update. Plain functions of
// their inputs (no grids, no logging).
#pragma once

#include "snow/glacier.h"

namespace glacier {

// Snow share of the precipitation at temperature T (linear across T0R +- transzone).
double SnowShare(double T, double T0R, double transzone);

// Index melt (mm per step) of snow at dT = T - T0 > 0 for the methods 1, 11
// (degree days) and 2, 12, 13 (radiation I with the seasonal factor Asnow).
double IndexSnowMelt(int method, double dT, double DDFsnow, double I, double Asnow, double MF, double stepsPerDay);

// What the firn and ice melt of one cell need.
struct IceFirnInput {
  double dT = 0;             // T - T0 (> 0)
  double indicator = 0;      // the "ice_firn" code (methods 1, 2) or the firn total (dynamic methods)
  double debris = 1;         // debris factor of the cell
  double radiation = 0;      // I
  double Aice = 0, Asnow = 0;  // seasonal radiation factors of the day
  double stepsPerDay = 24;
  double snowMelt = 0;       // Mg: the melt of the glacier snow in this step
};
struct IceFirnMelt {
  double ice = 0;
  double firn = 0;
};
// The melt of ice and firn (each >= 0); debris acts on ice only.
IceFirnMelt IceAndFirnMelt(const Settings& s, const IceFirnInput& in);

// Takes F mm from the firn levels 1..n in order (nodata counts as 0), sets
// level 0 to the sum left and returns the part of F no level held.
double DepleteFirn(double* levels, int n, double F, double nodata);

// One step of a linear storage with constant k (steps) fed by x mm over a
// subbasin whose glacier share is a.
inline double RunoffStorageStep(double Q, double k, double x, double a);

// True in the step of the yearly update: the evaluation date, and the end of
// the step (hour + (step + shift / 60) / 60) beyond the end of the day.
bool YearlyUpdateDue(const Settings& s, int hour, int day, int month, double stepMinutes, double minToIntEnd);

}  // namespace glacier

#include <cmath>

inline double glacier::RunoffStorageStep(double Q, double k, double x, double a) {
  const double e = std::exp(-1 / k);
  return Q * e + (1 - e) * x / a;
}
