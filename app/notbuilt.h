// A sub-model or input that the control file switches on but that this build
// does not contain: the set-up ends with one FATAL entry and one code, never
// with a module that silently runs as if it were off.
#pragma once

#include <string>

#include "app/errorcodes.h"

class diagstream;
class teilmodellklasse;

// Logs "FATAL: <what> is not available in this build" and returns the code.
int ReportNotAvailable(diagstream* diag, const std::string& what);

// For a sub-model whose base constructor succeeded (error 0): a switch other
// than 0 closes the control file the base left open, logs the FATAL entry and
// stores the code in error. Returns true when the module may go on (error 0).
bool RefuseIfSwitchedOn(teilmodellklasse& model, int& error);
