// The soil columns and a groundwater table from outside their solve: the
// fillable pore volume below the table ("Max_Pumping", for the irrigation)
// and the adjustment to the table of a coupled model ("GWTableExtern").
#include <algorithm>

#include "app/parloop.h"
#include "unsatzon/gwcoupling.h"
#include "unsatzon/unsatzon.h"

void unsatzonmodellklasse::CalcFillablePoreVolume() {
  if (moduleSwitch == 0 || !irrigationTable) return;
  double** pumping = Grid(unsatzon::kMaxPumping);
  double** level = Grid(unsatzon::kGwLevel);
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsValidCell(r, c)) {
        pumping[r][c] = domain.nodata;
        continue;
      }
      const soilentry& soil = SoilOf(r, c);
      pumping[r][c] = unsatzon::FillablePoreVolume(soil, std::min(soil.count, soilLayers), level[r][c]);
    }
  });
}

// Cells outside the zone grid hold nodata; cells without an external value
// keep their state. Cells of the own rows that another process owns are
// left to their owner.
void unsatzonmodellklasse::AdjustToGroundwaterLevel(double) {
  if (moduleSwitch == 0) return;
  externalGroundwaterTable = true;
  double** table = Grid(unsatzon::kGWTableExtern);
  double** balance = Grid(unsatzon::kBalance);
  double** baseflow = Grid(unsatzon::kBaseflow);
  double** distance = Grid(unsatzon::kGwDistance);
  double** level = Grid(unsatzon::kGwLevel);
  double*** hgeo = StackOf(unsatzon::kGeodeticHeads);
  double*** theta = StackOf(unsatzon::kTheta);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (zoneGrid[r][c] <= domain.nodata) {
        balance[r][c] = baseflow[r][c] = distance[r][c] = domain.nodata;
        continue;
      }
      if (!IsValidCell(r, c)) continue;
      double& external = table[r][c];
      if (external <= domain.nodata) {
        balance[r][c] = 0;
        continue;
      }
      const soilentry& soil = SoilOf(r, c);
      const double* h = hgeo[r][c];
      const double current = distance[r][c] + h[0];
      balance[r][c] = unsatzon::AdjustColumnToTable(soil, h, std::min(soil.count, soilLayers), current, external,
                                                    theta[r][c], level[r][c]);
      baseflow[r][c] = 0;
      distance[r][c] = external - h[0];
    }
}
