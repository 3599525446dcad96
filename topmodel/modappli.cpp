#include "topmodel/modappli.h"

#include "app/diagstrm.h"

ModellApplication::ModellApplication(diagstream* diag_, int argc, char** argv, int argIndex) {
  diag = diag_;
  name = "ModellApplication";
  init(argc, argv, argIndex);
}

ModellApplication::~ModellApplication() = default;

void ModellApplication::init(int /*argc*/, char** argv, int argIndex) {
  controlFileName = argv[argIndex];
  gridTable = std::vector<gridtableentry>(kGridTableSize);
  initialized = 1;
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {
  gridTable.clear();
  initialized = 0;
}

SignalTargets ModellApplication::GetSignalTargets() {
  SignalTargets t;
  t.commandWord = &command;
  return t;
}
