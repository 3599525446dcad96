// One routing step of a network of 500 routing subbasins, each with its own
// subbasin and two tributary channels of 3 sub-channels, at 24 sub-intervals
// a step, every 25th with a reservoir at its outlet (rules by volume in
// sub-steps of 5 minutes, its table rows buffered): the whole RunTimeStep of
// the routing model (inputs, every routing subbasin in order, statistics
// off). Counts the allocations made in the steps; a step must make none.
// The counting operator new below ends in free(): GCC cannot see that the
// operator delete replaced with it matches, and warns where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "app/diagstrm.h"
#include "bench/bench_smoke.h"
#include "routing/abfluss.h"

namespace {

std::atomic<long> allocations{0};
std::atomic<bool> counting{false};

}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const int kRoutings = benchsmoke::Size(500, 50);
const int kSubbasins = 3 * kRoutings;
constexpr double kSubbasinArea = 5;  // km2
constexpr int kSubIntervals = 24;
constexpr int kReservoirEvery = 25;
constexpr double kQMin = 1, kQMax = 1000, kIntervals = 40;  // l/s/km2

// Channel values with the length that gives the channel 3 sub-channels.
std::string ChannelText() {
  routing::TableSettings settings{kQMin, kQMax, kIntervals, 60};
  for (double length = 100; length < 200000; length += 50) {
    const std::array<double, 10> values{2, 6, 5, 30, 1, 30, 15, 0.002, length, kSubbasinArea};
    routing::wqtable w;
    const int rows = static_cast<int>(kIntervals) + 1;
    for (auto* column : {&w.q, &w.qmm, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df, &w.floodShare})
      column->assign(static_cast<std::size_t>(rows) + 1, 0.0);
    routing::FillTableRows(routing::ChannelParametersWithDefaults(values), settings, 1, w);
    if (routing::SubChannelCount(w.t[1], w.t[rows], 60) == 3) {
      std::ostringstream s;
      s << "(kh=2, kv=6, Bm=5, Bv=30, Tm=1, Mm=30, Mv=15, I=0.002, L=" << length << ", AE=" << kSubbasinArea << ")";
      return s.str();
    }
  }
  return {};
}

struct Network {
  std::filesystem::path dir;
  std::unique_ptr<diagstream> diag;
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  memory_handling memory;
  Matrix zoneGrid, qg;
  Domain domain;
  std::unique_ptr<abflussmodellklasse> routing;
  int error = -1;

  Network() {
    dir = std::filesystem::temp_directory_path() / "tarnwell_bench_routing_step";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    const std::string channel = ChannelText();
    std::ostringstream control;
    control << "[output_interval]\n1\n1\n1\n0\n\n[routing_model]\n1 switch\n60 minutes\n" << kQMin << " " << kQMax
            << " " << kIntervals << " " << kSubIntervals << "\nqstat.txt 0\nnone.txt\n0\n0\n";
    for (int r = 1; r <= kRoutings; ++r) {
      control << "TG " << 3 * r - 2 << " (AE=" << 3 * kSubbasinArea << ", AErel=1)\n OL " << 3 * r - 1 << " "
              << channel << "\n OL " << 3 * r << " " << channel << "\n";
      if (r % kReservoirEvery == 0)
        control << " SP " << r << " (file = sp" << r << ".txt, V0 = 50000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 300)\n";
    }
    control << "\n";
    for (int r = kReservoirEvery; r <= kRoutings; r += kReservoirEvery)
      control << "[abstraction_rule_reservoir_" << r << "]\n3\n0 0\n50000 4\n500000 40\n\n";
    control << "end\n";
    std::ofstream(dir / "control.ini") << control.str();

    zoneGrid = memory.matrix(1, 1, 0, 1, 0);
    zoneGrid[1][1] = 1;
    table[1].grid = zoneGrid.data();
    table[1].internalName = "[zone_grid]";
    domain.zoneIndex.resize(kSubbasins + 1);
    domain.zones.assign(kSubbasins + 1, zonerecord{});
    domain.zones[0].share = kSubbasins * kSubbasinArea;
    for (int i = 1; i <= kSubbasins; ++i) {
      domain.zoneIndex[static_cast<std::size_t>(i)] = i;
      domain.zones[static_cast<std::size_t>(i)].code = i;
      domain.zones[static_cast<std::size_t>(i)].share = 1.0 / kSubbasins;
    }
    domain.zoneCount = domain.maxZoneCode = kSubbasins;
    domain.SetRaster(1, 1, 1000);
    domain.MarkAllColumnsValid();
    SubModelSetup setup;
    setup.controlFilePath = (dir / "control.ini").string();
    setup.logInterval = 1000000;  // no progress line in the steps
    setup.domain = &domain;
    setup.gridTable = table.data();
    routing = std::make_unique<abflussmodellklasse>(error, diag.get(), nullptr, 0, "routing_model", setup,
                                                    ZoneTable{}, Date{1, 1, 1, 2000}, 0, nullptr, 0);
    if (error != 0) return;
    qg = memory.matrix(0, 0, 0, kSubbasins, 0);
    for (int i = 1; i <= kSubbasins; ++i) qg[0][i] = 0.2 + 0.001 * (i % 37);
    routing->SetQg(qg.data());
    routing->InitLakeModel(false);
    routing->InitRouting();
    routing->SetInitialized(1);
  }
  ~Network() {
    if (routing) routing->DeleteModule();
    routing.reset();
    diag.reset();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
  }
};

void BM_RoutingStep(benchmark::State& state) {
  Network net;
  if (net.error != 0 || net.routing->nRoutings != kRoutings) {
    state.SkipWithError(("routing network not made: code " + std::to_string(net.error)).c_str());
    return;
  }
  const routing::wqtable& w = net.routing->routings[1]->wqtab[1];
  state.counters["subChannels"] = w.nSubChannels;
  long step = 0;
  allocations = 0;
  for (auto _ : state) {
    // Runoff that rises and falls, so that the rows and delays change.
    state.PauseTiming();
    const double wave = 0.2 + 0.15 * ((step % 48) < 24 ? step % 24 : 24 - step % 24) / 24.0;
    for (int i = 1; i <= kSubbasins; ++i) net.qg[0][i] = wave + 0.001 * (i % 37);
    state.ResumeTiming();
    counting = true;
    net.routing->RunTimeStep(MakeDate(1 + step % 23, 1 + (step / 23) % 28, 1, 2000));
    counting = false;
    ++step;
  }
  state.counters["allocationsPerStep"] = static_cast<double>(allocations) / static_cast<double>(step);
  if (allocations != 0) state.SkipWithError("the step allocated memory");
}
BENCHMARK(BM_RoutingStep)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
