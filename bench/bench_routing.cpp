// The water-level/discharge tables of a routing subbasin with 500 channels of
// 101 rows each, half of the rows on the flood plains: every channel's bank
// height is the depth of its middle row. One iteration builds all tables.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/diagstrm.h"
#include "app/teilmod.h"
#include "routing/routingclass.h"

namespace {

constexpr int kChannels = 500;
constexpr double kQMin = 1, kQMax = 10000, kIntervals = 100;  // row 51 holds 100 l/s/km2

// Ten channel values of channel c, varied over the channels; the bank height
// is the mean-channel depth at the middle row's discharge.
std::array<double, 10> ChannelValues(int c) {
  const double width = 4 + c % 17, slope = 0.0005 + 0.0001 * (c % 23), manning = 25 + c % 11;
  const double area = 20 + 3 * (c % 41), length = 1000 + 37 * (c % 97);
  double depth = 0, radius = 0, velocity = 1;
  routing::ManningVelocity(100.0 / 1000 * area, width, depth, radius, velocity, manning, std::sqrt(slope),
                           routing::kVelocityTolerance, routing::kVelocityEvaluations);
  return {2, 6, width, 10 * width, depth, manning, manning / 2, slope, length, area};
}

void BM_ChannelTables(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path();
  diagstream diag((dir / "tarnwell_bench_routing.xml").string(), 1);
  std::vector<gridtableentry> table(kGridTableSize);
  std::vector<int> zoneIndex = {0, 1};
  std::vector<double> shares = {100, 1}, factors = {1, 1};
  std::vector<double*> abfrel = {shares.data(), factors.data()};
  Domain domain;
  SubModelSetup setup;
  setup.gridTable = table.data();
  setup.domain = &domain;
  setup.zoneTable = ZoneTable{nullptr, zoneIndex.data(), 1, 1};
  routingsubbasinsettings s;
  s.tgCode = 1;
  s.area = 100;
  s.nOL = kChannels;
  s.dt = 60;
  s.abfrel = abfrel.data();
  std::vector<std::array<double, 10>> values;
  for (int c = 1; c <= kChannels; ++c) values.push_back(ChannelValues(c));

  std::unique_ptr<routingclass> sub;
  for (auto _ : state) {
    state.PauseTiming();
    int error = 0;
    sub = std::make_unique<routingclass>(error, &diag, setup, s);
    if (error != 0) state.SkipWithError("routing subbasin not made");
    state.ResumeTiming();
    for (int c = 1; c <= kChannels; ++c)
      sub->SetChannelParams(c, 1, {}, 4, 0, values[static_cast<std::size_t>(c) - 1], kQMin, kQMax, kIntervals, 1);
  }
  int floodRows = 0, rows = 0;
  for (int c = 1; c <= kChannels; ++c)
    for (int r = 1; r <= sub->wqtab[c].Rows(); ++r, ++rows) floodRows += sub->wqtab[c].floodShare[r] > 0;
  const double share = static_cast<double>(floodRows) / rows;
  state.counters["floodPlainRows"] = share;
  if (rows != kChannels * 101 || share < 0.45 || share > 0.55) state.SkipWithError("not half of the rows flooded");
}
BENCHMARK(BM_ChannelTables)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
