// Discharge routing through the river network ([routing_model]). Not part of
// this build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "unsatzon/unsatzon.h"

struct stattableentry;
struct tracerentry;

// The routing-target table: per routing step the tributary order, the index
// of the downstream subbasin and of the routing.
struct routingtargettable {
  std::vector<int> tributaryOrder;
  std::vector<int> downstreamIndex;
  std::vector<int> routingIndex;
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  // soilZones: the soil model's zone table in place of the set-up's; the
  // start date of the model time in place of the end date; soilStorageReadCode:
  // the soil model's storageReadCode.
  abflussmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                      const std::string& sectionName, const SubModelSetup& setup, const ZoneTable& soilZones,
                      std::int64_t startHour, std::int64_t startDay, std::int64_t startMonth, std::int64_t startYear,
                      int tracerCount, tracerentry* tracerTable, int soilStorageReadCode);

  // While active: null ends the set-up with FATAL and 43.
  virtual void SetQg(double** qg);
  // Called whether on or off.
  virtual void InitLakeModel(bool interceptionBeforeSnow);
  virtual void InitRouting() {}
  virtual void SetIrrigationDemand(zonerecord* demand);
  virtual void SetRiverTable(rivertableentry* table);
  // Keeps the name; reads nothing while off.
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  // Null while off.
  virtual double** GetMaxIrrig() { return moduleSwitch ? maxirrig : nullptr; }
  virtual double** GetMaxIrrigFromReservoirs() { return moduleSwitch ? maxirrigFromReservoirs : nullptr; }
  virtual routingtargettable* GetRoutingTarget() { return moduleSwitch ? &routingTarget : nullptr; }
  virtual double** GetAbfrel() { return moduleSwitch ? abfrel : nullptr; }
  // RunTimeStep, InitTracers, ClearTracers: the base's.
  virtual void FlushBuffers() {}
  void DeleteModule() override;

  double** Qg = nullptr;
  zonerecord* irrigationDemand = nullptr;
  rivertableentry* riverTable = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  double** abfrel = nullptr;
  routingtargettable routingTarget;
  std::string storageFileName;
  int soilStorageReadCode = 0;
  std::int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
};
