// One step of a 1000-zone statistic over a 2000 x 2000 grid: reset, one
// AddValue per cell, finish the step (single thread).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "grids/zonestat.h"

namespace {

void ZonalStatisticStep(benchmark::State& state) {
  constexpr int kRows = 2000, kCols = 2000, kZones = 1000;
  const auto dir = std::filesystem::temp_directory_path() / "tarnwell_bench_zonestat";
  std::filesystem::create_directories(dir);
  diagstream diag((dir / "diag.xml").string(), 0);
  std::vector<stattableentry> table(kStatTableSize);
  // Zones are numbered from 1, so record 0 is only a filler and the equal shares of records 1 to
  // 1000 add up to 1.
  std::vector<zonerecord> zones(kZones + 1);
  for (int z = 1; z <= kZones; ++z) {
    zones[z].code = z;
    zones[z].share = 1.0 / kZones;
  }
  zonerecord* zonePointer = zones.data();
  std::vector<int> zoneOfCell(static_cast<std::size_t>(kRows) * kCols);
  // Each zone gets 4000 consecutive cells, two full rows, so the 4,000,000 cells use up zones 1 to
  // 1000 exactly once: i = 8000, the start of the fifth row, gives 1 + 2 = zone 3.
  for (std::size_t i = 0; i < zoneOfCell.size(); ++i) zoneOfCell[i] = 1 + static_cast<int>((i / 4000) % kZones);
  std::string path = "bench_table.txt";
  const std::string directory = dir.string() + "/";
  int outputList[1] = {0};
  int error = 0;
  zonalstatistic statistic(&error, &diag, table.data(), kStatTableCount, nullptr, kRows, kCols, &zonePointer, kZones,
                           2001, 3, path, &directory, 0, outputList);
  statistic.WriteHeader("bench", "bench", table.data(), kStatTableCount);
  long hour = 0;
  for (auto _ : state) {
    statistic.ResetZones();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        statistic.AddValue(r, c, zoneOfCell[static_cast<std::size_t>(r - 1) * kCols + (c - 1)], r * 0.001 + c, 1.0);
    // The step counter becomes an hour from 1 to 24 and a day from 1 to 28, so no step runs past
    // the end of January: hour = 25 gives hour 2 of day 2, and after 672 steps the dates repeat.
    statistic.FinishStep(MakeDate(hour % 24 + 1, 1 + (hour / 24) % 28, 1, 2021), 0);
    ++hour;
  }
  statistic.Release();
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kRows) * kCols);
}
BENCHMARK(ZonalStatisticStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
