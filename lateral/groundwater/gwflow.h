// Two-dimensional groundwater flow in n aquifer layers on the model raster
// ([groundwater_flow]), layer 1 tied to the soil model's water table in every
// sub-step, the layers coupled by a leakage that stays fixed in a sub-step;
// heads by the point iteration (method 1, time weight alpha, fixed or adaptive
// relaxation) or one row-wise tridiagonal sweep (method 2).
//
// Sections: [groundwater_flow] — switch, step, method, maxiter,
// maxerror_allowed, alpha, sor-parameter, grid read parameter, number of
// layers, control row and column, control-point file, the optional pond line,
// per layer the names and write codes of heads, x and y fluxes and balances;
// [groundwater_tuning] (optional) — frozenDepthScaling = <factor>;
// [lake_model] — checked only (ReadLakeSettings).
//
// Grids taken and provided: ExchangeTable (gwflow.cpp).
// Kernels: lateral/groundwater/gwkernels.h; section lines: lateral/groundwater/gwsection.h. Set-up in
// gwflow.cpp, the sub-step up to the solved heads in gwflow_step.cpp, fluxes,
// baseflow, balances, the grid output and the control point in
// gwflow_balance.cpp; the reductions over processes in gwreduce.h.
//
// Every process solves its own cells. The point iteration sweeps the odd rows,
// exchanges the halo rows and then sweeps the even rows, each row reading its
// neighbour rows in place; a row shared by two processes is solved exactly as
// on one process (the point iteration hands the updated head of its last cell
// on to the next process; the row-wise solve hands its elimination state
// forward and the solved head back), so the heads do not depend on threads or
// processes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "lateral/groundwater/gwkernels.h"

struct stattableentry;
struct rivertableentry;

// One record of the control-point buffer: the date of the step and 6 values
// per layer (index 1..6n).
struct gwcontrolrecord {
  std::int64_t year = 0, month = 0, day = 0, hour = 0;
  std::vector<double> values;
};

class gwflowclass : public teilmodellklasse {
 public:
  // A missing section leaves the module off. soilZones: the soil model's zone
  // table in place of the set-up's. Codes thrown during construction come back
  // in error (103 for anything that is not a code).
  gwflowclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
              const std::string& sectionName, const SubModelSetup& setup, int subStepCount,
              const ZoneTable& soilZones);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<gwflowclass>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "lateral/groundwater/gwflow.cpp", takengrids::Views(ExchangeTable())}};
  }
  void SetSubStepCount(int count) override;
  // Per tracer and layer a storage grid and a concentration statistic, and
  // per tracer the scratch grid of the mixing; nothing while off.
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  // One sub-step (the date is the one BeginTimeStep stored).
  void RunTimeStep(const Date& date) override;
  virtual void ReadLakeSettings(const std::string& sectionName);
  virtual void CalcConductances();
  // Appends the buffered records to the file (opened by name) and empties the buffer.
  virtual void WriteControlPointRows(std::FILE* unused, const std::string& fileName, long& count,
                                     std::vector<gwcontrolrecord>& records);
  virtual void CalcFlows();
  // One sweep of a layer; returns its error (the largest scaled change).
  virtual double SolveSOR(int layer);
  virtual double SolveRows(int layer);
  // Oscillating own cells of a layer; their change sum and largest change are
  // kept, and the first own cell (in row order) whose head is not finite.
  virtual long long CountOscillations(double** h, double** h0, double** hp);
  virtual void BeginTimeStep(const Date& date);
  virtual void WriteGroundwaterGrids(const Date& date);
  // Whether the soil model's columns take "baseflow" in every sub-step and
  // leave in it the rate they could not give, which the fall of layer 1 adds to.
  void SetColumnsTakeBaseflow(bool take) { columnsTakeBaseflow = take; }
  // Handed to the soil model, whose river table exists only with the groundwater flow.
  bool IsFlowActive() const { return moduleSwitch != 0; }
  // Kept while active; nothing here reads them.
  virtual void SetQg(double** qg);
  virtual void SetRiverTable(rivertableentry* table);
  virtual void FlushBuffers();

  // ---- settings ([groundwater_flow], [groundwater_tuning]) ----
  int maxIterations = 0;
  double maxErrorAllowed = 0;
  double alpha = 1;
  double sorParameter = 1;
  bool adaptiveRelaxation = false;
  int gridReadParameter = 0;
  int layerCount = 0;
  int controlRow = 0, controlColumn = 0;
  std::string controlPointFile;
  int pondFlag = 0;
  bool pondGridInUse = false;
  double frozenDepthScaling = 1;
  int lakeSwitch = 0, lakeInitializationMethod = 0;

  rivertableentry* riverTable = nullptr;
  double** Qg = nullptr;

  // ---- per layer 1..layerCount (entry 0 unused) ----
  struct LayerGrids {
    // inputs (not owned)
    double** thickness = nullptr;  // layer 1 rewritten from the soil depth
    const double* const* kx = nullptr;
    const double* const* ky = nullptr;
    const double* const* storage = nullptr;
    const double* const* fixedHead = nullptr;
    const double* const* fixedFlow = nullptr;
    const double* const* kolmation = nullptr;  // layers 1..n-1
    // made here
    Matrix head, headOld, headOldOld, headOldIter, tx, ty, flowX, flowY, balance, leakage, top;
    std::string headsFile, oldFile, oldoldFile, olditerFile, flowXFile, flowYFile, balanceFile;
    int headsCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
    int headIndex = 0, headOldIndex = 0, headOldOldIndex = 0, headOldIterIndex = 0, txIndex = 0, tyIndex = 0,
        flowXIndex = 0, flowYIndex = 0, balanceIndex = 0, leakageIndex = 0, topIndex = 0;
  };
  std::vector<LayerGrids> layers;
  // Where the set-up's look-up puts an aquifer layer's grid (the table's held slot).
  template <auto Grid>
  static auto& LayerSlot(gwflowclass& m, int l) {
    return m.layers[static_cast<std::size_t>(l)].*Grid;
  }

  // Per tracer 1..tracerCount: per layer its storage grid and concentration
  // statistic (the statistic keeps the address of zoneArray), and the
  // mixing's scratch grid.
  struct TracerLayer {
    std::vector<zonerecord> zones;
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> statistic;
    std::string statFile, gridFile;
    int index = 0;
    Matrix storage;
  };
  struct TracerBlock {
    std::vector<TracerLayer> layers;  // 1..layerCount
    Matrix flux;
    int fluxIndex = 0;
    double decay = 1;  // per sub-step
  };
  std::vector<TracerBlock> tracerBlocks;  // 1..tracerCount

  // ---- what the last layer solved left (log line, tests) ----
  int lastSweepCount = 0;
  double lastError = 0;
  long long lastOscillations = 0;
  double oscillationSum = 0, oscillationMax = 0;
  int nonFiniteRow = 0, nonFiniteColumn = 0;  // 0: every head finite
  double omegaSum = 0;
  long omegaCount = 0;
  long long zeroStorageCells = 0;  // cells of the last sub-step whose head stayed for want of storage

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  // The part of the Domain this model reads (TakeGrid): geometry, own rows, the division.
  struct Grid {
    int nrows = 0, ncols = 0;
    int firstRow = 0, lastRow = 0;    // own rows
    int heldFirst = 0, heldLast = 0;  // own rows and one halo row on each side
    double nodata = -9999, cellsize = 0;
    int rank = 0, size = 1;
    takengrids::GridView zone = nullptr;
    const double* const* regions = nullptr;   // "MPIRegions"; null: every cell is own
    double** cellArea = nullptr;  // "RelCellArea"; null: fixed cell size
  };
  Grid g;

  void Construct();
  void TakeGrid();
  void ReadFlowSection();
  void ReadPondLine();
  void ReadLayerNames();
  void ReadTuningSection();
  void LookUpGrids();
  void LayerOneFromSoil();
  void MakeLayerGrids();
  void StartHeads(LayerGrids& layer);
  void OpenControlPoint();
  int FreeGridIndex(int from) const;
  void RegisterOwn(int& index, int& next, const std::string& file, Matrix& grid, const std::string& internalName,
                   int code);
  Matrix HeldMatrix(double fill);
  GridReadOptions StartGridOptions() const;
  std::string CheckedName(const std::string& name, const std::string& label);

  // ---- cells ----
  bool IsValid(int r, int c) const { return g.zone[r][c] > g.nodata; }
  bool IsOwn(int r, int c) const { return !g.regions || static_cast<int>(g.regions[r][c]) == g.rank; }
  // The glacier fraction clamped to 0..1 (0 without a glacier grid).
  double GlacierAt(int r, int c) const {
    if (!glacierGrid || !glacierGrid[r]) return 0;
    const double f = glacierGrid[r][c];
    return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
  }
  bool IsActiveCell(int r, int c) const { return IsValid(r, c) && IsOwn(r, c) && GlacierAt(r, c) < 1; }
  double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : g.cellsize; }
  double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : g.cellsize; }
  // The own cells of an own row lie in FirstColumn..LastColumn (empty when first > last).
  int FirstColumn(int r) const;
  int LastColumn(int r) const;
  void FindOwnColumns();
  double SubStepSeconds() const;
  double StartHeadOfLayerOne(int r, int c) const;
  double ReducedLayerOneThickness(int r, int c, double b) const;
  int Neighbour(int r, int c) const;  // owner of a valid cell of another process, else -1

  // ---- the sub-step (gwflow_step.cpp) ----
  void CalcLayerLeakage(int l);
  void SetStartHeads(int l);
  void ExchangeLayer(int l);
  void SolveLayer(int l);
  void PrepareSor(int l);
  void SorOneRow(int l, int r, gwkernel::SweepStats& stats);
  void SorColour(int l, int parity);
  gwkernel::RowCells RowOf(int l, int r);
  void FindSharedRows();
  void WriteLogLine(int l);
  void ReportZeroStorage();

  // ---- after the solve (gwflow_balance.cpp) ----
  void Baseflow();
  void FinishLayer(int l, double dt);
  void InitTracer(int t, stattableentry* statTable, int statTableCount);
  int ZoneOf(int r, int c) const;
  void RecordControlPoint();

  // ---- grids of other models ----
  takengrids::GridView elevation = nullptr;
  takengrids::GridView groundwaterDistance = nullptr;
  takengrids::GridView soilTypes = nullptr;
  double** baseflow = nullptr;
  takengrids::GridView cellSizeX = nullptr;
  takengrids::GridView cellSizeY = nullptr;
  takengrids::GridView glacierGrid = nullptr;
  takengrids::GridView thawDepth = nullptr;       // "PermafrostThawDepth"
  takengrids::GridView frozenSoil = nullptr;      // "frozenSoilInGroundwater"
  const double* const* siltingStorage = nullptr;  // "SurfStorSiltingUp"
  takengrids::GridView pondGrid = nullptr;        // "ponding_storage"
  bool columnsTakeBaseflow = false;
  int baseflowIndex = 0, distanceIndex = 0, thawIndex = -1, frozenIndex = -1, pondIndex = 0;
  std::vector<int> ownIndices;  // grid-table entries registered here

  // ---- solver work ----
  std::vector<gwkernel::SorCell> sorCells;  // own rows x (ncols + 2)
  std::vector<gwkernel::SweepStats> sorRowStats;  // per own row, of the current sweep
  std::vector<double> noRow;                // zeros for the rows beyond the raster
  std::vector<double> cellSizeRow;
  std::vector<std::array<int, 2>> ownColumns;  // per own row          // the fixed cell size in every column
  std::vector<gwkernel::RowSolver> rowSolvers;  // one per thread
  std::vector<std::vector<gwkernel::ZoneRun>> zoneRuns;  // per tracer and own row
  // Shared rows: the first own row continues a row of another process
  // (incoming), the last own row goes on in another process (outgoing).
  int incomingFrom = -1, outgoingTo = -1;
  int incomingColumn = 0, outgoingColumn = 0;  // the own cell next to the other process
  bool zeroStorageWarned = false;
  bool logDue = false;

  // ---- control point ----
  bool controlPointActive = false;
  long controlCount = 0;
  long controlCapacity = 0;
  std::vector<gwcontrolrecord> controlRecords;  // 1..capacity
  std::FILE* controlHandle = nullptr;  // never opened: the file is opened by name for every write
};
