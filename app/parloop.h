// Error codes inside OpenMP parallel regions: an exception must not leave a
// region (that terminates the process). Cell loops run their body through
// ParallelErrorGuard::Run, which keeps the first code thrown by any thread;
// after the region, Rethrow throws it on the calling thread. A failed
// allocation becomes the memory error, as outside a loop; any other exception
// that is not an int code becomes kUnknownException, as at the top level.
#pragma once

#include <atomic>
#include <new>

#include "app/errorcodes.h"

class ParallelErrorGuard {
 public:
  // Runs body; an int code it throws is recorded (the first one wins).
  template <class Body>
  void Run(Body&& body) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      body();
    } catch (int code) {
      Record(code);
    } catch (const std::bad_alloc&) {
      Record(kMemoryError);
    } catch (...) {
      Record(kUnknownException);
    }
  }
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Throws the recorded code, if any.
  void Rethrow() const {
    if (Failed()) throw code_.load(std::memory_order_acquire);
  }

 private:
  void Record(int code) noexcept {
    bool expected = false;
    if (failed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) code_.store(code);
  }
  std::atomic<bool> failed_{false};
  std::atomic<int> code_{0};
};

// Runs body(row) for rows first..last on the OpenMP threads (run-time
// schedule) and throws the first code any row threw.
template <class Body>
void ParallelRows(int first, int last, Body&& body) {
  ParallelErrorGuard guard;
#pragma omp parallel for schedule(runtime)
  for (int row = first; row <= last; ++row) guard.Run([&] { body(row); });
  guard.Rethrow();
}
