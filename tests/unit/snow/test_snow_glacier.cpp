// The glacier and permafrost set-up of the snow model: [ice_firn] with its
// refusals, the glacier checks, the zone summary, the statistics names, the
// runoff storages, the cold firn stack, the glacier list, [permafrost], and
// the "[snow_model]" section of the storage content file with storages.
#include <gtest/gtest.h>

#include <fstream>

#include "test_files.h"
#include "test_snow_support.h"

namespace test_snow_glacier {

using snowtest::ND;
using snowtest::SnowSection;

// The section [ice_firn]: lines 1 to 22, and 23 to 53 for the dynamic methods.
struct IceFirn {
  int method = 11;
  double Qice = 0, Qfirn = 0, Qsnow = 0;
  std::string totalMelt = "qglac.sta 0";
  std::string line25 = "3 2500 0.1", line26 = "30 9", line27 = "28.5 1.36 2 0", line53 = "800 0.4";
  std::string Text() const {
    std::string s = "[ice_firn]\n" + std::to_string(method) + "  # method\n";
    for (double v : {3.0, 4.0, 2.0, 0.5, 1.0, 1.5, 0.5, 1.0, 100.0, 200.0, 20.0}) s += std::to_string(v) + "\n";
    for (double v : {Qice, Qfirn, Qsnow}) s += std::to_string(v) + "  # initial\n";
    s += "firn.asc\n0\nqfirn.sta 0\nice.asc\n0\nqice.sta 0\n" + totalMelt + "\n";
    if (method < 11) return s;
    s += "qsnowglac.sta 0\n0  # read code\n" + line25 + "\n" + line26 + "\n" + line27 + "\n";
    s += "firnstack.stk\n0\nfirnwe.sta 0\ngmb.asc\n0\nogmb.asc\n0\ngmb1.sta 0\ngmb2.sta 0\n1.0\nsnowwog.sta 0\n";
    for (const char* g : {"solidg", "liquidg", "totalg", "meltg", "surftempg", "snowtempg", "evapg"})
      s += std::string(g) + ".asc\n0\n";
    return s + line53 + "\n";
  }
};

class SnowGlacierTest : public snowtest::SnowTest {
 protected:
  // Glacier fractions and codes per cell, row by row (3 rows of 4 cells).
  void Glaciers(const std::vector<std::vector<double>>& fractions, const std::vector<std::vector<double>>& codes) {
    double** f = GridOrAdd("GlacierizedCells");
    double** c = GridOrAdd("GlacierCodes");
    for (int r = 1; r <= 3; ++r)
      for (int k = 1; k <= 4; ++k) {
        f[r][k] = fractions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)];
        c[r][k] = codes[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)];
      }
  }
  double** GridOrAdd(const std::string& gridName) {
    ReleaseModel();
    return IndexOf(gridName) ? Grid(gridName) : Add(gridName);
  }
  // One glacier (id 5) on the first two cells of row 1.
  void OneGlacier() { Glaciers({{1, 0.5, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{5, 5, ND, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}}); }
  int Build(const IceFirn& ice, const std::string& more = "") {
    SnowSection s;
    s.tail = ice.Text() + more;
    return SnowTest::Build(s);
  }
  static constexpr int kSetUpDone = 0;  // the set-up of a glacier run succeeds
};

TEST_F(SnowGlacierTest, TheSetUpRefusesWhatItCannotRun) {
  Add("GlacierizedCells");
  IceFirn ice;
  ice.method = 1;  // a static method needs "ice_firn"
  EXPECT_EQ(Build(ice), 33);
  ice.method = 3;
  EXPECT_EQ(Build(ice), 80);
  EXPECT_TRUE(LogHas("Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"));

  Glaciers({{0, ND, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{5, 5, ND, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}});
  EXPECT_EQ(Build(IceFirn{}), 80);
  EXPECT_TRUE(LogHas("There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"));

  Glaciers({{1, 0, 0, 0}, {0, 0, 0.4, 0}, {0, 0, 0, 0}}, {{5, ND, ND, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}});
  EXPECT_EQ(Build(IceFirn{}), 80);
  EXPECT_TRUE(LogHas("having no valid value in \nGlacierCodes (must be an integer ID for each separate glacier) at "
                     "row 2 and col 3"));

  Glaciers({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{0, ND, ND, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}});
  EXPECT_EQ(Build(IceFirn{}), 80);
  EXPECT_TRUE(LogHas("The GlacierCodes grid (GlacierCodes.asc)contains nodata values only."));

  OneGlacier();
  const struct {
    std::string IceFirn::*line;
    std::string value, text;
  } incomplete[] = {
      // the values may stand on the following lines: a word ends them
      {&IceFirn::line25, "3 2500 none", "Could not read the three parameters firn_levels (int),"},
      {&IceFirn::line26, "30 none", "Could not read the two parameters GMBEvalDay (int 1...31)"},
      {&IceFirn::line27, "28.5 1.36 2 none", "Could not read the four parameters VAscaling, VAexponent"},
      {&IceFirn::line27, "28.5 1.36 0 0", "(numElevBands must be at least 1)"},
  };
  for (const auto& k : incomplete) {
    IceFirn bad;
    bad.*k.line = k.value;
    EXPECT_EQ(Build(bad), 80) << k.value;
    EXPECT_TRUE(LogHas(k.text)) << k.text;
  }
}

TEST_F(SnowGlacierTest, TheZoneSummaryClipsFractionsAndOnlyPositiveOnesMarkAGlacier) {
  Glaciers({{1.3, 0, 0, 0}, {-0.2, 0, 0, 0}, {0, 0, 0, 0}}, {{5, ND, ND, ND}, {ND, ND, ND, ND}, {ND, ND, ND, ND}});
  ASSERT_EQ(Build(IceFirn{}), kSetUpDone);
  const auto& zones = model->GlacierZones();
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_TRUE(zones[1].hasGlacier);
  EXPECT_EQ(zones[1].glacierSum, 1);
  EXPECT_EQ(zones[1].glacierFreeSum, 3);
  EXPECT_FALSE(zones[2].hasGlacier);
  EXPECT_EQ(zones[2].glacierSum, 0);
  EXPECT_EQ(zones[2].glacierFreeSum, 4);
  EXPECT_FALSE(zones[3].hasGlacier);
  EXPECT_EQ(zones[3].glacierFreeSum, 4);
}

TEST_F(SnowGlacierTest, StaticMethodsDeriveTheSnowMeltStatisticsFromTheTotalMeltName) {
  Fill(Add("ice_firn"), 0);
  IceFirn ice;
  ice.method = 1;
  ice.totalMelt = "out.q 2001";
  ice.Qice = 5;
  ice.Qfirn = 2;
  ice.Qsnow = 1;
  ASSERT_EQ(Build(ice), kSetUpDone);
  EXPECT_EQ(model->GlacierStatisticFile(schneemodellklasse::kStatSnowMeltOnGlacier), "out_qsgl_.q");
  EXPECT_EQ(model->GlacierStatisticCode(schneemodellklasse::kStatSnowMeltOnGlacier), 2001);
  EXPECT_EQ(model->GlacierStatisticFile(schneemodellklasse::kStatStorageWithoutGlaciers), "");
  // every subbasin starts its storages with the initial values
  ASSERT_EQ(model->QiceSlr().size(), 4u);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(model->QiceSlr()[i], 5);
    EXPECT_EQ(model->QfirnSlr()[i], 2);
    EXPECT_EQ(model->QsnowSlr()[i], 1);
  }
  // the melt grids exist, the dynamic ones do not
  EXPECT_NE(model->GlacierGridOf(schneemodellklasse::kMeltFromIce), nullptr);
  EXPECT_EQ(model->GlacierGridOf(schneemodellklasse::kFirnStack), nullptr);
  ice.totalMelt = "outq 2001";
  EXPECT_EQ(Build(ice), 103);
}

TEST_F(SnowGlacierTest, TheColdFirnStackGrowsWithTheHeightAboveTheFirnBase) {
  OneGlacier();
  dem[1][1] = 2700;
  dem[1][2] = 2400;
  ASSERT_EQ(Build(IceFirn{}), kSetUpDone);
  double*** firn = model->FirnStack();
  ASSERT_NE(firn, nullptr);
  EXPECT_EQ(model->GlacierSettings().firn_levels, 3);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(firn[1][1][k], 20, 1e-9);
  EXPECT_NEAR(firn[1][1][0], 60, 1e-9);
  EXPECT_NEAR(model->GlacierGridOf(schneemodellklasse::kFirnStack)[1][1], 60, 1e-9);
  EXPECT_EQ(firn[1][2][0], 0);   // below the firn base
  EXPECT_EQ(firn[1][3][0], ND);  // no glacier
  // the copies of the glacier grids and the list of process 0
  EXPECT_EQ(model->GlacierGridOf(schneemodellklasse::kFractionOld)[1][2], 0.5);
  EXPECT_EQ(model->GlacierGridOf(schneemodellklasse::kCodesOld)[1][1], 5);
  ASSERT_EQ(model->Glaciers().size(), 1u);
  EXPECT_EQ(model->Glaciers()[0].id, 5);
  EXPECT_EQ(model->Glaciers()[0].bands.size(), 2u);
  // the values of line 53
  EXPECT_EQ(model->GlacierSettings().maxSnowPackToCreateGlacier, 800);
  EXPECT_EQ(model->GlacierSettings().relSizeNewGlacier, 0.4);
}

TEST_F(SnowGlacierTest, WithoutLine53TheWarningIsLoggedAndTheDefaultsStay) {
  OneGlacier();
  IceFirn ice;
  ice.line53 = "[permafrost]";
  ASSERT_EQ(Build(ice), kSetUpDone);
  EXPECT_TRUE(LogHas("Could not read the two optional parameters maxSnowPackToCreateGlacier (double),"));
  EXPECT_EQ(model->GlacierSettings().maxSnowPackToCreateGlacier, 1000);
  EXPECT_EQ(model->GlacierSettings().relSizeNewGlacier, 0.25);
}

TEST_F(SnowGlacierTest, AGlacierInTwoSubbasinsEndsTheSetUp) {
  Glaciers({{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}, {{5, ND, ND, ND}, {5, ND, ND, ND}, {ND, ND, ND, ND}});
  EXPECT_EQ(Build(IceFirn{}), 84);
  EXPECT_TRUE(LogHas("glacier 5 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
                     "whereas the cell in row 2 and col 1 belongs to subbasin 2."));
}

TEST_F(SnowGlacierTest, PermafrostNeedsBothGridsAndMethod1) {
  const std::string section = "[permafrost]\n1\n10\n5\nthaw.sta 0\n1e-9\n";
  SnowSection s;
  Add("PermafrostThawDepth");
  s.tail = "";  // no [permafrost]: it is not read
  ASSERT_EQ(SnowTest::Build(s), 0);
  EXPECT_FALSE(model->PermafrostOn());
  EXPECT_EQ(IndexOf("SnowFreeDaysGrid"), 0);
  Add("ThawCoeffPermaFrost");
  Add("root_depth1");
  s.tail = section;
  ASSERT_EQ(SnowTest::Build(s), 0);
  EXPECT_TRUE(model->PermafrostOn());
  EXPECT_EQ(model->MinSnowAgeRefreeze(), 10);
  EXPECT_EQ(model->MaxSWESnowFree(), 5);
  EXPECT_NE(IndexOf("SnowCoverDaysGrid"), 0);
  s.tail = "[permafrost]\n2\n10\n5\nthaw.sta 0\n1e-9\n";
  EXPECT_EQ(SnowTest::Build(s), 80);
  EXPECT_TRUE(LogHas("method for permafrost melt must be 1 (alpha*sqrt(time))"));
}

TEST_F(SnowGlacierTest, FoundDayCountsOfThePermafrostAreCountedInPlace) {
  SnowSection s;
  s.tail = "[permafrost]\n1\n10\n5\nthaw.sta 0\n1e-9\n";
  Fill(Add("PermafrostThawDepth"), 0);
  Fill(Add("ThawCoeffPermaFrost"), 0.1);
  Fill(Add("root_depth1"), 1);
  Fill(Add("SnowFreeDaysGrid"), 2);
  Fill(Add("SnowCoverDaysGrid"), 3);
  ASSERT_EQ(SnowTest::Build(s), 0);
  ASSERT_TRUE(model->PermafrostOn());
  Fill(temperature, 5);
  Fill(precipitation, 0);
  ASSERT_EQ(Step(), 0);
  // A step without snow: one more snow-free step in the grids found, no cover; none made beside them.
  EXPECT_DOUBLE_EQ(Grid("SnowFreeDaysGrid")[2][3], 2 + 1.0 / 24);
  EXPECT_EQ(Grid("SnowCoverDaysGrid")[2][3], 0);
  int registered = 0;
  for (const auto& e : table)
    registered += e.internalName == "SnowFreeDaysGrid" || e.internalName == "SnowCoverDaysGrid";
  EXPECT_EQ(registered, 2);
}

TEST_F(SnowGlacierTest, TheStateSectionReadsTheStoragesOfEverySubbasin) {
  Fill(Add("ice_firn"), 0);
  IceFirn ice;
  ice.method = 1;
  ASSERT_EQ(Build(ice), kSetUpDone);
  const auto read = [&](const std::string& text) {
    std::ofstream(dir / "state.txt") << text;
    const std::string file = "state.txt";
    try {
      model->ReadStorageContent(&file, 1);
    } catch (int code) {
      return code;
    }
    return 0;
  };
  std::string good = "[other]\nsnow_model is named below\n";  // reading starts after the first line naming it
  good += "3 (number of subasins)\n";
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < 3; ++k) good += std::to_string(i) + "\t" + std::to_string(10 * i + k) + "(TG code)\n";
  EXPECT_EQ(read(good), 0);
  EXPECT_EQ(model->QiceSlr()[2], 20);
  EXPECT_EQ(model->QfirnSlr()[2], 21);
  EXPECT_EQ(model->QsnowSlr()[3], 32);
  // Storages that six decimals do not hold are written with the digits that give them back.
  std::string exact = "[snow_model]\n3 (number of subasins)\n";
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < 3; ++k) exact += std::to_string(i) + "\t" + std::to_string(i + k) + ".0000001234567891(TG code)\n";
  EXPECT_EQ(read(exact), 0);
  const std::vector<double> iceRead = model->QiceSlr(), snowRead = model->QsnowSlr();
  const std::string written = (dir / "written.txt").string();
  model->ReadStorageContent(&written, 0);  // the name the end of the run writes to
  model->WriteStorageContent(false);
  const std::string text = testfiles::ReadFile(written);
  EXPECT_EQ(text.find("1\t1.000000("), std::string::npos) << text;
  EXPECT_EQ(read(text), 0);
  EXPECT_EQ(model->QiceSlr(), iceRead);
  EXPECT_EQ(model->QsnowSlr(), snowRead);
  EXPECT_EQ(read("[snow_model]\n5 (number of subasins)\n"), 71);
  EXPECT_TRUE(LogHas("number of subbasins:\nvalue in actual control is:   3\nbut value in storage file is: 5"));
  EXPECT_EQ(read("[snow_model]\n3\n1 1\n1 1\n1 1\n3 1\n"), 71);
  EXPECT_TRUE(LogHas("error in storage file content reading subbasin code"));
}

// ---------------------------------------------------------------- the step

TEST_F(SnowGlacierTest, IceMeltsOnlyAboveT0OnceTheGlacierSnowIsGone) {
  OneGlacier();
  ASSERT_EQ(Build(IceFirn{}), 0);
  double** partSolid = model->GlacierGridOf(schneemodellklasse::kSolidOnGlacier);
  double** partTotal = model->GlacierGridOf(schneemodellklasse::kTotalOnGlacier);
  double** ice = model->GlacierGridOf(schneemodellklasse::kMeltFromIce);
  partSolid[1][1] = partTotal[1][1] = 0.1;  // melts away in this step
  partSolid[1][2] = partTotal[1][2] = 10;   // stays
  Snow(schneemodellklasse::kSolid)[1][1] = Snow(schneemodellklasse::kTotal)[1][1] = 10;
  Fill(temperature, 5);
  ASSERT_EQ(Step(), 0);
  // ice: dT DDFice / 24 less the last glacier snow melt; snow: DDFsnow, not the snow model's C0
  EXPECT_NEAR(ice[1][1], 5 * 3 / 24.0 - 0.1, 1e-12);
  EXPECT_EQ(ice[1][2], 0);
  EXPECT_NEAR(Snow(schneemodellklasse::kSolid)[1][1], 10 - 5 * 2 / 24.0, 1e-12);
  EXPECT_NEAR(partSolid[1][2], 10 - 5 * 2 / 24.0, 1e-12);
  EXPECT_EQ(ice[1][3], 0);  // no glacier
  Fill(temperature, 0);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(ice[1][1], 0);
}

TEST_F(SnowGlacierTest, TheRunoffStoragesFeedTheWaterRowOfGlacierSubbasinsOnly) {
  OneGlacier();
  IceFirn ice;
  ice.Qice = 2;
  ASSERT_EQ(Build(ice), 0);
  std::vector<double> water(4, 7.0);
  double* rows[1] = {water.data()};
  model->SetQg(rows);
  Fill(temperature, 5);
  auto& zones = model->GlacierZonesForTest();
  zones[3].hasGlacier = true;  // a glacier subbasin without glacier share
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(EndStep(), 0);
  double** iceMelt = model->GlacierGridOf(schneemodellklasse::kMeltFromIce);
  const double xIce = (iceMelt[1][1] + 0.5 * iceMelt[1][2]) / 4;
  const double a = 1.5 / 4, e = std::exp(-1 / 100.0);
  EXPECT_GT(xIce, 0);
  EXPECT_NEAR(model->QiceSlr()[1], e * 2 + (1 - e) * xIce / a, 1e-12);
  const double storages = model->QiceSlr()[1] + model->QfirnSlr()[1] + model->QsnowSlr()[1];
  EXPECT_NEAR(water[1], a * storages, 1e-12);
  EXPECT_EQ(water[2], 7);  // no glacier: untouched
  EXPECT_EQ(water[3], 0);
  EXPECT_EQ(model->QiceSlr()[3], 0);
  EXPECT_EQ(model->QiceSlr()[2], 2);
}

TEST_F(SnowGlacierTest, StaticGlaciersRunTheStoragesToo) {
  double** codes = Add("ice_firn");
  Fill(codes, 0);
  codes[1][1] = 1;
  IceFirn ice;
  ice.method = 1;
  ASSERT_EQ(Build(ice), 0);
  Fill(temperature, 5);
  ASSERT_EQ(Step(), 0);
  EXPECT_NEAR(model->GlacierGridOf(schneemodellklasse::kMeltFromIce)[1][1], 5 * 3 / 24.0, 1e-12);
  ASSERT_EQ(EndStep(24, 30, 9), 0);
  EXPECT_GT(model->QiceSlr()[1], 0);
  EXPECT_TRUE(model->Glaciers().empty());
}

TEST_F(SnowGlacierTest, OnTheEvaluationDayDeepPacksBecomeGlacierCellsAndTheFirnAges) {
  OneGlacier();
  ASSERT_EQ(Build(IceFirn{}), 0);
  double** total = Snow(schneemodellklasse::kTotal);
  double** solid = Snow(schneemodellklasse::kSolid);
  total[2][1] = solid[2][1] = 800;  // exactly maxSnowPackToCreateGlacier
  total[2][3] = solid[2][3] = 900;
  model->GlacierGridOf(schneemodellklasse::kTotalOnGlacier)[1][1] = 50;
  double*** firn = model->FirnStack();
  for (int k = 1; k <= 3; ++k) firn[1][1][k] = k;
  ASSERT_EQ(EndStep(23, 30, 9), 0);  // not yet the end of the day
  EXPECT_EQ(firn[1][1][1], 1);
  EXPECT_EQ(total[2][3], 900);
  ASSERT_EQ(EndStep(24, 30, 9), 0);
  double** fraction = Grid("GlacierizedCells");
  double** codes = Grid("GlacierCodes");
  // the pack above the limit gives its excess to a new glacier: no glacier of its subbasin
  // beside it, so the largest id + 1; the pack at the limit keeps its snow
  EXPECT_EQ(total[2][3], 800);
  EXPECT_EQ(total[2][1], 800);
  EXPECT_GT(fraction[2][3], 0);
  EXPECT_EQ(codes[2][3], 6);
  ASSERT_EQ(model->Glaciers().size(), 2u);
  // it grows towards the smallest glacier of the law (5.43 cells) over the four cells its subbasin has
  EXPECT_NEAR(model->Glaciers()[1].area, 0.04, 1e-12);
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(fraction[2][c], 1);
    EXPECT_EQ(codes[2][c], 6);
  }
  // level 1 takes the year's glacier snow, the others move down, level 3 leaves
  EXPECT_EQ(firn[1][1][1], 50);
  EXPECT_EQ(firn[1][1][2], 1);
  EXPECT_EQ(firn[1][1][3], 2);
  EXPECT_EQ(firn[1][1][0], 53);
  EXPECT_EQ(model->GlacierGridOf(schneemodellklasse::kTotalOnGlacier)[1][1], 0);
}

}  // namespace
