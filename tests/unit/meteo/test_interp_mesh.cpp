// Station-mesh kernels: spacing, orientation, box search, corner stations
// and the bilinear value with its inverse-distance fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "meteo/idw.h"
#include "meteo/mesh.h"
#include "test_files.h"
#include "test_interp_support.h"
#include "test_scratch.h"

namespace test_interp_mesh {

using meteo::LookupStations;
using meteo::StationView;

using interp_test::Stations;

// Mesh of nx x ny stations, spacing h, lower-left at the origin, turned by
// angleDegrees about the origin, stored row by row from the bottom; value f(i, j).
template <class F>
Stations Mesh(int nx, int ny, double h, double angleDegrees, F f) {
  Stations s;
  const double a = angleDegrees * M_PI / 180.0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      s.AddFlat(i * h * std::cos(a) - j * h * std::sin(a), i * h * std::sin(a) + j * h * std::cos(a), f(i, j));
  return s;
}
Stations Mesh(int nx, int ny, double h, double angleDegrees = 0) {
  return Mesh(nx, ny, h, angleDegrees, [](int i, int j) { return 10.0 * i + j; });
}

// A log stream writing into a temporary directory.
class MeshLog : public scratch::ScratchTest {
 protected:
  // The whole diagnostics file: the log ends first.
  std::string Log() {
    diag.reset();
    return ScratchTest::Log();
  }
};

// Plain 1/d^2 weighting over the valid stations, written out for the checks.
double HandIdw(const Stations& s, double px, double py, double nodata) {
  double sw = 0, swv = 0;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (s.value[i] < -nodata) continue;
    double d2 = (s.xr[i] - px) * (s.xr[i] - px) + (s.yr[i] - py) * (s.yr[i] - py);
    if (d2 == 0) d2 = 1;
    sw += 1 / d2;
    swv += s.value[i] / d2;
  }
  return swv / sw;
}

TEST_F(MeshLog, AverageSpacingOfAMeshAndOfALoneStation) {
  const Stations mesh = Mesh(3, 3, 10000);
  const meteo::MeshSpacing m = meteo::CalcAverageStationDistances(*diag, mesh.View());
  EXPECT_DOUBLE_EQ(m.sx, 10000);
  EXPECT_DOUBLE_EQ(m.sy, 10000);
  EXPECT_DOUBLE_EQ(m.t, 0.25);

  // Unequal spacings: columns 1000 apart, rows 3000 apart.
  Stations wide;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) wide.AddFlat(1000.0 * i, 3000.0 * j);
  const meteo::MeshSpacing w = meteo::CalcAverageStationDistances(*diag, wide.View());
  EXPECT_DOUBLE_EQ(w.sx, 1000);
  EXPECT_DOUBLE_EQ(w.sy, 3000);

  Stations lone;
  lone.AddFlat(5, 5);
  const meteo::MeshSpacing l = meteo::CalcAverageStationDistances(*diag, lone.View());
  EXPECT_EQ(l.sx, -9999);
  EXPECT_EQ(l.sy, -9999);

  const std::string log = Log();
  EXPECT_NE(log.find("calculating the average east-west and north-south distance to the next station..."),
            std::string::npos);
  EXPECT_NE(log.find("avg. east-west distance: 10000 m"), std::string::npos);
  EXPECT_NE(log.find("avg. north-south distance: 3000 m"), std::string::npos);
  EXPECT_NE(log.find("avg. east-west distance: -9999 m"), std::string::npos);
}

TEST(MeshOrientation, TurnedMeshesGiveTheirAngle) {
  struct Case {
    double angle, slope, ratio;
  } cases[] = {{0, 0, 1.0}, {20, 20, 0.995}, {30, 30, 0.995}, {25, 25, 0.995}, {10, 10, 0.995}};
  for (const Case& c : cases) {
    const Stations s = Mesh(5, 4, 10000, c.angle);
    const meteo::MeshOrientation o = meteo::DetectMeshOrientation(s.View());
    EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-6) << c.angle;
    EXPECT_DOUBLE_EQ(o.ratio, c.ratio) << c.angle;
  }
  // A mesh turned by -20 degrees is also one turned by 70: either axis may win.
  const meteo::MeshOrientation o = meteo::DetectMeshOrientation(Mesh(5, 4, 10000, -20).View());
  EXPECT_NEAR(std::fmod(o.slopeDegrees + 180, 90), 70, 1e-6);
  EXPECT_DOUBLE_EQ(o.ratio, 0.995);
}

TEST(MeshOrientation, StationWithoutAcceptableNeighbourIsLeftOut) {
  // The second station's only candidate already chose it: only the first
  // station's direction (45 degrees) counts.
  Stations two;
  two.AddFlat(0, 0);
  two.AddFlat(1000, 1000);
  const meteo::MeshOrientation o = meteo::DetectMeshOrientation(two.View());
  EXPECT_NEAR(o.slopeDegrees, 45, 1e-9);
  EXPECT_DOUBLE_EQ(o.ratio, 0.995);

  Stations one;
  one.AddFlat(0, 0);
  const meteo::MeshOrientation lone = meteo::DetectMeshOrientation(one.View());
  EXPECT_EQ(lone.slopeDegrees, 0);
  EXPECT_EQ(lone.ratio, 1.0);
}

TEST(FindStationInBox, StrictBoundsAndFileOrder) {
  Stations s;
  s.AddFlat(10, 10);
  s.AddFlat(5, 5);
  s.AddFlat(6, 6);
  const StationView v = s.View();
  EXPECT_EQ(meteo::FindStationInBox(v, 0, 0, 4, 7, 4, 7), 2);  // 5 and 6 inside: the first in file order
  EXPECT_EQ(meteo::FindStationInBox(v, 0, 0, 5, 7, 4, 7), 3);  // x = 5 lies on the bound
  EXPECT_EQ(meteo::FindStationInBox(v, 0, 0, 6, 10, 0, 10), 0);  // 10 on the upper bound, 6 on the lower
  EXPECT_EQ(meteo::FindStationInBox(v, 10, 10, -1, 1, -1, 1), 1);
  EXPECT_EQ(meteo::FindStationInBox(StationView{}, 0, 0, -1, 1, -1, 1), 0);
}

// Stations of the 3 x 3 mesh (10 km) by mesh position, 1-based file numbers.
int At(int i, int j) { return j * 3 + i + 1; }

TEST(LookupStations, CornersInEveryQuadrantAndFromTheTable) {
  const Stations mesh = Mesh(3, 3, 10000);
  const StationView v = mesh.View();
  const meteo::MeshSpacing m{10000, 10000, 0.25};
  const LookupStations expected{At(1, 1), At(0, 1), At(0, 0), At(1, 0)};
  // Points in the lower-left mesh cell, each nearest to another corner.
  const double points[][2] = {{2500, 2500}, {7500, 2500}, {2500, 7500}, {7500, 7500}, {5000, 5000}};
  const meteo::LookupStationTable table(v, v, m);
  for (const auto& p : points) {
    const LookupStations c = meteo::ChooseLookupStationsForCell(v, v, m, p[0], p[1]);
    EXPECT_EQ(c.upperRight, expected.upperRight) << p[0] << " " << p[1];
    EXPECT_EQ(c.upperLeft, expected.upperLeft) << p[0] << " " << p[1];
    EXPECT_EQ(c.lowerLeft, expected.lowerLeft) << p[0] << " " << p[1];
    EXPECT_EQ(c.lowerRight, expected.lowerRight) << p[0] << " " << p[1];
  }
  // A point left of the mesh: the left-hand search finds nothing.
  const LookupStations out = meteo::ChooseLookupStationsForCell(v, v, m, -3000, 12000);
  EXPECT_EQ(out.lowerRight, At(0, 1));
  EXPECT_EQ(out.upperRight, At(0, 2));
  EXPECT_EQ(out.upperLeft, 0);
  EXPECT_EQ(out.lowerLeft, 0);

  // The table gives the per-cell choice everywhere, also on a turned mesh
  // with stations listed in another order and searches that find nothing.
  Stations turned = Mesh(4, 3, 10000, 30);
  std::swap(turned.x[1], turned.x[7]);
  std::swap(turned.y[1], turned.y[7]);
  turned.Rotate(30 * meteo::kDegToRad);
  for (const Stations* s : {&mesh, static_cast<const Stations*>(&turned)}) {
    const StationView sv = s->View();
    const meteo::LookupStationTable t(sv, sv, m);
    for (double x = -15000; x <= 45000; x += 1300) {
      for (double y = -15000; y <= 35000; y += 1700) {
        const LookupStations a = meteo::ChooseLookupStationsForCell(sv, sv, m, x, y);
        const LookupStations b = t.ForCell(x, y);
        ASSERT_TRUE(a.upperRight == b.upperRight && a.upperLeft == b.upperLeft && a.lowerLeft == b.lowerLeft &&
                    a.lowerRight == b.lowerRight)
            << x << " " << y;
      }
    }
  }
}

// First nearest point by a pass over all points.
int BruteNearest(const std::vector<double>& x, const std::vector<double>& y, double px, double py) {
  int best = -1;
  double bestS = 1e30;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d2 = (x[i] - px) * (x[i] - px) + (y[i] - py) * (y[i] - py);
    if (d2 < bestS) {
      bestS = d2;
      best = static_cast<int>(i);
    }
  }
  return best;
}

TEST(NearestPointIndex, SameAsAPassOverAllPoints) {
  // A lattice (ties everywhere, duplicates), scattered points, a line, one point.
  std::vector<std::vector<double>> xs, ys;
  xs.emplace_back();
  ys.emplace_back();
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 9; ++i) {
      xs[0].push_back(1000.0 * i);
      ys[0].push_back(1000.0 * j);
    }
  xs[0].push_back(3000);  // a duplicate listed later
  ys[0].push_back(2000);
  unsigned seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 100000);
  };
  xs.emplace_back();
  ys.emplace_back();
  for (int i = 0; i < 300; ++i) {
    xs[1].push_back(next());
    ys[1].push_back(next() * 0.01);  // a flat cloud
  }
  xs.push_back({0, 10, 20, 30});
  ys.push_back({5, 5, 5, 5});
  xs.push_back({42});
  ys.push_back({-7});
  for (std::size_t set = 0; set < xs.size(); ++set) {
    const meteo::NearestPointIndex index(xs[set].data(), ys[set].data(), static_cast<int>(xs[set].size()));
    for (double px = -20000; px <= 120000; px += 1250)
      for (double py = -3000; py <= 9000; py += 250)
        ASSERT_EQ(index.Nearest(px, py), BruteNearest(xs[set], ys[set], px, py)) << set << " " << px << " " << py;
  }
  EXPECT_EQ(meteo::NearestPointIndex(nullptr, nullptr, 0).Nearest(1, 1), -1);
}

class MeshBilinear : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh = Mesh(3, 3, 10000, 0, [](int i, int j) { return 1.0 + i + 7.0 * j * j; });
    weights.assign(mesh.x.size(), 0);
  }
  double At(const LookupStations& c, double x, double y) {
    return meteo::InterpolateBilinear(mesh.View(), c, idw, x, y, weights.data());
  }
  double Value(int k) const { return mesh.value[static_cast<std::size_t>(k - 1)]; }
  Stations mesh;
  meteo::IdwSettings idw = meteo::MakeIdwSettings(2.0, 1e9, 1.0, 9999);
  std::vector<double> weights;
  const meteo::MeshSpacing m{10000, 10000, 0.25};
};

TEST_F(MeshBilinear, WeightsOfTheMeshCell) {
  // 2500 right of and 5000 above the lower-left station of the upper-right mesh cell.
  const double x = 12500, y = 15000;
  const LookupStations c = meteo::ChooseLookupStationsForCell(mesh.View(), mesh.View(), m, x, y);
  ASSERT_EQ(c.lowerLeft, test_interp_mesh::At(1, 1));
  const double expected = 0.125 * Value(c.upperRight) + 0.375 * Value(c.upperLeft) + 0.375 * Value(c.lowerLeft) +
                          0.125 * Value(c.lowerRight);
  EXPECT_NEAR(At(c, x, y), expected, 1e-12);
  // At a corner the corner's value.
  EXPECT_NEAR(At(c, 10000, 20000), Value(c.upperLeft), 1e-12);
  EXPECT_DOUBLE_EQ(meteo::BilinearValue(4, 3, 2, 1, 0.25, 0.5), 0.125 * 4 + 0.375 * 3 + 0.375 * 2 + 0.125 * 1);
}

TEST_F(MeshBilinear, FallbacksToInverseDistance) {
  const LookupStations c = meteo::ChooseLookupStationsForCell(mesh.View(), mesh.View(), m, 12500, 15000);
  // A corner without a valid value: IDW of the valid stations.
  mesh.value[static_cast<std::size_t>(c.upperRight - 1)] = -9999.5;
  EXPECT_NEAR(At(c, 12500, 15000), HandIdw(mesh, 12500, 15000, 9999), 1e-9);
  EXPECT_EQ(weights[static_cast<std::size_t>(c.upperRight - 1)], 0);
  SetUp();

  // Left of the mesh: the corners on the left are missing.
  const LookupStations left = meteo::ChooseLookupStationsForCell(mesh.View(), mesh.View(), m, -3000, 12000);
  EXPECT_NEAR(At(left, -3000, 12000), HandIdw(mesh, -3000, 12000, 9999), 1e-9);

  // All corners the same station: its value, even off the station.
  const LookupStations same{5, 5, 5, 5};
  EXPECT_EQ(At(same, 123, 456), Value(5));

  // A degenerate mesh cell (upper-left above upper-right) and no valid station at all.
  const LookupStations flat{test_interp_mesh::At(1, 1), test_interp_mesh::At(1, 0), test_interp_mesh::At(0, 0),
                            test_interp_mesh::At(1, 0)};
  EXPECT_NEAR(At(flat, 4000, 3000), HandIdw(mesh, 4000, 3000, 9999), 1e-9);
  for (double& v : mesh.value) v = -10000;
  EXPECT_EQ(At(c, 12500, 15000), meteo::MissingMarker(9999));
}

TEST_F(MeshBilinear, TurnedMeshGivesTheValueOfTheUnturnedOne) {
  const auto field = [](int i, int j) { return 2.0 * i - 3.0 * j + i * j; };
  const Stations flat = Mesh(3, 3, 10000, 0, field);
  Stations turned = Mesh(3, 3, 10000, 30, field);
  const meteo::MeshOrientation o = meteo::DetectMeshOrientation(turned.View());
  ASSERT_NEAR(o.slopeDegrees, 30, 1e-6);
  const double slope = o.slopeDegrees * meteo::kDegToRad;
  turned.Rotate(slope);
  const meteo::IdwSettings p = meteo::MakeIdwSettings(2.0, 1e9, o.ratio, 9999);
  const double a = 30 * M_PI / 180;
  for (const auto& q : {std::pair{12500.0, 15000.0}, std::pair{3000.0, 7000.0}, std::pair{19000.0, 1000.0}}) {
    const double px = q.first * std::cos(a) - q.second * std::sin(a);
    const double py = q.first * std::sin(a) + q.second * std::cos(a);
    double xr = 0, yr = 0;
    meteo::RotatePoint(px, py, 0, 0, slope, xr, yr);
    const LookupStations ct = meteo::ChooseLookupStationsForCell(turned.View(), turned.View(), m, xr, yr);
    const LookupStations cf = meteo::ChooseLookupStationsForCell(flat.View(), flat.View(), m, q.first, q.second);
    EXPECT_NEAR(meteo::InterpolateBilinear(turned.View(), ct, p, xr, yr, weights.data()),
                meteo::InterpolateBilinear(flat.View(), cf, idw, q.first, q.second, weights.data()), 1e-6)
        << q.first << " " << q.second;
  }
}

TEST(MeshGradient, ValuePlusGradientTimesElevation) {
  EXPECT_NEAR(meteo::CombineWithGradient(2.0, -0.006, 1000, 9999), -4.0, 1e-12);
  EXPECT_NEAR(meteo::CombineWithGradient(10.0, 0.002, 500, 9999), 11.0, 1e-12);
  // A missing part makes the cell missing; the marker never enters as a value.
  EXPECT_EQ(meteo::CombineWithGradient(meteo::MissingMarker(99), -0.006, 1000, 99), meteo::MissingMarker(99));
  EXPECT_EQ(meteo::CombineWithGradient(2.0, meteo::MissingMarker(99), 1000, 99), meteo::MissingMarker(99));
}

}  // namespace
