/*
 * Turns radiation, sunshine and the state of the air into evaporation depths. The clear-sky sum is
 * compared with a measured radiation or sunshine value to give a Sky, from which global radiation
 * follows. PenmanMonteith handles one layer per call and must be called from the top layer
 * downwards with the same PMCarry, because that carries the unabsorbed energy and the top layer's
 * aerodynamic resistance to the layers below. Nothing else is kept between calls, so the other
 * functions can be called in any order.
 */
#include "surface/etcell.h"

#include <algorithm>
#include <cmath>

namespace etcell {

namespace {

// Latent heat of vaporisation, Wh/m2 per mm: 694.67 - 0.6589 T.
double LatentHeat(double t) { return 694.67 - 0.6589 * t; }

// Slope of the saturation curve over the psychrometric constant.
double SlopeOverPsychrometric(double t, double pressure) {
  const double slope = 25029.0 * std::exp(17.26 * t / (237.3 + t)) / ((237.3 + t) * (237.3 + t));
  const double psychrometric = 1.6158 * pressure / (2500.8 - 2.372 * t);
  return slope / psychrometric;
}

double AerodynamicResistance(double z0, double wind) {
  // The logarithm shrinks to 0 as z0 nears 20 and the result is later a divisor, so rough surfaces
  // take a constant. The two forms meet closely: at z0 = 2, 4.72 ln(10)^2 is about 25.03.
  if (z0 > 2) return 25.0 / (1 + 0.54 * wind);
  const double l = std::log(20.0 / z0);
  return 4.72 * l * l / (1 + 0.54 * wind);
}

double SurfaceResistance(const PMLayer& l, bool day) {
  if (l.lai > 0 && l.cover > 0) {
    if (l.rsc <= 0) return 0;
    // With lai 2 and full cover, 1 - 0.6^2 is 0.64, so an rsc of 64 gives 100 s/m. At night rsc
    // drops out of the value: 1/(4e-4 * 2) = 1250.
    if (day || l.openWater) return l.rsc / (1 - std::pow(0.6, l.lai * l.cover));
    return 1.0 / (4e-4 * l.lai * l.cover);
  }
  return l.rsc > 0 ? 2500 : 0;
}

bool InUnitRange(double x) { return x >= 0 && x <= 1; }

}  // namespace

void WrapMonths(MonthlyTable& t) {
  t[0] = t[12];
  t[13] = t[1];
}

double InterpolateLinear(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

double HamonFactor(const MonthlyTable& k, int day, int month, int daysInMonth) {
  const auto m = static_cast<std::size_t>(month);
  // Days 15 and 16 both give this month's own value; day 3 lies 18/30 of the way from the previous
  // month's. January reads index 0 and December index 13, so WrapMonths must have run.
  if (day < 16) return InterpolateLinear(-15, k[m - 1], 15, k[m], day);
  return InterpolateLinear(16, k[m], daysInMonth + 16, k[m + 1], day);
}

double DailyAmplitude(const MonthlyTable& a, int day, int month, int daysInMonth) {
  const auto m = static_cast<std::size_t>(month);
  if (day <= 15) return InterpolateLinear(-15.5, a[m - 1], 15, a[m], day);
  return InterpolateLinear(16, a[m], daysInMonth + 15, a[m + 1], day);
}

double SaturationVapourPressure(double t) { return 6.1078 * std::exp(17.269 * t / (237.3 + t)); }

int SolveQuadratic(double& x1, double& x2, double p, double q) {
  const double d = p * p / 4 - q;
  if (d < 0) {
    x1 = x2 = 0;
    return 0;
  }
  if (d == 0) {
    x1 = x2 = -p / 2;
    return 1;
  }
  const double r = std::sqrt(d);
  // x1 is the smaller root; FindSunshineThreshold relies on this order.
  x1 = -p / 2 - r;
  x2 = -p / 2 + r;
  return 2;
}

SunshineThreshold FindSunshineThreshold(const std::array<double, 4>& cs) {
  SunshineThreshold t;
  double p = 0, q = 0;
  if (cs[3] != 0) {
    // the extremes of the cubic
    p = 2 * cs[2] / (3 * cs[3]);
    q = cs[1] / (3 * cs[3]);
  } else if (cs[2] != 0) {
    p = cs[1] / cs[2];
    q = cs[0] / cs[2];
  } else if (cs[1] != 0) {
    t.r0 = -cs[0] / cs[1];
    if (!InUnitRange(t.r0)) t.status = SunshineThreshold::Status::noRoot;
    return t;
  } else {
    t.status = SunshineThreshold::Status::notLinear;
    return t;
  }
  double x1 = 0, x2 = 0;
  const int roots = SolveQuadratic(x1, x2, p, q);
  // The larger root is tried first, the smaller one taken when the larger lies outside 0..1.
  if (roots == 2 && InUnitRange(x2))
    t.r0 = x2;
  else if (roots >= 1 && InUnitRange(x1))
    t.r0 = x1;
  else
    t.status = SunshineThreshold::Status::noRoot;
  return t;
}

double BarometricPressure(double elevation, double t) {
  return kReferencePressure * std::exp(-elevation / (29.33 * t + 7991));
}

double Transmissivity(double mean, double amplitude, int day, int month, double pi) {
  return mean + amplitude * std::cos(2 * pi * (30.5 * (month - 1) + 10 + day) / 365);
}

double ClearSkyRadiation(const double* cosZenith, int count, double hours, double tau, double pressure) {
  if (count < 1 || cosZenith[count / 2] <= kMinimumCosZenith) return 0;
  const double exponent = pressure / kReferencePressure;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double cz = cosZenith[i];
    if (cz <= 0) continue;  // a sub-step with the sun below the horizon adds nothing
    // Dividing by cz lengthens the path for a low sun; the skip above also keeps this division
    // from meeting 0.
    sum += hours * kSolarConstant * std::pow(tau, exponent / cz) * cz;
  }
  return sum;
}

Sky SkyFromSunshine(double sunshine, const std::array<double, 4>& a) { return Sky{sunshine, Cubic(a, sunshine)}; }

Sky SkyFromRadiation(double radiation, double clearSky, const std::array<double, 4>& cs, double r0) {
  if (clearSky <= 0) return Sky{};
  Sky s;
  s.relative = std::clamp(radiation / clearSky, 0.0, 1.0);
  // The cubic may be positive again below r0: with CS0 = 0.072 a fully dark sky would otherwise
  // get a sunshine of 0.072.
  s.sunshine = s.relative > r0 ? std::clamp(Cubic(cs, s.relative), 0.0, 1.0) : 0.0;
  return s;
}

double ModelledRadiation(double clearSky, const Sky& sky, const std::array<double, 4>& a, double factor,
                         bool withFactor) {
  if (!withFactor) return clearSky * sky.relative;
  const double s = sky.sunshine;
  // The factor scales the sunshine terms but not a[0], so a factor of 0 still leaves the diffuse
  // part.
  return clearSky * (a[0] + factor * s * (a[1] + a[2] * s + a[3] * s * s));
}

double Cloudiness(double relative) {
  if (relative > 1) return 0;
  return std::min(1.0, 0.997 + 0.4473 * relative - 1.4059 * relative * relative);
}

PMResult PenmanMonteith(const PMLayer& l, const PMPart& p, const PMConstants& k, PMCarry& carry) {
  const double t = p.t;
  const double lambda = LatentHeat(t);
  const double kelvin = t + 273.15;
  const double es = SaturationVapourPressure(t);

  // Available energy of this part at the top of the layer.
  double available = carry.energy;
  if (l.top) {
    if (k.netRadiation) {
      available = p.share * p.netRadiation / lambda;
    } else {
      const double k2 = kelvin * kelvin;
      const double longwave = (0.48 - 0.065 * std::sqrt(p.vapour)) * (k.a0 + (1 - k.a0) * p.sunshine) * p.share *
                              k.longwave * k2 * k2;
      available = p.day ? (p.netShortwave - longwave) * 0.9 / lambda : -longwave / lambda;
    }
  }
  const double absorbed = l.cover * available * (1 - std::exp(-l.extinction * l.lai));
  // A net loss makes the available energy negative; the cut at 0 keeps that loss from reaching the
  // layers below and the soil.
  carry.energy = std::max(0.0, available - absorbed);

  const double q = SlopeOverPsychrometric(t, p.pressure);
  double ra = 0;
  if (l.top) {
    ra = AerodynamicResistance(l.z0, p.wind);
    carry.ra = ra;
  } else {
    // Lower layers build on the top layer's resistance. Were carry.ra still 0 and no leaf area
    // above, ra would be 0 and the division in g would fail.
    ra = l.laiScale * l.laiAbove + carry.ra;
  }
  const double rs = SurfaceResistance(l, p.day);
  const double g = p.share * k.dt * 60 * 0.216876 * std::max(0.0, es - p.vapour) / kelvin / ra;

  PMResult r;
  if (l.openWater) {
    // Water uses the absorbed and the passed-on energy together, so interception and soil
    // evaporation stay 0.
    r.transpiration = ((absorbed + carry.energy) * q + g) / (q + 1 + rs / ra);
    return r;
  }
  r.transpiration = (absorbed * q + g) / (q + 1 + rs / ra);
  r.interception = (absorbed * q + g) / (q + 1 + l.rsi / ra);
  if (l.lowest) r.soilEvaporation = (carry.energy * q + g) / (q + 1 + l.rse / ra);
  return r;
}

double Hamon(double factor, double dayShare, double t, double dt) {
  return 2 * 0.1651 * factor * dayShare * 216.7 * SaturationVapourPressure(t) / (t + 273.3) * dt / 1440;
}

double Wendling(double radiation, double albedo, double coastFactor, double t, double dt) {
  return (0.36 * radiation * (1.1 - albedo) + 93 * coastFactor) * (t + 22) / (150 * (t + 123)) * dt / 1440;
}

double HaudeSaturation(double t) {
  return t < 0 ? 6.11 * std::exp(22.46 * t / (t + 272.46)) : 6.11 * std::exp(17.62 * t / (t + 243.12));
}

double Haude(double factor, double es, double deficit, double dt) {
  // The cap of 7 mm is per day and applies before scaling: a step of 720 minutes yields at most
  // 3.5 mm.
  return std::min(7.0, factor * es * deficit) * dt / 1440;
}

double DeficitFromVapour(double e, double es) {
  const double ratio = e / es;
  if (ratio < 0) return 1;
  if (ratio > 1) return 0;
  return 1 - ratio;
}

}  // namespace etcell
