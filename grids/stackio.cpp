// Stack files: several levels per cell, ASCII or single/double binary; netCDF output.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "grids/gridfile.h"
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
    throw 22;
  }
  if (f[5] == static_cast<float>(kBinaryNodata)) {
    std::copy(f.begin(), f.end(), m.gridHeader + 1);
    return kBinarySingle;
  }
  *m.diag << "FATAL: could not recognise file format (ascii, single float or double float) for stack " << path
          << "[end-entry]";
  throw 22;
}

void ReadAsciiStackHeader(modelobject& m, TextScanner& text, const std::string& path) {
  for (int i = 1; i <= 12; ++i) {
    if (!text.SkipWord() || !text.Number(m.gridHeader[i])) {
      *m.diag << "FATAL: error reading from " << path << "[end-entry]";
      throw 22;
    }
  }
}

bool StackGeometryMatches(const modelobject& m) {
  const double* h = m.gridHeader;
  return std::floor(h[1]) == m.ncols && std::floor(h[2]) == m.nrows && h[3] == m.xll && h[4] == m.yll &&
         h[5] == m.cellsize && h[6] == m.nodata;
}

void CloseStack(diagstream* diag, CFile& file, const char* what, const std::string& path, int code) {
  if (!file.close()) {
    *diag << "FATAL: " << what << path << "[end-entry]";
    throw code;
  }
}

void ReadAsciiStackValues(modelobject& m, TextScanner& text, Stack& stack, int levels, const std::string& path) {
  for (int r = 1; r <= m.nrows; ++r)
    for (int c = 1; c <= m.ncols; ++c)
      for (int l = 0; l <= levels; ++l)
        if (!text.Number(stack[r][c][l])) {
          *m.diag << "FATAL: error reading ascii stack " << path << "at row " << r << ", column " << c << ", level "
                  << l << "[end-entry]";
          throw 22;
        }
  if (!text.AtEnd()) {
    *m.diag << "FATAL: error reading ascii stack " << path << ": more values than the header's " << m.nrows
            << " x " << m.ncols << " cells of " << levels + 1 << " levels" << "[end-entry]";
    throw 19;
  }
}

template <class T>
void ReadBinaryStackValues(modelobject& m, std::FILE* file, Stack& stack, int levels, const std::string& path) {
  const std::size_t perRow = static_cast<std::size_t>(m.ncols) * static_cast<std::size_t>(levels + 1);
  std::vector<T> buffer(std::is_same_v<T, double> ? 0 : perRow);
  for (int r = 1; r <= m.nrows; ++r) {
    double* block = stack[r][1];  // the levels of columns 1..ncols lie side by side
    T* target = nullptr;
    if constexpr (std::is_same_v<T, double>)
      target = block;
    else
      target = buffer.data();
    if (std::fread(target, sizeof(T), perRow, file) != perRow) {
      *m.diag << "FATAL: error reading " << (sizeof(T) == sizeof(double) ? "double" : "float") << " stack " << path
              << "at row " << r << "[end-entry]";
      throw 22;
    }
    if constexpr (!std::is_same_v<T, double>) std::copy(buffer.begin(), buffer.end(), block);
  }
  if (!AtEndOfFile(file)) {
    *m.diag << "FATAL: error reading stack " << path << ": the file holds more values than the header's "
            << m.nrows << " x " << m.ncols << " cells of " << levels + 1 << " levels" << "[end-entry]";
    throw 19;
  }
}

}  // namespace

int modelobject::ReadStack(const std::string& fileName, Stack& stack, bool keepWholeOnRoot) {
  SigintPause pause(SigintPause::After::Default);
  std::string path = fileName;
  PrependDirectory(initialStateDirectory, path);

  CFile file;
  long format = kAscii;
  std::string text;
  TextScanner scanner(text);
  int levels = 0;
  if (mpiRank == 0) {
    file.open(path.c_str(), "rb");
    if (!file) {
      *diag << "FATAL: error opening " << path << "[end-entry]";
      throw 21;
    }
    *diag << "reading " << path << " for " << name << "..." << "[end-entry]";
    format = DetectStackFormat(*this, file, path);
    if (format == kAscii) {
      std::rewind(file);
      if (!ReadRest(file, text)) {
        *diag << "FATAL: error reading from " << path << "[end-entry]";
        throw 22;
      }
      scanner = TextScanner(text);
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
      throw 22;
    }
    levels = static_cast<int>(l);
    if (!StackGeometryMatches(*this)) {
      LogGeometryMismatch(*this, path, ")\n");
      CloseStack(diag, file, "error closing stack (1) ", path, 23);
      throw 24;
    }
  }
  MPIShareFileHeader(path, format, 6);
  parallel::Barrier();

  // Without MPI-IO process 0 reads every row (the one-process path).
  stack = matrix3d(1, nrows, 1, ncols, levels, nrows);
  if (mpiRank == 0) {
    if (format == kAscii)
      ReadAsciiStackValues(*this, scanner, stack, levels, path);
    else if (format == kBinaryDouble)
      ReadBinaryStackValues<double>(*this, file, stack, levels, path);
    else
      ReadBinaryStackValues<float>(*this, file, stack, levels, path);
    CloseStack(diag, file, parallel::IsMpiBuild() ? "error closing stack (2) " : "error closing stack (3) ", path,
               23);
  }
  MPIScatterStack(0, stack.data(), levels);
  if (mpiRank == 0 && !keepWholeOnRoot && mpiSize > 1) {
    Stack own = matrix3d(firstRow, lastRow, 1, ncols, levels, nrows);
    const std::size_t perRow = static_cast<std::size_t>(ncols + 1) * static_cast<std::size_t>(levels + 1);
    for (int r = firstRow; r <= lastRow; ++r) std::copy(stack[r][0], stack[r][0] + perRow, own[r][0]);
    stack = std::move(own);
  }
  return levels;
}

namespace {

void WriteAsciiStack(modelobject& m, const std::string& path, double*** stack, int levels) {
  CFile file(path.c_str(), "wt");
  if (!file) {
    *m.diag << "FATAL: error opening " << path << "[end-entry]";
    throw 26;
  }
  TextSink sink(file);
  std::string& out = sink.buffer();
  char header[1024];
  const int n = std::snprintf(header, sizeof header,
                              "stack_ncols\t%lg\nnrows\t%lg\nxll\t%lg\nyll\t%lg\ncs\t%lg\nnodata\t%lg\ncnt\t%lg\nmin\t%"
                              "lg\nmax\t%lg\nsum\t%lg\naverage\t%lg\nnumlevels\t%lg\n",
                              m.gridHeader[1], m.gridHeader[2], m.gridHeader[3], m.gridHeader[4], m.gridHeader[5],
                              m.gridHeader[6], m.gridHeader[7], m.gridHeader[8], m.gridHeader[9], m.gridHeader[10],
                              m.gridHeader[11], m.gridHeader[12]);
  out.append(header, static_cast<std::size_t>(n));
  for (int r = 1; r <= m.nrows; ++r) {
    double** row = stack ? stack[r] : nullptr;
    for (int c = 1; c <= m.ncols; ++c)
      for (int l = 0; l <= levels; ++l) {
        AppendG(out, row ? row[c][l] : m.nodata);
        out.push_back('\n');
      }
    if (!sink.MaybeFlush()) m.WriteError(path, 18);
  }
  if (!sink.Flush() || std::fflush(file) != 0) m.WriteError(path, 18);
  if (!file.close()) {
    *m.diag << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

template <class T>
void WriteBinaryStack(modelobject& m, const std::string& path, double*** stack, int levels) {
  CFile file(path.c_str(), "wb");
  if (!file) {
    *m.diag << "FATAL: error creating " << path << " for writing in binary mode." << "[end-entry]";
    throw 26;
  }
  T header[12];
  for (int i = 0; i < 12; ++i) header[i] = static_cast<T>(m.gridHeader[i + 1]);
  if (std::fwrite(header, sizeof(T), 12, file) != 12) m.WriteError(path, 18);
  const std::size_t perRow = static_cast<std::size_t>(m.ncols) * static_cast<std::size_t>(levels + 1);
  std::vector<T> buffer(perRow);
  for (int r = 1; r <= m.nrows; ++r) {
    double** row = stack ? stack[r] : nullptr;
    const T* data = buffer.data();
    if (!row) {
      std::fill(buffer.begin(), buffer.end(), static_cast<T>(m.nodata));
    } else if constexpr (std::is_same_v<T, double>) {
      data = row[1];  // the levels of columns 1..ncols lie side by side
    } else {
      std::copy(row[1], row[1] + perRow, buffer.begin());
    }
    if (std::fwrite(data, sizeof(T), perRow, file) != perRow) m.WriteError(path, 18);
  }
  if (std::fflush(file) != 0) m.WriteError(path, 18);
  if (!file.close()) {
    *m.diag << "FATAL: error closing " << path << "[end-entry]";
    throw 27;
  }
}

}  // namespace

void modelobject::WriteStack(const std::string& fileName, double*** stack, int levelCount, bool ascii,
                             bool doublePrecision, bool netcdf) {
  SigintPause pause(SigintPause::After::Rearm);
  std::string path = fileName;
  PrependDirectory(defaultOutputDirectory, path);
  const int levels = std::max(levelCount, 0);
  const double header[12] = {static_cast<double>(ncols), static_cast<double>(nrows), xll, yll, cellsize, nodata,
                             0, 0, 0, 0, 0, static_cast<double>(levels)};
  std::copy(header, header + 12, gridHeader + 1);
  if (netcdf) {
    if (mpiRank != 0) return;
    ncoutput::Prepare(*this);
    for (int level = 0; level <= levels; ++level)
      ncoutput::WriteRecord(*this, path, doublePrecision, [&](int r, int c) {
        double** row = stack ? stack[r] : nullptr;
        return row ? row[c][level] : nodata;
      });
    return;
  }
  if (ascii) {
    if (mpiRank == 0) WriteAsciiStack(*this, path, stack, levels);
    return;
  }
  if (mpiSize > 1) {
    *diag << "FATAL: writing binary stacks from " << mpiSize
          << " processes is not available in this build (run with one process): " << path << "[end-entry]";
    throw 1012;
  }
  if (doublePrecision)
    WriteBinaryStack<double>(*this, path, stack, levels);
  else
    WriteBinaryStack<float>(*this, path, stack, levels);
}
