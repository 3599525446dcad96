// [unsatzon_model]: the values of the section, the checks of the control
// point and the method, the per-subbasin block with its group rule, the
// state-file name, the choice of the water input and the accessors.
#include <cmath>

#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"
#include "unsatzon/subbasinblock.h"

namespace test_unsatzon_config {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::CodeOf;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;

// The block errors end with this text, so the expected messages further down are built from the
// same constant the model uses and follow it when the help text changes.
const std::string kHelp = unsatzon::kSubbasinBlockHelp;
const std::string kBlockError = "\n-----------------error------------\n";

// Sets the optional switches to non-default values, so a value read from the wrong position in the
// section shows up as a wrong setting. Values not set here, such as the clay conductivity of 1e-8
// and the output names, are the ones ModelSection fills in.
TEST_F(UnsatzonTest, ReadsTheWholeSection) {
  EightSubbasins();
  ModelSection s;
  s.surfaceWater = 2;
  s.pond = 1;
  s.drainage = 1;
  s.clay = 1;
  s.iniGwLevel = 4;
  s.readCode = 4;  // a cold start
  s.storageName = "S";
  // The grids that belong to the ponding, drainage and clay switches are added before Build,
  // because the model is constructed there.
  for (const char* g : {"max_ponding_storage", "drainage_depth", "drainage_distance", "clay_depth"}) More(g);
  // Another section header follows directly, so the reader has to stop after its own last value
  // and must not take the header for one.
  ASSERT_EQ(Build(s.Text() + "[next]\n"), 0);
  const unsatzonmodellklasse& m = *soil;
  EXPECT_TRUE(Logged(4, "file unsatzon, compiled at "));
  EXPECT_EQ(m.method, 2);
  EXPECT_EQ(Probe::Settings(m).surfaceWaterInteraction, 2);
  EXPECT_EQ(Probe::Settings(m).pondParameter, 1);
  EXPECT_EQ(Probe::Settings(m).drainageParameter, 1);
  EXPECT_EQ(Probe::Settings(m).clayParameter, 1);
  EXPECT_DOUBLE_EQ(Probe::Settings(m).clayKsat, 1e-8);
  EXPECT_DOUBLE_EQ(Probe::Settings(m).iniGwLevel, 4);
  EXPECT_EQ(Probe::Settings(m).statistics[unsatzon::kStatINFILT].file, "infilt.sta");
  EXPECT_EQ(Probe::Settings(m).outputs[unsatzon::kOutIrrigation].file, "out24.asc");
  EXPECT_EQ(Probe::Settings(m).outputs[unsatzon::kOutSB1].file, "out1.asc");
  EXPECT_EQ(m.storageReadCode, 4);
  // The number after the underscore is the second argument of StorageFileName: 0 for this model, 2
  // in the direct call two lines below.
  EXPECT_EQ(*soil->GetStorageFileName(), "S_0");
  EXPECT_EQ(soil->GetStorageGridCode(), 4);
  EXPECT_EQ(unsatzon::StorageFileName("S", 2), "S_2");
  // The soil model's zone table is the one of its own zone grid.
  EXPECT_EQ(m.zoneTable.zoneCount, 8);
  EXPECT_EQ(soil->GetZoneTable().zoneCount, 8);
  // Codes are stored by zone number starting at 1, and here code and number happen to be equal.
  // Element 0 belongs to no subbasin.
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(Probe::Codes(m)[static_cast<std::size_t>(k)], k);
  // Detail file names get the output directory in front (none here).
  EXPECT_EQ(Probe::Settings(m).detailFiles[unsatzon::kDetailInterflow], "interflow.txt");
  // The model must let go of the control file once it has been read; a handle left set would mean
  // it is still in use after the constructor.
  EXPECT_FALSE(soil->controlFile);
}

// Method 3 needs four values that method 2 does without: the smallest time step, the file and code
// of the sub-step statistic, and the sub-step grid. Leaving them out ends with 17, and the message
// names the first of the four.
TEST_F(UnsatzonTest, DynamicMethodReadsItsFourValues) {
  EightSubbasins();
  ModelSection s;
  s.method = 3;
  ASSERT_EQ(Build(s.Text()), 0);
  EXPECT_DOUBLE_EQ(Probe::Settings(*soil).minDynamicStep, 30);
  EXPECT_EQ(Probe::Settings(*soil).substepsStatistic.file, "substeps.sta");
  EXPECT_EQ(Probe::Settings(*soil).substepsStatistic.code, 1001);
  EXPECT_EQ(Probe::Settings(*soil).substepsGrid.file, "substeps.asc");

  s.dynamicValues = "";
  EXPECT_EQ(Build(s.Text()), 17);
  EXPECT_TRUE(Logged(0, "error in control file, minimum dynamic time step in secounds ; unsatzon_modelnot found!"));
}

// The group rule: every subbasin takes the column of the nearest listed code
// at or below its own, those below the first listed code the first column.
TEST_F(UnsatzonTest, SubbasinsTakeTheValuesOfTheirGroup) {
  // One code list with its kelsqd line and the result for subbasins 1 to 8. The input is
  // multiplied by 60, so 3 becomes 180 and 8 becomes 480.
  struct Case {
    std::string codes, kelsqd;
    std::vector<double> minutes;  // subbasins 1..8
  };
  // With codes 1 4 6 8 and values 1 2 3 4, subbasins 1 to 3 take 60, 4 and 5 take 120, 6 and 7
  // take 180, and 8 takes 240. The last two rows show the lower bound: 0.0005 is raised to 0.001
  // and gives 0.06, while 0.0011 is above it and gives 0.066.
  const std::vector<Case> cases = {
      {"1 8", "3 8", {180, 180, 180, 180, 180, 180, 180, 480}},
      {"3 8", "3 8", {180, 180, 180, 180, 180, 180, 180, 480}},
      // A list that does not begin at the smallest code: subbasin 1 takes
      // the first column, not nothing.
      {"2 8", "3 8", {180, 180, 180, 180, 180, 180, 180, 480}},
      {"1 4 6 8", "1 2 3 4", {60, 60, 60, 120, 120, 180, 180, 240}},
      // The code list may wrap; the values of a parameter stand on its line.
      {"1\n5\n8", "1 2 3", {60, 60, 60, 60, 120, 120, 120, 180}},
      {"8", "0.0005", {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06}},
      {"1 8", "0.001 0.0011", {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.066}},
  };
  EightSubbasins();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes + " / " + c.kelsqd);
    ModelSection s;
    s.codes = c.codes;
    // Counts the separators and adds one, which holds only while the codes in the table are parted
    // by a single space or line break: "1\n5\n8" has two and gives three columns.
    const int columns = static_cast<int>(std::count(c.codes.begin(), c.codes.end(), ' ') +
                                         std::count(c.codes.begin(), c.codes.end(), '\n')) + 1;
    std::string ones;
    // The other five parameter lines need one value per listed code as well; a shorter line would
    // end the build with 10 before kelsqd could be compared.
    for (int j = 0; j < columns; ++j) ones += "1 ";
    s.parameters = {c.kelsqd, ones, ones, ones, ones, ones};
    ASSERT_EQ(Build(s.Text()), 0);
    const std::vector<double>& kelsqd = Probe::Kelsqd(*soil);
    // The expected list starts at 0 and the model's array at 1, hence k - 1. The small tolerance
    // allows for rounding in products such as 0.0011 * 60.
    for (int k = 1; k <= 8; ++k) EXPECT_NEAR(kelsqd[static_cast<std::size_t>(k)], c.minutes[k - 1], 1e-12) << k;
  }
}

// Follows one value of each line into its array. kelsqi is multiplied by 60, kelsqlat is stored as
// its reciprocal, and flussdichte, Q0 and SR_Anteil are kept as given. Subbasin 7 belongs to the
// group of code 1, so it gets 1/4 and not the value of code 8.
TEST_F(UnsatzonTest, SixParameterLinesAndTheirConversions) {
  EightSubbasins();
  ModelSection s;  // codes 1 8: "3 8", "1 1", "0.5 0.5", "4 -1", "0.1 0.2", "0.3 0.4"
  ASSERT_EQ(Build(s.Text()), 0);
  const unsatzonmodellklasse& m = *soil;
  EXPECT_DOUBLE_EQ(Probe::Kelsqi(m)[1], 60);
  EXPECT_DOUBLE_EQ(Probe::Flussdichte(m)[8], 0.5);
  EXPECT_DOUBLE_EQ(Probe::Kelsqlat(m)[7], 0.25);  // 1/4
  EXPECT_DOUBLE_EQ(Probe::Kelsqlat(m)[8], 0);     // -1: baseflow independent of the water table
  EXPECT_DOUBLE_EQ(Probe::Q0(m)[1], 0.1);
  EXPECT_DOUBLE_EQ(Probe::Q0(m)[8], 0.2);
  EXPECT_DOUBLE_EQ(Probe::SR_Anteil(m)[8], 0.4);
  // Compares addresses and not contents: the accessors hand out the model's own arrays, so a
  // caller must count from 1 too and must not keep the pointer longer than the model lives.
  EXPECT_EQ(soil->GetKelsqd(), Probe::Kelsqd(m).data());
  EXPECT_EQ(soil->GetKelsqi(), Probe::Kelsqi(m).data());
}

// Every faulty block gives the same return code 10, so only the message tells the cases apart. In
// "error reading code[n]" the bracket holds the last code accepted, 0 at the start and 5 after "1
// 5"; for a parameter it holds the code whose value could not be read.
TEST_F(UnsatzonTest, BadBlocksEndWithTen) {
  struct Case {
    std::string codes;
    std::vector<std::string> parameters;
    std::string message;
  };
  const std::string path = (dir / "control.ini").string();
  // Two values per line fit the two-code lists. Those lists already fail at a code, so these
  // values are never the cause of the error.
  const std::vector<std::string> two = {"3 8", "1 1", "1 1", "1 1", "1 1", "1 1"};
  const std::vector<Case> cases = {
      {"1 9", two, "error! there is no code 9 (from " + path + ") for a subbasin in unsatzon_model" + kHelp},
      {"0 10", two, "error! there is no code 0 (from " + path + ") for a subbasin in unsatzon_model" + kHelp},
      {"1 12", two, "error! there is no code 12 (from " + path + ") for a subbasin in unsatzon_model" + kHelp},
      {"x 10", two, "error reading code[0] for unsatzon_model" + kHelp},
      // A list that never reaches the largest code reads on into the values.
      {"1 5", {"0.4 0.4", "1 1", "1 1", "1 1", "1 1", "1 1"}, "error reading code[5] for unsatzon_model" + kHelp},
      {"5 3 10", {"1 2 3", "1 1 1", "1 1 1", "1 1 1", "1 1 1", "1 1 1"},
       "error! the code 3 (from " + path + ") for a subbasin in unsatzon_model does not follow the code 5 before it: "
       "the codes have to be given in ascending order" + kHelp},
      {"1 1 10", {"1 2 3", "1 1 1", "1 1 1", "1 1 1", "1 1 1", "1 1 1"},
       "error! the code 1 (from " + path + ") for a subbasin in unsatzon_model does not follow the code 1 before it: "
       "the codes have to be given in ascending order" + kHelp},
      {"1 10", {"3 x", "1 1", "1 1", "1 1", "1 1", "1 1"}, "error reading kelsqd[10] for unsatzon_model" + kHelp},
      {"1 10", {"3 3", "1 x", "1 1", "1 1", "1 1", "1 1"}, "error reading kelsqi[10] for unsatzon_model" + kHelp},
      {"1 10", {"3 3", "1 1", "1 1", "1 1", "1 # x", "1 1"},
       "error reading QB-Red.Faktor[10] for unsatzon_model" + kHelp + "\n"},
      {"1 10", {"3 3", "1 1", "1 1", "1 1", "1 1", "x"},
       "error reading SnowRunoff_fraction[1] for unsatzon_model" + kHelp},
      // A line that ends short (as one does once its comment is taken out)
      // names itself, not a later key whose values ran out.
      {"1 10", {"3\n", "1 1", "1 1", "1 1", "1 1", "1 1"},
       "error reading kelsqd[10] for unsatzon_model: the line of kelsqd holds 1 of its 2 values (one per listed "
       "code, ahead of any other text): \"3\"" + kHelp},
  };
  // Subbasins 1..8 and 10: no subbasin 9.
  SoilZones(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 10, -9999});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    ModelSection s;
    s.codes = c.codes;
    s.parameters = c.parameters;
    ASSERT_EQ(Build(s.Text()), 10);
    EXPECT_TRUE(Logged(0, kBlockError + c.message, true));
  }
}

// A kelsqlat of 0 would be an infinite reciprocal.
TEST_F(UnsatzonTest, ZeroBaseflowRecessionIsRefused) {
  EightSubbasins();
  ModelSection s;
  // Replaces only the kelsqlat line. Its second column belongs to code 8, which is why the message
  // speaks of kelsqlat[8] although the 4 for code 1 is valid.
  s.parameters[unsatzon::kKelsqlat] = "4 0";
  EXPECT_EQ(Build(s.Text()), 10);
  EXPECT_TRUE(Logged(0, kBlockError + "kelsqlat[8] for unsatzon_model is 0: the recession constant of the baseflow "
                                      "must be above 0 (a negative value gives a baseflow that does not depend on "
                                      "the groundwater level)",
                     true));
}

TEST_F(UnsatzonTest, ControlPointChecks) {
  EightSubbasins();  // 2 rows, 4 columns
  // Row 0 is accepted with column 3 as well as with column 0, and "2 4" is the last cell of the
  // grid, so both upper limits are inclusive.
  for (const std::string ok : {"0 0", "0 3", "2 4", "1 1"}) {
    SCOPED_TRACE(ok);
    ModelSection s;
    s.controlPoint = ok;
    EXPECT_EQ(Build(s.Text()), 0);
  }
  ModelSection s;
  s.controlPoint = "3 1";
  EXPECT_EQ(Build(s.Text()), 8);
  EXPECT_TRUE(Logged(0, "in modul unsatzon_model:\nrow index (3) for output-cell must be between 1 and 2 (Input as "
                        "row col) or 0 0 ",
                     true));
  // A negative row fails the same check as one beyond the grid and gives 8; only a column out of
  // range gives 9.
  s.controlPoint = "-1 1";
  EXPECT_EQ(Build(s.Text()), 8);
  s.controlPoint = "1 5";
  EXPECT_EQ(Build(s.Text()), 9);
  EXPECT_TRUE(Logged(0, "in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 (Input "
                        "as row col) ",
                     true));
  // The control point is checked before the method.
  s.method = 4;
  // The column is still 5 here. Method 4 alone would end with 91, so the 9 proves the order of the
  // two checks.
  EXPECT_EQ(Build(s.Text()), 9);
}

TEST_F(UnsatzonTest, MethodIsCheckedAfterValuesFourToEighty) {
  EightSubbasins();
  const std::string invalid = "in modul unsatzon_model:\ninvalid method (";
  const std::string possible =
      ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences with "
      "dynamically calculated timestep\n";
  // The methods next to the valid 2 and 3 on either side. Had the block been read first, the code
  // "x" would have ended the build with 10 instead of 91.
  for (const int method : {1, 4}) {
    ModelSection s;
    s.method = method;
    s.codes = "x";  // the block is never reached
    EXPECT_EQ(Build(s.Text()), 91);
    EXPECT_TRUE(Logged(0, invalid + std::to_string(method) + possible, true));
  }
  // A value missing among them is reported first.
  ModelSection s;
  s.method = 1;
  std::string text = s.Head();
  // Cuts the section just before the name of the irrigation grid. Method 1 is invalid too, but the
  // missing value is met first, so 17 is returned and not 91.
  text = text.substr(0, text.find("out24.asc"));
  EXPECT_EQ(Build(text), 17);
  EXPECT_TRUE(Logged(0, "error in control file, name of the IRRIG-Grids in ; unsatzon_modelnot found!"));
  // A statistics line needs its code as well.
  text = s.Text();
  // Removes the code after the file name; 9 is the length of "gwn.sta 0". The message names the
  // file although the missing part is its code, because both are read as one entry.
  text.replace(text.find("gwn.sta 0"), 9, "gwn.sta");
  EXPECT_EQ(Build(text), 17);
  EXPECT_TRUE(Logged(0, "error in control file, name of the GWNstatfiles in ; unsatzon_modelnot found!"));
}

// Switched off, only the switch and the time step are read.
TEST_F(UnsatzonTest, SwitchedOffReadsNothingMore) {
  EightSubbasins();
  // A section of just two values is complete when the switch is 0. Nothing is sized or linked
  // afterwards, so the parameter arrays stay empty and the zone table has no index.
  ASSERT_EQ(Build("[unsatzon_model]\n0\n60\n"), 0);
  EXPECT_EQ(soil->IsActive(), 0);
  EXPECT_TRUE(Probe::Kelsqd(*soil).empty());
  EXPECT_EQ(soil->GetZoneTable().zoneIndex, nullptr);
  EXPECT_FALSE(Logged(4, "file unsatzon"));
  // Starts at -1 so that the 0 checked below must have been set by InitTracers, which has to
  // return normally for a model that is switched off.
  int e = -1;
  soil->InitTracers(e, 0, nullptr, nullptr, 0);
  EXPECT_EQ(e, 0);
}

TEST_F(UnsatzonTest, LayeredSnowSection) {
  EightSubbasins();
  // Absent, or switched off (nothing after the switch is read): no layered snow.
  for (const std::string& extra : {std::string(), std::string("[LayeredSnowModel]\n0\nnot a number\n")}) {
    // In the second round "not a number" follows the switch 0. A reader that went on past the
    // switch would stumble over it, and Build would not return 0.
    ASSERT_EQ(Build(ModelSection().Text() + extra), 0) << extra;
    EXPECT_FALSE(soil->IsLayeredSnowActive());
    EXPECT_EQ(Probe::LayeredSnow(*soil).soilFreezeEffect, 0.0);
    EXPECT_EQ(Probe::LayeredSnow(*soil).waterHoldingCapacity, 0.1);
    EXPECT_FALSE(soil->controlFile);
  }
  // On without heat transport: 1041 with its text.
  EXPECT_EQ(Build(ModelSection().Text() + "[LayeredSnowModel]\n1\n"), 1041);
  // The log holds its text in escaped form, so the expected text with its line breaks goes through
  // the same Escape before the search.
  EXPECT_TRUE(Log().find(diagstream::Escape("ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                        "[heat_transfer] must be used as well.\nIt is currently not implemented to rout water "
                        "through the snow without accounting\nfor the temperature of the snow pack. So you need to "
                        "either switch heat_transfer on or LayeredSnowModel off\n-----------------\n")) != std::string::npos);
}

TEST_F(UnsatzonTest, ReadCodeOneWithoutAStateFileEndsWith64) {
  EightSubbasins();
  ASSERT_EQ(Build(ModelSection().Text()), 0);
  // Set after the build, because a read code of 1 in the section would already make the
  // constructor read state grids. This way InitTracers alone meets the missing state file.
  soil->storageReadCode = 1;
  int e = -1;
  soil->InitTracers(e, 0, nullptr, nullptr, 0);
  EXPECT_EQ(e, 64);
  EXPECT_TRUE(Logged(0, "error opening storage content file storage.ftz_0"));
}

TEST_F(UnsatzonTest, WaterInputAtTheTopOfTheColumns) {
  struct Case {
    std::vector<std::string> present;
    bool interceptionFirst;
    std::string chosen;
  };
  // With the flag true the order of preference is snowcover_outflow, throughfall0, precipitation;
  // with false the first two change places. Precipitation is taken only when neither of the others
  // exists.
  const std::vector<Case> cases = {
      {{"precipitation", "throughfall0", "snowcover_outflow"}, true, "snowcover_outflow"},
      {{"precipitation", "throughfall0"}, true, "throughfall0"},
      {{"precipitation"}, true, "precipitation"},
      {{"precipitation", "snowcover_outflow", "throughfall0"}, false, "throughfall0"},
      {{"precipitation", "snowcover_outflow"}, false, "snowcover_outflow"},
      {{"precipitation"}, false, "precipitation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The grids have to start afresh in each round. A snowcover_outflow left from the first case
    // would be chosen in the third, which expects precipitation.
    EightSubbasins();
    for (const std::string& n : c.present) More(n);
    ASSERT_EQ(Build(ModelSection().Text()), 0);
    soil->SetInfiltrationInput(c.interceptionFirst);
    EXPECT_EQ(Probe::InfiltrationInput(*soil), table[static_cast<std::size_t>(soil->FindGrid(c.chosen, false))].grid);
    // Chosen once.
    double** first = Probe::InfiltrationInput(*soil);
    // The opposite flag must not change the grid. In the first case, where all three exist, a new
    // choice would move from snowcover_outflow to throughfall0.
    soil->SetInfiltrationInput(!c.interceptionFirst);
    EXPECT_EQ(Probe::InfiltrationInput(*soil), first);
  }
  EightSubbasins();
  ASSERT_EQ(Build(ModelSection().Text()), 0);
  // None of the three grids exists now, and the model cannot run without water at the top of its
  // columns, so this is a fatal error and not a null pointer.
  EXPECT_EQ(CodeOf([&] { soil->SetInfiltrationInput(false); }), 33);
}

// Only Build has run, not InitTracers, so the runoff arrays do not exist yet. Asking an active
// model for one is fatal with 57, and the message names the array.
TEST_F(UnsatzonTest, RunoffArraysOfAnActiveModelMustExist) {
  EightSubbasins();
  ASSERT_EQ(Build(ModelSection().Text()), 0);
  const std::string tail = " not initialized (may be, tracer module not linked? -> programmers error!)";
  EXPECT_EQ(CodeOf([&] { soil->GetQg(); }), 57);
  EXPECT_TRUE(Logged(0, "Qg" + tail, true));
  EXPECT_EQ(CodeOf([&] { soil->GetQD(); }), 57);
  EXPECT_TRUE(Logged(0, "QD" + tail, true));
  EXPECT_EQ(CodeOf([&] { soil->GetQI(); }), 57);
  EXPECT_TRUE(Logged(0, "QI" + tail, true));
  EXPECT_EQ(CodeOf([&] { soil->GetQBb(); }), 57);
  EXPECT_TRUE(Logged(0, "QBb" + tail, true));
  // The river table exists only with groundwater flow.
  EXPECT_EQ(soil->GetRiverTable(), nullptr);
}

TEST(SubbasinBlock, GroupColumnsAndCodeChecks) {
  std::vector<zonerecord> zones(5);
  const double zoneCodes[] = {0, 2, 3, 7, 9};
  for (int k = 1; k <= 4; ++k) zones[static_cast<std::size_t>(k)].code = zoneCodes[k];
  // The result holds the column for each zone number, with element 0 unused. For the list 3 9,
  // zone code 2 lies below the first entry and takes column 0, as 3 and 7 do, and 9 takes column
  // 1.
  EXPECT_EQ(unsatzon::ValueColumns(zones.data(), 4, {3, 9}), (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(unsatzon::ValueColumns(zones.data(), 4, {2, 7, 9}), (std::vector<int>{0, 0, 0, 1, 2}));
  EXPECT_EQ(unsatzon::ValueColumns(zones.data(), 4, {9}), (std::vector<int>{0, 0, 0, 0, 0}));
  // Looks up a zone number by its code, with 0 for a code that has no zone: index[7] is 3 and
  // index[4] stays 0.
  std::vector<int> index(10, 0);
  for (int k = 1; k <= 4; ++k) index[static_cast<std::size_t>(zoneCodes[k])] = k;
  using unsatzon::ListedCode;
  EXPECT_EQ(unsatzon::CheckListedCode(3, 2, index, 9), ListedCode::Ok);
  EXPECT_EQ(unsatzon::CheckListedCode(4, 3, index, 9), ListedCode::NoZone);
  // Codes 10 and -2 lie outside the ten elements of the index, so the range must be checked before
  // the lookup. Code 3 after 7 does exist and fails only because of the order.
  EXPECT_EQ(unsatzon::CheckListedCode(10, 3, index, 9), ListedCode::NoZone);
  EXPECT_EQ(unsatzon::CheckListedCode(-2, 0, index, 9), ListedCode::NoZone);
  EXPECT_EQ(unsatzon::CheckListedCode(3, 7, index, 9), ListedCode::NotAscending);
  EXPECT_DOUBLE_EQ(unsatzon::StorageConstantMinutes(0.0005), 0.06);
  EXPECT_DOUBLE_EQ(unsatzon::StorageConstantMinutes(2), 120);
  EXPECT_DOUBLE_EQ(unsatzon::RecessionReciprocal(-1), 0);
  EXPECT_DOUBLE_EQ(unsatzon::RecessionReciprocal(4), 0.25);
}

}  // namespace
