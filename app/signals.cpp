#include "app/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "app/errorcodes.h"

namespace {

// The handlers read what the main thread sets between two applications, so
// every pointer is a lock-free atomic.
using CommandPointer = std::atomic<CommandWord*>;
static_assert(CommandPointer::is_always_lock_free);

// The floating-point-error flags of the application, handed over whole: the
// handler reads the list through one atomic pointer and never changes it. A
// list replaced is kept until the next replacement, so that a handler still
// reading it on another thread is done with it before it goes.
struct FlagList {
  std::vector<volatile std::sig_atomic_t*> flags;
};
using FlagListPointer = std::atomic<const FlagList*>;
static_assert(FlagListPointer::is_always_lock_free);

CommandPointer gCommandWord{nullptr};
FlagListPointer gFpeFlags{nullptr};
std::unique_ptr<const FlagList> gCurrentFlags, gPreviousFlags;
// The first SIGTERM or SIGHUP; read by the time loop.
volatile std::sig_atomic_t gTerminationSignal = 0;

void WriteRaw(const char* text) {
  const ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}
}  // namespace

void SetSignalTargets(const SignalTargets& targets) {
  gCommandWord.store(targets.commandWord);
  auto flags = std::make_unique<const FlagList>(FlagList{targets.fpeFlags});
  gFpeFlags.store(flags.get());
  gPreviousFlags = std::move(gCurrentFlags);
  gCurrentFlags = std::move(flags);
}
void ClearSignalTargets() { SetSignalTargets(SignalTargets{}); }

void OnCtrlC(int) {
  std::signal(SIGINT, SIG_IGN);
  CommandWord* command = gCommandWord.load();
  int none = 0;
  if (!command || !command->compare_exchange_strong(none, 1)) return;
  WriteRaw("\nCntr-C pressed! please wait...\n\n");
}

const char* TerminationSignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

// The note is written at once: the launcher of an MPI job passes each write
// of a process on whole, but may put another process's output between two.
void OnTerminationSignal(int signal) {
  if (gTerminationSignal != 0) return;
  gTerminationSignal = signal;
  WriteRaw(signal == SIGHUP ? "\nSIGHUP received: the run ends at its next step after the statistics are written\n"
                            : "\nSIGTERM received: the run ends at its next step after the statistics are written\n");
}

int TerminationSignal() { return gTerminationSignal; }

// Interrupted reads and writes go on (SA_RESTART); a sleep of the coupling
// wait on the thread that takes the signal ends early.
void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void OnFloatingPointError(int, siginfo_t* info, void*) {
  // A trap raised by an instruction (si_code > 0) would be raised again by
  // re-running it on return: end the run instead of hanging.
  if (info && info->si_code > 0) {
    WriteRaw("\nFATAL: floating point exception (");
    WriteRaw(info->si_code == FPE_INTDIV ? "integer division by zero" : "arithmetic trap");
    WriteRaw(") - program aborted\n");
    ::_exit(kFloatingPointTrap);
  }
  const FlagList* list = gFpeFlags.load();
  volatile std::sig_atomic_t* master = list && !list->flags.empty() ? list->flags.front() : nullptr;
  if (master && *master != 0) return;
  if (list)
    for (volatile std::sig_atomic_t* flag : list->flags)
      if (flag) *flag = 1;
  WriteRaw("floating point error\n");
}

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGFPE, &action, nullptr);
}

void RearmCtrlC() { std::signal(SIGINT, OnCtrlC); }
void DefaultCtrlC() { std::signal(SIGINT, SIG_DFL); }

std::string StringToUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
