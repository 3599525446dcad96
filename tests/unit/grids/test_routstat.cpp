/*
 * Checks two parts of the routing statistics: the fit measures worked out from summed pairs of
 * simulated and observed values, and the text file and table entries a routstatistic produces.
 * Sums builds the fit records by hand, both for the direct checks and for the efficiency blocks.
 * The fixture owns the buffers that Make hands over by pointer. A test then calls WriteHeader,
 * feeds time steps through Step, may add the efficiency blocks, and calls Release before it reads
 * the file back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "grids/routstat.h"
#include "test_files.h"

namespace test_routstat {

using testfiles::Lines;

// Sums of a series of (simulated, observed) pairs.
fitsumrecord Sums(const std::vector<std::pair<double, double>>& pairs) {
  // The loop adds onto this record, so it counts on the members starting at zero.
  fitsumrecord r;
  for (const auto& [s, o] : pairs) {
    r.pairs += 1;
    r.sumDifference += s - o;
    r.sumSquaredDifference += (s - o) * (s - o);
    r.observations += 1;
    r.sumObserved += o;
    r.sumSquaredObserved += o * o;
  }
  return r;
}

TEST(GoodnessOfFit, HandComputedSeriesAndFallbacks) {
  // differences 0.5, 0, -0.5, 1: squared sum 1.5, sum 1; observed variance 5/3
  const fitsumrecord r = Sums({{1.5, 1}, {2, 2}, {2.5, 3}, {5, 4}});
  // The mean square error is divided by n - 1: 1.5 / 3 = 0.5. The observed variance is (30 - 10 *
  // 10 / 4) / 3 = 5 / 3.
  EXPECT_NEAR(*FitRSquare(r), 1 - 0.5 / (5.0 / 3), 1e-12);                 // 0.7
  // Here the differences lose their mean first: (1.5 - 1 * 1 / 4) / 3 = 1.25 / 3.
  EXPECT_NEAR(*FitCoefficientOfVariation(r), 1 - (1.25 / 3) / (5.0 / 3), 1e-12);  // 0.75

  // A fit that compared nothing has no value (it is not a perfect one).
  const struct {
    const char* what;
    fitsumrecord r;
  } none[] = {
      {"no values", fitsumrecord{}},
      {"two observations", Sums({{1, 2}, {3, 5}})},
      {"observed never varies", Sums({{1, 2}, {3, 2}, {4, 2}})},
      {"observed never varies, sums rounded", Sums({{0.2, 0.1}, {0.3, 0.1}, {0.5, 0.1}, {0.4, 0.1}, {0.1, 0.1}})},
  };
  // Two observations are too few even though they vary. Five times 0.1 may leave a tiny variance
  // from rounding, which must still count as none.
  for (const auto& c : none) {
    EXPECT_EQ(FitRSquare(c.r), std::nullopt) << c.what;
    EXPECT_EQ(FitCoefficientOfVariation(c.r), std::nullopt) << c.what;
  }
  const fitsumrecord perfect = Sums({{1, 1}, {2, 2}, {4, 4}});
  EXPECT_EQ(FitRSquare(perfect), 1.0);
  EXPECT_EQ(FitCoefficientOfVariation(perfect), 1.0);
  // A constant offset leaves the variance form at 1 but not the R-square.
  const fitsumrecord offset = Sums({{2, 1}, {3, 2}, {4, 3}});
  EXPECT_EQ(FitCoefficientOfVariation(offset), 1.0);
  // The three differences of 1 give 3 / 2 = 1.5 against an observed variance of (14 - 36 / 3) / 2
  // = 1, so the result is -0.5: the measure can fall below zero.
  EXPECT_NEAR(*FitRSquare(offset), 1 - 1.5 / 1.0, 1e-12);
}

class RoutStatistic : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per test name, emptied first, keeps a file of another test or an earlier run
    // from being read as this one's output.
    dir = std::filesystem::path(::testing::TempDir()) /
          ("routstat_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 5);
    directory = dir.string() + "/";
    // Longer than the kStatTableCount entries offered to the statistic, so a test can look at the
    // entry just past them.
    table.assign(kStatTableSize, stattableentry{});
    // Subbasins count from 1, so two of them need three records and index 0 carries no code.
    zones.assign(3, zonerecord{});
    zones[1].code = 11;
    zones[2].code = 12;
    zonePointer = zones.data();
  }

  std::unique_ptr<routstatistic> Make(int statcode, std::vector<int> list = {}) {
    // The count comes first, then the zone codes: {12} becomes {1, 12}. An empty list gives {0},
    // with which both subbasins are written in mode 4002.
    outputList = {static_cast<int>(list.size())};
    outputList.insert(outputList.end(), list.begin(), list.end());
    path = "qstat.txt";
    return std::make_unique<routstatistic>(&error, diag.get(), table.data(), kStatTableCount, nullptr, 1, 1,
                                           &zonePointer, columnValues.data(), 2, statcode, 5, path, &directory,
                                           static_cast<int>(list.size()), outputList.data());
  }

  // The routing's way to fill a step: one value per subbasin.
  static void Step(routstatistic& s, long hour, double q1, double q2) {
    // The reset must precede the values and FinishRoutingStep must follow them, so that a step
    // holds only its own values.
    s.ResetZones();
    // The third argument is the index into zones, not the code: 1 stands for zone 11.
    s.AddValue(0, 0, 1, q1, 1.0);
    s.AddValue(0, 0, 2, q2, 1.0);
    s.FinishRoutingStep(MakeDate(hour, 29, 2, 2020));
  }

  std::filesystem::path dir;
  std::string directory, path;
  std::unique_ptr<diagstream> diag;
  std::vector<zonerecord> zones;
  zonerecord* zonePointer = nullptr;
  std::vector<double> columnValues = {0, 0.3, 0.7};
  std::vector<stattableentry> table;
  std::vector<int> outputList;
  // Starts at a value other than 0, so a check for 0 shows that the constructor has set it.
  int error = -1;
};

TEST_F(RoutStatistic, HeadRowsAndBothTableEntries) {
  double taken = 0;
  // A non-null values pointer marks entry 0 as in use, so the statistic must take entry 1 and the
  // observed runoff entry 2.
  table[0].values = &taken;
  auto s = Make(4002);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(s->WriteHeader("routed discharge [mm per subbasin] ", "Routing", table.data(), kStatTableCount), 1);
  Step(*s, 1, 1.0, 10.0);
  Step(*s, 2, 2.0, 30.0);  // sum in time over two steps
  const stattableentry& own = table[1];
  const stattableentry& observed = table[2];
  EXPECT_EQ(*own.name, "routed discharge [mm per subbasin] _submodel:Routing");
  EXPECT_EQ(*observed.name, "observed Runoff");
  // Consumers read columns 1..columnLimit-1: both subbasins.
  EXPECT_EQ(own.columnLimit, 3);
  EXPECT_EQ(observed.columnLimit, 3);
  EXPECT_EQ(observed.codes[2], 12u);
  EXPECT_DOUBLE_EQ(observed.shares[1], 0.3);
  EXPECT_DOUBLE_EQ(own.values[2], 40.0);
  EXPECT_EQ(s->ObservedValues(), observed.values);
  EXPECT_EQ(s->ObservedEntry().date[3], 2);
  s->Release();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"11\"\t\"12\"");
  EXPECT_EQ(lines[1], "routed discharge [mm per subbasin] _submodel:Routing");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.3000000\t0.7000000");
  // Both steps share one row dated by the second: 1 + 2 = 3 and 10 + 30 = 40.
  EXPECT_EQ(lines[3], "2020\t 2\t29\t 2\t3.00000\t40.00000");
}

TEST_F(RoutStatistic, OneFreeEntryLeftTakesOnlyTheStatistic) {
  double taken = 0;
  // Leaves just the last offered entry free, so there is no room for the observed runoff, and the
  // entry past the limit must stay untouched.
  for (int i = 0; i < kStatTableCount - 1; ++i) table[static_cast<std::size_t>(i)].values = &taken;
  auto s = Make(2001);
  EXPECT_EQ(s->WriteHeader("q", "r", table.data(), kStatTableCount), kStatTableCount - 1);
  EXPECT_EQ(*table[kStatTableCount - 1].name, "q_submodel:r");
  EXPECT_TRUE(table[kStatTableCount].IsFree());
  s->Release();
}

TEST_F(RoutStatistic, EfficiencyBlocksFollowTheRows) {
  auto s = Make(5001, {12});
  s->WriteHeader("q", "r", table.data(), kStatTableCount);
  Step(*s, 1, 1.0, 2.0);
  FitSums lin, log;
  // The outer index is the shift plus 10, the inner one the zone index, hence three records for
  // two zones.
  for (auto& shift : lin) shift.assign(3, fitsumrecord{});
  for (auto& shift : log) shift.assign(3, fitsumrecord{});
  lin[10][2] = Sums({{1.5, 1}, {2, 2}, {2.5, 3}, {5, 4}});  // zone 12, shift 0
  lin[10][1] = Sums({{2, 1}, {3, 2}, {4, 3}});               // zone 11: not listed, still kept
  lin[0][2] = Sums({{1, 2}, {2, 1}, {3, 3}});                 // shift -10
  s->WriteEfficiency(lin, log);
  EXPECT_DOUBLE_EQ(zones[2].valueSum, 0.75);  // coeff.var.lin of shift 0 kept per zone
  EXPECT_EQ(zones[2].weightSum, 1.0);
  EXPECT_DOUBLE_EQ(zones[1].valueSum, 1.0);  // a constant offset
  s->Release();

  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u + 1 + 4 * 22);
  EXPECT_EQ(lines[3], "2020\t 2\t29\t 1\t2.00000");
  EXPECT_EQ(lines[4], "----------------------");
  EXPECT_EQ(lines[5], "lin. R-square\t-10\t0.0000");  // e = 2 / 2, v = (14 - 36 / 3) / 2
  EXPECT_EQ(lines[14], "lin. R-square\t-1\t-9999.0000");  // nothing compared
  EXPECT_EQ(lines[15], "LIN. R-SQUARE\t0\t0.7000");
  EXPECT_EQ(lines[16], "lin. R-square\t1\t-9999.0000");
  EXPECT_EQ(lines[25], "lin. R-square\t10\t-9999.0000");
  EXPECT_EQ(lines[26], "----------------------");
  EXPECT_EQ(lines[37], "LOG. R-SQUARE\t0\t-9999.0000");
  EXPECT_EQ(lines[59], "COEFF.VAR.LIN\t0\t0.7500");
  EXPECT_EQ(lines[81], "COEFF.VAR.LOG\t0\t-9999.0000");
  EXPECT_EQ(lines[92], "----------------------");
}

TEST_F(RoutStatistic, WholeAreaModeHasLabelsOnly) {
  auto s = Make(1001);
  s->WriteHeader("q", "r", table.data(), kStatTableCount);
  // Readers run from column 1 to columnLimit - 1, so a limit of 1 means no columns.
  EXPECT_EQ(table[0].columnLimit, 1);
  Step(*s, 1, 1.0, 2.0);
  // The shifts hold no zone records here, which suits a mode that writes no zone columns.
  FitSums none;
  s->WriteEfficiency(none, none);
  s->Release();
  const auto lines = Lines(path);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH");
  EXPECT_EQ(lines[2], "--\t--\t--\t--");
  EXPECT_EQ(lines[3], "2020\t 2\t29\t 1");
  EXPECT_EQ(lines[5], "lin. R-square\t-10");
  EXPECT_EQ(lines[15], "LIN. R-SQUARE\t0");
}

}  // namespace
