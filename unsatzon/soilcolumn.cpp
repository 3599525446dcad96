/*
 * Allocates one zeroed block for the per-layer arrays of a column and points the named views into
 * it, so that layer numbers, negative ones for snow included, index it directly. Construction and
 * assignment size the block first and call Bind last, since the views are raw pointers into it.
 */
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

SoilColumn::SoilColumn(int soilLayers, int snowLayers)
    : n_(soilLayers),
      nS_(snowLayers),
      storage_(static_cast<std::size_t>(kArrays) * static_cast<std::size_t>(soilLayers + snowLayers + 1), 0.0),
      intervals_(static_cast<std::size_t>(soilLayers + snowLayers + 1), 0) {
  Bind();
}

SoilColumn::SoilColumn(const SoilColumn& other) { *this = other; }

SoilColumn& SoilColumn::operator=(const SoilColumn& other) {
  if (this == &other) return *this;
  soil = other.soil;
  snow = other.snow;
  top = other.top;
  gwLevel = other.gwLevel;
  gwDistance = other.gwDistance;
  hasLiquidShare = other.hasLiquidShare;
  permafrost = other.permafrost;
  thawDepth = other.thawDepth;
  drainLevel = other.drainLevel;
  interflowDensity = other.interflowDensity;
  sumR = other.sumR;
  sumX = other.sumX;
  riverTracer = other.riverTracer;
  n_ = other.n_;
  nS_ = other.nS_;
  storage_ = other.storage_;
  intervals_ = other.intervals_;
  // The vector assignment may have replaced the block the views point into; copying the other
  // column's views would alias its storage.
  Bind();
  return *this;
}

void SoilColumn::Bind() {
  const std::size_t stride = static_cast<std::size_t>(n_ + nS_ + 1);
  LayerArray* arrays[kArrays] = {&theta0, &theta, &thetaT, &thetaM, &thetaMax, &thetaMin, &psi0, &H,
                                 &z, &dz, &q, &Iflow, &R, &X, &liquidShare, &temperature, &heatConductivity, &latentHeat,
                                 &heatCapacity, &heatFlux, &temperatureStep, &temperatureChange, &heatLower, &heatMain, &heatUpper, &heatRhs, &thetaFc, &Bw, &ks,
                                 &uptake, &evaporation, &rootShare, &rootWeight, &extraction, &macroCapacity,
                                 &macroInfiltration};
  // With n_ = 3 and nS_ = 2 the stride is 6: theta, array 1, has layer 0 at element 8 and spans 6
  // (layer -2) to 11.
  for (int a = 0; a < kArrays; ++a)
    *arrays[a] = LayerArray(storage_.data() + static_cast<std::size_t>(a) * stride + static_cast<std::size_t>(nS_));
}

}  // namespace unsatzon
