// Elevation profiles: evaluation of the three segments and the trend plane,
// the EDR fit from station values (groups, clusters, inversions, fixed
// gradient above, trend) and the cases where the fit is undefined.
#include <gtest/gtest.h>

#include <cmath>

#include "meteo/regression.h"
#include "test_interp_support.h"

namespace test_interp_regression {

using interp_test::Stations;
using meteo::EdrSettings;
using meteo::FitResult;
using meteo::RegressionSet;

constexpr double kNodata = 9999.0;
constexpr double kMissing = -kNodata - 1.0;
constexpr double kGridNodata = -9999.0;

double Eval(const RegressionSet& r, double z, double x = 0.0, double y = 0.0) {
  return meteo::EvaluateRegression(r, kNodata, kGridNodata, x, y, z);
}

EdrSettings Edr(double lower, double upper, double tolerance = 0.0, int overlap = 0, double cluster = 0.0,
                double lapseAbove = -9999.0) {
  return {lower, upper, tolerance, overlap, cluster, lapseAbove, kNodata};
}

// Stations on one line x = y, so that no trend plane can be fitted.
Stations OnALine(std::initializer_list<std::pair<double, double>> elevationValue) {
  Stations s;
  double k = 0.0;
  for (const auto& [z, v] : elevationValue) {
    s.Add(1000.0 * k, 1000.0 * k, z, v);
    k += 1.0;
  }
  return s;
}

TEST(Regression, EvaluatesTheThreeSegmentsAndTheTrend) {
  const RegressionSet r{10.0, -0.01, 500.0, 4.0, 0.002, 1500.0, 20.0, -0.006, kMissing, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(Eval(r, 200.0), 10.0 - 2.0);
  EXPECT_DOUBLE_EQ(Eval(r, 500.0), 4.0 + 1.0);   // at lim1: middle segment
  EXPECT_DOUBLE_EQ(Eval(r, 1500.0), 4.0 + 3.0);  // at lim2: middle segment
  EXPECT_DOUBLE_EQ(Eval(r, 2000.0), 20.0 - 12.0);
  // The trend replaces a1 and shifts the other intercepts alike.
  RegressionSet t = r;
  t.c1 = 1.0;
  t.c2 = 0.001;
  t.c3 = -0.002;
  const double shift = 1.0 + 0.001 * 3000.0 - 0.002 * 1000.0 - 10.0;
  for (double z : {200.0, 800.0, 2000.0}) EXPECT_NEAR(Eval(t, z, 3000.0, 1000.0), Eval(r, z) + shift, 1e-12) << z;
  // A cell without coordinates gets no trend; one without elevation, or a
  // missing a1, gives the marker.
  EXPECT_DOUBLE_EQ(Eval(t, 800.0, kGridNodata, 1000.0), Eval(r, 800.0));
  EXPECT_EQ(Eval(r, kGridNodata), kMissing);
  t.a1 = -10000.5;
  EXPECT_EQ(Eval(t, 800.0), kMissing);
}

TEST(Regression, Determinant) {
  const double p[3] = {2.0, 0.0, 1.0}, q[3] = {1.0, 3.0, 0.0}, r[3] = {0.0, 1.0, 4.0};
  // Columns p, q, r: 2*(12-0) - 1*(0-1) + 0 = 25.
  EXPECT_DOUBLE_EQ(meteo::Determinant3x3(p, q, r), 25.0);
  EXPECT_DOUBLE_EQ(meteo::Determinant3x3(p, p, r), 0.0);
}

TEST(Edr, AllStationsBelowTheInversionGiveOneLine) {
  const Stations s = OnALine({{200.0, 10.0}, {400.0, 8.0}, {600.0, 6.0}});
  RegressionSet r{};
  ASSERT_EQ(meteo::CalcElevationRegression(s.View(), Edr(1000.0, 1500.0), r), FitResult::Fitted);
  EXPECT_EQ(r.lim1, 0.0);
  EXPECT_EQ(r.lim2, 1000.0);
  for (double z : {0.0, 300.0, 1000.0, 2500.0}) EXPECT_NEAR(Eval(r, z), 12.0 - 0.01 * z, 1e-9) << z;
  EXPECT_NEAR(Eval(r, -200.0), 12.0, 1e-9);
  EXPECT_EQ(r.c1, kMissing);  // three stations: no trend
}

TEST(Edr, ClustersAndSingleStationsOnEachSide) {
  RegressionSet r{};
  // Two lower stations 20 m apart collapse to one at 510 m with their mean;
  // with the single upper station at 1510 m the line runs through both.
  const Stations cluster = OnALine({{500.0, 10.0}, {520.0, 12.0}, {1510.0, 1.0}});
  ASSERT_EQ(meteo::CalcElevationRegression(cluster.View(), Edr(1000.0, 2000.0, 0.0, 0, 50.0), r),
            FitResult::Fitted);
  // The station at 520 m also serves the upper fit (it had one station), so
  // the upper line runs through (520, 12) and (1510, 1); the lower line from
  // the pseudo-station at 510 m meets it at the lower inversion.
  const double atInversion = 12.0 - 480.0 * 11.0 / 990.0;
  EXPECT_NEAR(Eval(r, 510.0), 11.0, 1e-9);
  EXPECT_NEAR(Eval(r, 755.0), (11.0 + atInversion) / 2.0, 1e-9);
  EXPECT_NEAR(Eval(r, 1000.0), atInversion, 1e-9);
  EXPECT_NEAR(Eval(r, 1510.0), 1.0, 1e-9);

  // One station on each side, 300 m apart, cluster range 100: one line.
  const Stations pair = OnALine({{850.0, 8.0}, {1150.0, 5.0}});
  ASSERT_EQ(meteo::CalcElevationRegression(pair.View(), Edr(1000.0, 2000.0, 0.0, 0, 100.0), r),
            FitResult::Fitted);
  for (double z : {850.0, 1000.0, 1150.0, 1600.0}) EXPECT_NEAR(Eval(r, z), 8.0 - 0.01 * (z - 850.0), 1e-9) << z;
  // 50 m apart: both serve both sides, fall within the cluster range and
  // become one pseudo-station: a constant.
  const Stations close = OnALine({{980.0, 8.0}, {1030.0, 5.0}});
  ASSERT_EQ(meteo::CalcElevationRegression(close.View(), Edr(1000.0, 2000.0, 0.0, 0, 100.0), r),
            FitResult::Fitted);
  for (double z : {0.0, 980.0, 3000.0}) EXPECT_NEAR(Eval(r, z), 6.5, 1e-12) << z;
  // A single station: its constant everywhere.
  const Stations single = OnALine({{1200.0, 3.0}});
  ASSERT_EQ(meteo::CalcElevationRegression(single.View(), Edr(1000.0, 2000.0), r), FitResult::Fitted);
  for (double z : {0.0, 3000.0}) EXPECT_DOUBLE_EQ(Eval(r, z), 3.0);
}

TEST(Edr, CrossingInsideTheLayerOrAnInversionLayer) {
  RegressionSet r{};
  // Lower line 20 - 0.01 z, upper line 2 + 0.002 z: they cross at 1500 m.
  const Stations crossing =
      OnALine({{200.0, 18.0}, {600.0, 14.0}, {900.0, 11.0}, {1600.0, 5.2}, {2000.0, 6.0}, {2400.0, 6.8}});
  ASSERT_EQ(meteo::CalcElevationRegression(crossing.View(), Edr(1000.0, 1400.0, 200.0), r), FitResult::Fitted);
  EXPECT_EQ(r.lim1, 0.0);
  EXPECT_NEAR(r.lim2, 1500.0, 1e-6);
  EXPECT_NEAR(Eval(r, 1200.0), 8.0, 1e-9);
  EXPECT_NEAR(Eval(r, 1800.0), 5.6, 1e-9);
  EXPECT_NEAR(Eval(r, -100.0), 20.0, 1e-9);
  // Tolerance 50: the crossing lies outside; lower line up to 1000 m, a
  // straight connection to the upper line's value at 1400 m, upper line above.
  ASSERT_EQ(meteo::CalcElevationRegression(crossing.View(), Edr(1000.0, 1400.0, 50.0), r), FitResult::Fitted);
  EXPECT_EQ(r.lim1, 1000.0);
  EXPECT_EQ(r.lim2, 1400.0);
  EXPECT_NEAR(Eval(r, 500.0), 15.0, 1e-9);
  EXPECT_NEAR(Eval(r, 1000.0), 10.0, 1e-9);
  EXPECT_NEAR(Eval(r, 1200.0), (10.0 + 4.8) / 2.0, 1e-9);
  EXPECT_NEAR(Eval(r, 1400.0), 4.8, 1e-9);
  EXPECT_NEAR(Eval(r, 2000.0), 6.0, 1e-9);
  // A fixed gradient above: from the value at lim2 on with -0.0065.
  ASSERT_EQ(meteo::CalcElevationRegression(crossing.View(), Edr(1000.0, 1400.0, 50.0, 0, 0.0, -0.0065), r),
            FitResult::Fitted);
  EXPECT_NEAR(Eval(r, 2400.0), 4.8 - 6.5, 1e-9);
  EXPECT_NEAR(Eval(r, 1200.0), 7.4, 1e-9);
}

TEST(Edr, TrendPlaneFromFourStations) {
  // Values 10 - 0.005 z + 0.001 x - 0.002 y, with elevations uncorrelated
  // with the coordinates: the profile takes the elevation part, the trend
  // the rest.
  Stations s;
  const double pts[6][3] = {{0, 0, 300},       {4000, 0, 300},    {0, 4000, 300},
                            {4000, 4000, 300}, {2000, 2000, 100}, {2000, 2000, 500}};
  for (const auto& q : pts) s.Add(q[0], q[1], q[2], 10.0 - 0.005 * q[2] + 0.001 * q[0] - 0.002 * q[1]);
  RegressionSet r{};
  ASSERT_EQ(meteo::CalcElevationRegression(s.View(), Edr(1000.0, 1500.0), r), FitResult::Fitted);
  ASSERT_NE(r.c1, kMissing);
  EXPECT_NEAR(r.c2, 0.001, 1e-9);
  EXPECT_NEAR(r.c3, -0.002, 1e-9);
  EXPECT_NEAR(Eval(r, 700.0, 1000.0, 2000.0), 10.0 - 3.5 + 1.0 - 4.0, 1e-6);
  // The same stations far out in map coordinates: the same gradients.
  Stations shifted = s;
  for (auto& x : shifted.x) x += 3.5e6;
  for (auto& y : shifted.y) y += 5.8e6;
  ASSERT_EQ(meteo::CalcElevationRegression(shifted.View(), Edr(1000.0, 1500.0), r), FitResult::Fitted);
  EXPECT_NEAR(r.c2, 0.001, 1e-9);
  EXPECT_NEAR(r.c3, -0.002, 1e-9);
  // Four stations on one line: no trend, the profile stands.
  const Stations line = OnALine({{200.0, 10.0}, {400.0, 8.0}, {600.0, 6.0}, {800.0, 4.0}});
  ASSERT_EQ(meteo::CalcElevationRegression(line.View(), Edr(1000.0, 1500.0), r), FitResult::Fitted);
  EXPECT_EQ(r.c1, kMissing);
  EXPECT_NEAR(Eval(r, 500.0), 7.0, 1e-9);
}

TEST(Edr, NoValidStationAndUndefinedProfiles) {
  RegressionSet r{};
  const Stations none = OnALine({{200.0, -10000.0}, {400.0, -9999.0}});  // the fit needs v > -nodata
  ASSERT_EQ(meteo::CalcElevationRegression(none.View(), Edr(1000.0, 1500.0), r), FitResult::NoValidStation);
  EXPECT_EQ(r.a1, kMissing);
  EXPECT_EQ(r.lim2, kMissing);
  EXPECT_EQ(Eval(r, 500.0), kMissing);

  const RegressionSet kept{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  struct Case {
    const char* what;
    Stations s;
    EdrSettings p;
  } cases[] = {
      // One lower station exactly at the lower inversion, two upper ones.
      // (The station at 1100 m is missing in this step, so no upper station
      // joins the lower group.)
      {"single lower station at the inversion",
       OnALine({{1000.0, 5.0}, {1100.0, -10000.0}, {1500.0, 3.0}, {2000.0, 1.0}}),
       Edr(1000.0, 1800.0, 0.0, 0, 0.0)},
      // Equal limits and a crossing outside: an inversion layer of no thickness.
      {"equal inversion limits",
       OnALine({{200.0, 18.0}, {600.0, 14.0}, {900.0, 11.0}, {1600.0, 5.2}, {2000.0, 6.0}, {2400.0, 6.8}}),
       Edr(1000.0, 1000.0, 0.0)},
      // Two lower stations at one elevation that no cluster rule merges.
      {"lower group at one elevation", OnALine({{300.0, 5.0}, {300.0, 7.0}, {1500.0, 3.0}, {2000.0, 1.0}}),
       Edr(1000.0, 1800.0, 0.0, 0, 0.0)},
  };
  for (const auto& c : cases) {
    RegressionSet out = kept;
    EXPECT_EQ(meteo::CalcElevationRegression(c.s.View(), c.p, out), FitResult::Undefined) << c.what;
    EXPECT_EQ(out.a1, kept.a1) << c.what;
    EXPECT_EQ(out.c3, kept.c3) << c.what;
  }
}

TEST(Edr, OverlapAddsTheNeighboursOfTheInversion) {
  // Lower 10 - 0.01 z through 200..800 m; upper 4 + 0.001 z through
  // 1200..1600 m. With overlap the station at 800 m also enters the upper
  // fit and the one at 1200 m the lower fit, which moves both lines.
  const Stations s = OnALine({{200.0, 8.0}, {500.0, 5.0}, {800.0, 2.0}, {1200.0, 5.2}, {1600.0, 5.6}});
  RegressionSet without{}, with{};
  ASSERT_EQ(meteo::CalcElevationRegression(s.View(), Edr(1000.0, 3000.0, 5000.0, 0), without), FitResult::Fitted);
  ASSERT_EQ(meteo::CalcElevationRegression(s.View(), Edr(1000.0, 3000.0, 5000.0, 1), with), FitResult::Fitted);
  EXPECT_NEAR(Eval(without, 500.0), 5.0, 1e-9);
  EXPECT_NEAR(Eval(without, 1600.0), 5.6, 1e-9);
  EXPECT_GT(std::abs(Eval(with, 500.0) - 5.0), 0.1);
  EXPECT_GT(std::abs(Eval(with, 1600.0) - 5.6), 0.01);
}

}  // namespace
