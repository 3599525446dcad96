#include "app/statecommit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"

StateCommit::~StateCommit() {
  for (const Entry& e : staged_)
    if (Renames(e)) std::remove(TemporaryPath(e.path).c_str());
}

std::string StateCommit::TemporaryPath(const std::string& path) { return path + std::string(kTemporarySuffix); }

bool StateCommit::Renames(const Entry& entry) {
  return entry.writer == Writer::kThisProcess || parallel::WorldRank() == 0;
}

bool StateCommit::IsStaged(const std::string& path) const {
  return std::any_of(staged_.begin(), staged_.end(), [&](const Entry& e) { return e.path == path; });
}

std::string StateCommit::Stage(const std::string& path, Writer writer) {
  if (!IsStaged(path)) {
    // A file of all processes is truncated by its writer; one that another
    // process may already have opened must not be removed here.
    if (writer == Writer::kThisProcess) std::remove(TemporaryPath(path).c_str());
    staged_.push_back({path, writer});
  }
  return TemporaryPath(path);
}

void StateCommit::Commit(diagstream& diag) {
  parallel::Barrier();
  for (const Entry& e : staged_) {
    if (!Renames(e)) continue;
    const std::string temporary = TemporaryPath(e.path);
    if (std::rename(temporary.c_str(), e.path.c_str()) != 0) {
      const int error = errno;
      // A writer that could not create its file has reported it and left
      // the file as it was.
      if (error == ENOENT) continue;
      diag << "FATAL: the new state file " << temporary << " cannot be renamed to " << e.path << " ("
           << std::strerror(error) << ")" << "[end-entry]";
      throw kWriteError;
    }
  }
  staged_.clear();
}
