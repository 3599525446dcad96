// The model application of the TOPMODEL program: its soil model, its table
// of sub-models (from which every order of a run is made) and its set-up steps between interception and the special output; the rest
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
  InitSubModelTracers();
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
  ConnectSnowToSoil(*soil);
}

// ---------------------------------------------------------------- orders

// Every object with its rank in each order. The routing creates the storage
// content file with its section; the soil model and the snow model append
// theirs. Interception, superposition and the special output do not use
// their step.
//
// A step, without sub-steps: radiation correction, potential ET, snow
// evaporation, snow (with its end of step) and interception in the order of
// the interception method, the soil model, real ET and the routing.
submodels::SubModelTable ModellApplication::SubModels() {
  using submodels::Row;
  const int interceptionRank = interceptionBeforeSnow ? 4 : 6;
  const int snowRank = interceptionBeforeSnow ? 5 : 4;
  return {
      Row("meteorological inputs", meteo, {.commandFlush = 1, .finalFlush = 1, .unmarkAfterFailedSetUp = 1}),
      Row("set-up", defaults,
          {.endDate = 8, .commandFlush = 9, .finalFlush = 9, .stateCommit = 1, .unmarkAfterFailedSetUp = 11,
           .release = 11, .destroy = 11}),
      Row("tracer configuration", tracerConfiguration, {.stateCommit = 2, .release = 9, .destroy = 1})
          .Destroy([this] {
            tracerConfiguration.reset();
            tracers = nullptr;
          }),
      Row("regional superposition", superposition,
          {.endDate = 2, .commandFlush = 2, .finalFlush = 7, .stateCommit = 3, .unmarkAfterFailedSetUp = 8,
           .release = 7, .destroy = 8}),
      Row("precipitation correction", precipitationCorrection,
          {.stateCommit = 4, .unmarkAfterFailedSetUp = 9, .release = 8, .destroy = 9}),
      Row("radiation correction", radiationCorrection,
          {.endDate = 1, .stateCommit = 5, .unmarkAfterFailedSetUp = 7, .release = 6, .destroy = 7, .stepRefused = 1,
           .gridsTaken = 1, .profile = 1})
          .Before(1, &expokorrklasse::RunTimeStep),
      Row("evapotranspiration", evapotranspiration,
          {.endDate = 3, .commandFlush = 3, .finalFlush = 2, .stateCommit = 6, .unmarkAfterFailedSetUp = 2,
           .release = 5, .destroy = 6, .stepRefused = 2, .gridsTaken = 2, .profile = 2})
          .Before(2, &verdunstungsmodellklasse::PotentialEvapotranspiration)
          .Before(3, &verdunstungsmodellklasse::SnowEvaporation)
          .Before(8, &verdunstungsmodellklasse::RealEvapotranspiration),
      Row("interception", interception,
          {.tracers = 2, .endDate = 5, .commandFlush = 5, .finalFlush = 4, .stateCommit = 8,
           .unmarkAfterFailedSetUp = 4, .tracersCleared = 2, .release = 3, .destroy = 4, .gridsTaken = 4,
           .profile = 3})
          .MarkedAfterTracers()
          .Before(interceptionRank, &interzeptionsmodellklasse::RunTimeStep),
      Row("snow", snow,
          {.tracers = 1, .endDate = 4, .commandFlush = 4, .finalFlush = 3, .stateCommit = 7,
           .unmarkAfterFailedSetUp = 3, .tracersCleared = 1, .release = 4, .destroy = 5, .stepRefused = 3,
           .gridsTaken = 3, .profile = 4})
          .Before(snowRank, &schneemodellklasse::RunSnowModel)
          .Before(snowRank + 1, &schneemodellklasse::EndTimeStep),
      Row("soil model", soil,
          {.tracers = 3, .endDate = 6, .commandFlush = 6, .finalFlush = 5, .stateCommit = 9,
           .unmarkAfterFailedSetUp = 5, .tracersCleared = 3, .release = 2, .destroy = 3, .stepRefused = 4,
           .gridsTaken = 5, .profile = 5})
          .MarkedAfterTracers()
          .Before(7, &infiltrationsmodellklasse::RunTimeStep),
      Row("discharge routing", routing,
          {.endDate = 7, .commandFlush = 7, .finalFlush = 6, .stateCommit = 10, .unmarkAfterFailedSetUp = 6,
           .release = 1, .destroy = 2, .stepRefused = 5, .gridsTaken = 6, .profile = 6})
          .Before(9, &abflussmodellklasse::RunTimeStep),
      Row("special output", specialOutput,
          {.endDate = 9, .commandFlush = 8, .finalFlush = 8, .stateCommit = 11, .unmarkAfterFailedSetUp = 10,
           .release = 10, .destroy = 10}),
  };
}

void ModellApplication::UpdateLandUse(int minutes) {
  defaults->UpdateLandUseParametersTopmodel(current, minutes, rootZoneGrids[0], rootZoneGrids[1], rootZoneGrids[2],
                                            rootZoneGrids[3]);
}

}  // namespace topmodel
