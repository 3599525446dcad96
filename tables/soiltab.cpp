// Table building and the non-inline look-ups of a soil type.
#include <algorithm>
#include <cmath>

#include "tables/soiltab.h"

// Needs count and the layer's parameters. A changed count reallocates the blocks and empties every
// row, so all layers must then be built again.
void soilentry::MakeRetentionTables(int i) {
  KrelTableLast = RetentionTableLast = TableLast;
  const int rows = count + 1;
  if (RetentionThetaTable.Rows() != rows) {
    RetentionThetaTable.Assign(rows, TableLast + 1);
    KrelThetaTable.Assign(rows, TableLast + 1);
    KrelTable.Assign(rows, TableLast + 1);
    rowsNeverRise = true;
  }
  const double ts = theta_sat[i], tr = theta_res[i], a = alpha[i], n = Par_n[i], m = Par_m[i], tau = Par_tau[i];
  double* rt = RetentionThetaTable[i];
  double* kt = KrelThetaTable[i];
  double* kr = KrelTable[i];
  // Element 0 repeats saturation, so that interval 0, which means no earlier look-up, holds no
  // water content that a look-up would search for.
  rt[0] = kt[0] = kt[1] = ts;
  // The last element is set to the residual content instead of the formula's value, so the curve
  // ends exactly at theta_res, with conductivity 0, at 150 m.
  rt[TableLast] = kt[TableLast] = tr;
  for (int k = 1; k < TableLast; ++k) {
    const double se = std::pow(1.0 / (1.0 + std::pow(a * SuctionTable[k], n)), m);
    const double theta = (ts - tr) * se + tr;
    rt[k] = kt[k] = theta;
    // With alpha * h = 1, n = 2 and m = 0.5, se is 0.707 and inner 0.293; a tau of 0.5 then gives
    // a relative conductivity of about 0.072.
    const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    kr[k] = std::pow(se, tau) * inner * inner;
  }
  kr[0] = kr[1];
  kr[TableLast] = 0.0;
  // The negated comparison makes a NaN count as a rise. One such row turns off the
  // remembered-interval shortcut for all layers of this soil.
  const auto neverRises = [](const double* t) {
    for (int k = 1; k < TableLast; ++k)
      if (!(t[k] >= t[k + 1])) return false;
    return true;
  };
  rowsNeverRise = rowsNeverRise && neverRises(rt) && neverRises(kt);
}

// Run this after count and FreezeSteps are final: the look-ups index the rows by FreezeSteps, so a
// later change would no longer match their length.
void soilentry::AllocateFreezingTables() {
  const int rows = count + 1;
  LiquidShareTable.Assign(rows, FreezeSteps + 1);
  LiquidSlopeTable.Assign(rows, FreezeSteps + 1);
  FreezeDepressionTable.Assign(rows, FreezeSteps + 1);
}

// Column k stands for the temperature k * dT, which is negative: with a limit of -10 and 1000
// steps, column 250 is -2.5 °C. The depression row is indexed by relative water content instead,
// from dry to saturated.
void soilentry::MakeFreezingCurve(int i, double factor) {
  const int steps = FreezeSteps;
  const double dT = TFreezeLimit / steps;
  const double a0 = alpha[i], n = Par_n[i], m = Par_m[i];
  double* share = LiquidShareTable[i];
  double* slope = LiquidSlopeTable[i];
  double* depression = FreezeDepressionTable[i];
  share[0] = 1.0;
  slope[0] = 0.0;
  double sMax = 0.0, tMax = 0.0;
  for (int k = 1; k <= steps; ++k) {
    const double t = k * dT;
    const double a = std::fabs(t * factor * a0);
    share[k] = std::pow(1.0 / (1.0 + std::pow(a, n)), m);
    slope[k] = n * m * a0 * factor * std::pow(a, n - 1.0) * std::pow(1.0 + std::pow(a, n), -m - 1.0);
    if (slope[k] > sMax) {
      sMax = slope[k];
      tMax = t;
    }
  }
  // The freezing-point shift of drier water: the temperature at which the
  // slope reaches the fraction j/N of its peak on the cold side of the peak.
  const double A = 1.15 + 0.15, B = A - 1.15, C = A - 1.0;
  // The search starts at the cold end and stops at the first slope that reaches the target, then
  // interpolates. If the slope at the limit already reaches it, t stays at the limit.
  for (int j = 0; j <= steps; ++j) {
    const double target = j * (1.0 / steps) * sMax;
    double t = steps * dT;
    if (slope[steps] < target) {
      int k = steps - 1;
      while (k > 0 && slope[k] < target) --k;
      const double denom = slope[k] - slope[k + 1];
      const double w = denom != 0.0 ? (target - slope[k + 1]) / denom : 1.0;
      t = (w * k + (1.0 - w) * (k + 1)) * dT;
    }
    // Temperatures are negative, so tMax <= t means not colder than the peak. The three pieces
    // join without a jump: for tMax = -1, t = -1 gives 0, -1.1 gives -0.05, -1.3 gives -0.15 and
    // -2 gives -0.85. Readers take the magnitude.
    if (tMax <= t)
      depression[j] = 0.0;
    else if (A * tMax <= t)
      depression[j] = t - (1.0 + (t - tMax) * B / (tMax * C)) * tMax;
    else
      depression[j] = t - 1.15 * tMax;
  }
}

void soilentry::LiquidFraction(int i, double t, double th, double& share, double& slope) const {
  const double tl = TFreezeLimit;
  const int steps = FreezeSteps;
  share = 1.0;
  slope = 0.0;
  if (t > 0.0) return;
  share = 0.0;
  if (t <= tl) return;
  const double* depression = FreezeDepressionTable[i];
  const double range = theta_sat[i] - theta_res[i];
  // A layer without pore range counts as saturated.
  const double r = range > 0.0 ? (th - theta_res[i]) / range * steps : steps;
  double d;
  // Written so that a NaN also lands here and is never cast to an index.
  if (!(r >= 0.0))
    d = depression[0];
  else if (r < steps) {
    const int k = static_cast<int>(r);
    const double w = r - k;
    d = (1.0 - w) * depression[k] + w * depression[k + 1];
  } else {
    d = depression[steps];
  }
  // The shift makes the layer act warmer than it is, so drier soil stays liquid to lower
  // temperatures.
  const double te = t + std::fabs(d);
  if (te >= 0.0) {
    share = 1.0;
    return;
  }
  // Both te and tl are negative, so s is a positive column position: te = -2.503 with limit -10
  // and 1000 steps gives 250.3, column 250 with weight 0.3 on the next. The preset last interval
  // keeps the read inside the row if rounding brings s up to steps.
  const double s = te * steps / tl;
  int lower = steps - 1, upper = steps;
  double w = s - std::floor(s);
  if (s < steps) {
    lower = static_cast<int>(s);
    upper = lower + 1;
    w = s - lower;
  }
  share = w * LiquidShareTable[i][upper] + (1.0 - w) * LiquidShareTable[i][lower];
  slope = w * LiquidSlopeTable[i][upper] + (1.0 - w) * LiquidSlopeTable[i][lower];
}

void soilentry::GetLiquidWaterFractions(int o, double* share, double* slope, const double* temperature,
                                        const double* theta) const {
  for (int i = 1; i <= count; ++i) LiquidFraction(i, temperature[o + i], theta[o + i], share[o + i], slope[o + i]);
}

void soilentry::GetLiquidWaterShares(double* share, const double* temperature, const double* theta) const {
  double slope = 0;
  for (int i = 1; i <= count; ++i) LiquidFraction(i, temperature[i], theta[i], share[i], slope);
}

void soilentry::GetLiquidWaterSlopes(double* slope, const double* temperature, const double* theta) const {
  double share = 0;
  for (int i = 1; i <= count; ++i) {
    LiquidFraction(i, temperature[i], theta[i], share, slope[i]);
    // Where nothing or everything is liquid, no phase change is under way, so the slope is forced
    // to 0.
    if (share >= 1.0 || share <= 0.0) slope[i] = 0.0;
  }
}

void soilentry::GetHeatCapacity(int o, const double* temperature, double* capacity, const double* liquidShare,
                                const double* additive, double rhoWater, double cWater, double cIce0, double cIce20,
                                const double* theta) const {
  for (int i = 1; i <= count; ++i) {
    const double t = temperature[o + i];
    double ci;
    // The heat capacity of ice is linear between 0 and -20 °C and constant outside: at -5 °C it is
    // 0.75 * cIce0 + 0.25 * cIce20.
    if (t < -20.0)
      ci = cIce20;
    else if (t >= 0.0)
      ci = cIce0;
    else
      ci = (t / 20.0 + 1.0) * cIce0 + (t / -20.0) * cIce20;
    const double l = liquidShare[o + i];
    // Ice is weighted with the density of water too, so theta counts as the water equivalent of
    // both phases.
    capacity[o + i] = ((1.0 - l) * ci + l * cWater) * theta[o + i] * rhoWater + DryDensity[i] * DryHeatCapacity[i] +
                      additive[o + i];
  }
}

// Reads the same row as LiquidFraction but takes the content already scaled to 0 to 1; values
// outside, and NaN, get an end of the row.
double soilentry::GetFreezingPointDepression(int i, double relativeContent) const {
  const double* d = FreezeDepressionTable[i];
  const double x = relativeContent * FreezeSteps;
  if (!(x >= 0.0)) return std::fabs(d[0]);
  if (x >= FreezeSteps) return std::fabs(d[FreezeSteps]);
  const int k = static_cast<int>(x);
  const double w = x - k;
  return std::fabs((1.0 - w) * d[k] + w * d[k + 1]);
}

void soilentry::FrozenConductivities(double* out, const double* l, const double* theta, const double* thetaRef) const {
  for (int i = 1; i <= count; ++i) {
    // Without liquid shares the saturated conductivity is returned, not reduced for water content.
    if (!l) {
      out[i] = ksat[i];
      continue;
    }
    // Without a reference content the layer counts as at its reference.
    double d = thetaRef[i] > 0.0 ? theta[i] / thetaRef[i] : 1.0;
    if (d > 1.0) d = 1.0;
    if (d <= 0.0) d = 0.001;
    double k = ksat[i] * KrelFromTheta(i, 1.0, theta[i]);
    // KrelFromTheta can return 0 for dry soil, which has no logarithm.
    if (k <= 0.0) k = 1e-23;
    const double frozen = (1.0 - l[i]) * d;
    // Interpolates in the logarithm between the unfrozen value and the frozen minimum. With l =
    // 0.5 and d = 0.8 the frozen weight is 0.4; k = 1e-6 and a minimum of -20 then give
    // exp(-16.29), about 8.4e-8.
    out[i] = std::exp(std::log(k) * (1.0 - frozen) + frozen * lnKMinFrozenSoil);
  }
}
