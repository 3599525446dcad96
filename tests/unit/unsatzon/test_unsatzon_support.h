// The soil model on a small raster: a control file with [unsatzon_model]
// written from a few parts that a test changes, and a grid
// "zonegrid_soilmodel" of chosen codes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_codes.h"
#include "test_column_support.h"
#include "test_teilmod_support.h"
#include "unsatzon/unsatzon.h"

namespace unsatzontest {

// [unsatzon_model] with every value on its own line. Values 3 to 80 come
// from head (switch, step, method, options) and the two fixed runs of file
// names; the control point, the per-subbasin block and the tail can be set.
struct ModelSection {
  int moduleSwitch = 1;
  int method = 2;
  int surfaceWater = 0, pond = 0, drainage = 0, clay = 0;
  double iniGwLevel = 2;
  std::string controlPoint = "0 0";
  std::string codes = "1 8";
  std::vector<std::string> parameters = {"3 8", "1 1", "0.5 0.5", "4 -1", "0.1 0.2", "0.3 0.4"};
  int readCode = 0;
  std::string storageName = "storage.ftz";
  // Method 3 only.
  std::string dynamicValues = "30 minimum step\nsubsteps.sta 1001\nsubsteps.asc\n0\n";

  // Text up to and including the control point.
  std::string Head() const {
    std::string t = "[unsatzon_model]\n" + std::to_string(moduleSwitch) + "  switch\n60  time step\n" +
                    std::to_string(method) + "  method\n" + std::to_string(surfaceWater) + "  surface water\n" +
                    std::to_string(pond) + "  pond\n" + std::to_string(drainage) + "  drainage\n" +
                    std::to_string(clay) + "  clay\n1e-8  k_sat clay\n" + std::to_string(iniGwLevel) +
                    "  ini_gw_level\n";
    static const char* const stats[] = {"qdrain", "gwstand", "gwn",   "sb1", "sb2", "root", "infex",  "pond",
                                        "qd",     "qi",      "qb",    "qg",  "gwin", "gwex", "macro", "infilt"};
    for (const char* s : stats) t += std::string(s) + ".sta 0\n";
    for (int i = 1; i <= 24; ++i) t += "out" + std::to_string(i) + ".asc  name\n0  write code\n";
    return t + controlPoint + "  control point\n";
  }
  std::string Text() const {
    std::string t = Head();
    for (const char* d : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
      t += std::string(d) + "\n";
    t += codes + "  codes\n";
    for (const std::string& p : parameters) t += p + "  parameter\n";
    t += std::to_string(readCode) + "  read code\n" + storageName + "  storage file\n";
    if (method == 3) t += dynamicValues;
    return t;
  }
};

// [heat_transfer] with heat method 2 and the given dTModKmin line.
inline std::string HeatSection(const std::string& kmin = "1e-10 dTModKmin\n") {
  std::string t = "[heat_transfer]\n1 switch\n2 method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n" + kmin;
  for (const char* v : {"0.5562", "2.33", "4187", "1940", "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "1",
                        "1"})
    t += std::string(v) + "\n";
  return t + "temper.txt\nthaw.sta 0\ntemper.stack\n0\nthaw.asc\n0\n";
}

// [LayeredSnowModel] switched on, its stacks and grid not written.
inline std::string LayeredSnowSection() {
  std::string s = "[LayeredSnowModel]\n1\n1  # method\n0.5\n0.5\n0  # fresh snow offset\n0.1\n0.1\n0.7\n0.5\n";
  for (const char* n : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens", "upper"})
    s += std::string(n) + ".stack\n0\n";
  return s + "\n";
}

// A snow type of [LayeredSnowProperties] with levels of 0.1 m.
inline std::string SnowType(int code, const std::string& layers) {
  return std::to_string(code) + " snow {method = MultipleHorizons; layers = " + layers +
         "; thickness = 0.1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; }\n";
}

// The snow model's grids that the layered snow pack of the column needs.
inline const std::vector<std::string>& SnowModelGrids() {
  static const std::vector<std::string> names = {"rain_fraction", "snowstorage_solid", "snowstorage_liquid",
                                                 "snow_storage_total", "melt_from_snowcover"};
  return names;
}

// Grids the soil model looks up in every run, besides the zone grids.
inline const std::vector<std::string>& RequiredGrids() {
  static const std::vector<std::string> names = {
      "landuse1",          "root_depth1",           "vegetation_coverage_degree1", "leaf_area_index1",
      "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0",
      "pot_transpiration1", "real_transpiration0",  "real_transpiration1",  "SurfaceEvaporationResistance",
      "albedo",            "potential_evaporation", "real_evaporation",     "slope_angle",
      "soil_types"};
  return names;
}

class UnsatzonTest : public submodeltest::SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    soil.reset();
    std::filesystem::current_path(previous);
    SubModelTest::TearDown();
  }

  // A raster of ncols x nrows cells whose soil zone grid holds the codes in
  // row-major order (nodata for a code of -9999), elevation 1000 m, and every
  // grid the soil model needs: one soil type of soilLayers layers of 0.5 m
  // in every cell, zero elsewhere.
  void SoilZones(int ncols, int nrows, const std::vector<double>& cellCodes, int soilLayers = 3) {
    Raster(ncols, nrows);
    elevation = AddGrid(2, "[elevation_model]", "dem.asc");
    double** g = AddGrid(3, "zonegrid_soilmodel", "soilzones.asc");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const double code = cellCodes[static_cast<std::size_t>((r - 1) * ncols + c - 1)];
        g[r][c] = code;
        zoneGrid[r][c] = code;
        elevation[r][c] = 1000;
      }
    int index = 4;
    for (const std::string& n : RequiredGrids()) AddGrid(index++, n, n);
    nextGrid = index;
    Fill("soil_types", 1);
    soils.assign(1, soilentry(0));
    soils[0].code = 1;
    soils.push_back(columntest::UniformSoil(soilLayers, columntest::Horizon{0.5}));
    // Dry heat parameters not given, as the soil table reader leaves them.
    soilentry& s = soils.back();
    for (auto* v : {&s.DryDensity, &s.DryHeatCapacity, &s.DryThermalConduct})
      v->assign(static_cast<std::size_t>(s.count) + 1, -1.0);
    s.AllocateFreezingTables();
    setup.soilTable = &soils;
  }
  // Subbasins 1..8 on a 4 x 2 raster.
  void EightSubbasins() { SoilZones(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}); }

  // A further grid after the others.
  double** More(const std::string& name, double value = 0) {
    double** g = AddGrid(nextGrid++, name, name);
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) g[r][c] = value;
    return g;
  }
  double** GridNamed(const std::string& name) {
    for (auto& e : table)
      if (e.internalName == name) return e.grid;
    return nullptr;
  }
  void Fill(const std::string& name, double value) {
    double** g = GridNamed(name);
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) g[r][c] = value;
  }

  // Builds the soil model from the control text; returns the error code.
  int Build(const std::string& text) {
    WriteControl(text);
    int error = -1;
    soil = std::make_unique<unsatzonmodellklasse>(error, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr,
                                                  nullptr, nullptr, 1);
    return error;
  }

  std::unique_ptr<unsatzonmodellklasse> soil;
  std::vector<soilentry> soils;
  double** elevation = nullptr;
  int nextGrid = 4;
  std::filesystem::path previous;
};

using testcodes::CodeOf;

}  // namespace unsatzontest
