// Opening a file for writing without following a symbolic link at its name.
// Anyone who may write into a directory could otherwise plant a link there
// under the name of a file a run writes, and have the run empty and rewrite
// the file it points to, or create a file where a dangling link points.
#pragma once

#include <sys/types.h>

#include <string>

namespace nofollow {

// Opens name with flags (O_WRONLY or O_RDWR and any others; O_CREAT and
// O_EXCL are taken care of here): an existing file as it is, never through a
// link at its name (O_NOFOLLOW), a missing one created with O_CREAT|O_EXCL
// and mode, so that a link planted meanwhile is not followed either. Returns
// the descriptor (close-on-exec), or -1 with errno (ELOOP: the name is a
// link, see IsLink).
int OpenForWriting(const std::string& name, int flags, mode_t mode);

// Whether name itself is a symbolic link (dangling or not).
bool IsLink(const std::string& name);

}  // namespace nofollow
