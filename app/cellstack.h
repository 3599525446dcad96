// The start of every stack a sub-model makes.
#pragma once

#include <algorithm>

#include "app/memhandl.h"

// A stack of rows firstRow..lastRow and levels 0..lastLevel: every level of a
// cell where valid(row, column) holds is value, every level of any other cell
// nodata (level 0 too), so that a stack file holds the same outside the basin
// on one process and on many.
template <class Valid>
Stack CellStack(memory_handling& memory, int firstRow, int lastRow, int lastColumn, int lastLevel, int size,
                double nodata, const Valid& valid, double value = 0.0) {
  Stack s = memory.matrix3d(firstRow, lastRow, 1, lastColumn, lastLevel, size);
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= lastColumn; ++c) std::fill(s[r][c], s[r][c] + lastLevel + 1, valid(r, c) ? value : nodata);
  return s;
}
