// Steps of the division of the raster among processes that depend only on
// their inputs: speed weights, the dealing out of cells and river links, the
// strip lists of "MPIHelper", the halo receive list and the wire format of
// link cells. defaultini::DecomposeDomain (config/decompose.cpp) drives them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "config/defltuzr.h"

namespace decomposition {

// Bytes of one link cell in the broadcast of the links.
inline constexpr int kLinkCellBytes = 32;

// The first number of the speed file (0 when it holds none; an infinity or a
// NaN as written, e.g. "inf", "-Infinity", "nan"); found is false when the
// file cannot be opened.
double SpeedFileTime(const std::string& path, bool& found);
// Whether a process's speed can be taken from its time: a finite time above
// 0 whose speed 1/t is finite. Any other (0, a negative number, NaN, infinity,
// a denormal whose speed would overflow) weighs as speed 1.
bool UsableTime(double time);
// Weight of every process from its time: speed 1/t (1 when t is not usable),
// normalised; the ratios of the usable times hold however far apart they lie.
std::vector<double> ProcessWeights(const std::vector<double>& times);

// Cell counts of the processes and the owner of every link (links in dealing
// order, by their cell counts); linkEnd[i] is one past the last link that
// process i took (the links of i are linkEnd[i-1]..linkEnd[i]-1).
struct Deal {
  std::vector<long> counts;
  std::vector<int> linkOwner;
  std::vector<std::size_t> linkEnd;
};
Deal DealOutCells(long totalCells, const std::vector<double>& weights, const std::vector<int>& linkCellCounts);
// True when the walk gives every process at least one regular cell.
bool DealIsUsable(const Deal& deal, long regularCells);
// What each cell of the raster is to the walk that hands out the cells:
// kinds row by row, (rows + 1) x (columns + 1) with row and column 0 unused.
enum class CellKind : signed char { kInvalid, kRegular, kLink };
struct CellKinds {
  int rows = 0, columns = 0;
  std::vector<CellKind> kinds;
  CellKind At(int r, int c) const {
    return kinds[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns + 1) + static_cast<std::size_t>(c)];
  }
};
// The first row (1-based) in which the walk of the deal leaves more runs
// than "MPIHelper" can list (MaxStripPairs), 0 when every row fits. A run is
// what WriteRootHelperRow counts: equal owners, or no-data cells, side by side.
int FirstOverfullRow(const Deal& deal, const CellKinds& cells);
// The most processes (of the first ones, with their relative speeds) that
// the raster's cells can be divided among: each gets a regular cell and
// every row's runs fit its "MPIHelper" row.
int UsableProcessCount(long totalCells, long regularCells, const std::vector<double>& times,
                       const std::vector<int>& linkCellCounts, const CellKinds& cells);

// Most strip pairs a row of ncols columns can hold (the pair after the last
// must still lie within the row).
inline int MaxStripPairs(int columns) { return columns >= 2 ? (columns - 2) / 2 : 0; }
// Process 0's row of "MPIHelper": (owner, length) per run of equal owner
// values from the row's first valid cell. Writes the pairs that lie within
// the row and returns the number of pairs the row needs; the exchanges can
// use a row only when that is at most MaxStripPairs.
int WriteRootHelperRow(const double* regions, double* helper, int columns, double noData);
// Another process's row: (first column, length) per run of its own cells.
int WriteOwnHelperRow(const double* regions, double* helper, int columns, double rank);

// Halo receive list over rows first..last of the "MPIHalo" and "MPIRegions"
// grids (runs of one row and one peer merged across gaps); wanted[p] counts
// the strips wanted from process p.
std::vector<mpistrip> HaloReceiveStrips(double* const* halo, double* const* regions, int first, int last,
                                        int columns, std::vector<int>& wanted);

// Link cells in the 32-byte little-endian wire format.
void PackLinkCell(const RiverLinkCell& cell, unsigned char* bytes);
RiverLinkCell UnpackLinkCell(const unsigned char* bytes);

}  // namespace decomposition
