// The staged set-up: model time, output settings, standard and variable
// grids, periodic re-reading, zone and region ranking, the hand-over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>

#include "app/diagstrm.h"
#include "app/timestep.h"
#include "config/defltuzr.h"
#include "test_files.h"
#include "test_scratch.h"

namespace test_config_setup {

namespace fs = std::filesystem;

using testfiles::ReadFile;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
}

const char* const kSection = "0       # number of standard grids";
const char* const kVariables = "0       # number of variable grids";

// A copy of the minimal basin in its own directory, set up in full.
class Basin {
 public:
  // The basin's directory is the working directory, so that files the set-up
  // writes there (the shared log "modell_0.log") are the test's own.
  explicit Basin(const std::string& tag) : temp("setup_" + tag), dir(temp.path()) {
    temp.CopyFixture("basic");
    temp.Enter();
    control = ReadFile(dir / "control.ini");
    Replace(control, "$set $inputdir = ./", "$set $inputdir = " + dir.string() + "/");
    Replace(control, "DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + dir.string() + "/");
  }
  void File(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  // Runs the set-up; returns the code thrown (0 for none).
  int Setup() {
    std::ofstream(dir / "control.ini") << control;
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 4);
    table = std::vector<gridtableentry>(kGridTableSize);
    gridtableentry* t = table.data();
    int error = 0;
    setup = std::make_unique<defaultini>(error, diag.get(), (dir / "control.ini").string(), nullptr, 200, 2, &t);
    if (error) return error;
    try {
      for (int done = 0; done == 0;) setup->InitStep(done);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  int Index(const std::string& name) const {
    for (int i = 1; i < kGridTableLimit; ++i)
      if (table[i].internalName == name) return i;
    return 0;
  }

  scratch::TempDir temp;  // removed after everything else ends
  fs::path dir;
  std::string control;
  std::unique_ptr<diagstream> diag;
  std::vector<gridtableentry> table;
  std::unique_ptr<defaultini> setup;
};

std::string AsciiGrid(const std::string& rows) {
  return "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n" + rows;
}
const char* const kUniform7 = "7 7 7 7 7\n7 7 7 7 7\n7 7 7 7 7\n7 7 7 7 7\n";

TEST(SetupBasin, HandsOutGeometryDatesSettingsAndZones) {
  Basin b("basic");
  ASSERT_EQ(b.Setup(), 0);
  std::string compiled;
  defaultiniparameters p;
  b.setup->GetDefaultiniParameters(compiled, p);
  EXPECT_EQ(compiled, (b.dir / "control.ini").string() + ".$$$");
  ASSERT_EQ(p.domain, &b.setup->domain);
  const Domain& d = *p.domain;
  EXPECT_EQ(d.ncols, 5);
  EXPECT_EQ(d.nrows, 4);
  EXPECT_EQ(d.xll, 3500000);
  EXPECT_EQ(d.yll, 5500000);
  EXPECT_EQ(d.cellsize, 100);
  EXPECT_EQ(d.nodata, -9999);
  EXPECT_EQ(d.firstRow, 1);
  EXPECT_EQ(d.lastRow, 4);
  EXPECT_EQ((std::array<std::int64_t, 8>{p.startHour, p.startDay, p.startMonth, p.startYear, p.endHour, p.endDay,
                                          p.endMonth, p.endYear}),
            (std::array<std::int64_t, 8>{0, 1, 1, 2001, 24, 31, 12, 2001}));
  EXPECT_EQ(b.setup->endKey, 2001 * 93000 + 12 * 7750 + 31 * 250 + 24);
  EXPECT_EQ(p.output.logInterval, 1);
  EXPECT_EQ(p.output.outputListCount, 2);
  EXPECT_EQ(p.output.outputList[2], 2);
  EXPECT_EQ(p.output.latitude, 50.0);
  EXPECT_EQ(p.output.meteoCount, 0);
  EXPECT_EQ(p.writeAsciiGrids, 1);
  ASSERT_NE(p.initialStateDirectory, nullptr);
  EXPECT_EQ(*p.initialStateDirectory, b.dir.string() + "/");
  EXPECT_EQ(p.irrigation, nullptr);
  EXPECT_EQ(d.zoneCount, 2);
  EXPECT_EQ(d.maxZoneCode, 2);
  EXPECT_EQ(d.zoneIndex[1], 1);
  EXPECT_EQ(d.zones[1].valueSum, 5);
  EXPECT_EQ(d.zones[2].valueSum, 6);
  EXPECT_DOUBLE_EQ(d.zones[0].share, 11 * 100.0 * 100.0 / 1e6);
  EXPECT_DOUBLE_EQ(d.zones[1].share + d.zones[2].share, 1.0);
  const std::array<int, 2> expected[5] = {{0, -1}, {2, 4}, {1, 4}, {2, 5}, {0, -1}};
  for (int r = 0; r <= 4; ++r) EXPECT_EQ(d.validColumns[r], expected[r]) << r;
  // One process owns every valid cell and exchanges nothing.
  ASSERT_FALSE(d.cellsPerProcess.empty());
  EXPECT_EQ(d.cellsPerProcess[0], 11);
  EXPECT_TRUE(d.sendStrips.empty());
  EXPECT_TRUE(d.receiveStrips.empty());
  const int regions = b.Index("MPIRegions"), helper = b.Index("MPIHelper"), halo = b.Index("MPIHalo");
  ASSERT_EQ(regions, 3);  // the first entry after the zone grid and the elevation model
  EXPECT_EQ(helper, 4);
  EXPECT_EQ(halo, 5);
  // Strip pairs and halo marks serve exchanges between processes only: one
  // process keeps their entries without grids, and its division is 0 on the basin.
  EXPECT_EQ(b.table[helper].grid, nullptr);
  EXPECT_EQ(b.table[halo].grid, nullptr);
  EXPECT_EQ(d.mpiHelperGrid, nullptr);
  double** owners = b.table[regions].grid;
  ASSERT_NE(owners, nullptr);
  ASSERT_EQ(d.mpiRegionsGrid, owners);
  ASSERT_NE(owners[1], nullptr);
  EXPECT_EQ((std::array<double, 5>{owners[1][1], owners[1][2], owners[1][3], owners[1][4], owners[1][5]}),
            (std::array<double, 5>{-9999, 0, 0, 0, -9999}));
  EXPECT_EQ(owners[4][3], -9999);
  EXPECT_EQ(b.setup->GetMaxElevation(), 440);
  EXPECT_TRUE(fs::exists(b.dir / "MPIRegions_0"));
}

// The derived grids of a basin whose rows 1, 2 and 4 lie wholly in it: the
// constant grids hold their value on the basin and nodata elsewhere, and the
// whole rows share one row of values; the coordinates, slope and aspect are
// those of every cell.
TEST(SetupBasin, WholeRowsOfConstantGridsShareOneRow) {
  Basin b("wholerows");
  b.File("zones.asc", AsciiGrid("1 1 2 2 1\n1 1 1 1 1\n-9999 1 2 2 -9999\n2 2 2 2 2\n"));
  b.File("dem.asc", AsciiGrid("400 410 425 430 445\n405 415 420 440 450\n412 418 430 445 455\n"
                              "420 425 440 450 460\n"));
  ASSERT_EQ(b.Setup(), 0);
  const double N = -9999;
  const std::pair<const char*, double> constants[] = {
      {"CellSizeX", 100}, {"CellSizeY", 100}, {"RelCellArea", 1}, {"regression_regions", 1}};
  for (const auto& [name, value] : constants) {
    SCOPED_TRACE(name);
    const int index = b.Index(name);
    ASSERT_GT(index, 0);
    double** g = b.table[index].grid;
    EXPECT_EQ(g[1], g[2]);
    EXPECT_EQ(g[1], g[4]);
    EXPECT_NE(g[1], g[3]);
    for (int c = 1; c <= 5; ++c) {
      EXPECT_EQ(g[1][c], value);
      EXPECT_EQ(g[3][c], c == 1 || c == 5 ? N : value) << c;
    }
  }
  // One process owns every basin cell: its division shares the whole rows too.
  double** owners = b.table[b.Index("MPIRegions")].grid;
  EXPECT_EQ(owners[1], owners[4]);
  EXPECT_NE(owners[1], owners[3]);
  EXPECT_EQ((std::array<double, 5>{owners[3][1], owners[3][2], owners[3][3], owners[3][4], owners[3][5]}),
            (std::array<double, 5>{N, 0, 0, 0, N}));
  EXPECT_EQ(owners[2][5], 0);
  // Grids that are computed cell by cell keep rows of their own.
  double** w1 = b.table[b.Index("regression_weights1")].grid;
  double** cx = b.table[b.Index("CoordX")].grid;
  double** cy = b.table[b.Index("CoordY")].grid;
  EXPECT_NE(w1[1], w1[2]);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) {
      const bool outside = r == 3 && (c == 1 || c == 5);
      EXPECT_EQ(w1[r][c], outside ? N : 1) << r << "," << c;
      EXPECT_EQ(cx[r][c], outside ? N : 3500000 + (c - 1) * 100.0) << r << "," << c;
      EXPECT_EQ(cy[r][c], outside ? N : 5500000 + (4 - r) * 100.0) << r << "," << c;
    }
  // The gaps along the border are closed in row order: (1,1) sees only (2,2),
  // (1,2) also the filled (1,1), and (2,1) of a row without inner gaps sees
  // row 1 and its east, not the gap (3,1) below it.
  double** aspect = b.table[b.Index("slope_aspect")].grid;
  double** slope = b.table[b.Index("slope_angle")].grid;
  EXPECT_EQ(aspect[1][1], aspect[2][2]);
  EXPECT_DOUBLE_EQ(aspect[1][2], (aspect[1][1] + aspect[2][2] + aspect[2][3]) / 3);
  EXPECT_DOUBLE_EQ(slope[2][1], (slope[1][1] + slope[1][2] + slope[2][2] + slope[3][2]) / 4);
  EXPECT_EQ(slope[3][1], N);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c)
      if (!(r == 3 && (c == 1 || c == 5))) {
        EXPECT_NE(aspect[r][c], N) << r << "," << c;
      }
}

// A given cell size leaves the other size at the header's cell size, shared
// like the grids above, and makes the relative area cell by cell.
TEST(SetupBasin, AGivenCellSizeMakesTheAreaAndKeepsTheOtherSize) {
  Basin b("givensize");
  b.File("zones.asc", AsciiGrid("1 1 2 2 1\n1 1 1 1 1\n-9999 1 2 2 -9999\n2 2 2 2 2\n"));
  b.File("csx.asc", AsciiGrid("200 200 200 200 200\n200 200 200 200 200\n200 200 50 200 200\n"
                              "200 200 200 200 200\n"));
  Replace(b.control, kSection, "1\n" + b.dir.string() + "/csx.asc CellSizeX fillcode = 0 readcode = 1");
  ASSERT_EQ(b.Setup(), 0);
  double** y = b.table[b.Index("CellSizeY")].grid;
  double** area = b.table[b.Index("RelCellArea")].grid;
  EXPECT_EQ(y[1], y[4]);
  EXPECT_NE(area[1], area[4]);
  EXPECT_EQ(y[3][3], 100);
  EXPECT_EQ(area[3][3], 0.5);
  EXPECT_EQ(area[4][2], 2);
  EXPECT_EQ(area[3][1], -9999);
}

TEST(SetupBasin, StandardGridLineStylesKeysAndCreatedGrids) {
  Basin b("stdgrids");
  b.File("seven.asc", AsciiGrid(kUniform7));
  const std::string d = b.dir.string() + "/";
  Replace(b.control, kSection,
          "4\n" + d + "seven.asc old_style 1\n" + d + "seven.asc new_style fillcode = 1 writecode = 0 outname = o.asc "
          "statfile = s.txt statcode = 2001 periodicity = 1 D 1 persistent = 0 24\n"
          "none.asc latitude fillcode = 0 readcode = 0 defaultValue = 5\n"
          "none.asc unread readcode=0 fillcode=0");
  Replace(b.control, kVariables, "2\n" + d + "seven.asc soil_storage 0 0\n0\n1\nnone.asc created 0 3.5\n0\n0");
  ASSERT_EQ(b.Setup(), 0);
  const gridtableentry& oldStyle = b.table[3];
  const gridtableentry& newStyle = b.table[4];
  EXPECT_EQ(oldStyle.internalName, "old_style");
  EXPECT_EQ(oldStyle.fillCode, 1);
  EXPECT_EQ(newStyle.fillCode, 1);
  EXPECT_EQ(oldStyle.grid[2][3], 7);
  EXPECT_EQ(newStyle.outputFileName, "o.asc");
  EXPECT_EQ(newStyle.statFile, "s.txt");
  EXPECT_EQ(newStyle.statCode, 2001);
  EXPECT_EQ(newStyle.periodCount, 1);
  EXPECT_EQ(newStyle.unitText, "D");
  EXPECT_EQ(newStyle.periodStep, 1);
  EXPECT_FALSE(newStyle.persistent);
  EXPECT_EQ(newStyle.persistenceSteps, 24);
  EXPECT_TRUE(static_cast<bool>(newStyle.savedValues));
  EXPECT_TRUE(oldStyle.persistent);
  EXPECT_EQ(oldStyle.periodCount, -1);
  EXPECT_EQ(oldStyle.outputFileName, oldStyle.fileName);
  // Created: the default on the basin's cells, nodata elsewhere.
  const gridtableentry& created = b.table[5];
  EXPECT_EQ(created.grid[1][2], 5);
  EXPECT_EQ(created.grid[1][1], -9999);
  EXPECT_EQ(b.table[6].grid[3][5], 0);
  EXPECT_TRUE(b.table[1].latitudeFlag);
  EXPECT_EQ(b.table[1].latitudeIndex, 5);
  // Variable grids follow the three grids of the raster division.
  EXPECT_EQ(b.Index("MPIRegions"), 7);
  EXPECT_EQ(b.setup->firstVariableGrid, 10);
  EXPECT_EQ(b.Index("soil_storage"), 10);
  EXPECT_EQ(b.setup->soilStorageGrid, b.table[10].grid);
  EXPECT_EQ(b.table[10].grid[2][1], 7);
  EXPECT_EQ(b.table[11].grid[3][5], 3.5);
  EXPECT_EQ(b.table[11].grid[4][5], -9999);
  // Every grid registered behind the zone and elevation grids is counted:
  // the standard, division and variable grids and the derived grids after them.
  int registered = 0;
  for (int i = 3; i < kGridTableLimit && !b.table[i].IsFree(); ++i) ++registered;
  EXPECT_GE(b.setup->gridCount, 4 + 3 + 2);
  EXPECT_EQ(b.setup->gridCount, registered);
}

TEST(SetupBasin, StandardGridErrors) {
  const std::pair<const char*, int> cases[] = {
      {"1\nonly_a_name", 17},                      // no identifier
      {"1\nfile.asc ident readcode = 0", 17},      // new style without fillcode
      {"1\nfile.asc ident\n", 17},
  };
  int k = 0;
  for (const auto& [section, code] : cases) {
    Basin b("stderr" + std::to_string(k++));
    Replace(b.control, kSection, section);
    EXPECT_EQ(b.Setup(), code) << section;
  }
}

TEST(SetupBasin, PeriodicRereadAndRestore) {
  Basin b("periodic");
  b.File("p.asc", AsciiGrid(kUniform7));
  b.File("p.asc_2001010201", AsciiGrid("9 9 9 9 9\n9 9 9 9 9\n9 9 9 9 9\n9 9 9 9 9\n"));
  b.File("q.asc", AsciiGrid(kUniform7));
  b.File("q.asc_2001010201", AsciiGrid("8 8 8 8 8\n8 8 8 8 8\n8 8 8 8 8\n8 8 8 8 8\n"));
  for (const char* name : {"p.asc_2001010300", "q.asc_2001010300"})
    b.File(name, AsciiGrid("6 6 6 6 6\n6 6 6 6 6\n6 6 6 6 6\n6 6 6 6 6\n"));
  const std::string d = b.dir.string() + "/";
  Replace(b.control, kSection,
          "2\n" + d + "p.asc temporary 0 periodicity = 1 D 1 persistent = 0 2\n" + d +
              "q.asc lasting 0 periodicity = 1 D 1");
  ASSERT_EQ(b.Setup(), 0);
  double** p = b.table[3].grid;
  double** q = b.table[4].grid;
  // Hourly steps: the first call and the first step of every later day
  // re-read, from the file of the step's date; the temporary grid gets its
  // set-up values back two steps after the read, the persistent one keeps them.
  std::vector<std::pair<double, double>> seen;
  const int hours[] = {1, 2, 3, 4, 0};
  const int days[] = {2, 2, 2, 2, 3};
  for (int s = 0; s < 5; ++s) {
    b.setup->RereadPeriodicGrids(MakeDate(hours[s], days[s], 1, 2001), 60);
    seen.emplace_back(p[2][2], q[2][2]);
  }
  const std::vector<std::pair<double, double>> expected{{9, 8}, {9, 8}, {7, 8}, {7, 8}, {6, 6}};
  EXPECT_EQ(seen, expected);
}

// A soil code beyond every integer is no code of the table (converting it
// was undefined): 32 as for any unknown code. A slope angle that a periodic
// re-read brings is checked as the one read at the set-up: 22 naming the file.
TEST(SetupBasin, ValuesNoTableOrBasinHas) {
  {
    Basin b("hugecode");
    b.File("soil.asc", AsciiGrid("-9999 1 1 1 -9999\n1 1e308 1 1 -9999\n-9999 1 1 1 1\n-9999 -9999 -9999 -9999 -9999\n"));
    Replace(b.control, kSection, "1\n" + b.dir.string() + "/soil.asc soil_types fillcode = 0 readcode = 1");
    Replace(b.control, "0       # number of soil types",
            "1\n1 loam {method = MultipleHorizons; layers = 2 3 5; ksat = 1e-4 1e-5 1e-6; theta_sat = 0.45 0.40; "
            "theta_res = 0.05; alpha = 2.0; Par_n = 1.6; thickness = 0.1; }");
    EXPECT_EQ(b.Setup(), 32);
    EXPECT_NE(ReadFile(b.dir / "diag.xml").find("soil type 1e+308 in grid"), std::string::npos);
  }
  Basin b("slope");
  b.File("s.asc", AsciiGrid("5 5 5 5 5\n5 5 5 5 5\n5 5 5 5 5\n5 5 5 5 5\n"));
  b.File("s.asc_2001010201", AsciiGrid("5 5 5 5 5\n5 -5 5 5 5\n5 5 5 5 5\n5 5 5 5 5\n"));
  const std::string s = b.dir.string() + "/s.asc";
  Replace(b.control, kSection, "1\n" + s + " slope_angle 0 periodicity = 1 D 1");
  ASSERT_EQ(b.Setup(), 0);
  int code = 0;
  try {
    b.setup->RereadPeriodicGrids(MakeDate(1, 2, 1, 2001), 60);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 22);
  EXPECT_NE(ReadFile(b.dir / "diag.xml")
                .find("the grid " + s + "_2001010201 (slope_angle) holds -5 degrees in row 2, col 2 of the basin"),
            std::string::npos);
}

// ---------------------------------------------------------------- model time

struct TimeCase {
  std::array<long, 8> read;
  std::array<long, 8> repaired;
};

TEST(ModelTime, Repairs) {
  const TimeCase cases[] = {
      {{0, 1, 1, 5, 0, 1, 1, 95}, {0, 1, 1, 1905, 0, 1, 1, 1995}},
      {{0, 1, 1, 1000, 0, 1, 1, 999}, {0, 1, 1, 1000, 0, 1, 1, 2899}},
      {{0, 1, 0, 2001, 0, 1, 13, 2001}, {0, 1, 1, 2001, 0, 1, 12, 2001}},
      {{0, 0, 1, 2001, 0, 31, 4, 2001}, {0, 1, 1, 2001, 0, 30, 4, 2001}},
      {{0, 1, 1, 2000, 0, 30, 2, 2000}, {0, 1, 1, 2000, 0, 29, 2, 2000}},
      {{0, 1, 1, 1900, 0, 30, 2, 1900}, {0, 1, 1, 1900, 0, 28, 2, 1900}},
      {{0, 1, 1, 2100, 0, 30, 2, 2100}, {0, 1, 1, 2100, 0, 28, 2, 2100}},
      // February follows the calendar of its own year, never the end year's.
      {{0, 29, 2, 2001, 0, 1, 1, 2004}, {0, 28, 2, 2001, 0, 1, 1, 2004}},
      {{0, 29, 2, 2000, 0, 29, 2, 2001}, {0, 29, 2, 2000, 0, 28, 2, 2001}},
      // Hours are not checked.
      {{30, 5, 6, 2009, -3, 1, 1, 2010}, {30, 5, 6, 2009, -3, 1, 1, 2010}},
  };
  const scratch::TempLog log("modeltime");
  const fs::path& dir = log.dir;
  diagstream& diag = *log.diag;
  for (const auto& c : cases) {
    std::ofstream out(dir / "time.ini");
    out << "[model_time]\n";
    for (long v : c.read) out << v << " # value\n";
    out.close();
    defaultini setup(&diag, (dir / "time.ini").string());
    ASSERT_TRUE(setup.controlFile.open((dir / "time.ini").string().c_str(), "r"));
    setup.ReadModelTime();
    const std::array<long, 8> got{static_cast<long>(setup.startHour), static_cast<long>(setup.startDay),
                                  static_cast<long>(setup.startMonth), static_cast<long>(setup.startYear),
                                  static_cast<long>(setup.endHour), static_cast<long>(setup.endDay),
                                  static_cast<long>(setup.endMonth), static_cast<long>(setup.endYear)};
    EXPECT_EQ(got, c.repaired) << c.read[3] << "-" << c.read[2] << "-" << c.read[1];
  }
}

// A period that ends before it starts, or a value no date can hold, is refused
// (the end equal to the start is one step).
TEST(ModelTime, Refusals) {
  struct Case {
    std::array<long, 8> read;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{0, 5, 6, 2010, 23, 4, 6, 2010}, 17, "[model_time]: the end 4.6.2010 23 h lies before the start 5.6.2010 0 h"},
      {{24, 5, 6, 2010, 1, 6, 6, 2010}, 0, ""},  // hour 24 of a day lies before hour 1 of the next
      {{5, 5, 6, 2010, 5, 5, 6, 2010}, 0, ""},
      {{0, 1, 1, 99999999999, 0, 1, 1, 2010}, 17,
       "[model_time], line 4: the start year 99999999999 lies beyond the dates the model can hold"},
      {{0, 1, 1, 2010, 2147483648, 1, 1, 2010}, 17, "[model_time], line 5: the end hour 2147483648 lies beyond"},
  };
  const scratch::TempLog log("modeltimerefused");
  for (const auto& c : cases) {
    std::ofstream out(log.dir / "time.ini");
    out << "[model_time]\n";
    for (long v : c.read) out << v << " # value\n";
    out.close();
    defaultini setup(log.diag.get(), (log.dir / "time.ini").string());
    ASSERT_TRUE(setup.controlFile.open((log.dir / "time.ini").string().c_str(), "r"));
    int code = 0;
    try {
      setup.ReadModelTime();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.read[3];
    if (c.code != 0) {
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.message;
    }
  }
}

// ---------------------------------------------------------------- output settings

const char* const kOtherSections =
    "[coordinates]\n50\n10\n15\n0\n[meteo_data_count]\n2\n[meteo_names]\ntemperature rest\nprecipitation\n";

struct OutputRun {
  int code = 0;
  outputsettings s;
  unsigned char ascii = 0, dbl = 0, netcdf = 0;
  std::string initialDir, outputDir;
  bool hasInitialDir = false;
  std::string log;
};

OutputRun ReadSettings(const std::string& interval, const std::string& list) {
  const scratch::TempLog log("outsettings");
  const fs::path file = log.dir / "out.ini";
  std::ofstream(file) << "[output_interval]\n" << interval << "\n[output_list]\n" << list << "\n" << kOtherSections;
  defaultini setup(log.diag.get(), file.string());
  OutputRun r;
  try {
    setup.ReadOutputSettings(file.string(), r.s);
  } catch (int code) {
    r.code = code;
  }
  r.ascii = setup.writeAsciiGrids;
  r.dbl = setup.writeDoubleGrids;
  r.netcdf = setup.writeNetcdfGrids;
  r.hasInitialDir = setup.initialStateDirectory != nullptr;
  if (setup.initialStateDirectory) r.initialDir = *setup.initialStateDirectory;
  if (setup.defaultOutputDirectory) r.outputDir = *setup.defaultOutputDirectory;
  r.log = log.Text();
  return r;
}

TEST(OutputSettings, IntervalValuesAndKeyLines) {
  const OutputRun a = ReadSettings(
      "24 # log\n-1\n7\n-30\n \tWriteAsciiGrids = 1\n\tWriteNetcdfGrids=2 \nInitialStateDirectory = in/ x\n"
      "DefaultOutputDirectory = out/\n\nWriteDoubleGrids = 1\n",
      "0");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.s.logInterval, 24);
  EXPECT_EQ(a.s.searchRadiusWarnings, 1);
  EXPECT_EQ(a.s.dischargeUnit, 0);
  EXPECT_EQ(a.s.minToIntEnd, 0);
  EXPECT_EQ(a.ascii, 1);
  EXPECT_EQ(a.netcdf, 1);
  EXPECT_EQ(a.dbl, 0);  // after the empty line: not a key line
  EXPECT_EQ(a.initialDir, "in/");
  EXPECT_EQ(a.outputDir, "out/");
  EXPECT_EQ(a.s.outputListCount, 0);
  EXPECT_TRUE(a.s.outputList.empty());
  EXPECT_EQ(a.s.meteoCount, 2);
  EXPECT_EQ(a.s.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));

  // Keys match as whole words; the later of two settings holds; text is false.
  const OutputRun b = ReadSettings(
      "1\n0\n1\n1440\nWriteAsciiGridsOld = 1\nWriteDoubleGrids = 1\nWriteDoubleGrids = yes\n"
      "WriteNetcdfGrids = 1\n\n",
      "1\n5");
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(b.s.searchRadiusWarnings, 0);
  EXPECT_EQ(b.s.dischargeUnit, 1);
  EXPECT_EQ(b.s.minToIntEnd, 1440);
  EXPECT_EQ(b.ascii, 0);
  EXPECT_EQ(b.dbl, 0);
  EXPECT_EQ(b.netcdf, 1);
  EXPECT_FALSE(b.hasInitialDir);
  EXPECT_EQ(b.s.outputList, (std::vector<int>{0, 5}));
}

// A step logs its progress line when its hour plus min_to_int_end in whole
// hours is a multiple of the interval; an interval that no hour of a day
// (0..23 for stamps at the start of the steps, 1..24 at their end) can match
// never logs, which the set-up says.
TEST(OutputSettings, AnIntervalThatNoHourMatchesIsWarnedOf) {
  const struct {
    const char* interval;
    const char* minToIntEnd;
    bool warned;
  } cases[] = {{"36", "0", true},    {"48", "60", true},   {"168", "1440", true}, {"25", "0", true},
               {"24", "0", false},   {"24", "60", false},  {"5", "0", false},     {"1", "0", false},
               {"0", "0", false},    {"36", "780", false}, {"48", "1440", true},  {"30", "420", false}};
  for (const auto& c : cases) {
    const OutputRun r = ReadSettings(std::string(c.interval) + "\n0\n0\n" + c.minToIntEnd + "\n\n", "0");
    ASSERT_EQ(r.code, 0) << c.interval;
    const std::string text = "[output_interval]: no step will log a progress line at the log interval of " +
                             std::string(c.interval) + " h: a step logs one when its hour plus min_to_int_end (" +
                             c.minToIntEnd + " min) in whole hours is a multiple of " + c.interval;
    EXPECT_EQ(r.log.find(text) != std::string::npos, c.warned) << c.interval << " " << c.minToIntEnd << r.log;
  }
  // The rule itself: 24 logs the step of hour 24 (or of hour 23 with stamps at the start of an hourly step).
  EXPECT_TRUE(timestep::LogsProgress(24, 24, 0));
  EXPECT_FALSE(timestep::LogsProgress(24, 12, 0));
  EXPECT_TRUE(timestep::LogsProgress(24, 23, 1));
  EXPECT_TRUE(timestep::LogsProgress(36, 12, 24));
  EXPECT_TRUE(timestep::LogsProgress(-3, 7, 0));
}

TEST(OutputSettings, OutputList) {
  EXPECT_EQ(ReadSettings("1\n0\n0\n0\n\n", "3\n4\n4\n9").code, 97);
  EXPECT_EQ(ReadSettings("1\n0\n0\n0\n\n", "2\n9\n4").code, 97);
  const OutputRun sameLine = ReadSettings("1\n0\n0\n0\n\n", "2 3\n8");
  EXPECT_EQ(sameLine.code, 0);
  EXPECT_EQ(sameLine.s.outputList, (std::vector<int>{0, 3, 8}));
  EXPECT_EQ(ReadSettings("1\n0\n0\n0\n\n", "two").code, 17);
  EXPECT_EQ(ReadSettings("x\n0\n0\n0\n\n", "0").code, 17);
}

// ---------------------------------------------------------------- zone ranking

class Ranking : public ::testing::Test {
 protected:
  Ranking() : setup(&diag, "none.ini") {
    table = std::vector<gridtableentry>(kGridTableSize);
    table[1].fileName = "zones.asc";
    GridTableDoor::Of(setup) = table.data();
  }
  // A raster of the given rows; -9999 is nodata.
  void Raster(const std::vector<std::vector<double>>& rows, double cellSize = 100) {
    setup.ownDomain.nrows = static_cast<int>(rows.size());
    setup.ownDomain.ncols = static_cast<int>(rows[0].size());
    setup.ownDomain.cellsize = cellSize;
    setup.ownDomain.nodata = -9999;
    zone = setup.matrix(1, setup.ownDomain.nrows, 1, setup.ownDomain.ncols, setup.ownDomain.nrows);
    for (int r = 1; r <= setup.ownDomain.nrows; ++r)
      for (int c = 1; c <= setup.ownDomain.ncols; ++c) zone[r][c] = rows[r - 1][c - 1];
    setup.zoneGrid = zone.data();
  }
  int Rank(double** weights = nullptr) {
    try {
      setup.RankZones(table.data(), weights, setup.ownDomain.ncols, setup.ownDomain.nrows, setup.ownDomain.nodata);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  scratch::TempLog log{"ranking"};
  diagstream& diag = *log.diag;
  defaultini setup;
  std::vector<gridtableentry> table;
  Matrix zone;
};

TEST_F(Ranking, IndexIsRankOfCode) {
  Raster({{12, -9999, 7}, {-9999, -9999, -9999}, {-9999, -9999, 3}, {0, 7.9, 12}});
  ASSERT_EQ(Rank(), 0);
  EXPECT_EQ(setup.ownDomain.zoneCount, 4);
  EXPECT_EQ(setup.ownDomain.maxZoneCode, 12);
  const int expected[13] = {1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 4};
  for (int code = 0; code <= 12; ++code) EXPECT_EQ(setup.ownDomain.zoneIndex[code], expected[code]) << code;
  EXPECT_EQ(setup.ownDomain.zones[3].code, 7);
  EXPECT_EQ(setup.ownDomain.zones[3].valueSum, 2);  // 7.9 counts as code 7 in both passes
  EXPECT_EQ(setup.ownDomain.validColumns[2], (std::array<int, 2>{0, -1}));
  EXPECT_EQ(setup.ownDomain.validColumns[3], (std::array<int, 2>{3, 3}));
  EXPECT_EQ(setup.ownDomain.validColumns[4], (std::array<int, 2>{1, 3}));
}

TEST_F(Ranking, CodeLimits) {
  const std::pair<double, int> cases[] = {{32767, 0}, {0, 0}, {32768, 3}, {-1, 3}, {-9998, 3}};
  for (const auto& [code, expected] : cases) {
    Raster({{1, code}});
    EXPECT_EQ(Rank(), expected) << code;
  }
  Raster({{-9999, -9999}});
  EXPECT_EQ(Rank(), 7);
}

TEST_F(Ranking, ZoneCountLimit) {
  std::vector<double> codes(16000);
  std::iota(codes.begin(), codes.end(), 1.0);
  Raster({codes});
  ASSERT_EQ(Rank(), 0);
  EXPECT_EQ(setup.ownDomain.zoneCount, 16000);
  EXPECT_EQ(setup.ownDomain.zoneIndex[16000], 16000);
  codes.push_back(20000);
  Raster({codes});
  EXPECT_EQ(Rank(), 4);
}

TEST_F(Ranking, WeightedSharesSumToOneAndAreaInKm2) {
  Raster({{1, 1, 2}});
  Matrix w = setup.matrix(1, 1, 1, 3, 1);
  w[1][1] = 0.375;
  w[1][2] = 0.375;
  w[1][3] = 0.75;
  ASSERT_EQ(Rank(w.data()), 0);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[1].weightSum, 0.75);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[1].share, 0.5);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[2].share, 0.5);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[1].cellWeightSum, 0.75);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[0].share, 1.5 * 100 * 100 / 1e6);

  std::vector<std::vector<double>> big(10, std::vector<double>(100, 5));
  Raster(big);
  ASSERT_EQ(Rank(), 0);
  EXPECT_DOUBLE_EQ(setup.ownDomain.zones[0].share, 10.0);
}

TEST_F(Ranking, Regions) {
  Raster({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  Matrix regions = setup.matrix(1, 3, 1, 4, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) regions[r][c] = 9;
  regions[2][3] = 4;
  regions[3][4] = 4;
  setup.regionGrid = regions.data();
  setup.RankRegions(1);
  EXPECT_EQ(setup.ownDomain.regionCount, 2);
  EXPECT_EQ(setup.ownDomain.regionIndex[4], 1);
  EXPECT_EQ(setup.ownDomain.regionIndex[9], 2);
  const regionrecord& r = setup.ownDomain.regions[1];
  EXPECT_DOUBLE_EQ(r.meanRow, 2.5);
  EXPECT_DOUBLE_EQ(r.meanColumn, 3.5);
  EXPECT_EQ(r.centerRow, 2);
  EXPECT_EQ(r.centerColumn, 3);
  EXPECT_EQ(r.cellCount, 2);

  regions[1][1] = -9999;  // a valid zone cell without a region
  const auto rankCode = [&] {
    try {
      setup.RankRegions(1);
    } catch (int c) {
      return c;
    }
    return 0;
  };
  EXPECT_EQ(rankCode(), 3);

  Raster({std::vector<double>(31, 1)});
  Matrix many = setup.matrix(1, 1, 1, 31, 1);
  for (int c = 1; c <= 31; ++c) many[1][c] = c;
  setup.regionGrid = many.data();
  const int code = rankCode();
  EXPECT_EQ(code, 4);
}

}  // namespace
