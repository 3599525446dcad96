// The model application of the Richards programs: one simulation per control
// file. Set-up in app/modapuzr_init.cpp, time loop and tear-down in
// app/modapuzr_run.cpp, user commands and coupling semaphores in
// app/modapuzr_cmd.cpp.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/appcommon.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"
#include "app/statecommit.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"

class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class tracer_ini_class;
class SpecialOutputClass;
struct tracerentry;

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

// Whether the command line sets the diagnostics level (-diaglevel:) to DEBUG
// or above: the programs then report the step profile (app/stepprofile.h).
bool ProfileRequested(const diagstream& diag, int argc, char** argv);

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

class ModellApplication : public memory_handling {
 public:
  // Performs the whole set-up for the control file argv[argIndex].
  ModellApplication(diagstream* diag, int argc, char** argv, int argIndex);
  ~ModellApplication() override;

  virtual int run();
  virtual void ClearMemory();
  virtual std::clock_t Delay(long ticks);
  // Waits until the coupled model's semaphore file exists and reads its
  // command into the command word: 1. 0 when SIGTERM or SIGHUP ended the wait.
  virtual int WaitForFile(const std::string& path, long intervalMilliseconds);
  // Writes content (without a line end) so that path appears at once and whole.
  void WriteSemaphore(const std::string& path, const char* content);
  void WriteFinishSemaphore(const std::string& path);
  SignalTargets GetSignalTargets();

  // The command word all processes act on in this step; the command menu is
  // shown when Ctrl-C was pressed (command word 1) and its answer agreed.
  int AgreeOnCommand();
  // Acts on an agreed command word as the time loop does at the start of a step.
  void HandleCommand(int given);
  // Ends the run when SIGTERM or SIGHUP reached any process: the buffers are
  // flushed and kExitSignalBase + the signal is thrown.
  void EndIfTerminated();

  CommandWord command{appcommand::kContinue};
  std::istream* commandInput;  // the console (standard input)

  Date lastExchange = kNoExchange;  // date of the last coupling exchange
  char couplingMode = 'I';
  std::uint16_t endFlag = 0;
  int interceptionMethod = 0;
  bool interceptionBeforeSnow = false;
  std::string controlFileName;
  std::string compiledControlFile;
  Date current;

  std::vector<stattableentry> statTable = std::vector<stattableentry>(kStatTableSize);
  std::vector<gridtableentry> gridTable;
  int freeGridIndex = 0;
  int tracerCount = 0;
  tracerentry* tracers = nullptr;  // owned by the tracer configuration

  defaultiniparameters setup;  // the set-up values handed to every model object
  int spinUp = 0, doTemperaturePreSpinUp = 0, repeatCount = 0;
  std::unique_ptr<std::vector<hruentry>> hruList;  // unit 0 always present
  int subStepCount = 1;  // soil, surface-routing and groundwater steps per model step
  DumpOptions dump;
  // The files of the state written at the end of the run, renamed into place
  // once the last of them is complete.
  StateCommit stateCommit;
  // The step profile is reported at the end of the run (-diaglevel:DEBUG on the command line).
  bool reportProfile = false;

  std::unique_ptr<defaultini> defaults;
  std::vector<std::unique_ptr<meteointerpol>> meteo;  // entries 1..meteoCount, entry 0 empty
  int meteoCount = 0;
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<siltingupclass> siltingUp;
  std::unique_ptr<surfaceroutingclass> surfaceRouting;
  std::unique_ptr<unsatzonmodellklasse> unsatzon;
  std::unique_ptr<irrigationclass> irrigation;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<expokorrklasse> radiationCorrection;
  std::unique_ptr<gwflowclass> groundwater;
  std::unique_ptr<tracer_ini_class> tracerConfiguration;
  std::unique_ptr<SpecialOutputClass> specialOutput;

 private:
  void init(int argc, char** argv, int argIndex);
  void CreateSetup(int argIndex, char** argv);
  SubModelSetup SubSetup();
  void CreateMeteoInputs();
  void CreateSurfaceModels();
  void CreateSoilModels(int argc, char** argv);
  void CreateRoutingAndWire();
  void InitSubModelTracers();

  void TemperaturePreSpinUp();
  void TimeStep();
  void MeteoAndLandUse();
  void RunSubModels();
  void WriteStepOutputs();
  void NextRecordAndEndTest();
  int CouplingInput(int word);
  void CouplingOutput();
  bool RepeatForSpinUp(int& repetition);
  void ReadCurrentDate();
  void SetEndDates();
  void FlushBuffers();
  [[noreturn]] void StopWithoutSaving();
  int AskCommand(const char* menu);

  void AttachStateCommit();
  void FinalFlush();
  void FinishStateFileAndModules();
  void DeleteObjects();
};
