// Radiation correction for slope, exposure and terrain shading
// ([radiation_correction]): every n-th step, in m sub-intervals, the
// clear-sky beam radiation on each inclined, possibly shaded cell is summed
// and divided by that on a horizontal plane; from this factor an
// exposure-corrected air temperature follows.
//
// Section: [radiation_correction] — switch, step, method (1..4, else 2),
// name and write code of "corr_temperature", the temperature scale c, names
// and write codes of "radiation_correction" and "Shadow", the step interval n
// and the number of sub-intervals m (at least 1).
//   method 1: shading; 2: shading and temperature; 3: neither; 4: temperature.
//
// Grids taken and provided: ExchangeTable (expokorr.cpp). "radiation_correction"
// is handed by pointer to evapotranspiration and snow with switch 1;
// "temperature_night" is registered also with switch 0 and changed in place
// by evapotranspiration.
// Kernels: surface/radcell.h (sun of a sub-interval, beam share of a cell,
// factor, temperature), surface/shading.h (the ray march on process 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/teilmod.h"
#include "surface/radcell.h"
#include "surface/shading.h"

struct stattableentry;

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                 const std::string& sectionName, const SubModelSetup& setup);

  void RunTimeStep(const Date& date) override;
  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<expokorrklasse>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "surface/expokorr.cpp", takengrids::Views(ExchangeTable())}};
  }
  // The correction-factor grid with switch 1, else null.
  virtual double** GetRadiationCorrectionGrid() { return moduleSwitch == 1 ? correction.data() : nullptr; }

  // ---- read by tests ----
  int StepInterval() const { return stepInterval; }
  int SplitCount() const { return splitCount; }
  double TemperatureScale() const { return temperatureScale; }
  bool ShadingOn() const { return shading; }

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  void Construct();
  void ReadSection();
  void RegisterGrids();
  void RegisterNightTemperature();
  void BuildCellList();
  Matrix NewGrid(int first, int last);

  bool IsOwnCell(int r, int c) const;
  bool IsComputed(int r, int c) const;
  // body(r, c) for every own basin cell of row r.
  template <class Body>
  void ForOwnCells(int r, Body&& body) const;

  void CopyNightTemperature();
  void StartStep();
  void SubInterval(const radcell::SubIntervalSun& sun, bool last);
  void ResetShadow();
  void Accumulate(const radcell::SubIntervalSun& sun);
  void FinishStep(double horizontalSum);

  // section
  int stepInterval = 1, splitCount = 1;
  double temperatureScale = 0;
  std::string temperatureFile, correctionFile, shadowFile;
  int temperatureWriteCode = 0, correctionWriteCode = 0, shadowWriteCode = 0;
  int stepCounter = 0;
  bool shading = false;           // methods 1 and 2 without hydrologic response units
  bool temperatureMethod = false;  // methods 2 and 4
  bool units = false;              // hydrologic response units
  bool wholeShadow = false;        // process 0 with methods 1 and 2: "Shadow" over the whole raster

  // inputs (not owned)
  takengrids::GridView elevation = nullptr;
  takengrids::GridView aspect = nullptr;
  takengrids::GridView slope = nullptr;
  takengrids::GridView sunshine = nullptr;
  takengrids::GridView temperature = nullptr;
  int temperatureIndex = 0;

  // grids made
  Matrix correction, shadow, effective, correctedTemperature, nightTemperature;
  int correctionIndex = 0, shadowIndex = 0, effectiveIndex = 0, correctedTemperatureIndex = 0;
  int nightTemperatureIndex = 0;  // the temperature's own index when no copy is made
  takengrids::GridView nightTemperatureGrid = nullptr;
  int shadowFirstRow = 0, shadowLastRow = 0;

  // The computed cells (own, in the basin, master cells with units), by row:
  // columns and surface normals of row r at rowStart[r - firstRow] ..
  // rowStart[r - firstRow + 1] - 1.
  std::vector<int> rowStart;
  std::vector<int> cellColumn;
  std::vector<radcell::Direction> cellNormal;
  shading::Terrain terrain;  // process 0 with shading only
};
