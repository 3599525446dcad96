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
// KILL_RANK=p confines them to process p of an MPI job (the launcher
// itself, which has no process number, is left alone); without it they act
// in a process without MPI, and in process 0 of an MPI job.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = std::FILE* (*)(const char*, const char*);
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

std::FILE* Open(const char* symbol, const char* path, const char* mode) {
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  const bool targeted = Targeted(path, mode);
  const bool afterOpen = Set("KILL_AT_OPEN_AFTER");
  if (targeted && !afterOpen) std::raise(SIGKILL);
  std::FILE* file = real(path, mode);
  if (targeted && afterOpen) std::raise(SIGKILL);
  return file;
}

// What a rename does: 0 go on, 1 kill before it, 2 kill after it, 3 fail.
int RenameAction() {
  static std::atomic<long> renames{0};
  if (!ChosenProcess()) return 0;
  const long k = ++renames;
  if (k == Number("FAIL_AT_RENAME", 0)) return 3;
  if (k != Number("KILL_AT_RENAME", 0)) return 0;
  return Set("KILL_AT_RENAME_AFTER") ? 2 : 1;
}

template <class Rename>
int Renamed(Rename&& rename) {
  const int action = RenameAction();
  if (action == 1) std::raise(SIGKILL);
  if (action == 3) {
    errno = EIO;
    return -1;
  }
  const int result = rename();
  if (action == 2) std::raise(SIGKILL);
  return result;
}

}  // namespace

extern "C" std::FILE* fopen(const char* path, const char* mode) { return Open("fopen", path, mode); }
extern "C" std::FILE* fopen64(const char* path, const char* mode) { return Open("fopen64", path, mode); }

extern "C" int rename(const char* from, const char* to) {
  const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  return Renamed([&] { return real(from, to); });
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  const auto real = reinterpret_cast<RenameAtFunction>(dlsym(RTLD_NEXT, "renameat"));
  return Renamed([&] { return real(fromDirectory, from, toDirectory, to); });
}
