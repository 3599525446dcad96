// The soil model's column solve over a generated basin: 500 x 500 cells (or
// the size given), three soil types of 10 layers, a rain event and dry
// spells over 24 hourly sub-steps, methods 2 and 3. Prints, for 1, 2, 4 and
// all threads, the columns x inner steps solved per second (in all and per
// thread), the mean Picard passes of an inner step, the time of a pass and
// the parallel efficiency against one thread, and the bytes of grids and
// stacks one column's sub-step reads and writes back. Then method 2 on one thread with heat
// transport (explicit 1, implicit 11 and 12, one heat step per water step)
// against the same without heat. Then whole steps on one thread with every
// statistic written and flow-time zones: the time of the solve, of the
// statistics pass that books each sub-step and of the runoff concentration.
//
//   bench_column [cells per side] [sub-steps] [largest thread count]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "tables/landuse.h"
// The parts of a sub-step, timed one by one, are the model's own: reached
// through the unit tests' probe.
#include "tests/unit/unsatzon/test_soilmodel_probe.h"
#include "unsatzon/unsatzon.h"

namespace {

constexpr int kLayers = 10;

// A soil type of kLayers layers of 0.15 m, van Genuchten parameters shifted by type.
soilentry SoilType(int type) {
  soilentry s(type);
  s.count = kLayers;
  for (std::vector<double>* a : {&s.ksat, &s.thickness, &s.theta_sat, &s.theta_res, &s.alpha, &s.Par_n, &s.Par_m,
                                 &s.Par_tau, &s.DryDensity, &s.DryHeatCapacity, &s.DryThermalConduct})
    a->assign(kLayers + 1, -1.0);
  for (int i = 0; i <= kLayers; ++i) {
    s.thickness[i] = 0.15;
    s.ksat[i] = (type == 1 ? 8e-6 : type == 2 ? 1e-4 : 1.5e-6) * (i > 7 ? 0.2 : 1.0);
    s.theta_sat[i] = 0.38 + 0.04 * type;
    s.theta_res[i] = 0.05;
    s.alpha[i] = type == 2 ? 3.0 : 1.2;
    s.Par_n[i] = type == 2 ? 2.0 : 1.4;
    s.Par_m[i] = 1.0 - 1.0 / s.Par_n[i];
    s.Par_tau[i] = 0.5;
  }
  s.TotalThickness = kLayers * 0.15;
  s.maxratio = 1000;
  s.MacroCapacity = 1e-6;
  s.MacroDepth = 0.45;
  for (int i = 0; i <= kLayers; ++i) s.MakeRetentionTables(i);
  s.AllocateFreezingTables();
  return s;
}

// [heat_transfer] with one heat step per hourly water step (shortest and
// longest heat step an hour); method 0: no section.
std::string HeatSection(int method) {
  if (method == 0) return {};
  std::string t = "[heat_transfer]\n1\n" + std::to_string(method) + "\n0\n0\n6\n0\n800\n1500\n0.58\n1e-10\n0.5562\n"
                  "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n3600\n3600\n1\n1\n"
                  "temper.txt\nthaw.sta 0\ntemper.stack\n0\nthaw.asc\n0\n\n";
  return t;
}

std::string Section(int method, bool statistics) {
  const std::string code = statistics ? " 1001\n" : " 0\n";
  std::string t = "[unsatzon_model]\n1\n60\n" + std::to_string(method) + "\n0\n0\n0\n0\n1e-8\n2\n";
  for (int i = 0; i < 16; ++i) t += "stat" + std::to_string(i) + ".sta" + code;
  for (int i = 1; i <= 24; ++i) t += "out" + std::to_string(i) + ".asc\n0\n";
  t += "0 0\nq.txt\nt.txt\nh.txt\no.txt\ne.txt\ni.txt\n1 2\n1 1\n2 2\n0.05 0.05\n1 1\n0.2 0.3\n0.3 0.3\n0\nstore\n";
  if (method == 3) t += "120\nsub.sta" + code + "sub.asc\n0\n";
  return t;
}

// The basin: grids in a table of named grids, tables and the soil model.
struct Basin {
  int size;
  std::vector<gridtableentry> table = std::vector<gridtableentry>(kGridTableSize);
  memory_handling memory;
  std::vector<Matrix> grids;
  Domain domain;
  std::vector<soilentry> soils;
  std::vector<landuseentry> landuses;
  SubModelSetup setup;
  std::unique_ptr<diagstream> diag;
  std::unique_ptr<unsatzonmodellklasse> soil;
  double** precipitation = nullptr;
  int next = 1;

  double** Add(const std::string& name, double value) {
    grids.push_back(memory.matrix(1, size, 0, size, 0));
    gridtableentry& e = table[static_cast<std::size_t>(next++)];
    e.grid = grids.back().data();
    e.internalName = name;
    e.fileName = name;
    e.hasFileName = true;
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) e.grid[r][c] = value;
    return e.grid;
  }

  Basin(int n, int method, const std::filesystem::path& dir, bool statistics = false, int heatMethod = 0)
      : size(n) {
    double** zones = Add("[zone_grid]", 1);
    double** dem = Add("[elevation_model]", 1000);
    double** soilZones = Add("zonegrid_soilmodel", 1);
    double** types = Add("soil_types", 1);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        zones[r][c] = soilZones[r][c] = c <= n / 2 ? 1 : 2;
        dem[r][c] = 1000 + 0.5 * (n - c) + 0.2 * r;
        types[r][c] = 1 + (r * 7 + c * 3) % 3;
      }
    for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                             "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                             "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation",
                             "slope_angle"})
      Add(name, 0);
    precipitation = Add("precipitation", 0);
    // Frost: the air 10 K below the lower boundary.
    if (heatMethod > 0) Add("temperature", -4);
    // Flow times of up to four hours to the outlets of the two subbasins on their east edges.
    if (statistics) {
      double** times = Add("flow_times", 0);
      const int half = n / 2;
      for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) times[r][c] = 14400.0 * ((c <= half ? half : n) - c + 1) / half;
    }
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{
             {"landuse1", 1}, {"root_depth1", 0.6}, {"vegetation_coverage_degree1", 0.8},
             {"pot_transpiration1", 0.2}, {"pot_transpiration0", 0.2}, {"potential_evaporation", 0.05},
             {"slope_angle", 8}})
      for (auto& e : table)
        if (e.internalName == name)
          for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) e.grid[r][c] = value;
    soils.assign(1, soilentry(3));
    for (int t = 1; t <= 3; ++t) soils.push_back(SoilType(t));
    landuses.assign(2, landuseentry(1));
    landuses[1].HReduDry = 100;
    landuses[1].TReduWet = 0.95;
    landuses[1].LimitReduWet = 0.5;
    domain.SetRaster(n, n, 50);
    domain.MarkAllColumnsValid();
    domain.nodata = -9999;
    domain.zoneIndex = std::vector<int>(3, 1);
    setup.domain = &domain;
    setup.gridTable = table.data();
    setup.logInterval = 1;
    setup.soilTable = &soils;
    setup.landuseTable = &landuses;
    const std::filesystem::path control = dir / "control.ini";
    std::ofstream(control, std::ios::binary) << Section(method, statistics) << HeatSection(heatMethod);
    setup.controlFilePath = control.string();
    diag = std::make_unique<diagstream>((dir / "diag.xml").string(), 1);
    int error = 0;
    soil = std::make_unique<unsatzonmodellklasse>(error, diag.get(), nullptr, 0, "unsatzon_model", setup, nullptr,
                                                  nullptr, nullptr, 1);
    if (error != 0) {
      std::fprintf(stderr, "soil model set-up failed with %d (see %s)\n", error, (dir / "diag.xml").c_str());
      std::exit(1);
    }
    soil->SetInfiltrationInput(false);
    if (heatMethod > 0) {  // the start temperatures come with the first step
      soil->InitTracers(error, 0, nullptr, nullptr, 0);
      soil->BeginTimeStep(Date{0, 1, 1, 2001});
    }
  }

  // Rain of 2..5 mm/h in hours 3..9 and 15..17, dry otherwise.
  void Weather(int hour) {
    const bool rain = (hour >= 3 && hour < 10) || (hour >= 15 && hour < 18);
    for (int r = 1; r <= size; ++r)
      for (int c = 1; c <= size; ++c) precipitation[r][c] = rain ? 2.0 + 3.0 * ((r + c) % 7) / 6.0 : 0.0;
  }
};

struct Result {
  double seconds = 0;
  long long innerSteps = 0, passes = 0;
  long long stateRead = 0, stateWritten = 0;  // bytes of grids and stacks of one cell's sub-step
};

Result Run(int size, int method, int subSteps, int threads, const std::filesystem::path& dir, int heat = 0) {
  Basin basin(size, method, dir, false, heat);
  omp_set_num_threads(threads);
  Result r;
  for (int h = 0; h < subSteps; ++h) {
    basin.Weather(h);
    const auto t0 = std::chrono::steady_clock::now();
    SoilModelProbe::SolveColumns(*basin.soil, 1);
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const auto counts = SoilModelProbe::ColumnSolveCounts(*basin.soil);
  const auto state = SoilModelProbe::ColumnSolveStateBytes(*basin.soil);
  r.stateRead = state.read;
  r.stateWritten = state.written;
  r.innerSteps = counts.innerSteps;
  r.passes = counts.passes;
  return r;
}

// Whole steps of one sub-step each on one thread, as the time loop runs them.
void RunSteps(int size, int steps, const std::filesystem::path& dir) {
  Basin basin(size, 3, dir, true);
  omp_set_num_threads(1);
  int error = 0;
  basin.soil->InitTracers(error, 0, nullptr, nullptr, 0);
  if (error != 0) {
    std::fprintf(stderr, "soil model tracer set-up failed with %d\n", error);
    std::exit(1);
  }
  double solve = 0, book = 0, concentrate = 0;
  const auto timed = [](double& sum, auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int h = 0; h < steps; ++h) {
    basin.Weather(h);
    basin.soil->BeginTimeStep(Date{h % 24, 1 + h / 24, 6, 2001});
    // The sub-step of RunTimeStep, its two parts timed apart.
    timed(solve, [&] { SoilModelProbe::SolveColumns(*basin.soil, 1); });
    timed(book, [&] { SoilModelProbe::BookSubStep(*basin.soil); });
    timed(concentrate, [&] { SoilModelProbe::RunoffConcentration(*basin.soil, Date{h % 24, 1 + h / 24, 6, 2001}); });
  }
  std::printf("whole steps, method 3, 1 thread: solve %.3f s, statistics pass %.3f s (%.1f %% of the solve), "
              "runoff concentration and step statistics %.3f s\n",
              solve, book, 100.0 * book / solve, concentrate);
}

}  // namespace

int main(int argc, char** argv) {
  // The soil model's log goes nowhere; the figures are printed through stdio.
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
  } silent;
  std::streambuf* const console = std::cout.rdbuf(&silent);
  const int size = argc > 1 ? std::atoi(argv[1]) : 500;
  const int subSteps = argc > 2 ? std::atoi(argv[2]) : 24;
  const int all = argc > 3 ? std::atoi(argv[3]) : omp_get_num_procs();
  // A directory of this run's own: runs at the same time (of other trees
  // on a shared machine) never remove each other's files.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell_bench_column_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("bench_column: no scratch directory");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::printf("%d x %d cells, %d layers, %d hourly sub-steps\n", size, size, kLayers, subSteps);
  for (int method : {2, 3}) {
    std::vector<int> counts = {1, 2, 4};
    if (all > 4) counts.push_back(all);
    double single = 0;
    for (int threads : counts) {
      if (threads > all) continue;
      const Result r = Run(size, method, subSteps, threads, dir);
      const double rate = r.innerSteps / r.seconds;
      if (threads == 1) single = rate;
      const double columns = double(size) * size * subSteps;
      std::printf("method %d, %2d threads: %8.3f s, %10.0f column inner steps/s, %9.0f per thread, "
                  "%.2f inner steps per column, %.2f passes per inner step, %.3f us per pass and thread, "
                  "efficiency %3.0f %%\n",
                  method, threads, r.seconds, rate, rate / threads, r.innerSteps / columns,
                  r.innerSteps ? double(r.passes) / r.innerSteps : 0.0,
                  r.passes ? 1e6 * r.seconds * threads / r.passes : 0.0,
                  single > 0 ? 100.0 * rate / (threads * single) : 0.0);
      if (threads == 1)
        std::printf("method %d, bytes of state read and written per column step: %lld (read %lld, written %lld)\n",
                    method, r.stateRead + r.stateWritten, r.stateRead, r.stateWritten);
      std::fflush(stdout);
    }
  }
  // Heat with one heat step per water step against none, method 2, one thread.
  const Result water = Run(size, 2, subSteps, 1, dir);
  for (int heat : {1, 11, 12}) {
    const Result r = Run(size, 2, subSteps, 1, dir, heat);
    std::printf("method 2 with heat method %2d, 1 thread: %8.3f s, %.2f times the inner step without heat\n", heat,
                r.seconds, (r.seconds / r.innerSteps) / (water.seconds / water.innerSteps));
    std::fflush(stdout);
  }
  RunSteps(size, subSteps, dir);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  std::cout.rdbuf(console);
  return 0;
}
