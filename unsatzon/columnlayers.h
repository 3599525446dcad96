// Per-layer look-ups shared by the column kernels: which soil-table record a
// layer of the column reads, and the frozen-share terms of a layer.
#pragma once

#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// The record and table row of one column layer: soil layers (k >= 1) read
// the cell's soil type at row k, snow layers (k <= 0) the snow type at row
// nS + k.
// Its look-ups start from the layer's last table interval.
struct LayerRecord {
  const soilentry* record;
  int row;
  int* interval;

  double Suction(double theta) const { return record->SuctionFromTheta(row, theta, *interval); }
  double Krel(double upperBound, double theta) const {
    return record->KrelFromTheta(row, upperBound, theta, *interval);
  }
  double FieldCapacity() const { return record->FieldCapacity(row); }
  double ThetaSat() const { return record->theta_sat[static_cast<std::size_t>(row)]; }
};

inline LayerRecord RecordOf(const SoilColumn& c, int k) {
  return k >= 1 ? LayerRecord{c.soil, k, &c.Interval(k)} : LayerRecord{c.snow, c.SnowLayers() + k, &c.Interval(k)};
}

// Ice share times its weight in layer k (0 without heat transfer).
inline double IceWeight(const SoilColumn& c, const WaterFlowSettings& set, int k) {
  if (!c.hasLiquidShare) return 0.0;
  return (1.0 - c.liquidShare[k]) * (k >= 1 ? set.soilFreezeEffect : set.snowFreezeEffect);
}

// The frozen-share multiplier of layer k: applied to the water content for
// suctions, and the upper bound of the content in conductivity look-ups.
inline double FrozenMultiplier(const SoilColumn& c, const WaterFlowSettings& set, int k) {
  return 1.0 - IceWeight(c, set, k);
}

}  // namespace unsatzon
