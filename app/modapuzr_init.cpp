// Set-up of the model application: the set-up object, the hydrologic response
// units, the meteorological inputs and every sub-model, created in a fixed
// order and wired together through their accessors.
#include <iostream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/modapuzr.h"
#include "app/modapuzr_models.h"
#include "app/pointout.h"
#include "app/timestep.h"

namespace {

constexpr int kRichardsModelMode = 2;
constexpr int kInterceptionBeforeSnowMethod = 10;  // methods above it run before snow
const char* const kLakeSection = "[lake_model]";

// The constructors report a failure through an int passed to them. This turns a nonzero value into
// a thrown int, the one type that init() catches, logs and throws on.
void Check(int error) {
  if (error != 0) throw error;
}

}  // namespace

ModellApplication::ModellApplication(diagstream* diag_, int argc, char** argv, int argIndex)
    : commandInput(&std::cin) {
  diag = diag_;
  name = "ModellApplication";
  // diag has to be set before this call, since init() logs through it from its first step and
  // hands it to the sub-models. If init() throws, the object never comes into being: ClearMemory()
  // cannot be called, and the unique_ptr members already filled are destroyed by the language.
  init(argc, argv, argIndex);
}

// Defined here because a unique_ptr can destroy only a complete type, and the header merely
// forward-declares the sub-model classes.
ModellApplication::~ModellApplication() = default;

// Hands out addresses inside this object and its sub-models, so they hold only until
// DeleteObjects() destroys the models.
SignalTargets ModellApplication::GetSignalTargets() {
  SignalTargets t;
  t.commandWord = &command;
  teilmodellklasse* const models[] = {unsatzon.get(), snow.get(), interception.get(), evapotranspiration.get(),
                                      radiationCorrection.get(), siltingUp.get(), surfaceRouting.get(),
                                      groundwater.get()};
  // k counts the entries filled, so a missing model leaves no gap: without a snow model,
  // interception takes entry 1 instead of 2. Filling stops at the size of fpeFlags.
  std::size_t k = 0;
  for (teilmodellklasse* m : models)
    if (m && k < t.fpeFlags.size()) t.fpeFlags[k++] = &m->fpeFlag;
  return t;
}

void ModellApplication::CreateSetup(int argIndex, char** argv) {
  *diag << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  controlFileName = argv[argIndex];
  // The table must keep its size from here on. Its data() pointer goes to defaults and, through
  // SubSetup(), to the sub-models, and a reallocation would leave any kept pointer dangling.
  gridTable = std::vector<gridtableentry>(kGridTableSize);
  gridtableentry* table = gridTable.data();
  int error = 0;
  defaults = std::make_unique<defaultini>(error, diag, controlFileName, statTable.data(), kStatTableCount,
                                          kRichardsModelMode, &table);
  Check(error);
  for (int done = 0; done == 0;) defaults->InitStep(done);
  defaults->MakeGridStatistics();
  // Nothing before this call fills compiledControlFile or setup. SubSetup() and the tracer
  // configuration use both, so no sub-model can be created earlier.
  defaults->GetDefaultiniParameters(compiledControlFile, setup);
  defaults->SetInitialized(1);
  // Supplies spinUp and hruList, which SubSetup() passes on; before this call hruList is null.
  defaults->CreateHRUs(spinUp, doTemperaturePreSpinUp, repeatCount, hruList);
}

// Bundles the common constructor arguments from the members as they stand at the moment of the
// call, so it must follow CreateSetup(). The grid table and the response units go in as plain
// pointers and stay owned by this object.
SubModelSetup ModellApplication::SubSetup() {
  return MakeSubModelSetup(setup, compiledControlFile, gridTable.data(), spinUp, hruList.get());
}

void ModellApplication::CreateMeteoInputs() {
  meteoCount = setup.output.meteoCount;
  meteo.clear();
  // One entry more than there are inputs, because the inputs count from 1: three inputs give four
  // entries, with entry 0 left null. Without inputs only that null entry exists and the loop below
  // does not run.
  meteo.resize(static_cast<std::size_t>(meteoCount) + 1);
  const SubModelSetup sub = SubSetup();
  for (int i = 1; i <= meteoCount; ++i) {
    // The search is repeated for each input after the previous interpolator was built, so it sees
    // the table as that one left it.
    freeGridIndex = FreeGridEntryForInput(*diag, gridTable);
    const std::string& inputName = setup.output.meteoNames[static_cast<std::size_t>(i)];
    int error = 0;
    meteo[static_cast<std::size_t>(i)] = std::make_unique<meteointerpol>(
        error, diag, statTable.data(), kStatTableCount, inputName, sub,
        MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear), freeGridIndex);
    Check(error);
    meteointerpol& m = *meteo[static_cast<std::size_t>(i)];
    m.SetSearchRadiusWarning(setup.output.searchRadiusWarnings != 0 ? 1 : 0);
    // Overrides the general setting made just above and therefore has to follow it. The text may
    // stand anywhere in the name, so irrigation_amounts_2 matches too.
    if (inputName.find("irrigation_amounts") != std::string::npos) m.SetSearchRadiusWarning(0);
    m.SetInitialized(1);
  }
}

// Tracers, regional superposition, precipitation correction, radiation,
// evapotranspiration, snow, interception and silting-up.
void ModellApplication::CreateSurfaceModels() {
  // The order below follows the wiring: the radiation correction must exist before
  // evapotranspiration and snow can take its grid, and snow must exist before evapotranspiration
  // can be given its method and storage grid.
  const SubModelSetup sub = SubSetup();
  const Domain& domain = *setup.domain;
  int error = 0;
  // tracerCount and tracers are still 0 and null when they are passed in. InitSubModelTracers()
  // and the routing use them later, so this object is created ahead of both.
  tracerConfiguration = std::make_unique<tracer_ini_class>(error, diag, compiledControlFile, sub.passedOn, tracerCount,
                                                           tracers, setup.writeAsciiGrids, setup.writeDoubleGrids,
                                                           setup.writeNetcdfGrids, setup.initialStateDirectory,
                                                           setup.defaultOutputDirectory, domain, spinUp, hruList.get());
  Check(error);
  tracerConfiguration->SetInitialized(1);

  // Fails only by throwing; never marked initialised.
  superposition = std::make_unique<RegionalSuperposition>(
      error, diag, statTable.data(), kStatTableCount, "RegionalSuperposition", sub,
      RegionData{domain.regionCount, domain.maxRegionCode,
                 domain.regionIndex.empty() ? nullptr : domain.regionIndex.data()});

  // Non-owning pointers under the same index as meteo, entry 0 null; meteo remains the owner.
  std::vector<meteointerpol*> interpolators(meteo.size(), nullptr);
  for (std::size_t i = 1; i < meteo.size(); ++i) interpolators[i] = meteo[i].get();
  precipitationCorrection = std::make_unique<precicorrclass>(
      error, diag, statTable.data(), kStatTableCount, "precipitation_correction", sub, interpolators.data(),
      setup.output.meteoNames, meteoCount);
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
  evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
  // The interpolators count their progress lines in the model's time step, in
  // hours: the step of the evapotranspiration section (read whether the
  // module is on or off), which also drives the time loop.
  for (std::size_t i = 1; i < meteo.size(); ++i)
    meteo[i]->SetTimeStep(timestep::Hours(evapotranspiration->GetTimeStep()));

  snow = std::make_unique<schneemodellklasse>(error, diag, statTable.data(), kStatTableCount, "snow_model", sub);
  Check(error);
  snow->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
  evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageSolid());
  evapotranspiration->SetSnowMethod(snow->GetMethod());
  // Marked only now, not right after its own construction, because the snow grid and method had to
  // wait for the snow model.
  evapotranspiration->SetInitialized(1);

  interception = std::make_unique<interzeptionsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                             "interception_model", sub);
  Check(error);
  // A switched-off interception counts as method 0 and leaves the flag below false. Switched on,
  // method 10 gives false and method 11 gives true. RunSubModels() orders the interception and
  // snow models by this flag.
  interceptionMethod = interception->moduleSwitch > 0 ? interception->method : 0;
  interceptionBeforeSnow = interception->moduleSwitch > 0 && interceptionMethod > kInterceptionBeforeSnowMethod;
  // The snow model was built before the interception method was known, so it is told afterwards.
  // Silting-up, the soil model and the routing's lake set-up receive the same flag, which must
  // therefore be settled before any of them is wired.
  snow->SetPrecipitationInput(interceptionBeforeSnow);

  siltingUp = std::make_unique<siltingupclass>(error, diag, statTable.data(), kStatTableCount, "SiltingUpModel",
                                               sub);
  Check(error);
  siltingUp->SetInfiltrationInput(interceptionBeforeSnow);
}

// Sub-step count, soil model with the dump options, lakes, surface routing,
// irrigation and groundwater flow.
void ModellApplication::CreateSoilModels(int argc, char** argv) {
  // Comes first because the soil, surface-routing and groundwater constructors below take the
  // count; init() later passes it to the special output as well.
  subStepCount = defaults->ReadSubStepCount();
  const SubModelSetup sub = SubSetup();
  int error = 0;
  unsatzon = std::make_unique<unsatzonmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                    "unsatzon_model", sub, &defaults->riverLinks,
                                                    &defaults->linkCellsByOwner, &defaults->linkCellsByRegion,
                                                    subStepCount, setup.irrigation);
  Check(error);
  // The time loop calls this after the sub-steps of each step; the call here puts it ahead of the
  // first step too.
  unsatzon->CalcFillablePoreVolume();
  unsatzon->SetInfiltrationInput(interceptionBeforeSnow);

  dump = ReadDumpOptions(diag, argc, argv);
  reportProfile = ProfileRequested(*diag, argc, argv);
  unsatzon->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  evapotranspiration->InitLakeModel(kLakeSection);
  snow->InitLakeModel(kLakeSection);
  // The snow model dates from CreateSurfaceModels(), but its heat-transfer and layered-snow
  // settings come from the soil model, so they can be set only once unsatzon exists.
  snow->SetHeatTransferActive(unsatzon->IsHeatTransferActive());
  snow->LinkLayeredSnow(unsatzon->IsLayeredSnowActive(), unsatzon->GetLayeredSnowProperties(),
                        unsatzon->GetFreshSnowTemperatureOffset());
  snow->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  surfaceRouting = std::make_unique<surfaceroutingclass>(error, diag, statTable.data(), kStatTableCount,
                                                         "SurfaceRoutingModel", sub, subStepCount);
  Check(error);
  surfaceRouting->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  // Irrigation and groundwater are built on the soil model's zone table, which is why unsatzon has
  // to be created before them.
  const ZoneTable soilZones = unsatzon->GetZoneTable();
  irrigation = std::make_unique<irrigationclass>(error, diag, statTable.data(), kStatTableCount, "irrigation", sub,
                                                 soilZones, setup.irrigation);
  Check(error);
  groundwater = std::make_unique<gwflowclass>(error, diag, statTable.data(), kStatTableCount, "groundwater_flow",
                                              sub, subStepCount, soilZones);
  Check(error);

  // Evapotranspiration was constructed before the sub-step count was read, and the soil model
  // before the groundwater model, so each gets its missing value here.
  evapotranspiration->SetSubStepCount(subStepCount);
  unsatzon->groundwaterFlowActive = groundwater->moduleSwitch != 0;
}

// Irrigation, snow and groundwater pass false because CreateRoutingAndWire() marks them itself
// after handing them further grids, the snow model only when its switch is above 0. The first
// failure throws, and the models after it are not reached.
void ModellApplication::InitSubModelTracers() {
  const auto tracersOf = [this](teilmodellklasse& m, bool markInitialized) {
    int error = 0;
    m.InitTracers(error, tracerCount, tracers, statTable.data(), kStatTableCount);
    Check(error);
    if (markInitialized) m.SetInitialized(1);
  };
  tracersOf(*irrigation, false);
  tracersOf(*snow, false);
  tracersOf(*interception, true);
  tracersOf(*siltingUp, true);
  tracersOf(*groundwater, false);
  tracersOf(*unsatzon, true);
  tracersOf(*surfaceRouting, true);
}

// Discharge routing and the runoff, river-table and irrigation links.
void ModellApplication::CreateRoutingAndWire() {
  int error = 0;
  routing = std::make_unique<abflussmodellklasse>(
      error, diag, statTable.data(), kStatTableCount, "routing_model", SubSetup(), unsatzon->GetZoneTable(),
      MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear), tracerCount, tracers,
      unsatzon->storageReadCode);
  Check(error);
  const bool routingActive = routing->moduleSwitch > 0;
  // Decides where the routing takes its Qg from. With surface routing on, that model is fed from
  // the soil model and the routing gets Qg from the surface routing; with it off, the routing gets
  // the soil model's own. If the routing is off, it is given none.
  if (surfaceRouting->moduleSwitch > 0) {
    surfaceRouting->SetQBb(unsatzon->GetQBb());
    surfaceRouting->SetKelsqd(unsatzon->GetKelsqd());
    surfaceRouting->SetKelsqi(unsatzon->GetKelsqi());
    // The soil model supplies the file name and read code for each reader of stored content in
    // this method: surface routing here, then the routing, then snow, each only when switched on.
    surfaceRouting->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
    unsatzon->SetSurfaceRoutingActive(1);
    if (routingActive) routing->SetQg(surfaceRouting->GetQg());
  } else if (routingActive) {
    routing->SetQg(unsatzon->GetQg());
  }
  // Stands outside the test of the switch, so it runs for a switched-off routing too. The routing
  // getters used for irrigation further down are likewise called in either case, so the routing
  // object must always exist.
  routing->InitLakeModel(interceptionBeforeSnow);
  if (routingActive) {
    routing->InitRouting();
    routing->SetIrrigationDemand(irrigation->GetIrrigationDemand());
    // Groundwater receives the river table only when the routing is on, whereas irrigation gets it
    // below regardless.
    groundwater->SetRiverTable(unsatzon->GetRiverTable());
    routing->SetRiverTable(unsatzon->GetRiverTable());
    routing->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
    routing->SetInitialized(1);
  }
  irrigation->SetRiverTable(unsatzon->GetRiverTable());
  irrigation->SetQg(unsatzon->GetQg());
  irrigation->FindUnsatzonTracerGrids();
  double** const fromReservoirs = routing->GetMaxIrrigFromReservoirs();
  irrigation->SetMaxIrrigation(routing->GetMaxIrrig(), fromReservoirs);
  irrigation->SetRoutingTarget(routing->GetRoutingTarget());
  irrigation->SetAbfrel(routing->GetAbfrel());
  irrigation->SetInitialized(1);
  groundwater->SetQg(unsatzon->GetQg());
  groundwater->SetInitialized(1);
  if (snow->moduleSwitch > 0) {
    snow->SetQg(unsatzon->GetQg());
    snow->ReadStorageContent(unsatzon->GetStorageFileName(), unsatzon->storageReadCode);
    snow->SetInitialized(1);
  }
}

// Runs the phases in the order of their dependencies, each using objects that earlier ones left in
// the members. A thrown int is logged once here and passed on with its value unchanged; an
// exception of another type, such as std::bad_alloc, goes through without this log entry.
void ModellApplication::init(int argc, char** argv, int argIndex) {
  try {
    CreateSetup(argIndex, argv);
    CreateMeteoInputs();
    CreateSurfaceModels();
    CreateSoilModels(argc, argv);
    InitSubModelTracers();
    CreateRoutingAndWire();
    int error = 0;
    specialOutput = std::make_unique<SpecialOutputClass>(error, diag, statTable.data(), kStatTableCount,
                                                         "special_output", SubSetup(), subStepCount);
    Check(error);
    if (unsatzon->moduleSwitch > 0) {
      *diag << "initializing re-infiltration in-order-processing..." << "[end-entry]";
      unsatzon->prepareMPIReinfiltration();
    }
    // Left until the constructors that receive statTable have all run, so the names are resolved
    // against the table as the whole set-up left it.
    defaults->ResolveExternalNames(statTable.data(), kStatTableCount);
    *diag << "end of initialization reached..." << "[end-entry]";
    // ClearMemory() does its final flush only when this is set, so it comes after the last step
    // that can fail.
    initialized = 1;
  } catch (int code) {
    *diag << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    throw code;
  }
}
