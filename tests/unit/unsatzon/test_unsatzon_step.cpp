// The soil model's step around the column solve, on a raster of two
// subbasins: the set-up of the runoff arrays and the start baseflow, the
// booking of a sub-step into the statistics and flow-time queues (glaciated
// shares, the baseflow of irrigated cells), the runoff concentration
// through the linear storages, the flow-time zones, the progress lines and
// the HRU copy.
#include <algorithm>
#include <cmath>
#include <utility>

#include "config/spinup.h"
#include "config/tracer.h"
#include "tables/irrigtab.h"
#include "unsatzon/gwcoupling.h"
#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"

namespace test_unsatzon_step {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::CodeOf;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;

// Subbasin 1 in columns 1-2, subbasin 2 in columns 3-4, two rows.
class SoilStepTest : public UnsatzonTest {
 protected:
  void TwoSubbasins() { SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2}); }
  // The two subbasins as response units, their masters in cells (1, 1) and (2, 4); the unit grid.
  double** TwoResponseUnits() {
    TwoSubbasins();
    double** units = More("HydrologicResponseUnits", 0);
    double** masters = More("MasterHydrologicResponseUnits", -9999);
    responseUnits.assign(2, hruentry{});
    responseUnits[0].row = 1, responseUnits[0].column = 1;
    responseUnits[1].row = 2, responseUnits[1].column = 4;
    setup.hruMode = 1;
    setup.hruList = &responseUnits;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) units[r][c] = c <= 2 ? 0 : 1;
    masters[1][1] = 0;
    masters[2][4] = 1;
    return units;
  }
  std::vector<hruentry> responseUnits;
  // Storage constants of 1 h, Q0 0.1 and 0.2 mm, kelsqlat 4 m; statistics written.
  std::string Text(ModelSection s = {}) {
    s.codes = "1 2";
    s.parameters = {"1 1", "1 1", "0.5 0.5", "4 4", "0.1 0.2", "0.3 0.4"};
    std::string t = s.Text();
    for (std::size_t at = t.find(".sta 0\n"); at != std::string::npos; at = t.find(".sta 0\n", at))
      t.replace(at, 7, ".sta 1001\n");
    return t;
  }
  void Start(const std::string& text) {
    ASSERT_EQ(Build(text), 0) << Log();
    Tracers();
  }
  // The soil model of a given sub-step count and irrigation table.
  void Construct(const std::string& text, int subSteps, std::vector<irrigationentry>* irrigation = nullptr) {
    WriteControl(text);
    int error = -1;
    soil = std::make_unique<unsatzonmodellklasse>(error, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr,
                                                  nullptr, nullptr, subSteps, irrigation);
    ASSERT_EQ(error, 0) << Log();
  }
  // One tracer "chl" that decays with a half-life of 10 days: 1 in the soil
  // water, 3 in the groundwater; its stack file is "chlunsat.stk".
  void OneTracer(int expectedError = 0) {
    More("concflux_tracer_1_input", 0);
    definitions.assign(2, tracerentry{});
    tracerentry& d = definitions[1];
    d.name = "chl";
    d.radioactive = 1;
    d.half_time = 10;
    d.soilini = 1;
    d.gwini = 3;
    d.statext = "sta";
    d.gridext = "stk";
    d.statcode = 1001;
    int e = -1;
    soil->InitTracers(e, 1, definitions.data(), nullptr, 0);
    ASSERT_EQ(e, expectedError) << Log();
  }
  std::vector<tracerentry> definitions;
  void Tracers() {
    int e = -1;
    soil->InitTracers(e, 0, nullptr, nullptr, 0);
    ASSERT_EQ(e, 0) << Log();
  }
  void Set(uz::SoilGrid g, int subbasin, double value) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 2 * subbasin - 1; c <= 2 * subbasin; ++c) Probe::Grid(*soil, g)[r][c] = value;
  }
  const zonerecord& Record(uz::SoilStatistic s, int subbasin) {
    return Probe::Statistics(*soil)[s].zoneArray[subbasin];
  }
  double Mean(uz::SoilStatistic s, int subbasin) {
    const zonerecord& z = Record(s, subbasin);
    return z.valueSum / z.cellWeightSum;
  }
  double Q(double** (unsatzonmodellklasse::*get)(), int subbasin) { return ((*soil).*get)()[0][subbasin]; }
};

TEST_F(SoilStepTest, SetUpWithoutTracersAndGroundwaterModel) {
  TwoSubbasins();
  Start(Text());
  EXPECT_EQ(soil->GetRiverTable(), nullptr);
  for (auto get : {&unsatzonmodellklasse::GetQg, &unsatzonmodellklasse::GetQD, &unsatzonmodellklasse::GetQI,
                   &unsatzonmodellklasse::GetQBb})
    ASSERT_NE(((*soil).*get)(), nullptr);
  // Baseflow at the start: Q0 exp(-distance / kelsqlat), the subbasin's mean.
  const double distance = Probe::Grid(*soil, uz::kGwDistance)[1][1];
  EXPECT_LT(distance, 0);
  EXPECT_NEAR(Q(&unsatzonmodellklasse::GetQg, 1), 0.1 * std::exp(distance / 4), 1e-12);
  EXPECT_NEAR(Probe::Grid(*soil, uz::kBaseflow)[2][2], 0.1 * std::exp(distance / 4), 1e-12);
  // One zone per subbasin without flow times, and the log says so.
  EXPECT_EQ(Probe::Maxzeit(*soil)[1], 1);
  EXPECT_EQ(Probe::Maxzeit(*soil)[2], 1);
  EXPECT_NE(testfiles::ReadFile(dir / "modell_0.log")
                .find("flow time distribution will not be calculated since no flow time grid was provided\n"),
            std::string::npos);
}

TEST_F(SoilStepTest, FlowTimeZonesFromTheFlowTimes) {
  TwoSubbasins();
  double** seconds = More("flow_times", 0);
  // Subbasin 1: 1 s, 3600 s, 3601 s, and a cell without a flow time; subbasin 2: 0 s, -5 s, 7201 s, 3600 s.
  const double times[2][4] = {{1, 3600, 0, -5}, {3601, -9999, 7201, 3600}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) seconds[r][c] = times[r - 1][c - 1];
  Start(Text());
  const double zones[2][4] = {{1, 1, 1, 1}, {2, 1, 3, 1}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(seconds[r][c], zones[r - 1][c - 1]) << r << " " << c;
  EXPECT_EQ(Probe::Maxzeit(*soil)[1], 2);
  EXPECT_EQ(Probe::Maxzeit(*soil)[2], 3);
  const std::string log = testfiles::ReadFile(dir / "modell_0.log");
  EXPECT_NE(log.find("flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.750\t0.250\n"
                     "TG\t   2\t(  3\tZonen):\t0.750\t0.000\t0.250\n"),
            std::string::npos)
      << log;
  // Record k starts with the weights of zones k..maxzeit, in both queues.
  EXPECT_EQ(Probe::ZoneFZT_QI(*soil).Of(0, 2)[1].cellWeightSum, 4.0);
  EXPECT_EQ(Probe::ZoneFZT_QI(*soil).Of(0, 2)[2].cellWeightSum, 1.0);
  EXPECT_EQ(Probe::ZoneFZT_QD(*soil).Of(0, 2)[3].cellWeightSum, 1.0);
  // Runoff of 4 mm in every cell in one step reaches the outlet over three steps.
  double arrived = 0;
  for (int step = 0; step < 4; ++step) {
    soil->BeginTimeStep(Date{step, 1, 1, 2001});
    Set(uz::kDirectflow, 2, step == 0 ? 4.0 : 0.0);
    Probe::BookSubStep(*soil);
    Probe::RunoffConcentration(*soil, Date{step, 1, 1, 2001});
    arrived += Probe::QD(*soil)(0, 2);
  }
  EXPECT_NEAR(arrived, 4.0, 1e-12);
}

TEST_F(SoilStepTest, FlowTimeZonesThatCannotBeBuilt) {
  // In subbasin 2 (columns 3 and 4): no area weight, no cell in zone 1, or flow times beyond any queue.
  enum Fault { kWeightless, kFirstZoneEmpty, kTooLong };
  struct Case {
    Fault fault;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {kWeightless, 6, "all cells in flow_times, subbasin 2 are NODATA!"},
      {kFirstZoneEmpty, 61, "in flow-travel-time grid: the first time zone of subbasin 2 has no cells!"},
      {kTooLong, 6,
       "the flow time 1e+14 s of the cell in row 1, column 3 of flow_times asks for 2.77778e+10 flow-time zones of "
       "the 60 minutes step; a subbasin holds at most 100000 zones, flow times up to 3.6e+08 s"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    TearDown();
    SetUp();
    TwoSubbasins();
    double** seconds = More("flow_times", 1800);
    double** weights = More("RelCellArea", 1.0);
    for (int r = 1; r <= 2; ++r)
      for (int c = 3; c <= 4; ++c) {
        if (k.fault == kWeightless) weights[r][c] = 0.0;
        if (k.fault == kFirstZoneEmpty) seconds[r][c] = 5400;
        if (k.fault == kTooLong) seconds[r][c] = 1e14;
      }
    ASSERT_EQ(Build(Text()), 0) << Log();
    int e = -1;
    soil->InitTracers(e, 0, nullptr, nullptr, 0);
    EXPECT_EQ(e, k.code);
    EXPECT_TRUE(Logged(0, k.text)) << Log();
  }
}

TEST_F(SoilStepTest, RiverSetUpWithTheGroundwaterModel) {
  // Surface-water interaction 0 needs no river grids; 1 needs them (33).
  for (int interaction : {0, 1}) {
    SCOPED_TRACE(interaction);
    TearDown();
    SetUp();
    TwoSubbasins();
    More("aquifer_thickness_1", 10);
    More("gw_storage_coeff_1", 0.1);
    ModelSection s;
    s.surfaceWater = interaction;
    ASSERT_EQ(Build(Text(s)), 0) << Log();
    soil->SetGroundwaterFlowActive(true);
    int e = -1;
    soil->InitTracers(e, 0, nullptr, nullptr, 0);
    if (interaction == 0) {
      ASSERT_EQ(e, 0) << Log();
      ASSERT_NE(soil->GetRiverTable(), nullptr);
      EXPECT_EQ(soil->GetRiverTable()[2].withdrawal, 0.0);
      EXPECT_EQ(Probe::RiverGrids(*soil).depth, nullptr);
      EXPECT_EQ(Probe::RiverGrids(*soil).infiltration[1][1], 0.0);
      // The baseflow statistic takes the exfiltration into the rivers.
      soil->BeginTimeStep(Date{0, 1, 1, 2001});
      Set(uz::kBaseflow, 1, 0.5);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) {
          Probe::RiverGrids(*soil).exfiltration[r][c] = 0.2;
          Probe::RiverGrids(*soil).infiltration[r][c] = 0.1;
        }
      Probe::BookSubStep(*soil);
      EXPECT_NEAR(Mean(uz::kStatisticQB, 1), 0.2, 1e-12);
      EXPECT_NEAR(Mean(uz::kStatisticGwEx, 1), 0.2, 1e-12);
      EXPECT_NEAR(Mean(uz::kStatisticGwIn, 1), 0.1, 1e-12);
    } else {
      EXPECT_EQ(e, 33);
      EXPECT_NE(Log().find("river_depth not found in memory"), std::string::npos);
    }
  }
}

TEST_F(SoilStepTest, StartBaseflowOfATableAtTheSurfaceIsQ0) {
  TwoSubbasins();
  ASSERT_EQ(Build(Text()), 0) << Log();
  Set(uz::kGwDistance, 1, 0.0);
  Set(uz::kGwDistance, 2, 0.0);
  Tracers();
  EXPECT_DOUBLE_EQ(Q(&unsatzonmodellklasse::GetQg, 1), 0.1);
  EXPECT_DOUBLE_EQ(Q(&unsatzonmodellklasse::GetQg, 2), 0.2);
}

TEST_F(SoilStepTest, GlaciatedSharesBookZerosWithTheirWeight) {
  TwoSubbasins();
  double** glacier = More("GlacierizedCells", 0);
  double** before = More("GlacierizedCellsOld", 0);
  More("GlacierMassBalance", 0);
  Start(Text());
  // Subbasin 1: one cell fully glaciated, one a quarter (half of it before), two free.
  glacier[1][1] = before[1][1] = 1.0;
  glacier[1][2] = 0.25;
  before[1][2] = 0.5;
  Set(uz::kSB1, 1, 0.6);
  Set(uz::kSB2, 1, 300.0);
  Set(uz::kInfiltrationExcess, 1, 2.0);
  Set(uz::kDirectflow, 1, 4.0);
  soil->BeginTimeStep(Date{1, 1, 1, 2001});
  Probe::BookSubStep(*soil);
  // Weights: 0 + 0.75 + 1 + 1 of the values, 1 + 0.25 of zeros.
  EXPECT_DOUBLE_EQ(Record(uz::kStatisticSB1, 1).weightSum, 4.0);
  EXPECT_NEAR(Mean(uz::kStatisticSB1, 1), 0.6 * 2.75 / 4, 1e-12);
  EXPECT_NEAR(Mean(uz::kStatisticInfex, 1), 2.0 * 2.75 / 4, 1e-12);
  EXPECT_NEAR(Mean(uz::kStatisticSB1, 2), Probe::Grid(*soil, uz::kSB1)[1][3], 1e-12);
  // The water set free by the shrinking glacier counts with the cell's full weight.
  EXPECT_DOUBLE_EQ(Record(uz::kStatisticImmobilised, 1).weightSum, 4.0);
  EXPECT_NEAR(Mean(uz::kStatisticImmobilised, 1), 0.25 * 300.0 / 4, 1e-12);
  // The flow-time queue counts the glaciated shares in its weights, not in its values.
  const zonerecord& q = Probe::ZoneFZT_QD(*soil).Of(0, 1)[1];
  EXPECT_DOUBLE_EQ(q.weightSum, 4.0);
  EXPECT_DOUBLE_EQ(q.cellWeightSum, 4.0);
  EXPECT_DOUBLE_EQ(q.valueSum, 4.0 * 2.75);
}

// The columns of groundwater irrigation give the baseflow without the water
// they pump: the statistic takes it as it stands, whatever the irrigation.
TEST_F(SoilStepTest, BaseflowStatisticTakesTheBaseflowOfIrrigatedCellsAsItStands) {
  TwoSubbasins();
  double** codes = More("irrigation_codes", -9999);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) codes[r][c] = c <= 2 ? 1 : 2;
  std::vector<irrigationentry> irrigation(3);
  irrigation[1].origin = 1;  // from groundwater
  irrigation[2].origin = 2;  // from the rivers
  Construct(Text(), 4, &irrigation);
  Tracers();
  soil->BeginTimeStep(Date{1, 1, 1, 2001});
  // Four sub-steps: the statistic takes four times the sub-step's baseflow (mm).
  for (int s = 1; s <= 2; ++s) {
    Set(uz::kBaseflow, s, 0.5);
    Set(uz::kIrrigationAmounts, s, 0.2);
  }
  Probe::BookSubStep(*soil);
  EXPECT_NEAR(Mean(uz::kStatisticQB, 1), 4 * 0.5, 1e-12);
  EXPECT_NEAR(Mean(uz::kStatisticQB, 2), 4 * 0.5, 1e-12);
}

TEST_F(SoilStepTest, EndStepTakesThePumpingLimitOfTheTableThenConcentrates) {
  TwoSubbasins();
  More("irrigation_codes", 1);
  std::vector<irrigationentry> irrigation(2);
  Construct(Text(), 1, &irrigation);
  Tracers();
  soil->BeginTimeStep(Date{0, 1, 1, 2001});
  Set(uz::kDirectflow, 1, 10.0);
  Probe::BookSubStep(*soil);
  // The table moved during the step: the end of step sees where it stands now.
  double** level = Probe::Grid(*soil, uz::kGwLevel);
  double** pumping = Probe::Grid(*soil, uz::kMaxPumping);
  level[1][1] = 1;
  level[2][2] = Probe::SoilLayers(*soil);
  pumping[1][1] = pumping[2][2] = -1;
  soil->EndStep(Date{0, 1, 1, 2001});
  for (const auto& [r, c] : {std::pair{1, 1}, std::pair{2, 2}}) {
    const soilentry& s = Probe::SoilOf(*soil, r, c);
    EXPECT_DOUBLE_EQ(pumping[r][c], uz::FillablePoreVolume(s, std::min(s.count, Probe::SoilLayers(*soil)), level[r][c]))
        << r << " " << c;
  }
  EXPECT_DOUBLE_EQ(Q(&unsatzonmodellklasse::GetQD, 1), 10.0);
  EXPECT_DOUBLE_EQ(Q(&unsatzonmodellklasse::GetQD, 2), 0.0);
}

TEST_F(SoilStepTest, PulseThroughTheLinearStorage) {
  TwoSubbasins();
  Start(Text());
  const double c = std::exp(-1.0);
  const double runoff[] = {10.0, 0.0, 0.0};
  double expected = 0;
  for (int step = 0; step < 3; ++step) {
    soil->BeginTimeStep(Date{step, 1, 1, 2001});
    Set(uz::kDirectflow, 1, runoff[step]);
    Set(uz::kDirectflow, 2, runoff[step]);
    Set(uz::kInterflow, 2, runoff[step] / 2);
    Set(uz::kBaseflow, 1, 0.3);
    Probe::BookSubStep(*soil);
    Probe::RunoffConcentration(*soil, Date{step, 1, 1, 2001});
    expected = c * expected + (1 - c) * runoff[step];
    EXPECT_DOUBLE_EQ(Q(&unsatzonmodellklasse::GetQD, 1), runoff[step]);
    EXPECT_NEAR(Probe::QDd(*soil)(0, 1), expected, 1e-12) << step;
    EXPECT_NEAR(Mean(uz::kStatisticQD, 1), expected, 1e-12);
    // Total runoff: both storages and the mean baseflow.
    EXPECT_NEAR(Q(&unsatzonmodellklasse::GetQg, 1), expected + 0.3, 1e-12);
    EXPECT_NEAR(Q(&unsatzonmodellklasse::GetQg, 2), 1.5 * expected + Probe::QBb(*soil)(0, 2), 1e-12);
  }
  EXPECT_NEAR(Probe::QDd(*soil)(0, 1), 10 * (1 - c) * c * c, 1e-12);
}

TEST_F(SoilStepTest, SurfaceRoutingPassesTheRunoffStraightOn) {
  TwoSubbasins();
  Start(Text());
  soil->SetSurfaceRoutingActive(1);
  for (int step = 0; step < 2; ++step) {
    soil->BeginTimeStep(Date{step, 1, 1, 2001});
    Set(uz::kDirectflow, 1, 3.0 - step);
    Set(uz::kInterflow, 1, 1.0 + step);
    Probe::BookSubStep(*soil);
    Probe::RunoffConcentration(*soil, Date{step, 1, 1, 2001});
    EXPECT_EQ(Probe::QDd(*soil)(0, 1), Probe::QD(*soil)(0, 1));
    EXPECT_EQ(Probe::QIi(*soil)(0, 1), Probe::QI(*soil)(0, 1));
    EXPECT_DOUBLE_EQ(Probe::QD(*soil)(0, 1), 3.0 - step);
  }
}

TEST_F(SoilStepTest, GlacierSubbasinAddsItsGlacierRunoff) {
  TwoSubbasins();
  Start(Text());
  Probe::GlacierSubbasins(*soil).assign(3, {});
  Probe::GlacierSubbasins(*soil)[2].hasGlacier = true;
  soil->BeginTimeStep(Date{0, 1, 1, 2001});
  Set(uz::kDirectflow, 1, 1.0);
  Set(uz::kDirectflow, 2, 1.0);
  Probe::BookSubStep(*soil);
  // The glacier runoff of the step, written by the snow model before.
  soil->GetQg()[0][1] = soil->GetQg()[0][2] = 5.0;
  Probe::RunoffConcentration(*soil, Date{0, 1, 1, 2001});
  const double soilRunoff = (1 - std::exp(-1.0)) + Probe::QBb(*soil)(0, 2);
  EXPECT_NEAR(soil->GetQg()[0][2], 5.0 + soilRunoff, 1e-12);
  EXPECT_NEAR(soil->GetQg()[0][1], (1 - std::exp(-1.0)) + Probe::QBb(*soil)(0, 1), 1e-12);
}

TEST_F(SoilStepTest, RecordWithoutWeightGivesZeroAndOneWarning) {
  // The cells of subbasin 2 have no area weight.
  TwoSubbasins();
  double** weights = More("RelCellArea", 1.0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 3; c <= 4; ++c) weights[r][c] = 0.0;
  Start(Text());
  EXPECT_EQ(soil->GetQg()[0][2], 0.0);
  for (int step = 0; step < 3; ++step) {
    soil->BeginTimeStep(Date{step, 1, 1, 2001});
    Set(uz::kDirectflow, 1, 2.0);
    Set(uz::kDirectflow, 2, 2.0);
    Probe::BookSubStep(*soil);
    Probe::RunoffConcentration(*soil, Date{step, 1, 1, 2001});
    EXPECT_EQ(Probe::QD(*soil)(0, 2), 0.0);
    EXPECT_EQ(Probe::QBb(*soil)(0, 2), 0.0);
    EXPECT_EQ(soil->GetQg()[0][2], 0.0);
    EXPECT_DOUBLE_EQ(Probe::QD(*soil)(0, 1), 2.0);
  }
  // One warning for the subbasin, none for the other.
  EXPECT_EQ(submodeltest::CountOf(Log(), "of subbasin 2 in unsatzon_model comes from no cell with weight"), 1);
  EXPECT_EQ(submodeltest::CountOf(Log(), "of subbasin 1 in unsatzon_model comes from"), 0);
  EXPECT_TRUE(Logged(2, "the start baseflow of subbasin 2 in unsatzon_model comes from no cell with weight: it is "
                        "taken as 0"));
}

TEST_F(SoilStepTest, TracerSetUp) {
  TwoSubbasins();
  ModelSection s;
  s.controlPoint = "1 1";
  s.iniGwLevel = 0.6;
  Construct(Text(s), 4);
  OneTracer();
  EXPECT_DOUBLE_EQ(soil->tracerDecayFactors[1], std::exp(-(15.0 / 1440.0) / (1.442695041111 * 10)));
  EXPECT_EQ(testfiles::ReadFile(dir / "chlpoint.sta"),
            "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chl) [1][1][1]\t[2]\t[3]\t\n");
  // The stack holds amounts: the concentration times the layer's water; the
  // start baseflow carries the groundwater's concentration.
  const auto& t = Probe::SoilTracers(*soil)[1];
  const int G = static_cast<int>(Probe::Grid(*soil, uz::kGwLevel)[1][1]);
  ASSERT_GE(G, 2);
  const double water1 = 1000 * Probe::StackOf(*soil, uz::kTheta)[1][1][1] * 0.5;
  EXPECT_NEAR(t.stack[1][1][1], 1.0 * water1, 1e-9);
  EXPECT_NEAR(t.stackGrid[1][1], 3.0, 1e-12);
  EXPECT_NEAR(soil->GetQg()[1][1], 3.0, 1e-12);
  EXPECT_NEAR(soil->GetQg()[1][2], 3.0, 1e-12);
}

TEST_F(SoilStepTest, TracerKeepsItsConcentrationThroughTheStorage) {
  TwoSubbasins();
  ModelSection s;
  s.iniGwLevel = 0.6;
  Construct(Text(s), 4);
  OneTracer();
  Probe::GlacierSubbasins(*soil).assign(3, {});
  Probe::GlacierSubbasins(*soil)[1].hasGlacier = true;
  auto& t = Probe::SoilTracers(*soil)[1];
  for (int step = 0; step < 3; ++step) {
    soil->BeginTimeStep(Date{step, 1, 1, 2001});
    // Four sub-steps of changing runoff, all of concentration 3 (the tracer
    // does not evaporate: the grid holds the amount, concentration x water).
    for (int sub = 1; sub <= 4; ++sub) {
      const double q = step == 0 ? 0.5 * sub : 0.1;
      Set(uz::kDirectflow, 1, q);
      Set(uz::kBaseflow, 1, 0.1);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) t.directConcentration[r][c] = 3.0 * q;
      Probe::BookSubStep(*soil);
    }
    soil->GetQg()[0][1] = 5.0;  // glacier runoff of the step
    Probe::RunoffConcentration(*soil, Date{step, 1, 1, 2001});
    // Water: the step's sum of the sub-steps.
    EXPECT_NEAR(Probe::QD(*soil)(0, 1), step == 0 ? 5.0 : 0.4, 1e-12) << step;
    EXPECT_NEAR(Probe::QD(*soil)(1, 1), 3.0, 1e-12) << step;
    EXPECT_NEAR(Probe::QDd(*soil)(1, 1), 3.0, 1e-12) << step;
    EXPECT_NEAR(Probe::QBb(*soil)(1, 1), 3.0, 1e-12) << step;
    // The glacier's water counts in Qg, not in its concentration.
    EXPECT_GT(soil->GetQg()[0][1], 5.0);
    EXPECT_NEAR(soil->GetQg()[1][1], 3.0, 1e-12) << step;
  }
}

TEST_F(SoilStepTest, ProgressLineByTheLogInterval) {
  TwoSubbasins();
  setup.logInterval = 24;
  Start(Text());
  for (int hour = 0; hour < 48; ++hour) soil->BeginTimeStep(Date{hour % 24, 1 + hour / 24, 1, 2001});
  const std::string log = Log();
  int lines = 0;
  for (std::size_t at = log.find("(time of meteo data)"); at != std::string::npos;
       at = log.find("(time of meteo data)", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2);
  EXPECT_NE(log.find("1.1.2001 0. h (time of meteo data)"), std::string::npos);
  EXPECT_NE(log.find("2.1.2001 0. h (time of meteo data)"), std::string::npos);
}

TEST_F(SoilStepTest, AContinuedRunReadsATracerStackOfTheModelsLevelCount) {
  TwoSubbasins();
  ASSERT_EQ(Build(Text()), 0) << Log();
  soil->storageReadCode = 1;
  const int n = Probe::SoilLayers(*soil);
  Stack deeper = soil->matrix3d(1, 2, 1, 4, n + 1, 2);
  soil->WriteStack("chlunsat.stk", deeper.data(), n + 1, GridFormats{.ascii = true});
  OneTracer(13);
  EXPECT_TRUE(Logged(0, "wrong number of levels in stack chlunsat.stk (there are 4 levels, it must be 3"));
}

TEST_F(SoilStepTest, HruCellsTakeTheirMastersValues) {
  double** units = TwoResponseUnits();
  Start(Text());
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      Probe::Grid(*soil, uz::kSB1)[r][c] = 10 * r + c;
      for (int k = 0; k <= 3; ++k) Probe::StackOf(*soil, uz::kTheta)[r][c][k] = 0.01 * (10 * r + c) + k;
    }
  Probe::CopyHRUMasterCells(*soil);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      const int mr = c <= 2 ? 1 : 2, mc = c <= 2 ? 1 : 4;
      EXPECT_EQ(Probe::Grid(*soil, uz::kSB1)[r][c], 10 * mr + mc) << r << " " << c;
      for (int k = 0; k <= 3; ++k)
        EXPECT_EQ(Probe::StackOf(*soil, uz::kTheta)[r][c][k], 0.01 * (10 * mr + mc) + k) << r << " " << c << " " << k;
    }
  // A unit number outside the list: a FATAL entry naming the cell, out of the parallel loop.
  units[2][2] = 7;
  EXPECT_EQ(CodeOf([&] { Probe::CopyHRUMasterCells(*soil); }), 1030);
  EXPECT_TRUE(Logged(0, "hydrologic response unit 7 of the cell in row 2, column 2 has no master cell"));
}

TEST_F(SoilStepTest, HruCellsTakeTheSnowPackAndTheTracersOfTheirMaster) {
  TwoResponseUnits();
  More("temperature", -2);
  for (const std::string& g : unsatzontest::SnowModelGrids()) More(g);
  ASSERT_EQ(Build(Text() + unsatzontest::HeatSection() + unsatzontest::LayeredSnowSection() +
                  "[LayeredSnowProperties]\n1\n" + unsatzontest::SnowType(1, "3")),
            0)
      << Log();
  OneTracer();
  ASSERT_TRUE(Probe::SnowPackInColumn(*soil));
  constexpr int S = 3;
  const int n = Probe::SoilLayers(*soil);
  uz::SnowStacks& snow = Probe::SnowStacks(*soil);
  Probe::SoilTracer& tracer = Probe::SoilTracers(*soil)[1];
  const auto value = [](int r, int c, int k) { return 10.0 * r + c + 0.01 * k; };
  const auto each = [&](auto&& visit) {
    for (int st = 0; st < uz::kSnowStackCount; ++st)
      for (int k = 0; k <= S; ++k) visit(snow.Of(static_cast<uz::SnowStack>(st)), k);
    for (int k = 0; k <= n; ++k) visit(tracer.stack.data(), k);
  };
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      each([&](double*** stack, int k) { stack[r][c][k] = value(r, c, k); });
      snow.upperIndex[r][c] = value(r, c, 0);
      tracer.directConcentration[r][c] = value(r, c, 1);
      tracer.interflowConcentration[r][c] = value(r, c, 2);
    }
  Probe::CopyHRUMasterCells(*soil);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(testing::Message() << r << " " << c);
      const int mr = c <= 2 ? 1 : 2, mc = c <= 2 ? 1 : 4;
      each([&](double*** stack, int k) { EXPECT_EQ(stack[r][c][k], value(mr, mc, k)) << k; });
      EXPECT_EQ(snow.upperIndex[r][c], value(mr, mc, 0));
      EXPECT_EQ(tracer.directConcentration[r][c], value(mr, mc, 1));
      EXPECT_EQ(tracer.interflowConcentration[r][c], value(mr, mc, 2));
    }
}

}  // namespace
