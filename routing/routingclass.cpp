// The routing subbasin object: construction, its abstraction and reservoir
// entries, the shared reservoir maps, the river table and the teardown. The
// channel tables are in routingclass_tables.cpp.
#include "routing/routingclass.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/teilmod.h"
#include "routing/cascade.h"
#include "unsatzon/rivertable.h"

namespace {

// Sizes v to n zeroed entries; a failed allocation logs the numbered routing
// text and throws kMemoryError, as every allocation sized by a count does.
template <class T>
void Allocate(diagstream* diag, std::vector<T>& v, std::size_t n, int number) {
  // Clearing first makes resize zero every entry; without it, values from an earlier use would
  // remain.
  try {
    v.clear();
    v.resize(n);
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: routing: memory allocation error " << number << " " << "[end-entry]";
    throw kMemoryError;
  }
}

}  // namespace

// Builds the object in dependent steps: the zone table and the settings come first, because the
// counts, the tracer number and the step length size or fill all that follows. The work runs
// inside ConstructionErrorCode, whose result is handed to the caller through error, so the caller
// must check error before using the object.
routingclass::routingclass(int& error, diagstream* diag_, const SubModelSetup& setup,
                           const routingsubbasinsettings& s)
    : modelobject(diag_, setup) {
  error = ConstructionErrorCode([&] {
    name = "routingmodel";
    AdoptSetup(setup);
    tgCode = s.tgCode;
    area = s.area;
    areaFactor = s.areaFactor;
    nOL = s.nOL;
    nTrib = s.nTrib;
    nContinuations = s.nContinuations;
    nZL = s.nZL;
    nAL = s.nAL;
    nSP = s.nSP;
    dt = s.dt;
    abfrel = s.abfrel;
    nTracers = s.nTracers;
    tracers = s.tracers;
    lakeModelOn = s.lakeModelOn;
    storageReadCode = s.storageReadCode;
    subIntervals = s.subIntervals;
    startDate = s.startDate;
    // One entry more than there are tracers: index 0 is kept apart and tracers count from 1, as in
    // the other per-tracer arrays.
    for (auto& a : scratch) a.assign(static_cast<std::size_t>(nTracers) + 1, 0.0);
    queueRows.assign(static_cast<std::size_t>(nTracers) + 1, nullptr);
    inputRows.assign(static_cast<std::size_t>(nTracers) + 1, nullptr);

    AllocateChannels();
    // Slot 0 of the channel arrays stands for the routing subbasin itself, while the channels
    // count from 1. The slots exist only after AllocateChannels, and the share needs the zone
    // table taken over by AdoptSetup.
    storConstMain[0] = storConstFlood[0] = 0;
    channelCode[0] = tgCode;
    channelShare[0] = abfrel[0][FlowIndex(tgCode)];

    if (nZL > 0) {
      // Inflows are numbered from 1, so slot 0 stays unused; the same holds for abstractions and
      // reservoirs.
      const auto n = static_cast<std::size_t>(nZL) + 1;
      zlReader = std::vector<timeseriesfile>(n);
      zlCode.assign(n, 0);
      zlMode.assign(n, 0);
      zlColumn.assign(n, 0);
      // Indexed by tracer first and inflow second.
      zlValue.assign(static_cast<std::size_t>(nTracers) + 1, std::vector<double>(n, 0.0));
    }
    if (nAL > 0) CreateAbstractions();
    if (nSP > 0) CreateReservoirs();
  });
}

// The one place where the routing subbasin takes the routing model's zone
// table and grid table.
void routingclass::AdoptSetup(const SubModelSetup& setup) {
  zoneTable = setup.Zones();
  gridTable = setup.gridTable;
  nSubbasins = zoneTable.zoneCount;
}

int routingclass::FlowIndex(int code) const {
  // Index 0 is the answer for a code that the table cannot hold, so callers can use the result as
  // an array index without a range test. The test must come before the access, since the table
  // reaches only up to maxZoneCode.
  if (zoneTable.empty() || code < 0 || code > zoneTable.maxZoneCode) return 0;
  return zoneTable.zoneIndex[code];
}

void routingclass::AllocateChannels() {
  // Own channels, tributaries and inflows share one numbering, plus slot 0. With 2, 1 and 1 of
  // them n is 5, and 2 continuations raise channelShare to 7 entries.
  const auto n = static_cast<std::size_t>(nOL + nTrib + nZL) + 1;
  Allocate(diag, channelCode, n, 2);
  Allocate(diag, tribList, n, 2);
  // A negative count is raised to 0 first; converted to size_t as it stands, it would become a
  // huge size.
  Allocate(diag, channelShare, n + static_cast<std::size_t>(std::max(nContinuations, 0)), 3);
  // The last argument appears in the log text if the allocation fails and tells which array it
  // was, so each number should stay with its array.
  Allocate(diag, storConstMain, n, 0);
  Allocate(diag, storConstFlood, n, 1);
  Allocate(diag, widthMain, n, 4);
  Allocate(diag, widthFlood, n, 5);
  Allocate(diag, manningMain, n, 6);
  Allocate(diag, manningFlood, n, 7);
  Allocate(diag, depthMain, n, 8);
  Allocate(diag, slopeRoot, n, 9);
  Allocate(diag, channelLength, n, 10);
  Allocate(diag, channelArea, n, 11);
  Allocate(diag, logStep, n, 12);
  Allocate(diag, qMin, n, 13);
  Allocate(diag, qMax, n, 14);
  Allocate(diag, nIntervals, n, 15);
  Allocate(diag, wqtab, n, 16);
}

void routingclass::CreateAbstractions() {
  const auto n = static_cast<std::size_t>(nAL) + 1;
  alCode.assign(n, 0);
  // AL_class owns its series reader through a unique_ptr and cannot be copied, so the vector is
  // built from default objects and moved in; assign with a sample object would not compile.
  abstractions = std::vector<AL_class>(n);
  // Gives every abstraction the area, area factor and step length it needs to convert between
  // depth and rate. This has to come before its entry is read.
  for (int k = 1; k <= nAL; ++k)
    abstractions[k].SetParameters(diag, tracers, nTracers, tgCode, area, areaFactor, dt, defaultOutputDirectory,
                                  initialStateDirectory);
}

void routingclass::CreateReservoirs() {
  const auto n = static_cast<std::size_t>(nSP) + 1;
  spCode.assign(n, 0);
  reservoirs = std::vector<SP_class>(n);
  // One set-up record serves all reservoirs of the subbasin, since nothing in it depends on k.
  reservoirsetup rs;
  rs.diag = diag;
  rs.tracers = tracers;
  rs.nTracers = nTracers;
  rs.subbasinCode = tgCode;
  rs.gridTable = gridTable;
  rs.domain = &domain;
  rs.zones = zoneTable;
  rs.lakeModelOn = lakeModelOn;
  rs.defaultOutputDirectory = defaultOutputDirectory;
  rs.initialStateDirectory = initialStateDirectory;
  // The grids are looked up once and copied into each reservoir. Without the lake model no lookup
  // is made, so the lake grids need not exist then.
  const lakegrids grids = lakeModelOn ? FindLakeGrids() : lakegrids{};
  for (int k = 1; k <= nSP; ++k) {
    SP_class& reservoir = reservoirs[k];
    reservoir.SetParameters(rs);
    if (lakeModelOn) reservoir.lake = grids;
    reservoir.storageReadCode = storageReadCode;
  }
}

lakegrids routingclass::FindLakeGrids() {
  const auto grid = [this](const std::string& gridName) { return GetGridMatrix(gridName); };
  const auto optional = [this](const std::string& gridName) { return FindGridMatrix(gridName); };
  // The two grids written here: the routing's table declares the ponding
  // written in place and the lake input its own.
  const auto written = [this](const std::string& gridName) { return GetWritableGridMatrix(gridName); };
  // Collects the grids by name. The three kinds of lookup state how each is used: grid for those
  // read, optional for those that a model set-up may lack, and written for those changed here.
  lakegrids g;
  g.lakeCodes = grid("lake_codes");
  // The plain ponding grid is preferred; the one of the top layer is taken only when the first is
  // not in the table.
  g.ponding = FindGrid("ponding_storage", false) ? written("ponding_storage") : written("ponding_storage_top");
  g.maxPonding = grid("max_ponding_storage");
  g.zones = grid("zonegrid_soilmodel");
  g.elevation = grid("[elevation_model]");
  g.realTranspiration = grid("real_transpiration0");  // layer 0
  g.groundwaterExchange = optional("q_downext");
  g.baseflow = optional("baseflow");
  g.precipitationOnLakes = written("PrecOnLakes");
  // Slot 0 stays an empty field, because tracers count from 1.
  g.tracers.assign(static_cast<std::size_t>(nTracers) + 1, cellfield{});
  for (int t = 1; t <= nTracers; ++t) {
    const gridtableentry& e = gridTable[GetGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model")];
    // At most one of the two pointers is set: the single grid if there is one, otherwise the stack
    // of layers.
    g.tracers[t] = cellfield{e.grid, e.grid ? nullptr : e.stack};
  }
  return g;
}

// Gives both arrays one row per tracer, 0 to nTracers, with positions 1 to subIntervals.
// subIntervals must therefore be set before the call. The caller supplies the failure text, so
// that the log names the place that asked.
void routingclass::AllocateSubOutflow(const char* failureText) {
  try {
    const std::vector<double> row(static_cast<std::size_t>(subIntervals) + 1, 0.0);
    subOutflow.assign(static_cast<std::size_t>(nTracers) + 1, row);
    outletSum = subOutflow;
  } catch (const std::bad_alloc&) {
    *diag << failureText << "[end-entry]";
    throw kMemoryError;
  }
}

// Finds the keyword at or behind the stream's position and reads the whole number after it. On
// success the stream stands right behind the code, where the reading of the rest of the entry goes
// on. For "AL 7 (", the search with "AL" returns 7 and leaves " (" unread.
int routingclass::ReadEntryCode(std::istringstream& description, const char* keyword) {
  const std::string& text = description.str();
  const std::streamoff from = description.tellg();
  // tellg gives -1 on a failed stream; this is treated as a missing keyword and ends in the fatal
  // message below.
  const std::size_t at = from < 0 ? std::string::npos : text.find(keyword, static_cast<std::size_t>(from));
  int code = 0;
  if (at != std::string::npos) {
    description.clear();
    description.seekg(static_cast<std::streamoff>(at + std::char_traits<char>::length(keyword)));
    // Text that is no number falls through to the same message as a missing keyword.
    if (description >> code) return code;
  }
  *diag << "FATAL: error in control file, routing description of TG " << tgCode << ": no code (a whole number) behind "
        << "the next \"" << keyword << "\"" << "[end-entry]";
  throw kControlFileError;
}

void routingclass::SetAblaufModus(std::FILE* /*controlFile*/, int entryNumber, std::istringstream& description,
                                  int count, const Date& start) {
  const int code = ReadEntryCode(description, "AL");
  // entryNumber runs over all entries in the order channels, tributaries, inflows, abstractions,
  // reservoirs. With 2, 1 and 1 before them, entry 5 is abstraction 1.
  const int k = entryNumber - nOL - nTrib - nZL;
  // at() throws for a number beyond the counted abstractions instead of writing outside the
  // vector.
  alCode.at(k) = code;
  // Must precede the allocation below, which takes its row length from this member.
  subIntervals = count;
  // A subbasin without channels still needs the outflow arrays. The test for empty keeps them when
  // an earlier entry has already allocated them.
  if (ChannelCount() == 0 && subOutflow.empty())
    AllocateSubOutflow("FATAL: memory allocation error in SetAblaufModus()");
  abstractions.at(k).ReadEntry(code, description, start);
}

void routingclass::ReadAbstractionRules(std::FILE* controlFile) {
  // The abstractions must have read their entries before this, because the mode found there
  // decides whether a rule section is needed.
  for (int k = 1; k <= nAL; ++k) abstractions[k].ReadRules(controlFile);
}

void routingclass::SetSpeicherParams(std::FILE* /*controlFile*/, int entryNumber, std::istringstream& description,
                                     int count) {
  const int code = ReadEntryCode(description, "SP");
  // Reservoirs come last in the numbering, so the abstractions are subtracted as well.
  const int k = entryNumber - nOL - nTrib - nZL - nAL;
  spCode.at(k) = code;
  // Only the first entry of a subbasin without channels sets the count and the arrays, so that
  // both agree.
  if (ChannelCount() == 0 && subOutflow.empty()) {
    subIntervals = count;
    AllocateSubOutflow("FATAL: memory allocation error in SetSpeicherParams()\n");
  }
  SP_class& reservoir = reservoirs.at(k);
  // The order matters: the entry supplies the reservoir's data before the lake is set up, and the
  // content may be initialised from the cells before the level for storage[0] is written back to
  // them. Writing the level first would change the cells before they are read.
  reservoir.ReadEntry(code, description);
  reservoir.InitLake();
  reservoir.WriteOutputHeader();
  if (storageReadCode != 0) reservoir.InitContentFromCells();
  reservoir.WriteLevelToCells(reservoir.storage[0]);
}

void routingclass::ReadReservoirRules(std::FILE* controlFile) {
  for (int k = 1; k <= nSP; ++k) reservoirs[k].ReadRules(controlFile);
}

void routingclass::CheckReservoirConnections(const reservoirstatemap& map) const {
  for (int k = 1; k <= nSP; ++k) reservoirs[k].CheckConnection(map);
}

// The outflow before the first step: no inflow, and no abstractions, whose
// rule sections are read only after this (ReadAbstractionRules).
void routingclass::InitReservoirOutflows() {
  const Date& d = startDate;
  for (int k = 1; k <= nSP; ++k) {
    SP_class& reservoir = reservoirs[k];
    reservoir.outflow = reservoir.ComputeOutflow(cascade, nullptr, 0, d.year, d.month, 0.0, dt, d.day, d.hour);
    // The volume in m3 spread over a step of dt minutes, as m3/s: 36000 m3 and dt 60 give 10 m3/s.
    // The limit keeps the starting outflow from releasing more in one step than the reservoir
    // holds.
    const double volumeRate = reservoir.storage[0] / 60 / dt;
    if (reservoir.outflow > volumeRate) reservoir.outflow = volumeRate;
  }
}

void routingclass::FlushBuffers() {
  // Abstractions and reservoirs buffer their table rows, so both groups have to be flushed for the
  // files to be up to date.
  for (int k = 1; k <= nAL; ++k) abstractions[k].FlushOutput(1);
  for (int k = 1; k <= nSP; ++k) reservoirs[k].FlushOutput(1);
}

void routingclass::RegisterReservoirs(reservoirstatemap& map) {
  for (int k = 1; k <= nSP; ++k) reservoirs[k].RegisterState(map);
}

void routingclass::RegisterReservoirSubbasin(subbasinflagmap& map) {
  // Only the address is kept, so the map must outlive its use by this object. It is stored even
  // when there are no reservoirs.
  subbasinFlags = &map;
  // Only the last reservoir registers the flag, so there is one registration per subbasin however
  // many reservoirs it has.
  if (nSP > 0) reservoirs[nSP].RegisterSubbasinFlag(map);
}

void routingclass::SetRiverTable(rivertableentry* table, int r) {
  // A null table is stored too, which detaches the subbasin from an earlier one, and nothing is
  // written.
  riverflow_table = table;
  if (!table) return;
  // Inflow channels are left out: the loop ends with the tributaries, although the inflows
  // continue the same numbering.
  for (int i = 1; i <= nOL + nTrib; ++i)
    ForEachSubbasinOf(i, [&](int e) {
      // e is the table index of a subbasin belonging to channel i, so several entries can point to
      // one channel. The fields set here come before WriteRiverEntry, which completes the entry
      // for the same pair.
      rivertableentry& entry = table[e];
      entry.channel_index = i;
      entry.routing_index = r;
      entry.catchment_area = channelArea[i];
      WriteRiverEntry(i, e);
    });
}

int routingclass::GetMaxStorageElements(int runningMaximum) {
  // Passing the result on as the next subbasin's argument gives the maximum over several
  // subbasins; without channels the argument comes back unchanged.
  for (int i = 1; i <= ChannelCount(); ++i) runningMaximum = std::max(runningMaximum, wqtab[i].nElements);
  return runningMaximum;
}

double routingclass::GetPeakOfSubIntervals(const double* a) { return routing::PeakOf(a, subIntervals); }

void routingclass::DeleteModule() {
  *diag << " free memory TG " << tgCode;
  // Codes and member lists are logged while they are being released, so channelCode may be cleared
  // only after this loop.
  for (int i = 1; i <= ChannelCount(); ++i) {
    if (IsInflowChannel(i)) {
      *diag << ", (only ZL's)";
    } else {
      *diag << ", OL " << i << " (Subb. " << channelCode[i];
      const std::vector<int>& members = tribList[i];
      for (std::size_t m = 1; m < members.size(); ++m) *diag << ", " << members[m];
      *diag << ")";
    }
    // The outflow arrays belong to the whole subbasin, so they are cleared once. The branches for
    // abstractions and reservoirs clear them again for subbasins without channels; clearing an
    // empty vector does nothing.
    if (i == 1) {
      subOutflow.clear();
      outletSum.clear();
    }
    // Assigning a fresh table drops the contents but keeps the slot, so the indices stay valid
    // until wqtab itself is cleared.
    wqtab[i] = routing::wqtable{};
    tribList[i].clear();
  }
  if (nZL > 0) {
    *diag << ", --> ZLs...";
    for (int k = 1; k <= nZL; ++k) *diag << " " << zlCode[k] << ",";
    zlReader.clear();
    zlCode.clear();
    zlMode.clear();
    zlColumn.clear();
    zlValue.clear();
  }
  if (nAL > 0) {
    subOutflow.clear();
    outletSum.clear();
    *diag << ", --> ALs...";
    for (int k = 1; k <= nAL; ++k) {
      // Rows still buffered have to be written out before clear() destroys the objects that hold
      // them.
      abstractions[k].FlushOutput(1);
      *diag << " " << alCode[k] << ",";
    }
    abstractions.clear();
    alCode.clear();
  }
  if (nSP > 0) {
    *diag << ", --> SPs...";
    subOutflow.clear();
    outletSum.clear();
    for (int k = 1; k <= nSP; ++k) {
      // As with the abstractions, the flush must come before the reservoirs are destroyed.
      reservoirs[k].FlushOutput(1);
      *diag << " " << k << " ";
    }
    reservoirs.clear();
    spCode.clear();
  }
  *diag << " Rest...";
  // The braced list deduces a single pointer type, so it can hold only vectors of the same element
  // type; those of other types are cleared one by one below.
  for (auto* v : {&storConstMain, &storConstFlood, &widthMain, &widthFlood, &depthMain, &manningMain,
                  &manningFlood, &slopeRoot, &channelLength, &channelArea, &logStep, &qMin, &qMax, &nIntervals,
                  &channelShare})
    v->clear();
  channelCode.clear();
  tribList.clear();
  wqtab.clear();
  queues.clear();
  for (auto& a : scratch) a.clear();
  // The base class is torn down last, after everything this class added.
  modelobject::DeleteModule();
  *diag << " ok" << "[end-entry]";
}
