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

// "MPI_<rank>_" + "heat(k)_" "theta(k)_" "dgw_" "thetasnow(k)_" of the set
// flags + "dump_row_<r>_col_<c>_substep_<i>_<YYYYMMDDHH>" + extension.
std::string DumpFileName(int rank, const Defects& d, int row, int column, int innerStep, const DumpDate& date,
                         const std::string& extension);

// The binary dump (native byte order, no gaps): the saved column with the
// heat and snow values of the context; false when the file cannot be opened
// or written.
bool WriteBinaryDump(const std::string& path, const DumpContext& context, const DumpDate& date);

// The text dump of current against saved values (the context's snow levels,
// then the heat arrays and the upper boundary temperature); false when the
// file cannot be opened or written.
bool WriteTextDump(const std::string& path, const DumpContext& context, const SoilColumn& now);

}  // namespace unsatzon
