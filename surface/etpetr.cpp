#include "surface/etpetr.h"

#include "app/notbuilt.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, diagstream* diag_, stattableentry*, int,
                                                   const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  RefuseIfSwitchedOn(*this, error);
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (moduleSwitch) radiationCorrectionGrid = grid;
}

void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
  if (moduleSwitch) snowStorageGrid = grid;
}

void verdunstungsmodellklasse::InitLakeModel(const std::string&) {}

void verdunstungsmodellklasse::FindSoilStorageGrids() {}

void verdunstungsmodellklasse::RealEvapotranspiration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void verdunstungsmodellklasse::PotentialEvapotranspiration(std::int64_t, std::int64_t, std::int64_t,
                                                           std::int64_t) {}

void verdunstungsmodellklasse::SnowEvaporation(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(std::int64_t, std::int64_t, std::int64_t,
                                                           std::int64_t) {}

void verdunstungsmodellklasse::SumRealEvapotranspiration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void verdunstungsmodellklasse::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
