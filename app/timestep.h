// Lengths of time in the model. A time step (`timeStep`) and the shift from
// the hour stamp of a meteorological record to the end of its step
// (`minToIntEnd`) are kept in minutes; a step splits into `subStepCount`
// sub-steps. These are the conversions from minutes, in one place.
#pragma once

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

}  // namespace timestep
