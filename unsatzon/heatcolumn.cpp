/*
 * Advances the temperatures of a snow and soil column by heat conduction with freezing and
 * thawing. HeatStepCount finds how many steps a time step must be split into, and HeatStep carries
 * out one of them. Both begin with PrepareHeat, which refreshes liquid shares, conductivities and
 * capacities from the current temperatures and water contents. The explicit path then runs fluxes,
 * changes and a limited update in that order, while the implicit path builds and solves one
 * tridiagonal system. All intermediate results live in the column's arrays, so each routine relies
 * on what the one before it left there.
 */
#include "unsatzon/heatcolumn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/units.h"
#include "unsatzon/columnlayers.h"

namespace unsatzon {

namespace {

using units::kAirConductivity;
constexpr double kUnfrozen = 0.99;           // liquid share from which a layer counts as unfrozen
constexpr double kSaturatedAir = 0.01;       // air share below which a layer counts as saturated
constexpr double kNoFilling = 1e-5;

// Geometric mean of the conductivities of solid, water and ice, weighted by their shares of the
// filled volume, plus a linear air term. Example: porosity 0.4, theta 0.2, all liquid: filled is
// 0.8 and air 0.2, so the result is 0.8 * lambdaSolid^0.75 * lambdaWater^0.25 + 0.2 *
// kAirConductivity.
double Conductivity(double porosity, double theta, double liquid, double lambdaSolid, double lambdaWater,
                    double lambdaIce, double solidFactor, double waterFactor) {
  const double solid = 1.0 - porosity;
  // Keeps the divisions by filled away from zero for a layer with almost no solid and no water.
  if (solid + theta < kNoFilling) return lambdaSolid;
  const double filled = std::min(1.0, solid + theta);
  const double air = porosity - theta;
  const bool unfrozen = liquid >= kUnfrozen;
  if (air >= kSaturatedAir) {
    double matrix = filled * std::pow(lambdaSolid, solid / filled) * std::pow(lambdaWater, theta * liquid / filled);
    if (!unfrozen) matrix *= std::pow(lambdaIce, (1.0 - liquid) * theta / filled);
    return matrix + kAirConductivity * air;
  }
  // Near saturation theta is close to the porosity, so the factor made beforehand stands in for
  // the water power. With ice present the exponents depend on the liquid share and must be worked
  // out per call.
  if (unfrozen) return solidFactor * waterFactor;
  return solidFactor * std::pow(lambdaWater, liquid * theta) * std::pow(lambdaIce, (1.0 - liquid) * theta);
}

// The temperature above the top layer: the surface's when given, else the fallback.
double SurfaceOr(double surfaceTemperature, double fallback) {
  return surfaceTemperature > kNoTemperature ? surfaceTemperature : fallback;
}

}  // namespace

ConductivityFactors::ConductivityFactors(const soilentry& record, double lambdaWater) {
  const std::size_t rows = static_cast<std::size_t>(record.count) + 1;
  solid.assign(rows, 0.0);
  water.assign(rows, 0.0);
  // Rows beyond the shorter of the two tables keep the factor 0.
  for (std::size_t i = 0; i < rows && i < record.theta_sat.size() && i < record.DryThermalConduct.size(); ++i) {
    const double phi = record.theta_sat[i];
    solid[i] = std::pow(record.DryThermalConduct[i], 1.0 - phi);
    water[i] = std::pow(lambdaWater, phi);
  }
}

void CalcThermalConductivity(SoilColumn& c, double lambdaWater, double lambdaIce, const ConductivityFactors& soil,
                             const ConductivityFactors* snow) {
  const int n = c.SoilLayers(), S = c.SnowLayers();
  for (int k = 1 - S; k <= c.top; ++k) c.heatConductivity[k] = kUnoccupiedLayer;
  for (int k = c.top + 1; k <= n; ++k) {
    const LayerRecord r = RecordOf(c, k);
    // Layers 0 and above the soil dereference snow, so it must not be null once the column's top
    // is negative.
    const ConductivityFactors& factors = k >= 1 ? soil : *snow;
    const std::size_t row = static_cast<std::size_t>(r.row);
    c.heatConductivity[k] =
        Conductivity(r.record->theta_sat[row], c.theta[k], c.liquidShare[k], r.record->DryThermalConduct[row],
                     lambdaWater, lambdaIce, factors.solid[row], factors.water[row]);
  }
}

// On entry c.latentHeat must hold the slope just written by GetLiquidWaterFractions. A second call
// without a fresh slope would multiply the factors in twice.
void CalcLatentHeatCapacity(SoilColumn& c, double latentHeat, double rhoWater) {
  for (int k = c.top + 1; k <= c.SoilLayers(); ++k) {
    const double free = c.theta[k] - c.thetaMin[k];
    c.latentHeat[k] = free > 0.0 ? latentHeat * rhoWater * free * c.latentHeat[k] : 0.0;
  }
}

void CalcHeatFluxes(SoilColumn& c, double lowerTemperature, double airTemperature, double nFactor,
                    double surfaceTemperature) {
  const int t = c.top, n = c.SoilLayers();
  const double surface = SurfaceOr(surfaceTemperature, nFactor * airTemperature);
  // Half a layer lies between surface and layer centre, hence the factor 2. Example: conductivity
  // 1, thickness 0.1, surface 5 and layer 3 deg C give -2 * 1 / 0.1 * 2 = -40 W/m2, that is,
  // downward.
  c.heatFlux[t] = -2.0 * c.heatConductivity[t + 1] / c.dz[t + 1] * (surface - c.temperature[t + 1]);
  for (int k = t + 1; k < n; ++k)
    c.heatFlux[k] = c.heatConductivity[k] * (c.temperature[k] - c.temperature[k + 1]) / (-(c.dz[k] + c.dz[k + 1]) / 2.0);
  c.heatFlux[n] = -2.0 * c.heatConductivity[n] / c.dz[n] * (c.temperature[n] - lowerTemperature);
}

// Fluxes are positive upward, so heat enters through the lower interface k and leaves through k -
// 1. Example: F[k-1] = -40, F[k] = -10, 3600 s, thickness 0.1 and capacity 2e6 give 30 * 3600 /
// 2e5 = 0.54 K.
void CalcTemperatureChanges(SoilColumn& c, double seconds) {
  for (int k = c.top + 1; k <= c.SoilLayers(); ++k)
    c.temperatureChange[k] = (c.heatFlux[k] - c.heatFlux[k - 1]) * seconds / (c.dz[k] * c.heatCapacity[k]);
}

void ApplyTemperatureChanges(SoilColumn& c, double lowerTemperature, double airTemperature,
                             double surfaceTemperature, bool repair) {
  const int t = c.top, n = c.SoilLayers();
  for (int k = n; k > t; --k) {
    double T = c.temperature[k] + c.temperatureChange[k];
    if (repair) {
      const double above = c.heatFlux[k - 1], below = c.heatFlux[k];
      // Neighbours come from the copy of the start values, which the caller must have filled;
      // c.temperature[k + 1] already holds its new value here.
      const double U = k == t + 1 ? SurfaceOr(surfaceTemperature, airTemperature) : c.temperatureStep[k - 1];
      const double D = k == n ? lowerTemperature : c.temperatureStep[k + 1];
      // The four cases are heat from above only, from both sides, from below only, and loss to
      // both sides. The first three cap T, the last sets a floor. Example: both fluxes downward, U
      // = 5 and a computed T of 7 give 5.
      if (above < 0.0 && below < 0.0)
        T = std::min(T, U);
      else if (above < 0.0)
        T = std::min(T, std::max(U, D));
      else if (below >= 0.0)
        T = std::min(T, D);
      else
        T = std::max(T, std::min(U, D));
    }
    c.temperature[k] = T;
  }
}

TridiagonalRows HeatRows(SoilColumn& c) { return {c.heatLower, c.heatMain, c.heatUpper, c.heatRhs}; }

// There is no pivoting, so main must stay nonzero during elimination. The rows of
// SolveHeatImplicit meet this for positive conductivities and capacities: the diagonal exceeds the
// sum of the off-diagonal magnitudes by at least 1. With first equal to last, only the single
// division remains.
void SolveTridiagonal(TridiagonalRows r, int first, int last, LayerArray out) {
  for (int i = first + 1; i <= last; ++i) {
    const double m = r.lower[i] / r.main[i - 1];
    r.main[i] -= r.upper[i - 1] * m;
    r.rhs[i] -= m * r.rhs[i - 1];
  }
  out[last] = r.rhs[last] / r.main[last];
  for (int i = last - 1; i >= first; --i) out[i] = (r.rhs[i] - out[i + 1] * r.upper[i]) / r.main[i];
}

void SolveHeatImplicit(SoilColumn& c, const ImplicitHeatInput& in) {
  const int k0 = c.top + 1, n = c.SoilLayers();
  // The 2 comes from the distance between layer centres, (dz[k-1] + dz[k]) / 2. Example:
  // conductivity 2, 3600 s, equal layers of 0.1 m and capacity 2e6 give a coupling of 0.36 between
  // layers and 0.72 to the surface.
  const double v = 2.0 * in.seconds;
  const double surface = in.nFactor * in.surfaceTemperature;
  const TridiagonalRows r = HeatRows(c);
  for (int k = k0; k <= n; ++k) {
    const double dz = c.dz[k], C = c.heatCapacity[k];
    // Conduction: couplings to the neighbours (negative), or to the surface
    // and the lower boundary across half a layer.
    double lower = k > k0 ? -c.heatConductivity[k - 1] * v / (dz * (c.dz[k - 1] + dz) * C) : 0.0;
    double upper = k < n ? -c.heatConductivity[k] * v / (dz * (dz + c.dz[k + 1]) * C) : 0.0;
    double top = k == k0 ? c.heatConductivity[k] * v / (dz * dz * C) : 0.0;
    double bottom = k == n ? c.heatConductivity[k] * v / (dz * dz * C) : 0.0;
    double diagonal = 1.0, rhs = c.temperature[k];
    if (in.convection) {
      // Upwind: water entering the layer brings the temperature of its origin.
      const double X = kWaterHeatCapacity * in.seconds / (dz * C);
      // Negative q is downward flow, so it enters from the layer above. Water leaving the layer
      // adds no term.
      const double fromAbove = c.q[k - 1] < 0.0 ? -c.q[k - 1] * X : 0.0;
      const double fromBelow = c.q[k] > 0.0 ? c.q[k] * X : 0.0;
      if (k == k0) top += fromAbove; else lower -= fromAbove;
      if (k == n) bottom += fromBelow; else upper -= fromBelow;
      const double macro = std::max(0.0, c.macroInfiltration[k]) * X;
      diagonal += macro;
      rhs += macro * in.macroporeTemperature;
    }
    r.lower[k] = lower;
    r.upper[k] = upper;
    // Each coupling enters the diagonal with the opposite sign, so a column at one temperature,
    // with boundaries and inflow at that temperature too, stays unchanged.
    r.main[k] = diagonal - lower - upper + top + bottom;
    r.rhs[k] = rhs + top * surface + bottom * in.lowerTemperature;
  }
  // The right-hand sides already hold the old temperatures, so the solution can overwrite them.
  SolveTridiagonal(r, k0, n, c.temperature);
}

double ExplicitStabilityLimit(const SoilColumn& c) {
  const int t = c.top, n = c.SoilLayers();
  // Conductance of interface k (W/(m2 K)) as CalcHeatFluxes uses it: half a
  // layer to the surface and to the lower boundary, the upper layer's
  // conductivity between two layers.
  const auto conductance = [&](int k) {
    if (k == t) return 2.0 * c.heatConductivity[t + 1] / c.dz[t + 1];
    if (k == n) return 2.0 * c.heatConductivity[n] / c.dz[n];
    return c.heatConductivity[k] / ((c.dz[k] + c.dz[k + 1]) / 2.0);
  };
  // The update is T += s M T with the row of layer k: diagonal (G[k-1] + G[k])
  // / (dz C), off the diagonal the couplings to its neighbour layers.
  // Every eigenvalue of M lies below the largest row sum (Gershgorin), and
  // the scheme is stable while s times it stays at or below 2.
  double limit = std::numeric_limits<double>::infinity();
  for (int k = t + 1; k <= n; ++k) {
    const double above = conductance(k - 1), below = conductance(k);
    // Surface and lower boundary are given temperatures, not unknowns, so they count in the
    // diagonal only.
    const double neighbours = (k > t + 1 ? above : 0.0) + (k < n ? below : 0.0);
    const double rowSum = above + below + neighbours;
    const double sensible = c.heatCapacity[k] - c.latentHeat[k];
    // Example: conductivity 2, equal layers of 0.1 m and capacity 2e6: inner conductances are 20,
    // the row sum 80 and the limit 2 * 0.1 * 2e6 / 80 = 5000 s. The top layer gives the same, 40 +
    // 20 + 20. Layers without a positive row sum or capacity set no limit.
    if (rowSum > 0.0 && sensible > 0.0) limit = std::min(limit, 2.0 * c.dz[k] * sensible / rowSum);
  }
  return limit;
}

// The order matters: conductivity needs the liquid shares, the latent part needs their slopes, the
// heat capacity takes the latent part, and SurfaceTemperature needs the top layer's conductivity.
UpperBoundary PrepareHeat(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell) {
  const soilentry& soil = *c.soil;
  double* T = c.temperature.origin();
  double* theta = c.theta.origin();
  // Snow layers in the column: the snow type's rows serve layers 1 - S .. 0.
  const bool snow = c.top < 0 && c.snow && cell.snowFactors;
  const int S = c.SnowLayers();
  soil.GetLiquidWaterFractions(0, c.liquidShare.origin(), c.latentHeat.origin(), T, theta);
  if (snow) c.snow->GetLiquidWaterFractions(-S, c.liquidShare.origin(), c.latentHeat.origin(), T, theta);
  c.hasLiquidShare = true;
  CalcThermalConductivity(c, heat.dTModLamWat, heat.dTModLamIce, *cell.soilFactors, snow ? cell.snowFactors : nullptr);
  CalcLatentHeatCapacity(c, heat.dTModLatHeat, heat.dTModRhoWater);
  soil.GetHeatCapacity(0, T, c.heatCapacity.origin(), c.liquidShare.origin(), c.latentHeat.origin(),
                       heat.dTModRhoWater, heat.dTModCWater, heat.dTModCIce0, heat.dTModCIce20, theta);
  if (snow)
    c.snow->GetHeatCapacity(-S, T, c.heatCapacity.origin(), c.liquidShare.origin(), c.latentHeat.origin(),
                            heat.dTModRhoWater, heat.dTModCWater, heat.dTModCIce0, heat.dTModCIce20, theta);
  SnowSurface* surface = snow ? cell.snowSurface : nullptr;
  if (surface) surface->topConductivity = c.heatConductivity[c.top + 1];
  return SurfaceTemperature(c, heat, cell.airTemperature, cell.nFactors, surface, cell.stepMinutes);
}

// Leaves the temperatures untouched, but heatFlux and temperatureChange hold values for the
// undivided time step, and the snow energy balance may have been lowered.
HeatStepPlan HeatStepCount(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell) {
  const UpperBoundary upper = PrepareHeat(c, heat, cell);
  const double dt = cell.stepMinutes * 60.0;
  CalcHeatFluxes(c, cell.lowerTemperature, upper.temperature, upper.nFactor, kNoTemperature);
  CalcTemperatureChanges(c, dt);
  const int top = c.top + 1;
  const double change = std::fabs(c.temperatureChange[top]);
  const double distance = std::fabs(cell.airTemperature - c.temperature[top]);
  // The explicit scheme also keeps its steps within the layers' stability
  // limit, down to the shortest step.
  const double stable = heat.method <= 10 ? ExplicitStabilityLimit(c) : std::numeric_limits<double>::infinity();
  // The change of one step is change / n, so the first test asks whether it exceeds a quarter of
  // the distance to the air. Example: change 3 K and distance 4 K fail for n = 1 and 2 and pass at
  // 3. With distance 0 and a nonzero change, that test holds until the step is down to the
  // shortest. The longest step is enforced regardless of the shortest.
  const auto tooLong = [&](int n) {
    const double step = dt / n;
    return ((change > 0.25 * n * distance || step > stable) && step > heat.dTModShortestStep) ||
           step > heat.dTModLongestStep;
  };
  int steps = 1;
  while (tooLong(steps)) ++steps;
  return {steps, upper};
}

UpperBoundary HeatStep(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell, double seconds) {
  // Repeated for every step, because the previous one moved the temperatures that liquid shares
  // and capacities depend on.
  const UpperBoundary upper = PrepareHeat(c, heat, cell);
  if (heat.method <= 10) {
    // Start values for the limits in ApplyTemperatureChanges, which overwrites c.temperature as it
    // goes.
    for (int k = c.top + 1; k <= c.SoilLayers(); ++k) c.temperatureStep[k] = c.temperature[k];
    CalcHeatFluxes(c, cell.lowerTemperature, upper.temperature, upper.nFactor, kNoTemperature);
    CalcTemperatureChanges(c, seconds);
    ApplyTemperatureChanges(c, cell.lowerTemperature, upper.temperature, kNoTemperature, true);
    return upper;
  }
  ImplicitHeatInput in;
  in.seconds = seconds;
  in.nFactor = upper.nFactor;
  in.surfaceTemperature = upper.temperature;
  // Uses the last layer's conductivity from the set-up above and its temperature at the start of
  // the step, so it must follow PrepareHeat and precede the solve.
  in.lowerTemperature =
      cell.lowerHeatFluxGiven ? FluxBoundaryTemperature(c, cell.lowerHeatFlux) : cell.lowerTemperature;
  in.convection = heat.method >= 12;
  in.macroporeTemperature = cell.snowCover ? 0.0 : cell.airTemperature;
  SolveHeatImplicit(c, in);
  return upper;
}

}  // namespace unsatzon
