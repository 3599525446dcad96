/*
 * Turns a date, a clock hour and a site into sun angles, sunrise and sunset, and the night share
 * of a model step. Declination and equation of time are the inputs of the position and sunrise
 * formulas, and the daylight split works on the sunrise result. The solar functions keep no state;
 * the teilmodellklasse members at the end supply year, site and reference meridian, and
 * DaylightFraction there stores its result in the sub-model.
 */
#include "app/solar.h"

#include <algorithm>
#include <cmath>

#include "app/teilmod.h"
#include "app/timestep.h"

namespace solar {

namespace {

constexpr double kSunPositionPi = 3.14159265359;
constexpr double kSunPositionTwoPi = 6.28318530718;
// 365 days over two pi, the scale of the declination's cosine.
constexpr double kDeclinationScale = 58.09155423;
constexpr double kMaxDeclination = 23.4;
constexpr double kWholeNightShare = 0.95;

// acos of a value that rounding may have pushed just beyond -1..1.
double SafeAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }

// tan(latitude) * tan(declination), written as the sunrise formula uses it.
double SunriseTerm(double declination, double latitude) {
  const double d = declination * kRadiansPerDegree;
  const double p = latitude * kRadiansPerDegree;
  return std::sin(d) * (std::sin(p) / std::cos(p)) / std::cos(d);
}

// At latitude 70 and declination -23.4 the term is about -1.19: the sun stays down. Exactly -1 and
// 1 count as ordinary days and nan as polar day, so the result none guarantees acos a valid
// argument.
Polar PolarOfTerm(double x) {
  if (x < -1) return Polar::night;
  if (x > 1 || std::isnan(x)) return Polar::day;
  return Polar::none;
}

// Time-zone shift of the clock against the local meridian, in hours.
double MeridianShift(double longitude, double referenceMeridian) { return (referenceMeridian - longitude) / 15.0; }

}  // namespace

// The shift by 10 days puts the minimum at the December solstice: day 355 gives 365 / 58.09, two
// pi, and so -23.4 degrees.
double Declination(int dayOfYear) {
  const int shifted = dayOfYear + 10;
  return -kMaxDeclination * std::cos(shifted / kDeclinationScale);
}

// The weights add up to 1: day 1 takes table[m] alone, 16 April half of -4.2 and half of 2.8,
// which is -0.7 minutes. The month must lie in 1..12, as m + 1 is read too.
double EquationOfTime(int day, int month, int daysInMonth, const EquationOfTimeTable& table) {
  const double length = daysInMonth;
  const auto m = static_cast<std::size_t>(month);
  return ((length - day + 1) / length) * table[m] / 60.0 + table[m + 1] / 60.0 * ((day - 1) / length);
}

// At longitude 10 with reference meridian 15 the sun runs 20 minutes behind the clock: hour 12
// gives 11.67 before the equation of time is added.
double SolarTime(double clockHour, double longitude, double referenceMeridian, double equationOfTimeHours) {
  return clockHour - MeridianShift(longitude, referenceMeridian) + equationOfTimeHours;
}

SunPlace SunPosition(double declination, double equationOfTimeHours, double latitude, double longitude,
                     double referenceMeridian, double clockHour) {
  const double p = std::fmod(latitude, 360.0) * kRadiansPerDegree;
  const double lon = std::fmod(longitude, 360.0);
  const double d = declination * kRadiansPerDegree;
  // Adding 24 before fmod brings a slightly negative solar time back into 0..24, which the
  // afternoon test below relies on.
  const double t = std::fmod(SolarTime(clockHour, lon, referenceMeridian, equationOfTimeHours) + 24.0, 24.0);
  const double w = std::cos((12.0 - t) / 12.0 * kPi);
  const double s = std::clamp(std::cos(p) * std::cos(d) * w + std::sin(p) * std::sin(d), -1.0, 1.0);
  SunPlace place;
  place.altitude = kPi / 2.0 - std::acos(s);
  // The root is the cosine of the altitude. With the sun at the zenith it is 0 and q is not
  // finite; the range test then fails and the azimuth becomes pi.
  const double q = (std::sin(d) * std::cos(p) - w * std::sin(p) * std::cos(d)) / std::sqrt(1.0 - s * s);
  place.azimuth = (q > -1.0 && q < 1.0) ? std::acos(q) : kSunPositionPi;
  // acos covers only 0..pi, the eastern half of the sky, so after solar noon the angle is
  // mirrored: 1.5 becomes about 4.78.
  if (t > 12.0) place.azimuth = kSunPositionTwoPi - place.azimuth;
  return place;
}

double SolarElevation(double declination, double equationOfTimeHours, double latitude, double longitude,
                      double referenceMeridian, double clockHour) {
  const double p = latitude * kRadiansPerDegree;
  const double d = declination * kRadiansPerDegree;
  const double t = SolarTime(clockHour, longitude, referenceMeridian, equationOfTimeHours);
  const double x = std::sin(p) * std::sin(d) + std::cos((12.0 - t) * 15.0 / 180.0 * kPi) * std::cos(p) * std::cos(d);
  const double z = SafeAcos(x) * 180.0 / kPi;
  // For x = -0.5 the zenith angle z is 120 and the result 30, the same number as for a sun 30
  // degrees up.
  return x >= 0 ? 90.0 - z : z - 90.0;
}

double CosIncidenceAngle(double aspect, double slope, double sunAzimuth, double sunZenith) {
  return std::cos(slope) * std::cos(sunZenith) + std::sin(slope) * std::sin(sunZenith) * std::cos(sunAzimuth - aspect);
}

Polar PolarState(double declination, double latitude) {
  return PolarOfTerm(SunriseTerm(declination, std::fmod(latitude, 360.0)));
}

SunTimes SunriseSunset(double declination, double equationOfTimeHours, double latitude, double longitude,
                       double referenceMeridian) {
  const double x = SunriseTerm(declination, std::fmod(latitude, 360.0));
  SunTimes times;
  times.polar = PolarOfTerm(x);
  if (times.polar != Polar::none) {
    times.sunrise = 24;
    times.sunset = 0;
    return times;
  }
  if (x == 0) {
    times.sunrise = 6;
    times.sunset = 18;
  } else {
    // Solar time is symmetric about noon: x = 0.25 gives sunrise near 5.03 and sunset near 18.97.
    times.sunrise = (12.0 / kPi) * std::acos(x);
    times.sunset = 24.0 - times.sunrise;
  }
  // The reverse of SolarTime, from solar to clock hours. Polar results have returned above, so
  // their markers 24 and 0 stay unshifted.
  const double shift = MeridianShift(std::fmod(longitude, 360.0), referenceMeridian);
  times.sunrise += shift - equationOfTimeHours;
  times.sunset += shift - equationOfTimeHours;
  return times;
}

namespace {

// Night hours of the interval s..e after sunset S (R the sunrise, L its length).
double HoursAfterSunset(double s, double e, double R, double S, double L) {
  // With R = 6 and S = 18, a step 5..7 gives 0, 17..19 gives 1, and 3..4 falls through to L, since
  // it is night before sunrise throughout.
  if (S > R) {
    if (R < e && e < S) return 0;
    if (s < S && S < e) return e - S;
    return L;
  }
  // The day runs over midnight: the night lies between S and R.
  if (e < S) return 0;
  if (s < S) return e - S;
  if (e < R) return L;
  return 0;
}

}  // namespace

NightHours NightHoursOf(double start, double end, double length, double sunrise, double sunset) {
  NightHours n;
  // Counts a step that spans sunrise: 5..7 with sunrise at 6 gives 1. A step ending before sunrise
  // gives 0 here and is left to HoursAfterSunset, so its hours are not added twice.
  n.beforeSunrise = (start <= sunrise && end > sunrise) ? sunrise - start : 0;
  n.afterSunset = HoursAfterSunset(start, end, sunrise, sunset, length);
  return n;
}

DaylightShares DaylightFraction(const SunTimes& sun, double hour, double timeStep, double minToIntEndHours) {
  const double stepHours = timestep::Hours(timeStep);
  const double e = hour + minToIntEndHours;
  // Steps longer than a day are judged by the 24 hours before their end; the divisor base below
  // matches this.
  const double s = timeStep <= timestep::kMinutesPerDay ? e - stepHours : e - timestep::kHoursPerDay;
  DaylightShares shares;
  // Folds hours such as -0.5 to 23.5. The polar markers 24 and 0 both become 0.
  shares.sunrise = std::fmod(sun.sunrise + 24.0, 24.0);
  shares.sunset = std::fmod(sun.sunset + 24.0, 24.0);
  const double R = shares.sunrise;
  const double S = shares.sunset;
  // Must come before the interval arithmetic: the wrapped hours no longer tell polar night from
  // polar day. dayFraction keeps its default 0.
  if (sun.polar == Polar::night) {
    shares.hoursAfterSunset = stepHours;
    shares.nightFraction = 1;
    shares.nightFlag = 1;
    return shares;
  }
  const NightHours night = NightHoursOf(s, e, stepHours, R, S);
  shares.hoursBeforeSunrise = night.beforeSunrise;
  shares.hoursAfterSunset = night.afterSunset;
  const double base = timeStep > timestep::kMinutesPerDay ? timestep::kHoursPerDay : stepHours;
  double nightShare = (shares.hoursBeforeSunrise + shares.hoursAfterSunset) / base;
  if (nightShare > 1) nightShare -= 1;
  // An hour with 0.96 of night becomes full night with the flag set; at 0.95 or less the two
  // fractions add up to 1 and the flag stays 0.
  if (nightShare > kWholeNightShare) {
    shares.nightFraction = 1;
    shares.nightFlag = 1;
  } else {
    shares.nightFraction = nightShare;
    shares.dayFraction = 1 - nightShare;
  }
  return shares;
}

}  // namespace solar

// ---------------------------------------------------------------- members of the sub-model base

double teilmodellklasse::SolarDeclination(int day, int month) {
  return solar::Declination(solar::DayOfYear(day, month, currentYear));
}

double teilmodellklasse::EquationOfTime(int day, int month) {
  return solar::EquationOfTime(day, month, solar::DaysInMonth(currentYear, month), equationOfTime);
}

double teilmodellklasse::SolarElevation(int day, int month, double lat, double lon, double clockHour) {
  return solar::SolarElevation(SolarDeclination(day, month), EquationOfTime(day, month), lat, lon, referenceMeridian,
                               clockHour);
}

void teilmodellklasse::SunPosition(int day, int month, double& azimuth, double& altitude, double lat, double lon,
                                   double clockHour) {
  const solar::SunPlace place = solar::SunPosition(SolarDeclination(day, month), EquationOfTime(day, month), lat, lon,
                                                   referenceMeridian, clockHour);
  azimuth = place.azimuth;
  altitude = place.altitude;
}

double teilmodellklasse::CosIncidenceAngle(double aspect, double slope, double azimuth, double zenith) {
  return solar::CosIncidenceAngle(aspect, slope, azimuth, zenith);
}

void teilmodellklasse::SunriseSunset(int day, int month, double& rise, double& set, double lat, double lon) {
  const solar::SunTimes times =
      solar::SunriseSunset(SolarDeclination(day, month), EquationOfTime(day, month), lat, lon, referenceMeridian);
  rise = times.sunrise;
  set = times.sunset;
}

void teilmodellklasse::DaylightFraction() {
  const int day = static_cast<int>(currentDay);
  const int month = static_cast<int>(currentMonth);
  solar::SunTimes times;
  SunriseSunset(day, month, times.sunrise, times.sunset, latitude, longitude);
  // The SunriseSunset member hands back only the two hours, so the polar state is worked out
  // again; without it a polar night would be treated like a polar day.
  times.polar = solar::PolarState(SolarDeclination(day, month), latitude);
  const solar::DaylightShares shares =
      solar::DaylightFraction(times, static_cast<double>(currentHour), timeStep, GetMinToIntEndHours());
  sunrise = shares.sunrise;
  sunset = shares.sunset;
  hoursBeforeSunrise = shares.hoursBeforeSunrise;
  hoursAfterSunset = shares.hoursAfterSunset;
  nightFraction = shares.nightFraction;
  dayFraction = shares.dayFraction;
  nightFlag = shares.nightFlag;
}
