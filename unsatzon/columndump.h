// The files of dump mode: a misbehaving column is written as a binary file
// of its state at the start of the inner step and, with heat transfer or
// layered snow, a text file of current against saved values. Named after
// the process, the defects, the cell, the inner step and the date.
#pragma once

#include <string>

#include "unsatzon/columnsolve.h"

namespace unsatzon {

struct DumpDate {
  int hour = 0, day = 0, month = 0, year = 0;
};

// Heat values of the inner step (heat transfer on).
struct HeatDump {
  double airTemperature = 0;      // saved at the start of the inner step
  double surfaceTemperature = 0;  // current upper boundary temperature
  double savedSurfaceTemperature = 0;
  double heatStepSeconds = 0;
  double heatSteps = 0;           // n_h of the sub-step
  int heatPerWater = 1;
};

// The snow stacks of the cell (layered snow on), levels 0..S, and its totals.
struct SnowDump {
  const double* solid = nullptr;
  const double* liquid = nullptr;
  const double* density = nullptr;
  const double* thickness = nullptr;
  const double* savedSolid = nullptr;
  const double* savedLiquid = nullptr;
  const double* savedDensity = nullptr;
  const double* savedThickness = nullptr;
  double upperIndex = 0, solidTotal = 0, liquidTotal = 0, total = 0;
};

// "MPI_<rank>_" + "heat(k)_" "theta(k)_" "dgw_" "thetasnow(k)_" of the set
// flags + "dump_row_<r>_col_<c>_substep_<i>_<YYYYMMDDHH>" + extension.
std::string DumpFileName(int rank, const Defects& d, int row, int column, int innerStep, const DumpDate& date,
                         const std::string& extension);

// The binary dump (native byte order, no gaps); false when the file cannot
// be opened or written.
bool WriteBinaryDump(const std::string& path, const DumpContext& context, const DumpDate& date,
                     const HeatDump* heat, const SnowDump* snow);

// The text dump of current against saved values; false when the file
// cannot be opened or written.
bool WriteTextDump(const std::string& path, const DumpContext& context, const SoilColumn& now, const HeatDump* heat,
                   const SnowDump* snow);

}  // namespace unsatzon
