// Look-ups of the land-use record by date and day of year.
#include "tables/landuse.h"

#include <cmath>
#include <sstream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace {

// Year used to turn a bare day of year into a date for the monthly values.
constexpr int kCommonYear = 2001;

}  // namespace

// ---------------------------------------------------------------- dates

int landuseentry::GetDayOfYear(int day, int month, int year) {
  // A month above 12 is refused before the calendar function sees it; the result is then held to 0
  // to 366.
  if (month > 12) throw kDayOfYearRange;
  const int doy = DayOfYear(day, month, year);
  if (doy < 0 || doy > 366) throw kDayOfYearRange;
  return doy;
}

// Fix point 0 is the last one of the year before: a last fix point on day 335 gives 335 - 366 =
// -31. No altitude shift is applied to it.
double landuseentry::ShiftedDay(int i, int startDay, double elevation) const {
  const int n = JulDaysCount;
  if (i == 0) return JulDays[Index(n)] - 366;
  if (IsDynamicStartMethod() && DynFixPoint >= 1) {
    // The dynamic fix point falls on the start day itself, and the JulDays value of the next one
    // counts days from there: start day 100 and value 30 give day 130. Neither is shifted by
    // altitude.
    if (i == DynFixPoint) return startDay;
    if (i == DynFixPoint + 1) return startDay + JulDays[Index(i)];
  }
  // The shift is truncated toward zero to whole days.
  return JulDays[Index(i)] + std::trunc(AltDep[Index(i)] * (elevation - 400));
}

// Returns the first fix point whose shifted day is not before day. With fix points on days 1, 100
// and 200, day 100 gives 2, day 150 gives 3 and day 250 gives 4, one past the last. Without fix
// points the result is 1.
int landuseentry::ShiftJulianDays(diagstream* diag, int day, int startDay, double elevation) const {
  const int n = JulDaysCount;
  if (n > 0 && (JulDays.size() <= Index(n) || AltDep.size() <= Index(n))) FixPointGuard(diag, 1);
  // The range check has its own pass, so a bad fix point is refused even when the search below
  // would stop before reaching it.
  for (int i = 1; i <= n; ++i) {
    const double shifted = ShiftedDay(i, startDay, elevation);
    // -1 is allowed because it marks a start day not yet known. The negated form also refuses NaN.
    if (!(shifted >= -1 && shifted <= 366)) RefuseShiftedDay(diag, i, shifted, startDay, elevation);
  }
  for (int i = 1; i <= n; ++i) {
    const int s = Shifted(i, startDay, elevation);
    // A negative day is a fix point not yet reached this season, so the search ends there whatever
    // the day is.
    if (s >= day || s < 0) return i;
  }
  return n <= 0 ? 1 : n + 1;
}

// Does not return. The text is built in a local stream and logged in one piece, so messages of
// parallel threads do not mix.
void landuseentry::RefuseShiftedDay(diagstream* diag, int i, double shifted, int startDay, double elevation) const {
  std::ostringstream text;
  const std::string entry = "[landuse_table], land use " + std::to_string(code) + " (" + name + ")";
  // The same condition as in ShiftedDay, so that the message names the start day where no altitude
  // shift was involved.
  const bool dynamic = IsDynamicStartMethod() && DynFixPoint >= 1 && (i == DynFixPoint || i == DynFixPoint + 1);
  const double own = JulDays[Index(i)];
  // Every such refusal begins with the same text; what gave the day follows.
  text << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << shifted << " for fix point " << i
       << " (JD should be between 1 and 366): " << entry << ": ";
  if (dynamic)
    text << "the phenology's start day " << startDay << " gives fix point " << i << " the Julian day " << shifted;
  else if (shifted == own)
    text << "JulDays " << own << " (value " << i << ") is no day of the year";
  else
    text << "JulDays " << own << " shifted by AltDep " << AltDep[Index(i)] << " days per m at " << elevation << " m";
#pragma omp critical(diagstream)
  *diag << text.str() << "[end-entry]";
  // The throw stands after the critical statement, because an exception must not leave an OpenMP
  // critical region.
  throw kAltitudeShiftRange;
}

void landuseentry::ShiftJulianDaysOnly(diagstream* diag, int startDay, double elevation,
                                       std::vector<int>& shifted) const {
  // The returned segment is not needed; the call is made for its check, which does not depend on
  // the day given.
  ShiftJulianDays(diag, 367, startDay, elevation);  // range check of every fix point
  shifted.resize(Index(JulDaysCount) + 1);
  // Element 0 is filled from the last JulDays value, so even a count of 0 needs a list that is not
  // empty.
  for (int i = 0; i <= JulDaysCount && !JulDays.empty(); ++i)
    shifted[Index(i)] = Shifted(i, startDay, elevation);
}

// For a run that begins after maxStartJDforDP1, the preset start is chosen so that the fix point
// after the dynamic one falls on that day: a limit of 150 and an offset of 30 give 120. An earlier
// or equal day leaves DefaultPhenoStart as it is.
void landuseentry::PresetDynamicStart(int day, int month, int year) {
  if (!IsDynamicStartMethod()) return;
  UseDP1Rule = true;
  const int doy = GetDayOfYear(day, month, year);
  const int next = DynFixPoint + 1;
  if (maxStartJDforDP1 < doy && next >= 0 && next <= JulDaysCount && Index(next) < JulDays.size())
    DefaultPhenoStart = maxStartJDforDP1 - JulDays[Index(next)];
}

// ---------------------------------------------------------------- per-cell references

const double* landuseentry::CellFixDays(int layer, int row, int col) const {
  // A missing layer or row gives null, and callers then fall back on the fix points of the table.
  // row and col themselves are not checked against the grid size.
  if (layer < 0 || Index(layer) >= PhenoFixDays.size()) return nullptr;
  double*** stack = PhenoFixDays[Index(layer)];
  if (!stack || !stack[row]) return nullptr;
  return stack[row][col];
}

// On failure value keeps what the caller put in, which is why callers initialise it.
bool landuseentry::CellValue(const std::vector<double**>& grids, int layer, int row, int col, double& value) {
  if (layer < 0 || Index(layer) >= grids.size()) return false;
  double** grid = grids[Index(layer)];
  if (!grid || !grid[row]) return false;
  value = grid[row][col];
  return true;
}

// -1 stands for no start day: another method, no grid for the layer, or a cell without a finite
// value.
int landuseentry::CellStartDay(int layer, int row, int col) const {
  double start = -1;
  if (!IsDynamicStartMethod() || !CellValue(PhenoStartDay, layer, row, col, start)) return -1;
  return std::isfinite(start) ? static_cast<int>(start) : -1;
}

// Returns the upper fix point of the segment holding day. With q[1..4] = 90, 120, -1, -1, day 130
// gives 3, the first one not yet known. Unlike in ShiftJulianDays, the day of a fix point already
// belongs to the next segment: day 120 gives 3 as well. q[n] is not examined.
int landuseentry::CellSegment(const double* q, int day) const {
  const int n = JulDaysCount;
  if (!(q[1] <= day && n > 1 && q[1] > 0)) return 1;
  for (int i = 2; i < n; ++i)
    if (q[i] > day || q[i] <= 0) return i;
  return n;
}

landuseentry::Segment landuseentry::FindSegment(diagstream* diag, int day, int layer, int row, int col,
                                                double elevation) const {
  // The start day is returned with the segment, so that callers compute the fix days from the same
  // value the search used.
  const int start = CellStartDay(layer, row, col);
  const int r = ShiftJulianDays(diag, day, start, elevation);
  // ShiftJulianDays goes up to JulDaysCount + 1 at most, so this catches a negative count, for
  // which it returns 1.
  if (r > JulDaysCount + 1) FixPointGuard(diag, r);
  // After the last fix point the segment runs from the last fix point of the year before.
  if (r == JulDaysCount + 1) return {1, day - 366, start};
  return {r, day, start};
}

// Logs and throws, so callers may rely on the checked condition afterwards. The size checks call
// it with 1 because they have no segment yet.
void landuseentry::FixPointGuard(diagstream* diag, int r) const {
#pragma omp critical(diagstream)
  *diag << "FATAL: Julian-day-fixpoint at " << r << " is outside of the allowed range of " << 1 << " to "
        << JulDaysCount + 1 << "[end-entry]";
  throw kFixPointRange;
}

// Lists are used from element 0 to JulDaysCount, so each needs one element more than the count.
void landuseentry::RequireFixPoints(diagstream* diag, const std::vector<double>& v) const {
  const std::size_t n = Index(JulDaysCount);
  if (JulDaysCount < 1 || v.size() <= n || JulDays.size() <= n || AltDep.size() <= n) FixPointGuard(diag, 1);
}

// ---------------------------------------------------------------- values

landuseentry::DayPoint landuseentry::FixPointsOfDay(diagstream* diag, int day, int layer, int row, int col,
                                                   double elevation) const {
  // The position does not depend on a parameter list, so AltDep stands in as the list to check;
  // ValueByDay checks the real one itself.
  RequireFixPoints(diag, AltDep);
  DayPoint p;
  if (method == kDynamicPhenology3 || method == kDynamicPhenology4) {
    // The fix days of the cell take precedence. A cell without them goes on to the table search
    // below.
    if (const double* q = CellFixDays(layer, row, col)) {
      const int e = CellSegment(q, day);
      p.i0 = Index(e - 1);
      p.i1 = Index(e);
      double forcingSum = 0;
      if (method == kDynamicPhenology3 && ForcingThreshold.size() > Index(e) && ForcingThreshold[Index(e)] > 0 &&
          CellValue(PhenoForcingSum, layer, row, col, forcingSum)) {
        // Progress is measured by the forcing sum here instead of by days: with q[0] = 10, a
        // threshold of 50 and a sum of 30, x lies halfway through the segment.
        p.x0 = q[0];
        p.x1 = ForcingThreshold[Index(e)];
        p.x = forcingSum;
      } else if (q[e] <= 0) {
        // A fix point not yet known this season (-1 from the yearly reset
        // to the start day): the value of the last known one holds, as
        // interpolating through the marker would leave the entry's range.
        p.hold = true;
      } else {
        p.x0 = q[e - 1];
        p.x1 = q[e];
        p.x = day;
      }
      return p;
    }
  }
  const Segment s = FindSegment(diag, day, layer, row, col, elevation);
  p.i0 = Index(s.r - 1);
  p.i1 = Index(s.r);
  // The value before a dynamic fix point holds until its start day has passed.
  p.hold = IsDynamicStartMethod() && s.r == DynFixPoint;
  if (!p.hold) {
    // Both ends use the start day and elevation of the search. s.day is already moved back by 366
    // after the last fix point, so it fits the negative day of fix point 0: day 350 becomes -16,
    // between -31 and the first fix point.
    p.x0 = Shifted(s.r - 1, s.startDay, elevation);
    p.x1 = Shifted(s.r, s.startDay, elevation);
    p.x = s.day;
  }
  return p;
}

double landuseentry::ValueByDay(diagstream* diag, const std::vector<double>& v, int day, int layer, int row,
                                int col, double elevation) const {
  // Must come before the look-up, since the position found may point at any element up to
  // JulDaysCount.
  RequireFixPoints(diag, v);
  return ValueAtDay(diag, v, FixPointsOfDay(diag, day, layer, row, col, elevation));
}

double landuseentry::MonthlyValue(const std::vector<double>& v, int day, int month, int year) const {
  if (month < 1 || month > 12) throw kMonthRange;
  // January reads element 0 and December element 13, so the twelve months need a neighbour on both
  // sides.
  if (v.size() < 14) throw kMonthRange;
  const auto m = Index(month);
  const double length = MonthLengthOf(month, year);
  // Each monthly value belongs to day 15 of its month.
  if (day >= 15) {
    // On day 15 the weight is 0 and the value of the month itself results; on day 30 of a 30-day
    // month it is 0.5.
    const double w = (day - 15) / length;
    return v[m] * (1 - w) + v[m + 1] * w;
  }
  // The day is counted on from the start of the month before: May 5 becomes 4 + 30 = 34, which
  // weights April with 12/31 and May with 19/31. The two weights add up to 1 for any length.
  const double shifted = day - 1 + (month == 1 ? MonthLength[0] : MonthLengthOf(month - 1, year));
  return v[m - 1] * (length + 15 - shifted) / length + v[m] * (shifted - 15) / length;
}

double landuseentry::MonthlyValueByDay(const std::vector<double>& v, int doy) const {
  if (doy < 1 || doy > 366) throw kDayOfYearRange;
  // Day 60 becomes 60 - 31 - 28 = March 1. The stop at month 12 leaves day 366 as day 32 of
  // December, which still interpolates towards element 13.
  int month = 1, day = doy;
  while (month < 12 && day > MonthLengthOf(month, kCommonYear)) day -= MonthLengthOf(month++, kCommonYear);
  return MonthlyValue(v, day, month, kCommonYear);
}

double landuseentry::MonthlyOrFixPoints(diagstream* d, const std::vector<double>& v, int day, int month, int year,
                                        int layer, double elevation, int row, int col) const {
  // The monthly form keeps the real year, so February 29 is itself here, whereas the look-up by
  // day of year takes day 60 as March 1.
  if (method == kMonthly) return MonthlyValue(v, day, month, year);
  return ValueByDay(d, v, GetDayOfYear(day, month, year), layer, row, col, elevation);
}

double landuseentry::MonthlyOrFixPointsByDay(diagstream* d, const std::vector<double>& v, int doy, int layer,
                                             int row, int col, double elevation) const {
  if (method == kMonthly) return MonthlyValueByDay(v, doy);
  return ValueByDay(d, v, doy, layer, row, col, elevation);
}

// ---------------------------------------------------------------- look-ups

// Resistances: monthly values in the one-line form, fix points otherwise.
double landuseentry::GetRsc(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return MonthlyOrFixPoints(d, rsc, day, month, year, layer, elevation, row, col);
}
// The argument order differs from the look-up by date: elevation comes last here but before row
// and col there. Numbers convert silently, so a mix-up would compile.
double landuseentry::GetRscByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return MonthlyOrFixPointsByDay(d, rsc, doy, layer, row, col, elevation);
}
double landuseentry::GetRsInterception(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return MonthlyOrFixPoints(d, rs_interception, day, month, year, layer, elevation, row, col);
}
double landuseentry::GetRsInterceptionByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return MonthlyOrFixPointsByDay(d, rs_interception, doy, layer, row, col, elevation);
}
double landuseentry::GetRsEvaporation(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return MonthlyOrFixPoints(d, rs_evaporation, day, month, year, layer, elevation, row, col);
}
double landuseentry::GetRsEvaporationByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return MonthlyOrFixPointsByDay(d, rs_evaporation, doy, layer, row, col, elevation);
}

// Parameters given at fix points in every form.
double landuseentry::GetZ0(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  // The date is turned into a day of the year first, so an impossible one throws kDayOfYearRange
  // before any list is read.
  return ValueByDay(d, Z0, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetZ0ByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  // The fix-point path does not check doy, unlike MonthlyValueByDay, so the caller must keep it
  // within the year.
  return ValueByDay(d, Z0, doy, layer, row, col, elevation);
}
double landuseentry::GetLAI(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, LAI, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetLAIByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, LAI, doy, layer, row, col, elevation);
}
double landuseentry::GetVCF(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, VCF, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetVCFByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, VCF, doy, layer, row, col, elevation);
}
double landuseentry::GetRootDepth(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, RootDepth, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetRootDepthByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, RootDepth, doy, layer, row, col, elevation);
}
double landuseentry::GetAlbedo(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, Albedo, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetAlbedoByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, Albedo, doy, layer, row, col, elevation);
}
double landuseentry::GetSR_StemDiameter(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, SR_StemDiameter, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
// A list shorter than JulDaysCount + 1 elements throws through RequireFixPoints; no default value
// is returned.
double landuseentry::GetSR_StemDiameterByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, SR_StemDiameter, doy, layer, row, col, elevation);
}
double landuseentry::GetSR_ResidCovrg(diagstream* d, int day, int month, int year, int layer, double elevation, int row,
                            int col) const {
  return ValueByDay(d, SR_ResidCovrg, GetDayOfYear(day, month, year), layer, row, col, elevation);
}
double landuseentry::GetSR_ResidCovrgByDay(diagstream* d, int doy, int layer, int row, int col, double elevation) const {
  return ValueByDay(d, SR_ResidCovrg, doy, layer, row, col, elevation);
}

// ---------------------------------------------------------------- vegetation period

int landuseentry::CheckVegetationPeriod(diagstream* d, int day, int month, int year, int layer, double elevation,
                                        int row, int col) const {
  return CheckVegetationPeriodByDay(d, GetDayOfYear(day, month, year), layer, row, col, elevation);
}

// Returns 0 when no start is set, doy when the day counts as within the period, and -1 otherwise.
int landuseentry::CheckVegetationPeriodByDay(diagstream* d, int doy, int layer, int row, int col,
                                             double elevation) const {
  const int start = StartVegetationPeriodForBalance, stop = StopVegetationPeriodForBalance;
  if (start == 0) return 0;
  // With start 2 and stop 5, fix points 2, 3 and 4 count; with stop below start, every one from
  // start on does.
  const auto inPeriod = [&](int j) { return j >= start && (j < stop || stop < start); };
  if (method == kDynamicPhenology3 || method == kDynamicPhenology4) {
    if (const double* q = CellFixDays(layer, row, col)) {
      // CellSegment gives the fix point ahead, so one less is the last one reached. It is 0 before
      // the first, which a positive start excludes.
      const int j = CellSegment(q, doy) - 1;
      return inPeriod(j) && doy >= q[j] ? doy : -1;
    }
  }
  const Segment s = FindSegment(d, doy, layer, row, col, elevation);
  const int fixDay = Shifted(s.r, s.startDay, elevation);
  // The test for a positive day keeps an unknown start day of -1 from counting as reached.
  return inPeriod(s.r) && s.day >= fixDay && fixDay > 0 ? doy : -1;
}

int landuseentry::CheckVegetationPeriodEnd(diagstream* d, int day, int month, int year, int layer,
                                           double elevation, int row, int col) const {
  return CheckVegetationPeriodEndByDay(d, GetDayOfYear(day, month, year), layer, row, col, elevation);
}

// Returns doy just on the day of the stop fix point, 0 when no stop is set and -1 on other days.
int landuseentry::CheckVegetationPeriodEndByDay(diagstream* d, int doy, int layer, int row, int col,
                                                double elevation) const {
  const int stop = StopVegetationPeriodForBalance;
  if (stop == 0) return 0;
  const int n = JulDaysCount;
  if (method == kDynamicPhenology3 || method == kDynamicPhenology4) {
    if (const double* q = CellFixDays(layer, row, col)) {
      if (!(q[1] <= doy && n > 1 && q[1] > 0)) return -1;
      // Walks to the last known fix point not after doy. With q[1..4] = 90, 150, 240, -1 and stop
      // 3, day 240 ends at 3 and matches, while day 241 ends there too but gives -1.
      int j = 1;
      while (j < n - 1 && q[j + 1] <= doy && q[j + 1] > 0) ++j;
      return j == stop && doy == q[stop] ? doy : -1;
    }
  }
  const Segment s = FindSegment(d, doy, layer, row, col, elevation);
  return s.r == stop && s.day == Shifted(s.r, s.startDay, elevation) ? doy : -1;
}

// ---------------------------------------------------------------- n-factor

double landuseentry::GetNFactor(diagstream* d, int day, int month, int year) const {
  return GetNFactorByDay(d, GetDayOfYear(day, month, year));
}

// Uses the JulDays values as they stand, without altitude shift or dynamic start. Lists that are
// too short give kNFactorNotGiven instead of an exception.
double landuseentry::GetNFactorByDay(diagstream*, int doy) const {
  const int n = JulDaysCount;
  if (n < 1 || n_factor.size() <= Index(n) || JulDays.size() <= Index(n)) return kNFactorNotGiven;
  // One past the last fix point means that none was found on or after doy.
  int r = n + 1;
  for (int i = 1; i <= n; ++i) {
    if (JulDays[Index(i)] >= doy || JulDays[Index(i)] < 0) {
      r = i;
      break;
    }
  }
  if (r == n + 1) {
    // After the last fix point the day moves to the segment before fix point 1. Its lower end is
    // element 0 of both lists, read directly, whereas ShiftedDay derives that day from the last
    // fix point.
    r = 1;
    doy -= 366;
  }
  return InterpolateLinear(JulDays[Index(r - 1)], n_factor[Index(r - 1)], JulDays[Index(r)], n_factor[Index(r)],
                           doy);
}
