// Lengths of time in the model. A time step (`timeStep`) and the shift from
// the hour stamp of a meteorological record to the end of its step
// (`minToIntEnd`) are kept in minutes; a step splits into `subStepCount`
// sub-steps. These are the conversions from minutes, in one place.
#pragma once

#include <cstdint>

#include "app/units.h"

namespace timestep {

using units::kHoursPerDay;
using units::kMinutesPerDay;
using units::kMinutesPerHour;

// Minutes as hours.
constexpr double Hours(double minutes) { return minutes / kMinutesPerHour; }
// Hours as minutes.
constexpr double Minutes(double hours) { return hours * kMinutesPerHour; }
// Steps of this many minutes in a day (rates given per day are divided by it).
constexpr double StepsPerDay(double minutes) { return kMinutesPerDay / minutes; }

// Whether the step of this hour logs its progress line at the log interval
// n (hours): every step when n is 1 or less, otherwise when the hour plus
// min_to_int_end in whole hours is a multiple of n.
constexpr bool LogsProgress(std::int64_t interval, std::int64_t hour, double minToIntEndHours) {
  return interval <= 1 || static_cast<std::int64_t>(static_cast<double>(hour) + minToIntEndHours) % interval == 0;
}
// Whether any hour of a day logs at the interval: the hours 0 to 23 when the
// hour stamps mark the start of the steps (min_to_int_end above 0), 1 to 24
// when they mark the end. An interval that divides 24 logs at the same hours
// every day; one above 24 may match no hour at all.
constexpr bool SomeHourLogsProgress(std::int64_t interval, double minToIntEnd) {
  const std::int64_t first = minToIntEnd > 0 ? 0 : 1;
  for (std::int64_t hour = first; hour < first + static_cast<std::int64_t>(kHoursPerDay); ++hour)
    if (LogsProgress(interval, hour, Hours(minToIntEnd))) return true;
  return false;
}

}  // namespace timestep
