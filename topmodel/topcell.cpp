#include "topmodel/topcell.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace topmodel {

namespace {

constexpr double kMinimumStorageHours = 0.001;
using units::kMinutesPerHour;
constexpr double kTransmissivityFactor = 6e7;  // per minute of the step
constexpr double kSaturatedDeficit = 0.1;      // mm: a root zone this close to the water table fills up
constexpr double kMinimumInterflowCapacity = 0.001;
constexpr double kSnowStorageLimit = 10;  // mm of solid snow above which part of the input runs off
constexpr double kDegreesToRadians = 3.14159265359 / 180;
constexpr double kRightAngle = 1.570796326795;
constexpr double kWaterDensityRatio = 999.7;
constexpr double kGravity = 9.81;

}  // namespace

double StorageConstantMinutes(double hours) { return hours >= kMinimumStorageHours ? hours * kMinutesPerHour : kMinutesPerHour; }

double RetentionFactor(double dt, double kMinutes) { return std::exp(-dt / kMinutes); }

double MacroporeThreshold(double perHour, double dt) { return perHour * std::pow(dt / kMinutesPerHour, 0.6); }

double BaseflowAtZeroDeficit(double dt, double Tkorr, double lambda, double missing) {
  if (!(Tkorr > 0) || lambda == missing) return 0;
  return std::exp(std::log(kTransmissivityFactor * dt * Tkorr) - lambda);
}

// ---------------------------------------------------------------- one cell

namespace {

// Return flow from the interflow store into the free root-zone storage.
double ReturnFlow(const SubbasinParameters& p, double nfk, CellState& s) {
  if (!(p.SHmax > kMinimumInterflowCapacity) || nfk <= 0) return 0;
  const double r = s.SIF / p.SHmax;
  const double room = (1 - s.SB) * nfk;
  double flow = 0;
  if (s.SIF <= room)
    flow = s.SIF * r * p.Rrueck;
  else if (s.SIF > 0)
    flow = p.Rrueck * r * room;
  s.SIF -= flow;
  s.SB += flow / nfk;
  return flow;
}

// The saturated share of the root zone and the capillary exchange with the
// saturated zone (the root-zone deficit SDroot against the local deficit).
void SaturatedShare(double SDroot, double nfk, CellState& s, CellResult& out) {
  const double oldShare = s.SSP;
  if (SDroot > s.SD) {
    // The water table lies within the root zone.
    double flow = 0;
    if (s.SD <= kSaturatedDeficit) {
      flow = (1 - s.SB) * nfk;
      s.SSP = 1;
    } else {
      const double share = 1 - s.SD / SDroot;
      const double fall = s.SBold - s.SB;
      out.newSaturatedShare = share;
      if (share <= oldShare) {
        flow = nfk * share * fall;
      } else {
        const double kept = oldShare * nfk * fall;
        if (oldShare == 1) {
          out.capillaryFault = true;
          return;
        }
        flow = kept + (share - oldShare) * ((1 - s.SB) * nfk - kept) / (1 - oldShare);
      }
      s.SSP = share;
    }
    out.capillaryFlow = flow;
    s.SD += flow;
    if (nfk > 0) s.SB += flow / nfk;
    s.SD += (1 - s.SBia) * s.nFKia;
    s.nFKia = 0;
    s.SBia = 1;
    return;
  }
  // The water table lies at or below the root zone.
  const double share = SDroot > 0 ? 1 - s.SD / SDroot : 1;
  const double active = nfk > 0 ? 1 - s.nFKia / nfk : 1;
  if (share > active) {
    const double flow = (s.nFKia + share * nfk) * (1 - s.SBia);
    out.capillaryFlow = flow;
    s.SD += flow;
    s.nFKia = -share * nfk;
  }
  s.SSP = share;
}

// Water input into the root zone: up to the macropore threshold into the
// soil store, the rest straight into the unsaturated zone; then the overflow
// of a full soil store through the inactive field capacity.
void WaterInput(const SubbasinParameters& p, double V, double nfk, CellState& s) {
  if (nfk <= 0) {
    s.SUZ += V;
  } else if (V <= p.Pgrenz) {
    s.SB += V / nfk;
  } else {
    s.SB += p.Pgrenz / nfk;
    s.SUZ += V - p.Pgrenz;
  }
  if (s.SB > 1) {
    const double excess = (s.SB - 1) * nfk;
    s.SB = 1;
    if (s.nFKia < 1) {
      s.SUZ += excess;
    } else {
      s.SBia += excess / s.nFKia;
      if (s.SBia > 1) {
        s.SUZ += (s.SBia - 1) * s.nFKia;
        s.SBia = 1;
        s.nFKia = 0;
      }
    }
  }
  s.SBold = s.SB;
}

// Transfer from the unsaturated zone into the interflow store, its overflow
// (returned, direct runoff) and its outflow.
double Interflow(const SubbasinParameters& p, CellState& s, CellResult& out) {
  double overflow = 0;
  if (s.SUZ > s.SD - p.SHmax) {
    if (s.SD >= p.SHmax) {
      s.SIF += s.SUZ + p.SHmax - s.SD;
      s.SUZ = s.SD - p.SHmax;
    } else {
      s.SIF += s.SUZ;
      s.SUZ = 0;
    }
  }
  if (s.SIF > p.SHmax) {
    overflow = s.SIF - p.SHmax;
    s.SIF = p.SHmax;
  }
  out.interflow = s.SIF * (1 - p.kQI);
  s.SIF -= out.interflow;
  return overflow;
}

}  // namespace

CellResult SoilCell(const SubbasinParameters& p, double deficit, double V, const CellInput& in, CellState& s,
                    bool delayedBaseflow) {
  CellResult out;
  // A cell without soil store (nFK 0 or missing) is always full and moves no
  // water by its capacity.
  const double nfk = in.nFK > 0 ? in.nFK : 0;
  if (nfk <= 0) s.SB = 1;
  s.SD = deficit;
  const double SDroot = in.rootDepth * 1000 * in.porosity * p.Rrueck;
  out.capillaryFlow = ReturnFlow(p, nfk, s);
  SaturatedShare(SDroot, nfk, s, out);
  if (out.capillaryFault) return out;

  double snowShare = 0;
  if (in.hasSnow && in.snow > kSnowStorageLimit && V > 0) {
    snowShare = V * p.QDsnow;
    V -= snowShare;
  }
  out.input = V;
  WaterInput(p, V, nfk, s);
  out.directRunoff = Interflow(p, s, out) + snowShare + in.infex;

  const double recession = s.SD >= 0 ? std::exp(-s.SD / p.m) : 1;
  out.drainage = std::min(in.K * p.Kkorr * recession, s.SUZ);
  s.SUZ -= out.drainage;
  if (delayedBaseflow) out.delayedBaseflow = p.alpha * recession;
  return out;
}

void SaturatedCell(CellState& s) {
  s.SB = 1;
  s.SUZ = 0;
  s.SD = 0;
  s.nFKia = 1;
  s.SBia = 1;
  s.SBold = 1;
  s.SIF = 0;
  s.SSP = 1;
}

double SlopeStabilityIndex(double D, double rho, double slopeDegrees, double phi, double rootCohesion,
                           double soilCohesion, double SD, double porosity) {
  const double theta = slopeDegrees * kDegreesToRadians;
  if (!(D > 0) || !(rho > 0) || !(theta > 0) || !(theta < kRightAngle)) return -1;
  // Water height above the failure plane: the soil depth below the
  // unsaturated part, the whole depth where the water table reaches the
  // surface, none without drainable pores.
  double h = 0;
  if (SD < 0)
    h = porosity > 0 ? D : 0;
  else if (porosity > 0)
    h = std::min(D, std::max(0.0, D - SD / 1000 / porosity));
  return (std::cos(theta) * (1 - (h / D) * kWaterDensityRatio / rho) * std::tan(phi) +
          (rootCohesion + soilCohesion) / (kGravity * D * rho)) /
         std::sin(theta);
}

// ---------------------------------------------------------------- one subbasin

double SubbasinStep(const SubbasinParameters& p, double QB0, const SubbasinMeans& means, double dt,
                    bool delayedBaseflow, bool glacier, double Qg, SubbasinState& s) {
  s.QDin = means.QDin;
  if (means.weighted) {
    s.QI = means.QI;
    s.QSUZ = means.QSUZ;
  }
  const double cQD = RetentionFactor(dt, p.kQD);
  s.QD = cQD * s.QD + s.QDin * (1 - cQD);
  if (means.weighted) s.cellMeanDeficit = means.SD;
  if (glacier) {
    s.QB = s.QBB = s.QBBin = 0;
    s.SDmean = 0;
    return Qg;
  }
  s.QB = QB0 * std::exp(-s.SDmean / p.m);
  if (delayedBaseflow) {
    if (means.weighted) s.QBBin = means.QBBin;
    const double cQBB = RetentionFactor(dt, p.kQBB);
    s.QBB = cQBB * s.QBB + s.QBBin * (1 - cQBB);
  } else {
    s.QBB = s.QBBin = 0;
  }
  if (means.weighted) s.SDmean = s.QB + means.SD - s.QSUZ + s.QBBin;
  return s.QD + s.QI + s.QB + s.QBB;
}

}  // namespace topmodel
