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

// Every object with its place in each order. The rows stand in the order in
// which the set-up makes the objects; the state commit, the check of the
// grids taken and the warned steps follow it (kInRowOrder). Every other order
// has a sequence of its own, given by ranks:
// - tracer set-up: the snow, interception and silting-up take the tracer
//   flux grids of the irrigation and of the models before them; the
//   groundwater, soil model and surface routing make theirs alone.
// - end date and command flush: one sequence of the sub-models (the inputs,
//   which end by their own records, are flushed first; the radiation
//   correction buffers nothing), with the silting-up before the irrigation,
//   then the set-up object and the special output.
// - final flush: unlike the command flush, the irrigation before the
//   silting-up and the special output before the set-up object.
// - tracers cleared: the sub-models with tracers, the superposition last.
// - release: the routing starts the state file; the irrigation writes its end
//   state before the soil model releases the amounts grid; the soil model,
//   the surface routing, the snow model and the evapotranspiration append to
//   the file; the set-up object, which owns the tables and grids
//   the others point to, comes last.
// - destroy: the tracer configuration first; the set-up object and the
//   response units, which the others point to, last.
// - floating-point flags: the soil model's flag comes first, as it decides
//   whether a signal is marked; the soil model, the surface routing and the
//   discharge routing report and clear theirs at the end of each step.
// - refused steps: interception, superposition and the special output do not
//   use their step; the groundwater model solves for the step of its own
//   section (a longer one moves the aquifer on faster, towards its steady
//   state), which is warned of instead.
// - step profile: the sub-models in the sequence of a step with the
//   interception before the snow, whatever the interception method.
//
// The calls of a step stand in the rows below (docs/grid-exchange.md lists
// them in order, written from this table).
submodels::SubModelTable ModellApplication::SubModels() {
  using submodels::kInRowOrder;
  using submodels::Phase;
  using submodels::Row;
  const auto [interceptionRank, snowRank] =
      RanksOfPrecipitation({.interception = 50, .snow = 60}, {.interception = 60, .snow = 50});
  return {
      Row("set-up", defaults,
          {.endDate = 120, .commandFlush = 120, .finalFlush = 130, .stateCommit = kInRowOrder, .release = 160,
           .destroy = 150}),
      Row("response units", hruList, {.destroy = 160}),
      Row("meteorological inputs", meteo, {.commandFlush = 10, .finalFlush = 10}),
      Row("tracer configuration", tracerConfiguration, {.stateCommit = kInRowOrder, .release = 140, .destroy = 10})
          .Destroy([this] {
            tracerConfiguration.reset();
            tracers = nullptr;
          }),
      Row("regional superposition", superposition,
          {.endDate = 20, .commandFlush = 20, .finalFlush = 20, .stateCommit = kInRowOrder, .tracersCleared = 60,
           .release = 110, .destroy = 120}),
      Row("precipitation correction", precipitationCorrection,
          {.stateCommit = kInRowOrder, .release = 120, .destroy = 130}),
      Row("radiation correction", radiationCorrection,
          {.endDate = 10, .stateCommit = kInRowOrder, .release = 100, .destroy = 110, .floatingPointFlags = 20,
           .stepRefused = 10, .gridsTaken = kInRowOrder, .profile = 10})
          .Before(10, "RunTimeStep", &expokorrklasse::RunTimeStep),
      Row("evapotranspiration", evapotranspiration,
          {.endDate = 30, .commandFlush = 30, .finalFlush = 30, .stateCommit = kInRowOrder, .release = 90,
           .destroy = 100, .floatingPointFlags = 30, .stepRefused = 20, .gridsTaken = kInRowOrder, .profile = 20})
          .Before(20, "PotentialEvapotranspiration", &verdunstungsmodellklasse::PotentialEvapotranspiration)
          .Before(40, "SnowEvaporation", &verdunstungsmodellklasse::SnowEvaporation)
          .Before(100, "BeginRealEvapotranspiration", &verdunstungsmodellklasse::BeginRealEvapotranspiration)
          .EachSubStep(30, "EvapotranspirationSubStep", &verdunstungsmodellklasse::EvapotranspirationSubStep)
          .After(40, "SumRealEvapotranspiration", &verdunstungsmodellklasse::SumRealEvapotranspiration),
      Row("snow", snow,
          {.tracers = 20, .endDate = 40, .commandFlush = 40, .finalFlush = 40, .stateCommit = kInRowOrder,
           .tracersCleared = 10, .release = 80, .destroy = 90, .floatingPointFlags = 40, .stepRefused = 30,
           .gridsTaken = kInRowOrder, .profile = 50})
          .Before(snowRank, "RunSnowModel", &schneemodellklasse::RunSnowModel)
          .After(10, "EndTimeStep", &schneemodellklasse::EndTimeStep),
      Row("interception", interception,
          {.tracers = 30, .endDate = 50, .commandFlush = 50, .finalFlush = 50, .stateCommit = kInRowOrder,
           .tracersCleared = 20, .release = 60, .destroy = 80, .floatingPointFlags = 50, .gridsTaken = kInRowOrder,
           .profile = 40})
          .MarkedAfterTracers()
          .Before(interceptionRank, "RunTimeStep", &interzeptionsmodellklasse::RunTimeStep),
      Row("silting-up", siltingUp,
          {.tracers = 40, .endDate = 60, .commandFlush = 60, .finalFlush = 70, .stateCommit = kInRowOrder,
           .tracersCleared = 30, .release = 40, .destroy = 50, .stepRefused = 50, .gridsTaken = kInRowOrder,
           .profile = 60})
          .MarkedAfterTracers()
          .Before(70, "RunTimeStep", &siltingupclass::RunTimeStep),
      Row("soil model", unsatzon,
          {.tracers = 60, .endDate = 80, .commandFlush = 80, .finalFlush = 80, .stateCommit = kInRowOrder,
           .release = 30, .destroy = 70, .floatingPointFlags = 10, .stepRefused = 60, .gridsTaken = kInRowOrder,
           .profile = 70})
          .MarkedAfterTracers()
          .AlsoTimed(std::string(unsatzonmodellklasse::kRunoffConcentrationPart))
          .Release([soil = unsatzon.get()](bool& append) {
            soil->FinishModel(append);
            if (soil->moduleSwitch != 0) append = true;
          })
          .Before(80, "BeginTimeStep", &unsatzonmodellklasse::BeginTimeStep)
          .EachSubStep(10, "RunTimeStep", &unsatzonmodellklasse::RunTimeStep)
          .After(20, "EndStep", &unsatzonmodellklasse::EndStep),
      Row("surface routing", surfaceRouting,
          {.tracers = 70, .endDate = 90, .commandFlush = 90, .finalFlush = 90, .stateCommit = kInRowOrder,
           .release = 50, .destroy = 60, .floatingPointFlags = 90, .stepRefused = 70, .gridsTaken = kInRowOrder,
           .profile = 80})
          .MarkedAfterTracers()
          .Release([surface = surfaceRouting.get()](bool& append) { surface->FinishModel(append); })
          .Before(90, "BeginTimeStep", &surfaceroutingclass::BeginTimeStep)
          .EachSubStep(20, "RunTimeStep", &surfaceroutingclass::RunTimeStep)
          .After(30, "EndTimeStep", &surfaceroutingclass::EndTimeStep),
      Row("irrigation", irrigation,
          {.tracers = 10, .endDate = 70, .commandFlush = 70, .finalFlush = 60, .stateCommit = kInRowOrder,
           .tracersCleared = 40, .endState = 20, .release = 70, .destroy = 40, .floatingPointFlags = 60,
           .stepRefused = 40, .gridsTaken = kInRowOrder, .profile = 30})
          .EndState([irrigator = irrigation.get()](bool& append) {
            if (irrigator->WriteStorageContent(append)) append = true;
          })
          .Before(30, "RunTimeStep", &irrigationclass::RunTimeStep),
      Row("groundwater", groundwater,
          {.tracers = 50, .endDate = 100, .commandFlush = 100, .finalFlush = 100, .stateCommit = kInRowOrder,
           .tracersCleared = 50, .release = 130, .destroy = 30, .floatingPointFlags = 80, .stepWarned = kInRowOrder,
           .gridsTaken = kInRowOrder, .profile = 90})
          .Before(110, "BeginTimeStep", &gwflowclass::BeginTimeStep)
          .EachSubStep(40, "RunTimeStep", &gwflowclass::RunTimeStep)
          .After(50, "WriteGroundwaterGrids", &gwflowclass::WriteGroundwaterGrids),
      Row("discharge routing", routing,
          {.endDate = 110, .commandFlush = 110, .finalFlush = 110, .stateCommit = kInRowOrder, .release = 10,
           .destroy = 20, .floatingPointFlags = 70, .stepRefused = 80, .gridsTaken = kInRowOrder, .profile = 100})
          .Release([discharge = routing.get()](bool& append) {
            append = discharge->moduleSwitch != 0;
            discharge->DeleteModule();
          })
          .After(60, "RunTimeStep", &abflussmodellklasse::RunTimeStep),
      Row("special output", specialOutput,
          {.endDate = 130, .commandFlush = 130, .finalFlush = 120, .stateCommit = kInRowOrder, .release = 150,
           .destroy = 140})
          .Call(
              Phase::kEachSubStep, 50,
              [output = specialOutput.get()](const Date& t, int i) { output->CollectSpecialOutput(t, true, i); },
              stepprofile::kOutput, "CollectSpecialOutput"),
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
