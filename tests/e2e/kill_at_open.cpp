// Test hook, loaded into a program with LD_PRELOAD: the process ends by
// SIGKILL, as a batch system or a crash would end it, at a chosen point of
// its writing. Without its variables it only passes the calls on.
//   KILL_AT_OPEN=text: when it opens for writing a file whose path contains
//     text: before the file is opened, or just after it (the file then
//     exists, empty or truncated) when KILL_AT_OPEN_AFTER is "1"; with
//     KILL_AT_OPEN_COUNT=n at the n-th such opening (the first by default).
//   KILL_AT_RENAME=k: at the k-th rename of the process (counting from 1):
//     before it is done, or just after it when KILL_AT_RENAME_AFTER is "1".
//   FAIL_AT_RENAME=k: the k-th rename fails (EIO) instead.
//   FAIL_WRITES_TO=text: every write into a file whose path contains text
//     fails (ENOSPC), as on a full disk, whichever call writes it (write,
//     pwrite, pwritev: the MPI-IO libraries use the positioned ones).
//   KILL_AT_RENAME_OF=text[,text...]: only renames of a path that contains one
//     of the texts count (for both), so that the renames of grids that reach
//     their names as soon as they are written do not shift the count.
//   STOP_AT_OPEN=text: at the first opening for writing of a file whose path
//     contains text, the process writes its process id into the file named
//     by STOP_NOTE and stops itself (SIGSTOP) until it gets SIGCONT.
// The openings counted are those of fopen and of open(2) (the program opens
// the files it writes with open and wraps the descriptor).
// KILL_RANK=p confines them to process p of an MPI job (the launcher
// itself, which has no process number, is left alone); without it they act
// in a process without MPI, and in process 0 of an MPI job.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenFunction = std::FILE* (*)(const char*, const char*);
using OpenDescriptorFunction = int (*)(const char*, int, ...);
using RenameFunction = int (*)(const char*, const char*);
using RenameAtFunction = int (*)(int, const char*, int, const char*);

long Number(const char* name, long otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

bool Set(const char* name) {
  const char* text = std::getenv(name);
  return text && std::strcmp(text, "1") == 0;
}

// The process number given by the MPI launcher (Open MPI, MPICH), -1 without one.
bool ChosenProcess() {
  long rank = Number("OMPI_COMM_WORLD_RANK", -1);
  if (rank < 0) rank = Number("PMI_RANK", -1);
  const long chosen = Number("KILL_RANK", -1);
  return chosen < 0 ? rank <= 0 : rank == chosen;
}

bool Targeted(const char* path, const char* mode) {
  static std::atomic<long> openings{0};
  const char* text = std::getenv("KILL_AT_OPEN");
  const bool writes = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a'));
  if (!text || !*text || !path || !writes || !std::strstr(path, text) || !ChosenProcess()) return false;
  return ++openings == Number("KILL_AT_OPEN_COUNT", 1);
}

void StopIfTargeted(const char* path, const char* mode) {
  static std::atomic<bool> stopped{false};
  const char* text = std::getenv("STOP_AT_OPEN");
  const char* note = std::getenv("STOP_NOTE");
  const bool writes = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a'));
  if (!text || !*text || !note || !path || !writes || !std::strstr(path, text) || !ChosenProcess() ||
      stopped.exchange(true))
    return;
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "fopen"));
  if (std::FILE* f = real(note, "w")) {
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    std::fclose(f);
  }
  std::raise(SIGSTOP);
}

// mode: "w" for any opening for writing, as fopen's modes tell it.
template <class RealOpen>
auto Opened(const char* path, const char* mode, RealOpen&& open) {
  StopIfTargeted(path, mode);
  const bool targeted = Targeted(path, mode);
  const bool afterOpen = Set("KILL_AT_OPEN_AFTER");
  if (targeted && !afterOpen) std::raise(SIGKILL);
  auto file = open();
  if (targeted && afterOpen) std::raise(SIGKILL);
  return file;
}

std::FILE* Open(const char* symbol, const char* path, const char* mode) {
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  return Opened(path, mode, [&] { return real(path, mode); });
}

int OpenDescriptor(const char* symbol, const char* path, int flags, mode_t permissions) {
  const auto real = reinterpret_cast<OpenDescriptorFunction>(dlsym(RTLD_NEXT, symbol));
  return Opened(path, (flags & O_ACCMODE) == O_RDONLY ? "r" : "w", [&] { return real(path, flags, permissions); });
}

// The permissions argument of open, present when the file may be created.
mode_t Permissions(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

bool Counted(const char* from) {
  const char* texts = std::getenv("KILL_AT_RENAME_OF");
  if (!texts || !*texts) return true;
  const std::string list(texts), path(from ? from : "");
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string text = list.substr(start, comma - start);
    if (!text.empty() && path.find(text) != std::string::npos) return true;
    start = comma + 1;
  }
  return false;
}

// What a rename of from does: 0 go on, 1 kill before it, 2 kill after it, 3 fail.
int RenameAction(const char* from) {
  static std::atomic<long> renames{0};
  if (!ChosenProcess() || !Counted(from)) return 0;
  const long k = ++renames;
  if (k == Number("FAIL_AT_RENAME", 0)) return 3;
  if (k != Number("KILL_AT_RENAME", 0)) return 0;
  return Set("KILL_AT_RENAME_AFTER") ? 2 : 1;
}

template <class Rename>
int Renamed(const char* from, Rename&& rename) {
  const int action = RenameAction(from);
  if (action == 1) std::raise(SIGKILL);
  if (action == 3) {
    errno = EIO;
    return -1;
  }
  const int result = rename();
  if (action == 2) std::raise(SIGKILL);
  return result;
}

// Whether a write into the file open as fd is to fail.
bool WriteFails(int fd) {
  const char* text = std::getenv("FAIL_WRITES_TO");
  if (!text || !*text || !ChosenProcess()) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strstr(target, text) != nullptr;
}

template <class Function>
Function Real(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

template <class Write>
ssize_t Written(int fd, Write&& write) {
  if (WriteFails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return write();
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t count) {
  static const auto real = Real<ssize_t (*)(int, const void*, std::size_t)>("write");
  return Written(fd, [&] { return real(fd, data, count); });
}

extern "C" ssize_t pwrite(int fd, const void* data, std::size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  return Written(fd, [&] { return real(fd, data, count, offset); });
}

extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
  return Written(fd, [&] { return real(fd, data, count, offset); });
}

extern "C" ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  return Written(fd, [&] { return real(fd, pieces, count, offset); });
}

extern "C" ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
  return Written(fd, [&] { return real(fd, pieces, count, offset); });
}

extern "C" std::FILE* fopen(const char* path, const char* mode) { return Open("fopen", path, mode); }
extern "C" std::FILE* fopen64(const char* path, const char* mode) { return Open("fopen64", path, mode); }

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = Permissions(flags, arguments);
  va_end(arguments);
  return OpenDescriptor("open", path, flags, permissions);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = Permissions(flags, arguments);
  va_end(arguments);
  return OpenDescriptor("open64", path, flags, permissions);
}

extern "C" int rename(const char* from, const char* to) {
  const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  return Renamed(from, [&] { return real(from, to); });
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  const auto real = reinterpret_cast<RenameAtFunction>(dlsym(RTLD_NEXT, "renameat"));
  return Renamed(from, [&] { return real(fromDirectory, from, toDirectory, to); });
}
