// The table of sub-models of the Richards programs on the minimal basin: every
// object stands in each order its row names, the made orders keep the
// sequences a run needs, and an object taken out of an order, never created
// or made without a row is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/programs/appcommon_skeleton.h"
#include "app/programs/richards/modapuzr.h"
#include "app/programs/richards/modapuzr_models.h"
#include "test_codes.h"
#include "test_scratch.h"
#include "test_submodel_orders.h"

namespace test_modapp_table {

using namespace submodels;
using namespace submodelorders;
using richards::ModellApplication;
using testcodes::CodeOf;

class RichardsTable : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("basic", true);
    for (auto& a : args) argv.push_back(a.data());
    app = ApplicationSkeleton::SetUp<ModellApplication>(diag.get(), static_cast<int>(argv.size()), argv.data(), 1);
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

// The sequences the orders must keep; everything else of an order is the
// table's (CheckOrders compares the made orders with the rows).
TEST_F(RichardsTable, OrdersKeepTheSequencesTheRunNeeds) {
  const SubModelTable table = app->SubModels();
  const ApplicationOrders orders = MakeOrders(table);
  const auto names = [&](Order order) { return ListedNames(table, orders, order); };

  // Each takes the tracer flux grids of the models before it.
  const Names tracers = names(Order::kTracers);
  EXPECT_TRUE(StandsBefore(tracers, "irrigation", "snow"));
  EXPECT_TRUE(StandsBefore(tracers, "snow", "interception"));
  EXPECT_TRUE(StandsBefore(tracers, "interception", "silting-up"));
  Names marked;
  for (std::size_t i = 0; i < orders.tracers.size(); ++i)
    if (orders.tracers[i].markInitialized) marked.push_back(tracers[i]);
  EXPECT_EQ(marked, (Names{"interception", "silting-up", "soil model", "surface routing"}));

  // The end dates and the command flush take the sub-models in one sequence,
  // the silting-up before the irrigation, the set-up object and the special
  // output last; the final flush takes the irrigation before the silting-up
  // and the special output before the set-up object.
  const Names commandFlush = names(Order::kCommandFlush);
  EXPECT_TRUE(StandsBefore(commandFlush, "silting-up", "irrigation"));
  EXPECT_EQ(Last(commandFlush, 2), (Names{"set-up", "special output"}));
  EXPECT_EQ(names(Order::kFinalFlush),
            Swapped(Swapped(commandFlush, "silting-up", "irrigation"), "set-up", "special output"));
  EXPECT_EQ(Without(names(Order::kEndDate), "radiation correction"), Without(commandFlush, "meteorological inputs"));
  EXPECT_EQ(First(commandFlush), Names{"meteorological inputs"});

  EXPECT_EQ(Last(names(Order::kTracersCleared)), Names{"regional superposition"});

  // The routing starts the state file; the irrigation writes its end state
  // before the soil model releases the amounts grid; the soil model, the
  // surface routing and the snow model append their sections in this order.
  const Names release = names(Order::kRelease);
  EXPECT_EQ(First(release), Names{"discharge routing"});
  EXPECT_TRUE(StandsBefore(release, "irrigation", "soil model"));
  EXPECT_TRUE(StandsBefore(release, "soil model", "surface routing"));
  EXPECT_TRUE(StandsBefore(release, "surface routing", "snow"));
  EXPECT_EQ(Last(release), Names{"set-up"});

  const Names destroy = names(Order::kDestroy);
  EXPECT_EQ(First(destroy), Names{"tracer configuration"});
  EXPECT_EQ(Last(destroy, 2), (Names{"set-up", "response units"}));

  // The soil model's flag decides whether a signal is marked.
  EXPECT_EQ(First(names(Order::kFloatingPointFlags)), Names{"soil model"});

  // The groundwater model is warned of another step, never refused; the
  // models that do not use their step are in neither list.
  const Names refused = names(Order::kStepRefused), warned = names(Order::kStepWarned);
  EXPECT_EQ(warned, Names{"groundwater"});
  for (const char* model : {"groundwater", "interception", "regional superposition", "special output"})
    EXPECT_EQ(Place(refused, model), refused.size()) << model;

  EXPECT_EQ(names(Order::kUnmarkAfterFailedSetUp), Names{});
}

// A sub-model with an exchange table whose row leaves out its place in the
// check of the grids taken is checked (and handed its arrays) all the same;
// one without a table is not.
TEST_F(RichardsTable, ASubModelWithATableIsCheckedWhateverItsRowSays) {
  SubModelTable table = app->SubModels();
  const auto snow = std::find_if(table.begin(), table.end(), [](const SubModelRow& r) { return r.name == "snow"; });
  ASSERT_NE(snow, table.end());
  teilmodellklasse* const model = snow->submodel;
  snow->ranks.gridsTaken = 0;
  const auto count = [](const std::vector<teilmodellklasse*>& list, const teilmodellklasse* m) {
    return std::count(list.begin(), list.end(), m);
  };
  EXPECT_EQ(count(MakeOrders(table).gridsTaken, model), 0);
  const std::vector<teilmodellklasse*> checked = CheckedSubModels(table);
  EXPECT_EQ(count(checked, model), 1);
  for (const SubModelRow& r : table) {
    if (r.submodel) {
      EXPECT_EQ(count(checked, r.submodel), r.submodel->ExchangeViews().empty() ? 0 : 1) << r.name;
    }
  }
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
    // The sequences the step needs; the calls of another row may stand between them.
    const auto sequence = [&](Phase phase, const Names& expected) {
      EXPECT_EQ(OnlyOf(ListedNames(table, loop, phase), expected), expected) << interceptionFirst;
    };
    sequence(Phase::kBeforeSubSteps, before(interceptionFirst));
    sequence(Phase::kEachSubStep, {"soil model", "surface routing", "evapotranspiration", "groundwater", "special output"});
    sequence(Phase::kAfterSubSteps,
             {"snow", "soil model", "surface routing", "evapotranspiration", "groundwater", "discharge routing"});
  }
}

// The parts of the report: the input and the land use, the sub-models' parts
// of the table in the sequence of a step with the interception before the
// snow (whatever the interception method), the exchanges, the output and the
// rest; a call is timed under its row's part.
TEST_F(RichardsTable, StepProfileHasTheReportsPartsInItsOrder) {
  app->interceptionBeforeSnow = true;
  const Names inStepSequence = PartsInStepSequence(app->SubModels());
  app->interceptionBeforeSnow = false;
  const SubModelTable table = app->SubModels();
  const Names parts = MakeOrders(table).profileParts;
  EXPECT_EQ(parts, inStepSequence);
  EXPECT_TRUE(StandsBefore(parts, "soil model", "flow-time zones"));
  stepprofile::SetSubModelParts(parts);
  Names report;
  for (const stepprofile::Part part : stepprofile::ReportOrder()) report.emplace_back(stepprofile::PartName(part));
  Names expected = {"meteorological input", "land use"};
  expected.insert(expected.end(), parts.begin(), parts.end());
  expected.insert(expected.end(), {"exchanges, waiting", "exchanges, moving data", "output", "rest of the step"});
  EXPECT_EQ(report, expected);
  const LoopOrder loop = MakeLoopOrder(table);
  const auto part = [](const StepCall& call) { return std::string(stepprofile::PartName(call.part)); };
  EXPECT_EQ(part(loop.beforeSubSteps.front()), "radiation correction");
  EXPECT_EQ(part(loop.eachSubStep.front()), "soil model");
  EXPECT_EQ(part(loop.eachSubStep.back()), "output");
  EXPECT_EQ(part(loop.afterSubSteps.back()), "discharge routing");
}

// An object left out of an order, one the set-up did not create, and a
// sub-model object without a row, are found.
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

  // The row of the silting-up left out of the table: its object would never run.
  SubModelTable withoutRow = app->SubModels();
  std::erase_if(withoutRow, [](const SubModelRow& row) { return row.name == "silting-up"; });
  EXPECT_EQ(CheckOrders(withoutRow, MakeOrders(withoutRow), MakeLoopOrder(withoutRow)),
            Names{"'SiltingUpModel' is a sub-model object of the program but has no row in its table"});
}

// A sub-model object made beside the program's: the check of the table finds
// it, and the check of the set-up ends with 33 and a FATAL entry.
TEST_F(RichardsTable, ASubModelObjectWithoutARowIsFound) {
  {
    int error = 0;
    const StraySubModel stray(error, diag.get());
    ASSERT_EQ(error, 0);
    EXPECT_EQ(Findings(), Names{StraySubModel::kFinding});
    EXPECT_EQ(CodeOf([&] { CheckEverySubModelHasARow(*diag, app->SubModels()); }), kGridNotFound);
    EXPECT_TRUE(HoldsFatal(Log(), StraySubModel::kFinding)) << Log();
  }
  EXPECT_EQ(Findings(), Names{});
}

}  // namespace test_modapp_table
