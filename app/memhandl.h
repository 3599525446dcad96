// Root of the model objects: the log pointer, the object's name, and the
// 1-based matrices and stacks in which every grid of the program lives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class diagstream;

// Storage of grid values from malloc/calloc: a zeroed block of many pages
// comes from the system as zero pages, touched only where it is written.
struct FreeValues {
  void operator()(double* p) const noexcept;
};
using ValueBlock = std::unique_ptr<double[], FreeValues>;

// A 1-based matrix of doubles addressed as m[row][column]. The row array has
// entries 0..size; rows outside firstRow..lastRow are null. Rows lie in one
// or more contiguous blocks; within a block row r+1 follows row r directly.
// Owns its storage; grids handed to the table of named grids are views
// (double**) of a Matrix owned elsewhere.
class Matrix {
 public:
  Matrix() = default;
  Matrix(Matrix&&) noexcept = default;
  Matrix& operator=(Matrix&&) noexcept = default;
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  double* operator[](long row) const { return rowArray_[static_cast<std::size_t>(row)]; }
  // The row array, for code that works on plain double** views.
  double** data() { return rowArray_.empty() ? nullptr : rowArray_.data(); }
  double* const* data() const { return rowArray_.empty() ? nullptr : rowArray_.data(); }
  explicit operator bool() const { return !rowArray_.empty(); }
  int firstRow() const { return firstRow_; }
  int lastRow() const { return lastRow_; }
  int lastColumn() const { return lastColumn_; }
  int size() const { return static_cast<int>(rowArray_.size()) - 1; }
  std::size_t blockCount() const { return blocks_.size(); }
  void reset() { *this = Matrix(); }

 private:
  friend class memory_handling;
  std::vector<double*> rowArray_;
  std::vector<ValueBlock> blocks_;
  int firstRow_ = 0, lastRow_ = -1, lastColumn_ = -1;
};

// A 1-based stack addressed as s[row][column][level], levels 0..lastLevel.
// Each row holds one zeroed block of (lastColumn+1)*(lastLevel+1) values and a
// column array whose entry c points to block + c*(lastLevel+1).
class Stack {
 public:
  Stack() = default;
  Stack(Stack&&) noexcept = default;
  Stack& operator=(Stack&&) noexcept = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  double** operator[](long row) const { return rowArray_[static_cast<std::size_t>(row)]; }
  double*** data() { return rowArray_.empty() ? nullptr : rowArray_.data(); }
  explicit operator bool() const { return !rowArray_.empty(); }
  int firstRow() const { return firstRow_; }
  int lastRow() const { return lastRow_; }
  int lastColumn() const { return lastColumn_; }
  int lastLevel() const { return lastLevel_; }
  void reset() { *this = Stack(); }

 private:
  friend class memory_handling;
  std::vector<double**> rowArray_;
  std::vector<std::unique_ptr<double*[]>> columnArrays_;
  std::vector<ValueBlock> blocks_;
  int firstRow_ = 0, lastRow_ = -1, lastColumn_ = -1, lastLevel_ = 0;
};

class memory_handling {
 public:
  memory_handling() = default;
  virtual ~memory_handling() = default;
  memory_handling(const memory_handling&) = delete;
  memory_handling& operator=(const memory_handling&) = delete;

  // Zeroed matrix of rows firstRow..lastRow and columns 0..lastColumn, with a
  // row array of size+1 entries (size <= 0: lastRow). Throws 1 on failure.
  virtual Matrix matrix(int firstRow, int lastRow, int firstColumn, int lastColumn, int size);
  // The same matrix with its values left unset, for a grid whose every value
  // (column 0 included) is written before it is read.
  Matrix MatrixForOverwrite(int firstRow, int lastRow, int firstColumn, int lastColumn, int size);
  // A matrix whose columns 1..lastColumn hold value and whose column 0 holds
  // column0, filled in one pass over the rows on the OpenMP threads.
  Matrix FilledMatrix(int firstRow, int lastRow, int lastColumn, int size, double value, double column0 = 0);
  virtual void free_matrix(Matrix& m);
  // Zeroed stack of levels 0..lastLevel. Throws 1 on failure.
  virtual Stack matrix3d(int firstRow, int lastRow, int firstColumn, int lastColumn, int lastLevel, int size);
  virtual void free_matrix3d(Stack& s);
  // A zeroed buffer of n bytes; MemoryError(code) when it cannot be had.
  virtual std::vector<unsigned char> AllocBytes(std::size_t n, int code);
  // Logs "FATAL: memory allocation error in <name> (<code>" and throws 81.
  [[noreturn]] virtual void MemoryError(int code);
  // Number of halvings until x <= 1 (smallest k with 2^k >= x).
  virtual double HalvingCount(double x);

  // Block plan of a matrix: the number of rows of each block, in order.
  static std::vector<int> PlanBlocks(int firstRow, int lastRow, int lastColumn);
  const std::string& GetName() const { return name; }

 protected:
  // Logs text and what could not be had (the rows, columns and levels asked
  // for, their size in MiB and this object's name), then throws code.
  [[noreturn]] void AllocationFailure(const char* text, int code, int firstRow, int lastRow, int lastColumn,
                                      int lastLevel = -1);
  Matrix MakeMatrix(int firstRow, int lastRow, int lastColumn, int size, bool zeroed);

 public:
  int initialized = 0;
  diagstream* diag = nullptr;
  std::string name;
};
