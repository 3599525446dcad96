// Potential evapotranspiration of a step: the sun of its daylight sub-steps
// and the daily means, once per step; the cell loop over rows; the copy to
// the cells of hydrologic response units, the statistics and the output.
#include <algorithm>
#include <cmath>

#include "app/parloop.h"
#include "app/solar.h"
#include "surface/etpetr.h"
#include "surface/submodelgrids.h"
#include "tables/mllanduse.h"

namespace {

constexpr int kPenmanMonteith = 1, kHamon = 2, kWendling = 3, kHaude = 4;
// Minutes, like timeStep. A step of exactly 720 already takes the long-step branch of StartDay,
// but longStep needs more than 720, so its temperature is not split into day and night.
constexpr double kHalfDay = 720;
constexpr double kMinimumShare = 0.01;     // a part of the step below it is not computed
constexpr double kSunshineDayShare = 0.05;  // steps with more day share enter the daily sunshine mean

int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

// Filled once per step before the parallel cell loop and handed to CellStep as const, so the
// threads share it by reading alone.
struct verdunstungsmodellklasse::StepState {
  int day = 0, month = 0, year = 0, daysInMonth = 31;
  double dayShare = 0, nightShare = 0;
  // Also set for Hamon and Haude in full daylight, since neither formula takes radiation.
  bool night = true;
  int subSteps = 0;
  double subStepHours = 0;
  double tau = 0;
  bool longStep = false;
  double amplitude = 0, annual = 0;  // daily temperature amplitude and its annual term
  double radiationLimit = 0;
};

// A cell without a zone lies outside the basin. With a region grid the cell must also carry this
// process's rank; without one, each cell that has a zone counts as own.
bool verdunstungsmodellklasse::IsOwnCell(int r, int c) const {
  return zoneGrid[r][c] != domain.nodata && (!domain.mpiRegionsGrid || Truncated(domain.mpiRegionsGrid[r][c]) == domain.mpiRank);
}

// With hydrologic response units, the cell loop works out just the cells that have a value in
// masterHruGrid. The remaining own cells get their values later from CopyFromMasters.
bool verdunstungsmodellklasse::IsComputed(int r, int c) const {
  return IsOwnCell(r, c) && !(masterHruGrid && masterHruGrid[r][c] == domain.nodata);
}

bool verdunstungsmodellklasse::LakeCell(int r, int c) const {
  return lakeCodes && ponding && lakeCodes[r][c] > 0 && ponding[r][c] > 0;
}

// A pressure grid comes first, then the barometric formula from elevation and t. Without a
// temperature grid t would be a mere placeholder, so the default pressure is taken.
double verdunstungsmodellklasse::Pressure(int r, int c, double t) const {
  if (airPressure) return airPressure[r][c];
  return temperature ? etcell::BarometricPressure(elevation[r][c], t) : airPressureDefault;
}

// No glacier grid or nodata means no ice. The clamp keeps both g and 1 - g within 0 to 1, as they
// serve as weights in the statistics.
double verdunstungsmodellklasse::Glaciated(int r, int c) const {
  if (!glacier || glacier[r][c] == domain.nodata) return 0;
  return std::clamp(glacier[r][c], 0.0, 1.0);
}

// ---------------------------------------------------------------- sequential part

void verdunstungsmodellklasse::SunSubSteps(StepState& s) {
  // Once per step: the sun of every daylight sub-step, for the clear-sky sum of every cell.
  const double hours = timeStep / 60.0 * s.dayShare;
  // Rounding up keeps a sub-step at about one hour or less: 12.3 lit hours give 13 sub-steps of
  // 0.946 h. The 0.001 stops rounding noise, such as 12.0000001 hours, from adding a thirteenth to
  // 12. A dark step gives 0, and the next line then avoids the division.
  s.subSteps = std::max(0, static_cast<int>(std::ceil(hours - 0.001)));
  s.subStepHours = s.subSteps > 0 ? hours / s.subSteps : 0;
  cosZenith.assign(static_cast<std::size_t>(s.subSteps), 0.0);
  const double start = static_cast<double>(currentHour) + GetMinToIntEndHours() - timestep::Hours(timeStep) + hoursBeforeSunrise;
  for (int i = 1; i <= s.subSteps; ++i) {
    double azimuth = 0, altitude = 0;
    // The sun is taken at the middle of each sub-step: with 0.946 h, the first position lies 0.473
    // h after the start.
    SunPosition(s.day, s.month, azimuth, altitude, latitude, longitude, start + s.subStepHours * (i - 0.5));
    cosZenith[static_cast<std::size_t>(i - 1)] = std::cos(pi / 2 - altitude);
  }
  s.tau = etcell::Transmissivity(settings.tauMean, settings.tauAmplitude, s.day, s.month, pi);
}

// Keeps the sunshine store that CellStep adds to in lit steps and reads in night steps, so it must
// run before the cell loop. The first lit step zeroes the store and opens the day, further lit
// steps raise the count, and the first step at or below the day share limit turns the sum into a
// mean and closes the day.
void verdunstungsmodellklasse::StartDay(const StepState& s) {
  double** ssd = Grid(kSsdTemp);
  const auto own = [&](auto&& body) {
    ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
      const int from = std::max(domain.validColumns[r][0], 1), to = std::min(domain.validColumns[r][1], domain.ncols);
      for (int c = from; c <= to; ++c)
        if (IsOwnCell(r, c)) body(r, c);
    });
  };
  if (timeStep >= kHalfDay) {
    // A long step: the sunshine of the last lit step (its own sum of one step).
    if (!s.night) own([&](int r, int c) { ssd[r][c] = 0; });
    return;
  }
  if (s.dayShare > kSunshineDayShare) {
    if (!ssdDayOpen) {
      own([&](int r, int c) { ssd[r][c] = 0; });
      // Starts at 1, not 0, because CellStep adds this step's own sunshine after this method
      // returns.
      ssdCount = 1;
      ssdDayOpen = true;
    } else {
      ++ssdCount;
    }
  } else if (ssdDayOpen) {
    const int count = ssdCount;
    // Lit steps of 0.2, 0.6 and 0.7 leave a sum of 1.5, which becomes 0.5 with a count of 3. An
    // open day with a count of 0 can come from the storage content file; it gets 0.5 instead of a
    // division by zero.
    own([&](int r, int c) { ssd[r][c] = count >= 1 ? ssd[r][c] / count : 0.5; });
    // Closing the day keeps the following night steps from dividing the mean again.
    ssdDayOpen = false;
  }
}

// ---------------------------------------------------------------- one cell

etcell::PMLayer verdunstungsmodellklasse::LayerOf(int r, int c, int n) const {
  const auto k = static_cast<std::size_t>(n);
  etcell::PMLayer l;
  bool above = false;
  // Layer 1 is the uppermost. A layer counts as top when no layer with a smaller number has a land
  // use in this cell, so layer 2 can be the top one.
  for (int m = 1; m < n && !above; ++m) above = landuse[static_cast<std::size_t>(m)][r][c] != domain.nodata;
  l.top = !above;
  // The test for the last layer has to come first: it stops the evaluation before lai[k + 1] would
  // reach past the last layer.
  l.lowest = n == layerCount || layerCount == 1 || lai[k + 1][r][c] == domain.nodata;
  l.lai = lai[k][r][c];
  l.cover = cover[k][r][c];
  l.rsc = canopyResistance[k][r][c];
  l.rsi = interceptionResistance[k][r][c];
  l.z0 = roughness[k][r][c];
  l.rse = evaporationResistance[r][c];
  if (layerCount >= 2 && multilayerLanduse) {
    const int type = Truncated(multilayerLanduse[r][c]);
    // A type outside the table, such as a negative nodata value, leaves extinction and laiScale at
    // the defaults of PMLayer.
    if (type >= 1 && type < static_cast<int>(multilayer.size())) {
      l.extinction = multilayer[static_cast<std::size_t>(type)]->k_extinct;
      l.laiScale = multilayer[static_cast<std::size_t>(type)]->LAI_scale;
    }
  }
  // Water replaces just the lowest layer; plants above it keep their own values. Leaf area, cover
  // and canopy resistance become zero, and the roughness is that of open water.
  if (l.lowest && LakeCell(r, c)) {
    l.openWater = true;
    l.lai = l.cover = l.rsc = 0;
    l.z0 = openWaterRoughness;
  }
  return l;
}

etcell::PMPart verdunstungsmodellklasse::PartOf(int r, int c, bool day, double share, double t, double sunshineValue,
                                                double netShortwave, double netRadiationValue) const {
  etcell::PMPart p;
  p.day = day;
  p.share = share;
  p.t = t;
  // Without a vapour grid, the pressure follows from the relative humidity, a fraction, at this
  // part's own temperature. Day and night then differ in vapour as soon as their temperatures do.
  p.vapour = vapour ? vapour[r][c] : etcell::SaturationVapourPressure(t) * humidity[r][c];
  p.pressure = Pressure(r, c, t);
  p.wind = wind[r][c];
  p.sunshine = sunshineValue;
  p.netShortwave = netShortwave;
  p.netRadiation = netRadiationValue;
  return p;
}

void verdunstungsmodellklasse::PenmanMonteithCell(int r, int c, const StepState& s, double t, double nightT,
                                                  double sunshineValue, double netShortwave,
                                                  double netRadiationValue) {
  double& pot0 = Layer(kPotTranspiration, 0)[r][c];
  double& pie0 = Layer(kPotInterception, 0)[r][c];
  double& soil = Grid(kPotentialEvaporation)[r][c];
  // The soil evaporation is not reset here although it is added to below; CellStep has set it to 0
  // before the call.
  pot0 = pie0 = 0;
  Layer(kRealTranspiration, 0)[r][c] = 0;
  // Declared outside the loop because each layer's call hands energy and ra on to the layer below.
  // Day and night have a carry each, so the two parts do not mix.
  etcell::PMCarry dayCarry, nightCarry;
  double laiAbove = 0;
  const bool withNight = s.nightShare >= kMinimumShare, withDay = s.dayShare >= kMinimumShare;
  for (int n = 1; n <= layerCount; ++n) {
    const auto k = static_cast<std::size_t>(n);
    double& pot = Layer(kPotTranspiration, n)[r][c];
    double& pie = Layer(kPotInterception, n)[r][c];
    if (landuse[k][r][c] == domain.nodata) {
      pot = pie = 0;
      continue;
    }
    if (n > 1 && lai[k - 1][r][c] != domain.nodata) laiAbove += lai[k - 1][r][c];
    etcell::PMLayer layer = LayerOf(r, c, n);
    layer.laiAbove = laiAbove;
    etcell::PMResult night, day;
    if (withNight)
      night = etcell::PenmanMonteith(
          layer, PartOf(r, c, false, s.nightShare, nightT, sunshineValue, netShortwave, netRadiationValue), pm,
          nightCarry);
    if (withDay)
      day = etcell::PenmanMonteith(
          layer, PartOf(r, c, true, s.dayShare, t, sunshineValue, netShortwave, netRadiationValue), pm, dayCarry);
    // The floor applies to the sum of both parts, so a negative night lowers the day: 2.0 and -0.3
    // give 1.7, while 0.1 and -0.3 give 0.
    pot = std::max(0.0, day.transpiration + night.transpiration);
    pie = std::max(0.0, day.interception + night.interception);
    soil += day.soilEvaporation + night.soilEvaporation;
    Layer(kRealTranspiration, n)[r][c] = 0;
    pot0 += pot;
    pie0 += pie;
  }
  // Layer 0 of the transpiration is the cell's total potential and includes the soil; layer 0 of
  // the interception is the sum of its layers alone.
  pot0 += soil;
}

void verdunstungsmodellklasse::CellStep(int r, int c, const StepState& s) {
  if (!IsComputed(r, c)) {
    // Cells outside the basin, of other processes and of non-master units all become nodata here.
    // CopyFromMasters replaces it for the units, so it has to run before the statistics.
    for (int n = 0; n <= layerCount; ++n)
      Layer(kPotTranspiration, n)[r][c] = Layer(kPotInterception, n)[r][c] = domain.nodata;
    return;
  }
  double** ssd = Grid(kSsdTemp);
  double t = temperature ? temperature[r][c] : 0.0;
  double sunshineValue = 0, corrected = 0, netShortwave = 0, cloud = etcell::kNightCloudiness, relative = 0;
  if (s.night) {
    // At night the store holds the mean of the past lit steps. Corrected radiation and net
    // shortwave stay 0, and the cloudiness keeps its night constant.
    sunshineValue = ssd[r][c];
  } else {
    // With both grids the clear-sky sum is not needed, and PotentialEvapotranspiration has not run
    // SunSubSteps, so there are no sun positions to sum.
    const bool bothGrids = radiation && sunshine;
    const double clearSky =
        bothGrids || s.subSteps == 0
            ? 0.0
            : etcell::ClearSkyRadiation(cosZenith.data(), s.subSteps, s.subStepHours, s.tau, Pressure(r, c, t));
    etcell::Sky sky;
    // Measured sunshine has precedence; radiation is turned into sunshine just when no sunshine
    // grid exists.
    if (sunshine)
      sky = etcell::SkyFromSunshine(sunshine[r][c], settings.a);
    else if (radiation)
      sky = etcell::SkyFromRadiation(radiation[r][c], clearSky, settings.cs, r0);
    sunshineValue = sky.sunshine;
    relative = sky.relative;
    const bool withFactor = radiationCorrectionGrid != nullptr;
    const double f = withFactor ? radiationCorrectionGrid[r][c] : 1.0;
    if (radiation) {
      corrected = radiation[r][c];
      if (withFactor) {
        corrected = etcell::CorrectedRadiation(corrected, sunshineValue, settings.a[0], f);
        // The input grid itself is changed, and PenmanMonteithCell later gets this corrected
        // value. A second pass over the same input would apply the factor twice.
        radiation[r][c] = corrected;
      }
    } else {
      corrected = etcell::ModelledRadiation(clearSky, sky, settings.a, f, withFactor);
    }
    ssd[r][c] += sunshineValue;
    // The limit comes after the grid was written back, so it acts on the net shortwave and the
    // corrected radiation grid, not on the radiation grid.
    corrected = std::min(corrected, s.radiationLimit);
    const double a = LakeCell(r, c) ? openWaterAlbedo : (albedo ? albedo[r][c] : 0.0);
    netShortwave = (1 - a) * corrected;
    cloud = etcell::Cloudiness(relative);
  }
  Grid(kCorrectedRadiation)[r][c] = corrected;
  Grid(kCloudiness)[r][c] = cloud;
  // These grids are cleared before the method is chosen: Penman-Monteith adds its soil evaporation
  // to the zero, and the other methods leave it at zero.
  Grid(kPotentialEvaporation)[r][c] = 0;
  Grid(kRealEvaporation)[r][c] = 0;
  Grid(kSnowEvaporation)[r][c] = 0;

  double etp = 0;
  switch (method) {
    case kPenmanMonteith: {
      double nightT = nightTemperature[r][c];
      if (s.longStep) {
        // The day and the night temperature of the step, A_T apart.
        const double spread = relative * s.amplitude * std::exp(-elevation[r][c] / settings.elevationScale);
        // With a spread of 6 and a day part of 0.4, the day becomes 2.4 warmer and the night 3.6
        // colder. In a night step relative is 0, so nothing is shifted.
        const double dayPart = settings.dayFraction + s.annual;
        t += dayPart * spread;
        writableTemperature[r][c] = t;
        nightT -= (1 - dayPart) * spread;
        writableNightTemperature[r][c] = nightT;
      }
      PenmanMonteithCell(r, c, s, t, nightT, sunshineValue, netShortwave, radiation ? radiation[r][c] : 0.0);
      // Returns at once because all layers are filled; the code after the switch would overwrite
      // layers 0 and 1 with a single value.
      return;
    }
    case kHamon:
      etp = etcell::Hamon(etcell::HamonFactor(settings.hamon, s.day, s.month, s.daysInMonth), s.dayShare, t, timeStep);
      break;
    case kWendling:
      etp = etcell::Wendling(corrected, albedo[r][c], settings.coastFactor, t, timeStep);
      break;
    case kHaude: {
      const double es = etcell::HaudeSaturation(t);
      const double deficit = humidity ? 1 - humidity[r][c] : etcell::DeficitFromVapour(vapour[r][c], es);
      etp = etcell::Haude(settings.haude[static_cast<std::size_t>(s.month)], es, deficit, timeStep);
      break;
    }
    default:
      etp = Layer(kPotTranspiration, 0)[r][c];  // no method: layer 0 as it is
      break;
  }
  etp = std::max(etp, 0.0);
  // The simpler methods give one value for the cell, without a split into layers or soil. It goes
  // to the total and to layer 1, as transpiration and as interception potential alike; deeper
  // layers are not written.
  for (int n = 0; n <= 1; ++n) {
    Layer(kPotTranspiration, n)[r][c] = etp;
    Layer(kPotInterception, n)[r][c] = etp;
    Layer(kRealTranspiration, n)[r][c] = 0;
  }
}

// Computes one layer for a caller that keeps the carried values itself. Layers must be called from
// top to bottom with the same references, since energy and ra go in from the layer above and come
// out for the next.
double verdunstungsmodellklasse::PenmanMonteithLayer(int n, int r, int c, int dayFlag, double& soilEvaporation,
                                                     double t, double share, double& interception, double& ra,
                                                     double& nightEnergy, double& dayEnergy, double sunshineValue,
                                                     double netShortwave, double leafAreaAbove) {
  etcell::PMLayer layer = LayerOf(r, c, n);
  layer.laiAbove = leafAreaAbove;
  // Energy is kept apart for day and night, but ra is a single reference, so the caller must
  // supply the one that belongs to the part asked for.
  double& energy = dayFlag ? dayEnergy : nightEnergy;
  etcell::PMCarry carry{energy, ra};
  const etcell::PMResult result = etcell::PenmanMonteith(
      layer, PartOf(r, c, dayFlag != 0, share, t, sunshineValue, netShortwave, radiation ? radiation[r][c] : 0.0), pm,
      carry);
  energy = carry.energy;
  ra = carry.ra;
  soilEvaporation = result.soilEvaporation;
  interception = result.interception;
  return result.transpiration;
}

// ---------------------------------------------------------------- after the cell loop

std::vector<UnitField> verdunstungsmodellklasse::UnitFields(bool withSnow) {
  // The potentials are in both lists because the snow evaporation reduces them again after the
  // first copy. The rest depends on the stage: snow grids after the snow, radiation and cloudiness
  // after the potentials.
  std::vector<UnitField> fields;
  for (int n = 0; n <= layerCount; ++n) {
    fields.push_back({.grid = Layer(kPotTranspiration, n)});
    fields.push_back({.grid = Layer(kPotInterception, n)});
  }
  fields.push_back({.grid = Grid(kPotentialEvaporation)});
  if (withSnow) {
    fields.push_back({.grid = Grid(kSnowEvaporation)});
    fields.push_back({.grid = snowStorageGrid});
    if (glacierSnowEvaporation) fields.push_back({.grid = glacierSnowEvaporation});
    if (glacierSnowStorage) fields.push_back({.grid = glacierSnowStorage});
  } else {
    fields.push_back({.grid = Grid(kCorrectedRadiation)});
    fields.push_back({.grid = Grid(kCloudiness)});
  }
  return fields;
}

void verdunstungsmodellklasse::CopyFromMasters(bool withSnow) {
  if (!masterHruGrid || !hruGrid || !hruList) return;
  CopyUnitMasters(UnitFields(withSnow), zoneGrid);
}

void verdunstungsmodellklasse::PotentialStatistics(const Date& date) {
  std::vector<std::pair<ModelStatistic*, double**>> add;
  for (int n = 0; n <= layerCount; ++n) {
    // Other methods put the same value into layers 0 and 1, so summing layer 0 is enough. The
    // tables of the deeper layers are still finished below.
    if (n > 0 && method != kPenmanMonteith) break;
    for (Family f : {kPotTranspiration, kPotInterception})
      if (layers[f][static_cast<std::size_t>(n)].statistic.Active())
        add.emplace_back(&layers[f][static_cast<std::size_t>(n)].statistic, Layer(f, n));
  }
  for (Single s : {kPotentialEvaporation, kCorrectedRadiation, kCloudiness})
    if (single[s].statistic.Active()) add.emplace_back(&single[s].statistic, Grid(s));
  // The statistics side by side, each zone of each on a thread of its own,
  // summing its own cells in row and column order: the sums of one thread.
  if (!add.empty())
    zonecells::ParallelZoneSums(OwnZoneCells(), static_cast<int>(add.size()),
                                [&](int task, int zone, std::span<const zonecells::Cell> cells) {
                                  const auto& [statistic, grid] = add[static_cast<std::size_t>(task)];
                                  const zonalstatistic& table = *statistic->table;
                                  // The sums are built in a local copy and stored once at the end;
                                  // each task and zone pair writes its own record, so the threads
                                  // need no lock.
                                  zonerecord sums = table.Zone(zone);
                                  // A layer the cell does not have holds 0.
                                  for (const auto [r, c] : cells) table.AddTo(sums, r, c, grid[r][c], 1.0);
                                  table.Zone(zone) = sums;
                                });
  for (int n = 0; n <= layerCount; ++n)
    for (Family f : {kPotTranspiration, kPotInterception})
      layers[f][static_cast<std::size_t>(n)].statistic.table->FinishStep(date, 1);
  for (Single s : {kPotentialEvaporation, kCorrectedRadiation, kCloudiness})
    single[s].statistic.table->FinishStep(date, 1);
  for (int n = 0; n <= layerCount; ++n) {
    OutputGrid(layers[kPotTranspiration][static_cast<std::size_t>(n)].index, 1, 0);
    OutputGrid(layers[kPotInterception][static_cast<std::size_t>(n)].index, 1, 0);
  }
  OutputGrid(single[kPotentialEvaporation].index, 1, 0);
}

void verdunstungsmodellklasse::PotentialEvapotranspiration(const Date& date) {
  if (moduleSwitch == 0) return;
  currentDay = date.day;
  currentMonth = date.month;
  currentYear = date.year;
  // The cast drops fractions: hour 12 with a shift of 0.5 stays 12.
  currentHour = static_cast<std::int64_t>(static_cast<double>(date.hour) + timeShift);
  WriteProgressLine("pot. evaptranspir.", date);

  StepState s;
  s.day = date.day;
  s.month = date.month;
  s.year = date.year;
  s.daysInMonth = DaysInMonth(date.year, date.month);
  for (int n = 0; n <= layerCount; ++n)
    for (Family f : {kPotTranspiration, kPotInterception})
      layers[f][static_cast<std::size_t>(n)].statistic.table->ResetZones();
  for (Single k : {kPotentialEvaporation, kCorrectedRadiation, kCloudiness}) single[k].statistic.table->ResetZones();

  // Has to come before the shares and the night flag are read, as SunSubSteps, StartDay and the
  // radiation limit all build on them.
  DaylightFraction();
  s.dayShare = dayFraction;
  s.nightShare = nightFraction;
  s.night = nightFlag != 0 || method == kHamon || method == kHaude;
  if (!s.night && !(radiation && sunshine)) SunSubSteps(s);
  StartDay(s);
  // The limit grows with the lit hours: a fully lit step of 60 minutes allows the hourly rate
  // once, a day with a share of 0.5 allows it 12 times.
  s.radiationLimit = etcell::kMaximumRadiationRate * timeStep / 60.0 * s.dayShare;
  s.longStep = timeStep > kHalfDay;
  if (s.longStep && method == kPenmanMonteith) {
    s.amplitude = etcell::DailyAmplitude(settings.amplitude, s.day, s.month, s.daysInMonth);
    const int doy = DayOfYear(date);
    // The cosine is near 1 at the turn of the year and near -1 around day 183, so a positive
    // variability raises the day part in January and lowers it in July.
    s.annual = settings.dayFractionVariability * std::cos(2 * pi * doy / 365);
  }

  // Runs over all columns, not just the valid ones as StartDay does, because CellStep also has to
  // put nodata into the cells outside.
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c) CellStep(r, c, s);
  });
  CopyFromMasters(false);
  PotentialStatistics(date);
}
