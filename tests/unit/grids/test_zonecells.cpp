#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "grids/zonecells.h"

namespace {

using zonecells::Cell;
using zonecells::ZoneCells;

// A raster of rows 1..6 and columns 1..7: zone codes 0..3, -1 for a cell of
// no zone; row 4 has no valid columns and row 5's range ends past the raster.
struct Raster {
  static constexpr int kRows = 6, kCols = 7;
  std::vector<std::array<int, 7>> zone{
      {-1, -1, -1, -1, -1, -1, -1},  // row 0 (unused)
      {-1, 1, 1, 2, 2, -1, -1},      {3, 1, 0, 2, 2, 2, -1}, {3, 3, 1, 1, 2, -1, 1},
      {1, 1, 1, 1, 1, 1, 1},         {-1, 3, 3, 3, 1, 1, 2}, {2, 2, -1, 0, 0, 1, 1},
  };
  std::vector<std::array<int, 2>> valid{{0, -1}, {1, 5}, {1, 6}, {1, 7}, {0, -1}, {2, 9}, {1, 7}};
  int At(int r, int c) const { return zone[static_cast<std::size_t>(r)][static_cast<std::size_t>(c - 1)]; }

  ZoneCells Gather(int zoneCount = 3) const {
    ZoneCells cells;
    cells.Gather(1, kRows, valid, kCols, zoneCount, [&](int r, int c) { return At(r, c); });
    return cells;
  }

  // The cells of a zone as a serial walk in row and column order meets them.
  std::vector<Cell> Walk(int zone) const {
    std::vector<Cell> out;
    for (int r = 1; r <= kRows; ++r)
      for (int c = std::max(valid[static_cast<std::size_t>(r)][0], 1);
           c <= std::min(valid[static_cast<std::size_t>(r)][1], kCols); ++c)
        if (At(r, c) == zone) out.push_back({r, c});
    return out;
  }
};

void ExpectSameCells(std::span<const Cell> got, const std::vector<Cell>& want, int zone) {
  ASSERT_EQ(got.size(), want.size()) << "zone " << zone;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].row, want[i].row) << "zone " << zone << " cell " << i;
    EXPECT_EQ(got[i].col, want[i].col) << "zone " << zone << " cell " << i;
  }
}

class ZoneCellsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    threads_ = omp_get_max_threads();
    omp_set_num_threads(GetParam());
  }
  void TearDown() override { omp_set_num_threads(threads_); }

 private:
  int threads_ = 1;
};

TEST_P(ZoneCellsTest, ListsEachZoneInRowAndColumnOrderWithinTheValidColumns) {
  const Raster raster;
  const ZoneCells cells = raster.Gather();
  EXPECT_TRUE(cells.Gathered());
  long listed = 0;
  for (int z = 0; z <= 3; ++z) {
    ExpectSameCells(cells.Of(z), raster.Walk(z), z);
    listed += static_cast<long>(cells.Of(z).size());
  }
  EXPECT_EQ(cells.CellCount(), listed);
  // Zone 1 has the most cells, then 2, 3 and 0 (the zone of cells without a code of the table).
  EXPECT_EQ(cells.Largest(), (std::vector<int>{1, 2, 3, 0}));
}

TEST_P(ZoneCellsTest, LeavesOutZonesAboveTheCountAndListsNoEmptyZone) {
  const Raster raster;
  // Zone 3 lies above a count of 2: its cells are not listed.
  const ZoneCells cells = raster.Gather(2);
  EXPECT_EQ(cells.ZoneCount(), 2);
  EXPECT_EQ(cells.Largest(), (std::vector<int>{1, 2, 0}));
  const std::size_t listed = raster.Walk(0).size() + raster.Walk(1).size() + raster.Walk(2).size();
  EXPECT_EQ(cells.CellCount(), static_cast<long>(listed));

  // Before the zones are ranked every column of a row counts.
  ZoneCells all;
  all.Gather(1, Raster::kRows, {}, Raster::kCols, 3, [&](int r, int c) { return raster.At(r, c) >= 0 ? 1 : -1; });
  long valid = 0;
  for (int r = 1; r <= Raster::kRows; ++r)
    for (int c = 1; c <= Raster::kCols; ++c) valid += raster.At(r, c) >= 0;
  EXPECT_EQ(all.CellCount(), valid);

  ZoneCells none;
  none.Gather(1, Raster::kRows, raster.valid, Raster::kCols, 3, [](int, int) { return -1; });
  EXPECT_TRUE(none.Largest().empty());
  int calls = 0;
  zonecells::ParallelZoneSums(none, 4, [&](int, int, std::span<const Cell>) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Sums whose value depends on the order of their terms: every task's sum of
// every zone must equal the serial walk's to the bit, on any thread count,
// and each (task, zone) must run once.
TEST_P(ZoneCellsTest, ZoneSumsHaveTheBitsOfTheSerialWalk) {
  const Raster raster;
  const ZoneCells cells = raster.Gather();
  const auto value = [](int task, int r, int c) {
    return (r * 7 + c) % 3 == 0 ? 1e16 * (task + 1) : 1.0 / (r * 13 + c + task);
  };
  constexpr int kTasks = 5;
  std::array<std::array<double, 4>, kTasks> sums{};
  std::array<std::array<std::atomic<int>, 4>, kTasks> calls{};
  zonecells::ParallelZoneSums(cells, kTasks, [&](int task, int zone, std::span<const Cell> list) {
    ++calls[static_cast<std::size_t>(task)][static_cast<std::size_t>(zone)];
    double s = 0.3;
    for (const auto [r, c] : list) s += value(task, r, c);
    sums[static_cast<std::size_t>(task)][static_cast<std::size_t>(zone)] = s;
  });
  for (int task = 0; task < kTasks; ++task)
    for (int zone = 0; zone <= 3; ++zone) {
      double serial = 0.3;
      for (const Cell& cell : raster.Walk(zone)) serial += value(task, cell.row, cell.col);
      const auto t = static_cast<std::size_t>(task), z = static_cast<std::size_t>(zone);
      EXPECT_EQ(calls[t][z].load(), 1) << "task " << task << " zone " << zone;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[t][z]), std::bit_cast<std::uint64_t>(serial))
          << "task " << task << " zone " << zone;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ZoneCellsTest, ::testing::Values(1, 3, 8));

}  // namespace
