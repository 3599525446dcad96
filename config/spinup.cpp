// [SpinUp] and the hydrologic response units: cells with the same classes of
// the chosen grids form one unit with one master cell.
#include "config/spinup.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "config/defltuzr.h"

double HruClass(double value, double classWidth, bool squareRootSpacing) {
  const double v = squareRootSpacing ? std::sqrt(std::fabs(value)) : value;
  return std::floor(v / classWidth);
}

std::string HruKeyPart(double hruClass) {
  char text[64];
  std::snprintf(text, sizeof text, "%04.0lf'", hruClass);
  return text;
}

namespace {

// The key text of a unit line that cannot be read.
constexpr const char* kUnitLineError = " error reading HRU defintions ";

// The file of the unit numbers of every cell.
const std::string kAllUnitsFile = "All_HydrologicResponseUnits";

std::string Numbered(const std::string& name, int rank) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03d", rank);
  return name + suffix;
}

}  // namespace

// A grid that classifies the units, with its class width and spacing.
struct defaultini::HruClassifier {
  std::string identifier;
  double width = 1;
  bool squareRoot = false;
  int index = 0;
  double** grid = nullptr;
};

// Process 0's unit list on every process.
void defaultini::ShareUnits(std::vector<hruentry>& list) {
  if (domain.mpiSize <= 1) return;
  int count = parallel::BroadcastInt(static_cast<int>(list.size()));
  list.resize(static_cast<std::size_t>(count));
  std::vector<int> places(3 * list.size());
  std::string keys;
  for (std::size_t k = 0; domain.mpiRank == 0 && k < list.size(); ++k) {
    places[3 * k] = list[k].row;
    places[3 * k + 1] = list[k].column;
    places[3 * k + 2] = list[k].process;
    keys += list[k].key + '\n';
  }
  parallel::BroadcastInts(places.data(), static_cast<int>(places.size()));
  parallel::BroadcastString(keys);
  std::size_t from = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::size_t end = keys.find('\n', from);
    list[k] = hruentry{.number = k,
                       .key = keys.substr(from, end - from),
                       .row = places[3 * k],
                       .column = places[3 * k + 1],
                       .process = places[3 * k + 2]};
    from = end + 1;
  }
}

// The land-use grid is held as its layers "landuse1" .. (one per vegetation
// layer) once the set-up has made them: a classifier named "landuse" is told
// so, not to read a grid that it did read.
void defaultini::ClassifierAsLayers(const std::string& identifier, int line) {
  if (FindGrid(identifier, false) > 0 || FindGrid("[" + identifier + "]", false) > 0) return;
  const std::string firstLayer = identifier + "1";
  if (FindGrid(firstLayer, false) == 0) return;
  *diag << "FATAL: error in control file, [SpinUp], line " << line << ": the grid " << identifier
        << " is read, but held as its layers " << firstLayer << ", " << identifier
        << "2, ... (one for each vegetation layer): give the name of the layer to classify by, e.g. " << firstLayer
        << "[end-entry]";
  throw kGridNotFound;
}

int defaultini::ReadSpinUpSwitch() {
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: Error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  int spinUp = 0;
  if (FindSection("[SpinUp]", false) && ScanWholeValue(controlFile, &spinUp, "SpinUp-switch") != 1) spinUp = 0;
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  return spinUp;
}

// Numbers the units of the cells in row order: each new key takes the next
// number; a unit's master is its first cell that a process computes.
class defaultini::UnitNumbering {
 public:
  UnitNumbering(const Domain& domain, std::vector<hruentry>& list, double** all, double** master)
      : domain(domain), list(list), all(all), master(master) {}
  // The process that computes the cell (0 without a division), -1 for none.
  int Owner(int r, int c) const {
    if (!domain.mpiRegionsGrid) return 0;
    const double p = domain.mpiRegionsGrid[r][c];
    return p >= 0 && p < domain.mpiSize ? static_cast<int>(p) : -1;
  }
  void Assign(int r, int c, const std::string& key) {
    const auto [it, created] = numberOf.try_emplace(key, list.size());
    if (created) list.push_back(hruentry{.number = it->second, .key = key, .process = -1});
    hruentry& unit = list[it->second];
    if (const int p = Owner(r, c); unit.row == 0 && p >= 0) {
      unit.row = r;
      unit.column = c;
      unit.process = p;
      master[r][c] = static_cast<double>(it->second);
    }
    all[r][c] = static_cast<double>(it->second);
  }

 private:
  const Domain& domain;
  std::vector<hruentry>& list;
  double** all;
  double** master;
  std::map<std::string, std::uint64_t> numberOf;
};

void defaultini::CloseSpinUpControlFile() {
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

int defaultini::ReadHruGridCount(int& doTemperaturePreSpinUp, int& repeatCount) {
  std::string rest;
  int gridCountHru = 0;
  ReadValue(controlFile, "%d", &doTemperaturePreSpinUp, "doTemperaturePreSpinUp not found", rest);
  ReadValue(controlFile, "%d", &repeatCount, "repeatCnt not found", rest);
  ReadValue(controlFile, "%d", &gridCountHru, "numGrids not found", rest);
  if (gridCountHru < 0) {
    *diag << "FATAL: error in control file, [SpinUp], line 4: the number of grids that classify the hydrologic "
             "response units is "
          << gridCountHru << ": it must not be negative (0 takes the units of the standard grid "
          << standardgrid::kResponseUnits << ")" << "[end-entry]";
    throw kControlFileError;
  }
  return gridCountHru;
}

std::vector<defaultini::HruClassifier> defaultini::ReadHruClassifiers(int count) {
  std::vector<HruClassifier> classifiers;
  std::string rest;
  for (int l = 0; l < count; ++l) {
    HruClassifier k;
    ReadValue(controlFile, "%s", &k.identifier, kUnitLineError, rest);
    std::istringstream in(rest);
    in.imbue(std::locale::classic());
    std::string spacing;
    if (!(in >> k.width >> spacing)) {
      const std::size_t end = rest.find_last_not_of(" \t\r\n");
      *diag << "FATAL: error in control file, " << kUnitLineError << "; " << name << "not found!\n[SpinUp], line "
            << 5 + l << ": the grid " << k.identifier
            << " needs its class width and its spacing (a word: one holding \"sqrt\" for square-root classes, "
               "any other, e.g. \"linear\", for linear classes); the line reads \""
            << k.identifier << rest.substr(0, end == std::string::npos ? 0 : end + 1) << "\"" << "[end-entry]";
      throw kControlFileError;
    }
    if (k.width == 0) {
      *diag << "FATAL: error in control file, [SpinUp], line " << 5 + l << ": the class width of the grid "
            << k.identifier << " is 0: the classes of its values are their quotients by it" << "[end-entry]";
      throw kControlFileError;
    }
    k.squareRoot = spacing.find("sqrt") != std::string::npos;
    ClassifierAsLayers(k.identifier, 5 + l);
    k.index = GetGridOneOf3(k.identifier, "[" + k.identifier + "]", k.identifier);
    k.grid = gridTable[k.index].grid;
    classifiers.push_back(std::move(k));
  }
  return classifiers;
}

int defaultini::RegisterUnitGrid(const char* identifier, const std::string& fileName, const char* what) {
  return RegisterDerived(identifier, fileName, matrix(HeldFirstRow(), HeldLastRow(), 1, domain.ncols, domain.nrows),
                         std::string("FATAL: when trying to create ") + what +
                             " grid: no free grid found in memory (max position " +
                             std::to_string(FirstEntryWithoutFileName()) + ")");
}

// A computed cell of the basin without a value in the first grid would
// belong to no unit: no master gives it values, and the sub-models would
// carry its nodata into their sums. The run is refused on every process.
void defaultini::RefuseCellOfNoUnit(const HruClassifier& k, int r, int c) {
  std::string path = gridTable[k.index].fileName;
  PrependDirectory(initialStateDirectory, path);
  *diag << "FATAL: the grid " << path << " (" << k.identifier
        << "), the first that classifies the hydrologic response units, leaves the cell in row " << r << ", col "
        << c << " of the basin without a value (nodata): the cell would belong to no unit and have no master "
        << "cell to take its values from; every cell of the basin needs a value there (fill code 1 or 2 fills "
           "them)"
        << "[end-entry]";
  throw kHruWithoutMaster;
}

// The key of a cell: the classes of its values in the classifying grids
// (whole on process 0), up to the first grid without a value there.
std::string defaultini::HruKeyOfCell(const std::vector<HruClassifier>& classifiers, const std::vector<Matrix>& whole,
                                     int r, int c) {
  std::string key;
  for (std::size_t l = 0; l < classifiers.size(); ++l) {
    const HruClassifier& k = classifiers[l];
    const double v = whole[l][r][c];
    if (v == domain.nodata) break;
    const double hruClass = HruClass(v, k.width, k.squareRoot);
    if (hruClass > 9999) {
      *diag << "FATAL: Creating HRUs resulted in a re-classify result of " << hruClass << " for grid "
            << k.identifier << " at row=" << r << " and col=" << c
            << ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 "
               "spacing to reduce the amount of HRUs."
            << "[end-entry]";
      throw kTooManyHruClasses;
    }
    key += HruKeyPart(hruClass);
  }
  return key;
}

// Units from the classes of the grids of [SpinUp]: process 0 numbers them
// over the whole raster in row order, so that the units and their masters
// are those of one process on any division.
std::pair<int, int> defaultini::NumberUnitsByClasses(const std::vector<HruClassifier>& classifiers,
                                                     std::vector<hruentry>& list) {
  const int first = HeldFirstRow(), last = HeldLastRow();
  const int allIndex = RegisterUnitGrid(standardgrid::kResponseUnits, kAllUnitsFile, "HRU");
  const int masterIndex = RegisterUnitGrid(standardgrid::kMasterResponseUnits, "Master_HydrologicResponseUnits", "HRU");
  double** all = gridTable[allIndex].grid;
  double** master = gridTable[masterIndex].grid;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) all[r][c] = master[r][c] = domain.nodata;
  // The classifying grids' values of every process's cells on process 0.
  std::vector<Matrix> whole;
  for (const HruClassifier& k : classifiers) whole.push_back(MPIGatherGridCopy(k.index, k.grid));
  CloseSpinUpControlFile();
  UnitNumbering numbering(domain, list, all, master);
  const auto classifyCells = [&] {
    for (int r = 1; r <= domain.nrows; ++r) {
      for (int c = std::max(1, domain.validColumns[r][0]); c <= domain.validColumns[r][1]; ++c) {
        if (zoneGrid[r][c] == domain.nodata || numbering.Owner(r, c) < 0) continue;
        if (whole[0][r][c] == domain.nodata) RefuseCellOfNoUnit(classifiers[0], r, c);
        numbering.Assign(r, c, HruKeyOfCell(classifiers, whole, r, c));
      }
    }
  };
  int status = 0;
  if (domain.mpiRank == 0) {
    try {
      classifyCells();
    } catch (int code) {
      status = code;
    }
  }
  // Every process fails with process 0.
  status = parallel::BroadcastInt(status);
  if (status != 0) throw status;
  return {allIndex, masterIndex};
}

// Units as the standard grid of the unit numbers gives them (whole on process 0, as read).
std::pair<int, int> defaultini::NumberUnitsOfStandardGrid(std::vector<hruentry>& list) {
  CloseSpinUpControlFile();
  const int allIndex = FindGrid(standardgrid::kResponseUnits, false);
  if (allIndex == 0) {
    *diag << "FATAL: standard grid with identifier " << "HydrologicResponseUnits"
          << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)" << "[end-entry]";
    throw kHruGridMissing;
  }
  const int masterIndex =
      RegisterUnitGrid(standardgrid::kMasterResponseUnits, "MasterHydrologicResponseUnits", "HRUMaster");
  const bool root = domain.mpiRank == 0;
  double** all = gridTable[allIndex].grid;
  double** master = gridTable[masterIndex].grid;
  for (int r = HeldFirstRow(); r <= HeldLastRow(); ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      master[r][c] = domain.nodata;
      if (!root) all[r][c] = domain.nodata;  // the numbers come from process 0
    }
  UnitNumbering numbering(domain, list, all, master);
  for (int r = 1; root && r <= domain.nrows; ++r)
    for (int c = std::max(1, domain.validColumns[r][0]); c <= domain.validColumns[r][1]; ++c) {
      char key[64];
      std::snprintf(key, sizeof key, "%0.lf", all[r][c]);
      numbering.Assign(r, c, key);
    }
  return {allIndex, masterIndex};
}

// The unit numbers go under names of their own in both cases: the standard
// grid of the units from a grid is an input, and a second run would read the
// numbers as its values. Nor is a unit grid written over a grid the units are
// made from (a unit grid of an earlier run named as the input): it is then
// left unwritten.
void defaultini::WriteUnitGrids(const std::vector<HruClassifier>& classifiers, int allIndex, int masterIndex) {
  std::vector<std::string> sources;
  if (!classifiers.empty())
    for (const HruClassifier& k : classifiers) sources.push_back(gridTable[k.index].fileName);
  else
    sources.push_back(gridTable[allIndex].fileName);
  for (std::string& source : sources) PrependDirectory(initialStateDirectory, source);
  const auto writeUnitGrid = [&](const std::string& fileName, double** grid) {
    std::string target = fileName;
    PrependDirectory(defaultOutputDirectory, target);
    for (const std::string& source : sources) {
      std::error_code failed;
      if (!std::filesystem::equivalent(target, source, failed)) continue;
      *diag << "WARNING: the hydrologic response units are not written to " << target << ": it is the grid "
            << source << " they are made from" << "[end-entry]";
      return;
    }
    WriteGridUnmasked(fileName, grid, OutputFormats());
  };
  const std::pair<std::string, double**> unitGrids[] = {{kAllUnitsFile, gridTable[allIndex].grid},
                                                         {gridTable[masterIndex].fileName, gridTable[masterIndex].grid}};
  for (const auto& [fileName, grid] : unitGrids) writeUnitGrid(Numbered(fileName, domain.mpiRank), grid);
  if (domain.mpiRank == 0)
    for (const auto& [fileName, grid] : unitGrids) writeUnitGrid(fileName, grid);
}

void defaultini::CreateHRUs(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCount,
                            std::unique_ptr<std::vector<hruentry>>& units) {
  *diag << "DEBUG: Creating HRUs" << "[end-entry]";
  units = std::make_unique<std::vector<hruentry>>(1);
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: Error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  std::string rest;
  spinUp = doTemperaturePreSpinUp = repeatCount = 0;
  if (!FindSection("[SpinUp]", false)) return CloseSpinUpControlFile();
  ReadValue(controlFile, "%d", &spinUp, "SpinUp-switch not found", rest);
  if (spinUp == 0) return CloseSpinUpControlFile();
  const int gridCountHru = ReadHruGridCount(doTemperaturePreSpinUp, repeatCount);
  const std::vector<HruClassifier> classifiers = ReadHruClassifiers(gridCountHru);
  std::vector<hruentry>& list = *units;
  const auto [allIndex, masterIndex] =
      gridCountHru != 0 ? NumberUnitsByClasses(classifiers, list) : NumberUnitsOfStandardGrid(list);
  ShareUnits(list);
  for (const int index : {allIndex, masterIndex}) {
    MPIScatterGrid(index, gridTable[index].grid);
    MPIExchangeStrips(index, gridTable[index].grid);
  }
  hruGrid = gridTable[allIndex].grid;
  masterHruGrid = gridTable[masterIndex].grid;
  WriteUnitGrids(classifiers, allIndex, masterIndex);
}
