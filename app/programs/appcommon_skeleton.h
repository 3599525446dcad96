// The skeleton of the model applications of the Richards and the TOPMODEL
// programs: the members both own, the set-up of the sub-models they share,
// the time step (termination signals, the command word and its menu, the
// date, the inputs, the sub-models, the outputs and the end test) and the
// tear-down. A program derives from it, creates its own sub-models and hands
// its fixed orders (the sub-model calls of a step, the flushes, the state
// file, the deletions) to the skeleton as lists.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/programs/appcommon.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"
#include "app/statecommit.h"
#include "app/stepprofile.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"

class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class tracer_ini_class;
struct tracerentry;

// One call of an object in a flush list: FlushOne on it (app/programs/appcommon.h).
class FlushStep {
 public:
  template <class M>
  FlushStep(M* model)  // implicit: a flush list is written as the list of its objects
      : object_(model), flush_([](void* m) { FlushOne(static_cast<M*>(m)); }) {}
  void operator()() const { flush_(object_); }

 private:
  void* object_;
  void (*flush_)(void*);
};

// One object's part of the tear-down: it writes its final state and frees its
// data. The flag tells whether the storage content file exists already, so
// that a model appends its section to it.
using ReleaseStep = std::function<void(bool& appendToStateFile)>;
// DeleteModule on the object (null: nothing).
ReleaseStep DeleteModuleOf(modelobject* object);
// DeleteModule on each object, in this order, after the steps already in list.
void AppendDeleteModules(std::vector<ReleaseStep>& list, std::initializer_list<modelobject*> objects);
// Deletes one owned object.
template <class T>
std::function<void()> Destroy(std::unique_ptr<T>& object) {
  return [&object] { object.reset(); };
}

// The sub-model calls of one step, each timed under its part of the step
// profile. The second argument is the sub-step (1..n; 0 outside the sub-steps).
struct StepCall {
  stepprofile::Part part;
  std::function<void(const Date&, int)> call;
};
// The call of a model's step function of the date.
template <class M, class Method>
StepCall Call(stepprofile::Part part, const std::unique_ptr<M>& model, Method method) {
  return {part, [&model, method](const Date& t, int) { (model.get()->*method)(t); }};
}
struct LoopOrder {
  std::vector<StepCall> beforeSubSteps;
  std::vector<StepCall> eachSubStep;
  std::vector<StepCall> afterSubSteps;
};

// The orders a program fixes for the objects it owns; null objects are skipped.
struct ApplicationOrders {
  std::vector<modelobject*> endDate;                 // SetEndDate after the answer 1 of the menu
  std::vector<FlushStep> commandFlush;               // the answer 3 of the menu
  std::vector<FlushStep> finalFlush;                 // tear-down and termination signals
  std::vector<modelobject*> stateCommit;             // the objects (besides the inputs) that write the end state
  std::vector<modelobject*> unmarkAfterFailedSetUp;  // SetInitialized(0) when the set-up did not end
  std::vector<teilmodellklasse*> tracersCleared;
  std::vector<ReleaseStep> release;                   // state file and DeleteModule, after the inputs
  std::vector<std::function<void()>> destroy;         // after the inputs
  std::vector<teilmodellklasse*> floatingPointFlags;  // the flags the floating-point handler sets
  // The modules whose results depend on their step, checked against the
  // interval of the records at the first step.
  StepChecks steps;
  std::vector<teilmodellklasse*> gridsTaken;          // whose declared grids are checked at the end of the set-up
};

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

class ApplicationSkeleton : public memory_handling {
 public:
  ApplicationSkeleton(diagstream* diag, const ApplicationTraits& traits);
  ~ApplicationSkeleton() override;

  // The time loop; returns the command word at its end: 0 after a normal
  // end, 99 after a finish command.
  virtual int run();
  // Final flush, the storage content file and the tear-down.
  virtual void ClearMemory();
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

  virtual ApplicationOrders Orders() = 0;
  virtual LoopOrder BuildLoopOrder() = 0;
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
  void InitTracersOf(teilmodellklasse& model, bool markInitialized);
  void InitLakeModels();
  void CreateRouting(const ZoneTable& zones, int storageReadCode);
  // When the snow model is on, its glaciers take the soil model's runoff and
  // it reads its state from the soil model's storage content file; the
  // evapotranspiration reads its state from the same file.
  template <class Soil>
  void ConnectSnowToSoil(Soil& soil) {
    ConnectToSoilState(soil.GetQg(), soil.GetStorageFileName(), soil.storageReadCode);
  }
  // The first calls of a step: radiation correction, potential ET, the calls
  // given, snow evaporation, then interception and snow (with its end of step
  // when snowEnds) in the order the interception method gives.
  std::vector<StepCall> SurfaceCalls(const std::vector<StepCall>& afterPotentialEvapotranspiration, bool snowEnds);

  [[noreturn]] void StopWithoutSaving();
  // The delete order: the tracer configuration, the routing, the program's
  // own models given, interception, snow, ET, radiation correction,
  // superposition, precipitation correction, special output, set-up object.
  std::vector<std::function<void()>> DestroyOrder(std::initializer_list<std::function<void()>> ownModels);
  void ReadCurrentDate();
  void FlushBuffers();
  void FinalFlush();

 private:
  bool SnowIsOn() const;
  void ConnectToSoilState(double** runoff, const std::string* storageFile, int storageReadCode);
  void CreateSetup();
  void CreateMeteoInputs();
  void CreateSurfaceModels();
  void TimeStep();
  void MeteoAndLandUse();
  void RunSubModels();
  void SetEndDates();
  void FinishModules(const ApplicationOrders& orders);
  void CheckTakenGrids();
  // In strict mode: what each module looked up and registered since the last
  // check against its table (takengrids::CheckRecord).
  void CheckGridRecords(bool afterSetUp);
  void DeleteObjects(const ApplicationOrders& orders);
  void Log(const char* text, bool endsEntry = true);

  const ApplicationTraits& traits_;
  LoopOrder loop_;
  bool menuAnswered_ = false;  // since the last HandleCommand
  bool recordsIntervalChecked_ = false;
};
