// Numerics of the groundwater model as plain functions of their inputs: the
// leakage between layers, the transmissivities of cells and faces, the
// coefficients and the row sweep of the point iteration (method 1), the
// tridiagonal solve of a grid row (method 2), the oscillation test, the Darcy
// fluxes, the balance of a cell and the upwind mixing of tracers. None of them
// allocates in its loop, looks anything up by name, logs or talks to other
// processes; the model (gwflow*.cpp) loops, exchanges and logs.
//
// Units: heads, tops and thicknesses in m, conductivities in m/s,
// transmissivities in m2/s, cell sizes in m, areas in m2, times in s, fluxes
// per unit area in m/s, volumes in m3.
#pragma once

#include <vector>

namespace gwkernel {

// A head more than this above the top of its layer counts as confined (m).
inline constexpr double kConfinedMargin = 0.01;

// The flow from layer l+1 into layer l per unit area (m/s), from the heads of
// the two layers and the top of the lower one: the head difference clamped
// to -1..1 m times the leakage coefficient (1/s). A lower layer whose head is
// below its own top and not above the upper head drains into the upper layer
// only as far as its top reaches.
double Leakage(double hUpper, double hLower, double topLower, double kolmation);

// Which frozen-soil value reduces the saturated thickness of layer 1.
enum class FrozenSource { kNone, kFrozenDepth, kPermafrostThaw };

// The saturated thickness of a layer-1 cell with the frozen-soil reduction:
// with a frozen depth F, max(0, b - F * scaling); with a permafrost thaw depth
// P, -P where that is smaller than b. A value at or below nodata reduces
// nothing.
double ReducedThickness(double b, FrozenSource source, double value, double scaling, double nodata);

// The transmissivity of one cell towards a face: 0 for a glaciated cell and
// where thickness, top or head are missing; k * b when the head lies more
// than kConfinedMargin above the top, else k * (h - top + bReduced).
double CellTransmissivity(double k, double h, double top, double b, double bReduced, double glacier,
                          double nodata);

// One side of a face: its cell transmissivity, head, conductivity and
// (clamped) glacier fraction.
struct FaceSide {
  double transmissivity = 0;
  double head = 0;
  double conductivity = 0;
  double glacier = 0;
};

// The face transmissivity between a cell and its neighbour in the next column
// (or row): the dry-cell rules, then the harmonic mean 2YZ/(Y+Z). A neighbour
// that takes no part (outside the raster or the basin, glaciated, or across a
// zone border with zone borders closed) contributes 0 and is never wetted.
double FaceTransmissivity(const FaceSide& cell, const FaceSide& neighbour, bool neighbourTakesPart);

// ---------------------------------------------------------------- method 1

// One cell of the point iteration, with every term that stays fixed during the
// sweeps of a sub-step folded in: the new head is
//   rhs + north*h(N) + south*h(S) + east*h(E) + west*h(W),
// the time-weighted implicit balance
//   Se*A*(h - h0)/dt = sum C*[alpha*(h(N) - h) + (1 - alpha)*(h0(N) - h0)] + A*source.
// errorScale is 1, or 0.2 for a confined cell (h0 at or above the top); 0
// marks a cell the sweep leaves as it is.
struct SorCell {
  double rhs = 0, north = 0, south = 0, east = 0, west = 0;
  double errorScale = 0;
};

struct SorCellInput {
  double h0 = 0;                                      // start head of the cell
  double h0North = 0, h0South = 0, h0East = 0, h0West = 0;  // neighbours' start heads (any finite value where C is 0)
  double cNorth = 0, cSouth = 0, cEast = 0, cWest = 0;      // conductances, m2/s (0 where there is no neighbour)
  double area = 0;                                    // m2
  double storage = 0;                                 // Se
  double source = 0;                                  // leakage balance plus fixed inflow, m/s
  double dt = 0;                                      // s
  double alpha = 1;                                   // time weight of the new neighbour heads
  bool confined = false;                              // h0 at or above the top
};

// The coefficients of one cell. False, with the cell marked as left alone,
// when the storage is not positive or the denominator A*Se/dt + alpha*sum C is
// not positive: the head then stays.
bool MakeSorCell(const SorCellInput& in, SorCell& out);

// What a sweep found: the largest scaled change and the sums of the adaptive
// relaxation factors.
struct SweepStats {
  double maxError = 0;
  double omegaSum = 0;
  long omegaCount = 0;

  void Add(const SweepStats& other);
};

// One Gauss-Seidel sweep along columns first..last of a row, in place: the
// west neighbour is the value just updated, the east one the value before the
// sweep; north and south are the neighbour rows, which the caller does not
// change during the row's update. omega > 0: fixed relaxation (exactly the new value for 1);
// otherwise the adaptive factor per cell from the previous change, with hit
// the head before the last update. h needs columns first-1..last+1.
void SorRow(const SorCell* cells, const double* north, const double* south, double* h, double* hit, int first,
            int last, double omega, SweepStats& stats);

// ---------------------------------------------------------------- method 2

// One grid row i of a layer for the row-wise solve; every pointer is a row
// indexed by column (0..ncols+1 for h, 0..ncols for the others). Rows that do
// not exist (north of row 1, south of the last row) are null.
struct RowCells {
  const double* zone = nullptr;
  const double* glacier = nullptr;  // clamped fractions; null: none
  const double* hfix = nullptr;
  const double* qfix = nullptr;
  const double* storage = nullptr;
  const double* tx = nullptr;       // Tx(i, j): face towards column j+1
  const double* tyNorth = nullptr;  // Ty(i-1, j)
  const double* ty = nullptr;       // Ty(i, j): face towards row i+1
  const double* h0North = nullptr;
  const double* h0 = nullptr;
  const double* h0South = nullptr;
  const double* dx = nullptr;
  const double* dyNorth = nullptr;
  const double* dy = nullptr;
  const double* dySouth = nullptr;
  double* h = nullptr;
  int ncols = 0;
  double nodata = -9999;
  double dt = 0;
  bool zoneBorders = false;  // module switch 3: no exchange between zones
};

// What the row solve does with a cell.
enum class RowCellKind {
  kOutside,   // not in the basin: never touched
  kGlacier,   // fully glaciated: its fixed head, else the inflow of an isolated cell
  kFixed,     // fixed head
  kDry,       // no storage (S not positive): the head stays
  kIsolated,  // no face conducts: rises by qfix*dt/S
  kRun,       // solved with its neighbours along the row
};
RowCellKind ClassifyRowCell(const RowCells& row, int column);

// True when cell `column` + 1 continues the run that contains cell `column`.
bool RunContinues(const RowCells& row, int column);

// The Thomas state of a run after its last cell in a segment of the row.
struct RowCarry {
  bool open = false;  // the run goes on into the next segment
  double c = 0, d = 0;
};

// Tridiagonal solve of one row, implicit along the row and explicit across
// rows (start heads of the neighbour rows), one segment of columns at a time
// so that a row shared by processes is solved exactly as a whole row:
//   Forward(row, first, last, fromLeft, goesOn) solves the cells first..last;
//   a run that came in from the left (fromLeft->open) takes its elimination
//   state; when goesOn says that the last run continues into last+1, its
//   forward state is returned (open) and Back(h of last+1) ends it.
// LeftHead() is the new head of cell `first` for the segment to the left
// when the run came in from there. The work arrays are sized once.
class RowSolver {
 public:
  void Resize(int ncols);
  RowCarry Forward(const RowCells& row, int first, int last, const RowCarry* fromLeft, bool goesOn);
  void Back(const RowCells& row, double hNext);
  double LeftHead() const { return leftHead; }
  double MaxChange() const { return maxChange; }

 private:
  void Eliminate(const RowCells& row, int k, bool runStart, bool runEnd);
  void Substitute(const RowCells& row, int runEnd, double hNext);

  std::vector<double> cPrime, dPrime, previous;
  int runStart = -1;      // first cell of the open run in this segment
  bool fromLeftRun = false;  // the open run came in from the segment to the left
  int segmentFirst = 0, segmentLast = 0;
  double leftHead = 0;
  double maxChange = 0;
};

// ---------------------------------------------------------------- after the solve

// A cell oscillates when its head rose (or fell) by more than e in the
// previous sub-step and fell (or rose) by more than e in this one.
inline bool Oscillates(double previousChange, double change, double e) {
  return (previousChange > e && change < -e) || (previousChange < -e && change > e);
}

// The Darcy flux from a cell towards its neighbour (m/s) with the cell's own
// conductivity k over the distance d.
inline double DarcyFlux(double h, double hNeighbour, double k, double d) { return (h - hNeighbour) * k / d; }

// The volume that crosses a face into a cell over dt (m3): the head
// difference over the distance d times the face transmissivity T and the face
// width w.
inline double FaceVolume(double hNeighbour, double h, double d, double transmissivity, double width, double dt) {
  return (hNeighbour - h) / d * transmissivity * width * dt;
}

// The water stored in a cell's layer at the start of the sub-step (m3): the
// full thickness when the start head reaches the top, else down from the
// start head; never negative. The storage coefficient is layer 1's.
inline double StoredVolume(double h0, double top, double b, double s1, double area) {
  const double saturated = h0 >= top ? b : b + h0 - top;
  return area * s1 * (saturated > 0 ? saturated : 0.0);
}

// The volumes of one cell's layer over a sub-step (m3, positive into the
// cell) with the fluxes that say which way each face flows (m/s, positive
// towards higher columns and rows; nodata where no water crosses) and the
// leakages from below into this layer and into the layer above (m/s).
struct CellVolumes {
  double stored = 0;  // Y
  double east = 0, south = 0, west = 0, north = 0, above = 0, below = 0;
  double flowEast = 0, flowSouth = 0, flowWest = 0, flowNorth = 0;
  double leakageAbove = 0, leakageBelow = 0;
  double Inflow() const { return east + south + west + north + above + below; }  // W - Y
  double Total() const { return stored + Inflow(); }                              // W
};

// The tracer values of a cell and of its neighbours in the same layer and in
// the layers above and below.
struct CellValues {
  double own = 0, east = 0, south = 0, west = 0, north = 0, above = 0, below = 0;
};

// The tracer value after the sub-step: every volume carries the value of its
// upwind cell, the stored water the cell's own; the mass over the water
// (0 when no water is left).
double MixedValue(const CellVolumes& v, const CellValues& c, double nodata);

// A run of cells of one zone in a row, summed for a zone statistic: the
// number of cells, their weights and their weighted values.
struct ZoneRun {
  int zone = 0;
  double cells = 0, weightSum = 0, valueSum = 0;
};

// The balance residual of a cell's layer (mm): the storage change less the
// net inflow volume over the area.
inline double BalanceResidual(double h, double h0, double storage, double netInflow, double area) {
  return ((h - h0) * storage - netInflow / area) * 1000.0;
}

}  // namespace gwkernel
