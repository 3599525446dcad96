// The working soil column of one cell, as the column solve hands it to the
// water-flow, root-uptake and macropore kernels.
//
// A column has n soil layers (1 .. n from the top down) and room for nS snow
// layers above them (1 - nS .. 0, layer 0 lying on the soil). Every per-layer
// array is indexed -nS .. n, so the kernels index it exactly as the layer
// formulas do: interface k is the lower boundary of layer k, q[k] > 0 moves
// water from layer k + 1 up into layer k. Element -nS holds the snow sums of
// the column solve. Lengths in m, water contents volumetric, rates in m/s.
//
// All arrays live in one block owned by the column, allocated once per column
// (per row of a thread), so the kernels never allocate.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "tables/soiltab.h"

namespace unsatzon {

// One per-layer array of a column: a view whose element k is layer k.
class LayerArray {
 public:
  LayerArray() = default;
  explicit LayerArray(double* origin) : origin_(origin) {}
  double& operator[](int k) const { return origin_[k]; }
  // Pointer to layer 0, for kernels that take plain arrays indexed by layer.
  double* origin() const { return origin_; }

 private:
  double* origin_ = nullptr;
};

// Settings of the soil model that the water-flow kernels read; the same for
// every cell of a run.
struct WaterFlowSettings {
  double clayKsat = 0;              // " k_sat. for clay  " (m/s), both interfaces of the clay layer
  double permafrostKsat = 1e-9;     // "reduced k_sat (in m/s)" below the permafrost thaw depth
  double cellSize = 0;              // m, drain spacing term
  double snowDrainageDensity = 0;   // " dDrainageDensitiySnow": interflow density of snow layers
  double soilFreezeEffect = 0;      // " dSEeffectivenessSoil": weight of the ice share in soil layers
  double snowFreezeEffect = 0;      // " dSEeffectiveness": the same in snow layers
  bool groundwaterFlow = false;     // the groundwater model runs
  int surfaceWaterInteraction = 0;  // 0 off, 1 exfiltration, >= 2 also river infiltration
  bool drains = false;              // the grid "drainage_depth" exists
};

struct SoilColumn {
  SoilColumn(int soilLayers, int snowLayers = 0);
  SoilColumn(const SoilColumn& other);
  SoilColumn& operator=(const SoilColumn& other);

  int SoilLayers() const { return n_; }
  int SnowLayers() const { return nS_; }

  // ---- per-layer state and fluxes, filled by the column solve ----
  LayerArray theta0;       // water content at the start of the sub-step, after the extractions
  LayerArray theta;        // current iterate (UpdateWaterContents)
  LayerArray thetaT;       // tentative content of the layer balance
  LayerArray thetaM;       // relaxed content of the iteration (heads, conductivities, interflow)
  LayerArray thetaMax;     // upper bound of the water content
  LayerArray thetaMin;     // lower bound of the water content
  LayerArray psi0;         // suction (m) of theta0, filled in pass 0 of the heads
  LayerArray H;            // hydraulic head (m)
  LayerArray z;            // interface height (m): z[0] ground surface
  LayerArray dz;           // layer thickness (m)
  LayerArray q;            // interface flux, positive upward
  LayerArray Iflow;        // lateral outflow: interflow plus drain outflow
  LayerArray R;            // river infiltration into the layer
  LayerArray X;            // exfiltration from the layer towards the river
  LayerArray liquidShare;  // liquid share of the water (1 unfrozen .. 0 frozen); read when hasLiquidShare
  LayerArray temperature;  // deg C, heat transfer only
  LayerArray heatConductivity;    // W/(m K)
  LayerArray latentHeat;          // latent heat term of freezing
  LayerArray heatCapacity;        // J/(m3 K)
  LayerArray heatFlux;            // W/m2, positive upward
  LayerArray temperatureStep;     // temperature at the start of the heat step
  LayerArray temperatureChange;   // explicit scheme: change over the heat step
  LayerArray heatLower, heatMain, heatUpper, heatRhs;  // implicit scheme: the tridiagonal rows
  LayerArray thetaFc;      // water content at field capacity (3.45 m suction), soil layers
  LayerArray Bw;           // baseflow exchange of the layer (m/s, + in, - out); [0]: what surfaced (m/s)

  // ---- work and output arrays of the kernels ----
  LayerArray ks;                 // saturated conductivity profile of the flux computation
  LayerArray uptake;             // root uptake per layer (m/s)
  LayerArray evaporation;        // soil evaporation per layer (m/s)
  LayerArray rootShare;          // part of the layer within the root zone / root depth
  LayerArray rootWeight;         // root weights
  LayerArray extraction;         // uptake summed at k, soil evaporation at 0
  LayerArray macroCapacity;      // macropore capacity per layer (m/s)
  LayerArray macroInfiltration;  // macropore infiltration per layer (m/s)

  // ---- cell values ----
  const soilentry* soil = nullptr;  // the cell's soil type
  const soilentry* snow = nullptr;  // the snow type (entry 1 of the snow-type table); null without layered snow
  int top = 0;                      // top interface t: 0 without snow cover; the occupied layers are t + 1 .. n
  double gwLevel = 0;               // G: layer holding the water table (its integer part)
  double gwDistance = 0;            // water-table height minus surface height (negative below the surface)
  bool hasLiquidShare = false;      // heat transfer supplies liquidShare
  bool permafrost = false;          // "PermafrostThawDepth" holds a value for the cell
  double thawDepth = 0;             // m below the surface
  int drainLevel = 0;               // "drainage_level": drain layer, 0 none
  double interflowDensity = 0;      // W of the soil layers (see InterflowDensity)
  double sumR = 0, sumX = 0;        // the cell's total river infiltration and exfiltration (m/s)
  std::array<double, 10> riverTracer{};  // tracer content of infiltrating river water (1..9)

  // The table interval of the last look-up of layer k's row (0: none),
  // which its next look-up tries first. Only a guess that saves the
  // search: no result depends on it, so a const kernel may update it.
  int& Interval(int k) const { return intervals_[static_cast<std::size_t>(k + nS_)]; }

 private:
  static constexpr int kArrays = 36;
  void Bind();
  int n_ = 0, nS_ = 0;
  std::vector<double> storage_;
  mutable std::vector<int> intervals_;
};

// The interflow density of the soil layers of a cell: the channel network
// density of its subbasin, times the cell's slope tangent where that is <= 1.
inline double InterflowDensity(double channelDensity, double tanBeta) {
  return tanBeta <= 1.0 ? channelDensity * tanBeta : channelDensity;
}

}  // namespace unsatzon
