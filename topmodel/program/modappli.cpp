// The model application of the TOPMODEL program: its soil model, its table
// of sub-models (from which every order of a run is made) and its set-up
// steps between interception and the special output; the rest comes from the
// application skeleton (app/programs/appcommon_skeleton.h).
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

// Discharge routing, the arrays the sub-models hand each other (from their
// tables: the soil model's runoff for the routing and the glaciers of the
// snow model; the program has no river table and no irrigation) and the
// storage content of the routing, the snow model and the vegetation (a
// continued run takes that of the last daily update before it).
void ModellApplication::CreateRoutingAndWire() {
  CreateRouting(soil->GetZoneTable(), soil->storageReadCode);
  routing->InitLakeModel(interceptionBeforeSnow);
  HandArraysOver();
  if (routing->moduleSwitch > 0) {
    routing->InitRouting();
    HandArraysOver(*routing);
    routing->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
    routing->SetInitialized(1);
  }
  routing->HandOutReadLakeLevels(soil->storageReadCode);
  defaults->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
  ConnectSnowToSoil(*soil);
}

// ---------------------------------------------------------------- orders

// Every object with its rank in each order. The routing creates the storage
// content file with its section; the soil model, the snow model and (at the
// tear-down of the set-up object) the vegetation append theirs.
// Interception, superposition and the special output do not use their step.
//
// A step, without sub-steps: radiation correction, potential ET, snow
// evaporation, snow (with its end of step) and interception in the order of
// the interception method, the soil model, real ET and the routing.
submodels::SubModelTable ModellApplication::SubModels() {
  using submodels::Row;
  const int interceptionRank = interceptionBeforeSnow ? 40 : 60;
  const int snowRank = interceptionBeforeSnow ? 50 : 40;
  return {
      Row("meteorological inputs", meteo, {.commandFlush = 10, .finalFlush = 10, .unmarkAfterFailedSetUp = 10}),
      Row("set-up", defaults,
          {.endDate = 80, .commandFlush = 90, .finalFlush = 90, .stateCommit = 10, .unmarkAfterFailedSetUp = 110,
           .release = 110, .destroy = 110}),
      Row("tracer configuration", tracerConfiguration, {.stateCommit = 20, .release = 90, .destroy = 10})
          .Destroy([this] {
            tracerConfiguration.reset();
            tracers = nullptr;
          }),
      Row("regional superposition", superposition,
          {.endDate = 20, .commandFlush = 20, .finalFlush = 70, .stateCommit = 30, .unmarkAfterFailedSetUp = 80,
           .release = 70, .destroy = 80}),
      Row("precipitation correction", precipitationCorrection,
          {.stateCommit = 40, .unmarkAfterFailedSetUp = 90, .release = 80, .destroy = 90}),
      Row("radiation correction", radiationCorrection,
          {.endDate = 10, .stateCommit = 50, .unmarkAfterFailedSetUp = 70, .release = 60, .destroy = 70,
           .stepRefused = 10, .gridsTaken = 10, .profile = 10})
          .Before(10, "RunTimeStep", &expokorrklasse::RunTimeStep),
      Row("evapotranspiration", evapotranspiration,
          {.endDate = 30, .commandFlush = 30, .finalFlush = 20, .stateCommit = 60, .unmarkAfterFailedSetUp = 20,
           .release = 50, .destroy = 60, .stepRefused = 20, .gridsTaken = 20, .profile = 20})
          .Before(20, "PotentialEvapotranspiration", &verdunstungsmodellklasse::PotentialEvapotranspiration)
          .Before(30, "SnowEvaporation", &verdunstungsmodellklasse::SnowEvaporation)
          .Before(80, "RealEvapotranspiration", &verdunstungsmodellklasse::RealEvapotranspiration),
      Row("interception", interception,
          {.tracers = 20, .endDate = 50, .commandFlush = 50, .finalFlush = 40, .stateCommit = 80,
           .unmarkAfterFailedSetUp = 40, .tracersCleared = 20, .release = 30, .destroy = 40, .gridsTaken = 40,
           .profile = 30})
          .MarkedAfterTracers()
          .Before(interceptionRank, "RunTimeStep", &interzeptionsmodellklasse::RunTimeStep),
      Row("snow", snow,
          {.tracers = 10, .endDate = 40, .commandFlush = 40, .finalFlush = 30, .stateCommit = 70,
           .unmarkAfterFailedSetUp = 30, .tracersCleared = 10, .release = 40, .destroy = 50, .stepRefused = 30,
           .gridsTaken = 30, .profile = 40})
          .Before(snowRank, "RunSnowModel", &schneemodellklasse::RunSnowModel)
          .Before(snowRank + 5, "EndTimeStep", &schneemodellklasse::EndTimeStep),
      Row("soil model", soil,
          {.tracers = 30, .endDate = 60, .commandFlush = 60, .finalFlush = 50, .stateCommit = 90,
           .unmarkAfterFailedSetUp = 50, .tracersCleared = 30, .release = 20, .destroy = 30, .stepRefused = 40,
           .gridsTaken = 50, .profile = 50})
          .MarkedAfterTracers()
          .Before(70, "RunTimeStep", &infiltrationsmodellklasse::RunTimeStep),
      Row("discharge routing", routing,
          {.endDate = 70, .commandFlush = 70, .finalFlush = 60, .stateCommit = 100, .unmarkAfterFailedSetUp = 60,
           .release = 10, .destroy = 20, .stepRefused = 50, .gridsTaken = 60, .profile = 60})
          .Before(90, "RunTimeStep", &abflussmodellklasse::RunTimeStep),
      Row("special output", specialOutput,
          {.endDate = 90, .commandFlush = 80, .finalFlush = 80, .stateCommit = 110, .unmarkAfterFailedSetUp = 100,
           .release = 100, .destroy = 100}),
  };
}

void ModellApplication::UpdateLandUse(int minutes) {
  defaults->UpdateLandUseParametersTopmodel(current, minutes, rootZoneGrids[0], rootZoneGrids[1], rootZoneGrids[2],
                                            rootZoneGrids[3]);
}

}  // namespace topmodel
