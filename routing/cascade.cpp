/*
 * Carries one sub-channel's water and tracers through a time step: first a shift of the caller's
 * queue that stands for travel time, then two parallel linear stores. Nothing is kept here between
 * calls; the queue, its fill position and the previous outflows hold the state, so steps must be
 * run in order.
 */
#include "routing/cascade.h"

#include <algorithm>

namespace routing {

double PeakOf(const double* a, int K) {
  double peak = a[1];
  for (int k = 2; k <= K; ++k) peak = std::max(peak, a[k]);
  return peak;
}

int TranslateSubChannel(double* const* queue, const double* const* input, const double* decay, int nTracers,
                        int base, int stride, int K, int delay, int fillPos) {
  // With base 0, K 4 and delay 3 the new values start at 8 and stand at 4 after the move, so the
  // first leaves in this step's last sub-interval.
  const int arrival = base + 1 + K + delay;
  if (fillPos + 1 < arrival) {
    const bool keepQueued = queue[0][fillPos] < input[0][1];
    for (int t = 0; t <= nTracers; ++t) {
      const double v = keepQueued ? queue[t][fillPos] : input[t][1];
      std::fill(queue[t] + fillPos + 1, queue[t] + arrival, v);
    }
  }
  for (int t = 0; t <= nTracers; ++t) {
    double* q = queue[t];
    std::copy(input[t] + 1, input[t] + 1 + K, q + arrival);
    if (t == 0) {
      std::copy(q + base + 1 + K, q + base + 1 + K + stride, q + base + 1);
    } else {
      const double f = decay[t];
      // Ascending j is required: each source position is read before it is overwritten.
      for (int j = base + 1; j <= base + stride; ++j) q[j] = q[j + K] * f;
    }
  }
  return arrival - 1;
}

void StoreSubChannel(const double* in, int K, double a, double b, double cm, double cf, double* previous,
                     double* out) {
  for (int k = 1; k <= K; ++k) {
    const double o =
        cf * previous[k] * b + (1 - cf) * in[k] * a + cm * previous[k] * (1 - b) + (1 - cm) * in[k] * (1 - a);
    previous[k] = o;
    out[k] = o;
  }
}

}  // namespace routing
