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

ApplicationOrders ModellApplication::Orders() {
  ApplicationOrders o;
  o.endDate = {radiationCorrection.get(), superposition.get(), evapotranspiration.get(), snow.get(),
               interception.get(), siltingUp.get(), irrigation.get(), unsatzon.get(), surfaceRouting.get(),
               groundwater.get(), routing.get(), defaults.get(), specialOutput.get()};
  o.commandFlush = {&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
                    siltingUp.get(), irrigation.get(), unsatzon.get(), surfaceRouting.get(), groundwater.get(),
                    routing.get(), defaults.get(), specialOutput.get()};
  // Irrigation before silting-up, unlike the flush of command 3.
  o.finalFlush = {&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
                  irrigation.get(), siltingUp.get(), unsatzon.get(), surfaceRouting.get(), groundwater.get(),
                  routing.get(), specialOutput.get(), defaults.get()};
  o.stateCommit = {defaults.get(), tracerConfiguration.get(), superposition.get(), precipitationCorrection.get(),
                   radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(),
                   siltingUp.get(), unsatzon.get(), surfaceRouting.get(), irrigation.get(), groundwater.get(),
                   routing.get(), specialOutput.get()};
  o.tracersCleared = {snow.get(), interception.get(), siltingUp.get(), irrigation.get(), groundwater.get(),
                      superposition.get()};
  // The routing starts the state file; the irrigation (before the soil model
  // releases the amounts grid), the soil model, the surface routing, the
  // snow model and the evapotranspiration append to it.
  abflussmodellklasse* const discharge = routing.get();
  irrigationclass* const irrigator = irrigation.get();
  unsatzonmodellklasse* const soil = unsatzon.get();
  surfaceroutingclass* const surface = surfaceRouting.get();
  o.release = {[discharge](bool& append) {
                 if (!discharge) return;
                 append = discharge->moduleSwitch != 0;
                 discharge->DeleteModule();
               },
               [irrigator](bool& append) {
                 if (irrigator && irrigator->WriteStorageContent(append)) append = true;
               },
               [soil](bool& append) {
                 if (!soil) return;
                 soil->FinishModel(append);
                 if (soil->moduleSwitch != 0) append = true;
               },
               DeleteModuleOf(siltingUp.get()),
               [surface](bool& append) {
                 if (surface) surface->FinishModel(append);
               }};
  AppendDeleteModules(o.release, {interception.get(), irrigation.get(), snow.get(), evapotranspiration.get(),
                                  radiationCorrection.get(), superposition.get(), precipitationCorrection.get(),
                                  groundwater.get(), tracerConfiguration.get(), specialOutput.get(), defaults.get()});
  o.destroy = DestroyOrder({Destroy(groundwater), Destroy(irrigation), Destroy(siltingUp), Destroy(surfaceRouting),
                            Destroy(unsatzon)});
  o.destroy.push_back(Destroy(hruList));
  // The soil model first: its flag decides whether a signal is marked. The
  // soil model, the surface routing and the discharge routing report and
  // clear theirs at the end of each step.
  o.floatingPointFlags = {unsatzon.get(),    radiationCorrection.get(), evapotranspiration.get(),
                          snow.get(),        interception.get(),        irrigation.get(),
                          routing.get(),     groundwater.get(),         surfaceRouting.get()};
  // Interception, superposition and the special output do not use their
  // step. The groundwater model solves for the step of its own section: a
  // longer one moves the aquifer on faster (towards its steady state).
  o.steps.refused = {radiationCorrection.get(), evapotranspiration.get(), snow.get(), irrigation.get(),
                     siltingUp.get(),           unsatzon.get(),           surfaceRouting.get(), routing.get()};
  o.steps.warned = {groundwater.get()};
  o.gridsTaken = {radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(),
                  siltingUp.get(), unsatzon.get(), surfaceRouting.get(), irrigation.get(), groundwater.get(),
                  routing.get()};
  return o;
}

// Radiation correction, potential ET, irrigation, snow evaporation,
// interception and snow, silting-up; per sub-step the soil model, surface
// routing, ET, groundwater and the point-table values; then the ends of step
// and the discharge routing.
LoopOrder ModellApplication::BuildLoopOrder() {
  using namespace stepprofile;
  LoopOrder order;
  auto& before = order.beforeSubSteps;
  before = SurfaceCalls({Call(kIrrigation, irrigation, &irrigationclass::RunTimeStep)}, false);
  before.insert(before.end(),
                {Call(kSiltingUp, siltingUp, &siltingupclass::RunTimeStep),
                 Call(kSoil, unsatzon, &unsatzonmodellklasse::BeginTimeStep),
                 Call(kSurfaceRouting, surfaceRouting, &surfaceroutingclass::BeginTimeStep),
                 Call(kEvapotranspiration, evapotranspiration, &verdunstungsmodellklasse::BeginRealEvapotranspiration),
                 Call(kGroundwater, groundwater, &gwflowclass::BeginTimeStep)});
  order.eachSubStep = {
      Call(kSoil, unsatzon, &unsatzonmodellklasse::RunTimeStep),
      Call(kSurfaceRouting, surfaceRouting, &surfaceroutingclass::RunTimeStep),
      Call(kEvapotranspiration, evapotranspiration, &verdunstungsmodellklasse::EvapotranspirationSubStep),
      Call(kGroundwater, groundwater, &gwflowclass::RunTimeStep),
      {kOutput, [this](const Date& t, int i) {
         if (specialOutput) specialOutput->CollectSpecialOutput(t, true, i);
       }}};
  order.afterSubSteps = {
      Call(kSnow, snow, &schneemodellklasse::EndTimeStep),
      Call(kSoil, unsatzon, &unsatzonmodellklasse::EndStep),
      Call(kSurfaceRouting, surfaceRouting, &surfaceroutingclass::EndTimeStep),
      Call(kEvapotranspiration, evapotranspiration, &verdunstungsmodellklasse::SumRealEvapotranspiration),
      Call(kGroundwater, groundwater, &gwflowclass::WriteGroundwaterGrids),
      Call(kRouting, routing, &abflussmodellklasse::RunTimeStep)};
  return order;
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
