/*
 * Finds a free slot in the model's grid table and registers a grid there, builds layer file names
 * from a base name, and reads the vegetation layer count from the land-use table.
 */
#include "surface/submodelgrids.h"

#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "tables/mllanduse.h"

namespace submodelgrids {

int FirstFreeEntry(const modelobject& m) {
  int index = 1;
  while (index < kGridTableLimit && !m.TableEntryFree(index)) ++index;
  return index;
}

int RegisterInFreeEntry(modelobject& m, Matrix& grid, const std::string& internalName, const std::string& fileName,
                        int writeCode) {
  const int index = FirstFreeEntry(m);
  // This test comes before the registration, so a full table is left unchanged.
  if (index == kGridTableLimit) {
    *m.diag << "FATAL: no free grid left (allowed number of grids: " << kGridTableLimit << ")" << "[end-entry]";
    throw kGridTableFull;
  }
  m.RegisterGrid(index, fileName, grid.data(), nullptr, 1, internalName, writeCode, grid.firstRow(), grid.lastRow());
  return index;
}

std::string LayerFileName(const std::string& name, int layer) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: for layer 2, "run.1/temp" becomes
  // "run.1/temp_Layer_2", and "run.1/temp.grd" becomes "run.1/temp_Layer_2.grd".
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::size_t at = extension ? dot : name.size();
  return name.substr(0, at) + "_Layer_" + std::to_string(layer) + name.substr(at);
}

int VegetationLayerCount(const modelobject& m) {
  const std::vector<multilayerlanduseentry>* table = m.multilayerLanduseTable;
  // Entry 1 speaks for the whole table, and a count below 1 is raised to 1.
  return table && table->size() > 1 ? std::max((*table)[1].LayerCount, 1) : 1;
}

}  // namespace submodelgrids
