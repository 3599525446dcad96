// Set-up of the model application: the set-up object, the hydrologic response
// units, the meteorological inputs and every sub-model, created in a fixed
// order and handed each other's arrays through their tables.
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/programs/richards/modapuzr.h"
#include "app/programs/richards/modapuzr_models.h"
#include "app/programs/pointout.h"

namespace richards {

namespace {

constexpr int kRichardsModelMode = 2;

void Check(int error) {
  if (error != 0) throw error;
}

const ApplicationTraits kTraits{
    .sourceName = "modapuzr",
    .modelMode = kRichardsModelMode,
    .readAnswer = ReadCommandAnswer,
    .quietIrrigationInput = true,
    .endTexts = {"reached end of simulation sucessfully", nullptr},
    .doneText = "o.k.\n",
    .removingText = "deleting modules...",
};

}  // namespace

ModellApplication::ModellApplication(diagstream* diag_) : ApplicationSkeleton(diag_, kTraits) {}

ModellApplication::~ModellApplication() = default;

std::span<const takengrids::SetUpFlow> ModellApplication::SetUpFlows() const {
  static constexpr takengrids::SetUpFlow kFlows[] = {
      {"the response units and the spin-up switch", "the set-up object (CreateHRUs)",
       "every sub-model (its constructor, through SubSetup)"},
      {"the sub-step count", "the set-up object (ReadSubStepCount)",
       "the soil model, the surface routing and the groundwater flow (constructors), the evapotranspiration "
       "(SetSubStepCount)"},
      {"the river links and their cells by owner and by region", "the set-up object (the division)",
       "the soil model (constructor)"},
      {"the interception order (the interception method)", "the program",
       "the silting-up and the soil model (SetInfiltrationInput), the discharge routing (InitLakeModel)"},
      {"the dump options of the command line", "the program (ReadDumpOptions)",
       "the soil model, the snow model and the surface routing (SetDumpOptions)"},
      {"the subbasins (zone table)", "the soil model (GetZoneTable)",
       "the irrigation, the groundwater flow and the discharge routing (constructors)"},
      {"the storage content file and its read code", "the soil model (GetStorageFileName, storageReadCode)",
       "the discharge routing (constructor), then in this order the surface routing, the discharge routing, the "
       "irrigation, the set-up object (the vegetation), the snow model and the evapotranspiration "
       "(ReadStorageContent)"},
      {"whether the spin-up switched the irrigation off", "the irrigation (SwitchedOffBySpinUp)",
       "the discharge routing (KeepIrrigationOffers)"},
  };
  return kFlows;
}

SubModelSetup ModellApplication::SubSetup() {
  return MakeSubModelSetup(setup, compiledControlFile, gridTable.data(), spinUp, hruList.get());
}

void ModellApplication::AfterSetup() { defaults->CreateHRUs(spinUp, doTemperaturePreSpinUp, repeatCount, hruList); }

// Silting-up, the soil models, the tracers of the sub-models and the routing.
void ModellApplication::CreateProgramModels(int argc, char** argv) {
  int error = 0;
  siltingUp = std::make_unique<siltingupclass>(error, diag, statTable.data(), kStatTableCount, "SiltingUpModel",
                                               SubSetup());
  Check(error);
  siltingUp->SetInfiltrationInput(interceptionBeforeSnow);
  CreateSoilModels(argc, argv);
  InitSubModelTracers();
  CreateRoutingAndWire();
}

// Sub-step count, soil model with the dump options, lakes, surface routing,
// irrigation and groundwater flow.
void ModellApplication::CreateSoilModels(int argc, char** argv) {
  subStepCount = defaults->ReadSubStepCount();
  const SubModelSetup sub = SubSetup();
  int error = 0;
  unsatzon = std::make_unique<unsatzonmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                    "unsatzon_model", sub, &defaults->riverLinks,
                                                    &defaults->linkCellsByOwner, &defaults->linkCellsByRegion,
                                                    subStepCount, setup.irrigation);
  Check(error);
  unsatzon->CalcFillablePoreVolume();
  // The interception order is the program's setting (its interception method), not a sub-model's grid.
  unsatzon->SetInfiltrationInput(interceptionBeforeSnow);

  // The dump options are the program's (its command line), not a sub-model's.
  dump = ReadDumpOptions(diag, argc, argv);
  unsatzon->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  InitLakeModels();
  snow->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  surfaceRouting = std::make_unique<surfaceroutingclass>(error, diag, statTable.data(), kStatTableCount,
                                                         "SurfaceRoutingModel", sub, subStepCount);
  Check(error);
  surfaceRouting->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  // The soil model's subbasins are constructor arguments, needed before the irrigation and groundwater models exist.
  const ZoneTable soilZones = unsatzon->GetZoneTable();
  irrigation = std::make_unique<irrigationclass>(error, diag, statTable.data(), kStatTableCount, "irrigation", sub,
                                                 soilZones, setup.irrigation);
  Check(error);
  groundwater = std::make_unique<gwflowclass>(error, diag, statTable.data(), kStatTableCount, "groundwater_flow",
                                              sub, subStepCount, soilZones);
  Check(error);

  // The sub-step count is the program's setting (the set-up object's), not a sub-model's grid.
  evapotranspiration->SetSubStepCount(subStepCount);
  // Whether the groundwater model is on, before the soil model's tracers and state (its table's row).
  HandArraysOver(*unsatzon);
}

// Discharge routing, the arrays the sub-models hand each other (from their
// tables) and the storage content of the routing and the sub-models after the
// soil model.
void ModellApplication::CreateRoutingAndWire() {
  // The zone table and the read code are constructor arguments of the routing, needed before it exists.
  CreateRouting(unsatzon->GetZoneTable(), unsatzon->storageReadCode);
  routing->KeepIrrigationOffers(irrigation->SwitchedOffBySpinUp());
  HandArraysOver();
  // The state files are read in the program's order, each from the soil model's file: no sub-model's grid.
  if (surfaceRouting->moduleSwitch > 0)
    surfaceRouting->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
  routing->InitLakeModel(interceptionBeforeSnow);
  StartRouting(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
  // The irrigation's own look-up of the soil model's tracer grids (its table's rows), made by InitTracers.
  irrigation->FindUnsatzonTracerGrids();
  HandArraysOver(*irrigation);
  irrigation->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
  irrigation->SetInitialized(1);
  groundwater->SetInitialized(1);
  // A continued run takes the vegetation of the last daily update before it, and its root-zone means;
  // then the snow state, whose albedo stands in for the land use's where the snow cover set it.
  if (defaults->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode))
    unsatzon->ComputeRootZoneMeans();
  // The snow model and the evapotranspiration read their state from the soil model's file, in this order.
  ConnectSnowToSoil(*unsatzon);
  WarnOfStateDate(*diag, unsatzon->stateMark, unsatzon->stateMarkFile,
                  MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear), unsatzon->GetTimeStep());
  WarnOfColdStarts(*diag, StateStarts());
}

// The sub-models that are on with their read codes: the soil model continues
// with 1 and 3 (2 starts from a water-table grid), the others with 1. The
// surface and discharge routing follow the soil model's code.
std::vector<StateStart> ModellApplication::StateStarts() const {
  std::vector<StateStart> starts;
  if (unsatzon->moduleSwitch > 0) {
    const int code = unsatzon->storageReadCode;
    starts.push_back({"soil model", "[unsatzon_model]", code, code == 1 || code == 3});
  }
  const std::vector<StateStart> surface = SurfaceStateStarts();
  starts.insert(starts.end(), surface.begin(), surface.end());
  if (siltingUp && siltingUp->moduleSwitch > 0)
    starts.push_back({"silting-up model", "[SiltingUpModel]", siltingUp->storageReadCode,
                      siltingUp->storageReadCode == 1});
  if (groundwater && groundwater->moduleSwitch > 0)
    starts.push_back({"groundwater flow model", "[groundwater_flow]", groundwater->gridReadParameter,
                      groundwater->gridReadParameter == 1});
  return starts;
}

void ModellApplication::FinishSetUp() {
  if (unsatzon->moduleSwitch > 0) {
    *diag << "initializing re-infiltration in-order-processing..." << "[end-entry]";
    unsatzon->prepareMPIReinfiltration();
  }
  defaults->ResolveExternalNames(statTable.data(), kStatTableCount);
}

}  // namespace richards
