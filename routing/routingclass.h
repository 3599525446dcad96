// One routing subbasin of the discharge routing (one TG entry of the routing
// description): its channels (OL: one tributary subbasin each; SUMTRIB: a
// list of subbasins; ZL: one inflow each), their water-level/discharge tables
// with sub-channels and storage elements, its abstractions (AL) and
// reservoirs (SP). It has no control-file section; the routing model creates
// it and hands it its entries. It lives on MPI process 0 only.
//
// Grids: registers none. With the lake model on it looks up the lake grids
// the routing model declares (abflussmodellklasse::ExchangeTable) and
// "PrecOnLakes" of the routing model, and hands them to the reservoirs.
//
// Files: "wq_table.<flow index>" (OL and SUMTRIB channels) and
// "wq_tabZL.<ZL code>" (inflow channels) in the working directory; its
// reservoirs and abstractions write their tables (routing/spclass.h,
// routing/alclass.h); its block of the storage content file
// (routing/routingclass_state.cpp).
//
// Reads the inflow series of its file inflows (ZL entries of mode "extern").
//
// Kernels (routing/wqtable.h): ManningVelocity, FillTableRows, TableRow,
// SubChannelCount, StorageDelay, StorageElementCount, RecessionFactor,
// RateToDepth / DepthToRate; (routing/cascade.h) TranslateSubChannel,
// StoreSubChannel, PeakOf: the step of a sub-channel.
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "app/modelobj.h"
#include "grids/timeser.h"
#include "routing/alclass.h"
#include "routing/cascade.h"
#include "routing/spclass.h"
#include "routing/wqtable.h"

struct SubModelSetup;
struct rivertableentry;
struct tracerentry;

// The observed discharge a channel may take in place of its input: the window
// of the routing model (row 10 the current step), the column of every
// subbasin (0: none) and the factor that turns a window value of a subbasin
// into mm per step.
struct observedlink {
  double* const* window = nullptr;
  const int* column = nullptr;
  const double* toDepth = nullptr;
};

// Inflow modes of a ZL entry.
inline constexpr int kInflowConstant = 1;
inline constexpr int kInflowIntern = 3;
inline constexpr int kInflowExtern = 4;

// The TG entry of a routing subbasin and what it takes of the routing model.
struct routingsubbasinsettings {
  int tgCode = 0;
  double area = 0;  // km2
  double areaFactor = 1;
  int nOL = 0, nTrib = 0, nContinuations = 0, nZL = 0, nAL = 0, nSP = 0;
  double dt = 0;  // minutes
  // [0]: area shares by flow index, entry 0 the basin's total area in km2;
  // [1]: area factors. Owned by the routing model.
  double** abfrel = nullptr;
  int nTracers = 0;
  tracerentry* tracers = nullptr;  // entries 1..nTracers
  int lakeModelOn = 0;
  int storageReadCode = 0;
  int subIntervals = 0;  // of a time step; the channel entries set it as well
  Date startDate;  // of the run's first step
};

class routingclass : public modelobject {
 public:
  // The code-to-index map, the number of subbasins, the raster, the row
  // ranges, the table of named grids and the directories come from setup
  // (the routing model's, with the soil model's zone table). A code thrown on
  // the way is returned in error (103 for any other exception).
  routingclass(int& error, diagstream* diag, const SubModelSetup& setup, const routingsubbasinsettings& settings);

  void DeleteModule() override;
  // The routing subbasin's block of "[routing_model]" in the storage content
  // file (routing/routingclass_state.cpp); reading compares the codes,
  // tracer numbers, flow indices and the reservoir count with the model (71).
  virtual void WriteStorageContent(std::FILE* file);
  virtual void ReadStorageContent(std::FILE* file, const std::string& fileName);
  virtual void SetIrrigationDemand(zonerecord* demand) { irrigationDemand = demand; }
  // Keeps the table; when there is one, every subbasin of an OL or SUMTRIB
  // channel gets the channel, the routing-subbasin index r, the channel's area,
  // its current inputs and the velocity of their table row.
  virtual void SetRiverTable(rivertableentry* table, int r);
  virtual int GetMaxStorageElements(int runningMaximum);
  // Row of channel i's table for a runoff q in mm per step.
  virtual int GetTableRow(int i, double q);
  // Largest of a[1..subIntervals]; a[1] with at most one sub-interval.
  virtual double GetPeakOfSubIntervals(const double* a);
  virtual double GetAbstractedAmount() { return abstractedAmount; }
  virtual double Product(double a, double b) { return a * b; }
  virtual double MixConcentration(double a, double b, double wa, double wb) {
    return routing::MixConcentration(a, b, wa, wb);
  }
  // a*b/(b-c); 0 when b equals c.
  virtual double ScaledRatio(double a, double b, double c) { return b == c ? 0.0 : a * b / (b - c); }
  // Reservoir entryNumber - nOL - nTrib - nZL - nAL: its code follows the next
  // "SP" of the description from the stream's position.
  virtual void SetSpeicherParams(std::FILE* controlFile, int entryNumber, std::istringstream& description,
                                 int subIntervals);
  // Every reservoir reads its rule section.
  virtual void ReadReservoirRules(std::FILE* controlFile);
  virtual void RegisterReservoirs(reservoirstatemap& map);
  virtual void RegisterReservoirSubbasin(subbasinflagmap& map);
  // 29 for a hydraulic connection to a code that no reservoir has.
  void CheckReservoirConnections(const reservoirstatemap& map) const;
  // The first outflow of every reservoir, for one step without inflow at the
  // start date, at most its volume in one step.
  virtual void InitReservoirOutflows();
  // Every abstraction of a rule mode reads its rule section.
  virtual void ReadAbstractionRules(std::FILE* controlFile);
  // The waiting rows of the abstraction and reservoir tables.
  virtual void FlushBuffers();
  // Abstraction entryNumber - nOL - nTrib - nZL: its code follows the next
  // "AL" of the description from the stream's position.
  virtual void SetAblaufModus(std::FILE* controlFile, int entryNumber, std::istringstream& description,
                              int subIntervals, const Date& start);
  // Channel i: the ten entry values (defaults for values <= 0), its table,
  // sub-channels and storage elements; members: for a SUMTRIB channel the
  // count followed by the codes. ownChannel 1 for OL and SUMTRIB, 0 for an
  // inflow. Returns the channel's number of storage elements.
  virtual int SetChannelParams(int i, int code, std::span<const int> members, int subIntervals,
                               int observedStart, const std::array<double, 10>& values, double qMin, double qMax,
                               double nIntervals, int ownChannel);
  // Channel shares from the subbasins' area shares; the area of the TG entry
  // gives way to that of the zone grid.
  virtual void CheckArea();
  virtual void WriteWQTables();
  virtual double ManningVelocity(double discharge, double width, double& depth, double& radius, double& velocity,
                                 double manning, double slopeRoot, double tolerance, int evaluationLimit) {
    return routing::ManningVelocity(discharge, width, depth, radius, velocity, manning, slopeRoot, tolerance,
                                    evaluationLimit);
  }
  virtual void SetIrrigationArrays(double** maxIrrigation, double** maxIrrigationFromReservoirs) {
    maxirrig = maxIrrigation;
    maxirrigFromReservoirs = maxIrrigationFromReservoirs;
  }
  virtual double RateToDepth(double rate, double areaKm2, double timeStep) {
    return routing::RateToDepth(rate, areaKm2, timeStep);
  }
  virtual double DepthToRate(double depth, double areaKm2, double timeStep) {
    return routing::DepthToRate(depth, areaKm2, timeStep);
  }

  // ---- the routing of a step (routing/routingclass_step.cpp) ----
  // Routes one step through the channels to the outlet; a zero date (the
  // initial routing) takes no irrigation, river loss or output row.
  virtual void RouteTimeStep(const Date& date);
  // Storages of every channel from the current input.
  virtual void InitChannelStorage();
  // Flows, discharge and velocity of every subbasin of a channel into the river table.
  virtual void UpdateRiverTable();

  // ---- inflows (routing/routingclass_inflows.cpp) ----
  // Inflow i - nOL - nTrib: its code and mode; a file inflow (mode 4) opens
  // its series and stands on the start date from file line startRow on, its
  // discharge in file column `column` (dates are columns 1..4) and the tracer
  // values in the columns after it.
  virtual void SetInflow(int i, int code, int mode, const std::string& fileName, int startRow, double constant,
                         int column, const Date& start);
  // The current row of every file inflow into inputs (water in mm per step
  // over the inflow channel's area); the readers move on by one row.
  virtual void ReadInflows(double** inputs, const Date& date);
  // Keeps the network's arrays and fills the queues of every channel member
  // from the inputs (or, starting from observed discharge, from that).
  virtual void SetFlowInputs(double** inputs, double*** subFlowTable, cascadetable& cascadeTable,
                             const observedlink& observed);

  // Flow index of a subbasin code (0 for a code without subbasin).
  int FlowIndex(int code) const;
  // f(flow index) for every member of channel i's list, then for the
  // channel's own subbasin.
  template <class F>
  void ForEachSubbasinOf(int i, F&& f) const {
    const std::vector<int>& members = tribList[i];
    for (std::size_t m = 1; m < members.size(); ++m) f(FlowIndex(members[m]));
    f(FlowIndex(channelCode[i]));
  }
  int ChannelCount() const { return nOL + nTrib + nZL; }
  bool IsInflowChannel(int i) const { return i > nOL + nTrib; }

  // ---- identity and counts ----
  int tgCode = 0;
  int nOL = 0, nTrib = 0, nZL = 0, nAL = 0, nSP = 0, nContinuations = 0;
  int nSubbasins = 0;
  int nTracers = 0;
  tracerentry* tracers = nullptr;
  double dt = 0;  // minutes
  int subIntervals = 0;
  double area = 0;  // km2
  double areaFactor = 1;
  int lakeModelOn = 0;
  int storageReadCode = 0;
  int initFromObserved = 0;
  double** abfrel = nullptr;

  // ---- per channel 0..ChannelCount() (entry 0: the TG itself) ----
  std::vector<int> channelCode;
  std::vector<std::vector<int>> tribList;  // SUMTRIB: count, then codes; empty otherwise
  std::vector<double> channelShare;        // nContinuations more entries
  std::vector<double> storConstMain, storConstFlood;  // k in h; after the table exp(-1/k)
  std::vector<double> widthMain, widthFlood, depthMain, manningMain, manningFlood, slopeRoot, channelLength,
      channelArea, logStep, qMin, qMax, nIntervals;
  std::vector<routing::wqtable> wqtab;

  // ---- inflows 1..nZL ----
  std::vector<int> zlCode, zlMode;
  std::vector<timeseriesfile> zlReader;
  std::vector<std::vector<double>> zlValue;  // per tracer, per inflow
  std::vector<int> zlColumn;                 // file column of the discharge (1-based, dates 1..4)
  Date rowDate;                              // of the last row read

  // ---- abstractions 1..nAL and reservoirs 1..nSP (element 0 unused) ----
  std::vector<int> alCode;
  std::vector<AL_class> abstractions;
  std::vector<int> spCode;
  std::vector<SP_class> reservoirs;
  double abstractedAmount = 0;
  Date startDate;  // of the run's first step

  // ---- links handed in later (not owned) ----
  // The flows, the irrigation maxima and (abfrel above) the area shares are
  // the routing model's own arrays, which this subbasin's step writes.
  double** flowInputs = nullptr;  // [tracer][flow index], mm per step
  double*** subFlow = nullptr;    // [tracer][sub-interval][flow index]
  cascadetable* cascade = nullptr;
  observedlink observed;
  rivertableentry* riverflow_table = nullptr;
  zonerecord* irrigationDemand = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;

  // Per tracer, sub-intervals 0..subIntervals: the current channel's input
  // and then its outflow, and the sums at the outlet (entry 0 the step's);
  // empty until channel 1 or the first AL or SP entry of a subbasin without
  // channels sizes them.
  std::vector<std::vector<double>> subOutflow, outletSum;
  // Scratch of the routing of a step, per tracer: [0] the decay over the
  // current delay, [1] the vector handed to abstractions and reservoirs,
  // [2] and [3] the weighted tracer sums of a summed channel.
  std::array<std::vector<double>, 4> scratch;
  // Per channel: its flow index and whether its subbasin's reservoir takes
  // the flow unrouted (set when the inputs are linked).
  std::vector<int> channelFlow;
  std::vector<unsigned char> unrouted;
  const subbasinflagmap* subbasinFlags = nullptr;
  // Per tracer the current channel's queue and input (rows of the above).
  std::vector<double*> queueRows;
  std::vector<const double*> inputRows;
  // The queues of the channel members, [tracer][position], per member in the
  // order SetFlowInputs made them.
  std::vector<std::vector<std::vector<double>>> queues;

 private:
  void AdoptSetup(const SubModelSetup& setup);
  void AllocateChannels();
  void CreateAbstractions();
  void CreateReservoirs();
  lakegrids FindLakeGrids();
  void AllocateSubOutflow(const char* failureText);
  void BuildTable(int i, const routing::ChannelParameters& p, const routing::TableSettings& settings,
                  double dischargeDivisor);
  // A table that cannot be routed: FATAL naming the routing subbasin and the
  // channel, code 17.
  [[noreturn]] void RejectChannel(int i, const std::string& reason);
  void WriteWQTable(int i);
  // Position of description behind the next keyword from the stream's
  // position, the code read there.
  int ReadEntryCode(std::istringstream& description, const char* keyword);
  // The observed discharge of subbasin e in mm per step, when the channels
  // take it in place of their input.
  bool ObservedInput(int e, double& value) const;
  void RouteChannel(int m, bool realStep);
  // The sub-channel lines of channel i in the storage content file.
  void WriteSubChannels(std::FILE* file, int i) const;
  // The abstractions (all but mode 8) of the outlet flow, the internal ones
  // handed to their inflows.
  void RouteAbstractions(const Date& date, bool realStep);
  // The outlet flow through the reservoirs of the routing subbasin, in order.
  void RouteReservoirs(const Date& date, bool realStep);
  // An internal abstraction's rate (m3/s) and the tracer values of its water
  // into its inflow.
  void FeedInternalInflow(const AL_class& al, const double* exchange);
  double SummedInputs(int m, int k, double& weightSum);
  void RunCascade(int m, int f);
  void WriteRiverEntry(int m, int e);
  // Inflow k's reader on file line startRow and then on the start date.
  void PositionInflow(int k, const std::string& fileName, int startRow, const Date& start);
  // Queues of every tracer for flow index e with n positions, filled with fill
  // (water) and the tracer inputs.
  void MakeQueue(int e, int n, const double* fill);
};
