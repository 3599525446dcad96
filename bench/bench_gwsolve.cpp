// The groundwater sweeps on 1000 x 1000 cells in 2 confined layers: 50 sweeps
// of each layer by the point iteration (method 1, fixed relaxation) and by the
// row-wise tridiagonal solve (method 2), called as the sub-step calls them;
// and the rest of a sub-step without sweeps (leakage, start heads,
// transmissivities, fluxes, baseflow, balances; with 0 and 2 tracers, their
// decay and mixing). On 1, 2, 4 and all cores.
// Counters: updates/s/core (cell updates, or cell-layers for the sub-step) and
// the efficiency against one core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "config/tracer.h"
#include "lateral/groundwater/gwflow.h"
#include "tables/soiltab.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
constexpr int kLayers = 2, kSweeps = 50;

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  Domain domain;
  std::vector<soilentry> soil = std::vector<soilentry>(2);
  benchbasin::ScratchDir scratch;
  SubModelSetup setup;
  std::unique_ptr<gwflowclass> model;

  explicit Basin(int method) : scratch("tarnwell_bench_gwsolve_" + std::to_string(method)) {
    const auto add = [&](const std::string& name, auto value) { return table.Add(name, value, false); };
    const double nodata = -9999;
    add("zones", [](int, int) { return 1.0; });
    add("dem", [](int r, int c) { return 300.0 - 0.05 * c - 0.03 * r; });
    add("groundwater_recharge", [](int, int) { return 0.0; });
    add("groundwater_distance", [](int, int) { return 0.5; });
    add("soil_types", [](int, int) { return 1.0; });
    add("baseflow", [](int, int) { return 0.0; });
    for (int l = 1; l <= kLayers; ++l) {
      const std::string n = std::to_string(l);
      add("aquifer_thickness_" + n, [](int, int) { return 20.0; });
      add("gw_k_x_" + n, [](int r, int c) { return 1e-4 * (1 + 0.1 * ((r + c) % 3)); });
      add("gw_k_y_" + n, [](int r, int c) { return 8e-5 * (1 + 0.1 * ((r * c) % 4)); });
      add("gw_storage_coeff_" + n, [](int, int) { return 0.1; });
      add("gw_boundary_fix_h_" + n, [nodata](int, int c) { return c == kCols ? 290.0 : nodata; });
      add("gw_boundary_fix_q_" + n, [nodata](int r, int c) { return (r * 31 + c) % 997 == 0 ? -1e-6 : nodata; });
      if (l < kLayers) add("gw_kolmation_" + n, [](int, int) { return 1e-7; });
    }
    soil[1].TotalThickness = 20;

    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream control(setup.controlFilePath);
    control << "[groundwater_flow]\n1\n60\n" << method << "\n" << kSweeps << "\n0\n1\n1.5\n0\n" << kLayers
            << "\n0 0\n" << scratch.Path("gwcontrol.txt") << "\n0\n";
    for (int l = 1; l <= kLayers; ++l) control << "h" << l << "\n0\nx" << l << "\n0\ny" << l << "\n0\nb" << l << "\n0\n";
    control.close();
    benchbasin::OneZoneDomain(domain, kCols, kRows, true);
    setup.soilTable = &soil;
    model = benchbasin::MakeModel<gwflowclass>(scratch, "groundwater_flow", setup, 1, ZoneTable{});
  }
  ~Basin() { model->DeleteModule(); }
};

int Threads(benchmark::State& state) {
  const int t = static_cast<int>(state.range(1));
  return t > 0 ? t : omp_get_num_procs();
}

// The rate on one core of each case, for the efficiency of the later runs
// (the thread counts run in ascending order).
std::map<std::string, double>& OneCoreRates() {
  static std::map<std::string, double> rates;
  return rates;
}

void Report(benchmark::State& state, const std::string& key, double updates, double seconds, int threads) {
  const double perCore = updates / seconds / threads;
  if (threads == 1) OneCoreRates()[key] = perCore;
  state.counters["updates/s/core"] = perCore;
  const auto one = OneCoreRates().find(key);
  if (one != OneCoreRates().end()) state.counters["efficiency"] = perCore / one->second;
  state.counters["cores"] = threads;
}

// 50 sweeps of each layer; method from the first argument, threads from the second (0: all).
void BM_GroundwaterSweeps(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0)), threads = Threads(state);
  omp_set_num_threads(threads);
  Basin basin(method);
  basin.model->RunTimeStep(MakeDate(0, 1, 1, 2001));  // start heads, transmissivities, coefficients
  double seconds = 0, updates = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int l = 1; l <= kLayers; ++l)
      for (int s = 0; s < kSweeps; ++s)
        benchmark::DoNotOptimize(method == 1 ? basin.model->SolveSOR(l) : basin.model->SolveRows(l));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    updates += static_cast<double>(kRows) * kCols * kLayers * kSweeps;
  }
  Report(state, "sweeps" + std::to_string(method), updates, seconds, threads);
}

// A sub-step without sweeps (method 0 solves nothing): everything around the
// solve, over all cells and layers, with the tracer count of the first argument.
void BM_GroundwaterSubStepWithoutSweeps(benchmark::State& state) {
  const int tracerCount = static_cast<int>(state.range(0)), threads = Threads(state);
  omp_set_num_threads(threads);
  Basin basin(0);
  std::vector<tracerentry> tracers(static_cast<std::size_t>(tracerCount) + 1);
  for (int t = 1; t <= tracerCount; ++t) {
    tracerentry& e = tracers[static_cast<std::size_t>(t)];
    e.name = t == 1 ? "chl" : "tri";
    e.radioactive = t == 2;
    e.half_time = t == 2 ? 12.3 : -9999;
    e.gwini = 1.0 + t;
    e.path = basin.scratch.Path("");
    e.statext = "sta";
    e.gridext = "grd";
  }
  if (tracerCount > 0) {
    int error = 0;
    basin.model->InitTracers(error, tracerCount, tracers.data(), nullptr, 0);
    if (error != 0) throw error;
  }
  double seconds = 0, updates = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    basin.model->RunTimeStep(MakeDate(0, 1, 1, 2001));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    updates += static_cast<double>(kRows) * kCols * kLayers;
  }
  Report(state, "substep" + std::to_string(tracerCount), updates, seconds, threads);
}

}  // namespace

BENCHMARK(BM_GroundwaterSweeps)
    ->ArgNames({"method", "threads"})
    ->ArgsProduct({{1, 2}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GroundwaterSubStepWithoutSweeps)
    ->ArgNames({"tracers", "threads"})
    ->ArgsProduct({{0, 2}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
