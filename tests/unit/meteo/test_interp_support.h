// Station sets for the tests of the interpolation kernels: owned vectors and
// the view the kernels read.
#pragma once

#include <vector>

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
  meteo::StationView View() const {
    return {static_cast<int>(x.size()), x.data(), y.data(), xr.data(), yr.data(), z.data(), value.data()};
  }
};

}  // namespace interp_test
