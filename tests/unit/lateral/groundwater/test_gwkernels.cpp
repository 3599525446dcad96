// The numerics of the groundwater model: leakage, cell and face
// transmissivities with the dry-cell rules and the frozen-soil reduction, the
// point iteration (a strip between two fixed heads settles to the linear
// head), the row-wise tridiagonal solve (whole and split into segments as
// between processes), and the reading helpers of its control-file sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lateral/groundwater/gwkernels.h"
#include "lateral/groundwater/gwsection.h"

namespace test_gwkernels {

using namespace gwkernel;

constexpr double kNodata = -9999;

TEST(GroundwaterKernels, LeakageIsTheClampedHeadDifferenceTimesTheCoefficient) {
  struct Case {
    double hUpper, hLower, topLower, expected;
  };
  const double k = 1e-6;
  const Case cases[] = {
      {10.0, 10.4, 5.0, 0.4 * k},    // lower layer pushes up
      {10.0, 13.0, 5.0, 1.0 * k},    // clamped at 1 m
      {10.0, 6.0, 5.0, -1.0 * k},    // upper drains down, clamped
      {10.0, 9.5, 5.0, -0.5 * k},    // lower head above its top: the difference
      {10.0, 4.0, 5.0, -1.0 * k},    // lower below its top: down to its top only (-5), clamped
      {5.2, 4.0, 5.0, -0.2 * k},     // as far as the lower top reaches
      {4.5, 4.0, 5.0, 0.0},          // upper below the lower top: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hUpper);
    EXPECT_NEAR(Leakage(c.hUpper, c.hLower, c.topLower, k), c.expected, 1e-15 * k);
  }
}

TEST(GroundwaterKernels, CellTransmissivityConfinedUnconfinedAndFrozen) {
  const double k = 2e-4, top = 100, b = 10;
  // More than 1 cm above the top: the full thickness, whatever the frozen reduction.
  EXPECT_DOUBLE_EQ(CellTransmissivity(k, 100.02, top, b, 3.0, 0, kNodata), k * b);
  // Within the margin: unconfined with the (reduced) thickness.
  EXPECT_DOUBLE_EQ(CellTransmissivity(k, 100.005, top, b, b, 0, kNodata), k * (0.005 + b));
  EXPECT_DOUBLE_EQ(CellTransmissivity(k, 95.0, top, b, 3.0, 0, kNodata), k * (95.0 - top + 3.0));
  // Below the bottom: negative, the face rules decide; glaciated or missing: 0.
  EXPECT_LT(CellTransmissivity(k, 80.0, top, b, b, 0, kNodata), 0);
  EXPECT_EQ(CellTransmissivity(k, 95.0, top, b, b, 0.3, kNodata), 0);
  EXPECT_EQ(CellTransmissivity(k, 95.0, kNodata, b, b, 0, kNodata), 0);

  EXPECT_DOUBLE_EQ(ReducedThickness(10, FrozenSource::kFrozenDepth, 2.0, 1.5, kNodata), 7.0);
  EXPECT_DOUBLE_EQ(ReducedThickness(1, FrozenSource::kFrozenDepth, 2.0, 1.0, kNodata), 0.0);
  EXPECT_DOUBLE_EQ(ReducedThickness(10, FrozenSource::kPermafrostThaw, -4.0, 1.0, kNodata), 4.0);
  EXPECT_DOUBLE_EQ(ReducedThickness(3, FrozenSource::kPermafrostThaw, -4.0, 1.0, kNodata), 3.0);
  EXPECT_DOUBLE_EQ(ReducedThickness(10, FrozenSource::kFrozenDepth, kNodata, 1.0, kNodata), 10.0);
}

TEST(GroundwaterKernels, FaceTransmissivityHarmonicMeanAndDryCells) {
  const auto side = [](double t, double h, double k = 1e-4, double g = 0) { return FaceSide{t, h, k, g}; };
  EXPECT_DOUBLE_EQ(FaceTransmissivity(side(2e-3, 10), side(6e-3, 9), true), 2 * 2e-3 * 6e-3 / 8e-3);
  // A neighbour that takes no part (edge, outside, glaciated, other zone) closes the face.
  EXPECT_EQ(FaceTransmissivity(side(2e-3, 10), side(6e-3, 9), false), 0);
  // A dry cell below a wet neighbour is wetted from it ...
  EXPECT_DOUBLE_EQ(FaceTransmissivity(side(-1e-3, 8), side(6e-3, 9), true), 6e-3);
  // ... but not from a lower one, nor without conductivity, nor when glaciated.
  EXPECT_EQ(FaceTransmissivity(side(-1e-3, 10), side(6e-3, 9), true), 0);
  EXPECT_EQ(FaceTransmissivity(side(-1e-3, 8, 0), side(6e-3, 9), true), 0);
  // A dry neighbour below a wet cell takes the cell's value, unless it conducts nothing.
  EXPECT_DOUBLE_EQ(FaceTransmissivity(side(4e-3, 10), side(-1, 9), true), 4e-3);
  EXPECT_EQ(FaceTransmissivity(side(4e-3, 10), side(-1, 9, 0), true), 0);
  EXPECT_EQ(FaceTransmissivity(side(4e-3, 8), side(-1, 9), true), 0);
}

// A strip of cells 1..n in one row between fixed heads in cells 0 and n+1:
// the coefficients of the point iteration with alpha 1 and no storage term
// worth speaking of, swept until the change is below the bound.
struct Strip {
  int n;
  std::vector<SorCell> cells;
  std::vector<double> h, hit;
  explicit Strip(int count, double left, double right, double storage = 1e-12, double dt = 3600)
      : n(count), cells(static_cast<std::size_t>(count) + 2), h(static_cast<std::size_t>(count) + 2, 5.0),
        hit(h) {
    h.front() = left;
    h.back() = right;
    for (int c = 1; c <= n; ++c) {
      SorCellInput in;
      in.h0 = 5.0;
      in.cEast = in.cWest = 1e-3;
      in.h0East = in.h0West = 5.0;
      in.area = 1e4;
      in.storage = storage;
      in.dt = dt;
      in.alpha = 1;
      EXPECT_TRUE(MakeSorCell(in, cells[static_cast<std::size_t>(c)]));
    }
    hit = h;
  }
  int Solve(double omega, double bound, int maxSweeps) {
    const std::vector<double> zeros(h.size(), 0.0);
    for (int sweep = 1; sweep <= maxSweeps; ++sweep) {
      SweepStats stats;
      SorRow(cells.data(), zeros.data(), zeros.data(), h.data(), hit.data(), 1, n, omega, stats);
      if (stats.maxError <= bound) return sweep;
    }
    return -1;
  }
};

TEST(GroundwaterKernels, PointIterationSettlesToTheLinearHeadBetweenFixedHeads) {
  for (const double omega : {1.0, 1.6, 0.0}) {  // plain Gauss-Seidel, fixed over-relaxation, adaptive
    SCOPED_TRACE(omega);
    Strip strip(9, 10.0, 0.0);
    ASSERT_GT(strip.Solve(omega, 1e-10, 20000), 0);
    for (int c = 1; c <= 9; ++c) EXPECT_NEAR(strip.h[static_cast<std::size_t>(c)], 10.0 - c, 1e-6);
  }
}

TEST(GroundwaterKernels, AdaptiveRelaxationStartsWithPlainGaussSeidel) {
  Strip plain(5, 10.0, 0.0), adaptive(5, 10.0, 0.0);
  const std::vector<double> zeros(7, 0.0);
  SweepStats a, b;
  SorRow(plain.cells.data(), zeros.data(), zeros.data(), plain.h.data(), plain.hit.data(), 1, 5, 1.0, a);
  SorRow(adaptive.cells.data(), zeros.data(), zeros.data(), adaptive.h.data(), adaptive.hit.data(), 1, 5, 0.0, b);
  EXPECT_EQ(plain.h, adaptive.h);  // hit equals h: r = 1 everywhere
  EXPECT_EQ(b.omegaCount, 5);
  EXPECT_DOUBLE_EQ(b.omegaSum, 5.0);
  EXPECT_DOUBLE_EQ(a.maxError, b.maxError);
}

TEST(GroundwaterKernels, ACellWithoutStorageIsLeftAlone) {
  SorCellInput in;
  in.area = 1e4;
  in.dt = 3600;
  in.cEast = 1e-3;
  SorCell cell;
  in.storage = 0;
  EXPECT_FALSE(MakeSorCell(in, cell));
  EXPECT_EQ(cell.errorScale, 0);
  in.storage = 0.1;
  in.alpha = -1e6;  // a denominator that is not positive
  EXPECT_FALSE(MakeSorCell(in, cell));
  in.alpha = 1;
  in.confined = true;
  ASSERT_TRUE(MakeSorCell(in, cell));
  EXPECT_DOUBLE_EQ(cell.errorScale, 0.2);
}

// One grid row of the row-wise solve with its neighbour rows' start heads.
struct Row {
  int n;
  std::vector<double> zone, hfix, qfix, storage, tx, ty, tyNorth, h0North, h0, h0South, dx, h;
  explicit Row(int count)
      : n(count), zone(Size(), 1), hfix(Size(), kNodata), qfix(Size(), kNodata), storage(Size(), 0.1),
        tx(Size(), 2e-3), ty(Size(), 1e-3), tyNorth(Size(), 1e-3), h0North(Size(), 7), h0(Size(), 5),
        h0South(Size(), 4), dx(Size(), 100), h(Size(), 5) {
    tx[static_cast<std::size_t>(n)] = 0;  // no face beyond the last column
  }
  std::size_t Size() const { return static_cast<std::size_t>(n) + 2; }
  RowCells Cells() {
    RowCells r;
    r.zone = zone.data();
    r.hfix = hfix.data();
    r.qfix = qfix.data();
    r.storage = storage.data();
    r.tx = tx.data();
    r.ty = ty.data();
    r.tyNorth = tyNorth.data();
    r.h0North = h0North.data();
    r.h0 = h0.data();
    r.h0South = h0South.data();
    r.dx = r.dy = r.dyNorth = r.dySouth = dx.data();
    r.h = h.data();
    r.ncols = n;
    r.nodata = kNodata;
    r.dt = 3600;
    return r;
  }
};

TEST(GroundwaterKernels, RowSolveSatisfiesItsTridiagonalEquations) {
  Row row(8);
  row.hfix[1] = 9.0;  // fixed head at the left end
  row.qfix[4] = -1e-6;
  const std::vector<double> before = row.h;
  RowSolver solver;
  solver.Resize(row.n);
  const RowCells cells = row.Cells();
  solver.Forward(cells, 1, row.n, nullptr, false);
  EXPECT_EQ(row.h[1], 9.0);
  for (int k = 2; k <= row.n; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double cw = row.tx[i - 1] / row.dx[i - 1], ce = k < row.n ? row.tx[i] / row.dx[i + 1] : 0.0;
    const double fN = (row.h0[i] - row.h0North[i]) * row.tyNorth[i] / 100 / 100;
    const double fS = (row.h0South[i] - row.h0[i]) * row.ty[i] / 100 / 100;
    const double q = row.qfix[i] > kNodata ? row.qfix[i] : 0.0;
    const double s = row.storage[i];
    const double lhs = cw * row.h[i - 1] + (-100 * s / 3600 - cw - ce) * row.h[i] + (k < row.n ? ce * row.h[i + 1] : 0);
    const double rhs = 100 * (-s * before[i] / 3600 - fS + fN - q);
    EXPECT_NEAR(lhs, rhs, 1e-12 * std::fabs(rhs)) << k;
  }
  EXPECT_GT(solver.MaxChange(), 0);
}

TEST(GroundwaterKernels, RowSolveSplitBetweenSegmentsGivesTheSameBits) {
  for (const int split : {1, 3, 4, 7}) {
    SCOPED_TRACE(split);
    Row whole(8), parts(8);
    whole.qfix[5] = parts.qfix[5] = 3e-6;
    RowSolver a, left, right;
    a.Resize(8);
    left.Resize(8);
    right.Resize(8);
    a.Forward(whole.Cells(), 1, 8, nullptr, false);
    const RowCells cells = parts.Cells();
    const RowCarry carry = left.Forward(cells, 1, split, nullptr, RunContinues(cells, split));
    right.Forward(cells, split + 1, 8, &carry, false);
    left.Back(cells, right.LeftHead());
    EXPECT_EQ(whole.h, parts.h);
    EXPECT_EQ(a.MaxChange(), std::max(left.MaxChange(), right.MaxChange()));
  }
}

TEST(GroundwaterKernels, RowSolveIsolatedGlaciatedAndZoneBorders) {
  Row row(5);
  std::fill(row.tx.begin(), row.tx.end(), 0.0);
  std::fill(row.ty.begin(), row.ty.end(), 0.0);
  std::fill(row.tyNorth.begin(), row.tyNorth.end(), 0.0);
  row.qfix[3] = 1e-6;
  RowSolver solver;
  solver.Resize(5);
  solver.Forward(row.Cells(), 1, 5, nullptr, false);
  // An isolated cell rises by qfix * dt / S; the others stay.
  EXPECT_DOUBLE_EQ(row.h[3], 5 + 1e-6 * 3600 / 0.1);
  EXPECT_EQ(row.h[2], 5);

  // Two zones with closed borders: each side is its own run.
  Row zones(6);
  for (int k = 4; k <= 6; ++k) zones.zone[static_cast<std::size_t>(k)] = 2;
  RowCells cells = zones.Cells();
  cells.zoneBorders = true;
  EXPECT_TRUE(RunContinues(cells, 2));
  EXPECT_FALSE(RunContinues(cells, 3));
  cells.zoneBorders = false;
  EXPECT_TRUE(RunContinues(cells, 3));
  std::vector<double> glacier(8, 0.0);
  glacier[4] = 1.0;
  cells.glacier = glacier.data();
  EXPECT_EQ(ClassifyRowCell(cells, 4), RowCellKind::kGlacier);
  EXPECT_FALSE(RunContinues(cells, 3));
}

TEST(GroundwaterKernels, Oscillation) {
  EXPECT_TRUE(Oscillates(0.2, -0.2, 0.1));
  EXPECT_TRUE(Oscillates(-0.2, 0.2, 0.1));
  EXPECT_FALSE(Oscillates(0.2, 0.2, 0.1));
  EXPECT_FALSE(Oscillates(0.05, -0.2, 0.1));
}

TEST(GroundwaterKernels, StoredVolumeAndBalance) {
  EXPECT_DOUBLE_EQ(StoredVolume(105, 100, 10, 0.1, 1e4), 1e4 * 0.1 * 10);  // confined: full thickness
  EXPECT_DOUBLE_EQ(StoredVolume(96, 100, 10, 0.1, 1e4), 1e4 * 0.1 * 6);
  EXPECT_EQ(StoredVolume(80, 100, 10, 0.1, 1e4), 0);  // below the bottom
  // A rise of 0.01 m with S 0.1 and no inflow leaves 1 mm; the inflow that explains it, 0.
  EXPECT_NEAR(BalanceResidual(10.01, 10, 0.1, 0, 1e4), 1.0, 1e-9);
  EXPECT_NEAR(BalanceResidual(10.01, 10, 0.1, 0.001 * 1e4, 1e4), 0.0, 1e-9);
}

TEST(GroundwaterKernels, TracersMixUpwind) {
  const CellValues c{10, 20, 30, 40, 50, 60, 70};  // own, east, south, west, north, above, below
  struct Case {
    const char* what;
    CellVolumes v;
    double expected;
  };
  const auto volumes = [](auto change) {
    CellVolumes v;
    v.stored = 100;
    change(v);
    return v;
  };
  const Case cases[] = {
      {"stored water only", volumes([](CellVolumes&) {}), 10},
      {"inflow from the east (flux towards the cell)",
       volumes([](CellVolumes& v) { v.east = 100, v.flowEast = -1e-6; }), (10 * 100 + 20 * 100) / 200.0},
      {"outflow to the east carries the own value",
       volumes([](CellVolumes& v) { v.east = -50, v.flowEast = 1e-6; }), 10},
      {"inflow from the west", volumes([](CellVolumes& v) { v.west = 100, v.flowWest = 1e-6; }), 25},
      {"inflow from the north", volumes([](CellVolumes& v) { v.north = 100, v.flowNorth = 1e-6; }), 30},
      {"a face without a known flux carries nothing",
       volumes([](CellVolumes& v) { v.south = 100, v.flowSouth = -9999; }), 1000 / 200.0},
      {"down from the layer above", volumes([](CellVolumes& v) { v.above = 100, v.leakageAbove = -1e-8; }), 35},
      {"up from the layer below", volumes([](CellVolumes& v) { v.below = 100, v.leakageBelow = 1e-8; }), 40},
      {"below the bottom: the inflows alone",
       [] { CellVolumes v; v.east = 10, v.flowEast = -1; return v; }(), 20},
      {"no water left", [] { CellVolumes v; v.east = -10, v.flowEast = 1; return v; }(), 0},
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(MixedValue(k.v, c, kNodata), k.expected) << k.what;
}

// ---------------------------------------------------------------- section lines

std::FILE* TextFile(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

std::string Rest(std::FILE* f) {
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

TEST(GroundwaterSection, DerivedHeadNames) {
  struct Case {
    std::string name, old, oldold, olditer;
  };
  const Case cases[] = {
      {"h.asc", "h_old.asc", "h_oldold.asc", "h_olditer.asc"},
      {"heads", "heads_old", "heads_oldold", "heads_olditer"},
      {"out.d/heads", "out_old.d/heads", "out_oldold.d/heads", "out_olditer.d/heads"},
      {"a.b.grd", "a.b_old.grd", "a.b_oldold.grd", "a.b_olditer.grd"},
  };
  for (const Case& c : cases) {
    const gwsection::HeadNames n = gwsection::DeriveHeadNames(c.name);
    EXPECT_EQ(n.old, c.old);
    EXPECT_EQ(n.oldold, c.oldold);
    EXPECT_EQ(n.olditer, c.olditer);
  }
}

TEST(GroundwaterSection, PondLine) {
  struct Case {
    std::string text;
    gwsection::PondLine expected;
    std::string rest;
  };
  const Case cases[] = {
      {"1 use the ponds\nnext\n", gwsection::PondLine::kOn, "next\n"},
      {"0 1 2 3\nnext\n", gwsection::PondLine::kOff, "next\n"},
      {" 1 not a pond line\n", gwsection::PondLine::kAbsent, " 1 not a pond line\n"},
      {"heads.asc\n", gwsection::PondLine::kAbsent, "heads.asc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* f = TextFile(c.text);
    EXPECT_EQ(gwsection::ReadPondLine(f), c.expected);
    EXPECT_EQ(Rest(f), c.rest);
    std::fclose(f);
  }
}

TEST(GroundwaterSection, TuningLinesWithEitherLineEnd) {
  struct Case {
    std::string text;
    bool found;
    double value;
  };
  const Case cases[] = {
      {"frozenDepthScaling = 0.5\n", true, 0.5},
      {"other = 2\r\n\t frozenDepthScaling = 0.25\r\n", true, 0.25},
      {"\nfrozenDepthScaling = 0.5\n", false, 0},           // an empty line ends the section
      {"  \r\nfrozenDepthScaling = 0.5\r\n", false, 0},     // so does a blank one
      {"[next]\nfrozenDepthScaling = 0.5\n", false, 0},     // and the next section
      {"frozenDepthScalingX = 3\n", false, 0},              // the key whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* f = TextFile(c.text);
    const gwsection::TuningValues v = gwsection::ReadTuningLines(f);
    std::fclose(f);
    EXPECT_EQ(v.frozenDepthScaling.has_value(), c.found);
    if (c.found) {
      EXPECT_DOUBLE_EQ(*v.frozenDepthScaling, c.value);
    }
    EXPECT_TRUE(v.badLine.empty());
  }
  std::FILE* f = TextFile("frozenDepthScaling = lots\n");
  EXPECT_EQ(gwsection::ReadTuningLines(f).badLine, "frozenDepthScaling = lots");
  std::fclose(f);
}

}  // namespace
