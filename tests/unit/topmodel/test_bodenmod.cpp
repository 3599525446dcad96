// The TOPMODEL soil model on small rasters: its set-up (the worked subbasin
// of two cells, weighted means, flow-time zones, statistics, switches, lakes,
// slope stability, glaciers), its steps (the queue, cells without soil store,
// subbasins without weight) and its section of the storage content file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "soil_fixture.h"
#include "tables/soiltab.h"
#include "topmodel/bodenmod.h"
#include "topmodel/paramtable.h"

namespace test_bodenmod {

using soiltest::ND;
using soiltest::Section;
using soiltest::SoilModelTest;
using testfiles::ReadFile;

// ---------------------------------------------------------------- set-up

TEST_F(SoilModelTest, WorkedSubbasinOfTwoCells) {
  Basin({{1, 1}});
  ti[1][1] = 6;
  ti[1][2] = 8;
  sb[1][1] = sb[1][2] = 1;
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_TRUE(Has("file bodenmod, compiled at "));
  EXPECT_DOUBLE_EQ(model->Lambda(1), 7);
  EXPECT_NEAR(model->BaseflowAtZeroDeficit(1), 3.2828, 5e-5);
  EXPECT_DOUBLE_EQ(model->State(1).SDmean, 20);
  EXPECT_NEAR(model->State(1).QB, 1.6854, 5e-5);
  double** SD = Grid("saturation_deficite");
  EXPECT_DOUBLE_EQ(SD[1][1], 50);
  EXPECT_DOUBLE_EQ(SD[1][2], -10);
  // The inputs converted in place: conductivity in mm per step, the index as the deficit offset.
  EXPECT_DOUBLE_EQ(K[1][1], 1e-6 * 60 * 60000);
  EXPECT_DOUBLE_EQ(ti[1][1], -30);
  EXPECT_DOUBLE_EQ(ti[1][2], 30);
  EXPECT_NEAR(Qg(1), 1.6854, 5e-5);
  // No flow times: one zone, the INFO entry and the line in modell.log.
  EXPECT_EQ(model->ZoneCount(1), 1);
  EXPECT_TRUE(Has("Warning! There was no flow travel time grid for surface runoff read in"));
  EXPECT_EQ(ReadFile(dir / "modell.log"), "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");

  ASSERT_EQ(Step(), 0);
  EXPECT_NEAR(Qg(1), 1.6854, 5e-5);
  ASSERT_EQ(Step(), 0);
  const double QB1 = 3600 * std::exp(-7.0) * std::exp(-20.0 / 30);
  EXPECT_NEAR(Qg(1), QB1 * std::exp(-QB1 / 30), 1e-12);
  EXPECT_NEAR(Qg(1), 1.5934, 5e-5);
}

TEST_F(SoilModelTest, CellWeightsWeighTheMeansSoTheDeficitDoesNotDrift) {
  Basin({{1, 1}});
  ti[1][1] = 6;
  ti[1][2] = 8;
  sb[1][1] = sb[1][2] = 1;
  double** weights = Add("RelCellArea", 1);
  weights[1][2] = 3;
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_DOUBLE_EQ(model->Lambda(1), 7.5);
  EXPECT_DOUBLE_EQ(model->SubbasinWeight(1), 4);
  // The offsets -45 and 15 average to 0 with the weights: without input the
  // mean deficit grows by the baseflow alone.
  double previous = model->State(1).SDmean;
  EXPECT_DOUBLE_EQ(previous, 20);
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(Step(), 0);
    EXPECT_NEAR(model->State(1).SDmean, previous + model->State(1).QB, 1e-12) << step;
    previous = model->State(1).SDmean;
  }
}

TEST_F(SoilModelTest, FlowTimesBecomeZonesOfTheStep) {
  Basin({{1, 1, 1, 1}});
  double** times = Add("flow_times", 0);
  times[1][1] = 3600;
  times[1][2] = 3601;
  times[1][3] = 0;
  times[1][4] = ND;
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_EQ(model->ZoneCount(1), 2);
  EXPECT_EQ(times[1][1], 1);
  EXPECT_EQ(times[1][2], 2);
  EXPECT_EQ(times[1][3], 1);
  EXPECT_EQ(times[1][4], 1);
  EXPECT_TRUE(Has("WARNING: 1 cells of soil_model have no valid flow travel time in flow_times.asc"));
  EXPECT_TRUE(Has("looking for longest flow travel time"));
  EXPECT_EQ(ReadFile(dir / "modell.log"), "Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.750\t0.250\n");
  // Record 1 holds the weight of both zones, record 2 its own.
  EXPECT_EQ(model->Queue(1)[1].weightSum, 4);
  EXPECT_EQ(model->Queue(1)[2].weightSum, 1);
  EXPECT_DOUBLE_EQ(model->Queue(1)[1].share, 0.75);

  // A subbasin whose cells weigh nothing has no zone to fill.
  Basin({{1, 2}});
  double** weightless = Add("RelCellArea", 1);
  weightless[1][2] = 0;
  Add("flow_times", 600);
  Section two;
  two.codes = "1 2";
  two.values.assign(14, "0.5 0.5");
  EXPECT_EQ(Build(two), 6);
  EXPECT_TRUE(Has("FATAL: all cells in flow time grid flow_times.asc, sub basin 2 are NODATA!"));
  Drop();
  Basin({{1, 1, 1, 1}});
  times = Add("flow_times", 7200);

  // Zone 1 of a subbasin without cells.
  EXPECT_EQ(Build(Section{}), 61);
  EXPECT_TRUE(Has("FATAL: Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"));
}

TEST_F(SoilModelTest, DirectRunoffOfTheThirdZoneReachesTheOutletTwoStepsLater) {
  Basin({{1, 1, 1}});
  double** times = Add("flow_times", 0);
  times[1][1] = 3600;
  times[1][2] = 7200;
  times[1][3] = 10800;
  double** excess = Add("infiltration_excess", 0);
  Section s;
  s.values[3] = "0.0005";  // k_ELS_QD of one hour
  ASSERT_EQ(Build(s), 0) << Log();
  ASSERT_EQ(model->ZoneCount(1), 3);
  excess[1][3] = 6;
  std::vector<double> released;
  for (int step = 0; step < 4; ++step) {
    ASSERT_EQ(Step(), 0);
    excess[1][3] = 0;
    released.push_back(model->State(1).QDin);
  }
  EXPECT_EQ(released, (std::vector<double>{0, 0, 2, 0}));
  EXPECT_NEAR(model->State(1).QD, 2 * (1 - std::exp(-1.0)) * std::exp(-1.0), 1e-14);
  // Without flow times it arrives in the same step.
  excess[1][3] = 6;
  table[static_cast<std::size_t>(model->FindGrid("flow_times", false))].internalName = "no_flow_times";
  ASSERT_EQ(Build(s), 0) << Log();
  excess[1][3] = 6;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(model->State(1).QDin, 2);
}

TEST_F(SoilModelTest, StatisticsTablesAndSwitches) {
  Basin({{1, 1}});
  ti[1][1] = 6;
  ti[1][2] = 8;
  sb[1][1] = sb[1][2] = 1;
  Section s;
  s.qgStat = "qg.sta 2001";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_FALSE(model->HasStatistic(bodenmodellklasse::kStatQBB));
  EXPECT_TRUE(model->HasStatistic(bodenmodellklasse::kStatSD));
  ASSERT_EQ(Step(), 0);
  model->FlushStatistics();
  const std::string qg = ReadFile(dir / "qg.sta");
  EXPECT_NE(qg.find("gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)"), std::string::npos);
  EXPECT_NE(qg.find("1.6854"), std::string::npos) << qg;
  EXPECT_NE(model->GetQg(), nullptr);
  EXPECT_EQ(*model->GetStorageFileName(), "storage.ftz");

  s.method = "2";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_TRUE(model->HasStatistic(bodenmodellklasse::kStatQBB));
  s.moduleSwitch = "2";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_EQ(model->GetQg(), nullptr);
  EXPECT_NE(model->GetStorageFileName(), nullptr);
  s.moduleSwitch = "0";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_EQ(model->GetQg(), nullptr);
  EXPECT_EQ(model->GetStorageFileName(), nullptr);
  EXPECT_EQ(model->SubbasinCount(), 0);
  EXPECT_EQ(Step(), 0);
}

// The statistics of the soil storage, the unsaturated zone and the interflow
// store are the means of the grids at the end of the step, weighted by
// "RelCellArea", over soil and lake cells alike, afresh in every step.
TEST_F(SoilModelTest, CellStatisticsAreTheWeightedMeansOfTheStoredGrids) {
  Basin({{1, 1, 1}});
  double** weights = Add("RelCellArea", 1);
  weights[1][2] = 3;
  weights[1][3] = 0.5;
  double** lakes = Add("lake_codes", ND);
  lakes[1][2] = 4;
  Add("ponding_storage_top", 0);
  Add("max_ponding_storage", 0.5);
  Section s;
  s.lakes = "\n[lake_model]\n1   # switch\n1   # method\n";
  s.cellStats = "sb.sta 2001\nsuz.sta 2001\nsif.sta 2001";
  ASSERT_EQ(Build(s), 0) << Log();
  const struct {
    bodenmodellklasse::Statistic statistic;
    double** grid;
  } cases[] = {{bodenmodellklasse::kStatSB, sb},
               {bodenmodellklasse::kStatSUZ, Grid("unsaturated_zone_storage")},
               {bodenmodellklasse::kStatSIF, Grid("interflow_storage")}};
  for (const double input : {20.0, 0.0}) {
    rain[1][1] = rain[1][2] = rain[1][3] = input;
    ASSERT_EQ(Step(), 0);
    for (const auto& c : cases) {
      double sum = 0, weight = 0;
      for (int col = 1; col <= 3; ++col) {
        sum += c.grid[1][col] * weights[1][col];
        weight += weights[1][col];
      }
      const stattableentry& row = model->StatisticTable(c.statistic)->Entry();
      EXPECT_DOUBLE_EQ(row.values[1], sum / weight) << c.statistic << " after an input of " << input;
      EXPECT_DOUBLE_EQ(row.values[2], sum / weight) << c.statistic << ", the whole area";
    }
  }
  // The cells differ, so that the weights count: the lake cell saturated, the others not.
  EXPECT_EQ(sb[1][2], 1);
  EXPECT_LT(sb[1][1], 1);
  EXPECT_LT(sb[1][3], 1);
}

TEST_F(SoilModelTest, SetUpFailures) {
  Basin({{1, 2}});
  Section s;
  s.codes = "2 2";  // subbasin 1 left out: no recession parameter
  s.values.assign(14, "0.5 0.5");
  EXPECT_EQ(Build(s), 1);
  EXPECT_TRUE(Has(std::string("FATAL: recession parameter m for subbasin 1 is negative! (0)") +
                  topmodel::kParameterTableHelp));
  Basin({{1, 1}});
  s = Section{};
  s.values[5] = "x";
  EXPECT_EQ(Build(s), 10);
  EXPECT_TRUE(Has("error reading k_ELS_QI[1] for soil_model"));
  // Two lines short: the read code line is taken for a parameter.
  s = Section{};
  s.values.resize(12);
  s.readCode.clear();
  EXPECT_EQ(Build(s), 10);
  EXPECT_TRUE(Has("error reading Rrueck[1] for soil_model"));
  // A line of the grids missing.
  WriteControl("[soil_model]\n1\n60\n1\nsd.asc\n");
  int error = 0;
  bodenmodellklasse broken(error, diag.get(), statTable.data(), kStatTableCount, "soil_model", setup);
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(Has("error in control file, Writegrid Saettigungsdefizit in soil_model; soil_modelnot found!"));
  table[static_cast<std::size_t>(FindEntry("available_soil_moisture"))].internalName = "nfk";
  EXPECT_EQ(Build(Section{}), 33);
  EXPECT_TRUE(Has("available_soil_moisture not found in memory"));
}

TEST_F(SoilModelTest, ParametersPerGroupOfSubbasins) {
  Basin({{1, 2, 3, 8}});
  Section s;
  s.codes = "1 3 8";
  s.values = {"0.01 0.02 0.03", "1e-6 1e-6 1e-6", "1 1 1", "1 2 3", "30 30 30", "2 2 2", "1 1 1", "0 0 0",
              "0 0 0",          "0 0 0",          "0.2 0.2 0.2", "10 10 10", "0 0 0", "0 0 0"};
  ASSERT_EQ(Build(s), 0) << Log();
  ASSERT_EQ(model->SubbasinCount(), 4);
  EXPECT_EQ(model->Parameters(1).m, 10);
  EXPECT_EQ(model->Parameters(2).m, 10);  // code 2 copies code 1
  EXPECT_EQ(model->Parameters(3).m, 20);
  EXPECT_EQ(model->Parameters(4).m, 30);
  EXPECT_EQ(model->Parameters(3).kQD, 120);
  EXPECT_EQ(model->SubbasinCode(4), 8);
}

// ---------------------------------------------------------------- lakes, slopes, glaciers

TEST_F(SoilModelTest, LakeCells) {
  Basin({{1, 1, 1}});
  Section s;
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_FALSE(model->LakeModelOn());
  EXPECT_TRUE(Has("INFO: --> no LAKE-grid was found in soil_model\nLake modelling is switched off for soil_model"));
  Drop();  // its grids leave the table before more are added

  double** lakes = Add("lake_codes", ND);
  lakes[1][2] = 4;
  Add("ponding_storage_top", 0);
  double** crest = Add("max_ponding_storage", 0.5);
  crest[1][3] = ND;
  s.lakes = "\n[lake_model]\n1   # switch\n3   # method\n";
  EXPECT_EQ(Build(s), 211);
  EXPECT_TRUE(Has("Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2"));
  s.lakes = "\n[lake_model]\n1   # switch\n2   # method\n";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_TRUE(model->LakeModelOn());
  EXPECT_EQ(crest[1][1], 500);  // m to mm
  EXPECT_EQ(crest[1][3], ND);   // nodata stays nodata
  EXPECT_EQ(dem[1][2], 499.5);  // the lake cell lowered by its crest
  EXPECT_EQ(dem[1][1], 500);    // no lake
  rain[1][1] = rain[1][2] = 20;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(sb[1][2], 1);
  EXPECT_EQ(Grid("saturation_deficite")[1][2], 0);
  EXPECT_LT(sb[1][1], 1);
  s.lakes = "\n[lake_model]\n0   # switch\n";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_FALSE(model->LakeModelOn());
}

TEST_F(SoilModelTest, SlopeStabilityNeedsAllSevenGrids) {
  Basin({{1, 1}});
  const char* names[] = {"root_cohesion", "soil_cohesion", "wet_soil_density", "internal_friction_angle",
                         "soil_depth",    "slope_angle"};
  const double values[] = {1200, 800, 2000, 0.6, 1, 30};
  for (int k = 0; k < 6; ++k) Add(names[k], values[k]);
  double** index = Add("no_stability_index", 7);
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_FALSE(model->SlopeStabilityOn());
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(index[1][1], 7);

  table[static_cast<std::size_t>(next - 1)].internalName = "soil_stability_index";
  Grid("slope_angle")[1][2] = 0;
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_TRUE(model->SlopeStabilityOn());
  ASSERT_EQ(Step(), 0);
  // The index takes the cell's deficit of the step; the grid ends the step moved by the update of the
  // subbasin's mean deficit.
  const topmodel::SubbasinState& state = model->State(1);
  const double SD = Grid("saturation_deficite")[1][1] - (state.SDmean - state.cellMeanDeficit);
  EXPECT_DOUBLE_EQ(index[1][1], topmodel::SlopeStabilityIndex(1, 2000, 30, 0.6, 1200, 800, SD, 0.1));
  EXPECT_GT(index[1][1], 0);
  EXPECT_EQ(index[1][2], -1);  // a flat cell
}

TEST_F(SoilModelTest, GlacierSubbasinKeepsTheRunoffOfTheGlacierModel) {
  Basin({{1, 2, 2}});
  double** ice = Add("ice_firn", ND);
  ice[1][3] = 0.4;
  Section s;
  s.codes = "1 2";
  s.values = {"0.03 0.03", "1e-6 1e-6", "1 1", "1 1", "30 30", "2 2", "1 1",
              "0 0",       "0 0",       "0 0", "0.2 0.2", "10 10", "0 0", "0 0"};
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_FALSE(model->IsGlacierSubbasin(1));
  EXPECT_TRUE(model->IsGlacierSubbasin(2));
  model->GetQg()[0][2] = 4.2;  // written by the glacier model before the soil step
  rain[1][3] = 10;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(Qg(2), 4.2);
  EXPECT_EQ(model->State(2).SDmean, 0);
  EXPECT_EQ(sb[1][3], 1);
  EXPECT_EQ(Grid("directflow")[1][3], 0);
  EXPECT_GT(model->State(1).SDmean, 0);
}

// ---------------------------------------------------------------- missing values

TEST_F(SoilModelTest, CellsWithoutSoilStoreAndSubbasinsWithoutWeightStayFinite) {
  Basin({{1, 1, 2}});
  nfk[1][2] = 0;
  double** weights = Add("RelCellArea", 1);
  weights[1][3] = 0;
  Section s;
  s.codes = "1 2";
  s.values = {"0.03 0.03", "1e-6 1e-6", "1 1", "1 1", "30 30", "2 2", "1 1",
              "0 0",       "0 0",       "0 0", "0.2 0.2", "10 10", "0 0", "0 0"};
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_TRUE(Has("WARNING: the cells of the subbasins 2 of soil_model weigh 0 in RelCellArea"));
  for (int step = 0; step < 3; ++step) {
    rain[1][1] = rain[1][2] = rain[1][3] = 15;
    ASSERT_EQ(Step(), 0);
    for (int i = 1; i <= 2; ++i) EXPECT_TRUE(std::isfinite(Qg(i))) << i;
    for (const char* g : {"saturation_deficite", "unsaturated_zone_storage", "interflow_storage", "directflow"})
      for (int c = 1; c <= 3; ++c) EXPECT_TRUE(std::isfinite(Grid(g)[1][c])) << g << c;
  }
  EXPECT_EQ(sb[1][2], 1);
  EXPECT_EQ(submodeltest::CountOf(Log(), "have no available soil moisture (0 or nodata)"), 1);
  EXPECT_TRUE(Has("WARNING: 1 cells of soil_model have no available soil moisture"));
}

// ---------------------------------------------------------------- storage content file

class SoilStateTest : public SoilModelTest {
 protected:
  void SetUp() override {
    SoilModelTest::SetUp();
    Basin({{1, 1, 1}});
    times = Add("flow_times", 3600);
    SetTimes(10800);
    excess = Add("infiltration_excess", 0);
  }
  // Travel times of one, two and `last` seconds.
  void SetTimes(double last) {
    times[1][1] = 3600;
    times[1][2] = 7200;
    times[1][3] = last;
    Keep(times);
  }
  // Runs three steps with runoff in transit and saves the state.
  void RunAndSave(const Section& s) {
    ASSERT_EQ(Build(s), 0) << Log();
    for (int step = 0; step < 3; ++step) {
      excess[1][1] = excess[1][2] = excess[1][3] = 1 + step;
      ASSERT_EQ(Step(), 0);
    }
    saved = model->Queue(1);
    savedQD = model->State(1).QD;
    model->SetInitialized(1);
    model->DeleteModule();
    model.reset();
  }

  double **times = nullptr, **excess = nullptr;
  topmodel::FlowTimeQueue saved;
  double savedQD = 0;
};

TEST_F(SoilStateTest, SectionRestoresTheQueuesAndTheDirectRunoffStore) {
  RunAndSave(Section{});
  const std::string text = ReadFile(dir / "storage.ftz");
  EXPECT_EQ(text.rfind("[soil_model]\n1 (number of subasins)\n1\t(code)\n30\t(m:\trecession constant)\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n60\t(k_ELS_QD:\trecession constant surface flow)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n0.606531\t(k_ELS_QI:\trecession constant interflow)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 3 (zone 1 and maxzeit)\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");

  Section s;
  s.readCode = "2";
  ASSERT_EQ(Build(s), 0) << Log();
  for (int k = 1; k <= 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    EXPECT_NEAR(model->Queue(1)[i].valueSum, saved[i].valueSum, 1e-6) << k;
    EXPECT_NEAR(model->Queue(1)[i].cellWeightSum, saved[i].cellWeightSum, 1e-6) << k;
  }
  EXPECT_GT(model->Queue(1)[2].valueSum, 0);
  EXPECT_NEAR(model->State(1).QD, savedQD, 1e-6);
  // The grids start from the parameters.
  EXPECT_EQ(Grid("unsaturated_zone_storage")[1][1], 0);
}

TEST_F(SoilStateTest, MismatchesEndTheSetUp) {
  Section s;
  s.values[0] = "0.5";
  RunAndSave(s);
  s.readCode = "2";
  s.values[0] = "0.501";
  EXPECT_EQ(Build(s), 71);
  EXPECT_TRUE(Has("FATAL: error in storage file content reading m:\nvalue in actual control is:   501\nbut value in "
                  "storage file is: 500\nTarnwell throws..."));
  // A relative difference up to 1e-5 passes.
  s.values[0] = "0.500004";
  EXPECT_EQ(Build(s), 0) << Log();
  // Stored 0 against 0 passes, against 0.1 fails.
  s.values[0] = "0.5";
  s.values[12] = "0.1";
  EXPECT_EQ(Build(s), 71);
  EXPECT_TRUE(Has("reading rueck:\nvalue in actual control is:   0.1\nbut value in storage file is: 0\n"));
  s.values[12] = "0";
  // Four zones where three were saved.
  SetTimes(14400);
  EXPECT_EQ(Build(s), 71);
  EXPECT_TRUE(Has("reading maxzeit of actual subbasin:\nvalue in actual control is:   4\nbut value in storage file is: 3"));
  SetTimes(10800);
  // Another name: the file is missing; a file without the section.
  s.storage = "other.ftz";
  EXPECT_EQ(Build(s), 64);
  EXPECT_TRUE(Has("FATAL: error opening storage content file other.ftz"));
  std::ofstream(dir / "other.ftz") << "[routing_model]\n1 2 3\n";
  EXPECT_EQ(Build(s), 71);
  EXPECT_TRUE(Has("FATAL: error locking for the section soil_model in other.ftz"));
}

TEST_F(SoilStateTest, AFileThatCannotBeAppendedToIsFatal) {
  Section s;
  s.storage = "missing/storage.ftz";
  ASSERT_EQ(Build(s), 0) << Log();
  model->SetInitialized(1);
  int code = 0;
  try {
    model->DeleteModule();
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 18);
  EXPECT_TRUE(Has("FATAL: error opening storage content file missing/storage.ftz for appending"));
}

TEST_F(SoilModelTest, ReadCodeOneReadsTheStateGrids) {
  Basin({{1, 1}});
  const std::string head = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (const char* g : {"sd.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"})
    std::ofstream(dir / g) << head << "1 1\n";
  std::ofstream(dir / "sd.asc") << head << "10 30\n";
  std::ofstream(dir / "suz.asc") << head << "4 6\n";
  Section s;
  s.readCode = "1";
  s.storage = "nothing.ftz";
  EXPECT_EQ(Build(s), 64);  // the state file is read as well
  // The grids came from the files: the mean deficit is their mean, the deficits of the cells stay.
  std::ofstream(dir / "nothing.ftz") << "[soil_model]\n1\n1\n30\n1e-06\n1\n60\n30\n" << std::exp(-0.5)
                                     << "\n0\n0.2\n10\n0\n0\n1 1\n0 0 1 1 2\n0\n";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_EQ(Grid("unsaturated_zone_storage")[1][2], 6);
  EXPECT_DOUBLE_EQ(model->State(1).SDmean, 20);
  EXPECT_EQ(Grid("saturation_deficite")[1][1], 10);
}

// The values a subbasin carries to the next step, after its QD: the mean
// deficit replaces the deficit grid's mean (20) where it lies within rounding
// of it, not where the grid was changed since; the delayed-baseflow store is
// taken by method 2 only; a value that is no number ends the set-up.
TEST_F(SoilModelTest, ReadCodeOneTakesTheCarriedValuesOfTheSection) {
  Basin({{1, 1}});
  const std::string head = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (const char* g : {"sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "suz.asc"})
    std::ofstream(dir / g) << head << "1 1\n";
  std::ofstream(dir / "sd.asc") << head << "10 30\n";
  const auto state = [&](const std::string& carried) {
    std::ofstream(dir / "carried.ftz") << "[soil_model]\n1\n1\n30\n1e-06\n1\n60\n30\n" << std::exp(-0.5)
                                       << "\n0\n0.2\n10\n0\n0\n1 1\n0 0 1 1 2\n0 (QD[1])\n"
                                       << carried << "\n\n";
  };
  Section s;
  s.readCode = "1";
  s.storage = "carried.ftz";
  struct Case {
    const char* method;
    const char* line;
    double SDmean, QBB, QDin;
  };
  const double nearby = 20.000000000000004;  // the grid's mean within rounding
  const Case cases[] = {
      {"2", "20.000000000000004 0.5 0.25 (SDmean/QBB/QDin[1])", nearby, 0.5, 0.25},
      {"1", "20.000000000000004 0.5 0.25 (SDmean/QBB/QDin[1])", nearby, 0, 0.25},
      {"2", "21 0.5 0.25 (SDmean/QBB/QDin[1])", 20, 0.5, 0.25},  // sd.asc changed since
  };
  for (const Case& c : cases) {
    state(c.line);
    s.method = c.method;
    ASSERT_EQ(Build(s), 0) << Log();
    EXPECT_EQ(model->State(1).SDmean, c.SDmean) << c.line;
    EXPECT_EQ(model->State(1).QBB, c.QBB) << c.method;
    EXPECT_EQ(model->State(1).QDin, c.QDin);
    EXPECT_EQ(Grid("saturation_deficite")[1][1], 10);
  }
  // Values no subbasin can carry: each refused naming the value and the bound.
  const std::pair<const char*, const char*> refused[] = {
      {"20 nan 0", "holds a value that is not a finite number (nan or inf) in the section [soil_model] at QBB of "
                   "subbasin 1"},
      {"20 -5 0", "holds the value -5 in the section [soil_model] at QBB of subbasin 1, below the bound 0 (a store"},
      {"20 0 -0.25", "holds the value -0.25 in the section [soil_model] at QDin of subbasin 1, below the bound 0"},
      {"1e200 0 0", "holds the value 1e+200 in the section [soil_model] at SDmean of subbasin 1, above the bound "
                    "1e+06 (a kilometre of water"},
      {"20 0 1.79e308", "at QDin of subbasin 1, above the bound 1e+06"},
      {"20 0 (SDmean", "number of the carried values SDmean/QBB/QDin"},
  };
  for (const auto& [values, text] : refused) {
    state(std::string(values) + " (SDmean/QBB/QDin[1])");
    EXPECT_EQ(Build(s), 71) << values;
    EXPECT_TRUE(Has(text)) << values << "\n" << Log();
  }
}

// The water input: with interception before snow the snow cover's outflow
// comes first, else the throughfall of layer 0; precipitation is the last
// choice, and one of the three must exist.
TEST_F(SoilModelTest, WaterInputByTheOrderOfInterceptionAndSnow) {
  Basin({{1, 1}});
  WriteControl(Section{}.Text());
  const auto chosen = [&](int interceptionBeforeSnow) {
    int error = -1;
    KeepOnce(K);
    KeepOnce(ti);
    Restore();
    bodenmodellklasse m(error, diag.get(), statTable.data(), kStatTableCount, "soil_model", setup);
    EXPECT_EQ(error, 0) << Log();
    double** input = nullptr;
    try {
      m.SetInfiltrationInput(interceptionBeforeSnow);
      input = m.InputGrid();
    } catch (int code) {
      EXPECT_EQ(code, 33);
    }
    m.DeleteModule();
    return input;
  };
  EXPECT_EQ(chosen(1), rain);
  double** throughfall = Add("throughfall0", 0);
  EXPECT_EQ(chosen(1), throughfall);
  double** snowOutflow = Add("snowcover_outflow", 0);
  EXPECT_EQ(chosen(1), snowOutflow);
  EXPECT_EQ(chosen(0), throughfall);
  table[static_cast<std::size_t>(FindEntry("throughfall0"))].internalName = "tf";
  table[static_cast<std::size_t>(FindEntry("snowcover_outflow"))].internalName = "so";
  table[static_cast<std::size_t>(FindEntry("precipitation"))].internalName = "p";
  EXPECT_EQ(chosen(0), nullptr);
}

}  // namespace
