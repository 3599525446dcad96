#include "topmodel/flowzones.h"

#include <algorithm>
#include <cmath>

namespace topmodel {

int FlowTimeZone(double seconds, double dt, double nodata, bool& invalid) {
  invalid = seconds == nodata || seconds < 0 || !std::isfinite(seconds);
  if (invalid) return 1;
  const double zone = std::ceil(seconds / 60 / dt);
  return zone < 1 ? 1 : static_cast<int>(zone);
}

FlowTimeQueue SingleZoneQueue() {
  FlowTimeQueue queue(2);
  queue[1].share = 1;
  return queue;
}

void AccumulateFromTheTop(FlowTimeQueue& queue) {
  for (std::size_t k = queue.size() - 1; k-- > 1;) {
    queue[k].weightSum += queue[k + 1].weightSum;
    queue[k].cellWeightSum += queue[k + 1].cellWeightSum;
  }
}

void ShiftQueue(FlowTimeQueue& queue) {
  const std::size_t last = queue.size() - 1;
  for (std::size_t k = 2; k <= last; ++k) {
    queue[k - 1].weightSum = queue[k].weightSum;
    queue[k - 1].valueSum = queue[k].valueSum;
    queue[k - 1].cellWeightSum = queue[k].cellWeightSum;
  }
  queue[last].weightSum = queue[last].valueSum = queue[last].cellWeightSum = 0;
}

bool ReleasedRunoff(const FlowTimeQueue& queue, double& runoff) {
  if (queue.size() < 2 || !(queue[1].cellWeightSum > 0)) return false;
  runoff = queue[1].valueSum / queue[1].cellWeightSum;
  return true;
}

double QueuedRunoff(const FlowTimeQueue& queue, double subbasinWeight) {
  if (!(subbasinWeight > 0)) return 0;
  double sum = 0;
  for (std::size_t k = 2; k < queue.size(); ++k) sum += queue[k].valueSum;
  return sum / subbasinWeight;
}

}  // namespace topmodel
