// The reservoir's step: the outflow of the step in dTmin sub-steps by its
// rule tables or its hydraulic connection (kernels in routing/rules.h), and
// the balance that takes the lake's content from its cells, books
// irrigation, abstraction, inflow and outflow, mixes the tracers and writes
// the new level back. Allocates nothing.
#include <algorithm>
#include <cmath>

#include "app/units.h"
#include "config/tracer.h"
#include "routing/alclass.h"
#include "routing/spclass.h"
#include "routing/wqtable.h"

namespace {
using units::kMmPerM;
using units::kSecondsPerMinute;
constexpr double kExchangeLimit = 1e-10;  // m/s: below, the cell takes baseflow instead
}  // namespace

double SP_class::ComputeOutflow(cascadetable* context, std::vector<AL_class>* abstractions, int nAbstractions,
                                int y, int m, double Qin, double timeStep, int d, int h) {
  // The caller gives minutes, while the rates are per second: a timeStep of 10 makes dt 600 s, and
  // a dTmin of 60 s then gives 10 sub-steps.
  const double dt = timeStep * kSecondsPerMinute;
  const int n = dTmin > 0 ? static_cast<int>(dt / dTmin) : 0;
  // The abstractions from the reservoir sum what they take in value[0].
  const auto fromReservoir = [&](int j) -> AL_class* {
    AL_class& al = (*abstractions)[static_cast<std::size_t>(j)];
    return al.mode == kAbstractionFromReservoir ? &al : nullptr;
  };
  const int nServed = abstractions ? nAbstractions : 0;
  // The sums are cleared before the early return below, so a step without sub-steps leaves no
  // rates of an earlier step behind.
  for (int j = 1; j <= nServed; ++j)
    if (AL_class* al = fromReservoir(j)) al->value[0] = 0;
  if (n <= 0) return 0;
  // After the reservoir's own outflow of a sub-step, they take their rates in turn.
  const auto serve = [&](double& V) {
    for (int j = 1; j <= nServed; ++j) {
      AL_class* al = fromReservoir(j);
      if (!al) continue;
      // An abstraction takes at most what is left, and a lower index is served first. With V = 5
      // and a demand of 8, V falls to -3, a is cut to 5 and V ends at 0.
      double a = al->RuleFromReservoir(context, year, month, day, hour, V) * dTmin;
      V -= a;
      if (V < 0) {
        a += V;
        V = 0;
      }
      al->value[0] = std::max(0.0, al->value[0] + a);
    }
  };
  // The sub-steps work on a copy; ComputeBalance books the result into storage afterwards.
  double V = storage[0];
  double mean = 0;
  if (hydraulicConnection) {
    // Read once, so the target lake's level stays fixed for all sub-steps. The target must already
    // be registered: operator[] would insert a missing code with null pointers.
    targetLevel = *(*states)[channel.targetReservoir].level;
    double W = level;
    for (int s = 0; s < n; ++s) {
      mean += routing::HydraulicSubStep(channel, targetLevel, lakeArea, Qin, dTmin, V, W) / n;
      serve(V);
    }
  } else {
    // serve hands these members, not the arguments, to the abstraction rules, so they are set
    // before the loop.
    year = y;
    month = m;
    day = d;
    hour = h;
    // Tables, weekday and activity are chosen once and hold for the whole step; a zero month takes
    // weekday 0.
    const routing::tablechoice choice = routing::ChooseTables(rules, routing::DayOfYear(y, m, d));
    const int weekday = m >= 1 ? routing::Weekday(y, m, d, h) : 0;
    const bool active = routing::ReservoirTableActive(rules, choice.g, m, weekday, h);
    for (int s = 0; s < n; ++s) {
      // The rules see the volume with this sub-step's inflow already in it: V = 1000 and Qin = 2
      // over 60 s give t = 1120.
      const double t = V + Qin * dTmin;
      const double u = routing::ReservoirRuleRate(rules, choice, active, LakeOn(), spillVolume, t, Qin);
      mean += routing::ReleaseSubStep(u, t, dTmin, V) / n;
      serve(V);
    }
  }
  // Turns the summed m3 into a mean rate over the full step; ComputeBalance multiplies by the same
  // dt to get the volume back.
  for (int j = 1; j <= nServed; ++j)
    if (AL_class* al = fromReservoir(j)) al->value[0] /= dt;
  return mean;
}

void SP_class::ComputeBalance(cascadetable* context, const double* const* inflowConc, const double* inflow,
                              std::vector<AL_class>* abstractions, int nAbstractions, double timeStep,
                              double irrigationM3, double abstractionM3, int y, int m, int d, int h) {
  const double dt = timeStep * kSecondsPerMinute;
  const double Qin = inflow[0];
  for (balanceterm* t : {&abstraction, &irrigation, &precipitation, &inflowTerm, &outflowTerm, &groundwater,
                         &evaporation, &volumeChange, &balanceError})
    *t = balanceterm{};
  irrigation.volume = irrigationM3;
  abstraction.volume = abstractionM3;
  inflowTerm.volume = Qin * dt;

  if (LakeOn()) {
    const double a = CellArea();
    const bool exchange = lake.groundwaterExchange && lake.baseflow;
    for (const lakecell& l : cells) {
      // Wetness is tested before the surface is flattened below, so the fluxes belong to the cells
      // that held water on entry.
      if (!(lake.ponding[l.row][l.col] > 0)) continue;
      evaporation.volume += lake.realTranspiration[l.row][l.col] * a / kMmPerM;
      precipitation.volume += lake.precipitationOnLakes[l.row][l.col] * a / kMmPerM;
      if (!exchange) continue;
      const double g = lake.groundwaterExchange[l.row][l.col];
      // Positive means gain for the lake, so baseflow is booked with its sign reversed. These
      // fluxes only enter the balance terms; the storage gets its content from the cells.
      groundwater.volume += std::abs(g) > kExchangeLimit ? g * a * dt : -lake.baseflow[l.row][l.col] * a * dt;
    }
    // The order matters: read the content, spread it flat, then count wet cells, because
    // flattening can change which cells are wet.
    LakeContentFromCells(cellStorage);
    WriteLevelToCells(cellStorage[0]);
    const auto wet = std::count_if(cells.begin(), cells.end(),
                                   [this](const lakecell& l) { return lake.ponding[l.row][l.col] > 0; });
    lakeArea = static_cast<double>(wet) * a;
    // Keeps the volume the last step ended with, which the balance error needs, before the cells'
    // content replaces it.
    previousStorage = storage;
    storage = cellStorage;
  }
  storage[0] = std::max(0.0, storage[0] - irrigation.volume - abstraction.volume);
  year = y;
  month = m;
  day = d;
  hour = h;

  const bool realStep = y >= 1;
  const double I = realStep ? Qin * dt : 0.0;
  if (realStep) {
    const int own = SubbasinIndexOf(setup.subbasinCode);
    for (int k = 1; k <= setup.nTracers; ++k) {
      const tracerentry& tracer = setup.tracers[k];
      // Decay acts on the old content only, before the inflow is mixed in. With a half-life of 1
      // day, a step of 1440 minutes halves it.
      if (tracer.radioactive) storage[k] *= routing::DecayFactor(timeStep, tracer.half_time);
      storage[k] = MixConcentration(storage[k], inflowConc[k][own], storage[0], I);
    }
  }
  // Called before the inflow is added to storage[0], since the sub-steps add Qin themselves.
  outflow = ComputeOutflow(context, abstractions, nAbstractions, y, m, Qin, timeStep, d, h);
  if (!realStep) {
    // The initial routing only caps the outflow at what the storage could supply and leaves the
    // volume as it is.
    outflow = std::min(outflow, storage[0] / dt);
  } else {
    for (int j = 1; abstractions && j <= nAbstractions; ++j) {
      const AL_class& al = (*abstractions)[static_cast<std::size_t>(j)];
      if (al.mode != kAbstractionFromReservoir) continue;
      storage[0] -= al.value[0] * dt;
      abstraction.volume += al.value[0] * dt;
    }
    storage[0] += I;
    // With 900 m3 and an outflow of 2 m3/s over 600 s, 1200 m3 are asked for, so the outflow drops
    // to 1.5.
    if (storage[0] < outflow * dt) {
      // Emptied: exactly, not by the rounding of a volume taken away again.
      outflow = storage[0] / dt;
      storage[0] = 0;
    } else {
      storage[0] -= outflow * dt;
    }
    WriteLevelToCells(storage[0]);
  }

  outflowTerm.volume = outflow * dt;
  if (LakeOn()) {
    // Without the lake model this stays 0, and so does volumeChangeRate.
    volumeChange.volume = inflowTerm.volume + groundwater.volume + precipitation.volume - evaporation.volume -
                          irrigation.volume - abstraction.volume - outflowTerm.volume;
    balanceError.volume = storage[0] - previousStorage[0] - volumeChange.volume;
  }
  SetBalanceRatesAndDepths(dt);
  // Set directly, so that the reported rates equal the routed ones without the rounding of
  // multiplying and dividing by dt.
  inflowTerm.rate = Qin;
  outflowTerm.rate = outflow;
  volumeChangeRate = volumeChange.rate;
}

void SP_class::SetBalanceRatesAndDepths(double dt) {
  for (balanceterm* t : {&abstraction, &irrigation, &precipitation, &inflowTerm, &outflowTerm, &groundwater,
                         &evaporation, &volumeChange, &balanceError}) {
    t->rate = t->volume / dt;
    // 50 m3 over 1000 m2 of wet cells are 50 mm; a dry lake gets depth 0 instead of a division by
    // zero.
    t->depth = lakeArea > 0 ? t->volume / lakeArea * kMmPerM : 0.0;
  }
}
