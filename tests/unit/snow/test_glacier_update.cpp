// The glacier physics of a cell and a subbasin (melt of firn and ice, the
// firn stack, the runoff storage, the yearly trigger) and the yearly geometry
// update (cell fractions of a band, the balance of a glacier, its growth).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/glacier_field.h"
#include "snow/glaciercell.h"

namespace test_glacier_update {

constexpr double ND = -9999;

glacier::Settings Method(int m) {
  glacier::Settings s;
  s.method = m;
  s.DDFice = 6;
  s.DDFfirn = 4;
  s.DDFsnow = 3;
  s.MF = 0.5;
  s.debrisScaling = 2;
  return s;
}

TEST(GlacierMelt, IceAndFirnMeltByMethodLessTheGlacierSnowMelt) {
  glacier::IceFirnInput in;
  in.dT = 2;
  in.stepsPerDay = 24;
  in.radiation = 100;
  in.Aice = 0.01;
  in.Asnow = 0.005;
  in.debris = 1.5;
  const struct {
    int method;
    double indicator, snowMelt, ice, firn;
  } cases[] = {
      {1, 1, 0, 2 * 1.5 * 2 * 6 / 24.0, 0},           // ice code, with debris and its global factor
      {1, 2, 0, 0, 2 * 4 / 24.0},                     // firn code: no debris
      {1, 3, 0, 0, 0},                                // any other code melts nothing
      {11, 0, 0.1, 2 * 1.5 * 2 * 6 / 24.0 - 0.1, 0},  // firn-free: ice, less the glacier snow melt
      {11, 50, 0.1, 0, 2 * 4 / 24.0 - 0.1},           // firn left: firn
      {11, 50, 5, 0, 0},                              // the snow melt exceeds it: nothing
      {12, 0, 0, 2 * (100 * 0.01 + 0.5 / 24) * 1.5 * 2, 0},
      {13, 10, 0, 0, 2 * (100 * 0.005 + 0.5 / 24)},
      {2, 1, 0, 2 * (100 * 0.01 + 0.5 / 24) * 1.5 * 2, 0},
  };
  for (const auto& k : cases) {
    in.indicator = k.indicator;
    in.snowMelt = k.snowMelt;
    const glacier::IceFirnMelt m = glacier::IceAndFirnMelt(Method(k.method), in);
    EXPECT_NEAR(m.ice, k.ice, 1e-12) << k.method << " " << k.indicator;
    EXPECT_NEAR(m.firn, k.firn, 1e-12) << k.method << " " << k.indicator;
  }
}

TEST(GlacierMelt, TheFirnStackGivesItsLevelsInOrderAndTheRestIsIce) {
  std::vector<double> levels = {0, 3, ND, 5};
  EXPECT_EQ(glacier::DepleteFirn(levels.data(), 3, 4, ND), 0);
  EXPECT_EQ(levels, (std::vector<double>{4, 0, 0, 4}));
  EXPECT_EQ(glacier::DepleteFirn(levels.data(), 3, 10, ND), 6);
  EXPECT_EQ(levels, (std::vector<double>{0, 0, 0, 0}));
  // the snow share and the index melt of snow
  EXPECT_EQ(glacier::SnowShare(3, 1, 1), 0);
  EXPECT_EQ(glacier::SnowShare(1.5, 1, 1), 0.25);
  EXPECT_EQ(glacier::SnowShare(-1, 1, 1), 1);
  EXPECT_NEAR(glacier::IndexSnowMelt(11, 2, 3, 100, 0.01, 0.5, 24), 0.25, 1e-12);
  EXPECT_NEAR(glacier::IndexSnowMelt(12, 2, 3, 100, 0.01, 0.5, 24), 2 * (1 + 0.5 / 24), 1e-12);
}

TEST(GlacierRunoff, ALinearStorageApproachesItsInputOverTheShare) {
  EXPECT_NEAR(glacier::RunoffStorageStep(4, 1, 0.6, 0.3), std::exp(-1) * 4 + (1 - std::exp(-1)) * 2, 1e-12);
  // a constant input fills it as x/a (1 - e^(-n/k))
  double Q = 0;
  for (int n = 1; n <= 10; ++n) Q = glacier::RunoffStorageStep(Q, 5, 1, 0.5);
  EXPECT_NEAR(Q, 2 * (1 - std::exp(-10 / 5.0)), 1e-12);
}

TEST(GlacierRunoff, TheYearlyUpdateRunsInTheLastStepOfTheEvaluationDay) {
  glacier::Settings s = Method(11);
  s.GMBEvalDay = 30;
  s.GMBEvalMonth = 9;
  const struct {
    int hour, day, month;
    double step, shift;
    bool due;
  } cases[] = {
      {23, 30, 9, 60, 0, false},  // 24.0 is not above 24.001
      {24, 30, 9, 60, 0, true},
      {24, 29, 9, 60, 0, false},
      {24, 30, 8, 60, 0, false},
      {0, 30, 9, 1440, 0, false},  // a daily step dated hour 0
      {1, 30, 9, 1440, 0, true},
      {23, 30, 9, 60, 60, true},  // a shift of an hour: (60 + 1) / 60
  };
  for (const auto& k : cases)
    EXPECT_EQ(glacier::YearlyUpdateDue(s, k.hour, k.day, k.month, k.step, k.shift), k.due)
        << k.hour << " " << k.day << "." << k.month << " " << k.step;
  s.method = 1;  // the static glaciers never change
  EXPECT_FALSE(glacier::YearlyUpdateDue(s, 24, 30, 9, 60, 0));
}

// A raster of one row of cells for the geometry update.
class GlacierGeometryTest : public ::testing::Test {
 protected:
  void Row(const std::vector<double>& fractions, const std::vector<double>& codes, const std::vector<double>& dem) {
    const std::size_t n = fractions.size();
    for (auto* g : {&zone, &elevation, &fraction, &code, &fractionOld, &codeOld, &firn, &mb, &oldMb})
      g->assign(2, std::vector<double>(n + 1, 0.0));
    for (std::size_t c = 0; c < n; ++c) {
      zone[1][c + 1] = 1;
      elevation[1][c + 1] = dem[c];
      fraction[1][c + 1] = fractionOld[1][c + 1] = fractions[c];
      code[1][c + 1] = codeOld[1][c + 1] = codes[c];
    }
    raster = glacier::Raster{};
    raster.nrows = 1;
    raster.ncols = static_cast<int>(n);
    raster.cellSize = 100;
    raster.zone = Rows(zone);
    raster.elevation = Rows(elevation);
    raster.fraction = Rows(fraction);
    raster.codes = Rows(code);
    raster.fractionOld = Rows(fractionOld);
    raster.codesOld = Rows(codeOld);
    raster.firn = Rows(firn);
    raster.massBalance = Rows(mb);
    raster.oldMassBalance = Rows(oldMb);
  }
  double** Rows(std::vector<std::vector<double>>& g) {
    pointers.emplace_back(g.size(), nullptr);
    for (std::size_t r = 0; r < g.size(); ++r) pointers.back()[r] = g[r].data();
    return pointers.back().data();
  }
  std::string Balance() {
    std::string log;
    glacier::GlacierBalance(raster, settings, list, [&](const std::string& e) { log += e + "|"; });
    return log;
  }
  std::vector<std::vector<double>> zone, elevation, fraction, code, fractionOld, codeOld, firn, mb, oldMb;
  std::vector<std::vector<double*>> pointers;
  glacier::Raster raster;
  glacier::ListSettings settings;
  glacierlist list;
  glacier::SubbasinConflict conflict;
};

TEST_F(GlacierGeometryTest, ABandSpreadsItsChangeAndACellLeavesWithWhatItHad) {
  Row({0.3, 0.8, 0.9}, {1, 1, 1}, {1000, 1000, 1000});
  elevationbandclass band;
  for (int c = 1; c <= 3; ++c) band.AddCell({1, c});
  testing::internal::CaptureStderr();
  // each of the three cells is asked to lose 0.5: the first can give 0.3 only
  const double rest = band.ChangeCellFractions(-0.5, raster.fraction, raster.codes, ND);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fraction[1][1], 0);
  EXPECT_EQ(code[1][1], ND);
  // the rest of its share went to the two cells that took the full change
  EXPECT_NEAR(fraction[1][2] + fraction[1][3], 1.7 - 1.2, 1e-12);
  EXPECT_NEAR(rest, 0, 1e-12);
  EXPECT_EQ(err, "");
  // a band that cannot place its change writes the error line after its fifth pass
  Row({1, 1}, {1, 1}, {1000, 1000});
  elevationbandclass full;
  full.AddCell({1, 1});
  full.AddCell({1, 2});
  testing::internal::CaptureStderr();
  EXPECT_NEAR(full.ChangeCellFractions(0.5, raster.fraction, raster.codes, ND), 1.0, 1e-12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing placed: it stops at once
  // six cells asked to lose 3.48 hold 3.47: every pass places a little, the fifth writes the line
  Row({0.8, 0.82, 0.26, 0.84, 0.67, 0.08}, {1, 1, 1, 1, 1, 1}, {1000, 1000, 1000, 1000, 1000, 1000});
  elevationbandclass slow;
  for (int c = 1; c <= 6; ++c) slow.AddCell({1, c});
  testing::internal::CaptureStderr();
  EXPECT_NEAR(slow.ChangeCellFractions(-0.58, raster.fraction, raster.codes, ND), -0.01, 1e-9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: could not remove or add the required number of cells for the glacier\n");
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(code[1][c], ND);
}

TEST_F(GlacierGeometryTest, TheBalanceTurnsTheMassBalanceIntoVolumeAndArea) {
  // one glacier of ten whole cells (0.1 km²), its lowest cell at the margin
  std::vector<double> f(12, 0), codes(12, ND), dem(12, 0);
  for (std::size_t c = 0; c < 12; ++c) dem[c] = 2000 - 10.0 * static_cast<double>(c);
  for (std::size_t c = 0; c < 10; ++c) f[c] = 1, codes[c] = 1;
  Row(f, codes, dem);
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  glacierclass& g = list[0];
  EXPECT_NEAR(g.oldArea, 0.1, 1e-12);
  // a balance that changes nothing: no iteration line
  const double v0 = g.oldVolume;
  std::string log = Balance();
  EXPECT_EQ(log.find("number of cells to add"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: Glacierbalance\n|"), std::string::npos);
  EXPECT_NE(log.find("DEBUG: Glacier:\t0\nOld Volume:\t"), std::string::npos);
  EXPECT_NEAR(g.volume, v0, 1e-12);
  // -850 mm against the old reference on every glacier cell: the volume falls by e (dB / 0.85) / 1000 x cell area
  for (int c = 1; c <= 10; ++c) mb[1][c] = -850;
  log = Balance();
  const double v1 = v0 - 10 * 1.0 * 0.01;
  EXPECT_NEAR(g.volume, v1, 1e-12);
  EXPECT_NE(log.find("number of cells to add"), std::string::npos);
  // the cells hold the area of the new volume, within 1e-5 cells
  double sum = 0;
  for (int c = 1; c <= 12; ++c) sum += std::max(0.0, fraction[1][c]);
  EXPECT_NEAR(sum * 0.01, std::pow(v1 / 28.5, 1 / 1.36), 1e-5 * 0.01);
  EXPECT_LT(fraction[1][10], 1);
  EXPECT_EQ(fraction[1][1], 1);
}

TEST_F(GlacierGeometryTest, BelowTheSmallestAreaTheGlacierKeepsIt) {
  Row({1, 1, 0.5, 0}, {1, 1, 1, ND}, {1400, 1300, 1200, 1100});
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  for (int c = 1; c <= 3; ++c) mb[1][c] = -5000;
  const std::string log = Balance();
  EXPECT_EQ(list[0].area, 0.0543);
  EXPECT_NEAR(list[0].volume, list[0].MinimumVolume(), 1e-12);
  EXPECT_EQ(log.find("number of cells to add"), std::string::npos);
  EXPECT_EQ(fraction[1][3], 0.5);
}

TEST_F(GlacierGeometryTest, TheLowerBandChangesTwiceAsOftenWithTwoBands) {
  // twelve cells (0.11 km²): the partly covered lowest cell in band 0, the highest in band 1
  std::vector<double> f(12, 1), codes(12, 1), dem(12, 0);
  for (std::size_t c = 0; c < 12; ++c) dem[c] = 1000 + 10.0 * static_cast<double>(c);
  f[0] = f[11] = 0.5;
  Row(f, codes, dem);
  settings.bandCount = 2;
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  glacierclass& g = list[0];
  EXPECT_NEAR(g.oldArea, 0.11, 1e-12);
  g.oldVolume = 28.5 * std::pow(0.108, 1.36);  // a loss of 0.2 cells
  Balance();
  const double low = 0.5 - fraction[1][1], high = 0.5 - fraction[1][12];
  EXPECT_NEAR(low, 2 * high, 1e-9);
  EXPECT_NEAR(low + high, 0.2, 1e-9);
}

TEST_F(GlacierGeometryTest, AGlacierWithNoRoomGrowsIntoItsNeighboursAndWarnsAfter31Iterations) {
  Row({0, 1, 0, 0, 0}, {ND, 1, ND, 7, ND}, {1000, 1000, 1000, 1000, 1000});
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  glacier::GrowGlacier(raster, list, 1);
  // the uncoded neighbours of the full firn-free cell take its id with fraction 0
  EXPECT_EQ(code[1][1], 1);
  EXPECT_EQ(code[1][3], 1);
  EXPECT_EQ(fraction[1][3], 0);
  EXPECT_EQ(code[1][4], 7);
  // with firn on the full cell the uncoded ones wait: any fraction-0 cell takes its firn
  Row({1, 0, 0}, {1, 7, ND}, {1000, 1000, 1000});
  firn[1][1] = 30;
  raster.firnLevels = 0;
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  glacier::GrowGlacier(raster, list, 1);
  EXPECT_EQ(code[1][2], 1);
  EXPECT_EQ(firn[1][2], 30);
  EXPECT_EQ(code[1][3], ND);
  // growth without end: the raster is too small for the area of the volume
  Row({1, 1}, {1, 1}, {1000, 1000});
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  list[0].oldVolume = 28.5 * std::pow(1.0, 1.36);  // 1 km²: 100 cells
  const std::string log = Balance();
  EXPECT_NE(log.find("growing the glacier..."), std::string::npos);
  EXPECT_NE(log.find("There were too many iterations when trying to remove or add glacier areas for glacier0\n"),
            std::string::npos);
}

// A glacier of full cells grows into a neighbour, whose fraction takes the
// rest of the change: every year's area (the sum of its fractions) is the
// area of the law for its volume, and the old area the next year starts from.
TEST_F(GlacierGeometryTest, AfterAGrowingYearTheAreaFollowsTheLaw) {
  std::vector<double> f(14, 0), codes(14, ND), dem(14, 1000);
  for (std::size_t c = 0; c < 10; ++c) f[c] = 1, codes[c] = 1;
  Row(f, codes, dem);
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  glacierclass& g = list[0];
  for (int c = 1; c <= 14; ++c) mb[1][c] = 575;  // about 0.4 cells more a year
  for (int year = 1; year <= 3; ++year) {
    SCOPED_TRACE(year);
    const std::string log = Balance();
    if (year == 1) {
      EXPECT_NE(log.find("growing the glacier..."), std::string::npos) << log;
    }
    double sum = 0;
    for (int c = 1; c <= 14; ++c)
      if (code[1][c] == 1) sum += fraction[1][c];
    const double law = std::pow(g.volume / 28.5, 1 / 1.36);
    EXPECT_NEAR(sum * 0.01, law, 1e-5 * 0.01);
    EXPECT_NEAR(g.oldArea, law, 1e-12);
    EXPECT_GT(fraction[1][11], 0);
  }
}

TEST_F(GlacierGeometryTest, LostMassBalanceIsSpreadOverTheRemainingFractions) {
  Row({0.5, 1, 0}, {1, 1, ND}, {1000, 1000, 1000});
  ASSERT_TRUE(glacier::SetUpGlacierList(raster, settings, list, conflict));
  fractionOld[1][1] = 1;  // the first cell lost half of itself
  mb[1][1] = -100;
  mb[1][2] = -50;
  glacier::RedistributeGlacierMassBalance(raster, list, -1);
  EXPECT_NEAR(list[0].lostBalance, -50, 1e-12);
  EXPECT_NEAR(list[0].balancePerFraction, -50 / 1.5, 1e-12);
  EXPECT_NEAR(mb[1][2], -50 - 50 / 1.5, 1e-12);
  // without remaining fractions nothing changes
  Row({0, 0}, {1, ND}, {1000, 1000});
  ASSERT_TRUE(glacier::BuildGlacierList(raster, settings, list, conflict));
  fractionOld[1][1] = 1;
  mb[1][1] = -100;
  glacier::RedistributeGlacierMassBalance(raster, list, -1);
  EXPECT_EQ(list[0].balancePerFraction, 0);
  EXPECT_EQ(mb[1][1], -100);
}

TEST(GlacierScans, TheBoxOfEachGlacierGivesTheGridsOfTheWholeRasterScans) {
  // growing glaciers (full cells: they grow ring by ring) and shrinking ones
  for (const double balance : {20000.0, -3000.0}) {
    glacierfield::Field boxed, whole;
    glacierfield::Make(boxed, 3, 4, 20, 20, 6, balance, 1.0);
    glacierfield::Make(whole, 3, 4, 20, 20, 6, balance, 1.0);
    whole.raster.wholeRasterScans = true;
    glacier::ListSettings settings;
    settings.bandCount = 2;
    std::size_t lines[2] = {0, 0};
    int k = 0;
    for (glacierfield::Field* f : {&boxed, &whole}) {
      glacierlist list;
      glacier::SubbasinConflict conflict;
      ASSERT_TRUE(glacier::SetUpGlacierList(f->raster, settings, list, conflict));
      glacier::GlacierBalance(f->raster, settings, list,
                              [&](const std::string& e) { lines[k] += e.find("number of cells") != std::string::npos; });
      ++k;
    }
    if (balance > 0) {
      EXPECT_GT(lines[0], 12u);  // the growth takes more than one iteration per glacier
    }
    EXPECT_GE(lines[0], 12u) << balance;
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(boxed.fraction, whole.fraction) << balance;
    EXPECT_EQ(boxed.codes, whole.codes) << balance;
  }
}

}  // namespace
