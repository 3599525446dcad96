// How the TOPMODEL program reads an answer of its command menu, and its
// table of sub-models on a small basin: every object stands in each order its
// row names, the made orders keep the sequences a run needs, and a sub-model
// object without a row is found.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/programs/submodeltable.h"
#include "test_codes.h"
#include "test_scratch.h"
#include "test_submodel_orders.h"
#include "topmodel/program/modappli.h"

namespace test_modappli {

using namespace submodels;
using namespace submodelorders;
using testcodes::CodeOf;
using topmodel::ReadMenuAnswer;

TEST(CommandMenu, AnswersAreOneWordAsAnInteger) {
  const std::pair<std::string, int> cases[] = {
      {"0\n", 0}, {"1\n", 1}, {"2", 2}, {"  3  \n", 3}, {"7\n", 0}, {"-1\n", 0}, {"abc\n", 0},
      {"2x\n", 2}, {"", 0}, {"99999999999999999999\n", 0}, {std::string(400, '1'), 0},
  };
  for (const auto& [text, answer] : cases) {
    std::istringstream in(text);
    EXPECT_EQ(ReadMenuAnswer(in), answer) << text;
  }
  // Two menus in a row read one word each.
  std::istringstream in("3 1\n");
  EXPECT_EQ(ReadMenuAnswer(in), 3);
  EXPECT_EQ(ReadMenuAnswer(in), 1);
}

// The small soil basin (one input) with the TOPMODEL models off.
class TopmodelTable : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("soilbasin", true);
    std::ofstream(dir / "control.ini", std::ios::app)
        << "\n[infiltration_model]\n0  # switch\n60  # time step\n\n[soil_model]\n0  # switch\n60  # time step\n";
    for (auto& a : args) argv.push_back(a.data());
    app = ApplicationSkeleton::SetUp<topmodel::ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
  }
  void TearDown() override {
    if (app) app->ClearMemory();
    app.reset();
    CloseScratch();
  }

  std::vector<std::string> args{"tarnwelltco64", "control.ini"};
  std::vector<char*> argv;
  std::unique_ptr<topmodel::ModellApplication> app;
};

TEST_F(TopmodelTable, EveryObjectStandsInEachOrderItsRowNames) {
  const SubModelTable table = app->SubModels();
  EXPECT_EQ(CheckOrders(table, MakeOrders(table), MakeLoopOrder(table)), Names{});
}

// The sequences the orders must keep; everything else of an order is the
// table's (CheckOrders compares the made orders with the rows).
TEST_F(TopmodelTable, OrdersKeepTheSequencesTheRunNeeds) {
  const SubModelTable table = app->SubModels();
  const ApplicationOrders orders = MakeOrders(table);
  const auto names = [&](Order order) { return ListedNames(table, orders, order); };

  Names marked;
  const Names tracers = names(Order::kTracers);
  for (std::size_t i = 0; i < orders.tracers.size(); ++i)
    if (orders.tracers[i].markInitialized) marked.push_back(tracers[i]);
  EXPECT_EQ(marked, (Names{"interception", "soil model"}));

  // The end dates take the set-up object before the special output, the
  // command flush the special output before the set-up object; the final
  // flush takes the superposition after the routing.
  EXPECT_EQ(Last(names(Order::kEndDate), 2), (Names{"set-up", "special output"}));
  EXPECT_EQ(Last(names(Order::kCommandFlush), 2), (Names{"special output", "set-up"}));
  const Names finalFlush = names(Order::kFinalFlush);
  EXPECT_EQ(First(finalFlush), Names{"meteorological inputs"});
  EXPECT_TRUE(StandsBefore(finalFlush, "discharge routing", "regional superposition"));
  EXPECT_EQ(Last(finalFlush, 2), (Names{"special output", "set-up"}));

  // After a failed set-up every object is unmarked, the inputs first.
  const Names unmarked = names(Order::kUnmarkAfterFailedSetUp);
  EXPECT_EQ(First(unmarked), Names{"meteorological inputs"});
  EXPECT_EQ(Last(unmarked), Names{"set-up"});

  // The routing creates the storage content file; the soil model and the
  // snow model append their sections in this order, the vegetation its own
  // at the release of the set-up object, the last.
  const Names release = names(Order::kRelease);
  EXPECT_EQ(First(release), Names{"discharge routing"});
  EXPECT_TRUE(StandsBefore(release, "soil model", "snow"));
  EXPECT_EQ(Last(release), Names{"set-up"});

  const Names destroy = names(Order::kDestroy);
  EXPECT_EQ(First(destroy), Names{"tracer configuration"});
  EXPECT_EQ(Last(destroy), Names{"set-up"});

  EXPECT_EQ(names(Order::kFloatingPointFlags), Names{});
  EXPECT_EQ(names(Order::kStepWarned), Names{});
  // The parts of the step profile: the sub-models in the sequence of a step
  // with the interception before the snow, whatever the interception method.
  app->interceptionBeforeSnow = true;
  EXPECT_EQ(orders.profileParts, PartsInStepSequence(app->SubModels()));
}

// A sub-model object made beside the program's, or one whose row is left
// out of the table, is found; the set-up of a program then ends with 33
// after a FATAL entry.
TEST_F(TopmodelTable, ASubModelObjectWithoutARowIsFound) {
  SubModelTable withoutRow = app->SubModels();
  std::erase_if(withoutRow, [](const SubModelRow& row) { return row.name == "snow"; });
  // Without the snow the ranks of the step profile, which put the
  // interception before it, only repeat the row order.
  EXPECT_EQ(CheckOrders(withoutRow, MakeOrders(withoutRow), MakeLoopOrder(withoutRow)),
            (Names{"the step profile takes its rows by ranks in the sequence of the table: kInRowOrder says it",
                   "'snow_model' is a sub-model object of the program but has no row in its table"}));

  app->ClearMemory();
  app.reset();
  int error = 0;
  const StraySubModel stray(error, diag.get());
  ASSERT_EQ(error, 0);
  const int code = CodeOf([&] {
    ApplicationSkeleton::SetUp<topmodel::ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
  });
  EXPECT_EQ(code, kGridNotFound);
  EXPECT_TRUE(HoldsFatal(Log(), StraySubModel::kFinding)) << Log();
}

// One list of calls, without sub-steps; the snow model ends its step at once.
TEST_F(TopmodelTable, CallsOfAStep) {
  for (const bool interceptionFirst : {false, true}) {
    app->interceptionBeforeSnow = interceptionFirst;
    const SubModelTable table = app->SubModels();
    const LoopOrder loop = MakeLoopOrder(table);
    const Names surface = interceptionFirst ? Names{"interception", "snow", "snow"}
                                            : Names{"snow", "snow", "interception"};
    Names expected = {"radiation correction", "evapotranspiration", "evapotranspiration"};
    expected.insert(expected.end(), surface.begin(), surface.end());
    expected.insert(expected.end(), {"soil model", "evapotranspiration", "discharge routing"});
    // The sequence the step needs; the calls of another row may stand between.
    EXPECT_EQ(OnlyOf(ListedNames(table, loop, Phase::kBeforeSubSteps), expected), expected) << interceptionFirst;
    EXPECT_TRUE(loop.eachSubStep.empty());
    EXPECT_TRUE(loop.afterSubSteps.empty());
  }
}

}  // namespace test_modappli
