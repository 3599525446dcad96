// The physics of the TOPMODEL soil model as plain functions of their inputs:
// one cell of the step (root zone, macropores, unsaturated zone, interflow
// store, drainage), the slope-stability index of a cell, and the storages of
// one subbasin (direct-runoff store, saturated zone, delayed baseflow). They
// allocate nothing, log nothing and look nothing up; bodenmodellklasse
// (topmodel/bodenmod.h) drives them.
//
// Depths are mm per cell (stores) or mm per time step (fluxes); dt is the time
// step in minutes.
#pragma once

namespace topmodel {

// The parameters of one subbasin after their conversion at set-up.
struct SubbasinParameters {
  double m = 0;       // recession parameter, mm
  double Tkorr = 0;   // transmissivity scaling of the saturated zone
  double Kkorr = 0;   // transmissivity scaling of the unsaturated zone
  double kQD = 0;     // storage constant of direct runoff, minutes
  double SHmax = 0;   // maximum interflow storage, mm
  double kQI = 0;     // retention factor of the interflow store per step, exp(-dt/k)
  double kQBB = 0;    // storage constant of delayed baseflow, minutes
  double alpha = 0;   // delayed-baseflow generation, mm per step
  double QBBini = 0;  // start content of the delayed-baseflow store, mm
  double SUZini = 0;  // start content of the interflow store, mm
  double SDini = 0;   // start saturation deficit, share of the available soil moisture
  double Pgrenz = 0;  // water input above which macropores drain to the unsaturated zone, mm per step
  double Rrueck = 0;  // reinfiltrating fraction; also scales the root-zone deficit
  double QDsnow = 0;  // share of the water input that runs off directly under snow
};

// ---- conversions made once at set-up ----

// A storage constant given in hours, in minutes; below 0.001 h one hour.
double StorageConstantMinutes(double hours);
// The share a linear store keeps per step of dt minutes: exp(-dt/k).
double RetentionFactor(double dt, double kMinutes);
// The macropore threshold given for an hour, for a step of dt minutes.
double MacroporeThreshold(double perHour, double dt);
// Baseflow of the saturated zone at zero deficit, mm per step, from the mean
// topographic index lambda; 0 without transmissivity or without lambda
// (lambda is the missing value when the subbasin has no weight).
double BaseflowAtZeroDeficit(double dt, double Tkorr, double lambda, double missing);

// ---- one cell ----

// The grids of the cell the step reads and changes.
struct CellState {
  double SB = 0;     // relative soil storage (0..1 of nFK)
  double SD = 0;     // saturation deficit, mm
  double SUZ = 0;    // unsaturated (drainage) zone storage, mm
  double SIF = 0;    // interflow storage, mm
  double SBia = 1;   // relative filling of the inactive field capacity
  double nFKia = 0;  // inactive field capacity, mm
  double SSP = 0;    // saturated share of the root zone
  double SBold = 0;  // SB after the water input of the previous step
};

// What the cell reads without changing.
struct CellInput {
  double nFK = 0;        // available soil moisture, mm; not above 0 (or nodata): the cell has no soil store
  double K = 0;          // conductivity, mm per step
  double rootDepth = 0;  // deepest valid root depth, m
  double porosity = 0;   // drainable porosity of the soil type
  bool hasSnow = false;  // a solid snow storage grid exists
  double snow = 0;       // solid snow storage, mm
  double infex = 0;      // infiltration excess of the infiltration model, mm
};

// What leaves the cell's stores in the step.
struct CellResult {
  double input = 0;            // the water input after the snow share (written back to its grid)
  double directRunoff = 0;     // into the flow-time queue, mm
  double interflow = 0;        // out of the interflow store, mm
  double drainage = 0;         // from the unsaturated to the saturated zone, mm
  double delayedBaseflow = 0;  // into the delayed-baseflow store (delayed flag only), mm
  double capillaryFlow = 0;    // the last capillary flow computed (for the fault report)
  double newSaturatedShare = 0;
  bool capillaryFault = false;  // the saturated share grew from 1: the step cannot go on
};

// One cell of the step: the local deficit SD = deficit (SDmean of the
// subbasin minus the cell's topographic offset) and the water input V. A cell
// without soil store (nFK not above 0) keeps SB at 1 and passes its input to
// the unsaturated zone. With capillaryFault set the state is left half-done.
CellResult SoilCell(const SubbasinParameters& p, double deficit, double V, const CellInput& in, CellState& s,
                    bool delayedBaseflow);

// The cell of a glacier or lake: saturated, without stores.
void SaturatedCell(CellState& s);

// The slope-stability index of a cell (soil depth D in m, wet density rho,
// slope in degrees, friction angle phi in radians, cohesions, the deficit SD
// in mm and the drainable porosity); -1 where it is not defined (no depth, no
// density, a flat or vertical slope).
double SlopeStabilityIndex(double D, double rho, double slopeDegrees, double phi, double rootCohesion,
                           double soilCohesion, double SD, double porosity);

// ---- one subbasin ----

// The per-subbasin state the step carries and reports.
struct SubbasinState {
  double SDmean = 0;  // mean saturation deficit, mm
  double cellMeanDeficit = 0;  // mean of the cells' deficits of the step, before its update of SDmean, mm
  double QB = 0;      // saturated-zone baseflow, mm per step
  double QD = 0;      // content and outflow of the direct-runoff store, mm
  double QDin = 0;    // inflow of the direct-runoff store, mm per step
  double QI = 0;      // interflow, mm per step
  double QSUZ = 0;    // drainage into the saturated zone, mm per step
  double QBB = 0;     // delayed-baseflow store, mm
  double QBBin = 0;   // its inflow, mm per step
};

// The means of the cell loop over a subbasin (value sums over weight sums).
struct SubbasinMeans {
  bool weighted = false;  // the subbasin has weight: without it the means below keep their last values
  double QDin = 0;        // direct runoff released at the outlet (zone 1 of the queue), always taken
  double QI = 0;
  double QSUZ = 0;
  double SD = 0;          // mean local deficit after the capillary moves
  double QBBin = 0;
};

// The storages of one subbasin at the end of the step; returns the total
// runoff Qg (for a glacier subbasin the given Qg, which the glacier model wrote).
double SubbasinStep(const SubbasinParameters& p, double QB0, const SubbasinMeans& means, double dt,
                    bool delayedBaseflow, bool glacier, double Qg, SubbasinState& s);

}  // namespace topmodel
