// Solar geometry: the plain formulas against published solar-position values
// (NOAA), their edge cases, and the members of the sub-model base.
#include <cmath>

#include "app/solar.h"
#include "test_teilmod_support.h"

namespace test_solar {

constexpr double kDeg = solar::kRadiansPerDegree;

double MinutesOf(double hours) { return hours * 60.0; }

// ---------------------------------------------------------------- calendar

TEST(SolarCalendar, GregorianDayOfYear) {
  struct Case {
    int day, month;
    std::int64_t year;
    int expected;
  } cases[] = {{1, 1, 2023, 1},     {1, 3, 2023, 60},  {1, 3, 2024, 61},   {1, 3, 2000, 61},
               {1, 3, 1900, 60},    {31, 12, 2023, 365}, {31, 12, 2000, 366}, {21, 6, 2023, 172}};
  for (const auto& c : cases)
    EXPECT_EQ(solar::DayOfYear(c.day, c.month, c.year), c.expected) << c.day << "." << c.month << "." << c.year;
  EXPECT_EQ(solar::DaysInMonth(2100, 2), 28);
  EXPECT_EQ(solar::DaysInMonth(2400, 2), 29);
}

// ---------------------------------------------------------------- declination and equation of time

TEST(SolarDeclination, AgainstPublishedValues) {
  // NOAA declinations; the single-cosine formula is good to about 1 degree.
  struct Case {
    int day, month;
    double noaa;
  } cases[] = {{21, 6, 23.44}, {21, 12, -23.44}, {20, 3, -0.1}, {23, 9, -0.2}, {1, 5, 15.0}, {1, 11, -14.4}};
  for (const auto& c : cases)
    EXPECT_NEAR(solar::Declination(solar::DayOfYear(c.day, c.month, 2023)), c.noaa, 1.0) << c.day << "." << c.month;
  EXPECT_DOUBLE_EQ(solar::Declination(1), -23.4 * std::cos(11 / 58.09155423));
}

TEST(SolarEquationOfTime, AgainstPublishedValuesAndTable) {
  // NOAA equation of time in minutes; linear interpolation between the
  // monthly values misses the extremes by about a minute.
  struct Case {
    int day, month;
    double noaaMinutes;
  } cases[] = {{3, 11, 16.4}, {11, 2, -14.2}, {26, 7, -6.5}, {14, 5, 3.7}, {1, 1, -3.3}, {1, 9, -0.1}};
  for (const auto& c : cases) {
    const double e = solar::EquationOfTime(c.day, c.month, solar::DaysInMonth(2023, c.month));
    EXPECT_NEAR(MinutesOf(e), c.noaaMinutes, 1.5) << c.day << "." << c.month;
  }
  EXPECT_DOUBLE_EQ(solar::EquationOfTime(1, 12, 31), 11.3 / 60);
  EXPECT_DOUBLE_EQ(solar::EquationOfTime(31, 12, 31), (1.0 / 31) * 11.3 / 60 + (30.0 / 31) * (-3.2 / 60));
  // February of a leap year spans 29 days.
  EXPECT_DOUBLE_EQ(solar::EquationOfTime(29, 2, 29), (1.0 / 29) * -13.6 / 60 + (28.0 / 29) * (-12.6 / 60));
}

// ---------------------------------------------------------------- sunrise and sunset

struct Place {
  const char* what;
  double latitude, longitude, referenceMeridian;
  int day, month;
  double noaaSunrise, noaaSunset;  // clock hours of the reference meridian
};

solar::SunTimes SunOf(const Place& p) {
  const double d = solar::Declination(solar::DayOfYear(p.day, p.month, 2023));
  const double e = solar::EquationOfTime(p.day, p.month, solar::DaysInMonth(2023, p.month));
  return solar::SunriseSunset(d, e, p.latitude, p.longitude, p.referenceMeridian);
}

TEST(SolarSunriseSunset, AgainstPublishedTimes) {
  // NOAA sunrise and sunset (2023, UTC). The formula gives the geometric
  // rise of the sun's centre: without refraction and the sun's radius it is
  // up to about 10 minutes late at sunrise and early at sunset; the midpoint,
  // solar noon, is free of that and follows the equation of time.
  const Place places[] = {
      {"London, June solstice", 51.5074, -0.1278, 0, 21, 6, 3 + 43 / 60.0, 20 + 21 / 60.0},
      {"London, December solstice", 51.5074, -0.1278, 0, 21, 12, 8 + 4 / 60.0, 15 + 53 / 60.0},
      {"London, early November", 51.5074, -0.1278, 0, 3, 11, 6 + 57 / 60.0, 16 + 31 / 60.0},
  };
  for (const auto& p : places) {
    const solar::SunTimes sun = SunOf(p);
    EXPECT_EQ(sun.polar, solar::Polar::none) << p.what;
    EXPECT_NEAR(MinutesOf(sun.sunrise), MinutesOf(p.noaaSunrise), 12) << p.what;
    EXPECT_NEAR(MinutesOf(sun.sunset), MinutesOf(p.noaaSunset), 12) << p.what;
    EXPECT_GT(sun.sunrise, p.noaaSunrise) << p.what;
    EXPECT_LT(sun.sunset, p.noaaSunset) << p.what;
    EXPECT_NEAR(MinutesOf((sun.sunrise + sun.sunset) / 2), MinutesOf((p.noaaSunrise + p.noaaSunset) / 2), 1.5)
        << p.what;
  }
}

TEST(SolarSunriseSunset, EquatorAndPolarDays) {
  // At the equator the day lasts 12 hours every day (published: about 12 h 7 min with refraction).
  for (int month = 1; month <= 12; ++month) {
    const solar::SunTimes sun = SunOf({"equator", 0, 0, 0, 15, month, 0, 0});
    EXPECT_DOUBLE_EQ(sun.sunset - sun.sunrise, 12.0) << month;
    const double e = solar::EquationOfTime(15, month, solar::DaysInMonth(2023, month));
    EXPECT_DOUBLE_EQ(sun.sunrise, 6 - e);
  }
  // Polar day and polar night give 24 and 0, with no correction; the state says which.
  const solar::SunTimes polarDay = SunOf({"80 N in June", 80, 15, 15, 21, 6, 0, 0});
  EXPECT_EQ(polarDay.polar, solar::Polar::day);
  EXPECT_EQ(polarDay.sunrise, 24);
  EXPECT_EQ(polarDay.sunset, 0);
  EXPECT_EQ(SunOf({"80 N in December", 80, 15, 15, 21, 12, 0, 0}).polar, solar::Polar::night);
  EXPECT_EQ(SunOf({"80 S in June", -80, 15, 15, 21, 6, 0, 0}).polar, solar::Polar::night);
  EXPECT_EQ(SunOf({"80 S in December", -80, 15, 15, 21, 12, 0, 0}).polar, solar::Polar::day);
  // The time-zone shift: 15 degrees west of the reference meridian is an hour later.
  const solar::SunTimes east = SunOf({"east", 45, 15, 15, 1, 4, 0, 0});
  const solar::SunTimes west = SunOf({"west", 45, 0, 15, 1, 4, 0, 0});
  EXPECT_NEAR(west.sunrise - east.sunrise, 1.0, 1e-12);
}

// ---------------------------------------------------------------- sun position

TEST(SolarSunPosition, AgainstSphericalAstronomy) {
  // Equinox (declination 0), latitude 40 N, three hours before solar noon:
  // elevation asin(cos 40 cos 45) = 32.80 degrees, azimuth 122.73 degrees.
  const solar::SunPlace morning = solar::SunPosition(0, 0, 40, 0, 0, 9);
  EXPECT_NEAR(morning.altitude / kDeg, 32.80, 0.01);
  EXPECT_NEAR(morning.azimuth / kDeg, 122.73, 0.01);
  const solar::SunPlace afternoon = solar::SunPosition(0, 0, 40, 0, 0, 15);
  EXPECT_NEAR(afternoon.altitude, morning.altitude, 1e-9);
  EXPECT_NEAR(afternoon.azimuth, 6.28318530718 - morning.azimuth, 1e-9);
  // At sunrise on the equinox the sun stands in the east.
  EXPECT_NEAR(solar::SunPosition(0, 0, 40, 0, 0, 6).azimuth / kDeg, 90, 0.01);

  // Solar noon in London at the June solstice: NOAA elevation 61.9 degrees, due south.
  const double d = solar::Declination(172);
  const double e = solar::EquationOfTime(21, 6, 30);
  const double noon = 12 + (0 - -0.1278) / 15 - e;  // clock time of solar noon
  const solar::SunPlace london = solar::SunPosition(d, e, 51.5074, -0.1278, 0, noon);
  EXPECT_NEAR(london.altitude / kDeg, 61.93, 0.2);
  EXPECT_NEAR(london.altitude, solar::kPi / 2 - std::fabs(51.5074 - d) * kDeg, 1e-6);
  EXPECT_NEAR(london.azimuth, 3.14159265359, 1e-3);

  // The sun in the zenith (latitude = declination at noon): straight up, and
  // no NaN from rounding (the azimuth there has no meaning, but stays a number).
  const solar::SunPlace zenith = solar::SunPosition(23.4, 0, 23.4, 0, 0, 12);
  EXPECT_NEAR(zenith.altitude, solar::kPi / 2, 1e-6);
  EXPECT_TRUE(std::isfinite(zenith.azimuth));
  for (double latitude : {-89.9, -45.0, -23.4, 0.0, 23.4, 45.0, 89.9})
    for (double hour = 0; hour < 24; hour += 0.25) {
      const solar::SunPlace p = solar::SunPosition(23.4, 0, latitude, 0, 0, hour);
      EXPECT_TRUE(std::isfinite(p.altitude) && std::isfinite(p.azimuth)) << latitude << " " << hour;
    }
}

TEST(SolarElevation, AboveAndBelowTheHorizon) {
  EXPECT_NEAR(solar::SolarElevation(0, 0, 40, 0, 0, 12), 50, 1e-6);
  EXPECT_NEAR(solar::SolarElevation(0, 0, 40, 0, 0, 9), 32.80, 0.01);
  // At midnight the depression below the horizon comes back as a positive angle.
  EXPECT_NEAR(solar::SolarElevation(0, 0, 40, 0, 0, 0), 50, 1e-6);
}

TEST(SolarIncidence, SlopeFacingTheSun) {
  const double zenith = 50 * kDeg, azimuth = 200 * kDeg;
  EXPECT_NEAR(solar::CosIncidenceAngle(0, 0, azimuth, zenith), std::cos(zenith), 1e-12);
  EXPECT_NEAR(solar::CosIncidenceAngle(azimuth, zenith, azimuth, zenith), 1.0, 1e-12);
  EXPECT_NEAR(solar::CosIncidenceAngle(azimuth + solar::kPi, zenith, azimuth, zenith), std::cos(2 * zenith), 1e-9);
}

// ---------------------------------------------------------------- day and night shares

TEST(SolarDaylightFraction, SharesOfTheStep) {
  struct Case {
    const char* what;
    double sunrise, sunset, hour, stepMinutes, minToIntEndHours;
    double before, after, night;
  } cases[] = {
      {"before sunrise", 6, 18, 4, 60, 0, 0, 1, 1},
      {"across sunrise", 6, 18, 6.5, 60, 0, 0.5, 0, 0.5},
      {"midday", 6, 18, 12, 60, 0, 0, 0, 0},
      {"across sunset", 6, 18, 18.5, 60, 0, 0, 0.5, 0.5},
      {"hour at the step start", 6, 18, 5.5, 60, 1, 0.5, 0, 0.5},
      {"whole day", 6, 18, 24, 1440, 0, 6, 6, 0.5},
      {"two-day step: base 24 hours, 48 hours long", 6, 18, 24, 2880, 0, 6, 6, 0.5},
      {"sunrise and sunset wrap", 30, -6, 12, 60, 0, 0, 0, 0},
      // Sunset after midnight (1 h), sunrise at 5 h: 4 hours of night in the day.
      {"day over midnight", 5, 25, 24, 1440, 0, 5, 23, 4.0 / 24},
      {"night over midnight", 5, 25, 3, 60, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const solar::DaylightShares s =
        solar::DaylightFraction({c.sunrise, c.sunset, solar::Polar::none}, c.hour, c.stepMinutes, c.minToIntEndHours);
    EXPECT_NEAR(s.hoursBeforeSunrise, c.before, 1e-12) << c.what;
    EXPECT_NEAR(s.hoursAfterSunset, c.after, 1e-12) << c.what;
    EXPECT_NEAR(s.nightFraction, c.night, 1e-12) << c.what;
    EXPECT_NEAR(s.dayFraction, 1 - c.night, 1e-12) << c.what;
    EXPECT_EQ(s.nightFlag, c.night == 1 ? 1 : 0) << c.what;
  }
  const solar::DaylightShares wrapped = solar::DaylightFraction({30, -6, solar::Polar::none}, 12, 60, 0);
  EXPECT_EQ(wrapped.sunrise, 6);
  EXPECT_EQ(wrapped.sunset, 18);
}

TEST(SolarDaylightFraction, WholeNightLimitAndPolarStates) {
  // A 20-hour step: 19 of 20 hours of night is 0.95, still a day.
  const solar::DaylightShares limit = solar::DaylightFraction({9.5, 10.5, solar::Polar::none}, 20, 1200, 0);
  EXPECT_DOUBLE_EQ(limit.nightFraction, 0.95);
  EXPECT_NEAR(limit.dayFraction, 0.05, 1e-12);
  EXPECT_EQ(limit.nightFlag, 0);
  const solar::DaylightShares above = solar::DaylightFraction({9.6, 10.4, solar::Polar::none}, 20, 1200, 0);
  EXPECT_EQ(above.nightFraction, 1);
  EXPECT_EQ(above.dayFraction, 0);
  EXPECT_EQ(above.nightFlag, 1);

  // Polar day: sunrise 24 and sunset 0 wrap to 0, the whole step is day.
  const solar::DaylightShares polarDay = solar::DaylightFraction({24, 0, solar::Polar::day}, 3, 60, 0);
  EXPECT_EQ(polarDay.sunrise, 0);
  EXPECT_EQ(polarDay.sunset, 0);
  EXPECT_EQ(polarDay.dayFraction, 1);
  EXPECT_EQ(polarDay.nightFlag, 0);
  // Polar night: the same times, but the whole step is night.
  for (double hour : {3.0, 12.0, 24.0}) {
    const solar::DaylightShares polarNight = solar::DaylightFraction({24, 0, solar::Polar::night}, hour, 60, 0);
    EXPECT_EQ(polarNight.nightFraction, 1);
    EXPECT_EQ(polarNight.dayFraction, 0);
    EXPECT_EQ(polarNight.nightFlag, 1);
    EXPECT_EQ(polarNight.hoursAfterSunset, 1);
  }
}

// ---------------------------------------------------------------- members of the sub-model base

using SolarMembers = submodeltest::SubModelTest;

TEST_F(SolarMembers, UseTheYearOfTheCurrentStep) {
  WriteControl("[radiation]\n1\n60\n0\n");
  setup.latitude = 80;
  setup.longitude = 15;
  setup.referenceMeridian = 15;
  ASSERT_EQ(Make("radiation"), 0);
  auto& m = Model();
  EXPECT_EQ(m.pi, 3.141592653);
  m.RunTimeStep(Date{12, 1, 3, 2000});
  const double leap = m.SolarDeclination(1, 3);
  EXPECT_DOUBLE_EQ(leap, solar::Declination(61));
  m.RunTimeStep(Date{12, 1, 3, 1900});
  EXPECT_DOUBLE_EQ(m.SolarDeclination(1, 3), solar::Declination(60));
  EXPECT_DOUBLE_EQ(m.EquationOfTime(29, 2), solar::EquationOfTime(29, 2, 28));
  m.RunTimeStep(Date{12, 1, 3, 2024});
  EXPECT_DOUBLE_EQ(m.EquationOfTime(29, 2), solar::EquationOfTime(29, 2, 29));

  double rise = 0, set = 0;
  m.SunriseSunset(21, 6, rise, set, 80, 15);
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);

  double azimuth = 0, altitude = 0;
  m.SunPosition(21, 3, azimuth, altitude, 40, 15, 12 - m.EquationOfTime(21, 3));
  EXPECT_NEAR(altitude, solar::kPi / 2 - std::fabs(40 - m.SolarDeclination(21, 3)) * kDeg, 1e-6);
  EXPECT_NEAR(m.SolarElevation(21, 3, 40, 15, 12 - m.EquationOfTime(21, 3)), altitude / kDeg, 1e-6);
}

TEST_F(SolarMembers, DaylightOfTheStoredStep) {
  WriteControl("[snow_model]\n1\n60\n0\n");
  setup.latitude = 80;
  setup.longitude = 15;
  setup.referenceMeridian = 15;
  ASSERT_EQ(Make("snow_model"), 0);
  auto& m = Model();
  m.RunTimeStep(Date{12, 21, 12, 2023});  // polar night
  m.DaylightFraction();
  EXPECT_EQ(m.nightFlag, 1);
  EXPECT_EQ(m.dayFraction, 0);
  m.RunTimeStep(Date{0, 21, 6, 2023});  // polar day, also at midnight
  m.DaylightFraction();
  EXPECT_EQ(m.nightFlag, 0);
  EXPECT_EQ(m.dayFraction, 1);
  EXPECT_EQ(m.sunrise, 0);
  EXPECT_EQ(m.sunset, 0);

  m.latitude = 0;  // equator at the equinox: the step 5..6 h lies before sunrise
  m.RunTimeStep(Date{6, 21, 3, 2023});
  m.DaylightFraction();
  EXPECT_EQ(m.nightFlag, 1);
  m.RunTimeStep(Date{7, 21, 3, 2023});
  m.DaylightFraction();
  EXPECT_NEAR(m.sunrise, 6 - m.EquationOfTime(21, 3), 1e-12);
  EXPECT_NEAR(m.hoursBeforeSunrise, m.sunrise - 6, 1e-12);
  EXPECT_NEAR(m.dayFraction, 7 - m.sunrise, 1e-12);
}

}  // namespace
