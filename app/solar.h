// Solar geometry of a date and clock time at a geographic position: plain
// functions of their inputs. The sub-model base wraps them in its solar
// members, which add the site and the date of the current step.
#pragma once

#include <array>
#include <cstdint>

#include "app/date.h"

namespace solar {

// The value of pi all solar formulas use (not the full-precision constant).
inline constexpr double kPi = 3.141592653;
inline constexpr double kDegreesPerRadian = 57.29577952383886;
inline constexpr double kRadiansPerDegree = kPi / 180.0;

// Equation of time in minutes on the first of month m (index 1..12); index 0
// is December of the year before, index 13 January of the year after.
using EquationOfTimeTable = std::array<double, 14>;
inline constexpr EquationOfTimeTable kEquationOfTime = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                        -3.5, -6.3, -0.3,  10.0, 16.4, 11.3, -3.2};

// Gregorian calendar (app/date.h).
using ::DayOfYear;
using ::DaysInMonth;
using ::IsLeapYear;

// Declination in degrees on day of year n.
double Declination(int dayOfYear);
// Equation of time in hours on day d of a month of daysInMonth days, linear
// between the table values at the first of month m and of month m + 1.
double EquationOfTime(int day, int month, int daysInMonth, const EquationOfTimeTable& table = kEquationOfTime);

// Local solar time in hours of a clock hour at longitude (degrees, east
// positive) in the time zone of referenceMeridian, equation of time in hours.
double SolarTime(double clockHour, double longitude, double referenceMeridian, double equationOfTimeHours);

struct SunPlace {
  double azimuth = 0;   // radians clockwise from north
  double altitude = 0;  // radians above the horizon
};
// Sun position; latitude and longitude in degrees, declination in degrees,
// equation of time in hours.
SunPlace SunPosition(double declination, double equationOfTimeHours, double latitude, double longitude,
                     double referenceMeridian, double clockHour);
// Sun elevation in degrees; below the horizon the depression as a positive angle.
double SolarElevation(double declination, double equationOfTimeHours, double latitude, double longitude,
                      double referenceMeridian, double clockHour);
// Cosine of the angle of incidence of the sun on a slope (all radians).
double CosIncidenceAngle(double aspect, double slope, double sunAzimuth, double sunZenith);

enum class Polar { none, day, night };
// Polar day, polar night or neither, at latitude (degrees) for declination (degrees).
Polar PolarState(double declination, double latitude);

struct SunTimes {
  double sunrise = 0;  // clock hours of the data's time zone; may lie outside 0..24
  double sunset = 0;
  Polar polar = Polar::none;  // polar day or night: sunrise 24, sunset 0
};
SunTimes SunriseSunset(double declination, double equationOfTimeHours, double latitude, double longitude,
                       double referenceMeridian);

// Night hours of the interval start..end (length hours, clock times) before
// sunrise and after sunset, both wrapped into 0..24.
struct NightHours {
  double beforeSunrise = 0;
  double afterSunset = 0;
};
NightHours NightHoursOf(double start, double end, double length, double sunrise, double sunset);

struct DaylightShares {
  double sunrise = 0;  // wrapped into 0..24
  double sunset = 0;
  double hoursBeforeSunrise = 0;
  double hoursAfterSunset = 0;
  double nightFraction = 0;
  double dayFraction = 0;
  int nightFlag = 0;
};
// Day and night shares of the step that ends at hour + minToIntEndHours and
// lasts timeStep minutes (steps above a day count as the day before their end for
// the share). A polar night is night for the whole step.
DaylightShares DaylightFraction(const SunTimes& sun, double hour, double timeStep, double minToIntEndHours);

}  // namespace solar
