// A small set-up object with a zone grid, an elevation model, land-use layer
// grids and an "albedo" grid, and a land-use table read from a text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "config/defltuzr.h"
#include "test_scratch.h"

namespace vegtest {

namespace fs = std::filesystem;

inline std::string LanduseTable(const std::vector<std::string>& entries) {
  std::string text = "[landuse_table]\n" + std::to_string(entries.size()) + "\n";
  for (const auto& e : entries) text += e + "\n";
  return text + "[soil_table]\n0\n";
}

// Fix points 1, 100, 200, 300 with the given extra keys (they may override nothing).
inline std::string Grass(int code, const std::string& extra = "", const std::string& method = "VariableDayCount") {
  return std::to_string(code) + " grass { method = " + method +
         "; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; Albedo = 0.2 0.3 0.4 0.5; "
         "rsc = 60 50 40 30; LAI = 0 10 20 30; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; "
         "RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; " +
         extra + " }";
}

class Basin {
 public:
  // rows x cols raster, every cell in the basin; layers land-use layer grids holding index 1.
  Basin(const std::string& tag, const std::string& table, int rows = 3, int cols = 4, int layers = 1)
      : temp("veg_" + tag) {
    std::ofstream(temp.dir / "control.ini") << table;
    setup = std::make_unique<defaultini>(temp.diag.get(), (temp.dir / "control.ini").string());
    grids.resize(kGridTableSize);
    GridTableDoor::Of(s()) = grids.data();
    s().ownDomain.nrows = rows;
    s().ownDomain.ncols = cols;
    s().ownDomain.firstRow = 1;
    s().ownDomain.lastRow = rows;
    s().ownDomain.nodata = -9999;
    s().startDay = 1;
    s().startMonth = 1;
    s().startYear = 2001;
    Add("zones", 1);
    s().zoneGrid = grids[1].grid;
    Add("dem", 400);
    s().elevationGrid = grids[2].grid;
    s().landuseLayers.assign(1, nullptr);
    for (int l = 1; l <= layers; ++l) s().landuseLayers.push_back(Add("landuse" + std::to_string(l), 1));
    s().landuseLayerCount = layers;
    EXPECT_TRUE(s().controlFile.open((temp.dir / "control.ini").string().c_str(), "r"));
    s().ReadLanduseTable(2);
  }
  defaultini& s() { return *setup; }
  // Registers a grid of a constant value at the next entry.
  double** Add(const std::string& name, double value) {
    storage.push_back(s().matrix(1, s().ownDomain.nrows, 1, s().ownDomain.ncols, s().ownDomain.nrows));
    Matrix& m = storage.back();
    for (int r = 1; r <= s().ownDomain.nrows; ++r)
      for (int c = 1; c <= s().ownDomain.ncols; ++c) m[r][c] = value;
    int i = 1;
    while (!grids[static_cast<std::size_t>(i)].internalName.empty()) ++i;
    s().RegisterGrid(i, name, m.data(), nullptr, 1, name, 0, 1, s().ownDomain.nrows);
    return m.data();
  }
  double** Grid(const std::string& name) {
    const int i = s().FindGrid(name, true);
    EXPECT_NE(i, 0) << name;
    return i ? grids[static_cast<std::size_t>(i)].grid : nullptr;
  }
  int Generate(int layers = 1) {
    try {
      s().generateMultiLayerParameterGrids(layers);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::string Log() const { return temp.Text(); }

  scratch::TempLog temp;  // ends after the set-up object
  std::unique_ptr<defaultini> setup;
  std::vector<gridtableentry> grids;
  std::vector<Matrix> storage;
};

}  // namespace vegtest
