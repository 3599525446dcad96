#include "meteo/idw.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "app/diagstrm.h"

namespace meteo {

namespace {

// The weight loops below are written so that the compiler vectorises them:
// every quantity is computed for every station and selected without a
// branch. This file is built with -fno-math-errno and -fno-trapping-math
// (neither changes a result), which lets sqrt and the selects vectorise.

// Natural logarithm of a finite x > 0, without branches or masks. x is split
// into 2^k * m with m in [sqrt(1/2), sqrt(2)) by integer arithmetic on its
// bits, and log(m) = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.1716, by its
// series up to t^23 (remainder below 1e-19). Error within a few units in the
// last place.
inline double LogNoBranch(double x) {
  constexpr std::uint64_t kOne = 0x3ff0000000000000ULL;
  constexpr std::uint64_t kShift = kOne - 0x3fe6a09e667f3bcdULL;  // 1.0 minus the bits of sqrt(1/2)
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t shifted = bits + kShift;
  const std::uint64_t biasedK = shifted >> 52;
  const double m = std::bit_cast<double>(bits - (shifted & 0xfff0000000000000ULL) + kOne);
  // biasedK as a double: its bits placed in the mantissa of 2^52.
  const double k = std::bit_cast<double>(biasedK | 0x4330000000000000ULL) - 4503599627370496.0 - 1023.0;
  const double t = (m - 1.0) / (m + 1.0);
  const double z = t * t;
  double series = 1.0 / 23.0;
  series = series * z + 1.0 / 21.0;
  series = series * z + 1.0 / 19.0;
  series = series * z + 1.0 / 17.0;
  series = series * z + 1.0 / 15.0;
  series = series * z + 1.0 / 13.0;
  series = series * z + 1.0 / 11.0;
  series = series * z + 1.0 / 9.0;
  series = series * z + 1.0 / 7.0;
  series = series * z + 1.0 / 5.0;
  series = series * z + 1.0 / 3.0;
  const double logM = 2.0 * t + 2.0 * t * z * series;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 split so that k * kLn2Hi is exact
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  return k * kLn2Hi + (logM + k * kLn2Lo);
}

// e^y for y in [-708, 709], without branches: y = k ln2 + r with
// |r| <= ln2 / 2, e^r by its Taylor series to r^13 (remainder below 5e-18),
// 2^k put into the exponent bits. Error within a few units in the last place.
inline double ExpNoBranch(double y) {
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
  constexpr double kInvLn2 = 1.4426950408889634;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const double shifted = y * kInvLn2 + kRound;
  const double k = shifted - kRound;
  const std::uint64_t kBits = std::bit_cast<std::uint64_t>(shifted);  // k in the low bits
  const double r = (y - k * kLn2Hi) - k * kLn2Lo;
  double p = 1.0 / 6227020800.0;  // 1/13!
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const double scale = std::bit_cast<double>((kBits + 1023) << 52);
  return p * scale;
}

enum class Weighting { InverseSquare, Inverse, Power };

// The weight loop of both IDW operations; Scaled multiplies the x
// difference by the anisotropy ratio.
template <Weighting kind, bool Scaled>
double WeightedMean(const double* sx, const double* sy, const StationView& s, const IdwSettings& p, double x,
                    double y, double* weights) {
  const int n = s.count;
  const double* value = s.value;
  const double validFrom = -p.nodataValue;
  const double maxDistance = p.maxDistance;
  const double ratio = p.anisotropyRatio;
  const double halfExponent = -0.5 * p.idwWeight;
  double sumWeights = 0.0;
  double sumWeighted = 0.0;
#pragma omp simd reduction(+ : sumWeights, sumWeighted)
  for (int i = 0; i < n; ++i) {
    const double v = value[i];
    const double dx = Scaled ? (sx[i] - x) * ratio : sx[i] - x;
    const double dy = sy[i] - y;
    double sq = dx * dx + dy * dy;
    sq = sq == 0.0 ? 1.0 : sq;  // a station at the point counts as one unit away
    double w;
    bool inRange;
    if constexpr (kind == Weighting::InverseSquare) {
      inRange = sq <= maxDistance;
      w = 1.0 / sq;
    } else if constexpr (kind == Weighting::Inverse) {
      const double d = std::sqrt(sq);
      inRange = d <= maxDistance;
      w = 1.0 / d;
    } else {
      const double d = std::sqrt(sq);
      inRange = d <= maxDistance;
      // d^-w = e^(-w/2 ln sq); below e^-708 the weight underflows to 0.
      const double exponent = halfExponent * LogNoBranch(sq);
      const double clamped = exponent < -708.0 ? -708.0 : (exponent > 709.0 ? 709.0 : exponent);
      w = exponent < -708.0 ? 0.0 : ExpNoBranch(clamped);
    }
    const bool takesPart = inRange && v >= validFrom;
    w = takesPart ? w : 0.0;
    weights[i] = w;
    sumWeights += w;
    sumWeighted += takesPart ? w * v : 0.0;  // a missing value never enters the sum
  }
  if (sumWeights == 0.0) return MissingMarker(p.nodataValue);
  return sumWeighted / sumWeights;
}

template <bool Scaled>
double Dispatch(const double* sx, const double* sy, const StationView& s, const IdwSettings& p, double x,
                double y, double* weights) {
  if (s.count < 1) return MissingMarker(p.nodataValue);
  switch (p.weightCode) {
    case 2000:
      return WeightedMean<Weighting::InverseSquare, Scaled>(sx, sy, s, p, x, y, weights);
    case 1000:
      return WeightedMean<Weighting::Inverse, Scaled>(sx, sy, s, p, x, y, weights);
    default:
      return WeightedMean<Weighting::Power, Scaled>(sx, sy, s, p, x, y, weights);
  }
}

}  // namespace

IdwSettings MakeIdwSettings(double idwWeight, double maxDistanceAsRead, double anisotropyRatio,
                            double nodataValue) {
  IdwSettings p;
  p.idwWeight = idwWeight;
  p.weightCode = static_cast<int>(std::floor(1000.0 * idwWeight));
  p.maxDistance = p.weightCode == 2000 ? maxDistanceAsRead * maxDistanceAsRead : maxDistanceAsRead;
  p.anisotropyRatio = anisotropyRatio;
  p.nodataValue = nodataValue;
  return p;
}

double InverseDistance(const StationView& s, const IdwSettings& p, double x, double y, double* weights) {
  return Dispatch<false>(s.x, s.y, s, p, x, y, weights);
}

double InverseDistanceAnisotropic(const StationView& s, const IdwSettings& p, double xr, double yr,
                                  double* weights) {
  return Dispatch<true>(s.xr, s.yr, s, p, xr, yr, weights);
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
    throw 54;
  }
  if (ratio <= 0.0 || ratio > 1.0) {
    diag << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen" << "[end-entry]";
    throw 54;
  }
}

}  // namespace meteo
