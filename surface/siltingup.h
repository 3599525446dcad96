// Silting-up of tilled soil surfaces under rain ([SiltingUpModel]): per cell
// the time since the last soil tillage, the rain pause and the kinetic energy
// of the rain give an infiltration capacity of the step; the water above it
// is taken out of the soil's input and kept as direct runoff.
//
// Section: [SiltingUpModel] — switch, step, optional method line (1, 2 or 3;
// without it 1), the two statistics, the five grid names with write codes,
// the minimum rain pauses per group of subbasins, the read code of the state
// grids, then A..H (method 2) or the block "SiltingUpExpressions" (method 3).
//
// Grids taken and provided: ExchangeTable (siltingup.cpp); its grids cover
// the own rows; "RainPause" and "KineticEnergy" are state. The soil's input
// (one of three, in the order SetInfiltrationInput gives) is lowered in place
// by the direct runoff.
// Kernels: surface/siltcell.h (one cell), surface/siltsection.h (the section's lists).
// Balance: per cell, input before + surface storage = input after + direct runoff.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "surface/modelstat.h"
#include "surface/siltcell.h"

struct stattableentry;

class siltingupclass : public teilmodellklasse {
 public:
  siltingupclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup);

  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<siltingupclass>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "surface/siltingup.cpp", takengrids::Views(ExchangeTable())}};
  }
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  void RunTimeStep(const Date& date) override;
  virtual void FlushStatistics();
  virtual void SetInfiltrationInput(bool interceptionBeforeSnow);

  // ---- read by tests ----
  int Method() const { return method; }
  const siltingup::Parameters& Coefficients() const { return parameters; }
  const std::vector<std::string>& Expressions() const { return expressions.Statements(); }
  // Minimum rain pause (days) of zone index i (1..zoneCount).
  double MinimumRainPause(int i) const { return minRainPause[static_cast<std::size_t>(i)]; }
  int GridIndex(int k) const { return gridIndex[static_cast<std::size_t>(k)]; }

  // The five grids in the order of the section (method: the base's member).
  enum Grid : std::size_t { kDisposition, kRainPause, kKineticEnergy, kTillageTime, kDirectRunoff, kGridCount };

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  void Construct(stattableentry* statTable, int statTableCount);
  void LookUpGrids();
  void ReadSection();
  void ReadMethodAndFirstStatistic();
  void MakeStatistics(stattableentry* statTable, int statTableCount);
  void RegisterGrids();
  void MakeSoilConstants();

  bool IsOwnCell(int row, int col) const;
  bool IsComputedCell(int row, int col) const;
  // One row of the cell loop; a failing statement of method 3 is kept in rowFailure.
  void RunRow(int row, int doy);
  void AddStepToStatistics();
  void ReportFailedStatement();

  bool routingWeightsPresent = false;
  bool routingWeightsLookedUp = false;
  takengrids::GridView elevation = nullptr;
  double** input = nullptr;
  std::vector<takengrids::GridView> landuseLayers;  // 1..layerCount
  std::vector<takengrids::GridView> vegetationCover;  // 1..layerCount
  takengrids::GridView soilTypes = nullptr;
  double** surfaceStorage = nullptr;
  std::array<Matrix, kGridCount> grids;
  std::vector<double> minRainPause;  // 0..zoneCount
  std::array<int, kGridCount> writeCode{};
  std::array<std::string, kGridCount> gridFile;
  std::array<int, kGridCount> gridIndex{};
  ModelStatistic dispositionStatistic, runoffStatistic;
  int layerCount = 1;
  bool interceptionBeforeSnow = false;
  siltingup::Parameters parameters;
  siltingup::ExpressionProgram expressions;
  std::vector<siltingup::SoilConstants> soilConstants;  // by soil table index
  std::vector<siltingup::TracerKind> tracerKinds;      // 1..tracerCount
  std::vector<siltingup::ExpressionProgram::Workspace> workspaces;  // one per thread

  // Step state shared by the threads of the cell loop.
  std::atomic<int> failedRow{0};  // the first row whose statement failed (INT_MAX: none)
  exprprogram::Failure rowFailure;
  std::atomic<bool> capacityBelowZero{false};
  bool capacityWarningGiven = false;
};
