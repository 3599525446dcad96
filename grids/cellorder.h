// Sums over the cells of every process taken in one fixed order, the
// row-major order of the cells, whatever the division of the raster. The
// processes own consecutive runs of the valid cells, the highest-numbered
// process the first run and process 0 the last, so a sum handed from process
// to process in that order, each adding its own cells when it holds it, gets
// the same bits as one process adding every cell: the sums travel from process
// 0 to the process of the first cells and from there down to process 0.
//
// For sums that flow back into the cells (runoff into the routing, the
// irrigation it supplies and the soil that takes it): a reduction of partial
// sums would round in an order that changes with the division.
#pragma once

#include <cstddef>
#include <vector>

#include "app/domain.h"
#include "grids/records.h"

namespace cellorder {

// The two halves of the pass. Process 0 sends its sums to the process of the
// first cells and receives them back from process 1; any other process
// receives them from the process whose cells come before its own.
void Receive(const Domain& domain, std::vector<double>& sums);
// Hands the sums on to the process whose cells follow (not on process 0).
void Send(const Domain& domain, const std::vector<double>& sums);

// Calls visit(double&) for the three sums (weightSum, valueSum,
// cellWeightSum) of records 0..last; code and share are left out.
template <class Visit>
void VisitZoneSums(zonerecord* records, int last, Visit&& visit) {
  for (int i = 0; i <= last; ++i) {
    visit(records[i].weightSum);
    visit(records[i].valueSum);
    visit(records[i].cellWeightSum);
  }
}

// Runs add() over this process's cells in the pass: process 0 ends with the
// sums of all cells added in row-major order; on the other processes they are
// left as they passed on. each(visit) calls visit(double&) for every value of
// the sums, in the same order and number on every process. With one process
// add() runs alone.
template <class Each, class Add>
void Sum(const Domain& domain, Each&& each, Add&& add) {
  if (domain.mpiSize <= 1) {
    add();
    return;
  }
  std::vector<double> sums;
  const auto pack = [&] {
    sums.clear();
    each([&](double& v) { sums.push_back(v); });
  };
  const auto unpack = [&] {
    std::size_t n = 0;
    each([&](double& v) { v = sums[n++]; });
  };
  pack();
  Receive(domain, sums);
  unpack();
  add();
  if (domain.mpiRank != 0) {
    pack();
    Send(domain, sums);
  }
}

// Values that every process holds of its own (the flow-time queues read from
// its state file) added onto process 0 in the cells' order, where the passes
// of the steps keep them; the other processes are left with none (0). each
// as for Sum.
template <class Each>
void MoveOntoProcess0(const Domain& domain, Each&& each) {
  if (domain.mpiSize <= 1) return;
  const bool other = domain.mpiRank != 0;
  std::vector<double> own;
  if (other) each([&](double& v) { own.push_back(v); });
  Sum(domain, each, [&] {
    if (!other) return;  // process 0's values started the pass
    std::size_t n = 0;
    each([&](double& v) { v += own[n++]; });
  });
  if (other) each([](double& v) { v = 0; });
}

}  // namespace cellorder
