#include "app/nofollow.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nofollow {

int OpenForWriting(const std::string& name, int flags, mode_t mode) {
  const int open = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC;
  // A file made or removed by another process between the two calls: the
  // next round opens what is there then.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    int fd = ::open(name.c_str(), open);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name.c_str(), open | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool IsLink(const std::string& name) {
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace nofollow
