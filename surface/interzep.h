// Interception per vegetation layer ([interception_model]): the water that
// falls on a layer fills its store on the covered part, the rest and what
// the store cannot hold fall through to the layer below; stored water
// evaporates within the potential the evapotranspiration left for it, which
// lowers the potential transpiration.
//
// Section: [interception_model] — switch, step, method (1, 2 after snow; 11,
// 12 before snow; others store without evaporating), names, write codes and
// statistics of throughfall, evaporation and storage, the default water
// layer per unit of leaf area, the read code of the stored grids.
//
// Grids taken and provided: ExchangeTable (interzep.cpp). "interception_storage<n>"
// is state, read at the start with read code 1; "throughfall0" is the water
// input of snow (before snow) or of silting-up, soil and lakes; it lowers
// "pot_transpiration<n>" in place.
// Kernels: surface/intercell.h. Balance per layer and cell: input = throughfall
// + evaporation + change of storage.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/teilmod.h"
#include "surface/intercell.h"
#include "surface/modelstat.h"

struct stattableentry;

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                            const std::string& sectionName, const SubModelSetup& setup);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<interzeptionsmodellklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "surface/interzep.cpp", takengrids::Views(ExchangeTable())}};
  }
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  void RunTimeStep(const Date& date) override;
  virtual void FlushStatistics();
  // (method with the module on, else 0; the switch). A method above 10 runs before snow.
  virtual std::pair<int, int> GetInterceptionMethod() {
    return {moduleSwitch > 0 ? method : 0, moduleSwitch};
  }

  // ---- read by tests ----
  int LayerCount() const { return layerCount; }
  double DefaultThickness() const { return defaultThickness; }

  // The three grids of a layer, in the order of their table entries.
  enum Kind : std::size_t { kStorage, kEvaporation, kThroughfall, kKindCount };

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  struct OwnGrid {
    Matrix grid;
    int index = 0;
    std::string file;
    ModelStatistic statistic;
  };

  void Construct(stattableentry* statTable, int statTableCount);
  void ReadSection();
  void ReadNameAndStatistic(Kind kind, const char* nameLabel, const char* codeLabel, const char* statLabel);
  void LookUpGrids();
  void MakeGrids(stattableentry* statTable, int statTableCount);
  void CheckStorageBounds(const OwnGrid& g);

  bool IsOwnCell(int r, int c) const;
  double Capacity(int r, int c, int n) const;
  double** Grid(Kind kind, int n) { return grids[kind][static_cast<std::size_t>(n)].grid.data(); }
  // The values of a cell's layers (the loop's bodies); the statistics of
  // the cell follow in row order (CellStatistics, weighed by its share
  // outside the glacier).
  void OneLayer(int r, int c);
  void SeveralLayers(int r, int c);
  void CellStatistics(int r, int c, double weight);
  void Glacier(int r, int c, double share);
  void AddLayerStatistics(int r, int c, int zone, int n, double weight);
  void AddTracerStatistics(int r, int c, int zone, double storage);

  // section
  double defaultThickness = 0;
  std::array<int, kKindCount> writeCode{};
  int layerCount = 1;
  interception::Limit limit = interception::Limit::none;
  bool beforeSnow = false;

  // inputs (not owned)
  takengrids::GridView input = nullptr;
  takengrids::GridView glacier = nullptr;
  std::vector<takengrids::GridView> landuse, lai, cover;                   // 1..N
  std::vector<takengrids::GridView> potInterception, realTranspiration;    // 0..N
  std::vector<double**> potTranspiration;  // 0..N, lowered in place
  std::vector<double> capacityPerLeafArea;  // by land-use table index; below 0: the default thickness

  // grids made, per kind 0..N
  std::array<std::vector<OwnGrid>, kKindCount> grids;
  bool anyStatistic = false;

  // tracers
  std::vector<interception::TracerKind> tracerKinds;  // 1..tracerCount
};
