// Interception on 1000 x 1000 cells: one step of
// interzeptionsmodellklasse::RunTimeStep (the pass over the cells in one
// thread, the statistics and the output) with one vegetation layer and with
// three, rain on every cell and evaporation limited by the potential
// transpiration (method 1). Counter: cell-layers per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "surface/interzep.h"
#include "tables/landuse.h"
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
  std::vector<landuseentry> landuse;
  fs::path dir;
  std::unique_ptr<diagstream> diag;
  Domain domain;
  SubModelSetup setup;
  std::unique_ptr<interzeptionsmodellklasse> model;
  std::vector<double**> potential;
  int index = 0;

  template <class F>
  double** Add(const std::string& name, F value) {
    grids.push_back(memory.matrix(1, kRows, 0, kCols, 0));
    Matrix& m = grids.back();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) m[r][c] = value(r, c);
    gridtableentry& e = table[static_cast<std::size_t>(++index)];
    e.grid = m.data();
    e.internalName = name;
    e.fileName = name;
    e.hasFileName = true;
    return e.grid;
  }

  explicit Basin(int layers) {
    dir = fs::temp_directory_path() / ("tarnwell_bench_interception_" + std::to_string(layers));
    fs::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    Add("zones", [](int, int) { return 1.0; });
    Add("precipitation", [](int r, int c) { return 0.5 + 0.001 * ((r * 7 + c * 3) % 1000); });
    for (int n = 0; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      if (n > 0) {
        Add("landuse" + k, [](int, int c) { return 1.0 + c % 2; });
        Add("leaf_area_index" + k, [](int r, int) { return 1.0 + 0.004 * (r % 1000); });
        Add("vegetation_coverage_degree" + k, [](int, int c) { return 0.3 + 0.0005 * c; });
      }
      potential.push_back(Add("pot_transpiration" + k, [](int, int) { return 0.3; }));
      Add("potential_InterceptionEvap" + k, [](int, int) { return 0.3; });
      Add("real_transpiration" + k, [](int, int) { return 0.0; });
    }
    landuse.assign(3, landuseentry{});
    landuse[0] = landuseentry(2);
    landuse[1].IntercepCap = 0.3;
    multilayer.assign(2, multilayerlanduseentry{});
    multilayer[1].LayerCount = layers;
    zones[1].code = 1;
    zones[1].share = 1;

    setup.controlFilePath = (dir / "control.ini").string();
    std::ofstream(setup.controlFilePath) << "[interception_model]\n1\n60\n1\ntf\n0\ntf.sta 0\nie\n0\nie.sta 0\n"
                                         << "store\n0\nstore.sta 0\n0.2\n0\n";
    domain.ncols = kCols;
    domain.nrows = kRows;
    domain.firstRow = 1;
    domain.lastRow = kRows;
    domain.cellsize = 100;
    setup.logInterval = 1 << 30;  // no progress lines
    setup.domain = &domain;
    setup.gridTable = table.data();
    domain.zoneIndex = zoneIndex;
    domain.zones = zones;
    domain.zoneCount = 1;
    domain.maxZoneCode = 1;
    domain.validColumns = valid;
    setup.landuseTable = &landuse;
    setup.multilayerLanduseTable = layers > 1 ? &multilayer : nullptr;
    int error = 0;
    model = std::make_unique<interzeptionsmodellklasse>(error, diag.get(), nullptr, 0, "interception_model", setup);
    if (error != 0) throw error;
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    diag.reset();
    fs::remove_all(dir);
  }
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
  const double work = static_cast<double>(kRows) * kCols * layers;
  state.counters["cell-layers/s"] = benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_InterceptionStep)->ArgName("layers")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
