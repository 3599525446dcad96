// The surface routing on small rasters: its set-up (failures, inner-step
// limits, grids, the Strickler and curvature grids), the flow-time zones
// with their log lines, the linear storages that form Qg, the section of
// the storage content file, and the overland-flow sub-step (water and
// tracer mass on a tilted plane with a river, river cells, thread counts).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "config/tracer.h"
#include "lateral/surfrout/surfrout.h"
#include "tables/landuse.h"
#include "test_teilmod_support.h"

namespace test_surfrout {

using submodeltest::SubModelTest;

constexpr double ND = -9999;

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Section {
  int method = 2;
  int moduleSwitch = 1;
  std::string velocityError = "1e-6";
  int velocitySteps = 30;
  double dt = 60;
  double minStep = 60, maxStep = 900;
  std::string readCode = "0";
  std::string tail = "[next_section]\n";

  std::string Text() const {
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "%g  minimum\n%g  maximum\n", minStep, maxStep);
    return "[SurfaceRoutingModel]\n" + std::to_string(moduleSwitch) + " switch\n" + std::to_string(dt) + " step\n" +
           std::to_string(method) +
           " method\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nvel.stk\n0\nflux.stk\n0\n0.001 A_NL error\n"
           "10 A_NL steps\n" + velocityError + " velocity error\n" + std::to_string(velocitySteps) + " velocity steps\n" +
           numbers + "0.01 crop depth\n1 concentration factor\n" + readCode + " read code\n" + tail;
  }
};

class SurfaceRoutingTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(4, 1, 1);
  }

  // A raster of ncols x nrows cells of cell size 10, zone code 1 in the first
  // rows and 2 below when subbasins is 2, on a plane falling toward column 1,
  // which is a river; every land use of code 1.
  void Basin(int ncols, int nrows, int subbasins) {
    Raster(ncols, nrows);
    storage.clear();
    grid.clear();
    domain.cellsize = 10;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = subbasins == 2 && r > nrows / 2 ? 2 : 1;
    domain.zoneIndex = {0, 1, 2};
    domain.zones.assign(static_cast<std::size_t>(subbasins) + 1, zonerecord{});
    for (int k = 1; k <= subbasins; ++k) {
      domain.zones[static_cast<std::size_t>(k)].code = k;
      domain.zones[static_cast<std::size_t>(k)].share = 1.0 / subbasins;
    }
    domain.zoneCount = subbasins;
    domain.maxZoneCode = subbasins;
    int i = 2;
    for (const char* n : {"dem", "landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                          "directflow", "interflow", "river_depth", "river_width", "river_links"})
      grid[n] = AddGrid(i++, n, std::string(n) + ".asc");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        grid["dem"][r][c] = 100 + 0.5 * c;
        grid["landuse1"][r][c] = 1;
        grid["soil_types"][r][c] = 1;
        const bool river = c == 1;
        grid["river_depth"][r][c] = grid["river_width"][r][c] = river ? 1 : 0;
      }
    landuseTable.assign(2, landuseentry{});
    landuseTable[1] = Landuse(1, "SR_K_ST = 12;");
    setup.landuseTable = &landuseTable;
  }

  // A grid at the first free entry of the table (the table is searched up to its first gap).
  double** Extra(const std::string& name, const std::string& file) {
    int i = 2;
    while (!table[static_cast<std::size_t>(i)].IsFree()) ++i;
    return AddGrid(i, name, file);
  }

  double** AddFlowTimes(const std::vector<double>& rowMajor) {
    if (!grid.count("flow_times")) grid["flow_times"] = Extra("flow_times", "flowtimes.asc");
    double** ft = grid["flow_times"];
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        ft[r][c] = rowMajor[static_cast<std::size_t>((r - 1) * domain.ncols + c - 1)];
    return ft;
  }

  int Build(const Section& s) {
    WriteControl(s.Text());
    return Construct(model, "SurfaceRoutingModel", 1);
  }
  // Builds on a dry surface, makes the queues and wires the soil model's arrays; returns the code thrown.
  int BuildAndInit(const Section& s, int tracerCount = 0) {
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) grid["SurfStorSiltingUp"][r][c] = 0;
    if (const int e = Build(s)) return e;
    try {
      int error = 0;
      model->InitTracers(error, tracerCount, tracerCount ? tracers.data() : nullptr, nullptr, 0);
      if (error) return error;
    } catch (int code) {
      return code;
    }
    baseflow.assign(static_cast<std::size_t>(tracerCount) + 1, std::vector<double>(3, 0.0));
    baseflowRows.clear();
    for (auto& b : baseflow) baseflowRows.push_back(b.data());
    model->SetQBb(baseflowRows.data());
    model->SetKelsqd(kelsqd.data());
    model->SetKelsqi(kelsqi.data());
    return 0;
  }

  void TearDown() override {
    if (model) model->FinishModel(false);
    model.reset();
    SubModelTest::TearDown();
  }

  std::map<std::string, double**> grid;
  std::vector<landuseentry> landuseTable;
  std::vector<tracerentry> tracers = std::vector<tracerentry>(2);
  std::vector<std::vector<double>> baseflow;
  std::vector<double*> baseflowRows;
  std::vector<double> kelsqd = {0, 120, 120}, kelsqi = {0, 0, 0};
  std::unique_ptr<surfaceroutingclass> model;
};

// ---------------------------------------------------------------- set-up

TEST_F(SurfaceRoutingTest, SetUpFailures) {
  // A glacier grid ends the set-up before any value is read.
  Extra("GlacierCodes", "glaciers.asc");
  WriteControl("[SurfaceRoutingModel]\n1 switch\n60 step\n");
  int error = -1;
  surfaceroutingclass glacier(error, diag.get(), nullptr, 0, "SurfaceRoutingModel", setup, 1);
  EXPECT_EQ(error, 2);
  EXPECT_TRUE(Logged(0, "error: Surface routing module cannot be used when glacier model is active."));
  table[12] = gridtableentry{};
  const struct {
    int method, code;
  } cases[] = {{0, 10}, {7, 10}, {6, 0}, {1, 0}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Section s;
    s.method = c.method;
    EXPECT_EQ(Build(s), c.code);
    model->FinishModel(false);
  }
  EXPECT_TRUE(Logged(0, "\n-----------------error------------\ninvalid method (7) read for SurfaceRoutingModel\n"));
  model.reset();
  // Hydrologic response units switch the module off without a message.
  setup.hruMode = 1;
  EXPECT_EQ(Build(Section{}), 0);
  EXPECT_EQ(model->IsActive(), 0);
  EXPECT_EQ(model->GetQg(), nullptr);
  EXPECT_EQ(Log().find("level=\"2\""), std::string::npos);
}

TEST_F(SurfaceRoutingTest, InnerStepLimitsAreIntegerFractionsOfTheSubStep) {
  const struct {
    double dt;
    int n;
    double maxStep, minStep, newMax, newMin;
  } cases[] = {{60, 1, 1000, 7, 1200, 3600.0 / 514}, {60, 1, 900, 10, 900, 10}, {1440, 24, 7200, 0, 3600, 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxStep);
    Section s;
    s.dt = c.dt;
    s.maxStep = c.maxStep;
    s.minStep = c.minStep;
    WriteControl(s.Text());
    int error = -1;
    surfaceroutingclass m(error, diag.get(), nullptr, 0, "SurfaceRoutingModel", setup, c.n);
    ASSERT_EQ(error, 0);
    EXPECT_DOUBLE_EQ(m.flow.maxSubTimeStep, c.newMax);
    EXPECT_DOUBLE_EQ(m.flow.minSubTimeStep, c.newMin);
    m.FinishModel(false);
  }
  const std::string tail = ". Must be integer fraction of time step in seconds.";
  EXPECT_TRUE(Logged(3, "longest allowed subtimestep changed from 1000 to 1200" + tail, true));
  EXPECT_TRUE(Logged(2, "shortest allowed subtimestep changed from 7 to 7.00389" + tail, true));
  EXPECT_TRUE(Logged(3, "longest allowed subtimestep changed from 7200 to 3600" + tail, true));
  EXPECT_TRUE(Logged(2, "shortest allowed subtimestep changed from 0 to 3600" + tail, true));
  EXPECT_EQ(Log().find("changed from 900 "), std::string::npos);
  EXPECT_EQ(Log().find("changed from 10 "), std::string::npos);
}

TEST_F(SurfaceRoutingTest, GridsAreRegisteredInOrderWithTheirStartValues) {
  grid["landuse1"][1][4] = ND;  // no land use in any layer
  ASSERT_EQ(Build(Section{}), 0);
  const char* names[] = {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights",
                         "SurfaceRoutingHead", "SurfaceRoutingHeadOld", "SurfaceRoutingRoughnessX",
                         "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "Plancurvature",
                         "SurfaceRoutingQIn", "SurfaceRoutingQOut", "CriticalShearStress"};
  const int first = model->FindGrid(names[0], false);
  EXPECT_EQ(first, 12);  // the first free entry
  for (int k = 0; k < 12; ++k) EXPECT_EQ(model->FindGrid(names[k], false), first + k) << names[k];
  EXPECT_EQ(table[static_cast<std::size_t>(first)].levelCount, 10);
  EXPECT_EQ(table[static_cast<std::size_t>(first)].fileName, "vel.stk");
  double** manning = table[static_cast<std::size_t>(first + 7)].grid;
  EXPECT_EQ(manning[1][1], 12);
  EXPECT_EQ(manning[1][4], 10);  // the default of a cell without land use
  EXPECT_TRUE(Logged(2, "1 valid cells have no land-use code in any layer"));
  EXPECT_EQ(table[static_cast<std::size_t>(first + 5)].grid[1][2], 10);
  EXPECT_EQ(table[static_cast<std::size_t>(first + 11)].grid[1][3], 0.9);
  // A curvature grid of the table is used unchanged.
  model->FinishModel(false);
  double** given = Extra("Plancurvature", "curv.asc");
  given[1][1] = 0.25;
  ASSERT_EQ(Build(Section{}), 0);
  EXPECT_EQ(model->FindGrid("Plancurvature", false), 12);
  EXPECT_EQ(model->grids[surfaceroutingclass::kCurvature][1][1], 0.25);
}

TEST_F(SurfaceRoutingTest, CurvatureOfAThreeByThreeRasterIsItsCentreSpreadToTheBorder) {
  Basin(3, 3, 1);
  const double z[9] = {0, 1, 0, 1, 0, 1, 0, -1, 0};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) grid["dem"][r][c] = z[(r - 1) * 3 + c - 1];
  ASSERT_EQ(Build(Section{}), 0);
  const takengrids::GridView k = model->grids[surfaceroutingclass::kCurvature];
  EXPECT_DOUBLE_EQ(k[2][2], 2.0 / 100);
  // The border cells are filled in row order: each takes the mean of the values known by then.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(k[r][c], 0.02) << r << " " << c;
}

// ---------------------------------------------------------------- zones

TEST_F(SurfaceRoutingTest, ZoneSharesInTheLogOfProcessZero) {
  scratch::TempDir work("surfzones");
  work.Enter();
  AddFlowTimes({1, 1, 1.5, 2.2});
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  EXPECT_EQ(model->ZoneCountOf(1), 2);
  EXPECT_EQ(testfiles::ReadFile("modell_0.log"), "Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.750\t0.250\n");
  // Zone k holds the weight of the cells of flow time k or more; the direct-runoff counts are spent.
  EXPECT_EQ(model->QDZones(0, 1)[1].cellWeightSum, 4);
  EXPECT_EQ(model->QDZones(0, 1)[2].cellWeightSum, 1);
  EXPECT_EQ(model->QDZones(0, 1)[1].weightSum, 0);
  EXPECT_EQ(model->QIZones(0, 1)[1].weightSum, 4);
  EXPECT_DOUBLE_EQ(model->QDZones(0, 1)[1].share, 0.75);
  // The shift: zone 1 takes zone 2, zone 2 starts empty.
  model->QDZones(0, 1)[2].valueSum = 7;
  model->BeginTimeStep(MakeDate(1, 1, 1, 2001));
  EXPECT_EQ(model->QDZones(0, 1)[1].valueSum, 7);
  EXPECT_EQ(model->QDZones(0, 1)[1].cellWeightSum, 1);
  EXPECT_EQ(model->QDZones(0, 1)[2].cellWeightSum, 0);
  EXPECT_EQ(model->QDZones(0, 1)[2].code, 2);
}

TEST_F(SurfaceRoutingTest, FlowTimeFailuresAndRepairs) {
  scratch::TempDir work("surfzones");
  work.Enter();
  {
    AddFlowTimes({0.2, 0.5, 0.9, 0.1});
    EXPECT_EQ(BuildAndInit(Section{}), 6);
    EXPECT_TRUE(Logged(0, "all cells in flowtimes.asc, subbasin 1 are NODATA!"));
    model->FinishModel(false);
    model.reset();
  }
  // Negative and missing flow times count in zone 1 with a warning; flow
  // times below 1 feed zone 0 with a warning per subbasin.
  AddFlowTimes({-3, ND, 0.5, 3});
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  EXPECT_EQ(model->cellsWithBadFlowTime, 2);
  EXPECT_TRUE(Logged(2, "2 valid cells have a negative or missing flow time"));
  EXPECT_TRUE(Logged(2, "1 cells of subbasin 1 have flow times below 1"));
  EXPECT_EQ(model->QIZones(0, 1)[1].weightSum, 3);
  EXPECT_EQ(model->QIZones(0, 1)[0].weightSum, 1);
}

TEST_F(SurfaceRoutingTest, WithoutFlowTimesEverySubbasinHasOneZone) {
  scratch::TempDir work("surfzones");
  work.Enter();
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  EXPECT_EQ(model->ZoneCountOf(1), 1);
  EXPECT_EQ(model->QDZones(0, 1)[1].share, 1.0);
  EXPECT_EQ(testfiles::ReadFile("modell_0.log"),
            "flow time distribution will not be calculated (no flow time grid provided)\n");
}

TEST_F(SurfaceRoutingTest, ZoneOneDrainsThroughTheLinearStoragesIntoQg) {
  Basin(4, 2, 2);
  EXPECT_EQ(Build(Section{}), 0);
  EXPECT_THROW(model->GetQg(), int);
  EXPECT_TRUE(Logged(0, "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers "
                        "error!)"));
  model->FinishModel(false);
  kelsqd = {0, 120, 0};
  kelsqi = {0, 0, 60};
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  double** Qg = model->GetQg();
  model->QDd[0][1] = 2.0;
  model->QDd[0][2] = 2.0;
  model->QIi[0][2] = 1.0;
  baseflow[0][1] = 0.5;
  model->BeginTimeStep(MakeDate(1, 1, 1, 2001));
  for (int s = 1; s <= 2; ++s) {
    zonerecord& d = model->QDZones(0, s)[1];
    d.valueSum = 4, d.cellWeightSum = 4;  // 1 mm
    zonerecord& i = model->QIZones(0, s)[1];
    i.valueSum = 8, i.cellWeightSum = 4;  // 2 mm
  }
  model->EndTimeStep(MakeDate(1, 1, 1, 2001));
  EXPECT_NEAR(model->QDd[0][1], 1.60653, 5e-6);
  EXPECT_DOUBLE_EQ(model->QDd[0][2], 1.0);  // kelsqd 0: no retention
  EXPECT_DOUBLE_EQ(model->QIi[0][1], 2.0);
  const double b = std::exp(-1.0);
  EXPECT_DOUBLE_EQ(model->QIi[0][2], 2.0 * (1 - b) + 1.0 * b);
  EXPECT_DOUBLE_EQ(Qg[0][1], model->QDd[0][1] + model->QIi[0][1] + 0.5);
  EXPECT_DOUBLE_EQ(Qg[0][2], model->QDd[0][2] + model->QIi[0][2]);
}

TEST_F(SurfaceRoutingTest, TracerConcentrationOfQgWithoutWaterIsZero) {
  Basin(4, 1, 1);
  grid["_CONC_QD_1_"] = Extra("_CONC_QD_1_", "cqd");
  grid["_CONC_QI_1_"] = Extra("_CONC_QI_1_", "cqi");
  tracers[1].name = "cl_";
  tracers[1].half_time = ND;
  ASSERT_EQ(BuildAndInit(Section{}, 1), 0);
  EXPECT_FALSE(model->concFromSiltingUp);
  EXPECT_GT(model->FindGrid("concstor_tracer_1_SiltingUpModel", false), 0);
  model->QDd[1][1] = 3;  // a concentration, but no water anywhere
  model->BeginTimeStep(MakeDate(1, 1, 1, 2001));
  model->EndTimeStep(MakeDate(1, 1, 1, 2001));
  EXPECT_EQ(model->Qg[1][1], 0.0);
  baseflow[0][1] = 2, baseflow[1][1] = 5;
  model->BeginTimeStep(MakeDate(2, 1, 1, 2001));
  model->EndTimeStep(MakeDate(2, 1, 1, 2001));
  EXPECT_DOUBLE_EQ(model->Qg[1][1], 5.0);
}

// ---------------------------------------------------------------- state

TEST_F(SurfaceRoutingTest, StateSectionIsAppendedAndReadBack) {
  scratch::TempDir work("surfstate");
  work.Enter();
  AddFlowTimes({1, 2, 2, 1});
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  model->QDZones(0, 1)[2].valueSum = 0.5;
  model->QDd[0][1] = 1.25;
  model->QIi[0][1] = 0.125;
  const std::string file = "state_0";
  model->ReadStorageContent(&file, 0);  // code 0: the name only
  EXPECT_EQ(model->QDd[0][1], 1.25);
  WriteFile(file, "[routing_model]\n1 (x)\n\n[unsatzon_model]\n2 (y)\n\n");
  model->SetInitialized(1);
  model->FinishModel(true);
  model.reset();
  const std::string text = testfiles::ReadFile(file);
  EXPECT_EQ(text,
            "[routing_model]\n1 (x)\n\n[unsatzon_model]\n2 (y)\n\n[SurfaceRoutingModel]\n1 (number of subasins)\n"
            "0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
            "0 0 1 0.5 4 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "4 0 1 0.5 4 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "0 0.5 2 0.5 2 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "2 0 2 0.5 2 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
            "1.25 (QDd[0][1])\n0.125 (QIi[0][1])\n\n");
  // Read back into fresh queues.
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  model->ReadStorageContent(&file, 1);
  EXPECT_EQ(model->QDZones(0, 1)[2].valueSum, 0.5);
  EXPECT_EQ(model->QDd[0][1], 1.25);
  EXPECT_EQ(model->QIi[0][1], 0.125);
}

TEST_F(SurfaceRoutingTest, AContinuedRunStartsFromTheVelocitiesWritten) {
  // The velocities are the start values of the next velocity iteration: a continued run reads the stack written
  // at the last step; without it the iteration starts anew (a WARNING); a stack of other levels is refused.
  scratch::TempDir work("surfvelocity");
  work.Enter();
  const std::string file = "state_0";
  WriteFile(file, "[routing_model]\n\n");
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  model->ReadStorageContent(&file, 1);
  EXPECT_TRUE(Logged(2, "the velocity stack vel.stk of SurfaceRoutingModel is not in the state directory: the "
                        "velocities of the first step start anew"));
  for (int c = 1; c <= 4; ++c)
    for (int l = 0; l <= 10; ++l) model->velocityStack[1][c][l] = 0.01 * c + 0.25 * l;
  model->WriteStack("vel.stk", model->velocityStack.data(), 10, GridFormats{false, true, false});
  model->WriteStack("three.stk", model->velocityStack.data(), 3, GridFormats{false, true, false});
  model->FinishModel(false);
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  EXPECT_EQ(model->velocityStack[1][3][4], 0.0);
  model->ReadStorageContent(&file, 1);
  for (int c = 1; c <= 4; ++c)
    for (int l = 0; l <= 10; ++l) EXPECT_EQ(model->velocityStack[1][c][l], 0.01 * c + 0.25 * l) << c << " " << l;
  EXPECT_EQ(model->grids[surfaceroutingclass::kVelocity][1][2], 0.02);
  // Read codes 0, 2 and 4 read nothing.
  model->velocityStack[1][3][4] = 7;
  model->ReadStorageContent(&file, 2);
  EXPECT_EQ(model->velocityStack[1][3][4], 7.0);
  model->FinishModel(false);
  std::filesystem::rename("three.stk", "vel.stk");
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  try {
    model->ReadStorageContent(&file, 1);
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 13);
  }
  EXPECT_TRUE(Logged(0, "wrong number of levels in stack vel.stk (there are 3 level, it must be 10)"));
}

TEST_F(SurfaceRoutingTest, StateMismatchesEndTheRunWith71) {
  scratch::TempDir work("surfstate");
  work.Enter();
  AddFlowTimes({1, 2, 2, 1});
  const std::string head = "[SurfaceRoutingModel]\n1 (n)\n0 (t)\n0 (t0)\n";
  const std::string zone = "0 0 1 0.5 4 (QD)\n4 0 1 0.5 4 (QI)\n";
  const struct {
    std::string body, what;
    double expected, stored;
  } cases[] = {
      {head + "1 3 (zone 1 and maxzeit)\n", "maxzeit of actual subbasin", 2, 3},
      {"[SurfaceRoutingModel]\n1 (n)\n2 (t)\n", "number of tracers", 0, 2},
      {head + "1 2 (z)\n0 0 1 0.5 (QD)\n", "number of fields for zonal statistics QD", 5, 4},
      {head + "1 2 (z)\n" + zone + "0 0 2 0.5 2 (QD)\n1 2 (QI)\n", "number of fields for zonal statistics QI", 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("state_0", "[routing_model]\n\n" + c.body);
    ASSERT_EQ(BuildAndInit(Section{}), 0);
    const std::string file = "state_0";
    try {
      model->ReadStorageContent(&file, 1);
      ADD_FAILURE() << "no throw";
    } catch (int code) {
      EXPECT_EQ(code, 71);
    }
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "error in storage file content reading %s:\nvalue in actual control is:   %g\nbut value in storage "
                  "file is: %g\nTarnwell throws...",
                  c.what.c_str(), c.expected, c.stored);
    EXPECT_TRUE(Logged(0, expected)) << expected;
    model->FinishModel(false);
    model.reset();
  }
}

TEST_F(SurfaceRoutingTest, MissingStateAndUnwritableFiles) {
  scratch::TempDir work("surfstate");
  work.Enter();
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  const std::string missing = "nothing_0";
  model->ReadStorageContent(&missing, 1);
  EXPECT_TRUE(Logged(2, "error opening storage content file nothing_0. This means that the actual model run will "
                        "not initialize the flow travel time zones"));
  WriteFile("other_0", "[routing_model]\n\n");
  const std::string other = "other_0";
  model->ReadStorageContent(&other, 3);
  EXPECT_TRUE(Logged(2, "error locking for the section [SurfaceRoutingModel] in other_0"));
  // A name whose directory does not exist: the section is skipped with an ERROR entry.
  const std::string bad = "no/such/dir/state_0";
  model->ReadStorageContent(&bad, 0);
  model->SetInitialized(1);
  model->FinishModel(true);
  model.reset();
  EXPECT_TRUE(Logged(1, "the storage content file no/such/dir/state_0 cannot be opened for writing"));
}

// ---------------------------------------------------------------- overland flow

class OverlandFlowTest : public SurfaceRoutingTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(20, 20, 2);
    grid["_CONC_QD_1_"] = Extra("_CONC_QD_1_", "cqd");
    grid["_CONC_QI_1_"] = Extra("_CONC_QI_1_", "cqi");
    tracers[1].name = "cl_";
    tracers[1].half_time = ND;
  }
  double Sum(double** g, bool river) const {
    double s = 0;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if ((c == 1) == river) s += g[r][c];
    return s;
  }
  double TracerMass(bool river) const {
    double m = 0;
    double** store = grid.at("SurfStorSiltingUp");
    double** df = grid.at("directflow");
    double** conc = river ? grid.at("_CONC_QD_1_") : model->concInputGrids[1];
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if ((c == 1) == river) m += conc[r][c] * (river ? df[r][c] : store[r][c]);
    return m;
  }
};

TEST_F(OverlandFlowTest, WaterAndTracerMassAreKeptByEveryMethod) {
  scratch::TempDir work("overland");
  work.Enter();
  // Two threads: many short parallel loops on a small raster.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(2);
  for (int method = 1; method <= 5; ++method) {
    SCOPED_TRACE(method);
    Section s;
    s.method = method;
    ASSERT_EQ(BuildAndInit(s, 1), 0);
    double** df = grid["directflow"];
    double** store = grid["SurfStorSiltingUp"];
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 20; ++c) {
        df[r][c] = 2.0 + 0.1 * (r % 3);
        // The tracer does not evaporate: the soil hands over its amount, 3 per mm.
        grid["_CONC_QD_1_"][r][c] = 3.0 * df[r][c];
      }
    const double water = Sum(df, false) + Sum(df, true);
    double river = 0, riverTracer = 0;
    for (int step = 0; step < 4; ++step) {
      model->BeginTimeStep(MakeDate(step, 1, 6, 2001));
      model->RunTimeStep(MakeDate(step, 1, 6, 2001));
      const double inRivers = Sum(df, true);
      river += inRivers;
      if (step == 0) {
        // Every tracer mass is where its water went.
        EXPECT_NEAR(TracerMass(false) + TracerMass(true), 3.0 * water, 1e-12 * 3.0 * water);
      }
      riverTracer += TracerMass(true);
      EXPECT_NEAR(Sum(store, false) + river, water, 1e-12 * water);
      EXPECT_EQ(Sum(store, true), 0.0);  // river cells keep no surface water
      for (int r = 1; r <= 20; ++r)
        for (int c = 2; c <= 20; ++c) ASSERT_EQ(df[r][c], 0.0);
      // No more rain: the water left on the surface moves on in the next sub-step.
      for (int r = 1; r <= 20; ++r)
        for (int c = 1; c <= 20; ++c) df[r][c] = 0;
      model->EndTimeStep(MakeDate(step, 1, 6, 2001));
    }
    EXPECT_NEAR(riverTracer + TracerMass(false), 3.0 * water, 1e-12 * 3.0 * water);
    EXPECT_GT(river, 0.0);
    model->FinishModel(false);
    model.reset();
  }
  omp_set_num_threads(threads);
}

TEST_F(OverlandFlowTest, RiverWaterReachesTheZonesAndQg) {
  scratch::TempDir work("overland");
  work.Enter();
  ASSERT_EQ(BuildAndInit(Section{}), 0);
  double** df = grid["directflow"];
  for (int r = 1; r <= 20; ++r)
    for (int c = 1; c <= 20; ++c) df[r][c] = c == 1 ? 1.0 : 0.0;  // rain on the rivers only
  model->BeginTimeStep(MakeDate(0, 1, 6, 2001));
  model->RunTimeStep(MakeDate(0, 1, 6, 2001));
  EXPECT_EQ(model->innerStepsOfLastSubStep, 4);  // nothing moves: 3600 / 900
  EXPECT_EQ(df[3][1], 1.0);
  EXPECT_EQ(model->grids[surfaceroutingclass::kHead][3][1], 0.0);
  model->EndTimeStep(MakeDate(0, 1, 6, 2001));
  // 10 river cells of 200 cells per subbasin: 1 mm over a twentieth of it, through a storage of 120 minutes.
  EXPECT_DOUBLE_EQ(model->QDin[0][1], 10.0 / 200);
  EXPECT_DOUBLE_EQ(model->Qg[0][1], 10.0 / 200 * (1 - std::exp(-0.5)));
}

TEST_F(OverlandFlowTest, AnOverdrawnCellGivesItsNeighbourOnlyWhatItHolds) {
  scratch::TempDir work("overland");
  work.Enter();
  // Method 5 on a plane falling to the south-west: the one wet cell flows diagonally at the velocity bound
  // 1.414 c / (20 x 60 s), which over the inner step of 720 s would carry 1.2 times its water.
  for (int r = 1; r <= 20; ++r)
    for (int c = 1; c <= 20; ++c) grid["dem"][r][c] = 100 + 0.5 * c + 0.5 * (20 - r);
  Section s;
  s.method = 5;
  ASSERT_EQ(BuildAndInit(s), 0);
  double** df = grid["directflow"];
  double** store = grid["SurfStorSiltingUp"];
  df[10][10] = 2.0;
  model->BeginTimeStep(MakeDate(0, 1, 6, 2001));
  model->RunTimeStep(MakeDate(0, 1, 6, 2001));
  EXPECT_DOUBLE_EQ(model->subDt, 720.0);
  // The cell gave all it had (to rounding), and its south-western neighbour received just that: no water
  // is made.
  EXPECT_NEAR(store[10][10], 0.0, 1e-12);
  double total = 0;
  for (int r = 1; r <= 20; ++r)
    for (int c = 1; c <= 20; ++c) total += store[r][c] + df[r][c];
  EXPECT_NEAR(total, 2.0, 1e-12);
}

TEST_F(OverlandFlowTest, TheSameGridsWithOneAndThreeThreads) {
  scratch::TempDir work("overland");
  work.Enter();
  std::vector<std::vector<double>> results;
  const int threads = omp_get_max_threads();
  for (int n : {1, 3}) {
    omp_set_num_threads(n);
    Section s;
    s.method = 1;
    ASSERT_EQ(BuildAndInit(s, 1), 0);
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 20; ++c) {
        grid["directflow"][r][c] = 1.0 + 0.01 * ((r * 7 + c * 3) % 11);
        grid["_CONC_QD_1_"][r][c] = 1.0 + r;
      }
    model->BeginTimeStep(MakeDate(0, 1, 6, 2001));
    model->RunTimeStep(MakeDate(0, 1, 6, 2001));
    std::vector<double> out;
    for (int r = 1; r <= 20; ++r)
      for (int c = 1; c <= 20; ++c) {
        out.push_back(grid["SurfStorSiltingUp"][r][c]);
        out.push_back(grid["directflow"][r][c]);
        out.push_back(model->concInputGrids[1][r][c]);
        for (int l = 0; l <= 9; ++l) out.push_back(model->fluxStack[r][c][l]);
      }
    results.push_back(out);
    model->FinishModel(false);
    model.reset();
  }
  omp_set_num_threads(threads);
  EXPECT_EQ(results[0], results[1]);
}

// ---------------------------------------------------------------- water levels (method 6)

class WaterLevelTest : public SurfaceRoutingTest {
 protected:
  // One thread: thousands of sweeps over a few rows each.
  void SetUp() override {
    SubModelTest::SetUp();
    threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Basin(12, 10, 2);
    // Only the river cells carry river values; the others carry the sheet.
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 12; ++c)
        if (c != 1) grid["river_depth"][r][c] = grid["river_width"][r][c] = ND;
  }
  Section Levels(int moduleSwitch = 1) const {
    Section s;
    s.method = 6;
    s.moduleSwitch = moduleSwitch;
    s.velocityError = "1e-12";
    s.velocitySteps = 500;
    return s;
  }
  // Surface storage (non-river cells) and river water of a subbasin's rows.
  std::pair<double, double> Water(int firstRow, int lastRow) const {
    double stored = 0, river = 0;
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= 12; ++c) {
        stored += grid.at("SurfStorSiltingUp")[r][c];
        if (c == 1) river += grid.at("directflow")[r][c];
      }
    return {stored, river};
  }
  void Step(int hour) {
    model->BeginTimeStep(MakeDate(hour, 1, 6, 2001));
    model->RunTimeStep(MakeDate(hour, 1, 6, 2001));
  }
  void TearDown() override {
    SurfaceRoutingTest::TearDown();
    omp_set_num_threads(threads);
  }
  int threads = 1;
};

TEST_F(WaterLevelTest, SweepCountsAndRiverCells) {
  scratch::TempDir work("levels");
  work.Enter();
  // Nothing moves on a dry basin: every inner step converges in its first sweep.
  ASSERT_EQ(BuildAndInit(Levels()), 0);
  Step(0);
  EXPECT_EQ(model->lastSweepCount, 1);
  EXPECT_EQ(model->innerStepsOfLastSubStep, 4);  // no velocity: the longest inner step
  model->FinishModel(false);
  // A limit below every change is never met: each inner step stops after the largest sweep count.
  Section never = Levels();
  never.velocityError = "-1";
  never.velocitySteps = 7;
  ASSERT_EQ(BuildAndInit(never), 0);
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) grid["directflow"][r][c] = 5;
  Step(0);
  EXPECT_EQ(model->lastSweepCount, 7);
  for (int r = 1; r <= 10; ++r) {
    // River cells stay at the terrain and hand their water on.
    EXPECT_EQ(model->grids[surfaceroutingclass::kHead][r][1], grid["dem"][r][1]);
    EXPECT_EQ(grid["SurfStorSiltingUp"][r][1], 0.0);
    EXPECT_GT(grid["directflow"][r][1], 0.0);
    for (int c = 2; c <= 12; ++c) {
      EXPECT_EQ(grid["directflow"][r][c], 0.0);
      EXPECT_GE(model->grids[surfaceroutingclass::kHead][r][c], grid["dem"][r][c]);
    }
  }
  // The diagonal levels stay 0; the fluxes run toward the river (west, negative).
  EXPECT_LT(model->fluxStack[5][6][7], 0.0);
  for (int d : {2, 4, 6, 8}) EXPECT_EQ(model->fluxStack[5][6][d], 0.0);
}

TEST_F(WaterLevelTest, RiversReceiveWhatTheSurfaceOfTheirSubbasinLost) {
  scratch::TempDir work("levels");
  work.Enter();
  // The plane falls toward the river in column 1 and northward, so that with switch 1 water of the
  // southern subbasin crosses into the northern one.
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) grid["dem"][r][c] = 100 + 0.002 * c + 0.004 * r;
  for (const int moduleSwitch : {3, 1}) {
    SCOPED_TRACE(moduleSwitch);
    ASSERT_EQ(BuildAndInit(Levels(moduleSwitch)), 0);
    double rain = 0;
    std::pair<double, double> received{0, 0};
    for (int hour = 0; hour < 3; ++hour) {
      for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 12; ++c) {
          grid["directflow"][r][c] = hour == 0 ? 10.0 : 0.0;
          if (hour == 0) rain += 10;
        }
      Step(hour);
      const auto north = Water(1, 5), south = Water(6, 10);
      received.first += north.second;
      received.second += south.second;
      if (moduleSwitch == 3) {
        // Every subbasin keeps its water: rain = river water + surface storage.
        EXPECT_NEAR(north.first + received.first, rain / 2, 1e-9 * rain);
        EXPECT_NEAR(south.first + received.second, rain / 2, 1e-9 * rain);
        EXPECT_EQ(model->zoneBorderFlow[1].valueSum, 0.0);
      } else {
        // Water crosses the border northward and is booked to the north, so all rivers together take
        // what the whole surface lost.
        EXPECT_LT(south.first + received.second, rain / 2 * (1 - 1e-3));
        EXPECT_NEAR(north.first + south.first + received.first + received.second, rain, 1e-9 * rain);
      }
      model->EndTimeStep(MakeDate(hour, 1, 6, 2001));
    }
    model->FinishModel(false);
  }
}

TEST_F(WaterLevelTest, SwitchThreeKeepsTheWaterOfASubbasin) {
  scratch::TempDir work("levels");
  work.Enter();
  // No rivers; a plane falling southward with water on the northern subbasin only.
  for (int r = 1; r <= 10; ++r)
    for (int c = 1; c <= 12; ++c) {
      grid["river_depth"][r][c] = grid["river_width"][r][c] = ND;
      grid["dem"][r][c] = 100 - 0.001 * r;
    }
  for (const int moduleSwitch : {3, 1}) {
    SCOPED_TRACE(moduleSwitch);
    ASSERT_EQ(BuildAndInit(Levels(moduleSwitch)), 0);
    for (int r = 1; r <= 10; ++r)
      for (int c = 1; c <= 12; ++c) grid["directflow"][r][c] = r <= 5 ? 20.0 : 0.0;
    Step(0);
    const double south = Water(6, 10).first;
    if (moduleSwitch == 3) {
      EXPECT_EQ(south, 0.0);
      EXPECT_EQ(model->fluxStack[5][4][5], 0.0);
    } else {
      EXPECT_GT(south, 0.0);
      EXPECT_GT(model->fluxStack[5][4][5], 0.0);
    }
    model->FinishModel(false);
  }
}

}  // namespace
