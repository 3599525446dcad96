// The model application of the TOPMODEL program: set-up, time loop and
// tear-down. What it shares with the Richards application (the menu texts,
// the work on the meteorological inputs, the step outputs, the flushes)
// comes from app/appcommon.h.
#include "topmodel/modappli.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/pointout.h"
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

namespace {

constexpr int kTopmodelMode = 1;
constexpr int kMinutesPerDay = 1440;
constexpr double kMinutesPerHour = 60.0;
constexpr int kInterceptionBeforeSnowMethod = 10;  // methods above it run before snow
constexpr std::size_t kMaxAnswerLength = 300;
const char* const kLakeSection = "[lake_model]";
const char* const kUsage =
    "FATAL: \nusage: tarnwelltcz<32|64> <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";
// The soil model's grids the land-use update adapts to a new root depth, in
// the order it takes them.
const char* const kRootZoneGrids[] = {"soil_storage_old", "saturated_soil_partition", "inaktive_field_capacity",
                                      "inaktive_soil_moisture"};

// Turns the error code a constructor or InitTracers() leaves in its out-parameter into a thrown
// int, so the set-up stops at the first failure and init() can log it and pass it on.
void Check(int error) {
  if (error != 0) throw error;
}

}  // namespace

int ReadMenuAnswer(std::istream& in) {
  std::string word;
  if (!(in >> word)) {
    // Clears the end-of-input or failure state, so that a later menu can try to read from the same
    // stream again.
    in.clear();
    return appcommand::kContinue;
  }
  if (word.size() > kMaxAnswerLength) word.resize(kMaxAnswerLength);
  // strtol sets errno on overflow but does not reset it on success, so a stale ERANGE would turn a
  // valid answer into 0. Trailing characters are ignored: "2x" counts as 2, "x" as 0.
  errno = 0;
  const long value = std::strtol(word.c_str(), nullptr, 10);
  if (errno == ERANGE || value < appcommand::kContinue || value > appcommand::kFlushAndContinue)
    return appcommand::kContinue;
  return static_cast<int>(value);
}

// The whole set-up runs inside the constructor. An error code thrown there reaches the caller, who
// then has no object to call ClearMemory() on; the members already built are released by their
// unique_ptrs.
ModellApplication::ModellApplication(diagstream* diag_, int argc, char** argv, int argIndex)
    : commandInput(&std::cin) {
  diag = diag_;
  name = "ModellApplication";
  init(argc, argv, argIndex);
}

// Defined here and not in the header, because the unique_ptr members need the complete sub-model
// types, which the header only forward-declares.
ModellApplication::~ModellApplication() = default;

SignalTargets ModellApplication::GetSignalTargets() {
  SignalTargets t;
  // Shares the address of command, through which Ctrl-C asks for the menu; TimeStep() reads the
  // word once, at the start of a step. The application must therefore stay in place while the
  // signal handling uses the address.
  t.commandWord = &command;
  return t;
}

SubModelSetup ModellApplication::SubSetup() {
  // Holds a raw pointer into gridTable, so a result is good only while that vector is not
  // reallocated. Before CreateSetup() has filled setup and compiledControlFile the result would
  // carry empty values.
  return MakeSubModelSetup(setup, compiledControlFile, gridTable.data(), 0, nullptr);
}

// ---------------------------------------------------------------- set-up

void ModellApplication::init(int argc, char** argv, int argIndex) {
  try {
    *diag << "file " << "modappli" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (argc < 2) {
      *diag << kUsage << "[end-entry]";
      throw kUsageError;
    }
    controlFileName = argv[argIndex];
    // Both tables get their full size before any object is built, because the constructors receive
    // raw pointers into them. A failed allocation is turned into an int code, the only kind of
    // exception the outer handler catches.
    try {
      gridTable = std::vector<gridtableentry>(kGridTableSize);
      statTable = std::vector<stattableentry>(kStatTableSize);
    } catch (const std::bad_alloc&) {
      *diag << "FATAL: no free grid found in memory(1) \n" << "[end-entry]";
      throw kAllocationFailed;
    }
    // The order follows the data. CreateSetup() fills what SubSetup() hands on; the precipitation
    // correction takes the meteorological inputs; the soil model needs the interception order
    // found with the surface models; the tracer set-up needs snow, interception and soil; and the
    // routing takes the zone table and runoff of the soil model.
    CreateSetup();
    CreateMeteoInputs();
    CreateSurfaceModels();
    CreateSoilModel();
    InitSubModelTracers();
    CreateRoutingAndWire();
    int error = 0;
    specialOutput = std::make_unique<SpecialOutputClass>(error, diag, statTable.data(), kStatTableCount,
                                                         "special_output", SubSetup(), 1);
    Check(error);
    *diag << "end of initialization reached..." << "[end-entry]";
    // Set only once nothing has failed; ClearMemory() decides by it between the final flush and
    // clearing the flags of the objects.
    initialized = 1;
  } catch (int code) {
    *diag << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    throw code;
  }
}

void ModellApplication::CreateSetup() {
  gridtableentry* table = gridTable.data();
  int error = 0;
  defaults = std::make_unique<defaultini>(error, diag, controlFileName, statTable.data(), kStatTableCount,
                                          kTopmodelMode, &table);
  Check(error);
  // InitStep() is repeated until it sets done to a nonzero value; the parameters are fetched only
  // after that.
  for (int done = 0; done == 0;) defaults->InitStep(done);
  defaults->MakeGridStatistics();
  defaults->GetDefaultiniParameters(compiledControlFile, setup);
  defaults->SetInitialized(1);
}

void ModellApplication::CreateMeteoInputs() {
  const int count = setup.output.meteoCount;
  meteo.clear();
  // One entry more than there are inputs: entry 0 stays null, so that an input has the same index
  // here as its name in meteoNames. Three inputs give a vector of four.
  meteo.resize(static_cast<std::size_t>(count) + 1);
  const SubModelSetup sub = SubSetup();
  for (int i = 1; i <= count; ++i) {
    const int index = FreeGridEntryForInput(*diag, gridTable);
    int error = 0;
    auto& m = meteo[static_cast<std::size_t>(i)];
    m = std::make_unique<meteointerpol>(error, diag, statTable.data(), kStatTableCount,
                                        setup.output.meteoNames[static_cast<std::size_t>(i)], sub,
                                        MakeDate(setup.startHour, setup.startDay, setup.startMonth, setup.startYear),
                                        index);
    Check(error);
    m->SetSearchRadiusWarning(setup.output.searchRadiusWarnings != 0 ? 1 : 0);
    m->SetInitialized(1);
  }
}

// Tracers, regional superposition, precipitation correction, radiation,
// evapotranspiration, snow and interception.
void ModellApplication::CreateSurfaceModels() {
  const SubModelSetup sub = SubSetup();
  const Domain& domain = *setup.domain;
  int error = 0;
  tracerConfiguration = std::make_unique<tracer_ini_class>(error, diag, compiledControlFile, sub.passedOn, tracerCount,
                                                           tracers, setup.writeAsciiGrids, setup.writeDoubleGrids,
                                                           setup.writeNetcdfGrids, setup.initialStateDirectory,
                                                           setup.defaultOutputDirectory, domain, 0, nullptr);
  Check(error);
  // The program runs without tracers, whatever the configuration holds.
  tracerCount = 0;
  tracerConfiguration->SetInitialized(1);

  // Its code is not examined: it fails by throwing.
  superposition = std::make_unique<RegionalSuperposition>(
      error, diag, statTable.data(), kStatTableCount, "RegionalSuperposition", sub,
      RegionData{domain.regionCount, domain.maxRegionCode,
                 domain.regionIndex.empty() ? nullptr : domain.regionIndex.data()});

  // A view of raw pointers with the same numbering, entry 0 null; meteo keeps the ownership. The
  // count passed along is therefore the size less one.
  std::vector<meteointerpol*> interpolators(meteo.size(), nullptr);
  for (std::size_t i = 1; i < meteo.size(); ++i) interpolators[i] = meteo[i].get();
  precipitationCorrection = std::make_unique<precicorrclass>(
      error, diag, statTable.data(), kStatTableCount, "precipitation_correction", sub, interpolators.data(),
      setup.output.meteoNames, static_cast<int>(meteo.size()) - 1);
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
  evapotranspiration->FindSoilStorageGrids();
  evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
  // The interpolators count their progress lines in the model's time step,
  // in hours: that of the evapotranspiration section, which also gives the
  // step of the land-use update.
  for (std::size_t i = 1; i < meteo.size(); ++i)
    meteo[i]->SetTimeStep(evapotranspiration->GetTimeStep() / kMinutesPerHour);

  snow = std::make_unique<schneemodellklasse>(error, diag, statTable.data(), kStatTableCount, "snow_model", sub);
  Check(error);
  snow->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
  // The evapotranspiration was built before the snow model but needs its storage grid and method,
  // so it is marked initialized only after these two calls.
  evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageSolid());
  evapotranspiration->SetSnowMethod(snow->GetMethod());
  evapotranspiration->SetInitialized(1);

  interception = std::make_unique<interzeptionsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                             "interception_model", sub);
  Check(error);
  // A switched-off interception counts as method 0 and so runs after snow. With the switch on,
  // method 10 still runs after snow and method 11 before it.
  interceptionMethod = interception->moduleSwitch >= 1 ? interception->method : 0;
  interceptionBeforeSnow = interceptionMethod > kInterceptionBeforeSnowMethod;
  // The snow model is told the order that RunSubModels() will follow; both must come from the same
  // flag. Neither snow nor interception is marked initialized yet, as their tracer set-up is still
  // to come.
  snow->SetPrecipitationInput(interceptionBeforeSnow);
}

void ModellApplication::CreateSoilModel() {
  int error = 0;
  soil = std::make_unique<infiltrationsmodellklasse>(error, diag, statTable.data(), kStatTableCount,
                                                     "infiltration_model", SubSetup());
  Check(error);
  soil->SetInfiltrationInput(interceptionBeforeSnow ? 1 : 0);
  // The lookup waits until the soil model has been built, since these are its grids. Their
  // positions matter: MeteoAndLandUse() passes the four entries on by index, so the order of the
  // names must match its call.
  for (std::size_t k = 0; k < rootZoneGrids.size(); ++k) {
    const int i = defaults->FindGrid(kRootZoneGrids[k], false);
    // An index of 0 or below means that no such grid was found, and the entry becomes null.
    rootZoneGrids[k] = i > 0 ? gridTable[static_cast<std::size_t>(i)].grid : nullptr;
  }
}

void ModellApplication::InitSubModelTracers() {
  // Runs the tracer set-up of one sub-model and marks it initialized only if that succeeded, since
  // Check() throws first.
  const auto tracersOf = [this](teilmodellklasse& m, bool markInitialized) {
    int error = 0;
    m.InitTracers(error, tracerCount, tracers, statTable.data(), kStatTableCount);
    Check(error);
    if (markInitialized) m.SetInitialized(1);
  };
  // Snow is left unmarked here, because CreateRoutingAndWire() still has to give it the runoff
  // grid and read its stored content.
  tracersOf(*snow, false);
  tracersOf(*interception, true);
  tracersOf(*soil, true);
  evapotranspiration->InitLakeModel(kLakeSection);
  snow->InitLakeModel(kLakeSection);
}

// Discharge routing, and the runoff of the soil model for the routing and the
// glaciers of the snow model.
void ModellApplication::CreateRoutingAndWire() {
  int error = 0;
  // Takes the zone table and the read code of the soil model, so the soil model must exist by now.
  routing = std::make_unique<abflussmodellklasse>(error, diag, statTable.data(), kStatTableCount, "routing_model",
                                                  SubSetup(), soil->GetZoneTable(),
                                                  MakeDate(setup.startHour, setup.startDay, setup.startMonth,
                                                           setup.startYear),
                                                  tracerCount, tracers, soil->storageReadCode);
  Check(error);
  // Called whether or not the routing is switched on, unlike the steps in the block below.
  routing->InitLakeModel(interceptionBeforeSnow);
  if (routing->moduleSwitch > 0) {
    routing->SetQg(soil->GetQg());
    routing->InitRouting();
    // The TOPMODEL program has no river table.
    routing->SetRiverTable(nullptr);
    // Routing and snow both read their initial content with the file name and read code of the
    // soil model, so these two settings of the soil model govern all three.
    routing->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
    routing->SetInitialized(1);
  }
  // A switched-off snow model gets no runoff grid, reads no content and stays unmarked, just as
  // the routing above.
  if (snow->moduleSwitch > 0) {
    snow->SetQg(soil->GetQg());
    snow->ReadStorageContent(soil->GetStorageFileName(), soil->storageReadCode);
    snow->SetInitialized(1);
  }
}

// ---------------------------------------------------------------- time loop

int ModellApplication::run() {
  try {
    // The objects are attached to stateCommit before the first step; the matching Commit() comes
    // in ClearMemory(), after DeleteModules().
    AttachStateCommit(stateCommit, meteo,
                      {defaults.get(), tracerConfiguration.get(), superposition.get(), precipitationCorrection.get(),
                       radiationCorrection.get(), evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
                       routing.get(), specialOutput.get()});
    while (!endFlag) TimeStep();
    return command;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
    throw code;
  }
}

void ModellApplication::TimeStep() {
  // Tested before the menu, so that a termination request already pending does not wait for an
  // answer at the console. The buffers are flushed before the run is ended with the date of the
  // current record.
  if (const int signal = TerminationSignal()) {
    FinalFlush();
    EndByTerminationSignal(*diag, signal, MeteoDate(meteo));
  }
  // The menu opens only here, between two steps, so a Ctrl-C during a step lets that step finish
  // first.
  if (command == appcommand::kFinish) AnswerCommandMenu();
  // Fixes the date for the whole step; the outputs below still use it, and only then does
  // NextMeteoRecords() move the inputs on.
  current = MeteoDate(meteo);
  MeteoAndLandUse();
  RunSubModels();
  WriteStandardOutputs(*defaults, specialOutput.get(), current);
  // Without meteorological input the period is a single step.
  endFlag = NextMeteoRecords(meteo) ? 1 : 0;
}

// Ctrl-C was pressed: the user chooses at the start of the next step.
void ModellApplication::AnswerCommandMenu() {
  // Reset before the answer is read, because kFinish is both the word that opens the menu and one
  // of the answers. Without the reset, an answer of 0 would open the menu again at the next step.
  command = appcommand::kContinue;
  *diag << CommandMenuText(CommandMenuForm::kTopmodel) << "[end-entry]";
  switch (ReadMenuAnswer(*commandInput)) {
    case appcommand::kFinish:
      // Finishing does not leave the loop at once: TimeStep() goes on with this step, and the loop
      // ends when NextMeteoRecords() finds no further record. Setting command to kFinished makes
      // run() return that word.
      current = EndAtCurrentRecord(meteo, EndDateObjects(), current);
      command = appcommand::kFinished;
      break;
    case appcommand::kStopWithoutSaving:
      *diag << kStopWarning << "[end-entry]";
      // Leaves through run() as an error code, with no flush on this path and without reaching the
      // rearming of Ctrl-C below.
      throw kExitStopWithoutSaving;
    case appcommand::kFlushAndContinue:
      FlushBuffers();
      command = appcommand::kContinue;
      break;
    default:
      break;
  }
  RearmCtrlC();
}

std::vector<modelobject*> ModellApplication::EndDateObjects() {
  return {radiationCorrection.get(), superposition.get(), evapotranspiration.get(), snow.get(), interception.get(),
          soil.get(), routing.get(), defaults.get(), specialOutput.get()};
}

void ModellApplication::FlushBuffers() {
  // Unlike in FinalFlush(), the superposition is flushed right after the inputs here, not after
  // the routing. In both, the special output and then the set-up object come last.
  FlushInOrder(&meteo, superposition.get(), evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
               routing.get(), specialOutput.get(), defaults.get());
}

void ModellApplication::MeteoAndLandUse() {
  // The inputs are interpolated before the land-use update and written after it, so the written
  // fields belong to the same date as the updated parameters.
  InterpolateMeteoInputs(meteo, *precipitationCorrection, *superposition, current);
  // With the evapotranspiration switched off there is no model step to take, and a day of 1440
  // minutes is used for the periodic grids and the land-use update.
  const int minutes = evapotranspiration->IsActive() ? evapotranspiration->GetTimeStep() : kMinutesPerDay;
  defaults->RereadPeriodicGrids(current, minutes);
  // The root-zone grids are passed by position in the order of kRootZoneGrids; the entries are
  // null while the soil model is off.
  defaults->UpdateLandUseParametersTopmodel(current, minutes, rootZoneGrids[0], rootZoneGrids[1], rootZoneGrids[2],
                                            rootZoneGrids[3]);
  WriteMeteoOutputs(meteo, *superposition);
}

void ModellApplication::RunSubModels() {
  const Date& t = current;
  // Goes first because the evapotranspiration and the snow model were both wired to the grid it
  // provides.
  radiationCorrection->RunTimeStep(t);
  evapotranspiration->PotentialEvapotranspiration(t);
  evapotranspiration->SnowEvaporation(t);
  // The two branches differ only in whether interception runs before or after snow. EndTimeStep()
  // must directly follow RunSnowModel() in both, so that the snow step is closed before the next
  // model runs.
  if (interceptionBeforeSnow) {
    interception->RunTimeStep(t);
    snow->RunSnowModel(t);
    snow->EndTimeStep(t);
  } else {
    snow->RunSnowModel(t);
    snow->EndTimeStep(t);
    interception->RunTimeStep(t);
  }
  // Splits the water input into infiltration and excess and then runs the soil step, so snow and
  // interception must be done with that input by now.
  soil->RunTimeStep(t);
  // Follows the soil step because it works with the soil storage grids found during set-up. The
  // routing comes last, as it takes the runoff the soil model has produced in this step.
  evapotranspiration->RealEvapotranspiration(t);
  routing->RunTimeStep(t);
}

// ---------------------------------------------------------------- tear-down

void ModellApplication::FinalFlush() {
  // Used for the end by a termination signal as well as for the normal tear-down, where it must
  // run before DeleteModules().
  FlushInOrder(&meteo, evapotranspiration.get(), snow.get(), interception.get(), soil.get(), routing.get(),
               superposition.get(), specialOutput.get(), defaults.get());
}

// After a failed set-up no object writes its final state.
void ModellApplication::ClearInitialisedFlags() {
  for (std::size_t i = 1; i < meteo.size(); ++i)
    if (meteo[i]) meteo[i]->SetInitialized(0);
  modelobject* const objects[] = {evapotranspiration.get(), snow.get(), interception.get(), soil.get(),
                                  routing.get(), radiationCorrection.get(), superposition.get(),
                                  precipitationCorrection.get(), specialOutput.get(), defaults.get()};
  // Pointers are tested because a set-up that stopped early leaves the later objects unbuilt.
  for (modelobject* m : objects)
    if (m) m->SetInitialized(0);
}

// The routing creates the storage content file with its section; the soil
// model and the snow model append theirs.
void ModellApplication::DeleteModules() {
  DeleteMeteoInputs(meteo);
  setup.output.meteoNames.clear();
  *diag << "meteointerpolators are freed..." << "[end-entry]";
  // The sub-models let go of their tracers first, since the tracer configuration owns them and its
  // own DeleteModule() follows in the list below.
  for (teilmodellklasse* m : std::initializer_list<teilmodellklasse*>{snow.get(), interception.get(), soil.get()})
    if (m) m->ClearTracers();
  modelobject* const inOrder[] = {routing.get(),
                                  soil.get(),
                                  interception.get(),
                                  snow.get(),
                                  evapotranspiration.get(),
                                  radiationCorrection.get(),
                                  superposition.get(),
                                  precipitationCorrection.get(),
                                  tracerConfiguration.get(),
                                  specialOutput.get(),
                                  defaults.get()};
  // Runs while all objects of the list still exist; destroying them is left to DeleteObjects(),
  // after the state files have been committed.
  for (modelobject* m : inOrder)
    if (m) m->DeleteModule();
}

void ModellApplication::DeleteObjects() {
  // Counts down from the last input to entry 1: a size of 4 visits 3, 2 and 1. Sizes 0 and 1 end
  // at once, which matters because the index is unsigned.
  for (std::size_t i = meteo.size(); i-- > 1;) meteo[i].reset();
  meteo.clear();
  tracerConfiguration.reset();
  // The tracers belonged to the configuration just destroyed, so the pointer must not outlive it.
  tracers = nullptr;
  routing.reset();
  soil.reset();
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
    *diag << "end of simulation reached successfully!" << "[end-entry]";
    *diag << "free memory ..." << "[end-entry]";
    if (initialized)
      FinalFlush();
    else
      ClearInitialisedFlags();
    DeleteModules();
    // Must follow DeleteModules(), which writes the storage content file; committing earlier would
    // rename files that are not yet complete.
    stateCommit.Commit(*diag);
    gridTable.clear();
    controlFileName.clear();
    compiledControlFile.clear();
    setup.output.outputList.clear();
    setup.output.outputListCount = 0;
    *diag << "o.k." << "[end-entry]";
    *diag << "now removing modules...";
    DeleteObjects();
    // Cleared only after the objects are gone, because they were built with pointers into this
    // table.
    statTable.clear();
    // A second call would then take the branch without the final flush.
    initialized = 0;
    *diag << "o.k.\n\nthe end." << "[end-entry]";
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw code;
  }
}
