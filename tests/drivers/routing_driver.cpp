// Test driver of the discharge routing: sets a basin up from a control file
// as the Richards programs do, hands the routing a runoff table in place of a
// soil model, and calls it in the application's order: construction, the
// arrays handed when the sub-models are made (the runoff), InitLakeModel,
// InitRouting, the arrays handed before the storage content (the irrigation
// demand; no river table), ReadStorageContent, one RunTimeStep per step of
// the model time, then FlushBuffers and DeleteModule. The arrays go through
// the routing's table as in the programs, from slots that stand in for the
// soil model and the irrigation. Built for one process and for both MPI stacks.
//
//   routing_driver <control file> [<runoff table>] [state=<file> readcode=<n>]
//       The runoff table holds rows "year month day hour q1 .. qn": the runoff
//       of the subbasins (zone-table order) in mm per step, from that date on
//       (the first row also before it). Without a table every runoff is 0.
//       The exit status is 0, or the code that ended the run. Process 0 writes
//       "routed_flows.txt": per step the date and the routed discharge of
//       every subbasin in the unit of the statistics, at full precision.
//       With the lake model on, the driver stands in for the soil, snow and
//       evapotranspiration models on the lake cells: before every step each
//       process adds the lake input and takes the real transpiration of
//       layer 0 on its own lake cells (at most the water they hold); at the
//       end each process writes "lake_cells.txt", the row, the column and the
//       ponding storage of each of its own lake cells.
//       state= and readcode= stand for the soil model's storage content file
//       and its read code: the routing reads its section from the file at
//       the start unless the code is 0, 2 or 4, and writes it at the end.
//       demand=<subbasin index>:<mm> (repeatable) stands for the irrigation:
//       in every step the subbasin asks the mm of surface water (its mean
//       over the subbasin), none of it from reservoirs.
//   routing_driver check-tables <file>...
//       Checks water-level/discharge table files with the rules of
//       tests/unit/routing/wqtable_check.h; prints "PASS <file>" or "FAIL <file>: ...".
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../unit/routing/wqtable_check.h"
#include "app/diagstrm.h"
#include "app/parallel.h"
#include "config/defltuzr.h"
#include "config/tracer.h"
#include "driver_setup.h"
#include "routing/abfluss.h"

namespace {


struct RunoffRow {
  Date date;
  std::vector<double> values;  // subbasins 1..n at indices 0..n-1
};

std::vector<RunoffRow> ReadRunoffTable(const std::string& path) {
  std::vector<RunoffRow> rows;
  std::ifstream in(path);
  in.imbue(std::locale::classic());
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    s.imbue(std::locale::classic());
    RunoffRow r;
    if (!(s >> r.date.year >> r.date.month >> r.date.day >> r.date.hour)) continue;
    for (double v; s >> v;) r.values.push_back(v);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Sets Qg[0][1..n] from the last row at or before the date.
void ApplyRunoff(const std::vector<RunoffRow>& rows, const Date& date, double** qg, int n) {
  const RunoffRow* use = rows.empty() ? nullptr : &rows.front();
  for (const RunoffRow& r : rows)
    if (r.date.Key() <= date.Key()) use = &r;
  for (int i = 1; i <= n; ++i)
    qg[0][i] = use && static_cast<std::size_t>(i) <= use->values.size() ? use->values[i - 1] : 0.0;
}

// Calls f(row, column) for every lake cell that this process owns.
template <class F>
void ForEachOwnLakeCell(const abflussmodellklasse& routing, F&& f) {
  double** codes = GridTableDoor::Of(routing)[routing.lakeCodesIndex].grid;
  const Domain& d = routing.domain;
  for (int r = d.firstRow; r <= d.lastRow; ++r) {
    if (!codes[r]) continue;
    const ColumnRange columns = d.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!(codes[r][c] > d.nodata) || !d.IsOwnCell(r, c)) continue;
      f(r, c);
    }
  }
}

// What the other models do to the lake cells in a step: their input comes
// in, their evaporation goes out.
void WaterTheLakes(const abflussmodellklasse& routing) {
  double** ponding = GridTableDoor::Of(routing)[routing.pondingIndex].grid;
  double** input = GridTableDoor::Of(routing)[routing.lakeInputIndex].grid;
  double** evaporation = GridTableDoor::Of(routing)[routing.lakeTranspirationIndex].grid;
  ForEachOwnLakeCell(routing, [&](int r, int c) {
    const double wet = ponding[r][c] + input[r][c];
    ponding[r][c] = wet > 0 ? std::max(0.0, wet - evaporation[r][c]) : ponding[r][c];
  });
}

void WriteLakeCells(const abflussmodellklasse& routing) {
  std::ofstream out("lake_cells.txt");
  double** ponding = GridTableDoor::Of(routing)[routing.pondingIndex].grid;
  ForEachOwnLakeCell(routing, [&](int r, int c) {
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", ponding[r][c]);
    out << r << " " << c << " " << value << "\n";
  });
}

int CheckTables(int argc, char** argv) {
  int failures = 0;
  for (int k = 2; k < argc; ++k) {
    const std::vector<std::string> problems = wqcheck::CheckHydraulics(argv[k]);
    if (problems.empty()) {
      std::cout << "PASS " << argv[k] << "\n";
      continue;
    }
    ++failures;
    std::cout << "FAIL " << argv[k] << ":";
    for (const std::string& p : problems) std::cout << " " << p << ";";
    std::cout << "\n";
  }
  return failures == 0 ? 0 : 1;
}

struct DriverOptions {
  std::string runoffFile;
  std::vector<std::pair<int, double>> demands;  // subbasin index, mm per step
  bool withState = false;
  std::string stateFile;
  int readCode = 0;
};

DriverOptions ReadOptions(int argc, char** argv) {
  DriverOptions o;
  for (int k = 2; k < argc; ++k) {
    const std::string a = argv[k];
    if (a.rfind("state=", 0) == 0) {
      o.withState = true;
      o.stateFile = a.substr(6);
    } else if (a.rfind("readcode=", 0) == 0) {
      o.readCode = std::stoi(a.substr(9));
    } else if (a.rfind("demand=", 0) == 0) {
      const std::size_t colon = a.find(':');
      o.demands.emplace_back(std::stoi(a.substr(7, colon - 7)), std::stod(a.substr(colon + 1)));
    } else {
      o.runoffFile = a;
    }
  }
  return o;
}

int Run(diagstream& diag, const std::string& controlFile, const DriverOptions& options) {
  const std::string& runoffFile = options.runoffFile;
  DriverSetup driver(diag, controlFile);
  defaultini& setup = *driver.setup;
  defaultiniparameters& p = driver.p;
  int error = 0;

  const SubModelSetup sub = MakeSubModelSetup(p, driver.compiled, driver.gridTable.data(), 0, nullptr);
  const Date start = MakeDate(p.startHour, p.startDay, p.startMonth, p.startYear);
  abflussmodellklasse routing(error, &diag, driver.statTable.data(), kStatTableCount, "routing_model", sub,
                              ZoneTable{}, start, driver.tracerCount, driver.tracers, options.readCode);
  if (error != 0) throw error;

  const std::vector<RunoffRow> runoff = runoffFile.empty() ? std::vector<RunoffRow>{} : ReadRunoffTable(runoffFile);
  const Date end = MakeDate(p.endHour, p.endDay, p.endMonth, p.endYear);
  const int subbasins = p.domain->zoneCount;
  Matrix qg = setup.matrix(0, driver.tracerCount, 0, std::max(subbasins, 1), 0);
  ApplyRunoff(runoff, start, qg.data(), subbasins);

  const bool active = routing.moduleSwitch > 0;
  // The surface-water records of the irrigation: the value sum over the cell weights is the demand.
  // The routing keeps the array's address: its records are written anew in place every step.
  std::vector<zonerecord> demand(static_cast<std::size_t>(subbasins) + 1);
  const auto askDemand = [&] {
    for (int i = 0; i <= subbasins; ++i) {
      const zonerecord& zone = p.domain->zones[static_cast<std::size_t>(i)];
      demand[static_cast<std::size_t>(i)] = zonerecord{0, 0, zone.code, zone.share, 0};
    }
    for (const auto& [i, mm] : options.demands) {
      zonerecord& z = demand[static_cast<std::size_t>(i)];
      z.weightSum = z.cellWeightSum = 1;
      z.valueSum = mm;
    }
    for (int i = 0; i <= subbasins; ++i) routing.maxirrigFromReservoirs[0][i] = 0;
  };
  takengrids::ArraySlots slots;
  slots.StandIn("Qg", takengrids::kSoil, qg.data());
  slots.StandIn("irrigation demand", takengrids::kIrrigation,
                options.demands.empty() ? nullptr : demand.data());
  if (active) takengrids::ConnectArrays(routing, takengrids::HandOver::kWhenMade, slots);
  routing.InitLakeModel(false);
  if (active) {
    routing.InitRouting();
    if (!options.demands.empty()) askDemand();
    takengrids::ConnectArrays(routing, takengrids::HandOver::kBeforeState, slots);
    routing.ReadStorageContent(options.withState ? &options.stateFile : nullptr, options.readCode);
    routing.SetInitialized(1);
  }

  const bool lakes = routing.lakeModelOn != 0 && routing.lakeCodesIndex > 0;
  std::ofstream flows;
  if (active) flows.open("routed_flows.txt");
  const auto step = static_cast<std::int64_t>(routing.timeStep > 0 ? routing.timeStep : 60);
  for (Date d = start; d <= end; d = NextStep(d, step, end.hour == 24)) {
    ApplyRunoff(runoff, d, qg.data(), subbasins);
    if (lakes) WaterTheLakes(routing);
    if (active && !options.demands.empty()) askDemand();
    routing.RunTimeStep(d);
    if (!active) continue;
    flows << d.year << " " << d.month << " " << d.day << " " << d.hour;
    for (int i = 1; i <= subbasins; ++i) {
      char value[32];
      std::snprintf(value, sizeof value, " %.17g", routing.flowInputs[0][i] * routing.rateFactor[i]);
      flows << value;
    }
    flows << "\n";
  }
  if (lakes) WriteLakeCells(routing);
  routing.FlushBuffers();
  routing.DeleteModule();
  driver.tracerConfiguration->DeleteModule();
  setup.DeleteModule();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "check-tables") return CheckTables(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: routing_driver <control file> [<runoff table>] | check-tables <file>...\n";
    return 2;
  }
  return RunDriverMain(argc, argv, [&](diagstream& diag) { return Run(diag, argv[1], ReadOptions(argc, argv)); });
}
