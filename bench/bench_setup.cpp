// Slope and aspect and the region weights on a 4000 x 4000 raster.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_smoke.h"
#include "config/derived.h"

namespace {

// Set when the program starts, not at compile time, because Size() looks at the environment.
const int kSize = benchsmoke::Size(4000, 16);
constexpr double kNodata = -9999;

void BM_SlopeAspect(benchmark::State& state) {
  std::vector<double> dem(static_cast<std::size_t>(kSize) * kSize);
  // A cone with its top of 1000 at row 2000, column 1800, falling by 0.3 per cell of distance: 100
  // cells away it stands at 970.
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c) dem[r * kSize + c] = 1000 - 0.3 * std::hypot(r - 2000.0, c - 1800.0);
  std::vector<SlopeAspect> out(dem.size());
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    // The outermost rows and columns are left out because each cell reads its four neighbours.
    // Threads only read dem and write separate elements of out, so no lock is needed.
    for (int r = 1; r < kSize - 1; ++r)
      for (int c = 1; c < kSize - 1; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * kSize + c;
        out[i] = SlopeAndAspect(dem[i - kSize], dem[i + kSize], dem[i - 1], dem[i + 1], 25);
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SlopeAspect)->Unit(benchmark::kMillisecond);

// Regions as vertical bands (state.range(0) of them) with a transition of g cells.
void BM_RegionWeights(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const double g = static_cast<double>(state.range(1));
  std::vector<double> regions(static_cast<std::size_t>(kSize) * kSize);
  // Integer division numbers the bands from 1: with count 3 and 4000 columns, c = 1333 gives 3999
  // / 4000 = 0, region 1, and c = 1334 gives region 2.
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c)
      regions[r * kSize + c] = (r < 50 && c < 50) ? kNodata : 1 + (c * count) / kSize;
  for (auto _ : state) {
    RegionWeightGrids w = ComputeRegionWeights(regions, kSize, kSize, count, g, kNodata);
    benchmark::DoNotOptimize(w.w1.data());
  }
}
BENCHMARK(BM_RegionWeights)->Args({2, 40})->Args({3, 20})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
