// The snow model's step: the cell loop of the first phase (split, melt,
// release, albedo, age, tracers, layered snow, dump files), and the second
// phase (copy from the master cells of hydrologic response units, slides on
// process 0, statistics, output).
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "config/tracer.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace {

// The test in OwnSnowBalance is inclusive: a step of exactly 720 still runs as one share, while
// one of 1440 is split in two.
constexpr double kLongStep = 720;            // minutes: longer steps run a day and a night share
// A difference of this size or less stays in place after the slides, so the layers and the solid
// grid may disagree by up to that much.
constexpr double kLayerTolerance = 0.0005;   // mm of difference that the layers follow after the slides

// Cuts toward zero, so 3.9 becomes 3 and -0.5 becomes 0. The codes and indices read here are kept
// in grids of doubles and need this before they are compared or used as an index.
int Truncated(double v) { return static_cast<int>(v); }

// The width is a minimum: 7 gives "07", while a number of three or more digits is written in full.
// The buffer of 24 holds the longest 64-bit value with its sign and the closing zero.
std::string TwoDigits(std::int64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(v));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- cells

bool schneemodellklasse::IsOwnCell(int r, int c) const {
  // Without a region grid each cell with a zone belongs to this process. With one, the cell's
  // region number must equal the rank, so that processes do not work on each other's cells.
  return zoneGrid[r][c] != domain.nodata && (!domain.mpiRegionsGrid || Truncated(domain.mpiRegionsGrid[r][c]) == domain.mpiRank);
}

// The result is a view and not a copy of the snow: what is written through it lands in the model's
// own layer stacks. It must not outlive them.
snow::LayeredSnowCell schneemodellklasse::LayersAt(int r, int c) const {
  snow::LayeredSnowCell cell;
  cell.solid = layers.solid[r][c];
  cell.liquid = layers.liquid[r][c];
  cell.thickness = layers.thickness[r][c];
  cell.density = layers.density[r][c];
  // The temperature stack is optional, so whoever uses the view has to expect null here.
  cell.temperature = layers.temperature ? layers.temperature[r][c] : nullptr;
  cell.upperIndex = &layers.upperIndex[r][c];
  return cell;
}

// T is passed apart from the grid's temperature because a long step runs one share with another
// temperature, while gridT keeps the value of the grid. Inputs that are absent leave the defaults
// of CellWeather, but temperature and precipitation are read unchecked and must be set.
snow::CellWeather schneemodellklasse::WeatherAt(int r, int c, double T) const {
  snow::CellWeather w;
  w.T = T;
  w.gridT = input.temperature[r][c];
  w.P = input.precipitation[r][c];
  if (input.wind) w.wind = input.wind[r][c];
  if (input.vaporPressure) w.vaporPressure = input.vaporPressure[r][c];
  if (radiationFactor) {
    w.hasRadiationFactor = true;
    w.radiationFactor = radiationFactor[r][c];
  }
  if (input.depositionIndex) w.depositionIndex = input.depositionIndex[r][c];
  // A lake cell counts as lake only while water stands on it: a positive lake code with a ponding
  // of 0 is handled as land.
  w.lake = lakeSwitch != 0 && lakeCodes && ponding && lakeCodes[r][c] > 0 && ponding[r][c] > 0;
  // The radiation grid stands for the whole group: once it is set, albedo, humidity, cloudiness
  // and elevation are read without a test of their own.
  if (input.radiation) {
    w.albedo = input.albedo[r][c];
    w.humidity = input.humidity[r][c];
    w.cloudiness = input.cloudiness[r][c];
    w.radiation = input.radiation[r][c];
    w.elevation = input.elevation[r][c];
  }
  if (input.surfaceTemperature) {
    w.hasSurfaceTemperature = true;
    w.surfaceTemperature = input.surfaceTemperature[r][c];
  }
  return w;
}

// Falls back to the value passed in when there is no table or the code is outside it. Entry 0 is
// not used: a table of 10 entries accepts the codes 1 to 9. The code comes from the first land use
// layer.
double schneemodellklasse::LanduseAlbedo(int r, int c, const StepContext& step, double current) const {
  const int code = Truncated(input.landuse[1][r][c]);
  if (!landuseTable || code < 1 || code >= static_cast<int>(landuseTable->size())) return current;
  return (*landuseTable)[static_cast<std::size_t>(code)].GetAlbedoByDay(diag, step.dayOfYear, 1, r, c,
                                                                        input.elevation[r][c]);
}

// Wraps the balance of one share for callers that hold the storages as separate variables: it
// packs them into a SnowStorage, runs snow::CellSnowBalance and unpacks the result into the
// references. The return value is the melt, and s receives the snow share.
double schneemodellklasse::CellSnowBalance(int row, int col, double T, double f, double& s, double& solid,
                                           double& liquid, double& total, double& packTemperature,
                                           double& surfaceTemperature, double& evaporation, double& energyBalance,
                                           int glacierPart) {
  snow::StepConstants constants{timeStep, StepsPerDay(), SeasonalMeltFactor(Truncated(currentDay), Truncated(currentMonth)),
                                domain.nodata, heatTransferActive, layeredSnowActive};
  snow::SnowStorage storage{solid, liquid, total, packTemperature, surfaceTemperature, evaporation, energyBalance};
  snow::Fall fall{grids[kSnowFraction].grid[row][col], grids[kRainFraction].grid[row][col]};
  snow::LayeredSnowCell cell;
  // The layers describe the snow of the ordinary part of a cell, so a glacier part runs without
  // them.
  const bool withLayers = layeredSnowActive && layers.solid && !glacierPart;
  if (withLayers) cell = LayersAt(row, col);
  const snow::ShareResult r = snow::CellSnowBalance(settings, constants, WeatherAt(row, col, T), f, glacierPart != 0,
                                                    storage, fall, &layers.profile, withLayers ? &cell : nullptr);
  // A glacier part reads the snow and rain fractions but must not change them or the
  // precipitation, since these grids belong to the whole cell.
  if (!glacierPart) {
    grids[kSnowFraction].grid[row][col] = fall.snow;
    grids[kRainFraction].grid[row][col] = fall.rain;
    input.precipitation[row][col] += r.depositionInput;
  }
  s = r.snowShare;
  solid = storage.solid;
  liquid = storage.liquid;
  total = storage.total;
  packTemperature = storage.packT;
  surfaceTemperature = storage.surfaceT;
  // When the share sets no evaporation, the caller's value stays as it was and is not overwritten
  // with 0.
  if (r.evaporationSet) evaporation = r.evaporation;
  energyBalance = storage.energyBalance;
  return r.melt;
}

// Takes one cell through the first phase. The order matters: the albedo is set before the balance
// because WeatherAt reads it from the grid, and snow days, age and the final albedo follow because
// they depend on the storage that the balance leaves. With a master grid, cells without a master
// value are skipped.
void schneemodellklasse::StepCell(int r, int c, const StepContext& step) {
  if (!IsOwnCell(r, c) || (masterHruGrid && masterHruGrid[r][c] == domain.nodata)) return;
  const double T = input.temperature[r][c];
  const bool energyBalance = grids[kSnowTemp].grid != nullptr;
  // The energy balance books its own sublimation in every step (the
  // evapotranspiration leaves the grid to it): what the grid holds is the
  // last step's, already taken from the pack and its layers.
  const double evaporation = input.snowEvaporation && !energyBalance ? input.snowEvaporation[r][c] : 0.0;
  snow::LayeredSnowCell cellLayers;
  snow::LayeredSnowCell* layered = nullptr;
  if (layeredSnowActive && layers.solid) {
    cellLayers = LayersAt(r, c);
    layered = &cellLayers;
    // ReleaseOwnMelt adds the step's melt to this element, so it has to start at 0 or the amounts
    // of earlier steps would pile up.
    cellLayers.liquid[0] = 0;
    // A negative amount takes snow out of the layers; the sign is turned here because the
    // evaporation grid holds the loss as a positive number.
    if (evaporation > 0) snow::UpdateLayeredSnow(layers.profile, cellLayers, 1, -evaporation, T);
  }
  grids[kOutflow].grid[r][c] = 0;
  grids[kMeltOnly].grid[r][c] = 0;

  snow::SnowStorage st;
  st.solid = grids[kSolid].grid[r][c];
  st.liquid = grids[kLiquid].grid[r][c];
  // The total is built from its two parts and not read from its grid, so the balance starts from a
  // sum that agrees with them.
  st.total = st.solid + st.liquid;
  // Both are references into the grids. The albedo set below is therefore what the energy terms
  // see in the same step, and age still holds the value of the previous step until it is renewed
  // after the balance.
  double& albedo = input.albedo[r][c];
  double& age = grids[kSnowAge].grid[r][c];
  bool landuseKnown = false;
  double landuseAlbedo = 0;
  // The albedo may be needed both before and after the balance. The first call does the lookup and
  // a second one returns the same value.
  const auto snowFreeAlbedo = [&] {
    if (!landuseKnown) {
      landuseAlbedo = LanduseAlbedo(r, c, step, albedo);
      landuseKnown = true;
    }
    return landuseAlbedo;
  };
  // This first albedo uses the storage and age from the start of the step; it is replaced once the
  // new storage is known.
  albedo = st.total > snow::kAlbedoStorage ? snow::SnowAlbedo(settings.ALBsnow_min, settings.ALBsnow_max, age, T)
                                           : snowFreeAlbedo();

  const double g = StartGlacierCell(r, c);
  if (g > 0) {
    GlacierCell(r, c, step, st, layered);
  } else {
    OrdinaryCell(r, c, step, st, layered);
  }

  const double stored = st.solid + st.liquid;
  // Each covered step adds its part of a day: with 24 steps a day a cell gets 1/24 per step, and a
  // day of full cover sums to 1.
  grids[kDaysSnow].grid[r][c] = stored > snow::kSnowCoverStorage ? 1 / StepsPerDay() : 0.0;
  // The age must be renewed before the albedo below, which is computed from it.
  age = snow::NextSnowAge(age, T, input.precipitation[r][c], stored, settings.T0R, settings.transzone, StepsPerDay());
  albedo = stored > snow::kSnowCoverStorage ? snow::SnowAlbedo(settings.ALBsnow_min, settings.ALBsnow_max, age, T)
                                            : snowFreeAlbedo();
  grids[kSolid].grid[r][c] = st.solid;
  grids[kLiquid].grid[r][c] = st.liquid;
  grids[kTotal].grid[r][c] = stored;
  // Runs after the balance because thawing depends on the snow left at the end of the step. The
  // cell's values are gathered into one record and written back afterwards.
  if (permafrost.thawDepth) {
    snow::PermafrostCell p{permafrost.snowCover.grid[r][c], permafrost.snowFree.grid[r][c],
                           permafrost.thawDepth[r][c], permafrost.rootDepth[r][c]};
    snow::PermafrostStep(p, stored, permafrost.coefficient[r][c], permafrost.maxSWESnowFree,
                         permafrost.minSnowAgeRefreeze, StepsPerDay());
    permafrost.snowCover.grid[r][c] = p.snowCoverDays;
    permafrost.snowFree.grid[r][c] = p.snowFreeDays;
    permafrost.thawDepth[r][c] = p.thawDepth;
    permafrost.rootDepth[r][c] = p.rootDepth;
  }
  // The check compares layers, so it is skipped for a profile of a single layer.
  if (layered && dumpMode && layers.profile.layers > 1) DumpIfInconsistent(r, c, step);
}

// Handles a cell without a glacier share. Tracers enter the storage as it was before the balance
// and leave with the outflow after it, so the two tracer loops must stay on either side of the
// balance and the release.
void schneemodellklasse::OrdinaryCell(int r, int c, const StepContext& step, snow::SnowStorage& st,
                                      snow::LayeredSnowCell* layered) {
  const double T = input.temperature[r][c];
  const bool energyBalance = grids[kSnowTemp].grid != nullptr;
  const double evaporation = input.snowEvaporation && !energyBalance ? input.snowEvaporation[r][c] : 0.0;
  double& P = input.precipitation[r][c];
  // Tracers are numbered from 1. P is still the precipitation without the deposition that
  // OwnSnowBalance adds to it, and st.total the storage before this step's snowfall.
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    t.storageGrid[r][c] = snow::TracerInflow(t.storageGrid[r][c], t.inputGrid[r][c], P, st.total,
                                             tracerKinds[static_cast<std::size_t>(i)]);
  }

  const double melt = OwnSnowBalance(r, c, step, st, layered, evaporation);
  ReleaseOwnMelt(r, c, melt, st, layered, T);
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    // Reads the outflow that ReleaseOwnMelt has just written to the grid; called earlier it would
    // work with the 0 set by StepCell.
    const snow::TracerRelease rel = snow::TracerOutflow(t.storageGrid[r][c], grids[kOutflow].grid[r][c], st.total,
                                                        tracerKinds[static_cast<std::size_t>(i)]);
    t.storageGrid[r][c] = rel.storage;
    t.fluxGrid[r][c] = rel.concentration;
  }
  // Clears the glacier storages so that a cell handled here shows none. The grids may not exist,
  // hence the test.
  for (const GlacierGrid k : {kSolidOnGlacier, kLiquidOnGlacier, kTotalOnGlacier})
    if (double** grid = glacierGrids[k].grid) grid[r][c] = 0;
}

// Runs the balance for the whole step or for its two shares and returns the summed melt. The
// storage and the fall carry over from the first share to the second, so the second continues with
// the pack the first left.
double schneemodellklasse::OwnSnowBalance(int r, int c, const StepContext& step, snow::SnowStorage& st,
                                          snow::LayeredSnowCell* layered, double evaporation) {
  const double T = input.temperature[r][c];
  const bool energyBalance = grids[kSnowTemp].grid != nullptr;
  double& P = input.precipitation[r][c];
  if (energyBalance) {
    st.packT = grids[kSnowTemp].grid[r][c];
    st.surfaceT = grids[kSurfTemp].grid[r][c];
    st.evaporation = evaporation;
    st.energyBalance = grids[kEnergyBalance].grid[r][c];
  }
  snow::Fall fall{grids[kSnowFraction].grid[r][c], grids[kRainFraction].grid[r][c]};
  // Built once, before the deposition is added to P. The second share therefore sees the same
  // precipitation as the first, and the deposition of both is added to the grid once, after the
  // last share.
  snow::CellWeather w = WeatherAt(r, c, T);
  double melt = 0, raised = 0, sublimated = 0;
  const auto share = [&](double f) {
    const snow::ShareResult s =
        snow::CellSnowBalance(settings, step.constants, w, f, false, st, fall, &layers.profile, layered);
    melt += s.melt;
    raised += s.depositionInput;
    // Summed only for shares that set a value, so the grid below receives the total of the step
    // and not just that of its last share.
    if (s.evaporationSet) sublimated += s.evaporation;
  };
  if (timeStep <= kLongStep) {
    share(1);
  } else {
    // The night temperature goes with the day share, the temperature with the night share.
    w.T = input.temperatureNight[r][c];
    share(dayFraction);
    w.T = T;
    share(nightFraction);
  }
  P += raised;
  grids[kSnowFraction].grid[r][c] = fall.snow;
  grids[kRainFraction].grid[r][c] = fall.rain;
  if (energyBalance) {
    grids[kSnowTemp].grid[r][c] = st.packT;
    grids[kSurfTemp].grid[r][c] = st.surfaceT;
    // A step of two shares books the sublimation of both; a step without any books 0.
    if (input.snowEvaporation) input.snowEvaporation[r][c] = sublimated;
    // Without heat transfer the grid keeps its old value, although it was read into the storage
    // above.
    if (heatTransferActive) grids[kEnergyBalance].grid[r][c] = st.energyBalance;
  }

  return melt;
}

// Splits the melt into what leaves the cell and what stays, and records the outflow for the
// tracers and statistics.
void schneemodellklasse::ReleaseOwnMelt(int r, int c, double melt, snow::SnowStorage& st,
                                        snow::LayeredSnowCell* layered, double T) {
  const snow::Release out = snow::ReleaseMelt(melt, settings.CWH, st);
  grids[kOutflow].grid[r][c] = out.outflow;
  grids[kMeltOnly].grid[r][c] = out.meltOnly;
  // The layers follow the melt reported by ReleaseMelt, not the amount passed in. The same amount
  // is taken from the solid layers and added to liquid[0].
  if (layered && out.melt > 0) {
    snow::UpdateLayeredSnow(layers.profile, *layered, 1, -out.melt, T);
    layered->liquid[0] += out.melt;
  }
}

void schneemodellklasse::RunRow(int r, const StepContext& step) {
  // Columns count from 1. The valid range of the row is clipped to the grid, and a row whose range
  // is empty runs no cell.
  const int from = std::max(domain.validColumns[r][0], 1), to = std::min(domain.validColumns[r][1], domain.ncols);
  for (int c = from; c <= to; ++c) StepCell(r, c, step);
}

// ---------------------------------------------------------------- dump mode

void schneemodellklasse::DumpIfInconsistent(int r, int c, const StepContext& step) {
  const snow::LayeredSnowCell cell = LayersAt(r, c);
  const snow::LayerInconsistency found = snow::FindInconsistency(cell, layers.profile.layers);
  if (!found) return;
  // fetch_add hands each inconsistent cell its own number, also across threads. With a limit of 3
  // the numbers 0, 1 and 2 write a file and 3 does not; a limit of 0 means no limit. As numbers
  // are unique, the message for reaching the limit appears once.
  const long before = dumpCount.fetch_add(1);
  if (maxDumpFiles == 0 || before < maxDumpFiles) WriteDumpFile(r, c, step, found);
  const long count = before + 1;
  if (closeAfterDump) {
    // The exchange lets one thread write the message, while each thread that gets here still
    // throws.
    if (!closeReported.exchange(true)) {
#pragma omp critical(diagstream)
      *diag << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
               "---------------------------------------------\n\n"
            << " a dumpfile has been written and Tarnwell aborts now.\n"
            << "-------------------------------------------------------------\n\n" << "[end-entry]";
    }
    throw kAbortAfterDump;
  }
  if (count < maxDumpFiles && repairAfterDump) {
#pragma omp critical(diagstream)
    *diag << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
          << "nothing to here" << "[end-entry]";
  } else if (count == maxDumpFiles) {
#pragma omp critical(diagstream)
    *diag << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
          << maxDumpFiles << " active! --------\n" << "\n " << maxDumpFiles
          << " has now be written. Continuing from now on without writing dump files for this instance and "
             "MPI-rank..."
          << "[end-entry]";
  }
}

// Writes a bare row of doubles, then four 32-bit integers for hour, day, month and year. There is
// no header, so a reader must know the layer count and the active options to find a value, and a
// change of order here has to be made in the reader too.
void schneemodellklasse::WriteDumpFile(int r, int c, const StepContext& step,
                                       const snow::LayerInconsistency& found) const {
  std::string fileName = "MPI_" + std::to_string(domain.mpiRank) + "_";
  if (found.solidGap) fileName += "swes(" + std::to_string(found.solidGap) + ")_";
  if (found.liquidWithoutSolid) fileName += "swel(" + std::to_string(found.liquidWithoutSolid) + ")_";
  // Month 3, day 1 and hour 6 add 030106 after the year.
  fileName += "dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_" + std::to_string(step.date.year) +
              TwoDigits(step.date.month) + TwoDigits(step.date.day) + TwoDigits(step.date.hour) + ".dmp";
  std::vector<double> values;
  const auto levels = [&](double*** stack) {
    // Includes element 0, so a profile of 3 layers gives 4 values per stack.
    for (int k = 0; k <= layers.profile.layers; ++k) values.push_back(stack[r][c][k]);
  };
  // A missing grid still writes a 0.0 and keeps the later values in place, unlike the conditional
  // blocks below, which leave their values out and shorten the file.
  const auto at = [&](const double* const* grid) { values.push_back(grid ? grid[r][c] : 0.0); };
  levels(layers.solid);
  levels(layers.liquid);
  levels(layers.thickness);
  levels(layers.density);
  at(layers.upperIndex);
  at(input.snowEvaporation);
  at(grids[kSolid].grid);
  at(grids[kLiquid].grid);
  at(grids[kTotal].grid);
  at(input.temperature);
  at(input.albedo);
  for (int l = 1; l <= layerCount; ++l) at(input.landuse[static_cast<std::size_t>(l)]);
  at(input.elevation);
  at(input.precipitation);
  if (glacierGrid) at(glacierGrid);
  if (glacierGrids[kSolidOnGlacier].grid) {
    at(glacierGrids[kSolidOnGlacier].grid);
    at(glacierGrids[kLiquidOnGlacier].grid);
    at(glacierGrids[kSnowEvaporationOnGlacier].grid);
    if (snow::UsesEnergyBalance(settings.method)) {
      at(glacierGrids[kSnowTempOnGlacier].grid);
      at(glacierGrids[kSurfTempOnGlacier].grid);
      at(glacierGrids[kEnergyOnGlacier].grid);
    }
  }
  if (snow::UsesEnergyBalance(settings.method)) {
    at(grids[kSnowTemp].grid);
    at(grids[kSurfTemp].grid);
    at(grids[kEnergyBalance].grid);
    at(input.humidity);
    at(input.cloudiness);
    at(input.radiation);
  }
  if (firnStackLevels)
    for (int k = 0; k <= glacierSettings.firn_levels; ++k) values.push_back(firnStackLevels[r][c][k]);
  if (lakeSwitch != 0 && lakeCodes && ponding) {
    at(lakeCodes);
    at(ponding);
  }
  if (snow::NeedsWind(settings.method)) at(input.wind);
  if (radiationFactor) at(radiationFactor);
  const std::int32_t date[4] = {static_cast<std::int32_t>(step.date.hour), static_cast<std::int32_t>(step.date.day),
                                static_cast<std::int32_t>(step.date.month), static_cast<std::int32_t>(step.date.year)};
  CFile file = safeopen::OpenStream(fileName, "wb");
  // A file that cannot be opened is dropped without a message; the cell has already been counted.
  if (!file) return;
  std::fwrite(values.data(), sizeof(double), values.size(), file);
  std::fwrite(date, sizeof(std::int32_t), 4, file);
}

// ---------------------------------------------------------------- first phase

template <class F>
void schneemodellklasse::ForEachStatistic(F&& f) {
  // Visits the snow, glacier and tracer statistics, skipping those that were not created. The size
  // test keeps the loop inside the vector when it holds fewer entries than tracerCount asks for.
  for (StatisticSlot& s : statistics)
    if (s.table) f(*s.table);
  for (StatisticSlot& s : glacierStatistics)
    if (s.table) f(*s.table);
  for (int i = 1; i <= tracerCount && static_cast<std::size_t>(i) < tracerGrids.size(); ++i)
    if (tracerGrids[static_cast<std::size_t>(i)].statistic) f(*tracerGrids[static_cast<std::size_t>(i)].statistic);
}

void schneemodellklasse::ResetStepStatistics() {
  ForEachStatistic([](zonalstatistic& s) { s.ResetZones(); });
}

// First phase of the step. What is the same for all cells is worked out once into step, which the
// threads then only read. The statistics are cleared here and filled in EndTimeStep, so the two
// calls belong together in this order.
void schneemodellklasse::RunSnowModel(const Date& date) {
  teilmodellklasse::RunTimeStep(date);
  if (moduleSwitch == 0) return;
  if (!input.precipitation) SetPrecipitationInput(interceptionBeforeSnow);
  StepContext step;
  const int seasonalDay = snow::SeasonalDay(date.day, date.month, date.year);
  step.constants = {timeStep, StepsPerDay(), rmfSine(seasonalDay), domain.nodata, heatTransferActive,
                    layeredSnowActive};
  DaylightFraction();
  step.dayOfYear = DayOfYear(date);
  step.date = date;
  // Without a glacier grid the two factors keep the defaults of StepContext.
  if (glacierGrid) {
    step.iceFactor = iceSine(seasonalDay);
    step.snowFactor = snowSine(seasonalDay);
  }
  ResetStepStatistics();
  parallel::Barrier();
  // Rows may run in any order, since StepCell writes to the grids at its own row and column and
  // the dump counter is atomic.
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) { RunRow(r, step); });
}

// ---------------------------------------------------------------- second phase

void schneemodellklasse::CopyHRUMasterCells() {
  if (!hruGrid || !masterHruGrid || !hruList) return;
  std::vector<UnitField> fields;
  // Cells that StepCell skips for want of a master value get their results from this list. A new
  // result grid has to be added here, or those cells keep old values. Optional grids that were not
  // created are passed over.
  for (const Grid g : {kTotal, kSolid, kLiquid, kDaysSnow, kSnowAge, kSnowFraction, kRainFraction, kOutflow,
                       kMeltOnly, kSnowTemp, kSurfTemp, kInputMass, kMobileMass, kDeposition})
    if (double** grid = grids[g].grid) fields.push_back({.grid = grid});
  if (input.albedo) fields.push_back({.grid = input.albedo});
  CopyUnitMasters(fields, zoneGrid);
}

// A slide moves snow between cells and may cross the border between processes, so process 0 works
// on the gathered grids. All processes must pass through the same gathers and scatters in the same
// order; only the run itself is limited to process 0.
void schneemodellklasse::Slides() {
  constexpr Grid kStorages[] = {kTotal, kLiquid, kSolid};
  constexpr GlacierGrid kGlacierStorages[] = {kTotalOnGlacier, kLiquidOnGlacier, kSolidOnGlacier};
  const bool glacierPart = glacierGrids[kTotalOnGlacier].grid != nullptr;
  for (const Grid g : kStorages) MPIGatherGrid(grids[g].index, grids[g].grid);
  if (glacierPart)
    for (const GlacierGrid g : kGlacierStorages) MPIGatherGrid(glacierGrids[g].index, glacierGrids[g].grid);
  if (domain.mpiRank == 0)
    slidePlan.Run({domain.nrows, domain.ncols, domain.nodata, zoneGrid}, {settings.minSlideSlope, settings.slideMassFrac}, SlideGridsOf());
  // The three mass grids are sent out but were not gathered, as they are results of the run and
  // not input to it.
  for (const Grid g : {kTotal, kLiquid, kSolid, kInputMass, kMobileMass, kDeposition})
    MPIScatterGrid(grids[g].index, grids[g].grid);
  if (glacierPart)
    for (const GlacierGrid g : kGlacierStorages) MPIScatterGrid(glacierGrids[g].index, glacierGrids[g].grid);
  // Has to follow the scatter, because it compares the layers with the new solid storage.
  if (layeredSnowActive && layers.solid) SyncLayersAfterSlides();
}

void schneemodellklasse::SyncLayersAfterSlides() {
  const int L = layers.profile.layers;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = std::max(domain.validColumns[r][0], 1); c <= std::min(domain.validColumns[r][1], domain.ncols); ++c) {
      if (!IsOwnCell(r, c)) continue;
      // Element 0 is compared as the column's solid total. A grid value of 12.5 against 10.0 adds
      // 2.5 to the layers; a smaller grid value gives a negative difference and removes snow.
      const double difference = grids[kSolid].grid[r][c] - layers.solid[r][c][0];
      if (std::fabs(difference) <= kLayerTolerance) continue;
      // Moved snow cannot be warmer than 0, so the air temperature is capped there.
      double T = std::min(0.0, input.temperature[r][c]);
      const int u = Truncated(layers.upperIndex[r][c]);
      // With heat transfer the layer halfway between the upper index and the last one gives the
      // temperature: L = 5 and u = 2 give 3.5, cut to layer 3. An upper index beyond L points to
      // no layer, and the capped air temperature stays.
      if (heatTransferActive && layers.temperature && u <= L) T = layers.temperature[r][c][Truncated((L + u) * 0.5)];
      snow::LayeredSnowCell cell = LayersAt(r, c);
      snow::UpdateLayeredSnow(layers.profile, cell, 1, difference, T);
    }
}

// Collects the active statistics first and then sums them as separate tasks, so that inactive ones
// cost no pass over the cells.
void schneemodellklasse::AddStepStatistics() {
  // The active statistics with the grids they sum; the temperatures only where they hold a value.
  struct Sum {
    zonalstatistic* table;
    double** grid;
    bool skipMissing;
  };
  std::vector<Sum> sums;
  const auto want = [&](Statistic s, double** grid, bool skipMissing = false) {
    zonalstatistic* t = statistics[s].table.get();
    if (t && t->IsActive() && grid) sums.push_back({t, grid, skipMissing});
  };
  want(kStatOutflow, grids[kOutflow].grid);
  want(kStatMeltOnly, grids[kMeltOnly].grid);
  want(kStatDays, grids[kDaysSnow].grid);
  want(kStatAge, grids[kSnowAge].grid);
  want(kStatSnowfall, grids[kSnowFraction].grid);
  want(kStatRainfall, grids[kRainFraction].grid);
  want(kStatAlbedo, input.albedo);
  want(kStatSnowTemp, grids[kSnowTemp].grid, true);
  want(kStatSurfTemp, grids[kSurfTemp].grid, true);
  want(kStatInputMass, grids[kInputMass].grid);
  want(kStatMobileMass, grids[kMobileMass].grid);
  want(kStatDeposition, grids[kDeposition].grid);
  // The thaw depth is kept among the glacier statistics but depends only on the permafrost grid,
  // so it is also summed without glaciers.
  if (zonalstatistic* t = glacierStatistics[kStatThawDepth].table.get(); t && t->IsActive() && permafrost.thawDepth)
    sums.push_back({t, permafrost.thawDepth, false});
  zonalstatistic* storage = statistics[kStatStorage].table.get();
  if (storage && !storage->IsActive()) storage = nullptr;
  if (sums.empty() && !storage && tracerCount == 0) return;
  // Each statistic sums the own cells of each zone in row and column order;
  // the zones of the statistics are summed side by side on the threads.
  const auto water = [&](int r, int c) { return grids[kSolid].grid[r][c] + grids[kLiquid].grid[r][c]; };
  const int sumCount = static_cast<int>(sums.size());
  // Tasks are numbered as sums, then storage, then tracers. With 3 sums, the storage and 2
  // tracers, tasks 0 to 2 are sums, 3 is the storage, and 4 and 5 are tracers 1 and 2. Without the
  // storage the tracers start at task 3.
  const int tasks = sumCount + (storage ? 1 : 0) + tracerCount;
  zonecells::ParallelZoneSums(OwnZoneCells(), tasks, [&](int task, int zone, std::span<const zonecells::Cell> cells) {
    zonalstatistic* table = nullptr;
    if (task < sumCount)
      table = sums[static_cast<std::size_t>(task)].table;
    else if (storage && task == sumCount)
      table = storage;
    else
      table = tracerGrids[static_cast<std::size_t>(task - sumCount - (storage ? 1 : 0) + 1)].statistic.get();
    // Sums and storage were tested before; this matters for the tracers, which get a task whether
    // active or not.
    if (!table->IsActive()) return;
    // The zone's record is summed in a local copy and stored at the end. This relies on no other
    // task changing the same zone of the same table meanwhile.
    zonerecord z = table->Zone(zone);
    if (task < sumCount) {
      const Sum& s = sums[static_cast<std::size_t>(task)];
      for (const auto [r, c] : cells) {
        const double v = s.grid[r][c];
        // The margin of 1 keeps a rounded missing value from passing as a temperature.
        if (!s.skipMissing || v > domain.nodata + 1) table->AddTo(z, r, c, v, 1.0);
      }
    } else if (storage && task == sumCount) {
      for (const auto [r, c] : cells) table->AddTo(z, r, c, water(r, c), 1.0);
    } else {
      const int i = task - sumCount - (storage ? 1 : 0) + 1;
      const tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
      const bool evaporating = tracerKinds[static_cast<std::size_t>(i)].evaporating;
      for (const auto [r, c] : cells) {
        // The glacier branch carries no tracers: glacier cells stay out of their statistics.
        if (glacierGrid && glacierGrid[r][c] != domain.nodata && glacierGrid[r][c] > 0) continue;
        // For evaporating tracers the cell's water takes the place of the 1.0 used for the others.
        table->AddTo(z, r, c, t.storageGrid[r][c], evaporating ? water(r, c) : 1.0);
      }
    }
    table->Zone(zone) = z;
  });
}

// Second phase. Copying or slides come first because they change the grids that the statistics sum
// and the output writes. Each statistic is summed before FinishStep closes it for the step.
void schneemodellklasse::EndTimeStep(const Date& date) {
  teilmodellklasse::RunTimeStep(date);
  if (moduleSwitch == 0) return;
  const bool units = hruMode != 0 && hruGrid && masterHruGrid && hruList;
  if (units) CopyHRUMasterCells();
  // Slides move snow between single cells, whereas units share the values of their master cell, so
  // only one of the two runs.
  if (!units && snow::UsesSlides(settings.method)) Slides();
  AddStepStatistics();
  if (glacierGrid) GlacierStatisticsAndBalance();
  for (StatisticSlot& s : statistics)
    if (s.table) s.table->FinishStep(date, 1);
  // The glacier melt statistic is left out of this loop and stays open while GlacierRunoff and
  // GlacierEndOfStep run.
  for (std::size_t k = 0; k < kGlacierStatCount; ++k)
    if (k != kStatGlacierMelt && glacierStatistics[k].table) glacierStatistics[k].table->FinishStep(date, 1);
  if (glacierGrid) {
    GlacierRunoff(date);
    GlacierEndOfStep(date);
  }
  // These grids must exist whenever the module is on; those in the next loop are optional and
  // tested first. Grids marked as found are not written.
  for (const Grid g : {kTotal, kSolid, kLiquid, kDaysSnow, kSnowAge, kSnowFraction, kRainFraction})
    if (!grids[g].found) OutputGrid(grids[g].index, 1, 0);
  for (const Grid g : {kOutflow, kMeltOnly, kInputMass, kMobileMass, kDeposition, kSnowTemp, kSurfTemp})
    if (grids[g].grid && !grids[g].found) OutputGrid(grids[g].index, 1, 0);
  if (glacierGrid) OutputGlacierGrids();
  for (int i = 1; i <= tracerCount; ++i) {
    tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    // Each tracer needs a statistic here: unlike ForEachStatistic, this loop does not test for a
    // missing one.
    t.statistic->FinishStep(date, 1);
    OutputGrid(t.storageGridIndex, 1, 0);
  }
}

// Writes out what the statistics still hold in their buffers; with the module off there is nothing
// to write.
void schneemodellklasse::FlushStatistics() {
  if (moduleSwitch == 0) return;
  ForEachStatistic([](zonalstatistic& s) { s.WriteBuffer(); });
}
