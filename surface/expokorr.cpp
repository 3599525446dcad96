#include "surface/expokorr.h"

#include "app/notbuilt.h"

expokorrklasse::expokorrklasse(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                               const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  RefuseIfSwitchedOn(*this, error);
}

void expokorrklasse::DeleteModule() { modelobject::DeleteModule(); }
