// One interpolation step: date check, scenarios, method inputs of the step,
// the parallel cell loop with its post-processing, the copy of hydrologic
// response units, the zonal statistic; the elevation regression of the step
// and the output of the result grid.
#include <algorithm>
#include <atomic>
#include <cmath>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/signals.h"
#include "grids/zonestat.h"
#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_detail.h"
#include "meteo/regression.h"
#include "meteo/thiessen.h"

namespace {

constexpr double kNotGiven = -9998;  // settings at or below it were not given

int ThreadCount() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

int ThreadNumber() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

bool InParallelRegion() {
#ifdef _OPENMP
  return omp_in_parallel() != 0;
#else
  return false;
#endif
}

}  // namespace

// ---------------------------------------------------------------- the step

void meteointerpol::Interpolate(const Date& date) {
  CheckDate(date);
  if (!InParallelRegion()) WriteProgressLine(date);
  if (settings.SzenUse == 1) UpdateScenario();
  PrepareUniformValue();
  WarnNoValidStationValue(date);
  if ((settings.method == 7 || settings.method == 8) && !uniformStep) ComputeSplineFields();
  if (settings.method == 9) ReadMethod9Grid();
  if (statistic) statistic->ResetZones();
  const long withoutStation = CellLoop();
  WarnNoStationInRadius(CountsCellsOutOfReach() ? CellsOutOfReach(withoutStation) : withoutStation, date);
  if (CopiesHruMasters()) CopyHruMastersAndAddStatistics();
  if (!statisticDeferred) FinishStatistic(date);
}

void meteointerpol::SumStatistic() {
  if (!statisticDeferred || !BooksStatistic() || TakesPassTotals()) return;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) AddRowToStatistic(r);
  KeepPassTotals();
}

// A step whose own cells all hold 0 adds 0 to every zone's value sum, which
// stays the 0 of its reset: the zones take the counts and weights of a pass
// over every row, kept from the last one.
bool meteointerpol::TakesPassTotals() {
  if (!zeroStep || passTotals.size() != statZones.size() || !statistic->IsActive())
    return false;
  for (std::size_t z = 0; z < statZones.size(); ++z) {
    statZones[z].weightSum = passTotals[z].weightSum;
    statZones[z].cellWeightSum = passTotals[z].cellWeightSum;
  }
  return true;
}

// Kept where every weight is finite: then 0 times any of them is 0.
void meteointerpol::KeepPassTotals() {
  const bool finite = std::all_of(statZones.begin(), statZones.end(),
                                  [](const zonerecord& z) { return std::isfinite(z.cellWeightSum); });
  if (finite && statistic->IsActive())
    passTotals = statZones;
  else
    passTotals.clear();
}

void meteointerpol::FinishStatistic(const Date& date) {
  if (statistic) statistic->FinishStep(date, 1);
}

double meteointerpol::StatisticCells() const {
  if (!statisticDeferred || !BooksStatistic() || domain.lastRow < domain.firstRow) return 0;
  return static_cast<double>(domain.lastRow - domain.firstRow + 1) * parloop::RowCells();
}

void meteointerpol::CheckDate(const Date& date) const {
  if (date == CurrentDate()) return;
  *diag << "FATAL: -----------------------------------------------------------------------------\nerror in date "
           "columns of "
        << name << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
        << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h\n\nbut in " << name << ":\n"
        << currentDay << "." << currentMonth << "." << currentYear << " " << currentHour
        << ". h\n\n-----------------------------------------------------------------------------\n";
  // Where the input's record comes from, to find the row that is off.
  if (const std::string source = RecordSource(); !source.empty())
    *diag << "the record of " << name << " in use is that of " << source << "\n";
  if (stepDateSource && stepDateSource != this) {
    if (const std::string source = stepDateSource->RecordSource(); !source.empty())
      *diag << "the step's date is that of the record of " << stepDateSource->name << " in use, " << source << "\n";
  }
  *diag << "[end-entry]";
  throw kRecordDateMismatch;
}

void meteointerpol::WriteProgressLine(const Date& date) {
  const std::int64_t n = logInterval;
  const std::int64_t stepEnd = date.hour + static_cast<std::int64_t>(timestep::Hours(timeStep));
  if (n > 1 && stepEnd % n != 0) return;
  LogProgressLine(name, date, settings.SzenUse == 1 ? "using scenarios!" : "");
}

// The shortcut of a step in which all valid values of station file 1 are
// equal: computed from the values as they are now, after any correction of
// the station precipitation.
void meteointerpol::PrepareUniformValue() {
  uniformStep = false;
  if (stationFileCount < 1 || settings.method == 2 || settings.method == 9 || settings.method == 10) return;
  const StationData& s = stations[0];
  uniformStep = meteo::AllValidValuesEqual(s.value.data(), s.Count(), settings.nodataValue);
  uniformStation = -1;
  for (int i = 0; i < s.Count() && uniformStation < 0; ++i)
    if (meteo::IsValidStationValue(s.value[static_cast<std::size_t>(i)], settings.nodataValue)) uniformStation = i;
}

namespace {

bool AnyValidValue(const std::vector<double>& values, double nodataValue) {
  return std::any_of(values.begin(), values.end(),
                     [nodataValue](double v) { return meteo::IsValidStationValue(v, nodataValue); });
}

}  // namespace

// A station file of the step without any valid value leaves every cell
// without a value: the cells get the lower replacement (method 10: the
// regression has nothing to fit and the cells keep what they hold). Said
// once per step and counted for the end of the run.
void meteointerpol::WarnNoValidStationValue(const Date& date) {
  const int m = settings.method;
  if (!meteo::UsesStationFiles(m)) return;
  const int files = m == 6 ? stationFileCount : std::min(stationFileCount, 1);
  for (int f = 0; f < files; ++f) {
    const std::vector<double>& values = stations[static_cast<std::size_t>(f)].value;
    if (AnyValidValue(values, settings.nodataValue)) continue;
    const std::string& file = settings.stationFile[static_cast<std::size_t>(f)];
    *diag << "WARNING: no valid station value for " << name << " at " << date.day << "." << date.month << "."
          << date.year << " " << date.hour << ". h (" << file;
    if (values.empty())
      *diag << " holds no station";
    else
      *diag << ": no value from " << -settings.nodataValue << " to " << settings.nodataValue;
    *diag << ")";
    if (m != 10) *diag << ": every cell gets the lower replacement " << settings.lowerReplacement;
    *diag << "[end-entry]";
    if (stepsWithoutStationValue++ == 0) firstStepWithoutStationValue = date;
    return;
  }
}

void meteointerpol::UpdateScenario() {
  if (settings.SzenMeth != 5 && settings.SzenMeth != 6) {
    UpdateScenarioTable();
    return;
  }
  if (currentMonth == scenarioMonth) return;
  const std::string& file = settings.scenarioGrids[static_cast<std::size_t>(currentMonth - 1)];
  ReleaseGrid(scenarioGridIndex);
  scenarioGrid.reset();
  ReadGrid(file, scenarioGrid,
           GridReadOptions{.allocate = true, .verbose = true, .fillValue = domain.nodata, .keepWholeOnRoot = true});
  RegisterGrid(scenarioGridIndex, file, scenarioGrid.data(), nullptr, 1, "scenariogrid_" + name, 0,
               scenarioGrid.firstRow(), scenarioGrid.lastRow());
  scenarioMonth = static_cast<long>(currentMonth);
}

void meteointerpol::UpdateScenarioTable() {
  for (auto& row : settings.scenarioTable)
    row[14] = meteo::DayWeightedScenario(&row[2], static_cast<long>(currentDay), static_cast<long>(currentMonth),
                                         static_cast<long>(currentYear));
}

double meteointerpol::ScenarioValue(int row, int column, double x, double y) const {
  const meteo::MeteoSettings& s = settings;
  if (s.SzenMeth == 5 || s.SzenMeth == 6) {
    // A cell outside the rows this process holds gets the neutral value.
    if (!scenarioGrid || row < scenarioGrid.firstRow() || row > scenarioGrid.lastRow())
      return s.SzenMeth == 6 ? 0.0 : 1.0;
    return scenarioGrid[row][column];
  }
  if (s.SzenNum < 1) return 0;
  double best = 1e15;
  double value = 0;
  for (const auto& r : s.scenarioTable) {
    const double d = (r[0] - x) * (r[0] - x) + (r[1] - y) * (r[1] - y);
    if (d <= best) {
      best = d;
      value = r[14];
    }
  }
  return value;
}

void meteointerpol::ComputeSplineFields() {
  meteo::TSplines& splines = *methodData->splines;
  splines.ComputeField(View(stations[0]), settings.nodataValue, result.data());
  if (settings.method == 8) splines.ComputeField(View(stations[1]), settings.nodataValue, secondSpline.data());
}

void meteointerpol::ReadMethod9Grid() {
  std::string file = currentGridName;
  if (file == "-9999") {
    if (lastValidGridName.empty()) {
      *diag << "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
               "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
               "only)"
            << "[end-entry]";
      throw kNoValidGridName;
    }
    file = lastValidGridName;
  } else {
    lastValidGridName = file;
  }
  DefaultCtrlC();
  try {
    ReadGrid(file, result, GridReadOptions{.fillValue = domain.nodata, .keepWholeOnRoot = true});
  } catch (...) {
    RearmCtrlC();
    throw;
  }
  RearmCtrlC();
}

// ---------------------------------------------------------------- the cell loop

long meteointerpol::CellLoop() {
  const int workSize = std::max(StationCount(1), 0) + 1;
  const auto threads = static_cast<std::size_t>(ThreadCount());
  if (workBuffers.size() < threads) workBuffers.resize(threads);
  for (auto& w : workBuffers)
    if (w.size() < static_cast<std::size_t>(workSize)) w.assign(static_cast<std::size_t>(workSize), 0.0);
  const bool hruOn = masterHruGrid != nullptr;
  // The Domain's values the loop tests on every cell, held in locals: a store
  // to the result row may alias a double of the Domain, which would otherwise
  // be loaded again after each cell.
  const double nodata = domain.nodata;
  double** const owners = domain.mpiRegionsGrid;
  const double rank = domain.mpiRank;
  std::atomic<long> cellsWithoutStation{0};
  // The stations' reach of this step for the inverse distance of the cells
  // (the values stay as they are through the loop); none outside it.
  const meteo::StationReach reach =
      meteo::ReachOf(View(stations[0]), idw, settings.anisotropyRatio < 1);
  // Methods 1, 3 and 11 weight station file 1 at every cell: the weights are
  // kept from step to step while its stations and their valid values stay.
  const int m = settings.method;
  const auto keptCells = static_cast<std::size_t>(std::max(domain.lastRow - domain.firstRow + 1, 0)) *
                         static_cast<std::size_t>(domain.ncols + 1);
  const bool keepsWeights =
      !uniformStep && (m == 1 || m == 3 || m == 11) && keptWeights.BeginStep(View(stations[0]), idw, keptCells);
  struct StepScope {
    meteointerpol& of;
    ~StepScope() {
      of.stepReach = nullptr;
      of.stepWeights = nullptr;
    }
  } stepScope{*this};
  stepReach = &reach;
  stepWeights = keepsWeights ? &keptWeights : nullptr;
  using KeptUse = meteo::KeptResults::Use;
  const KeptUse kept = KeptResultsOfStep(keepsWeights, keptCells);
  const auto cellsPerRow = static_cast<std::size_t>(domain.ncols + 1);
  // A step whose valid values of file 1 are all equal gives every cell that
  // value (method 12 carries it to the cell's elevation): post-processed once
  // unless a scenario or a scaling grid differs by cell.
  const bool oneResult = uniformStep && m != 12 && settings.SzenUse != 1 && !scalingGrid;
  const double uniformResult =
      oneResult ? PostProcess(0, 0,
                              uniformStation < 0 ? meteo::MissingMarker(settings.nodataValue)
                                                 : stations[0].value[static_cast<std::size_t>(uniformStation)])
                : 0.0;
  // Methods 1, 3 and 11 on kept weights without a scenario or a scaling
  // grid: what CellValue, CellIdw and PostProcess do for such a cell, their
  // branches decided once for the step and the settings held in locals.
  const bool keptIdwCells = keepsWeights && settings.SzenUse != 1 && !scalingGrid;
  const meteo::ScaleLimits limits = meteo::LimitsOf(settings);
  const double nd = settings.nodataValue;
  const meteo::RegressionSet profile = regression;
  const bool combines = (m == 3 || m == 11) && meteo::IsValidStationValue(regression.a1, nd);
  const double* const stationValues = stations[0].value.data();
  const auto keptIdwCell = [&](int r, int c, std::size_t cell, bool& noStation) {
    double v = keptWeights.IsKept(cell) ? keptWeights.Mean(cell, stationValues)
                                        : CellIdw(r, c, coordX[r][c], coordY[r][c], cellX[r][c], cellY[r][c], nullptr);
    noStation = !meteo::IsValidStationValue(v, nd);
    if (combines) {
      const double z = elevation ? elevation[r][c] : 0.0;
      v = CombineIdwRegression(v, meteo::EvaluateRegression(profile, nd, nodata, coordX[r][c], coordY[r][c], z));
    }
    return meteo::ScaleAndLimitValid(limits, nd, v);
  };
  const auto row = [&](int r) {
    double* weights = workBuffers[static_cast<std::size_t>(ThreadNumber())].data();
    const ColumnRange columns = domain.ValidColumnRange(r);
    const double* zones = zoneGrid ? zoneGrid[r] : nullptr;
    const double* owner = owners ? owners[r] : nullptr;
    const double* master = hruOn ? masterHruGrid[r] : nullptr;
    double* out = result[r];
    const std::size_t rowCell = static_cast<std::size_t>(r - domain.firstRow) * cellsPerRow;
    long withoutStation = 0;
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsOwnCellOfRow(zones, owner, c, nodata, rank) || (master && master[c] == nodata)) {
        out[c] = nodata;
        continue;
      }
      if (oneResult) {
        out[c] = uniformResult;
        continue;
      }
      const std::size_t cell = rowCell + static_cast<std::size_t>(c);
      if (kept == KeptUse::kTake) {
        out[c] = keptResults.Result(cell);
        if (keptResults.WithoutStation(cell)) ++withoutStation;
        continue;
      }
      bool keep = false, noStation = false;
      if (keptIdwCells) {
        out[c] = keptIdwCell(r, c, cell, noStation);
        if (noStation) ++withoutStation;
        if (kept == KeptUse::kKeep) keptResults.Keep(cell, out[c], noStation);
        continue;
      }
      const double v = CellValue(r, c, weights, keep, noStation);
      if (noStation) ++withoutStation;
      if (!keep) out[c] = PostProcess(r, c, v);
      if (kept == KeptUse::kKeep) keptResults.Keep(cell, out[c], noStation);
    }
    if (withoutStation > 0) cellsWithoutStation += withoutStation;
  };
  // Without response units to copy, a row's results are final when its cells
  // are done: the statistic takes the rows in their order beside the loop
  // (unless the caller sums it after, SumStatistic).
  // Every own cell holds 0 (with response units an own cell may be left without a value).
  zeroStep = oneResult && uniformResult == 0.0 && !hruOn;
  if (BooksStatistic() && !CopiesHruMasters() && !statisticDeferred && !TakesPassTotals()) {
    ParallelRowsInOrder(domain.firstRow, domain.lastRow, row, [&](int r) { AddRowToStatistic(r); });
    KeepPassTotals();
  } else {
    ParallelRows(domain.firstRow, domain.lastRow, row);
  }
  if (kept == KeptUse::kKeep) keptResults.Kept();
  return cellsWithoutStation;
}

// How the cell loop of this step uses the kept results. Only the results
// that depend on nothing but the kept weights (the stations' positions and
// the validity of their values, the settings and the cells as in the step
// before), the values of station file 1 and the elevation profile, over the
// grids of the set-up, are kept: not those of a scenario or a scaling grid,
// which change with the date and between steps.
meteo::KeptResults::Use meteointerpol::KeptResultsOfStep(bool keepsWeights, std::size_t cells) {
  if (!keepsWeights || settings.SzenUse == 1 || scalingGrid) {
    keptResults.Forget();
    return meteo::KeptResults::Use::kNone;
  }
  return keptResults.BeginStep(stations[0].value, regression, cells);
}

bool meteointerpol::CountsCellsOutOfReach() const {
  const int m = settings.method;
  return searchRadiusWarning != 0 && (m == 1 || m == 3 || m == 11);
}

// The cells of this process (those the loop computes) without a valid
// station within the search radius. A step that was interpolated counted
// them in its loop (counted); a step whose values are all equal was not, and
// takes the count of the last step with the same valid stations, or counts
// them here. A step without any valid value is warned of as such, not as
// out of reach.
long meteointerpol::CellsOutOfReach(long counted) {
  const StationData& s = stations[0];
  const auto count = static_cast<std::size_t>(s.Count());
  const bool same = reachPattern.size() == count &&
                    std::equal(s.value.begin(), s.value.end(), reachPattern.begin(), [&](double v, char valid) {
                      return meteo::IsValidStationValue(v, settings.nodataValue) == (valid != 0);
                    });
  if (!same) {
    reachPattern.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      reachPattern[i] = meteo::IsValidStationValue(s.value[i], settings.nodataValue) ? 1 : 0;
    reachPatternCells = -1;
  }
  if (!uniformStep) {
    reachPatternCells = counted;
    return counted;
  }
  if (uniformStation < 0) return 0;
  if (reachPatternCells >= 0) return reachPatternCells;
  const bool hruOn = masterHruGrid != nullptr;
  std::atomic<long> outOfReach{0};
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    double* weights = workBuffers[static_cast<std::size_t>(ThreadNumber())].data();
    const ColumnRange columns = domain.ValidColumnRange(r);
    long cells = 0;
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsOwnCell(r, c) || (hruOn && masterHruGrid[r][c] == domain.nodata)) continue;
      if (!meteo::IsValidStationValue(IdwAt(0, coordX[r][c], coordY[r][c], cellX[r][c], cellY[r][c], weights),
                                      settings.nodataValue))
        ++cells;
    }
    if (cells > 0) outOfReach += cells;
  });
  reachPatternCells = outOfReach;
  return reachPatternCells;
}

bool meteointerpol::CopiesHruMasters() const {
  return masterHruGrid != nullptr && hruGrid != nullptr && hruList != nullptr;
}

bool meteointerpol::BooksStatistic() const { return statistic && domain.HasZoneTable(); }

// The own cells of a row into the statistic, each as AddValue adds it: the
// statistic is a plain zonalstatistic, so its zones take the cells directly,
// without a virtual call per cell, a run of cells of one zone at a time.
void meteointerpol::AddRowToStatistic(int r) {
  const zonalstatistic& s = *statistic;
  if (!s.IsActive()) return;
  const ColumnRange columns = domain.ValidColumnRange(r);
  const double* zones = zoneGrid[r];
  const double* owner = domain.mpiRegionsGrid ? domain.mpiRegionsGrid[r] : nullptr;
  const double* values = result[r];
  const double nodata = domain.nodata;
  const double rank = domain.mpiRank;
  const int* zoneIndex = domain.zoneIndex.data();
  s.AddRowRuns(r, columns.first, columns.last, values, [&](int c) {
    return IsOwnCellOfRow(zones, owner, c, nodata, rank) ? zoneIndex[static_cast<std::size_t>(zones[c])] : -1;
  });
}

double meteointerpol::IdwAt(int file, double x, double y, double xr, double yr, double* weights) const {
  const meteo::StationView s = View(stations[static_cast<std::size_t>(file)]);
  const meteo::StationReach* reach = file == 0 ? stepReach : nullptr;
  if (settings.anisotropyRatio < 1) return meteo::InverseDistanceAnisotropic(s, idw, xr, yr, weights, reach);
  return meteo::InverseDistance(s, idw, x, y, weights, reach);
}

// The inverse distance of station file 1 at a cell of the cell loop: from
// the cell's kept weights where the step keeps them.
double meteointerpol::CellIdw(int r, int c, double x, double y, double xr, double yr, double* weights) const {
  if (!stepWeights) return IdwAt(0, x, y, xr, yr, weights);
  const std::size_t cell = static_cast<std::size_t>(r - domain.firstRow) * static_cast<std::size_t>(domain.ncols + 1) +
                           static_cast<std::size_t>(c);
  double* kept = stepWeights->Weights(cell);
  if (stepWeights->IsKept(cell)) return stepWeights->Mean(cell, stations[0].value.data());
  const double v = IdwAt(0, x, y, xr, yr, kept);
  stepWeights->Keep(cell);
  return v;
}

double meteointerpol::CombineIdwRegression(double idwValue, double regressionValue) const {
  const double nd = settings.nodataValue;
  if (!meteo::IsValidStationValue(idwValue, nd)) return regressionValue;
  if (!meteo::IsValidStationValue(regressionValue, nd)) return idwValue;
  return settings.idwFraction * idwValue + (1 - settings.idwFraction) * regressionValue;
}

double meteointerpol::LapseRateValue(const meteo::StationView& s, double x, double y, double z) const {
  const meteo::MeteoSettings& p = settings;
  const double inversion = p.fixUpperLapseRate > kNotGiven ? p.inversionHeight : -9999.0;
  return meteo::NearestStationWithLapseRate(s, p.nodataValue, x, y, z, p.lapseRate, inversion,
                                            p.fixUpperLapseRate, p.pType);
}

// One warning per step for the cells of methods 1, 3 and 11 without a
// station within the search radius, with their number over all processes,
// and the steps counted for the end of the run. Every process takes part in
// the sum (the switch and the method are the same on all); process 0 writes
// the line and counts.
void meteointerpol::WarnNoStationInRadius(long cells, const Date& date) {
  if (!CountsCellsOutOfReach()) return;
  parallel::ReduceSumLongs(&cells, 1);
  if (domain.mpiRank != 0 || cells == 0) return;
  *diag << "WARNING: no station within the specified search radius for " << cells << (cells == 1 ? " cell" : " cells")
        << " of " << name << " at " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h"
        << "[end-entry]";
  if (stepsOutOfReach++ == 0) firstStepOutOfReach = date;
  mostCellsOutOfReach = std::max(mostCellsOutOfReach, cells);
}

double meteointerpol::CellValue(int r, int c, double* weights, bool& keep, bool& noStation) const {
  const meteo::MeteoSettings& s = settings;
  const double nd = s.nodataValue;
  const double missing = meteo::MissingMarker(nd);
  const double x = coordX[r][c], y = coordY[r][c];
  const double z = elevation ? elevation[r][c] : 0.0;
  const int m = s.method;
  const bool regressionMissing = !meteo::IsValidStationValue(regression.a1, nd);
  if (m == 2 || m == 10) {
    keep = regressionMissing;
    return keep ? 0.0 : meteo::EvaluateRegression(regression, nd, domain.nodata, x, y, z);
  }
  if (m == 9) return result[r][c];
  if (uniformStep) {
    if (uniformStation < 0) return missing;
    if (m != 12) return stations[0].value[static_cast<std::size_t>(uniformStation)];
    // The one station carried to the cell's elevation.
    const StationData& st = stations[0];
    const auto k = static_cast<std::size_t>(uniformStation);
    const meteo::StationView one{1, &st.x[k], &st.y[k], &st.xr[k], &st.yr[k], &st.z[k], &st.value[k]};
    return LapseRateValue(one, x, y, z);
  }
  const double xr = cellX[r][c], yr = cellY[r][c];
  switch (m) {
    case 1: {
      const double v = CellIdw(r, c, x, y, xr, yr, weights);
      noStation = !meteo::IsValidStationValue(v, nd);
      return v;
    }
    case 3:
    case 11: {
      const double v = CellIdw(r, c, x, y, xr, yr, weights);
      noStation = !meteo::IsValidStationValue(v, nd);
      if (regressionMissing) return v;
      return CombineIdwRegression(v, meteo::EvaluateRegression(regression, nd, domain.nodata, x, y, z));
    }
    case 4:
      return meteo::NearestStation(View(stations[0]), nd, x, y, weights);
    case 5:
      return meteo::InterpolateBilinear(View(stations[0]), CornersOf(0, r, c), idw, xr, yr, weights);
    case 6: {
      const double a = meteo::InterpolateBilinear(View(stations[0]), CornersOf(0, r, c), idw, xr, yr,
                                                  weights);
      const double b = meteo::InterpolateBilinear(View(stations[1]), CornersOf(1, r, c), idw, xr, yr,
                                                  weights);
      if (!meteo::IsValidStationValue(a, nd) || !meteo::IsValidStationValue(b, nd)) return missing;
      return a + b * z;
    }
    case 7: {
      const double v = result[r][c];
      return v == domain.nodata ? IdwAt(0, x, y, xr, yr, weights) : v;
    }
    case 8: {
      const double a = result[r][c], b = secondSpline[r][c];
      if (a == domain.nodata || b == domain.nodata) return IdwAt(0, x, y, xr, yr, weights);
      return a + b * z;
    }
    default:
      return LapseRateValue(View(stations[0]), x, y, z);
  }
}

// Scaling, limits, scenario and scaling grid. A missing result takes the
// lower replacement: the missing marker stands below every valid value, yet
// as a number (-nodata - 1) it may lie above the lower limit, and it never
// goes into the grid.
double meteointerpol::PostProcess(int r, int c, double value) const {
  const meteo::MeteoSettings& s = settings;
  value = meteo::ScaleAndLimitValid(meteo::LimitsOf(s), s.nodataValue, value);
  if (s.SzenUse == 1) value = meteo::ApplyScenario(s.SzenMeth, value, ScenarioValue(r, c, coordX[r][c], coordY[r][c]));
  if (scalingGrid) value *= scalingGrid[r][c];
  return value;
}

// With response units the statistic follows the copies, cell by cell.
void meteointerpol::CopyHruMastersAndAddStatistics() {
  const bool books = BooksStatistic() && !statisticDeferred;
  CopyUnitMasters({{.grid = result.data()}}, zoneGrid);
  if (!books) return;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) AddRowToStatistic(r);
}

// ---------------------------------------------------------------- regression, output, statistic

void meteointerpol::CalcElevationRegression(int stationFileNumber) {
  const int file = std::clamp(stationFileNumber, 1, 2);
  if (StationCount(file) < 1) return;
  meteo::RegressionSet fitted = regression;
  const meteo::FitResult r = meteo::CalcElevationRegression(Stations(file), edr, fitted);
  if (r != meteo::FitResult::Undefined) {
    regression = fitted;
    return;
  }
  *diag << "WARNING: the elevation regression of " << name << " is undefined for " << currentDay << "."
        << currentMonth << "." << currentYear << " " << currentHour
        << ". h (a zero denominator in the fit); the last valid profile is kept" << "[end-entry]";
}

double meteointerpol::GetRegressionParameters(int, double& lim1, double& lim2, double intercepts[4],
                                              double gradients[4]) {
  const int m = settings.method;
  if (m != 2 && m != 3 && m != 10 && m != 11) {
    const double missing = meteo::MissingMarker(settings.nodataValue);
    lim1 = lim2 = missing;
    std::fill(intercepts, intercepts + 4, missing);
    std::fill(gradients, gradients + 4, missing);
    return missing;
  }
  const meteo::RegressionSet& g = regression;
  lim1 = g.lim1;
  lim2 = g.lim2;
  intercepts[0] = gradients[0] = 0;
  intercepts[1] = g.a1;
  intercepts[2] = g.a2;
  intercepts[3] = g.a3;
  gradients[1] = g.b1;
  gradients[2] = g.b2;
  gradients[3] = g.b3;
  return g.b3;
}

void meteointerpol::SetRegressionParameters(int, const double intercepts[4], const double gradients[4],
                                            double lim2) {
  meteo::RegressionSet& g = regression;
  g.a1 = intercepts[1];
  g.a2 = intercepts[2];
  g.a3 = intercepts[3];
  g.b1 = gradients[1];
  g.b2 = gradients[2];
  g.b3 = gradients[3];
  g.lim2 = lim2;
}

void meteointerpol::WriteResultGrid() {
  if (resultRegistered) OutputGrid(resultGridIndex, 1, 0);
}

void meteointerpol::FlushStatistics() {
  if (statistic) statistic->WriteBuffer();
}
