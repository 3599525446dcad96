// Exchange of grid rows, strips, stacks and zone records between processes.
// This file holds what one process does (nearly always nothing); the
// multi-process exchange is not part of this build yet and ends the run with
// a FATAL entry wherever values would have to travel between processes.
#include <algorithm>

#include "app/diagstrm.h"
#include "app/modelobj.h"

namespace {

// Code of an exchange that needs several processes but is not available.
constexpr int kExchangeNotAvailable = 1012;

[[noreturn]] void NotAvailable(diagstream* diag, const char* operation, int processCount) {
  *diag << "FATAL: " << operation << " between " << processCount
        << " processes is not available in this build (run with one process)" << "[end-entry]";
  throw kExchangeNotAvailable;
}

}  // namespace

void modelobject::MPIScatterGrid(int, double**) {
  if (mpiSize <= 1 || !mpiRegionsGrid || !mpiHelperGrid) return;
  NotAvailable(diag, "MPIScatterGrid", mpiSize);
}

void modelobject::MPIGatherGrid(int, double**) {
  if (mpiSize <= 1 || !mpiRegionsGrid || !mpiHelperGrid) return;
  NotAvailable(diag, "MPIGatherGrid", mpiSize);
}

Matrix modelobject::MPIGatherGridCopy(int index, double** grid) {
  if (mpiSize > 1) {
    if (!mpiRegionsGrid || !mpiHelperGrid) return Matrix();
    NotAvailable(diag, "MPIGatherGridCopy", mpiSize);
  }
  double** source = grid ? grid : (index > 0 && index < kGridTableSize ? gridTable[index].grid : nullptr);
  Matrix copy = matrix(1, nrows, 1, ncols, nrows);
  for (int r = 1; r <= nrows; ++r) {
    const double* in = source ? source[r] : nullptr;
    const double* owner = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
    double* out = copy[r];
    for (int c = 1; c <= ncols; ++c) {
      const bool own = in && (!mpiRegionsGrid || (owner && owner[c] == mpiRank));
      out[c] = own ? in[c] : nodata;
    }
  }
  return copy;
}

void modelobject::MPIGatherStack(int index, double***) {
  if (mpiSize <= 1 || !mpiRegionsGrid || !mpiHelperGrid) return;
  *diag << "synchronising stack " << gridTable[index].internalName << " for mpi-rank " << mpiRank << "[end-entry]";
  NotAvailable(diag, "MPIGatherStack", mpiSize);
}

Stack modelobject::MPIGatherStackCopy(int index, double*** stack) {
  if (index <= 0 || index >= kGridTableSize) {
    *diag << "FATAL: no level-count given as (optional) parameter to MPIGatherStackCopy. Please report to the author."
          << "[end-entry]";
    throw 1010;
  }
  const gridtableentry& entry = gridTable[index];
  if (mpiSize > 1) {
    if (!mpiRegionsGrid || !mpiHelperGrid) return Stack();
    *diag << "synchronising stack " << entry.internalName << " for mpi-rank " << mpiRank << "[end-entry]";
    NotAvailable(diag, "MPIGatherStackCopy", mpiSize);
  }
  double*** source = stack ? stack : entry.stack;
  const int lastLevel = std::max(entry.levelCount, 0);
  Stack copy = matrix3d(1, nrows, 1, ncols, lastLevel, nrows);
  for (int r = 1; r <= nrows; ++r) {
    double** in = source ? source[r] : nullptr;
    const double* owner = mpiRegionsGrid ? mpiRegionsGrid[r] : nullptr;
    for (int c = 1; c <= ncols; ++c) {
      const bool own = in && (!mpiRegionsGrid || (owner && owner[c] == mpiRank));
      double* out = copy[r][c];
      for (int l = 0; l <= lastLevel; ++l) out[l] = own ? in[c][l] : nodata;
    }
  }
  return copy;
}

void modelobject::MPIScatterStack(int index, double***, int levelCount) {
  if (mpiSize <= 1 || !mpiRegionsGrid || !mpiHelperGrid) return;
  if (index <= 0 && levelCount == 0) {
    *diag << "FATAL: no level-count given as (optional) parameter to MPIScatterStack. Please report to the author."
          << "[end-entry]";
    throw 1010;
  }
  if (index > 0)
    *diag << "re-distributing stack " << gridTable[index].internalName << " for mpi-rank " << mpiRank
          << "[end-entry]";
  NotAvailable(diag, "MPIScatterStack", mpiSize);
}

void modelobject::MPIExchangeStrips(int index, double**) {
  if (index < 0 || mpiSize <= 1) return;
  NotAvailable(diag, "MPIExchangeStrips", mpiSize);
}

void modelobject::MPIExchangeStackStrips(int, double***) {
  if (mpiSize <= 1) return;
  NotAvailable(diag, "MPIExchangeStackStrips", mpiSize);
}

void modelobject::MPIPostReceives(int index, double**) {
  if (index < 0 || mpiSize <= 1) return;
  NotAvailable(diag, "MPIPostReceives", mpiSize);
}

void modelobject::MPIPostSends(int index, double**) {
  if (index < 0 || mpiSize <= 1) return;
  NotAvailable(diag, "MPIPostSends", mpiSize);
}

void modelobject::MPIWaitAll(int index) {
  if (index < 0 || mpiSize <= 1) return;
  NotAvailable(diag, "MPIWaitAll", mpiSize);
}

void modelobject::MPIReduceZoneRecords(zonerecord*, int, bool) {
  if (mpiSize <= 1) return;
  NotAvailable(diag, "MPIReduceZoneRecords", mpiSize);
}

void modelobject::MPIBcastZoneRecords(zonerecord*, int) {
  if (mpiSize <= 1) return;
  NotAvailable(diag, "MPIBcastZoneRecords", mpiSize);
}

void modelobject::MPIGatherValidCells(int valueIndex, int maskIndex, const std::vector<long>&, double** target) {
  if (mpiSize > 1) {
    if (!mpiRegionsGrid) return;
    NotAvailable(diag, "MPIGatherValidCells", mpiSize);
  }
  // One process: the target receives the value grid's masked cells.
  if (!target) return;
  double** values = gridTable[valueIndex].grid;
  double** mask = gridTable[maskIndex].grid;
  if (!values || !mask) return;
  for (int r = 1; r <= nrows; ++r) {
    if (!values[r] || !mask[r] || !target[r]) continue;
    int first = 1, last = ncols;
    if (validColumns) {
      first = std::max(validColumns[r][0], 1);
      last = std::min(validColumns[r][1], ncols);
    }
    for (int c = first; c <= last; ++c)
      if (mask[r][c] > nodata) target[r][c] = values[r][c];
  }
}

void modelobject::MPIScatterValidCells(int, int, const std::vector<long>&) {
  if (mpiSize <= 1 || !mpiRegionsGrid) return;
  NotAvailable(diag, "MPIScatterValidCells", mpiSize);
}

void modelobject::MPIShareFileHeader(std::string&, long&, int) {
  if (mpiSize <= 1) return;
  NotAvailable(diag, "sharing a file header", mpiSize);
}
