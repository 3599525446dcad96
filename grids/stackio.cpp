// Stack files: several levels per cell, ASCII or single/double binary; netCDF output.
#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/finite.h"
#include "app/inputfile.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/safeopen.h"
#include "app/backgroundwrite.h"
#include "grids/gridfile.h"
#include "grids/mpiio.h"
#include "grids/ncoutput.h"

namespace {

using namespace gridfile;

// Decides the stack format and fills gridHeader 1..12. The ASCII header is
// read later from the text.
long DetectStackFormat(modelobject& m, std::FILE* file, const std::string& path) {
  std::array<char, 5> head{};
  if (std::fread(head.data(), 1, head.size(), file) < head.size()) std::clearerr(file);
  if (std::memcmp(head.data(), "stack", 5) == 0) return kAscii;

  std::rewind(file);
  std::array<double, 12> d{};
  const std::size_t doubles = std::fread(d.data(), sizeof(double), d.size(), file);
  if (doubles == d.size() && d[5] == kBinaryNodata) {
    std::copy(d.begin(), d.end(), m.gridHeader + 1);
    return kBinaryDouble;
  }
  // A single-precision stack of fewer than twelve values per level has no
  // room for twelve doubles; the single test still applies to it.
  std::rewind(file);
  std::array<float, 12> f{};
  const std::size_t floats = std::fread(f.data(), sizeof(float), f.size(), file);
  if (floats < f.size()) {
    *m.diag << "FATAL: error reading from " << path << "[end-entry]";
    throw kGridFormatError;
  }
  if (f[5] == static_cast<float>(kBinaryNodata)) {
    std::copy(f.begin(), f.end(), m.gridHeader + 1);
    return kBinarySingle;
  }
  *m.diag << "FATAL: could not recognise file format (ascii, single float or double float) for stack " << path
          << "[end-entry]";
  throw kGridFormatError;
}

void ReadAsciiStackHeader(modelobject& m, TextScanner& text, const std::string& path) {
  for (int i = 1; i <= 12; ++i) {
    if (!text.SkipWord() || !text.Number(m.gridHeader[i])) {
      *m.diag << "FATAL: error reading from " << path << "[end-entry]";
      throw kGridFormatError;
    }
  }
}

bool StackGeometryMatches(const modelobject& m) {
  const double* h = m.gridHeader;
  return std::floor(h[1]) == m.domain.ncols && std::floor(h[2]) == m.domain.nrows && h[3] == m.domain.xll &&
         h[4] == m.domain.yll && h[5] == m.domain.cellsize && h[6] == m.domain.nodata;
}

void CloseStack(diagstream* diag, CFile& file, const char* what, const std::string& path, int code) {
  if (!file.close()) {
    *diag << "FATAL: " << what << path << "[end-entry]";
    throw code;
  }
}

// What the header of a stack describes, for the message about values beyond it.
std::string StackExtent(const modelobject& m, int levels) {
  return std::to_string(m.domain.nrows) + " x " + std::to_string(m.domain.ncols) + " cells of " + std::to_string(levels + 1) +
         " levels";
}

// Reads the header's cells and levels; values after the last row are ignored.
// "nan" and "inf" read as numbers; SettleNonFinite decides on them.
void ReadAsciiStackValues(modelobject& m, TextScanner& text, Stack& stack, int levels, const std::string& path) {
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l)
        if (!text.Number(stack[r][c][l])) {
          *m.diag << "FATAL: error reading ascii stack " << path << "at row " << r << ", column " << c << ", level "
                  << l << (text.Failed() ? ": the file could not be read further" : "") << "[end-entry]";
          throw kGridFormatError;
        }
  if (const std::size_t ignored = text.SkipRest(); ignored > 0)
    WarnIgnoredValues(m, "stack file", path, static_cast<long long>(ignored), 0, StackExtent(m, levels));
}

// Values of rows first..last that are no finite number: outside the basin
// they become nodata; the first one inside the basin, as an index in the
// file's order, is returned (index -1: none).
NonFiniteValue SettleNonFinite(const modelobject& m, Stack& stack, int levels, int first, int last) {
  NonFiniteValue bad;
  const long long perCell = levels + 1LL, perRow = m.domain.ncols * perCell;
  for (int r = first; r <= last; ++r) {
    double** row = stack[r];
    if (!row) continue;
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l) {
        double& v = row[c][l];
        if (std::isfinite(v)) continue;
        if (NonFiniteIsNodata(m, r, c, v))
          v = m.domain.nodata;
        else if (bad.index < 0)
          bad = {(r - 1) * perRow + (c - 1) * perCell + l, v};
      }
  }
  return bad;
}

// A value inside the basin that is no finite number is refused like an
// unreadable one: FATAL entry with row, column and level, code 22.
[[noreturn]] void RefuseNonFinite(const modelobject& m, int levels, const std::string& path, bool ascii,
                                  NonFiniteValue bad) {
  const long long perCell = levels + 1LL, perRow = m.domain.ncols * perCell;
  *m.diag << "FATAL: error reading " << (ascii ? "ascii" : "binary") << " stack " << path << ": the value "
          << bad.value << " at row " << bad.index / perRow + 1 << ", column " << bad.index % perRow / perCell + 1
          << ", level " << bad.index % perCell << " is not a number" << "[end-entry]";
  throw kGridFormatError;
}

template <class T>
void ReadBinaryStackValues(modelobject& m, std::FILE* file, Stack& stack, int levels, const std::string& path) {
  const std::size_t perRow = static_cast<std::size_t>(m.domain.ncols) * static_cast<std::size_t>(levels + 1);
  std::vector<T> buffer(std::is_same_v<T, double> ? 0 : perRow);
  for (int r = 1; r <= m.domain.nrows; ++r) {
    double* block = stack[r][1];  // the levels of columns 1..ncols lie side by side
    T* target = nullptr;
    if constexpr (std::is_same_v<T, double>)
      target = block;
    else
      target = buffer.data();
    if (std::fread(target, sizeof(T), perRow, file) != perRow) {
      *m.diag << "FATAL: error reading " << (sizeof(T) == sizeof(double) ? "double" : "float") << " stack " << path
              << "at row " << r << "[end-entry]";
      throw kGridFormatError;
    }
    if constexpr (!std::is_same_v<T, double>) std::copy(buffer.begin(), buffer.end(), block);
  }
  WarnIgnoredBytes(m, "stack file", path, BytesLeft(file), static_cast<long long>(sizeof(T)), StackExtent(m, levels));
}

// Process 0 checks before a parallel read that the file holds exactly the
// header and the stack's values, as the one-process reader does.
void CheckStackSize(modelobject& m, std::FILE* file, long format, int levels, const std::string& path) {
  const long long width = format == kBinaryDouble ? 8 : 4;
  const long long expected =
      (12LL + static_cast<long long>(m.domain.nrows) * m.domain.ncols * (static_cast<long long>(levels) + 1)) * width;
  const long here = std::ftell(file);
  const long long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  std::fseek(file, here, SEEK_SET);
  if (size > expected) {
    WarnIgnoredBytes(m, "stack file", path, size - expected, width, StackExtent(m, levels));
    return;
  }
  if (size == expected) return;
  *m.diag << "FATAL: error reading " << (width == 8 ? "double" : "float") << " stack " << path << ": the file holds "
          << size << " bytes, the header's " << m.domain.nrows << " x " << m.domain.ncols << " cells of " << levels + 1
          << " levels need " << expected << "[end-entry]";
  throw kGridFormatError;
}

// Parallel read: every process reads the values of its rows first..last at
// their own offset.
template <class T>
void ReadSharedStackRows(modelobject& m, const std::string& path, Stack& stack, int levels, int first, int last) {
  mpiio::SharedFile file(m.diag, path, mpiio::SharedFile::Mode::Read);
  const std::size_t perRow = static_cast<std::size_t>(m.domain.ncols) * static_cast<std::size_t>(levels + 1);
  const std::size_t rowCount = static_cast<std::size_t>(std::max(last - first + 1, 0));
  const std::size_t chunkRows = RowsPerChunk(perRow, sizeof(T), rowCount);
  std::vector<T> buffer(chunkRows * perRow);
  for (int r = first; r <= last;) {
    const std::size_t rows = std::min<std::size_t>(chunkRows, static_cast<std::size_t>(last - r + 1));
    const std::int64_t offset =
        (static_cast<std::int64_t>(r - 1) * static_cast<std::int64_t>(perRow) + 12) * static_cast<std::int64_t>(sizeof(T));
    file.ReadAt(offset, buffer.data(), rows * perRow);
    for (std::size_t k = 0; k < rows; ++k, ++r) {
      const T* in = buffer.data() + k * perRow;
      std::copy(in, in + perRow, stack[r][1]);  // the levels of columns 1..ncols lie side by side
    }
  }
  file.Close();
  // Every process learns of a bad value in any part, so that all refuse the
  // file alike and process 0 names the cell.
  const NonFiniteValue bad = SettleNonFinite(m, stack, levels, first, last);
  if (const NonFiniteValue firstBad = FirstNonFiniteOfAll(bad); firstBad.index >= 0)
    RefuseNonFinite(m, levels, path, false, firstBad);
}

// After a scatter a process holds values only in its own cells: the other
// cells of its rows get nodata in levels 1..L (level 0 keeps its value).
void ClearForeignCells(const modelobject& m, Stack& stack, int levels) {
  if (!m.domain.mpiRegionsGrid) return;
  for (int r = m.domain.firstRow; r <= m.domain.lastRow; ++r) {
    const double* owner = m.domain.mpiRegionsGrid[r];
    double** row = stack[r];
    if (!owner || !row) continue;
    for (int c = 1; c <= m.domain.ncols; ++c)
      if (owner[c] != m.domain.mpiRank) std::fill(row[c] + 1, row[c] + levels + 1, m.domain.nodata);
  }
}

// A copy of rows first..last of a stack.
Stack OwnRows(modelobject& m, const Stack& stack, int levels, int first, int last) {
  Stack own = m.matrix3d(first, last, 1, m.domain.ncols, levels, m.domain.nrows);
  const std::size_t perRow = static_cast<std::size_t>(m.domain.ncols + 1) * static_cast<std::size_t>(levels + 1);
  for (int r = first; r <= last; ++r) std::copy(stack[r][0], stack[r][0] + perRow, own[r][0]);
  return own;
}

}  // namespace

int modelobject::ReadStack(const std::string& fileName, Stack& stack, bool keepWholeOnRoot) {
  SigintPause pause(SigintPause::After::Default);
  std::string path = fileName;
  PrependDirectory(initialStateDirectory, path);

  CFile file;
  long format = kAscii;
  TextScanner scanner;
  int levels = 0;
  if (domain.mpiRank == 0) {
    inputfile::RequireRegularFile(*diag, path, kGridOpenError);
    file.open(path.c_str(), "rb");
    if (!file) {
      *diag << "FATAL: error opening " << path << "[end-entry]";
      throw kGridOpenError;
    }
    *diag << "reading " << path << " for " << name << "..." << "[end-entry]";
    format = DetectStackFormat(*this, file, path);
    if (format == kAscii) {
      // Read in pieces as the values are taken: trailing data take no memory.
      std::rewind(file);
      scanner.ReadFrom(file);
      ReadAsciiStackHeader(*this, scanner, path);
    } else {
      // The data follow the twelve header values.
      std::fseek(file, 12L * (format == kBinaryDouble ? 8 : 4), SEEK_SET);
    }
    // A level count that is not a number of levels would make an unusable stack.
    const double l = std::floor(gridHeader[12]);
    if (!(l >= 0 && l <= 1e6)) {
      *diag << "FATAL: error reading from " << path << ": the level count " << gridHeader[12]
            << " is not a number of levels" << "[end-entry]";
      throw kGridFormatError;
    }
    levels = static_cast<int>(l);
    if (!StackGeometryMatches(*this)) {
      LogGeometryMismatch(*this, path, ")\n");
      CloseStack(diag, file, "error closing stack (1) ", path, kGridCloseError);
      throw kGridGeometryMismatch;
    }
  }
  const bool sharedBinary = parallel::IsMpiBuild() && !keepWholeOnRoot;
  if (domain.mpiRank == 0 && sharedBinary && format != kAscii) CheckStackSize(*this, file, format, levels, path);
  // Header values 1..12 travel together: the twelfth is the level count.
  MPIShareFileHeader(path, format, 12);
  levels = static_cast<int>(std::floor(gridHeader[12]));
  parallel::Barrier();

  // Binary stacks that process 0 need not keep whole are read by every
  // process at once (MPI programs only).
  const bool parallelRead = sharedBinary && format != kAscii;
  const bool wholeOnRoot = domain.mpiRank == 0 && !parallelRead;
  const int first = wholeOnRoot ? 1 : domain.firstRow, last = wholeOnRoot ? domain.nrows : domain.lastRow;
  stack = matrix3d(first, last, 1, domain.ncols, levels, domain.nrows);
  if (parallelRead) {
    if (domain.mpiRank == 0) CloseStack(diag, file, "error closing grid ", path, kGridCloseError);
    if (format == kBinaryDouble)
      ReadSharedStackRows<double>(*this, path, stack, levels, first, last);
    else
      ReadSharedStackRows<float>(*this, path, stack, levels, first, last);
    return levels;
  }
  if (domain.mpiRank == 0) {
    if (format == kAscii)
      ReadAsciiStackValues(*this, scanner, stack, levels, path);
    else if (format == kBinaryDouble)
      ReadBinaryStackValues<double>(*this, file, stack, levels, path);
    else
      ReadBinaryStackValues<float>(*this, file, stack, levels, path);
    if (const NonFiniteValue bad = SettleNonFinite(*this, stack, levels, 1, domain.nrows); bad.index >= 0)
      RefuseNonFinite(*this, levels, path, format == kAscii, bad);
    CloseStack(diag, file, parallel::IsMpiBuild() ? "error closing stack (2) " : "error closing stack (3) ", path,
               23);
  }
  MPIScatterStack(0, stack.data(), levels);
  if (domain.mpiRank != 0) ClearForeignCells(*this, stack, levels);
  if (domain.mpiRank == 0 && !keepWholeOnRoot && domain.mpiSize > 1)
    stack = OwnRows(*this, stack, levels, domain.firstRow, domain.lastRow);
  return levels;
}

namespace {

// A stack value that is not finite ends the run before it reaches the file.
[[noreturn]] void NonFiniteStackValue(modelobject& m, const std::string& path, int r, int c, int level,
                                      double value) {
  finitecheck::Fail(*m.diag, "in modul " + m.name + ": stack " + path,
                    "in " + finitecheck::Cell(r, c) + ", level " + std::to_string(level), value, m.CurrentDate());
}

// values: the levels 0..levels of columns 1..ncols of row r side by side, as
// they are written.
template <class T>
void CheckStackValues(modelobject& m, const std::string& path, const T* values, int r, int levels) {
  const int perCell = levels + 1, n = m.domain.ncols * perCell;
  const int i = finitecheck::FirstNonFinite(values, 0, n - 1);
  if (i < n) NonFiniteStackValue(m, path, r, i / perCell + 1, i % perCell, static_cast<double>(values[i]));
}

// Room for one "%g" value of six significant digits and its line feed.
constexpr std::size_t kStackValueChars = 16;

// The text of one stack row: the levels of every cell, one value a line.
void FormatStackRow(backgroundwrite::Piece& text, double* const* row, int ncols, int levels, double nodata) {
  const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
  text.chars.resize(static_cast<std::size_t>(std::max(ncols, 0)) * perCell * kStackValueChars);
  char* p = text.chars.data();
  char* const end = p + text.chars.size();
  for (int c = 1; c <= ncols; ++c)
    for (int l = 0; l <= levels; ++l) {
      p = FormatG(p, end, row ? row[c][l] : nodata);
      *p++ = '\n';
    }
  text.length = static_cast<std::size_t>(p - text.chars.data());
}

// Rows are formatted on the OpenMP threads a batch at a time and handed to
// the file in row order (in a step written in the background).
void WriteAsciiStack(modelobject& m, const std::string& path, double*** stack, int levels) {
  CFile opened = safeopen::OpenStream(path, "wt");
  if (!opened) {
    *m.diag << "FATAL: error opening " << path << " (" << safeopen::FailureText(errno) << ")" << "[end-entry]";
    throw kGridCreateError;
  }
  backgroundwrite::File file(std::move(opened), path, *m.diag, std::size_t{1} << 20);
  // Every header value reads back exactly ("%lg" would move a corner of 3500055 to 3.50006e+06).
  static constexpr const char* kWords[12] = {"stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
                                             "cnt",         "min",   "max", "sum", "average", "numlevels"};
  std::string header;
  for (int k = 0; k < 12; ++k) {
    header += kWords[k];
    header += '\t';
    header += ExactText(m.gridHeader[k + 1]);
    header += '\n';
  }
  backgroundwrite::Text head = backgroundwrite::TakeText(1);
  head[0].chars.assign(header.begin(), header.end());
  head[0].length = header.size();
  file.Write(std::move(head));
  const int nrows = m.domain.nrows, ncols = m.domain.ncols;
  // About 4 MB of row buffers per batch.
  const std::size_t rowBytes =
      static_cast<std::size_t>(std::max(ncols, 1)) * (static_cast<std::size_t>(levels) + 1) * kStackValueChars;
  const int batch = static_cast<int>(
      std::clamp<std::size_t>((4u << 20) / rowBytes, 1, static_cast<std::size_t>(std::max(nrows, 1))));
  for (int first = 1; first <= nrows; first += batch) {
    const int last = std::min(nrows, first + batch - 1);
    // A value that is not finite ends the run before its row reaches the file.
    for (int r = first; r <= last; ++r)
      if (double** row = stack ? stack[r] : nullptr) try {
          CheckStackValues(m, path, row[1], r, levels);
        } catch (int) {
          file.Remove();
          throw;
        }
    backgroundwrite::Text rows = backgroundwrite::TakeText(static_cast<std::size_t>(last - first + 1));
    ParallelRows(
        first, last,
        [&](int r) {
          FormatStackRow(rows[static_cast<std::size_t>(r - first)], stack ? stack[r] : nullptr, ncols, levels,
                         m.domain.nodata);
        },
        static_cast<double>(levels + 1) * 8.0);
    file.Write(std::move(rows));
  }
  file.Close();
}

template <class T>
void WriteBinaryStack(modelobject& m, const std::string& path, double*** stack, int levels) {
  CFile file = safeopen::OpenStream(path, "wb");
  if (!file) {
    *m.diag << "FATAL: error creating " << path << " for writing in binary mode. (" << safeopen::FailureText(errno)
            << ")" << "[end-entry]";
    throw kGridCreateError;
  }
  T header[12];
  for (int i = 0; i < 12; ++i) header[i] = static_cast<T>(m.gridHeader[i + 1]);
  if (std::fwrite(header, sizeof(T), 12, file) != 12) m.WriteError(path, kWriteError);
  const std::size_t perRow = static_cast<std::size_t>(m.domain.ncols) * static_cast<std::size_t>(levels + 1);
  std::vector<T> buffer(perRow);
  for (int r = 1; r <= m.domain.nrows; ++r) {
    double** row = stack ? stack[r] : nullptr;
    const T* data = buffer.data();
    if (!row) {
      std::fill(buffer.begin(), buffer.end(), static_cast<T>(m.domain.nodata));
    } else if constexpr (std::is_same_v<T, double>) {
      data = row[1];  // the levels of columns 1..ncols lie side by side
    } else {
      std::copy(row[1], row[1] + perRow, buffer.begin());
    }
    if (row) CheckStackValues(m, path, data, r, levels);
    if (std::fwrite(data, sizeof(T), perRow, file) != perRow) m.WriteError(path, kWriteError);
  }
  if (std::fflush(file) != 0) m.WriteError(path, kWriteError);
  if (!file.close()) {
    *m.diag << "FATAL: error closing " << path << "[end-entry]";
    throw kGridWriteCloseError;
  }
}

// First own cell of this process in row-major order (0-based), -1 when it
// owns none. Without a division every cell is the one process's own.
long FirstOwnCell(const modelobject& m, double** regions) {
  if (!regions) return m.domain.mpiSize <= 1 ? 0 : -1;
  for (int r = std::max(m.domain.firstRow, 1); r <= std::min(m.domain.lastRow, m.domain.nrows); ++r) {
    const double* owner = regions[r];
    if (!owner) continue;
    for (int c = 1; c <= m.domain.ncols; ++c)
      if (owner[c] == m.domain.mpiRank) return static_cast<long>(r - 1) * m.domain.ncols + (c - 1);
  }
  return -1;
}

// Binary stack written by every process together: each process writes one
// contiguous run of cells, from its first own cell up to the first own cell of
// the next process in row order (the highest-numbered process from cell 0,
// process 0 to the end of the raster). Cells of the run outside the basin
// take the process's stack values; rows the process does not hold are nodata.
// The runs thus cover the file without gap or overlap, whatever rows lie
// between two processes' cells.
template <class T>
void WriteSharedStack(modelobject& m, const std::string& path, double*** stack, int levels) {
  double** regions = m.domain.mpiRegionsGrid;
  if (!regions && m.domain.mpiSize > 1) {
    *m.diag << "FATAL: writing binary stack " << path << " by " << m.domain.mpiSize
            << " processes needs the division of the raster (grid \"MPIRegions\")" << "[end-entry]";
    throw kWriteError;
  }
  const long own = FirstOwnCell(m, regions);
  const std::vector<long> firstCells = mpiio::AllGatherLong(own);
  const long cellCount = static_cast<long>(m.domain.nrows) * m.domain.ncols;
  const bool highest = m.domain.mpiRank == m.domain.mpiSize - 1;
  const long start = highest ? 0 : own;
  long end = cellCount;
  for (int q = m.domain.mpiRank - 1; q >= 0; --q)
    if (firstCells[static_cast<std::size_t>(q)] >= 0) {
      end = firstCells[static_cast<std::size_t>(q)];
      break;
    }

  mpiio::SharedFile file(m.diag, path, mpiio::SharedFile::Mode::Write);
  if (m.domain.mpiRank == 0) {
    T header[12];
    for (int i = 0; i < 12; ++i) header[i] = static_cast<T>(m.gridHeader[i + 1]);
    file.WriteAt(0, header, 12);
  }
  const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
  if (start >= 0 && start < end) {
    constexpr long kCellsPerWrite = 1L << 18;
    std::vector<T> buffer;
    for (long chunk = start; chunk < end; chunk += kCellsPerWrite) {
      const long stop = std::min(end, chunk + kCellsPerWrite);
      buffer.clear();
      for (long i = chunk; i < stop; ++i) {
        const int r = static_cast<int>(i / m.domain.ncols) + 1, c = static_cast<int>(i % m.domain.ncols) + 1;
        double** row = stack ? stack[r] : nullptr;
        const double* owner = regions ? regions[r] : nullptr;
        const bool foreign = owner && owner[c] != m.domain.mpiRank && owner[c] > m.domain.nodata;
        if (!row || foreign) {
          buffer.insert(buffer.end(), perCell, static_cast<T>(m.domain.nodata));
        } else {
          for (std::size_t l = 0; l < perCell; ++l) buffer.push_back(static_cast<T>(row[c][l]));
          const T* cell = buffer.data() + buffer.size() - perCell;
          if (const int l = finitecheck::FirstNonFinite(cell, 0, levels); l <= levels)
            NonFiniteStackValue(m, path, r, c, l, row[c][l]);
        }
      }
      const auto offset = (12 + static_cast<std::int64_t>(chunk) * static_cast<std::int64_t>(perCell)) *
                          static_cast<std::int64_t>(sizeof(T));
      file.WriteAt(offset, buffer.data(), buffer.size());
    }
  }
  file.SetSize((12 + static_cast<std::int64_t>(cellCount) * static_cast<std::int64_t>(perCell)) *
               static_cast<std::int64_t>(sizeof(T)));
  file.Close();
}

}  // namespace

void modelobject::WriteStack(const std::string& fileName, double*** stack, int levelCount,
                             const GridFormats& formats) {
  SigintPause pause(SigintPause::After::Rearm);
  std::string path = fileName;
  PrependDirectory(defaultOutputDirectory, path);
  const int levels = std::max(levelCount, 0);
  const double header[12] = {static_cast<double>(domain.ncols),
                             static_cast<double>(domain.nrows),
                             domain.xll,
                             domain.yll,
                             domain.cellsize,
                             domain.nodata,
                             0,
                             0,
                             0,
                             0,
                             0,
                             static_cast<double>(levels)};
  std::copy(header, header + 12, gridHeader + 1);
  if (formats.netcdf) {
    if (domain.mpiRank != 0) return;
    ncoutput::Prepare(*this);
    for (int level = 0; level <= levels; ++level)
      ncoutput::WriteRecord(*this, path, formats.doublePrecision, [&](int r, int c) {
        double** row = stack ? stack[r] : nullptr;
        const double v = row ? row[c][level] : domain.nodata;
        if (!(formats.doublePrecision ? std::isfinite(v) : std::isfinite(static_cast<float>(v))))
          NonFiniteStackValue(*this, path, r, c, level, v);
        return v;
      });
    return;
  }
  if (formats.ascii) {
    if (domain.mpiRank == 0) WriteAsciiStack(*this, path, stack, levels);
    return;
  }
  if (parallel::IsMpiBuild()) {
    if (formats.doublePrecision)
      WriteSharedStack<double>(*this, path, stack, levels);
    else
      WriteSharedStack<float>(*this, path, stack, levels);
    return;
  }
  if (formats.doublePrecision)
    WriteBinaryStack<double>(*this, path, stack, levels);
  else
    WriteBinaryStack<float>(*this, path, stack, levels);
}
