// The snow kernels: the rain/snow split, the index melt methods and their
// refreezing, the energy balance's melt and refreezing branches, the release
// of liquid water, albedo and age, the seasonal day, the permafrost thaw
// depth, tracers, the layered snow checks and the slides over a raster.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "app/memhandl.h"
#include "snow/layeredsnow.h"
#include "snow/slides.h"
#include "snow/snowcell.h"

namespace test_snow_cell {

using namespace snow;

constexpr double ND = -9999;

struct Cell {
  Settings s;
  StepConstants step;
  CellWeather w;
  SnowStorage st;
  Fall fall;

  Cell(int method = 1) {
    s.method = method;
    s.transzone = 1;
    s.T0R = 0.5;
    s.T0 = 0;
    s.C0 = 3;
    s.C1 = 2;
    s.C2 = 0.5;
    s.CRFR = 0.5;
    s.CWH = 0.1;
    step.dt = 60;
    step.stepsPerDay = 24;
    step.rmf = 2;
    step.nodata = ND;
    w.wind = 2;
  }
  ShareResult Run(double f = 1) { return CellSnowBalance(s, step, w, f, false, st, fall, nullptr, nullptr); }
  // Energy-balance inputs of a winter day.
  void EnergyBalance(double T, double humidity) {
    w.T = w.gridT = T;
    w.humidity = humidity;
    w.cloudiness = 0.5;
    w.albedo = 0.8;
    w.radiation = 50;
    w.elevation = 500;
    st.packT = ND;
    st.surfaceT = ND;
  }
};

// ---------------------------------------------------------------- split

TEST(SnowShare, FallsLinearlyAcrossTheTransitionAndNeverDividesByZero) {
  struct Case {
    double T, T0R, transzone;
    bool lake;
    double share;
  };
  const Case cases[] = {
      {0.5, 0.5, 0, false, 1},    {0.5001, 0.5, 0, false, 0}, {1.5, 0.5, 1, false, 0},  {-0.5, 0.5, 1, false, 1},
      {0.5, 0.5, 1, false, 0.5},  {0, 0.5, 1, false, 0.75},   {-5, 0.5, 1, true, 0},    {-0.6, 0.5, 1, false, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(SnowShare(c.T, c.T0R, c.transzone, c.lake), c.share) << c.T << " " << c.transzone;
}

TEST(SnowShare, ALakeCellGetsRainOnly) {
  Cell c;
  c.w.T = -5;
  c.w.P = 3;
  c.w.lake = true;
  c.Run();
  EXPECT_EQ(c.fall.snow, 0);
  EXPECT_EQ(c.fall.rain, 3);
  EXPECT_EQ(c.st.solid, 0);
  EXPECT_EQ(c.st.liquid, 3);
}

// ---------------------------------------------------------------- index methods

TEST(IndexMelt, DegreeDayFactorTimesTheDegreesAboveT0PerStep) {
  for (int method : {1, 8, 9, 10}) {
    Cell c(method);
    c.step.dt = 1440;
    c.step.stepsPerDay = 1;
    c.w.T = 5;
    c.st.solid = 100;
    EXPECT_DOUBLE_EQ(c.Run().melt, 15) << method;
    c.st.solid = 100;
    EXPECT_DOUBLE_EQ(c.Run(0.25).melt, 15 * 0.25) << method;
  }
  for (int method : {2, 12, 13, 14}) {
    Cell c(method);
    c.w.T = 4;
    c.w.wind = 3;
    c.st.solid = 100;
    EXPECT_DOUBLE_EQ(c.Run().melt, 4 * (2 + 0.5 * 3) / 24) << method;
  }
  // Without solid snow nothing melts.
  Cell c;
  c.w.T = 5;
  c.w.P = 2;
  EXPECT_EQ(c.Run().melt, 0);
}

TEST(IndexMelt, RadiationIndexUntil2Point4MmPerDayOfRainThenRainOnSnow) {
  for (int method : {3, 4}) {
    Cell c(method);
    c.w.T = 2;
    c.w.vaporPressure = 6.5;
    c.w.hasRadiationFactor = true;
    c.w.radiationFactor = 1.4;
    c.w.P = 2.4 / 24;
    c.st.solid = 100;
    EXPECT_DOUBLE_EQ(c.Run().melt, 2 * (1 + 1.4) / 2 * 2 / 24) << method;
    c.w.hasRadiationFactor = false;
    c.st = SnowStorage{100, 0, 100};
    EXPECT_DOUBLE_EQ(c.Run().melt, 2 * 1.0 * 2 / 24) << method;
    // above the threshold the rain-on-snow formula
    const double P = 0.2, T = 2, w = 2 + 0.5 * 2;
    c.w.P = P;
    c.st = SnowStorage{100, 0, 100};
    const double e = method == 4 ? 6.5 : 6.1078 * std::exp(21.874 * T / (265.5 + T));
    EXPECT_NEAR(c.Run().melt, 0.006 * P * T + w * (e - 6.11) / (0.662 * 24) + 0.6 * T / 24 + w * T / 24, 1e-15);
  }
}

TEST(Refreezing, OnlyMethods3And4RefreezeAndT0ItselfRefreezesNothing) {
  for (int method = 1; method <= 14; ++method) {
    if (UsesEnergyBalance(method)) continue;
    Cell c(method);
    c.w.T = -2;
    c.st = SnowStorage{10, 1, 11};
    const ShareResult r = c.Run();
    EXPECT_EQ(r.melt, 0);
    if (method == 3 || method == 4) {
      const double R = 0.5 * 2 * 2 / 24.0;
      EXPECT_DOUBLE_EQ(c.st.liquid, 1 - R) << method;
      EXPECT_DOUBLE_EQ(c.st.solid, 10 + R) << method;
      // T = T0: the refreezing case with nothing to refreeze
      c.w.T = 0;
      c.st = SnowStorage{10, 1, 11};
      EXPECT_EQ(c.Run().melt, 0);
      EXPECT_EQ(c.st.liquid, 1);
      // more to refreeze than there is: all of the liquid water
      c.w.T = -30;
      c.st = SnowStorage{10, 0.1, 10.1};
      c.Run();
      EXPECT_EQ(c.st.liquid, 0);
      EXPECT_DOUBLE_EQ(c.st.solid, 10.1);
    } else {
      EXPECT_EQ(c.st.liquid, 1) << method;
      EXPECT_EQ(c.st.solid, 10) << method;
    }
  }
}

TEST(DepositionIndex, RaisesTheSnowfallAndBooksTheIncreaseOncePerStep) {
  Cell c(10);
  c.w.P = 4;
  c.w.depositionIndex = 0.5;
  // a day share in frost, a night share in thaw
  c.w.T = -3;
  const ShareResult day = c.Run(0.3);
  c.w.T = 3;
  const ShareResult night = c.Run(0.7);
  EXPECT_DOUBLE_EQ(day.depositionInput, 0.3 * 4 * 0.5);
  EXPECT_EQ(night.depositionInput, 0);
  EXPECT_DOUBLE_EQ(c.st.solid + c.st.liquid - (day.melt + night.melt) * 0, 4 + day.depositionInput);
  // the grids hold the split of the second share
  EXPECT_EQ(c.fall.snow, 0);
  EXPECT_EQ(c.fall.rain, 4);
}

// ---------------------------------------------------------------- energy balance

TEST(EnergyBalance, WithoutSolidSnowAboveT0NothingMeltsAndTheTemperaturesAreNodata) {
  Cell c(5);
  c.EnergyBalance(3, 0.8);
  c.st.packT = 272;
  c.st.surfaceT = 271;
  c.w.P = 2;  // rain on bare ground
  const ShareResult r = c.Run();
  EXPECT_EQ(r.melt, 0);
  EXPECT_EQ(c.st.packT, ND);
  EXPECT_EQ(c.st.surfaceT, ND);
  EXPECT_EQ(c.st.liquid, 2);
}

TEST(EnergyBalance, MeltsFromThePackHeatWhenTheWetBulbIsAbove0) {
  Cell c(5);
  c.EnergyBalance(4, 0.95);
  c.w.radiation = 300;
  c.st = SnowStorage{50, 0, 50, ND, ND};
  const ShareResult r = c.Run();
  EXPECT_GT(r.melt, 0);
  EXPECT_EQ(c.st.packT, kZeroCelsius);
  EXPECT_EQ(c.st.surfaceT, kZeroCelsius);
  EXPECT_GT(c.st.energyBalance, 0);
  // humid air condenses on the pack, but the melt branch keeps none of it
  EXPECT_FALSE(r.evaporationSet);
  EXPECT_EQ(c.st.solid, 50);
}

TEST(EnergyBalance, InDryAirTheMeltEnergySublimatesSnow) {
  Cell c(5);
  c.EnergyBalance(2, 0.3);
  c.w.radiation = 1000;  // the balance gains heat
  c.st = SnowStorage{50, 0, 50, ND, ND};
  ASSERT_LT(WetBulbTemperature(2, 0.3 * SaturationOverWater(2), 500), 0);
  const ShareResult r = c.Run();
  EXPECT_EQ(r.melt, 0);
  EXPECT_TRUE(r.evaporationSet);
  EXPECT_GT(r.evaporation, 0);
  EXPECT_NEAR(c.st.solid, 50 - r.evaporation, 1e-12);
  EXPECT_EQ(c.st.energyBalance, 0);
}

TEST(EnergyBalance, RefreezingKeepsTheCondensationAndBalancesTheSurface) {
  Cell c(5);
  c.EnergyBalance(-2, 1.0);
  c.st = SnowStorage{30, 0, 30, ND, ND};
  const EnergyBalanceResult r =
      EnergyBalanceRefreeze(c.s, c.step, c.w, c.fall, 1, true, c.st, nullptr, nullptr);
  EXPECT_GT(r.iterations, 1);
  EXPECT_LT(r.iterations, 151);
  EXPECT_LE(c.st.surfaceT, kZeroCelsius);
  EXPECT_GE(c.st.surfaceT, -2 + kZeroCelsius - 13);
  EXPECT_EQ(c.st.energyBalance, 0);
  ASSERT_TRUE(r.evaporationSet);
  // saturated air over a surface colder than the air: condensation stays in the pack
  EXPECT_LT(r.evaporation, 0);
  EXPECT_NEAR(c.st.solid, 30 - r.evaporation, 1e-12);
}

TEST(EnergyBalance, TheSurfaceSearchStopsAtIteration151) {
  Cell c(5);
  c.EnergyBalance(-5, 0.5);
  c.w.radiation = 1e12;  // no surface temperature balances this
  c.st = SnowStorage{30, 0, 30, ND, ND};
  const EnergyBalanceResult r = EnergyBalanceRefreeze(c.s, c.step, c.w, c.fall, 1, true, c.st, nullptr, nullptr);
  EXPECT_EQ(r.iterations, 151);
  EXPECT_EQ(c.st.surfaceT, kZeroCelsius);
}

TEST(EnergyBalance, AGivenSurfaceTemperatureIsNotSearchedAndLeavesTheBalanceAt0) {
  Cell c(5);
  c.EnergyBalance(-5, 0.5);
  c.w.hasSurfaceTemperature = true;
  c.w.surfaceTemperature = -40;  // °C below 100, not limited by the air temperature
  c.st = SnowStorage{30, 0, 30, ND, ND};
  const EnergyBalanceResult r = EnergyBalanceRefreeze(c.s, c.step, c.w, c.fall, 1, true, c.st, nullptr, nullptr);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_DOUBLE_EQ(c.st.surfaceT, kZeroCelsius - 40);
  EXPECT_EQ(c.st.energyBalance, 0);
}

TEST(EnergyBalance, LiquidWaterStopsTheSearchAtZeroAndRefreezes) {
  Cell c(5);
  c.EnergyBalance(-8, 0.5);
  c.w.radiation = 0;
  c.st = SnowStorage{30, 0.5, 30.5, 270, 268};
  const EnergyBalanceResult r = EnergyBalanceRefreeze(c.s, c.step, c.w, c.fall, 1, true, c.st, nullptr, nullptr);
  EXPECT_EQ(r.iterations, 1);
  // a surface of 0 °C in a cold night loses heat: the liquid water freezes
  EXPECT_LT(c.st.liquid, 0.5);
  EXPECT_NEAR(c.st.solid + c.st.liquid, 30.5 - r.evaporation, 1e-12);
}

TEST(SaturationVapourPressure, IceUsesThePublishedMagnusForm) {
  // 2.60 hPa over ice at -10 °C; 6.1071 hPa at 0 °C; 12.28 hPa over water at 10 °C
  EXPECT_NEAR(SaturationOverIce(-10), 2.60, 0.005);
  EXPECT_DOUBLE_EQ(SaturationOverIce(0), 6.1071);
  EXPECT_NEAR(SaturationOverWater(10), 12.28, 0.02);
}

TEST(WetBulbTemperature, DecidesBetweenMeltAndSublimation) {
  EXPECT_LT(WetBulbTemperature(2, 0.5 * SaturationOverWater(2), 500), 0);
  EXPECT_GT(WetBulbTemperature(1, 0.9 * SaturationOverWater(1), 500), 0);
  // dry air gives a finite temperature
  EXPECT_TRUE(std::isfinite(WetBulbTemperature(3, 0, 500)));
  EXPECT_LT(WetBulbTemperature(3, 0, 500), 0);
}

// ---------------------------------------------------------------- release, albedo, age

TEST(ReleaseMelt, ThePackHoldsCWHTimesItsSnowAndTheRestLeaves) {
  SnowStorage st{10, 3, 13};
  Release r = ReleaseMelt(0, 0, st);
  EXPECT_EQ(r.outflow, 3);
  EXPECT_EQ(r.meltOnly, 0);  // no melt: rain alone
  EXPECT_EQ(st.liquid, 0);
  st = SnowStorage{10, 3, 13};
  r = ReleaseMelt(2, 0.1, st);
  EXPECT_DOUBLE_EQ(st.solid, 8);
  EXPECT_DOUBLE_EQ(st.liquid, 0.8);
  EXPECT_DOUBLE_EQ(r.outflow, 4.2);
  EXPECT_DOUBLE_EQ(r.meltOnly, 4.2);
  // no more melt than snow, and a negative value freezes nothing
  st = SnowStorage{1, 0, 1};
  r = ReleaseMelt(5, 0.1, st);
  EXPECT_EQ(r.melt, 1);
  EXPECT_EQ(st.solid, 0);
  EXPECT_EQ(r.outflow, 1);
  st = SnowStorage{5, 0.2, 5.2};
  r = ReleaseMelt(-0.3, 0.1, st);
  EXPECT_EQ(st.solid, 5);
  EXPECT_EQ(st.liquid, 0.2);
}

TEST(SnowAge, RestartsOnlyWithFreshSnowOnACover) {
  const double N = 24;
  EXPECT_EQ(NextSnowAge(3, -2, 1.5, 6, 0.5, 1, N), 0);
  EXPECT_DOUBLE_EQ(NextSnowAge(3, -2, 1.0, 6, 0.5, 1, N), 3 + 1 / N);  // 1.0 mm is not more than 1 mm
  EXPECT_DOUBLE_EQ(NextSnowAge(3, -2, 1.5, 5, 0.5, 1, N), 3 + 1 / N);  // 5 mm is no cover
  EXPECT_DOUBLE_EQ(NextSnowAge(3, 1.6, 1.5, 6, 0.5, 1, N), 3 + 1 / N); // rain
  EXPECT_DOUBLE_EQ(SnowAlbedo(0.45, 0.85, 0, -1), 0.85);
  EXPECT_DOUBLE_EQ(SnowAlbedo(0.45, 0.85, 10, -1), 0.45 + 0.4 * std::exp(-1.2));
  EXPECT_DOUBLE_EQ(SnowAlbedo(0.45, 0.85, 10, 1), 0.45 + 0.4 * std::exp(-0.5));
}

TEST(SeasonalFactor, DaysCountWithTheLengthOfTheMonthItself) {
  EXPECT_EQ(SeasonalDay(1, 3, 2023), 63);
  EXPECT_EQ(SeasonalDay(20, 1, 2023), 20);
  EXPECT_EQ(SeasonalDay(10, 2, 2023), 38);
  // February takes its length from the year in question.
  EXPECT_EQ(SeasonalDay(10, 2, 2024), 39);
  EXPECT_EQ(SeasonalDay(10, 2, 1900), 38);
  EXPECT_EQ(SeasonalDay(10, 2, 2000), 39);
  const SeasonalSine sine = SeasonalSine::Between(1, 3);
  EXPECT_DOUBLE_EQ(sine(80), 2);
  EXPECT_NEAR(sine(171), 3, 1e-4);
}

TEST(Permafrost, ThawsWithTheRootOfTheSnowFreeDaysAndRefreezesUnderLastingSnow) {
  PermafrostCell p{0, 3.0, 0, 1.0};
  PermafrostStep(p, 1, 0.2, 2, 10, 24);  // snow-free
  EXPECT_DOUBLE_EQ(p.thawDepth, 0.2 * std::sqrt(3 + 1 / 24.0));
  EXPECT_DOUBLE_EQ(p.rootDepth, p.thawDepth);
  PermafrostCell q{9.99, 3.0, 0.4, 1.0};
  PermafrostStep(q, 50, 0.2, 2, 10, 24);  // the cover reaches 10 days
  EXPECT_EQ(q.thawDepth, 0);
  EXPECT_EQ(q.snowFreeDays, 0);
  EXPECT_EQ(q.rootDepth, 0);
  PermafrostCell u{1, 3.0, 0.4, 1.0};
  PermafrostStep(u, 50, 0.2, 2, 10, 24);  // not yet
  EXPECT_EQ(u.thawDepth, 0.4);
}

TEST(SnowTracers, MixOrCarryByTheirKind) {
  const TracerKind evaporating{true, 1, 0}, amount{false, 0.5, 2};
  EXPECT_DOUBLE_EQ(TracerInflow(4, 1, 2, 6, evaporating), (4 * 6 + 1 * 2) / 8.0);
  EXPECT_DOUBLE_EQ(TracerInflow(4, 1, 2, 6, amount), 4 * 0.5 + 2 * 1);
  TracerRelease r = TracerOutflow(10, 2, 8, amount);
  EXPECT_DOUBLE_EQ(r.storage, 8);  // 10 x 2/10 = 2 leaves, under 2 mm x 2
  EXPECT_DOUBLE_EQ(r.concentration, 1);
  r = TracerOutflow(100, 1, 1, amount);
  EXPECT_DOUBLE_EQ(r.storage, 98);  // capped by the maximum concentration
  r = TracerOutflow(3, 2, 8, evaporating);
  EXPECT_EQ(r.concentration, 3);
  EXPECT_EQ(r.storage, 3);
}

TEST(LayeredSnowChecks, FindTheFirstGapAndLiquidWithoutSnow) {
  double solid[4] = {0, 2, 0, 3}, liquid[4] = {0, 0, 1, 0}, d[4] = {}, rho[4] = {}, upper = 1;
  LayeredSnowCell cell{solid, liquid, d, rho, nullptr, &upper};
  const LayerInconsistency found = FindInconsistency(cell, 3);
  EXPECT_EQ(found.solidGap, 1);
  EXPECT_EQ(found.liquidWithoutSolid, 2);
  double ok[4] = {0, 0, 2, 3}, dry[4] = {};
  LayeredSnowCell fine{ok, dry, d, rho, nullptr, &upper};
  EXPECT_FALSE(FindInconsistency(fine, 3));
}

// ---------------------------------------------------------------- slides

class SlideTest : public ::testing::Test {
 protected:
  // A raster of ncols x nrows, one zone, elevation falling with the column.
  void Raster(int ncols, int nrows) {
    raster = RasterView{nrows, ncols, ND, nullptr};
    for (Matrix* m : {&zone, &elevation, &slope, &maxDeposition, &orderRow, &orderColumn, &total, &liquid, &solid,
                      &input, &mobile, &deposition, &f[0], &f[1], &f[2], &f[3]}) {
      *m = memory.matrix(1, nrows, 1, ncols, nrows);
    }
    raster.zone = zone.data();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        zone[r][c] = 1;
        elevation[r][c] = 100 - c - 0.01 * r;
        slope[r][c] = 40;
        maxDeposition[r][c] = 1000;
        f[2][r][c] = 1;  // everything to the right
      }
  }
  void Order() { FillElevationOrder(raster, elevation.data(), orderRow.data(), orderColumn.data()); }
  void Snow(double v) {
    for (int r = 1; r <= raster.nrows; ++r)
      for (int c = 1; c <= raster.ncols; ++c) {
        if (zone[r][c] == ND) continue;
        total[r][c] = v;
        solid[r][c] = 0.9 * v;
        liquid[r][c] = 0.1 * v;
      }
  }
  // The slide grids of the fixture, without glacier parts.
  SlideGrids Grids() {
    SlideGrids g;
    for (std::size_t k = 0; k < 4; ++k) g.fraction[k] = f[k].data();
    g.slope = slope.data();
    g.maxDeposition = maxDeposition.data();
    g.orderRow = orderRow.data();
    g.orderColumn = orderColumn.data();
    g.total = total.data();
    g.liquid = liquid.data();
    g.solid = solid.data();
    g.input = input.data();
    g.mobile = mobile.data();
    g.deposition = deposition.data();
    return g;
  }
  void Slide(double minSlope = 30, double fraction = 0.1) {
    RunSlides(raster, {minSlope, fraction}, Grids());
  }
  double Sum(const Matrix& m, double zoneCode) const {
    double s = 0;
    for (int r = 1; r <= raster.nrows; ++r)
      for (int c = 1; c <= raster.ncols; ++c)
        if (zone[r][c] == zoneCode) s += m[r][c];
    return s;
  }

  memory_handling memory;
  RasterView raster;
  Matrix zone, elevation, slope, maxDeposition, orderRow, orderColumn, total, liquid, solid, input, mobile, deposition;
  std::array<Matrix, 4> f;
};

TEST_F(SlideTest, SnowSlidesDownTheRowAndStopsWhereItCannotGoOn) {
  Raster(4, 1);
  Order();
  Snow(10);
  maxDeposition[1][2] = 0.5;  // holds half of what reaches it; the rest goes on
  Slide();
  // each cell releases 1 mm; the last cell has no neighbour to the right
  for (int c = 1; c <= 4; ++c) EXPECT_DOUBLE_EQ(input[1][c], 1);
  EXPECT_DOUBLE_EQ(deposition[1][2], 0.5);
  EXPECT_DOUBLE_EQ(mobile[1][2], 0);  // moved on: cell 2 comes later than cell 1
  EXPECT_DOUBLE_EQ(deposition[1][3], 1.5);
  EXPECT_DOUBLE_EQ(deposition[1][4], 1);
  EXPECT_DOUBLE_EQ(mobile[1][4], 1);  // its own release stops in the last cell
  EXPECT_DOUBLE_EQ(total[1][1], 9);
  EXPECT_DOUBLE_EQ(total[1][2], 9.5);
  EXPECT_DOUBLE_EQ(total[1][4], 11);
  EXPECT_NEAR(liquid[1][4], 1.1, 1e-12);  // the arriving snow keeps the cell's liquid share
  EXPECT_DOUBLE_EQ(Sum(total, 1), 40);
}

TEST_F(SlideTest, EachPartOfAGlacierCellSlidesAndReceivesByItself) {
  Raster(3, 1);
  Order();
  Snow(10);
  Matrix fraction = memory.matrix(1, 1, 1, 3, 1), gTotal = memory.matrix(1, 1, 1, 3, 1);
  Matrix gLiquid = memory.matrix(1, 1, 1, 3, 1), gSolid = memory.matrix(1, 1, 1, 3, 1);
  const double f[] = {0, 0.5, 1}, onGlacier[] = {0, 20, 10};
  for (int c = 1; c <= 3; ++c) {
    fraction[1][c] = f[c - 1];
    gTotal[1][c] = gSolid[1][c] = onGlacier[c - 1];
    gLiquid[1][c] = 0;
  }
  total[1][3] = solid[1][3] = liquid[1][3] = 0;  // a whole glacier cell has no glacier-free snow
  SlideGrids g = Grids();
  g.glacierFraction = fraction.data();
  g.glacierTotal = gTotal.data();
  g.glacierLiquid = gLiquid.data();
  g.glacierSolid = gSolid.data();
  RunSlides(raster, {30, 0.1}, g);
  // the cell releases each part's share: (1 - m) F T + m F G
  EXPECT_DOUBLE_EQ(input[1][1], 1);
  EXPECT_DOUBLE_EQ(input[1][2], 0.5 * 1 + 0.5 * 2);
  EXPECT_DOUBLE_EQ(input[1][3], 1);
  // what arrives goes to each part the cell has, the same depth to each
  EXPECT_DOUBLE_EQ(total[1][2], 9 + 1);
  EXPECT_DOUBLE_EQ(gTotal[1][2], 18 + 1);
  EXPECT_DOUBLE_EQ(total[1][3], 0);
  EXPECT_DOUBLE_EQ(gTotal[1][3], 9 + 1.5 + 1);
  EXPECT_DOUBLE_EQ(gSolid[1][3], gTotal[1][3]);
  // the snow of the cells, each part by its share, is kept
  double after = 0;
  for (int c = 1; c <= 3; ++c) after += (1 - f[c - 1]) * total[1][c] + f[c - 1] * gTotal[1][c];
  EXPECT_DOUBLE_EQ(after, 10 + 15 + 10);
}

TEST_F(SlideTest, ExcessReachingACellAlreadyVisitedStaysThere) {
  Raster(3, 1);
  // uphill to the right: cell 3 is visited first, then 2, then 1
  for (int c = 1; c <= 3; ++c) elevation[1][c] = 100 + c;
  Order();
  Snow(10);
  maxDeposition[1][2] = 0.2;
  Slide();
  // what cell 1 releases towards 2 after 2 was visited stops in 2
  EXPECT_DOUBLE_EQ(deposition[1][2], 0.2);
  EXPECT_DOUBLE_EQ(mobile[1][2], 0.8);
  EXPECT_DOUBLE_EQ(deposition[1][3], 1);  // cell 2's release; 3 had gone before
}

TEST_F(SlideTest, AGentleCellReleasesNothingButPassesOnWhatReachesIt) {
  Raster(3, 1);
  Order();
  Snow(10);
  slope[1][2] = 29.9;
  maxDeposition[1][2] = 0;
  Slide();
  EXPECT_EQ(input[1][2], 0);
  EXPECT_DOUBLE_EQ(deposition[1][3], 1);  // cell 1's snow went through cell 2
  EXPECT_DOUBLE_EQ(total[1][2], 10);
}

TEST_F(SlideTest, ACellSurroundedByOtherZonesKeepsItsMovingSnow) {
  Raster(3, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      zone[r][c] = 1;
      for (auto& m : f) m[r][c] = 0.25;
    }
  zone[2][2] = 2;
  Order();
  Snow(10);
  Slide();
  EXPECT_DOUBLE_EQ(input[2][2], 1);
  EXPECT_DOUBLE_EQ(mobile[2][2], 1);
  EXPECT_DOUBLE_EQ(total[2][2], 10);
  EXPECT_DOUBLE_EQ(Sum(total, 1), 80);
}

TEST_F(SlideTest, EveryZoneKeepsItsSnowOnARandomSlope) {
  Raster(20, 15);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int r = 1; r <= 15; ++r)
    for (int c = 1; c <= 20; ++c) {
      zone[r][c] = r < 4 && c < 5 ? ND : 1 + (c > 10) + 2 * (r > 8);
      elevation[r][c] = 500 * u(rng);
      slope[r][c] = 60 * u(rng);
      maxDeposition[r][c] = 3 * u(rng);
      for (auto& m : f) m[r][c] = u(rng) < 0.2 ? ND : u(rng);  // nodata fractions carry nothing
    }
  Order();
  for (int r = 1; r <= 15; ++r)
    for (int c = 1; c <= 20; ++c)
      if (zone[r][c] != ND) {
        total[r][c] = 50 * u(rng);
        liquid[r][c] = 0.1 * total[r][c];
        solid[r][c] = total[r][c] - liquid[r][c];
      }
  std::vector<double> before;
  for (double z = 1; z <= 4; ++z) before.push_back(Sum(total, z));
  Slide(20, 0.3);
  for (double z = 1; z <= 4; ++z) {
    SCOPED_TRACE(z);
    EXPECT_GT(Sum(input, z), 0);
    EXPECT_NEAR(Sum(input, z), Sum(deposition, z) + Sum(mobile, z), 1e-9);
    EXPECT_NEAR(Sum(total, z), before[static_cast<std::size_t>(z - 1)], 1e-9);
  }
  for (int r = 1; r <= 15; ++r)
    for (int c = 1; c <= 20; ++c)
      if (zone[r][c] != ND) {
        EXPECT_LE(deposition[r][c], maxDeposition[r][c]);
        EXPECT_NEAR(total[r][c], solid[r][c] + liquid[r][c], 1e-9);
      } else {
        EXPECT_EQ(input[r][c], ND);
      }
}

}  // namespace
