// The table of sub-models of a program: one row per object the application
// owns (the sub-models, the set-up object, the inputs, the response units),
// holding the object, its place in each fixed order of a run, its calls of a
// step and its part of the step profile. Every order the application
// skeleton follows is made from the table (MakeOrders, MakeLoopOrder): an
// object's place in all of them is written in its row. An order that follows
// the rows of the table takes a row by kInRowOrder; an order of a sequence of
// its own takes it by a rank. CheckOrders compares made orders with the
// table, so that a row whose object is missing from an order it names, two
// rows of the same rank, an order that mixes ranks with the row order, an
// order whose ranks only repeat the row order, or a sub-model object that no
// row holds, are found.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/date.h"
#include "app/programs/appcommon.h"
#include "app/stepprofile.h"
#include "app/teilmod.h"

class diagstream;

// One call of an object in a flush list: FlushOne on it (app/programs/appcommon.h).
class FlushStep {
 public:
  template <class M>
  explicit FlushStep(M* model) : object_(model), flush_([](void* m) { FlushOne(static_cast<M*>(m)); }) {}
  void operator()() const { flush_(object_); }
  const void* object() const { return object_; }

 private:
  void* object_;
  void (*flush_)(void*);
};

// One object's part of the tear-down: it writes its final state and frees its
// data. The flag tells whether the storage content file exists already, so
// that a model appends its section to it.
using ReleaseFunction = std::function<void(bool& appendToStateFile)>;
struct ReleaseStep {
  const void* object = nullptr;
  ReleaseFunction run;
};
// The deletion of one object.
struct DestroyStep {
  const void* object = nullptr;
  std::function<void()> run;
};
// The tracer grids of one model, made at the set-up; a model that is marked
// initialised then.
struct TracerStep {
  teilmodellklasse* model = nullptr;
  bool markInitialized = false;
};

// The sub-model calls of one step, each timed under its part of the step
// profile. The second argument is the sub-step (1..n; 0 outside the sub-steps).
struct StepCall {
  stepprofile::Part part = stepprofile::kRest;
  std::function<void(const Date&, int)> call;
  const void* object = nullptr;
  std::string name;  // the call's name, which the sub-models' exchange tables use
};
struct LoopOrder {
  std::vector<StepCall> beforeSubSteps;
  std::vector<StepCall> eachSubStep;
  std::vector<StepCall> afterSubSteps;
};

// The orders a program fixes for the objects it owns, made from its table.
struct ApplicationOrders {
  std::vector<TracerStep> tracers;                   // set-up: the tracer grids of the sub-models
  std::vector<modelobject*> endDate;                 // SetEndDate after the answer 1 of the menu
  std::vector<FlushStep> commandFlush;               // the answer 3 of the menu
  std::vector<FlushStep> finalFlush;                 // tear-down and termination signals
  std::vector<modelobject*> stateCommit;             // the objects (besides the inputs) that write the end state
  std::vector<modelobject*> unmarkAfterFailedSetUp;  // SetInitialized(0) when the set-up did not end
  std::vector<teilmodellklasse*> tracersCleared;
  std::vector<ReleaseStep> release;                   // state file and DeleteModule, after the inputs
  std::vector<DestroyStep> destroy;                   // after the inputs
  std::vector<teilmodellklasse*> floatingPointFlags;  // the flags the floating-point handler sets
  // The modules whose results depend on their step, checked against the
  // interval of the records at the first step.
  StepChecks steps;
  std::vector<teilmodellklasse*> gridsTaken;  // whose declared grids are checked at the end of the set-up
  std::vector<std::string> profileParts;      // the sub-models' parts of the step profile, in the report's order
};

namespace submodels {

// A row's place in each order: 0, the row is not in it; a rank (above 0),
// the order runs from its lowest rank up, and ranks of one order are unique;
// kInRowOrder, it stands where its row stands among the rows of the table.
// All rows of one order take the same kind of place.
inline constexpr int kInRowOrder = -1;
struct Ranks {
  int tracers = 0;                 // its tracer grids are made at the set-up
  int endDate = 0;                 // SetEndDate after the answer 1 of the menu
  int commandFlush = 0;            // flushed on the answer 3 of the menu
  int finalFlush = 0;              // flushed at the tear-down and on a termination signal
  int stateCommit = 0;             // writes its end state through the state commit
  int unmarkAfterFailedSetUp = 0;  // SetInitialized(0) when the set-up did not end
  int tracersCleared = 0;          // its tracer grids are freed at the tear-down
  int endState = 0;                // a step of its own that writes its end state, in the release order
  int release = 0;                 // its release (DeleteModule unless the row gives another)
  int destroy = 0;                 // deleted
  int floatingPointFlags = 0;      // its flag is set by the floating-point handler
  int stepRefused = 0;             // a step other than the interval of the records is refused
  int stepWarned = 0;              // a step other than the interval of the records is warned of
  int gridsTaken = 0;              // its declared grids are checked at the end of the set-up
  int profile = 0;                 // its name (and the parts it times itself) in the step profile
};

// The orders, one per member of Ranks.
enum class Order : std::size_t {
  kTracers,
  kEndDate,
  kCommandFlush,
  kFinalFlush,
  kStateCommit,
  kUnmarkAfterFailedSetUp,
  kTracersCleared,
  kEndState,
  kRelease,
  kDestroy,
  kFloatingPointFlags,
  kStepRefused,
  kStepWarned,
  kGridsTaken,
  kProfile,
  kCount
};
inline constexpr std::size_t kOrderCount = static_cast<std::size_t>(Order::kCount);
// The place of the row in the order (0, a rank or kInRowOrder), whether the
// row is in it, and the order's name in messages.
int RankIn(const Ranks& ranks, Order order);
bool IsIn(const Ranks& ranks, Order order);
const char* OrderName(Order order);

// The three lists of the calls of a step.
enum class Phase : std::size_t { kBeforeSubSteps, kEachSubStep, kAfterSubSteps, kCount };
inline constexpr std::size_t kPhaseCount = static_cast<std::size_t>(Phase::kCount);
const char* PhaseName(Phase phase);

// One call of a step; without a part of its own it is timed under the
// row's part.
// Its name is the method's name: the rows of the sub-model's exchange table
// name the call that reads or writes a grid by it.
struct LoopCall {
  Phase phase = Phase::kBeforeSubSteps;
  int rank = 0;
  std::function<void(const Date&, int)> call;
  std::optional<stepprofile::Part> part;
  std::string name;
};

// A row with its object's type taken away: what each order does with the
// object. An order that a row names but cannot do (a flush of an object that
// has none) leaves the object out, which CheckOrders reports.
struct SubModelRow {
  std::string name;  // also its part of the step profile
  Ranks ranks;
  const void* object = nullptr;      // null: not created (in no order)
  std::vector<modelobject*> models;  // what the orders of model objects take
  teilmodellklasse* submodel = nullptr;
  std::optional<FlushStep> flush;
  ReleaseFunction endState;
  ReleaseFunction release;
  std::function<void()> destroy;
  bool markedAfterTracers = false;  // SetInitialized(1) after its tracer grids are made
  std::vector<LoopCall> calls;
  std::vector<std::string> alsoTimed;  // parts its calls time inside them, reported after its own
};
using SubModelTable = std::vector<SubModelRow>;

// Builds the row of one object; each order's step is DeleteModule, the
// deletion of the owned object and so on unless the row gives another.
template <class M>
class Row {
 public:
  // An object the application owns: its row deletes it.
  Row(std::string name, std::unique_ptr<M>& owner, const Ranks& ranks) : Row(std::move(name), owner.get(), ranks) {
    if (object_) row_.destroy = [&owner] { owner.reset(); };
  }
  // An object that lives as long as the application (the inputs).
  Row(std::string name, M& object, const Ranks& ranks) : Row(std::move(name), &object, ranks) {}

  // The calls of a step, in the rank order of their list, each under the
  // name of its method.
  template <class Method>
  Row&& Before(int rank, std::string name, Method method) && {
    return std::move(*this).Call(Phase::kBeforeSubSteps, rank, StepOf(method), std::nullopt, std::move(name));
  }
  template <class Method>
  Row&& EachSubStep(int rank, std::string name, Method method) && {
    return std::move(*this).Call(Phase::kEachSubStep, rank, StepOf(method), std::nullopt, std::move(name));
  }
  template <class Method>
  Row&& After(int rank, std::string name, Method method) && {
    return std::move(*this).Call(Phase::kAfterSubSteps, rank, StepOf(method), std::nullopt, std::move(name));
  }
  // A call with the sub-step, optionally timed under a part of its own.
  Row&& Call(Phase phase, int rank, std::function<void(const Date&, int)> call,
             std::optional<stepprofile::Part> part = std::nullopt, std::string name = {}) && {
    row_.calls.push_back({phase, rank, std::move(call), part, std::move(name)});
    return std::move(*this);
  }
  Row&& EndState(ReleaseFunction step) && {
    row_.endState = std::move(step);
    return std::move(*this);
  }
  Row&& Release(ReleaseFunction step) && {
    row_.release = std::move(step);
    return std::move(*this);
  }
  Row&& Destroy(std::function<void()> step) && {
    row_.destroy = std::move(step);
    return std::move(*this);
  }
  Row&& MarkedAfterTracers() && {
    row_.markedAfterTracers = true;
    return std::move(*this);
  }
  Row&& AlsoTimed(std::string part) && {
    row_.alsoTimed.push_back(std::move(part));
    return std::move(*this);
  }

  operator SubModelRow() && { return std::move(row_); }  // NOLINT: a table is written as the list of its rows

 private:
  Row(std::string name, M* object, const Ranks& ranks) : object_(object) {
    row_.name = std::move(name);
    row_.ranks = ranks;
    if (!object) return;
    row_.object = object;
    if constexpr (std::is_base_of_v<modelobject, M>) {
      modelobject* const model = object;
      row_.models.push_back(model);
      row_.release = [model](bool&) { model->DeleteModule(); };
    }
    if constexpr (std::is_same_v<M, MeteoInputs>) {
      for (const auto& input : *object)
        if (input) row_.models.push_back(input.get());
    }
    if constexpr (std::is_base_of_v<teilmodellklasse, M>) row_.submodel = object;
    if constexpr (requires(M* m) { FlushOne(m); }) row_.flush = FlushStep(object);
  }

  template <class Method>
  std::function<void(const Date&, int)> StepOf(Method method) const {
    M* const object = object_;
    return [object, method](const Date& t, int) { (object->*method)(t); };
  }

  M* object_;
  SubModelRow row_;
};

// Every order made from the table, with the objects that exist (rows of null
// objects are left out).
ApplicationOrders MakeOrders(const SubModelTable& table);
// The calls of a step, each timed under the part of the step profile named
// by its row (or its own part); the parts are those of the profile now
// (stepprofile::SetSubModelParts of the table's profileParts).
LoopOrder MakeLoopOrder(const SubModelTable& table);

// What in the orders disagrees with the table, one text per finding: a row
// naming an order without an object, an object missing from an order its
// row names or standing where its row does not put it, two entries of one
// rank in an order, an order whose rows mix ranks with the row order, an
// order whose ranks put its rows in the sequence of the table (kInRowOrder
// says it), and the findings of UnlistedSubModels. Empty when the orders are those of the
// table.
std::vector<std::string> CheckOrders(const SubModelTable& table, const ApplicationOrders& orders,
                                     const LoopOrder& loop);

// The sub-model objects alive in the process that no row of the table holds,
// one text per object: a sub-model the program made but would never call,
// flush or release.
std::vector<std::string> UnlistedSubModels(const SubModelTable& table);
// Ends the set-up when a sub-model object has no row: each finding of
// UnlistedSubModels as a FATAL entry, then kGridNotFound is thrown.
void CheckEverySubModelHasARow(diagstream& diag, const SubModelTable& table);

// The names of the rows whose objects stand in the order as made, in its
// sequence ("?" for an object of no row).
std::vector<std::string> ListedNames(const SubModelTable& table, const ApplicationOrders& orders, Order order);
std::vector<std::string> ListedNames(const SubModelTable& table, const LoopOrder& loop, Phase phase);

}  // namespace submodels
