// Groundwater flow between cells ([groundwater_flow]). Not part of this
// build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <string>

#include "app/teilmod.h"
#include "unsatzon/unsatzon.h"

struct stattableentry;

class gwflowclass : public teilmodellklasse {
 public:
  // A missing section leaves the module off. soilZones: the soil model's zone
  // table in place of the set-up's.
  gwflowclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
              const std::string& sectionName, const SubModelSetup& setup, int subStepCount, const ZoneTable& soilZones);

  // Kept while active.
  virtual void SetRiverTable(rivertableentry* table);
  virtual void SetQg(double** qg);
  virtual void BeginTimeStep(const Date& date);
  // RunTimeStep: the base's (nothing while off).
  virtual void WriteGroundwaterGrids() {}
  virtual void FlushBuffers() {}
  // InitTracers, ClearTracers: the base's.
  void DeleteModule() override;

  rivertableentry* riverTable = nullptr;
  double** Qg = nullptr;
};
