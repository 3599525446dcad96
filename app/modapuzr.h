// The model application of the Richards programs: one simulation per control file.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"
#include "config/defltuzr.h"

class ModellApplication : public memory_handling {
 public:
  // Performs the whole set-up for the control file argv[argIndex].
  ModellApplication(diagstream* diag, int argc, char** argv, int argIndex);
  ~ModellApplication() override;

  virtual int run();
  virtual void ClearMemory();
  SignalTargets GetSignalTargets();

  volatile std::sig_atomic_t command = 0;
  std::string controlFileName;
  std::vector<gridtableentry> gridTable;
  // The table of statistics: filled by the objects that create statistics,
  // read by the external coupling; kStatTableCount of its entries are usable.
  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
  std::unique_ptr<defaultini> defaults;
  defaultiniparameters setup;  // the set-up values handed to every model object
  int spinUp = 0, doTemperaturePreSpinUp = 0, repeatCount = 0;
  std::unique_ptr<std::vector<hruentry>> hruList;  // unit 0 always present
  int subStepCount = 1;  // soil, surface-routing and groundwater steps per model step

 private:
  void init(int argc, char** argv, int argIndex);
};
