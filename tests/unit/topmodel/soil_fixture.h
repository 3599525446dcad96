// The fixture of the TOPMODEL unit tests: a raster of subbasin codes with
// the grids the soil model looks up, its section [soil_model], and builds and
// steps of the model (tests/unit/topmodel/test_bodenmod.cpp, test_infilt.cpp).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tables/soiltab.h"
#include "test_teilmod_support.h"
#include "topmodel/bodenmod.h"
#include "topmodel/infilt.h"

namespace soiltest {

using submodeltest::SubModelTest;

inline constexpr double ND = -9999;

// The section [soil_model]: every grid written never, every statistic off,
// one value per parameter line (one listed code) unless set otherwise.
struct Section {
  std::string moduleSwitch = "1";
  std::string method = "1";
  std::string qgStat = "qg.sta 0";
  std::string cellStats = "sb.sta 0\nsuz.sta 0\nsif.sta 0";  // the statistics of cell grids
  std::string codes = "1";
  // m, Tkorr, Kkorr, k_ELS_QD, SHmax, k_ELS_QI, k_ELS_QBB, alpha, QBBini, SUZini, SDini, Pgrenz, Rrueck, QDsnow
  std::vector<std::string> values = {"0.03", "1e-6", "1", "1", "30", "2", "10", "0", "0", "0", "0.2", "10", "0", "0"};
  std::string readCode = "0";
  std::string storage = "storage.ftz";
  std::string lakes;  // a [lake_model] section after this one

  std::string Text() const {
    std::string s = "[soil_model]\n" + moduleSwitch + "   # switch\n60   # time step\n" + method + "   # method\n";
    for (const char* g : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "qd.asc", "qi.asc"})
      s += std::string(g) + "\n0\n";
    s += "peak.asc\nqd.sta 0\nqi.sta 0\nqb.sta 0\nqbb.sta 0\n" + qgStat +
         "\n" + cellStats + "\nsd.sta 0\n" + codes + "   # codes\n";
    for (const std::string& v : values) s += v + "   # parameter\n";
    s += readCode + "   # read code\n" + storage + "   # storage content file\n";
    return s + lakes;
  }
};

// A raster of subbasin codes with the grids the model looks up; the
// elevation model at entry 2, the model's grids from entry 3 on.
class SoilModelTest : public SubModelTest {
 protected:
  void SetUp() override { OpenScratch("", true); }
  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  void Drop() {
    if (model) model->DeleteModule();
    model.reset();
  }
  int FindEntry(const std::string& gridName) const {
    for (int i = 1; i < kGridTableLimit; ++i)
      if (table[static_cast<std::size_t>(i)].internalName == gridName) return i;
    return 0;
  }

  void Basin(const std::vector<std::vector<double>>& codes) {
    Drop();
    kept.clear();
    const int nrows = static_cast<int>(codes.size()), ncols = static_cast<int>(codes[0].size());
    storage.clear();
    Raster(ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = codes[r - 1][c - 1];
    next = 2;
    dem = Add("[elevation_model]", 500);
    subbasins = Add("zonegrid_soilmodel", 0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) subbasins[r][c] = codes[r - 1][c - 1];
    K = Add("hydraulic_conductivity", 1e-6);
    ti = Add("topographic_faktor", 7);
    sb = Add("soil_storage", 0.5);
    nfk = Add("available_soil_moisture", 100);
    root = Add("root_depth1", 0.5);
    soil = Add("soil_types", 1);
    rain = Add("precipitation", 0);
    soilTable.assign(2, soilentry{});
    soilTable[1].FCapRange = 0.1;
    setup.soilTable = &soilTable;
  }
  // A grid of the value on the basin's cells, nodata elsewhere, at the next entry.
  double** Add(const std::string& gridName, double value) {
    double** g = AddGrid(next++, gridName, gridName + ".asc");
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) g[r][c] = zoneGrid[r][c] == ND ? ND : value;
    return g;
  }

  int Build(const Section& s) {
    WriteControl(s.Text());
    int error = -1;
    if (model) model->DeleteModule();
    KeepOnce(K);
    KeepOnce(ti);
    if (const int i = FindEntry("flow_times"); i > 0) KeepOnce(table[static_cast<std::size_t>(i)].grid);
    Restore();
    model = std::make_unique<bodenmodellklasse>(error, diag.get(), statTable.data(), kStatTableCount, "soil_model",
                                                setup);
    if (error == 0) model->SetInfiltrationInput(0);
    return error;
  }
  // The infiltration model with its soil model: [soil_model] of s, then infiltration.
  int BuildInfiltration(const Section& s, const std::string& infiltration) {
    WriteControl(s.Text() + infiltration);
    int error = -1;
    if (model) model->DeleteModule();
    KeepOnce(K);
    KeepOnce(ti);
    Restore();
    model = std::make_unique<infiltrationsmodellklasse>(error, diag.get(), statTable.data(), kStatTableCount,
                                                        "infiltration_model", setup);
    if (error == 0) model->SetInfiltrationInput(0);
    return error;
  }
  int Step(int hour = 12) {
    try {
      model->RunTimeStep(MakeDate(hour, 1, 6, 2001));
    } catch (int code) {
      return code;
    }
    return 0;
  }
  double** Grid(const std::string& gridName) {
    const int i = model->FindGrid(gridName, false);
    EXPECT_GT(i, 0) << gridName;
    return i > 0 ? table[static_cast<std::size_t>(i)].grid : nullptr;
  }
  double Qg(int i) { return model->GetQg()[0][i]; }
  // The log holds the text (a level prefix opens the entry and is not written).
  bool Has(std::string text) const {
    for (const char* prefix : {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: "})
      if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
    return Log().find(diagstream::Escape(text)) != std::string::npos;
  }
  // The grids the set-up rewrites in place get their values back before
  // every build; Keep takes a grid's present values as the ones to restore.
  void Keep(double** grid) {
    std::vector<double> values;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) values.push_back(grid[r][c]);
    for (auto& k : kept)
      if (k.first == grid) {
        k.second = values;
        return;
      }
    kept.emplace_back(grid, values);
  }
  void KeepOnce(double** grid) {
    for (const auto& k : kept)
      if (k.first == grid) return;
    Keep(grid);
  }
  void Restore() {
    for (const auto& [grid, values] : kept) {
      std::size_t n = 0;
      for (int r = 1; r <= domain.nrows; ++r)
        for (int c = 1; c <= domain.ncols; ++c) grid[r][c] = values[n++];
    }
  }

  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
  std::vector<soilentry> soilTable;
  int next = 2;
  double **dem = nullptr, **subbasins = nullptr, **K = nullptr, **ti = nullptr, **sb = nullptr, **nfk = nullptr,
         **root = nullptr, **soil = nullptr, **rain = nullptr;
  std::unique_ptr<bodenmodellklasse> model;
  std::vector<std::pair<double**, std::vector<double>>> kept;
};

}  // namespace soiltest
