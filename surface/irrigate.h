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

  virtual void SetQg(takengrids::GridView qg);
  // The surface-water statistic's records (0..n), the routing's demand; null while off.
  virtual zonerecord* GetIrrigationDemand();
  virtual void SetRiverTable(rivertableentry* table);
  // While active the routing must provide its arrays: FATAL and 60 otherwise.
  virtual void SetMaxIrrigation(double** maxirrig, double** maxirrigFromReservoirs);
  virtual void SetRoutingTarget(routingtargettable* table);
  virtual void SetAbfrel(takengrids::GridView abfrel);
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
  takengrids::GridView Qg = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  routingtargettable* routingTarget = nullptr;
  takengrids::GridView abfrel = nullptr;
  ModelStatistic fromGroundwater, fromSurfaceWater;

 private:
  takengrids::Exchange DeclaredExchange(bool everyRow) const override;
  // A grid that process 0 reads for every row: with several processes a
  // whole-raster copy on process 0 filled from the owners before the step
  // (and handed back after it when the step writes it), else the grid itself.
  // The step works on it through at: read-only (ReadGrid) unless the step
  // writes it (WrittenGrid).
  template <class Handle>
  struct WholeGrid {
    int index = 0;
    Handle own = nullptr;  // the entry's grid
    Matrix copy;
    Handle at = nullptr;
  };
  using ReadGrid = WholeGrid<takengrids::GridView>;
  using WrittenGrid = WholeGrid<double**>;
  enum Input { kPrecipitation, kCodes, kMaxPumping, kAmounts, kSB, kSBLow, kSBHigh, kETR2ETP, kRootDepth,
               kCellArea, kInputCount };
  struct TracerInputs {
    ReadGrid soilStorage, input;
    WrittenGrid outflow;
  };

  void Construct(stattableentry* statTable, int statTableCount);
  // The routing's two maximum arrays from the rows of the table: the
  // reservoirs' one is kept until SetMaxIrrigation takes both.
  void TakeMaxIrrigFromReservoirs(double** fromReservoirs);
  void TakeMaxIrrig(double** fromRivers);
  double** handedFromReservoirs = nullptr;
  void LookUpGrids();
  // Binds g to entry index, whose grid is own.
  template <class Handle>
  void Bind(WholeGrid<Handle>& g, int index, Handle own);
  void Bind(ReadGrid& g, int index) { Bind(g, index, TableGrid(index)); }
  template <class Handle>
  void Gather(WholeGrid<Handle>& g);
  void Scatter(WholeGrid<double**>& g);
  // f on each input's grid in the order of Input.
  template <class F>
  void ForEachInput(F f);
  int ZoneOf(int r, int c) const;
  bool HasType(int code) const;
  const irrigationentry& TypeOf(int code) const;
  // What a cell of an irrigation code gets: no water (no type of the table,
  // or method 0), water from groundwater or surface water, or an amount of
  // neither origin (which no statistic counts).
  enum CodeKind : unsigned char { kNoType, kGroundwaterType, kSurfaceWaterType, kOtherOrigin };
  // The kinds of the codes, read from a code grid's value, and whether the
  // application waters a cell of the code: one not negative nor past the
  // irrigation table.
  struct CodeKinds {
    const CodeKind* kinds;
    int count;
    bool table;
    CodeKind operator()(double value) const {
      const int code = static_cast<int>(value);
      return code >= 0 && code < count ? kinds[code] : kNoType;
    }
    bool Watered(double value) const {
      const int code = static_cast<int>(value);
      return code >= 0 && !(table && code >= count);
    }
  };
  CodeKinds Kinds() const {
    return {codeKinds.data(), static_cast<int>(codeKinds.size()), irrigationTable != nullptr};
  }
  // The cells of each zone 0..zoneCount in row and column order, as runs
  // of neighbouring cells of a row (columns first..last).
  struct Run {
    int r, first, last;
  };
  struct ZoneRuns {
    std::vector<Run> runs;
    std::vector<std::size_t> start;  // zone z: runs[start[z]] .. runs[start[z + 1] - 1]
    std::size_t cellCount = 0;
    std::span<const Run> Of(int z) const {
      const auto k = static_cast<std::size_t>(z);
      return std::span<const Run>(runs).subspan(start[k], start[k + 1] - start[k]);
    }
  };
  // The zones' cells and the kinds of the codes, made on the first step:
  // the zone grid and table and the irrigation table stay through the run.
  void BuildLookUps();
  // The runs of the cells in the valid columns for whose zone grid value
  // visits holds.
  template <class Visits>
  ZoneRuns RunsOfZones(Visits visits) const;
  void Reset(ModelStatistic& s);
  void DemandPass(const Date& date);
  void SurfaceSupply();
  void ApplicationPass();
  void TracerConcentrations();

  // The inputs it only reads by Input; the precipitation and the amounts,
  // which it writes, apart (their entries here stay unbound).
  ReadGrid grids[kInputCount];
  WrittenGrid precipitationGrid, amountGrid;
  std::vector<TracerInputs> tracerInputs;  // 1..tracerCount
  std::vector<double> scale;               // per subbasin, the surface-water factor of the step
  std::vector<int> scaledZones;            // the zones whose factor is not 1
  bool lookUpsBuilt = false;
  std::vector<CodeKind> codeKinds;  // per code 0..table size - 1
  ZoneRuns demandCells;             // the cells with a zone code (zone grid above nodata)
  ZoneRuns tracerCells;             // with tracers: the cells of a positive zone code
  statesection::AddedSection stateSection{*this, "[irrigation]"};
};
