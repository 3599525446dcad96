#include "app/stepprofile.h"

#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/parallel.h"

namespace stepprofile {

namespace {

// The profile of this process; touched only by the thread of the time loop.
struct State {
  bool enabled = false;
  Totals totals;
  Scope* innermost = nullptr;
};

State& Profile() {
  static State state;
  return state;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr std::array<std::string_view, kPartCount> kNames = {
    "meteorological input", "land use",        "radiation correction", "evapotranspiration",
    "irrigation",           "interception",    "snow",                 "silting-up",
    "soil model",           "flow-time zones", "surface routing",      "groundwater",
    "discharge routing",    "exchanges",       "output",               "rest of the step"};

}  // namespace

std::string_view PartName(Part part) { return kNames[part]; }

bool Enabled() { return Profile().enabled; }
void Enable(bool on) { Profile().enabled = on; }
const Totals& Current() { return Profile().totals; }
void Reset() { Profile().totals = Totals{}; }

void AddWaiting(double threadSeconds) {
  if (Enabled()) Profile().totals.waiting += threadSeconds;
}

Scope::Scope(Part part) : part_(part), active_(Enabled() && !omp_in_parallel()) {
  if (!active_) return;
  State& p = Profile();
  outer_ = p.innermost;
  p.innermost = this;
  start_ = Now();
}

Scope::~Scope() {
  if (!active_) return;
  const double elapsed = Now() - start_;
  State& p = Profile();
  p.totals.seconds[part_] += elapsed - nested_;
  if (outer_) outer_->nested_ += elapsed;
  p.innermost = outer_;
}

StepScope::StepScope() : rest_(kRest), active_(Enabled()) {
  if (active_) start_ = Now();
}

StepScope::~StepScope() {
  if (active_) Profile().totals.steps += Now() - start_;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Report(diagstream& diag) {
  const Totals& t = Current();
  // The parts, the steps and the waiting: the most any process spent.
  std::array<double, kPartCount + 2> seconds{};
  for (std::size_t i = 0; i < kPartCount; ++i) seconds[i] = t.seconds[i];
  seconds[kPartCount] = t.steps;
  seconds[kPartCount + 1] = t.waiting;
  parallel::AllReduceMaxDoubles(seconds.data(), static_cast<int>(seconds.size()));
  long peak = PeakResidentKiB();
  parallel::ReduceSumLongs(&peak, 1);
  char line[120];
  const auto entry = [&](std::string_view name, double value) {
    std::snprintf(line, sizeof line, "DEBUG: step profile: %-24.*s %14.6f s", static_cast<int>(name.size()),
                  name.data(), value);
    diag << line << "[end-entry]";
  };
  for (std::size_t i = 0; i < kPartCount; ++i) entry(PartName(static_cast<Part>(i)), seconds[i]);
  entry("whole step", seconds[kPartCount]);
  entry("threads waiting", seconds[kPartCount + 1]);
  diag << "DEBUG: peak resident memory: " << peak << " KiB" << "[end-entry]";
}

}  // namespace stepprofile
