// The own cells of every zone in row and column order, and the zone sums of
// statistics over them side by side on the threads.
//
// A statistic sums each zone's cells in row and column order. The zones of
// one statistic are independent sums, so a sum per statistic and zone can run
// on any thread and still give the bits of one serial pass; the cells of a
// zone listed apart keep that pass from walking the whole raster once per
// statistic, and a large zone from holding up a statistic of few zones.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "app/parloop.h"

namespace zonecells {

struct Cell {
  int row = 0, col = 0;
};

class ZoneCells {
 public:
  // Lists the cells for which zoneOf(r, c) gives a zone index 0..zoneCount
  // (negative: not listed), the columns of row r from validColumns[r] (every
  // column while it is empty) and at most ncols. The rows are read on the
  // threads.
  template <class ZoneOf>
  void Gather(int firstRow, int lastRow, const std::vector<std::array<int, 2>>& validColumns, int ncols,
              int zoneCount, ZoneOf&& zoneOf);

  bool Gathered() const { return !begin_.empty(); }
  int ZoneCount() const { return zoneCount_; }
  // The cells of zone 0..ZoneCount() in row and column order.
  std::span<const Cell> Of(int zone) const {
    const auto z = static_cast<std::size_t>(zone);
    return {cells_.data() + begin_[z], cells_.data() + begin_[z + 1]};
  }
  long CellCount() const { return static_cast<long>(cells_.size()); }
  // The zones with cells, the most cells first.
  const std::vector<int>& Largest() const { return largest_; }

 private:
  int zoneCount_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::size_t> begin_;  // zone 0..zoneCount + 1: where its cells begin in cells_
  std::vector<int> largest_;
};

template <class ZoneOf>
void ZoneCells::Gather(int firstRow, int lastRow, const std::vector<std::array<int, 2>>& validColumns, int ncols,
                       int zoneCount, ZoneOf&& zoneOf) {
  zoneCount_ = std::max(zoneCount, 0);
  const auto zones = static_cast<std::size_t>(zoneCount_) + 1;
  const int rows = std::max(lastRow - firstRow + 1, 0);
  const auto columns = [&](int r) {
    if (validColumns.empty()) return std::array<int, 2>{1, ncols};
    const auto& v = validColumns[static_cast<std::size_t>(r)];
    return std::array<int, 2>{std::max(v[0], 1), std::min(v[1], ncols)};
  };
  const auto zoneAt = [&](int r, int c) {
    const int z = zoneOf(r, c);
    return z <= zoneCount_ ? z : -1;
  };
  // Per row the cells of every zone, then where each row's cells of a zone go.
  std::vector<std::size_t> at(static_cast<std::size_t>(rows) * zones, 0);
  const auto rowAt = [&](int r) { return at.begin() + static_cast<std::ptrdiff_t>((r - firstRow) * zones); };
  // A row's counts and places are kept on its thread while it runs: the rows
  // of neighbouring threads share cache lines of `at`.
  ParallelRows(firstRow, lastRow, [&](int r) {
    std::vector<std::size_t> count(zones, 0);
    const auto [from, to] = columns(r);
    for (int c = from; c <= to; ++c)
      if (const int z = zoneAt(r, c); z >= 0) ++count[static_cast<std::size_t>(z)];
    std::copy(count.begin(), count.end(), rowAt(r));
  });
  begin_.assign(zones + 1, 0);
  for (std::size_t z = 0; z < zones; ++z) {
    std::size_t next = begin_[z];
    for (int r = firstRow; r <= lastRow; ++r) {
      std::size_t& slot = rowAt(r)[static_cast<std::ptrdiff_t>(z)];
      const std::size_t count = slot;
      slot = next;
      next += count;
    }
    begin_[z + 1] = next;
  }
  cells_.resize(begin_[zones]);
  ParallelRows(firstRow, lastRow, [&](int r) {
    std::vector<std::size_t> next(rowAt(r), rowAt(r) + static_cast<std::ptrdiff_t>(zones));
    const auto [from, to] = columns(r);
    for (int c = from; c <= to; ++c)
      if (const int z = zoneAt(r, c); z >= 0) cells_[next[static_cast<std::size_t>(z)]++] = Cell{r, c};
  });
  largest_.clear();
  for (int z = 0; z <= zoneCount_; ++z)
    if (!Of(z).empty()) largest_.push_back(z);
  std::stable_sort(largest_.begin(), largest_.end(),
                   [&](int a, int b) { return Of(a).size() > Of(b).size(); });
}

// Runs add(task, zone, cells) for every task 0..tasks-1 and every zone with
// cells, side by side on the threads, the largest zones first. Each call
// must touch only its task's sums of its zone.
template <class Add>
void ParallelZoneSums(const ZoneCells& zones, int tasks, Add&& add) {
  const auto& largest = zones.Largest();
  const int count = tasks * static_cast<int>(largest.size());
  if (count <= 0) return;
  const double cells = static_cast<double>(zones.CellCount()) / static_cast<double>(largest.size());
  ParallelTasks(count, [&](int i) {
    const int zone = largest[static_cast<std::size_t>(i / tasks)];
    add(i % tasks, zone, zones.Of(zone));
  }, cells);
}

}  // namespace zonecells
