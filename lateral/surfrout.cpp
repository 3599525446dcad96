/*
 * Sets up the base and then refuses a module that is switched on. Array pointers are kept only
 * while the switch is on, whereas dump options and the storage file name are stored either way.
 */
#include "lateral/surfrout.h"

#include "app/notbuilt.h"
#include "unsatzon/unsatzon.h"

surfaceroutingclass::surfaceroutingclass(int& error, diagstream* diag_, stattableentry*, int,
                                         const std::string& sectionName, const SubModelSetup& setup, int subSteps)
    : teilmodellklasse(error, diag_, sectionName, setup, subSteps, false) {
  RefuseIfSwitchedOn(*this, error);
}

void surfaceroutingclass::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
  dumpMode = dump;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maxDumpFiles = maxFiles;
}

void surfaceroutingclass::SetQBb(double** qbb) {
  if (moduleSwitch) QBb = qbb;
}

void surfaceroutingclass::SetKelsqd(double* k) {
  if (moduleSwitch) kelsqd = k;
}

void surfaceroutingclass::SetKelsqi(double* k) {
  if (moduleSwitch) kelsqi = k;
}

void surfaceroutingclass::ReadStorageContent(const std::string* storageFile, int) {
  if (storageFile) storageFileName = *storageFile;
}

// The switch is tested first, so a module that is off returns null without the check of Qg.
double** surfaceroutingclass::GetQg() { return moduleSwitch ? RequireRunoffArray(diag, Qg, "Qg") : nullptr; }

void surfaceroutingclass::BeginTimeStep(const Date&) {}

void surfaceroutingclass::EndTimeStep(const Date&) {}

// Clears the tracers before the base deletes the module; the argument has no effect.
void surfaceroutingclass::FinishModel(bool) {
  ClearTracers();
  modelobject::DeleteModule();
}
