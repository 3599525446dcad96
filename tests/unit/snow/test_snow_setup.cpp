// The snow model's set-up: the section [snow_model] with its bounds and
// optional value, the inputs each method needs, the grids (found, made, read,
// registered in free entries), process 0's deposition limits and elevation
// order, the links to the other sub-models, the layered snow update and the
// "[snow_model]" section of the storage content file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/spinup.h"
#include "config/tracer.h"
#include "tables/soiltab.h"
#include "test_snow_support.h"

namespace test_snow_setup {

// Short names for the grid identifiers; the tests pass them to Snow, GridOf, GridIndex and
// GridFile.
constexpr auto kDaysSnow = schneemodellklasse::kDaysSnow;
constexpr auto kDeposition = schneemodellklasse::kDeposition;
constexpr auto kEnergyBalance = schneemodellklasse::kEnergyBalance;
constexpr auto kLiquid = schneemodellklasse::kLiquid;
constexpr auto kMaxDeposition = schneemodellklasse::kMaxDeposition;
constexpr auto kMeltOnly = schneemodellklasse::kMeltOnly;
constexpr auto kOrderColumn = schneemodellklasse::kOrderColumn;
constexpr auto kOrderRow = schneemodellklasse::kOrderRow;
constexpr auto kOutflow = schneemodellklasse::kOutflow;
constexpr auto kSnowAge = schneemodellklasse::kSnowAge;
constexpr auto kSnowTemp = schneemodellklasse::kSnowTemp;
constexpr auto kSolid = schneemodellklasse::kSolid;
constexpr auto kSurfTemp = schneemodellklasse::kSurfTemp;
constexpr auto kTotal = schneemodellklasse::kTotal;
using snowtest::ND;
using snowtest::SnowSection;

// Adds to the shared snow fixture the inputs that only some methods look up, so a test can leave
// them out first and see the set-up fail.
class SnowSetupTest : public snowtest::SnowTest {
 protected:
  // The grids of the slide methods: fractions and slope.
  void SlideInputs(double slope = 10) {
    // The four fractions are equal and add up to 1 on each cell.
    for (int k = 1; k <= 4; ++k) Fill(Add("slidefraction" + std::to_string(k)), 0.25);
    Fill(Add("slope_angle"), slope);
  }
  // What method 5 needs beyond the default inputs. Each grid gets one constant value, which is
  // enough for the look-up.
  void EnergyBalanceInputs() {
    Fill(Add("wind_speed"), 1);
    Fill(Add("cloudiness"), 0.5);
    Fill(Add("air_humidity"), 0.8);
    Fill(Add("AspectCorrectedGlobalRadiation"), 100);
  }
  // One value per line in the order in which the model reads them. std::to_string writes six
  // decimals, so 0.01 becomes 0.010000 and a bound such as 90.1 keeps its digit.
  std::string SlideLines(double maxSlope, double factor, double minSlope, double fraction, double lwIn,
                         double lwOut) {
    std::string s;
    for (double v : {maxSlope, factor, minSlope, fraction, lwIn, lwOut}) s += std::to_string(v) + "\n";
    return s;
  }
  // The header takes its size from the domain, so rows must hold domain.nrows rows of domain.ncols
  // values; nothing here checks that. The vectors count from 0 and the model's grids from 1:
  // rows[0][3] is read back as [1][4].
  void WriteAscii(const std::string& file, const std::vector<std::vector<double>>& rows) {
    // The stream closes when the function returns, so the file is complete before a later Build
    // reads it.
    std::ofstream out(dir / file);
    out << "ncols " << domain.ncols << "\nnrows " << domain.nrows << "\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
        << "NODATA_value -9999\n";
    for (const auto& row : rows) {
      for (double v : row) out << v << " ";
      out << "\n";
    }
  }
};

// ---------------------------------------------------------------- section

TEST_F(SnowSetupTest, AMethodUpTo4ReadsLines1To43AndTheOthersNeedLines44To64) {
  SnowSection s;
  s.method = 1;
  s.withLines44To65 = false;
  // Text in place of further values: the build can only succeed if method 1 stops reading before
  // it.
  s.tail = "not a number\n";
  EXPECT_EQ(Build(s), 0);
  EXPECT_EQ(model->GetMethod(), 1);
  EXPECT_EQ(model->SnowSettings().C0, 3);
  EXPECT_EQ(model->SnowSettings().ALBsnow_max, 0.85);

  // Method 8 makes no pack temperature grid but reads the lines all the same.
  SlideInputs();
  s.method = 8;
  s.tail = "";
  EXPECT_EQ(Build(s), 404);
  EXPECT_TRUE(Logged(0, "cannot read additional parameters for snow model methods 5 to 11 from " +
                            setup.controlFilePath));
  s.tail = "[interception_model]\n0\n60\n";
  EXPECT_EQ(Build(s), 17);
  s.withLines44To65 = true;
  EXPECT_EQ(Build(s), 0);
  EXPECT_EQ(model->GridOf(kSnowTemp), nullptr);
  EXPECT_NE(model->GridOf(kDeposition), nullptr);
}

TEST_F(SnowSetupTest, ALineThatCannotBeReadQuotesItsLabelAndTheModule) {
  SnowSection s;
  // A C0 of 0 makes the pair of values searched for below easy to find in the section text.
  s.C0 = 0;
  WriteControl(s.Text());
  std::string text = s.Text();
  // Only the 8 characters of 0.000000 are replaced; the line break and the 2.000000 after it stay.
  // If the pair were not in the text, find would return npos and replace would throw, so the test
  // cannot pass unnoticed on an unchanged section.
  text.replace(text.find("0.000000\n2.000000"), 8, "C0?");
  WriteControl(text);
  // Build gets no section here, so that the altered text written just before is the one read.
  EXPECT_EQ(Build(), 17);
  EXPECT_TRUE(Logged(0, "error in control file, C0 for ; snow_modelnot found!"));
}

TEST_F(SnowSetupTest, TheSlideAndLongWaveValuesAreCheckedAsTheyAreRead) {
  // Method 10 is used below, and this grid is among its inputs.
  Fill(Add("deposition_index"), 0);
  struct Case {
    std::array<double, 6> values;  // maxDepositionSlope, factor, minSlideSlope, slideMassFrac, LWINcorr, LWOUTcorr
    int code;
  };
  // Each row changes one or two values of a valid set. The accepted ranges that show are 0 to 90
  // for the deposition slope, above 0 for the factor, up to 90 for the slide slope, above 0 up to
  // 1 for the mass fraction and above 0 up to 3 for both long-wave corrections. The last three
  // values share code 408, so the code alone does not tell which of them failed.
  const Case cases[] = {
      {{0, 1, 30, 0.01, 1, 1}, 0},     {{90, 1, 30, 0.01, 1, 1}, 0},    {{90.5, 1, 30, 0.01, 1, 1}, 405},
      {{-1, 1, 30, 0.01, 1, 1}, 405},  {{55, 0, 30, 0.01, 1, 1}, 406},  {{55, 1, 0, 0.01, 1, 1}, 0},
      {{55, 1, 90, 0.01, 1, 1}, 0},    {{55, 1, 90.1, 0.01, 1, 1}, 407}, {{55, 1, 30, 1.0, 1, 1}, 0},
      {{55, 1, 30, 0, 1, 1}, 408},     {{55, 1, 30, 1.01, 1, 1}, 408},  {{55, 1, 30, 0.01, 3.0, 3.0}, 0},
      {{55, 1, 30, 0.01, 3.01, 1}, 408}, {{55, 1, 30, 0.01, 0, 1}, 408}, {{55, 1, 30, 0.01, 1, 3.01}, 408},
      {{55, 1, 30, 0.01, 1, 0}, 408},
  };
  SnowSection s;
  s.method = 10;  // above 4, without slides or an energy balance
  for (const Case& c : cases) {
    const auto& v = c.values;
    s.slideLines = SlideLines(v[0], v[1], v[2], v[3], v[4], v[5]);
    // All cases share one expectation, so the trace is what names the failing set of values.
    SCOPED_TRACE(s.slideLines);
    EXPECT_EQ(Build(s), c.code);
  }
  // The log keeps growing over the builds, so the messages of earlier cases can be looked up after
  // the loop.
  EXPECT_TRUE(Logged(0, "maxDepositionSlope not within parameter bounds of [0...90] Here: 90.5"));
  EXPECT_TRUE(Logged(0, "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"));
}

TEST_F(SnowSetupTest, WithoutANumberAfterLWOUTcorrEnBalScalingStays1) {
  Fill(Add("deposition_index"), 0);
  SnowSection s;
  s.method = 10;
  s.enBalScaling = "0.8";
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->SnowSettings().EnBalScaling, 0.8);
  // Has to come before the second build, whose warning stays in the same log.
  EXPECT_FALSE(Logged(2, "\n------------- warning: -------------\n"));
  // An absent number is no error here: the build still returns 0, the scaling falls back to 1.0
  // and a warning is logged.
  s.enBalScaling = "";
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->SnowSettings().EnBalScaling, 1.0);
  EXPECT_TRUE(Logged(2, "\n------------- warning: -------------\nCould not read the optional parameter EnBalScaling "
                        "(double),\nfor snow melt methods with energy baöance that will be used for scaling the "
                        "energy balance (i.e. affect melt rates)\nSetting default values of 1.0"));
}

TEST_F(SnowSetupTest, AMissingSectionEscapesTheConstructor) {
  WriteControl("[interception_model]\n0\n60\n");
  int error = -1;
  try {
    // The constructor is called directly to show that the code leaves it as an exception of type
    // int, not through the error argument.
    schneemodellklasse m(error, diag.get(), nullptr, 0, "snow_model", setup);
    // Reached only if nothing was thrown; FAIL ends the test at once.
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  EXPECT_TRUE(Logged(0, "error in control file, [snow_model]; (EOF)not found!"));
}

TEST_F(SnowSetupTest, AMeltThresholdAboveTheRainThresholdRaisesTheRainThreshold) {
  SnowSection s;
  // Melt would start at 1.0 while rain starts at 0.5. The set-up does not stop: it lifts T0R to
  // 1.0, leaves T0 alone and logs a message of level 1.
  s.T0 = 1.0;
  s.T0R = 0.5;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->SnowSettings().T0R, 1.0);
  EXPECT_EQ(model->SnowSettings().T0, 1.0);
  EXPECT_TRUE(Logged(1, "\n-----------------------------------------------------------------------\n   T0R "
                        "(threshold temperature rain/snow) < T0 (threshold temperature snow melt)"));
  // Counts the level 1 messages so far. The log already holds the one from the first build, so
  // only a difference says anything about the second.
  const auto errors = [&] { return submodeltest::CountOf(Log(), "level=\"1\""); };
  const int before = errors();
  // Equal thresholds are accepted without a message; only T0R strictly below T0 is corrected.
  s.T0R = 1.0;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(errors(), before);
}

// ---------------------------------------------------------------- inputs

TEST_F(SnowSetupTest, EachMethodLooksUpItsInputs) {
  // The grids added along the way stay in the table for the rest of the test, so each expected
  // failure has to come before the Add that cures it.
  SnowSection s;
  // The limit lies between 720 and 721: a step of 720 runs without temperature_night, one of 721
  // does not.
  s.step = 721;
  EXPECT_EQ(Build(s), 33);
  EXPECT_TRUE(Logged(0, "\n---------------- !!! ERROR !!!  --------------------------\ntemperature_night not found"));
  s.step = 720;
  EXPECT_EQ(Build(s), 0);
  Add("temperature_night");
  s.step = 721;
  EXPECT_EQ(Build(s), 0);

  s.step = 60;
  // Methods 1, 8, 9, 10 run without wind; 2 needs it, 4 also the vapour pressure.
  SlideInputs();
  Add("deposition_index");
  for (int m : {1, 8, 9, 10}) {
    s.method = m;
    EXPECT_EQ(Build(s), 0) << m;
  }
  s.method = 2;
  EXPECT_EQ(Build(s), 33);
  Add("wind_speed");
  EXPECT_EQ(Build(s), 0);
  s.method = 4;
  EXPECT_EQ(Build(s), 33);
  EXPECT_TRUE(LogHas("vapor_pressure not found in memory"));
  Add("vapor_pressure");
  EXPECT_EQ(Build(s), 0);
  // The energy balance needs cloudiness, humidity and corrected radiation.
  s.method = 5;
  // wind_speed is already in the table from the check of method 2, so this failure comes from the
  // other energy balance inputs.
  EXPECT_EQ(Build(s), 33);
  EnergyBalanceInputs();
  EXPECT_EQ(Build(s), 0);
}

TEST_F(SnowSetupTest, TheTemperatureIsTheFirstPresentOfThreeNames) {
  // Renaming the entry keeps its grid but hides it from a search for "temperature", so the model
  // has to fall back on the next name.
  table[static_cast<std::size_t>(IndexOf("temperature"))].internalName = "temperature_14";
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  Fill(Grid("temperature_14"), -5);
  Fill(precipitation, 2);
  // Running a step proves that the grid found under the other name is really used: at -5 the 2
  // units of precipitation all end up as solid storage.
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(Snow(kSolid)[1][1], 2);  // all of it snow at -5 °C
  // Now none of the accepted names is in the table, and the set-up ends with 33.
  table[static_cast<std::size_t>(IndexOf("temperature_14"))].internalName = "tmp";
  EXPECT_EQ(Build(s), 33);
}

// ---------------------------------------------------------------- grids

TEST_F(SnowSetupTest, GridsStartAt0InTheBasinAndTemperaturesAtNodata) {
  // This cell lies outside the basin; [1][1] stands for the cells inside.
  zoneGrid[2][3] = ND;
  EnergyBalanceInputs();
  SnowSection s;
  // An energy balance method, so that the temperature and energy balance grids exist; method 8,
  // for one, makes no pack temperature grid.
  s.method = 5;
  // Read codes 0 and 2 both start from the same values without reading a file.
  for (int readCode : {0, 2}) {
    s.readCode = readCode;
    ASSERT_EQ(Build(s), 0);
    for (const auto g : {kSolid, kLiquid, kTotal, kDaysSnow, kSnowAge, kOutflow, kMeltOnly}) {
      EXPECT_EQ(Snow(g)[1][1], 0) << g;
      EXPECT_EQ(Snow(g)[2][3], ND) << g;
    }
    for (const auto g : {kSnowTemp, kSurfTemp}) {
      EXPECT_EQ(Snow(g)[1][1], ND);
      EXPECT_EQ(Snow(g)[2][3], ND);
    }
    EXPECT_EQ(Snow(kEnergyBalance)[2][3], 0);  // 0 on every cell
  }
}

TEST_F(SnowSetupTest, ReadCode1ReadsTheStateGridsAndFillsTheirHoles) {
  SnowSection s;
  s.readCode = 1;
  // Row 2, column 2 is the only hole. The other values differ from cell to cell, so a swapped row
  // and column would show: 4 belongs at [1][4] and 9 at [3][1].
  const std::vector<std::vector<double>> rows = {{1, 2, 3, 4}, {5, ND, 7, 8}, {9, 10, 11, 12}};
  // Each stem is both the key of the grid in the section and the name of its file.
  for (const char* stem : {"solid", "liquid", "total", "days", "age"}) {
    WriteAscii(std::string(stem) + ".asc", rows);
    s.grid[stem] = (dir / (std::string(stem) + ".asc")).string();
  }
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(Snow(kSolid)[1][4], 4);
  EXPECT_EQ(Snow(kSnowAge)[3][1], 9);
  // the hole takes a neighbour's value
  EXPECT_NE(Snow(kLiquid)[2][2], ND);
  EXPECT_TRUE(Logged(4, "In " + s.grid["liquid"] + ": 1 nodata values replaced!"));
  EXPECT_EQ(model->GridFile(kSolid), s.grid["solid"]);
}

TEST_F(SnowSetupTest, AStorageGridAlreadyInTheTableIsUsedAndTheOthersTakeTheNextFreeEntries) {
  double** existing = Add("snowstorage_solid");
  existing[1][1] = 7;
  // The entry behind the existing grid is the next free one. If the solid storage sits at p, the
  // liquid one is expected at p + 1 and the total at p + 2.
  const int first = IndexOf("snowstorage_solid") + 1;
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  // Comparing pointers shows that the model works on the very same memory and not on a copy.
  EXPECT_EQ(model->GridOf(kSolid), existing);
  EXPECT_EQ(model->GridIndex(kSolid), first - 1);
  EXPECT_EQ(model->GridIndex(kLiquid), first);
  EXPECT_EQ(model->GridIndex(kTotal), first + 1);
  EXPECT_EQ(submodeltest::CountOf(Log(), "snowstorage_solid"), 0);
  int registered = 0;
  // Adds 1 for each entry of that name; a second registration would make later look-ups by name
  // ambiguous.
  for (const auto& e : table) registered += e.internalName == "snowstorage_solid";
  EXPECT_EQ(registered, 1);
}

TEST_F(SnowSetupTest, AnEntryTakenInTheRunOfFreeEntriesKeepsItsGrid) {
  // The first free entry stays free, the one after it belongs to another model.
  const int free = FirstFree();
  gridtableentry& other = table[static_cast<std::size_t>(free + 1)];
  // Occupies free + 1, leaving a single free entry in front of it.
  double** keep = AddGrid(free + 1, "other_model_grid", "other.asc");
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->GridIndex(kSolid), free);
  // The liquid storage must skip the occupied entry, hence free + 2. Assuming that the free
  // entries are contiguous would overwrite the other model's grid.
  EXPECT_EQ(model->GridIndex(kLiquid), free + 2);
  EXPECT_EQ(other.internalName, "other_model_grid");
  EXPECT_EQ(other.grid, keep);
}

TEST_F(SnowSetupTest, WithoutAFreeEntryTheSetUpEnds) {
  // Takes each remaining entry with a name that no look-up asks for, so the first new grid finds
  // no room.
  for (int i = FirstFree(); i < kGridTableLimit; ++i) {
    table[static_cast<std::size_t>(i)].internalName = "taken" + std::to_string(i);
    table[static_cast<std::size_t>(i)].hasFileName = true;
  }
  SnowSection s;
  EXPECT_EQ(Build(s), 12);
  EXPECT_TRUE(Logged(0, "no free grid left. Please contact the author to set the number of available grids to a "
                        "larger number 1000"));
}

// ---------------------------------------------------------------- process 0's slide grids

TEST_F(SnowSetupTest, TheDepositionLimitFallsWithTheSlopeAndIs0FromMaxDepositionSlopeOn) {
  SlideInputs();
  double** slope = Grid("slope_angle");
  const double slopes[] = {0, 10, 27.5, 54.9, 55, 70};
  // Lays the six slopes out row by row in rows of four: k = 0 to 3 fill row 1, k = 4 and 5 the
  // first two cells of row 2.
  for (int k = 0; k < 6; ++k) slope[1 + k / 4][1 + k % 4] = slopes[k];
  zoneGrid[3][4] = ND;
  SnowSection s;
  s.method = 8;
  // The limit is 20 * (1 - slope / 55): 20 on flat ground, 10 at 27.5, about 0.036 at 54.9, and 0
  // from 55 on, where the formula would otherwise turn negative.
  s.slideLines = SlideLines(55, 20, 30, 0.01, 1, 1);
  ASSERT_EQ(Build(s), 0);
  double** d = Snow(kMaxDeposition);
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(d[1 + k / 4][1 + k % 4], slopes[k] >= 55 ? 0 : 20 * (1 - slopes[k] / 55), 1e-12) << slopes[k];
  EXPECT_EQ(d[3][4], ND);
  EXPECT_EQ(model->GridFile(kMaxDeposition), "");
  // The entry registered in the table carries the extent of the domain, which has 3 rows.
  EXPECT_EQ(table[static_cast<std::size_t>(model->GridIndex(kMaxDeposition))].lastRow, 3);
}

TEST_F(SnowSetupTest, TheElevationOrderNamesTheHighestCellFirstAndOfEqualOnesTheLater) {
  SlideInputs();
  // row 1: 500 700 700 100 / row 2: 300 ... (the rest lower)
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) dem[r][c] = 10.0 * (12 - ((r - 1) * 4 + c));
  // The loop has given each cell 10 less than the one before it, ending with 0 at [3][4], so the
  // last cell is the lowest. Row 1 now reads 500, 700, 700, 80.
  dem[1][1] = 500;
  dem[1][2] = 700;
  dem[1][3] = 700;
  // Taken out of the basin: the cell gets nodata in the order grids and takes no place in the
  // order, which leaves 11 cells to be ranked.
  zoneGrid[2][1] = ND;
  SnowSection s;
  s.method = 8;
  ASSERT_EQ(Build(s), 0);
  // The two grids are read together: the k-th basin cell, counted row by row, holds the row and
  // the column of the k-th highest cell. The position of the holding cell has nothing to do with
  // its own elevation.
  double** row = Snow(kOrderRow);
  double** col = Snow(kOrderColumn);
  // the first basin cell names the highest, which of the two at 700 m is the later one
  EXPECT_EQ(row[1][1], 1);
  EXPECT_EQ(col[1][1], 3);
  EXPECT_EQ(row[1][2], 1);
  EXPECT_EQ(col[1][2], 2);
  EXPECT_EQ(row[1][3], 1);
  EXPECT_EQ(col[1][3], 1);
  EXPECT_EQ(row[2][1], ND);
  // the last basin cell names the lowest
  EXPECT_EQ(row[3][4], 3);
  EXPECT_EQ(col[3][4], 4);
}

// ---------------------------------------------------------------- links

TEST_F(SnowSetupTest, ASecondPrecipitationInputKeepsTheFirst) {
  double** throughfall = Add("throughfall0");
  SnowSection s;
  WriteControl(s.Text());
  int error = -1;
  // Constructed directly, so the first call of SetPrecipitationInput on this object is the one
  // below.
  model = std::make_unique<schneemodellklasse>(error, diag.get(), nullptr, 0, "snow_model", setup);
  ASSERT_EQ(error, 0);
  model->SetPrecipitationInput(true);
  EXPECT_EQ(model->PrecipitationInput(), throughfall);
  // The first choice wins: asking for the plain precipitation afterwards leaves the throughfall
  // grid in place.
  model->SetPrecipitationInput(false);
  EXPECT_EQ(model->PrecipitationInput(), throughfall);
  // Without throughfall the flag takes the precipitation.
  table[static_cast<std::size_t>(IndexOf("throughfall0"))].internalName = "x";
  // A new object is needed because the old one holds on to the input it has chosen.
  model = std::make_unique<schneemodellklasse>(error, diag.get(), nullptr, 0, "snow_model", setup);
  model->SetPrecipitationInput(true);
  EXPECT_EQ(model->PrecipitationInput(), precipitation);
}

TEST_F(SnowSetupTest, LakeCellsNeedLakeCodesAPondAndNoResponseUnits) {
  Add("lake_codes");
  SnowSection s;
  s.tail = "[lake_model]\n1\n";
  ASSERT_EQ(Build(s), 0);
  // Lake codes without a ponding grid are an error and throw an int, whereas missing lake codes
  // merely switch the lakes off.
  EXPECT_THROW(model->InitLakeModel("[lake_model]"), int);
  EXPECT_TRUE(LogHas("\nLAKE-grid was found, but no POND-Grid. For using lakes,"));
  Add("ponding_storage_top");
  // Each change of the table is followed by a new build, so that the model under test starts from
  // the new inputs.
  ASSERT_EQ(Build(s), 0);
  model->InitLakeModel("[lake_model]");
  EXPECT_TRUE(model->LakesOn());
  std::vector<hruentry> units(1);
  // With response units switched on, the lakes stay off although both lake grids are present. The
  // two unit grids have to be in the table before the build.
  setup.hruMode = 1;
  setup.hruList = &units;
  Add("HydrologicResponseUnits");
  Add("MasterHydrologicResponseUnits");
  ASSERT_EQ(Build(s), 0);
  model->InitLakeModel("[lake_model]");
  EXPECT_FALSE(model->LakesOn());
}

TEST_F(SnowSetupTest, WithoutLakeCodesLakesStayOff) {
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  model->InitLakeModel("[lake_model]");
  EXPECT_FALSE(model->LakesOn());
  EXPECT_TRUE(Logged(3, "no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."));
}

TEST_F(SnowSetupTest, QgAndTheRadiationFactorAreKeptAndQgMarksTheModelInitialised) {
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  EXPECT_EQ(model->initialized, 0);
  double row[4] = {};
  // A single row is enough, as only the pointer is compared and no value is read here.
  double* qg[1] = {row};
  model->SetQg(qg);
  EXPECT_EQ(model->Qg(), qg);
  // SetQg is the step that turns initialized from 0 to 1; DeleteModule writes the state only after
  // it.
  EXPECT_EQ(model->initialized, 1);
}

// ---------------------------------------------------------------- layered snow

class LayeredSnowTest : public snowtest::SnowTest {
 protected:
  // Layers count from 1 at the top to L at the bottom; index 0 of the solid and liquid stacks
  // holds the sum of the layers.
  static constexpr int L = 3;
  // Brings cell [1][1] into the state without snow and links the stacks. A failing ASSERT in here
  // leaves only this function, not the test that called it.
  void Link(bool heat) {
    SnowSection s;
    ASSERT_EQ(Build(s), 0);
    // The stacks are added after the build, because it is LinkLayeredSnow and not the constructor
    // that looks them up.
    solid = AddStack("SnowWaterEquivalentSolid", L);
    liquid = AddStack("SnowWaterEquivalentLiquid", L);
    upper = AddBesideModel("upperIndexSnow");
    thickness = AddStack("SnowLayerThickness", L);
    density = AddStack("SnowDensity", L);
    if (heat) temperatureStack = AddStack("Temperature_Stack_Snow", L);
    // An upper index one below the lowest layer, here 4, means that no layer holds snow.
    Fill(upper, L + 1);
    // Layers without snow carry nodata in thickness, density and temperature, not 0. Only cell
    // [1][1] is prepared, the one the tests update.
    for (int k = 1; k <= L; ++k) {
      thickness[1][1][k] = ND;
      density[1][1][k] = ND;
      if (heat) temperatureStack[1][1][k] = ND;
    }
    types.assign(2, soilentry{});
    types[0].count = L;
    types[1].count = L;
    // Index 0 is a filler, as the layers count from 1. 0.1 m at 100 kg/m³ is 10 kg/m², which
    // equals 10 mm of water.
    types[1].thickness = {0, 0.1, 0.1, 0.1};      // m
    types[1].DryDensity = {0, 100, 100, 100};   // kg/m³: 10 mm fill a layer
    // The flag is set before linking. Without heat transfer the temperature stack is not in the
    // table, and linking has to succeed all the same.
    model->SetHeatTransferActive(heat);
    model->LinkLayeredSnow(true, types.data(), -1);
  }
  // A member and not a local of Link, so that the pointer handed to the model stays valid during
  // the updates.
  std::vector<soilentry> types;
  double*** solid = nullptr;
  double*** liquid = nullptr;
  double*** thickness = nullptr;
  double*** density = nullptr;
  double*** temperatureStack = nullptr;
  double** upper = nullptr;
};

TEST_F(LayeredSnowTest, SnowFillsTheLayersFromTheBottomAndLayer1TakesTheRest) {
  Link(true);
  // 80 mm on half of the cell count as 0.5 * 80 = 40 mm. Layers 3 and 2 take 10 mm each, and the
  // remaining 20 mm go to layer 1, which has no upper limit.
  model->UpdateLayeredSnow(1, 1, 0, 0, 0.5, 80, 0, -4);  // 40 mm
  EXPECT_DOUBLE_EQ(solid[1][1][3], 10);
  EXPECT_DOUBLE_EQ(solid[1][1][2], 10);
  EXPECT_DOUBLE_EQ(solid[1][1][1], 20);
  EXPECT_DOUBLE_EQ(solid[1][1][0], 40);
  EXPECT_EQ(upper[1][1], 1);
  // Layer 1 grows beyond its nominal 0.1 m: 20 mm at 100 kg/m³ are 0.2 m.
  EXPECT_DOUBLE_EQ(thickness[1][1][1], 0.2);
  // The density stack is relative to water, so 100 kg/m³ appear as 0.1.
  EXPECT_DOUBLE_EQ(density[1][1][3], 0.1);
  EXPECT_DOUBLE_EQ(temperatureStack[1][1][2], -5);  // new snow at min(T + offset, 0)
  // The glacierized part never changes the layers.
  model->UpdateLayeredSnow(1, 1, 1, 0, 1, 10, 0, -4);
  // The third argument is 1 in the second call, so its 10 mm are ignored and the sum stays at 40.
  EXPECT_DOUBLE_EQ(solid[1][1][0], 40);
}

TEST_F(LayeredSnowTest, RemovingMoreThanTheStackHoldsEmptiesEveryLayer) {
  Link(true);
  // Fills the layers with 10, 10 and 5 mm from the bottom up. The removal of 30 mm below exceeds
  // these 25 by 5, and that excess must not leave a negative storage.
  model->UpdateLayeredSnow(1, 1, 0, 0, 1, 25, 0, -4);
  liquid[1][1][1] = 1;
  liquid[1][1][3] = 2;
  model->UpdateLayeredSnow(1, 1, 0, 0, 1, -30, 0, 0);
  for (int k = 1; k <= L; ++k) {
    EXPECT_EQ(solid[1][1][k], 0);
    EXPECT_EQ(liquid[1][1][k], 0);
    EXPECT_EQ(thickness[1][1][k], ND);
    EXPECT_EQ(density[1][1][k], ND);
    EXPECT_EQ(temperatureStack[1][1][k], ND);
  }
  EXPECT_EQ(solid[1][1][0], 0);
  // Back to L + 1, the mark of a cell without snow layers.
  EXPECT_EQ(upper[1][1], L + 1);
  // The liquid water of layers 1 and 3 is not lost with the snow that held it: 1 + 2 = 3 is left
  // in the sum.
  EXPECT_DOUBLE_EQ(liquid[1][1][0], 3);
}

TEST_F(LayeredSnowTest, PartOfALayerRemovedKeepsItsDensity) {
  Link(false);
  model->UpdateLayeredSnow(1, 1, 0, 0, 1, 15, 0, -4);  // layer 3 full, layer 2 holds 5 mm
  model->UpdateLayeredSnow(1, 1, 0, 0, 1, -2, 0, 0);
  // The 2 mm come off the uppermost layer with snow: 5 - 2 = 3 mm in layer 2, while layer 3 keeps
  // its 10, which gives the sum of 13. At an unchanged 100 kg/m³ the 3 mm are 0.03 m thick.
  EXPECT_DOUBLE_EQ(solid[1][1][2], 3);
  EXPECT_NEAR(thickness[1][1][2], 0.03, 1e-15);
  EXPECT_EQ(upper[1][1], 2);
  EXPECT_DOUBLE_EQ(solid[1][1][0], 13);
}

TEST_F(LayeredSnowTest, LinkingLooksUpEveryStack) {
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  types.assign(2, soilentry{});
  model->SetHeatTransferActive(false);
  // None of the stacks has been added, so linking throws an int at the first one it looks for.
  EXPECT_THROW(model->LinkLayeredSnow(true, types.data(), 0), int);
  EXPECT_TRUE(LogHas("SnowWaterEquivalentSolid not found in memory"));
  // Switched off, linking looks nothing up and accepts a null pointer for the soil types.
  model->LinkLayeredSnow(false, nullptr, 0);
  EXPECT_FALSE(model->GetLayeredSnowActive());
}

// ---------------------------------------------------------------- the state section

class SnowStateTest : public snowtest::SnowTest {
 protected:
  std::string StateText() const { return testfiles::ReadFile(dir / "state_0"); }
  // Ends a run in the order the model needs: the file name first, then SetQg to mark it
  // initialised, then DeleteModule, which writes the section. The local name and rows stay alive
  // until that last call has returned.
  void Finish(const std::string& file, int readCode) {
    const std::string name = file;
    model->ReadStorageContent(&name, readCode);
    double* rows[1] = {nullptr};
    model->SetQg(rows);
    model->DeleteModule();
  }
};

// Every read code writes the sections (read codes 2 and 4 as well: the soil model writes its state with them, and
// a run continued from it takes the glacier storages and the albedo of the cells).
TEST_F(SnowStateTest, EveryReadCodeWritesABlockOfZerosPerSubbasinAndTheAlbedo) {
  SnowSection s;
  for (int readCode : {0, 1, 2, 4}) {
    // The section is appended to an existing file, so without the removal the second pass would
    // find two of them.
    std::filesystem::remove(dir / "state_0");
    ASSERT_EQ(Build(s), 0);
    Finish((dir / "state_0").string(), readCode);
    // Three subbasins with three lines each, so nine lines of zeros follow the count.
    std::string expected = "[snow_model]\n3 (number of subasins)\n";
    for (int i = 1; i <= 3; ++i)
      for (const char* what : {"Qice_slr", "Qfirn_slr", "Qsnow_slr"})
        expected += std::to_string(i) + "\t0.000000(TG code and " + what + " value)\n";
    expected += "\n[snow_albedo]\n12 (cells of the basin, row by row)\n";
    // A line breaks after ten values and after the last, so the 12 cells fill one line of ten and
    // one of two. The 17 significant digits of 0.2 let a double be read back unchanged.
    for (int k = 1; k <= 12; ++k) expected += std::string("0.20000000000000001") + (k % 10 == 0 || k == 12 ? "\n" : " ");
    EXPECT_EQ(StateText(), expected + "(albedo)\n\n") << readCode;
  }
}

TEST_F(SnowStateTest, WithoutAStorageFileNameNothingIsWritten) {
  // Without a name (the soil model is off) nothing is written.
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  model->ReadStorageContent(nullptr, 0);
  EXPECT_EQ(model->StorageFileName(), nullptr);
  // Marks the model as initialised, so that the missing name is the only reason left for writing
  // nothing.
  model->SetQg(nullptr);
  model->DeleteModule();
  EXPECT_FALSE(std::filesystem::exists(dir / "state_0"));
}

TEST_F(SnowStateTest, TheSectionIsAppendedAfterTheOthers) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // model appends to it.
  std::ofstream(dir / "state_0") << "[routing_model]\nx\n";
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  Finish((dir / "state_0").string(), 0);
  // rfind from position 0 returns 0 only if the file starts with this text: the earlier section is
  // untouched and the new one follows directly.
  EXPECT_EQ(StateText().rfind("[routing_model]\nx\n[snow_model]\n3 (number of subasins)\n1\t0.000000", 0), 0u);
}

TEST_F(SnowStateTest, AStateFileThatCannotBeWrittenEndsTheRunWith18) {
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  // The directory does not exist, so the file cannot be created. ReadStorageContent accepts the
  // path with read code 0, and the failure shows only when DeleteModule writes.
  const std::string path = (dir / "missing" / "state_0").string();
  model->ReadStorageContent(&path, 0);
  // Without this call DeleteModule would skip the writing and no exception would come.
  model->SetQg(nullptr);
  try {
    model->DeleteModule();
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 18);
  }
  EXPECT_TRUE(Logged(0, "(snow model) the storage content file " + path + " cannot be opened for writing"));
}

TEST_F(SnowStateTest, ANotInitialisedModelWritesNothing) {
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  const std::string path = (dir / "state_0").string();
  model->ReadStorageContent(&path, 0);
  // The name is set but SetQg was never called, so DeleteModule leaves no file behind.
  model->DeleteModule();
  EXPECT_FALSE(std::filesystem::exists(dir / "state_0"));
}

// ---------------------------------------------------------------- tracers

TEST_F(SnowSetupTest, ATracerTakesItsInputFromTheIrrigationElseTheInputGrid) {
  // Tracers count from 1; entry 0 is a filler, and the count passed below is 1.
  std::vector<tracerentry> tracers(2);
  tracers[1].name = "cl_";
  SnowSection s;
  ASSERT_EQ(Build(s), 0);
  int error = -1;
  model->InitTracers(error, 1, tracers.data(), nullptr, 0);
  // A missing input is reported through the error argument and not thrown.
  EXPECT_EQ(error, 33);
  EXPECT_TRUE(LogHas("concflux_tracer_1_irrigation, concflux_tracer_1_input or !!_no_entry_!!"));

  double** fromInput = Add("concflux_tracer_1_input");
  ASSERT_EQ(Build(s), 0);
  model->InitTracers(error, 1, tracers.data(), nullptr, 0);
  // An ASSERT, because the tracer's grid is only worth looking at once the initialisation has
  // succeeded.
  ASSERT_EQ(error, 0);
  EXPECT_EQ(model->tracerGrids[1].inputGrid, fromInput);

  double** fromIrrigation = Add("concflux_tracer_1_irrigation");
  // Both grids are in the table now, and the irrigation one takes precedence over the input grid.
  ASSERT_EQ(Build(s), 0);
  model->InitTracers(error, 1, tracers.data(), nullptr, 0);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(model->tracerGrids[1].inputGrid, fromIrrigation);
}

}  // namespace
