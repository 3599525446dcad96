#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "app/errorcodes.h"
#include "app/signals.h"

namespace test_signals {

// A marker in the child's output between two steps.
void Mark() {
  const ssize_t written = ::write(STDOUT_FILENO, "|", 1);
  (void)written;
}

struct ChildResult {
  bool exited = false;  // ended by exit, else by a signal
  int code = -1;        // exit status or signal number
  std::string output;   // what the child wrote to standard output
};

// Runs body in a forked child whose standard output is a pipe; the child
// exits with the body's result. An alarm ends a child that hangs.
ChildResult RunInChild(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    ::alarm(10);
    ::_exit(body());
  }
  ::close(fds[1]);
  ChildResult result;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

// The division traps in the processor; the sanitizer build must not report
// it first, since the handler is what is tested here.
__attribute__((no_sanitize("integer-divide-by-zero"), noinline)) int Divide(int dividend, int divisor) {
  return dividend / divisor;
}

TEST(Signals, IntegerDivisionByZeroEndsTheRun) {
  const ChildResult r = RunInChild([] {
    InstallFloatingPointHandler();
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int result = Divide(dividend, zero);
    return result == 0 ? 3 : 4;  // not reached
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
  EXPECT_EQ(r.code, kFloatingPointTrap);
  EXPECT_EQ(r.code, 136);
  EXPECT_NE(r.output.find("floating point exception (integer division by zero)"), std::string::npos) << r.output;
}

TEST(Signals, RepeatedSignalReportedOnceUntilTheFlagIsCleared) {
  const ChildResult r = RunInChild([] {
    // More flags than the sub-models of either program: every one is set.
    volatile std::sig_atomic_t flags[12] = {};
    SignalTargets targets;
    for (auto& flag : flags) targets.fpeFlags.push_back(&flag);
    SetSignalTargets(targets);
    InstallFloatingPointHandler();
    std::raise(SIGFPE);
    ::kill(::getpid(), SIGFPE);
    for (int i = 0; i < 12; ++i)
      if (flags[i] != 1) return 10 + i;
    Mark();
    flags[0] = 0;  // the unsaturated-zone model has reported its error
    std::raise(SIGFPE);
    return 0;
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "floating point error\n|floating point error\n");
}

TEST(Signals, CtrlCSetsTheCommandOnceAndIsIgnoredUntilRearmed) {
  const ChildResult r = RunInChild([] {
    CommandWord command{0};
    SignalTargets targets;
    targets.commandWord = &command;
    SetSignalTargets(targets);
    RearmCtrlC();
    std::raise(SIGINT);
    if (command != 1) return 10;
    std::raise(SIGINT);  // ignored now
    RearmCtrlC();
    std::raise(SIGINT);  // a command is pending: nothing changes
    if (command != 1) return 11;
    Mark();
    command = 0;
    RearmCtrlC();
    std::raise(SIGINT);
    ClearSignalTargets();
    RearmCtrlC();
    std::raise(SIGINT);  // no application: nothing to mark
    return command == 1 ? 0 : 12;
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\nCntr-C pressed! please wait...\n\n|\nCntr-C pressed! please wait...\n\n");
}

// A batch system's SIGTERM or a hang-up only marks the run for its end; the
// first signal is the one that counts.
TEST(Signals, TerminationSignalIsNotedAndTheProcessGoesOn) {
  const ChildResult r = RunInChild([] {
    InstallTerminationHandlers();
    if (TerminationSignal() != 0) return 10;
    std::raise(SIGTERM);
    if (TerminationSignal() != SIGTERM) return 11;
    Mark();
    ::kill(::getpid(), SIGHUP);
    return TerminationSignal() == SIGTERM ? 0 : 12;
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.code;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\nSIGTERM received: the run ends at its next step after the statistics are written\n|");
  EXPECT_EQ(kExitSignalBase + SIGTERM, 143);
  EXPECT_STREQ(TerminationSignalName(SIGHUP), "SIGHUP");
}

TEST(Signals, DefaultCtrlCEndsTheProcess) {
  const ChildResult r = RunInChild([] {
    RearmCtrlC();
    DefaultCtrlC();
    std::raise(SIGINT);
    return 0;
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.code, SIGINT);
}

TEST(Signals, StringToUpper) {
  EXPECT_EQ(StringToUpper("warning"), "WARNING");
  EXPECT_EQ(StringToUpper("Debug-1_x\xE4z"), "DEBUG-1_X\xE4Z");
  EXPECT_EQ(StringToUpper(""), "");
}

}  // namespace
