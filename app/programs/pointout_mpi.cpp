// Special output of the MPI programs: the row buffers of every process meet
// on process 0, which takes each column from the process that owns its cell.
#include <mpi.h>

#include <iostream>

#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/programs/pointout.h"

std::vector<double> specialoutput::GatherOnRoot(const double* values, int count) {
  const int size = parallel::WorldSize();
  if (size <= 1) return std::vector<double>(values, values + (count > 0 ? count : 0));
  const bool root = parallel::WorldRank() == 0;
  std::vector<double> all(root ? static_cast<std::size_t>(count) * static_cast<std::size_t>(size) : 0);
  // A failed gather ends the run through the top level, which closes the
  // diagnostics file before all processes are aborted.
  if (MPI_Gather(values, count, MPI_DOUBLE, root ? all.data() : nullptr, count, MPI_DOUBLE, 0, MPI_COMM_WORLD) !=
      MPI_SUCCESS) {
    std::cerr << "FATAL: MPI_Gather of the point tables failed on process " << parallel::WorldRank() << std::endl;
    throw kReadError;
  }
  return all;
}
