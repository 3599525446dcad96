/*
 * Logs a non-finite value with its place and step as a FATAL entry, then throws, so `Fail` does
 * not return.
 */
#include "app/finite.h"

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace finitecheck {

std::string Cell(int row, int column) { return "row " + std::to_string(row) + ", column " + std::to_string(column); }

void Fail(diagstream& diag, const std::string& what, const std::string& where, double value, const Date& step) {
  // NaN is tested first: `value > 0` is false for it, which would report "-inf".
  const char* kind = std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  diag << "FATAL: " << what << ": the value " << where << " is not finite (" << kind << ") at the step " << step.day
       << "." << step.month << "." << step.year << " " << step.hour << " h" << "[end-entry]";
  throw kNonFiniteResult;
}

}  // namespace finitecheck
