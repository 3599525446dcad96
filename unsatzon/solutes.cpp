#include "unsatzon/solutes.h"

#include <algorithm>

#include "app/units.h"

namespace unsatzon {

namespace {

using units::kMmPerM;
constexpr double kDryLayer = 0.001;   // a layer this dry at the start passes no amount on
constexpr double kWholeShare = 0.99999;

// One tracer's pass over the active layers. Amount tracers move the share of
// a layer's amount that a flow takes of its water (never more than max_conc
// times the water); concentration tracers move flow times concentration.
class TracerPass {
 public:
  TracerPass(const SoilColumn& c, const SoluteCell& cell, SoluteTracer& t)
      : c_(c), cell_(cell), t_(t), F_(kMmPerM * cell.dt) {}

  void Run(int m) {
    const int n = c_.SoilLayers();
    double in = FromSurface();
    for (int k = 1; k <= m; ++k) {
      double out = 0;
      if (k < n) {
        out = c_.q[k] <= 0.0 ? Outflow(-c_.q[k], k) : -Moved(c_.q[k], k + 1);
      }
      const double interflow = Outflow(c_.Iflow[k], k);
      double baseflow = Outflow(cell_.baseflowOut[k], k);
      if (cell_.groundwaterFlow) baseflow -= t_.groundwater * cell_.tableIn[k] * F_;
      const double exfiltration = Outflow(c_.X[k], k);
      const double river = c_.R[k] * t_.river * F_;
      const double change = in - out - interflow - baseflow - exfiltration + river;
      if (t_.concentration) {
        const double water = c_.theta[k] * c_.dz[k] * kMmPerM;
        t_.value[k] = water > 0.0 ? (c_.dz[k] * c_.theta0[k] * kMmPerM * t_.entry[k] + change) / water : 0.0;
        t_.interflow += interflow / F_;
        t_.baseflow += baseflow / F_;
        t_.exfiltration += exfiltration / F_;
      } else {
        t_.value[k] = t_.entry[k] + change;
        t_.interflow += interflow;
        t_.baseflow += baseflow;
        t_.exfiltration += exfiltration;
      }
      in = out;
    }
    // What crosses the active range's lower boundary stays in the column:
    // the layer below takes it (an amount; nothing leaves the column's bottom).
    if (m < n && !t_.concentration) t_.value[m + 1] += in;
  }

 private:
  double Cap(double amount, double Q) const { return std::min(amount, Q * t_.maxConcentration * F_); }

  // The tracer a flow Q (m/s, >= 0) takes out of layer j at its entry value.
  double Moved(double Q, int j) const {
    if (Q <= 0.0) return 0.0;
    if (t_.concentration) return Q * F_ * t_.entry[j];
    if (c_.theta0[j] <= kDryLayer) return 0.0;
    return Cap(Q * cell_.dt / (c_.theta0[j] * c_.dz[j]) * t_.entry[j], Q);
  }

  // The tracer of the part Q of an outflow of layer k that its own water at
  // the start cannot serve: that water came in from above during the step,
  // so it carries the content of the water above (its updated value; the
  // surface store for layer 1). Layer k gives it, having received it.
  double FromAbove(double Q, int k) const {
    if (Q <= 0.0) return 0.0;
    const double above = t_.value[k - 1];
    if (t_.concentration) return Q * F_ * above;
    if (k == 1) {
      const double denominator = cell_.directRunoff - c_.q[0];
      return denominator > 0.0 ? Cap(Q / denominator * above, Q) : 0.0;
    }
    if (c_.theta[k - 1] <= kDryLayer) return 0.0;
    return Cap(Q * cell_.dt / (c_.theta[k - 1] * c_.dz[k - 1]) * above, Q);
  }

  // An outflow Q (>= 0) of layer k, split by the layer's share.
  double Outflow(double Q, int k) {
    const double s = cell_.share[k];
    if (s > kWholeShare) return Moved(Q, k);
    return Moved(s * Q, k) + FromAbove((1.0 - s) * Q, k);
  }

  // The tracer entering layer 1 through the surface (negative: leaving it).
  double FromSurface() {
    const double q0 = c_.q[0];
    double in = 0;
    if (q0 < 0.0) {
      if (t_.concentration) {
        in = -q0 * F_ * t_.value[0];
      } else {
        const double denominator = cell_.directRunoff - q0;
        if (denominator > 0.0) in = Cap(-q0 / denominator * t_.value[0], -q0);
      }
    } else {
      in = -Moved(q0, 1);
    }
    if (!t_.concentration) t_.value[0] -= in;
    return in;
  }

  const SoilColumn& c_;
  const SoluteCell& cell_;
  SoluteTracer& t_;
  const double F_;
};

// Mixes the saturated zone L..n (with the aquifer below the column when
// groundwater flow runs) to one concentration.
void MixSaturatedZone(const SoilColumn& c, const SoluteCell& cell, SoluteTracer& t) {
  const int L = std::clamp(cell.level, 1, c.SoilLayers()), n = c.SoilLayers();
  const double below = cell.groundwaterFlow ? std::max(0.0, cell.aquiferThickness - cell.columnDepth) : 0.0;
  double water = 0, total = 0;
  for (int k = L; k <= n; ++k) {
    const double w = c.theta[k] * c.dz[k];
    water += w;
    total += t.concentration ? w * t.value[k] : t.value[k];
  }
  if (t.concentration) {
    const double aquifer = c.thetaMax[n] * below;
    water += aquifer;
    total += aquifer * t.groundwater;
    const double mean = water > 0.0 ? total / water : 0.0;
    for (int k = L; k <= n; ++k) t.value[k] = mean;
    if (cell.groundwaterFlow) t.groundwater = mean;
    return;
  }
  const double aquifer = c.thetaMax[L] * below;
  total += t.groundwater * aquifer * kMmPerM;
  water += aquifer;
  for (int k = L; k <= n; ++k) t.value[k] = water > 0.0 ? total * c.theta[k] * c.dz[k] / water : 0.0;
  if (cell.groundwaterFlow) t.groundwater = water > 0.0 ? total / water / kMmPerM : 0.0;
}

}  // namespace

int ActiveRange(const SoilColumn& c, const SoluteCell& cell) {
  const int n = c.SoilLayers();
  int m = std::clamp(cell.level, 1, n);
  while (m < n && cell.tableIn[m + 1] > 0.0) ++m;
  while (m < n && (c.R[m + 1] > 0.0 || c.X[m + 1] > 0.0)) ++m;
  return m;
}

void OutflowShares(const SoilColumn& c, const SoluteCell& cell, int lowest) {
  for (int k = 1; k <= lowest; ++k) {
    const double a = c.theta0[k] > 0.0 ? c.theta0[k] * c.dz[k] / cell.dt : 0.0;
    const double out = c.Iflow[k] + cell.baseflowOut[k] - c.q[k] + c.X[k];
    cell.share[k] = out > a && a > 0.0 ? a / out : 1.0;
  }
}

void TransportSolutes(const SoilColumn& c, const SoluteCell& cell, std::span<SoluteTracer> tracers) {
  const int n = c.SoilLayers();
  const int m = ActiveRange(c, cell);
  OutflowShares(c, cell, m);
  for (SoluteTracer& t : tracers) {
    std::copy(t.value, t.value + n + 1, t.entry);
    t.interflow = t.baseflow = t.exfiltration = 0.0;
    TracerPass(c, cell, t).Run(m);
    if (t.concentration) {
      t.interflow = cell.interflowRate > 0.0 ? t.interflow / cell.interflowRate : 0.0;
      t.baseflow = cell.baseflowRate > 0.0 ? t.baseflow / cell.baseflowRate : 0.0;
      t.exfiltration =
          cell.groundwaterFlow && cell.exfiltrationRate > 0.0 ? t.exfiltration / cell.exfiltrationRate : 0.0;
    }
    MixSaturatedZone(c, cell, t);
    if (t.radioactive)
      for (int k = 0; k <= n; ++k) t.value[k] *= t.decay;
  }
}

}  // namespace unsatzon
