// Base of every object that reads the control file and works on grids.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cfile.h"
#include "app/date.h"
#include "app/domain.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/statecommit.h"
#include "app/submodelsetup.h"
#include "app/takengrids.h"
#include "app/timestep.h"
#include "app/unitmasters.h"
#include "grids/gridoptions.h"
#include "grids/records.h"

namespace parallel {
class RequestList;
}
class ncgridwriter;
class ncgridreader;
struct hruentry;
class landuseentry;
class multilayerlanduseentry;
class soilentry;

// The progress line of a step: the label right-aligned in 20 characters,
// the date, ". h ", tail and suffix, one entry of the log; text is the
// buffer it is formatted in.
void WriteProgressEntry(diagstream& diag, std::string& text, const std::string& label, const Date& date,
                        std::string_view tail, std::string_view suffix = {});

class modelobject : public memory_handling {
 public:
  // The domain is the set-up object's (it must outlive this object); the set-up
  // object passes its own, which it fills in its staged set-up.
  modelobject(diagstream* diag, const std::string& controlFilePath, int ignored, unsigned char writeAsciiGrids,
              unsigned char writeDoubleGrids, unsigned char writeNetcdfGrids, const std::string* initialStateDirectory,
              const std::string* defaultOutputDirectory, const Domain& domain, int hruMode,
              std::vector<hruentry>* hruList);
  // The same with the flags, directories, domain and response units of a set-up.
  modelobject(diagstream* diag, const SubModelSetup& setup);
  ~modelobject() override;

  // ---- shared log, dates, settings ----
  virtual void WriteLog(const std::string& text);
  virtual void SetEndDate(const Date& date);
  virtual void SetLogInterval(int n) { logInterval = n; }
  virtual int GetLogInterval() { return logInterval; }
  // min_to_int_end in hours.
  virtual double GetMinToIntEndHours() const { return timestep::Hours(minToIntEnd); }
  // Stores what the objects of a set-up take from it besides the constructor's
  // values: the grid table, the zone table, the output list, the log interval,
  // min_to_int_end and the end date.
  void StoreSetupValues(const SubModelSetup& setup);

  // ---- table of named grids ----
  virtual int FindGrid(const std::string& gridName, bool includeWithoutGrid);
  virtual int GetGrid(const std::string& gridName);
  virtual int GetGridOneOf3(const std::string& name1, const std::string& name2, const std::string& name3);
  virtual int GetGridOneOf4(const std::string& name1, const std::string& name2, const std::string& name3,
                            const std::string& name4);
  virtual void RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levelCount,
                            const std::string& internalName, int writeCode, std::int64_t firstRow,
                            std::int64_t lastRow);
  virtual void ReleaseGrid(int index);
  // Whether the grids this object registers include name under the provider
  // as: the set-up object and the meteorological inputs provide whatever they
  // register (gridProvider); a sub-model what its table provides.
  virtual bool ProvidesGrid(const std::string& gridName, takengrids::Provider as) const {
    (void)gridName;
    return as == gridProvider;
  }
  takengrids::Provider gridProvider = takengrids::Provider::kNone;
  // The standard grids by meaning (see standardgrid); null before the set-up
  // has read them.
  takengrids::GridView ZoneGrid() const;
  takengrids::GridView ElevationGrid() const;
  const std::string& ZoneGridFile() const;  // empty without a grid table
  // The matrix of a registered grid, read-only: FindGridMatrix gives null
  // when there is none, GetGridMatrix ends with 33 (GetGrid). A sub-model
  // writes only into grids its table declares written (its own, or taken with
  // Use::kWritesInPlace), so a look-up by name hands no writable matrix.
  takengrids::GridView FindGridMatrix(const std::string& gridName);
  takengrids::GridView GetGridMatrix(const std::string& gridName);
  // Sets cellAreaWeights to the grid of the cells' area shares (null when
  // there is none).
  void LookUpCellAreaWeights();
  // What every object sees of entry i (1 .. kGridTableLimit - 1) of the table
  // of named grids: its matrix and stack read-only (null where it holds
  // none), its levels, file and internal name, whether it is free,
  // whether an output code asks for it, the rows it was registered with and
  // the name it was last written under as a state grid. The writable table is the base's
  // (GridTableDoor); a sub-model writes only what its own table declares.
  bool HasGridTable() const { return gridTable != nullptr; }  // false before the set-up hands it out
  takengrids::GridView TableGrid(int i) const;
  takengrids::StackView TableStack(int i) const;
  int TableLevels(int i) const;
  const std::string& EntryFileName(int i) const;
  const std::string& TableName(int i) const;
  bool TableEntryFree(int i) const;
  bool TableEntryHasOutput(int i) const;
  std::pair<std::int64_t, std::int64_t> TableRows(int i) const;
  const std::string& EntryStateFileName(int i) const;
  // The writable matrix or stack of an entry this object registered itself
  // (null where it holds none); ends with 33 naming the entry for another's.
  double** OwnTableGrid(int i);
  double*** OwnTableStack(int i);
  // OutputGrid of entry index with values standing in for its grid while it
  // is written (a sum over sub-steps written under the grid's name).
  void OutputGridValues(int index, double** values, int ownCellsOnly, int suppressPeriodOutput);

  // ---- control-file readers ----
  [[noreturn]] virtual void ControlFileError(const std::string& what, const std::string& where);
  [[noreturn]] virtual void WriteError(const std::string& fileName, int n);
  [[noreturn]] virtual void ReadError(const std::string& fileName, int n);
  // A count that its section cannot hold: "FATAL: error in control file,
  // <section>: <what> (given: <count>)", thrown as code.
  [[noreturn]] void CountError(const std::string& section, const std::string& what, long long count,
                               int code = kControlFileError);
  // A failed allocation caught in a constructor: logs "memory allocation
  // error in" this object and returns kMemoryError for the error argument.
  int MemoryErrorCode();
  // Runs a constructor's set-up step for its error argument: the int code the
  // step throws, 0 when it returns. Any other exception gets a FATAL entry
  // naming this object, then kMemoryError for a failed allocation and
  // kOtherException for the rest, or otherCode for both when it is given
  // (the fixed code of a set-up that does not tell them apart).
  template <class Step>
  int ConstructionErrorCode(Step&& step, int otherCode = 0) {
    try {
      step();
    } catch (int code) {
      return code;
    } catch (const std::bad_alloc&) {
      const int code = MemoryErrorCode();
      return otherCode != 0 ? otherCode : code;
    } catch (const std::exception& e) {
      return OtherExceptionCode(e.what(), otherCode);
    } catch (...) {
      return OtherExceptionCode("", otherCode);
    }
    return 0;
  }
  // Logs an unexpected failure of this object's set-up; otherCode, or kOtherException when 0.
  int OtherExceptionCode(const std::string& what, int otherCode);
  // Read one value with a scanf format ("%d", "%ld", "%lf", "%s") from the start
  // of the next line; the rest of the line goes into rest. 17 when missing.
  virtual int ReadValue(std::FILE* file, const char* format, int* value, const std::string& description,
                        std::string& rest);
  virtual int ReadValue(std::FILE* file, const char* format, long* value, const std::string& description,
                        std::string& rest);
  virtual int ReadValue(std::FILE* file, const char* format, double* value, const std::string& description,
                        std::string& rest);
  virtual int ReadValue(std::FILE* file, const char* format, std::string* value, const std::string& description,
                        std::string& rest);
  virtual int ReadValue2(std::FILE* file, const char* format, double* first, double* second,
                         const std::string& description, std::string& rest);
  virtual int ReadValue2(std::FILE* file, const char* format, int* first, int* second,
                         const std::string& description, std::string& rest);
  virtual bool FindSection(const std::string& sectionName, bool mandatory);
  // A whole number read as ReadValue reads one, where the file need not hold
  // one: 1 when read, 0 when the next word is no number, EOF at the end of the
  // file; digits beyond an int end the set-up as in ReadValue.
  int ScanWholeValue(std::FILE* file, int* value, const std::string& description);
  // Ends the set-up with kControlFileError for a whole number beyond T (its
  // digits as given), named by the value's description.
  template <class T>
  [[noreturn]] void RefuseOutOfRange(const std::string& description, const std::string& digits);
  // Ends the set-up with kControlFileError unless value * scale, a read
  // number that is turned into the whole number T, lies within T; line names
  // the control-file line and its value in the FATAL entry.
  template <class T>
  void RequireWholeRange(double value, double scale, const std::string& line);

  // ---- running statistics ----
  virtual void ResetStatistics(double nodataThreshold);
  virtual void AddStatistics(double x, double w);
  // AddStatistics(x[c], w ? w[c] : 1) for c = from..to, in that order, with the sums held in registers.
  void AddStatisticsOfRow(const double* x, const double* w, int from, int to);
  virtual void GetStatistics(double& weightSum, double& minimum, double& maximum, double& sum, double& mean,
                             double& standardDeviation);

  // ---- grid and stack files (grids/) ----
  virtual void ReadGrid(const std::string& fileName, Matrix& grid, const GridReadOptions& options);
  virtual int ReadStack(const std::string& fileName, Stack& stack, bool keepWholeOnRoot);
  virtual void WriteStack(const std::string& fileName, double*** stack, int levelCount, const GridFormats& formats);
  virtual void WriteGridUnmasked(const std::string& fileName, double** grid, const GridFormats& formats);
  virtual void WriteGrid(const std::string& fileName, double** grid, const GridFormats& formats);
  // A text grid of this process's cells (domain.IsOwnCell), every other cell
  // nodata, masked or not as WriteGrid and WriteGridUnmasked: the grid the
  // copy of the own cells would hold, written without making it. Every row of
  // the grid must be present.
  void WriteOwnCellsAscii(const std::string& fileName, double** grid, bool masked);
  // The formats of the output settings (WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids).
  GridFormats OutputFormats() const { return {writeAsciiGrids != 0, writeDoubleGrids != 0, writeNetcdfGrids != 0}; }
  virtual void OutputStack(int index, int unused);
  virtual void OutputGrid(int index, int ownCellsOnly, int suppressPeriodOutput);
  // Puts directory in front of name unless name begins with "/" or "~".
  void PrependDirectory(const std::string* directory, std::string& fileName) const;
  // The name under which a file of the end state (the storage content file,
  // a grid or stack written under its own name) is written: fileName as
  // given (the output directory is put in front of it as of any output), with
  // the temporary suffix of the application's state commit, which renames it
  // onto fileName once the whole state is written. fileName itself without a
  // state commit (an object run on its own).
  // A name whose temporary name would exceed the file system's limit of a
  // name's length is refused, saying so (kGridCreateError for a grid or
  // stack, kStorageFileOpenError for the storage content file).
  std::string EndStateName(const std::string& fileName, StateCommit::Writer writer) const;
  // That refusal alone, for a name of the end state checked at the set-up.
  void CheckStateNameFits(const std::string& fileName, StateCommit::Writer writer) const;
  // Marks a registered grid or stack as part of the state a continued run
  // reads: the output under its own name then goes through the state commit
  // (every other grid reaches its name when it is written).
  void MarkStateGrid(int index);
  // Writes this object's section of the storage content file by write. In
  // the tear-down a failed write (an int code, its FATAL entry logged) must
  // not skip the rest of the object's end work, whose exchanges the other
  // processes wait for: the code goes to the application's state commit,
  // which ends the run with it on every process and keeps the old state.
  // Once a write of the end state has failed on this process, write is not
  // called (the state is not saved anyway). Without a state commit the code
  // is thrown.
  template <class Write>
  void WriteEndState(Write&& write) {
    if (!stateCommit) {
      write();
      return;
    }
    if (stateCommit->Failed()) return;
    try {
      write();
    } catch (int code) {
      stateCommit->Fail(code);
    }
  }
  void SetRegridGeometry(double x, double y, double cellSize, double** mask);

  // ---- exchange between processes (grids/exchange.cpp) ----
  // Grids and stacks are addressed by their grid-table index; a matrix or
  // stack given directly takes the place of the entry's. With one process the
  // row-strip and halo operations do nothing and a copy is the own cells of
  // the whole raster (nodata elsewhere).
  void MPIScatterGrid(int index, double** grid);
  void MPIGatherGrid(int index, double** grid);
  Matrix MPIGatherGridCopy(int index, double** grid);
  void MPIGatherStack(int index, double*** stack);
  Stack MPIGatherStackCopy(int index, double*** stack);
  void MPIScatterStack(int index, double*** stack, int levelCount);
  void MPIExchangeStrips(int index, double** grid);
  // levelCount: the stack's last level when no grid-table entry gives it.
  void MPIExchangeStackStrips(int index, double*** stack, int levelCount = 0);
  void MPIPostReceives(int index, double** grid);
  void MPIPostSends(int index, double** grid);
  void MPIWaitAll(int index);
  void MPIReduceZoneRecords(zonerecord* records, int highestIndex, bool withCellWeights);
  void MPIBcastZoneRecords(zonerecord* records, int highestIndex);
  void MPIGatherValidCells(int valueIndex, int maskIndex, const std::vector<long>& counts, double** target);
  void MPIScatterValidCells(int valueIndex, int maskIndex, const std::vector<long>& counts);
  // Process 0 hands every process the path, format code and header values
  // 1..headerCount of a file it has opened (grid and stack readers).
  void MPIShareFileHeader(std::string& path, long& formatCode, int headerCount);
  // Row strips move only with several processes once "MPIRegions" and "MPIHelper" are set.
  bool RowStripsActive() const;
  // The matrix or stack given, else the entry's.
  double** ExchangeGrid(int index, double** grid) const;
  double*** ExchangeStack(int index, double*** stack) const;

  // ---- response units of the spin-up mode ----
  // Gathers the values of fields in the units' master cells onto every process
  // (every process calls it, with the same fields); then CopyFromUnitMaster
  // gives a cell that is no master its unit's values (a FATAL entry and 1030
  // for a unit without a master cell).
  void GatherUnitMasters(const std::vector<UnitField>& fields);
  void CopyFromUnitMaster(int r, int c, const std::vector<UnitField>& fields);
  // The copy of a step: GatherUnitMasters, then every own cell of a zone
  // (zones: the sub-model's zone grid; every cell when null) whose unit
  // (hruGrid) has its master elsewhere (nodata in masterHruGrid) takes its
  // values; a cell of no unit (nodata in hruGrid) has none to take and ends
  // the run (CopyFromUnitMaster). Nothing without units.
  void CopyUnitMasters(const std::vector<UnitField>& fields, const double* const* zones = nullptr);

  virtual double InterpolateLinear(double x0, double y0, double x1, double y1, double x);
  virtual void SetInitialized(int flag) { initialized = flag; }
  virtual void DeleteModule();

  // ---- fields ----
  int outputListCount = 0;
  int* outputList = nullptr;
  double minToIntEnd = 0;  // minutes from the hour stamp of a meteorological record to the end of its step
  std::string workBuffer;
  std::string sectionBuffer;
  std::string controlFilePath;
  CFile controlFile;
  double statWeight = 0, statMin = 0, statMax = 0, statSum = 0, statSumSquares = 0, statNodata = 0;
  bool statCounted = false;  // a value has been counted since the reset
  // The raster geometry, own rows, zone and region tables and the division
  // among processes, made by the set-up object.
  const Domain& domain;
  // The zone table this object works with: the Domain's, or the soil model's
  // for the objects that take it (not owned; set by StoreSetupValues).
  ZoneTable zoneTable;
  double** cellAreaWeights = nullptr;
  double regridX = 9999, regridY = 9999, regridCellSize = 9999;
  double** regridMask = nullptr;
  double gifFactorLow = 0, gifExponentLow = 0, gifFactorHigh = 0, gifExponentHigh = 0;
  int gifClassLimit = 0;
  double gridHeader[13] = {};  // index 1..12
  std::int64_t currentHour = 0, currentDay = 0, currentMonth = 0, currentYear = 0;
  std::int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
  std::int64_t endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
  static constexpr std::int64_t yearWeight = kYearWeight, monthWeight = kMonthWeight, dayWeight = kDayWeight,
                                hourWeight = kHourWeight;
  std::int64_t endKey = 0;
  std::vector<landuseentry>* landuseTable = nullptr;
  std::vector<multilayerlanduseentry>* multilayerLanduseTable = nullptr;
  std::vector<soilentry>* soilTable = nullptr;
  unsigned char writeAsciiGrids = 0, writeDoubleGrids = 0, writeNetcdfGrids = 0;
  const std::string* defaultOutputDirectory = nullptr;
  const std::string* initialStateDirectory = nullptr;
  // Requests of the three-call halo exchange (MPIPostReceives .. MPIWaitAll).
  std::unique_ptr<parallel::RequestList> requests;
  int requestCount = 0;
  int hruMode = 0;
  std::vector<hruentry>* hruList = nullptr;
  const double* const* hruGrid = nullptr;  // taken: read-only
  const double* const* masterHruGrid = nullptr;
  UnitMasterValues unitMasters;
  int logInterval = 1;
  std::unique_ptr<ncgridwriter> ncWriter;
  std::unique_ptr<ncgridreader> ncReader;
  // The application's hand-over of the files of the end state (not owned;
  // null when the object runs without an application).
  StateCommit* stateCommit = nullptr;

  // The progress line of a step (WriteProgressEntry).
  void LogProgressLine(const std::string& label, const Date& date, std::string_view tail,
                       std::string_view suffix = {});
  // The text of the last progress line, kept for its buffer.
  std::string progressLine;

  Date CurrentDate() const { return MakeDate(currentHour, currentDay, currentMonth, currentYear); }
  Date StartDate() const { return MakeDate(startHour, startDay, startMonth, startYear); }
  void SetCurrentDate(const Date& date) {
    currentHour = date.hour;
    currentDay = date.day;
    currentMonth = date.month;
    currentYear = date.year;
  }

  // Date key of a date: year*93000 + month*7750 + day*250 + hour.
  static std::int64_t DateKey(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    return year * yearWeight + month * monthWeight + day * dayWeight + hour * hourWeight;
  }

 private:
  // The writable matrix of a registered grid (null when there is none), for
  // the base alone: the set-up object, the sub-models' common set-up, and the
  // two parts of a step that write a grid their owner declares written: the
  // precipitation correction (the meteorological input's precipitation) and
  // a routing subbasin (the lake ponding and the lake input of the routing's
  // table).
  friend class defaultini;
  friend class teilmodellklasse;
  friend class precicorrclass;
  friend class routingclass;
  friend class meteointerpol;
  friend struct GridTableDoor;
  double** FindWritableGridMatrix(const std::string& gridName);
  double** GetWritableGridMatrix(const std::string& gridName);  // 33 when there is none (GetGrid)
  double** WritableStandardGrid(int entry) const;  // null before the set-up has read it
  gridtableentry* gridTable = nullptr;

  template <class T>
  int ReadTyped(std::FILE* file, T* value, const std::string& description, std::string& rest);
  void WarnOfDecimalComma(std::FILE* file, long start, long afterNumber, const std::string& rest,
                          const std::string& description);
  template <class T>
  int ScanPair(std::FILE* file, T* first, T* second, const std::string& description);
  [[noreturn]] void GridNotFound(const std::vector<std::string>& names);
};

// Counts announced before what they count: the lines with anything on them
// from the current position of file (the rest of the current line counts as
// one) up to the next section header (a line whose first character other
// than blanks is "[") or the end of the file. The position is kept. A count
// of items that take at least a line each can announce no more.
long ValueLinesInSection(std::FILE* file);

// The values of a key with one number per listed item ahead of free text:
// the next line of file with anything on it, going on over the lines after
// it while numbers are missing and the next line with anything on it begins
// with a number (a long line may wrap). Every line taken is consumed whole;
// a line that begins with anything else (a key, a section header) is left
// for the next reader.
struct valueline {
  std::vector<double> values;  // the leading numbers (C locale), at most the count asked for
  std::string text;            // the lines taken, without line ends and trailing blanks, joined by " / "
  bool endsEarly = false;      // the lines end before the count (rather than at a word that is no number)
  std::size_t leftOver = 0;    // numbers beyond the count on the last line taken, when the list went on to it
  bool Complete(std::size_t count) const { return values.size() == count; }
  // For the FATAL entry of values that end early: that the line of key
  // holds only values.size() of its count values, and the line itself.
  std::string Shortfall(const std::string& key, std::size_t count) const;
};
valueline ReadValueLine(std::FILE* file, std::size_t count);

// Puts directory (when given) in front of fileName unless fileName begins
// with "/" or "~"; no separator is inserted.
void PrependDirectoryTo(const std::string* directory, std::string& fileName);

// Tokens of text at any of the delimiter characters; quoted tokens stay whole.
// Appends to list and returns its new length.
int SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& list);
// Offset of the first occurrence of pattern; 0 when absent or at the start.
std::size_t SubstringOffset(const std::string& text, const std::string& pattern);
// Cuts text to its characters start..start+length (inclusive); returns it.
std::string& SubstringInPlace(std::string& text, long start, long length);
