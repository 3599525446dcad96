#include "surface/interzep.h"

#include "app/notbuilt.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, diagstream* diag_, stattableentry*, int,
                                                     const std::string& sectionName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  RefuseIfSwitchedOn(*this, error);
}

void interzeptionsmodellklasse::DeleteModule() {
  ClearTracers();
  modelobject::DeleteModule();
}
