/*
 * Takes the meteorological inputs through a step: their records are checked against the module
 * steps, interpolated, written and advanced, until the period ends and they are deleted. Input 1
 * leads: its record gives the date of a step, and every input gets it as its date source. Loops
 * over the inputs start at index 1, because entry 0 holds none. What cannot go on is logged as a
 * FATAL entry and then thrown as an int code, while a doubtful but workable set-up only leaves a
 * WARNING. Apart from the constant menu texts nothing is kept here between calls; the state lives
 * in the objects passed in.
 */
#include "app/programs/appcommon.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "app/date.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "app/programs/pointout.h"
#include "app/signals.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"
#include "lateral/groundwater/gwflow.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"
#include "routing/abfluss.h"

namespace {

// The menu differs between the programs only in its first line feeds and
// the wording of answer 3.
const std::string kMenuBody =
    "Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on";
const std::string kMenuTail = "\n\nchoose one of the above options: ";
// Strings of one source file are initialised from top to bottom, so the body and the tail must
// stay above the two menus that join them.
const std::string kRichardsMenu = "SKIP: \n\n" + kMenuBody + kMenuTail;
const std::string kTopmodelMenu = "SKIP: \n" + kMenuBody + " with simulation" + kMenuTail;

bool UsesElevationRegression(const meteointerpol& m) { return m.method == 10 || m.method == 11; }

// Minutes within which a module's step equals the records' interval.
constexpr double kStepTolerance = 0.001;

// The inputs' statistics are summed after all their grids, one input per
// thread (ParallelTasks), each in its own row and column order, so with the
// bits of a pass beside each input's loop; each input's step is then ended
// in input order on the calling thread, as ending it may be collective.
// Deferral lasts for the inputs' interpolation only.
class DeferredStatistics {
 public:
  explicit DeferredStatistics(MeteoInputs& meteo) : meteo(meteo) { Set(true); }
  // Also runs when an interpolation throws, so that no input is left deferring its statistic.
  ~DeferredStatistics() { Set(false); }
  DeferredStatistics(const DeferredStatistics&) = delete;
  DeferredStatistics& operator=(const DeferredStatistics&) = delete;

 private:
  void Set(bool on) {
    for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->DeferStatistic(on);
  }
  MeteoInputs& meteo;
};

// The weight of a task is the mean over the inputs: two inputs of 100 and 300 cells give 400 / 2 =
// 200 per task, which ParallelTasks multiplies by the 2 tasks again to size the team for 400
// cells.
void SumStatisticsSideBySide(MeteoInputs& meteo) {
  const int count = static_cast<int>(meteo.size()) - 1;
  if (count <= 0) return;
  double cells = 0;
  for (std::size_t i = 1; i < meteo.size(); ++i) cells += meteo[i]->StatisticCells();
  // Task k serves entry k + 1, which leaves out the empty entry 0. A code thrown by a task reaches
  // the caller only after the loop has ended.
  ParallelTasks(count, [&](int k) { meteo[static_cast<std::size_t>(k) + 1]->SumStatistic(); }, cells / count);
}

}  // namespace

// The pointer refers to a constant string of this source file: it stays valid for the whole run
// and the caller must not free it.
const char* CommandMenuText(CommandMenuForm form) {
  return form == CommandMenuForm::kTopmodel ? kTopmodelMenu.c_str() : kRichardsMenu.c_str();
}

// The search stops at the smaller of kGridTableLimit and the table's size and never offers entry
// 0. The entry is found but not claimed, so a second call before it is put to use returns the same
// number.
int FreeGridEntryForInput(diagstream& diag, const std::vector<gridtableentry>& table) {
  for (int k = 1; k < kGridTableLimit && k < static_cast<int>(table.size()); ++k)
    if (table[static_cast<std::size_t>(k)].IsFree()) return k;
  diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
  throw kGridTableFull;
}

// A size of 1 still means no inputs, as that one entry is the empty entry 0.
Date MeteoDate(const MeteoInputs& meteo) { return meteo.size() < 2 ? kNoDate : meteo[1]->GetDate(); }

// The order matters: the regressions and the station correction precede the interpolation, the
// superposition follows once every input is interpolated, and the grid correction comes last so
// that it acts after the superposition.
void InterpolateMeteoInputs(MeteoInputs& meteo, precicorrclass& correction, RegionalSuperposition& superposition,
                            const Date& date) {
  for (std::size_t i = 1; i < meteo.size(); ++i)
    if (UsesElevationRegression(*meteo[i])) meteo[i]->CalcElevationRegression(1);
  // With superposition off and precipitation given as a grid, both corrections are called, this
  // one and the grid correction at the end; with superposition on, only the latter.
  if (superposition.moduleSwitch == 0) correction.CorrectStationPrecipitation();
  {
    // The block ends the deferral before the superposition runs. Inside it the sums must come
    // after all interpolations and before FinishStatistic, which would otherwise end a step whose
    // sum is still missing.
    const DeferredStatistics deferred(meteo);
    for (std::size_t i = 1; i < meteo.size(); ++i) {
      meteo[i]->SetStepDateSource(meteo[1].get());
      meteo[i]->Interpolate(date);
    }
    SumStatisticsSideBySide(meteo);
    for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->FinishStatistic(date);
  }
  superposition.RunTimeStep(date);
  if (superposition.moduleSwitch != 0 || correction.precipitationAsGrid) correction.CorrectPrecipitationGrid();
}

void WriteMeteoOutputs(MeteoInputs& meteo, RegionalSuperposition& superposition) {
  for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->WriteResultGrid();
  superposition.WriteOutputs();
}

void CheckStepsAgainstRecords(diagstream& diag, const StepChecks& modules, const Date& first, const Date& second,
                              const meteointerpol& input) {
  // A second record that is not later than the first gives no usable interval, and the check is
  // skipped. Records at 6 h and 7 h of one day give 60 minutes.
  const std::int64_t interval = MinutesBetween(first, second);
  if (interval <= 0) return;
  // A null module or one that is switched off never differs. With an interval of 60, a step of
  // 60.0005 passes, as 0.0005 is below the tolerance, while a step of 30 is reported.
  const auto differs = [&](const teilmodellklasse* m) {
    return m && m->moduleSwitch != 0 && std::fabs(m->timeStep - static_cast<double>(interval)) >= kStepTolerance;
  };
  const auto describe = [&](const teilmodellklasse& m) {
    std::ostringstream text;
    text << m.sectionBuffer << ", line 2: the time step of " << m.timeStep
         << " minutes differs from the interval of the meteorological records, " << interval << " minutes (the records of "
         << input.name << " dated " << first.day << "." << first.month << "." << first.year << " " << first.hour
         << " h and " << second.day << "." << second.month << "." << second.year << " " << second.hour << " h";
    // The bracket opened before the records' name is closed after this optional part, so the text
    // is balanced with and without a source.
    if (const std::string source = input.RecordSource(); !source.empty()) text << ": " << source;
    text << ")";
    return text.str();
  };
  // The refused modules come first: the first one that differs ends the check, so no further one
  // is named and no WARNING is logged.
  for (const teilmodellklasse* m : modules.refused) {
    if (!differs(m)) continue;
    diag << "FATAL: error in control file, " << describe(*m)
         << ": every module that is on runs once per record, so its step must be that interval" << "[end-entry]";
    throw kControlFileError;
  }
  for (const teilmodellklasse* m : modules.warned)
    if (differs(m))
      diag << "WARNING: " << describe(*m) << ": the module advances by its own step in every step of the records"
           << "[end-entry]";
}

namespace {

std::string DateText(const Date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ". h";
}

// Every input has ended: when that is before the end of the period (the
// files hold no later record), the run ends early, which is said.
void WarnOfEarlyEnd(diagstream& diag, const MeteoInputs& meteo) {
  // Needs at least one input; the caller ensures this by calling only when some input has ended.
  const meteointerpol& first = *meteo[1];
  const Date last = first.GetDate();
  const Date end = MakeDate(first.endHour, first.endDay, first.endMonth, first.endYear);
  // A last step at or after the end of the period is the normal end and logs nothing.
  if (!(last < end)) return;
  diag << "WARNING: the run ends after its step of " << DateText(last) << ", before the end of the period at "
       << DateText(end) << ": the records of";
  for (std::size_t i = 1; i < meteo.size(); ++i) diag << " " << meteo[i]->name;
  diag << " end there" << "[end-entry]";
}

}  // namespace

bool NextMeteoRecords(diagstream& diag, MeteoInputs& meteo) {
  // Every input is advanced before anything is judged. With inputs 1 and 3 ended and input 2 going
  // on, ended is 3 and going is 2; the FATAL entry takes its two dates from these, but names all
  // ended inputs.
  std::size_t ended = 0, going = 0;  // an input that has ended, one that goes on (0: none)
  for (std::size_t i = 1; i < meteo.size(); ++i) {
    meteo[i]->NextRecord();
    (meteo[i]->IsEndOfData() != 0 ? ended : going) = i;
  }
  if (ended != 0 && going == 0) WarnOfEarlyEnd(diag, meteo);
  // No inputs leave both indices 0 and return true; only going inputs return false; only ended
  // ones return true; a mixture passes on to the FATAL entry.
  if (ended == 0 || going == 0) return going == 0;
  // The next step's date comes from the first input: with only some inputs
  // at their end, that step would be refused for an input that is not at fault.
  diag << "FATAL: the records of";
  for (std::size_t i = 1; i < meteo.size(); ++i)
    if (meteo[i]->IsEndOfData() != 0) diag << " " << meteo[i]->name;
  diag << " end with " << DateText(meteo[ended]->GetDate()) << ", while " << meteo[going]->name << " has a record of "
       << DateText(meteo[going]->GetDate())
       << ": every meteorological input needs a record for every step up to the end of the period"
       << "[end-entry]";
  throw kRecordDateMismatch;
}

// The inputs are ended first and the date of input 1 then replaces the one passed in, so the
// objects and the caller receive the same date.
Date EndAtCurrentRecord(MeteoInputs& meteo, const std::vector<modelobject*>& objects, Date current) {
  for (std::size_t i = 1; i < meteo.size(); ++i) meteo[i]->SetEndToCurrentDate();
  if (meteo.size() > 1) current = MeteoDate(meteo);
  for (modelobject* m : objects)
    if (m) m->SetEndDate(current);
  return current;
}

// Both conditions are needed: a high threshold without the option on the command line does not ask
// for the profile, nor does the option with a level below 4. The option's value is not parsed
// here; the threshold of diag stands for it.
bool ProfileRequested(const diagstream& diag, int argc, char** argv) {
  constexpr int kDebugLevel = 4;
  if (diag.Threshold() < kDebugLevel) return false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("-diaglevel:")) return true;
  return false;
}

// The reset comes directly before the adding and the writing of the statistics, so it never falls
// between the two within a step.
void WriteStandardOutputs(defaultini& defaults, SpecialOutputClass* specialOutput, const Date& d) {
  defaults.WriteStandardGrids(d);
  defaults.WriteVariableGrids(d);
  defaults.ResetStandardGridStatistics();
  defaults.AddStandardGridStatistics();
  defaults.WriteStandardGridStatistics(d);
  if (specialOutput) specialOutput->CollectSpecialOutput(d, false, 0);
}

void DeleteMeteoInputs(MeteoInputs& meteo) {
  // The decrement sits in the condition so that the unsigned index can count down: a size of 3
  // visits 2 and 1, and sizes 0 and 1 visit nothing. The pointers are not reset here.
  for (std::size_t i = meteo.size(); i-- > 1;)
    if (meteo[i]) meteo[i]->DeleteModule();
}

// Nothing is flushed here, so what the entry says of the tables holds only if the caller has
// flushed before. Signal 15 gives the code kExitSignalBase + 15.
void EndByTerminationSignal(diagstream& diag, int signal, const Date& next) {
  diag << "FATAL: the run was ended by " << TerminationSignalName(signal) << " before its step of " << next.day << "."
       << next.month << "." << next.year << " " << next.hour << " h: the statistics tables are written up to the "
       << "step before it, the state at the end of the run is not saved" << "[end-entry]";
  throw kExitSignalBase + signal;
}

// With steps of 60 minutes and a state saved at hour 5, a start at hour 6 is 60 minutes later and
// passes. A start at hour 5 gives 0 and is reported as a repeated step, one at hour 8 gives 180
// and is reported as skipped steps.
void WarnOfStateDate(diagstream& diag, const StateCommit::StateMark& mark, const std::string& file, const Date& start,
                     int stepMinutes) {
  if (!mark.dated || MinutesBetween(mark.lastStep, start) == stepMinutes) return;
  const auto text = [](const Date& d) {
    char line[48] = "";
    std::snprintf(line, sizeof line, "%04d-%02d-%02d hour %d", d.year, d.month, d.day, d.hour);
    return std::string(line);
  };
  diag << "WARNING: the state in " << file << " was saved at the end of the step of " << text(mark.lastStep)
       << "; this run starts with the step of " << text(start) << ", not with the step after it (" << stepMinutes
       << " minutes later): "
       << (start <= mark.lastStep ? "the steps from its start to that date run a second time"
                                  : "the steps between the two are skipped")
       << "[end-entry]";
}

// Each start joins one of two lists in the order given, and the counts choose singular or plural
// wording. One cold model beside two continuing ones reads "starts cold, while ... continue the
// run before: it takes its start values".
void WarnOfColdStarts(diagstream& diag, const std::vector<StateStart>& starts) {
  std::string cold, warm;
  std::size_t coldCount = 0, warmCount = 0;
  for (const StateStart& s : starts) {
    std::string& list = s.continues ? warm : cold;
    if (!list.empty()) list += ", ";
    list += "the " + s.model + " (read code " + std::to_string(s.readCode) + " of " + s.section + ")";
    ++(s.continues ? warmCount : coldCount);
  }
  if (cold.empty() || warm.empty()) return;
  diag << "WARNING: " << cold << (coldCount == 1 ? " starts" : " start") << " cold, while " << warm
       << (warmCount == 1 ? " continues" : " continue") << " the run before: "
       << (coldCount == 1 ? "it takes its start values" : "they take their start values")
       << " under the state of that run; give the read codes that continue it to all of them, or start all anew"
       << "[end-entry]";
}

// Only the address is stored, so the commit must outlive its last use by the inputs and objects.
// Null inputs are skipped here too, whereas the loops of a step need every entry from 1 on to be
// set.
void AttachStateCommit(StateCommit& commit, MeteoInputs& meteo, const std::vector<modelobject*>& objects) {
  for (std::size_t i = 1; i < meteo.size(); ++i)
    if (meteo[i]) meteo[i]->stateCommit = &commit;
  for (modelobject* m : objects)
    if (m) m->stateCommit = &commit;
}

// A vector has no FlushStatistics of its own, so the constrained template of the header does not
// apply to it and this overload passes the flush on to each input.
void FlushOne(MeteoInputs* meteo) {
  if (!meteo) return;
  for (std::size_t i = 1; i < meteo->size(); ++i)
    if ((*meteo)[i]) (*meteo)[i]->FlushStatistics();
}

// Stands here and not in the header because the call needs the complete class, which the header
// only declares.
void FlushOne(abflussmodellklasse* routing) {
  if (routing) routing->FlushBuffers();
}

void FlushOne(gwflowclass* groundwater) {
  if (groundwater) groundwater->FlushBuffers();
}

void FlushOne(SpecialOutputClass* specialOutput) {
  if (specialOutput) specialOutput->FlushSpecialOutput();
}

// Flushes the statistics that WriteStandardOutputs adds to in each step.
void FlushOne(defaultini* defaults) {
  if (defaults) defaults->FlushStandardGridStatistics();
}
