// The state a continued run reads (read code 1) lies in several files: the
// storage content file, to which the routing, the soil model, the surface
// routing and the snow model write their sections one after another in the
// tear-down, and the state grids and stacks written at the last step. They are
// written under temporary names and renamed onto their own names only once the
// last of them is complete, so that a run that ends on the way (killed, or a
// failed write) leaves the previous state whole: a continued run then finds
// either the complete old state or the complete new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class diagstream;

class StateCommit {
 public:
  // Who writes a file: one process alone (its own storage content file,
  // "<name>_<process>"), or one file for all processes (grids written by
  // process 0, binary stacks written by all processes through MPI-IO).
  enum class Writer { kThisProcess, kAllProcesses };

  // Appended to the name of every file of the new state until it is renamed.
  static constexpr std::string_view kTemporarySuffix = ".tmp";

  StateCommit() = default;
  // The temporary files of a state that was never committed (the run failed
  // after some of them were written) are removed; the old state stays.
  ~StateCommit();
  StateCommit(const StateCommit&) = delete;
  StateCommit& operator=(const StateCommit&) = delete;

  // The name under which the file at path is written now: path with the
  // temporary suffix. The first hand-out of a file that this process writes
  // alone removes what an earlier run that ended on the way left under the
  // temporary name, so that a section appended to it starts a new file.
  std::string Stage(const std::string& path, Writer writer);
  // Whether path has been handed out (and not yet renamed).
  bool IsStaged(const std::string& path) const;
  // Renames every file handed out onto its own name, in the order handed
  // out. Several processes first meet at a barrier, so that no file is
  // renamed before every process has written all of its own; process 0 then
  // renames the files of all processes, every process the files it wrote
  // alone. A file handed out but never created (its writer reported why) is
  // skipped; any other rename that fails is FATAL (kWriteError).
  void Commit(diagstream& diag);

 private:
  struct Entry {
    std::string path;
    Writer writer;
  };
  // Whether this process renames (or removes) the file.
  static bool Renames(const Entry& entry);
  static std::string TemporaryPath(const std::string& path);

  std::vector<Entry> staged_;
};
