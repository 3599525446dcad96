// The snow model on 1000 x 1000 cells: the first phase of a step
// (schneemodellklasse::RunSnowModel, the cell loop) with the temperature
// index (method 1) on a day of snowfall, rain and melt, and with the energy
// balance (method 5) on a winter night, where every cell searches its surface
// temperature, on 1, 2 and 4 threads; and the second phase of method 8 on a
// valley whose snow slides towards the lower neighbours
// (schneemodellklasse::EndTimeStep: the slides over the whole raster in
// elevation order, statistics, output) and the slides alone. Counters:
// cells per second and per thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);

std::string Section(int method) {
  std::string s = "[snow_model]\n1\n60\n" + std::to_string(method) +
                  "\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n3\n0.45\n0.85\n";
  for (const char* g : {"rain", "snow", "days", "age"}) s += std::string(g) + "\n0\n" + g + ".sta 0\n";
  s += "albedo.sta 0\noutflow\n0\noutflow.sta 0\nmelt\n0\nmelt.sta 0\nsolid\n0\nliquid\n0\nstorage.sta 0\ntotal\n0\n0\n";
  if (method > 4) {
    for (const char* g : {"snowtemp", "surftemp", "input", "mobile", "deposition"})
      s += std::string(g) + "\n0\n" + g + ".sta 0\n";
    s += "55\n20\n10\n0.05\n1\n1\n1\n";
  }
  return s;
}

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  Domain domain;
  std::vector<landuseentry> landuse;
  benchbasin::ScratchDir scratch;
  SubModelSetup setup;
  std::unique_ptr<schneemodellklasse> model;
  double** temperature = nullptr;
  double** precipitation = nullptr;

  explicit Basin(int method) : scratch("tarnwell_bench_snow_" + std::to_string(method)) {
    const auto add = [&](const std::string& name, auto value) { return table.Add(name, value); };
    // four subbasins of quarter rasters, a valley with slopes towards its axis
    const auto zone = [](int r, int c) { return 1.0 + (r > kRows / 2) + 2 * (c > kCols / 2); };
    add("zones", zone);
    const auto elevation = [](int r, int c) {
      return 1500.0 - 0.8 * c + 0.002 * ((r * 7919 + c * 104729) % 1000) + 0.6 * std::abs(r - kRows / 2);
    };
    add("dem", elevation);
    add("zonegrid_soilmodel", zone);
    add("landuse1", [](int, int) { return 1.0; });
    add("albedo", [](int, int) { return 0.2; });
    temperature = add("temperature", [](int, int) { return 0.0; });
    precipitation = add("precipitation", [](int, int) { return 0.0; });
    add("wind_speed", [](int r, int) { return 1.0 + (r % 5); });
    add("cloudiness", [](int r, int c) { return ((r + c) % 10) / 10.0; });
    add("air_humidity", [](int r, int c) { return 0.4 + ((r * 3 + c) % 6) / 10.0; });
    add("AspectCorrectedGlobalRadiation", [](int, int) { return 0.0; });
    // The snow slides towards the lower of the four neighbours, by the drop.
    const int dr[4] = {-1, 0, 0, 1}, dc[4] = {0, -1, 1, 0};
    for (int k = 0; k < 4; ++k)
      add("slidefraction" + std::to_string(k + 1), [&](int r, int c) {
        double drops[4], sum = 0;
        for (int d = 0; d < 4; ++d) {
          const int rr = r + dr[d], cc = c + dc[d];
          const bool inside = rr >= 1 && rr <= kRows && cc >= 1 && cc <= kCols;
          drops[d] = inside ? std::max(0.0, elevation(r, c) - elevation(rr, cc)) : 0.0;
          sum += drops[d];
        }
        return sum > 0 ? drops[k] / sum : 0.0;
      });
    add("slope_angle", [](int r, int c) { return 5.0 + (r * 13 + c * 7) % 40; });

    landuse = benchbasin::OneLanduse(
        scratch,
        "1 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 110 200 "
        "366; Albedo = 0.25 0.2 0.2 0.25; rsc = 50 50 50 50; LAI = 1 2 3 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.1 0.5 0.8 "
        "0.1; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; }");
    domain.SetRaster(kCols, kRows, 100);
    domain.MarkAllColumnsValid();
    domain.zoneIndex.assign(5, 0);
    domain.zones.assign(5, zonerecord{});
    for (int k = 1; k <= 4; ++k) {
      domain.zoneIndex[static_cast<std::size_t>(k)] = k;
      domain.zones[static_cast<std::size_t>(k)].code = k;
      domain.zones[static_cast<std::size_t>(k)].share = 0.25;
    }
    domain.zoneCount = 4;
    domain.maxZoneCode = 4;
    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream(setup.controlFilePath) << Section(method);
    setup.landuseTable = &landuse;
    model = benchbasin::MakeModel<schneemodellklasse>(scratch, "snow_model", setup);
    model->SetPrecipitationInput(false);
    double** solid = model->GridOf(schneemodellklasse::kSolid);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) solid[r][c] = 20 + (r + c) % 30;
  }
  // The weather of hour h: temperatures from -4 to +4 °C across the raster
  // with a daily swing, precipitation on two of three rows.
  void Weather(int hour, double base) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        temperature[r][c] = base + 4 * ((c % 200) / 100.0 - 1) + 0.2 * (hour % 12);
        precipitation[r][c] = r % 3 ? 0.8 : 0;
      }
  }
  ~Basin() { model->DeleteModule(); }
};

void Counters(benchmark::State& state, int threads) {
  benchbasin::RateCounters(state, "cells", static_cast<double>(kRows) * kCols, threads);
}

// Method (1: a day around 0 °C; 5: a night of frost) from the first argument, threads from the second.
void BM_SnowStep(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  Basin basin(method);
  const double base = method == 5 ? -6 : 0;
  int hour = method == 5 ? 22 : 10;
  for (auto _ : state) {
    state.PauseTiming();
    basin.Weather(hour, base);
    state.ResumeTiming();
    basin.model->RunSnowModel(Date{hour, 15, 1, 2001});
  }
  Counters(state, threads);
}

// The second phase of a step of method 8 (one process, the whole raster): the
// slides, statistics and output.
void BM_SnowSlides(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  Basin basin(8);
  basin.Weather(10, -2);
  basin.model->RunSnowModel(Date{10, 15, 1, 2001});
  for (auto _ : state) basin.model->EndTimeStep(Date{10, 15, 1, 2001});
  Counters(state, threads);
}

// The slides alone (snow::SlidePlan::Run over the whole raster), as process 0 runs them.
void BM_SlidePlan(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  Basin basin(8);
  using S = schneemodellklasse;
  const auto grid = [&](const char* name) {
    for (int i = 1; i < kGridTableSize; ++i)
      if (basin.table[static_cast<std::size_t>(i)].internalName == name) return basin.table[static_cast<std::size_t>(i)].grid;
    return static_cast<double**>(nullptr);
  };
  snow::SlideGrids g;
  for (int k = 0; k < 4; ++k) g.fraction[static_cast<std::size_t>(k)] = grid(("slidefraction" + std::to_string(k + 1)).c_str());
  g.slope = grid("slope_angle");
  g.maxDeposition = basin.model->GridOf(S::kMaxDeposition);
  g.orderRow = basin.model->GridOf(S::kOrderRow);
  g.orderColumn = basin.model->GridOf(S::kOrderColumn);
  g.total = basin.model->GridOf(S::kTotal);
  g.liquid = basin.model->GridOf(S::kLiquid);
  g.solid = basin.model->GridOf(S::kSolid);
  g.input = basin.model->GridOf(S::kInputMass);
  g.mobile = basin.model->GridOf(S::kMobileMass);
  g.deposition = basin.model->GridOf(S::kDeposition);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) g.total[r][c] = g.solid[r][c];
  const snow::RasterView raster{kRows, kCols, -9999, basin.table[1].grid};
  const snow::SlideSettings settings{10, 0.05};
  snow::SlidePlan plan;
  plan.Build(raster, settings, g);
  for (auto _ : state) plan.Run(raster, settings, g);
  Counters(state, threads);
}

}  // namespace

BENCHMARK(BM_SnowStep)
    ->ArgNames({"method", "threads"})
    ->ArgsProduct({{1, 5}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SnowSlides)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlidePlan)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
