// The routing model's set-up: the construction steps, the tables of the
// network, the routed-discharge statistics, the lake settings and the
// accessors. The section head and the routing descriptions are in
// routing/abfluss_network.cpp, the observed discharge in
// routing/abfluss_observed.cpp, the routing of a step in
// routing/abfluss_step.cpp.
#include "routing/abfluss.h"

#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/tracer.h"

namespace {

constexpr int kStatisticsPrecision = 5;
constexpr int kTracerStatisticsPrecision = 99;

// The routing takes the start date of the model time where the other
// sub-models take the end date, and the soil model's zone table.
SubModelSetup RoutingSetup(const SubModelSetup& setup, const ZoneTable& soilZones, const Date& start) {
  // The setup is copied, so the new end date does not reach the caller's object.
  SubModelSetup s = WithZoneTable(setup, soilZones);
  s.end = start;
  return s;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                                         const std::string& sectionName, const SubModelSetup& setup,
                                         const ZoneTable& soilZones, const Date& start, int count,
                                         tracerentry* table, int soilReadCode)
    : teilmodellklasse(error, diag_, sectionName, RoutingSetup(setup, soilZones, start), 1, true),
      soilStorageReadCode(soilReadCode),
      statisticsTable(statTable),
      statisticsTableCount(statTableCount),
      routingSetup(RoutingSetup(setup, soilZones, start)) {
  if (error != 0) return;
  startHour = start.hour;
  startDay = start.day;
  startMonth = start.month;
  startYear = start.year;
  error = ConstructionErrorCode([&] {
    Construct(count, table);
  });
}

void abflussmodellklasse::Construct(int count, tracerentry* table) {
  // Only process 0 configures and routes; elsewhere the object keeps the
  // configured switch for the lake exchange and is off.
  if (domain.mpiRank != 0) {
    // Saved before the switch is cleared, because a moduleSwitch of 0 is what makes the other
    // methods return at once on these processes.
    configuredSwitch = moduleSwitch;
    moduleSwitch = 0;
    // The lake exchange moves the tracer concentrations as well.
    AdoptTracers(count, table);
    return;
  }
  configuredSwitch = 1;
  if (moduleSwitch == 0) return;
  *diag << "file " << "abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  initFromObserved = moduleSwitch == 2 ? 1 : 0;
  storageReadCode = soilStorageReadCode;
  AllocateTables();
  ReadSectionHead();
  CountDescriptions();
  // This has to come before the matrices below: they have a row 0 and one row per tracer, and
  // tracerCount is settled in here. The code is thrown on so that it ends the construction.
  int tracerError = 0;
  InitTracers(tracerError, count, table, statisticsTable, statisticsTableCount);
  if (tracerError != 0) throw tracerError;
  const int n = zoneTable.zoneCount;
  maxirrig = matrix(0, tracerCount, 0, n, 0);
  maxirrigFromReservoirs = matrix(0, tracerCount, 0, n, 0);
  irrigationWork.assign(static_cast<std::size_t>(n) + 1, 0.0);
  // Slot 0 is only a placeholder, since the routings are numbered from 1 to nRoutings in all loops
  // below.
  routings.clear();
  routings.emplace_back();
  ReadLakeSettings("[lake_model]");
  RegisterPrecipitationOnLakes();
  ParseDescriptions();
  CompleteRoutingSubbasins();
  CreateStatistics();
  cascade.assign(static_cast<std::size_t>(tracerCount) + 1,
                 std::vector<double*>(static_cast<std::size_t>(FlowCount()) + 1, nullptr));
  subFlow = matrix3d(0, tracerCount, 0, subIntervals, FlowCount(), 0);
  OpenObservedDischarge();
  stepCount = 0;
  // Closed only now, as the reservoir rules, the abstraction rules and the output unit are still
  // read from it after the descriptions.
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

void abflussmodellklasse::AllocateTables() {
  const int n = zoneTable.zoneCount;
  // Row 0 holds the zone shares, which CreateStatistics hands to the routed statistic; row 1
  // starts at 1.0. The tables below also have an entry 0, so zone indices need no shift.
  abfrel = matrix(0, 1, 0, n, 0);
  for (int i = 0; i <= n; ++i) {
    abfrel[0][i] = Zone(i).share;
    abfrel[1][i] = 1.0;
  }
  routingTarget.tributaryOrder.assign(2 * static_cast<std::size_t>(n) + 1, 0);
  routingTarget.downstreamIndex.assign(static_cast<std::size_t>(n) + 1, 0);
  routingTarget.routingIndex.assign(static_cast<std::size_t>(n) + 1, 0);
  observedColumn.assign(static_cast<std::size_t>(n) + 1, 0);
  tributaryPlace.assign(static_cast<std::size_t>(n) + 1, tributaryplace{});
  usedAbstractionCodes.clear();
}

// Gives 0 when there is no zone table or the code lies outside it. The range is tested first so
// that no code reads beyond the table.
int abflussmodellklasse::SubbasinIndex(int code) const {
  if (!zoneTable.zoneIndex || code < 0 || code > zoneTable.maxZoneCode) return 0;
  return zoneTable.zoneIndex[code];
}

int abflussmodellklasse::CountOccurrences(const std::string& text, const std::string& pattern) {
  return routing::CountOccurrences(text, pattern);
}

void abflussmodellklasse::RegisterPrecipitationOnLakes() {
  int index = 0;
  for (int k = 1; k < kGridTableLimit && index == 0; ++k)
    if (TableEntryFree(k)) index = k;
  if (index == 0) {
    *diag << "FATAL: no more free grids in memory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  precOnLakes = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
  RegisterGrid(index, "PrecOnLakes", precOnLakes.data(), nullptr, 1, "PrecOnLakes", 0, 1, domain.nrows);
  // Set last, so that DeleteModule gives back only an entry that was really registered.
  precOnLakesIndex = index;
}

// After the last description: the rules and maps of the reservoirs, their
// first outflows, the largest storage-element count, the area check, the
// table files and the irrigation arrays.
void abflussmodellklasse::CompleteRoutingSubbasins() {
  // Each loop finishes for all routings before the next one starts. The connections can be checked
  // only when every routing has entered its reservoirs in reservoirStates, those of later
  // descriptions included.
  for (int r = 1; r <= nRoutings; ++r) {
    routings[r]->ReadReservoirRules(controlFile);
    routings[r]->RegisterReservoirs(reservoirStates);
    routings[r]->RegisterReservoirSubbasin(subbasinFlags);
  }
  for (int r = 1; r <= nRoutings; ++r) routings[r]->CheckReservoirConnections(reservoirStates);
  for (int r = 1; r <= nRoutings; ++r) {
    routings[r]->InitReservoirOutflows();
    routings[r]->ReadAbstractionRules(controlFile);
  }
  maxStorageElements = 0;
  for (int r = 1; r <= nRoutings; ++r) maxStorageElements = routings[r]->GetMaxStorageElements(maxStorageElements);
  for (int r = 1; r <= nRoutings; ++r) {
    routings[r]->CheckArea();
    routings[r]->WriteWQTables();
    // The routings get the row pointers of these matrices, so Construct allocates both beforehand,
    // and they must stay in place while the routings use them.
    routings[r]->SetIrrigationArrays(maxirrig.data(), maxirrigFromReservoirs.data());
  }
  WarnAboutDescriptionOrder();
}

// The routing subbasins route in the order of their descriptions: one
// described before a routing subbasin that drains into it receives that
// subbasin's own runoff through its channel, not the routed outflow.
void abflussmodellklasse::WarnAboutDescriptionOrder() {
  for (int r = 1; r <= nRoutings; ++r) {
    const routingclass& sub = *routings[r];
    for (int m = 1; m <= sub.nOL + sub.nTrib; ++m)
      sub.ForEachSubbasinOf(m, [&](int e) {
        // The index starts at 0, so a subbasin without a routing description does not count as
        // later. If description 1 takes in the subbasin of description 3, then 3 > 1 and the
        // warning is given; in the reverse order it is not.
        const int later = routingTarget.routingIndex[static_cast<std::size_t>(e)];
        if (later <= r) return;
        *diag << "WARNING: routing description " << r << " (TG " << sub.tgCode << ") comes before description "
              << later << " (TG " << routings[later]->tgCode << "), which drains into it: its channel carries the "
              << "runoff of subbasin " << routings[later]->tgCode << " itself, not its routed outflow"
              << "[end-entry]";
      });
  }
}

void abflussmodellklasse::CreateStatistics() {
  // The statistic receives the address of statisticZoneArray, so these records must not be resized
  // while it exists.
  statisticZones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
  for (int i = 0; i <= zoneTable.zoneCount; ++i) {
    statisticZones[i].code = Zone(i).code;
    statisticZones[i].share = Zone(i).share;
  }
  statisticZoneArray = statisticZones.data();
  int statError = 0;
  routedStatistic = std::make_unique<routstatistic>(
      &statError, diag, statisticsTable, statisticsTableCount, nullptr, 1, 1, &statisticZoneArray, abfrel[0],
      zoneTable.zoneCount, qstatCode, kStatisticsPrecision, qstatFileName, defaultOutputDirectory, outputListCount, outputList);
  ReadOutputUnit();
  if (statError != 0) throw statError;
  // The unit chooses the title, so it has to be read before the header is written. A value other
  // than 0 and 1 is no error here and gives the title with the unknown measure.
  const char* title = outputUnit == 0   ? "routed discharge [mm per subbasin] "
                      : outputUnit == 1 ? "routed discharge [ m3 per sec ] "
                                        : "routed discharge (unknown measure)";
  statisticsEntry = routedStatistic->WriteHeader(title, name, statisticsTable, statisticsTableCount);
}

void abflussmodellklasse::ReadOutputUnit() {
  const std::string section = "[output_interval]";
  FindSection(section, true);
  std::string rest;
  // The unit stands behind two other lines, which are read only to get past them.
  for (int skip = 0; skip < 2; ++skip) ReadLineWithFeed(controlFile, rest);
  ReadValue(controlFile, "%d", &outputUnit, "unit of the routed discharge in " + section, rest);
}

// ---------------------------------------------------------------- tracers

void abflussmodellklasse::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                      int statTableCount) {
  error = 0;
  if (moduleSwitch <= 0) return;
  error = ConstructionErrorCode([&] {
    AdoptTracers(count, definitions);
    // A factor of 1.0 means no decay and remains for entry 0 and for tracers that are not
    // radioactive. The array is built before the return below, so entry 0 exists without tracers
    // too.
    tracerSubIntervalDecay.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
    if (tracerCount == 0) return;
    tracerGrids = std::vector<tracergridentry>(static_cast<std::size_t>(tracerCount) + 1);
    for (int i = 1; i <= tracerCount; ++i) {
      const tracerentry& d = tracers[i];
      if (d.radioactive) {
        // One factor covers the whole time step, the other a single sub-interval: with a time step
        // of 60 and 4 sub-intervals the second is taken over 15. The lower limit of 1 avoids a
        // division by zero.
        tracerDecayFactors[i] = routing::DecayFactor(timeStep, d.half_time);
        tracerSubIntervalDecay[i] = routing::DecayFactor(timeStep / std::max(subIntervals, 1), d.half_time);
      }
      tracergridentry& r = tracerGrids[i];
      // Each tracer has its own zone records, because its statistic is built on them and shared
      // records would mix the tracers.
      r.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
      for (int k = 0; k <= zoneTable.zoneCount; ++k) {
        r.zones[k].code = Zone(k).code;
        r.zones[k].share = Zone(k).share;
        r.zones[k].cellWeightSum = Zone(k).cellWeightSum;
      }
      // Set once the records have their final size. The statistic gets the address of this
      // pointer, so neither zones nor tracerGrids may be resized afterwards.
      r.zoneArray = r.zones.data();
      r.statFile = TracerFileName(d.path, d.name, name, d.statext);
      int statError = 0;
      r.statistic = std::make_unique<zonalstatistic>(&statError, diag, statTable, statTableCount, nullptr, 1, 1,
                                                     &r.zoneArray, zoneTable.zoneCount, d.statcode,
                                                     kTracerStatisticsPrecision, r.statFile, defaultOutputDirectory,
                                                     outputListCount, outputList);
      if (statError != 0) throw statError;
      r.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" + d.name + ") ", name,
                               statTable, statTableCount);
    }
  });
}

void abflussmodellklasse::ClearTracers() {
  if (moduleSwitch <= 0 || tracerCount == 0) return;
  teilmodellklasse::ClearTracers();
}

// ---------------------------------------------------------------- wiring

void abflussmodellklasse::SetQg(takengrids::GridView qg) {
  // On processes other than 0 the switch is 0, so the call does nothing there and callers need not
  // tell the processes apart. The other setters begin with the same test.
  if (moduleSwitch <= 0) return;
  if (!qg) {
    *diag << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
             "precipitation interpolation and soil model\nif discharges are wished."
          << "[end-entry]";
    throw kNoDischarges;
  }
  Qg = qg;
  flowInputs = matrix(0, tracerCount, 0, zoneTable.zoneCount + totalZL + totalAL + 2, 0);
}

void abflussmodellklasse::SetIrrigationDemand(zonerecord* demand) {
  if (moduleSwitch <= 0) return;
  // Only the pointer is kept and handed on, so the array has to outlive its use by the routings.
  irrigationDemand = demand;
  for (int r = 1; r <= nRoutings; ++r) routings[r]->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch <= 0) return;
  riverTable = table;
  for (int r = 1; r <= nRoutings; ++r) routings[r]->SetRiverTable(table, r);
}

void abflussmodellklasse::FlushBuffers() {
  if (moduleSwitch <= 0) return;
  if (routedStatistic) routedStatistic->WriteBuffer();
  // The test for empty covers a set-up that adopted its tracers but ended before the entries for
  // them were built.
  for (int i = 1; i <= tracerCount && !tracerGrids.empty(); ++i)
    if (tracerGrids[i].statistic) tracerGrids[i].statistic->WriteBuffer();
  for (int r = 1; r <= nRoutings; ++r) routings[r]->FlushBuffers();
}

void abflussmodellklasse::DeleteModule() {
  // What writes results comes first, since it needs the routings, the observed data and the
  // statistics that are freed further down.
  if (moduleSwitch > 0) {
    if (initialized) WriteEndState([&] { WriteStorageContent(); });
    storageFileName.clear();
    ClearTracers();
    // The efficiency needs a found observed file, the statistic and the fit sums, so it is written
    // while all three still exist.
    if (initialized && observedFile && observedFile->state != timeseriesfile::kNotFound && domain.mpiRank == 0 &&
        routedStatistic) {
      WarnOfFitsWithoutComparison();
      routedStatistic->WriteEfficiency(fitSumsLin, fitSumsLog);
    }
    observedFile.reset();
    if (routedStatistic) routedStatistic->Release();
    routedStatistic.reset();
    for (int r = 1; r <= nRoutings; ++r) routings[r]->DeleteModule();
    routings.clear();
    nRoutings = 0;
    cascade.clear();
    subFlow.reset();
    flowInputs.reset();
    observedWindow.reset();
    maxirrig.reset();
    maxirrigFromReservoirs.reset();
    abfrel.reset();
    for (auto& sums : {&fitSumsLin, &fitSumsLog})
      for (auto& shift : *sums) std::vector<fitsumrecord>().swap(shift);
    reservoirStates.clear();
    subbasinFlags.clear();
    lakeCellsPerMPIRank.clear();
  }
  // This depends on the table entry and not on the switch, so a registered grid is given back in
  // either case. The entry goes before the memory it points to.
  if (domain.mpiRank == 0 && precOnLakesIndex > 0) {
    ReleaseGrid(precOnLakesIndex);
    precOnLakesIndex = 0;
    free_matrix(precOnLakes);
  }
  modelobject::DeleteModule();
}
