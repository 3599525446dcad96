// Test driver of the shared binary files in the MPI programs (run under
// mpirun by tests/e2e/test_mpi_stackio.py): every process writes or reads its
// cells of a binary stack or grid through the model object's own members, on a
// raster divided the way the set-up divides it (the valid cells in row order,
// dealt out from the highest-numbered process on).
//
//   stackio_driver write <file> <ncols> <nrows> <levels> <d|f> <cells|rows>
//   stackio_driver writenan ... (as write; the last process's first own cell
//                  holds NaN in its top level, which that process alone finds)
//   stackio_driver read  <file> <ncols> <nrows> <levels> <d|f> <cells|rows>
//   stackio_driver grid  <file> <ncols> <nrows> 0        <d|f> <cells|rows>
//   stackio_driver shortread <file> | missing <file> | unwritable <file>
//
// The basin (the zone grid) is the valid cells; values of the cells outside
// it are not checked.
//
// Exit code 0 when every checked value is right, 3 on a wrong value, else the
// code the model code threw (all processes end with it).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "grids/mpiio.h"

namespace {

// The object's own domain, constructed before the model-object base that refers to it.
struct DomainHolder {
  Domain ownDomain;
};

class DriverObject : public DomainHolder, public modelobject {
 public:
  explicit DriverObject(diagstream* d) : modelobject(d, "", 0, 0, 0, 0, nullptr, nullptr, ownDomain, 0, nullptr) {
    name = "stackio_driver";
  }
};

// Every fifth row lies outside the basin, and the first column of every
// third row: process boundaries then fall on rows without cells too.
bool Valid(int r, int c) { return r % 5 != 0 && !(c == 1 && r % 3 == 0); }

double Value(int r, int c, int l) { return r * 1000.0 + c + l * 0.125; }

struct Division {
  Matrix regions;  // owner of every cell (nodata outside the basin), all rows on every process
  int firstRow = 0, lastRow = -1;
};

// The valid cells dealt out in row order from the highest-numbered process on:
// by equal counts of cells ("cells") or by bands of whole rows ("rows").
Division Divide(modelobject& m, bool byRows) {
  Division d;
  d.regions = m.matrix(1, m.domain.nrows, 1, m.domain.ncols, m.domain.nrows);
  long validCount = 0;
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c) validCount += Valid(r, c);
  const int size = m.domain.mpiSize;
  long seen = 0;
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c) {
      if (!Valid(r, c)) {
        d.regions[r][c] = m.domain.nodata;
        continue;
      }
      const long share = byRows ? static_cast<long>((r - 1) * size / m.domain.nrows) : seen * size / validCount;
      const int owner = size - 1 - static_cast<int>(share);
      d.regions[r][c] = owner;
      ++seen;
      if (owner == m.domain.mpiRank) {
        if (d.lastRow < 0) d.firstRow = r;
        d.lastRow = r;
      }
    }
  return d;
}

int Run(int argc, char** argv, diagstream& diag) {
  const std::string mode = argv[1], path = argv[2];
  DriverObject m(&diag);
  if (mode == "shortread" || mode == "missing" || mode == "unwritable") {
    if (mode == "unwritable") {
      mpiio::SharedFile file(&diag, path, mpiio::SharedFile::Mode::Write);
      file.Close();
      return 0;
    }
    mpiio::SharedFile file(&diag, path, mpiio::SharedFile::Mode::Read);
    std::vector<double> values(1000);
    file.ReadAt(0, values.data(), values.size());
    file.Close();
    return 0;
  }
  if (argc < 8) return 2;
  m.ownDomain.ncols = std::atoi(argv[3]);
  m.ownDomain.nrows = std::atoi(argv[4]);
  const int levels = std::atoi(argv[5]);
  const bool dbl = std::string(argv[6]) == "d";
  m.ownDomain.xll = 1000;
  m.ownDomain.yll = 2000;
  m.ownDomain.cellsize = 10;
  m.ownDomain.nodata = -9999;
  // The basin (zone grid, grid-table entry 1): the valid cells, all rows on every process.
  std::vector<gridtableentry> table(kGridTableSize);
  GridTableDoor::Of(m) = table.data();
  Matrix zone = m.matrix(1, m.ownDomain.nrows, 1, m.ownDomain.ncols, m.ownDomain.nrows);
  for (int r = 1; r <= m.ownDomain.nrows; ++r)
    for (int c = 1; c <= m.ownDomain.ncols; ++c) zone[r][c] = Valid(r, c) ? 1 : m.ownDomain.nodata;
  m.RegisterGrid(1, "zone", zone.data(), nullptr, 0, "[zone_grid]", 0, 1, m.ownDomain.nrows);
  Division division = Divide(m, std::string(argv[7]) == "rows");
  m.ownDomain.firstRow = division.firstRow;
  m.ownDomain.lastRow = division.lastRow;
  m.ownDomain.mpiRegionsGrid = division.regions.data();
  const auto own = [&](int r, int c) { return division.regions[r][c] == m.ownDomain.mpiRank; };

  if (mode == "write" || mode == "writenan") {
    Stack stack =
        m.matrix3d(m.ownDomain.firstRow, m.ownDomain.lastRow, 1, m.ownDomain.ncols, levels, m.ownDomain.nrows);
    for (int r = m.ownDomain.firstRow; r <= m.ownDomain.lastRow; ++r)
      for (int c = 1; c <= m.ownDomain.ncols; ++c)
        for (int l = 0; l <= levels; ++l)  // cells of other processes hold a value that must not reach the file
          stack[r][c][l] = own(r, c) ? Value(r, c, l) : (Valid(r, c) ? 777.0 : m.ownDomain.nodata);
    if (mode == "writenan" && m.ownDomain.mpiRank == m.ownDomain.mpiSize - 1) {
      bool placed = false;
      for (int r = m.ownDomain.firstRow; r <= m.ownDomain.lastRow && !placed; ++r)
        for (int c = 1; c <= m.ownDomain.ncols && !placed; ++c)
          if (own(r, c)) {
            stack[r][c][levels] = std::nan("");
            placed = true;
          }
    }
    m.WriteStack(path, stack.data(), levels, GridFormats{.doublePrecision = dbl});
    return 0;
  }
  int wrong = 0;
  const auto check = [&](int r, int c, double got, double expected) {
    if (got == expected || wrong++ > 5) return;
    std::fprintf(stderr, "process %d: cell %d/%d holds %g, expected %g\n", m.ownDomain.mpiRank, r, c, got, expected);
  };
  if (mode == "read") {
    Stack stack;
    const int got = m.ReadStack(path, stack, false);
    if (got != levels) std::fprintf(stderr, "process %d: %d levels, expected %d\n", m.ownDomain.mpiRank, got, levels);
    wrong += got != levels;
    for (int r = m.ownDomain.firstRow; r <= m.ownDomain.lastRow; ++r)
      for (int c = 1; c <= m.ownDomain.ncols; ++c)
        if (own(r, c))
          for (int l = 0; l <= levels; ++l) check(r, c, stack[r][c][l], Value(r, c, l));
  } else if (mode == "grid") {
    Matrix grid;
    m.ReadGrid(path, grid, GridReadOptions{.allocate = true});
    for (int r = m.ownDomain.firstRow; r <= m.ownDomain.lastRow; ++r)
      for (int c = 1; c <= m.ownDomain.ncols; ++c)
        if (own(r, c)) check(r, c, grid[r][c], Value(r, c, 0));
  } else {
    return 2;
  }
  return parallel::AllReduceMaxInt(wrong > 0 ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  parallel::Init(argc, argv);
  int code = 2;
  {
    diagstream diag("driver.xml", 4);
    try {
      if (argc >= 3) code = Run(argc, argv, diag);
    } catch (int thrown) {
      code = thrown;
    }
  }
  if (code != 0) parallel::AbortAll(code);
  parallel::Finalize();
  return 0;
}
