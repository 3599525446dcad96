#include "snow/slides.h"

#include <algorithm>
#include <vector>

namespace snow {

namespace {

struct OrderedCell {
  int row, column;
  double elevation;
};

template <class Visit>
void ForEachBasinCell(const RasterView& raster, Visit&& visit) {
  for (int r = 1; r <= raster.nrows; ++r) {
    const double* z = raster.zone[r];
    for (int c = 1; c <= raster.ncols; ++c)
      if (z[c] != raster.nodata) visit(r, c);
  }
}

// The storage of a cell scaled to a new total, its liquid share kept.
void ScaleStorage(const SlideGrids& g, int r, int c, double newTotal) {
  const double total = g.total[r][c];
  const double liquid = newTotal * (g.liquid[r][c] / total);
  g.liquid[r][c] = liquid;
  g.solid[r][c] = newTotal - liquid;
  g.total[r][c] = newTotal;
}

// Release and passing on of the cell (r, c) in its turn.
void VisitCell(const RasterView& raster, const SlideSettings& s, const SlideGrids& g, int r, int c) {
  const double z = raster.zone[r][c];
  const int rows[4] = {r - 1, r, r, r + 1};
  const int columns[4] = {c, c - 1, c + 1, c};
  const bool inside[4] = {r > 1, c > 1, c < raster.ncols, r < raster.nrows};
  std::array<double, 4> share{};
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    if (!inside[k] || raster.zone[rows[k]][columns[k]] != z) continue;
    // A fraction below 0 (nodata among them) carries nothing: it would make
    // the shares of the other directions add up to more than the mass moved.
    share[static_cast<std::size_t>(k)] = std::max(g.fraction[static_cast<std::size_t>(k)][r][c], 0.0);
    sum += share[static_cast<std::size_t>(k)];
  }

  const double T = g.total[r][c];
  double released = 0;
  if (T > 0 && g.slope[r][c] >= s.minSlideSlope) {
    released = T * s.slideMassFrac;
    ScaleStorage(g, r, c, T - released);
  }
  g.input[r][c] = released;

  const double moving = released + g.mobile[r][c];
  if (sum <= 0) {
    g.mobile[r][c] = moving;
    return;
  }
  g.mobile[r][c] = 0;
  for (int k = 0; k < 4; ++k) {
    const double part = moving * share[static_cast<std::size_t>(k)] / sum;
    if (part <= 0) continue;
    const int nr = rows[k], nc = columns[k];
    const double d = g.deposition[nr][nc] + part;
    const double limit = g.maxDeposition[nr][nc];
    if (d > limit) {
      g.mobile[nr][nc] += d - limit;
      g.deposition[nr][nc] = limit;
    } else {
      g.deposition[nr][nc] = d;
    }
  }
}

}  // namespace

void FillMaxDeposition(const RasterView& raster, double** slope, double maxSlope, double maxFactor, double** out) {
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c)
      out[r][c] = raster.zone[r][c] == raster.nodata ? raster.nodata : MaxDeposition(slope[r][c], maxSlope, maxFactor);
}

void FillElevationOrder(const RasterView& raster, double** elevation, double** orderRow, double** orderColumn) {
  std::vector<OrderedCell> cells;
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c) {
      orderRow[r][c] = raster.nodata;
      orderColumn[r][c] = raster.nodata;
    }
  ForEachBasinCell(raster, [&](int r, int c) { cells.push_back({r, c, elevation[r][c]}); });
  std::stable_sort(cells.begin(), cells.end(),
                   [](const OrderedCell& a, const OrderedCell& b) { return a.elevation < b.elevation; });
  std::size_t k = cells.size();
  ForEachBasinCell(raster, [&](int r, int c) {
    const OrderedCell& named = cells[--k];
    orderRow[r][c] = named.row;
    orderColumn[r][c] = named.column;
  });
}

void RunSlides(const RasterView& raster, const SlideSettings& s, const SlideGrids& g) {
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c) {
      const double v = raster.zone[r][c] == raster.nodata ? raster.nodata : 0.0;
      g.deposition[r][c] = v;
      g.input[r][c] = v;
      g.mobile[r][c] = v;
    }
  ForEachBasinCell(raster, [&](int r, int c) {
    VisitCell(raster, s, g, static_cast<int>(g.orderRow[r][c]), static_cast<int>(g.orderColumn[r][c]));
  });
  ForEachBasinCell(raster, [&](int r, int c) {
    const double arrived = g.deposition[r][c] + g.mobile[r][c];
    const double T = g.total[r][c];
    if (T > 0) {
      ScaleStorage(g, r, c, T + arrived);
    } else {
      g.liquid[r][c] = 0;
      g.solid[r][c] = arrived;
      g.total[r][c] = arrived;
    }
  });
}

}  // namespace snow
