// Shared files and reductions of grids/mpiio.h for the one process of the
// programs without MPI: positioned POSIX reads and writes.
#include "grids/mpiio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"

namespace mpiio {

namespace {

// The code goes out as a thrown int after the log entry is ended, so a caller never gets control
// back from a failed step.
[[noreturn]] void Fail(diagstream* diag, const std::string& what, const std::string& path, const std::string& why,
                       int code) {
  *diag << ("FATAL: " + what + " " + path + " (" + why + ")").c_str() << "[end-entry]";
  throw code;
}

}  // namespace

// Built by brace initialization in the constructor, so diag, path and mode must stay the first
// members in this order.
struct SharedFile::Impl {
  diagstream* diag;
  std::string path;
  Mode mode;
  // -1 means no open file; the destructor closes only a descriptor that is 0 or more.
  int fd = -1;

  int Code() const { return mode == Mode::Read ? kReadError : kWriteError; }

  // pread may return less than asked, so the loop goes on behind what has arrived: of 10 bytes at
  // offset 100, a first call giving 6 leaves 4 to read at 106. A request of 0 bytes makes no call.
  void ReadBytes(std::int64_t offset, void* data, std::size_t bytes) {
    auto* out = static_cast<char*>(data);
    for (std::size_t done = 0; done < bytes;) {
      const ssize_t n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(diag, "error reading", path, std::strerror(errno), kReadError);
      // 0 is the end of the file; without this exit the loop would repeat the same read for ever.
      if (n == 0)
        Fail(diag, "error reading", path,
             "read " + std::to_string(done) + " of " + std::to_string(bytes) + " bytes at byte " +
                 std::to_string(offset),
             kReadError);
      done += static_cast<std::size_t>(n);
    }
  }

  void WriteBytes(std::int64_t offset, const void* data, std::size_t bytes) {
    const auto* in = static_cast<const char*>(data);
    for (std::size_t done = 0; done < bytes;) {
      const ssize_t n = ::pwrite(fd, in + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, hence the fixed text, and ends here since retrying might
      // never advance.
      if (n <= 0) Fail(diag, "write error", path, n < 0 ? std::strerror(errno) : "nothing written", kWriteError);
      done += static_cast<std::size_t>(n);
    }
  }
};

SharedFile::SharedFile(diagstream* diag, const std::string& path, Mode mode)
    : impl_(std::make_unique<Impl>(Impl{diag, path, mode})) {
  const safeopen::How how = safeopen::IsTemporary(path) ? safeopen::How::kCreateAnew : safeopen::How::kOverwrite;
  impl_->fd = mode == Mode::Read ? ::open(path.c_str(), O_RDONLY) : safeopen::OpenForWriting(path, how);
  if (impl_->fd < 0)
    Fail(diag, mode == Mode::Read ? "error opening" : "error creating", path, safeopen::FailureText(errno),
         impl_->Code());
}

SharedFile::~SharedFile() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

// The offset counts bytes, the count values: 3 floats are 12 bytes.
void SharedFile::ReadAt(std::int64_t offset, float* values, std::size_t count) {
  impl_->ReadBytes(offset, values, count * sizeof(float));
}
void SharedFile::ReadAt(std::int64_t offset, double* values, std::size_t count) {
  impl_->ReadBytes(offset, values, count * sizeof(double));
}
void SharedFile::WriteAt(std::int64_t offset, const float* values, std::size_t count) {
  impl_->WriteBytes(offset, values, count * sizeof(float));
}
void SharedFile::WriteAt(std::int64_t offset, const double* values, std::size_t count) {
  impl_->WriteBytes(offset, values, count * sizeof(double));
}

// ftruncate cuts a longer file and extends a shorter one with zero bytes.
void SharedFile::SetSize(std::int64_t bytes) {
  if (::ftruncate(impl_->fd, static_cast<off_t>(bytes)) != 0)
    Fail(impl_->diag, "write error", impl_->path, std::strerror(errno), kWriteError);
}

void SharedFile::Close() {
  const int rc = ::close(impl_->fd);
  // Cleared before the result is checked: when Fail throws, the destructor must not close the same
  // number again.
  impl_->fd = -1;
  if (rc != 0) Fail(impl_->diag, "error closing", impl_->path, std::strerror(errno), impl_->Code());
}

double AllReduceMaxDouble(double value) { return value; }
// One entry per process, so a single one here.
std::vector<long> AllGatherLong(long value) { return {value}; }

}  // namespace mpiio
