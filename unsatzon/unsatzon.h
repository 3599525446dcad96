// The soil model of the Richards programs: water (and heat) in the layered
// soil column of every cell, and the runoff components per subbasin.
//
// Reads [unsatzon_model] (unsatzon_config.cpp: switches, statistics and
// output names, the control point, the per-subbasin block with storage
// constants, channel density and baseflow parameters, the state file),
// [heat_transfer], [unsatzon_tuning], one value of [permafrost]
// (unsatzon_heat.cpp) and [lake_model] (unsatzon_lakes.cpp).
//
// Looks up (unsatzon_grids.cpp): "zonegrid_soilmodel" (its own zone table),
// "MPIRegions", "MPIHelper"; per vegetation layer "landuse", "root_depth",
// "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
// "SurfaceIntercepResistance", "RoughnessLength" (set-up), "pot_transpiration"
// and "real_transpiration" (evapotranspiration, layers 0..L);
// "SurfaceEvaporationResistance", "albedo" (set-up), "potential_evaporation",
// "real_evaporation" (evapotranspiration), "slope_angle" (deg), "soil_types";
// when present "gw_storage_coeff_1", "gw_k_x_1", "gw_k_y_1" (groundwater),
// "snowstorage_solid" (snow), "flow_times", "DirectRunoffSiltingUp" or
// "SurfStorSiltingUp" (silting-up), "PermafrostThawDepth" (snow); by option
// "max_ponding_storage" (mm), "drainage_depth", "drainage_distance", "clay_depth"
// (m); with heat "temperature", "T_Lower_Boundary_Condition",
// "HeatFlux_Lower_Boundary_Condition", "gw_1_colmation_frozen/unfrozen",
// "gw_kolmation_1"; with irrigation "irrigation_codes", "ETR2ETP"; glacier
// shares from "GlacierizedCells" or "ice_firn"; the water input at the top
// of the columns (SetInfiltrationInput).
//
// Registers (in this order, when made): "groundwater_distance" (m, table
// minus surface), "ponding_storage" (mm), the stacks "geodetic_heads",
// "theta", "hydraulic_heads" (levels 0..n), "T_Lower_Boundary_Condition",
// "Soil_Temperature_Stack", "baseflow", "groundwater_level" (layer),
// "Theta_in_GWLEVEL", "q_down", "q_downext", "SB_1_grid",
// "MeanThetaInRootZone", "irrigation_amounts", "Max_Pumping" (mm, read by the
// irrigation), "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "GWTableExtern"
// (filled by the coupling), "Balance" (mm), "tangens_beta", "SB_2_grid",
// "macropore_infiltration", "number_of_substeps", "ROOTgrid",
// "groundwater_recharge", "Capillar_Uprise", "Percolation", "directflow",
// "interflow", "infiltration_excess", "total_infiltration",
// "infiltration_saturation", "frozenSoilInGroundwater", "ThawDepthTMod",
// "drainage_flow", "drainage_level".
//
// Hands out the storage constants kelsqd and kelsqi (minutes) to the surface
// routing, the runoff arrays Qg, QD, QI, QBb and the river table, the state
// file name and its read code.
//
// Kernels: coldstart.h (start state of a column), gwcoupling.h (fillable
// pore volume, adjustment to an external table), subbasinblock.h, and the
// column physics of waterflow.h, rootuptake.h, macropores.h over
// soilcolumn.h. Water moved by the adjustment to an external table is
// booked in "Balance".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "tables/soiltab.h"
#include "unsatzon/settings.h"
#include "unsatzon/soilgrids.h"

struct stattableentry;
struct rivertableentry;
class irrigationentry;
class RiverLink;
struct RiverLinkCell;

// The zone table a sub-model takes from the soil model in place of the
// set-up's: zone records, code-to-index table, number of zones, largest code.
struct SubModelZoneTable {
  zonerecord* zones = nullptr;
  int* zoneIndex = nullptr;  // null: no table was made
  int zoneCount = 0;
  int maxZoneCode = 0;
};

// setup with the zone table replaced by table when that holds one; with an
// empty table the set-up's own zone table stays (the module still reads its
// section and its switch).
SubModelSetup WithZoneTable(const SubModelSetup& setup, const SubModelZoneTable& table);

// A runoff array per tracer (Qg, QBb) that an active module hands on: when it
// or its water array was not made, FATAL and 57.
double** RequireRunoffArray(diagstream* diag, double** array, const std::string& arrayName);

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // The set-up object's three lists of river links from the division of the
  // raster (riverLinks, linkCellsByOwner, linkCellsByRegion; not owned).
  unsatzonmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                       const std::string& sectionName, const SubModelSetup& setup,
                       std::vector<std::unique_ptr<RiverLink>>* riverLinks,
                       std::vector<std::vector<RiverLinkCell>>* linkCellsByOwner,
                       std::vector<std::vector<RiverLinkCell>>* linkCellsByRegion, int subStepCount,
                       std::vector<irrigationentry>* irrigationTable = nullptr);
  ~unsatzonmodellklasse() override;

  // The tracer set-up; the soil step itself is not built yet, so an active
  // soil model ends the set-up here (1014).
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;

  // "Max_Pumping" of the own cells (with the irrigation table only).
  virtual void CalcFillablePoreVolume();
  // Chooses the water input at the top of the columns, once.
  virtual void SetInfiltrationInput(bool interceptionBeforeSnow);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  virtual bool IsHeatTransferActive() { return heat.heatSwitch > 0; }
  virtual bool IsLayeredSnowActive() { return layeredSnowSwitch > 0; }
  // The snow-type record of [LayeredSnowProperties]; null without layered snow.
  virtual soilentry* GetLayeredSnowProperties() { return nullptr; }
  virtual double GetFreshSnowTemperatureOffset() { return freshSnowTemperatureOffset; }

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
    return moduleSwitch && groundwaterFlowActive ? riverTable : nullptr;
  }
  // The state-file name ("<configured>_<process>"); null while off.
  virtual const std::string* GetStorageFileName() { return moduleSwitch ? &storageFileName : nullptr; }
  virtual int GetStorageGridCode() { return storageReadCode; }
  virtual void SetSurfaceRoutingActive(int on) { surfaceRoutingActive = on; }
  virtual void prepareMPIReinfiltration() {}

  virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // RunTimeStep: the base's (nothing while off).
  virtual void RunoffConcentration(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // Moves every column's water table to "GWTableExtern" (the coupled
  // model's table) and books the water moved in "Balance".
  virtual void AdjustToGroundwaterLevel(double externalTimeStepMinutes);
  // Prepares the lake cells of "lake_codes" ([lake_model] given as section).
  virtual void InitLakes(const std::string& section);
  // Needs heat transfer: FATAL and 1040 without it.
  virtual void PreSpinUpStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  virtual void PreSpinUpFinish() {}
  virtual void FlushStatistics() {}
  // End of the run in place of DeleteModule; called whether on or off.
  virtual void FinishModel(bool append);

  // The zone table handed to the irrigation, groundwater and routing models
  // (empty while off).
  SubModelZoneTable GetZoneTable();

  // Set by the application: the groundwater model is on.
  bool groundwaterFlowActive = false;
  int surfaceRoutingActive = 0;
  SubModelZones soilZones;

  // ---- configuration ([unsatzon_model]; method and storageReadCode in the base) ----
  unsatzon::ModelSettings settings;
  int vegetationLayers = 1;  // layers of the multilayer land use, 1 without it
  // Per subbasin, indexed 1..zoneCount in zone order (entry 0 unused).
  std::vector<double> codes, kelsqd, kelsqi, flussdichte, kelsqlat, Q0, SR_Anteil;
  std::string storageFileName;
  // Own rows widened by one halo row on each side, within the raster.
  int haloFirstRow = 0, haloLastRow = 0;
  // The water input at the top of the columns (SetInfiltrationInput).
  double** infiltrationInput = nullptr;
  bool interceptionBeforeSnow = false;

  // ---- [heat_transfer], [unsatzon_tuning], [permafrost] ----
  unsatzon::HeatSettings heat;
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
    double** drainageDepth = nullptr;
    double** drainageDistance = nullptr;
    double** clayDepth = nullptr;
    double** snowStorageSolid = nullptr;
    double** flowTimes = nullptr;
    double** temperature = nullptr;
    double** irrigationCodes = nullptr;
    double** siltingUp = nullptr;  // "DirectRunoffSiltingUp", else "SurfStorSiltingUp"
    bool siltingUpDirectRunoff = false;
    double** colmationFrozen = nullptr;
    double** colmationUnfrozen = nullptr;
    double** kolmation = nullptr;
    double** lakeCodes = nullptr;
    double** etr2etp = nullptr;  // found, or made with the irrigation table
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
  long drainsBelowColumn = 0;  // cells whose drain lies deeper than their column

  // ---- control point ----
  struct DetailBuffer {
    std::string file;
    int slots = 0;                   // values per record
    std::size_t capacity = 0;        // records
    std::vector<double> values;      // capacity x slots
    std::vector<std::array<long, 4>> dates;
    std::size_t used = 0;
  };
  std::vector<DetailBuffer> detailBuffers;  // in the order the files are made; empty off the control point
  bool ControlPointIsOwn() const;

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
  double** glacierShare = nullptr;                // "GlacierizedCells" or "ice_firn"
  double** glacierizedCellsOld = nullptr;

  // ---- cells ----
  // A cell of the own rows inside the zone grid and owned by this process.
  bool IsValidCell(int row, int column) const {
    return zoneGrid[row][column] != nodata && (!mpiRegionsGrid || mpiRegionsGrid[row][column] == mpiRank);
  }
  // The soil-table record of a valid cell.
  const soilentry& SoilOf(int row, int column) const;

 private:
  void Construct();
  void TakeZoneTable();
  void ReleaseOwnGrids();
  // ---- [heat_transfer], [unsatzon_tuning], [permafrost] (unsatzon_heat.cpp) ----
  void ReopenControlFile();
  void ReadHeatTransfer();
  void ReadTuning();
  void ReadPermafrost();
  void LowerBoundaryTemperature();
  void PrepareSoilTableForHeat();
  // ---- grids (unsatzon_grids.cpp) ----
  void LookUpInputGrids();
  void LookUpLateInputGrids();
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
  void CloseControlFile();
  [[noreturn]] void SubbasinBlockError(const std::string& text, bool extraLineEnd = false);

  double** Qg = nullptr;
  double** QD = nullptr;
  double** QI = nullptr;
  double** QBb = nullptr;
  rivertableentry* riverTable = nullptr;
  int layeredSnowSwitch = 0;
  double freshSnowTemperatureOffset = 0;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
};
