// The values of the hydrologic response units' master cells on every process.
// A unit's master is its first cell in row order over the whole raster, so a
// unit's cells may lie on other processes than its master: each process packs
// the values of the masters it owns and every process receives all of them.
#pragma once

#include <cstddef>
#include <vector>

#include "app/hruentry.h"

// A grid or a stack whose values the cells of a unit take from its master: a
// grid's value, or a stack's levels 0 .. levels - 1.
struct UnitField {
  double** grid = nullptr;
  double*** stack = nullptr;
  int levels = 1;
};

class UnitMasterValues {
 public:
  // Gathers the values of fields in the master cells onto every process: a
  // collective call, which every process makes with fields of the same sizes.
  // Units without a master cell (row 0, such as entry 0) take no part.
  void Gather(const std::vector<hruentry>& units, int rank, const std::vector<UnitField>& fields);
  // Whether unit has gathered values.
  bool Has(double unit) const;
  // Copies unit's gathered values into cell (r, c) of fields (those of the
  // last Gather); unit must be one that Has.
  void CopyTo(double unit, int r, int c, const std::vector<UnitField>& fields) const;

 private:
  void Place(const std::vector<hruentry>& units, int processes);

  const std::vector<hruentry>* placedFor_ = nullptr;
  std::size_t placedCount_ = 0;
  std::vector<std::size_t> slot_;     // per unit: its place among the gathered masters
  std::vector<std::size_t> masters_;  // per process: its number of masters
  std::size_t width_ = 0;             // values per master
  std::vector<double> mine_, all_;
  std::vector<int> counts_;
};
