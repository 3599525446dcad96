// One soil column advanced by one sub-step: the state is copied into the
// working column, the sub-step is split into inner steps, and each inner
// step runs the water input, macropores, root uptake, baseflow, the Picard
// iteration of the Richards equation, the water table and groundwater
// exchange, surface excess and ponding; the fluxes of the inner steps are
// summed into the cell's outputs and the state is written back.
//
// SolveColumn is a plain function of the cell's values: the driver
// (unsatzon_solve.cpp) gathers them from the grids, hands in the river table
// through RiverTableLink and receives the rare events (an iteration of more
// than 100 passes, a misbehaving column in dump mode) through ColumnEvents;
// nothing here touches a grid, a thread, a process or the log.
//
// Water balance of a cell over the sub-step (mm), closed by construction:
//   input + river infiltration = transpiration and evaporation
//     + direct runoff + interflow (drains included) + baseflow + exfiltration
//     + irrigation drawn from the groundwater
//     + change of the stored water (sum of theta * dz * 1000) + change of ponding
// within the iteration's tolerance (max_error times the column depth).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "unsatzon/boundaries.h"
#include "unsatzon/columnsnow.h"
#include "unsatzon/columnsolutes.h"
#include "unsatzon/heatcolumn.h"
#include "unsatzon/riverexchange.h"
#include "unsatzon/rootuptake.h"
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// The largest baseflow a column gives or takes (m/s, either way): beyond it
// the column check of the dump mode finds a defect, and a state read back
// holds no more.
inline constexpr double kBaseflowLimit = 10.0;

// Settings of the column solve, the same for every cell of a run.
struct SolveSettings {
  WaterFlowSettings flow;
  RiverSettings river;
  int method = 2;              // 2: one inner step; 3: inner steps from the layers' conductivity
  double minDynamicStep = 0;   // s, method 3
  double maxError = 1e-5;      // [unsatzon_tuning]
  double maxIterations = 100;
  int subSteps = 1;            // sub-steps per time step
  double subStepSeconds = 3600;
  bool externalTable = false;  // a coupled model sets the water table
  bool snowBypass = false;     // "snowstorage_solid" exists and the layered snow model is off
  bool siltingUpStorage = false;  // "SurfStorSiltingUp" exists
  bool storageCoefficient = false;  // "gw_storage_coeff_1" exists
  bool transpirationRatio = false;  // an irrigation table exists
  bool heat = false;                // heat transfer on: temperatures, thaw depth and frozen soil
  const HeatSettings* heatSettings = nullptr;  // with heat: [heat_transfer]
  bool dumpMode = false;
};

// One vegetation layer of a cell (1..V).
struct VegetationInput {
  bool transpires = false;  // its land-use code is not nodata
  RootParameters root;
  double landuseCode = 0;   // for the dump
  double potential = 0;     // "pot_transpiration" + v, mm per time step
  double coverage = 0;      // "vegetation_coverage_degree" + v
  double rootDepth = 0;     // "root_depth" + v (m)
};

// What the driver hands in for one cell and one sub-step.
struct CellInput {
  const soilentry* soil = nullptr;
  double soilCode = 0;
  std::span<const VegetationInput> vegetation;  // layers 1..V at indices 0..V-1
  double potentialEvaporation = 0;  // mm per time step
  double waterInput = 0;            // upper-boundary input, mm per time step
  double siltingUp = 0;             // "DirectRunoffSiltingUp", mm per time step (0 without it)
  double snowWaterEquivalent = 0;   // "snowstorage_solid" (mm)
  double snowRunoffFraction = 0;    // of the subbasin
  double baseflowReduction = 0;     // `QB-Red.Faktor` of the subbasin, mm per time step
  double kelsqlatReciprocal = 0;
  double baseflowRate = 0;          // with groundwater flow or an external table: the cell's "baseflow" (m/s)
  double maxPonding = 0;            // mm; <= 0 no ponding
  double drainDistance = 0;         // m; 0 without drains
  int drainLevel = 0;
  double clayDepth = 0;             // m; <= 0 no clay layer
  double interflowDensity = 0;
  bool permafrost = false;
  double thawDepth = 0;
  bool macropores = true;           // the lake rule and the snow pack let the macropores work
  // Irrigation from groundwater (mm per time step, its share in every inner
  // step): pumped at the water table with the baseflow, the layers giving
  // down to field capacity. What they cannot give comes from below the
  // column: the baseflow falls by it.
  double irrigationWithdrawal = 0;
  RiverCell river;                  // depth 0: no river
  std::span<SurfaceTracer> tracers;
  // Tracers moving through the column, in the order of tracers (empty: the
  // surface stores alone). Their values are levels 0..n (level 0 the surface
  // store, kept in tracers); decay is the factor per sub-step.
  std::span<SoluteTracer> solutes;
  double aquiferThickness = 0;       // m, "aquifer_thickness_1" (groundwater flow)
  const double* freezing = nullptr;  // heat: freezing temperature of soil layers 1..n of the soil type
  double lowerBoundaryTemperature = 0;
  double airReference = 0;           // heat, dump mode: n-factor times air temperature
  const HeatCell* heatCell = nullptr;  // heat: what the heat steps read; null: temperatures kept
  // Layered snow (with heat): the cell's snow pack on top of the column; null without.
  SnowPackInput* snowPack = nullptr;
};

// The cell's state: its stack profiles (levels 0..L) and water-table grids.
struct CellState {
  double* theta = nullptr;
  double* heads = nullptr;
  double* geodetic = nullptr;
  double* qDown = nullptr;
  double* temperature = nullptr;  // "Soil_Temperature_Stack", heat transfer only
  double gwLevel = 1;
  double gwDistance = 0;
  double thetaAtLevel = 0;
  double ponding = 0;
};

// The cell's outputs of the sub-step, mm unless said.
struct CellOutput {
  double directflow = 0, interflow = 0, drainage = 0, macropores = 0;
  double recharge = 0, percolation = 0, capillaryRise = 0;
  double infiltrationExcess = 0, infiltration = 0;
  double riverInfiltration = 0, riverExfiltration = 0;
  double evaporation = 0;  // soil evaporation ("real_evaporation")
  // Index 0: all vegetation layers and the soil evaporation; 1..V: each layer
  // ("real_transpiration" + v). Points into the thread's workspace.
  std::span<double> transpiration;
  // Served baseflow (positive out of the column), without the irrigation
  // withdrawal; below 0 where the layers could not give the withdrawal.
  double baseflow = 0;
  double unservedBaseflow = 0;  // baseflow out that no layer could give (mm)
  int innerSteps = 1;
  double sb1 = 0, meanSuction = 0, sb2 = 0, root = 0;  // of the last inner step
  double storageCoefficient = 0;
  double thawDepth = 0, frozenSoil = 0;  // heat transfer: "ThawDepthTMod", "frozenSoilInGroundwater"
  bool lowestLayerFrozen = false;
  double surfaceFlux = 0;  // flux through the surface node of the last inner step (m/s)
  double innerStepSeconds = 0;  // length of the inner steps (s)
  int passes = 0;          // Picard passes of the last inner step
  int allPasses = 0;       // Picard passes of all inner steps
  double lastChange = 0;   // largest change of a water content in its last pass
  // Per tracer of solutes: the outputs of the sub-step. Points into the thread's workspace.
  std::span<TracerOutput> tracers;
  SnowPackOutput snow;  // with a snow pack
};

// The state a dump keeps from the start of an inner step.
struct ColumnSnapshot {
  SoilColumn column;
  int rootLayers = 0;
  double meanSuction = 0;
  double inputRate = 0;
  double baseflow = 0;
  std::vector<double> transpiration;  // layers 0..V
  double surfaceTemperature = 0;      // heat transfer: the upper boundary temperature
  SnowLevelValues snow;               // a snow pack in the column: its levels
  explicit ColumnSnapshot(const SoilColumn& c) : column(c) {}
};

// What the checks after the iteration found (index: first layer; -9999 none).
struct Defects {
  int heat = -9999, theta = -9999, snow = -9999;
  bool baseflow = false;
  bool Any() const { return heat != -9999 || theta != -9999 || snow != -9999 || baseflow; }
};

// The heat values of a dump (heat transfer on).
struct HeatDump {
  double airTemperature = 0;           // "temperature" of the cell
  double surfaceTemperature = 0;       // upper boundary temperature after the inner step's heat steps
  double savedSurfaceTemperature = 0;  // the same at the start of the inner step
  double heatStepSeconds = 0;
  double heatSteps = 0;                // n_h of the sub-step
  int heatPerWater = 1;
};

// The snow values of a dump (a snow pack in the column).
struct SnowDump {
  const SnowLevelValues* now = nullptr;    // after the inner step's iteration and snow steps
  const SnowLevelValues* saved = nullptr;  // at the start of the inner step
  double upperIndex = 0;                   // of the saved column: S + 1 without snow
  // The cell's "snowstorage_solid", "snowstorage_liquid" and "snow_storage_total" (mm).
  double solidTotal = 0, liquidTotal = 0, total = 0;
};

// The dump's view of an inner step: cell, step, time and the values the
// binary file holds beside the arrays.
struct DumpContext {
  int row = 0, column = 0, innerStep = 0, innerSteps = 0;
  double dt = 0;
  double soilCode = 0;
  std::span<const VegetationInput> vegetation;
  double baseflow = 0;
  const ColumnSnapshot* saved = nullptr;
  std::span<const double> transpiration;  // layers 0..V, current
  const HeatDump* heat = nullptr;         // null without heat transfer
  const SnowDump* snow = nullptr;         // null without a snow pack in the column
};

// The driver's side of the rare events of a solve.
class ColumnEvents {
 public:
  virtual ~ColumnEvents() = default;
  // An inner step took more than 100 passes.
  virtual void LongIteration(int innerStep, int passes, double change) = 0;
  // A misbehaving column (dump mode): writes its files; returns whether the
  // defective values are set back (or throws to end the run).
  virtual bool Defect(const Defects& defects, const DumpContext& context, const SoilColumn& now) = 0;
};

// Water steps n_w and heat steps n_h of a sub-step (C4): a heat count above
// twice the water count becomes the next multiple of it, one between them
// raises the water count to it; heatPerWater heat steps run per water step.
struct StepCounts {
  int water = 1, heat = 1, heatPerWater = 1;
};
StepCounts CombineSteps(int heatSteps, int waterSteps);

// Inner water steps of a sub-step of dts seconds (C3): method 2 one; method
// 3 the sub-step over the shortest travel time dz / (Krel * ksat) of the
// layers from the top down to the one above the water-table layer (Krel of
// the current contents, its bound max(0.5, liquid share) once the heat
// set-up gave the shares, without input; 1 with), the travel time at least
// minStep.
int InnerStepCount(const SoilColumn& c, int method, double dts, double minStep, bool input);

struct Uptake {
  double transpiration = 0;  // m/s
  double evaporation = 0;    // m/s
  int deepest = 0;           // deepest evaporation layer (0: none)
};

// Takes the root uptake and soil evaporation that RootWaterUptake left in
// c.uptake and c.evaporation out of the water contents (roots: its root
// layers). A root layer at or above the water-table layer gives its own
// water, not below 0 (layer 1) or theta_res (deeper), its uptake lowered by
// what is put back; a root layer below it is served from the water-table
// layer downwards, each layer down to the field capacity of the layer where
// the search starts, the next one asked for the rest (every volume moved
// counts once). Then the evaporation of the root layers 1, 2, ... while it
// is positive, added to c.extraction[0] (the kernel's offer below the root
// layers is not taken).
Uptake TakeUptake(SoilColumn& c, int roots, double dt);

// Checks of dump mode after an inner step's iteration: baseflow beyond +-10,
// a water content below 0 or above saturation (+0.001), a missing snow layer
// under a wet one, temperatures beyond +-70 deg C or spikes against the
// saved profile (heat on). airReference: n-factor times air temperature.
Defects CheckColumn(const SoilColumn& c, const SoilColumn& saved, double baseflow, bool heat,
                    double airReference);
// Sets the defective values back (theta into 0..saturation, temperatures
// into -70..70 or the neighbours' range, baseflow to +-10).
void RepairColumn(SoilColumn& c, const SoilColumn& saved, const Defects& d, double& baseflow, bool heat,
                  double airReference);

// A thread's working memory of the column solve, made once per thread: a
// working column per soil layer count met (a snapshot beside it in dump
// mode) and the vegetation scratch of an inner step.
class ColumnWorkspace {
 public:
  ColumnWorkspace(int snowLayers, int vegetationLayers, bool dumpMode);
  // The working column of a soil type of that many layers.
  SoilColumn& Column(int soilLayers);
  ColumnSnapshot* Snapshot(int soilLayers);
  std::span<double> Transpiration() { return transpiration; }

  std::vector<double> potential, served;  // per vegetation layer 0..V, mm of the inner step
  std::vector<unsigned char> transpires;
  std::vector<VegetationInput> vegetation;  // the driver's: layers 1..V of the cell at 0..V-1
  HeatCell heat;                            // the driver's: the heat input of the cell
  SnowPackInput snowPack;                   // the driver's: the cell's layered snow
  // The driver's tracers of the cell (per tracer) and the entry copies of
  // their column values (levels 0..L per tracer).
  std::vector<SurfaceTracer> surfaceTracers;
  std::vector<SoluteTracer> solutes;
  std::vector<double> soluteEntry;
  std::vector<TracerOutput> tracerOutputs;
  std::vector<double> soluteScratch;        // the transport's work arrays, 3 x (n + 1)
  SnowLevelValues snowNow;                  // dump mode: the snow levels of a misbehaving column
  long long innerSteps = 0, passes = 0;     // the driver's counts of the columns solved here

 private:
  struct Slot {
    std::unique_ptr<SoilColumn> column;
    std::unique_ptr<ColumnSnapshot> snapshot;
  };
  std::vector<Slot> slots;  // by soil layer count
  std::vector<double> transpiration;
  int snowLayers = 0;
  bool dumpMode = false;
};

// Advances one cell by one sub-step in the workspace's column for its soil
// type. events may be null without dump mode; river null without a river
// table.
void SolveColumn(ColumnWorkspace& work, const SolveSettings& set, const CellInput& in, CellState& state,
                 CellOutput& out, RiverTableLink* river, ColumnEvents* events, int row, int column);

}  // namespace unsatzon
