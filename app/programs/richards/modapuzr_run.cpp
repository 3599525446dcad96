// Time loop and tear-down of the Richards application: its sub-model calls
// of a step, its flush, state-file and delete orders, the coupling exchange,
// spin-up repetitions and the soil-temperature pre-spin-up.
#include <iomanip>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/programs/richards/modapuzr.h"
#include "app/programs/richards/modapuzr_models.h"
#include "app/parallel.h"
#include "app/programs/pointout.h"
#include "app/timestep.h"

namespace richards {

namespace {

bool UsesElevationRegression(const meteointerpol& m) { return m.method == 10 || m.method == 11; }

}  // namespace

// Every object with its rank in each order. The orders differ on purpose:
// the final flush takes the irrigation before the silting-up and the special
// output before the set-up object, unlike the flush of command 3. The
// routing starts the state file; the irrigation (before the soil model
// releases the amounts grid), the soil model, the surface routing, the snow
// model and the evapotranspiration append to it. The soil model's flag comes
// first: it decides whether a signal is marked; the soil model, the surface
// routing and the discharge routing report and clear theirs at the end of
// each step. Interception, superposition and the special output do not use
// their step; the groundwater model solves for the step of its own section
// (a longer one moves the aquifer on faster, towards its steady state).
//
// A step: radiation correction, potential ET, irrigation, snow evaporation,
// interception and snow (in the order of the interception method),
// silting-up and the begin of step of the soil model, surface routing, real
// ET and groundwater; per sub-step the soil model, surface routing, ET,
// groundwater and the point-table values; then the ends of step and the
// discharge routing.
submodels::SubModelTable ModellApplication::SubModels() {
  using submodels::Phase;
  using submodels::Row;
  const int interceptionRank = interceptionBeforeSnow ? 5 : 6;
  const int snowRank = interceptionBeforeSnow ? 6 : 5;
  return {
      Row("meteorological inputs", meteo, {.commandFlush = 1, .finalFlush = 1}),
      Row("set-up", defaults,
          {.endDate = 12, .commandFlush = 12, .finalFlush = 13, .stateCommit = 1, .release = 16, .destroy = 15}),
      Row("tracer configuration", tracerConfiguration, {.stateCommit = 2, .release = 14, .destroy = 1})
          .Destroy([this] {
            tracerConfiguration.reset();
            tracers = nullptr;
          }),
      Row("regional superposition", superposition,
          {.endDate = 2, .commandFlush = 2, .finalFlush = 2, .stateCommit = 3, .tracersCleared = 6, .release = 11,
           .destroy = 12}),
      Row("precipitation correction", precipitationCorrection, {.stateCommit = 4, .release = 12, .destroy = 13}),
      Row("radiation correction", radiationCorrection,
          {.endDate = 1, .stateCommit = 5, .release = 10, .destroy = 11, .floatingPointFlags = 2, .stepRefused = 1,
           .gridsTaken = 1, .profile = 1})
          .Before(1, &expokorrklasse::RunTimeStep),
      Row("evapotranspiration", evapotranspiration,
          {.endDate = 3, .commandFlush = 3, .finalFlush = 3, .stateCommit = 6, .release = 9, .destroy = 10,
           .floatingPointFlags = 3, .stepRefused = 2, .gridsTaken = 2, .profile = 2})
          .Before(2, &verdunstungsmodellklasse::PotentialEvapotranspiration)
          .Before(4, &verdunstungsmodellklasse::SnowEvaporation)
          .Before(10, &verdunstungsmodellklasse::BeginRealEvapotranspiration)
          .EachSubStep(3, &verdunstungsmodellklasse::EvapotranspirationSubStep)
          .After(4, &verdunstungsmodellklasse::SumRealEvapotranspiration),
      Row("irrigation", irrigation,
          {.tracers = 1, .endDate = 7, .commandFlush = 7, .finalFlush = 6, .stateCommit = 12, .tracersCleared = 4,
           .endState = 2, .release = 7, .destroy = 4, .floatingPointFlags = 6, .stepRefused = 4, .gridsTaken = 8,
           .profile = 3})
          .EndState([irrigator = irrigation.get()](bool& append) {
            irrigator->WriteEndState([&] {
              if (irrigator->WriteStorageContent(append)) append = true;
            });
          })
          .Before(3, &irrigationclass::RunTimeStep),
      Row("interception", interception,
          {.tracers = 3, .endDate = 5, .commandFlush = 5, .finalFlush = 5, .stateCommit = 8, .tracersCleared = 2,
           .release = 6, .destroy = 8, .floatingPointFlags = 5, .gridsTaken = 4, .profile = 4})
          .MarkedAfterTracers()
          .Before(interceptionRank, &interzeptionsmodellklasse::RunTimeStep),
      Row("snow", snow,
          {.tracers = 2, .endDate = 4, .commandFlush = 4, .finalFlush = 4, .stateCommit = 7, .tracersCleared = 1,
           .release = 8, .destroy = 9, .floatingPointFlags = 4, .stepRefused = 3, .gridsTaken = 3, .profile = 5})
          .Before(snowRank, &schneemodellklasse::RunSnowModel)
          .After(1, &schneemodellklasse::EndTimeStep),
      Row("silting-up", siltingUp,
          {.tracers = 4, .endDate = 6, .commandFlush = 6, .finalFlush = 7, .stateCommit = 9, .tracersCleared = 3,
           .release = 4, .destroy = 5, .stepRefused = 5, .gridsTaken = 5, .profile = 6})
          .MarkedAfterTracers()
          .Before(7, &siltingupclass::RunTimeStep),
      Row("soil model", unsatzon,
          {.tracers = 6, .endDate = 8, .commandFlush = 8, .finalFlush = 8, .stateCommit = 10, .release = 3,
           .destroy = 7, .floatingPointFlags = 1, .stepRefused = 6, .gridsTaken = 6, .profile = 7})
          .MarkedAfterTracers()
          .AlsoTimed(std::string(unsatzonmodellklasse::kRunoffConcentrationPart))
          .Release([soil = unsatzon.get()](bool& append) {
            soil->FinishModel(append);
            if (soil->moduleSwitch != 0) append = true;
          })
          .Before(8, &unsatzonmodellklasse::BeginTimeStep)
          .EachSubStep(1, &unsatzonmodellklasse::RunTimeStep)
          .After(2, &unsatzonmodellklasse::EndStep),
      Row("surface routing", surfaceRouting,
          {.tracers = 7, .endDate = 9, .commandFlush = 9, .finalFlush = 9, .stateCommit = 11, .release = 5,
           .destroy = 6, .floatingPointFlags = 9, .stepRefused = 7, .gridsTaken = 7, .profile = 8})
          .MarkedAfterTracers()
          .Release([surface = surfaceRouting.get()](bool& append) { surface->FinishModel(append); })
          .Before(9, &surfaceroutingclass::BeginTimeStep)
          .EachSubStep(2, &surfaceroutingclass::RunTimeStep)
          .After(3, &surfaceroutingclass::EndTimeStep),
      Row("groundwater", groundwater,
          {.tracers = 5, .endDate = 10, .commandFlush = 10, .finalFlush = 10, .stateCommit = 13,
           .tracersCleared = 5, .release = 13, .destroy = 3, .floatingPointFlags = 8, .stepWarned = 1,
           .gridsTaken = 9, .profile = 9})
          .Before(11, &gwflowclass::BeginTimeStep)
          .EachSubStep(4, &gwflowclass::RunTimeStep)
          .After(5, &gwflowclass::WriteGroundwaterGrids),
      Row("discharge routing", routing,
          {.endDate = 11, .commandFlush = 11, .finalFlush = 11, .stateCommit = 14, .release = 1, .destroy = 2,
           .floatingPointFlags = 7, .stepRefused = 8, .gridsTaken = 10, .profile = 10})
          .Release([discharge = routing.get()](bool& append) {
            append = discharge->moduleSwitch != 0;
            discharge->DeleteModule();
          })
          .After(6, &abflussmodellklasse::RunTimeStep),
      Row("special output", specialOutput,
          {.endDate = 13, .commandFlush = 13, .finalFlush = 12, .stateCommit = 15, .release = 15, .destroy = 14})
          .Call(
              Phase::kEachSubStep, 5,
              [output = specialOutput.get()](const Date& t, int i) { output->CollectSpecialOutput(t, true, i); },
              stepprofile::kOutput),
      Row("response units", hruList, {.destroy = 16}),
  };
}

int ModellApplication::SubStepsPerStep() { return unsatzon->GetSubStepCount(); }

void ModellApplication::UpdateLandUse(int minutes) { defaults->UpdateLandUseParameters(current, minutes); }

bool ModellApplication::PrepareLoop() {
  if (spinUp > 0 && doTemperaturePreSpinUp > 0) TemperaturePreSpinUp();
  if (spinUp > 0 && repeatCount < 1) {
    endFlag = 1;
    return false;
  }
  return true;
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
  const int agreed = parallel::AllReduceMaxInt(waits ? command.load() : word);
  lastExchange = current;
  defaults->ReadExternalGrids(current);
  if (defaults->HasExternalGWTable()) unsatzon->AdjustToGroundwaterLevel(defaults->GetExternalTimeStep());
  return agreed;
}

// The outputs for the coupled model are written when the next step begins a
// new exchange interval or the run ends, with the date of the next record.
void ModellApplication::CouplingOutput() {
  if (!defaults->IsCouplingActive()) return;
  if (meteo.size() > 1) ReadCurrentDate();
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

bool ModellApplication::RepeatPeriod(int& repetition) {
  if (spinUp != 1 || !endFlag || repetition >= repeatCount) return false;
  *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
        << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of " << repeatCount
        << ")" << "[end-entry]";
  ++repetition;
  endFlag = 0;
  for (std::size_t i = 1; i < meteo.size(); ++i) {
    meteo[i]->Rewind();
    meteo[i]->NextRecord();
  }
  return true;
}

void ModellApplication::TemperaturePreSpinUp() {
  if (meteo.size() < 2 || meteo[1]->name != "temperature") {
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

}  // namespace richards
