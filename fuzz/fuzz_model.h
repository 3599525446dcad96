// A small model object of 4 x 3 cells for the grid-reader fuzz targets: a
// zone grid over every cell, its log in /dev/null and the console silenced,
// and a private working directory for the files read.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"

namespace fuzzmodel {

// The object's own domain, constructed before the model-object base that refers to it.
struct DomainHolder {
  Domain ownDomain;
};

class FuzzObject : public DomainHolder, public modelobject {
 public:
  FuzzObject(diagstream* d, const std::string* directory)
      : modelobject(d, "", 0, 0, 0, 0, directory, directory, ownDomain, 0, nullptr) {
    name = "fuzzgrid";
  }
};

class Model {
 public:
  static constexpr int kColumns = 4, kRows = 3;

  Model() {
    std::cout.rdbuf(nullptr);  // the log stream echoes every entry
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    directory = pattern + "/";
    std::filesystem::current_path(pattern);  // the repair log goes here
    diag = std::make_unique<diagstream>("/dev/null", 4);
    object = std::make_unique<FuzzObject>(diag.get(), &directory);
    modelobject& m = *object;
    Domain& d = object->ownDomain;
    d.SetRaster(kColumns, kRows, 25);
    d.MarkAllColumnsValid();
    d.xll = 100;
    d.yll = 200;
    d.nodata = -9999;
    table = std::vector<gridtableentry>(kGridTableSize);
    GridTableDoor::Of(m) = table.data();
    zone = m.matrix(1, kRows, 1, kColumns, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) zone[r][c] = (r + c) % 5 == 0 ? -9999 : 1;
    m.RegisterGrid(1, "zone.asc", zone.data(), nullptr, 0, "[zone_grid]", 0, 1, kRows);
  }

  // Writes the bytes as a grid file and reads it with missing-cell repair
  // from neighbours; a failure ends in its code, as in the program.
  void Read(std::span<const std::uint8_t> bytes) {
    {
      std::ofstream out(directory + "grid.bin", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    try {
      Matrix grid;
      object->ReadGrid(
          "grid.bin", grid,
          GridReadOptions{.fillMode = 1, .allocate = true, .fillFromNeighbours = true, .keepWholeOnRoot = true});
    } catch (int) {
    }
    std::filesystem::remove(directory + "modell_0.log");
  }

 private:
  std::string directory;
  std::unique_ptr<diagstream> diag;
  std::unique_ptr<FuzzObject> object;
  std::vector<gridtableentry> table;
  Matrix zone;
};

}  // namespace fuzzmodel
