// Channel hydraulics of the discharge routing: the ten channel values with
// their defaults, Manning-Strickler velocity in a rectangular section, the
// water-level/discharge table of a mean channel with flood plains on both
// sides, the row look-up, the sub-channel and storage-element counts, the
// recession factors and the unit conversions. Plain functions of their
// inputs: no log, no files, no globals.
//
// Units: dt in minutes, areas in km2, discharge in m3/s, runoff in mm per
// time step, specific discharge in l/s/km2, lengths in m, times in h.
#pragma once

#include <array>
#include <vector>

#include "app/memhandl.h"

namespace routing {

inline constexpr double kManningExponent = 0.66667;  // the model's value, not 2/3
inline constexpr double kVelocityTolerance = 0.005;   // m/s between two evaluations
inline constexpr int kVelocityEvaluations = 50;
inline constexpr double kLevelTolerance = 0.01;       // m between mean-channel and flood-plain level
inline constexpr int kFloodPlainPasses = 50;
inline constexpr double kStartVelocity = 1.0;         // m/s, first guess at the largest discharge
inline constexpr double kMissingConstant = -9999.0;

// The ten values of a channel entry, in the order the entry gives them, after
// the defaults have replaced values of 0 or less.
struct ChannelParameters {
  double storConstMain = 0.01;   // h
  double storConstFlood = 0.01;  // h
  double widthMain = 0.1;        // m
  double widthFlood = 0.1;       // m
  double depthMain = 0.1;        // m, bank height
  double manningMain = 1.0;      // m^(1/3)/s
  double manningFlood = 1.0;     // m^(1/3)/s
  double slopeRoot = 0.0316;     // square root of the slope
  double channelLength = 1.0;    // m
  double channelArea = 1e-6;     // km2
};

// The entry's values (storage constants, widths, depth, Manning coefficients,
// slope, length, area): every value of 0 or less takes its default; the slope
// is kept as its square root.
ChannelParameters ChannelParametersWithDefaults(const std::array<double, 10>& values);

// Velocity in a rectangular section of the given width carrying discharge, by
// fixed-point iteration from the start velocity held in velocity: depth =
// discharge / velocity / width, v = R^0.66667 * manning * slopeRoot. Stops
// when two evaluations differ by at most tolerance or after evaluationLimit
// evaluations. depth, radius and velocity receive the last evaluation's
// values; returns the velocity.
double ManningVelocity(double discharge, double width, double& depth, double& radius, double& velocity,
                       double manning, double slopeRoot, double tolerance, int evaluationLimit);

// The water-level/discharge table of one channel. Columns are indexed by row
// 1..rows (row 0 holds nothing); the per-sub-channel members belong to the
// channel routing, which only finds them sized here.
struct wqtable {
  std::vector<double> q;           // l/s/km2
  std::vector<double> qmm;         // mm per time step
  std::vector<double> Q;           // m3/s
  std::vector<double> v, vm, vf;   // mean, mean-channel and flood-plain velocity, m/s
  std::vector<double> t;           // travel time through the channel, h
  std::vector<double> Rm, Rf;      // hydraulic radii, m
  std::vector<double> dm, df;      // water depths, m
  std::vector<int> delta;          // storage elements of one sub-channel
  int maxDelta = 0;                // the largest delta: a sub-channel's queue holds subIntervals + maxDelta
  std::vector<double> floodShare;  // flood-plain discharge / total discharge
  double nSubChannels = 0;
  int nElements = 0;
  std::vector<int> fillPos;        // per sub-channel 0..nSubChannels+1
  std::vector<double> qvzuq;       // per sub-channel 0..nSubChannels+1
  Matrix Qaus;                     // rows 0..nSubChannels+1, columns 0..subIntervals+1

  int Rows() const { return q.empty() ? 0 : static_cast<int>(q.size()) - 1; }
};

// The table settings shared by all channels.
struct TableSettings {
  double qMin = 0;        // l/s/km2
  double qMax = 0;        // l/s/km2
  double nIntervals = 0;  // the table has nIntervals + 1 rows
  double dt = 0;          // minutes
};

// ln(qMax / qMin) / nIntervals.
double LogStep(const TableSettings& s);

// Fills rows 1..(int)nIntervals+1 of q, qmm, Q, v, vm, vf, t, Rm, Rf, dm, df
// and floodShare (each sized (int)nIntervals+2): specific discharges spaced
// logarithmically from qMin (row 1) to qMax, the discharge over the channel's
// area divided by dischargeDivisor (the area factor of an own channel, 1 for
// an inflow), and the depths and velocities of the mean channel and the flood
// plains. Rows are built from the largest discharge down, each starting from
// the mean-channel velocity of the row above.
void FillTableRows(const ChannelParameters& p, const TableSettings& s, double dischargeDivisor, wqtable& table);

// Table row of a runoff in mm per step: the row m whose specific discharge is
// exceeded by the runoff while that of row m+1 is not; 1 at or below qMin
// (and when logStep <= 0), (int)nIntervals+1 above qMax.
int TableRow(double depthPerStep, double dt, double qMin, double logStep, double nIntervals);

// Number of sub-channels: 1 when the travel time at the smallest discharge
// exceeds that at the largest by at most one time step, else the smallest S
// with tFirst/S <= tLast/S + dt/60. Both times must be finite.
double SubChannelCount(double tFirst, double tLast, double dt);

// Storage elements of one sub-channel at travel time t: the sub-channel's
// travel time counted in sub-intervals of dt/subIntervals minutes, truncated.
// As a double, so that the caller can check it against the int range.
double StorageDelay(double t, double subChannels, double dt, int subIntervals);

// (largest delay + subIntervals) * subChannels, truncated (as a double).
double StorageElementCount(double largestDelay, int subIntervals, double subChannels);

// Recession factor of a storage constant k: exp(-1/k).
double RecessionFactor(double k);
// The storage constant of a recession factor f: -1/ln f; 0 when f is 1, the
// missing marker when f <= 0.
double StorageConstant(double f);

// m3/s over area (km2) to mm per step of dt minutes, and back.
inline double RateToDepth(double rate, double area, double dt) { return rate * .06 * dt / area; }
inline double DepthToRate(double depth, double area, double dt) { return depth * area * 16.6666667 / dt; }

// Decay factor of a radioactive tracer of half-life halfLifeDays over a span
// of minutes: exp(-(minutes / 1440) / (halfLifeDays * 1.442695041111)); 0
// when the half-life is not above 0.
double DecayFactor(double minutes, double halfLifeDays);

// Mixing of two tracer concentrations with weights: 0 when both weights are 0.
double MixConcentration(double a, double b, double wa, double wb);

}  // namespace routing
