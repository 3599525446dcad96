// Gravitational snow slides and deposition over the whole raster (process 0),
// as plain functions of the grids they read and write (1-based double**
// matrices over rows 1 .. nrows): the deposition limit of a cell from its
// slope, the order of the cells from the highest down, and the slides of one
// step.
//
// Balance: within each zone, the snow that leaves cells ("input_mass") equals
// the snow that stops in cells ("deposition" + "mobile_mass"), and the
// storages gain back exactly what they lost: the slides move snow, they make
// none.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace snow {

struct RasterView {
  int nrows = 0, ncols = 0;
  double nodata = -9999;
  const double* const* zone = nullptr;  // nodata outside the basin
};

// "max_deposition" (mm) at a slope (degrees): maxFactor (1 - slope/maxSlope),
// 0 at maxSlope or steeper and never below 0.
inline double MaxDeposition(double slope, double maxSlope, double maxFactor) {
  if (slope >= maxSlope) return 0;
  const double v = maxFactor * (1 - slope / maxSlope);
  return v < 0 ? 0 : v;
}
void FillMaxDeposition(const RasterView& raster, const double* const* slope, double maxSlope, double maxFactor, double** out);

// "elev_order_row" and "elev_order_col": the k-th basin cell in row-major
// order names the cell with the k-th highest elevation; of equal elevations
// the cell later in row-major order comes first. nodata outside the basin.
void FillElevationOrder(const RasterView& raster, const double* const* elevation, double** orderRow, double** orderColumn);

// The grids of one step of the slides.
struct SlideGrids {
  std::array<const double* const*, 4> fraction{};  // "slidefraction1".."4": to the cell up, left, right, down
  const double* const* slope = nullptr;  // degrees
  const double* const* maxDeposition = nullptr;  // mm, read only
  double** orderRow = nullptr;
  double** orderColumn = nullptr;
  double** total = nullptr;            // snow storages of the cells, mm
  double** liquid = nullptr;
  double** solid = nullptr;
  double** input = nullptr;            // "input_mass": released by the cell
  double** mobile = nullptr;           // "mobile_mass": in motion, stopped in the cell
  double** deposition = nullptr;       // "deposition"
  // The glacierized part of the cells (all null without glaciers): the glacier fraction and the
  // snow storages over the glacierized part.
  const double* const* glacierFraction = nullptr;
  double** glacierTotal = nullptr;
  double** glacierLiquid = nullptr;
  double** glacierSolid = nullptr;
};

struct SlideSettings {
  double minSlideSlope = 30;    // degrees
  double slideMassFrac = 0.01;  // share of the storage a steep cell releases per step
};

// What the slides need of the fixed grids (fractions, slope, deposition
// limits, order), taken once: the cells in their order with their
// normalised shares per direction. Each step copies the storages into
// records per cell, so that a visit touches a few cache lines, not a dozen grids.
class SlidePlan {
 public:
  void Build(const RasterView& raster, const SlideSettings& settings, const SlideGrids& fixed);
  bool Empty() const { return visits.empty() && stores.empty(); }
  // One step on the storage and result grids of g (the fixed grids are not read).
  void Run(const RasterView& raster, const SlideSettings& settings, const SlideGrids& g);

 private:
  struct Visit {
    std::int32_t cell = 0;            // (row - 1) * ncols + column - 1
    std::array<double, 4> share{};    // up, left, right, down; 0 where nothing goes
    bool steep = false;               // slope of at least minSlideSlope
    bool stops = false;               // no neighbour takes anything
  };
  // The storage of a cell, touched when the cell is visited.
  struct Store {
    double total = 0, liquid = 0;
    double glacierTotal = 0, glacierLiquid = 0;  // the glacierized part
    double fraction = 0;                          // glacier fraction as read (0 without glaciers)
    bool basin = false;
    bool changed = false;         // its storage was scaled in this step
    bool glacierChanged = false;  // the same for the glacierized part
  };
  // The snow in motion at a cell, touched from its four neighbours as well:
  // one record of half a cache line.
  struct alignas(32) Flow {
    double mobile = 0, deposition = 0, maxDeposition = 0, input = 0;
  };
  std::vector<Visit> visits;
  std::vector<Store> stores;
  std::vector<Flow> flows;
  int ncols = 0;
};

// Releases slideMassFrac of the storage of every cell at least minSlideSlope
// steep, moves it from the highest cell down to its neighbours of the same
// zone by the slide fractions, deposits up to max_deposition in each cell it
// reaches and adds what stopped in a cell to its storage (a plan made for
// this one step).
void RunSlides(const RasterView& raster, const SlideSettings& settings, const SlideGrids& g);

}  // namespace snow
