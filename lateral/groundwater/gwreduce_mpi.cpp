/*
 * Combines the sweep values of the processes over MPI_COMM_WORLD with collective calls, and hands
 * them through unchanged before MPI is initialized or after it is finalized. A call that returns
 * an error prints a FATAL line and throws kReadError.
 */
#include "lateral/groundwater/gwreduce.h"

#include <mpi.h>

#include <iostream>

#include "app/errorcodes.h"

namespace gwreduce {

namespace {

bool Running() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized && !finalized;
}

void Check(int result, const char* call) {
  if (result == MPI_SUCCESS) return;
  std::cerr << "FATAL: " << call << " failed in the groundwater sweeps" << std::endl;
  throw kReadError;
}

}  // namespace

double Max(double value) {
  if (!Running()) return value;
  double result = value;
  Check(MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce");
  return result;
}

void Oscillations(long long& count, double& sum, double& largest) {
  if (!Running()) return;
  // Allreduce forbids overlapping send and receive buffers, so results go to locals; the arguments
  // change only once all three calls have succeeded.
  long long n = count;
  double s = sum, m = largest;
  Check(MPI_Allreduce(&count, &n, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD), "MPI_Allreduce");
  Check(MPI_Allreduce(&sum, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD), "MPI_Allreduce");
  Check(MPI_Allreduce(&largest, &m, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce");
  count = n;
  sum = s;
  largest = m;
}

}  // namespace gwreduce
