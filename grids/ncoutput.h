// netCDF branch of the grid and stack writers: geometry, latitude and
// longitude fields and the value buffers handed to the object's ncgridwriter.
#pragma once

#include <string>
#include <vector>

#include "app/modelobj.h"
#include "grids/ncgrid.h"

namespace ncoutput {

// Hands the writer the model geometry and, when the zone grid's entry marks
// them, the latitude and longitude grids.
void Prepare(modelobject& m);

// Buffer of the model grid in the writer's layout; value(r, c) gives model
// row r, column c.
template <class T, class Value>
std::vector<T> Layout(const modelobject& m, Value value) {
  std::vector<T> buffer(static_cast<std::size_t>(m.domain.ncols) * static_cast<std::size_t>(m.domain.nrows));
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c) buffer[NetcdfIndex(r, c, m.domain.nrows)] = static_cast<T>(value(r, c));
  return buffer;
}

// Writes one record of path's netCDF file; value(r, c) as in Layout.
template <class Value>
void WriteRecord(modelobject& m, const std::string& path, bool doublePrecision, Value value) {
  const std::string file = NetcdfFileName(path);
  const std::string variable = NetcdfVariableName(path);
  if (doublePrecision) {
    const std::vector<double> values = Layout<double>(m, value);
    m.ncWriter->WriteGrid(true, values.data(), nullptr, file, variable, m.domain.nodata, m.domain.nrows,
                          m.domain.ncols);
  } else {
    const std::vector<float> values = Layout<float>(m, value);
    m.ncWriter->WriteGrid(false, nullptr, values.data(), file, variable, m.domain.nodata, m.domain.nrows,
                          m.domain.ncols);
  }
}

}  // namespace ncoutput
