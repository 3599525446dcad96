#include "unsatzon/gwcoupling.h"

#include <algorithm>

#include "app/units.h"
#include "app/statebounds.h"

namespace unsatzon {

namespace {

using units::kMmPerM;

int LevelLayer(double level, int n) { return statebounds::ClampedIndex(level, 1, n); }

// Water content a layer gives off when drained to field capacity.
double DrainableContent(const soilentry& soil, int k) { return soil.theta_sat[static_cast<std::size_t>(k)] - soil.FieldCapacity(k); }

double Thickness(const soilentry& soil, int k) { return soil.thickness[static_cast<std::size_t>(k)]; }
double ThetaSat(const soilentry& soil, int k) { return soil.theta_sat[static_cast<std::size_t>(k)]; }

// A falling table: from current in layer l down to table.
double Lower(const soilentry& soil, const double* h, int n, double current, double& table, double* theta, int l,
             double& level) {
  int m = l;
  while (m <= n && h[m] > table) ++m;
  if (m > n) {
    m = n;
    table = h[n];
  }
  double o = 0;
  if (m == l) {
    o = (current - table) * DrainableContent(soil, l);
    theta[l] -= o / Thickness(soil, l);
  } else {
    o = DrainableContent(soil, l) * (current - h[l]);
    theta[l] -= o / Thickness(soil, l);
    for (int k = l + 1; k < m; ++k) {
      const double g = DrainableContent(soil, k) * Thickness(soil, k);
      o += g;
      theta[k] -= g / Thickness(soil, k);
    }
    const double g = DrainableContent(soil, m) * (h[m - 1] - table);
    o += g;
    theta[m] -= g / Thickness(soil, m);
  }
  level = m;
  return -kMmPerM * o;
}

// Fills layer k by the water o (m); never above saturation. Returns the water taken.
double Fill(const soilentry& soil, int k, double o, double* theta) {
  const double room = (ThetaSat(soil, k) - theta[k]) * Thickness(soil, k);
  const double taken = std::min(o, room);
  theta[k] += taken / Thickness(soil, k);
  return taken;
}

// A rising table: from current in layer l up to table.
double Raise(const soilentry& soil, const double* h, double current, double table, double* theta, int l,
             double& level) {
  const double t = table - current;
  if (l < 2 || table <= h[l - 1]) return kMmPerM * Fill(soil, l, t * (ThetaSat(soil, l) - theta[l]), theta);
  int w = l - 1;
  while (w > 1 && table > h[w - 1]) --w;
  // Layers l .. w + 1 become saturated; each takes what it lacks.
  double o = 0;
  for (int k = l; k > w; --k) o += Fill(soil, k, (ThetaSat(soil, k) - theta[k]) * Thickness(soil, k), theta);
  o += Fill(soil, w, (table - h[w]) * (ThetaSat(soil, w) - theta[w]), theta);
  level = w;
  return kMmPerM * o;
}

}  // namespace

double FillablePoreVolume(const soilentry& soil, int n, double level) {
  double sum = 0;
  for (int k = LevelLayer(level, n); k < n; ++k) sum += kMmPerM * Thickness(soil, k) * DrainableContent(soil, k);
  return sum;
}

double AdjustColumnToTable(const soilentry& soil, const double* h, int n, double current, double& table,
                           double* theta, double& level) {
  const int l = LevelLayer(level, n);
  if (table < current) return Lower(soil, h, n, current, table, theta, l, level);
  level = l;
  return Raise(soil, h, current, table, theta, l, level);
}

}  // namespace unsatzon
