// Opening the files a run writes without writing through a link planted under
// their names. Anyone who can write into an output directory that several
// users share can put a symbolic link under a name the run writes; a run that
// followed it would replace a file elsewhere. So:
//  - a temporary of the run (a name ending in ".tmp", the suffix under which
//    the run writes a file before renaming it onto its name) is created anew:
//    whatever is under the name (a stale temporary, a link) is removed and the
//    file is created exclusively, never opened through a name someone made;
//  - any other file is created, truncated or appended to only when its name
//    is no symbolic link (O_NOFOLLOW): a link there is refused.
#pragma once

#include <ext/stdio_filebuf.h>

#include <ostream>
#include <string>
#include <string_view>

#include "app/cfile.h"

namespace safeopen {

enum class How {
  kTruncate,    // created or cut to nothing, written in place
  kOverwrite,   // created or written over in place, its old contents kept until the writer cuts them
  kAppend,      // created or written at its end
  kCreateAnew,  // removed when there, then created exclusively
};

// A descriptor of path opened for writing (and reading, with read), close on
// exec, with the further open flags extraFlags (O_NONBLOCK, O_NOCTTY); -1 with
// errno when it cannot be opened. A symbolic link under the name of a file
// written in place, dangling or not, fails with ELOOP.
int OpenForWriting(const std::string& path, How how, bool read = false, int extraFlags = 0);

// A stream for fopen's modes "w", "a" and "w+", "a+" (a "b" or "t" in them
// makes no difference here): "w" of a temporary creates it anew. An empty
// CFile with errno set when it cannot be opened; a mode that reads only is
// refused (EINVAL).
CFile OpenStream(const std::string& path, const char* mode);

// An output stream on a file opened by OpenForWriting; it fails at once (its
// failbit set, errno that of the open) when the file cannot be opened.
class OutFile : public std::ostream {
 public:
  OutFile(const std::string& path, How how);
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Flushes and closes; false when a write or the close failed.
  bool Close();

 private:
  int openError_ = 0;  // set before buffer_ takes the descriptor
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

// Whether path names a temporary of the run.
bool IsTemporary(const std::string& path);

// The temporary of path that only this process writes: "<path>.<host>.<pid>.tmp"
// (the host name cut to 32 characters of letters, digits, "-" and "_"). Runs
// that write one file beside the inputs they share each write their own
// temporary and rename it onto the name, so that none removes or renames
// another's.
std::string ProcessTemporary(const std::string& path);

// Removes what processes of this host that are no longer alive left of
// path's own temporaries: the files "<path>.<host>.<pid>.tmp<suffix>" (a
// suffix ".nc" for netCDF) of another pid than this process's, for which
// kill(pid, 0) finds no process. Those of a live process, of another host and
// anything not a file are kept. The number of files removed.
int RemoveDeadTemporaries(const std::string& path, std::string_view suffix = {});

// Whether the regular files a and b hold the same bytes (false when either
// is no regular file or cannot be read).
bool SameContent(const std::string& a, const std::string& b);

// Why the directory of path refuses new files of this process: 0 when it
// takes them (or is missing, which the open then reports), else EACCES,
// EPERM or EROFS.
int DirectoryRefusal(const std::string& path);

// Whether a symbolic link lies under the name (lstat), for files that a
// library creates and opens by name itself.
bool IsSymbolicLink(const std::string& path);

// The reason of a failed open for the FATAL entry: the system's text, and for
// a symbolic link under the name, that the run does not write through it.
std::string FailureText(int error);

}  // namespace safeopen
