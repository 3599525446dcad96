#include "snow/snowmod.h"

#include "app/notbuilt.h"

schneemodellklasse::schneemodellklasse(int& error, diagstream* diag_, stattableentry*, int,
                                       const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  // The base's failures (a missing [snow_model] among them) reach the application directly.
  if (error != 0) throw error;
  RefuseIfSwitchedOn(*this, error);
}

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (moduleSwitch) radiationCorrectionGrid = grid;
}

void schneemodellklasse::InitLakeModel(const std::string&) {}

void schneemodellklasse::LinkLayeredSnow(bool, soilentry*, double) {}

void schneemodellklasse::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

void schneemodellklasse::SetQg(double** qg) {
  if (moduleSwitch) Qg = qg;
}

void schneemodellklasse::ReadStorageContent(const std::string* storageFile, int) {
  if (storageFile) storageFileName = *storageFile;
}

void schneemodellklasse::RunSnowModel(const Date&) {}

void schneemodellklasse::EndTimeStep(const Date&) {}

void schneemodellklasse::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
