// Surface routing of the Richards programs ([SurfaceRoutingModel]): overland
// flow from cell to cell in Courant-limited inner steps until a river cell
// takes the water as direct runoff, and the runoff concentration of every
// subbasin (flow-time zone queues and single linear storages) that forms
// the total runoff Qg read by the discharge routing in place of the soil
// model's.
//
// Section: [SurfaceRoutingModel] — switch, step, flow-path method, four
// statistics (QDSR, QISR, QBSR, QGSR), the velocity and flux stacks with
// their write codes, the A_NL and velocity iteration limits, the shortest
// and longest inner step, the minimum depth of crop roughness, the
// concentration factor, the read code, an optional storage statistic.
//
// Grids taken and provided: ExchangeTable (surfrout.cpp), registered in the
// order of the table from the first free entry; "DirectRunoffSiltingUp" tells
// only whether the silting-up model is on.
// Kernels: lateral/surfrout/surfzones.h (set-up, zones, storages), lateral/surfrout/overland.h
// (flow paths, velocities, roughness of one cell), lateral/surfrout/sheetflow.h (the
// water levels of flow-path method 6: conductances, level balance, fluxes).
// State: the section "[SurfaceRoutingModel]" of the storage content file.
// Balance: in every sub-step the water left on the surface ("SurfStorSiltingUp",
// mm) plus the soil's direct runoff equals the water the river cells take plus
// the water left at its end; it stays on the surface for the next sub-step,
// or the silting-up model hands it to the soil at the start of the next step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "lateral/surfrout/overland.h"

struct stattableentry;

class surfaceroutingclass : public teilmodellklasse {
 public:
  // A missing section leaves the module off.
  surfaceroutingclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                      const std::string& sectionName, const SubModelSetup& setup, int subStepCount);

  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<surfaceroutingclass>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "lateral/surfrout/surfrout.cpp", takengrids::Views(ExchangeTable())}};
  }
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  // Handed to the soil model, whose runoff then takes this model's routing in place of its own
  // flow-time zones and storages: 1 while on.
  int RoutesSoilRunoff() const { return moduleSwitch > 0 ? 1 : 0; }
  // Kept while active.
  virtual void SetQBb(takengrids::GridView qbb);
  virtual void SetQIin(double** q);
  virtual void SetQDin(double** q);
  virtual void SetKelsqd(const double* k);
  virtual void SetKelsqi(const double* k);
  void SetSubStepCount(int count) override { subStepCount = count; }

  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;

  virtual void InitFlowTimeZones();
  virtual void BeginTimeStep(const Date& date);
  // One soil/surface/groundwater sub-step of overland flow.
  void RunTimeStep(const Date& date) override;
  virtual void EndTimeStep(const Date& date);
  // Its total runoff per tracer and subbasin; null while off; FATAL and 57
  // when active but not made.
  virtual double** GetQg();

  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  virtual void WriteStorageContent(bool append);
  virtual void CheckStorageValue(std::FILE* file, const double* expected, const std::string& description);
  [[noreturn]] virtual void StorageValueError(const std::string& description, double expected, double stored);
  virtual void FlushStatistics();
  // End of the run in place of DeleteModule; called whether on or off.
  virtual void FinishModel(bool append);

  // Smallest crossing time of a cell over the own cells (1e36 without any).
  virtual double GetCourantTimeStep();

  // ---- flow-path method 6 (surfrout_sheet.cpp), called in this order in
  // every inner step ----
  // Face conductances of the own cells.
  virtual void ComputeConductances();
  // One sweep of sweep number `iteration` over the active cells with step dt;
  // the largest level change on this process.
  virtual double SolveWaterLevels(int iteration, double dt);
  // Face fluxes and velocities of the active cells, then the records of the
  // river cells.
  virtual void ComputeFaceFluxes();

  // ---- the raster, own rows, division and zone table, taken once from the
  // Domain and the zone table of the base (TakeDomain) ----
  int ncols = 0, nrows = 0, firstRow = 0, lastRow = 0, mpiRank = 0, mpiSize = 1, zoneCount = 0;
  double cellsize = 0, nodata = -9999;
  takengrids::GridView mpiRegionsGrid = nullptr;
  const zonerecord* zones = nullptr;
  const int* zoneIndex = nullptr;

  // ---- configuration ----
  int flowPathMethod = 0;
  std::string velocityStackName, fluxStackName;
  int velocityWriteCode = 0, fluxWriteCode = 0;
  overland::Settings flow;  // iteration limits, inner-step limits, concentration factor
  double subDt = 0;         // current inner step, s
  int fluxRefreshStep = 0;
  std::int64_t innerStepsOfLastSubStep = 0;

  // ---- runoff arrays [tracer][subbasin] ----
  double** Qg = nullptr;
  double** QDin = nullptr;
  double** QDd = nullptr;
  double** QIin = nullptr;
  double** QIi = nullptr;
  takengrids::GridView QBb = nullptr;
  const double* kelsqd = nullptr;
  const double* kelsqi = nullptr;
  std::vector<double> maxzeit;  // 1..zoneCount

  // Zone m of tracer t and subbasin s.
  zonerecord* QDZones(int t, int s) { return zoneQD[Slot(t, s)].data(); }
  zonerecord* QIZones(int t, int s) { return zoneQI[Slot(t, s)].data(); }
  int ZoneCountOf(int s) const { return static_cast<int>(maxzeit[static_cast<std::size_t>(s)]); }

  // ---- grids ----
  static constexpr int kStackLevels = 10;  // levels 0..10 of the velocity, flux and weight stacks
  enum GridSlot : std::size_t {
    kVelocity, kFluxes, kWeights, kHead, kHeadOld, kRoughX, kRoughY, kManning, kCurvature, kQIn, kQOut,
    kShearStress, kGridSlots
  };
  std::array<int, kGridSlots> gridIndex{};  // grid-table index of each of the twelve
  Stack velocityStack, fluxStack, weightStack;
  std::array<Matrix, kGridSlots> ownGrids;  // the matrices the module made
  // The twelve grids in use (made or taken), and those it writes: made, or
  // taken and written in place (the inflows and outflows).
  std::array<takengrids::GridView, kGridSlots> grids{};
  std::array<double**, kGridSlots> writable{};
  takengrids::GridView elevationGrid = nullptr;
  int layerCount = 1;
  std::vector<takengrids::GridView> landuseGrids, vegCoverGrids;  // 1..layerCount
  takengrids::GridView soilTypesGrid = nullptr;
  double** siltingUpStorageGrid = nullptr;
  double** directflowGrid = nullptr;
  takengrids::GridView interflowGrid = nullptr;
  takengrids::GridView riverDepthGrid = nullptr;
  takengrids::GridView riverWidthGrid = nullptr;
  takengrids::GridView riverLinksGrid = nullptr;
  takengrids::GridView flowTimesGrid = nullptr;
  // The silting-up model is on ("DirectRunoffSiltingUp" exists): at the start
  // of every step it hands the water left on the surface to the soil, so the
  // first sub-step of a step does not carry it again; otherwise every
  // sub-step starts with the water the previous one left.
  bool siltingUpActive = false;
  bool surfaceWaterHandedToSoil = false;  // until the first sub-step of the step
  int subStepsDone = 0;                   // sub-steps of the step routed
  takengrids::GridView cellSizeXGrid = nullptr;
  takengrids::GridView cellSizeYGrid = nullptr;

  // ---- tracers ----
  std::vector<double**> concQDGrids, concInputGrids;  // 1..tracerCount, written
  std::vector<takengrids::GridView> concQIGrids;      // 1..tracerCount
  std::vector<int> concInputGridIndex;                // -1: the silting-up model's
  std::vector<Matrix> ownConcInputGrids;
  bool concFromSiltingUp = false;

  // ---- statistics: QDSR, QISR, QBSR, QGSR, surface storage ----
  enum StatSlot : std::size_t { kStatQD, kStatQI, kStatQB, kStatQG, kStatStorage, kStatSlots };
  struct Statistic {
    std::string file;
    int code = 0;
    std::vector<zonerecord> zones;
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> table;
  };
  std::array<Statistic, kStatSlots> stats;

  // ---- counts of cells the set-up had to mend (for the tests) ----
  long cellsWithoutLanduse = 0;
  long cellsWithBadFlowTime = 0;

  std::string storageFileName;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
  std::int64_t dumpFileCount = 0;
  int lastSweepCount = 0;                 // sweeps of the last inner step of method 6
  std::int64_t sweepsOfLastSubStep = 0;   // and of all inner steps of the last sub-step

  // Per-subbasin work records of method 6 (1..zoneCount; n and sx used).
  std::vector<zonerecord> zoneStorageBefore, zoneStorageAfter, zoneRiverInflow;
  // sx: water that crossed into the subbasin from others (negative: left it), mm over the cells.
  std::vector<zonerecord> zoneBorderFlow;
  std::vector<double> zoneBalance;  // mm over the cells lost by the surface in the inner step

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  void TakeDomain();
  void Construct(stattableentry* statTable, int statTableCount);
  void LookUpSetupGrids();
  void ReadSection();
  void AdjustSubTimeSteps();
  void MakeGrids();
  void MakeStack(GridSlot slot, Stack& stack, const std::string& file, int writeCode, const char* internalName,
                 bool halo, int& next);
  int MakeGrid(GridSlot slot, const char* internalName, bool halo, double validValue, double otherValue,
               bool takeExisting, int& next);
  void ComputeManningGrid();
  void ComputeCurvatureGrid();
  void MakeStatistics(stattableentry* statTable, int statTableCount);
  void LookUpStepGrids();
  void WarnOfPits();
  void MakeTracerInputs();
  void AllocateRunoffArrays();

  int FirstFreeGridIndex() const;
  int FindOptionalGrid(const std::string& gridName) const;
  bool IsValidOwnCell(int r, int c) const;
  int RowStart(int r) const;
  int RowEnd(int r) const;
  int HaloFirstRow() const { return firstRow > 1 ? firstRow - 1 : firstRow; }
  int HaloLastRow() const { return lastRow < nrows ? lastRow + 1 : lastRow; }
  bool IsRiverCell(int r, int c) const { return riverDepthGrid[r][c] > 0 && riverWidthGrid[r][c] > 0; }
  double CellWeight(int r, int c) const { return cellAreaWeights ? cellAreaWeights[r][c] : 1.0; }
  double CellArea(int r, int c) const;
  std::size_t Slot(int t, int s) const {
    return static_cast<std::size_t>(t) * (static_cast<std::size_t>(zoneCount) + 1) + static_cast<std::size_t>(s);
  }
  void AppendToProcessLog(const std::string& text, bool warnAsOpening);

  // ---- the sub-step (surfrout_step.cpp) ----
  void StartPass();
  void FlowPass(int innerStep);
  void ExchangeFlowState();
  void ChooseInnerStep(double S);
  void LimitOutflowToWater(double dt);
  void UpdatePass(double dt);
  void EndOfSubStep();
  // The booking of the own cells into the queues, and a visit of every sum of the queues.
  void BookOwnCells();
  template <class Visit>
  void VisitQueueSums(Visit&& visit);
  // The section of this process's state file into the queues and storages.
  void ReadStoredQueues();
  void ReadStoredVelocities();
  void FlowCell(int r, int c, int innerStep, const overland::CellLanduse* landuse);

  // ---- method 6 (surfrout_sheet.cpp) ----
  void RunWaterLevelStep(double S);
  void PrepareWaterLevels();
  void AddStorage(std::vector<zonerecord>& records, bool clipAtZero);
  void FormZoneBalances(double w);
  void WaterLevelUpdatePass(double w);
  bool IsActiveCell(int r, int c) const;
  bool IsRecordCell(int r, int c) const;
  bool FaceNeighbourCounts(int r, int c, int rn, int cn) const;
  double Dx(int r, int c) const { return cellSizeXGrid ? cellSizeXGrid[r][c] : cellsize; }
  double Dy(int r, int c) const { return cellSizeYGrid ? cellSizeYGrid[r][c] : cellsize; }
  bool HasPositiveFace(int r, int c) const;
  struct SheetCell;
  SheetCell MakeSheetCell(int r, int c, double dt, double* const* north, double* const* south) const;
  void SweepRow(int r, int iteration, double dt, double& largest);
  void DumpLevel(const SheetCell& cell, int iteration, double newLevel, double weightSum, double weightedSum,
                 double denominator);
  void FindSharedRows();
  int OwnerOf(int r, int c) const;
  void PrepareSweeps();
  // What a sweep needs of a cell for the inner step: its kind, its face
  // weights and cell sizes, and which neighbours count and are rivers (bit f
  // for face f).
  struct SweepCell {
    std::array<double, 4> weight;
    double dx, dy;
    unsigned char kind, present, river;
  };
  std::vector<SweepCell> sweepCells;  // own rows x columns 0..ncols+1
  Matrix sweepStart;  // the levels at the start of a sweep, held rows
  int incomingFrom = -1, outgoingTo = -1, incomingColumn = 0, outgoingColumn = 0;
  std::vector<std::array<int, 2>> ownColumns;  // first and last own cell of every own row
  overland::CellLanduse LanduseOf(int r, int c) const;

  std::vector<std::vector<zonerecord>> zoneQD, zoneQI;  // [Slot(t, s)] zones 0..m
  std::vector<std::vector<double>> runoffBlocks;         // storage of Qg, QDin, QDd, QIin, QIi
  std::vector<std::vector<double*>> runoffRows;
  std::vector<overland::LanduseParams> landuseParams;    // by land-use code
  std::vector<Matrix> concBefore;                        // per tracer: concentrations before the update pass
  Matrix outflowFactor;                                  // own rows: share of the outflow a cell can give
};
