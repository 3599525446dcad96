#include "app/statecommit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <optional>
#include <random>
#include <set>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/inputfile.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/runlock.h"
#include "app/safeopen.h"
#include "app/statesection.h"

namespace {

namespace fs = std::filesystem;

// What tells the file a commit wrote from any other under the same name: a
// rename keeps both. A link is no such file, whatever it points to.
struct FileId {
  unsigned long long inode = 0;
  unsigned long long size = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  return FileId{static_cast<unsigned long long>(s.st_ino), static_cast<unsigned long long>(s.st_size)};
}

std::string DirectoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Whether two paths name one directory.
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

std::string PathIn(const std::string& prefix, std::string_view name) {
  std::string path(name);
  PrependDirectoryTo(&prefix, path);
  return path;
}

// ---------------------------------------------------------------- journal

// A journal: a head line, "process <p> of <n>", two lines per file (its
// identity, checksum and temporary name, then its own name) and an end line,
// which a complete journal has. The names are those within the journal's own
// directory, so that a run in any working directory completes the commit
// (a journal of an older build holds paths as the run that wrote it saw
// them: their last names are taken in the journal's directory alike). The
// identity (inode and size) tells the file the commit wrote in place; the
// checksum tells it in a copy of the directory (cp -r, a backup), where
// every file has another inode. A journal of an older build has the head
// line without checksums and entries of identity and temporary name alone.
constexpr const char* kJournalHead = "Tarnwell state commit with checksums";
constexpr const char* kOlderJournalHead = "Tarnwell state commit";
constexpr const char* kJournalEnd = "end of journal";
// Far more files than a commit lists (one per entry of the grid table and the
// storage content file): a journal that says more is no journal of a run.
constexpr std::size_t kMaxJournalEntries = 4 * static_cast<std::size_t>(kGridTableSize);

// The last name of a path: how a journal names a file of its directory.
std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

struct JournalEntry {
  FileId id;
  std::string checksum;  // of the file's bytes, in hex; empty in a journal of an older build
  std::string temporary;
  std::string path;
};

std::optional<std::uint64_t> ChecksumOf(const std::string& path);
std::string Hex(std::uint64_t value);

// Whether the file at path is the one the entry lists: the very file (its
// identity), or a copy of it (its size and checksum).
bool IsListedFile(const std::string& path, const JournalEntry& e) {
  const std::optional<FileId> id = IdOf(path);
  if (!id) return false;
  if (*id == e.id) return true;
  if (e.checksum.empty() || id->size != e.id.size) return false;
  const std::optional<std::uint64_t> checksum = ChecksumOf(path);
  return checksum && Hex(*checksum) == e.checksum;
}

struct Journal {
  std::string path;
  int named = -1;  // the process number of its name; -1: the temporary name of process 0's
  int process = 0;
  int processes = 1;
  std::vector<JournalEntry> entries;
  bool complete = false;
};

bool WriteJournal(const std::string& path, const Journal& journal) {
  CFile file = safeopen::OpenStream(path, "w");
  if (!file) return false;
  std::fprintf(file, "%s\nprocess %d of %d\n", kJournalHead, journal.process, journal.processes);
  for (const JournalEntry& e : journal.entries)
    std::fprintf(file, "%llu %llu %s %s\n%s\n", e.id.inode, e.id.size, e.checksum.c_str(),
                 NameOf(e.temporary).c_str(), NameOf(e.path).c_str());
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

// "process <p> of <n>".
bool ReadProcessLine(std::string_view line, int& process, int& processes) {
  constexpr std::string_view kWord = "process ", kOf = " of ";
  if (line.substr(0, kWord.size()) != kWord) return false;
  const char* end = line.data() + line.size();
  auto r = std::from_chars(line.data() + kWord.size(), end, process);
  const std::string_view rest(r.ptr, static_cast<std::size_t>(end - r.ptr));
  if (r.ec != std::errc() || rest.substr(0, kOf.size()) != kOf) return false;
  r = std::from_chars(r.ptr + kOf.size(), end, processes);
  return r.ec == std::errc() && r.ptr == end;
}

[[noreturn]] void RefuseJournal(diagstream& diag, const std::string& path, const std::string& reason) {
  diag << "FATAL: " << path << " is no journal of a state commit of this run's directory: " << reason
       << ". No file is renamed or removed; remove it if no run of yours left it" << "[end-entry]";
  throw kStateSetIncomplete;
}

// The journal file at path opened for reading: a regular file (a FIFO is
// refused, and opened without blocking should it replace the file meanwhile).
CFile OpenJournal(diagstream& diag, const std::string& path) {
  if (!inputfile::RequireRegularFile(diag, path, kStateSetIncomplete)) return CFile();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat s {};
  if (fd >= 0 && (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode))) {
    ::close(fd);
    RefuseJournal(diag, path, "it is not a regular file");
  }
  CFile file(fd >= 0 ? ::fdopen(fd, "r") : nullptr);
  if (fd >= 0 && !file) ::close(fd);
  return file;
}

// Why a journal entry (as written) may not be acted on, empty when it may: it
// names a file by its own name and its temporary name "<name>.tmp", and
// neither a journal nor the run's lock. Whatever directory an older journal
// wrote in front of the names, the file is taken in the journal's own
// directory: a journal acts on nothing else.
std::string EntryRefusal(const JournalEntry& e) {
  if (e.temporary != e.path + std::string(StateCommit::kTemporarySuffix))
    return "its temporary name is not its own name with \"" + std::string(StateCommit::kTemporarySuffix) + "\"";
  const std::string name = NameOf(e.path);
  if (name.empty() || name == "." || name == "..") return "it names no file";
  if (name.find(StateCommit::kJournalName) != std::string::npos || name.find(RunLock::kFileName) != std::string::npos)
    return "it names a journal or the lock of a run";
  return {};
}

// The path of a file named in the journal at journalPath.
std::string InJournalDirectory(const std::string& journalPath, const std::string& written) {
  return (fs::path(DirectoryOf(journalPath)) / NameOf(written)).string();
}

// What the journal at path holds, checked as an input file; complete only
// when it was read to its end line (a journal cut short, as a kill while it
// was written leaves it, is taken as far as it goes). named: the number its
// name gives (JournalsIn). A journal that is no file, has a line beyond the bound, names
// another process or more processes than the run has, or an entry that
// EntryRefusal refuses, is refused (kStateSetIncomplete) naming it.
Journal ReadJournal(diagstream& diag, const std::string& path, int named, int runProcesses) {
  Journal journal;
  journal.path = path;
  journal.named = named;
  const int process = std::max(named, 0);
  CFile file = OpenJournal(diag, path);
  if (!file) return journal;
  std::string line;
  long number = 0;
  const auto next = [&] {
    if (!ReadLineWithFeed(file, line)) return false;
    ++number;
    if (LineTooLong(line)) RefuseJournal(diag, path, inputfile::LineTooLongText(path, number));
    if (line.back() == '\n') line.pop_back();
    return true;
  };
  if (!next() || (line != kJournalHead && line != kOlderJournalHead)) return journal;
  const bool withChecksums = line == kJournalHead;
  if (!next() || !ReadProcessLine(line, journal.process, journal.processes)) return journal;
  if (journal.process != process || journal.processes < 1 || journal.process >= journal.processes)
    RefuseJournal(diag, path, "it says \"" + line + "\", its name process " + std::to_string(process));
  if (journal.processes > runProcesses) {
    // The journal of a commit of more processes: only a run of as many completes it.
    diag << "FATAL: " << path << ": it says \"" << line << "\", and this run has " << runProcesses << " process"
         << (runProcesses == 1 ? "" : "es") << ": the journal of an interrupted state commit of " << journal.processes
         << " processes, which only a run of as many completes; no file is renamed or removed" << "[end-entry]";
    throw kStateSetIncomplete;
  }
  while (next()) {
    if (line == kJournalEnd) {
      journal.complete = true;
      break;
    }
    JournalEntry e;
    std::string_view temporary;
    if (!ReadNumbers(line, e.id.inode, e.id.size, temporary)) break;
    if (withChecksums) {
      const std::size_t blank = temporary.find(' ');
      if (blank == std::string_view::npos || blank == 0) break;
      e.checksum = std::string(temporary.substr(0, blank));
      temporary.remove_prefix(blank + 1);
      if (temporary.empty()) break;
    }
    e.temporary = std::string(temporary);
    if (!next() || line.empty()) break;
    e.path = line;
    if (const std::string why = EntryRefusal(e); !why.empty())
      RefuseJournal(diag, path,
                    "its entry " + e.path + " (temporary name " + e.temporary + ") may not be renamed: " + why);
    e.path = InJournalDirectory(path, e.path);
    e.temporary = InJournalDirectory(path, e.temporary);
    if (journal.entries.size() == kMaxJournalEntries)
      RefuseJournal(diag, path, "it lists more than " + std::to_string(kMaxJournalEntries) + " files");
    journal.entries.push_back(std::move(e));
  }
  return journal;
}

// The journals under prefix (the output directory may end in the start of a
// name, "out/run1_"), by the process number of their names: process 0's
// under its temporary name too. Other names are not a commit's and stay.
std::vector<std::pair<int, std::string>> JournalsIn(const std::string& prefix) {
  const fs::path base(PathIn(prefix, StateCommit::kJournalName));
  const std::string stem = base.filename().string();
  const std::string pointTemporary = "0" + std::string(StateCommit::kTemporarySuffix);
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
    const bool numbered = !number.empty() && r.ec == std::errc() && r.ptr == end && process >= 0 &&
                          number == std::to_string(process);
    if (!numbered && number != pointTemporary) continue;
    found.emplace_back(numbered ? process : -1, (base.parent_path() / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A journal of a commit that never reached its point: the old state stands;
// the new files it lists are removed, if they are still the very files it
// lists.
void DiscardStale(diagstream& diag, const Journal& journal) {
  for (const JournalEntry& e : journal.entries)
    if (IsListedFile(e.temporary, e)) std::remove(e.temporary.c_str());
  std::remove(journal.path.c_str());
  diag << "WARNING: the state commit of an earlier run ended before the point of its journals (" << journal.path
       << "): the state before that run stays, its new files are removed" << "[end-entry]";
}

[[noreturn]] void RefuseMixedState(diagstream& diag, const std::string& journalPath, const std::string& file,
                                   const std::string& reason) {
  diag << "FATAL: the state commit of an earlier run was interrupted (journal " << journalPath
       << ") and cannot be completed: " << file << " " << reason
       << ". The state files and the journals are left as they are: the journals hold the only record of "
          "which files form the new state, so keep them; put the file named back (from a copy of the state "
          "directory), and the next run completes the commit, or continue from a copy of another whole state"
       << "[end-entry]";
  throw kStateSetIncomplete;
}

// Completes the commit whose point is process 0's journal, the journals of
// the other processes found beside it (one that is gone was removed after its
// renames). The files are checked first: a refusal leaves the directory as it
// was found.
void CompleteCommit(diagstream& diag, const Journal& point, const std::vector<const Journal*>& others) {
  if (!point.complete) RefuseMixedState(diag, point.path, point.path, "is incomplete or unreadable");
  std::vector<JournalEntry> entries = point.entries;
  std::vector<std::string> journals{point.path};
  for (const Journal* journal : others) {
    if (!journal->complete) RefuseMixedState(diag, point.path, journal->path, "is incomplete or unreadable");
    entries.insert(entries.end(), journal->entries.begin(), journal->entries.end());
    journals.push_back(journal->path);
  }
  std::vector<const JournalEntry*> pending;
  for (const JournalEntry& e : entries) {
    if (IdOf(e.temporary)) {
      if (!IsListedFile(e.temporary, e))
        RefuseMixedState(diag, point.path, e.temporary, "is not the file that commit wrote");
      pending.push_back(&e);
    } else if (!IsListedFile(e.path, e)) {
      RefuseMixedState(diag, point.path, e.path,
                       "is not the file that commit wrote, and its new version " + e.temporary + " is missing");
    }
  }
  std::vector<std::string> renamed;
  for (const JournalEntry* e : pending) {
    if (std::rename(e->temporary.c_str(), e->path.c_str()) != 0)
      RefuseMixedState(diag, point.path, e->path,
                       std::string("cannot be replaced by ") + e->temporary + " (" + std::strerror(errno) + ")");
    renamed.push_back(e->path);
  }
  SyncDirectoriesOf(renamed);
  // Process 0's journal goes last: until it is gone the commit is not done.
  for (auto j = journals.rbegin(); j != journals.rend(); ++j) std::remove(j->c_str());
  SyncDirectoriesOf({point.path});
  diag << "WARNING: the state commit of an earlier run was interrupted; it is completed from its journal "
       << point.path << " (" << renamed.size() << " of " << entries.size()
       << " files renamed now): the state is that of the end of that run" << "[end-entry]";
}

// What RecoverInterrupted does on process 0 for one directory: every journal
// is read and checked before any file is touched.
void RecoverIn(diagstream& diag, const std::string& prefix) {
  std::vector<Journal> journals;
  for (const auto& [named, path] : JournalsIn(prefix))
    journals.push_back(ReadJournal(diag, path, named, parallel::WorldSize()));
  const auto point = std::find_if(journals.begin(), journals.end(), [](const Journal& j) { return j.named == 0; });
  std::vector<const Journal*> completed;
  if (point != journals.end()) {
    for (const Journal& j : journals)
      if (j.named > 0 && j.named < point->processes) completed.push_back(&j);
    CompleteCommit(diag, *point, completed);
    completed.push_back(&*point);
  }
  for (const Journal& j : journals)
    if (std::find(completed.begin(), completed.end(), &j) == completed.end()) DiscardStale(diag, j);
}

// ---------------------------------------------------------------- marks

// A checksum of the bytes of a file (64-bit FNV-1a over 8-byte words, the
// tail byte by byte); nullopt when it cannot be read.
std::optional<std::uint64_t> ChecksumOf(const std::string& path) {
  CFile file(path.c_str(), "rb");
  if (!file) return std::nullopt;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::vector<unsigned char> buffer(1 << 20);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, buffer.data() + k, 8);
      hash = (hash ^ word) * kPrime;
    }
    for (; k < n; ++k) hash = (hash ^ buffer[k]) * kPrime;
  }
  if (std::ferror(file)) return std::nullopt;
  return hash;
}

std::string Hex(std::uint64_t value) {
  char text[17] = "";
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// What a mark lists for a file that did not stand under its name.
constexpr std::string_view kNoFile = "-";

// The checksum of the file that the commit replaces at path: the file of the
// commit before (or what a user made of it), "-" when there is none.
std::string ReplacedChecksum(const std::string& path) {
  if (!IdOf(path)) return std::string(kNoFile);
  const std::optional<std::uint64_t> checksum = ChecksumOf(path);
  return checksum ? Hex(*checksum) : std::string(kNoFile);
}

std::string DateText(const Date& d) {
  char text[48] = "";
  std::snprintf(text, sizeof text, "%04d-%02d-%02d hour %d", d.year, d.month, d.day, d.hour);
  return text;
}

// A grid or stack of a commit, as process 0's mark lists it: its size and
// checksum, and the checksum of the file it replaced under its name ("-":
// none; empty: a mark of an older build, which does not keep it).
struct MarkedFile {
  unsigned long long size = 0;
  std::string checksum, name, before;
};

struct Mark {
  std::string token;
  bool dated = false;
  Date lastStep;
  int processes = 1;
  std::vector<MarkedFile> files;
};

// The first word of a line.
std::string FirstWord(const std::string& line) {
  const std::size_t end = line.find_first_of(" \t\r\n");
  return line.substr(0, end);
}

// The mark of the storage content file at path; nullopt without the section
// (an older build). A section that cannot be read is FATAL.
std::optional<Mark> ReadMark(diagstream& diag, const std::string& path) {
  CFile file = OpenInputFile(diag, path, kStorageFileOpenError);
  if (!file || !statesection::Seek(file, StateCommit::kMarkSection)) return std::nullopt;
  const auto refuse = [&](const std::string& what) {
    diag << "FATAL: the section " << StateCommit::kMarkSection << " of the storage content file " << path
         << " cannot be read: " << what << " (the state of a run that went wrong, or a file edited by hand)"
         << "[end-entry]";
    throw kStorageContentMismatch;
  };
  Mark mark;
  std::string line;
  if (!ReadLineWithFeed(file, line) || LineTooLong(line) || (mark.token = FirstWord(line)).empty())
    refuse("no commit token");
  if (!ReadLineWithFeed(file, line) || LineTooLong(line)) refuse("no date of the last step");
  if (FirstWord(line) != "-") {
    Date& d = mark.lastStep;
    char end = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %c", &d.year, &d.month, &d.day, &d.hour, &end) != 5 || end != '(' ||
        d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month) || d.hour < 0 || d.hour > 24)
      refuse("the date of the last step \"" + line + "\" is no date");
    mark.dated = true;
  }
  long processes = 0, count = 0;
  if (!statesection::ReadCount(file, processes) || processes < 1 ||
      processes > static_cast<long>(kMaxJournalEntries))
    refuse("no number of processes");
  mark.processes = static_cast<int>(processes);
  if (!statesection::ReadCount(file, count) || count < 0 || count > static_cast<long>(kMaxJournalEntries))
    refuse("no number of grids and stacks");
  for (long k = 0; k < count; ++k) {
    MarkedFile f;
    char checksum[17] = "", name[4096] = "";
    if (!ReadLineWithFeed(file, line) || LineTooLong(line) ||
        std::sscanf(line.c_str(), "%llu %16s %4095s", &f.size, checksum, name) != 3)
      refuse("grid or stack " + std::to_string(k + 1) + " of " + std::to_string(count) + " is not listed");
    f.checksum = checksum;
    f.name = name;
    mark.files.push_back(std::move(f));
  }
  // The files as the commit before left them; a mark of an older build ends here.
  std::string word;
  const statesection::CountLine listed = statesection::ReadCountLine(file, count, word);
  if (listed == statesection::CountLine::kAbsent) return mark;
  if (listed == statesection::CountLine::kUnreadable)
    refuse("\"" + word + "\" is no number of the files the commit replaced");
  if (count != static_cast<long>(mark.files.size()))
    refuse(std::to_string(count) + " files the commit replaced for " + std::to_string(mark.files.size()) +
           " grids and stacks");
  for (MarkedFile& f : mark.files) {
    char checksum[17] = "", name[4096] = "";
    if (!ReadLineWithFeed(file, line) || LineTooLong(line) ||
        std::sscanf(line.c_str(), "%16s %4095s", checksum, name) != 2 || name != f.name)
      refuse("the file that " + f.name + " replaced is not listed");
    f.before = checksum;
  }
  return mark;
}

// The device and inode of the file at path.
bool FileIdentity(const std::string& path, long identity[2]) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return false;
  identity[0] = static_cast<long>(s.st_dev);
  identity[1] = static_cast<long>(s.st_ino);
  return true;
}

// The description of this run in its lock files.
std::string RunDescription(const std::string& token, const std::string& controlFile) {
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  const std::time_t now = std::time(nullptr);
  char started[32] = "";
  std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::error_code error;
  const std::string directory = fs::current_path(error).string();
  return "run " + token + "\nhost " + host + ", process id " + std::to_string(::getpid()) + ", started " + started +
         "\nworking directory " + directory + "\ncontrol file " + (controlFile.empty() ? "-" : controlFile) + "\n";
}

// What a lock file says of the run that holds it, on one line.
std::string HolderText(const std::string& text) {
  std::string line;
  for (const char c : text) line += c == '\n' ? std::string("; ") : std::string(1, c);
  while (line.size() >= 2 && line.compare(line.size() - 2, 2, "; ") == 0) line.resize(line.size() - 2);
  return line.empty() ? std::string("a run that has not yet said who it is") : line;
}

// The token of this run: host, process 0's id, time and a random number.
std::string MakeToken() {
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  std::random_device random;
  return std::string(host) + ":" + std::to_string(::getpid()) + ":" + std::to_string(std::time(nullptr)) + ":" +
         std::to_string(random());
}

}  // namespace

StateCommit::StateCommit() = default;

StateCommit::~StateCommit() { RemoveTemporaries(); }

std::string StateCommit::TemporaryPath(const std::string& path) { return path + std::string(kTemporarySuffix); }

std::string StateCommit::JournalPath(int process) const {
  return PathIn(outputPrefix_, std::string(kJournalName) + std::to_string(process));
}

std::size_t StateCommit::NameLimitOf(const std::string& path) {
  const long limit = ::pathconf(DirectoryOf(path).c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

bool StateCommit::TemporaryNameFits(const std::string& path) {
  return fs::path(path).filename().string().size() + kTemporarySuffix.size() <= NameLimitOf(path);
}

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

std::string StateCommit::Stage(const std::string& path, Writer writer, diagstream* diag) {
  if (IsStaged(path)) return TemporaryPath(path);
  // The journals may only name files of their own directory (a journal that
  // names others is refused): a file elsewhere cannot be part of the set.
  if (std::find(inPlace_.begin(), inPlace_.end(), path) != inPlace_.end()) return path;
  const std::string journals = DirectoryOf(JournalPath(0));
  if (!SameDirectory(DirectoryOf(path), journals)) {
    inPlace_.push_back(path);
    if (diag)
      *diag << "WARNING: " << path << " is a file of the state at the end of the run, but it does not lie in the "
            << "directory " << journals << " of the journals of the state commit: it is written in place, not with "
            << "the rest of the state at the end of the run, so a run killed on the way may leave it newer than the "
            << "rest" << "[end-entry]";
    return path;
  }
  // A file of all processes is truncated by its writer; one that another
  // process may already have opened must not be removed here.
  if (writer == Writer::kThisProcess) std::remove(TemporaryPath(path).c_str());
  staged_.push_back({path, writer});
  return TemporaryPath(path);
}

int StateCommit::MarkFiles(diagstream& diag) const {
  // Every file of the commit is written by now: process 0 lists the grids
  // and stacks, and the token is a checksum of the whole state (the files
  // of every process and the date), so that the same state gives the same
  // files and two different ones never pass for one.
  parallel::Barrier();
  const auto unreadable = [&](const std::string& temporary) {
    diag << "FATAL: the new state file " << temporary << " cannot be read back: the state at the end of the "
         << "run is not saved, the state before it stays" << "[end-entry]";
    return kWriteError;
  };
  const int rank = parallel::WorldRank();
  std::uint64_t own = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(rank + 1);
  int failure = 0;
  for (const Entry* e : OwnEntries()) {
    if (e->writer != Writer::kThisProcess) continue;
    const std::optional<std::uint64_t> checksum = ChecksumOf(TemporaryPath(e->path));
    if (!checksum) {
      failure = unreadable(TemporaryPath(e->path));
      break;
    }
    own = (own ^ *checksum) * 0x100000001b3ULL;
  }
  // The checksums of the processes' own files, summed in halves onto process 0.
  long halves[2] = {static_cast<long>(own >> 32), static_cast<long>(own & 0xffffffffULL)};
  parallel::ReduceSumLongs(halves, 2);
  std::string files, replaced, token;
  std::size_t count = 0;
  char line[160] = "";
  if (lastStep_.year != 0)
    std::snprintf(line, sizeof line, "%d %d %d %d (year, month, day, hour of the last step of the run)\n",
                  lastStep_.year, lastStep_.month, lastStep_.day, lastStep_.hour);
  else
    std::snprintf(line, sizeof line, "- (the run ran no step)\n");
  const std::string dateLine = line, processLine = std::to_string(parallel::WorldSize()) + " (processes of the commit)\n";
  if (rank == 0) {
    for (const Entry& e : staged_) {
      if (e.writer != Writer::kAllProcesses || failure != 0) continue;
      const std::string temporary = TemporaryPath(e.path);
      const std::optional<FileId> id = IdOf(temporary);
      const std::optional<std::uint64_t> checksum = ChecksumOf(temporary);
      if (!id || !checksum) {
        failure = unreadable(temporary);
        break;
      }
      files += std::to_string(id->size) + " " + Hex(*checksum) + " " + NameOf(e.path) + "\n";
      replaced += ReplacedChecksum(e.path) + " " + NameOf(e.path) + "\n";
      ++count;
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const std::string all = dateLine + processLine + std::to_string(halves[0]) + " " + std::to_string(halves[1]) +
                            "\n" + files;
    for (const char c : all) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    token = Hex(hash);
  }
  if ((failure = parallel::AllReduceMaxInt(failure)) != 0) return failure;
  parallel::BroadcastString(token);
  const std::string section = std::string(kMarkSection) + "\n" + token + " (the commit that wrote this state)\n" +
                              dateLine + processLine + std::to_string(count) +
                              " (grids and stacks of the commit: size, checksum, name)\n" + files +
                              std::to_string(count) +
                              " (the files they replace: checksum, - for none, name)\n" + replaced + "\n";
  for (const Entry* e : OwnEntries()) {
    if (e->writer != Writer::kThisProcess) continue;
    const std::string temporary = TemporaryPath(e->path);
    CFile file = safeopen::OpenStream(temporary, "a+");
    // The section head on a line of its own.
    bool lineEnded = true;
    if (file && std::fseek(file, -1, SEEK_END) == 0) lineEnded = std::fgetc(file) == '\n';
    if (file) std::fseek(file, 0, SEEK_END);
    if (!file || (!lineEnded && std::fputc('\n', file) == EOF) || std::fputs(section.c_str(), file) < 0 ||
        std::ferror(file) || !file.close()) {
      diag << "FATAL: the new state file " << temporary << " cannot be marked as a file of the commit: the state "
           << "at the end of the run is not saved, the state before it stays" << "[end-entry]";
      return kWriteError;
    }
  }
  return 0;
}

StateCommit::StateMark StateCommit::CheckStateSet(diagstream& diag, const std::string& firstFile,
                                                  const std::function<std::string(int)>& pathOf) {
  const std::optional<Mark> mark = ReadMark(diag, firstFile);
  if (!mark) return {};
  const std::string commit =
      "the commit " + mark->token + (mark->dated ? " at the end of " + DateText(mark->lastStep) : std::string());
  // A grid or stack that is not the file of the commit is one the commit
  // replaced when it equals that file: a commit killed on its way, continued
  // without its journals, leaves the new storage content files (renamed
  // first) beside grids of either commit. Any other content was given to the
  // file after the commit (a state updated from observations): it is taken
  // as it stands.
  std::string odd;
  std::vector<std::string> changed;
  const fs::path directory(DirectoryOf(firstFile));
  for (const MarkedFile& f : mark->files) {
    const std::string path = (directory / f.name).string();
    const std::optional<FileId> id = IdOf(path);
    // A missing grid, or one that is no regular file (never read here: a FIFO
    // would block, a device never end), is reported where it is read.
    std::error_code error;
    if (!id || !fs::is_regular_file(path, error)) continue;
    const std::optional<std::uint64_t> checksum = ChecksumOf(path);
    if (id->size == f.size && checksum && Hex(*checksum) == f.checksum) continue;
    if (checksum && Hex(*checksum) == f.before)
      odd += "\n  " + path + " (the file that commit replaced: the state before it)";
    else if (!checksum)
      odd += "\n  " + path + " (not the file that commit wrote: it cannot be read)";
    else
      changed.push_back(path);
  }
  for (int p = 1; p < mark->processes; ++p) {
    const std::string path = pathOf(p);
    if (!IdOf(path)) continue;
    const std::optional<Mark> other = ReadMark(diag, path);
    if (!other)
      odd += "\n  " + path + " (without the section " + std::string(kMarkSection) + ": written by an older build)";
    else if (other->token != mark->token)
      odd += "\n  " + path + " (written by the commit " + other->token +
             (other->dated ? " at the end of " + DateText(other->lastStep) : std::string()) + ")";
  }
  const bool olderMark = !mark->files.empty() && mark->files.front().before.empty();
  for (const std::string& path : changed)
    diag << "WARNING: the state file " << path << " is not the file that " << commit << " wrote (the mark of "
         << firstFile << ")"
         << (olderMark ? ", and that mark of an older build does not tell a changed file from one of the commit before"
                       : " nor the one it replaced: it was changed after that commit")
         << "; it is read as it stands" << "[end-entry]";
  if (!odd.empty()) {
    diag << "FATAL: the files of the state are not of one commit: " << firstFile << " was written by " << commit
         << "; these files were not:" << odd
         << "\nA run killed while it saved its state leaves journals (" << kJournalName
         << "*) from which the next run completes the state; without them the files are those of different runs. "
            "Put back the files of one state (from a copy of the state directory), or start anew"
         << "[end-entry]";
    throw kStorageContentMismatch;
  }
  return {true, mark->dated, mark->lastStep, mark->token};
}

void StateCommit::Fail(int code) {
  if (failure_ == 0) failure_ = code;
}

int StateCommit::TakeOutputLock(diagstream& diag, const std::string& path, const std::string& description) {
  outputLock_ = std::make_unique<RunLock>();
  switch (outputLock_->Take(path, RunLock::Use::kWrites, runToken_, description)) {
    case RunLock::Outcome::kTaken:
    case RunLock::Outcome::kHeldByThisRun:
    case RunLock::Outcome::kUnavailable:  // the run's own writes there will report the directory
      return 0;
    case RunLock::Outcome::kHeldByAnother:
      diag << "FATAL: the output directory " << DirectoryOf(path) << " is in use by another run that goes on ("
           << path << ": " << HolderText(outputLock_->holder())
           << "); two runs in one output directory would mix their tables and their state: give this run "
              "another DefaultOutputDirectory, or start it when that run has ended"
           << "[end-entry]";
      return kOutputDirectoryInUse;
    case RunLock::Outcome::kNotARegularFile:
      diag << "FATAL: the lock of the output directory " << path
           << " cannot be taken: the name is taken by a directory, a link (symbolic, or a hard link: a file with more "
              "than one name), a FIFO or a device. Remove it"
           << "[end-entry]";
      return kOutputDirectoryInUse;
  }
  return 0;
}

void StateCommit::LockOutputDirectory(diagstream& diag, const std::string& controlFile) {
  const int rank = parallel::WorldRank();
  runToken_ = rank == 0 ? MakeToken() : std::string();
  parallel::BroadcastString(runToken_);
  const std::string description = RunDescription(runToken_, controlFile);
  const std::string path = PathIn(outputPrefix_, RunLock::kFileName);
  // The processes of the run may share the directory or each have its own
  // (started in one working directory each, with a relative output
  // directory): one after the other, each takes the lock of its directory
  // unless another process of the run holds it already, process 0's file
  // (found by its identity) or one that names the run's token.
  long held[2] = {-1, -1};
  int code = 0;
  for (int p = 0; p < parallel::WorldSize() && code == 0; ++p) {
    if (p == 1) {
      if (rank == 0 && outputLock_->Held()) FileIdentity(path, held);
      parallel::BroadcastLongs(held, 2);
    }
    long here[2] = {-2, -2};
    const bool processZerosFile =
        p == rank && p > 0 && FileIdentity(path, here) && here[0] == held[0] && here[1] == held[1];
    const int mine = p == rank && !processZerosFile ? TakeOutputLock(diag, path, description) : 0;
    code = parallel::AllReduceMaxInt(mine);
    if (code != 0 && mine == 0 && rank == 0)
      diag << "FATAL: process " << p << " finds its output directory in use by another run (code " << code << ")"
           << "[end-entry]";
  }
  if (code != 0) throw code;
}

int StateCommit::LockStateDirectory(diagstream& diag, const std::string& statePrefix) {
  const std::string path = PathIn(statePrefix, RunLock::kFileName);
  // The same directory as the output's, under another name: the run holds it already.
  if (outputLock_ && outputLock_->HoldsFileAt(path)) return 0;
  stateLock_ = std::make_unique<RunLock>();
  if (stateLock_->Take(path, RunLock::Use::kReads, runToken_, {}) != RunLock::Outcome::kHeldByAnother) return 0;
  diag << "FATAL: the directory " << DirectoryOf(path) << " of the state this run reads is the output directory of "
       << "a run that goes on (" << path << ": " << HolderText(stateLock_->holder())
       << "), which replaces that state at its end: start this run when that run has ended, or from a copy of the "
          "state"
       << "[end-entry]";
  return kOutputDirectoryInUse;
}

void StateCommit::RecoverInterrupted(diagstream& diag, const std::string* stateDirectory,
                                     const std::string* outputDirectory, const std::string& controlFile) {
  outputPrefix_ = outputDirectory ? *outputDirectory : std::string();
  LockOutputDirectory(diag, controlFile);
  int code = 0;
  if (parallel::WorldRank() == 0) {
    try {
      RecoverIn(diag, outputPrefix_);
      const std::string statePrefix = stateDirectory ? *stateDirectory : std::string();
      if (statePrefix != outputPrefix_) {
        code = LockStateDirectory(diag, statePrefix);
        if (code == 0) RecoverIn(diag, statePrefix);
      }
    } catch (int thrown) {
      code = thrown;
    }
  }
  if ((code = parallel::BroadcastInt(code)) != 0) throw code;
}

void StateCommit::StateRead() { stateLock_.reset(); }

void StateCommit::Commit(diagstream& diag) {
  const int rank = parallel::WorldRank();
  // Every process has written all of its files once all processes are here.
  int failure = failure_;
  if (parallel::AllReduceMaxInt(failure) == 0) failure = MarkFiles(diag);
  // Each process renames the storage content file it wrote first: it carries
  // the mark, so that a set left by a kill without its journals holds the new
  // mark beside grids of the new commit or of the one it replaces, which the
  // mark tells apart (CheckStateSet).
  std::vector<const Entry*> entries = OwnEntries();
  std::stable_partition(entries.begin(), entries.end(),
                        [](const Entry* e) { return e->writer == Writer::kThisProcess; });
  std::vector<JournalEntry> own;
  for (const Entry* e : entries) {
    if (failure != 0) break;
    const std::string temporary = TemporaryPath(e->path);
    const std::optional<FileId> id = IdOf(temporary);
    const std::optional<std::uint64_t> checksum = id ? ChecksumOf(temporary) : std::nullopt;
    if (!id || !checksum || !Sync(temporary, false)) {
      diag << "FATAL: the new state file " << temporary << " is "
           << (!id ? "missing" : !checksum ? "unreadable" : "not on the disk")
           << ": the state at the end of the run is not saved, the state before it stays" << "[end-entry]";
      failure = kWriteError;
    } else {
      own.push_back({*id, Hex(*checksum), temporary, e->path});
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
  const Journal journal{JournalPath(rank), rank, rank, parallel::WorldSize(), own, true};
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
