// Files that every process reads or writes at its own offsets, and the few
// reductions the grid and set-up code needs besides the exchange layer. The
// MPI programs link mpiio_mpi.cpp (MPI-IO); the programs without MPI link
// mpiio_serial.cpp, which does the same with positioned POSIX file calls for
// the one process. No MPI header is needed to use them.
//
// Every result is checked: a failed open, read, write, resize or close logs a
// FATAL entry naming the file and throws 19 (reading) or 18 (writing). A read
// that returns fewer values than asked for is a failure too. With MPI, the
// processes agree on the outcome before each collective call (the open, the
// resize, the close), so that a failure of one process ends every one of
// them with its code: a failed read or write is thus reported at the next
// resize or close, and the transfers after it are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class diagstream;

namespace mpiio {

// A binary file opened by every process together (collective open and close).
class SharedFile {
 public:
  enum class Mode { Read, Write };
  // Write creates a temporary of the run anew (see app/safeopen.h); any
  // other file is created when it does not exist and refused when its name
  // is a symbolic link, and its old contents stay until SetSize cuts them.
  SharedFile(diagstream* diag, const std::string& path, Mode mode);
  // Closes a file still open (after an error) without checking.
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // count values at byte offset, each process on its own (explicit offset).
  void ReadAt(std::int64_t offset, float* values, std::size_t count);
  void ReadAt(std::int64_t offset, double* values, std::size_t count);
  void WriteAt(std::int64_t offset, const float* values, std::size_t count);
  void WriteAt(std::int64_t offset, const double* values, std::size_t count);
  // Collective: the file gets exactly this many bytes.
  void SetSize(std::int64_t bytes);
  // Collective and checked.
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Largest value over all processes, on every process.
double AllReduceMaxDouble(double value);
// Every process's value, indexed by process number, on every process.
std::vector<long> AllGatherLong(long value);

}  // namespace mpiio
