#include "surface/submodelgrids.h"

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "config/spinup.h"

namespace submodelgrids {

namespace {
constexpr int kNoFreeGrid = 12;
constexpr int kUnknownUnit = 1030;
}  // namespace

int FirstFreeEntry(const modelobject& m) {
  int index = 1;
  while (index < kGridTableLimit && !m.gridTable[index].IsFree()) ++index;
  return index;
}

int RegisterInFreeEntry(modelobject& m, Matrix& grid, const std::string& internalName, const std::string& fileName,
                        int writeCode) {
  const int index = FirstFreeEntry(m);
  if (index == kGridTableLimit) {
    *m.diag << "FATAL: no free grid left (allowed number of grids: " << kGridTableLimit << ")" << "[end-entry]";
    throw kNoFreeGrid;
  }
  m.RegisterGrid(index, fileName, grid.data(), nullptr, 1, internalName, writeCode, grid.firstRow(), grid.lastRow());
  return index;
}

const hruentry& MasterOf(const modelobject& m, int r, int c) {
  const double unit = m.hruGrid[r][c];
  const std::vector<hruentry>& units = *m.hruList;
  const bool known = unit >= 0 && unit < static_cast<double>(units.size());
  const hruentry* master = known ? &units[static_cast<std::size_t>(unit)] : nullptr;
  if (!master || master->row < m.firstRow || master->row > m.lastRow) {
    *m.diag << "FATAL: hydrologic response unit " << unit << " of the cell in row " << r << ", column " << c
            << " has no master cell in the rows of " << m.name << " (" << units.size() << " units)" << "[end-entry]";
    throw kUnknownUnit;
  }
  return *master;
}

}  // namespace submodelgrids
