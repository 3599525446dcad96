// Error codes inside OpenMP parallel regions: an exception must not leave a
// region (that terminates the process). Cell loops run their body through
// ParallelErrorGuard::Run, which keeps the first code thrown by any thread;
// after the region, Rethrow throws it on the calling thread. A failed
// allocation becomes the memory error, as outside a loop; any other exception
// that is not an int code becomes kUnknownException, as at the top level.
#pragma once

#include <omp.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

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

// The size of the team of a cell loop. Starting threads costs more than a
// loop over a few cells gains, and far more on a busy machine, where a
// thread that waits for a core holds up the whole loop. Where the OpenMP run
// time may adjust the team (dynamic adjustment on: OMP_DYNAMIC=true) a loop
// gets one thread per MinWorkPerThread() cells of work, at most the OpenMP
// thread count; otherwise every loop of two items or more gets the whole
// team, however few its items. A loop's work is
// its rows x the cells of a row (the raster's columns, SetRowCells) x its
// cost per cell (1 for a few operations per cell; the column solve weighs
// more).
namespace parloop {

inline constexpr long kDefaultMinWorkPerThread = 4096;

// Cost per cell of the column solve of the soil model against a light loop.
inline constexpr double kColumnSolveCost = 256.0;

long MinWorkPerThread();
// Replaces the threshold of this process; 0 gives it back to the run time's
// settings (the default with dynamic adjustment on, else 1).
void SetMinWorkPerThread(long cells);
// The cells of one row of the raster of the run (1 until set).
void SetRowCells(int cells);
int RowCells();
// Threads for rows x RowCells() x cost cells of work with maxThreads available.
int TeamSize(long rows, double costPerCell, int maxThreads);
// Threads for a loop over `items` (rows or cells) of `cells` cells of work in
// all, with the OpenMP thread count available: the num_threads of the
// loops written as OpenMP pragmas.
int Threads(long items, double cells);
// The same for a loop over rows of the raster.
inline int ThreadsForRows(long rows) { return Threads(rows, static_cast<double>(rows) * RowCells()); }

// Records a loop for the step profile: its wall time and the time its
// threads took to start, spent on their items and waited at its end (a loop
// on one thread too, so that a run on more threads compares its loops' busy
// time with one thread's).
class WaitClock {
 public:
  explicit WaitClock(int team);
  double ThreadStart();              // by each thread when it enters the loop: the time to pass to ThreadDone
  void ThreadDone(double started);  // by each thread when it has no more items
  ~WaitClock();
  WaitClock(const WaitClock&) = delete;
  WaitClock& operator=(const WaitClock&) = delete;

 private:
  bool active_;
  double start_ = 0;
  std::atomic<double> busy_{0.0};
  std::atomic<double> starting_{0.0};
  int team_;
};

}  // namespace parloop

namespace parloop {

// The finished rows of a loop and the pass that takes them in row order
// beside the loop (ParallelRowsInOrder below). Every atomic here is
// sequentially consistent: a thread that finds the pass taken by another has
// marked its row before that thread, having let the pass go, looks again.
class RowsInOrder {
 public:
  RowsInOrder(int first, int last)
      : first_(first), last_(last), finished_(std::make_unique<std::atomic<bool>[]>(last - first + 1)), next_(first) {}

  void Finish(int row) { finished_[row - first_].store(true); }

  // Runs pass(row) for the next finished rows in order, unless another
  // thread does so now. After the first code no pass runs.
  template <class Pass>
  void TakeFinished(Pass& pass, ParallelErrorGuard& guard) {
    while (NextIsFinished()) {
      if (taking_.exchange(true)) return;
      for (int row = next_.load(); row <= last_ && finished_[row - first_].load(); row = next_.load()) {
        if (!guard.Failed()) guard.Run([&] { pass(row); });
        next_.store(row + 1);
      }
      taking_.store(false);
    }
  }

 private:
  bool NextIsFinished() const {
    const int row = next_.load();
    return row <= last_ && finished_[row - first_].load();
  }

  int first_, last_;
  std::unique_ptr<std::atomic<bool>[]> finished_;
  std::atomic<int> next_;
  std::atomic<bool> taking_{false};
};

// The pass of a loop without one.
struct NoPass {
  void operator()(int) const {}
};

// The rows of a loop in order on the calling thread, each with its pass.
template <class Body, class Pass>
void RunSerially(int first, int last, Body& body, Pass& pass, ParallelErrorGuard& guard) {
  for (int row = first; row <= last && !guard.Failed(); ++row) guard.Run([&] {
      body(row);
      pass(row);
    });
}

// The loop of ParallelRows and ParallelRowsInOrder below.
template <class Body, class Pass>
void RunRows(int first, int last, Body& body, Pass& pass, double costPerCell) {
  constexpr bool kPass = !std::is_same_v<std::remove_cvref_t<Pass>, NoPass>;
  if (last < first) return;
  ParallelErrorGuard guard;
  const int team = TeamSize(last - first + 1, costPerCell, omp_get_max_threads());
  if (omp_in_parallel()) {
    RunSerially(first, last, body, pass, guard);
  } else if (team <= 1) {
    WaitClock clock(1);
    const double started = clock.ThreadStart();
    RunSerially(first, last, body, pass, guard);
    clock.ThreadDone(started);
  } else {
    std::optional<RowsInOrder> rows;
    if constexpr (kPass) rows.emplace(first, last);
    WaitClock clock(team);
#pragma omp parallel num_threads(team)
    {
      const double started = clock.ThreadStart();
#pragma omp for schedule(runtime) nowait
      for (int row = first; row <= last; ++row) {
        guard.Run([&] { body(row); });
        if constexpr (kPass) {
          rows->Finish(row);
          rows->TakeFinished(pass, guard);
        }
      }
      clock.ThreadDone(started);
    }
    if constexpr (kPass) rows->TakeFinished(pass, guard);  // the rows whose finisher found the pass taken
  }
  guard.Rethrow();
}

}  // namespace parloop

// Runs task(i) for the tasks 0..count-1 on the OpenMP threads, each task on
// one thread, and throws the first code any task threw. Sums that must each
// be added in one order (a statistic's cells in row and column order) so
// run side by side, one sum per task, with the bits of a serial pass.
// cellsPerTask weighs a task's work for the team size (parloop above).
template <class Task>
void ParallelTasks(int count, Task&& task, double cellsPerTask) {
  if (count <= 0) return;
  ParallelErrorGuard guard;
  const int team = parloop::Threads(count, cellsPerTask * count);
  const auto serially = [&] {
    for (int i = 0; i < count && !guard.Failed(); ++i) guard.Run([&] { task(i); });
  };
  if (omp_in_parallel()) {
    serially();
  } else if (team <= 1) {
    parloop::WaitClock clock(1);
    const double started = clock.ThreadStart();
    serially();
    clock.ThreadDone(started);
  } else {
    parloop::WaitClock clock(team);
#pragma omp parallel num_threads(team)
    {
      const double started = clock.ThreadStart();
#pragma omp for schedule(dynamic, 1) nowait
      for (int i = 0; i < count; ++i) guard.Run([&] { task(i); });
      clock.ThreadDone(started);
    }
  }
  guard.Rethrow();
}

// Runs body(row) for rows first..last on the OpenMP threads (run-time
// schedule) and throws the first code any row threw. costPerCell weighs
// the loop's work for its team size (parloop above).
template <class Body>
void ParallelRows(int first, int last, Body&& body, double costPerCell = 1.0) {
  parloop::NoPass none;
  parloop::RunRows(first, last, body, none, costPerCell);
}

// ParallelRows with a pass over the rows in their order: pass(row) runs after
// body(row) and after pass(row - 1), never on two threads at once, on
// whichever thread finds the row next in turn, while the other threads go on
// with their rows. A pass that adds a row's values into sums so adds them in
// the order of a serial pass after the loop, and gives the same bits, without
// the other threads waiting for it. A row's pass may read what the bodies of
// that row and of the rows before it wrote.
template <class Body, class Pass>
void ParallelRowsInOrder(int first, int last, Body&& body, Pass&& pass, double costPerCell = 1.0) {
  parloop::RunRows(first, last, body, pass, costPerCell);
}
