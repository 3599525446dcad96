// A tiny sub-model on a small raster in a temporary directory, for the tests
// of the sub-model base, its solar members and its tracer definitions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/diagstrm.h"
#include "app/teilmod.h"
#include "config/tracer.h"
#include "tables/landuse.h"
#include "test_codes.h"
#include "test_files.h"
#include "test_scratch.h"

namespace submodeltest {

// A sub-model that reads one value of its own after the base's two.
class TinyModel : public teilmodellklasse {
 public:
  TinyModel(int& error, diagstream* d, const std::string& moduleName, const SubModelSetup& s, bool strict = true)
      : teilmodellklasse(error, d, moduleName, s, 1, strict) {
    if (error != 0 || !IsActive()) return;
    try {
      std::string rest;
      ReadValue(controlFile, "%lf", &parameter, "parameter of " + sectionBuffer, rest);
    } catch (int code) {
      error = code;
    }
  }
  using teilmodellklasse::AdoptTracers;
  double parameter = 0;
};

using testcodes::CodeOf;
using testfiles::ReadFile;

inline int CountOf(const std::string& text, const std::string& pattern) {
  int n = 0;
  for (auto pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern, pos + 1)) ++n;
  return n;
}

// Two tracers that do not decay, entries 1 and 2: "abc", at most 100, and the
// evaporating "def".
inline std::vector<tracerentry> TwoTracers() {
  std::vector<tracerentry> tracers(3);
  tracers[1].name = "abc";
  tracers[1].max_conc = 100;
  tracers[2].name = "def";
  tracers[2].evaporating = 1;
  for (tracerentry& t : tracers) t.half_time = -9999;
  return tracers;
}

// The diagnostics file's form of an entry of the level that begins with text
// (whole: that consists of text).
inline std::string Entry(int level, const std::string& text, bool whole = false) {
  return "level=\"" + std::to_string(level) + "\" description= \"" + diagstream::Escape(text) + (whole ? "\"/>" : "");
}

// Temporary directory with a control file, a log stream, a grid table whose
// entry 1 is the zone grid, and set-up values on a domain of ncols x nrows.
class SubModelTest : public scratch::ScratchTest {
 protected:
  // The scratch directory is the working directory: what a sub-model writes
  // there (the shared log "modell_0.log") stays the test's own.
  void SetUp() override {
    OpenScratch("", true);
    Raster(3, 2);
  }

  void TearDown() override {
    models.clear();
    CloseScratch();
  }

  // Raster(ncols, nrows) with no other grid kept, at 50 N, 15 E on its
  // reference meridian.
  void RasterAt50North(int ncols, int nrows) {
    Raster(ncols, nrows);
    storage.clear();
    setup.latitude = 50;
    setup.longitude = 15;
    setup.referenceMeridian = 15;
  }

  // A fresh grid table and a raster of ncols x nrows cells, all of zone code
  // 1, every column valid.
  void Raster(int ncols, int nrows) {
    table = std::vector<gridtableentry>(kGridTableSize);
    zoneGrid = memory.matrix(1, nrows, 0, ncols, 0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = 1;
    table[1].grid = zoneGrid.data();
    table[1].fileName = "zones.asc";
    table[1].hasFileName = true;
    table[1].internalName = "[zone_grid]";
    domain.SetRaster(ncols, nrows, 100);
    domain.MarkAllColumnsValid();
    domain.nodata = -9999;
    domain.zoneIndex = {1, 1};
    setup.gridTable = table.data();
    setup.domain = &domain;
    setup.logInterval = 1;
  }

  // Registers a grid of the raster's size at entry index.
  double** AddGrid(int index, const std::string& internalName, const std::string& fileName) {
    storage.push_back(memory.matrix(1, domain.nrows, 0, domain.ncols, 0));
    gridtableentry& e = table[static_cast<std::size_t>(index)];
    e.grid = storage.back().data();
    e.internalName = internalName;
    e.fileName = fileName;
    e.hasFileName = true;
    return e.grid;
  }

  // A grid of the raster filled with v, registered at entry index under the
  // name with the file "<name>.asc".
  double** AddFilled(int index, const std::string& name, double v) {
    double** g = AddGrid(index, name, name + ".asc");
    Fill(g, v);
    return g;
  }

  // Every cell of the raster set to v.
  void Fill(double** g, double v) const {
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) g[r][c] = v;
  }

  // The grid a model registered or looked up under the name; null if none.
  double** GridOf(modelobject& m, const std::string& name) {
    const int i = m.FindGrid(name, false);
    return i > 0 ? table[static_cast<std::size_t>(i)].grid : nullptr;
  }

  // A land use of the given code with constant seasonal values (LAI 1, cover
  // 0.5) and the extra block entries.
  landuseentry Landuse(int code, const std::string& extra) {
    landuseentry e(code);
    e.ParseLanduseBlock(diag.get(),
                        "1 x { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 "
                        "110 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 "
                        "0.1; VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; " +
                            extra + " }",
                        "VariableDayCount");
    return e;
  }

  void WriteControl(const std::string& text) {
    const auto path = dir / "control.ini";
    std::ofstream(path, std::ios::binary) << text;
    setup.controlFilePath = path.string();
  }

  // Constructs a module; returns the error code.
  int Make(const std::string& moduleName, bool strict = true) {
    int error = -1;
    models.push_back(std::make_unique<TinyModel>(error, diag.get(), moduleName, setup, strict));
    return error;
  }
  TinyModel& Model() { return *models.back(); }
  // Constructs a sub-model of class M for its section into model, with the
  // set-up values and the constructor's further arguments; returns its error code.
  template <class M, class... More>
  int Construct(std::unique_ptr<M>& model, const std::string& sectionName, More&&... more) {
    int error = -1;
    model = std::make_unique<M>(error, diag.get(), nullptr, 0, sectionName, setup, std::forward<More>(more)...);
    return error;
  }

  bool Logged(int level, const std::string& text, bool whole = false) const {
    return Log().find(Entry(level, text, whole)) != std::string::npos;
  }

  std::vector<gridtableentry> table;
  memory_handling memory;
  Matrix zoneGrid;
  std::vector<Matrix> storage;
  Domain domain;
  SubModelSetup setup;
  std::vector<std::unique_ptr<TinyModel>> models;
};

}  // namespace submodeltest
