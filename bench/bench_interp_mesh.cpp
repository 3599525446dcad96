// The station-mesh methods on a 1000 x 1000 grid (cell size 100) with a
// regular mesh of 50 (10 x 5) or 500 (25 x 20) stations over it, on 1 and 4
// threads:
//   MeshLookupSetup      corner stations of every cell (once per run)
//   BilinearStep         one step of the bilinear value of every cell
//   SplineFieldStep      one step of the spline field (column and row splines, result grid)
// Counters: cells per second and seconds per step (wall time).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/diagstrm.h"
#include "app/memhandl.h"
#include "app/parloop.h"
#include "bench/bench_smoke.h"
#include "meteo/idw.h"
#include "meteo/mesh.h"
#include "meteo/splines.h"

namespace {

const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
constexpr double kCell = 100, kXll = 3.5e5, kYll = 5.6e6;
// Taken from the columns but used for both directions, so the mesh covers the grid only while
// kRows equals kCols.
const double kExtent = kCols * kCell;

// The plain coordinates also fill the places of the rotated ones, as the mesh is not turned. The
// view points into these vectors and is valid only while they live unchanged.
struct Stations {
  std::vector<double> x, y, z, v;
  meteo::StationView View() const {
    return {static_cast<int>(x.size()), x.data(), y.data(), x.data(), y.data(), z.data(), v.data()};
  }
};

// nx x ny stations spread evenly over the grid, values of a smooth field.
Stations MeshStations(int count) {
  // Every count other than 50 gets 25 columns. There must be at least 2 rows, since the spacing
  // below divides by ny - 1.
  const int nx = count == 50 ? 10 : 25, ny = count / nx;
  Stations s;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // The outer stations lie on the edges of the grid, so every cell is inside the mesh. For 50
      // stations the spacing is about 11111 by 25000, for 500 about 4167 by 5263.
      const double x = kXll + kExtent * i / (nx - 1), y = kYll + kExtent * j / (ny - 1);
      s.x.push_back(x);
      s.y.push_back(y);
      s.z.push_back(0);
      s.v.push_back(10 + std::sin((x - kXll) / 20000) * std::cos((y - kYll) / 30000));
    }
  }
  return s;
}

// Cell coordinates (lower-left corners), zone grid and a result grid.
struct Grid {
  // Declared before the matrices it creates, so it is destroyed after them.
  memory_handling memory;
  Matrix cx, cy, zones, result;
  Grid() {
    cx = memory.matrix(1, kRows, 0, kCols, 0);
    cy = memory.matrix(1, kRows, 0, kCols, 0);
    zones = memory.matrix(1, kRows, 0, kCols, 0);
    result = memory.matrix(1, kRows, 0, kCols, 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        // Row 1 is the northernmost: with 1000 rows its corners lie at kYll + 99900, those of the
        // last row at kYll.
        cx[r][c] = kXll + (c - 1) * kCell;
        cy[r][c] = kYll + (kRows - r) * kCell;
        zones[r][c] = 1;
      }
  }
};

// The mesh functions need a diagnostics stream; this one writes to a directory of its own that
// lasts as long as the object.
struct Log {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarnwell_bench_interp_mesh";
  std::unique_ptr<diagstream> diag;
  Log() {
    std::filesystem::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 0);
  }
  ~Log() {
    // The stream must be gone before its directory is removed, as it may still write to its file
    // when it is destroyed.
    diag.reset();
    std::filesystem::remove_all(dir);
  }
};

// Threads from the second argument; cells per second and seconds per step.
void SetThreads(benchmark::State& state) { omp_set_num_threads(static_cast<int>(state.range(1))); }
void Report(benchmark::State& state) {
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows * kCols,
                                                     benchmark::Counter::kIsRate);
  state.counters["s_per_step"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void Sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 4})
    for (int stations : {50, 500}) b->Args({stations, threads});
  b->ArgNames({"stations", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The result is row-major from 0 while the grids count from 1: row 2, column 1 goes to index
// kCols. Rows write separate ranges, so they can run in parallel. BilinearStep relies on this
// layout.
std::vector<meteo::LookupStations> CellCorners(const Grid& g, const meteo::LookupStationTable& table) {
  std::vector<meteo::LookupStations> corners(static_cast<std::size_t>(kRows) * kCols);
  ParallelRows(1, kRows, [&](int r) {
    for (int c = 1; c <= kCols; ++c)
      corners[static_cast<std::size_t>(r - 1) * kCols + static_cast<std::size_t>(c - 1)] =
          table.ForCell(g.cx[r][c], g.cy[r][c]);
  });
  return corners;
}

void MeshLookupSetup(benchmark::State& state) {
  SetThreads(state);
  Log log;
  const Stations s = MeshStations(static_cast<int>(state.range(0)));
  const Grid g;
  // The mean spacing is worked out once, outside the timing; the loop covers building the table,
  // allocating the result and looking up every cell.
  const meteo::MeshSpacing m = meteo::CalcAverageStationDistances(*log.diag, s.View());
  for (auto _ : state) {
    const meteo::LookupStationTable table(s.View(), s.View(), m);
    benchmark::DoNotOptimize(CellCorners(g, table).data());
  }
  Report(state);
}
BENCHMARK(MeshLookupSetup)->Apply(Sizes);

void BilinearStep(benchmark::State& state) {
  SetThreads(state);
  Log log;
  const Stations s = MeshStations(static_cast<int>(state.range(0)));
  Grid g;
  const meteo::MeshSpacing m = meteo::CalcAverageStationDistances(*log.diag, s.View());
  // Stations do not move between steps, so the corners are found once and only the interpolation
  // is timed.
  const std::vector<meteo::LookupStations> corners = CellCorners(g, meteo::LookupStationTable(s.View(), s.View(), m));
  const meteo::IdwSettings idw = meteo::MakeIdwSettings(2.0, 1e12, 1.0, 9999);
  const meteo::StationView view = s.View();
  // One buffer of station count length for each thread, as any cell may need the fallback and the
  // threads must not share weights.
  std::vector<std::vector<double>> buffers(static_cast<std::size_t>(state.range(1)),
                                           std::vector<double>(static_cast<std::size_t>(view.count)));
  for (auto _ : state) {
    ParallelRows(1, kRows, [&](int r) {
      double* weights = buffers[static_cast<std::size_t>(omp_get_thread_num())].data();  // the IDW fallback's
      // Points to the entry of column 1, hence the index c - 1 below.
      const meteo::LookupStations* rowCorners = corners.data() + static_cast<std::size_t>(r - 1) * kCols;
      for (int c = 1; c <= kCols; ++c)
        g.result[r][c] = meteo::InterpolateBilinear(view, rowCorners[c - 1], idw, g.cx[r][c], g.cy[r][c], weights);
    });
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BilinearStep)->Apply(Sizes);

void SplineFieldStep(benchmark::State& state) {
  SetThreads(state);
  Log log;
  const Stations s = MeshStations(static_cast<int>(state.range(0)));
  Grid g;
  const meteo::MeshSpacing m = meteo::CalcAverageStationDistances(*log.diag, s.View());
  // The grid carries raw pointers into g, which therefore has to outlive the splines; declaring g
  // and log first ensures it.
  meteo::SplineGrid grid;
  grid.ncols = kCols;
  grid.nrows = kRows;
  grid.lastRow = kRows;
  grid.cellSize = kCell;
  grid.cellX = g.cx.data();
  grid.cellY = g.cy.data();
  grid.mask = g.zones.data();
  // The mesh and the spline object are built once, before the timing. Each step passes only the
  // stations with their values and the result grid.
  meteo::TSplines splines(log.diag.get(), meteo::MakeStationMesh(*log.diag, s.View(), m), grid);
  for (auto _ : state) {
    splines.ComputeField(s.View(), 9999, g.result.data());
    benchmark::ClobberMemory();
  }
  Report(state);
}
// The thread count is set at the start of each benchmark, since OpenMP keeps the setting of the
// run before.
BENCHMARK(SplineFieldStep)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
