// Dynamic phenology of one cell and one vegetation layer, as plain functions
// of the cell's state and the day's temperature.
#pragma once

#include <limits>

#include "tables/landuse.h"

namespace phenology {

// The phenology state of one cell in one layer. W (the cell's fix-point days,
// levels 0..lastLevel) is null without multiple start times; leafFall and
// coldDays are null without method 6 grids.
struct CellState {
  double& forcingSum;        // F
  double& phenoStart;        // P
  double& chillingSum;       // C
  double& forcingThreshold;  // S
  double* W;
  int lastLevel;
  double* leafFall;    // "StartDayOfLeaveFall"
  double* coldDays;    // level 0 of the "TemperatureMOVAVG7" stack
  double movAvg7;      // the 7-day mean
  double nodata;
};

// Forcing units of a daily mean temperature t with base temperature tBase.
double SigmoidForcing(double t, double tBase);
// Water stress of a root-zone value theta (no grid: 0).
double WaterStress(bool hasMoisture, double theta, double hReduDry);
// A forcing increment weighted by the water stress.
double StressedIncrement(double u, double stress, double stressFactor);
// Chilling unit of method 4.
double ChillingUnit(double t, double offset1, double offset2, double tBaseChilling);
// First open fix point of W (see the search of step 3), from slot 1.
int FirstOpenSlot(const double* W, int lastLevel, int day, double nodata);

// The day of year of the update before (PreviousDayOfYear, app/date.h):
// kNoPreviousDay when unknown, so that only the day itself reaches a day.
inline constexpr int kNoPreviousDay = std::numeric_limits<int>::max();

// One day of one cell: the method-3 rule (methods 3, and 4 or 6 while the
// entry's UseDP1Rule is set), and methods 4, 5 and 6. A reset day (or the
// day before a dormancy day) that the records skipped after the previous
// update is taken at this one, before this day's units are added.
void ForcingRuleMethod3(const landuseentry& e, int day, double t, double stress, CellState& s,
                        int previous = kNoPreviousDay);
void DayMethod4(const landuseentry& e, int day, double t, double stress, CellState& s, int previous = kNoPreviousDay);
void DayMethod5(const landuseentry& e, int day, double t, double stress, CellState& s, int previous = kNoPreviousDay);
void DayMethod6(const landuseentry& e, int day, double t, double stress, CellState& s, int previous = kNoPreviousDay);
// Dispatch by the entry's method.
void PhenologyDay(const landuseentry& e, int day, double t, double stress, CellState& s,
                  int previous = kNoPreviousDay);

}  // namespace phenology
