// The declarations of what the sub-models take and provide, and their checks.
#include "app/takengrids.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/modelobj.h"
#include "app/teilmod.h"

namespace takengrids {

namespace {

constexpr int kLastSearched = 999;

bool IsSubModel(Provider p) { return p != Provider::kNone && p != Provider::kSetUp && p != Provider::kInput; }

[[noreturn]] void Refuse(modelobject& model, const std::string& text) {
  *model.diag << "FATAL: " << text << "[end-entry]";
  throw kGridNotFound;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The entries that hold a grid or a stack under name, in the range a search covers.
std::vector<int> EntriesOf(const modelobject& model, const std::string& name) {
  std::vector<int> found;
  for (int i = 1; i <= kLastSearched; ++i) {
    const gridtableentry& e = GridTableDoor::Of(model)[i];
    if (i > 1 && !e.hasFileName) break;
    if (e.internalName == name && (e.grid || e.stack)) found.push_back(i);
  }
  return found;
}

std::string RegistrarName(const gridtableentry& e) {
  return e.registeredBy ? e.registeredBy->name : std::string(ProviderName(Provider::kSetUp));
}

bool BySetUp(const gridtableentry& e) {
  return !e.registeredBy || e.registeredBy->gridProvider == Provider::kSetUp;
}

// Whether the entry's registrar provides name as p. A meteorological input
// may be read as a grid of the set-up, and so may the grid of a sub-model
// that is not working.
bool RegisteredAs(const gridtableentry& e, const std::string& name, Provider p, const Providers& providers) {
  if (BySetUp(e)) {
    if (p == Provider::kSetUp || p == Provider::kInput) return true;
    const teilmodellklasse* m = providers.Of(p);
    if (IsSubModel(p) && (!m || !m->Working())) return true;
  }
  return e.registeredBy && e.registeredBy->ProvidesGrid(name, p);
}

// What model's rows that count in the run (every row of its table with everyRow) provide under name as.
std::optional<ProvidedGrid> ProvidedBy(const teilmodellklasse& model, const std::string& name, Provider as,
                                       bool everyRow = false) {
  for (ProvidedGrid& g : model.GridExchange(everyRow).provides)
    if (g.name == name && g.as == as) return std::move(g);
  return std::nullopt;
}

// Each provider of the grid's names that works in the run provides it in a row of its table (a provider
// held idle, such as the irrigation under spin-up, registers nothing: the next name is taken).
void CheckProvidersProvide(teilmodellklasse& model, const TakenGrid& grid, const Providers& providers) {
  for (std::size_t j = 0; j < grid.names.size(); ++j) {
    const Provider p = grid.providers[j];
    teilmodellklasse* const m = providers.Of(p);
    if (IsSubModel(p) && m && m->Working() && !ProvidedBy(*m, grid.names[j], p, true))
      Refuse(model, model.name + " takes the " + (grid.shape == Shape::kArray ? "array " : "grid ") +
                        Quoted(grid.names[j]) + " from " + std::string(ProviderName(p)) +
                        ", whose table does not provide it");
  }
}

// The call of the step a row names, or the one its phase means: the model's
// first call (kStep) or last (kLaterCall). "A or B" names the first of the
// calls that the program makes; known is false where it makes none of them.
struct CallOfRow {
  int position = -1;  // -1: the model makes no call of the step
  std::string name;
  bool known = true;
};

CallOfRow CallOf(Phase phase, const std::string& call, Provider provider, const StepOrder& order) {
  if (call.empty()) {
    const StepOrder::Calls calls = order.Of(provider);
    const int at = phase == Phase::kLaterCall ? calls.last : calls.first;
    const std::string name = order.NameAt(provider, at);
    return {at, name.empty() ? "call " + std::to_string(at + 1) + " of the step" : name};
  }
  for (std::size_t begin = 0; begin <= call.size();) {
    std::size_t end = call.find(" or ", begin);
    if (end == std::string::npos) end = call.size();
    const std::string name = call.substr(begin, end - begin);
    if (const int at = order.At(provider, name); at >= 0) return {at, name};
    begin = end + 4;
  }
  return {-1, call, order.Of(provider).first < 0};
}

const char* KindOf(const TakenGrid& grid) { return grid.shape == Shape::kArray ? "array " : "grid "; }

// The edge of an array handed at the set-up.
StepEdge SetUpEdge(const std::string& name, Provider writer, Provider reader) {
  return {name, writer, "set-up", -1, reader, "set-up", -1};
}

// A row written in place whose values a named call reads (ReaderCall): that call, of a sub-model that is on
// in the program, must come after the row's call. The edge is added where the reader is the grid's provider,
// whose reading no row shows; another reader's row makes its edge from the write in place.
template <class Add>
void CheckReaderAfter(teilmodellklasse& model, const TakenGrid& grid, const std::string& name,
                      const std::string& from, Provider by, const Providers& providers, const StepOrder& order,
                      const Add& add) {
  const teilmodellklasse* const reader = providers.Of(grid.readBy);
  if (!reader || !reader->Working()) return;
  const CallOfRow writes = CallOf(Phase::kStep, grid.call, model.gridProvider, order);
  const CallOfRow reads = CallOf(Phase::kStep, grid.readByCall, grid.readBy, order);
  if (writes.position < 0 || reads.position < 0) return;
  const auto place = [&](const CallOfRow& c) {
    return c.name + (reads.name == writes.name ? " (call " + std::to_string(c.position + 1) + " of the step)" : "");
  };
  if (reads.position <= writes.position)
    Refuse(model, model.name + " writes into the " + KindOf(grid) + from + " at " + place(writes) + " for " +
                      std::string(ProviderName(grid.readBy)) + ", but " + std::string(ProviderName(grid.readBy)) +
                      " reads it at " + place(reads) + ", earlier in the step");
  if (grid.readBy == by)
    add({name, model.gridProvider, writes.name, writes.position, by, reads.name, reads.position, false, true, by});
}

// The place in the step of what model takes under name from by (the text from names both): the call of
// by that writes it must come before the call of model that reads it (or writes into it); a row that writes
// into the value of the step before must do so before by reads it at its writing call. Each edge that
// passes is added to graph.
void CheckPlace(teilmodellklasse& model, const TakenGrid& grid, const std::string& name, const std::string& from,
                Provider by, const Providers& providers, const StepOrder& order, StepGraph* graph) {
  const auto add = [&](StepEdge edge) {
    if (graph) graph->push_back(std::move(edge));
  };
  if (grid.writesInPlace && grid.readBy != Provider::kNone)
    CheckReaderAfter(model, grid, name, from, by, providers, order, add);
  if (grid.phase == Phase::kNotRead) return;
  const CallOfRow reads = CallOf(grid.phase, grid.call, model.gridProvider, order);
  if (grid.phase != Phase::kSetUp && !reads.known)
    Refuse(model, model.name + " takes the " + KindOf(grid) + Quoted(name) + " at " + grid.call +
                      ", which is no call of its in the program's step");
  if (by == Provider::kInput) {
    const int at = order.At(by, kInterpolationCall);
    if (at < 0 || reads.position < 0 || grid.phase == Phase::kSetUp || grid.phase == Phase::kPreviousStep) return;
    add({name, by, kInterpolationCall, at, model.gridProvider, reads.name, reads.position});
    if (grid.writesInPlace)
      add({name, model.gridProvider, reads.name, reads.position, Provider::kNone, "", -1, false, true, by});
    return;
  }
  teilmodellklasse* const writer = providers.Of(by);
  if (!writer || writer == &model) return;
  const std::optional<ProvidedGrid> written = ProvidedBy(*writer, name, by);
  if (grid.phase == Phase::kSetUp || (written && written->phase == Phase::kSetUp)) {
    if (grid.shape == Shape::kArray) add(SetUpEdge(name, by, model.gridProvider));
    return;
  }
  const std::string what = Quoted(name);
  const CallOfRow writes = CallOf(written ? written->phase : Phase::kStep, written ? written->call : "", by, order);
  if (!writes.known)
    Refuse(model, std::string(ProviderName(by)) + " writes the " + KindOf(grid) + what + " at " + written->call +
                      ", which is no call of its in the program's step");
  if (writes.position < 0 || reads.position < 0) return;
  // Two calls of one name are told apart by their place in the step.
  const auto place = [&](const CallOfRow& c) {
    return c.name + (reads.name == writes.name ? " (call " + std::to_string(c.position + 1) + " of the step)" : "");
  };
  if (grid.phase == Phase::kPreviousStep) {
    if (!grid.writesInPlace) return;
    if (reads.position >= writes.position)
      Refuse(model, model.name + " writes into the " + KindOf(grid) + from + " at " + place(reads) + ", but " +
                        std::string(ProviderName(by)) + " reads it at " + place(writes) + ", earlier in the step");
    add({name, model.gridProvider, reads.name, reads.position, by, writes.name, writes.position, false, true, by});
    return;
  }
  if (writes.position >= reads.position)
    Refuse(model, model.name + (grid.writesInPlace ? " writes into the " : " takes the ") + KindOf(grid) + from +
                      " at " + place(reads) + ", but " + std::string(ProviderName(by)) + " writes it at " +
                      place(writes) + ", later in the step");
  add({name, by, writes.name, writes.position, model.gridProvider, reads.name, reads.position});
  if (grid.writesInPlace)
    add({name, model.gridProvider, reads.name, reads.position, Provider::kNone, "", -1, false, true, by});
}

// Its one registration and its place in the step of the grid found under names[k].
void CheckSource(teilmodellklasse& model, const TakenGrid& grid, std::size_t k, const Providers& providers,
                 const StepOrder* order, StepGraph* graph) {
  const std::string& name = grid.names[k];
  std::vector<Provider> named;
  for (std::size_t j = 0; j < grid.names.size(); ++j)
    if (grid.names[j] == name) named.push_back(grid.providers[j]);
  const std::string from = Quoted(name) + " from " + ProviderList(named);
  const std::vector<int> entries = EntriesOf(model, name);
  if (entries.size() > 1)
    Refuse(model, model.name + " takes the grid " + from + ", but " + std::to_string(entries.size()) +
                      " entries of the table of named grids hold it");
  const gridtableentry& e = GridTableDoor::Of(model)[entries.front()];
  // Its own grid, which it takes where nobody else registered one.
  if (e.registeredBy == &model && model.GridExchange().Provides(name, model.gridProvider)) return;
  const auto by =
      std::find_if(named.begin(), named.end(), [&](Provider p) { return RegisteredAs(e, name, p, providers); });
  if (by == named.end())
    Refuse(model, model.name + " takes the grid " + from + ", but " + RegistrarName(e) + " registered it");
  if (!order || (*by != Provider::kInput && (!IsSubModel(*by) || BySetUp(e)))) return;
  if (*by == Provider::kInput && BySetUp(e)) return;  // read from a file at the set-up
  CheckPlace(model, grid, name, from, *by, providers, *order, graph);
}

// The place in the step of an array: handed by the first of the row's providers that works in the run.
void CheckArraySource(teilmodellklasse& model, const TakenGrid& grid, const Providers& providers,
                      const StepOrder* order, StepGraph* graph) {
  if (!order) return;
  for (std::size_t j = 0; j < grid.names.size(); ++j) {
    const teilmodellklasse* const m = providers.Of(grid.providers[j]);
    if (!m || !m->Working()) continue;
    const std::string& name = grid.names[j];
    CheckPlace(model, grid, name, Quoted(name) + " from " + std::string(ProviderName(grid.providers[j])),
               grid.providers[j], providers, *order, graph);
    return;
  }
}

std::atomic<int> strictFlag{-1};  // -1: from the environment

}  // namespace

std::string_view ProviderName(Provider provider) { return provider.Section(); }

Provider ProviderOfSection(std::string_view section) {
  if (section.empty()) return Provider::kNone;
  // The section names of the sub-models made, kept for the process: a
  // provider refers to its name.
  static std::mutex lock;
  static std::set<std::string, std::less<>> names;
  const std::scoped_lock hold(lock);
  auto at = names.find(section);
  if (at == names.end()) at = names.emplace(section).first;
  return Provider(*at);
}

bool Exchange::Takes(const std::string& name) const {
  return std::any_of(takes.begin(), takes.end(), [&](const TakenGrid& g) {
    return std::find(g.names.begin(), g.names.end(), name) != g.names.end();
  });
}

bool Exchange::Provides(const std::string& name, Provider as) const {
  return std::any_of(provides.begin(), provides.end(),
                     [&](const ProvidedGrid& g) { return g.name == name && g.as == as; });
}

bool Exchange::Declares(const std::string& name) const {
  return Takes(name) ||
         std::any_of(provides.begin(), provides.end(), [&](const ProvidedGrid& g) { return g.name == name; });
}

TakenGrid Named(std::string name, Need need, Provider provider) {
  TakenGrid g;
  g.names.push_back(std::move(name));
  g.providers.push_back(provider);
  g.need = need;
  return g;
}

TakenGrid AnyOf(std::initializer_list<Source> sources, Need need) {
  TakenGrid g;
  for (const Source& s : sources) {
    g.names.emplace_back(s.name);
    g.providers.push_back(s.provider);
  }
  g.need = need;
  return g;
}

void AddLayers(TakenGrids& list, const std::string& stem, int first, int last, Need need, Provider provider) {
  for (int n = first; n <= last; ++n) list.push_back(Named(stem + std::to_string(n), need, provider));
}

void AddResponseUnits(TakenGrids& list) {
  list.push_back(Named(standardgrid::kResponseUnits, kRequired, kSetUp));
  list.push_back(Named(standardgrid::kMasterResponseUnits, kRequired, kSetUp));
}

TakenGrid GlacierShares() { return AnyOf({{"GlacierizedCells", kSetUp}, {"ice_firn", kSetUp}}, kOptional); }

IndexRange RangeOf(Range range, int layerCount, int tracerCount) {
  switch (range) {
    case Range::kOne:
      return {0, 0};
    case Range::kLayers:
      return {1, layerCount};
    case Range::kLayersFrom0:
      return {0, layerCount};
    case Range::kUpperLayers:
      return {1, layerCount - 1};
    case Range::kSlides:
      return {1, 4};
    case Range::kTracers:
    case Range::kTracerLayers:
      return {1, tracerCount};
  }
  return {1, 0};
}

std::string Expanded(std::string_view name, int index) {
  std::string s(name);
  for (const char* mark : {"<n>", "<t>"})
    if (const std::size_t at = s.find(mark); at != std::string::npos) s.replace(at, 3, std::to_string(index));
  return s;
}

void AddRow(Exchange& exchange, const RowView& row, int layerCount, int tracerCount, Provider provider) {
  if (row.range == Range::kTracerLayers) {
    // Each tracer's names once per layer.
    for (int t = 1; t <= tracerCount; ++t) {
      RowView layers = row;
      layers.range = Range::kLayers;
      for (NamedSource& s : layers.names)
        if (const std::size_t at = s.name.find("<t>"); at != std::string::npos) s.name.replace(at, 3, std::to_string(t));
      AddRow(exchange, layers, layerCount, tracerCount, provider);
    }
    return;
  }
  const IndexRange r = RangeOf(row.range, layerCount, tracerCount);
  for (int i = r.first; i <= r.last; ++i) {
    if (row.use == Use::kProvides) {
      exchange.provides.push_back(
          {Expanded(row.names[0].name, i), row.shape, row.phase, provider, row.handsOn, row.call});
      continue;
    }
    TakenGrid g;
    for (const NamedSource& s : row.names) {
      g.names.push_back(Expanded(s.name, i));
      g.providers.push_back(s.provider);
    }
    g.need = row.need;
    g.shape = row.shape;
    g.phase = row.phase;
    g.call = row.call;
    g.setBy = row.setBy;
    g.refusesMissing = RefusesMissing(row.unit, row.missing);
    g.writesInPlace = row.use == Use::kWritesInPlace;
    g.readBy = row.readBy;
    g.readByCall = row.readByCall;
    exchange.takes.push_back(std::move(g));
  }
}

bool RefusesMissing(std::string_view unit, Missing missing) {
  if (missing != Missing::kByUnit) return missing == Missing::kRefused;
  return !unit.empty() && unit != "code" && unit != "rank";
}

void NoRowTakes(modelobject& model, std::string_view gridName) {
  *model.diag << "FATAL: " << model.name << " looks up the grid " << gridName << ", which no row of its table takes"
              << "[end-entry]";
  throw kGridNotFound;
}

void RefuseMissingCells(modelobject& model, int entry, const std::string& taker) {
  const gridtableentry& e = GridTableDoor::Of(model)[entry];
  if (e.missingCells <= 0) return;
  *model.diag << "FATAL: the grid " << e.missingFile << " (" << e.internalName << ") leaves " << e.missingCells
              << " cells of the basin without a value (nodata), the first in row " << e.missingRow << ", col "
              << e.missingColumn << ": " << taker
              << " needs a value in every cell of the basin (fill code 1 or 2 fills them)" << "[end-entry]";
  throw kGridFormatError;
}

int FoundEntry(teilmodellklasse& model, const Source (&names)[4], Need need) {
  int count = 0;
  while (count < 4 && names[count].name) ++count;
  if (need == kRequired) {
    switch (count) {
      case 1:
        return model.GetGrid(names[0].name);
      case 2:
        // The first where present, else the second, which must be there.
        if (const int entry = model.FindGrid(names[0].name, false)) return entry;
        return model.GetGrid(names[1].name);
      case 3:
        return model.GetGridOneOf3(names[0].name, names[1].name, names[2].name);
      case 4:
        return model.GetGridOneOf4(names[0].name, names[1].name, names[2].name, names[3].name);
      default:
        Refuse(model, model.name + " has a required row of " + std::to_string(count) +
                          " names, which no look-up of the table of named grids takes");
    }
  }
  for (int k = 0; k < count; ++k)
    if (const int entry = model.FindGrid(names[k].name, false)) return entry;
  return 0;
}

int FoundEntry(teilmodellklasse& model, const Source (&names)[4], Need need, int index) {
  std::string expanded[4];
  Source indexed[4] = {};
  for (int k = 0; k < 4 && names[k].name; ++k) {
    expanded[k] = Expanded(names[k].name, index);
    indexed[k] = {expanded[k].c_str(), names[k].provider};
  }
  return FoundEntry(model, indexed, need);
}

void StepOrder::Add(Provider provider, int position, std::string name, bool off) {
  calls.push_back({provider, std::move(name), position, off});
}

StepOrder::Calls StepOrder::Of(Provider provider) const {
  Calls c;
  for (const Call& call : calls)
    if (call.provider == provider) {
      if (c.first < 0) c.first = call.position;
      c.last = call.position;
    }
  return c;
}

int StepOrder::At(Provider provider, std::string_view name) const {
  for (const Call& call : calls)
    if (call.provider == provider && call.name == name) return call.position;
  return -1;
}

std::string StepOrder::NameAt(Provider provider, int position) const {
  for (const Call& call : calls)
    if (call.provider == provider && call.position == position) return call.name;
  return "";
}

void Providers::Add(teilmodellklasse& model) {
  for (const Provider p : model.ProvidedSections()) {
    const auto known = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.first == p; });
    if (known != models.end())
      known->second = &model;
    else
      models.emplace_back(p, &model);
  }
}

teilmodellklasse* Providers::Of(Provider provider) const {
  const auto known = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.first == provider; });
  return known == models.end() ? nullptr : known->second;
}

int FirstPresent(modelobject& model, const TakenGrid& grid) {
  for (std::size_t k = 0; k < grid.names.size(); ++k) {
    const int i = model.FindGrid(grid.names[k], true);
    if (i > 0 && (model.TableGrid(i) || model.TableStack(i))) return static_cast<int>(k);
  }
  return -1;
}

bool IsPresent(modelobject& model, const TakenGrid& grid) { return FirstPresent(model, grid) >= 0; }

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) list += k + 1 == names.size() ? " or " : ", ";
    list += "\"" + names[k] + "\"";
  }
  return list;
}

std::string ProviderList(const std::vector<Provider>& providers) {
  std::vector<Provider> distinct;
  for (const Provider p : providers)
    if (std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
  std::string list;
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    if (k > 0) list += k + 1 == distinct.size() ? " or " : ", ";
    list += ProviderName(distinct[k]);
  }
  return list;
}

void CheckTakenGrids(modelobject& model, const TakenGrids& grids) {
  for (const TakenGrid& g : grids) {
    if (g.shape == Shape::kArray || g.need == kWhereUsed || IsPresent(model, g)) continue;
    if (g.need == kOptional) {
      *model.diag << "DEBUG: " << model.name << " goes on without the optional grid " << NameList(g.names) << " ("
                  << ProviderList(g.providers) << ")" << "[end-entry]";
      continue;
    }
    *model.diag << "FATAL: " << model.name << " needs the grid " << NameList(g.names) << " ("
                << ProviderList(g.providers) << "), but no model registered it" << "[end-entry]";
    throw kGridNotFound;
  }
}

void CheckExchange(teilmodellklasse& model, const Exchange& exchange, const Providers* providers,
                   const StepOrder* order, StepGraph* graph) {
  CheckTakenGrids(model, exchange.takes);
  for (const TakenGrid& g : exchange.takes) {
    if (!g.refusesMissing || g.shape != Shape::kGrid) continue;
    const int k = FirstPresent(model, g);
    if (k < 0) continue;
    const int entry = model.FindGrid(g.names[static_cast<std::size_t>(k)], true);
    RefuseMissingCells(model, entry, model.name);
    std::string& refusedBy = GridTableDoor::Of(model)[entry].missingRefusedBy;
    if (refusedBy.empty()) refusedBy = model.name;
  }
  if (!providers) return;
  for (const TakenGrid& g : exchange.takes) {
    CheckProvidersProvide(model, g, *providers);
    if (g.shape == Shape::kArray) {
      CheckArraySource(model, g, *providers, order, graph);
      continue;
    }
    if (const int k = FirstPresent(model, g); k >= 0)
      CheckSource(model, g, static_cast<std::size_t>(k), *providers, order, graph);
  }
}

namespace {

// Each edge that stands for the later readers of a grid written in place
// becomes an edge to each of them: the readers of the grid from its provider
// whose call comes after the writing call.
StepGraph WithReadersInPlace(const StepGraph& edges) {
  StepGraph out;
  for (const StepEdge& e : edges) {
    if (!e.inPlace || e.reader != Provider::kNone) {
      out.push_back(e);
      continue;
    }
    for (const StepEdge& r : edges)
      if (!r.inPlace && r.grid == e.grid && r.writer == e.provider && r.reader != e.writer &&
          r.readerPosition > e.writerPosition)
        out.push_back({e.grid, e.writer, e.writerCall, e.writerPosition, r.reader, r.readerCall, r.readerPosition,
                       r.conditional || e.conditional, true, e.provider});
  }
  return out;
}

}  // namespace

std::vector<std::string> GraphLines(StepGraph edges) {
  edges = WithReadersInPlace(edges);
  std::stable_sort(edges.begin(), edges.end(), [](const StepEdge& a, const StepEdge& b) {
    return a.writerPosition != b.writerPosition ? a.writerPosition < b.writerPosition
                                                : a.readerPosition < b.readerPosition;
  });
  // One group per grid and writing call, in the order the step writes them; readers in the order they read.
  struct Group {
    const StepEdge* writer;
    std::vector<std::string> readers;
  };
  std::vector<Group> groups;
  for (const StepEdge& e : edges) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
      return x.writer->grid == e.grid && x.writer->writer == e.writer && x.writer->writerCall == e.writerCall &&
             x.writer->inPlace == e.inPlace;
    });
    if (g == groups.end()) g = groups.insert(groups.end(), Group{&e, {}});
    std::string reader = std::string(ProviderName(e.reader)) + " " + e.readerCall;
    if (std::find(g->readers.begin(), g->readers.end(), reader) == g->readers.end()) g->readers.push_back(std::move(reader));
  }
  std::vector<std::string> lines;
  for (const Group& g : groups) {
    std::string line = Quoted(g.writer->grid) + ": " + std::string(ProviderName(g.writer->writer)) + " " +
                       g.writer->writerCall + (g.writer->inPlace ? " (in place)" : "") + " \u2192 ";
    for (std::size_t k = 0; k < g.readers.size(); ++k) line += (k > 0 ? ", " : "") + g.readers[k];
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> CallLines(const StepOrder& order, StepGraph edges) {
  edges = WithReadersInPlace(edges);
  const auto grids = [&](int position, bool written) {
    std::vector<std::string> names;
    for (const StepEdge& e : edges) {
      const std::string name = Quoted(e.grid) + (e.inPlace && written ? " (in place)" : "");
      if ((written ? e.writerPosition : e.readerPosition) == position &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
  };
  std::vector<std::string> lines;
  int last = -1;
  for (const StepOrder::Call& c : order.calls) {
    if (c.position == last) continue;  // one call of a sub-model that provides under several sections
    last = c.position;
    std::string line = std::to_string(lines.size() + 1) + ". " + std::string(ProviderName(c.provider)) + " " + c.name;
    if (c.off) {
      lines.push_back(std::move(line) + " (switched off in this run)");
      continue;
    }
    if (const std::string w = grids(c.position, true); !w.empty()) line += "; writes " + w;
    if (const std::string r = grids(c.position, false); !r.empty()) line += "; reads " + r;
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---------------------------------------------------------------- hand-over of arrays

namespace {

// The type as C++ writes it where the compiler's library can tell.
std::string TypeName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
  if (status == 0 && name) return name.get();
#endif
  return type.name();
}

}  // namespace

ArraySlots::ArraySlots(const Providers& providers) : providers_(&providers) {
  std::vector<teilmodellklasse*> seen;
  for (const auto& [section, m] : providers.models) {
    if (!m || std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
    seen.push_back(m);
    for (const ProvidedGrid& g : m->GridExchange(true).provides)
      if (g.handsOn) slots_.push_back({g.name, g.as, m, g.handsOn, {}});
  }
}

bool ArraySlots::Slot::On() const { return !model || model->moduleSwitch != 0; }

std::any ArraySlots::Slot::Array() const { return model ? get.get(*model) : standIn; }

const ArraySlots::Slot* ArraySlots::Find(const std::string& name, Provider as) const {
  const auto s =
      std::find_if(slots_.begin(), slots_.end(), [&](const Slot& t) { return t.name == name && t.as == as; });
  return s == slots_.end() ? nullptr : &*s;
}

namespace {

// The slot a taken array comes from: the first of its providers that is on,
// else the last one in the program; null when none is.
const ArraySlots::Slot* SourceOf(teilmodellklasse& taker, const TakenGrid& g, const ArraySlots& slots) {
  const ArraySlots::Slot* last = nullptr;
  for (std::size_t j = 0; j < g.names.size(); ++j) {
    const ArraySlots::Slot* s = slots.Find(g.names[j], g.providers[j]);
    if (!s && slots.InProgram(g.providers[j]))
      Refuse(taker, taker.name + " takes the array " + Quoted(g.names[j]) + " from " +
                        std::string(ProviderName(g.providers[j])) + ", whose table does not hand it on");
    if (!s) continue;
    if (s->On()) return s;
    last = s;
  }
  return last;
}

}  // namespace

void ConnectArrays(teilmodellklasse& taker, HandOver when, const ArraySlots& slots) {
  for (const TakenGrid& g : taker.GridExchange(true).takes) {
    const ArraySetter& setter = g.setBy;
    if (!setter.set || setter.when != when) continue;
    const ArraySlots::Slot* source = SourceOf(taker, g, slots);
    if (source && source->Type() != *setter.type)
      Refuse(taker, taker.name + " takes the array " + Quoted(source->name) + " as " + TypeName(*setter.type) +
                        ", but " + std::string(ProviderName(source->as)) + " hands it on as " +
                        TypeName(source->Type()));
    setter.set(taker, source ? source->Array() : std::any{});
  }
}

void SetStrict(bool on) { strictFlag = on ? 1 : 0; }

bool Strict() {
  int flag = strictFlag.load();
  if (flag < 0) {
    const char* text = std::getenv("TARNWELL_STRICT_GRIDS");
    flag = text && std::string_view(text) == "1" ? 1 : 0;
    strictFlag = flag;
  }
  return flag == 1;
}

void CheckRecord(teilmodellklasse& model, Record& record, bool afterSetUp) {
  const Record seen = std::move(record);
  record = {};
  const Exchange declared = model.GridExchange(true);
  for (const std::string& name : seen.lookedUp)
    if (!declared.Declares(name))
      Refuse(model, model.name + " looks up the grid " + Quoted(name) + ", which its table does not declare");
  for (const std::string& name : seen.registered)
    if (std::none_of(declared.provides.begin(), declared.provides.end(),
                     [&](const ProvidedGrid& g) { return g.name == name; }))
      Refuse(model, model.name + " registers the grid " + Quoted(name) + ", which its table does not declare");
  if (!afterSetUp) return;
  for (const ProvidedGrid& g : model.GridExchange().provides) {
    if (g.shape == Shape::kArray) continue;
    const std::vector<int> entries = EntriesOf(model, g.name);
    if (std::none_of(entries.begin(), entries.end(),
                     [&](int i) { return GridTableDoor::Of(model)[i].registeredBy == &model; }))
      Refuse(model, model.name + " declares that it provides the grid " + Quoted(g.name) +
                        ", but has not registered it");
  }
}

// ---------------------------------------------------------------- documentation

namespace {

const char* ShapeText(Shape s) {
  switch (s) {
    case Shape::kGrid:
      return "grid";
    case Shape::kStack:
      return "stack";
    case Shape::kArray:
      return "array";
  }
  return "";
}

const char* PhaseText(Phase p) {
  switch (p) {
    case Phase::kSetUp:
      return "set-up";
    case Phase::kStep:
      return "step";
    case Phase::kLaterCall:
      return "later in the step";
    case Phase::kPreviousStep:
      return "step before";
    case Phase::kNotRead:
      return "not read";
  }
  return "";
}

std::string RangeText(Range r) {
  switch (r) {
    case Range::kOne:
      return "";
    case Range::kLayers:
      return "<n> = 1..L";
    case Range::kLayersFrom0:
      return "<n> = 0..L";
    case Range::kUpperLayers:
      return "<n> = 1..L-1";
    case Range::kSlides:
      return "<n> = 1..4";
    case Range::kTracers:
      return "<t> = 1..T";
    case Range::kTracerLayers:
      return "<t> = 1..T, <n> = 1..L";
  }
  return "";
}

std::string Cell(std::string text) {
  // A table cell holds no "|" of its own.
  for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) text.replace(at, 1, "\\|");
  return text;
}

constexpr char kBeforeStateText[] = "handed before it reads its state";

void DescribeRows(std::ostringstream& out, const SubModelTable& t, Use use) {
  const bool takes = use != Use::kProvides;
  bool any = false;
  for (const RowView& r : t.rows) {
    if (r.use != use) continue;
    if (!any) {
      out << (use == Use::kWritesInPlace
                  ? "\nWrites in place (takes, and writes into it at its call):\n\n"
                    "| grid | unit | shape | need | written | provider | when |\n|---|---|---|---|---|---|---|\n"
              : takes ? "\nTakes:\n\n| grid | unit | shape | need | read | provider | when |\n|---|---|---|---|---|---|---|\n"
                    : "\nProvides:\n\n| grid | unit | shape | written | when |\n|---|---|---|---|---|\n");
      any = true;
    }
    std::vector<std::string> names;
    std::vector<Provider> providers;
    for (const NamedSource& s : r.names) {
      names.push_back(s.name);
      providers.push_back(s.provider);
    }
    std::string range = RangeText(r.range);
    std::string when = r.when;
    if (!range.empty()) when = when.empty() ? range : range + "; " + when;
    if (r.readBy != Provider::kNone) {
      const std::string reader = "read by " + std::string(ProviderName(r.readBy)) + " " + r.readByCall;
      when = when.empty() ? reader : when + "; " + reader;
    }
    if (r.setBy.set && r.setBy.when == HandOver::kBeforeState)
      when = when.empty() ? kBeforeStateText : when + "; " + kBeforeStateText;
    const std::string phase = r.call.empty() ? PhaseText(r.phase) : std::string(PhaseText(r.phase)) + ": " + r.call;
    out << "| " << Cell(NameList(names)) << " | " << Cell(r.unit) << " | " << ShapeText(r.shape) << " | ";
    if (takes)
      out << (r.need == kRequired ? "required" : r.need == kOptional ? "optional" : "where used") << " | "
          << Cell(phase) << " | " << Cell(ProviderList(providers)) << " | " << Cell(when) << " |\n";
    else
      out << Cell(phase) << " | " << Cell(when) << " |\n";
  }
}

}  // namespace

bool NameMatches(std::string_view provided, std::string_view taken) {
  const auto isMark = [](std::string_view s, std::size_t at) {
    return s.compare(at, 3, "<n>") == 0 || s.compare(at, 3, "<t>") == 0;
  };
  std::size_t i = 0, j = 0;
  while (i < provided.size() && j < taken.size()) {
    if (isMark(provided, i)) {
      i += 3;
      if (isMark(taken, j)) {
        j += 3;
        continue;
      }
      const std::size_t digits = j;
      while (j < taken.size() && taken[j] >= '0' && taken[j] <= '9') ++j;
      if (j == digits) return false;
      continue;
    }
    if (provided[i] != taken[j]) return false;
    ++i;
    ++j;
  }
  return i == provided.size() && j == taken.size();
}

StepGraph GraphOf(const std::vector<TableView>& tables, const StepOrder& order, StepGraph* misordered) {
  const auto writerRow = [&](const std::string& name, Provider from) -> const RowView* {
    for (const TableView& t : tables)
      if (t.as == from)
        for (const RowView& r : t.rows)
          if (r.use == Use::kProvides && !r.names.empty() && NameMatches(r.names[0].name, name)) return &r;
    return nullptr;
  };
  const int interpolation = order.At(Provider::kInput, kInterpolationCall);
  StepGraph graph;
  for (const TableView& taker : tables)
    for (const RowView& r : taker.rows) {
      const bool array = r.shape == Shape::kArray, inPlace = r.use == Use::kWritesInPlace;
      const bool conditional = !r.when.empty();
      // A write in place read by its grid's provider, which no row of the provider shows.
      if (inPlace && r.readBy != Provider::kNone && !r.names.empty() && r.readBy == r.names[0].provider) {
        const CallOfRow writes = CallOf(Phase::kStep, r.call, taker.as, order);
        const CallOfRow reads = CallOf(Phase::kStep, r.readByCall, r.readBy, order);
        if (writes.position >= 0 && reads.position >= 0) {
          StepEdge edge{r.names[0].name, taker.as, writes.name, writes.position, r.readBy, reads.name,
                        reads.position, conditional, true, r.readBy};
          if (reads.position > writes.position)
            graph.push_back(std::move(edge));
          else if (misordered)
            misordered->push_back(std::move(edge));
        }
      }
      if (r.use == Use::kProvides || r.phase == Phase::kNotRead || (r.phase == Phase::kSetUp && !array)) continue;
      const CallOfRow reads = CallOf(r.phase, r.call, taker.as, order);
      for (const NamedSource& s : r.names) {
        const auto marker = [&] {
          return StepEdge{s.name, taker.as, reads.name, reads.position, Provider::kNone, "", -1, conditional, true,
                          s.provider};
        };
        if (s.provider == Provider::kInput) {
          if (interpolation < 0 || reads.position < 0 || (r.phase != Phase::kStep && r.phase != Phase::kLaterCall))
            continue;
          graph.push_back({s.name, s.provider, kInterpolationCall, interpolation, taker.as, reads.name,
                           reads.position, conditional});
          if (inPlace) graph.push_back(marker());
          continue;
        }
        const RowView* const w = IsSubModel(s.provider) && s.provider != taker.as ? writerRow(s.name, s.provider) : nullptr;
        if (!w) continue;
        if (w->phase == Phase::kSetUp || r.phase == Phase::kSetUp) {
          if (array) {
            StepEdge edge = SetUpEdge(s.name, s.provider, taker.as);
            edge.conditional = conditional;
            graph.push_back(std::move(edge));
          }
          continue;
        }
        const CallOfRow writes = CallOf(w->phase, w->call, s.provider, order);
        // One call of one object writes and reads it (the TOPMODEL soil model and its infiltration).
        if (writes.position < 0 || reads.position < 0 || writes.position == reads.position) continue;
        if (r.phase == Phase::kPreviousStep) {
          if (!inPlace) continue;
          StepEdge edge{s.name, taker.as, reads.name, reads.position, s.provider, writes.name, writes.position,
                        conditional, true, s.provider};
          if (reads.position < writes.position)
            graph.push_back(std::move(edge));
          else if (misordered)
            misordered->push_back(std::move(edge));
          continue;
        }
        StepEdge edge{s.name,    s.provider,     writes.name,     writes.position,
                      taker.as,  reads.name,     reads.position,  conditional};
        if (writes.position < reads.position) {
          graph.push_back(std::move(edge));
          if (inPlace) graph.push_back(marker());
        } else if (misordered) {
          misordered->push_back(std::move(edge));
        }
      }
    }
  return graph;
}

std::string Describe(const std::vector<SubModelTable>& tables, const std::vector<ProgramGraph>& graphs) {
  std::ostringstream out;
  out << "# Grids the sub-models take and provide\n\n"
         "Written by scripts/update-grid-exchange.sh from the tables of the sub-models (app/takengrids.h);\n"
         "a unit test compares this file with the tables. Do not edit it by hand.\n\n"
         "Each sub-model keeps one table of the grids, stacks and arrays it takes and provides. The rows\n"
         "that count with the settings of a run (column \"when\") are checked at the end of the set-up,\n"
         "when every object has registered its grids, for every sub-model that is on:\n\n"
         "- a required grid that no model registered ends the set-up with 33 and\n"
         "  \"FATAL: <sub-model> needs the grid \"<name>\" (<provider>), but no model registered it\";\n"
         "- an optional grid that is absent is logged at the DEBUG level (`-diaglevel:DEBUG`):\n"
         "  \"<sub-model> goes on without the optional grid \"<name>\" (<provider>)\";\n"
         "- a grid found must be provided by the provider its row names: that provider's table provides\n"
         "  it, one entry of the table of named grids holds it, registered by that provider (a\n"
         "  meteorological input, or the grid of a sub-model that is not working, off or held idle as the\n"
         "  irrigation under spin-up, may be a grid of the set-up instead), and the call of its provider\n"
         "  that writes it in the step comes before the call that reads it (unless the row reads the value\n"
         "  of the step before); else the set-up ends with 33 and\n"
         "  \"FATAL: <sub-model> takes the grid \"<name>\" from <provider> at <call>, but <provider> writes it\n"
         "  at <call>, later in the step\".\n\n"
         "A grid counts as present when an entry of that name holds a grid or a stack. \"A or B\" is one grid\n"
         "of several names, the first present taken, each from its provider in that order. \"set-up\" is a\n"
         "standard, variable or derived grid of the set-up object (the grid lists of the control file, or\n"
         "what the set-up derives from the land-use and soil tables, and the tracers' input grids);\n"
         "\"meteorological input\" an interpolated input. `<n>` runs over the layers L (vegetation layers,\n"
         "aquifer layers of the groundwater flow), `<t>` over the tracers T. Read and written: \"set-up\"\n"
         "only in the set-up; \"step\" in a call of each step, the sub-model's first unless the call is\n"
         "named (\"step: RunTimeStep\", the name under which the programs' tables make the call; \"A or B\":\n"
         "the first of them that the program makes); \"later in the step\" the same, its last call unless\n"
         "named; \"step before\" the value its provider left in the step before; \"not read\" handed over and\n"
         "kept, but never read (no edge of the step).\n\n"
         "A row under \"Writes in place\" takes the grid or array and also writes into it at its call (the\n"
         "irrigation adds its water to the precipitation): every later reader sees the changed values. It\n"
         "is checked as a row taken; with \"step before\" it writes into the value its provider left in the\n"
         "step before, which the provider reads at its writing call, so its call must come before that one.\n\n"
         "An array (and the grids \"radiation_correction\" and \"snowstorage_solid\", which the\n"
         "evapotranspiration and the snow model hold by pointer) is handed from the provider to the taker\n"
         "through the rows of both tables, not through the table of named grids: the provider's row hands\n"
         "it on by a getter, the taker's row sets its pointer by a setter of the same type. The application\n"
         "sets every taker's pointers when the sub-models are made, those marked \"handed before it reads\n"
         "its state\" in the taker's set-up just before it reads its storage content; each from the first\n"
         "of the row's providers that is on, else from the last one the program runs (which hands what it\n"
         "holds while off), else null. A provider that does not hand the array on, or hands it as another\n"
         "type, ends the set-up with 33. The check at the end of the set-up orders an array as a grid: the\n"
         "call of the first of its providers that works in the run that writes it must come before the\n"
         "call that reads it.\n\n"
         "In the tests every look-up and registration of a sub-model is compared with its table\n"
         "(TARNWELL_STRICT_GRIDS=1): a name the table does not declare ends the run with 33.\n";
  for (const ProgramGraph& g : graphs) {
    out << "\n## The step of " << g.program << "\n\n";
    if (!g.calls.empty()) {
      out << "The calls of the step by name, in order (the sub-steps' calls once), each with the grids it writes\n"
             "for later calls and those it reads from earlier ones:\n\n";
      for (const std::string& line : g.calls) out << line << "\n";
      out << "\n";
    }
    if (!g.setUp.empty()) {
      out << "What the set-up hands from one object to another by a direct call, outside the tables (a\n"
             "constructor argument or a setter), as the program declares it beside those calls:\n\n";
      for (const SetUpFlow& f : g.setUp) out << "- " << f.what << ": from " << f.from << " to " << f.to << "\n";
      out << "\n";
    }
    out
        << "Each grid, stack or array a sub-model (or the interpolation of the meteorological inputs) writes in\n"
           "the step and another reads later in it, in the order of the step: the writer and its call, then the\n"
           "readers and their calls; \"(in place)\": a write into the grid or array of another, seen by the\n"
           "readers after it; first the arrays handed at the set-up (every row of the tables, whatever the\n"
           "settings of a run; `-diaglevel:DEBUG` logs the grids of a run's own settings at the end of its set-up).\n\n";
    for (const std::string& line : g.lines) out << "- " << line << "\n";
  }
  for (const SubModelTable& t : tables) {
    out << "\n## " << t.title << " (" << t.section << ", " << t.file << ")\n";
    if (!t.programs.empty()) out << "\nRun by " << t.programs << ".\n";
    DescribeRows(out, t, Use::kTakes);
    DescribeRows(out, t, Use::kWritesInPlace);
    DescribeRows(out, t, Use::kProvides);
  }
  return out.str();
}

}  // namespace takengrids
