/*
 * Packs one fixed-width record of doubles per unit master, exchanges the records between all
 * processes and hands them back by unit number. Place gives each unit with a master a slot, and
 * Gather packs in that same order, so slot times width_ finds a record in all_. Has and CopyTo
 * read what the last Gather left, so Gather must run first.
 */
#include "app/unitmasters.h"

#include <algorithm>
#include <limits>

#include "app/parallel.h"

namespace {
constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

bool HasMaster(const hruentry& unit) { return unit.row >= 1; }
}  // namespace

// The masters are gathered in the order of the processes, each process's in
// the order of their units.
void UnitMasterValues::Place(const std::vector<hruentry>& units, int processes) {
  placedFor_ = &units;
  placedCount_ = units.size();
  masters_.assign(static_cast<std::size_t>(processes), 0);
  for (const hruentry& u : units)
    if (HasMaster(u) && u.process >= 0 && u.process < processes) ++masters_[static_cast<std::size_t>(u.process)];
  // Running sums give each process its first slot: masters_ of 2, 0, 3 makes next 0, 2, 2, so
  // process 2 fills slots 2 to 4.
  std::vector<std::size_t> next(masters_.size(), 0);
  for (std::size_t p = 1; p < masters_.size(); ++p) next[p] = next[p - 1] + masters_[p - 1];
  slot_.assign(units.size(), kNoSlot);
  for (std::size_t k = 0; k < units.size(); ++k) {
    const hruentry& u = units[k];
    if (HasMaster(u) && u.process >= 0 && u.process < processes) slot_[k] = next[static_cast<std::size_t>(u.process)]++;
  }
}

void UnitMasterValues::Gather(const std::vector<hruentry>& units, int rank, const std::vector<UnitField>& fields) {
  const int processes = parallel::WorldSize();
  // The slots are kept while the same vector of the same length comes in, so its units' rows and
  // processes must stay as they were.
  if (placedFor_ != &units || placedCount_ != units.size()) Place(units, processes);
  width_ = 0;
  for (const UnitField& f : fields) width_ += static_cast<std::size_t>(f.stack ? std::max(f.levels, 0) : 1);
  mine_.clear();
  for (const hruentry& u : units) {
    if (!HasMaster(u) || u.process != rank) continue;
    for (const UnitField& f : fields) {
      if (f.stack)
        mine_.insert(mine_.end(), f.stack[u.row][u.column], f.stack[u.row][u.column] + std::max(f.levels, 0));
      else
        mine_.push_back(f.grid[u.row][u.column]);
    }
  }
  counts_.resize(masters_.size());
  std::size_t total = 0;
  for (std::size_t p = 0; p < masters_.size(); ++p) {
    // Counts are in doubles, not masters: 2 masters with one grid and a stack of 3 levels make 2 *
    // 4 = 8.
    counts_[p] = static_cast<int>(masters_[p] * width_);
    total += masters_[p] * width_;
  }
  all_.resize(total);
  parallel::AllGatherDoubles(mine_.data(), static_cast<int>(mine_.size()), all_.data(), counts_.data());
}

bool UnitMasterValues::Has(double unit) const {
  // The negated range test also refuses NaN, before the cast to an index.
  if (!(unit >= 0 && unit < static_cast<double>(slot_.size()))) return false;
  return slot_[static_cast<std::size_t>(unit)] != kNoSlot;
}

void UnitMasterValues::CopyTo(double unit, int r, int c, const std::vector<UnitField>& fields) const {
  const double* v = all_.data() + slot_[static_cast<std::size_t>(unit)] * width_;
  for (const UnitField& f : fields) {
    if (f.stack) {
      const int levels = std::max(f.levels, 0);
      std::copy(v, v + levels, f.stack[r][c]);
      v += levels;
    } else {
      f.grid[r][c] = *v++;
    }
  }
}
