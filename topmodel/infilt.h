// The infiltration model of the TOPMODEL program ([infiltration_model]): the
// soil model of the program, a bodenmodellklasse that, before each soil
// step, splits the water input of every cell by a Green-Ampt capacity with
// ponding. Of the water above the capacity the share P seeps through
// macropores and stays in the input; the rest is the infiltration excess,
// which the soil step adds to the cell's direct runoff. So in every cell the
// water input after the split plus the excess equals the input before it.
//
// Section: [infiltration_model] — switch (1: the step runs; 2: section, grids
// and statistics only), time step (must equal that of [soil_model], with
// which the soil model converted its parameters), the excess grid and its
// write code, the excess statistics and its code, the saturation-marker grid
// and its write code, P.
//
// Grids taken and provided: InfiltrationTable (infilt.cpp) with the soil
// model's, in two consecutive entries of its own rows; the step changes the
// water input.
// Kernels: topmodel/infiltcell.h (fillable porosity, Green-Ampt split).
// The step runs sequentially in row order, before the soil step.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/memhandl.h"
#include "topmodel/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  // Builds the soil model ("soil_model") first, then reads "[moduleName]". A
  // code thrown on the way, or the soil model's, is returned in error (103
  // for anything that is not a code).
  infiltrationsmodellklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                            const std::string& moduleName, const SubModelSetup& setup);

  void DeleteModule() override;
  // The soil model's and "fillable_porosity".
  // The grids it takes and provides besides the soil model's (app/takengrids.h).
  static std::span<const takengrids::Row<infiltrationsmodellklasse>> InfiltrationTable();
  // The TOPMODEL soil model's table, then its own.
  std::vector<takengrids::TableView> ExchangeViews() const override {
    std::vector<takengrids::TableView> views = bodenmodellklasse::ExchangeViews();
    views.push_back({takengrids::kInfiltration, "topmodel/infilt.cpp", takengrids::Views(InfiltrationTable())});
    return views;
  }
  std::vector<takengrids::Provider> ProvidedSections() const override;
  // The infiltration step (switch 1), then the soil model's step.
  void RunTimeStep(const Date& date) override;
  // The part of the step profile that times the infiltration of a step (the
  // program's table of sub-models names it).
  static constexpr std::string_view kInfiltrationPart = "infiltration";
  void FlushStatistics() override;

  // The soil model's choice, then the same grid through its own row, which it writes.
  void SetInfiltrationInput(int interceptionBeforeSnow) override;
  // The split of the water input of the step alone (switch 1), without the soil step.
  void InfiltrationStep(const Date& date);

  // ---- read by tests and drivers ----
  int InfiltrationSwitch() const { return infiltrationSwitch; }
  double MacroporeShare() const { return P; }
  int ExcessGridIndex() const { return excessIndex; }
  int SaturationGridIndex() const { return excessIndex > 0 ? excessIndex + 1 : 0; }
  const zonalstatistic* ExcessStatistic() const { return excessStatistic.get(); }

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  void Construct(stattableentry* statTable, int statTableCount);
  void ReadSection();
  void CheckTimeStep(double infiltrationStep);
  void MakeGrids();
  void MakeStatistic(stattableentry* statTable, int statTableCount);
  // The subbasin grid of the soil model, or the zone grid while it is off.
  takengrids::GridView SoilZoneGrid() const;
  void InfiltrateCell(int row, int col);
  void Release();

  std::string moduleName;
  int infiltrationSwitch = 0;
  std::string excessFile, saturationFile, statisticFile;
  int excessWriteCode = 0, saturationWriteCode = 0, statisticCode = 0;
  double P = 0;  // share of the excess that seeps through macropores
  double** fillablePorosity = nullptr;
  double** waterInput = nullptr;  // the soil model's water input, which the split writes
  Matrix excess, saturation;
  int excessIndex = 0;  // "infiltration_excess"; "infiltration_saturation" follows
  std::vector<zonerecord> statisticZones;  // copy of the module zone table, the statistic's accumulators
  zonerecord* statisticZoneArray = nullptr;
  std::unique_ptr<zonalstatistic> excessStatistic;
  bool released = false;
};
