#include "surface/siltingup.h"

#include "app/notbuilt.h"

siltingupclass::siltingupclass(int& error, diagstream* diag_, stattableentry*, int, const std::string& sectionName,
                               const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  RefuseIfSwitchedOn(*this, error);
}

void siltingupclass::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
