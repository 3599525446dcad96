// The set-up an MPI driver runs before the sub-model it plays around, as the
// application does: the set-up object through all its steps (process 0 ranks,
// every process receives), its parameters and the tracer configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/parallel.h"
#include "config/defltuzr.h"
#include "config/tracer.h"

// The set-up mode of the Richards programs.
inline constexpr int kRichardsModelMode = 2;

struct DriverSetup {
  std::vector<gridtableentry> gridTable = std::vector<gridtableentry>(kGridTableSize);
  gridtableentry* table = gridTable.data();
  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
  std::unique_ptr<defaultini> setup;
  std::string compiled;
  defaultiniparameters p;
  int tracerCount = 0;
  tracerentry* tracers = nullptr;
  std::unique_ptr<tracer_ini_class> tracerConfiguration;

  // Throws the code of a failed step.
  DriverSetup(diagstream& diag, const std::string& controlFile) {
    int error = 0;
    setup = std::make_unique<defaultini>(error, &diag, controlFile, statTable.data(), kStatTableCount,
                                         kRichardsModelMode, &table);
    if (error != 0) throw error;
    for (int done = 0; done == 0;) setup->InitStep(done);
    setup->GetDefaultiniParameters(compiled, p);
    setup->SetInitialized(1);
    tracerConfiguration = std::make_unique<tracer_ini_class>(
        error, &diag, compiled, 0, tracerCount, tracers, p.writeAsciiGrids, p.writeDoubleGrids, p.writeNetcdfGrids,
        p.initialStateDirectory, p.defaultOutputDirectory, *p.domain, 0, nullptr);
    if (error != 0) throw error;
  }
  DriverSetup(const DriverSetup&) = delete;
  DriverSetup& operator=(const DriverSetup&) = delete;
};

// The main of a driver around run(diag), on a log to standard output: a code
// that run returns or throws is logged and ends every process with it; else
// "exitcode 0" is logged and the processes finish.
template <class Run>
int RunDriverMain(int& argc, char**& argv, Run run) {
  parallel::Init(argc, argv);
  std::unique_ptr<diagstream> diag;
  int code = 0;
  try {
    diag = std::make_unique<diagstream>("", 4);
    code = run(*diag);
  } catch (int thrown) {
    code = thrown;
  }
  if (code != 0) {
    if (diag) *diag << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    diag.reset();
    parallel::AbortAll(code);
  }
  *diag << "exitcode 0" << "[end-entry]";
  diag.reset();
  parallel::Finalize();
  return 0;
}

// The date minutes after d (hours 0..23).
inline Date AddMinutes(Date d, std::int64_t minutes) {
  std::int64_t total = d.hour * 60 + minutes;
  d.hour = 0;
  while (total >= 24 * 60) {
    total -= 24 * 60;
    if (++d.day > DaysInMonth(d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
  d.hour = static_cast<int>(total / 60);
  return d;
}

// The date of the step after d. A period stamped at the ends of its hours
// (one that ends at 24 o'clock, as the stations of such a period are stamped)
// has the step that ends at midnight at hour 24 of its day.
inline Date NextStep(Date d, std::int64_t minutes, bool hourEnds) {
  if (hourEnds && d.hour * 60 + minutes == 24 * 60) {
    d.hour = 24;
    return d;
  }
  return AddMinutes(d, minutes);
}
