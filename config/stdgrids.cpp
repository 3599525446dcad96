// Standard and variable grids: [zone_grid], [elevation_model],
// [standard_grids] and [variable_grids], their periodic re-reading and their
// output at the end of every step.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/takengrids.h"
#include "config/defltuzr.h"

namespace {

// Skips white space (line ends included), then reads the rest of that line.
std::string NextLine(std::FILE* file) {
  // The first loop leaves the first character that is not white space in ch, and the second starts
  // by storing it. Blank lines between entries are therefore passed over. The returned text keeps
  // its line end; at the end of the file it is empty, and the callers then fail to extract a name
  // from it.
  std::string line;
  int ch;
  while ((ch = std::getc(file)) != EOF && std::isspace(ch)) {
  }
  while (ch != EOF) {
    line.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
    ch = std::getc(file);
  }
  return line;
}

// The cast matters because isalnum is undefined for the negative values that a plain char above
// 127 can have.
bool IsKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position just after the key where it stands as a whole word; npos when absent.
std::size_t FindKey(const std::string& text, const std::string& key) {
  // A hit inside a longer word is passed over and the search resumes one character further on: for
  // the key "statcode", the text "mystatcode = 1 statcode = 2" matches only at the second place.
  for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
    const std::size_t end = pos + key.size();
    if ((pos == 0 || !IsKeyCharacter(text[pos - 1])) && (end >= text.size() || !IsKeyCharacter(text[end])))
      return end;
  }
  return std::string::npos;
}

// The values of a key: the text after the first "=" that follows it.
// Returns false when the key is absent; noEquals tells a key without "=".
bool KeyStream(const std::string& text, const std::string& key, std::istringstream& in, bool& noEquals) {
  const std::size_t end = FindKey(text, key);
  if (end == std::string::npos) return false;
  // The search runs over the whole remaining text, so noEquals means that no "=" follows the key
  // anywhere, not just before the next key.
  const std::size_t eq = text.find('=', end);
  noEquals = eq == std::string::npos;
  // Callers may pass the same stream for several keys. Setting a new text does not reset the end
  // or failure state left by an earlier extraction, so it is cleared here.
  in.clear();
  in.str(noEquals ? std::string() : text.substr(eq + 1));
  // The classic locale keeps the point as decimal sign whatever the global locale is.
  in.imbue(std::locale::classic());
  return true;
}

// The result tells whether the key is present, not whether its value could be read. An unreadable
// value leaves the caller's default in place; it goes through a local variable because a failed
// number extraction overwrites its target with 0.
template <class T>
bool ReadKey(const std::string& text, const std::string& key, T& value) {
  std::istringstream in;
  bool noEquals = false;
  if (!KeyStream(text, key, in, noEquals)) return false;
  T read{};
  if (in >> read) value = read;
  return true;
}

// A text key; without "=" it takes the key word itself.
bool ReadWordKey(const std::string& text, const std::string& key, std::string& value) {
  // With an "=" but no word behind it, the value keeps what the caller put there and the result is
  // still true.
  std::istringstream in;
  bool noEquals = false;
  if (!KeyStream(text, key, in, noEquals)) return false;
  std::string word;
  if (noEquals)
    value = key;
  else if (in >> word)
    value = word;
  return true;
}

// The values a cell of a basin can hold in grids whose outliers the model
// cannot carry: an elevation of 1e308 m turns the air pressure and the lapse
// rates into NaN, which reaches the soil model's table look-ups; a negative
// slope angle does too.
struct PlausibleRange {
  // Compared with the internal name of a table entry, which for the zone and elevation grids is
  // the section name with its brackets.
  const char* identifier;
  // Both bounds are themselves allowed values.
  double lowest, highest;
  const char* unit;
  const char* rule;
};
constexpr PlausibleRange kPlausibleRanges[] = {
    // The Earth's surface lies between about -11000 m (the deepest sea floor)
    // and 8849 m (the highest summit): twice that bounds every basin, and
    // refuses elevations in other units (dm, cm) and overflowed values.
    {"[elevation_model]", -20000, 20000, "m", "no basin lies below -20000 m or above 20000 m"},
    {standardgrid::kSlope, 0, 90, "degrees", "a slope angle lies between 0 and 90 degrees"},
};

// The pattern must hold exactly one integer conversion, for k; text beyond 255 characters is cut
// off.
std::string Format(const char* pattern, int k) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, k);
  return text;
}

}  // namespace

// The file name is the first word of its line, and the rest of the line a
// comment. A name that names no file while its line goes on most likely held
// a blank: the reader would report only the part before it ("././in" of
// "./in put/dem.asc"), so the line is named whole.
void defaultini::RefuseCutFileName(const std::string& section, const std::string& word, const std::string& rest) {
  // Nothing but white space behind the name means that no blank can have cut it, so a missing file
  // is left for the reader to report.
  const std::size_t last = rest.find_last_not_of(" \t\r\n");
  if (last == std::string::npos) return;
  // The name ends before a "<", except one at its very start: "dem.asc<x" is looked up as
  // "dem.asc".
  std::string path = word.substr(0, word.find('<', 1));
  PrependDirectory(initialStateDirectory, path);
  // A name that does lead to a regular file passes, whatever comment follows it on the line.
  if (inputfile::KindOf(path) == inputfile::PathKind::Regular) return;
  *diag << "FATAL: error opening " << path << ": there is no such file; the line of " << section << " reads \"" << word
        << rest.substr(0, last + 1) << "\", but a file name ends at its first blank (a path with blanks cannot be used)"
        << "[end-entry]";
  throw kGridOpenError;
}

// Checks the basin cells of a grid just read against the table of ranges and throws at the first
// value outside, in row order. Grids without an entry in the table pass unchecked.
void defaultini::RequirePlausibleValues(int index, const std::string& fileName) {
  const gridtableentry& e = gridTable[index];
  const auto* range = std::find_if(std::begin(kPlausibleRanges), std::end(kPlausibleRanges),
                                   [&](const PlausibleRange& p) { return e.internalName == p.identifier; });
  // Process 0 holds every row of the grids checked here.
  if (range == std::end(kPlausibleRanges) || domain.mpiRank != 0 || !e.grid || !zoneGrid) return;
  for (int r = 1; r <= domain.nrows; ++r) {
    const double* row = e.grid[r];
    if (!row || !zoneGrid[r]) continue;
    for (int c = 1; c <= domain.ncols; ++c) {
      const double v = row[c];
      // Nodata is left to NoteMissingCells. A NaN fails both comparisons and so is refused like an
      // outlier: for the elevation, 20000 passes while 20000.5 and NaN do not.
      if (!IsZoneCell(r, c) || v == domain.nodata || (v >= range->lowest && v <= range->highest)) continue;
      std::string path = fileName;
      PrependDirectory(initialStateDirectory, path);
      *diag << "FATAL: the grid " << path << " (" << e.internalName << ") holds " << v << " " << range->unit
            << " in row " << r << ", col " << c << " of the basin, a value no basin has: " << range->rule
            << "[end-entry]";
      throw kGridFormatError;
    }
  }
}

// Records how many basin cells of a grid have no value, and where the first one lies, so that a
// later user of the grid can refuse it with the place and the file named.
void defaultini::NoteMissingCells(int index, double** values, const std::string& fileName) {
  gridtableentry& e = gridTable[index];
  // Reset before the early return, so that a grid read again does not carry the count of its
  // previous file.
  e.missingCells = 0;
  // Process 0 holds every row of the grids read here; the zone grid is the basin.
  if (index == standardgrid::kZoneEntry || domain.mpiRank != 0 || !values || !zoneGrid) return;
  const double fileNodata = gridHeader[6];
  for (int r = 1; r <= domain.nrows; ++r) {
    const double* row = values[r];
    if (!row || !zoneGrid[r]) continue;
    for (int c = 1; c <= domain.ncols; ++c) {
      // A cell counts as missing when it holds either the model's own nodata or the nodata value
      // of the header.
      if (!IsZoneCell(r, c) || (row[c] != domain.nodata && row[c] != fileNodata)) continue;
      // The count is tested before it is raised, so row and column are stored once, for the first
      // missing cell in row order.
      if (e.missingCells++ == 0) {
        e.missingRow = r;
        e.missingColumn = c;
      }
    }
  }
  e.missingFile = fileName;
  PrependDirectory(initialStateDirectory, e.missingFile);
  // missingRefusedBy is already filled when a grid is read again after something has asked for it
  // without gaps; the new values then have to meet the same demand at once.
  if (!e.missingRefusedBy.empty()) takengrids::RefuseMissingCells(*this, index, e.missingRefusedBy);
}

// Fills the table entries from the control file, which must already be open; the grid values
// themselves are not read here. Entry 1 is the zone grid, entry 2 the elevation model, and
// standard grid k takes entry k + 2, an offset that the re-reading and the output rely on.
void defaultini::ReadStandardGrids() {
  std::FILE* file = controlFile;
  std::string rest;
  const auto readNamed = [&](const char* section, int index) {
    FindSection(section, true);
    gridtableentry& e = gridTable[index];
    ReadValue(file, "%s", &e.fileName, " Name for ", rest);
    // Only process 0 looks for the file, so a bad name is reported once.
    if (domain.mpiRank == 0) RefuseCutFileName(section, e.fileName, rest);
    e.hasFileName = true;
    e.internalName = section;
    e.fillCode = 0;
    e.defaultValue = 0;
    declaredWriteCodes[static_cast<std::size_t>(index)] = 0;
  };
  readNamed("[zone_grid]", 1);
  readNamed("[elevation_model]", 2);

  FindSection("[standard_grids]", true);
  ReadValue(file, "%d", &standardGridCount, "couner/number of grids ", rest);
  // The last standard grid takes entry standardGridCount + 2, which must stay below the table
  // limit: with a limit of 100, 97 grids fit (last entry 99) and 98 are refused.
  if (standardGridCount + 2 >= kGridTableLimit) {
    *diag << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  // A negative count behaves like 0: the loop below does not run and gridCount starts at 0.
  gridCount = std::max(standardGridCount, 0);
  for (int k = 1; k <= standardGridCount; ++k) {
    const int index = k + 2;
    gridtableentry& e = gridTable[index];
    const std::string line = NextLine(file);
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string fileName, identifier;
    if (!(in >> fileName >> identifier))
      ControlFileError(Format("\nerror reading a grid name or identifier %d in\n", k), name);
    // Old style: a fill code follows the identifier.
    int fillCode = 0;
    // The position is kept because trying a number on a new-style line, such as "slope.grd
    // slope_angle fillcode = 1", fails at "fillcode"; the stream is then cleared and set back so
    // that the keys are read from their first character.
    const std::streampos afterIdentifier = in.tellg();
    const bool oldStyle = static_cast<bool>(in >> fillCode);
    std::string keys;
    if (!oldStyle) {
      in.clear();
      in.seekg(afterIdentifier);
    }
    // With the null character as delimiter, getline takes everything left, line end included.
    std::getline(in, keys, '\0');

    e.fileName = fileName;
    e.hasFileName = true;
    e.internalName = identifier;
    bool fillFound = false;
    {
      std::istringstream values;
      bool noEquals = false;
      // The key wins over the old-style number: "a.grd x 1 fillcode = 2" gives 2. Old-style lines
      // may carry the other keys as well.
      if (KeyStream(keys, "fillcode", values, noEquals)) {
        int v = 0;
        if (values >> v) {
          fillCode = v;
          fillFound = true;
        }
      }
    }
    if (!oldStyle && !fillFound)
      ControlFileError(Format("\nerror reading the fillcode for standard grid %d (found neither in old nor in new "
                              "style standard grid definition) in\n",
                              k),
                       name);
    e.fillCode = fillCode;
    e.readCode = 1;
    ReadKey(keys, "readcode", e.readCode);
    e.defaultValue = 0;
    ReadKey(keys, "defaultValue", e.defaultValue);
    int writeCode = 0;
    ReadKey(keys, "writecode", writeCode);
    declaredWriteCodes[static_cast<std::size_t>(index)] = writeCode;
    e.outputFileName = fileName;
    ReadWordKey(keys, "outname", e.outputFileName);
    e.hasOutputFileName = true;
    e.outputNameOwned = 1;
    e.statFile.clear();
    ReadWordKey(keys, "statfile", e.statFile);
    e.statCode = 0;
    ReadKey(keys, "statcode", e.statCode);

    // A periodCount of -1 marks a grid that is read once; RereadPeriodicGrids skips counts of 0
    // and below. It stays so unless all three parts of the periodicity can be read.
    e.periodCount = -1;
    e.periodStep = -1;
    e.unitText.clear();
    e.persistent = true;
    e.persistenceSteps = 0;
    std::istringstream values;
    bool noEquals = false;
    if (KeyStream(keys, "periodicity", values, noEquals)) {
      int count = -1, step = -1;
      std::string unit;
      if (values >> count >> unit >> step) {
        e.periodCount = count;
        e.unitText = unit;
        e.periodStep = step;
      }
      // Looked up only for a grid with a periodicity key, since it tells whether re-read values
      // stay or give way to the saved ones after a number of steps.
      if (KeyStream(keys, "persistent", values, noEquals)) {
        int flag = 1, steps = 0;
        if (values >> flag) {
          e.persistent = flag != 0;
          if (values >> steps) e.persistenceSteps = steps;
        }
      }
    }
    e.completedPeriods = 0;
    e.stepInPeriod = 0;
    // Larger than any hour, day or month, so the first call of RereadPeriodicGrids takes the wrap
    // branch and starts with step 1 of one completed period.
    e.lastTrackedValue = 9999;
    e.temporaryActive = false;
    e.stepsSinceTemporaryRead = 0;

    if (identifier == "latitude") {
      *diag << "found latitude grid on position: " << k << "[end-entry]";
      // The position is noted on the zone grid's entry as a table index (k + 2), not as the number
      // k in the section.
      gridTable[standardgrid::kZoneEntry].latitudeFlag = true;
      gridTable[standardgrid::kZoneEntry].latitudeIndex = index;
    } else if (identifier == "longitude") {
      *diag << "found longitude grid on position: " << k << "[end-entry]";
      gridTable[standardgrid::kZoneEntry].longitudeFlag = true;
      gridTable[standardgrid::kZoneEntry].longitudeIndex = index;
    }
  }
}

// Runs after ReadStandardGrids, since it takes the entries that are still without a file name and
// adds to the gridCount set there. It opens and closes the control file itself.
void defaultini::ReadVariableGrids() {
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  std::FILE* file = controlFile;
  std::string rest;
  FindSection("[variable_grids]", true);
  ReadValue(file, "%d", &variableGridCount, " number of variable grids ", rest);
  if (variableGridCount > 0) {
    firstVariableGrid = FirstEntryWithoutFileName();
    if (firstVariableGrid >= kGridTableLimit) {
      *diag << "FATAL: no free grid found in memory (an Position " << kGridTableLimit << ")\n" << "[end-entry]";
      controlFile.close();
      throw kGridTableFull;
    }
    // Each variable grid takes an entry of the table: a count beyond its
    // free entries is refused before anything is allocated for it.
    const int freeEntries = kGridTableLimit - firstVariableGrid;
    if (variableGridCount > freeEntries) {
      controlFile.close();
      CountError("[variable_grids]",
                 "the number of variable grids is more than the " + std::to_string(freeEntries) +
                     " free entries of the table of named grids (max. " + std::to_string(kGridTableLimit) + ")",
                 variableGridCount, kGridTableFull);
    }
  }
  // One element more than there are grids, because g counts from 1; a negative count is taken as
  // 0.
  variableReadCodes.assign(static_cast<std::size_t>(std::max(variableGridCount, 0)) + 1, 0);
  for (int g = 1; g <= variableGridCount; ++g) {
    // The variable grids lie one behind the other from firstVariableGrid, which WriteVariableGrids
    // relies on.
    const int index = firstVariableGrid + g - 1;
    const std::string line = NextLine(file);
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string fileName, identifier;
    int fillCode = 0;
    double defaultValue = 0;
    if (!(in >> fileName >> identifier >> fillCode >> defaultValue))
      ControlFileError(Format("\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which "
                              "is new in version 7.7) in ",
                              g),
                       name);
    // The write code comes before the read code in the file, both after the definition line;
    // swapping the two calls would swap their meaning.
    int writeCode = 0, readCode = 0;
    ReadValue(file, "%d", &writeCode, "Writegrid for a variable grid ", rest);
    ReadValue(file, "%d", &readCode, "Readgrid for a variable grid ", rest);
    variableReadCodes[static_cast<std::size_t>(g)] = readCode;
    if (index >= kGridTableLimit) {
      *diag << "FATAL: no free grid in memory,(max. " << kGridTableLimit << ")!" << "[end-entry]";
      throw kGridTableFull;
    }
    gridtableentry& e = gridTable[index];
    e.fileName = fileName;
    e.hasFileName = true;
    e.internalName = identifier;
    e.fillCode = fillCode;
    e.defaultValue = defaultValue;
    e.readCode = readCode;
    declaredWriteCodes[static_cast<std::size_t>(index)] = writeCode;
    // Only a read code of 1 takes values from the file; with any other, the whole grid starts at
    // the default value.
    if (readCode == 1)
      ReadAndRegister(index, fillCode, 0.0, true, true);
    else
      RegisterStored(index, ConstantGrid(defaultValue));
    // Taken after the branch above, which registers the grid in its entry.
    if (identifier == "soil_storage") soilStorageGrid = gridTable[index].grid;
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  gridCount += std::max(variableGridCount, 0);
}

// Advances the period counters of each standard grid by one model step and, when they reach the
// grid's periodicity, reads the file stamped with the current date over the old values. Meant to
// be called once per step, because both the counters and the return to the saved values count
// calls.
void defaultini::RereadPeriodicGrids(const Date& date, double /*timeStep*/) {
  for (int index = 3; index <= standardGridCount + 2; ++index) {
    gridtableentry& e = gridTable[index];
    if (e.periodCount <= 0) continue;
    const std::string& unit = e.unitText;
    // Without one of these letters in the unit, the counters stay at 0 and the grid is never due.
    const bool tracked = unit.find_first_of("HDMY") != std::string::npos;
    if (tracked) {
      // What is tracked is the next finer part of the date, whose fall marks a new period: the
      // hour for H and D, the day for M, the month for Y alone.
      const std::int64_t current = unit.find_first_of("HD") != std::string::npos ? date.hour
                                   : unit.find('M') != std::string::npos         ? date.day
                                                                                 : date.month;
      // For "periodicity = 1 M 5" with daily steps from the first of a month, the first call gives
      // step 1 and one completed period, and the fifth day gives step 5: the grid is read. The
      // next fall of the day number starts the count again. An unchanged value, as with several
      // steps a day, counts nothing.
      if (e.lastTrackedValue < current) {
        ++e.stepInPeriod;
      } else if (e.lastTrackedValue > current) {
        e.stepInPeriod = 1;
        ++e.completedPeriods;
      }
      e.lastTrackedValue = static_cast<int>(current);
    }
    Matrix& grid = gridStorage[static_cast<std::size_t>(index)];
    if (e.completedPeriods == e.periodCount && e.stepInPeriod == e.periodStep) {
      char stamp[64];
      // At hour 6 on 15 March 2001, "lai.grd" becomes "lai.grd_2001031506".
      std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d%02d", date.year, date.month, date.day, date.hour);
      e.datedFileName = e.fileName + stamp;
      ReadGrid(e.datedFileName, grid,
               GridReadOptions{.fillMode = e.fillCode,
                               .verbose = true,
                               .fillValue = e.defaultValue,
                               .fillFromNeighbours = true,
                               .keepWholeOnRoot = true,
                               .withHalo = true});
      // Both checks loop over all rows on process 0, which is why the read above keeps the whole
      // grid there.
      RequirePlausibleValues(index, e.datedFileName);
      NoteMissingCells(index, e.grid, e.datedFileName);
      // The layer grids are derived from this one and would otherwise keep the values of the
      // previous file.
      if (e.fileName == "landuse" && !multilayerLanduse.empty()) MakeLanduseLayerGrids();
      MPIExchangeStrips(index, e.grid);
      // Back to 0, so that further calls on the same day or hour do not read the file again:
      // periodCount is above 0 and no longer matches.
      e.completedPeriods = 0;
      e.stepInPeriod = 0;
      if (!e.persistent) {
        e.stepsSinceTemporaryRead = 0;
        e.temporaryActive = true;
      }
    } else if (e.temporaryActive) {
      // With "persistent = 0 3", the third call after the read puts the saved values back.
      if (++e.stepsSinceTemporaryRead == e.persistenceSteps) {
        // Each process restores only its own rows; the exchange that follows brings the strips
        // held from its neighbours up to date.
        for (int r = domain.firstRow; r <= domain.lastRow; ++r)
          for (int c = domain.validColumns[r][0]; c <= domain.validColumns[r][1]; ++c) grid[r][c] = e.savedValues[r][c];
        MPIExchangeStrips(index, e.grid);
        e.temporaryActive = false;
      }
    }
  }
}

void defaultini::WriteStandardGrids(const Date& date) {
  SetCurrentDate(date);
  // gridCount includes the variable grids once they are read, so the range then ends just before
  // the first of them. Without any, 10 standard grids give 12 as the last entry. The loop starts
  // at 2 and leaves out the zone grid.
  const int last = variableGridCount > 0 ? firstVariableGrid - 1 : gridCount + 2;
  for (int index = 2; index <= last; ++index) OutputGrid(index, 1, 0);
}

void defaultini::WriteVariableGrids(const Date& date) {
  SetCurrentDate(date);
  // With no variable grids the loop does not run, and firstVariableGrid, which is set only for a
  // positive count, is not used.
  for (int g = 0; g < variableGridCount; ++g) OutputGrid(firstVariableGrid + g, 1, 0);
}
