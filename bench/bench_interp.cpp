// One interpolation step over 1000 x 1000 cells (100 m cells, stations
// scattered over the area) for the kernels of inverse-distance weighting,
// the elevation regression and the nearest-station methods, with 50 and 500
// stations, on 1 and on 4 threads. Counters: station-cell pairs per second
// (cells per second for the regression) and seconds per step (wall time).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/parloop.h"
#include "bench/bench_smoke.h"
#include "meteo/idw.h"
#include "meteo/regression.h"
#include "meteo/thiessen.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
constexpr double kCellSize = 100.0, kXll = 3.5e5, kYll = 5.6e6;
// The station methods get the positive kNodata, while only EvaluateRegression also takes
// kGridNodata.
constexpr double kNodata = 9999.0, kGridNodata = -9999.0;

// xr and yr repeat x and y unless the area is built with a slope, so both kinds of kernel can read
// the same view. View() hands out raw pointers into the vectors: the Area must outlive the view,
// and no station may be added while the view is in use.
struct Area {
  std::vector<double> cellX, cellY, cellZ;  // row-major over the cells
  std::vector<double> x, y, xr, yr, z, value;
  meteo::StationView View() const {
    return {static_cast<int>(x.size()), x.data(), y.data(), xr.data(), yr.data(), z.data(), value.data()};
  }
};

// A smooth relief between 200 and 1400, used for cells and stations alike, so that station values
// that fall with height fit the terrain below them.
double Elevation(double x, double y) {
  return 800.0 + 600.0 * std::sin((x - kXll) / 17000.0) * std::cos((y - kYll) / 23000.0);
}

// The slope is an angle in radians. With 0 the cells keep their plain coordinates; otherwise cellX
// and cellY hold only the rotated ones, which must be compared with xr and yr, not with x and y.
Area MakeArea(int stations, double slope) {
  Area a;
  const std::size_t cells = static_cast<std::size_t>(kRows) * kCols;
  a.cellX.resize(cells);
  a.cellY.resize(cells);
  a.cellZ.resize(cells);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * kCols + c;
      // Cell centres, with row 0 at the northern edge: of 1000 rows, row 0 lies at kYll + 99950
      // and row 999 at kYll + 50.
      const double x = kXll + (c + 0.5) * kCellSize, y = kYll + (kRows - r - 0.5) * kCellSize;
      if (slope != 0.0) {
        meteo::RotatePoint(x, y, kXll, kYll, slope, a.cellX[i], a.cellY[i]);
      } else {
        a.cellX[i] = x;
        a.cellY[i] = y;
      }
      // The height comes from the unrotated point, so the relief is the same with and without a
      // slope.
      a.cellZ[i] = Elevation(x, y);
    }
  // The fixed seed gives every run the same stations, so runs that differ only in threads do equal
  // work. Each station takes its x and then its y from the generator, which makes the 50 stations
  // the first 50 of the 500.
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> fx(kXll, kXll + kCols * kCellSize), fy(kYll, kYll + kRows * kCellSize);
  for (int k = 0; k < stations; ++k) {
    const double x = fx(gen), y = fy(gen), z = Elevation(x, y);
    a.x.push_back(x);
    a.y.push_back(y);
    double xr = x, yr = y;
    if (slope != 0.0) meteo::RotatePoint(x, y, kXll, kYll, slope, xr, yr);
    a.xr.push_back(xr);
    a.yr.push_back(yr);
    a.z.push_back(z);
    // Stations 5, 22, 39 and so on get -10000, just below -kNodata, in place of a value: 3 of 50
    // stations and 30 of 500. The others fall by 0.0065 per unit of height and rise slightly
    // eastwards.
    a.value.push_back(k % 17 == 5 ? -kNodata - 1.0 : 14.0 - 0.0065 * z + 0.00001 * (x - kXll));
  }
  return a;
}

// Per step: prepare(), then cell(i, weights) for every cell on the given
// number of threads, each thread with its own weights buffer; reports the
// counters.
template <class Cell, class Prepare>
void RunSteps(benchmark::State& state, const Area& a, int threads, long pairsPerCell, Cell&& cell,
              Prepare&& prepare, const char* rateName = "pairs_per_s") {
  omp_set_num_threads(threads);
  // The buffers are indexed by the OpenMP thread number, so there must be one for each thread set
  // above. Sharing one would let threads overwrite each other's weights.
  std::vector<std::vector<double>> buffers(threads, std::vector<double>(a.x.size() + 1));
  std::vector<double> result(a.cellX.size());
  for (auto _ : state) {
    prepare();
    // The last row is inclusive. Each row writes its own kCols entries of result, so the threads
    // need no lock.
    ParallelRows(0, kRows - 1, [&](int row) {
      double* weights = buffers[omp_get_thread_num()].data();
      const std::size_t begin = static_cast<std::size_t>(row) * kCols;
      for (std::size_t i = begin; i < begin + kCols; ++i) result[i] = cell(i, weights);
    });
    // Nothing reads the result afterwards; without these two calls the compiler could drop the
    // stores that are being timed.
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  const double cells = static_cast<double>(kRows) * kCols;
  // With 1000 x 1000 cells and 50 stations a step counts 5e7 pairs, whether or not a kernel skips
  // some of the stations.
  state.counters[rateName] =
      benchmark::Counter(cells * pairsPerCell * state.iterations(), benchmark::Counter::kIsRate);
  // The rate is steps per second; kInvert turns it into seconds per step.
  state.counters["s_per_step"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Cell>
void RunSteps(benchmark::State& state, const Area& a, int threads, long pairsPerCell, Cell&& cell) {
  RunSteps(state, a, threads, pairsPerCell, cell, [] {});
}

// The anisotropic case differs in three things: 25 degrees of rotation, a ratio of 0.6 and the
// other kernel. MakeArea rotates the cells before the loop, so the rotation is not part of the
// timed step.
void Idw(benchmark::State& state, double weight, bool anisotropic) {
  const int stations = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const Area a = MakeArea(stations, anisotropic ? 25.0 * meteo::kDegToRad : 0.0);
  const meteo::IdwSettings p = meteo::MakeIdwSettings(weight, 60000.0, anisotropic ? 0.6 : 1.0, kNodata);
  const meteo::StationView s = a.View();
  RunSteps(state, a, threads, stations, [&](std::size_t i, double* weights) {
    return anisotropic ? meteo::InverseDistanceAnisotropic(s, p, a.cellX[i], a.cellY[i], weights)
                       : meteo::InverseDistance(s, p, a.cellX[i], a.cellY[i], weights);
  });
}

void IdwWeight2(benchmark::State& state) { Idw(state, 2.0, false); }
void IdwWeight2_5(benchmark::State& state) { Idw(state, 2.5, false); }
void IdwAnisotropicWeight2(benchmark::State& state) { Idw(state, 2.0, true); }

void Thiessen(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const Area a = MakeArea(stations, 0.0);
  const meteo::StationView s = a.View();
  RunSteps(state, a, static_cast<int>(state.range(1)), stations, [&](std::size_t i, double* distances) {
    return meteo::NearestStation(s, kNodata, a.cellX[i], a.cellY[i], distances);
  });
}

void ThiessenWithGradient(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const Area a = MakeArea(stations, 0.0);
  const meteo::StationView s = a.View();
  // This kernel needs no buffer, but takes the height of the cell as well.
  RunSteps(state, a, static_cast<int>(state.range(1)), stations, [&](std::size_t i, double*) {
    return meteo::NearestStationWithLapseRate(s, kNodata, a.cellX[i], a.cellY[i], a.cellZ[i], 0.005, 1000.0,
                                              -0.006, false);
  });
}

// The fit from the stations once per step, then the profile per cell
// (counted in cells per second).
void ElevationRegression(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const Area a = MakeArea(stations, 0.0);
  const meteo::StationView s = a.View();
  const meteo::EdrSettings p{1000.0, 1400.0, 100.0, 0, 20.0, -9999.0, kNodata};
  // Shared by both lambdas below: the second refits it on the calling thread before the rows
  // start, and the first then only reads it from all threads.
  meteo::RegressionSet r{};
  RunSteps(
      state, a, static_cast<int>(state.range(1)), 1,
      [&](std::size_t i, double*) {
        return meteo::EvaluateRegression(r, kNodata, kGridNodata, a.cellX[i], a.cellY[i], a.cellZ[i]);
      },
      [&] {
        if (meteo::CalcElevationRegression(s, p, r) != meteo::FitResult::Fitted) state.SkipWithError("no fit");
      },
      "cells_per_s");
}

// The order of the arguments matters: the benchmarks read stations from range(0) and threads from
// range(1). Real time is needed because the default CPU time covers the main thread only and would
// overstate the rates on 4 threads.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 4})
    for (int stations : {50, 500}) b->Args({stations, threads});
  b->ArgNames({"stations", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(IdwWeight2)->Apply(Sizes);
BENCHMARK(IdwWeight2_5)->Apply(Sizes);
BENCHMARK(IdwAnisotropicWeight2)->Apply(Sizes);
BENCHMARK(ElevationRegression)->Apply(Sizes);
BENCHMARK(Thiessen)->Apply(Sizes);
BENCHMARK(ThiessenWithGradient)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
