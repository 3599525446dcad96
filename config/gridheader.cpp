// Raster geometry from the zone grid's header, and the maximum of a grid.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/signals.h"
#include "config/defltuzr.h"
#include "grids/gridfile.h"
#include "grids/mpiio.h"

namespace {

// SIGINT is ignored while the header is read and gets its default action back after it.
struct IgnoreCtrlC {
  IgnoreCtrlC() { std::signal(SIGINT, SIG_IGN); }
  ~IgnoreCtrlC() { DefaultCtrlC(); }
  IgnoreCtrlC(const IgnoreCtrlC&) = delete;
  IgnoreCtrlC& operator=(const IgnoreCtrlC&) = delete;
};

// Bytes of the file (its position kept); -1 when they cannot be told.
long long FileSize(std::FILE* file) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long long size = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return size;
}

// The start of an ASCII grid that holds its header: up to 64 KiB, cut after
// the last white space when the file goes on, so that no word is cut.
std::string HeaderText(std::FILE* file) {
  constexpr std::size_t kHeadBytes = 1 << 16;
  std::string head(kHeadBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file));
  if (head.size() == kHeadBytes) head.resize(head.find_last_of(" \t\r\n\v\f") + 1);
  std::rewind(file);
  return head;
}

// Values 1..6 of the zone grid's header must describe a raster before it is
// allocated: finite values, at least one column and row and no more cells than
// the file can hold (22), and a cell size that is positive and finite, with
// cell areas whose sum over the raster stays finite (66). valueWidth is the bytes of
// a binary value after the twelve header values, 0 for an ASCII file, whose
// values take at least a character and a separator each.
void CheckHeader(diagstream* diag, const std::string& fileName, const double* header, int valueWidth,
                 long long fileSize) {
  constexpr int kCellSize = 4;
  for (int k = 0; k < 6; ++k) {
    if (k == kCellSize || std::isfinite(header[k])) continue;
    *diag << "FATAL: error reading " << fileName << ": header value #" << k + 1 << " (" << header[k]
          << ") is not a number" << "[end-entry]";
    throw kGridFormatError;
  }
  const double columns = std::floor(header[0]), rows = std::floor(header[1]);
  const double maxCount = std::numeric_limits<int>::max() - 1;
  if (!(columns >= 1 && rows >= 1 && columns <= maxCount && rows <= maxCount)) {
    *diag << "FATAL: error reading " << fileName << ": the header gives " << header[0] << " columns and "
          << header[1] << " rows" << "[end-entry]";
    throw kGridFormatError;
  }
  if (fileSize >= 0) {
    const double values = valueWidth > 0 ? static_cast<double>(fileSize) / valueWidth - 12 : (fileSize + 1) / 2.0;
    if (columns * rows > values) {
      *diag << "FATAL: error reading " << fileName << ": the header gives " << columns << " columns and " << rows
            << " rows, more cells than the file of " << fileSize << " bytes can hold" << "[end-entry]";
      throw kGridFormatError;
    }
  }
  const double cellSize = header[kCellSize];
  const bool sized = cellSize > 0 && std::isfinite(cellSize);
  if (!sized || !std::isfinite(cellSize * cellSize * columns * rows)) {
    *diag << "FATAL: the cell size " << cellSize << " in the header of " << fileName
          << (sized ? " gives cell areas whose sum over the raster is not finite" : " is not a positive finite size")
          << "[end-entry]";
    throw kCellSizeZero;
  }
}

}  // namespace

void defaultini::ReadGridHeader(int& columns, int& rows, double& x, double& y, double& cellSize, double& noData) {
  const IgnoreCtrlC guard;
  // From where its values are read: InitialStateDirectory in front.
  std::string fileName = ZoneGridFile();
  PrependDirectory(initialStateDirectory, fileName);
  inputfile::RequireRegularFile(*diag, fileName, kGridOpenError);
  CFile file(fileName.c_str(), "rb");
  if (!file) {
    *diag << "FATAL: error opening " << fileName << "[end-entry]";
    throw kGridOpenError;
  }
  double header[12] = {};
  int valueWidth = 0;  // bytes of a binary value; 0: ASCII
  char magic[4] = {};
  // The grid reader takes "NCOL" as well: both begin an ASCII grid.
  const bool ascii = std::fread(magic, 1, 4, file) == 4 &&
                     (std::memcmp(magic, "ncol", 4) == 0 || std::memcmp(magic, "NCOL", 4) == 0);
  std::rewind(file);
  if (ascii) {
    const std::string head = HeaderText(file);
    gridfile::TextScanner text(head);
    const gridfile::AsciiHeaderResult result = gridfile::ReadAsciiGridHeader(text, header);
    if (result.entry != 0) {
      *diag << "FATAL: error reading " << fileName;
      if (result.Described()) *diag << ": " << gridfile::MissingHeaderLineText(result);
      *diag << "[end-entry]";
      throw kGridFormatError;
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
      valueWidth = sizeof(double);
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
      valueWidth = sizeof(float);
    } else {
      *diag << "FATAL: could not recognise file format (ascii, double or double) for " << fileName << "[end-entry]";
      throw kGridFormatError;
    }
  }
  CheckHeader(diag, fileName, header, valueWidth, FileSize(file));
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
