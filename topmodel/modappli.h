// The model application of the TOPMODEL program: one simulation per control
// file, on one process and without tracers. The set-up creates, in this
// order, the set-up object, the meteorological inputs, the tracer
// configuration, regional superposition, precipitation correction, radiation
// correction, evapotranspiration, snow, interception, the soil model (the
// infiltration model with its TOPMODEL soil model), the discharge routing and
// the special output, and wires them together. The time loop runs one step
// per record of the inputs (one step without inputs); Ctrl-C opens a command
// menu read directly from standard input. The tear-down writes the storage
// content file: the routing first, then the soil model, then snow.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/appcommon.h"
#include "app/gridtab.h"
#include "app/memhandl.h"
#include "app/signals.h"
#include "app/statecommit.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"

class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class abflussmodellklasse;
class tracer_ini_class;
class SpecialOutputClass;
struct tracerentry;

// One answer of the command menu: one word of at most 300 characters read as
// a base-10 integer (strtol); 0 for no number, for the end of the input and
// for any value outside 0..3.
int ReadMenuAnswer(std::istream& in);

class ModellApplication : public memory_handling {
 public:
  // Performs the whole set-up for the control file argv[argIndex].
  ModellApplication(diagstream* diag, int argc, char** argv, int argIndex);
  ~ModellApplication() override;

  // The time loop; returns the command word at its end: 0 after a normal
  // end, 99 after the answer 1. The answer 2 throws 98.
  virtual int run();
  // Final flush, the storage content file and the tear-down.
  virtual void ClearMemory();
  SignalTargets GetSignalTargets();

  CommandWord command{appcommand::kContinue};
  std::istream* commandInput;  // the console (standard input)
  std::uint16_t endFlag = 0;
  Date current = kNoDate;
  std::string controlFileName;
  std::string compiledControlFile;

  std::vector<stattableentry> statTable;
  std::vector<gridtableentry> gridTable;
  defaultiniparameters setup;
  int tracerCount = 0;
  tracerentry* tracers = nullptr;  // owned by the tracer configuration
  int interceptionMethod = 0;
  bool interceptionBeforeSnow = false;
  // The soil model's grids that the land-use update adapts to a new root
  // depth: "soil_storage_old", "saturated_soil_partition",
  // "inaktive_field_capacity", "inaktive_soil_moisture" (null while it is off).
  std::array<double**, 4> rootZoneGrids{};

  std::unique_ptr<defaultini> defaults;
  MeteoInputs meteo;  // entries 1..n, entry 0 empty
  std::unique_ptr<tracer_ini_class> tracerConfiguration;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> precipitationCorrection;
  std::unique_ptr<expokorrklasse> radiationCorrection;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<infiltrationsmodellklasse> soil;
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<SpecialOutputClass> specialOutput;
  // The files of the state written at the end of the run, renamed into place
  // once the last of them is complete.
  StateCommit stateCommit;

 private:
  void init(int argc, char** argv, int argIndex);
  SubModelSetup SubSetup();
  void CreateSetup();
  void CreateMeteoInputs();
  void CreateSurfaceModels();
  void CreateSoilModel();
  void InitSubModelTracers();
  void CreateRoutingAndWire();

  void TimeStep();
  void AnswerCommandMenu();
  void MeteoAndLandUse();
  void RunSubModels();
  void FlushBuffers();
  std::vector<modelobject*> EndDateObjects();

  void FinalFlush();
  void ClearInitialisedFlags();
  void DeleteModules();
  void DeleteObjects();
};
