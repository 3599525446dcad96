// The snow model's step on a small raster: the day and night shares of long
// steps, the albedo before and after the melt, the snow age, rain through the
// pack, the water balance of every cell, the deposition index raising the
// precipitation once, the dump mode, hydrologic response units, missing
// optional grids and the same grids with any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <random>

#include "config/spinup.h"
#include "tables/soiltab.h"
#include "test_snow_support.h"

namespace test_snow_step {

using snowtest::ND;
using snowtest::SnowSection;
using S = schneemodellklasse;

class SnowStepTest : public snowtest::SnowTest {
 protected:
  void Snowpack(double solid, double liquid = 0) {
    Fill(Snow(S::kSolid), solid);
    Fill(Snow(S::kLiquid), liquid);
    Fill(Snow(S::kTotal), solid + liquid);
  }
  // Every own cell's precipitation equals its change of storage plus outflow and evaporation.
  void ExpectBalance(double** before, double** P, double** evaporation = nullptr) {
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        if (zoneGrid[r][c] == ND) continue;
        const double e = evaporation ? evaporation[r][c] : 0;
        EXPECT_NEAR(P[r][c], Snow(S::kTotal)[r][c] - before[r][c] + Snow(S::kOutflow)[r][c] + e, 1e-12)
            << r << "," << c;
      }
  }
  Matrix Copy(double** g) {
    Matrix m = memory.matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) m[r][c] = g[r][c];
    return m;
  }
};

TEST_F(SnowStepTest, ADailyStepMeltsByTheDegreeDayFactor) {
  SnowSection s;
  s.step = 1440;
  s.CWH = 0;
  Add("temperature_night");
  ASSERT_EQ(Build(s), 0);
  Fill(temperature, 5);
  Fill(Grid("temperature_night"), 5);
  Snowpack(100);
  ASSERT_EQ(Step(0, 15, 1, 2001), 0);
  EXPECT_DOUBLE_EQ(Snow(S::kOutflow)[1][1], 15);
  EXPECT_DOUBLE_EQ(Snow(S::kMeltOnly)[1][1], 15);
  EXPECT_DOUBLE_EQ(Snow(S::kTotal)[2][3], 85);
}

TEST_F(SnowStepTest, TheNightTemperatureGoesWithTheDayShare) {
  SnowSection s;
  s.step = 1440;
  s.CWH = 0;
  Add("temperature_night");
  setup.latitude = 50;
  setup.longitude = 10;
  setup.referenceMeridian = 15;
  ASSERT_EQ(Build(s), 0);
  Fill(Grid("temperature_night"), 2);
  Fill(temperature, 6);
  Snowpack(100);
  ASSERT_EQ(Step(24, 15, 3, 2001), 0);  // a day ending at midnight
  const double day = model->dayFraction, night = model->nightFraction;
  ASSERT_GT(day, 0.2);
  ASSERT_GT(night, 0.2);
  EXPECT_NEAR(day + night, 1, 1e-12);
  EXPECT_NEAR(Snow(S::kOutflow)[1][1], 3 * (2 * day + 6 * night), 1e-12);
}

TEST_F(SnowStepTest, AThinPackTakesTheSnowAlbedoBeforeTheMeltAndTheLandUseAlbedoAfter) {
  Fill(Add("wind_speed"), 2);
  Fill(Add("cloudiness"), 0.5);
  Fill(Add("air_humidity"), 0.95);
  Fill(Add("AspectCorrectedGlobalRadiation"), 300);
  SnowSection s;
  s.method = 5;
  s.CWH = 0;
  ASSERT_EQ(Build(s), 0);
  Fill(temperature, 3);
  Snowpack(4);
  ASSERT_EQ(Step(), 0);
  EXPECT_DOUBLE_EQ(Grid("albedo")[1][1], 0.2);  // 4 mm or less after the step: the land use's
  // The melt came from a balance with the snow albedo of a new pack.
  snow::Settings set = model->SnowSettings();
  snow::StepConstants k{60, 24, 0, ND, false, false};
  snow::CellWeather w;
  w.T = w.gridT = 3;
  w.wind = 2;
  w.cloudiness = 0.5;
  w.humidity = 0.95;
  w.radiation = 300;
  w.elevation = dem[1][1];
  w.albedo = snow::SnowAlbedo(0.45, 0.85, 0, 3);
  snow::SnowStorage st{4, 0, 4, ND, ND};
  snow::Fall fall;
  const double melt = snow::CellSnowBalance(set, k, w, 1, false, st, fall, nullptr, nullptr).melt;
  ASSERT_GT(melt, 0);
  EXPECT_DOUBLE_EQ(Snow(S::kOutflow)[1][1], std::min(melt, 4.0));
  // with a thicker pack the snow albedo stays
  Snowpack(40);
  ASSERT_EQ(Step(), 0);
  EXPECT_GT(Grid("albedo")[1][1], 0.45);
}

TEST_F(SnowStepTest, FreshSnowOnACoverRestartsTheAgeAndRainPassesThePack) {
  SnowSection s;
  s.T0R = 0;
  s.T0 = 0;
  ASSERT_EQ(Build(s), 0);
  Snowpack(20, 1);
  Fill(Snow(S::kSnowAge), 3);
  Fill(temperature, -3);
  Fill(precipitation, 1.0);  // 1.0 mm: not more than 1 mm
  ASSERT_EQ(Step(), 0);
  EXPECT_DOUBLE_EQ(Snow(S::kSnowAge)[1][1], 3 + 1 / 24.0);
  EXPECT_DOUBLE_EQ(Snow(S::kDaysSnow)[1][1], 1 / 24.0);
  Fill(precipitation, 1.5);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(Snow(S::kSnowAge)[1][1], 0);
  // At T0 half of it rains and nothing melts: the rain above CWH x snow leaves as outflow, not as melt.
  Fill(temperature, 0);
  Fill(precipitation, 10);
  Matrix before = Copy(Snow(S::kTotal));
  ASSERT_EQ(Step(), 0);
  EXPECT_GT(Snow(S::kOutflow)[1][1], 0);
  EXPECT_EQ(Snow(S::kMeltOnly)[1][1], 0);
  EXPECT_NEAR(Snow(S::kLiquid)[1][1], 0.1 * Snow(S::kSolid)[1][1], 1e-12);
  ExpectBalance(before.data(), precipitation);
}

TEST_F(SnowStepTest, EveryCellKeepsItsWaterBalanceOverADay) {
  Fill(Add("wind_speed"), 3);
  SnowSection s;
  s.method = 2;
  ASSERT_EQ(Build(s), 0);
  for (int h = 0; h < 24; ++h) {
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        temperature[r][c] = -4 + 0.5 * h - 0.3 * r + 0.1 * c;
        precipitation[r][c] = h % 5 == 0 ? 0 : 0.2 * h;
      }
    Matrix before = Copy(Snow(S::kTotal));
    ASSERT_EQ(Step(h, 15, 1, 2001), 0);
    ASSERT_EQ(EndStep(h, 15, 1, 2001), 0);
    ExpectBalance(before.data(), precipitation);
  }
}

TEST_F(SnowStepTest, TheDepositionIndexRaisesThePrecipitationOncePerStep) {
  Fill(Add("deposition_index"), 0.5);
  Add("temperature_night");
  SnowSection s;
  s.method = 10;
  s.step = 1440;
  setup.latitude = 50;
  ASSERT_EQ(Build(s), 0);
  Fill(Grid("temperature_night"), -3);  // the day share in frost: snow
  Fill(temperature, 3);                 // the night share in thaw: rain
  Fill(precipitation, 4);
  Matrix before = Copy(Snow(S::kTotal));
  ASSERT_EQ(Step(24, 15, 1, 2001), 0);
  const double day = model->dayFraction;
  ASSERT_GT(day, 0.2);
  EXPECT_NEAR(precipitation[1][1], 4 + day * 4 * 0.5, 1e-12);
  ExpectBalance(before.data(), precipitation);
}

TEST_F(SnowStepTest, TheEnergyBalanceBooksItsSublimationAsSnowEvaporation) {
  Fill(Add("wind_speed"), 4);
  Fill(Add("cloudiness"), 0.1);
  Fill(Add("air_humidity"), 0.3);
  Fill(Add("AspectCorrectedGlobalRadiation"), 0);
  SnowSection s;
  s.method = 5;
  ASSERT_EQ(Build(s), 0);
  // Without "snow_evaporation" the step runs (the evaporation counts as 0).
  Snowpack(30);
  Fill(temperature, -6);
  ASSERT_EQ(Step(), 0);
  double** evaporation = Add("snow_evaporation");
  ASSERT_EQ(Build(s), 0);
  Snowpack(30);
  Fill(temperature, -6);
  Matrix before = Copy(Snow(S::kTotal));
  ASSERT_EQ(Step(), 0);
  EXPECT_NE(evaporation[1][1], 0);
  EXPECT_NE(Snow(S::kSurfTemp)[1][1], ND);
  ExpectBalance(before.data(), precipitation, evaporation);
  // The next steps book their own: none without snow, and none when the melt
  // branch finds condensation, which it does not store.
  Snowpack(0);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(evaporation[1][1], 0);
  Snowpack(30);
  ASSERT_EQ(Step(), 0);
  ASSERT_NE(evaporation[1][1], 0);
  Fill(Grid("air_humidity"), 1.0);
  Fill(temperature, 4);
  before = Copy(Snow(S::kTotal));
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(evaporation[1][1], 0);
  ExpectBalance(before.data(), precipitation, evaporation);
}

TEST_F(SnowStepTest, OneAndThreeThreadsGiveTheSameGrids) {
  Basin(37, 23);
  Fill(Add("wind_speed"), 2);
  Fill(Add("cloudiness"), 0.5);
  double** humidity = Add("air_humidity");
  double** radiation = Add("AspectCorrectedGlobalRadiation");
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  const auto weather = [&] {
    for (int r = 1; r <= 23; ++r)
      for (int c = 1; c <= 37; ++c) {
        temperature[r][c] = -6 + 10 * u(rng);
        precipitation[r][c] = u(rng) < 0.5 ? 0 : 3 * u(rng);
        humidity[r][c] = 0.3 + 0.7 * u(rng);
        radiation[r][c] = 400 * u(rng);
      }
  };
  SnowSection s;
  s.method = 5;
  std::vector<std::vector<double>> results;
  for (int threads : {1, 3}) {
    rng.seed(3);
    ASSERT_EQ(Build(s), 0);
    omp_set_num_threads(threads);
    for (int h = 0; h < 6; ++h) {
      weather();
      ASSERT_EQ(Step(h), 0);
    }
    std::vector<double> all;
    for (const auto g : {S::kSolid, S::kLiquid, S::kTotal, S::kOutflow, S::kSnowTemp, S::kSurfTemp, S::kSnowAge})
      for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 37; ++c) all.push_back(Snow(g)[r][c]);
    results.push_back(all);
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(results[0], results[1]);
}

TEST_F(SnowStepTest, AResponseUnitWithoutAnEntryNamesTheCell) {
  std::vector<hruentry> units(1);
  units[0].row = 1;
  units[0].column = 1;
  setup.hruMode = 1;
  setup.hruList = &units;
  double** unit = Add("HydrologicResponseUnits");
  double** master = Add("MasterHydrologicResponseUnits");
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  Fill(master, ND);
  master[1][1] = 0;
  Snowpack(7);
  Snow(S::kSolid)[1][1] = 12;
  ASSERT_EQ(Step(), 0);
  ASSERT_EQ(EndStep(), 0);
  EXPECT_EQ(Snow(S::kSolid)[3][4], Snow(S::kSolid)[1][1]);  // copied from the master
  unit[2][3] = 5;
  EXPECT_EQ(EndStep(), 1030);
  EXPECT_TRUE(LogHas("hydrologic response unit 5 of the cell in row 2, column 3 has no master cell"));
}

// ---------------------------------------------------------------- dump mode

class SnowDumpTest : public snowtest::SnowTest {
 protected:
  static constexpr int L = 3;
  void Link() {
    SnowSection s;
    ASSERT_EQ(Build(s), 0);
    solid = AddStack("SnowWaterEquivalentSolid", L);
    AddStack("SnowWaterEquivalentLiquid", L);
    upper = AddBesideModel("upperIndexSnow");
    AddStack("SnowLayerThickness", L);
    AddStack("SnowDensity", L);
    AddStack("Temperature_Stack_Snow", L);
    Fill(upper, L + 1);
    types.assign(2, soilentry{});
    types[0].count = L;
    types[1].count = L;
    types[1].thickness = {0, 0.1, 0.1, 0.1};
    types[1].DryDensity = {0, 100, 100, 100};
    model->SetHeatTransferActive(true);
    model->LinkLayeredSnow(true, types.data(), 0);
    Fill(temperature, -5);
    // a layer of snow over an empty one
    solid[1][1][1] = 5;
    solid[1][1][3] = 5;
    solid[1][1][0] = 10;
    upper[1][1] = 1;
  }
  std::vector<std::filesystem::path> DumpFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".dmp") files.push_back(e.path());
    return files;
  }
  std::vector<soilentry> types;
  double*** solid = nullptr;
  double** upper = nullptr;
};

TEST_F(SnowDumpTest, CloseAfterDumpWritesTheFileAndEndsWith199) {
  Link();
  model->SetDumpOptions(true, true, false, 0);
  EXPECT_EQ(Step(12, 15, 1, 2001), 199);
  const auto files = DumpFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), "MPI_0_swes(1)_dump_row_1_col_1_2001011512.dmp");
  // the four layered stacks over levels 0..3, upperIndexSnow, six cell values, one land use, elevation,
  // precipitation (method 1: no wind), then four 4-byte integers
  EXPECT_EQ(std::filesystem::file_size(files[0]), (4 * (L + 1) + 1 + 6 + 1 + 2) * 8u + 16u);
  EXPECT_TRUE(LogHas(" -------- Snowm odel: command line option -closeAfterDump active!"));
  EXPECT_EQ(model->DumpCount(), 1);
}

TEST_F(SnowDumpTest, TheMaximumNumberOfFilesIsWrittenAndTheRunGoesOn) {
  Link();
  model->SetDumpOptions(true, false, false, 1);
  EXPECT_EQ(Step(12, 15, 1, 2001), 0);
  EXPECT_EQ(Step(13, 15, 1, 2001), 0);
  EXPECT_EQ(DumpFiles().size(), 1u);
  EXPECT_EQ(model->DumpCount(), 2);
  EXPECT_TRUE(LogHas("-dumpmode:<maxDumpFiles> with maxDumpFiles=1 active!"));
  // without the dump mode nothing is written
  model->SetDumpOptions(false, false, false, 0);
  EXPECT_EQ(Step(14, 15, 1, 2001), 0);
  EXPECT_EQ(model->DumpCount(), 2);
}

}  // namespace
