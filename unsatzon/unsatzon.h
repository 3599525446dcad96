// The unsaturated zone and soil heat ([unsatzon_model]). This build has no
// soil model: with switch 0 the module does nothing and hands out nothing; a
// switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmod.h"

struct stattableentry;
struct rivertableentry;
class RiverLink;
struct RiverLinkCell;

// setup with the zone table replaced by table when that holds one; with an
// empty table the set-up's own zone table stays (the module still reads its
// section and its switch).
SubModelSetup WithZoneTable(const SubModelSetup& setup, const ZoneTable& table);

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

  virtual void CalcFillablePoreVolume() {}
  virtual void SetInfiltrationInput(bool interceptionBeforeSnow) { (void)interceptionBeforeSnow; }
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  virtual bool IsHeatTransferActive() { return heatTransferSwitch > 0; }
  virtual bool IsLayeredSnowActive() { return layeredSnowSwitch > 0; }
  // The snow-type record of [LayeredSnowProperties]; null without layered snow.
  virtual soilentry* GetLayeredSnowProperties() { return nullptr; }
  virtual double GetFreshSnowTemperatureOffset() { return freshSnowTemperatureOffset; }

  // Per tracer (0 water) an array over subbasins; null while off. When on but
  // missing: FATAL and 57.
  virtual double** GetQg();
  virtual double** GetQBb();
  // Per subbasin, minutes; null while off.
  virtual double* GetKelsqd() { return moduleSwitch ? kelsqd : nullptr; }
  virtual double* GetKelsqi() { return moduleSwitch ? kelsqi : nullptr; }
  // One record per subbasin; null unless groundwater flow is active.
  virtual rivertableentry* GetRiverTable() { return groundwaterFlowActive ? riverTable : nullptr; }
  // The state-file name; null while off.
  virtual const std::string* GetStorageFileName() { return moduleSwitch ? &storageFileName : nullptr; }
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
  ZoneTable GetZoneTable();

  // Set by the application: the groundwater model is on.
  bool groundwaterFlowActive = false;
  int surfaceRoutingActive = 0;
  SubModelZones soilZones;

 private:
  double** Qg = nullptr;
  double** QBb = nullptr;
  double* kelsqd = nullptr;
  double* kelsqi = nullptr;
  rivertableentry* riverTable = nullptr;
  std::string storageFileName;
  int heatTransferSwitch = 0;
  int layeredSnowSwitch = 0;
  double freshSnowTemperatureOffset = 0;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
};
