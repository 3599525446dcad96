// What the tests of the programs' tables of sub-models ask of the orders
// made from a table: where a row stands in a list, the rows in the order of
// their first call in a step, and a sub-model object that no row holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/programs/submodeltable.h"
#include "app/teilmod.h"

namespace submodelorders {

using Names = std::vector<std::string>;

// The place of the name in the list; the size of the list when it is not in it.
inline std::size_t Place(const Names& list, const std::string& name) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

// The first and the last n names of the list (fewer when it is shorter).
inline Names First(const Names& list, std::size_t n = 1) {
  return Names(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
}
inline Names Last(const Names& list, std::size_t n = 1) {
  return Names(list.end() - static_cast<std::ptrdiff_t>(std::min(n, list.size())), list.end());
}

// The list without the name (unchanged when it is not in it).
inline Names Without(Names list, const std::string& name) {
  std::erase(list, name);
  return list;
}

// The entries of the list that name one of names, in the list's order: a
// sequence the run needs, which other rows' entries may stand between.
inline Names OnlyOf(const Names& list, const Names& names) {
  Names kept;
  for (const std::string& n : list)
    if (std::find(names.begin(), names.end(), n) != names.end()) kept.push_back(n);
  return kept;
}

// The list with the two names swapped (unchanged when one is not in it).
inline Names Swapped(Names list, const std::string& a, const std::string& b) {
  const std::size_t i = Place(list, a), j = Place(list, b);
  if (i < list.size() && j < list.size()) std::swap(list[i], list[j]);
  return list;
}

// Whether both names stand in the list, the first before the second.
inline ::testing::AssertionResult StandsBefore(const Names& list, const std::string& first,
                                               const std::string& second) {
  if (Place(list, first) < Place(list, second) && Place(list, second) < list.size())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << first << "' does not stand before '" << second << "' in "
                                       << ::testing::PrintToString(list);
}

// The rows in the order of their first call in a step.
inline Names FirstCalls(const submodels::SubModelTable& table) {
  const LoopOrder loop = submodels::MakeLoopOrder(table);
  Names names;
  for (const submodels::Phase phase :
       {submodels::Phase::kBeforeSubSteps, submodels::Phase::kEachSubStep, submodels::Phase::kAfterSubSteps})
    for (const std::string& name : submodels::ListedNames(table, loop, phase))
      if (Place(names, name) == names.size()) names.push_back(name);
  return names;
}

// The parts of the step profile as a step takes the sub-models: every row with
// a part, in the order of its first call, followed by the parts it times
// inside its calls.
inline Names PartsInStepSequence(const submodels::SubModelTable& table) {
  Names parts;
  for (const std::string& name : FirstCalls(table))
    for (const submodels::SubModelRow& row : table)
      if (row.name == name && submodels::IsIn(row.ranks, submodels::Order::kProfile)) {
        parts.push_back(name);
        parts.insert(parts.end(), row.alsoTimed.begin(), row.alsoTimed.end());
      }
  return parts;
}

// Whether the diagnostics file holds the text as a FATAL entry.
inline bool HoldsFatal(const std::string& log, const std::string& text) {
  return log.find("<line level=\"0\" description= \"" + diagstream::Escape(text) + "\"") != std::string::npos;
}

// A sub-model object that no program's table holds (made on an empty raster
// without zones, it stays off and reads nothing).
class StraySubModel : public teilmodellklasse {
 public:
  StraySubModel(int& error, diagstream* diag) : teilmodellklasse(error, diag, kSection, EmptySetup(), 1, false) {}
  static constexpr const char* kSection = "stray_model";
  static constexpr const char* kFinding =
      "'stray_model' is a sub-model object of the program but has no row in its table";

 private:
  static SubModelSetup EmptySetup() {
    static const Domain empty;
    SubModelSetup setup;
    setup.domain = &empty;
    return setup;
  }
};

}  // namespace submodelorders
