// Zone and region ranking: every code present gets the index of its rank
// among the codes present (1 for the smallest).
#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "config/defltuzr.h"

namespace {

// Largest code that CellCode accepts, so it also bounds the size of the index tables, which run
// from 0 to the largest code found.
constexpr int kMaxCode = 32767;
constexpr int kMaxZones = 16000;

// The one rule that turns a cell value into a code: truncation. Values
// outside first..kMaxCode give -1.
int CellCode(double value, int first) {
  // The range test runs on the double, before the cast, so NaN and values too large for an int
  // give -1 and never reach the cast. With first = 1, 3.9 becomes 3 and 0.7 becomes 0, which is
  // rejected.
  const double code = std::trunc(value);
  return (code >= first && code <= kMaxCode) ? static_cast<int>(code) : -1;
}

// Index table code -> rank of the code among the codes (1-based).
std::vector<int> RankCodes(std::vector<int> codes, int maxCode) {
  // The codes must be distinct and within 0..maxCode. They come by value, so sorting leaves the
  // caller's list alone. {40, 7, 12} with maxCode 40 gives index[7] = 1, index[12] = 2, index[40]
  // = 3 and 0 elsewhere, so 0 means the code is absent.
  std::sort(codes.begin(), codes.end());
  std::vector<int> index(static_cast<std::size_t>(maxCode) + 1, 0);
  for (std::size_t k = 0; k < codes.size(); ++k) index[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;
  return index;
}

}  // namespace

// Process 0 ranks; every other process receives the tables and keeps the
// column ranges of its own rows only.
void defaultini::RankZones(gridtableentry* table, double** weights, int& columns, int& rows, double& noData) {
  Domain& d = ownDomain;
  if (d.mpiRank == 0) RankZonesOfGrid(table, weights, columns, rows, noData);
  if (d.mpiSize <= 1) return;
  // The two counts travel first because the receivers size their tables from them before the table
  // contents arrive.
  int counts[2] = {d.zoneCount, d.maxZoneCode};
  parallel::BroadcastInts(counts, 2);
  d.zoneCount = counts[0];
  d.maxZoneCode = counts[1];
  if (d.mpiRank != 0) {
    // {0, -1} is the empty range: a loop from first to last column does nothing. Rows count from
    // 1, so entry 0 stays empty.
    d.validColumns.assign(static_cast<std::size_t>(rows) + 1, std::array<int, 2>{0, -1});
    d.zones.assign(static_cast<std::size_t>(d.zoneCount) + 1, zonerecord{});
    d.zoneIndex.assign(static_cast<std::size_t>(d.maxZoneCode) + 1, 0);
  }
  // Every process has to reach these broadcasts in the same order and with the same lengths.
  parallel::BroadcastInts(d.zoneIndex.data(), d.maxZoneCode + 1);
  // The zone records are sent as one flat run of doubles starting at weightSum of record 0. That
  // needs weightSum to be the first member and the record to be exactly five doubles; a new member
  // means changing both fives.
  static_assert(sizeof(zonerecord) == 5 * sizeof(double));
  parallel::BroadcastDoubles(&d.zones[0].weightSum, 5 * (d.zoneCount + 1));
  parallel::BroadcastInts(d.validColumns[0].data(), 2 * (rows + 1));
  if (d.mpiRank != 0)
    for (int r = 0; r <= rows; ++r)
      if (r < d.firstRow || r > d.lastRow) d.validColumns[static_cast<std::size_t>(r)] = {0, -1};
}

void defaultini::RankZonesOfGrid(gridtableentry* table, double** weights, int& columns, int& rows, double& noData) {
  const std::string& file = table[standardgrid::kZoneEntry].fileName;
  *diag << "ranking zones from " << file << " for " << name << "[end-entry]";
  double** grid = zoneGrid;
  Domain& d = ownDomain;

  d.validColumns.assign(static_cast<std::size_t>(rows) + 1, std::array<int, 2>{0, -1});
  // One flag per possible code, so a repeated code is recognised by a single lookup instead of a
  // search through codes.
  std::vector<char> seen(kMaxCode + 1, 0);
  std::vector<int> codes;
  d.zoneCount = 0;
  d.maxZoneCode = 0;
  for (int r = 1; r <= rows; ++r) {
    auto& range = d.validColumns[static_cast<std::size_t>(r)];
    for (int c = 1; c <= columns; ++c) {
      if (grid[r][c] == noData) continue;
      // Columns count from 1, so 0 still means that no valid cell was met in this row. Valid cells
      // in columns 3, 4 and 7 give {3, 7}; the gap at 5 and 6 lies inside the range.
      if (range[0] == 0) range[0] = c;
      range[1] = c;
      const int code = CellCode(grid[r][c], 0);
      if (code < 0) {
        *diag << "FATAL: invalid zone code in " << file << "!\n (codes has to be between 0 and " << kMaxCode << ")!"
              << "[end-entry]";
        throw kInvalidZoneCode;
      }
      if (seen[static_cast<std::size_t>(code)]) continue;
      seen[static_cast<std::size_t>(code)] = 1;
      // Counting comes before the test, so exactly kMaxZones zones pass and the next new code
      // stops the run.
      if (++d.zoneCount > kMaxZones) {
        *diag << "FATAL: too much zones in " << file << ", (max. " << kMaxZones << ")!" << "[end-entry]";
        throw kTooManyZones;
      }
      d.maxZoneCode = std::max(d.maxZoneCode, code);
      codes.push_back(code);
    }
  }

  d.zoneIndex = RankCodes(codes, d.maxZoneCode);
  d.zones.assign(static_cast<std::size_t>(d.zoneCount) + 1, zonerecord{});
  // Ranks start at 1, which leaves record 0 free for the total set at the end.
  for (int code : codes) d.zones[static_cast<std::size_t>(d.zoneIndex[static_cast<std::size_t>(code)])].code = code;

  // The sums need a second pass because a cell's rank is known only once all codes are collected.
  // CellCode must be called with the same lower bound as above, or the lookup would miss the code.
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (grid[r][c] == noData) continue;
      zonerecord& zone =
          d.zones[static_cast<std::size_t>(d.zoneIndex[static_cast<std::size_t>(CellCode(grid[r][c], 0))])];
      // Without a weight grid each cell counts 1, so weightSum is the number of cells in the zone.
      const double w = weights ? weights[r][c] : 1.0;
      zone.valueSum += 1;
      zone.weightSum += w;
      zone.cellWeightSum += w;
    }
  }

  double total = 0;
  for (int k = 1; k <= d.zoneCount; ++k) total += d.zones[static_cast<std::size_t>(k)].weightSum;
  // A zero total also has to stop here because the shares are divided by it.
  if (d.zoneCount == 0 || total == 0) {
    *diag << "FATAL: all cells in the zone grid " << file << " are NODATA!" << "[end-entry]";
    throw kNoValidZoneCell;
  }
  for (int k = 1; k <= d.zoneCount; ++k) {
    zonerecord& zone = d.zones[static_cast<std::size_t>(k)];
    zone.share = zone.weightSum / total;
  }
  // Record 0 carries the weighted area of the whole grid instead of a share. 5000 cells of weight
  // 1 and size 100 give 5000 * 100 * 100 / 1000000 = 50.
  d.zones[0].share = total * d.cellsize * d.cellsize / 1000000.0;
}

// Process 0 ranks the regions; every process receives the tables.
void defaultini::RankRegions(int regionGridIndex) {
  Domain& d = ownDomain;
  if (d.mpiRank == 0) RankRegionsOfGrid(regionGridIndex);
  if (d.mpiSize <= 1) return;
  parallel::Barrier();
  int counts[2] = {d.regionCount, d.maxRegionCode};
  parallel::BroadcastInts(counts, 2);
  d.regionCount = counts[0];
  d.maxRegionCode = counts[1];
  parallel::Barrier();
  if (d.mpiRank != 0) {
    d.regionIndex.assign(static_cast<std::size_t>(d.maxRegionCode) + 1, 0);
    d.regions.assign(static_cast<std::size_t>(d.regionCount) + 1, regionrecord{});
  }
  parallel::Barrier();
  parallel::BroadcastInts(d.regionIndex.data(), d.maxRegionCode + 1);
  parallel::Barrier();
  // The records are copied byte by byte, so regionrecord has to stay free of pointers and owning
  // members such as strings or vectors.
  parallel::BroadcastBytes(d.regions.data(), static_cast<int>(d.regions.size() * sizeof(regionrecord)));
}

// The index serves only to name the file in messages. The codes are read from regionGrid, which
// has to point to the same grid before the call.
void defaultini::RankRegionsOfGrid(int regionGridIndex) {
  const std::string& file = gridTable[regionGridIndex].fileName;
  *diag << "ranking regions from " << file << " for " << name << "[end-entry]";
  Domain& d = ownDomain;
  d.regionCount = 0;
  d.maxRegionCode = 0;
  std::vector<char> seen(kMaxCode + 1, 0);
  std::vector<int> codes;
  for (int r = 1; r <= d.nrows; ++r) {
    for (int c = 1; c <= d.ncols; ++c) {
      // Only cells that belong to a zone count, so region codes elsewhere are neither checked nor
      // ranked.
      if (!IsZoneCell(r, c)) continue;
      // Unlike zones, regions may not use code 0; the weight search uses 0 for "no region found".
      const int code = CellCode(regionGrid[r][c], 1);
      if (code < 0) {
        *diag << "FATAL: invalid region code in " << file << "!\n (codes has to be between 1 and " << kMaxCode
              << ")!\n" << "[end-entry]";
        throw kInvalidZoneCode;
      }
      if (seen[static_cast<std::size_t>(code)]) continue;
      seen[static_cast<std::size_t>(code)] = 1;
      if (++d.regionCount > d.maxRegions) {
        *diag << "FATAL: too much zones in " << file << ", (max. " << d.maxRegions << ")!\n"
              << "[end-entry]";
        throw kTooManyZones;
      }
      d.maxRegionCode = std::max(d.maxRegionCode, code);
      codes.push_back(code);
    }
  }
  d.regionIndex = RankCodes(codes, d.maxRegionCode);
  d.regions.assign(static_cast<std::size_t>(d.regionCount) + 1, regionrecord{});
  std::vector<double> rowSums(static_cast<std::size_t>(d.regionCount) + 1, 0.0), columnSums(rowSums);
  for (int r = 1; r <= d.nrows; ++r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!IsZoneCell(r, c)) continue;
      const auto k = static_cast<std::size_t>(d.regionIndex[static_cast<std::size_t>(CellCode(regionGrid[r][c], 1))]);
      rowSums[k] += r;
      columnSums[k] += c;
      d.regions[k].cellCount += 1;
    }
  }
  for (int k = 1; k <= d.regionCount; ++k) {
    regionrecord& region = d.regions[static_cast<std::size_t>(k)];
    // A region is listed only if a cell was found, so cellCount is at least 1. Cells (2,3), (2,4)
    // and (3,3) give the means 2.33 and 3.33, truncated to centre row 2 and column 3. For a bent
    // region this centre can lie outside it.
    region.meanRow = rowSums[static_cast<std::size_t>(k)] / region.cellCount;
    region.meanColumn = columnSums[static_cast<std::size_t>(k)] / region.cellCount;
    region.centerRow = static_cast<int>(region.meanRow);
    region.centerColumn = static_cast<int>(region.meanColumn);
  }
}
