// One interpolation step of a whole interpolator (meteointerpol::Interpolate:
// date check, cell loop with its post-processing, hydrologic-response-unit
// pass) on a 1000 x 1000 grid of 100 m cells, with a regular mesh of 50
// (10 x 5) or 500 (25 x 20) stations, for each station method, on 1 and 4
// threads. Counters: station-cell pairs per second, cells per second and
// seconds per step (wall time).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "bench/bench_smoke.h"
#include "meteo/meteoint.h"

namespace fs = std::filesystem;

namespace {

// Times repeated Interpolate calls of one meteointerpol over a synthetic basin. For each case,
// Step builds a Basin, whose constructor fills the grid table, writes the station and regression
// files to a temporary directory and points setup at its own table and domain. Make then writes
// the method's control file and constructs the interpolator from that setup. Basin must therefore
// outlive the interpolator, and its input files must be written before Make runs.
const int kRows = benchsmoke::Size(1000, 16), kCols = benchsmoke::Size(1000, 16);
constexpr double kCell = 100, kXll = 3.5e5, kYll = 5.6e6;

// The basin, its grids in a grid table and the input files of the methods.
struct Basin {
  memory_handling memory;
  // Sized once and never grown: setup.gridTable is a raw pointer into this vector, which a
  // reallocation would leave dangling.
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  std::vector<Matrix> grids;
  Domain domain;
  fs::path dir;
  std::unique_ptr<diagstream> diag;
  SubModelSetup setup;

  explicit Basin(int stations) {
    dir = fs::temp_directory_path() / ("tarnwell_bench_meteo_" + std::to_string(stations));
    fs::create_directories(dir);
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    // Cells are filled from index 1 in both directions, and the table entry keeps only the raw
    // pointer from data().
    const auto add = [&](int index, const std::string& name, auto value) {
      grids.push_back(memory.matrix(1, kRows, 0, kCols, 0));
      Matrix& m = grids.back();
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) m[r][c] = value(r, c);
      gridtableentry& e = table[static_cast<std::size_t>(index)];
      e.grid = m.data();
      e.internalName = name;
      e.fileName = name;
      e.hasFileName = true;
    };
    add(1, "zones", [](int, int) { return 1.0; });
    add(2, "dem", [](int r, int c) { return 300.0 + 0.5 * c + 0.3 * r + 40 * std::sin(c / 50.0); });
    add(3, "RelCellArea", [](int, int) { return 1.0; });
    add(4, "CoordX", [](int, int c) { return kXll + kCell * (c - 1); });
    // Row 1 is the northern edge: with 1000 rows its y is 5600000 + 100 * 999 = 5699900, and the
    // last row lies at kYll.
    add(5, "CoordY", [](int r, int) { return kYll + kCell * (kRows - r); });
    WriteStationFile(stations);
    std::ofstream(dir / "regression.txt") << "jr mo dy hr\n2001 1 1 1 12 -0.005 600 12.6 -0.007 900 9.9 -0.004 "
                                          << "-10000 0 0\n2001 1 1 2 12 -0.005 600 12.6 -0.007 900 9.9 -0.004 "
                                          << "-10000 0 0\n";
    domain.SetRaster(kCols, kRows, kCell);
    domain.MarkAllColumnsValid();
    domain.xll = kXll;
    domain.yll = kYll;
    domain.nodata = -9999;
    domain.zoneIndex = {1, 1};
    setup.gridTable = table.data();
    setup.domain = &domain;
    setup.logInterval = 1000000;
    // Date takes hour, day, month, year; the end is hour 2, the last hour in the station and
    // regression files.
    setup.end = Date{2, 1, 1, 2001};
  }
  // The stream on diag.xml is destroyed before the directory that holds its file is removed.
  ~Basin() {
    diag.reset();
    fs::remove_all(dir);
  }

  void WriteStationFile(int count) {
    // Any count but 50 is laid out 25 wide, so it must be a multiple of 25 giving at least two
    // rows, as ny - 1 is a divisor below.
    const int nx = count == 50 ? 10 : 25, ny = count / nx;
    std::vector<double> x, y, z;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        x.push_back(kXll + kCell * kCols * i / (nx - 1));
        y.push_back(kYll + kCell * kRows * j / (ny - 1));
        // Heights run from 300 to 790 in steps of 10; i = 1, j = 2 gives 300 + 10 * 13 = 430.
        z.push_back(300 + 10.0 * ((i * 7 + j * 3) % 50));
      }
    std::ofstream f(dir / "stations.txt");
    f << "bench\n";
    // One header line each for height, x and y, in that order; the four labels stand over the date
    // columns of the data rows.
    for (const auto* line : {&z, &x, &y}) {
      f << "YY MM DD HH";
      for (double v : *line) f << ' ' << v;
      f << '\n';
    }
    f << "names\n";
    // Stamped at the hours' ends, as the example's stations.
    for (int hour = 1; hour <= 2; ++hour) {
      f << "2001 1 1 " << hour;
      // Both hours get the same values: a smooth wave in x and y less 0.006 per unit of height.
      // The first station, at the origin and height 300, gets 10 + 0 - 1.8 = 8.2.
      for (std::size_t k = 0; k < x.size(); ++k)
        f << ' ' << 10 + std::sin((x[k] - kXll) / 20000) * std::cos((y[k] - kYll) / 30000) - 0.006 * z[k];
      f << '\n';
    }
  }

  // An interpolator of the method, its result grid at entry 10.
  std::unique_ptr<meteointerpol> Make(int method, double weight) {
    const std::string stations = (dir / "stations.txt").string();
    std::string text = "[bench]\n" + std::to_string(method) + "\n" + stations + "\n";
    // The control file is positional, so the second path for methods 6 and 8 must come before the
    // method's parameter line; it names the same station file.
    if (method == 6 || method == 8) text += stations + "\n";
    if (method == 10 || method == 11)
      text += "600 900 100 0 50\n";
    else if (method == 12)
      text += "-0.0065 700 -0.003\n";
    else
      text += (dir / "regression.txt").string() + "\n";
    text += "result.asc\n0\n1.0\nresult.sta 0\n9999\n" + std::to_string(weight) +
            "\n0.5\n1e9\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // constructor below gets its path.
    std::ofstream(dir / "control.ini") << text;
    setup.controlFilePath = (dir / "control.ini").string();
    int error = 0;
    auto m = std::make_unique<meteointerpol>(error, diag.get(), nullptr, 0, "bench", setup, Date{1, 1, 1, 2001}, 10);
    m->SetSearchRadiusWarning(0);
    return m;
  }
};

// args: method, stations, threads, weight x 10
void Step(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int stations = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  // Benchmark arguments are integers, so the weight arrives times ten: 25 means 2.5.
  const double weight = static_cast<double>(state.range(3)) / 10.0;
  Basin basin(stations);
  // Declared after basin and so destroyed before it, while the table and domain still exist.
  std::unique_ptr<meteointerpol> m = basin.Make(method, weight);
  omp_set_num_threads(threads);
  // Applies only to loops declared schedule(runtime), which then hand out chunks of 4 iterations.
  omp_set_schedule(omp_sched_dynamic, 4);
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime();
    // The same hour is interpolated in every iteration, so the steps stay comparable and within
    // the dates of the input files.
    m->Interpolate(Date{1, 1, 1, 2001});
    seconds += omp_get_wtime() - t0;
    benchmark::DoNotOptimize(m->ResultGrid()[kRows / 2][kCols / 2]);
  }
  const double steps = static_cast<double>(state.iterations());
  const double cells = static_cast<double>(kRows) * kCols;
  state.counters["cells_per_s"] = cells * steps / seconds;
  // A nominal count of cells times stations, whether or not the method visits each pair: 1e6 cells
  // and 500 stations in 2 s give 2.5e8 per second.
  state.counters["pairs_per_s"] = cells * stations * steps / seconds;
  state.counters["s_per_step"] = seconds / steps;
  m->DeleteModule();
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int method : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12})
    for (int stations : {50, 500})
      for (int threads : {1, 4}) b->Args({method, stations, threads, 20});
  // Method 1 runs again with weight 2.5 beside the 2.0 used above, which brings the 44 cases to
  // 48.
  for (int stations : {50, 500})
    for (int threads : {1, 4}) b->Args({1, stations, threads, 25});
  // Real time is needed because the default CPU time covers the main thread only and would miss
  // the work of the others.
  b->ArgNames({"method", "stations", "threads", "weight10"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(Step)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
