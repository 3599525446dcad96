// The check of the grids a sub-model takes from the others.
#include "app/takengrids.h"

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/modelobj.h"

namespace takengrids {

TakenGrid AnyOf(std::initializer_list<const char*> names, Need need, std::string provider) {
  return {std::vector<std::string>(names.begin(), names.end()), need, std::move(provider)};
}

void AddLayers(TakenGrids& list, const std::string& stem, int first, int last, Need need, const std::string& provider) {
  for (int n = first; n <= last; ++n) list.push_back(Named(stem + std::to_string(n), need, provider));
}

void AddResponseUnits(TakenGrids& list) {
  list.push_back(Named(standardgrid::kResponseUnits, kRequired, kSetUp));
  list.push_back(Named(standardgrid::kMasterResponseUnits, kRequired, kSetUp));
}

TakenGrid GlacierShares() { return AnyOf({"GlacierizedCells", "ice_firn"}, kOptional, kSetUp); }

bool IsPresent(modelobject& model, const TakenGrid& grid) {
  for (const std::string& name : grid.names) {
    const int i = model.FindGrid(name, true);
    if (i > 0 && (model.gridTable[i].grid || model.gridTable[i].stack)) return true;
  }
  return false;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) list += k + 1 == names.size() ? " or " : ", ";
    list += "\"" + names[k] + "\"";
  }
  return list;
}

void CheckTakenGrids(modelobject& model, const TakenGrids& grids) {
  for (const TakenGrid& g : grids) {
    if (IsPresent(model, g)) continue;
    if (g.need == kOptional) {
      *model.diag << "DEBUG: " << model.name << " goes on without the optional grid " << NameList(g.names) << " ("
                  << g.provider << ")" << "[end-entry]";
      continue;
    }
    *model.diag << "FATAL: " << model.name << " needs the grid " << NameList(g.names) << " (" << g.provider
                << "), but no model registered it" << "[end-entry]";
    throw kGridNotFound;
  }
}

}  // namespace takengrids
