#include "unsatzon/waterflow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "unsatzon/columnlayers.h"

namespace unsatzon {

namespace {

// Heads closer than this count as equal in the flux limit.
constexpr double kHeadTolerance = 0.001;
constexpr int kMaxBisectionSteps = 51;
// Depths closer than this to a layer boundary count as lying on it.
constexpr double kDepthTolerance = 1e-8;
constexpr double kWholeColumn = 9999.0;

}  // namespace

int ActiveRangeLast(const SoilColumn& c, int start) {
  int a = start;
  while (a + 1 < c.SoilLayers() && (c.R[a + 1] > 0.0 || c.X[a + 1] > 0.0)) ++a;
  return a;
}

// ---------------------------------------------------------------- heads

void CalcHydraulicHeads(SoilColumn& c, const WaterFlowSettings& set, int pass, int s, double& meanSuction) {
  const int n = c.SoilLayers();
  const int gl = static_cast<int>(c.gwLevel);
  const int bottom = std::min(ActiveRangeLast(c, std::max(s, gl)) + 2, n);
  const double tableHeight = c.gwDistance + c.z[0];
  for (int k = c.top + 1; k <= bottom; ++k) {
    const LayerRecord layer = RecordOf(c, k);
    const double m = FrozenMultiplier(c, set, k);
    // The iteration starts from the contents of the sub-step's start: in
    // its first pass the relaxed content's suction is the start suction.
    const bool startContent = pass == 0 && c.thetaM[k] == c.theta0[k];
    if (pass == 0) c.psi0[k] = layer.Suction(m * c.theta0[k]);
    const double psiM = startContent ? c.psi0[k] : layer.Suction(m * c.thetaM[k]);
    const double psiBar = (psiM + c.psi0[k]) / 2.0;
    meanSuction = psiBar;
    const double centre = (c.z[k - 1] + c.z[k]) / 2.0;
    double head = centre - psiBar;
    if (k == gl) {
      if (c.z[k - 1] >= tableHeight && tableHeight >= c.z[k]) head = tableHeight;
    } else if (k > gl) {
      if (c.H[gl] > centre) head = c.H[gl];
    }
    c.H[k] = head;
  }
}

// ---------------------------------------------------------------- fluxes

namespace {

// Saturated conductivities of the column: soil layers 0 .. n from the soil
// type, snow layers -nS .. 0 from the snow type; below the permafrost thaw
// depth the reduced conductivity. Returns whether layer 1 lies below it.
bool FillConductivityProfile(SoilColumn& c, const WaterFlowSettings& set) {
  const int n = c.SoilLayers();
  const double* soilKs = c.soil->GetKsat();
  for (int k = 0; k <= n; ++k) c.ks[k] = soilKs[k];
  if (c.snow && c.SnowLayers() > 0) {
    const double* snowKs = c.snow->GetKsat();
    for (int k = -c.SnowLayers(); k <= 0; ++k) c.ks[k] = snowKs[c.SnowLayers() + k];
  }
  if (!c.permafrost) return false;
  bool firstFrozen = false;
  double depth = 0;
  for (int k = 1; k <= n; ++k) {
    depth += c.dz[k];
    if (depth > c.thawDepth) {
      c.ks[k] = set.permafrostKsat;
      if (k == 1) firstFrozen = true;
    }
  }
  return firstFrozen;
}

// The largest allowed ratio of the relative conductivities across interface i.
double RatioLimit(const SoilColumn& c, int i) {
  if (i > 0) return c.soil->maxratio;
  if (i < 0) return c.snow->maxratio;
  return std::max(c.soil->maxratio, c.snow->maxratio);
}

// Conductivity across interface i from the relative conductivities kr of
// layer i and krBelow of layer i + 1.
[[gnu::always_inline]] inline double ConductivityFromRelative(const SoilColumn& c, int i, double kr, double krBelow) {
  // A contrast beyond the ratio limit is cut to it (no limit when it is not positive).
  const double limit = RatioLimit(c, i);
  if (limit > 0.0) {
    if (kr > limit * krBelow)
      krBelow = kr / limit;
    else if (krBelow > limit * kr)
      kr = krBelow / limit;
  }
  if (kr == 0.0)
    kr = krBelow;
  else if (krBelow == 0.0)
    krBelow = kr;
  const double k = kr * c.ks[i];
  const double kBelow = krBelow * c.ks[i + 1];
  if (i >= c.gwLevel - 1.0) {
    // Thickness-weighted harmonic mean at and just above the water table.
    const double denominator = k * c.dz[i + 1] + kBelow * c.dz[i];
    return denominator != 0.0 ? (c.dz[i] + c.dz[i + 1]) * k * kBelow / denominator : 0.0;
  }
  return std::max(k, kBelow);
}

// The interfaces whose conductivity comes from the relative conductivities
// of the layers on both sides.
bool FromRelativeConductivities(const SoilColumn& c, int i, int clayLayer) {
  return clayLayer != i && clayLayer != i + 1 && !(c.gwLevel < i);
}

// Relative conductivity of layer k at its time-centred content.
[[gnu::always_inline]] inline double CentredKrel(const SoilColumn& c, const WaterFlowSettings& set, int k) {
  return RecordOf(c, k).Krel(FrozenMultiplier(c, set, k), (c.theta0[k] + c.thetaM[k]) / 2.0);
}

}  // namespace

double InterfaceConductivity(const SoilColumn& c, const WaterFlowSettings& set, int i, int clayLayer) {
  if (clayLayer == i || clayLayer == i + 1) {
    const double clayTheta = (c.theta0[clayLayer] + c.thetaM[clayLayer]) / 2.0;
    return c.soil->KrelFromTheta(i, FrozenMultiplier(c, set, i), clayTheta) * set.clayKsat;
  }
  // Below the water-table layer the soil is saturated.
  if (c.gwLevel < i) return c.ks[i];
  return ConductivityFromRelative(c, i, CentredKrel(c, set, i), CentredKrel(c, set, i + 1));
}

namespace {

[[gnu::always_inline]] inline double Outflow(const SoilColumn& c, const WaterFlowSettings& set, int i,
                                             double drainDistance, double dt, double& drainOutflow) {
  if (i >= static_cast<int>(c.gwLevel) || c.z[i] - c.H[i] >= soilentry::FieldCapacitySuction) return 0.0;
  const bool interflow = c.ks[i] > c.ks[i + 1];
  // A drain needs a positive spacing; without one it gives nothing.
  const bool drain = set.drains && i >= 1 && i == c.drainLevel && drainDistance > 0.0;
  // Without either nothing flows out: the water above field capacity is never negative.
  if (!interflow && !drain) return 0.0;
  const LayerRecord layer = RecordOf(c, i);
  const double drainable = std::max(0.0, c.thetaM[i] - layer.FieldCapacity()) * c.dz[i] / dt;
  const double krel = layer.Krel(FrozenMultiplier(c, set, i), c.thetaM[i]);
  double outflow = 0.0;
  if (interflow) {
    const double density = i <= 0 ? set.snowDrainageDensity : c.interflowDensity;
    outflow = krel * c.ks[i] * c.dz[i] * density;
  }
  if (drain) {
    const double drained =
        std::min(drainable, 2.0 * krel * c.ks[i] * c.dz[i] / drainDistance * set.cellSize / drainDistance);
    drainOutflow = drained;
    outflow += drained;
  }
  return std::min(outflow, drainable);
}

}  // namespace

double LateralOutflow(const SoilColumn& c, const WaterFlowSettings& set, int i, double drainDistance, double dt,
                      double& drainOutflow) {
  return Outflow(c, set, i, drainDistance, dt, drainOutflow);
}

// ---------------------------------------------------------------- flux limit

namespace {

// Heads that reverse the gradient by more than this beyond the tolerance at
// no flux reverse it at every trial flux near it, whatever the rounding.
constexpr double kHeadMargin = 1e-9;

// What the bisection leaves of a value x that it halves in every step:
// x - x/2 - x/4 - ... over kMaxBisectionSteps steps. Each difference is
// exact while the halves stay normal numbers, so the result is x times
// 2^-kMaxBisectionSteps (a zero becomes +0 as in the sums); below that the
// steps are taken one by one.
double HalvedByBisection(double x) {
  static const double exactFrom = std::ldexp(1.0, std::numeric_limits<double>::min_exponent + kMaxBisectionSteps);
  if (x == 0.0) return 0.0;
  // A product with a power of two whose result is normal is exact.
  constexpr double halvings = 1.0 / static_cast<double>(1ULL << kMaxBisectionSteps);
  if (std::abs(x) >= exactFrom) return x * halvings;
  double v = x, step = 0.5;
  for (int k = 0; k < kMaxBisectionSteps; ++k) {
    v -= x * step;
    step *= 0.5;
  }
  return v;
}

// Whether the bisection of LimitFluxAtSaturation, which starts from a flux
// that reverses the gradient, finds it reversed at every trial. The trials
// lie between the flux and none, and with the interflow scaled with the
// flux the upper layer's content moves with the trial, the lower layer's
// against it; the head difference is then monotonic in the trial, so a
// gradient reversed at both ends is reversed everywhere between.
// reversedAtNoFlux predicts the heads without flux and interflow.
template <class Predict>
bool BisectionOnlyHalves(double flux, double interflow, Predict&& reversedAtNoFlux) {
  // Without flux and interflow no trial changes the heads that reversed
  // the gradient; without flux but with interflow the trials move the
  // interflow alone.
  if (flux == 0.0) return interflow == 0.0;
  const bool monotonic = flux > 0.0 ? interflow <= flux : interflow >= flux;
  return monotonic && reversedAtNoFlux();
}

// The two layers around interface i as the flux limit predicts them: their
// contents at the end of the inner step with a trial flux through i (the
// other fluxes and the lower layer's interflow as they stand), and the
// heads of those contents.
struct InterfacePrediction {
  const SoilColumn& c;
  const WaterFlowSettings& set;
  int i;
  double qAbove, qBelow, dt;

  double UpperThickness() const { return c.z[i - 1] - c.z[i]; }
  // Content of the upper layer with the trial flux and its interflow.
  double UpperTheta(double trial, double iflow) const {
    return c.theta0[i] + (trial - iflow - qAbove) * dt / UpperThickness();
  }
  [[gnu::always_inline]] double UpperHead(double trial, double iflow) const {
    const double centre = (c.z[i - 1] + c.z[i]) / 2.0;
    return centre - RecordOf(c, i).Suction(FrozenMultiplier(c, set, i) * UpperTheta(trial, iflow));
  }
  [[gnu::always_inline]] double LowerHead(double trial) const {
    const double theta = c.theta0[i + 1] + (qBelow - c.Iflow[i + 1] - trial) * dt / (c.z[i] - c.z[i + 1]);
    const double centre = (c.z[i] + c.z[i + 1]) / 2.0;
    return centre - RecordOf(c, i + 1).Suction(FrozenMultiplier(c, set, i + 1) * theta);
  }
  // Whether the heads reverse the gradient of the heads H by more than the
  // tolerance (and margin).
  bool Reverses(double headUpper, double headLower, double margin = 0.0) const {
    return (c.H[i] > c.H[i + 1] && headLower > headUpper + kHeadTolerance + margin) ||
           (c.H[i + 1] > c.H[i] && headLower < headUpper - kHeadTolerance - margin);
  }
};

// The flux limit where the heads predicted at flux limited reverse the
// gradient: the bisection on the flux, the interflow of layer i following
// it. Out of line, since few interfaces come here and the common path of
// LimitFlux stays small without it.
[[gnu::noinline]] double BisectFlux(SoilColumn& c, int i, double qAbove, double limited, double qBelow, double dt,
                                    const WaterFlowSettings& set, PredictedHead& carried) {
  const InterfacePrediction p{c, set, i, qAbove, qBelow, dt};
  double& iflow = c.Iflow[i];
  const double iflow0 = iflow;
  double trial = limited, step = 0.5, direction = -1.0;
  // The heads predicted with the flux reversed at no flux too: then every
  // trial between reverses them and the bisection only halves the flux,
  // which is done here without predicting the heads (the same values).
  if (BisectionOnlyHalves(limited, iflow0, [&] {
        return p.Reverses(p.UpperHead(0.0, 0.0), p.LowerHead(0.0), kHeadMargin);
      })) {
    iflow = HalvedByBisection(iflow0);
    return HalvedByBisection(limited);
  }
  bool reducing = true;
  double headLower = 0;
  for (int k = 0; k < kMaxBisectionSteps; ++k) {
    trial += limited * step * direction;
    iflow += iflow0 * step * direction;
    const double headUpper = p.UpperHead(trial, iflow);
    headLower = p.LowerHead(trial);
    if (p.Reverses(headUpper, headLower)) {
      if (!reducing) {
        reducing = true;
        direction = -direction;
      }
    } else {
      if (std::abs(headLower - headUpper) <= kHeadTolerance) break;
      if (reducing) {
        reducing = false;
        direction = -direction;
      }
    }
    step *= 0.5;
  }
  // The returned flux is the one of the last prediction: its lower head
  // passes to interface i + 1.
  carried = {i + 1, headLower};
  return trial;
}

// LimitFlux, inlined into the column's loop over its interfaces.
[[gnu::always_inline]] inline double LimitFluxAt(SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt,
                                                 const WaterFlowSettings& set, PredictedHead& carried) {
  const InterfacePrediction p{c, set, i, qAbove, qBelow, dt};
  const double iflow = c.Iflow[i];
  // The head of layer i that interface i - 1 predicted holds for the first
  // prediction here while the flux is not cut below.
  const bool upperKnown = carried.layer == i;
  carried.layer = PredictedHead::kNone;

  // A rising flux that over-fills layer i is cut to the room it has.
  double limited = q;
  if (q > 0.0 && p.UpperTheta(q, iflow) > RecordOf(c, i).ThetaSat()) {
    const double thetaSat = RecordOf(c, i).ThetaSat();
    const double room = std::abs((thetaSat - c.theta0[i]) * p.UpperThickness() / dt) / q;
    limited = room < 1.0 ? room * q : 0.0;
  }

  // The heads predicted with that flux.
  const double headUpper = upperKnown && limited == q ? carried.head : p.UpperHead(limited, iflow);
  const double headLower = p.LowerHead(limited);
  if (p.Reverses(headUpper, headLower)) return BisectFlux(c, i, qAbove, limited, qBelow, dt, set, carried);
  carried = {i + 1, headLower};
  return limited;
}

}  // namespace

double LimitFlux(SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt, const WaterFlowSettings& set,
                 PredictedHead& carried) {
  return LimitFluxAt(c, i, qAbove, q, qBelow, dt, set, carried);
}

double LimitFluxAtSaturation(SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt,
                             const WaterFlowSettings& set) {
  PredictedHead none;
  return LimitFlux(c, i, qAbove, q, qBelow, dt, set, none);
}

// ---------------------------------------------------------------- fluxes of a pass

void CalcConductivitiesAndFluxes(SoilColumn& c, const WaterFlowSettings& set, int s, double drainDistance,
                                 double P, double dt, int clayLayer, double& drainOutflow) {
  const int n = c.SoilLayers();
  const int t = c.top;
  if (FillConductivityProfile(c, set) && std::abs(P) > set.permafrostKsat)
    P = std::copysign(set.permafrostKsat, P);
  c.q[t] = -P;
  const int last = std::min(ActiveRangeLast(c, std::max(s, static_cast<int>(c.gwLevel) + 1)), n - 1);
  // Each layer's relative conductivity serves the interfaces above and below it.
  int centredLayer = t;
  double centred = 0.0;
  for (int i = t + 1; i <= last; ++i) {
    double K = 0.0;
    if (FromRelativeConductivities(c, i, clayLayer)) {
      const double kr = centredLayer == i ? centred : CentredKrel(c, set, i);
      centred = CentredKrel(c, set, i + 1);
      centredLayer = i + 1;
      K = ConductivityFromRelative(c, i, kr, centred);
    } else {
      K = InterfaceConductivity(c, set, i, clayLayer);
    }
    double flux = DarcyFlux(K, c.H[i], c.H[i + 1], c.dz[i], c.dz[i + 1]);
    // The soil never feeds the snow pack from below.
    if (i == 0 && flux > 0.0) flux = 0.0;
    c.q[i] = flux;
    c.Iflow[i] = Outflow(c, set, i, drainDistance, dt, drainOutflow);
  }
  PredictedHead carried;
  for (int i = t + 1; i <= last; ++i)
    if (i != 0) c.q[i] = LimitFluxAt(c, i, c.q[i - 1], c.q[i], c.q[i + 1], dt, set, carried);
}

// ---------------------------------------------------------------- layer balance

namespace {

// A saturation excess rate E of layer k: pushed up, or cut from the inflow
// from below, or absorbed by the river infiltration where that may.
void ResolveExcess(SoilColumn& c, int k, double E, bool riverMayAbsorb) {
  double& top = c.q[k - 1];
  double& bottom = c.q[k];
  auto absorbRiver = [&](double& flux) {
    if (flux < 0.0 && riverMayAbsorb) {
      c.R[k] += flux;
      c.sumR += flux;
      flux = 0.0;
    }
  };
  if (top <= 0.0 && bottom <= 0.0) {
    top += E;
    if (top > 0.0 && riverMayAbsorb) {
      const double taken = std::min(top, c.R[k]);
      top -= taken;
      c.R[k] -= taken;
      c.sumR -= taken;
    }
  } else if (top <= 0.0) {
    top += E;
    if (top > 0.0) {
      bottom -= top;
      top = 0.0;
    }
    absorbRiver(bottom);
  } else if (bottom < 0.0) {
    if (riverMayAbsorb) {
      const double taken = std::min(E, c.R[k]);
      c.R[k] -= taken;
      c.sumR -= taken;
    }
  } else {
    bottom -= E;
    absorbRiver(bottom);
  }
}

// A deficit rate D of layer k: cut from its outflows.
void ResolveDeficit(SoilColumn& c, int k, double D, bool exfiltrationMayGive) {
  double& top = c.q[k - 1];
  double& bottom = c.q[k];
  // Takes x off the lateral outflow, else off the exfiltration.
  auto takeFromOutflow = [&](double& x) {
    if (c.Iflow[k] > 0.0) {
      const double taken = std::min(x, c.Iflow[k]);
      x -= taken;
      c.Iflow[k] -= taken;
    } else if (exfiltrationMayGive) {
      const double taken = std::min(x, c.X[k]);
      x -= taken;
      c.X[k] -= taken;
      c.sumX -= taken;
    }
  };
  if (top > 0.0 && bottom > 0.0) {
    top -= D;
    if (top < 0.0) {
      if (c.Iflow[k] > 0.0) {
        const double sum = c.Iflow[k] + top;
        if (sum >= 0.0) {
          c.Iflow[k] = sum;
          top = 0.0;
        } else {
          top = sum;
          c.Iflow[k] = 0.0;
        }
      } else if (exfiltrationMayGive) {
        const double sum = c.X[k] + top;
        if (sum <= 0.0) {
          top = sum;
          c.sumX -= c.X[k];
          c.X[k] = 0.0;
        } else {
          c.sumX += top;
          c.X[k] = sum;
          top = 0.0;
        }
      }
    }
  } else if (top > 0.0) {
    top -= D;
    if (top < 0.0) {
      bottom -= top;
      top = 0.0;
    }
    if (bottom > 0.0) takeFromOutflow(bottom);
  } else if (bottom <= 0.0) {
    bottom += D;
    if (bottom > 0.0) takeFromOutflow(bottom);
  } else if (c.Iflow[k] > 0.0) {
    c.Iflow[k] = std::max(0.0, c.Iflow[k] - D);
  } else if (exfiltrationMayGive) {
    const double taken = std::min(D, c.X[k]);
    c.X[k] -= taken;
    c.sumX -= taken;
  }
}

}  // namespace

void BalanceLayers(SoilColumn& c, const WaterFlowSettings& set, int maxPasses, int s, double dt) {
  const int n = c.SoilLayers();
  const int bottom = std::min(ActiveRangeLast(c, std::max(s, static_cast<int>(c.gwLevel) + 3)) + 2, n);
  const bool riverInfiltration = set.groundwaterFlow && set.surfaceWaterInteraction >= 2;
  const bool exfiltration = set.groundwaterFlow && set.surfaceWaterInteraction >= 1;
  for (int pass = 0; pass < maxPasses; ++pass) {
    bool outOfBounds = false;
    for (int k = bottom; k > c.top; --k) {
      const double tentative =
          c.theta0[k] + (c.q[k] - c.q[k - 1] - c.Iflow[k] - c.X[k] + c.R[k]) * dt / c.dz[k];
      c.thetaT[k] = tentative;
      if (tentative > c.thetaMax[k]) {
        outOfBounds = true;
        ResolveExcess(c, k, (tentative - c.thetaMax[k]) * c.dz[k] / dt, riverInfiltration && c.R[k] > 0.0);
      } else if (tentative < c.thetaMin[k]) {
        outOfBounds = true;
        // The floor keeps the frozen part of the water.
        const double floor = c.thetaMin[k] + IceWeight(c, set, k) * (c.theta0[k] - c.thetaMin[k]);
        double D;
        if (c.theta0[k] > floor)
          D = (floor - tentative) * c.dz[k] / dt;
        else if (c.theta0[k] > tentative)
          D = (c.theta0[k] - tentative) * c.dz[k] / dt;
        else
          D = -c.q[k];
        ResolveDeficit(c, k, D, exfiltration && c.X[k] > 0.0);
      }
      if (c.Iflow[k] < 0.0) c.Iflow[k] = 0.0;
    }
    if (!outOfBounds) break;
  }
}

// ---------------------------------------------------------------- update

double UpdateWaterContents(SoilColumn& c, int pass, int s, double dt, int& runningCount) {
  const int n = c.SoilLayers();
  const int bottom = std::min(ActiveRangeLast(c, std::max(s, static_cast<int>(c.gwLevel))) + 2, n);
  if (pass >= 4) runningCount = pass - 3;
  double largest = 0.0;
  for (int k = c.top + 1; k <= bottom; ++k) {
    const double old = c.theta[k];
    const double updated = std::clamp(
        c.theta0[k] + (c.q[k] - c.q[k - 1] - c.Iflow[k] - c.X[k] + c.R[k]) * dt / c.dz[k], 0.0, 1.0);
    c.theta[k] = updated;
    largest = std::max(largest, std::abs(old - updated));
    c.thetaM[k] = pass <= 3 ? (old + updated) / 2.0
                            : (runningCount * c.thetaM[k] + updated) / (runningCount + 1.0);
  }
  return largest;
}

// ---------------------------------------------------------------- depth means

double CalcDepthAverage(const soilentry& soil, const double* dz, const double* v, int mode, double b, double c) {
  const int n = soil.count;
  double columnDepth = 0;
  for (int k = 1; k <= n; ++k) columnDepth += dz[k];
  columnDepth -= kDepthTolerance;
  const double g = (c == kWholeColumn || c > columnDepth) ? columnDepth : c;
  if (g - b <= kDepthTolerance) return 1.0;
  double sum = 0;
  double layerTop = 0;
  for (int k = 1; k <= n && layerTop < g; ++k) {
    const double layerBottom = layerTop + dz[k];
    // An upper depth just below the layer's top counts as lying on it.
    double from = std::max(layerTop, b);
    if (from - layerTop < kDepthTolerance) from = layerTop;
    const double part = std::min(layerBottom, g) - from;
    if (part >= kDepthTolerance) sum += (mode == 1 ? v[k] : v[k] / soil.theta_sat[static_cast<std::size_t>(k)]) * part;
    layerTop = layerBottom;
  }
  return mode == 1 ? sum : sum / (g - b);
}

double GetDepthAverage(const soilentry& soil, const double* dz, const double* v, int mode, double b, double c,
                       double nodata) {
  if (c <= 0.0 || b < -1e-4) return nodata;
  return CalcDepthAverage(soil, dz, v, mode, b, c);
}

}  // namespace unsatzon
