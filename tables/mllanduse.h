// One multilayer land-use type: ordinary land-use types stacked as vegetation
// layers, top layer first.
#pragma once

#include <string>
#include <vector>

class diagstream;

class multilayerlanduseentry {
 public:
  multilayerlanduseentry() = default;
  explicit multilayerlanduseentry(int code_) : code(code_) {}

  // Fills the record from "code name { Landuse_Layers = c1, c2, ...; k_extinct = x; LAI_scale = y; }".
  // Throws 112 without "Landuse_Layers", 110 when the block cannot be read.
  void ParseBlock(diagstream* diag, const std::string& blockText);
  // Layer codes of key in blockText: false when the key is missing or its
  // list cannot be read completely.
  static bool ReadLayerCodes(const std::string& blockText, const std::string& key, std::vector<int>& codes,
                             int& count);

  const std::string& GetName() const { return name; }
  int GetCode() const { return code; }
  int GetLayerCount() const { return LayerCount; }

  std::string name;
  int code = 0;
  // [0..LayerCount]: element 0 the count, then the layer codes; the land-use
  // code check turns them into land-use table indices. Empty when the entry
  // gave no layer list.
  std::vector<int> Landuse_Layers;
  int LayerCount = 1;
  std::vector<int> LanduseLayerCodes;  // the codes as read, kept unchanged
  double k_extinct = 0.3;
  double LAI_scale = 10;
};
