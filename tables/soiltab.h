// One soil type of the soil table: its parameters per layer and, per layer,
// precomputed van Genuchten / Mualem tables at 30 fixed suctions and a
// freezing curve. The soil model asks the record for water content, suction,
// relative conductivity, liquid share and heat capacity by table look-up and
// linear interpolation; the formulas themselves run only at set-up.
//
// All per-layer arrays have count + 1 elements, layer 1 is the top layer;
// element 0 exists but no look-up reads it. The tables are row-major blocks
// (one row per layer), so a look-up touches one contiguous row.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tables/blockparse.h"

class diagstream;

// Rows of doubles with a fixed row length in one contiguous block.
class LayerTable {
 public:
  void Assign(int rows, int columns, double value = 0.0) {
    width = columns;
    cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), value);
  }
  bool Empty() const { return cells.empty(); }
  int Rows() const { return width == 0 ? 0 : static_cast<int>(cells.size() / static_cast<std::size_t>(width)); }
  int Columns() const { return width; }
  double* operator[](int row) { return cells.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width); }
  const double* operator[](int row) const {
    return cells.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  }

 private:
  std::vector<double> cells;
  int width = 0;
};

class soilentry {
 public:
  static constexpr int TableLast = 30;
  // The fixed suctions (m) of the retention and conductivity tables; element 0
  // carries no value.
  static constexpr std::array<double, TableLast + 1> SuctionTable = {
      0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
      0.4,  0.6, 0.8,    1.2,   1.6,   2.6,   3.45,  6.9,  20,   35,   50,   75,   100, 125,  150};
  // Field capacity is the water content at 3.45 m suction, element 22 of the
  // suction list: the look-up at that suction returns the table value itself.
  static constexpr int FieldCapacityIndex = 22;
  static constexpr double FieldCapacitySuction = 3.45;
  static_assert(SuctionTable[FieldCapacityIndex] == FieldCapacitySuction);
  static_assert(std::adjacent_find(SuctionTable.begin() + 1, SuctionTable.end(), std::greater_equal<>()) ==
                SuctionTable.end());
  static constexpr int GrainSizeClasses = 7;
  static constexpr int SiltingUpParameters = 11;

  soilentry() = default;
  explicit soilentry(int code_) : code(code_) {}

  // ---- table building ----
  // The retention and conductivity rows of layer i from theta_sat, theta_res,
  // alpha, Par_n, Par_m and Par_tau of that layer. Allocates the table blocks
  // for layers 0 .. count on first use.
  void MakeRetentionTables(int layer);
  // The freezing-curve rows of layer i; factor converts °C into suction (m).
  // The rows exist once AllocateFreezingTables has run.
  void MakeFreezingCurve(int layer, double factor);
  void AllocateFreezingTables();

  // ---- look-ups (layer 1 .. count) ----
  // Suction (m) of water content theta; 0 at or above saturation, 150 at or
  // below theta_res.
  double SuctionFromTheta(int layer, double theta) const {
    int interval = 0;
    return SuctionFromTheta(layer, theta, interval);
  }
  // The same with the table interval of an earlier look-up in the row
  // (interval; 0: none), which is tried before the search and receives the
  // interval found. The result does not depend on it.
  double SuctionFromTheta(int layer, double theta, int& interval) const {
    const double* t = RetentionThetaTable[layer];
    if (theta <= t[TableLast]) return SuctionTable[TableLast];
    if (theta >= t[1]) return 0.0;
    const int hi = FallingInterval(t, theta, interval);
    const double w = (theta - t[hi + 1]) / (t[hi] - t[hi + 1]);
    return (1.0 - w) * SuctionTable[hi + 1] + w * SuctionTable[hi];
  }

  // Water content at suction h (m): theta_sat at or below 0, theta_res from
  // 150 m on; below 0.001 m steps of the suction list no interpolation.
  double ThetaFromSuction(int layer, double h) const {
    int interval = 0;
    return ThetaFromSuction(layer, h, interval);
  }
  // The same with the interval of the suction list of an earlier look-up
  // (0: none), tried before the search; it receives the interval found. The
  // list is the same in every row, so the interval of a suction serves its
  // look-up in every layer.
  double ThetaFromSuction(int layer, double h, int& interval) const {
    const double* t = RetentionThetaTable[layer];
    if (h >= SuctionTable[TableLast]) return t[TableLast];
    if (h <= 0.0) return t[1];
    const int hi = SuctionInterval(h, interval);
    const double step = SuctionTable[hi + 1] - SuctionTable[hi];
    if (step < 0.001) return t[hi];
    const double w = (h - SuctionTable[hi]) / step;
    return (1.0 - w) * t[hi] + w * t[hi + 1];
  }

  // Mualem relative conductivity of water content min(theta, thetaMax).
  double KrelFromTheta(int layer, double thetaMax, double theta) const {
    int interval = 0;
    return KrelFromTheta(layer, thetaMax, theta, interval);
  }
  // The same with the interval of an earlier look-up in the row, as for
  // SuctionFromTheta (the two tables share their water contents below
  // saturation, so one interval serves both).
  double KrelFromTheta(int layer, double thetaMax, double theta, int& interval) const {
    if (thetaMax < theta) theta = thetaMax;
    const double* t = KrelThetaTable[layer];
    const double* k = KrelTable[layer];
    if (t[TableLast] > theta) return k[TableLast];
    if (theta >= t[1]) return 1.0;
    const int hi = FallingInterval(t, theta, interval);
    const double w = (theta - t[hi + 1]) / (t[hi] - t[hi + 1]);
    return (1.0 - w) * k[hi + 1] + w * k[hi];
  }

  // Water content at field capacity: ThetaFromSuction(layer, 3.45) without the search.
  double FieldCapacity(int layer) const { return RetentionThetaTable[layer][FieldCapacityIndex]; }

  const double* GetKsat() const { return ksat.data(); }

  // Liquid share and the magnitude of its slope by temperature for every
  // layer; the per-cell arrays are indexed offset + layer.
  void GetLiquidWaterFractions(int offset, double* share, double* slope, const double* temperature,
                               const double* theta) const;
  // Volumetric heat capacity of every layer (per-cell arrays indexed offset + layer).
  void GetHeatCapacity(int offset, const double* temperature, double* capacity, const double* liquidShare,
                       const double* additive, double rhoWater, double cWater, double cIce0, double cIce20,
                       const double* theta) const;
  // Shares and slopes without index offset.
  void GetLiquidWaterShares(double* share, const double* temperature, const double* theta) const;
  void GetLiquidWaterSlopes(double* slope, const double* temperature, const double* theta) const;
  // The freezing-point shift (magnitude, °C) at relative water content r.
  double GetFreezingPointDepression(int layer, double relativeContent) const;
  // Conductivity of partly frozen soil per layer; liquidShare null: ksat.
  void FrozenConductivities(double* out, const double* liquidShare, const double* theta,
                            const double* thetaRef) const;

  // ---- reading (the soil table reader) ----
  // Fills the record from one block "code name { method = MultipleHorizons; ... }"
  // and builds its tables; logs and throws 29 when the entry is rejected.
  void ParseSoilBlock(diagstream* diag, const std::string& text, const std::string& methodName);
  // Fills the record from an old one-line entry; logs and throws 30.
  void ParseOldSoilLine(diagstream* diag, const std::string& line, int modelMode);
  // With horizonCount < 1: reads "layers", sets HorizonCount and layers and
  // returns the layer count. Otherwise spreads one value per horizon over its
  // layers and returns the number of layers filled; -1 when the key is absent.
  // Throws 29 (after logging) when the values cannot be read completely.
  int ReadHorizonValues(diagstream* diag, const blockparse::KeyBlock& block, const std::string& key,
                        std::vector<double>* target, int& horizonCount);
  // One real of key; false when absent. Throws 29 when present but unreadable.
  bool ReadScalarValue(diagstream* diag, const blockparse::KeyBlock& block, const std::string& key, double& target);
  void ReadGrainSizeDist(diagstream* diag, const blockparse::KeyBlock& block);

  // ---- fields ----
  std::string name;
  int code = 0;
  int method = 0;
  double FCap = 0, mSB = 0, FCapRange = 0, ksat_topmodel = 0, suction = 0;
  int KrelTableLast = 0, RetentionTableLast = 0;
  int count = 0;
  int HorizonCount = 0;
  std::vector<int> layers;  // 0: sum, 1 .. HorizonCount: layers of each horizon

  LayerTable KrelThetaTable, KrelTable, RetentionThetaTable;

  std::vector<double> ksat, thickness, theta_sat, theta_res, Par_n, Par_m, alpha, Par_tau, k_recession;
  double KReduction = 0;
  double maxratio = 0;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 0;
  double ThicknessScaling = 0;
  double TotalThickness = 0;
  double PMacroThresh = 1.0;
  double MacroCapacity = 0;
  double MacroDepth = 0;
  double CapacityRedu = 1.0;
  std::array<double, GrainSizeClasses> GrainSizeDist = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  std::array<double, SiltingUpParameters> SU_PAR = {};  // SU_PAR00 .. SU_PAR10
  std::vector<double> DryHeatCapacity, DryDensity, DryThermalConduct;
  double KMinFrozenSoil = -1;
  double lnKMinFrozenSoil = -20;
  double TFreezeLimit = -10;
  int FreezeSteps = 1000;
  LayerTable LiquidShareTable, LiquidSlopeTable, FreezeDepressionTable;

  // The first value of the TOPMODEL keys that no soil has ("FCap" or "mSB"
  // outside their volume percent, "mSB" 0, a negative "ksat_topmodel"),
  // described for the log; empty when all are sound.
  std::string UnsoundTopmodelValue() const;

 private:
  // No retention or conductivity row built so far rises with the index
  // (MakeRetentionTables checks each), so an interval holding a water
  // content is the only one.
  bool rowsNeverRise = false;
  // For a table falling with the index and t[1] > theta > t[30]: the index
  // hi with t[hi] > theta >= t[hi + 1], by bisection over 1..30. The rows a
  // column asks for change little from one look-up to the next, so the
  // branches of the search are well predicted. A theta that is not a number
  // lies in no interval; it gets the last one, so that its look-up reads
  // inside the row and gives NaN.
  static int Bisection(const double* t, double theta) {
    int lo = 1, hi = TableLast;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      if (theta >= t[mid])
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    return std::min(hi, TableLast - 1);
  }
  // The interval of theta in row t: the given one (0 .. 29) where
  // it holds theta, else the bisection's, which interval receives. In a row
  // that never rises only one interval holds theta, so both give the same.
  int FallingInterval(const double* t, double theta, int& interval) const {
    const int h = interval;
    if (t[h] > theta && theta >= t[h + 1] && rowsNeverRise) return h;
    interval = Bisection(t, theta);
    return interval;
  }
  // For 0 < h < 150: the index hi with SuctionTable[hi] < h <=
  // SuctionTable[hi + 1], the given interval where it holds, else by
  // bisection over 1..30 (and then kept in interval). The list rises from
  // element 1 on, so only one interval holds h; a NaN gets the last one.
  static int SuctionInterval(double h, int& interval) {
    const int k = interval;
    if (SuctionTable[k] < h && h <= SuctionTable[k + 1]) return k;
    int lo = 1, hi = TableLast;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      if (SuctionTable[mid] >= h)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    hi = std::min(hi, TableLast - 1);
    interval = hi;
    return hi;
  }
  // Liquid share and slope of one layer at temperature t and water content th.
  void LiquidFraction(int layer, double t, double th, double& share, double& slope) const;
  void AllocateLayerArrays();
  void ApplyConductivityRecession();
  // The first layer 1 .. count that no column can be built of (a thickness
  // not above 0, theta_res not below theta_sat or either outside 0 to 1, a
  // negative ksat, a van Genuchten alpha not above 0 or n not above 1),
  // described for the log; empty when every layer is sound.
  std::string UnsoundLayer() const;
  [[noreturn]] void RejectBlock(diagstream* diag, const blockparse::KeyBlock& block) const;
};
