#include "unsatzon/columnsolve.h"

#include <algorithm>
#include <cmath>

#include "app/units.h"
#include "unsatzon/columnlayers.h"
#include "unsatzon/heatboundary.h"
#include "unsatzon/macropores.h"
#include "unsatzon/waterflow.h"

namespace unsatzon {

namespace {

using units::kMmPerM;
constexpr double kNoLayer = -9999;
constexpr double kMissing = -9998.9;
constexpr int kBalancePasses = 10;
constexpr int kRelaxedFromPass = 21;
constexpr double kRelaxedFactor = 5.0;
constexpr int kLoggedPasses = 100;
constexpr double kWholeColumn = 9999.0;
constexpr double kThetaTolerance = 0.001;
constexpr double kTemperatureLimit = 70.0;
constexpr double kSpikeTolerance = 0.001;

// The first layer whose bottom lies at least depth below the surface; none
// (-9999) without a clay grid value or when the clay lies below the profile.
int ClayLayer(const SoilColumn& c, double depth) {
  if (depth <= 0.0) return static_cast<int>(kNoLayer);
  double bottom = 0;
  for (int k = 1; k <= c.SoilLayers(); ++k) {
    bottom += c.dz[k];
    if (bottom >= depth) return k;
  }
  return static_cast<int>(kNoLayer);
}

void LoadCell(SoilColumn& c, const CellInput& in, const CellState& state) {
  const soilentry& soil = *in.soil;
  const int n = c.SoilLayers();
  c.soil = &soil;
  c.top = 0;
  for (int k = 0; k <= n; ++k) {
    const std::size_t layer = static_cast<std::size_t>(k);
    c.dz[k] = soil.thickness[layer];
    c.thetaMax[k] = soil.theta_sat[layer];
    c.thetaMin[k] = soil.theta_res[layer];
    c.thetaFc[k] = k >= 1 ? soil.FieldCapacity(k) : 0.0;
    c.theta[k] = state.theta[k];
    c.H[k] = state.heads[k];
    c.z[k] = state.geodetic[k];
    c.q[k] = state.qDown[k];
    if (state.temperature) c.temperature[k] = state.temperature[k];
  }
  c.gwLevel = state.gwLevel;
  c.gwDistance = state.gwDistance;
  c.drainLevel = in.drainLevel;
  c.interflowDensity = in.interflowDensity;
  c.permafrost = in.permafrost;
  c.thawDepth = in.thawDepth;
  c.hasLiquidShare = false;
}

void StoreCell(const SoilColumn& c, CellState& state) {
  for (int k = 1; k <= c.SoilLayers(); ++k) {
    state.theta[k] = c.theta[k];
    state.heads[k] = c.H[k];
    state.geodetic[k] = c.z[k];
  }
  // The flux through the surface node too, which "q_downext" shows.
  for (int k = 0; k <= c.SoilLayers(); ++k) state.qDown[k] = c.q[k];
  if (state.temperature)
    for (int k = 1; k <= c.SoilLayers(); ++k) state.temperature[k] = c.temperature[k];
  state.gwLevel = c.gwLevel;
  state.gwDistance = c.gwDistance;
}

// The bookkeeping of an inner step starts empty: the fluxes, lateral
// outflows and extraction sums, the river terms where the river exchange
// runs (without it nothing writes them: they keep the zeros the column
// was made with) and the macropore infiltration where the heat step reads
// it. The root uptake, the soil evaporation and the baseflow exchange are
// cleared by their kernels.
void ResetInnerStep(SoilColumn& c, bool exchange, bool heat) {
  const int n = c.SoilLayers();
  for (int k = c.top; k <= n; ++k) c.q[k] = c.Iflow[k] = 0.0;
  for (int k = 0; k <= n; ++k) c.extraction[k] = 0.0;
  if (exchange)
    for (int k = c.top; k <= n; ++k) c.R[k] = c.X[k] = 0.0;
  if (heat)
    for (int k = c.top; k <= n; ++k) c.macroInfiltration[k] = 0.0;
  c.sumR = c.sumX = 0.0;
}

void StartIteration(SoilColumn& c) {
  for (int k = c.top; k <= c.SoilLayers(); ++k) c.theta0[k] = c.thetaM[k] = c.thetaT[k] = c.theta[k];
}

// Takes the uptake of a root layer below the water-table layer from the
// layers at and below the cursor, each down to the field capacity of the
// layer where the search starts; every volume moved counts once and the
// next layer is asked for the rest. Returns the transpired rate.
double ServeDeepRoot(SoilColumn& c, int k, int& cursor, double dt) {
  const int n = c.SoilLayers();
  const double fc = c.thetaFc[cursor];
  double rest = c.uptake[k];
  double taken = 0;
  while (rest > 0.0 && cursor <= n) {
    const int m = cursor;
    const double d = rest * dt / c.dz[m];
    const auto move = [&](double volume) {
      c.uptake[k] -= volume;
      c.uptake[m] += volume;
      taken += volume;
      rest -= volume;
    };
    if (c.theta[m] - d >= fc) {
      c.theta[m] -= d;
      move(rest);
      break;
    }
    ++cursor;
    if (c.theta[m] <= fc) break;
    const double volume = c.dz[m] * (c.theta[m] - fc) / dt;
    c.theta[m] = fc;
    move(volume);
  }
  return taken;
}

}  // namespace

Uptake TakeUptake(SoilColumn& c, int roots, double dt) {
  const double G = c.gwLevel;
  int cursor = static_cast<int>(G);
  Uptake out;
  for (int k = 1; k <= roots; ++k) {
    if (k <= G) {
      const double lowered = c.theta[k] - c.uptake[k] * dt / c.dz[k];
      double theta = lowered;
      if (theta < 0.0) theta = k == 1 ? 0.0 : c.thetaMin[k];
      c.uptake[k] -= c.dz[k] * (theta - lowered) / dt;
      c.theta[k] = theta;
      out.transpiration += c.uptake[k];
    } else {
      out.transpiration += ServeDeepRoot(c, k, cursor, dt);
    }
  }
  // Soil evaporation from the root layers down while it is positive; only
  // what is taken is booked (the extraction sums feed the "etr" record).
  if (c.evaporation[1] > 0.0)
    for (int k = 1; k <= roots && c.evaporation[k] > 0.0; ++k) {
      c.theta[k] -= c.evaporation[k] * dt / c.dz[k];
      c.extraction[0] += c.evaporation[k];
      out.evaporation += c.evaporation[k];
      out.deepest = k;
    }
  return out;
}

namespace {

// The comparison values of a temperature check: the layer's own saved value,
// the saved and current values of its neighbours (the air reference above the
// top layer; none below the column).
template <class Visit>
void ForNeighbourTemperatures(const SoilColumn& c, const SoilColumn& saved, int k, int topLayer, double airReference,
                              Visit&& visit) {
  visit(saved.temperature[k]);
  if (k == topLayer) {
    visit(airReference);
  } else {
    visit(saved.temperature[k - 1]);
    visit(c.temperature[k - 1]);
  }
  if (k < c.SoilLayers()) {
    visit(saved.temperature[k + 1]);
    visit(c.temperature[k + 1]);
  }
}

enum class Spike { None, High, Low };

Spike SpikeOf(const SoilColumn& c, const SoilColumn& saved, int k, int topLayer, double airReference) {
  const double t = c.temperature[k];
  bool above = true, below = true;
  ForNeighbourTemperatures(c, saved, k, topLayer, airReference, [&](double v) {
    if (!(t > v + kSpikeTolerance)) above = false;
    if (!(t < v - kSpikeTolerance)) below = false;
  });
  return above ? Spike::High : below ? Spike::Low : Spike::None;
}

}  // namespace

StepCounts CombineSteps(int heatSteps, int waterSteps) {
  StepCounts s;
  s.water = waterSteps;
  if (heatSteps > 2 * waterSteps) {
    s.heat = (heatSteps / waterSteps + 1) * waterSteps;
  } else if (heatSteps > waterSteps) {
    s.water = heatSteps;
    s.heat = heatSteps;
  } else {
    s.heat = waterSteps;
  }
  s.heatPerWater = s.heat / s.water;
  return s;
}

int InnerStepCount(const SoilColumn& c, int method, double dts, double minStep, bool input) {
  if (method != 3) return 1;
  const double* ksat = c.soil->GetKsat();
  double tau = dts;
  const int last = std::max(1, static_cast<int>(c.gwLevel) - 1);
  for (int k = c.top + 1; k <= std::min(last, c.SoilLayers()); ++k) {
    // With heat the frozen share narrows the bound, not below 0.5.
    const double bound = c.hasLiquidShare ? std::max(0.5, c.liquidShare[k]) : 1.0;
    const double krel = input ? 1.0 : RecordOf(c, k).Krel(bound, c.theta[k]);
    const double ks = k >= 1 ? ksat[k] : c.snow->GetKsat()[c.SnowLayers() + k];
    if (krel > 0.0 && ks > 0.0) tau = std::min(tau, c.dz[k] / (krel * ks));
  }
  return std::max(1, static_cast<int>(std::ceil(dts / std::max(minStep, tau))));
}

Defects CheckColumn(const SoilColumn& c, const SoilColumn& saved, double baseflow, bool heat, double airReference) {
  Defects d;
  const int S = c.SnowLayers(), n = c.SoilLayers();
  d.baseflow = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
  for (int k = 1 - S; k <= n; ++k) {
    const double t = c.theta[k];
    if ((t > kMissing && t < 0.0) || t > c.thetaMax[k] + kThetaTolerance) {
      d.theta = k;
      break;
    }
  }
  if (S >= 2)
    for (int k = 2 - S; k <= 0; ++k)
      if (c.theta[k - 1] > 0.0 && c.theta[k] <= kMissing) {
        d.snow = k;
        break;
      }
  if (heat)
    for (int k = 1 - S; k <= n; ++k) {
      const double t = c.temperature[k];
      if (t <= kMissing) continue;
      if (t < -kTemperatureLimit || t > kTemperatureLimit ||
          SpikeOf(c, saved, k, c.top + 1, airReference) != Spike::None) {
        d.heat = k;
        break;
      }
    }
  return d;
}

void RepairColumn(SoilColumn& c, const SoilColumn& saved, const Defects& d, double& baseflow, bool heat,
                  double airReference) {
  const int n = c.SoilLayers();
  if (d.baseflow) baseflow = baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
  if (d.theta != -9999)
    for (int k = 1; k <= n; ++k) {
      if (c.theta[k] < 0.0) c.theta[k] = 0.0;
      if (c.theta[k] > c.thetaMax[k] + kThetaTolerance) c.theta[k] = c.thetaMax[k];
    }
  if (!heat || d.heat == -9999) return;
  for (int k = 1; k <= n; ++k) {
    double& t = c.temperature[k];
    if (t < -kTemperatureLimit) {
      t = -kTemperatureLimit;
      continue;
    }
    if (t > kTemperatureLimit) {
      t = kTemperatureLimit;
      continue;
    }
    const Spike s = SpikeOf(c, saved, k, 1, airReference);
    if (s == Spike::None) continue;
    double hi = -1e300, lo = 1e300;
    ForNeighbourTemperatures(c, saved, k, 1, airReference, [&](double v) {
      hi = std::max(hi, v);
      lo = std::min(lo, v);
    });
    t = s == Spike::High ? hi : lo;
  }
}

ColumnWorkspace::ColumnWorkspace(int snowLayers_, int vegetationLayers, bool dumpMode_)
    : potential(static_cast<std::size_t>(vegetationLayers) + 1),
      served(static_cast<std::size_t>(vegetationLayers) + 1),
      transpires(static_cast<std::size_t>(vegetationLayers) + 1),
      vegetation(static_cast<std::size_t>(vegetationLayers)),
      transpiration(static_cast<std::size_t>(vegetationLayers) + 1),
      snowLayers(snowLayers_),
      dumpMode(dumpMode_) {}

SoilColumn& ColumnWorkspace::Column(int soilLayers) {
  if (static_cast<int>(slots.size()) <= soilLayers) slots.resize(static_cast<std::size_t>(soilLayers) + 1);
  Slot& s = slots[static_cast<std::size_t>(soilLayers)];
  if (!s.column) {
    s.column = std::make_unique<SoilColumn>(soilLayers, snowLayers);
    if (dumpMode) {
      s.snapshot = std::make_unique<ColumnSnapshot>(*s.column);
      s.snapshot->transpiration.assign(transpiration.size(), 0.0);
    }
  }
  return *s.column;
}

ColumnSnapshot* ColumnWorkspace::Snapshot(int soilLayers) {
  Column(soilLayers);
  return slots[static_cast<std::size_t>(soilLayers)].snapshot.get();
}

namespace {

// The cell's values that hold over all its inner steps.
struct CellSolve {
  CellSolve(const SolveSettings& settings, const CellInput& input) : set(settings), in(input), soil(*input.soil) {}
  const SolveSettings& set;
  const CellInput& in;
  const soilentry& soil;
  StepCounts steps;
  double heatSeconds = 0;   // length of a heat step (s)
  double dt = 0;            // length of an inner water step (s)
  double f = 0;             // mm per m/s over an inner step
  double perInnerStep = 0;  // share of a time step's amounts per inner step
  InputRules rules;
  int clay = 0;
  bool heat = false;      // heat transport runs in the column
  bool external = false;  // the baseflow comes from outside the column
  bool exchange = false;  // river exchange in the iteration
  bool withdraws = false;  // the river water taken is booked in the river table
  bool solutes = false;
  SnowPackInput* pack = nullptr;  // the layered snow pack in the column
};

// What an inner step hands to the next one (and the last one to the end of the cell).
struct InnerStepCarry {
  double rootDepth = 0;
  int rootLayers = 0;
  double meanSuction = 0, previousInput = 0, baseflow = 0, lastThetaAtLevel = 0;
  UpperBoundary upper;  // of the last heat step
};

// The baseflow of an inner step and the water table it moved.
struct BaseflowStep {
  int oldLevel = 1;
  double oldHeight = 0;
  double baseflow = 0;    // served baseflow with the irrigation withdrawal (m/s)
  double withdrawal = 0;  // irrigation pumped at the water table (m/s)
  BaseflowResult result;
};

// The Picard iteration's counts and the column's top it ended with.
struct IterationResult {
  int passes = 0;
  double change = 0, drainOutflow = 0;
  int top = 0;             // the column's top interface
  double q0 = 0;           // its surface flux (m/s)
  double snowLateral = 0;  // lateral outflow of its snow layers (m/s)
};

// The values of an inner step that its later parts read.
struct InnerStep {
  DistributedInput input;
  double qIn = 0;         // input rate into the column after the macropores (m/s)
  double macropores = 0;  // M (mm)
  int deepest = 1;        // deepest layer the iteration runs to
  BaseflowStep base;
  IterationResult iteration;
  int level = 0;          // the water-table layer after the iteration
  WaterTableUpdate table;
};

// The tracers' scratch and outputs in the workspace and their decay per inner step.
SoluteScratch PrepareSolutes(ColumnWorkspace& work, const CellInput& in, int n, int waterSteps, CellOutput& out) {
  const std::size_t levels = static_cast<std::size_t>(n) + 1;
  if (work.soluteScratch.size() < 3 * levels) work.soluteScratch.resize(3 * levels);
  const SoluteScratch scratch{work.soluteScratch.data(), work.soluteScratch.data() + levels,
                              work.soluteScratch.data() + 2 * levels};
  if (work.tracerOutputs.size() < in.solutes.size()) work.tracerOutputs.resize(in.solutes.size());
  out.tracers = std::span<TracerOutput>(work.tracerOutputs.data(), in.solutes.size());
  std::fill(out.tracers.begin(), out.tracers.end(), TracerOutput{});
  if (waterSteps > 1)
    for (SoluteTracer& t : in.solutes)
      if (t.radioactive) t.decay = std::pow(t.decay, 1.0 / waterSteps);
  return scratch;
}

// Keeps the column as the inner step starts, for the dump mode's checks after it.
void SaveInnerStepStart(ColumnSnapshot& saved, const SoilColumn& c, const InnerStepCarry& carry,
                        std::span<const double> transpiration, const SnowPackInput* pack) {
  saved.column = c;
  saved.rootLayers = carry.rootLayers;
  saved.meanSuction = carry.meanSuction;
  saved.inputRate = carry.previousInput;
  saved.baseflow = carry.baseflow;
  std::copy(transpiration.begin(), transpiration.end(), saved.transpiration.begin());
  saved.surfaceTemperature = carry.upper.temperature;
  if (pack) CopySnowLevels(c, pack->stacks, saved.snow);
}

// The inner step's share of the input (water and silting-up) and its distribution
// among the surface, the snow and the vegetation layers' potential transpiration.
DistributedInput DistributeStepInput(const CellSolve& cell, ColumnWorkspace& work, SoilColumn& c, double& ponding) {
  const CellInput& in = cell.in;
  const int V = static_cast<int>(in.vegetation.size());
  for (int v = 1; v <= V; ++v) {
    const VegetationInput& veg = in.vegetation[static_cast<std::size_t>(v - 1)];
    work.potential[static_cast<std::size_t>(v)] = veg.potential * cell.perInnerStep;
    work.served[static_cast<std::size_t>(v)] = 0.0;
    work.transpires[static_cast<std::size_t>(v)] = veg.transpires;
  }
  ResetInnerStep(c, cell.exchange, cell.heat);
  StartIteration(c);
  const double P = in.waterInput * cell.perInnerStep;
  const double D = in.siltingUp * cell.perInnerStep;
  const VegetationDemand demand{work.potential.data(), work.served.data(), work.transpires.data(), V};
  return DistributeInput(P, D, in.snowWaterEquivalent, cell.rules, cell.f, ponding, demand, in.tracers);
}

// Root uptake and soil evaporation of every vegetation layer; returns the
// deepest layer the iteration runs to.
int RootUptakeStep(const CellSolve& cell, ColumnWorkspace& work, SoilColumn& c, InnerStepCarry& carry,
                   CellOutput& out) {
  const CellInput& in = cell.in;
  const int V = static_cast<int>(in.vegetation.size());
  const double f = cell.f;
  const double evaporationDemand = in.potentialEvaporation * cell.perInnerStep / f;
  int deepest = 1;
  double innerTranspiration = 0, innerEvaporation = 0;
  // The root uptake kernel clears the uptake and evaporation it fills; the
  // water table reads them also where no vegetation layer transpires.
  if (std::none_of(in.vegetation.begin(), in.vegetation.end(), [](const VegetationInput& v) { return v.transpires; }))
    for (int k = 1; k <= c.SoilLayers(); ++k) c.uptake[k] = c.evaporation[k] = 0.0;
  for (int v = 1; v <= V; ++v) {
    const VegetationInput& veg = in.vegetation[static_cast<std::size_t>(v - 1)];
    double taken = work.served[static_cast<std::size_t>(v)];
    if (veg.transpires) {
      const bool lowest = v == V || !in.vegetation[static_cast<std::size_t>(v)].transpires;
      double depth = veg.rootDepth;
      carry.rootLayers = RootWaterUptake(c, veg.root, lowest ? evaporationDemand : 0.0, cell.dt, depth,
                                         veg.coverage, work.potential[static_cast<std::size_t>(v)] / f);
      carry.rootDepth = std::max(carry.rootDepth, depth);
      const Uptake u = TakeUptake(c, carry.rootLayers, cell.dt);
      deepest = std::max(deepest, u.deepest);
      taken += u.transpiration * f;
      innerEvaporation += u.evaporation * f;
      innerTranspiration += taken;
    }
    out.transpiration[static_cast<std::size_t>(v)] += taken;
  }
  out.transpiration[0] += innerTranspiration + innerEvaporation;
  out.evaporation += innerEvaporation;
  return deepest;
}

// The baseflow and the irrigation withdrawal taken from the column, and the
// water table they leave.
BaseflowStep ApplyStepBaseflow(const CellSolve& cell, SoilColumn& c) {
  BaseflowStep s;
  s.oldLevel = std::max(1, static_cast<int>(c.gwLevel));
  s.oldHeight = c.gwDistance + c.z[0];
  const double QB = cell.external ? cell.in.baseflowRate
                                  : BaseflowRate(cell.in.baseflowReduction, cell.in.kelsqlatReciprocal, c.gwDistance,
                                                 cell.set.subSteps, cell.steps.water, cell.f);
  s.withdrawal = cell.in.irrigationWithdrawal * cell.perInnerStep / cell.f;
  s.result = ApplyBaseflow(c, QB + s.withdrawal, cell.dt);
  s.baseflow = QB + s.withdrawal - s.result.unserved;
  c.gwLevel = s.result.level;
  return s;
}

// The Picard iteration of the Richards equation: heads, conductivities and
// fluxes, layer balance and water contents, until the change is below the
// limit (relaxed from kRelaxedFromPass passes on) or the passes run out.
IterationResult PicardIteration(const CellSolve& cell, SoilColumn& c, RiverTableLink* river, int deepest, double qIn,
                                double& meanSuction) {
  const SolveSettings& set = cell.set;
  StartIteration(c);
  IterationResult r;
  double limit = set.maxError;
  int runningCount = 0;
  do {
    CalcHydraulicHeads(c, set.flow, r.passes, deepest, meanSuction);
    ++r.passes;
    if (cell.exchange) SurfaceWaterInteraction(c, set.river, cell.in.river, cell.dt, river);
    CalcConductivitiesAndFluxes(c, set.flow, deepest, cell.in.drainDistance, qIn, cell.dt, cell.clay, r.drainOutflow);
    BalanceLayers(c, set.flow, kBalancePasses, deepest, cell.dt);
    if (r.passes == kRelaxedFromPass) limit = kRelaxedFactor * set.maxError;
    r.change = UpdateWaterContents(c, r.passes, deepest, cell.dt, runningCount);
  } while (r.change > limit && r.passes < set.maxIterations);
  r.top = c.top;
  r.q0 = c.q[r.top];
  for (int k = r.top + 1; k <= 0; ++k) r.snowLateral += c.Iflow[k];
  return r;
}

// The snow levels after the iteration; excess: the snow excess from before it.
void SnowAfterIteration(const CellSolve& cell, SoilColumn& c, double excess, double q0, SnowPackOutput& out) {
  excess += SnowStep(c, cell.pack->stacks, cell.pack->layers);
  if (excess > 0.0) {
    out.excess += excess;
    if (q0 <= 0.0) out.inputExcess += excess;
  }
}

// The dump mode's checks of the column after the iteration; a defect goes to
// the events, which may have it repaired.
void CheckForDump(const CellSolve& cell, ColumnWorkspace& work, SoilColumn& c, const ColumnSnapshot& saved,
                  const CellState& state, InnerStepCarry& carry, std::span<const double> transpiration,
                  ColumnEvents& events, int row, int column, int step) {
  const SolveSettings& set = cell.set;
  const CellInput& in = cell.in;
  const bool heat = set.heat && state.temperature;
  const Defects d = CheckColumn(c, saved.column, carry.baseflow, heat, in.airReference);
  if (!d.Any()) return;
  DumpContext context{row,        column, step, cell.steps.water, cell.dt, in.soilCode, in.vegetation, carry.baseflow,
                      &saved, transpiration};
  const HeatDump heatValues{in.heatCell ? in.heatCell->airTemperature : 0.0,
                            carry.upper.temperature,
                            saved.surfaceTemperature,
                            cell.heatSeconds,
                            static_cast<double>(cell.steps.heat),
                            cell.steps.heatPerWater};
  if (set.heat) context.heat = &heatValues;
  SnowDump snowValues;
  if (cell.pack) {
    const SnowPackInput& pack = *cell.pack;
    CopySnowLevels(c, pack.stacks, work.snowNow);
    snowValues = {&work.snowNow, &saved.snow, static_cast<double>(saved.column.top + c.SnowLayers() + 1),
                  pack.previousSolid, pack.previousLiquid, pack.previousTotal};
    context.snow = &snowValues;
  }
  if (events.Defect(d, context, c)) RepairColumn(c, saved.column, d, carry.baseflow, heat, in.airReference);
}

// The new water table and the water exchanged with the groundwater.
WaterTableUpdate WaterTableStep(const CellSolve& cell, SoilColumn& c, const BaseflowStep& base, int level,
                                double baseflow, CellOutput& out) {
  const SolveSettings& set = cell.set;
  const WaterTableUpdate table =
      UpdateWaterTable(c, level, base.result.thetaAtLevel, cell.dt, set.flow.groundwaterFlow);
  c.gwDistance = table.height - c.z[0];
  const double x = GroundwaterExchange(c, table.height, cell.dt, level, base.oldLevel, base.oldHeight, baseflow,
                                       set.externalTable, set.flow.groundwaterFlow);
  out.recharge += x;
  out.percolation += std::max(x, 0.0);
  out.capillaryRise += std::min(x, 0.0);
  return table;
}

// Surface excess, direct runoff and ponding (the tracers moved with the
// converged water on the way).
void SurfaceStep(const CellSolve& cell, SoilColumn& c, const InnerStep& s, double baseflow, const SoluteScratch& scratch,
                 double& ponded, TracerWater& tracerWater, CellOutput& out) {
  const CellInput& in = cell.in;
  const double f = cell.f;
  const bool ponding = cell.rules.ponding;
  const IterationResult& it = s.iteration;
  const double surplus = s.base.result.surplus;
  // The snow layers' lateral outflow is ponded, or else runs off with the bypass.
  double bypass = s.input.bypass;
  if (it.top < 0) {
    if (ponding) {
      ponded += it.snowLateral * f;
    } else {
      bypass += it.snowLateral;
      out.snow.lateral += it.snowLateral * f;
    }
  }
  const SurfaceExcessResult e = SurfaceExcess(s.qIn, it.q0, bypass, f, ponding, ponded, s.macropores, it.top < 0);
  double d = e.excess / f + surplus;
  if (cell.solutes) {
    // The surface store's water that does not infiltrate: the runoff, or
    // with ponding all that stays on the surface or runs off.
    const double other = ponding ? std::max(0.0, surplus + s.qIn + it.q0) : d;
    MoveSolutes(c,
                SoluteStep{cell.dt, s.level, other, s.table.interflow, baseflow, cell.set.flow.groundwaterFlow,
                           in.aquiferThickness},
                in.tracers, in.solutes, scratch, out.tracers);
  }
  SplitSurfaceTracers(d, it.q0, f, in.tracers, cell.solutes);
  if (!cell.set.siltingUpStorage && s.input.siltingUp > 0.0) d = AddSiltingUpRunoff(d, s.input.siltingUp, f, in.tracers);
  if (ponding) d = LimitPonding(surplus, s.qIn, it.q0, f, in.maxPonding, ponded, in.tracers);
  if (cell.solutes) {
    AddDirectRunoff(in.tracers, d * f, out.tracers);
    tracerWater.direct += d * f;
    tracerWater.interflow += s.table.interflow * f;
    tracerWater.baseflow += std::max(0.0, baseflow) * f;
    tracerWater.exfiltration += c.sumX * f;
  }
  out.directflow += d * f;
  out.infiltrationExcess += e.excess;
  out.infiltration += e.infiltration;
}

// The root zone's mean water content (sb1), the whole profile's water in mm
// (sb2) and the root depth in mm.
void RootZoneAndProfile(const soilentry& soil, const SoilColumn& c, double rootDepth, CellOutput& out) {
  const double* dz = c.dz.origin();
  const double* theta = c.theta.origin();
  if (rootDepth > 0.0)
    out.sb1 = GetDepthAverage(soil, dz, theta, 1, 0.0, rootDepth, kNoLayer) / rootDepth;
  else
    out.sb1 = c.theta[1];
  out.meanSuction = soil.SuctionFromTheta(1, out.sb1);
  out.sb2 = kMmPerM * GetDepthAverage(soil, dz, theta, 1, 0.0, kWholeColumn, kNoLayer);
  out.root = kMmPerM * rootDepth;
}

// Adds the inner step's drainage, interflow, river exchange and baseflow
// (without the irrigation withdrawal) to the step's sums.
void SumInnerStep(const CellSolve& cell, const SoilColumn& c, const InnerStep& s, double baseflow, CellOutput& out) {
  const double f = cell.f;
  if (cell.set.flow.drains && c.drainLevel >= 1 && c.drainLevel < s.level)
    out.drainage += std::min(s.iteration.drainOutflow, c.Iflow[c.drainLevel]) * f;
  out.interflow += s.table.interflow * f;
  out.riverInfiltration += c.sumR * f;
  out.riverExfiltration += c.sumX * f;
  out.baseflow += (baseflow - s.base.withdrawal) * f;
  out.surfaceFlux = s.iteration.q0;
}

// The end of the cell: heat diagnostics, storage coefficient, the state
// and the snow pack written back.
void FinishCell(const CellSolve& cell, const SoilColumn& c, double startHeight, double lastThetaAtLevel,
                const TracerWater& tracerWater, CellState& state, CellOutput& out) {
  const SolveSettings& set = cell.set;
  const CellInput& in = cell.in;
  if (cell.solutes) FinishTracerOutputs(in.solutes, tracerWater, out.tracers);
  if (set.heat && in.freezing && state.temperature) {
    out.thawDepth = ThawDepth(c, in.freezing, in.lowerBoundaryTemperature);
    out.frozenSoil = FrozenSoilBelowTable(c, in.freezing, out.thawDepth, static_cast<int>(c.gwLevel));
    out.lowestLayerFrozen = LowestLayerFrozen(c, in.freezing);
  }
  if (set.storageCoefficient)
    out.storageCoefficient =
        StorageCoefficient(c, static_cast<int>(c.gwLevel), startHeight > c.gwDistance + c.z[0]);
  StoreCell(c, state);
  state.thetaAtLevel = lastThetaAtLevel;
  if (cell.pack) {
    SnowPackInput& pack = *cell.pack;
    out.snow.water = SnowWater(c);
    out.snow.totals = StoreSnowLayers(c, pack.stacks, pack.previousTotal, true);
    out.directflow += out.snow.excess;
    out.infiltrationExcess += out.snow.excess;
  }
}

}  // namespace

void SolveColumn(ColumnWorkspace& work, const SolveSettings& set, const CellInput& in, CellState& state,
                 CellOutput& out, RiverTableLink* river, ColumnEvents* events, int row, int column) {
  CellSolve cell(set, in);
  const soilentry& soil = cell.soil;
  const int n = soil.count;
  SoilColumn& c = work.Column(n);
  ColumnSnapshot* saved = set.dumpMode ? work.Snapshot(n) : nullptr;
  LoadCell(c, in, state);
  cell.heat = set.heat && set.heatSettings && in.heatCell && in.heatCell->soilFactors && state.temperature;
  // The snow pack joins the column only with heat transport, which gives its liquid shares.
  cell.pack = cell.heat && c.SnowLayers() > 0 ? in.snowPack : nullptr;
  c.snow = cell.pack ? cell.pack->type : nullptr;
  if (cell.pack) {
    LoadSnowLayers(c, cell.pack->stacks, true);
    StackSnowHeights(c);
  }
  cell.clay = ClayLayer(c, in.clayDepth);
  out.transpiration = work.Transpiration();
  std::fill(out.transpiration.begin(), out.transpiration.end(), 0.0);
  const double startHeight = c.gwDistance + c.z[0];

  // Heat steps from the heat set-up of the column (which also gives the
  // liquid shares the water steps see); without heat transport every water
  // step is a heat step.
  const HeatStepPlan plan = cell.heat ? HeatStepCount(c, *set.heatSettings, *in.heatCell) : HeatStepPlan{};
  InnerStepCarry carry;
  carry.upper = plan.upper;
  carry.lastThetaAtLevel = state.thetaAtLevel;
  const int nw = InnerStepCount(c, set.method, set.subStepSeconds, set.minDynamicStep, in.waterInput > 0.0);
  cell.steps = cell.heat ? CombineSteps(plan.steps, nw) : StepCounts{nw, nw, 1};
  cell.heatSeconds = set.subStepSeconds / cell.steps.heat;
  cell.dt = set.subStepSeconds / cell.steps.water;
  cell.f = cell.dt * kMmPerM;
  cell.perInnerStep = 1.0 / (set.subSteps * cell.steps.water);
  out.innerSteps = cell.steps.water;
  out.innerStepSeconds = cell.dt;

  cell.rules = InputRules{set.snowBypass, in.snowRunoffFraction, set.siltingUpStorage, in.maxPonding > 0.0};
  cell.external = set.flow.groundwaterFlow || set.externalTable;
  cell.exchange = set.flow.groundwaterFlow && set.river.interaction >= 1;
  cell.withdraws = set.flow.groundwaterFlow && set.river.interaction >= 2 && in.river.entry > 0 && river;

  // Tracers in the column: decay per inner step, outputs summed over them.
  cell.solutes = !in.solutes.empty();
  TracerWater tracerWater;
  const SoluteScratch scratch = cell.solutes ? PrepareSolutes(work, in, n, cell.steps.water, out) : SoluteScratch{};

  for (int step = 1; step <= cell.steps.water; ++step) {
    if (saved) SaveInnerStepStart(*saved, c, carry, out.transpiration, cell.pack);
    InnerStep s;
    s.input = DistributeStepInput(cell, work, c, state.ponding);
    s.qIn = s.input.qIn;

    // Infiltration through the macropores.
    if (in.macropores && c.top >= 0) {
      s.macropores = MacroporeInfiltration(c, s.qIn, cell.f);
      out.macropores += s.macropores;
    }

    s.deepest = RootUptakeStep(cell, work, c, carry, out);
    s.base = ApplyStepBaseflow(cell, c);
    carry.baseflow = s.base.baseflow;
    out.unservedBaseflow += s.base.result.unserved * cell.f;

    // The heat steps within this water step.
    if (cell.heat)
      for (int h = 0; h < cell.steps.heatPerWater; ++h)
        carry.upper = HeatStep(c, *set.heatSettings, *in.heatCell, cell.heatSeconds);

    // The snow levels before the iteration; what the soil cannot take is snow excess.
    const double snowExcess = cell.pack ? SnowStep(c, cell.pack->stacks, cell.pack->layers) : 0.0;

    s.iteration = PicardIteration(cell, c, river, s.deepest, s.qIn, carry.meanSuction);
    out.passes = s.iteration.passes;
    out.allPasses += s.iteration.passes;
    out.lastChange = s.iteration.change;

    if (cell.pack) SnowAfterIteration(cell, c, snowExcess, s.iteration.q0, out.snow);
    if (saved && events)
      CheckForDump(cell, work, c, *saved, state, carry, out.transpiration, *events, row, column, step);
    // The river water the cell took, or gave back where the layer
    // balance turned its infiltration negative, as "river_infiltration" books it.
    if (cell.withdraws) river->AddWithdrawal(in.river.entry, c.sumR * set.river.cellSize * set.river.cellSize);
    // An iteration of more than kLoggedPasses passes is reported.
    if (s.iteration.passes > kLoggedPasses && events)
      events->LongIteration(step, s.iteration.passes, s.iteration.change);

    s.level = static_cast<int>(c.gwLevel);
    s.table = WaterTableStep(cell, c, s.base, s.level, carry.baseflow, out);
    carry.lastThetaAtLevel = s.table.thetaAtLevel;
    SurfaceStep(cell, c, s, carry.baseflow, scratch, state.ponding, tracerWater, out);
    RootZoneAndProfile(soil, c, carry.rootDepth, out);
    SumInnerStep(cell, c, s, carry.baseflow, out);
    carry.previousInput = s.qIn;
  }

  FinishCell(cell, c, startHeight, carry.lastThetaAtLevel, tracerWater, state, out);
}

}  // namespace unsatzon
