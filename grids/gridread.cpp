// Reader of grid files: format recognition, geometry check, values, repair
// of missing cells inside the basin and hand-over of the rows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <unistd.h>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/finite.h"
#include "app/inputfile.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "grids/gifreader.h"
#include "grids/gridfile.h"
#include "grids/mpiio.h"
#include "grids/ncgrid.h"

namespace {

using namespace gridfile;

constexpr int kOpenRetries = 5;
constexpr int kRetryPauseMs = 200;
constexpr int kMaxRing = 10;

// A path that names a directory, a FIFO or a device is refused at once; one
// that names nothing yet (a coupled model may still write it) is retried.
CFile OpenWithRetries(diagstream* diag, const std::string& path) {
  const auto attempt = [&] {
    inputfile::RequireRegularFile(*diag, path, kGridOpenError);
    return CFile(path.c_str(), "rb");
  };
  CFile file = attempt();
  for (int left = kOpenRetries; !file && left > 0; --left) {
    *diag << "FATAL: error opening " << path << ". Will try again in " << kRetryPauseMs
          << " ms... (retriesleft = " << left << ")" << "[end-entry]";
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    file = attempt();
  }
  if (!file) {
    *diag << "FATAL: still error opening " << path << " - no retry." << "[end-entry]";
    throw kGridOpenError;
  }
  return file;
}

// Decides the format from the first bytes; leaves a double header's values
// in gridHeader as the double test read them.
long DetectFormat(modelobject& m, std::FILE* file, const std::string& path) {
  std::array<char, 4> head{};
  if (std::fread(head.data(), 1, head.size(), file) < head.size()) std::clearerr(file);
  const auto nonZero = std::count_if(head.begin(), head.end(), [](char c) { return c != 0; });
  if (nonZero >= 3 && (std::memcmp(head.data() + 1, "HDF", 3) == 0 || std::memcmp(head.data(), "CDF", 3) == 0))
    return kNetcdf;
  if (std::memcmp(head.data(), "ncol", 4) == 0 || std::memcmp(head.data(), "NCOL", 4) == 0) return kAscii;

  std::rewind(file);
  std::array<double, 12> d{};
  const std::size_t doubles = std::fread(d.data(), sizeof(double), d.size(), file);
  std::copy(d.begin(), d.end(), m.gridHeader + 1);
  if (doubles >= 6 && d[5] == kBinaryNodata) return kBinaryDouble;

  std::rewind(file);
  std::array<float, 6> f{};
  if (std::fread(f.data(), sizeof(float), f.size(), file) == f.size() && f[5] == static_cast<float>(kBinaryNodata))
    return kBinarySingle;
  if (std::memcmp(head.data(), "GIF8", 4) == 0) return kGif;

  *m.diag << "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for " << path
          << "[end-entry]";
  throw kGridFormatError;
}

template <class T>
void ReadBinaryHeader(modelobject& m, std::FILE* file, const std::string& path) {
  std::array<T, 12> h{};
  const std::size_t n = std::fread(h.data(), sizeof(T), h.size(), file);
  if (n < h.size()) {
    if constexpr (sizeof(T) == sizeof(double))
      *m.diag << "FATAL: error reading double value from the header of " << path << "[end-entry]";
    else
      *m.diag << "FATAL: error reading double value #" << static_cast<int>(n + 1) << " from the header of " << path
              << "[end-entry]";
    throw kGridFormatError;
  }
  for (std::size_t i = 0; i < h.size(); ++i) m.gridHeader[i + 1] = static_cast<double>(h[i]);
}

void ReadAsciiHeader(modelobject& m, TextScanner& text, const std::string& path) {
  const AsciiHeaderResult header = ReadAsciiGridHeader(text, m.gridHeader + 1);
  if (header.entry == 0) return;
  if (header.Described())
    *m.diag << "FATAL: error reading ascii grid " << path << ": " << MissingHeaderLineText(header) << "[end-entry]";
  else
    *m.diag << "FATAL: error reading ascii value #" << header.entry << " from " << path << "[end-entry]";
  throw kGridFormatError;
}

// Columns, rows and the floors of x and y must match, the cell size exactly,
// and the file's nodata value must not lie above the model's.
bool GeometryMatches(const modelobject& m) {
  const double* h = m.gridHeader;
  return std::trunc(h[1]) == m.domain.ncols && std::trunc(h[2]) == m.domain.nrows && std::floor(m.domain.xll) == h[3] &&
         std::floor(m.domain.yll) == h[4] && h[5] == m.domain.cellsize && h[6] <= m.domain.nodata;
}

void CloseGrid(diagstream* diag, CFile& file, const std::string& path) {
  if (!file.close()) {
    *diag << "FATAL: error closing grid " << path << "[end-entry]";
    throw kGridCloseError;
  }
}

// Rows a process keeps: process 0 all rows in a non-parallel read, every
// other process (and every process in a parallel read) its own rows, widened
// by the halo rows when asked.
std::pair<int, int> ReadRange(const modelobject& m, bool parallelRead, bool withHalo) {
  if (m.domain.mpiRank == 0 && !parallelRead) return {1, m.domain.nrows};
  int first = m.domain.firstRow, last = m.domain.lastRow;
  if (withHalo) {
    if (first > 1) --first;
    if (last < m.domain.nrows) ++last;
  }
  return {first, last};
}

// A new matrix whose every cell the read sets (everyCellRead) is not filled first.
void PrepareMatrix(modelobject& m, Matrix& grid, bool allocate, bool everyCellRead, int first, int last,
                   const std::string& path) {
  if (allocate && everyCellRead) {
    grid = m.MatrixForOverwrite(first, last, 1, m.domain.ncols, m.domain.nrows);
    for (int r = first; r <= last; ++r) grid[r][0] = 0;
    return;
  }
  if (allocate) {
    grid = m.FilledMatrix(first, last, m.domain.ncols, m.domain.nrows, m.domain.nodata);
    return;
  }
  if (!grid) {
    *m.diag << "FATAL: error reading grid " << path << " no memory allocated (pointer given to function is NULL)"
            << "[end-entry]";
    throw kGridFormatError;
  }
  // A matrix that does not hold the rows and columns read would be written out of bounds.
  if (grid.firstRow() > first || grid.lastRow() < last || grid.lastColumn() < m.domain.ncols) {
    *m.diag << "FATAL: error reading grid " << path << " the matrix given holds rows " << grid.firstRow() << ".."
            << grid.lastRow() << " and columns up to " << grid.lastColumn() << ", the read needs rows " << first << ".."
            << last << " and " << m.domain.ncols << " columns" << "[end-entry]";
    throw kGridFormatError;
  }
}

// What the header of a grid describes, for the message about values beyond it.
std::string GridExtent(const modelobject& m) {
  return std::to_string(m.domain.nrows) + " rows of " + std::to_string(m.domain.ncols) + " columns";
}

// Reads the header's rows and columns; values after the last row are ignored.
// "nan" and "inf" read as numbers; SettleNonFinite decides on them.
void ReadAsciiValues(modelobject& m, TextScanner& text, Matrix& grid, const std::string& path) {
  const int nrows = m.domain.nrows, ncols = m.domain.ncols;
  for (int r = 1; r <= nrows; ++r) {
    double* row = grid[r];
    for (int c = 1; c <= ncols; ++c) {
      if (!text.Number(row[c])) {
        *m.diag << "FATAL: error reading ascii grid " << path << " in ASCII-Format in row " << r << ", col " << c
                << (text.Failed() ? ": the file could not be read further" : "") << "[end-entry]";
        throw kGridFormatError;
      }
    }
  }
  if (const std::size_t ignored = text.SkipRest(); ignored > 0)
    WarnIgnoredValues(m, "grid file", path, static_cast<long long>(ignored), 0, GridExtent(m));
}

// Cells of rows first..last that hold no finite number (NaN, an infinity, an
// overflow): outside the basin they become nodata; the first one inside the
// basin, as an index in the file's order, is returned (index -1: none).
NonFiniteValue SettleNonFinite(const modelobject& m, Matrix& grid, int first, int last) {
  NonFiniteValue bad;
  const int ncols = m.domain.ncols;
  for (int r = first; r <= last; ++r) {
    double* row = grid[r];
    if (!row) continue;
    for (int c = 1; c <= ncols; ++c) {
      if (std::isfinite(row[c])) continue;
      if (NonFiniteIsNodata(m, r, c, row[c])) {
        row[c] = m.domain.nodata;
      } else if (bad.index < 0) {
        bad = {static_cast<long long>(r - 1) * ncols + (c - 1), row[c]};
      }
    }
  }
  return bad;
}

// A value inside the basin that is no finite number is refused like an
// unreadable one: FATAL entry with row and column, code 22.
[[noreturn]] void RefuseNonFinite(const modelobject& m, const std::string& path, long format, NonFiniteValue bad) {
  const long long ncols = m.domain.ncols;
  const long long r = bad.index / ncols + 1, c = bad.index % ncols + 1;
  if (format == kAscii)
    *m.diag << "FATAL: error reading ascii grid " << path << " in ASCII-Format in row " << r << ", col " << c
            << ": the value " << bad.value << " is not a number" << "[end-entry]";
  else
    *m.diag << "FATAL: error reading " << (format == kNetcdf ? "netCDF" : "binary") << " grid " << path
            << ": the value " << bad.value << " in row " << r << ", col " << c << " is not a number"
            << "[end-entry]";
  throw kGridFormatError;
}

template <class T>
void ReadBinaryValues(modelobject& m, std::FILE* file, Matrix& grid, const std::string& path) {
  const std::size_t ncols = static_cast<std::size_t>(m.domain.ncols);
  const std::size_t chunkRows = RowsPerChunk(ncols, sizeof(T), static_cast<std::size_t>(m.domain.nrows));
  std::vector<T> buffer(chunkRows * ncols);
  for (int r = 1; r <= m.domain.nrows;) {
    const std::size_t rows = std::min<std::size_t>(chunkRows, static_cast<std::size_t>(m.domain.nrows - r + 1));
    if (std::fread(buffer.data(), sizeof(T), rows * ncols, file) != rows * ncols) {
      *m.diag << "FATAL: error reading double grid " << path << "[end-entry]";
      throw kGridFormatError;
    }
    for (std::size_t k = 0; k < rows; ++k, ++r) {
      const T* in = buffer.data() + k * ncols;
      std::copy(in, in + ncols, grid[r] + 1);
    }
  }
  WarnIgnoredBytes(m, "grid file", path, BytesLeft(file), static_cast<long long>(sizeof(T)), GridExtent(m));
}

// Parallel read: every process reads its rows first..last from the shared
// file at their own offset.
template <class T>
void ReadSharedRows(modelobject& m, const std::string& path, Matrix& grid, int first, int last) {
  mpiio::SharedFile file(m.diag, path, mpiio::SharedFile::Mode::Read);
  const std::size_t ncols = static_cast<std::size_t>(m.domain.ncols);
  const std::size_t rowCount = static_cast<std::size_t>(std::max(last - first + 1, 0));
  const std::size_t chunkRows = RowsPerChunk(ncols, sizeof(T), rowCount);
  std::vector<T> buffer(chunkRows * ncols);
  for (int r = first; r <= last;) {
    const std::size_t rows = std::min<std::size_t>(chunkRows, static_cast<std::size_t>(last - r + 1));
    const std::int64_t offset =
        (static_cast<std::int64_t>(r - 1) * m.domain.ncols + 12) * static_cast<std::int64_t>(sizeof(T));
    file.ReadAt(offset, buffer.data(), rows * ncols);
    for (std::size_t k = 0; k < rows; ++k, ++r) {
      const T* in = buffer.data() + k * ncols;
      std::copy(in, in + ncols, grid[r] + 1);
    }
  }
  file.Close();
  // Every process learns of a bad value in any part, so that all refuse the
  // file alike and process 0 names the cell.
  const NonFiniteValue bad = SettleNonFinite(m, grid, first, last);
  if (const NonFiniteValue firstBad = FirstNonFiniteOfAll(bad); firstBad.index >= 0)
    RefuseNonFinite(m, path, kBinaryDouble, firstBad);
}

// Process 0 checks before a parallel read that the file holds exactly the
// header and the grid's values, as the one-process reader does.
void CheckBinarySize(modelobject& m, std::FILE* file, long format, const std::string& path) {
  const long width = format == kBinaryDouble ? 8 : 4;
  const long long expected = (12LL + static_cast<long long>(m.domain.nrows) * m.domain.ncols) * width;
  if (std::fseek(file, 0, SEEK_END) != 0) {
    *m.diag << "FATAL: error reading double grid " << path << "[end-entry]";
    throw kGridFormatError;
  }
  const long long size = std::ftell(file);
  if (size < expected) {
    *m.diag << "FATAL: error reading double grid " << path << "[end-entry]";
    throw kGridFormatError;
  }
  WarnIgnoredBytes(m, "grid file", path, size - expected, width, GridExtent(m));
}

// GIF and netCDF files carry no header of the model's kind: the check runs
// against the model grid itself.
void UseModelGeometry(modelobject& m) {
  const double geometry[6] = {double(m.domain.ncols), double(m.domain.nrows), m.domain.xll,
                              m.domain.yll,           m.domain.cellsize,      m.domain.nodata};
  std::copy(std::begin(geometry), std::end(geometry), m.gridHeader + 1);
}

// The bytes of the machine's memory; 0 when they cannot be told.
double PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
}

// The decoded image is held as a matrix of values: a logical screen (a GIF
// may declare up to 65535 x 65535 pixels in its first bytes) that needs more
// than the machine's memory is refused before it is allocated, and a failed
// allocation names the file and the size as well (code 1, as every failed
// allocation).
Matrix ImageMatrix(modelobject& m, const std::string& path, int width, int height) {
  const double bytes = (static_cast<double>(width) + 1) * static_cast<double>(height) * sizeof(double);
  const auto refuse = [&](const std::string& why) {
    *m.diag << "FATAL: error reading GIF " << path << " (the image of " << width << " x " << height
            << " pixels needs " << std::llround(bytes) << " bytes as a grid of values, " << why << ")"
            << "[end-entry]";
    throw kAllocationFailed;
  };
  if (const double memory = PhysicalMemory(); memory > 0 && bytes > memory)
    refuse("more than the machine's memory of " + std::to_string(std::llround(memory)) + " bytes");
  try {
    return m.matrix(1, height, 1, width, height);
  } catch (int) {
    refuse("which cannot be allocated");
  }
  return {};
}

// A GIF image of pixel classes, resampled onto the model grid and turned into
// values. An object without a regrid geometry (9999) takes the image to lie on
// the model grid's corner and cell size.
void ReadGifValues(modelobject& m, Matrix& grid, const std::string& path) {
  const bool ownGeometry = m.regridX == 9999 && m.regridY == 9999 && m.regridCellSize == 9999;
  const double imageX = ownGeometry ? m.domain.xll : m.regridX;
  const double imageY = ownGeometry ? m.domain.yll : m.regridY;
  const double imageCell = ownGeometry ? m.domain.cellsize : m.regridCellSize;
  try {
    gifreader reader(path);
    int width = 0, height = 0;
    reader.ReadSize(width, height);
    if (width < 1 || height < 1)
      throw "logical screen of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const Matrix image = ImageMatrix(m, path, width, height);
    reader.Decode(image);
    gifreader::Resample(image.data(), 1, width, 1, height, imageX, imageY, imageCell, m.domain.xll, m.domain.yll,
                        m.domain.cellsize, grid.data(), 1, m.domain.ncols, 1, m.domain.nrows, m.regridMask);
    gifreader::PixelToValue(grid.data(), 1, m.domain.ncols, 1, m.domain.nrows, m.gifFactorLow, m.gifExponentLow,
                            m.gifFactorHigh, m.gifExponentHigh, m.gifClassLimit);
    for (int r = 1; r <= m.domain.nrows; ++r) {
      const std::size_t k = finitecheck::FirstNonFinite(grid[r] + 1, static_cast<std::size_t>(m.domain.ncols));
      if (k < static_cast<std::size_t>(m.domain.ncols))
        throw "the pixel class in row " + std::to_string(r) + ", col " + std::to_string(k + 1) +
            " gives a value that is not a number";
    }
  } catch (const std::string& message) {
    *m.diag << "FATAL: error reading GIF " << path << " (" << message << ")" << "[end-entry]";
    throw kGridFormatError;
  }
}

// A netCDF grid read cell by cell lies on the model grid where its file has
// coordinate variables: its first and last column and row at the centre of
// their model cells (as other tools write them) or at their lower-left
// corners (as this program's writer does), off by no more than the rounding
// of the type the coordinates are stored in explains. A share of the cell in
// place of that would let whole small cells through at projected coordinates
// of millions of metres.
double CoordinateRounding(NetcdfCoordinateStorage storage, double magnitude) {
  // A value stored in the type is off by at most half its step there; a
  // little more covers a writer that rounded once more on the way, but stays
  // below the half cell that tells a centre from a corner.
  constexpr double kRoundings = 1.5;
  constexpr double kDoubleSteps = 4;  // the arithmetic of writer and reader in doubles
  const double doubleStep = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
  double step = 0;
  if (storage == NetcdfCoordinateStorage::Float) {
    const float stored = static_cast<float>(magnitude);
    step = static_cast<double>(std::nextafter(stored, std::numeric_limits<float>::infinity()) - stored);
  } else if (storage == NetcdfCoordinateStorage::Integer) {
    step = 1;
  }
  return kRoundings * step / 2 + kDoubleSteps * doubleStep;
}

// low: the western (southern) edge of the model grid; firstIndex, lastIndex:
// the columns (rows) counted from there that the axis's ends stand for.
bool AxisLiesOnModel(const NetcdfAxisCoordinates& axis, double low, double cell, int firstIndex, int lastIndex) {
  const auto near = [&](double value, double expected) {
    const double magnitude = std::max(std::abs(value), std::abs(expected));
    return std::abs(value - expected) <= CoordinateRounding(axis.storage, magnitude);
  };
  for (const double offset : {0.5, 0.0}) {
    if (near(axis.first, low + (firstIndex + offset) * cell) && near(axis.last, low + (lastIndex + offset) * cell))
      return true;
  }
  return false;
}

void CheckNetcdfCoordinates(const modelobject& m, const NetcdfCoordinates& coordinates, const std::string& path) {
  const Domain& d = m.domain;
  const double cell = d.cellsize;
  const auto check = [&](const NetcdfAxisCoordinates& axis, const char* what, double low, double step, int count) {
    const int firstIndex = step > 0 ? 0 : count - 1, lastIndex = step > 0 ? count - 1 : 0;
    if (!axis.known || AxisLiesOnModel(axis, low, cell, firstIndex, lastIndex)) return;
    const double firstCentre = low + (firstIndex + 0.5) * cell, lastCentre = low + (lastIndex + 0.5) * cell;
    *m.diag << "FATAL: " << path << " has not the specified grid measures (in " << m.name
            << "): its coordinate variable " << axis.variable << " places the " << what << " from "
            << ExactText(axis.first) << " to " << ExactText(axis.last) << ", the cells of the zone grid "
            << m.ZoneGridFile() << " have their centres from " << ExactText(firstCentre) << " to "
            << ExactText(lastCentre) << " (cell size " << ExactText(cell) << ")" << "[end-entry]";
    throw kGridGeometryMismatch;
  };
  check(coordinates.x, "columns (west to east)", d.xll, cell, d.ncols);
  check(coordinates.y, "rows (north to south)", d.yll, -cell, d.nrows);
}

// One netCDF record placed into the model grid: cell by cell when the object
// has no regrid geometry (9999), else resampled from that geometry. Cells
// where the regrid mask holds nodata stay missing.
void ReadNetcdfValues(modelobject& m, Matrix& grid, const std::string& name, const std::string& path) {
  std::vector<double> values;
  int rows = 0, columns = 0;
  NetcdfCoordinates coordinates;
  m.ncReader->ReadGrid(false, values, name, rows, columns, m.domain.nodata, &coordinates);
  const bool modelGeometry = m.regridX == 9999 && m.regridY == 9999 && m.regridCellSize == 9999;
  if (modelGeometry) {
    if (columns != m.domain.ncols || rows != m.domain.nrows) {
      *m.diag << "FATAL: error assigning cell values from a netCDF file to Tarnwell grids from file " << path
              << ". number of columns (" << columns << ") and/or rows (" << rows
              << ") in nc-file not matching those in Tarnwell (" << m.domain.ncols << " and " << m.domain.nrows
              << " resp.).\n"
              << " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and cellsize in "
                 "the x-, y- and z header rows of the input file for interpolation"
              << "[end-entry]";
      throw kGridFormatError;
    }
    CheckNetcdfCoordinates(m, coordinates, path);
    for (int r = 1; r <= m.domain.nrows; ++r)
      for (int c = 1; c <= m.domain.ncols; ++c) {
        const bool masked = m.regridMask && m.regridMask[r][c] == m.domain.nodata;
        grid[r][c] = masked ? m.domain.nodata : values[NetcdfIndex(r, c, rows)];
      }
    return;
  }
  if (rows < 1 || columns < 1) {
    *m.diag << "FATAL: error reading netCDF grid " << path << ": the record holds no cells" << "[end-entry]";
    throw kGridFormatError;
  }
  const Matrix source = m.matrix(1, rows, 1, columns, rows);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) source[r][c] = values[NetcdfIndex(r, c, rows)];
  const double half = m.regridCellSize / 2;
  gifreader::Resample(source.data(), 1, columns, 1, rows, m.regridX - half, m.regridY - half, m.regridCellSize,
                      m.domain.xll, m.domain.yll, m.domain.cellsize, grid.data(), 1, m.domain.ncols, 1, m.domain.nrows,
                      m.regridMask);
}

// First value that is not nodata in the widening rings around (r, c): ring k
// scans rows r-k..r+k, row r-k+j over the columns c-j..c+j.
bool RingSearch(const modelobject& m, const Matrix& grid, int r, int c, double& found) {
  for (int k = 1; k <= kMaxRing; ++k) {
    for (int j = 0; j <= 2 * k; ++j) {
      const int row = r - k + j;
      if (row < 1 || row > m.domain.nrows) continue;
      const double* values = grid[row];
      for (int col = std::max(c - j, 1); col <= std::min(c + j, m.domain.ncols); ++col) {
        if (values[col] != m.domain.nodata) {
          found = values[col];
          return true;
        }
      }
    }
  }
  return false;
}

// Missing cells inside the basin (zone grid) are filled; cells outside it
// become nodata when anything was filled.
void RepairMissingCells(modelobject& m, Matrix& grid, const std::string& path, const GridReadOptions& s) {
  if (s.verbose) *m.diag << "... " << path << " checking nodata values and replace" << "[end-entry]";
  const std::string logName = "modell_" + std::to_string(0) + ".log";
  CFile log = safeopen::OpenStream(logName, "a");
  if (!log) {
    *m.diag << "FATAL: error opening log file " << logName << "[end-entry]";
    throw kLogFileOpenError;
  }
  Matrix copy = m.matrix(1, m.domain.nrows, 1, m.domain.ncols, m.domain.nrows);
  const double fileNodata = m.gridHeader[6];
  for (int r = 1; r <= m.domain.nrows; ++r) {
    double* g = grid[r];
    double* out = copy[r];
    for (int c = 1; c <= m.domain.ncols; ++c) {
      if (g[c] == fileNodata) g[c] = m.domain.nodata;
      out[c] = g[c];
    }
  }
  // Without a zone grid (the zone grid itself being read) there is no basin to repair.
  const takengrids::GridView zone = m.ZoneGrid();
  long missing = 0;
  for (int r = 1; zone && r <= m.domain.nrows; ++r) {
    const double* z = zone[r];
    if (!z) continue;
    const double* g = grid[r];
    double* out = copy[r];
    for (int c = 1; c <= m.domain.ncols; ++c) {
      const bool inside = z[c] != m.domain.nodata;
      if (g[c] == m.domain.nodata && inside) {
        ++missing;
        double value = s.fillValue;
        if (s.fillMode == 1 && s.fillFromNeighbours) {
          if (!RingSearch(m, grid, r, c, value)) {
            *m.diag << "FATAL: In " << path << " is a too big hole at x/y = " << c << "/" << r << "!" << "[end-entry]";
            std::fprintf(log, "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c, r);
            throw kGridHoleTooLarge;
          }
          *m.diag << "DEBUG: y: " << r << " x: " << c << "in " << path << ": " << g[c] << " replaced by " << value
                  << "[end-entry]";
          std::fprintf(log, "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path.c_str(), g[c], value);
        }
        out[c] = value;
      } else if (g[c] != m.domain.nodata && !inside) {
        out[c] = m.domain.nodata;
      }
    }
  }
  if (missing > 0) {
    *m.diag << "DEBUG: In " << path << ": " << missing << " nodata values replaced!" << "[end-entry]";
    std::fprintf(log, "in %s: %ld nodata values replaced!\n\n", path.c_str(), missing);
    for (int r = 1; r <= m.domain.nrows; ++r) std::copy(copy[r] + 1, copy[r] + m.domain.ncols + 1, grid[r] + 1);
  }
}

// The lines of the control file (its compiled copy) that name the grid
// fileName as a word, each with its section: "[section]: \"line\"", joined
// by ", "; empty when none does (a name made by the program).
std::string ControlFileLinesNaming(const std::string& controlFile, const std::string& fileName) {
  CFile file(controlFile.c_str(), "r");
  if (!file || fileName.empty()) return {};
  const auto boundary = [](char c) { return c == ' ' || c == '\t' || c == '=' || c == ';' || c == '"'; };
  std::string line, section, found;
  bool ended = false;
  while (inputfile::ReadLine(file, line, ended)) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[')
      section = line.substr(first, line.find(']', first) + 1 - first);
    for (std::size_t at = line.find(fileName); at != std::string::npos; at = line.find(fileName, at + 1)) {
      const std::size_t end = at + fileName.size();
      if ((at > 0 && !boundary(line[at - 1])) || (end < line.size() && !boundary(line[end]))) continue;
      const std::size_t last = line.find_last_not_of(" \t\r");
      found += (found.empty() ? "" : ", ") + section + (section.empty() ? "" : ": ") + "\"" +
               line.substr(0, last + 1) + "\"";
      break;
    }
  }
  return found;
}

// A netCDF file named without "<varname>": the reader cannot tell what to read.
[[noreturn]] void RefuseNetcdfWithoutVariable(modelobject& m, const std::string& fileName, const std::string& path) {
  const std::string lines = ControlFileLinesNaming(m.controlFilePath, fileName);
  *m.diag << "FATAL: Give netcdf input files as filename<varname>timestep. The netCDF file " << path
          << " is named without the variable to read"
          << (lines.empty() ? std::string() : " in the control file, " + lines) << ": give it as " << fileName
          << "<varname>timestep (e.g. " << fileName << "<data>0 for the first record of the variable data)"
          << "[end-entry]";
  throw kNetcdfNameError;
}

}  // namespace

void modelobject::ReadGrid(const std::string& fileName, Matrix& grid, const GridReadOptions& options) {
  SigintPause pause(SigintPause::After::Default);
  if (options.noDistribution && domain.mpiRank != 0) return;  // process 0 reads alone

  // A netCDF name "filename<varname>timestep" opens the file before "<".
  std::string path = fileName;
  const std::size_t angle = fileName.find('<', 1);
  const bool variableName = angle != std::string::npos;
  if (variableName) path.resize(angle);
  PrependDirectory(initialStateDirectory, path);
  // The netCDF reader opens the file where it was found, with its directory.
  const std::string netcdfName = variableName ? path + fileName.substr(angle) : path;

  CFile file;
  long format = kAscii;
  TextScanner scanner;
  if (domain.mpiRank == 0) {
    file = OpenWithRetries(diag, path);
    format = DetectFormat(*this, file, path);
    if (format == kNetcdf && !variableName) RefuseNetcdfWithoutVariable(*this, fileName, path);
    std::rewind(file);
    if (options.verbose)
      *diag << "reading " << path << " for " << name << "..."
            << "[end-entry]";
    if (format == kGif) UseModelGeometry(*this);
    if (format == kNetcdf) UseModelGeometry(*this);
    // An ASCII file is read in pieces as its header and values are taken,
    // so trailing data of any size take no memory.
    if (format == kAscii) {
      scanner.ReadFrom(file);
    } else if (format == kBinaryDouble) {
      ReadBinaryHeader<double>(*this, file, path);
    } else if (format == kBinarySingle) {
      ReadBinaryHeader<float>(*this, file, path);
    }
  }
  if (domain.mpiRank == 0) {
    if (format == kAscii) ReadAsciiHeader(*this, scanner, path);
    gridHeader[3] = std::floor(gridHeader[3]);
    gridHeader[4] = std::floor(gridHeader[4]);
    if (!GeometryMatches(*this)) {
      LogGeometryMismatch(*this, path, ")!\n");
      CloseGrid(diag, file, path);
      throw kGridGeometryMismatch;
    }
  }
  if (variableName) path = fileName;

  // Binary files without repair, that process 0 need not keep whole, are read
  // by every process at once (MPI programs only).
  const auto parallelFor = [&](long f) {
    return parallel::IsMpiBuild() && !options.noDistribution && !options.keepWholeOnRoot && options.fillMode == 0 &&
           (f == kBinarySingle || f == kBinaryDouble);
  };
  if (domain.mpiRank == 0 && parallelFor(format)) CheckBinarySize(*this, file, format, path);
  if (!options.noDistribution) {
    MPIShareFileHeader(path, format, 6);
    parallel::Barrier();
  }
  const bool parallelRead = parallelFor(format);
  const auto [first, last] = ReadRange(*this, parallelRead, options.withHalo);
  if (!options.noDistribution) parallel::Barrier();
  // A parallel read sets rows first..last; process 0 reading alone sets every
  // row of an ASCII or binary file (or refuses it).
  const bool everyCellRead =
      parallelRead || (domain.mpiRank == 0 && (format == kAscii || format == kBinaryDouble || format == kBinarySingle));
  PrepareMatrix(*this, grid, options.allocate, everyCellRead, first, last, path);

  if (parallelRead) {
    if (domain.mpiRank == 0) CloseGrid(diag, file, path);
    if (format == kBinaryDouble)
      ReadSharedRows<double>(*this, path, grid, first, last);
    else
      ReadSharedRows<float>(*this, path, grid, first, last);
    if (options.withHalo) MPIExchangeStrips(0, grid.data());
    return;
  }

  if (domain.mpiRank == 0) {
    if (format == kAscii)
      ReadAsciiValues(*this, scanner, grid, path);
    else if (format == kBinaryDouble)
      ReadBinaryValues<double>(*this, file, grid, path);
    else if (format == kGif)
      ReadGifValues(*this, grid, path);
    else if (format == kNetcdf)
      ReadNetcdfValues(*this, grid, netcdfName, path);
    else
      ReadBinaryValues<float>(*this, file, grid, path);
    if (format != kGif)
      if (const NonFiniteValue bad = SettleNonFinite(*this, grid, 1, domain.nrows); bad.index >= 0)
        RefuseNonFinite(*this, path, format, bad);
    CloseGrid(diag, file, path);
    if (options.fillMode == 1 || options.fillMode == 2) RepairMissingCells(*this, grid, path, options);
  }

  if (options.noDistribution) return;
  MPIScatterGrid(0, grid.data());
  if (domain.mpiRank == 0 && !options.keepWholeOnRoot && domain.mpiSize > 1) {
    int ownFirst = domain.firstRow, ownLast = domain.lastRow;
    if (options.withHalo) {
      ownFirst = std::max(ownFirst - 1, 1);
      ownLast = std::min(ownLast + 1, domain.nrows);
    }
    Matrix own = matrix(ownFirst, ownLast, 1, domain.ncols, domain.nrows);
    for (int r = ownFirst; r <= ownLast; ++r) std::copy(grid[r], grid[r] + domain.ncols + 1, own[r]);
    grid = std::move(own);
  }
  if (options.withHalo) MPIExchangeStrips(0, grid.data());
}

void PrependDirectoryTo(const std::string* directory, std::string& fileName) {
  if (directory && !fileName.empty() && fileName[0] != '/' && fileName[0] != '~') fileName = *directory + fileName;
}

void modelobject::PrependDirectory(const std::string* directory, std::string& fileName) const {
  PrependDirectoryTo(directory, fileName);
}

void modelobject::SetRegridGeometry(double x, double y, double cellSize, double** mask) {
  regridX = x;
  regridY = y;
  regridCellSize = cellSize;
  regridMask = mask;
}
