// Interception on 1000 x 1000 cells: one step of
// interzeptionsmodellklasse::RunTimeStep (the pass over the cells in one
// thread, the statistics and the output) with one vegetation layer and with
// three, rain on every cell and evaporation limited by the potential
// transpiration (method 1). Counter: cell-layers per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "surface/interzep.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  std::vector<multilayerlanduseentry> multilayer;
  std::vector<landuseentry> landuse;
  benchbasin::ScratchDir scratch;
  Domain domain;
  SubModelSetup setup;
  std::unique_ptr<interzeptionsmodellklasse> model;
  std::vector<double**> potential;

  explicit Basin(int layers) : scratch("tarnwell_bench_interception_" + std::to_string(layers)) {
    table.Add("zones", [](int, int) { return 1.0; });
    table.Add("precipitation", [](int r, int c) { return 0.5 + 0.001 * ((r * 7 + c * 3) % 1000); });
    for (int n = 0; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      if (n > 0) {
        table.Add("landuse" + k, [](int, int c) { return 1.0 + c % 2; });
        table.Add("leaf_area_index" + k, [](int r, int) { return 1.0 + 0.004 * (r % 1000); });
        table.Add("vegetation_coverage_degree" + k, [](int, int c) { return 0.3 + 0.0005 * c; });
      }
      potential.push_back(table.Add("pot_transpiration" + k, [](int, int) { return 0.3; }));
      table.Add("potential_InterceptionEvap" + k, [](int, int) { return 0.3; });
      table.Add("real_transpiration" + k, [](int, int) { return 0.0; });
    }
    landuse.assign(3, landuseentry{});
    landuse[0] = landuseentry(2);
    landuse[1].IntercepCap = 0.3;
    multilayer.assign(2, multilayerlanduseentry{});
    multilayer[1].LayerCount = layers;

    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream(setup.controlFilePath) << "[interception_model]\n1\n60\n1\ntf\n0\ntf.sta 0\nie\n0\nie.sta 0\n"
                                         << "store\n0\nstore.sta 0\n0.2\n0\n";
    benchbasin::OneZoneDomain(domain, kCols, kRows, true);
    setup.landuseTable = &landuse;
    setup.multilayerLanduseTable = layers > 1 ? &multilayer : nullptr;
    model = benchbasin::MakeModel<interzeptionsmodellklasse>(scratch, "interception_model", setup);
  }
  ~Basin() { model->DeleteModule(); }
};

// Layers from the argument.
void BM_InterceptionStep(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  Basin basin(layers);
  for (auto _ : state) {
    // The potential of the step: the model lowers it in place.
    state.PauseTiming();
    for (double** p : basin.potential)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) p[r][c] = 0.3;
    state.ResumeTiming();
    basin.model->RunTimeStep(Date{12, 15, 6, 2001});
  }
  benchbasin::RateCounters(state, "cell-layers", static_cast<double>(kRows) * kCols * layers);
}

}  // namespace

BENCHMARK(BM_InterceptionStep)->ArgName("layers")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
