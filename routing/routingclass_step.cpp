// The routing of one time step through a routing subbasin: irrigation taken
// from the tributaries, the own runoff, river losses, internal inflows, the
// summed channels, the sub-channel cascades (routing/cascade.h), the outlet
// sums and the irrigation at the outlet; the storages at the start and the
// river table after the step. Allocates nothing: every vector is sized when
// the routing subbasin and its inputs are set up.
//
// Conserves: with constant inputs and filled storages the outlet carries the
// sum of its inputs (every weight is an area share); the tests check it.
#include <algorithm>
#include <cmath>

#include "app/timestep.h"
#include "routing/cascade.h"
#include "routing/routingclass.h"
#include "unsatzon/rivertable.h"
#include "config/tracer.h"

namespace {

constexpr double kHalfLifeFactor = 1.442695041111;  // 1 / ln 2
constexpr int kCurrentStepRow = 10;                  // row of the observed window for this step

}  // namespace

bool routingclass::ObservedInput(int e, double& value) const {
  if (initFromObserved != 1 || !observed.window || !observed.column) return false;
  const int c = observed.column[e];
  if (c <= 0) return false;
  const double o = observed.window[kCurrentStepRow][c];
  if (!(o > domain.nodata)) return false;
  value = o * observed.toDepth[e];
  return true;
}

void routingclass::RouteTimeStep(const Date& date) {
  const int month = date.month;
  const bool realStep = month >= 1;
  const int own = FlowIndex(tgCode);
  const int K = subIntervals;
  double*** const q = subFlow;

  // Irrigation from the tributaries, once per subbasin and step.
  if (realStep && irrigationDemand && maxirrig) {
    for (int i = 1; i <= nOL + nTrib; ++i)
      ForEachSubbasinOf(i, [&](int e) {
        if (maxirrig[0][e] != 0) return;
        for (int t = 0; t <= nTracers; ++t) maxirrig[t][e] = q[t][1][e];
        const double withdrawal = irrigationDemand[e].valueSum;
        for (int k = 1; k <= K; ++k) q[0][k][e] -= withdrawal;
      });
  }

  // The own runoff.
  for (int k = 1; k <= K; ++k) {
    outletSum[0][k] = q[0][k][own] * channelShare[0];
    for (int t = 1; t <= nTracers; ++t) outletSum[t][k] = q[t][k][own];
  }
  for (int m = 1; m <= ChannelCount(); ++m) RouteChannel(m, realStep);

  // Outlet values: the sub-interval sums and their mean over the step.
  for (int t = 0; t <= nTracers; ++t) outletSum[t][0] = 0;
  for (int k = 1; k <= K; ++k) {
    for (int t = 0; t <= nTracers; ++t) q[t][k][own] = outletSum[t][k];
    outletSum[0][0] += outletSum[0][k];
  }
  if (outletSum[0][0] > 0)
    for (int k = 1; k <= K; ++k)
      for (int t = 1; t <= nTracers; ++t) outletSum[t][0] += outletSum[0][k] / outletSum[0][0] * outletSum[t][k];
  flowInputs[0][own] = outletSum[0][0] / K;
  for (int t = 1; t <= nTracers; ++t) flowInputs[t][own] = outletSum[t][0];

  // Irrigation at the outlet.
  if (realStep && irrigationDemand && maxirrig && maxirrig[0][own] == 0) {
    const zonerecord& d = irrigationDemand[own];
    maxirrig[0][own] = abfrel[0][own] / d.share * flowInputs[0][own] / areaFactor;
    for (int t = 1; t <= nTracers; ++t) maxirrig[t][own] = flowInputs[t][own];
    const double withdrawal = d.share / abfrel[0][own] * d.valueSum * areaFactor;
    for (int k = 1; k <= K; ++k) q[0][k][own] = std::max(0.0, q[0][k][own] - withdrawal);
    flowInputs[0][own] = std::max(0.0, flowInputs[0][own] - withdrawal);
  }
  // The abstractions and reservoirs of the outlet are not part of this build
  // (their entries end the set-up), so nothing was taken.
  abstractedAmount = 0;
}

double routingclass::SummedInputs(int m, int k, double& weightSum) {
  double*** const q = subFlow;
  double wq = 0;
  weightSum = 0;
  std::vector<double>& tracerSum = scratch[2];
  std::fill(tracerSum.begin(), tracerSum.end(), 0.0);
  ForEachSubbasinOf(m, [&](int i) {
    const double w = abfrel[0][i] / abfrel[1][i];
    double value = q[0][k][i];
    ObservedInput(i, value);
    weightSum += w;
    wq += w * value;
    for (int t = 1; t <= nTracers; ++t) tracerSum[t] += w * value * q[t][k][i];
  });
  const int f = channelFlow[m];
  q[0][k][f] = weightSum > 0 ? wq / weightSum : 0.0;
  for (int t = 1; t <= nTracers; ++t) q[t][k][f] = wq != 0 ? tracerSum[t] / wq : 0.0;
  return wq;
}

void routingclass::RouteChannel(int m, bool realStep) {
  double*** const q = subFlow;
  const int K = subIntervals;
  const int f = channelFlow[m];
  const bool inflow = IsInflowChannel(m);
  const bool summed = m > nOL && !inflow;

  // River losses of the subbasins of the channel.
  if (!inflow && realStep && riverflow_table) {
    ForEachSubbasinOf(m, [&](int i) {
      rivertableentry& entry = riverflow_table[i];
      entry.withdrawal = RateToDepth(entry.withdrawal, entry.catchment_area, dt);
      for (int k = 1; k <= K; ++k) q[0][k][i] -= entry.withdrawal;
    });
  }
  // An internal inflow arrives in m3/s from its abstraction.
  if (inflow && zlMode[m - nOL - nTrib] == kInflowIntern) {
    for (int k = 1; k <= K; ++k) q[0][k][f] = RateToDepth(q[0][k][f], channelArea[m], dt);
    for (int t = 0; t <= nTracers; ++t) flowInputs[t][f] = q[t][1][f];
  }
  double weightSum = 0;
  if (summed)
    for (int k = 1; k <= K; ++k) SummedInputs(m, k, weightSum);

  // The channel's input: its subbasin's observed discharge when the routing
  // starts from it (the tracers keep their values), else its flow.
  double observedValue = 0;
  if (m <= nOL && ObservedInput(f, observedValue)) {
    for (int k = 1; k <= K; ++k) subOutflow[0][k] = observedValue;
  } else {
    for (int t = 0; t <= nTracers; ++t)
      for (int k = 1; k <= K; ++k) subOutflow[t][k] = q[t][k][f];
  }

  if (unrouted[m]) {
    for (int t = 0; t <= nTracers; ++t)
      for (int k = 1; k <= K; ++k) (*cascade)[t][f][k] = q[t][k][f];
  } else {
    RunCascade(m, f);
  }

  // The channel's contribution to the outlet.
  double scale = 0;
  if (inflow)
    scale = channelArea[m] / area * areaFactor;
  else if (summed)
    scale = areaFactor / abfrel[0][FlowIndex(tgCode)] * weightSum;
  else
    scale = channelShare[m] / abfrel[1][f];
  for (int k = 1; k <= K; ++k) {
    const double v = subOutflow[0][k] * scale;
    for (int t = 1; t <= nTracers; ++t)
      outletSum[t][k] = routing::MixConcentration(outletSum[t][k], subOutflow[t][k], outletSum[0][k], v);
    outletSum[0][k] += v;
  }
}

void routingclass::RunCascade(int m, int f) {
  routing::wqtable& w = wqtab[m];
  const int K = subIntervals;
  const int stride = K + w.maxDelta;
  for (int t = 0; t <= nTracers; ++t) {
    queueRows[t] = (*cascade)[t][f];
    inputRows[t] = subOutflow[t].data();
  }
  std::vector<double>& decay = scratch[0];
  for (int s = static_cast<int>(w.nSubChannels); s >= 1; --s) {
    const int base = (s - 1) * stride;
    const int d = w.delta[GetTableRow(m, GetPeakOfSubIntervals(subOutflow[0].data()))];
    for (int t = 1; t <= nTracers; ++t) {
      const double h = tracers[t].half_time;
      decay[t] = h > 0 ? std::exp(-(d * dt / K / timestep::kMinutesPerDay) / (h * kHalfLifeFactor)) : 0.0;
    }
    w.fillPos[s] = routing::TranslateSubChannel(queueRows.data(), inputRows.data(), decay.data(), nTracers, base,
                                                stride, K, d, w.fillPos[s]);
    const double* in = queueRows[0] + base;
    const double a = w.floodShare[GetTableRow(m, routing::PeakOf(in, K))];
    routing::StoreSubChannel(in, K, a, w.qvzuq[s], storConstMain[m], storConstFlood[m], w.Qaus[s],
                             subOutflow[0].data());
    w.qvzuq[s] = a;
  }
}

void routingclass::InitChannelStorage() {
  const int K = subIntervals;
  for (int m = 1; m <= ChannelCount(); ++m) {
    routing::wqtable& w = wqtab[m];
    const double input = flowInputs[0][channelFlow[m]];
    const int d = w.delta[GetTableRow(m, input)];
    for (int s = 1; s <= static_cast<int>(w.nSubChannels); ++s) {
      for (int k = 1; k <= K; ++k) w.Qaus[s][k] = input;
      w.qvzuq[s] = 0;
      w.fillPos[s] = K + (K + w.maxDelta) * (s - 1) + d;
    }
  }
}

void routingclass::WriteRiverEntry(int m, int e) {
  rivertableentry& entry = riverflow_table[e];
  for (int t = 0; t <= nTracers; ++t) entry.flow_mm[t] = flowInputs ? flowInputs[t][e] : 0.0;
  entry.withdrawal = 0;
  entry.reserved = 0;
  entry.flowm3s = DepthToRate(entry.flow_mm[0], channelArea[m], dt);
  const routing::wqtable& w = wqtab[m];
  entry.speed = w.v.empty() ? 0.0 : w.v[GetTableRow(m, entry.flow_mm[0])];
}

void routingclass::UpdateRiverTable() {
  if (!riverflow_table) return;
  for (int m = 1; m <= nOL + nTrib; ++m) ForEachSubbasinOf(m, [&](int e) { WriteRiverEntry(m, e); });
}
