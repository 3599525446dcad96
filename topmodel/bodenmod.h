// The soil model of the TOPMODEL program ([soil_model]): per cell a relative
// soil storage, a saturation deficit from the subbasin's mean deficit and the
// cell's topographic index, an unsaturated (drainage) zone, an interflow
// store and an inactive field capacity; per subbasin the TOPMODEL parameters,
// the mean deficit, linear stores of direct runoff and delayed baseflow and
// a queue of flow-time zones. Its output is the total runoff per subbasin,
// `Qg`, read by the discharge routing and the snow model.
//
// Section: [soil_model] — switch, step, method (2: delayed baseflow), the
// names and write codes of the state grids, the nine statistics, the
// parameter table (topmodel/paramtable.h), the read code of the state and the
// name of the storage content file. Lake set-up: [lake_model] (switch and
// initialisation method) when "lake_codes" exists.
//
// Grids taken and provided: ExchangeTable (bodenmod.cpp). It rewrites in
// place "hydraulic_conductivity", "topographic_faktor", "flow_times" and
// "max_ponding_storage", lowers "[elevation_model]" by the lake depths (lake
// initialisation 2), and writes "soil_storage" (a state),
// "soil_stability_index" and, in the saturated cells, "infiltration_excess".
// Kernels: topmodel/topcell.h (a cell, a subbasin), topmodel/flowzones.h (the queues).
// The step runs sequentially: the subbasin sums are made in row order.
// State: the section "[soil_model]" of the storage content file (topmodel/bodenmod_state.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cfile.h"
#include "app/statebounds.h"
#include "app/statecommit.h"
#include "app/teilmod.h"
#include "topmodel/flowzones.h"
#include "topmodel/topcell.h"

struct stattableentry;
struct ZoneTable;

class bodenmodellklasse : public teilmodellklasse {
 public:
  // Reads and builds everything; a code thrown on the way is returned in
  // error (103 for anything that is not a code).
  bodenmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                    const std::string& moduleName, const SubModelSetup& setup);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<bodenmodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "topmodel/bodenmod.cpp", takengrids::Views(ExchangeTable())}};
  }
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  void RunTimeStep(const Date& date) override;
  // The part of the step profile that times the statistics of a step (the
  // program's table of sub-models names it).
  static constexpr std::string_view kStatisticsPart = "soil model statistics";

  // ---- storage content file (topmodel/bodenmod_state.cpp) ----
  // Reads one value from the open storage file; a mismatch with the expected
  // value (relative 1e-5) is fatal.
  virtual void CheckStorageValue(const double* expected, const std::string& valueName);
  [[noreturn]] virtual void StorageValueError(const std::string& valueName, double expected, double stored);
  // Appends "[soil_model]"; returns 0 (a file that cannot be opened or written is fatal).
  virtual int WriteStorageContent();
  virtual void ReadStorageContent();

  // The storage content file's name as written in the section; null when off.
  virtual const std::string* GetStorageFileName();
  // Rows 0..1, columns 0..n+1; row 0 the total runoff per subbasin, mm per
  // step. Null unless the switch is 1.
  virtual double** GetQg();
  virtual void FlushStatistics();
  // The module zone table for the discharge routing (empty while off).
  ZoneTable GetZoneTable();
  virtual void InitLakeModel(const std::string& sectionName);
  // Chooses the water input once (1: interception runs before snow).
  virtual void SetInfiltrationInput(int interceptionBeforeSnow);

  // Read code 1: what the state says of its commit (marked false for a state
  // of an older build) and the storage content file that says it.
  StateCommit::StateMark stateMark;
  std::string stateMarkFile;

  // The state grids in the order of their registration.
  enum Grid : std::size_t {
    kDeficit,
    kUnsaturatedZone,
    kInterflowStorage,
    kInactiveMoisture,
    kInactiveCapacity,
    kSaturatedShare,
    kSoilStorageOld,
    kDirectFlow,
    kInterflow,
    kPeakflow,
    kGridCount
  };
  // The statistics in the order of the section.
  enum Statistic : std::size_t { kStatQD, kStatQI, kStatQB, kStatQBB, kStatQg, kStatSB, kStatSUZ, kStatSIF, kStatSD, kStatCount };

  // ---- read by tests and drivers ----
  int SubbasinCount() const { return soilZones.count; }
  int SubbasinCode(int i) const { return Basin(i).code; }
  const topmodel::SubbasinParameters& Parameters(int i) const { return Basin(i).parameters; }
  const topmodel::SubbasinState& State(int i) const { return Basin(i).state; }
  double Lambda(int i) const { return Basin(i).lambda; }
  double BaseflowAtZeroDeficit(int i) const { return Basin(i).QB0; }
  // The weight of the subbasin's cells ("RelCellArea", or 1 per cell).
  double SubbasinWeight(int i) const { return Basin(i).weight; }
  int ZoneCount(int i) const { return Basin(i).maxzeit; }
  const topmodel::FlowTimeQueue& Queue(int i) const { return Basin(i).queue; }
  bool IsGlacierSubbasin(int i) const { return Basin(i).glacier; }
  // The subbasin index of a cell value of "zonegrid_soilmodel" (0: none).
  int SubbasinOf(double zoneValue) const;
  double** SubbasinGrid() const { return soilZones.grid; }
  int GridIndex(Grid g) const { return gridIndex[g]; }
  bool HasStatistic(Statistic s) const { return statistics[s].table != nullptr; }
  const zonalstatistic* StatisticTable(Statistic s) const { return statistics[s].table.get(); }
  bool SlopeStabilityOn() const { return slopeStabilityOn; }
  bool LakeModelOn() const { return lakeCodes != nullptr; }
  double** InputGrid() const { return input; }

 protected:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  // Shared with the infiltration model.
  // The cells of the own rows within their valid columns, in row order; and
  // those of them whose subbasin value is not nodata. The one place that
  // reads the raster's geometry.
  std::pair<int, int> Columns(int row) const;
  template <class F>
  void ForEachCellInRange(F&& visit) const;
  template <class F>
  void ForEachValidCell(F&& visit) const;
  // visit(row, col, subbasin) for the cells of ForEachValidCell with their
  // subbasin index (0: a zone value of no subbasin), from the list made at
  // the set-up: the step looks up no zone code per cell.
  template <class F>
  void ForEachModelCell(F&& visit) const;
  double** StateGrid(Grid g) { return grids[g].data(); }
  // The module zone table (records 0..n: code, area share, the sums).
  const std::vector<zonerecord>& ZoneRecords() const { return soilZones.records; }
  int layerCount = 1;
  std::vector<takengrids::GridView> rootDepth;  // 1..layerCount
  takengrids::GridView soilTypes = nullptr;
  double** soilStorage = nullptr;   // SB
  takengrids::GridView availableMoisture = nullptr;  // nFK
  double** conductivity = nullptr;  // mm per step after the set-up
  double** input = nullptr;         // the water input chosen by SetInfiltrationInput
  takengrids::GridView iceFirn = nullptr;
  bool interceptionBeforeSnow = false;
  // Drainable porosity of soil-table entry k ((mSB - FCap) / 100); 0 outside the table.
  double Porosity(double soilType) const { return BySoilType(porosity, soilType); }
  // Suction head of soil-table entry k ("suction", mm); 0 outside the table.
  double Suction(double soilType) const { return BySoilType(suction, soilType); }
  // The cell's weight: its "RelCellArea", 1 without one.
  double Weight(int row, int col) const {
    if (!cellAreaWeights || !cellAreaWeights[row]) return 1;
    const double w = cellAreaWeights[row][col];
    return w > -9999 ? w : 1;
  }

 private:
  // One subbasin's parameters, derived values, state and queue.
  struct Subbasin {
    int code = 0;
    topmodel::SubbasinParameters parameters;
    double lambda = 0;  // mean topographic index
    double QB0 = 0;     // baseflow at zero deficit, mm per step
    double weight = 0;  // sum of the cell weights
    topmodel::SubbasinState state;
    int maxzeit = 0;
    topmodel::FlowTimeQueue queue;
    bool glacier = false;
  };
  struct StatisticFile {
    std::string file;
    int code = 0;
    std::unique_ptr<zonalstatistic> table;
  };
  // A valid cell of the own rows and its subbasin index, in row order.
  struct ModelCell {
    int row = 0, col = 0, subbasin = 0;
  };
  // A statistic of a cell grid, summed per subbasin in the cell loop: its
  // table while it is active in the step (null otherwise) and the sums.
  struct CellStatistic {
    zonalstatistic* table = nullptr;
    std::vector<zonerecord> sums;
  };
  // The value of entry k of a table by soil type; 0 outside the table.
  static double BySoilType(const std::vector<double>& values, double soilType) {
    const double k = std::trunc(soilType);
    if (!(k >= 1) || k >= static_cast<double>(values.size())) return 0;
    return values[static_cast<std::size_t>(k)];
  }

  const Subbasin& Basin(int i) const { return subbasins[static_cast<std::size_t>(i)]; }
  Subbasin& Basin(int i) { return subbasins[static_cast<std::size_t>(i)]; }

  // ---- set-up (topmodel/bodenmod.cpp) ----
  void Construct(stattableentry* statTable, int statTableCount);
  void ReadSectionLines();
  void ReadStatisticLine(StatisticFile& s, const std::string& label);
  void MakeZoneTables();
  void ListModelCells();
  void LookUpGrids();
  void CheckStartSoilStorage(const std::string& file);
  void CheckBaseflowAtZeroDeficit(const Subbasin& b, double dt);
  void BuildFlowTimeZones();
  void WriteZoneShares(const std::string& flowTimeFile);
  void MakeStatistics(stattableentry* statTable, int statTableCount);
  void ReadParameterTableAndTail();
  void MakeStorageGrids();
  // Read code 1, before the state grids are read: they and the storage
  // content file are of one commit (FATAL 71 naming those that are not; a
  // grid changed after the commit is read with a WARNING).
  void CheckStateCommit();
  // Read code 1, after they are read (files: their paths, in the order of
  // the grids): every cell of a subbasin holds a value in each of them, and no negative water in the unsaturated zone or the
  // interflow store (FATAL 22 naming the file, the count and the first cell).
  void CheckStateGridBounds(std::span<const std::string> files);
  void DeriveQuantities();
  void RefuseIndexBeyondExponentRange() const;
  void MarkGlacierSubbasins();
  void LookUpSlopeStability();
  // "infiltration_excess", which the infiltration model registers after this set-up.
  void LookUpInfiltrationExcess();
  void ReleaseEverything();

  // ---- step (topmodel/bodenmod_step.cpp) ----
  void BeginStep();
  void CellLoop();
  // The sums a run of cells of one subbasin adds to its records (in the order
  // of Added: the deficit, interflow, drainage and delayed-baseflow tables and
  // the cell statistics SUZ, SIF, SB), held in locals through the run and
  // stored when the subbasin changes, so that a cell's adds do not wait on
  // the stores of the cell before. Every record takes every cell of its
  // subbasin with the same weight: one count and one weight sum serve all.
  struct SubbasinRun {
    static constexpr std::size_t kRecords = 7;
    using Added = std::array<double, kRecords>;  // a cell's unweighted values
    int subbasin = 0;
    double count = 0, weights = 0;
    Added values{};
    std::array<zonerecord*, kRecords> records{};
    void Add(const Added& cell, double w) {
      count += 1;
      weights += w;
      for (std::size_t k = 0; k < kRecords; ++k) values[k] += cell[k] * w;
    }
  };
  // Stores the run's sums and starts one of subbasin from its records.
  void NextRun(SubbasinRun& run, int subbasin);
  static void EndRun(const SubbasinRun& run);
  SubbasinRun::Added SoilCellAt(int row, int col, int subbasin, double w);
  SubbasinRun::Added SaturatedCellAt(int row, int col, int subbasin, double w);
  // The storages of a cell's state into its grids.
  void StoreCellState(int row, int col, const topmodel::CellState& s);
  [[noreturn]] void CapillaryFault(int row, int col, const topmodel::CellResult& r, const topmodel::CellState& s,
                                   double nFK);
  // The flow-time zone of a cell (1 without flow times).
  std::size_t ZoneOf(int row, int col, const Subbasin& b) const;
  void EndSubbasins();
  void MoveDeficitsToTheUpdatedMean();
  // ---- state (topmodel/bodenmod_state.cpp) ----
  bool ReadCarriedValues(int subbasin, bool onlyThis);
  zonerecord ReadQueueRecord(int subbasin, int record);
  // A value of the section within lowest..the most water a cell holds.
  void CheckCarried(const std::string& position, double value, double lowest, const statebounds::Names& names);
  // A glacier or lake cell, saturated in every step.
  bool IsSaturatedCell(int row, int col) const;
  void WriteStatistics();
  void AddSubbasinValues(Statistic s, double (*value)(const Subbasin&, double Qg));
  // The active cell statistics start their step.
  void BeginCellStatistics();
  // The sums of the cell loop as the statistic's zone records; ends its step.
  void FinishCellStatistic(const CellStatistic& s);

  SubModelZones soilZones;  // of "zonegrid_soilmodel"; its records are also the statistics' accumulators
  zonerecord* zoneArray = nullptr;  // soilZones.records.data(), for the statistics
  std::vector<zonerecord> zoneSumSD, zoneSumQI, zoneSumQBB;
  std::vector<double> saturatedWeight;  // per subbasin: the weight of its saturated cells in the step
  std::vector<double> deficitShift;     // per subbasin: the move of its deficits at the end of the step
  std::vector<ModelCell> modelCells;    // the cells of ForEachValidCell
  // The statistics of cell grids, in the order of cellStatistics.
  static constexpr std::array<Statistic, 3> kCellStatistics{kStatSUZ, kStatSIF, kStatSB};
  std::array<CellStatistic, kCellStatistics.size()> cellStatistics;
  std::vector<Subbasin> subbasins;  // 1..n
  Matrix Qg;
  std::array<Matrix, kGridCount> grids;
  std::array<std::string, kGridCount> gridFile;
  std::array<int, kGridCount> writeCode{};
  std::array<int, kGridCount> gridIndex{};
  std::array<StatisticFile, kStatCount> statistics;
  std::vector<double> porosity;  // by soil-table entry
  std::vector<double> suction;   // by soil-table entry
  std::string storageFileName;
  std::string flowTimeFile;
  double** topographicOffset = nullptr;
  takengrids::GridView snowStorage = nullptr;
  double** flowTimes = nullptr;  // zone numbers after the set-up
  int flowTimesEntry = 0;
  takengrids::GridView lakeCodes = nullptr;  // null unless the lake model is on
  int lakeInitialisation = 0;                // of the lake model: 1, or 2 (the terrain lowered)
  double** maxPonding = nullptr;  // "max_ponding_storage", m rewritten to mm at the set-up
  double** elevation = nullptr;   // lowered by the lake depths with lake initialisation 2
  double** infiltrationExcess = nullptr;
  bool infiltrationExcessLookedUp = false;  // registered by the infiltration model after this set-up
  struct SlopeGrids {
    takengrids::GridView rootCohesion = nullptr, soilCohesion = nullptr, density = nullptr, friction = nullptr,
                         depth = nullptr, slope = nullptr;
    double** index = nullptr;  // "soil_stability_index", written by the step
  } slopeGrids;
  bool slopeStabilityOn = false;
  bool released = false;
  bool noSoilWarningGiven = false;
  CFile storageFile;  // open while the state is read
  std::string storagePath;
};

inline std::pair<int, int> bodenmodellklasse::Columns(int row) const {
  const ColumnRange range = domain.ValidColumnRange(row);
  return {range.first, range.last};
}

template <class F>
void bodenmodellklasse::ForEachCellInRange(F&& visit) const {
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const auto [first, last] = Columns(r);
    for (int c = first; c <= last; ++c) visit(r, c);
  }
}

template <class F>
void bodenmodellklasse::ForEachValidCell(F&& visit) const {
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const auto [first, last] = Columns(r);
    const double* zones = soilZones.grid[r];
    for (int c = first; c <= last; ++c)
      if (zones[c] != domain.nodata) visit(r, c);
  }
}

template <class F>
void bodenmodellklasse::ForEachModelCell(F&& visit) const {
  for (const ModelCell& m : modelCells) visit(m.row, m.col, m.subbasin);
}
