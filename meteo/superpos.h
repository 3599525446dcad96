// Regional superposition of interpolated grids ("RegionalSuperposition"):
// every entity of the section builds one output grid as a region-weighted sum
// of input grids, registered under the entity's name, written by its write
// code and summarised per subbasin in a statistics table.
//
// Grids looked up: the input grids of every entity, "MPIRegions" (when
// present), "regression_regions", "regression_weights1" and, with at least 2
// (3) regions, "regression_regions2", "regression_weights2"
// ("regression_regions3", "regression_weights3"). Registered: one output grid
// per entity, under the entity's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmod.h"

struct stattableentry;

// The region tables of the set-up object: count, highest code and the look-up
// code 0..maxCode -> rank 1..count (0 for a code that does not occur), ranks
// in ascending code order. index null: no region data.
struct RegionData {
  int count = 0;
  int maxCode = 0;
  const int* index = nullptr;
};

namespace superpos {

inline constexpr double kWeightSumTolerance = 1e-4;

// One "entityinputgrid" item of a block with its region and weight lists as
// written.
struct InputText {
  std::string grid;
  std::vector<std::string> regions;
  std::vector<std::string> weights;
  // The values as written between "=" and ";", quoted in the messages.
  std::string regionsText;
  std::string weightsText;
};

// The items of one entity block as written. missing names the first item that
// could not be read ("{", "}" or a key); empty when the block is whole.
struct BlockText {
  std::string name;
  std::vector<InputText> inputs;
  std::string outputgrid;
  int writecode = 0;
  std::string outputtable;
  int statcode = 0;
  std::string missing;
};

// Parses a block "name { entityinputgrid = g; regions = ...; weights = ...;
// ... outputgrid = f; writecode = n; outputtable = f; statcode = n; }". Each
// key is searched after the previous item, its value runs from the next "="
// to the following ";", so "key=value" and "key = value" read alike.
BlockText ParseBlock(const std::string& text);

// The rank of a region code read from a grid cell (truncated); 0 for a value
// that is no region code (outside 1..maxCode or not present).
inline int RegionRank(const RegionData& r, double value) {
  const int code = static_cast<int>(value);
  return (r.index && code >= 1 && code <= r.maxCode) ? r.index[code] : 0;
}

// The region layers of one cell: rank 0 leaves a layer out.
struct CellLayers {
  int rank[3] = {0, 0, 0};
  double weight[3] = {0, 0, 0};
};

// The superposed value of one cell: for each layer with a rank r, the sum over
// the inputs k of value[k][column] * weightTable[(r - 1) * n + k] * layer weight.
// inputRows[k] is input k's row of the cell.
inline double SuperposeCell(const double* const* inputRows, int n, int column, const double* weightTable,
                            const CellLayers& layers) {
  double out = 0;
  for (int l = 0; l < 3; ++l) {
    const int r = layers.rank[l];
    if (r <= 0) continue;
    const double* w = weightTable + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(n);
    for (int k = 0; k < n; ++k) out += inputRows[k][column] * w[k] * layers.weight[l];
  }
  return out;
}

}  // namespace superpos

class RegionalSuperposition;

// One superposition entity: an output grid as the region-weighted sum of its
// input grids. Failures of the construction are logged and thrown as codes.
class cSuperposition {
 public:
  cSuperposition(RegionalSuperposition& owner, const std::string& blockText);
  virtual ~cSuperposition() = default;
  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  // Output grid by write code, the own cells into the statistic, end of its step.
  virtual void WriteOutput();
  virtual void FlushStatistics();
  // Computes the output grid of the step.
  virtual void Superpose(const Date& date);
  // Frees the output grid, its table entry, the statistic and the subbasin records.
  virtual void Release();

  const std::string& Name() const { return entityName; }
  int OutputIndex() const { return outputIndex; }
  int InputCount() const { return static_cast<int>(inputs.size()); }

 private:
  struct entityinput {
    std::string entityinputgrid;
    int gridIndex = 0;
    takengrids::GridView grid = nullptr;
    std::vector<double> weights;  // by region rank 1..count at 0..count-1
  };

  void AddInput(const superpos::InputText& text);
  void CheckRegions(const superpos::InputText& text) const;
  void ReadWeights(const superpos::InputText& text, entityinput& input) const;
  void CheckWeightSums() const;
  void RegisterOutput();
  void CreateStatistic();
  void LookUpLayerGrids();
  bool IsOwnCell(int row, int column) const;
  superpos::CellLayers LayersOf(int row, int column) const;

  RegionalSuperposition& owner;
  RegionData regions;
  std::string entityName;
  std::vector<entityinput> inputs;
  std::vector<double> weightTable;  // rank-major: (rank - 1) * inputs + k
  std::string outputgrid;
  int writecode = 0;
  std::string outputtable;
  int statcode = 0;
  int outputIndex = 0;
  Matrix output;
  Date date;  // of the current step, stored by Superpose
  takengrids::GridView regionGrids[3] = {nullptr, nullptr, nullptr};
  takengrids::GridView weightGrids[3] = {nullptr, nullptr, nullptr};
  std::vector<zonerecord> subbasins;
  zonerecord* subbasinArray = nullptr;  // subbasins.data(), read by the statistic
  std::unique_ptr<zonalstatistic> statistic;
};

class RegionalSuperposition : public teilmodellklasse {
 public:
  // A missing section or switch 0 leaves the module off. Every failure is
  // thrown (the code is also stored in error).
  RegionalSuperposition(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                        const std::string& sectionName, const SubModelSetup& setup, RegionData regions = {});

  // Stores the date; when active, every entity superposes (no progress line).
  void RunTimeStep(const Date& date) override;
  virtual void WriteOutputs();
  virtual void FlushStatistics();
  void DeleteModule() override;

  int NumberOfEntities = 0;
  const std::vector<std::unique_ptr<cSuperposition>>& Entities() const { return entities; }

  stattableentry* statTable = nullptr;
  int statTableCount = 0;
  RegionData regions;

 private:
  void ReadEntities();
  int ReadEntityCount();
  std::string ReadBlock(int number);

  std::vector<std::unique_ptr<cSuperposition>> entities;
};
