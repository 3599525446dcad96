// The yearly glacier update on process 0: 1000 x 1000 cells (or the size
// given) with 1000 square glaciers of 8 x 8 whole cells, each gaining 20000
// mm in the year: no cell of a glacier can take more ice, so every glacier
// grows into its neighbouring cells, ring after ring, over several iterations. First a check: on a raster of 40 glaciers the update
// that scans each glacier's box gives the same fractions and codes as the
// plain whole-raster scans. Then the time of one update of the large raster
// on one core (target: below 10 s).
//
//   bench_glacier [cells per side]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/glacier_field.h"

namespace {

constexpr double kBalance = 20000;  // mm of the year on every glacier cell

double Update(glacierfield::Field& f, bool wholeScans, std::size_t& iterationLines) {
  f.raster.wholeRasterScans = wholeScans;
  glacierlist list;
  glacier::ListSettings settings;
  settings.bandCount = 3;
  glacier::SubbasinConflict conflict;
  if (!glacier::SetUpGlacierList(f.raster, settings, list, conflict)) {
    std::fprintf(stderr, "glacier %d lies in two subbasins\n", conflict.id);
    std::exit(1);
  }
  iterationLines = 0;
  const auto start = std::chrono::steady_clock::now();
  glacier::GlacierBalance(f.raster, settings, list, [&](const std::string& e) {
    iterationLines += e.find("number of cells to add") != std::string::npos;
  });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  // the check: 5 x 8 glaciers
  glacierfield::Field boxed, whole;
  glacierfield::Make(boxed, 5, 8, 25, 40, 8, kBalance, 1.0);
  glacierfield::Make(whole, 5, 8, 25, 40, 8, kBalance, 1.0);
  std::size_t linesBoxed = 0, linesWhole = 0;
  Update(boxed, false, linesBoxed);
  Update(whole, true, linesWhole);
  const bool same = boxed.fraction == whole.fraction && boxed.codes == whole.codes && linesBoxed == linesWhole;
  std::printf("check on %d x %d cells, 40 glaciers: box scans %s whole-raster scans (%zu iteration lines)\n",
              boxed.nrows, boxed.ncols, same ? "equal" : "DIFFER FROM", linesBoxed);
  if (!same) return 1;

  glacierfield::Field big;
  const int tiles = side / 25 > 0 ? side / 25 : 1;
  glacierfield::Make(big, tiles, side / 40 > 0 ? side / 40 : 1, 25, 40, 8, kBalance, 1.0);
  std::size_t lines = 0;
  const double seconds = Update(big, false, lines);
  std::printf("one yearly update of %d x %d cells with %d glaciers: %.2f s (%zu iteration lines)\n", big.nrows,
              big.ncols, tiles * (side / 40 > 0 ? side / 40 : 1), seconds, lines);
  return 0;
}
