// The soil model's set-up after its section: [heat_transfer],
// [unsatzon_tuning] and [permafrost], the start state of the columns, the
// derived grids, the glacier shares, lakes and ponds, the control point and
// the start summaries, and the coupling to an external groundwater table.
#include <cmath>
#include <cstring>
#include <fstream>

#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"

namespace test_unsatzon_state {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::CodeOf;
using unsatzontest::HeatSection;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;

std::string ReadText(const std::string& path) { return testfiles::ReadFile(path); }

class SoilStateTest : public UnsatzonTest {
 protected:
  // One subbasin of 3 x 2 cells.
  void SetUp() override {
    UnsatzonTest::SetUp();
    SoilZones(3, 2, {1, 1, 1, 1, 1, 1});
  }
  ModelSection Section(const std::string& codes = "1", const std::string& values = "1") {
    ModelSection s;
    s.codes = codes;
    s.parameters.assign(6, values);
    return s;
  }
  double At(uz::SoilGrid g, int r = 1, int c = 1) { return Probe::Grid(*soil, g)[r][c]; }
};

TEST_F(SoilStateTest, HeatTransferSettings) {
  // Without the section the defaults hold and the soil table stays.
  ASSERT_EQ(Build(Section().Text()), 0);
  EXPECT_FALSE(soil->IsHeatTransferActive());
  EXPECT_DOUBLE_EQ(Probe::Heat(*soil).dTModFactor, 1.22);
  EXPECT_DOUBLE_EQ(soils[1].DryDensity[1], -1.0);
  EXPECT_DOUBLE_EQ(Probe::Tuning(*soil).maxError, 1e-5);
  EXPECT_DOUBLE_EQ(Probe::Tuning(*soil).maxIterations, 100);

  EXPECT_EQ(Build(Section().Text() + HeatSection("x dTModKmin\n")), 17);
  EXPECT_TRUE(Logged(0, "error in control file,  dTModKmin ; unsatzon_modelnot found!"));
  // Heat transport needs the air temperature.
  EXPECT_EQ(Build(Section().Text() + HeatSection()), 33);

  More("temperature", 5);
  for (int c = 1; c <= 3; ++c) elevation[1][c] = 1500;
  ASSERT_EQ(Build(Section().Text() + HeatSection()), 0);
  EXPECT_TRUE(soil->IsHeatTransferActive());
  EXPECT_EQ(Probe::Heat(*soil).method, 2);
  EXPECT_DOUBLE_EQ(Probe::Heat(*soil).dTModLongestStep, 1800);
  EXPECT_EQ(Probe::Heat(*soil).temperatureDetailFile, "temper.txt");
  EXPECT_TRUE(Probe::InitialSoilTemperaturesDue(*soil));
  EXPECT_NEAR(At(uz::kLowerBoundaryTemperature), 1.5, 1e-12);
  EXPECT_NEAR(At(uz::kLowerBoundaryTemperature, 2, 1), 12 - 0.007 * 1000, 1e-12);
  // Written once by the process, here as single-precision binary (12 header values, then the cells).
  const std::string written = ReadText("T_Lower_Boundary_Condition_000");
  ASSERT_EQ(written.size(), (12 + 6) * sizeof(float));
  float first = 0;
  std::memcpy(&first, written.data() + 12 * sizeof(float), sizeof first);
  EXPECT_FLOAT_EQ(first, 1.5f);
  EXPECT_TRUE(Probe::StackOf(*soil, uz::kSoilTemperature));
  // Dry values and the frozen conductivity come from the section.
  EXPECT_DOUBLE_EQ(soils[1].DryDensity[2], 1500);
  EXPECT_DOUBLE_EQ(soils[1].DryHeatCapacity[1], 800);
  EXPECT_DOUBLE_EQ(soils[1].DryThermalConduct[3], 0.58);
  EXPECT_DOUBLE_EQ(soils[1].KMinFrozenSoil, 1e-10);
  EXPECT_DOUBLE_EQ(soils[1].LiquidShareTable[1][0], 1.0);  // the freezing curve exists
}

TEST_F(SoilStateTest, AGivenLowerBoundaryIsUsed) {
  More("temperature", 5);
  double** given = More("T_Lower_Boundary_Condition", 4);
  More("HeatFlux_Lower_Boundary_Condition", 0.06);
  ASSERT_EQ(Build(Section().Text() + HeatSection()), 0);
  EXPECT_EQ(Probe::LowerBoundaryTemperature(*soil), given);
  EXPECT_TRUE(Probe::HeatFluxLowerBoundary(*soil));
  EXPECT_FALSE(std::filesystem::exists("T_Lower_Boundary_Condition_000"));
}

TEST(TuningLines, CarriageReturnAndLineFeedRule) {
  struct Case {
    std::string line;
    bool counts;
    double maxError, maxIterations;
  };
  const std::vector<Case> cases = {
      {"max_error = 1e-4\r\n", true, 1e-4, 100},
      {"max_iterations = 250.5\r\n", true, 1e-5, 250.5},
      {"max_error and max_iterations = 3\r\n", true, 3, 100},
      {"max_error = 1e-4\n", false, 1e-5, 100},
      {"\r\n", false, 1e-5, 100},
      {"max_error 1e-4\r\n", true, 1e-5, 100},  // no "=": not a number
      {"[next_section]\r\n", true, 1e-5, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    unsatzon::TuningSettings t;
    EXPECT_EQ(unsatzon::TuningLineCounts(c.line), c.counts);
    if (c.counts) unsatzon::ApplyTuningLine(c.line, t);
    EXPECT_DOUBLE_EQ(t.maxError, c.maxError);
    EXPECT_DOUBLE_EQ(t.maxIterations, c.maxIterations);
  }
}

TEST_F(SoilStateTest, TuningSection) {
  ASSERT_EQ(Build(Section().Text() + "[unsatzon_tuning]\r\nmax_error = 1e-4\r\n[x]\r\nmax_iterations = 7\r\n\r\n"),
            0);
  EXPECT_DOUBLE_EQ(Probe::Tuning(*soil).maxError, 1e-4);
  EXPECT_DOUBLE_EQ(Probe::Tuning(*soil).maxIterations, 7);  // read on into the next section
  const std::string warning = "the section [unsatzon_tuning] in ";
  EXPECT_FALSE(Logged(2, warning));
  ASSERT_EQ(Build(Section().Text() + "[unsatzon_tuning]\nmax_error = 1e-4\n"), 0);
  EXPECT_DOUBLE_EQ(Probe::Tuning(*soil).maxError, 1e-5);
  EXPECT_TRUE(Logged(2, warning));
}

TEST_F(SoilStateTest, PermafrostConductivityOnlyWithItsThreeGrids) {
  const std::string permafrost = "[permafrost]\n1\n2\n3\nthaw.asc 0\n2e-9 reduced k_sat\n";
  More("PermafrostThawDepth");
  More("SnowFreeDaysGrid");
  ASSERT_EQ(Build(Section().Text() + permafrost), 0);
  EXPECT_DOUBLE_EQ(Probe::PermafrostKsat(*soil), 1e-9);
  EXPECT_EQ(Probe::PermafrostThawDepth(*soil), nullptr);
  More("ThawCoeffPermaFrost");
  ASSERT_EQ(Build(Section().Text() + permafrost), 0);
  EXPECT_DOUBLE_EQ(Probe::PermafrostKsat(*soil), 2e-9);
  EXPECT_EQ(Probe::PermafrostThawDepth(*soil), GridNamed("PermafrostThawDepth"));
  EXPECT_EQ(Build(Section().Text()), 17);  // needed but missing
  EXPECT_TRUE(Logged(0, "error in control file, [permafrost]; (EOF)not found!"));
  // With heat transport the section is not read.
  More("temperature");
  EXPECT_EQ(Build(Section().Text() + HeatSection()), 0);
}

TEST_F(SoilStateTest, ColdStartPlacesTheTable) {
  struct Case {
    int layers;
    double iniGwLevel;
    double level;
  };
  for (const Case c : {Case{10, 4, 3}, Case{5, 2, 3}, Case{5, 1, 5}}) {
    SCOPED_TRACE(c.layers);
    SoilZones(3, 2, {1, 1, 1, 1, 1, 1}, c.layers);
    ModelSection s = Section();
    s.iniGwLevel = c.iniGwLevel;
    ASSERT_EQ(Build(s.Text()), 0);
    EXPECT_EQ(At(uz::kGwLevel), c.level);
    const int g = static_cast<int>(c.level);
    EXPECT_NEAR(At(uz::kGwDistance, 2, 3), -0.5 * g, 1e-12);
    const double* theta = Probe::StackOf(*soil, uz::kTheta)[1][1];
    EXPECT_DOUBLE_EQ(At(uz::kGwTheta), theta[g]);
    for (int k = g + 1; k <= c.layers; ++k) EXPECT_DOUBLE_EQ(theta[k], soils[1].theta_sat[1]);
    EXPECT_LT(theta[1], soils[1].theta_sat[1]);
    const double* h = Probe::StackOf(*soil, uz::kGeodeticHeads)[2][2];
    EXPECT_DOUBLE_EQ(h[0], 1000);
    EXPECT_DOUBLE_EQ(h[c.layers], 1000 - 0.5 * c.layers);
  }
  ModelSection s = Section();
  s.iniGwLevel = 0;
  EXPECT_EQ(Build(s.Text()), 10);
  EXPECT_TRUE(Logged(0, "\n-----------------error------------\n ini_gw_level   (0) for unsatzon_model must be above 0"));
}

TEST_F(SoilStateTest, GivenTableSetsTheLayersAbove) {
  // Read code 2 reads the GWSTAND grid ("out8.asc") and derives the water contents.
  std::ofstream("out8.asc") << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                               "-1.5 -0.3 -4\n-0.7 -0.1 -1.5\n";
  domain.cellsize = 100;
  ModelSection s = Section();
  s.readCode = 2;
  ASSERT_EQ(Build(s.Text()), 0);
  // g = 2, 0, 3 (the column is 1.5 m deep: no layer below the table) and 1, 0, 2.
  EXPECT_EQ(At(uz::kGwLevel, 1, 1), 2);
  EXPECT_EQ(At(uz::kGwLevel, 1, 2), 1);
  EXPECT_EQ(At(uz::kGwLevel, 1, 3), 3);
  EXPECT_EQ(At(uz::kGwLevel, 2, 1), 1);
  EXPECT_DOUBLE_EQ(At(uz::kGwDistance, 1, 3), -4);  // given tables stay
  const double* deep = Probe::StackOf(*soil, uz::kTheta)[1][3];
  // The reference of the suctions is the given table, 4 m down.
  EXPECT_NEAR(deep[3], soils[1].ThetaFromSuction(3, -1.25 + 4), 1e-12);
  const double* wet = Probe::StackOf(*soil, uz::kTheta)[1][2];
  for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(wet[k], soils[1].theta_sat[1]);
}

TEST_F(SoilStateTest, DrainsSlopeAndOptionTag) {
  SoilZones(3, 2, {1, 1, 1, 1, 1, 1}, 5);
  for (soilentry& s : soils)
    if (!s.thickness.empty()) std::fill(s.thickness.begin(), s.thickness.end(), 0.2);
  double** depth = More("drainage_depth", 0.5);
  More("drainage_distance", 10);
  depth[1][2] = 0.01;
  depth[2][3] = 3.0;  // below the 1-m column
  More("max_ponding_storage", 0.02);
  More("clay_depth");
  More("flow_times", 1);
  Fill("slope_angle", 45);
  ModelSection s = Section();
  s.drainage = s.pond = s.clay = 1;
  s.surfaceWater = 2;
  ASSERT_EQ(Build(s.Text()), 0);
  EXPECT_EQ(At(uz::kDrainageLevel), 3);
  EXPECT_EQ(At(uz::kDrainageLevel, 1, 2), 0);
  EXPECT_EQ(At(uz::kDrainageLevel, 2, 3), 5);
  EXPECT_TRUE(Logged(2, "in unsatzon_model the drain of 1 cells lies deeper than their soil column"));
  EXPECT_DOUBLE_EQ(At(uz::kTanBeta), 45 * 3.141592653 / 180);
  EXPECT_EQ(Probe::OptionTag(*soil), "+ft,+srf2,+dr,+cl,+po,");
  EXPECT_DOUBLE_EQ(GridNamed("max_ponding_storage")[1][1], 20);  // mm
  EXPECT_FALSE(Logged(3, "\n------------------------------------------------------------------------\n\nWarning! "
                         "There was no flow travel time grid"));
  // Registered in order from the first free entry.
  const int first = soil->FindGrid("groundwater_distance", false);
  EXPECT_EQ(first, nextGrid);
  EXPECT_EQ(soil->FindGrid("ponding_storage", false), first + 1);
  EXPECT_EQ(soil->FindGrid("geodetic_heads", false), 0);  // a stack without a grid
  EXPECT_EQ(table[static_cast<std::size_t>(first + 2)].internalName, "geodetic_heads");
  EXPECT_EQ(table[static_cast<std::size_t>(first + 2)].levelCount, 5);

  ASSERT_EQ(Build(Section().Text()), 0);
  EXPECT_EQ(Probe::OptionTag(*soil), "+ft,");
}

TEST_F(SoilStateTest, NoFlowTimesGridIsReported) {
  ASSERT_EQ(Build(Section().Text()), 0);
  EXPECT_EQ(Probe::OptionTag(*soil), "");
  EXPECT_TRUE(Logged(3, "\n------------------------------------------------------------------------\n\nWarning! "
                        "There was no flow travel time grid for surface runoff read in\n"));
}

TEST_F(SoilStateTest, GlacierShares) {
  More("GlacierMassBalance");
  EXPECT_EQ(Build(Section().Text()), 33);
  EXPECT_TRUE(Logged(0, "\n---------------- !!! ERROR !!!  --------------------------\nice_firn not found in memory"));
  double** cells = More("GlacierizedCells");
  cells[1][1] = 0.25;
  cells[2][3] = 1;
  ModelSection s = Section();
  ASSERT_EQ(Build(s.Text()), 0);
  ASSERT_EQ(Probe::GlacierSubbasins(*soil).size(), 2u);
  EXPECT_EQ(Probe::GlacierSubbasins(*soil)[1].hasGlacier, 1);
  EXPECT_DOUBLE_EQ(Probe::GlacierSubbasins(*soil)[1].glaciated, 1.25);
  EXPECT_DOUBLE_EQ(Probe::GlacierSubbasins(*soil)[1].unglaciated, 0.75 + 4);
  // The "_immo" statistic needs a "." in the SB_2 file name.
  std::string text = s.Text();
  text.replace(text.find("sb2.sta"), 7, "sb2");
  EXPECT_EQ(Build(text), 103);
}

TEST_F(SoilStateTest, ControlPointFilesAndStartLines) {
  ModelSection s = Section();
  s.controlPoint = "2 3";
  ASSERT_EQ(Build(s.Text()), 0);
  EXPECT_EQ(ReadText("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t\n");
  EXPECT_EQ(ReadText("etr.txt"),
            "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n");
  EXPECT_EQ(ReadText("other.txt"),
            "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
            "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  ASSERT_EQ(Probe::DetailBuffers(*soil).size(), 6u);
  EXPECT_EQ(Probe::DetailBuffers(*soil)[uz::kDetailHead].capacity, 2097152u / (4 * 8 + 32));
  EXPECT_EQ(Probe::DetailBuffers(*soil)[uz::kDetailOther].slots, 6 + 19);

  // The start lines: the column water of the control cell and the mean of all cells.
  double sum = 0, cell = 0;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      double column = 0;
      for (int k = 1; k <= 3; ++k) column += Probe::StackOf(*soil, uz::kTheta)[r][c][k] * 0.5;
      sum += column;
      if (r == 2 && c == 3) cell = column;
    }
  const std::string log = ReadText("modell_0.log");
  char expected[300];
  std::snprintf(expected, sizeof expected, "soil water content (for control point r=2 c=3) at model-start: %lf mm\n",
                cell * 1000);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  std::snprintf(expected, sizeof expected,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\nmean soil water content for "
                "unglacierized or only partly unglacierized cells at model-start: %lf m^3/m^2\n",
                sum / 6, sum / 6);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(SoilStateTest, LakesAndPonds) {
  // Without a lake grid the control file is not read for [lake_model].
  ASSERT_EQ(Build(Section().Text()), 0);
  EXPECT_TRUE(Logged(3, "no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for unsatzon_model."));

  double** lakes = More("lake_codes", -1);
  lakes[1][1] = 3;
  lakes[1][2] = 0;
  EXPECT_EQ(Build(Section().Text() + "[lake_model]\n1 switch\n2 method\n"), 215);
  EXPECT_TRUE(Logged(1, "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method "
                        "for [lake_model].\npond_use must be set in unsatzon_model\n"));

  // The set-up turns the maximum ponding into mm in place: every build starts from m.
  More("max_ponding_storage");
  const auto build = [&](const std::string& text) {
    Fill("max_ponding_storage", 0.05);  // m
    Fill("[elevation_model]", 1000);
    Fill("slope_angle", 10);
    return Build(text);
  };
  ModelSection s = Section();
  s.pond = 1;
  ASSERT_EQ(build(s.Text() + "[lake_model]\n1 switch\n3 method\n"), 215);
  // A cold start resets every lake cell.
  ASSERT_EQ(build(s.Text() + "[lake_model]\n1 switch\n1 method\n"), 0);
  EXPECT_EQ(At(uz::kGwLevel, 1, 1), 1);
  EXPECT_EQ(At(uz::kGwDistance, 1, 2), 0);
  EXPECT_DOUBLE_EQ(Probe::StackOf(*soil, uz::kTheta)[1][1][2], soils[1].theta_sat[2]);
  EXPECT_NE(At(uz::kGwLevel, 1, 3), 1);  // not a lake
  EXPECT_DOUBLE_EQ(elevation[1][1], 1000);

  // A restart resets only lake cells holding ponded water above the method's threshold.
  for (const int method : {1, 2}) {
    SCOPED_TRACE(method);
    s.readCode = 4;
    ASSERT_EQ(build(s.Text() + "[lake_model]\n0 switch\n"), 0);
    Probe::Grid(*soil, uz::kPonding)[1][1] = 0.5;
    Probe::Grid(*soil, uz::kPonding)[1][2] = 1.5;
    WriteControl(s.Text() + "[lake_model]\n1 switch\n" + std::to_string(method) + " method\n");
    const double before = At(uz::kGwLevel, 1, 1);
    Probe::InitLakes(*soil, "[lake_model]");
    EXPECT_EQ(At(uz::kGwLevel, 1, 1), method == 2 ? 1 : before);  // 0.5 mm: above 0.3, not above 1
    EXPECT_EQ(At(uz::kGwLevel, 1, 2), 1);
    // Method 2 lowers every lake cell by its maximum ponding (mm to m).
    EXPECT_DOUBLE_EQ(elevation[1][1], method == 2 ? 1000 - 0.05 : 1000);
    EXPECT_DOUBLE_EQ(elevation[1][2], method == 2 ? 1000 - 0.05 : 1000);
    EXPECT_DOUBLE_EQ(GridNamed("slope_angle")[1][2], method == 2 ? 0 : 10);  // reset cells lose their slope
    EXPECT_DOUBLE_EQ(GridNamed("slope_angle")[1][3], 10);                   // not a lake
  }
}

TEST_F(SoilStateTest, FillablePoreVolumeAndExternalTable) {
  // Three layers of 0.5 m with 0.1 between saturation and field capacity.
  for (int k = 1; k <= 3; ++k) soils[1].theta_sat[static_cast<std::size_t>(k)] = soils[1].FieldCapacity(k) + 0.1;
  std::vector<irrigationentry> irrigation(2);
  More("irrigation_codes", 1);
  irrigation[1].psi_dry = 10;
  irrigation[1].psi_wet = 1;
  WriteControl(Section().Text());
  int e = -1;
  soil = std::make_unique<unsatzonmodellklasse>(e, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr, nullptr,
                                                nullptr, 1, &irrigation);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(Probe::OptionTag(*soil), "+ir,");
  EXPECT_NEAR(At(uz::kSBLow), soils[1].ThetaFromSuction(2, 10), 1e-12);
  EXPECT_NEAR(At(uz::kSBHigh), soils[1].ThetaFromSuction(2, 1), 1e-12);
  EXPECT_DOUBLE_EQ(At(uz::kETR2ETP), 1);
  Probe::Grid(*soil, uz::kGwLevel)[1][1] = 1;
  Probe::Grid(*soil, uz::kGwLevel)[1][2] = 3;
  soil->CalcFillablePoreVolume();
  EXPECT_NEAR(At(uz::kMaxPumping), 100, 1e-9);
  EXPECT_DOUBLE_EQ(At(uz::kMaxPumping, 1, 2), 0);

  // An external table equal to the current one, one below the column, and none.
  double** table = Probe::Grid(*soil, uz::kGWTableExtern);
  const double current = At(uz::kGwDistance, 2, 1) + 1000;
  table[2][1] = current;
  table[2][2] = 900;
  table[2][3] = -9999;
  Probe::Grid(*soil, uz::kBaseflow)[2][1] = Probe::Grid(*soil, uz::kBaseflow)[2][3] = 5;
  const double levelKept = At(uz::kGwLevel, 2, 3);
  soil->AdjustToGroundwaterLevel(60);
  EXPECT_TRUE(Probe::ExternalGroundwaterTable(*soil));
  EXPECT_DOUBLE_EQ(At(uz::kBalance, 2, 1), 0);
  EXPECT_DOUBLE_EQ(At(uz::kBaseflow, 2, 1), 0);
  EXPECT_DOUBLE_EQ(table[2][2], 1000 - 1.5);
  EXPECT_DOUBLE_EQ(At(uz::kGwDistance, 2, 2), -1.5);
  EXPECT_EQ(At(uz::kGwLevel, 2, 2), 3);
  EXPECT_LT(At(uz::kBalance, 2, 2), 0);
  EXPECT_DOUBLE_EQ(At(uz::kBalance, 2, 3), 0);
  EXPECT_DOUBLE_EQ(At(uz::kBaseflow, 2, 3), 5);
  EXPECT_EQ(At(uz::kGwLevel, 2, 3), levelKept);
}

}  // namespace

namespace test_unsatzon_state {

using unsatzontest::LayeredSnowSection;
using unsatzontest::SnowType;

TEST_F(SoilStateTest, LayeredSnowTypesAndAFreshPack) {
  More("temperature", -2);
  const auto build = [&](const std::string& types) {
    return Build(Section().Text() + HeatSection() + LayeredSnowSection() + "[LayeredSnowProperties]\n" + types);
  };
  const std::string twoTypes = "2\n" + SnowType(7, "3") + SnowType(9, "3");
  // The snow model's grids the column writes must exist.
  EXPECT_EQ(build(twoTypes), 33);
  EXPECT_NE(Log().find("rain_fraction not found in memory"), std::string::npos);
  for (const std::string& g : unsatzontest::SnowModelGrids()) More(g);
  // Layer counts differ; an entry in the old line syntax.
  EXPECT_EQ(build("2\n" + SnowType(7, "3") + SnowType(9, "2")), 30);
  EXPECT_TRUE(Logged(0, "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 2 "
                        "layers, but snow type 1: 3 layers)"));
  EXPECT_EQ(build("1\n1 0.1 1e-4 0.9 0.02\n"), 30);
  EXPECT_TRUE(Logged(0, "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax"));

  // The whole set-up builds with the pack on; the readers also run by hand on a model built without it.
  EXPECT_EQ(build(twoTypes), 0);
  EXPECT_TRUE(soil->IsLayeredSnowActive());
  EXPECT_EQ(Probe::SnowLevels(*soil), 3);
  ASSERT_EQ(Build(Section().Text() + HeatSection() + "[LayeredSnowProperties]\n" + twoTypes), 0);
  Probe::LayeredSnow(*soil).layeredSwitch = 1;
  Probe::ReadLayeredSnowProperties(*soil);
  Probe::InitLayeredSnow(*soil);
  const unsatzonmodellklasse& m = *soil;
  const int nS = 3;
  ASSERT_EQ(Probe::SnowLevels(m), nS);
  EXPECT_EQ(Probe::SnowTypes(m)[0].code, 2);
  EXPECT_EQ(Probe::SnowTypes(m)[0].count, nS);
  EXPECT_EQ(Probe::SnowTypes(m)[2].code, 2);  // its position, not the code of its block
  // Made for heat transport like the soil types.
  EXPECT_DOUBLE_EQ(Probe::SnowTypes(m)[1].DryDensity[1], 1500);
  EXPECT_FALSE(Probe::SnowTypes(m)[1].LiquidShareTable.Empty());
  unsatzon::SnowStacks& s = Probe::SnowStacks(*soil);
  for (int r = 1; r <= domain.nrows; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      EXPECT_EQ(s.upperIndex[r][c], nS);
      const double ground = Probe::StackOf(*soil, uz::kGeodeticHeads)[r][c][0];
      for (int i = 1; i <= nS; ++i) {
        EXPECT_NEAR(s.Of(uz::kSnowGeodetic)[r][c][i], ground + 0.1 * (nS - i), 1e-12) << i;
        EXPECT_DOUBLE_EQ(s.Of(uz::kSnowTheta)[r][c][i], 0.02);
        EXPECT_EQ(s.Of(uz::kSnowSolid)[r][c][i], 0.0);
        EXPECT_EQ(s.Of(uz::kSnowQDown)[r][c][i], 0.0);
        for (uz::SnowStack k : {uz::kSnowThickness, uz::kSnowDensity, uz::kSnowTemperature})
          EXPECT_EQ(s.Of(k)[r][c][i], -9999);
      }
      // Heads: the centre height less the suction of the residual content.
      EXPECT_NEAR(s.Of(uz::kSnowHeads)[r][c][2],
                  ground + 0.1 + 0.05 - Probe::SnowTypes(m)[1].SuctionFromTheta(2, 0.02), 1e-12);
    }
  // The first step's snow temperatures: the air (-2) at the snow surface,
  // the top soil layer (still 0) at its base.
  EXPECT_TRUE(Probe::SnowTemperaturesDue(*soil));
  s.Of(uz::kSnowSolid)[1][1][nS] = 5;
  s.Of(uz::kSnowThickness)[1][1][nS] = 0.05;
  Probe::InitSnowTemperatures(*soil);
  EXPECT_EQ(s.upperIndex[1][1], nS);
  EXPECT_EQ(s.upperIndex[1][2], nS + 1);
  EXPECT_NEAR(s.Of(uz::kSnowTemperature)[1][1][nS], -1.0, 1e-9);
  for (int i = 0; i < nS; ++i) EXPECT_EQ(s.Of(uz::kSnowTemperature)[1][1][i], -9999);

  // A restart reads the stacks: each must have nS levels.
  soil->storageReadCode = 3;
  Probe::LayeredSnow(*soil).outputs[uz::kSnowTheta].file = "thsnow.stack";
  Probe::LayeredSnow(*soil).outputs[uz::kSnowGeodetic].file = "hgsnow.stack";
  const GridFormats ascii{.ascii = true};
  soil->WriteStack("thsnow.stack", s.Of(uz::kSnowTheta), nS - 1, ascii);
  EXPECT_EQ(CodeOf([&] { Probe::InitLayeredSnow(*soil); }), 13);
  EXPECT_TRUE(Logged(0, "wrong number of snow levels in stack thsnow.stack (there are 2 level, it must be 3"));
  soil->WriteStack("thsnow.stack", s.Of(uz::kSnowTheta), nS, ascii);
  const Domain& d = soil->domain;
  Stack deeper = soil->matrix3d(1, d.nrows, 1, d.ncols, nS + 1, d.nrows);  // one level too many
  soil->WriteStack("hgsnow.stack", deeper.data(), nS + 1, ascii);
  EXPECT_EQ(CodeOf([&] { Probe::InitLayeredSnow(*soil); }), 13);
  EXPECT_TRUE(Logged(0, "wrong number of levels in stack hgsnow.stack (there are 4 level, it must be 3"));
}

}  // namespace test_unsatzon_state
