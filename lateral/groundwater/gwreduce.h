// Reductions of the groundwater sweeps over all processes, the result on
// every process (every process must call them together). Without MPI they
// return the values of the one process.
#pragma once

namespace gwreduce {

// The largest error of a sweep.
double Max(double value);
// The oscillation statistics of a layer: count and sum added, largest value
// the maximum.
void Oscillations(long long& count, double& sum, double& largest);

}  // namespace gwreduce
