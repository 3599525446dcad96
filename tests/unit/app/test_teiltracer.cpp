// Tracer grids of the sub-models: the storage and flux grids in the table of
// named grids, the concentration statistics, their release and the mixing
// formulas.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/errorcodes.h"
#include "config/tracer.h"
#include "test_teilmod_support.h"

namespace test_teiltracer {

using submodeltest::ReadFile;
using submodeltest::SubModelTest;
using submodeltest::TinyModel;

// A module whose grid reader can be made to fail in a chosen way.
class FailingReadModel : public TinyModel {
 public:
  using TinyModel::TinyModel;
  void ReadGrid(const std::string&, Matrix&, const GridReadOptions&) override { fail(); }
  std::function<void()> fail;
};

class TracerGrids : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    outDir = dir.string() + "/";
    std::filesystem::create_directories(dir / "out");
    // Sums that must not be taken over.
    zoneRecords[0] = {.weightSum = 5, .valueSum = 7, .code = 1, .share = 1, .cellWeightSum = 3};
    zoneRecords[1] = {.weightSum = 5, .valueSum = 7, .code = 4, .share = 0.25, .cellWeightSum = 3};
    domain.zones.assign(zoneRecords.begin(), zoneRecords.end());
    domain.zoneCount = 1;
    setup.defaultOutputDirectory = &outDir;
    setup.initialStateDirectory = &outDir;
    double** area = AddGrid(2, "RelCellArea", "area.asc");
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) area[r][c] = 1;
    WriteControl("[snow_model]\n1\n1440\n0\n");
    definitions[1] = Tracer("chl", 2001, 15);
    definitions[1].radioactive = 1;
    definitions[1].half_time = 30;
    definitions[2] = Tracer("no3", 0, 0);
  }

  static tracerentry Tracer(const std::string& name, int statcode, int gridcode) {
    tracerentry t;
    t.name = name;
    t.path = "out/";
    t.statext = "statistics";
    t.gridext = "grid";
    t.statcode = statcode;
    t.gridcode = gridcode;
    return t;
  }

  TinyModel& MakeSnow() {
    EXPECT_EQ(Make("snow_model"), 0);
    return Model();
  }

  int Init(teilmodellklasse& m, int count) {
    int error = -1;
    m.InitTracers(error, count, definitions.data(), statTable.data(), kStatTableCount);
    return error;
  }

  // Occupies every entry of first..last with a name only.
  void Occupy(int first, int last) {
    for (int i = first; i <= last; ++i) table[static_cast<std::size_t>(i)].internalName = "taken_" + std::to_string(i);
  }

  std::string outDir;
  std::vector<zonerecord> zoneRecords = std::vector<zonerecord>(2);
  std::vector<tracerentry> definitions = std::vector<tracerentry>(3);
  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
};

TEST_F(TracerGrids, BuildsGridsFilesAndStatisticsPerTracer) {
  zoneGrid[1][2] = -9999;
  TinyModel& m = MakeSnow();
  ASSERT_EQ(Init(m, 2), 0);
  ASSERT_EQ(m.tracerGrids.size(), 3u);

  const tracergridentry& chl = m.tracerGrids[1];
  const tracergridentry& no3 = m.tracerGrids[2];
  // Entries 1 and 2 are taken: the grids go into the first free ones, pairwise.
  EXPECT_EQ(chl.storageGridIndex, 3);
  EXPECT_EQ(chl.fluxGridIndex, 4);
  EXPECT_EQ(no3.storageGridIndex, 5);
  EXPECT_EQ(no3.fluxGridIndex, 6);
  EXPECT_EQ(table[3].internalName, "concstor_tracer_1_snow_model");
  EXPECT_EQ(table[4].internalName, "concflux_tracer_1_snow_model");
  EXPECT_EQ(table[6].internalName, "concflux_tracer_2_snow_model");
  EXPECT_EQ(chl.gridFile, "out/chlsnow_.gri");
  EXPECT_EQ(table[3].fileName, "out/chlsnow_.gri");
  EXPECT_EQ(table[4].fileName, "out/chlsnow_.gri");
  EXPECT_EQ(table[3].grid, m.tracerGrids[1].storageGrid.data());
  EXPECT_EQ(table[4].grid, m.tracerGrids[1].fluxGrid.data());
  // The storage grid takes the tracer's write code, the flux grid 0.
  EXPECT_EQ(table[3].unitsDigit, 5);
  EXPECT_EQ(table[3].tensDigit, 1);
  EXPECT_EQ(table[4].unitsDigit, 0);
  EXPECT_EQ(table[4].tensDigit, 0);

  // Storage: nodata outside the zones, 0 inside; the flux grid starts at 0.
  EXPECT_EQ(chl.storageGrid[1][2], -9999);
  EXPECT_EQ(chl.storageGrid[1][1], 0);
  EXPECT_EQ(chl.storageGrid[2][3], 0);
  EXPECT_EQ(chl.fluxGrid[1][2], 0);

  // Zone records: code and share of the module's, accumulators 0.
  ASSERT_EQ(chl.zones.size(), 2u);
  EXPECT_EQ(chl.zones[1].code, 4);
  EXPECT_EQ(chl.zones[1].share, 0.25);
  EXPECT_EQ(chl.zones[1].weightSum, 0);
  EXPECT_EQ(chl.zones[1].valueSum, 0);
  EXPECT_EQ(chl.zones[1].cellWeightSum, 0);

  // Only the tracer whose statcode switches a statistic on writes a table.
  EXPECT_EQ(chl.statFile, outDir + "out/chlsnow_.sta");
  const std::string head = ReadFile(chl.statFile);
  EXPECT_NE(head.find("tracer concentration for tracer 1 (chl) _submodel:snow_model\n"), std::string::npos);
  EXPECT_FALSE(no3.statistic->IsActive());
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "no3snow_.sta"));
  EXPECT_FALSE(std::filesystem::exists(outDir + "out/no3snow_.sta"));
  EXPECT_FALSE(statTable[0].IsFree());
  EXPECT_TRUE(statTable[1].IsFree());

  // Decay per daily step with a half-life of 30 days; none for the stable tracer.
  EXPECT_NEAR(m.TracerDecayFactor(1), 0.97716, 5e-6);
  EXPECT_NEAR(m.TracerDecayFactor(1), std::exp(-1.0 / (1.442695041111 * 30)), 1e-15);
  EXPECT_EQ(m.TracerDecayFactor(2), 1.0);
}

TEST_F(TracerGrids, ClearReleasesEverythingOnceAndWritesBufferedRows) {
  TinyModel& m = MakeSnow();
  ASSERT_EQ(Init(m, 2), 0);
  tracergridentry& chl = m.tracerGrids[1];
  const std::string statFile = chl.statFile;
  chl.statistic->ResetZones();
  chl.statistic->AddValue(1, 1, 1, 2.5, 1.0);
  chl.statistic->FinishStep(Date{24, 1, 1, 2000}, 0);
  ASSERT_EQ(chl.statistic->RowCount(), 1u);

  m.ClearTracers();
  for (int i = 3; i <= 6; ++i) {
    EXPECT_TRUE(table[static_cast<std::size_t>(i)].IsFree()) << i;
    EXPECT_EQ(table[static_cast<std::size_t>(i)].grid, nullptr) << i;
  }
  EXPECT_EQ(table[2].internalName, "RelCellArea");
  for (int i = 1; i <= 2; ++i) {
    const tracergridentry& r = m.tracerGrids[static_cast<std::size_t>(i)];
    EXPECT_FALSE(r.storageGrid);
    EXPECT_FALSE(r.fluxGrid);
    EXPECT_EQ(r.statistic, nullptr);
    EXPECT_TRUE(r.zones.empty());
    EXPECT_TRUE(r.gridFile.empty());
  }
  EXPECT_EQ(m.tracerCount, 2);
  EXPECT_EQ(m.tracerGrids.size(), 3u);
  // The buffered row was written on release, values with "%.6g".
  EXPECT_NE(ReadFile(statFile).find("2000\t 1\t 1\t24\t2.5\t2.5\n"), std::string::npos);

  // The sub-model's own clean-up and the tear-down both clear: the second
  // call must leave a grid that has since taken a freed entry alone.
  AddGrid(3, "later_grid", "later.asc");
  m.ClearTracers();
  EXPECT_EQ(table[3].internalName, "later_grid");
  EXPECT_NE(table[3].grid, nullptr);
}

TEST_F(TracerGrids, NoTracersAllocatesNothing) {
  TinyModel& m = MakeSnow();
  for (const int count : {0, -1}) {
    ASSERT_EQ(Init(m, count), 0);
    EXPECT_EQ(m.tracerCount, 0);
    EXPECT_TRUE(m.tracerGrids.empty());
    m.ClearTracers();
  }
  for (int i = 3; i < kGridTableLimit; ++i) EXPECT_TRUE(table[static_cast<std::size_t>(i)].IsFree());
  EXPECT_TRUE(statTable[0].IsFree());
}

TEST_F(TracerGrids, FullTableGivesCode12) {
  struct Case {
    int lastTaken;           // entries 3..lastTaken are occupied
    int storageIndex;        // expected storage entry, 0 for none
    const char* message;
  };
  const Case cases[] = {
      {999, 0, "no free grid left. Please contact the author to set the number of available grids to a "
               "larger value 1000"},
      {998, 999, "no free grid in memory,(max. 1000)!"},  // storage at 999, the flux grid's 1000 refused
  };
  for (const Case& c : cases) {
    Raster(3, 2);
    domain.zones.assign(zoneRecords.begin(), zoneRecords.end());
    domain.zoneCount = 1;
    AddGrid(2, "RelCellArea", "area.asc");
    Occupy(3, c.lastTaken);
    TinyModel& m = MakeSnow();
    EXPECT_EQ(Init(m, 1), 12) << c.lastTaken;
    EXPECT_TRUE(Logged(0, c.message, true)) << c.lastTaken;
    EXPECT_EQ(m.tracerGrids[1].storageGridIndex, c.storageIndex);
    EXPECT_EQ(m.tracerGrids[1].fluxGridIndex, 0);
    m.ClearTracers();  // what was made before the failure is released
    EXPECT_TRUE(table[999].IsFree() == (c.lastTaken == 998)) << c.lastTaken;
  }
}

TEST_F(TracerGrids, FluxGridNeverTakesAnOccupiedEntry) {
  AddGrid(4, "other_grid", "other.asc");  // entry 3 free, 4 taken
  TinyModel& m = MakeSnow();
  ASSERT_EQ(Init(m, 1), 0);
  EXPECT_EQ(m.tracerGrids[1].storageGridIndex, 5);
  EXPECT_EQ(m.tracerGrids[1].fluxGridIndex, 6);
  EXPECT_TRUE(table[3].IsFree());
  EXPECT_EQ(table[4].internalName, "other_grid");
  EXPECT_EQ(table[4].fileName, "other.asc");
}

TEST_F(TracerGrids, StorageReadFromTheTracerGridFile) {
  std::ofstream(dir / "out" / "chlsnow_.gri") << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                                  "NODATA_value -9999\n1 2 3\n4 5 6\n";
  TinyModel& m = MakeSnow();
  m.storageReadCode = 1;
  ASSERT_EQ(Init(m, 1), 0);
  const tracergridentry& chl = m.tracerGrids[1];
  ASSERT_TRUE(chl.storageGrid);
  EXPECT_EQ(chl.storageGrid[1][1], 1);
  EXPECT_EQ(chl.storageGrid[2][3], 6);
  EXPECT_EQ(table[3].grid, m.tracerGrids[1].storageGrid.data());
}

TEST_F(TracerGrids, FailuresBecomeTheErrorCode) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    int code;
  };
  const Case cases[] = {
      {"int code passes", [] { throw kGridWriteCloseError; }, 27},
      {"standard exception", [] { throw std::runtime_error("read"); }, 103},
      {"anything else", [] { throw std::string("neither an int nor a std::exception"); }, 103},
  };
  for (const Case& c : cases) {
    int error = -1;
    models.push_back(std::make_unique<FailingReadModel>(error, diag.get(), "snow_model", setup));
    ASSERT_EQ(error, 0);
    auto& m = static_cast<FailingReadModel&>(*models.back());
    m.fail = c.fail;
    m.storageReadCode = 1;
    EXPECT_EQ(Init(m, 1), c.code) << c.what;
    m.ClearTracers();
  }
}

TEST_F(TracerGrids, StatisticThatCannotBeMadeStopsWithItsCode) {
  std::vector<int> outputList{0, 42};  // a code without a zone
  setup.outputList = outputList.data();
  setup.outputListCount = 1;
  definitions[1].statcode = 5001;
  TinyModel& m = MakeSnow();
  EXPECT_EQ(Init(m, 1), 1);
  EXPECT_EQ(m.tracerGrids[1].storageGridIndex, 0);
  m.ClearTracers();
}

TEST(TracerMixing, Formulas) {
  struct Case {
    double c1, c2, w1, w2, expected;
  };
  for (const Case& c : {Case{2, 4, 1, 3, 3.5}, Case{2, 4, 0, 0, 0}, Case{5, 1, 2, 0, 5}}) {
    EXPECT_DOUBLE_EQ(tracermix::MixConcentrations(c.c1, c.c2, c.w1, c.w2), c.expected);
  }
  EXPECT_DOUBLE_EQ(tracermix::ConcentrationToMass(0.5, 8), 4);
  EXPECT_DOUBLE_EQ(tracermix::ConcentrateByEvaporation(2, 10, 5), 4);
  EXPECT_EQ(tracermix::ConcentrateByEvaporation(2, 10, 10), 0);
}

}  // namespace
