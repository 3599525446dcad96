// The physics of the infiltration model of the TOPMODEL program as plain
// functions of their inputs: the fillable porosity of a cell and the split of
// its water input by a Green-Ampt capacity with ponding. They allocate
// nothing, log nothing and look nothing up; infiltrationsmodellklasse
// (topmodel/infilt.h) drives them.
//
// Depths are mm per cell, fluxes mm per time step.
#pragma once

namespace topmodel {

// The pore volume a cell can still fill, as a share of its volume: the
// unfilled part of the drainable pores above the water table (SUZ of the
// deficit SD, with the drainable porosity of its soil type; nothing without
// a deficit) plus the unfilled root zone ((1 - SB) of nFK over the deepest
// root depth in m; nothing without roots).
double FillablePorosity(double SUZ, double SD, double drainablePorosity, double SB, double nFK, double rootDepth);

// The split of one cell's water input in a step.
struct InfiltrationResult {
  double infiltration = 0;  // I, mm
  double excess = 0;        // INFEX, mm: runs off directly
  double input = 0;         // the water input left for the soil model, mm
  double ponded = 0;        // marker: 1 when the cell is ponded, else 0
};

// Green-Ampt infiltration of the input E with the conductivity K (mm per
// step), the fillable porosity fp and the suction head (mm) of the soil
// type. A cell that was not ponded (ponded below 0.5) ponds when the time to
// ponding tp = S / E / (E/K - 1), S = fp * suction, is at most one step: the
// water before ponding, tp * E, infiltrates as F and the capacity acts over
// the rest of the step with K (1 - tp); a cell ponded since the step before
// starts with F = 0. The infiltration I = min(E, K/2 + sqrt(K^2/4 +
// (2S + F) K + F^2)); of the excess E - I the share P seeps through
// macropores and stays in the input, the rest is the infiltration excess.
// Without ponding (E <= K, no conductivity, no fillable pores, or tp > 1)
// all of E stays in the input. Always: input + excess = E.
InfiltrationResult GreenAmptInfiltration(double E, double K, double fp, double suction, double P,
                                         double pondedBefore);

}  // namespace topmodel
