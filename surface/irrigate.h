// Irrigation ([irrigation]): every step each cell is watered by its
// irrigation type ("irrigation_codes" into the irrigation table), from
// groundwater (limited by "Max_Pumping") or from the reservoirs and rivers of
// the discharge routing (limited per subbasin by what the routing offers);
// the amount is added to "precipitation" and kept in "irrigation_amounts",
// which nothing else writes (but a meteorological input of that name), so
// that methods 3 and 4 find their running amount there in the next step;
// the soil model pumps the groundwater amounts from its columns. The whole
// step runs on process 0 over grids gathered from every process and
// scattered back.
//
// Reads section [irrigation]. Grids taken and provided: ExchangeTable
// (irrigate.cpp); it registers only its tracer grids.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/statesection.h"
#include "app/teilmod.h"
#include "surface/modelstat.h"

struct rivertableentry;
struct stattableentry;
struct routingtargettable;
class irrigationentry;

class irrigationclass : public teilmodellklasse {
 public:
  // soilZones: the soil model's zone table in place of the set-up's.
  irrigationclass(int& error, diagstream* diag, stattableentry* statTable, int statTableCount,
                  const std::string& sectionName, const SubModelSetup& setup, const ZoneTable& soilZones,
                  std::vector<irrigationentry>* irrigationTable);

  void RunTimeStep(const Date& date) override;
  void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                   int statTableCount) override;
  void ClearTracers() override;
  void DeleteModule() override;
  // The grids it takes and provides (app/takengrids.h).
  static std::span<const takengrids::Row<irrigationclass>> ExchangeTable();
  std::vector<takengrids::TableView> ExchangeViews() const override {
    return {{gridProvider, "surface/irrigate.cpp", takengrids::Views(ExchangeTable())}};
  }

  virtual void SetQg(double** qg);
  // The surface-water statistic's records (0..n), the routing's demand; null while off.
  virtual zonerecord* GetIrrigationDemand();
  virtual void SetRiverTable(rivertableentry* table);
  // While active the routing must provide its arrays: FATAL and 60 otherwise.
  virtual void SetMaxIrrigation(double** maxirrig, double** maxirrigFromReservoirs);
  virtual void SetRoutingTarget(routingtargettable* table);
  virtual void SetAbfrel(double** abfrel);
  virtual void FindUnsatzonTracerGrids();
  virtual void FlushStatistics();
  // The soil model's storage content file: unless the read code is 0, 2 or
  // 4 the section "[irrigation]" is read from it (the amounts of the last
  // step, which the soil-moisture methods keep while their trigger holds);
  // the section is written at the end of the run. (The routing saves what
  // its rivers and reservoirs offer the next step's irrigation.)
  virtual void ReadStorageContent(const std::string* storageFile, int readCode);
  // Writes the section (appended to the state file or starting it); called
  // in the tear-down while the soil model's grids still exist. Whether it wrote.
  virtual bool WriteStorageContent(bool append);

  // On and not switched off by [SpinUp] 1.
  bool Working() const override { return moduleSwitch != 0 && hruMode != 1; }
  // On but switched off by [SpinUp] 1: it irrigates nothing, and writes its
  // section with no amount, for the run that continues the spin-up's state.
  bool SwitchedOffBySpinUp() const { return moduleSwitch != 0 && hruMode == 1; }

  std::vector<irrigationentry>* irrigationTable = nullptr;
  rivertableentry* riverTable = nullptr;
  double** Qg = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  routingtargettable* routingTarget = nullptr;
  double** abfrel = nullptr;
  ModelStatistic fromGroundwater, fromSurfaceWater;

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  // A grid that process 0 reads for every row: with several processes a
  // whole-raster copy on process 0 filled from the owners before the step
  // (and handed back after it when the step writes it), else the grid itself.
  struct WholeGrid {
    int index = 0;
    double** own = nullptr;
    Matrix copy;
    double** at = nullptr;
  };
  enum Input { kPrecipitation, kCodes, kMaxPumping, kAmounts, kSB, kSBLow, kSBHigh, kETR2ETP, kRootDepth,
               kCellArea, kInputCount };
  struct TracerInputs {
    WholeGrid soilStorage, input, outflow;
  };

  void Construct(stattableentry* statTable, int statTableCount);
  // The routing's two maximum arrays from the rows of the table: the
  // reservoirs' one is kept until SetMaxIrrigation takes both.
  void TakeMaxIrrigFromReservoirs(double** fromReservoirs);
  void TakeMaxIrrig(double** fromRivers);
  double** handedFromReservoirs = nullptr;
  void LookUpGrids();
  void Bind(WholeGrid& g, int index);
  void Gather(WholeGrid& g);
  void Scatter(WholeGrid& g);
  int ZoneOf(int r, int c) const;
  bool HasType(int code) const;
  const irrigationentry& TypeOf(int code) const;
  // The record sums as zonalstatistic::AddValue makes them, kept also for an
  // inactive statistic (the routing reads the surface-water sums).
  void Add(ModelStatistic& s, int r, int c, int z, double value) const;
  void Reset(ModelStatistic& s);
  void DemandPass(const Date& date);
  void SurfaceSupply();
  void ApplicationPass();

  WholeGrid grids[kInputCount];
  std::vector<TracerInputs> tracerInputs;  // 1..tracerCount
  std::vector<double> scale;               // per subbasin, the surface-water factor of the step
  statesection::AddedSection stateSection{*this, "[irrigation]"};
};
