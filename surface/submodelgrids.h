// Grid-table services shared by the surface sub-models: a grid registered in
// the first free entry of the table and the file names of the vegetation
// layers.
#pragma once

#include <string>
#include <vector>

class Matrix;
class modelobject;

namespace submodelgrids {

// The first free entry of the table (1..999); 1000 when none is free.
int FirstFreeEntry(const modelobject& m);
// Registers grid under internalName in the first free entry and returns the
// entry; with none free: "FATAL: no free grid left (allowed number of grids:
// 1000)", code 12. No other grid loses its entry.
int RegisterInFreeEntry(modelobject& m, Matrix& grid, const std::string& internalName, const std::string& fileName,
                        int writeCode);
// The file name of layer n from that of layer 0: "_Layer_<n>" before the last
// "." of the name (not of its directory), or at its end.
std::string LayerFileName(const std::string& name, int layer);
// Names layers 1 .. n of a family of layer grids after layer 0 as read from
// the control file: the grid and statistics files by LayerFileName, the
// statistics code and, where the family has one, the write code. It runs
// before any statistic of the family is opened: opening one puts the output
// directory in front of its file name, which a layer name must get once only.
template <class LayerGrid>
void NameLayers(std::vector<LayerGrid>& family) {
  if (family.empty()) return;
  const LayerGrid& top = family.front();
  for (std::size_t n = 1; n < family.size(); ++n) {
    LayerGrid& g = family[n];
    g.file = LayerFileName(top.file, static_cast<int>(n));
    g.statistic.file = LayerFileName(top.statistic.file, static_cast<int>(n));
    g.statistic.code = top.statistic.code;
    if constexpr (requires { g.writeCode; }) g.writeCode = top.writeCode;
  }
}
// The number of vegetation layers: that of the multilayer land-use table, 1 without one.
int VegetationLayerCount(const modelobject& m);

}  // namespace submodelgrids
