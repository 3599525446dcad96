// Inverse-distance weighting of station values at a point, plain and on the
// rotated coordinates of an anisotropy ellipse, and the set-up helpers of
// the anisotropy (rotation of a point, check of slope and ratio).
#pragma once

#include <cstddef>
#include <vector>

#include "meteo/stations.h"

class diagstream;

namespace meteo {

struct IdwSettings {
  double idwWeight = 2.0;
  int weightCode = 2000;           // floor(1000 * idwWeight): 2000 weights 1/d^2, 1000 weights 1/d
  double maxDistance = 1e20;       // squared while weightCode == 2000
  // The largest squared distance s with sqrt(s) <= maxDistance (set by
  // MakeIdwSettings), so that the general weighting needs no square root.
  double maxSquaredDistance = 1e40;
  double anisotropyRatio = 1.0;    // b/a of the ellipse, 0 < ratio <= 1
  double nodataValue = 9999.0;     // positive bound of valid station values
};

// Derives the weighting code and stores the maximum distance as the kernels
// compare it (squared for the code 2000).
IdwSettings MakeIdwSettings(double idwWeight, double maxDistanceAsRead, double anisotropyRatio,
                            double nodataValue);

// What a record's stations let the weighting skip: the box the stations
// lie in (plain or rotated coordinates) and whether every value is valid.
// Where every value is valid and every station of the box is in reach of a
// point, the weights there are formed without their tests (the same bits).
struct StationReach {
  bool allValid = false;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};
// The reach of the stations' current values; valid for as long as the
// values and positions stay as they are.
StationReach ReachOf(const StationView& s, const IdwSettings& p, bool rotated);

// IDW at (x, y) from the plain station coordinates. weights: the caller's
// buffer of at least s.count doubles; entry i receives the weight of station
// i (0 when it takes no part). Returns the missing marker when no station
// gets a weight. reach: ReachOf(s, p, false) for the stations as they are,
// or null.
double InverseDistance(const StationView& s, const IdwSettings& p, double x, double y, double* weights,
                       const StationReach* reach = nullptr);

// IDW at the rotated point (xr, yr) from the rotated station coordinates,
// the x difference scaled by the anisotropy ratio; reach as ReachOf(s, p, true).
double InverseDistanceAnisotropic(const StationView& s, const IdwSettings& p, double xr, double yr,
                                  double* weights, const StationReach* reach = nullptr);

// The weights of the inverse distance kept per cell from step to step. They
// depend only on the stations' positions and on which of their values are
// valid; a step with the same ones takes each cell's mean from its kept
// weights and their sum: the same operations in the same order as weighting
// the stations again, so the same bits.
class KeptWeights {
 public:
  // At most this many doubles are kept (8 bytes each).
  static constexpr std::size_t kMostDoubles = std::size_t{1} << 23;

  // Prepares a step of cells 0 .. cells - 1 for the stations as they are.
  // True when the stations' positions (plain and rotated), the validity of
  // their values, the settings and the cells are those of the step before:
  // the weights kept then stay, and those of this step may be kept. False
  // otherwise, with the weights forgotten (the step weights without them),
  // and when the weights would exceed kMostDoubles or there is no station.
  bool BeginStep(const StationView& s, const IdwSettings& p, std::size_t cells);
  // Room for the weights of a cell (the weights buffer of InverseDistance).
  double* Weights(std::size_t cell) { return weights.data() + cell * stride; }
  bool IsKept(std::size_t cell) const { return kept[cell] != 0; }
  // The weights of the cell were formed in this step: their sum is kept
  // with them, and they hold from now on.
  void Keep(std::size_t cell);
  // The mean of the values by the cell's kept weights, as InverseDistance
  // gives it (the missing marker when no station has a weight).
  double Mean(std::size_t cell, const double* value) const {
    const double* w = weights.data() + cell * stride;
    const double sumWeights = w[stations];
    if (sumWeights == 0.0) return MissingMarker(settings.nodataValue);
    double wv[kSumLanes] = {};
    std::size_t i = 0;
    for (; i + kSumLanes <= stations; i += kSumLanes)
      for (std::size_t k = 0; k < kSumLanes; ++k) wv[k] += w[i + k] * value[i + k];
    for (std::size_t k = 0; i < stations; ++i, ++k) wv[k] += w[i] * value[i];
    return ((wv[0] + wv[1]) + (wv[2] + wv[3])) / sumWeights;
  }

  // The lanes of the inverse distance's sums: station i adds to lane i mod 4.
  static constexpr std::size_t kSumLanes = 4;

 private:
  std::size_t stations = 0, stride = 0, cellCount = 0;
  IdwSettings settings;
  std::vector<double> positions;     // x, y, xr, yr of every station
  std::vector<unsigned char> valid;  // 1: the station's value is valid
  std::vector<double> weights;       // per cell the stations' weights and their sum
  std::vector<unsigned char> kept;   // per cell
};

// Rotates (x, y) about (x0, y0), the lower-left corner of the grid, by
// -slopeRadians, so that the main axis of the ellipse becomes the x axis.
void RotatePoint(double x, double y, double x0, double y0, double slopeRadians, double& xr, double& yr);

// Checks the ellipse of the anisotropy; logs the FATAL text and throws 54
// when the slope lies outside +-90 degrees or the ratio outside (0, 1].
void CheckAnisotropy(diagstream& diag, double slopeRadians, double ratio);

}  // namespace meteo
