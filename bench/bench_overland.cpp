// The flow pass of the overland flow (steepest descent, outflow split and
// Strickler velocities of every cell) on a tilted, rough 500 x 500 plane
// with water on it, rows under ParallelRows: methods 2 and 5, land use of
// kind 3 everywhere or row crops (kind 2) on half the cells. Reports cell
// inner steps per second; run with OMP_NUM_THREADS 1, 2, 4 and all cores for
// the efficiency.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/memhandl.h"
#include "app/parloop.h"
#include "lateral/overland.h"

namespace {

constexpr int kRows = 500, kCols = 500;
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

}  // namespace

BENCHMARK_MAIN();
