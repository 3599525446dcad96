// The model application of the TOPMODEL program: its soil model, its orders
// and its set-up steps between interception and the special output; the rest
// comes from the application skeleton (app/programs/appcommon_skeleton.h).
#include "topmodel/program/modappli.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/programs/pointout.h"
#include "config/tracer.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/expokorr.h"
#include "surface/interzep.h"
#include "topmodel/infilt.h"

namespace topmodel {

namespace {

constexpr int kTopmodelMode = 1;
constexpr std::size_t kMaxAnswerLength = 300;
const char* const kUsage =
    "FATAL: \nusage: tarnwelltcz<32|64> <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";
// The soil model's grids the land-use update adapts to a new root depth, in
// the order it takes them.
const char* const kRootZoneGrids[] = {"soil_storage_old", "saturated_soil_partition", "inaktive_field_capacity",
                                      "inaktive_soil_moisture"};

void Check(int error) {
  if (error != 0) throw error;
}

const ApplicationTraits kTraits{
    .sourceName = "modappli",
    .modelMode = kTopmodelMode,
    .menu = CommandMenuForm::kTopmodel,
    .readAnswer = ReadMenuAnswer,
    .withTracers = false,
    .findSoilStorageGrids = true,
    .stopThrows = true,
    .endTexts = {"end of simulation reached successfully!", "free memory ..."},
    .inputsFreedText = "meteointerpolators are freed...",
    .doneText = "o.k.",
    .removingText = "now removing modules...",
    .removingEndsEntry = false,
    .finalText = "o.k.\n\nthe end.",
};

}  // namespace

int ReadMenuAnswer(std::istream& in) {
  std::string word;
  if (!(in >> word)) {
    in.clear();
    return appcommand::kContinue;
  }
  if (word.size() > kMaxAnswerLength) word.resize(kMaxAnswerLength);
  errno = 0;
  const long value = std::strtol(word.c_str(), nullptr, 10);
  if (errno == ERANGE || value < appcommand::kContinue || value > appcommand::kFlushAndContinue)
    return appcommand::kContinue;
  return static_cast<int>(value);
}

ModellApplication::ModellApplication(diagstream* diag_, int argc, char** argv, int argIndex)
    : ApplicationSkeleton(diag_, kTraits) {
  init(argc, argv, argIndex);
}

ModellApplication::~ModellApplication() = default;

// ---------------------------------------------------------------- set-up

void ModellApplication::CheckArguments(int argc) {
  if (argc >= 2) return;
  *diag << kUsage << "[end-entry]";
  throw kUsageError;
}

void ModellApplication::CreateProgramModels(int, char**) {
  // The set-up reads [ExternalCoupling] for both programs, but only the
  // Richards programs exchange with a coupled model.
  if (defaults->IsCouplingActive())
    *diag << "WARNING: [ExternalCoupling] is switched on, but this program does not couple: it waits for no "
          << "semaphore and reads and writes no exchange grids" << "[end-entry]";
  CreateSoilModel();
  InitTracersOf(*snow, false);
  InitTracersOf(*interception, true);
  InitTracersOf(*soil, true);
  InitLakeModels();
  CreateRoutingAndWire();
}

void ModellApplication::CreateSoilModel() {
  int error = 0;
  soil = std::make_unique<infiltrationsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                     "infiltration_model", SubSetup());
  Check(error);
  soil->SetInfiltrationInput(interceptionBeforeSnow ? 1 : 0);
  for (std::size_t k = 0; k < rootZoneGrids.size(); ++k) {
    const int i = defaults->FindGrid(kRootZoneGrids[k], false);
    rootZoneGrids[k] = i > 0 ? gridTable[static_cast<std::size_t>(i)].grid : nullptr;
  }
}

// Discharge routing, and the runoff of the soil model for the routing and the
// glaciers of the snow model.
void ModellApplication::CreateRoutingAndWire() {
  CreateRouting(soil->GetZoneTable(), soil->storageReadCode);
  routing->InitLakeModel(interceptionBeforeSnow);
  if (routing->moduleSwitch > 0) {
    routing->SetQg(soil->GetQg());
    routing->InitRouting();
    // The TOPMODEL program has no river table.
    routing->SetRiverTable(nullptr);
    routing->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
    routing->SetInitialized(1);
  }
  routing->HandOutReadLakeLevels(soil->storageReadCode);
  ConnectSnowToSoil(*soil);
}

// ---------------------------------------------------------------- orders

ApplicationOrders ModellApplication::Orders() {
  ApplicationOrders o;
  o.endDate = {radiationCorrection.get(), superposition.get(), evapotranspiration.get(), snow.get(),
               interception.get(), soil.get(), routing.get(), defaults.get(), specialOutput.get()};
  o.commandFlush = {&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
                    soil.get(), routing.get(), specialOutput.get(), defaults.get()};
  o.finalFlush = {&meteo, evapotranspiration.get(), snow.get(), interception.get(), soil.get(), routing.get(),
                  superposition.get(), specialOutput.get(), defaults.get()};
  o.stateCommit = {defaults.get(), tracerConfiguration.get(), superposition.get(), precipitationCorrection.get(),
                   radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
                   routing.get(), specialOutput.get()};
  for (std::size_t i = 1; i < meteo.size(); ++i) o.unmarkAfterFailedSetUp.push_back(meteo[i].get());
  o.unmarkAfterFailedSetUp.insert(o.unmarkAfterFailedSetUp.end(),
                                  {evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
                                   routing.get(), radiationCorrection.get(), superposition.get(),
                                   precipitationCorrection.get(), specialOutput.get(), defaults.get()});
  o.tracersCleared = {snow.get(), interception.get(), soil.get()};
  o.gridsTaken = {radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
                  routing.get()};
  // The routing creates the storage content file with its section; the soil
  // model and the snow model append theirs.
  AppendDeleteModules(o.release, {routing.get(), soil.get(), interception.get(), snow.get(),
                                  evapotranspiration.get(), radiationCorrection.get(), superposition.get(),
                                  precipitationCorrection.get(), tracerConfiguration.get(), specialOutput.get(),
                                  defaults.get()});
  o.destroy = DestroyOrder({Destroy(soil)});
  // Interception, superposition and the special output do not use their step.
  o.steps.refused = {radiationCorrection.get(), evapotranspiration.get(), snow.get(), soil.get(), routing.get()};
  return o;
}

// Radiation correction, potential ET, snow evaporation, snow and
// interception, the soil model, real ET and the routing.
LoopOrder ModellApplication::BuildLoopOrder() {
  using namespace stepprofile;
  LoopOrder order;
  auto& calls = order.beforeSubSteps;
  calls = SurfaceCalls({}, true);
  calls.insert(calls.end(),
               {Call(kSoil, soil, &infiltrationsmodellklasse::RunTimeStep),
                Call(kEvapotranspiration, evapotranspiration, &verdunstungsmodellklasse::RealEvapotranspiration),
                Call(kRouting, routing, &abflussmodellklasse::RunTimeStep)});
  return order;
}

void ModellApplication::UpdateLandUse(int minutes) {
  defaults->UpdateLandUseParametersTopmodel(current, minutes, rootZoneGrids[0], rootZoneGrids[1], rootZoneGrids[2],
                                            rootZoneGrids[3]);
}

}  // namespace topmodel
