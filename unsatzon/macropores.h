// How the water reaching the soil surface enters the column: macropore
// infiltration (used by the column solve) and an infiltration-capacity
// formula of Green-Ampt type with a storage limit (part of the soil model's
// interface, not used by the column solve).
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// Routes the part of the surface input P (m/s, lowered in place) above the
// soil type's PMacroThresh, at most MacroCapacity, into the macropores of the
// layers down to MacroDepth, filling them from the deepest macropore layer
// up; a layer takes at most its capacity (MacroCapacity * CapacityRedu ^
// depth of its centre) and its free pore volume. mmFactor = 1000 * dt.
// Raises theta, writes macroCapacity of the macropore layers and
// macroInfiltration (m/s) of the layers that take water (the caller clears
// it). Arrays indexed by layer 1 .. n. Returns the water taken in mm.
double MacroporeInfiltration(double& P, const soilentry& soil, int n, const double* dz, double* capacity,
                             const double* thetaMax, double mmFactor, double* theta, double* infiltration);
double MacroporeInfiltration(SoilColumn& c, double& P, double mmFactor);

// Infiltration capacity over one step for the water input W (mm, lowered to
// what infiltrates). a: the millimetre factor of ksat. The moisture deficit
// is taken over the depth of the water table below the surface, or down to
// the top of the clay layer when the cell has one (clayLayer > 0 with the
// clay grid present), at most 1 m; depthOut receives that depth. excess: the
// water that does not infiltrate; saturationFlag: the cell's flag of
// saturated infiltration, read and written.
void Infiltration(const SoilColumn& c, double a, bool clayGrid, int clayLayer, double& depthOut, double& W,
                  double& excess, double& saturationFlag);

}  // namespace unsatzon
