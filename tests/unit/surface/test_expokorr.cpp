// The radiation correction: its kernels (the sun of a sub-interval, the beam
// share of a cell, the temperature modification, the ray march) and the
// sub-model on small rasters (flat and sloped cells, night, computing steps,
// a ridge casting its shadow, methods, hydrologic response units, the night
// temperature, failures at set-up, thread counts).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/solar.h"
#include "config/spinup.h"
#include "surface/expokorr.h"
#include "surface/radcell.h"
#include "surface/shading.h"
#include "test_teilmod_support.h"

namespace test_expokorr {

using submodeltest::SubModelTest;
using testcodes::CodeOf;

constexpr double ND = -9999;
constexpr double kPi = solar::kPi;

// ---------------------------------------------------------------- kernels

TEST(RadiationKernels, IncidenceFromTheSurfaceNormalIsTheSolarFormula) {
  const double deg = kPi / 180;
  for (double slope : {0.0, 12.0, 35.0, 70.0})
    for (double aspect : {0.0, 90.0, 135.0, 225.0, 359.0})
      for (double azimuth : {0.3, 2.4, 3.9, 5.8})
        for (double zenith : {0.1, 0.9, 1.5}) {
          radcell::Direction sun{std::sin(zenith) * std::sin(azimuth), std::sin(zenith) * std::cos(azimuth),
                                 std::cos(zenith)};
          const double expected = solar::CosIncidenceAngle(aspect * deg, slope * deg, azimuth, zenith);
          EXPECT_NEAR(radcell::CosIncidence(radcell::SurfaceNormal(slope, aspect), sun), expected, 1e-14)
              << slope << " " << aspect << " " << azimuth << " " << zenith;
        }
  // A horizontal cell sees exactly cos z.
  const radcell::Direction flat = radcell::SurfaceNormal(0, 123);
  EXPECT_EQ(radcell::CosIncidence(flat, radcell::Direction{0.3, -0.4, 0.8660254}), 0.8660254);
}

TEST(RadiationKernels, BeamShareOfACell) {
  struct Case {
    double a, cosZenith;
    bool shaded, overcast;
    double expected;
  } cases[] = {
      {0.6, 0.5, false, false, 0.6},   // lit
      {0.6, 0.5, true, false, 0},      // shaded
      {-0.2, 0.5, false, false, 0},    // turned away
      {0, 0.5, false, true, 0},        // turned away, overcast
      {0.9, 0.3, false, true, 0.3},    // overcast: as a horizontal cell
      {0.95, 0.1, false, false, 0.5},  // steep slope toward a low sun: at most 5 cos z
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(radcell::IncidenceWeight(c.a, c.cosZenith, c.shaded, c.overcast), c.expected)
        << c.a << " " << c.cosZenith << " " << c.shaded << c.overcast;
}

TEST(RadiationKernels, ExposureCorrectedTemperature) {
  // f = 2, c = 0.5, s = 0.5 (no sunshine grid): T + 0.1733.
  EXPECT_NEAR(radcell::CorrectedTemperature(10, 2, 100, 0.5, 0.5), 10.1733, 5e-5);
  EXPECT_DOUBLE_EQ(radcell::CorrectedTemperature(10, 1, 100, 0.5, 0.5), 10);
  // At or below f = 0.2 the lowering of ln(0.2), also for f = 0 (shaded all step).
  EXPECT_DOUBLE_EQ(radcell::CorrectedTemperature(10, 0.2, 100, 0.5, 0.8), 10 - 1.6094 * 0.5 * 0.8);
  EXPECT_DOUBLE_EQ(radcell::CorrectedTemperature(10, 0, 100, 0.5, 0.8), 10 - 1.6094 * 0.5 * 0.8);
  // A step without sun leaves it.
  EXPECT_DOUBLE_EQ(radcell::CorrectedTemperature(10, 0, 0, 0.5, 0.8), 10);
  EXPECT_DOUBLE_EQ(radcell::CorrectionFactor(5, 0), 0);
  EXPECT_DOUBLE_EQ(radcell::CorrectionFactor(5, 4), 1.25);
}

TEST(RadiationKernels, SubIntervalsSplitTheStep) {
  // A step of 2 hours ending at 12 in 4 parts: midpoints 10.25 .. 11.75.
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(radcell::SubIntervalMidpoint(12, 2, 4, k), 10.25 + 0.5 * k);
  // One part: the middle of the step.
  EXPECT_DOUBLE_EQ(radcell::SubIntervalMidpoint(24, 24, 1, 0), 12);
}

radcell::SolarDay January15() {
  radcell::SolarDay d;
  d.declination = solar::Declination(15);
  d.equationOfTime = solar::EquationOfTime(15, 1, 31);
  d.latitude = 50;
  d.longitude = 15;
  d.referenceMeridian = 15;
  const solar::SunTimes t = solar::SunriseSunset(d.declination, d.equationOfTime, 50, 15, 15);
  d.sunrise = t.sunrise;
  d.sunset = t.sunset;
  return d;
}

TEST(RadiationKernels, SunOfASubInterval) {
  const radcell::SolarDay day = January15();
  // Around noon: a full day share and the beam of the clear sky.
  const radcell::SubIntervalSun noon = radcell::SunOfSubInterval(day, 12.0, 0.5);
  ASSERT_FALSE(noon.night);
  EXPECT_EQ(noon.dayShare, 1);
  EXPECT_NEAR(noon.cosZenith, std::cos(noon.zenith), 0);
  EXPECT_DOUBLE_EQ(noon.beam, 1367 * std::pow(0.86, 0.9 / noon.cosZenith) * 0.5);
  EXPECT_DOUBLE_EQ(noon.horizontal, noon.beam * noon.cosZenith);
  // The sun stands about 90 - 50 - 21 = 19 degrees high in the south.
  EXPECT_NEAR(noon.altitude * 180 / kPi, 19.0, 1.5);
  EXPECT_NEAR(noon.azimuth * 180 / kPi, 180.0, 5.0);

  // At midnight: night, nothing.
  const radcell::SubIntervalSun midnight = radcell::SunOfSubInterval(day, 0.5, 1.0);
  EXPECT_TRUE(midnight.night);
  EXPECT_EQ(midnight.beam, 0);
  EXPECT_EQ(midnight.horizontal, 0);

  // Sunrise inside the sub-interval: the day share is the part after it and
  // the sun is taken in the middle of that part.
  const double rise = std::fmod(day.sunrise + 24, 24);
  const radcell::SubIntervalSun dawn = radcell::SunOfSubInterval(day, rise, 0.2);
  ASSERT_FALSE(dawn.night);
  EXPECT_NEAR(dawn.dayShare, 0.5, 1e-12);
  EXPECT_NEAR(dawn.hoursBeforeSunrise, 0.1, 1e-12);
  // Just after sunrise the sun is up less than 0.017 rad: day, but no beam.
  EXPECT_LE(dawn.altitude, radcell::kMinimumAltitude);
  EXPECT_EQ(dawn.beam, 0);

  // A day share below 0.05 is night.
  const radcell::SubIntervalSun late = radcell::SunOfSubInterval(day, rise - 0.48, 1.0);
  EXPECT_LT(late.dayShare, 0.05);
  EXPECT_TRUE(late.night);
  EXPECT_EQ(late.beam, 0);
}

// ---------------------------------------------------------------- ray march

TEST(RadiationShading, RayDirectionsAndStepping) {
  struct Case {
    double azimuthDegrees;
    int rowStep, colStep;
    bool alongRows;
    std::int64_t increment;
  } cases[] = {
      {30, 1, -1, true, 5},     // sun in the north-east: rays go south-west, |tan| 0.577 * 10 rows
      {100, -1, -1, false, 1},  // east-south-east: north-west, one column per step, |cot| 0.176 * 8 columns
      {179, -1, -1, true, 0},   // south: straight north
      {200, -1, 1, true, 3},    // south-south-west: north-east
      {300, 1, 1, false, 4},    // west-north-west: south-east, |cot| 0.577 * 8 columns
  };
  for (const Case& c : cases) {
    const double a = c.azimuthDegrees * 3.14159265359 / 180;
    const shading::RayPlan p = shading::PlanRays(a, 0.2, 10, 8, 100);
    EXPECT_EQ(p.rowStep, c.rowStep) << c.azimuthDegrees;
    EXPECT_EQ(p.colStep, c.colStep) << c.azimuthDegrees;
    EXPECT_EQ(p.alongRows, c.alongRows) << c.azimuthDegrees;
    EXPECT_EQ(p.increment, c.increment) << c.azimuthDegrees;
    EXPECT_EQ(p.modulus, c.alongRows ? 10 : 8);
    EXPECT_EQ(p.errorStart, c.alongRows ? -5 : -4);
    const double across = c.alongRows ? std::fabs(std::cos(a)) : std::fabs(std::sin(a));
    EXPECT_DOUBLE_EQ(p.drop, std::tan(0.2) * 100 / across);
  }
}

// A raster of rows x cols given row by row; nodata cells lie outside the basin.
struct RayRaster {
  int rows, cols;
  memory_handling memory;
  Matrix dem, zone, marks;

  RayRaster(int r, int c, const std::vector<double>& heights) : rows(r), cols(c) {
    dem = memory.matrix(1, rows, 0, cols, 0);
    zone = memory.matrix(1, rows, 0, cols, 0);
    marks = memory.matrix(1, rows, 0, cols, 0);
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) {
        const double h = heights[static_cast<std::size_t>((i - 1) * cols + j - 1)];
        dem[i][j] = h;
        zone[i][j] = h == ND ? ND : 1;
        marks[i][j] = 7;  // untouched
      }
  }
  void Cast(double azimuth, double altitude) {
    const shading::Terrain t = shading::MakeTerrain(dem.data(), zone.data(), ND, rows, cols, 100);
    shading::CastShadows(t, shading::PlanRays(azimuth, altitude, rows, cols, 100), marks.data());
  }
};

TEST(RadiationShading, LaterRaysOverwriteAndStartCellsStayUnmarked) {
  // The sun due south, 10 m drop per cell: every ray runs straight north. The
  // single rays from the east column start first; the ray from the south-east
  // corner comes last and overwrites their marks in that column.
  RayRaster g(5, 3, {0, 0, 0,  //
                     0, 0, 0,  //
                     0, 0, ND,  //
                     0, 0, 0,  //
                     0, 50, 100});
  g.Cast(3.14159265359, std::atan(0.1));
  // Column 3: below the corner's ray (100 - 10 k), the gap passed without change.
  EXPECT_EQ(g.marks[4][3], 1);
  EXPECT_EQ(g.marks[3][3], 7);
  EXPECT_EQ(g.marks[2][3], 1);
  EXPECT_EQ(g.marks[1][3], 1);
  // Column 2: the ray from 50 m shades the next four cells (40, 30, 20, 10 m above them).
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(g.marks[r][2], 1) << r;
  // Column 1: flat, lit.
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(g.marks[r][1], 0) << r;
  // Start cells of the edge row are not marked.
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(g.marks[5][c], 7) << c;
}

TEST(RadiationShading, ARayTakesUpTheTerrainItCrosses) {
  // Sun due south, 5 m drop per cell: a 20 m wall in row 4 shades rows 3 to 1
  // of column 1 down to 5 m; a 30 m wall in row 2 of column 2 lifts the ray.
  RayRaster g(5, 2, {0, 0,  //
                     0, 30,  //
                     0, 0,  //
                     20, 0,  //
                     0, 0});
  g.Cast(3.14159265359, std::atan(0.05));
  EXPECT_EQ(g.marks[4][1], 0);  // the wall rises above the ray
  EXPECT_EQ(g.marks[3][1], 1);
  EXPECT_EQ(g.marks[2][1], 1);
  EXPECT_EQ(g.marks[1][1], 1);
  EXPECT_EQ(g.marks[2][2], 0);
  EXPECT_EQ(g.marks[1][2], 1);  // 25 m above the ground behind the wall
  EXPECT_EQ(g.marks[3][2], 0);
}

TEST(RadiationShading, RaysFollowTheirErrorTerm) {
  // Sun just beyond south-east (135.003 degrees): rays go north-west, one row
  // per step; the column follows the error term that starts at -(4 div 2)
  // and gains trunc(4 |tan a|) = 3 per step, so a ray moves diagonally twice
  // and then straight north. A peak in the south-east corner shades its path.
  std::vector<double> h(16, 0);
  h[15] = 100;
  RayRaster g(4, 4, h);
  g.Cast(2.3562, std::atan(0.1));
  EXPECT_EQ(g.marks[3][3], 1);
  EXPECT_EQ(g.marks[2][2], 1);
  EXPECT_EQ(g.marks[1][2], 1);
  for (auto [r, c] : {std::pair{1, 1}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 2}}) EXPECT_EQ(g.marks[r][c], 0) << r << c;
}

// ---------------------------------------------------------------- the sub-model

struct Section {
  int sw = 1;
  double step = 60;
  int method = 2;
  double scale = 0.5;
  int n = 1, m = 4;

  std::string Text() const {
    return "[radiation_correction]\n" + std::to_string(sw) + "   # switch\n" + std::to_string(step) +
           "   # step\n" + std::to_string(method) + "   # method\ntkorr.asc\n0\n" + std::to_string(scale) +
           "\nexkorr.asc\n0\nshadow.asc\n0\n" + std::to_string(n) + "   # n\n" + std::to_string(m) + "   # m\n";
  }
};

// A raster of flat cells at 50 N on the reference meridian, temperature 5.
class RadiationTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(6, 4);
  }

  void Basin(int ncols, int nrows) {
    RasterAt50North(ncols, nrows);
    dem = AddGrid(2, "[elevation_model]", "dem.asc");
    aspect = AddGrid(3, "slope_aspect", "dem.$ex");
    slope = AddGrid(4, "slope_angle", "dem.$sl");
    temperature = AddGrid(5, "temperature", "temperature.asc");
    Fill(dem, 100);
    Fill(temperature, 5);
  }

  int Build(const Section& s) {
    WriteControl(s.Text());
    return Construct(model, "radiation_correction");
  }
  int Step(int hour, int day = 15, int month = 1) {
    return CodeOf([&] { model->RunTimeStep(Date{hour, day, month, 2001}); });
  }
  double** Grid(const std::string& name) { return GridOf(*model, name); }
  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  double **dem = nullptr, **aspect = nullptr, **slope = nullptr, **temperature = nullptr;
  std::unique_ptr<expokorrklasse> model;
};

TEST_F(RadiationTest, FlatCellsHaveFactorOneByDayAndZeroAtNight) {
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_TRUE(Logged(4, "file expokorr, compiled at "));
  double** f = Grid("radiation_correction");
  double** ieff = Grid("Ieff_max");
  double** t = Grid("corr_temperature");
  ASSERT_TRUE(f && ieff && t && Grid("Shadow"));
  int daylit = 0;
  for (int hour = 1; hour <= 24; ++hour) {
    Fill(temperature, hour);
    ASSERT_EQ(Step(hour), 0);
    const bool lit = ieff[2][3] > 0;
    daylit += lit;
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 6; ++c) {
        EXPECT_EQ(f[r][c], lit ? 1.0 : 0.0) << hour;
        EXPECT_EQ(ieff[r][c], ieff[2][3]);
        EXPECT_EQ(t[r][c], hour) << "ln(1) = 0 by day, no sun at night";
      }
  }
  EXPECT_GE(daylit, 7);
  EXPECT_LE(daylit, 9);
}

TEST_F(RadiationTest, OnlyEveryNthStepComputes) {
  // A south slope: its factor changes with the hour, the air warms every step;
  // both show only in the computing steps 1, 4, 7.
  Fill(slope, 30);
  Fill(aspect, 180);
  Section s;
  s.n = 3;
  ASSERT_EQ(Build(s), 0) << Log();
  double** f = Grid("radiation_correction");
  double** t = Grid("corr_temperature");
  double lastFactor = -1, lastTemperature = -1;
  for (int step = 1; step <= 8; ++step) {
    Fill(temperature, step);
    ASSERT_EQ(Step(9 + step), 0);
    const bool computes = step % 3 == 1;
    EXPECT_EQ(submodeltest::CountOf(Log(), "(time of meteo data)"), (step + 2) / 3) << "progress lines";
    if (computes) {
      EXPECT_NE(f[1][1], lastFactor) << step;
      EXPECT_NE(t[1][1], lastTemperature) << step;
    } else {
      EXPECT_EQ(f[1][1], lastFactor) << step;
      EXPECT_EQ(t[1][1], lastTemperature) << step;
    }
    lastFactor = f[1][1];
    lastTemperature = t[1][1];
  }
}

TEST_F(RadiationTest, SunFacingSlopesAtNoonAgreeWithTheIncidence) {
  // One sub-interval: the factor of a plane is its incidence over cos z.
  const double slopes[] = {0, 10, 20, 30, 40, 60};
  for (int c = 1; c <= 6; ++c)
    for (int r = 1; r <= 4; ++r) {
      slope[r][c] = slopes[c - 1];
      aspect[r][c] = r <= 2 ? 180 : 0;  // rows 1-2 face south, rows 3-4 north
    }
  Section s;
  s.m = 1;
  ASSERT_EQ(Build(s), 0);
  ASSERT_EQ(Step(13), 0);  // 12:00 to 13:00
  const radcell::SubIntervalSun sun = radcell::SunOfSubInterval(January15(), 12.5, 1.0);
  double** f = Grid("radiation_correction");
  const double deg = kPi / 180;
  for (int c = 1; c <= 6; ++c) {
    const double south = solar::CosIncidenceAngle(180 * deg, slopes[c - 1] * deg, sun.azimuth, sun.zenith);
    const double north = solar::CosIncidenceAngle(0, slopes[c - 1] * deg, sun.azimuth, sun.zenith);
    EXPECT_NEAR(f[1][c], south / sun.cosZenith, 1e-12) << slopes[c - 1];
    EXPECT_NEAR(f[3][c], std::max(north, 0.0) / sun.cosZenith, 1e-12) << slopes[c - 1];
    // Near noon the sun stands almost due south: cos(z - slope) / cos z.
    EXPECT_NEAR(f[1][c], std::cos(sun.zenith - slopes[c - 1] * deg) / sun.cosZenith, 0.02) << slopes[c - 1];
    if (c > 1) {
      EXPECT_GT(f[1][c], 1);
      EXPECT_LT(f[3][c], 1);
    }
  }
  EXPECT_EQ(f[3][6], 0) << "60 degrees facing away from a sun 19 degrees high";
}

TEST_F(RadiationTest, SteepSlopesTowardALowSunStayAtFive) {
  Fill(slope, 80);
  Fill(aspect, 180);
  ASSERT_EQ(Build(Section{}), 0);
  double** f = Grid("radiation_correction");
  double highest = 0;
  for (int hour = 9; hour <= 17; ++hour) {
    ASSERT_EQ(Step(hour), 0);
    EXPECT_LE(f[2][2], 5.0) << hour;
    EXPECT_GE(f[2][2], 0.0) << hour;
    highest = std::max(highest, f[2][2]);
  }
  EXPECT_NEAR(highest, 5.0, 1e-12) << "capped in the hour after sunrise";
}

TEST_F(RadiationTest, OvercastCellsFacingTheSunCountAsHorizontal) {
  Fill(slope, 30);
  Fill(aspect, 180);
  double** ssd = AddGrid(6, "sunshine_duration", "ssd.asc");
  Fill(ssd, 0.05);
  ssd[1][1] = 0.6;
  ASSERT_EQ(Build(Section{}), 0);
  ASSERT_EQ(Step(13), 0);
  double** f = Grid("radiation_correction");
  EXPECT_DOUBLE_EQ(f[2][2], 1.0);
  EXPECT_GT(f[1][1], 1.5);
  // The temperature takes the sunshine as its weight.
  EXPECT_DOUBLE_EQ(Grid("corr_temperature")[1][1], 5 + 0.5 * std::log(f[1][1]) * 0.6);
  EXPECT_DOUBLE_EQ(Grid("corr_temperature")[2][2], 5.0);
}

// A ridge across the raster (row 6 of 12, 300 m above the plain) and a low
// sun in the south-east at 9:30 on 15 January: the plain behind it lies in
// its shadow for the whole step.
class RidgeTest : public RadiationTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(12, 12);
    for (int c = 1; c <= 12; ++c) dem[6][c] = 400;
  }
  Section Low() const {
    Section s;
    s.m = 1;
    return s;
  }
};

TEST_F(RidgeTest, CellsBehindTheRidgeAreShaded) {
  ASSERT_EQ(Build(Low()), 0) << Log();
  ASSERT_EQ(Step(10), 0);
  double** shadow = Grid("Shadow");
  double** f = Grid("radiation_correction");
  double** t = Grid("corr_temperature");
  for (int r = 2; r <= 5; ++r)
    for (int c = 2; c <= 9; ++c) {
      EXPECT_EQ(shadow[r][c], 1) << r << " " << c;
      EXPECT_EQ(f[r][c], 0) << r << " " << c;
      EXPECT_DOUBLE_EQ(t[r][c], 5 - 1.6094 * 0.5 * 0.5);
    }
  for (int r = 7; r <= 12; ++r)
    for (int c = 1; c <= 12; ++c) {
      EXPECT_EQ(shadow[r][c], 0) << r << " " << c;
      EXPECT_EQ(f[r][c], 1) << r << " " << c;
      EXPECT_EQ(t[r][c], 5);
    }
  EXPECT_TRUE(model->ShadingOn());
}

TEST_F(RidgeTest, MethodsWithoutShadingAndMethodsTakenAsTwo) {
  for (int method : {3, 4}) {
    Section s = Low();
    s.method = method;
    ASSERT_EQ(Build(s), 0);
    ASSERT_EQ(Step(10), 0);
    double** shadow = Grid("Shadow");
    for (int r = 1; r <= 12; ++r)
      for (int c = 1; c <= 12; ++c) EXPECT_EQ(shadow[r][c], 0) << method;
    EXPECT_EQ(Grid("radiation_correction")[3][3], 1) << method;
    EXPECT_EQ(Grid("corr_temperature") != nullptr, method == 4);
    model->DeleteModule();
  }
  ASSERT_EQ(Build(Low()), 0);
  ASSERT_EQ(Step(10), 0);
  std::vector<double> two;
  for (const char* g : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"})
    for (int r = 1; r <= 12; ++r)
      for (int c = 1; c <= 12; ++c) two.push_back(Grid(g)[r][c]);
  model->DeleteModule();
  for (int method : {0, 7}) {
    Section s = Low();
    s.method = method;
    ASSERT_EQ(Build(s), 0);
    ASSERT_EQ(Step(10), 0);
    std::vector<double> other;
    for (const char* g : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"})
      for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c) other.push_back(Grid(g)[r][c]);
    EXPECT_EQ(other, two) << method;
    model->DeleteModule();
  }
}

TEST_F(RidgeTest, HydrologicResponseUnitsAreNotShadedAndOnlyMastersComputed) {
  std::vector<hruentry> units(1);
  double** unitGrid = AddGrid(6, "HydrologicResponseUnits", "hru");
  double** master = AddGrid(7, "MasterHydrologicResponseUnits", "master");
  Fill(unitGrid, 0);
  Fill(master, ND);
  for (int c = 1; c <= 12; ++c) master[3][c] = 1;
  setup.hruMode = 1;
  setup.hruList = &units;
  ASSERT_EQ(Build(Low()), 0) << Log();
  EXPECT_FALSE(model->ShadingOn());
  ASSERT_EQ(Step(10), 0);
  double** f = Grid("radiation_correction");
  for (int c = 1; c <= 12; ++c) {
    EXPECT_EQ(Grid("Shadow")[3][c], 0);
    EXPECT_EQ(f[3][c], 1) << "a master behind the ridge is not shaded";
    EXPECT_EQ(f[4][c], 0) << "not a master: not computed";
  }
}

TEST_F(RidgeTest, ThreadCountsGiveTheSameGrids) {
  Fill(slope, 15);
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 12; ++c) aspect[r][c] = 30 * c;
  const auto run = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<double> values;
    EXPECT_EQ(Build(Section{}), 0);
    for (int hour = 9; hour <= 16; ++hour) {
      EXPECT_EQ(Step(hour), 0);
      for (const char* g : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"})
        for (int r = 1; r <= 12; ++r)
          for (int c = 1; c <= 12; ++c) values.push_back(Grid(g)[r][c]);
    }
    model->DeleteModule();
    return values;
  };
  const int threads = omp_get_max_threads();
  const std::vector<double> one = run(1);
  EXPECT_EQ(run(3), one);
  omp_set_num_threads(threads);
}

TEST_F(RadiationTest, NightTemperatureOfDailySteps) {
  // Daily steps: the copy exists and follows the temperature, also with switch 0.
  for (int sw : {1, 0}) {
    Section s;
    s.sw = sw;
    s.step = 1440;
    ASSERT_EQ(Build(s), 0) << Log();
    double** night = Grid("temperature_night");
    ASSERT_TRUE(night) << sw;
    EXPECT_NE(night, temperature);
    for (int day = 1; day <= 2; ++day) {
      Fill(temperature, 3 * day);
      ASSERT_EQ(Step(24, day), 0);
      EXPECT_EQ(night[2][2], 3 * day) << sw;
    }
    EXPECT_EQ(Grid("radiation_correction") != nullptr, sw == 1);
    model->DeleteModule();
    EXPECT_FALSE(Grid("temperature_night"));
  }
  // Hourly steps: none.
  ASSERT_EQ(Build(Section{}), 0);
  EXPECT_FALSE(Grid("temperature_night"));
}

TEST_F(RadiationTest, TheGridReachesOtherModelsOnlyWithSwitchOne) {
  Section s;
  s.sw = 2;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->GetRadiationCorrectionGrid(), nullptr);
  ASSERT_EQ(Step(13), 0);
  EXPECT_EQ(Grid("radiation_correction")[1][1], 1) << "the module runs";
  model->DeleteModule();
  ASSERT_EQ(Build(Section{}), 0);
  EXPECT_EQ(model->GetRadiationCorrectionGrid(), Grid("radiation_correction"));
}

TEST_F(RadiationTest, SetUpFailures) {
  // No section: mandatory.
  WriteControl("[other]\n0\n");
  int error = -1;
  model = std::make_unique<expokorrklasse>(error, diag.get(), nullptr, 0, "radiation_correction", setup);
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(Logged(0, "error in control file, [radiation_correction]; (EOF)not found!"));
  model.reset();

  // A value missing: its label.
  WriteControl("[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n0.5\nexkorr.asc\n0\nshadow.asc\n0\n1\n");
  error = -1;
  model = std::make_unique<expokorrklasse>(error, diag.get(), nullptr, 0, "radiation_correction", setup);
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(Logged(0, "error in control file, number of splittings for ; radiation_correctionnot found!"));
  model.reset();

  // Fewer than one sub-interval.
  for (int m : {0, -2}) {
    Section s;
    s.m = m;
    EXPECT_EQ(Build(s), 10) << m;
    EXPECT_TRUE(Logged(0, "error in control file, number of splittings for radiation_correction: " +
                              std::to_string(m)));
    model.reset();
  }

  // Without a slope.
  table[4].internalName = "slope";
  EXPECT_EQ(Build(Section{}), 33);
  EXPECT_TRUE(Logged(0, "\n---------------- !!! ERROR !!!  --------------------------\nslope_angle not found"));
  model.reset();
  table[4].internalName = "slope_angle";

  // A full table of grids.
  for (int i = 6; i < kGridTableLimit; ++i) {
    table[static_cast<std::size_t>(i)].internalName = "filler" + std::to_string(i);
    table[static_cast<std::size_t>(i)].hasFileName = true;
  }
  EXPECT_EQ(Build(Section{}), 12);
  EXPECT_TRUE(Logged(0, "no free grid left (allowed number of grids: 1000)"));
}

}  // namespace
