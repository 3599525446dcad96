// The glacier objects: the volume-area law, elevation bands, and the list
// operations (build, collect, assign to bands) on small rasters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "snow/glacier.h"

namespace test_glacier {

constexpr double ND = -9999;

// A raster of rows given as text-like tables; every grid rows 1..n, columns 1..m.
class GlacierRasterTest : public ::testing::Test {
 protected:
  using Table = std::vector<std::vector<double>>;
  struct Grid {
    std::vector<std::vector<double>> cells;
    std::vector<double*> rows;
    double** Make(const Table& t) {
      cells.assign(t.size() + 1, std::vector<double>(t[0].size() + 1, ND));
      rows.assign(t.size() + 1, nullptr);
      for (std::size_t r = 0; r < t.size(); ++r) {
        for (std::size_t c = 0; c < t[r].size(); ++c) cells[r + 1][c + 1] = t[r][c];
        rows[r + 1] = cells[r + 1].data();
      }
      return rows.data();
    }
  };
  void Set(const Table& zone, const Table& elevation, const Table& fraction, const Table& codes,
           const Table* firn = nullptr) {
    raster.nrows = static_cast<int>(zone.size());
    raster.ncols = static_cast<int>(zone[0].size());
    raster.cellSize = 100;
    raster.zone = grids[0].Make(zone);
    raster.elevation = grids[1].Make(elevation);
    raster.fraction = grids[2].Make(fraction);
    raster.codes = grids[3].Make(codes);
    raster.fractionOld = grids[4].Make(fraction);
    raster.codesOld = grids[5].Make(codes);
    raster.firn = firn ? grids[6].Make(*firn) : nullptr;
  }
  glacier::Raster raster;
  Grid grids[7];
  glacierlist list;
  glacier::ListSettings settings;
  glacier::SubbasinConflict conflict;
};

TEST(GlacierLaw, VolumeAndAreaFollowTheLawWithTheirFloors) {
  glacierclass g(1, 1, 0, 1, 28.5, 1.36, 0, 0.005, 100);
  EXPECT_NEAR(g.VolumeFromArea(), 28.5 * std::pow(0.01, 1.36), 1e-12);
  EXPECT_EQ(g.area, 0.01);
  EXPECT_NEAR(g.volume, 0.0543, 5e-4);
  // below the volume of 0.0543 km² the area becomes exactly that
  EXPECT_EQ(g.AreaFromVolume(), 0.0543);
  EXPECT_NEAR(g.volume, 28.5 * std::pow(0.0543, 1.36), 1e-12);
  // above it the law is inverted
  g.volume = 28.5 * std::pow(2.0, 1.36);
  EXPECT_NEAR(g.AreaFromVolume(), 2.0, 1e-12);
  // a volume of 0 is first derived from the area
  glacierclass h(2, 1, 0, 1, 28.5, 1.36, 0, 3.0, 100);
  EXPECT_NEAR(h.AreaFromVolume(), 3.0, 1e-12);
  EXPECT_NEAR(h.oldVolume, 28.5 * std::pow(3.0, 1.36), 1e-9);
}

TEST(GlacierBands, CellsGoToTheBandOfTheirElevation) {
  glacierclass g(1, 3, 0, 1, 28.5, 1.36, 0, 0, 100);
  g.minElevation = 1000;
  g.maxElevation = 1300;
  g.BuildElevationBands();
  ASSERT_EQ(g.bands.size(), 3u);
  EXPECT_EQ(g.bands[1]->lower, 1100);
  EXPECT_EQ(g.bands[1]->width, 100);
  const struct {
    double elevation;
    std::size_t band;
  } cases[] = {{900, 0}, {1000, 0}, {1099.9, 0}, {1100, 1}, {1250, 2}, {1300, 2}, {1500, 2}};
  for (const auto& k : cases) {
    g.ClearBands();
    EXPECT_TRUE(g.AddCellToBand({1, 1}, k.elevation));
    for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(g.bands[b]->cellCount, b == k.band ? 1u : 0u) << k.elevation;
  }
  // one band takes every cell
  glacierclass one(2, 1, 0, 1, 28.5, 1.36, 0, 0, 100);
  one.minElevation = 1000;
  one.maxElevation = 1300;
  one.BuildElevationBands();
  for (double e : {500.0, 1150.0, 2000.0}) EXPECT_TRUE(one.AddCellToBand({1, 1}, e));
  EXPECT_EQ(one.bands[0]->cellCount, 3u);
  // a range of one elevation: width 0, at or below to band 0, above to the last, the middle empty
  glacierclass flat(3, 3, 0, 1, 28.5, 1.36, 0, 0, 100);
  flat.minElevation = flat.maxElevation = 1200;
  flat.BuildElevationBands();
  EXPECT_EQ(flat.bands[0]->width, 0);
  for (double e : {1100.0, 1200.0, 1300.0}) flat.AddCellToBand({1, 1}, e);
  EXPECT_EQ(flat.bands[0]->cellCount, 2u);
  EXPECT_EQ(flat.bands[1]->cellCount, 0u);
  EXPECT_EQ(flat.bands[2]->cellCount, 1u);
}

TEST_F(GlacierRasterTest, TheListGivesEachGlacierItsCellsAreaAndFirnFreeElevationRange) {
  // glacier 7 in subbasin 1 (its upper cell holds firn), glacier 9 of 0.004 km² in subbasin 2
  const Table firn = {{0, 50, 0}, {0, 0, 0}};
  Set({{1, 1, 1}, {2, 2, 2}}, {{1500, 1900, 1400}, {1200, 1100, 1000}}, {{1, 1, 0.5}, {0.4, 0, 0}},
      {{7, 7, 7}, {9, ND, ND}}, &firn);
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  ASSERT_EQ(list.size(), 2u);
  const glacierclass& a = list[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.subbasin, 1);
  EXPECT_EQ(a.cellCount, 3u);
  EXPECT_NEAR(a.area, 0.025, 1e-12);
  EXPECT_EQ(a.minElevation, 1400);
  EXPECT_EQ(a.maxElevation, 1500);  // the firn cell leaves the range alone
  EXPECT_NEAR(a.volume, 28.5 * std::pow(0.025, 1.36), 1e-12);
  const glacierclass& b = list[1];
  EXPECT_EQ(b.area, 0.01);
  EXPECT_EQ(b.oldArea, 0.0543);
  EXPECT_NEAR(b.oldVolume, 28.5 * std::pow(0.0543, 1.36), 1e-12);
  EXPECT_EQ(list.IndexOf(9), 1);
  EXPECT_EQ(list.IndexOf(8), -1);
}

TEST_F(GlacierRasterTest, AGlacierInTwoSubbasinsIsNamedWithTheCell) {
  Set({{1, 1}, {2, 2}}, {{1500, 1400}, {1300, 1200}}, {{1, 1}, {1, 0}}, {{3, 3}, {3, ND}});
  EXPECT_FALSE(glacier::BuildGlacierList(raster, settings, list, conflict));
  EXPECT_EQ(conflict.id, 3);
  EXPECT_EQ(conflict.firstSubbasin, 1);
  EXPECT_EQ(conflict.row, 2);
  EXPECT_EQ(conflict.col, 1);
  EXPECT_EQ(conflict.cellSubbasin, 2);
}

TEST_F(GlacierRasterTest, NewCellsJoinTheFirstNeighbourOfTheirSubbasinElseStartANewGlacier) {
  // the new cell (-1) at row 2, col 2: up is glacier 4, right is glacier 5, both subbasin 1
  Set({{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {{1000, 1000, 1000}, {1000, 1000, 1000}, {900, 900, 900}},
      {{1, 0, 0}, {0, ND, 1}, {0, ND, 0}}, {{ND, 4, ND}, {ND, -1, 5}, {ND, -1, 6}});
  settings.relSizeNewGlacier = 0.3;
  ASSERT_TRUE(glacier::BuildGlacierList(raster, settings, list, conflict));
  for (std::size_t i = 0; i < list.size(); ++i) list[i].cellCount = 0;
  glacier::CollectGlacierCells(raster, settings, list, -1, false);
  EXPECT_EQ(raster.codes[2][2], 4);
  EXPECT_EQ(raster.fraction[2][2], 0.3);
  EXPECT_EQ(raster.codesOld[2][2], 4);
  // row 3: its only coded neighbours lie in subbasin 1 but glacier 6 is its right neighbour in subbasin 2
  EXPECT_EQ(raster.codes[3][2], 6);
  // the code of a glacier cell without fraction gets relSizeNewGlacier
  Set({{1, 1}}, {{1000, 1000}}, {{1, ND}}, {{2, 2}});
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  const double before = list[0].volume;
  glacier::CollectGlacierCells(raster, settings, list, 2, false);
  EXPECT_EQ(raster.fraction[1][2], 0.3);
  EXPECT_GT(list[0].volume, before);
  // no neighbour of its subbasin: the largest id + 1
  Set({{1, 2}}, {{1000, 1000}}, {{1, ND}}, {{8, -1}});
  ASSERT_TRUE(glacier::BuildGlacierList(raster, settings, list, conflict));
  glacier::CollectGlacierCells(raster, settings, list, -1, false);
  EXPECT_EQ(raster.codes[1][2], 9);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].subbasin, 2);
}

TEST_F(GlacierRasterTest, BandsTakeMarginAndPartlyCoveredFirnFreeCellsElseTheSecondPassTakesMarginCells) {
  // glacier 1: the inner cell (2,2) is whole and surrounded by its own cells, the others are margin cells
  Table codes(3, std::vector<double>(3, 1));
  Set({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{1000, 1010, 1020}, {1030, 1040, 1050}, {1060, 1070, 1080}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 0.5}}, codes);
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  // every cell of the raster's edge counts as margin only through a neighbour of another code: none here,
  // so the only cell taken is the partly covered corner
  EXPECT_EQ(list[0].assignedCells, 1u);
  // with firn on every cell the second pass takes cells of fraction 0 too
  const Table firn(3, std::vector<double>(3, 10));
  Set({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{1000, 1010, 1020}, {1030, 1040, 1050}, {1060, 1070, 1080}},
      {{1, 1, 1}, {1, 1, 1}, {1, 0, 0}}, {{1, 1, 1}, {1, 1, 1}, {1, 1, ND}}, &firn);
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  // (2,3) and (3,2) neighbour the uncoded (3,3); (3,1) is whole and has coded neighbours only
  EXPECT_EQ(list[0].assignedCells, 2u);
}

}  // namespace
