// Test driver of the discharge routing: sets a basin up from a control file
// as the Richards programs do, hands the routing a runoff table in place of a
// soil model, and calls it in the application's order: construction, SetQg,
// InitLakeModel, InitRouting, SetIrrigationDemand, SetRiverTable,
// ReadStorageContent, one RunTimeStep per step of the model time, then
// FlushBuffers and DeleteModule. Built for one process and for both MPI stacks.
//
//   routing_driver <control file> [<runoff table>]
//       The runoff table holds rows "year month day hour q1 .. qn": the runoff
//       of the subbasins (zone-table order) in mm per step, from that date on
//       (the first row also before it). Without a table every runoff is 0.
//       The exit status is 0, or the code that ended the run. Process 0 writes
//       "routed_flows.txt": per step the date and the routed discharge of
//       every subbasin in the unit of the statistics, at full precision.
//   routing_driver check-tables <file>...
//       Checks water-level/discharge table files with the rules of
//       tests/unit/wqtable_check.h; prints "PASS <file>" or "FAIL <file>: ...".
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/wqtable_check.h"
#include "app/diagstrm.h"
#include "app/parallel.h"
#include "config/defltuzr.h"
#include "config/tracer.h"
#include "routing/abfluss.h"

namespace {

constexpr int kRichardsModelMode = 2;

// The date minutes after d (hours 0..23).
Date AddMinutes(Date d, std::int64_t minutes) {
  std::int64_t total = d.hour * 60 + minutes;
  d.hour = 0;
  while (total >= 24 * 60) {
    total -= 24 * 60;
    if (++d.day > DaysInMonth(d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
  d.hour = static_cast<int>(total / 60);
  return d;
}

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

int Run(diagstream& diag, const std::string& controlFile, const std::string& runoffFile) {
  std::vector<gridtableentry> gridTable(kGridTableSize);
  gridtableentry* table = gridTable.data();
  std::vector<stattableentry> statTable(kStatTableSize);
  int error = 0;
  defaultini setup(error, &diag, controlFile, statTable.data(), kStatTableCount, kRichardsModelMode, &table);
  if (error != 0) throw error;
  for (int done = 0; done == 0;) setup.InitStep(done);
  std::string compiled;
  defaultiniparameters p;
  setup.GetDefaultiniParameters(compiled, p);
  setup.SetInitialized(1);

  int tracerCount = 0;
  tracerentry* tracers = nullptr;
  tracer_ini_class tracerConfiguration(error, &diag, compiled, 0, tracerCount, tracers, p.writeAsciiGrids,
                                       p.writeDoubleGrids, p.writeNetcdfGrids, p.initialStateDirectory,
                                       p.defaultOutputDirectory, *p.domain, 0, nullptr);
  if (error != 0) throw error;

  const SubModelSetup sub = MakeSubModelSetup(p, compiled, gridTable.data(), 0, nullptr);
  const Date start = MakeDate(p.startHour, p.startDay, p.startMonth, p.startYear);
  abflussmodellklasse routing(error, &diag, statTable.data(), kStatTableCount, "routing_model", sub,
                              ZoneTable{}, start,
                              tracerCount, tracers, 0);
  if (error != 0) throw error;

  const std::vector<RunoffRow> runoff = runoffFile.empty() ? std::vector<RunoffRow>{} : ReadRunoffTable(runoffFile);
  const Date end = MakeDate(p.endHour, p.endDay, p.endMonth, p.endYear);
  const int subbasins = p.domain->zoneCount;
  Matrix qg = setup.matrix(0, tracerCount, 0, std::max(subbasins, 1), 0);
  ApplyRunoff(runoff, start, qg.data(), subbasins);

  const bool active = routing.moduleSwitch > 0;
  if (active) routing.SetQg(qg.data());
  routing.InitLakeModel(false);
  if (active) {
    routing.InitRouting();
    routing.SetIrrigationDemand(nullptr);
    routing.SetRiverTable(nullptr);
    routing.ReadStorageContent(nullptr, 0);
    routing.SetInitialized(1);
  }

  std::ofstream flows;
  if (active) flows.open("routed_flows.txt");
  const auto step = static_cast<std::int64_t>(routing.timeStep > 0 ? routing.timeStep : 60);
  for (Date d = start; d <= end; d = AddMinutes(d, step)) {
    ApplyRunoff(runoff, d, qg.data(), subbasins);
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
  routing.FlushBuffers();
  routing.DeleteModule();
  tracerConfiguration.DeleteModule();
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
  parallel::Init(argc, argv);
  std::unique_ptr<diagstream> diag;
  int code = 0;
  try {
    diag = std::make_unique<diagstream>("", 4);
    code = Run(*diag, argv[1], argc >= 3 ? argv[2] : "");
  } catch (int thrown) {
    code = thrown;
  }
  if (code != 0) {
    if (diag) *diag << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    diag.reset();
    parallel::AbortAll(code);
  }
  *diag << "exitcode 0" << "[end-entry]";
  diag.reset();
  parallel::Finalize();
  return 0;
}
