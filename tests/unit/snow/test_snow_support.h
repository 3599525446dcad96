// The snow model on a small raster: a [snow_model] section built from its
// values, a basin of one or more subbasins with the grids the model looks
// up, a land-use table, and helpers to build the model and run its steps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "snow/snowmod.h"
#include "tables/landuse.h"
#include "test_teilmod_support.h"

namespace snowtest {

using testcodes::CodeOf;

constexpr double ND = -9999;

// The section [snow_model] with statistics code 0 and write code 0 for every
// grid; lines 44 to 65 are written for methods above 4.
struct SnowSection {
  int method = 1;
  double transzone = 1, T0R = 0.5, T0 = 0, CWH = 0.1, CRFR = 0.5, C0 = 3, C1 = 2, C2 = 0.5, z0 = 0.01;
  double RMFMIN = 1, RMFMAX = 2, ALBmin = 0.45, ALBmax = 0.85;
  int readCode = 0;
  std::string temperatureLine = "snowtemp.asc";  // line 44
  std::string slideLines = "55\n1\n30\n0.01\n1\n1\n";  // lines 59 to 64
  std::string enBalScaling = "1.0";             // line 65; empty: none
  std::map<std::string, std::string> grid;      // file names by line label (default <name>.asc)
  std::string statistics = "0";                 // statistics code of every statistic
  bool withLines44To65 = true;                  // false: the section ends after line 43 whatever the method
  double step = 60;                             // minutes
  std::string tail = "[interception_model]\n0\n60\n";  // what follows the section

  std::string File(const std::string& stem) const {
    const auto it = grid.find(stem);
    return it == grid.end() ? stem + ".asc" : it->second;
  }
  std::string Text() const {
    const auto g = [&](const std::string& stem) { return File(stem) + "\n0\n"; };
    const auto st = [&](const std::string& stem) { return stem + ".sta " + statistics + "\n"; };
    std::string s = "[snow_model]\n1       # switch\n" + std::to_string(step) + "      # step\n";
    s += std::to_string(method) + "\n";
    for (double v : {transzone, T0R, T0, CWH, CRFR, C0, C1, C2, z0, RMFMIN, RMFMAX, ALBmin, ALBmax})
      s += std::to_string(v) + "\n";
    s += g("rain") + st("rain") + g("snow") + st("snow") + g("days") + st("days") + g("age") + st("age") +
         st("albedo") + g("outflow") + st("outflow") + g("melt") + st("melt") + g("solid") + g("liquid") +
         st("storage") + g("total") + std::to_string(readCode) + "   # read code\n";
    if (method > 4 && withLines44To65) {
      s += temperatureLine + "\n0\n" + st("snowtemp") + g("surftemp") + st("surftemp") + g("input") + st("input") +
           g("mobile") + st("mobile") + g("deposition") + st("deposition") + slideLines;
      if (!enBalScaling.empty()) s += enBalScaling + "\n";
    }
    return s + tail;
  }
};

inline landuseentry Landuse(diagstream* d, int code, double albedo) {
  landuseentry e(code);
  const std::string a = std::to_string(albedo);
  e.ParseLanduseBlock(d,
                      "1 x { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 "
                      "110 200 366; Albedo = " + a + " " + a + " " + a + " " + a +
                          "; rsc = 50 50 50 50; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5; "
                          "RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; }",
                      "VariableDayCount");
  return e;
}

// A raster of ncols x nrows cells, one subbasin per row (codes 1..nrows),
// the elevation falling from the first cell on, land use 1 (albedo 0.2), and
// temperature, precipitation and albedo grids; the zone grid doubles as
// "zonegrid_soilmodel".
class SnowTest : public submodeltest::SubModelTest {
 protected:
  // The scratch directory is the working directory: read grids log to modell_0.log there.
  void SetUp() override {
    OpenScratch("", true);
    Basin(4, 3);
  }
  void TearDown() override {
    ReleaseModel();
    SubModelTest::TearDown();
  }

  void Basin(int ncols, int nrows) {
    Raster(ncols, nrows);
    storage.clear();
    stacks.clear();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = r;
    domain.zoneIndex.assign(static_cast<std::size_t>(nrows) + 1, 0);
    domain.zones.assign(static_cast<std::size_t>(nrows) + 1, zonerecord{});
    for (int k = 1; k <= nrows; ++k) {
      domain.zoneIndex[static_cast<std::size_t>(k)] = k;
      domain.zones[static_cast<std::size_t>(k)].code = k;
      domain.zones[static_cast<std::size_t>(k)].share = 1.0 / nrows;
    }
    domain.zoneCount = nrows;
    domain.maxZoneCode = nrows;
    dem = Add("dem");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) dem[r][c] = 1000 - 10 * ((r - 1) * ncols + c);
    Add("zonegrid_soilmodel");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) Grid("zonegrid_soilmodel")[r][c] = r;
    Fill(Add("landuse1"), 1);
    Fill(Add("albedo"), 0.2);
    temperature = Add("temperature");
    precipitation = Add("precipitation");
    landuseTable.assign(2, landuseentry{});
    landuseTable[0] = landuseentry(1);
    landuseTable[1] = snowtest::Landuse(diag.get(), 1, 0.2);
    setup.landuseTable = &landuseTable;
  }

  // The first free entry of the table.
  int FirstFree() const {
    int i = 1;
    while (!table[static_cast<std::size_t>(i)].IsFree()) ++i;
    return i;
  }
  // An input of the next model: registered in the first free entry after the
  // current model has been torn down (so that no entry it held stays a gap).
  double** Add(const std::string& gridName) {
    ReleaseModel();
    return AddBesideModel(gridName);
  }
  // A grid registered after the model's own, as the soil model's are.
  double** AddBesideModel(const std::string& gridName) {
    return AddGrid(FirstFree(), gridName, gridName + ".asc");
  }
  double*** AddStack(const std::string& gridName, int lastLevel) {
    stacks.push_back(memory.matrix3d(1, domain.nrows, 1, domain.ncols, lastLevel, domain.nrows));
    gridtableentry& e = table[static_cast<std::size_t>(FirstFree())];
    e.stack = stacks.back().data();
    e.grid = nullptr;
    e.levelCount = lastLevel;
    e.internalName = gridName;
    e.fileName = gridName + ".stk";
    e.hasFileName = true;
    return e.stack;
  }
  // Tears the model down, which frees its entries of the table.
  void ReleaseModel() {
    if (!model) return;
    try {
      model->DeleteModule();
    } catch (int) {
    }
    model.reset();
  }
  void Fill(double** g, double v) {
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) g[r][c] = v;
  }
  double** Grid(const std::string& gridName) {
    for (int i = 1; i < kGridTableSize && !table[static_cast<std::size_t>(i)].IsFree(); ++i)
      if (table[static_cast<std::size_t>(i)].internalName == gridName) return table[static_cast<std::size_t>(i)].grid;
    ADD_FAILURE() << gridName << " not in the table";
    return nullptr;
  }
  int IndexOf(const std::string& gridName) const {
    for (int i = 1; i < kGridTableSize && !table[static_cast<std::size_t>(i)].IsFree(); ++i)
      if (table[static_cast<std::size_t>(i)].internalName == gridName) return i;
    return 0;
  }

  // Builds the model from the section; returns the code it stored or threw.
  int Build(const SnowSection& s) {
    WriteControl(s.Text());
    return Build();
  }
  int Build() {
    ReleaseModel();
    int error = -1;
    if (const int thrown = CodeOf([&] { error = Construct(model, "snow_model"); })) return thrown;
    if (error == 0) model->SetPrecipitationInput(false);
    return error;
  }
  // The first phase of one step on the date; returns the code thrown (0: none).
  int Step(int hour = 12, int day = 15, int month = 1, int year = 2001) {
    return CodeOf([&] { model->RunSnowModel(Date{hour, day, month, year}); });
  }
  int EndStep(int hour = 12, int day = 15, int month = 1, int year = 2001) {
    return CodeOf([&] { model->EndTimeStep(Date{hour, day, month, year}); });
  }
  double** Snow(schneemodellklasse::Grid g) { return model->GridOf(g); }
  // The log holds the text somewhere in an entry.
  bool LogHas(const std::string& text) const { return Log().find(diagstream::Escape(text)) != std::string::npos; }

  std::vector<landuseentry> landuseTable;
  std::vector<Stack> stacks;
  double** dem = nullptr;
  double** temperature = nullptr;
  double** precipitation = nullptr;
  std::unique_ptr<schneemodellklasse> model;
};

}  // namespace snowtest
