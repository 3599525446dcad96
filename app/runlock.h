// The lock of a run on a directory, an advisory lock (flock) on the file
// "<directory>Tarnwell_run.lock": two runs that write into one output
// directory would mix their tables and their state, and a run must not
// complete or discard the state commit of another run that goes on.
//
// The run that writes into the directory holds the lock alone and writes who
// it is into the file (a token that tells its processes from any other run,
// the host, the process id, the control file and the start), so that a
// second run can name it; it removes the file at its end. A run that only
// reads its state from a directory shares the lock with other readers while
// it reads. The lock goes with the process: a killed run leaves the file,
// but not the lock, and the next run takes it.
#pragma once

#include <string>
#include <string_view>

class RunLock {
 public:
  enum class Use { kWrites, kReads };
  enum class Outcome {
    kTaken,           // this object holds the lock
    kHeldByThisRun,   // the file names this run's token: another process of the run holds it
    kHeldByAnother,   // another run holds it; holder() tells what the file says of it
    kUnavailable,     // no lock file can be made here (no such directory, no permission, read-only)
    kNotARegularFile  // the lock's name is taken by a directory, a FIFO, a link or a device, or (a writer's)
                      // by a file with more than one name (a hard link)
  };

  // Appended to the output directory (which may end in the start of a name).
  static constexpr std::string_view kFileName = "Tarnwell_run.lock";

  RunLock() = default;
  ~RunLock() { Release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Tries to take the lock at path without waiting. A writer writes
  // description, which holds token, into the file; a lock whose file already
  // holds token belongs to this run. A reader takes an existing file only.
  Outcome Take(const std::string& path, Use use, const std::string& token, const std::string& description);
  bool Held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // What the lock file said when another run held it.
  const std::string& holder() const { return holder_; }
  // Whether the file at path is the one this lock holds (the same file
  // reached under another name).
  bool HoldsFileAt(const std::string& path) const;
  // The writer removes the file while it still holds the lock; then the lock goes.
  void Release();

 private:
  int fd_ = -1;
  bool writer_ = false;
  std::string path_;
  std::string holder_;
};
