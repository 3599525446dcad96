// Raster geometry from the zone grid's header, and the maximum of a grid.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/signals.h"
#include "config/defltuzr.h"
#include "grids/mpiio.h"

namespace {

// SIGINT is ignored while the header is read and gets its default action back after it.
struct IgnoreCtrlC {
  IgnoreCtrlC() { std::signal(SIGINT, SIG_IGN); }
  ~IgnoreCtrlC() { DefaultCtrlC(); }
  IgnoreCtrlC(const IgnoreCtrlC&) = delete;
  IgnoreCtrlC& operator=(const IgnoreCtrlC&) = delete;
};

}  // namespace

void defaultini::ReadGridHeader(int& columns, int& rows, double& x, double& y, double& cellSize, double& noData) {
  const IgnoreCtrlC guard;
  const std::string& fileName = ZoneGridFile();
  CFile file(fileName.c_str(), "rb");
  if (!file) {
    *diag << "FATAL: error opening " << fileName << "[end-entry]";
    throw kGridOpenError;
  }
  double header[12] = {};
  char magic[4] = {};
  const bool ascii = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "ncol", 4) == 0;
  std::rewind(file);
  if (ascii) {
    for (int k = 0; k < 6; ++k) {
      if (std::fscanf(file, "%*s%lf", &header[k]) != 1) {
        *diag << "FATAL: error reading " << fileName << "[end-entry]";
        throw kGridFormatError;
      }
    }
  } else {
    double doubles[12] = {};
    const std::size_t doublesRead = std::fread(doubles, sizeof(double), 12, file);
    std::rewind(file);
    float floats[12] = {};
    if (doublesRead >= 6 && doubles[5] == -9999.0) {
      if (doublesRead < 12) {
        *diag << "FATAL: error reading double value from the header of " << fileName << "[end-entry]";
        throw kGridFormatError;
      }
      std::memcpy(header, doubles, sizeof header);
    } else if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == -9999.0f) {
      std::rewind(file);
      for (int k = 0; k < 12; ++k) {
        if (std::fread(&floats[k], sizeof(float), 1, file) != 1) {
          *diag << "FATAL: error reading double value #" << k + 1 << " from the header of " << fileName
                << "[end-entry]";
          throw kGridFormatError;
        }
        header[k] = floats[k];
      }
    } else {
      *diag << "FATAL: could not recognise file format (ascii, double or double) for " << fileName << "[end-entry]";
      throw kGridFormatError;
    }
  }
  columns = static_cast<int>(std::floor(header[0]));
  rows = static_cast<int>(std::floor(header[1]));
  x = header[2];
  y = header[3];
  cellSize = header[4];
  noData = header[5];
  if (!file.close()) {
    *diag << "FATAL: error closing grid " << fileName << "[end-entry]";
    throw kGridCloseError;
  }
}

// Largest value of the own rows' valid columns, then over all processes.
double defaultini::GetGridMaximum(int index) {
  double** grid = gridTable[index].grid;
  double maximum = domain.nodata;
  if (grid && !domain.validColumns.empty())
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = domain.validColumns[r][0]; c <= domain.validColumns[r][1]; ++c)
        if (grid[r][c] > maximum) maximum = grid[r][c];
  return mpiio::AllReduceMaxDouble(maximum);
}
