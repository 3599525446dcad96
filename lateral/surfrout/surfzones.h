// Set-up kernels and runoff concentration of the surface routing, as plain
// functions: the sub-time-step limits, the plan curvature of a 3 x 3 window
// and its gap fill, the Strickler coefficient of a cell's top land use, and
// the flow-time zone queues of a subbasin with the single linear storage
// behind them.
//
// A queue holds the zone records 0..m of one subbasin (zonerecord fields:
// weightSum n, valueSum sx, code = zone number, share = the zone's share of
// the subbasin's cells, cellWeightSum RelCellSum). Zone 1 is at the outlet;
// zone 0 collects cells with flow times below 1 and is neither shifted nor
// drained.
#pragma once

#include <string>

#include "grids/records.h"
#include "grids/zonequeue.h"

namespace surfrout {

// The zone queues and the linear storage (grids/zonequeue.h).
using zonequeue::AccumulateFromTheTop;
using zonequeue::KeepStartWeightsOnOneProcess;
using zonequeue::RecordMean;
using zonequeue::ShiftQueue;
using zonequeue::StorageConcentration;
using zonequeue::StorageOutflow;

// A limit of the inner time step made an integer fraction of the sub-step s
// (seconds): s / trunc(s / value), or s itself when that quotient is below 1
// or the value is not a positive finite number.
double IntegerFractionOfSubStep(double subStepSeconds, double value);

// Plan curvature (Zevenbergen and Thorne) of the window z[0..8], read row by
// row from the north-west corner, with cell size L; nodata when any
// elevation is nodata, 0 when the gradient vanishes.
double PlanCurvature(const double* z, double L, double nodata);

// Mean of the values other than nodata among the eight neighbours of (r, c)
// inside rows 1..nrows and columns 1..ncols; nodata when there is none.
double NeighbourMean(double* const* grid, int r, int c, int nrows, int ncols, double nodata);

// The land-use code of a cell: the first of the layers count..1 whose grid
// holds a code other than -9999 at (r, c); -9999 when none does.
double TopLanduseCode(const double* const* const* layers, int count, int r, int c);

// Whether a land-use code read from a grid indexes a table of `size` entries;
// tested on the double, as the nodata code is negative and no index.
inline bool IsLanduseIndex(double code, std::size_t size) {
  return code >= 0.0 && code < static_cast<double>(size);
}

// Zone of a cell from its flow time: trunc(flow time) for flow times of 0 or
// more; 1 (with bad set) for a negative or missing one.
int ZoneOfFlowTime(double flowTime, double nodata, bool& bad);

// Retention factor exp(-dt / k) of a linear storage (dt, k in minutes); 0
// when k is 0 (no retention).
double RetentionFactor(double stepMinutes, double storageMinutes);

// Concentration of the total runoff from baseflow B, interflow I and direct
// runoff D with their concentrations; 0 when no water flows.
inline double TotalRunoffConcentration(double B, double cB, double I, double cI, double D, double cD) {
  const double w = B + I + D;
  return w > 0.0 ? (B * cB + I * cI + D * cD) / w : 0.0;
}

}  // namespace surfrout
