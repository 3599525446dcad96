// Spline interpolation in a regular station mesh (methods 7 and 8): the
// stations of the first station file are sorted into mesh columns of equal
// length; per step a natural cubic spline runs along every mesh column, is
// evaluated on the rows of a spline grid with the model cell size, and a
// natural cubic spline along each of those rows gives the value at the
// spline-grid points that hold model cells.
//
// Use by the interpolator (methods 7 and 8):
//   set-up, after CalcAverageStationDistances:
//     mesh = MakeStationMesh(diag, firstView, spacing);           // 70 on unequal columns
//     splines = std::make_unique<TSplines>(&diag, mesh, grid);    // grid: see SplineGrid
//   every step, before the cell loop:
//     splines->ComputeField(firstView, nodataValue, resultGrid);
//     (method 8 also) splines->ComputeField(secondView, nodataValue, secondResultGrid);
//   in the cell loop a cell that holds the grid nodata value falls back to IDW.
// The station views must list the stations of the mesh in the order of the
// first file. ComputeField runs its loops over rows with ParallelRows; it is
// called from the application's thread, not from inside a parallel region.
#pragma once

#include <vector>

#include "app/memhandl.h"
#include "meteo/mesh.h"
#include "meteo/stations.h"

class diagstream;

namespace meteo {

// Mesh values and spline values below this level + 0.01 are missing.
inline constexpr double kSplineMissingLevel = -9999;

// The stations of the first station file in mesh order: d rows (1 = top) by
// s columns (1 = leftmost); entry (i, j) at index (i - 1) * s + (j - 1).
struct StationMesh {
  int d = 0;                 // rows per column
  int s = 0;                 // number of columns
  std::vector<int> station;  // 1-based station numbers of the first file
  std::vector<double> x, y;  // rotated coordinates of those stations
  MeshSpacing spacing;

  int Index(int i, int j) const { return (i - 1) * s + (j - 1); }
  // Values of file in mesh order; a value that is not valid
  // (IsValidStationValue) becomes kSplineMissingLevel, so the missing
  // marker never enters a spline.
  void GatherValues(const StationView& file, double nodataValue, std::vector<double>& values) const;
};

// Sorts the stations of first (rotated coordinates) into mesh columns with
// the box searches of FindStationInBox. Columns of unequal length log the
// FATAL text and throw kSplineColumnsDiffer.
StationMesh MakeStationMesh(diagstream& diag, const StationView& first, const MeshSpacing& spacing);

// The model grid as the splines see it. Grids are [row][column] with rows
// firstRow..lastRow (the process's own rows) and columns 1..ncols.
struct SplineGrid {
  double xll = 0, yll = 0;   // stored only
  double cellSize = 1;
  double cellSizeDivisor = 1.0;  // spline-grid cell size = cellSize / divisor
  int nrows = 0, ncols = 0;
  int firstRow = 1, lastRow = 0;
  double nodata = -9999;     // value of cells the spline does not reach
  double rotation = 0;       // mesh angle, stored only
  const double* const* cellX = nullptr;  // cell coordinates, rotated when the mesh is turned
  const double* const* cellY = nullptr;
  const double* const* mask = nullptr;   // zone grid: cells above nodata + 0.01 are computed
};

// Position of a point of a 1-D spline evaluation, kept from one evaluation to
// the next along a row or column so that a sweep costs O(1) per point.
struct SplineBracket {
  int klo = 0, khi = 1;  // 0-based nodes
};

class TSplines : public memory_handling {
 public:
  // Geometry of the spline grid, window of the own cells and the per-cell
  // spline points; the memory error of memory_handling (81) when the arrays
  // cannot be had.
  TSplines(diagstream* diag, const StationMesh& mesh, const SplineGrid& grid);

  // One step: values of file into the mesh, column splines, row splines,
  // result[row][column] for the own rows (grid nodata where no value).
  void ComputeField(const StationView& file, double nodataValue, double* const* result);

  // Second derivatives of the column splines over the runs of non-missing
  // mesh values (meshValues and y2 in mesh order); missing values get
  // kSplineMissingLevel.
  void PrepareColumns(const std::vector<double>& meshValues, std::vector<double>& y2) const;
  // Column splines on the spline rows, row splines at the marked points, and
  // the result grid.
  void Interpolate(const std::vector<double>& meshValues, const std::vector<double>& y2, double* const* result);

  // Natural (slope above 9.9e29) or clamped cubic spline through
  // (x[i], y[i]), i = first..last, strictly monotone x (either direction);
  // y2[first..last] receives the second derivatives. u: scratch of last + 1.
  static void SecondDerivatives(const double* x, const double* y, int first, int last, double* y2, double* u,
                                double slopeFirst = 1e30, double slopeLast = 1e30);
  // Value at a of the spline over nodes 0..n-1 (ascending x): def when a lies
  // before x[0] or at or beyond x[n-1], or a bracketing node value or second
  // derivative is below missingLevel + 0.01. Throws 82 (message on standard
  // output) when the bracketing nodes have the same coordinate.
  static double EvaluateSpline1D(const double* x, const double* y, const double* y2, int n, double a,
                                 double missingLevel, double def, SplineBracket& b);

  // Spline grid: rows 1..nR at y = ymin + (nR - g) c, columns 1..nC at
  // x = xmin + (k - 1) c.
  int RowCount() const { return nR_; }
  int ColumnCount() const { return nC_; }
  double CellSize() const { return c_; }
  double XMin() const { return xmin_; }
  double XMax() const { return xmax_; }
  double YMin() const { return ymin_; }
  double YMax() const { return ymax_; }
  // Spline row and column of a cell position (may lie outside 1..nR, 1..nC).
  void SplinePoint(double x, double y, long& g, long& k) const;
  int MinRow() const { return minR_; }
  int MaxRow() const { return maxR_; }
  int MinColumn() const { return minC_; }
  int MaxColumn() const { return maxC_; }

 private:
  void FindGridWindow();
  void MarkCells();
  void WriteResultGrid(double* const* result) const;
  void ColumnSplinesOnRows(const std::vector<double>& meshValues, const std::vector<double>& y2);
  void RowSplineAtMarks(int g);
  bool CellIsComputed(int row, int col) const;
  int WindowIndex(long g, long k) const;

  StationMesh mesh_;
  SplineGrid grid_;
  double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0, c_ = 1;
  int nR_ = 0, nC_ = 0;
  int minR_ = 1, maxR_ = 0, minC_ = 1, maxC_ = 0;  // empty window: maxR < minR
  std::vector<double> windowValues_;       // (maxR - minR + 1) x (maxC - minC + 1)
  std::vector<unsigned char> windowMask_;
  std::vector<int> cellPoint_;             // per own cell its window index, -1 none
  std::vector<double> columnValues_, columnX_;  // nR x s: per spline row and mesh column
  std::vector<double> values_, y2_;            // mesh values and column second derivatives of a step
};

}  // namespace meteo
