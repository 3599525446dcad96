// Special output of the programs without MPI: the one process is process 0.
#include "app/programs/pointout.h"

std::vector<double> specialoutput::GatherOnRoot(const double* values, int count) {
  return std::vector<double>(values, values + (count > 0 ? count : 0));
}
