// Flow-time zone queues of the TOPMODEL soil model: per subbasin one record
// per time step of travel time (zone 1 at the outlet). A record holds, in the
// zonerecord layout, n (cell count, at set-up the weight), sx (runoff sum,
// weighted), zonenwert (zone number), rel (share of the subbasin's weight in
// the zone) and RelCellSum (weight sum).
#pragma once

#include <vector>

#include "grids/records.h"
#include "grids/zonequeue.h"

namespace topmodel {

using FlowTimeQueue = std::vector<zonerecord>;  // records 0..maxzeit

// The zone of a travel time in seconds (grids/zonequeue.h).
using zonequeue::FlowTimeZone;

// The queue of a subbasin without flow times: one zone holding the whole subbasin.
FlowTimeQueue SingleZoneQueue();

// After the weights of the cells have been added to their zones: record k
// takes the weight of all zones k..maxzeit, so that at every step record 1
// holds the weight of the whole subbasin once the cells have added theirs.
void AccumulateFromTheTop(FlowTimeQueue& queue);

// Start of a step: every record takes the contents of the next; the last
// is emptied. What record 1 held was released at the end of the previous step.
void ShiftQueue(FlowTimeQueue& queue);

// The direct runoff that reaches the outlet in this step (record 1's runoff
// over its weight); false when the record holds no weight.
bool ReleasedRunoff(const FlowTimeQueue& queue, double& runoff);

// The runoff still travelling after the release (records 2..maxzeit), as a
// depth over the given subbasin weight.
double QueuedRunoff(const FlowTimeQueue& queue, double subbasinWeight);

}  // namespace topmodel
