// A sub-model or input that the control file switches on but that this build
// does not contain: the set-up ends with one FATAL entry and one code, never
// with a module that silently runs as if it were off.
#pragma once

#include <string>

#include "app/errorcodes.h"

class diagstream;

// Logs "FATAL: <what> is not available in this build" and returns the code.
int ReportNotAvailable(diagstream* diag, const std::string& what);
