// Shared files through MPI-IO and the reductions of grids/mpiio.h (MPI programs).
#include "grids/mpiio.h"

#include <mpi.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/errorcodes.h"

namespace mpiio {

namespace {

// MPI counts are ints: large transfers go in pieces of this many values.
constexpr std::size_t kMaxValuesPerCall = std::size_t{1} << 27;

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

std::string ErrorText(int result) {
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  MPI_Error_string(result, text, &length);
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

// Process 0 logs through the diagnostics stream; the others' streams write
// nothing, so they name the failure on the error stream before the abort.
[[noreturn]] void Fail(diagstream* diag, const std::string& what, const std::string& path, const std::string& why,
                       int code) {
  const std::string text = "FATAL: " + what + " " + path + " (" + why + ")";
  *diag << text.c_str() << "[end-entry]";
  if (Rank() != 0) std::fprintf(stderr, "(mpi-rank %2d) %s\n", Rank(), text.c_str());
  throw code;
}

// The file a path names on this process: the full path of its directory
// and its name (the path as given where the directory cannot be resolved).
std::string FileIdentity(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (!realpath(directory.c_str(), resolved)) return "(unresolved) " + path;
  return std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// The processes open a file together. Where the path names another file on
// some of them (each in a working directory of its own with relative paths
// of the state or the outputs), the collective open can wait for ever, so
// they agree first: every process compares the file it means with process
// 0's, and all end together (code) when one of them means another.
void AgreeOnFile(diagstream* diag, const std::string& path, int code) {
  const std::string mine = FileIdentity(path);
  std::string root = mine;
  parallel::BroadcastString(root);
  const int differs = mine != root ? 1 : 0;
  if (parallel::AllReduceMaxInt(differs) == 0) return;
  Fail(diag, "the processes do not open one file as", path,
       "process 0 opens " + root + (differs ? ", process " + std::to_string(Rank()) + " " + mine : std::string()) +
           "; the processes share the files of the state and the outputs: give their directories "
           "(InitialStateDirectory, DefaultOutputDirectory) as absolute paths that every process reaches",
       code);
}

// MPI-IO opens a file by its name and follows a link there. Before a file is
// written, process 0 removes what lies under the name of a temporary, which
// is then created exclusively (by process 0: a name taken again in the
// meantime fails the open), and refuses a symbolic link under any other
// name; all processes end together when it fails. What this leaves: a file
// written in place could be replaced by a link between the check and the
// open, and the other processes open a temporary by the name that process 0
// created, which whoever may replace files in the directory could replace
// in between.
void ClearTheName(diagstream* diag, const std::string& path, bool anew) {
  int error = 0;
  if (Rank() == 0) {
    if (anew && ::unlink(path.c_str()) != 0 && errno != ENOENT) error = errno;
    if (!anew && safeopen::IsSymbolicLink(path)) error = ELOOP;
  }
  error = parallel::BroadcastInt(error);
  if (error != 0) Fail(diag, "error creating", path, safeopen::FailureText(error), kWriteError);
}

template <class T>
MPI_Datatype TypeOf() {
  return sizeof(T) == sizeof(double) ? MPI_DOUBLE : MPI_FLOAT;
}

}  // namespace

struct SharedFile::Impl {
  diagstream* diag;
  std::string path;
  Mode mode;
  MPI_File file = MPI_FILE_NULL;

  int Code() const { return mode == Mode::Read ? kReadError : kWriteError; }

  template <class T>
  void ReadAt(std::int64_t offset, T* values, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(count - done, kMaxValuesPerCall);
      MPI_Status status;
      const int rc = MPI_File_read_at(file, static_cast<MPI_Offset>(offset + done * sizeof(T)), values + done,
                                      static_cast<int>(n), TypeOf<T>(), &status);
      if (rc != MPI_SUCCESS) Fail(diag, "error reading", path, ErrorText(rc), kReadError);
      int got = 0;
      MPI_Get_count(&status, TypeOf<T>(), &got);
      if (got != static_cast<int>(n))
        Fail(diag, "error reading", path,
             "read " + std::to_string(done + std::max(got, 0)) + " of " + std::to_string(count) +
                 " values at byte " + std::to_string(offset),
             kReadError);
      done += n;
    }
  }

  template <class T>
  void WriteAt(std::int64_t offset, const T* values, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(count - done, kMaxValuesPerCall);
      MPI_Status status;
      const int rc = MPI_File_write_at(file, static_cast<MPI_Offset>(offset + done * sizeof(T)),
                                       const_cast<T*>(values + done), static_cast<int>(n), TypeOf<T>(), &status);
      if (rc != MPI_SUCCESS) Fail(diag, "write error", path, ErrorText(rc), kWriteError);
      int put = 0;
      MPI_Get_count(&status, TypeOf<T>(), &put);
      if (put != static_cast<int>(n))
        Fail(diag, "write error", path,
             "wrote " + std::to_string(done + std::max(put, 0)) + " of " + std::to_string(count) + " values",
             kWriteError);
      done += n;
    }
  }
};

SharedFile::SharedFile(diagstream* diag, const std::string& path, Mode mode)
    : impl_(std::make_unique<Impl>(Impl{diag, path, mode})) {
  AgreeOnFile(diag, path, impl_->Code());
  const bool anew = mode == Mode::Write && safeopen::IsTemporary(path);
  if (mode == Mode::Write) ClearTheName(diag, path, anew);
  const int amode = mode == Mode::Read ? MPI_MODE_RDONLY
                                       : (MPI_MODE_CREATE | MPI_MODE_WRONLY | (anew ? MPI_MODE_EXCL : 0));
  const int rc = MPI_File_open(MPI_COMM_WORLD, path.c_str(), amode, MPI_INFO_NULL, &impl_->file);
  if (rc != MPI_SUCCESS) {
    impl_->file = MPI_FILE_NULL;
    Fail(diag, mode == Mode::Read ? "error opening" : "error creating", path, ErrorText(rc), impl_->Code());
  }
}

SharedFile::~SharedFile() {
  if (impl_ && impl_->file != MPI_FILE_NULL) MPI_File_close(&impl_->file);
}

void SharedFile::ReadAt(std::int64_t offset, float* values, std::size_t count) { impl_->ReadAt(offset, values, count); }
void SharedFile::ReadAt(std::int64_t offset, double* values, std::size_t count) {
  impl_->ReadAt(offset, values, count);
}
void SharedFile::WriteAt(std::int64_t offset, const float* values, std::size_t count) {
  impl_->WriteAt(offset, values, count);
}
void SharedFile::WriteAt(std::int64_t offset, const double* values, std::size_t count) {
  impl_->WriteAt(offset, values, count);
}

void SharedFile::SetSize(std::int64_t bytes) {
  const int rc = MPI_File_set_size(impl_->file, static_cast<MPI_Offset>(bytes));
  if (rc != MPI_SUCCESS) Fail(impl_->diag, "write error", impl_->path, ErrorText(rc), kWriteError);
}

void SharedFile::Close() {
  const int rc = MPI_File_close(&impl_->file);
  impl_->file = MPI_FILE_NULL;
  if (rc != MPI_SUCCESS) Fail(impl_->diag, "error closing", impl_->path, ErrorText(rc), impl_->Code());
}

// A failed reduction leaves this process without the others' values: it is
// reported on the error stream and thrown as a read error.
static void CheckCollective(int result, const char* call) {
  if (result == MPI_SUCCESS) return;
  std::fprintf(stderr, "(mpi-rank %2d) FATAL: %s failed (%s)\n", Rank(), call, ErrorText(result).c_str());
  throw kReadError;
}

double AllReduceMaxDouble(double value) {
  double result = value;
  CheckCollective(MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD), "MPI_Allreduce");
  return result;
}

std::vector<long> AllGatherLong(long value) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  std::vector<long> all(static_cast<std::size_t>(size), 0);
  CheckCollective(MPI_Allgather(&value, 1, MPI_LONG, all.data(), 1, MPI_LONG, MPI_COMM_WORLD), "MPI_Allgather");
  return all;
}

}  // namespace mpiio
