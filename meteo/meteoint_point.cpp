// The value of an interpolator at a single point (used by the precipitation
// correction for temperature and wind at the precipitation stations).
#include <algorithm>
#include <cmath>

#include "app/parallel.h"
#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_detail.h"
#include "meteo/regression.h"
#include "meteo/thiessen.h"

namespace {

constexpr int kPointValueTag = 5115;

// The grid row or column of a coordinate, clamped to 1..count.
int ClampedIndex(double index, int count) {
  if (!(index > 0)) return 1;
  if (index > count) return count;
  return static_cast<int>(index);
}

}  // namespace

double meteointerpol::NearestToCell(int row, int column, double x, double y) const {
  // The cell's coordinates, or the point's where the cell has none.
  const double cx = ValueFromOwner(coordX, domain.firstRow, domain.lastRow, row, column, domain.nodata);
  const double cy = ValueFromOwner(coordY, domain.firstRow, domain.lastRow, row, column, domain.nodata);
  if (cx != domain.nodata) {
    x = cx;
    y = cy;
  }
  return meteo::NearestStation(View(stations[0]), settings.nodataValue, x, y, nullptr);
}

// The value of a grid at a cell, the same on every process (see FromCellOwner);
// fallback on a process that does not hold the cell's row.
double meteointerpol::ValueFromOwner(const double* const* grid, int firstHeld, int lastHeld, int row, int column,
                                     double fallback) const {
  return FromCellOwner(grid && row >= firstHeld && row <= lastHeld ? grid[row][column] : fallback, row, column);
}

// A value that each process computes for a cell, made the same on every
// process: the process that owns the cell sends its value to process 0, which
// hands it to all; where no process owns the cell, process 0's value holds.
// Every process makes the same calls (the precipitation correction runs
// everywhere).
double meteointerpol::FromCellOwner(double v, int row, int column) const {
  const int size = parallel::WorldSize();
  if (size == 1) return v;
  // A process holds "MPIRegions" only around its own rows: the owner makes itself known.
  const bool mine =
      domain.mpiRegionsGrid && domain.mpiRegionsGrid[row] && domain.mpiRegionsGrid[row][column] == domain.mpiRank;
  const int owner = std::max(parallel::AllReduceMaxInt(mine ? domain.mpiRank : -1), 0);
  if (owner != 0) {
    if (domain.mpiRank == owner) parallel::SendDoubles(&v, 1, 0, kPointValueTag);
    if (domain.mpiRank == 0) parallel::ReceiveDoubles(&v, 1, owner, kPointValueTag);
  }
  parallel::BroadcastDoubles(&v, 1);
  return v;
}

// Methods 5 and 6 at a point: the bilinear value with the corner stations of
// the point's cell, which only the process owning the cell holds; elsewhere
// (and at cells outside the basin, which have no corners) the inverse-distance
// fallback.
double meteointerpol::BilinearAtPoint(int file, int row, int column, double xr, double yr, double* weights) const {
  const double v = meteo::InterpolateBilinear(View(stations[static_cast<std::size_t>(file)]),
                                              CornersOf(file, row, column), idw, xr, yr, weights);
  return FromCellOwner(v, row, column);
}

double meteointerpol::InterpolateAtPoint(double* weights, double x, double y, double z) {
  const meteo::MeteoSettings& s = settings;
  const double nd = s.nodataValue;
  const double missing = meteo::MissingMarker(nd);
  if (s.SzenUse == 1 && s.SzenMeth != 5 && s.SzenMeth != 6) UpdateScenarioTable();

  double xr = x, yr = y;
  if (s.anisotropyRatio < 1 && x != domain.nodata && y != domain.nodata)
    meteo::RotatePoint(x, y, domain.xll, domain.yll, s.anisotropySlope, xr, yr);
  const int rowClamped =
      ClampedIndex(static_cast<double>(domain.nrows) - std::trunc((y - domain.yll) / domain.cellsize), domain.nrows);
  const int column = ClampedIndex(std::trunc((x - domain.xll) / domain.cellsize) + 1, domain.ncols);

  double v = missing;
  switch (s.method) {
    case 1:
      v = IdwAt(0, x, y, xr, yr, weights);
      break;
    case 2:
    case 10:
      v = meteo::EvaluateRegression(regression, nd, domain.nodata, x, y, z);
      break;
    case 3:
    case 11:
      v = CombineIdwRegression(IdwAt(0, x, y, xr, yr, weights),
                               meteo::EvaluateRegression(regression, nd, domain.nodata, x, y, z));
      break;
    case 4:
      v = meteo::NearestStation(View(stations[0]), nd, x, y, weights);
      break;
    case 5:
      v = BilinearAtPoint(0, rowClamped, column, xr, yr, weights);
      break;
    case 6: {
      const double a = BilinearAtPoint(0, rowClamped, column, xr, yr, weights);
      const double b = BilinearAtPoint(1, rowClamped, column, xr, yr, weights);
      // The elevation model's value at the cell (the point's own where the cell has none);
      // process 0 holds every row of it.
      const gridtableentry& dem = gridTable[standardgrid::kElevationEntry];
      double cellZ = ValueFromOwner(elevation, static_cast<int>(dem.firstRow), static_cast<int>(dem.lastRow),
                                    rowClamped, column, z);
      if (cellZ == domain.nodata) cellZ = z;
      v = meteo::IsValidStationValue(a, nd) && meteo::IsValidStationValue(b, nd) ? a + b * cellZ : missing;
      break;
    }
    case 7:
    case 8:
      v = NearestToCell(rowClamped, column, x, y);
      break;
    case 9:
      v = ValueFromOwner(result.data(), result.firstRow(), result.lastRow(), rowClamped, column, missing);
      break;
    case 12:
      v = LapseRateValue(View(stations[0]), x, y, z);
      break;
    default:
      break;
  }
  if (!meteo::IsValidStationValue(v, nd)) return v;
  v = meteo::ScaleAndLimit(s, v);
  if (s.SzenUse == 1) {
    double scenario = ScenarioValue(rowClamped, column, x, y);
    // A scenario grid holds the own rows of a process (all rows on process 0).
    if (s.SzenMeth == 5 || s.SzenMeth == 6) scenario = FromCellOwner(scenario, rowClamped, column);
    v = meteo::ApplyScenario(s.SzenMeth, v, scenario);
  }
  return v;
}
