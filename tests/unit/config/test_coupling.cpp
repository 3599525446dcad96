// External coupling: write codes, the names of renamed inputs and of the
// end-of-period copies, the statistics file, and the exchange rhythm of the
// time loop over hourly records with mode "D", where an in-process coupled
// model answers every wait and reads the outputs of the previous day.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/programs/richards/modapuzr.h"
#include "config/coupling.h"
#include "grids/zonestat.h"
#include "meteo/meteoint.h"
#include "test_files.h"
#include "test_scratch.h"

namespace fs = std::filesystem;

namespace test_coupling {

using richards::ModellApplication;

// Matching is case-sensitive. Sum and Mean must match as whole words, while SumTotal needs to
// match only as a prefix, so that the letters behind it can name the periods to copy. A code that
// fits none of these, even an empty one, gives Current instead of an error.
TEST(CouplingCodes, SumAndMeanExactRunningTotalsByPrefix) {
  const std::vector<std::pair<std::string, CouplingWriteCode>> cases{
      {"Sum", CouplingWriteCode::Sum},           {"Mean", CouplingWriteCode::Mean},
      {"SumTotal", CouplingWriteCode::SumTotal}, {"SumTotal_DMY", CouplingWriteCode::SumTotal},
      {"SumTotalX", CouplingWriteCode::SumTotal}, {"sum", CouplingWriteCode::Current},
      {"Summe", CouplingWriteCode::Current},     {"MeanValue", CouplingWriteCode::Current},
      {"SumTota", CouplingWriteCode::Current},   {"", CouplingWriteCode::Current}};
  for (const auto& [code, kind] : cases) EXPECT_EQ(ClassifyCouplingCode(code), kind) << code;
}

TEST(CouplingNames, RenamedInputCarriesDateAndClock) {
  // Date lists hour, day, month, year, whereas the name runs from year to hour with two-digit
  // padding. The clock value goes on the end unpadded. A date of -9999 fields is written out as it
  // stands.
  EXPECT_EQ(RenamedExternalGridName("dir/gw.asc", Date{5, 4, 3, 2001}, 1234), "dir/gw.asc_2001_03_04_05_1234");
  EXPECT_EQ(RenamedExternalGridName("gw", Date{-9999, -9999, -9999, -9999}, 0), "gw_-9999_-9999_-9999_-9999_0");
}

// A copy needs both its letter in the code's suffix and the matching flag in PeriodEnds, which are
// ordered day, month, year. The prefix goes behind the last slash, so a copy stays in the
// directory of its output, and the date is cut to the period: a month copy carries no day.
TEST(CouplingNames, EndOfPeriodCopiesFollowTheCode) {
  const PeriodEnds all{true, true, true};
  EXPECT_EQ(EndOfPeriodCopyNames("out/total.asc", "SumTotal_DM", Date{0, 3, 2, 2001}, all),
            (std::vector<std::string>{"out/SumTotal_EndOf_Day_2001_02_03_total.asc",
                                      "out/SumTotal_EndOf_Month_2001_02_total.asc"}));
  EXPECT_EQ(
      EndOfPeriodCopyNames("total.asc", "SumTotal_MY", Date{0, 3, 2, 2001}, all),
      (std::vector<std::string>{"SumTotal_EndOf_Month_2001_02_total.asc", "SumTotal_EndOf_Year_2001_total.asc"}));
  EXPECT_EQ(EndOfPeriodCopyNames("/a/b/t", "SumTotal_DMY", Date{0, 31, 12, 2001}, {true, false, false}),
            (std::vector<std::string>{"/a/b/SumTotal_EndOf_Day_2001_12_31_t"}));
  EXPECT_TRUE(EndOfPeriodCopyNames("t", "SumTotal", Date{0, 1, 1, 2001}, all).empty());
  EXPECT_TRUE(EndOfPeriodCopyNames("t", "SumTotal_Y", Date{0, 1, 1, 2001}, {true, true, false}).empty());
}

// A missing operand has to be caught before adding: -9999 + 3 would give -9996, which no longer
// equals nodata and would pass for a real value.
TEST(CouplingCells, AccumulationKeepsMissingCellsMissing) {
  EXPECT_EQ(AccumulateCell(2, 3, true, true, -9999), 5);
  EXPECT_EQ(AccumulateCell(2, 3, false, true, -9999), -9999);  // outside the zone grid
  EXPECT_EQ(AccumulateCell(2, 3, true, false, -9999), -9999);  // another process's cell
  EXPECT_EQ(AccumulateCell(2, -9999, true, true, -9999), -9999);
  EXPECT_EQ(AccumulateCell(-9999, 3, true, true, -9999), -9999);
}

// A statistic of three zones as the table of statistics holds it (columns 1..3).
struct ThreeZoneEntry {
  // Zones count from 1, so element 0 is only a filler. The shares of the three zones add up to 1,
  // which makes the average line a plain weighted sum.
  std::vector<double> values{0, 2, 4, 6}, sums{0, 6, 8, 10}, shares{0, 0.5, 0.25, 0.25};
  std::vector<std::uint64_t> codes{0, 11, 12, 13};
  std::string name = "soil moisture_submodel:(default)";
  stattableentry entry;
  // The entry holds raw pointers into this object's own vectors and name. A copied ThreeZoneEntry
  // would still point into its source, and resizing a vector could leave its pointer dangling.
  ThreeZoneEntry() {
    entry.values = values.data();
    entry.sums = sums.data();
    entry.shares = shares.data();
    entry.codes = codes.data();
    entry.name = &name;
    // The limit is exclusive: columns 1 to 3 are in use.
    entry.columnLimit = 4;
  }
};

// Writes the statistics to a temporary stream and returns them as text. Although the entry is
// const, the call can change the sums behind its pointers, so repeated calls on one entry depend
// on their order.
std::string StatisticsText(const stattableentry& e, CouplingWriteCode kind, int steps) {
  std::FILE* file = std::tmpfile();
  WriteCouplingStatistics(file, e, kind, steps, 3, Date{4, 3, 2, 2001});
  // A stream that was just written must be repositioned before it may be read; this also flushes
  // the output and returns to the start.
  std::rewind(file);
  std::string text;
  for (int ch; (ch = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(ch));
  std::fclose(file);
  return text;
}

TEST(CouplingStatistics, MeanOfThreeZonesWeightedByShares) {
  ThreeZoneEntry z;
  // (sum + value) / 2 steps: 4, 6, 8; average 0.5*4 + 0.25*6 + 0.25*8 = 5.5
  EXPECT_EQ(StatisticsText(z.entry, CouplingWriteCode::Mean, 2),
            "date: 2001-02-03\nhour: 04h\nsoil moisture_submodel:(default); 3 zones\n11\t4\n12\t6\n13\t8\naverage\t5.5\n");
  // Writing a mean clears the sums, so the next interval starts from zero.
  EXPECT_EQ(z.sums, (std::vector<double>{0, 0, 0, 0}));
}

// A running total is not divided by the steps: zone 1 gives 6 + 2 = 8, and the average is 0.5*8 +
// 0.25*12 + 0.25*16 = 11.
TEST(CouplingStatistics, RunningTotalKeepsItsSumAndCurrentValuesIgnoreIt) {
  ThreeZoneEntry z;
  EXPECT_NE(StatisticsText(z.entry, CouplingWriteCode::SumTotal, 2).find("11\t8\n12\t12\n13\t16\naverage\t11\n"),
            std::string::npos);
  // the total runs on across exchanges: it includes the step just written
  EXPECT_EQ(z.sums, (std::vector<double>{0, 8, 12, 16}));
  // The second call on the same entry adds the values again, 8 + 2 = 10 in zone 1, whatever the
  // number of steps.
  EXPECT_NE(StatisticsText(z.entry, CouplingWriteCode::SumTotal, 1).find("11\t10\n12\t16\n13\t22\naverage\t14.5\n"),
            std::string::npos);
  EXPECT_NE(StatisticsText(z.entry, CouplingWriteCode::Current, 2).find("11\t2\n12\t4\n13\t6\naverage\t3.5\n"),
            std::string::npos);
  // The entry points to this string, so the new text reaches it without a further assignment.
  // Names are cut after 150 characters and marked with three dots.
  z.name = std::string(160, 'n');
  EXPECT_NE(StatisticsText(z.entry, CouplingWriteCode::Current, 1).find(std::string(150, 'n') + "...; 3 zones\n"),
            std::string::npos);
}

// The decision compares the step's date with that of the next step: a unit is over when the next
// date lies in another one. The flag in second place forces output whatever the unit, and an
// unknown unit such as X gives output only through it.
TEST(CouplingRhythm, OutputsAfterTheLastStepOfEachUnit) {
  const Date last{5, 1, 1, 2001};
  EXPECT_TRUE(IsExchangeOutputStep('I', false, last, last));
  EXPECT_TRUE(IsExchangeOutputStep('D', false, last, Date{0, 2, 1, 2001}));
  EXPECT_FALSE(IsExchangeOutputStep('D', false, last, Date{6, 1, 1, 2001}));
  EXPECT_TRUE(IsExchangeOutputStep('D', true, last, Date{6, 1, 1, 2001}));
  EXPECT_TRUE(IsExchangeOutputStep('H', false, last, Date{6, 1, 1, 2001}));
  EXPECT_FALSE(IsExchangeOutputStep('M', false, last, Date{0, 2, 1, 2001}));
  EXPECT_FALSE(IsExchangeOutputStep('X', false, last, Date{0, 2, 2, 2002}));
  EXPECT_TRUE(IsExchangeOutputStep('X', true, last, last));
}

// Hourly records from a start date; every interpolation sets the zone cells
// of "elevation_copy" to the hour of the step.
class HourlyInput : public meteointerpol {
 public:
  HourlyInput(diagstream* d, const SubModelSetup& setup, int records)
      : meteointerpol(d, "temperature", setup), records(records) {}
  Date GetDate() const override {
    // Hours run on from the start of day 1, so position 2 gives 24, which is hour 0 of day 2. The
    // month is fixed, so the records must end within January.
    const long hours = kStartHour + position;
    return MakeDate(hours % 24, 1 + hours / 24, 1, 2001);
  }
  void Interpolate(const Date& date) override {
    for (int r = 1; r <= rowCount; ++r)
      for (int c = 1; c <= columnCount; ++c)
        if (zoneMask[r][c] != -9999) target[r][c] = static_cast<double>(date.hour);
  }
  void WriteResultGrid() override {}
  void CalcElevationRegression(int) override {}
  void NextRecord() override { ++position; }
  int IsEndOfData() override { return position >= records ? 1 : 0; }
  // Makes the current record the last one: the next NextRecord reaches the end of the data.
  void SetEndToCurrentDate() override { records = position + 1; }
  void Rewind() override { position = 0; }
  void DeleteModule() override {}

  // The fixture sets these after construction. The grids are borrowed and must outlive this input;
  // until the sizes are set, Interpolate loops over nothing.
  takengrids::GridView zoneMask = nullptr;
  double** target = nullptr;
  int rowCount = 0, columnCount = 0;
  static constexpr long kStartHour = 22;  // day 1, 22 h

 private:
  int records;
  int position = 0;
};

// The coupled model: answers each wait with a semaphore and notes the date
// and what the program wrote for it at the previous exchange.
class CoupledApplication : public ModellApplication {
 public:
  using ModellApplication::ModellApplication;
  // The outputs are read before the semaphore is written, so each entry shows what the previous
  // exchange left behind. The base class then does the real wait and finds its file already there;
  // without it nobody would answer.
  int WaitForFile(const std::string& path, long interval) override {
    waits.push_back(current);
    sums.push_back(FirstZoneValue("sum.asc"));
    means.push_back(FirstZoneValue("mean.asc"));
    totals.push_back(FirstZoneValue("total.asc"));
    informs.push_back(testfiles::ReadFile("inform.sem"));
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("Command=Continue;\n", f);
    std::fclose(f);
    return ModellApplication::WaitForFile(path, interval);
  }
  // Row 1, column 2 of an ASCII grid (a zone cell); -1 without the file.
  static double FirstZoneValue(const std::string& name) {
    std::istringstream in(testfiles::ReadFile(name));
    std::string word;
    for (int i = 0; i < 12 && in >> word;) ++i;  // the six header lines
    // With an empty text the word loop has already failed the stream, so both reads leave the -1
    // untouched. Otherwise the first read takes column 1 and the second overwrites it with column
    // 2.
    double value = -1;
    in >> value >> value;
    return value;
  }
  std::vector<Date> waits;
  std::vector<double> sums, means, totals;
  std::vector<std::string> informs;
};

class CouplingLoop : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("basic", true);
    std::string control = testfiles::ReadFile("control.ini");
    Replace(control, "0       # number of standard grids", "1\n./dem.asc elevation_copy fillcode = 0");
    // All three outputs draw on the same grid, so their results differ only by the write code.
    Replace(control, "[ExternalCoupling]\n0       # switch",
            "[ExternalCoupling]\n1\nmodel.sem\n1\nD\n60\n0\n3\nsum.asc elevation_copy Sum\n"
            "mean.asc elevation_copy Mean\ntotal.asc elevation_copy SumTotal_D\n0\ninform.sem\nCommand=Continue;");
    std::FILE* f = std::fopen("control.ini", "w");
    std::fputs(control.c_str(), f);
    std::fclose(f);
    args = {"tarnwellrzo64", "control.ini"};
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // must not change afterwards.
    for (auto& a : args) argv.push_back(a.data());
    app = ApplicationSkeleton::SetUp<CoupledApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
    const SubModelSetup sub =
        MakeSubModelSetup(app->setup, app->compiledControlFile, app->gridTable.data(), 0, app->hruList.get());
    // The 28 records are 2 + 24 + 2 hours, which gives one full day between two partial ones.
    auto hourly = std::make_unique<HourlyInput>(diag.get(), sub, 28);  // day 1 22..23 h, day 2, day 3 0..1 h
    hourly->zoneMask = app->defaults->ZoneGrid();
    // The input writes straight into the table's grid, the one the coupling outputs name.
    hourly->target = app->gridTable[app->defaults->FindGrid("elevation_copy", false)].grid;
    hourly->rowCount = app->setup.domain->nrows;
    hourly->columnCount = app->setup.domain->ncols;
    app->meteo.resize(2);
    app->meteo[1] = std::move(hourly);
  }
  void TearDown() override {
    // The application uses the log and the scratch directory, so it has to go before the scratch
    // is closed.
    app->ClearMemory();
    app.reset();
    CloseScratch();
  }
  // A failed assertion leaves only this helper, not its caller, and the text stays unchanged.
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }

  std::unique_ptr<CoupledApplication> app;
  std::vector<std::string> args;
  std::vector<char*> argv;
};

TEST_F(CouplingLoop, ModeDWaitsAtEachNewDayAndWritesAfterItsLastStep) {
  EXPECT_EQ(app->run(), 0);
  ASSERT_EQ(app->waits.size(), 3u);
  const long expectedDays[] = {1, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(app->waits[i].day, expectedDays[i]);
  EXPECT_EQ(app->waits[0].hour, 22);
  EXPECT_EQ(app->waits[1].hour, 0);
  // Nothing was written before the first wait; after day 1 (22 and 23 h) and
  // after day 2 (0..23 h) the sums and means of the hours. The running total
  // takes in the grid at the exchanges only (23 h of each day).
  EXPECT_EQ(app->sums, (std::vector<double>{-1, 45, 276}));
  // 45 / 2 hours = 22.5 and 276 / 24 hours = 11.5, so the sum and the step count both start afresh
  // after each exchange.
  EXPECT_EQ(app->means, (std::vector<double>{-1, 22.5, 11.5}));
  // The total grows by the 23 of each day's last hour, 23 + 23 = 46, and the final step at 1 h
  // brings it to 47.
  EXPECT_EQ(app->totals, (std::vector<double>{-1, 23, 46}));
  EXPECT_EQ(app->informs, (std::vector<std::string>{"", "Command=Continue;", "Command=Continue;"}));
  // The end (day 3, 0 and 1 h) writes the outputs and the finish semaphores.
  EXPECT_EQ(CoupledApplication::FirstZoneValue("sum.asc"), 1);
  EXPECT_EQ(CoupledApplication::FirstZoneValue("mean.asc"), 0.5);
  EXPECT_EQ(CoupledApplication::FirstZoneValue("total.asc"), 47);
  EXPECT_EQ(testfiles::ReadFile("inform.sem"), "Command=Finish;");
  EXPECT_EQ(testfiles::ReadFile("inform.sem_Done"), "Command=Finish;");
  // The copy dated 2 January holds 23, the total as first written after day 1, not the 46 of the
  // next exchange.
  EXPECT_EQ(CoupledApplication::FirstZoneValue("SumTotal_EndOf_Day_2001_01_02_total.asc"), 23);
  EXPECT_FALSE(fs::exists("model.sem"));
}

}  // namespace
