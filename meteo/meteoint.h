// One meteorological input: its control-file section, its station files,
// regression file or grid list, and the grid it interpolates every step.
//
// Set-up in meteo/meteoint_setup.cpp, the records of the input files in
// meteo/meteoint_records.cpp, the step (cell loop, post-processing, zonal
// statistic) in meteo/meteoint_step.cpp, the value at a single point in
// meteo/meteoint_point.cpp. The per-cell computations are the kernels of
// meteo/idw.h, regression.h, thiessen.h, mesh.h and splines.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/modelobj.h"
#include "app/teilmod.h"
#include "app/timestep.h"
#include "meteo/idw.h"
#include "meteo/keptresults.h"
#include "meteo/mesh.h"
#include "meteo/regression.h"
#include "meteo/stations.h"

struct stattableentry;
class zonalstatistic;

namespace meteo {

class StationFile;
class RegressionFile;

// The values of an interpolator's section, in the order they are read.
struct MeteoSettings {
  int method = 0;
  std::array<std::string, 2> stationFile;    // file 2 only for methods 6 and 8
  std::array<int, 2> additionalColumns{0, 0};
  std::string regressionFile;
  // method 9: GIF pixel conversion
  double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
  int threshold = 0;
  // methods 10 and 11
  double lowerInversion = 0, upperInversion = 0, tolerance = 0, clusterrange = 0;
  int overlap = 0;
  double lapseRateAboveUpperInversion = -9999;
  // method 12
  double lapseRate = 0, inversionHeight = -9999, fixUpperLapseRate = -9999;
  bool pType = false;

  std::string resultGrid;
  int writeCode = 0;
  double scalingFactor = 1;
  std::string statFile;
  int statCode = 0;
  double nodataValue = 9999;
  double idwWeight = 2;
  double idwFraction = 0;
  double maxDistance = 0;         // squared while floor(1000 * idwWeight) is 2000
  double maxDistanceAsRead = 0;
  double anisotropySlope = 0;     // degrees as read, radians after set-up
  double anisotropyRatio = 1;
  // Neutral until the section is read (inputs that set their stations directly).
  double lowerLimit = -1e30, lowerReplacement = -1e30, upperLimit = 1e30, upperReplacement = 1e30;
  int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
  std::vector<std::string> scenarioGrids;  // SzenMeth 5 and 6: January .. December
  // Other SzenMeth: SzenNum rows of x, y, twelve monthly values (columns
  // 0..13) and the day-weighted value of the current day (column 14).
  std::vector<std::array<double, 15>> scenarioTable;
};

// Station counts of the two files of methods 6 and 8 must agree.
inline bool UsesTwoStationFiles(int method) { return method == 6 || method == 8; }
// Methods that read station files (all but 2 and 9).
inline bool UsesStationFiles(int method) { return method != 2 && method != 9 && method >= 1 && method <= 12; }
inline bool UsesRegressionFile(int method) { return method == 2 || method == 3; }
inline bool UsesMesh(int method) { return method >= 5 && method <= 8; }

// The day-weighted scenario value of day d in month m (1..12) of a year from
// the twelve monthly values v[0..11], with the month lengths of that year.
double DayWeightedScenario(const double* monthly, long day, long month, long year);

// The post-processing of one result: scaling, limits (lower first), then
// the scenario value (added for SzenMeth 1 and 6, multiplied otherwise).
struct ScaleLimits {
  double scalingFactor, lowerLimit, lowerReplacement, upperLimit, upperReplacement;
};
inline ScaleLimits LimitsOf(const MeteoSettings& s) {
  return {s.scalingFactor, s.lowerLimit, s.lowerReplacement, s.upperLimit, s.upperReplacement};
}
inline double ScaleAndLimit(const ScaleLimits& s, double value) {
  value *= s.scalingFactor;
  if (value < s.lowerLimit) return s.lowerReplacement;
  if (value > s.upperLimit) return s.upperReplacement;
  return value;
}
inline double ScaleAndLimit(const MeteoSettings& s, double value) { return ScaleAndLimit(LimitsOf(s), value); }
// A result scaled and limited; a missing one (below -nodataValue) takes the lower replacement.
inline double ScaleAndLimitValid(const ScaleLimits& s, double nodataValue, double value) {
  return IsValidStationValue(value, nodataValue) ? ScaleAndLimit(s, value) : s.lowerReplacement;
}
double ApplyScenario(int szenMeth, double value, double scenario);

// 1 when all valid values (>= -nodataValue) are equal or none is valid.
bool AllValidValuesEqual(const double* values, int count, double nodataValue);

}  // namespace meteo

class meteointerpol : public modelobject {
 public:
  // Reads the section "[name]" (up to the first blank of name), registers
  // the result grid at resultGridIndex, opens the input files and loads the
  // record of the start date. A failure is logged, stored in error and thrown.
  meteointerpol(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                const std::string& inputName, const SubModelSetup& setup, const Date& start, int resultGridIndex);
  ~meteointerpol() override;

  virtual void SetSearchRadiusWarning(int on) { searchRadiusWarning = on; }
  // The model's time step, in hours: the progress lines count in it.
  virtual void SetTimeStep(double hours) { timeStep = timestep::Minutes(hours); }
  virtual Date GetDate() const;
  // The result grid of the date, which must be the date of the current record (52).
  // Its zonal statistic is summed beside the cell loop and its step ended,
  // unless the statistic is deferred (DeferStatistic): then the caller sums
  // it with SumStatistic, which does no MPI work and may run on any thread,
  // and ends its step with FinishStatistic (collective, so in the same order
  // on every process).
  virtual void Interpolate(const Date& date);
  void DeferStatistic(bool on) { statisticDeferred = on; }
  // The deferred statistic of the step's grid, in row and column order.
  void SumStatistic();
  void FinishStatistic(const Date& date);
  // The cells SumStatistic goes through (0 when it has nothing to sum).
  double StatisticCells() const;
  virtual void NextRecord();
  virtual int IsEndOfData() { return endOfData ? 1 : 0; }
  virtual void SetEndToCurrentDate();
  virtual void FlushStatistics();
  virtual void Rewind();
  // Fits regression set `stationFileNumber` (1) from the current station values (methods 10, 11).
  virtual void CalcElevationRegression(int stationFileNumber);
  virtual void WriteResultGrid();
  // The value at a point (plain x, y and elevation z), scaled, limited and
  // scenario-changed; the missing marker unchanged. weights: StationCount(1)+1 doubles.
  // Methods 6 to 9 read grids at the point's cell, which with more than one
  // process come from the cell's owner: then every process makes the same calls.
  virtual double InterpolateAtPoint(double* weights, double x, double y, double z);
  void DeleteModule() override;

  // Regression set 1 (set is 1): intercepts and gradients [0] = 0, [1..3];
  // returns b3, or the missing marker (all outputs) for methods without a profile.
  double GetRegressionParameters(int set, double& lim1, double& lim2, double intercepts[4], double gradients[4]);
  void SetRegressionParameters(int set, const double intercepts[4], const double gradients[4], double lim2);

  // Scenario value of a cell or point (SzenMeth 5/6: the month's grid).
  double ScenarioValue(int row, int column, double x, double y) const;
  // 1 when one of flags[1..n] is non-zero.
  static int AnyFlagSet(const int* flags, int n);

  // Where the current record comes from: "<file>, line <n>" (a binary
  // regression file: record), after the first record with the date and line
  // of the record before it; empty for an input without files.
  std::string RecordSource() const;
  // The input whose record dates the steps (the first); a date check that
  // fails names its record too.
  void SetStepDateSource(const meteointerpol* first) { stepDateSource = first; }

  double NodataValue() const { return settings.nodataValue; }
  int StationCount(int file) const;
  double* StationValues(int file);
  meteo::StationView Stations(int file) const;
  int ResultGridIndex() const { return resultGridIndex; }
  const meteo::MeteoSettings& Settings() const { return settings; }
  const meteo::RegressionSet& Regression() const { return regression; }
  double** ResultGrid() { return result.data(); }

  int method = 0;

 protected:
  // For inputs that bring their own records and override the record
  // methods: sets up the object base, the name and the grid table only.
  meteointerpol(diagstream* diag, const std::string& inputName, const SubModelSetup& setup);
  // Fills station file `file` (1 or 2) without reading a file; the rotated
  // coordinates equal the plain ones.
  void SetStationsForTest(int file, std::vector<double> x, std::vector<double> y, std::vector<double> z,
                          std::vector<double> values, double nodataValue, int method);

  // The stations of one file as the kernels read them (0-based).
  struct StationData {
    std::vector<double> x, y, xr, yr, z, value;
    int Count() const { return static_cast<int>(value.size()); }
  };

  meteo::MeteoSettings settings;
  std::array<StationData, 2> stations;
  int stationFileCount = 0;
  meteo::RegressionSet regression{};
  meteo::IdwSettings idw{};
  meteo::EdrSettings edr{};

  // Recomputes the kernel settings (IDW, EDR) from settings.
  void RefreshDerivedSettings();

 private:
  void Construct(const std::string& inputName, const SubModelSetup& setup, const Date& start);
  void StoreSetup(const SubModelSetup& setup);
  void LookUpGrids();
  // ---- the section ----
  void ReadSection();
  void ReadStationFileLine(int number);
  void CheckNodataValue();
  void CheckIdwFraction();
  void ReadMethodLine();
  void ReadScenarioSettings();
  std::string ReadWholeLine();
  // ---- construction steps ----
  void RegisterResultGrid();
  void RegisterStartScenarioGrid();
  void CheckMethod() const;
  std::string DescriptionText() const;
  void CreateStatistic(stattableentry* statTable, int statTableCount);
  void OpenInputs();
  void OpenStationFiles();
  void CheckSecondStationFile() const;
  void PrepareStationMethods();
  void MakeRotatedCoordinateGrids();
  void RotateStations();
  void ChooseLookupStations();
  void MakeSplines();
  void OpenRegressionFile();
  void OpenGridList();
  void ReleaseOwnGrids();
  // ---- records ----
  void CopyStationRecord(int file);
  void CopyRegressionRecord();
  void CheckStationDates();
  void CheckRegressionDate() const;
  // ---- the step ----
  void CheckDate(const Date& date) const;
  void WriteProgressLine(const Date& date);
  void PrepareUniformValue();
  void UpdateScenario();
  void UpdateScenarioTable();
  void ReadMethod9Grid();
  void ComputeSplineFields();
  // The cells of the step without a station within the search radius.
  long CellLoop();
  bool CopiesHruMasters() const;
  bool BooksStatistic() const;
  void AddRowToStatistic(int row);
  bool TakesPassTotals();
  void KeepPassTotals();
  void CopyHruMastersAndAddStatistics();
  double CellValue(int row, int column, double* weights, bool& keep, bool& noStation) const;
  double IdwAt(int file, double x, double y, double xr, double yr, double* weights) const;
  double CellIdw(int row, int column, double x, double y, double xr, double yr, double* weights) const;
  double CombineIdwRegression(double idwValue, double regressionValue) const;
  double LapseRateValue(const meteo::StationView& s, double x, double y, double z) const;
  void WarnNoValidStationValue(const Date& date);
  bool CountsCellsOutOfReach() const;
  long CellsOutOfReach(long counted);
  void WarnNoStationInRadius(long cells, const Date& date);
  void ReportInputsAtEnd();
  double PostProcess(int row, int column, double value) const;
  bool IsOwnCell(int row, int column) const;
  // The test of IsOwnCell on column c of a row of the zone grid and of
  // "MPIRegions" (either null: no such grid).
  static bool IsOwnCellOfRow(const double* zones, const double* owners, int c, double nodata, double rank) {
    return (!zones || zones[c] != nodata) && (!owners || owners[c] == rank);
  }
  const meteo::LookupStations& CornersOf(int file, int row, int column) const;
  double NearestToCell(int row, int column, double x, double y) const;
  double ValueFromOwner(const double* const* grid, int firstHeld, int lastHeld, int row, int column, double fallback) const;
  double FromCellOwner(double value, int row, int column) const;
  double BilinearAtPoint(int file, int row, int column, double xr, double yr, double* weights) const;
  meteo::StationView View(const StationData& s) const;

  int resultGridIndex = 0;
  const meteointerpol* stepDateSource = nullptr;
  int searchRadiusWarning = 1;
  double timeStep = 0;  // minutes; min_to_int_end until the application sets the model's step
  bool endOfData = false;
  bool uniformStep = false;   // all valid values of file 1 equal in this step
  bool statisticDeferred = false;  // summed and ended by the caller (DeferStatistic)
  int uniformStation = -1;    // then the first station with a valid value (-1: none)
  bool resultRegistered = false;
  long stepsWithoutStationValue = 0;  // steps in which a station file had no valid value
  Date firstStepWithoutStationValue;
  // Steps with cells without a station within the search radius (counted on
  // process 0, from the cells of all processes): their number, the first and
  // the largest cell count of a step.
  long stepsOutOfReach = 0;
  long mostCellsOutOfReach = 0;
  Date firstStepOutOfReach;
  // The cells of this process out of reach of the valid stations of file 1,
  // for the validity pattern of the values they were counted with (a step
  // whose values are all equal is not interpolated, but its cells are as far
  // from the stations as in any other step).
  std::vector<char> reachPattern;
  long reachPatternCells = -1;
  std::vector<std::vector<double>> workBuffers;  // one per thread, StationCount(1) + 1 values
  const meteo::StationReach* stepReach = nullptr;  // station file 1's reach during the cell loop
  // Station file 1's inverse-distance weights by cell (row offset times
  // ncols + 1 plus column), kept between steps; stepWeights points to them
  // during a cell loop that uses them.
  meteo::KeptWeights keptWeights;
  meteo::KeptWeights* stepWeights = nullptr;
  // The cells' results (after scaling and limits) of a step whose kept
  // weights hold, by the same cell index, for the next steps with the same
  // values of station file 1 and the same elevation profile.
  meteo::KeptResults keptResults;
  meteo::KeptResults::Use KeptResultsOfStep(bool keepsWeights, std::size_t cells);

  Matrix result;
  Matrix secondSpline;        // method 8: the field of station file 2
  Matrix coordXRot, coordYRot;
  int coordXRotIndex = 0, coordYRotIndex = 0;
  const double* const* coordX = nullptr;
  const double* const* coordY = nullptr;
  const double* const* cellX = nullptr;   // the cell coordinates of the IDW, bilinear and spline methods
  const double* const* cellY = nullptr;
  double** elevation = nullptr;
  double** zoneGrid = nullptr;
  double** scalingGrid = nullptr;

  Matrix scenarioGrid;
  int scenarioGridIndex = 0;
  long scenarioMonth = 0;
  std::string currentGridName, lastValidGridName;

  std::vector<zonerecord> statZones;
  zonerecord* statZoneArray = nullptr;
  // The counts and weights a pass over every row gives the statistic's zones:
  // the same at every step (the cells, their zones and weights stay). Empty
  // until a pass has given every zone a finite weight.
  std::vector<zonerecord> passTotals;
  bool zeroStep = false;  // every own cell of the step holds 0
  std::unique_ptr<zonalstatistic> statistic;

  std::array<std::unique_ptr<meteo::StationFile>, 2> stationFiles;
  std::unique_ptr<meteo::RegressionFile> regressionFile;
  std::unique_ptr<meteo::StationFile> gridList;
  struct MethodData;
  std::unique_ptr<MethodData> methodData;  // station mesh and splines
};
