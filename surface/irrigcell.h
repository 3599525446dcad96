// The irrigation of one cell and the surface-water supply of the subbasins,
// as plain functions of their inputs: the amount a cell's irrigation type
// asks for in a step, and how the reservoirs and rivers of the routing cover
// the subbasins' demand (with the withdrawals passed downstream).
#pragma once

#include <vector>

#include "tables/irrigtab.h"

struct rivertableentry;

namespace irrigation {

// What the demand of a cell reads besides its type.
struct CellInputs {
  double sb = 0;         // root-zone water content ("SB_1_grid")
  double sbLow = 0;      // lower threshold ("SBLOW_grid")
  double sbHigh = 0;     // upper threshold ("SBHIGH_grid")
  double rootDepth = 0;  // m
  double etr2etp = 1;    // ratio of real to potential evapotranspiration
  double maxPumping = 0; // mm per step, groundwater only
};

// The amount (mm per step of dt minutes) of a cell of the given type whose
// grid holds amount at the start of the step, on day.month.year: dated
// rows (methods 1 and 2, the first row of the day), soil-moisture (3) and
// ETR/ETP (4) controlled irrigation that starts only where the amount is 0
// and keeps it while the trigger holds; any other method keeps the amount.
// Groundwater irrigation is limited by "Max_Pumping".
double CellAmount(const irrigationentry& type, const CellInputs& in, double amount, double dt, int day, int month,
                  int year);

// The subbasins' values of the surface-water supply (index 1..n, 0 unused).
struct SupplyInputs {
  std::vector<double> demand;       // D: mean surface-water demand, mm over the subbasin
  std::vector<double> reservoirs;   // R: what the reservoirs offer, mm over the subbasin
  std::vector<double> rivers;       // M: what the rivers offer, mm over the subbasin
  std::vector<double> share;        // a: area share of the subbasin
  std::vector<int> downstream;      // the subbasin it drains into, 0 at the outlet
  std::vector<int> weighted;        // 1 where the subbasin's demand has a positive value sum
  double totalArea = 0;             // km2
  double dt = 60;                   // minutes
};

struct SupplyResult {
  std::vector<double> reservoirShare;  // p
  std::vector<double> riverShare;      // q, mm over the subbasin
  std::vector<double> ratio;           // r
  std::vector<double> scale;           // factor of the surface-water cells' amounts
  bool anyShort = false;
};

// The reservoir and river shares of every subbasin (in index order, each
// river withdrawal lowering what the rivers downstream can still offer), the
// supply ratio and the scale factor min(1, (p + r (D - p)) / D) of the
// surface-water cells. With a river table, the discharge of the subbasin and
// of every subbasin downstream is lowered by the withdrawal (both discharge
// fields set to 0 where it would fall below 0).
SupplyResult SupplySurfaceWater(const SupplyInputs& in, rivertableentry* riverTable);

// Lowers a river-table record by a withdrawal in m3/s.
void LowerDischarge(rivertableentry& record, double m3s, double dt);

}  // namespace irrigation
