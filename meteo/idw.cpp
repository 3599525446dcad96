#include "meteo/idw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace meteo {

namespace {

// On x86-64 the two IDW operations are also built for AVX2 and AVX-512 (4
// and 8 doubles per vector instead of 2) and the fastest variant the
// machine has is chosen when the program loads. No variant contracts to FMA
// (the file is built without contraction), and all add the sums in the same
// fixed lanes, so they give the same results bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define TARNWELL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define TARNWELL_INLINE_INTO_CLONES __attribute__((always_inline)) inline
#else
#define TARNWELL_VECTOR_CLONES
#define TARNWELL_INLINE_INTO_CLONES inline
#endif

// clang's UndefinedBehaviorSanitizer checks keep the weight loop scalar, and
// clang warns when a loop it was asked to vectorise stays scalar; there the
// request is left out. The loop has no reduction, so either form gives the
// same values.
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define TARNWELL_NO_SIMD_REQUEST
#endif
#endif
#ifdef TARNWELL_NO_SIMD_REQUEST
#define TARNWELL_SIMD_LOOP
#else
#define TARNWELL_SIMD_LOOP _Pragma("omp simd")
#endif

// The weight loops below are written so that the compiler vectorises them:
// every quantity is computed for every station and selected without a
// branch. This file is built with -fno-math-errno and -fno-trapping-math
// (neither changes a result), which lets sqrt and the selects vectorise.

// Base-2 logarithm of a finite x > 0, without branches or masks. x is split
// into 2^k * m with m in [sqrt(1/2), sqrt(2)) by integer arithmetic on its
// bits, and ln(m) = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.1716, by its
// series up to t^19 (the rest is below 3e-17 of the value).
TARNWELL_INLINE_INTO_CLONES double Log2NoBranch(double x) {
  constexpr std::uint64_t kOne = 0x3ff0000000000000ULL;
  constexpr std::uint64_t kShift = kOne - 0x3fe6a09e667f3bcdULL;  // 1.0 minus the bits of sqrt(1/2)
  constexpr double kInvLn2 = 1.4426950408889634;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t shifted = bits + kShift;
  const std::uint64_t biasedK = shifted >> 52;
  const double m = std::bit_cast<double>(bits - (shifted & 0xfff0000000000000ULL) + kOne);
  // biasedK as a double: its bits placed in the mantissa of 2^52.
  const double k = std::bit_cast<double>(biasedK | 0x4330000000000000ULL) - (4503599627370496.0 + 1023.0);
  const double t = (m - 1.0) / (m + 1.0);
  const double z = t * t;
  // 1/3 + z/5 + ... + z^8/19 by Estrin's scheme (short dependency chains).
  const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double p01 = 1.0 / 3.0 + z * (1.0 / 5.0), p23 = 1.0 / 7.0 + z * (1.0 / 9.0);
  const double p45 = 1.0 / 11.0 + z * (1.0 / 13.0), p67 = 1.0 / 15.0 + z * (1.0 / 17.0);
  const double series = (p01 + z2 * p23) + z4 * (p45 + z2 * p67) + z8 * (1.0 / 19.0);
  const double lnM = 2.0 * t + 2.0 * t * z * series;
  return k + lnM * kInvLn2;
}

// 2^y for y in [-1022, 1023], without branches: y = n + f with n an
// integer and |f| <= 1/2 (exact), 2^f = e^r with r = f ln2 by its Taylor
// series to r^13 (the rest is below 5e-18), 2^n put into the exponent bits.
TARNWELL_INLINE_INTO_CLONES double Exp2NoBranch(double y) {
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  constexpr double kLn2 = 0.6931471805599453;
  const double shifted = y + kRound;
  const std::uint64_t nBits = std::bit_cast<std::uint64_t>(shifted);  // n in the low bits
  const double r = (y - (shifted - kRound)) * kLn2;
  // The series by Estrin's scheme.
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double p01 = 1.0 + r, p23 = 0.5 + r * (1.0 / 6.0);
  const double p45 = 1.0 / 24.0 + r * (1.0 / 120.0), p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const double p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0), p1011 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const double p1213 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const double p = (p01 + r2 * p23) + r4 * (p45 + r2 * p67) + r8 * ((p89 + r2 * p1011) + r4 * p1213);
  return p * std::bit_cast<double>((nBits + 1023) << 52);
}

// sq^e for a squared distance sq > 0, as 2^(e log2 sq); exponents below
// -1022 give 0 (pow would give a subnormal weight), above 1023 are cut there.
TARNWELL_INLINE_INTO_CLONES double PowNoBranch(double sq, double e) {
  const double y = e * Log2NoBranch(sq);
  const double clamped = y < -1022.0 ? -1022.0 : (y > 1023.0 ? 1023.0 : y);
  return y < -1022.0 ? 0.0 : Exp2NoBranch(clamped);
}

enum class Weighting { InverseSquare, Inverse, Power };

// Width of the fixed summation lanes. The sums are formed lane by lane in
// the same order whatever the vector width of the variant that runs, so
// every variant (and every machine of a parallel run) gives the same bits.
constexpr int kLanes = static_cast<int>(KeptWeights::kSumLanes);
constexpr int kBlock = 2 * kLanes;

// The settings as the weight of one station uses them.
struct WeightInputs {
  double validFrom, maxDistance, maxSquared, ratio, halfExponent;
};

// The weight of one station at (x, y): 0 when it takes no part (out of
// reach or without a valid value). Scaled multiplies the x difference by
// the anisotropy ratio.
template <Weighting kind, bool Scaled, bool Tested>
TARNWELL_INLINE_INTO_CLONES double StationWeight(double sx, double sy, double v, double x, double y,
                                                 const WeightInputs& in) {
  const double dx = Scaled ? (sx - x) * in.ratio : sx - x;
  const double dy = sy - y;
  double sq = dx * dx + dy * dy;
  sq = sq == 0.0 ? 1.0 : sq;  // a station at the point counts as one unit away
  double w;
  bool inRange;
  if constexpr (kind == Weighting::InverseSquare) {
    inRange = sq <= in.maxDistance;
    w = 1.0 / sq;
  } else if constexpr (kind == Weighting::Inverse) {
    const double d = std::sqrt(sq);
    inRange = d <= in.maxDistance;
    w = 1.0 / d;
  } else {
    inRange = sq <= in.maxSquared;  // the same as sqrt(sq) <= maxDistance
    w = PowNoBranch(sq, in.halfExponent);  // d^-w = sq^(-w/2)
  }
  if constexpr (!Tested) return w;  // every station is in reach with a valid value
  const bool takesPart = inRange && v >= in.validFrom;
  return takesPart ? w : 0.0;
}

// The weights and their sums in one pass: station i adds its weight and
// weight x value to lane i mod kLanes, the lanes are added pairwise at the
// end. A station without weight adds zero: a missing value is a finite
// marker, so its product with the zero weight is zero and the marker never
// shifts the sum. One pass keeps the sums' additions beside the weights'
// divisions, which they would otherwise wait for in a second loop. Without
// Tested every station takes part (the caller knows it): the same weights,
// without their tests.
template <Weighting kind, bool Scaled, bool Tested>
TARNWELL_INLINE_INTO_CLONES double WeightedMean(const double* sx, const double* sy, const StationView& s,
                                                const IdwSettings& p, double x, double y, double* weights) {
  const int n = s.count;
  const double* value = s.value;
  const WeightInputs in{-p.nodataValue, p.maxDistance, p.maxSquaredDistance, p.anisotropyRatio,
                        -0.5 * p.idwWeight};
  double w[kLanes] = {}, wv[kLanes] = {};
  int i = 0;
  // Blocks of two lane widths: the eight weights of a block are one vector
  // of the widest variant (the division dominates the loop, and its cost is
  // per vector), then added to the lanes as two blocks of four in station
  // order: the additions of the four lanes, in their order.
  for (; i + kBlock <= n; i += kBlock) {
    double wk[kBlock];
TARNWELL_SIMD_LOOP
    for (int k = 0; k < kBlock; ++k) {
      wk[k] = StationWeight<kind, Scaled, Tested>(sx[i + k], sy[i + k], value[i + k], x, y, in);
      weights[i + k] = wk[k];
    }
    for (int h = 0; h < kBlock; h += kLanes) {
      for (int k = 0; k < kLanes; ++k) {
        w[k] += wk[h + k];
        wv[k] += wk[h + k] * value[i + h + k];
      }
    }
  }
  for (; i + kLanes <= n; i += kLanes) {
TARNWELL_SIMD_LOOP
    for (int k = 0; k < kLanes; ++k) {
      const double wk = StationWeight<kind, Scaled, Tested>(sx[i + k], sy[i + k], value[i + k], x, y, in);
      weights[i + k] = wk;
      w[k] += wk;
      wv[k] += wk * value[i + k];
    }
  }
  for (int k = 0; i < n; ++i, ++k) {
    const double wk = StationWeight<kind, Scaled, Tested>(sx[i], sy[i], value[i], x, y, in);
    weights[i] = wk;
    w[k] += wk;
    wv[k] += wk * value[i];
  }
  const double sumWeights = (w[0] + w[1]) + (w[2] + w[3]);
  const double sumWeighted = (wv[0] + wv[1]) + (wv[2] + wv[3]);
  if (sumWeights == 0.0) return MissingMarker(p.nodataValue);
  return sumWeighted / sumWeights;
}

template <Weighting kind, bool Scaled>
TARNWELL_INLINE_INTO_CLONES double Weighted(const double* sx, const double* sy, const StationView& s,
                                            const IdwSettings& p, double x, double y, double* weights,
                                            bool allTakePart) {
  return allTakePart ? WeightedMean<kind, Scaled, false>(sx, sy, s, p, x, y, weights)
                     : WeightedMean<kind, Scaled, true>(sx, sy, s, p, x, y, weights);
}

// Every station of the box reach describes is in reach of (x, y): the
// squared distance to the farthest corner, formed as the weight loop forms
// a station's (rounding is monotonic, so no station's comes out larger), is
// within the search radius, and so is 1 (a station at the point).
template <bool Scaled>
TARNWELL_INLINE_INTO_CLONES bool AllInReach(const StationReach& reach, const IdwSettings& p, double x, double y) {
  const auto extent = [&](double low, double high, double at, double scale) {
    const double a = Scaled ? (low - at) * scale : low - at;
    const double b = Scaled ? (high - at) * scale : high - at;
    return std::max(std::fabs(a), std::fabs(b));
  };
  const double dx = extent(reach.xMin, reach.xMax, x, p.anisotropyRatio);
  const double dy = extent(reach.yMin, reach.yMax, y, 1.0);
  const double farthest = std::max(dx * dx + dy * dy, 1.0);
  switch (p.weightCode) {
    case 2000:
      return farthest <= p.maxDistance;
    case 1000:
      return std::sqrt(farthest) <= p.maxDistance;
    default:
      return farthest <= p.maxSquaredDistance;
  }
}

template <bool Scaled>
TARNWELL_INLINE_INTO_CLONES double Dispatch(const double* sx, const double* sy, const StationView& s,
                                            const IdwSettings& p, double x, double y, double* weights,
                                            const StationReach* reach) {
  if (s.count < 1) return MissingMarker(p.nodataValue);
  const bool all = reach && reach->allValid && AllInReach<Scaled>(*reach, p, x, y);
  switch (p.weightCode) {
    case 2000:
      return Weighted<Weighting::InverseSquare, Scaled>(sx, sy, s, p, x, y, weights, all);
    case 1000:
      return Weighted<Weighting::Inverse, Scaled>(sx, sy, s, p, x, y, weights, all);
    default:
      return Weighted<Weighting::Power, Scaled>(sx, sy, s, p, x, y, weights, all);
  }
}

// The largest s with sqrt(s) <= reach: comparing a squared distance with it
// gives exactly the comparison of the distance with the reach.
double SquaredReach(double reach) {
  if (std::isnan(reach) || reach < 0.0) return -1.0;  // no distance is in reach
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double t = std::min(reach * reach, std::numeric_limits<double>::max());
  while (t > 0.0 && std::sqrt(t) > reach) t = std::nextafter(t, 0.0);
  while (t < std::numeric_limits<double>::max() && std::sqrt(std::nextafter(t, kInf)) <= reach)
    t = std::nextafter(t, kInf);
  return t;
}

}  // namespace

IdwSettings MakeIdwSettings(double idwWeight, double maxDistanceAsRead, double anisotropyRatio,
                            double nodataValue) {
  IdwSettings p;
  p.idwWeight = idwWeight;
  // The code as an int; weights beyond its range (or not a number) select
  // the general weighting as any other code would.
  const double code = std::floor(1000.0 * idwWeight);
  p.weightCode = code >= -2e9 && code <= 2e9 ? static_cast<int>(code) : 0;
  p.maxDistance = p.weightCode == 2000 ? maxDistanceAsRead * maxDistanceAsRead : maxDistanceAsRead;
  p.maxSquaredDistance = p.weightCode == 2000 ? p.maxDistance : SquaredReach(maxDistanceAsRead);
  p.anisotropyRatio = anisotropyRatio;
  p.nodataValue = nodataValue;
  return p;
}

StationReach ReachOf(const StationView& s, const IdwSettings& p, bool rotated) {
  StationReach r;
  if (s.count < 1) return r;
  const double* x = rotated ? s.xr : s.x;
  const double* y = rotated ? s.yr : s.y;
  const auto finite = [](double v) { return std::isfinite(v); };
  const double validFrom = -p.nodataValue;
  r.allValid = std::all_of(s.value, s.value + s.count, [&](double v) { return v >= validFrom; }) &&
               std::all_of(x, x + s.count, finite) && std::all_of(y, y + s.count, finite);
  if (!r.allValid) return r;
  const auto [xMin, xMax] = std::minmax_element(x, x + s.count);
  const auto [yMin, yMax] = std::minmax_element(y, y + s.count);
  r.xMin = *xMin, r.xMax = *xMax, r.yMin = *yMin, r.yMax = *yMax;
  return r;
}

TARNWELL_VECTOR_CLONES double InverseDistance(const StationView& s, const IdwSettings& p, double x, double y,
                                              double* weights, const StationReach* reach) {
  return Dispatch<false>(s.x, s.y, s, p, x, y, weights, reach);
}

TARNWELL_VECTOR_CLONES double InverseDistanceAnisotropic(const StationView& s, const IdwSettings& p, double xr,
                                                         double yr, double* weights, const StationReach* reach) {
  return Dispatch<true>(s.xr, s.yr, s, p, xr, yr, weights, reach);
}

void KeptWeights::Keep(std::size_t cell) {
  const double* w = Weights(cell);
  double lanes[kSumLanes] = {};
  std::size_t i = 0;
  for (; i + kSumLanes <= stations; i += kSumLanes)
    for (std::size_t k = 0; k < kSumLanes; ++k) lanes[k] += w[i + k];
  for (std::size_t k = 0; i < stations; ++i, ++k) lanes[k] += w[i];
  weights[cell * stride + stations] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  kept[cell] = 1;
}

bool KeptWeights::BeginStep(const StationView& s, const IdwSettings& p, std::size_t cells) {
  const auto n = static_cast<std::size_t>(std::max(s.count, 0));
  if (n == 0 || cells > kMostDoubles / (n + 1)) {
    *this = KeptWeights{};
    return false;
  }
  // A position that is not a number never compares equal: the weights of
  // such stations are formed again in every step.
  const IdwSettings& q = settings;
  bool same = n == stations && cells == cellCount && p.weightCode == q.weightCode &&
              p.idwWeight == q.idwWeight && p.maxDistance == q.maxDistance &&
              p.maxSquaredDistance == q.maxSquaredDistance && p.anisotropyRatio == q.anisotropyRatio &&
              p.nodataValue == q.nodataValue;
  settings = p;
  const auto compareAndStore = [&same](auto& stored, auto now) {
    same = same && stored == now;
    stored = now;
  };
  positions.resize(4 * n);
  valid.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    compareAndStore(positions[4 * i], s.x[i]);
    compareAndStore(positions[4 * i + 1], s.y[i]);
    compareAndStore(positions[4 * i + 2], s.xr[i]);
    compareAndStore(positions[4 * i + 3], s.yr[i]);
    compareAndStore(valid[i], static_cast<unsigned char>(IsValidStationValue(s.value[i], p.nodataValue)));
  }
  if (same) return true;
  // Weights are kept from the second step with the same stations on: a run
  // whose valid stations change from step to step keeps none.
  stations = n;
  stride = n + 1;
  cellCount = cells;
  weights.resize(stride * cells);
  kept.assign(cells, 0);
  return false;
}

void RotatePoint(double x, double y, double x0, double y0, double slopeRadians, double& xr, double& yr) {
  const double dx = x - x0;
  const double dy = y - y0;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double theta = dx != 0.0 ? std::atan2(dy, dx) : (dy > 0.0 ? kHalfPi : -kHalfPi);
  const double rotated = theta - slopeRadians;
  xr = r * std::cos(rotated) + x0;
  yr = r * std::sin(rotated) + y0;
}

void CheckAnisotropy(diagstream& diag, double slopeRadians, double ratio) {
  if (slopeRadians < -kHalfPi || slopeRadians > kHalfPi) {
    diag << "FATAL: anisotropy slope has to range from -90 to +90 degree \n" << "[end-entry]";
    throw kAnisotropyRange;
  }
  if (ratio <= 0.0 || ratio > 1.0) {
    diag << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen" << "[end-entry]";
    throw kAnisotropyRange;
  }
}

}  // namespace meteo
