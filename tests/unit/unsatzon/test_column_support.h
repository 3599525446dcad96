// Small soil types and working columns for the tests of the column kernels.
#pragma once

#include <cstddef>
#include <vector>

#include "unsatzon/soilcolumn.h"

namespace columntest {

using unsatzon::SoilColumn;

// Van Genuchten parameters of one layer.
struct Horizon {
  double thickness = 0.1;
  double ksat = 1e-5;
  double thetaSat = 0.40;
  double thetaRes = 0.05;
  double alpha = 2.0;
  double n = 1.5;
};

// A soil type with one layer per horizon and its tables (layer 0 copies layer 1).
inline soilentry MakeSoil(const std::vector<Horizon>& layers) {
  soilentry s(1);
  s.count = static_cast<int>(layers.size());
  const std::size_t size = layers.size() + 1;
  for (std::vector<double>* a : {&s.ksat, &s.thickness, &s.theta_sat, &s.theta_res, &s.alpha, &s.Par_n, &s.Par_m,
                                 &s.Par_tau})
    a->assign(size, 0.0);
  for (std::size_t i = 0; i < size; ++i) {
    const Horizon& h = layers[i == 0 ? 0 : i - 1];
    s.ksat[i] = h.ksat;
    s.thickness[i] = h.thickness;
    s.theta_sat[i] = h.thetaSat;
    s.theta_res[i] = h.thetaRes;
    s.alpha[i] = h.alpha;
    s.Par_n[i] = h.n;
    s.Par_m[i] = 1.0 - 1.0 / h.n;
    s.Par_tau[i] = 0.5;
    if (i > 0) s.TotalThickness += h.thickness;
  }
  s.maxratio = 1000;
  for (int i = 0; i <= s.count; ++i) s.MakeRetentionTables(i);
  return s;
}

// n equal layers.
inline soilentry UniformSoil(int n, const Horizon& h = {}) { return MakeSoil(std::vector<Horizon>(n, h)); }

// Water content of table entry k of a layer (suction SuctionTable[k]).
inline double TableTheta(const soilentry& s, int layer, int k) { return s.RetentionThetaTable[layer][k]; }

// The soil column of soil type s with its surface at height surface: layer
// geometry, bounds theta_res .. theta_sat, field capacities, the water table in the last layer
// and below the column, every content at thetaStart.
inline SoilColumn MakeColumn(const soilentry& s, double thetaStart, double surface = 100.0) {
  const int n = s.count;
  SoilColumn c(n);
  c.soil = &s;
  c.z[0] = surface;
  for (int k = 1; k <= n; ++k) {
    const std::size_t layer = static_cast<std::size_t>(k);
    c.dz[k] = s.thickness[layer];
    c.z[k] = c.z[k - 1] - c.dz[k];
    c.thetaMax[k] = s.theta_sat[layer];
    c.thetaMin[k] = s.theta_res[layer];
    c.thetaFc[k] = s.FieldCapacity(k);
    c.theta0[k] = c.theta[k] = c.thetaM[k] = thetaStart;
  }
  c.gwLevel = n;
  c.gwDistance = c.z[n] - surface - 1.0;
  return c;
}

// Sets theta0, theta and thetaM of layer k.
inline void SetTheta(SoilColumn& c, int k, double theta) { c.theta0[k] = c.theta[k] = c.thetaM[k] = theta; }

}  // namespace columntest
