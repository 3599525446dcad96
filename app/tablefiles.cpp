#include "app/tablefiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/safeopen.h"
#include "app/statecommit.h"

namespace tablefiles {

namespace {

bool periodic = false;

struct Waiting {
  bool settingUp = false;
  std::vector<std::string> tables;  // the names of the tables whose heads wait
};

Waiting& State() {
  static Waiting waiting;
  return waiting;
}

std::string Temporary(const std::string& path) { return path + std::string(StateCommit::kTemporarySuffix); }

// A table under path that this user may not write (a table of an earlier run
// made read-only): it is not replaced by a rename either.
bool WriteProtected(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

void RemoveWaiting() {
  for (const std::string& table : State().tables) ::unlink(Temporary(table).c_str());
  State().tables.clear();
}

}  // namespace

std::string OpenName(const std::string& path, bool truncating) {
  Waiting& w = State();
  const bool waits = std::find(w.tables.begin(), w.tables.end(), path) != w.tables.end();
  if (!w.settingUp) return path;
  // A link planted under the table's name, or a table there that the user
  // cannot write, is refused as before: the open of the name itself fails
  // (the rename would replace either).
  if (truncating && !waits && (safeopen::IsSymbolicLink(path) || WriteProtected(path))) return path;
  if (truncating && !waits) w.tables.push_back(path);
  return truncating || waits ? Temporary(path) : path;
}

std::string HeadNameTooLong(const std::string& path, int error) {
  if (error != ENAMETOOLONG || StateCommit::TemporaryNameFits(path)) return {};
  const std::size_t limit = StateCommit::NameLimitOf(path);
  const std::size_t length = std::filesystem::path(path).filename().string().size();
  const std::size_t suffix = StateCommit::kTemporarySuffix.size();
  if (length > limit) return {};
  std::ostringstream text;
  text << "a table is started under its name with \"" << StateCommit::kTemporarySuffix
       << "\" appended until the set-up has passed, and its name of " << length << " characters is then "
       << length + suffix << " long, beyond the file system's limit of " << limit
       << " characters of a name: give it a name of at most " << limit - suffix << " characters";
  return text.str();
}

std::string OpenFailure(const std::string& path, int error) {
  std::string reason = HeadNameTooLong(path, error);
  return reason.empty() ? safeopen::FailureText(error) : reason;
}

SetUp::SetUp() {
  RemoveWaiting();
  State().settingUp = true;
}

SetUp::~SetUp() {
  RemoveWaiting();
  State().settingUp = false;
}

bool SetUp::Passed(std::string& failed, int& error) {
  Waiting& w = State();
  w.settingUp = false;
  std::vector<std::string> tables;
  tables.swap(w.tables);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // rename replaces a link under the table's name, never its target.
    if (std::rename(Temporary(tables[i]).c_str(), tables[i].c_str()) == 0) continue;
    error = errno;
    failed = tables[i];
    for (std::size_t k = i; k < tables.size(); ++k) ::unlink(Temporary(tables[k]).c_str());
    return false;
  }
  return true;
}

PeriodicWrite::PeriodicWrite() { periodic = true; }
PeriodicWrite::~PeriodicWrite() { periodic = false; }
bool InPeriodicWrite() { return periodic; }

}  // namespace tablefiles
