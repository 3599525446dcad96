/*
 * Mirrors the gains and losses of a cell's snow storage in its stack of layers. UpdateLayeredSnow
 * reads the index of the highest filled layer and hands it by reference to AddSnow or RemoveSnow,
 * which shift it as layers fill or empty. It then rebuilds the solid sum in level 0 and stores the
 * index for the next call. FindInconsistency reads the columns and changes nothing.
 */
#include "snow/layeredsnow.h"

#include <algorithm>

#include "app/statebounds.h"

namespace snow {

namespace {

constexpr double kWaterDensity = 1000;  // kg/m³: mm of water per m of layer

double Thickness(double d) { return d == kEmptyLayer ? 0.0 : d; }

void AddSnow(const LayeredSnowProfile& p, LayeredSnowCell& cell, double amount, double T, int& k) {
  // An empty pack comes in with k = layers + 1, so filling starts at the lowest layer.
  k = std::min(k, p.layers);
  while (amount > 0 && k >= 1) {
    double taken = amount;
    // Layer 1 has no thickness limit: it takes whatever the layers below have no room for, which
    // ends the loop.
    if (k > 1) {
      const double room = (p.maxThickness[k] - Thickness(cell.thickness[k])) * p.newDensity[k];
      if (room <= 0) {
        --k;
        continue;
      }
      taken = std::min(amount, room);
    }
    if (cell.temperature) {
      const double fresh = std::min(T + p.freshSnowOffset, 0.0);
      const double old = cell.solid[k];
      // The mean is weighted by the solid mass before the addition, so this must precede the
      // change of solid[k].
      cell.temperature[k] = old > 0 ? (fresh * taken + cell.temperature[k] * old) / (old + taken) : fresh;
    }
    cell.solid[k] += taken;
    cell.thickness[k] = Thickness(cell.thickness[k]) + taken / p.newDensity[k];
    cell.density[k] =
        cell.thickness[k] == 0 ? 0.0 : (cell.liquid[k] + cell.solid[k]) / (cell.thickness[k] * kWaterDensity);
    amount -= taken;
    if (k > 1 && amount > 0) --k;
  }
}

void RemoveSnow(const LayeredSnowProfile& p, LayeredSnowCell& cell, double amount, int& k) {
  while (amount > 0 && k <= p.layers) {
    if (amount >= cell.solid[k]) {
      amount -= cell.solid[k];
      cell.solid[k] = 0;
      // The water of an emptied layer leaves the stack for level 0 and does not enter the layer
      // below.
      cell.liquid[0] += cell.liquid[k];
      cell.liquid[k] = 0;
      cell.density[k] = kEmptyLayer;
      cell.thickness[k] = kEmptyLayer;
      if (cell.temperature) cell.temperature[k] = kEmptyLayer;
      ++k;
    } else {
      cell.solid[k] -= amount;
      // The density is kept, so the layer thins in proportion to the mass it loses.
      cell.thickness[k] = (cell.solid[k] + cell.liquid[k]) / cell.density[k] / kWaterDensity;
      amount = 0;
    }
  }
}

}  // namespace

void UpdateLayeredSnow(const LayeredSnowProfile& p, LayeredSnowCell& cell, double f, double a, double T) {
  const int L = p.layers;
  int k = statebounds::ClampedIndex(*cell.upperIndex, 1, L + 1);
  if (a >= 0) {
    if (a * f > 0) AddSnow(p, cell, a * f, T, k);
  } else {
    RemoveSnow(p, cell, -a * f, k);
  }
  double sum = 0;
  for (int i = 1; i <= L; ++i) sum += cell.solid[i];
  cell.solid[0] = sum;
  *cell.upperIndex = k;
}

LayerInconsistency FindInconsistency(const LayeredSnowCell& cell, int layers) {
  LayerInconsistency found;
  for (int i = 1; i < layers && found.solidGap == 0; ++i)
    if (cell.solid[i] > 0 && cell.solid[i + 1] <= 0) found.solidGap = i;
  for (int j = 1; j < layers && found.liquidWithoutSolid == 0; ++j)
    if (cell.liquid[j] > 0 && cell.solid[j] <= 0) found.liquidWithoutSolid = j;
  return found;
}

}  // namespace snow
