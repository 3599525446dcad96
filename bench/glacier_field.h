// A raster of square glaciers for the yearly glacier update: tiles of
// tileRows x tileCols cells, each with one glacier of side x side cells in
// its middle (whole cells inside, rim cells covered by `rim`), all in one
// subbasin, elevations rising to the north, no firn, and a uniform mass
// balance against the old reference. Used by bench_glacier and a unit test.
#pragma once

#include <vector>

#include "snow/glacier.h"

namespace glacierfield {

struct Field {
  int nrows = 0, ncols = 0;
  std::vector<std::vector<double>> zone, elevation, fraction, codes, fractionOld, codesOld, firn, mb, oldMb;
  std::vector<std::vector<double*>> rowPointers;
  glacier::Raster raster;

  double** Rows(std::vector<std::vector<double>>& g) {
    rowPointers.emplace_back(g.size(), nullptr);
    for (std::size_t r = 0; r < g.size(); ++r) rowPointers.back()[r] = g[r].data();
    return rowPointers.back().data();
  }
};

inline void Make(Field& f, int tilesDown, int tilesAcross, int tileRows, int tileCols, int side, double balance,
                 double rim) {
  f.nrows = tilesDown * tileRows;
  f.ncols = tilesAcross * tileCols;
  const auto grid = [&](double v) {
    return std::vector<std::vector<double>>(static_cast<std::size_t>(f.nrows) + 1,
                                            std::vector<double>(static_cast<std::size_t>(f.ncols) + 1, v));
  };
  f.zone = grid(1);
  f.elevation = grid(0);
  f.fraction = grid(0);
  f.codes = grid(-9999);
  f.firn = grid(0);
  f.mb = grid(balance);
  f.oldMb = grid(0);
  for (int r = 1; r <= f.nrows; ++r)
    for (int c = 1; c <= f.ncols; ++c) {
      const std::size_t R = static_cast<std::size_t>(r), C = static_cast<std::size_t>(c);
      f.elevation[R][C] = 3000 - 2.0 * r + 0.01 * c;
      const int tr = (r - 1) / tileRows, tc = (c - 1) / tileCols;
      const int ir = (r - 1) % tileRows - (tileRows - side) / 2, ic = (c - 1) % tileCols - (tileCols - side) / 2;
      if (ir < 0 || ir >= side || ic < 0 || ic >= side) continue;
      const bool onRim = ir == 0 || ic == 0 || ir == side - 1 || ic == side - 1;
      f.fraction[R][C] = onRim ? rim : 1.0;
      f.codes[R][C] = tr * tilesAcross + tc + 1;
    }
  f.fractionOld = f.fraction;
  f.codesOld = f.codes;
  f.raster = glacier::Raster{};
  f.raster.nrows = f.nrows;
  f.raster.ncols = f.ncols;
  f.raster.cellSize = 100;
  f.raster.zone = f.Rows(f.zone);
  f.raster.elevation = f.Rows(f.elevation);
  f.raster.fraction = f.Rows(f.fraction);
  f.raster.codes = f.Rows(f.codes);
  f.raster.fractionOld = f.Rows(f.fractionOld);
  f.raster.codesOld = f.Rows(f.codesOld);
  f.raster.firn = f.Rows(f.firn);
  f.raster.massBalance = f.Rows(f.mb);
  f.raster.oldMassBalance = f.Rows(f.oldMb);
}

}  // namespace glacierfield
