/*
 * Allocates the matrices and stacks of doubles that the model addresses by row, column and level,
 * and reports failures. For a matrix, PlanBlocks divides the rows among a few large blocks,
 * MakeMatrix allocates them and an array of row pointers hides the division; a stack takes one
 * block per row. Rows keep their own numbers, while columns and levels start at 0. A failed
 * allocation is logged if a log is set and then thrown as an int code, and the blocks already held
 * by the unfinished object are freed with it.
 */
#include "app/memhandl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <new>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"

namespace {
// A little below 2^31 = 2147483648.
constexpr std::int64_t kBlockLimit = 2147480000;  // bytes of the largest block
// Counted only when blocks are planned; AllocateValues does not request these bytes.
constexpr std::int64_t kBlockOverhead = 24;

// An exponent of -1 gives 0.5, which the cast turns into 0.
std::int64_t PowerOfTwo(double k) { return static_cast<std::int64_t>(std::ldexp(1.0, static_cast<int>(k))); }

// Blocks of at least this many bytes are backed by huge pages where the
// system grants them on request: a grid of a large raster is then first
// touched in a few hundred faults, not in one per 4 KiB page.
constexpr std::size_t kHugePageBlock = std::size_t{8} << 20;

void AskForHugePages(void* p, std::size_t bytes) {
  if (!p || bytes < kHugePageBlock) return;
  // madvise needs an address on a page boundary, and the advice should not reach pages shared with
  // other data, so the start is rounded up and the end down. With 4096-byte pages a block at 5000
  // is advised from 8192 on.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  // Only advice: where it is refused the block keeps ordinary pages.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// n values, zeroed or unset; null when they cannot be had.
ValueBlock AllocateValues(std::size_t n, bool zeroed) {
  // A request for no bytes may return null, which the callers would take for a failure; at least
  // one value is therefore requested.
  const std::size_t count = std::max<std::size_t>(n, 1);
  void* p = zeroed ? std::calloc(count, sizeof(double)) : std::malloc(count * sizeof(double));
  AskForHugePages(p, count * sizeof(double));
  return ValueBlock(static_cast<double*>(p));
}
}  // namespace

// The blocks come from malloc or calloc, so they must go back through free and not through delete.
void FreeValues::operator()(double* p) const noexcept { std::free(p); }

// The smallest k with 2^k >= x, and 0 for x up to 1. Both 1000 and 1024 give 10.
double memory_handling::HalvingCount(double x) {
  double k = 0;
  while (x > 1) {
    x /= 2;
    ++k;
  }
  return k;
}

// Throws code whether or not there is a log to write to. A negative lastLevel counts as one value
// per cell and leaves the levels out of the text.
void memory_handling::AllocationFailure(const char* text, int code, int firstRow, int lastRow, int lastColumn,
                                         int lastLevel) {
  if (diag) {
    // Computed in double, since the product of the dimensions can exceed the integer range. Rows
    // 1..1000 with columns 0..1023 are reported as 7.8 MiB.
    const double rows = std::max(0.0, static_cast<double>(lastRow) - firstRow + 1);
    const double values = rows * (static_cast<double>(lastColumn) + 1) * (std::max(lastLevel, 0) + 1.0);
    std::ostringstream detail;
    detail.imbue(std::locale::classic());
    detail << ": rows " << firstRow << ".." << lastRow << " of columns 0.." << lastColumn;
    if (lastLevel >= 0) detail << " and levels 0.." << lastLevel;
    detail << std::fixed << std::setprecision(1) << " (" << values * sizeof(double) / 1048576.0 << " MiB)";
    if (!name.empty()) detail << " for " << name;
    *diag << text << detail.str() << "[end-entry]";
  }
  throw code;
}

void memory_handling::MemoryError(int code) {
  // The code appears only in the log; the value thrown is kMemoryError whatever the code.
  if (diag) *diag << "FATAL: memory allocation error in " << name << " (" << code << "[end-entry]";
  throw kMemoryError;
}

// Returns the number of rows of each block, in row order; the counts add up to the rows asked for,
// and no rows give an empty plan. Rows 1..100 with columns 0..99 take 800 bytes each: the first
// block gets 65512 / 800 = 81 rows, the second 8168 / 800 = 10, and the last the remaining 9.
std::vector<int> memory_handling::PlanBlocks(int firstRow, int lastRow, int lastColumn) {
  const std::int64_t rowBytes = (static_cast<std::int64_t>(lastColumn) + 1) * 8;
  if (rowBytes + kBlockOverhead > kBlockLimit) throw kAllocationFailed;  // caller reports
  std::vector<int> plan;
  if (lastRow < firstRow) return plan;
  // One row more than there are. The remainder recomputed after each block counts the real rows
  // only.
  const std::int64_t total = (static_cast<std::int64_t>(lastRow) - firstRow + 2) * rowBytes;
  const auto tenth = static_cast<std::int64_t>(static_cast<double>(total) * 0.1);
  std::int64_t remainder = total;
  int next = firstRow;
  memory_handling counter;
  for (;;) {
    const double k = counter.HalvingCount(static_cast<double>(remainder + kBlockOverhead));
    const std::int64_t power = PowerOfTwo(k);
    const std::int64_t half = PowerOfTwo(k - 1);
    // The last block takes all remaining rows, once they are at most a tenth of the total or half
    // the next power of two no longer holds one row.
    if ((remainder <= tenth && power < kBlockLimit) || half < rowBytes + kBlockOverhead) {
      plan.push_back(lastRow - next + 1);
      break;
    }
    const std::int64_t rows = std::min(half - kBlockOverhead, kBlockLimit) / rowBytes;
    const int n = static_cast<int>(std::clamp<std::int64_t>(rows, 1, lastRow - next + 1));
    plan.push_back(n);
    next += n;
    remainder = (static_cast<std::int64_t>(lastRow) + 1 - next) * rowBytes;
    // The first block can already take every row, because the total counts one too many; stopping
    // here avoids an empty block.
    if (remainder <= 0) break;
  }
  return plan;
}

Matrix memory_handling::matrix(int firstRow, int lastRow, int /*firstColumn*/, int lastColumn, int size) {
  return MakeMatrix(firstRow, lastRow, lastColumn, size, true);
}

Matrix memory_handling::MatrixForOverwrite(int firstRow, int lastRow, int /*firstColumn*/, int lastColumn,
                                           int size) {
  // The values are unset, so the caller must write each cell, column 0 included, before reading
  // it.
  return MakeMatrix(firstRow, lastRow, lastColumn, size, false);
}

Matrix memory_handling::FilledMatrix(int firstRow, int lastRow, int lastColumn, int size, double value,
                                     double column0) {
  Matrix m = MakeMatrix(firstRow, lastRow, lastColumn, size, false);
  // Each call writes only its own row, so the rows can be filled in parallel. Column 0 lies
  // outside the model's 1-based columns and gets its own value.
  ParallelRows(firstRow, lastRow, [&](int r) {
    double* row = m[r];
    row[0] = column0;
    std::fill(row + 1, row + lastColumn + 1, value);
  });
  return m;
}

Matrix memory_handling::MakeMatrix(int firstRow, int lastRow, int lastColumn, int size, bool zeroed) {
  const auto fail = [&](const char* text) {
    AllocationFailure(text, kAllocationFailed, firstRow, lastRow, lastColumn);
  };
  std::vector<int> plan;
  try {
    plan = PlanBlocks(firstRow, lastRow, lastColumn);
  } catch (int) {
    fail("FATAL: too long matrix rows");
  }
  // With rows 11..20 and size 50 there are 51 row pointers, of which only 11..20 are set; the
  // others stay null.
  const int rows = size > 0 ? size : lastRow;
  Matrix m;
  try {
    m.rowArray_.assign(static_cast<std::size_t>(std::max(rows, lastRow)) + 1,
                       nullptr);
  } catch (const std::bad_alloc&) {
    fail("FATAL: memory allocation error 1 in matrix()");
  }
  const std::size_t rowLength = static_cast<std::size_t>(lastColumn) + 1;
  int row = firstRow;
  for (const int n : plan) {
    ValueBlock values = AllocateValues(static_cast<std::size_t>(n) * rowLength, zeroed);
    if (!values) fail("FATAL: memory allocation error 2 in matrix()");
    try {
      m.blocks_.push_back(std::move(values));
    } catch (const std::bad_alloc&) {
      fail("FATAL: memory allocation error 2 in matrix()");
    }
    double* block = m.blocks_.back().get();
    // Rows are contiguous only within a block. In a plan of 81, 10 and 9 rows, row 82 starts a new
    // block, so code must go through the row pointers and not run on from one row into the next.
    for (int i = 0; i < n; ++i) m.rowArray_[static_cast<std::size_t>(row + i)] = block + i * rowLength;
    row += n;
  }
  m.firstRow_ = firstRow;
  m.lastRow_ = lastRow;
  m.lastColumn_ = lastColumn;
  return m;
}

void memory_handling::free_matrix(Matrix& m) { m.reset(); }

Stack memory_handling::matrix3d(int firstRow, int lastRow, int /*firstColumn*/, int lastColumn, int lastLevel,
                                int size) {
  const auto fail = [&](const char* text) {
    AllocationFailure(text, kAllocationFailed, firstRow, lastRow, lastColumn, lastLevel);
  };
  const int rows = size > 0 ? size : lastRow;
  Stack s;
  try {
    s.rowArray_.assign(static_cast<std::size_t>(std::max(rows, lastRow)) + 1, nullptr);
  } catch (const std::bad_alloc&) {
    fail("FATAL: memory allocation error (1) in 3_d_matrix()");
  }
  const std::size_t columns = static_cast<std::size_t>(lastColumn) + 1;
  const std::size_t levels = static_cast<std::size_t>(lastLevel) + 1;
  // One block per row, with the levels of a cell side by side: with levels 0..4, column 3 starts
  // at value 15 of the row's block.
  for (int r = firstRow; r <= lastRow; ++r) {
    try {
      s.columnArrays_.emplace_back(new double*[columns]());
    } catch (const std::bad_alloc&) {
      fail("FATAL: memory allocation error (2) in 3_d_matrix()");
    }
    ValueBlock values = AllocateValues(columns * levels, true);
    if (!values) fail("FATAL: memory allocation error (3) in 3_d_matrix()");
    try {
      s.blocks_.push_back(std::move(values));
    } catch (const std::bad_alloc&) {
      fail("FATAL: memory allocation error (3) in 3_d_matrix()");
    }
    double** columnArray = s.columnArrays_.back().get();
    double* block = s.blocks_.back().get();
    for (std::size_t c = 0; c < columns; ++c) columnArray[c] = block + c * levels;
    s.rowArray_[static_cast<std::size_t>(r)] = columnArray;
  }
  s.firstRow_ = firstRow;
  s.lastRow_ = lastRow;
  s.lastColumn_ = lastColumn;
  s.lastLevel_ = lastLevel;
  return s;
}

void memory_handling::free_matrix3d(Stack& s) { s.reset(); }

std::vector<unsigned char> memory_handling::AllocBytes(std::size_t n, int code) {
  std::vector<unsigned char> buffer;
  try {
    // The bytes are zeroed, and n = 0 gives an empty buffer, not an error.
    buffer.assign(n, 0);
  } catch (const std::bad_alloc&) {
    MemoryError(code);
  }
  return buffer;
}
