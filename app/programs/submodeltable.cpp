/*
 * Turns a table of sub-model rows into the ordered lists an application works through, and checks
 * such lists against the table. Ranked and RankedCalls collect the rows or calls that have a place
 * and sort them; MakeOrders and MakeLoopOrder then take from each entry the piece its list needs,
 * such as a sub-model, a function or a call. CheckOrders derives the expected sequences from the
 * table a second time, compares them with the given lists by address and returns its findings as
 * text, while CheckEverySubModelHasARow throws. The sorted entries point into the table, so it
 * must not change while they are in use.
 */
#include "app/programs/submodeltable.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace submodels {

namespace {

// Indexed by the value of Order, so the sequence must be that of the enumerators and of
// kOrderNames. Two swapped members would still compile and make two orders use each other's ranks;
// one left off the end would leave a null member pointer.
constexpr std::array<int Ranks::*, kOrderCount> kRankMembers = {
    &Ranks::tracers,     &Ranks::endDate,        &Ranks::commandFlush,       &Ranks::finalFlush,
    &Ranks::stateCommit, &Ranks::unmarkAfterFailedSetUp, &Ranks::tracersCleared, &Ranks::endState,
    &Ranks::release,     &Ranks::destroy,        &Ranks::floatingPointFlags, &Ranks::stepRefused,
    &Ranks::stepWarned,  &Ranks::gridsTaken,     &Ranks::profile};

// Indexed by Order as well. CheckOrders builds its messages from these names, as in "the release
// has rank 20 twice".
constexpr std::array<const char*, kOrderCount> kOrderNames = {
    "tracer set-up",        "end date",      "command flush", "final flush", "state commit",
    "unmarking after a failed set-up", "tracers cleared", "end state", "release", "destroy order",
    "floating-point flags", "refused steps", "warned steps",  "grids taken", "step profile"};

// Indexed by Phase, in the same sequence as the lists in PhaseLists and MakeLoopOrder.
constexpr std::array<const char*, kPhaseCount> kPhaseNames = {"calls before the sub-steps", "calls of each sub-step",
                                                               "calls after the sub-steps"};

// One place in a list: the row, its rank (for a place in row order: the
// row's position in the table, from 1) and the call or order that puts it
// there.
struct Entry {
  int rank = 0;
  const SubModelRow* row = nullptr;
  // Tells the end-state entry of a row from its release entry when both orders are merged into one
  // list; it stays kCount for calls of a step.
  Order order = Order::kCount;
  // Null for a place that comes from an order rather than from a call.
  const LoopCall* call = nullptr;
  // Kept apart because rank alone no longer shows whether it was written in the row or derived
  // from its position; CheckOneKindOfPlace needs the difference.
  bool inRowOrder = false;
};

// Stable, so that entries of equal rank keep the table's sequence and the result is repeatable.
// Equal ranks also end up side by side, which lets Expected find them by comparing neighbours.
void SortByRank(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
}

// The rows of the existing objects in the orders (the release list: both of
// its orders), by rank.
std::vector<Entry> Ranked(const SubModelTable& table, const std::vector<Order>& orders) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const SubModelRow& row = table[i];
    // A row can enter once for each order: in the Richards table the irrigation has end state 20
    // and release 70, so it stands in the merged list twice, with the soil model (30) and others
    // in between.
    for (const Order order : orders) {
      const int place = RankIn(row.ranks, order);
      // Rank 0 means that the row has no place in this order. A row without its object is left out
      // whatever its ranks say, so optional sub-models need no special case in the callers.
      if (!row.object || place == 0) continue;
      const bool inRowOrder = place == kInRowOrder;
      entries.push_back({inRowOrder ? static_cast<int>(i) + 1 : place, &row, order, nullptr, inRowOrder});
    }
  }
  SortByRank(entries);
  return entries;
}

// The rank belongs to the call, not to the row, so one object can appear several times in a phase.
// In the Richards table the sub-step calls sort to soil model 10, surface routing 20,
// evapotranspiration 30, groundwater 40 and special output 50.
std::vector<Entry> RankedCalls(const SubModelTable& table, Phase phase) {
  std::vector<Entry> entries;
  for (const SubModelRow& row : table)
    for (const LoopCall& call : row.calls)
      if (row.object && call.phase == phase) entries.push_back({call.rank, &row, Order::kCount, &call});
  SortByRank(entries);
  return entries;
}

std::vector<modelobject*> ModelsIn(const SubModelTable& table, Order order) {
  std::vector<modelobject*> models;
  // A row may hold several model objects; they enter together at the row's place, in the sequence
  // the row holds them.
  for (const Entry& e : Ranked(table, {order})) models.insert(models.end(), e.row->models.begin(), e.row->models.end());
  return models;
}

std::vector<teilmodellklasse*> SubmodelsIn(const SubModelTable& table, Order order) {
  std::vector<teilmodellklasse*> models;
  for (const Entry& e : Ranked(table, {order}))
    if (e.row->submodel) models.push_back(e.row->submodel);
  return models;
}

std::vector<FlushStep> FlushesIn(const SubModelTable& table, Order order) {
  std::vector<FlushStep> steps;
  for (const Entry& e : Ranked(table, {order}))
    if (e.row->flush) steps.push_back(*e.row->flush);
  return steps;
}

// The extra parts of a row follow directly after its own name, so they need no rank of their own:
// the runoff concentration part comes right behind the soil model.
std::vector<std::string> ProfileParts(const SubModelTable& table) {
  std::vector<std::string> parts;
  for (const Entry& e : Ranked(table, {Order::kProfile})) {
    parts.push_back(e.row->name);
    parts.insert(parts.end(), e.row->alsoTimed.begin(), e.row->alsoTimed.end());
  }
  return parts;
}

// ---- comparison of a made list with the table ----

// What identifies an object in a list: the address of the part of it that
// the list holds (its model object, its sub-model) or of the whole object.
enum class Key { kModel, kSubmodel, kObject };

// Returns several identities only for kModel, and none if the row has no model objects. For
// kSubmodel the result can be a single null pointer; Expected handles both cases.
std::vector<const void*> IdsOf(const SubModelRow& row, Key key) {
  switch (key) {
    case Key::kModel:
      return {row.models.begin(), row.models.end()};
    case Key::kSubmodel:
      return {row.submodel};
    case Key::kObject:
      break;
  }
  return {row.object};
}

std::string NameOf(const SubModelTable& table, const void* id, Key key) {
  for (const SubModelRow& row : table) {
    const std::vector<const void*> ids = IdsOf(row, key);
    // The null test is needed because a row without a sub-model yields a null identity itself, and
    // a null id would otherwise be given that row's name.
    if (id && std::find(ids.begin(), ids.end(), id) != ids.end()) return row.name;
  }
  return "?";
}

struct Item {
  const void* id;
  std::string name;
};

// The counterpart of Expected for a list that already exists: idOf must yield the same kind of
// address as IdsOf does for the key, or nothing will match. An entry that belongs to no row is
// named "?".
template <class List, class IdFn>
std::vector<Item> Made(const SubModelTable& table, const List& list, Key key, IdFn idOf) {
  std::vector<Item> items;
  for (const auto& entry : list) items.push_back({idOf(entry), NameOf(table, idOf(entry), key)});
  return items;
}

// A finding when the rows of a list take some of it by ranks and some in
// row order: the two kinds of place give no sequence together.
void CheckOneKindOfPlace(const std::vector<Entry>& entries, const std::string& list,
                         std::vector<std::string>& findings) {
  const auto inRowOrder = [](const Entry& e) { return e.inRowOrder; };
  const auto byRow = std::find_if(entries.begin(), entries.end(), inRowOrder);
  const auto byRank = std::find_if_not(entries.begin(), entries.end(), inRowOrder);
  // A derived position and a written rank are not on one scale: a row standing 15th would sort
  // behind a rank of 10 and before one of 20 by mere coincidence.
  if (byRow != entries.end() && byRank != entries.end())
    findings.push_back("the " + list + " mixes ranks with the row order: '" + byRank->row->name +
                       "' has a rank, '" + byRow->row->name + "' stands in row order");
}

// A finding when every row of a list takes it by a rank and the ranks put
// the rows in the sequence of the table: kInRowOrder says the same without
// ranks to keep. Rows without their objects count, as the ranks are written
// for them too.
void CheckRanksReorder(const SubModelTable& table, const std::vector<Order>& orders, const std::string& list,
                       std::vector<std::string>& findings) {
  std::vector<std::pair<int, std::size_t>> ranked;  // rank, row
  for (std::size_t i = 0; i < table.size(); ++i)
    for (const Order order : orders) {
      const int place = RankIn(table[i].ranks, order);
      // One row-order place is enough to leave: a pure row-order list has no ranks to judge, and a
      // mixed one is reported by CheckOneKindOfPlace.
      if (place == kInRowOrder) return;
      if (place != 0) ranked.emplace_back(place, i);
    }
  if (ranked.empty()) return;
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // True where the next entry does not lie further down the table. In the Richards tracer order
  // the irrigation (rank 10) comes before the snow (rank 20) but stands below it in the table, so
  // the ranks do reorder and there is no finding. A list with a single ranked row has no such pair
  // and is reported.
  const auto after = [](const auto& a, const auto& b) { return a.second >= b.second; };
  if (std::adjacent_find(ranked.begin(), ranked.end(), after) == ranked.end())
    findings.push_back("the " + list + " takes its rows by ranks in the sequence of the table: kInRowOrder says it");
}

// The items the table puts into a list, with a finding for a rank given
// twice. An object that cannot stand in the list (no model object where one
// is needed) gets an identity no list holds, so that it is found missing.
std::vector<Item> Expected(const std::vector<Entry>& entries, Key key, const std::string& list,
                           std::vector<std::string>& findings) {
  CheckOneKindOfPlace(entries, list, findings);
  std::vector<Item> items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Works because the entries arrive sorted; three equal ranks give two findings, one for each
    // neighbouring pair.
    if (i > 0 && entries[i - 1].rank == e.rank)
      findings.push_back("the " + list + " has rank " + std::to_string(e.rank) + " twice: '" +
                         entries[i - 1].row->name + "' and '" + e.row->name + "'");
    std::vector<const void*> ids = IdsOf(*e.row, key);
    // The address of the row's own ranks serves as the identity no list holds. Compare then
    // reports the row as missing, where a null identity could match a null entry of the list.
    if (ids.empty() || !ids.front()) ids = {&e.row->ranks};
    for (const void* id : ids) items.push_back({id, e.row->name});
  }
  return items;
}

// Checks membership first and sequence only if the members agree, since one missing entry would
// shift all later ones and bury the real finding.
void Compare(const std::vector<Item>& expected, const std::vector<Item>& made, const std::string& list,
             std::vector<std::string>& findings) {
  // Counts entries per identity, because an object may rightly occur more than once: the
  // evapotranspiration has three calls before the sub-steps, so its count rises to 3 and must be
  // brought back to 0 by three made entries. A positive rest means missing, a negative one
  // surplus.
  std::map<const void*, int> balance;
  for (const Item& e : expected) ++balance[e.id];
  for (const Item& m : made) --balance[m.id];
  bool sameMembers = true;
  for (const Item& e : expected)
    if (balance[e.id] > 0) {
      findings.push_back("'" + e.name + "' names the " + list + " but is not in it");
      // Set to zero so that an object with several places is reported once, not for each of them.
      balance[e.id] = 0;
      sameMembers = false;
    }
  for (const Item& m : made)
    if (balance[m.id] < 0) {
      findings.push_back("'" + m.name + "' stands in the " + list + " but its row does not put it there");
      balance[m.id] = 0;
      sameMembers = false;
    }
  if (!sameMembers) return;
  // Equal counts for every identity imply equal lengths, so made[i] exists for each i. Only the
  // first difference is reported, as the ones after it usually follow from it.
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (expected[i].id != made[i].id) {
      findings.push_back("the " + list + " has '" + made[i].name + "' where its ranks put '" + expected[i].name + "'");
      return;
    }
}


// The pointers refer to the vectors inside loop, which must outlive the returned array.
const std::array<const std::vector<StepCall>*, kPhaseCount> PhaseLists(const LoopOrder& loop) {
  return {&loop.beforeSubSteps, &loop.eachSubStep, &loop.afterSubSteps};
}

// These functions must give the address through the same pointer type as IdsOf. A modelobject
// pointer and a teilmodellklasse pointer to one object need not have the same address once
// converted to void, so each list is compared with the key of its own type.
const auto kModelId = [](const modelobject* m) { return static_cast<const void*>(m); };
const auto kSubmodelId = [](const teilmodellklasse* m) { return static_cast<const void*>(m); };
// Generic, as it serves the release steps, the destroy steps and the calls of a step alike.
const auto kStepId = [](const auto& step) { return step.object; };
const auto kFlushId = [](const FlushStep& step) { return step.object(); };
const auto kTracerId = [](const TracerStep& step) { return static_cast<const void*>(step.model); };

template <class List, class IdFn>
std::vector<std::string> Names(const SubModelTable& table, const List& list, Key key, IdFn idOf) {
  std::vector<std::string> names;
  for (const Item& item : Made(table, list, key, idOf)) names.push_back(item.name);
  return names;
}

// Calls visit(the orders whose ranks make the list, key, list, identity of
// an entry) for every list of objects (the release list is made by two).
template <class Visit>
void VisitLists(const ApplicationOrders& o, Visit&& visit) {
  // The lists have different element types, so visit must accept any of them, as a generic lambda
  // does. The profile is missing here because its list holds names instead of objects; callers
  // treat it separately.
  visit(std::vector{Order::kTracers}, Key::kSubmodel, o.tracers, kTracerId);
  visit(std::vector{Order::kEndDate}, Key::kModel, o.endDate, kModelId);
  visit(std::vector{Order::kCommandFlush}, Key::kObject, o.commandFlush, kFlushId);
  visit(std::vector{Order::kFinalFlush}, Key::kObject, o.finalFlush, kFlushId);
  visit(std::vector{Order::kStateCommit}, Key::kModel, o.stateCommit, kModelId);
  visit(std::vector{Order::kUnmarkAfterFailedSetUp}, Key::kModel, o.unmarkAfterFailedSetUp, kModelId);
  visit(std::vector{Order::kTracersCleared}, Key::kSubmodel, o.tracersCleared, kSubmodelId);
  // kRelease stands first because CheckOrders names a list after the first of its orders.
  visit(std::vector{Order::kRelease, Order::kEndState}, Key::kObject, o.release, kStepId);
  visit(std::vector{Order::kDestroy}, Key::kObject, o.destroy, kStepId);
  visit(std::vector{Order::kFloatingPointFlags}, Key::kSubmodel, o.floatingPointFlags, kSubmodelId);
  visit(std::vector{Order::kStepRefused}, Key::kSubmodel, o.steps.refused, kSubmodelId);
  visit(std::vector{Order::kStepWarned}, Key::kSubmodel, o.steps.warned, kSubmodelId);
  visit(std::vector{Order::kGridsTaken}, Key::kSubmodel, o.gridsTaken, kSubmodelId);
}

}  // namespace

int RankIn(const Ranks& ranks, Order order) { return ranks.*kRankMembers[static_cast<std::size_t>(order)]; }
bool IsIn(const Ranks& ranks, Order order) { return RankIn(ranks, order) != 0; }
const char* OrderName(Order order) { return kOrderNames[static_cast<std::size_t>(order)]; }
const char* PhaseName(Phase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

// Rows that have a rank but lack the needed piece, such as a flush or a sub-model, are passed over
// without a message here. CheckOrders finds them afterwards, because Expected still counts them.
ApplicationOrders MakeOrders(const SubModelTable& table) {
  ApplicationOrders o;
  for (const Entry& e : Ranked(table, {Order::kTracers}))
    if (e.row->submodel) o.tracers.push_back({e.row->submodel, e.row->markedAfterTracers});
  o.endDate = ModelsIn(table, Order::kEndDate);
  o.commandFlush = FlushesIn(table, Order::kCommandFlush);
  o.finalFlush = FlushesIn(table, Order::kFinalFlush);
  o.stateCommit = ModelsIn(table, Order::kStateCommit);
  o.unmarkAfterFailedSetUp = ModelsIn(table, Order::kUnmarkAfterFailedSetUp);
  o.tracersCleared = SubmodelsIn(table, Order::kTracersCleared);
  // Both orders share one scale of ranks, so an end state can be written between two releases. In
  // the Richards table the routing releases at 10, the irrigation writes its end state at 20 and
  // the soil model releases at 30.
  for (const Entry& e : Ranked(table, {Order::kEndState, Order::kRelease})) {
    const ReleaseFunction& run = e.order == Order::kEndState ? e.row->endState : e.row->release;
    if (run) o.release.push_back({e.row->object, run});
  }
  for (const Entry& e : Ranked(table, {Order::kDestroy}))
    if (e.row->destroy) o.destroy.push_back({e.row->object, e.row->destroy});
  o.floatingPointFlags = SubmodelsIn(table, Order::kFloatingPointFlags);
  o.steps.refused = SubmodelsIn(table, Order::kStepRefused);
  o.steps.warned = SubmodelsIn(table, Order::kStepWarned);
  o.gridsTaken = SubmodelsIn(table, Order::kGridsTaken);
  o.profileParts = ProfileParts(table);
  return o;
}

LoopOrder MakeLoopOrder(const SubModelTable& table) {
  LoopOrder order;
  const std::array<std::vector<StepCall>*, kPhaseCount> lists = {&order.beforeSubSteps, &order.eachSubStep,
                                                                  &order.afterSubSteps};
  for (std::size_t p = 0; p < kPhaseCount; ++p)
    for (const Entry& e : RankedCalls(table, static_cast<Phase>(p))) {
      // A part given with the call wins, as for the special output; otherwise the time is booked
      // under the part with the row's name, and under kRest if there is none.
      const stepprofile::Part part =
          e.call->part ? *e.call->part : stepprofile::FindPart(e.row->name).value_or(stepprofile::kRest);
      lists[p]->push_back({part, e.call->call, e.row->object, e.call->name});
    }
  return order;
}

std::vector<std::string> CheckOrders(const SubModelTable& table, const ApplicationOrders& orders,
                                     const LoopOrder& loop) {
  std::vector<std::string> findings;
  for (const SubModelRow& row : table) {
    // The Ranked lists leave out rows without objects, so ranks or calls on such a row would go
    // unnoticed in the comparisons below.
    if (row.object) continue;
    for (std::size_t i = 0; i < kOrderCount; ++i)
      if (IsIn(row.ranks, static_cast<Order>(i)))
        findings.push_back("'" + row.name + "' names the " + OrderName(static_cast<Order>(i)) + " but has no object");
    if (!row.calls.empty()) findings.push_back("'" + row.name + "' has calls of a step but no object");
  }
  VisitLists(orders, [&](const std::vector<Order>& made, Key key, const auto& list, const auto& idOf) {
    const std::string name = OrderName(made.front());
    Compare(Expected(Ranked(table, made), key, name, findings), Made(table, list, key, idOf), name, findings);
    CheckRanksReorder(table, made, name, findings);
  });
  // Called for its findings alone, on mixed places and double ranks; the returned items are not
  // needed, as the parts are compared by name.
  Expected(Ranked(table, {Order::kProfile}), Key::kObject, OrderName(Order::kProfile), findings);
  CheckRanksReorder(table, {Order::kProfile}, OrderName(Order::kProfile), findings);
  if (ProfileParts(table) != orders.profileParts)
    findings.push_back("the parts of the step profile are not those the table's ranks give");
  const auto lists = PhaseLists(loop);
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    const std::string name = PhaseName(static_cast<Phase>(p));
    // Identity is the object, so the check covers which objects are called, how often and in what
    // sequence.
    Compare(Expected(RankedCalls(table, static_cast<Phase>(p)), Key::kObject, name, findings),
            Made(table, *lists[p], Key::kObject, kStepId), name, findings);
  }
  const std::vector<std::string> unlisted = UnlistedSubModels(table);
  findings.insert(findings.end(), unlisted.begin(), unlisted.end());
  return findings;
}

// Goes the opposite way to the other checks: it starts from the live sub-model objects and looks
// for their rows, which finds an object the table does not mention at all.
std::vector<std::string> UnlistedSubModels(const SubModelTable& table) {
  std::vector<std::string> findings;
  for (const LiveSubModel& live : LiveSubModels()) {
    const auto holds = [&live](const SubModelRow& row) { return row.submodel == live.model; };
    if (std::none_of(table.begin(), table.end(), holds))
      findings.push_back("'" + live.section + "' is a sub-model object of the program but has no row in its table");
  }
  return findings;
}

void CheckEverySubModelHasARow(diagstream& diag, const SubModelTable& table) {
  const std::vector<std::string> findings = UnlistedSubModels(table);
  // Every finding is written before the throw, so one run shows all the missing rows.
  for (const std::string& finding : findings) diag << "FATAL: " << finding << "[end-entry]";
  if (!findings.empty()) throw kGridNotFound;
}

std::vector<std::string> ListedNames(const SubModelTable& table, const ApplicationOrders& orders, Order order) {
  // VisitLists does not visit the profile, so without this case the result would be empty.
  if (order == Order::kProfile) return orders.profileParts;
  std::vector<std::string> names;
  VisitLists(orders, [&](const std::vector<Order>& made, Key key, const auto& list, const auto& idOf) {
    // Searches all orders of a list, so kEndState and kRelease both return the whole merged
    // release list.
    if (std::find(made.begin(), made.end(), order) != made.end()) names = Names(table, list, key, idOf);
  });
  return names;
}

std::vector<std::string> ListedNames(const SubModelTable& table, const LoopOrder& loop, Phase phase) {
  return Names(table, *PhaseLists(loop)[static_cast<std::size_t>(phase)], Key::kObject, kStepId);
}

}  // namespace submodels
