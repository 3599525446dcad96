// The machine's own limits of OpenMP speed-up, beside which the model's are
// read: a compute-bound loop (each thread its own chain of fused
// multiply-adds, exponentials and logarithms on a small private array, in
// registers and L1; the same total work split over the threads) and a
// memory-bound triad a = b + s * c over three arrays of doubles far larger
// than the last-level cache (3 x 80 M doubles, 1.92 GB), first touched by the
// threads that use them (static schedule). For one thread and the largest
// count: the seconds (best of 3), the speed-up against one thread and, for
// the triad, GB/s (24 bytes moved per element: two read, one written).
//
//   bench_machine [largest thread count]   (default: omp_get_max_threads())
//
// With TARNWELL_BENCH_SMOKE in the environment both run on a few MB and a
// short loop, well under a second.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_smoke.h"

namespace {

constexpr int kRepeats = 3;
constexpr int kLanes = 16;  // the private array of a unit of work: independent chains

volatile double sink = 0;  // keeps the results of the timed loops alive

// One unit of the compute-bound work: rounds of fused multiply-adds on every
// lane, a few exponentials and logarithms per round; the values stay in (0, 2).
double ComputeUnit(int unit, int rounds) {
  double x[kLanes];
  for (int k = 0; k < kLanes; ++k) x[k] = 0.5 + 1e-3 * ((unit + k) % 97);
  double s = 0;
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < kLanes; ++k) {
      for (int j = 0; j < 8; ++j) x[k] = std::fma(x[k], 0.999999, 1e-6);
    }
    s += std::exp(-x[i % kLanes]) + std::log(1.0 + x[(i + 5) % kLanes]);
  }
  for (double v : x) s += v;
  return s;
}

// Seconds of the whole compute-bound work on that many threads, best of kRepeats.
double ComputeSeconds(int threads, int units, int rounds) {
  double best = 1e300;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    double sum = 0;
    const double t0 = omp_get_wtime();
#pragma omp parallel for num_threads(threads) schedule(static) reduction(+ : sum)
    for (int u = 0; u < units; ++u) sum += ComputeUnit(u, rounds);
    best = std::min(best, omp_get_wtime() - t0);
    sink = sum;
  }
  return best;
}

// Seconds of one triad over n elements on that many threads, best of
// kRepeats; the arrays are made and first touched on those threads.
double TriadSeconds(int threads, long n) {
  const auto a = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(n));
  const auto b = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(n));
  const auto c = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(n));
  double* const pa = a.get();
  double* const pb = b.get();
  double* const pc = c.get();
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < n; ++i) {
    pa[i] = 0;
    pb[i] = 1.0 + 1e-9 * static_cast<double>(i % 1000);
    pc[i] = 2.0;
  }
  const double s = 0.5;
  double best = 1e300;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const double t0 = omp_get_wtime();
#pragma omp parallel for simd num_threads(threads) schedule(static)
    for (long i = 0; i < n; ++i) pa[i] = pb[i] + s * pc[i];
    best = std::min(best, omp_get_wtime() - t0);
    sink = pa[n / 2];
  }
  return best;
}

const char* Threads(int n) { return n == 1 ? "thread" : "threads"; }

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
  if (largest < 1) {
    std::fprintf(stderr, "bench_machine: the largest thread count must be at least 1\n");
    return 1;
  }
  omp_set_dynamic(0);
  const bool smoke = benchsmoke::On();
  // The work of the compute-bound loop: about half a second on one core.
  const int units = smoke ? 64 : 4096;
  const int rounds = smoke ? 100 : 640;
  const long n = smoke ? 256L * 1024 : 80L * 1000 * 1000;
  std::vector<int> counts = {1};
  if (largest > 1) counts.push_back(largest);

  std::vector<double> compute;
  for (int t : counts) compute.push_back(ComputeSeconds(t, units, rounds));
  std::printf("compute-bound loop: 1 thread %.3f s", compute[0]);
  if (counts.size() > 1)
    std::printf(", %d %s %.3f s, %.2fx", counts[1], Threads(counts[1]), compute[1], compute[0] / compute[1]);
  std::printf("\n");
  std::fflush(stdout);

  const double bytes = 24.0 * static_cast<double>(n);
  std::vector<double> triad;
  for (int t : counts) triad.push_back(TriadSeconds(t, n));
  std::printf("memory triad (3 x %ld doubles, %.2f GB): 1 thread %.4f s %.1f GB/s", n, bytes / 1e9, triad[0],
              bytes / triad[0] / 1e9);
  if (counts.size() > 1)
    std::printf(", %d %s %.4f s %.1f GB/s, %.2fx", counts[1], Threads(counts[1]), triad[1], bytes / triad[1] / 1e9,
                triad[0] / triad[1]);
  std::printf("\n");
  return 0;
}
