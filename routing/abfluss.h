// The discharge routing ([routing_model]): the routing network of routing
// subbasins (TG) with their channels (OL, SUMTRIB), inflows (ZL),
// abstractions (AL) and reservoirs (SP), read from the routing descriptions
// of the section; per step the runoff of the subbasins routed through it in
// description order, the routed-discharge statistics and the comparison with
// observed discharge. It configures and routes on MPI process 0 only; on the
// other processes it exists with switch 0.
//
// Section: after the switch and the time step, line 3 the table settings
// (smallest and largest specific discharge [l/s/km2], intervals, sub-intervals
// of a step), line 4 the statistics file and code, line 5 the observed-
// discharge file, line 6 the number N of column descriptors, N lines of
// "subbasin code, column", the offset of the fit sums in steps, then the
// routing descriptions (routing/abfluss_network.cpp).
// Reads also the third value of [output_interval] (the unit of the
// statistics), [lake_model] (routing/abfluss_lakes.cpp) and the rule
// sections of the reservoirs and abstractions,
// "[abstraction_rule_reservoir_<code>]" and "[abstraction_rule_abstraction_<code>]".
//
// Grids taken and provided: ExchangeTable (routing/abfluss_lakes.cpp): with
// the lake model on, the lake grids that it exchanges between the processes
// and its routing subbasins hand to their reservoirs. Per step it takes `Qg` (mm per step per subbasin and tracer)
// from the soil model or the surface routing.
//
// Files: the statistics of routed discharge (with the goodness-of-fit blocks
// at the end), the tracer statistics, the "wq_table"/"wq_tabZL" tables of
// every channel (routing/routingclass_tables.cpp), the reservoir tables and
// the lakes' "W_V_Table_<code>.dat" (routing/spclass.cpp), the abstraction
// tables (routing/alclass.cpp), the "[routing_model]" section of the storage
// content file (routing/abfluss_state.cpp, written at the end, read at the
// start); reads the observed discharge, the inflow series and the series of
// "from_file" abstractions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/errorcodes.h"
#include "app/teilmod.h"
#include "grids/routstat.h"
#include "grids/timeser.h"
#include "routing/description.h"
#include "routing/routingclass.h"

struct stattableentry;
struct tracerentry;

// The routing-target table: the tributary subbasins in reading order (from
// entry 1, a 0 after the last), per subbasin the subbasin whose routing
// subbasin receives it, and per subbasin the number of its own routing
// subbasin (0: none).
struct routingtargettable {
  std::vector<int> tributaryOrder;
  std::vector<int> downstreamIndex;
  std::vector<int> routingIndex;
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  // soilZones: the soil model's zone table in place of the set-up's; the
  // start date of the model time in place of the end date; soilStorageReadCode:
  // the soil model's storageReadCode. A code thrown on the way is returned in
  // error (103 for any other exception).
  abflussmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                      const std::string& sectionName, const SubModelSetup& setup, const ZoneTable& soilZones,
                      const Date& start, int tracerCount, tracerentry* tracerTable, int soilStorageReadCode);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<abflussmodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "routing/abfluss_lakes.cpp", takengrids::Views(ExchangeTable())}};
  }
  // Per tracer the decay factors of a step and of a sub-interval and the
  // concentration statistic (no grids).
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  // Routes the step on process 0 (routing/abfluss_step.cpp).
  void RunTimeStep(const Date& date) override;

  // Occurrences of pattern in text, overlapping ones included.
  virtual int CountOccurrences(const std::string& text, const std::string& pattern);
  // "[routing_model]" of the storage content file (routing/abfluss_state.cpp):
  // keeps the name (the final state is written under it; none: "storage.ftz")
  // and, unless the read code is 0, 2 or 4, reads the state of every routing
  // subbasin from it, the initial-state directory in front (64, 71), and
  // with the irrigation linked the section "[irrigation_offers]" after it:
  // what the rivers and reservoirs offer the next step's irrigation (a file
  // without it: a WARNING, no offer in the first step).
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  // On every process after ReadStorageContent: the lake cells get the levels
  // of the lakes' contents read (a read code that reads the state).
  void HandOutReadLakeLevels(int readCode);
  // Creates (truncates) the file, the default output directory in front, and
  // writes the section (and the offers); a file that cannot be written ends
  // the run (18).
  virtual void WriteStorageContent();
  std::vector<double*> IrrigationOfferRows();
  void ReadIrrigationOffers(std::FILE* file, const std::string& path);
  // A stored value that differs from the model's: FATAL with both values, 72.
  // The routing's own reading compares codes and indices only, so it never
  // calls this.
  [[noreturn]] void StorageValueError(const std::string& valueName, double expected, double stored);
  // Links the internal inflows to their abstractions and fills the channels
  // by the initial passes (routing/abfluss_step.cpp).
  virtual void InitRouting();
  // While active: keeps the runoff array and sizes the inputs; null ends the
  // set-up with FATAL and 43.
  virtual void SetQg(takengrids::GridView qg);
  virtual void SetRiverTable(rivertableentry* table);
  // Null while off.
  virtual routingtargettable* GetRoutingTarget() { return moduleSwitch > 0 ? &routingTarget : nullptr; }
  virtual double** GetAbfrel() { return moduleSwitch > 0 ? abfrel.data() : nullptr; }
  // While active sets the unit of the statistics; returns whether active.
  virtual int SetOutputUnit(int unit);
  virtual void SetIrrigationDemand(zonerecord* demand);
  // An irrigation that [SpinUp] 1 switches off asks for nothing, yet the run
  // that continues the spin-up's state irrigates: the state then holds the
  // section "[irrigation_offers]" all the same (no offer).
  void KeepIrrigationOffers(bool keep) { offersWithoutDemand = keep; }
  virtual double** GetMaxIrrig() { return moduleSwitch > 0 ? maxirrig.data() : nullptr; }
  virtual double** GetMaxIrrigFromReservoirs() { return moduleSwitch > 0 ? maxirrigFromReservoirs.data() : nullptr; }
  virtual void FlushBuffers();
  // Whether the lakes of "lake_codes" take part, and the read code of their
  // content ([lake_model]: switch, three lines of other models, readgrids).
  virtual void ReadLakeSettings(const std::string& sectionName);
  // Called on every process whether the routing is on or off: the lake grids,
  // each process's count of lake cells and the first levels handed out
  // (routing/abfluss_lakes.cpp).
  virtual void InitLakeModel(bool interceptionBeforeSnow);

  // Flow index of a subbasin code (0 for a code without subbasin).
  int SubbasinIndex(int code) const;
  // Record i of the zone table (an empty record without a table).
  zonerecord Zone(int i) const { return zoneTable.zones ? zoneTable.zones[i] : zonerecord{}; }
  // Number of flows: subbasins and inflows.
  int FlowCount() const { return zoneTable.zoneCount + totalZL; }

  // ---- configuration ----
  int configuredSwitch = 0;  // process 0: 1; elsewhere the switch as configured
  int initFromObserved = 0;
  int totalOL = 0, totalZL = 0, totalAL = 0, totalSP = 0, totalTrib = 0, totalContinuations = 0;
  std::string qstatFileName, observedFileName;
  int nColumnDescriptors = 0;
  int qstatCode = 0;
  int rsquareOffset = 0;
  double qMin = 0, qMax = 0, nIntervals = 0;  // l/s/km2, l/s/km2, table intervals
  int subIntervals = 0;
  int outputUnit = 0;  // 0 mm per subbasin, 1 m3/s
  int soilStorageReadCode = 0;
  std::string storageFileName;
  stattableentry* statisticsTable = nullptr;
  int statisticsTableCount = 0;
  int statisticsEntry = 0;

  // ---- the network ----
  int nRoutings = 0;
  std::vector<std::unique_ptr<routingclass>> routings;  // 1..nRoutings, description order
  routingtargettable routingTarget;
  // [0] area shares by subbasin (entry 0 the total area in km2), [1] area factors.
  Matrix abfrel;
  int maxStorageElements = 0;
  reservoirstatemap reservoirStates;
  subbasinflagmap subbasinFlags;

  // ---- inputs and flows of a step ----
  takengrids::GridView Qg = nullptr;  // [tracer][subbasin], mm per step (water), concentrations; read only
  Matrix flowInputs;      // [tracer][flow index]
  Stack subFlow;          // [tracer][sub-interval][flow index]
  cascadetable cascade;   // [tracer][flow index] -> the channel member's queue
  zonerecord* irrigationDemand = nullptr;
  bool offersWithoutDemand = false;
  Matrix maxirrig, maxirrigFromReservoirs;  // [tracer][subbasin]
  std::vector<double> irrigationWork;       // per subbasin
  rivertableentry* riverTable = nullptr;

  // ---- statistics and observed discharge ----
  std::vector<zonerecord> statisticZones;  // the routing's own copy of the zone table
  zonerecord* statisticZoneArray = nullptr;
  std::unique_ptr<routstatistic> routedStatistic;
  std::unique_ptr<timeseriesfile> observedFile;
  Matrix observedWindow;  // rows 0..20 (time shifts -10..+10), columns 1..nObservedColumns; empty without a file
  Date observedDate;      // of the reader's row
  std::vector<int> observedColumn;    // per subbasin; 0 = none
  int observedState = 0;              // 10 without a file; else the number of times the data ended
  int nObservedColumns = 0;
  int stepCount = 0;
  FitSums fitSumsLin, fitSumsLog;
  // Per subbasin: the factor from mm per step to the unit of the statistics
  // (1 for mm, else to m3/s) and back (for observed discharge).
  std::vector<double> rateFactor, observedDepthFactor;
  // Dates of the window's rows (zeros for a row read past the end of the data).
  std::array<Date, 21> observedRowDates{};
  bool observedDateWarned = false;
  // The observed file holds no row of the start date: nothing is compared.
  bool observedStartMissing = false;
  // Per tracer 1..tracerCount: the decay factor of one sub-interval.
  std::vector<double> tracerSubIntervalDecay;

  // ---- lakes (routing/abfluss_lakes.cpp) ----
  int lakeModelOn = 0;
  bool interceptionFirst = false;
  Matrix precOnLakes;
  int precOnLakesIndex = 0;
  // Indices of the lake grids in the table of named grids (0: none).
  int lakeCodesIndex = 0, pondingIndex = 0, lakeTranspirationIndex = 0, lakeQDownExtIndex = 0,
      lakeBaseflowIndex = 0, lakeInputIndex = 0;
  std::vector<int> lakeTracerIndex;       // per tracer 1..tracerCount
  std::vector<long> lakeCellsPerMPIRank;  // per process, one entry more

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  void Construct(int count, tracerentry* table);
  void AllocateTables();
  void RegisterPrecipitationOnLakes();
  void CompleteRoutingSubbasins();
  void CreateStatistics();
  void ReadOutputUnit();

  // ---- section head and the routing descriptions (routing/abfluss_network.cpp) ----
  // The next line of the control file that holds more than blanks; false at
  // the end of the file.
  bool NextValueLine(std::string& line);
  void ReadSectionHead();
  void ReadColumnDescriptors();
  void CountDescriptions();
  void ParseDescriptions();
  void ParseDescription(const std::string& text);
  void ParseTributaries(routing::DescriptionReader& reader, routingclass& sub, int tgIndex, int& entry,
                        int count);
  void ParseSummedTributaries(routing::DescriptionReader& reader, routingclass& sub, int tgIndex, int& entry,
                              int count);
  void ParseInflows(routing::DescriptionReader& reader, routingclass& sub, int& entry, int count);
  void ParseAbstractionsAndReservoirs(const std::string& text, routingclass& sub, int& entry, int count,
                                      const char* keyword);
  std::array<double, 10> ReadChannelValues(routing::DescriptionReader& reader, const std::string& entryName);
  int ReadCode(routing::DescriptionReader& reader, const std::string& entryName);
  // The subbasin index of a tributary code; 41 for a code without subbasin or
  // one equal to the TG code.
  int TributaryIndex(int code, int entry, bool finalLineFeed);
  // The first entry of tributaryOrder from 1 on that holds no subbasin.
  std::size_t FirstFreeTributary() const;
  // Enters subbasin index as a tributary of the routing subbasin tgIndex at
  // position at of tributaryOrder; a subbasin entered before ends the set-up (41).
  void AddTributary(std::size_t at, int index, int tgIndex, const std::string& entryName);
  // Two abstractions of one code end the set-up (17).
  void CheckAbstractionCodes(const routingclass& sub);
  // A network that routes a subbasin back into itself ends the set-up (41).
  void CheckForCycles();
  [[noreturn]] void DescriptionError(const std::string& entryName, const std::string& what,
                                     int code = kControlFileError);
  // FATAL about the description being parsed as a whole, 41.
  [[noreturn]] void NetworkError(const std::string& what);
  [[noreturn]] void HeadValueError(const std::string& label, const std::string& line);

  // Warns about a routing subbasin described before one that drains into it.
  void WarnAboutDescriptionOrder();

  // ---- observed discharge (routing/abfluss_observed.cpp) ----
  void OpenObservedDischarge();
  void CheckObservedColumns();
  void WarnOfFitsWithoutComparison() const;
  void SearchObservedStart();
  // The reader's current row into window row `row`, with its date.
  void ReadObservedRow(int row);

  // ---- lake cells (routing/abfluss_lakes.cpp) ----
  bool LakeCellsExchanged() const { return lakeModelOn != 0 && configuredSwitch > 0 && lakeCodesIndex > 0; }
  // Process 0 receives the lake cells of every grid the lakes read.
  void GatherLakeCells();
  // The levels and concentrations of the lake cells go back to their owners.
  void ScatterLakeCells();

  // ---- the step and the initial routing (routing/abfluss_step.cpp) ----
  // Process 0's part of the step: inputs, routing, irrigation, observed
  // discharge and statistics.
  void RouteStep(const Date& date);
  void ComputeUnitFactors();
  void LinkInternalInflows();
  // Passes of the initial routing: the sum over the routing subbasins of
  // their longest whole hours of travel at the smallest discharge, in steps.
  int InitialPassCount() const;
  void CopyInputsToSubIntervals();
  void PrepareIrrigationDemand();
  void PassIrrigationDownstream();
  void CompareWithObserved(const Date& date);
  void ShiftObservedWindow();
  void WriteStatistics(const Date& date);

  SubModelSetup routingSetup;  // the set-up with the zone table the routing works on
  std::string currentLine;     // the line that the second pass reads next
  int currentTgCode = -1;      // TG code of the description being parsed
  long descriptionsStart = 0;  // file position of the first description line
  std::vector<int> usedInflowCodes;
  // Where each subbasin (by index) was entered as a tributary, for the
  // message about a second channel.
  struct tributaryplace {
    int description = 0;
    std::string entryName;
  };
  std::vector<tributaryplace> tributaryPlace;
  // Where each abstraction code was given first.
  struct abstractionplace {
    int description = 0;
    int tgCode = 0;
    int entry = 0;
    bool internal = false;
  };
  std::map<int, abstractionplace> usedAbstractionCodes;
};
