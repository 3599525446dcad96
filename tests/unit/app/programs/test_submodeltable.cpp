// The table of sub-models: the orders made from its ranks, whatever the order
// of its rows, or from the order of its rows, and the check that finds an
// object missing from an order its row names, one standing out of place, a
// row without its object, a rank given twice, an order that mixes ranks
// with the row order and one whose ranks only repeat the row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/programs/submodeltable.h"

namespace test_submodeltable {

using namespace submodels;
using Names = std::vector<std::string>;

// An object of the table that can be flushed.
struct Flushable {
  void FlushStatistics() {}
};
// One that cannot.
struct Plain {};

struct Objects {
  Flushable a, b, c;
  Plain plain;
  std::unique_ptr<Flushable> absent;  // never created

  // The rows in another sequence than any of their ranked orders; the step
  // profile follows the rows.
  SubModelTable Table() {
    const auto call = [](const Date&, int) {};
    return {
        Row("c", c, {.commandFlush = 1, .finalFlush = 3, .release = 4, .destroy = 2, .profile = kInRowOrder})
            .Release([](bool&) {})
            .Destroy([] {})
            .Call(Phase::kAfterSubSteps, 1, call),
        Row("a", a,
            {.commandFlush = 3, .finalFlush = 1, .endState = 3, .release = 1, .destroy = 3, .profile = kInRowOrder})
            .EndState([](bool&) {})
            .Release([](bool&) {})
            .Destroy([] {})
            .Call(Phase::kBeforeSubSteps, 2, call)
            .Call(Phase::kEachSubStep, 1, call),
        Row("b", b, {.commandFlush = 2, .finalFlush = 2, .release = 2, .destroy = 1, .profile = kInRowOrder})
            .Release([](bool&) {})
            .Destroy([] {})
            .Call(Phase::kBeforeSubSteps, 1, call)
            .Call(Phase::kBeforeSubSteps, 3, call),
    };
  }
};

TEST(SubModelTable, OrdersFollowTheRanksOfEachOrder) {
  Objects objects;
  const SubModelTable table = objects.Table();
  const ApplicationOrders orders = MakeOrders(table);
  const LoopOrder loop = MakeLoopOrder(table);
  EXPECT_EQ(ListedNames(table, orders, Order::kCommandFlush), (Names{"c", "b", "a"}));
  EXPECT_EQ(ListedNames(table, orders, Order::kFinalFlush), (Names{"a", "b", "c"}));
  // The end-state step of a row shares the release's ranks.
  EXPECT_EQ(ListedNames(table, orders, Order::kRelease), (Names{"a", "b", "a", "c"}));
  EXPECT_EQ(ListedNames(table, orders, Order::kDestroy), (Names{"b", "c", "a"}));
  EXPECT_EQ(ListedNames(table, orders, Order::kProfile), (Names{"c", "a", "b"}));
  EXPECT_EQ(ListedNames(table, loop, Phase::kBeforeSubSteps), (Names{"b", "a", "b"}));
  EXPECT_EQ(ListedNames(table, loop, Phase::kEachSubStep), (Names{"a"}));
  EXPECT_EQ(ListedNames(table, loop, Phase::kAfterSubSteps), (Names{"c"}));
  EXPECT_EQ(CheckOrders(table, orders, loop), Names{});
}

// Each case spoils the table before the orders are made, or the orders.
TEST(SubModelTable, CheckFindsWhatDisagreesWithTheTable) {
  using Table = std::function<void(Objects&, SubModelTable&)>;
  using Orders = std::function<void(Objects&, ApplicationOrders&)>;
  struct Case {
    const char* what;
    Table spoilTable;
    Orders spoilOrders;
    std::string finding;
  } cases[] = {
      {"missing from an order", {},
       [](Objects&, ApplicationOrders& o) { o.finalFlush.erase(o.finalFlush.begin() + 1); },
       "'b' names the final flush but is not in it"},
      {"its end state missing from the release", {},
       [](Objects&, ApplicationOrders& o) { o.release.erase(o.release.begin() + 2); },
       "'a' names the release but is not in it"},
      {"in an order its row does not name", {},
       [](Objects& x, ApplicationOrders& o) { o.commandFlush.push_back(FlushStep(&x.a)); },
       "'a' stands in the command flush but its row does not put it there"},
      {"out of place", {}, [](Objects&, ApplicationOrders& o) { std::swap(o.destroy[0], o.destroy[2]); },
       "the destroy order has 'a' where its ranks put 'b'"},
      {"object not created", [](Objects& x, SubModelTable& t) { t.push_back(Row("d", x.absent, {.destroy = 4})); },
       {}, "'d' names the destroy order but has no object"},
      {"a rank twice", [](Objects&, SubModelTable& t) { t[2].ranks.finalFlush = 3; }, {},
       "the final flush has rank 3 twice: 'c' and 'b'"},
      {"a rank among rows in row order", [](Objects&, SubModelTable& t) { t[1].ranks.profile = 5; }, {},
       "the step profile mixes ranks with the row order: 'a' has a rank, 'c' stands in row order"},
      {"row order in the release and a rank in the end state", [](Objects&, SubModelTable& t) {
         for (SubModelRow& row : t) row.ranks.release = kInRowOrder;
       }, {}, "the release mixes ranks with the row order: 'a' has a rank, 'c' stands in row order"},
      {"ranks in the sequence of the rows", [](Objects&, SubModelTable& t) {
         for (int rank = 1; SubModelRow& row : t) row.ranks.profile = rank++;
       }, {}, "the step profile takes its rows by ranks in the sequence of the table: kInRowOrder says it"},
      {"ranks of some rows in the sequence of the rows", [](Objects&, SubModelTable& t) {
         t[0].ranks.commandFlush = 0;
         t[1].ranks.commandFlush = 1;
       }, {}, "the command flush takes its rows by ranks in the sequence of the table: kInRowOrder says it"},
      {"object not created, in row order",
       [](Objects& x, SubModelTable& t) { t.push_back(Row("d", x.absent, {.profile = kInRowOrder})); }, {},
       "'d' names the step profile but has no object"},
      {"an object that cannot do the order",
       [](Objects& x, SubModelTable& t) { t.push_back(Row("plain", x.plain, {.finalFlush = 4})); }, {},
       "'plain' names the final flush but is not in it"},
  };
  for (const Case& c : cases) {
    Objects objects;
    SubModelTable table = objects.Table();
    if (c.spoilTable) c.spoilTable(objects, table);
    ApplicationOrders orders = MakeOrders(table);
    if (c.spoilOrders) c.spoilOrders(objects, orders);
    const Names findings = CheckOrders(table, orders, MakeLoopOrder(table));
    EXPECT_NE(std::find(findings.begin(), findings.end(), c.finding), findings.end())
        << c.what << ": " << testing::PrintToString(findings);
  }
}

}  // namespace test_submodeltable
