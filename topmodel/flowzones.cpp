/*
 * Handles one subbasin's runoff in transit: set-up accumulates zone weights, a step starts with
 * the shift, and once the cells have added theirs, zone 1 is read as released and the higher zones
 * as queued.
 */
#include "topmodel/flowzones.h"


namespace topmodel {

FlowTimeQueue SingleZoneQueue() {
  FlowTimeQueue queue(2);
  queue[1].share = 1;
  return queue;
}

void AccumulateFromTheTop(FlowTimeQueue& queue) {
  zonequeue::AccumulateFromTheTop(queue.data(), static_cast<int>(queue.size()) - 1);
}

void ShiftQueue(FlowTimeQueue& queue) { zonequeue::ShiftQueue(queue.data(), static_cast<int>(queue.size()) - 1); }

bool ReleasedRunoff(const FlowTimeQueue& queue, double& runoff) {
  // Negated so that a NaN weight also gives false.
  if (queue.size() < 2 || !(queue[1].cellWeightSum > 0)) return false;
  runoff = zonequeue::RecordMean(queue[1]);
  return true;
}

double QueuedRunoff(const FlowTimeQueue& queue, double subbasinWeight) {
  if (!(subbasinWeight > 0)) return 0;
  double sum = 0;
  for (std::size_t k = 2; k < queue.size(); ++k) sum += queue[k].valueSum;
  return sum / subbasinWeight;
}

}  // namespace topmodel
