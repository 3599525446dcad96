// A reservoir or lake of a routing subbasin (one SP entry, "SP <code> (file =
// <table>, V0 = <m3>, C0 = <nine concentrations>[, dTmin = <s>])"): it takes
// the routed discharge of its routing subbasin and gives out what its
// operating rules ([abstraction_rule_reservoir_<code>], routing/rules.h) or
// its hydraulic connection to another lake let pass, in sub-steps of dTmin
// seconds. Without the lake model it is a lumped storage; with it a lake on
// the cells of "lake_codes" that hold its code, whose water is the ponding
// depth of those cells and whose level/volume table comes from the elevation
// model and the maximum ponding storage (routing/lakegeometry.h).
//
// Grids (looked up by the routing subbasin, not owned), with the lake model:
// "lake_codes", "ponding_storage" (mm; written back as a flat water surface),
// "max_ponding_storage" (mm), "zonegrid_soilmodel", "[elevation_model]" (m),
// "real_transpiration0" (mm per step), "PrecOnLakes" (mm per step), where
// present "q_downext" and "baseflow" (m/s), and the tracer concentrations
// "concstor_tracer_<t>_unsatzon_model".
//
// Files: "W_V_Table_<code>.dat" (the level/volume table, working directory)
// and its output table (header at set-up, one row per step; routing/tablewriter.h).
//
// Conserves: per step V_new = V_old - irrigation - abstraction + inflow
// - outflow (volumes of the step); with lakes the balance error of each row
// compares the change of the cells' content with inflow, groundwater
// exchange, precipitation, evaporation, irrigation, abstraction and outflow.
#pragma once

#include <array>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "app/domain.h"
#include "routing/cascade.h"
#include "routing/rules.h"
#include "routing/tablewriter.h"

class diagstream;
class AL_class;
struct gridtableentry;
struct tracerentry;

// What a reservoir publishes under its code: the addresses of its water level
// (m a.s.l.), its volume-change rate (m3/s) and its lake area (m2).
struct reservoirstate {
  double* level = nullptr;
  double* volumeChangeRate = nullptr;
  double* lakeArea = nullptr;
};
using reservoirstatemap = std::map<int, reservoirstate>;
// Subbasin code -> hydraulic-connection flag of the subbasin's last reservoir.
using subbasinflagmap = std::map<int, unsigned char>;

// The raster and the shared tables a reservoir works on (not owned).
struct reservoirsetup {
  diagstream* diag = nullptr;
  tracerentry* tracers = nullptr;  // entries 1..nTracers
  int nTracers = 0;
  int subbasinCode = 0;            // TG code of the routing subbasin
  gridtableentry* gridTable = nullptr;
  const Domain* domain = nullptr;  // geometry, own rows and valid columns
  ZoneTable zones;                 // the subbasins: code -> index, their count
  int lakeModelOn = 0;
  const std::string* defaultOutputDirectory = nullptr;
  const std::string* initialStateDirectory = nullptr;
};

// A cell value of a grid, or of level 0 of a stack.
struct cellfield {
  double** grid = nullptr;
  double*** stack = nullptr;
  double& At(int r, int c) const { return grid ? grid[r][c] : stack[r][c][0]; }
  explicit operator bool() const { return grid || stack; }
};

// The grids of the lake model (matrices and stacks of the table of named
// grids, not owned); the optional ones are null when absent.
struct lakegrids {
  // Read only, but for the ponding the lake step writes.
  const double* const* lakeCodes = nullptr;
  double** ponding = nullptr;                          // "ponding_storage", else "ponding_storage_top"
  const double* const* maxPonding = nullptr;           // mm
  const double* const* zones = nullptr;                // "zonegrid_soilmodel"
  const double* const* elevation = nullptr;            // m a.s.l.
  const double* const* realTranspiration = nullptr;    // layer 0, mm per step
  const double* const* groundwaterExchange = nullptr;  // optional, m/s
  const double* const* baseflow = nullptr;             // optional, m/s
  double** precipitationOnLakes = nullptr;
  std::vector<cellfield> tracers;  // per tracer 1..nTracers: the concentration
};

// One volume of a step as a volume (m3), a depth over the lake (mm) and a rate (m3/s).
struct balanceterm {
  double volume = 0, depth = 0, rate = 0;
};

class SP_class {
 public:
  // Takes the raster, the tables and the lake switch; sizes the three
  // per-tracer arrays (zeroed).
  void SetParameters(const reservoirsetup& setup);
  // The name directly behind the directory unless it begins with "/" or "~".
  void PrependDirectory(const std::string* directory, std::string& fileName) const;

  // ---- set-up (routing/spclass.cpp) ----
  // The entry from the stream's position to the next keyword: "file =", "V0
  // =", "C0 =" with nine numbers, optionally "dTmin ="; 35 for a missing key
  // or value. The stream moves behind the entry.
  void ReadEntry(int code, std::istringstream& entry);
  // With the lake model: the lake's cells (one crest within 0.01 m, all in
  // the routing subbasin: 213, 224; none: 35), its level/volume table and
  // "W_V_Table_<code>.dat" (225).
  void InitLake();
  // Creates the output table with its header (37).
  void WriteOutputHeader();
  // The rule section (34; a hydraulic connection without its values: 29).
  void ReadRules(std::FILE* controlFile);
  // Moves the control file behind the line whose first word is sectionName (34).
  void FindRuleSection(std::FILE* controlFile, const std::string& sectionName);
  // 29 when the hydraulic connection's target is no reservoir of the map.
  void CheckConnection(const reservoirstatemap& map) const;
  void RegisterState(reservoirstatemap& map);
  void RegisterSubbasinFlag(subbasinflagmap& map);

  // ---- the lake (routing/spclass.cpp); nothing without the lake model ----
  double LevelFromVolume(double volume) const;
  double VolumeFromLevel(double level) const;
  // Volume (m3) and mean concentrations of the water in the lake cells.
  void LakeContentFromCells(std::vector<double>& out) const;
  void InitContentFromCells();
  // The level of the volume as a flat surface over the lake cells, with the
  // reservoir's concentrations in the wet cells.
  void WriteLevelToCells(double volume);

  // ---- a step (routing/spclass_step.cpp) ----
  // Mean outflow (m3/s) of a step of timeStep minutes with inflow Qin (m3/s) by
  // the rules or the hydraulic connection, in sub-steps of dTmin; reads
  // storage, changes nothing.
  double ComputeOutflow(cascadetable* context, std::vector<AL_class>* abstractions, int nAbstractions, int year,
                        int month, double Qin, double timeStep, int day, int hour);
  // The balance of a step: the lake's content from its cells, irrigation and
  // abstraction, tracer decay and mixing, the outflow and the new volume and
  // level. inflow[0] is the inflow (m3/s); inflowConc[k][subbasin index] its
  // concentrations. A zero date (the initial routing) keeps the volume.
  void ComputeBalance(cascadetable* context, const double* const* inflowConc, const double* inflow,
                      std::vector<AL_class>* abstractions, int nAbstractions, double timeStep,
                      double irrigationM3, double abstractionM3, int year, int month, int day, int hour);
  double MixConcentration(double a, double b, double wa, double wb) const;

  // ---- output ----
  void AppendOutputRow(int year, int month, int day, int hour);
  void FlushOutput(int flag);

  // 1..12: 31, 28, 31, ... (February 28); the rules take the calendar of
  // the year (routing::DayOfYear).
  std::array<int, 13> monthLength{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int spCode = 0;
  reservoirsetup setup;
  lakegrids lake;
  int storageReadCode = 0;  // nonzero: the first content comes from the lake cells
  int year = 0, month = 0, day = 0, hour = 0;  // date of the current step
  std::vector<double> storage;          // [0] volume m3, [k] concentration of tracer k
  std::vector<double> previousStorage;  // at the start of the step
  std::vector<double> cellStorage;      // taken from the lake cells
  double outflow = 0;          // m3/s
  double level = 0;            // m a.s.l.
  double lakeArea = 0;         // m2 of the lake cells that hold water
  double dTmin = 60;           // s
  // Balance terms of the last step.
  balanceterm abstraction, irrigation, precipitation, inflowTerm, outflowTerm, groundwater, evaporation,
      volumeChange, balanceError;
  double volumeChangeRate = 0;  // m3/s (volumeChange.rate)

  // ---- rules ----
  routing::ruletables rules;
  unsigned char hydraulicConnection = 0;
  routing::hydraulicconnection channel;
  double targetLevel = 0;  // of the target lake at the start of the step

  // ---- the lake ----
  struct lakecell {
    int row = 0, col = 0;
    double elevation = 0;  // m a.s.l.
  };
  std::vector<lakecell> cells;
  std::vector<double> levelTable, volumeTable;  // descending from the top row; the last volume is 0
  int nTableRows = 0;
  std::array<int, 4> lakeBox{};  // firstCol, firstRow, lastCol, lastRow
  // Above its table a lake passes at least its inflow once its volume exceeds
  // this one (0.5 m above the spill reference level).
  double spillVolume = 0;

  std::string outputFileName;
  routing::tablewriter output;
  reservoirstatemap* states = nullptr;
  subbasinflagmap* subbasinFlags = nullptr;

 private:
  bool LakeOn() const { return setup.lakeModelOn != 0; }
  // Area of one cell, m2.
  double CellArea() const { return setup.domain->cellsize * setup.domain->cellsize; }
  int SubbasinIndexOf(int code) const;
  [[noreturn]] void EntryError(const std::string& what) const;
  void SetBalanceRatesAndDepths(double dt);
  std::vector<double> rowValues;  // one output row, sized at set-up
};
