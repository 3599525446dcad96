/*
 * Turns the water reaching a cell's surface and the baseflow below it into layer contents, surface
 * stores and runoff rates. The functions keep no state of their own: column, ponded depth,
 * vegetation demand and tracer stores belong to the caller and are changed in place.
 * DistributeInput yields the rates that SurfaceExcess later balances against the surface flux q0,
 * and ApplyBaseflow finds the level and content that UpdateWaterTable works on.
 * SplitSurfaceTracers has to come before AddSiltingUpRunoff and LimitPonding, since both rework
 * the outputs it sets.
 */
#include "unsatzon/boundaries.h"

#include <algorithm>
#include <cmath>

#include "app/teilmod.h"

namespace unsatzon {

namespace {

// Snow water equivalent (mm) above which part of the input bypasses the soil.
constexpr double kBypassSnow = 10.0;
// A water-table layer this close to saturation holds the table at its top.
constexpr double kTopOfLayer = 0.0001;
constexpr double kMinStorageCoefficient = 0.01;

// Surface water serves the vegetation layers in order; returns what is left.
double ServeVegetation(double water, const VegetationDemand& v) {
  for (int k = 1; k <= v.count; ++k) {
    if (!v.transpires[k]) continue;
    const double taken = std::min(water, v.potential[k]);
    v.potential[k] -= taken;
    v.real[k] += taken;
    water -= taken;
  }
  return water;
}

bool Saturated(const SoilColumn& c, int k) { return c.theta[k] > kSaturatedShare * c.thetaMax[k]; }

}  // namespace

DistributedInput DistributeInput(double P, double D, double snowWaterEquivalent, const InputRules& rules, double f,
                                 double& ponding, const VegetationDemand& vegetation,
                                 std::span<SurfaceTracer> tracers) {
  double B = 0;
  if (rules.snowBypass && snowWaterEquivalent > kBypassSnow && P > 0.0) {
    B = rules.snowRunoffFraction * P;
    P -= B;
  }
  DistributedInput out;
  for (SurfaceTracer& t : tracers)
    if (t.radioactive) t.storage *= t.decay;
  if (!rules.ponding) {
    // P + B is the input before the bypass was split off. D counts only where it stays at the
    // surface; otherwise AddSiltingUpRunoff adds its load to the output, and counting it here too
    // would double it.
    const double carried = P + B + (rules.siltingUpStorage ? D : 0.0);
    for (SurfaceTracer& t : tracers) {
      if (t.evaporating)
        t.storage = t.input;
      else
        t.storage += carried * t.input;
    }
    if (rules.siltingUpStorage) {
      P += ServeVegetation(D, vegetation);
      D = 0;
    }
    out.siltingUp = D;
  } else {
    const double arriving = P + B + D;
    for (SurfaceTracer& t : tracers) {
      if (t.evaporating)
        t.storage = tracermix::MixConcentrations(t.storage, t.input, ponding, arriving);
      else
        t.storage += arriving * t.input;
    }
    // Fresh P does not serve the plants, only the pond, D and B do: ponding 5, D 1, B 1, P 3 and a
    // demand of 2 leave 7 - 2 + 3 = 8 mm. The new ponding and qIn * f are this same water, not two
    // amounts.
    ponding += D + B;
    D = B = 0;
    P += ServeVegetation(ponding, vegetation);
    ponding = P;
  }
  out.qIn = P / f;
  out.bypass = B / f;
  return out;
}

double BaseflowRate(double reductionFactor, double kelsqlatReciprocal, double gwDistance, int subSteps,
                    int innerSteps, double f) {
  return reductionFactor * std::exp(gwDistance * kelsqlatReciprocal) / (subSteps * innerSteps * f);
}

BaseflowResult ApplyBaseflow(SoilColumn& c, double QB, double dt) {
  const int n = c.SoilLayers();
  for (int k = 0; k <= n; ++k) c.Bw[k] = 0.0;
  BaseflowResult out;
  if (QB < 0.0) {
    double rate = -QB;
    int k = n;
    while (k >= 1 && Saturated(c, k)) --k;
    for (; k >= 1 && rate > 0.0; --k) {
      // With 0.10 free in a 0.5 m layer and dt = 100 s the room is 0.0005 m/s; a rate of 0.0008
      // fills the layer and passes 0.0003 to the one above.
      const double room = (c.thetaMax[k] - c.theta[k]) * c.dz[k] / dt;
      if (room <= rate) {
        c.theta[k] = c.thetaMax[k];
        c.Bw[k] += room;
        rate -= room;
      } else {
        c.theta[k] += rate * dt / c.dz[k];
        c.Bw[k] += rate;
        rate = 0.0;
      }
    }
    if (rate > 0.0) {
      out.surplus = rate;
      c.Bw[0] = rate;
    }
  }
  // Searched after the inflow, so that layers just filled count as lying below the table; a fully
  // saturated column gives level 1.
  int level = n;
  while (level >= 1 && Saturated(c, level)) --level;
  if (level < 1) level = 1;
  if (QB > 0.0) {
    double remaining = QB;
    while (remaining > 0.0 && level <= n) {
      const double fc = c.thetaFc[level];
      if (c.theta[level] <= fc) {
        ++level;
        continue;
      }
      // With theta 0.35, fc 0.30, dz 0.5 m, dt 100 s and 0.0004 m/s remaining, lowered is 0.27:
      // the layer gives 0.00025 and 0.00015 goes on to the next layer down.
      const double lowered = c.theta[level] - remaining * dt / c.dz[level];
      if (lowered >= fc) {
        c.theta[level] = lowered;
        c.Bw[level] -= remaining;
        remaining = 0.0;
      } else {
        const double given = (c.theta[level] - fc) * c.dz[level] / dt;
        c.theta[level] = fc;
        c.Bw[level] -= given;
        remaining -= given;
        ++level;
      }
    }
    out.unserved = remaining;
    level = std::min(level, n);
  }
  out.level = level;
  out.thetaAtLevel = c.theta[level];
  return out;
}

WaterTableUpdate UpdateWaterTable(const SoilColumn& c, int level, double thetaAtLevel, double dt, bool groundwaterFlow) {
  WaterTableUpdate out;
  for (int k = 1; k < level; ++k) out.interflow += c.Iflow[k];
  for (int k = c.top + 1; k <= 0; ++k) out.snowLateral += c.Iflow[k];
  const double fc = c.thetaFc[level];
  const double outflow = c.q[level - 1] + c.uptake[level] + c.evaporation[level] + c.Iflow[level] +
                         (groundwaterFlow ? c.X[level] : 0.0) - c.R[level];
  if (outflow > 0.0) thetaAtLevel = std::max(thetaAtLevel - outflow * dt / c.dz[level], fc);
  out.thetaAtLevel = thetaAtLevel;
  const double thetaSat = c.thetaMax[level];
  const double top = c.z[level - 1], bottom = c.z[level];
  if (level == 1 && Saturated(c, 1))
    out.height = c.z[0];
  else if (thetaSat - thetaAtLevel <= kTopOfLayer)
    out.height = top;
  else if (thetaAtLevel > fc) {
    // The divisor is above zero here, as the content exceeds fc and lies more than kTopOfLayer
    // below saturation. Content 0.35 between fc 0.30 and saturation 0.40 puts the table halfway up
    // the layer.
    out.height = bottom + c.dz[level] * (thetaAtLevel - fc) / (thetaSat - fc);
    if (level > 1) out.height = std::min(out.height, top);
  } else
    out.height = bottom;
  return out;
}

SurfaceExcessResult SurfaceExcess(double qIn, double q0, double bypass, double f, bool ponding, double P,
                                  double M, bool snowLayers) {
  if (snowLayers) qIn = -q0;
  SurfaceExcessResult out;
  // Water pushed up through the surface node (q0 > 0) runs off with the rest.
  out.excess = (qIn + q0 + bypass) * f;
  out.infiltration = q0 < 0.0 ? -q0 * f : 0.0;
  // With ponding, qIn already contains the whole pond, so without this the held water would count
  // as runoff.
  if (ponding) out.excess -= P - M;
  out.excess = std::max(out.excess, 0.0);
  return out;
}

void SplitSurfaceTracers(double d, double q0, double f, std::span<SurfaceTracer> tracers, bool infiltrated) {
  for (SurfaceTracer& t : tracers) {
    if (t.evaporating) {
      t.output = t.storage;
      continue;
    }
    if (d > 0.0 && !infiltrated) {
      // Storage 10 with q0 = -3 and d = 1 gives a share of 7.5 to infiltration; the runoff then
      // takes the remaining 2.5, unless maxConc caps either part. The test on d == q0 avoids a
      // division by zero.
      const double share = d == q0 ? 0.0 : t.storage * (-q0) / (d - q0);
      t.storage -= std::min(t.maxConc * (-q0) * f, share);
    }
    t.output = std::min(t.maxConc * d * f, t.storage);
    t.storage -= t.output;
  }
}

double AddSiltingUpRunoff(double d, double D, double f, std::span<SurfaceTracer> tracers) {
  for (SurfaceTracer& t : tracers) {
    if (t.evaporating)
      t.output = tracermix::MixConcentrations(t.output, t.input, d * f, D);
    else
      t.output += D * t.input;
  }
  return d + D / f;
}

double LimitPonding(double s0, double qIn, double q0, double f, double maxPonding, double& P,
                    std::span<SurfaceTracer> tracers) {
  const double left = (s0 + qIn + q0) * f;
  // Undoes the earlier split before the runoff is known anew. Evaporating tracers are left out
  // because their store, a concentration, was never reduced.
  for (SurfaceTracer& t : tracers)
    if (!t.evaporating) t.storage += t.output;
  if (left <= maxPonding) {
    P = left;
    for (SurfaceTracer& t : tracers) t.output = 0.0;
    return 0.0;
  }
  const double d = (left - maxPonding) / f;
  for (SurfaceTracer& t : tracers) {
    if (t.evaporating) {
      t.output = t.storage;
      continue;
    }
    t.output = std::min(t.storage * d / (left / f), t.maxConc * d * f);
    t.storage -= t.output;
  }
  P = maxPonding;
  return d;
}

double StorageCoefficient(const SoilColumn& c, int level, bool tableFell) {
  // With saturation 0.40, fc 0.30 and content 0.38 the result is 0.10 after a fall, else 0.02.
  const double room = c.thetaMax[level] - (tableFell ? c.thetaFc[level] : c.theta[level]);
  return std::max(kMinStorageCoefficient, room);
}

}  // namespace unsatzon
