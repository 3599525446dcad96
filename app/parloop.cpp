#include "app/parloop.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "app/stepprofile.h"

namespace parloop {

namespace {

struct Settings {
  long minWork = 0;  // 0: the run time's
  int rowCells = 1;
};

Settings& Current() {
  static Settings settings;
  return settings;
}

// The threshold the OpenMP run time's settings give: small loops run on
// fewer threads only where it may adjust the team (dyn-var, OMP_DYNAMIC).
long ThresholdOfTheRunTime() { return omp_get_dynamic() ? kDefaultMinWorkPerThread : 1; }

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

long MinWorkPerThread() {
  const long set = Current().minWork;
  return set > 0 ? set : ThresholdOfTheRunTime();
}

void SetMinWorkPerThread(long cells) { Current().minWork = std::max(0L, cells); }
void SetRowCells(int cells) { Current().rowCells = std::max(1, cells); }
int RowCells() { return Current().rowCells; }

namespace {

// A loop of fewer items than threads still gets the whole team: the GNU
// run time ends the threads a smaller team leaves out, and the next loop of
// the whole team starts them anew, which costs far more than a few threads
// waiting at the end of a short loop.
int TeamForWork(double cells, long items, int maxThreads) {
  if (items <= 1 || maxThreads <= 1) return 1;
  const long minWork = MinWorkPerThread();
  if (minWork <= 1) return maxThreads;
  const double threads = cells / static_cast<double>(minWork);
  return static_cast<int>(std::clamp(threads, 1.0, static_cast<double>(maxThreads)));
}

}  // namespace

int TeamSize(long rows, double costPerCell, int maxThreads) {
  return TeamForWork(static_cast<double>(rows) * RowCells() * std::max(costPerCell, 0.0), rows, maxThreads);
}

int Threads(long items, double cells) { return TeamForWork(cells, items, omp_get_max_threads()); }

WaitClock::WaitClock(int team) : active_(stepprofile::Enabled()), team_(team) {
  if (active_) start_ = Now();
}

double WaitClock::ThreadStart() {
  if (!active_) return 0;
  const double now = Now();
  starting_.fetch_add(now - start_, std::memory_order_relaxed);
  return now;
}

void WaitClock::ThreadDone(double started) {
  if (active_) busy_.fetch_add(Now() - started, std::memory_order_relaxed);
}

WaitClock::~WaitClock() {
  if (!active_) return;
  const double wall = Now() - start_;
  const double busy = busy_.load();
  const double starting = starting_.load();
  stepprofile::AddLoop(wall, busy, starting, team_ * wall - busy - starting);
}

}  // namespace parloop
