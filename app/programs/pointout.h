// Special output ([special_output]): time series of chosen grids at chosen
// cells, one tab-separated table file per file block. Each file block holds
// entity blocks (a grid and its points); every step adds one row per file,
// buffered up to about 2 MiB and appended to the table by process 0.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/teilmod.h"

struct stattableentry;
class specialoutputfile;
class SpecialOutputClass;

namespace specialoutput {

inline constexpr double kMissing = -9999;
inline constexpr std::int64_t kBufferBytes = 2097152;

// What is wrong with the text of [special_output]: a missing key or brace, or
// the end of the control file inside a block. The section's set-up logs it and
// ends with kSpecialOutputKeyMissing.
struct SectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Value readers of the control-file items "key = value;". A key counts only as
// a whole key: at the start of the text or after a blank, "{" or ";", and
// followed by optional blanks and "=" ("Level" is not found in "MyLevel = 1;"
// nor in "Symbol = Level;"). The value runs from that "=" to the next ";" or
// "}" (or the end of the text).
// ParseIntValue and ParseWordValue use the first occurrence of the key and
// throw SectionError naming it when it is missing; the list readers use the last
// one, split the value at blanks, tabs, ";" and ",", append every token (0 for
// one that is not a number) and return the list's size (0 without the key).
void ParseIntValue(const std::string& text, const std::string& key, int& value);
void ParseWordValue(const std::string& text, const std::string& key, std::string& value);
int ParseNumberList(const std::string& text, const std::string& key, std::vector<double>& values);
int ParseIntList(const std::string& text, const std::string& key, std::vector<int>& values);
// The text after the first "{" up to and including the next "}"; removes from
// text everything up to and including its first "}" (SectionError without "{").
std::string ExtractBlock(std::string& text);

// Grid column and row of a point (1-based, row 1 the northernmost); 0 or a
// value beyond the grid when the point lies outside, 0 for a coordinate that
// is not a number or lies beyond what an int counts.
int PointColumn(double x, double xOrigin, double cellSize);
int PointRow(double y, double yOrigin, double cellSize, int rowCount);
// Whether a variable is summed over the sub-steps of a step.
bool IsSummedSymbol(const std::string& symbol, int runSubStepCount);
// Rows a file buffers for its number of value columns.
std::int64_t RowsPerBuffer(int columnCount, bool hasEntities);

// Process 0 receives the values of every process, process after process
// (count values each); the other processes receive nothing. Collective.
std::vector<double> GatherOnRoot(const double* values, int count);

}  // namespace specialoutput

class specialoutputentity {
 public:
  // Parses one entity block; 1006, 1007 and 1008 (also for a coordinate that
  // is not a number) after their FATAL entry, 104 for a missing ID or Symbol.
  // A Symbol that names no grid, or a level its stack does not have, is kept
  // (its column holds -9999) with a WARNING on process 0.
  specialoutputentity(diagstream* diag, const std::string& text, gridtableentry* gridTable, const Domain& domain,
                      int runSubStepCount, modelobject& finder);

  bool HasLevels() const { return !Level.empty(); }
  // The value of point i on this process: kMissing where the process does
  // not own the cell or the variable does not exist.
  double PointValue(std::size_t i, const Domain& domain) const;

  int pointCount = 0;
  int gridIndex = 0;  // 0: the variable was not found
  std::string ID, Symbol;
  std::vector<double> Xcoords, Ycoords;
  std::vector<int> Level;
  std::vector<int> columns, rows;
  bool summed = false;

 private:
  void WarnOfMissingColumns(diagstream* diag) const;

  gridtableentry* gridTable = nullptr;
};

// One buffered row: the date and the values of columns 1..columnCount.
struct specialoutputrow {
  std::int64_t year = 0, month = 0, day = 0, hour = 0;
};

class specialoutputfile {
 public:
  // Parses one file block, creates its entities and, on process 0, the table
  // file with its three head lines (kSpecialOutputCreateError when it cannot be created).
  specialoutputfile(diagstream* diag, const std::string& blockText, gridtableentry* gridTable, const Domain& domain,
                    const std::string* defaultOutputDirectory, int runSubStepCount, modelobject& finder);

  // One collection call of the time loop (see SpecialOutputClass).
  void Collect(const Date& date, bool subStep, int subStepIndex, const Domain& domain);
  // Appends the buffered rows to the table (collective) and empties the buffer.
  void WriteRows(const Domain& domain);
  std::int64_t RowsFilled() const { return rowsFilled; }
  std::int64_t Capacity() const { return rowsPerBuffer; }
  const std::string& FileName() const { return filename; }
  const std::vector<std::unique_ptr<specialoutputentity>>& Entities() const { return entities; }

 private:
  void CreateTable() const;
  double* RowValues(std::int64_t row) { return values.data() + row * (columnCount + 1); }
  // The process that owns each column's cell (-1: none), for process 0.
  std::vector<int> ColumnOwners(const Domain& domain) const;

  diagstream* diag = nullptr;
  int columnCount = 0;
  std::vector<specialoutputrow> rows;  // 1..rowsPerBuffer (row 0 unused)
  std::vector<double> values;          // rowsPerBuffer+1 rows of columnCount+1 values
  std::int64_t rowsPerBuffer = 0;
  std::int64_t rowsFilled = 0;
  std::string header, filename;
  std::vector<std::unique_ptr<specialoutputentity>> entities;
  int rank = 0;
  bool newRow = true;
};

class SpecialOutputClass : public teilmodellklasse {
 public:
  // [special_output] may be missing (the output is then off). error is 0 on
  // success, a thrown code, or 104 for anything else.
  SpecialOutputClass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                     const std::string& sectionName, const SubModelSetup& setup, int runSubStepCount);

  // Once per sub-step (subStep true, index 1..n) and once at the end of
  // every step (false, 0). Collective when a full buffer is written.
  void CollectSpecialOutput(const Date& date, bool subStep, int subStepIndex);
  // Writes the buffered rows of every file (collective).
  void FlushSpecialOutput();
  // Writes the remaining rows and frees every file.
  void DeleteModule() override;

  std::vector<std::unique_ptr<specialoutputfile>> files;
  int numfiles = 0;
  int runSubStepCount = 1;

 private:
  void ReadFiles();
  std::string ReadFileBlock(int number);
};
