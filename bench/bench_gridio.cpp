// Reading and writing a 2000 x 2000 grid in each file format; the byte rate
// is that of the file (bytes_per_second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "bench/bench_smoke.h"

namespace {

const int kSize = benchsmoke::Size(2000, 16);

// The object's own domain, constructed before the model-object base that refers to it.
struct DomainHolder {
  Domain ownDomain;
};

class BenchObject : public DomainHolder, public modelobject {
 public:
  BenchObject(diagstream* d, const std::string* directory)
      : modelobject(d, "", 0, 0, 0, 0, directory, directory, ownDomain, 0, nullptr) {
    name = "bench";
  }
};

// One object, its grid table and a grid of varied values in a temporary directory.
struct Setting {
  // The order matters: the directory must exist before the log is opened in it, and the object
  // takes both the log and the address of dir.
  Setting() {
    // mkdtemp replaces the six X in place, hence the writable string, and creates a directory of a
    // name not yet taken, so runs at the same time do not share files.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
    dir = pattern + "/";
    diag = std::make_unique<diagstream>(dir + "diag.xml", 0);
    object = std::make_unique<BenchObject>(diag.get(), &dir);
    BenchObject& m = *object;
    Domain& d = m.ownDomain;
    d.SetRaster(kSize, kSize, 50);
    d.MarkAllColumnsValid();
    d.xll = 3500000;
    d.yll = 5200000;
    // Sized once, before its address is handed to the object; a later resize could move the
    // entries and leave that pointer dangling.
    table.resize(kGridTableSize);
    GridTableDoor::Of(m) = table.data();
    grid = m.matrix(1, kSize, 1, kSize, kSize);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) grid[r][c] = 100.0 * std::sin(0.001 * r * c) + 0.01 * c;
  }
  ~Setting() { std::filesystem::remove_all(dir); }

  // Members are destroyed in reverse order: the grid and the table go before the object, and the
  // object before its log and the directory string it was given by address.
  std::string dir;
  std::unique_ptr<diagstream> diag;
  std::unique_ptr<BenchObject> object;
  std::vector<gridtableentry> table;
  Matrix grid;
};

// Built on the first call and shared by all benchmarks until the program ends. Each benchmark
// calls it ahead of its timed loop, so the set-up is not measured.
Setting& Shared() {
  static Setting setting;
  return setting;
}

// The values index kNames and are the benchmark arguments 0 to 2, so the enumerators, the names
// and the "double/single/ascii" label must keep the same order.
enum Format : int { kDouble, kSingle, kAscii };
const char* kNames[] = {"grid.dbl", "grid.flt", "grid.asc"};

void Write(Setting& s, int format) {
  // Single precision is the case in which neither flag is set.
  s.object->WriteGridUnmasked(kNames[format], s.grid.data(),
                              GridFormats{.ascii = format == kAscii, .doublePrecision = format == kDouble});
}

void BM_WriteGrid(benchmark::State& state) {
  Setting& s = Shared();
  const int format = static_cast<int>(state.range(0));
  for (auto _ : state) Write(s, format);
  // The size is taken after the loop, when the file exists. Every iteration writes the same grid,
  // so one size times the iterations gives the total: 10 writes of 32 MB count as 320 MB.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(s.dir + kNames[format])));
}

void BM_ReadGrid(benchmark::State& state) {
  Setting& s = Shared();
  const int format = static_cast<int>(state.range(0));
  // Writes the file itself, untimed, so that the benchmark also works when a filter leaves out
  // BM_WriteGrid.
  Write(s, format);
  for (auto _ : state) {
    // A new empty matrix in each iteration makes ReadGrid allocate it, so the allocation and the
    // release at the end of the body are part of the measured time.
    Matrix g;
    s.object->ReadGrid(kNames[format], g, GridReadOptions{.allocate = true, .keepWholeOnRoot = true});
    benchmark::DoNotOptimize(g[kSize][kSize]);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(s.dir + kNames[format])));
}

// Into a matrix the caller holds: the file part alone, without the page
// faults of a fresh 32 MB matrix.
void BM_ReadGridInto(benchmark::State& state) {
  Setting& s = Shared();
  const int format = static_cast<int>(state.range(0));
  Write(s, format);
  // Allocated once ahead of the loop with the bounds of the written grid; every iteration reads
  // over the same memory.
  Matrix g = s.object->matrix(1, kSize, 1, kSize, kSize);
  for (auto _ : state) {
    s.object->ReadGrid(kNames[format], g, GridReadOptions{.keepWholeOnRoot = true});
    benchmark::DoNotOptimize(g[kSize][kSize]);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(s.dir + kNames[format])));
}

// DenseRange steps by one, giving one run per format. Without UseRealTime the byte rate is per CPU
// second, so waiting for the disk does not lower it.
BENCHMARK(BM_WriteGrid)->ArgName("double/single/ascii")->DenseRange(kDouble, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGrid)->ArgName("double/single/ascii")->DenseRange(kDouble, kAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGridInto)->ArgName("double/single/ascii")->DenseRange(kDouble, kAscii)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
