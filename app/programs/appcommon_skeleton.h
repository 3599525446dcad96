// The skeleton of the model applications of the Richards and the TOPMODEL
// programs: the members both own, the set-up of the sub-models they share,
// the time step (termination signals, the command word and its menu, the
// date, the inputs, the sub-models, the outputs and the end test) and the
// tear-down. A program derives from it, creates its own sub-models and hands
// the skeleton its table of sub-models (app/programs/submodeltable.h), from
// which every fixed order is made: the sub-model calls of a step, the
// flushes, the state file, the deletions.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/programs/appcommon.h"
#include "app/programs/submodeltable.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"
#include "app/statecommit.h"
#include "app/stepprofile.h"
#include "app/tablefiles.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"

class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class tracer_ini_class;
struct tracerentry;

// What tells the programs' applications apart besides their sub-models.
struct ApplicationTraits {
  const char* sourceName = "";  // logged with the build date at the start of the set-up
  int modelMode = 0;            // the set-up object's model mode
  CommandMenuForm menu = CommandMenuForm::kRichards;
  int (*readAnswer)(std::istream&) = nullptr;  // one answer of the command menu
  bool withTracers = true;                     // else the tracer configuration is read but no model gets tracers
  bool quietIrrigationInput = false;           // the input "irrigation_amounts" gives no search-radius warnings
  bool findSoilStorageGrids = false;           // the evapotranspiration model looks up the soil storage grids
  // The answer 2 of the menu throws kExitStopWithoutSaving, else every process ends with it at once.
  bool stopThrows = false;
  // The log entries of the tear-down (null: none).
  std::array<const char*, 2> endTexts{};
  const char* inputsFreedText = nullptr;
  const char* doneText = nullptr;
  const char* removingText = nullptr;
  bool removingEndsEntry = true;  // else the final text continues its entry
  const char* finalText = nullptr;
};

// The sub-models of a program's table by the sections they provide under.
takengrids::Providers ProvidersOf(const submodels::SubModelTable& table);
// The calls of a program's step in their order (a sub-step counts once),
// each named and under the sections its row's sub-model provides under; with
// markSwitchedOff the calls of the sub-models a run switched off are marked.
takengrids::StepOrder StepOrderOf(const submodels::SubModelTable& table, bool markSwitchedOff = false);
// The sub-models whose tables are checked and whose arrays are handed over:
// those of the order of the grids taken, then every other sub-model of the
// table that has an exchange table, in the order of the rows.
std::vector<teilmodellklasse*> CheckedSubModels(const submodels::SubModelTable& table);

class ApplicationSkeleton : public memory_handling {
 public:
  // The program's application, set up for the control file argv[argIndex].
  template <class Program>
  static std::unique_ptr<Program> SetUp(diagstream* diag, int argc, char** argv, int argIndex) {
    auto application = std::make_unique<Program>(diag);
    application->init(argc, argv, argIndex);
    return application;
  }
  ApplicationSkeleton(diagstream* diag, const ApplicationTraits& traits);
  ~ApplicationSkeleton() override;

  // The time loop; returns the command word at its end: 0 after a normal
  // end, 99 after a finish command.
  virtual int run();
  // Final flush, the storage content file and the tear-down.
  virtual void ClearMemory();
  SignalTargets GetSignalTargets();

  // The program's table of sub-models with the objects as they are now, and
  // the orders made from it.
  virtual submodels::SubModelTable SubModels() = 0;
  // What the program's set-up hands from one object to another by direct
  // calls, outside the tables (for the page of the grids exchanged).
  virtual std::span<const takengrids::SetUpFlow> SetUpFlows() const { return {}; }
  ApplicationOrders Orders();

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
  std::uint16_t endFlag = 0;
  Date current = kNoDate;
  std::string controlFileName;
  std::string compiledControlFile;

  std::vector<stattableentry> statTable;
  std::vector<gridtableentry> gridTable;
  defaultiniparameters setup;  // the set-up values handed to every model object
  int tracerCount = 0;
  tracerentry* tracers = nullptr;  // owned by the tracer configuration
  int interceptionMethod = 0;
  bool interceptionBeforeSnow = false;
  // The ranks in a step of the interception and of the snow model: before
  // when the interception takes the precipitation before the snow, else after.
  struct PrecipitationRanks {
    int interception = 0, snow = 0;
  };
  PrecipitationRanks RanksOfPrecipitation(PrecipitationRanks before, PrecipitationRanks after) const {
    return interceptionBeforeSnow ? before : after;
  }
  int subStepCount = 1;  // steps of the soil models per model step
  // The step profile is reported at the end of the run.
  bool reportProfile = false;

  std::unique_ptr<defaultini> defaults;
  MeteoInputs meteo;  // entries 1..n, entry 0 empty
  std::unique_ptr<tracer_ini_class> tracerConfiguration;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<expokorrklasse> radiationCorrection;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<SpecialOutputClass> specialOutput;
  // The files of the state written at the end of the run, renamed into place
  // once the last of them is complete.
  StateCommit stateCommit;
  const std::string* stateFile_ = nullptr;  // the soil model's storage content file (none: no state written)

 protected:
  // The whole set-up for the control file argv[argIndex]; the program's own
  // sub-models come from CreateProgramModels.
  void init(int argc, char** argv, int argIndex);
  virtual SubModelSetup SubSetup();
  // After the set-up object has read its settings.
  virtual void AfterSetup() {}
  // Everything the program builds after interception, up to the routing wiring.
  virtual void CreateProgramModels(int argc, char** argv) = 0;
  // After the special output, before the set-up is marked done.
  virtual void FinishSetUp() {}
  virtual void CheckArguments(int /*argc*/) {}

  virtual int SubStepsPerStep() { return 1; }
  // The land-use update of a step, after the periodic grids (minutes: the step length).
  virtual void UpdateLandUse(int minutes) = 0;
  // Before the first step; false ends the run without a step.
  virtual bool PrepareLoop() { return true; }
  // Whether the period runs once more (spin-up) after it ended.
  virtual bool RepeatPeriod(int& /*repetition*/) { return false; }
  virtual int CouplingInput(int word) { return word; }
  virtual void CouplingOutput() {}
  virtual int AskCommand(const char* menu);

  // Set-up helpers of the programs.
  // The tracer grids of the sub-models, in the order of the table.
  void InitSubModelTracers();
  void InitLakeModels();
  void CreateRouting(const ZoneTable& zones, int storageReadCode);
  // The routing, when on, made ready and its state read from the soil
  // model's storage content file; then the lake levels read from it handed out.
  void StartRouting(const std::string* storageFile, int storageReadCode);
  // The arrays and grids the sub-models hand each other, set from the rows of
  // their tables (app/takengrids.h): every sub-model's rows handed over when
  // all are made, in the order of the check of their grids; one taker's rows
  // handed over just before it reads its storage content.
  void HandArraysOver();
  void HandArraysOver(teilmodellklasse& taker);
  // When the snow model is on, its glaciers take the soil model's runoff and
  // it reads its state from the soil model's storage content file; the
  // evapotranspiration reads its state from the same file.
  template <class Soil>
  void ConnectSnowToSoil(Soil& soil) {
    stateFile_ = soil.GetStorageFileName();
    ReadSnowAndEvaporationState(stateFile_, soil.storageReadCode);
  }
  // How the interception, the snow model and its glaciers start (those that
  // are on), for WarnOfColdStarts.
  std::vector<StateStart> SurfaceStateStarts() const;
  [[noreturn]] void StopWithoutSaving();
  void ReadCurrentDate();
  void FlushBuffers();
  // The buffered table rows written out at the steps that log progress (one
  // process: at the first such step whose entries its log hands over).
  void WriteTablesAtLogInterval();
  void FinalFlush();
  // After the time loop failed with code: the buffered table rows are written.
  void WriteTablesAfterFailure(int code);

 private:
  bool SnowIsOn() const;
  void ReadSnowAndEvaporationState(const std::string* storageFile, int storageReadCode);
  void CreateSetup();
  void CreateMeteoInputs();
  void CreateSurfaceModels();
  void TimeStep();
  long OwnCellCount() const;  // the valid cells of this process (0 before the division)
  void MeteoAndLandUse();
  void RunSubModels();
  void SetEndDates();
  void FinishModules(const ApplicationOrders& orders);
  void CheckTakenGrids();
  // The names of the files written through the state commit (the state grids
  // and stacks, the storage content file) leave room for the temporary
  // suffix: refused at the end of the set-up, not at the last step.
  void CheckStateNames() const;
  // Puts the tables the set-up started in place of those of an earlier run.
  void PublishTables(tablefiles::SetUp& tables);
  // In strict mode: what each module looked up and registered since the last
  // check against its table (takengrids::CheckRecord).
  void CheckGridRecords(bool afterSetUp);
  void DeleteObjects(const ApplicationOrders& orders);
  void Log(const char* text, bool endsEntry = true);

  const ApplicationTraits& traits_;
  LoopOrder loop_;
  bool menuAnswered_ = false;  // since the last HandleCommand
  bool recordsIntervalChecked_ = false;
  bool rowsToWrite_ = false;  // a step logged progress since the tables' last write (one process)
  int endingSignal_ = 0;  // the termination signal EndIfTerminated ends the run by
};
