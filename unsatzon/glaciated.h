// A fully glaciated cell is not solved: its fluxes are 0 and, with heat
// transfer, its soil temperatures follow the nearest cell that is solved,
// shifted by the lapse rate of the height difference.
#pragma once

namespace unsatzon {

// Temperature gradient applied between a glaciated cell and the cell it
// takes its temperatures from (K per m of height, warmer below).
inline constexpr double kGlacierLapseRate = 0.7 / 100.0;

// Searches the borders of squares of half-width 1, 2, ... around (row,
// column), clipped to rows firstRow..lastRow and columns 1..ncols, for a cell
// for which qualifies(r, c) holds: each border row by row from the top, left
// to right. Stops at the first such cell (true, found in foundRow,
// foundColumn) or once a square lies wholly outside (false).
template <class Qualifies>
bool FindNearestQualifyingCell(int row, int column, int firstRow, int lastRow, int ncols, Qualifies&& qualifies,
                               int& foundRow, int& foundColumn) {
  const int reach = [&] {
    int r = row - firstRow;
    if (lastRow - row > r) r = lastRow - row;
    if (column - 1 > r) r = column - 1;
    if (ncols - column > r) r = ncols - column;
    return r;
  }();
  auto test = [&](int r, int c) {
    if (r < firstRow || r > lastRow || c < 1 || c > ncols || !qualifies(r, c)) return false;
    foundRow = r;
    foundColumn = c;
    return true;
  };
  for (int h = 1; h <= reach; ++h) {
    for (int r = row - h; r <= row + h; ++r) {
      if (r == row - h || r == row + h) {
        for (int c = column - h; c <= column + h; ++c)
          if (test(r, c)) return true;
      } else if (test(r, column - h) || test(r, column + h)) {
        return true;
      }
    }
  }
  return false;
}

// Temperatures of levels 0..n of a glaciated cell from those of the found
// cell; heights: the geodetic heights of layer 1 of both cells.
inline void TemperaturesFromNeighbour(const double* found, double foundHeight, double ownHeight, int n,
                                      double* own) {
  const double shift = (foundHeight - ownHeight) * kGlacierLapseRate;
  for (int k = 0; k <= n; ++k) own[k] = found[k] + shift;
}

}  // namespace unsatzon
