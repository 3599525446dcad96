/*
 * Computes the overland flow of one cell, with no state kept between calls: everything passes
 * through the arguments and the caller's arrays. FlowDirection gives kind, slope and aspect,
 * FlowWeights turns them into shares, and Velocities turns shares and depth into velocities and
 * fluxes. The velocity iteration asks for a new Strickler coefficient in each pass, because
 * roughness can depend on velocity and depth. CrossingTime then yields the limit from which the
 * inner step length, step count and refresh step follow.
 */
#include "lateral/surfrout/overland.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"

namespace overland {

namespace {

constexpr double kRadiansPerDegree = 0.017453;  // the rounding of the cosine split
using units::kDegreesPerRadian;
constexpr double kDiagonalOfDirection = 1.414;  // distance factor of the steepest descent
constexpr double kDiagonal = 1.4142135;
constexpr double kMinShare = 1e-4;
// Serves as the smallest level drop and also as the velocity threshold in CrossingTime, so a
// change affects both.
constexpr double kMinDrop = 1e-5;
constexpr double kGravity = 9.8159;
constexpr double kEightG = 78.5272;
constexpr double kMinDepth = 1e-4;
constexpr double kStartVelocity = 0.1;
constexpr double kExponent = 0.66667;
constexpr double kMinStrickler = 0.001;

inline double Distance(int d, double c) { return IsDiagonal(d) ? kDiagonal * c : c; }

// Directions that go round: 8 before 1, 1 after 8.
inline int Before(int d) { return d == 1 ? 8 : d - 1; }
inline int After(int d) { return d == 8 ? 1 : d + 1; }

// Drop rule of a cell without a usable main direction; returns the main direction.
int DropWeights(const Window& w, int method, double* weights) {
  double candidate[9] = {};
  double sum = 0;
  int best = 0;
  for (int d = 1; d <= 8; ++d) {
    if (!w.usable[d]) continue;
    const double drop = w.level[0] - w.dropLevel[d];
    if (!(drop > kMinDrop)) continue;
    candidate[d] = IsDiagonal(d) ? drop / kDiagonal : drop;
    sum += candidate[d];
    // A tie keeps the lower direction number. Without any lower neighbour best stays 0, which
    // matches no direction below, so all weights become 0.
    if (best == 0 || candidate[d] > candidate[best]) best = d;
  }
  const bool spread = method == 1 || method == 3;
  // Drops of 0.3 north and 0.1414 north-east become 0.3 and 0.1 per cell length: methods 1 and 3
  // give 0.75 and 0.25, the others 1 to north.
  for (int d = 1; d <= 8; ++d) weights[d] = spread ? (sum > 0 ? candidate[d] / sum : 0.0) : (d == best ? 1.0 : 0.0);
  return best;
}

// Avoids the NaN that pow gives for a negative base with a fractional exponent.
double PowerOrZero(double x, double e) { return x > 0 ? std::pow(x, e) : 0.0; }

// The velocity iteration v = k h^(2/3) sqrt(S), with the depth from the
// discharge q (h = q / v / width) or, in the fixed-depth pass, fixed at
// fixedDepth (first pass always).
struct Iteration {
  double v = 0, h = 0, k = 0;
};

// The start velocity must be above 0, as the first depth divides by it. The returned h and k
// belong to the mean velocity of the last pass, v to its result.
Iteration Iterate(double start, double q, double width, double fixedDepth, double sqrtS, const CellLanduse& lu,
                  const Settings& s, bool fixedDepthPass) {
  Iteration it;
  double vPrev = start, vCur = start;
  it.h = fixedDepthPass ? fixedDepth : q / start / width;
  it.k = StricklerCoefficient(lu, start, it.h, sqrtS, s);
  // Both velocities start equal, so pass 0 is let through without the error test. The fixed-depth
  // pass runs at least once even with a step limit of 0; otherwise the start velocity would be
  // returned.
  for (int pass = 0; (std::fabs(vPrev - vCur) > s.maxErrorVelocity || pass == 0) &&
                     (pass < s.maxStepsVelocity || (fixedDepthPass && pass == 0));
       ++pass) {
    // Averaging the last two velocities damps swings between a deep, fast and a shallow, slow
    // estimate.
    const double vMean = (vPrev + vCur) / 2;
    it.h = fixedDepthPass ? fixedDepth : (vMean > 0 ? q / vMean / width : fixedDepth);
    it.k = StricklerCoefficient(lu, vMean, it.h, sqrtS, s);
    vPrev = vCur;
    vCur = it.k * PowerOrZero(it.h, kExponent) * sqrtS;
  }
  it.v = vCur;
  return it;
}

}  // namespace

// Applies the same test as DropWeights, so it is true exactly when that rule finds a direction;
// keep the two in step.
bool HasLowerNeighbour(const Window& w) {
  for (int d = 1; d <= 8; ++d)
    if (w.usable[d] && w.level[0] - w.dropLevel[d] > kMinDrop) return true;
  return false;
}

Direction FlowDirection(const Window& w) {
  Direction out;
  if (w.river) {
    out.kind = 1;
    return out;
  }
  if (!w.interior) return out;
  out.kind = 2;
  const double c = w.cellSize;
  double best = 0;
  int bestDirection = 0, ties = 0;
  for (int d = 1; d <= 8; ++d) {
    const double slope = (w.level[0] - w.level[d]) / (IsDiagonal(d) ? kDiagonalOfDirection * c : c);
    // The first direction is taken even with a negative slope, so a cell below all its neighbours
    // reports a negative steepest descent.
    if (bestDirection == 0 || slope > best) {
      best = slope;
      bestDirection = d;
      ties = 1;
    } else if (slope == best) {
      ++ties;
    }
  }
  out.slope = best;
  if (ties == 1) {
    out.aspect = (bestDirection - 1) * 45.0;
    return out;
  }
  // Several equally steep directions give no single aspect, so it comes from the central
  // differences. With east higher by gx > 0 and gy = 0 the aspect is 180 - 0 + 90 = 270, due west.
  const double gx = (w.level[3] - w.level[7]) / (2 * c);
  const double gy = (w.level[1] - w.level[5]) / (2 * c);
  if (gx != 0)
    out.aspect = 180 - std::atan(gy / gx) * kDegreesPerRadian + 90 * (gx > 0 ? 1 : -1);
  else
    out.aspect = gy > 0 ? 180 : 0;
  return out;
}

int FlowWeights(const Window& w, int method, int& kind, double slope, double aspect, double curvature,
                double* weights) {
  for (int d = 1; d <= 8; ++d) weights[d] = 0.0;
  if (kind == 2 && slope != 0) {
    // Brings the sector around north together: an aspect of 350 becomes -10, so k is 0, the main
    // direction 1 and dev -10.
    const double a = aspect > 337.5 ? aspect - 360 : aspect;
    const int k = static_cast<int>(std::floor((a + 22.5) / 45));
    const int main = k + 1;
    weights[main] = 1.0;
    if (method == 1 || method == 3) {
      const double dev = a - 45.0 * k;
      const double beta = (45 - std::fabs(dev)) * kRadiansPerDegree;
      double m = std::cos(dev * kRadiansPerDegree);
      double p = dev > 0 ? std::fabs(std::cos(beta) * m) : std::fabs(std::sin(beta) * m);
      double q = dev > 0 ? std::fabs(std::sin(beta) * m) : std::fabs(std::cos(beta) * m);
      if (m < kMinShare) m = 0;
      if (p < kMinShare) p = 0;
      if (q < kMinShare) q = 0;
      // With dev 0 the parts are 1, 0.707 and 0.707, their sum 2.414 and the shares about 0.414,
      // 0.293 and 0.293.
      const double sum = m + p + q;
      weights[main] = sum > 0 ? m / sum : 0.0;
      // With positive curvature the side directions stay at 0, and the division by the sum below
      // raises the main share back to 1.
      if (curvature <= 0 && sum > 0) {
        weights[Before(main)] = p / sum;
        weights[After(main)] = q / sum;
      }
    }
    double sum = 0;
    for (int d = 1; d <= 8; ++d) {
      // A higher neighbour loses its share, which the division below spreads over the rest; an
      // equal level keeps its share here.
      if (weights[d] > 0 && w.level[d] > w.level[0]) weights[d] = 0;
      sum += weights[d];
    }
    if (sum > 0) {
      for (int d = 1; d <= 8; ++d) weights[d] /= sum;
      return main;
    }
    // No share survived, so the drop rule decides; the changed kind also keeps Velocities from
    // using the slope across the cell.
    kind = 3;
  }
  return DropWeights(w, method, weights);
}

// Residue-covered soil uses a power law in the Reynolds number, row crops add stem drag to the
// soil's friction, and other land use returns K_ST. Results that are not positive and finite
// become kMinStrickler, so callers get a usable coefficient.
double StricklerCoefficient(const CellLanduse& lu, double v, double h, double sqrtSlope, const Settings& s) {
  const LanduseParams& p = *lu.params;
  if (p.cultivation == 1) {
    const double Re = 4000000.0 * v * h;
    const double* coeff = Re < 20000 ? p.coeff1 : p.coeff2;
    const double k = 1.0 / (coeff[0] * std::pow(100.0 * lu.residueCover, coeff[1]) / std::pow(Re, coeff[2]));
    return k > 0 && std::isfinite(k) ? k : kMinStrickler;
  }
  if (p.cultivation != 2) return p.K_ST;
  // The negated comparisons also catch NaN; past this line v and h are positive, as RowCropDrag
  // needs for its divisions.
  if (!(lu.stemDiameter >= 0.001) || !(h >= s.minDepthCropRoughness) || !(v > 0) || !(h > 0)) return p.K_ST;
  const double lambda = RowCropDrag(p, lu.stemDiameter, v, h, sqrtSlope, s).lambda;
  if (lambda == 0) return p.K_ST;
  const double h3 = std::pow(h, 0.3333);
  // Adds the friction of soil and stems. With K_ST 10, h3 1 and lambda 0.785272 both parts are
  // equal, the quotient is 50 and k falls to 7.07.
  const double underRoot = kEightG / (h3 * (kEightG / (p.K_ST * p.K_ST * h3) + lambda));
  return underRoot > 0 && std::isfinite(underRoot) ? std::sqrt(underRoot) : kMinStrickler;
}

double DragCoefficient(double ReP, double highReynoldsDrag) {
  // At 800 the power gives about 0.999 and so meets the constant 1.0; the later limits are real
  // steps.
  if (ReP < 800) return 3.07 * std::pow(ReP, -0.168);
  if (ReP < 8000) return 1.0;
  if (ReP < 10000) return 1.2;
  return highReynoldsDrag;
}

StemDrag RowCropDrag(const LanduseParams& p, double dP, double v, double h, double sqrtSlope, const Settings& s) {
  StemDrag out;
  const double cW = DragCoefficient(dP * v * 1000000.0, p.C_WR);
  out.cW = cW;
  // Caps sqrtSlope at v * v / (25 * cW); since 0.04 is 1/25, both branches agree at the switch.
  const double I = cW * sqrtSlope / (v * v) > 0.04 ? v * v / (25 * cW) : sqrtSlope;
  double A = 50 * dP;
  if (A > s.maxErrorANL && s.maxStepsANL > 0) {
    // Fixed-point iteration from 50 stem diameters; when the step limit is reached the last
    // estimate is used.
    for (int i = 0; i < s.maxStepsANL; ++i) {
      const double next = cW * 128.9 * dP * std::pow(1 + A * kGravity * I / (0.5 * v * v), -2.14);
      const double change = std::fabs(next - A);
      A = next;
      if (change <= s.maxErrorANL) break;
    }
  }
  out.wakeLength = A;
  const double wakeWidth = 0.24 * std::pow(A, 0.59) * std::pow(cW * dP, 0.41);
  const double t1 = std::pow(A / p.distX, -0.48);
  const double t2 = std::pow(wakeWidth / p.distY, 1.1);
  // At least five stem diameters keep B - dP above 0 and r at most 1.25.
  const double B = std::max(5 * dP, p.distY);
  const double r = B / (B - dP);
  const double r3 = r * r * r;
  double Fr = v / std::sqrt(kGravity * h);
  // Limits r3 * Fr to 2/3; for r = 1.25, r3 is 1.953 and Fr at most about 0.341. The lower bound
  // of 0.05 that follows protects the division by FrMin squared.
  if (r3 * Fr > 0.666) Fr = 2 / (3 * r3);
  const double FrMin = std::max(Fr, 0.05);
  // Equals 1 minus the start value 0.6 and remains when no iteration steps are allowed.
  double delta = 0.4;
  if (s.maxStepsANL > 0) {
    double x = 0.6;
    for (int i = 0; i < s.maxStepsANL; ++i) {
      const double y = (x - r) * 2 * FrMin / (x * x - 1);
      delta = 1 - y;
      if (std::fabs(x - y) <= 1e-4) break;
      x = y;
    }
  }
  out.delta = delta;
  out.lambda = 4 * h * dP / (B * p.distX) * (cW * 1.31 * (1.15 * t1 + 0.5 * t2) + delta * 2 / (FrMin * FrMin));
  return out;
}

double InnerStepLength(double S, double courant, double minStep, double maxStep) {
  if (!(courant > 0) || !std::isfinite(courant)) return minStep;
  // The added 1 keeps the step below the limit even when it divides S: 600 s with a limit of 100 s
  // gives 600 / 7 = 85.7 s.
  const double step = S / (std::trunc(S / courant) + 1);
  if (step < minStep) return minStep;
  return step > maxStep ? maxStep : step;
}

// An exact division still adds one: S 60 and step 20 give 4.
int InnerStepCount(double S, double step) { return static_cast<int>(std::trunc(S / step)) + 1; }

int NextRefreshStep(int current, int K, double S, double maxStep) {
  // Moves on by the inner steps that fit into maxStep: K 12, S 600 and maxStep 100 add 2. With a
  // step of at most maxStep, K exceeds S / maxStep, so the result always advances.
  return static_cast<int>(std::trunc(current + K / (S / maxStep)));
}

void Velocities(const Window& w, int method, int kind, const double* weights, double depth, const CellLanduse& lu,
                double criticalShear, const Settings& s, double* velocity, double* flux) {
  const double c = w.cellSize;
  flux[0] = 0;
  double lastQ1 = 0;
  for (int d = 1; d <= 8; ++d) {
    const double drop = w.level[0] - w.level[d];
    // The Strickler methods limit the discharge by the drop (Q1 below): a
    // neighbour at the cell's level or above takes nothing, even where the
    // weights gave it a share.
    const bool carries = weights[d] > 0 && depth > 0 && (method == 5 || drop > 0);
    if (!carries) {
      velocity[d] = 0;
      flux[d] = 0;
      continue;
    }
    const double start = velocity[d] > 0 ? velocity[d] : kStartVelocity;
    const double distance = Distance(d, c);
    double S = drop / distance;
    // Where the neighbour's level reaches the cell's ground, the slope is taken across the cell,
    // from the opposite neighbour over twice the distance.
    if (kind == 2 && w.elevation <= w.level[d]) S = (w.level[Opposite(d)] - w.level[d]) / (2 * distance);
    const double sqrtS = S > 0 ? std::sqrt(S) : 0.0;
    const double width = distance;
    const double Q1 = 2 * c * c * weights[d] * drop / s.maxSubTimeStep;
    const double Q2 = c * c * weights[d] * depth / s.maxSubTimeStep;
    // With c 10, weight 0.5, drop 0.05, depth 0.02 and maxSubTimeStep 10, Q1 is 0.5 and Q2 0.1, so
    // the water present limits the discharge.
    const double Q = std::min(Q1, Q2);
    lastQ1 = Q1;
    double v = 0, h = 0, F = 1;
    if (method == 5) {
      v = std::min(10 * PowerOrZero(depth, kExponent) * sqrtS, distance / (20 * s.minSubTimeStep));
      h = depth;
    } else {
      Iteration it = Iterate(start, Q, width, depth, sqrtS, lu, s, false);
      F = s.concentrationFactor;
      const double K = lu.params->K_ST;
      // When the shear reaches the critical value, F times the discharge is iterated over the same
      // width; dividing the flux by F below undoes this concentration.
      if (F > 1 && 9815 * it.h * S * std::pow(it.k / K, 1.5) >= criticalShear)
        it = Iterate(it.v > 0 ? it.v : start, F * Q, width, depth * F, sqrtS, lu, s, false);
      else
        F = 1;
      // The flow cannot be deeper than the water on the cell, so the velocity is computed again
      // with the depth held at depth * F.
      if (it.h / F > depth) it = Iterate(it.v > 0 ? it.v : start, 0, width, depth * F, sqrtS, lu, s, true);
      v = it.v;
      h = it.h;
    }
    // A velocity of 0 also makes the next call start again from kStartVelocity, so a NaN is not
    // carried on.
    if (h < kMinDepth || !std::isfinite(v)) v = h = 0;
    velocity[d] = v;
    flux[d] = v * width * h / F;
    flux[0] += flux[d];
  }
  // One common ratio shrinks the fluxes and never raises them, so their proportions stay; method 5
  // has its own velocity limit instead.
  if (method != 5 && flux[0] > 0) {
    const double ratio = std::min(lastQ1, c * c * depth / s.maxSubTimeStep) / flux[0];
    if (ratio < 1)
      for (int d = 1; d <= 8; ++d)
        if (flux[d] > 0) flux[d] *= ratio;
  }
}

// A result of 8 means that no share moved noticeably; 0.50 to 0.52 is not counted as stable.
int StableWeightCount(const double* before, const double* after) {
  int n = 0;
  for (int d = 1; d <= 8; ++d)
    if (std::fabs(after[d] - before[d]) <= 0.01) ++n;
  return n;
}

double CrossingTime(const double* weights, const double* velocity, double cellSize) {
  // Without a flowing direction this huge value makes InnerStepLength start from the whole of S,
  // which its bounds then limit.
  double t = 1e36;
  for (int d = 1; d <= 8; ++d)
    if (weights[d] > kMinShare && velocity[d] > kMinDrop) t = std::min(t, cellSize / velocity[d]);
  return t;
}

}  // namespace overland
