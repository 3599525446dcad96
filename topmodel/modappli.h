// The model application of the TOPMODEL program: one simulation per control file.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"

class ModellApplication : public memory_handling {
 public:
  // Performs the whole set-up for the control file argv[argIndex].
  ModellApplication(diagstream* diag, int argc, char** argv, int argIndex);
  ~ModellApplication() override;

  virtual int run();
  virtual void ClearMemory();
  SignalTargets GetSignalTargets();

  CommandWord command{0};
  std::string controlFileName;
  std::vector<gridtableentry> gridTable;

 private:
  void init(int argc, char** argv, int argIndex);
};
