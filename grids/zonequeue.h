// Flow-time zone queues of a subbasin and the linear storage behind them, as
// the soil models and the surface routing use them. A queue holds records
// 1..last in the zonerecord layout: weightSum the cell shares, valueSum the
// weighted runoff, cellWeightSum the weights of the cells whose runoff
// arrives in k steps; record 1 reaches the outlet in the current step.
#pragma once

#include <string>

#include "grids/records.h"

class diagstream;

namespace zonequeue {

// The most zones a subbasin's queue may hold: flow times of up to 100000
// steps (more than eleven years of hourly steps, 69 days of one-minute
// steps). Every zone is a record of each queue, tracer and process and two
// lines of the state file, and is shifted every step: a flow time beyond the
// bound (seconds of a grid written in another unit, an overflowed value)
// would take gigabytes and never reach the outlet within a run.
inline constexpr int kMaxFlowTimeZones = 100000;

// The zone of a flow time in seconds for a step of stepMinutes:
// ceil(seconds / 60 / stepMinutes), at least 1, computed in double. A
// missing, negative or non-finite time joins zone 1 and sets invalid, so that
// every cell's runoff reaches the outlet. A time that asks for more than
// kMaxFlowTimeZones zones gives kMaxFlowTimeZones + 1, which the caller
// refuses with RefuseFlowTime.
int FlowTimeZone(double seconds, double stepMinutes, double nodata, bool& invalid);

// The longest flow time (s) that the bound allows for a step of stepMinutes.
double LongestFlowTime(double stepMinutes);

// FATAL naming the cell (row, column) of the grid file, its flow time and the
// bound for the step, then throws kFlowTimeTooLong.
[[noreturn]] void RefuseFlowTime(diagstream& diag, const std::string& gridFile, int row, int column, double seconds,
                                 double stepMinutes);

// Records 2..last move to 1..last-1 (weights and values; code and share stay)
// and record last starts empty.
void ShiftQueue(zonerecord* queue, int last);

// Once the cells have added their weights to their zones: record k takes the
// weights of all zones k..last.
void AccumulateFromTheTop(zonerecord* queue, int last);

// The start weights of a queue whose zone weights have been summed over all
// processes (records 0..last): the steps sum the queues of all processes onto
// process 0, so the weights stay (accumulated from the top) on the one
// process that holds them and are cleared on the others; thus they count once
// whatever the number of processes. Values, codes and shares are kept.
void KeepStartWeightsOnOneProcess(zonerecord* queue, int last, bool holdsThem);

// The mean runoff of a record (valueSum / cellWeightSum); 0 when it carries no weight.
inline double RecordMean(const zonerecord& r) { return r.cellWeightSum > 0.0 ? r.valueSum / r.cellWeightSum : 0.0; }

// One step of a single linear storage with recession factor c = exp(-dt/k)
// (c = 0 without storage): outflow c * previous + (1 - c) * inflow.
inline double StorageOutflow(double inflow, double previous, double c) { return c * previous + (1.0 - c) * inflow; }

// The concentration of that outflow: the inflow's and the storage's mixed by
// the water each contributes; 0 without outflow.
inline double StorageConcentration(double inflow, double inflowConcentration, double previous,
                                   double previousConcentration, double c, double outflow) {
  return outflow > 0.0 ? (inflow * inflowConcentration * (1.0 - c) + previous * previousConcentration * c) / outflow
                       : 0.0;
}

}  // namespace zonequeue
