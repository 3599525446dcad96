// Hydrologic response units of the spin-up mode.
#pragma once

#include <cstdint>
#include <string>

// One hydrologic response unit: the cells sharing the classes of the chosen
// grids. Entry 0 of a unit list is always present with an empty key.
struct hruentry {
  std::uint64_t number = 0;  // position in the list
  std::string key;           // the classes of the cell, e.g. "0003'0012'"
  int row = 0, column = 0;   // master cell: the unit's first cell in row order
  std::uint64_t reserved = 0;
};

// Class of a value for a classifying grid: floor(v / width), of sqrt(|v|)
// with square-root spacing.
double HruClass(double value, double classWidth, bool squareRootSpacing);
// The key part of one class: "%04.0lf" followed by an apostrophe.
std::string HruKeyPart(double hruClass);
