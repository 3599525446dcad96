// Irrigation ([irrigation]). Not part of this build: a switch other than 0
// ends the set-up as not available.
#pragma once

#include <string>
#include <vector>

#include "app/teilmod.h"
#include "unsatzon/unsatzon.h"

struct stattableentry;
struct routingtargettable;
class irrigationentry;

class irrigationclass : public teilmodellklasse {
 public:
  // soilZones: the soil model's zone table in place of the set-up's.
  irrigationclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                  const std::string& sectionName, const SubModelSetup& setup, const ZoneTable& soilZones,
                  std::vector<irrigationentry>* irrigationTable);

  // Surface-water irrigation per subbasin; null while off.
  virtual zonerecord* GetIrrigationDemand() { return moduleSwitch ? irrigationDemand : nullptr; }
  // Kept while active.
  virtual void SetRiverTable(rivertableentry* table);
  virtual void SetQg(double** qg);
  virtual void FindUnsatzonTracerGrids() {}
  // While active the routing must provide its arrays: FATAL and 60 otherwise.
  virtual void SetMaxIrrigation(double** maxirrig, double** maxirrigFromReservoirs);
  virtual void SetRoutingTarget(routingtargettable* table);
  virtual void SetAbfrel(double** abfrel);
  // RunTimeStep, InitTracers, ClearTracers: the base's.
  virtual void FlushStatistics() {}
  void DeleteModule() override;

  std::vector<irrigationentry>* irrigationTable = nullptr;
  zonerecord* irrigationDemand = nullptr;
  rivertableentry* riverTable = nullptr;
  double** Qg = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  routingtargettable* routingTarget = nullptr;
  double** abfrel = nullptr;
};
