// The radiation correction on 1000 x 1000 cells of hilly terrain: one hourly
// step (expokorrklasse::RunTimeStep) at midday in June with m = 4 daylit
// sub-intervals, by method 2 (ray-march shading on one core per sub-interval,
// accumulation and temperature) and method 3 (accumulation only), on 1, 2 and
// 4 threads; and the ray march of one sub-interval alone, for a sun that makes
// the rays step by rows and one that makes them step by columns. Counters:
// cell-sub-intervals per second, and per second and thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "app/memhandl.h"
#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "surface/expokorr.h"
#include "surface/shading.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
constexpr int kSplits = 4;

double Hills(int r, int c) { return 500.0 + 150.0 * std::sin(r / 37.0) * std::cos(c / 53.0) + 0.2 * r; }

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  benchbasin::ScratchDir scratch;
  Domain domain;
  SubModelSetup setup;
  std::unique_ptr<expokorrklasse> model;

  explicit Basin(int method) : scratch("tarnwell_bench_radiation_" + std::to_string(method)) {
    table.Add("zones", [](int, int) { return 1.0; });
    table.Add("[elevation_model]", Hills);
    table.Add("slope_angle", [](int r, int c) { return 5.0 + 25.0 * std::fabs(std::sin(r / 37.0 + c / 53.0)); });
    table.Add("slope_aspect", [](int r, int c) { return std::fmod(7.0 * r + 3.0 * c, 360.0); });
    table.Add("temperature", [](int r, int) { return 15.0 - 0.01 * r; });

    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream(setup.controlFilePath) << "[radiation_correction]\n1\n60\n" << method
                                         << "\ntkorr\n0\n0.5\nexkorr\n0\nshadow\n0\n1\n" << kSplits << "\n";
    benchbasin::OneZoneDomain(domain, kCols, kRows, false);
    setup.latitude = 47;
    setup.longitude = 11;
    setup.referenceMeridian = 15;
    model = benchbasin::MakeModel<expokorrklasse>(scratch, "radiation_correction", setup);
  }
  ~Basin() { model->DeleteModule(); }
};

// Method from the first argument, threads from the second.
void BM_RadiationStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  Basin basin(method);
  for (auto _ : state) basin.model->RunTimeStep(Date{12, 15, 6, 2001});
  benchbasin::RateCounters(state, "cell-subintervals", static_cast<double>(kRows) * kCols * kSplits, threads);
}

// The ray march of one sub-interval; the first argument is the sun's azimuth
// in degrees (100: rays step by columns; 150 and 180: by rows, at 180 straight
// north).
void BM_Shading(benchmark::State& state) {
  memory_handling memory;
  Matrix dem = memory.matrix(1, kRows, 0, kCols, 0), zone = memory.matrix(1, kRows, 0, kCols, 0),
         shadow = memory.matrix(1, kRows, 0, kCols, 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      dem[r][c] = Hills(r, c);
      zone[r][c] = 1;
    }
  const shading::Terrain terrain = shading::MakeTerrain(dem.data(), zone.data(), -9999, kRows, kCols, 100);
  const double azimuth = static_cast<double>(state.range(0)) * 3.14159265359 / 180.0;
  const shading::RayPlan plan = shading::PlanRays(azimuth, 0.25, kRows, kCols, 100);
  for (auto _ : state) {
    shading::CastShadows(terrain, plan, shadow.data());
    benchmark::ClobberMemory();
  }
  benchbasin::RateCounters(state, "cells", static_cast<double>(kRows) * kCols);
}

}  // namespace

BENCHMARK(BM_RadiationStep)
    ->ArgNames({"method", "threads"})
    ->ArgsProduct({{2, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Shading)->ArgName("azimuth")->Arg(100)->Arg(150)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
