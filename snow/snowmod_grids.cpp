// The snow model's statistics, the grids it looks up and the grids it makes:
// found in the table or made, filled or read, then registered one after the
// other in the next free entries of the table; process 0's deposition limits
// and elevation order of the slide methods.
#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "snow/snowmod.h"

namespace {

constexpr double kNightTemperatureStep = 720;  // minutes: longer steps have a night temperature
constexpr int kVapourPressureMethod = 4;
constexpr double kPackTemperatureDefault = 273.16;  // K, for cells the file leaves without a value

struct StatisticInfo {
  const char* title;
  int precision;
};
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
  kBasin,        // 0 in the basin, domain.nodata outside
  kComputed,     // made by process 0 from other grids
};
// Which rows a grid holds.
enum class Rows {
  kRange,            // the whole raster on process 0 for the slide methods, else the own rows
  kReadOwnElseRange,
  kOwn,
  kWhole,            // rows 1 .. domain.nrows (process 0 only)
};
struct GridInfo {
  const char* name;
  bool findFirst;  // a grid of that name already in the table is used as it is
  Rows rows;
  Start start;
  bool fullOnRead;  // read over the range when read
};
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
  if (s <= kStatAlbedo) return true;
  if (s == kStatSnowTemp || s == kStatSurfTemp) return snow::UsesEnergyBalance(settings.method);
  return snow::UsesSlides(settings.method);
}

void schneemodellklasse::MakeStatistics(stattableentry* statTable, int statTableCount) {
  for (std::size_t k = 0; k < kStatCount; ++k) {
    const auto s = static_cast<Statistic>(k);
    if (!HasStatistic(s)) continue;
    StatisticSlot& slot = statistics[k];
    slot.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
    for (int i = 0; i <= zoneTable.zoneCount && zoneTable.zones; ++i) {
      zonerecord& z = slot.zones[static_cast<std::size_t>(i)];
      z.code = zoneTable.zones[i].code;
      z.share = zoneTable.zones[i].share;
      z.cellWeightSum = zoneTable.zones[i].cellWeightSum;
    }
    slot.zoneArray = slot.zones.data();
    int error = 0;
    slot.table = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                                  domain.ncols, &slot.zoneArray, zoneTable.zoneCount, slot.code,
                                                  kStatistics[k].precision, slot.file, defaultOutputDirectory,
                                                  outputListCount, outputList);
    if (error != 0) throw error;
    slot.table->SetExchange(this);
    slot.table->WriteHeader(kStatistics[k].title, name, statTable, statTableCount);
  }
}

// ---------------------------------------------------------------- inputs

void schneemodellklasse::LookUpInputs() {
  input.albedo = gridTable[GetGrid("albedo")].grid;
  if (const int i = FindGrid("snow_evaporation", false)) input.snowEvaporation = gridTable[i].grid;
  for (int l = 1; l <= layerCount; ++l)
    input.landuse[static_cast<std::size_t>(l)] = gridTable[GetGrid("landuse" + std::to_string(l))].grid;
  if (settings.method == kVapourPressureMethod) input.vaporPressure = gridTable[GetGrid("vapor_pressure")].grid;
  if (snow::NeedsWind(settings.method)) input.wind = gridTable[GetGrid("wind_speed")].grid;
  input.temperature = gridTable[GetGridOneOf3("corr_temperature", "temperature", "temperature_14")].grid;
  input.temperatureNight =
      timeStep > kNightTemperatureStep ? gridTable[GetGrid("temperature_night")].grid : input.temperature;
}

takengrids::TakenGrids schneemodellklasse::GridsTaken() const {
  using namespace takengrids;
  const int m = settings.method;
  TakenGrids list{Named("albedo", kRequired, kSetUp),
                  Named("snow_evaporation", kOptional, kEvapotranspiration),
                  AnyOf({"corr_temperature", "temperature", "temperature_14"}, kRequired,
                        "radiation_correction or meteorological input"),
                  interceptionBeforeSnow ? AnyOf({"throughfall0", "precipitation"}, kRequired,
                                                 "interception_model or meteorological input")
                                         : Named("precipitation", kRequired, kInput),
                  Named("lake_codes", kOptional, kSetUp)};
  AddLayers(list, "landuse", 1, layerCount, kRequired, kSetUp);
  if (m == kVapourPressureMethod) list.push_back(Named("vapor_pressure", kRequired, kInput));
  if (snow::NeedsWind(m)) list.push_back(Named("wind_speed", kRequired, kInput));
  if (timeStep > kNightTemperatureStep) list.push_back(Named("temperature_night", kRequired, kRadiation));
  if (snow::UsesSlides(m)) {
    AddLayers(list, "slidefraction", 1, 4, kRequired, kSetUp);
    list.push_back(Named(standardgrid::kSlope, kRequired, kSetUp));
  }
  if (snow::UsesDepositionIndex(m)) list.push_back(Named("deposition_index", kRequired, kSetUp));
  if (snow::UsesEnergyBalance(m))
    list.insert(list.end(), {Named("cloudiness", kRequired, kEvapotranspiration),
                             Named("air_humidity", kRequired, kInput),
                             Named("AspectCorrectedGlobalRadiation", kRequired, kEvapotranspiration),
                             Named("surfacetemperature", kOptional, "meteorological input or set-up")});
  if (lakeSwitch != 0 && lakeCodes)
    list.push_back(AnyOf({"ponding_storage", "ponding_storage_top"}, kRequired, kSoil));
  if (layeredSnowActive) {
    for (const char* stack : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "upperIndexSnow",
                              "SnowLayerThickness", "SnowDensity"})
      list.push_back(Named(stack, kRequired, kSoil));
    if (heatTransferActive) list.push_back(Named("Temperature_Stack_Snow", kRequired, kSoil));
  }
  list.push_back(AnyOf({"ice_firn", "GlacierizedCells"}, kOptional, kSetUp));
  if (glacierGrid) {
    const glacier::Settings& g = glacierSettings;
    if (g.Dynamic())
      list.insert(list.end(), {Named("GlacierizedCells", kRequired, kSetUp), Named("GlacierCodes", kRequired, kSetUp)});
    else
      list.push_back(Named("ice_firn", kRequired, kSetUp));
    list.push_back(Named("debris_on_glaciers", kOptional, kSetUp));
    if (g.WithRadiation())
      list.push_back(AnyOf({"global_radiation", "Ieff_max"}, kRequired, "meteorological input or radiation_correction"));
  }
  list.push_back(Named("ThawCoeffPermaFrost", kOptional, kSetUp));
  if (permafrost.coefficient)
    list.insert(list.end(), {Named("PermafrostThawDepth", kRequired, kSetUp), Named("root_depth1", kRequired, kSetUp)});
  if (hruMode != 0 && hruList) AddResponseUnits(list);
  for (int i = 1; i <= tracerCount; ++i) {
    const std::string stem = "concflux_tracer_" + std::to_string(i) + "_";
    list.push_back({{stem + "irrigation", stem + "input"}, kRequired, "irrigation or set-up"});
  }
  return list;
}

void schneemodellklasse::TakeSlideInputs() {
  const int m = settings.method;
  if (snow::UsesSlides(m)) {
    std::array<int, 4> fractionIndex{};
    for (std::size_t k = 0; k < 4; ++k) fractionIndex[k] = GetGrid("slidefraction" + std::to_string(k + 1));
    const int slopeIndex = GetGrid("slope_angle");
    // The slides run on process 0 over the whole raster: with several
    // processes it keeps a whole copy of these fixed grids.
    if (domain.mpiSize > 1) {
      for (std::size_t k = 0; k < 4; ++k) {
        slideFractionCopies[k] = MPIGatherGridCopy(fractionIndex[k], nullptr);
        input.slideFraction[k] = slideFractionCopies[k].data();
      }
      slopeCopy = MPIGatherGridCopy(slopeIndex, nullptr);
      input.slope = slopeCopy.data();
    } else {
      for (std::size_t k = 0; k < 4; ++k) input.slideFraction[k] = gridTable[fractionIndex[k]].grid;
      input.slope = gridTable[slopeIndex].grid;
    }
  }
  if (snow::UsesDepositionIndex(m)) input.depositionIndex = gridTable[GetGrid("deposition_index")].grid;
  if (snow::UsesEnergyBalance(m)) {
    input.cloudiness = gridTable[GetGrid("cloudiness")].grid;
    input.humidity = gridTable[GetGrid("air_humidity")].grid;
    input.radiation = gridTable[GetGrid("AspectCorrectedGlobalRadiation")].grid;
    if (const int i = FindGrid("surfacetemperature", false)) input.surfaceTemperature = gridTable[i].grid;
  }
}

// ---------------------------------------------------------------- grids

bool schneemodellklasse::HasGrid(Grid g) const {
  const int m = settings.method;
  switch (g) {
    case kSnowTemp: case kSurfTemp: case kEnergyBalance:
      return snow::UsesEnergyBalance(m);
    case kMaxDeposition: case kOrderRow: case kOrderColumn:
      return snow::UsesSlides(m) && domain.mpiRank == 0;
    case kInputMass: case kMobileMass: case kDeposition:
      return snow::UsesSlides(m);
    default:
      return true;
  }
}

int schneemodellklasse::NextFreeEntry(int from) const {
  for (int i = std::max(from, 1); i < kGridTableLimit; ++i)
    if (gridTable[i].IsFree()) return i;
  return kGridTableLimit;
}

std::pair<int, int> schneemodellklasse::RowsOf(Grid g) const {
  switch (kGrids[g].rows) {
    case Rows::kRange:
      return {rangeFirst, rangeLast};
    case Rows::kReadOwnElseRange:
      return storageReadCode == 1 ? std::pair{domain.firstRow, domain.lastRow} : std::pair{rangeFirst, rangeLast};
    case Rows::kWhole:
      return {1, domain.nrows};
    default:
      return {domain.firstRow, domain.lastRow};
  }
}

Matrix schneemodellklasse::BasinGrid(int first, int last, double inside, double outside) {
  Matrix m = matrix(first, last, 1, domain.ncols, domain.nrows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) m[r][c] = zoneGrid[r][c] == domain.nodata ? outside : inside;
  return m;
}

int schneemodellklasse::MakeGrids() {
  firstFreeEntry = NextFreeEntry(1);
  if (firstFreeEntry >= kGridTableLimit) {
    *diag << "FATAL: no free grid left. Please contact the author to set the number of available grids to a larger "
             "number "
          << kGridTableLimit << "[end-entry]";
    throw kGridTableFull;
  }
  TakeSlideInputs();
  int next = firstFreeEntry;
  for (std::size_t k = 0; k < kGridCount; ++k)
    if (HasGrid(static_cast<Grid>(k))) MakeGrid(static_cast<Grid>(k), next);
  if (HasGrid(kOrderRow)) MakeSlideOrder();
  return next;
}

void schneemodellklasse::MakeGrid(Grid g, int& next) {
  const GridInfo& info = kGrids[g];
  GridSlot& slot = grids[g];
  if (info.findFirst)
    if (const int i = FindGrid(info.name, false)) {
      slot.grid = gridTable[i].grid;
      slot.index = i;
      slot.found = true;
      return;
    }
  const auto [first, last] = RowsOf(g);
  const bool read = storageReadCode == 1 && (info.start == Start::kState || info.start == Start::kTemperature);
  if (read && info.start == Start::kState) {
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = 0.0,
                             .fillFromNeighbours = true, .keepWholeOnRoot = info.fullOnRead && fullRaster});
  } else if (read) {
    ReadGrid(slot.file, slot.own,
             GridReadOptions{.fillMode = 1, .allocate = true, .verbose = true, .fillValue = kPackTemperatureDefault});
  } else if (info.start == Start::kTemperature) {
    slot.own = BasinGrid(first, last, domain.nodata, domain.nodata);
  } else if (info.start == Start::kZero) {
    slot.own = BasinGrid(first, last, 0.0, 0.0);
  } else {
    slot.own = BasinGrid(first, last, 0.0, domain.nodata);
  }
  slot.grid = slot.own.data();
  if (g == kMaxDeposition) {
    slot.file.clear();
    slot.writeCode = 0;
    snow::FillMaxDeposition({domain.nrows, domain.ncols, domain.nodata, zoneGrid}, input.slope, settings.maxDepositionSlope,
                            settings.maxDepositionFactor, slot.grid);
  } else if (g == kOrderRow || g == kOrderColumn) {
    slot.file.clear();
    slot.writeCode = 0;
  } else if (g == kEnergyBalance) {
    slot.file = "EnergyBalance";
    slot.writeCode = 0;
  }
  slot.index = NextFreeEntry(next);
  RegisterGrid(slot.index, slot.file, slot.grid, nullptr, 1, info.name, slot.writeCode, slot.own.firstRow(),
               slot.own.lastRow());
  next = slot.index + 1;
}

void schneemodellklasse::MakeSlideOrder() {
  const snow::RasterView raster{domain.nrows, domain.ncols, domain.nodata, zoneGrid};
  snow::FillElevationOrder(raster, input.elevation, grids[kOrderRow].grid, grids[kOrderColumn].grid);
  slidePlan.Build(raster, {settings.minSlideSlope, settings.slideMassFrac}, SlideGridsOf());
}

snow::SlideGrids schneemodellklasse::SlideGridsOf() const {
  snow::SlideGrids g;
  g.fraction = input.slideFraction;
  g.slope = input.slope;
  g.maxDeposition = grids[kMaxDeposition].grid;
  g.orderRow = grids[kOrderRow].grid;
  g.orderColumn = grids[kOrderColumn].grid;
  g.total = grids[kTotal].grid;
  g.liquid = grids[kLiquid].grid;
  g.solid = grids[kSolid].grid;
  g.input = grids[kInputMass].grid;
  g.mobile = grids[kMobileMass].grid;
  g.deposition = grids[kDeposition].grid;
  if (glacierGrids[kTotalOnGlacier].grid) {
    g.glacierFraction = glacierGrid;
    g.glacierTotal = glacierGrids[kTotalOnGlacier].grid;
    g.glacierLiquid = glacierGrids[kLiquidOnGlacier].grid;
    g.glacierSolid = glacierGrids[kSolidOnGlacier].grid;
  }
  return g;
}
