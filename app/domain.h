// The model domain: the raster geometry, this process's rows and valid
// columns, the zone and region tables and the division of the cells among
// the processes. The set-up object (defaultini) makes it once, in the steps
// of its staged set-up; every model object reads it through the const
// reference `modelobject::domain`.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "grids/records.h"

// Columns of a row inside the basin, clamped to 1..ncols; empty when the row
// holds no valid cell.
struct ColumnRange {
  int first;
  int last;
  bool empty() const { return last < first; }
};

// A zone table as a model object reads it (not owned): the records 0..zoneCount
// (record 0 the whole area) and the index of every zone code 0..maxZoneCode
// (0: no zone). A sub-model works with the Domain's table or with one the
// soil model ranked from its own zone grid.
struct ZoneTable {
  const zonerecord* zones = nullptr;
  const int* zoneIndex = nullptr;  // null: no table was made
  int zoneCount = 0;
  int maxZoneCode = 0;
  bool empty() const { return zoneIndex == nullptr; }
};

struct Domain {
  // The process number and count of the world communicator (0 and 1 without MPI).
  Domain();

  // ---- raster geometry: the header of the zone grid ----
  int ncols = 0, nrows = 0;
  double xll = 0, yll = 0, cellsize = 0, nodata = -9999;

  // ---- the rows this process computes (all rows with one process) ----
  int firstRow = 0, lastRow = 0;
  // Per row 0..nrows the first and last column of the zone grid that hold a
  // value; {0, -1} for a row without one and, on a process other than 0, for
  // every row outside its own. Empty until the zones are ranked.
  std::vector<std::array<int, 2>> validColumns;

  // ---- the zone table of the zone grid ----
  std::vector<zonerecord> zones;  // 0..zoneCount; record 0: share = area in km²
  std::vector<int> zoneIndex;     // zone code 0..maxZoneCode -> zone index (0: none)
  int zoneCount = 0, maxZoneCode = 0;

  // ---- the table of regression regions ----
  std::vector<regionrecord> regions;  // 1..regionCount
  std::vector<int> regionIndex;       // region code 0..maxRegionCode -> region index (0: none)
  int regionCount = 0, maxRegionCode = 0;
  static constexpr int maxRegions = 30;

  // ---- the division among the processes ----
  int mpiRank = 0, mpiSize = 1;
  std::vector<long> cellsPerProcess;  // valid cells of process 0..mpiSize-1
  std::vector<mpistrip> sendStrips;   // halo strips sent to neighbouring processes
  std::vector<mpistrip> receiveStrips;
  // The grids "MPIRegions" (the process that owns each cell) and "MPIHelper"
  // (strip pairs per row) of the table of named grids; null before the division.
  double** mpiRegionsGrid = nullptr;
  double** mpiHelperGrid = nullptr;

  // A raster of columns x rows cells of the given size, all rows this
  // process's: for drivers and tests that set a domain up without the set-up
  // object.
  void SetRaster(int columns, int rows, double size) {
    ncols = columns;
    nrows = rows;
    cellsize = size;
    firstRow = 1;
    lastRow = rows;
  }
  // Every column of rows 1..nrows valid (row 0 holds none), as the ranking
  // leaves a raster without nodata cells.
  void MarkAllColumnsValid() {
    validColumns.assign(static_cast<std::size_t>(nrows) + 1, std::array<int, 2>{1, ncols});
    validColumns[0] = {0, -1};
  }

  // The valid columns of a row; every column before the zones are ranked.
  ColumnRange ValidColumnRange(int row) const {
    if (validColumns.empty()) return {1, ncols};
    const std::array<int, 2>& v = validColumns[static_cast<std::size_t>(row)];
    if (v[1] < 1) return {1, 0};
    return {std::max(v[0], 1), std::min(v[1], ncols)};
  }
  bool HasZoneTable() const { return !zoneIndex.empty(); }
  ZoneTable Zones() const {
    if (!HasZoneTable()) return {};
    return {zones.data(), zoneIndex.data(), zoneCount, maxZoneCode};
  }
  // True where "MPIRegions" names this process; every cell before the division.
  bool IsOwnCell(int row, int column) const { return !mpiRegionsGrid || mpiRegionsGrid[row][column] == mpiRank; }
};
