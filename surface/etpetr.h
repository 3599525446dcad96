// Potential and real evapotranspiration ([evapotranspiration]): per step the
// potential evapotranspiration of every cell by Penman-Monteith per
// vegetation layer (separate day and night parts), HAMON, WENDLING or HAUDE;
// the relative sunshine duration, the exposure-corrected global radiation and
// the cloudiness on the way; for daily Penman-Monteith steps the day and
// night temperatures.
//
// Section: [evapotranspiration] — switch, step, method, 12 HAMON and 12 HAUDE
// factors, the WENDLING coast factor, names, write codes and statistics of
// the outputs, the coefficients a0..a3 (global radiation from sunshine) and
// CS0..CS3 (sunshine from global radiation), the transmissivity, the daily
// temperature amplitude and its split, the statistic of "cloudiness".
// [lake_model] when "lake_codes" exists: the open water's albedo and roughness.
//
// Grids taken and provided: ExchangeTable (etpetr.cpp); layers 0..N of the
// transpiration grids, 0 the sum. "real_transpiration<n>" is written by the
// soil model in every sub-step (whole raster on process 0), after the
// sub-steps it holds the step's sums; the day temperature of daily
// Penman-Monteith steps is the temperature in use, "temperature_night" is
// changed in place and the radiation is corrected in place by the factor
// grid of the radiation correction.
// Kernels: surface/etcell.h.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "app/statesection.h"
#include "app/teilmod.h"
#include "surface/etcell.h"
#include "surface/modelstat.h"

struct stattableentry;
class multilayerlanduseentry;

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                           const std::string& sectionName, const SubModelSetup& setup);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<verdunstungsmodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "surface/etpetr.cpp", takengrids::Views(ExchangeTable())}};
  }
  void SetSubStepCount(int count) override { subStepCount = count; }
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;

  virtual void FlushStatistics();
  virtual int SolveQuadratic(double& x1, double& x2, double p, double q);
  virtual double SaturationVapourPressure(double t);
  // Penman-Monteith transpiration of layer n of the cell for the day part
  // (dayFlag 1) or the night part, with the carriers of the cell.
  virtual double PenmanMonteithLayer(int layer, int row, int col, int dayFlag, double& soilEvaporation, double t,
                                     double share, double& interceptionEvaporation, double& aerodynamicResistance,
                                     double& nightEnergy, double& dayEnergy, double sunshine, double netShortwave,
                                     double leafAreaAbove);
  // The soil storage grids of the TOPMODEL program (module on).
  virtual void FindSoilStorageGrids();
  virtual void SetSnowStorageGrid(double** grid);
  // Keeps the radiation-correction factor grid (module on); returns the switch.
  virtual int SetRadiationCorrectionGrid(takengrids::GridView grid);
  virtual void PotentialEvapotranspiration(const Date& date);
  virtual void SnowEvaporation(const Date& date);
  virtual void RealEvapotranspiration(const Date& date);
  virtual void BeginRealEvapotranspiration(const Date& date);
  // Once per sub-step, after the soil model: adds the sub-step's real
  // transpiration and soil evaporation to the step's sums.
  virtual void EvapotranspirationSubStep(const Date& date);
  virtual void SumRealEvapotranspiration(const Date& date);
  virtual void InitLakeModel(const std::string& lakeSection);
  virtual void SetSnowMethod(int snowMethodNumber) { snowMethod = snowMethodNumber; }
  // The soil model's storage content file: unless the read code is 0, 2 or
  // 4 the section "[evapotranspiration]" is read from it (the sunshine of
  // the day so far, which the night steps take); the section is written at
  // the end of the run.
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);

  // ---- read by tests ----
  int LayerCount() const { return layerCount; }
  double SunshineThreshold() const { return r0; }
  int InputMask() const { return inputMask; }
  const std::string& CloudinessStatisticFile() const { return single[kCloudiness].statistic.file; }
  int CloudinessStatisticCode() const { return single[kCloudiness].statistic.code; }
  int LakeSwitch() const { return lakeSwitch; }

  // Input bits of the availability mask.
  enum InputBit : int {
    kAirPressureBit = 1, kLanduse0Bit = 2, kRadiationBit = 4, kSunshineBit = 8, kWindBit = 16,
    kHumidityBit = 32, kVapourBit = 64, kTemperatureBit = 128
  };
  // The single grids made, in the order of their table entries.
  enum Single : std::size_t {
    kPotentialEvaporation, kRealEvaporation, kSnowEvaporation, kCorrectedRadiation, kCloudiness, kSsdTemp,
    kSingleCount
  };
  // The per-layer families, in the order of their table entries within a layer.
  enum Family : std::size_t { kPotTranspiration, kRealTranspiration, kPotInterception, kFamilyCount };

  int snowMethod = 0;
  takengrids::GridView radiationCorrectionGrid = nullptr;
  double** snowStorageGrid = nullptr;

 private:
  // The stages of the look-ups of the table: the grids of the set-up, the
  // TOPMODEL program's soil storages, the lakes' pond, the glacier's snow.
  static constexpr unsigned char kGridsStage = 0, kSoilStorageStage = 1, kLakeStage = 2, kGlacierSnowStage = 3;
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  // One grid this model makes: its matrix, table entry, file, write code and statistic.
  struct OwnGrid {
    Matrix grid;
    int index = 0;
    std::string file;
    int writeCode = 0;
    ModelStatistic statistic;
  };
  // The section as read.
  struct Settings {
    etcell::MonthlyTable hamon{}, haude{}, amplitude{};
    double coastFactor = 1;
    std::array<double, 4> a{}, cs{};
    double tauMean = 0, tauAmplitude = 0;
    double elevationScale = 1;
    double dayFraction = 0.5, dayFractionVariability = 0;
  };
  // Per-step values shared by every cell.
  struct StepState;

  void Construct(stattableentry* statTable, int statTableCount);
  void ReadSection();
  void ReadMonthlyFactors(etcell::MonthlyTable& table, const char* parameter, const char* method);
  void ReadNameCodeStatistic(OwnGrid& g, const char* nameLabel, const char* codeLabel, const char* statLabel);
  void ReadStatistic(ModelStatistic& s, const char* label);
  std::vector<double> ReadNumberLine(std::size_t count, const char* what);
  void ReadCloudinessStatistic();
  void CheckCoefficients();
  void FindThreshold();
  void BuildInputMask();
  void LookUpGrids();
  void MakeGrids(stattableentry* statTable, int statTableCount);
  int RegisterOwn(OwnGrid& g, const std::string& internalName, int first, int last, double startValue);

  bool IsOwnCell(int r, int c) const;
  bool IsComputed(int r, int c) const;
  void StartDay(const StepState& s);
  void SunSubSteps(StepState& s);
  void CellStep(int r, int c, const StepState& s);
  void PenmanMonteithCell(int r, int c, const StepState& s, double t, double nightT, double sunshine,
                          double netShortwave, double netRadiation);
  etcell::PMLayer LayerOf(int r, int c, int n) const;
  etcell::PMPart PartOf(int r, int c, bool day, double share, double t, double sunshine, double netShortwave,
                        double netRadiation) const;
  bool LakeCell(int r, int c) const;
  double Pressure(int r, int c, double t) const;
  // The grids a cell of a response unit takes from its master (the snow's
  // after the snow evaporation, the radiation's after the potential step),
  // and their copy to every own cell that is no master.
  std::vector<UnitField> UnitFields(bool withSnow);
  void CopyFromMasters(bool withSnow);
  void PotentialStatistics(const Date& date);
  // body(r, c, zone index) for every own basin cell, in row order.
  template <class Body>
  void ForOwnCells(Body&& body);
  // The same for the cells of one row.
  template <class Body>
  void ForOwnCellsOfRow(int r, Body&& body);
  // The same with the rows on the threads, for a body that works on its cell alone.
  template <class Body>
  void ForOwnCellsOnThreads(Body&& body);
  void FinishStatistics(std::initializer_list<ModelStatistic*> statistics, const Date& date);
  // potentialCopy: room for the cell's potentials before the snow takes from
  // them (0 the soil, 1..N the layers), for the glacier part.
  void SnowOfCell(int r, int c, std::vector<double>& potentialCopy);
  void OutputSnowEvaporation(const Date& date);
  void LookUpInterception();
  void FinishRealStatisticsAndOutput(const Date& date);
  void ResetRealSums();
  void TakeRealSums();
  void WriteStorageContent();
  double** Layer(Family f, int n) { return layers[f][static_cast<std::size_t>(n)].grid.data(); }
  double** Grid(Single s) { return single[s].grid.data(); }
  double Glaciated(int r, int c) const;

  // settings
  Settings settings;
  int layerCount = 1;
  double r0 = 0;
  int inputMask = 0;
  bool netRadiation = false;
  etcell::PMConstants pm;
  double airPressureDefault = etcell::kReferencePressure;

  // inputs (not owned)
  takengrids::GridView temperature = nullptr;       // the grid in use
  takengrids::GridView nightTemperature = nullptr;  // "temperature_night", else the temperature
  // The same grids where the step writes into them (Penman-Monteith over steps of more than 720 minutes).
  double** writableTemperature = nullptr;
  double** writableNightTemperature = nullptr;
  takengrids::GridView elevation = nullptr;
  takengrids::GridView multilayerLanduse = nullptr;
  takengrids::GridView wind = nullptr;
  takengrids::GridView evaporationResistance = nullptr;
  takengrids::GridView albedo = nullptr;
  double** radiation = nullptr;
  takengrids::GridView sunshine = nullptr;
  takengrids::GridView vapour = nullptr;
  takengrids::GridView humidity = nullptr;
  takengrids::GridView airPressure = nullptr;
  takengrids::GridView glacier = nullptr;
  takengrids::GridView lakeCodes = nullptr;
  double** ponding = nullptr;
  double** soilStorage = nullptr;
  bool soilStorageTaken = false;  // the TOPMODEL program looked its storages up
  takengrids::GridView availableMoisture = nullptr;
  takengrids::GridView interceptionEvaporation = nullptr;
  double** glacierSnowEvaporation = nullptr;
  double** glacierSnowStorage = nullptr;
  bool interceptionLookedUp = false, glacierLookedUp = false;
  std::vector<takengrids::GridView> landuse, lai, cover, canopyResistance, interceptionResistance, roughness;  // 1..N
  std::vector<const multilayerlanduseentry*> multilayer;

  // lakes
  int lakeSwitch = 0, lakeMethod = 0;
  double openWaterAlbedo = 0.08, openWaterRoughness = 0.001;

  // grids made
  std::array<std::vector<OwnGrid>, kFamilyCount> layers;  // 0..N each
  std::array<OwnGrid, kSingleCount> single;

  // state between steps
  bool ssdDayOpen = false;
  int ssdCount = 0;
  statesection::AddedSection stateSection{*this, "[evapotranspiration]"};
  std::vector<double> cosZenith;  // of the daylight sub-steps of the last computed step
  // The soil model's real soil evaporation (0) and transpiration of the layers
  // 1..N summed over the sub-steps of the step, own rows.
  std::vector<Matrix> realSums;
};
