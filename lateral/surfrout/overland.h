// Overland flow of one cell as plain functions: the steepest descent and its
// aspect, the split of the outflow among the eight neighbours, the
// Gauckler-Manning-Strickler velocity and flux per direction, and the
// Strickler coefficient of residue-covered soils, row crops and other land
// use. Directions: 1 north (row - 1), then clockwise to 8 north-west; arrays
// of per-direction values use indices 1..8.
#pragma once

namespace overland {

// Configuration of the velocity and roughness iterations and the inner step.
struct Settings {
  double maxErrorANL = 0;  // m
  int maxStepsANL = 0;
  double maxErrorVelocity = 0;  // m/s
  int maxStepsVelocity = 0;
  double minSubTimeStep = 0, maxSubTimeStep = 0;  // s
  double minDepthCropRoughness = 0;               // m
  double concentrationFactor = 1;
};

// Roughness parameters of one land use.
struct LanduseParams {
  int cultivation = 3;  // 1 residue-covered, 2 row crops, 3 other
  double K_ST = 10, C_WR = 1.5, distX = 0.3, distY = 0.3;
  double coeff1[3] = {0, 0, 0}, coeff2[3] = {0, 0, 0};
};

// A cell's land use for the current date.
struct CellLanduse {
  const LanduseParams* params = nullptr;
  double residueCover = 0.5;
  double stemDiameter = 0;  // m
};

inline constexpr int kRowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kColStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr bool IsDiagonal(int d) { return d % 2 == 0; }
inline constexpr int Opposite(int d) { return (d + 3) % 8 + 1; }
// The level of the neighbour in direction d that points back to the cell.
inline constexpr int Incoming(int d) { return Opposite(d); }

// The cell and its neighbourhood as the flow pass sees them.
struct Window {
  double level[9] = {};      // the cell (0) and its neighbours: elevation, plus depth for methods 3..5
  double dropLevel[9] = {};  // the neighbours' levels of the drop rule
  bool usable[9] = {};       // neighbour inside the raster with a zone value
  double elevation = 0;      // of the cell
  double cellSize = 0;
  bool interior = false;     // not on the border, all eight neighbours with a zone value above 0
  bool river = false;
};

struct Direction {
  double slope = 0;
  double aspect = 0;  // degrees clockwise from north
  int kind = 3;       // 1 river, 2 interior, 3 other
};

// Whether the drop rule finds a way out of the cell: a usable neighbour whose
// drop level lies more than the smallest drop below the cell's level. With
// the terrain's levels alone (flow-path methods 1 and 2) a cell without one
// keeps all the water it gets.
bool HasLowerNeighbour(const Window& w);

// Steepest descent of the window (kind 1 and 3 carry no slope or aspect).
Direction FlowDirection(const Window& w);

// Outflow shares weights[1..8] (sum 1 or all 0) of a non-river cell by the
// flow-path method 1..5; may turn kind 2 into 3. Returns the main direction
// (0 without outflow).
int FlowWeights(const Window& w, int method, int& kind, double slope, double aspect, double curvature,
                double* weights);

// Length of the inner steps of a sub-step of S seconds from the smallest
// crossing time: S / (trunc(S / courant) + 1) within [minStep, maxStep];
// minStep for a limit that is not a positive finite number.
double InnerStepLength(double S, double courant, double minStep, double maxStep);
// The inner step count K = trunc(S / step) + 1.
int InnerStepCount(double S, double step);
// The inner step of the next full recomputation of velocities and fluxes.
int NextRefreshStep(int current, int K, double S, double maxStep);

// Stem drag of row crops: drag coefficient, wake length A_NL, water-level
// factor and the resistance lambda_P of the stems.
struct StemDrag {
  double cW = 0, wakeLength = 0, delta = 0, lambda = 0;
};
double DragCoefficient(double stemReynolds, double highReynoldsDrag);
StemDrag RowCropDrag(const LanduseParams& p, double stemDiameter, double v, double h, double sqrtSlope,
                     const Settings& s);

// Strickler coefficient k for a flow of velocity v and depth h over the
// land use; sqrtSlope is the root of the slope.
double StricklerCoefficient(const CellLanduse& lu, double v, double h, double sqrtSlope, const Settings& s);

// Velocities velocity[1..8] (in: the previous ones, the start values of the
// iteration) and fluxes flux[1..8] (m3/s) of a cell with water depth depth
// (m); flux[0] receives their sum. criticalShear in N/m2.
void Velocities(const Window& w, int method, int kind, const double* weights, double depth, const CellLanduse& lu,
                double criticalShear, const Settings& s, double* velocity, double* flux);

// Number of the eight weights that moved by at most 0.01.
int StableWeightCount(const double* before, const double* after);

// Crossing time of the cell (cell size / velocity) over the directions whose
// weight exceeds 1e-4 and whose velocity exceeds 1e-5; 1e36 without any.
double CrossingTime(const double* weights, const double* velocity, double cellSize);

}  // namespace overland
