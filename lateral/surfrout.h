// Surface routing of overland flow ([SurfaceRoutingModel]). Not part of this
// build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <string>

#include "app/teilmod.h"

struct stattableentry;

class surfaceroutingclass : public teilmodellklasse {
 public:
  // A missing section leaves the module off.
  surfaceroutingclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                      const std::string& sectionName, const SubModelSetup& setup, int subStepCount);

  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
  // Kept while active.
  virtual void SetQBb(double** qbb);
  virtual void SetKelsqd(double* k);
  virtual void SetKelsqi(double* k);
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  // Its total runoff per tracer and subbasin; null while off; FATAL and 57
  // when active but not made.
  virtual double** GetQg();
  virtual void BeginTimeStep(const Date& date);
  // RunTimeStep: the base's (nothing while off).
  virtual void EndTimeStep(const Date& date);
  // InitTracers: the base's.
  virtual void FlushStatistics() {}
  // End of the run in place of DeleteModule; called whether on or off.
  virtual void FinishModel(bool append);

  double** Qg = nullptr;
  double** QBb = nullptr;
  double* kelsqd = nullptr;
  double* kelsqi = nullptr;
  std::string storageFileName;
  bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
  long maxDumpFiles = 0;
};
