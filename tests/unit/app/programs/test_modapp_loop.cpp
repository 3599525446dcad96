// The time loop over a period, driven by a test input whose records are the
// dated rows of a time-series table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/programs/richards/modapuzr.h"
#include "grids/timeser.h"
#include "meteo/meteoint.h"
#include "test_scratch.h"

namespace fs = std::filesystem;

namespace test_modapp_loop {

using richards::ModellApplication;

// A meteorological input whose records are the rows of a table; it records
// the dates it was asked to interpolate.
class TableInput : public meteointerpol {
 public:
  // The first row is current once construction ends, and it has been compared with the end date
  // valid at that moment. A test that moves the end afterwards has to call Rewind and NextRecord
  // again, or the old verdict stays in ended.
  TableInput(diagstream* d, const SubModelSetup& setup, const std::string& table)
      : meteointerpol(d, "temperature", setup), path(table) {
    Rewind();
    NextRecord();
  }
  Date GetDate() const override { return series.GetDate(); }
  // Dates are kept in call order with repeats, so a period that is run again shows up as a second
  // series of the same keys.
  void Interpolate(const Date& date) override { visited.push_back(date.Key()); }
  void WriteResultGrid() override {}
  void CalcElevationRegression(int) override {}
  // The first call after Rewind makes the first row current.
  void NextRecord() override {
    if (fresh) {
      fresh = false;
    } else {
      series.NextRow();
    }
    // The table's own end is tested first, so that the date is read only while a row is current.
    // The end of the period is inclusive: a row dated exactly at endKey still counts, the next
    // later one ends the data.
    ended = series.state == timeseriesfile::kPassedEnd || series.state == timeseriesfile::kNoData;
    if (!ended) ended = GetDate().Key() > endKey;
  }
  int IsEndOfData() override { return ended ? 1 : 0; }
  void SetEndToCurrentDate() override { SetEndDate(GetDate()); }
  // The reader is replaced by a new one, so no position or state of the previous pass survives.
  // The flag ended keeps its old value until the next NextRecord.
  void Rewind() override {
    series.Release();
    series = timeseriesfile();
    series.Open(path, 0, 1 << 16);
    fresh = true;
  }
  void DeleteModule() override {}

  std::vector<std::int64_t> visited;

 private:
  std::string path;
  timeseriesfile series;
  bool fresh = true;
  bool ended = false;
};

class ApplicationLoop : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("basic", true);
    args = {"tarnwellrzo64", "control.ini"};
    for (auto& a : args) argv.push_back(a.data());
    app = ApplicationSkeleton::SetUp<ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
    app->commandInput = &input;
    const SubModelSetup sub =
        MakeSubModelSetup(app->setup, app->compiledControlFile, app->gridTable.data(), 0, app->hruList.get());
    auto table = std::make_unique<TableInput>(diag.get(), sub,
                                              (fs::path(TARNWELL_FIXTURES) / "timeseries" / "ten_rows.txt").string());
    // The application owns the input; this plain pointer lets the tests reach it and is valid only
    // as long as the application keeps it.
    input_ = table.get();
    app->meteo.resize(2);
    app->meteo[1] = std::move(table);
  }
  void TearDown() override {
    // The application goes before the scratch directory and its log are closed, since it was set
    // up with both.
    app->ClearMemory();
    app.reset();
    CloseScratch();
  }
  // Sets the end of the period on the input (the basin's own period is 2001).
  void EndAt(long year, long month, long day, long hour) { input_->SetEndDate(MakeDate(hour, day, month, year)); }

  std::unique_ptr<ModellApplication> app;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::istringstream input;
  TableInput* input_ = nullptr;
};

// The order here is year first, whereas MakeDate takes the hour first.
std::int64_t Key(long y, long m, long d, long h) { return modelobject::DateKey(y, m, d, h); }

// The rows are 12 hours apart. The one at 0 h on 1 March equals the end and is run, the one at 12
// h lies beyond it, which leaves five steps across the leap day.
TEST_F(ApplicationLoop, OneStepPerRecordUpToTheEndOfThePeriod) {
  EndAt(2020, 3, 1, 0);
  input_->Rewind();
  input_->NextRecord();
  EXPECT_EQ(app->run(), 0);
  const std::vector<std::int64_t> expected{Key(2020, 2, 28, 0), Key(2020, 2, 28, 12), Key(2020, 2, 29, 0),
                                           Key(2020, 2, 29, 12), Key(2020, 3, 1, 0)};
  EXPECT_EQ(input_->visited, expected);
}

// Here the table runs out before the period does, so the end comes from the reader's state: ten
// rows from 28 February 0 h to 3 March 12 h.
TEST_F(ApplicationLoop, WholeTableWhenThePeriodReachesBeyondIt) {
  EndAt(2021, 1, 1, 0);
  input_->Rewind();
  input_->NextRecord();
  EXPECT_EQ(app->run(), 0);
  ASSERT_EQ(input_->visited.size(), 10u);
  EXPECT_EQ(input_->visited.back(), Key(2020, 3, 3, 12));
}

// Three rows fit into the period, so three repetitions give nine visits, each round starting again
// at the first row.
TEST_F(ApplicationLoop, SpinUpRunsThePeriodRepeatCountTimes) {
  EndAt(2020, 2, 29, 0);
  input_->Rewind();
  input_->NextRecord();
  app->spinUp = 1;
  app->repeatCount = 3;
  EXPECT_EQ(app->run(), 0);
  const std::vector<std::int64_t> period{Key(2020, 2, 28, 0), Key(2020, 2, 28, 12), Key(2020, 2, 29, 0)};
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), period.begin(), period.end());
  EXPECT_EQ(input_->visited, expected);
}

TEST_F(ApplicationLoop, FinishCommandEndsAfterTheCurrentStepWith99) {
  EndAt(2021, 1, 1, 0);
  input_->Rewind();
  input_->NextRecord();
  // The command is pending before the loop starts, yet the first record is still interpolated
  // before the run ends.
  app->command = 1;  // as after Ctrl-C answered with 1
  input.str("1\n");
  EXPECT_EQ(app->run(), 99);
  EXPECT_EQ(input_->visited.size(), 1u);
}

}  // namespace
