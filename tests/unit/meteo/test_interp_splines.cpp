// Spline interpolation in the station mesh: the 1-D kernels, the sorting of
// the stations into mesh columns and the spline field of a step.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/memhandl.h"
#include "meteo/idw.h"
#include "meteo/mesh.h"
#include "meteo/splines.h"
#include "test_files.h"
#include "test_interp_support.h"
#include "test_scratch.h"

namespace test_interp_splines {

using meteo::SplineBracket;
using meteo::TSplines;

TEST(SplineKernels, SecondDerivativesNaturalAndClamped) {
  // Straight line: no curvature.
  const double lx[] = {0, 1, 3, 4}, ly[] = {1, 3, 7, 9};
  double y2[4], u[4];
  TSplines::SecondDerivatives(lx, ly, 0, 3, y2, u);
  for (const double v : y2) EXPECT_NEAR(v, 0, 1e-12);

  // (0,0), (1,1), (2,0), natural ends: y2 = 0, -3, 0; descending x the same.
  const double px[] = {0, 1, 2}, py[] = {0, 1, 0}, qx[] = {2, 1, 0};
  TSplines::SecondDerivatives(px, py, 0, 2, y2, u);
  EXPECT_NEAR(y2[0], 0, 1e-12);
  EXPECT_NEAR(y2[1], -3, 1e-12);
  EXPECT_NEAR(y2[2], 0, 1e-12);
  TSplines::SecondDerivatives(qx, py, 0, 2, y2, u);
  EXPECT_NEAR(y2[1], -3, 1e-12);

  // Clamped with the true end slopes, a parabola is exact: y2 = 2 everywhere.
  const double sx[] = {0, 1, 2, 3}, sy[] = {0, 1, 4, 9};
  TSplines::SecondDerivatives(sx, sy, 0, 3, y2, u, 0.0, 6.0);
  for (const double v : y2) EXPECT_NEAR(v, 2, 1e-12);

  // A sub-range leaves the rest alone; a single node has no curvature.
  double part[4] = {-1, -1, -1, -1};
  TSplines::SecondDerivatives(px, py, 1, 1, part, u);
  EXPECT_EQ(part[0], -1);
  EXPECT_EQ(part[1], 0);
}

TEST(SplineKernels, EqualNeighbouringNodesThrow82) {
  const double x[] = {0, 1, 1, 2}, y[] = {0, 1, 2, 3};
  double y2[4], u[4];
  try {
    TSplines::SecondDerivatives(x, y, 0, 3, y2, u);
    FAIL() << "expected 82";
  } catch (int code) {
    EXPECT_EQ(code, 82);
  }
}

TEST(SplineKernels, EvaluationInsideOutsideAndNextToMissing) {
  const double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1};
  double y2[4], u[4];
  TSplines::SecondDerivatives(x, y, 0, 3, y2, u);
  const double L = meteo::kSplineMissingLevel, def = -1234;
  SplineBracket b;
  EXPECT_EQ(TSplines::EvaluateSpline1D(x, y, y2, 4, -0.1, L, def, b), def);  // before the first node
  EXPECT_NEAR(TSplines::EvaluateSpline1D(x, y, y2, 4, 0, L, def, b), 0, 1e-12);  // at the first node
  EXPECT_NEAR(TSplines::EvaluateSpline1D(x, y, y2, 4, 1, L, def, b), 1, 1e-12);
  EXPECT_EQ(TSplines::EvaluateSpline1D(x, y, y2, 4, 3, L, def, b), def);  // at the last node
  EXPECT_EQ(TSplines::EvaluateSpline1D(x, y, y2, 4, 3.5, L, def, b), def);
  // Midpoint of the first interval: A = B = 1/2.
  const double expected = 0.5 * y[1] + (-0.375) * y2[1] / 6.0;
  EXPECT_NEAR(TSplines::EvaluateSpline1D(x, y, y2, 4, 0.5, L, def, b), expected, 1e-12);

  double ym[] = {0, 1, L, 1}, y2m[] = {0, 0, L, 0};
  EXPECT_EQ(TSplines::EvaluateSpline1D(x, ym, y2m, 4, 1.5, L, def, b), def);
  EXPECT_EQ(TSplines::EvaluateSpline1D(x, ym, y2m, 4, 2.5, L, def, b), def);
  EXPECT_NEAR(TSplines::EvaluateSpline1D(x, ym, y2m, 4, 0.25, L, def, b), 0.25, 1e-12);
}

TEST(SplineKernels, BracketFromAnyStartFindsTheInterval) {
  // A fine mesh: the kept bracket may lie far from the next point in either direction.
  const int n = 2001;
  std::vector<double> x(n), y(n), y2(n), u(n);
  for (int i = 0; i < n; ++i) {
    x[static_cast<std::size_t>(i)] = 0.01 * i;
    y[static_cast<std::size_t>(i)] = std::sin(x[static_cast<std::size_t>(i)]);
  }
  TSplines::SecondDerivatives(x.data(), y.data(), 0, n - 1, y2.data(), u.data());
  SplineBracket kept;
  for (const double a : {0.005, 19.995, 3.333, 17.01, 0.5, 12.345, 12.344}) {
    SplineBracket fresh;
    const double v = TSplines::EvaluateSpline1D(x.data(), y.data(), y2.data(), n, a, -9999, -1, kept);
    EXPECT_EQ(v, TSplines::EvaluateSpline1D(x.data(), y.data(), y2.data(), n, a, -9999, -1, fresh)) << a;
    EXPECT_NEAR(v, std::sin(a), 1e-5) << a;
    EXPECT_LE(x[static_cast<std::size_t>(kept.klo)], a);
    EXPECT_GT(x[static_cast<std::size_t>(kept.khi)], a);
  }
}

using interp_test::Stations;

// Mesh of nx columns and ny rows, spacing h, lower-left at the origin, turned
// by angle (radians) about it; stations listed in a scrambled order, values f(x, y).
Stations Mesh(int nx, int ny, double h, double angle, const std::function<double(double, double)>& f) {
  Stations s;
  const int n = nx * ny;
  for (int k = 0; k < n; ++k) {
    const int m = (k * 11 + 3) % n;  // 11 is coprime with the sizes used
    const int i = m % nx, j = m / nx;
    const double px = i * h * std::cos(angle) - j * h * std::sin(angle);
    const double py = i * h * std::sin(angle) + j * h * std::cos(angle);
    s.AddFlat(px, py, f(px, py));
  }
  return s;
}

// A log stream and a model grid of cell size cs with lower-left corner (xll,
// yll); CoordX, CoordY are the lower-left corners of the cells.
class SplineField : public scratch::ScratchTest {
 public:
  // Only rows firstRow..lastRow (default all) exist, as on one process.
  void Grid(int ncols, int nrows, double cs, double xll, double yll, double slope = 0, int firstRow = 1,
            int lastRow = 0) {
    if (lastRow == 0) lastRow = nrows;
    grid.ncols = ncols;
    grid.nrows = nrows;
    grid.firstRow = firstRow;
    grid.lastRow = lastRow;
    grid.cellSize = cs;
    grid.xll = xll;
    grid.yll = yll;
    grid.nodata = -9999;
    cx = memory.matrix(firstRow, lastRow, 0, ncols, nrows);
    cy = memory.matrix(firstRow, lastRow, 0, ncols, nrows);
    zones = memory.matrix(firstRow, lastRow, 0, ncols, nrows);
    result = memory.matrix(firstRow, lastRow, 0, ncols, nrows);
    for (int r = firstRow; r <= lastRow; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        const double x = xll + (c - 1) * cs, y = yll + (nrows - r) * cs;
        if (slope != 0) {
          meteo::RotatePoint(x, y, 0, 0, slope, cx[r][c], cy[r][c]);
        } else {
          cx[r][c] = x;
          cy[r][c] = y;
        }
        zones[r][c] = 1;
      }
    }
    grid.cellX = cx.data();
    grid.cellY = cy.data();
    grid.mask = zones.data();
  }
  meteo::StationMesh MakeMesh(const Stations& s) {
    const meteo::MeshSpacing m = meteo::CalcAverageStationDistances(*diag, s.View());
    return meteo::MakeStationMesh(*diag, s.View(), m);
  }
  std::unique_ptr<TSplines> Splines(const Stations& s) {
    return std::make_unique<TSplines>(diag.get(), MakeMesh(s), grid);
  }
  // Position of the spline point that holds cell (r, c).
  void PointOf(const TSplines& t, int r, int c, double& x, double& y) const {
    long g = 0, k = 0;
    t.SplinePoint(cx[r][c], cy[r][c], g, k);
    x = t.XMin() + static_cast<double>(k - 1) * t.CellSize();
    y = t.YMin() + static_cast<double>(t.RowCount() - g) * t.CellSize();
  }

  memory_handling memory;
  Matrix cx, cy, zones, result;
  meteo::SplineGrid grid;
};

TEST_F(SplineField, MeshColumnsFromTopToBottomAndLeftToRight) {
  const Stations s = Mesh(3, 4, 10000, 0, [](double x, double y) { return x + y; });
  const meteo::StationMesh mesh = MakeMesh(s);
  ASSERT_EQ(mesh.d, 4);
  ASSERT_EQ(mesh.s, 3);
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const auto e = static_cast<std::size_t>(mesh.Index(i, j));
      const int k = mesh.station[e];
      ASSERT_GE(k, 1);
      EXPECT_DOUBLE_EQ(s.xr[static_cast<std::size_t>(k - 1)], 10000.0 * (j - 1));
      EXPECT_DOUBLE_EQ(s.yr[static_cast<std::size_t>(k - 1)], 10000.0 * (4 - i));
      EXPECT_EQ(mesh.x[e], s.xr[static_cast<std::size_t>(k - 1)]);
    }
  }
}

TEST_F(SplineField, ColumnsOfUnequalLengthThrow70) {
  Stations s = Mesh(2, 4, 10000, 0, [](double, double) { return 0.0; });
  s.x.pop_back();  // drop one station of a column
  s.y.pop_back();
  s.xr.pop_back();
  s.yr.pop_back();
  s.z.pop_back();
  s.value.pop_back();
  try {
    MakeMesh(s);
    FAIL() << "expected 70";
  } catch (int code) {
    EXPECT_EQ(code, 70);
  }
  diag.reset();
  const std::string log = testfiles::ReadFile(dir / "diag.xml");
  EXPECT_NE(log.find(diagstream::Escape("Error converting the station coordinates into a grid:\n"
                                        "The actual version of Tarnwell-Olm accepts only station meshs\n")),
            std::string::npos);
}

TEST_F(SplineField, PlaneIsReproducedInsideTheMeshAndNothingOutside) {
  const auto plane = [](double x, double y) { return 3.0 + 0.002 * x - 0.0005 * y; };
  const Stations s = Mesh(3, 4, 10000, 0, plane);  // x 0..20000, y 0..30000
  Grid(40, 45, 1000, -5000, -5000);
  zones[20][20] = -9999;  // outside the zones
  auto t = Splines(s);
  t->ComputeField(s.View(), 9999, result.data());
  int inside = 0;
  for (int r = 1; r <= 45; ++r) {
    for (int c = 1; c <= 40; ++c) {
      const double x = cx[r][c], y = cy[r][c];
      if (r == 20 && c == 20) {
        EXPECT_EQ(result[r][c], -9999);
      } else if (x > 0 && x < 20000 && y > 0 && y < 30000) {
        ASSERT_NEAR(result[r][c], plane(x, y), 1e-9) << r << " " << c;
        ++inside;
      } else if (x < 0 || y > 30000) {
        ASSERT_EQ(result[r][c], -9999) << r << " " << c;  // left of the mesh, above the top row
      }
    }
  }
  EXPECT_EQ(inside, 19 * 29 - 1);
}

TEST_F(SplineField, MissingStationSplitsItsColumn) {
  // Four columns; a gap in the second column, for both kinds of marker.
  const auto plane = [](double x, double y) { return 1.0 + 0.001 * x + 0.003 * y; };
  for (const double nodataValue : {9999.0, 100.0}) {
    Stations s = Mesh(4, 5, 10000, 0, plane);
    for (std::size_t i = 0; i < s.x.size(); ++i)
      if (s.x[i] == 10000 && s.y[i] == 20000) s.value[i] = meteo::MissingMarker(nodataValue);
    Grid(30, 40, 1000, 0, 0);
    auto t = Splines(s);
    t->ComputeField(s.View(), nodataValue, result.data());
    for (int r = 1; r <= 40; ++r) {
      for (int c = 1; c <= 30; ++c) {
        const double x = cx[r][c], y = cy[r][c];
        if (!(x > 0 && x < 30000 && y > 0 && y < 39000)) continue;
        if (y > 10000 && y < 30000 && x < 20000) {
          // rows between the gap's neighbours, next to the gap's column
          EXPECT_EQ(result[r][c], -9999) << nodataValue << " " << x << " " << y;
        } else if (x > 20000 || y < 10000 || y > 30000) {
          EXPECT_NEAR(result[r][c], plane(x, y), 1e-9) << nodataValue << " " << x << " " << y;
        }
      }
    }
  }
}

// Largest error of the spline field against f over the cells inside the mesh.
double MaxError(SplineField& fx, const std::function<double(double, double)>& f, int n, double length) {
  const double h = length / (n - 1);
  const Stations s = Mesh(n, n, h, 0, f);
  fx.Grid(100, 100, length / 100, 0, 0);
  auto t = fx.Splines(s);
  t->ComputeField(s.View(), 9999, fx.result.data());
  double worst = 0;
  for (int r = 1; r <= 100; ++r)
    for (int c = 1; c <= 100; ++c) {
      const double x = fx.cx[r][c], y = fx.cy[r][c];
      if (x <= 0 || y <= 0 || x >= length || y >= length) continue;
      worst = std::max(worst, std::fabs(fx.result[r][c] - f(x, y)));
    }
  return worst;
}

TEST_F(SplineField, SmoothFieldConvergesAtTheCubicRate) {
  // Zero curvature at the mesh edges, as the natural ends assume: fourth order.
  const double length = 100000;
  const auto f = [&](double x, double y) { return std::sin(M_PI * x / length) * std::sin(M_PI * y / length); };
  const double e5 = MaxError(*this, f, 5, length), e9 = MaxError(*this, f, 9, length),
               e17 = MaxError(*this, f, 17, length);
  EXPECT_LT(e5, 0.02);
  EXPECT_GT(e5 / e9, 12) << e5 << " " << e9;
  EXPECT_GT(e9 / e17, 12) << e9 << " " << e17;
}

TEST_F(SplineField, TurnedMeshReproducesThePlaneAtTheTurnedPositions) {
  const double angle = 25 * M_PI / 180;
  // A plane in the mesh's own frame (u along the columns' rows, v across).
  const auto inMesh = [&](double x, double y) {
    const double u = x * std::cos(angle) + y * std::sin(angle), v = -x * std::sin(angle) + y * std::cos(angle);
    return 5.0 + 0.001 * u + 0.002 * v;
  };
  Stations s = Mesh(4, 3, 10000, angle, inMesh);
  const meteo::MeshOrientation o = meteo::DetectMeshOrientation(s.View());
  ASSERT_NEAR(o.slopeDegrees, 25, 1e-6);
  const double slope = o.slopeDegrees * meteo::kDegToRad;
  s.Rotate(slope);
  Grid(60, 60, 500, -10000, 0, slope);
  auto t = Splines(s);
  t->ComputeField(s.View(), 9999, result.data());
  int inside = 0;
  for (int r = 1; r <= 60; ++r) {
    for (int c = 1; c <= 60; ++c) {
      double u = 0, v = 0;
      PointOf(*t, r, c, u, v);  // spline point in the rotated frame
      if (u <= 100 || v <= 100 || u >= 29900 || v >= 19900) continue;
      ASSERT_NEAR(result[r][c], 5.0 + 0.001 * u + 0.002 * v, 1e-6) << r << " " << c;
      ++inside;
    }
  }
  EXPECT_GT(inside, 500);
}

TEST_F(SplineField, SameFieldWithOneAndManyThreads) {
  const auto f = [](double x, double y) { return std::sin(x / 7000.0) + std::cos(y / 5000.0); };
  const Stations s = Mesh(9, 7, 5000, 0, f);
  Grid(50, 40, 1000, -2000, -1000);
  auto t = Splines(s);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  t->ComputeField(s.View(), 9999, result.data());
  std::vector<double> one;
  for (int r = 1; r <= 40; ++r)
    for (int c = 1; c <= 50; ++c) one.push_back(result[r][c]);
  omp_set_num_threads(4);
  t->ComputeField(s.View(), 9999, result.data());
  omp_set_num_threads(threads);
  std::size_t i = 0;
  for (int r = 1; r <= 40; ++r)
    for (int c = 1; c <= 50; ++c) ASSERT_EQ(result[r][c], one[i++]) << r << " " << c;
}

TEST_F(SplineField, RowsSplitAmongProcessesGiveTheSameGrid) {
  const auto f = [](double x, double y) { return std::sin(x / 9000.0) * std::cos(y / 6000.0); };
  const Stations s = Mesh(6, 5, 8000, 0, f);
  Grid(45, 36, 1000, -1500, -2500);
  Splines(s)->ComputeField(s.View(), 9999, result.data());
  std::vector<double> whole;
  for (int r = 1; r <= 36; ++r)
    for (int c = 1; c <= 45; ++c) whole.push_back(result[r][c]);
  for (const auto& [first, last] : {std::pair{1, 11}, std::pair{12, 12}, std::pair{13, 36}}) {
    Grid(45, 36, 1000, -1500, -2500, 0, first, last);
    Splines(s)->ComputeField(s.View(), 9999, result.data());
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= 45; ++c)
        ASSERT_EQ(result[r][c], whole[static_cast<std::size_t>((r - 1) * 45 + (c - 1))]) << r << " " << c;
  }
}

TEST_F(SplineField, DegenerateMeshesGiveNoValue) {
  // One row of stations, one column, a single station, none: every cell nodata.
  std::vector<Stations> meshes = {Mesh(4, 1, 5000, 0, [](double x, double) { return x; }),
                                  Mesh(1, 4, 5000, 0, [](double, double y) { return y; }),
                                  Mesh(1, 1, 5000, 0, [](double, double) { return 1.0; }), Stations{}};
  for (const Stations& s : meshes) {
    Grid(20, 20, 1000, -1000, -1000);
    Splines(s)->ComputeField(s.View(), 9999, result.data());
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 20; ++c) ASSERT_EQ(result[r][c], -9999) << s.x.size() << " " << r << " " << c;
  }
}

TEST_F(SplineField, ColumnPositionFromTheRightMeshRowsOnAFineMesh) {
  // Mesh rows 500 apart, spline rows 1000 apart: every spline row lies on an
  // even mesh row; the odd rows are shifted by 100 to the right. With the
  // field f = x the result at a spline point is its x only if the column's
  // position there comes from the two mesh rows around it.
  Stations s;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 4; ++j) {
      const double x = 5000.0 * j + (i % 2 ? 100 : 0), y = 500.0 * i;
      s.AddFlat(x, y, x);
    }
  Grid(25, 25, 1000, 0, 0);
  Splines(s)->ComputeField(s.View(), 9999, result.data());
  int inside = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 25; ++c) {
      const double x = cx[r][c], y = cy[r][c];
      if (x <= 0 || x >= 20000 || y <= 0 || y >= 20000) continue;
      ASSERT_NEAR(result[r][c], x, 1e-6) << r << " " << c;
      ++inside;
    }
  EXPECT_EQ(inside, 19 * 19);
}

}  // namespace
