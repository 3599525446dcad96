// The flow pass of the overland flow (steepest descent, outflow split and
// Strickler velocities of every cell) on a tilted, rough 500 x 500 plane
// with water on it, rows under ParallelRows: methods 2 and 5, land use of
// kind 3 everywhere or row crops (kind 2) on half the cells. Reports cell
// inner steps per second; run with OMP_NUM_THREADS 1, 2, 4 and all cores for
// the efficiency.
//
// WaterLevels: one whole 3600-s sub-step of flow-path method 6 (conductances,
// level sweeps, fluxes, river inflow) of the surface routing on a tilted
// 500 x 500 plane with 10 mm of rain and a river along its lowest column, on
// 1, 2, 4 and all cores. Counters: cell sweeps/s/core (active cells times the
// sweeps of all inner steps, over the wall time of the sub-step) and the
// efficiency against one core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/parloop.h"
#include "bench/bench_smoke.h"
#include "lateral/surfrout/overland.h"
#include "lateral/surfrout/surfrout.h"

namespace {

const int kRows = benchsmoke::Size(500, 16), kCols = benchsmoke::Size(500, 16);
constexpr double kCell = 10;

void FlowPass(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const bool crops = state.range(1) != 0;
  memory_handling memory;
  Matrix dem = memory.matrix(1, kRows, 0, kCols, kRows);
  Matrix depth = memory.matrix(1, kRows, 0, kCols, kRows);
  Stack velocity = memory.matrix3d(1, kRows, 1, kCols, 10, kRows);
  Stack flux = memory.matrix3d(1, kRows, 1, kCols, 10, kRows);
  Stack weights = memory.matrix3d(1, kRows, 1, kCols, 10, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      dem[r][c] = 300 + 0.05 * c * kCell + 0.01 * r * kCell + ((r * 7 + c * 3) % 5) * 0.002;
      depth[r][c] = 0.002 + 0.0001 * ((r + c) % 7);  // 2 mm of rain and more
    }
  overland::LanduseParams other, rowCrops;
  rowCrops.cultivation = 2;
  rowCrops.K_ST = 15;
  overland::Settings s;
  s.maxErrorANL = 1e-5;
  s.maxStepsANL = 10;
  s.maxErrorVelocity = 1e-5;
  s.maxStepsVelocity = 20;
  s.minSubTimeStep = 60;
  s.maxSubTimeStep = 900;
  s.minDepthCropRoughness = 0.001;
  for (auto _ : state) {
    ParallelRows(2, kRows - 1, [&](int r) {
      for (int c = 2; c <= kCols - 1; ++c) {
        overland::Window w;
        w.cellSize = kCell;
        w.elevation = dem[r][c];
        w.interior = true;
        const bool withDepth = method >= 3;
        w.level[0] = dem[r][c] + (withDepth ? depth[r][c] : 0.0);
        for (int d = 1; d <= 8; ++d) {
          const int rn = r + overland::kRowStep[d], cn = c + overland::kColStep[d];
          w.usable[d] = true;
          w.level[d] = w.dropLevel[d] = dem[rn][cn] + (withDepth ? depth[rn][cn] : 0.0);
        }
        const overland::Direction dir = overland::FlowDirection(w);
        int kind = dir.kind;
        overland::FlowWeights(w, method, kind, dir.slope, dir.aspect, -0.001, weights[r][c]);
        const bool crop = crops && c % 2 == 0;
        const overland::CellLanduse lu{crop ? &rowCrops : &other, 0.5, crop ? 0.005 : 0.0};
        overland::Velocities(w, method, kind, weights[r][c], depth[r][c], lu, 0.9, s, velocity[r][c], flux[r][c]);
      }
    });
    benchmark::DoNotOptimize(flux[kRows / 2][kCols / 2][0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kRows - 2) * (kCols - 2));
}
// method, row crops on half the cells
BENCHMARK(FlowPass)->Args({2, 0})->Args({2, 1})->Args({5, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

namespace fs = std::filesystem;

// The surface routing of method 6 on the plane, set up as the programs do.
struct LevelBasin {
  memory_handling memory;
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  std::vector<Matrix> grids;
  Domain domain;
  fs::path dir, previous;
  std::unique_ptr<diagstream> diag;
  SubModelSetup setup;
  std::unique_ptr<surfaceroutingclass> model;
  double** directflow = nullptr;
  double** storage = nullptr;

  LevelBasin() {
    dir = fs::temp_directory_path() / "tarnwell_bench_overland_levels";
    fs::create_directories(dir);
    previous = fs::current_path();
    fs::current_path(dir);  // the statistics files of the module
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    const double nodata = -9999;
    int index = 0;
    const auto add = [&](const std::string& name, auto value) {
      grids.push_back(memory.matrix(1, kRows, 0, kCols, 0));
      Matrix& m = grids.back();
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) m[r][c] = value(r, c);
      gridtableentry& e = table[static_cast<std::size_t>(++index)];
      e.grid = m.data();
      e.internalName = name;
      e.fileName = name;
      e.hasFileName = true;
      return m.data();
    };
    const auto river = [](int, int c) { return c == 1; };
    add("zones", [](int, int) { return 1.0; });
    add("dem", [](int r, int c) { return 300 + 0.002 * c * kCell + 0.001 * r * kCell + ((r * 7 + c * 3) % 5) * 0.001; });
    add("landuse1", [](int, int) { return -9999.0; });  // the default Strickler coefficient
    add("vegetation_coverage_degree1", [](int, int) { return 0.5; });
    add("soil_types", [](int, int) { return 1.0; });
    storage = add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    directflow = add("directflow", [](int, int) { return 0.0; });
    add("interflow", [](int, int) { return 0.0; });
    add("river_depth", [&](int r, int c) { return river(r, c) ? 1.0 : nodata; });
    add("river_width", [&](int r, int c) { return river(r, c) ? 3.0 : nodata; });
    add("river_links", [](int, int) { return 0.0; });
    setup.controlFilePath = (dir / "control.ini").string();
    std::ofstream(setup.controlFilePath)
        << "[SurfaceRoutingModel]\n1\n60\n6\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nvel.stk\n0\n"
           "flux.stk\n0\n0.001\n10\n1e-6\n50\n60\n900\n0.01\n1\n0\n";
    domain.SetRaster(kCols, kRows, kCell);
    domain.MarkAllColumnsValid();
    domain.nodata = nodata;
    domain.zoneIndex = {0, 1};
    domain.zones.resize(2);
    domain.zones[1].code = 1;
    domain.zones[1].share = 1;
    domain.zoneCount = 1;
    domain.maxZoneCode = 1;
    setup.logInterval = 1 << 30;  // no progress lines
    setup.gridTable = table.data();
    setup.domain = &domain;
    int error = 0;
    model = std::make_unique<surfaceroutingclass>(error, diag.get(), nullptr, 0, "SurfaceRoutingModel", setup, 1);
    if (error != 0) throw error;
    model->InitTracers(error, 0, nullptr, nullptr, 0);
    if (error != 0) throw error;
  }
  ~LevelBasin() {
    model->FinishModel(false);
    model.reset();
    diag.reset();
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  // The rain of the sub-step on a dry plane.
  void Rain() {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        directflow[r][c] = 10;
        storage[r][c] = 0;
      }
  }
};

double& OneCoreRate() {
  static double rate = 0;
  return rate;
}

// Threads from the argument (0: all cores); run in ascending order.
void WaterLevels(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
  omp_set_num_threads(threads);
  LevelBasin basin;
  double seconds = 0, sweeps = 0, inner = 0;
  const Date date = MakeDate(0, 1, 6, 2001);
  for (auto _ : state) {
    state.PauseTiming();
    basin.Rain();
    basin.model->BeginTimeStep(date);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    basin.model->RunTimeStep(date);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sweeps += static_cast<double>(basin.model->sweepsOfLastSubStep) * kRows * (kCols - 1);
    inner += static_cast<double>(basin.model->innerStepsOfLastSubStep);
  }
  const double perCore = sweeps / seconds / threads;
  if (threads == 1) OneCoreRate() = perCore;
  state.counters["cell sweeps/s/core"] = perCore;
  if (OneCoreRate() > 0) state.counters["efficiency"] = perCore / OneCoreRate();
  state.counters["cores"] = threads;
  state.counters["sweeps"] = sweeps / kRows / (kCols - 1) / static_cast<double>(state.iterations());
  state.counters["inner steps"] = inner / static_cast<double>(state.iterations());
}
BENCHMARK(WaterLevels)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
