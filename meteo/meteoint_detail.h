// Helpers shared by the interpolator's source files: parsing of section
// lines, formatting, and the per-method data (station mesh, splines).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "meteo/mesh.h"
#include "meteo/meteoint.h"
#include "meteo/splines.h"
#include "meteo/stationfile.h"

namespace meteo::detail {

// The blank-separated items of a line.
std::vector<std::string> Tokens(const std::string& line);
// A whole item as a finite number (C locale); false otherwise.
bool ParseNumber(const std::string& token, double& value);
bool ParseInteger(const std::string& token, int& value);
// The numbers at the start of tokens, up to the first item that is none.
std::vector<double> LeadingNumbers(const std::vector<std::string>& tokens);

// printf-style formatting into a string of any length.
template <class... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace meteo::detail

struct meteointerpol::MethodData {
  meteo::MeshSpacing spacing;
  // Methods 5 and 6: the corner stations of every own cell, per station
  // file, rows firstRow..lastRow by columns 0..ncols (stride ncols + 1).
  std::array<std::vector<meteo::LookupStations>, 2> corners;
  int firstRow = 1, lastRow = 0, stride = 0;
  // Methods 7 and 8.
  std::unique_ptr<meteo::TSplines> splines;

  // The corners of a cell; none (all 0, so the IDW fallback applies) for a
  // cell without corners.
  const meteo::LookupStations& Corners(int file, int row, int column) const {
    static const meteo::LookupStations kNone{};
    const auto& c = corners[static_cast<std::size_t>(file)];
    if (c.empty() || row < firstRow || row > lastRow || column < 0 || column >= stride) return kNone;
    return c[static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(stride) +
             static_cast<std::size_t>(column)];
  }
};
