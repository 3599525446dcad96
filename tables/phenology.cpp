// Dynamic phenology: forcing and chilling sums, start days and leaf fall per
// cell, once per simulated day.
#include "tables/phenology.h"

#include <cmath>
#include <cstddef>

#include "app/date.h"
#include "app/parloop.h"
#include "config/defltuzr.h"
#include "tables/vegcells.h"

namespace phenology {

namespace {
std::size_t At(int i) { return static_cast<std::size_t>(i); }

// The day before day t passed unseen: the update before lay before it and
// this one lies on t or later.
bool SkippedDayBefore(int t, int day, int previous) { return previous < t - 1 && t - 1 < day; }

// Sets fix point k to today and the one after it to its distance after today.
void StartAtSlot(const landuseentry& e, int day, int k, CellState& s) {
  // W[k] becomes a real day of year, whereas JulDays[k + 1] is read here as a distance. With day
  // 120 and JulDays[k + 1] = 30, the next fix point moves to day 150.
  s.W[k] = day;
  if (k + 1 <= e.JulDaysCount) s.W[k + 1] = day + e.JulDays[At(k + 1)];
}
}  // namespace

// The curve does not begin at zero: just above tBase it already gives about 0.9, it passes 14.2 at
// tBase + 18.4 and levels off towards 28.4.
double SigmoidForcing(double t, double tBase) {
  return t > tBase ? 28.4 / (1 + std::exp(-0.185 * (t - tBase - 18.4))) : 0.0;
}

double WaterStress(bool hasMoisture, double theta, double hReduDry) {
  // The test for exactly 150 keeps the division below from dividing by zero. Above hReduDry the
  // stress rises linearly: with hReduDry 50, a theta of 100 gives 0.5 and 150 gives 1.
  if (!hasMoisture || theta < hReduDry || hReduDry == 150) return 0.0;
  return (theta - hReduDry) / (150 - hReduDry);
}

double StressedIncrement(double u, double stress, double stressFactor) {
  return stressFactor > 0 ? u * (1 + stress * stressFactor) : u;
}

// A triangle over temperature: 0 at both offsets, 1 at tBaseChilling. With offsets -5 and 10 and
// base 5, both t = 0 and t = 7.5 give 0.5. Because the offsets themselves are excluded, a base
// equal to one of them never leads to a division by zero.
double ChillingUnit(double t, double offset1, double offset2, double tBaseChilling) {
  if (!(offset1 < t && t < offset2)) return 0.0;
  if (t <= tBaseChilling) return (t - offset1) / (tBaseChilling - offset1);
  return (t - offset2) / (tBaseChilling - offset2);
}

// Steps over fix points whose day has passed and stops at one that is today, ahead or still -1.
// With W[1..3] = 50, 100, -1 and day 120 the result is 3. At lastLevel the search ends even if
// that day has passed too.
int FirstOpenSlot(const double* W, int lastLevel, int day, double nodata) {
  int k = 1;
  while (k < lastLevel && W[k] > 0 && W[k] < day && W[k + 1] != nodata) ++k;
  return k;
}

void ForcingRuleMethod3(const landuseentry& e, int day, double t, double stress, CellState& s, int previous) {
  // A negative phenoStart means not started yet. Once the start is set, the sum stands still until
  // the reset.
  if (s.phenoStart < 0 && day >= e.DP1_t1_dorm) {
    s.forcingSum += StressedIncrement(SigmoidForcing(t, e.DP1_T_Bf), stress, e.StressFactorDynPhen);
    if (s.forcingSum > e.FStar) {
      s.phenoStart = day;
      if (s.W && vegcells::HasMultipleStartTimes(e.method))
        StartAtSlot(e, day, FirstOpenSlot(s.W, s.lastLevel, day, s.nodata), s);
    }
  }
  // The reset follows the day's units, so these are dropped with the sum and a start found above
  // is undone.
  if (!DayOfYearReached(e.JDReset_TStart, day, previous)) return;
  s.forcingSum = 0;
  s.phenoStart = -1;
  if (s.leafFall) *s.leafFall = 0;
  if (!s.W || !vegcells::HasMultipleStartTimes(e.method)) return;
  const bool method5 = e.method == landuseentry::kDynamicPhenology3;
  for (int m = 1; m <= e.JulDaysCount; ++m) {
    const int fixDay = e.JulDays[At(m)];
    // For kDynamicPhenology3 a fix point with a threshold that is not negative and a day still
    // ahead gets -1, the mark DayMethod5 takes as waiting for its temperature sum. Otherwise the
    // listed day is restored.
    s.W[m] = !method5 || e.ForcingThreshold[At(m)] < 0 || day >= fixDay ? fixDay : -1;
  }
}

void DayMethod4(const landuseentry& e, int day, double t, double stress, CellState& s, int previous) {
  const int t0 = e.DP2_t0_dorm, t1 = e.DP2_t1_dorm;
  const auto threshold = [&] { s.forcingThreshold = e.DP2_Par_a * std::exp(s.chillingSum * e.DP2_Par_b); };
  // Catches up on skipped days. The threshold comes first because it needs the chilling sum that
  // the next line may clear.
  if (SkippedDayBefore(t1, day, previous)) threshold();
  if (SkippedDayBefore(t0, day, previous)) s.chillingSum = 0;
  if (s.phenoStart < 0 && day >= t1) {
    s.forcingSum += StressedIncrement(SigmoidForcing(t, e.DP2_T_Bf), stress, e.StressFactorDynPhen);
    if (s.forcingSum > s.forcingThreshold) s.phenoStart = day;
  }
  // The chilling season runs across the turn of the year, hence the "or": with t0 = 305 and t1 =
  // 32 it covers days 305 to the year's end and 1 to 31.
  if (day >= t0 || day < t1) s.chillingSum += ChillingUnit(t, e.DP2_Offset_1, e.DP2_Offset_2, e.DP2_T_Bc);
  if (DayOfYearReached(e.JDReset_TStart, day, previous)) {
    s.forcingSum = 0;
    s.phenoStart = -1;
  }
  // Both steps act at the end of the day before. The sum is thus empty when the first unit of t0
  // is added, and the threshold includes the chilling of day t1 - 1.
  if (t0 == day + 1) s.chillingSum = 0;
  if (t1 == day + 1) threshold();
}

// W[k] = -1 marks a fix point still waiting, and W[0] keeps the threshold of the one reached last.
// The forcing sum is not cleared between fix points, so the thresholds count from the yearly
// reset, not from the previous fix point.
void DayMethod5(const landuseentry& e, int day, double t, double stress, CellState& s, int previous) {
  if (!s.W) return;
  const int n = e.JulDaysCount;
  const int k = FirstOpenSlot(s.W, s.lastLevel, day, s.nodata);
  // Setting W[k] here also keeps the threshold test below from replacing it with today.
  if (k <= n && day >= e.JulDays[At(k)] && e.ForcingThreshold[At(k)] > 0) {
    // The latest day of the fix point has come.
    s.W[k] = e.JulDays[At(k)];
    s.W[0] = e.ForcingThreshold[At(k)];
  }
  s.forcingSum += StressedIncrement(std::max(t - e.DP1_T_Bf, 0.0), stress, e.StressFactorDynPhen);
  if (s.W[k] < 0) {
    if (k <= n && s.forcingSum >= e.ForcingThreshold[At(k)]) {
      s.W[k] = day;
      // Beyond the listed fix points there is no threshold to read, so -1 takes its place, both in
      // the test and in W[0].
      s.W[0] = e.ForcingThreshold[At(k)];
    } else if (k > n && s.forcingSum >= -1) {
      s.W[k] = day;
      s.W[0] = -1;
    }
  }
  if (!DayOfYearReached(1, day, previous)) return;
  s.forcingSum = 0;
  s.W[0] = 0;
  for (int m = 1; m <= n; ++m) {
    const int fixDay = e.JulDays[At(m)];
    // A negative threshold marks a fix point with a fixed day. One due by day 1 counts as reached
    // at once; the others wait as -1.
    s.W[m] = e.ForcingThreshold[At(m)] < 0 || fixDay <= 1 ? fixDay : -1;
  }
}

void DayMethod6(const landuseentry& e, int day, double t, double stress, CellState& s, int previous) {
  if (!s.W) return;
  const int n = e.JulDaysCount;
  const int t0 = e.DP4_t0_dorm, t1 = e.DP4_t1_dorm;
  if (SkippedDayBefore(t0, day, previous)) s.chillingSum = 0;
  if (s.phenoStart < 0 && day >= t1) {
    const int k = FirstOpenSlot(s.W, s.lastLevel, day, s.nodata);
    s.forcingSum += StressedIncrement(std::max(t - e.DP4_T1, 0.0), stress, e.StressFactorDynPhen);
    // The threshold was set at the end of an earlier update, so today's chilling does not yet
    // count in this comparison.
    if (s.forcingSum > s.forcingThreshold) {
      s.phenoStart = day;
      StartAtSlot(e, day, k, s);
    }
  }
  // Chilling is a count of days at or below DP4_T0. It goes on after t1 until the start is found,
  // so the threshold can still move during forcing.
  if ((day >= t0 || s.phenoStart < 0) && t <= e.DP4_T0) s.chillingSum += 1;
  // The chilling sum is left alone here because it spans the turn of the year; it is cleared just
  // before t0 instead.
  if (DayOfYearReached(e.JDReset_TStart, day, previous)) {
    s.forcingSum = 0;
    if (s.leafFall) *s.leafFall = 0;
    s.phenoStart = -1;
    for (int m = 1; m <= n; ++m) s.W[m] = e.JulDays[At(m)];
  }
  if (t0 == day + 1) s.chillingSum = 0;
  // Recomputed daily until the start. With a = 100, b = -10 and 20 chill days it is 100 - 10 * ln
  // 20, about 70. Without chill days the logarithm has no value, so a alone is used.
  if (day >= t1 - 1 && s.phenoStart < 0)
    s.forcingThreshold = s.chillingSum > 0 ? e.DP4_Par_a + e.DP4_Par_b * std::log(s.chillingSum) : e.DP4_Par_a;

  // Leaf fall is looked for only after a start this season and is set once; the reset to 0 above
  // opens it again.
  if (!s.leafFall || !s.coldDays || day < e.DP4_t_xs1 || *s.leafFall > 0 || s.phenoStart <= 0) return;
  const int k = e.DP4_SPSLF;
  *s.coldDays = s.movAvg7 < e.DP4_T_xylstop ? *s.coldDays + 1 : 0;
  const bool within = k >= 1 && k <= n;
  // Leaf fall comes with five cold days in a row, on the listed day of fix point k at the latest,
  // or at once if k lies past the list. With k below 1 only the cold days count.
  if (!(*s.coldDays >= 5 || (within && day >= e.JulDays[At(k)]) || k > n)) return;
  if (within) {
    // Must run before W[k] is overwritten, as it needs the old day. If W[k] moves from 270 to 280,
    // W[k + 1] moves from 300 to 310.
    if (k + 1 <= n) s.W[k + 1] += day - s.W[k];
    s.W[k] = day;
    // Earlier fix points that are ahead, negative or out of order become yesterday, so that
    // FirstOpenSlot can step past them to slot k.
    for (int m = 1; m < k; ++m)
      if (s.W[m] > day || s.W[m] < 0 || s.W[m] < s.W[m - 1]) s.W[m] = day - 1;
  }
  *s.leafFall = day;
}

// UseDP1Rule is tested first and overrides the entry's own method. Entries of other methods leave
// the state untouched.
void PhenologyDay(const landuseentry& e, int day, double t, double stress, CellState& s, int previous) {
  if (e.method == landuseentry::kDynamicPhenology1 || e.UseDP1Rule) {
    ForcingRuleMethod3(e, day, t, stress, s, previous);
  } else if (e.method == landuseentry::kDynamicPhenology2) {
    DayMethod4(e, day, t, stress, s, previous);
  } else if (e.method == landuseentry::kDynamicPhenology3) {
    DayMethod5(e, day, t, stress, s, previous);
  } else if (e.method == landuseentry::kDynamicPhenology4) {
    DayMethod6(e, day, t, stress, s, previous);
  }
}

}  // namespace phenology

void defaultini::UpdateDynamicPhenology(int dayOfYear, int layerCount, int previousDay) {
  const int d = dayOfYear;
  const int count = landuse.empty() ? 0 : landuse[0].code;
  // Entries are shared by all cells, so their flags are changed here, before the parallel rows
  // read them. From its dormancy day on, an entry follows its own chilling rule.
  for (int i = 1; i <= count; ++i) {
    landuseentry& e = landuse[static_cast<std::size_t>(i)];
    if ((e.method == landuseentry::kDynamicPhenology2 && DayOfYearReached(e.DP2_t0_dorm, d, previousDay)) ||
        (e.method == landuseentry::kDynamicPhenology4 && DayOfYearReached(e.DP4_t0_dorm, d, previousDay)))
      e.UseDP1Rule = false;
  }
  const int L = std::min(layerCount, veg.layerCount);
  if (L < 1 || !veg.dynamicPhenology || !veg.temperatureAvg) return;
  const std::vector<landuseentry>& table = landuse;
  const double nd = domain.nodata;
  const int lastLevel = veg.startTimesLevelCount;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (zoneGrid[r][c] == nd) continue;
      const double t = veg.temperatureAvg[r][c];
      for (int l = 1; l <= L; ++l) {
        const auto ls = static_cast<std::size_t>(l);
        const landuseentry* e = vegcells::CellLanduse(table, landuseLayers[ls][r][c], nd);
        if (!e || !vegcells::IsDynamicMethod(e->method)) continue;
        const double stress = phenology::WaterStress(veg.rootZoneMoisture != nullptr,
                                                     veg.rootZoneMoisture ? veg.rootZoneMoisture[r][c] : 0,
                                                     e->HReduDry);
        double*** w = veg.startTimes.empty() ? nullptr : veg.startTimes[ls];
        // The state refers straight into the grids, so the day's results need no copying back.
        // Leaf fall and cold days are held per cell, not per layer: the layers of a cell share
        // them and run in turn.
        phenology::CellState s{veg.layer[kVegForcingSum][ls][r][c],
                               veg.layer[kVegPhenoStart][ls][r][c],
                               veg.layer[kVegChillingSum][ls][r][c],
                               veg.layer[kVegForcingThreshold][ls][r][c],
                               w ? w[r][c] : nullptr,
                               lastLevel,
                               veg.leafFallStart ? &veg.leafFallStart[r][c] : nullptr,
                               veg.movAvgStack ? &veg.movAvgStack[r][c][0] : nullptr,
                               veg.temperatureMovAvg7 ? veg.temperatureMovAvg7[r][c] : 0,
                               nd};
        phenology::PhenologyDay(*e, d, t, stress, s, previousDay);
      }
    }
  });
}
