// Exchange layer of the MPI programs: process-level services.
#include "app/parallel.h"

#include <mpi.h>

#include <cstdlib>

namespace parallel {

namespace {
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
  if (Running()) MPI::COMM_WORLD.Abort(code);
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
