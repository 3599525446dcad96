// The channel cascade of the discharge routing: one sub-channel's translation
// queue and its two parallel linear stores (mean channel and flood plains),
// over the sub-intervals of one time step. Plain functions over caller-owned
// arrays: no allocation, no log.
//
// Queue layout of a channel of S sub-channels with K sub-intervals and the
// largest delay G of its table: sub-channel s owns the positions
// (s-1)*(K+G)+1 .. s*(K+G) of each tracer's queue, and K positions follow the
// last; a sub-channel's placement may reach into the first K positions of the
// next region, which that sub-channel has consumed in the same step.
#pragma once

#include <vector>

// Per tracer, by flow index, the translation queue of a channel member
// (positions 1..): the routing model holds the table, the routing subbasins
// own the queues.
using cascadetable = std::vector<std::vector<double*>>;

namespace routing {

// Largest of a[1..K]; a[1] for K <= 1.
double PeakOf(const double* a, int K);

// Translation of one sub-channel whose region starts behind position base:
// the K values of input (per tracer 0..nTracers, positions 1..K) arrive at
// p = base + 1 + K + delay; a gap behind the last queued position fillPos is
// filled with one value (the smaller of the last queued water value and the
// first new one, with its tracer values); then the region moves on by K
// positions, tracer values (t >= 1) decaying by decay[t]. Afterwards the
// values that leave the translation stand at base+1 .. base+K. Returns the new
// last queued position.
int TranslateSubChannel(double* const* queue, const double* const* input, const double* decay, int nTracers,
                        int base, int stride, int K, int delay, int fillPos);

// The two parallel linear stores of a sub-channel: for every sub-interval k,
// out[k] = cf*previous[k]*b + (1-cf)*in[k]*a + cm*previous[k]*(1-b) + (1-cm)*in[k]*(1-a),
// with previous[k] the store's outflow of the same sub-interval of the last
// step (so a storage constant counts time steps), a the flood-plain share of
// the input's table row and b that of the last step, cm and cf the recession
// factors exp(-1/k) of the mean channel and the flood plains. previous
// receives the new outflows as well.
void StoreSubChannel(const double* in, int K, double a, double b, double cm, double cf, double* previous,
                     double* out);

}  // namespace routing
