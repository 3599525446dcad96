// Program entry of the four Tarnwell programs. Compiled once per model variant:
// TARNWELL_TOPMODEL selects the TOPMODEL variant; whether MPI is present is
// decided by the exchange layer the program is linked with.
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/signals.h"

#if defined(TARNWELL_TOPMODEL)
#include "topmodel/program/modappli.h"
constexpr bool kTopmodel = true;
using ModellApplication = topmodel::ModellApplication;
#else
#include "app/programs/richards/modapuzr.h"
constexpr bool kTopmodel = false;
using ModellApplication = richards::ModellApplication;
#endif

namespace {

const char* const kUsageRichards =
    "FATAL: \nusage: tarnwellrz[o]<32|64>|tarnwellmpi64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n";
const char* const kUsageTopmodel =
    "FATAL: \nusage: tarnwelltc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";

std::string VersionText() {
  std::string text = std::string(kTopmodel ? "Topmodel" : "Richards") +
                     " 10.03.00, last change: 23 January 2019, 00:33 compiled at " + __DATE__ + ", " + __TIME__;
  for (std::size_t pos; (pos = text.find('$')) != std::string::npos;) text.erase(pos, 1);
  return text;
}

int DiagnosticsLevel(const std::string& text) {
  const std::string upper = StringToUpper(text);
  if (upper == "FATAL") return 0;
  if (upper == "ERROR") return 1;
  if (upper == "WARNING") return 2;
  if (upper == "INFO") return 3;
  return 4;
}

bool IsDumpOption(const std::string& arg) {
  return arg.find("-dumpmode") != std::string::npos || arg.find("-closeAfterDump") != std::string::npos ||
         arg.find("-repairAfterDump") != std::string::npos;
}

void Banner(diagstream& diag) {
  diag << std::string(76, '-').c_str() << "[end-entry]";
  diag << (parallel::IsMpiBuild() ? "Tarnwell-Olm (MPI) " : "Tarnwell-Olm (OpenMP) ") << "[end-entry]";
  diag << "64-bit Version on Linux " << "[end-entry]";
  diag << "Version: " << VersionText() << "[end-entry]";
  diag << "Tarnwell - distributed water balance and runoff model of river basins\n"
       << "Copyright (c) the Tarnwell developers. All rights reserved.\n"
       << "This program is provided as it is, without any warranty; use it at your own risk.\n"
       << "The results of the model must be checked by the user before they are used.\n"
       << "Have a good time with Tarnwell!\n"
       << "\n"
       << "Contact: the Tarnwell developers\n"
       << std::string(75, '-') << "[end-entry]";
}

// Writes a text on standard output with one system call, after what stdout
// holds. The launcher of an MPI job merges the processes' output write by
// write, and C's line-buffered stdout would put out a text that begins with a
// line end in two writes, between which another process's lines can come.
void WriteAtOnce(const std::string& text) {
  std::fflush(stdout);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct ThreadRecord {
  int rank;
  int threads;
};

void ReportOpenMPThreads(ThreadRecord& record) {
#pragma omp parallel default(none) shared(record)
  {
    std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
    if (omp_get_thread_num() == 0) {
      record.threads = omp_get_num_threads();
      std::printf("*** There are %d OpenMP threads total for MPI process %d\n", record.threads, record.rank);
    }
  }
}

void ThreadReport(diagstream& diag) {
  const int rank = parallel::WorldRank();
  const int size = parallel::WorldSize();
  if (rank == 0) {
    diag << "\n this is the MPI-Version of Tarnwell, here is instance " << 1 << " of " << size << "[end-entry]";
  } else {
    WriteAtOnce("\n this is the MPI-Version of Tarnwell, here is instance " + std::to_string(rank + 1) + " of " +
                std::to_string(size) + "\n");
  }
  ThreadRecord record{rank, 0};
  ReportOpenMPThreads(record);
  std::fflush(nullptr);
  std::cout.flush();
}

int RunControlFiles(diagstream& diag, int argc, char** argv, int levelPos, int filePos) {
  int exitCode = kExitNormal;
  int controlFiles = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i == levelPos || i == filePos) continue;
    if (!kTopmodel && IsDumpOption(arg)) continue;
    // SIGTERM or SIGHUP during the tear-down of the last run: no further run starts.
    if (const int signal = parallel::AllReduceMaxInt(TerminationSignal())) {
      diag << "FATAL: " << TerminationSignalName(signal) << " received: the control file " << arg
           << " and those after it are not run" << "[end-entry]";
      throw kExitSignalBase + signal;
    }
    ++controlFiles;
    auto application = ApplicationSkeleton::SetUp<ModellApplication>(&diag, argc, argv, i);
    SetSignalTargets(application->GetSignalTargets());
    exitCode = kExitNormal;
    std::signal(SIGINT, OnCtrlC);
    InstallTerminationHandlers();
    if (!kTopmodel) InstallFloatingPointHandler();
    exitCode = application->run();
    application->ClearMemory();
    application.reset();
    ClearSignalTargets();
  }
  // Arguments that were all options name no simulation: that is a usage error.
  if (controlFiles == 0) {
    diag << (kTopmodel ? kUsageTopmodel : kUsageRichards) << "[end-entry]";
    throw kUsageError;
  }
  return exitCode;
}

[[noreturn]] void TopLevelFailure(std::unique_ptr<diagstream>& diag, int code) {
  if (diag) {
    // A failed allocation inside a cell loop or the standard library carries no text of its own.
    if (code == kMemoryError)
      *diag << "FATAL: memory allocation failed: the run needs more memory than the machine (or the process's "
               "limit) gives"
            << "[end-entry]";
    *diag << (kTopmodel ? "FATAL: Execption " : "FATAL: Exception ") << code << " caught at top level!"
          << "[end-entry]";
    *diag << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    diag.reset();
  }
  parallel::AbortAll(code);
}

}  // namespace

int main(int argc, char** argv) {
  // A console whose reader went away (a quit pager, a dead tee) fails the
  // writes to it, as a closed or full one does, and the run goes on with its
  // files: the signal of such a write would end the run without a trace.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<diagstream> diag;
  try {
    parallel::Init(argc, argv);
    parallel::Barrier();
    int level = 4;
    std::string diagFileName;
    int levelPos = -1, filePos = -1;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg.compare(0, 11, "-diaglevel:") == 0) {
        level = DiagnosticsLevel(arg.substr(11));
        levelPos = i;
      } else if (arg.compare(0, 10, "-diagfile:") == 0) {
        diagFileName = arg.substr(10);
        filePos = i;
      }
    }
    try {
      diag = std::make_unique<diagstream>(diagFileName, level);
    } catch (int code) {
      parallel::AbortAll(code);
    }
    Banner(*diag);
    if (parallel::IsMpiBuild()) ThreadReport(*diag);
    if (argc < 2) {
      *diag << (kTopmodel ? kUsageTopmodel : kUsageRichards) << "[end-entry]";
      if (!kTopmodel) {
        *diag << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards "
                 "approach only) leave the expected range, a dumpfile is written containing the actual internal "
                 "registers (can be used for debugging) "
              << "\n-closeAfterDump: Tarnwell stops the program execution immediately (usefull to prevent the "
                 "hard disk from being filled up with dumpfiles)"
              << "\n-repairAfterDump: let Tarnwell try to repair the unexpected results, e.g. a soil "
                 "temperature that is higher or lower than that of both neighboring soil layers will be set to "
                 "the maxumum/minimum of the neighboring layers etc. Although the error is repaired it may well "
                 "happen that the hard disk is flooded with other dump files."
              << "[end-entry]";
      }
      throw kUsageError;
    }
    const int exitCode = RunControlFiles(*diag, argc, argv, levelPos, filePos);
    *diag << "exitcode " << exitCode << "[end-entry]";
    *diag << "o.k.\n\nthe end." << "[end-entry]";
    // The diagnostics file is closed before MPI ends, and no process ends MPI
    // before process 0 has closed it: a launcher that sees a process end with
    // a code other than 0 (99 after a finish) kills the others at once.
    diag.reset();
    parallel::Barrier();
    parallel::Finalize();
    return exitCode;
  } catch (int code) {
    TopLevelFailure(diag, code);
  } catch (const std::bad_alloc&) {
    TopLevelFailure(diag, kMemoryError);
  } catch (const std::exception& e) {
    if (diag) *diag << "FATAL: " << e.what() << "[end-entry]";
    TopLevelFailure(diag, kUnknownException);
  }
}
