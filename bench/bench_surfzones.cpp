// Set-up kernels and runoff concentration of the surface routing: the plan
// curvature of a 2000 x 2000 raster (rows under ParallelRows), the Strickler
// coefficient of the top land use and the zone weights of the flow times;
// the shift and drain of 1000 subbasins x 50 zones x 3 tracers.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/memhandl.h"
#include "app/parloop.h"
#include "bench/bench_smoke.h"
#include "lateral/surfrout/surfzones.h"

namespace {

const int kRows = benchsmoke::Size(2000, 16), kCols = benchsmoke::Size(2000, 16);
constexpr double ND = -9999;

// The matrices are made from memory, so it must stay declared ahead of them: members are
// initialised in declaration order.
struct Raster {
  memory_handling memory;
  Matrix dem = memory.matrix(1, kRows, 0, kCols, kRows);
  Matrix out = memory.matrix(1, kRows, 0, kCols, kRows);
  Matrix landuse = memory.matrix(1, kRows, 0, kCols, kRows);
  Matrix flowTimes = memory.matrix(1, kRows, 0, kCols, kRows);
  Raster() {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        // A tilted plane with a ripple of 0 to 0.8 on top, so that the curvature windows are not
        // plain planes.
        dem[r][c] = 500 + 0.3 * c + 0.2 * r + ((r * 7 + c * 13) % 17) * 0.05;
        landuse[r][c] = 1 + (r + c) % 4;
        flowTimes[r][c] = 1 + (c % 50);
      }
  }
};

void PlanCurvature(benchmark::State& state) {
  Raster g;
  for (auto _ : state) {
    // Only inner cells have a full 3 x 3 window. The array is local to the lambda, so rows running
    // at the same time do not overwrite each other's values; the cell itself lands in window[4].
    ParallelRows(2, kRows - 1, [&](int r) {
      double window[9];
      for (int c = 2; c <= kCols - 1; ++c) {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) window[3 * i + j] = g.dem[r - 1 + i][c - 1 + j];
        g.out[r][c] = surfrout::PlanCurvature(window, 100, ND);
      }
    });
    benchmark::DoNotOptimize(g.out[kRows / 2][kCols / 2]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kRows - 2) * (kCols - 2));
}
BENCHMARK(PlanCurvature)->Unit(benchmark::kMillisecond)->UseRealTime();

void StricklerGridAndZoneWeights(benchmark::State& state) {
  Raster g;
  const double kst[5] = {0, 10, 12, 15, 20};
  double** layers[2] = {nullptr, g.landuse.data()};
  std::vector<zonerecord> zones(51);
  for (auto _ : state) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const double code = surfrout::TopLanduseCode(layers, 1, r, c);
        // ND has to be tested before the cast, as -9999 would index outside kst. The raster's
        // codes run from 1 to 4, so kst[0] is a filler.
        g.out[r][c] = code == ND ? 10 : kst[static_cast<int>(code)];
        bool bad = false;
        zonerecord& z = zones[static_cast<std::size_t>(surfrout::ZoneOfFlowTime(g.flowTimes[r][c], ND, bad))];
        // Nothing clears zones between iterations, so the sums keep growing. Many cells add to the
        // same record, which is why these loops cannot simply be split over threads.
        z.weightSum += 1;
        z.cellWeightSum += 1;
      }
    benchmark::DoNotOptimize(zones[1].weightSum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(kRows) * kCols);
}
BENCHMARK(StricklerGridAndZoneWeights)->Unit(benchmark::kMillisecond);

void ShiftAndDrain(benchmark::State& state) {
  constexpr int kSubbasins = 1000, kZones = 50, kTracers = 3;
  // 1000 x 4 x 2 gives 8000 queues of 51 records each; the extra record 0 lets the zones count
  // from 1.
  std::vector<std::vector<zonerecord>> queues(static_cast<std::size_t>(kSubbasins) * (kTracers + 1) * 2,
                                              std::vector<zonerecord>(kZones + 1, zonerecord{1, 2, 0, 0.02, 1}));
  std::vector<double> out(static_cast<std::size_t>(kSubbasins) * (kTracers + 1) * 2, 0.0);
  const double a = surfrout::RetentionFactor(60, 120);
  for (auto _ : state) {
    for (std::size_t q = 0; q < queues.size(); ++q) {
      // The shift must come before this step's runoff is written to record 50. out[q] goes in as
      // the previous outflow and is replaced by the new one, so each store carries on across
      // iterations.
      surfrout::ShiftQueue(queues[q].data(), kZones);
      queues[q][kZones].valueSum = 1;  // this step's runoff
      queues[q][kZones].cellWeightSum = 1;
      out[q] = surfrout::StorageOutflow(surfrout::RecordMean(queues[q][1]), out[q], a);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ShiftAndDrain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
