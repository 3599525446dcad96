#include "app/diagstrm.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/parallel.h"

namespace {

constexpr const char* kEndMarker = "[end-entry]";
constexpr std::size_t kEndMarkerLength = 11;
constexpr const char* kDefaultName = "Tarnwell_Diag.xml";
constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kSchemaLocation = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

struct Prefix {
  const char* text;
  int level;
};
constexpr std::array<Prefix, 6> kPrefixes{{{"FATAL: ", 0},
                                           {"ERROR: ", 1},
                                           {"WARNING: ", 2},
                                           {"INFO: ", 3},
                                           {"DEBUG: ", 4},
                                           {"SKIP: ", 5}}};

// Level of the prefix the text begins with, -1 when none; len receives its length.
int PrefixLevel(std::string_view text, std::size_t& len) {
  for (const auto& p : kPrefixes) {
    const std::string_view prefix(p.text);
    if (text.starts_with(prefix)) {
      len = prefix.size();
      return p.level;
    }
  }
  len = 0;
  return -1;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The MPI programs' name of a process's file: the part before the name's
// last "." (the whole name without one), "_", the process number and ".xml";
// a negative rank keeps the name.
std::string WithRank(const std::string& name, int rank) {
  if (rank < 0) return name;
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + "_" + std::to_string(rank) + ".xml";
}

std::string RankTag(int rank) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(mpi-rank %2d) ", rank);
  return buf;
}

}  // namespace

namespace {
// The characters Escape replaces (1) and the dash, of which three in a row
// are shortened (2).
constexpr std::array<unsigned char, 256> kEscapeClass = [] {
  std::array<unsigned char, 256> classes{};
  for (const char c : {'&', '\n', '<', '>', '\'', '"'}) classes[static_cast<unsigned char>(c)] = 1;
  classes[static_cast<unsigned char>('-')] = 2;
  return classes;
}();

// Most texts (numbers, names, dates) need no escaping: one pass over them.
bool NeedsEscape(std::string_view text) {
  int dashes = 0;
  for (const char c : text) {
    const unsigned char k = kEscapeClass[static_cast<unsigned char>(c)];
    if (k == 0) {
      dashes = 0;
    } else if (k == 1 || ++dashes == 3) {
      return true;
    }
  }
  return false;
}
constexpr std::string_view kPlainHead = "\t<line level=\"4\" description= \"";
constexpr std::string_view kElementEnd = "\"/>\n";
}  // namespace

std::string diagstream::Escape(std::string text) {
  if (!NeedsEscape(text)) return text;
  ReplaceAll(text, "&", "&amp;");
  ReplaceAll(text, "\n", ";");
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "'", "&apos;");
  ReplaceAll(text, "\"", "&quot;");
  std::size_t pos;
  while ((pos = text.find("---")) != std::string::npos) text.erase(pos, 1);
  return text;
}

namespace {

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

constexpr std::string_view kDocumentEnd = "</Diag>\n";

// The line a run's entries end with.
std::string FinishedLine() {
  return "\t<line level=\"3\" description= \"Tarnwell finished at " + TimeStamp() + "\"/>\n";
}

// Writes the whole text with write(2), or with pwrite(2) at offset at when
// at is not negative, so that it lands in one piece.
bool WriteWhole(int fd, std::string_view text, off_t at = -1) {
  std::size_t done = 0;
  while (done < text.size()) {
    const char* const from = text.data() + done;
    const std::size_t left = text.size() - done;
    const ssize_t n = at < 0 ? ::write(fd, from, left) : ::pwrite(fd, from, left, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool EndsClosed(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < static_cast<off_t>(kDocumentEnd.size())) return false;
  char tail[16] = {};
  if (::pread(fd, tail, kDocumentEnd.size(), size - static_cast<off_t>(kDocumentEnd.size())) !=
      static_cast<ssize_t>(kDocumentEnd.size()))
    return false;
  return std::string_view(tail, kDocumentEnd.size()) == kDocumentEnd;
}

// Writes text at the end of a regular file, in place of the document's end
// when ended (the end then follows the text again), with the end when
// withEnd. A write that fails part way (a full disk, a file size limit) is
// undone, so that the file never holds part of an entry. A device is written
// as a stream. size: the file's size when known, else negative. Returns 0 or
// the error; newEnd (when given) receives the file's size after a write that
// ended the document, else -1.
int WriteAtEnd(int fd, bool regular, std::string text, bool ended, bool withEnd, off_t size = -1,
               off_t* newEnd = nullptr) {
  if (newEnd) *newEnd = -1;
  if (ended || withEnd) text += kDocumentEnd;
  if (!regular) return WriteWhole(fd, text) ? 0 : errno;
  if (size < 0) size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return errno;
  const off_t at = ended ? size - static_cast<off_t>(kDocumentEnd.size()) : size;
  if (WriteWhole(fd, text, at)) {
    if (newEnd && (ended || withEnd)) *newEnd = at + static_cast<off_t>(text.size());
    return 0;
  }
  const int error = errno;
  if (::ftruncate(fd, size) == 0 && ended) WriteWhole(fd, kDocumentEnd, at);
  return error;
}

// The locks on a diagnostics file, open file description locks (they go with
// the descriptor, not with the process, so two opens of one process meet as
// two runs would). Byte 0 is held around every write and around the look at
// whether another run holds the file; the run that writes the file holds a
// byte of its own, at its key far beyond any file's end, from its start to
// its end, so that no other run empties or writes the file meanwhile; and a
// process of the run that reports its failure into process 0's file holds
// the byte after the key until the job is ended. A key is made of the
// holder's process id and a random even part below kKeysPerProcess, so that
// a run refused the file can name the process that holds it. Where the file
// system has no locks, the file is written without them.
constexpr off_t kEntryByte = 0;
constexpr long kFirstKey = 2;  // above the entry byte
constexpr long kKeysPerProcess = 1L << 16;

bool SetLock(int fd, short type, off_t start, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The start of a lock in [start, start + length) (length 0: to the end of
// all offsets) held through another open of the file; -1 when there is none.
off_t LockedElsewhereAt(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_start : -1;
}

bool LockedElsewhere(int fd, off_t start, off_t length) { return LockedElsewhereAt(fd, start, length) >= 0; }

// The process id of the run that holds the file, 0 when none does; asked
// under the entry lock, so that no run starts or finishes meanwhile.
long HoldingProcess(int fd) {
  const off_t key = LockedElsewhereAt(fd, kFirstKey, 0);
  return key < 0 ? 0 : std::max(1L, static_cast<long>(key - kFirstKey) / kKeysPerProcess);
}

class EntryLock {
 public:
  explicit EntryLock(int fd) : fd_(fd), held_(SetLock(fd, F_WRLCK, kEntryByte, true)) {}
  ~EntryLock() {
    if (held_) SetLock(fd_, F_UNLCK, kEntryByte, false);
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

// A descriptor closed at the end of its scope unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A regular file or a character device (such as /dev/null) takes entries;
// a FIFO, a socket or a block device does not, unless the user's name led to
// it (anyStream). The descriptor was opened with O_NONBLOCK, so that a FIFO
// was not waited for; that flag is cleared.
bool TakesEntries(int fd, bool& regular, bool anyStream = false) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const bool stream = S_ISCHR(status.st_mode) || (anyStream && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)));
  if (!(S_ISREG(status.st_mode) || stream)) return false;
  regular = S_ISREG(status.st_mode);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

// Read access too, for the look at the file's end; a file that may only be
// written is written without that look.
int OpenDiagnosticsFile(const std::string& name) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY;
  const int fd = safeopen::OpenForWriting(name, safeopen::How::kOverwrite, true, kFlags);
  if (fd >= 0 || errno != EACCES) return fd;
  return safeopen::OpenForWriting(name, safeopen::How::kOverwrite, false, kFlags);
}

// The standard output or error of the program when status is the file
// behind it (the console sent to a file or a pipe, or a terminal), else -1.
int StandardStreamOf(const struct stat& status) {
  for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat s {};
    if (::fstat(standard, &s) == 0 && s.st_dev == status.st_dev && s.st_ino == status.st_ino) return standard;
  }
  return -1;
}

// What a link at a name the user gave (such as /dev/stdout) leads to, opened
// through it: the program's own standard output or error is taken as it is
// (a descriptor of that stream, so that the document goes in among the
// console's lines, at the console's position, and nothing of the stream is
// emptied), with stream set; anything else is opened for writing (a regular
// file with read access where it allows it, for the look at its end).
int OpenThroughLink(const std::string& name, bool& stream) {
  stream = false;
  Descriptor target(::open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat status {};
  if (target.get() < 0 || ::fstat(target.get(), &status) != 0) return -1;
  if (const int standard = StandardStreamOf(status); standard >= 0) {
    stream = true;
    return ::fcntl(standard, F_DUPFD_CLOEXEC, 0);
  }
  if (S_ISREG(status.st_mode)) {
    const int readable = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (readable >= 0) return readable;
  }
  return target.release();
}

enum class WriteResult { kWritten, kClosed, kFailed };

// Process 0's write of text into the file of the run of key, under the entry
// lock (locked: it is held). The document is ended after every write, the
// next write taking the end's place, so that the file is well formed while
// no write is under way: for a reader while the run goes on, and after a run
// that was killed. A document that a process of this run ended when it reported its
// failure gets nothing more. Without locks, and on a device (a stream that
// cannot take the end back), the end waits for the run's last write
// (finish), and an ended document gets nothing more. error receives
// the error of a failed write. ownEnd is the file's size after this run's
// last write under the lock, which ended the document (-1: unknown): a file
// of that size still has nothing of another process after it (a report of
// another process appends to it), so its end needs no look.
WriteResult WriteEntries(int fd, bool regular, long key, bool locked, const std::string& text, bool finish,
                         int& error, off_t& ownEnd) {
  const off_t size = regular && locked && ownEnd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
  const bool unchanged = size >= 0 && size == ownEnd;
  const bool ended = unchanged || (regular && EndsClosed(fd));
  if (!unchanged && ended && (!locked || LockedElsewhere(fd, key + 1, 1))) return WriteResult::kClosed;
  error = WriteAtEnd(fd, regular, text, ended, finish || (locked && regular), unchanged ? size : -1, &ownEnd);
  if (!locked) ownEnd = -1;
  return error == 0 ? WriteResult::kWritten : WriteResult::kFailed;
}

long NewKey() {
  std::random_device source;
  const long part = 2 * static_cast<long>(source() % static_cast<unsigned>(kKeysPerProcess / 2));
  return kFirstKey + static_cast<long>(::getpid()) * kKeysPerProcess + part;
}

}  // namespace

DiagFile::DiagFile() : key_(NewKey()) {}

DiagFile::~DiagFile() { Close(); }

// The file is emptied only when no other run holds it, under the entry lock,
// and this run's hold is taken under that lock too: of two runs that start
// together one takes the file, the other leaves it untouched. A device (such
// as /dev/null or a terminal) is a stream that any number of runs may write.
DiagFile::OpenResult DiagFile::Open(const std::string& name, const std::string& head, const std::string& startLine,
                                    bool followLink) {
  Close();
  holder_ = 0;
  int fd = OpenDiagnosticsFile(name);
  bool standardStream = false;
  const bool throughLink = fd < 0 && errno == ELOOP && safeopen::IsSymbolicLink(name);
  if (throughLink) {
    if (!followLink) return OpenResult::kLink;
    fd = OpenThroughLink(name, standardStream);
  }
  Descriptor file(fd);
  if (file.get() < 0) return OpenResult::kUnwritable;
  if (standardStream)
    regular_ = false;
  else if (!TakesEntries(file.get(), regular_, throughLink))
    return OpenResult::kUnwritable;
  const EntryLock lock(file.get());
  if (lock.Held() && regular_) holder_ = HoldingProcess(file.get());
  if (holder_ != 0) return OpenResult::kHeld;
  if (regular_ && ::ftruncate(file.get(), 0) != 0) return OpenResult::kUnwritable;
  if (WriteEntries(file.get(), regular_, key_, lock.Held(), head + startLine, false, writeError_, ownEnd_) !=
      WriteResult::kWritten)
    return OpenResult::kUnwritable;
  if (lock.Held()) SetLock(file.get(), F_WRLCK, key_, false);
  fd_ = file.release();
  good_ = true;
  return OpenResult::kOpened;
}

void DiagFile::Append(const std::string& text) {
  if (!Good() || text.empty()) return;
  const EntryLock lock(fd_);
  if (WriteEntries(fd_, regular_, key_, lock.Held(), text, false, writeError_, ownEnd_) != WriteResult::kWritten)
    good_ = false;
}

// This run's hold ends under the entry lock, after its last write.
void DiagFile::Finish(const std::string& text) {
  if (!Good()) return;
  {
    const EntryLock lock(fd_);
    WriteEntries(fd_, regular_, key_, lock.Held(), text, true, writeError_, ownEnd_);
    if (lock.Held()) SetLock(fd_, F_UNLCK, key_, false);
  }
  Close();
}

void DiagFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ownEnd_ = -1;
  good_ = false;
}

// Written while process 0 holds the file (it has not finished) and no other
// process of the run has reported, and always with the document's end: the
// job ends with this process. The descriptor
// stays open until then, with its lock on the byte after process 0's key,
// which tells process 0 that its document has been ended for it.
void AppendFinalReport(const std::string& name, long key, const std::string& text) {
  const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  Descriptor file(fd);
  bool regular = false;
  if (fd < 0 || !TakesEntries(fd, regular)) return;
  const EntryLock lock(fd);
  const bool ended = EndsClosed(fd);
  // Process 0 has finished its part, or another process of the run has reported.
  if (lock.Held() ? !LockedElsewhere(fd, key, 1) || (ended && LockedElsewhere(fd, key + 1, 1)) : ended) return;
  WriteAtEnd(fd, regular, text, ended, true);
  if (lock.Held() && SetLock(fd, F_WRLCK, key + 1, false)) file.release();
}

// The FATAL entries of a process other than 0, kept until its failure is
// reported (AbortAll, after process 0 had the time to report a failure that
// every process met): then on the console with the process's tag, and
// appended as elements to process 0's diagnostics file, followed by the
// finished line and the document's end, unless process 0 has finished its
// part of the file already. Process 0 is aborted with this process and may be
// waiting inside an exchange, unable to close its file itself.
namespace {
struct OtherProcessReport {
  std::string console;
  std::string elements;
  std::string file;  // process 0's file, under the name process 0 opened
  long key = 0;      // process 0's hold on it
};
OtherProcessReport& PendingReport() {
  static OtherProcessReport report;
  return report;
}

void WritePendingReport() {
  OtherProcessReport& report = PendingReport();
  if (report.console.empty()) return;
  std::cout.flush();
  WriteWhole(STDOUT_FILENO, report.console);
  AppendFinalReport(report.file, report.key, report.elements + FinishedLine());
  report = OtherProcessReport{};
}
}  // namespace

void diagstream::WriteOtherProcessFatal() {
  OtherProcessReport& report = PendingReport();
  report.console += RankTag(rank) + consoleEntry.str() + "\n";
  consoleEntry.str(std::string());
  report.elements += "\t<line level=\"0\" description= \"" + Escape(RankTag(rank)) + fatalFileText + "\"/>\n";
  fatalFileText.clear();
  report.file = rootFileName;
  report.key = rootFileKey;
}

// What the hand-over thread and the writing thread share, under lock. A
// phase is a step (the outermost HeldEntries scope) or the time between two
// steps; the thread is woken by neither, only when it waits for work.
struct diagstream::Handover {
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::condition_variable wake;
  Clock::time_point heldSince;   // the first entry held
  Clock::time_point phaseStart;  // the start of the phase running
  std::uint64_t phase = 0;       // counts the starts and ends of steps
  // The phase has run heldMilliseconds: what it ends goes out at once.
  bool overdue = false;
  bool idle = false;  // the thread waits for a step or held text
  bool stopping = false;
  bool failed = false;  // no thread could be started: only the step ends hand over
  // HandsOverAtStepEnd decided the end of the step running: to hand over or not.
  bool decided = false, decidedHandOver = false;
  std::thread watch;
};

diagstream::diagstream(const std::string& fileName, int threshold_)
    : console(&std::cout), handover(std::make_unique<Handover>()), threshold(threshold_) {
  diagFileName = fileName.empty() ? kDefaultName : fileName;
  rank = parallel::WorldRank();
  processCount = parallel::WorldSize();
  mpiBuild = parallel::IsMpiBuild();
  if (mpiBuild) diagFileName = WithRank(diagFileName, rank);
  if (rank == 0) OpenAndBegin(fileName.empty());
  // Another process appends its FATAL entries to process 0's file: it learns
  // the name process 0 opened (a fallback name, perhaps), and no process
  // writes an entry before that file exists.
  if (processCount > 1) {
    if (rank != 0) parallel::SetFailureReport(&WritePendingReport);
    std::string rootName = diagFileName;
    parallel::BroadcastString(rootName);
    long rootKey = diagFile.Key();
    parallel::BroadcastLongs(&rootKey, 1);
    if (rank != 0) {
      rootFileName = rootName;
      rootFileKey = rootKey;
    }
  }
}

std::string diagstream::ConsoleTag() const { return mpiBuild ? RankTag(rank) : std::string(); }

void diagstream::OpenAndBegin(bool defaultName) {
  // The process number only where there are processes to tell apart.
  const std::string tag = ConsoleTag();
  std::ostringstream head;
  head << "<?xml version='1.0' encoding='UTF-8'?>\n"
       << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
       << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
       << "xsi:schemaLocation=\"" << kPiNamespace << " " << kSchemaLocation << "\">\n";
  const std::string startLine = "\t<line level=\"3\" description= \"Tarnwell start at " + TimeStamp() + "\"/>\n";
  // Only the name the user gave is followed through a link; the MPI
  // programs write a name of their own made from it.
  const auto open = [&] { return diagFile.Open(diagFileName, head.str(), startLine, !defaultName && !mpiBuild); };
  DiagFile::OpenResult result = open();
  if (result == DiagFile::OpenResult::kUnwritable) {
    consoleEntry << tag << "\n ----- Warning -----\n error opening diagnostics output file " << diagFileName
                 << "\n";
    consoleEntry << tag
                 << "\nusing default name Tarnwell_Diag.xml in actual working directory\n -------------------\n\n"
                 << "\n";
    WriteConsole();
    diagFileName = kDefaultName;
    defaultName = true;
    result = open();
  }
  // The file of another run holds that run's entries alone: a run that named
  // no file writes one of its own, a run that named the file ends.
  const auto heldBy = [&] {
    consoleEntry << tag << "diagnostics output file " << diagFileName
                 << " is in use by another run that goes on (process " << diagFile.Holder() << ")";
  };
  if (result == DiagFile::OpenResult::kHeld && defaultName) {
    heldBy();
    diagFileName = WithRank("Tarnwell_Diag_" + std::to_string(::getpid()) + ".xml", mpiBuild ? rank : -1);
    consoleEntry << ": this run writes " << diagFileName << "\n";
    WriteConsole();
    result = open();
  }
  if (result == DiagFile::OpenResult::kHeld) {
    heldBy();
    consoleEntry << ", which it alone writes\n";
  }
  // A link planted under the name would have the run write wherever it points.
  if (result == DiagFile::OpenResult::kLink)
    consoleEntry << tag << "diagnostics output file " << diagFileName
                 << " is a symbolic link, which is not followed\n";
  if (result != DiagFile::OpenResult::kOpened) {
    consoleEntry << tag << "Error opening diagnostics output file " << diagFileName << "\n";
    WriteConsole();
    throw kDiagFileUnusable;
  }
}

void diagstream::FlushFileEntry() {
  AppendToFile(fileEntry.str());
  fileEntry.str(std::string());
}

void diagstream::AppendToFile(const std::string& text) {
  const bool good = diagFile.Good();
  diagFile.Append(text);
  if (good && diagFile.WriteError() != 0) ReportWriteError();
}

diagstream::HeldEntries::HeldEntries(diagstream& stream) : stream_(stream) { stream_.BeginHeldScope(); }

diagstream::HeldEntries::~HeldEntries() { stream_.EndHeldScope(); }

void diagstream::Flush() { FlushHeld(); }

void diagstream::SetHeldMilliseconds(int milliseconds) {
  const std::lock_guard guard(handover->lock);
  heldMilliseconds = milliseconds;
  handover->wake.notify_one();
}

namespace {
void TakeInto(std::string& to, std::ostringstream& from) {
  if (from.view().empty()) return;
  to += from.view();
  from.str(std::string());
}
}  // namespace

// An entry that ends outside every scope, in a phase that has run too long
// or at a level of FATAL or ERROR goes out at once, after what is held.
void diagstream::EndEntry(bool toFile, std::string_view plain) {
  const std::lock_guard guard(handover->lock);
  if (holdDepth == 0 || handover->overdue) {
    if (!plain.empty()) {
      consoleEntry << plain << '\n';
      if (toFile) fileEntry << kPlainHead << plain << kElementEnd;
    }
    FlushHeldLocked();
    WriteConsole();
    if (toFile) FlushFileEntry();
    return;
  }
  NoteHeld();
  TakeInto(heldConsole, consoleEntry);
  if (toFile) TakeInto(heldFile, fileEntry);
  if (!plain.empty()) {
    heldConsole.append(plain) += '\n';
    if (toFile) heldFile.append(kPlainHead).append(plain).append(kElementEnd);
  }
  if (entryLevel <= 1 || heldConsole.size() + heldFile.size() > kHeldLimit) FlushHeldLocked();
}

// What inserting the text and "[end-entry]" would do, without the passes
// of each insert.
bool diagstream::PlainEntry(std::string_view text) {
  std::size_t prefixLength = 0;
  if (!entryStart || text.empty() || PrefixLevel(text, prefixLength) >= 0 ||
      text.find(kEndMarker) != std::string_view::npos || NeedsEscape(text))
    return false;
  entryLevel = 4;
  if (rank != 0) return true;
  EndEntry(diagFile.Good() && entryLevel <= threshold, text);
  if (mpiBuild) consoleEntry << RankTag(rank);
  return true;
}

void diagstream::EndFileEntry() {
  const std::lock_guard guard(handover->lock);
  if (holdDepth == 0 || handover->overdue) {
    FlushHeldLocked();
    return FlushFileEntry();
  }
  NoteHeld();
  heldFile += fileEntry.view();
  fileEntry.str(std::string());
}

void diagstream::NoteHeld() {
  if (HeldEmpty()) handover->heldSince = Handover::Clock::now();
}

void diagstream::BeginHeldScope() {
  const std::lock_guard guard(handover->lock);
  if (holdDepth++ > 0 || rank != 0) return;
  NextPhase(Handover::Clock::now());
  if (!handover->watch.joinable() && !handover->failed) StartWatch();
}

bool diagstream::HandsOverAtStepEnd() {
  const std::lock_guard guard(handover->lock);
  if (holdDepth == 0 || rank != 0 || HeldEmpty()) return true;
  handover->decided = true;
  handover->decidedHandOver = heldSteps + 1 >= kHeldSteps ||
                              Handover::Clock::now() - handover->heldSince >= std::chrono::milliseconds(heldMilliseconds);
  return handover->decidedHandOver;
}

void diagstream::EndHeldScope() {
  const std::lock_guard guard(handover->lock);
  if (--holdDepth > 0 || rank != 0) return;
  const auto now = Handover::Clock::now();
  const bool decided = std::exchange(handover->decided, false);
  NextPhase(now);
  if (HeldEmpty()) return;
  ++heldSteps;
  const bool handOver = decided ? handover->decidedHandOver
                                : heldSteps >= kHeldSteps ||
                                      now - handover->heldSince >= std::chrono::milliseconds(heldMilliseconds);
  if (handOver) FlushHeldLocked();
}

// The thread is woken only when it waits for work, or when it waits for
// the end of a phase that has run too long.
void diagstream::NextPhase(std::chrono::steady_clock::time_point now) {
  ++handover->phase;
  handover->phaseStart = now;
  if (handover->idle || handover->overdue) handover->wake.notify_one();
  handover->overdue = false;
}

// Signals go to the other threads, as before the thread existed: the
// coupling wait's sleep ends early on the thread that takes SIGTERM.
void diagstream::StartWatch() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    handover->watch = std::thread([this] { WatchHeld(); });
  } catch (const std::system_error&) {
    handover->failed = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The hand-over thread: once a phase has run heldMilliseconds, it hands over
// what is held (the entries of the steps before and those of a step that
// runs on), and the phase's further entries go out as they end.
void diagstream::WatchHeld() {
  std::unique_lock guard(handover->lock);
  while (!handover->stopping) {
    if (holdDepth == 0 && HeldEmpty()) {
      handover->idle = true;
      handover->wake.wait(guard, [this] { return handover->stopping || holdDepth > 0 || !HeldEmpty(); });
      handover->idle = false;
      continue;
    }
    const std::uint64_t phase = handover->phase;
    if (handover->overdue) {
      handover->wake.wait(guard, [&] { return handover->stopping || handover->phase != phase; });
      continue;
    }
    const auto due = handover->phaseStart + std::chrono::milliseconds(heldMilliseconds);
    if (Handover::Clock::now() >= due) {
      handover->overdue = true;
      FlushHeldLocked();
      continue;
    }
    // A new phase is seen when this wait ends.
    handover->wake.wait_until(guard, due);
  }
}

void diagstream::FlushHeld() {
  const std::lock_guard guard(handover->lock);
  FlushHeldLocked();
}

// The console first, as each entry's console text came before its file text.
void diagstream::FlushHeldLocked() {
  heldSteps = 0;
  if (HeldEmpty()) return;
  PutOnConsole(heldConsole);
  heldConsole.clear();
  AppendToFile(heldFile);
  heldFile.clear();
}

void diagstream::ReportWriteError() {
  const std::string text = ConsoleTag() + "error writing diagnostics output file " + diagFileName + " (" +
                           std::generic_category().message(diagFile.WriteError()) +
                           "): nothing more is written to it\n";
  PutOnConsole(text);
}

diagstream::~diagstream() {
  {
    const std::lock_guard guard(handover->lock);
    handover->stopping = true;
  }
  handover->wake.notify_one();
  if (handover->watch.joinable()) handover->watch.join();
  if (rank != 0) return;
  FlushHeld();
  WriteConsole();
  if (!diagFile.Good()) return;
  if (!entryStart && !suppressed) fileEntry << "\"/>\n";
  fileEntry << FinishedLine();
  diagFile.Finish(fileEntry.str());
  fileEntry.str(std::string());
  if (diagFile.WriteError() != 0) ReportWriteError();
}

void diagstream::OpenEntry() {
  suppressed = threshold < entryLevel;
  if (rank == 0 && diagFile.Good() && entryLevel <= threshold)
    fileEntry << "\t<line level=\"" << entryLevel << "\" description= \"";
  entryStart = false;
}

void diagstream::PrepareText(const std::string& textIn) {
  std::size_t prefixLength = 0;
  const int level = PrefixLevel(textIn, prefixLength);
  if (level >= 0) {
    // A prefixed text starts a new entry; one left open without its end
    // marker is closed first. This holds for "SKIP: " too, so that the file
    // never keeps an element without its end.
    if (!entryStart && !suppressed && rank == 0 && diagFile.Good()) {
      fileEntry << "\"/>\n";
      EndFileEntry();
    }
    entryLevel = level;
    OpenEntry();
  } else if (entryStart) {
    entryLevel = 4;
    OpenEntry();
  } else {
    suppressed = threshold < entryLevel;
  }
  std::string escaped = Escape(textIn.substr(prefixLength));
  if (textIn.find(kEndMarker, prefixLength) != std::string::npos) {
    escaped.erase(escaped.size() >= kEndMarkerLength ? escaped.size() - kEndMarkerLength : 0);
    escaped += "\"/>";
  }
  preparedText = std::move(escaped);
}

void diagstream::PrepareValue() {
  if (entryStart) {
    entryLevel = 4;
    OpenEntry();
  } else {
    suppressed = threshold < entryLevel;
  }
  preparedText.clear();
}

// Hands the gathered text to the console in one piece. The console is
// flushed first, so that what was written to it directly (C's stdout behind
// std::cout) stays in front.
void diagstream::WriteConsole() {
  PutOnConsole(consoleEntry.str());
  consoleEntry.str(std::string());
}

void diagstream::PutOnConsole(std::string_view text) {
  if (text.empty()) return;
  console->flush();
  console->write(text.data(), static_cast<std::streamsize>(text.size()));
  console->flush();
}

void diagstream::WriteText(std::string_view consoleText, const std::string& rawText) {
  const bool ends = rawText.find(kEndMarker) != std::string::npos;
  if (rank == 0 && !consoleText.empty()) consoleEntry << consoleText;
  PrepareText(rawText);
  if (rank == 0 && FileWritable()) fileEntry << preparedText;
  if (KeepsFatal()) {
    consoleEntry << consoleText;
    std::string text = preparedText;
    if (ends && text.size() >= 3) text.erase(text.size() - 3);  // the element's end, written with it
    fatalFileText += text;
    if (ends) WriteOtherProcessFatal();
  }
  if (ends) {
    if (rank == 0) {
      consoleEntry << '\n';
      const bool toFile = !suppressed && diagFile.Good();
      if (toFile) fileEntry << '\n';
      EndEntry(toFile);
      // The tag of the next entry, written with it.
      if (mpiBuild) consoleEntry << RankTag(rank);
    }
    entryStart = true;
    suppressed = false;
  }
}

diagstream& diagstream::operator<<(const char* textIn) {
  const std::string text = textIn ? textIn : "";
  std::string_view consoleText = text;
  if (consoleText.find(kEndMarker) != std::string_view::npos)
    consoleText.remove_suffix(std::min(consoleText.size(), kEndMarkerLength));
  std::size_t prefixLength = 0;
  PrefixLevel(consoleText, prefixLength);
  consoleText.remove_prefix(prefixLength);
  WriteText(consoleText, text);
  return *this;
}

diagstream& diagstream::operator<<(const std::string& text) {
  WriteText(text, text);
  return *this;
}
