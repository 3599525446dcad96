// Lakes of "lake_codes" ([lake_model]): their soil is saturated and their
// water table put at the surface; with initialization method 2 the lake
// cells also lose their slope, drains and irrigation, and the elevation of
// every lake cell drops by its maximum ponding depth.
#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/units.h"
#include "unsatzon/unsatzon.h"

namespace {
constexpr double kPondedMethod1 = 1.0;    // mm: a restart resets lakes holding more
constexpr double kPondedMethod2 = 0.3;    // mm
using units::kMmPerM;
const char* const kFrame = "\n\n=======================================\n";
}  // namespace

void unsatzonmodellklasse::ResetLakeCell(int r, int c) {
  Grid(unsatzon::kGwDistance)[r][c] = 0;
  Grid(unsatzon::kGwLevel)[r][c] = 1;
  const soilentry& soil = SoilOf(r, c);
  double* theta = StackOf(unsatzon::kTheta)[r][c];
  // The lowest layer keeps its water content.
  for (int k = 1; k < std::min(soil.count, soilLayers); ++k) theta[k] = soil.theta_sat[static_cast<std::size_t>(k)];
}

void unsatzonmodellklasse::InitLakes(const std::string& section) {
  if (moduleSwitch == 0) return;
  const int lakeIndex = OpenLakeSection(section, lakeSwitch, ".");
  if (lakeIndex == 0) return;
  // The lakes' maximum ponding depth and ponded water come with pond parameter 1.
  if (settings.pondParameter != 1) {
    *diag << "ERROR: " << kFrame << "!!!! ERROR !!!! \n\n" << "Error in initialization method for " << section
          << ".\n" << "pond_use must be set in " << name << "\n" << "for using the " << section << kFrame
          << "[end-entry]";
    controlFile.close();
    throw kSoilLakeSetting;
  }
  std::string rest;
  ReadValue(controlFile, "%d", &lakeMethod, "initialization method for ", rest);
  CloseAfterInitializationMethod(section);
  LookUpWhereUsed("lake_codes");
  if (lakeMethod != 1 && lakeMethod != 2) {
    *diag << "FATAL: " << kFrame << "!!!! ERROR !!!! \n\n " << "Error in initialization method for " << section
          << ".\n" << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
          << "In either case, theta_soil will be set to saturation,\n"
          << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" << "will be set to 0."
          << kFrame << "[end-entry]";
    throw kSoilLakeSetting;
  }
  const double threshold = lakeMethod == 1 ? kPondedMethod1 : kPondedMethod2;
  // A continued run (read codes 1 and 3) has read the columns and water tables of the lake cells from the
  // state: they went on from the saturation of the earlier run's start and stay as they ended, so that
  // the continued run goes on as one run. Method 2's grids are no state and follow the ponding as before.
  const bool columnsFromState = storageReadCode == 1 || storageReadCode == 3;
  double** ponding = Grid(unsatzon::kPonding);
  double** irrigationAmounts = Grid(unsatzon::kIrrigationAmounts);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsValidCell(r, c) || inputs.lakeCodes[r][c] < 0) continue;
      if (storageReadCode == 0 || ponding[r][c] > threshold) {
        if (lakeMethod == 2) {
          if (settings.drainageParameter == 1) Grid(unsatzon::kDrainageLevel)[r][c] = -1;
          inputs.slopeAngle[r][c] = 0;
          if (irrigationAmounts && !columnsFromState) irrigationAmounts[r][c] = 0;
        }
        if (!columnsFromState) ResetLakeCell(r, c);
      }
      // A lake cell without a ponding depth (nodata) keeps its elevation.
      if (lakeMethod == 2 && inputs.maxPonding[r][c] != domain.nodata)
        inputs.elevation[r][c] -= inputs.maxPonding[r][c] / kMmPerM;
    }
  }
  if (lakeMethod == 2) MPIGatherGrid(2, nullptr);
}
