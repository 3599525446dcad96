// A soil column and a groundwater table given from outside its solve: the
// water the soil below the table can give off down to field capacity, and
// the adjustment of the column to a new table height.
//
// h[0..n] are the heights of the layer boundaries (h[0] the surface), theta
// the layer water contents (1..n); level is the layer that holds the table.
// A level below 1 counts as layer 1.
#pragma once

#include "tables/soiltab.h"

namespace unsatzon {

// Fillable pore volume (mm): sum over the layers level .. n - 1 of
// 1000 * thickness * (theta_sat - field capacity); the lowest layer does not
// count, so a table in layer n gives 0.
double FillablePoreVolume(const soilentry& soil, int n, double level);

// Moves the table of the column from its current height current (m above sea
// level) to table (clipped to h[n] when it lies deeper; table receives the
// clipped height). A falling table drains the layers it leaves to field
// capacity, a rising one fills the layers it reaches up to saturation.
// Updates theta and level; returns the water that entered the soil (mm,
// negative when it left).
double AdjustColumnToTable(const soilentry& soil, const double* h, int n, double current, double& table,
                           double* theta, double& level);

}  // namespace unsatzon
