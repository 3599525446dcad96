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

  virtual void PotentialEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                           std::int64_t year);
  virtual void SnowEvaporation(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  virtual void BeginRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                           std::int64_t year);
  virtual void SumRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year);
  // TOPMODEL program: the real evapotranspiration after the soil step, reduced
  // by the relative soil moisture (nothing while off).
  virtual void RealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // Once per sub-step; does nothing.
  virtual void EvapotranspirationSubStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}
  virtual void FlushStatistics() {}
  void DeleteModule() override;

  int snowMethod = 0;
  double** radiationCorrectionGrid = nullptr;
  double** snowStorageGrid = nullptr;
};
