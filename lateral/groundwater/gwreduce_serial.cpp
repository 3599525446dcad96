/*
 * Leaves the values unchanged, as one process already holds the result.
 */
#include "lateral/groundwater/gwreduce.h"

namespace gwreduce {

double Max(double value) { return value; }
void Oscillations(long long&, double&, double&) {}

}  // namespace gwreduce
