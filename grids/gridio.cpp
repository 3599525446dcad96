// Grid and stack files: placeholders until the readers and writers are built.
#include "app/diagstrm.h"
#include "app/modelobj.h"

namespace {
// Logs the FATAL entry first, then throws the int 19, so a handler must catch int, not
// std::exception.
[[noreturn]] void NotAvailable(diagstream* diag, const char* what) {
  *diag << "FATAL: " << what << " is not available in this build" << "[end-entry]";
  throw 19;
}
}  // namespace

void modelobject::ReadGrid(const std::string&, Matrix&, int, bool, bool, double, bool, bool, bool, bool) {
  NotAvailable(diag, "reading grids");
}
// Needs no return statement, since NotAvailable is [[noreturn]].
int modelobject::ReadStack(const std::string&, Stack&, bool) { NotAvailable(diag, "reading stacks"); }
void modelobject::WriteStack(const std::string&, double***, int, bool, bool, bool) {
  NotAvailable(diag, "writing stacks");
}
void modelobject::WriteGridUnmasked(const std::string&, double**, bool, bool, bool) {
  NotAvailable(diag, "writing grids");
}
void modelobject::WriteGrid(const std::string&, double**, bool, bool, bool) { NotAvailable(diag, "writing grids"); }
void modelobject::OutputStack(int, int) { NotAvailable(diag, "stack output"); }
void modelobject::OutputGrid(int, int, int) { NotAvailable(diag, "grid output"); }
// Joins without adding a separator: "out/" and "a.grd" give "out/a.grd", but "out" gives
// "outa.grd". A null directory, an empty name or one starting with "/" or "~" changes nothing. A
// relative directory is prepended again on a second call.
void modelobject::PrependDirectory(const std::string* directory, std::string& fileName) const {
  if (directory && !fileName.empty() && fileName[0] != '/' && fileName[0] != '~') fileName = *directory + fileName;
}
// Stores the values unchecked; no mask cell is read here.
void modelobject::SetRegridGeometry(double x, double y, double cellSize, double** mask) {
  regridX = x;
  regridY = y;
  regridCellSize = cellSize;
  regridMask = mask;
}
