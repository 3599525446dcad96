// The tables of a run written as the run goes.
//
// The tables a set-up starts (statistics, discharge and point tables, the
// routing's tables) get their heads under "<name>.tmp" while the set-up runs,
// and are renamed onto their names once it has passed. A set-up refused after
// its tables were started thus leaves the tables of an earlier run in the
// directory as they were, and removes its own heads.
//
// The tables are written on one thread (process 0's set-up, then its steps);
// the names waiting for the rename are this process's.
#pragma once

#include <string>

namespace tablefiles {

// The name to open a table under: while a set-up runs, a table started anew
// (truncating) is written under "<path>.tmp", which is remembered; a table
// whose head waits so is appended to there too. Otherwise path itself (also
// for a symbolic link under path and for a table there that the user cannot
// write, which the caller's open then refuses as it would without the set-up).
std::string OpenName(const std::string& path, bool truncating);

// Why a table could not be opened under the name OpenName gave for path
// (errno error) when its name fits the file system but not with the suffix
// of its temporary: the limit and the longest name that does; else empty.
std::string HeadNameTooLong(const std::string& path, int error);

// The reason of a failed open of a table for the FATAL entry: that of
// HeadNameTooLong, else that of safeopen::FailureText.
std::string OpenFailure(const std::string& path, int error);

// For a table whose own FATAL entry names no reason: an entry with the reason
// of HeadNameTooLong, when there is one.
template <class Log>
void LogHeadNameTooLong(Log& log, const std::string& path, int error) {
  const std::string reason = HeadNameTooLong(path, error);
  if (!reason.empty()) log << "FATAL: " << path << ": " << reason << "[end-entry]";
}

// The set-up of one control file. Without Passed, its end removes every head
// it waits with (a set-up refused); heads left by an earlier one are removed
// when a new one starts.
class SetUp {
 public:
  SetUp();
  ~SetUp();
  SetUp(const SetUp&) = delete;
  SetUp& operator=(const SetUp&) = delete;

  // Renames every waiting head onto its table's name; from then on tables are
  // written under their names. False when a rename failed: failed then names
  // the table and error holds errno (the heads not renamed are removed).
  bool Passed(std::string& failed, int& error);
};

// The rows of the finished steps written out at the log interval, so that a
// run ended abruptly (killed, or with its MPI launcher) loses no more than
// the rows since. These writes log their entries as every table write does,
// but leave the Ctrl-C handler in place (it only sets the command word), so
// that no Ctrl-C of the many steps that write is lost.
class PeriodicWrite {
 public:
  PeriodicWrite();
  ~PeriodicWrite();
  PeriodicWrite(const PeriodicWrite&) = delete;
  PeriodicWrite& operator=(const PeriodicWrite&) = delete;
};
// Whether a table write is one of a PeriodicWrite, which leaves SIGINT as it is.
bool InPeriodicWrite();

}  // namespace tablefiles
