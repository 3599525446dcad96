// Potential and real evapotranspiration ([evapotranspiration]). Not part of
// this build: a switch other than 0 ends the set-up as not available.
#pragma once

#include <cstdint>
#include <string>

#include "app/teilmod.h"

struct stattableentry;

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                           const std::string& sectionName, const SubModelSetup& setup);

  // Kept while the module is active.
  virtual void SetRadiationCorrectionGrid(double** grid);
  virtual void SetSnowStorageGrid(double** grid);
  virtual void SetSnowMethod(int snowMethodNumber) { snowMethod = snowMethodNumber; }
  virtual void InitLakeModel(const std::string& lakeSection);
  // TOPMODEL program: looks up "soil_storage" and "available_soil_moisture"
  // for the real evapotranspiration (nothing while off).
  virtual void FindSoilStorageGrids();
  // SetSubStepCount: the base's.

  virtual void PotentialEvapotranspiration(const Date& date);
  virtual void SnowEvaporation(const Date& date);
  virtual void BeginRealEvapotranspiration(const Date& date);
  virtual void SumRealEvapotranspiration(const Date& date);
  // TOPMODEL program: the real evapotranspiration after the soil step, reduced
  // by the relative soil moisture (nothing while off).
  virtual void RealEvapotranspiration(const Date& date);
  // Once per sub-step; does nothing.
  virtual void EvapotranspirationSubStep(const Date&) {}
  virtual void FlushStatistics() {}
  void DeleteModule() override;

  int snowMethod = 0;
  double** radiationCorrectionGrid = nullptr;
  double** snowStorageGrid = nullptr;
};
