#include "app/notbuilt.h"

#include "app/diagstrm.h"
#include "app/teilmod.h"

int ReportNotAvailable(diagstream* diag, const std::string& what) {
  *diag << "FATAL: " << what << " is not available in this build" << "[end-entry]";
  return kNotAvailableInThisBuild;
}

bool RefuseIfSwitchedOn(teilmodellklasse& model, int& error) {
  if (error != 0) return false;
  if (model.moduleSwitch == 0) return true;
  model.controlFile.close();
  error = ReportNotAvailable(model.diag, "the sub-model " + model.sectionBuffer + " (switch " +
                                             std::to_string(model.moduleSwitch) + ")");
  return false;
}
