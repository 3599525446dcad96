// Heat conduction in the working column with freezing and thawing: the
// thermal conductivity of each occupied layer from its solid, water, ice and
// air shares, the latent part of the apparent heat capacity, an explicit
// scheme (interface fluxes, temperature changes, an update that may not
// overshoot the neighbours supplying the heat) and an implicit one (a
// tridiagonal system solved by the Thomas algorithm, optionally with the
// heat carried by the water).
//
// Indexing as in soilcolumn.h: the occupied layers are t + 1 .. n (t the
// column's top interface), heat fluxes sit on the interfaces t .. n and are
// positive upward (W/m2), temperatures in deg C, conductivities W/(m K),
// capacities J/(m3 K). Plain functions of the column: no state, no I/O.
#pragma once

#include <vector>

#include "unsatzon/heatboundary.h"
#include "unsatzon/settings.h"
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

constexpr double kNoTemperature = -9999;     // a surface temperature at or below this is "none"
constexpr double kUnoccupiedLayer = -9999;   // the conductivity of an unoccupied snow layer
constexpr double kWaterHeatCapacity = 4187000;  // J/(m3 K), convective terms of the implicit scheme

// The per-layer conductivity factors of one soil or snow record, made once
// before the cell loop: solid = lambda_s^(1 - phi), water = lambda_w^phi.
struct ConductivityFactors {
  std::vector<double> solid, water;  // by table row 0 .. count
  ConductivityFactors() = default;
  ConductivityFactors(const soilentry& record, double lambdaWater);
};

// Conductivities of the occupied layers t + 1 .. n into c.heatConductivity
// from c.theta and c.liquidShare (-9999 for the unoccupied snow layers
// 1 - nS .. t). soil and snow: the factors of c.soil and c.snow (snow may be
// null without snow layers).
void CalcThermalConductivity(SoilColumn& c, double lambdaWater, double lambdaIce, const ConductivityFactors& soil,
                             const ConductivityFactors* snow);

// Overwrites the slope of the liquid share (per kelvin) in c.latentHeat with
// the latent heat capacity Lf * rho_w * (theta - thetaMin) * slope of the
// occupied layers, 0 at or below thetaMin.
void CalcLatentHeatCapacity(SoilColumn& c, double latentHeat, double rhoWater);

// The explicit scheme's interface fluxes into c.heatFlux[t .. n]. The surface
// uses surfaceTemperature when above -9999, else nFactor * airTemperature.
void CalcHeatFluxes(SoilColumn& c, double lowerTemperature, double airTemperature, double nFactor,
                    double surfaceTemperature);

// Temperature changes over a heat step of seconds into c.temperatureChange:
// (F[k] - F[k-1]) * seconds / (dz[k] * C[k]) for t + 1 .. n.
void CalcTemperatureChanges(SoilColumn& c, double seconds);

// Adds c.temperatureChange to c.temperature from the bottom up. With repair
// a new value may not pass the neighbours that supply its heat, judged by the
// flux signs; the neighbours are the start values c.temperatureStep[k -/+ 1],
// above the top layer the surface temperature (the air temperature when it is
// -9999 or less), below the last layer lowerTemperature.
void ApplyTemperatureChanges(SoilColumn& c, double lowerTemperature, double airTemperature,
                             double surfaceTemperature, bool repair);

// The rows of a tridiagonal system, indexed by column layer.
struct TridiagonalRows {
  LayerArray lower, main, upper, rhs;
};

// The implicit scheme's input beside the column's conductivity, capacity,
// thickness, temperature, flux and macropore arrays.
struct ImplicitHeatInput {
  double seconds = 0;            // heat step
  double nFactor = 1;
  double surfaceTemperature = 0;  // the driving temperature Ta (nFactor * Ta at the surface)
  double lowerTemperature = 0;    // B: below the last layer, at its lower interface
  bool convection = false;        // methods 12 and above: heat carried by the water
  double macroporeTemperature = 0;  // temperature of the macropore water
};

// The lower-boundary temperature equivalent to a heat flux phi (W/m2,
// positive upward) through the last layer's lower interface.
inline double FluxBoundaryTemperature(const SoilColumn& c, double phi) {
  const int n = c.SoilLayers();
  return phi * c.dz[n] / (2.0 * c.heatConductivity[n]) + c.temperature[n];
}

// Sets up the implicit system of the occupied layers in the column's
// tridiagonal rows and solves it by the Thomas algorithm; the new
// temperatures go to c.temperature[t + 1 .. n]. With convection the water
// entering a layer (q across its boundaries, c.macroInfiltration) brings the
// temperature of where it comes from: the layer above or below, the surface
// (nFactor * Ta), the lower boundary, the macropore water.
void SolveHeatImplicit(SoilColumn& c, const ImplicitHeatInput& in);

// The tridiagonal rows of the column's heat solve.
TridiagonalRows HeatRows(SoilColumn& c);

// The Thomas algorithm over rows first .. last (lower[first] and
// upper[last] unused); rows.main and rows.rhs are overwritten.
void SolveTridiagonal(TridiagonalRows rows, int first, int last, LayerArray out);

// What a heat step of a cell reads beside its column.
struct HeatCell {
  double airTemperature = 0;       // "temperature"
  LanduseNFactors nFactors;        // of the land use of vegetation layer 1
  double lowerTemperature = 0;     // "T_Lower_Boundary_Condition"
  bool lowerHeatFluxGiven = false;  // "HeatFlux_Lower_Boundary_Condition" exists (implicit scheme)
  double lowerHeatFlux = 0;
  bool snowCover = false;          // "snowstorage_solid" positive: macropore water at 0 deg C
  const ConductivityFactors* soilFactors = nullptr;
  const ConductivityFactors* snowFactors = nullptr;  // layered snow: of the snow type
  SnowSurface* snowSurface = nullptr;  // layered snow with the snow model's energy balance
  double stepMinutes = 60;
};

// The heat set-up of a column: liquid shares and their slopes, conductivity,
// latent and total heat capacity of the occupied soil layers, then the upper
// boundary temperature and n-factor.
UpperBoundary PrepareHeat(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell);

// The longest step (s) for which the explicit scheme is stable: the least of
// 2 dz[k] C[k] / (G[k-1] + G[k] + the couplings to the neighbour layers)
// over the occupied layers, with G the interface conductances of
// CalcHeatFluxes and C the heat capacity without its latent part (which a
// layer loses once it is frozen through); dz^2 C / (2 lambda) for equal
// layers. Reads the conductivities and capacities of the heat set-up.
double ExplicitStabilityLimit(const SoilColumn& c);

// The heat steps of a sub-step and the upper boundary of the heat set-up.
struct HeatStepPlan {
  int steps = 1;
  UpperBoundary upper;
};

// Heat steps of a sub-step: from 1 up while the explicit change of the top
// layer over the whole time step exceeds a quarter of n_h times its distance
// to the air temperature or, with the explicit scheme, a step is longer than
// ExplicitStabilityLimit (either while a step stays longer than the
// shortest), or a step is longer than the longest. Prepares the column's
// heat terms.
HeatStepPlan HeatStepCount(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell);

// One heat step of seconds: the heat set-up, then the explicit scheme with
// repair (methods up to 10) or the implicit one (above 10; from 12 on with the
// heat carried by the water). Returns the upper boundary it used.
UpperBoundary HeatStep(SoilColumn& c, const HeatSettings& heat, const HeatCell& cell, double seconds);

}  // namespace unsatzon
