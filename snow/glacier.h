// The objects of the dynamic glacier model: one glacierclass per glacier (the
// cells that share a positive id in "GlacierCodes"), its elevation bands, the
// glacier list, the volume-area law V = c A^gamma, and the operations that
// build the list, collect the cells of the glaciers into it and assign cells
// to bands. They run on process 0 over grids that hold the whole raster.
//
// Units: areas in km² (cell area = cell size² / 10^6), volumes in 10^6 m³,
// elevations in m.
//
// A band refers to its cells by row and column, never by addresses inside
// the grid matrices: those matrices may be replaced by a gather or scatter
// between two uses of the bands.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/funcref.h"

namespace glacier {

struct CellRef {
  int row = 0;
  int col = 0;
};

inline constexpr double kMinArea = 0.0543;        // km²: the smallest area the law gives a glacier
inline constexpr double kFloorArea = 0.01;        // km²: VolumeFromArea lifts smaller areas to it
inline constexpr double kUnsetMinElevation = 10000;
inline constexpr double kUnsetMaxElevation = -10000;

// The grids the glacier operations read and change; rows 1..nrows, columns 1..ncols.
struct Raster {
  int nrows = 0;
  int ncols = 0;
  double nodata = -9999;
  double cellSize = 100;  // m
  std::vector<std::array<int, 2>> validColumns;  // per row 0..nrows: first and last column (empty: all)
  double** zone = nullptr;          // "zonegrid_soilmodel": subbasin codes, nodata outside
  const double* const* elevation = nullptr;
  double** fraction = nullptr;      // "GlacierizedCells"
  double** codes = nullptr;         // "GlacierCodes"
  double** fractionOld = nullptr;   // "GlacierizedCellsOld" (may be null)
  double** codesOld = nullptr;      // "GlacierCodesOld" (may be null)
  double** firn = nullptr;          // firn water equivalent of the cells (null: no firn anywhere)
  double*** firnStack = nullptr;    // levels 0..firnLevels (level 0 the total; may be null)
  int firnLevels = 0;
  double** massBalance = nullptr;     // "GlacierMassBalance"
  double** oldMassBalance = nullptr;  // "OldGlacierMassBalance"
  bool wholeRasterScans = false;      // scans of one glacier cover the raster, not its box (a check)

  double CellArea() const { return cellSize * cellSize / 1e6; }
  double FirnAt(int r, int c) const { return firn ? firn[r][c] : 0.0; }
  bool Inside(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
  // Calls f(row, col) for the cells of the basin, row by row over the valid columns.
  template <class F>
  void ForEachCell(F&& f) const {
    ForEachCellIn({1, nrows, 1, ncols}, f);
  }
  // The same within rows box[0]..box[1] and columns box[2]..box[3].
  template <class F>
  void ForEachCellIn(const std::array<int, 4>& box, F&& f) const {
    for (int r = std::max(box[0], 1); r <= std::min(box[1], nrows); ++r) {
      int first = std::max(box[2], 1), last = std::min(box[3], ncols);
      if (static_cast<std::size_t>(r) < validColumns.size()) {
        first = std::max(validColumns[static_cast<std::size_t>(r)][0], first);
        last = std::min(validColumns[static_cast<std::size_t>(r)][1], last);
      }
      for (int c = first; c <= last; ++c)
        if (zone[r][c] != nodata) f(r, c);
    }
  }
};

}  // namespace glacier

// The glacier summary of one zone of "zonegrid_soilmodel" (sent as bytes: a
// bool at byte 0, doubles at bytes 8 and 16).
struct glacierzonerecord {
  bool hasGlacier = false;
  double glacierSum = 0;      // sum of the cells' glacier values clipped to 0..1
  double glacierFreeSum = 0;  // sum of 1 minus these
};
static_assert(offsetof(glacierzonerecord, glacierSum) == 8 && offsetof(glacierzonerecord, glacierFreeSum) == 16);

class elevationbandclass {
 public:
  double lower = 0;
  double upper = 0;
  double width = 0;
  std::uint64_t cellCount = 0;
  std::vector<glacier::CellRef> cells;  // in the order of assignment
  std::vector<int> fixed;               // per cell: 1 = cannot change further in the current direction

  void AddCell(glacier::CellRef cell);
  bool Contains(double elevation) const { return lower <= elevation && elevation < upper; }
  void Clear();
  // Changeable cells in the direction (> 0 growth, < 0 shrinkage); the others are flagged fixed.
  std::uint64_t CountChangeable(int direction, double** fraction);
  // Spreads F per changeable cell over the band (fraction and codes grids); returns the part
  // (in cells) left unplaced. After a fifth pass it writes its error line to standard error.
  double ChangeCellFractions(double F, double** fraction, double** codes, double nodata);
};

class glacierclass {
 public:
  glacierclass() = default;
  glacierclass(int id, int bandCount, int band0ExtraWeight, int subbasin, double vaScaling, double vaExponent,
               double volume, double area, double cellSize);

  double VolumeFromArea();
  double AreaFromVolume();
  // The rule of AreaFromVolume applied to oldArea and oldVolume.
  double OldAreaFromOldVolume();
  void AddCell(bool useElevation, double fraction, double elevation, double cellArea);
  double CellsToChange();
  void BuildElevationBands();
  // The band of the elevation receives the cell; false when no band takes it.
  bool AddCellToBand(glacier::CellRef cell, double elevation);
  void ClearBands();
  // Changeable cells for a growth (> 0) or a shrinkage (< 0); the others are flagged fixed.
  std::uint64_t CountChangeableCells(int direction, double** fraction);

  double MinimumVolume() const;
  double GetArea() const { return area; }
  void SetArea(double a) { area = a; }
  double GetVolume() const { return volume; }
  void SetVolume(double v) { volume = v; }
  double GetOldArea() const { return oldArea; }
  void SetOldArea(double a) { oldArea = a; }
  double GetOldVolume() const { return oldVolume; }
  void SetOldVolume(double v) { oldVolume = v; }
  int GetBand0ExtraWeight() const { return band0ExtraWeight; }
  void SetBand0ExtraWeight(int w) { band0ExtraWeight = w; }
  double GetCellsToChange() const { return cellsToChange; }
  void AddVolume(double v) { volume += v; }
  void AddOldVolume(double v) { oldVolume += v; }

  int id = 0;
  double cellSize = 100;
  std::uint64_t cellCount = 0;
  double area = 0;
  double volume = 0;
  double oldArea = 0;
  double oldVolume = 0;
  double vaScaling = 28.5;
  double vaExponent = 1.36;
  double minElevation = glacier::kUnsetMinElevation;
  double maxElevation = glacier::kUnsetMaxElevation;
  int bandCount = 1;
  double cellsToChange = 0;
  double remainder = 0;
  std::uint64_t assignedCells = 0;
  int band0ExtraWeight = 0;
  int subbasin = 0;
  double lostBalance = 0;
  double oldFractionSum = 0;
  double newFractionSum = 0;
  double balancePerFraction = 0;
  std::vector<std::unique_ptr<elevationbandclass>> bands;  // lowest band first
  // Rows and columns that hold every cell that ever carried the id (first row, last row, first
  // column, last column); the scans of one glacier cover it grown by one cell.
  std::array<int, 4> box{1 << 30, -1, 1 << 30, -1};
  void Enclose(int r, int c) {
    box = {std::min(box[0], r), std::max(box[1], r), std::min(box[2], c), std::max(box[3], c)};
  }
  std::array<int, 4> ScanBox() const { return {box[0] - 1, box[1] + 1, box[2] - 1, box[3] + 1}; }
  // Forgets the cells collected (count, area, elevation range).
  void ResetCells() {
    cellCount = 0;
    area = 0;
    maxElevation = glacier::kUnsetMaxElevation;
    minElevation = glacier::kUnsetMinElevation;
  }
};

// The glaciers in creation order and the index of each id.
class glacierlist {
 public:
  std::size_t size() const { return glaciers.size(); }
  bool empty() const { return glaciers.empty(); }
  glacierclass& operator[](std::size_t i) { return *glaciers[i]; }
  const glacierclass& operator[](std::size_t i) const { return *glaciers[i]; }
  // The glacier of an id, null when it is not in the list.
  glacierclass* Find(std::int64_t id);
  // The index of an id, -1 when it is not in the list.
  int IndexOf(std::int64_t id) const;
  glacierclass& Append(std::unique_ptr<glacierclass> g);
  void Clear();
  int LargestId() const;

 private:
  std::vector<std::unique_ptr<glacierclass>> glaciers;
  std::map<std::int64_t, int> index;
};

namespace glacier {

// The values of [ice_firn].
struct Settings {
  int method = 0;  // 1, 2 static; 11, 12, 13 dynamic
  double DDFice = 0, DDFfirn = 0, DDFsnow = 0, MF = 0;
  double Aice_min = 0, Aice_max = 0, Asnow_min = 0, Asnow_max = 0;
  double kice_els = 0, kfirn_els = 0, ksnow_els = 0;
  double initialQice = 0, initialQfirn = 0, initialQsnow = 0;
  int readCode = 0;
  int firn_levels = 0;
  double firn_base = 0, deltafirnper100m = 0;
  int GMBEvalDay = 0, GMBEvalMonth = 0;
  double VAscaling = 28.5, VAexponent = 1.36;
  int numElevBands = 1, extraWeightFactorBand0 = 0;
  double debrisScaling = 1;
  double maxSnowPackToCreateGlacier = 1000, relSizeNewGlacier = 0.25;

  bool Dynamic() const { return method > 10; }
  bool WithRadiation() const { return method == 2 || method == 12 || method == 13; }
};

// What a new glacier takes from [ice_firn].
struct ListSettings {
  double vaScaling = 28.5;
  double vaExponent = 1.36;
  int bandCount = 1;
  int band0ExtraWeight = 0;
  double relSizeNewGlacier = 0.25;
};

// The cell of a glacier whose cells lie in two subbasins.
struct SubbasinConflict {
  int id = 0;
  int firstSubbasin = 0;
  int row = 0, col = 0;
  int cellSubbasin = 0;
};

// Fills the list from the codes and fractions; false (and conflict) when a
// glacier lies in more than one subbasin.
bool BuildGlacierList(const Raster& raster, const ListSettings& settings, glacierlist& list,
                      SubbasinConflict& conflict);
// Adds the cells of glacier a (or of all, a < 0) to their glaciers; new cells
// (code -1) and coded cells without a fraction join with relSizeNewGlacier.
void CollectGlacierCells(const Raster& raster, const ListSettings& settings, glacierlist& list, int a,
                         bool fullElevationRange);
// Assigns the changeable cells of glacier a (or of all, a < 0) to its bands.
void AssignCellsToBands(const Raster& raster, glacierlist& list, int a);
// Adds neighbouring cells to the glacier (fraction 0, its id) for its growth.
void GrowGlacier(const Raster& raster, glacierlist& list, int id);
// Spreads the mass balance of lost glacier area over the remaining cells of glacier a (or of all).
void RedistributeGlacierMassBalance(const Raster& raster, glacierlist& list, int a);
// The yearly geometry update of every glacier; log receives the DEBUG and WARNING entries.
void GlacierBalance(const Raster& raster, const ListSettings& settings, glacierlist& list,
                    FunctionRef<void(const std::string&)> log);
inline constexpr double kBalanceRatio = 0.85;
inline constexpr double kPlacedTolerance = 1e-5;  // cells
inline constexpr int kBalanceIterations = 31;

// The set-up of the list: build it, then per glacier the first area and
// volume, the old values and the bands, then the band assignment.
bool SetUpGlacierList(const Raster& raster, const ListSettings& settings, glacierlist& list,
                      SubbasinConflict& conflict);

}  // namespace glacier
