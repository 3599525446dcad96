/*
 * Logs the entry and hands the code back; ending the set-up is left to the caller.
 */
#include "app/notbuilt.h"

#include "app/diagstrm.h"

int ReportNotAvailable(diagstream* diag, const std::string& what) {
  *diag << "FATAL: " << what << " is not available in this build" << "[end-entry]";
  return kNotAvailableInThisBuild;
}
