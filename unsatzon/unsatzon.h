// The soil model of the Richards programs: water (and heat) in the layered
// soil column of every cell, and the runoff components per subbasin.
//
// Reads [unsatzon_model] (unsatzon_config.cpp): the switches, statistics and
// output names, the control point, the per-subbasin block (storage constants,
// channel density, baseflow parameters) and the state file.
// Looks up "zonegrid_soilmodel" (its own zone table, which replaces the
// set-up's), "MPIRegions" and "MPIHelper" when they exist, and as the water
// input at the top of the columns the first present of "snowcover_outflow",
// "throughfall0" and "precipitation" (SetInfiltrationInput).
// Hands out the storage constants kelsqd and kelsqi (minutes) to the surface
// routing, the runoff arrays Qg, QD, QI, QBb and the river table, the state
// file name and its read code.
// The physics of one column lives in plain functions (waterflow.h,
// rootuptake.h, macropores.h over soilcolumn.h); this class is their driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "unsatzon/settings.h"

struct stattableentry;
struct rivertableentry;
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
                       std::vector<std::vector<RiverLinkCell>>* linkCellsByRegion, int subStepCount);

  // The tracer set-up; the soil step itself is not built yet, so an active
  // soil model ends the set-up here (1014).
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;

  virtual void CalcFillablePoreVolume() {}
  // Chooses the water input at the top of the columns, once.
  virtual void SetInfiltrationInput(bool interceptionBeforeSnow);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  virtual bool IsHeatTransferActive() { return heatTransferSwitch > 0; }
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
  virtual void AdjustToGroundwaterLevel(double externalTimeStepMinutes);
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

 private:
  void Construct();
  void TakeZoneTable();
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
  int heatTransferSwitch = 0;
  int layeredSnowSwitch = 0;
  double freshSnowTemperatureOffset = 0;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
};
