// Runs the river-table exchanges of the soil model with however many
// processes it is started with: three sub-steps of a broadcast, additions to
// the withdrawals on every process and the reduction. Checks on every
// process that the broadcast hands out process 0's table, and on process 0
// that each withdrawal is the broadcast value plus the sum of all processes'
// additions (the water taken in the step counted once) while every other
// field stays. Prints "rank R PASS name" or "rank R FAIL name: detail"; the
// exit status is 0 when every check passed.
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/parallel.h"
#include "driver_checks.h"
#include "unsatzon/rivertable.h"

namespace {

using drivercheck::failures;
using drivercheck::rank;
using drivercheck::Report;
using drivercheck::size;

constexpr int kEntries = 6;  // entry 0 and five subbasins
constexpr int kSubSteps = 3;

// Process 0's table as the routing leaves it.
rivertableentry RoutedEntry(int i) {
  rivertableentry e;
  for (int t = 0; t < 10; ++t) e.flow_mm[static_cast<std::size_t>(t)] = i * 10.0 + t;
  e.flowm3s = i + 0.5;
  e.speed = 0.25 * i;
  e.catchment_area = 100.0 + i;
  e.withdrawal = 0;
  e.reserved = 0;
  e.routing_index = i;
  e.channel_index = 2 * i;
  return e;
}

// What process p adds to entry i in sub-step s (m3/s); entry 0 takes nothing.
double Addition(int p, int i, int s) { return i == 0 ? 0.0 : 0.001 * (p + 1) * i * (s + 1); }

bool SameRoutedFields(const rivertableentry& a, const rivertableentry& b) {
  return a.flow_mm == b.flow_mm && a.flowm3s == b.flowm3s && a.speed == b.speed &&
         a.catchment_area == b.catchment_area && a.reserved == b.reserved && a.routing_index == b.routing_index &&
         a.channel_index == b.channel_index;
}

void Run() {
  Report(sizeof(rivertableentry) == 128 && rivertable::DatatypeExtent() == 128, "record and datatype of 128 bytes",
         std::to_string(rivertable::DatatypeExtent()));

  std::vector<rivertableentry> table(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    table[static_cast<std::size_t>(i)] = RoutedEntry(i);
    // Only process 0's table counts; the others start with other values.
    if (rank != 0) {
      table[static_cast<std::size_t>(i)].flowm3s = -1;
      table[static_cast<std::size_t>(i)].withdrawal = 7;
    }
  }
  std::vector<double> expected(kEntries, 0.0);
  std::vector<double> sent;
  for (int s = 0; s < kSubSteps; ++s) {
    rivertable::Broadcast(table.data(), kEntries, sent);
    bool same = true;
    std::ostringstream detail;
    for (int i = 0; i < kEntries; ++i) {
      const rivertableentry& e = table[static_cast<std::size_t>(i)];
      const double want = expected[static_cast<std::size_t>(i)];
      if (!SameRoutedFields(e, RoutedEntry(i)) || std::fabs(e.withdrawal - want) > 1e-12) {
        same = false;
        detail << " entry " << i << " withdrawal " << e.withdrawal << " flow " << e.flowm3s;
      }
    }
    Report(same, "broadcast of sub-step " + std::to_string(s), detail.str());

    for (int i = 0; i < kEntries; ++i) {
      // Several cells add to one entry.
      table[static_cast<std::size_t>(i)].withdrawal += Addition(rank, i, s) / 2;
      table[static_cast<std::size_t>(i)].withdrawal += Addition(rank, i, s) / 2;
      for (int p = 0; p < size; ++p) expected[static_cast<std::size_t>(i)] += Addition(p, i, s);
    }
    const std::vector<rivertableentry> before = table;
    rivertable::Reduce(table.data(), kEntries, sent);
    bool summed = true;
    std::ostringstream sums;
    for (int i = 0; i < kEntries; ++i) {
      const rivertableentry& e = table[static_cast<std::size_t>(i)];
      const rivertableentry& b = before[static_cast<std::size_t>(i)];
      const bool ok = rank == 0 ? std::fabs(e.withdrawal - expected[static_cast<std::size_t>(i)]) <= 1e-12 &&
                                      SameRoutedFields(e, RoutedEntry(i))
                                : SameRoutedFields(e, b) && e.withdrawal == b.withdrawal;
      if (!ok) {
        summed = false;
        sums << " entry " << i << " withdrawal " << e.withdrawal << " expected "
             << expected[static_cast<std::size_t>(i)];
      }
    }
    Report(summed, "reduction of sub-step " + std::to_string(s), sums.str());
  }
  Report(table[0].withdrawal == 0.0 || rank != 0, "entry 0 keeps a withdrawal of 0");
}

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(argc, argv);
  rank = parallel::WorldRank();
  size = parallel::WorldSize();
  try {
    Run();
  } catch (int code) {
    Report(false, "exchange", "code " + std::to_string(code));
  }
  const int anyFailure = parallel::AllReduceMaxInt(failures > 0 ? 1 : 0);
  parallel::Finalize();
  return anyFailure;
}
