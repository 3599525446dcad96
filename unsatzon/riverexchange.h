// Water between the soil column of a cell and the world outside it: the
// exchange with the river of a river cell (exfiltration into it when the
// water table stands above the river bed, infiltration from it otherwise,
// capped at what the river still carries), and the groundwater recharge of an
// inner step from the movement of the water table, the baseflow and the river
// exchange.
//
// The river table is reached through RiverTableLink, which the column solve's
// driver implements (its cap is read under the driver's lock), so the
// kernels here hold no lock and know no process.
#pragma once

#include "unsatzon/rivertable.h"
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

class RiverTableLink {
 public:
  virtual ~RiverTableLink() = default;
  // The entry of a subbasin index (discharge, velocity and tracer flows do
  // not change during a column solve).
  virtual const rivertableentry& Entry(int entry) const = 0;
  // request (m3/s) capped at flowm3s - withdrawal of the entry, the pair
  // read consistently while other cells add their withdrawals.
  virtual double CapInfiltration(int entry, double request) = 0;
  // Adds the river water a cell took in an inner step (m3/s) to the entry's withdrawal.
  virtual void AddWithdrawal(int entry, double m3s) = 0;
};

// The river of one cell.
struct RiverCell {
  double depth = 0;        // "river_depth" (m)
  double width = 0;        // "river_width" (m)
  double leakage = 0;      // "kolmation": leakage coefficient of the bed
  int entry = 0;           // river-table entry of its "river_links" code; 0: no link
  bool takesPart = true;   // false: a lake cell that the lake rule holds back
};

struct RiverSettings {
  int interaction = 0;  // " surface water interaction parameter of ": 0 off, 1 exfiltration, >= 2 also infiltration
  double cellSize = 0;  // m
  int tracerCount = 0;
};

// The lake rule of the river exchange: with the lake model off every river
// cell takes part; with switch 1 a lake cell whose ponding holds at least
// 1 mm does not; with any other switch no cell does.
inline bool RiverCellTakesPart(int lakeSwitch, bool lakeCell, double ponding) {
  if (lakeSwitch == 0) return true;
  if (lakeSwitch == 1) return !(lakeCell && ponding >= 1.0);
  return false;
}

// The river exchange of one Picard pass: sets R and X of layers 1..n, sumR
// and sumX (m/s over the cell) and, for infiltration, the tracer content of
// the river water in c.riverTracer. Reads theta0, thetaM, thetaMax, thetaFc,
// z, dz, H, gwLevel and gwDistance. Nothing with an interaction below 1;
// R and X zeroed but no exchange for a cell without river depth or width,
// or held back by the lake rule.
void SurfaceWaterInteraction(SoilColumn& c, const RiverSettings& set, const RiverCell& river, double dt,
                             RiverTableLink* link);

// The groundwater recharge of an inner step (mm, positive downward): the
// storage change of the water-table layers between the old table (height
// oldHeight in layer oldLayer) and the new one (newHeight in newLayer), plus
// the baseflow and, with groundwater flow, exfiltration less river
// infiltration; with an external table only the flux into the old
// water-table layer. baseflow: the cell's "baseflow" (m/s). Reads z, dz,
// theta, theta0, thetaMax, Bw, q, sumR and sumX.
double GroundwaterExchange(const SoilColumn& c, double newHeight, double dt, int newLayer, int oldLayer,
                           double oldHeight, double baseflow, bool externalTable, bool groundwaterFlow);

}  // namespace unsatzon
