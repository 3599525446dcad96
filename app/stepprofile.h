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

#include <array>
#include <cstddef>
#include <string_view>

class diagstream;

namespace stepprofile {

enum Part : std::size_t {
  kMeteo,          // interpolation, correction, superposition of the inputs
  kLandUse,        // periodic grids, land-use update
  kRadiation,      // radiation correction
  kEvapotranspiration,
  kIrrigation,
  kInterception,
  kSnow,
  kSiltingUp,
  kSoil,           // the soil model's sub-steps and ends of step
  kRunoffConcentration,
  kSurfaceRouting,
  kGroundwater,
  kRouting,
  kExchange,       // messages between processes
  kOutput,         // grids, stacks and statistics written
  kRest,           // everything else of the step
  kPartCount
};

// The texts of the report, one per part.
std::string_view PartName(Part part);

bool Enabled();
void Enable(bool on);

// The seconds of the parts (exclusive of nested scopes) and of whole steps.
struct Totals {
  std::array<double, kPartCount> seconds{};
  double steps = 0;       // seconds of whole steps
  double waiting = 0;     // thread-seconds the threads of cell loops waited
};
const Totals& Current();
void Reset();

// Adds the thread-seconds that the threads of a cell loop waited.
void AddWaiting(double threadSeconds);

// Charges the time from construction to destruction to the part.
class Scope {
 public:
  explicit Scope(Part part);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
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
};

// Logs the profile as DEBUG entries: per part the seconds over the run (the
// most any process spent), the whole steps, the waiting threads, and the
// peak resident memory summed over the processes. Called by every process
// of a run at the same point (it reduces over the processes).
void Report(diagstream& diag);

// Peak resident memory of this process in KiB.
long PeakResidentKiB();

}  // namespace stepprofile
