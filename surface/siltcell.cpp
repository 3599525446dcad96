/*
 * Takes one cell through one step: rain intensity, rain pause, energy per mm, disposition, kinetic
 * energy, infiltration capacity and the split of the water. BuiltInCell and
 * ExpressionProgram::Cell share the pause, the energy sum and the split, but differ in where
 * disposition, energy per mm and capacity come from. The new rain pause has to be known before the
 * kinetic energy, which it can reset. The previous pause and energy come in with CellInput and the
 * new ones leave in CellResult, for the caller to keep.
 */
#include "surface/siltcell.h"

#include <algorithm>
#include <cmath>

namespace siltingup {

namespace {

constexpr double kDryIntensity = 0.05;     // mm/h: at most this is no rain
constexpr double kMaxEnergyIntensity = 76.2;  // mm/h: from here on the energy per mm stays at its top
constexpr double kTopEnergyPerMm = 28.33;
constexpr double kEnergyAtOneMmPerHour = 11.89, kEnergyPerDecade = 8.73;
constexpr double kTillageDayTime = 0.3;    // days: the time since tillage on a tillage day
constexpr double kNoTillageMarker = -9997;  // days[0] below it: the land use has no tillage days

}  // namespace

double GeometricMeanDiameter(const GrainSizes& f) {
  // The logarithmic class means of sand, silt, clay and the four stone classes.
  return std::pow(10.0, 0.5 * (5.100385157531412 * f[0] + 2.1003620619491743 * f[1] - 1.0969100130080562 * f[2] +
                               7.100370545117563 * f[3] + 8.100370545117563 * f[4] + 9.100370545117563 * f[5] +
                               10.100370545117563 * f[6]));
}

SoilConstants MakeSoilConstants(const GrainSizes& f, const std::array<double, 11>& suPar, const Parameters& p) {
  SoilConstants s;
  s.sand = f[0];
  s.silt = f[1];
  s.clay = f[2];
  s.dg = GeometricMeanDiameter(f);
  // The products in the order of the formulas, so that every cell gets the
  // value it would get from them.
  s.finalRate = p.B * std::pow(s.dg, p.C) * std::pow(100 * s.sand, p.D);
  s.dispositionBase = p.E * std::pow(100 * s.sand, p.F) * std::pow(s.dg, p.G);
  for (std::size_t k = 0; k < s.parameters.size(); ++k) s.parameters[k] = suPar[k + 1];
  return s;
}

bool HasTillage(int count, const int* days) { return count > 0 && days && days[0] >= kNoTillageMarker; }

double TimeSinceTillage(int doy, int count, const int* d) {
  if (!HasTillage(count, d)) return 0;
  // With days 100 and 280, days[0] is -86: day 50 gives 136, day 200 gives 100 and day 280 gives
  // 0, which becomes 0.3. Tilled land must stay above 0, because Disposition and KineticEnergy
  // read 0 as no tillage.
  double t;
  if (doy >= d[count]) {
    t = doy - d[count];
  } else if (doy < d[1]) {
    t = doy - d[0];
  } else {
    int l = 2;
    while (l < count && doy >= d[l]) ++l;
    t = doy - d[l - 1];
  }
  return t <= 0 ? kTillageDayTime : t;
}

double NextRainPause(double pause, double intensity, double dt) {
  return intensity > kDryIntensity ? 0.0 : pause + dt / 1440.0;
}

double RainEnergyPerMm(double p) {
  if (p >= kMaxEnergyIntensity) return kTopEnergyPerMm;
  if (p > kDryIntensity) return kEnergyAtOneMmPerHour + kEnergyPerDecade * std::log10(p);
  return 0;
}

double Disposition(const SoilConstants& s, const Parameters& p, double tsbb) {
  return tsbb > 0 ? s.dispositionBase * std::pow(tsbb, p.H) : 0.0;
}

double KineticEnergy(double tsbb, double cover, double intensity, double energyPerMm, double dt, double previous,
                     double minRainPause, double rainPause) {
  if (!(tsbb > 0)) return 0;
  // Intensity times dt / 60 is the rain of the step in mm. With 5 mm in 60 minutes, 17.99 J/m2 per
  // mm and a cover of 0.4 the step adds about 54 J/m2.
  const double step = (1 - cover) * intensity * energyPerMm * dt / 60.0;
  // Once the pause reaches the minimum the earlier energy is dropped; a minimum of 0 therefore
  // never lets it add up.
  return minRainPause > rainPause ? step + previous : step;
}

double InfiltrationCapacity(double initialRate, double finalRate, double kineticEnergy, double disposition,
                            double dt) {
  // Moves from the initial to the final rate as energy times disposition grows: 65 and 5 mm/h with
  // a product of 1 give 27.07 mm/h, or 13.5 mm in 30 minutes.
  return ((initialRate - finalRate) * std::exp(-kineticEnergy * disposition) + finalRate) * dt / 60.0;
}

WaterSplit SplitWater(double input, double surfaceStorage, double capacity, bool tilled) {
  WaterSplit w;
  w.total = input + surfaceStorage;
  // The negated test also catches a capacity that is not a number. With input 12, storage 3 and
  // capacity 10 the total is 15, the runoff 5 and the infiltration 10; untilled land infiltrates
  // all 15.
  w.capacityBelowZero = tilled && !(capacity >= 0);
  const double v = capacity >= 0 ? capacity : 0.0;
  w.runoff = tilled ? w.total - std::min(w.total, v) : 0.0;
  w.infiltration = w.total - w.runoff;
  return w;
}

CellResult BuiltInCell(const CellInput& in, const SoilConstants& soil, const Parameters& p, double dt) {
  CellResult r;
  const double intensity = RainIntensity(in.input, dt);
  r.rainPause = NextRainPause(in.rainPause, intensity, dt);
  const double energyPerMm = RainEnergyPerMm(intensity);
  r.disposition = Disposition(soil, p, in.tsbb);
  r.kineticEnergy =
      KineticEnergy(in.tsbb, in.cover, intensity, energyPerMm, dt, in.kineticEnergy, in.minRainPause, r.rainPause);
  const double capacity = InfiltrationCapacity(p.A, soil.finalRate, r.kineticEnergy, r.disposition, dt);
  r.water = SplitWater(in.input, in.surfaceStorage, capacity, in.tilled);
  return r;
}

// ---------------------------------------------------------------- method 3

const std::vector<std::string>& ExpressionProgram::InputNames() {
  // The order must match the enum Input, whose values Cell uses as slot numbers.
  static const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                 "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
  return names;
}

ExpressionProgram::ExpressionProgram(const std::vector<std::string>& statements)
    : texts(statements), program(InputNames()) {
  // The statement count stands for "not found": without a text holding "V=" the first pass runs
  // all statements and the second none. The loop keeps the first match.
  secondPass = static_cast<int>(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    program.Add(texts[k]);
    if (secondPass == static_cast<int>(texts.size()) && texts[k].find("V=") != std::string::npos)
      secondPass = static_cast<int>(k);
  }
  // Z and W are resolved as of the end of the first pass and V after all statements, which is when
  // Cell reads them.
  slotZ = program.SlotAfter("Z", secondPass);
  slotW = program.SlotAfter("W", secondPass);
  slotV = program.SlotAfter("V", program.StatementCount());
}

ExpressionProgram::Workspace ExpressionProgram::MakeWorkspace() const {
  return Workspace{std::vector<double>(program.SlotCount(), 0.0), std::vector<double>(program.StackSize(), 0.0)};
}

bool ExpressionProgram::Cell(const CellInput& in, const SoilConstants& soil, double dt, Workspace& w,
                             CellResult& out, exprprogram::Failure& failure) const {
  double* slots = w.slots.data();
  const double intensity = RainIntensity(in.input, dt);
  for (std::size_t k = 0; k < soil.parameters.size(); ++k) slots[kA + k] = soil.parameters[k];
  slots[kK] = soil.dg;
  slots[kL] = soil.sand;
  slots[kM] = soil.clay;
  slots[kN] = soil.silt;
  slots[kO] = in.tsbb;
  slots[kP] = intensity;
  slots[kQ] = in.kineticEnergy;
  slots[kR] = dt;
  if (!program.Run(0, secondPass, slots, w.stack.data(), failure)) return false;
  out.disposition = Read(w, slotZ);
  out.rainPause = NextRainPause(in.rainPause, intensity, dt);
  out.kineticEnergy = KineticEnergy(in.tsbb, in.cover, intensity, Read(w, slotW), dt, in.kineticEnergy,
                                    in.minRainPause, out.rainPause);
  slots[kQ] = out.kineticEnergy;
  if (!program.Run(secondPass, program.StatementCount(), slots, w.stack.data(), failure)) return false;
  // V is taken as mm of the step and not scaled by dt, unlike the rates of the built-in formula.
  out.water = SplitWater(in.input, in.surfaceStorage, Read(w, slotV), in.tilled);
  return true;
}

// ---------------------------------------------------------------- tracers

double TracerInflow(double storage, double inputConcentration, double input, double surfaceStorage,
                    const TracerKind& t) {
  storage *= t.decay;
  if (!(input > 0)) return storage;
  if (!t.evaporating) return storage + input * inputConcentration;
  // An evaporating tracer is stored as a concentration, the others as a load. Storage 3 mm at 2
  // with 1 mm at 6 mixes to 3.
  const double volume = surfaceStorage + input;
  return volume == 0 ? 0.0 : (storage * surfaceStorage + inputConcentration * input) / volume;
}

TracerOutflow TracerRunoff(double storage, double total, double runoff, const TracerKind& t) {
  // The storage is already a concentration, so the runoff leaves with the same one and the storage
  // keeps it.
  if (t.evaporating) return {storage, storage};
  const double load = runoff + total > 0 ? std::min(total * t.maxConc, total * storage / (runoff + total)) : 0.0;
  return {storage - load, load / runoff};
}

}  // namespace siltingup
