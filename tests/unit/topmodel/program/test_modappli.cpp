// How the TOPMODEL program reads an answer of its command menu, and its
// table of sub-models on a small basin: every object stands in each
// order its row names, and the made orders are the program's orders of a run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/programs/submodeltable.h"
#include "test_scratch.h"
#include "topmodel/program/modappli.h"

namespace test_modappli {

using namespace submodels;
using topmodel::ReadMenuAnswer;
using Names = std::vector<std::string>;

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
    app = std::make_unique<topmodel::ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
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

TEST_F(TopmodelTable, OrdersAreThoseOfTheProgram) {
  const struct Case {
    Order order;
    Names names;
  } cases[] = {
      {Order::kTracers, {"snow", "interception", "soil model"}},
      {Order::kEndDate,
       {"radiation correction", "regional superposition", "evapotranspiration", "snow", "interception",
        "soil model", "discharge routing", "set-up", "special output"}},
      {Order::kCommandFlush,
       {"meteorological inputs", "regional superposition", "evapotranspiration", "snow", "interception",
        "soil model", "discharge routing", "special output", "set-up"}},
      {Order::kFinalFlush,
       {"meteorological inputs", "evapotranspiration", "snow", "interception", "soil model", "discharge routing",
        "regional superposition", "special output", "set-up"}},
      {Order::kStateCommit,
       {"set-up", "tracer configuration", "regional superposition", "precipitation correction",
        "radiation correction", "evapotranspiration", "snow", "interception", "soil model", "discharge routing",
        "special output"}},
      // Every input first (the basin has one).
      {Order::kUnmarkAfterFailedSetUp,
       {"meteorological inputs", "evapotranspiration", "snow", "interception", "soil model", "discharge routing",
        "radiation correction", "regional superposition", "precipitation correction", "special output",
        "set-up"}},
      {Order::kTracersCleared, {"snow", "interception", "soil model"}},
      {Order::kRelease,
       {"discharge routing", "soil model", "interception", "snow", "evapotranspiration", "radiation correction",
        "regional superposition", "precipitation correction", "tracer configuration", "special output",
        "set-up"}},
      {Order::kDestroy,
       {"tracer configuration", "discharge routing", "soil model", "interception", "snow", "evapotranspiration",
        "radiation correction", "regional superposition", "precipitation correction", "special output",
        "set-up"}},
      {Order::kFloatingPointFlags, {}},
      {Order::kStepRefused,
       {"radiation correction", "evapotranspiration", "snow", "soil model", "discharge routing"}},
      {Order::kStepWarned, {}},
      {Order::kGridsTaken,
       {"radiation correction", "evapotranspiration", "snow", "interception", "soil model", "discharge routing"}},
      {Order::kProfile,
       {"radiation correction", "evapotranspiration", "interception", "snow", "soil model", "discharge routing"}},
  };
  const SubModelTable table = app->SubModels();
  const ApplicationOrders orders = MakeOrders(table);
  for (const Case& c : cases) EXPECT_EQ(ListedNames(table, orders, c.order), c.names) << OrderName(c.order);
  std::vector<bool> marked;
  for (const TracerStep& step : orders.tracers) marked.push_back(step.markInitialized);
  EXPECT_EQ(marked, (std::vector<bool>{false, true, true}));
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
    EXPECT_EQ(ListedNames(table, loop, Phase::kBeforeSubSteps), expected) << interceptionFirst;
    EXPECT_TRUE(loop.eachSubStep.empty());
    EXPECT_TRUE(loop.afterSubSteps.empty());
  }
}

}  // namespace test_modappli
