// Division of the raster among the processes. The programs without MPI have
// one process, which owns every valid cell and exchanges nothing.
#include <algorithm>
#include <map>

#include "app/diagstrm.h"
#include "config/defltuzr.h"

namespace {

// Writes the row's runs of equal owner values as (value, length) pairs from
// column 1, beginning at the first valid cell; pairs that do not fit into
// the row's columns are left out.
void WriteHelperRow(const double* regions, double* helper, int columns, double noData) {
  double previous = noData;
  int pairColumn = -1;  // column of the current pair's value
  for (int c = 1; c <= columns; ++c) {
    if (regions[c] == previous && pairColumn > 0) {
      helper[pairColumn + 1] += 1;
      continue;
    }
    if (regions[c] == previous) continue;  // leading invalid cells are not listed
    previous = regions[c];
    const int next = pairColumn < 0 ? 1 : pairColumn + 2;
    if (next + 1 > columns) break;  // no room: the rest of the row stays unlisted
    pairColumn = next;
    helper[pairColumn] = regions[c];
    helper[pairColumn + 1] = 1;
  }
}

}  // namespace

void defaultini::DecomposeDomain(std::vector<long>*& cells, std::vector<mpistrip>*& send,
                                 std::vector<mpistrip>*& receive, int& first, int& last) {
  if (mpiSize > 1) {
    *diag << "FATAL: the division of the raster among " << mpiSize << " processes is not available in this build"
          << "[end-entry]";
    throw 19;
  }
  first = 1;
  last = nrows;

  // The three grids take the first entry without a file name and the two after it.
  const int base = FirstEntryWithoutFileName();
  if (base + 2 >= kGridTableLimit) {
    *diag << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
          << kGridTableLimit << ")" << "[end-entry]";
    throw 12;
  }
  const char* const names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
  const double fills[3] = {nodata, 0.0, nodata};
  for (int k = 0; k < 3; ++k) {
    Matrix grid = matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) std::fill(grid[r], grid[r] + ncols + 1, fills[k]);
    gridtableentry& e = gridTable[base + k];
    e.fileName.clear();
    e.internalName = names[k];
    declaredWriteCodes[static_cast<std::size_t>(base + k)] = 0;
    gridStorage[static_cast<std::size_t>(base + k)] = std::move(grid);
    Matrix& stored = gridStorage[static_cast<std::size_t>(base + k)];
    RegisterGrid(base + k, "", stored.data(), nullptr, 0, names[k], 0, 1, nrows);
  }
  mpiRegionsIndex = base;
  mpiHelperIndex = base + 1;
  mpiHaloIndex = base + 2;
  gridCount += 3;
  double** regionsGrid = gridTable[mpiRegionsIndex].grid;
  double** helperGrid = gridTable[mpiHelperIndex].grid;
  double** haloGrid = gridTable[mpiHaloIndex].grid;

  cellsPerProcessData.assign(static_cast<std::size_t>(mpiSize) + 1, 0);
  const auto valid = [&](int r, int c) { return zoneGrid[r][c] > nodata; };

  // River links: every valid cell with a "river_links" value above 0.
  const int linkIndex = FindGrid("river_links", false);
  double** links = linkIndex > 0 ? gridTable[linkIndex].grid : nullptr;
  std::vector<std::vector<char>> isLinkCell(static_cast<std::size_t>(nrows) + 1,
                                            std::vector<char>(static_cast<std::size_t>(ncols) + 1, 0));
  std::vector<RiverLinkCell> linkCells;
  long regularCells = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!valid(r, c)) continue;
      if (links && links[r][c] > 0) {
        linkCells.push_back({r, c, static_cast<int>(links[r][c]), 0, 0, elevationGrid[r][c], 0});
        isLinkCell[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 1;
      } else {
        ++regularCells;
      }
    }
  }
  std::stable_sort(linkCells.begin(), linkCells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
    return a.code != b.code ? a.code < b.code : a.elevation > b.elevation;
  });
  riverLinks.clear();
  for (const RiverLinkCell& cell : linkCells) {
    if (riverLinks.empty() || riverLinks.back()->code != cell.code) {
      riverLinks.push_back(std::make_unique<RiverLink>());
      riverLinks.back()->code = cell.code;
    }
    riverLinks.back()->AddLink(cell);
  }
  std::stable_sort(riverLinks.begin(), riverLinks.end(),
                   [](const auto& a, const auto& b) { return a->cellCount > b->cellCount; });
  const long linkCellCount = static_cast<long>(linkCells.size());
  linkCells.clear();
  *diag << "MPI regular cells: " << regularCells << "\nMPI river cells: " << linkCellCount << "[end-entry]";

  // Cell count of the one process: all cells; every link goes to it.
  long count = regularCells + linkCellCount;
  long linkCellsGiven = 0;
  for (auto& link : riverLinks) {
    count -= link->cellCount;
    linkCellsGiven += link->cellCount;
    link->owner = 0;
    for (RiverLinkCell& cell : link->cells) cell.owner = 0;
    if (count <= 0) count = 1;
  }
  cellsPerProcessData[0] = count;
  *diag << "MPI num cells: " << count << " for instance: " << 0 << "[end-entry]";
  for (const auto& link : riverLinks)
    *diag << " + link cells: " << link->cellCount << " for river link " << link->code << "[end-entry]";
  if (!riverLinks.empty()) *diag << "        total: " << count + linkCellsGiven << " for instance " << 0 << "[end-entry]";

  // The walk: every valid cell belongs to process 0.
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!valid(r, c)) continue;
      regionsGrid[r][c] = 0;
      if (!isLinkCell[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] && cellsPerProcessData[0] > 0)
        --cellsPerProcessData[0];
    }
  }
  linkCellsByOwner.clear();
  linkCellsByRegion.assign(static_cast<std::size_t>(mpiSize), {});
  for (auto& link : riverLinks) {
    for (std::size_t k = 0; k < link->cells.size(); ++k) {
      RiverLinkCell& cell = link->cells[k];
      cell.region = static_cast<int>(regionsGrid[cell.row][cell.column]);
      cell.position = static_cast<int>(k);
      if (cell.region == mpiRank) {
        if (linkCellsByOwner.size() <= static_cast<std::size_t>(link->owner))
          linkCellsByOwner.resize(static_cast<std::size_t>(link->owner) + 1);
        linkCellsByOwner[static_cast<std::size_t>(link->owner)].push_back(cell);
      }
      if (cell.owner == mpiRank) linkCellsByRegion[static_cast<std::size_t>(cell.region)].push_back(cell);
    }
  }

  for (int r = 1; r <= nrows; ++r) WriteHelperRow(regionsGrid[r], helperGrid[r], ncols, nodata);

  // Halo: valid neighbours of own cells that belong to another process.
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (regionsGrid[r][c] != mpiRank) continue;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int nr = r + dr, nc = c + dc;
          if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
          const double owner = regionsGrid[nr][nc];
          if (owner != mpiRank && owner != nodata) haloGrid[nr][nc] = owner;
        }
      }
    }
  }

  std::fill(cellsPerProcessData.begin(), cellsPerProcessData.end(), 0);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (valid(r, c) && regionsGrid[r][c] > nodata) ++cellsPerProcessData[static_cast<std::size_t>(regionsGrid[r][c])];

  sendStripData.clear();
  receiveStripData.clear();
  cells = &cellsPerProcessData;
  send = &sendStripData;
  receive = &receiveStripData;
}
