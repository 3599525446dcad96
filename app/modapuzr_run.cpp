// Time loop and tear-down of the model application: one pass per time step,
// command handling, spin-up repetitions and the soil-temperature pre-spin-up;
// the final flush, the state file and the deletion of every object.
#include <iomanip>
#include <limits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modapuzr.h"
#include "app/modapuzr_models.h"
#include "app/parallel.h"
#include "app/pointout.h"
#include "app/stepprofile.h"
#include "app/timestep.h"

namespace {


bool UsesElevationRegression(const meteointerpol& m) { return m.method == 10 || m.method == 11; }

// The maximum of the value over all processes, the same on every process.
int AgreedMaximum(int value) { return parallel::AllReduceMaxInt(value); }

// What a process whose command word is 1 (Ctrl-C) gives into the agreement:
// above every word, so that one reduction per step tells whether the menu is
// due and, when it is not, gives the agreed word.
constexpr int kCtrlCPressed = std::numeric_limits<int>::max();

}  // namespace

void ModellApplication::ReadCurrentDate() { current = MeteoDate(meteo); }

// Ctrl-C sets the command word to 1; process 0 then asks the user what it means.
// Any other word (0, or 99 after a finish carried out earlier) stays as it is,
// so that every program returns the same result. In the MPI programs the
// signal reaches the processes independently, possibly at different steps:
// whichever process sees it first brings up the one menu, and all processes
// act on the agreed word in the same step. The step acts on the word agreed
// here, never on the word itself: a Ctrl-C that comes after the word was read
// stays in it and is answered at the next agreement, whatever the other
// processes are doing; one that comes while the menu is shown belongs to
// that menu. Without MPI the agreement is the process's own word.
int ModellApplication::AgreeOnCommand() {
  const int word = command.load();
  const int agreed = AgreedMaximum(word == appcommand::kFinish ? kCtrlCPressed : word);
  if (agreed != kCtrlCPressed) return agreed;
  command = appcommand::kContinue;
  const int answer =
      parallel::WorldRank() == 0 ? AskCommand(CommandMenuText(CommandMenuForm::kRichards)) : appcommand::kContinue;
  const int agreedAnswer = AgreedMaximum(answer);
  command = agreedAnswer;
  return agreedAnswer;
}

// SIGTERM or SIGHUP on any process ends the run on all of them in the same
// step, with the buffered tables written first.
void ModellApplication::EndIfTerminated() {
  const int signal = AgreedMaximum(TerminationSignal());
  if (signal == 0) return;
  FinalFlush();
  EndByTerminationSignal(*diag, signal, MeteoDate(meteo));
}

void ModellApplication::SetEndDates() {
  current = EndAtCurrentRecord(meteo,
                               {radiationCorrection.get(), superposition.get(), evapotranspiration.get(), snow.get(),
                                interception.get(), siltingUp.get(), irrigation.get(), unsatzon.get(),
                                surfaceRouting.get(), groundwater.get(), routing.get(), defaults.get(),
                                specialOutput.get()},
                               current);
}

// The flush of command 3; the final flush of the tear-down has its own order.
void ModellApplication::FlushBuffers() {
  FlushInOrder(&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
               siltingUp.get(), irrigation.get(), unsatzon.get(), surfaceRouting.get(), groundwater.get(),
               routing.get(), defaults.get(), specialOutput.get());
}

// Every process gets here in the same step. A process of an MPI job that
// simply exits without ending MPI makes the launcher kill the others at once,
// some of them before their own exit, and drop the console output it holds:
// the job would end with the launcher's kill signal in place of 98. The
// processes therefore end together as on a failure, with 98 (one process
// without MPI: exit with 98).
void ModellApplication::StopWithoutSaving() {
  *diag << kStopWarning << "[end-entry]";
  // Closes the diagnostics file; nothing else is flushed or saved.
  diag->~diagstream();
  parallel::AbortAll(kExitStopWithoutSaving);
}

// The word left for the next agreement: 99 after a finish (no Ctrl-C counts
// then), else 0, unless a Ctrl-C came since the agreement (the handler sets
// the word to 1 only from 0): that one is kept for the next step.
void ModellApplication::HandleCommand(int given) {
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
  if (given > 0) RearmCtrlC();
}

// Process 0 waits for the coupled model's semaphore and reads its command
// into its word; that word is the agreed one. The other processes keep
// their own words for the next step.
int ModellApplication::CouplingInput(int word) {
  if (!defaults->IsCouplingActive()) return word;
  couplingMode = defaults->GetCouplingMode();
  if (!IsExchangeStep(couplingMode, lastExchange, current)) return word;
  const bool waits = parallel::WorldRank() == 0;
  if (waits) WaitForFile(defaults->GetSemaphoreFileName(), defaults->GetWaitInterval());
  parallel::Barrier();
  EndIfTerminated();
  const int agreed = AgreedMaximum(waits ? command.load() : word);
  lastExchange = current;
  defaults->ReadExternalGrids(current);
  if (defaults->HasExternalGWTable()) unsatzon->AdjustToGroundwaterLevel(defaults->GetExternalTimeStep());
  return agreed;
}

void ModellApplication::MeteoAndLandUse() {
  using namespace stepprofile;
  {
    const Scope scope(kMeteo);
    InterpolateMeteoInputs(meteo, *precipitationCorrection, *superposition, current);
  }
  const int timeStep =
      evapotranspiration->IsActive() ? evapotranspiration->GetTimeStep() : static_cast<int>(timestep::kMinutesPerDay);
  {
    const Scope scope(kLandUse);
    defaults->RereadPeriodicGrids(current, timeStep);
    defaults->UpdateLandUseParameters(current, timeStep);
  }
  const Scope scope(kOutput);
  WriteMeteoOutputs(meteo, *superposition);
}

// Each call is timed for the step profile (stepprofile.h; nothing is timed
// unless the profile is reported).
void ModellApplication::RunSubModels() {
  using namespace stepprofile;
  const auto timed = [](Part part, auto&& call) {
    const Scope scope(part);
    call();
  };
  const Date& t = current;
  timed(kRadiation, [&] { radiationCorrection->RunTimeStep(t); });
  timed(kEvapotranspiration, [&] { evapotranspiration->PotentialEvapotranspiration(t); });
  timed(kIrrigation, [&] { irrigation->RunTimeStep(t); });
  timed(kEvapotranspiration, [&] { evapotranspiration->SnowEvaporation(t); });
  const auto runInterception = [&] { timed(kInterception, [&] { interception->RunTimeStep(t); }); };
  const auto runSnow = [&] { timed(kSnow, [&] { snow->RunSnowModel(t); }); };
  if (interceptionBeforeSnow) {
    runInterception();
    runSnow();
  } else {
    runSnow();
    runInterception();
  }
  timed(kSiltingUp, [&] { siltingUp->RunTimeStep(t); });
  timed(kSoil, [&] { unsatzon->BeginTimeStep(t); });
  timed(kSurfaceRouting, [&] { surfaceRouting->BeginTimeStep(t); });
  timed(kEvapotranspiration, [&] { evapotranspiration->BeginRealEvapotranspiration(t); });
  timed(kGroundwater, [&] { groundwater->BeginTimeStep(t); });
  const int subSteps = unsatzon->GetSubStepCount();
  for (int i = 1; i <= subSteps; ++i) {
    timed(kSoil, [&] { unsatzon->RunTimeStep(t); });
    timed(kSurfaceRouting, [&] { surfaceRouting->RunTimeStep(t); });
    timed(kEvapotranspiration, [&] { evapotranspiration->EvapotranspirationSubStep(t); });
    timed(kGroundwater, [&] { groundwater->RunTimeStep(t); });
    if (specialOutput) timed(kOutput, [&] { specialOutput->CollectSpecialOutput(t, true, i); });
  }
  timed(kSnow, [&] { snow->EndTimeStep(t); });
  timed(kSoil, [&] { unsatzon->CalcFillablePoreVolume(); });
  timed(kRunoffConcentration, [&] { unsatzon->RunoffConcentration(t); });
  timed(kSurfaceRouting, [&] { surfaceRouting->EndTimeStep(t); });
  timed(kEvapotranspiration, [&] { evapotranspiration->SumRealEvapotranspiration(t); });
  timed(kGroundwater, [&] { groundwater->WriteGroundwaterGrids(t); });
  timed(kRouting, [&] { routing->RunTimeStep(t); });
}

void ModellApplication::WriteStepOutputs() {
  const stepprofile::Scope scope(stepprofile::kOutput);
  WriteStandardOutputs(*defaults, specialOutput.get(), current);
}

// Without meteorological input the period is a single step.
void ModellApplication::NextRecordAndEndTest() { endFlag = NextMeteoRecords(meteo) ? 1 : 0; }

// The outputs for the coupled model are written when the next step begins a
// new exchange interval or the run ends, with the date of the next record.
void ModellApplication::CouplingOutput() {
  if (!defaults->IsCouplingActive()) return;
  if (meteoCount > 0) ReadCurrentDate();
  couplingMode = defaults->GetCouplingMode();
  if (!IsExchangeOutputStep(couplingMode, endFlag != 0, lastExchange, current)) {
    defaults->AccumulateExternalOutput();
    return;
  }
  const bool ended = endFlag != 0;
  defaults->WriteExternalOutput(current, ended || current.day != lastExchange.day,
                                ended || current.month != lastExchange.month,
                                ended || current.year != lastExchange.year);
  if (parallel::WorldRank() == 0) {
    const std::string& inform = defaults->GetInformSemaphoreName();
    if (ended) {
      WriteFinishSemaphore(inform);
      WriteFinishSemaphore(inform + "_Done");
    } else {
      WriteSemaphore(inform, defaults->GetInformSemaphoreContent().c_str());
    }
  }
  parallel::Barrier();
}

void ModellApplication::TimeStep() {
  EndIfTerminated();
  const stepprofile::StepScope step;
  const int agreed = AgreeOnCommand();
  ReadCurrentDate();
  HandleCommand(CouplingInput(agreed));
  MeteoAndLandUse();
  RunSubModels();
  WriteStepOutputs();
  NextRecordAndEndTest();
  CouplingOutput();
}

bool ModellApplication::RepeatForSpinUp(int& repetition) {
  if (spinUp != 1 || !endFlag || repetition >= repeatCount) return false;
  *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
        << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of " << repeatCount
        << ")" << "[end-entry]";
  ++repetition;
  endFlag = 0;
  for (int i = 1; i <= meteoCount; ++i) {
    meteo[i]->Rewind();
    meteo[i]->NextRecord();
  }
  return true;
}

void ModellApplication::AttachStateCommit() {
  ::AttachStateCommit(stateCommit, meteo,
                      {defaults.get(), tracerConfiguration.get(), superposition.get(), precipitationCorrection.get(),
                       radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(),
                       siltingUp.get(), unsatzon.get(), surfaceRouting.get(), irrigation.get(), groundwater.get(),
                       routing.get(), specialOutput.get()});
}

int ModellApplication::run() {
  try {
    AttachStateCommit();
    if (spinUp > 0 && doTemperaturePreSpinUp > 0) TemperaturePreSpinUp();
    if (spinUp > 0 && repeatCount < 1) {
      endFlag = 1;
      return command;
    }
    if (endFlag) return command;
    int repetition = 1;
    const bool profile = reportProfile;
    stepprofile::Reset();
    stepprofile::Enable(profile);
    do {
      TimeStep();
    } while (!endFlag || RepeatForSpinUp(repetition));
    stepprofile::Enable(false);
    if (profile) stepprofile::Report(*diag);
    return command;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
    throw code;
  }
}

void ModellApplication::TemperaturePreSpinUp() {
  if (meteoCount < 1 || meteo[1]->name != "temperature") {
    *diag << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions should be "
             "used for pre-SpinUp)"
          << "[end-entry]";
    throw kPreSpinUpNoTemperature;
  }
  meteointerpol& temperature = *meteo[1];
  const double hoursToEnd = timestep::Hours(setup.output.minToIntEnd);
  while (!endFlag) {
    EndIfTerminated();
    HandleCommand(AgreeOnCommand());
    current = temperature.GetDate();
    if (UsesElevationRegression(temperature)) temperature.CalcElevationRegression(1);
    if (current.hour + hoursToEnd == timestep::kHoursPerDay)
      *diag << std::setw(20) << "temperature pre-SpinUp " << current.day << "." << current.month << "."
            << current.year << " " << current.hour << ". h " << "[end-entry]";
    temperature.Interpolate(current);
    temperature.WriteResultGrid();
    unsatzon->PreSpinUpStep(current);
    temperature.NextRecord();
    if (temperature.IsEndOfData() != 0) endFlag = 1;
  }
  *diag << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
        << "[end-entry]";
  unsatzon->PreSpinUpFinish();
  endFlag = 0;
  temperature.Rewind();
  temperature.NextRecord();
}

// ---- tear-down ----

// The order differs from that of command 3: irrigation before silting-up.
void ModellApplication::FinalFlush() {
  FlushInOrder(&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
               irrigation.get(), siltingUp.get(), unsatzon.get(), surfaceRouting.get(), groundwater.get(),
               routing.get(), specialOutput.get(), defaults.get());
}

// The routing starts the state file; the soil model, the surface routing and
// the snow model append to it.
void ModellApplication::FinishStateFileAndModules() {
  DeleteMeteoInputs(meteo);
  setup.output.meteoNames.clear();
  if (snow) snow->ClearTracers();
  if (interception) interception->ClearTracers();
  if (siltingUp) siltingUp->ClearTracers();
  if (irrigation) irrigation->ClearTracers();
  if (groundwater) groundwater->ClearTracers();
  if (superposition) superposition->ClearTracers();
  bool append = false;
  if (routing) {
    append = routing->moduleSwitch != 0;
    routing->DeleteModule();
  }
  if (unsatzon) {
    unsatzon->FinishModel(append);
    if (unsatzon->moduleSwitch != 0) append = true;
  }
  if (siltingUp) siltingUp->DeleteModule();
  if (surfaceRouting) surfaceRouting->FinishModel(append);
  modelobject* const released[] = {interception.get(), irrigation.get(), snow.get(), evapotranspiration.get(),
                                   radiationCorrection.get(), superposition.get(), precipitationCorrection.get(),
                                   groundwater.get(), tracerConfiguration.get(), specialOutput.get(),
                                   defaults.get()};
  for (modelobject* m : released)
    if (m) m->DeleteModule();
}

void ModellApplication::DeleteObjects() {
  for (int i = meteoCount; i >= 1; --i) meteo[static_cast<std::size_t>(i)].reset();
  meteo.clear();
  meteoCount = 0;
  tracerConfiguration.reset();
  tracers = nullptr;
  routing.reset();
  groundwater.reset();
  irrigation.reset();
  siltingUp.reset();
  surfaceRouting.reset();
  unsatzon.reset();
  interception.reset();
  snow.reset();
  evapotranspiration.reset();
  radiationCorrection.reset();
  superposition.reset();
  precipitationCorrection.reset();
  specialOutput.reset();
  defaults.reset();
}

void ModellApplication::ClearMemory() {
  try {
    *diag << "reached end of simulation sucessfully" << "[end-entry]";
    if (initialized) FinalFlush();
    FinishStateFileAndModules();
    stateCommit.Commit(*diag);
    gridTable.clear();
    controlFileName.clear();
    compiledControlFile.clear();
    setup.output.outputList.clear();
    setup.output.outputListCount = 0;
    *diag << "o.k.\n" << "[end-entry]";
    *diag << "deleting modules..." << "[end-entry]";
    DeleteObjects();
    statTable.clear();
    hruList.reset();
    initialized = 0;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw code;
  }
}
