// The silting-up of one cell in one step, as plain functions of their inputs
// (no grids, no logging): the time since the last soil tillage, the rain
// pause, the kinetic energy of the rain, the disposition to silting-up, the
// infiltration capacity of the step and the split of the water at the
// surface into what may infiltrate and direct runoff; the dissolved tracers
// of that water. Methods 1 and 2 use the built-in formula, method 3 the
// compiled statements of the control file (surface/exprprogram.h).
//
// Units: water in mm per step, intensities in mm/h, times in days, the step
// dt in minutes, kinetic energy in J/m2, the disposition in m2/J.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "surface/exprprogram.h"

namespace siltingup {

// Parameters of the built-in formula: A the initial infiltration rate I_0
// (mm/h), B to D the final rate I_inf, E to H the disposition C_v.
struct Parameters {
  double A = 65, B = 12.2, C = 0.52, D = -0.64, E = 0.013, F = -1.03, G = 0.7, H = -0.19;
};

// Grain-size fractions of a soil type: sand, silt, clay, stones1 .. stones4.
using GrainSizes = std::array<double, 7>;

// What a soil type gives every cell of it, computed once.
struct SoilConstants {
  double sand = 0, silt = 0, clay = 0;
  double dg = 0;               // geometric mean grain diameter
  double finalRate = 0;        // I_inf = B dg^C (100 sand)^D, mm/h
  double dispositionBase = 0;  // E (100 sand)^F dg^G
  std::array<double, 10> parameters{};  // SU_PAR01 .. SU_PAR10
};

double GeometricMeanDiameter(const GrainSizes& fractions);
// suPar: SU_PAR00 .. SU_PAR10 of the soil table.
SoilConstants MakeSoilConstants(const GrainSizes& fractions, const std::array<double, 11>& suPar,
                                const Parameters& p);

// Days since the last tillage on day of year doy; days[1..count] ascending,
// days[0] the last one of the year before (days[count] - 366). 0 without
// tillage days, 0.3 on a tillage day.
double TimeSinceTillage(int doy, int count, const int* days);
bool HasTillage(int count, const int* days);

// Rain intensity (mm/h) of an input of one step.
inline double RainIntensity(double input, double dt) { return input / (dt / 60.0); }
// A step with more than 0.05 mm/h ends the rain pause; any other step lengthens it.
double NextRainPause(double pause, double intensity, double dt);
// Kinetic energy per mm of rain (J/m2 per mm) at an intensity (Wischmeier and Smith).
double RainEnergyPerMm(double intensity);
// C_v at a time since tillage; 0 without tillage.
double Disposition(const SoilConstants& s, const Parameters& p, double tsbb);
// The kinetic energy since the rain pause last reached the subbasin's minimum.
double KineticEnergy(double tsbb, double cover, double intensity, double energyPerMm, double dt, double previous,
                     double minRainPause, double rainPause);
// The infiltration capacity of the step (mm) from the initial and final rates.
double InfiltrationCapacity(double initialRate, double finalRate, double kineticEnergy, double disposition,
                            double dt);

// The water of a step at the surface: the total, the part that runs off and
// the part left to infiltrate. Only tilled land silts up. A capacity below 0
// (or not a number) counts as 0, so the runoff never exceeds the total.
struct WaterSplit {
  double total = 0, runoff = 0, infiltration = 0;
  bool capacityBelowZero = false;
};
WaterSplit SplitWater(double input, double surfaceStorage, double capacity, bool tilled);

// One cell's inputs and what the step makes of them.
struct CellInput {
  double input = 0;           // water reaching the soil, mm
  double surfaceStorage = 0;  // "SurfStorSiltingUp" at the start of the step
  double kineticEnergy = 0;   // of the previous step
  double rainPause = 0;       // of the previous step, days
  double cover = 0;           // residue and vegetation cover, 0 .. 1
  double tsbb = 0;            // time since tillage, days
  double minRainPause = 0;    // of the cell's subbasin, days
  bool tilled = false;        // the land use has tillage days
};
struct CellResult {
  double disposition = 0, rainPause = 0, kineticEnergy = 0;
  WaterSplit water;
};

// Methods 1 and 2.
CellResult BuiltInCell(const CellInput& in, const SoilConstants& soil, const Parameters& p, double dt);

// The statements of method 3, compiled once. The first pass runs the
// statements before the first one whose text holds "V="; then the model reads
// Z (the disposition) and W (the energy per mm of rain), computes the kinetic energy with W, hands it to the
// statements as Q and runs the second pass, after which it reads V.
class ExpressionProgram {
 public:
  // Input slots: A..J the soil's SU_PAR01..10, K dg, L sand, M clay, N silt,
  // O the time since tillage, P the rain intensity, Q the kinetic energy
  // (previous, then new), R the step in minutes.
  enum Input { kA = 0, kK = 10, kL, kM, kN, kO, kP, kQ, kR, kInputCount };
  static const std::vector<std::string>& InputNames();

  explicit ExpressionProgram(const std::vector<std::string>& statements = {});
  const std::vector<std::string>& Statements() const { return texts; }
  int FirstPassEnd() const { return secondPass; }
  const exprprogram& Program() const { return program; }

  // Slots and value stack of one thread.
  struct Workspace {
    std::vector<double> slots, stack;
  };
  Workspace MakeWorkspace() const;

  // Method 3 for one cell; false when a statement fails (failure set).
  bool Cell(const CellInput& in, const SoilConstants& soil, double dt, Workspace& w, CellResult& out,
            exprprogram::Failure& failure) const;

 private:
  double Read(const Workspace& w, int slot) const { return slot >= 0 ? w.slots[static_cast<std::size_t>(slot)] : 0.0; }

  std::vector<std::string> texts;
  exprprogram program;
  int secondPass = 0;
  // Slots read back (-1: the statements leave the name undefined, which reads as 0).
  int slotZ = -1, slotW = -1, slotV = -1;
};

// ---------------------------------------------------------------- tracers

struct TracerKind {
  bool evaporating = false;
  double decay = 1;      // factor per step (1: no decay)
  double maxConc = 0;
};
// The storage after decay and the inflow of input (with its concentration)
// onto the surface storage of the step.
double TracerInflow(double storage, double inputConcentration, double input, double surfaceStorage,
                    const TracerKind& t);
// The storage and the concentration of the runoff when water runs off (runoff > 0).
struct TracerOutflow {
  double storage = 0, concentration = 0;
};
TracerOutflow TracerRunoff(double storage, double total, double runoff, const TracerKind& t);

}  // namespace siltingup
