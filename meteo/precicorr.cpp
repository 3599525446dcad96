/*
 * Scales precipitation by a factor of wind and temperature, either at the stations before the
 * interpolation or on the finished grid. The constructor reads the section, looks up inputs and
 * grids and settles the mode once, in precipitationAsGrid. CorrectStationPrecipitation returns by
 * itself in grid mode, while CorrectPrecipitationGrid tests only do_it, so the caller has to
 * choose by that flag. Both multiply in place and must run once per fresh set of values. Station
 * mode needs SetMaxElevation before a regression is refitted.
 */
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"

namespace {

constexpr int kGridMethod = 9;             // grids read directly
// Smallest slope difference at which segments 2 and 3 are taken to cross. The crossing divides by
// that difference, so nearly parallel lines would throw lim2 far away.
constexpr double kSlopeChangeLimit = 0.0001;
constexpr int kSamplesPerSegment = 10;

// Methods that interpolate an elevation regression without stations.
bool RegressionOnly(int method) { return method == 2 || method == 10; }
// Methods 3 and 11 are listed here but not in RegressionOnly, so for them the station values are
// scaled and the regression is refitted as well.
bool UsesRegression(int method) { return method == 2 || method == 3 || method == 10 || method == 11; }

// h = from, from + step, ... as long as h <= upTo (an end point reached
// within rounding counts).
std::vector<double> SampleElevations(double from, double step, double upTo) {
  std::vector<double> h;
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(upTo));
  // Multiplying k by step keeps rounding errors from adding up. The step must be positive or the
  // loop would not end; 0 to 500 in steps of 50 gives 11 elevations.
  for (int k = 0;; ++k) {
    const double v = from + k * step;
    if (v > upTo + tolerance) break;
    h.push_back(v);
  }
  return h;
}

}  // namespace

// ---------------------------------------------------------------- arithmetic

namespace precicorr {

void FitLine(const std::vector<double>& h, const std::vector<double>& y, double& intercept, double& slope) {
  const double n = static_cast<double>(h.size());
  double sh = 0, sy = 0, shy = 0, shh = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    sh += h[i];
    sy += y[i];
    shy += h[i] * y[i];
    shh += h[i] * h[i];
  }
  const double denominator = n * shh - sh * sh;
  // The slope comes first because the intercept uses it. With a zero denominator the slope passed
  // in is kept and the line is laid through the mean point. For (0, 1) and (10, 3) the slope is (2
  // * 30 - 10 * 4) / 100 = 0.2 and the intercept (4 - 0.2 * 10) / 2 = 1.
  if (denominator != 0) slope = (n * shy - sh * sy) / denominator;
  if (n > 0) intercept = (sy - slope * sh) / n;
}

void RefitProfile(Profile& p, double maxElevation, FunctionRef<double(double)> factorAt) {
  const auto refit = [&](int k, double from, double step, double upTo) {
    const std::vector<double> h = SampleElevations(from, step, upTo);
    std::vector<double> y(h.size());
    // All samples are taken from the old a[k] and b[k] before FitLine overwrites them.
    for (std::size_t i = 0; i < h.size(); ++i) y[i] = factorAt(h[i]) * (p.a[k] + p.b[k] * h[i]);
    FitLine(h, y, p.a[k], p.b[k]);
  };
  if (p.lim1 > 0 && p.b[1] != 0)
    refit(1, 0, p.lim1 / kSamplesPerSegment, p.lim1);
  else if (p.lim2 > 0)
    refit(2, 0, p.lim2 / kSamplesPerSegment, p.lim2);
  // Requiring lim2 below maxElevation keeps the step positive. With lim2 = 800 and maxElevation =
  // 1000 the step is 20 and sampling goes on to 1600, 41 points in all.
  if (p.b[3] != 0 && p.lim2 < maxElevation)
    refit(3, p.lim2, (maxElevation - p.lim2) / kSamplesPerSegment, std::max(2 * p.lim2, maxElevation));

  if (p.lim1 > 0) {
    // Segment 2 joins the corrected ends of segments 1 and 3 (not when it has no length).
    if (p.lim2 != p.lim1) {
      // The slope between the two end values, then the intercept that meets segment 1 at lim1.
      // With lim1 = 500, lim2 = 1000, segment 1 ending at 2 (a 1, b 0.002) and segment 3 starting
      // at 4, b[2] is 2 / 500 = 0.004 and a[2] is -0.002 * 500 + 1 = 0.
      p.b[2] = ((p.b[3] * p.lim2 + p.a[3]) - (p.b[1] * p.lim1 + p.a[1])) / (p.lim2 - p.lim1);
      p.a[2] = (p.b[1] - p.b[2]) * p.lim1 + p.a[1];
    }
  } else if (std::fabs(p.b[3] - p.b[2]) > kSlopeChangeLimit) {
    // Solves a2 + b2 * h = a3 + b3 * h for h: a2 = 1, b2 = 0.001, a3 = 0 and b3 = 0.002 give 1 /
    // 0.001 = 1000.
    p.lim2 = (p.a[2] - p.a[3]) / (p.b[3] - p.b[2]);
  }
}

}  // namespace precicorr

// ---------------------------------------------------------------- construction

precicorrclass::precicorrclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                               const SubModelSetup& setup, meteointerpol** interpolators_,
                               const std::vector<std::string>& inputNames, int inputCount_)
    : modelobject(diag_, setup), inputCount(interpolators_ ? std::max(inputCount_, 0) : 0) {
  error = 0;
  // Slot 0 stays null so that indices match the 1-based inputs. A null array has already set
  // inputCount to 0, so nothing is copied from it.
  interpolators.assign(static_cast<std::size_t>(inputCount) + 1, nullptr);
  for (int i = 1; i <= inputCount; ++i) interpolators[static_cast<std::size_t>(i)] = interpolators_[i];
  error = ConstructionErrorCode([&] {
    Construct(sectionName, setup, inputNames);
  });
}

void precicorrclass::Construct(const std::string& sectionName, const SubModelSetup& setup,
                               const std::vector<std::string>& names) {
  name = sectionName;
  gridTable = setup.gridTable;
  ReadSection(sectionName);
  // With the correction off no grid is looked up; both correction methods test do_it before they
  // touch a grid or an input.
  if (do_it == 0) return;

  zoneGrid = WritableStandardGrid(standardgrid::kZoneEntry);
  precipitationIndex = FindInput(names, "precipitation");
  // Without a precipitation input there are no station values to correct, so only grid mode is
  // left.
  if (precipitationIndex < 0) precipitationAsGrid = true;
  precipitationGrid = GetWritableGridMatrix("precipitation");
  // The values that count: those of the precipitation input, else of the
  // last input; without any input every value above the grid's nodata.
  if (precipitationIndex > 0)
    precipitationBound = -Input(precipitationIndex).NodataValue();
  else if (inputCount > 0)
    precipitationBound = -Input(inputCount).NodataValue();
  else
    precipitationBound = std::nextafter(domain.nodata, std::numeric_limits<double>::infinity());

  temperatureIndex = FindInput(names, "temperature");
  temperatureGrid = ForcingGrid(temperatureIndex, "temperature", temperatureMissing);
  windIndex = FindInput(names, "wind_speed");
  windGrid = ForcingGrid(windIndex, "wind_speed", windMissing);
  for (const int i : {windIndex, temperatureIndex, precipitationIndex})
    if (i > 0 && Input(i).method == kGridMethod) precipitationAsGrid = true;
  // Tested last because ForcingGrid and the loop above can still switch to grid mode.
  // precipitationIndex is valid here, since its absence has set the flag.
  if (!precipitationAsGrid) PrepareStationMode();
}

void precicorrclass::ReadSection(const std::string& sectionName) {
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  sectionBuffer = "[" + sectionName + "]";
  FindSection(sectionBuffer, true);
  std::string rest;
  precicorr::Coefficients& k = coefficients;
  ReadValue(controlFile, "%d", &do_it, "do_it fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &k.Grenztemperatur, "Grenztemperatur fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &k.KonstanteRegen, "Konstante Regen fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &k.AnstiegRegen, "Anstieg Regen fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &k.KonstanteSchnee, "Konstante Schnee fuer " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &k.AnstiegSchnee, "Anstieg Schnee fuer " + sectionBuffer, rest);
  if (!controlFile.close()) {
    *diag << "FATAL: error closing" << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

int precicorrclass::FindInput(const std::vector<std::string>& names, const std::string& inputName) const {
  // The first match wins. An entry with a null interpolator is passed over, so a positive result
  // can be given to Input without a further check.
  for (int i = 1; i <= inputCount && i < static_cast<int>(names.size()); ++i)
    if (names[static_cast<std::size_t>(i)] == inputName && interpolators[static_cast<std::size_t>(i)]) return i;
  return -1;
}

takengrids::GridView precicorrclass::ForcingGrid(int inputIndex, const std::string& gridName, bool& missing) {
  missing = false;
  if (inputIndex > 0) return GetGridMatrix(gridName);
  // Index 0 counts as not found. A grid without an input cannot be asked for values at a station,
  // hence the switch to grid mode.
  if (const int g = FindGrid(gridName, false)) {
    precipitationAsGrid = true;
    return gridTable[g].grid;
  }
  missing = true;
  return nullptr;
}

void precicorrclass::PrepareStationMode() {
  meteointerpol& p = Input(precipitationIndex);
  stationMethod = p.method;
  // The work array has to fit the largest station set that a point interpolation may use, plus the
  // unused slot 0: counts of 12 and 30 give 31 entries.
  int largest = RegressionOnly(stationMethod) ? 1 : p.StationCount(1);
  for (const int i : {temperatureIndex, windIndex})
    if (i > 0) largest = std::max({largest, Input(i).StationCount(1), Input(i).StationCount(2)});
  weights.assign(static_cast<std::size_t>(largest) + 1, 0.0);
}

// ---------------------------------------------------------------- station mode

double precicorrclass::TemperatureAt(double x, double y, double z) {
  // Needs a temperature input: callers test temperatureMissing first, whereas WindAt tests
  // windMissing itself. Both use the one weights array, so they must not run in parallel on the
  // same object.
  meteointerpol& t = Input(temperatureIndex);
  return precicorr::TemperatureOrRain(t.InterpolateAtPoint(weights.data(), x, y, z), t.NodataValue(),
                                      coefficients.Grenztemperatur);
}

double precicorrclass::WindAt(double x, double y, double z) {
  if (windMissing) return 0.0;
  meteointerpol& w = Input(windIndex);
  return precicorr::WindOrCalm(w.InterpolateAtPoint(weights.data(), x, y, z), w.NodataValue());
}

void precicorrclass::CorrectStationPrecipitation() {
  if (do_it == 0 || precipitationAsGrid) return;
  // Stations come before the regression. Methods 2 and 10 skip the first step, and methods without
  // a regression skip the second.
  if (!RegressionOnly(stationMethod)) CorrectStations();
  if (UsesRegression(stationMethod)) RefitRegression();
}

void precicorrclass::CorrectStations() {
  meteointerpol& p = Input(precipitationIndex);
  const meteo::StationView s = p.Stations(1);
  double* values = p.StationValues(1);
  const double bound = -p.NodataValue();
  for (int i = 0; i < s.count; ++i) {
    const double t = temperatureMissing ? 0.0 : TemperatureAt(s.x[i], s.y[i], s.z[i]);
    const double u = WindAt(s.x[i], s.y[i], s.z[i]);
    values[i] = precicorr::CorrectValue(coefficients, values[i], bound, !temperatureMissing, t, u);
  }
}

void precicorrclass::RefitRegression() {
  meteointerpol& p = Input(precipitationIndex);
  precicorr::Profile profile;
  p.GetRegressionParameters(1, profile.lim1, profile.lim2, profile.a, profile.b);
  // A first coefficient below the validity bound marks a missing regression, which is left as it
  // is.
  if (profile.a[1] < -p.NodataValue()) return;
  // Points of the profile stand for an elevation alone: x and y are the grid's nodata value.
  const auto factorAt = [&](double h) {
    const double u = WindAt(domain.nodata, domain.nodata, h);
    if (temperatureMissing) return precicorr::RainFactor(coefficients, u);
    return precicorr::Factor(coefficients, TemperatureAt(domain.nodata, domain.nodata, h), u);
  };
  precicorr::RefitProfile(profile, maxElevation, factorAt);
  // lim1 is not handed back because RefitProfile does not change it; lim2 may have moved to the
  // new crossing.
  p.SetRegressionParameters(1, profile.a, profile.b, profile.lim2);
}

// ---------------------------------------------------------------- grid mode

bool precicorrclass::IsOwnCell(int row, int column) const {
  // Without an MPI region grid the zone test alone decides.
  return zoneGrid[row][column] != domain.nodata &&
         (!domain.mpiRegionsGrid || static_cast<int>(domain.mpiRegionsGrid[row][column]) == domain.mpiRank);
}

void precicorrclass::CorrectPrecipitationGrid() {
  if (do_it == 0) return;
  const precicorr::Coefficients k = coefficients;
  // A missing temperature grid selects the rain coefficients, and a missing wind grid counts as
  // wind 0, which leaves just the constant of the factor.
  const bool withTemperature = temperatureGrid != nullptr;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int row) {
    double* p = precipitationGrid[row];
    const double* t = withTemperature ? temperatureGrid[row] : nullptr;
    const double* u = windGrid ? windGrid[row] : nullptr;
    for (int c = domain.validColumns[row][0]; c <= domain.validColumns[row][1]; ++c)
      if (IsOwnCell(row, c))
        p[c] = precicorr::CorrectValue(k, p[c], precipitationBound, withTemperature, t ? t[c] : 0.0, u ? u[c] : 0.0);
  });
}

void precicorrclass::DeleteModule() {
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<double>().swap(weights);
  modelobject::DeleteModule();
}
