// Units and physical constants that several parts of the model share. A
// conversion "kAPerB" turns a value in B into one in A by multiplication.
// The values are those the stored results were computed with; keep them as
// they are (some are rounded, e.g. kInverseLn2 and kM3sPerMmKm2PerMinute).
#pragma once

namespace units {

// Length and volume.
inline constexpr double kMmPerM = 1000.0;
// mm of water over 1 km2 per minute as m3/s: 1000 m3 / 60 s.
inline constexpr double kM3sPerMmKm2PerMinute = 16.6666667;

// Time.
inline constexpr double kSecondsPerMinute = 60.0;
inline constexpr double kMinutesPerHour = 60.0;
inline constexpr double kHoursPerDay = 24.0;
inline constexpr double kMinutesPerDay = 1440.0;

// Dated records of the routing's input files: a year below
// kTwoDigitYearLimit counts from kCenturyOffset.
inline constexpr int kTwoDigitYearLimit = 1000;
inline constexpr int kCenturyOffset = 1900;

// Temperature: 0 deg C in K, as the snow and soil heat models use it.
inline constexpr double kZeroCelsius = 273.16;

// Radiation.
inline constexpr double kSolarConstant = 1367.0;     // W/m2
inline constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m2 K4)

// Heat of water, ice and air.
inline constexpr double kFusionHeat = 337500;       // J/kg, melting ice
inline constexpr double kIceHeatCapacity = 2100;    // J/(kg K)
inline constexpr double kAirConductivity = 0.0262;  // W/(m K)

// Soil water: a layer above this share of its saturated water content
// (theta_sat) counts as saturated.
inline constexpr double kSaturatedShare = 0.9995;

// Mathematics.
inline constexpr double kDegreesPerRadian = 57.29577951307855;
inline constexpr double kInverseLn2 = 1.442695041111;  // 1 / ln 2

}  // namespace units
