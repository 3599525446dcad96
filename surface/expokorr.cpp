/*
 * Works out, cell by cell, how the beam radiation on the sloping and possibly shaded ground
 * compares with that on a horizontal plane, and corrects the air temperature with this factor.
 * Construction reads the section, looks up the inputs, registers the outputs and packs the
 * computed cells into lists ordered by row. A computing step clears its grids, adds up one
 * sub-interval after another in the correction grid and at the end replaces that sum by the
 * factor. Process 0 marks the shadows and scatters them before the sub-interval is summed. With
 * the switch at 0 only the night temperature is kept up.
 */
#include "surface/expokorr.h"

#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "surface/submodelgrids.h"

namespace {

constexpr int kDefaultMethod = 2;
constexpr double kHalfDayMinutes = 720;
// The stages of the look-ups of the table: the inputs of the correction, and
// the temperature, which the module also takes while it is off.
constexpr unsigned char kInputs = 0, kTemperature = 1;

// Grids hold doubles, so a process number stored in one is cut to an int before it is compared
// with the rank.
int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------- construction

expokorrklasse::expokorrklasse(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                               const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  if (error != 0) return;
  error = ConstructionErrorCode([&] { Construct(); }, kOtherException);
}

// The order matters. The section comes first because its flags decide whether the rows for
// response units count and which rows the shadow covers. The look-ups come before RegisterGrids
// and RegisterNightTemperature, which test the temperature pointer, and before BuildCellList,
// which reads slope, aspect and the master units. Failures leave by a throw, and the constructor
// stores the resulting code in error.
void expokorrklasse::Construct() {
  if (!HasGridTable()) return;
  if (moduleSwitch == 0) {
    takengrids::LookUp(*this, ExchangeTable(), kTemperature);
    RegisterNightTemperature();
    return;
  }
  *diag << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  ReadSection();
  if (!controlFile.close()) {
    *diag << "FATAL: error closing control file " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  takengrids::LookUp(*this, ExchangeTable(), kInputs);
  takengrids::LookUp(*this, ExchangeTable(), kTemperature);
  RegisterGrids();
  stepCounter = stepInterval;  // the first step computes
  RegisterNightTemperature();
  BuildCellList();
}

void expokorrklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, "methode of correction for ", rest);
  ReadValue(controlFile, "%s", &temperatureFile, "name of the TKORR-Grid for", rest);
  ReadValue(controlFile, "%d", &temperatureWriteCode, "Writegrid EXKORR for ", rest);
  ReadValue(controlFile, "%lf", &temperatureScale, "scaling factor for Tkorr for ", rest);
  ReadValue(controlFile, "%s", &correctionFile, "name of the EXKORR-Grids for", rest);
  ReadValue(controlFile, "%d", &correctionWriteCode, "Writegrid EXKORR for ", rest);
  ReadValue(controlFile, "%s", &shadowFile, "name of the SHAPE-Grid for", rest);
  ReadValue(controlFile, "%d", &shadowWriteCode, "Writegrid SHAPE for ", rest);
  ReadValue(controlFile, "%d", &stepInterval, "number if timesteps for ", rest);
  ReadValue(controlFile, "%d", &splitCount, "number of splittings for ", rest);
  // Without a sub-interval the step has no sun to sum (and its length no divisor).
  if (splitCount < 1) {
    *diag << "FATAL: error in control file, number of splittings for " << name << ": " << splitCount
          << " (a computing step needs at least 1 sub-interval)" << "[end-entry]";
    throw kRadiationSplitCount;
  }
  // The fallback has to come before the flags below are derived: a method of 7 becomes 2 here and
  // so turns on the temperature correction and, without units, the shading.
  if (method < 1 || method > 4) method = kDefaultMethod;
  units = hruMode != 0 && hruList;
  temperatureMethod = method == 2 || method == 4;
  // Response units switch off the ray march but not wholeShadow, so process 0 can hold and clear a
  // full raster on which no ray is cast.
  shading = (method == 1 || method == 2) && !units;
  // Process 0 holds the shadow of the whole raster for the ray march (also with units).
  wholeShadow = domain.mpiRank == 0 && (method == 1 || method == 2);
  shadowFirstRow = wholeShadow ? 1 : domain.firstRow;
  shadowLastRow = wholeShadow ? domain.nrows : domain.lastRow;
}

// The conditions under counts read members of the module, so units must be set before the table is
// used for the inputs. The table is static because the returned span points into it.
std::span<const takengrids::Row<expokorrklasse>> expokorrklasse::ExchangeTable() {
  using namespace takengrids;
  using M = expokorrklasse;
  static constexpr Row<M> kTable[] = {
      // Looked up in this order (the rows with a place for the grid).
      {.names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .into = {&M::elevation}},
      {.names = {{"slope_aspect", kSetUp}}, .unit = "deg", .phase = Phase::kSetUp, .into = {&M::aspect}},
      {.names = {{"slope_angle", kSetUp}}, .unit = "deg", .phase = Phase::kSetUp, .into = {&M::slope}},
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.units; }, .into = {&M::hruGrid}},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.units; }, .into = {&M::masterHruGrid}},
      {.names = {{"sunshine_duration", kInput}}, .unit = "relative", .need = kOptional, .into = {&M::sunshine}},
      {.names = {{"temperature", kInput}, {"temperature_14", kInput}}, .unit = "deg C", .need = kOptional,
       .into = {&M::temperature, &M::temperatureIndex, kTemperature}},
      // Also handed to the evapotranspiration and the snow model.
      {.use = Use::kProvides, .names = {{"radiation_correction"}}, .unit = "factor, 0..5",
       .handsOn = HandsOn<M, &M::GetRadiationCorrectionGrid>()},
      {.use = Use::kProvides, .names = {{"Shadow"}}, .unit = "1 shaded, 0 lit"},
      {.use = Use::kProvides, .names = {{"Ieff_max"}}, .unit = "Wh/m2"},
      {.use = Use::kProvides, .names = {{"corr_temperature"}}, .unit = "deg C",
       .when = "methods 2 and 4, with a temperature",
       .counts = [](const M& m) { return m.temperatureMethod && m.temperature != nullptr; }},
      {.use = Use::kProvides, .names = {{"temperature_night"}}, .unit = "deg C",
       .when = "steps over 720 minutes, with a temperature",
       .counts = [](const M& m) { return m.timeStep > kHalfDayMinutes && m.temperature != nullptr; }},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange expokorrklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), 0, everyRow);
}

// Cells outside the basin get nodata and all others 0. The rows may be the process's own or, for
// the shadow on process 0, the whole raster, so zoneGrid must be filled for every row from first
// to last.
Matrix expokorrklasse::NewGrid(int first, int last) {
  Matrix m = matrix(first, last, 1, domain.ncols, domain.nrows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) m[r][c] = zoneGrid[r][c] == domain.nodata ? domain.nodata : 0.0;
  return m;
}

void expokorrklasse::RegisterGrids() {
  correction = NewGrid(domain.firstRow, domain.lastRow);
  correctionIndex = submodelgrids::RegisterInFreeEntry(*this, correction, "radiation_correction", correctionFile,
                                                       correctionWriteCode);
  shadow = NewGrid(shadowFirstRow, shadowLastRow);
  shadowIndex = submodelgrids::RegisterInFreeEntry(*this, shadow, "Shadow", shadowFile, shadowWriteCode);
  effective = NewGrid(domain.firstRow, domain.lastRow);
  effectiveIndex = submodelgrids::RegisterInFreeEntry(*this, effective, "Ieff_max", "Ieff_max", 0);
  // Without a temperature grid there is nothing to correct: the matrix stays empty and its index
  // 0, and the later steps test for exactly that.
  if (temperatureMethod && temperature) {
    correctedTemperature = NewGrid(domain.firstRow, domain.lastRow);
    correctedTemperatureIndex =
        submodelgrids::RegisterInFreeEntry(*this, correctedTemperature, "corr_temperature", temperatureFile,
                                           temperatureWriteCode);
  }
  // The names are not read again after registration; swapping with an empty string also gives back
  // their memory, which clear() need not do.
  std::string().swap(temperatureFile);
  std::string().swap(correctionFile);
  std::string().swap(shadowFile);
}

// A step of 1440 minutes gets a grid of its own, so that changes made to the night temperature
// leave the temperature grid alone. At 720 minutes or less the index and the pointer are simply
// those of the temperature, and they stay 0 and null if there is none. Code that frees grids must
// tell the two cases apart.
void expokorrklasse::RegisterNightTemperature() {
  if (timeStep > kHalfDayMinutes && temperature) {
    nightTemperature = NewGrid(domain.firstRow, domain.lastRow);
    nightTemperatureIndex =
        submodelgrids::RegisterInFreeEntry(*this, nightTemperature, "temperature_night", "$$temperature_night$$", 0);
    nightTemperatureGrid = nightTemperature.data();
  } else {
    nightTemperatureIndex = temperatureIndex;
    nightTemperatureGrid = temperature;
  }
}

bool expokorrklasse::IsOwnCell(int r, int c) const {
  // Without a region grid every basin cell in the process's rows is its own; with one, the cell's
  // region number must equal the rank.
  return zoneGrid[r][c] != domain.nodata && (!domain.mpiRegionsGrid || Truncated(domain.mpiRegionsGrid[r][c]) == domain.mpiRank);
}

bool expokorrklasse::IsComputed(int r, int c) const {
  // With response units only the cells that carry a master code are computed; the other own cells
  // keep the values StartStep gave them.
  return IsOwnCell(r, c) && !(units && masterHruGrid[r][c] == domain.nodata);
}

template <class Body>
void expokorrklasse::ForOwnCells(int r, Body&& body) const {
  // The valid columns are clipped to 1..ncols, the range the grids are made for. A row whose first
  // column lies behind its last one runs no pass at all.
  const int from = std::max(domain.validColumns[r][0], 1), to = std::min(domain.validColumns[r][1], domain.ncols);
  for (int c = from; c <= to; ++c)
    if (IsOwnCell(r, c)) body(r, c);
}

void expokorrklasse::BuildCellList() {
  // One entry per row and one for the end, so that each row's cells lie between two neighbouring
  // entries. Rows 5 to 7 with 2, 0 and 3 computed cells give 0, 2, 2, 5. The lower bound of 1
  // keeps the size valid when the process has no rows.
  rowStart.assign(static_cast<std::size_t>(std::max(domain.lastRow - domain.firstRow + 2, 1)), 0);
  cellColumn.clear();
  cellNormal.clear();
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    ForOwnCells(r, [&](int row, int c) {
      if (!IsComputed(row, c)) return;
      cellColumn.push_back(c);
      // A cell without slope or aspect counts as horizontal.
      const bool known = slope[row][c] != domain.nodata && aspect[row][c] != domain.nodata;
      cellNormal.push_back(known ? radcell::SurfaceNormal(slope[row][c], aspect[row][c], pi) : radcell::Direction{});
    });
    // Written for rows without cells too; such a row gets equal start and end, and the loops over
    // k skip it.
    rowStart[static_cast<std::size_t>(r - domain.firstRow + 1)] = static_cast<int>(cellColumn.size());
  }
  // The terrain is prepared once here and serves the ray march of every later sub-interval.
  if (shading && domain.mpiRank == 0) terrain = shading::MakeTerrain(elevation, zoneGrid, domain.nodata, domain.nrows, domain.ncols, domain.cellsize);
}

// ---------------------------------------------------------------- step

void expokorrklasse::CopyNightTemperature() {
  // The matrix is empty when the night temperature is just an alias of the temperature, and then
  // there is nothing to copy.
  if (!nightTemperature || !temperature) return;
  double** night = nightTemperature.data();
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) { ForOwnCells(r, [&](int, int c) { night[r][c] = temperature[r][c]; }); });
}

void expokorrklasse::StartStep() {
  double** corrected = correctedTemperature.data();
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    // The whole row is set to nodata first and then the own cells take the plain temperature. A
    // cell that FinishStep does not correct therefore still shows a usable temperature instead of
    // the value of the last computing step.
    if (corrected)
      for (int c = 1; c <= domain.ncols; ++c) corrected[r][c] = domain.nodata;
    ForOwnCells(r, [&](int, int c) {
      if (corrected) corrected[r][c] = temperature[r][c];
      correction[r][c] = 0;
      effective[r][c] = 0;
    });
  });
}

void expokorrklasse::ResetShadow() {
  // Process 0 clears the whole raster before the rays mark it; every process
  // clears the cells it computes.
  if (wholeShadow) {
    // The test is for the basin alone, not for own cells, because process 0 marks shadows for the
    // cells of all processes. Cells outside the basin keep their nodata.
    ParallelRows(1, domain.nrows, [&](int r) {
      const int from = std::max(domain.validColumns[r][0], 1), to = std::min(domain.validColumns[r][1], domain.ncols);
      for (int c = from; c <= to; ++c)
        if (zoneGrid[r][c] != domain.nodata) shadow[r][c] = 0;
    });
    return;
  }
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    ForOwnCells(r, [&](int, int c) {
      if (IsComputed(r, c)) shadow[r][c] = 0;
    });
  });
}

// Adds the beam radiation of one sub-interval to each computed cell, weighted by incidence, shadow
// and sunshine. Each row writes only to its own part of the correction grid, so the rows can run
// in parallel without a lock.
void expokorrklasse::Accumulate(const radcell::SubIntervalSun& sun) {
  if (sun.beam <= 0) return;  // nothing to add
  const double beam = sun.beam, cosZenith = sun.cosZenith;
  const radcell::Direction toSun = sun.toSun;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    const auto k0 = static_cast<std::size_t>(rowStart[static_cast<std::size_t>(r - domain.firstRow)]);
    const auto k1 = static_cast<std::size_t>(rowStart[static_cast<std::size_t>(r - domain.firstRow + 1)]);
    const double* shade = shadow[r];
    const double* ssd = sunshine ? sunshine[r] : nullptr;
    double* sum = correction[r];
    for (std::size_t k = k0; k < k1; ++k) {
      const int c = cellColumn[k];
      // A missing sunshine grid or a nodata value counts as not overcast.
      const bool overcast = ssd && ssd[c] != domain.nodata && ssd[c] < radcell::kOvercastSunshine;
      const double a = radcell::CosIncidence(cellNormal[k], toSun);
      sum[c] += beam * radcell::IncidenceWeight(a, cosZenith, shade[c] >= 0.5, overcast);
    }
  });
}

void expokorrklasse::SubInterval(const radcell::SubIntervalSun& sun, bool last) {
  // Marks of the sub-interval before must go, since the sun has moved. At night no rays are cast
  // and the cleared shadow stays 0.
  ResetShadow();
  if (!sun.night && shading) {
    if (domain.mpiRank == 0) {
      const shading::RayPlan plan = shading::PlanRays(sun.azimuth, sun.altitude, domain.nrows, domain.ncols, domain.cellsize);
      shading::CastShadows(terrain, plan, shadow.data());
    }
    // This stands outside the test for process 0 because the other processes must take part in the
    // scatter to receive their rows.
    MPIScatterGrid(shadowIndex, nullptr);
  }
  parallel::Barrier();
  Accumulate(sun);
  OutputGrid(shadowIndex, 1, last ? 0 : 1);
}

// Until here the correction grid holds the radiation sum of the step; this pass turns it into the
// factor.
void expokorrklasse::FinishStep(double horizontalSum) {
  double** corrected = correctedTemperature.data();
  const bool modify = temperatureMethod && corrected && temperature;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    const auto k0 = static_cast<std::size_t>(rowStart[static_cast<std::size_t>(r - domain.firstRow)]);
    const auto k1 = static_cast<std::size_t>(rowStart[static_cast<std::size_t>(r - domain.firstRow + 1)]);
    for (std::size_t k = k0; k < k1; ++k) {
      const int c = cellColumn[k];
      // The sum has to be saved before the factor overwrites it two lines below.
      effective[r][c] = correction[r][c];
      const double f = radcell::CorrectionFactor(correction[r][c], horizontalSum);
      correction[r][c] = f;
      if (!modify || temperature[r][c] == domain.nodata) continue;
      const bool withSunshine = sunshine && sunshine[r][c] != domain.nodata;
      const double s = withSunshine ? sunshine[r][c] : radcell::kDefaultSunshine;
      corrected[r][c] = radcell::CorrectedTemperature(temperature[r][c], f, horizontalSum, temperatureScale, s);
    }
  });
}

void expokorrklasse::RunTimeStep(const Date& date) {
  // This comes before both early returns, so the night temperature is fresh in every step, also
  // with the switch at 0 and in steps that compute no correction.
  CopyNightTemperature();
  if (moduleSwitch == 0) return;
  // The counter starts at stepInterval. With an interval of 3 the first step computes and sets it
  // to 1, the next two raise it to 2 and 3, and the fourth computes again. In between the grids
  // keep their last factor.
  if (stepCounter < stepInterval) {
    ++stepCounter;
    return;
  }
  stepCounter = 1;
  teilmodellklasse::RunTimeStep(date);
  const int d = date.day, m = date.month;
  radcell::SolarDay sun;
  sun.declination = SolarDeclination(d, m);
  sun.equationOfTime = EquationOfTime(d, m);
  sun.latitude = latitude;
  sun.longitude = longitude;
  sun.referenceMeridian = referenceMeridian;
  sun.pi = pi;
  SunriseSunset(d, m, sun.sunrise, sun.sunset, latitude, longitude);
  StartStep();

  const double stepHours = timestep::Hours(timeStep);
  const double stepEnd = static_cast<double>(date.hour) + GetMinToIntEndHours() + timeShift;
  // In hours: a daily step with 12 splittings has sub-intervals of 2 hours. ReadSection has made
  // sure that the divisor is at least 1.
  const double length = stepHours / splitCount;
  double horizontalSum = 0;
  for (int k = 0; k < splitCount; ++k) {
    const double midpoint = radcell::SubIntervalMidpoint(stepEnd, stepHours, splitCount, k);
    const radcell::SubIntervalSun s = radcell::SunOfSubInterval(sun, midpoint, length);
    // One sum serves all cells, as the sun is worked out for a single latitude and longitude.
    // FinishStep needs it complete, so it runs after the loop.
    horizontalSum += s.horizontal;
    SubInterval(s, k == splitCount - 1);
  }
  FinishStep(horizontalSum);
  OutputGrid(correctionIndex, 1, 0);
  if (correctedTemperatureIndex) OutputGrid(correctedTemperatureIndex, 1, 0);
}

// ---------------------------------------------------------------- teardown

void expokorrklasse::DeleteModule() {
  // Setting the index to 0 keeps a second call from releasing the same entry again.
  const auto release = [this](int& index, Matrix& m) {
    if (index > 0) ReleaseGrid(index);
    index = 0;
    free_matrix(m);
  };
  // Only a matrix made here may be released. When the night temperature is an alias, its index
  // belongs to the temperature grid and is merely forgotten.
  if (nightTemperature) release(nightTemperatureIndex, nightTemperature);
  nightTemperatureIndex = 0;
  nightTemperatureGrid = nullptr;
  // With the switch at 0 Construct made none of the grids and lists below.
  if (moduleSwitch != 0) {
    if (correctedTemperature) release(correctedTemperatureIndex, correctedTemperature);
    release(shadowIndex, shadow);
    release(correctionIndex, correction);
    release(effectiveIndex, effective);
    rowStart.clear();
    cellColumn.clear();
    cellNormal.clear();
    terrain = shading::Terrain{};
  }
  modelobject::DeleteModule();
}
