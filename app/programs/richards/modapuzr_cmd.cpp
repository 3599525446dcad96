// User commands and coupling semaphores of the model application: the command
// menu, the wait for the coupled model's semaphore file, the program's own
// semaphore files and the dump options of the program arguments.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/programs/richards/modapuzr.h"
#include "app/parallel.h"
#include "app/safeopen.h"

namespace {

const char* const kTemporarySemaphoreName = "Tarnwell_Olm_temporary_semaphore.file";
const char* const kWaitMenuTail =
    "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one of the above "
    "options: ";
// The characters of the semaphore's first line that are read: a file without
// line ends is not taken further.
constexpr std::size_t kSemaphoreLineLength = 1200;
constexpr long kMillisecondsPerSecond = 1000;
constexpr long kNanosecondsPerMillisecond = 1000000;

bool IsCommandCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The temporary file lies in the target's own directory, so that the rename
// never crosses a file-system boundary.
std::filesystem::path TemporarySemaphorePath(const std::string& target) {
  return std::filesystem::path(target).parent_path() / kTemporarySemaphoreName;
}

enum class SemaphorePlace { kFile, kNotYet, kNoDirectory, kDirectory };

// What stands at the semaphore's path: a file to open, nothing yet (its
// directory exists or it has none), nothing because its directory does not
// exist (yet), or a directory, which no coupled model writes a command into.
SemaphorePlace LookForSemaphore(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return SemaphorePlace::kDirectory;
  if (std::filesystem::exists(status)) return SemaphorePlace::kFile;
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  if (!directory.empty() && !std::filesystem::is_directory(directory, error)) return SemaphorePlace::kNoDirectory;
  return SemaphorePlace::kNotYet;
}

// The first line of the semaphore, without its line feed, of at most
// kSemaphoreLineLength characters.
std::string ReadSemaphoreLine(std::istream& in) {
  std::string line;
  char c = 0;
  while (line.size() < kSemaphoreLineLength && in.get(c) && c != '\n') line.push_back(c);
  return line;
}

// "-dumpmode:<n>": the number after the first ':' (leading blanks allowed,
// trailing text ignored); false when it cannot be read.
bool ReadDumpCount(const std::string& arg, long& count) {
  const std::string text = arg.substr(arg.find(':') + 1);
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return false;
  count = value;
  return true;
}

}  // namespace

DumpOptions ReadDumpOptions(diagstream* diag, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.find("-dumpmode") != std::string::npos) {
      options.dumpMode = true;
      if (arg.find(':') == std::string::npos) continue;
      if (!ReadDumpCount(arg, options.maxDumpFiles)) {
        *diag << "FATAL: Error in argument list: invalid number of max dumpfiles given in argument " << arg
              << "[end-entry]";
        throw kInvalidDumpOption;
      }
      *diag << "INFO: max dumpfiles given in argument " << arg << " read as " << options.maxDumpFiles
            << "(__cplusplus defined as " << 201103 << ")" << "[end-entry]";
    } else if (arg.find("-closeAfterDump") != std::string::npos) {
      options.closeAfterDump = true;
    } else if (arg.find("-repairAfterDump") != std::string::npos) {
      options.repairAfterDump = true;
    }
  }
  return options;
}

int ReadCommandAnswer(std::istream& in) {
  char c = 0;
  if (!(in >> c)) {
    in.clear();
    return appcommand::kContinue;
  }
  return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : appcommand::kContinue;
}

int CommandFromSemaphoreLine(const std::string& line, int current) {
  static const std::string kKey = "Command=";
  const std::size_t at = line.find(kKey);
  if (at == std::string::npos) return current;
  std::size_t end = at + kKey.size();
  while (end < line.size() && IsCommandCharacter(line[end])) ++end;
  const std::string word = line.substr(at + kKey.size(), end - at - kKey.size());
  // "SaveAndContinue" holds "Continue": it is tested first.
  if (word.find("SaveAndContinue") != std::string::npos) return appcommand::kFlushAndContinue;
  if (word.find("Continue") != std::string::npos) return appcommand::kContinue;
  if (word.find("Finish") != std::string::npos) return appcommand::kFinish;
  if (word.find("StopWithoutSaving") != std::string::npos) return appcommand::kStopWithoutSaving;
  return current;
}

// Whole seconds plus the rest in the nanoseconds: nanosleep refuses
// 1000 ms or more there.
timespec PollingInterval(long milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  timespec t{};
  t.tv_sec = milliseconds / kMillisecondsPerSecond;
  t.tv_nsec = (milliseconds % kMillisecondsPerSecond) * kNanosecondsPerMillisecond;
  return t;
}

namespace richards {

int ModellApplication::WaitForFile(const std::string& path, long intervalMilliseconds) {
  try {
    // The entry ends and goes out at once, with the step's entries before it: the console, the coupled
    // model and whoever watches the diagnostics file see what the run waits for.
    *diag << "waiting for external synchronisation file " << path << "... (the semaphore of the coupled model, "
          << "looked for every " << intervalMilliseconds << " ms)" << "[end-entry]";
    diag->Flush();
    const timespec interval = PollingInterval(intervalMilliseconds);
    bool missingDirectoryLogged = false;
    std::ifstream file;
    for (;;) {
      const SemaphorePlace place = LookForSemaphore(path);
      if (place == SemaphorePlace::kDirectory) {
        *diag << "FATAL: [ExternalCoupling]: the semaphore file " << path << " of the coupled model is a "
              << "directory, not a file the coupled model writes its command into" << "[end-entry]";
        throw kCouplingEntryError;
      }
      if (place == SemaphorePlace::kNoDirectory && !missingDirectoryLogged) {
        // The coupled model may make its directory after this program has started.
        *diag << "WARNING: [ExternalCoupling]: the directory " << std::filesystem::path(path).parent_path().string()
              << " of the semaphore file " << path << " does not exist yet; the wait goes on until the coupled "
              << "model creates it" << "[end-entry]";
        diag->Flush();
        missingDirectoryLogged = true;
      }
      // A FIFO would block the open until some process writes into it, and a
      // device such as /dev/zero feed the read without end: the coupled model
      // writes a file.
      if (place == SemaphorePlace::kFile && inputfile::RequireRegularFile(*diag, path, kCouplingEntryError)) {
        file.open(path);
        if (file.is_open()) break;
      }
      // SIGTERM or SIGHUP: the time loop ends the run after the wait.
      if (TerminationSignal() != 0) {
        *diag << "- not found, the wait ends on " << TerminationSignalName(TerminationSignal()) << "[end-entry]";
        return 0;
      }
      if (command != appcommand::kContinue) {
        command = appcommand::kContinue;
        const std::string menu = "SKIP: \n\nCtrl-C pressed while waiting for " + path + kWaitMenuTail;
        int answer = AskCommand(menu.c_str());
        if (answer > appcommand::kFlushAndContinue) answer = appcommand::kContinue;
        if (answer == appcommand::kStopWithoutSaving) throw kExitStopWithoutSaving;
        command = answer;
        RearmCtrlC();
      }
      nanosleep(&interval, nullptr);
      RearmCtrlC();
    }
    *diag << "found it! " << "[end-entry]";
    command = CommandFromSemaphoreLine(ReadSemaphoreLine(file), command);
    return 1;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
    throw code;
  }
}

void ModellApplication::WriteSemaphore(const std::string& path, const char* content) {
  const std::filesystem::path temporary = TemporarySemaphorePath(path);
  {
    // Created anew: a link planted under the temporary name is removed, not written through.
    safeopen::OutFile out(temporary.string(), safeopen::How::kCreateAnew);
    if (!out) {
      *diag << "FATAL: cannot create the semaphore file " << temporary.string() << " ("
            << safeopen::FailureText(errno) << ")" << "[end-entry]";
      throw kCouplingFileCreateError;
    }
    if (content) out << content;
    if (!out.Close()) {
      *diag << "FATAL: cannot write the semaphore file " << temporary.string() << "[end-entry]";
      throw kWriteError;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    *diag << "FATAL: cannot rename the semaphore file " << temporary.string() << " to " << path << "[end-entry]";
    throw kWriteError;
  }
}

void ModellApplication::WriteFinishSemaphore(const std::string& path) { WriteSemaphore(path, "Command=Finish;"); }

std::clock_t ModellApplication::Delay(long ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return now;
}

}  // namespace richards

bool IsExchangeOutputStep(char mode, bool endOfRun, const Date& last, const Date& next) {
  return mode == 'I' || endOfRun || IsExchangeStep(mode, last, next);
}

bool IsExchangeStep(char mode, const Date& last, const Date& now) {
  switch (mode) {
    case 'I': return true;
    case 'H': return last.hour != now.hour;
    case 'D': return last.day != now.day;
    case 'M': return last.month != now.month;
    case 'Y': return last.year != now.year;
    default: return false;
  }
}
