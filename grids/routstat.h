// Statistics table of routed discharge per subbasin, with a second entry
// "observed Runoff" in the table of statistics and, at the end of the run,
// the goodness of fit against the observed discharge for time shifts of
// -10..+10 steps.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "grids/zonestat.h"

// Sums of the goodness of fit of one subbasin and time shift; for the
// logarithmic fit all values are natural logarithms.
struct fitsumrecord {
  double pairs = 0;               // number of pairs
  double sumDifference = 0;       // sum of (simulated - observed)
  double sumSquaredDifference = 0;
  double observations = 0;        // number of observations
  double sumObserved = 0;
  double sumSquaredObserved = 0;
};

// Time shifts -10..+10 at indices 0..20, each an array of records indexed by
// subbasin 1..zone count.
inline constexpr int kFitShiftCount = 21;
inline constexpr int kFitMaxShift = 10;
using FitSums = std::array<std::vector<fitsumrecord>, kFitShiftCount>;

// Nash-Sutcliffe form: 1 - (squared differences / (pairs-1)) / observed
// variance; 1 when the mean squared difference is 0. No value when fewer
// than three observations or pairs were compared or the observed values
// never vary: a fit that compared nothing is not a perfect one.
std::optional<double> FitRSquare(const fitsumrecord& r);
// Variance form: 1 - variance of the differences / observed variance, 1 when
// the differences do not vary; no value as above.
std::optional<double> FitCoefficientOfVariation(const fitsumrecord& r);

class routstatistic : public zonalstatistic {
 public:
  // As zonalstatistic; columnValues (indexed by zone) are shown in the head in
  // place of the area shares.
  routstatistic(int* error, diagstream* diag, stattableentry* table, int tableCount, double** weightGrid,
                int nrows, int ncols, zonerecord** zoneArray, const double* columnValues, int zoneCount,
                int statcode, int precision, std::string& path, const std::string* directory, int listLength,
                const int* outputList);

  // Writes the head and registers the statistic in the first free entry and
  // "observed Runoff" in the entry after it when that one is free too.
  // Returns the statistic's entry number; 0 when inactive, -1 when the table
  // is full.
  int WriteHeader(const std::string& gridName, const std::string& label, stattableentry* table,
                  int count) override;
  void Release() override;
  // Appends the buffered rows and then the four goodness-of-fit blocks; a
  // fit without a value is printed as the nodata marker (-9999).
  virtual void WriteEfficiency(const FitSums& lin, const FitSums& log);
  // Ends a step of the routing (process 0, no reduction, no whole-area column).
  virtual void FinishRoutingStep(const Date& date);

  // The observed values by column (1..), which the routing fills each step;
  // the same array as the values of the "observed Runoff" entry.
  double* ObservedValues() { return observedEntry.values; }
  // The zone index of every column (column p at position p - 1).
  const std::vector<int>& ColumnZones() const { return columnZones; }
  const stattableentry& ObservedEntry() const { return observedEntry; }

 private:
  void WriteEfficiencyBlock(const FitSums& sums, const char* label, const char* shiftZeroLabel,
                            std::optional<double> (*fit)(const fitsumrecord&), bool keepShiftZero);

  const double* columnValues = nullptr;
  std::vector<int> columnZones;
  stattableentry observedEntry;
  std::vector<double> observedValues, observedSums, observedShares;
  std::vector<std::uint64_t> observedCodes;
  std::string observedName;
};
