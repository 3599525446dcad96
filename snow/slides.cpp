/*
 * Moves snow down steep slopes from cell to cell, highest cells first. FillMaxDeposition and
 * FillElevationOrder prepare grids that SlidePlan::Build condenses into a list of visits, so both
 * have to be filled before it runs. Run then loads the storages into records, passes the released
 * snow along the visits and writes storages and results back in a last pass. A plan can serve many
 * steps as long as raster, slopes, fractions and limits stay the same; RunSlides builds one for a
 * single step.
 */
#include "snow/slides.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace snow {

namespace {

struct OrderedCell {
  int row, column;
  double elevation;
};

// FillElevationOrder writes its ranking in this row-major sequence and Build reads it back in the
// same one, so the k-th cell visited holds the k-th rank in both. A change of the sequence has to
// reach both.
template <class Visit>
void ForEachBasinCell(const RasterView& raster, Visit&& visit) {
  for (int r = 1; r <= raster.nrows; ++r) {
    const double* z = raster.zone[r];
    for (int c = 1; c <= raster.ncols; ++c)
      if (z[c] != raster.nodata) visit(r, c);
  }
}

}  // namespace

void FillMaxDeposition(const RasterView& raster, const double* const* slope, double maxSlope, double maxFactor, double** out) {
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c)
      out[r][c] = raster.zone[r][c] == raster.nodata ? raster.nodata : MaxDeposition(slope[r][c], maxSlope, maxFactor);
}

void FillElevationOrder(const RasterView& raster, const double* const* elevation, double** orderRow, double** orderColumn) {
  std::vector<OrderedCell> cells;
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c) {
      orderRow[r][c] = raster.nodata;
      orderColumn[r][c] = raster.nodata;
    }
  ForEachBasinCell(raster, [&](int r, int c) { cells.push_back({r, c, elevation[r][c]}); });
  // The sort is ascending and stable, and the list is then read from its end. That puts the
  // highest cell first and, among equals, the later one: elevations 5, 9, 5 give the second, third
  // and first cell.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const OrderedCell& a, const OrderedCell& b) { return a.elevation < b.elevation; });
  std::size_t k = cells.size();
  ForEachBasinCell(raster, [&](int r, int c) {
    const OrderedCell& named = cells[--k];
    orderRow[r][c] = named.row;
    orderColumn[r][c] = named.column;
  });
}

void SlidePlan::Build(const RasterView& raster, const SlideSettings& s, const SlideGrids& fixed) {
  ncols = raster.ncols;
  const std::size_t n = static_cast<std::size_t>(raster.nrows) * static_cast<std::size_t>(ncols);
  stores.assign(n, Store{});
  flows.assign(n, Flow{});
  // The visits are appended below, so a second Build would otherwise keep the old ones.
  visits.clear();
  for (int r = 1; r <= raster.nrows; ++r)
    for (int c = 1; c <= raster.ncols; ++c) {
      const std::size_t at = static_cast<std::size_t>((r - 1) * ncols + c - 1);
      stores[at].basin = raster.zone[r][c] != raster.nodata;
      if (stores[at].basin) flows[at].maxDeposition = fixed.maxDeposition[r][c];
    }
  ForEachBasinCell(raster, [&](int row, int column) {
    // The order grids hold 1-based rows and columns as doubles; they must name a basin cell here,
    // because they index the rasters directly.
    const int r = static_cast<int>(fixed.orderRow[row][column]), c = static_cast<int>(fixed.orderColumn[row][column]);
    Visit v;
    v.cell = (r - 1) * ncols + c - 1;
    const double z = raster.zone[r][c];
    const int rows[4] = {r - 1, r, r, r + 1};
    const int columns[4] = {c, c - 1, c + 1, c};
    // Tested before the zone is read, so no access leaves the raster. It also stops column 1 from
    // reaching the last column of the row above, which is its left neighbour in the flat index.
    const bool inside[4] = {r > 1, c > 1, c < raster.ncols, r < raster.nrows};
    double sum = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // z is the zone of a basin cell, so a neighbour outside the basin fails this comparison as
      // well as one in another zone.
      if (!inside[k] || raster.zone[rows[k]][columns[k]] != z) continue;
      // A fraction below 0 (nodata among them) carries nothing: it would make
      // the shares of the other directions add up to more than the mass moved.
      v.share[k] = std::max(fixed.fraction[k][r][c], 0.0);
      sum += v.share[k];
    }
    v.stops = sum <= 0;
    // Fractions 0.2 and 0.3 become shares 0.4 and 0.6, so the whole moving mass leaves the cell.
    if (!v.stops)
      for (double& share : v.share) share /= sum;
    // Fixed at build time: another minSlideSlope takes effect with the next Build, whereas
    // slideMassFrac is read by Run.
    v.steep = fixed.slope[r][c] >= s.minSlideSlope;
    visits.push_back(v);
  });
}

void SlidePlan::Run(const RasterView& raster, const SlideSettings& s, const SlideGrids& g) {
  // The storage of a cell scaled to a new total, its liquid share kept (its
  // solid part is the rest, written back with it).
  const auto scale = [](Store& x, double total) {
    // The liquid part needs the old total, so it is computed before the total is replaced. Callers
    // make sure that the old total is above 0.
    x.liquid = total * (x.liquid / x.total);
    x.total = total;
    x.changed = true;
  };
  const auto scaleGlacier = [](Store& x, double total) {
    x.glacierLiquid = total * (x.glacierLiquid / x.glacierTotal);
    x.glacierTotal = total;
    x.glacierChanged = true;
  };
  // The glacier part takes effect when these four grids are all present.
  const bool glaciers = g.glacierFraction && g.glacierTotal && g.glacierLiquid && g.glacierSolid;
  for (int r = 1; r <= raster.nrows; ++r) {
    const std::size_t row = static_cast<std::size_t>((r - 1) * ncols);
    for (int c = 1; c <= raster.ncols; ++c) {
      Store& x = stores[row + static_cast<std::size_t>(c - 1)];
      if (!x.basin) continue;
      x.total = g.total[r][c];
      x.liquid = g.liquid[r][c];
      x.changed = false;
      if (glaciers) {
        const double f = g.glacierFraction[r][c];
        x.fraction = f == raster.nodata ? 0.0 : f;
        x.glacierTotal = g.glacierTotal[r][c];
        x.glacierLiquid = g.glacierLiquid[r][c];
        x.glacierChanged = false;
      }
      Flow& f = flows[row + static_cast<std::size_t>(c - 1)];
      // The deposition limit in the same record comes from Build and has to survive this reset.
      f.input = f.mobile = f.deposition = 0;
    }
  }
  // Same sequence as the shares of a visit: up, left, right, down.
  const std::ptrdiff_t offset[4] = {-ncols, -1, 1, ncols};
  // The cells come in elevation order, scattered over the raster: the records
  // of a visit a few steps ahead are fetched while this one is worked on.
  constexpr std::size_t kAhead = 32;
  const std::size_t n = visits.size(), last = flows.size() - 1, width = static_cast<std::size_t>(ncols);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) {
      const std::size_t at = static_cast<std::size_t>(visits[k + kAhead].cell);
      // Prefetches are hints without influence on the results; the conditions keep the addresses
      // inside the vector at the raster's edges.
      __builtin_prefetch(&stores[at], 1);
      __builtin_prefetch(&flows[at > 0 ? at - 1 : at], 1);
      __builtin_prefetch(&flows[at < last ? at + 1 : at], 1);
      if (at >= width) __builtin_prefetch(&flows[at - width], 1);
      if (at + width <= last) __builtin_prefetch(&flows[at + width], 1);
    }
    const Visit& v = visits[k];
    Store& x = stores[static_cast<std::size_t>(v.cell)];
    Flow& here = flows[static_cast<std::size_t>(v.cell)];
    double released = 0;
    if (v.steep) {
      // Each part loses the slide fraction of its storage; the cell releases their shares of it.
      const double m = std::clamp(x.fraction, 0.0, 1.0);
      // With 100 mm beside the glacier, 200 mm on it, a glacier fraction of 0.25 and a slide
      // fraction of 0.01, the parts lose 1 and 2 mm. The cell releases 0.75 + 0.5 = 1.25 mm.
      if (m < 1 && x.total > 0) {
        const double lost = x.total * s.slideMassFrac;
        released = lost * (1 - m);
        scale(x, x.total - lost);
      }
      if (glaciers && m > 0 && x.glacierTotal > 0) {
        const double lost = x.glacierTotal * s.slideMassFrac;
        released += m * lost;
        scaleGlacier(x, x.glacierTotal - lost);
      }
    }
    here.input = released;
    // Adds what cells visited earlier have passed on. Snow that arrives after a cell's own visit
    // stays in its mobile mass and joins the storage in the last pass.
    const double moving = released + here.mobile;
    if (v.stops) {
      here.mobile = moving;
      continue;
    }
    here.mobile = 0;
    for (std::size_t d = 0; d < 4; ++d) {
      const double part = moving * v.share[d];
      if (part <= 0) continue;
      // Up to the cell's limit the snow is deposited, the rest moves on.
      Flow& to = flows[static_cast<std::size_t>(v.cell + offset[d])];
      // With a limit of 10 mm, 8 mm deposited and 5 mm arriving, deposition becomes 10 and 3 mm
      // are added to the mobile mass.
      const double deposited = to.deposition + part;
      to.mobile += std::max(deposited - to.maxDeposition, 0.0);
      to.deposition = std::min(deposited, to.maxDeposition);
    }
  }
  // Arrivals enter the storages after the visits are done, so the release above depends on the
  // storage at the start of the step and not on snow that slid in.
  for (int r = 1; r <= raster.nrows; ++r) {
    const std::size_t row = static_cast<std::size_t>((r - 1) * ncols);
    for (int c = 1; c <= raster.ncols; ++c) {
      Store& x = stores[row + static_cast<std::size_t>(c - 1)];
      if (!x.basin) {
        g.input[r][c] = g.mobile[r][c] = g.deposition[r][c] = raster.nodata;
        continue;
      }
      const Flow& f = flows[row + static_cast<std::size_t>(c - 1)];
      // What stopped in the cell joins the storage of each of its parts (the same depth).
      const double arrived = f.deposition + f.mobile;
      if (!glaciers || x.fraction < 1) {
        // Scaling divides by the old total, so an empty storage is set directly and takes the
        // arriving snow as dry.
        if (x.total > 0) {
          if (arrived != 0) scale(x, x.total + arrived);
        } else {
          x.total = arrived;
          x.liquid = 0;
          x.changed = true;
        }
      }
      if (x.changed) {
        g.total[r][c] = x.total;
        g.liquid[r][c] = x.liquid;
        g.solid[r][c] = x.total - x.liquid;
      }
      // A cell with a fraction between 0 and 1 gets the full depth in both parts; weighted by
      // their areas this adds up to the depth that arrived.
      if (glaciers && x.fraction > 0) {
        if (x.glacierTotal > 0) {
          if (arrived != 0) scaleGlacier(x, x.glacierTotal + arrived);
        } else {
          x.glacierTotal = arrived;
          x.glacierLiquid = 0;
          x.glacierChanged = true;
        }
      }
      if (glaciers && x.glacierChanged) {
        g.glacierTotal[r][c] = x.glacierTotal;
        g.glacierLiquid[r][c] = x.glacierLiquid;
        g.glacierSolid[r][c] = x.glacierTotal - x.glacierLiquid;
      }
      g.input[r][c] = f.input;
      g.mobile[r][c] = f.mobile;
      g.deposition[r][c] = f.deposition;
    }
  }
}

void RunSlides(const RasterView& raster, const SlideSettings& s, const SlideGrids& g) {
  SlidePlan plan;
  plan.Build(raster, s, g);
  plan.Run(raster, s, g);
}

}  // namespace snow
