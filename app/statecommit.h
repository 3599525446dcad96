// The state a continued run reads (read code 1) lies in several files: the
// storage content file, to which the routing, the soil model, the surface
// routing and the snow model write their sections one after another in the
// tear-down, and the soil model's state grids and stacks written under their
// own names (at the last step, or at every step or day by their write codes;
// their owner marks them, every other grid reaches its name when it is
// written). They are written under temporary names and renamed onto their own
// names only once the last of them is complete, so that a run that ends on
// the way (killed, or a failed write) leaves the previous state whole.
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
//
// A journal is read as any input file (a regular file, lines of bounded
// length, a process count within the run's). It names the files by their
// names within its own directory, so that a run in any working directory
// completes it, and it acts on files of that directory only (whatever
// directory an older journal wrote in front of a name), each by its own name
// and its temporary name "<name>.tmp": anything else is refused
// (kStateSetIncomplete) before a file is touched, since anyone who can write
// into the directory can write a journal. A refusal never advises removing
// the journal of a commit past its point: it is the only record of the set. A file of the state that lies in another directory than the
// journals is written in place, with a WARNING.
//
// The run holds the lock of its output directory (app/runlock.h) from before
// it looks at any journal to its end, and the shared lock of the directory
// of the state it reads while it reads it: it never completes or discards
// the commit of another run that goes on.
//
// Every storage content file of the commit ends with the section
// "[state_commit]": the commit's token (the same in every file of one
// commit, a checksum of the whole state), the date of the run's last step,
// the number of its processes and, in process 0's file, the size and
// checksum of every grid and stack of the commit and the checksum of the file
// each replaced under its name. Each process renames its storage content file
// first, so a commit killed on its way and continued without its journals
// leaves the new mark beside grids of the new commit or of the one before. A
// continued run checks its state set against the mark (CheckStateSet): a
// grid or stack equal to the file its commit replaced, or a storage content
// file of another commit, is refused naming it; a grid or stack of any other
// content was changed after the commit (a state updated from observations)
// and is read as it stands, with a WARNING naming it. A state of an older
// build without the section is not checked; a mark of an older build without
// the replaced files takes every changed grid with a WARNING.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/date.h"

class diagstream;
class RunLock;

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

  StateCommit();
  // The temporary files of a state that never reached the point of its
  // commit (the run failed after some of them were written) are removed; the
  // old state stays. Those of a commit past its point are kept.
  ~StateCommit();
  StateCommit(const StateCommit&) = delete;
  StateCommit& operator=(const StateCommit&) = delete;

  // At the start of a run, before any state is read, on every process: the
  // run takes the lock of its output directory (nullptr: the working
  // directory), which another run that goes on there refuses
  // (kOutputDirectoryInUse, on every process; the lock file names that run;
  // controlFile names this one), and process 0 the shared lock of the
  // directory of the state read, which a run that writes there refuses. Then a
  // commit that an earlier run left interrupted in either directory is
  // completed, or refused (kStateSetIncomplete, on every process), and
  // journals that never reached their point are removed with their temporary
  // files. The output directory holds the journals of this run's commit.
  void RecoverInterrupted(diagstream& diag, const std::string* stateDirectory,
                          const std::string* outputDirectory, const std::string& controlFile = {});
  // The state has been read: the shared lock of its directory goes.
  void StateRead();

  // The name under which the file at path is written now: path with the
  // temporary suffix, or path itself for a file outside the directory of the
  // journals (logged as a WARNING on diag, once). The first hand-out of a file
  // that this process writes alone removes what an earlier run that ended on
  // the way left under the temporary name, so that a section appended to it
  // starts a new file.
  std::string Stage(const std::string& path, Writer writer, diagstream* diag = nullptr);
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
  // state staying); then the journals, the renames (every process its own
  // storage content file first, then process 0 the files of all processes in
  // the order handed out) and the removal of the journals. A rename that fails is
  // FATAL (kWriteError) on every process: the new state stays complete under
  // the temporary names the entry gives, with its journal, and the next run
  // in the directory completes it.
  void Commit(diagstream& diag);

  // The step at whose end the state is saved: the date the commit marks.
  void StepDone(const Date& step) { lastStep_ = step; }

  // The head of the section that marks a storage content file as one of a commit.
  static constexpr std::string_view kMarkSection = "[state_commit]";
  // What the section of a state's first storage content file says.
  struct StateMark {
    bool marked = false;  // false: a state of an older build, not checked
    bool dated = false;   // the run that wrote it ran a step
    Date lastStep;
    std::string token;
  };
  // At the set-up of a continued run, on one process: the first storage
  // content file of the state, and the path of process p's file by pathOf.
  // When it is marked, every grid and stack it lists that stands beside it
  // has the size and checksum the commit wrote or, changed after the commit,
  // a content other than that of the file the commit replaced (a WARNING
  // names it), and the files of the commit's other processes that stand
  // there carry its token; else FATAL (kStorageContentMismatch) naming every
  // file that is not of that commit. A section that cannot be read is
  // refused alike.
  static StateMark CheckStateSet(diagstream& diag, const std::string& firstFile,
                                 const std::function<std::string(int)>& pathOf);

  // Whether the temporary name of path stays within the file system's limit
  // of the length of a name (255 characters on most).
  static bool TemporaryNameFits(const std::string& path);
  // That limit for the directory of path.
  static std::size_t NameLimitOf(const std::string& path);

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
  // Appends the section of the commit to the files this process writes
  // alone: 0, or the code of a failure (logged).
  int MarkFiles(diagstream& diag) const;
  // The locks of RecoverInterrupted, on every process.
  void LockOutputDirectory(diagstream& diag, const std::string& controlFile);
  // This process's attempt at the lock at path: 0, or the code of its refusal (logged).
  int TakeOutputLock(diagstream& diag, const std::string& path, const std::string& description);
  int LockStateDirectory(diagstream& diag, const std::string& statePrefix);

  std::vector<Entry> staged_;
  std::vector<std::string> inPlace_;  // files of the state outside the journals' directory, warned of
  int failure_ = 0;
  std::string outputPrefix_;
  std::string runToken_;  // tells this run's lock files from another run's
  Date lastStep_{};  // year 0: no step ran
  std::unique_ptr<RunLock> outputLock_, stateLock_;
};
