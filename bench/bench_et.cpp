// Potential evapotranspiration on 1000 x 1000 cells: one hourly
// Penman-Monteith step (verdunstungsmodellklasse::PotentialEvapotranspiration:
// the sun of the step, the cell loop over rows, statistics and output) at
// 11 o'clock on 15 June, with "global_radiation" as the radiation input, for
// one vegetation layer and for three, on 1, 2 and 4 threads. Counters: cells
// per second, and per second and thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "surface/etpetr.h"
#include "tables/mllanduse.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000, kCols = 1000;

struct Basin {
  memory_handling memory;
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  std::vector<Matrix> grids;
  std::vector<std::array<int, 2>> valid = std::vector<std::array<int, 2>>(kRows + 1, {1, kCols});
  std::vector<int> zoneIndex = std::vector<int>(2, 1);
  std::vector<zonerecord> zones = std::vector<zonerecord>(2);
  std::vector<multilayerlanduseentry> multilayer;
  fs::path dir;
  std::unique_ptr<diagstream> diag;
  Domain domain;
  SubModelSetup setup;
  std::unique_ptr<verdunstungsmodellklasse> model;
  int index = 0;

  template <class F>
  void Add(const std::string& name, F value) {
    grids.push_back(memory.matrix(1, kRows, 0, kCols, 0));
    Matrix& m = grids.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) m[r][c] = value(r, c);
    gridtableentry& e = table[static_cast<std::size_t>(++index)];
    e.grid = m.data();
    e.internalName = name;
    e.fileName = name;
    e.hasFileName = true;
  }

  explicit Basin(int layers) {
    dir = fs::temp_directory_path() / ("tarnwell_bench_et_" + std::to_string(layers));
    fs::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    Add("zones", [](int, int) { return 1.0; });
    Add("[elevation_model]", [](int r, int c) { return 300.0 + 0.5 * c + 0.3 * r; });
    Add("temperature", [](int r, int) { return 18.0 - 0.002 * r; });
    Add("air_humidity", [](int, int c) { return 0.5 + 0.0002 * c; });
    Add("wind_speed", [](int r, int c) { return 1.0 + 0.001 * ((r + c) % 1000); });
    Add("global_radiation", [](int r, int c) { return 600.0 + 0.05 * ((3 * r + c) % 1000); });
    Add("albedo", [](int, int) { return 0.2; });
    Add("SurfaceEvaporationResistance", [](int, int) { return 150.0; });
    if (layers > 1) Add("landuse", [](int, int) { return 1.0; });
    for (int n = 1; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      Add("landuse" + k, [](int, int) { return 1.0; });
      Add("leaf_area_index" + k, [n](int r, int) { return 1.0 + n + 0.001 * (r % 100); });
      Add("vegetation_coverage_degree" + k, [](int, int) { return 0.8; });
      Add("SurfaceCanopyResistance" + k, [](int, int) { return 70.0; });
      Add("SurfaceIntercepResistance" + k, [](int, int) { return 20.0; });
      Add("RoughnessLength" + k, [n](int, int c) { return 0.5 / n + 0.0001 * (c % 50); });
    }
    multilayer.assign(2, multilayerlanduseentry{});
    multilayer[1].LayerCount = layers;
    zones[1].code = 1;
    zones[1].share = 1;

    setup.controlFilePath = (dir / "control.ini").string();
    std::ofstream(setup.controlFilePath)
        << "[evapotranspiration]\n1\n60\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n"
        << "1\netp\n0\netp.sta 0\netr\n0\netr.sta 0\nevap\n0\nevap.sta 0\nevar\n0\nevar.sta 0\nsnow\n0\nsnow.sta 0\n"
        << "eip\n0\neip.sta 0\nrgex.sta 0\n0.23 0.47 0.25 0.05\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n2000\n"
        << "4 5 6 7 8 9 9 8 7 6 5 4\n0.6 0\ncloudiness.sta 0\n";
    domain.ncols = kCols;
    domain.nrows = kRows;
    domain.firstRow = 1;
    domain.lastRow = kRows;
    domain.cellsize = 100;
    setup.latitude = 47;
    setup.longitude = 11;
    setup.referenceMeridian = 15;
    setup.logInterval = 1 << 30;  // no progress lines
    setup.domain = &domain;
    setup.gridTable = table.data();
    domain.zoneIndex = zoneIndex;
    domain.zones = zones;
    domain.zoneCount = 1;
    domain.maxZoneCode = 1;
    domain.validColumns = valid;
    setup.multilayerLanduseTable = layers > 1 ? &multilayer : nullptr;
    int error = 0;
    model = std::make_unique<verdunstungsmodellklasse>(error, diag.get(), nullptr, 0, "evapotranspiration", setup);
    if (error != 0) throw error;
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    diag.reset();
    fs::remove_all(dir);
  }
};

// Layers from the first argument, threads from the second.
void BM_PenmanMonteithStep(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  Basin basin(layers);
  for (auto _ : state) basin.model->PotentialEvapotranspiration(Date{11, 15, 6, 2001});
  const double cells = static_cast<double>(kRows) * kCols;
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cells/s/thread"] = benchmark::Counter(cells / threads, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PenmanMonteithStep)
    ->ArgNames({"layers", "threads"})
    ->ArgsProduct({{1, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
