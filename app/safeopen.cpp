/*
 * Opens files for writing through one function, OpenForWriting, which chooses the open flags;
 * OpenStream and OutFile wrap its descriptor as a C stream or a C++ stream and pass its errno on
 * to their caller. A second group works on names of the form "<path>.<host>.<pid>.tmp": one
 * function composes them, another takes them apart again to find those whose process has ended,
 * and both use HostPart so that the names match. The rest are questions about files and
 * directories that leave them unchanged.
 */
#include "app/safeopen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/backgroundwrite.h"
#include "app/statecommit.h"

namespace safeopen {

int OpenForWriting(const std::string& path, How how, bool read, int extraFlags) {
  backgroundwrite::WaitFor(path);
  int flags = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags;
  switch (how) {
    case How::kTruncate: flags |= O_TRUNC; break;
    case How::kAppend: flags |= O_APPEND; break;
    case How::kOverwrite: break;
    case How::kCreateAnew:
      // unlink removes a link itself, never its target. Should the name be
      // taken again before the open, O_EXCL refuses it (EEXIST).
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
      flags |= O_EXCL;
      break;
  }
  return ::open(path.c_str(), flags, 0666);
}

CFile OpenStream(const std::string& path, const char* mode) {
  const std::string_view m(mode);
  const bool append = m.starts_with('a');
  if (!append && !m.starts_with('w')) {
    errno = EINVAL;
    return CFile();
  }
  const bool read = m.find('+') != std::string_view::npos;
  // "w" on "a.tmp" gives kCreateAnew and on "a.txt" kTruncate; "a" keeps the contents even of a
  // temporary.
  const How how = append ? How::kAppend : (IsTemporary(path) ? How::kCreateAnew : How::kTruncate);
  const int fd = OpenForWriting(path, how, read);
  if (fd < 0) return CFile();
  // fdopen never truncates, so "w" here only has to agree with the descriptor's access; the
  // emptying was done by the open.
  std::FILE* file = ::fdopen(fd, append ? (read ? "a+" : "a") : (read ? "w+" : "w"));
  if (!file) {
    // close may change errno, and the caller reads the reason of fdopen's failure from it.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return CFile(file);
}

namespace {

int Opened(const std::string& path, How how, int& error) {
  const int fd = OpenForWriting(path, how);
  error = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

// The base is built before buffer_ exists, so it starts without a buffer; rdbuf then attaches it
// and clears the error state that the null buffer had set.
OutFile::OutFile(const std::string& path, How how)
    : std::ostream(nullptr), buffer_(Opened(path, how, openError_), std::ios::out | std::ios::binary) {
  rdbuf(&buffer_);
  if (buffer_.is_open()) return;
  setstate(std::ios::failbit);
  errno = openError_;
}

bool OutFile::Close() {
  if (!buffer_.is_open()) return false;
  flush();
  const bool written = !fail();
  // The buffer is closed first in the expression, so the descriptor is given back even when the
  // flush failed.
  return buffer_.close() != nullptr && written;
}

bool IsTemporary(const std::string& path) { return std::string_view(path).ends_with(StateCommit::kTemporarySuffix); }

namespace {

std::string HostPart() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) return "host";
  std::string part;
  for (const char* c = host.data(); *c && part.size() < 32; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_') part += *c;
  return part.empty() ? "host" : part;
}

bool IsRegularFile(const std::string& path, off_t& size) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  size = named.st_size;
  return true;
}

}  // namespace

std::string ProcessTemporary(const std::string& path) {
  static const std::string token = "." + HostPart() + "." + std::to_string(::getpid());
  return path + token + std::string(StateCommit::kTemporarySuffix);
}

namespace {

// The pid of a process temporary's name part between "<path>.<host>." and
// ".tmp<suffix>", 0 when it is none.
pid_t PidOf(std::string_view name, std::string_view prefix, std::string_view ending) {
  // At least one character must remain between prefix and ending, which front() below relies on.
  if (name.size() <= prefix.size() + ending.size() || !name.starts_with(prefix) || !name.ends_with(ending)) return 0;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
  // Nine digits at most keep the sum within a 32-bit pid_t, and refusing a leading 0 keeps out pid
  // 0, which kill would take as the caller's process group.
  if (digits.size() > 9 || digits.front() == '0') return 0;
  pid_t pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 only probes; EPERM means the process exists under another user, so only ESRCH counts as
// gone.
bool IsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int RemoveDeadTemporaries(const std::string& path, std::string_view suffix) {
  namespace fs = std::filesystem;
  const fs::path named(path);
  const std::string prefix = named.filename().string() + "." + HostPart() + ".";
  const std::string ending = std::string(StateCommit::kTemporarySuffix) + std::string(suffix);
  const fs::path directory = named.has_parent_path() ? named.parent_path() : fs::path(".");
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return 0;
  int removed = 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const pid_t pid = PidOf(name, prefix, ending);
    if (pid <= 0 || pid == ::getpid() || !entry.is_regular_file(error) || !IsGone(pid)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool SameContent(const std::string& a, const std::string& b) {
  off_t sizeA = 0, sizeB = 0;
  if (!IsRegularFile(a, sizeA) || !IsRegularFile(b, sizeB) || sizeA != sizeB) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::array<char, 1 << 16> bufferA{}, bufferB{};
  // A file of 65536 bytes takes two rounds: a full one, then one of 0 bytes that sets eof.
  while (fa && fb) {
    fa.read(bufferA.data(), bufferA.size());
    fb.read(bufferB.data(), bufferB.size());
    const std::streamsize n = fa.gcount();
    if (n != fb.gcount() || std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
  // A read error also ends the loop, but without eof, and so gives false.
  return fa.eof() && fb.eof();
}

int DirectoryRefusal(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "out/a" gives "out", "/a" gives "/" and "a" gives ".".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(directory.c_str(), W_OK | X_OK) == 0) return 0;
  const int error = errno;
  return error == EACCES || error == EPERM || error == EROFS ? error : 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
}

std::string FailureText(int error) {
  if (error == ELOOP) return "the name is a symbolic link, which the run does not write through: remove it";
  return std::strerror(error);
}

}  // namespace safeopen
