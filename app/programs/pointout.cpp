// Special output: the parser of [special_output], the collection of the
// configured cell values per step and sub-step, and the table files.
#include "app/programs/pointout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/tablefiles.h"
#include "grids/zonestat.h"
#include "tables/blockparse.h"

namespace specialoutput {

namespace {

// Turns the text blocks of a control-file section into table files whose columns are the values of
// chosen grid cells, one row per model step. Set-up resolves each point to a row and column of the
// grid, and process 0 writes the head lines. During the run each process collects into its own
// buffer: the sub-step calls of a step add up the summed variables, then the whole-step call fills
// the other columns and ends the row. A full buffer, a flush or the deletion of the module gathers
// the buffers on process 0, which appends the rows to the table.
constexpr std::int64_t kRowsWithoutEntities = 52428;
constexpr std::int64_t kRowOverheadBytes = 32;

// Variables whose value in a step is the sum of its sub-steps' values
// ("irrigation_amounts" holds the amount of the whole step in each of them).
constexpr std::array<const char*, 21> kSummedSymbols = {
    "baseflow",           "macropore_infiltration", "groundwater_recharge", "Capillar_Uprise",
    "Percolation",        "DirectRunoffSiltingUp",  "directflow",           "interflow",
    "infiltration_excess", "total_infiltration",    "drainage_flow",        "river_infiltration",
    "river_exfiltration", "q_down",                 "SurfaceRoutingFluxes", "SurfaceRoutingHead",
    "SurfaceRoutingQIn",  "SurfaceRoutingQOut",     "gw_flow_x_",           "gw_flow_y_",
    "gw_leakage_"};

// The value text of the key's first or last occurrence as a whole key (after
// the start, a blank, "{" or ";" and followed by "="), up to the next ";".
std::optional<std::string> ItemValue(const std::string& text, const std::string& key,
                                     blockparse::Occurrence which) {
  // The view points into text, so the value is copied into a string of its own before it leaves
  // the function.
  const std::optional<std::string_view> value = blockparse::FindKeyValue(text, key, which);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// For required items: a missing key ends the set-up with an exception that quotes the searched
// text. The list parsers below take the last occurrence instead and accept a missing key.
std::string FirstValue(const std::string& text, const std::string& key) {
  std::optional<std::string> value = ItemValue(text, key, blockparse::Occurrence::First);
  if (!value) throw SectionError("the key \"" + key + "\" is missing in \"" + text + "\"");
  return std::move(*value);
}

// The tokens of the last occurrence of the key; false without the key.
bool LastValueTokens(const std::string& text, const std::string& key, std::vector<std::string>& tokens) {
  const std::optional<std::string> value = ItemValue(text, key, blockparse::Occurrence::Last);
  if (!value) return false;
  SplitString(*value, " \t;,\r\n", tokens);
  return true;
}

// Appends to values without clearing them, and returns the size of the whole list rather than the
// number of items added. A missing key returns 0 and leaves the list as it was. Empty tokens are
// skipped, so "1, 2" gives two items although a comma and a blank separate them.
template <class T, class Convert>
int ParseList(const std::string& text, const std::string& key, std::vector<T>& values, Convert convert) {
  std::vector<std::string> tokens;
  if (!LastValueTokens(text, key, tokens)) return 0;
  for (const std::string& t : tokens)
    if (!t.empty()) values.push_back(convert(t));
  return static_cast<int>(values.size());
}

}  // namespace

// atoi reads the leading digits and gives 0 for text that does not start with a number, so such
// text cannot be told from a real 0.
void ParseIntValue(const std::string& text, const std::string& key, int& value) {
  value = std::atoi(FirstValue(text, key).c_str());
}

// Keeps only the first word of the value, so a name with a blank in it is cut there. A value of
// nothing but blanks leaves an empty string, not an error; only a missing key throws.
void ParseWordValue(const std::string& text, const std::string& key, std::string& value) {
  std::vector<std::string> words;
  SplitString(FirstValue(text, key), " \t\r\n", words);
  value.clear();
  for (const std::string& w : words)
    if (!w.empty()) {
      value = w;
      break;
    }
}

int ParseNumberList(const std::string& text, const std::string& key, std::vector<double>& values) {
  return ParseList(text, key, values, [](const std::string& t) { return std::atof(t.c_str()); });
}

int ParseIntList(const std::string& text, const std::string& key, std::vector<int>& values) {
  return ParseList(text, key, values, [](const std::string& t) { return std::atoi(t.c_str()); });
}

// Cuts the first block out of text and shortens text up to and including the first "}", so that
// repeated calls walk through successive blocks. The returned text begins after "{" and still
// holds the closing brace: "e {ab} x" returns "ab}" and leaves " x". Without a "}" the block runs
// to the end and text becomes empty. Nested braces are not counted.
std::string ExtractBlock(std::string& text) {
  const std::size_t open = text.find('{');
  if (open == std::string::npos) throw SectionError("a block without \"{\" in \"" + text + "\"");
  const std::size_t close = text.find('}', open);
  std::string block = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open);
  const std::size_t firstClose = text.find('}');
  text.erase(0, firstClose == std::string::npos ? text.size() : firstClose + 1);
  return block;
}

namespace {
// A cell number that no int holds (a coordinate far off the grid, or not a
// number) becomes 0, which lies outside every grid.
int CellNumber(double n) {
  // Converting a double outside the range of int is undefined in C++, so the range is tested
  // before the cast. NaN fails both comparisons and so takes the 0 branch too.
  constexpr double kLargest = std::numeric_limits<int>::max();
  return n >= -kLargest && n <= kLargest ? static_cast<int>(n) : 0;
}
}  // namespace

// Columns count from 1 at the western edge. With origin 0 and cell size 100, x = 250 gives
// ceil(2.5) = 3. A point on a cell border belongs to the cell west of it (x = 200 gives 2), and
// one exactly on the origin gives 0, which the entity's check rejects.
int PointColumn(double x, double xOrigin, double cellSize) {
  return CellNumber(std::ceil((x - xOrigin) / cellSize));
}

// Rows count from 1 at the northern edge, against the direction of y. With 10 rows, origin 0 and
// cell size 100, y = 250 gives 10 - 2 = 8 and y = 0 gives the last row, 10. A point on the upper
// edge, y = 1000, gives 0 and counts as outside.
int PointRow(double y, double yOrigin, double cellSize, int rowCount) {
  return CellNumber(rowCount - std::floor((y - yOrigin) / cellSize));
}

// The names are matched as parts of the symbol, so "gw_flow_x_" also covers a symbol such as
// "gw_flow_x_1". With a single sub-step nothing is summed, and every value is taken from the
// whole-step call.
bool IsSummedSymbol(const std::string& symbol, int runSubStepCount) {
  if (runSubStepCount <= 1) return false;
  return std::any_of(kSummedSymbols.begin(), kSummedSymbols.end(),
                     [&](const char* s) { return symbol.find(s) != std::string::npos; });
}

// Fits as many rows as possible into kBufferBytes. A row of 9 columns counts as (9 + 1) * 8 + 32 =
// 112 bytes, the extra value being the unused slot 0. A row too wide for the buffer still gets
// one, so collecting can always go on.
std::int64_t RowsPerBuffer(int columnCount, bool hasEntities) {
  if (!hasEntities) return kRowsWithoutEntities;
  const std::int64_t rows = kBufferBytes / ((static_cast<std::int64_t>(columnCount) + 1) * 8 + kRowOverheadBytes);
  return rows > 0 ? rows : 1;
}

}  // namespace specialoutput

using namespace specialoutput;

// ---------------------------------------------------------------- entity

specialoutputentity::specialoutputentity(diagstream* diag, const std::string& text, gridtableentry* table,
                                         const Domain& g, int runSubStepCount, modelobject& finder)
    : gridTable(table) {
  ParseWordValue(text, "ID", ID);
  ParseWordValue(text, "Symbol", Symbol);
  ParseNumberList(text, "Xcoords", Xcoords);
  ParseNumberList(text, "Ycoords", Ycoords);
  ParseIntList(text, "Level", Level);
  const char* const head = "FATAL: Error in section [special_output]: ";
  if (Xcoords.size() != Ycoords.size()) {
    *diag << head << "count of X coordinates dos not match the number of Y coordinates for entity " << ID
          << "[end-entry]";
    throw kCoordinateCountMismatch;
  }
  // Levels are optional, but if present they are paired with the points by index, so a partial
  // list would leave points without a level.
  if (!Level.empty() && Level.size() != Xcoords.size()) {
    *diag << head << "number of levels dos not match the number of X and Y coordinates for entity " << ID
          << ". EIther each point has a level or none has." << "[end-entry]";
    throw kLevelCountMismatch;
  }
  // Does not return: it reports the point, counted from 0, and throws. The loops below therefore
  // leave only row and column numbers that lie inside the grid.
  const auto outside = [&](const char* axis, double value, std::size_t i) {
    *diag << head << axis << value << ", defined as point " << i << " for entity " << ID
          << (std::isfinite(value) ? ", is located outside the actual grid." : ", is not a coordinate.")
          << "[end-entry]";
    throw kPointOutsideGrid;
  };
  for (std::size_t i = 0; i < Xcoords.size(); ++i) {
    columns.push_back(PointColumn(Xcoords[i], g.xll, g.cellsize));
    if (!std::isfinite(Xcoords[i]) || columns.back() <= 0 || columns.back() > g.ncols)
      outside("x-coordinate ", Xcoords[i], i);
  }
  for (std::size_t i = 0; i < Ycoords.size(); ++i) {
    rows.push_back(PointRow(Ycoords[i], g.yll, g.cellsize, g.nrows));
    if (!std::isfinite(Ycoords[i]) || rows.back() <= 0 || rows.back() > g.nrows)
      outside("y-coordinate ", Ycoords[i], i);
  }
  pointCount = static_cast<int>(Xcoords.size());
  // Index 0 means that no grid has this name. The entity is kept all the same, so its columns stay
  // in the table and the positions of the others do not shift.
  gridIndex = finder.FindGrid(Symbol, true);
  // Only process 0 warns; otherwise each process of an MPI run would repeat the same message.
  if (g.mpiRank == 0) WarnOfMissingColumns(diag);
  summed = IsSummedSymbol(Symbol, runSubStepCount);
}

// A Symbol that names no grid, or a level its stack does not have, gives a
// column of nothing but -9999: said once, at the set-up.
void specialoutputentity::WarnOfMissingColumns(diagstream* diag) const {
  const char* const head = "WARNING: [special_output]: entity ";
  if (gridIndex == 0) {
    *diag << head << ID << ": the Symbol " << Symbol;
    if (HasLevels()) {
      *diag << " (level";
      for (const int l : Level) *diag << " " << l;
      *diag << ")";
    }
    *diag << " names no grid: its " << pointCount << " column(s) hold -9999" << "[end-entry]";
    return;
  }
  // Levels are used only for stacks; for a plain grid PointValue ignores them, so there is nothing
  // to check.
  if (!gridTable[gridIndex].stack) return;
  const int last = gridTable[gridIndex].levelCount;
  for (std::size_t i = 0; i < Level.size(); ++i) {
    if (Level[i] >= 0 && Level[i] <= last) continue;
    *diag << head << ID << ", point " << i << ": level " << Level[i] << " is not a level of the stack " << Symbol
          << " (levels 0 to " << last << "): its column holds -9999" << "[end-entry]";
  }
}

// Gives the cell's value only on the process that owns the cell, and kMissing on the others.
// Without a region grid each process counts as owner of the cells in its own rows. The grid table
// is looked up at each call, so the value is the one the table's grid holds at that moment.
double specialoutputentity::PointValue(std::size_t i, const Domain& g) const {
  const int r = rows[i], k = columns[i];
  const bool ownRow = r >= g.firstRow && r <= g.lastRow;
  int owner = -1;
  // The region grid is read only for rows of this process; for other rows owner stays -1, which
  // matches no rank.
  if (!g.mpiRegionsGrid)
    owner = g.mpiRank;
  else if (ownRow && g.mpiRegionsGrid[r])
    owner = static_cast<int>(g.mpiRegionsGrid[r][k]);
  if (owner != g.mpiRank || gridIndex == 0 || !ownRow || k < 1 || k > g.ncols) return kMissing;
  const gridtableentry& e = gridTable[gridIndex];
  if (e.stack && HasLevels()) {
    // levelCount is itself a valid level: a stack with levelCount 5 has the levels 0 to 5.
    const int level = Level[i];
    return level < 0 || level > e.levelCount ? kMissing : e.stack[r][k][level];
  }
  return e.grid && e.grid[r] ? e.grid[r][k] : kMissing;
}

// ---------------------------------------------------------------- file

specialoutputfile::specialoutputfile(diagstream* diag_, const std::string& blockText, gridtableentry* gridTable,
                                     const Domain& domain, const std::string* defaultOutputDirectory,
                                     int runSubStepCount, modelobject& finder)
    : diag(diag_), rank(domain.mpiRank) {
  ParseWordValue(blockText, "header", header);
  ParseWordValue(blockText, "filename", filename);
  finder.PrependDirectory(defaultOutputDirectory, filename);
  // Each entity's text starts at its own "entity", so that the items of the
  // file block before it are never read as the entity's.
  std::string remaining = blockText;
  // ExtractBlock removes the block it returns, so each pass searches behind the previous entity
  // and the loop ends when no "entity" is left.
  for (std::size_t at = remaining.find("entity"); at != std::string::npos; at = remaining.find("entity")) {
    remaining.erase(0, at);
    entities.push_back(std::make_unique<specialoutputentity>(diag, ExtractBlock(remaining), gridTable, domain,
                                                             runSubStepCount, finder));
  }
  for (const auto& e : entities) columnCount += e->pointCount;
  rowsPerBuffer = RowsPerBuffer(columnCount, !entities.empty());
  // Rows and columns are both counted from 1, hence one more of each; row 0 and slot 0 of each row
  // are never printed.
  rows.resize(static_cast<std::size_t>(rowsPerBuffer) + 1);
  values.assign(static_cast<std::size_t>((rowsPerBuffer + 1) * (columnCount + 1)), 0.0);
  if (rank == 0) CreateTable();
}

void specialoutputfile::CreateTable() const {
  // Opening with "w" empties a table left by an earlier run; WriteRows later opens the same file
  // for appending.
  CFile file = safeopen::OpenStream(tablefiles::OpenName(filename, true), "wt");
  if (!file) {
    // errno is saved first, because the output to the diagnostics that follows may change it.
    const int error = errno;
    *diag << "FATAL: error opening file for special output of file\n" << filename
          << "\n-> check file name, disk space or user rights" << "[end-entry]";
    tablefiles::LogHeadNameTooLong(*diag, filename, error);
    throw kSpecialOutputCreateError;
  }
  // Writes one title per column, in the same entity and point order that Collect and WriteRows
  // use. It is called twice, naming the points by cell numbers and then by coordinates, with the
  // configured header line between.
  const auto headLine = [&](bool byCoordinates) {
    std::fputs("YY\tMM\tDD\tHH", file);
    for (const auto& e : entities)
      for (int i = 0; i < e->pointCount; ++i) {
        const auto p = static_cast<std::size_t>(i);
        if (byCoordinates)
          std::fprintf(file, "\t%s/%lg/%lg", e->Symbol.c_str(), e->Xcoords[p], e->Ycoords[p]);
        else
          std::fprintf(file, "\t%s/%d/%d", e->Symbol.c_str(), e->columns[p], e->rows[p]);
        if (e->HasLevels()) std::fprintf(file, "/%d", e->Level[p]);
      }
    std::fputs("\n", file);
  };
  headLine(false);
  std::fprintf(file, "%s\n", header.c_str());
  headLine(true);
}

void specialoutputfile::Collect(const Date& date, bool subStep, int subStepIndex, const Domain& domain) {
  // The first call after a finished step opens the row, and the row keeps the date of that call.
  // Rows start at 1 because the counter is raised before use.
  if (newRow) {
    ++rowsFilled;
    rows[static_cast<std::size_t>(rowsFilled)] = {date.year, date.month, date.day, date.hour};
    newRow = false;
  }
  double* slots = RowValues(rowsFilled);
  int column = 1;
  for (const auto& e : entities) {
    // Summed entities take part in the sub-step calls, the others only in the whole-step call; in
    // the whole-step call a summed slot is left alone, since it already holds its total.
    if (e->summed || !subStep) {
      for (int i = 0; i < e->pointCount; ++i) {
        double& slot = slots[column + i];
        // Sub-step values 1, 2 and 4 leave 1, then 3, then 7 in the slot. The first sub-step
        // overwrites instead of adding, because the buffer's rows are reused after a write and
        // still hold old values.
        const double v = e->PointValue(static_cast<std::size_t>(i), domain);
        if (!e->summed)
          slot = v;
        else if (subStep)  // a missing value in any sub-step leaves the sum missing
          slot = subStepIndex <= 1 ? v : (slot == kMissing || v == kMissing ? kMissing : slot + v);
      }
    }
    // Advances also past entities skipped in this call, so that each one keeps its fixed columns.
    column += e->pointCount;
  }
  if (!subStep) {
    // The buffer is written only here, at the end of a step, so a row with unfinished sums is
    // never put out for lack of space.
    if (rowsFilled >= rowsPerBuffer && rowsFilled > 0) WriteRows(domain);
    newRow = true;
  }
}

// Gives for each column the rank whose buffer holds the real value, or -1 if none is known, which
// prints as missing. Without a region grid process 0 supplies all columns. Entry 0 is unused, as
// in the buffers.
std::vector<int> specialoutputfile::ColumnOwners(const Domain& g) const {
  std::vector<int> owners(static_cast<std::size_t>(columnCount) + 1, -1);
  std::size_t column = 1;
  for (const auto& e : entities)
    for (int i = 0; i < e->pointCount; ++i, ++column) {
      const int r = e->rows[static_cast<std::size_t>(i)], k = e->columns[static_cast<std::size_t>(i)];
      owners[column] = !g.mpiRegionsGrid ? 0 : (g.mpiRegionsGrid[r] ? static_cast<int>(g.mpiRegionsGrid[r][k]) : -1);
    }
  return owners;
}

// All processes must call this together and with the same number of filled rows, since each sends
// its buffer and process 0 splits the result into equal parts. Only process 0 opens the file and
// prints.
void specialoutputfile::WriteRows(const Domain& domain) {
  statfiles::SigintPause pause(statfiles::SigintPause::After::CtrlCHandler);
  CFile file;
  if (rank == 0) {
    *diag << "write " << filename << "[end-entry]";
    if (!(file = safeopen::OpenStream(tablefiles::OpenName(filename, false), "a+"))) {
      *diag << "FATAL: \nerror opening file " << filename << "[end-entry]";
      throw kAppendOpenError;
    }
  }
  // Every process sends its buffer; process 0 takes each column from the
  // process that owns the column's cell.
  const int stride = columnCount + 1;
  // The unused row 0 is sent along, so positions are the same as in the local buffer. With 9
  // columns and 3 filled rows each process sends 4 * 10 = 40 values; row 2, column 3 of process 1
  // is then found at 40 + 2 * 10 + 3 = 63.
  const std::vector<double> all = GatherOnRoot(values.data(), static_cast<int>((rowsFilled + 1) * stride));
  if (rank == 0) {
    const std::vector<int> owners = ColumnOwners(domain);
    const std::size_t perProcess = static_cast<std::size_t>((rowsFilled + 1) * stride);
    const std::size_t processes = perProcess > 0 ? all.size() / perProcess : 0;
    for (std::int64_t row = 1; row <= rowsFilled; ++row) {
      const specialoutputrow& d = rows[static_cast<std::size_t>(row)];
      std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d.year), static_cast<long>(d.month),
                   static_cast<long>(d.day), static_cast<long>(d.hour));
      for (int c = 1; c <= columnCount; ++c) {
        const int owner = owners[static_cast<std::size_t>(c)];
        const double v = owner >= 0 && static_cast<std::size_t>(owner) < processes
                             ? all[static_cast<std::size_t>(owner) * perProcess +
                                   static_cast<std::size_t>(row * stride + c)]
                             : kMissing;
        // %g prints six significant digits: 1234567 appears as 1.23457e+06.
        std::fprintf(file, "\t%g", v);
      }
      std::fputs("\n", file);
    }
    file.close();
    *diag << "(" << (static_cast<std::int64_t>(columnCount) + 4) * rowsFilled * 8 << " of " << kBufferBytes
          << " buffer-bytes)" << "[end-entry]";
  }
  // Reset on every process, not just on process 0, so that all go on with row 1 and their row
  // counts stay equal. The values are not cleared.
  rowsFilled = 0;
}

// ---------------------------------------------------------------- module

SpecialOutputClass::SpecialOutputClass(int& error, diagstream* diag_, stattableentry*, int,
                                       const std::string& sectionName, const SubModelSetup& setup,
                                       int runSubSteps)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, false), runSubStepCount(runSubSteps) {
  // With the module switched off no file object is made, and the later collect and flush calls
  // find an empty list and do nothing.
  if (error != 0 || moduleSwitch == 0) return;
  try {
    *diag << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    ReadFiles();
  } catch (int code) {
    // Failures leave the constructor through error, not as exceptions. A thrown code is passed on
    // unchanged; other exceptions become kSpecialOutputKeyMissing.
    error = code;
  } catch (const std::exception& e) {
    *diag << "FATAL: Error in section [special_output]: " << e.what() << "[end-entry]";
    error = kSpecialOutputKeyMissing;
  } catch (...) {
    *diag << "FATAL: Error in section [special_output]" << "[end-entry]";
    error = kSpecialOutputKeyMissing;
  }
}

// The lines of one file block: its first line, then lines up to the one at
// which the braces opened since the first line are closed again.
std::string SpecialOutputClass::ReadFileBlock(int number) {
  const auto ends = [number] {
    return SectionError("the control file ends inside the block of file " + std::to_string(number) +
                        " (a \"}\" missing?)");
  };
  std::string block, line;
  if (!ReadLineWithFeed(controlFile, block)) throw ends();
  // The first line counts as one open brace without being examined, and a line with both braces
  // leaves the depth as it is. An inner "entity {" on its own line raises the depth to 2, its "}"
  // lowers it to 1, and the next "}" ends the block. Several braces of one kind on a line count
  // once.
  for (int depth = 1;;) {
    if (!ReadLineWithFeed(controlFile, line)) throw ends();
    const bool opens = line.find('{') != std::string::npos, closes = line.find('}') != std::string::npos;
    if (opens && !closes) ++depth;
    if (closes && !opens) --depth;
    block += line;
    if (depth <= 0 && block.find('}') != std::string::npos) return block;
  }
}

void SpecialOutputClass::ReadFiles() {
  std::string line;
  // The count must stand on the first line read here, before the file blocks; with 0 no block is
  // read.
  ReadLineWithFeed(controlFile, line);
  ParseIntValue(line, "numfiles", numfiles);
  if (numfiles < 0) {
    *diag << "FATAL: Error in section [special_output]: numfiles = " << numfiles
          << ": the number of table files cannot be below 0." << "[end-entry]";
    throw kSpecialOutputCountInvalid;
  }
  // Blocks are read in file order, and process 0 creates each table as soon as its block is
  // parsed. An error in a later block therefore leaves the earlier tables on disk with only their
  // head lines.
  for (int i = 0; i < numfiles; ++i)
    files.push_back(std::make_unique<specialoutputfile>(diag, ReadFileBlock(i + 1), GridTableDoor::Of(*this), domain,
                                                        defaultOutputDirectory, runSubStepCount, *this));
}

void SpecialOutputClass::CollectSpecialOutput(const Date& date, bool subStep, int subStepIndex) {
  if (files.empty()) return;
  for (auto& f : files) f->Collect(date, subStep, subStepIndex, domain);
}

// Writes the rows that have not yet filled a buffer. It belongs after a whole-step call, when the
// last row is complete. Files without rows are skipped, on all processes alike.
void SpecialOutputClass::FlushSpecialOutput() {
  for (auto& f : files)
    if (f->RowsFilled() > 0) f->WriteRows(domain);
}

void SpecialOutputClass::DeleteModule() {
  // Must come before clear(), which destroys the file objects together with the rows still in
  // their buffers.
  FlushSpecialOutput();
  files.clear();
  modelobject::DeleteModule();
}
