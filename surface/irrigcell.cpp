#include "surface/irrigcell.h"

#include <algorithm>

#include "app/units.h"
#include "tables/irrigtab.h"
#include "unsatzon/rivertable.h"

namespace irrigation {

namespace {

using units::kMinutesPerDay;
using units::kMmPerM;
// mm over km2 per step of dt minutes -> m3/s: 1 mm on 1 km2 is 1000 m3.
constexpr double kM3sFactor = 0.06;
constexpr double kNoDemand = 1e-8;

// Methods 3 and 4: a new amount where the trigger holds and nothing is given
// yet, the amount kept while it holds; without the trigger daily steps stop
// at once, shorter ones once the soil reaches the upper threshold.
double Controlled(bool trigger, const CellInputs& in, double amount, double dt) {
  if (trigger) return amount == 0 ? (in.sbHigh - in.sb) * in.rootDepth * kMmPerM * dt / kMinutesPerDay : amount;
  if (dt >= kMinutesPerDay) return 0;
  return in.sb >= in.sbHigh ? 0 : amount;
}

}  // namespace

double CellAmount(const irrigationentry& type, const CellInputs& in, double amount, double dt, int day, int month,
                  int year) {
  double a = amount;
  switch (type.method) {
    case 1:
    case 2:
      a = type.AmountOfDay(day, month, year) * dt / kMinutesPerDay;
      break;
    case 3:
      a = Controlled(in.sb < in.sbLow, in, amount, dt);
      break;
    case 4:
      a = Controlled(type.MinETRtoETP > in.etr2etp, in, amount, dt);
      break;
    default:
      if (type.method <= 0) return 0;
  }
  if (type.origin == kFromGroundwater) a = std::min(a, in.maxPumping);
  return a;
}

void LowerDischarge(rivertableentry& record, double m3s, double dt) {
  record.flowm3s -= m3s;
  const double area = record.catchment_area;
  record.flow_mm[0] = area > 0 ? dt * record.flowm3s / area * kM3sFactor : 0.0;
  if (record.flowm3s < 0 || record.flow_mm[0] < 0) {
    record.flowm3s = 0;
    record.flow_mm[0] = 0;
  }
}

SupplyResult SupplySurfaceWater(const SupplyInputs& in, rivertableentry* riverTable) {
  const std::size_t n1 = in.demand.size();
  const int n = static_cast<int>(n1) - 1;
  SupplyResult out;
  out.reservoirShare.assign(n1, 0.0);
  out.riverShare.assign(n1, 0.0);
  out.ratio.assign(n1, 1.0);
  out.scale.assign(n1, 1.0);
  std::vector<double> rivers = in.rivers;  // lowered by the withdrawals upstream
  const auto lower = [&](int d, double m3s) {
    if (riverTable && riverTable[d].routing_index != 0) LowerDischarge(riverTable[d], m3s, in.dt);
  };
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    const double D = in.demand[k], R = in.reservoirs[k];
    const double p = R > 0 ? std::min(R, D) : 0.0;
    out.reservoirShare[k] = p;
    const double rest = D - p;
    const double q = std::max(0.0, std::min(rivers[k], rest));
    out.riverShare[k] = q;
    // The ratio of what the river gives to what it was asked for.
    double r = 1;
    if (in.weighted[k] && rest > kNoDemand) r = std::min(1.0, std::max(0.0, rivers[k]) / rest);
    out.ratio[k] = r;
    if (r < 1 || D > R) out.anyShort = true;
    if (D > 0) out.scale[k] = std::min(1.0, (p + r * rest) / D);
    if (q <= 0) continue;
    const double m3s = in.totalArea * in.share[k] * q / (kM3sFactor * in.dt);
    lower(l, m3s);
    // Everything downstream carries the withdrawal too (one visit per
    // subbasin at most, so a network listed in a circle ends).
    int d = in.downstream[k];
    for (int steps = 0; d > 0 && d <= n && steps < n; ++steps, d = in.downstream[static_cast<std::size_t>(d)]) {
      const auto kd = static_cast<std::size_t>(d);
      if (in.share[kd] > 0) rivers[kd] = std::max(0.0, rivers[kd] - in.share[k] * q / in.share[kd]);
      lower(d, m3s);
    }
  }
  return out;
}

}  // namespace irrigation
