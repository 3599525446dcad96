// The log of a program run: console output and the PI diag XML file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// Process 0's diagnostics file. Every append (an entry, or the entries of a
// time step) is written whole by one write, under an advisory lock and after
// a look at the file's end (or at its size alone, when that is still the size
// this run's last append left): a process other than 0 that fails alone
// appends its FATAL entries and the file's tail before the job is aborted
// (process 0 may be waiting inside an exchange then), and from then on
// nothing more is written into the file.
//
// A run holds the file from Open to Close: no other run empties or writes it
// meanwhile (a device, which is a stream, excepted).
class DiagFile {
 public:
  DiagFile();
  ~DiagFile();
  DiagFile(const DiagFile&) = delete;
  DiagFile& operator=(const DiagFile&) = delete;

  enum class OpenResult {
    kOpened,      // emptied; head and start line written
    kHeld,        // another run holds it (Holder()); left untouched
    kUnwritable,  // cannot be opened or written, or no regular file or character device
    kLink         // the name is a symbolic link, which is not followed
  };
  // Opens the file for appending (created without following a link at its
  // name, and without blocking on a FIFO) and writes head and startLine.
  // followLink: a link at the name is followed wherever it leads (a name
  // the user gave, such as /dev/stdout): to a file, a device or a pipe; to
  // the program's own standard output or error the document is written into
  // that stream, among the console's lines.
  OpenResult Open(const std::string& name, const std::string& head, const std::string& startLine,
                  bool followLink = false);
  // The process id of the run that held the file when Open found it held.
  long Holder() const { return holder_; }
  // Open, no write has failed and no other process has closed the file.
  bool Good() const { return fd_ >= 0 && good_.load(std::memory_order_relaxed); }
  void Append(const std::string& text);
  // Appends the run's last text; then closes the file.
  void Finish(const std::string& text);
  void Close();
  // The number of this run's hold on the file, which its other processes
  // leave out when they look for other runs that hold it.
  long Key() const { return key_; }
  // The error of the write that failed, 0 while none has.
  int WriteError() const { return writeError_; }

 private:
  int fd_ = -1;
  // Cleared by a failed append, which the stream's hand-over thread may make.
  std::atomic<bool> good_ = false;
  bool regular_ = false;
  int writeError_ = 0;
  // The file's size after this run's last write, -1 when unknown.
  off_t ownEnd_ = -1;
  long holder_ = 0;
  long key_;
};

// Appends the FATAL entries of a process other than 0, its finished line and
// the document's end to process 0's file name, held under key by that
// process; nothing once process 0 has finished its part of the file. Process
// 0 writes nothing more into the document then.
void AppendFinalReport(const std::string& name, long key, const std::string& text);

class diagstream {
 public:
  // Opens the diagnostics file on process 0 and writes its head; throws 320
  // when neither the given name nor "Tarnwell_Diag.xml" can be written, at
  // once when the name is a symbolic link (one that the user gave and that
  // leads to a character device excepted), and at once when another run that
  // goes on holds the file the user named. When another run holds the
  // default file, this run writes a file of its own, "Tarnwell_Diag_<process
  // id>.xml" (with the MPI process suffix in the MPI programs).
  diagstream(const std::string& fileName, int threshold);
  ~diagstream();
  diagstream(const diagstream&) = delete;
  diagstream& operator=(const diagstream&) = delete;

  diagstream& operator<<(const char* text);
  diagstream& operator<<(const std::string& text);
  diagstream& operator<<(int v) { return Value(v); }
  diagstream& operator<<(long v) { return Value(v); }
  diagstream& operator<<(long long v) { return Value(v); }
  diagstream& operator<<(unsigned v) { return Value(v); }
  diagstream& operator<<(unsigned long v) { return Value(v); }
  diagstream& operator<<(double v) { return Value(v); }
  diagstream& operator<<(float v) { return Value(v); }
  diagstream& operator<<(char v) { return Value(v); }
  diagstream& operator<<(const void* v) { return Value(v); }
  // Stream manipulators with an argument (std::setw, std::setprecision, ...)
  // act on both outputs like a value; the caller includes <iomanip>. Classes
  // that convert to a string keep going through the text overload.
  template <class Manipulator>
    requires(std::is_class_v<Manipulator> && !std::is_convertible_v<const Manipulator&, std::string> &&
             requires(std::ostream& os, const Manipulator& m) { os << m; })
  diagstream& operator<<(const Manipulator& m) {
    return Value(m);
  }

  // Holds the entries that end within its scope (a time step), and those of
  // the next steps: they reach the console in one write and the file in one
  // locked append at the end of the kHeldSteps-th step, or of the first step
  // that ends kHeldMilliseconds or more after the first of them was held,
  // also when an exception leaves the scope. A step (or the time after one)
  // that runs kHeldMilliseconds or longer hands over what is held while it
  // runs, by a thread of the stream, and its further entries at once. A FATAL
  // or ERROR entry hands over what is held at once, with itself; so does a
  // held text that has grown beyond kHeldLimit, and an entry that ends
  // outside every scope. Scopes may nest: the outermost one is the step.
  class HeldEntries {
   public:
    explicit HeldEntries(diagstream& stream);
    ~HeldEntries();
    HeldEntries(const HeldEntries&) = delete;
    HeldEntries& operator=(const HeldEntries&) = delete;

   private:
    diagstream& stream_;
  };
  static constexpr std::size_t kHeldLimit = 1 << 16;
  static constexpr int kHeldSteps = 64;
  static constexpr int kHeldMilliseconds = 1000;
  // Hands the held entries to the console and the file at once: before a
  // prompt that waits for the user, or after an entry that says what the
  // program waits for.
  void Flush();
  // Whether the end of the step running hands what is held to the console
  // and the file (or nothing is held back): decided now, and the step's end
  // keeps to it, so that what is written before the end of the step (the
  // tables' rows) is on disk before the entries of the step can be read.
  bool HandsOverAtStepEnd();
  // The time after which a step, or the time after it, hands over what is
  // held; kHeldMilliseconds unless set.
  void SetHeldMilliseconds(int milliseconds);

  // A whole entry of level 4 of the text alone, as inserting the text and
  // "[end-entry]" makes it, in one pass (a progress line of every step):
  // false, and nothing done, unless an entry begins with it and it has no
  // prefix, no end marker and nothing to escape.
  bool PlainEntry(std::string_view text);

  const std::string& FileName() const { return diagFileName; }
  // The key of this run's hold on its file (see DiagFile::Key).
  long FileKey() const { return diagFile.Key(); }
  int Threshold() const { return threshold; }
  // Escapes a text for the description attribute (exposed for tests).
  static std::string Escape(std::string text);

 private:
  template <class T>
  diagstream& Value(const T& v) {
    if (rank == 0) consoleEntry << v;
    PrepareValue();
    if (KeepsFatal()) {
      consoleEntry << v;
      std::ostringstream text;
      text << v;
      fatalFileText += text.str();
    }
    // A width set on the file while the entry is suppressed would pad whatever
    // the file receives next, the head of another entry.
    if (rank == 0 && FileWritable()) fileEntry << v;
    return *this;
  }
  void PrepareText(const std::string& text);
  void PrepareValue();
  void OpenEntry();
  bool FileWritable() const { return diagFile.Good() && !suppressed; }
  // Hands the file text gathered since the last call to the file in one piece.
  void FlushFileEntry();
  // One append of text to the file; a failed write said on the console.
  void AppendToFile(const std::string& text);
  // The end of an entry on process 0: its console text and its file text
  // (toFile) are written, or added to the held text while entries are held;
  // plain: the text of a whole entry of level 4 that its streams do not hold.
  void EndEntry(bool toFile, std::string_view plain = {});
  // The file text of an element closed by the next entry's prefix.
  void EndFileEntry();
  void FlushHeld();
  // The same with the hand-over lock held.
  void FlushHeldLocked();
  bool HeldEmpty() const { return heldConsole.empty() && heldFile.empty(); }
  // Before text is added to the held text: the time of the first held entry.
  void NoteHeld();
  // The start and end of a HeldEntries scope; the outermost one's begin and end phases.
  void BeginHeldScope();
  void EndHeldScope();
  void NextPhase(std::chrono::steady_clock::time_point now);
  // Starts the hand-over thread, with every signal blocked in it.
  void StartWatch();
  // The hand-over thread, until the stream ends.
  void WatchHeld();
  // The console line of a write to the file that failed (once: the file gets nothing more).
  void ReportWriteError();
  // The processes other than 0 write nothing of their own but their FATAL
  // entries: a failure that one of them meets alone would otherwise end the
  // job without a word.
  bool KeepsFatal() const { return rank != 0 && !entryStart && entryLevel == 0; }
  void WriteOtherProcessFatal();
  void WriteText(std::string_view consoleText, const std::string& rawText);
  void WriteConsole();
  // One write of text to the console, after what it holds.
  void PutOnConsole(std::string_view text);
  // Process 0: opens the file (or its fallback) and writes its head; 320 when neither opens.
  // defaultName: the user named no file.
  void OpenAndBegin(bool defaultName);
  // "(mpi-rank  0) " in the MPI programs, else empty.
  std::string ConsoleTag() const;

  int rank = 0;
  int processCount = 1;
  DiagFile diagFile;
  // The file text of the open entry, appended to the file when the entry
  // ends, so that the file never holds part of an element.
  std::ostringstream fileEntry;
  std::ostream* console;
  // Console text of process 0 gathered since the last entry end. It is
  // written in one piece at the end of each entry: the launcher of an MPI job
  // merges the processes' output as it comes, and an entry written piece by
  // piece could get another process's lines inside it.
  std::ostringstream consoleEntry;
  // The scopes of HeldEntries open, and the console and file text of the
  // entries that ended within them and were not yet handed over; both under
  // the hand-over lock, which the console's and the file's writes take too.
  int holdDepth = 0;
  std::string heldConsole;
  std::string heldFile;
  // Steps ended since the last hand-over.
  int heldSteps = 0;
  int heldMilliseconds = kHeldMilliseconds;
  // The lock, the times of the held text and of the phase, and the thread
  // that hands over what a long phase holds.
  struct Handover;
  std::unique_ptr<Handover> handover;
  bool entryStart = true;
  bool suppressed = false;
  int entryLevel = 0;
  std::string preparedText;
  std::string diagFileName;
  // Process 0's diagnostics file as the other processes name it, and the
  // escaped text of the FATAL entry that such a process is gathering.
  std::string rootFileName;
  long rootFileKey = 0;
  std::string fatalFileText;
  int threshold;
  bool mpiBuild = false;
};
