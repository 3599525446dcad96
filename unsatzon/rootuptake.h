// Root water uptake of one vegetation layer and the soil evaporation of a
// column in one sub-step. The kernel changes no water content: the column
// solve takes the extractions out of theta afterwards.
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// The land-use parameters of the vegetation layer.
struct RootParameters {
  double RootDist = 0;      // shape of the root distribution (0: linearly falling)
  double HReduDry = 0;      // suction (m) below which the uptake falls (dry stress)
  double TReduWet = 1;      // share of the upper bound above which the uptake falls (wet stress)
  double LimitReduWet = 1;  // uptake factor at the upper bound
};

// Distributes the transpiration demand T (m/s) of a vegetation layer with
// coverage cv over the root zone (rootDepth, raised to layer 1's thickness
// and written back), reduces the uptake of too wet or too dry layers and
// shifts what they cannot give to the layer below (at most twice its
// weight; at the deepest root layer or the water table it becomes
// evaporation demand). Then takes the unmet demand plus the potential soil
// evaporation Ep (m/s) from the layers down to the soil type's EvapMaxDepth.
//
// Fills, for layers 1 .. n, uptake and evaporation (0 outside the root and
// evaporation layers), rootShare and rootWeight of the root layers; adds the
// uptake of layer k to extraction[k]. The evaporation is an offer: the
// column solve books in extraction[0] what it takes.
// Reads soil, dz, theta, thetaMax, thetaMin, z and the integer part of
// gwLevel. Returns the number of root layers.
int RootWaterUptake(SoilColumn& c, const RootParameters& p, double Ep, double dt, double& rootDepth,
                    double coverage, double T);

}  // namespace unsatzon
