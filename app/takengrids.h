// What each sub-model takes from the table of named grids and what it
// provides to it, declared once. A sub-model keeps one table of rows (Row):
// the grids, stacks and arrays it takes (with the provider of each) and those
// it provides, with unit, shape, the layers or tracers a row stands for,
// required or optional, when the values are read or written and the settings
// under which the row counts. Expand makes the rows that count in a run into
// its Exchange, which the application checks at the end of the set-up, when
// every object has registered its grids (CheckExchange):
// - a required grid that nobody registered ends the set-up with 33 and a
//   FATAL entry naming the sub-model and the grid; an optional one that is
//   absent is logged at the DEBUG level, so that a sub-model going on without
//   it does so visibly;
// - a grid taken comes from the provider the row names: that provider's table
//   must provide it, the grid must be registered once, by it (a
//   meteorological input, or the grid of a sub-model that is not on, may be
//   a grid of the set-up object instead), and the provider's call that
//   writes it must come before the taker's call that reads it unless the row
//   reads the value the provider left in the step before. Every row names its
//   call (or its phase means the model's first or last call of the step), so
//   the tables are the graph of the step: per grid a writing call and the
//   calls that read it (GraphOf, GraphLines).
// In the strict mode of the tests (SetStrict, or TARNWELL_STRICT_GRIDS=1 in
// the environment) every look-up and registration a sub-model makes is
// recorded and compared with its Exchange after the set-up and after each
// step: a name the table does not declare ends the run with 33, so that a
// look-up cannot drift from the table. docs/grid-exchange.md is written from
// the tables of the sub-models of the programs' tables (Describe).
//
// An array (or grid) that one sub-model hands to another goes through the
// same tables: the provider's row carries the getter that hands it on
// (HandsOn), the taker's row the setter of its pointer (SetBy) and when it is
// set (HandOver). ArraySlots collects the providers' getters by name and
// section; ConnectArrays sets a taker's pointers from them, refusing with 33
// a provider that does not hand the array on or hands it as another type.
#pragma once

#include <algorithm>
#include <any>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/gridtab.h"

class modelobject;
class teilmodellklasse;

namespace takengrids {

// Who registers a grid: the set-up object (standard, variable and derived
// grids of the control file, the tracers' input grids), a meteorological
// input, or the sub-model of a section, named by its section. The list is
// open: a sub-model that the constants below do not name declares its own,
// `inline constexpr takengrids::Provider kName{"section"};` in its header.
// kNone: an object that provides nothing through a table.
class Provider {
 public:
  constexpr Provider() = default;
  constexpr explicit Provider(std::string_view section) : section_(section) {}
  constexpr std::string_view Section() const { return section_; }
  friend constexpr bool operator==(Provider a, Provider b) { return a.section_ == b.section_; }

  static const Provider kNone, kSetUp, kInput, kRadiation, kEvapotranspiration, kIrrigation, kSnow, kInterception,
      kSiltingUp, kSoil, kSurfaceRouting, kGroundwater, kRouting, kTopmodelSoil, kInfiltration;

 private:
  std::string_view section_;
};
inline constexpr Provider Provider::kNone{};
inline constexpr Provider Provider::kSetUp{"set-up"};
inline constexpr Provider Provider::kInput{"meteorological input"};
inline constexpr Provider Provider::kRadiation{"radiation_correction"};
inline constexpr Provider Provider::kEvapotranspiration{"evapotranspiration"};
inline constexpr Provider Provider::kIrrigation{"irrigation"};
inline constexpr Provider Provider::kSnow{"snow_model"};
inline constexpr Provider Provider::kInterception{"interception_model"};
inline constexpr Provider Provider::kSiltingUp{"SiltingUpModel"};
inline constexpr Provider Provider::kSoil{"unsatzon_model"};
inline constexpr Provider Provider::kSurfaceRouting{"SurfaceRoutingModel"};
inline constexpr Provider Provider::kGroundwater{"groundwater_flow"};
inline constexpr Provider Provider::kRouting{"routing_model"};
inline constexpr Provider Provider::kTopmodelSoil{"soil_model"};
inline constexpr Provider Provider::kInfiltration{"infiltration_model"};
inline constexpr Provider kSetUp = Provider::kSetUp;
inline constexpr Provider kInput = Provider::kInput;
inline constexpr Provider kRadiation = Provider::kRadiation;
inline constexpr Provider kEvapotranspiration = Provider::kEvapotranspiration;
inline constexpr Provider kIrrigation = Provider::kIrrigation;
inline constexpr Provider kSnow = Provider::kSnow;
inline constexpr Provider kInterception = Provider::kInterception;
inline constexpr Provider kSiltingUp = Provider::kSiltingUp;
inline constexpr Provider kSoil = Provider::kSoil;
inline constexpr Provider kSurfaceRouting = Provider::kSurfaceRouting;
inline constexpr Provider kGroundwater = Provider::kGroundwater;
inline constexpr Provider kRouting = Provider::kRouting;
inline constexpr Provider kTopmodelSoil = Provider::kTopmodelSoil;
inline constexpr Provider kInfiltration = Provider::kInfiltration;

// "set-up", "meteorological input", else the section name of the sub-model.
std::string_view ProviderName(Provider provider);
// The provider of a sub-model's section (kNone for an empty one), whose name
// lives as long as the process.
Provider ProviderOfSection(std::string_view section);

// kWhereUsed: required by the part of the model that uses it, whose own
// look-up ends the run with 33 where it is missing; not checked for presence
// at the end of the set-up.
enum class Need : unsigned char { kRequired, kOptional, kWhereUsed };
inline constexpr Need kRequired = Need::kRequired;
inline constexpr Need kOptional = Need::kOptional;
inline constexpr Need kWhereUsed = Need::kWhereUsed;

// What a row stands for: a grid or a stack of the table of named grids, or
// an array that the application hands from the provider to the taker.
enum class Shape : unsigned char { kGrid, kStack, kArray };

// When the values are read (a row taken) or written (a row provided):
// kSetUp only in the set-up; kStep in a call of each step, the model's first
// unless the row names its call; kLaterCall the same, the model's last call
// unless the row names one; kPreviousStep (taken) the value the provider
// left in the step before (a row that writes in place: it writes into that
// value, which the provider reads at its writing call); kNotRead (taken) handed
// over and kept, but never read: no edge of the step.
enum class Phase : unsigned char { kSetUp, kStep, kLaterCall, kPreviousStep, kNotRead };

// The names a row stands for. In a name "<n>" stands for the layer number
// and "<t>" for the tracer number.
enum class Range : unsigned char {
  kOne,
  kLayers,       // <n> = 1..L
  kLayersFrom0,  // <n> = 0..L
  kUpperLayers,  // <n> = 1..L-1 (all but the last)
  kSlides,       // <n> = 1..4
  kTracers,      // <t> = 1..T
  kTracerLayers, // <t> = 1..T and in each <n> = 1..L
};

// kWritesInPlace: a row taken whose grid or array the model also writes into
// at the row's call (adds to it, or writes part of it back), so that every
// later reader sees the changed values.
enum class Use : unsigned char { kTakes, kProvides, kWritesInPlace };

// What a cell of the basin that a read left without a value (nodata, a
// standard, variable, coupled or periodic grid read with fill code 0) means
// to the taker of a grid of the set-up. kByUnit: a grid of codes ("code",
// "rank") or of no declared unit takes nodata as "none"; a grid of a
// quantity needs a value in every cell of the basin, and a missing one is
// refused with 22 naming the grid. kMeansNone: the taker has a path of its
// own for such a cell (nodata: no boundary, no glacier, no river, ...).
// kRefused: refused whatever the unit.
enum class Missing : unsigned char { kByUnit, kMeansNone, kRefused };
inline constexpr Missing kMeansNone = Missing::kMeansNone;
bool RefusesMissing(std::string_view unit, Missing missing);

// ---- arrays handed from a provider to its takers ----

// When a taker's pointer is set from its provider: when every sub-model is
// made (the first step of the application's wiring), or by the taker's own
// set-up just before it reads its storage content, for an array its set-up
// reads there or that the provider makes in between.
enum class HandOver : unsigned char { kWhenMade, kBeforeState };

// A provider's getter and a taker's setter with the model's type taken away,
// each with the type of the array; the array travels in a std::any of the
// getter's type, so that a setter of another type cannot take it.
struct ArrayGetter {
  const std::type_info* type = nullptr;  // what the getter returns
  std::any (*get)(teilmodellklasse&) = nullptr;
  explicit operator bool() const { return get != nullptr; }
};
struct ArraySetter {
  const std::type_info* type = nullptr;                       // what the setter takes
  void (*set)(teilmodellklasse&, const std::any&) = nullptr;  // an empty value sets a null pointer
  HandOver when = HandOver::kWhenMade;
};

// The getter and the setter on a row of Model's table, made only by HandsOn
// and SetBy for that Model, so that the model passed in is one.
template <class Model>
struct HandOut {
  ArrayGetter getter{};
};
template <class Model>
struct HandIn {
  ArraySetter setter{};
};

template <class Setter>
struct SetterArgument;
template <class Result, class Class, class Argument>
struct SetterArgument<Result (Class::*)(Argument)> {
  using Type = Argument;
};

// The array a member function of Model returns, handed on under the row.
template <class Model, auto Getter>
constexpr HandOut<Model> HandsOn() {
  using Array = decltype((std::declval<Model&>().*Getter)());
  return {{&typeid(Array), [](teilmodellklasse& m) { return std::any((static_cast<Model&>(m).*Getter)()); }}};
}
// The array a provider hands on for a setter that takes Array: a setter that
// only reads takes a view of the provider's writable array (a grid as
// GridView, a stack as StackView, values as a pointer or span to const).
template <class Array>
struct Handed {
  using Type = Array;
};
template <>
struct Handed<const double* const*> {
  using Type = double**;
};
template <>
struct Handed<const double* const* const*> {
  using Type = double***;
};
template <>
struct Handed<const double*> {
  using Type = double*;
};
template <>
struct Handed<std::span<const double>> {
  using Type = std::span<double>;
};

// The member function of Model that takes the array of the row, called at when.
template <class Model, auto Setter>
constexpr HandIn<Model> SetBy(HandOver when = HandOver::kWhenMade) {
  using Array = typename SetterArgument<decltype(Setter)>::Type;
  using Given = typename Handed<Array>::Type;
  return {{&typeid(Given),
           [](teilmodellklasse& m, const std::any& array) {
             (static_cast<Model&>(m).*Setter)(array.has_value() ? Array(std::any_cast<Given>(array)) : Array{});
           },
           when}};
}

// A taken grid or stack as its taker holds it: the values are read, never
// written (double** and double*** convert to them). Only a row that writes
// into what it takes (Use::kWritesInPlace) hands its taker a writable one.
using GridView = const double* const*;
using StackView = const double* const* const*;

// Where the look-up of a row taken puts what it finds (LookUp): the matrix
// and/or the entry of the table of named grids in members of the model (the
// matrix also in a pointer that slot gives, such as a member of a member),
// and the stage of the model's set-up that looks the row up (a model's own
// numbering; 0 the first or only one). view and slot hold it read-only;
// grid and writableSlot writable, and writableStackSlot the entry's stack
// writable, for a row written in place only (WritesDeclared). A row without a
// locator of its own here, and every row of a range, is put where its held
// slot says, for each layer or tracer.
template <class Model>
struct Into {
  GridView Model::*view = nullptr;
  int Model::*index = nullptr;
  unsigned char stage = 0;
  GridView& (*slot)(Model&) = nullptr;
  double** Model::*grid = nullptr;
  double**& (*writableSlot)(Model&) = nullptr;
  double***& (*writableStackSlot)(Model&) = nullptr;
};

// Where a model's own code, beside LookUp, finds the grid or stack of a row
// for layer or tracer i (0 for a row of one grid): a pointer its own look-up
// sets (slot), a grid it holds (grid) or a stack it holds (stack, with
// levels(model) values per cell); and which of the model's own per-cell
// lists carry it (bits the model numbers, such as the values it moves or
// copies between cells). Expand, LookUp and the check do not use it. The
// writable locators are for the rows the model writes: those it provides and
// those it writes in place (WritesDeclared).
template <class Model>
struct Held {
  unsigned lists = 0;
  GridView& (*slot)(Model&, int) = nullptr;
  GridView (*grid)(Model&, int) = nullptr;
  StackView (*stack)(Model&, int) = nullptr;
  double**& (*writableSlot)(Model&, int) = nullptr;
  double** (*writableGrid)(Model&, int) = nullptr;
  double*** (*writableStack)(Model&, int) = nullptr;
  int (*levels)(const Model&) = nullptr;
};

// One name of a row with who provides it under that name.
struct Source {
  const char* name = nullptr;
  Provider provider = Provider::kNone;
};

// The call that reads what a row written in place writes into its grid:
// another sub-model's, or the grid provider's own call that reads it without
// a row of its table. It must come after the row's call.
struct ReaderCall {
  Provider provider = Provider::kNone;
  const char* call = nullptr;
};

// One row of a sub-model's table. A row taken stands for the first present
// of up to four names; a row provided has one name and no provider.
template <class Model>
struct Row {
  Use use = Use::kTakes;
  Source names[4] = {};
  const char* unit = "";
  Shape shape = Shape::kGrid;
  Range range = Range::kOne;
  Need need = Need::kRequired;
  Phase phase = Phase::kStep;
  // The call of the step that reads (taken) or writes (provided) the row's
  // grid: the name of the model's method under which the program's table of
  // sub-models makes the call; null: as the phase says.
  const char* call = nullptr;
  const char* when = nullptr;                 // the settings under which the row counts, in words; null: always
  bool (*counts)(const Model&) = nullptr;     // the same as a test of the model's settings; null: always
  HandOut<Model> handsOn{};                   // provided: the getter of the array handed to the takers
  HandIn<Model> setBy{};                      // taken: the setter of the pointer to the provider's array
  Into<Model> into{};                         // taken: where the base's look-up puts the grid found
  Held<Model> held{};                         // where the model's own code finds the row's grids
  Missing missing = Missing::kByUnit;         // taken: what a cell left without a value means
  ReaderCall readBy{};                        // written in place: the call that reads what it writes
};

// The rows of several parts of a table one after another, as one table, so
// that a long table can be written as the parts it consists of.
template <class Model, std::size_t... N>
constexpr std::array<Row<Model>, (N + ...)> JoinRows(const std::array<Row<Model>, N>&... parts) {
  std::array<Row<Model>, (N + ...)> all{};
  auto out = all.begin();
  ((out = std::copy(parts.begin(), parts.end(), out)), ...);
  return all;
}

// Whether a row hands its model a writable grid, stack or pointer slot.
template <class Model>
constexpr bool HandsWritable(const Row<Model>& r) {
  return r.into.grid || r.into.writableSlot || r.into.writableStackSlot || r.held.writableSlot ||
         r.held.writableGrid || r.held.writableStack;
}
// Whether every row of a table that hands its model a writable grid says
// that the model writes it: a grid it provides, or one it writes in place.
// Each table is checked where it is declared, TARNWELL_CHECK_WRITES(kTable);,
// so that a table that does not say so fails the build.
template <class Table>  // an array of Row<Model>, built-in or std::array
constexpr bool WritesDeclared(const Table& table) {
  for (const auto& r : table)
    if (r.use == Use::kTakes && HandsWritable(r)) return false;
  return true;
}
#define TARNWELL_CHECK_WRITES(table)                 \
  static_assert(::takengrids::WritesDeclared(table), \
                "a row taken hands a writable grid: a grid the model writes into is a row of Use::kWritesInPlace")

template <class Model>
constexpr bool HasLocator(const Into<Model>& into) {
  return into.view || into.index || into.slot || into.grid || into.writableSlot || into.writableStackSlot;
}

// The grid of an entry of model's table of named grids as the taker of a
// row taken holds it: read-only (null for entry 0, none found).
template <class Model>
GridView TakenView(const Model& model, int entry) {
  return entry > 0 ? GridTableDoor::Of(model)[entry].grid : nullptr;
}

// The entry of the grid of one of names (up to four, the first present):
// required, by GetGrid (one name; of two, the first where it holds a grid,
// else GetGrid of the second) or GetGridOneOf3/4 of the table of named grids,
// with their FATAL texts and 33 where none is there; else by FindGrid of each
// name in turn, 0 where none holds a grid.
int FoundEntry(teilmodellklasse& model, const Source (&names)[4], Need need);
// The same for layer or tracer index of a row of a range: "<n>" or "<t>" in
// each name replaced by index.
int FoundEntry(teilmodellklasse& model, const Source (&names)[4], Need need, int index);

// Ends the run with 22 when the entry of model's table holds cells of the
// basin that its last read left without a value
// (gridtableentry::missingCells), naming the grid, its file, the first such
// cell and the taker.
void RefuseMissingCells(modelobject& model, int entry, const std::string& taker);

// The layers a row's range covers in a model with layerCount layers.
struct IndexRange {
  int first = 1, last = 0;
};
IndexRange RangeOf(Range range, int layerCount, int tracerCount);
// name with "<n>" or "<t>" replaced by index.
std::string Expanded(std::string_view name, int index);

// Whether the look-up finds a row a place to put its grid: a row of one grid
// by its locators in into, else (as every row of a range) by its held slot.
template <class Model>
constexpr bool Locates(const Row<Model>& r) {
  const bool held = r.held.slot || r.held.writableSlot;
  return r.range == Range::kOne ? HasLocator(r.into) || held : held;
}

// Looks up the grid of row r for layer or tracer i (0 for a row of one grid)
// when the row counts with the model's settings, refuses its missing cells
// when the row does, and puts the matrix found (null for an absent optional
// grid), the entry's stack (writableStackSlot) and its entry where the row says. A grid needed where it is used is
// needed here.
template <class Model>
void LookUpRow(Model& model, const Row<Model>& r, int i) {
  if (r.use == Use::kProvides || !Locates(r) || (r.counts && !r.counts(model))) return;
  const Need need = r.need == Need::kWhereUsed ? Need::kRequired : r.need;
  const int entry = r.range == Range::kOne ? FoundEntry(model, r.names, need) : FoundEntry(model, r.names, need, i);
  double** const found = entry > 0 ? GridTableDoor::Of(model)[entry].grid : nullptr;
  if (entry > 0 && RefusesMissing(r.unit, r.missing)) RefuseMissingCells(model, entry, model.name);
  if (r.range == Range::kOne && HasLocator(r.into)) {
    if (r.into.view) model.*r.into.view = found;
    if (r.into.slot) r.into.slot(model) = found;
    if (r.into.grid) model.*r.into.grid = found;
    if (r.into.writableSlot) r.into.writableSlot(model) = found;
    if (r.into.writableStackSlot)
      r.into.writableStackSlot(model) = entry > 0 ? GridTableDoor::Of(model)[entry].stack : nullptr;
    if (r.into.index) model.*r.into.index = entry;
  } else if (r.held.writableSlot) {
    r.held.writableSlot(model, i) = found;
  } else {
    r.held.slot(model, i) = found;
  }
}

// Ends the run with 33: model asks for a grid that no row of its table takes.
[[noreturn]] void NoRowTakes(modelobject& model, std::string_view gridName);

// Looks up, for layer or tracer index, every row taken whose first name is
// gridName and that pick accepts (pick sees a copy of the row it may adjust,
// such as its need): a grid looked up where the model uses it. Ends with 33
// when no row is picked.
template <class Model, class Pick>
void LookUpNamed(Model& model, std::span<const Row<Model>> table, std::string_view gridName, int index, Pick&& pick) {
  bool found = false;
  for (const Row<Model>& r : table) {
    if (r.use == Use::kProvides || !r.names[0].name || gridName != r.names[0].name) continue;
    Row<Model> row = r;
    if (!pick(row)) continue;
    LookUpRow(model, row, index);
    found = true;
  }
  if (!found) NoRowTakes(model, gridName);
}

// Looks up, in the order of the table, the rows taken of the stage that
// count with the model's settings and have a place for their grid
// (Locates): a run of rows of one range layer by layer (every grid of layer
// 1, then of layer 2), over the layers and tracers the model has. The slots
// of a range must hold room for its layers or tracers.
template <class Model>
void LookUp(Model& model, std::span<const Row<Model>> table, unsigned char stage = 0, int layerCount = 0,
            int tracerCount = 0) {
  for (std::size_t begin = 0; begin < table.size();) {
    std::size_t end = begin + 1;
    while (end < table.size() && table[end].range == table[begin].range &&
           table[end].into.stage == table[begin].into.stage)
      ++end;
    if (table[begin].into.stage == stage) {
      const IndexRange indices = RangeOf(table[begin].range, layerCount, tracerCount);
      for (int i = indices.first; i <= indices.last; ++i)
        for (std::size_t k = begin; k < end; ++k) LookUpRow(model, table[k], i);
    }
    begin = end;
  }
}

// One grid taken in a run, or one of several names of which the first
// present is taken (each with its provider).
struct TakenGrid {
  std::vector<std::string> names;
  std::vector<Provider> providers;  // of each name
  Need need = Need::kRequired;
  Shape shape = Shape::kGrid;
  Phase phase = Phase::kStep;
  std::string call{};   // the call that reads it; empty: as the phase says
  ArraySetter setBy{};  // handed by the provider: the setter of the pointer
  bool refusesMissing = false;  // a cell of the basin without a value ends the set-up (Missing)
  bool writesInPlace = false;  // the taker also writes into it at its call
  Provider readBy = Provider::kNone;  // writesInPlace: the sub-model whose call reads what it writes
  std::string readByCall{};
};
using TakenGrids = std::vector<TakenGrid>;
struct ProvidedGrid {
  std::string name;
  Shape shape = Shape::kGrid;
  Phase phase = Phase::kStep;
  Provider as = Provider::kNone;  // the section it is provided under
  ArrayGetter handsOn{};  // handed to the takers: the getter
  std::string call{};     // the call that writes it; empty: as the phase says
};
struct Exchange {
  std::vector<TakenGrid> takes;
  std::vector<ProvidedGrid> provides;
  bool Declares(const std::string& name) const;   // taken or provided
  bool Provides(const std::string& name, Provider as) const;
  bool Takes(const std::string& name) const;
};

// A grid of one name, of several names (the first present taken).
TakenGrid Named(std::string name, Need need, Provider provider);
TakenGrid AnyOf(std::initializer_list<Source> sources, Need need);
// stem + n for n = first..last (one grid per vegetation layer).
void AddLayers(TakenGrids& list, const std::string& stem, int first, int last, Need need, Provider provider);
// The hydrologic-response-unit grids of the set-up (when units are in use).
void AddResponseUnits(TakenGrids& list);
// The glacier share of a cell: "GlacierizedCells" (which the dynamic glacier
// model updates), else "ice_firn".
TakenGrid GlacierShares();

// The type-independent part of a row (for Describe and Expand).
struct NamedSource {
  std::string name{};
  Provider provider = Provider::kNone;
};
struct RowView {
  Use use = Use::kTakes;
  std::vector<NamedSource> names{};
  std::string unit{};
  Shape shape = Shape::kGrid;
  Range range = Range::kOne;
  Need need = Need::kRequired;
  Phase phase = Phase::kStep;
  std::string when{};
  ArrayGetter handsOn{};
  ArraySetter setBy{};
  std::string call{};
  Missing missing = Missing::kByUnit;
  Provider readBy = Provider::kNone;
  std::string readByCall{};
};
// Adds the grids of one row that counts to exchange. provider: the section
// the model provides under.
void AddRow(Exchange& exchange, const RowView& row, int layerCount, int tracerCount, Provider provider);

template <class Model>
RowView ViewOf(const Row<Model>& r) {
  RowView v{r.use, {}, r.unit, r.shape, r.range, r.need, r.phase, r.when ? r.when : "",
            r.handsOn.getter, r.setBy.setter, r.call ? r.call : "", r.missing,
            r.readBy.provider, r.readBy.call ? r.readBy.call : ""};
  for (const Source& s : r.names)
    if (s.name) v.names.push_back({s.name, s.provider});
  return v;
}

// The rows of table that count for model with its settings (every row with
// everyRow), in the order of the table, appended to exchange.
template <class Model>
void Expand(Exchange& exchange, const Model& model, std::span<const Row<Model>> table, int layerCount,
            int tracerCount, Provider provider, bool everyRow = false) {
  for (const Row<Model>& r : table)
    if (everyRow || !r.counts || r.counts(model)) AddRow(exchange, ViewOf(r), layerCount, tracerCount, provider);
}

// The Exchange of a sub-model with layerCount layers from its table.
template <class Model>
Exchange ExchangeOf(const Model& model, std::span<const Row<Model>> table, int layerCount, bool everyRow) {
  Exchange exchange;
  Expand(exchange, model, table, layerCount, model.tracerCount, model.gridProvider, everyRow);
  return exchange;
}

// ---- the check at the end of the set-up ----

// The call of the step that writes the meteorological inputs, before every
// call of a sub-model: the interpolation of each input.
inline constexpr char kInterpolationCall[] = "InterpolateMeteoInputs";

// The program's step as far as the check needs it: each call of a step with
// its position (a call of each sub-step counts once), under every section its
// sub-model provides under.
struct StepOrder {
  struct Calls {
    int first = -1, last = -1;  // -1: none
  };
  struct Call {
    Provider provider = Provider::kNone;
    std::string name;
    int position = -1;
    bool off = false;  // a sub-model that this run switched off: its call does nothing
  };
  std::vector<Call> calls;  // in the order of the step
  void Add(Provider provider, int position, std::string name = {}, bool off = false);
  Calls Of(Provider provider) const;
  // The position of the provider's call of that name; -1: none.
  int At(Provider provider, std::string_view name) const;
  // The name of the provider's call at the position ("" if unnamed or none).
  std::string NameAt(Provider provider, int position) const;
};

// The sub-models of a program by the sections they provide under.
struct Providers {
  std::vector<std::pair<Provider, teilmodellklasse*>> models;  // a section and its sub-model
  void Add(teilmodellklasse& model);
  teilmodellklasse* Of(Provider provider) const;
};

// Whether one of the grid's names is registered with a grid or a stack.
bool IsPresent(modelobject& model, const TakenGrid& grid);
// The first name of the grid that is registered with a grid or a stack; -1: none.
int FirstPresent(modelobject& model, const TakenGrid& grid);
// That each required grid is present (else 33), an absent optional one at
// the DEBUG level.
void CheckTakenGrids(modelobject& model, const TakenGrids& grids);
// One edge of the step's data flow: a grid written at one call of its
// provider and read at a later call of its taker.
struct StepEdge {
  std::string grid;
  Provider writer = Provider::kNone;
  std::string writerCall;
  int writerPosition = -1;
  Provider reader = Provider::kNone;
  std::string readerCall;
  int readerPosition = -1;
  bool conditional = false;  // GraphOf: the taker's row counts only with some settings
  // The writer writes into the provider's grid or array in place. With reader
  // kNone the edge stands for every reader of the grid from its provider
  // that reads it after the writer's call (GraphLines draws them).
  bool inPlace = false;
  Provider provider = Provider::kNone;  // inPlace: the grid's provider
};
using StepGraph = std::vector<StepEdge>;
// The whole check of what model takes (see above): presence, missing cells
// of the grids whose rows refuse them (each such entry then keeps the taker's
// name in missingRefusedBy, so that a later read of it is checked too), then
// for each grid found its provider, its one registration and its place in the step:
// the call that writes it (the provider's row names it, else its phase
// means the provider's first or last call) must come before the call that
// reads it (the same of the taker's row), else 33 naming both. Without
// providers (a model run on its own) only the presence is checked. Each grid
// that passes the order check is added to graph.
void CheckExchange(teilmodellklasse& model, const Exchange& exchange, const Providers* providers,
                   const StepOrder* order, StepGraph* graph = nullptr);
// The graph, one line per grid and writing call in the order of the step:
// the grid's name, the writer and its call, an arrow, the readers and their calls.
std::vector<std::string> GraphLines(StepGraph edges);
// "a", "a or b", "a, b or c".
std::string NameList(const std::vector<std::string>& names);
// The providers of the names, each once: "a", "a or b", "a, b or c".
std::string ProviderList(const std::vector<Provider>& providers);

// ---- the hand-over of arrays ----

// The arrays the sub-models of a program hand on: one slot per provided row
// with a getter (of every row of a provider's table, whatever its settings),
// by name and section. The getter is called when a taker is connected, so
// that the taker gets the array as the provider holds it then.
class ArraySlots {
 public:
  ArraySlots() = default;
  // The slots of the providers' tables; providers must outlive the slots.
  explicit ArraySlots(const Providers& providers);
  // An array handed under name as the section as, standing in for a
  // sub-model the program does not run (a test driver's).
  template <class Array>
  void StandIn(std::string name, Provider as, Array array) {
    slots_.push_back({std::move(name), as, nullptr, {}, std::any(array)});
  }
  struct Slot {
    std::string name;
    Provider as = Provider::kNone;
    teilmodellklasse* model = nullptr;  // null: a stand-in
    ArrayGetter get{};
    std::any standIn;
    bool On() const;  // a stand-in, or a model that is on
    const std::type_info& Type() const { return model ? *get.type : standIn.type(); }
    std::any Array() const;
  };
  const Slot* Find(const std::string& name, Provider as) const;
  // Whether a sub-model of the program provides under the section.
  bool InProgram(Provider as) const { return providers_ && providers_->Of(as); }

 private:
  const Providers* providers_ = nullptr;
  std::vector<Slot> slots_;
};

// Sets the pointers of every row of the taker's table handed over at when
// (whatever the settings: the setter of a model that is off keeps nothing),
// in the order of the table. Each comes from the slot of the first of the
// row's providers that is on, else of the last one in the program, which
// hands what it holds while off; a row none of whose providers is in the
// program is set to null. A provider of the program whose table has no
// getter for the array, or whose getter's type is not the setter's, ends the
// set-up with 33 and a FATAL entry naming both.
void ConnectArrays(teilmodellklasse& taker, HandOver when, const ArraySlots& slots);

// ---- strict mode ----
void SetStrict(bool on);
bool Strict();  // also on with TARNWELL_STRICT_GRIDS=1 in the environment
// What a sub-model looked up and registered by name since the last check
// (recorded in strict mode only).
struct Record {
  std::vector<std::string> lookedUp, registered;
};
// The names of record that model's table does not declare (in any row) end
// the run with 33; with afterSetUp every grid and stack that the rows that
// count in the run provide must be registered by model. The record is emptied.
void CheckRecord(teilmodellklasse& model, Record& record, bool afterSetUp);

// ---- the documentation ----

// A sub-model's table as its object gives it (teilmodellklasse::ExchangeViews):
// the section it provides under, the file that holds the table, every row.
struct TableView {
  Provider as = Provider::kNone;
  const char* file = "";
  std::vector<RowView> rows;
};
template <class Model>
std::vector<RowView> Views(std::span<const Row<Model>> table) {
  std::vector<RowView> rows;
  for (const Row<Model>& r : table) rows.push_back(ViewOf(r));
  return rows;
}

// Whether a name of a row provided (with "<n>" or "<t>" for a layer or tracer
// number) stands for a name of a row taken, which may be a pattern too.
bool NameMatches(std::string_view provided, std::string_view taken);

// The edges of a program's step from every row of its sub-models' tables
// (whatever the settings): per grid taken in the step from a sub-model that
// writes it in the step, the writing and the reading call. A row whose
// reading call does not come after the writing call is put in misordered.
StepGraph GraphOf(const std::vector<TableView>& tables, const StepOrder& order, StepGraph* misordered = nullptr);

// One sub-model of the page, under the title of its row in the programs' tables.
struct SubModelTable {
  std::string title;     // "Radiation correction"
  std::string section;   // "[radiation_correction]"
  std::string file;      // where the table stands
  std::vector<RowView> rows;
  std::string programs;  // the programs that run it
};
// The step's calls by name in order, one line each: the call, then the grids
// it writes for later calls and those it reads from earlier ones (the edges);
// a call marked off is named as switched off, without grids.
std::vector<std::string> CallLines(const StepOrder& order, StepGraph edges);

// One program's step on the page: its calls, its grids, writer call -> reader calls.
// A value one object hands another by a direct call in a program's set-up (a
// constructor argument or a setter), outside the tables: each program
// declares its own beside the calls that make them, for the page.
struct SetUpFlow {
  const char* what;  // what passes
  const char* from;  // the giver, with its call
  const char* to;    // the takers, with their calls
};
struct ProgramGraph {
  std::string program;
  std::vector<std::string> lines;  // GraphLines
  std::vector<std::string> calls{};  // CallLines
  std::span<const SetUpFlow> setUp{};
};
// docs/grid-exchange.md from the tables.
std::string Describe(const std::vector<SubModelTable>& tables, const std::vector<ProgramGraph>& graphs);

}  // namespace takengrids
