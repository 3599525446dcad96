// Potential evapotranspiration of one cell as plain functions of their
// inputs (no grids, no logging): saturation vapour pressure, the clear-sky
// radiation and the relative sunshine duration and global radiation derived
// from it, the cloudiness, Penman-Monteith for one vegetation layer and one
// part (day or night) of a step, and the one-line methods HAMON, WENDLING and
// HAUDE; the monthly interpolations and the threshold of relative global
// radiation below which the sun does not shine.
//
// Units: water in mm per step, radiation in Wh/m2 per step, temperatures in
// deg C, vapour and air pressure in hPa, resistances in s/m, wind in m/s, the
// step dt in minutes.
#pragma once

#include <array>
#include <cstddef>

#include "app/units.h"

namespace etcell {

inline constexpr double kReferencePressure = 1013;   // hPa
using units::kSolarConstant;
inline constexpr double kMinimumCosZenith = 0.017;   // at or below: no clear-sky sum
inline constexpr double kMaximumRadiationRate = 1260;  // Wh/m2 per daylight hour
using units::kStefanBoltzmann;
inline constexpr double kNightCloudiness = 0.5;

// Monthly values: index 1..12 January..December, 0 a copy of December, 13 of January.
using MonthlyTable = std::array<double, 14>;
// Copies December to index 0 and January to index 13.
void WrapMonths(MonthlyTable& t);

// y0 + (x - x0)/(x1 - x0) (y1 - y0); y0 when x1 equals x0.
double InterpolateLinear(double x0, double y0, double x1, double y1, double x);
// HAMON factor of the day: linear between the middles of the months.
double HamonFactor(const MonthlyTable& k, int day, int month, int daysInMonth);
// Daily temperature amplitude of the day: linear between the middles of the months.
double DailyAmplitude(const MonthlyTable& a, int day, int month, int daysInMonth);

// 6.1078 exp(17.269 T/(237.3 + T)), hPa.
double SaturationVapourPressure(double t);
// The real roots of x^2 + p x + q = 0 and their number (both -p/2 for one, both 0 for none).
int SolveQuadratic(double& x1, double& x2, double p, double q);

// The relative global radiation r0 below which the relative sunshine
// duration CS0 + CS1 r + CS2 r^2 + CS3 r^3 is 0.
struct SunshineThreshold {
  enum class Status { found, noRoot, notLinear };
  Status status = Status::found;
  double r0 = 0;
};
SunshineThreshold FindSunshineThreshold(const std::array<double, 4>& cs);

// Air pressure at elevation z (m) and temperature t: 1013 exp(-z/(29.33 t + 7991)).
double BarometricPressure(double elevation, double t);
// Atmospheric transmissivity of the day.
double Transmissivity(double mean, double amplitude, int day, int month, double pi);
// Clear-sky radiation of a step: the sum over its daylight sub-steps of
// hours * 1367 tau^(p/1013/cos z) cos z; 0 when the middle sub-step's cos z
// is at most 0.017 (or there is none).
double ClearSkyRadiation(const double* cosZenith, int count, double hours, double tau, double pressure);

// a0 + a1 s + a2 s^2 + a3 s^3, also for CS.
inline double Cubic(const std::array<double, 4>& a, double x) { return a[0] + x * (a[1] + x * (a[2] + x * a[3])); }

// Relative sunshine duration s and relative global radiation D of a lit step.
struct Sky {
  double sunshine = 0, relative = 0;
};
// From a sunshine grid's value.
Sky SkyFromSunshine(double sunshine, const std::array<double, 4>& a);
// From the radiation and the clear-sky radiation R0.
Sky SkyFromRadiation(double radiation, double clearSky, const std::array<double, 4>& cs, double r0);
// Global radiation on the cell without a radiation grid, with a correction factor f (or without: f < 0).
double ModelledRadiation(double clearSky, const Sky& sky, const std::array<double, 4>& a, double factor,
                         bool withFactor);
// A measured radiation corrected by the factor f: ((1 - a0) s (f - 1) + 1) radiation.
inline double CorrectedRadiation(double radiation, double sunshine, double a0, double factor) {
  return ((1 - a0) * sunshine * (factor - 1) + 1) * radiation;
}
// min(1, 0.997 + 0.4473 D - 1.4059 D^2) for D <= 1, else 0.
double Cloudiness(double relative);

// ---------------------------------------------------------------- Penman-Monteith

// Constants of a run.
struct PMConstants {
  double a0 = 0;               // diffuse fraction of the global radiation
  double dt = 60;              // minutes
  double longwave = 0;         // dt/60 * 5.67e-8
  bool netRadiation = false;   // the radiation input is net radiation
};

// One vegetation layer of the cell.
struct PMLayer {
  bool top = true;           // the first layer from the top that the cell has
  bool lowest = true;        // the soil lies below this layer
  bool openWater = false;    // the lowest layer of a lake cell holding water
  double lai = 0, cover = 0, rsc = 0, rsi = 0, z0 = 0.1;
  double rse = 0;            // soil surface resistance (lowest layer)
  double extinction = 0.3;   // k
  double laiScale = 10;      // increment of the aerodynamic resistance per unit of leaf area above
  double laiAbove = 0;       // leaf area of the layers above
};

// One part of the step (day or night) and the air it sees.
struct PMPart {
  bool day = true;
  double share = 1;          // day or night share of the step
  double t = 0;              // deg C
  double vapour = 0;         // e, hPa
  double pressure = kReferencePressure;
  double wind = 0;           // m/s
  double sunshine = 0;       // relative sunshine duration s
  double netShortwave = 0;   // (1 - albedo) Rg, Wh/m2 of the step
  double netRadiation = 0;   // the radiation input when it is net radiation
};

// What a layer carries down to the next one within a part.
struct PMCarry {
  double energy = 0;         // available energy not yet absorbed, mm
  double ra = 0;             // aerodynamic resistance of layer 1
};

struct PMResult {
  double transpiration = 0, interception = 0, soilEvaporation = 0;
};

PMResult PenmanMonteith(const PMLayer& layer, const PMPart& part, const PMConstants& k, PMCarry& carry);

// ---------------------------------------------------------------- snow evaporation

// The snow store takes what it can of a potential: all of it while the snow
// lasts, else the rest of the snow. Lowers both; returns the amount taken.
inline double SnowTakes(double& potential, double& snow) {
  double taken = 0;
  if (potential <= snow) {
    taken = potential;
    snow -= potential;
    potential = 0;
  } else {
    taken = snow;
    potential -= snow;
    snow = 0;
  }
  return taken;
}

// ---------------------------------------------------------------- real evapotranspiration of the TOPMODEL program

inline constexpr double kFullTranspirationMoisture = 0.6;  // relative soil moisture from which nothing limits it
// The real transpiration of a potential at relative soil moisture m.
inline double MoistureLimited(double potential, double moisture) {
  return moisture < kFullTranspirationMoisture ? potential * moisture / kFullTranspirationMoisture : potential;
}
// Withdraws amount (mm) from the relative soil storage of capacity mm; what
// the storage lacks below 0 is not withdrawn. Returns the amount withdrawn.
// Without a capacity (0 or less) the storage is not drawn on.
inline double WithdrawFromSoil(double amount, double& relative, double capacity) {
  if (capacity <= 0) return amount;
  relative -= amount / capacity;
  if (relative < 0) {
    amount += relative * capacity;
    relative = 0;
  }
  return amount;
}

// ---------------------------------------------------------------- one-line methods

// 2 * 0.1651 K D_s 216.7 es(T)/(T + 273.3) dt/1440.
double Hamon(double factor, double dayShare, double t, double dt);
// (0.36 Rg (1.1 - albedo) + 93 fk)(T + 22)/(150 (T + 123)) dt/1440.
double Wendling(double radiation, double albedo, double coastFactor, double t, double dt);
// Saturation vapour pressure of HAUDE's formula, over ice below 0 deg C.
double HaudeSaturation(double t);
// min(7, fh es deficit) dt/1440, deficit the share of es that the air lacks (0..1).
double Haude(double factor, double es, double deficit, double dt);
// The deficit share from a vapour pressure: 1 - e/es, 1 below 0 and 0 above 1 of e/es.
double DeficitFromVapour(double e, double es);

}  // namespace etcell
