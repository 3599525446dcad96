// Set-up of an interpolator: the control-file section, the result grid and
// its statistic, the scenario data and the preparation of the methods.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/solar.h"
#include "grids/zonestat.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_detail.h"
#include "meteo/stationfile.h"

namespace {

constexpr int kStatPrecision = 3;
constexpr int kMonths = 12;
// Counted from 0, columns 0 and 1 hold x and y, and the value of month m stands in column m + 1:
// January in 2, December in 13.
constexpr int kScenarioColumns = 14;  // x, y and twelve months
// Rows of this scenario method are given as percentages. ReadScenarioSettings turns them into
// factors, so ApplyScenario can multiply by them like the other factors.
constexpr int kPercentScenario = 3;

// These two methods take twelve grid files instead of a table of points. They differ only in use:
// ApplyScenario multiplies for 5 and adds for 6.
bool IsMonthlyGridScenario(int szenMeth) { return szenMeth == 5 || szenMeth == 6; }

// The number counts from 0 as ReadStationFileLine does, so the second station file is reported as
// nr. 1.
std::string StationLineError(int number, const std::string& name) {
  return "FATAL: error reading station data file name nr. " + std::to_string(number) + " for interpolation of " +
         name;
}

}  // namespace

// ---------------------------------------------------------------- helpers of the section lines

namespace meteo::detail {

// Splits at any white space, so a line feed left at the end of the line never becomes part of a
// token. An empty or blank line gives an empty vector, which callers test before they use the
// first token.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Accepts a token only if the whole of it is a finite number: "12abc", "inf", "nan" and an empty
// token are refused. The value may already have been overwritten when false is returned, so
// callers must not use it then.
bool ParseNumber(const std::string& token, double& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  // std::from_chars takes a leading minus but no leading plus, so "+0.5" would be refused without
  // this step.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && std::isfinite(value);
}

// Strict like ParseNumber: "3.0" is refused because the conversion stops at the point and end
// differs from last. A number beyond the range of int is refused through ec.
bool ParseInteger(const std::string& token, int& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last;
}

// Collects numbers up to the first token that is none, so a remark may follow the values on a
// line: "0.5 100 metres 7" gives 0.5 and 100, and the 7 is not reached. The caller tells from the
// size which optional values were given.
std::vector<double> LeadingNumbers(const std::vector<std::string>& tokens) {
  std::vector<double> out;
  for (const std::string& t : tokens) {
    double v = 0;
    if (!ParseNumber(t, v)) break;
    out.push_back(v);
  }
  return out;
}

}  // namespace meteo::detail

namespace meteo {

// Blends the month's value with that of the nearer neighbouring month; the array holds January at
// index 0. The two weights add up to 1. On 1 February, D is January's 31, giving 16/31 of February
// and 15/31 of January. On 20 April, D is 30, giving 25/30 of April and 5/30 of May.
double DayWeightedScenario(const double* monthly, long day, long month, long year) {
  const auto days = [year](int m) { return static_cast<double>(solar::DaysInMonth(year, m)); };
  // A month outside 1 to 12 is clamped, which keeps all three indices used below inside the twelve
  // values.
  const int m = static_cast<int>(month < 1 ? 1 : (month > 12 ? 12 : month));
  const int previous = m == 1 ? 12 : m - 1;
  const int next = m == 12 ? 1 : m + 1;
  const double d = static_cast<double>(day);
  if (day < 16) {
    // January's previous month is December, always of 31 days.
    const double D = days(previous);
    return ((D - 16 + d) / D) * monthly[m - 1] + ((16 - d) / D) * monthly[previous - 1];
  }
  const double D = days(m);
  return ((D - d + 15) / D) * monthly[m - 1] + ((d - 15) / D) * monthly[next - 1];
}

// Methods 1 and 6 hold differences that are added; every other number multiplies, including the
// percentages that ReadScenarioSettings has already turned into factors.
double ApplyScenario(int szenMeth, double value, double scenario) {
  return (szenMeth == 1 || szenMeth == 6) ? value + scenario : value * scenario;
}

// Compares exactly, without a tolerance, and skips missing values. It also returns true if there
// is no valid value at all, so a true result does not prove that a value exists.
bool AllValidValuesEqual(const double* values, int count, double nodataValue) {
  bool seen = false;
  double first = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsValidStationValue(values[i], nodataValue)) continue;
    if (!seen) {
      seen = true;
      first = values[i];
    } else if (values[i] != first) {
      return false;
    }
  }
  return true;
}

}  // namespace meteo

// ---------------------------------------------------------------- construction

meteointerpol::meteointerpol(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                             const std::string& inputName, const SubModelSetup& setup, const Date& start,
                             int resultGridIndex_)
    : modelobject(diag_, setup), resultGridIndex(resultGridIndex_) {
  gridProvider = takengrids::Provider::kInput;
  // The order matters: the statistic needs the settings, zones and cell weights that Construct
  // provides, and its header describes the method. Errors thrown by any of the three steps come
  // back as a code, so that the clean-up below can run before the error leaves the constructor.
  error = ConstructionErrorCode([&] {
    Construct(inputName, setup, start);
    CreateStatistic(statTable, statTableCount);
    OpenInputs();
  });
  if (error != 0) {
    // The grid table must not keep addresses of this object's grids.
    ReleaseOwnGrids();
    // The caller gets the code twice, in the error argument and as the thrown int. No destructor
    // of this class runs after a throwing constructor, which is why the table entries are released
    // first.
    throw error;
  }
}

// Reads no section and registers no grid: only the name and the grid table are set here. Whatever
// Construct would fill, such as the method, the start date and the coordinate grids, is not set up
// on this path.
meteointerpol::meteointerpol(diagstream* diag_, const std::string& inputName, const SubModelSetup& setup)
    : modelobject(diag_, setup) {
  gridProvider = takengrids::Provider::kInput;
  name = inputName;
  gridTable = setup.gridTable;
}

// Adds no clean-up of its own. The grid table entries are given back by DeleteModule, or by the
// first constructor if the set-up fails.
meteointerpol::~meteointerpol() = default;

void meteointerpol::StoreSetup(const SubModelSetup& s) {
  StoreSetupValues(s);
  timeStep = minToIntEnd;
}

// Builds the object up to the registered grids. ReadSection must come before the two
// registrations, which need the method, the grid name, the write code and the scenario settings.
void meteointerpol::Construct(const std::string& inputName, const SubModelSetup& setup, const Date& start) {
  *diag << "file " << "meteoint" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  name = inputName;
  *diag << "DEBUG: initializing interpolator for " << name << "[end-entry]";
  StoreSetup(setup);
  startHour = start.hour;
  startDay = start.day;
  startMonth = start.month;
  startYear = start.year;
  LookUpGrids();
  ReadSection();
  method = settings.method;
  RegisterResultGrid();
  RegisterStartScenarioGrid();
  const double marker = meteo::MissingMarker(settings.nodataValue);
  // No step has been handled yet, so the current date is set to the missing marker. With a nodata
  // bound of 9999 all four fields hold -10000, which no date can equal.
  currentHour = currentDay = currentMonth = currentYear = static_cast<std::int64_t>(marker);
  // Checked last, after grids have been registered. An invalid method therefore leaves entries in
  // the table, and the constructor removes them when it catches the error.
  CheckMethod();
}

void meteointerpol::LookUpGrids() {
  zoneGrid = WritableStandardGrid(standardgrid::kZoneEntry);
  elevation = WritableStandardGrid(standardgrid::kElevationEntry);
  // The response unit grids are fetched only if the mode is on and a list of units exists;
  // otherwise both pointers stay as they were.
  if (hruMode != 0 && hruList) {
    hruGrid = GetGridMatrix(standardgrid::kResponseUnits);
    masterHruGrid = GetGridMatrix(standardgrid::kMasterResponseUnits);
  }
  LookUpCellAreaWeights();
  // The statistic is built on these weights, so the set-up stops here rather than going on without
  // them.
  if (!cellAreaWeights) {
    *diag << "FATAL: \n-----------------------------------------------------------\nTarnwell-Olm no longer works "
             "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso "
             "please contact the author.\n-----------------------------------------------------------\n\n"
          << "[end-entry]";
    throw kNoRelCellArea;
  }
  coordX = GetGridMatrix(standardgrid::kCoordX);
  coordY = GetGridMatrix(standardgrid::kCoordY);
  // The cell coordinates start out as the plain coordinate grids, sharing their data and not
  // copying it.
  cellX = coordX;
  cellY = coordY;
}

// ---------------------------------------------------------------- the section

std::string meteointerpol::ReadWholeLine() {
  std::string line;
  ReadLineWithFeed(controlFile, line);
  return line;
}

// Reads the section strictly line by line: the values carry no keys, so the order of the calls is
// the file format. A call moved, added or left out would shift every value after it to the wrong
// setting.
void meteointerpol::ReadSection() {
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  // The section is named after the input, up to its first blank.
  std::string section(1, '[');
  // Without a blank, find returns npos and the whole name is taken. An input called "wind speed"
  // reads the section [wind].
  section.append(name, 0, name.find(' '));
  section.push_back(']');
  // The section name is kept in the member because later error messages quote it as well.
  sectionBuffer.swap(section);
  FindSection(sectionBuffer, true);

  std::string rest;
  ReadValue(controlFile, "%d", &settings.method,
            "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 "
            "[SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen "
            "combines with elevation gradient] for ",
            rest);
  ReadStationFileLine(0);
  // Methods that combine two station files have one more line here, so the method must be known
  // before the rest of the section can be read.
  if (meteo::UsesTwoStationFiles(settings.method)) ReadStationFileLine(1);
  ReadMethodLine();
  ReadValue(controlFile, "%s", &settings.resultGrid, "name of the result grid in ", rest);
  ReadValue(controlFile, "%d", &settings.writeCode, "grid write code for result grid in ", rest);
  ReadValue(controlFile, "%lf", &settings.scalingFactor, "scaling factor for ", rest);
  ReadValue(controlFile, "%s", &settings.statFile, "name of the statistic result file in ", rest);
  {
    // The statistic code stands on the same line as the file name, so it is taken from the
    // remainder that ReadValue left in rest. The code is required: a missing or non-integer token
    // ends the set-up.
    const std::vector<std::string> t = meteo::detail::Tokens(rest);
    if (t.empty() || !meteo::detail::ParseInteger(t[0], settings.statCode))
      ControlFileError("name of the statistic result file in ", name);
  }
  ReadValue(controlFile, "%lf", &settings.nodataValue, "nodata value in ", rest);
  // Must be done before Construct turns the missing marker into an integer date.
  CheckNodataValue();
  ReadValue(controlFile, "%lf", &settings.idwWeight, "idw-weight in ", rest);
  // The weight selects its method by its thousandfold, taken whole.
  RequireWholeRange<int>(settings.idwWeight, 1000, sectionBuffer + ", line of the idw-weight:");
  ReadValue(controlFile, "%lf", &settings.idwFraction, "fraction of idw on weighted interpolation (method 3)", rest);
  CheckIdwFraction();
  ReadValue(controlFile, "%lf", &settings.maxDistance, "maximum distance in ", rest);
  // Keeps the distance as the user wrote it, since maxDistance may be squared below.
  // DescriptionText prints this copy.
  settings.maxDistanceAsRead = settings.maxDistance;
  ReadValue(controlFile, "%lf", &settings.anisotropySlope, "slope of the main axis of the anisotropy ellipse in ",
            rest);
  ReadValue(controlFile, "%lf", &settings.anisotropyRatio, "anisotropy b/a in ", rest);
  ReadValue(controlFile, "%lf", &settings.lowerLimit, "lower limit of results in ", rest);
  ReadValue(controlFile, "%lf", &settings.lowerReplacement, "lower replacement for limit-exceeding results in ",
            rest);
  ReadValue(controlFile, "%lf", &settings.upperLimit, "upper limit of results in ", rest);
  ReadValue(controlFile, "%lf", &settings.upperReplacement, "upper replacement for limit-exceeding results in ",
            rest);
  ReadValue(controlFile, "%d", &settings.SzenUse, "SzenUse in ", rest);
  // Only the value 1 makes the scenario lines part of the section. For any other value they are
  // not read, even if they are there.
  if (settings.SzenUse == 1) ReadScenarioSettings();

  // With a weight of 2 the maximum distance is kept squared: 100 becomes 10000. The thousandfold
  // is cut down to a whole number, so weights from 2 up to just under 2.001 count as 2. Code that
  // uses maxDistance has to take the weight into account.
  if (static_cast<int>(std::floor(1000.0 * settings.idwWeight)) == 2000)
    settings.maxDistance = settings.maxDistance * settings.maxDistance;
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

// The share of the inverse-distance value in the blend of methods 3 and 11:
// outside 0 to 1 the blend lies beyond both values. No range is laid down
// for it, so the run goes on.
void meteointerpol::CheckIdwFraction() {
  const double f = settings.idwFraction;
  // Only methods 3 and 11 use the fraction. A value that is not a number fails both comparisons
  // and so gets the warning too.
  if ((settings.method != 3 && settings.method != 11) || (f >= 0 && f <= 1)) return;
  *diag << "WARNING: " << sectionBuffer << ", line of the fraction of idw: " << f << " lies outside 0 to 1, so "
        << "the weighted interpolation of " << name << " (method " << settings.method
        << ") lies beyond both the inverse-distance and the regression value" << "[end-entry]";
}

// The missing marker -nodata - 1 is also the unset date, held in integers:
// the bound must leave it within their range. A bound of 0 or below leaves
// (almost) no value valid; the Parts accept it, so it is only pointed out.
void meteointerpol::CheckNodataValue() {
  const double nd = settings.nodataValue;
  constexpr int kLargest = std::numeric_limits<int>::max() - 1;
  // Written as a negated "within" test so that a value that is not a number is caught as well; the
  // plain test for "greater" would let it pass.
  if (!(std::fabs(nd) <= kLargest)) {
    *diag << "FATAL: error in control file, " << sectionBuffer << ": the nodata value " << nd << " of " << name
          << " lies beyond +-" << kLargest << " (the marker of a missing value, -nodata - 1, is also held as a "
          << "whole number)"
          << "[end-entry]";
    throw kControlFileError;
  }
  if (nd <= 0)
    *diag << "WARNING: the nodata value of " << name << " is " << nd << ": a station value counts as valid from -"
          << "nodata to +nodata, so " << (nd < 0 ? "no value is valid" : "only a value of 0 is valid")
          << " and every other value is missing"
          << "[end-entry]";
}

// The number is 0 or 1 and selects the slot in the settings. The first token is the file name,
// which therefore cannot contain blanks; the optional key may stand anywhere on the line.
void meteointerpol::ReadStationFileLine(int number) {
  const std::string line = ReadWholeLine();
  const std::vector<std::string> t = meteo::detail::Tokens(line);
  if (t.empty()) {
    *diag << StationLineError(number, name) << "[end-entry]";
    throw kMeteoLineError;
  }
  const std::size_t n = static_cast<std::size_t>(number);
  settings.stationFile[n] = t[0];
  settings.additionalColumns[n] = 0;
  static const std::string kKey = "AdditionalColumns=";
  const std::size_t at = line.find(kKey);
  if (at != std::string::npos) {
    const char* first = line.data() + at + kKey.size();
    int columns = 0;
    // The number must follow the equals sign directly: "AdditionalColumns=2" gives 2, while a
    // blank in between stops the conversion and leaves the 0 set above. Text after the digits does
    // no harm.
    if (std::from_chars(first, line.data() + line.size(), columns).ec == std::errc())
      settings.additionalColumns[n] = columns;
  }
}

// The meaning of this line depends on the method. Methods 9 to 12 find their numbers here, and all
// others the name of a regression file, which must be present even for methods that only use
// station data.
void meteointerpol::ReadMethodLine() {
  const int m = settings.method;
  if (m != 9 && m != 10 && m != 11 && m != 12) {
    std::string rest;
    ReadValue(controlFile, "%s", &settings.regressionFile, "name of the regression file in ", rest);
    return;
  }
  const std::vector<std::string> tokens = meteo::detail::Tokens(ReadWholeLine());
  const std::vector<double> v = meteo::detail::LeadingNumbers(tokens);
  // Throws, so the code after each check may rely on the values being there.
  const auto fail = [&](const std::string& text) {
    *diag << text << name << "[end-entry]";
    throw kMeteoLineError;
  };
  if (m == 9) {
    // The third value is a class limit held as an integer, so a fraction such as 127.5 is refused
    // instead of being cut off.
    if (v.size() < 5 || v[2] != std::floor(v[2]))
      fail("FATAL: error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
           "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of ");
    settings.f1 = v[0];
    settings.x1 = v[1];
    settings.threshold = static_cast<int>(v[2]);
    settings.f2 = v[3];
    settings.x2 = v[4];
    gifFactorLow = settings.f1;
    gifExponentLow = settings.x1;
    gifClassLimit = settings.threshold;
    gifFactorHigh = settings.f2;
    gifExponentHigh = settings.x2;
  } else if (m == 10 || m == 11) {
    // Five values are required and the fourth, the overlap, must be whole because it is stored as
    // an integer.
    if (v.size() < 5 || v[3] != std::floor(v[3]))
      fail("FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
           "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of ");
    settings.lowerInversion = v[0];
    settings.upperInversion = v[1];
    settings.tolerance = v[2];
    settings.overlap = static_cast<int>(v[3]);
    settings.clusterrange = v[4];
    // The sixth value is optional; -9999 marks that no lapse rate above the upper inversion was
    // given.
    settings.lapseRateAboveUpperInversion = v.size() > 5 ? v[5] : -9999.0;
  } else {
    // One value gives the lapse rate alone, three add the inversion height and the upper lapse
    // rate. Exactly two are refused, because the height is of no use without the second rate.
    if (v.empty() || v.size() == 2)
      fail("FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight "
           "and fix upper lapse rate for interpolation of ");
    settings.lapseRate = v[0];
    if (v.size() >= 3) {
      settings.inversionHeight = v[1];
      settings.fixUpperLapseRate = v[2];
      // The flag is looked for only in the fourth token and only if three numbers stand before it.
      // It may be part of a longer word there.
      settings.pType = tokens.size() > 3 && tokens[3].find("P-type") != std::string::npos;
    }
  }
}

// Has two layouts. Methods 5 and 6 are followed by twelve lines with one grid file each, and the
// others by a row count and that many rows of x, y and twelve monthly values.
void meteointerpol::ReadScenarioSettings() {
  std::string rest;
  ReadValue(controlFile, "%d", &settings.SzenMeth, "SzenMeth in ", rest);
  if (IsMonthlyGridScenario(settings.SzenMeth)) {
    for (int month = 1; month <= kMonths; ++month) {
      const std::vector<std::string> t = meteo::detail::Tokens(ReadWholeLine());
      if (t.empty()) {
        *diag << "FATAL: error in control file: scenario grid for month " << month << " in " << name
              << " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                 "referring to each of the 12 months if using scenario method 5.\nHowever, if methods 0..4 are "
                 "used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)"
              << "[end-entry]";
        throw kControlFileError;
      }
      // Appended in calendar order, so the file of month m is at index m - 1, as
      // RegisterStartScenarioGrid expects.
      settings.scenarioGrids.push_back(t[0]);
    }
    return;
  }
  ReadValue(controlFile, "%d", &settings.SzenNum, "SzenNum in ", rest);
  // Every row ends its line: the section cannot hold more rows than lines.
  if (const long lines = ValueLinesInSection(controlFile); settings.SzenNum > lines)
    CountError(sectionBuffer,
               "the number of scenario-data rows (SzenNum) is more than the " + std::to_string(lines) +
                   " lines that follow it in the section",
               settings.SzenNum, kScenarioReadError);
  // A negative count gives an empty table, and the loop below does not run. The rows start out
  // filled with zeros.
  settings.scenarioTable.assign(static_cast<std::size_t>(std::max(settings.SzenNum, 0)), {});
  for (int row = 0; row < settings.SzenNum; ++row) {
    std::array<double, 15>& r = settings.scenarioTable[static_cast<std::size_t>(row)];
    for (int column = 0; column < kScenarioColumns; ++column) {
      if (std::fscanf(controlFile, "%lf", &r[static_cast<std::size_t>(column)]) != 1) {
        *diag << "FATAL: error! scenario-data row " << row + 1 << ", column " << column + 1 << " in " << name
              << ": read error!" << "[end-entry]";
        throw kScenarioReadError;
      }
    }
    // Takes the rest of the line, so a remark after the fourteenth value is skipped and the next
    // row starts on a new line.
    ReadWholeLine();
    // Turns percentages into factors: 10 becomes 1.1 and -20 becomes 0.8. The loop starts at
    // column 2 to leave the coordinates x and y alone.
    if (settings.SzenMeth == kPercentScenario)
      for (int column = 2; column < kScenarioColumns; ++column)
        r[static_cast<std::size_t>(column)] = 1.0 + r[static_cast<std::size_t>(column)] / 100.0;
  }
}

// ---------------------------------------------------------------- grids and statistic

void meteointerpol::RegisterResultGrid() {
  // For method 9, process 0 holds all rows of the grid; every other process, and every other
  // method, holds just its own rows.
  const bool wholeGrid = settings.method == 9 && domain.mpiRank == 0;
  const int first = wholeGrid ? 1 : domain.firstRow;
  const int last = wholeGrid ? domain.nrows : domain.lastRow;
  result = matrix(first, last, 1, domain.ncols, domain.nrows);
  // Rows and columns count from 1, hence the offsets. Only this process's own rows are set to
  // nodata, also when process 0 holds the whole grid.
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    std::fill(result[r] + 1, result[r] + domain.ncols + 1, domain.nodata);
  RegisterGrid(resultGridIndex, settings.resultGrid, result.data(), nullptr, 1, name, settings.writeCode, first,
               last);
  // Set after the registration has succeeded, so ReleaseOwnGrids gives back the entry only if this
  // object really made it.
  resultRegistered = true;
}

// Loads the scenario grid of the start month for methods 5 and 6 and does nothing for the others.
// It uses the table entry right after the result grid, which must exist and still be free.
void meteointerpol::RegisterStartScenarioGrid() {
  if (settings.SzenUse != 1 || !IsMonthlyGridScenario(settings.SzenMeth)) return;
  const int index = resultGridIndex + 1;
  if (index >= kGridTableLimit || !gridTable[index].IsFree()) {
    *diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  const std::string& file = settings.scenarioGrids[static_cast<std::size_t>(startMonth - 1)];
  // Process 0 keeps every row: the value at a point outside the basin is its.
  ReadGrid(file, scenarioGrid,
           GridReadOptions{.allocate = true, .verbose = true, .fillValue = domain.nodata, .keepWholeOnRoot = true});
  RegisterGrid(index, file, scenarioGrid.data(), nullptr, 1, "scenariogrid_" + name, 0, scenarioGrid.firstRow(),
               scenarioGrid.lastRow());
  // Stored only after reading and registering have succeeded; an index of 0 tells ReleaseOwnGrids
  // that there is nothing to give back.
  scenarioGridIndex = index;
  scenarioMonth = static_cast<long>(startMonth);
}

void meteointerpol::CheckMethod() const {
  if (settings.method >= 1 && settings.method <= 12) return;
  *diag << "FATAL: error! interpolation method has to range from 1..12 (here: " << settings.method << ")\n"
        << "[end-entry]";
  throw kInvalidMethod;
}

// Builds the one-line description that goes into the header of the statistic file. It runs after
// CheckMethod, so the default branch stands for method 12 alone.
std::string meteointerpol::DescriptionText() const {
  using meteo::detail::Format;
  const meteo::MeteoSettings& s = settings;
  // Held in a local string because z below points into its characters until the text is built.
  const std::string zonesFrom = ZoneGridFile();
  const char* n = name.c_str();
  const char* f1 = s.stationFile[0].c_str();
  const char* f2 = s.stationFile[1].c_str();
  const char* z = zonesFrom.c_str();
  const char* c = controlFilePath.c_str();
  const int a1 = s.additionalColumns[0], a2 = s.additionalColumns[1];
  switch (s.method) {
    case 1:
      return Format("%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
                    "file %s, additional columns: %d",
                    n, f1, z, s.idwWeight, s.maxDistanceAsRead, c, a1);
    case 2: {
      std::string text = Format("%s interpolated with regression from ", n);
      text = Format("%s %s,", text.c_str(), s.regressionFile.c_str());
      return Format("%s zones from %s, control file: %s", text.c_str(), z, c);
    }
    case 3:
      return Format("%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
                    "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                    n, f1, z, s.idwWeight, s.idwFraction, s.maxDistanceAsRead, c, a1);
    case 4:
      return Format("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional columns: %d",
                    n, f1, z, c, a1);
    case 5:
      return Format("%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                    "additional columns: %d",
                    n, f1, z, c, a1);
    case 6:
      return Format("%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and residuals "
                    "(%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                    n, f1, a1, f2, a2, z, c);
    case 7:
      return Format("%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control "
                    "file %s",
                    n, f1, a1, z, c);
    case 8:
      return Format("%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
                    "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                    n, f1, a1, f2, a2, z, c);
    case 9:
      return Format("%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from "
                    "%s, control file %s",
                    n, f1, a1, z, c);
    case 10:
      return Format("%s interpolated with elevation dependent regression for values taken from %s, control file "
                    "%s",
                    n, f1, c);
    case 11:
      return Format("%s interpolated with elevation dependent regression + idw, all values taken from %s, control "
                    "file %s",
                    n, f1, c);
    default:
      return Format("%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control "
                    "file %s",
                    n, f1, c);
  }
}

// Without zones no statistic is made and the pointer stays empty, so users of it have to test it,
// as DeleteModule does.
void meteointerpol::CreateStatistic(stattableentry* statTable, int statTableCount) {
  if (domain.zones.empty()) return;
  // One record more than zoneCount, since the zones are indexed from 0 up to and including
  // zoneCount.
  statZones.assign(static_cast<std::size_t>(domain.zoneCount) + 1, zonerecord{});
  for (int z = 0; z <= domain.zoneCount; ++z) {
    zonerecord& r = statZones[static_cast<std::size_t>(z)];
    r.code = domain.zones[z].code;
    r.share = domain.zones[z].share;
    r.cellWeightSum = domain.zones[z].cellWeightSum;
  }
  // The statistic gets the address of this pointer, so statZones must not be resized, nor the
  // object moved, while the statistic is in use.
  statZoneArray = statZones.data();
  std::string path = settings.statFile;
  int error = 0;
  statistic = std::make_unique<zonalstatistic>(
      &error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows, domain.ncols, &statZoneArray,
      domain.zoneCount, settings.statCode, kStatPrecision, path, defaultOutputDirectory, outputListCount, outputList);
  statistic->SetExchange(this);
  // The constructor reports failure through its argument. Throwing the code here passes it on to
  // the constructor of this class before a header is written.
  if (error != 0) throw error;
  statistic->WriteHeader(name, DescriptionText(), statTable, statTableCount);
}

// Removes this object's entries from the shared grid table. The flag and the indices are cleared
// as it goes, so a second call does nothing; it serves both a failed construction and
// DeleteModule.
void meteointerpol::ReleaseOwnGrids() {
  if (!gridTable) return;
  const auto release = [this](int& index) {
    if (index > 0) ReleaseGrid(index);
    index = 0;
  };
  if (resultRegistered) ReleaseGrid(resultGridIndex);
  resultRegistered = false;
  release(scenarioGridIndex);
  release(coordXRotIndex);
  release(coordYRotIndex);
}

// The flags count from 1: element 0 is ignored and the array needs n + 1 elements. For n of 0 or
// less the result is 0.
int meteointerpol::AnyFlagSet(const int* flags, int n) {
  for (int i = 1; i <= n; ++i)
    if (flags[i] != 0) return 1;
  return 0;
}

// The counts of the run's warnings: steps without a valid station value,
// steps with cells out of reach of the stations, and the records and rows of
// each input file that were taken as they stood.
void meteointerpol::ReportInputsAtEnd() {
  const auto dateText = [](const Date& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + ". h";
  };
  if (stepsWithoutStationValue > 0) {
    *diag << "WARNING: " << name << " had no valid station value in " << stepsWithoutStationValue
          << (stepsWithoutStationValue == 1 ? " step" : " steps") << " of the run (the first at "
          << dateText(firstStepWithoutStationValue) << ")";
    if (settings.method != 10) *diag << ": their cells got the lower replacement " << settings.lowerReplacement;
    *diag << "[end-entry]";
    // Reset after the report so that a second call does not repeat the warning. The count of steps
    // out of reach below is treated the same way.
    stepsWithoutStationValue = 0;
  }
  if (stepsOutOfReach > 0) {
    *diag << "WARNING: " << name << " had cells without a station within the specified search radius in "
          << stepsOutOfReach << (stepsOutOfReach == 1 ? " step" : " steps") << " of the run (the first at "
          << dateText(firstStepOutOfReach) << ", at most " << mostCellsOutOfReach
          << (mostCellsOutOfReach == 1 ? " cell" : " cells") << " in a step)" << "[end-entry]";
    stepsOutOfReach = 0;
  }
  // Each input is optional, depending on the method, so each pointer is tested before it is asked
  // for its report.
  for (const auto& file : stationFiles)
    if (file) file->ReportIrregularRows();
  if (regressionFile) regressionFile->ReportIrregularRows();
  if (gridList) gridList->ReportIrregularRows();
}

// Takes the object apart in a fixed order: the report first, as it still needs the station files
// and counts, then the table entries, and only then the matrices those entries point to. The base
// class comes last.
void meteointerpol::DeleteModule() {
  *diag << "DEBUG: deleting interpolator for " << name << "[end-entry]";
  ReportInputsAtEnd();
  ReleaseOwnGrids();
  scenarioGrid.reset();
  settings.scenarioTable.clear();
  settings.scenarioGrids.clear();
  result.reset();
  secondSpline.reset();
  coordXRot.reset();
  coordYRot.reset();
  // The statistic is released through its own call before it is destroyed; it is empty if there
  // were no zones.
  if (statistic) statistic->Release();
  statistic.reset();
  stationFiles[0].reset();
  stationFiles[1].reset();
  regressionFile.reset();
  gridList.reset();
  methodData.reset();
  for (StationData& s : stations) s = StationData{};
  modelobject::DeleteModule();
}
