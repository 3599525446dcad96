/*
 * Maps cell flow times to zones numbered from 1 and updates the caller's queue records in place.
 * The queue routines index up to q[last], so the array needs last + 1 records; shifting and
 * accumulating leave record 0 alone.
 */
#include "grids/zonequeue.h"

#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/units.h"

namespace zonequeue {

int FlowTimeZone(double seconds, double stepMinutes, double nodata, bool& invalid) {
  invalid = seconds == nodata || seconds < 0 || !std::isfinite(seconds);
  if (invalid) return 1;
  // With 60-minute steps, 3700 s gives 1.03, hence zone 2; 0 s gives 0, raised to 1 below.
  const double zone = std::ceil(seconds / units::kSecondsPerMinute / stepMinutes);
  // Tested as a double before the cast, since converting an out-of-range value to int is
  // undefined; the negated form also catches NaN.
  if (!(zone <= kMaxFlowTimeZones)) return kMaxFlowTimeZones + 1;
  return zone < 1 ? 1 : static_cast<int>(zone);
}

double LongestFlowTime(double stepMinutes) { return kMaxFlowTimeZones * stepMinutes * units::kSecondsPerMinute; }

void RefuseFlowTime(diagstream& diag, const std::string& gridFile, int row, int column, double seconds,
                    double stepMinutes) {
  diag << "FATAL: the flow time " << seconds << " s of the cell in row " << row << ", column " << column << " of "
       << gridFile << " asks for " << std::ceil(seconds / units::kSecondsPerMinute / stepMinutes)
       << " flow-time zones of the " << stepMinutes << " minutes step; a subbasin holds at most " << kMaxFlowTimeZones
       << " zones, flow times up to " << LongestFlowTime(stepMinutes) << " s (are the flow times in seconds?)"
       << "[end-entry]";
  throw kFlowTimeTooLong;
}

void ShiftQueue(zonerecord* q, int last) {
  // Ascending order reads each record before it is overwritten.
  for (int k = 1; k < last; ++k) {
    q[k].weightSum = q[k + 1].weightSum;
    q[k].valueSum = q[k + 1].valueSum;
    q[k].cellWeightSum = q[k + 1].cellWeightSum;
  }
  if (last >= 1) q[last].weightSum = q[last].valueSum = q[last].cellWeightSum = 0.0;
}

void AccumulateFromTheTop(zonerecord* q, int last) {
  // Descending order makes q[k + 1] already a total: weights 2, 3, 5 become 10, 8, 5.
  for (int k = last - 1; k >= 1; --k) {
    q[k].weightSum += q[k + 1].weightSum;
    q[k].cellWeightSum += q[k + 1].cellWeightSum;
  }
}

void KeepStartWeightsOnOneProcess(zonerecord* q, int last, bool holdsThem) {
  if (holdsThem) {
    AccumulateFromTheTop(q, last);
    return;
  }
  for (int k = 0; k <= last; ++k) q[k].weightSum = q[k].cellWeightSum = 0.0;
}

}  // namespace zonequeue
