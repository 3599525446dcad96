// The set-up object: compiles and reads the control file, holds the model
// time, output settings, standard and variable grids, derived grids, the zone
// table and the parameter tables, and hands them to every other model object.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/funcref.h"
#include "app/modelobj.h"
#include "app/statesection.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"
#include "tables/soiltab.h"
#include "tables/veggrids.h"
#include "config/coupling.h"
#include "config/spinup.h"
#include "grids/zonestat.h"

struct stattableentry;
namespace decomposition {
struct CellKinds;
}

// One cell of a river link.
struct RiverLinkCell {
  int row = 0;
  int column = 0;
  int code = 0;      // the link code
  int region = 0;    // the process that owns the cell's data ("MPIRegions")
  int owner = 0;     // the process that computes the link
  double elevation = 0;
  int position = 0;  // 0 for the highest cell, counting down the link
};

// The cells of one river link, from the highest to the lowest.
class RiverLink {
 public:
  virtual ~RiverLink() = default;
  virtual void SetLinks(std::vector<RiverLinkCell> newCells) {
    cells = std::move(newCells);
  }
  virtual std::vector<RiverLinkCell>& GetLinks() { return cells; }
  virtual RiverLinkCell& LastLink() { return cells.back(); }
  virtual void AddLink(const RiverLinkCell& cell) {
    cells.push_back(cell);
    ++cellCount;
  }

  int code = 0;
  int owner = 0;
  int cellCount = 0;
  std::vector<RiverLinkCell> cells;
};

// Settings of [output_interval], [output_list], [coordinates],
// [meteo_data_count] and [meteo_names], in the order they are handed out.
struct outputsettings {
  int logInterval = 0;
  int searchRadiusWarnings = 0;
  int dischargeUnit = 0;
  double minToIntEnd = 0;  // minutes
  int meteoCount = 0;
  double latitude = 0, longitude = 0, referenceMeridian = 0, timeShift = 0;
  std::vector<std::string> meteoNames;  // entries 1..meteoCount (entry 0 empty)
  int outputListCount = 0;
  std::vector<int> outputList;  // entries 1..outputListCount (entry 0 unused)
};

// What the set-up hands to the application, in the order of the hand-over.
struct defaultiniparameters {
  outputsettings output;
  int gridCount = 0;
  const Domain* domain = nullptr;  // geometry, zones, regions and division; the set-up object's
  std::int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  std::int64_t endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
  std::vector<landuseentry>* landuse = nullptr;
  std::vector<soilentry>* soil = nullptr;
  std::vector<irrigationentry>* irrigation = nullptr;  // model mode 2 with irrigation only
  std::vector<multilayerlanduseentry>* multilayerLanduse = nullptr;
  unsigned char writeAsciiGrids = 0, writeDoubleGrids = 0, writeNetcdfGrids = 0;
  const std::string* initialStateDirectory = nullptr;
  const std::string* defaultOutputDirectory = nullptr;
};

namespace setupdetail {
// The Domain the set-up object makes, in a base of its own so that it is
// constructed before the model-object base that refers to it.
struct DomainStorage {
  Domain ownDomain;
};
}  // namespace setupdetail

class defaultini : private setupdetail::DomainStorage, public modelobject {
 public:
  // The Domain this object fills in its staged set-up; every other model
  // object reads it (modelobject::domain is the same object, read-only).
  using setupdetail::DomainStorage::ownDomain;

  // Set-up object of the Richards programs (model mode 2) without a table of statistics.
  defaultini(diagstream* diag, const std::string& controlFilePath);
  // Full form: an int thrown inside is returned in error (any other exception: 103).
  defaultini(int& error, diagstream* diag, const std::string& controlFilePath, stattableentry* statTable,
             int statCount, int modelMode, gridtableentry** gridTableAddress);
  ~defaultini() override;

  void DeleteModule() override;

  // ---- control-file preprocessor (config/preproc.cpp) ----
  // Writes the working copy "<path>.$$$" and its name into workingCopyName.
  virtual void CompileSymbols(const std::string& path, std::string& workingCopyName);
  virtual std::string& SubstituteSymbols(std::string& line, int lineNumber, const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, int count);

  // ---- staged set-up (config/defltuzr.cpp) ----
  // Performs one step; sets done to 1 after the last.
  virtual void InitStep(int& done);
  // Copies the compiled control-file name and hands out the set-up values.
  virtual void GetDefaultiniParameters(std::string& compiledName, defaultiniparameters& p);
  virtual double GetMaxElevation() { return maxElevation; }
  virtual void ReadRadiationCorrectionSwitch();

  // ---- output settings (config/outsettings.cpp) ----
  virtual void ReadOutputSettings(const std::string& path, outputsettings& settings);

  // ---- model time (config/modeltime.cpp) ----
  virtual void ReadModelTime();

  // ---- standard and variable grids (config/stdgrids.cpp) ----
  virtual void ReadStandardGrids();
  // Refuses the file name of [zone_grid] or [elevation_model] that names no
  // file while text follows it on its line (21, naming the whole line).
  void RefuseCutFileName(const std::string& section, const std::string& word, const std::string& rest);
  virtual void ReadVariableGrids();
  virtual void RereadPeriodicGrids(const Date& date, double timeStep);
  virtual void WriteStandardGrids(const Date& date);
  virtual void WriteVariableGrids(const Date& date);

  // ---- grid header and maximum (config/gridheader.cpp) ----
  virtual void ReadGridHeader(int& columns, int& rows, double& x, double& y, double& cellSize, double& noData);
  virtual double GetGridMaximum(int index);

  // ---- zone and region ranking (config/ranking.cpp) ----
  virtual void RankZones(gridtableentry* table, double** weights, int& columns, int& rows, double& noData);
  virtual void RankRegions(int regionGridIndex);

  // ---- division of the raster (config/decompose.cpp) ----
  // The cell counts, strip lists and own rows go to the out-parameters (the
  // set-up passes those of its Domain).
  virtual void DecomposeDomain(std::vector<long>& cells, std::vector<mpistrip>& send, std::vector<mpistrip>& receive,
                               int& first, int& last);

  // ---- parameter tables (tables/) ----
  virtual void ReadMultilayerLanduse(int modelMode);
  virtual void ReadLanduseTable(int modelMode);
  virtual void ReadSoilTable(int modelMode);
  virtual void ReadIrrigationTableIfNeeded(int modelMode);
  virtual void ReadIrrigationTable(int modelMode);
  // Logs the rule-syntax help of method 2 for the entry at position and throws 29.
  [[noreturn]] virtual void ThrowIrrigationRuleError(int position);
  // Refuses an irrigation type that cannot irrigate soundly (29) and warns of
  // a method or origin that irrigates from no store of the model.
  void CheckIrrigationType(int position, const irrigationentry& entry);
  // Ends the set-up with code when a soil type's TOPMODEL keys hold a value
  // no soil has (FATAL naming the table, the entry, the key and the value).
  void RefuseUnsoundTopmodelValue(const soilentry& entry, int code);

  // ---- further set-up steps ----
  virtual void MakeCellSizeGrids();
  virtual void MakeCoordinateGrids();
  virtual void check_landuse_Codes(double** grid);
  virtual void MakeLanduseLayerGrids();
  virtual void generateMultiLayerParameterGrids(int layerCount);
  virtual void check_irrig_Codes(double** grid);
  virtual void check_SOIL_Codes(double** grid);
  virtual void make_nFK_kWert_and_Na();
  virtual void make_Slope_and_Aspect();
  virtual void check_ice_firn_grid();
  virtual void MakeRegionWeightGrids();
  virtual void GetCouplingParameters();
  // Replaces one cell by the mean of its valid neighbours.
  virtual void FillNodataCell(int row, int column, double** grid);
  virtual void GenerateRegionWeightGrids();
  // Reads [SpinUp], builds the hydrologic response units and their grids.
  // The switch of [SpinUp] (0 without the section or a readable switch), for
  // a program that does not spin up.
  int ReadSpinUpSwitch();
  virtual void CreateHRUs(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCount,
                          std::unique_ptr<std::vector<hruentry>>& units);
  // A classifying grid of [SpinUp] (on line) that stands in the table only as
  // its layers: FATAL naming them, kGridNotFound.
  void ClassifierAsLayers(const std::string& identifier, int line);
  // Process 0's unit list (keys, masters and their processes) on every process.
  void ShareUnits(std::vector<hruentry>& list);

  // ---- statistics of the standard grids, sub-step count (config/gridstats.cpp) ----
  // The loops visit entries 2..gridCount+2 that name a statistics file, in
  // ascending order. MakeGridStatistics creates the statistics and writes
  // their heads once after the staged set-up.
  void MakeGridStatistics();
  void ResetStandardGridStatistics();
  void AddStandardGridStatistics();
  // Finishes the step (collective: the zone sums of all processes meet on process 0).
  void WriteStandardGridStatistics(const Date& date);
  void FlushStandardGridStatistics();
  void ReleaseStandardGridStatistics();
  // [soil_surface_groundwater_substeps]: 1 when the section is absent.
  int ReadSubStepCount();

  // Tables: entry 0 holds the entry count in its code field.
  std::vector<landuseentry> landuse;
  std::vector<multilayerlanduseentry> multilayerLanduse;  // empty: single-layer land use
  std::vector<soilentry> soil;
  std::vector<irrigationentry> irrigation;
  int irrigationSwitch = 0;

  // ---- grids (views into the table of named grids, not owned) ----
  double** zoneGrid = nullptr;
  double** availableSoilMoistureGrid = nullptr;
  double** fillablePorosityGrid = nullptr;
  double** soilStorageGrid = nullptr;
  double** elevationGrid = nullptr;
  double** soilTypeGrid = nullptr;
  double** irrigationCodeGrid = nullptr;
  double** slopeGrid = nullptr;
  double** aspectGrid = nullptr;
  double** conductivityGrid = nullptr;
  double** iceFirnGrid = nullptr;
  double** regionGrid = nullptr;  // the current region grid of RankRegions
  // Land-use layers: element 0 the "landuse" grid, elements 1..N the layers.
  std::vector<double**> landuseLayers = std::vector<double**>(1, nullptr);
  int landuseLayerCount = 0;
  double maxElevation = -9999;
  double** cellSizeXGrid = nullptr;
  double** cellSizeYGrid = nullptr;
  double** coordXGrid = nullptr;
  double** coordYGrid = nullptr;
  // Region grids: 0 regions, 1..3 the cell's regions; weights 1..3.
  std::array<int, 4> regionGridIndex{}, weightGridIndex{};
  std::array<double**, 4> regionGrids{}, weightGrids{};

  stattableentry* statTable = nullptr;
  int statCount = 0;

  int gridCount = 0;           // grids registered after the zone and elevation grids
  int standardGridCount = 0;   // n of [standard_grids]
  int radiationCorrection = 0;
  int variableGridCount = 0;
  int firstVariableGrid = 0;
  std::vector<int> variableReadCodes;  // entries 1..variableGridCount
  double regionTransitionDistance = 0;

  outputsettings settings;
  int modelMode = 2;
  statesection::AddedSection landuseState{*this, "[landuse_update]"};
  std::string compiledControlFile;

  // ---- external coupling (config/coupling.cpp) ----
  bool IsCouplingActive() const { return coupling.couplingSwitch == 1; }
  const std::string& GetSemaphoreFileName() const { return coupling.semaphoreFileName; }
  const std::string& GetInformSemaphoreName() const { return coupling.informSemaphoreName; }
  const std::string& GetInformSemaphoreContent() const { return coupling.informSemaphoreContent; }
  long GetWaitInterval() const { return coupling.waitInterval; }
  char GetCouplingMode() const { return coupling.mode; }
  int GetExternalTimeStep() const { return coupling.externalTimeStep; }
  bool HasExternalGWTable() const;
  // Links the internal names to grids of the table of named grids and, on
  // process 0, the entity names to statistics of the table (1003, 1004, 1005).
  void ResolveExternalNames(stattableentry* table, int count);
  // Reads the coupled model's grids (collective), then removes or renames
  // them by their codes and deletes the semaphore file on process 0.
  void ReadExternalGrids(const Date& date);
  // A step after which no exchange follows.
  void AccumulateExternalOutput();
  // A step after which an exchange follows, and the end of the run: the output
  // grids (collective) and, on process 0, the statistics files.
  void WriteExternalOutput(const Date& date, bool dayEnded, bool monthEnded, bool yearEnded);
  void ReleaseCoupling();
  couplingsettings coupling;

  int initStepCounter = 0;
  int subStepCount = 1;

  // ---- vegetation parameter grids and their daily update (tables/paramgrids.cpp,
  //      tables/luupdate.cpp, tables/phenology.cpp) ----
  virtual void UpdateLandUseParameters(const Date& date, double timeStep);
  // TOPMODEL form: also adapts the soil grids a, b, d, e of its soil model to the new root depth.
  virtual void UpdateLandUseParametersTopmodel(const Date& date, double timeStep, double** a, double** b,
                                               double** d, double** e);
  // previousDay: PreviousDayOfYear of the last update, by which the days of
  // year of the resets are reached also when the records skipped them.
  virtual void UpdateDynamicPhenology(int dayOfYear, int layerCount, int previousDay);
  // The state file's section "[landuse_update]": the date of the vegetation
  // parameters at the end of the run (the day of its last daily update), so
  // that a continued run starts with the parameters the run ended with, not
  // with those of its start day. Read unless the read code is 0, 2 or 4
  // (both programs: the storage content file and read code of the soil
  // model); written in the tear-down. Whether the parameters changed.
  virtual bool ReadStorageContent(const std::string* storageFile, int readCode);
  void WriteStorageContent();
  vegetationgrids veg;

  // ---- division of the raster ----
  int mpiRegionsIndex = 0, mpiHelperIndex = 0, mpiHaloIndex = 0;
  std::vector<std::unique_ptr<RiverLink>> riverLinks;
  std::vector<std::vector<RiverLinkCell>> linkCellsByOwner;
  std::vector<std::vector<RiverLinkCell>> linkCellsByRegion;

 protected:
  // Matrix storage of the grids this object registers, by table index.
  std::vector<Matrix> gridStorage = std::vector<Matrix>(kGridTableSize);
  // Write codes declared for an entry; RegisterGrid splits them into digits.
  std::vector<int> declaredWriteCodes = std::vector<int>(kGridTableSize, 0);
  std::string initialStateDirectoryValue, defaultOutputDirectoryValue;

  // The statistic of a grid-table entry with its own zone records; the
  // statistic reads them through zoneArray.
  struct GridStatistic {
    std::vector<zonerecord> zones;
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> statistic;
  };
  // By grid-table index, so that iteration is in ascending order.
  std::map<int, GridStatistic> gridStatistics;

  // True where the zone grid holds a value other than nodata.
  bool IsZoneCell(int row, int column) const { return zoneGrid[row][column] != domain.nodata; }
  // Rows a grid of this process covers: all on process 0, else the own rows widened by one.
  int HeldFirstRow() const;
  int HeldLastRow() const;
  // A matrix over the held rows with value on the zone cells and nodata elsewhere.
  Matrix ConstantGrid(double value);
  // The same values for a grid that no one writes into after its set-up (no
  // reader, exchange or writer of files stores into it): the rows whose
  // every cell lies in the basin share one row.
  Matrix SharedConstantGrid(double value);
  // Row r of such a grid: value on the zone cells, nodata elsewhere, 0 in column 0.
  void FillConstantRow(int r, double* row, double value) const;
  // Every cell of row r lies in the basin (its zone above nodata).
  bool RowWhollyInBasin(int r) const;
  // A grid of rows first..last, row r made by fill(r, row), for a grid that no
  // one writes into: the rows for which shares(r) holds, whose values are
  // alike, point at one row, made once.
  Matrix SharedRowGrid(int first, int last, FunctionRef<bool(int)> shares, FunctionRef<void(int, double*)> fill);
  // Reads a grid of the table entry into its storage and registers it.
  void ReadAndRegister(int index, int fillCode, double fillValue, bool fillFromNeighbours, bool distributed);
  // The elevation model and a slope-angle grid read from a file (named for
  // the message) must hold values a basin can have in every basin cell that
  // is not nodata: -20000 to 20000 m, 0 to 90 degrees; else FATAL naming the
  // grid and the cell, 22. Other grids pass.
  void RequirePlausibleValues(int index, const std::string& fileName);
  // Counts in the entry the cells of the basin that the read of fileName
  // into values (all rows on process 0) left without a value; refuses them
  // when a taker of the grid needs every cell.
  void NoteMissingCells(int index, double** values, const std::string& fileName);
  // Registers the matrix in storage under the entry's file name and identifier.
  void RegisterStored(int index, Matrix grid);
  int FirstEntryWithoutFileName() const;
  // The entry of the named grid, or a new zeroed grid over the held rows registered
  // at the next free entry (created set); 12 when the table is full (tables/paramgrids.cpp).
  int FindOrCreateGrid(const std::string& gridName, int writeCode, bool& created);
  void MakeStartTimes(int layer, int dayOfYear);
  void FillLayerAtStart(int layer, int day, int month, int year, int dayOfYear);
  // Registers a grid made at set-up at the first free entry (write code 0);
  // fullText is logged before code 12 when the table is full.
  int RegisterDerived(const std::string& identifier, const std::string& fileName, Matrix grid,
                      const std::string& fullText);
  // Writes a registered grid once under its file name.
  void WriteOnce(int index);
  // Table index of the entry that holds grid (0: none).
  int IndexOfGrid(double** grid) const;
  // ---- external coupling ----
  void ResetAccumulator(Matrix& accumulator, bool atSetUp);
  bool HoldsZoneCell(int row, int column) const;
  bool IsOwnValidCell(int row, int column) const;
  const stattableentry* FindCouplingStatistic(const std::string& entity) const;
  void ReadExternalGrid(const ExternalInputGrid& g);
  void RemoveExternalGrid(const ExternalInputGrid& g, const Date& date);
  void AddIntoAccumulator(ExternalOutputGrid& g);
  void WriteCouplingGrid(int index, double** grid, const std::string& fileName);
  void WriteCouplingStatisticsFiles(const Date& date);

 private:
  void Construct(int modelMode, gridtableentry* table);
  void ReadControlFileStep();
  void ReadGridsStep();
  void RankZonesStep();
  // The ranking itself, on process 0 (RankZones and RankRegions share the result).
  void RankZonesOfGrid(gridtableentry* table, double** weights, int& columns, int& rows, double& noData);
  void RankRegionsOfGrid(int regionGridIndex);
  // A matrix of the held rows filled with nodata.
  Matrix NodataGrid();
  // Slope and aspect of the whole raster with its gaps closed (process 0).
  void ComputeSlopeAndAspect(double** dem, double** slope, double** aspect);
  void ReadStandardGridsStep();
  void LanduseLayersStep();
  void LogStep(const char* label, void (defaultini::*step)());
  // ---- the hydrologic response units of [SpinUp] (config/spinup.cpp) ----
  struct HruClassifier;
  class UnitNumbering;
  void CloseSpinUpControlFile();
  // Lines 2-4 of [SpinUp]; returns the number of classifying grids (FATAL, 17, below 0).
  int ReadHruGridCount(int& doTemperaturePreSpinUp, int& repeatCount);
  std::vector<HruClassifier> ReadHruClassifiers(int count);
  int RegisterUnitGrid(const char* identifier, const std::string& fileName, const char* what);
  [[noreturn]] void RefuseCellOfNoUnit(const HruClassifier& k, int r, int c);
  std::string HruKeyOfCell(const std::vector<HruClassifier>& classifiers, const std::vector<Matrix>& whole, int r,
                           int c);
  // The two numbering cases; each returns the entries of the unit and master grids.
  std::pair<int, int> NumberUnitsByClasses(const std::vector<HruClassifier>& classifiers,
                                           std::vector<hruentry>& list);
  std::pair<int, int> NumberUnitsOfStandardGrid(std::vector<hruentry>& list);
  void WriteUnitGrids(const std::vector<HruClassifier>& classifiers, int allIndex, int masterIndex);
  // ---- the steps of DecomposeDomain (config/decompose.cpp) ----
  void RefuseRowsBeyondTags();
  void RegisterRegionGrids(int from, int to);
  std::vector<double> LoggedProcessWeights(const std::vector<double>& times);
  decomposition::CellKinds ClassifyCells(long& regularCells);
  void DealCellsToProcesses(const std::vector<double>& weights, const std::vector<double>& times,
                            const decomposition::CellKinds& kinds, long regularCells, std::vector<long>& cells);
  void WalkRegions(const decomposition::CellKinds& kinds, std::vector<long> counts, std::vector<int>& firstRows,
                   std::vector<int>& lastRows);
  void ShareDivision(std::vector<int>& firstRows, std::vector<int>& lastRows, int& first, int& last);
  void WriteStripsAndHalo(int first, int last);
  void CountCellsOfRegions(std::vector<long>& cells);
};
