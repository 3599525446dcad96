// The snow model's statistics, the grids it looks up and the grids it makes:
// found in the table or made, filled or read, then registered one after the
// other in the next free entries of the table; process 0's deposition limits
// and elevation order of the slide methods.
#include <algorithm>
#include <iterator>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "snow/snowmod.h"

namespace {

// The test is a strict greater-than, in LookUpInputs as in the table row of temperature_night: a
// step of exactly 720 minutes still has no night temperature, a daily step of 1440 minutes has
// one. Both places must use the same test, or the declared exchange and the look-up would
// disagree.
constexpr double kNightTemperatureStep = 720;  // minutes: longer steps have a night temperature
// Compared with settings.method in the row of vapor_pressure; with the other methods that row does
// not count.
constexpr int kVapourPressureMethod = 4;
// The stages of the look-ups of the table, in the order of the set-up: the
// inputs before the land-use layers and after them, those of the method's
// slides and energy balance, the response units, the precipitation input
// (once the order of snow and interception is known), the glacier radiation.
constexpr unsigned char kInputs = 0, kInputsAfterLayers = 1, kMethodInputs = 2, kUnits = 3, kPrecipitation = 4,
                        kGlacierRadiation = 5;
// Given as the fill value when snowtemp and surftemp are read; the grids that are not read start
// as domain.nodata instead.
constexpr double kPackTemperatureDefault = 273.16;  // K, for cells the file leaves without a value

// The blocks of a table one after the other.
template <class T, std::size_t... N>
constexpr std::array<T, (N + ...)> Joined(const T (&... blocks)[N]) {
  // Every element is default-made first and then overwritten, so T must be default-constructible
  // and assignable at compile time. At least one block is needed, because a fold over + has no
  // value for an empty pack.
  std::array<T, (N + ...)> all{};
  // The comma fold runs from left to right and each copy returns the end of what it wrote, so the
  // blocks keep their order without gaps. With a first block of 3 rows the second one starts at
  // index 3.
  auto at = all.begin();
  ((at = std::copy(std::begin(blocks), std::end(blocks), at)), ...);
  return all;
}

// The fixed part of a statistic: the title goes into the header of its table, the precision into
// the table's constructor. File and write code are not here, they come from the model's
// StatisticSlot.
struct StatisticInfo {
  const char* title;
  int precision;
};
// The position in this list is the value of Statistic, since MakeStatistics reads it with the same
// index as the slots. A change of order in the enumeration has to be repeated here; an entry left
// out at the end would compile and leave a null title.
constexpr std::array<StatisticInfo, schneemodellklasse::kStatCount> kStatistics = {{
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4},
    {"snow_storage_in_mm___", 3},
    {"snow_days____", 3},
    {"snow_age____", 3},
    {"p_snow____", 3},
    {"p_rain____", 3},
    {"albedo____", 3},
    {"snowtemp____", 3},
    {"surftemp____", 3},
    {"input_mass____", 3},
    {"mobile_mass____", 3},
    {"deposition____", 3},
}};

// How a grid starts.
enum class Start {
  kState,        // read code 1: from its file (holes filled from neighbours, too big ones fatal); else 0 / domain.nodata
  kTemperature,  // read code 1: from its file (default 273.16); else domain.nodata everywhere
  kZero,         // 0 on every cell
  // Also what a kState grid gets when it is not read, because both end in the last branch of
  // MakeGrid.
  kBasin,        // 0 in the basin, domain.nodata outside
  // MakeGrid first gives such a grid 0 in the basin and domain.nodata outside. The maximum
  // deposition is then computed at once, the two order grids only after all grids exist.
  kComputed,     // made by process 0 from other grids
};
// Which rows a grid holds.
enum class Rows {
  kRange,            // the whole raster on process 0 for the slide methods, else the own rows
  // The own rows when storageReadCode is 1, the range of kRange otherwise.
  kReadOwnElseRange,
  // domain.firstRow to domain.lastRow, the default case of RowsOf.
  kOwn,
  kWhole,            // rows 1 .. domain.nrows (process 0 only)
};
// The fixed part of a grid, read by MakeGrid and RowsOf. What can change from run to run, such as
// file, write code, memory and table entry, is kept in the GridSlot of the same index.
struct GridInfo {
  const char* name;
  // When false, the table is not searched and the model makes its own grid even if one of that
  // name is there.
  bool findFirst;  // a grid of that name already in the table is used as it is
  Rows rows;
  Start start;
  // Takes effect only for a kState grid read with code 1, and only together with fullRaster: the
  // two decide whether process 0 keeps the whole raster.
  bool fullOnRead;  // read over the range when read
};
// The index is the value of Grid, so the rows must stay in the order of the enumeration. It is
// also the order in which MakeGrids makes and registers the grids, and so the order of their
// entries in the table.
constexpr std::array<GridInfo, schneemodellklasse::kGridCount> kGrids = {{
    {"snowstorage_solid", true, Rows::kRange, Start::kState, true},
    {"snowstorage_liquid", true, Rows::kRange, Start::kState, true},
    {"snow_storage_total", true, Rows::kRange, Start::kState, true},
    {"days_snow", true, Rows::kReadOwnElseRange, Start::kState, false},
    {"snow_age", true, Rows::kReadOwnElseRange, Start::kState, false},
    {"snowtemp", true, Rows::kReadOwnElseRange, Start::kTemperature, false},
    {"surftemp", true, Rows::kReadOwnElseRange, Start::kTemperature, false},
    {"EnergyBalance", true, Rows::kRange, Start::kZero, false},
    {"max_deposition", true, Rows::kWhole, Start::kComputed, false},
    {"elev_order_row", false, Rows::kWhole, Start::kComputed, false},
    {"elev_order_col", false, Rows::kWhole, Start::kComputed, false},
    {"input_mass", false, Rows::kRange, Start::kBasin, false},
    {"mobile_mass", false, Rows::kRange, Start::kBasin, false},
    {"deposition", false, Rows::kRange, Start::kBasin, false},
    {"snow_fraction", false, Rows::kOwn, Start::kBasin, false},
    {"rain_fraction", false, Rows::kOwn, Start::kBasin, false},
    {"snowcover_outflow", false, Rows::kOwn, Start::kBasin, false},
    {"melt_from_snowcover", false, Rows::kOwn, Start::kBasin, false},
}};

}  // namespace

// ---------------------------------------------------------------- statistics

bool schneemodellklasse::HasStatistic(Statistic s) const {
  // Rests on the order of the enumeration: whatever stands up to and including kStatAlbedo is kept
  // for every method. A statistic of one method only must therefore stand after it.
  if (s <= kStatAlbedo) return true;
  if (s == kStatSnowTemp || s == kStatSurfTemp) return snow::UsesEnergyBalance(settings.method);
  // Whatever is left counts as a slide statistic. A new one that belongs to neither group needs
  // its own test above this line.
  return snow::UsesSlides(settings.method);
}

// Builds the zone records and the output table of each statistic the method has, then writes the
// table's header. The zone table of the model must be filled before, because codes, shares and
// weights are copied from it here.
void schneemodellklasse::MakeStatistics(stattableentry* statTable, int statTableCount) {
  for (std::size_t k = 0; k < kStatCount; ++k) {
    const auto s = static_cast<Statistic>(k);
    // The slot of a statistic the method lacks is left untouched, so it gets no table here.
    if (!HasStatistic(s)) continue;
    StatisticSlot& slot = statistics[k];
    // One record more than zoneCount, because the records run from 0 to zoneCount inclusive: 3
    // zones need 4 records. The assignment also clears what an earlier call left in them.
    slot.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
    // Without a zone array the loop does not run and the records stay zero-initialised. The test
    // stands in the loop condition so that the null pointer is never indexed.
    for (int i = 0; i <= zoneTable.zoneCount && zoneTable.zones; ++i) {
      zonerecord& z = slot.zones[static_cast<std::size_t>(i)];
      z.code = zoneTable.zones[i].code;
      z.share = zoneTable.zones[i].share;
      z.cellWeightSum = zoneTable.zones[i].cellWeightSum;
    }
    // The table's constructor gets the address of this pointer, not of the vector. It has to be
    // set after the assign above, and again whenever the vector is resized, since a resize can
    // move the records.
    slot.zoneArray = slot.zones.data();
    int error = 0;
    slot.table = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                                  domain.ncols, &slot.zoneArray, zoneTable.zoneCount, slot.code,
                                                  kStatistics[k].precision, slot.file, defaultOutputDirectory,
                                                  outputListCount, outputList);
    // The constructor reports its failure through the int, which is thrown as it is, so a handler
    // must catch int. The remaining statistics are then not made and this one gets no header.
    if (error != 0) throw error;
    slot.table->SetExchange(this);
    slot.table->WriteHeader(kStatistics[k].title, name, statTable, statTableCount);
  }
}

// ---------------------------------------------------------------- inputs

void schneemodellklasse::LookUpInputs() {
  // The land-use layers come between the two stages because their number is known only at run
  // time. Their row in the table has no slot of its own, so they are looked up by name in the
  // loop.
  takengrids::LookUp(*this, ExchangeTable(), kInputs);
  // Layers count from 1 in the names and in the vector: landuse1 goes to element 1, element 0 is
  // not set here. input.landuse must therefore already hold at least layerCount + 1 elements.
  for (int l = 1; l <= layerCount; ++l)
    input.landuse[static_cast<std::size_t>(l)] = takengrids::TakenView(*this, GetGrid("landuse" + std::to_string(l)));
  takengrids::LookUp(*this, ExchangeTable(), kInputsAfterLayers);
  // Must follow the stage above, which fills input.temperature: for steps up to 720 minutes the
  // night view is simply that same grid, and set earlier it would take over an old pointer.
  input.temperatureNight =
      timeStep > kNightTemperatureStep ? TableGrid(GetGrid("temperature_night")) : input.temperature;
}

// The blocks of the snow model's table, in the order of the table: what it
// takes (the looked-up rows in the order of their look-up), what it
// provides, and the glacier's and the permafrost's after them. A nested
// class, so that the settings the rows count with are at hand.
namespace {
using takengrids::GridView, takengrids::HandOver, takengrids::HandsOn, takengrids::Phase, takengrids::Range, takengrids::SetBy,
    takengrids::Shape, takengrids::Use;
using takengrids::kEvapotranspiration, takengrids::kInput, takengrids::kInterception, takengrids::kIrrigation,
    takengrids::kOptional, takengrids::kRadiation, takengrids::kSetUp, takengrids::kSoil, takengrids::kTopmodelSoil;
}  // namespace

// The conditions and slots are lambdas without captures or plain functions, so every row is a
// constant and the whole table can be built at compile time. Each gets the model as its argument
// and so works on the settings the model has at the moment of the call.
struct schneemodellklasse::ExchangeRows {
  using M = schneemodellklasse;
  using Row = takengrids::Row<M>;
  static constexpr auto slides = [](const M& m) { return snow::UsesSlides(m.settings.method); };
  static constexpr auto energy = [](const M& m) { return snow::UsesEnergyBalance(m.settings.method); };
  // The switch alone is not enough: without a list of response units the two unit grids are not
  // asked for.
  static constexpr auto hru = [](const M& m) { return m.hruMode != 0 && m.hruList; };
  static constexpr auto layered = [](const M& m) { return m.layeredSnowActive; };
  static constexpr auto glaciers = [](const M& m) { return m.glaciersOn; };
  static constexpr auto dynamicGlaciers = [](const M& m) { return m.glaciersOn && m.glacierSettings.Dynamic(); };
  // Repeats the test of dynamicGlaciers and adds the energy balance, because only these methods
  // keep snow and surface temperatures on the glacier. A change to the meaning of dynamic glaciers
  // has to be made in both.
  static constexpr auto energyGlaciers = [](const M& m) {
    return m.glaciersOn && m.glacierSettings.Dynamic() && snow::UsesEnergyBalance(m.settings.method);
  };
  // The writable slot of a state grid and of a glacier state grid.
  template <Grid g>
  static double**& State(M& m) { return m.grids[g].grid; }
  // The grid is a template argument so that each instance, such as GlacierState<kEnergyOnGlacier>,
  // is a function of the model alone and fits into a constant row. It returns a reference to the
  // pointer itself, so the look-up can set it in the slot.
  template <GlacierGrid g>
  static double**& GlacierState(M& m) { return m.glacierGrids[g].grid; }
  // Tests the pointer and not a setting, so the coefficient must have been taken before the rows
  // that count with this are looked up; until then they do not count.
  static constexpr auto permafrostGrids = [](const M& m) { return m.permafrost.coefficient != nullptr; };

  // Both unit grids carry the stage kUnits, which keeps them out of the earlier look-ups;
  // LookUpResponseUnits takes them. The row of the subbasins has no slot and only declares what is
  // used.
  static constexpr Row kSubbasinsAndUnits[] = {
      // The subbasins of the soil model.
      {.names = {{"zonegrid_soilmodel", kSetUp}}, .unit = "code", .phase = Phase::kSetUp},
      // The rows with a place for the grid are looked up in this order, each at its stage (the response
      // units at the end of the set-up); the layers, the night temperature, the precipitation and the
      // slides by the model's code.
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = hru, .into = {&M::hruGrid, nullptr, kUnits}},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = hru, .into = {&M::masterHruGrid, nullptr, kUnits}},
  };
  // The weather and the land surface: the inputs before the land-use layers and after them.
  static constexpr Row kWeather[] = {
      // Rewritten in place by the snow cover.
      {.use = Use::kWritesInPlace, .names = {{"albedo", kSetUp}}, .unit = "-",
       .into = {.stage = kInputs, .writableSlot = [](M& m) -> double**& { return m.input.albedo; }}},
      // The sublimation of the energy-balance methods replaces it.
      {.use = Use::kWritesInPlace, .names = {{"snow_evaporation", kEvapotranspiration}}, .unit = "mm",
       .need = kOptional,
       .into = {.stage = kInputs, .writableSlot = [](M& m) -> double**& { return m.input.snowEvaporation; }}},
      {.names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers},
      {.names = {{"vapor_pressure", kInput}}, .unit = "hPa", .when = "the vapour-pressure method",
       .counts = [](const M& m) { return m.settings.method == kVapourPressureMethod; },
       .into = {.stage = kInputsAfterLayers, .slot = [](M& m) -> GridView& { return m.input.vaporPressure; }}},
      {.names = {{"wind_speed", kInput}}, .unit = "m/s", .when = "methods with wind",
       .counts = [](const M& m) { return snow::NeedsWind(m.settings.method); },
       .into = {.stage = kInputsAfterLayers, .slot = [](M& m) -> GridView& { return m.input.wind; }}},
      {.names = {{"corr_temperature", kRadiation}, {"temperature", kInput}, {"temperature_14", kInput}},
       .unit = "deg C",
       .into = {.stage = kInputsAfterLayers, .slot = [](M& m) -> GridView& { return m.input.temperature; }}},
      {.names = {{"temperature_night", kRadiation}}, .unit = "deg C", .when = "steps over 720 minutes",
       .counts = [](const M& m) { return m.timeStep > kNightTemperatureStep; }},
      // The precipitation, raised in place by the deposition index.
      {.use = Use::kWritesInPlace, .names = {{"throughfall0", kInterception}, {"precipitation", kInput}},
       .unit = "mm", .when = "the interception before the snow", .counts = [](const M& m) { return m.interceptionBeforeSnow; },
       .into = {.stage = kPrecipitation, .writableSlot = [](M& m) -> double**& { return m.input.precipitation; }}},
      {.use = Use::kWritesInPlace, .names = {{"precipitation", kInput}}, .unit = "mm", .when = "else",
       .counts = [](const M& m) { return !m.interceptionBeforeSnow; },
       .into = {.stage = kPrecipitation, .writableSlot = [](M& m) -> double**& { return m.input.precipitation; }}},
  };
  // The inputs of the method's slides and energy balance.
  static constexpr Row kSlideAndEnergyInputs[] = {
      {.names = {{"slidefraction<n>", kSetUp}}, .unit = "-", .range = Range::kSlides, .phase = Phase::kSetUp,
       .when = "slide methods", .counts = slides},
      {.names = {{"slope_angle", kSetUp}}, .unit = "deg", .phase = Phase::kSetUp, .when = "slide methods",
       .counts = slides},
      {.names = {{"deposition_index", kSetUp}}, .unit = "-", .when = "methods with a deposition index",
       .counts = [](const M& m) { return snow::UsesDepositionIndex(m.settings.method); },
       .into = {.stage = kMethodInputs, .slot = [](M& m) -> GridView& { return m.input.depositionIndex; }}},
      {.names = {{"cloudiness", kEvapotranspiration}}, .unit = "0..1", .when = "energy-balance methods",
       .counts = energy,
       .into = {.stage = kMethodInputs, .slot = [](M& m) -> GridView& { return m.input.cloudiness; }}},
      {.names = {{"air_humidity", kInput}}, .unit = "relative", .when = "energy-balance methods", .counts = energy,
       .into = {.stage = kMethodInputs, .slot = [](M& m) -> GridView& { return m.input.humidity; }}},
      {.names = {{"AspectCorrectedGlobalRadiation", kEvapotranspiration}}, .unit = "Wh/m2",
       .when = "energy-balance methods", .counts = energy,
       .into = {.stage = kMethodInputs, .slot = [](M& m) -> GridView& { return m.input.radiation; }}},
      {.names = {{"surfacetemperature", kInput}, {"surfacetemperature", kSetUp}}, .unit = "K", .need = kOptional,
       .when = "energy-balance methods", .counts = energy,
       .into = {.stage = kMethodInputs, .slot = [](M& m) -> GridView& { return m.input.surfaceTemperature; }}},
  };
  // The lakes.
  static constexpr Row kLakes[] = {
      {.names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"ponding_storage", kSoil}, {"ponding_storage_top", kSetUp}}, .unit = "mm",
       .phase = Phase::kPreviousStep, .when = "with lakes",
       .counts = [](const M& m) { return m.lakeSwitch != 0 && m.lakeCodes; }},
  };
  // Stacks have one grid per level and so use writableStackSlot with a triple pointer;
  // upperIndexSnow is a single grid with a double pointer. The temperature stack asks for heat
  // transfer as well, so layers.temperature is not looked up with layered snow alone.
  static constexpr Row kLayeredSnow[] = {
      // The soil model's layered snow pack, which the snow step updates in place; looked up in this order
      // when the soil model links it.
      {.use = Use::kWritesInPlace, .names = {{"SnowWaterEquivalentSolid", kSoil}}, .unit = "mm", .shape = Shape::kStack,
       .phase = Phase::kPreviousStep, .when = "with layered snow", .counts = layered,
       .into = {.stage = kLayeredSnowStage, .writableStackSlot = [](M& m) -> double***& { return m.layers.solid; }}},
      {.use = Use::kWritesInPlace, .names = {{"SnowWaterEquivalentLiquid", kSoil}}, .unit = "mm", .shape = Shape::kStack,
       .phase = Phase::kPreviousStep, .when = "with layered snow", .counts = layered,
       .into = {.stage = kLayeredSnowStage, .writableStackSlot = [](M& m) -> double***& { return m.layers.liquid; }}},
      {.use = Use::kWritesInPlace, .names = {{"upperIndexSnow", kSoil}}, .unit = "level", .phase = Phase::kPreviousStep,
       .when = "with layered snow", .counts = layered,
       .into = {.stage = kLayeredSnowStage, .writableSlot = [](M& m) -> double**& { return m.layers.upperIndex; }}},
      {.use = Use::kWritesInPlace, .names = {{"SnowLayerThickness", kSoil}}, .unit = "m", .shape = Shape::kStack, .phase = Phase::kPreviousStep,
       .when = "with layered snow", .counts = layered,
       .into = {.stage = kLayeredSnowStage, .writableStackSlot = [](M& m) -> double***& { return m.layers.thickness; }}},
      {.use = Use::kWritesInPlace, .names = {{"SnowDensity", kSoil}}, .unit = "-", .shape = Shape::kStack, .phase = Phase::kPreviousStep,
       .when = "with layered snow", .counts = layered,
       .into = {.stage = kLayeredSnowStage, .writableStackSlot = [](M& m) -> double***& { return m.layers.density; }}},
      {.use = Use::kWritesInPlace, .names = {{"Temperature_Stack_Snow", kSoil}}, .unit = "deg C", .shape = Shape::kStack,
       .phase = Phase::kPreviousStep, .when = "with layered snow and heat transfer",
       .counts = [](const M& m) { return m.layeredSnowActive && m.heatTransferActive; },
       .into = {.stage = kLayeredSnowStage,
                .writableStackSlot = [](M& m) -> double***& { return m.layers.temperature; }}},
  };
  // Two rows fill the same view glacierGrid, and their conditions exclude each other: dynamic
  // glaciers put the share of GlacierizedCells there, static ones the codes of ice_firn. Code that
  // reads glacierGrid must know which of the two holds, as a 1 can mean a full share or ice.
  static constexpr Row kGlacierInputs[] = {
      // The glacier model.
      {.names = {{"ice_firn", kSetUp}, {"GlacierizedCells", kSetUp}}, .unit = "share", .need = kOptional,
       .phase = Phase::kSetUp, .missing = takengrids::kMeansNone},
      // Updated yearly in place by the dynamic glacier model.
      {.use = Use::kWritesInPlace, .names = {{"GlacierizedCells", kSetUp}}, .unit = "share",
       .when = "dynamic glaciers (updated yearly)", .counts = dynamicGlaciers,
       .into = {.view = &M::glacierGrid, .stage = kGlacierStage, .grid = &M::glacierFraction},
       .missing = takengrids::kMeansNone},
      {.use = Use::kWritesInPlace, .names = {{"GlacierCodes", kSetUp}}, .unit = "code", .call = "EndTimeStep",
       .when = "dynamic glaciers (updated yearly)", .counts = dynamicGlaciers,
       .into = {.stage = kGlacierStage, .grid = &M::glacierCodes}},
      // The static methods read it as codes: 1 ice, 2 firn.
      {.names = {{"ice_firn", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .when = "static glaciers",
       .counts = [](const M& m) { return m.glaciersOn && !m.glacierSettings.Dynamic(); },
       .into = {.view = &M::glacierGrid, .stage = kGlacierStage}, .missing = takengrids::kMeansNone},
      {.names = {{"debris_on_glaciers", kSetUp}}, .unit = "-", .need = kOptional, .phase = Phase::kSetUp,
       .when = "with glaciers", .counts = glaciers, .missing = takengrids::kMeansNone},
      {.names = {{"global_radiation", kInput}, {"Ieff_max", kRadiation}}, .unit = "Wh/m2",
       .when = "glaciers with radiation",
       .counts = [](const M& m) { return m.glaciersOn && m.glacierSettings.WithRadiation(); },
       .into = {.view = &M::glacierRadiation, .stage = kGlacierRadiation}},
  };
  // The coefficient is optional and decides about the rows below that count with permafrostGrids.
  // The root depth is not optional among them: with a coefficient it is needed, without one it is
  // not asked for. The thaw depth has no such condition.
  static constexpr Row kPermafrostInputs[] = {
      // The permafrost thaw depth.
      {.names = {{"ThawCoeffPermaFrost", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp},
      // The thaw depth and the root depth are written at each step.
      {.use = Use::kWritesInPlace, .names = {{"PermafrostThawDepth", kSetUp}}, .unit = "m", .need = kOptional,
       .phase = Phase::kSetUp,
       .into = {.stage = kPermafrostStage, .writableSlot = [](M& m) -> double**& { return m.permafrost.thawDepth; }},
       .missing = takengrids::kMeansNone},
      {.use = Use::kWritesInPlace, .names = {{"root_depth1", kSetUp}}, .unit = "m",
       .when = "with the permafrost grids",
       .counts = permafrostGrids,
       .into = {.stage = kPermafrostStage, .writableSlot = [](M& m) -> double**& { return m.permafrost.rootDepth; }}},
      // The step counts the days in a taken one.
      {.use = Use::kWritesInPlace, .names = {{"SnowFreeDaysGrid", kSetUp}}, .unit = "days", .need = kOptional,
       .when = "with the permafrost grids: taken when present, else made", .counts = permafrostGrids,
       .into = {.stage = kPermafrostStage, .writableSlot = [](M& m) -> double**& { return m.permafrost.snowFree.grid; }}},
      {.use = Use::kWritesInPlace, .names = {{"SnowCoverDaysGrid", kSetUp}}, .unit = "days", .need = kOptional,
       .when = "with the permafrost grids: taken when present, else made", .counts = permafrostGrids,
       .into = {.stage = kPermafrostStage, .writableSlot = [](M& m) -> double**& { return m.permafrost.snowCover.grid; }}},
  };
  // The tracers of the water input.
  static constexpr Row kTracerInputs[] = {
      {.names = {{"concflux_tracer_<t>_irrigation", kIrrigation}, {"concflux_tracer_<t>_input", kSetUp}},
       .unit = "concentration", .range = Range::kTracers},
  };
  // These rows have no slot to fill; they name the method through which the value comes in. Of the
  // four only SetQg is marked kBeforeState, so its hand-over is tied to a point in time that the
  // others do not have.
  static constexpr Row kHandedIn[] = {
      // Handed by the application.
      {.names = {{"radiation_correction", kRadiation}}, .unit = "factor, 0..5", .shape = Shape::kArray, .need = kOptional,
       .setBy = SetBy<M, &M::SetRadiationCorrectionGrid>()},
      // Before the snow model reads its state. The glacier runoff of the step goes into the soil model's row
      // of the runoff, which the soil model adds to its total at its end of the step.
      {.use = Use::kWritesInPlace, .names = {{"Qg", kSoil}, {"Qg", kTopmodelSoil}}, .unit = "mm per subbasin and tracer",
       .shape = Shape::kArray, .phase = Phase::kPreviousStep, .call = "EndTimeStep",
       .setBy = SetBy<M, &M::SetQg>(HandOver::kBeforeState)},
      // ---- the soil model's heat transfer and layered snow pack, in this order (the link reads the heat) ----
      {.names = {{"heat transfer on", kSoil}}, .unit = "switch", .shape = Shape::kArray, .phase = Phase::kSetUp,
       .setBy = SetBy<M, &M::SetHeatTransferActive>()},
      {.names = {{"layered snow", kSoil}}, .unit = "switch, snow types, offset", .shape = Shape::kArray,
       .phase = Phase::kSetUp, .setBy = SetBy<M, &M::TakeLayeredSnow>()},
      // ---- end of the soil model's hand-offs ----
  };
  // Its state grids, taken when present, else made, each looked up where it would be made. The step
  // writes its state into a taken one; the slides only read the maximum deposition.
  static constexpr Row kStateTaken[] = {
      {.use = Use::kWritesInPlace, .names = {{"snowstorage_solid", kSetUp}}, .unit = "mm", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kSolid>}},
      {.use = Use::kWritesInPlace, .names = {{"snowstorage_liquid", kSetUp}}, .unit = "mm", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kLiquid>}},
      {.use = Use::kWritesInPlace, .names = {{"snow_storage_total", kSetUp}}, .unit = "mm", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kTotal>}},
      {.use = Use::kWritesInPlace, .names = {{"days_snow", kSetUp}}, .unit = "days", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kDaysSnow>}},
      {.use = Use::kWritesInPlace, .names = {{"snow_age", kSetUp}}, .unit = "days", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kSnowAge>}},
      {.use = Use::kWritesInPlace, .names = {{"snowtemp", kSetUp}}, .unit = "K", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kSnowTemp>}},
      {.use = Use::kWritesInPlace, .names = {{"surftemp", kSetUp}}, .unit = "K", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kSurfTemp>}},
      {.use = Use::kWritesInPlace, .names = {{"EnergyBalance", kSetUp}}, .unit = "W/m2", .need = kOptional,
       .when = "taken when present, else made",
       .into = {.stage = kWhereMadeStage, .writableSlot = State<kEnergyBalance>}},
      {.names = {{"max_deposition", kSetUp}}, .unit = "mm", .need = kOptional, .phase = Phase::kSetUp,
       .when = "taken when present, else made", .into = {.view = &M::maxDeposition, .stage = kWhereMadeStage}},
  };
  // Written by the snow step; at the end of the step the slides move the storages and the cells of
  // hydrologic response units take their master's values (in the Richards programs after the soil model's
  // sub-steps, which read them as the snow step left them).
  static constexpr Row kProvided[] = {
      // Handed to the evapotranspiration, also when present.
      {.use = Use::kProvides, .names = {{"snowstorage_solid"}}, .unit = "mm", .when = "unless present",
       .counts = [](const M& m) { return Registered(m.grids[kSolid]); },
       .handsOn = HandsOn<M, &M::GetSnowStorageSolid>()},
      {.use = Use::kProvides, .names = {{"snowstorage_liquid"}}, .unit = "mm", .when = "unless present",
       .counts = [](const M& m) { return Registered(m.grids[kLiquid]); }},
      {.use = Use::kProvides, .names = {{"snow_storage_total"}}, .unit = "mm", .when = "unless present",
       .counts = [](const M& m) { return Registered(m.grids[kTotal]); }},
      {.use = Use::kProvides, .names = {{"days_snow"}}, .unit = "days", .when = "unless present",
       .counts = [](const M& m) { return Registered(m.grids[kDaysSnow]); }},
      {.use = Use::kProvides, .names = {{"snow_age"}}, .unit = "days", .when = "unless present",
       .counts = [](const M& m) { return Registered(m.grids[kSnowAge]); }},
      {.use = Use::kProvides, .names = {{"snowtemp"}}, .unit = "K", .when = "energy-balance methods, unless present",
       .counts = [](const M& m) { return Registered(m.grids[kSnowTemp]); }},
      {.use = Use::kProvides, .names = {{"surftemp"}}, .unit = "K", .when = "energy-balance methods, unless present",
       .counts = [](const M& m) { return Registered(m.grids[kSurfTemp]); }},
      {.use = Use::kProvides, .names = {{"EnergyBalance"}}, .unit = "W/m2", .when = "energy-balance methods, unless present",
       .counts = [](const M& m) { return Registered(m.grids[kEnergyBalance]); }},
      // The slides' fixed grids, made in the set-up.
      {.use = Use::kProvides, .names = {{"max_deposition"}}, .unit = "mm", .phase = Phase::kSetUp,
       .when = "slide methods, process 0, unless present",
       .counts = [](const M& m) { return Registered(m.grids[kMaxDeposition]); }},
      {.use = Use::kProvides, .names = {{"elev_order_row"}}, .unit = "row", .phase = Phase::kSetUp,
       .when = "slide methods, process 0",
       .counts = [](const M& m) { return Registered(m.grids[kOrderRow]); }},
      {.use = Use::kProvides, .names = {{"elev_order_col"}}, .unit = "column", .phase = Phase::kSetUp,
       .when = "slide methods, process 0",
       .counts = [](const M& m) { return Registered(m.grids[kOrderColumn]); }},
      // The slides run at the end of the step.
      {.use = Use::kProvides, .names = {{"input_mass"}}, .unit = "mm", .call = "EndTimeStep", .when = "slide methods",
       .counts = [](const M& m) { return Registered(m.grids[kInputMass]); }},
      {.use = Use::kProvides, .names = {{"mobile_mass"}}, .unit = "mm", .call = "EndTimeStep", .when = "slide methods",
       .counts = [](const M& m) { return Registered(m.grids[kMobileMass]); }},
      {.use = Use::kProvides, .names = {{"deposition"}}, .unit = "mm", .call = "EndTimeStep", .when = "slide methods",
       .counts = [](const M& m) { return Registered(m.grids[kDeposition]); }},
      {.use = Use::kProvides, .names = {{"snow_fraction"}}, .unit = "mm", .when = "",
       .counts = [](const M& m) { return Registered(m.grids[kSnowFraction]); }},
      {.use = Use::kProvides, .names = {{"rain_fraction"}}, .unit = "mm", .when = "",
       .counts = [](const M& m) { return Registered(m.grids[kRainFraction]); }},
      {.use = Use::kProvides, .names = {{"snowcover_outflow"}}, .unit = "mm", .when = "",
       .counts = [](const M& m) { return Registered(m.grids[kOutflow]); }},
      {.use = Use::kProvides, .names = {{"melt_from_snowcover"}}, .unit = "mm", .when = "",
       .counts = [](const M& m) { return Registered(m.grids[kMeltOnly]); }},
  };
  // The glacier part's state grids, taken when present, else made; the step writes into a taken one.
  static constexpr Row kGlacierStateTaken[] = {
      {.use = Use::kWritesInPlace, .names = {{"surftemp_onGlacier", kSetUp}}, .unit = "K", .need = kOptional,
       .when = "dynamic glaciers, energy-balance methods: taken when present, else made", .counts = energyGlaciers,
       .into = {.stage = kWhereMadeStage, .writableSlot = GlacierState<kSurfTempOnGlacier>}},
      {.use = Use::kWritesInPlace, .names = {{"snowtemp_onGlacier", kSetUp}}, .unit = "K", .need = kOptional,
       .when = "dynamic glaciers, energy-balance methods: taken when present, else made", .counts = energyGlaciers,
       .into = {.stage = kWhereMadeStage, .writableSlot = GlacierState<kSnowTempOnGlacier>}},
      {.use = Use::kWritesInPlace, .names = {{"EnergyBalance_onGlacier", kSetUp}}, .unit = "W/m2", .need = kOptional,
       .when = "dynamic glaciers, energy-balance methods: taken when present, else made", .counts = energyGlaciers,
       .into = {.stage = kWhereMadeStage, .writableSlot = GlacierState<kEnergyOnGlacier>}},
  };
  // What the glacier model provides.
  static constexpr Row kGlacierProvided[] = {
      {.use = Use::kProvides, .names = {{"melt_from_firn"}}, .unit = "mm", .when = "with glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kMeltFromFirn]); }},
      {.use = Use::kProvides, .names = {{"melt_from_ice"}}, .unit = "mm", .when = "with glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kMeltFromIce]); }},
      {.use = Use::kProvides, .names = {{"firn_WE_stack"}}, .unit = "mm", .shape = Shape::kStack, .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kFirnStack]); }},
      // The mass balance of the step and the yearly update at the end of the step.
      {.use = Use::kProvides, .names = {{"GlacierMassBalance"}}, .unit = "mm", .call = "EndTimeStep",
       .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kMassBalance]); }},
      {.use = Use::kProvides, .names = {{"OldGlacierMassBalance"}}, .unit = "mm", .call = "EndTimeStep",
       .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kOldMassBalance]); }},
      {.use = Use::kProvides, .names = {{"SolidSnowStorage_onGlacier"}}, .unit = "mm", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kSolidOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"LiquidSnowStorage_onGlacier"}}, .unit = "mm", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kLiquidOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"TotalSnowStorage_onGlacier"}}, .unit = "mm", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kTotalOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"surftemp_onGlacier"}}, .unit = "K", .when = "dynamic glaciers, energy-balance methods",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kSurfTempOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"snowtemp_onGlacier"}}, .unit = "K", .when = "dynamic glaciers, energy-balance methods",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kSnowTempOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"EnergyBalance_onGlacier"}}, .unit = "W/m2", .when = "dynamic glaciers, energy-balance methods",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kEnergyOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"GlacierizedCellsOld"}}, .unit = "share", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kFractionOld]); }},
      {.use = Use::kProvides, .names = {{"GlacierCodesOld"}}, .unit = "code", .call = "EndTimeStep",
       .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kCodesOld]); }},
      {.use = Use::kProvides, .names = {{"SnowMelt_onGlacier"}}, .unit = "mm", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kSnowMeltOnGlacier]); }},
      {.use = Use::kProvides, .names = {{"SnowEvaporation_onGlacier"}}, .unit = "mm", .when = "dynamic glaciers",
       .counts = [](const M& m) { return Registered(m.glacierGrids[kSnowEvaporationOnGlacier]); }},
  };
  // What the permafrost provides.
  static constexpr Row kPermafrostProvided[] = {
      {.use = Use::kProvides, .names = {{"SnowFreeDaysGrid"}}, .unit = "days",
       .when = "with the permafrost grids, unless present", .counts = [](const M& m) { return Registered(m.permafrost.snowFree); }},
      {.use = Use::kProvides, .names = {{"SnowCoverDaysGrid"}}, .unit = "days",
       .when = "with the permafrost grids, unless present", .counts = [](const M& m) { return Registered(m.permafrost.snowCover); }},
  };
};

// Joins the blocks into the one table that the staged look-ups, the look-ups by name and the
// declared exchange all read. The span stays valid for the whole run because the table is static.
std::span<const takengrids::Row<schneemodellklasse>> schneemodellklasse::ExchangeTable() {
  using R = ExchangeRows;
  // A new block must be named here too, otherwise its rows are neither looked up nor declared.
  // Within a stage the position of the blocks counts, as they hold their rows in the order of the
  // look-up.
  static constexpr auto kTable = Joined(R::kSubbasinsAndUnits, R::kWeather, R::kSlideAndEnergyInputs, R::kLakes,
                                        R::kLayeredSnow, R::kGlacierInputs, R::kPermafrostInputs, R::kTracerInputs,
                                        R::kHandedIn, R::kStateTaken, R::kProvided, R::kGlacierStateTaken,
                                        R::kGlacierProvided, R::kPermafrostProvided);
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

// Uses the same table as the look-ups, so a row with a slot cannot be declared differently from
// how it is taken. Grids fetched by name in the code, such as the land-use layers, the slide
// fractions and the slope, have to be kept in step with their rows by hand.
takengrids::Exchange schneemodellklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

// Sets the views of the slide fractions and the slope, then takes the other inputs of the method.
// MakeGrids calls it before it makes any grid, because the maximum deposition is computed from
// input.slope.
void schneemodellklasse::TakeSlideInputs() {
  const int m = settings.method;
  if (snow::UsesSlides(m)) {
    std::array<int, 4> fractionIndex{};
    // The names count from 1, the arrays from 0: slidefraction1 to slidefraction4 go to the
    // elements 0 to 3.
    for (std::size_t k = 0; k < 4; ++k) fractionIndex[k] = GetGrid("slidefraction" + std::to_string(k + 1));
    const int slopeIndex = GetGrid("slope_angle");
    // The slides run on process 0 over the whole raster: with several
    // processes it keeps a whole copy of these fixed grids.
    if (domain.mpiSize > 1) {
      // Every process passes through here, not only process 0, since a gather needs all of them to
      // take part, in the same order of grids. A condition on the rank around these calls would
      // leave the others waiting.
      for (std::size_t k = 0; k < 4; ++k) {
        slideFractionCopies[k] = MPIGatherGridCopy(fractionIndex[k], nullptr);
        // The view points into the copy, which is therefore kept in a member. Whoever replaces the
        // copy must set the view again.
        input.slideFraction[k] = slideFractionCopies[k].data();
      }
      slopeCopy = MPIGatherGridCopy(slopeIndex, nullptr);
      input.slope = slopeCopy.data();
    } else {
      // With one process the grids of the table already hold the whole raster, so the views point
      // straight at them and nothing is copied.
      for (std::size_t k = 0; k < 4; ++k) input.slideFraction[k] = TableGrid(fractionIndex[k]);
      input.slope = TableGrid(slopeIndex);
    }
  }
  // Stands outside the slide branch because the energy-balance inputs are in this stage as well.
  // The conditions of the rows decide what is taken, so the call can be made with every method.
  takengrids::LookUp(*this, ExchangeTable(), kMethodInputs);
}

// Takes nothing unless hruMode is set and a list of response units exists, so both must be settled
// before the call.
void schneemodellklasse::LookUpResponseUnits() { takengrids::LookUp(*this, ExchangeTable(), kUnits); }

// The two precipitation rows have opposite conditions, so exactly one of them counts: throughfall0
// (or precipitation in its place) when the interception runs before the snow, precipitation
// otherwise. A call before interceptionBeforeSnow is final would take the wrong one.
void schneemodellklasse::LookUpPrecipitationInput() { takengrids::LookUp(*this, ExchangeTable(), kPrecipitation); }

// Takes nothing unless glaciers are on and their method works with radiation; the view
// glacierRadiation then stays as it was.
void schneemodellklasse::LookUpGlacierRadiation() { takengrids::LookUp(*this, ExchangeTable(), kGlacierRadiation); }

// ---------------------------------------------------------------- grids

bool schneemodellklasse::HasGrid(Grid g) const {
  const int m = settings.method;
  switch (g) {
    case kSnowTemp: case kSurfTemp: case kEnergyBalance:
      return snow::UsesEnergyBalance(m);
    case kMaxDeposition: case kOrderRow: case kOrderColumn:
      // The fixed slide grids belong to process 0 alone, which runs the slides. MakeGrids also
      // uses this answer for kOrderRow to decide whether the slide order is built.
      return snow::UsesSlides(m) && domain.mpiRank == 0;
    case kInputMass: case kMobileMass: case kDeposition:
      // Unlike the fixed grids above, the masses exist on all processes, each with the rows RowsOf
      // gives it.
      return snow::UsesSlides(m);
    default:
      // The storages, days and age of the snow, the rain and snow fractions and the two outflow
      // grids are kept with every method. A new grid of one method only needs a case above.
      return true;
  }
}

// Entry 0 is skipped even if the caller asks from 0, because an index of 0 means not found in
// LookUpWhereMade. Entries already in use are stepped over, so the result can lie well beyond the
// start.
int schneemodellklasse::NextFreeEntry(int from) const {
  for (int i = std::max(from, 1); i < kGridTableLimit; ++i)
    if (TableEntryFree(i)) return i;
  // One past the last entry that was tried, the sign that none is free; MakeGrids compares its
  // first result with it.
  return kGridTableLimit;
}

// First and last row, both inclusive, for a grid that the model fills itself.
std::pair<int, int> schneemodellklasse::RowsOf(Grid g) const {
  switch (kGrids[g].rows) {
    case Rows::kRange:
      return {rangeFirst, rangeLast};
    case Rows::kReadOwnElseRange:
      // Example for process 0 with a slide method, own rows 1 to 50 of 200: 1 to 50 with read code
      // 1, otherwise the range, here 1 to 200.
      return storageReadCode == 1 ? std::pair{domain.firstRow, domain.lastRow} : std::pair{rangeFirst, rangeLast};
    case Rows::kWhole:
      return {1, domain.nrows};
    default:
      return {domain.firstRow, domain.lastRow};
  }
}

// Makes a grid with one value where zoneGrid has a zone and another where it has domain.nodata.
// Rows and columns count from 1 and both row limits are included. The zone grid is read on each of
// these rows, so it must cover them: for the whole-raster grids that is the complete raster. The
// caller owns the result.
Matrix schneemodellklasse::BasinGrid(int first, int last, double inside, double outside) {
  Matrix m = matrix(first, last, 1, domain.ncols, domain.nrows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) m[r][c] = zoneGrid[r][c] == domain.nodata ? outside : inside;
  return m;
}

// Takes the slide inputs, makes or finds each grid the method has and, on process 0 of a slide
// method, builds the slide order. Returns the entry from which a later search for free entries can
// go on.
int schneemodellklasse::MakeGrids() {
  // Kept in the model, so it stays known where its own entries begin; next moves on while this
  // value does not change.
  firstFreeEntry = NextFreeEntry(1);
  if (firstFreeEntry >= kGridTableLimit) {
    *diag << "FATAL: no free grid left. Please contact the author to set the number of available grids to a larger "
             "number "
          << kGridTableLimit << "[end-entry]";
    throw kGridTableFull;
  }
  // Has to come before the loop: MakeGrid computes the maximum deposition from input.slope, which
  // would not be set yet.
  TakeSlideInputs();
  int next = firstFreeEntry;
  for (std::size_t k = 0; k < kGridCount; ++k)
    if (HasGrid(static_cast<Grid>(k))) MakeGrid(static_cast<Grid>(k), next);
  // Only after the loop, because the slide plan gets pointers to all slide grids, and the mass
  // grids stand after the order grids in the enumeration. Called from within the loop it would be
  // given null pointers for them.
  if (HasGrid(kOrderRow)) MakeSlideOrder();
  return next;
}

// Uses a grid of that name from the table if the row allows it; otherwise reads or fills its own
// memory, computes the maximum deposition where it applies, and registers the result. next is
// moved on only when an entry was used.
void schneemodellklasse::MakeGrid(Grid g, int& next) {
  const GridInfo& info = kGrids[g];
  GridSlot& slot = grids[g];
  if (info.findFirst)
    if (const int i = LookUpWhereMade(info.name)) {
      // A found grid leaves slot.own empty and is not registered again. Its pointer was already
      // set by the look-up: in slot.grid for the state grids, but in the member maxDeposition for
      // max_deposition, whose row has a view and no writable slot.
      slot.index = i;
      slot.found = true;
      return;
    }
  // These rows serve only the grids filled here. A grid read from a file gets its memory from
  // ReadGrid, so its rows may differ from them.
  const auto [first, last] = RowsOf(g);
  // Only the kState and kTemperature grids can come from a file. The energy balance, the masses
  // and the fractions start anew even with read code 1.
  const bool read = storageReadCode == 1 && (info.start == Start::kState || info.start == Start::kTemperature);
  if (read && info.start == Start::kState) {
    // Process 0 keeps the whole raster only for the three storages, which are the state grids the
    // slides move; for days_snow and snow_age fullOnRead is false and keepWholeOnRoot is not set.
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = 0.0,
                             .fillFromNeighbours = true, .keepWholeOnRoot = info.fullOnRead && fullRaster});
  } else if (read) {
    // The options name a fixed temperature as the fill value and do not ask for filling from
    // neighbours, unlike those of the state grids above.
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = kPackTemperatureDefault});
  } else if (info.start == Start::kTemperature) {
    // The same value inside and outside, so the zone test makes no difference here: no cell has a
    // pack temperature yet.
    slot.own = BasinGrid(first, last, domain.nodata, domain.nodata);
  } else if (info.start == Start::kZero) {
    slot.own = BasinGrid(first, last, 0.0, 0.0);
  } else {
    // Reached by three kinds of grid: kBasin, kComputed, and kState when it is not read.
    slot.own = BasinGrid(first, last, 0.0, domain.nodata);
  }
  // The pointer looks into slot.own and is what the table and the slides get. Replacing slot.own
  // later would leave both with the old address.
  slot.grid = slot.own.data();
  if (g == kMaxDeposition) {
    slot.file.clear();
    slot.writeCode = 0;
    // The rows are those of the whole raster, so the slope must be whole too; with several
    // processes it is the gathered copy from TakeSlideInputs. The result goes into the grid just
    // made, where the cells of the basin hold 0.
    snow::FillMaxDeposition({domain.nrows, domain.ncols, domain.nodata, zoneGrid}, input.slope, settings.maxDepositionSlope,
                            settings.maxDepositionFactor, slot.grid);
    // The same member the look-up sets for a grid that was found, so the slides read maxDeposition
    // whichever way the grid came about.
    maxDeposition = slot.grid;
  } else if (g == kOrderRow || g == kOrderColumn) {
    // The order grids are registered while they hold only their starting values. MakeSlideOrder
    // fills them later through the same pointers, so the entries in the table stay right.
    slot.file.clear();
    slot.writeCode = 0;
  } else if (g == kEnergyBalance) {
    // Set here regardless of what the slot held before, and passed on to the registration together
    // with write code 0.
    slot.file = "EnergyBalance";
    slot.writeCode = 0;
  }
  // The entry after the last one may be taken by another model, so it is searched again and not
  // just counted up. If next is 41 while 41 and 42 are in use, the grid gets 43 and next becomes
  // 44.
  slot.index = NextFreeEntry(next);
  // The rows are asked from slot.own and not taken from RowsOf, because a grid that was read
  // brings its own first and last row.
  RegisterGrid(slot.index, slot.file, slot.grid, nullptr, 1, info.name, slot.writeCode, slot.own.firstRow(),
               slot.own.lastRow());
  next = slot.index + 1;
}

// Lets the table's row set the model's pointer to an existing grid, then returns the entry of that
// grid, 0 when there is none. MakeGrid needs both: the pointer to work on and the index for the
// slot.
int schneemodellklasse::LookUpWhereMade(std::string_view gridName) {
  // The name alone is not enough, as snowstorage_solid, for example, stands in the table twice:
  // once as taken, once as provided. Only the row with the stage kWhereMadeStage has the slot to
  // fill.
  const auto whereMade = [](const takengrids::Row<schneemodellklasse>& row) {
    return row.into.stage == kWhereMadeStage;
  };
  takengrids::LookUpNamed(*this, ExchangeTable(), gridName, 0, whereMade);
  return FindGrid(std::string(gridName), false);
}

// Runs on process 0 only, over the whole raster. The order is filled first, because the plan is
// built from the grids SlideGridsOf collects, and these include the order.
void schneemodellklasse::MakeSlideOrder() {
  const snow::RasterView raster{domain.nrows, domain.ncols, domain.nodata, zoneGrid};
  snow::FillElevationOrder(raster, input.elevation, grids[kOrderRow].grid, grids[kOrderColumn].grid);
  slidePlan.Build(raster, {settings.minSlideSlope, settings.slideMassFrac}, SlideGridsOf());
}

// Collects the current pointers of the slide grids without copying data. The result is good only
// as long as these grids stay where they are, so it has to be collected anew after a grid was made
// or replaced.
snow::SlideGrids schneemodellklasse::SlideGridsOf() const {
  snow::SlideGrids g;
  g.fraction = input.slideFraction;
  g.slope = input.slope;
  // Taken from the member and not from grids[kMaxDeposition], whose pointer is not set when the
  // grid was found in the table.
  g.maxDeposition = maxDeposition;
  g.orderRow = grids[kOrderRow].grid;
  g.orderColumn = grids[kOrderColumn].grid;
  g.total = grids[kTotal].grid;
  g.liquid = grids[kLiquid].grid;
  g.solid = grids[kSolid].grid;
  g.input = grids[kInputMass].grid;
  g.mobile = grids[kMobileMass].grid;
  g.deposition = grids[kDeposition].grid;
  // The total storage on the glacier stands for the whole group: if it exists, the liquid and
  // solid ones are handed over with it. Otherwise the four glacier members keep the defaults of
  // SlideGrids.
  if (glacierGrids[kTotalOnGlacier].grid) {
    // Used as a share, which fits because the storages on the glacier are provided with dynamic
    // glaciers only; with static ones the same view holds codes.
    g.glacierFraction = glacierGrid;
    g.glacierTotal = glacierGrids[kTotalOnGlacier].grid;
    g.glacierLiquid = glacierGrids[kLiquidOnGlacier].grid;
    g.glacierSolid = glacierGrids[kSolidOnGlacier].grid;
  }
  return g;
}
