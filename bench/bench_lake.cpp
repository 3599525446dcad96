// The set-up of one lake of 10,000 cells (100 x 100 of 10 m) whose bottom
// lies 20 m below its crest: the cells and their checks, the level/volume
// table of 1,021 rows and its file "W_V_Table_01.dat" (written into a
// temporary directory). The table sorts the cells by elevation once and sums
// them in one pass over the rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "app/diagstrm.h"
#include "app/memhandl.h"
#include "config/tracer.h"
#include "routing/spclass.h"

namespace {

constexpr int kSide = 100;
constexpr double kCrest = 420;  // m
constexpr double kRange = 20;   // m

struct LakeRaster {
  LakeRaster() {
    codes = memory.matrix(1, kSide, 0, kSide, 0);
    zones = memory.matrix(1, kSide, 0, kSide, 0);
    elevation = memory.matrix(1, kSide, 0, kSide, 0);
    maxPonding = memory.matrix(1, kSide, 0, kSide, 0);
    ponding = memory.matrix(1, kSide, 0, kSide, 0);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> depth(0.05, kRange);
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) {
        codes[r][c] = 1;
        zones[r][c] = 1;
        const double d = r == 1 && c == 1 ? kRange : depth(random);
        elevation[r][c] = kCrest - d;
        maxPonding[r][c] = d * 1000;
      }
  }
  memory_handling memory;
  Matrix codes, zones, elevation, maxPonding, ponding;
  std::vector<int> zoneIndex{0, 1};
};

void BM_InitLake(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarnwell_bench_lake";
  std::filesystem::create_directories(dir);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    diagstream diag((dir / "diag.xml").string(), 0);
    LakeRaster raster;
    std::vector<tracerentry> tracers(1);
    reservoirsetup s;
    s.diag = &diag;
    s.tracers = tracers.data();
    s.subbasinCode = 1;
    Domain domain;
    domain.SetRaster(kSide, kSide, 10);
    domain.MarkAllColumnsValid();
    s.domain = &domain;
    s.zones = {nullptr, raster.zoneIndex.data(), 1, 1};
    s.lakeModelOn = 1;
    SP_class sp;
    sp.SetParameters(s);
    sp.spCode = 1;
    sp.lake.lakeCodes = raster.codes.data();
    sp.lake.zones = raster.zones.data();
    sp.lake.elevation = raster.elevation.data();
    sp.lake.maxPonding = raster.maxPonding.data();
    sp.lake.ponding = raster.ponding.data();
    for (auto _ : state) {
      sp.InitLake();
      benchmark::DoNotOptimize(sp.volumeTable.data());
    }
    if (sp.nTableRows != 1021) throw std::runtime_error("the table of a 20 m lake has 1021 rows");
    state.counters["rows"] = sp.nTableRows;
    state.counters["cells"] = static_cast<double>(sp.cells.size());
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InitLake)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
