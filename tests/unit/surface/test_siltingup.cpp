// The silting-up model on a small raster: its section (method line,
// parameters, minimum rain pauses of groups of subbasins, the statement
// block), its grids and failures at set-up, and its steps (the split of the
// water, the surface storage with and without surface routing, hydrologic
// response units, failing statements, the same grids with any thread count).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/spinup.h"
#include "config/tracer.h"
#include "surface/siltingup.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"
#include "test_teilmod_support.h"

namespace test_siltingup {

using submodeltest::SubModelTest;
using submodeltest::TwoTracers;
using testcodes::CodeOf;

// Marks a cell without a value in the grids. It equals the NODATA_value in the header of the state
// files written below.
constexpr double ND = -9999;
// The two land-use codes are written into the landuse grid and also serve as subscripts of
// landuseTable, so a new code needs an entry at the same position.
constexpr int kTilled = 1, kGrass = 2;

// The section with statistics code 0 and write code 0 for every grid.
struct Section {
  std::string methodLine;  // empty: none
  std::string disposition = "disposition.sta 0";
  // Each code opens a group of subbasins, and the pause at the same place in the next line holds
  // for that group. A code that is not a subbasin of the raster fails set-up with 10, so a raster
  // of another width may need other codes.
  std::string codes = "1 8";
  std::string pauses = "1 1";
  std::string readCode = "0";
  std::string tail;  // parameters or statement block

  // Puts the lines in the order in which set-up reads them. The method line goes in front of the
  // disposition statistic only when it is set, so the third value line of the section is either a
  // method or already a statistic.
  std::string Text() const {
    std::string s = "[SiltingUpModel]\n1       # switch\n60      # step\n";
    if (!methodLine.empty()) s += methodLine + "\n";
    s += disposition + "\nqdsu.sta 0\n";
    // The first four are the state grids, which read code 1 loads from files of these names. The
    // fifth, the runoff, starts at 0 with either read code.
    for (const char* g : {"disp.asc", "pause.asc", "ekin.asc", "tsbb.asc", "qdsu.asc"})
      s += std::string(g) + "\n0\n";
    // The tail follows the read code as it stands, so a test that sets it supplies the line breaks
    // itself.
    return s + codes + "\n" + pauses + "\n" + readCode + "   # read code\n" + tail;
  }
};

// A raster of ncols x nrows cells, one subbasin per column (codes 1..ncols),
// tilled land (tillage on days 100 and 250) in the odd columns and grass in
// the even ones, one soil type of equal thirds, and the grids the model looks up.
class SiltingUpTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(8, 1);
  }

  // Builds the raster with its input tables. The six grids occupy entries 2 to 7 of the grid
  // table, so grids a test adds itself go from entry 8, and without these the model's five take 8
  // to 12. A test may call it again for another size; the grid pointers are then set anew, and
  // older copies of them must not be used.
  void Basin(int ncols, int nrows) {
    Raster(ncols, nrows);
    storage.clear();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zoneGrid[r][c] = c;
    // Subbasin codes start at 1 and double as subscripts here, hence one element more than there
    // are columns; element 0 is a filler.
    domain.zoneIndex.assign(static_cast<std::size_t>(ncols) + 1, 0);
    domain.zones.assign(static_cast<std::size_t>(ncols) + 1, zonerecord{});
    for (int k = 1; k <= ncols; ++k) {
      domain.zoneIndex[static_cast<std::size_t>(k)] = k;
      domain.zones[static_cast<std::size_t>(k)].code = k;
      // Each subbasin is one column of the raster, so the shares are equal and add up to 1: with 8
      // columns each has 0.125.
      domain.zones[static_cast<std::size_t>(k)].share = 1.0 / ncols;
    }
    domain.zoneCount = ncols;
    domain.maxZoneCode = ncols;
    dem = AddGrid(2, "dem", "dem.asc");
    landuse = AddGrid(3, "landuse1", "landuse.asc");
    cover = AddGrid(4, "vegetation_coverage_degree1", "vcf");
    soil = AddGrid(5, "soil_types", "soil.asc");
    surface = AddGrid(6, "SurfStorSiltingUp", "surfstor.asc");
    rain = AddGrid(7, "precipitation", "precipitation.asc");
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        dem[r][c] = 400;
        landuse[r][c] = c % 2 ? kTilled : kGrass;
        cover[r][c] = 0.1;
        soil[r][c] = 1;
      }
    landuseTable.assign(3, landuseentry{});
    landuseTable[0] = landuseentry(2);
    // Day 100 of 2001 is 10 April (31 + 28 + 31 + 10). The dates used in the steps below are
    // counted from it: 15 April is day 105, five days after tillage.
    landuseTable[kTilled] = Landuse(1, "SoilTillage = 100 250; SR_ResidCovrg = 0.1 0.1 0.1 0.1;");
    landuseTable[kGrass] = Landuse(2, "");
    soilTable.assign(2, soilentry{});
    // Element 0 is unused; elements 1 to 8 are the coefficients A to H. Statements read them by
    // these letters, so a block can restate the built-in formula with the same values.
    soilTable[1].SU_PAR = {0, 65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19, 0, 0};
    // The setup keeps the addresses of the fixture's own vectors. A second call of Basin refills
    // the same vectors, so the addresses stay valid.
    setup.landuseTable = &landuseTable;
    setup.soilTable = &soilTable;
  }


  // Constructs the model from the section; returns the error code.
  int Build(const Section& s) {
    // The section is written to the control file first, because the constructor reads it from
    // there. A test that builds again after a success calls DeleteModule in between, which frees
    // the five grid table entries for the next model.
    WriteControl(s.Text());
    const int error = Construct(model, "SiltingUpModel");
    // With this setting the tests hand the water over in the precipitation grid and read back from
    // it what is left after the runoff.
    if (error == 0) model->SetInfiltrationInput(false);
    return error;
  }
  // One hourly step on the date; returns the code thrown (0: none).
  int Step(int day, int month = 4, int hour = 12) {
    // The year is fixed at 2001, which is no leap year, so the day numbers worked out from the
    // tillage days hold for every step.
    return CodeOf([&] { model->RunTimeStep(MakeDate(hour, day, month, 2001)); });
  }
  // Looks the grid up by its internal name at each call. An unknown name is reported and gives a
  // null pointer, which the caller must not index. After a rebuild the grid has to be fetched
  // again, since the model registers new ones.
  double** Grid(const std::string& name) {
    const int i = model->FindGrid(name, false);
    EXPECT_GT(i, 0) << name;
    return i > 0 ? table[static_cast<std::size_t>(i)].grid : nullptr;
  }
  // Has to be called again before a step that needs a given input: the step replaces the value in
  // each cell by the water that did not run off.
  void Rain(double mm) { Fill(rain, mm); }

  // A test may end without a model, either because it never built one through the fixture or
  // because it reset the pointer, hence the check. The model goes before the base fixture, whose
  // grid table holds the model's grids.
  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  std::vector<landuseentry> landuseTable;
  std::vector<soilentry> soilTable;
  double **dem = nullptr, **landuse = nullptr, **cover = nullptr, **soil = nullptr, **surface = nullptr,
         **rain = nullptr;
  std::unique_ptr<siltingupclass> model;
};

// ---------------------------------------------------------------- set-up

TEST_F(SiltingUpTest, TheMethodLineIsOptional) {
  ASSERT_EQ(Build(Section{}), 0) << Log();
  EXPECT_EQ(model->Method(), 1);
  EXPECT_TRUE(Logged(4, "file siltingup, compiled at "));
  model->DeleteModule();

  Section two;
  two.methodLine = "2       # method";
  // Eight values in the order A to H, one per line: 70 is A, the fourth value -0.6 is D and the
  // last, -0.2, is H.
  two.tail = "70\n11\n0.5\n-0.6\n0.02\n-1\n0.8\n-0.2\n";
  ASSERT_EQ(Build(two), 0) << Log();
  EXPECT_EQ(model->Method(), 2);
  const siltingup::Parameters& p = model->Coefficients();
  EXPECT_EQ(p.A, 70);
  EXPECT_EQ(p.D, -0.6);
  EXPECT_EQ(p.H, -0.2);
  model->DeleteModule();

  // Any other method reads neither parameters nor a block and works as method 1.
  Section five;
  five.methodLine = "5";
  ASSERT_EQ(Build(five), 0) << Log();
  EXPECT_EQ(model->Method(), 5);
  EXPECT_EQ(model->Coefficients().A, 65);
  model->DeleteModule();

  // Method 2 with a parameter missing: the label names it.
  two.tail = "70\n11\n0.5\n-0.6\n0.02\n-1\n0.8\n";
  EXPECT_EQ(Build(two), 17);
  EXPECT_TRUE(Logged(0, "error in control file, parameter H for method 2 (C_v) ; SiltingUpModelnot found!"));
  // A statistics file whose name begins with digits is no method line.
  Section digits;
  digits.disposition = "2.sta 0";
  ASSERT_EQ(Build(digits), 0) << Log();
  EXPECT_EQ(model->Method(), 1);
  model->DeleteModule();
  // A third line with neither a method nor a statistic.
  Section bad;
  // The line has a file name but no code behind it, unlike the accepted "disposition.sta 0", so it
  // fails as a statistic.
  bad.methodLine = "disposition.sta";
  EXPECT_EQ(Build(bad), 17);
  EXPECT_TRUE(Logged(0, "error in control file, name of the statistics for silting disposition SDISP ; "));
}

// The third line of this section could be read neither as a method nor as a statistic. Getting
// code 2 and not 17 shows that the glacier check comes before any reading. The error starts at -1
// so that the constructor has to set it.
TEST_F(SiltingUpTest, GlacierGridsRefuseTheModelBeforeTheSectionIsRead) {
  AddGrid(8, "GlacierCodes", "glacier.asc");
  WriteControl("[SiltingUpModel]\n1\n60\nnot a value at all\n");
  int error = -1;
  siltingupclass m(error, diag.get(), nullptr, 0, "SiltingUpModel", setup);
  EXPECT_EQ(error, 2);
  EXPECT_TRUE(Logged(0, "error: Silting-Up module cannot be used when glacier model is active. Remove grids for "
                        "glacier codes and glaciated cell fractions from the grid list",
                     true));
}

// A group runs from its code up to the one before the next code, and subbasins below the first
// code join the first group. With codes "1 4 8" and pauses "0.5 1 2", subbasins 1 to 3 get 0.5, 4
// to 7 get 1 and 8 gets 2; with "2 8" subbasin 1 takes the pause of 2.
TEST_F(SiltingUpTest, MinimumRainPausesOfGroupsOfSubbasins) {
  struct {
    const char* codes;
    const char* pauses;
    std::vector<double> expected;  // subbasins 1..8
  } cases[] = {
      {"1 4 8", "0.5 1 2", {0.5, 0.5, 0.5, 1, 1, 1, 1, 2}},
      {"3 8", "0.5 2", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2}},
      {"1\n8  # codes", "3\n5", {3, 3, 3, 3, 3, 3, 3, 5}},
      {"2 8", "4 6", {4, 4, 4, 4, 4, 4, 4, 6}},
      {"8", "9", {9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    Section s;
    s.codes = c.codes;
    s.pauses = c.pauses;
    ASSERT_EQ(Build(s), 0) << c.codes << Log();
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(model->MinimumRainPause(i), c.expected[static_cast<std::size_t>(i - 1)]) << c.codes << " " << i;
    model->DeleteModule();
  }
  const std::string help = "\npossible error by using the same parameters\nfor groups of subbasins:";
  struct {
    const char* codes;
    const char* pauses;
    std::string entry;
  } failures[] = {
      {"1 9", "1 1", "error! there is no code 9 (from " + setup.controlFilePath + ") for a subbasin in SiltingUpModel"},
      {"0 8", "1 1", "error! there is no code 0 (from "},
      {"1 x", "1 1", "error reading code[1] for SiltingUpModel" + help},
      {"1 8", "1 none", "error reading RainPause[8] for SiltingUpModel (minimum rainpause)" + help},
  };
  // The two reading errors number differently: the bad second code is reported by its position
  // counted from 0, code[1], but the bad second pause by the subbasin code it belongs to,
  // RainPause[8].
  for (const auto& f : failures) {
    Section s;
    s.codes = f.codes;
    s.pauses = f.pauses;
    EXPECT_EQ(Build(s), 10) << f.codes;
    EXPECT_TRUE(Logged(0, "\n-----------------error------------\n" + f.entry)) << f.codes;
  }
}

// The accepted blocks all reduce to the same five statements: blanks and line breaks are dropped
// even inside a statement, text behind the closing bracket is ignored, and a block without a
// finished statement is passed over for the next one. A statement counts only with its semicolon,
// so "{ X=A }" holds none.
TEST_F(SiltingUpTest, StatementBlocks) {
  const std::vector<std::string> five = {"X=A", "Y=B*2", "Z=C", "W=20", "V=((X-Y)*EXP(-Q*Z)+Y)*R/60"};
  const char* accepted[] = {
      "SiltingUpExpressions { X = A; Y = B * 2;\n Z=C; W=20; V=((X-Y)*EXP(-Q*Z)+Y)*R/60; } text behind\n",
      "SiltingUpExpressions\n\t\n{\nX=A;\nY=B\n*2; Z=C;\r\nW=20;\nV=((X-Y)*EXP(-Q*Z)+Y)*R/60;\n}\n",
      "other lines are passed over\nSiltingUpExpressions any text {X=A;Y=B*2;Z=C;W=20;V=((X-Y)*EXP(-Q*Z)+Y)*R/60;}",
      "SiltingUpExpressions { X=1 }\nSiltingUpExpressions {X=A;Y=B*2;Z=C;W=20;V=((X-Y)*EXP(-Q*Z)+Y)*R/60;} ",
  };
  for (const char* block : accepted) {
    Section s;
    s.methodLine = "3";
    s.tail = block;
    ASSERT_EQ(Build(s), 0) << block << Log();
    EXPECT_EQ(model->Expressions(), five) << block;
    model->DeleteModule();
  }
  Section empty;
  // The empty statement between two semicolons is kept, and set-up accepts it. Statements are
  // evaluated in the steps, so the parser's complaint would come there.
  empty.methodLine = "3";
  empty.tail = "SiltingUpExpressions { X=A;; V=1; }\n";
  ASSERT_EQ(Build(empty), 0);
  EXPECT_EQ(model->Expressions(), (std::vector<std::string>{"X=A", "", "V=1"}));
  model->DeleteModule();

  const std::string after = "\" after \"SiltingUpExpressions\" in control file \"";
  struct {
    const char* block;
    int code;
    std::string entry;
  } failures[] = {
      {"SiltingUpExpressions\nX=A;\n{ V=1; }\n", 400, "error looking for opening bracket \"{" + after},
      {"SiltingUpExpressions X=A;\n{ V=1; }\n", 400, "error looking for opening bracket \"{" + after},
      {"SiltingUpExpressions\n\n", 400, "error looking for opening bracket"},
      {"SiltingUpExpressions { X=A;\nV=1;\n", 401, "error looking for closing bracket \"}" + after},
      {"SiltingUpExpressions { X=A }\n", 402, "no SiltingUpExpressios found (at least X, Y and Z must be initialized)"},
      {"\nSiltingUpExpressions { V=1; }\n", 402, "no SiltingUpExpressios found"},
      {"SiltingUpExpressionsXY { V=1; }\n", 402, "no SiltingUpExpressios found"},
  };
  // Between keyword and opening bracket there may be text on the same line or blank lines, but not
  // a further line of other text (400). The keyword must stand as a whole word, and an empty line
  // ahead of it ends the search (402).
  for (const auto& f : failures) {
    Section s;
    s.methodLine = "3";
    s.tail = f.block;
    EXPECT_EQ(Build(s), f.code) << f.block;
    EXPECT_TRUE(Logged(0, f.entry)) << f.block;
  }
}

TEST_F(SiltingUpTest, GridsRegisteredTogetherAndStartedAtZero) {
  ASSERT_EQ(Build(Section{}), 0) << Log();
  const char* names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                         "DirectRunoffSiltingUp"};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(model->GridIndex(static_cast<int>(k)), 8 + static_cast<int>(k));
    EXPECT_EQ(table[8 + k].internalName, names[k]);
  }
  // A cell outside the subbasins gets the no-data value in the model's grids instead of the start
  // value 0.
  zoneGrid[1][3] = ND;
  model->DeleteModule();
  ASSERT_EQ(Build(Section{}), 0);
  double** e = Grid("KineticEnergy");
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(e[1][c], c == 3 ? ND : 0.0);
  // The runoff grid is back at entry 12, which shows that DeleteModule gave the entries of the
  // first model free.
  EXPECT_EQ(model->FindGrid("DirectRunoffSiltingUp", false), 8 + 4);
  model->DeleteModule();
  // The first run of five free entries is taken, no other grid loses its entry.
  AddGrid(10, "taken", "taken");
  // With entry 10 taken, 8 and 9 are a run of two, so the five grids move together to 11 to 15.
  ASSERT_EQ(Build(Section{}), 0);
  EXPECT_EQ(model->GridIndex(0), 11);
  EXPECT_EQ(table[10].internalName, "taken");
  model->DeleteModule();
  // Occupying every fourth entry leaves at most three free ones in a row. Set-up then fails with
  // 12 although many single entries are free, because the five must be adjacent.
  for (int k = 8; k < kGridTableLimit; k += 4) table[static_cast<std::size_t>(k)].internalName = "x";
  EXPECT_EQ(Build(Section{}), 12);
  EXPECT_TRUE(Logged(0, "no free grid left, allowed number of grids is (contact the author)1000!", true));
}

TEST_F(SiltingUpTest, MissingGridsAndStateFiles) {
  table[6] = gridtableentry{};  // no SurfStorSiltingUp
  EXPECT_EQ(Build(Section{}), 33);
  AddGrid(6, "SurfStorSiltingUp", "surfstor.asc");

  // Read code 1: the four state grids from their files; a subbasin cell
  // without a value starts at 0.
  const auto write = [&](const char* file, const std::string& row) {
    // The header has to match the raster of 8 by 1 cells. The stream is a temporary that closes at
    // the end of the statement, so the file is complete before the model reads it.
    std::ofstream(dir / file) << "ncols 8\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                              << row << "\n";
  };
  write("disp.asc", "1 2 3 4 5 6 7 8");
  write("pause.asc", "0.5 0.5 -9999 0.5 0.5 0.5 0.5 0.5");
  write("ekin.asc", "10 20 30 40 50 60 70 80");
  write("tsbb.asc", "1 1 1 1 1 1 1 1");
  // The setup stores the address of this string, so it has to live as long as the model uses it.
  const std::string stateDirectory = dir.string() + "/";
  setup.initialStateDirectory = &stateDirectory;
  Section s;
  s.readCode = "1";
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_EQ(Grid("KineticEnergy")[1][5], 50);
  EXPECT_EQ(Grid("RainPause")[1][3], 0);
  EXPECT_EQ(Grid("RainPause")[1][4], 0.5);
  // No file was written for the runoff grid: it is not part of the state and starts at 0 with read
  // code 1 too.
  EXPECT_EQ(Grid("DirectRunoffSiltingUp")[1][1], 0);
  model->DeleteModule();
  std::filesystem::remove(dir / "ekin.asc");
  EXPECT_EQ(Build(s), 21);
}

// ---------------------------------------------------------------- step

TEST_F(SiltingUpTest, TilledCellsSiltUpUnderHeavyRain) {
  Section s;
  // Two days without rain are needed to reset the energy, so it adds up over all the wet hours and
  // survives the dry one.
  s.pauses = "2 2";
  ASSERT_EQ(Build(s), 0) << Log();
  double **q = Grid("DirectRunoffSiltingUp"), **tsbb = Grid("TimeSinceLastSoilTillage"),
         **energy = Grid("KineticEnergy"), **pause = Grid("RainPause");
  // Day 105 of 2001: five days after tillage. Six hours of 10 mm, then 80 mm.
  for (int h = 0; h < 6; ++h) {
    Rain(10);
    ASSERT_EQ(Step(15, 4, h), 0);
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(q[1][c], 0) << c;
  }
  EXPECT_EQ(tsbb[1][1], 5);
  EXPECT_EQ(tsbb[1][2], 0);
  // A lower bound: six hours of 10 mm at more than 20 per mm (20.6 at 10 mm/h), times 0.8 for what
  // remains after taking off 0.1 vegetation and 0.1 residue cover in full, gives 960.
  EXPECT_GT(energy[1][1], 6 * 0.8 * 10 * 20);
  EXPECT_EQ(energy[1][2], 0);
  Rain(80);
  ASSERT_EQ(Step(15, 4, 6), 0);
  for (int c = 1; c <= 8; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(pause[1][c], 0);
    EXPECT_DOUBLE_EQ(rain[1][c] + q[1][c], 80);  // input before = input after + QDSU
    // The surface storage grid shows the water before the split, so it is 80 also where part of it
    // ran off.
    EXPECT_EQ(surface[1][c], 80);                // the whole water of the step
    if (c % 2) {
      // More than 30 of the 80 mm run off, so the capacity has dropped below 50 mm from the 65 mm
      // per hour of an unsilted soil.
      EXPECT_GT(q[1][c], 30);
    } else {
      EXPECT_EQ(q[1][c], 0);
    }
  }
  // Dry hours: the energy stays until the pause reaches the minimum of 2 days.
  const double built = energy[1][1];
  Rain(0);
  ASSERT_EQ(Step(15, 4, 7), 0);
  EXPECT_EQ(energy[1][1], built);
  EXPECT_DOUBLE_EQ(pause[1][1], 1.0 / 24);
  // On a tillage day the time since tillage is 0.3 days.
  ASSERT_EQ(Step(10, 4, 8), 0);
  EXPECT_EQ(tsbb[1][1], 0.3);
}

// Column 2 is grass and has no runoff, so its precipitation cell shows the whole water of the
// step: 2 without surface routing, where the 5 already stored are dropped, and 5 + 2 = 7 with it.
TEST_F(SiltingUpTest, SurfaceStorageIsCarriedOnlyWithSurfaceRouting) {
  ASSERT_EQ(Build(Section{}), 0);
  for (int c = 1; c <= 8; ++c) surface[1][c] = 5;
  Rain(2);
  ASSERT_EQ(Step(15), 0);
  EXPECT_EQ(surface[1][2], 2);
  EXPECT_EQ(rain[1][2], 2);
  model->DeleteModule();

  // The presence of this grid in the table is what switches the carrying of the storage on.
  AddGrid(8, "SurfaceRoutingWeights", "weights");
  ASSERT_EQ(Build(Section{}), 0);
  for (int c = 1; c <= 8; ++c) surface[1][c] = 5;
  Rain(2);
  ASSERT_EQ(Step(15), 0);
  EXPECT_EQ(surface[1][2], 7);
  EXPECT_EQ(rain[1][2], 7);
}

TEST_F(SiltingUpTest, CellsOfAHydrologicResponseUnitShowTheirMaster) {
  std::vector<hruentry> units(1);
  units[0].row = 1;
  units[0].column = 1;
  double** unitGrid = AddGrid(8, "HydrologicResponseUnits", "hru");
  double** master = AddGrid(9, "MasterHydrologicResponseUnits", "master");
  for (int c = 1; c <= 8; ++c) {
    // Column 3 alone belongs to the unit, with 0 as the unit's position in the list; its values
    // come from the master cell in column 1. The other columns are calculated themselves.
    unitGrid[1][c] = c == 3 ? 0 : ND;
    master[1][c] = c == 3 ? ND : 1;
  }
  setup.hruMode = 1;
  setup.hruList = &units;
  ASSERT_EQ(Build(Section{}), 0) << Log();
  Rain(90);
  // Both cells are tilled, so the rain is what sets them apart. With its own 1 mm column 3 could
  // have no runoff; equal values and a runoff above 0 show that the master's results were copied.
  rain[1][3] = 1;
  ASSERT_EQ(Step(15), 0);
  for (const char* g : {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                        "DirectRunoffSiltingUp", "SurfStorSiltingUp", "precipitation"}) {
    double** grid = Grid(g);
    EXPECT_EQ(grid[1][3], grid[1][1]) << g;
  }
  EXPECT_GT(Grid("DirectRunoffSiltingUp")[1][3], 0);
}

TEST_F(SiltingUpTest, AFailingStatementEndsTheStepWith403) {
  Section s;
  s.methodLine = "3";
  s.tail = "SiltingUpExpressions { X=A; Z=1; W=FACTORIAL(P); V=1; }\n";
  ASSERT_EQ(Build(s), 0) << Log();
  Rain(3);
  EXPECT_EQ(Step(15), 0);
  // In a step of 60 minutes P equals the input in mm, and FACTORIAL needs a whole number. After
  // the first step tilled cells hold 1 mm (V=1) and grass 3 mm, so 2.5 in column 6 is the one
  // value that fails. Column 6 is grass: statements are evaluated for untilled cells as well.
  rain[1][6] = 2.5;
  EXPECT_EQ(Step(15), 403);
  EXPECT_TRUE(Logged(0, "\n-----------------error------------\nin instance SiltingUpModel\nexpression W=FACTORIAL(P) "
                        "could not be parsed correctly. Parser message: Error: Integer value expected in function "
                        "factorial (col 15)",
                     true));
}

TEST_F(SiltingUpTest, ACapacityBelowZeroRunsOffNoMoreThanTheWater) {
  Section s;
  s.methodLine = "3";
  s.tail = "SiltingUpExpressions { V=-3; }\n";
  ASSERT_EQ(Build(s), 0);
  // The tilled cell loses its 4 mm and not 4 + 3 = 7, and the grass keeps all its water whatever V
  // says. The second step checks that the warning is logged once and not per step or cell.
  for (int step = 0; step < 2; ++step) {
    Rain(4);
    ASSERT_EQ(Step(15, 4, step), 0);
    EXPECT_EQ(Grid("DirectRunoffSiltingUp")[1][1], 4);
    EXPECT_EQ(rain[1][1], 0);
    EXPECT_EQ(rain[1][2], 4);
  }
  EXPECT_EQ(submodeltest::CountOf(Log(), "the infiltration capacity V of a tilled cell fell below 0"), 1);
}

// A load (not evaporating) leaves with the runoff up to its maximum
// concentration; a concentration (evaporating) is that of the mixed water.
TEST_F(SiltingUpTest, TracersLeaveWithTheRunoff) {
  const std::string outDir = dir.string() + "/";
  setup.defaultOutputDirectory = &outDir;
  double** inflow = AddGrid(8, "concflux_tracer_1_snow_model", "c1");
  AddGrid(9, "concflux_tracer_2_irrigation", "c2");
  for (int c = 1; c <= 8; ++c) inflow[1][c] = 2;
  std::vector<tracerentry> tracers = TwoTracers();
  ASSERT_EQ(Build(Section{}), 0) << Log();
  int error = -1;
  // Comes after set-up and before the first step, since it creates the tracer grids that the step
  // fills.
  model->InitTracers(error, 2, tracers.data(), nullptr, 0);
  ASSERT_EQ(error, 0) << Log();
  table[9].grid[1][1] = 2;
  Rain(90);
  ASSERT_EQ(Step(15), 0);
  const double q = Grid("DirectRunoffSiltingUp")[1][1];
  ASSERT_GT(q, 0);
  // The store starts empty, so it holds 90 mm times concentration 2, or 180. The load is the
  // smaller of the maximum, 9000, and the mixed share 90 * 180 / (q + 90), which is below 180, so
  // the maximum does not bind here.
  const double stored = 90 * 2, load = std::min(90 * 100.0, 90 * stored / (q + 90));
  EXPECT_DOUBLE_EQ(Grid("concstor_tracer_1_SiltingUpModel")[1][1], stored - load);
  EXPECT_DOUBLE_EQ(Grid("concflux_tracer_1_SiltingUpModel")[1][1], load / q);
  // No water was stored before the step, so mixing leaves the inflow's concentration of 2
  // unchanged.
  EXPECT_DOUBLE_EQ(Grid("concflux_tracer_2_SiltingUpModel")[1][1], 2);
  // Without runoff the load stays.
  EXPECT_DOUBLE_EQ(Grid("concstor_tracer_1_SiltingUpModel")[1][2], stored);
  model->ClearTracers();
}

// The same grids on 1 and 3 threads, for the built-in formula and for statements.
TEST_F(SiltingUpTest, TheSameGridsWithAnyThreadCount) {
  // Rebuilds raster and model for each run so that both thread counts start from the same state,
  // and returns the values of four grids after each step in a fixed order of step, grid, row and
  // column.
  const auto run = [&](int threads, const Section& s) {
    Basin(9, 23);
    omp_set_num_threads(threads);
    EXPECT_EQ(Build(s), 0) << Log();
    std::vector<double> out;
    for (int step = 0; step < 4; ++step) {
      // The remainder is taken before the multiplication, so the input runs from 0 to 95 mm in
      // steps of 9.5. For row 1, column 1, step 0 it is 10 * 9.5 = 95. Neighbouring cells thus
      // range from dry to heavy rain.
      for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 9; ++c) rain[r][c] = (r * 7 + c * 3 + step * 5) % 11 * 9.5;
      EXPECT_EQ(Step(20, 4, step), 0);
      for (const char* g : {"SiltingUpDisposition", "KineticEnergy", "DirectRunoffSiltingUp", "precipitation"})
        for (int r = 1; r <= 23; ++r)
          for (int c = 1; c <= 9; ++c) out.push_back(Grid(g)[r][c]);
    }
    model->DeleteModule();
    model.reset();
    return out;
  };
  Section builtIn;
  builtIn.codes = "1 9";
  Section statements = builtIn;
  statements.methodLine = "3";
  // For grass O is 0, and 0 to the negative power H would not be finite. The term O+(O<=0) turns
  // it into 1 and leaves positive values as they are.
  statements.tail = "SiltingUpExpressions { X=A; Y=B*K^C*(100*L)^D; Z=E*(100*L)^F*K^G*(O+(O<=0))^H; W=12+P/10; "
                    "V=((X-Y)*EXP(-Q*Z)+Y)*R/60; }\n";
  for (const Section& s : {builtIn, statements}) {
    const std::vector<double> one = run(1, s), three = run(3, s);
    // The comparison is exact, without a tolerance: no cell's result may depend on how the rows
    // are shared among threads.
    EXPECT_EQ(one, three);
    // Guards against two runs that agree merely because nearly everything is 0.
    EXPECT_GT(std::count_if(one.begin(), one.end(), [](double v) { return v > 1; }), 100);
  }
  // The thread count outlives the test, so it is set back to 1 for those that follow in the same
  // process.
  omp_set_num_threads(1);
}

}  // namespace
