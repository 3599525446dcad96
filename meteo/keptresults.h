// The results of an interpolation's cell loop kept for the steps after it
// whose inputs are the same bit for bit: an hourly series that holds a value
// over several hours (a daily value spread over its hours, a dry spell with a
// station that reports a constant non-zero value) takes the results of the
// step before instead of weighting every cell again.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "meteo/regression.h"

namespace meteo {

class KeptResults {
 public:
  enum class Use {
    kNone,  // the inputs differ from the step before's: compute, keep nothing
    kKeep,  // the same as the step before's: compute, Keep every cell, then Kept
    kTake,  // the same, and the results of those inputs are kept: Result
  };

  // Prepares a step over cells 0 .. cells - 1 whose results depend on
  // nothing but the values and the profile given and what the caller holds
  // fixed from step to step (positions, weights, settings, grids). The
  // results are kept only from the second step of the same inputs, so that
  // a series that changes at every step pays for no more than the
  // comparison.
  Use BeginStep(const std::vector<double>& values, const RegressionSet& profile, std::size_t cells) {
    const bool same = cells == cellCount && values.size() == inputs.size() &&
                      std::memcmp(values.data(), inputs.data(), values.size() * sizeof(double)) == 0 &&
                      std::memcmp(&profile, &inputProfile, sizeof profile) == 0;
    if (!same) {
      inputs = values;
      inputProfile = profile;
      cellCount = cells;
      complete = false;
      return Use::kNone;
    }
    if (complete) return Use::kTake;
    results.resize(cells);
    withoutStation.resize(cells);
    return Use::kKeep;
  }
  // A step whose results may not be kept: nothing kept is taken again.
  void Forget() {
    if (inputs.empty() && results.empty()) return;
    *this = KeptResults{};
  }

  void Keep(std::size_t cell, double result, bool noStation) {
    results[cell] = result;
    withoutStation[cell] = noStation ? 1 : 0;
  }
  // The cell loop of a kKeep step ended: every cell it computes is kept.
  void Kept() { complete = true; }

  double Result(std::size_t cell) const { return results[cell]; }
  bool WithoutStation(std::size_t cell) const { return withoutStation[cell] != 0; }

 private:
  std::vector<double> inputs;
  RegressionSet inputProfile{};
  std::size_t cellCount = 0;
  bool complete = false;
  std::vector<double> results;
  std::vector<unsigned char> withoutStation;
};

}  // namespace meteo
