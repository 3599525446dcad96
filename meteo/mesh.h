// Kernels of the regular station mesh: the mean station spacing, the
// orientation of the mesh, the box search, the four corner stations of a
// cell's mesh cell and the bilinear interpolation between them (methods 5 to
// 8). Coordinates are the rotated ones of the station view (xr, yr) and of
// the cell, except for the orientation, which works on the plain x, y.
#pragma once

#include <vector>

#include "meteo/stations.h"

class diagstream;

namespace meteo {

struct IdwSettings;  // meteo/idw.h

// Mean distance from a station to its nearest neighbour to the right (sx) and
// above (sy); -9999 when no station has such a neighbour. t is the share of
// the spacing that the box searches allow.
struct MeshSpacing {
  double sx = -9999, sy = -9999, t = 0.25;
};

// Computes sx and sy from the rotated coordinates of the first station file
// and logs the progress text and both means.
MeshSpacing CalcAverageStationDistances(diagstream& diag, const StationView& first);

// Direction of the station mesh from the plain coordinates: slopeDegrees and
// ratio 0.995 for a tilted mesh, slope 0 and ratio 1 for an axis-parallel one
// (the ratio only switches the rotation on). The caller stores both in its
// settings in place of the user's ellipse and converts the slope to radians.
struct MeshOrientation {
  double slopeDegrees = 0;
  double ratio = 1.0;
};
MeshOrientation DetectMeshOrientation(const StationView& first);

// The first station of first (in file order) with x + dx1 < xr < x + dx2 and
// y + dy1 < yr < y + dy2 (all strict), as a 1-based number; 0 when none.
int FindStationInBox(const StationView& first, double x, double y, double dx1, double dx2, double dy1,
                     double dy2);

// The corners of a cell's mesh cell, 1-based station numbers, 0 = none.
struct LookupStations {
  int upperRight = 0, upperLeft = 0, lowerLeft = 0, lowerRight = 0;
};

// Corners of the mesh cell around the rotated cell position (xr, yr): the
// nearest station of file (first wins ties) and the three others found by
// box searches over first, centred on the stations of file. One pass over
// the stations per call; for whole grids use LookupStationTable.
LookupStations ChooseLookupStationsForCell(const StationView& file, const StationView& first, const MeshSpacing& m,
                                           double xr, double yr);

// Nearest of a set of points (first one on equal distances) through a
// uniform grid of buckets with about one point each, searched ring by ring.
class NearestPointIndex {
 public:
  NearestPointIndex(const double* x, const double* y, int count);
  // 0-based index of the nearest point, -1 when there is none.
  int Nearest(double px, double py) const;

 private:
  int BucketColumn(double px) const;
  int BucketRow(double py) const;
  const double* x_;
  const double* y_;
  int count_ = 0;
  double x0_ = 0, y0_ = 0, size_ = 1;
  int nx_ = 1, ny_ = 1;
  std::vector<int> start_;   // bucket b holds points_[start_[b] .. start_[b + 1] - 1]
  std::vector<int> points_;  // ascending within a bucket
};

// The same choice for many cells: the corners only depend on the nearest
// station and the quadrant the cell lies in, so they are found once per
// station and quadrant, and a cell costs only a bucketed nearest-station
// search. Gives the same corners as ChooseLookupStationsForCell.
class LookupStationTable {
 public:
  LookupStationTable(const StationView& file, const StationView& first, const MeshSpacing& m);
  LookupStationTable(const LookupStationTable&) = delete;
  LookupStationTable& operator=(const LookupStationTable&) = delete;
  LookupStations ForCell(double xr, double yr) const;

 private:
  int count_ = 0;
  std::vector<double> x_, y_;              // rotated coordinates of file
  std::vector<LookupStations> corners_;    // 4 per station: by quadrant
  NearestPointIndex nearest_;              // over x_, y_
};

// Value at the rotated cell position (xr, yr) of file from the corners:
// bilinear between the four corner values; a corner that is 0 or has no
// valid value, or a degenerate mesh cell, gives InverseDistanceAnisotropic of
// file instead. weights: scratch of at least file.count doubles.
double InterpolateBilinear(const StationView& file, const LookupStations& corners, const IdwSettings& idw, double xr,
                           double yr, double* weights);

// Pure bilinear step: corner values vA (upper-right), vB (upper-left), vC
// (lower-left), vD (lower-right) at the shares h (from B towards A) and l
// (from B towards C).
inline double BilinearValue(double vA, double vB, double vC, double vD, double h, double l) {
  return vA * h * (1 - l) + vB * (1 - h) * (1 - l) + vC * (1 - h) * l + vD * h * l;
}

// Value + gradient x z of the two-file methods; the missing marker of
// nodataValue when either part is not a valid value.
inline double CombineWithGradient(double value, double gradient, double z, double nodataValue) {
  if (!IsValidStationValue(value, nodataValue) || !IsValidStationValue(gradient, nodataValue))
    return MissingMarker(nodataValue);
  return value + gradient * z;
}

}  // namespace meteo
