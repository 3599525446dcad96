// The glacier physics of one cell and one subbasin.
#include "snow/glaciercell.h"

namespace glacier {

double SnowShare(double T, double T0R, double transzone) {
  if (T > T0R + transzone) return 0;
  // With transzone 0 a T that passed the first test cannot enter here, so nothing divides by 0.
  // For T0R 0 and transzone 1, T = 0.5 gives 0.25.
  if (T > T0R - transzone) return (T0R + transzone - T) / (2 * transzone);
  return 1;
}

double IndexSnowMelt(int method, double dT, double DDFsnow, double I, double Asnow, double MF, double N) {
  if (method == 1 || method == 11) return dT * DDFsnow / N;
  return dT * (I * Asnow + MF / N);
}

IceFirnMelt IceAndFirnMelt(const Settings& s, const IceFirnInput& in) {
  const double N = in.stepsPerDay;
  const double k = s.debrisScaling;
  const bool dynamic = s.Dynamic();
  const bool iceCell = dynamic ? in.indicator <= 0 : in.indicator == 1;
  const bool firnCell = dynamic ? in.indicator > 0 : in.indicator == 2;
  const bool radiation = s.WithRadiation();
  IceFirnMelt m;
  if (iceCell) {
    const double rate = radiation ? (in.radiation * in.Aice + s.MF / N) : s.DDFice / N;
    // Snow melt uses up the melt potential first: 5 K at 6 mm per K and day in 24 steps gives 1.25
    // mm, and 0.5 mm of snow melt leaves 0.75 mm for undebrised ice.
    m.ice = std::max(0.0, in.dT * rate * in.debris * k - in.snowMelt);
  } else if (firnCell) {
    const double rate = radiation ? (in.radiation * in.Asnow + s.MF / N) : s.DDFfirn / N;
    m.firn = std::max(0.0, in.dT * rate - in.snowMelt);
  }
  return m;
}

// Levels 3 and 5 with F = 4 become 0 and 4, level 0 becomes 4 and the return value is 0.
double DepleteFirn(double* levels, int n, double F, double nodata) {
  for (int k = 1; k <= n && F > 0; ++k) {
    const double v = (levels[k] == nodata ? 0.0 : levels[k]) - F;
    if (v >= 0) {
      levels[k] = v;
      F = 0;
    } else {
      levels[k] = 0;
      F = -v;
    }
  }
  double total = 0;
  for (int k = 1; k <= n; ++k) total += levels[k] == nodata ? 0.0 : levels[k];
  levels[0] = total;
  return F > 0 ? F : 0.0;
}

bool YearlyUpdateDue(const Settings& s, int hour, int day, int month, double stepMinutes, double minToIntEnd) {
  if (!s.Dynamic() || day != s.GMBEvalDay || month != s.GMBEvalMonth) return false;
  // A step ending at 24.0 does not count.
  return hour + (stepMinutes + minToIntEnd / 60) / 60 > 24.001;
}

}  // namespace glacier
