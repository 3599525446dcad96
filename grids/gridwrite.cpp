// Writers of grid files: ASCII, single and double binary, netCDF.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/finite.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "app/modelobj.h"
#include "app/backgroundwrite.h"
#include "grids/gridfile.h"
#include "grids/ncoutput.h"

namespace {

using namespace gridfile;

enum class Cells { Masked, Unmasked };

// Sets the cells of a row outside its valid columns to nodata.
void ClearOutside(double* row, ColumnRange range, int ncols, double nodata) {
  if (range.empty()) {
    std::fill(row + 1, row + ncols + 1, nodata);
    return;
  }
  std::fill(row + 1, row + range.first, nodata);
  std::fill(row + range.last + 1, row + ncols + 1, nodata);
}

void CloseWritten(modelobject& m, CFile& file, const std::string& path) {
  if (!file.close()) {
    *m.diag << "FATAL: error closing " << path << "[end-entry]";
    throw kGridWriteCloseError;
  }
}

// A value that is not finite ends the run before it reaches the file; the
// part written so far is removed.
[[noreturn]] void NonFiniteValue(modelobject& m, const std::string& path, CFile* file, int r, int c, double value) {
  if (file) {
    file->close();
    std::remove(path.c_str());
  }
  finitecheck::Fail(*m.diag, "in modul " + m.name + ": grid " + path, "in " + finitecheck::Cell(r, c), value,
               m.CurrentDate());
}

// Room for one "%g" value of six significant digits ("-1.23457e-308") and its tab.
constexpr std::size_t kValueChars = 16;
// Cost of formatting a value against a light cell loop, for the team size.
constexpr double kFormatCost = 8.0;
// The stream buffer of an ASCII grid: the file gets a write call per MiB,
// not one per few KiB (the stream's default).
constexpr std::size_t kAsciiStreamBuffer = std::size_t{1} << 20;

// The text of one grid row: tab-separated "%g" values, a newline at the end.
// A masked row is cleared outside its valid columns first; a missing row is
// all nodata (masked) or all "-9999" (unmasked).
void FormatRow(backgroundwrite::Piece& text, double* row, int ncols, double nodata, ColumnRange range, Cells cells) {
  if (row && cells == Cells::Masked) ClearOutside(row, range, ncols, nodata);
  const int bad = row ? finitecheck::FirstNonFinite(row, 1, ncols) : ncols + 1;
  text.nonFinite = bad <= ncols ? bad : 0;
  text.chars.resize(static_cast<std::size_t>(std::max(ncols, 0)) * kValueChars + 1);
  char* p = text.chars.data();
  char* const end = p + text.chars.size();
  for (int c = 1; c <= ncols; ++c) {
    if (c > 1) *p++ = '\t';
    if (row) {
      p = FormatG(p, end, row[c]);
    } else if (cells == Cells::Masked) {
      p = FormatG(p, end, nodata);
    } else {
      static constexpr char kMissing[] = "-9999";
      p = std::copy(kMissing, kMissing + 5, p);
    }
  }
  *p++ = '\n';
  text.length = static_cast<std::size_t>(p - text.chars.data());
}

// Row r of a grid with the cells of other processes (d.mpiRegionsGrid) as
// nodata, in a buffer of the thread.
double* OwnCellsOfRow(const Domain& d, const double* row, int r) {
  thread_local std::vector<double> own;
  own.resize(static_cast<std::size_t>(std::max(d.ncols, 0)) + 1);
  const double* owner = d.mpiRegionsGrid[r];
  for (int c = 1; c <= d.ncols; ++c)
    own[static_cast<std::size_t>(c)] = owner && owner[c] == d.mpiRank ? row[c] : d.nodata;
  return own.data();
}

// Rows are formatted on the OpenMP threads a batch at a time, each into its
// own buffer, and the batch is handed to the file in row order (in a step
// written in the background while the next batch and the step go on): the
// file is the same for any thread count. With ownCellsOnly every cell of no
// process is formatted as nodata.
void WriteAscii(modelobject& m, const std::string& path, double** grid, Cells cells, bool ownCellsOnly = false) {
  CFile opened = safeopen::OpenStream(path, "wt");
  if (!opened) {
    *m.diag << "FATAL: error creating " << path << " for writing in text mode. (" << safeopen::FailureText(errno)
            << ")" << "[end-entry]";
    throw kGridCreateError;
  }
  backgroundwrite::File file(std::move(opened), path, *m.diag, kAsciiStreamBuffer);
  // Corners, cell size and nodata read back exactly (a "%g" corner lies up to half a unit of its sixth digit off).
  const std::string header = "ncols\t" + std::to_string(m.domain.ncols) + "\nnrows\t" + std::to_string(m.domain.nrows) +
                             "\nxllcorner\t" + ExactText(m.domain.xll) + "\nyllcorner\t" + ExactText(m.domain.yll) +
                             "\ncellsize\t" + ExactText(m.domain.cellsize) + "\nnodata_value\t" +
                             ExactText(m.domain.nodata) + "\n";
  backgroundwrite::Text head = backgroundwrite::TakeText(1);
  head[0].chars.assign(header.begin(), header.end());
  head[0].length = header.size();
  file.Write(std::move(head));
  const int nrows = m.domain.nrows, ncols = m.domain.ncols;
  const double nodata = m.domain.nodata;
  // About 4 MB of row buffers per batch, at least 32 rows.
  const std::size_t rowBytes = static_cast<std::size_t>(std::max(ncols, 1)) * kValueChars;
  const int batch = static_cast<int>(
      std::min<std::size_t>(std::max<std::size_t>((4u << 20) / rowBytes, 32), static_cast<std::size_t>(std::max(nrows, 1))));
  for (int first = 1; first <= nrows; first += batch) {
    const int last = std::min(nrows, first + batch - 1);
    backgroundwrite::Text rows = backgroundwrite::TakeText(static_cast<std::size_t>(last - first + 1));
    ParallelRows(
        first, last,
        [&](int r) {
          double* row = grid ? grid[r] : nullptr;
          if (row && ownCellsOnly && m.domain.mpiRegionsGrid) row = OwnCellsOfRow(m.domain, row, r);
          FormatRow(rows[static_cast<std::size_t>(r - first)], row, ncols, nodata, m.domain.ValidColumnRange(r),
                    cells);
        },
        kFormatCost);
    for (int r = first; r <= last; ++r)
      if (const int c = rows[static_cast<std::size_t>(r - first)].nonFinite) {
        file.Remove();
        NonFiniteValue(m, path, nullptr, r, c, grid[r][c]);
      }
    file.Write(std::move(rows));
  }
  file.Close();
}

template <class T>
void WriteBinary(modelobject& m, const std::string& path, double** grid, Cells cells) {
  CFile file = safeopen::OpenStream(path, "wb");
  if (!file) {
    *m.diag << "FATAL: error creating " << path << " for writing in binary mode. (" << safeopen::FailureText(errno)
            << ")" << "[end-entry]";
    throw kGridCreateError;
  }
  double* h = m.gridHeader;
  const double geometry[6] = {static_cast<double>(m.domain.ncols),
                              static_cast<double>(m.domain.nrows),
                              m.domain.xll,
                              m.domain.yll,
                              m.domain.cellsize,
                              m.domain.nodata};
  std::copy(geometry, geometry + 6, h + 1);
  std::fill(h + 7, h + 13, 0.0);
  T header[12];
  for (int i = 0; i < 12; ++i) header[i] = static_cast<T>(h[i + 1]);
  if (std::fwrite(header, sizeof(T), 12, file) != 12) m.WriteError(path, kWriteError);

  m.ResetStatistics(m.domain.nodata);
  const std::size_t ncols = static_cast<std::size_t>(m.domain.ncols);
  const std::size_t chunkRows = RowsPerChunk(ncols, sizeof(T), static_cast<std::size_t>(m.domain.nrows));
  std::vector<T> buffer(chunkRows * ncols);
  for (int r = 1; r <= m.domain.nrows;) {
    const std::size_t rows = std::min<std::size_t>(chunkRows, static_cast<std::size_t>(m.domain.nrows - r + 1));
    for (std::size_t k = 0; k < rows; ++k, ++r) {
      T* out = buffer.data() + k * ncols;
      double* row = grid ? grid[r] : nullptr;
      if (!row) {
        std::fill(out, out + ncols, static_cast<T>(m.domain.nodata));
        continue;
      }
      ColumnRange range = m.domain.ValidColumnRange(r);
      // An unmasked row without valid cells counts all its cells with weight 1.
      const bool wholeRow = cells == Cells::Unmasked && range.empty();
      if (cells == Cells::Masked) ClearOutside(row, range, m.domain.ncols, m.domain.nodata);
      if (wholeRow) range = {1, m.domain.ncols};
      const double* weights = (m.cellAreaWeights && !wholeRow) ? m.cellAreaWeights[r] : nullptr;
      m.AddStatisticsOfRow(row, weights, range.first, range.last);
      std::copy(row + 1, row + m.domain.ncols + 1, out);
      // Checked as written: a finite double can still be too large for a float.
      if (const int c = finitecheck::FirstNonFinite(out - 1, 1, m.domain.ncols); c <= m.domain.ncols)
        NonFiniteValue(m, path, &file, r, c, row[c]);
    }
    if (std::fwrite(buffer.data(), sizeof(T), rows * ncols, file) != rows * ncols) m.WriteError(path, kWriteError);
  }
  m.GetStatistics(h[7], h[8], h[9], h[10], h[11], h[12]);
  T statistics[6];
  for (int i = 0; i < 6; ++i) statistics[i] = static_cast<T>(h[7 + i]);
  if (std::fseek(file, static_cast<long>(6 * sizeof(T)), SEEK_SET) != 0 ||
      std::fwrite(statistics, sizeof(T), 6, file) != 6 || std::fflush(file) != 0)
    m.WriteError(path, kWriteError);
  CloseWritten(m, file, path);
}

void WriteGridFile(modelobject& m, const std::string& fileName, double** grid, const GridFormats& formats,
                   Cells cells) {
  SigintPause pause(SigintPause::After::Rearm);
  std::string path = fileName;
  m.PrependDirectory(m.defaultOutputDirectory, path);
  if (formats.netcdf) {
    // The netCDF file gets the matrix as it is: no clearing outside the valid columns.
    ncoutput::Prepare(m);
    ncoutput::WriteRecord(m, path, formats.doublePrecision, [&](int r, int c) {
      const double v = grid[r] ? grid[r][c] : m.domain.nodata;
      if (!(formats.doublePrecision ? std::isfinite(v) : std::isfinite(static_cast<float>(v))))
        NonFiniteValue(m, path, nullptr, r, c, v);
      return v;
    });
    return;
  }
  if (formats.ascii)
    WriteAscii(m, path, grid, cells);
  else if (formats.doublePrecision)
    WriteBinary<double>(m, path, grid, cells);
  else
    WriteBinary<float>(m, path, grid, cells);
}

}  // namespace

void modelobject::WriteGridUnmasked(const std::string& fileName, double** grid, const GridFormats& formats) {
  WriteGridFile(*this, fileName, grid, formats, Cells::Unmasked);
}

void modelobject::WriteGrid(const std::string& fileName, double** grid, const GridFormats& formats) {
  WriteGridFile(*this, fileName, grid, formats, Cells::Masked);
}

void modelobject::WriteOwnCellsAscii(const std::string& fileName, double** grid, bool masked) {
  SigintPause pause(SigintPause::After::Rearm);
  std::string path = fileName;
  PrependDirectory(defaultOutputDirectory, path);
  WriteAscii(*this, path, grid, masked ? Cells::Masked : Cells::Unmasked, true);
}
