// The state a continued run reads (read code 1) lies in several files: the
// storage content file, to which the routing, the soil model, the surface
// routing and the snow model write their sections one after another in the
// tear-down, and the grids and stacks written under their own names (at the
// last step, or at every step with their write code). They are written under
// temporary names and renamed onto their own names only once the last of them
// is complete, so that a run that ends on the way (killed, or a failed write)
// leaves the previous state whole.
//
// Renames one by one are not atomic as a set, so a journal makes the set
// whole: once every process has written all of its files (and they are
// synced to disk), every process lists its renames in its journal
// "Tarnwell_state.journal_<process>" beside the outputs, process 0 last and
// through a temporary name of its own. The appearance of process 0's journal
// is the point from which the new state counts as written; the renames
// follow, then the journals are removed. A run that starts and finds process
// 0's journal completes the renames of every process from the temporary
// files before it reads anything; journals without that of process 0 belong
// to a commit that never reached its point, and only their temporary files
// are removed. After a kill at any point a continued run thus reads the whole
// old or the whole new state, or, when a file is neither the new one under
// its temporary name nor that file under its own (someone moved it), refuses
// the mixed set (kStateSetIncomplete) naming the file. The processes share
// the directory of the outputs (as the stacks written through MPI-IO need):
// process 0 completes the renames of all of them.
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
  // The journal of a process: this name with the process number appended,
  // in the output directory.
  static constexpr std::string_view kJournalName = "Tarnwell_state.journal_";

  StateCommit() = default;
  // The temporary files of a state that never reached the point of its
  // commit (the run failed after some of them were written) are removed; the
  // old state stays. Those of a commit past its point are kept.
  ~StateCommit();
  StateCommit(const StateCommit&) = delete;
  StateCommit& operator=(const StateCommit&) = delete;

  // At the start of a run, before any state is read, on every process: a
  // commit that an earlier run left interrupted in the directory of the state
  // read or in the output directory (nullptr: the working directory) is
  // completed, or refused (kStateSetIncomplete, on every process), and
  // journals that never reached their point are removed with their temporary
  // files. The output directory holds the journals of this run's commit.
  void RecoverInterrupted(diagstream& diag, const std::string* stateDirectory,
                          const std::string* outputDirectory);

  // The name under which the file at path is written now: path with the
  // temporary suffix. The first hand-out of a file that this process writes
  // alone removes what an earlier run that ended on the way left under the
  // temporary name, so that a section appended to it starts a new file.
  std::string Stage(const std::string& path, Writer writer);
  // Whether path has been handed out (and not yet renamed).
  bool IsStaged(const std::string& path) const;

  // A file of the end state could not be written on this process (its FATAL
  // entry is logged): the commit ends the run with the code on every process
  // and keeps the old state. The first code counts.
  void Fail(int code);
  bool Failed() const { return failure_ != 0; }

  // Makes the files handed out the state, on every process together: first
  // every process agrees that all of them are written (else every process
  // removes its temporary files and throws the code of the failure, the old
  // state staying); then the journals, the renames in the order handed out
  // (process 0 renames the files of all processes, every process those it
  // wrote alone) and the removal of the journals. A rename that fails is
  // FATAL (kWriteError) on every process: the new state stays complete under
  // the temporary names the entry gives, with its journal, and the next run
  // in the directory completes it.
  void Commit(diagstream& diag);

 private:
  struct Entry {
    std::string path;
    Writer writer;
  };
  // Whether this process renames (or removes) the file.
  static bool Renames(const Entry& entry);
  static std::string TemporaryPath(const std::string& path);
  std::string JournalPath(int process) const;
  // The files this process renames, and their removal.
  std::vector<const Entry*> OwnEntries() const;
  void RemoveTemporaries();

  std::vector<Entry> staged_;
  int failure_ = 0;
  std::string outputPrefix_;
};
