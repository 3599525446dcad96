#include "app/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The holder's description is a few lines; more is not read.
constexpr std::size_t kMaxDescription = 4096;

std::string ReadText(int fd) {
  std::string text(kMaxDescription, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock file at path, opened without following a link and without
// blocking on a FIFO; -1 with errno when it cannot be opened.
int OpenLockFile(const std::string& path, RunLock::Use use) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (use == RunLock::Use::kReads) return ::open(path.c_str(), O_RDONLY | kFlags);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  // A file another user's run left: it can be locked, though not written.
  if (fd < 0 && errno == EACCES) return ::open(path.c_str(), O_RDONLY | kFlags);
  return fd;
}

}  // namespace

RunLock::Outcome RunLock::Take(const std::string& path, Use use, const std::string& token,
                               const std::string& description) {
  Release();
  holder_.clear();
  // A run that ends removes its file while it holds the lock: a lock taken on
  // a file that is no longer under the name is taken again on the new one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = OpenLockFile(path, use);
    if (fd < 0) return errno == ELOOP || errno == EISDIR ? Outcome::kNotARegularFile : Outcome::kUnavailable;
    struct stat opened {};
    // A second name of a file (a hard link) would let the run write its
    // description into a file elsewhere.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || (use == Use::kWrites && opened.st_nlink > 1)) {
      ::close(fd);
      return Outcome::kNotARegularFile;
    }
    const std::string text = ReadText(fd);
    if (!token.empty() && text.find(token) != std::string::npos) {
      ::close(fd);
      return Outcome::kHeldByThisRun;
    }
    if (::flock(fd, (use == Use::kWrites ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      holder_ = ReadText(fd);
      ::close(fd);
      // A file system without locks cannot keep two runs apart.
      return held ? Outcome::kHeldByAnother : Outcome::kUnavailable;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !SameFile(named, opened)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    writer_ = use == Use::kWrites && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    if (writer_ && ::ftruncate(fd, 0) == 0) {
      // The description only names the holder; a short write leaves the lock as good.
      [[maybe_unused]] const ssize_t written = ::pwrite(fd, description.data(), description.size(), 0);
    }
    return Outcome::kTaken;
  }
  return Outcome::kUnavailable;
}

bool RunLock::HoldsFileAt(const std::string& path) const {
  struct stat held {}, named {};
  return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(held, named);
}

void RunLock::Release() {
  if (fd_ < 0) return;
  if (writer_ && HoldsFileAt(path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  writer_ = false;
  path_.clear();
}
