// A small model object with its own grid table in a temporary directory,
// for the tests of the grid and stack files and of the output by write code.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "test_codes.h"
#include "test_files.h"
#include "test_scratch.h"

namespace gridtest {

class TestObject : public modelobject {
 public:
  TestObject(diagstream* d, const std::string* inputDirectory, const std::string* outputDirectory, const Domain& domain)
      : modelobject(d, "", 0, 0, 0, 0, inputDirectory, outputDirectory, domain, 0, nullptr) {
    name = "gridtest";
  }
};

using testfiles::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

template <class T>
std::string Bytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

using testcodes::CodeOf;

// Temporary directory as the working directory, a log stream in it, and an
// object on a domain of ncols x nrows cells whose zone grid (entry 1) covers
// every cell.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(4, 3); }

  void TearDown() override {
    object.reset();
    diag.reset();
    scratchDir.reset();
  }

  void Build(int ncols, int nrows) {
    if (dir.empty()) {
      scratchDir = std::make_unique<scratch::TempDir>("grid");
      scratchDir->Enter();
      dir = scratchDir->path().string();
      prefix = dir + "/";
      diag = scratch::OpenLog(dir);
    }
    domain = Domain();
    domain.SetRaster(ncols, nrows, 25);
    domain.MarkAllColumnsValid();
    domain.xll = 100;
    domain.yll = 200;
    domain.nodata = -9999;
    object = std::make_unique<TestObject>(diag.get(), &prefix, &prefix, domain);
    TestObject& m = *object;
    table = std::vector<gridtableentry>(kGridTableSize);
    GridTableDoor::Of(m) = table.data();
    zone = m.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zone[r][c] = 1;
    m.RegisterGrid(1, "zone.asc", zone.data(), nullptr, 0, "[zone_grid]", 0, 1, nrows);
  }

  // Cells from a row-major list (row 1 first).
  Matrix MakeGrid(const std::vector<double>& cells) {
    Matrix g = object->matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        g[r][c] = cells[static_cast<std::size_t>((r - 1) * domain.ncols + (c - 1))];
    return g;
  }

  std::vector<double> Cells(const Matrix& g) const {
    std::vector<double> v;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) v.push_back(g[r][c]);
    return v;
  }

  std::string AsciiHeader(double xll = 100, double cellsize = 25, double nodata = -9999) const {
    std::ostringstream s;
    s.precision(12);
    s << "ncols " << domain.ncols << "\nnrows " << domain.nrows << "\nxllcorner " << xll << "\nyllcorner 200\n"
      << "cellsize " << cellsize << "\nNODATA_value " << nodata << "\n";
    return s.str();
  }

  std::vector<double> BinaryHeader(double cellsize = 25, double nodata = -9999) const {
    return {double(domain.ncols), double(domain.nrows), 100, 200, cellsize, nodata, 0, 0, 0, 0, 0, 0};
  }

  // Reads a grid the way the set-up reads a standard grid.
  Matrix Read(const std::string& name, int fillMode = 0, double fillValue = 0, bool neighbours = false) {
    Matrix g;
    object->ReadGrid(name, g,
                     GridReadOptions{.fillMode = fillMode,
                                     .allocate = true,
                                     .fillValue = fillValue,
                                     .fillFromNeighbours = neighbours,
                                     .keepWholeOnRoot = true});
    return g;
  }

  std::string Diag() const { return ReadFile(dir + "/diag.xml"); }
  // True when the log file holds the text (as the log stream escapes it).
  bool Logged(const std::string& text) const { return Diag().find(diagstream::Escape(text)) != std::string::npos; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir + "/" + name); }

  std::unique_ptr<scratch::TempDir> scratchDir;
  std::string dir, prefix;
  std::unique_ptr<diagstream> diag;
  Domain domain;
  std::unique_ptr<TestObject> object;
  std::vector<gridtableentry> table;
  Matrix zone;
};

}  // namespace gridtest
