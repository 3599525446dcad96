// Slope and aspect of the elevation model, with the gaps at the raster
// border and next to missing elevations closed from the neighbours.
#include <cmath>
#include <vector>

#include "app/diagstrm.h"
#include "app/parloop.h"
#include "app/units.h"
#include "config/defltuzr.h"
#include "config/derived.h"
#include "config/derivedname.h"

namespace {
using units::kDegreesPerRadian;
}

SlopeAspect SlopeAndAspect(double north, double south, double west, double east, double cellSize) {
  const double gx = (east - west) / (2 * cellSize);
  const double gy = (north - south) / (2 * cellSize);
  SlopeAspect result;
  if (gx == 0 && gy == 0) return result;
  result.slope = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
  if (gx != 0)
    result.aspect = 180 - std::atan(gy / gx) * kDegreesPerRadian + 90 * (gx > 0 ? 1 : -1);
  else
    result.aspect = gy > 0 ? 180 : 0;
  return result;
}

void defaultini::FillNodataCell(int row, int column, double** grid) {
  double sum = 0;
  int count = 0;
  for (int r = std::max(1, row - 1); r <= std::min(domain.nrows, row + 1); ++r) {
    if (!grid[r]) continue;
    for (int c = std::max(1, column - 1); c <= std::min(domain.ncols, column + 1); ++c) {
      if ((r == row && c == column) || grid[r][c] == domain.nodata) continue;
      sum += grid[r][c];
      ++count;
    }
  }
  if (count > 0) grid[row][column] = sum / count;
}

void defaultini::make_Slope_and_Aspect() {
  const int demIndex = FindGrid("[elevation_model]", false);
  if (demIndex == 0) return;
  double** dem = gridTable[demIndex].grid;
  const int slopeIndex = FindGrid(standardgrid::kSlope, false);
  const int aspectIndex = FindGrid(standardgrid::kAspect, false);
  if (slopeIndex > 0) slopeGrid = gridTable[slopeIndex].grid;
  if (aspectIndex > 0) aspectGrid = gridTable[aspectIndex].grid;
  if (slopeIndex > 0 && aspectIndex > 0) return;

  const int first = HeldFirstRow(), last = HeldLastRow();
  const std::string& demFile = gridTable[demIndex].fileName;
  int newSlope = 0, newAspect = 0;
  if (slopeIndex == 0) {
    const std::string full = "FATAL: no free grid found in memeory (at position " +
                             std::to_string(FirstEntryWithoutFileName()) + ")";
    newSlope = RegisterDerived(standardgrid::kSlope, DerivedFileName(demFile, ".$sl"),
                               matrix(first, last, 1, domain.ncols, domain.nrows), full);
    slopeGrid = gridTable[newSlope].grid;
  }
  if (aspectIndex == 0) {
    const std::string full = "FATAL: no free grid left (at position " +
                             std::to_string(FirstEntryWithoutFileName()) + ")\n";
    newAspect = RegisterDerived(standardgrid::kAspect, DerivedFileName(demFile, ".$ex"),
                                matrix(first, last, 1, domain.ncols, domain.nrows), full);
    aspectGrid = gridTable[newAspect].grid;
  }
  *diag << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";
  double** slope = newSlope ? slopeGrid : nullptr;
  double** aspect = newAspect ? aspectGrid : nullptr;
  const auto set = [&](int r, int c, double s, double a) {
    if (slope) slope[r][c] = s;
    if (aspect) aspect[r][c] = a;
  };
  const double nd = domain.nodata;
  const int columns = domain.ncols;
  // The gaps are closed in row order across the whole raster, so the grids are
  // made where the whole elevation model lies (process 0) and handed out.
  if (domain.mpiRank != 0) {
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= columns; ++c) set(r, c, nd, nd);
  } else {
    ComputeSlopeAndAspect(dem, slope, aspect);
  }
  if (newAspect) {
    MPIScatterGrid(newAspect, aspect);
    MPIExchangeStrips(newAspect, aspect);
    WriteOnce(newAspect);
  }
  if (newSlope) {
    MPIScatterGrid(newSlope, slope);
    MPIExchangeStrips(newSlope, slope);
    WriteOnce(newSlope);
  }
}

// Slope and aspect of rows 1..nrows, then the gaps closed in two passes.
void defaultini::ComputeSlopeAndAspect(double** dem, double** slope, double** aspect) {
  const auto set = [&](int r, int c, double s, double a) {
    if (slope) slope[r][c] = s;
    if (aspect) aspect[r][c] = a;
  };
  const double nd = domain.nodata, cs = domain.cellsize;
  const int columns = domain.ncols, rows = domain.nrows;
  const int first = 1, last = domain.nrows;
  if (first == 1)
    for (int c = 1; c <= columns; ++c) set(1, c, nd, nd);
  if (last == rows)
    for (int c = 1; c <= columns; ++c) set(rows, c, nd, nd);
  // A gap is a cell of the elevation model without slope or aspect. Every row
  // has its border columns as gaps; the rows with gaps between them are marked.
  const auto gap = [&](int r, int c) {
    return dem[r][c] != nd && ((aspect && aspect[r][c] == nd) || (slope && slope[r][c] == nd));
  };
  std::vector<char> innerGaps(static_cast<std::size_t>(rows) + 1, 1);
  ParallelRows(first + 1, last - 1, [&](int r) {
    set(r, 1, nd, nd);
    set(r, columns, nd, nd);
    for (int c = 2; c < columns; ++c) {
      const double n = dem[r - 1][c], s = dem[r + 1][c], w = dem[r][c - 1], e = dem[r][c + 1];
      if (n == nd || s == nd || w == nd || e == nd) {
        set(r, c, nd, nd);
        continue;
      }
      const SlopeAspect sa = SlopeAndAspect(n, s, w, e, cs);
      set(r, c, sa.slope, sa.aspect);
    }
    bool any = false;
    for (int c = 2; c < columns && !any; ++c) any = gap(r, c);
    innerGaps[static_cast<std::size_t>(r)] = any;
  });
  // Gaps are closed in row order, so a cell filled early already counts later.
  // A fill never opens a gap, so a row without inner gaps keeps none: only
  // its border columns are visited, in the same order as a full scan.
  const auto fill = [&](int r, int c) {
    if (dem[r][c] == nd) return;
    if (aspect && aspect[r][c] == nd) FillNodataCell(r, c, aspect);
    if (slope && slope[r][c] == nd) FillNodataCell(r, c, slope);
  };
  for (int pass = 0; pass < 2; ++pass)
    for (int r = first; r <= last; ++r) {
      if (innerGaps[static_cast<std::size_t>(r)] || columns < 3) {
        for (int c = 1; c <= columns; ++c) fill(r, c);
      } else {
        fill(r, 1);
        fill(r, columns);
      }
    }
  // Cells outside the zones (gaps inside a row's valid columns) belong to no
  // process and are written as nodata by the MPI programs; they are nodata
  // here too, so every process count writes the same grids. They served as
  // neighbours above, so the basin cells keep their values.
  ParallelRows(first, last, [&](int r) {
    for (int c = 1; c <= columns; ++c)
      if (!(zoneGrid[r][c] > nd)) set(r, c, nd, nd);
  });
}
