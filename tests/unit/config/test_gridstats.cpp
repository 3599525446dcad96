// Zonal statistics of the standard grids made by the set-up object, their
// per-step loops and flushes, and the sub-step count of the control file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "config/defltuzr.h"
#include "grids/zonestat.h"
#include "test_files.h"
#include "test_scratch.h"

namespace test_gridstats {

namespace fs = std::filesystem;

using testfiles::ReadFile;

using testfiles::Lines;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
}

const char* const kSection = "0       # number of standard grids";
const char* const kSubSteps = "1       # number of sub-steps";

std::string AsciiGrid(const std::string& rows) {
  return "ncols 5\nnrows 4\nxllcorner 3500000\nyllcorner 5500000\ncellsize 100\nNODATA_value -9999\n" + rows;
}

// The minimal basin (zone 1: five cells, zone 2: six cells) in its own
// directory, set up with a table of statistics.
class StatBasin {
 public:
  explicit StatBasin(const std::string& tag) : temp("gridstats_" + tag), dir(temp.path()) {
    temp.CopyFixture("basic");
    control = ReadFile(dir / "control.ini");
    Replace(control, "$set $inputdir = ./", "$set $inputdir = " + dir.string() + "/");
    Replace(control, "DefaultOutputDirectory = ./", "DefaultOutputDirectory = " + dir.string() + "/");
  }
  StatBasin(const StatBasin&) = delete;
  StatBasin& operator=(const StatBasin&) = delete;

  void File(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  void StandardGrids(const std::string& lines) { Replace(control, kSection, lines); }
  // Staged set-up, then the statistics; returns the code thrown (0 for none).
  int Setup() {
    std::ofstream(dir / "control.ini") << control;
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 4);
    gridtableentry* t = table.data();
    int error = 0;
    setup = std::make_unique<defaultini>(error, diag.get(), (dir / "control.ini").string(), stats.data(),
                                         kStatTableCount, 2, &t);
    if (error) return error;
    try {
      for (int done = 0; done == 0;) setup->InitStep(done);
      setup->MakeGridStatistics();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // One model step of the statistics.
  void Step(long year, long month, long day, long hour) {
    setup->ResetStandardGridStatistics();
    setup->AddStandardGridStatistics();
    setup->WriteStandardGridStatistics(MakeDate(hour, day, month, year));
  }
  std::string Path(const std::string& name) const { return dir.string() + "/" + name; }

  scratch::TempDir temp;  // removed after everything else ends
  fs::path dir;
  std::string control;
  std::unique_ptr<diagstream> diag;
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  std::vector<stattableentry> stats = std::vector<stattableentry>(kStatTableSize);
  std::unique_ptr<defaultini> setup;
};

// Zone 1 cells: (1,2) (1,3) (2,1) (2,2) (3,2); zone 2 cells: (1,4) (2,3) (2,4) (3,3) (3,4) (3,5).
const char* const kValues =
    "-9999 10 10 20 -9999\n"
    "10 10 20 20 -9999\n"
    "-9999 10 20 20 20\n"
    "-9999 -9999 -9999 -9999 -9999\n";
// As kValues, but nodata in cell (2,1) of zone 1.
const char* const kHole =
    "-9999 10 10 20 -9999\n"
    "-9999 10 20 20 -9999\n"
    "-9999 10 20 20 20\n"
    "-9999 -9999 -9999 -9999 -9999\n";

TEST(GridStatistics, FilesHeadsTableEntriesAndLinks) {
  StatBasin b("heads");
  b.File("v.asc", AsciiGrid(kValues));
  const std::string d = b.dir.string() + "/";
  b.StandardGrids("3\n" + d + "v.asc first fillcode = 0 statfile = first.txt statcode = 2001\n" + d +
                  "v.asc plain fillcode = 0\n" + d + "v.asc second fillcode = 0 statfile = second.txt statcode = 1001");
  ASSERT_EQ(b.Setup(), 0);

  const gridtableentry& first = b.table[3];
  const gridtableentry& plain = b.table[4];
  const gridtableentry& second = b.table[5];
  // Without a statistics file the links stay empty.
  EXPECT_EQ(plain.statistic, nullptr);
  EXPECT_EQ(plain.statZones, nullptr);
  EXPECT_EQ(plain.statZoneGrid, nullptr);
  EXPECT_EQ(plain.statZoneIndex, nullptr);
  ASSERT_NE(first.statistic, nullptr);
  ASSERT_NE(second.statistic, nullptr);
  EXPECT_EQ(first.statZoneGrid, b.table[1].grid);
  EXPECT_EQ(first.statZoneIndex, b.setup->domain.zoneIndex.data());
  // Own zone records: codes and shares of the zone table; the new statistic starts with zero sums.
  ASSERT_NE(first.statZones, nullptr);
  ASSERT_EQ(first.statZones->size(), 3u);
  EXPECT_NE(first.statZones, second.statZones);
  for (int z = 0; z <= 2; ++z) {
    const zonerecord& r = (*first.statZones)[static_cast<std::size_t>(z)];
    EXPECT_EQ(r.code, b.setup->domain.zones[z].code);
    EXPECT_EQ(r.share, b.setup->domain.zones[z].share);
    EXPECT_EQ(r.cellWeightSum, 0);
    EXPECT_EQ(r.weightSum, 0);
    EXPECT_EQ(r.valueSum, 0);
  }
  // The file name now carries the default output directory.
  EXPECT_EQ(first.statFile, b.Path("first.txt"));
  EXPECT_EQ(first.statistic->Path(), b.Path("first.txt"));

  const std::vector<std::string> all = Lines(b.Path("first.txt"));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average");
  EXPECT_EQ(all[1], "first_submodel:(default)");
  EXPECT_EQ(all[2], "--\t--\t--\t--\t0.4545455\t0.5454545\t1.0000");
  const std::vector<std::string> whole = Lines(b.Path("second.txt"));
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0], "YY\tMM\tDD\tHH\ttot_average");
  EXPECT_EQ(whole[1], "second_submodel:(default)");

  // Two entries in the table of statistics, in the order of the grids.
  ASSERT_FALSE(b.stats[0].IsFree());
  ASSERT_FALSE(b.stats[1].IsFree());
  EXPECT_TRUE(b.stats[2].IsFree());
  EXPECT_EQ(*b.stats[0].name, "first_submodel:(default)");
  EXPECT_EQ(*b.stats[1].name, "second_submodel:(default)");
  b.setup->DeleteModule();
}

// The statcode decides whether a file is made and which zone columns it has.
TEST(GridStatistics, StatcodeModes) {
  struct Case {
    int statcode;
    bool file;
    const char* head;
  };
  const Case cases[] = {
      {0, false, ""},
      {1000, false, ""},
      {1001, true, "YY\tMM\tDD\tHH\ttot_average"},
      {2001, true, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average"},
      {4001, true, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average"},
      {6001, true, "YY\tMM\tDD\tHH\t\"2\"\ttot_average"},  // the zones of [output_list]
  };
  for (const Case& c : cases) {
    StatBasin b("mode" + std::to_string(c.statcode));
    b.File("v.asc", AsciiGrid(kValues));
    Replace(b.control, "2       # number of subbasins in the output list\n1\n2",
            "1       # number of subbasins in the output list\n2");
    b.StandardGrids("1\n" + b.dir.string() + "/v.asc g fillcode = 0 statfile = s.txt statcode = " +
                    std::to_string(c.statcode));
    ASSERT_EQ(b.Setup(), 0) << c.statcode;
    ASSERT_EQ(fs::exists(b.dir / "s.txt"), c.file) << c.statcode;
    EXPECT_EQ(b.stats[0].IsFree(), !c.file) << c.statcode;
    if (c.file) {
      EXPECT_EQ(Lines(b.dir / "s.txt").at(0), c.head) << c.statcode;
    }
    b.setup->DeleteModule();
  }
}

TEST(GridStatistics, RowsFlushAndRelease) {
  StatBasin b("rows");
  b.File("v.asc", AsciiGrid(kValues));
  b.File("h.asc", AsciiGrid(kHole));
  const std::string d = b.dir.string() + "/";
  b.StandardGrids("2\n" + d + "v.asc values fillcode = 0 statfile = v.txt statcode = 2002\n" + d +
                  "h.asc hole fillcode = 0 statfile = h.txt statcode = 2001");
  ASSERT_EQ(b.Setup(), 0);
  ASSERT_EQ(b.table[4].grid[2][1], -9999);  // the hole is kept, not filled

  b.Step(2001, 1, 1, 1);
  // Two steps per row: after one step a flush has no completed row to write.
  b.setup->FlushStandardGridStatistics();
  EXPECT_EQ(Lines(b.Path("v.txt")).size(), 3u);
  const std::vector<std::string> hole = Lines(b.Path("h.txt"));
  ASSERT_EQ(hole.size(), 4u);
  // A nodata cell inside the zone grid enters the mean as -9999.
  EXPECT_EQ(hole[3], "2001\t 1\t 1\t 1\t-1991.80000\t20.00000\t-894.45455");

  b.Step(2001, 1, 1, 2);
  b.setup->FlushStandardGridStatistics();
  std::vector<std::string> values = Lines(b.Path("v.txt"));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[3], "2001\t 1\t 1\t 2\t10.00000\t20.00000\t15.45455");
  // Flushed rows are not written again.
  b.setup->FlushStandardGridStatistics();
  EXPECT_EQ(Lines(b.Path("v.txt")).size(), 4u);

  // Rows still buffered are written when the set-up object is deleted.
  b.Step(2001, 1, 1, 3);
  b.Step(2001, 1, 1, 4);
  b.setup->DeleteModule();
  values = Lines(b.Path("v.txt"));
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[4], "2001\t 1\t 1\t 4\t10.00000\t20.00000\t15.45455");
  EXPECT_EQ(Lines(b.Path("h.txt")).size(), 7u);
}

TEST(GridStatistics, Errors) {
  // A code of the output list without a zone.
  {
    StatBasin b("unlisted");
    b.File("v.asc", AsciiGrid(kValues));
    Replace(b.control, "1\n2\n\n[model_time]", "1\n7\n\n[model_time]");
    b.StandardGrids("1\n" + b.dir.string() + "/v.asc g fillcode = 0 statfile = s.txt statcode = 5001");
    EXPECT_EQ(b.Setup(), 1);
    EXPECT_FALSE(fs::exists(b.dir / "s.txt"));
    EXPECT_TRUE(b.stats[0].IsFree());
  }
  // A table file that cannot be created.
  {
    StatBasin b("unwritable");
    b.File("v.asc", AsciiGrid(kValues));
    b.StandardGrids("1\n" + b.dir.string() + "/v.asc g fillcode = 0 statfile = nodir/s.txt statcode = 1001");
    EXPECT_EQ(b.Setup(), 15);
  }
  // Statistics asked for before the zone ranking: the memory error.
  {
    const scratch::TempLog log("gridstats_unranked");
    std::vector<gridtableentry> table(kGridTableSize);
    gridtableentry* t = table.data();
    int error = 0;
    defaultini setup(error, log.diag.get(), (log.dir / "control.ini").string(), nullptr, 0, 2, &t);
    ASSERT_EQ(error, 0);
    setup.gridCount = 1;
    table[3].statFile = "s.txt";
    table[3].statCode = 1001;
    int code = 0;
    try {
      setup.MakeGridStatistics();
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, 81);
    EXPECT_EQ(table[3].statistic, nullptr);
  }
}

TEST(GridStatistics, SubStepCount) {
  struct Case {
    const char* section;  // replaces the basin's section; nullptr removes it
    int code;             // thrown, or 0
    int count;
    const char* fatal = nullptr;  // a text of the FATAL entry
  };
  const Case cases[] = {
      {"[soil_surface_groundwater_substeps]\n4       # number of sub-steps", 0, 4},
      {nullptr, 0, 1},
      {"[soil_surface_groundwater_substeps]\n", 17, 0},  // the next line is the next section
      {"[soil_surface_groundwater_substeps]\nmany", 17, 0},
      // without a sub-step the soil model would never run
      {"[soil_surface_groundwater_substeps]\n0", 17, 0,
       "[soil_surface_groundwater_substeps], line 1: the number of sub-steps of a time step must be at least 1 "
       "(given: 0)"},
      {"[soil_surface_groundwater_substeps]\n-1", 17, 0, "(given: -1)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    StatBasin b("substeps" + std::to_string(k++));
    const std::string original = std::string("[soil_surface_groundwater_substeps]\n") + kSubSteps;
    Replace(b.control, original, c.section ? c.section : "");
    ASSERT_EQ(b.Setup(), 0);
    int code = 0, count = 0;
    try {
      count = b.setup->ReadSubStepCount();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << k;
    if (c.fatal) {
      EXPECT_NE(ReadFile(b.dir / "diag.xml").find(c.fatal), std::string::npos) << k;
    }
    if (c.code == 0) {
      EXPECT_EQ(count, c.count) << k;
      EXPECT_EQ(b.setup->subStepCount, c.count) << k;
    }
  }
  // The compiled control file has gone.
  StatBasin b("substeps_gone");
  ASSERT_EQ(b.Setup(), 0);
  fs::remove(b.setup->controlFilePath);
  int code = 0;
  try {
    b.setup->ReadSubStepCount();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 28);
  EXPECT_NE(ReadFile(b.dir / "diag.xml").find("Error opening " + b.setup->controlFilePath), std::string::npos);
}

}  // namespace
