// The start state of one soil column: the heights of its layer boundaries,
// the water contents and heads of a cold start (or of a given groundwater
// table), the layer that holds the water table, and the drain layer.
//
// Arrays are indexed by layer: h[0] is the surface and h[k] the lower
// boundary of layer k (m above sea level), theta[k] and heads[k] belong to
// layer k (element 0: see each function). n is the column's layer count.
#pragma once

#include "tables/soiltab.h"

namespace unsatzon {

// h[0] = surface, h[k] = h[k - 1] - thickness of layer k.
void GeodeticHeads(double surface, const soilentry& soil, int n, double* h);

// Layers above the water table at a cold start: floor((n - 1) / iniGwLevel) + 1,
// at most n. iniGwLevel must be above 0.
int ColdStartLayersAbove(int n, double iniGwLevel);

// Layers above a given water table (gwDistance: table minus surface, m):
// counted from the top while the layer's lower boundary lies less deep than
// the table; 0 .. n.
int LayersAboveTable(const double* h, int n, double gwDistance);

// Water contents of a start with g layers above the water table: theta[0] is
// theta_sat of layer 1; layers 1..g hold the retention content of the height
// of their middle above the reference, layers g+1..n are saturated. The
// reference is the middle of layer g + 1; for g = n (no layer below the
// table) it is referenceBelowColumn (a height: the column's lower boundary,
// or the given table).
void StartWaterContents(const soilentry& soil, const double* h, int n, int g, double referenceBelowColumn,
                        double* theta);

// heads[0] = h[0]; heads[k] = middle of layer k minus the suction of theta[k].
void StartHeads(const soilentry& soil, const double* h, const double* theta, int n, double* heads);

// The water table found in a column from the bottom up: the layer above the
// uppermost saturated layer of the saturated run at the bottom (0 when the
// bottom layer is not saturated), its water content, and the table's
// height relative to the surface (the lower boundary of that layer; the
// column's lower boundary when none is found).
struct WaterTable {
  int level = 0;
  double thetaAtLevel = 0;
  double distance = 0;
};
WaterTable FindWaterTable(const soilentry& soil, const double* h, const double* theta, int n);

// The drain layer of a drain depth (m below the surface): 0 when the depth
// is not below 0.01 m, else the first layer whose lower boundary lies at
// least depth - 0.01 m deep; n when the drain lies deeper than the column
// (belowColumn set).
int DrainageLevel(double drainDepth, const double* h, int n, bool& belowColumn);

}  // namespace unsatzon
