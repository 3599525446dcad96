// Snow and glaciers ([snow_model], with [ice_firn] and [permafrost]). Not part
// of this build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <string>

#include "app/teilmod.h"

struct stattableentry;

class schneemodellklasse : public teilmodellklasse {
 public:
  // A failure of the base (such as a missing section, 17) is thrown; the
  // module's own failures are returned in error.
  schneemodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                     const std::string& sectionName, const SubModelSetup& setup);

  // Kept while active.
  virtual void SetRadiationCorrectionGrid(double** grid);
  // "snowstorage_solid" while active, else null.
  virtual double** GetSnowStorageSolid() { return moduleSwitch ? snowStorageSolid : nullptr; }
  // The snow method number, 0 while off.
  virtual int GetMethod() { return moduleSwitch ? method : 0; }
  virtual void SetPrecipitationInput(bool interceptionBeforeSnow) { (void)interceptionBeforeSnow; }
  virtual void InitLakeModel(const std::string& lakeSection);
  virtual void SetHeatTransferActive(bool active) { heatTransferActive = active; }
  virtual void LinkLayeredSnow(bool layeredSnowOn, soilentry* snowTypes, double freshSnowTemperatureOffset);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  virtual void SetQg(double** qg);
  // Keeps the name for the final write; reads nothing while off.
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  virtual void RunSnowModel(const Date& date);
  virtual void EndTimeStep(const Date& date);
  // InitTracers, ClearTracers: the base's.
  virtual void FlushStatistics() {}
  void DeleteModule() override;

  bool heatTransferActive = false;
  double** radiationCorrectionGrid = nullptr;
  double** snowStorageSolid = nullptr;
  double** Qg = nullptr;
  std::string storageFileName;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
};
