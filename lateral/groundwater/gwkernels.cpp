/*
 * Turns heads, soil properties and fluxes into leakages and transmissivities, then advances heads
 * by one of two solvers and mixes tracers with the resulting volumes. The point iteration first
 * folds a cell's fixed terms into coefficients, then sweeps rows with them. The row solve
 * classifies cells, eliminates left to right and substitutes back right to left. A run crossing a
 * segment boundary passes its elimination state rightwards and the solved head leftwards, so
 * RowSolver keeps state between Forward and Back.
 */
#include "lateral/groundwater/gwkernels.h"

#include <algorithm>
#include <cmath>

namespace gwkernel {

namespace {

constexpr double kConfinedErrorScale = 0.2;  // a confined cell's change counts a fifth
// Caps the adaptive factor only, since over-relaxation needs factors below 2 to converge in
// general; a fixed omega is used as passed.
constexpr double kMaxRelaxation = 2.0;

}  // namespace

// Positive means upward flow. With hUpper 10, hLower 7 and topLower 9.5, the driving difference is
// -0.5 m instead of -3 m; with topLower above 10 it is 0.
double Leakage(double hUpper, double hLower, double topLower, double kolmation) {
  double d = 0;
  if (hUpper >= hLower && hLower < topLower)
    d = std::min(topLower - hUpper, 0.0);
  else
    d = hLower - hUpper;
  return std::clamp(d, -1.0, 1.0) * kolmation;
}

double ReducedThickness(double b, FrozenSource source, double value, double scaling, double nodata) {
  if (!(value > nodata)) return b;
  switch (source) {
    case FrozenSource::kFrozenDepth:
      return std::max(0.0, b - value * scaling);
    case FrozenSource::kPermafrostThaw:
      // The thaw depth is negative downwards: value -1.5 with b = 4 leaves 1.5 m.
      return -value < b ? -value : b;
    case FrozenSource::kNone:
      break;
  }
  return b;
}

double CellTransmissivity(double k, double h, double top, double b, double bReduced, double glacier,
                          double nodata) {
  if (glacier > 0) return 0;
  if (!(b > nodata) || !(top > nodata) || !(h > nodata)) return 0;
  // Inside the margin the unconfined formula still applies. That formula drops to zero or below
  // once the head sinks bReduced under the top, which FaceTransmissivity treats as dry.
  if (h > top + kConfinedMargin) return k * b;
  return k * (h - top + bReduced);
}

double FaceTransmissivity(const FaceSide& cell, const FaceSide& neighbour, bool neighbourTakesPart) {
  double y = cell.transmissivity;
  double z = neighbourTakesPart ? neighbour.transmissivity : 0.0;
  // A dry cell borrows the neighbour's value only when water would flow into it, so the mean below
  // equals z and the cell can rewet. Otherwise a zero on one side closes the face.
  if (y <= 0)
    y = z > 0 && cell.head < neighbour.head && cell.conductivity > 0 && cell.glacier == 0 ? z : 0.0;
  if (neighbourTakesPart && z <= 0 && y > 0 && cell.head > neighbour.head)
    z = neighbour.conductivity > 0 && !(neighbour.glacier > 0) ? y : 0.0;
  return y + z > 0 ? 2 * y * z / (y + z) : 0.0;
}

// ---------------------------------------------------------------- method 1

bool MakeSorCell(const SorCellInput& in, SorCell& out) {
  // Resetting first leaves errorScale at 0, so both early returns yield a cell that SorRow skips.
  out = SorCell{};
  if (!(in.storage > 0) || !(in.dt > 0)) return false;
  const double sumC = in.cNorth + in.cSouth + in.cEast + in.cWest;
  const double denominator = in.area * in.storage / in.dt + in.alpha * sumC;
  if (!(denominator > 0) || !std::isfinite(denominator)) return false;
  const double explicitPart = in.cNorth * in.h0North + in.cSouth * in.h0South + in.cEast * in.h0East +
                              in.cWest * in.h0West - in.h0 * sumC;
  const double inverse = 1.0 / denominator;
  // The cell's own new head has moved into the denominator. With area 100, storage 0.2, dt 10,
  // alpha 1 and four conductances of 0.5, the denominator is 2 + 2 = 4: each neighbour weighs
  // 0.125 and h0 weighs 0.5. These sum to 1, so level heads without a source stay level.
  out.rhs = (in.storage / in.dt * in.h0 * in.area + in.source * in.area + (1 - in.alpha) * explicitPart) * inverse;
  out.north = in.alpha * in.cNorth * inverse;
  out.south = in.alpha * in.cSouth * inverse;
  out.east = in.alpha * in.cEast * inverse;
  out.west = in.alpha * in.cWest * inverse;
  out.errorScale = in.confined ? kConfinedErrorScale : 1.0;
  return true;
}

void SweepStats::Add(const SweepStats& other) {
  maxError = std::max(maxError, other.maxError);
  omegaSum += other.omegaSum;
  omegaCount += other.omegaCount;
}

namespace {

// One point iteration of cell c: the new head and its change from h[c]; the
// change, scaled by the cell's error scale, raises maxError.
struct PointStep {
  double head;
  double change;
};
inline PointStep Iterate(const SorCell& s, const double* north, const double* south, const double* h, int c,
                         double& maxError) {
  const double hn = s.rhs + s.north * north[c] + s.south * south[c] + s.east * h[c + 1] + s.west * h[c - 1];
  const double d = hn - h[c];
  maxError = std::max(maxError, std::fabs(d) * s.errorScale);
  return {hn, d};
}

}  // namespace

void SorRow(const SorCell* cells, const double* north, const double* south, double* h, double* hit, int first,
            int last, double omega, SweepStats& stats) {
  // Starts from the earlier maximum so that rows accumulate; the caller resets stats between
  // sweeps.
  double maxError = stats.maxError;
  if (omega > 0) {
    const bool plain = omega == 1.0;
    for (int c = first; c <= last; ++c) {
      const SorCell& s = cells[c];
      // Skipping is essential: a reset cell has zero coefficients, and iterating it would set its
      // head to 0.
      if (s.errorScale == 0) continue;
      const PointStep p = Iterate(s, north, south, h, c, maxError);
      h[c] = plain ? p.head : h[c] + omega * p.change;
    }
    stats.maxError = maxError;
    return;
  }
  double omegaSum = 0;
  long omegaCount = 0;
  for (int c = first; c <= last; ++c) {
    const SorCell& s = cells[c];
    if (s.errorScale == 0) continue;
    const double d = Iterate(s, north, south, h, c, maxError).change;
    // Compares the new change with the last applied one. After a step of +0.4, a change of +0.2
    // gives 1.5 and -0.2 gives 0.5; +0.6 gives 2.5, capped at 2, and -0.6 gives -0.5, replaced by
    // 1. Equal heads would divide by zero.
    double r = h[c] == hit[c] ? 1.0 : 1.0 + d / (h[c] - hit[c]);
    if (!(r > 0)) r = 1.0;
    if (r > kMaxRelaxation) r = kMaxRelaxation;
    // Must precede the update, because the next sweep derives the applied step from h - hit.
    hit[c] = h[c];
    h[c] += r * d;
    omegaSum += r;
    ++omegaCount;
  }
  stats.maxError = maxError;
  stats.omegaSum += omegaSum;
  stats.omegaCount += omegaCount;
}

// ---------------------------------------------------------------- method 2

namespace {

bool HasData(double v, double nodata) { return v > nodata; }

}  // namespace

// The order of tests decides overlaps: a glaciated cell with a fixed head is kGlacier, and Forward
// handles its head there.
RowCellKind ClassifyRowCell(const RowCells& row, int k) {
  if (!HasData(row.zone[k], row.nodata)) return RowCellKind::kOutside;
  if (row.glacier && row.glacier[k] >= 1) return RowCellKind::kGlacier;
  if (row.hfix[k] != row.nodata) return RowCellKind::kFixed;
  if (!(row.storage[k] > 0)) return RowCellKind::kDry;
  const bool conducts = row.tx[k] > 0 || row.ty[k] > 0 || (k > 1 && row.tx[k - 1] > 0) ||
                        (row.tyNorth && row.tyNorth[k] > 0);
  return conducts ? RowCellKind::kRun : RowCellKind::kIsolated;
}

// The conductance of the shared face is not tested; a closed face inside a run merely restarts the
// elimination in Eliminate.
bool RunContinues(const RowCells& row, int k) {
  if (k < 1 || k >= row.ncols) return false;
  if (ClassifyRowCell(row, k) != RowCellKind::kRun || ClassifyRowCell(row, k + 1) != RowCellKind::kRun)
    return false;
  return !row.zoneBorders || row.zone[k + 1] == row.zone[k];
}

void RowSolver::Resize(int ncols) {
  const auto n = static_cast<std::size_t>(ncols) + 2;
  // Growing discards the contents, so do not resize between Forward and Back.
  if (cPrime.size() >= n) return;
  cPrime.assign(n, 0.0);
  dPrime.assign(n, 0.0);
  previous.assign(n, 0.0);
}

void RowSolver::Eliminate(const RowCells& row, int k, bool start, bool end) {
  const double* tx = row.tx;
  const double cw = k > 1 && tx[k - 1] > 0 ? tx[k - 1] / row.dx[k - 1] : 0.0;
  const double ce = k < row.ncols && tx[k] > 0 ? tx[k] / row.dx[k + 1] : 0.0;
  const double fN = row.tyNorth && row.tyNorth[k] > 0
                        ? (row.h0[k] - row.h0North[k]) * row.tyNorth[k] / row.dy[k] / row.dyNorth[k]
                        : 0.0;
  const double fS = row.h0South && row.ty[k] > 0
                        ? (row.h0South[k] - row.h0[k]) * row.ty[k] / row.dy[k] / row.dySouth[k]
                        : 0.0;
  const double q = HasData(row.qfix[k], row.nodata) ? row.qfix[k] : 0.0;
  const double s = row.storage[k], dx = row.dx[k];
  double* h = row.h;
  // Saved before Substitute overwrites the head, for the change measured there.
  previous[static_cast<std::size_t>(k)] = h[k];
  // Positive storage and dt make the diagonal negative and larger in size than cw + ce. That keeps
  // cPrime above -1 and both divisors below nonzero, so no pivoting is needed.
  const double diagonal = -dx * s / row.dt - cw - ce;
  double rhs = dx * (-s * h[k] / row.dt - fS + fN - q);
  double a = cw;
  // At the ends of a run the outside head is known, so its term moves to the right-hand side and
  // the coupling vanishes.
  if (start) {
    rhs -= cw * h[k - 1];
    a = 0;
  }
  double c = ce;
  if (end) {
    rhs -= ce * h[k + 1];
    c = 0;
  }
  const auto i = static_cast<std::size_t>(k);
  if (a == 0) {
    cPrime[i] = c / diagonal;
    dPrime[i] = rhs / diagonal;
  } else {
    const double m = diagonal - a * cPrime[i - 1];
    cPrime[i] = c / m;
    dPrime[i] = (rhs - a * dPrime[i - 1]) / m;
  }
}

void RowSolver::Substitute(const RowCells& row, int end, double hNext) {
  double* h = row.h;
  const auto e = static_cast<std::size_t>(end);
  // For a run closed in Forward, cPrime is 0 here and hNext has no effect.
  h[end] = dPrime[e] - cPrime[e] * hNext;
  for (int k = end - 1; k >= runStart; --k) {
    const auto i = static_cast<std::size_t>(k);
    h[k] = dPrime[i] - cPrime[i] * h[k + 1];
  }
  for (int k = runStart; k <= end; ++k)
    maxChange = std::max(maxChange, std::fabs(h[k] - previous[static_cast<std::size_t>(k)]));
  // Only a run entering from the left owes its first head to that segment. Clearing runStart then
  // marks the run finished.
  if (fromLeftRun && runStart == segmentFirst) leftHead = h[segmentFirst];
  runStart = -1;
}

RowCarry RowSolver::Forward(const RowCells& row, int first, int last, const RowCarry* fromLeft, bool goesOn) {
  maxChange = 0;
  segmentFirst = first;
  fromLeftRun = fromLeft && fromLeft->open;
  leftHead = row.nodata;
  runStart = -1;
  if (fromLeftRun) {
    // Eliminate reads index k - 1, so the carried state goes just before the segment; first must
    // be at least 1.
    cPrime[static_cast<std::size_t>(first - 1)] = fromLeft->c;
    dPrime[static_cast<std::size_t>(first - 1)] = fromLeft->d;
  }
  double* h = row.h;
  bool inRun = false;  // cell k-1 belongs to a run that goes on into k
  for (int k = first; k <= last; ++k) {
    const bool continued = k == first ? fromLeftRun : inRun;
    // A continued cell was already accepted by RunContinues or by the caller's carry.
    const RowCellKind kind = continued ? RowCellKind::kRun : ClassifyRowCell(row, k);
    if (kind != RowCellKind::kRun) {
      inRun = false;
      const double s = row.storage[k];
      const bool inflow = HasData(row.qfix[k], row.nodata) && s > 0;
      switch (kind) {
        case RowCellKind::kGlacier:
          if (row.hfix[k] != row.nodata)
            h[k] = row.hfix[k];
          else if (inflow)
            h[k] += row.qfix[k] * row.dt / s;
          break;
        case RowCellKind::kFixed:
          h[k] = row.hfix[k];
          break;
        case RowCellKind::kIsolated:
          if (inflow) h[k] += row.qfix[k] * row.dt / s;
          break;
        default:
          break;
      }
      continue;
    }
    // A run from the left also starts at first here, since its earlier cells belong to the other
    // segment.
    if (!continued || k == first) runStart = k;
    const bool end = k == last ? !goesOn : !RunContinues(row, k);
    Eliminate(row, k, !continued, end);
    if (end) {
      Substitute(row, k, 0.0);
      inRun = false;
    } else {
      inRun = true;
    }
  }
  segmentLast = last;
  RowCarry out;
  // Still set only if the last cell is in a run and goesOn held.
  if (runStart >= 0) {
    out.open = true;
    out.c = cPrime[static_cast<std::size_t>(last)];
    out.d = dPrime[static_cast<std::size_t>(last)];
  }
  return out;
}

// Pass the right segment's LeftHead once it is final, and call this before the next Forward. For
// an open run, MaxChange and LeftHead are complete only afterwards.
void RowSolver::Back(const RowCells& row, double hNext) {
  if (runStart >= 0) Substitute(row, segmentLast, hNext);
}

// ---------------------------------------------------------------- tracers

double MixedValue(const CellVolumes& v, const CellValues& c, double nodata) {
  // Out through the east face (flux > 0) with the own value, in with the
  // neighbour's; no known flux, nothing. The west and north faces belong to
  // the neighbour: its flux > 0 flows into this cell.
  const auto outward = [&](double volume, double flux, double neighbour) {
    if (flux > 0) return volume * c.own;
    if (flux > nodata) return volume * neighbour;
    return 0.0;
  };
  const auto inward = [&](double volume, double flux, double neighbour) {
    if (flux > 0) return volume * neighbour;
    if (flux > nodata) return volume * c.own;
    return 0.0;
  };
  // Volumes are signed, so outflow removes tracer at the own value. Stored 10 at value 2, 5 in
  // from the west at 8 and -3 through the east give 20 + 40 - 6 = 54 over 12, or 4.5.
  double mass = c.own * v.stored;
  mass += outward(v.east, v.flowEast, c.east) + outward(v.south, v.flowSouth, c.south);
  mass += inward(v.west, v.flowWest, c.west) + inward(v.north, v.flowNorth, c.north);
  // Leakage is positive upwards, so a negative one above brings water down from the upper layer.
  mass += v.above * (v.leakageAbove < 0 ? c.above : c.own);
  mass += v.below * (v.leakageBelow >= 0 ? c.below : c.own);
  const double water = v.Total();
  return water > 0 ? mass / water : 0.0;
}

}  // namespace gwkernel
