// Process-wide signal handling: Ctrl-C becomes a user command of the time
// loop, SIGFPE marks floating-point errors in the sub-models.
#pragma once

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

// The command word of an application (0 no command, 1 Ctrl-C pressed, ...).
// The SIGINT handler may run on any thread of the process while the time
// loop replaces the word, so both sides change it by atomic operations: a
// Ctrl-C is never overwritten unseen.
using CommandWord = std::atomic<int>;
static_assert(CommandWord::is_always_lock_free);

// What the handlers reach of the application being run. The application
// fills it when its set-up has returned; handlers only read it.
struct SignalTargets {
  CommandWord* commandWord = nullptr;
  // Floating-point-error flags of the sub-models that have one, as many as
  // they are; the first is that of the unsaturated-zone model, which decides
  // whether to report.
  std::vector<volatile std::sig_atomic_t*> fpeFlags;
};

void SetSignalTargets(const SignalTargets& targets);
void ClearSignalTargets();

// SIGTERM and SIGHUP: the handler notes the first of them and says so on
// standard output; the time loop ends the run at the start of its next step
// with the statistics tables flushed and without a new state, and the program
// ends with kExitSignalBase + the signal.
void OnTerminationSignal(int signal);
void InstallTerminationHandlers();
// The signal noted (SIGTERM or SIGHUP); 0 while none has come.
int TerminationSignal();
// "SIGTERM", "SIGHUP" (or "signal").
const char* TerminationSignalName(int signal);

void OnCtrlC(int signal);
void OnFloatingPointError(int signal, siginfo_t* info, void* context);
void RearmCtrlC();
void DefaultCtrlC();
void InstallFloatingPointHandler();
std::string StringToUpper(std::string text);
