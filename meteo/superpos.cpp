#include "meteo/superpos.h"

#include "app/notbuilt.h"

RegionalSuperposition::RegionalSuperposition(int& error, diagstream* diag_, stattableentry*, int,
                                             const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, false) {
  RefuseIfSwitchedOn(*this, error);
  if (error != 0) throw error;
}

void RegionalSuperposition::DeleteModule() { modelobject::DeleteModule(); }
