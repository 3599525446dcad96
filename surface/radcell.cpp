/*
 * Computes the sun and clear-sky beam of part of a step, surface normals and the
 * exposure-corrected temperature, without shared state. SurfaceNormal and SunOfSubInterval use the
 * same axes, so the dot product of their vectors is the cosine of incidence.
 */
#include "surface/radcell.h"

#include <cmath>

namespace radcell {

Direction SurfaceNormal(double slopeDegrees, double aspectDegrees, double pi) {
  const double slope = slopeDegrees * pi / 180.0;
  const double aspect = aspectDegrees * pi / 180.0;
  const double s = std::sin(slope);
  return Direction{s * std::sin(aspect), s * std::cos(aspect), std::cos(slope)};
}

// A one-hour step ending at 12 with count 4 gives 11.125 for k = 0 and 11.875 for k = 3.
double SubIntervalMidpoint(double stepEnd, double stepHours, int count, int k) {
  const double length = stepHours / count;
  return stepEnd - stepHours + length / 2.0 + k * length;
}

SubIntervalSun SunOfSubInterval(const SolarDay& day, double midpoint, double length) {
  SubIntervalSun s;
  const double start = midpoint - length / 2.0, end = midpoint + length / 2.0;
  // Adding 24 first brings slightly negative hours into the day: -1 becomes 23, and 25 becomes 1.
  const double sunrise = std::fmod(day.sunrise + 24.0, 24.0);
  const double sunset = std::fmod(day.sunset + 24.0, 24.0);
  const solar::NightHours night = solar::NightHoursOf(start, end, length, sunrise, sunset);
  s.hoursBeforeSunrise = night.beforeSunrise;
  s.hoursAfterSunset = night.afterSunset;
  double share = (night.beforeSunrise + night.afterSunset) / length;
  if (share > 1) share -= 1;
  // Returns with the defaults of a full night and no beam, though the two night hours are already
  // set.
  if (share > kWholeNightShare) return s;
  s.nightShare = share;
  s.dayShare = 1 - share;
  if (s.dayShare < kMinimumDayShare) return s;
  s.night = false;

  // The sun in the middle of the daylit part of the sub-interval.
  const double time = midpoint + night.beforeSunrise - share * length / 2.0;
  // With 0.4 night hours before sunrise in 5.5 to 6.5, time is 6 + 0.4 - 0.2 = 6.2, the middle of
  // 5.9 to 6.5.
  const solar::SunPlace place = solar::SunPosition(day.declination, day.equationOfTime, day.latitude, day.longitude,
                                                   day.referenceMeridian, time);
  s.azimuth = place.azimuth;
  s.altitude = place.altitude;
  s.zenith = day.pi / 2.0 - place.altitude;
  s.cosZenith = std::cos(s.zenith);
  const double sinZenith = std::sin(s.zenith);
  s.toSun = Direction{sinZenith * std::sin(s.azimuth), sinZenith * std::cos(s.azimuth), s.cosZenith};
  // Keeps the division by cosZenith away from zero; a lower sun leaves the beam 0 although night
  // is false.
  if (s.altitude > kMinimumAltitude) {
    s.beam = kSolarConstant * std::pow(kTransmissivity, kAirMassExponent / s.cosZenith) * length * s.dayShare;
    s.horizontal = s.beam * s.cosZenith;
  }
  return s;
}

double CorrectedTemperature(double temperature, double factor, double horizontalSum, double scale, double sunshine) {
  // The logarithm falls without bound towards factor 0, hence the fixed value below; factor 1
  // changes nothing.
  if (factor > kLowFactor) return temperature + scale * std::log(factor) * sunshine;
  if (horizontalSum > 0) return temperature - kLowFactorLog * scale * sunshine;
  return temperature;
}

}  // namespace radcell
