#include "app/statecommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/parallel.h"

namespace {

namespace fs = std::filesystem;

// What tells the file a commit wrote from any other under the same name: a
// rename keeps both.
struct FileId {
  unsigned long long inode = 0;
  unsigned long long size = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  return FileId{static_cast<unsigned long long>(s.st_ino), static_cast<unsigned long long>(s.st_size)};
}

std::string DirectoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Flushes a file (or a directory: the names in it) to the disk. A file
// system that cannot sync counts as synced; a failed write-back does not.
bool Sync(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return directory;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  ::close(fd);
  return ok || directory;
}

void SyncDirectoriesOf(const std::vector<std::string>& paths) {
  std::set<std::string> directories;
  for (const std::string& p : paths) directories.insert(DirectoryOf(p));
  for (const std::string& d : directories) Sync(d, true);
}

// ---------------------------------------------------------------- journal

// A journal: a head line, "process <p> of <n>", two lines per file (its
// identity and temporary path, then its own path) and an end line, which a
// complete journal has.
constexpr const char* kJournalHead = "Tarnwell state commit";
constexpr const char* kJournalEnd = "end of journal";

struct JournalEntry {
  FileId id;
  std::string temporary;
  std::string path;
};

struct Journal {
  int process = 0;
  int processes = 1;
  std::vector<JournalEntry> entries;
  bool complete = false;
};

bool WriteJournal(const std::string& path, const Journal& journal) {
  CFile file(path.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "%s\nprocess %d of %d\n", kJournalHead, journal.process, journal.processes);
  for (const JournalEntry& e : journal.entries)
    std::fprintf(file, "%llu %llu %s\n%s\n", e.id.inode, e.id.size, e.temporary.c_str(), e.path.c_str());
  std::fprintf(file, "%s\n", kJournalEnd);
  const bool written = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
  return file.close() && written;
}

// The numbers at the start of text, blank-separated; rest receives what follows them.
bool ReadNumbers(std::string_view text, unsigned long long& first, unsigned long long& second,
                 std::string_view& rest) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, first);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  r = std::from_chars(r.ptr + 1, end, second);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  rest = std::string_view(r.ptr + 1, static_cast<std::size_t>(end - r.ptr - 1));
  return !rest.empty();
}

// What a journal holds; complete only when it was read to its end line.
Journal ReadJournal(const std::string& path) {
  Journal journal;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != kJournalHead) return journal;
  if (!std::getline(in, line) ||
      std::sscanf(line.c_str(), "process %d of %d", &journal.process, &journal.processes) != 2 ||
      journal.processes < 1)
    return journal;
  while (std::getline(in, line)) {
    if (line == kJournalEnd) {
      journal.complete = true;
      break;
    }
    JournalEntry e;
    std::string_view temporary;
    std::string own;
    if (!ReadNumbers(line, e.id.inode, e.id.size, temporary) || !std::getline(in, own) || own.empty()) break;
    e.temporary = std::string(temporary);
    e.path = own;
    journal.entries.push_back(std::move(e));
  }
  return journal;
}

std::string JournalPathIn(const std::string& prefix, int process) {
  std::string path = std::string(StateCommit::kJournalName) + std::to_string(process);
  PrependDirectoryTo(&prefix, path);
  return path;
}

// The journals found under prefix: the process number of each, -1 for one
// that is not a process's (the temporary name of process 0's journal).
std::vector<std::pair<int, std::string>> JournalsIn(const std::string& prefix) {
  // The output directory may end in the start of a name ("out/run1_").
  const fs::path base(JournalPathIn(prefix, 0));
  std::string stem = base.filename().string();
  stem.pop_back();
  std::vector<std::pair<int, std::string>> found;
  std::error_code error;
  const fs::path directory = base.parent_path().empty() ? fs::path(".") : base.parent_path();
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, stem.size(), stem) != 0) continue;
    const std::string number = name.substr(stem.size());
    int process = -1;
    const char* end = number.data() + number.size();
    const auto r = std::from_chars(number.data(), end, process);
    if (number.empty() || r.ec != std::errc() || r.ptr != end) process = -1;
    found.emplace_back(process, (base.parent_path() / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A journal of a commit that never reached its point: the old state stands;
// the new files it lists are removed, if they are still the very files it
// lists.
void DiscardStale(diagstream& diag, const std::string& journalPath) {
  const Journal journal = ReadJournal(journalPath);
  for (const JournalEntry& e : journal.entries)
    if (IdOf(e.temporary) == e.id) std::remove(e.temporary.c_str());
  std::remove(journalPath.c_str());
  diag << "WARNING: the state commit of an earlier run ended before the point of its journals (" << journalPath
       << "): the state before that run stays, its new files are removed" << "[end-entry]";
}

[[nodiscard]] int RefuseMixedState(diagstream& diag, const std::string& journalPath, const std::string& file,
                                   const std::string& reason) {
  diag << "FATAL: the state commit of an earlier run was interrupted (journal " << journalPath
       << ") and cannot be completed: " << file << " " << reason
       << ". The state files are left as they are; restore them, or remove the journals "
       << StateCommit::kJournalName << "* to take them as they are" << "[end-entry]";
  return kStateSetIncomplete;
}

// Completes the commit whose point (process 0's journal) is at journalPath,
// the journals of the other processes beside it. The files are checked first:
// a refusal leaves the directory as it was found.
int CompleteCommit(diagstream& diag, const std::string& prefix, const std::string& journalPath,
                   std::vector<std::string>& handled) {
  const Journal point = ReadJournal(journalPath);
  if (!point.complete) return RefuseMixedState(diag, journalPath, journalPath, "is incomplete or unreadable");
  std::vector<JournalEntry> entries = point.entries;
  std::vector<std::string> journals{journalPath};
  // A process's journal that is gone was removed after its renames.
  for (int p = 1; p < point.processes; ++p) {
    const std::string path = JournalPathIn(prefix, p);
    if (!fs::exists(path)) continue;
    Journal journal = ReadJournal(path);
    if (!journal.complete) return RefuseMixedState(diag, journalPath, path, "is incomplete or unreadable");
    entries.insert(entries.end(), journal.entries.begin(), journal.entries.end());
    journals.push_back(path);
  }
  std::vector<const JournalEntry*> pending;
  for (const JournalEntry& e : entries) {
    if (const std::optional<FileId> id = IdOf(e.temporary)) {
      if (*id != e.id) return RefuseMixedState(diag, journalPath, e.temporary, "is not the file that commit wrote");
      pending.push_back(&e);
    } else if (IdOf(e.path) != e.id) {
      return RefuseMixedState(diag, journalPath, e.path,
                              "is not the file that commit wrote, and its new version " + e.temporary + " is missing");
    }
  }
  std::vector<std::string> renamed;
  for (const JournalEntry* e : pending) {
    if (std::rename(e->temporary.c_str(), e->path.c_str()) != 0)
      return RefuseMixedState(diag, journalPath, e->path,
                              std::string("cannot be replaced by ") + e->temporary + " (" + std::strerror(errno) + ")");
    renamed.push_back(e->path);
  }
  SyncDirectoriesOf(renamed);
  // Process 0's journal goes last: until it is gone the commit is not done.
  for (auto j = journals.rbegin(); j != journals.rend(); ++j) std::remove(j->c_str());
  SyncDirectoriesOf({journalPath});
  handled = journals;
  diag << "WARNING: the state commit of an earlier run was interrupted; it is completed from its journal "
       << journalPath << " (" << renamed.size() << " of " << entries.size()
       << " files renamed now): the state is that of the end of that run" << "[end-entry]";
  return 0;
}

// What RecoverInterrupted does on process 0 for one directory.
int RecoverIn(diagstream& diag, const std::string& prefix) {
  const std::vector<std::pair<int, std::string>> journals = JournalsIn(prefix);
  std::vector<std::string> handled;
  for (const auto& [process, path] : journals)
    if (process == 0)
      if (const int code = CompleteCommit(diag, prefix, path, handled)) return code;
  for (const auto& journal : journals)
    if (std::find(handled.begin(), handled.end(), journal.second) == handled.end()) DiscardStale(diag, journal.second);
  return 0;
}

}  // namespace

StateCommit::~StateCommit() { RemoveTemporaries(); }

std::string StateCommit::TemporaryPath(const std::string& path) { return path + std::string(kTemporarySuffix); }

std::string StateCommit::JournalPath(int process) const { return JournalPathIn(outputPrefix_, process); }

bool StateCommit::Renames(const Entry& entry) {
  return entry.writer == Writer::kThisProcess || parallel::WorldRank() == 0;
}

std::vector<const StateCommit::Entry*> StateCommit::OwnEntries() const {
  std::vector<const Entry*> own;
  for (const Entry& e : staged_)
    if (Renames(e)) own.push_back(&e);
  return own;
}

void StateCommit::RemoveTemporaries() {
  for (const Entry* e : OwnEntries()) std::remove(TemporaryPath(e->path).c_str());
  staged_.clear();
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

void StateCommit::Fail(int code) {
  if (failure_ == 0) failure_ = code;
}

void StateCommit::RecoverInterrupted(diagstream& diag, const std::string* stateDirectory,
                                     const std::string* outputDirectory) {
  outputPrefix_ = outputDirectory ? *outputDirectory : std::string();
  int code = 0;
  if (parallel::WorldRank() == 0) {
    code = RecoverIn(diag, outputPrefix_);
    const std::string statePrefix = stateDirectory ? *stateDirectory : std::string();
    if (code == 0 && statePrefix != outputPrefix_) code = RecoverIn(diag, statePrefix);
  }
  if ((code = parallel::BroadcastInt(code)) != 0) throw code;
}

void StateCommit::Commit(diagstream& diag) {
  const int rank = parallel::WorldRank();
  // Every process has written all of its files once all processes are here.
  int failure = failure_;
  std::vector<JournalEntry> own;
  for (const Entry* e : OwnEntries()) {
    if (failure != 0) break;
    const std::string temporary = TemporaryPath(e->path);
    const std::optional<FileId> id = IdOf(temporary);
    if (!id || !Sync(temporary, false)) {
      diag << "FATAL: the new state file " << temporary << " is " << (id ? "not on the disk" : "missing")
           << ": the state at the end of the run is not saved, the state before it stays" << "[end-entry]";
      failure = kWriteError;
    } else {
      own.push_back({*id, temporary, e->path});
    }
  }
  const auto agreeOn = [&](int code) {
    const int agreed = parallel::AllReduceMaxInt(code);
    if (agreed == 0) return;
    const int process = parallel::AllReduceMaxInt(code != 0 ? rank : -1);
    if (code == 0)
      diag << "FATAL: process " << process << " could not save its part of the state at the end of the run (code "
           << agreed << "): the state is not saved, the state before the run stays" << "[end-entry]";
    if (rank != 0) std::remove(JournalPath(rank).c_str());
    RemoveTemporaries();
    throw agreed;
  };
  agreeOn(failure);
  if (parallel::AllReduceMaxInt(staged_.empty() ? 0 : 1) == 0) return;

  // The journals: every other process's first, then process 0's, through a
  // temporary name so that it appears whole: from then on the new state counts.
  Journal journal{rank, parallel::WorldSize(), own, true};
  int written = 0;
  if (rank != 0 && !WriteJournal(JournalPath(rank), journal)) written = kWriteError;
  agreeOn(written);
  if (rank == 0) {
    const std::string point = JournalPath(0);
    const std::string temporary = TemporaryPath(point);
    if (!WriteJournal(temporary, journal) || std::rename(temporary.c_str(), point.c_str()) != 0) {
      diag << "FATAL: the journal " << point << " of the state commit cannot be written (" << std::strerror(errno)
           << "): the state at the end of the run is not saved, the state before it stays" << "[end-entry]";
      std::remove(temporary.c_str());
      written = kWriteError;
    }
    SyncDirectoriesOf({point});
  }
  if (const int code = parallel::BroadcastInt(written)) {
    if (rank != 0) std::remove(JournalPath(rank).c_str());
    RemoveTemporaries();
    throw code;
  }

  // Past the point: the new files are kept whatever happens.
  staged_.clear();
  int renamed = 0;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < own.size() && renamed == 0; ++i) {
    if (std::rename(own[i].temporary.c_str(), own[i].path.c_str()) == 0) {
      paths.push_back(own[i].path);
      continue;
    }
    diag << "FATAL: the new state file " << own[i].temporary << " cannot be renamed to " << own[i].path << " ("
         << std::strerror(errno) << "). The new state is complete under these names:";
    for (std::size_t k = i; k < own.size(); ++k) diag << " " << own[k].temporary;
    diag << " (journal " << JournalPath(rank) << "); a run started with the same output directory completes the renames"
         << "[end-entry]";
    renamed = kWriteError;
  }
  SyncDirectoriesOf(paths);
  if (const int code = parallel::AllReduceMaxInt(renamed)) {
    const int process = parallel::AllReduceMaxInt(renamed != 0 ? rank : -1);
    if (renamed == 0)
      diag << "FATAL: process " << process << " could not rename its files of the new state (code " << code
           << "); the new state is complete under the temporary names with the journals " << kJournalName
           << "*, and a run started with the same output directory completes the renames" << "[end-entry]";
    throw code;
  }
  if (rank != 0) std::remove(JournalPath(rank).c_str());
  parallel::Barrier();
  if (rank == 0) {
    std::remove(JournalPath(0).c_str());
    SyncDirectoriesOf({JournalPath(0)});
  }
}
