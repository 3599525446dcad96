// The model application of the Richards programs: one simulation per control
// file, built on the application skeleton (app/programs/appcommon_skeleton.h).
// Its own sub-models and their wiring in app/programs/richards/modapuzr_init.cpp;
// its table of sub-models (from which every order of a run is made), the
// coupling exchange and the spin-up in app/programs/richards/modapuzr_run.cpp;
// the coupling semaphores in app/programs/richards/modapuzr_cmd.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/programs/appcommon_skeleton.h"

class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;

// The dump options of the program arguments, handed to the soil, snow and
// surface-routing models.
struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  long maxDumpFiles = 0;
};

// Examines argv[1..argc-1]; an unreadable "-dumpmode:<n>" is FATAL 1061.
DumpOptions ReadDumpOptions(diagstream* diag, int argc, char** argv);

// One answer of the command menu: the first non-blank character as a digit,
// 0 for anything else (also at the end of the input).
int ReadCommandAnswer(std::istream& in);

// The command of a semaphore line: the word after the first "Command="
// (letters, digits and '_'); a line without one, or an unknown word, keeps current.
int CommandFromSemaphoreLine(const std::string& line, int current);

// The sleep between two polls of the semaphore file.
timespec PollingInterval(long milliseconds);

// The date of the last coupling exchange before the first one.
inline constexpr Date kNoExchange{-1, -1, -1, -1};

// Whether the coupling exchanges before this step: mode 'I' always, 'H', 'D',
// 'M' and 'Y' when that part of the date differs from the last exchange.
bool IsExchangeStep(char mode, const Date& lastExchange, const Date& now);
// Whether the exchange outputs are written after a step: mode 'I' and the end
// of the run always, 'H', 'D', 'M' and 'Y' when the next step's date begins a
// new unit of the mode; any other mode only at the end.
bool IsExchangeOutputStep(char mode, bool endOfRun, const Date& lastExchange, const Date& next);

namespace richards {

class ModellApplication : public ApplicationSkeleton {
 public:
  // Made by ApplicationSkeleton::SetUp, which sets it up for a control file.
  explicit ModellApplication(diagstream* diag);
  ~ModellApplication() override;

  virtual std::clock_t Delay(long ticks);
  // Waits until the coupled model's semaphore file exists and reads its
  // command into the command word: 1. 0 when SIGTERM or SIGHUP ended the wait.
  virtual int WaitForFile(const std::string& path, long intervalMilliseconds);
  // Writes content (without a line end) so that path appears at once and whole.
  void WriteSemaphore(const std::string& path, const char* content);
  void WriteFinishSemaphore(const std::string& path);

  Date lastExchange = kNoExchange;  // date of the last coupling exchange
  char couplingMode = 'I';

  int spinUp = 0, doTemperaturePreSpinUp = 0, repeatCount = 0;
  std::unique_ptr<std::vector<hruentry>> hruList;  // unit 0 always present
  DumpOptions dump;

  std::unique_ptr<siltingupclass> siltingUp;
  std::unique_ptr<surfaceroutingclass> surfaceRouting;
  std::unique_ptr<unsatzonmodellklasse> unsatzon;
  std::unique_ptr<irrigationclass> irrigation;
  std::unique_ptr<gwflowclass> groundwater;

  // Every object of the program with its ranks in the orders of a run
  // (app/programs/richards/modapuzr_run.cpp).
  submodels::SubModelTable SubModels() override;
  std::span<const takengrids::SetUpFlow> SetUpFlows() const override;

 private:
  SubModelSetup SubSetup() override;
  void AfterSetup() override;
  void CreateProgramModels(int argc, char** argv) override;
  void FinishSetUp() override;
  void CreateSoilModels(int argc, char** argv);
  std::vector<StateStart> StateStarts() const;
  void CreateRoutingAndWire();

  int SubStepsPerStep() override;
  void UpdateLandUse(int minutes) override;
  bool PrepareLoop() override;
  bool RepeatPeriod(int& repetition) override;
  int CouplingInput(int word) override;
  void CouplingOutput() override;
  void TemperaturePreSpinUp();
};

}  // namespace richards
