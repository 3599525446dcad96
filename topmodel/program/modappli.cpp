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

ModellApplication::ModellApplication(diagstream* diag_) : ApplicationSkeleton(diag_, kTraits) {}

ModellApplication::~ModellApplication() = default;

std::span<const takengrids::SetUpFlow> ModellApplication::SetUpFlows() const {
  static constexpr takengrids::SetUpFlow kFlows[] = {
      {"the interception order (the interception method)", "the program",
       "the soil model (SetInfiltrationInput), the discharge routing (InitLakeModel)"},
      {"the root-zone grids of the vegetation", "the set-up object (FindGrid)", "the program's land-use update"},
      {"the subbasins (zone table)", "the soil model (GetZoneTable)", "the discharge routing (constructor)"},
      {"the storage content file and its read code", "the soil model (GetStorageFileName, storageReadCode)",
       "the discharge routing (constructor), then in this order the discharge routing, the set-up object (the "
       "vegetation), the snow model and the evapotranspiration (ReadStorageContent)"},
  };
  return kFlows;
}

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
  // Nor does it spin up: [SpinUp] would be read and obeyed by the Richards programs alone.
  if (const int spinUp = defaults->ReadSpinUpSwitch(); spinUp != 0)
    *diag << "WARNING: [SpinUp] is switched on (" << spinUp << "), but this program does not spin up: it runs the "
          << "period once, builds no hydrologic response units and writes the state of that run" << "[end-entry]";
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
    // The soil model's own grids, which the set-up's land-use update rewrites.
    const int i = defaults->FindGrid(kRootZoneGrids[k], false);
    rootZoneGrids[k] = i > 0 ? soil->OwnTableGrid(i) : nullptr;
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
  StartRouting(soil->GetStorageFileName(), soil->storageReadCode);
  defaults->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
  ConnectSnowToSoil(*soil);
  // The soil model continues with every read code but 0 (2 and 4 take its
  // queues alone), the interception and the snow model with 1.
  std::vector<StateStart> starts;
  if (soil->moduleSwitch > 0)
    starts.push_back({"soil model", "[soil_model]", soil->storageReadCode, soil->storageReadCode != 0});
  const std::vector<StateStart> surface = SurfaceStateStarts();
  starts.insert(starts.end(), surface.begin(), surface.end());
  WarnOfColdStarts(*diag, starts);
  if (soil->moduleSwitch > 0 && soil->storageReadCode == 1)
    WarnOfStateDate(*diag, soil->stateMark, soil->stateMarkFile,
                    MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear), soil->GetTimeStep());
}

// ---------------------------------------------------------------- orders

// Every object with its place in each order. The rows stand in the order in
// which the set-up makes the objects; the tracer set-up, the state commit,
// the clearing of tracers, the refused steps and the check of the grids
// taken follow it (kInRowOrder). Every other order has a sequence of its
// own, given by ranks:
// - end date and command flush: the inputs (flush) or the radiation
//   correction (end date), the superposition, the sub-models, the routing;
//   then the end date takes the set-up object before the special output, the
//   command flush the special output before the set-up object.
// - final flush: the superposition after the routing.
// - unmarking after a failed set-up, so that no object writes its final
//   state: the inputs first, the set-up object last.
// - release: the routing creates the storage content file with its section;
//   the soil model, the snow model and (at the release of the set-up object)
//   the vegetation append theirs.
// - destroy: the tracer configuration first, the set-up object last.
// - step profile: the sub-models in the sequence of a step with the
//   interception before the snow, whatever the interception method; the
//   soil model's infiltration and statistics after the soil model.
// Interception, superposition and the special output do not use their step.
//
// A step has no sub-steps; its calls stand in the rows below
// (docs/grid-exchange.md lists them in order, written from this table).
submodels::SubModelTable ModellApplication::SubModels() {
  using submodels::kInRowOrder;
  using submodels::Row;
  const auto [interceptionRank, snowRank] =
      RanksOfPrecipitation({.interception = 40, .snow = 50}, {.interception = 60, .snow = 40});
  return {
      Row("set-up", defaults,
          {.endDate = 80, .commandFlush = 90, .finalFlush = 90, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 110, .release = 110, .destroy = 110}),
      Row("meteorological inputs", meteo, {.commandFlush = 10, .finalFlush = 10, .unmarkAfterFailedSetUp = 10}),
      Row("tracer configuration", tracerConfiguration, {.stateCommit = kInRowOrder, .release = 90, .destroy = 10})
          .Destroy([this] {
            tracerConfiguration.reset();
            tracers = nullptr;
          }),
      Row("regional superposition", superposition,
          {.endDate = 20, .commandFlush = 20, .finalFlush = 70, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 80, .release = 70, .destroy = 80}),
      Row("precipitation correction", precipitationCorrection,
          {.stateCommit = kInRowOrder, .unmarkAfterFailedSetUp = 90, .release = 80, .destroy = 90}),
      Row("radiation correction", radiationCorrection,
          {.endDate = 10, .stateCommit = kInRowOrder, .unmarkAfterFailedSetUp = 70, .release = 60, .destroy = 70,
           .stepRefused = kInRowOrder, .gridsTaken = kInRowOrder, .profile = 10})
          .Before(10, "RunTimeStep", &expokorrklasse::RunTimeStep),
      Row("evapotranspiration", evapotranspiration,
          {.endDate = 30, .commandFlush = 30, .finalFlush = 20, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 20, .release = 50, .destroy = 60, .stepRefused = kInRowOrder,
           .gridsTaken = kInRowOrder, .profile = 20})
          .Before(20, "PotentialEvapotranspiration", &verdunstungsmodellklasse::PotentialEvapotranspiration)
          .Before(30, "SnowEvaporation", &verdunstungsmodellklasse::SnowEvaporation)
          .Before(80, "RealEvapotranspiration", &verdunstungsmodellklasse::RealEvapotranspiration),
      Row("snow", snow,
          {.tracers = kInRowOrder, .endDate = 40, .commandFlush = 40, .finalFlush = 30, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 30, .tracersCleared = kInRowOrder, .release = 40, .destroy = 50,
           .stepRefused = kInRowOrder, .gridsTaken = kInRowOrder, .profile = 40})
          .Before(snowRank, "RunSnowModel", &schneemodellklasse::RunSnowModel)
          .Before(snowRank + 5, "EndTimeStep", &schneemodellklasse::EndTimeStep),
      Row("interception", interception,
          {.tracers = kInRowOrder, .endDate = 50, .commandFlush = 50, .finalFlush = 40, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 40, .tracersCleared = kInRowOrder, .release = 30, .destroy = 40,
           .gridsTaken = kInRowOrder, .profile = 30})
          .MarkedAfterTracers()
          .Before(interceptionRank, "RunTimeStep", &interzeptionsmodellklasse::RunTimeStep),
      Row("soil model", soil,
          {.tracers = kInRowOrder, .endDate = 60, .commandFlush = 60, .finalFlush = 50, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 50, .tracersCleared = kInRowOrder, .release = 20, .destroy = 30,
           .stepRefused = kInRowOrder, .gridsTaken = kInRowOrder, .profile = 50})
          .MarkedAfterTracers()
          .AlsoTimed(std::string(infiltrationsmodellklasse::kInfiltrationPart))
          .AlsoTimed(std::string(bodenmodellklasse::kStatisticsPart))
          .Before(70, "RunTimeStep", &infiltrationsmodellklasse::RunTimeStep),
      Row("discharge routing", routing,
          {.endDate = 70, .commandFlush = 70, .finalFlush = 60, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 60, .release = 10, .destroy = 20, .stepRefused = kInRowOrder,
           .gridsTaken = kInRowOrder, .profile = 60})
          .Before(90, "RunTimeStep", &abflussmodellklasse::RunTimeStep),
      Row("special output", specialOutput,
          {.endDate = 90, .commandFlush = 80, .finalFlush = 80, .stateCommit = kInRowOrder,
           .unmarkAfterFailedSetUp = 100, .release = 100, .destroy = 100}),
  };
}

void ModellApplication::UpdateLandUse(int minutes) {
  defaults->UpdateLandUseParametersTopmodel(current, minutes, rootZoneGrids[0], rootZoneGrids[1], rootZoneGrids[2],
                                            rootZoneGrids[3]);
}

}  // namespace topmodel
