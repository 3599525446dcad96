// One entry of the table of named grids (1001 entries, 1..999 usable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/date.h"
#include "app/memhandl.h"

class modelobject;
class zonalstatistic;
struct zonerecord;

struct gridtableentry {
  double** grid = nullptr;       // registered grid (not owned)
  Matrix sumGrid;                // sum over the tens-digit period
  Matrix minGrid, maxGrid;       // minimum and maximum over the run
  double*** stack = nullptr;     // registered stack (not owned)
  const modelobject* registeredBy = nullptr;  // who registered it; null: filled in by the set-up object
  int levelCount = 1;
  std::string fileName;          // empty: not set
  bool hasFileName = false;
  std::string sumFileName;
  std::string minFileName, maxFileName;
  std::string internalName;      // empty: the entry is free
  int unitsDigit = 0, tensDigit = 0;
  int minFlag = 0, maxFlag = 0;
  int minMaxStarted = 0;
  int fillCode = 0;
  int ownGridFlag = 0;
  double stepCount = 1.0;
  // The day of the last call that counted into the open sum period and
  // whether it was suppressed: a period left open when the next call lies in
  // a later period (a day missing from the records) is closed then.
  Date sumPeriodDay{};           // year 0: no call yet
  bool sumLastSuppressed = false;
  // Units digits 6 and 7: the grid at the last end of day that wrote
  // nothing, written under its stamp when the next call lies in a later
  // month or year.
  Matrix lastDayGrid;
  Date lastDayDate{};            // year 0: nothing held
  int thousandsDigit = 0;
  Matrix vegPeriodGrid;
  std::string vegPeriodFileName;
  int vegPeriodWriteFlag = 0, vegPeriodResetFlag = 0;
  const double* const* vegStartGrid = nullptr;  // read-only: the vegetation period of the layer
  const double* const* vegStopGrid = nullptr;
  const double* const* vegDurationGrid = nullptr;
  int periodCount = -1, completedPeriods = -1, periodStep = 0, stepInPeriod = 0;
  int lastTrackedValue = 0, lastTrackedValue2 = 0;
  std::string unitText;
  std::string datedFileName;
  bool persistent = true, temporaryActive = false;
  Matrix savedValues;
  int persistenceSteps = 0, stepsSinceTemporaryRead = 0;
  double defaultValue = 0;
  std::string outputFileName;
  std::string stateFileName;     // the name written under at the last step (part of the state), else empty
  bool stateGrid = false;        // read back by a continued run: written through the state commit
  bool hasOutputFileName = false;
  // A grid of the set-up written once beside the input it is derived from,
  // where runs over the same inputs meet (a temporary of the process's own).
  bool besideInput = false;
  int statCode = 0;
  std::string statFile;          // empty: no statistic wanted
  std::vector<zonerecord>* statZones = nullptr;  // owned by the statistic's owner
  zonalstatistic* statistic = nullptr;           // owned by the set-up object
  double** statZoneGrid = nullptr;
  const int* statZoneIndex = nullptr;
  int readCode = 1;
  int outputNameOwned = 0;
  std::int64_t repeatCounter = 0;
  std::int64_t stampYear = 0, stampMonth = 0, stampDay = 0, stampHour = 0;
  std::int64_t firstRow = 0, lastRow = 0;
  // Cells of the basin that the set-up's last read of the grid left without a
  // value (fill code 0), the first of them and the file read (process 0);
  // the first taker that needs every cell (takengrids), whose name makes the
  // set-up refuse such cells in a later read of the grid.
  long missingCells = 0;
  int missingRow = 0, missingColumn = 0;
  std::string missingFile;
  std::string missingRefusedBy;
  bool latitudeFlag = false, longitudeFlag = false;
  int latitudeIndex = 0, longitudeIndex = 0;

  bool IsFree() const { return internalName.empty(); }
};

// The writable table of named grids of an object, for the base alone: the
// tables' look-up (app/takengrids), the output, the exchange and the set-up's
// own helpers. No sub-model's source names it (tests/e2e/test_grid_access.py);
// a sub-model sees the table through modelobject::TableGrid and its kin.
struct GridTableDoor {
  static gridtableentry* Of(const modelobject& model);
  // The object's pointer to its table, to hand it one (a test, a driver).
  static gridtableentry*& Of(modelobject& model);
};

inline constexpr int kGridTableSize = 1001;   // entries 0..1000
inline constexpr int kGridTableLimit = 1000;  // registration at 1000 is refused

// The standard grids of the set-up that the sub-models read. The zone grid
// and the elevation model stand at fixed entries of the table; the set-up
// registers the others under these internal names.
namespace standardgrid {
inline constexpr int kZoneEntry = 1;                // [zone_grid]
inline constexpr int kElevationEntry = 2;           // [elevation_model], m a.s.l.
inline constexpr char kCellArea[] = "RelCellArea";  // cell area relative to cellsize²
inline constexpr char kCellSizeX[] = "CellSizeX";   // m
inline constexpr char kCellSizeY[] = "CellSizeY";
inline constexpr char kCoordX[] = "CoordX";  // cell coordinates
inline constexpr char kCoordY[] = "CoordY";
inline constexpr char kSlope[] = "slope_angle";     // degrees
inline constexpr char kAspect[] = "slope_aspect";   // degrees
inline constexpr char kLanduse[] = "landuse";       // codes, then indices of the land-use table
inline constexpr char kSoilTypes[] = "soil_types";  // codes, then indices of the soil table
inline constexpr char kIrrigationCodes[] = "irrigation_codes";
inline constexpr char kRiverLinks[] = "river_links";
inline constexpr char kResponseUnits[] = "HydrologicResponseUnits";
inline constexpr char kMasterResponseUnits[] = "MasterHydrologicResponseUnits";
inline constexpr char kMpiRegions[] = "MPIRegions";  // the division among processes (Domain)
inline constexpr char kMpiHelper[] = "MPIHelper";
inline constexpr char kMpiHalo[] = "MPIHalo";
}  // namespace standardgrid
