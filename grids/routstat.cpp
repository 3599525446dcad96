// Statistics table of routed discharge and its goodness-of-fit blocks.
#include "grids/routstat.h"

#include <cstdio>
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

using statfiles::SigintPause;
using statfiles::StreamCloser;

namespace {

// Written once before the first block and once after each block, so four blocks stand between five
// separators.
constexpr const char* kSeparator = "----------------------\n";

// Below this share of the mean squared observation a variance is what the
// rounding of the sums leaves of observed values that never vary.
constexpr double kVarianceRoundingShare = 1e-12;

// Observed variance of a record, or 0 when the record has too few values to
// be judged (fewer than three observations or pairs) or its values never vary.
double ObservedVariance(const fitsumrecord& r) {
  // This also keeps the divisors observations - 1 here and pairs - 1 in both fits at or above a
  // value greater than 1.
  if (r.observations <= 2 || r.pairs <= 2) return 0;
  // Sample variance from running sums: observed 1, 2, 3 give (14 - 6 * 6 / 3) / 2 = 1.
  const double v = (r.sumSquaredObserved - r.sumObserved * r.sumObserved / r.observations) / (r.observations - 1);
  // The limit scales with the mean square, so it does not depend on the unit of the values: a mean
  // square of 100 puts it at 1e-10. A slightly negative or NaN result and a series of zeros fail
  // the comparison too and give 0.
  return v > kVarianceRoundingShare * r.sumSquaredObserved / r.observations ? v : 0;
}

}  // namespace

std::optional<double> FitRSquare(const fitsumrecord& r) {
  const double v = ObservedVariance(r);
  // The exact comparison works because ObservedVariance returns a literal 0 for every record it
  // cannot judge; past this line the division by v is defined.
  if (v == 0) return std::nullopt;
  const double e = r.sumSquaredDifference / (r.pairs - 1);
  return e != 0 ? 1 - e / v : 1;
}

std::optional<double> FitCoefficientOfVariation(const fitsumrecord& r) {
  const double v = ObservedVariance(r);
  if (v == 0) return std::nullopt;
  // Subtracting the mean difference makes this fit blind to a constant offset. Observed 1, 2, 3
  // against simulated 2, 3, 4 have d = 0 and a fit of 1, while FitRSquare gets e = 3 / 2 and
  // returns -0.5.
  const double d = (r.sumSquaredDifference - r.sumDifference * r.sumDifference / r.pairs) / (r.pairs - 1);
  return d != 0 ? 1 - d / v : 1;
}

routstatistic::routstatistic(int* error, diagstream* diag_, stattableentry* table, int tableCount,
                             double** weightGrid_, int nrows_, int ncols_, zonerecord** zoneArray_,
                             const double* columnValues_, int zoneCount_, int statcode, int precision_,
                             std::string& ownerPath, const std::string* directory_, int listLength_,
                             const int* outputList_)
    : zonalstatistic(error, diag_, table, tableCount, weightGrid_, nrows_, ncols_, zoneArray_, zoneCount_, statcode,
                     precision_, ownerPath, directory_, listLength_, outputList_),
      columnValues(columnValues_) {
  // The base constructor has already run and may have set the error or left the statistic
  // inactive; the observed arrays then stay empty.
  if (!IsActive() || *error != 0) return;
  // One column per zone column; there is no column of the whole area, so
  // consumers read columns 1..zone columns.
  columnZones = ZoneColumns();
  const int zoneColumns = static_cast<int>(columnZones.size());
  entry.columnLimit = zoneColumns + 1;
  const int n = (mode == 1 || mode == 3) ? 1 : SizedZoneColumns();
  // Columns count from 1, so index 0 is extra: n = 3 gives five elements, 0..4.
  const auto size = static_cast<std::size_t>(n) + 2;
  try {
    observedValues.assign(size, 0.0);
    observedSums.assign(size, 0.0);
    observedShares.assign(size, 0.0);
    observedCodes.assign(size, 0);
  } catch (const std::bad_alloc&) {
    *diag << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
    *error = kStatisticSetupFailed;
    valid = 0;
    // Returning here leaves observedEntry without pointers into arrays of which only some may have
    // been allocated.
    return;
  }
  observedName = "observed Runoff";
  observedEntry = stattableentry{};
  observedEntry.columnLimit = zoneColumns + 1;
  // The entry borrows the vectors' storage and the address of observedName. Resizing a vector or
  // moving this object would leave these pointers, and those in copies of the entry, dangling.
  observedEntry.values = observedValues.data();
  observedEntry.sums = observedSums.data();
  observedEntry.shares = observedShares.data();
  observedEntry.codes = observedCodes.data();
  observedEntry.name = &observedName;
}

int routstatistic::WriteHeader(const std::string& gridName, const std::string& label, stattableentry* table,
                               int count) {
  if (!IsActive()) return 0;
  SigintPause pause(SigintPause::After::DefaultAction);
  OpenFile("wt");
  StreamCloser closer(file);
  const int slot = FirstFreeStatEntry(table, count);
  if (slot >= 0) {
    // The table receives copies of the entries, but the copied pointers still lead to this
    // object's arrays, so observed values filled in later are visible through the table.
    table[slot] = entry;
    // When the statistic takes the last entry or the next one is occupied, the observed entry is
    // left out and the return value does not show it.
    if (slot + 1 < count && table[slot + 1].IsFree()) table[slot + 1] = observedEntry;
  }

  std::fputs("YY\tMM\tDD\tHH", file);
  WriteZoneLabels(&observedEntry);
  std::fputs("\n", file);

  nameBuffer = gridName + "_submodel:" + label;
  std::fprintf(file, "%s\n", nameBuffer.c_str());

  std::fputs("--\t--\t--\t--", file);
  // Shares are stored by column but columnValues is read by zone: with zones 2 and 5 shown,
  // columnValues[5] goes to column 2.
  std::size_t column = 0;
  for (const int i : ZoneColumns()) {
    ++column;
    const double value = columnValues ? columnValues[i] : 0.0;
    std::fprintf(file, "\t%.7lf", value);
    entryShares[column] = value;
    observedShares[column] = value;
  }
  std::fputs("\n", file);
  CloseFile();
  return slot;
}

void routstatistic::FinishRoutingStep(const Date& date) {
  if (!IsActive()) return;
  if (stepsPerRow > 1) AddCarries(1);
  // The row is not complete yet: the carries keep the partial sums for the next step and nothing
  // is written. With 24 steps per row, a call at stepCount 23 ends here.
  if (stepCount != stepsPerRow) {
    if (stepsPerRow > 1) SaveCarries();
    return;
  }
  BeginRow(date);
  for (int k = 0; k < 4; ++k) observedEntry.date[k] = entry.date[k];
  const zonerecord* z = Zones();
  // Starts at 1 because index 0 is the whole area, which has no column in this table.
  for (int i = 1; i <= zoneCount; ++i) {
    lastMean = ZoneMean(z[i]);
    StoreZoneColumn(i, lastMean);
  }
  if (stepsPerRow > 1) ZeroCarries();
  // Carries and counter restart together, otherwise the next row would include steps of this one.
  stepCount = 0;
  if (rowCount >= capacity) WriteBuffer();
}

void routstatistic::WriteEfficiencyBlock(const FitSums& sums, const char* label, const char* shiftZeroLabel,
                                         std::optional<double> (*fit)(const fitsumrecord&), bool keepShiftZero) {
  const std::vector<int> columns = ZoneColumns();
  // A zone beyond the records of a shift gets an empty record, whose fit has no value and is
  // printed as nodata.
  const auto record = [](const std::vector<fitsumrecord>& records, int zone) {
    const auto k = static_cast<std::size_t>(zone);
    return k < records.size() ? records[k] : fitsumrecord{};
  };
  for (int index = 0; index < kFitShiftCount; ++index) {
    // Index 0 is shift -10, index 10 is shift 0 and index 20 is shift +10.
    const int shift = index - kFitMaxShift;
    const std::vector<fitsumrecord>& records = sums[static_cast<std::size_t>(index)];
    std::fprintf(file, "%s\t%d", shift == 0 ? shiftZeroLabel : label, shift);
    for (const int i : columns)
      std::fprintf(file, "\t%.*lf", precision - 1, fit(record(records, i)).value_or(nodata));
    std::fputs("\n", file);
    if (keepShiftZero && shift == 0) {
      // Replaces the accumulated sums of all zones, shown as columns or not, by the fit at shift
      // 0. With a weight of 1, valueSum / weightSum is the fit itself, so this must come after the
      // last routing step.
      zonerecord* z = Zones();
      for (int i = 1; i <= zoneCount; ++i) {
        z[i].valueSum = fit(record(records, i)).value_or(nodata);
        z[i].weightSum = 1;
      }
    }
  }
  std::fputs(kSeparator, file);
}

void routstatistic::WriteEfficiency(const FitSums& lin, const FitSums& log) {
  if (!IsActive()) return;
  // Rows still in the buffer must reach the file before the blocks are appended behind them.
  WriteBuffer();
  SigintPause pause(SigintPause::After::DefaultAction);
  OpenFile("a+");
  StreamCloser closer(file);
  std::fputs(kSeparator, file);
  WriteEfficiencyBlock(lin, "lin. R-square", "LIN. R-SQUARE", FitRSquare, false);
  WriteEfficiencyBlock(log, "log. R-square", "LOG. R-SQUARE", FitRSquare, false);
  // The only block that keeps its shift 0 values, so the zone records hold this fit when the
  // method returns.
  WriteEfficiencyBlock(lin, "coeff.var.lin", "COEFF.VAR.LIN", FitCoefficientOfVariation, true);
  WriteEfficiencyBlock(log, "coeff.var.log", "COEFF.VAR.LOG", FitCoefficientOfVariation, false);
  CloseFile();
}

void routstatistic::Release() {
  if (!IsActive()) return;
  // Swapping with an empty temporary gives the memory back, while clear() would keep the capacity.
  std::vector<double>().swap(observedValues);
  std::vector<double>().swap(observedSums);
  std::vector<double>().swap(observedShares);
  std::vector<std::uint64_t>().swap(observedCodes);
  // Drops the pointers into the arrays just freed, which ObservedValues would otherwise still hand
  // out.
  observedEntry = stattableentry{};
  zonalstatistic::Release();
}
