// Base of every sub-model: the module's control-file section with its switch
// and time step, the sub-step count, the date of the current step with the
// progress line, the floating-point-error flag, the solar geometry
// (app/solar.cpp), the tracer definitions and the ranking of a module's own
// zone grid.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/errorcodes.h"
#include "app/modelobj.h"
#include "app/solar.h"
#include "app/takengrids.h"
#include "grids/zonecells.h"
#include "grids/zonestat.h"

struct tracerentry;
struct defaultiniparameters;

// The set-up values of the application's set-up object for its sub-models.
// The output list and tables stay owned by p and the set-up object.
SubModelSetup MakeSubModelSetup(defaultiniparameters& p, const std::string& controlFilePath,
                                gridtableentry* gridTable, int hruMode, std::vector<hruentry>* hruList);

// The zone table of a module's own zone grid (RankZones).
struct SubModelZones {
  double** grid = nullptr;
  std::vector<zonerecord> records;  // index 0 the whole area
  std::vector<int> index;           // zone code -> zone index, codes 0..maxCode
  int count = 0;
  int maxCode = 0;
};

// Mixing of tracer concentrations (c: concentrations, v and w: volumes).
namespace tracermix {

inline double ConcentrationToMass(double c, double v) { return c * v; }
// The volume-weighted mean; 0 when both volumes are empty.
inline double MixConcentrations(double c1, double c2, double w1, double w2) {
  const double w = w1 + w2;
  return w == 0 ? 0.0 : (c1 * w1 + c2 * w2) / w;
}
// The concentration left when e of the volume v evaporates; 0 when all of it does.
inline double ConcentrateByEvaporation(double c, double v, double e) {
  const double rest = v - e;
  return rest == 0 ? 0.0 : c * v / rest;
}

}  // namespace tracermix

// The grids and the concentration statistic of one tracer in one module.
// The statistic keeps the address of zoneArray, so a record never moves.
struct tracergridentry {
  tracergridentry() = default;
  tracergridentry(const tracergridentry&) = delete;
  tracergridentry& operator=(const tracergridentry&) = delete;

  std::vector<zonerecord> zones;        // 0..zone count
  zonerecord* zoneArray = nullptr;      // zones.data()
  std::unique_ptr<zonalstatistic> statistic;
  std::string statFile;
  std::string gridFile;
  int storageGridIndex = 0;             // 0: not registered
  int fluxGridIndex = 0;                // storageGridIndex + 1; 0: not registered
  Matrix storageGrid;                   // "concstor_tracer_<i>_<module>"
  takengrids::GridView inputGrid = nullptr;  // set by a sub-model: the feeding model's flux grid (read-only)
  Matrix fluxGrid;                      // "concflux_tracer_<i>_<module>"
};

class teilmodellklasse;

// A sub-model object alive in the process, with the section it was made for
// (a module without a zone table keeps no name of its own).
struct LiveSubModel {
  const teilmodellklasse* model = nullptr;
  std::string section;
};
// Every sub-model object alive in the process, in the order they were made:
// each enters itself at its construction and leaves at its destruction, so
// that a program can tell one that no row of its table holds.
std::vector<LiveSubModel> LiveSubModels();

// The entry of one sub-model object among the live ones, for as long as the
// object lives (also when its construction fails half-way).
class LiveEntry {
 public:
  LiveEntry(const teilmodellklasse* model, const std::string& section);
  ~LiveEntry();
  LiveEntry(const LiveEntry&) = delete;
  LiveEntry& operator=(const LiveEntry&) = delete;

 private:
  const teilmodellklasse* model_;
};

class teilmodellklasse : public modelobject {
 public:
  // Reads the module's section "[moduleName]" (switch and time step) and leaves
  // the control file open behind them when the module is on. A code thrown on
  // the way is returned in error (0 on success); the derived constructor
  // returns at once when it is not 0. With strict false a missing section
  // leaves the module off without an error.
  teilmodellklasse(int& error, diagstream* diag, const std::string& moduleName, const SubModelSetup& setup,
                   int subStepCount, bool strict);

  virtual int IsActive() { return moduleSwitch; }
  // Whether the module works in the steps of the run: on, unless a setting
  // holds it idle (the irrigation under spin-up). Only a working module
  // provides what its table provides.
  virtual bool Working() const { return moduleSwitch != 0; }
  // What the module takes from the other model objects and provides to them
  // with the settings of this run (app/takengrids.h): the rows of its table
  // that count, and what the base takes and provides for every module (the
  // cell areas, the tracer grids). Checked at the end of the set-up while the
  // module is on.
  // everyRow: every row of the table, whatever the settings (the names the
  // module may look up and register).
  takengrids::Exchange GridExchange(bool everyRow = false) const;
  // The sections the module provides under (its own; the TOPMODEL soil model
  // also its infiltration model's).
  virtual std::vector<takengrids::Provider> ProvidedSections() const { return {gridProvider}; }
  // Every row of the module's tables, per section it provides under, with the
  // file that holds the table (docs/grid-exchange.md); none for a module
  // without a table.
  virtual std::vector<takengrids::TableView> ExchangeViews() const { return {}; }
  bool ProvidesGrid(const std::string& gridName, takengrids::Provider as) const override;
  // The look-ups and registrations by name, recorded in strict mode for
  // takengrids::CheckRecord.
  int FindGrid(const std::string& gridName, bool includeWithoutGrid) override;
  int GetGrid(const std::string& gridName) override;
  int GetGridOneOf3(const std::string& name1, const std::string& name2, const std::string& name3) override;
  int GetGridOneOf4(const std::string& name1, const std::string& name2, const std::string& name3,
                    const std::string& name4) override;
  void RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levelCount,
                    const std::string& internalName, int writeCode, std::int64_t firstRow,
                    std::int64_t lastRow) override;
  mutable takengrids::Record gridRecord;
  // The time step in whole minutes (truncated).
  virtual int GetTimeStep();
  // Steps of this module in a day (rates given per day are divided by it).
  double StepsPerDay() const { return timestep::StepsPerDay(timeStep); }
  virtual int GetSubStepCount() { return subStepCount; }
  virtual void SetSubStepCount(int count) { subStepCount = count; }
  // One report per signalled floating-point error; the next call clears it.
  virtual void ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4, double a5);
  // The report at the end of a step (the soil model, the surface routing and
  // the discharge routing): a floating-point error signalled since the last
  // one is reported with the step's date, time step and sub-step count, and
  // the flag is cleared at once, so that the next signal is marked and
  // reported again.
  void ReportFPEOfStep(const Date& date);

  // ---- solar geometry (app/solar.cpp); dates of the year of the current step ----
  virtual double SolarDeclination(int day, int month);   // degrees
  virtual double EquationOfTime(int day, int month);     // hours
  virtual double SolarElevation(int day, int month, double latitude, double longitude, double clockHour);
  virtual void SunPosition(int day, int month, double& azimuth, double& altitude, double latitude,
                           double longitude, double clockHour);
  virtual double CosIncidenceAngle(double aspect, double slope, double azimuth, double zenith);
  virtual void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude,
                             double longitude);
  // Day and night shares of the current step into the members below.
  virtual void DaylightFraction();

  // ---- tracer grids (app/teiltracer.cpp) ----
  // Builds per tracer 1..count the storage and flux grids, registered in the
  // first free entries of the table of named grids, and the concentration
  // statistic. error is 0 on success, else the code (103 for anything that is
  // not a code).
  virtual void InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                           int statTableCount);
  virtual double ConcentrationToMass(double c, double v) { return tracermix::ConcentrationToMass(c, v); }
  virtual double MixConcentrations(double c1, double c2, double w1, double w2) {
    return tracermix::MixConcentrations(c1, c2, w1, w2);
  }
  virtual double ConcentrateByEvaporation(double c, double v, double e) {
    return tracermix::ConcentrateByEvaporation(c, v, e);
  }
  // Frees the grids and statistics of InitTracers and releases their table
  // entries (once: a second call finds nothing left); tracerGrids keeps its
  // records and tracerCount stays.
  virtual void ClearTracers();

  // Stores the date of the step and writes the progress line (module on only).
  virtual void RunTimeStep(const Date& date);

  // Zone table of the grid "zonegrid_soilmodel"; collective over the processes.
  void RankZones(SubModelZones& out);

  // The decay factor per time step of this module for tracer i (1 for a
  // tracer that does not decay).
  double TracerDecayFactor(int i) const { return tracerDecayFactors[static_cast<std::size_t>(i)]; }

  // ---- members ----
  int tracerCount = 0;
  tracerentry* tracers = nullptr;  // entries 1..tracerCount, not owned
  std::vector<tracergridentry> tracerGrids;  // entries 1..tracerCount; never resized while set
  // Per tracer 1..tracerCount, for this module's time step: the shared tracer
  // definitions are the same for every module and hold no step.
  std::vector<double> tracerDecayFactors;
  int moduleSwitch = 0;
  int storageReadCode = 0;
  int method = 0;
  volatile std::sig_atomic_t fpeFlag = 0;  // 0 none, 1 signalled, 2 reported
  double timeStep = 0;                     // minutes
  int subStepCount = 1;
  double sunAzimuth = 0, sunAltitude = 0, sunZenith = 0;  // radians
  double latitude = 0, longitude = 0, referenceMeridian = 0;
  double dayFraction = 0, nightFraction = 0, hoursBeforeSunrise = 0, hoursAfterSunset = 0;
  int nightFlag = 0;
  double sunrise = 0, sunset = 0;
  double pi = solar::kPi;
  double degreesPerRadian = solar::kDegreesPerRadian;
  solar::EquationOfTimeTable equationOfTime = solar::kEquationOfTime;
  takengrids::GridView zoneGrid = nullptr;
  double timeShift = 0;

  // The cells of this process in zoneGrid by zone of the zone table, for the
  // statistics summed by zone on the threads. Gathered at the first call: the
  // zone grid and the division among the processes hold for the run.
  const zonecells::ZoneCells& OwnZoneCells();

 protected:
  // Takes the tracer definitions for this module: count, the shared array and
  // the decay factor per step of every radioactive tracer.
  void AdoptTracers(int count, tracerentry* definitions);
  // The progress line of a step under label (in a field of 20), at the log
  // interval, with a text after it.
  void WriteProgressLine(const std::string& label, const Date& date, const std::string& suffix = {});
  // The rows of the module's table that count with its settings.
  virtual takengrids::Exchange DeclaredExchange(bool everyRow) const {
    (void)everyRow;
    return {};
  }
  // Records a look-up of name in strict mode.
  void RecordLookUp(const std::string& gridName) const;
  // The head of a lake section: 0 when "lake_codes" is absent (an INFO line
  // ending with infoEnd) or when its flow control parameter (read into
  // lakeSwitch; 0 in a response-unit run) is 0. Otherwise the table index of
  // "lake_codes", with the control file left open behind the switch line.
  int OpenLakeSection(const std::string& section, int& lakeSwitch, const char* infoEnd);
  // Closes the control file after a section's initialization method (11 on failure).
  void CloseAfterInitializationMethod(const std::string& section);
  // The InitTracers of a module whose tracers come in with its water input:
  // with the module on, the tracer grids of the base, then per tracer i the
  // input grid, the table entry inputIndex(stem) gives for the stem
  // "concflux_tracer_<i>_", and kinds[i] = kindOf(i). error as the base's.
  template <class Kind, class InputIndex, class KindOf>
  void InitInflowTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                         int statTableCount, std::vector<Kind>& kinds, InputIndex inputIndex, KindOf kindOf) {
    error = 0;
    if (moduleSwitch == 0) return;
    teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
    if (error != 0) return;
    error = ConstructionErrorCode(
        [&] {
          kinds.assign(static_cast<std::size_t>(tracerCount) + 1, Kind{});
          for (int i = 1; i <= tracerCount; ++i) {
            const std::string stem = "concflux_tracer_" + std::to_string(i) + "_";
            tracerGrids[static_cast<std::size_t>(i)].inputGrid = gridTable[inputIndex(stem)].grid;
            kinds[static_cast<std::size_t>(i)] = kindOf(i);
          }
        },
        kOtherException);
  }

 private:
  void Construct(const std::string& moduleName, const SubModelSetup& setup, bool strict);
  void StoreSetup(const SubModelSetup& setup);
  void ReadSwitchAndStep();
  void CheckTimeStep();
  void CheckSubStepCount();
  void RankZonesOnRoot(SubModelZones& out, const std::string& file);
  int FreeTracerGridPair() const;
  void InitTracer(int i, stattableentry* statTable, int statTableCount);
  void ReleaseTracerGrid(int& index, Matrix& grid);

  LiveEntry liveEntry_;
  zonecells::ZoneCells ownZoneCells_;
};
