#include "app/programs/appcommon_skeleton.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/programs/pointout.h"
#include "app/timestep.h"
#include "app/backgroundwrite.h"
#include "config/tracer.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/expokorr.h"
#include "surface/interzep.h"

namespace {

constexpr int kInterceptionBeforeSnowMethod = 10;  // methods above it run before snow
const char* const kLakeSection = "[lake_model]";
const char* const kIrrigationInput = "irrigation_amounts";

// What a process whose command word is 1 (Ctrl-C) gives into the agreement:
// above every word, so that one reduction per step tells whether the menu is
// due and, when it is not, gives the agreed word.
constexpr int kCtrlCPressed = std::numeric_limits<int>::max();

void Check(int error) {
  if (error != 0) throw error;
}

// The maximum of the value over all processes, the same on every process.
int AgreedMaximum(int value) { return parallel::AllReduceMaxInt(value); }

}  // namespace

ApplicationSkeleton::ApplicationSkeleton(diagstream* diag_, const ApplicationTraits& traits)
    : commandInput(&std::cin), traits_(traits) {
  diag = diag_;
  name = "ModellApplication";
}

ApplicationSkeleton::~ApplicationSkeleton() = default;

SignalTargets ApplicationSkeleton::GetSignalTargets() {
  SignalTargets t;
  t.commandWord = &command;
  for (teilmodellklasse* m : Orders().floatingPointFlags) t.fpeFlags.push_back(&m->fpeFlag);
  return t;
}

ApplicationOrders ApplicationSkeleton::Orders() { return submodels::MakeOrders(SubModels()); }

SubModelSetup ApplicationSkeleton::SubSetup() {
  return MakeSubModelSetup(setup, compiledControlFile, gridTable.data(), 0, nullptr);
}

void ApplicationSkeleton::Log(const char* text, bool endsEntry) {
  if (!text) return;
  *diag << text;
  if (endsEntry) *diag << "[end-entry]";
}

// ---------------------------------------------------------------- set-up

void ApplicationSkeleton::init(int argc, char** argv, int argIndex) {
  // The tables started here replace those of an earlier run only when the
  // whole set-up passes.
  tablefiles::SetUp tables;
  try {
    *diag << "file " << traits_.sourceName << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    CheckArguments(argc);
    reportProfile = ProfileRequested(*diag, argc, argv);
    controlFileName = argv[argIndex];
    try {
      gridTable = std::vector<gridtableentry>(kGridTableSize);
      statTable = std::vector<stattableentry>(kStatTableSize);
    } catch (const std::bad_alloc&) {
      *diag << "FATAL: no free grid found in memory(1) \n" << "[end-entry]";
      throw kAllocationFailed;
    }
    CreateSetup();
    CreateMeteoInputs();
    CreateSurfaceModels();
    CreateProgramModels(argc, argv);
    int error = 0;
    specialOutput = std::make_unique<SpecialOutputClass>(error, diag, statTable.data(), kStatTableCount,
                                                         "special_output", SubSetup(), subStepCount);
    Check(error);
    submodels::CheckEverySubModelHasARow(*diag, SubModels());
    FinishSetUp();
    CheckTakenGrids();
    CheckStateNames();
    stateCommit.StateRead();
    PublishTables(tables);
    *diag << "end of initialization reached..." << "[end-entry]";
    initialized = 1;
  } catch (int code) {
    *diag << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    throw code;
  }
}

void ApplicationSkeleton::PublishTables(tablefiles::SetUp& tables) {
  std::string failed;
  int error = 0;
  if (tables.Passed(failed, error)) return;
  *diag << "FATAL: error opening \n" << failed << " (" << safeopen::FailureText(error) << ")" << "[end-entry]";
  throw kStatFileOpenError;
}

// The sub-models of the table by the sections they provide under.
takengrids::Providers ProvidersOf(const submodels::SubModelTable& table) {
  takengrids::Providers providers;
  for (const submodels::SubModelRow& row : table)
    if (row.submodel) providers.Add(*row.submodel);
  return providers;
}

takengrids::StepOrder StepOrderOf(const submodels::SubModelTable& table, bool markSwitchedOff) {
  const LoopOrder loop = submodels::MakeLoopOrder(table);
  takengrids::StepOrder order;
  // The meteorological inputs are interpolated before every call of a sub-model.
  order.Add(takengrids::Provider::kInput, 0, takengrids::kInterpolationCall);
  int position = 1;
  for (const std::vector<StepCall>* calls : {&loop.beforeSubSteps, &loop.eachSubStep, &loop.afterSubSteps})
    for (const StepCall& c : *calls) {
      for (const submodels::SubModelRow& row : table)
        if (row.submodel && row.object == c.object)
          for (const takengrids::Provider p : row.submodel->ProvidedSections())
            order.Add(p, position, c.name, markSwitchedOff && row.submodel->moduleSwitch == 0);
      ++position;
    }
  return order;
}

std::vector<teilmodellklasse*> CheckedSubModels(const submodels::SubModelTable& table) {
  std::vector<teilmodellklasse*> models = submodels::MakeOrders(table).gridsTaken;
  for (const submodels::SubModelRow& row : table)
    if (row.submodel && !row.submodel->ExchangeViews().empty() &&
        std::find(models.begin(), models.end(), row.submodel) == models.end())
      models.push_back(row.submodel);
  return models;
}

// Every object has registered its grids now: what each module that is on
// declares to take from the others must be there, from its provider.
void ApplicationSkeleton::CheckTakenGrids() {
  const submodels::SubModelTable table = SubModels();
  const takengrids::Providers providers = ProvidersOf(table);
  const takengrids::StepOrder order = StepOrderOf(table, true);
  takengrids::StepGraph graph;
  for (teilmodellklasse* m : CheckedSubModels(table))
    if (m && m->moduleSwitch != 0) takengrids::CheckExchange(*m, m->GridExchange(), &providers, &order, &graph);
  for (const std::string& line : takengrids::CallLines(order, graph))
    *diag << "DEBUG: the step's calls: " << line << "[end-entry]";
  for (const std::string& line : takengrids::GraphLines(std::move(graph)))
    *diag << "DEBUG: the step's grids: " << line << "[end-entry]";
  CheckGridRecords(true);
}

void ApplicationSkeleton::HandArraysOver() {
  const submodels::SubModelTable table = SubModels();
  const takengrids::Providers providers = ProvidersOf(table);
  const takengrids::ArraySlots slots(providers);
  for (teilmodellklasse* m : CheckedSubModels(table))
    takengrids::ConnectArrays(*m, takengrids::HandOver::kWhenMade, slots);
}

void ApplicationSkeleton::HandArraysOver(teilmodellklasse& taker) {
  const takengrids::Providers providers = ProvidersOf(SubModels());
  takengrids::ConnectArrays(taker, takengrids::HandOver::kBeforeState, takengrids::ArraySlots(providers));
}

void ApplicationSkeleton::CheckGridRecords(bool afterSetUp) {
  if (!takengrids::Strict()) return;
  for (teilmodellklasse* m : CheckedSubModels(SubModels())) {
    if (!m) continue;
    if (m->moduleSwitch != 0)
      takengrids::CheckRecord(*m, m->gridRecord, afterSetUp);
    else
      m->gridRecord = {};
  }
}

void ApplicationSkeleton::CreateSetup() {
  gridtableentry* table = gridTable.data();
  int error = 0;
  defaults = std::make_unique<defaultini>(error, diag, controlFileName, statTable.data(), kStatTableCount,
                                          traits_.modelMode, &table);
  Check(error);
  // The first step reads the output settings, with the directories of the
  // state; the run takes the lock of its output directory, and a state commit
  // that an earlier run left interrupted there is completed (or refused)
  // before anything is read from them.
  int done = 0;
  defaults->InitStep(done);
  stateCommit.RecoverInterrupted(*diag, defaults->initialStateDirectory, defaults->defaultOutputDirectory,
                                 controlFileName);
  while (done == 0) defaults->InitStep(done);
  defaults->MakeGridStatistics();
  defaults->GetDefaultiniParameters(compiledControlFile, setup);
  defaults->SetInitialized(1);
  AfterSetup();
}

void ApplicationSkeleton::CheckStateNames() const {
  for (int i = 1; i < kGridTableLimit; ++i) {
    const gridtableentry& e = gridTable[static_cast<std::size_t>(i)];
    if (!e.stateGrid || !e.registeredBy || e.registeredBy->OutputFormats().netcdf) continue;
    // The write codes under which the grid or stack reaches its own name (grids/gridoutput.cpp).
    const bool written = e.unitsDigit >= 1 && e.unitsDigit <= (e.stack ? 5 : 8);
    if (written)
      e.registeredBy->CheckStateNameFits(e.stack ? e.fileName : e.outputFileName, StateCommit::Writer::kAllProcesses);
  }
  if (stateFile_ && !stateFile_->empty())
    defaults->CheckStateNameFits(*stateFile_, StateCommit::Writer::kThisProcess);
}

void ApplicationSkeleton::CreateMeteoInputs() {
  const int count = setup.output.meteoCount;
  meteo.clear();
  meteo.resize(static_cast<std::size_t>(count) + 1);
  const SubModelSetup sub = SubSetup();
  for (int i = 1; i <= count; ++i) {
    const int index = FreeGridEntryForInput(*diag, gridTable);
    const std::string& inputName = setup.output.meteoNames[static_cast<std::size_t>(i)];
    int error = 0;
    auto& m = meteo[static_cast<std::size_t>(i)];
    m = std::make_unique<meteointerpol>(error, diag, statTable.data(), kStatTableCount, inputName, sub,
                                        MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear),
                                        index);
    Check(error);
    m->SetSearchRadiusWarning(setup.output.searchRadiusWarnings != 0 ? 1 : 0);
    if (traits_.quietIrrigationInput && inputName.find(kIrrigationInput) != std::string::npos)
      m->SetSearchRadiusWarning(0);
    m->SetInitialized(1);
  }
}

// Tracers, regional superposition, precipitation correction, radiation,
// evapotranspiration, snow and interception.
void ApplicationSkeleton::CreateSurfaceModels() {
  const SubModelSetup sub = SubSetup();
  const Domain& domain = *setup.domain;
  int error = 0;
  tracerConfiguration = std::make_unique<tracer_ini_class>(
      error, diag, compiledControlFile, sub.passedOn, tracerCount, tracers, setup.writeAsciiGrids,
      setup.writeDoubleGrids, setup.writeNetcdfGrids, setup.initialStateDirectory, setup.defaultOutputDirectory,
      domain, sub.hruMode, sub.hruList);
  Check(error);
  if (!traits_.withTracers) tracerCount = 0;
  tracerConfiguration->SetInitialized(1);

  // Fails only by throwing; its code is not examined.
  superposition = std::make_unique<RegionalSuperposition>(
      error, diag, statTable.data(), kStatTableCount, "RegionalSuperposition", sub,
      RegionData{domain.regionCount, domain.maxRegionCode,
                 domain.regionIndex.empty() ? nullptr : domain.regionIndex.data()});

  std::vector<meteointerpol*> interpolators(meteo.size(), nullptr);
  for (std::size_t i = 1; i < meteo.size(); ++i) interpolators[i] = meteo[i].get();
  precipitationCorrection = std::make_unique<precicorrclass>(
      error, diag, statTable.data(), kStatTableCount, "precipitation_correction", sub, interpolators.data(),
      setup.output.meteoNames, static_cast<int>(meteo.size()) - 1);
  Check(error);
  precipitationCorrection->SetMaxElevation(defaults->GetMaxElevation());
  precipitationCorrection->SetInitialized(1);

  radiationCorrection = std::make_unique<expokorrklasse>(error, diag, statTable.data(), kStatTableCount,
                                                         "radiation_correction", sub);
  Check(error);
  radiationCorrection->SetInitialized(1);

  evapotranspiration = std::make_unique<verdunstungsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                                  "evapotranspiration", sub);
  Check(error);
  if (traits_.findSoilStorageGrids) evapotranspiration->FindSoilStorageGrids();
  // The interpolators count their progress lines in the model's time step, in
  // hours: the step of the evapotranspiration section (read whether the
  // module is on or off), which also drives the time loop.
  for (std::size_t i = 1; i < meteo.size(); ++i)
    meteo[i]->SetTimeStep(timestep::Hours(evapotranspiration->GetTimeStep()));

  snow = std::make_unique<schneemodellklasse>(error, diag, statTable.data(), kStatTableCount, "snow_model", sub);
  Check(error);
  evapotranspiration->SetSnowMethod(snow->GetMethod());
  evapotranspiration->SetInitialized(1);

  interception = std::make_unique<interzeptionsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                             "interception_model", sub);
  Check(error);
  interceptionMethod = interception->moduleSwitch > 0 ? interception->method : 0;
  interceptionBeforeSnow = interceptionMethod > kInterceptionBeforeSnowMethod;
  snow->SetPrecipitationInput(interceptionBeforeSnow);
}

void ApplicationSkeleton::InitSubModelTracers() {
  for (const TracerStep& step : Orders().tracers) {
    int error = 0;
    step.model->InitTracers(error, tracerCount, tracers, statTable.data(), kStatTableCount);
    Check(error);
    if (step.markInitialized) step.model->SetInitialized(1);
  }
}

void ApplicationSkeleton::InitLakeModels() {
  evapotranspiration->InitLakeModel(kLakeSection);
  snow->InitLakeModel(kLakeSection);
}

void ApplicationSkeleton::CreateRouting(const ZoneTable& zones, int storageReadCode) {
  int error = 0;
  routing = std::make_unique<abflussmodellklasse>(
      error, diag, statTable.data(), kStatTableCount, "routing_model", SubSetup(), zones,
      MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear), tracerCount, tracers,
      storageReadCode);
  Check(error);
}

void ApplicationSkeleton::StartRouting(const std::string* storageFile, int storageReadCode) {
  if (routing->moduleSwitch > 0) {
    routing->InitRouting();
    HandArraysOver(*routing);
    routing->ReadStorageContent(storageFile, storageReadCode);
    routing->SetInitialized(1);
  }
  routing->HandOutReadLakeLevels(storageReadCode);
}

bool ApplicationSkeleton::SnowIsOn() const { return snow->moduleSwitch > 0; }

std::vector<StateStart> ApplicationSkeleton::SurfaceStateStarts() const {
  std::vector<StateStart> starts;
  if (interception && interception->moduleSwitch > 0)
    starts.push_back({"interception model", "[interception_model]", interception->storageReadCode,
                      interception->storageReadCode == 1});
  if (snow && SnowIsOn()) {
    starts.push_back({"snow model", "[snow_model]", snow->ReadCode(), snow->ReadCode() == 1});
    if (snow->GlacierModelOn()) {
      const int code = snow->GlacierSettings().readCode;
      starts.push_back({"glacier model", "[ice_firn]", code, code == 1});
    }
  }
  return starts;
}

void ApplicationSkeleton::ReadSnowAndEvaporationState(const std::string* storageFile, int storageReadCode) {
  if (SnowIsOn()) {
    HandArraysOver(*snow);
    snow->ReadStorageContent(storageFile, storageReadCode);
    snow->SetInitialized(1);
  }
  evapotranspiration->ReadStorageContent(storageFile, storageReadCode);
}

// ---------------------------------------------------------------- time loop

long ApplicationSkeleton::OwnCellCount() const {
  const Domain& domain = *setup.domain;
  const auto rank = static_cast<std::size_t>(domain.mpiRank);
  return rank < domain.cellsPerProcess.size() ? domain.cellsPerProcess[rank] : 0;
}

int ApplicationSkeleton::run() {
  try {
    AttachStateCommit(stateCommit, meteo, Orders().stateCommit);
    if (!PrepareLoop()) return command;
    if (endFlag) return command;
    const submodels::SubModelTable table = SubModels();
    stepprofile::SetSubModelParts(submodels::MakeOrders(table).profileParts);
    loop_ = submodels::MakeLoopOrder(table);
    int repetition = 1;
    const bool profile = reportProfile;
    stepprofile::Reset();
    stepprofile::Enable(profile);
    do {
      TimeStep();
    } while (!endFlag || RepeatPeriod(repetition));
    stepprofile::Enable(false);
    if (profile) stepprofile::Report(*diag, OwnCellCount());
    return command;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
    WriteTablesAfterFailure(code);
    throw code;
  }
}

// A failure in the time loop keeps the rows of the steps before it, as a
// termination signal does (which has written them already), but not the
// state; the stop without saving writes nothing. On MPI the tables are
// written together, so only when every process failed at this point. Codes
// above kExitSignalBase are ordinary failures too unless the run was ended
// by the signal agreed on (which every process has, not only the one that
// received it).
void ApplicationSkeleton::WriteTablesAfterFailure(int code) {
  const bool terminated = endingSignal_ != 0 && code == kExitSignalBase + endingSignal_;
  if (terminated || code == kExitStopWithoutSaving || !parallel::AllProcessesFail()) return;
  try {
    FinalFlush();
  } catch (int) {
    return;  // the write's own FATAL entry says what failed
  }
  *diag << "INFO: the statistics tables are written up to the failed step, the state at the end of the run is not "
           "saved"
        << "[end-entry]";
}

void ApplicationSkeleton::TimeStep() {
  // The step's entries reach the console and the diagnostics file together at its end.
  const diagstream::HeldEntries entries(*diag);
  EndIfTerminated();
  const stepprofile::StepScope step;
  backgroundwrite::Step writes;
  const int agreed = AgreeOnCommand();
  ReadCurrentDate();
  HandleCommand(CouplingInput(agreed));
  MeteoAndLandUse();
  RunSubModels();
  stateCommit.StepDone(current);
  {
    const stepprofile::Scope scope(stepprofile::kOutput);
    WriteStandardOutputs(*defaults, specialOutput.get(), current);
    writes.Finish();
    WriteTablesAtLogInterval();
  }
  // Without meteorological input the period is a single step.
  endFlag = NextMeteoRecords(*diag, meteo) ? 1 : 0;
  // The first two records tell the interval every module's step must have.
  if (!recordsIntervalChecked_ && !endFlag && meteo.size() > 1)
    CheckStepsAgainstRecords(*diag, Orders().steps, current, MeteoDate(meteo), *meteo[1]);
  recordsIntervalChecked_ = true;
  CouplingOutput();
}

void ApplicationSkeleton::ReadCurrentDate() { current = MeteoDate(meteo); }

void ApplicationSkeleton::MeteoAndLandUse() {
  using namespace stepprofile;
  {
    const Scope scope(kMeteo);
    InterpolateMeteoInputs(meteo, *precipitationCorrection, *superposition, current);
  }
  const int minutes =
      evapotranspiration->IsActive() ? evapotranspiration->GetTimeStep() : static_cast<int>(timestep::kMinutesPerDay);
  {
    const Scope scope(kLandUse);
    defaults->RereadPeriodicGrids(current, minutes);
    UpdateLandUse(minutes);
  }
  const Scope scope(kOutput);
  WriteMeteoOutputs(meteo, *superposition);
}

void ApplicationSkeleton::RunSubModels() {
  const auto run = [this](const std::vector<StepCall>& calls, int subStep) {
    for (const StepCall& c : calls) {
      const stepprofile::Scope scope(c.part);
      c.call(current, subStep);
    }
  };
  run(loop_.beforeSubSteps, 0);
  if (!loop_.eachSubStep.empty()) {
    const int subSteps = SubStepsPerStep();
    for (int i = 1; i <= subSteps; ++i) run(loop_.eachSubStep, i);
  }
  run(loop_.afterSubSteps, 0);
  CheckGridRecords(false);
}

// ---------------------------------------------------------------- commands

// Ctrl-C sets the command word to 1; process 0 then asks the user what it means.
// Any other word (0, or 99 after a finish carried out earlier) stays as it is.
// In the MPI programs the signal reaches the processes independently, possibly
// at different steps: whichever process sees it first brings up the one menu,
// and all processes act on the agreed word in the same step. The step acts on
// the word agreed here, never on the word itself: a Ctrl-C that comes after
// the word was read stays in it and is answered at the next agreement; one
// that comes while the menu is shown belongs to that menu. Without MPI the
// agreement is the process's own word.
int ApplicationSkeleton::AgreeOnCommand() {
  const int word = command.load();
  const int agreed = AgreedMaximum(word == appcommand::kFinish ? kCtrlCPressed : word);
  if (agreed != kCtrlCPressed) return agreed;
  command = appcommand::kContinue;
  const int answer =
      parallel::WorldRank() == 0 ? AskCommand(CommandMenuText(traits_.menu)) : appcommand::kContinue;
  const int agreedAnswer = AgreedMaximum(answer);
  command = agreedAnswer;
  menuAnswered_ = true;
  return agreedAnswer;
}

int ApplicationSkeleton::AskCommand(const char* menu) {
  *diag << menu << "[end-entry]";
  diag->Flush();
  return traits_.readAnswer(*commandInput);
}

// SIGTERM or SIGHUP on any process ends the run on all of them in the same
// step, with the buffered tables written first.
void ApplicationSkeleton::EndIfTerminated() {
  const int signal = AgreedMaximum(TerminationSignal());
  if (signal == 0) return;
  endingSignal_ = signal;
  FinalFlush();
  EndByTerminationSignal(*diag, signal, MeteoDate(meteo));
}

void ApplicationSkeleton::SetEndDates() { current = EndAtCurrentRecord(meteo, Orders().endDate, current); }

// Every process gets here in the same step. A process of an MPI job that
// simply exits without ending MPI makes the launcher kill the others at once,
// some of them before their own exit, and drop the console output it holds:
// the job would end with the launcher's kill signal in place of 98. The
// processes therefore end together as on a failure, with 98 (one process
// without MPI: exit with 98). A program that stops by the exception leaves
// the exit to its entry.
void ApplicationSkeleton::StopWithoutSaving() {
  *diag << kStopWarning << "[end-entry]";
  if (traits_.stopThrows) throw kExitStopWithoutSaving;
  // Closes the diagnostics file; nothing else is flushed or saved.
  diag->~diagstream();
  parallel::AbortAll(kExitStopWithoutSaving);
}

// The word left for the next agreement: 99 after a finish (no Ctrl-C counts
// then), else 0, unless a Ctrl-C came since the agreement (the handler sets
// the word to 1 only from 0): that one is kept for the next step. The Ctrl-C
// handler is installed again after every answer of the menu and every command.
void ApplicationSkeleton::HandleCommand(int given) {
  switch (given) {
    case appcommand::kFinish:
      SetEndDates();
      command = appcommand::kFinished;
      break;
    case appcommand::kStopWithoutSaving:
      StopWithoutSaving();
    case appcommand::kFlushAndContinue:
      FlushBuffers();
      [[fallthrough]];
    default:
      // A finish already carried out stays the run's result; other values are no command.
      if (given != appcommand::kFinished && given != appcommand::kContinue) {
        int expected = given;
        command.compare_exchange_strong(expected, appcommand::kContinue);
      }
      break;
  }
  if (given > 0 || menuAnswered_) RearmCtrlC();
  menuAnswered_ = false;
}

// The rows of the steps up to one that logs progress are written before its
// progress line can be read: a run ended abruptly (killed, or its MPI
// launcher gone with its console) loses no more than the rows since. The
// processes of an MPI run write them at every such step, all at the same
// steps (the special output's rows are gathered). One process writes them at
// the end of the first step, from such a step on, whose entries its log hands
// over: quick steps go out together (up to a second of them), so that they do
// not write every table at each step, and a table holds the rows of every
// progress line that reached the console or the diagnostics file at the end
// of a step.
void ApplicationSkeleton::WriteTablesAtLogInterval() {
  const bool logs =
      timestep::LogsProgress(setup.output.logInterval, current.hour, timestep::Hours(setup.output.minToIntEnd));
  if (parallel::IsMpiBuild()) {
    if (!logs) return;
  } else {
    rowsToWrite_ = rowsToWrite_ || logs;
    if (!rowsToWrite_ || !diag->HandsOverAtStepEnd()) return;
    rowsToWrite_ = false;
  }
  const tablefiles::PeriodicWrite periodic;
  FlushBuffers();
}

void ApplicationSkeleton::FlushBuffers() {
  for (const FlushStep& flush : Orders().commandFlush) flush();
}

void ApplicationSkeleton::FinalFlush() {
  for (const FlushStep& flush : Orders().finalFlush) flush();
}

// ---------------------------------------------------------------- tear-down

void ApplicationSkeleton::FinishModules(const ApplicationOrders& orders) {
  DeleteMeteoInputs(meteo);
  setup.output.meteoNames.clear();
  Log(traits_.inputsFreedText);
  for (teilmodellklasse* m : orders.tracersCleared) m->ClearTracers();
  bool append = false;
  for (const ReleaseStep& release : orders.release) release.run(append);
}

void ApplicationSkeleton::DeleteObjects(const ApplicationOrders& orders) {
  for (std::size_t i = meteo.size(); i-- > 1;) meteo[i].reset();
  meteo.clear();
  for (const DestroyStep& destroy : orders.destroy) destroy.run();
}

void ApplicationSkeleton::ClearMemory() {
  try {
    const ApplicationOrders orders = Orders();
    for (const char* text : traits_.endTexts) Log(text);
    if (initialized) {
      FinalFlush();
    } else {
      // After a failed set-up no object writes its final state.
      for (modelobject* m : orders.unmarkAfterFailedSetUp) m->SetInitialized(0);
    }
    FinishModules(orders);
    stateCommit.Commit(*diag);
    gridTable.clear();
    controlFileName.clear();
    compiledControlFile.clear();
    setup.output.outputList.clear();
    setup.output.outputListCount = 0;
    Log(traits_.doneText);
    Log(traits_.removingText, traits_.removingEndsEntry);
    DeleteObjects(orders);
    statTable.clear();
    initialized = 0;
    Log(traits_.finalText);
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw code;
  }
}
