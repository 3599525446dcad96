// The snow model: accumulation and melt of the snow cover by one of fourteen
// methods (temperature index, temperature-wind index, temperature-radiation
// index or energy balance; some with snow slides and deposition, some with a
// deposition index), its albedo, age and snow-covered days, the water it
// releases, and the "[snow_model]" and "[snow_albedo]" sections of the
// storage content file.
//
// Section: [snow_model] (snowmod_config.cpp) — switch, step, method,
// transzone, T0R, T0, CWH, CRFR, C0, C1, C2, z0, RMFMIN, RMFMAX, ALBsnow_min,
// ALBsnow_max, the names and write codes of the grids and the statistics,
// the read code of the state grids; for methods above 4 the grids and
// statistics of the pack and surface temperature and of the slides, the
// deposition and slide limits, the long-wave corrections and EnBalScaling.
//
// Grids taken and provided: ExchangeTable (snowmod_grids.cpp; each grid
// made in the next free entry of the table, those it finds first taken as
// they are); it rewrites "albedo" and raises its precipitation input in place
// by the deposition index; the radiation correction factor is handed over.
// Kernels: snow/snowcell.h (one storage of one cell: split, melt methods,
//   energy balance, release, albedo, age, permafrost, tracers),
//   snow/layeredsnow.h (the soil model's snow layers), snow/slides.h
//   (deposition limit, elevation order, slides over the raster).
// Balance: per cell and step, input precipitation = change of
//   "snow_storage_total" + "snowcover_outflow" + "snow_evaporation"; the
//   slides conserve the snow of every zone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/statesection.h"
#include "app/teilmod.h"
#include "snow/layeredsnowlink.h"
#include "snow/glacier.h"
#include "snow/layeredsnow.h"
#include "snow/slides.h"
#include "snow/snowcell.h"

struct stattableentry;

class schneemodellklasse : public teilmodellklasse {
 public:
  // A failure of the base (a missing [snow_model] among them, 17) is thrown;
  // the module's own failures are returned in error.
  schneemodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                     const std::string& sectionName, const SubModelSetup& setup);
  ~schneemodellklasse() override;

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<schneemodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "snow/snowmod_grids.cpp", takengrids::Views(ExchangeTable())}};
  }
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;

  // One share f of the step for the cell's own storage (glacierPart 0) at air
  // temperature T; the storage values are updated in place, s receives the
  // snow share. Returns the melt (mm) of the share.
  virtual double CellSnowBalance(int row, int col, double T, double f, double& s, double& solid, double& liquid,
                                 double& total, double& packTemperature, double& surfaceTemperature,
                                 double& evaporation, double& energyBalance, int glacierPart);
  virtual void RunSnowModel(const Date& date);
  virtual void EndTimeStep(const Date& date);
  virtual void FlushStatistics();
  // Kept while active.
  virtual void SetRadiationCorrectionGrid(takengrids::GridView grid);
  // "snowstorage_solid" while active, else null.
  virtual double** GetSnowStorageSolid();
  // Kept while active; sets the initialised flag.
  virtual void SetQg(double** qg);
  virtual double SeasonalMeltFactor(int day, int month);
  virtual double SeasonalIceRadiationFactor(int day, int month);
  virtual double SeasonalSnowRadiationFactor(int day, int month);
  virtual double SaturationVapourPressure(double T) { return snow::SaturationVapourPressure(T); }
  virtual void InitLakeModel(const std::string& lakeSection);
  // Keeps the name for the final write; reads the sections unless the read code is 0, 2 or 4.
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  virtual void WriteStorageContent(bool append);
  [[noreturn]] virtual void StorageValueError(const std::string& what, double expected, double found);
  virtual void CheckStorageValue(double expected, const std::string& what);
  // The snow method number, 0 while off.
  virtual int GetMethod() { return moduleSwitch > 0 ? settings.method : 0; }
  // Chooses the input precipitation once.
  virtual void SetPrecipitationInput(bool interceptionBeforeSnow);
  virtual void SetHeatTransferActive(bool active) { heatTransferActive = active; }
  virtual bool GetHeatTransferActive() { return heatTransferActive; }
  virtual void LinkLayeredSnow(bool layeredSnowOn, soilentry* snowTypes, double freshSnowTemperatureOffset);
  // The same with what the soil model hands on (its table's row "layered snow").
  void TakeLayeredSnow(LayeredSnowLink link) { LinkLayeredSnow(link.on, link.types, link.freshSnowOffset); }
  virtual bool GetLayeredSnowActive() { return layeredSnowActive; }
  // Applies f x a mm to the layers of the cell (nothing for the glacierized part).
  virtual void UpdateLayeredSnow(int row, int col, int glacierPart, int unused, double f, double a,
                                 double unusedValue, double T);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  // The snow state of every dependent cell of a hydrologic response unit from its master cell.
  virtual void CopyHRUMasterCells();

  // The grids of the model, in the order of registration.
  enum Grid : std::size_t {
    kSolid, kLiquid, kTotal, kDaysSnow, kSnowAge, kSnowTemp, kSurfTemp, kEnergyBalance, kMaxDeposition,
    kOrderRow, kOrderColumn, kInputMass, kMobileMass, kDeposition, kSnowFraction, kRainFraction, kOutflow,
    kMeltOnly, kGridCount
  };
  // The statistics, in the order of construction.
  enum Statistic : std::size_t {
    kStatOutflow, kStatMeltOnly, kStatStorage, kStatDays, kStatAge, kStatSnowfall, kStatRainfall, kStatAlbedo,
    kStatSnowTemp, kStatSurfTemp, kStatInputMass, kStatMobileMass, kStatDeposition, kStatCount
  };

  // The glacier grids, in the order of registration.
  enum GlacierGrid : std::size_t {
    kMeltFromFirn, kMeltFromIce, kFirnStack, kMassBalance, kOldMassBalance, kSolidOnGlacier, kLiquidOnGlacier,
    kTotalOnGlacier, kSurfTempOnGlacier, kSnowTempOnGlacier, kEnergyOnGlacier, kFractionOld, kCodesOld,
    kSnowMeltOnGlacier, kSnowEvaporationOnGlacier, kGlacierGridCount
  };
  // The glacier and permafrost statistics, in the order of construction.
  enum GlacierStatistic : std::size_t {
    kStatFirnMelt, kStatIceMelt, kStatSnowMeltOnGlacier, kStatGlacierMelt, kStatStorageWithoutGlaciers,
    kStatFirnWE, kStatMassBalance, kStatMassBalanceGlacierPart, kStatThawDepth, kGlacierStatCount
  };

  // ---- read by tests ----
  const glacier::Settings& GlacierSettings() const { return glacierSettings; }
  bool GlacierModelOn() const { return glacierGrid != nullptr; }
  const std::vector<glacierzonerecord>& GlacierZones() const { return glacierZones; }
  const glacierlist& Glaciers() const { return glaciers; }
  double** GlacierGridOf(GlacierGrid g) const { return glacierGrids[g].grid; }
  const std::string& GlacierGridFile(GlacierGrid g) const { return glacierGrids[g].file; }
  double*** FirnStack() const { return firnStackLevels; }
  const zonalstatistic* GlacierStatisticTable(GlacierStatistic s) const { return glacierStatistics[s].table.get(); }
  const std::string& GlacierStatisticFile(GlacierStatistic s) const { return glacierStatistics[s].file; }
  int GlacierStatisticCode(GlacierStatistic s) const { return glacierStatistics[s].code; }
  const std::vector<double>& QiceSlr() const { return qiceSlr; }
  const std::vector<double>& QfirnSlr() const { return qfirnSlr; }
  const std::vector<double>& QsnowSlr() const { return qsnowSlr; }
  const std::vector<double>& GlacierRunoffOf() const { return glacierRunoff; }
  std::vector<glacierzonerecord>& GlacierZonesForTest() { return glacierZones; }
  bool PermafrostOn() const { return permafrost.thawDepth != nullptr; }
  double MinSnowAgeRefreeze() const { return permafrost.minSnowAgeRefreeze; }
  double MaxSWESnowFree() const { return permafrost.maxSWESnowFree; }
  const snow::Settings& SnowSettings() const { return settings; }
  double** GridOf(Grid g) const { return grids[g].grid; }
  int GridIndex(Grid g) const { return grids[g].index; }
  const std::string& GridFile(Grid g) const { return grids[g].file; }
  int GridWriteCode(Grid g) const { return grids[g].writeCode; }
  const zonalstatistic* StatisticTable(Statistic s) const { return statistics[s].table.get(); }
  const std::string& StatisticFile(Statistic s) const { return statistics[s].file; }
  int StatisticCode(Statistic s) const { return statistics[s].code; }
  int ReadCode() const { return storageReadCode; }
  bool FullRaster() const { return fullRaster; }
  int SubbasinCount() const { return soilZones.count; }
  double** PrecipitationInput() const { return input.precipitation; }
  double** Qg() const { return qg; }
  bool LakesOn() const { return lakeSwitch != 0 && lakeCodes && ponding; }
  const std::string* StorageFileName() const { return storageFileStored ? &storageFileName : nullptr; }
  long DumpCount() const { return dumpCount.load(); }

 private:
  struct ExchangeRows;  // the blocks of ExchangeTable
  // The stages of the look-ups of the table that LinkLayeredSnow,
  // SetUpPermafrost and SetUpGlacierModel make (those of snowmod_grids.cpp
  // come before them); the state grids found instead of made are looked up
  // one by one where each would be made (LookUpWhereMade).
  static constexpr unsigned char kLayeredSnowStage = 6, kPermafrostStage = 7, kGlacierStage = 8,
                                 kWhereMadeStage = 9;
  struct GridSlot {
    Matrix own;             // the matrix when this model made it
    double** grid = nullptr;
    int index = 0;          // entry in the table of named grids (0: not registered)
    std::string file;
    int writeCode = 0;
    bool found = false;     // taken from the table, not made here
  };
  static bool Registered(const GridSlot& s) { return s.index > 0 && !s.found; }
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  struct StatisticSlot {
    std::string file;
    int code = 0;
    std::vector<zonerecord> zones;
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };
  // The grids the step reads (null when absent).
  struct Inputs {
    double** precipitation = nullptr;
    takengrids::GridView temperature = nullptr;
    takengrids::GridView temperatureNight = nullptr;
    takengrids::GridView elevation = nullptr;
    double** albedo = nullptr;
    double** snowEvaporation = nullptr;
    takengrids::GridView wind = nullptr;
    takengrids::GridView vaporPressure = nullptr;
    takengrids::GridView depositionIndex = nullptr;
    takengrids::GridView cloudiness = nullptr;
    takengrids::GridView humidity = nullptr;
    takengrids::GridView radiation = nullptr;
    takengrids::GridView surfaceTemperature = nullptr;
    takengrids::GridView slope = nullptr;
    std::array<takengrids::GridView, 4> slideFraction{};
    std::vector<takengrids::GridView> landuse;  // 1..layerCount
  };
  // The soil model's snow layers.
  struct Layers {
    double*** solid = nullptr;
    double*** liquid = nullptr;
    double*** thickness = nullptr;
    double*** density = nullptr;
    double*** temperature = nullptr;
    double** upperIndex = nullptr;
    snow::LayeredSnowProfile profile;
  };
  // What every cell of one step shares.
  struct StepContext {
    snow::StepConstants constants;
    int dayOfYear = 1;
    Date date;
    double iceFactor = 0, snowFactor = 0;  // seasonal radiation factors of ice and of snow on glaciers
  };

  // ---- set-up (snowmod.cpp, snowmod_config.cpp, snowmod_grids.cpp) ----
  void Construct(stattableentry* statTable, int statTableCount);
  void ReadSection();
  void ReadMethodSettings();
  void ReadSlideAndEnergySettings();
  void ReadGridLine(Grid g, const char* nameLabel, const char* codeLabel);
  void ReadStatisticLine(Statistic s, const std::string& label);
  void ReadEnBalScaling();
  void MakeStatistics(stattableentry* statTable, int statTableCount);
  bool HasStatistic(Statistic s) const;
  void LookUpInputs();
  int MakeGrids();  // returns the entry after the last one it registered
  void MakeGrid(Grid g, int& nextEntry);
  // Looks up the row of the state grid gridName into its slot; its entry, 0 where the table holds none.
  int LookUpWhereMade(std::string_view gridName);
  void MakeSlideOrder();
  snow::SlideGrids SlideGridsOf() const;
  void TakeSlideInputs();
  void LookUpResponseUnits();
  void LookUpPrecipitationInput();
  void LookUpGlacierRadiation();
  bool HasGrid(Grid g) const;
  int NextFreeEntry(int from) const;
  std::pair<int, int> RowsOf(Grid g) const;
  Matrix BasinGrid(int first, int last, double inside, double outside);
  void CheckThresholds();
  // ---- the bounds of the state grids read back (snowmod_bounds.cpp) ----
  // Read code 1: every value of a basin cell of the snow and glacier state
  // grids read keeps the bounds of its quantity (FATAL 22, every process).
  void CheckStateGridBounds();
  void CheckGridBounds(const GridSlot& slot, const char* name, int quantity);
  void CheckFirnBounds();

  // ---- glacier and permafrost set-up (snowmod_glacier.cpp) ----
  void SetUpGlacierModel(stattableentry* statTable, int statTableCount);
  void ReadIceFirn();
  void ReadDynamicGlacierLines();
  void ReadNumbersLine(const char* format, int expected, const std::vector<void*>& values, const char* text);
  void ReadNameAndCode(StatisticSlot& slot, const std::string& label);
  void ReadGlacierGridLine(GlacierGrid g, const char* nameLabel, const char* codeLabel);
  void CheckGlacierGrids();
  void MakeStatistic(StatisticSlot& slot, const char* title, int precision, bool subbasins,
                     stattableentry* statTable, int statTableCount);
  void BuildGlacierZones();
  void MakeGlacierGrids(int& next);
  void MakeGlacierGrid(GlacierGrid g, int& next);
  void MakeFirnStack(int& next);
  void SetUpGlacierList();
  glacier::Raster GlacierRaster() const;
  void SetUpPermafrost(stattableentry* statTable, int statTableCount, int& next);
  void ReopenControlFile();
  void CloseControlFile();
  // Runs check on process 0; every process ends with its code.
  template <class F>
  void OnRootAll(F&& check);

  // ---- step (snowmod_step.cpp) ----
  bool IsOwnCell(int row, int col) const;
  void RunRow(int row, const StepContext& step);
  void StepCell(int row, int col, const StepContext& step);
  void OrdinaryCell(int row, int col, const StepContext& step, snow::SnowStorage& st, snow::LayeredSnowCell* layered);
  double OwnSnowBalance(int row, int col, const StepContext& step, snow::SnowStorage& st,
                        snow::LayeredSnowCell* layered, double evaporation);
  void ReleaseOwnMelt(int row, int col, double melt, snow::SnowStorage& st, snow::LayeredSnowCell* layered, double T);
  // ---- glacier step (snowmod_glacierstep.cpp) ----
  double StartGlacierCell(int row, int col);
  void GlacierCell(int row, int col, const StepContext& step, snow::SnowStorage& st, snow::LayeredSnowCell* layered);
  double GlacierPartBalance(int row, int col, snow::SnowStorage& part);
  void GlacierStatisticsAndBalance();
  void GlacierRunoff(const Date& date);
  void YearlyGlacierUpdate();
  void MoveSnowOntoGlacier(int row, int col, double f);
  void AgeFirn(int row, int col);
  void RebuildGlacierZones();
  void OutputGlacierGrids();
  void GlacierEndOfStep(const Date& date);
  glacier::ListSettings GlacierListSettings() const;
  void GatherGlacierState();
  void ScatterGlacierState();
 public:
  // The yearly geometry update on process 0 (the guarded form checks the model).
  void GlacierBalance();
  void GlacierBalanceIfDynamic();
  void GrowGlacier(int id);
  void RedistributeGlacierMassBalance(int a);
  // The runoff storages of one step from the means of melt per subbasin (ice, firn, snow); process 0.
  void RunGlacierStorages(const std::vector<double>& xIce, const std::vector<double>& xFirn,
                          const std::vector<double>& xSnow);
 private:
  snow::CellWeather WeatherAt(int row, int col, double T) const;
  snow::LayeredSnowCell LayersAt(int row, int col) const;
  double LanduseAlbedo(int row, int col, const StepContext& step, double current) const;
  void DumpIfInconsistent(int row, int col, const StepContext& step);
  void WriteDumpFile(int row, int col, const StepContext& step, const snow::LayerInconsistency& found) const;
  void Slides();
  void SyncLayersAfterSlides();
  void AddStepStatistics();
  void ResetStepStatistics();
  template <class F>
  void ForEachStatistic(F&& f);

  // ---- state and teardown (snowmod_state.cpp) ----
  void ReleaseStatistics();
  void ReleaseGrids();

  snow::Settings settings;
  snow::SeasonalSine rmfSine, iceSine, snowSine;
  std::array<GridSlot, kGridCount> grids;
  std::array<StatisticSlot, kStatCount> statistics;
  Inputs input;
  Layers layers;
  takengrids::GridView maxDeposition = nullptr;  // "max_deposition": found, else grids[kMaxDeposition]
  SubModelZones soilZones;  // "zonegrid_soilmodel"
  int layerCount = 1;
  bool fullRaster = false;  // slide methods on process 0: the range grids cover rows 1..nrows
  int rangeFirst = 0, rangeLast = 0;
  int firstFreeEntry = 0;
  takengrids::GridView radiationFactor = nullptr;
  double** qg = nullptr;
  bool interceptionBeforeSnow = false;
  bool heatTransferActive = false;
  bool layeredSnowActive = false;
  int lakeSwitch = 0;
  takengrids::GridView lakeCodes = nullptr;
  takengrids::GridView ponding = nullptr;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
  std::atomic<long> dumpCount{0};
  std::atomic<bool> closeReported{false};
  std::string storageFileName;
  bool storageFileStored = false;
  CFile stateFile;  // open while the section is read
  // The section "[snow_albedo]": the albedo of the own cells at the end of the
  // run, which the snow cover set and the next step's evapotranspiration
  // takes before the snow step recomputes it. Read where the snow grids are
  // read from the state (read code 1 of both the soil model and the snow model).
  statesection::AddedSection albedoState{*this, "[snow_albedo]"};
  void ReadAlbedo();
  std::vector<double> GatherAlbedo();
  void WriteAlbedo(const std::vector<double>& values);
  void WriteGlacierStorages(bool append);
  // The section "[glacier_geometry]" (dynamic glaciers): what the yearly update
  // changes besides the glacier state grids, so that a run continued after an
  // update goes on with the glaciers it reached: the fractions and codes of
  // the cells ("GlacierizedCells", "GlacierCodes" and their "Old" copies), the
  // glacier zone summary and, per glacier of the list in its order, the id,
  // subbasin, old area and volume and the box of its cells. Read with the
  // glacier read code 1 where the state is read.
  statesection::AddedSection glacierState{*this, "[glacier_geometry]"};
  struct GlacierGeometry {
    std::vector<double> cells;  // the four grids of every basin cell, cell by cell (process 0)
    std::vector<double> zones;  // per zone record: hasGlacier (0/1), glacier sum, glacier-free sum
    std::vector<double> list;   // per glacier: id, subbasin, old area, old volume, box (4)
  };
  bool GlacierGeometryKept() const;
  std::array<double**, 4> GlacierGeometryGrids() const;
  GlacierGeometry GatherGlacierGeometry();
  void WriteGlacierGeometry(const GlacierGeometry& geometry);
  void ReadGlacierGeometry();
  void RequireWholeGeometryNumbers(const GlacierGeometry& geometry);
  void TakeGlacierGeometry(const GlacierGeometry& geometry);
  std::vector<snow::TracerKind> tracerKinds;  // 1..tracerCount
  // Process 0's whole-raster copies of the slide inputs with several processes.
  std::array<Matrix, 4> slideFractionCopies;
  Matrix slopeCopy;
  snow::SlidePlan slidePlan;  // process 0, slide methods
  std::vector<double> qiceSlr, qfirnSlr, qsnowSlr;  // per subbasin 1..n; empty without a glacier model
  // Per subbasin: the step's melt of ice, firn and snow on glaciers (sums as the zonal statistics
  // keep them) and the glacier runoff in mm over the subbasin.
  std::vector<zonerecord> iceMeltSums, firnMeltSums, snowMeltSums;
  std::vector<double> glacierRunoff;

  // ---- glacier model (null and empty without "ice_firn" and "GlacierizedCells") ----
  glacier::Settings glacierSettings;
  bool glaciersOn = false;  // the table holds a glacier grid: set before the glacier grids are looked up
  takengrids::GridView glacierGrid = nullptr;  // "ice_firn" (codes) or "GlacierizedCells" (fractions)
  // Dynamic methods, which update both yearly: "GlacierizedCells" (as glacierGrid) and "GlacierCodes".
  double** glacierFraction = nullptr;
  double** glacierCodes = nullptr;
  std::string glacierCodesFile;
  takengrids::GridView debris = nullptr;        // "debris_on_glaciers" (optional)
  takengrids::GridView glacierRadiation = nullptr;  // methods 2, 12, 13
  std::vector<glacierzonerecord> glacierZones;  // per zone of "zonegrid_soilmodel" 0..n, the same on every process
  glacierlist glaciers;  // process 0, dynamic methods
  std::array<GridSlot, kGlacierGridCount> glacierGrids;
  Stack firnStack;
  double*** firnStackLevels = nullptr;
  std::array<StatisticSlot, kGlacierStatCount> glacierStatistics;

  // ---- permafrost thaw depth (null without "ThawCoeffPermaFrost" and "PermafrostThawDepth") ----
  struct Permafrost {
    int method = 1;
    double minSnowAgeRefreeze = 0;
    double maxSWESnowFree = 0;
    double reducedKsat = 0;
    takengrids::GridView coefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth = nullptr;
    GridSlot snowFree, snowCover;
  } permafrost;
};
