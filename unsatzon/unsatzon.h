// The soil model of the Richards programs: water (and heat) in the layered
// soil column of every cell, and the runoff components per subbasin.
//
// Reads [unsatzon_model] (unsatzon_config.cpp: switches, statistics and
// output names, the control point, the per-subbasin block with storage
// constants, channel density and baseflow parameters, the state file),
// [heat_transfer], [unsatzon_tuning], one value of [permafrost]
// (unsatzon_heat.cpp) and [lake_model] (unsatzon_lakes.cpp).
//
// Grids taken and provided: ExchangeTable (unsatzon_gridtable.cpp), whose rows
// also locate the grids for the look-ups of the set-up and for the per-cell
// lists of the river-link exchange and the response-unit copy
// (soilgridtable.h); its own grids are registered in the order of SoilGrid,
// when made. "irrigation_amounts" is the irrigation's amounts,
// which the columns of groundwater irrigation pump from their water table;
// "GWTableExtern" is filled by the coupling.
//
// Hands out the storage constants kelsqd and kelsqi (minutes) to the surface
// routing, the runoff arrays Qg, QD, QI, QBb and the river table, the state
// file name and its read code.
//
// Kernels the model's files call: columnsolve.h (one column over one
// sub-step), coldstart.h (start state of a column), gwcoupling.h (fillable
// pore volume, adjustment to an external table), subbasinblock.h,
// runoffconc.h (flow-time queues, linear storages, start temperature
// profiles), glaciated.h (temperatures of fully glaciated cells),
// heatboundary.h (freezing temperatures per soil layer), heatcolumn.h
// (conductivity factors per soil type), prespinup.h (soil-temperature
// pre-spin-up), soilstate.h (state-file check, soil water of the end of
// run) and the depth means of waterflow.h. Beneath the column solve, over
// the working column of soilcolumn.h (layer look-ups in columnlayers.h):
// boundaries.h (surface split, baseflow, water table, ponding), waterflow.h
// (Picard iteration of the Richards equation), rootuptake.h, macropores.h,
// riverexchange.h (river and groundwater exchange), heatcolumn.h and
// heatboundary.h (heat conduction and its boundaries), columnsnow.h with
// snowcolumn.h and snowlayers.h (the layered snow pack), columnsolutes.h
// with solutes.h (tracer transport). Water moved by the adjustment to an
// external table is booked in "Balance".
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cfile.h"
#include "app/funcref.h"
#include "app/teilmod.h"
#include "snow/layeredsnowlink.h"
#include "tables/soiltab.h"
#include "unsatzon/columnsolve.h"
#include "unsatzon/detailbuffer.h"
#include "unsatzon/heatcolumn.h"
#include "unsatzon/linkrow0.h"
#include "unsatzon/macropores.h"
#include "unsatzon/waterflow.h"
#include "unsatzon/rivertable.h"
#include "unsatzon/runoffconc.h"
#include "unsatzon/settings.h"
#include "unsatzon/snowstacks.h"
#include "unsatzon/soilgridtable.h"
#include "unsatzon/soilgrids.h"

struct stattableentry;
class irrigationentry;
class RiverLink;
struct RiverLinkCell;

// A runoff array per tracer (Qg, QBb) that an active module hands on: when it
// or its water array was not made, FATAL and 57.
double** RequireRunoffArray(diagstream* diag, double** array, const std::string& arrayName);

// Sums values over the processes onto process 0, in process order.
void SumOnRoot(int rank, int size, double* values, int count);

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // ---- set-up: construction and what the application hands in before the time loop ----
  // The set-up object's three lists of river links from the division of the
  // raster (riverLinks, linkCellsByOwner, linkCellsByRegion; not owned).
  unsatzonmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                       const std::string& sectionName, const SubModelSetup& setup,
                       std::vector<std::unique_ptr<RiverLink>>* riverLinks,
                       std::vector<std::vector<RiverLinkCell>>* linkCellsByOwner,
                       std::vector<std::vector<RiverLinkCell>>* linkCellsByRegion, int subStepCount,
                       std::vector<irrigationentry>* irrigationTable = nullptr);
  ~unsatzonmodellklasse() override;

  // "Max_Pumping" of the own cells (with the irrigation table only).
  virtual void CalcFillablePoreVolume();
  // With irrigation: "SB_1_grid" and "MeanThetaInRootZone" anew from the
  // water contents and the root depth (at set-up, and when a continued run
  // has brought the vegetation to the date its state was written on).
  void ComputeRootZoneMeans();
  // Chooses the water input at the top of the columns, once.
  virtual void SetInfiltrationInput(bool interceptionBeforeSnow);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  // The groundwater model is on (the river table is handed on only then).
  void SetGroundwaterFlowActive(bool on) { groundwaterFlowActive = on; }
  // Handed to the groundwater model: the columns take its baseflow while the soil model is on.
  bool ColumnsTakeBaseflow() const { return moduleSwitch != 0; }
  virtual void SetSurfaceRoutingActive(int on) { surfaceRoutingActive = on; }
  // The set-up that needs the tracers and the groundwater model
  // (unsatzon_tracers.cpp): flow-time zones, tracer stacks and statistics,
  // river grids and table, runoff arrays and the start baseflow.
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  // Frees what InitTracers made (once).
  void ClearTracers() override;
  // In-order re-infiltration along the river links (unsatzon_reinfil.cpp).
  // With a surface-water interaction parameter of 2 or more the cells of each
  // river link are solved by the link's process, in link order, as the
  // elements of an extra row 0 of every grid and stack the solve touches
  // (unsatzon::LinkRow0). Makes row 0 and runs one gather and return;
  // returns V, the values per cell (0: nothing prepared). Collective.
  virtual int prepareMPIReinfiltration();
  // The soil-temperature pre-spin-up (unsatzon_prespinup.cpp): one step of
  // the pass over the air temperature (needs heat transfer and the grid
  // "temperature": FATAL and 1040 without them; 12 without four free
  // entries of the table of named grids), and its end, which sets the start
  // temperatures of every column, writes the sums and the profile and
  // releases the work grids.
  virtual void PreSpinUpStep(const Date& date);
  virtual void PreSpinUpFinish();

  // ---- step: the calls of the time loop ----
  // Start of a step: date, progress line, initial temperatures when due, the
  // shift of the flow-time queues and the reset of the step's statistics.
  virtual void BeginTimeStep(const Date& date);
  // One sub-step (unsatzon_step.cpp): the column solve, the HRU copy, the
  // statistics and the flow-time sums of the sub-step.
  void RunTimeStep(const Date& date) override;
  // End of a step, after the snow model's (unsatzon_runoff.cpp):
  // CalcFillablePoreVolume of the step's water table, then
  // RunoffConcentration, timed as its own part of the step profile (the
  // part kRunoffConcentrationPart, which the program's table of sub-models
  // names with the soil model).
  void EndStep(const Date& date);
  static constexpr std::string_view kRunoffConcentrationPart = "flow-time zones";
  // Moves every column's water table to "GWTableExtern" (the coupled
  // model's table) and books the water moved in "Balance".
  virtual void AdjustToGroundwaterLevel(double externalTimeStepMinutes);
  // Writes the buffered rows of every statistic of the model.
  virtual void FlushStatistics();

  // ---- state: the end of the run with the section of the state file ----
  // End of the run in place of DeleteModule; called whether on or off. An
  // initialised model writes its section of the state file (appended when
  // append) and the soil water at the end into the log files; every model
  // writes its last control-point records and frees what it made.
  virtual void FinishModel(bool append);

  // ---- what other sub-models read ----
  virtual bool IsHeatTransferActive() { return heat.heatSwitch > 0; }
  virtual bool IsLayeredSnowActive() { return layeredSnowSwitch > 0; }
  // The snow-type table of [LayeredSnowProperties] (entry 0: the number of
  // types and levels, entry 1 the type every cell uses); null without layered snow.
  virtual soilentry* GetLayeredSnowProperties() { return snowTypes.size() > 1 ? snowTypes.data() : nullptr; }
  virtual double GetFreshSnowTemperatureOffset() { return layeredSnow.freshSnowOffset; }
  // The three above for the snow model (its table's row "layered snow").
  LayeredSnowLink LayeredSnowOfColumns() {
    return {IsLayeredSnowActive(), GetLayeredSnowProperties(), GetFreshSnowTemperatureOffset()};
  }
  // Per tracer (0 water) an array over subbasins; null while off. When on but
  // missing: FATAL and 57.
  virtual double** GetQg();
  virtual double** GetQD();
  virtual double** GetQI();
  virtual double** GetQBb();
  // Per subbasin 1..zoneCount, minutes; null while off.
  virtual double* GetKelsqd() { return moduleSwitch ? kelsqd.data() : nullptr; }
  virtual double* GetKelsqi() { return moduleSwitch ? kelsqi.data() : nullptr; }
  // One record per subbasin; null unless groundwater flow is active.
  virtual rivertableentry* GetRiverTable() {
    return moduleSwitch && groundwaterFlowActive && !riverTable.empty() ? riverTable.data() : nullptr;
  }
  // The state-file name ("<configured>_<process>"); null while off.
  virtual const std::string* GetStorageFileName() { return moduleSwitch ? &storageFileName : nullptr; }
  // The commit of the state read (read code 1 or 3, on process 0) and its first storage content file.
  StateCommit::StateMark stateMark;
  std::string stateMarkFile;
  virtual int GetStorageGridCode() { return storageReadCode; }
  // The zone table handed to the irrigation, groundwater and routing models
  // (empty while off).
  ZoneTable GetZoneTable();
  // The rows of what it takes and provides (app/takengrids.h): what the
  // set-up looks up, the grids the parts of the model look up where they use
  // them, what it registers and hands on, and the per-cell lists that carry
  // each grid (soilgridtable.h).
  static std::span<const takengrids::Row<unsatzonmodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "unsatzon/unsatzon_gridtable.cpp", takengrids::Views(ExchangeTable())}};
  }

 private:
  // Reaches the internal state for the unit tests and the column benchmark
  // (tests/unit/unsatzon/test_soilmodel_probe.h).
  friend struct SoilModelProbe;
  // The table of the model's grids locates them (soilgridtable.h).
  friend struct unsatzon::SoilGridTableAccess;
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;

  // ---- the parts of a step and of the set-up that the public calls run ----
  // The statistics pass of a sub-step on the calling thread: every own
  // cell's results into the statistics and the flow-time queues, the sums
  // that flow back into the model passed through the processes in the order
  // of the cells.
  void BookSubStep();
  // The snow pack runs in the column: layered snow with heat transfer and its stacks made.
  bool SnowPackInColumn() const { return layeredSnowSwitch > 0 && heat.heatSwitch > 0 && snowLevels > 0 && snowTypes.size() > 1; }
  // The flow-time queues and linear storages into QD, QI, QBb and Qg, the
  // step's statistics and grids.
  virtual void RunoffConcentration(const Date& date);
  // The flow-time zones of the subbasins from "flow_times" and the queues.
  virtual void BuildFlowTimeZones();
  // Collective: the own cell (row 0: none) whose flow time asks for more zones
  // than a queue holds, or one of another process, ends the set-up (6).
  void RefuseTooLongFlowTimes(int row, int column, double seconds);
  // Every cell of a hydrologic response unit takes its master cell's results.
  virtual void CopyHRUMasterCells();
  // Grids and stacks of a cell (a stack with its level count), in a fixed order.
  struct CellValueSet {
    std::vector<double**> grids;
    std::vector<std::pair<double***, int>> stacks;
  };
  // The grids and stacks of the rows of ExchangeTable carried in the lists of
  // the flags (CarriedIn) that count with the settings, in table order;
  // absent ones are null.
  CellValueSet CarriedCellValues(unsigned lists);
  // What a cell of a hydrologic response unit takes from its master cell:
  // the results of the column solve, the column's state with the layered
  // snow pack and the tracers.
  CellValueSet HruCopySet() { return CarriedCellValues(unsatzon::kResponseUnitCopy); }
  // What a river-link cell carries into row 0 of its link's process and back:
  // every grid and stack the solve of the cell reads or writes.
  CellValueSet Row0ExchangeSet() { return CarriedCellValues(unsatzon::kRow0Exchange); }
  // The layer or tracer numbers a row of the table expands to ({0, 0} for one grid).
  std::pair<int, int> IndexRange(takengrids::Range range) const;
  // The soil temperatures linear in depth between air and lower boundary.
  virtual void InitSoilTemperatures();
  // Prepares the lake cells of "lake_codes" ([lake_model] given as section).
  virtual void InitLakes(const std::string& section);
  // The work grids of the soil-temperature pre-spin-up.
  struct PreSpinUpState {
    Matrix grids[4];           // F, Th, D, A
    std::vector<int> entries;  // their entries of the table of named grids
    int stepsOfDay = 0, steps = 0;
  } preSpinUp;

  // ---- the section of the state file (unsatzon_state.cpp) ----
  void WriteStorageContent(bool append);
  // The grids and stacks of the columns' state that a continued run reads
  // under their names: the table name, the file and what it holds.
  struct StateGridFile {
    const char* tableName;
    const std::string* file;
    const char* what;
  };
  std::vector<StateGridFile> StateGridFiles(bool readCodeOnly) const;
  // The section "[unsatzon_state_grids]": the names of those written at the
  // last step (by their write codes), appended to the state file.
  void WriteStateGridList();
  // Read code 1: every state grid must stand in the state directory and, when
  // the state file lists them, be listed there (FATAL 21 or 71 naming each
  // one and the write code that writes it).
  void CheckStateGridFiles();
  // Read code 1: the number of processes that wrote the state (the section
  // "[state_processes]" of process 0's file; for a file without it the
  // storage content files found). A state continues on any number of
  // processes, since every process but 0 holds none of the queues' water and
  // process 0 the cells of the added sections; only the files of an older
  // build of several processes, which held each process's cells, need the
  // same number (FATAL 71 naming both).
  void CheckStateProcesses();
  // Read code 1 or 3: the state's files are of one commit (FATAL 71 naming
  // those that are not); process 0 keeps what the state says of its commit.
  void CheckStateCommit();
  // The section "[soil_layers]": the layers of the soil types, written with
  // the list of state grids; read code 1 or 3: a soil type of the run whose
  // layers differ from those of the state ends the set-up (FATAL 71), since
  // the state stacks hold the water of those layers.
  void WriteLayerGeometry(std::FILE* file) const;
  void CheckStateLayers();
  // Read code 1 or 3, after the stacks are read: every layer of a cell of
  // the basin holds a water content from 0 to its saturated one (within the
  // written digits) and a head, no nodata (FATAL 22 naming the file, the
  // count and the first cell).
  void CheckStateColumns();
  // Read code 1 or 3: the water table, baseflow, ponding and soil
  // temperatures read back keep their bounds in every cell of the basin: the
  // table's layer a whole number of the cell's layers, the table below the
  // surface (a start table may lie below the column), its water content from 0 to saturation, baseflow within the
  // column's limit, ponding from 0 to what no store holds, temperatures in
  // the range of soils (FATAL 22 as CheckStateColumns).
  void CheckStateTables();
  // Read code 1 or 3 with layered snow: the snow stacks' solid and liquid
  // water from 0 to what no store holds, their temperatures (where a level
  // holds snow) in the range of snow, "upperIndexSnow" a whole number from 1
  // to one above the snow layers (FATAL 22 as CheckStateColumns).
  void CheckSnowLayerState();
  int stateProcesses = 0;  // processes of the run that wrote the state (0: not known)
  // Read code 1: the queues and storage outflows of the section, after the
  // run's parameters were checked against it (FATAL and 64 or 71).
  void ReadStorageContent();
  void ReadStoredSection();  // this process's section from its own file
  // Reads one number of the open section and compares it with expected.
  void CheckStorageValue(const double* expected, const std::string& label);
  [[noreturn]] void StorageValueError(const std::string& label, double expected, double stored);

  // ---- the column solve of a sub-step (unsatzon_solve.cpp) ----
  // Advances every column of the process's rows from startRow on by one
  // sub-step (OpenMP over rows); fully glaciated cells get zero fluxes and,
  // with heat, the temperatures of their nearest solved neighbour.
  virtual void SolveColumns(int startRow);
  // The same with bookRow(row) run for every row beside the solve, in row
  // order, each row once its columns are solved (ParallelRowsInOrder).
  void SolveColumns(int startRow, FunctionRef<void(int)> bookRow);
  void SolveColumnRows(int startRow, const FunctionRef<void(int)>* bookRow);
  // Inner steps and Picard passes of all columns solved so far.
  struct SolveCounts {
    long long innerSteps = 0, passes = 0;
  };
  SolveCounts ColumnSolveCounts() const;
  // Bytes of grids and stacks that the sub-step of one solved cell (of the
  // deepest soil type) reads and writes back, from the grids this run has:
  // the per-cell state outside the working column, without heat transfer,
  // layered snow and tracers (a value read and written counts in both).
  struct StateBytes {
    long long read = 0, written = 0;
  };
  StateBytes ColumnSolveStateBytes();

  // The river grids (InitTracers): null without groundwater flow or without
  // surface-water interaction.
  struct RiverGrids {
    double** depth = nullptr;         // "river_depth" (m)
    double** width = nullptr;         // "river_width" (m)
    double** links = nullptr;         // "river_links": river-link code per cell
    double** kolmation = nullptr;     // leakage coefficient
    double** infiltration = nullptr;  // "river_infiltration" (mm)
    double** exfiltration = nullptr;  // "river_exfiltration" (mm)
  } riverGrids;
  std::vector<rivertableentry> riverTable;  // subbasins 0..zoneCount; empty without groundwater flow

  // ---- runoff concentration (unsatzon_runoff.cpp) ----
  std::vector<int> maxzeit;                          // flow-time zones per subbasin 0..zoneCount
  unsatzon::FlowTimeQueues zoneFZT_QD, zoneFZT_QI;   // direct runoff and interflow
  unsatzon::RunoffArray Qg, QD, QI, QBb, QDd, QIi;   // per tracer and subbasin

  // ---- tracers (unsatzon_tracers.cpp) ----
  struct SoilTracer {
    std::vector<zonerecord> zones;  // the statistic's zone records; the baseflow concentration sums
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> statistic;
    std::string statFile, stackFile;
    Stack stack;                     // "concstor_tracer_<i>_unsatzon_model", levels 0..n
    Matrix stackGrid;                // the grid of the stack's entry: the groundwater concentration
    int stackIndex = 0;
    takengrids::GridView inputConcentration = nullptr;      // "concflux_tracer_<i>_" of the model above
    takengrids::GridView siltingUpConcentration = nullptr;  // "concflux_tracer_<i>_SiltingUpModel"
    double** groundwaterConcentration = nullptr;  // "concstor_tracer_<i>_layer_1_groundwater_flow"
    Matrix directConcentration, interflowConcentration;  // "_CONC_QD_<i>_", "_CONC_QI_<i>_"
    unsatzon::DetailBuffer point;  // the control point's concentrations per layer (own control point only)
    int directIndex = 0, interflowIndex = 0;
  };
  std::vector<SoilTracer> soilTracers;  // 1..tracerCount
  // Misbehaving columns found in dump mode, by every thread and sub-step.
  std::atomic<long long> dumpCounter{0};

  // Set by the application: the groundwater model is on.
  bool groundwaterFlowActive = false;
  SubModelZones soilZones;

  // ---- configuration ([unsatzon_model]; method and storageReadCode in the base) ----
  unsatzon::ModelSettings settings;
  int vegetationLayers = 1;  // layers of the multilayer land use, 1 without it
  // Per subbasin, indexed 1..zoneCount in zone order (entry 0 unused).
  std::vector<double> codes, kelsqd, kelsqi, flussdichte, kelsqlat, Q0, SR_Anteil;
  std::string storageFileName;
  CFile storageFile;        // open while the section is read
  std::string storagePath;  // its path
  // The water input at the top of the columns (SetInfiltrationInput).
  double** infiltrationInput = nullptr;
  bool interceptionBeforeSnow = false;

  // ---- [heat_transfer], [unsatzon_tuning], [permafrost] ----
  unsatzon::HeatSettings heat;
  unsatzon::LayeredSnowSettings layeredSnow;
  // [LayeredSnowProperties]: the snow types, completed for heat transport
  // (unsatzon_snowlayers.cpp).
  void ReadLayeredSnowProperties();
  // The number of snow levels, the snow stacks (read or made) and the links
  // to the snow model's grids.
  void InitLayeredSnow();
  // The temperatures of the snow levels of every own cell from the air and
  // the top soil layer, with "upperIndexSnow" from the solid water.
  void InitSnowTemperatures();
  std::vector<soilentry> snowTypes;  // entries 1..N; entry 0: code N, count nS
  int snowLevels = 0;                // nS
  unsatzon::SnowStacks snowStacks;
  bool snowTemperaturesDue = false;  // the snow temperatures were made without values
  unsatzon::TuningSettings tuning;
  double permafrostKsat = 1e-9;              // "reduced k_sat (in m/s)"
  double** permafrostThawDepth = nullptr;     // "PermafrostThawDepth", when [permafrost] was read
  double** lowerBoundaryTemperature = nullptr;
  double** lowerBoundaryHeatFlux = nullptr;
  bool heatFluxLowerBoundary = false;         // "HeatFlux_Lower_Boundary_Condition" exists
  bool initialSoilTemperaturesDue = false;    // the first step sets the soil temperatures

  // ---- grids of other models ----
  struct InputGrids {
    // Per vegetation layer 1..vegetationLayers (element 0 unused).
    std::vector<double**> landuse, rootDepth, coverage, leafAreaIndex, canopyResistance, intercepResistance,
        roughness;
    // Layers 0..vegetationLayers.
    std::vector<double**> potTranspiration, realTranspiration;
    double** elevation = nullptr;
    double** evaporationResistance = nullptr;
    double** albedo = nullptr;
    double** potentialEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** slopeAngle = nullptr;
    double** soilTypes = nullptr;
    double** gwStorageCoeff = nullptr;
    double** gwKx = nullptr;
    double** gwKy = nullptr;
    double** maxPonding = nullptr;
    takengrids::GridView drainageDepth = nullptr;  // read only
    double** drainageDistance = nullptr;
    double** clayDepth = nullptr;
    double** snowStorageSolid = nullptr;
    double** flowTimes = nullptr;
    double** temperature = nullptr;
    double** irrigationCodes = nullptr;
    // The irrigation's amounts of the step: the first "irrigation_amounts"
    // (a meteorological input of that name, else the own grid).
    double** irrigationAmounts = nullptr;
    double** siltingUp = nullptr;    // "DirectRunoffSiltingUp"
    bool siltingUpStorage = false;   // "SurfStorSiltingUp" exists
    double** colmationFrozen = nullptr;
    double** colmationUnfrozen = nullptr;
    double** kolmation = nullptr;
    double** lakeCodes = nullptr;
    double** etr2etp = nullptr;  // found, or made with the irrigation table
    double** glacierizedCells = nullptr;  // "GlacierizedCells": glaciated share of a cell
  } inputs;
  bool externalGroundwaterTable = false;  // set by the first AdjustToGroundwaterLevel

  // ---- grids, stacks and statistics of the soil model ----
  int soilLayers = 0;  // n: the largest layer count of the soil table
  std::vector<irrigationentry>* irrigationTable = nullptr;  // null without irrigation
  double** Grid(unsatzon::SoilGrid g) { return grids[g].data(); }
  double*** StackOf(unsatzon::SoilStack s) { return stacks[s].data(); }
  Matrix grids[unsatzon::kSoilGridCount];
  Stack stacks[unsatzon::kSoilStackCount];
  struct SoilStatisticEntry {
    std::vector<zonerecord> zones;
    zonerecord* zoneArray = nullptr;
    std::unique_ptr<zonalstatistic> statistic;
    std::string path;
  };
  SoilStatisticEntry statistics[unsatzon::kSoilStatisticCount];
  std::string optionTag;  // "+ft," "+ir," "+srf1"/"+srf2," "+dr," "+cl," "+po," of the progress line

  // ---- control point ----
  // By unsatzon::DetailFile, the temperature file last (heat only); empty
  // off the control point.
  static constexpr int kDetailTemperature = unsatzon::kDetailFileCount;
  std::vector<unsatzon::DetailBuffer> detailBuffers;
  bool ControlPointIsOwn() const;
  // The control cell's records of the column solve (other data, etr and
  // interflow of its last inner step); out and column null for a cell not
  // solved. Called by the solve's thread of the cell's row.
  // gridRow and gridColumn: where the cell's grid values stand during the
  // solve (row 0's element for a link cell; -1: the control cell itself).
  void RecordControlCellSolve(const unsatzon::CellOutput* out, const unsatzon::SoilColumn* column, int gridRow = -1,
                              int gridColumn = -1);
  // The sub-step's records of the control cell (q_bottom, theta, hhyd,
  // temperature, tracers), then every full buffer written.
  void RecordControlPoint();
  // Every control-point buffer with records, in the files' order.
  void FlushDetailFiles();

  // ---- lakes ----
  int lakeSwitch = 0;
  int lakeMethod = 0;

  // ---- glaciers ----
  struct GlacierSubbasin {
    unsigned char hasGlacier = 0;
    double glaciated = 0;    // sum of the glaciated shares of the cells
    double unglaciated = 0;  // sum of the unglaciated shares
  };
  std::vector<GlacierSubbasin> GlacierSubbasins;  // 0..zoneCount; empty without glacier grids

  // ---- cells ----
  // A cell of the own rows inside the zone grid and owned by this process.
  bool IsValidCell(int row, int column) const {
    return zoneGrid[row][column] != domain.nodata && (!domain.mpiRegionsGrid || domain.mpiRegionsGrid[row][column] == domain.mpiRank);
  }
  // The soil-table record of a valid cell.
  const soilentry& SoilOf(int row, int column) const;

  void Construct();
  void TakeZoneTable();
  void ReleaseOwnGrids();
  // ---- [heat_transfer], [unsatzon_tuning], [permafrost] (unsatzon_heat.cpp) ----
  void ReopenControlFile();
  void ReadHeatTransfer();
  // [LayeredSnowModel] (may be absent: switch 0); returns the switch.
  int ReadLayeredSnowModel();
  // ---- layered snow (unsatzon_snowlayers.cpp) ----
  void MakeFreshSnowPack();
  // Prepares a soil or snow type for heat transport: dry values and the
  // minimum frozen conductivity from [heat_transfer], the freezing curves.
  void PrepareTypeForHeat(soilentry& s) const;
  // Registers a grid or stack at the first free entry of the table of named grids.
  void RegisterAtFreeEntry(const std::string& fileName, double** grid, double*** stack, int levels,
                           const std::string& internalName, int writeCode);
  void ReadTuning();
  void ReadPermafrost();
  void LowerBoundaryTemperature();
  void PrepareSoilTableForHeat();
  // ---- grids (unsatzon_grids.cpp) ----
  void LookUpInputGrids();
  void LookUpLateInputGrids();
  // The table's grids of a look-up phase whose condition holds: a required
  // one that is not registered ends with the FATAL entry of GetGrid and 33.
  void LookUpTableGrids(unsatzon::LookUpPhase phase);
  // The look-up of a part of the model that finds a grid where it uses it:
  // every row taken under gridName (its first name, "<n>" or "<t>" as in
  // the table) that has a place for its grid, for layer or tracer index, into
  // that place; with required as a required row (GetGrid's FATAL entry and 33
  // where it is missing), whatever the row's need in the run. Cells without a
  // value are refused by the check at the end of the set-up, as for every
  // grid found so.
  void LookUpWhereUsed(std::string_view gridName, int index = 0, bool required = false);
  void MakeStatistic(unsatzon::SoilStatistic which, const unsatzon::NamedOutput& file, const char* label,
                     int precision);
  void MakeFirstStatistics();
  void CountLayers();
  void MakeStateGrids();
  void ReadStateGrids();
  void ColdStart();
  void MakeOtherGrids();
  void RegisterMadeGrids();
  void ScalePondingStorage();
  void MakeControlPointFiles();
  void MakeOptionTag();
  void MakeGlacierRecords();
  void WriteStartSummaries();
  void LookUpUnitGrids();
  // The master units' grid as the table's look-up hands it (masterHruGrid
  // read-only): the river-link exchange substitutes its row 0 and puts it back.
  double** masterUnitRows = nullptr;
  // The zone grid as the table's look-up hands it (zoneGrid read-only), for the same exchange.
  double** zoneRows = nullptr;
  // The grids and stacks made, in registration order.
  struct MadeGrid {
    std::string internalName;
    std::string fileName;
    int writeCode = 0;
    double** grid = nullptr;
    double*** stack = nullptr;
    int first = 0, last = 0;
  };
  std::vector<MadeGrid> madeGrids;
  std::vector<int> registeredIndices;
  stattableentry* statTable = nullptr;
  int statTableCount = 0;
  enum class HeldRows { Own, Widened, AllOnRootWidened, AllOnRootOwn };
  void RowsOf(HeldRows rows, int& first, int& last) const;
  // A grid over rows: startValue in valid cells, nodata elsewhere; queued for registration.
  double** MakeGrid(unsatzon::SoilGrid g, HeldRows rows, const std::string& fileName, int writeCode,
                    double startValue = 0.0);
  double** MakeGridNamedAfterItself(unsatzon::SoilGrid g, double startValue = 0.0) {
    return MakeGrid(g, HeldRows::Own, unsatzon::kSoilGridNames[g], 0, startValue);
  }
  double*** MakeStack(unsatzon::SoilStack s, const unsatzon::NamedOutput& file);
  void QueueGrid(const std::string& internalName, const std::string& fileName, int writeCode, double** grid,
                 double*** stack, int first, int last);
  // ---- lakes (unsatzon_lakes.cpp) ----
  void ResetLakeCell(int row, int column);
  // ---- [unsatzon_model] (unsatzon_config.cpp) ----
  void ReadModelSection();
  void ReadSwitchesAndOutputNames();
  void ReadNameAndCode(unsatzon::NamedOutput& out, const std::string& label);
  void CheckControlPoint();
  void CheckMethod();
  void ReadSubbasinBlock();
  std::vector<int> ReadSubbasinCodes();
  void ReadSubbasinValues(const std::vector<int>& listed);
  void ReadStorageAndSubsteps();
  // ---- tracers and river (unsatzon_tracers.cpp) ----
  void InitTracer(int i);
  // The storage stack of a tracer: read with read code 1 (FATAL and 13 for
  // another level count than the model's), else made afresh.
  void ReadTracerStack(SoilTracer& t);
  void StartTracerStack(SoilTracer& t, const tracerentry& d);
  void InitRiverExchange();
  void MakeTracerPointFile(SoilTracer& t, const tracerentry& d, const std::string& title);
  // The concentration of a tracer in layer k of a cell: the stored value of
  // an evaporating tracer, else the stored amount over the layer's water
  // (1000 theta thickness; 0 without water).
  double LayerConcentration(const SoilTracer& t, bool evaporating, int r, int c, int k);
  void StartBaseflow();
  int FreeGridEntry() const;
  // ---- state file and end (unsatzon_state.cpp) ----
  double ReadStoredNumber(const std::string& label, double expected);
  // The per-subbasin parameter lines of the section, in their order.
  struct StoredParameter;
  static const StoredParameter kStoredParameters[];
  void WriteEndSummaries();
  void MakePreSpinUpGrids();
  // A grid this model registered, written whole by process 0 (gathered from the processes).
  void WriteWholeGrid(int index, const std::string& fileName);
  // Appends text to "modell_<rank>.log" (a WARNING when it cannot).
  void AppendToLog(int rank, const std::string& text) const;
  // ---- step (unsatzon_step.cpp, unsatzon_runoff.cpp) ----
  // Calls visit for every value of the sums that a sub-step's cells add to
  // the flow-time queues and the baseflow records.
  void VisitRunoffSums(FunctionRef<void(double&)> visit);
  // What BookRow books: the runoff sums (the flow-time queues, the baseflow
  // records and the tracers' records, which pass through the processes in the
  // cells' order), the other statistics (each process its own, reduced when
  // they are written), or both.
  enum class BookPart { kAll, kRunoff, kStatistics };
  void BookOwnCells(BookPart part);
  // The runoff sums of the own cells, added in the cells' order through the processes.
  void BookRunoffInCellOrder();
  // What the statistics pass of a sub-step books, made once per sub-step.
  struct SubStepBooking {
    struct Booked {
      zonalstatistic* statistic;
      double** grid;
      double factor;  // the sub-step count for fluxes, 1 for states
      bool runoff = false;  // its zone records are among the runoff sums (VisitRunoffSums)
    };
    std::vector<Booked> booked;
    double n = 1;  // the sub-step count
    takengrids::GridView glacier = nullptr;
    takengrids::GridView glacierOld = nullptr;
    zonalstatistic* resizing = nullptr;
    zonalstatistic* thaw = nullptr;
  };
  SubStepBooking PrepareBooking();
  // Books the own cells of one row into the statistics and the flow-time queues.
  void BookRow(const SubStepBooking& booking, int row, BookPart part = BookPart::kAll);
  void ConcentrateSubbasin(int i);
  void ConcentrateTracers();
  double WeightlessRecord(int subbasin, const char* what);
  void FinishStatistics();
  void WriteStepGrids();
  // The step's sums of the flux grids (with more than one sub-step): made at
  // the first step; each sub-step's grids as the sub-step's models left them
  // (the surface routing takes the direct runoff) are added at the start of
  // the next sub-step or at the end of the step, the first copied; written in
  // place of the grids (OutputStepGrid).
  void AddStepSums();
  void OutputStepGrid(int index);
  void CloseControlFile();
  [[noreturn]] void SubbasinBlockError(const std::string& text, bool extraLineEnd = false);

  struct StepSum {
    int index = 0;            // the grid's entry in the table of named grids
    Matrix sum;               // the entry's rows
  };
  std::vector<StepSum> stepSums;
  bool stepSumsMade = false;
  bool stepSumStarted = false;  // the sums hold a sub-step of this step
  bool subStepPending = false;  // a sub-step of this step is not in the sums yet
  int subStepsDone = 0;         // sub-steps of this step booked

  std::vector<double> broadcastWithdrawals;  // the withdrawals as last broadcast
  int layeredSnowSwitch = 0;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
  // ---- state only the model's own files use ----
  double** flowTimeZones = nullptr;                  // "flow_times", turned into zone numbers
  std::vector<unsigned char> noWeightWarned;         // per subbasin: the warning of a record without weight
  takengrids::GridView aquiferThickness = nullptr;  // "aquifer_thickness_1" (groundwater flow)
  Matrix riverInfiltrationGrid, riverExfiltrationGrid;
  std::vector<int> tracerEntries;       // entries of the table of named grids that InitTracers took
  bool tracersMade = false;
  int surfaceRoutingActive = 0;
  // Own rows widened by one halo row on each side, within the raster.
  int haloFirstRow = 0, haloLastRow = 0;
  // The snow model stepped since the last solve: level 0 of the liquid snow
  // stack holds its release; after a solve it holds the sum of the levels.
  bool snowReleaseDue = false;
  long drainsBelowColumn = 0;  // cells whose drain lies deeper than their column
  takengrids::GridView glacierShare = nullptr;    // "GlacierizedCells" or "ice_firn"
  takengrids::GridView glacierizedCellsOld = nullptr;

  // ---- operations only the model's own files call ----
  // Process 0's river table on every process, before a sub-step's solve
  // (collective; nothing without a table).
  virtual void broadcastRiverTable();
  // The river water taken by every process since the broadcast, summed onto
  // process 0's withdrawals, after the solve (collective; nothing without a table).
  virtual void reduceRiverTable();
  // The settings of the column solve as they stand (the external-table flag
  // may change during the run).
  unsatzon::SolveSettings ColumnSolveSettings() const;
  // The river-table entry of a "river_links" code: FATAL and 199 when the
  // code names no subbasin.
  int RiverEntry(double linkCode) const;
  // The cell's tracers for the column solve and their results back to the
  // tracer stacks and grids (unsatzon_solutes.cpp); nothing without tracers.
  void GatherCellTracers(int r, int c, unsatzon::ColumnWorkspace& work, unsatzon::CellInput& in) const;
  void ScatterCellTracers(int r, int c, const unsatzon::CellInput& in, const unsatzon::CellOutput& out) const;
  // Appends a buffer's records to its file when it holds any (FATAL and 65).
  void FlushDetailFile(unsatzon::DetailBuffer& buffer);
  void WriteDetailFile(unsatzon::DetailBuffer& buffer);

  // ---- river-link cells in row 0 (unsatzon_reinfil.cpp) ----
  // Before the solve: the link cells into row 0 of their link's process, row 0
  // in place of the row before the first own row, the river table broadcast.
  void gatherLinkCellsIntoRow0();
  // After the solve: row 0 back into the owners' cells, the rows restored, the
  // river table reduced.
  void returnRow0ToLinkCells();
  // The first row of the solve: the row before the first own row while row 0 stands in it.
  int SolveStartRow() const { return row0_.SolveStartRow(domain.firstRow); }
  // The column range of a row of the solve (row 0's elements in the substituted row).
  ColumnRange SolveColumnRange(int row) const {
    if (row0_.IsRow0Row(row)) return {0, row0_.Row0Cells() - 1};
    return domain.ValidColumnRange(row);
  }
  // Every element of the substituted row is solved, whoever owns it.
  bool IsRow0Row(int row) const { return row0_.IsRow0Row(row); }
  // An own cell of a river link, solved in row 0 of its link's process instead of its own row.
  bool SolvedInRow0(int row, int column) const { return row0_.SolvedInRow0(row, column); }
  // The raster cell of an element of the solve: row 0's element k is the k-th processed link cell.
  std::array<int, 2> CellOfElement(int row, int column) const { return row0_.CellOfElement(row, column); }
  unsatzon::LinkRow0 row0_;

  // ---- column solve ----
  friend class ColumnSolveDriver;
  std::vector<std::unique_ptr<unsatzon::ColumnWorkspace>> columnWorkspaces;  // one per thread
  std::vector<std::vector<double>> freezingTemperatures;  // per soil type, layers 1..n (heat)
  std::vector<unsatzon::ConductivityFactors> conductivityFactors;  // per soil type (heat)
  unsatzon::ConductivityFactors snowConductivityFactors;  // of the snow type (layered snow)
};
