// Shared files through MPI-IO and the reductions of grids/mpiio.h (MPI programs).
#include "grids/mpiio.h"

#include <mpi.h>

#include <fcntl.h>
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

// A failed MPI call of an agreement leaves this process without the others'
// word: it is reported on the error stream and thrown with the code.
void CheckAgreement(int result, const char* call, int code) {
  if (result == MPI_SUCCESS) return;
  std::fprintf(stderr, "(mpi-rank %2d) FATAL: %s failed (%s)\n", Rank(), call, ErrorText(result).c_str());
  throw code;
}

// A step that each process takes on its own and the processes then go on
// together from (a collective call of the file). A process whose open, read
// or write failed must not go on into the collective alone: the others would
// wait there for ever (Open MPI's collective open does) or end without its
// reason. So every process states its outcome before the collective, and
// when one failed, all end with the code: process 0 logs the failure of the
// lowest failing process, and a failing process other than 0 also names its
// own on the error stream.
struct Outcome {
  bool failed = false;
  std::string what, why;  // of the failure: "error creating", "Read-only file system"
};

void AgreeOnOutcome(diagstream* diag, const std::string& path, const Outcome& mine, int code) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int rank = Rank();
  int first = mine.failed ? rank : size;
  CheckAgreement(MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD), "MPI_Allreduce", code);
  if (first == size) return;
  std::string text = mine.what + '\n' + mine.why;
  int length = static_cast<int>(text.size());
  CheckAgreement(MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD), "MPI_Bcast", code);
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  if (length > 0) CheckAgreement(MPI_Bcast(text.data(), length, MPI_CHAR, first, MPI_COMM_WORLD), "MPI_Bcast", code);
  const std::size_t cut = std::min(text.find('\n'), text.size());
  const std::string what = text.substr(0, cut), why = cut < text.size() ? text.substr(cut + 1) : std::string();
  const std::string where = size > 1 ? " on process " + std::to_string(first) : std::string();
  const std::string entry = "FATAL: " + what + " " + path + where + " (" + why + ")";
  *diag << entry.c_str() << "[end-entry]";
  if (rank != 0 && mine.failed) {
    const std::string own = "FATAL: " + mine.what + " " + path + " (" + mine.why + ")";
    std::fprintf(stderr, "(mpi-rank %2d) %s\n", rank, own.c_str());
  }
  throw code;
}

// The failure of this process's own open of path, as the collective open
// would meet it: a file to read opened for reading, one to write opened for
// writing without following a link (which process 0 has created by then).
Outcome OwnOpen(const std::string& path, SharedFile::Mode mode) {
  const bool read = mode == SharedFile::Mode::Read;
  const int fd = ::open(path.c_str(), (read ? O_RDONLY : O_WRONLY | O_NOFOLLOW) | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return {true, read ? "error opening" : "error creating", safeopen::FailureText(errno)};
}

// MPI-IO opens a file by its name and follows a link there. Before a file is
// written, process 0 creates it by itself: a temporary anew (what lies under
// its name removed, then created exclusively: a name taken again in the
// meantime fails), any other file only where its name is no symbolic link.
// Then every process opens it on its own, and all end together when one of
// them cannot; the collective open follows. What this leaves: a file written
// in place could be replaced by a link between the check and the open, and
// the other processes open a temporary by the name that process 0 created,
// which whoever may replace files in the directory could replace in between.
void PrepareTheName(diagstream* diag, const std::string& path, bool anew) {
  Outcome created;
  if (Rank() == 0) {
    const int fd = safeopen::OpenForWriting(path, anew ? safeopen::How::kCreateAnew : safeopen::How::kOverwrite);
    if (fd < 0)
      created = {true, "error creating", safeopen::FailureText(errno)};
    else
      ::close(fd);
  }
  AgreeOnOutcome(diag, path, created, kWriteError);
}

template <class T>
MPI_Datatype TypeOf() {
  return sizeof(T) == sizeof(double) ? MPI_DOUBLE : MPI_FLOAT;
}

}  // namespace

struct SharedFile::Impl {
  Impl(diagstream* d, const std::string& p, Mode m) : diag(d), path(p), mode(m) {}

  diagstream* diag;
  std::string path;
  Mode mode;
  MPI_File file = MPI_FILE_NULL;
  // The first failed read or write of this process: the transfers after it
  // are skipped, and the next collective call of the file (SetSize, Close)
  // agrees on it first.
  Outcome pending;
  // Set when every process ended with the same failure of this file: only
  // then may the destructor close it (collectively) while the failure unwinds.
  bool agreedFailure = false;

  int Code() const { return mode == Mode::Read ? kReadError : kWriteError; }

  void Record(const char* what, std::string why) {
    if (!pending.failed) pending = {true, what, std::move(why)};
  }

  // Agrees on the outcome of this process's step; on a failure anywhere
  // every process throws code.
  void Agree(const Outcome& mine, int code) {
    try {
      AgreeOnOutcome(diag, path, mine, code);
    } catch (int) {
      agreedFailure = true;
      throw;
    }
  }

  // A collective call's result agreed on by all processes.
  void AgreeOnCall(int rc, const char* what, int code) {
    Agree(rc == MPI_SUCCESS ? Outcome{} : Outcome{true, what, ErrorText(rc)}, code);
  }

  template <class T>
  void ReadAt(std::int64_t offset, T* values, std::size_t count) {
    for (std::size_t done = 0; done < count && !pending.failed;) {
      const std::size_t n = std::min(count - done, kMaxValuesPerCall);
      MPI_Status status;
      const int rc = MPI_File_read_at(file, static_cast<MPI_Offset>(offset + done * sizeof(T)), values + done,
                                      static_cast<int>(n), TypeOf<T>(), &status);
      if (rc != MPI_SUCCESS) {
        Record("error reading", ErrorText(rc));
        return;
      }
      int got = 0;
      MPI_Get_count(&status, TypeOf<T>(), &got);
      if (got != static_cast<int>(n)) {
        Record("error reading", "read " + std::to_string(done + std::max(got, 0)) + " of " + std::to_string(count) +
                                    " values at byte " + std::to_string(offset));
        return;
      }
      done += n;
    }
  }

  template <class T>
  void WriteAt(std::int64_t offset, const T* values, std::size_t count) {
    for (std::size_t done = 0; done < count && !pending.failed;) {
      const std::size_t n = std::min(count - done, kMaxValuesPerCall);
      MPI_Status status;
      const int rc = MPI_File_write_at(file, static_cast<MPI_Offset>(offset + done * sizeof(T)),
                                       const_cast<T*>(values + done), static_cast<int>(n), TypeOf<T>(), &status);
      if (rc != MPI_SUCCESS) {
        Record("write error", ErrorText(rc));
        return;
      }
      int put = 0;
      MPI_Get_count(&status, TypeOf<T>(), &put);
      if (put != static_cast<int>(n)) {
        Record("write error",
               "wrote " + std::to_string(done + std::max(put, 0)) + " of " + std::to_string(count) + " values");
        return;
      }
      done += n;
    }
  }
};

SharedFile::SharedFile(diagstream* diag, const std::string& path, Mode mode)
    : impl_(std::make_unique<Impl>(diag, path, mode)) {
  const int code = impl_->Code();
  AgreeOnFile(diag, path, code);
  if (mode == Mode::Write) PrepareTheName(diag, path, safeopen::IsTemporary(path));
  AgreeOnOutcome(diag, path, OwnOpen(path, mode), code);
  // The file to write exists now (process 0 created it).
  const int amode = mode == Mode::Read ? MPI_MODE_RDONLY : MPI_MODE_WRONLY;
  const int rc = MPI_File_open(MPI_COMM_WORLD, path.c_str(), amode, MPI_INFO_NULL, &impl_->file);
  if (rc != MPI_SUCCESS) impl_->file = MPI_FILE_NULL;
  AgreeOnOutcome(diag, path,
                 rc == MPI_SUCCESS ? Outcome{} : Outcome{true, mode == Mode::Read ? "error opening" : "error creating",
                                                         ErrorText(rc)},
                 code);
}

// A file still open here is left to the end of the process (which a failure
// ends) unless every process failed at the same call of it: a collective close
// by this process alone would wait for the others for ever.
SharedFile::~SharedFile() {
  if (impl_ && impl_->file != MPI_FILE_NULL && impl_->agreedFailure) MPI_File_close(&impl_->file);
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
  impl_->Agree(impl_->pending, impl_->Code());
  const int rc = MPI_File_set_size(impl_->file, static_cast<MPI_Offset>(bytes));
  impl_->AgreeOnCall(rc, "write error", kWriteError);
}

void SharedFile::Close() {
  impl_->Agree(impl_->pending, impl_->Code());
  const int rc = MPI_File_close(&impl_->file);
  impl_->file = MPI_FILE_NULL;
  impl_->AgreeOnCall(rc, "error closing", impl_->Code());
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
