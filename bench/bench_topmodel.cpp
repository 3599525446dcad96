// One step of the TOPMODEL soil model (bodenmodellklasse::RunTimeStep: the
// queues, the cell loop in row order, the subbasin stores and all nine
// statistics tables, every one active) on 2000 x 2000 cells in four
// subbasins with ten flow-time zones, delayed baseflow on; and the
// infiltration model's split of the water input on the same basin
// (infiltrationsmodellklasse::InfiltrationStep: the fillable porosity and the
// Green-Ampt split of every cell, one square root per ponding cell, and its
// statistic), alone and followed by the soil step. Every step runs on one
// thread. Counters: cells per second; the share of ponding cells.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_basin.h"
#include "bench/bench_smoke.h"
#include "grids/zonestat.h"
#include "tables/soiltab.h"
#include "topmodel/bodenmod.h"
#include "topmodel/infilt.h"

namespace fs = std::filesystem;

namespace {

const int kRows = benchsmoke::Size(2000, 16), kCols = benchsmoke::Size(2000, 16);

struct Basin {
  benchbasin::GridTable table{kRows, kCols};
  std::vector<stattableentry> statistics = std::vector<stattableentry>(kStatTableSize);
  Domain domain;
  std::vector<soilentry> soil = std::vector<soilentry>(3);
  benchbasin::ScratchDir scratch;
  fs::path previous;
  SubModelSetup setup;
  std::unique_ptr<bodenmodellklasse> model;
  double** rain = nullptr;

  // infiltration: the soil model is the infiltration model (switch 1, P 0.2).
  explicit Basin(bool infiltration) : scratch("tarnwell_bench_topmodel"), previous(fs::current_path()) {
    fs::current_path(scratch.dir);  // modell.log and the statistics tables
    // Four quadrants, flow times growing towards the far corner of each (zones 1..10).
    const auto quadrant = [](int r, int c) { return 1.0 + (r > kRows / 2 ? 2 : 0) + (c > kCols / 2 ? 1 : 0); };
    table.Add("zones", quadrant);
    table.Add("dem", [](int r, int c) { return 300.0 + 0.5 * c + 0.3 * r; });
    table.Add("zonegrid_soilmodel", quadrant);
    table.Add("hydraulic_conductivity", [](int r, int) { return 1e-6 * (1 + r % 5); });
    table.Add("topographic_faktor", [](int r, int c) { return 5.0 + (r * 13 + c * 7) % 97 * 0.1; });
    table.Add("soil_storage", [](int r, int c) { return 0.3 + 0.05 * ((r + c) % 10); });
    table.Add("available_soil_moisture", [](int r, int) { return 80.0 + r % 40; });
    table.Add("root_depth1", [](int, int c) { return 0.2 + 0.01 * (c % 60); });
    table.Add("soil_types", [](int r, int) { return 1.0 + r % 2; });
    table.Add("flow_times", [](int r, int c) { return ((r - 1) % (kRows / 2) + (c - 1) % (kCols / 2)) * 9.0; });
    rain = table.Add("precipitation", [](int, int) { return 0.0; });
    table.Add("fillable_porosity", [](int, int) { return 0.0; });
    soil[1].FCapRange = 0.1;
    soil[2].FCapRange = 0.15;
    soil[1].suction = 300;
    soil[2].suction = 110;

    benchbasin::UseBasin(setup, scratch, domain, table);
    std::ofstream control(setup.controlFilePath);
    control << "[soil_model]\n1\n60\n2\n";
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp", "qd", "qi"}) control << g << "\n0\n";
    control << "peak\n";
    for (const char* s : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"}) control << s << ".sta 2001\n";
    control << "1 4\n0.03 0.02\n1e-6 2e-6\n0.5 0.5\n2 4\n30 30\n6 8\n48 48\n0.01 0.02\n0.5 0.5\n2 2\n0.3 0.3\n"
               "8 8\n0.5 0.5\n0 0\n0\nstorage.ftz\n";
    control << "[infiltration_model]\n1\n60\ninfex\n0\ninfex.sta 2001\nsat\n0\n0.2\n";
    control.close();
    benchbasin::OneZoneDomain(domain, kCols, kRows, false);
    setup.soilTable = &soil;
    int error = 0;
    if (infiltration)
      model = std::make_unique<infiltrationsmodellklasse>(error, scratch.diag.get(), statistics.data(), kStatTableCount,
                                                          "infiltration_model", setup);
    else
      model = std::make_unique<bodenmodellklasse>(error, scratch.diag.get(), statistics.data(), kStatTableCount,
                                                  "soil_model", setup);
    if (error != 0) throw error;
    model->SetInfiltrationInput(0);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    fs::current_path(previous);
  }
};

// Showers every few hours, heavy enough for macropore flow in places.
void Showers(Basin& basin, std::int64_t hour) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) basin.rain[r][c] = hour % 4 == 0 ? (r * 7 + c * 3 + hour) % 11 * 1.5 : 0;
}

// Rain in every step, up to 40 mm: above the conductivity of many cells, so that many pond.
void Downpour(Basin& basin, std::int64_t hour) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) basin.rain[r][c] = (r * 7 + c * 3 + hour) % 11 * 4.0;
}

void CountCells(benchmark::State& state) {
  benchbasin::RateCounters(state, "cells", static_cast<double>(kRows) * kCols);
}

void BM_TopmodelSoilStep(benchmark::State& state) {
  Basin basin(false);
  std::int64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Showers(basin, hour);
    state.ResumeTiming();
    basin.model->RunTimeStep(MakeDate(hour % 24, 15, 4, 2001));
    ++hour;
  }
  CountCells(state);
}

void BM_InfiltrationStep(benchmark::State& state) {
  Basin basin(true);
  auto& model = static_cast<infiltrationsmodellklasse&>(*basin.model);
  double** ponded = basin.table[static_cast<std::size_t>(model.SaturationGridIndex())].grid;
  std::int64_t hour = 0;
  double share = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Downpour(basin, hour);
    state.ResumeTiming();
    model.InfiltrationStep(MakeDate(hour % 24, 15, 4, 2001));
    state.PauseTiming();
    double count = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) count += ponded[r][c];
    share += count / (static_cast<double>(kRows) * kCols);
    state.ResumeTiming();
    ++hour;
  }
  CountCells(state);
  state.counters["ponding share"] = share / static_cast<double>(state.iterations());
}

void BM_InfiltrationAndSoilStep(benchmark::State& state) {
  Basin basin(true);
  std::int64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Downpour(basin, hour);
    state.ResumeTiming();
    basin.model->RunTimeStep(MakeDate(hour % 24, 15, 4, 2001));
    ++hour;
  }
  CountCells(state);
}

}  // namespace

BENCHMARK(BM_TopmodelSoilStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(benchsmoke::Seconds(3));
BENCHMARK(BM_InfiltrationStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(benchsmoke::Seconds(3));
BENCHMARK(BM_InfiltrationAndSoilStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(benchsmoke::Seconds(3));
BENCHMARK_MAIN();
