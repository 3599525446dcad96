// One step of the silting-up model (siltingupclass::RunTimeStep: the cell
// loop over rows, the statistics and the grid output) on 1000 x 1000 tilled
// cells, by the built-in formula (method 1) and by the five statements
//   X=A; Y=B; Z=C; W=20; V=((X-Y)*EXP(-Q*Z)+Y)*R/60
// (method 3, compiled once at set-up), on 1, 2 and 4 threads; and, for
// comparison, the same statements interpreted from their text per cell by the
// expression parser on a variable list (one thread). Counters: cells per
// second and cells per second per thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "surface/exprparser.h"
#include "surface/siltingup.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
const char* const kStatements = "X=A; Y=B; Z=C; W=20; V=((X-Y)*EXP(-Q*Z)+Y)*R/60;";

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  Domain domain;
  std::vector<landuseentry> landuse;
  std::vector<soilentry> soil = std::vector<soilentry>(2);
  benchbasin::ScratchDir scratch;
  SubModelSetup setup;
  std::unique_ptr<siltingupclass> model;
  double** rain = nullptr;

  explicit Basin(int method) : scratch("tarnwell_bench_siltingup_" + std::to_string(method)) {
    table.Add("zones", [](int, int) { return 1.0; });
    table.Add("dem", [](int r, int c) { return 300.0 + 0.5 * c + 0.3 * r; });
    table.Add("landuse1", [](int, int) { return 1.0; });
    table.Add("vegetation_coverage_degree1", [](int r, int) { return 0.1 + 0.5 * (r % 7) / 7.0; });
    table.Add("soil_types", [](int, int) { return 1.0; });
    table.Add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    rain = table.Add("precipitation", [](int r, int c) { return (r * 7 + c * 3) % 11 * 4.5; });

    landuse = benchbasin::OneLanduse(
        scratch,
        "1 field { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 110 200 "
        "366; Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 2 3 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.1 0.5 0.8 "
        "0.1; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; SoilTillage = 100 250; SR_ResidCovrg = 0.1 0.2 0.3 0.1; }");
    soil[1].SU_PAR = {0, 65, 4.4, 0.0012, 0, 0, 0, 0, 0, 0, 0};

    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream(setup.controlFilePath)
        << "[SiltingUpModel]\n1\n60\n" << method << "\nsdisp.sta 0\nqdsu.sta 0\n"
        << "sdisp\n0\npause\n0\nekin\n0\ntsbb\n0\nqdsu\n0\n1\n1\n0\n"
        << (method == 3 ? std::string("SiltingUpExpressions { ") + kStatements + " }\n" : std::string());
    benchbasin::OneZoneDomain(domain, kCols, kRows, true);
    setup.landuseTable = &landuse;
    setup.soilTable = &soil;
    model = benchbasin::MakeModel<siltingupclass>(scratch, "SiltingUpModel", setup);
    model->SetInfiltrationInput(false);
  }
  ~Basin() { model->DeleteModule(); }
};

// Method (1 or 3) from the first argument, threads from the second.
void BM_SiltingUpStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  Basin basin(method);
  std::int64_t hour = 0;
  for (auto _ : state) {
    // The rain of the step: the model lowers it in place.
    state.PauseTiming();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) basin.rain[r][c] = (r * 7 + c * 3 + hour) % 11 * 4.5;
    state.ResumeTiming();
    basin.model->RunTimeStep(MakeDate(hour % 24, 15, 4, 2001));
    ++hour;
  }
  benchbasin::RateCounters(state, "cells", static_cast<double>(kRows) * kCols, threads);
}

// The five statements interpreted from their text for every cell, as the
// parser does it: a variable list per row, emptied after every cell.
void BM_StatementsParsedPerCell(benchmark::State& state) {
  const std::vector<std::string> statements = {"X=A", "Y=B", "Z=C", "W=20", "V=((X-Y)*EXP(-Q*Z)+Y)*R/60"};
  const char* const inputs[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                                "K", "L", "M", "N", "O", "P", "Q", "R"};
  constexpr int kCells = 20000;
  double sum = 0;
  for (auto _ : state) {
    varlist list;
    exprparser parser(&list);
    for (int cell = 0; cell < kCells; ++cell) {
      for (int k = 0; k < 18; ++k) list.Add(inputs[k], k + 0.001 * cell);
      for (const std::string& s : statements) parser.Parse(s.c_str());
      double v = 0;
      list.GetValue("V", v);
      sum += v;
      list.Clear();
    }
  }
  benchmark::DoNotOptimize(sum);
  benchbasin::RateCounters(state, "cells", kCells);
}

}  // namespace

BENCHMARK(BM_SiltingUpStep)
    ->ArgNames({"method", "threads"})
    ->ArgsProduct({{1, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StatementsParsedPerCell)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
