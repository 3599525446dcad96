// Table of named grids: search, registration and release of entries.
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"

namespace {
// RegisterGrid refuses index 1000, so no search needs to look past 999. Entry 0 is not searched
// either, which leaves 0 free to mean "not found" in the functions below.
constexpr int kLastSearched = 999;
}

int modelobject::FindGrid(const std::string& gridName, bool includeWithoutGrid) {
  // The search ends at the first unused entry; an entry without a grid (a
  // stack, or a name registered before its matrix) is passed over unless the
  // caller asks for such entries, so that a grid registered after it is found.
  for (int i = 1; i <= kLastSearched; ++i) {
    // Entry 1 is examined even when it has no file name; from entry 2 on, a missing file name
    // marks the end of the used entries. GetGrid and FirstPresent stop at an empty internal name
    // instead, so an entry has to carry both to be seen by all the searches.
    const gridtableentry& e = gridTable[i];
    if (i > 1 && !e.hasFileName) return 0;
    if (!includeWithoutGrid && e.grid == nullptr) continue;
    if (e.internalName == gridName) return i;
  }
  return 0;
}

// Null when the object has no table yet, so the zone and elevation views can be asked for before a
// table is set. The entry number itself is not checked.
double** modelobject::WritableStandardGrid(int entry) const { return gridTable ? gridTable[entry].grid : nullptr; }

takengrids::GridView modelobject::ZoneGrid() const { return WritableStandardGrid(standardgrid::kZoneEntry); }

takengrids::GridView modelobject::ElevationGrid() const { return WritableStandardGrid(standardgrid::kElevationEntry); }

const std::string& modelobject::ZoneGridFile() const {
  // The function returns a reference, so the empty name for an object without a table has to be a
  // static; a local string would be gone when the caller reads it.
  static const std::string kNone;
  return gridTable ? gridTable[standardgrid::kZoneEntry].fileName : kNone;
}

// Null means that no entry of this name has a matrix: FindGrid passes over entries whose grid is
// null, so a hit has one. GetWritableGridMatrix differs on both points. It throws for an unknown
// name, and it can return null for a name registered without a matrix.
double** modelobject::FindWritableGridMatrix(const std::string& gridName) {
  const int i = FindGrid(gridName, false);
  return i > 0 ? gridTable[i].grid : nullptr;
}

// Keeps the pointer found at this moment, null if the grid is not registered. Call it after the
// registration, and again if the grid is registered with another matrix.
void modelobject::LookUpCellAreaWeights() { cellAreaWeights = FindWritableGridMatrix(standardgrid::kCellArea); }

takengrids::GridView modelobject::FindGridMatrix(const std::string& gridName) {
  return FindWritableGridMatrix(gridName);
}

double** modelobject::GetWritableGridMatrix(const std::string& gridName) { return gridTable[GetGrid(gridName)].grid; }

// Even for a const model the entries behind the pointer are writable; only the overload below lets
// the caller replace the table pointer itself.
gridtableentry* GridTableDoor::Of(const modelobject& model) { return model.gridTable; }
gridtableentry*& GridTableDoor::Of(modelobject& model) { return model.gridTable; }

// This accessor and those after it index the table directly. Unlike the standard-grid accessors
// they do not test for a missing table, so the caller needs a table and an index within 0..1000.
takengrids::GridView modelobject::TableGrid(int i) const { return gridTable[i].grid; }
takengrids::StackView modelobject::TableStack(int i) const { return gridTable[i].stack; }
int modelobject::TableLevels(int i) const { return gridTable[i].levelCount; }
const std::string& modelobject::EntryFileName(int i) const { return gridTable[i].fileName; }
std::pair<std::int64_t, std::int64_t> modelobject::TableRows(int i) const {
  return {gridTable[i].firstRow, gridTable[i].lastRow};
}
const std::string& modelobject::EntryStateFileName(int i) const { return gridTable[i].stateFileName; }
const std::string& modelobject::TableName(int i) const { return gridTable[i].internalName; }
bool modelobject::TableEntryFree(int i) const { return gridTable[i].IsFree(); }
// True when the write code given to RegisterGrid asked for something in its last four digits. Code
// 200, for example, sets only maxFlag and counts as output; code 0 does not.
bool modelobject::TableEntryHasOutput(int i) const {
  const gridtableentry& e = gridTable[i];
  return e.unitsDigit != 0 || e.tensDigit != 0 || e.minFlag != 0 || e.maxFlag != 0 || e.thousandsDigit != 0;
}

namespace {

[[noreturn]] void NotOwn(modelobject& model, const gridtableentry& e) {
  *model.diag << "FATAL: " << model.name << " asks to write grid " << e.internalName
              << ", which another object registered[end-entry]";
  throw kGridNotFound;
}

}  // namespace

// Gives write access only to the object that registered the entry. An entry filled in by the
// set-up has a null registeredBy and is therefore refused as well. An entry without a grid is not
// refused: the caller gets null.
double** modelobject::OwnTableGrid(int i) {
  const gridtableentry& e = gridTable[i];
  if (e.registeredBy != this && e.grid) NotOwn(*this, e);
  return e.grid;
}

double*** modelobject::OwnTableStack(int i) {
  const gridtableentry& e = gridTable[i];
  if (e.registeredBy != this && e.stack) NotOwn(*this, e);
  return e.stack;
}

void modelobject::OutputGridValues(int index, double** values, int ownCellsOnly, int suppressPeriodOutput) {
  // The entry's own grid comes back however the output ends.
  struct Restore {
    // The members are initialised in this order, so the entry's own pointer is saved before the
    // assignment below replaces it. The destructor puts it back even when OutputGrid throws;
    // without that the entry would go on pointing at the caller's values.
    gridtableentry& e;
    double** const grid;
    ~Restore() { e.grid = grid; }
  } restore{gridTable[index], gridTable[index].grid};
  restore.e.grid = values;
  OutputGrid(index, ownCellsOnly, suppressPeriodOutput);
}

takengrids::GridView modelobject::GetGridMatrix(const std::string& gridName) { return GetWritableGridMatrix(gridName); }

// Returns an index of at least 1 or throws kGridNotFound, so callers index the table with the
// result unchecked. Only the name is compared: the entry found may hold a stack or no matrix.
int modelobject::GetGrid(const std::string& gridName) {
  for (int i = 1; i <= kLastSearched && !gridTable[i].IsFree(); ++i)
    if (gridTable[i].internalName == gridName) return i;
  *diag << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << gridName
        << " not found in memory,\nThese data are needed within " << name
        << " \nif they are interpolated data, please specify an interpolator for\n" << gridName
        << " in the control file or read it in as a standardfile,\n"
           "-----------------------------------------------------------\n"
        << "[end-entry]";
  throw kGridNotFound;
}

void modelobject::GridNotFound(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Three names a, b and c become "a, b or c": the last separator is " or ", the earlier ones
    // are commas.
    if (k > 0) list += (k + 1 == names.size()) ? " or " : ", ";
    list += names[k];
  }
  *diag << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
        << "Wether " << list << " \nwhere found in memory,\n"
        << "One of these data sets has to be present within " << name << " \n"
        << "If the data are to be interpolated, please specify an interpolatior for\n" << list
        << " in the control file,\n"
        << "or read it as a standard grid \n"
        << "-----------------------------------------------------------------------\n"
        << "[end-entry]";
  throw kGridNotFound;
}

namespace {
// The order of the names decides, not the order of the table: with the first name at entry 7 and
// the second at entry 3, the result is 7. It is 0 when none is present.
int FirstPresent(const gridtableentry* table, const std::vector<std::string>& names) {
  for (const auto& n : names)
    for (int i = 1; i <= kLastSearched && !table[i].IsFree(); ++i)
      if (table[i].internalName == n) return i;
  return 0;
}
}  // namespace

int modelobject::GetGridOneOf3(const std::string& name1, const std::string& name2, const std::string& name3) {
  const std::vector<std::string> names{name1, name2, name3};
  // Entries are numbered from 1, so a result of 0 tests false and leads to GridNotFound, which
  // throws and does not come back.
  if (const int i = FirstPresent(gridTable, names)) return i;
  GridNotFound(names);
}

int modelobject::GetGridOneOf4(const std::string& name1, const std::string& name2, const std::string& name3,
                               const std::string& name4) {
  const std::vector<std::string> names{name1, name2, name3, name4};
  if (const int i = FirstPresent(gridTable, names)) return i;
  GridNotFound(names);
}

void modelobject::RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack,
                               int levelCount, const std::string& internalName, int writeCode,
                               std::int64_t firstRow_, std::int64_t lastRow_) {
  // 1000 is the one index a caller that looks for a free entry reaches when
  // the table is full; any index outside the table is refused in the same way.
  if (index < 0 || index >= kGridTableLimit) {
    *diag << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  gridtableentry& e = gridTable[index];
  e.fileName = fileName;
  e.hasFileName = true;
  // An output name set before the registration is kept. One taken from fileName is marked with
  // outputNameOwned, so that ReleaseGrid clears it and leaves a name set elsewhere alone.
  if (!e.hasOutputFileName) {
    e.outputFileName = fileName;
    e.hasOutputFileName = true;
    e.outputNameOwned = 1;
  }
  e.internalName = internalName;
  e.stateGrid = false;  // its owner marks it after the registration
  e.grid = grid;
  e.registeredBy = this;
  // Counters and dates start afresh, so that an entry used again does not carry on the periods of
  // its former grid.
  e.stepCount = 0;
  e.sumPeriodDay = Date{};
  e.lastDayDate = Date{};
  e.minMaxStarted = 0;
  e.stack = stack;
  e.levelCount = levelCount;
  // The write code is split by decimal digits. 1324 gives units 4, tens 2, hundreds 3 and
  // thousands 1; hundreds 1 asks for the minimum, 2 for the maximum and 3 for both.
  e.unitsDigit = writeCode % 10;
  e.tensDigit = (writeCode % 100) / 10;
  const int hundreds = (writeCode % 1000) / 100;
  e.minFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  e.maxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  e.thousandsDigit = (writeCode % 10000) / 1000;
  e.firstRow = firstRow_;
  e.lastRow = lastRow_;
  const auto derived = [&](Matrix& m, std::string& copy) {
    // Only the rows firstRow..lastRow get zeroed values, but the row pointers reach up to
    // domain.nrows, so rows keep their numbers in the whole raster.
    m = matrix(static_cast<int>(firstRow_), static_cast<int>(lastRow_), 1, domain.ncols, domain.nrows);
    copy = fileName;
  };
  if (e.tensDigit != 0) derived(e.sumGrid, e.sumFileName);
  if (e.minFlag) derived(e.minGrid, e.minFileName);
  if (e.maxFlag) derived(e.maxGrid, e.maxFileName);
  if (e.thousandsDigit != 0) derived(e.vegPeriodGrid, e.vegPeriodFileName);
  // Units digit 8 outputs the grid during the registration. This comes last because the entry, its
  // flags and its derived matrices must be in place by then.
  if (e.unitsDigit == 8) OutputGrid(index, 1, 0);
}

// Frees the entry for another registration. The registered grid and stack are only forgotten,
// their memory staying with the owner, while the sum, minimum, maximum and vegetation-period
// matrices belong to the entry and are reset.
void modelobject::ReleaseGrid(int index) {
  // An index outside the table is ignored here, where RegisterGrid throws. Index 1000 passes, as
  // the table has an entry there.
  if (index > kGridTableLimit || index < 0) return;
  gridtableentry& e = gridTable[index];
  e.fileName.clear();
  e.hasFileName = false;
  e.internalName.clear();
  e.stateGrid = false;
  e.unitsDigit = 0;
  e.levelCount = 0;
  e.grid = nullptr;
  e.stack = nullptr;
  e.registeredBy = nullptr;
  e.stepCount = 0;
  // The flags still hold what RegisterGrid derived from the write code, and so tell which matrices
  // were made.
  if (e.tensDigit != 0) {
    e.sumGrid.reset();
    e.sumFileName.clear();
  }
  if (e.minFlag) {
    e.minGrid.reset();
    e.minFileName.clear();
  }
  if (e.maxFlag) {
    e.maxGrid.reset();
    e.maxFileName.clear();
  }
  if (e.thousandsDigit != 0) {
    e.vegPeriodGrid.reset();
    e.vegPeriodFileName.clear();
  }
  if (e.outputNameOwned == 1) {
    e.outputFileName.clear();
    e.hasOutputFileName = false;
  }
}
