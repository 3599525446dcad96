// Test hook, loaded into a program with LD_PRELOAD: the process ends by
// SIGKILL, as a batch system or a crash would end it, when it opens for
// writing a file whose path contains the text of KILL_AT_OPEN: before the
// file is opened, or just after it (the file then exists, empty or
// truncated) when KILL_AT_OPEN_AFTER is "1". Without KILL_AT_OPEN it only
// passes the calls on.
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = std::FILE* (*)(const char*, const char*);

bool Targeted(const char* path, const char* mode) {
  const char* text = std::getenv("KILL_AT_OPEN");
  const bool writes = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a'));
  return text && *text && path && writes && std::strstr(path, text);
}

std::FILE* Open(const char* symbol, const char* path, const char* mode) {
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, symbol));
  const bool targeted = Targeted(path, mode);
  const char* after = std::getenv("KILL_AT_OPEN_AFTER");
  const bool afterOpen = after && std::strcmp(after, "1") == 0;
  if (targeted && !afterOpen) std::raise(SIGKILL);
  std::FILE* file = real(path, mode);
  if (targeted && afterOpen) std::raise(SIGKILL);
  return file;
}

}  // namespace

extern "C" std::FILE* fopen(const char* path, const char* mode) { return Open("fopen", path, mode); }
extern "C" std::FILE* fopen64(const char* path, const char* mode) { return Open("fopen64", path, mode); }
