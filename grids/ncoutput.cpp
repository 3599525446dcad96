// netCDF branch of the grid and stack writers.
#include "grids/ncoutput.h"

namespace ncoutput {

namespace {

// The grid of a grid-table entry, or null when the index names none.
double** EntryGrid(const modelobject& m, int index) {
  if (index < 0 || index >= kGridTableSize) return nullptr;
  return GridTableDoor::Of(m)[index].grid;
}

std::vector<double> Field(const modelobject& m, double** grid) {
  return Layout<double>(m, [&](int r, int c) { return grid[r] ? grid[r][c] : m.domain.nodata; });
}

}  // namespace

void Prepare(modelobject& m) {
  m.ncWriter->SetGeometry(m.domain.xll, m.domain.yll, m.domain.cellsize);
  if (!GridTableDoor::Of(m)) return;
  const gridtableentry& zone = GridTableDoor::Of(m)[standardgrid::kZoneEntry];
  if (zone.latitudeFlag)
    if (double** grid = EntryGrid(m, zone.latitudeIndex)) m.ncWriter->SetLatitudes(Field(m, grid));
  if (zone.longitudeFlag)
    if (double** grid = EntryGrid(m, zone.longitudeIndex)) m.ncWriter->SetLongitudes(Field(m, grid));
}

}  // namespace ncoutput
