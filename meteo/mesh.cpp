/*
 * Derives the spacing and direction of a station mesh and interpolates a cell bilinearly between
 * four corner stations. The mean spacings size the box searches, which start at the station
 * nearest to the cell and step from corner to corner; a corner not found is 0 and sends the
 * interpolation to the inverse distance instead. The corners come either from a scan of the
 * stations per cell or from a table filled once and read through a bucket grid. Both ways share
 * CornerSearch and Quadrant and break distance ties towards the lower index, so they pick the same
 * corners.
 */
#include "meteo/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "app/diagstrm.h"
#include "meteo/idw.h"

namespace meteo {

namespace {

// Lies below the -1000 that the tests here compare with, while a real distance is never negative,
// so the two cannot be confused.
constexpr double kNoNeighbour = -9999;

std::size_t Idx(int i) { return static_cast<std::size_t>(i); }

double Mean(const std::vector<double>& values) {
  double sum = 0;
  int count = 0;
  for (const double v : values) {
    if (v > -1000) {
      sum += v;
      ++count;
    }
  }
  return count > 0 ? sum / count : kNoNeighbour;
}

double SquaredDistance(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  return dx * dx + dy * dy;
}

// Neighbour of every station (0-based, -1 none): the nearest, unless that
// station already chose this one and another candidate costs at most 1 %
// more in squared distance.
std::vector<int> ChooseNeighbours(const StationView& s) {
  // -1 also means "not chosen yet": while station i is handled, only stations before it hold a
  // choice, so the result depends on the file order. With two stations, 0 takes 1, and 1 then
  // finds its only candidate already paired with it and stays at -1.
  std::vector<int> neighbour(Idx(s.count), -1);
  for (int i = 0; i < s.count; ++i) {
    int accepted = -1, last = -1;
    double best = 0, lastS = 0;
    for (int j = 0; j < s.count; ++j) {
      if (j == i) continue;
      const double d2 = SquaredDistance(s.x[i], s.y[i], s.x[j], s.y[j]);
      if (accepted >= 0 && d2 >= best) continue;
      // A candidate that already chose i is remembered here but not accepted, and best stays as it
      // is, so the accepted one can still be weighed against it after the loop.
      last = j;
      lastS = d2;
      if (neighbour[Idx(j)] != i) {
        accepted = j;
        best = d2;
      }
    }
    // With an accepted square of 100, a last one of 98 wins (100 > 98.98), while one of 99.5 does
    // not (100 < 100.495).
    if (accepted >= 0 && best > 1.01 * lastS) accepted = last;
    neighbour[Idx(i)] = accepted;
  }
  return neighbour;
}

// Direction from (x1, y1) to (x2, y2) in degrees, folded into +-90.
double FoldedDirectionDegrees(double x1, double y1, double x2, double y2) {
  // A neighbour to the west lies on the same mesh line as one to the east: 180 degrees folds to 0,
  // and 135 to -45.
  double angle = std::atan2(y2 - y1, x2 - x1);
  if (angle > kHalfPi) angle -= kPi;
  if (angle < -kHalfPi) angle += kPi;
  return angle * 180.0 / kPi;
}

int DirectionBin(double degrees) {
  // Bin k is centred on 10k degrees, and opposite directions share a bin through the modulo 18. -3
  // gives 362, then 2, bin 0; -90 gives 275, bin 27 and so 9, the same as +90 with 95.
  return static_cast<int>(std::floor(std::fmod(degrees + 365.0, 360.0) / 10.0)) % 18;
}

}  // namespace

MeshSpacing CalcAverageStationDistances(diagstream& diag, const StationView& first) {
  diag << "calculating the average east-west and north-south distance to the next station..." << "[end-entry]";
  const auto n = Idx(first.count > 0 ? first.count : 0);
  std::vector<double> right(n, kNoNeighbour), up(n, kNoNeighbour);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double dx = first.xr[j] - first.xr[i], dy = first.yr[j] - first.yr[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // The larger difference decides whether j counts as a neighbour above or to the right; equal
      // ones count as right. Stations below, to the left or at the same position are ignored, so
      // each pair serves one station only.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0 && (d < up[i] || up[i] < -1000)) up[i] = d;
      } else if (dx > 0 && (d < right[i] || right[i] < -1000)) {
        right[i] = d;
      }
    }
  }
  MeshSpacing m;
  // Stations without such a neighbour drop out of the mean: three in a row at 0, 10 and 30 have
  // distances 10, 20 and none, which gives 15.
  m.sx = Mean(right);
  m.sy = Mean(up);
  m.t = 0.25;
  diag << "avg. east-west distance: " << m.sx << " m" << "[end-entry]";
  diag << "avg. north-south distance: " << m.sy << " m" << "[end-entry]";
  return m;
}

MeshOrientation DetectMeshOrientation(const StationView& first) {
  const std::vector<int> neighbour = ChooseNeighbours(first);
  std::vector<double> degrees(neighbour.size());
  int counts[18] = {};
  for (int i = 0; i < first.count; ++i) {
    const int j = neighbour[Idx(i)];
    if (j < 0) continue;  // no neighbour could be accepted: direction undefined
    degrees[Idx(i)] = FoldedDirectionDegrees(first.x[i], first.y[i], first.x[j], first.y[j]);
    ++counts[DirectionBin(degrees[Idx(i)])];
  }
  // The strict comparison lets the lowest bin win a tie; without any direction bin 0 stays the
  // winner and nothing is kept below.
  int winner = 0;
  for (int k = 1; k < 18; ++k)
    if (counts[k] > counts[winner]) winner = k;

  double sum = 0;
  int kept = 0;
  for (int i = 0; i < first.count; ++i) {
    if (neighbour[Idx(i)] < 0) continue;
    const double deg = degrees[Idx(i)];
    if (DirectionBin(deg) != winner) continue;
    // Brings the angle to the scale of the bin centres, 0 to 180, so that -10 becomes 170 for bin
    // 17. Bin 0 straddles the seam: -3 becomes 177 and must go back to -3, or it would be left out
    // of the mean.
    double f = std::fmod(deg + 360.0, 180.0);
    if (winner == 0 && f > 5) f -= 180.0;
    if (f >= 10.0 * winner - 5 && f <= 10.0 * winner + 5) {
      sum += f;
      ++kept;
    }
  }
  double mean = kept > 0 ? sum / kept : 0;
  // Neighbours above one another describe the same mesh as those side by side, a right angle
  // apart: a mean of 92 degrees becomes a tilt of 2.
  if (mean > 45) mean -= 90;
  if (kept > 0 && std::fabs(mean) > 0.001) return {mean, 0.995};
  return {0.0, 1.0};
}

int FindStationInBox(const StationView& first, double x, double y, double dx1, double dx2, double dy1,
                     double dy2) {
  const double x1 = x + dx1, x2 = x + dx2, y1 = y + dy1, y2 = y + dy2;
  for (int i = 0; i < first.count; ++i)
    if (x1 < first.xr[i] && first.xr[i] < x2 && y1 < first.yr[i] && first.yr[i] < y2) return i + 1;
  return 0;
}

namespace {

// The box searches around a station of file (1-based; 0 finds nothing).
class CornerSearch {
 public:
  CornerSearch(const StationView& file, const StationView& first, const MeshSpacing& m)
      : file_(file), first_(first), m_(m) {}
  // With sx = 100 and t = 0.25 this accepts stations 75 to 125 to the right and less than a
  // quarter of sy up or down. If either spacing is -9999, a pair of bounds is reversed in each of
  // the four searches, so no station is found and the result is 0.
  int RightOf(int k) const { return Find(k, m_.sx * (1 - m_.t), m_.sx * (1 + m_.t), -m_.sy * m_.t, m_.sy * m_.t); }
  int LeftOf(int k) const { return Find(k, -m_.sx * (1 + m_.t), -m_.sx * (1 - m_.t), -m_.sy * m_.t, m_.sy * m_.t); }
  int Above(int k) const { return Find(k, -m_.sx * m_.t, m_.sx * m_.t, m_.sy * (1 - m_.t), m_.sy * (1 + m_.t)); }
  int Below(int k) const { return Find(k, -m_.sx * m_.t, m_.sx * m_.t, -m_.sy * (1 + m_.t), -m_.sy * (1 - m_.t)); }

  // Corners when station n (1-based) lies in the given quadrant of the cell:
  // 0 upper-left, 1 lower-left, 2 lower-right, 3 upper-right.
  LookupStations Corners(int n, int quadrant) const {
    LookupStations c;
    switch (quadrant) {
      case 0:
        c.upperLeft = n;
        c.lowerLeft = Below(n);
        // Searches on from the corner just found; if that is 0, Find returns 0 again, so one gap
        // can empty two corners.
        c.lowerRight = RightOf(c.lowerLeft);
        c.upperRight = RightOf(n);
        break;
      case 1:
        c.lowerLeft = n;
        c.upperLeft = Above(n);
        c.upperRight = RightOf(c.upperLeft);
        c.lowerRight = RightOf(n);
        break;
      case 2:
        c.lowerRight = n;
        c.lowerLeft = LeftOf(n);
        c.upperLeft = Above(c.lowerLeft);
        c.upperRight = Above(n);
        break;
      default:
        c.upperRight = n;
        c.upperLeft = LeftOf(n);
        c.lowerLeft = Below(c.upperLeft);
        c.lowerRight = Below(n);
        break;
    }
    return c;
  }

 private:
  int Find(int k, double dx1, double dx2, double dy1, double dy2) const {
    // k may be a number found in first_ but indexes file_ here, so both views must list the same
    // stations in the same order.
    if (k < 1) return 0;
    return FindStationInBox(first_, file_.xr[k - 1], file_.yr[k - 1], dx1, dx2, dy1, dy2);
  }
  const StationView& file_;
  const StationView& first_;
  const MeshSpacing& m_;
};

// Nearest station of (x, y) over the arrays (0-based, -1 when empty); the
// first one wins ties.
int NearestIndex(const double* x, const double* y, int count, double px, double py) {
  int best = -1;
  double bestS = 1e30;
  for (int i = 0; i < count; ++i) {
    const double d2 = SquaredDistance(px, py, x[i], y[i]);
    if (d2 < bestS) {
      bestS = d2;
      best = i;
    }
  }
  return best;
}

// Takes station minus cell and numbers the quadrants as Corners expects. Zero differences count as
// left and below, so a cell exactly on a station has it as its lower-left corner.
int Quadrant(double dx, double dy) {
  if (dx <= 0) return dy > 0 ? 0 : 1;
  return dy <= 0 ? 2 : 3;
}

}  // namespace

LookupStations ChooseLookupStationsForCell(const StationView& file, const StationView& first, const MeshSpacing& m,
                                           double xr, double yr) {
  const int n = NearestIndex(file.xr, file.yr, file.count, xr, yr);
  if (n < 0) return {};
  return CornerSearch(file, first, m).Corners(n + 1, Quadrant(file.xr[n] - xr, file.yr[n] - yr));
}

// Keeps the pointers without copying the coordinates, so the arrays must outlive the index and
// stay unchanged.
NearestPointIndex::NearestPointIndex(const double* x, const double* y, int count)
    : x_(x), y_(y), count_(count > 0 ? count : 0) {
  if (count_ == 0) return;
  double x1 = x[0], y1 = y[0];
  x0_ = x[0];
  y0_ = y[0];
  for (int i = 1; i < count_; ++i) {
    x0_ = std::min(x0_, x[i]);
    y0_ = std::min(y0_, y[i]);
    x1 = std::max(x1, x[i]);
    y1 = std::max(y1, y[i]);
  }
  const double w = x1 - x0_, h = y1 - y0_;
  // 100 points over 200 x 50 get buckets of side 10. Points on one line have no area, so the
  // longer side is divided by the count; if all coincide, the side becomes 1 to avoid dividing by
  // zero.
  size_ = w * h > 0 ? std::sqrt(w * h / count_) : std::max(w, h) / count_;
  if (!(size_ > 0)) size_ = 1;
  // The cap bounds the memory for a very long, narrow set of points; those beyond the last column
  // are clamped into it.
  nx_ = static_cast<int>(std::min(w / size_, 2.0 * count_)) + 1;
  ny_ = static_cast<int>(std::min(h / size_, 2.0 * count_)) + 1;
  const std::size_t buckets = Idx(nx_) * Idx(ny_);
  start_.assign(buckets + 1, 0);
  std::vector<std::size_t> bucketOf(Idx(count_));
  for (int i = 0; i < count_; ++i) {
    bucketOf[Idx(i)] = Idx(BucketRow(y[i])) * Idx(nx_) + Idx(BucketColumn(x[i]));
    // Counting sort: counts go one place further on, so that the running sum turns them into the
    // start of each bucket. fill then advances through a copy while start_ stays intact.
    ++start_[bucketOf[Idx(i)] + 1];
  }
  for (std::size_t b = 0; b < buckets; ++b) start_[b + 1] += start_[b];
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  points_.resize(Idx(count_));
  for (int i = 0; i < count_; ++i) points_[Idx(fill[bucketOf[Idx(i)]]++)] = i;
}

int NearestPointIndex::BucketColumn(double px) const {
  return std::clamp(static_cast<int>(std::floor((px - x0_) / size_)), 0, nx_ - 1);
}
int NearestPointIndex::BucketRow(double py) const {
  return std::clamp(static_cast<int>(std::floor((py - y0_) / size_)), 0, ny_ - 1);
}

int NearestPointIndex::Nearest(double px, double py) const {
  // start_ is empty without points, so the search below must not run.
  if (count_ == 0) return -1;
  const int qi = BucketColumn(px), qj = BucketRow(py);
  int best = -1;
  double bestS = 0;
  const auto visit = [&](int i, int j) {
    const std::size_t b = Idx(j) * Idx(nx_) + Idx(i);
    for (int e = start_[b]; e < start_[b + 1]; ++e) {
      const int k = points_[Idx(e)];
      const double d2 = SquaredDistance(px, py, x_[k], y_[k]);
      // Buckets are not visited in index order, so a tie needs the explicit comparison of indices
      // to let the first point win.
      if (best < 0 || d2 < bestS || (d2 == bestS && k < best)) {
        best = k;
        bestS = d2;
      }
    }
  };
  for (int r = 0;; ++r) {
    const int i1 = qi - r, i2 = qi + r, j1 = qj - r, j2 = qj + r;
    for (int j = std::max(j1, 0); j <= std::min(j2, ny_ - 1); ++j) {
      // Only the border of the block is new in ring r; its inside was searched by the smaller
      // rings.
      const bool edgeRow = j == j1 || j == j2;
      for (int i = std::max(i1, 0); i <= std::min(i2, nx_ - 1); ++i)
        if (edgeRow || i == i1 || i == i2) visit(i, j);
    }
    // Nearest distance that a point outside the searched block can have.
    double bound = 1e300;
    // Sides already at the edge of the grid set no bound, as no bucket lies beyond them. With side
    // 10, x0_ = 0 and px = 14, the first block spans 10 to 20 and leaves 4 to the left and 6 to
    // the right.
    if (i1 > 0) bound = std::min(bound, std::max(0.0, px - (x0_ + i1 * size_)));
    if (i2 < nx_ - 1) bound = std::min(bound, std::max(0.0, x0_ + (i2 + 1) * size_ - px));
    if (j1 > 0) bound = std::min(bound, std::max(0.0, py - (y0_ + j1 * size_)));
    if (j2 < ny_ - 1) bound = std::min(bound, std::max(0.0, y0_ + (j2 + 1) * size_ - py));
    if (bound == 1e300) return best;  // every bucket searched
    // Stops only when the bound is clearly larger: an equally distant point with a lower index may
    // lie in the next ring, and the small factor absorbs rounding of the bucket edges.
    if (best >= 0 && bound * bound * (1 - 1e-9) > bestS) return best;
  }
}

// count_ has to be set before the copies that use it, and nearest_ comes last because it points
// into x_ and y_; the order of the member declarations ensures both. A copied table would still
// point into the source's vectors.
LookupStationTable::LookupStationTable(const StationView& file, const StationView& first, const MeshSpacing& m)
    : count_(file.count > 0 ? file.count : 0),
      x_(file.xr, file.xr + count_),
      y_(file.yr, file.yr + count_),
      corners_(Idx(count_) * 4),
      nearest_(x_.data(), y_.data(), count_) {
  const CornerSearch search(file, first, m);
  for (int n = 0; n < count_; ++n)
    for (int q = 0; q < 4; ++q) corners_[Idx(n) * 4 + Idx(q)] = search.Corners(n + 1, q);
}

LookupStations LookupStationTable::ForCell(double xr, double yr) const {
  const int n = nearest_.Nearest(xr, yr);
  if (n < 0) return {};
  const auto un = Idx(n);
  return corners_[un * 4 + Idx(Quadrant(x_[un] - xr, y_[un] - yr))];
}

double InterpolateBilinear(const StationView& file, const LookupStations& corners, const IdwSettings& idw, double xr,
                           double yr, double* weights) {
  const auto valid = [&](int k) {
    // Turns a number out of range or a station without a valid value into 0, so one test for 0
    // covers every unusable corner.
    return k >= 1 && k <= file.count && IsValidStationValue(file.value[k - 1], idw.nodataValue) ? k : 0;
  };
  const int a = valid(corners.upperRight), b = valid(corners.upperLeft), c = valid(corners.lowerLeft),
            d = valid(corners.lowerRight);
  // Four equal corners would make hx and hy 0, so the station's own value is returned before that
  // test.
  if (a != 0 && a == b && a == c && a == d) return file.value[a - 1];
  if (a == 0 || b == 0 || c == 0 || d == 0) return InverseDistanceAnisotropic(file, idw, xr, yr, weights);
  const double hx = file.xr[a - 1] - file.xr[b - 1];
  const double hy = file.yr[c - 1] - file.yr[b - 1];
  if (hx == 0 || hy == 0) return InverseDistanceAnisotropic(file, idw, xr, yr, weights);
  const double h = (xr - file.xr[b - 1]) / hx;
  // hy is negative when C lies below B, as is the numerator, so l grows downwards. With B at (0,
  // 100), A at (100, 100), C at (0, 0) and the cell at (25, 75), h and l are both 0.25, and A, B,
  // C and D weigh 0.1875, 0.5625, 0.1875 and 0.0625.
  const double l = (yr - file.yr[b - 1]) / hy;
  return BilinearValue(file.value[a - 1], file.value[b - 1], file.value[c - 1], file.value[d - 1], h, l);
}

}  // namespace meteo
