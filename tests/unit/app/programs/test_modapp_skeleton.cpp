// The application skeleton on the minimal basin: a program whose table of
// sub-models notes what the skeleton does with its objects, so that the step,
// the command flush and the tear-down are seen to follow the orders of the
// table's ranks.
#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/programs/appcommon_skeleton.h"
#include "app/diagstrm.h"
#include "config/defltuzr.h"
#include "test_scratch.h"

namespace test_modapp_skeleton {

using Journal = std::vector<std::string>;

// An object of the table: it notes its flushes.
struct Noted {
  // The journal belongs to the application; an entry holds just its address.
  std::string name;
  Journal* journal;
  void FlushStatistics() { journal->push_back("flush " + name); }
};

int ReadNumber(std::istream& in) {
  // The start value matters for empty input: the extraction then leaves the variable untouched,
  // and the answer counts as 0. Text that is no number gives 0 as well.
  int value = 0;
  in >> value;
  return value;
}

const ApplicationTraits kTraits{
    .sourceName = "test",
    .modelMode = 2,
    .readAnswer = ReadNumber,
    .stopThrows = true,
    .endTexts = {"first end text", nullptr},
    .doneText = "done",
    .removingText = "removing",
};

class NotingApplication : public ApplicationSkeleton {
 public:
  // init is called from this constructor's body, when the journal and the noted objects exist and
  // virtual calls reach the overrides below. From the base constructor they would not.
  NotingApplication(diagstream* d, int argc, char** argv) : ApplicationSkeleton(d, kTraits) { init(argc, argv, 1); }

  Journal journal;
  int subSteps = 3;
  Noted first{"first", &journal}, second{"second", &journal}, radiation{"radiation", &journal},
      snowModel{"snow", &journal}, soil{"soil", &journal}, aquifer{"groundwater", &journal},
      discharge{"routing", &journal};

  // The ranks are set against the order of the rows on purpose. "first" leads the command flush
  // but comes last in the final flush, and "routing" is released and destroyed before "soil"
  // although its row stands later. A skeleton that simply followed the rows would fail the tests.
  submodels::SubModelTable SubModels() override {
    using submodels::Phase;
    using submodels::Row;
    return {
        Row("first", first, {.commandFlush = 1, .finalFlush = 2}),
        Row("second", second, {.commandFlush = 2, .finalFlush = 1}),
        Row("set-up", defaults, {.unmarkAfterFailedSetUp = 1}),
        Row("radiation", radiation, {}).Call(Phase::kBeforeSubSteps, 1, Note("radiation")),
        Row("snow", snowModel, {}).Call(Phase::kBeforeSubSteps, 2, Note("snow")),
        Row("soil", soil, {.release = 2, .destroy = 2})
            .Release(NoteRelease("soil"))
            .Destroy([this] { journal.push_back("delete soil"); })
            .Call(Phase::kEachSubStep, 1, Note("soil")),
        Row("groundwater", aquifer, {}).Call(Phase::kEachSubStep, 2, Note("groundwater")),
        Row("routing", discharge, {.release = 1, .destroy = 1})
            .Release(NoteRelease("routing"))
            .Destroy([this] { journal.push_back("delete routing"); })
            .Call(Phase::kAfterSubSteps, 1, Note("routing")),
        // The sub-models the skeleton makes: each has its row, in no order.
        Row("regional superposition", superposition, {}),
        Row("radiation correction", radiationCorrection, {}),
        Row("evapotranspiration", evapotranspiration, {}),
        Row("snow model", snow, {}),
        Row("interception", interception, {}),
        Row("special output", specialOutput, {}),
    };
  }

 private:
  void CreateProgramModels(int, char**) override { journal.push_back("program models"); }
  // Calls inside the sub-step loop carry a number from 1 and are noted as "soil 2"; calls outside
  // it are expected with 0 and get the bare name. The name is captured by value because the
  // function outlives this call.
  std::function<void(const Date&, int)> Note(const std::string& what) {
    return [this, what](const Date&, int subStep) {
      journal.push_back(subStep > 0 ? what + " " + std::to_string(subStep) : what);
    };
  }
  // The flag is passed by reference from one release to the next. The first finds it false and
  // notes "creates", then sets it, so the second notes "appends".
  ReleaseFunction NoteRelease(const std::string& what) {
    return [this, what](bool& append) {
      journal.push_back(what + (append ? " appends" : " creates"));
      append = true;
    };
  }
  int SubStepsPerStep() override { return subSteps; }
  void UpdateLandUse(int) override { journal.push_back("land use"); }
};

class Skeleton : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("basic", true);
    for (auto& a : args) argv.push_back(a.data());
    app = std::make_unique<NotingApplication>(diag.get(), static_cast<int>(argv.size()), argv.data());
    app->commandInput = &input;
    // The set-up has already noted "program models"; clearing the journal leaves each test with
    // its own entries only.
    app->journal.clear();
  }
  void TearDown() override {
    app.reset();
    CloseScratch();
  }

  // argv points into these strings, so the list must not change once argv is filled.
  std::vector<std::string> args{"program", "control.ini"};
  std::vector<char*> argv;
  std::istringstream input;
  std::unique_ptr<NotingApplication> app;
};

// With 2 sub-steps soil and groundwater alternate within each sub-step, instead of one finishing
// before the other starts. With 0 both drop out, while the calls before and after the loop remain.
TEST_F(Skeleton, StepRunsTheLoopOrderWithEverySubStep) {
  struct Case {
    int subSteps;
    Journal expected;
  } cases[] = {
      // after the sub-models the tables are written out at the log interval (every hour here)
      {2,
       {"land use", "radiation", "snow", "soil 1", "groundwater 1", "soil 2", "groundwater 2", "routing",
        "flush first", "flush second"}},
      {0, {"land use", "radiation", "snow", "routing", "flush first", "flush second"}},
  };
  for (const Case& c : cases) {
    app->journal.clear();
    // A finished run leaves the end flag set, so it is taken back before the application runs
    // again.
    app->endFlag = 0;
    app->subSteps = c.subSteps;
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(app->journal, c.expected) << c.subSteps;
  }
}

// The pending command 1 brings up the menu, and its answer 3 goes through ReadNumber. The flush
// follows the commandFlush ranks, and the command is back at 0 afterwards.
TEST_F(Skeleton, AnswerThreeFlushesInTheCommandOrder) {
  input.str("3");
  app->command = 1;
  app->HandleCommand(app->AgreeOnCommand());
  EXPECT_EQ(app->journal, (Journal{"flush first", "flush second"}));
  EXPECT_EQ(app->command.load(), 0);
}

// The final flush uses its own ranks, the reverse of the command flush here. Both releases are
// complete before the first object is deleted.
TEST_F(Skeleton, TearDownFlushesReleasesAndDeletesInItsOrders) {
  app->ClearMemory();
  EXPECT_EQ(app->journal, (Journal{"flush second", "flush first", "routing creates", "soil appends", "delete routing",
                                   "delete soil"}));
  EXPECT_EQ(app->initialized, 0);
  const std::string log = testfiles::ReadFile(dir / "diag.xml");
  const std::size_t end = log.find("first end text"), done = log.find("done"), removing = log.find("removing");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  ASSERT_NE(removing, std::string::npos);
  // The positions in the log prove the order of the texts, not just their presence.
  EXPECT_LT(end, done);
  EXPECT_LT(done, removing);
}

// After a set-up that did not end, nothing is flushed and the objects of the
// list are marked so that none writes its final state.
TEST_F(Skeleton, TearDownAfterAFailedSetUpUnmarksInsteadOfFlushing) {
  // Resetting this flag imitates a set-up that broke off, although the one in SetUp succeeded.
  app->initialized = 0;
  // The mark has to be 1 beforehand, or the check for 0 at the end would prove nothing.
  ASSERT_EQ(app->defaults->initialized, 1);
  defaultini* const defaults = app->defaults.get();
  app->ClearMemory();
  // The flush entries are missing, but releasing and deleting still run in their usual order.
  EXPECT_EQ(app->journal, (Journal{"routing creates", "soil appends", "delete routing", "delete soil"}));
  EXPECT_EQ(defaults->initialized, 0);
}

}  // namespace test_modapp_skeleton
