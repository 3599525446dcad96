// Station sets for the tests of the interpolation kernels: owned vectors and
// the view the kernels read; rotated coordinates equal the plain ones unless
// Rotate is called.
#pragma once

#include <vector>

#include "meteo/idw.h"
#include "meteo/stations.h"

namespace interp_test {

struct Stations {
  std::vector<double> x, y, xr, yr, z, value;

  void Add(double px, double py, double pz, double v) {
    x.push_back(px);
    y.push_back(py);
    xr.push_back(px);
    yr.push_back(py);
    z.push_back(pz);
    value.push_back(v);
  }
  // A station at elevation 0.
  void AddFlat(double px, double py, double v = 0) { Add(px, py, 0, v); }
  void Rotate(double slopeRadians) {
    for (std::size_t i = 0; i < x.size(); ++i) meteo::RotatePoint(x[i], y[i], 0, 0, slopeRadians, xr[i], yr[i]);
  }
  meteo::StationView View() const {
    return {static_cast<int>(x.size()), x.data(), y.data(), xr.data(), yr.data(), z.data(), value.data()};
  }
};

}  // namespace interp_test
