// Precipitation correction: the factor and its replacements, the refit of
// an elevation profile, and the station and grid modes of the class on
// inputs whose point values the test chooses.
#include <cmath>
#include <functional>
#include <memory>

#include "meteo/precicorr.h"
#include "test_teilmod_support.h"

namespace test_precicorr {

using precicorr::Coefficients;
using precicorr::Profile;
using submodeltest::SubModelTest;

Coefficients TestCoefficients() {
  Coefficients k;
  k.Grenztemperatur = 0;
  k.KonstanteRegen = 1.05;
  k.AnstiegRegen = 0.03;
  k.KonstanteSchnee = 1.2;
  k.AnstiegSchnee = 0.1;
  return k;
}

TEST(PrecipitationFactor, RainAboveTheThresholdSnowAtAndBelow) {
  const Coefficients k = TestCoefficients();
  EXPECT_NEAR(precicorr::CorrectValue(k, 10, -999, true, 5, 4), 11.7, 1e-12);
  EXPECT_NEAR(precicorr::CorrectValue(k, 10, -999, true, 0.1, 4), 11.7, 1e-12);
  EXPECT_NEAR(precicorr::CorrectValue(k, 10, -999, true, 0, 4), 16.0, 1e-12);   // exactly at the threshold: snow
  EXPECT_NEAR(precicorr::CorrectValue(k, 10, -999, true, -3, 0), 12.0, 1e-12);  // no wind: the constant alone
  EXPECT_NEAR(precicorr::CorrectValue(k, 10, -999, false, -3, 4), 11.7, 1e-12);  // no temperature: rain
  // Missing values stay missing; the bound itself is a value.
  EXPECT_EQ(precicorr::CorrectValue(k, -1000, -999, true, 5, 4), -1000);
  EXPECT_NEAR(precicorr::CorrectValue(k, -999, -999, true, 5, 0), -999 * 1.05, 1e-9);
  // Invalid forcings: a temperature counts as rain, a wind speed as calm.
  EXPECT_EQ(precicorr::TemperatureOrRain(-1000, 999, 0.5), 1.5);
  EXPECT_EQ(precicorr::TemperatureOrRain(-999, 999, 0.5), -999);
  EXPECT_EQ(precicorr::WindOrCalm(-1000, 999), 0);
  EXPECT_EQ(precicorr::WindOrCalm(3, 999), 3);
}

TEST(PrecipitationRefit, LeastSquaresLine) {
  double a = 7, b = 9;
  precicorr::FitLine({0, 1, 2, 3}, {1, 3, 5, 7}, a, b);
  EXPECT_NEAR(b, 2, 1e-12);
  EXPECT_NEAR(a, 1, 1e-12);
  precicorr::FitLine({0, 1, 2}, {0, 1, 5}, a, b);  // not on a line: the fit
  EXPECT_NEAR(b, 2.5, 1e-12);
  EXPECT_NEAR(a, -0.5, 1e-12);
  a = 7, b = 9;
  precicorr::FitLine({}, {}, a, b);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 9);
}

// A profile with three segments meeting at 500 and 1500.
Profile ThreeSegments() {
  Profile p;
  p.lim1 = 500;
  p.lim2 = 1500;
  p.a[1] = 1, p.b[1] = 0.002;      // 2 at 500
  p.a[2] = 1.5, p.b[2] = 0.001;    // 2 at 500, 3 at 1500
  p.a[3] = -1.5, p.b[3] = 0.003;   // 3 at 1500
  return p;
}

TEST(PrecipitationRefit, ConstantFactorScalesEverySegment) {
  Profile p = ThreeSegments();
  std::vector<double> asked;
  precicorr::RefitProfile(p, 2500, [&](double h) {
    asked.push_back(h);
    return 1.1;
  });
  EXPECT_NEAR(p.a[1], 1.1, 1e-9);
  EXPECT_NEAR(p.b[1], 0.0022, 1e-12);
  EXPECT_NEAR(p.a[3], -1.65, 1e-9);
  EXPECT_NEAR(p.b[3], 0.0033, 1e-12);
  // Segment 2 joins the corrected ends 2.2 at 500 and 3.3 at 1500.
  EXPECT_NEAR(p.b[2], 0.0011, 1e-12);
  EXPECT_NEAR(p.a[2] + p.b[2] * 500, 2.2, 1e-9);
  EXPECT_EQ(p.lim2, 1500);
  // Segment 1 at 0, 50, ..., 500; segment 3 at 1500, 1600, ..., 3000 (up to twice lim2).
  ASSERT_EQ(asked.size(), 11u + 16u);
  EXPECT_EQ(asked.front(), 0);
  EXPECT_NEAR(asked[10], 500, 1e-9);
  EXPECT_EQ(asked[11], 1500);
  EXPECT_NEAR(asked.back(), 3000, 1e-9);
}

TEST(PrecipitationRefit, WithoutLowerSegment) {
  // lim1 = 0: segment 2 is refitted on 0..lim2, then lim2 moves to the crossing.
  Profile p = ThreeSegments();
  p.lim1 = 0;
  const auto snowAbove1000 = [](double h) { return h > 1000 ? 1.2 : 1.0; };
  precicorr::RefitProfile(p, 2500, snowAbove1000);
  EXPECT_EQ(p.a[1], 1);  // segment 1 untouched
  EXPECT_NEAR(p.a[3], -1.5 * 1.2, 1e-9);
  EXPECT_NEAR(p.b[3], 0.003 * 1.2, 1e-12);
  EXPECT_NEAR(p.lim2, (p.a[2] - p.a[3]) / (p.b[3] - p.b[2]), 1e-9);
  EXPECT_NE(p.lim2, 1500);

  // Parallel segments 2 and 3 keep lim2.
  Profile q = ThreeSegments();
  q.lim1 = 0;
  q.b[3] = q.b[2] + 0.00005;
  precicorr::RefitProfile(q, 2500, [](double) { return 1.0; });
  EXPECT_EQ(q.lim2, 1500);

  // lim1 = lim2 = 0: only segment 3 is refitted (0 .. maximum elevation),
  // then lim2 moves to the crossing of segments 2 and 3.
  Profile r = ThreeSegments();
  r.lim1 = 0;
  r.lim2 = 0;
  int calls = 0;
  precicorr::RefitProfile(r, 2000, [&](double) {
    ++calls;
    return 2.0;
  });
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(r.a[1], 1);
  EXPECT_EQ(r.b[1], 0.002);
  EXPECT_EQ(r.a[2], 1.5);
  EXPECT_EQ(r.b[2], 0.001);
  EXPECT_NEAR(r.a[3], -3, 1e-9);
  EXPECT_NEAR(r.b[3], 0.006, 1e-12);
  EXPECT_NEAR(r.lim2, (1.5 + 3) / (0.006 - 0.001), 1e-6);

  // A segment 1 without slope is not refitted; segment 2 is redrawn through the ends.
  Profile s = ThreeSegments();
  s.b[1] = 0;
  precicorr::RefitProfile(s, 2500, [](double) { return 1.0; });
  EXPECT_EQ(s.a[1], 1);
  EXPECT_NEAR(s.b[2], (3 - 1) / 1000.0, 1e-12);
  EXPECT_NEAR(s.a[2], 1 - s.b[2] * 500, 1e-9);
}

// An input with chosen stations whose point values come from a function.
class PointInput : public meteointerpol {
 public:
  PointInput(diagstream* d, const std::string& name, const SubModelSetup& s, int method_,
             std::function<double(double, double, double)> f)
      : meteointerpol(d, name, s), value(std::move(f)) {
    SetStationsForTest(1, {100, 200, 300}, {10, 20, 30}, {400, 800, 1200}, {10, 10, 10}, 999, method_);
  }
  double InterpolateAtPoint(double*, double x, double y, double z) override {
    points.push_back({x, y, z});
    return value(x, y, z);
  }
  void SetProfile(const Profile& p) {
    regression.lim1 = p.lim1;
    regression.lim2 = p.lim2;
    regression.a1 = p.a[1], regression.a2 = p.a[2], regression.a3 = p.a[3];
    regression.b1 = p.b[1], regression.b2 = p.b[2], regression.b3 = p.b[3];
  }
  std::function<double(double, double, double)> value;
  std::vector<std::array<double, 3>> points;
};

class PrecipitationCorrection : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    WriteControl("[precipitation_correction]\n1 do_it\n0 Grenztemperatur\n1.05\n0.03\n1.2\n0.1\n");
    inputs.assign(1, nullptr);
    names.assign(1, "");
  }

  PointInput& AddInput(const std::string& name, int method, std::function<double(double, double, double)> f,
                       int gridIndex) {
    owned.push_back(std::make_unique<PointInput>(diag.get(), name, setup, method, std::move(f)));
    inputs.push_back(owned.back().get());
    names.push_back(name);
    AddGrid(gridIndex, name, name + ".asc");
    return *owned.back();
  }

  // The array handed over lives only as long as the call, as in the application.
  int Make() {
    int error = -1;
    std::vector<meteointerpol*> array = inputs;
    correction = std::make_unique<precicorrclass>(error, diag.get(), nullptr, 0, "precipitation_correction", setup,
                                                  array.data(), names, static_cast<int>(array.size()) - 1);
    std::fill(array.begin(), array.end(), nullptr);
    if (error == 0) correction->SetMaxElevation(2000);
    return error;
  }

  std::vector<std::unique_ptr<PointInput>> owned;
  std::vector<meteointerpol*> inputs;
  std::vector<std::string> names;
  std::unique_ptr<precicorrclass> correction;
};

TEST_F(PrecipitationCorrection, StationsWithTemperatureAndWindAtTheirPlaces) {
  PointInput& p = AddInput("precipitation", 1, [](double, double, double) { return 0.0; }, 2);
  // Snow at the highest station (0 exactly), rain below; no valid wind at the first.
  PointInput& t = AddInput("temperature", 1, [](double, double, double z) { return z >= 1200 ? 0.0 : 0.1; }, 3);
  AddInput("wind_speed", 1, [](double x, double, double) { return x == 100 ? -1000.0 : 4.0; }, 4);
  p.StationValues(1)[1] = -1000;  // missing
  ASSERT_EQ(Make(), 0);
  EXPECT_FALSE(correction->precipitationAsGrid);
  correction->CorrectStationPrecipitation();
  const double* v = p.StationValues(1);
  EXPECT_NEAR(v[0], 10.5, 1e-12);  // rain, calm
  EXPECT_EQ(v[1], -1000);
  EXPECT_NEAR(v[2], 16.0, 1e-12);  // snow with wind 4
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_EQ(t.points[2], (std::array<double, 3>{300, 30, 1200}));
  // The grid is left to the interpolation.
  correction->CorrectPrecipitationGrid();
  EXPECT_EQ(table[2].grid[1][1], 0);
}

TEST_F(PrecipitationCorrection, RegressionRefittedOnElevationsAlone) {
  PointInput& p = AddInput("precipitation", 3, [](double, double, double) { return 0.0; }, 2);
  // Invalid temperature (counts as rain) below 1000, snow above; no wind input.
  PointInput& t = AddInput("temperature", 1, [](double, double, double z) { return z > 1000 ? -5.0 : -2000.0; }, 3);
  p.SetProfile(ThreeSegments());
  ASSERT_EQ(Make(), 0);
  EXPECT_TRUE(correction->WindMissing());
  correction->CorrectStationPrecipitation();
  // Stations: rain at 400 and 800, snow at 1200.
  EXPECT_NEAR(p.StationValues(1)[0], 10.5, 1e-12);
  EXPECT_NEAR(p.StationValues(1)[2], 12.0, 1e-12);
  Profile expected = ThreeSegments();
  precicorr::RefitProfile(expected, 2000, [](double h) { return h > 1000 ? 1.2 : 1.05; });
  double lim1 = 0, lim2 = 0, a[4], b[4];
  p.GetRegressionParameters(1, lim1, lim2, a, b);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(a[k], expected.a[k], 1e-9);
    EXPECT_NEAR(b[k], expected.b[k], 1e-12);
  }
  EXPECT_NEAR(lim2, expected.lim2, 1e-9);
  // Profile points carry the grid's nodata value as coordinates.
  ASSERT_GT(t.points.size(), 3u);
  EXPECT_EQ(t.points[3][0], -9999);
  EXPECT_EQ(t.points[3][1], -9999);

  // A missing profile is not refitted.
  Profile missing = ThreeSegments();
  missing.a[1] = -1000;
  p.SetProfile(missing);
  correction->CorrectStationPrecipitation();
  p.GetRegressionParameters(1, lim1, lim2, a, b);
  EXPECT_EQ(a[1], -1000);
  EXPECT_EQ(b[3], 0.003);
}

TEST_F(PrecipitationCorrection, WindAsAStandardGridSwitchesToTheGridMode) {
  PointInput& p = AddInput("precipitation", 1, [](double, double, double) { return 0.0; }, 2);
  AddInput("temperature", 1, [](double, double, double) { return 5.0; }, 3);
  double** wind = AddGrid(4, "wind_speed", "wind.asc");
  double** precipitation = table[2].grid;
  double** temperature = table[3].grid;
  for (int c = 1; c <= 3; ++c) {
    precipitation[1][c] = precipitation[2][c] = 10;
    temperature[1][c] = c == 1 ? 0.0 : 5.0;
    wind[1][c] = wind[2][c] = 4;
  }
  precipitation[2][2] = -1000;  // missing
  zoneGrid[2][3] = -9999;       // outside the basin
  precipitation[2][3] = -9999;
  ASSERT_EQ(Make(), 0);
  EXPECT_TRUE(correction->precipitationAsGrid);
  correction->CorrectStationPrecipitation();
  EXPECT_EQ(p.StationValues(1)[0], 10);
  correction->CorrectPrecipitationGrid();
  EXPECT_NEAR(precipitation[1][1], 16.0, 1e-12);
  EXPECT_NEAR(precipitation[1][2], 11.7, 1e-12);
  EXPECT_EQ(precipitation[2][2], -1000);
  EXPECT_EQ(precipitation[2][3], -9999);
}

TEST_F(PrecipitationCorrection, GridModeWithoutInputsOrForcings) {
  // No precipitation input: grid mode; no temperature or wind: rain, calm.
  double** precipitation = AddGrid(2, "precipitation", "p.asc");
  precipitation[1][1] = 10;
  precipitation[1][2] = -9999;
  ASSERT_EQ(Make(), 0);
  EXPECT_TRUE(correction->precipitationAsGrid);
  EXPECT_TRUE(correction->TemperatureMissing());
  EXPECT_TRUE(correction->WindMissing());
  correction->CorrectPrecipitationGrid();
  EXPECT_NEAR(precipitation[1][1], 10.5, 1e-12);
  EXPECT_EQ(precipitation[1][2], -9999);
  correction->DeleteModule();
}

TEST_F(PrecipitationCorrection, MethodNineInputsAndFailures) {
  AddInput("precipitation", 1, [](double, double, double) { return 0.0; }, 2);
  AddInput("temperature", 9, [](double, double, double) { return 0.0; }, 3);
  ASSERT_EQ(Make(), 0);
  EXPECT_TRUE(correction->precipitationAsGrid);

  // do_it 0 needs no precipitation grid and corrects nothing.
  table[2] = gridtableentry{};
  WriteControl("[precipitation_correction]\n0 do_it\n0\n1.05\n0.03\n1.2\n0.1\n");
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(correction->do_it, 0);
  EXPECT_FALSE(correction->precipitationAsGrid);
  correction->CorrectStationPrecipitation();
  correction->CorrectPrecipitationGrid();

  WriteControl("[precipitation_correction]\n1 do_it\n0\n1.05\n0.03\n1.2\n0.1\n");
  EXPECT_EQ(Make(), 33);
  WriteControl("[other]\n1\n");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [precipitation_correction]; (EOF)not found!"));
  WriteControl("[precipitation_correction]\n1 do_it\n0\n1.05\n0.03\nx\n0.1\n");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "error in control file, Konstante Schnee fuer [precipitation_correction]"));
}

}  // namespace
