// The benchmarks' smoke run: with TARNWELL_BENCH_SMOKE in the environment (the
// tests set it) each benchmark runs on a tiny basin, so that one that no
// longer runs fails the tests within a second or so instead of being found
// out at the next measurement.
#pragma once

#include <cstdlib>

namespace benchsmoke {

inline bool On() {
  static const bool on = std::getenv("TARNWELL_BENCH_SMOKE") != nullptr;
  return on;
}

// A size of the measured basin, or the smoke run's.
inline int Size(int measured, int smoke) { return On() ? smoke : measured; }

// The least time a measured case runs, or none in the smoke run (one iteration).
inline double Seconds(double measured) { return On() ? 1e-9 : measured; }

}  // namespace benchsmoke
