/*
 * Checks values read from a saved state against the bounds of their quantity and ends the run when
 * one is outside. For grids, each process gathers a count and its first finding in Findings, and
 * Report then merges these over all processes so that they log the same entry and throw together.
 * CheckStoredValue handles a single value and throws at once, without any exchange between
 * processes.
 */
#include "app/statebounds.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/statesection.h"

namespace statebounds {

// The absolute value makes the tolerance widen the bound upwards for either sign: 0.4 becomes
// 0.400004.
double SaturationBound(double saturated) { return saturated + std::fabs(saturated) * kWrittenDigitsTolerance; }

bool Findings::Check(int row, int column, int level, double value, double nodata, double lowest, double highest) {
  Kind kind = Kind::kMissing;
  double bound = 0;
  // Tested before the bounds, so that a nodata value such as -9999 is reported as missing and not
  // as below, and an infinite value is refused even where the bound is kNone.
  if (std::isnan(value) || std::isinf(value) || value == nodata) {
    kind = Kind::kMissing;
    bound = nodata;  // tells nodata apart in the report
  } else if (value < lowest) {
    kind = Kind::kBelow;
    bound = lowest;
  } else if (value > highest) {
    kind = Kind::kAbove;
    bound = highest;
  } else {
    return true;
  }
  // Keeps the first finding in call order, so the caller must pass cells by row, column and level
  // for it to be the lowest one.
  if (count_++ == 0) first_ = {row, column, level, value, bound, kind};
  return false;
}

bool Findings::CheckWhole(int row, int column, int level, double value, double nodata, double lowest,
                          double highest) {
  // A value that fails here is not tested for wholeness, so it is counted once at most.
  if (!Check(row, column, level, value, nodata, lowest, highest)) return false;
  if (value == std::floor(value)) return true;
  if (count_++ == 0) first_ = {row, column, level, value, 0.0, Kind::kNotWhole};
  return false;
}

namespace {

// The order of the cells: by row, then column, then level.
double KeyOf(const Findings::Finding& f) {
  // Row 3, column 7, level 2 gives 300007002. The order holds while columns stay below 100000 and
  // levels below 1000.
  return (static_cast<double>(f.row) * 100000.0 + f.column) * 1000.0 + f.level;
}

std::string ValueText(double value, bool missing, double nodata) {
  std::ostringstream text;
  if (std::isnan(value))
    text << "nan";
  else
    text << value;
  if (missing && value == nodata) text << " (nodata)";
  return text.str();
}

}  // namespace

void Report(diagstream& diag, const Findings& own, const std::string& file, const std::string& grid,
            const Names& names, int code) {
  // The count over the processes, and the first finding from the process that has it.
  const int size = parallel::WorldSize(), rank = parallel::WorldRank();
  std::vector<double> counts(static_cast<std::size_t>(size), 0.0);
  // Each process fills its own slot and leaves 0 elsewhere, so the maximum collects all counts:
  // {3, 0} and {0, 5} give {3, 5}, total 8. All processes therefore take the same decision at the
  // return below.
  counts[static_cast<std::size_t>(rank)] = static_cast<double>(own.count());
  if (size > 1) parallel::AllReduceMaxDoubles(counts.data(), size);
  double total = 0;
  for (const double n : counts) total += n;
  if (total == 0) return;
  const double lowest = -std::numeric_limits<double>::max();
  // A process without findings offers the largest double, so it cannot win the minimum.
  const double key = own.count() > 0 ? KeyOf(own.first()) : std::numeric_limits<double>::max();
  const double firstKey = size > 1 ? parallel::AllReduceMinDouble(key) : key;
  const Findings::Finding& f = own.first();
  const bool mine = own.count() > 0 && key == firstKey;
  const bool nan = mine && std::isnan(f.value);
  // Processes that do not hold the first finding send the lowest double, which lets even a
  // negative value win the maximum. A nan does not compare, so it travels as a flag in payload[4]
  // and is restored afterwards.
  double payload[7] = {lowest, lowest, lowest, lowest, lowest, lowest, lowest};
  if (mine)
    payload[0] = f.row, payload[1] = f.column, payload[2] = f.level, payload[3] = nan ? 0.0 : f.value,
    payload[4] = nan ? 1.0 : 0.0, payload[5] = f.bound, payload[6] = static_cast<double>(f.kind);
  if (size > 1) parallel::AllReduceMaxDoubles(payload, 7);
  const int row = static_cast<int>(payload[0]), column = static_cast<int>(payload[1]);
  const int level = static_cast<int>(payload[2]);
  const double value = payload[4] > 0 ? std::nan("") : payload[3];
  const auto kind = static_cast<Findings::Kind>(static_cast<int>(payload[6]));

  diag << "FATAL: the state grid " << file << " (" << grid << ") holds " << static_cast<long>(total)
       << (total == 1 ? " value" : " values") << " that no cell can hold; the first is at row " << row << ", column "
       << column;
  if (level > 0) diag << ", level " << level;
  diag << ": " << ValueText(value, kind == Findings::Kind::kMissing, payload[5]) << ", ";
  switch (kind) {
    case Findings::Kind::kMissing:
      diag << "where a cell of the basin needs a value (not nodata, nor a value that is not a finite number)";
      break;
    case Findings::Kind::kBelow:
      diag << "below the bound " << payload[5] << " (" << names.lowest << ")";
      break;
    case Findings::Kind::kAbove:
      diag << "above the bound " << payload[5] << " (" << names.highest << ")";
      break;
    case Findings::Kind::kNotWhole:
      diag << "not a whole number (a count of layers)";
      break;
  }
  diag << ". A state changed between two runs must keep the bounds of its grids" << "[end-entry]";
  throw code;
}

// ---- The TOPMODEL soil model ----

void CheckStoredValue(diagstream& diag, const std::string& path, std::string_view section,
                      const std::string& position, double value, double lowest, double highest, const Names& names) {
  // Comes before the range test, where a nan would fail both comparisons and be described as above
  // the bound.
  if (!std::isfinite(value)) statesection::NotFinite(diag, path, section, position);
  if (value >= lowest && value <= highest) return;
  const bool below = value < lowest;
  diag << "FATAL: the storage content file " << path << " holds the value " << value << " in the section " << section
       << " at " << position << ", " << (below ? "below" : "above") << " the bound " << (below ? lowest : highest)
       << " (" << (below ? names.lowest : names.highest) << "): a state changed between two runs must keep the "
       << "bounds of its values" << "[end-entry]";
  throw kStorageContentMismatch;
}

}  // namespace statebounds
