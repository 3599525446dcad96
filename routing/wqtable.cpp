#include "routing/wqtable.h"

#include <algorithm>
#include <cmath>

#include "app/timestep.h"
#include "app/units.h"

namespace routing {

ChannelParameters ChannelParametersWithDefaults(const std::array<double, 10>& values) {
  const ChannelParameters defaults;
  const auto pick = [](double value, double fallback) { return value > 0 ? value : fallback; };
  ChannelParameters p;
  p.storConstMain = pick(values[0], defaults.storConstMain);
  p.storConstFlood = pick(values[1], defaults.storConstFlood);
  p.widthMain = pick(values[2], defaults.widthMain);
  p.widthFlood = pick(values[3], defaults.widthFlood);
  p.depthMain = pick(values[4], defaults.depthMain);
  p.manningMain = pick(values[5], defaults.manningMain);
  p.manningFlood = pick(values[6], defaults.manningFlood);
  p.slopeRoot = values[7] > 0 ? std::sqrt(values[7]) : defaults.slopeRoot;
  p.channelLength = pick(values[8], defaults.channelLength);
  p.channelArea = pick(values[9], defaults.channelArea);
  return p;
}

double ManningVelocity(double discharge, double width, double& depth, double& radius, double& velocity,
                       double manning, double slopeRoot, double tolerance, int evaluationLimit) {
  double u = velocity;
  double v = 0;
  for (int evaluations = 1;; ++evaluations) {
    const double flowArea = u > 0 ? discharge / u : 0.0;
    depth = flowArea / width;
    const double wetted = 2 * depth + width;
    if (wetted > 0) {
      radius = flowArea / wetted;
      v = radius > 0 ? std::pow(radius, kManningExponent) * manning * slopeRoot : 0.0;
    } else {
      radius = 0;
      v = 0;
    }
    if (evaluations >= evaluationLimit || std::abs(u - v) <= tolerance) break;
    u = v;
  }
  velocity = v;
  return v;
}

double LogStep(const TableSettings& s) { return std::log(s.qMax / s.qMin) / s.nIntervals; }

namespace {

// Moves water between the mean channel and the flood plains until both
// levels agree: the mean-channel depth is drawn half-way towards the bank
// height plus the flood-plain depth, and the discharge of the band between
// the old and the new level changes sides.
void SplitOverFloodPlains(const ChannelParameters& p, double& qm, double& qf, double& dm, double& df, double& rm,
                          double& rf, double& vm, double& vf) {
  vf = vm;
  for (int pass = 1; pass <= kFloodPlainPasses; ++pass) {
    const double oldDepth = dm;
    const double level = (df + dm + p.depthMain) * .5;
    df = level - p.depthMain;
    const double band = std::abs(oldDepth - level);
    const double moved = std::min(p.widthMain * band * vm, band * p.widthFlood * vf);
    // No side gives more water than it carries: a velocity that has not
    // settled yet (the tolerance is absolute, so tiny velocities stop early)
    // could otherwise move more than the whole discharge and leave a side
    // with negative flow and no velocity.
    if (oldDepth > level) {
      const double share = std::min(moved, qm);
      qm -= share;
      qf += share;
    } else {
      const double share = std::min(moved, qf);
      qm += share;
      qf -= share;
    }
    ManningVelocity(qm, p.widthMain, dm, rm, vm, p.manningMain, p.slopeRoot, kVelocityTolerance,
                    kVelocityEvaluations);
    ManningVelocity(qf, p.widthFlood, df, rf, vf, p.manningFlood, p.slopeRoot, kVelocityTolerance,
                    kVelocityEvaluations);
    if (std::abs(dm - df - p.depthMain) <= kLevelTolerance) break;
  }
}

}  // namespace

void FillTableRows(const ChannelParameters& p, const TableSettings& s, double dischargeDivisor, wqtable& table) {
  const int rows = static_cast<int>(s.nIntervals) + 1;
  const double logStep = LogStep(s);
  double velocity = kStartVelocity;
  double x = std::log(s.qMax) + logStep;
  for (int r = rows; r >= 1; --r) {
    x -= logStep;
    const double q = std::exp(x);
    table.q[r] = q;
    table.qmm[r] = .0036 * q * s.dt / 60;
    const double discharge = q / 1000 * p.channelArea / dischargeDivisor;
    table.Q[r] = discharge;
    double qm = discharge, qf = 0, vf = 0, rf = 0, df = 0, dm = 0, rm = 0;
    ManningVelocity(qm, p.widthMain, dm, rm, velocity, p.manningMain, p.slopeRoot, kVelocityTolerance,
                    kVelocityEvaluations);
    double vm = velocity;
    if (dm > p.depthMain) SplitOverFloodPlains(p, qm, qf, dm, df, rm, rf, vm, vf);
    const double total = qm + qf;
    table.vm[r] = vm;
    table.vf[r] = vf;
    table.v[r] = qm / total * vm + qf / total * vf;
    table.Rm[r] = rm;
    table.Rf[r] = rf;
    table.dm[r] = dm;
    table.df[r] = df;
    table.floodShare[r] = qf / total;
    table.t[r] = p.channelLength / table.v[r] / 3600;
    // A row without mean-channel velocity must not leave the next row
    // without a start: from a velocity of 0 no discharge gives a depth.
    velocity = vm > 0 ? vm : kStartVelocity;
  }
}

int TableRow(double depthPerStep, double dt, double qMin, double logStep, double nIntervals) {
  if (logStep <= 0) return 1;
  const double specific = depthPerStep * 16666.668 / dt;
  const double row = std::ceil(std::log(std::max(specific, 1e-7) / qMin) / logStep);
  const double last = static_cast<int>(1 + nIntervals);
  // Compared in double so that no out-of-range value is converted; a runoff
  // that is not a number takes row 1.
  if (!(row > 1)) return 1;
  return static_cast<int>(std::min(row, last));
}

double SubChannelCount(double tFirst, double tLast, double dt) {
  const double stepHours = dt / 60;
  if (!(tFirst > tLast + stepHours)) return 1;
  // The count is about (tFirst - tLast) / stepHours; starting just below it
  // and counting up gives the smallest count that passes the test without
  // counting up from 1.
  const double estimate = (tFirst - tLast) / stepHours;
  if (estimate > 1e15) return std::ceil(estimate);  // beyond every count the caller accepts
  double count = std::max(2.0, std::floor(estimate) - 1);
  while (!(tFirst / count <= tLast / count + stepHours)) count += 1;
  return count;
}

double StorageDelay(double t, double subChannels, double dt, int subIntervals) {
  return std::trunc(t / subChannels / dt * 60 * subIntervals);
}

double StorageElementCount(double largestDelay, int subIntervals, double subChannels) {
  return std::trunc((largestDelay + subIntervals) * subChannels);
}

double RecessionFactor(double k) { return std::exp(-1 / k); }

double StorageConstant(double f) {
  if (f <= 0) return kMissingConstant;
  if (f == 1) return 0;
  return -1 / std::log(f);
}

double DecayFactor(double minutes, double halfLifeDays) {
  if (!(halfLifeDays > 0)) return 0;
  return std::exp(-(minutes / timestep::kMinutesPerDay) / (halfLifeDays * units::kInverseLn2));
}

double MixConcentration(double a, double b, double wa, double wb) {
  const double w = std::abs(wa) + std::abs(wb);
  return w == 0 ? 0.0 : (std::abs(wa) * a + std::abs(wb) * b) / w;
}

}  // namespace routing
