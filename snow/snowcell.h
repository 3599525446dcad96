// The snow cover of one cell in one time share of a step, as plain functions
// of their inputs (no grids, no logging): the rain/snow split, accumulation,
// melt by the temperature index, temperature-wind index, temperature-radiation
// index and energy-balance formulas, refreezing, sublimation and condensation;
// the release of melt water held by the pack, the albedo, the snow age, the
// snow-covered days and the permafrost thaw depth; the tracers of the pack.
//
// Units: water in mm (per step for fluxes), temperatures of the air in °C,
// of the pack and its surface in K, radiation in Wh/m² per step, vapour
// pressure in hPa, the step dt in minutes, the share f of the step 0 .. 1.
//
// Balance: per share, solid + liquid gains the snowfall and rainfall of the
// share (the deposition index raises the input precipitation by what it
// adds) and loses the sublimation, which is booked as the share's
// evaporation; melt only moves water from solid to liquid. ReleaseMelt moves
// what the pack cannot hold into the outflow.
#pragma once

#include <cmath>
#include <cstdint>

#include "app/units.h"
#include "snow/layeredsnow.h"

namespace snow {

using units::kZeroCelsius;

// The [snow_model] values the step uses, with the defaults they have before
// the section is read.
struct Settings {
  int method = 0;
  double transzone = 0, T0R = 0, T0 = 0, CWH = 0, CRFR = 0, C0 = 0, C1 = 0, C2 = 0, z0 = 0;
  double RMFMIN = 0, RMFMAX = 0, ALBsnow_min = 0, ALBsnow_max = 0;
  double maxDepositionSlope = 55, maxDepositionFactor = 1, minSlideSlope = 30, slideMassFrac = 0.01;
  double LWINcorr = 1, LWOUTcorr = 1, EnBalScaling = 1.0;
};

// What a method number selects.
enum class MeltFormula { kNone, kTemperatureIndex, kTemperatureWind, kRadiationIndex, kEnergyBalance };
MeltFormula FormulaOf(int method);
inline bool UsesEnergyBalance(int method) { return FormulaOf(method) == MeltFormula::kEnergyBalance; }
// Methods 6 to 9, 12 and 14: snow slides and deposition at the end of the step.
inline bool UsesSlides(int method) {
  return (method >= 6 && method <= 9) || method == 12 || method == 14;
}
// Methods 7, 9, 10, 11, 13 and 14: the snowfall is raised by "deposition_index".
inline bool UsesDepositionIndex(int method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}
inline bool NeedsWind(int method) { return !(method == 1 || method == 8 || method == 9 || method == 10); }

// A seasonal factor: mean + amplitude sin((d - 80) 0.017214206) between a
// minimum and a maximum, at its highest on day 80 + 91.25.
struct SeasonalSine {
  double amplitude = 0, mean = 0;
  static SeasonalSine Between(double minimum, double maximum) {
    const double a = (maximum - minimum) / 2;
    return {a, minimum + a};
  }
  double operator()(int day) const;
};
// The day number of the seasonal factors: day + (month - 1) times the days of
// that same month of that year, so 1 March is day 63 and 10 February of a
// leap year day 39.
int SeasonalDay(int day, int month, std::int64_t year);

// Rain/snow share: 1 at or below T0R - transzone, 0 above T0R + transzone,
// linear between; 0 on a lake cell.
double SnowShare(double T, double T0R, double transzone, bool lakeCell);

// Saturation vapour pressure (hPa) of methods 3 and 4 over water.
inline double SaturationVapourPressure(double T) { return 6.1078 * std::exp(21.874 * T / (265.5 + T)); }
// Over ice (Magnus form) and over water, T in °C.
inline double SaturationOverIce(double T) { return 6.1071 * std::exp(22.4429 * T / (T + 272.44)); }
inline double SaturationOverWater(double T) { return 6.1078 * std::exp(17.08085 * T / (T + 234.175)); }
// Wet-bulb temperature (°C) at air temperature T (°C), vapour pressure e (hPa)
// and elevation z (m), by at most 15 steps of a sign search.
double WetBulbTemperature(double T, double e, double z);

// The values of one step that every cell shares.
struct StepConstants {
  double dt = 60;             // minutes
  double stepsPerDay = 24;    // N = 1440 / dt
  double rmf = 0;             // seasonal melt factor RMF(d)
  double nodata = -9999;
  bool heatTransfer = false;  // the soil model's [heat_transfer]
  bool layered = false;       // layered snow linked
};

// The inputs of one cell for one share.
struct CellWeather {
  double T = 0;                 // air temperature of the share, °C
  double gridT = 0;             // the temperature grid's value (new snow of the layers), °C
  double P = 0;                 // input precipitation before any deposition increase, mm
  double wind = 0;              // m/s
  double vaporPressure = 0;     // hPa (method 4)
  bool hasRadiationFactor = false;
  double radiationFactor = 1;   // radiation correction factor (methods 3, 4)
  double depositionIndex = 0;   // methods 7, 9, 10, 11, 13, 14
  bool lake = false;
  // energy balance (methods 5, 6, 7, 11)
  double albedo = 0;
  double humidity = 0;          // relative, 0 .. 1
  double cloudiness = 0;        // 0 .. 1
  double radiation = 0;         // corrected global radiation, Wh/m² per step
  double elevation = 0;         // m
  bool hasSurfaceTemperature = false;
  double surfaceTemperature = 0;  // "surfacetemperature": K, or °C below 100
};

// One snow storage and the energy-balance state that goes with it.
struct SnowStorage {
  double solid = 0, liquid = 0, total = 0;  // mm
  double packT = 0, surfaceT = 0;           // K, nodata when there is no snow
  double evaporation = 0;                   // mm per step ("snow_evaporation")
  double energyBalance = 0;                 // W/m²
};

// Snowfall and rainfall of the cell, mm per step ("snow_fraction", "rain_fraction").
struct Fall {
  double snow = 0, rain = 0;
};

struct ShareResult {
  double snowShare = 0;          // s of the split (0 when the split was not made)
  double melt = 0;               // mm of this share
  double depositionInput = 0;    // mm added to the input precipitation by the deposition index
  bool evaporationSet = false;   // the energy balance set the share's evaporation
  double evaporation = 0;        // mm, sublimation (+) or condensation (-)
};

// One share of the step for one storage: split (only when glacierPart is
// false; otherwise fall is used as it stands), accumulate and melt or
// refreeze by settings.method. layers is the cell's layered snow, or null.
ShareResult CellSnowBalance(const Settings& settings, const StepConstants& step, const CellWeather& in, double f,
                            bool glacierPart, SnowStorage& storage, Fall& fall, const LayeredSnowProfile* profile,
                            LayeredSnowCell* layers);

// The energy-balance branches alone (T > T0 with snow: melt; T <= T0:
// refreezing); used by CellSnowBalance. Both update storage and return the melt.
struct EnergyBalanceResult {
  double melt = 0;
  double evaporation = 0;       // the share's sublimation (+) or condensation (-)
  bool evaporationSet = false;
  int iterations = 0;           // of the surface temperature search (refreezing)
};
EnergyBalanceResult EnergyBalanceMelt(const Settings& settings, const StepConstants& step, const CellWeather& in,
                                      const Fall& fall, double f, bool ownStorage, SnowStorage& storage,
                                      const LayeredSnowProfile* profile, LayeredSnowCell* layers);
EnergyBalanceResult EnergyBalanceRefreeze(const Settings& settings, const StepConstants& step,
                                          const CellWeather& in, const Fall& fall, double f, bool ownStorage,
                                          SnowStorage& storage, const LayeredSnowProfile* profile,
                                          LayeredSnowCell* layers);

// The melt of a step moved from solid to liquid (at most the solid storage,
// never below 0), and the liquid water above CWH x solid released.
struct Release {
  double outflow = 0;   // "snowcover_outflow"
  double meltOnly = 0;  // "melt_from_snowcover": the outflow of a step that melted
  double melt = 0;      // the melt applied
};
Release ReleaseMelt(double melt, double CWH, SnowStorage& storage);

// Snow albedo of a pack of the given age (days) at air temperature T (°C).
inline double SnowAlbedo(double minimum, double maximum, double age, double T) {
  const double k = T > 0 ? 0.05 : 0.12;
  return minimum + (maximum - minimum) * std::exp(-k * age);
}
inline constexpr double kAlbedoStorage = 2.5;   // mm: more gives the snow albedo before the melt
inline constexpr double kSnowCoverStorage = 5;  // mm: more counts as a snow cover
// The snow age after the step: 0 when fresh snow fell on a cover, else one step older.
double NextSnowAge(double age, double T, double P, double storage, double T0R, double transzone,
                   double stepsPerDay);

// The thaw depth of permafrost by the snow-free days (alpha sqrt(days)).
struct PermafrostCell {
  double snowCoverDays = 0, snowFreeDays = 0, thawDepth = 0, rootDepth = 0;
};
void PermafrostStep(PermafrostCell& cell, double storage, double thawCoefficient, double maxSWESnowFree,
                    double minSnowAgeRefreeze, double stepsPerDay);

// A tracer of the snow pack: the storage holds a concentration (evaporating
// tracers, mixed with the inflow) or an amount (the others).
struct TracerKind {
  bool evaporating = false;
  double decay = 1;        // factor per step
  double maxConcentration = 0;
};
// The storage value after decay and the step's precipitation P of concentration c.
double TracerInflow(double storage, double c, double P, double water, const TracerKind& kind);
struct TracerRelease {
  double storage = 0;
  double concentration = 0;  // of the outflow
};
// The tracer leaving with the outflow Q from a pack that holds water W after it.
TracerRelease TracerOutflow(double storage, double Q, double water, const TracerKind& kind);

}  // namespace snow
