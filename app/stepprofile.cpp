#include "app/stepprofile.h"

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/parallel.h"

namespace stepprofile {

namespace {

// The names of the fixed parts, by their index.
constexpr std::string_view kFixedNames[kFixedParts] = {
    "meteorological input", "land use", "exchanges, waiting", "exchanges, moving data", "output", "rest of the step"};

// Totals of nothing yet over the parts.
Totals ZeroTotals(std::size_t parts) {
  Totals t;
  for (std::vector<double>* v : {&t.seconds, &t.loopCount, &t.loopWall, &t.loopBusy, &t.loopStarting, &t.loopWaiting})
    v->assign(parts, 0.0);
  return t;
}

// The profile of this process; touched only by the thread of the time loop.
struct State {
  State() : names(std::begin(kFixedNames), std::end(kFixedNames)), totals(ZeroTotals(names.size())) {}
  bool enabled = false;
  std::vector<std::string> names;  // per part: the fixed ones, then the sub-models' ones
  Totals totals;
  Scope* innermost = nullptr;
};

State& Profile() {
  static State state;
  return state;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

void SetSubModelParts(const std::vector<std::string>& names) {
  State& p = Profile();
  p.names.resize(kFixedParts);
  for (const std::string& name : names)
    if (!FindPart(name)) p.names.push_back(name);
  Reset();
}

std::optional<Part> FindPart(std::string_view name) {
  const std::vector<std::string>& names = Profile().names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// The input and the land use come first in a step, the exchanges, the
// outputs and the rest are reported after the sub-models.
std::vector<Part> ReportOrder() {
  std::vector<Part> order{kMeteo, kLandUse};
  for (Part i = kFixedParts; i < Profile().names.size(); ++i) order.push_back(i);
  order.insert(order.end(), {kWaiting, kExchange, kOutput, kRest});
  return order;
}

std::string_view PartName(Part part) { return Profile().names[part]; }

bool Enabled() { return Profile().enabled; }
void Enable(bool on) { Profile().enabled = on; }
const Totals& Current() { return Profile().totals; }
void Reset() {
  State& p = Profile();
  p.totals = ZeroTotals(p.names.size());
}

void AddLoop(double wallSeconds, double busyThreadSeconds, double startingThreadSeconds,
             double waitingThreadSeconds) {
  if (!Enabled()) return;
  State& p = Profile();
  const Part part = p.innermost ? p.innermost->part() : kRest;
  p.totals.waiting += startingThreadSeconds + waitingThreadSeconds;
  p.totals.loopCount[part] += 1;
  p.totals.loopWall[part] += wallSeconds;
  p.totals.loopBusy[part] += busyThreadSeconds;
  p.totals.loopStarting[part] += startingThreadSeconds;
  p.totals.loopWaiting[part] += waitingThreadSeconds;
}

Scope::Scope(Part part) : Scope(std::optional<Part>(part)) {}

Scope::Scope(std::string_view partName) : Scope(Enabled() ? FindPart(partName) : std::nullopt) {}

Scope::Scope(std::optional<Part> part)
    : part_(part.value_or(kRest)), active_(part && Enabled() && !omp_in_parallel()) {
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
  if (!active_) return;
  start_ = Now();
  waitedBefore_ = Current().seconds[kWaiting];
}

StepScope::~StepScope() {
  if (!active_) return;
  Totals& t = Profile().totals;
  const double elapsed = Now() - start_;
  t.steps += elapsed;
  t.busy += elapsed - (t.seconds[kWaiting] - waitedBefore_);
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

namespace {

// Per part the process that spent the most seconds in it and the one that
// spent the fewest (the lowest number of equals), so that work one process
// does alone shows beside the others' waiting for it.
void ReportBusiestAndIdlest(diagstream& diag, const std::vector<Part>& order, int rank, std::size_t size) {
  const Totals& t = Current();
  // Every process's seconds of every part (the others' entries 0 here): the
  // maximum of each entry over the processes is its value.
  std::vector<double> seconds(order.size() * size, 0.0);
  for (std::size_t i = 0; i < order.size(); ++i)
    seconds[i * size + static_cast<std::size_t>(rank)] = t.seconds[order[i]];
  parallel::AllReduceMaxDoubles(seconds.data(), static_cast<int>(seconds.size()));
  char line[200];
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto first = seconds.begin() + static_cast<std::ptrdiff_t>(i * size);
    const auto last = first + static_cast<std::ptrdiff_t>(size);
    const auto busiest = std::max_element(first, last), idlest = std::min_element(first, last);
    if (*busiest <= 0) continue;
    const std::string_view name = PartName(order[i]);
    std::snprintf(line, sizeof line, "DEBUG: processes in %-24.*s busiest %td %14.6f s, idlest %td %14.6f s",
                  static_cast<int>(name.size()), name.data(), busiest - first, *busiest, idlest - first, *idlest);
    diag << line << "[end-entry]";
  }
}

}  // namespace

void Report(diagstream& diag, long ownCells) {
  const Totals& t = Current();
  // Every process's busy seconds and cells (the others' entries 0 here): the
  // maximum of each entry over the processes is its value.
  const int rank = parallel::WorldRank();
  const auto size = static_cast<std::size_t>(parallel::WorldSize());
  std::vector<double> busy(2 * size, 0.0);
  busy[2 * static_cast<std::size_t>(rank)] = t.busy;
  busy[2 * static_cast<std::size_t>(rank) + 1] = static_cast<double>(ownCells);
  parallel::AllReduceMaxDoubles(busy.data(), static_cast<int>(busy.size()));
  // The parts in the order of the report, the steps and the waiting: the
  // most any process spent.
  const std::vector<Part> order = ReportOrder();
  std::vector<double> seconds;
  for (const Part part : order) seconds.push_back(t.seconds[part]);
  seconds.push_back(t.steps);
  seconds.push_back(t.waiting);
  for (const Part part : order)
    seconds.insert(seconds.end(),
                   {t.loopWall[part], t.loopBusy[part], t.loopStarting[part], t.loopWaiting[part], t.loopCount[part]});
  parallel::AllReduceMaxDoubles(seconds.data(), static_cast<int>(seconds.size()));
  long peak = PeakResidentKiB();
  parallel::ReduceSumLongs(&peak, 1);
  char line[200];
  const auto entry = [&](std::string_view name, double value) {
    std::snprintf(line, sizeof line, "DEBUG: step profile: %-24.*s %14.6f s", static_cast<int>(name.size()),
                  name.data(), value);
    diag << line << "[end-entry]";
  };
  for (std::size_t i = 0; i < order.size(); ++i) entry(PartName(order[i]), seconds[i]);
  entry("whole step", seconds[order.size()]);
  entry("threads waiting", seconds[order.size() + 1]);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const double* loops = &seconds[order.size() + 2 + 5 * i];
    if (loops[0] <= 0) continue;
    const std::string_view name = PartName(order[i]);
    std::snprintf(line, sizeof line,
                  "DEBUG: cell loops of %-24.*s %14.6f s, threads busy %14.6f s, starting %14.6f s, waiting %14.6f s, "
                  "%.0f loops",
                  static_cast<int>(name.size()), name.data(), loops[0], loops[1], loops[2], loops[3], loops[4]);
    diag << line << "[end-entry]";
  }
  if (size > 1) ReportBusiestAndIdlest(diag, order, rank, size);
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(line, sizeof line, "DEBUG: busy time of process %zu: %14.6f s for %.0f cells", i, busy[2 * i],
                  busy[2 * i + 1]);
    diag << line << "[end-entry]";
  }
  diag << "DEBUG: peak resident memory: " << peak << " KiB" << "[end-entry]";
}

}  // namespace stepprofile
