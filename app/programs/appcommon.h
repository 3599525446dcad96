// What the model applications of the Richards and the TOPMODEL programs share:
// the command words of the Ctrl-C menu and its texts, the date of a step, the
// work on the meteorological inputs and on the outputs of a step that is the
// same in both time loops, and the flush of statistics and buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/errorcodes.h"
#include "app/gridtab.h"
#include "app/statecommit.h"

class diagstream;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class defaultini;
class SpecialOutputClass;
class modelobject;
class teilmodellklasse;
class abflussmodellklasse;
class gwflowclass;
class StateCommit;

// Values of the command word through which Ctrl-C, the command menu and the
// coupled model's semaphore reach the time loop.
namespace appcommand {
inline constexpr int kContinue = 0;
inline constexpr int kFinish = 1;             // finish after this step, writing all outputs
inline constexpr int kStopWithoutSaving = 2;  // stop at once: kExitStopWithoutSaving
inline constexpr int kFlushAndContinue = 3;
inline constexpr int kFinished = kExitFinished;  // a finish command has been carried out
}  // namespace appcommand

// The texts of the Ctrl-C command menu ("SKIP: " entries).
enum class CommandMenuForm { kRichards, kTopmodel };
const char* CommandMenuText(CommandMenuForm form);
inline const char* const kStopWarning = "WARNING: program manually killed by pressing Ctrl-C and selecting 2!";

// The date of a step without meteorological inputs.
inline constexpr Date kNoDate{-9999, -9999, -9999, -9999};

// The meteorological inputs of an application: entries 1..n, entry 0 empty.
using MeteoInputs = std::vector<std::unique_ptr<meteointerpol>>;

// The first free entry (1..999) of the table of named grids for the result
// of an input; none: FATAL and kGridTableFull.
int FreeGridEntryForInput(diagstream& diag, const std::vector<gridtableentry>& table);
// The date of the current record of the first input; -9999 four times without inputs.
Date MeteoDate(const MeteoInputs& meteo);
// The inputs of a step: the elevation regressions of methods 10 and 11, the
// station precipitation corrected (unless regional superposition is on),
// every input interpolated, the regional superposition, and the
// precipitation grid corrected when superposition is on or it comes as a grid.
void InterpolateMeteoInputs(MeteoInputs& meteo, precicorrclass& correction, RegionalSuperposition& superposition,
                            const Date& date);
// The result grids of the inputs and the superposition's outputs.
void WriteMeteoOutputs(MeteoInputs& meteo, RegionalSuperposition& superposition);
// The modules that are on run once per record: those of refused must have
// the interval of the records as their step, those of warned (whose Parts
// let them advance by a step of their own) are warned of another one.
struct StepChecks {
  std::vector<teilmodellklasse*> refused;
  std::vector<teilmodellklasse*> warned;
};
// Compares the steps with the minutes from the first record of input (dated
// first) to its second (dated second, the one in use): a step of refused
// that differs ends the run with a FATAL entry and kControlFileError, one of
// warned is logged as a WARNING; both name the input's file and lines.
// Records of one date tell no interval.
void CheckStepsAgainstRecords(diagstream& diag, const StepChecks& modules, const Date& first, const Date& second,
                              const meteointerpol& input);
// Advances every input to its next record; true when every one of them has
// reached the end of its data (always without inputs); a WARNING when that
// is before the end of the period. Inputs whose data end while others go on
// cannot give the next step: FATAL naming them, code kRecordDateMismatch.
bool NextMeteoRecords(diagstream& diag, MeteoInputs& meteo);
// Ends the period at the current record: every input's end date becomes the
// date of its record, which every object given takes as its end date.
// Returns that date (the one given without inputs).
Date EndAtCurrentRecord(MeteoInputs& meteo, const std::vector<modelobject*>& objects, Date current);
// Whether the command line sets the diagnostics level (-diaglevel:) to DEBUG
// or above: the programs then report the step profile (app/stepprofile.h).
bool ProfileRequested(const diagstream& diag, int argc, char** argv);
// The standard and variable grids, the standard-grid statistics and the
// special output's row of a step.
void WriteStandardOutputs(defaultini& defaults, SpecialOutputClass* specialOutput, const Date& date);
// DeleteModule on every input, from the last to the first.
void DeleteMeteoInputs(MeteoInputs& meteo);
// Hands the inputs and every model object given (null ones skipped) the
// state commit through which they write the files of the end state.
void AttachStateCommit(StateCommit& commit, MeteoInputs& meteo, const std::vector<modelobject*>& objects);
// A continued run whose first step (start) is not the step after the last
// step of the state it read (stepMinutes later) runs steps twice or skips
// them: a WARNING names both dates. Nothing for a state without its date.
void WarnOfStateDate(diagstream& diag, const StateCommit::StateMark& mark, const std::string& file, const Date& start,
                     int stepMinutes);

// How a sub-model that is on starts its state: its name, its section, its
// read code and whether that code continues the run before.
struct StateStart {
  std::string model;
  std::string section;
  int readCode = 0;
  bool continues = false;
};
// A run in which some sub-models continue the run before while others start
// cold: a WARNING naming both. Nothing when all or none continue.
void WarnOfColdStarts(diagstream& diag, const std::vector<StateStart>& starts);

// The end of a run by SIGTERM or SIGHUP, after the application has flushed
// its buffers: a FATAL entry that names the signal and the step that does not
// run (the date of the inputs' current record), then kExitSignalBase + signal
// is thrown.
[[noreturn]] void EndByTerminationSignal(diagstream& diag, int signal, const Date& next);

// ---- flush of the statistics and buffers of one object; null objects are skipped ----
template <class M>
  requires requires(M* m) { m->FlushStatistics(); }
void FlushOne(M* model) {
  if (model) model->FlushStatistics();
}
void FlushOne(MeteoInputs* meteo);
void FlushOne(abflussmodellklasse* routing);
void FlushOne(gwflowclass* groundwater);
void FlushOne(SpecialOutputClass* specialOutput);
void FlushOne(defaultini* defaults);
