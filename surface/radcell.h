// Clear-sky radiation of the radiation correction as plain functions of their
// inputs (no grids, no logging): the sub-intervals of a computing step, the
// sun and the beam radiation of one sub-interval, the share of that beam one
// inclined cell receives, the correction factor of a step and the
// exposure-corrected air temperature.
//
// Units: times in clock hours of the data's time zone, angles in radians
// unless named in degrees, radiation in Wh/m2 (W/m2 times hours).
#pragma once

#include "app/solar.h"
#include "app/units.h"

namespace radcell {

using units::kSolarConstant;
inline constexpr double kTransmissivity = 0.86;      // clear sky, per air mass
inline constexpr double kAirMassExponent = 0.9;
inline constexpr double kWholeNightShare = 0.95;     // above: the sub-interval is night
inline constexpr double kMinimumDayShare = 0.05;     // below: the sub-interval is night
inline constexpr double kMinimumAltitude = 0.017;    // rad; at or below no beam counts
inline constexpr double kMaximumIncidence = 5.0;     // times cos z: the factor of a sub-interval is at most 5
inline constexpr double kOvercastSunshine = 0.1;     // relative sunshine duration below it: overcast
inline constexpr double kDefaultSunshine = 0.5;      // weight of the temperature modification without sunshine
inline constexpr double kLowFactor = 0.2;            // at or below: the temperature modification of ln(0.2)
inline constexpr double kLowFactorLog = 1.6094;      // -ln(0.2), rounded

// Unit vector toward the sun, or the normal of a cell's surface: east,
// north and up components.
struct Direction {
  double east = 0, north = 0, up = 1;
};

// The cell's surface normal from slope and aspect in degrees (aspect
// clockwise from north, the direction the slope faces); pi is the model's.
Direction SurfaceNormal(double slopeDegrees, double aspectDegrees, double pi = solar::kPi);

// cos(azimuth - aspect) sin z sin slope + cos z cos slope, the cosine of the
// angle of incidence (solar::CosIncidenceAngle), from the two unit vectors.
inline double CosIncidence(const Direction& surface, const Direction& sun) {
  return surface.east * sun.east + surface.north * sun.north + surface.up * sun.up;
}

// Midpoint of sub-interval k (0..count-1) of the step of stepHours that ends
// at stepEnd, each stepHours/count long.
double SubIntervalMidpoint(double stepEnd, double stepHours, int count, int k);

// The site and day that fix the sun of every sub-interval of a step.
struct SolarDay {
  double declination = 0;     // degrees
  double equationOfTime = 0;  // hours
  double latitude = 0, longitude = 0, referenceMeridian = 0;  // degrees
  double sunrise = 0, sunset = 0;  // clock hours, as solar::SunriseSunset gives them
  double pi = solar::kPi;
};

// The sun of one sub-interval.
struct SubIntervalSun {
  bool night = true;
  double nightShare = 1, dayShare = 0;
  double hoursBeforeSunrise = 0, hoursAfterSunset = 0;
  double azimuth = 0, altitude = 0, zenith = 0;  // at the middle of its daylit part
  double cosZenith = 0;
  Direction toSun;
  double beam = 0;        // on a plane normal to the beam, over the daylit part
  double horizontal = 0;  // on a horizontal plane: beam cos z
};

// Night and day shares, sun position and clear-sky beam of the sub-interval
// of length hours around midpoint.
SubIntervalSun SunOfSubInterval(const SolarDay& day, double midpoint, double length);

// The beam share a cell receives in a lit sub-interval: 0 when shaded or
// turned away from the sun; cos z instead of a positive incidence under an
// overcast sky; never more than 5 cos z.
inline double IncidenceWeight(double cosIncidence, double cosZenith, bool shaded, bool overcast) {
  if (shaded || cosIncidence <= 0) return 0;
  const double a = overcast ? cosZenith : cosIncidence;
  const double limit = kMaximumIncidence * cosZenith;
  return a < limit ? a : limit;
}

// The correction factor of a step: the beam summed on the cell over that on
// a horizontal plane; 0 when the step had no sun. Every part of the sum is at
// most 5 times its horizontal part: the bound holds for the quotient too,
// also where rounding would lift it by an ulp.
inline double CorrectionFactor(double onCell, double horizontalSum) {
  if (!(horizontalSum > 0)) return 0.0;
  const double f = onCell / horizontalSum;
  return f < kMaximumIncidence ? f : kMaximumIncidence;
}

// The air temperature modified by the exposure: T + c ln(f) s above f = 0.2,
// T - 1.6094 c s at or below it in a step with sun, T in a step without.
double CorrectedTemperature(double temperature, double factor, double horizontalSum, double scale, double sunshine);

}  // namespace radcell
