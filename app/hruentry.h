// One hydrologic response unit of the spin-up mode.
#pragma once

#include <cstdint>
#include <string>

// The cells sharing the classes of the chosen grids. Entry 0 of a unit list
// is always present with an empty key and no master cell (row 0).
struct hruentry {
  std::uint64_t number = 0;  // position in the list
  std::string key;           // the classes of the cell, e.g. "0003'0012'"
  int row = 0, column = 0;   // master cell: the unit's first cell in row order over the whole raster
  std::uint64_t reserved = 0;
  int process = 0;           // the process that owns the master cell
};
