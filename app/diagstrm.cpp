#include "app/diagstrm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

#include "app/errorcodes.h"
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
int PrefixLevel(const std::string& text, std::size_t& len) {
  for (const auto& p : kPrefixes) {
    const std::string prefix(p.text);
    if (text.compare(0, prefix.size(), prefix) == 0) {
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

std::string RankTag(int rank) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(mpi-rank %2d) ", rank);
  return buf;
}

}  // namespace

std::string diagstream::Escape(std::string text) {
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

// The last lines of the file: the finished line and the document's end.
std::string FileTail() {
  return "\t<line level=\"3\" description= \"Tarnwell finished at " + TimeStamp() + "\"/>\n</Diag>\n";
}

// Writes the whole text with write(2), so that it lands in one piece.
bool WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool EndsClosed(int fd) {
  constexpr std::string_view kTail = "</Diag>\n";
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < static_cast<off_t>(kTail.size())) return false;
  char tail[16] = {};
  if (::pread(fd, tail, kTail.size(), size - static_cast<off_t>(kTail.size())) !=
      static_cast<ssize_t>(kTail.size()))
    return false;
  return std::string_view(tail, kTail.size()) == kTail;
}

enum class AppendResult { kWritten, kClosed, kFailed };

// Appends the text to a diagnostics file (opened with O_APPEND) unless the
// file has been closed already, holding the file's advisory lock for the
// look and the write. Where the file system has no locks, the write goes
// on without one.
AppendResult AppendUnlessClosed(int fd, const std::string& text) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  AppendResult result = AppendResult::kClosed;
  if (!EndsClosed(fd)) result = WriteWhole(fd, text) ? AppendResult::kWritten : AppendResult::kFailed;
  ::flock(fd, LOCK_UN);
  return result;
}

}  // namespace

DiagFile::~DiagFile() { Close(); }

// Read access too, for the look at the file's end; a file that may only be
// written is written without that look. The file is emptied only once the
// lock is won: the lock of another run leaves its file untouched. The lock
// (an open file description lock, independent of the flock of each entry)
// goes with the descriptor; where the file system has no locks, the file is
// used without one.
DiagFile::OpenResult DiagFile::Open(const std::string& name) {
  Close();
  constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC;
  constexpr mode_t kMode = 0666;
  int fd = ::open(name.c_str(), O_RDWR | kFlags, kMode);
  if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | kFlags, kMode);
  if (fd < 0) return OpenResult::kUnwritable;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) {
    ::close(fd);
    return OpenResult::kInUse;
  }
  // Only a regular file has a length to cut (a device such as /dev/full has none).
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return OpenResult::kUnwritable;
  }
  fd_ = fd;
  good_ = true;
  return OpenResult::kOpened;
}

void DiagFile::Append(const std::string& text) {
  if (!Good() || text.empty()) return;
  if (AppendUnlessClosed(fd_, text) != AppendResult::kWritten) good_ = false;
}

void DiagFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  good_ = false;
}

// The FATAL entries of a process other than 0, kept until its failure is
// reported (AbortAll, after process 0 had the time to report a failure that
// every process met): then on the console with the process's tag, and
// appended as elements to process 0's diagnostics file, followed by the
// file's tail, unless process 0 has closed that file already. Process 0 is
// aborted with this process and may be waiting inside an exchange, unable
// to close its file itself.
namespace {
struct OtherProcessReport {
  std::string console;
  std::string elements;
  std::string file;  // process 0's file, under the name process 0 opened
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
  const std::string text = report.elements + FileTail();
  const int fd = ::open(report.file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    AppendUnlessClosed(fd, text);
    ::close(fd);
  }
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
}

diagstream::diagstream(const std::string& fileName, int threshold_)
    : console(&std::cout), threshold(threshold_) {
  diagFileName = fileName.empty() ? kDefaultName : fileName;
  rank = parallel::WorldRank();
  processCount = parallel::WorldSize();
  mpiBuild = parallel::IsMpiBuild();
  if (mpiBuild) {
    const std::size_t dot = diagFileName.rfind('.');
    const std::string stem = dot == std::string::npos ? diagFileName : diagFileName.substr(0, dot);
    diagFileName = stem + "_" + std::to_string(rank) + ".xml";
  }
  if (rank == 0) OpenAndBegin();
  // Another process appends its FATAL entries to process 0's file: it learns
  // the name process 0 opened (a fallback name, perhaps), and no process
  // writes an entry before that file exists.
  if (processCount > 1) {
    if (rank != 0) parallel::SetFailureReport(&WritePendingReport);
    std::string rootName = diagFileName;
    parallel::BroadcastString(rootName);
    if (rank != 0) rootFileName = rootName;
  }
}

void diagstream::OpenAndBegin() {
  // The process number only where there are processes to tell apart.
  const std::string tag = mpiBuild ? RankTag(rank) : std::string();
  DiagFile::OpenResult result = diagFile.Open(diagFileName);
  if (result == DiagFile::OpenResult::kUnwritable) {
    consoleEntry << tag << "\n ----- Warning -----\n error opening diagnostics output file " << diagFileName
                 << "\n";
    consoleEntry << tag
                 << "\nusing default name Tarnwell_Diag.xml in actual working directory\n -------------------\n\n"
                 << "\n";
    WriteConsole();
    diagFileName = kDefaultName;
    result = diagFile.Open(diagFileName);
  }
  // The file of another run that goes on: this run takes the default name,
  // or, when that is the file in use, a name of its own (its process id).
  const auto takeInstead = [&](const std::string& name) {
    consoleEntry << tag << "diagnostics output file " << diagFileName << " is in use by another run, using "
                 << name << "\n";
    WriteConsole();
    diagFileName = name;
    result = diagFile.Open(diagFileName);
  };
  if (result == DiagFile::OpenResult::kInUse && diagFileName != kDefaultName) takeInstead(kDefaultName);
  if (result == DiagFile::OpenResult::kInUse)
    takeInstead("Tarnwell_Diag_" + std::to_string(::getpid()) + ".xml");
  if (result != DiagFile::OpenResult::kOpened) {
    consoleEntry << tag << "Error opening diagnostics output file " << diagFileName << "\n";
    WriteConsole();
    throw kDiagFileUnusable;
  }
  fileEntry << "<?xml version='1.0' encoding='UTF-8'?>\n"
            << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
            << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
            << "xsi:schemaLocation=\"" << kPiNamespace << " " << kSchemaLocation << "\">\n"
            << "\t<line level=\"3\" description= \"Tarnwell start at " << TimeStamp() << "\"/>\n";
  FlushFileEntry();
}

void diagstream::FlushFileEntry() {
  diagFile.Append(fileEntry.str());
  fileEntry.str(std::string());
}

diagstream::~diagstream() {
  if (rank != 0) return;
  WriteConsole();
  if (!diagFile.Good()) return;
  if (!entryStart && !suppressed) fileEntry << "\"/>\n";
  fileEntry << FileTail();
  FlushFileEntry();
  diagFile.Close();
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
  std::string text = textIn.substr(prefixLength);
  if (level >= 0) {
    // A prefixed text starts a new entry; one left open without its end
    // marker is closed first. This holds for "SKIP: " too, so that the file
    // never keeps an element without its end.
    if (!entryStart && !suppressed && rank == 0 && diagFile.Good()) {
      fileEntry << "\"/>\n";
      FlushFileEntry();
    }
    entryLevel = level;
    OpenEntry();
  } else if (entryStart) {
    entryLevel = 4;
    OpenEntry();
  } else {
    suppressed = threshold < entryLevel;
  }
  std::string escaped = Escape(text);
  if (text.find(kEndMarker) != std::string::npos) {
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
  const std::string text = consoleEntry.str();
  if (text.empty()) return;
  console->flush();
  console->write(text.data(), static_cast<std::streamsize>(text.size()));
  console->flush();
  consoleEntry.str(std::string());
}

void diagstream::WriteText(const std::string& consoleText, const std::string& rawText) {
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
      WriteConsole();
      // The tag of the next entry, written with it.
      if (mpiBuild) consoleEntry << RankTag(rank);
      if (!suppressed && diagFile.Good()) {
        fileEntry << '\n';
        FlushFileEntry();
      }
    }
    entryStart = true;
    suppressed = false;
  }
}

diagstream& diagstream::operator<<(const char* textIn) {
  const std::string text = textIn ? textIn : "";
  std::string consoleText = text;
  if (consoleText.find(kEndMarker) != std::string::npos)
    consoleText.erase(consoleText.size() >= kEndMarkerLength ? consoleText.size() - kEndMarkerLength : 0);
  std::size_t prefixLength = 0;
  PrefixLevel(consoleText, prefixLength);
  consoleText.erase(0, prefixLength);
  WriteText(consoleText, text);
  return *this;
}

diagstream& diagstream::operator<<(const std::string& text) {
  WriteText(text, text);
  return *this;
}
