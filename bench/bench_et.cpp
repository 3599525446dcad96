// Potential evapotranspiration on 1000 x 1000 cells: one hourly
// Penman-Monteith step (verdunstungsmodellklasse::PotentialEvapotranspiration:
// the sun of the step, the cell loop over rows, statistics and output) at
// 11 o'clock on 15 June, with "global_radiation" as the radiation input, for
// one vegetation layer and for three, on 1, 2 and 4 threads. Counters: cells
// per second, and per second and thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "surface/etpetr.h"
#include "tables/mllanduse.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);

// Holds everything the model works on. setup keeps pointers to domain, table and multilayer, and
// model is declared last so that it is destroyed first, while the grids and the log stream still
// exist.
struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  std::vector<multilayerlanduseentry> multilayer;
  benchbasin::ScratchDir scratch;
  Domain domain;
  SubModelSetup setup;
  std::unique_ptr<verdunstungsmodellklasse> model;

  explicit Basin(int layers) : scratch("tarnwell_bench_et_" + std::to_string(layers)) {
    table.Add("zones", [](int, int) { return 1.0; });
    table.Add("[elevation_model]", [](int r, int c) { return 300.0 + 0.5 * c + 0.3 * r; });
    table.Add("temperature", [](int r, int) { return 18.0 - 0.002 * r; });
    // The gradients stay in a plausible range over the full raster: humidity runs from 0.5002 to
    // 0.7 at column 1000, temperature from 17.998 down to 16 at row 1000.
    table.Add("air_humidity", [](int, int c) { return 0.5 + 0.0002 * c; });
    table.Add("wind_speed", [](int r, int c) { return 1.0 + 0.001 * ((r + c) % 1000); });
    table.Add("global_radiation", [](int r, int c) { return 600.0 + 0.05 * ((3 * r + c) % 1000); });
    table.Add("albedo", [](int, int) { return 0.2; });
    table.Add("SurfaceEvaporationResistance", [](int, int) { return 150.0; });
    if (layers > 1) table.Add("landuse", [](int, int) { return 1.0; });
    for (int n = 1; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      table.Add("landuse" + k, [](int, int) { return 1.0; });
      table.Add("leaf_area_index" + k, [n](int r, int) { return 1.0 + n + 0.001 * (r % 100); });
      table.Add("vegetation_coverage_degree" + k, [](int, int) { return 0.8; });
      table.Add("SurfaceCanopyResistance" + k, [](int, int) { return 70.0; });
      table.Add("SurfaceIntercepResistance" + k, [](int, int) { return 20.0; });
      // Roughness falls with the layer number, from 0.5 for layer 1 to about 0.167 for layer 3,
      // while the leaf area index above rises from 2 to 4; the small terms in r and c only vary
      // the cells.
      table.Add("RoughnessLength" + k, [n](int, int c) { return 0.5 / n + 0.0001 * (c % 50); });
    }
    // Entry 0 stays at its defaults; the layer count goes into entry 1, the value that the
    // "landuse" grid holds in every cell.
    multilayer.assign(2, multilayerlanduseentry{});
    multilayer[1].LayerCount = layers;

    // Must come before the control file is written, since it sets controlFilePath. The temporary
    // stream below closes at the end of its statement, so the file is complete when the model is
    // constructed.
    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream(setup.controlFilePath)
        << "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n"
        << "1\netp\n0\netp.sta 0\netr\n0\netr.sta 0\nevap\n0\nevap.sta 0\nevar\n0\nevar.sta 0\nsnow\n0\nsnow.sta 0\n"
        << "eip\n0\neip.sta 0\nrgex.sta 0\n0.23 0.47 0.25 0.05\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n2000\n"
        << "4 5 6 7 8 9 9 8 7 6 5 4\n0.6 0\ncloudiness.sta 0\n";
    benchbasin::OneZoneDomain(domain, kCols, kRows, true);
    setup.latitude = 47;
    setup.longitude = 11;
    setup.referenceMeridian = 15;
    setup.multilayerLanduseTable = layers > 1 ? &multilayer : nullptr;
    // On a set-up error this throws the code as an int; the destructor below then does not run, so
    // DeleteModule is never called on an empty model.
    model = benchbasin::MakeModel<verdunstungsmodellklasse>(scratch, "evapotranspiration", setup);
  }
  // The destructor body runs before the members go, so DeleteModule still finds the grids, the
  // domain and the log.
  ~Basin() { model->DeleteModule(); }
};

// Layers from the first argument, threads from the second.
void BM_PenmanMonteithStep(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  Basin basin(layers);
  // Only this loop is timed, not the construction of the basin. Each iteration repeats the same
  // hour of the same day.
  for (auto _ : state) basin.model->PotentialEvapotranspiration(Date{11, 15, 6, 2001});
  // The work is that of one iteration: 1e6 cells in a step of 50 ms give 2e7 cells/s, or 5e6 per
  // thread on 4 threads.
  benchbasin::RateCounters(state, "cells", static_cast<double>(kRows) * kCols, threads);
}

}  // namespace

// Six runs, each layer count with each thread count. Wall-clock time is used because the default,
// the CPU time of the main thread, would leave out the work of the other OpenMP threads.
BENCHMARK(BM_PenmanMonteithStep)
    ->ArgNames({"layers", "threads"})
    ->ArgsProduct({{1, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
