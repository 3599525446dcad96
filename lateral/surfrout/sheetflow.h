// Surface water as a diffusive sheet (flow-path method 6), one cell at a
// time as plain functions: the face conductances from the Strickler
// coefficient and the depth, the effective level of a neighbour, the
// implicit level of a cell from its four edge neighbours, and the face
// fluxes and velocities of the solved levels. Faces and their arrays are
// ordered north, east, south, west (stack levels 1, 3, 5, 7).
#pragma once

#include <array>

namespace sheetflow {

enum Face : int { kNorth = 0, kEast = 1, kSouth = 2, kWest = 3 };
using Four = std::array<double, 4>;

// The cell or a neighbour as the conductances see it. `counts` is false for
// a neighbour outside the raster, with a nodata zone or, with switch 3, in
// another subbasin.
struct ConductanceSide {
  bool counts = false;
  bool river = false;
  double k = 0;      // Strickler coefficient
  double depth = 0;  // level - terrain, m
  double level = 0;  // absolute water level, m
};

// K = k * depth, or k alone for a river cell.
inline double SideValue(const ConductanceSide& s) { return s.river ? s.k : s.k * s.depth; }

// Harmonic mean 2ab / (a + b); 0 when the denominator is not above 0.
inline double HarmonicMean(double a, double b) { return a + b > 0 ? 2 * a * b / (a + b) : 0.0; }

struct Conductances {
  double east = 0, south = 0;
};

// The conductances of the east and south faces of a cell. A dry cell takes
// the value of a higher wet east neighbour; a dry neighbour takes the cell's
// value when the cell's level lies above its own.
Conductances FaceConductances(const ConductanceSide& self, const ConductanceSide& east,
                              const ConductanceSide& south);

// A neighbour as the level balance sees it.
struct Neighbour {
  bool present = false;  // inside the raster, with a zone value, not cut off by switch 3
  bool river = false;
  double level = 0;
  double terrain = 0;
};

// The level the cell (level H, terrain z) balances against on one face: H
// without a neighbour, z toward a river cell, the neighbour's depth on top
// of H when the neighbour's terrain is above H, else max(z, neighbour level).
inline double EffectiveLevel(double H, double z, const Neighbour& n) {
  if (!n.present) return H;
  if (n.river) return z;
  if (n.terrain > H) return H + (n.level - n.terrain);
  return z > n.level ? z : n.level;
}

// What the level balance of one cell works with.
struct Stencil {
  double level = 0;     // H before the update
  double levelOld = 0;  // at the start of the inner step
  double terrain = 0;
  double dx = 0, dy = 0, dt = 0;
  Four weight{};  // face weights (conductance scaled by the cell's side ratio)
  Four L{};       // effective neighbour levels
};

// The implicit level and its parts (the parts fill the dump file).
struct LevelUpdate {
  double level = 0;
  double weightSum = 0, weightedLevelSum = 0, denominator = 0;
};

// H = (A/dt Hold + sum w L) / (A/dt + sum w); the terrain when the
// denominator is 0.
inline LevelUpdate SolveLevel(const Stencil& s) {
  LevelUpdate u;
  const double storage = s.dx * s.dy / s.dt;
  for (int f = 0; f < 4; ++f) {
    u.weightSum += s.weight[f];
    u.weightedLevelSum += s.weight[f] * s.L[f];
  }
  u.denominator = storage + u.weightSum;
  u.level = u.denominator == 0 ? s.terrain : (storage * s.levelOld + u.weightedLevelSum) / u.denominator;
  return u;
}

struct FaceFlows {
  Four flux{};      // m3/s: north and south positive southward, east and west positive eastward
  Four velocity{};  // m/s
  double fluxMagnitude = 0, velocityMagnitude = 0;
};

// Face fluxes and velocities of a cell from its solved level; neighbourDepth
// is the depth of each neighbour that counts for the mean face depth (0 for
// a river neighbour or one whose level is below the cell's terrain).
FaceFlows FaceFluxes(const Stencil& s, const std::array<bool, 4>& present, const Four& neighbourDepth);

// Magnitude of the per-face values q (north, east, south, west) of an active
// cell: the means of the two axes.
double MeanMagnitude(const Four& q);
// Of a river cell, from the neighbours' facing values: the sums.
double SumMagnitude(const Four& q);

}  // namespace sheetflow
