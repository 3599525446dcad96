/*
 * Runs a simulation that consists of the defaults object alone. The constructor builds it from the
 * control file and lets it fill the set-up values and the response units; run() then writes one
 * round of grid statistics. ClearMemory() flushes and releases it, and a second call finds it gone
 * and skips that part.
 */
#include "app/modapuzr.h"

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
  gridtableentry* table = gridTable.data();
  int error = 0;
  defaults = std::make_unique<defaultini>(error, diag, controlFileName, statTable.data(), kStatTableCount, 2, &table);
  if (error != 0) throw error;
  // The loop ends only when InitStep itself changes done from 0.
  for (int done = 0; done == 0;) defaults->InitStep(done);
  defaults->MakeGridStatistics();
  defaults->GetDefaultiniParameters(controlFileName, setup);
  defaults->SetInitialized(1);
  defaults->CreateHRUs(spinUp, doTemperaturePreSpinUp, repeatCount, hruList);
  subStepCount = defaults->ReadSubStepCount();
  initialized = 1;
}

// Without meteorological input the run is a single step dated -9999.
int ModellApplication::run() {
  constexpr long kNoDate = -9999;
  defaults->ResetStandardGridStatistics();
  defaults->AddStandardGridStatistics();
  defaults->WriteStandardGridStatistics(kNoDate, kNoDate, kNoDate, kNoDate);
  return 0;
}

void ModellApplication::ClearMemory() {
  if (defaults) {
    if (initialized) defaults->FlushStandardGridStatistics();
    defaults->DeleteModule();
    defaults.reset();
  }
  hruList.reset();
  // Cleared after defaults is gone, because defaults was constructed with access to these entries.
  gridTable.clear();
  initialized = 0;
}

SignalTargets ModellApplication::GetSignalTargets() {
  SignalTargets t;
  t.commandWord = &command;
  return t;
}
