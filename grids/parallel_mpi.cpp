// Exchange layer of the MPI programs: process-level services.
#include "app/parallel.h"

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace parallel {

namespace {
constexpr std::chrono::milliseconds kForwardDelay{500};
constexpr std::chrono::milliseconds kReportDelay{2000};

bool Running() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized && !finalized;
}
}  // namespace

bool IsMpiBuild() { return true; }

int WorldRank() {
  if (!Running()) return 0;
  return MPI::COMM_WORLD.Get_rank();
}

int WorldSize() {
  if (!Running()) return 1;
  return MPI::COMM_WORLD.Get_size();
}

void AbortAll(int code) {
  if (Running()) {
    // Process 0 reports a failure on the console and closes the diagnostics
    // file before it aborts. When every process fails at the same point (a
    // usage error, a bad control file) the others must not end the job
    // before that, so they wait a moment; a failure of theirs alone still
    // ends all processes then. The launcher drops console output that it has
    // not yet passed on when the job ends, so process 0 also gives it a moment.
    std::fflush(nullptr);
    std::cout.flush();
    std::this_thread::sleep_for(MPI::COMM_WORLD.Get_rank() == 0 ? kForwardDelay : kReportDelay);
    MPI::COMM_WORLD.Abort(code);
  }
  std::_Exit(code);
}

void Init(int& argc, char**& argv) { MPI::Init(argc, argv); }

void Finalize() {
  if (Running()) MPI::Finalize();
}

void Barrier() {
  if (Running()) MPI::COMM_WORLD.Barrier();
}

int AllReduceMaxInt(int value) {
  if (!Running()) return value;
  int result = value;
  MPI::COMM_WORLD.Allreduce(&value, &result, 1, MPI::INT, MPI::MAX);
  return result;
}

int BroadcastInt(int value) {
  if (!Running()) return value;
  MPI::COMM_WORLD.Bcast(&value, 1, MPI::INT, 0);
  return value;
}

}  // namespace parallel
