// Zone and region ranking: every code present gets the index of its rank
// among the codes present (1 for the smallest).
#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "config/defltuzr.h"

namespace {

constexpr int kMaxCode = 32767;
constexpr int kMaxZones = 16000;

// The one rule that turns a cell value into a code: truncation. Values
// outside first..kMaxCode give -1.
int CellCode(double value, int first) {
  const double code = std::trunc(value);
  return (code >= first && code <= kMaxCode) ? static_cast<int>(code) : -1;
}

// Index table code -> rank of the code among the codes (1-based).
std::vector<int> RankCodes(std::vector<int> codes, int maxCode) {
  std::sort(codes.begin(), codes.end());
  std::vector<int> index(static_cast<std::size_t>(maxCode) + 1, 0);
  for (std::size_t k = 0; k < codes.size(); ++k) index[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;
  return index;
}

}  // namespace

// Process 0 ranks; every other process receives the tables and keeps the
// column ranges of its own rows only.
void defaultini::RankZones(gridtableentry* table, double** weights, int& columns, int& rows, double& noData) {
  if (mpiRank == 0) RankZonesOfGrid(table, weights, columns, rows, noData);
  if (mpiSize <= 1) return;
  int counts[2] = {zoneCount, maxZoneCode};
  parallel::BroadcastInts(counts, 2);
  zoneCount = counts[0];
  maxZoneCode = counts[1];
  if (mpiRank != 0) {
    validColumnTable.assign(static_cast<std::size_t>(rows) + 1, std::array<int, 2>{0, -1});
    zoneTable.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
    zoneIndexTable.assign(static_cast<std::size_t>(maxZoneCode) + 1, 0);
  }
  parallel::BroadcastInts(zoneIndexTable.data(), maxZoneCode + 1);
  static_assert(sizeof(zonerecord) == 5 * sizeof(double));
  parallel::BroadcastDoubles(&zoneTable[0].weightSum, 5 * (zoneCount + 1));
  parallel::BroadcastInts(validColumnTable[0].data(), 2 * (rows + 1));
  if (mpiRank != 0)
    for (int r = 0; r <= rows; ++r)
      if (r < firstRow || r > lastRow) validColumnTable[static_cast<std::size_t>(r)] = {0, -1};
  zones = zoneTable.data();
  zoneIndex = zoneIndexTable.data();
  validColumns = validColumnTable.data();
}

void defaultini::RankZonesOfGrid(gridtableentry* table, double** weights, int& columns, int& rows, double& noData) {
  const std::string& file = table[1].fileName;
  *diag << "ranking zones from " << file << " for " << name << "[end-entry]";
  double** grid = zoneGrid;

  validColumnTable.assign(static_cast<std::size_t>(rows) + 1, std::array<int, 2>{0, -1});
  std::vector<char> seen(kMaxCode + 1, 0);
  std::vector<int> codes;
  zoneCount = 0;
  maxZoneCode = 0;
  for (int r = 1; r <= rows; ++r) {
    auto& range = validColumnTable[static_cast<std::size_t>(r)];
    for (int c = 1; c <= columns; ++c) {
      if (grid[r][c] == noData) continue;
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
      if (++zoneCount > kMaxZones) {
        *diag << "FATAL: too much zones in " << file << ", (max. " << kMaxZones << ")!" << "[end-entry]";
        throw kTooManyZones;
      }
      maxZoneCode = std::max(maxZoneCode, code);
      codes.push_back(code);
    }
  }

  zoneIndexTable = RankCodes(codes, maxZoneCode);
  zoneTable.assign(static_cast<std::size_t>(zoneCount) + 1, zonerecord{});
  for (int code : codes) zoneTable[static_cast<std::size_t>(zoneIndexTable[static_cast<std::size_t>(code)])].code = code;

  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (grid[r][c] == noData) continue;
      zonerecord& zone = zoneTable[static_cast<std::size_t>(zoneIndexTable[static_cast<std::size_t>(CellCode(grid[r][c], 0))])];
      const double w = weights ? weights[r][c] : 1.0;
      zone.valueSum += 1;
      zone.weightSum += w;
      zone.cellWeightSum += w;
    }
  }

  double total = 0;
  for (int k = 1; k <= zoneCount; ++k) total += zoneTable[static_cast<std::size_t>(k)].weightSum;
  if (zoneCount == 0 || total == 0) {
    *diag << "FATAL: all cells in the zone grid " << file << " are NODATA!" << "[end-entry]";
    throw kNoValidZoneCell;
  }
  for (int k = 1; k <= zoneCount; ++k) {
    zonerecord& zone = zoneTable[static_cast<std::size_t>(k)];
    zone.share = zone.weightSum / total;
  }
  zoneTable[0].share = total * cellsize * cellsize / 1000000.0;

  zones = zoneTable.data();
  zoneIndex = zoneIndexTable.data();
  validColumns = validColumnTable.data();
}

// Process 0 ranks the regions; every process receives the tables.
void defaultini::RankRegions(int regionGridIndex) {
  if (mpiRank == 0) RankRegionsOfGrid(regionGridIndex);
  if (mpiSize <= 1) return;
  parallel::Barrier();
  int counts[2] = {regionCount, maxRegionCode};
  parallel::BroadcastInts(counts, 2);
  regionCount = counts[0];
  maxRegionCode = counts[1];
  parallel::Barrier();
  if (mpiRank != 0) {
    regionIndexTable.assign(static_cast<std::size_t>(maxRegionCode) + 1, 0);
    regionTable.assign(static_cast<std::size_t>(regionCount) + 1, regionrecord{});
  }
  parallel::Barrier();
  parallel::BroadcastInts(regionIndexTable.data(), maxRegionCode + 1);
  parallel::Barrier();
  parallel::BroadcastBytes(regionTable.data(), static_cast<int>(regionTable.size() * sizeof(regionrecord)));
  regionIndex = regionIndexTable.data();
  regions = regionTable.data();
}

void defaultini::RankRegionsOfGrid(int regionGridIndex) {
  const std::string& file = gridTable[regionGridIndex].fileName;
  *diag << "ranking regions from " << file << " for " << name << "[end-entry]";
  maxRegions = 30;
  regionCount = 0;
  maxRegionCode = 0;
  std::vector<char> seen(kMaxCode + 1, 0);
  std::vector<int> codes;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!IsZoneCell(r, c)) continue;
      const int code = CellCode(regionGrid[r][c], 1);
      if (code < 0) {
        *diag << "FATAL: invalid region code in " << file << "!\n (codes has to be between 1 and " << kMaxCode
              << ")!\n" << "[end-entry]";
        throw kInvalidZoneCode;
      }
      if (seen[static_cast<std::size_t>(code)]) continue;
      seen[static_cast<std::size_t>(code)] = 1;
      if (++regionCount > maxRegions) {
        *diag << "FATAL: too much zones in " << file << ", (max. " << maxRegions << ")!\n" << "[end-entry]";
        throw kTooManyZones;
      }
      maxRegionCode = std::max(maxRegionCode, code);
      codes.push_back(code);
    }
  }
  regionIndexTable = RankCodes(codes, maxRegionCode);
  regionTable.assign(static_cast<std::size_t>(regionCount) + 1, regionrecord{});
  std::vector<double> rowSums(static_cast<std::size_t>(regionCount) + 1, 0.0), columnSums(rowSums);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!IsZoneCell(r, c)) continue;
      const auto k = static_cast<std::size_t>(regionIndexTable[static_cast<std::size_t>(CellCode(regionGrid[r][c], 1))]);
      rowSums[k] += r;
      columnSums[k] += c;
      regionTable[k].cellCount += 1;
    }
  }
  for (int k = 1; k <= regionCount; ++k) {
    regionrecord& region = regionTable[static_cast<std::size_t>(k)];
    region.meanRow = rowSums[static_cast<std::size_t>(k)] / region.cellCount;
    region.meanColumn = columnSums[static_cast<std::size_t>(k)] / region.cellCount;
    region.centerRow = static_cast<int>(region.meanRow);
    region.centerColumn = static_cast<int>(region.meanColumn);
  }
  regionIndex = regionIndexTable.data();
  regions = regionTable.data();
}
