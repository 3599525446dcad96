// The boundary rules of the soil column around the Richards iteration of an
// inner step: how the water reaching the surface is split among
// transpiration, ponding, a bypass over the snow pack and infiltration; how
// baseflow leaves (or enters) the column and moves the water table through
// the layers; how the surface excess becomes direct runoff and what stays
// ponded; and the per-cell diagnostics of the end of the cell (storage
// coefficient for the groundwater model, ratio of real to potential
// transpiration).
//
// Amounts are mm of the inner step, rates m/s, f = 1000 * dt converts a rate
// into mm. The column's water is conserved by these rules: every mm that
// reaches the surface is transpired, ponded, infiltrated or runs off, and the
// baseflow rate booked in "baseflow" is what the layers gave or took (the
// part that surfaces in a saturated column joins the direct runoff).
#pragma once

#include <span>

#include "app/units.h"
#include "unsatzon/soilcolumn.h"

namespace unsatzon {

// Saturation test of the water-table rules.
using units::kSaturatedShare;

// The surface part of one tracer in an inner step.
struct SurfaceTracer {
  double storage = 0;  // surface store (level 0 of its stack): an amount, or a concentration when evaporating
  double input = 0;    // concentration of the water input
  double decay = 1;    // factor per step of a radioactive tracer
  double maxConc = 0;  // `max_conc`
  bool radioactive = false;
  bool evaporating = false;
  double output = 0;   // direct-runoff output of the inner step
};

// Vegetation layers 1..count: what they may still transpire (mm, lowered by
// what surface water serves) and what they did (raised by it).
struct VegetationDemand {
  double* potential = nullptr;
  double* real = nullptr;
  const unsigned char* transpires = nullptr;  // 0: land-use code nodata
  int count = 0;
};

struct InputRules {
  bool snowBypass = false;        // "snowstorage_solid" exists and the layered snow model is off
  double snowRunoffFraction = 0;  // `SnowRunoff_fraction` of the subbasin
  bool siltingUpStorage = false;  // "SurfStorSiltingUp" exists
  bool ponding = false;           // the cell's "max_ponding_storage" > 0
};

struct DistributedInput {
  double qIn = 0;        // water input rate into the column (m/s)
  double bypass = 0;     // rate that bypasses the soil over the snow pack (m/s)
  double siltingUp = 0;  // silting-up runoff left for the direct runoff (mm)
};

// Splits the input P (mm) and the silting-up runoff D (mm) of an inner step.
// The bypass takes `SnowRunoff_fraction` of P while more than 10 mm of snow
// lie on the cell; without ponding D serves the vegetation layers in order
// when the silting-up storage exists (its rest infiltrates) and otherwise
// runs off; with ponding D and the bypass join the ponded water, which serves
// the vegetation layers and then infiltrates as a whole: ponding holds all
// the water at the surface. Tracers decay and take up the water's
// concentration at the surface.
DistributedInput DistributeInput(double P, double D, double snowWaterEquivalent, const InputRules& rules, double f,
                                 double& ponding, const VegetationDemand& vegetation,
                                 std::span<SurfaceTracer> tracers);

// Baseflow rate (m/s) of an inner step without groundwater flow or an
// external table: `QB-Red.Faktor` * exp(groundwater distance * reciprocal of
// `kelsqlat`) spread over the sub-steps and inner steps.
double BaseflowRate(double reductionFactor, double kelsqlatReciprocal, double gwDistance, int subSteps,
                    int innerSteps, double f);

struct BaseflowResult {
  double surplus = 0;   // s0: inflow from below that reached the surface (m/s)
  double unserved = 0;  // baseflow out that no layer could give (m/s), to come off "baseflow"
  int level = 1;        // k_gw: the layer holding the water table
  double thetaAtLevel = 0;
};

// Applies the baseflow rate QB (m/s, > 0 out of the column) to the layers of
// the water table: an inflow (QB < 0) fills the lowest unsaturated layers up
// to saturation, the rest surfaces; the water-table layer is then the lowest
// unsaturated one; an outflow takes each layer from there downwards to field
// capacity, the level following. Books the rate of every layer in c.Bw
// (c.Bw[0] the surfaced rate). Reads thetaMax as the saturated content and
// thetaFc.
BaseflowResult ApplyBaseflow(SoilColumn& c, double QB, double dt);

struct WaterTableUpdate {
  double interflow = 0;      // lateral outflow of the layers above the water-table layer (m/s)
  double snowLateral = 0;    // lateral outflow of the snow layers (m/s)
  double thetaAtLevel = 0;   // "Theta_in_GWLEVEL"
  double height = 0;         // water-table height (m)
};

// The water table after the iteration: the content of the water-table layer
// falls by its net outflow of the inner step (not below field capacity), and
// the table stands at the surface (layer 1 saturated), at the layer's top
// (within 0.0001 of saturation), within the layer in proportion to the
// water above field capacity, or at its bottom.
WaterTableUpdate UpdateWaterTable(const SoilColumn& c, int level, double thetaAtLevel, double dt, bool groundwaterFlow);

struct SurfaceExcessResult {
  double excess = 0;        // E (mm), "infiltration_excess"
  double infiltration = 0;  // mm, "total_infiltration"
};

// Surface excess after the iteration: what reached the surface and did not
// enter the column (the flux q0 through the surface node, negative into the
// soil; water that the column pushed up through it runs off too). With
// ponding the ponded water P less the macropore infiltration M counts as
// held. With snow layers in the column the input is what entered the snow.
SurfaceExcessResult SurfaceExcess(double qIn, double q0, double bypass, double f, bool ponding, double P,
                                  double M, bool snowLayers);

// Splits each tracer's surface store by the direct runoff d (m/s): an
// evaporating tracer's output is its surface value; any other gives first
// the share that infiltrates with -q0, then the runoff's share, both at most
// `max_conc` times the water moved. When the solute transport of the column
// has already taken the infiltrating share (infiltrated), only the runoff's
// share is taken.
void SplitSurfaceTracers(double d, double q0, double f, std::span<SurfaceTracer> tracers, bool infiltrated = false);

// Adds the silting-up runoff D (mm) to the direct runoff d (m/s) and returns
// the new rate; its tracers carry the input concentration (D * input of an
// amount tracer; an evaporating tracer's output mixed by the amounts d * f
// and D).
double AddSiltingUpRunoff(double d, double D, double f, std::span<SurfaceTracer> tracers);

// Ponding limit: the water left on the surface, W = (s0 + qIn + q0) * f, is
// held up to maxPonding; the rest runs off and is returned as the direct
// runoff rate (0 when all is held). P receives what stays ponded. The runoff
// replaces the outputs of SplitSurfaceTracers, which go back to the stores
// first.
double LimitPonding(double s0, double qIn, double q0, double f, double maxPonding, double& P,
                    std::span<SurfaceTracer> tracers);

// Storage coefficient of the groundwater model for the water-table layer:
// the drainable pore space (to field capacity when the table fell, else to
// the current content), at least 0.01.
double StorageCoefficient(const SoilColumn& c, int level, bool tableFell);

// Ratio of real to potential transpiration, summed over the V vegetation
// layers: 1 when the root zone is at or above the upper threshold, without
// vegetation layers or without potential transpiration.
inline double TranspirationRatio(double sb1, double sbHigh, int layers, double real, double potential) {
  return sb1 < sbHigh && layers > 0 && potential > 0.0 ? real / potential : 1.0;
}

}  // namespace unsatzon
