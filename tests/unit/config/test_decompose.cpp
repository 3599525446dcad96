// The steps of the raster division that depend only on their inputs: speed
// weights, the dealing out of cells and links, strip pairs, the halo receive
// list and the wire format of link cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "config/decompose.h"
#include "test_scratch.h"

namespace test_decompose {

using namespace decomposition;
constexpr double ND = -9999;

TEST(Decompose, WeightsFromTimes) {
  const std::vector<double> w = ProcessWeights({1, 3});
  EXPECT_DOUBLE_EQ(w[0], 0.75);
  EXPECT_DOUBLE_EQ(w[1], 0.25);
  // A time of 0 or below counts as speed 1, the same as one second.
  const std::vector<double> v = ProcessWeights({0, -2, 2});
  EXPECT_DOUBLE_EQ(v[0], 0.4);
  EXPECT_DOUBLE_EQ(v[1], 0.4);
  EXPECT_DOUBLE_EQ(v[2], 0.2);
  // Times that are no positive finite number, or whose speed overflows, weigh as 1 too (1e-310 alone made
  // every weight NaN).
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> odd = ProcessWeights({1e-310, nan, inf, -inf, 1});
  for (const double weight : odd) EXPECT_DOUBLE_EQ(weight, 1.0 / 5);
  // Every other time keeps its ratio to the others, however large or small (times outside 1e-6..1e6 were
  // once taken as 1, which gave "2e6" and "5e5" the weights 0.999998 and 2e-06); speeds near the largest
  // double still sum to a finite number.
  const struct {
    std::vector<double> times, weights;
  } cases[] = {{{2e6, 5e5}, {0.2, 0.8}},
               {{5e-7, 2e-6}, {0.8, 0.2}},
               {{1e300, 4e300}, {0.8, 0.2}},
               {{1e-308, 1e-308, 2e-308}, {0.4, 0.4, 0.2}},
               {{1e6, 1e-6}, {1e-6 / (1e6 + 1e-6), 1e6 / (1e6 + 1e-6)}}};
  for (const auto& c : cases) {
    const std::vector<double> w = ProcessWeights(c.times);
    ASSERT_EQ(w.size(), c.weights.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_DOUBLE_EQ(w[i], c.weights[i]) << c.times[0] << " " << i;
  }
}

TEST(Decompose, SpeedFileFirstNumber) {
  const scratch::TempDir temp("speed");
  const auto& dir = temp.path();
  const struct {
    const char* text;
    double time;
  } cases[] = {{"  2.5abc\n", 2.5}, {"3 4\n", 3}, {"none\n", 0}, {"", 0}};
  for (const auto& c : cases) {
    std::ofstream(dir / "speed.dat") << c.text;
    bool found = false;
    EXPECT_DOUBLE_EQ(SpeedFileTime((dir / "speed.dat").string(), found), c.time) << c.text;
    EXPECT_TRUE(found);
  }
  // An infinity or a NaN is what the file holds (the warning shows it), not 0.
  for (const char* text : {"inf\n", "+Infinity x\n", "-inf\n", "nan\n", "NaN 3\n"}) {
    std::ofstream(dir / "speed.dat") << text;
    bool found = false;
    const double time = SpeedFileTime((dir / "speed.dat").string(), found);
    EXPECT_FALSE(std::isfinite(time)) << text;
    EXPECT_EQ(std::isnan(time), text[0] == 'n' || text[0] == 'N') << text;
    EXPECT_EQ(std::signbit(time), text[0] == '-') << text;
    EXPECT_FALSE(UsableTime(time)) << text;
  }
  bool found = true;
  EXPECT_DOUBLE_EQ(SpeedFileTime((dir / "missing.dat").string(), found), 0);
  EXPECT_FALSE(found);
}

TEST(Decompose, DealOutCellsAndLinks) {
  const struct {
    long total;
    std::vector<double> weights;
    std::vector<int> links;
    std::vector<long> counts;
    std::vector<int> owners;
    std::vector<std::size_t> linkEnd;
  } cases[] = {
      // no links: the last process takes the rest of the rounding
      {10, {0.5, 0.5}, {}, {5, 5}, {}, {0, 0}},
      {10, {0.75, 0.25}, {}, {7, 3}, {}, {0, 0}},  // floor(7.5 + 0.4999)
      // a link larger than the count goes whole to the process, whose count becomes 1
      {74, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {26, 6, 1}, {1, 18, 22}, {0, 1, 1}, {1, 3, 3}},
      // further links go to a process while its count stays above 0
      {20, {0.5, 0.5}, {5, 4, 3, 2}, {1, 5}, {0, 0, 1, 1}, {2, 4}},
      // more links than processes: links that no process takes keep owner 0
      {6, {0.5, 0.5}, {2, 2, 1, 1}, {1, 1}, {0, 1, 0, 0}, {1, 2}},
      // one process takes every link
      {12, {1.0}, {3, 2}, {7}, {0, 0}, {2}},
  };
  for (const auto& c : cases) {
    const Deal deal = DealOutCells(c.total, c.weights, c.links);
    EXPECT_EQ(deal.counts, c.counts) << c.total;
    EXPECT_EQ(deal.linkOwner, c.owners) << c.total;
    EXPECT_EQ(deal.linkEnd, c.linkEnd) << c.total;
  }
}

// A raster of regular cells: '#' valid, '.' invalid, 'L' a link cell; one text per row.
CellKinds Kinds(const std::vector<std::string>& rows) {
  CellKinds k{static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), {}};
  k.kinds.assign(static_cast<std::size_t>(k.rows + 1) * static_cast<std::size_t>(k.columns + 1), CellKind::kInvalid);
  for (int r = 1; r <= k.rows; ++r)
    for (int c = 1; c <= k.columns; ++c) {
      const char x = rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      k.kinds[static_cast<std::size_t>(r) * static_cast<std::size_t>(k.columns + 1) + static_cast<std::size_t>(c)] =
          x == '#' ? CellKind::kRegular : (x == 'L' ? CellKind::kLink : CellKind::kInvalid);
    }
  return k;
}

TEST(Decompose, DivisionThatLeavesAProcessWithoutCellsIsRecognised) {
  // 2 cells among 3 equal processes: counts 1, 1, 0.
  const CellKinds wide = Kinds({"##....................", "##...................."});
  const Deal three = DealOutCells(2, ProcessWeights({1, 1, 1}), {});
  EXPECT_FALSE(DealIsUsable(three, 2));
  EXPECT_EQ(UsableProcessCount(2, 2, {1, 1, 1}, {}, wide), 2);
  EXPECT_TRUE(DealIsUsable(DealOutCells(2, ProcessWeights({1, 1}), {}), 2));
  // A very slow process rounds to no cells.
  EXPECT_FALSE(DealIsUsable(DealOutCells(4, ProcessWeights({1, 100}), {}), 4));
  EXPECT_EQ(UsableProcessCount(4, 4, {1, 100}, {}, wide), 1);
  // Counts raised to 1 by large links can need more regular cells than there are.
  const Deal links = DealOutCells(5, ProcessWeights({1, 1}), {2, 2});
  EXPECT_EQ(links.counts, (std::vector<long>{1, 1}));
  EXPECT_TRUE(DealIsUsable(links, 2));
  EXPECT_FALSE(DealIsUsable(DealOutCells(4, ProcessWeights({1, 1}), {2, 2}), 0));
}

TEST(Decompose, DivisionWhoseRowsHoldMoreRunsThanTheHelperRowListsIsRecognised) {
  struct Case {
    std::vector<std::string> rows;
    int processes;
    int overfull;  // the first row that cannot be listed, 0 when all fit
    int usable;    // the most processes the raster takes
  };
  const std::vector<Case> cases = {
      // 2 x 2: a row of 2 columns lists no run at all, so only one process can take it.
      {{"##", "##"}, 3, 1, 1},
      {{"##", "##"}, 2, 1, 1},
      // 5 columns list one run: a row shared by two processes does not fit ...
      {{"#####", "#####", "#####"}, 2, 2, 1},
      // ... nor does one process's row with a gap in it.
      {{"##.##", "#####", "#####", "#####"}, 2, 1, 1},
      // 12 columns list 5 runs: three processes fit rows of 4 cells each.
      {{"####........", "####........", "####........"}, 3, 0, 3},
      // link cells belong to the process of the walk without using up its count
      {{"##L#........", "####........"}, 2, 0, 2},
  };
  for (const auto& c : cases) {
    const CellKinds k = Kinds(c.rows);
    long regular = 0, links = 0;
    for (const auto kind : k.kinds) {
      regular += kind == CellKind::kRegular;
      links += kind == CellKind::kLink;
    }
    const std::vector<int> linkSizes = links > 0 ? std::vector<int>{static_cast<int>(links)} : std::vector<int>{};
    const std::vector<double> times(static_cast<std::size_t>(c.processes), 1.0);
    const Deal deal = DealOutCells(regular + links, ProcessWeights(times), linkSizes);
    EXPECT_EQ(FirstOverfullRow(deal, k), c.overfull) << c.rows[0] << " on " << c.processes;
    EXPECT_EQ(UsableProcessCount(regular + links, regular, times, linkSizes, k), c.usable)
        << c.rows[0] << " on " << c.processes;
  }
}

TEST(Decompose, RootHelperRowPairsFromTheFirstValidCell) {
  //                            1   2   3  4  5  6   7  8   9  10  11  12
  const double regions[13] = {0, ND, ND, 1, 1, 0, 0, ND, 0, ND, ND, ND, ND};
  double helper[13] = {};
  EXPECT_EQ(WriteRootHelperRow(regions, helper, 12, ND), 5);
  const double expected[13] = {0, 1, 2, 0, 2, ND, 1, 0, 1, ND, 4, 0, 0};
  for (int c = 1; c <= 12; ++c) EXPECT_EQ(helper[c], expected[c]) << c;
  EXPECT_EQ(MaxStripPairs(12), 5);
  // Five pairs need 12 columns for the exchanges (the end pair must fit too);
  // in 9 columns only the four pairs within the row are written.
  double narrow[10] = {};
  EXPECT_EQ(WriteRootHelperRow(regions, narrow, 9, ND), 5);
  EXPECT_EQ(MaxStripPairs(9), 3);
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(narrow[c], expected[c]) << c;
  EXPECT_EQ(narrow[9], 0);
  EXPECT_EQ(MaxStripPairs(4), 1);
  EXPECT_EQ(MaxStripPairs(5), 1);
  EXPECT_EQ(MaxStripPairs(1), 0);
}

TEST(Decompose, OwnHelperRowRunsOfOwnCells) {
  const double regions[8] = {0, 1, 1, 0, 1, ND, 1, 2};
  double helper[8] = {};
  EXPECT_EQ(WriteOwnHelperRow(regions, helper, 7, 1), 3);
  // (1,2) (4,1) (6,1): the third lies within 7 columns, but without room for the end pair.
  EXPECT_EQ(MaxStripPairs(7), 2);
  const double expected[8] = {0, 1, 2, 4, 1, 6, 1, 0};
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(helper[c], expected[c]) << c;
}

TEST(Decompose, HaloReceiveStripsMergeRunsOfOnePeer) {
  // Row 1: cells of 2 at 1..2, a gap of invalid cells, 2 again at 5 -> one stretched strip.
  // Row 2: 2 at 1, then 0 at 2..3 -> two strips.
  std::vector<double> h1 = {ND, 2, 2, ND, ND, 2}, r1 = {ND, 2, 2, ND, ND, 2};
  std::vector<double> h2 = {ND, 2, 0, 0, ND, ND}, r2 = {ND, 2, 0, 0, 1, 1};
  double* halo[3] = {nullptr, h1.data(), h2.data()};
  double* regions[3] = {nullptr, r1.data(), r2.data()};
  std::vector<int> wanted(3, 0);
  const std::vector<mpistrip> strips = HaloReceiveStrips(halo, regions, 1, 2, 5, wanted);
  ASSERT_EQ(strips.size(), 3u);
  const mpistrip expected[3] = {{1, 1, 5, 2}, {2, 1, 1, 2}, {2, 2, 2, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(strips[i].row, expected[i].row) << i;
    EXPECT_EQ(strips[i].firstColumn, expected[i].firstColumn) << i;
    EXPECT_EQ(strips[i].count, expected[i].count) << i;
    EXPECT_EQ(strips[i].peer, expected[i].peer) << i;
  }
  EXPECT_EQ(wanted, (std::vector<int>{1, 0, 2}));
}

TEST(Decompose, LinkCellWireFormat) {
  const RiverLinkCell cell{7, 9, 3, 2, 1, 512.25, 4};
  unsigned char bytes[kLinkCellBytes] = {};
  PackLinkCell(cell, bytes);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[4], 9);
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(bytes[12], 2);
  EXPECT_EQ(bytes[16], 1);
  EXPECT_EQ(bytes[20], 4);  // position before the elevation
  double elevation = 0;
  std::memcpy(&elevation, bytes + 24, 8);
  EXPECT_EQ(elevation, 512.25);
  const RiverLinkCell back = UnpackLinkCell(bytes);
  EXPECT_EQ(back.row, 7);
  EXPECT_EQ(back.column, 9);
  EXPECT_EQ(back.code, 3);
  EXPECT_EQ(back.region, 2);
  EXPECT_EQ(back.owner, 1);
  EXPECT_EQ(back.elevation, 512.25);
  EXPECT_EQ(back.position, 4);
}

}  // namespace
