#include "grids/cellorder.h"

#include "app/parallel.h"

namespace cellorder {

namespace {
// Tag of the passed sums, above the row tags of the strips of a raster.
int Tag() { return parallel::Reserved().cellOrder; }
}  // namespace

// The pass waits at every process for the ones before it. While the step
// profile runs, the processes meet first, so that the time until the last of
// them comes counts as waiting for the others, not as moving the sums.
void Receive(const Domain& domain, std::vector<double>& sums) {
  const parallel::CollectiveScope pass;
  const int count = static_cast<int>(sums.size());
  const int rank = domain.mpiRank, last = domain.mpiSize - 1;
  if (rank == 0) {
    parallel::SendDoubles(sums.data(), count, last, Tag());
    parallel::ReceiveDoubles(sums.data(), count, 1, Tag());
  } else {
    parallel::ReceiveDoubles(sums.data(), count, rank == last ? 0 : rank + 1, Tag());
  }
}

void Send(const Domain& domain, const std::vector<double>& sums) {
  parallel::SendDoubles(sums.data(), static_cast<int>(sums.size()), domain.mpiRank - 1, Tag());
}

}  // namespace cellorder
