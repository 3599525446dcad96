#include "meteo/regression.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace meteo {

namespace {

// Sums of one elevation group of the fit.
struct Group {
  int n = 0;
  double sz = 0.0, sv = 0.0, szz = 0.0, svz = 0.0;
  double zmin = 1e300, zmax = -1e300;

  void Add(double z, double v) {
    ++n;
    sz += z;
    sv += v;
    szz += z * z;
    svz += v * z;
    zmin = std::min(zmin, z);
    zmax = std::max(zmax, z);
  }
  void Merge(const Group& o) {
    n += o.n;
    sz += o.sz;
    sv += o.sv;
    szz += o.szz;
    svz += o.svz;
    zmin = std::min(zmin, o.zmin);
    zmax = std::max(zmax, o.zmax);
  }
  // Replaces the group by one pseudo-station at its mean elevation with its
  // mean value.
  void Collapse() {
    const double z = sz / n;
    const double v = sv / n;
    *this = Group{};
    Add(z, v);
  }
  // Elevation and value of a group of one station.
  double Z() const { return sz; }
  double V() const { return sv; }
};

struct Line {
  double a, b;
};

// Least-squares line of a group; none for fewer than two stations or a
// single elevation (the slope would divide by zero).
std::optional<Line> FitLine(const Group& g) {
  if (g.n < 2 || !(g.zmax > g.zmin)) return std::nullopt;
  const double sxx = g.szz - g.sz * g.sz / g.n;
  if (sxx == 0.0) return std::nullopt;
  const double b = (g.svz - g.sz * g.sv / g.n) / sxx;
  return Line{(g.sv - b * g.sz) / g.n, b};
}

// The line through the single station (z, v) that meets the line l at the
// elevation at; none when the station lies at that elevation.
std::optional<Line> LineMeetingAt(const Line& l, double at, double z, double v) {
  if (at == z) return std::nullopt;
  const double b = (l.b * at + l.a - v) / (at - z);
  return Line{(l.b - b) * at + l.a, b};
}

struct Lines {
  Line lower, upper;
};

// Completes the two lines from the group counts; none when a line cannot be
// formed (a group that cannot be fitted, a zero denominator).
std::optional<Lines> CompleteLines(const Group& lo, const Group& up, double lowerInversion) {
  const auto lowerFit = FitLine(lo);
  const auto upperFit = FitLine(up);
  if (lo.n == 0) {
    if (up.n == 1) return Lines{{up.V(), 0.0}, {up.V(), 0.0}};
    if (!upperFit) return std::nullopt;
    return Lines{*upperFit, *upperFit};
  }
  if (lo.n == 1) {
    if (up.n == 0) return Lines{{lo.V(), 0.0}, {lo.V(), 0.0}};
    if (!upperFit) return std::nullopt;
    const auto lower = LineMeetingAt(*upperFit, lowerInversion, lo.Z(), lo.V());
    if (!lower) return std::nullopt;
    return Lines{*lower, *upperFit};
  }
  if (!lowerFit) return std::nullopt;
  if (up.n == 0) return Lines{*lowerFit, *lowerFit};
  if (up.n == 1) {
    const auto upper = LineMeetingAt(*lowerFit, lowerInversion, up.Z(), up.V());
    if (!upper) return std::nullopt;
    return Lines{*lowerFit, *upper};
  }
  if (!upperFit) return std::nullopt;
  return Lines{*lowerFit, *upperFit};
}

// The profile without trend (the three segments and their limits).
double ProfileValue(const RegressionSet& r, double z) {
  if (z < r.lim1) return r.a1 + r.b1 * z;
  if (z > r.lim2) return r.a3 + r.b3 * z;
  return r.a2 + r.b2 * z;
}

// Fits the trend plane c1 + c2 x + c3 y to the residuals of the valid
// stations by the normal equations and Cramer's rule. The coordinates are
// taken relative to their mean, which leaves the plane unchanged but keeps
// the system well conditioned for map coordinates of 1e5 and more. With 3
// or fewer stations, or stations on one straight line, there is no trend.
void FitTrend(const StationView& s, double nodataValue, RegressionSet& r) {
  const double validAbove = -nodataValue;
  r.c1 = r.c2 = r.c3 = MissingMarker(nodataValue);
  int n = 0;
  double mx = 0.0, my = 0.0;
  for (int i = 0; i < s.count; ++i) {
    if (!(s.value[i] > validAbove)) continue;
    ++n;
    mx += s.x[i];
    my += s.y[i];
  }
  if (n <= 3) return;
  mx /= n;
  my /= n;
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0, sr = 0.0, sxr = 0.0, syr = 0.0;
  for (int i = 0; i < s.count; ++i) {
    if (!(s.value[i] > validAbove)) continue;
    const double x = s.x[i] - mx;
    const double y = s.y[i] - my;
    const double res = s.value[i] - ProfileValue(r, s.z[i]) + r.a1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    sr += res;
    sxr += x * res;
    syr += y * res;
  }
  const double nd = n;
  const double col1[3] = {nd, sx, sy};
  const double col2[3] = {sx, sxx, sxy};
  const double col3[3] = {sy, sxy, syy};
  const double rhs[3] = {sr, sxr, syr};
  const double det = Determinant3x3(col1, col2, col3);
  // Collinear stations: the determinant vanishes up to rounding.
  if (!(std::abs(det) > 1e-12 * nd * sxx * syy)) return;
  const double c2 = Determinant3x3(col1, rhs, col3) / det;
  const double c3 = Determinant3x3(col1, col2, rhs) / det;
  const double c1Centred = (sr - c2 * sx - c3 * sy) / nd;
  r.c1 = c1Centred - c2 * mx - c3 * my;
  r.c2 = c2;
  r.c3 = c3;
}

}  // namespace

double Determinant3x3(const double p[3], const double q[3], const double r[3]) {
  return p[0] * q[1] * r[2] + q[0] * r[1] * p[2] + r[0] * p[1] * q[2] - r[0] * q[1] * p[2] -
         q[0] * p[1] * r[2] - p[0] * r[1] * q[2];
}

FitResult CalcElevationRegression(const StationView& s, const EdrSettings& p, RegressionSet& out) {
  const double validAbove = -p.nodataValue;  // the fit takes values strictly above the bound
  const double lo = p.lowerInversion;
  const double up = p.upperInversion;

  Group lower, upper;
  double below = -1e8, above = 1e9;  // neighbouring elevations of the inversion, all stations
  for (int i = 0; i < s.count; ++i) {
    const double z = s.z[i];
    if (z < lo) below = std::max(below, z);
    if (z > lo) above = std::min(above, z);
    if (!(s.value[i] > validAbove)) continue;
    (z <= lo ? lower : upper).Add(z, s.value[i]);
  }
  if (lower.n == 0 && upper.n == 0) {
    const double m = MissingMarker(p.nodataValue);
    out = RegressionSet{m, m, m, m, m, m, m, m, m, m, m};
    return FitResult::NoValidStation;
  }
  // The stations next to the inversion also serve the other side.
  for (int i = 0; i < s.count; ++i) {
    if (!(s.value[i] > validAbove)) continue;
    const double z = s.z[i];
    if (z == below && (p.overlap > 0 || upper.n == 1)) upper.Add(z, s.value[i]);
    if (z == above && (p.overlap > 0 || lower.n == 1)) lower.Add(z, s.value[i]);
  }
  for (Group* g : {&lower, &upper})
    if (g->n > 1 && g->zmax - g->zmin < p.clusterrange) g->Collapse();
  if (lower.n == 1 && upper.n == 1) {
    if (upper.Z() - lower.Z() < p.clusterrange) {
      upper = Group{};
    } else {
      Group both = lower;
      both.Merge(upper);
      lower = upper = both;
    }
  }

  const auto lines = CompleteLines(lower, upper, lo);
  if (!lines) return FitResult::Undefined;
  RegressionSet r{};
  r.a1 = lines->lower.a;
  r.b1 = lines->lower.b;
  r.a2 = lines->upper.a;
  r.b2 = lines->upper.b;

  // Break elevations: the crossing of both lines when it lies in the
  // inversion layer (within the tolerance), else the layer itself.
  const double crossing = r.b1 != r.b2 ? (r.a2 - r.a1) / (r.b1 - r.b2) : lo;
  r.lim1 = 0.0;
  r.lim2 = crossing;
  if (crossing < lo - p.tolerance || crossing > up + p.tolerance) {
    r.lim2 = up;
    r.lim1 = lo;
  }

  r.a3 = r.a2;
  r.b3 = r.b2;
  if (r.lim1 > 0.0) {
    if (r.lim2 == r.lim1) return FitResult::Undefined;  // an inversion layer of no thickness
    r.b2 = (r.a3 + r.b3 * r.lim2 - r.a1 - r.b1 * r.lim1) / (r.lim2 - r.lim1);
    r.a2 = r.a1 + (r.b1 - r.b2) * r.lim1;
  } else {
    r.a2 = r.a1;
    r.b2 = r.b1;
    r.b1 = 0.0;
  }

  if (p.lapseRateAboveUpperInversion > -9998.0) {
    r.a3 = r.a3 + r.b3 * r.lim2 - p.lapseRateAboveUpperInversion * r.lim2;
    r.b3 = p.lapseRateAboveUpperInversion;
  }

  FitTrend(s, p.nodataValue, r);
  out = r;
  return FitResult::Fitted;
}

}  // namespace meteo
