#include "unsatzon/snowlayers.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace unsatzon {

namespace {

constexpr double kEmpty = -9999;
using units::kMmPerM;
constexpr double kLeastSolid = 0.05;   // mm: a level with less solid water disappears
constexpr double kCompaction = 0.8;    // below this share of the dry density a level compacts
constexpr double kThinLevel = 0.25;    // below this share of its layer thickness a level merges

class Pack {
 public:
  Pack(SoilColumn& c, SnowLevels l, const SnowLayerSettings& s) : c_(c), l_(l), s_(s), S_(c.SnowLayers()) {}

  double Update() {
    for (int i = 1; i <= S_; ++i) {
      const int k = Layer(i);
      if (c_.theta[k] < 0.0 && (i == 1 || c_.theta[k - 1] < 0.0)) {
        Empty(i);
        continue;
      }
      const double water = c_.theta[k] * kMmPerM * c_.dz[k];
      double liquid = c_.liquidShare[k] * water;
      const double solid = (1.0 - c_.liquidShare[k]) * water;
      if (solid > kLeastSolid) {
        Keep(i, solid, liquid);
      } else {
        released_ += std::max(0.0, liquid);
        Empty(i);
        if (i > 1) {
          MoveDown(i);
          SplitTop();
        }
      }
    }
    if (S_ > 1) Compact();
    return released_;
  }

 private:
  int Layer(int i) const { return i - S_; }
  bool Exists(int i) const { return c_.theta[Layer(i)] >= 0.0; }
  const soilentry& Type() const { return *c_.snow; }

  void Empty(int i) {
    const int k = Layer(i);
    l_.density[i] = c_.dz[k] = c_.temperature[k] = c_.theta[k] = kEmpty;
    l_.solid[i] = l_.liquid[i] = 0.0;
  }

  void Copy(int to, int from) {
    const int a = Layer(to), b = Layer(from);
    l_.solid[to] = l_.solid[from];
    l_.liquid[to] = l_.liquid[from];
    l_.density[to] = l_.density[from];
    c_.dz[a] = c_.dz[b];
    c_.temperature[a] = c_.temperature[b];
    c_.theta[a] = c_.theta[b];
    c_.liquidShare[a] = c_.liquidShare[b];
  }

  // Levels above i move down one: level j takes level j - 1 (levels 1 and 2 then alike).
  void MoveDown(int i) {
    for (int j = i; j >= 2; --j) Copy(j, j - 1);
  }

  // After a move levels 1 and 2 hold the same: a level 2 thicker than the
  // snow type's first layer gives level 1 the part above that thickness with
  // its share of the water; otherwise level 1 is emptied.
  void SplitTop() {
    if (S_ < 2) return;
    const int k1 = Layer(1), k2 = Layer(2);
    const double top = Type().thickness[1];
    const double whole = c_.dz[k2];
    if (!(whole > top)) {
      Empty(1);
      return;
    }
    const double dz1 = whole - top, dz2 = top;
    const double share = dz1 / (dz1 + dz2);
    const double solid = l_.solid[2], liquid = l_.liquid[2];
    l_.solid[1] = share * solid;
    l_.liquid[1] = share * liquid;
    l_.solid[2] = solid - l_.solid[1];
    l_.liquid[2] = liquid - l_.liquid[1];
    c_.dz[k1] = dz1;
    c_.dz[k2] = dz2;
    for (int i : {1, 2}) {
      const int k = Layer(i);
      c_.theta[k] = (l_.solid[i] + l_.liquid[i]) / (kMmPerM * c_.dz[k]);
      l_.density[i] = c_.theta[k];
    }
  }

  // A level that keeps solid water: melting thins it, excess liquid drains,
  // the pores bound the liquid.
  void Keep(int i, double solid, double liquid) {
    const int k = Layer(i);
    const double oldSolid = l_.solid[i], oldTotal = l_.solid[i] + l_.liquid[i];
    if (oldSolid > solid && c_.theta[k] >= c_.thetaMax[k]) c_.dz[k] *= solid / oldSolid;
    const double holding = s_.holdingCapacity * solid;
    if (liquid > holding) {
      released_ += liquid - holding;
      liquid = holding;
      const double B = solid + liquid > 0.0 ? liquid / (solid + liquid) : 1.0;
      c_.liquidShare[k] = B;
      c_.temperature[k] = B > 0.0 && B < 1.0 ? LiquidShareTemperature(i, B) : c_.temperature[k] - 2.0;
      if (oldTotal > 0.0) c_.dz[k] *= (solid + liquid) / oldTotal;
    }
    const double pores = std::max(0.0, c_.thetaMax[k] * c_.dz[k] * kMmPerM - solid);
    if (liquid > pores) {
      released_ += liquid - pores;
      liquid = pores;
    }
    l_.solid[i] = solid;
    l_.liquid[i] = liquid;
    Recompute(i);
  }

  void Recompute(int i) {
    const int k = Layer(i);
    const double water = l_.solid[i] + l_.liquid[i];
    c_.theta[k] = std::min(1.0, water / (c_.dz[k] * kMmPerM));
    l_.density[i] = std::min(1.0, water / c_.dz[k] / kMmPerM);
  }

  // The temperature at which the level's freezing curve holds the liquid share B.
  double LiquidShareTemperature(int i, double B) const {
    const std::size_t row = static_cast<std::size_t>(i);
    const double n = Type().Par_n[row], m = Type().Par_m[row], alpha = Type().alpha[row];
    return -std::pow(std::pow(1.0 - B, 1.0 / m), 1.0 / n) / (s_.temperatureFactor * alpha * std::pow(B, 1.0 / (m * n)));
  }

  // From the bottom level up while levels exist: a level lighter than its
  // snow type's density under a wet one compacts to it, and merges with the
  // level above when that leaves it thin.
  void Compact() {
    for (int i = S_; i >= 2 && Exists(i); --i) {
      const int k = Layer(i);
      const std::size_t row = static_cast<std::size_t>(i);
      const double rho = Type().DryDensity[row] / kMmPerM;
      if (!(l_.density[i] < kCompaction * rho) || !(c_.theta[k - 1] > 0.0)) continue;
      const double water = l_.solid[i] + l_.liquid[i];
      l_.density[i] = rho;
      c_.dz[k] = water / rho / kMmPerM;
      if (c_.dz[k] < kThinLevel * Type().thickness[row]) Merge(i);
    }
  }

  // Level i takes level i - 1: heat-capacity weighted temperature, summed
  // thickness and water; the levels above move down and the top one splits.
  void Merge(int i) {
    const int k = Layer(i), a = k - 1;
    const double Sa = l_.solid[i - 1], La = l_.liquid[i - 1], S = l_.solid[i], L = l_.liquid[i];
    const double cI = s_.iceCapacity, cW = s_.waterCapacity;
    const double heat = cI * (Sa + S) + cW * (La + L);
    if (heat > 0.0)
      c_.temperature[k] = ((cI * Sa + cW * La) * c_.temperature[a] + (cI * S + cW * L) * c_.temperature[k]) / heat;
    c_.dz[k] += c_.dz[a];
    l_.solid[i] = Sa + S;
    l_.liquid[i] = La + L;
    Recompute(i);
    if (i - 1 > 1) {
      MoveDown(i - 1);
      SplitTop();
    } else {
      Empty(1);
    }
  }

  SoilColumn& c_;
  SnowLevels l_;
  const SnowLayerSettings& s_;
  const int S_;
  double released_ = 0;
};

}  // namespace

double UpdateSnowLayers(SoilColumn& c, SnowLevels levels, const SnowLayerSettings& set) {
  return Pack(c, levels, set).Update();
}

}  // namespace unsatzon
