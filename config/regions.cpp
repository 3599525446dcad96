// Region weight grids of the regional superposition: every basin cell gets
// up to three regions with weights that blend them over a transition zone.
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diagstrm.h"
#include "app/progressline.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "config/defltuzr.h"
#include "config/derived.h"
#include "config/derivedname.h"

// ---------------------------------------------------------------- distance transform

namespace {

// Lower envelope of parabolas (Felzenszwalb and Huttenlocher) along one line.
void DistanceLine(const double* f, double* d, int n, int* v, double* z) {
  // v[0..k] holds the positions of the parabolas in the envelope, and parabola v[k] is the lowest
  // from z[k] to z[k + 1]. The caller provides n entries for v and n + 1 for z, as each parabola
  // needs a right border too.
  int k = 0;
  v[0] = 0;
  z[0] = -std::numeric_limits<double>::infinity();
  z[1] = std::numeric_limits<double>::infinity();
  for (int q = 1; q < n; ++q) {
    if (f[q] >= kFar) continue;
    // This happens only while the start entry at position 0 is still far; the first finite sample
    // takes its place.
    if (f[v[k]] >= kFar) {
      v[k] = q;
      continue;
    }
    double s = 0;
    while (true) {
      // Position where the parabolas of q and v[k] cross. With f = 0 at positions 0 and 4 it is 16
      // / 8 = 2, the midpoint. If the crossing lies at or before z[k], parabola v[k] is nowhere
      // the lowest and is dropped.
      s = ((f[q] + double(q) * q) - (f[v[k]] + double(v[k]) * v[k])) / (2.0 * (q - v[k]));
      if (s > z[k] || k == 0) break;
      --k;
    }
    if (s <= z[k]) {
      v[k] = q;  // k == 0 and the new parabola lies below everywhere
      continue;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = std::numeric_limits<double>::infinity();
  }
  // No sample on the line is finite, so the whole line stays far; a later pass in the other
  // direction can still fill it.
  if (f[v[0]] >= kFar) {
    for (int q = 0; q < n; ++q) d[q] = kFar;
    return;
  }
  // k only moves forward while q grows, so this sweep stays linear in n.
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double dq = q - v[k];
    d[q] = dq * dq + f[v[k]];
  }
}

}  // namespace

// Works in place on a row-major grid with 0 at the source cells and kFar elsewhere, and leaves
// squared distances in cells. The columns go first, then the rows add their part: a source 3 rows
// and 4 columns away gives 9, then 9 + 16 = 25.
void SquaredDistanceTransform(std::vector<double>& f, int rows, int cols) {
#pragma omp parallel num_threads(parloop::Threads(std::max(rows, cols), static_cast<double>(f.size())))
  {
    const int n = std::max(rows, cols);
    // Declared inside the parallel region, so each thread has its own buffers. Their length is the
    // longer side, which serves both passes.
    std::vector<double> in(static_cast<std::size_t>(n)), out(in), z(static_cast<std::size_t>(n) + 1);
    std::vector<int> v(static_cast<std::size_t>(n));
#pragma omp for schedule(static)
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) in[r] = f[static_cast<std::size_t>(r) * cols + c];
      DistanceLine(in.data(), out.data(), rows, v.data(), z.data());
      for (int r = 0; r < rows; ++r) f[static_cast<std::size_t>(r) * cols + c] = out[r];
    }
#pragma omp for schedule(static)
    // The row pass needs finished columns; the implicit barrier at the end of the loop above
    // ensures that.
    for (int r = 0; r < rows; ++r) {
      double* line = f.data() + static_cast<std::size_t>(r) * cols;
      // DistanceLine still reads f while it writes d, so the two must not overlap and the row is
      // copied first.
      std::copy(line, line + cols, in.begin());
      DistanceLine(in.data(), line, cols, v.data(), z.data());
    }
  }
}

// ---------------------------------------------------------------- weights

void BlendThreeRegions(double g, double d2, double d3, double& w1, double& w2, double& w3) {
  // Non-positive distances become 1 so that the reciprocals below stay finite.
  const auto positive = [](double t) { return t > 0 ? t : 1.0; };
  const double e = positive(g - std::min(d2, d3)), f2 = positive(d2 + g), f3 = positive(d3 + g);
  const double m = std::min({e, f2, f3});
  // For m between 0 and g, k runs from 0.2 / g to 0.45 / g. Distances up to g make each reciprocal
  // at least 0.5 / g, so all three regions keep a positive share and the sum s is not zero. With g
  // = 10 and d2 = d3 = 5, e is 5, f2 and f3 are 15, and the weights come to about 0.69, 0.16 and
  // 0.16.
  const double k = (0.9 - 0.5 * std::cos(1.5707963 * m / g)) / (2 * g);
  const double u1 = std::max(0.0, 1 / e - k), u2 = std::max(0.0, 1 / f2 - k), u3 = std::max(0.0, 1 / f3 - k);
  const double s = u1 + u2 + u3;
  w1 = u1 / s;
  w2 = u2 / s;
  // Rounding can push the sum just above 1; this keeps w3 from turning negative.
  if (w1 + w2 > 1) w2 = 1 - w1;
  w3 = 1 - w1 - w2;
}

namespace {

// The nearest cell found so far for one neighbouring region. region 0 means none found; weight
// holds a distance, not a blending weight, and starts at g. Row and column count from 0.
struct Slot {
  double region = 0, weight = 0;
  int row = 0, column = 0;
};

// The search of one cell over the disk of radius g, in row order.
void SearchDisk(const std::vector<double>& regions, int rows, int cols, double g, double nodata, int r0, int c0,
                double& w1, Slot& s2, Slot& s3, bool third) {
  const double own = regions[static_cast<std::size_t>(r0) * cols + c0];
  const int reach = static_cast<int>(g);
  for (int r = std::max(r0 - reach, 0); r <= std::min(r0 + reach, rows - 1); ++r) {
    const int dr = r0 - r;
    // Half width of the disk in this row: g = 5 and dr = 3 give 4 columns to each side.
    const int h = static_cast<int>(std::sqrt(g * g - double(dr) * dr));
    const double* line = regions.data() + static_cast<std::size_t>(r) * cols;
    for (int c = std::max(c0 - h, 0); c <= std::min(c0 + h, cols - 1); ++c) {
      const double v = line[c];
      if (!(v > nodata) || v == own) continue;
      const int dc = c0 - c;
      // Distances are compared in whole cells: 2 rows and 2 columns away is 2.83 and counts as 2.
      const double d = std::floor(std::sqrt(double(dr) * dr + double(dc) * dc));
      if (s2.region == 0) s2.region = v;
      if (v == s2.region) {
        // With >= the last of several equally near cells in row order is kept, and its position
        // feeds the exact distance used for blending.
        if (w1 >= d) {
          w1 = s2.weight = d;
          s2.row = r;
          s2.column = c;
        }
      } else if (third) {
        if (s3.region == 0) s3.region = v;
        if (v == s3.region) {
          if (s3.weight >= d) {
            s3.weight = d;
            s3.row = r;
            s3.column = c;
          }
        } else if (s3.weight > s2.weight) {
          // A region beyond the first two displaces the farther slot if it is nearer. With
          // distances 4 in s2 and 6 in s3, a cell at 5 replaces s3.
          if (s3.weight > d) s3 = Slot{v, d, r, c};
        } else if (s2.weight > d) {
          // w1 is not updated here. That does no harm because s3 is already taken by now, and the
          // caller then blends from the slots and ignores w1.
          s2 = Slot{v, d, r, c};
        }
      }
    }
  }
}

}  // namespace

RegionWeightGrids ComputeRegionWeights(const std::vector<double>& regions, int rows, int cols, int regionCount,
                                       double g, double nodata) {
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  RegionWeightGrids out;
  out.w1.assign(n, nodata);
  // Grids that the region count does not call for stay empty, and the caller skips empty ones.
  // Cells without a region keep nodata in the rest.
  if (regionCount > 1) out.r2.assign(n, nodata), out.w2.assign(n, nodata);
  if (regionCount > 2) out.r3.assign(n, nodata), out.w3.assign(n, nodata);
  if (regionCount <= 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (regions[i] > nodata) out.w1[i] = 1;
    return out;
  }
  // Squared distance of every cell to the nearest cell of another region;
  // for two regions also the code of that region.
  std::vector<double> codes;
  for (std::size_t i = 0; i < n; ++i)
    if (regions[i] > nodata && std::find(codes.begin(), codes.end(), regions[i]) == codes.end())
      codes.push_back(regions[i]);
  std::vector<double> nearestOther(n, kFar), work(n), otherCode(n, 0);
  // One transform per region code. The strict comparison below lets the code met first in row
  // order win when two regions are equally near.
  for (const double code : codes) {
    for (std::size_t i = 0; i < n; ++i) work[i] = regions[i] == code ? 0 : kFar;
    SquaredDistanceTransform(work, rows, cols);
    ParallelRows(0, rows - 1, [&](int r) {
      const std::size_t end = static_cast<std::size_t>(r + 1) * cols;
      for (std::size_t i = static_cast<std::size_t>(r) * cols; i < end; ++i)
        if (regions[i] > nodata && regions[i] != code && work[i] < nearestOther[i]) {
          nearestOther[i] = work[i];
          otherCode[i] = code;
        }
    });
  }
  const double g2 = g * g;
  const bool third = regionCount > 2;
  ParallelRows(0, rows - 1, [&](int r0) {
    for (int c0 = 0; c0 < cols; ++c0) {
      const std::size_t i = static_cast<std::size_t>(r0) * cols + c0;
      if (!(regions[i] > nodata)) continue;
      double w1 = g;
      Slot s2{0, g, 0, 0}, s3{0, g, 0, 0};
      // The disk is searched only where another region lies within g. Elsewhere w1 stays g and
      // both slots stay at region 0, so the cell's own region gets weight 1.
      if (nearestOther[i] <= g2) {
        if (third) {
          SearchDisk(regions, rows, cols, g, nodata, r0, c0, w1, s2, s3, true);
        } else {
          // The transform already gives distance and code for two regions, so no search is needed.
          // Rounding down matches SearchDisk.
          w1 = s2.weight = std::floor(std::sqrt(nearestOther[i]));
          s2.region = otherCode[i];
        }
      }
      // The own weight rises from 0.5 near the border to 1 at distance g. With g = 10, a distance
      // of 4 gives 0.7 and leaves 0.3 to the neighbour.
      const double x = std::min(w1 / (2 * g) + 0.5, 1.0);
      out.r2[i] = s2.region;
      if (!third) {
        out.w1[i] = x;
        out.w2[i] = 1 - x;
        continue;
      }
      out.r3[i] = s3.region;
      if (s3.region == 0) {
        out.w1[i] = x;
        out.w2[i] = s2.region > 0 ? 1 - x : 0;
        out.w3[i] = 0;
        continue;
      }
      // Taken from the stored positions, so the blend uses exact distances and not the rounded
      // ones of the search.
      const auto distance = [&](const Slot& s) { return std::hypot(double(r0 - s.row), double(c0 - s.column)); };
      BlendThreeRegions(g, distance(s2), distance(s3), out.w1[i], out.w2[i], out.w3[i]);
    }
  });
  return out;
}

// ---------------------------------------------------------------- set-up

void defaultini::MakeRegionWeightGrids() {
  // Old tables, pointers and indices are cleared first, since index 0 marks a grid as not made
  // further down.
  ownDomain.regionIndex.clear();
  ownDomain.regionCount = 0;
  ownDomain.regions.clear();
  regionGrids = {};
  weightGrids = {};
  regionGridIndex = {};
  weightGridIndex = {};
  // Without a region grid the whole area becomes one region with code 1.
  int r1 = FindGrid("regression_regions", false);
  if (r1 == 0) {
    const std::string full = "FATAL: no free grid found in memory (at position " +
                             std::to_string(FirstEntryWithoutFileName()) + ")\n";
    r1 = RegisterDerived("regression_regions", DerivedFileName(ZoneGridFile(), ".$r1"), SharedConstantGrid(1), full);
  }
  // regionGrid has to be set before RankRegions, which reads the codes through it.
  regionGridIndex[1] = r1;
  regionGrids[1] = regionGrid = gridTable[r1].grid;

  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection("[region_transition_distance]", true);
  std::string rest;
  ReadValue(controlFile, "%lf", &regionTransitionDistance,
            "transition distance (if or if not using a region grid) ", rest);
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  // Leaves the same regionCount on every process, so all of them register and distribute the same
  // grids below.
  RankRegions(r1);

  const std::string& source = gridTable[r1].fileName;
  // If cutting the extension leaves the name as it is, the suffix is appended to the full name,
  // and the first weight grid then gets a suffix of its own.
  const bool extension = DerivedFileName(source, "") != source;
  const auto add = [&](const char* id, const char* suffix, const char* bare) {
    const std::string full = "FATAL: no free grid found in memory (at position " +
                             std::to_string(FirstEntryWithoutFileName()) + ")";
    const std::string file = extension ? DerivedFileName(source, suffix) : source + bare;
    return RegisterDerived(id, file, matrix(HeldFirstRow(), HeldLastRow(), 1, domain.ncols, domain.nrows), full);
  };
  weightGridIndex[1] = add("regression_weights1", ".$w1", ".$rw1");
  if (domain.regionCount > 1) {
    regionGridIndex[2] = add("regression_regions2", ".$r2", ".$r2");
    weightGridIndex[2] = add("regression_weights2", ".$w2", ".$w2");
  }
  if (domain.regionCount > 2) {
    regionGridIndex[3] = add("regression_regions3", ".$r3", ".$r3");
    weightGridIndex[3] = add("regression_weights3", ".$w3", ".$w3");
  }
  for (int k = 1; k <= 3; ++k) {
    if (k > 1 && regionGridIndex[k]) regionGrids[k] = gridTable[regionGridIndex[k]].grid;
    if (weightGridIndex[k]) weightGrids[k] = gridTable[weightGridIndex[k]].grid;
  }
  // Process 0 alone fills the grids, so they have to be generated before they are scattered to the
  // others.
  GenerateRegionWeightGrids();
  const auto distribute = [&](int index) {
    if (index == 0) return;
    MPIScatterGrid(index, gridTable[index].grid);
    MPIExchangeStrips(index, gridTable[index].grid);
    WriteOnce(index);
  };
  distribute(weightGridIndex[1]);
  distribute(regionGridIndex[2]);
  distribute(weightGridIndex[2]);
  distribute(regionGridIndex[3]);
  distribute(weightGridIndex[3]);
}

void defaultini::GenerateRegionWeightGrids() {
  // The neighbours of a cell can lie in rows of other processes, so the work is done where the
  // whole grid is held.
  if (domain.mpiRank != 0) return;
  ProgressLine progress(*diag);
  progress << "generating region weight grids";
  // Keeps g above zero, as the weights divide by it. At a cell size of 100, g becomes 0.0001, no
  // other cell is within reach and each basin cell gets weight 1 for its own region.
  if (regionTransitionDistance <= 0) regionTransitionDistance = 0.01;
  // The search reaches as many whole cells as the distance spans.
  RequireWholeRange<int>(regionTransitionDistance, 1 / domain.cellsize,
                         "[region_transition_distance], line 1: the transition distance");
  // From here on distances are in cells: 500 at a cell size of 100 gives g = 5.
  const double g = regionTransitionDistance / domain.cellsize;
  double** r1 = regionGrids[1];
  // Cells outside the basin belong to no region. A created region grid holds
  // nodata there already, and its whole rows may be shared: only other values are written.
  ParallelRows(1, domain.nrows, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c)
      if (!(zoneGrid[r][c] > domain.nodata) && r1[r][c] != domain.nodata) r1[r][c] = domain.nodata;
  });
  if (domain.regionCount <= 1) {
    // One region: the weight 1 on the cells of the region grid.
    double** w1 = weightGrids[1];
    ParallelRows(1, domain.nrows, [&](int r) {
      for (int c = 1; c <= domain.ncols; ++c) w1[r][c] = r1[r][c] > domain.nodata ? 1 : domain.nodata;
    });
    for (int r = 1; r <= domain.nrows; ++r) progress.Dot();
    progress.End();
    return;
  }
  const std::size_t n = static_cast<std::size_t>(domain.nrows) * domain.ncols;
  std::vector<double> flat(n);
  ParallelRows(1, domain.nrows, [&](int r) {
    // The grids count rows and columns from 1, the flat copy from 0. With 4 columns, cell (2,3)
    // lands at 4 + 2 = 6.
    std::copy_n(r1[r] + 1, domain.ncols, flat.data() + static_cast<std::size_t>(r - 1) * domain.ncols);
  });
  const RegionWeightGrids w =
      ComputeRegionWeights(flat, domain.nrows, domain.ncols, domain.regionCount, g, domain.nodata);
  const auto back = [&](double** grid, const std::vector<double>& values) {
    // Second and third grids exist only for enough regions; a missing grid or an empty result is
    // passed over.
    if (!grid || values.empty()) return;
    for (int r = 1; r <= domain.nrows; ++r)
      std::copy_n(values.data() + static_cast<std::size_t>(r - 1) * domain.ncols, domain.ncols, grid[r] + 1);
  };
  back(weightGrids[1], w.w1);
  back(regionGrids[2], w.r2);
  back(weightGrids[2], w.w2);
  back(regionGrids[3], w.r3);
  back(weightGrids[3], w.w3);
  for (int r = 1; r <= domain.nrows; ++r) progress.Dot();
  progress.End();
}
