// The table of sub-models of the Richards programs on the minimal basin: every
// object stands in each order its row names, the made orders are the
// program's orders of a run, object by object, and an object taken out of an
// order or never created is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/programs/richards/modapuzr.h"
#include "app/programs/richards/modapuzr_models.h"
#include "test_scratch.h"

namespace test_modapp_table {

using namespace submodels;
using richards::ModellApplication;
using Names = std::vector<std::string>;

class RichardsTable : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("basic", true);
    for (auto& a : args) argv.push_back(a.data());
    app = std::make_unique<ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
  }
  void TearDown() override {
    app->ClearMemory();
    app.reset();
    CloseScratch();
  }
  Names Findings() {
    const SubModelTable table = app->SubModels();
    return CheckOrders(table, MakeOrders(table), MakeLoopOrder(table));
  }

  std::vector<std::string> args{"tarnwellrzo64", "control.ini"};
  std::vector<char*> argv;
  std::unique_ptr<ModellApplication> app;
};

TEST_F(RichardsTable, EveryObjectStandsInEachOrderItsRowNames) {
  EXPECT_EQ(Findings(), Names{});
}

TEST_F(RichardsTable, OrdersAreThoseOfTheProgram) {
  const struct Case {
    Order order;
    Names names;
  } cases[] = {
      {Order::kTracers,
       {"irrigation", "snow", "interception", "silting-up", "groundwater", "soil model", "surface routing"}},
      {Order::kEndDate,
       {"radiation correction", "regional superposition", "evapotranspiration", "snow", "interception", "silting-up",
        "irrigation", "soil model", "surface routing", "groundwater", "discharge routing", "set-up",
        "special output"}},
      {Order::kCommandFlush,
       {"meteorological inputs", "regional superposition", "evapotranspiration", "snow", "interception",
        "silting-up", "irrigation", "soil model", "surface routing", "groundwater", "discharge routing", "set-up",
        "special output"}},
      // Irrigation before silting-up and the special output before the set-up.
      {Order::kFinalFlush,
       {"meteorological inputs", "regional superposition", "evapotranspiration", "snow", "interception",
        "irrigation", "silting-up", "soil model", "surface routing", "groundwater", "discharge routing",
        "special output", "set-up"}},
      {Order::kStateCommit,
       {"set-up", "tracer configuration", "regional superposition", "precipitation correction",
        "radiation correction", "evapotranspiration", "snow", "interception", "silting-up", "soil model",
        "surface routing", "irrigation", "groundwater", "discharge routing", "special output"}},
      {Order::kUnmarkAfterFailedSetUp, {}},
      {Order::kTracersCleared,
       {"snow", "interception", "silting-up", "irrigation", "groundwater", "regional superposition"}},
      // The routing starts the state file, the irrigation writes its end
      // state before the soil model releases the amounts grid.
      {Order::kRelease,
       {"discharge routing", "irrigation", "soil model", "silting-up", "surface routing", "interception",
        "irrigation", "snow", "evapotranspiration", "radiation correction", "regional superposition",
        "precipitation correction", "groundwater", "tracer configuration", "special output", "set-up"}},
      {Order::kDestroy,
       {"tracer configuration", "discharge routing", "groundwater", "irrigation", "silting-up", "surface routing",
        "soil model", "interception", "snow", "evapotranspiration", "radiation correction",
        "regional superposition", "precipitation correction", "special output", "set-up", "response units"}},
      {Order::kFloatingPointFlags,
       {"soil model", "radiation correction", "evapotranspiration", "snow", "interception", "irrigation",
        "discharge routing", "groundwater", "surface routing"}},
      {Order::kStepRefused,
       {"radiation correction", "evapotranspiration", "snow", "irrigation", "silting-up", "soil model",
        "surface routing", "discharge routing"}},
      {Order::kStepWarned, {"groundwater"}},
      {Order::kGridsTaken,
       {"radiation correction", "evapotranspiration", "snow", "interception", "silting-up", "soil model",
        "surface routing", "irrigation", "groundwater", "discharge routing"}},
      {Order::kProfile,
       {"radiation correction", "evapotranspiration", "irrigation", "interception", "snow", "silting-up",
        "soil model", "flow-time zones", "surface routing", "groundwater", "discharge routing"}},
  };
  const SubModelTable table = app->SubModels();
  const ApplicationOrders orders = MakeOrders(table);
  for (const Case& c : cases) EXPECT_EQ(ListedNames(table, orders, c.order), c.names) << OrderName(c.order);
  std::vector<bool> marked;
  for (const TracerStep& step : orders.tracers) marked.push_back(step.markInitialized);
  EXPECT_EQ(marked, (std::vector<bool>{false, false, true, true, false, true, true}));
}

// The calls of a step, with interception and snow in the order the
// interception method gives.
TEST_F(RichardsTable, CallsOfAStep) {
  const auto before = [](bool interceptionFirst) {
    const Names first = {"interception", "snow"}, second = {"snow", "interception"};
    Names names = {"radiation correction", "evapotranspiration", "irrigation", "evapotranspiration"};
    const Names& middle = interceptionFirst ? first : second;
    names.insert(names.end(), middle.begin(), middle.end());
    names.insert(names.end(), {"silting-up", "soil model", "surface routing", "evapotranspiration", "groundwater"});
    return names;
  };
  for (const bool interceptionFirst : {false, true}) {
    app->interceptionBeforeSnow = interceptionFirst;
    const SubModelTable table = app->SubModels();
    const LoopOrder loop = MakeLoopOrder(table);
    EXPECT_EQ(ListedNames(table, loop, Phase::kBeforeSubSteps), before(interceptionFirst)) << interceptionFirst;
    EXPECT_EQ(ListedNames(table, loop, Phase::kEachSubStep),
              (Names{"soil model", "surface routing", "evapotranspiration", "groundwater", "special output"}));
    EXPECT_EQ(ListedNames(table, loop, Phase::kAfterSubSteps),
              (Names{"snow", "soil model", "surface routing", "evapotranspiration", "groundwater",
                     "discharge routing"}));
  }
}

// The parts of the report: the input and the land use, the sub-models' parts
// of the table, the exchanges, the output and the rest; a call is timed
// under its row's part.
TEST_F(RichardsTable, StepProfileHasTheReportsPartsInItsOrder) {
  const SubModelTable table = app->SubModels();
  stepprofile::SetSubModelParts(MakeOrders(table).profileParts);
  Names report;
  for (const stepprofile::Part part : stepprofile::ReportOrder()) report.emplace_back(stepprofile::PartName(part));
  EXPECT_EQ(report, (Names{"meteorological input", "land use", "radiation correction", "evapotranspiration",
                           "irrigation", "interception", "snow", "silting-up", "soil model", "flow-time zones",
                           "surface routing", "groundwater", "discharge routing", "exchanges", "output",
                           "rest of the step"}));
  const LoopOrder loop = MakeLoopOrder(table);
  const auto part = [](const StepCall& call) { return std::string(stepprofile::PartName(call.part)); };
  EXPECT_EQ(part(loop.beforeSubSteps.front()), "radiation correction");
  EXPECT_EQ(part(loop.eachSubStep.front()), "soil model");
  EXPECT_EQ(part(loop.eachSubStep.back()), "output");
  EXPECT_EQ(part(loop.afterSubSteps.back()), "discharge routing");
}

// An object left out of an order, or one the set-up did not create, is found.
TEST_F(RichardsTable, MissingObjectsAreFound) {
  const SubModelTable table = app->SubModels();
  ApplicationOrders orders = MakeOrders(table);
  const auto soil = std::find(orders.stateCommit.begin(), orders.stateCommit.end(), app->unsatzon.get());
  ASSERT_NE(soil, orders.stateCommit.end());
  orders.stateCommit.erase(soil);
  const Names findings = CheckOrders(table, orders, MakeLoopOrder(table));
  EXPECT_EQ(findings, Names{"'soil model' names the state commit but is not in it"});

  std::unique_ptr<siltingupclass> held = std::move(app->siltingUp);
  const Names absent = Findings();
  app->siltingUp = std::move(held);
  EXPECT_NE(std::find(absent.begin(), absent.end(), "'silting-up' names the release but has no object"),
            absent.end());
  EXPECT_NE(std::find(absent.begin(), absent.end(), "'silting-up' has calls of a step but no object"), absent.end());
}

}  // namespace test_modapp_table
