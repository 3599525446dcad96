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

struct Classifier {
  std::string identifier;
  double width = 1;
  bool squareRoot = false;
  int index = 0;
  double** grid = nullptr;
};

std::string Numbered(const std::string& name, int rank) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03d", rank);
  return name + suffix;
}

}  // namespace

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

void defaultini::CreateHRUs(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCount,
                            std::unique_ptr<std::vector<hruentry>>& units) {
  *diag << "DEBUG: Creating HRUs" << "[end-entry]";
  units = std::make_unique<std::vector<hruentry>>(1);
  const int first = HeldFirstRow(), last = HeldLastRow();
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: Error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  const auto closeControlFile = [&] {
    if (!controlFile.close()) {
      *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
      throw kControlFileCloseError;
    }
  };
  std::string rest;
  spinUp = doTemperaturePreSpinUp = repeatCount = 0;
  if (!FindSection("[SpinUp]", false)) return closeControlFile();
  ReadValue(controlFile, "%d", &spinUp, "SpinUp-switch not found", rest);
  if (spinUp == 0) return closeControlFile();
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
  std::vector<Classifier> classifiers;
  for (int l = 0; l < gridCountHru; ++l) {
    Classifier k;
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

  // Process 0 numbers the units over the whole raster in row order, so that
  // the units and their masters are those of one process on any division:
  // a unit's master is its first cell that a process computes.
  const bool root = domain.mpiRank == 0;
  std::vector<hruentry>& list = *units;
  std::map<std::string, std::uint64_t> numberOf;
  const auto owner = [&](int r, int c) {
    if (!domain.mpiRegionsGrid) return 0;
    const double p = domain.mpiRegionsGrid[r][c];
    return p >= 0 && p < domain.mpiSize ? static_cast<int>(p) : -1;
  };
  const auto assign = [&](int r, int c, const std::string& key, double** all, double** master) {
    const auto [it, created] = numberOf.try_emplace(key, list.size());
    if (created) list.push_back(hruentry{.number = it->second, .key = key, .process = -1});
    hruentry& unit = list[it->second];
    if (const int p = owner(r, c); unit.row == 0 && p >= 0) {
      unit.row = r;
      unit.column = c;
      unit.process = p;
      master[r][c] = static_cast<double>(it->second);
    }
    all[r][c] = static_cast<double>(it->second);
  };
  int allIndex = 0, masterIndex = 0;
  if (gridCountHru != 0) {
    const int free1 = FirstEntryWithoutFileName();
    allIndex = RegisterDerived(standardgrid::kResponseUnits, kAllUnitsFile,
                               matrix(first, last, 1, domain.ncols, domain.nrows),
                               "FATAL: when trying to create HRU grid: no free grid found in memory (max position " +
                                   std::to_string(free1) + ")");
    masterIndex = RegisterDerived(standardgrid::kMasterResponseUnits, "Master_HydrologicResponseUnits",
                                  matrix(first, last, 1, domain.ncols, domain.nrows),
                                  "FATAL: when trying to create HRU grid: no free grid found in memory (max position " +
                                      std::to_string(FirstEntryWithoutFileName()) + ")");
    double** all = gridTable[allIndex].grid;
    double** master = gridTable[masterIndex].grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= domain.ncols; ++c) all[r][c] = master[r][c] = domain.nodata;
    // The classifying grids' values of every process's cells on process 0.
    std::vector<Matrix> whole;
    for (const Classifier& k : classifiers) whole.push_back(MPIGatherGridCopy(k.index, k.grid));
    closeControlFile();
    // A computed cell of the basin without a value in the first grid would
    // belong to no unit: no master gives it values, and the sub-models would
    // carry its nodata into their sums. The run is refused on every process.
    const auto refuseCellOfNoUnit = [&](const Classifier& k, int r, int c) {
      std::string path = gridTable[k.index].fileName;
      PrependDirectory(initialStateDirectory, path);
      *diag << "FATAL: the grid " << path << " (" << k.identifier
            << "), the first that classifies the hydrologic response units, leaves the cell in row " << r << ", col "
            << c << " of the basin without a value (nodata): the cell would belong to no unit and have no master "
            << "cell to take its values from; every cell of the basin needs a value there (fill code 1 or 2 fills "
               "them)"
            << "[end-entry]";
      throw kHruWithoutMaster;
    };
    const auto classifyCells = [&] {
      for (int r = 1; r <= domain.nrows; ++r) {
        for (int c = std::max(1, domain.validColumns[r][0]); c <= domain.validColumns[r][1]; ++c) {
          if (zoneGrid[r][c] == domain.nodata || owner(r, c) < 0) continue;
          if (whole[0][r][c] == domain.nodata) refuseCellOfNoUnit(classifiers[0], r, c);
          std::string key;
          for (std::size_t l = 0; l < classifiers.size(); ++l) {
            const Classifier& k = classifiers[l];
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
          assign(r, c, key, all, master);
        }
      }
    };
    int status = 0;
    if (root) {
      try {
        classifyCells();
      } catch (int code) {
        status = code;
      }
    }
    // Every process fails with process 0.
    status = parallel::BroadcastInt(status);
    if (status != 0) throw status;
  } else {
    closeControlFile();
    allIndex = FindGrid(standardgrid::kResponseUnits, false);
    if (allIndex == 0) {
      *diag << "FATAL: standard grid with identifier " << "HydrologicResponseUnits"
            << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)" << "[end-entry]";
      throw kHruGridMissing;
    }
    masterIndex =
        RegisterDerived(standardgrid::kMasterResponseUnits, "MasterHydrologicResponseUnits",
                        matrix(first, last, 1, domain.ncols, domain.nrows),
                        "FATAL: when trying to create HRUMaster grid: no free grid found in memory (max position " +
                            std::to_string(FirstEntryWithoutFileName()) + ")");
    double** all = gridTable[allIndex].grid;
    double** master = gridTable[masterIndex].grid;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        master[r][c] = domain.nodata;
        if (!root) all[r][c] = domain.nodata;  // the numbers come from process 0
      }
    // Process 0 holds the standard grid whole, as read.
    for (int r = 1; root && r <= domain.nrows; ++r)
      for (int c = std::max(1, domain.validColumns[r][0]); c <= domain.validColumns[r][1]; ++c) {
        char key[64];
        std::snprintf(key, sizeof key, "%0.lf", all[r][c]);
        assign(r, c, key, all, master);
      }
  }
  ShareUnits(list);
  for (const int index : {allIndex, masterIndex}) {
    MPIScatterGrid(index, gridTable[index].grid);
    MPIExchangeStrips(index, gridTable[index].grid);
  }
  hruGrid = gridTable[allIndex].grid;
  masterHruGrid = gridTable[masterIndex].grid;
  // The unit numbers go under names of their own in both cases: the standard
  // grid of case B is an input, and a second run would read the numbers as its
  // values. Nor is a unit grid written over a grid the units are made from (a
  // unit grid of an earlier run named as the input): it is then left unwritten.
  std::vector<std::string> sources;
  if (gridCountHru != 0)
    for (const Classifier& k : classifiers) sources.push_back(gridTable[k.index].fileName);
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
  if (root)
    for (const auto& [fileName, grid] : unitGrids) writeUnitGrid(fileName, grid);
}
