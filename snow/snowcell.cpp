/*
 * Computes the snow balance of one cell for one step, with separate helpers for snow age,
 * permafrost and tracers. CellSnowBalance splits the precipitation, adds it to the storage and
 * then chooses an index formula or the surface energy balance by method and air temperature.
 * Sublimation and refreezing change the storage at once, but melt is just returned: ReleaseMelt
 * has to follow to turn it into liquid water and drain what the snow cannot hold. The layers are
 * updated along with the cell's own storage, not with that of the glacier part.
 */
#include "snow/snowcell.h"

#include <algorithm>
#include <array>

#include "app/solar.h"
#include "app/teilmod.h"
#include "app/units.h"

namespace snow {

namespace {

using units::kStefanBoltzmann;
constexpr double kSublimationHeat = 2835500;  // J/kg
using units::kFusionHeat;
using units::kIceHeatCapacity;  // ice and snowfall
constexpr double kWaterHeatCapacity = 4180;   // J/(kg K), water and rain
constexpr double kIceSaturationAtZero = 6.1071;  // hPa
constexpr double kGroundHeat = 1;             // W/m²
constexpr double kSeasonalFrequency = 0.017214206;  // per day
constexpr int kSeasonalShift = -80;                  // days
constexpr double kRainOnSnowThreshold = 2.4;  // mm per day of methods 3 and 4
constexpr int kLastSearchIteration = 151;
constexpr double kBalanceTolerance = 0.25;  // W/m²
constexpr double kSearchStart = -10;        // K
constexpr double kSurfaceBelowAir = 13;     // K: the surface is at most this much colder than the air
constexpr double kWarmAir = 275.16;         // K: above it the refreezing search starts at 0 °C

// The terms of the surface energy balance that do not depend on the surface
// temperature Ts (K).
struct SurfaceBalance {
  double Tk = 0, e = 0, h = 0, SW = 0, LWin = 0, A = 0, lwOutCorrection = 1;

  // Fluxes are in W/m² and positive towards the surface. The humidity is a fraction, since it
  // multiplies the saturation pressure directly.
  SurfaceBalance(const Settings& s, const StepConstants& step, const CellWeather& in, const Fall& fall) {
    Tk = in.T + kZeroCelsius;
    const double es = Tk <= kZeroCelsius ? SaturationOverIce(in.T) : SaturationOverWater(in.T);
    e = es * in.humidity;
    const double n = in.cloudiness;
    double k = 0.24;
    // Without precipitation the cloud factor follows the cloudiness; with it the higher 0.24
    // stays.
    if (in.P == 0) k = n <= 0.2 ? 0.08 : (n < 0.6 ? 0.17 : 0.2);
    h = 0.098 * in.wind + 0.18;
    // dt is in minutes, so 60 / dt divides the step's radiation sum by its length in hours and
    // gives a mean flux.
    SW = (1 - in.albedo) * in.radiation * 60 / step.dt;
    LWin = s.LWINcorr * kStefanBoltzmann * Tk * Tk * Tk * Tk * (0.61 + 0.05 * std::sqrt(e)) * (1 + k * n * n);
    // One mm of water is 1 kg/m², so the heat the precipitation brings relative to 0 °C, divided
    // by the seconds of the step, is a flux. Below 0 °C it is negative.
    A = (Tk - kZeroCelsius) * (kIceHeatCapacity * fall.snow + kWaterHeatCapacity * fall.rain) / (60 * step.dt);
    lwOutCorrection = s.LWOUTcorr;
  }
  double LongwaveOut(double Ts) const { return -lwOutCorrection * kStefanBoltzmann * Ts * Ts * Ts * Ts; }
  double Sensible(double Ts) const { return 18.85 * h * (Tk - Ts); }
  // Negative when the surface has the higher vapour pressure, which means that snow sublimates.
  double Latent(double esurf) const { return 32.82 * h * (e - esurf); }
  static double SurfaceSaturation(double Ts) { return SaturationOverIce(Ts - kZeroCelsius); }
  // SW + LWin + LWout + H + LE + A + ground heat at Ts.
  double Residual(double Ts) const {
    return SW + LWin + LongwaveOut(Ts) + Sensible(Ts) + Latent(SurfaceSaturation(Ts)) + A + kGroundHeat;
  }
};

// The start value of the surface temperature (written back when the storage
// held none) and of the pack temperature.
struct StartTemperatures {
  double surface = 0, pack = 0;
};
StartTemperatures StartValues(const StepConstants& step, const CellWeather& in, double Tk, SnowStorage& storage) {
  StartTemperatures t;
  t.surface = storage.surfaceT;
  // Temperatures are kept in K, so 0 can stand for a value not yet set, just like nodata.
  if (t.surface == 0 || t.surface == step.nodata) {
    t.surface = Tk - 3;
    storage.surfaceT = t.surface;
  }
  // An input below 100 is read as °C and converted, a larger one as K. It replaces the start value
  // here but is not written to the storage.
  if (in.hasSurfaceTemperature)
    t.surface = in.surfaceTemperature < 100 ? in.surfaceTemperature + kZeroCelsius : in.surfaceTemperature;
  t.surface = std::min(t.surface, kZeroCelsius);
  t.pack = storage.packT;
  if (t.pack == 0 || t.pack == step.nodata) t.pack = std::min(Tk, kZeroCelsius);
  return t;
}

void NoSnowTemperatures(const StepConstants& step, SnowStorage& storage) {
  storage.surfaceT = step.nodata;
  storage.packT = step.nodata;
}

// The solid storage changed by m (mm, at most down to 0); the change applied.
double ChangeSolid(SnowStorage& storage, double m) {
  // Callers use the returned change for evaporation and layers, so these agree with the mass that
  // really left the storage.
  if (storage.solid + m < 0) m = -storage.solid;
  storage.solid += m;
  return m;
}

void ApplyToLayers(const LayeredSnowProfile* profile, LayeredSnowCell* layers, double amount, double T) {
  if (layers && amount != 0) UpdateLayeredSnow(*profile, *layers, 1, amount, T);
}

// The temperature of the pack and its surface after the share; nodata
// without snow. With the soil model's layered snow and heat the pack
// temperature is the soil model's.
void StoreTemperatures(const StepConstants& step, bool soilOwnsPack, double Ts, double Tp, SnowStorage& storage) {
  storage.surfaceT = Ts;
  if (!soilOwnsPack) storage.packT = Tp;
  // Tests the total, so callers have to update it after changing solid or liquid and before this
  // call.
  if (storage.total <= 0) {
    storage.surfaceT = step.nodata;
    if (!soilOwnsPack) storage.packT = step.nodata;
  }
}

// The next step of the surface temperature search from the residual S and
// the one before it.
double NextSearchStep(double delta, double S, double previous, bool first, bool& signChanged) {
  const auto secant = [&] {
    // Interpolates linearly between two residuals of opposite sign. After a step of -10 K that
    // took the residual from -30 to 10, r is 10 / 40 and the next step is +2.5 K.
    const double r = std::fabs(S / (S - previous));
    signChanged = true;
    return -(r < 1 ? r : 0.5) * delta;
  };
  if (S < 0) {
    // The residual falls as the surface warms, so a negative one keeps the cooling direction of
    // the start step. Once the sign has changed, steps on the same side are halved.
    if (previous <= 0) return signChanged ? delta / 2 : delta;
    return secant();
  }
  if (previous > 0) return signChanged ? delta / 2 : delta;
  // There is no earlier residual yet, so the start step is just turned round towards a warmer
  // surface.
  if (first) return -delta;
  return secant();
}

double IndexMelt(const Settings& s, const StepConstants& step, const CellWeather& in, MeltFormula formula) {
  const double N = step.stepsPerDay;
  switch (formula) {
    case MeltFormula::kTemperatureIndex:
      return (in.T - s.T0) * s.C0 / N;
    case MeltFormula::kTemperatureWind:
      return (in.T - s.T0) * (s.C1 + s.C2 * in.wind) / N;
    case MeltFormula::kRadiationIndex: {
      const double w = s.C1 + s.C2 * in.wind;
      // P is an amount per step, so the daily threshold is divided as well: 0.1 mm in an hourly
      // step. P also enters the formula below without division by N.
      if (in.P > kRainOnSnowThreshold / N) {
        const double e = s.method == 4 ? in.vaporPressure : SaturationVapourPressure(in.T);
        return 0.006 * in.P * in.T + w * (e - 6.11) / (0.662 * N) + 0.6 * in.T / N + w * in.T / N;
      }
      // Half of the deviation from 1 is applied: a radiation factor of 1.4 raises the melt by 20
      // %.
      const double c = in.hasRadiationFactor ? (1 + in.radiationFactor) / 2 : 1.0;
      return (in.T - s.T0) * c * step.rmf / N;
    }
    default:
      return 0;
  }
}

// Methods 3 and 4 below T0: the liquid water refreezes at CRFR RMF (T0 - T) per day.
void IndexRefreeze(const Settings& s, const StepConstants& step, const CellWeather& in, double f, bool ownStorage,
                   SnowStorage& storage, const LayeredSnowProfile* profile, LayeredSnowCell* layers) {
  // T is at or below T0 here, hence the absolute value. R is what could freeze; the liquid storage
  // limits what does. The total needs no update because mass just changes from liquid to solid.
  const double R = std::fabs(s.CRFR * step.rmf * (in.T - s.T0) / step.stepsPerDay) * f;
  const double refrozen = std::min(R, storage.liquid);
  storage.liquid -= refrozen;
  storage.solid += refrozen;
  // With heat transfer the layers are left alone here.
  if (!step.heatTransfer && ownStorage && R != 0) ApplyToLayers(profile, layers, refrozen, in.gridT);
}

}  // namespace

MeltFormula FormulaOf(int method) {
  switch (method) {
    case 1: case 8: case 9: case 10:
      return MeltFormula::kTemperatureIndex;
    case 2: case 12: case 13: case 14:
      return MeltFormula::kTemperatureWind;
    case 3: case 4:
      return MeltFormula::kRadiationIndex;
    case 5: case 6: case 7: case 11:
      return MeltFormula::kEnergyBalance;
    default:
      // With this value CellSnowBalance still adds the precipitation, but melts and refreezes
      // nothing.
      return MeltFormula::kNone;
  }
}

double SeasonalSine::operator()(int day) const {
  // The frequency gives one cycle in 365 days. The sine passes through the mean on day 80 and
  // peaks about 91 days later, near day 171.
  return mean + amplitude * std::sin((day + kSeasonalShift) * kSeasonalFrequency);
}

int SeasonalDay(int day, int month, std::int64_t year) {
  if (month <= 1 || month > 12) return day;
  return day + (month - 1) * solar::DaysInMonth(year, month);
}

double SnowShare(double T, double T0R, double transzone, bool lakeCell) {
  if (lakeCell) return 0;
  if (T > T0R + transzone) return 0;
  // The lower bound itself returns 1, so a transzone of 0 gives a sharp switch at T0R and does not
  // reach the division.
  if (T <= T0R - transzone) return 1;
  return (T0R + transzone - T) / (2 * transzone);
}

double WetBulbTemperature(double T, double e, double z) {
  // Air pressure in hPa at elevation z in m, from the standard atmosphere.
  const double p = 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);
  // Dry air has the dew point of the formula's limit, -272.62 °C.
  double dewPoint = -272.62;
  if (e > 0) {
    const double x = 0.622 * e / (p - e);
    // The argument reduces to e / 6.112, and the next line inverts the saturation formula to get
    // the dew point.
    const double L = std::log(p * x / ((x + 0.622) * 6.112));
    dewPoint = 272.62 * L / (22.46 - L);
  }
  double Tw = (dewPoint + 2 * T) / 3;
  double step = (T + Tw) / 2;
  // The search ends after 15 corrections or once a step is no larger than 0.025 K, so the result
  // is an approximation.
  for (int i = 0; i < 15; ++i) {
    const double es = 6.1115 * std::exp(22.46 * Tw / (272.62 + Tw));
    if (es - (1 + 0.00115 * Tw) * p * (T - Tw) * 0.00066 > e)
      step = -step;
    else
      step = std::fabs(step) / 2;
    Tw += step;
    if (std::fabs(step) <= 0.025) break;
  }
  return Tw;
}

EnergyBalanceResult EnergyBalanceMelt(const Settings& s, const StepConstants& step, const CellWeather& in,
                                      const Fall& fall, double f, bool ownStorage, SnowStorage& storage,
                                      const LayeredSnowProfile* profile, LayeredSnowCell* layers) {
  EnergyBalanceResult r;
  // When this holds, the soil model keeps the pack temperature, so the pack is neither warmed nor
  // melted here and the melt stays 0.
  const bool soilOwnsPack = step.heatTransfer && step.layered && ownStorage;
  const SurfaceBalance b(s, step, in, fall);
  const StartTemperatures start = StartValues(step, in, b.Tk, storage);
  // Melting snow is taken to have a surface at 0 °C unless a surface temperature is supplied.
  const double Ts = in.hasSurfaceTemperature ? start.surface : kZeroCelsius;
  const double LE = b.Latent(kIceSaturationAtZero);
  // Includes the share f, so the energies below turn into mm of the cell share and match the
  // storages.
  const double seconds = 60 * step.dt * f;
  double m = LE * seconds / kSublimationHeat;
  double Q = (LE + b.Sensible(Ts) + b.LongwaveOut(Ts) + b.SW + b.LWin + b.A + kGroundHeat) * s.EnBalScaling;
  double Tp = start.pack;
  // Divides by the heat capacity of the pack, so it needs some water or snow. The temperature may
  // rise above 0 °C for the moment; that excess is what melts below.
  if (!soilOwnsPack && Q > 0 && (storage.liquid > 0 || storage.solid > 0))
    Tp += seconds * Q / (kWaterHeatCapacity * storage.liquid + kIceHeatCapacity * storage.solid);
  if (WetBulbTemperature(in.T, b.e, in.elevation) <= 0) {
    // Below a wet-bulb temperature of 0 °C the melt energy sublimates snow.
    m -= seconds * Q / kSublimationHeat;
    // The energy has gone into sublimation, so no melt is computed from it and the stored energy
    // balance is 0.
    Q = 0;
  } else if (!soilOwnsPack) {
    r.melt = std::max(0.0, (Tp - kZeroCelsius) * kIceHeatCapacity * storage.solid / kFusionHeat);
  }
  // Has to come after the melt, which is computed from the excess over 0 °C.
  if (!soilOwnsPack) Tp = kZeroCelsius;
  // Vapour that would condense (m of 0 or more) is not added to the snow, and evaporationSet stays
  // false.
  if (m < 0) {
    m = ChangeSolid(storage, m);
    storage.total = storage.solid + storage.liquid;
    r.evaporation = -m;
    r.evaporationSet = true;
    ApplyToLayers(profile, layers, m, in.gridT);
  }
  StoreTemperatures(step, soilOwnsPack, Ts, Tp, storage);
  storage.energyBalance = Q;
  return r;
}

EnergyBalanceResult EnergyBalanceRefreeze(const Settings& s, const StepConstants& step, const CellWeather& in,
                                          const Fall& fall, double f, bool ownStorage, SnowStorage& storage,
                                          const LayeredSnowProfile* profile, LayeredSnowCell* layers) {
  EnergyBalanceResult r;
  const bool soilOwnsPack = step.heatTransfer && step.layered && ownStorage;
  const SurfaceBalance b(s, step, in, fall);
  const StartTemperatures start = StartValues(step, in, b.Tk, storage);
  // Liquid water or air above the limit puts the surface at 0 °C to begin with; otherwise the
  // search starts 2 K below the air.
  double Ts = (storage.liquid > 0 || b.Tk > kWarmAir) ? kZeroCelsius
                                                      : (in.hasSurfaceTemperature ? start.surface : b.Tk - 2);
  double S = 0;
  if (in.hasSurfaceTemperature) {
    S = b.Residual(Ts);
  } else {
    double delta = kSearchStart, previous = 0;
    bool signChanged = false;
    for (int i = 1;; ++i) {
      S = b.Residual(Ts);
      // With liquid water present and no heat transfer in layered snow the surface stays at 0 °C.
      // One residual is then enough, and it drives the refreezing below.
      const bool searching = storage.liquid <= 0 || (step.heatTransfer && step.layered);
      // Tested before the next step is taken, so S belongs to the current Ts when the loop ends.
      if (i == kLastSearchIteration || std::fabs(S) <= kBalanceTolerance || !searching) {
        r.iterations = i;
        break;
      }
      delta = NextSearchStep(delta, S, previous, i == 1, signChanged);
      Ts += delta;
      previous = S;
    }
    // Limits the surface temperature to a range from 13 K below the air up to 0 °C; S keeps the
    // value of the search.
    Ts = std::min(std::max(Ts, b.Tk - kSurfaceBelowAir), kZeroCelsius);
  }
  const double LE = b.Latent(SurfaceBalance::SurfaceSaturation(Ts));
  const double seconds = 60 * step.dt * f;

  double Tp = start.pack;
  const double W = storage.total;
  double warmed = Tp + (2 * 60 * 1000 * step.dt * f * 0.3) / (kIceHeatCapacity * W * W) * (Ts - Tp) * 0.3;
  // The exchange grows with 1 / W² and would overshoot in a thin pack, so the pack temperature
  // stops at that of the surface. W is above 0 because CellSnowBalance calls this with snow
  // present.
  warmed = Tp < Ts ? std::min(warmed, Ts) : std::max(warmed, Ts);
  Tp = std::min(warmed, kZeroCelsius);

  // Unlike in the melt case, a positive change is applied as well: vapour then adds to the snow.
  const double m = ChangeSolid(storage, LE * seconds / kSublimationHeat);
  ApplyToLayers(profile, layers, m, in.gridT);

  // An energy deficit (S < 0) gives a positive amount that could freeze, in mm.
  const double R = -S * seconds / kFusionHeat;
  double refrozen = 0;
  if (R > 0 && storage.liquid > 0) {
    if (storage.liquid < R) {
      const double before = storage.solid;
      refrozen = storage.liquid;
      storage.solid += refrozen;
      storage.liquid = 0;
      // The heat set free by freezing the last liquid water warms the pack, within 3 K below the
      // surface temperature and 0 °C. The clamp is valid because Ts is at most 0 °C.
      Tp += refrozen * kFusionHeat / ((before + refrozen) * kIceHeatCapacity);
      Tp = std::clamp(Tp, Ts - 3, kZeroCelsius);
    } else {
      refrozen = R;
      storage.liquid -= R;
      storage.solid += R;
    }
  }
  ApplyToLayers(profile, layers, refrozen, in.gridT);
  // Has to precede StoreTemperatures, which clears the temperatures when the total is 0.
  storage.total = storage.solid + storage.liquid;
  r.evaporation = -m;
  r.evaporationSet = true;
  StoreTemperatures(step, soilOwnsPack, Ts, Tp, storage);
  storage.energyBalance = 0;
  return r;
}

ShareResult CellSnowBalance(const Settings& s, const StepConstants& step, const CellWeather& in, double f,
                            bool glacierPart, SnowStorage& storage, Fall& fall, const LayeredSnowProfile* profile,
                            LayeredSnowCell* layers) {
  ShareResult r;
  const bool ownStorage = !glacierPart;
  // The split is computed for the cell's own storage. The glacier part uses the fall handed in, so
  // the caller has to supply it already filled.
  if (ownStorage) {
    const double share = SnowShare(in.T, s.T0R, s.transzone, in.lake);
    r.snowShare = share;
    fall.snow = share * in.P;
    fall.rain = (1 - share) * in.P;
    if (UsesDepositionIndex(s.method)) {
      // Taken from the snowfall before the next line enlarges it; the other way round the index
      // would count twice.
      r.depositionInput = f * fall.snow * in.depositionIndex;
      fall.snow *= 1 + in.depositionIndex;
    }
  }
  storage.solid += fall.snow * f;
  storage.liquid += fall.rain * f;
  storage.total = storage.solid + storage.liquid;
  if (!ownStorage) layers = nullptr;  // the layers belong to the cell's own storage
  if (layers && fall.snow > 0) UpdateLayeredSnow(*profile, *layers, f, fall.snow, in.gridT);

  const MeltFormula formula = FormulaOf(s.method);
  const bool energyBalance = formula == MeltFormula::kEnergyBalance;
  EnergyBalanceResult e;
  if (in.T > s.T0) {
    // The precipitation is already in the storage at this point, so the early return loses no
    // rain.
    if (storage.solid <= 0) {
      if (energyBalance) NoSnowTemperatures(step, storage);
      return r;
    }
    if (energyBalance)
      e = EnergyBalanceMelt(s, step, in, fall, f, ownStorage, storage, profile, layers);
    else
      r.melt = IndexMelt(s, step, in, formula) * f;
  } else if (formula == MeltFormula::kRadiationIndex) {
    // The temperature formulas have no counterpart at or below T0: their liquid water stays as it
    // is.
    IndexRefreeze(s, step, in, f, ownStorage, storage, profile, layers);
  } else if (energyBalance) {
    if (storage.solid <= 0) {
      NoSnowTemperatures(step, storage);
      return r;
    }
    e = EnergyBalanceRefreeze(s, step, in, fall, f, ownStorage, storage, profile, layers);
  }
  if (energyBalance) {
    r.melt = e.melt;
    r.evaporation = e.evaporation;
    r.evaporationSet = e.evaporationSet;
  }
  return r;
}

Release ReleaseMelt(double melt, double CWH, SnowStorage& storage) {
  Release r;
  // Melt moves snow into the liquid storage; it never takes more snow than
  // there is, and a formula's negative value freezes nothing.
  r.melt = std::max(0.0, std::min(melt, storage.solid));
  storage.liquid += r.melt;
  storage.solid -= r.melt;
  // Uses the snow left after melting. With 50 mm solid, 2 mm liquid, a melt of 10 mm and CWH 0.1,
  // 40 mm can hold 4 of the 12 mm, so 8 mm flow out and the total is 44 mm.
  const double held = CWH * storage.solid;
  if (storage.liquid > held) {
    r.outflow = storage.liquid - held;
    // Holds the whole outflow of a step with melt, rain included; without melt it keeps its
    // default.
    if (r.melt > 0) r.meltOnly = r.outflow;
    storage.liquid = held;
  }
  storage.total = storage.solid + storage.liquid;
  return r;
}

double NextSnowAge(double age, double T, double P, double storage, double T0R, double transzone,
                   double stepsPerDay) {
  // The age restarts when more than 1 mm falls in the step, at a temperature that allows snow and
  // onto an existing cover. Otherwise it grows by the step's part of a day.
  if (T <= T0R + transzone && P > 1 && storage > kSnowCoverStorage) return 0;
  return age + 1 / stepsPerDay;
}

void PermafrostStep(PermafrostCell& cell, double storage, double thawCoefficient, double maxSWESnowFree,
                    double minSnowAgeRefreeze, double stepsPerDay) {
  if (storage <= maxSWESnowFree) {
    cell.snowCoverDays = 0;
    cell.snowFreeDays += 1 / stepsPerDay;
    // Thaw deepens with the square root of the snow-free days: a coefficient of 0.05 gives 0.5
    // after 100 days.
    if (cell.snowFreeDays > 0) cell.thawDepth = thawCoefficient * std::sqrt(cell.snowFreeDays);
  } else {
    cell.snowCoverDays += 1 / stepsPerDay;
    // A cover shorter than this pauses the thaw without resetting it, since the snow-free days and
    // the depth are kept. A snow-free step sets the count of covered days back to 0.
    if (cell.snowCoverDays >= minSnowAgeRefreeze) {
      cell.snowFreeDays = 0;
      cell.thawDepth = 0;
    }
  }
  // Roots end at the thaw depth. This step does not raise the root depth again when the thaw goes
  // deeper.
  cell.rootDepth = std::min(cell.rootDepth, cell.thawDepth);
}

double TracerInflow(double storage, double c, double P, double water, const TracerKind& kind) {
  double s = storage * kind.decay;
  // For an evaporating tracer the storage is a concentration and is mixed by water amounts;
  // otherwise it is a mass that grows by P * c. Decay acts on the old content, not on the inflow.
  if (P > 0) s = kind.evaporating ? tracermix::MixConcentrations(s, c, water, P) : s + P * c;
  return s;
}

TracerRelease TracerOutflow(double storage, double Q, double water, const TracerKind& kind) {
  TracerRelease r{storage, 0};
  if (kind.evaporating) {
    r.concentration = storage;
    return r;
  }
  const double W = Q + water;
  if (W <= 0) return r;
  // water is what remains after the outflow, so Q / W is the share that leaves. With storage 100,
  // Q 2, water 8 and a maximum of 5, the share would be 20 but the limit allows 10; 90 stay and
  // the concentration is 5.
  const double m = std::min(Q * kind.maxConcentration, storage * Q / W);
  r.storage = storage - m;
  r.concentration = Q == 0 ? 0.0 : m / Q;
  return r;
}

}  // namespace snow
