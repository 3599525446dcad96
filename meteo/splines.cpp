/*
 * Interpolates station values onto the model grid with two passes of cubic splines, first along
 * the mesh columns, then across them. MakeStationMesh sorts the stations into columns of equal
 * length. The TSplines constructor lays a regular spline grid over that mesh and records which of
 * its points the model cells need. ComputeField then gathers the values of a step, prepares the
 * column splines, evaluates both passes and copies the points to the cells. Geometry and marks
 * stay fixed after construction, but the value buffers are overwritten by each call, so one object
 * must not compute two fields at once.
 */
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"

namespace meteo {

namespace {

constexpr double kMissingTolerance = 0.01;
// Guards the rounding down of a cell position onto the spline columns against
// floating-point error: a position a hair left of a column still belongs to it.
constexpr double kColumnTolerance = 1e-7;

// Anything below the level counts as missing too, so real values must lie more than the tolerance
// above it.
bool IsMissing(double v, double level) { return v < level + kMissingTolerance; }

// A negative index would turn into a huge one, so results such as the -1 of WindowIndex must be
// tested before they come here.
std::size_t Idx(long i) { return static_cast<std::size_t>(i); }

// Equal coordinates of two neighbouring spline nodes (1-based in the text).
[[noreturn]] void EqualNodes(double x1, int i1, double x2, int i2) {
#pragma omp critical(tarnwell_spline_message)
  {
    // The spline passes run inside parallel loops; the critical section keeps messages of several
    // threads from mixing.
    std::cout << "The two input coordinates " << x1 << " (index " << i1 << ") \n"
              << "and " << x2 << " (index " << i2 << ") for the 1-D-Splineevaluation are the same!" << std::endl;
  }
  // Thrown after the critical block, because OpenMP does not allow an exception to leave one.
  throw kSplineEqualNodes;
}

// Calls fit(first, last) for every run of consecutive values that are not
// missing in v[0..n-1]; entries outside the runs are set to the missing level in y2.
template <class Fit>
void ForEachRun(const double* v, int n, double* y2, Fit&& fit) {
  // With m for missing, the values m, 3, 4, m, 5 lead to fit(1, 2) and fit(4, 4), and y2[0] and
  // y2[3] are set to missing. Filling y2 within a run is left to fit.
  int i = 0;
  while (i < n) {
    if (IsMissing(v[i], kSplineMissingLevel)) {
      y2[i++] = kSplineMissingLevel;
      continue;
    }
    const int first = i;
    while (i < n && !IsMissing(v[i], kSplineMissingLevel)) ++i;
    fit(first, i - 1);
  }
}

const char* const kMeshFatal =
    "FATAL: Error converting the station coordinates into a grid:\n"
    "The actual version of Tarnwell-Olm accepts only station meshs\n"
    "with an equal number of more or less equally spaced stations\n"
    "in each column, whereas the total number of both, rows \n"
    "and columns, are each virtually unlimited\n";

// One mesh column, top to bottom, as 0-based station indices.
std::vector<int> WalkColumn(const StationView& first, const MeshSpacing& m, int start, std::vector<bool>& taken) {
  // Steps from station to station; each search box is placed around the station found last, so a
  // column may drift sideways. With sy = 1000 and t = 0.2 the downward box reaches from -1200 to
  // -800. The walk ends when no station is found (0) or the one found is already taken, which also
  // rules out endless loops.
  const auto walk = [&](double dy1, double dy2) {
    std::vector<int> found;
    int current = start;
    for (;;) {
      const int k = FindStationInBox(first, first.xr[current], first.yr[current], -m.t * m.sx, m.t * m.sx, dy1, dy2);
      if (k == 0 || taken[Idx(k - 1)]) break;
      current = k - 1;
      taken[Idx(current)] = true;
      found.push_back(current);
    }
    return found;
  };
  const std::vector<int> down = walk(-m.sy * (1 + m.t), -m.sy * (1 - m.t));
  const std::vector<int> up = walk(m.sy * (1 - m.t), m.sy * (1 + m.t));
  // The upward walk is stored nearest first and has to be reversed to give the order from top to
  // bottom.
  std::vector<int> column(up.rbegin(), up.rend());
  column.push_back(start);
  column.insert(column.end(), down.begin(), down.end());
  return column;
}

}  // namespace

void StationMesh::GatherValues(const StationView& file, double nodataValue, std::vector<double>& values) const {
  values.resize(station.size());
  for (std::size_t i = 0; i < station.size(); ++i) {
    const int k = station[i];
    // The indices are 1-based and come from the station set the mesh was built on. A station
    // beyond the end of this file counts as missing, like one with an invalid value.
    const bool valid = k >= 1 && k <= file.count && IsValidStationValue(file.value[k - 1], nodataValue);
    values[i] = valid ? file.value[k - 1] : kSplineMissingLevel;
  }
}

StationMesh MakeStationMesh(diagstream& diag, const StationView& first, const MeshSpacing& spacing) {
  const int n = first.count > 0 ? first.count : 0;
  std::vector<bool> taken(Idx(n), false);
  std::vector<std::vector<int>> columns;
  for (;;) {
    // Each column starts at the leftmost station not yet taken, the lowest index winning a tie.
    // The columns therefore come out ordered from left to right by their starting stations.
    int start = -1;
    for (int i = 0; i < n; ++i)
      if (!taken[Idx(i)] && (start < 0 || first.xr[i] < first.xr[start])) start = i;
    if (start < 0) break;
    taken[Idx(start)] = true;
    columns.push_back(WalkColumn(first, spacing, start, taken));
  }
  // The mesh is stored as a full d by s array, which columns of unequal length cannot fill.
  // Without stations the loop is skipped and an empty mesh is returned.
  for (const auto& column : columns) {
    if (column.size() != columns.front().size()) {
      diag << kMeshFatal << "[end-entry]";
      throw kSplineColumnsDiffer;
    }
  }
  StationMesh mesh;
  mesh.spacing = spacing;
  mesh.s = static_cast<int>(columns.size());
  mesh.d = columns.empty() ? 0 : static_cast<int>(columns.front().size());
  const std::size_t size = Idx(mesh.d) * Idx(mesh.s);
  mesh.station.resize(size);
  mesh.x.resize(size);
  mesh.y.resize(size);
  for (int j = 1; j <= mesh.s; ++j) {
    for (int i = 1; i <= mesh.d; ++i) {
      const int k = columns[Idx(j - 1)][Idx(i - 1)];
      const auto e = Idx(mesh.Index(i, j));
      mesh.station[e] = k + 1;
      mesh.x[e] = first.xr[k];
      mesh.y[e] = first.yr[k];
    }
  }
  return mesh;
}

// Solves the tridiagonal system for the second derivatives of a cubic spline over nodes first to
// last, with u as scratch space. The nodes may run up or down in x, but neighbours must differ. A
// slope above 9.9e29 selects a natural end with second derivative 0, otherwise the end takes the
// given slope.
void TSplines::SecondDerivatives(const double* x, const double* y, int first, int last, double* y2, double* u,
                                 double slopeFirst, double slopeLast) {
  if (last < first) return;
  // Checked before the sweep because the divisions below use these differences.
  for (int i = first + 1; i <= last; ++i)
    if (x[i] == x[i - 1]) EqualNodes(x[i - 1], i, x[i], i + 1);
  if (last == first) {
    y2[first] = 0;
    return;
  }
  if (slopeFirst > 9.9e29) {
    y2[first] = u[first] = 0;
  } else {
    const double h = x[first + 1] - x[first];
    y2[first] = -0.5;
    u[first] = (3.0 / h) * ((y[first + 1] - y[first]) / h - slopeFirst);
  }
  // Forward elimination: y2 and u hold intermediate factors until the last loop substitutes
  // backwards. For x = 0, 1, 2 and y = 0, 1, 0 with natural ends, p is 2, y2[1] becomes -0.25 and
  // u[1] becomes -3; the back substitution then gives y2[1] = -3.
  for (int i = first + 1; i < last; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0, un = 0;
  if (slopeLast <= 9.9e29) {
    const double h = x[last] - x[last - 1];
    qn = 0.5;
    un = (3.0 / h) * (slopeLast - (y[last] - y[last - 1]) / h);
  }
  y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
  for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double TSplines::EvaluateSpline1D(const double* x, const double* y, const double* y2, int n, double a,
                                  double missingLevel, double def, SplineBracket& b) {
  // The search starts at the bracket of the previous call, so sorted positions need few steps. The
  // nodes must ascend; klo ends as the last node at or left of a, or as -1 when a lies before the
  // first one.
  int klo = std::clamp(b.klo, -1, n - 1);
  while (klo >= 0 && x[klo] > a) --klo;
  while (klo < n - 1 && x[klo + 1] <= a) ++klo;
  int khi = klo + 1;
  while (khi < n && a > x[khi]) ++khi;
  b.klo = klo;
  b.khi = khi;
  if (klo < 0 || khi >= n) return def;
  // A missing node on either side yields def, so gaps are never bridged.
  if (IsMissing(y[klo], missingLevel) || IsMissing(y[khi], missingLevel) || IsMissing(y2[klo], missingLevel) ||
      IsMissing(y2[khi], missingLevel))
    return def;
  const double h = x[khi] - x[klo];
  if (h == 0) EqualNodes(x[klo], klo + 1, x[khi], khi + 1);
  // A and B are linear weights with sum 1, and the cubic term adds the curvature. Between (0, 0)
  // and (1, 1) with second derivatives 0 and -3, a = 0.5 gives 0.5 + 0.375 * 3 / 6 = 0.6875.
  const double A = (x[khi] - a) / h, B = (a - x[klo]) / h;
  return A * y[klo] + B * y[khi] + ((A * A * A - A) * y2[klo] + (B * B * B - B) * y2[khi]) * (h * h) / 6.0;
}

TSplines::TSplines(diagstream* diagnostics, const StationMesh& mesh, const SplineGrid& grid) {
  diag = diagnostics;
  name = "TSplines";
  try {
    mesh_ = mesh;
    grid_ = grid;
    if (mesh_.d > 0 && mesh_.s > 0) {
      xmin_ = mesh_.x[Idx(mesh_.Index(1, 1))];
      xmax_ = mesh_.x[Idx(mesh_.Index(1, mesh_.s))];
      ymin_ = mesh_.y[Idx(mesh_.Index(mesh_.d, 1))];
      ymax_ = mesh_.y[Idx(mesh_.Index(1, 1))];
      // Columns may lean and rows may be uneven, so the extent is taken over the whole outer
      // columns and rows, not just the corners.
      for (int i = 1; i <= mesh_.d; ++i) {
        xmin_ = std::min(xmin_, mesh_.x[Idx(mesh_.Index(i, 1))]);
        xmax_ = std::max(xmax_, mesh_.x[Idx(mesh_.Index(i, mesh_.s))]);
      }
      for (int j = 1; j <= mesh_.s; ++j) {
        ymin_ = std::min(ymin_, mesh_.y[Idx(mesh_.Index(mesh_.d, j))]);
        ymax_ = std::max(ymax_, mesh_.y[Idx(mesh_.Index(1, j))]);
      }
    }
    c_ = grid_.cellSize / grid_.cellSizeDivisor;
    if (mesh_.d > 0 && mesh_.s > 0 && c_ > 0) {
      // Points, not intervals: an extent of 1000 with c_ = 100 gives 10 + 1 = 11 rows. The added
      // 0.49999 lets a remainder of just over half a step count as one more.
      nR_ = static_cast<int>(static_cast<long>((ymax_ - ymin_) / c_ + 0.49999) + 1);
      nC_ = static_cast<int>(static_cast<long>((xmax_ - xmin_) / c_ + 0.49999) + 1);
    }
    // Needs the extents and counts from above, and MarkCells needs the window found here.
    FindGridWindow();
    MarkCells();
    columnValues_.assign(Idx(nR_) * Idx(mesh_.s), kSplineMissingLevel);
    columnX_.assign(columnValues_.size(), 0.0);
    values_.reserve(mesh_.station.size());
    y2_.reserve(mesh_.station.size());
  } catch (const std::bad_alloc&) {
    MemoryError(1);
  }
}

void TSplines::SplinePoint(double x, double y, long& g, long& k) const {
  // Rounded down, not towards zero: a cell left of or below the mesh edge
  // stays outside the spline grid.
  g = nR_ - static_cast<long>(std::floor((y - ymin_) / c_ + 0.4999));
  k = static_cast<long>(std::floor((x - xmin_) / c_ + kColumnTolerance)) + 1;
}

bool TSplines::CellIsComputed(int row, int col) const {
  const double limit = grid_.nodata + kMissingTolerance;
  return grid_.mask[row][col] > limit && grid_.cellX[row][col] != grid_.nodata &&
         grid_.cellY[row][col] != grid_.nodata;
}

int TSplines::WindowIndex(long g, long k) const {
  if (g < minR_ || g > maxR_ || k < minC_ || k > maxC_) return -1;
  return static_cast<int>((g - minR_) * (maxC_ - minC_ + 1) + (k - minC_));
}

void TSplines::FindGridWindow() {
  // An inverted range to start with: the first cell found sets all four limits, and if none is
  // found maxR_ stays below minR_.
  minR_ = nR_ + 1;
  maxR_ = 0;
  minC_ = nC_ + 1;
  maxC_ = 0;
  const int lastRow = nR_ > 0 && nC_ > 0 ? grid_.lastRow : grid_.firstRow - 1;
  for (int row = grid_.firstRow; row <= lastRow; ++row) {
    for (int col = 1; col <= grid_.ncols; ++col) {
      if (!CellIsComputed(row, col)) continue;
      long g = 0, k = 0;
      SplinePoint(grid_.cellX[row][col], grid_.cellY[row][col], g, k);
      if (g < 1 || g > nR_ || k < 1 || k > nC_) continue;
      minR_ = std::min(minR_, static_cast<int>(g));
      maxR_ = std::max(maxR_, static_cast<int>(g));
      minC_ = std::min(minC_, static_cast<int>(k));
      maxC_ = std::max(maxC_, static_cast<int>(k));
    }
  }
  if (maxR_ < minR_) {  // no own cell on the spline grid
    // The range 1..0 makes every loop over the window run zero times.
    minR_ = minC_ = 1;
    maxR_ = maxC_ = 0;
    return;
  }
  if (minR_ > 1) --minR_;
  if (maxR_ < nR_) ++maxR_;
  if (minC_ > 1) --minC_;
  if (maxC_ < nC_) ++maxC_;
}

void TSplines::MarkCells() {
  const std::size_t windowSize = maxR_ < minR_ ? 0 : Idx(maxR_ - minR_ + 1) * Idx(maxC_ - minC_ + 1);
  windowValues_.assign(windowSize, grid_.nodata);
  windowMask_.assign(windowSize, 0);
  const int rows = grid_.lastRow >= grid_.firstRow ? grid_.lastRow - grid_.firstRow + 1 : 0;
  cellPoint_.assign(Idx(rows) * Idx(grid_.ncols), -1);
  if (windowSize == 0) return;
  for (int row = grid_.firstRow; row <= grid_.lastRow; ++row) {
    for (int col = 1; col <= grid_.ncols; ++col) {
      if (!CellIsComputed(row, col)) continue;
      long g = 0, k = 0;
      SplinePoint(grid_.cellX[row][col], grid_.cellY[row][col], g, k);
      const int w = WindowIndex(g, k);
      // Cells outside the spline grid keep -1 and receive nodata in WriteResultGrid.
      if (w < 0) continue;
      // Several cells may share a point, which is then evaluated only once.
      windowMask_[Idx(w)] = 1;
      cellPoint_[Idx(row - grid_.firstRow) * Idx(grid_.ncols) + Idx(col - 1)] = w;
    }
  }
}

void TSplines::ComputeField(const StationView& file, double nodataValue, double* const* result) {
  mesh_.GatherValues(file, nodataValue, values_);
  PrepareColumns(values_, y2_);
  Interpolate(values_, y2_, result);
}

void TSplines::PrepareColumns(const std::vector<double>& meshValues, std::vector<double>& y2) const {
  const int d = mesh_.d, s = mesh_.s;
  y2.assign(meshValues.size(), kSplineMissingLevel);
  std::vector<double> x(Idx(d)), v(Idx(d)), c(Idx(d)), u(Idx(d));
  for (int j = 1; j <= s; ++j) {
    for (int i = 1; i <= d; ++i) {
      // Along a column the spline's independent variable is the y coordinate. It descends here,
      // which SecondDerivatives accepts.
      x[Idx(i - 1)] = mesh_.y[Idx(mesh_.Index(i, j))];
      v[Idx(i - 1)] = meshValues[Idx(mesh_.Index(i, j))];
    }
    ForEachRun(v.data(), d, c.data(), [&](int first, int last) {
      SecondDerivatives(x.data(), v.data(), first, last, c.data(), u.data());
    });
    for (int i = 1; i <= d; ++i) y2[Idx(mesh_.Index(i, j))] = c[Idx(i - 1)];
  }
}

void TSplines::Interpolate(const std::vector<double>& meshValues, const std::vector<double>& y2,
                           double* const* result) {
  // All columns must be finished before the first row spline, which reads across them.
  ColumnSplinesOnRows(meshValues, y2);
  ParallelRows(minR_, maxR_, [&](int g) { RowSplineAtMarks(g); });
  WriteResultGrid(result);
}

// Step 1: every mesh column's spline on every spline row, with the column's
// x at that row from the two mesh rows that bracket it.
void TSplines::ColumnSplinesOnRows(const std::vector<double>& meshValues, const std::vector<double>& y2) {
  const int d = mesh_.d, s = mesh_.s;
  ParallelRows(1, s, [&](int j) {
    // bottom to top: increasing y
    std::vector<double> ys(Idx(d)), xs(Idx(d)), vs(Idx(d)), cs(Idx(d));
    // EvaluateSpline1D needs ascending nodes, so the column is turned over. The second derivatives
    // stay valid because they do not depend on the direction.
    for (int b = 0; b < d; ++b) {
      const auto e = Idx(mesh_.Index(d - b, j));
      ys[Idx(b)] = mesh_.y[e];
      xs[Idx(b)] = mesh_.x[e];
      vs[Idx(b)] = meshValues[e];
      cs[Idx(b)] = y2[e];
    }
    SplineBracket bracket;
    // Rows run from top to bottom, so yg falls and this node only ever moves down.
    int upper = d - 1;  // upper node of the bracketing pair
    for (int g = 1; g <= nR_; ++g) {
      const double yg = ymin_ + (nR_ - g) * c_;
      const std::size_t e = Idx(g - 1) * Idx(s) + Idx(j - 1);
      double xg = xs[0];
      if (d > 1) {
        while (upper > 1 && yg < ys[Idx(upper - 1)]) --upper;
        const double y0 = ys[Idx(upper - 1)], y1 = ys[Idx(upper)];
        const double x0 = xs[Idx(upper - 1)], x1 = xs[Idx(upper)];
        // Above or below the column the line through its two end stations is extended, so the
        // column has an x on every row even where its value is missing.
        xg = y1 != y0 ? x0 + (x1 - x0) * (yg - y0) / (y1 - y0) : x0;
      }
      columnX_[e] = xg;
      columnValues_[e] =
          EvaluateSpline1D(ys.data(), vs.data(), cs.data(), d, yg, kSplineMissingLevel, kSplineMissingLevel, bracket);
    }
  });
}

// Step 2: the spline along spline row g through the column values, at the
// marked points of the window.
void TSplines::RowSplineAtMarks(int g) {
  const int s = mesh_.s;
  const std::size_t base = Idx(g - 1) * Idx(s);
  const double* x = columnX_.data() + base;
  const double* v = columnValues_.data() + base;
  std::vector<double> c(Idx(s)), u(Idx(s));
  ForEachRun(v, s, c.data(), [&](int first, int last) { SecondDerivatives(x, v, first, last, c.data(), u.data()); });
  SplineBracket bracket;
  const int width = maxC_ - minC_ + 1;
  const std::size_t rowStart = Idx(g - minR_) * Idx(width);
  for (int k = minC_; k <= maxC_; ++k) {
    const std::size_t w = rowStart + Idx(k - minC_);
    // Unmarked points keep the nodata value from MarkCells.
    if (!windowMask_[w]) continue;
    // Reverses the column formula of SplinePoint. Gaps and positions outside the columns turn into
    // the grid's nodata here, no longer the spline's own missing level.
    windowValues_[w] =
        EvaluateSpline1D(x, v, c.data(), s, xmin_ + (k - 1) * c_, kSplineMissingLevel, grid_.nodata, bracket);
  }
}

void TSplines::WriteResultGrid(double* const* result) const {
  const int ncols = grid_.ncols;
  ParallelRows(grid_.firstRow, grid_.lastRow, [&](int row) {
    const int* point = cellPoint_.data() + Idx(row - grid_.firstRow) * Idx(ncols);
    double* out = result[row];
    for (int col = 1; col <= ncols; ++col) {
      const int w = point[col - 1];
      // A cell takes the value of its spline point unchanged. Each column from 1 to ncols is
      // written, so nothing of an earlier field remains in these rows.
      out[col] = w >= 0 ? windowValues_[Idx(w)] : grid_.nodata;
    }
  });
}

}  // namespace meteo
