// The soil model's column solve over its rows: a 20 x 20 hillslope of three
// soil types over 48 hourly sub-steps with a rain event, every cell's water
// balance, groundwater irrigation pumped from the columns, the same grids
// with 1 and 3 threads, fully glaciated cells, an invalid river link, the
// iteration log and dump mode with its files and messages.
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"
#include "unsatzon/columndump.h"

namespace test_unsatzon_solve {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using columntest::Horizon;
using unsatzontest::CodeOf;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;
namespace fs = std::filesystem;

// Twenty rows and columns give 400 cells, split into two halves of ten columns and three soil
// bands. Tests that need fewer cells pass their own size to Hillslope.
constexpr int kSize = 20;

// A test calls Hillslope first, then adds or edits grids, and only then builds the model, so that
// the set-up sees the changed grids. After that it writes the rain through precipitation, runs
// SolveColumns and reads results with At and Stored. Grid indices start at 1 throughout.
class SolveTest : public UnsatzonTest {
 protected:
  // A hillslope falling to the east: two subbasins (west and east halves),
  // three soil types in bands of rows, one land use.
  void Hillslope(int size = kSize) {
    // The codes are listed row by row, as SoilZones gets them: in a row of 20 cells, columns 1 to
    // 10 get code 1 and columns 11 to 20 get code 2.
    std::vector<double> codes;
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) codes.push_back(c <= size / 2 ? 1 : 2);
    SoilZones(size, size, codes);
    // Each column lies 3 lower than its western neighbour and the last one at 1000, so with 20
    // columns the first lies at 1057. Rows have no slope between them.
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) elevation[r][c] = 1000 + 3.0 * (size - c);
    // Entry 0 is a leading entry and not one of the three soils. Its code 3 equals the number of
    // soils appended below, so change both together when a soil is added.
    soils.assign(1, soilentry(0));
    soils[0].code = 3;
    // Six layers of 0.2 m make a column 1.2 m deep. The balance limits of the tests use this depth
    // as a number of their own, so a change here must be made there too.
    std::vector<Horizon> loam(6, Horizon{0.2, 6e-6, 0.43, 0.07, 1.5, 1.5});
    loam[5].ksat = 5e-7;
    std::vector<Horizon> sand(6, Horizon{0.2, 4e-5, 0.38, 0.04, 3.5, 2.2});
    std::vector<Horizon> clay(6, Horizon{0.2, 8e-7, 0.48, 0.1, 0.8, 1.25});
    clay[0].ksat = 3e-6;
    for (const auto* h : {&loam, &sand, &clay}) {
      soils.push_back(columntest::MakeSoil(*h));
      soilentry& s = soils.back();
      // The code is the entry's index, 1 to 3, because entry 0 is already in the table. These are
      // the values that the soil_types grid refers to.
      s.code = static_cast<int>(soils.size()) - 1;
      s.MacroCapacity = 1e-6;
      s.MacroDepth = 0.5;
      // Layers are counted from 1, so each vector needs one element more than there are layers;
      // six layers take seven elements.
      for (auto* v : {&s.DryDensity, &s.DryHeatCapacity, &s.DryThermalConduct})
        v->assign(static_cast<std::size_t>(s.count) + 1, -1.0);
      s.AllocateFreezingTables();
    }
    double** soilTypes = GridNamed("soil_types");
    // Integer division cuts the rows into three bands. With 20 rows, rows 1 to 7 get soil 1, rows
    // 8 to 14 soil 2 and rows 15 to 20 soil 3; with 4 rows, rows 1 and 2 get soil 1, row 3 soil 2
    // and row 4 soil 3.
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) soilTypes[r][c] = 1 + (r - 1) * 3 / size;
    landuses.assign(2, landuseentry(0));
    landuses[0] = landuseentry(1);
    landuses[1] = landuseentry(1);
    landuses[1].HReduDry = 100;
    landuses[1].TReduWet = 0.95;
    landuses[1].LimitReduWet = 0.5;
    // The set-up holds only the address of the table, which is why the vector is a member of the
    // fixture and not a local of this method.
    setup.landuseTable = &landuses;
    Fill("landuse1", 1);
    Fill("root_depth1", 0.5);
    Fill("vegetation_coverage_degree1", 0.8);
    Fill("pot_transpiration1", 0.15);
    Fill("pot_transpiration0", 0.15);
    Fill("potential_evaporation", 0.05);
    Fill("slope_angle", 20);
    precipitation = More("precipitation", 0);
  }
  // Each parameter string holds two values, one for each of the subbasin codes 1 and 2. The
  // balance tests run with the default method 3, the tests of the iteration log and of the dumps
  // with method 2.
  ModelSection Section(int method = 3) {
    ModelSection s;
    s.method = method;
    s.codes = "1 2";
    s.parameters = {"1 1", "2 2", "0.05 0.05", "1 1", "0.2 0.3", "0.3 0.3"};
    return s;
  }
  void BuildAndLink(const std::string& text) {
    ASSERT_EQ(Build(text), 0) << Log();
    soil->SetInfiltrationInput(false);
  }
  // Sums water content times layer thickness and turns metres into millimetres, the unit of the
  // rain and the fluxes. A layer of 0.2 m at a water content of 0.3 holds 0.06 m, which counts as
  // 60 mm.
  double Stored(int r, int c) {
    const soilentry& s = Probe::SoilOf(*soil, r, c);
    double w = 0;
    for (int k = 1; k <= s.count; ++k) w += Probe::StackOf(*soil, uz::kTheta)[r][c][k] * s.thickness[static_cast<std::size_t>(k)];
    return 1000.0 * w;
  }
  // The two overloads differ in where they look: this one reaches a grid of the model by its
  // enumerator, the next one a grid by its registered name.
  double At(uz::SoilGrid g, int r, int c) { return Probe::Grid(*soil, g)[r][c]; }
  double At(const std::string& name, int r, int c) { return GridNamed(name)[r][c]; }
  // Rain of 4 mm per hour in hours 10..21 of 48.
  void RainFor(int step) {
    // The upper bound is exclusive: step 21 still has rain and step 22 has none. Twelve wet hours
    // of 4 mm give 48 mm on each cell, and dry steps are written as 0 so that no rain is left over
    // from the step before.
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) precipitation[r][c] = step >= 10 && step < 22 ? 4.0 : 0.0;
  }

  std::vector<landuseentry> landuses;
  double** precipitation = nullptr;
};

// Storage is taken before and after each solve, and rain minus outflows minus the change of
// storage must vanish in each cell. Only the largest residual is kept, so one bad cell in one step
// is enough to fail the test.
TEST_F(SolveTest, EveryCellOfAHillslopeClosesItsBalanceInEverySubStep) {
  Hillslope();
  BuildAndLink(Section().Text());
  const double depth = 1.2;
  double worst = 0, runoff = 0, interflow = 0, transpired = 0, baseflow = 0;
  // Cell (r, c) is kept at (r - 1) * 20 + c, which runs from 1 to 400. Element 0 stays unused,
  // hence the one extra element.
  std::vector<double> before(static_cast<std::size_t>(kSize * kSize + 1));
  for (int step = 0; step < 48; ++step) {
    RainFor(step);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) before[static_cast<std::size_t>((r - 1) * kSize + c)] = Stored(r, c);
    Probe::SolveColumns(*soil, 1);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        const double in = precipitation[r][c];
        const double out = At("real_transpiration0", r, c) + At(uz::kDirectflow, r, c) + At(uz::kInterflow, r, c) +
                           At(uz::kBaseflow, r, c);
        const double change = Stored(r, c) - before[static_cast<std::size_t>((r - 1) * kSize + c)];
        worst = std::max(worst, std::abs(in - out - change));
        runoff += At(uz::kDirectflow, r, c);
        interflow += At(uz::kInterflow, r, c);
        transpired += At("real_transpiration0", r, c);
        baseflow += At(uz::kBaseflow, r, c);
        EXPECT_GE(At(uz::kSubsteps, r, c), 1.0);
      }
  }
  // The solver's error limit is a water content, so it is scaled to the whole column: an error of
  // that size in every layer of 1.2 m adds up to maxError * 1200 mm.
  EXPECT_LT(worst, Probe::Tuning(*soil).maxError * depth * 1000.0);
  // The rain reached every path out of the columns.
  EXPECT_GT(transpired, 0.0);
  EXPECT_GT(baseflow, 0.0);
  EXPECT_GT(interflow, 0.0);
  // Unlike the other paths, direct runoff may be zero here: the check only rules out a negative
  // sum.
  EXPECT_GE(runoff, 0.0);
  // Root-zone measures of the last inner step: the suction of the root-zone mean.
  const soilentry& s = Probe::SoilOf(*soil, 1, 1);
  // Despite its name this grid holds a suction and not a water content: it must equal the value
  // that soil layer 1 gives for the water content in kSB1.
  EXPECT_DOUBLE_EQ(At(uz::kMeanThetaRootZone, 1, 1), s.SuctionFromTheta(1, At(uz::kSB1, 1, 1)));
  // The root depth of 0.5 m set by Hillslope appears here in millimetres.
  EXPECT_DOUBLE_EQ(At(uz::kRoot, 1, 1), 500.0);
}

// The irrigation's amounts of the step: the columns of groundwater
// irrigation pump theirs from the water table, and the grid keeps every
// cell's amount for the irrigation's next step.
TEST_F(SolveTest, GroundwaterIrrigationLeavesTheColumnsAndTheAmountsStay) {
  Hillslope(4);
  double** codes = More("irrigation_codes", 0);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) codes[r][c] = c <= 2 ? 1 : 2;
  // The irrigation codes index this table directly, so element 0 is only a filler and the codes 1
  // and 2 find their entries at 1 and 2.
  std::vector<irrigationentry> types(3);
  for (int t = 1; t <= 2; ++t) {
    types[static_cast<std::size_t>(t)].method = 3;
    types[static_cast<std::size_t>(t)].origin = t;  // 1 from groundwater, 2 from the rivers
    types[static_cast<std::size_t>(t)].psi_dry = 10;
    types[static_cast<std::size_t>(t)].psi_wet = 1;
  }
  // Build is not used because the model must also get the irrigation table, which goes in as the
  // last constructor argument. The control text has to be written before the model is constructed.
  // The error code starts at -1, so the check passes only if the constructor sets it to 0.
  WriteControl(Section().Text());
  int error = -1;
  soil = std::make_unique<unsatzonmodellklasse>(error, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr,
                                                nullptr, nullptr, 2, &types);
  ASSERT_EQ(error, 0) << Log();
  soil->SetInfiltrationInput(false);
  double** amounts = Probe::Grid(*soil, uz::kIrrigationAmounts);
  constexpr double kAmount = 0.8;  // mm in the step, given on top of the rain as the irrigation does
  double worst = 0;
  for (int step = 0; step < 3; ++step) {
    double before[5][5];
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        amounts[r][c] = kAmount;
        // The irrigation water arrives as part of the input, 0.5 + 0.8 = 1.3 mm. Cells with code 1
        // give 0.8 mm of it back from the water table, so their net gain before outflows is 0.5
        // mm, while cells with code 2 keep all 1.3 mm.
        precipitation[r][c] = 0.5 + kAmount;
        before[r][c] = Stored(r, c);
      }
    // Two sub-steps of the step's grids (fluxes per sub-step, the input spread over both).
    double out[5][5] = {};
    // The flux grids hold the amounts of one sub-step and are overwritten by the next, so they are
    // added up after each solve. The balance below then sets both sub-steps against the input of
    // the whole step.
    for (int sub = 0; sub < 2; ++sub) {
      Probe::SolveColumns(*soil, 1);
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
          out[r][c] += At("real_transpiration0", r, c) + At(uz::kDirectflow, r, c) + At(uz::kInterflow, r, c) +
                       At(uz::kBaseflow, r, c);
    }
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        // Exact equality is meant: the solve may read the amounts but must leave them as they
        // were, also in the cells it pumps from.
        EXPECT_EQ(amounts[r][c], kAmount) << r << " " << c;
        const double pumped = codes[r][c] == 1 ? kAmount : 0.0;
        worst = std::max(worst, std::abs(precipitation[r][c] - out[r][c] - pumped - (Stored(r, c) - before[r][c])));
      }
  }
  EXPECT_LT(worst, Probe::Tuning(*soil).maxError * 1.2 * 1000.0);
}

TEST_F(SolveTest, TheSameGridsAndStacksWithOneAndThreeThreads) {
  // Each run builds the hillslope and the model afresh, so both start from the same state and
  // differ only in the number of threads. The 24 steps include all the rain hours.
  const auto run = [&](int threads) {
    Hillslope();
    BuildAndLink(Section().Text());
    // The thread count is a setting of the whole process. It is put back after the steps so that
    // later tests do not run with the count chosen here.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (int step = 0; step < 24; ++step) {
      RainFor(step);
      Probe::SolveColumns(*soil, 1);
    }
    omp_set_num_threads(saved);
    std::vector<double> values;
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        // Index 0 is compared along with the six layers. Each cell adds 3 * 7 stack values, 9
        // model grids and the transpiration, 31 in all, which makes 12400 values for 400 cells.
        for (uz::SoilStack st : {uz::kTheta, uz::kHydraulicHeads, uz::kQDown})
          for (int k = 0; k <= 6; ++k) values.push_back(Probe::StackOf(*soil, st)[r][c][k]);
        for (uz::SoilGrid g : {uz::kDirectflow, uz::kInterflow, uz::kBaseflow, uz::kGwDistance, uz::kGwLevel,
                               uz::kSB1, uz::kSB2, uz::kRecharge, uz::kSubsteps})
          values.push_back(At(g, r, c));
        values.push_back(At("real_transpiration0", r, c));
      }
    soil.reset();
    return values;
  };
  const std::vector<double> one = run(1), three = run(3);
  // The sizes must agree before the bytes are compared, because memcmp reads the length of the
  // first vector from both.
  ASSERT_EQ(one.size(), three.size());
  // The comparison is bit by bit, without a tolerance: a different order of summation that changes
  // only the last digit would already fail.
  EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * sizeof(double)), 0);
}

TEST_F(SolveTest, FullyGlaciatedCellsAreNotSolved) {
  Hillslope(4);
  double** share = More("GlacierizedCells", 0);
  // The three cells cover a share of exactly 1, one just below it and one above the valid range.
  // The grid is filled before the build so that the set-up finds it.
  share[1][1] = 1.0;
  share[1][2] = 0.999;
  share[1][3] = 7.0;  // clamped to 1
  BuildAndLink(Section().Text());
  for (int step = 0; step < 3; ++step) {
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) precipitation[r][c] = 3.0;
    const double stored = Stored(1, 1);
    Probe::SolveColumns(*soil, 1);
    // A skipped cell must keep its storage to the last bit in spite of 3 mm of rain, so this is an
    // exact comparison and not a balance within a limit.
    EXPECT_EQ(Stored(1, 1), stored);
  }
  for (uz::SoilGrid g : {uz::kDirectflow, uz::kInterflow, uz::kBaseflow, uz::kRecharge, uz::kTotalInfiltration,
                         uz::kSubsteps, uz::kMacroporeInfiltration})
    for (int c : {1, 3}) EXPECT_EQ(At(g, 1, c), 0.0) << uz::kSoilGridNames[g] << " " << c;
  EXPECT_EQ(At("real_transpiration0", 1, 1), 0.0);
  EXPECT_GT(At(uz::kTotalInfiltration, 1, 2), 0.0);  // just below 1: solved
  EXPECT_GT(At(uz::kSubsteps, 1, 2), 0.0);
}

TEST_F(SolveTest, AnInvalidRiverLinkEndsTheSolveWith199) {
  Hillslope(4);
  ModelSection s = Section();
  s.surfaceWater = 2;
  BuildAndLink(s.Text());
  soil->SetGroundwaterFlowActive(true);
  // Three entries make the indices 0 to 2 valid. Link 2 is therefore the highest that can be
  // resolved, and link 7 points past the table.
  Probe::RiverTable(*soil).assign(3, rivertableentry{});
  double** depth = More("river_depth", 0.5);
  double** width = More("river_width", 2);
  double** links = More("river_links", -9999);
  double** kolmation = More("kolmation", 1e-6);
  // The grids are assigned by position, so their order must match the members of the struct. They
  // are handed over directly because they are created after the set-up has run.
  Probe::RiverGrids(*soil) = {depth, width, links, kolmation, More("river_infiltration"), More("river_exfiltration")};
  Probe::SolveColumns(*soil, 1);  // no river cell yet
  links[3][2] = 2;        // subbasin 2: a valid link
  // Solved outside CodeOf on purpose: the valid link must pass without an error, so that the 199
  // below can only come from the link to 7.
  Probe::SolveColumns(*soil, 1);
  links[2][4] = 7;        // no subbasin 7
  EXPECT_EQ(CodeOf([&] { Probe::SolveColumns(*soil, 1); }), 199);
  EXPECT_TRUE(Logged(0, "\n\n -------- error! ---------------------------------------------\n\nThere is a river link "
                        "\"7\" from the river link grid\nwhich is not valid for the current routing structure"));
}

TEST_F(SolveTest, IterationsBeyondOneHundredPassesAreLogged) {
  Hillslope(2);
  BuildAndLink(Section(2).Text());
  // Heavy rain on a 2 x 2 hillslope, where row 1 is soil 1 and row 2 is soil 2, the sand. The log
  // lines expected below are those of row 2.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) precipitation[r][c] = 20;
  soil->currentDay = 7;
  soil->currentMonth = 1;
  soil->currentHour = 6;
  // An error limit of zero cannot be met, so the iteration runs up to its maximum. The first solve
  // keeps the default maximum and must log nothing; the second allows 150 passes.
  Probe::Tuning(*soil).maxError = 0;  // never converged
  Probe::SolveColumns(*soil, 1);
  EXPECT_FALSE(fs::exists("modell_0.log") && testfiles::ReadFile("modell_0.log").find("ziter") != std::string::npos);
  Probe::Tuning(*soil).maxIterations = 150;
  Probe::SolveColumns(*soil, 1);
  // One line per cell that took 150 passes (one inner step each; the sand of row 2 does).
  const std::string log = testfiles::ReadFile("modell_0.log");
  // Both counts are equal only if each logged line reports 150 passes, so no line with another
  // count may appear.
  EXPECT_EQ(submodeltest::CountOf(log, "ziter="), submodeltest::CountOf(log, "ziter=150, max_err = ")) << log;
  EXPECT_NE(log.find(" 7. 1.,  6 h r=  2, c=  1 : ziter=150, max_err = "), std::string::npos) << log;
  EXPECT_NE(log.find(" 7. 1.,  6 h r=  2, c=  2 : ziter=150, max_err = "), std::string::npos) << log;
}

class DumpTest : public SolveTest {
 protected:
  // Five cells whose baseflow from below is far beyond any plausible rate.
  void FiveDefects(const std::string& extra = "") {
    Hillslope(5);
    BuildAndLink(Section(2).Text() + extra);
    Probe::ExternalGroundwaterTable(*soil) = true;
    double** baseflow = Probe::Grid(*soil, uz::kBaseflow);
    // The value -20 is twice the limit of -10 that the repair sets. All five cells lie in row 1,
    // so each solve meets exactly five defects.
    for (int c = 1; c <= 5; ++c) baseflow[1][c] = -20;
    soil->currentYear = 2019;
    soil->currentMonth = 1;
    soil->currentDay = 7;
    soil->currentHour = 6;
  }
  // Counts entries of the current directory by extension, without going into subdirectories. A
  // directory with that extension counts too, and files left by an earlier run would spoil the
  // numbers.
  static int Count(const std::string& extension) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::current_path()))
      if (e.path().extension() == extension) ++n;
    return n;
  }
};

TEST_F(DumpTest, AtMostTheGivenNumberOfFilesAndTheRepairMessages) {
  FiveDefects();
  // The switches are, in order, dump, close after the dump and repair, followed by the largest
  // number of files, where 0 means no maximum. The counter goes on to 5 for all defects although
  // only three files are written.
  soil->SetDumpOptions(true, false, true, 3);
  Probe::SolveColumns(*soil, 1);
  EXPECT_EQ(Probe::DumpCounter(*soil).load(), 5);
  EXPECT_EQ(Count(".dmp"), 3);
  EXPECT_EQ(Count(".dmp_asc"), 0);  // neither heat transfer nor layered snow
  const std::string log = Log();
  const std::string text = "setting the misbehaving parameter back to what is expected of it :-)";
  EXPECT_EQ(submodeltest::CountOf(log, diagstream::Escape(text)), 3);
  EXPECT_EQ(submodeltest::CountOf(log, diagstream::Escape("continuing from now on without that message...")), 1);
  // The file of a defect: its name and its size.
  const std::string name = "MPI_0_dgw_dump_row_1_col_1_substep_1_2019010706.dmp";
  const int V = 1, L = 6, S = 0;
  // The terms follow the order of the fields: 4-byte integers, 8-byte doubles and 14 arrays over
  // the L + S + 1 column indices. With one vegetation layer, six soil layers and no snow levels
  // the file has 876 bytes.
  const std::uintmax_t size = 4 + 3 * 8 + (V + 1) * 8 + 14 * (L + S + 1) * 8 + 4 + V * 8 + 4 * 4 + 8 + 8 + 4;
  EXPECT_TRUE(fs::exists(name));
  for (const auto& e : fs::directory_iterator(fs::current_path()))
    if (e.path().extension() == ".dmp") {
      EXPECT_EQ(fs::file_size(e.path()), size);
      EXPECT_EQ(e.path().filename().string().rfind("MPI_0_dgw_dump_row_1_col_", 0), 0u) << e.path();
    }
  // Repaired: the booked baseflow is the limit.
  EXPECT_EQ(At(uz::kBaseflow, 1, 1), -10 * 3600 * 1000.0);
}

TEST_F(DumpTest, WithoutAMaximumEveryDefectIsDumpedAndNoRepairAnnounced) {
  FiveDefects();
  soil->SetDumpOptions(true, false, true, 0);
  Probe::SolveColumns(*soil, 1);
  EXPECT_EQ(Count(".dmp"), 5);
  EXPECT_EQ(Log().find("repairAfterDump"), std::string::npos);
}

TEST_F(DumpTest, CloseAfterDumpEndsWith199AndAnUnwritableFileIsNamed) {
  FiveDefects();
  soil->SetDumpOptions(true, true, false, 1);
  // A directory in place of the first file: it cannot be written.
  fs::create_directory("MPI_0_dgw_dump_row_1_col_1_substep_1_2019010706.dmp");
  fs::create_directory("MPI_0_dgw_dump_row_1_col_2_substep_1_2019010706.dmp");
  fs::create_directory("MPI_0_dgw_dump_row_1_col_3_substep_1_2019010706.dmp");
  const int threads = omp_get_max_threads();
  // With a single thread no other cell is solved alongside, so the messages about the first dump
  // do not depend on timing. The old count is restored after CodeOf has returned the code.
  omp_set_num_threads(1);
  EXPECT_EQ(CodeOf([&] { Probe::SolveColumns(*soil, 1); }), 199);
  omp_set_num_threads(threads);
  EXPECT_TRUE(Logged(0, "\n\n -------- command line option -closeAfterDump active!"));
  EXPECT_TRUE(Logged(2, "the dump file MPI_0_dgw_dump_row_1_col_1_substep_1_2019010706.dmp could not be written"));
}

TEST_F(DumpTest, WithHeatTransferATextFileBesideEachBinaryOne) {
  std::string heatSection = "[heat_transfer]\n1 switch\n2 method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n";
  for (const char* v : {"0.5562", "2.33", "4187", "1940", "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "1",
                        "1"})
    heatSection += std::string(v) + "\n";
  heatSection += "temper.txt\nthaw.sta 0\ntemper.stack\n0\nthaw.asc\n0\n";
  Hillslope(5);
  // Heat transfer makes the temperature grid a required one, and without it the set-up ends with
  // 33. It must be added between Hillslope and the build, which is why FiveDefects cannot be used
  // here.
  More("temperature", 5);
  BuildAndLink(Section(2).Text() + heatSection);
  Probe::ExternalGroundwaterTable(*soil) = true;
  for (int c = 1; c <= 5; ++c) Probe::Grid(*soil, uz::kBaseflow)[1][c] = -20;
  soil->currentYear = 2019;
  soil->SetDumpOptions(true, false, false, 3);
  Probe::SolveColumns(*soil, 1);
  EXPECT_EQ(Count(".dmp"), 3);
  EXPECT_EQ(Count(".dmp_asc"), 3);
  const int V = 1, L = 6, S = 0;
  // Heat transfer adds seven arrays and the heat step, and at the end three doubles and an
  // integer. That is 428 bytes more than the 876 without it, so 1304.
  const std::uintmax_t size = 4 + 3 * 8 + (V + 1) * 8 + 14 * (L + S + 1) * 8 + 7 * (L + S + 1) * 8 + 8 + 4 + V * 8 +
                              4 * 4 + 8 + 8 + 4 + 8 + 4 + 8 + 8;
  for (const auto& e : fs::directory_iterator(fs::current_path())) {
    if (e.path().extension() == ".dmp") {
      EXPECT_EQ(fs::file_size(e.path()), size);
    }
    if (e.path().extension() == ".dmp_asc") {
      const std::string text = testfiles::ReadFile(e.path());
      // The first line is matched letter by letter, its spelling included, so a change of the text
      // in the writer must be made here as well.
      EXPECT_EQ(text.rfind("this file contains some values in human readabel format", 0), 0u);
      EXPECT_NE(text.find("\n     temper_sl "), std::string::npos);
      EXPECT_NE(text.find("\ndump.Tsurf "), std::string::npos);
    }
  }
  // Without the repair option the misbehaving values stay.
  EXPECT_EQ(Log().find("repairAfterDump"), std::string::npos);
}

// The fields of a binary dump, read in their order.
class DumpReader {
 public:
  explicit DumpReader(const fs::path& path) : bytes_(testfiles::ReadFile(path)) {}
  int Int() { return Next<std::int32_t>(); }
  double Double() { return Next<double>(); }
  std::vector<double> Doubles(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(Double());
    return v;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  template <class T>
  T Next() {
    T v{};
    // A read past the end gives zero but still moves the position on. AtEnd then stays false, so a
    // file that is too short shows up there even if the zeros happened to match.
    if (at_ + sizeof v <= bytes_.size()) std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string bytes_;
  std::size_t at_ = 0;
};

// The numbers of the line of a text dump that starts with label.
std::vector<double> TextDumpLine(const std::string& text, const std::string& label) {
  // The label must follow a line break, so its leading blanks or its "dump." prefix decide whether
  // the current or the earlier value is found. In "x\nab 1 2\n" the label "ab " yields 1 and 2; a
  // label that is not there yields an empty vector.
  const std::size_t at = text.find("\n" + label);
  if (at == std::string::npos) return {};
  std::istringstream line(text.substr(at + 1 + label.size(), text.find('\n', at + 1) - at - 1 - label.size()));
  std::vector<double> v;
  for (double x; line >> x;) v.push_back(x);
  return v;
}

// The file of this extension whose name holds part.
fs::path DumpFile(const std::string& part, const std::string& extension) {
  // The first match in directory order is returned, and that order is not defined, so part must
  // fit one file only. Ending it with "substep_1_" keeps substep 10 from matching.
  for (const auto& e : fs::directory_iterator(fs::current_path()))
    if (e.path().extension() == extension && e.path().filename().string().find(part) != std::string::npos)
      return e.path();
  return {};
}

TEST_F(DumpTest, HeatAndSnowValuesOfTheDumpedColumn) {
  // A cell under two snow levels, its snow surface at -5 deg C under air at
  // -2 deg C, and a baseflow far beyond the limit in both inner steps of the
  // sub-step (two heat steps of the longest heat step fold into two water steps).
  constexpr int V = 1, L = 6, S = 3;
  Hillslope(3);
  More("temperature", -2);
  for (const std::string& g : unsatzontest::SnowModelGrids()) More(g);
  // In kelvin; with an offset of 273.16 this is the -5 deg C that the dump must show as surface
  // temperature.
  More("surftemp", 268.16);
  More("EnergyBalance", 0);
  BuildAndLink(Section(2).Text() + unsatzontest::HeatSection() + unsatzontest::LayeredSnowSection() +
               "[LayeredSnowProperties]\n1\n" + unsatzontest::SnowType(1, "3"));
  ASSERT_TRUE(Probe::SnowPackInColumn(*soil));
  Probe::InitSoilTemperatures(*soil);
  uz::SnowStacks& st = Probe::SnowStacks(*soil);
  const auto level = [&](uz::SnowStack s) { return st.Of(s)[1][1]; };
  // The values are those of levels 2 and 3 and must agree with each other: (10 + 0.5) mm of water
  // at density 0.2 is 52.5 mm thick, and (20 + 1) mm at 0.25 is 84 mm.
  const std::pair<uz::SnowStack, std::array<double, 2>> pack[] = {{uz::kSnowSolid, {10, 20}},
                                                                  {uz::kSnowLiquid, {0.5, 1}},
                                                                  {uz::kSnowDensity, {0.2, 0.25}},
                                                                  {uz::kSnowThickness, {0.0525, 0.084}},
                                                                  {uz::kSnowTemperature, {-1, -0.5}}};
  for (const auto& [stack, values] : pack) {
    level(stack)[2] = values[0];
    level(stack)[3] = values[1];
  }
  st.upperIndex[1][1] = 2;
  // The snow model's grids must match the pack: 10 + 20 solid, 0.5 + 1 liquid and 31.5 in total.
  GridNamed("snowstorage_solid")[1][1] = 30;
  GridNamed("snowstorage_liquid")[1][1] = 1.5;
  GridNamed("snow_storage_total")[1][1] = 31.5;
  // Copies the elements first to last, both included. The copies are needed because the solve
  // changes the stacks, while the dump must show the values from before it.
  const auto before = [&](double* v, int first, int last) { return std::vector<double>(v + first, v + last + 1); };
  const std::vector<double> theta = before(Probe::StackOf(*soil, uz::kTheta)[1][1], 1, L);
  const std::vector<double> temperature = before(Probe::StackOf(*soil, uz::kSoilTemperature)[1][1], 1, L);
  std::vector<std::vector<double>> levels;
  for (uz::SnowStack s : {uz::kSnowSolid, uz::kSnowLiquid, uz::kSnowDensity, uz::kSnowThickness})
    levels.push_back(before(level(s), 0, S));
  Probe::ExternalGroundwaterTable(*soil) = true;
  Probe::Grid(*soil, uz::kBaseflow)[1][1] = -20;
  soil->currentYear = 2019;
  soil->currentMonth = 1;
  soil->currentDay = 7;
  soil->currentHour = 6;
  // No maximum and no repair, so the dumps of both inner steps are written and the bad baseflow is
  // not corrected after the first.
  soil->SetDumpOptions(true, false, false, 0);
  Probe::SolveColumns(*soil, 1);

  const fs::path first = DumpFile("dump_row_1_col_1_substep_1_", ".dmp");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::file_size(first), 4u + 3 * 8 + (V + 1) * 8 + 21 * (L + S + 1) * 8 + 8 + 4 * (S + 1) * 8 + 4 * 8 +
                                      4 + V * 8 + 4 * 4 + 8 + 8 + 4 + 8 + 4 + 8 + 8);
  DumpReader d(first);
  d.Int();
  d.Doubles(3 + V + 1);
  std::vector<std::vector<double>> water;  // indices -S..L at 0..L+S
  // Column index k sits at position S + k, so soil layers 1 to 6 are at 4 to 9. Snow level 3 lies
  // just above the soil at index 0, and levels 2 and 1 are at positions 2 and 1.
  for (int i = 0; i < 14; ++i) water.push_back(d.Doubles(L + S + 1));
  std::vector<std::vector<double>> heatArrays;
  for (int i = 0; i < 7; ++i) heatArrays.push_back(d.Doubles(L + S + 1));
  const double heatStep = d.Double();
  // The column as it was loaded: the soil stacks and the snow levels on top of it.
  for (int k = 1; k <= L; ++k) {
    EXPECT_DOUBLE_EQ(water[13][S + k], theta[k - 1]) << k;
    EXPECT_DOUBLE_EQ(heatArrays[1][S + k], temperature[k - 1]) << k;
  }
  EXPECT_EQ(water[10][S - 2], -9999);  // level 1 holds no snow
  EXPECT_DOUBLE_EQ(water[10][S - 1], 0.0525);
  EXPECT_DOUBLE_EQ(water[10][S], 0.084);
  // The water content of a snow level is its solid and liquid water over its thickness, both in
  // millimetres, which gives 0.2 here and 0.25 for the level below.
  EXPECT_NEAR(water[13][S - 1], 10.5 / 52.5, 1e-12);
  EXPECT_NEAR(water[13][S], 21.0 / 84.0, 1e-12);
  EXPECT_DOUBLE_EQ(heatArrays[1][S - 1], -1);
  EXPECT_DOUBLE_EQ(heatArrays[1][S], -0.5);
  // From here on the checks read the file as they go, so they must stay in the order of its
  // fields; leaving one out would shift all that follow.
  for (const std::vector<double>& saved : levels) EXPECT_EQ(d.Doubles(S + 1), saved);
  EXPECT_EQ(d.Double(), 2);  // upper snow index
  EXPECT_EQ(d.Double(), 30);
  EXPECT_EQ(d.Double(), 1.5);
  EXPECT_EQ(d.Double(), 31.5);
  EXPECT_EQ(d.Int(), Probe::SoilOf(*soil, 1, 1).code);
  EXPECT_EQ(d.Double(), 1);  // land use of vegetation layer 1
  EXPECT_EQ(d.Int(), 6);
  EXPECT_EQ(d.Int(), 7);
  EXPECT_EQ(d.Int(), 1);
  EXPECT_EQ(d.Int(), 2019);
  // The two declarations are evaluated from left to right, as the fields lie in the file: first
  // the number of inner steps, then their length in seconds.
  const double innerSteps = d.Double(), innerStep = d.Double();
  EXPECT_EQ(innerSteps * innerStep, 3600);
  // Level 2 has column index 2 - 3 = -1, and the interface above it is one less, -2.
  EXPECT_EQ(d.Int(), 2 - S - 1);  // the top interface above level 2
  const double heatSteps = d.Double();
  EXPECT_GE(heatSteps, 2);  // no heat step longer than 1800 s
  EXPECT_EQ(heatSteps * heatStep, 3600);
  EXPECT_EQ(d.Int(), heatSteps / innerSteps);
  EXPECT_EQ(d.Double(), -2);  // air
  EXPECT_EQ(d.Double(), -5);  // the snow surface drives the heat flux
  EXPECT_TRUE(d.AtEnd());

  // The text files: the levels 1..S now and at the start of the inner step;
  // the second inner step starts where the first ended, and ends as the
  // stacks hold the pack after the sub-step.
  const std::string one = testfiles::ReadFile(DumpFile("dump_row_1_col_1_substep_1_", ".dmp_asc"));
  const std::string two = testfiles::ReadFile(DumpFile("dump_row_1_col_1_substep_2_", ".dmp_asc"));
  const char* const labels[] = {"swes ", "swel ", "densSnow ", "thickSnow "};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(labels[i]);
    const std::vector<double> saved(levels[i].begin() + 1, levels[i].end());
    const std::vector<double> now = TextDumpLine(one, std::string("     ") + labels[i]);
    ASSERT_EQ(now.size(), static_cast<std::size_t>(S));
    for (int k = 0; k < S; ++k) {
      // The text holds rounded numbers, so the tolerance is relative. For a level without snow it
      // shrinks to zero, and the value must then match exactly.
      EXPECT_NEAR(TextDumpLine(one, std::string("dump.") + labels[i])[k], saved[k], 1e-5 * std::abs(saved[k]));
      EXPECT_NEAR(TextDumpLine(two, std::string("dump.") + labels[i])[k], now[k], 1e-5 * std::abs(now[k]));
    }
  }
  const std::vector<double> solidAfter = TextDumpLine(two, "     swes ");
  ASSERT_EQ(solidAfter.size(), static_cast<std::size_t>(S));
  for (int k = 1; k <= S; ++k) EXPECT_NEAR(solidAfter[k - 1], level(uz::kSnowSolid)[k], 1e-5 * level(uz::kSnowSolid)[k]);
  EXPECT_EQ(TextDumpLine(one, "    Tsurf "), std::vector<double>{-5});
  EXPECT_EQ(TextDumpLine(one, "dump.Tsurf "), std::vector<double>{-5});
}

TEST(DumpFiles, NamesOfTheDefects) {
  uz::Defects d;
  d.theta = 3;
  // The time is given as hour, day, month and year but written the other way round, so {6, 7, 1,
  // 2019} becomes 2019010706 and the names sort by time.
  EXPECT_EQ(uz::DumpFileName(1, d, 12, 40, 2, {6, 7, 1, 2019}, ".dmp"),
            "MPI_1_theta(3)_dump_row_12_col_40_substep_2_2019010706.dmp");
  // The parts appear in a fixed order, whatever the order in which the defects were set. The
  // indices -1 and 0 are real positions in the column and must be named, so neither can stand for
  // "no defect".
  d.heat = -1;
  d.baseflow = true;
  d.snow = 0;
  EXPECT_EQ(uz::DumpFileName(0, d, 1, 2, 10, {23, 31, 12, 2020}, ".dmp_asc"),
            "MPI_0_heat(-1)_theta(3)_dgw_thetasnow(0)_dump_row_1_col_2_substep_10_2020123123.dmp_asc");
}

}  // namespace
