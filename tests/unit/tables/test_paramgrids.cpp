// Set-up of the per-layer vegetation parameter grids.
#include <gtest/gtest.h>

#include "test_veg_support.h"

namespace test_paramgrids {

using vegtest::Basin;
using vegtest::Grass;
using vegtest::LanduseTable;

// Each test sets up a small basin with its own land-use table, adds the input grids and adjusts
// dates, zones or layers, then calls Generate and compares its return code and single cells of the
// resulting grids. All input must be in place before Generate, which works from the state it
// finds; 0 means success and 12 a missing albedo grid. The cases cover values at the start date,
// nodata rules, grids that keep given values, and multi-level start times.
TEST(ParamGrids, MissingAlbedoStopsBeforeAnyGridIsMade) {
  Basin b("noalbedo", LanduseTable({Grass(10)}));
  EXPECT_EQ(b.Generate(), 12);
  EXPECT_NE(b.Log().find("level=\"0\" description= \"Albedo Grid not found for use within Landuse-Table."),
            std::string::npos);
  // FindGrid gives 0 for an unknown name, so both checks show that the run ended before creating
  // output.
  EXPECT_EQ(b.s().FindGrid("SurfaceEvaporationResistance", true), 0);
  EXPECT_EQ(b.s().FindGrid("root_depth1", true), 0);
}

TEST(ParamGrids, StartDateValuesAndVegetationPeriodGridsPerLayer) {
  Basin b("twolayers", LanduseTable({Grass(10, "StartVegetationPeriodForBalance = 2;")}), 3, 4, 2);
  // Generate ends with code 12 without this grid, so even tests of other grids add it; the 0 is
  // overwritten with 0.3 below.
  b.Add("albedo", 0);
  b.s().startDay = 10;
  b.s().startMonth = 4;  // day 100 in 2001
  // The second layer has no land use in one cell.
  b.s().landuseLayers[2][2][3] = -9999;
  ASSERT_EQ(b.Generate(2), 0);
  for (int l = 1; l <= 2; ++l) {
    const std::string n = std::to_string(l);
    EXPECT_DOUBLE_EQ(b.Grid("root_depth" + n)[1][1], 0.3);
    EXPECT_DOUBLE_EQ(b.Grid("leaf_area_index" + n)[1][1], 10);
    EXPECT_DOUBLE_EQ(b.Grid("vegetation_coverage_degree" + n)[1][1], 0.6);
    EXPECT_DOUBLE_EQ(b.Grid("RoughnessLength" + n)[1][1], 0.2);
    EXPECT_DOUBLE_EQ(b.Grid("VegetationStart" + n)[1][1], 100);  // fix point 2 of the period
    EXPECT_DOUBLE_EQ(b.Grid("VegetationStop" + n)[1][1], -1);
    EXPECT_DOUBLE_EQ(b.Grid("VegetationDuration" + n)[1][1], 0);
  }
  EXPECT_DOUBLE_EQ(b.Grid("albedo")[1][1], 0.3);
  EXPECT_DOUBLE_EQ(b.Grid("root_depth1")[2][3], 0.3);
  // Land use is judged per layer: the gap in layer 2 puts nodata in that layer's grids and leaves
  // root_depth1 at 0.3.
  for (const char* g : {"root_depth2", "leaf_area_index2", "RoughnessLength2", "VegetationStart2",
                        "VegetationDuration2"})
    EXPECT_EQ(b.Grid(g)[2][3], -9999) << g;
  EXPECT_DOUBLE_EQ(b.Grid("albedo")[2][3], 0.3);  // layer 1 has a land use there
  EXPECT_EQ(b.s().FindGrid("TemperatureAVG", true), 0);  // no dynamic phenology
}

TEST(ParamGrids, GridReadFromFileKeepsValuesWhenItsBitIsClear) {
  // The third digit is the zero one; the coverage degree added as 0.42 survives, while the other
  // two grids checked are filled from the table.
  Basin b("bitclear", LanduseTable({Grass(10, "useInternalParameters = 11011111;")}));
  b.Add("albedo", 0);
  b.Add("vegetation_coverage_degree1", 0.42);
  ASSERT_EQ(b.Generate(), 0);
  EXPECT_DOUBLE_EQ(b.Grid("vegetation_coverage_degree1")[2][2], 0.42);
  EXPECT_DOUBLE_EQ(b.Grid("leaf_area_index1")[2][2], 0);  // day 1
  EXPECT_DOUBLE_EQ(b.Grid("root_depth1")[2][2], 0.2);
}

TEST(ParamGrids, CellsOutsideTheBasinGetNodataButKeepAlbedo) {
  Basin b("outside", LanduseTable({Grass(10)}));
  b.Add("albedo", 0.77);
  b.s().zoneGrid[1][2] = -9999;
  ASSERT_EQ(b.Generate(), 0);
  EXPECT_EQ(b.Grid("root_depth1")[1][2], -9999);
  EXPECT_EQ(b.Grid("SurfaceEvaporationResistance")[1][2], -9999);
  EXPECT_DOUBLE_EQ(b.Grid("albedo")[1][2], 0.77);
  // A land-use index beyond the table is no land use.
  b.s().landuseLayers[1][3][3] = 5;
  ASSERT_EQ(b.Generate(), 0);
  EXPECT_EQ(b.Grid("root_depth1")[3][3], -9999);
  // Unlike the cell outside the basin, which keeps its 0.77, a basin cell without land use loses
  // its albedo.
  EXPECT_EQ(b.Grid("albedo")[3][3], -9999);
}

TEST(ParamGrids, MultipleStartTimesOfMethod5) {
  const std::string entry =
      "10 beech { method = DynamicPhenology_3; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
      "JulDays = 1 120 366; Albedo = 0.2 0.2 0.2; rsc = 60 50 40; LAI = 1 2 3; Z0 = 0.1 0.2 0.3; "
      "VCF = 0.5 0.6 0.7; RootDepth = 0.2 0.3 0.4; AltDep = 0 0.01 0.01; ForcingThreshold = -1 150 -1; "
      "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150; }";
  // Fix point 2 moves from day 120 to 130. Starting on day 60 leaves it open (-1) with a sum of 0;
  // starting on day 130 counts it as reached, so W[2] is 130 and W[0] takes the threshold 150.
  for (const auto& [startDay, w0, w2] : {std::tuple{60, 0.0, -1.0}, std::tuple{130, 150.0, 130.0}}) {
    Basin b("method5_" + std::to_string(startDay), LanduseTable({entry}));
    b.Add("albedo", 0);
    b.s().elevationGrid[1][1] = 1400;  // shift of fix points 2 and 3: +10 days
    b.s().startDay = startDay;
    ASSERT_EQ(b.Generate(), 0);
    const int i = b.s().FindGrid("MultipleStartTimes1", true);
    ASSERT_NE(i, 0);
    const double* W = b.grids[static_cast<std::size_t>(i)].stack[1][1];
    EXPECT_EQ(W[0], w0) << startDay;
    EXPECT_EQ(W[1], 1);
    EXPECT_EQ(W[2], w2) << startDay;
    EXPECT_EQ(W[3], 376);
    // One level for the forcing sum and one for each of the three JulDays.
    EXPECT_EQ(b.grids[static_cast<std::size_t>(i)].levelCount, 4);
    EXPECT_NE(b.s().FindGrid("TemperatureMOVAVG7", true), 0);
    EXPECT_NE(b.s().FindGrid("SumOfForcingUnits1", true), 0);
  }
}

}  // namespace
