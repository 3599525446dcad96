// Wall-clock profile of the time steps: seconds of each part of a step,
// summed over the run, for the report at a diagnostics level of DEBUG. Off
// (nothing is timed) until Enable; the run's profile is then reported by
// Report at the end of the run.
//
// Scopes nest: time spent in an inner scope (an exchange inside the soil
// model, the output of a grid inside the snow model) is charged to the inner
// part only, so that the parts add up to the step. Scopes are opened on the
// thread that runs the time loop, outside OpenMP regions; one opened inside
// a region does nothing. The cell loops add the seconds their threads waited
// for each other (the loop's wall time on every thread less the time each
// thread spent on its rows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class diagstream;

namespace stepprofile {

// A part of the step: its index among the parts of the profile.
using Part = std::size_t;

// The parts of the time loop and the exchange layer, which every program
// has. The sub-models' parts are added by the program (SetSubModelParts).
inline constexpr Part kMeteo = 0;     // interpolation, correction, superposition of the inputs
inline constexpr Part kLandUse = 1;   // periodic grids, land-use update
inline constexpr Part kWaiting = 2;   // an exchange waiting for the other processes to reach it
inline constexpr Part kExchange = 3;  // an exchange moving data once the processes have met
inline constexpr Part kOutput = 4;    // grids, stacks and statistics written
inline constexpr Part kRest = 5;      // everything else of the step
inline constexpr std::size_t kFixedParts = 6;

// Replaces the sub-models' parts by these names, in the order of the report
// (between the land use and the exchanges), and clears the totals. A name of
// a part already there (a fixed one or an earlier name) adds no part.
void SetSubModelParts(const std::vector<std::string>& names);
// The part of that name; none when no part has it.
std::optional<Part> FindPart(std::string_view name);
// The parts in the order of the report.
std::vector<Part> ReportOrder();
// The text of the report of a part.
std::string_view PartName(Part part);

bool Enabled();
void Enable(bool on);

// The seconds of the parts (exclusive of nested scopes) and of whole steps.
struct Totals {
  std::vector<double> seconds;  // per part
  double steps = 0;       // seconds of whole steps
  double busy = 0;        // seconds of whole steps but their waiting for other processes
  double waiting = 0;     // thread-seconds the threads of cell loops waited
  // Per part, the cell loops run in it: their number, their wall seconds and
  // the thread-seconds their threads spent on rows, took to start and waited
  // at a loop's end.
  std::vector<double> loopCount, loopWall, loopBusy, loopStarting, loopWaiting;
};
const Totals& Current();
void Reset();

// Adds a cell loop of the innermost open part (the rest of the step outside
// every scope): its wall seconds and the thread-seconds its threads spent on
// their rows, took to start and waited for each other at its end.
void AddLoop(double wallSeconds, double busyThreadSeconds, double startingThreadSeconds,
             double waitingThreadSeconds);

// Charges the time from construction to destruction to the part. A name
// that no part has times nothing of its own: the time stays with the scope
// around it.
class Scope {
 public:
  explicit Scope(Part part);
  explicit Scope(std::string_view partName);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  Part part() const { return part_; }

 private:
  explicit Scope(std::optional<Part> part);  // none: nothing is timed

  Part part_;
  bool active_;
  double start_ = 0;
  double nested_ = 0;  // seconds of the scopes inside this one
  Scope* outer_ = nullptr;
};

// Times one whole step; the part of it outside every scope becomes kRest.
class StepScope {
 public:
  StepScope();
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  Scope rest_;
  bool active_;
  double start_ = 0;
  double waitedBefore_ = 0;  // the waiting for other processes before the step
};

// Logs the profile as DEBUG entries: per part the seconds over the run (the
// most any process spent), the whole steps, the waiting threads, the busy
// time of every process (its whole steps less their waiting for the other
// processes) with its own cells, per part its cell loops (wall seconds,
// threads busy, starting and waiting at the end, their number) and the peak resident memory summed over the
// processes. Called by every process of a run at the same point (it reduces
// over the processes).
void Report(diagstream& diag, long ownCells);

// Peak resident memory of this process in KiB.
long PeakResidentKiB();

}  // namespace stepprofile
