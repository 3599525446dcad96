// Set-up, accessors and end of run of the TOPMODEL soil model.
#include "topmodel/bodenmod.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/statebounds.h"
#include "app/timestep.h"
#include "grids/zonestat.h"
#include "tables/mllanduse.h"
#include "tables/soiltab.h"
#include "topmodel/bodenmod_detail.h"
#include "topmodel/paramtable.h"

using namespace topmodel;

namespace {

// Sets up a soil water model that works by subbasin, answers questions about it and releases it at
// the end of the run. Construct runs the steps in a fixed order: section lines, zone tables,
// grids, flow-time zones, statistics, parameter table, own grids, derived means, then glaciers,
// lakes and slope stability. Later steps build on members that earlier ones filled, and the
// control file is read on as one stream until the parameter table's tail closes it. Subbasins are
// numbered from 1, and index 0 stands for a cell outside them. Failures are written to diag and
// thrown as codes, which end in the constructor's error argument.
constexpr int kStatPrecision = 4;
// The stages of the look-ups of its table, in the order of the set-up: the
// grids up to the start storage (checked then), the available moisture, the
// soil types and the snow after the root depths, the water input once the
// order of interception and snow is known, the glacier share, the lake
// depths (and the elevation they lower), the stability index, the
// infiltration excess at the first step.
constexpr unsigned char kStartGrids = 0, kMoisture = 1, kAfterRootDepths = 2, kWaterInput = 3, kGlacierShare = 4,
                        kLakeDepths = 5, kStabilityIndex = 6, kInfiltrationExcess = 7;
// The lake initialisation that lowers the terrain of the lakes by their depth.
constexpr int kLakesLowerTerrain = 2;
// The section has no write-code line for the peakflow grid, so ReadSectionLines puts this value
// where the other grids get the code they read.
constexpr int kPeakflowWriteCode = 3;

// Indexed by the Grid enumerators: MakeStorageGrids registers grids[k] under kInternalNames[k]. A
// new or moved enumerator needs the same change here, as the static_assert in ExchangeTable checks
// the number of names and not their order.
const char* const kInternalNames[] = {"saturation_deficite",      "unsaturated_zone_storage", "interflow_storage",
                                      "inaktive_soil_moisture",   "inaktive_field_capacity",  "saturated_soil_partition",
                                      "soil_storage_old",         "directflow",               "interflow",
                                      "peakflow"};
// File-name and write-code lines of the grids read from the section (all but
// "soil_storage_old" and the write code of "peakflow").
struct GridLine {
  // Position in gridFile and writeCode where the values of this line are stored.
  bodenmodellklasse::Grid grid;
  const char* fileLabel;
  const char* codeLabel;  // null: fixed write code
};
// The order is that of the lines in the control section, since ReadSectionLines reads them one
// after the other. Moving a row changes which line goes to which grid.
const GridLine kGridLines[] = {
    {bodenmodellklasse::kDeficit, "Name des Saettigungsdefizit-Grids fuer ", "Writegrid Saettigungsdefizit in "},
    {bodenmodellklasse::kUnsaturatedZone, "Name des SUZ-Grids fuer ", "Writegrid Drainage in "},
    {bodenmodellklasse::kInterflowStorage, "Name des SIF-Grids fuer ", "Writegrid Drainage in "},
    {bodenmodellklasse::kInactiveMoisture, "Name des SBia-Grids fuer ", "Writegrid SBia-Grid in "},
    {bodenmodellklasse::kInactiveCapacity, "Name des nFKia-Grids fuer ", "Writegrid nFKia-Grid in "},
    {bodenmodellklasse::kSaturatedShare, "Name des SSP-Grids fuer ", "Writegrid SSP-Grid in "},
    {bodenmodellklasse::kDirectFlow, "Name des QD-Grids fuer ", "Writegrid QD-Grid in "},
    {bodenmodellklasse::kInterflow, "Name des QI-Grids fuer ", "Writegrid QI-Grid in "},
    {bodenmodellklasse::kPeakflow, "Name des Peakflow-Grids fuer ", nullptr},
};
// Relies on the six state grids coming first in the Grid numbering: the loops that read them,
// check their bounds and mark them as state run k from 0 to 5.
constexpr std::size_t kStateGridCount = 6;  // SD .. SSP: read from files with read code 1

// Shares its index with statistics and kStatisticTitles. The labels go with the reading of the
// control file, in this order of lines, and the titles with the headers of the tables.
const char* const kStatisticLabels[] = {
    "Name des QDstatfiles fuer ",  "Name des QIstatfiles fuer ",  "Name des QBstatfiles fuer ",
    "Name des QBstatfiles fuer ",  "Name des Qgstatfiles fuer ",  "Name des SBstatfiles fuer ",
    "Name des SUZstatfiles fuer ", "Name des SIFstatfiles fuer ", "Name des SDstatfiles fuer "};
const char* const kStatisticTitles[] = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  "};

const char* const kNoFlowTimesInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet of "
    "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by "
    "MORVENT, writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Tarnwell.\n\n--------------------------------------------------------"
    "----------------\n";

// The message is in two parts because InitLakeModel puts the section name between them.
const char* const kLakeMethodText =
    "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method for ";
const char* const kLakeMethodTail =
    ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\nIn either case, theta_soil will "
    "be set to saturation,\nif the cell is marked as lake and POND is > 0. Also, the groudwater level\nwill be set "
    "to 0.\n\n=======================================\n";

// The grids the stability index is made of.
const char* const kSlopeGridNames[] = {"root_cohesion", "soil_cohesion", "wet_soil_density",
                                       "internal_friction_angle", "soil_depth", "slope_angle"};

}  // namespace

namespace topmodel {

// Formats in two passes: the first call measures the text without writing, the second fills a
// string of just that length. Printf("%3d", 7) measures 3 and returns two blanks and a 7. A format
// error gives a negative length and so an empty string.
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list is used up by the call that reads it, so the measuring pass works on a copy and the
  // writing pass on the original.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  // The size handed over counts the terminating null, which lands on the string's own terminator.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Opens in append mode at each call, so texts from several set-up steps follow one another in the
// log. If the file cannot be opened, the caller's failure text goes to diag and kLogFileOpenError
// is thrown.
void AppendToModelLog(diagstream& diag, const std::string& text, const char* failure) {
  CFile log = safeopen::OpenStream(kModelLogFile, "a");
  if (!log) {
    diag << failure << "[end-entry]";
    throw kLogFileOpenError;
  }
  std::fputs(text.c_str(), log);
}

}  // namespace topmodel

// ---------------------------------------------------------------- construction

bodenmodellklasse::bodenmodellklasse(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                                     const std::string& moduleName, const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, moduleName, setup, 1, true) {
  // With the module switched off nothing is constructed: the tables stay empty and the pointers
  // unset, which is why several public methods test moduleSwitch first.
  if (error != 0 || moduleSwitch == 0) return;
  // Construct reports failures by throwing; the wrapper turns the outcome into the code that the
  // caller finds in error.
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

// ReadSectionLines and ReadParameterTableAndTail read the same open control file, so no step
// between them may move its position. InitLakeModel opens the file anew and therefore has to come
// after the tail has closed it. MakeStorageGrids needs the parameters and the available moisture,
// and DeriveQuantities needs the deficit grid made there.
void bodenmodellklasse::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "bodenmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // The count comes from entry 1 of the table, so a table with just entry 0 counts as having none
  // and gives one layer.
  layerCount = multilayerLanduseTable && multilayerLanduseTable->size() > 1 ? (*multilayerLanduseTable)[1].LayerCount
                                                                             : 1;
  // A count below 1 in the table is raised to 1, so that rootDepth has a place for at least layer
  // 1.
  layerCount = std::max(layerCount, 1);
  ReadSectionLines();
  MakeZoneTables();
  ListModelCells();
  LookUpGrids();
  BuildFlowTimeZones();
  MakeStatistics(statTable, statTableCount);
  // Columns run from 0 to count + 1 so that the subbasin index from 1 can be used directly.
  // DeriveQuantities fills row 0.
  Qg = matrix(0, 1, 0, soilZones.count + 1, 1);
  ReadParameterTableAndTail();
  MakeStorageGrids();
  DeriveQuantities();
  MarkGlacierSubbasins();
  InitLakeModel("[lake_model]");
  // Comes after DeriveQuantities, which sets the mean deficit, the baseflow and Qg from the start
  // values and would overwrite what is read here. Any code other than 0 reads the storage content,
  // whereas the state grids come from files with code 1 alone.
  if (storageReadCode != 0) ReadStorageContent();
  LookUpSlopeStability();
}

// Takes the lines strictly in order: the method, the grid lines, then the statistics. The nine
// grid rows use up nine names but eight write codes, because peakflow has none.
void bodenmodellklasse::ReadSectionLines() {
  std::string rest;
  // The method decides later whether the delayed-baseflow store and its statistic exist.
  ReadValue(controlFile, "%d", &method, "Methode fuer " + name, rest);
  for (const GridLine& line : kGridLines) {
    ReadValue(controlFile, "%s", &gridFile[line.grid], line.fileLabel + name, rest);
    if (line.codeLabel)
      ReadValue(controlFile, "%d", &writeCode[line.grid], line.codeLabel + name, rest);
    else
      writeCode[line.grid] = kPeakflowWriteCode;
    // "soil_storage_old" follows the six state grids: named, never written.
    if (line.grid == kSaturatedShare) {
      // Set while passing the last state grid; no line of the section is read for it.
      gridFile[kSoilStorageOld] = "$$sbold_grid$$";
      writeCode[kSoilStorageOld] = 0;
    }
  }
  for (std::size_t k = 0; k < kStatCount; ++k) ReadStatisticLine(statistics[k], kStatisticLabels[k] + name);
}

// Reads a file name and an integer code, then the rest of the line, so that the next read starts
// on a fresh line. A missing name or a code that is no number goes to ControlFileError with the
// label of the line.
void bodenmodellklasse::ReadStatisticLine(StatisticFile& s, const std::string& label) {
  std::string rest;
  if (!ReadToken(controlFile, s.file) || std::fscanf(controlFile, "%d", &s.code) != 1)
    ControlFileError(label, name);
  ReadLineWithFeed(controlFile, rest);
}

// Ranks the zones first, because the copies, the subbasin list and zoneArray are all taken from
// the ranked records.
void bodenmodellklasse::MakeZoneTables() {
  RankZones(soilZones);
  // A raw pointer into the vector: resizing soilZones.records after this would leave it dangling.
  // ReleaseEverything sets it to null together with the records.
  zoneArray = soilZones.records.data();
  // Takes over code and share alone, so the three summing tables start with fresh sums and do not
  // share them with one another.
  const auto copy = [&] {
    std::vector<zonerecord> table(soilZones.records.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
      table[k].code = soilZones.records[k].code;
      table[k].share = soilZones.records[k].share;
    }
    return table;
  };
  zoneSumSD = copy();
  zoneSumQI = copy();
  zoneSumQBB = copy();
  // Slot 0 stays unused so that the index from SubbasinOf fits directly: three subbasins give four
  // entries, of which 1 to 3 count.
  subbasins.assign(static_cast<std::size_t>(soilZones.count) + 1, Subbasin{});
  for (int i = 1; i <= soilZones.count; ++i)
    Basin(i).code = static_cast<int>(soilZones.records[static_cast<std::size_t>(i)].code);
}

// Stores the subbasin index with each valid cell so that it need not be derived again from the
// zone value. A cell whose code has no subbasin is listed too, with index 0.
void bodenmodellklasse::ListModelCells() {
  modelCells.clear();
  ForEachValidCell([&](int r, int c) { modelCells.push_back({r, c, SubbasinOf(soilZones.grid[r][c])}); });
  for (CellStatistic& s : cellStatistics) s.sums.assign(soilZones.records.size(), zonerecord{});
}

// Calls the look-ups stage by stage. The start storage is checked right after its own stage, so a
// bad grid ends the set-up before the other grids are looked up.
void bodenmodellklasse::LookUpGrids() {
  takengrids::LookUp(*this, ExchangeTable(), kStartGrids);
  CheckStartSoilStorage(EntryFileName(GetGrid("soil_storage")));
  // Must have its size before the next look-up, whose root depth row hands out references into
  // this vector by layer number. Layers count from 1, hence the extra entry.
  rootDepth.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
  takengrids::LookUp(*this, ExchangeTable(), kMoisture, layerCount);
  takengrids::LookUp(*this, ExchangeTable(), kAfterRootDepths);
  // The entry number is above 0 if the optional grid was found. The name is kept for the messages
  // about bad travel times.
  if (flowTimesEntry > 0) flowTimeFile = EntryFileName(flowTimesEntry);
  // Both lists follow the numbering of the soil table, whose entry 0 is skipped and keeps 0.
  // Without a soil table they stay empty.
  porosity.assign(soilTable ? soilTable->size() : 0, 0.0);
  suction.assign(porosity.size(), 0.0);
  for (std::size_t k = 1; k < porosity.size(); ++k) {
    porosity[k] = (*soilTable)[k].FCapRange;
    suction[k] = (*soilTable)[k].suction;
  }
}

// No saturated zone gives a metre of water an hour: a baseflow at zero
// deficit beyond it comes from a transmissivity scaling far too large.
void bodenmodellklasse::CheckBaseflowAtZeroDeficit(const Subbasin& b, double dt) {
  constexpr double kMostBaseflowPerHour = 1000;  // mm
  // The limit grows with the step: for a step of 60 minutes it is 1000 mm, for one of 15 minutes
  // 250 mm.
  const double most = kMostBaseflowPerHour * timestep::Hours(dt);
  // Written so that a QB0 that is not a number fails the comparison and ends in the error too.
  if (b.QB0 <= most) return;
  *diag << "FATAL: \n-----------------error------------\nTkorr[" << b.code << "] for " << name << " is "
        << b.parameters.Tkorr << ": with the mean topographic index " << b.lambda
        << " of the subbasin it gives a baseflow at zero deficit of " << b.QB0 << " mm per step, more than "
        << kMostBaseflowPerHour << " mm per hour" << "[end-entry]";
  throw kSubbasinTableError;
}

// The relative soil storage is a share of the available soil moisture.
void bodenmodellklasse::CheckStartSoilStorage(const std::string& file) {
  ForEachValidCell([&](int r, int c) {
    const double v = soilStorage[r][c];
    // Both ends are allowed and nodata cells pass. A value that is not a number fails both
    // comparisons and is refused like 1.2 or -0.1.
    if (v == domain.nodata || (v >= 0 && v <= 1)) return;
    *diag << "FATAL: the start soil storage \"soil_storage\" (" << file << ") of " << name << " holds " << v
          << " in row " << r << ", col " << c << ": a relative storage lies within 0 to 1" << "[end-entry]";
    throw kGridFormatError;
  });
}

// ---------------------------------------------------------------- flow-time zones

void bodenmodellklasse::BuildFlowTimeZones() {
  *diag << "looking for longest flow travel time" << "[end-entry]";
  // Without travel times each subbasin gets one zone, so its direct runoff goes to the outlet
  // undelayed. The queues are still filled, so that later code finds one in either case.
  if (!flowTimes) {
    *diag << kNoFlowTimesInfo << "[end-entry]";
    for (int i = 1; i <= soilZones.count; ++i) {
      Basin(i).maxzeit = 1;
      Basin(i).queue = SingleZoneQueue();
    }
    AppendToModelLog(*diag, "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n",
                     "FATAL: logdatei laesst sich nicht oeffnen");
    return;
  }
  // The travel times become zone numbers in place.
  long invalidCells = 0;
  // First pass: turns seconds into zone numbers and finds the longest zone of each subbasin. The
  // queues can be sized after it and not before.
  ForEachValidCell([&](int r, int c) {
    bool invalid = false;
    const int zone = FlowTimeZone(flowTimes[r][c], timeStep, domain.nodata, invalid);
    // Tested before the cell is overwritten, because the message needs the travel time as it was
    // read.
    if (zone > zonequeue::kMaxFlowTimeZones)
      zonequeue::RefuseFlowTime(*diag, flowTimeFile, r, c, flowTimes[r][c], timeStep);
    if (invalid) ++invalidCells;
    // From here on the shared grid holds zone numbers; the seconds are gone, so this conversion
    // must run just once.
    flowTimes[r][c] = zone;
    // Cells outside the subbasins are converted as well but have no say in the length of a queue.
    if (const int i = SubbasinOf(soilZones.grid[r][c])) Basin(i).maxzeit = std::max(Basin(i).maxzeit, zone);
  });
  if (invalidCells > 0)
    *diag << "WARNING: " << invalidCells << " cells of " << name << " have no valid flow travel time in "
          << flowTimeFile << " (nodata or negative): their direct runoff reaches the outlet in the first zone"
          << "[end-entry]";
  // One entry more than the longest zone, so that zone numbers serve as indices: a longest zone of
  // 5 gives entries 0 to 5. The lower limit of 0 keeps a negative number out of the unsigned cast.
  for (int i = 1; i <= soilZones.count; ++i)
    Basin(i).queue.assign(static_cast<std::size_t>(std::max(Basin(i).maxzeit, 0)) + 1, zonerecord{});
  int lastRow = -1;
  ForEachValidCell([&](int r, int c) {
    // Writes a progress dot at each change of row; the dot for the last row follows after the
    // loop.
    if (r != lastRow && lastRow >= 0) *diag << ".";
    lastRow = r;
    const int i = SubbasinOf(soilZones.grid[r][c]);
    if (i == 0) return;
    // The zone number cannot run past the end of the queue, since maxzeit is the maximum over
    // these same cells.
    zonerecord& z = Basin(i).queue[static_cast<std::size_t>(flowTimes[r][c])];
    const double w = Weight(r, c);
    z.weightSum += w;
    z.cellWeightSum += w;
  });
  *diag << "." << "[end-entry]";
  // The shares must come from the plain sums of the zones, so the accumulation waits until they
  // are taken. A queue of one zone has nothing to accumulate and is left out.
  WriteZoneShares(flowTimeFile);
  for (int i = 1; i <= soilZones.count; ++i)
    if (Basin(i).maxzeit > 1) AccumulateFromTheTop(Basin(i).queue);
}

// Does more than log: it also sets share and code in the queue entries. The text for the subbasins
// is gathered and appended in one go, and an error path appends what it has so far before
// throwing, so the log ends at the subbasin that failed.
void bodenmodellklasse::WriteZoneShares(const std::string& file) {
  std::string text = "Fliesszeitverteilung:\n";
  for (int i = 1; i <= soilZones.count; ++i) {
    Subbasin& b = Basin(i);
    text += Printf("TG\t%4d\t(%3d\tZonen):", b.code, b.maxzeit);
    // Adds up zones 1 to maxzeit; entry 0 of the queue is no zone and stays out.
    double total = 0;
    for (int k = 1; k <= b.maxzeit; ++k) total += b.queue[static_cast<std::size_t>(k)].weightSum;
    // A total of 0 arises when no cell with weight falls into the zones. It has to be caught here,
    // before the division below.
    if (b.maxzeit < 1 || total == 0) {
      AppendToModelLog(*diag, text, "FATAL: logdatei laesst sich nicht oeffnen");
      *diag << "FATAL: all cells in flow time grid " << file << ", sub basin " << b.code << " are NODATA!"
            << "[end-entry]";
      throw kFlowTimesEmpty;
    }
    for (int k = 1; k <= b.maxzeit; ++k) {
      zonerecord& z = b.queue[static_cast<std::size_t>(k)];
      // With weights of 2, 1 and 1 the total is 4, and the shares 0.5, 0.25 and 0.25 appear in the
      // log as 0.500, 0.250 and 0.250.
      z.share = z.weightSum / total;
      z.code = k;
      text += Printf("\t%5.3f", z.share);
    }
    // A subbasin whose cells all lie in zone 2 or later is refused: weights of 0 and 4 give a
    // first share of 0 and end here.
    if (!(b.queue[1].share > 0)) {
      AppendToModelLog(*diag, text, "FATAL: logdatei laesst sich nicht oeffnen");
      *diag << "FATAL: Error in flow-travel-time grid: the first time zone of subbasin " << i << " has no cells!"
            << "[end-entry]";
      throw kFirstFlowZoneEmpty;
    }
    text += "\n";
  }
  AppendToModelLog(*diag, text, "FATAL: logdatei laesst sich nicht oeffnen");
}

// ---------------------------------------------------------------- statistics

void bodenmodellklasse::MakeStatistics(stattableentry* statTable, int statTableCount) {
  for (std::size_t k = 0; k < kStatCount; ++k) {
    // Leaves the table pointer null for methods without delayed baseflow, so code that goes
    // through statistics has to test s.table, as FlushStatistics and ReleaseEverything do.
    if (k == kStatQBB && method != kDelayedBaseflowMethod) continue;
    StatisticFile& s = statistics[k];
    int error = 0;
    // Needs the file names and codes from ReadSectionLines and the zone array from MakeZoneTables.
    // It is given the address of the member zoneArray and not the array itself.
    s.table = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                               domain.ncols, &zoneArray, soilZones.count, s.code, kStatPrecision, s.file,
                                               defaultOutputDirectory, outputListCount, outputList);
    // The constructor reports through an argument; throwing the code joins it to the error path of
    // the other set-up steps.
    if (error != 0) throw error;
    s.table->SetExchange(this);
    s.table->WriteHeader(kStatisticTitles[k], name, statTable, statTableCount);
  }
}

// ---------------------------------------------------------------- parameter table

void bodenmodellklasse::ReadParameterTableAndTail() {
  // Lists the subbasin codes by index from 1, so that the reader can assign table rows to
  // subbasins. The result uses the same index: table[i] belongs to Basin(i).
  std::vector<int> codeOf(static_cast<std::size_t>(soilZones.count) + 1, 0);
  for (int i = 1; i <= soilZones.count; ++i) codeOf[static_cast<std::size_t>(i)] = Basin(i).code;
  const SubbasinCodes codes{codeOf, soilZones.index, soilZones.count, soilZones.maxCode};
  const TableContext context{*diag, name, controlFilePath};
  // Reads on where ReadSectionLines stopped, and leaves the file at the two storage lines read
  // below.
  const std::vector<SubbasinParameters> table = ReadParameterTable(controlFile, codes, timeStep, context);
  for (int i = 1; i <= soilZones.count; ++i) {
    Subbasin& b = Basin(i);
    b.parameters = table[static_cast<std::size_t>(i)];
    // The delayed-baseflow store exists with its method only.
    b.state.QBB = method == kDelayedBaseflowMethod ? b.parameters.QBBini : 0;
  }
  std::string rest;
  ReadValue(controlFile, "%d", &storageReadCode, "read control parameter for storage grids for " + name, rest);
  ReadValue(controlFile, "%s", &storageFileName, "name of the storage content file " + name, rest);
  // The file is finished with here; InitLakeModel opens it again for its own section.
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

// ---------------------------------------------------------------- storage grids

void bodenmodellklasse::MakeStorageGrids() {
  // The first run of free entries (the first free entry and those after it
  // when the table fills from the front, as it does).
  int first = 0;
  // Looks for one unbroken run because the grids are registered at first + k. With ten grids and
  // entry 3 taken, starts 1 to 3 fail and 4 is the next candidate. The condition keeps the last
  // entry of the run below the limit, and first stays 0 if there is no run.
  for (int j = 1; j + static_cast<int>(kGridCount) - 1 < kGridTableLimit && first == 0; ++j) {
    bool free = true;
    for (std::size_t k = 0; k < kGridCount && free; ++k) free = TableEntryFree(j + static_cast<int>(k));
    if (free) first = j;
  }
  if (first == 0) {
    *diag << "FATAL: no free grid left in memory at position " << kGridTableLimit << "[end-entry]";
    throw kGridTableFull;
  }
  const takengrids::GridView reference = ZoneGrid();
  // Makes a grid over the row range of the domain and asks value for each cell, so no cell is left
  // without a start value.
  const auto startValues = [&](Grid g, auto value) {
    Matrix m = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) m[r][c] = value(r, c);
    grids[g] = std::move(m);
  };
  // Gives nodata where the reference grid has none or the zone code has no subbasin, and otherwise
  // a value from the parameters of the cell's subbasin. The parameter table must have been read by
  // then.
  const auto startPerSubbasin = [&](Grid g, auto value) {
    startValues(g, [&](int r, int c) {
      const int i = reference[r][c] == domain.nodata ? 0 : SubbasinOf(soilZones.grid[r][c]);
      return i == 0 ? domain.nodata : value(Basin(i).parameters, r, c);
    });
  };
  if (storageReadCode == 1) {
    // The check of the stored state set comes before any of its grids is read.
    CheckStateCommit();
    std::array<std::string, kStateGridCount> files;
    for (std::size_t k = 0; k < kStateGridCount; ++k) {
      // The copy gets the directory for the messages of CheckStateGridBounds; gridFile keeps the
      // plain name, which is registered further down.
      files[k] = gridFile[k];
      PrependDirectory(initialStateDirectory, files[k]);
      ReadGrid(gridFile[k], grids[k], GridReadOptions{.allocate = true, .verbose = true});
    }
    CheckStateGridBounds(files);
  } else {
    startPerSubbasin(kDeficit, [&](const SubbasinParameters& p, int r, int c) {
      const double nfk = availableMoisture[r][c];
      // The start deficit is a share of the available moisture: SDini 0.2 and 150 mm give 30 mm.
      // Cells without positive moisture start at 0, which also keeps a negative nodata value out
      // of the product.
      return nfk > 0 ? p.SDini * nfk : 0.0;
    });
    startPerSubbasin(kUnsaturatedZone, [](const SubbasinParameters&, int, int) { return 0.0; });
    startPerSubbasin(kInterflowStorage, [](const SubbasinParameters& p, int, int) { return p.SUZini; });
    // The filling of the inactive part is a share of its capacity, so it starts at 1 while the
    // capacity in the next grid starts at 0.
    startPerSubbasin(kInactiveMoisture, [](const SubbasinParameters&, int, int) { return 1.0; });
    startPerSubbasin(kInactiveCapacity, [](const SubbasinParameters&, int, int) { return 0.0; });
    startPerSubbasin(kSaturatedShare, [](const SubbasinParameters&, int, int) { return 0.0; });
  }
  // The old storage starts equal to the current one, so that there is no change of storage before
  // the first step.
  startValues(kSoilStorageOld, [&](int r, int c) { return soilStorage[r][c]; });
  for (const Grid g : {kDirectFlow, kInterflow, kPeakflow})
    startValues(g, [&](int r, int c) { return soilZones.grid[r][c] == domain.nodata ? domain.nodata : 0.0; });
  for (std::size_t k = 0; k < kGridCount; ++k) {
    // The consecutive numbers rely on the free run found above.
    gridIndex[k] = first + static_cast<int>(k);
    // The table is given the raw data pointer of the grid, so grids[k] must stay in place until
    // ReleaseEverything has released the entry.
    RegisterGrid(gridIndex[k], gridFile[k], grids[k].data(), nullptr, 1, kInternalNames[k], writeCode[k],
                 grids[k].firstRow(), grids[k].lastRow());
    if (k < kStateGridCount) MarkStateGrid(gridIndex[k]);
    gridFile[k].clear();
  }
}

// Works on a copy of storageFileName, which itself stays without the directory. The mark and the
// path that was checked are kept in members.
void bodenmodellklasse::CheckStateCommit() {
  std::string path = storageFileName;
  PrependDirectory(initialStateDirectory, path);
  // One process writes the state: its file has no process number.
  stateMark = StateCommit::CheckStateSet(*diag, path, [&](int) { return path; });
  stateMarkFile = path;
}

void bodenmodellklasse::CheckStateGridBounds(std::span<const std::string> files) {
  namespace sb = statebounds;
  // The unsaturated zone and the interflow store hold water. The deficit (its
  // subbasin's mean less the cell's offset) and the inactive capacity that the
  // capillary exchange moves are negative in cells wetter than saturated, the
  // saturated share of the root zone below the water table; the inactive
  // capacity's relative filling is a share.
  struct Bounds {
    double lowest, highest;
    sb::Names names;
  };
  const sb::Names water{.lowest = "a kilometre of water above the surface", .highest = sb::kTopmodelMostWaterText};
  // Indexed by the state grids in their numbering, so the rows must stay in that order.
  const Bounds bounds[kStateGridCount] = {
      {-sb::kTopmodelMostWater, sb::kTopmodelMostWater, water},
      {0, sb::kTopmodelMostWater, {.lowest = "a store holds no negative water", .highest = sb::kTopmodelMostWaterText}},
      {0, sb::kTopmodelMostWater, {.lowest = "a store holds no negative water", .highest = sb::kTopmodelMostWaterText}},
      {-sb::kTopmodelShareRounding, 1 + sb::kTopmodelShareRounding,
       {.lowest = "a share of the inactive capacity, from 0", .highest = "a share of the inactive capacity, to 1"}},
      {-sb::kTopmodelMostWater, sb::kTopmodelMostWater, water},
      {sb::kTopmodelLeastSaturatedShare, sb::SaturationBound(1.0),
       {.lowest = "a deficit of a million times the root zone's drainable pores",
        .highest = "a saturated root zone"}},
  };
  const takengrids::GridView reference = ZoneGrid();
  for (std::size_t k = 0; k < kStateGridCount; ++k) {
    const Bounds& b = bounds[k];
    // Gathers what is out of bounds over the whole grid before reporting, one grid at a time.
    sb::Findings found;
    double** g = grids[k].data();
    // Cells outside the reference or without a subbasin are skipped, since no bounds apply to
    // them.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if (reference[r][c] != domain.nodata && SubbasinOf(soilZones.grid[r][c]) != 0)
          found.Check(r, c, 0, g[r][c], domain.nodata, b.lowest, b.highest);
    sb::Report(*diag, found, files[k], kInternalNames[k], b.names, kGridFormatError);
  }
}

// ---------------------------------------------------------------- derived quantities

void bodenmodellklasse::DeriveQuantities() {
  // The step is in minutes, as the factor for the conductivity shows: 60 seconds times 1000 mm per
  // metre is 60000.
  const double dt = timeStep;
  ForEachCellInRange([&](int r, int c) {
    // Works on the shared grid in place. A conductivity of 0.00001 m/s becomes 36 mm for a step of
    // 60 minutes. Nodata is kept out of the scaling and is set where there is no zone.
    double& k = conductivity[r][c];
    if (soilZones.grid[r][c] == domain.nodata)
      k = domain.nodata;
    else if (k != domain.nodata)
      k *= dt * 60000;  // m/s to mm per step
  });

  // Subbasin means weighted by the cell weights, so that the offsets of a
  // subbasin average to 0 and its mean deficit is the mean of its cells.
  const std::size_t n = subbasins.size();
  std::vector<double> sum(n, 0.0), weight(n, 0.0);
  // Sums value times cell weight by subbasin. Both vectors are cleared at each call, so a result
  // has to be used before the next pass. The callback may also change the cell it is called for,
  // which two of the three passes below do.
  const auto accumulate = [&](auto value) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(weight.begin(), weight.end(), 0.0);
    ForEachValidCell([&](int r, int c) {
      const auto i = static_cast<std::size_t>(SubbasinOf(soilZones.grid[r][c]));
      if (i == 0) return;
      const double w = Weight(r, c);
      sum[i] += value(r, c, i) * w;
      weight[i] += w;
    });
  };
  // First pass: the mean topographic index. Indices of 6 and 10 with weights of 1 and 3 give a
  // lambda of (6 + 30) / 4 = 9.
  accumulate([&](int r, int c, std::size_t) { return topographicOffset[r][c]; });
  std::string unweighted;
  for (std::size_t i = 1; i < n; ++i) {
    Subbasin& b = subbasins[i];
    b.weight = weight[i];
    // A subbasin without weight has no mean; nodata marks this for the index check and for the
    // offsets below.
    b.lambda = weight[i] > 0 ? sum[i] / weight[i] : domain.nodata;
    b.QB0 = topmodel::BaseflowAtZeroDeficit(dt, b.parameters.Tkorr, b.lambda, domain.nodata);
    // Runs before QB0 enters the start baseflow, so an excessive value stops the set-up here.
    CheckBaseflowAtZeroDeficit(b, dt);
    if (!(weight[i] > 0)) {
      unweighted += ' ';
      unweighted += std::to_string(b.code);
    }
  }
  if (!unweighted.empty())
    *diag << "WARNING: the cells of the subbasins" << unweighted << " of " << name
          << " weigh 0 in RelCellArea: they keep their start means and make no baseflow" << "[end-entry]";

  // Has to run while the grid still holds the index, because the next pass overwrites it with the
  // offset.
  RefuseIndexBeyondExponentRange();
  // The topographic index becomes the deficit offset (index - lambda) * m.
  double** SD = grids[kDeficit].data();
  // Second pass: replaces the index by its offset and sums the deficits. With lambda 9 and m 20,
  // indices of 6 and 10 become -60 and 20, and the weights of 1 and 3 bring their mean to 0. A
  // subbasin without lambda gets offsets of 0.
  accumulate([&](int r, int c, std::size_t i) {
    const Subbasin& b = subbasins[i];
    double& t = topographicOffset[r][c];
    t = b.lambda == domain.nodata ? 0.0 : (t - b.lambda) * b.parameters.m;
    return SD[r][c];
  });
  for (std::size_t i = 1; i < n; ++i) {
    Subbasin& b = subbasins[i];
    // Without weight the mean deficit keeps the value it had, as there is nothing to divide by.
    if (weight[i] > 0) b.state.SDmean = sum[i] / weight[i];
    // Baseflow falls exponentially with the mean deficit: at a mean of 0 it is QB0, at a mean
    // equal to m about 0.37 of it.
    b.state.QB = b.QB0 * std::exp(-b.state.SDmean / b.parameters.m);
  }
  // A deficit grid read from a state file is the end of the step that wrote it (its mean is the
  // mean above) and stays, so that the next step sees the deficits of a run that goes on; a start
  // grid becomes the mean less the offsets.
  const bool continued = storageReadCode == 1;
  // Third pass: spreads the mean deficit over the cells of a fresh start. A mean of 30 with
  // offsets of -60 and 20 gives 90 and 10, and with weights of 1 and 3 the mean is 30 again. The
  // value returned is the part 1 - kQI of the interflow storage.
  accumulate([&](int r, int c, std::size_t i) {
    const Subbasin& b = subbasins[i];
    if (!continued) SD[r][c] = b.state.SDmean - topographicOffset[r][c];
    return (1 - b.parameters.kQI) * grids[kInterflowStorage][r][c];
  });
  // The start outflow is the mean of that interflow part plus the baseflow: kQI 0.8, a storage of
  // 5 mm and QB 0.4 give 1 + 0.4 = 1.4. A subbasin without weight has its baseflow alone.
  for (std::size_t i = 1; i < n; ++i)
    Qg[0][i] = (weight[i] > 0 ? sum[i] / weight[i] : 0.0) + subbasins[i].state.QB;
}

// A cell's deficit offset enters the exponentials of the soil step as
// (index - lambda): beyond the largest argument of exp() that a double holds,
// the step's flows would overflow. The cell farthest from its subbasin's mean
// (the outlier that also shifts the mean) is named.
void bodenmodellklasse::RefuseIndexBeyondExponentRange() const {
  constexpr double kLargestExponent = 700;  // exp(709.78) is the largest double
  // Starting at the limit means that smaller distances are passed over, and later a cell must
  // exceed the worst one so far. With lambda 9 an index of 720 lies 711 away and is refused. Of
  // equal distances the first cell stays.
  double worst = kLargestExponent;
  int worstRow = 0, worstColumn = 0;
  std::size_t worstBasin = 0;
  ForEachValidCell([&](int r, int c) {
    const auto i = static_cast<std::size_t>(SubbasinOf(soilZones.grid[r][c]));
    // Skips cells outside the subbasins and subbasins without a mean, for which a distance would
    // be meaningless.
    if (i == 0 || subbasins[i].lambda == domain.nodata) return;
    const double distance = std::abs(topographicOffset[r][c] - subbasins[i].lambda);
    if (!(distance > worst)) return;
    worst = distance;
    worstRow = r;
    worstColumn = c;
    worstBasin = i;
  });
  // Real subbasins start at 1, so 0 means that no cell lay beyond the limit.
  if (worstBasin == 0) return;
  const Subbasin& b = subbasins[worstBasin];
  *diag << "FATAL: " << name << ": the topographic index " << topographicOffset[worstRow][worstColumn]
        << " of the cell in row " << worstRow << ", column " << worstColumn
        << " (grid \"topographic_faktor\") lies " << worst << " from the mean " << b.lambda << " of subbasin "
        << b.code << ": more than " << kLargestExponent << ", beyond which the soil model's exponentials overflow"
        << "[end-entry]";
  throw kGridFormatError;
}

// Declares which shared grids the model reads, rewrites and provides. A look-up names a stage,
// which selects the rows to fill and keeps grids apart that are ready at different times.
// Conditions in the rows are tested against the object, so the members they use must be set before
// the look-up of their stage.
std::span<const takengrids::Row<bodenmodellklasse>> bodenmodellklasse::ExchangeTable() {
  using namespace takengrids;
  using M = bodenmodellklasse;
  // True once InitLakeModel has set lakeCodes, which it does just before the look-up of the lake
  // depths.
  static constexpr auto lakes = [](const M& m) { return m.lakeCodes != nullptr; };
  // Static storage keeps the returned span valid after the method ends. The two water input rows
  // fill the same member under opposite conditions, so one of them counts at a time, and their
  // order of names decides which grid is preferred.
  static constexpr Row<M> kTable[] = {
      // The subbasins of the soil model.
      {.names = {{"zonegrid_soilmodel", kSetUp}}, .unit = "code", .phase = Phase::kSetUp},
      // The rows with a place for the grid are looked up in this order, each at its stage; the root depths
      // by their stage.
      // Rewritten in place: m/s to mm per step.
      {.use = Use::kWritesInPlace, .names = {{"hydraulic_conductivity", kSetUp}}, .unit = "m/s",
       .phase = Phase::kSetUp, .into = {.stage = kStartGrids, .grid = &M::conductivity}},
      // Rewritten in place: the topographic index to the deficit offset (index - lambda) * m.
      {.use = Use::kWritesInPlace, .names = {{"topographic_faktor", kSetUp}}, .unit = "topographic index",
       .phase = Phase::kSetUp, .into = {.stage = kStartGrids, .grid = &M::topographicOffset}},
      // The start soil storage, written every step (a state).
      {.use = Use::kWritesInPlace, .names = {{"soil_storage", kSetUp}}, .unit = "mm",
       .into = {.stage = kStartGrids, .grid = &M::soilStorage}},
      {.names = {{"available_soil_moisture", kSetUp}}, .unit = "mm", .phase = Phase::kSetUp,
       .into = {&M::availableMoisture, nullptr, kMoisture}},
      {.names = {{"root_depth<n>", kSetUp}}, .unit = "m", .range = Range::kLayers,
       .into = {.stage = kMoisture},
       .held = {.slot = [](M& m, int l) -> GridView& { return m.rootDepth[static_cast<std::size_t>(l)]; }}},
      {.names = {{"soil_types", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .into = {&M::soilTypes, nullptr, kAfterRootDepths}},
      // The cell's step writes back into its water input what the soil leaves of it.
      {.use = Use::kWritesInPlace,
       .names = {{"snowcover_outflow", kSnow}, {"throughfall0", kInterception}, {"precipitation", kInput}},
       .unit = "mm", .when = "the interception before the snow",
       .counts = [](const M& m) { return m.interceptionBeforeSnow; }, .into = {.stage = kWaterInput, .grid = &M::input}},
      {.use = Use::kWritesInPlace,
       .names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
       .unit = "mm", .when = "else", .counts = [](const M& m) { return !m.interceptionBeforeSnow; },
       .into = {.stage = kWaterInput, .grid = &M::input}},
      {.names = {{"snowstorage_solid", kSnow}}, .unit = "mm", .need = kOptional,
       .into = {&M::snowStorage, nullptr, kAfterRootDepths}},
      // Rewritten in place: seconds to zone numbers.
      {.use = Use::kWritesInPlace, .names = {{"flow_times", kSetUp}}, .unit = "s", .need = kOptional,
       .phase = Phase::kSetUp, .into = {.index = &M::flowTimesEntry, .stage = kAfterRootDepths, .grid = &M::flowTimes},
       .missing = takengrids::kMeansNone},
      {.names = {{"ice_firn", kSetUp}}, .unit = "share", .need = kOptional, .phase = Phase::kSetUp,
       .into = {&M::iceFirn, nullptr, kGlacierShare}, .missing = takengrids::kMeansNone},
      {.names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp},
      // Emptied in the saturated cells, whose excess the soil takes.
      {.use = Use::kWritesInPlace, .names = {{"infiltration_excess", kInfiltration}}, .unit = "mm", .need = kOptional,
       .into = {.stage = kInfiltrationExcess, .grid = &M::infiltrationExcess}},
      {.names = {{"ponding_storage_top", kSetUp}}, .unit = "mm", .when = "with lakes", .counts = lakes},
      // Rewritten in place: m to mm.
      // Nodata: no ponding depth (neither scaled nor taken off the elevation).
      {.use = Use::kWritesInPlace, .names = {{"max_ponding_storage", kSetUp}}, .unit = "m", .phase = Phase::kSetUp,
       .when = "with lakes", .counts = lakes, .into = {.stage = kLakeDepths, .grid = &M::maxPonding},
       .missing = takengrids::kMeansNone},
      // Lowered by the lake depths with the lake initialisation 2. Nodata: no terrain to lower.
      {.use = Use::kWritesInPlace, .names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp,
       .when = "with lakes set up by method 2",
       .counts = [](const M& m) { return m.lakeCodes != nullptr && m.lakeInitialisation == kLakesLowerTerrain; },
       .into = {.stage = kLakeDepths, .grid = &M::elevation}, .missing = takengrids::kMeansNone},
      // The slope stability; "soil_stability_index" is written.
      {.names = {{"root_cohesion", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"soil_cohesion", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"wet_soil_density", kSetUp}}, .unit = "", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"internal_friction_angle", kSetUp}}, .unit = "deg", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"soil_depth", kSetUp}}, .unit = "m", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"slope_angle", kSetUp}}, .unit = "deg", .need = kOptional, .phase = Phase::kSetUp},
      // Written by the step where every grid of the stability is there.
      {.use = Use::kWritesInPlace, .names = {{"soil_stability_index", kSetUp}}, .unit = "", .need = kOptional,
       .into = {.stage = kStabilityIndex,
                .writableSlot = [](M& m) -> double**& { return m.slopeGrids.index; }}},
      // Own rows, ten consecutive entries; the first six are state, read with read code 1.
      {.use = Use::kProvides, .names = {{"saturation_deficite"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"unsaturated_zone_storage"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"interflow_storage"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"inaktive_soil_moisture"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"inaktive_field_capacity"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"saturated_soil_partition"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"soil_storage_old"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"directflow"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"interflow"}}, .unit = "mm"},
      {.use = Use::kProvides, .names = {{"peakflow"}}, .unit = "mm"},
      // Handed by the application to the routing and the snow model.
      {.use = Use::kProvides, .names = {{"Qg"}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetQg>()},
  };
  // Ties the lengths to the six stability members filled by position and to the ten grids of the
  // model's own; the order is left to whoever edits the lists.
  static_assert(std::size(kSlopeGridNames) == 6 && std::size(kInternalNames) == 10);
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange bodenmodellklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

void bodenmodellklasse::MarkGlacierSubbasins() {
  // Needs the subbasins from MakeZoneTables. One cell with a value above nodata marks its whole
  // subbasin, whatever the size of the share; without the optional grid no flag is set here.
  takengrids::LookUp(*this, ExchangeTable(), kGlacierShare);
  if (!iceFirn) return;
  ForEachCellInRange([&](int r, int c) {
    if (soilZones.grid[r][c] > domain.nodata && iceFirn[r][c] > domain.nodata)
      if (const int i = SubbasinOf(soilZones.grid[r][c])) Basin(i).glacier = true;
  });
}

// ---------------------------------------------------------------- lakes

void bodenmodellklasse::InitLakeModel(const std::string& sectionName) {
  // Leaves early when there is no lake grid or the section switches lakes off. In both cases
  // lakeCodes is not set here, and the lake rows of ExchangeTable do not count.
  const int lakeIndex = FindGrid("lake_codes", false);
  if (lakeIndex == 0) {
    *diag << "INFO: --> no LAKE-grid was found in " << name << "\n"
          << "Lake modelling is switched off for " << name << "[end-entry]";
    return;
  }
  // ReadParameterTableAndTail has closed the file, and the lake section is searched for by its
  // name.
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection(sectionName, true);
  std::string rest;
  int lakeSwitch = 0, initialisation = 0;
  ReadValue(controlFile, "%d", &lakeSwitch, "flow control parameter for " + sectionName, rest);
  if (lakeSwitch == 0) {
    controlFile.close();
    return;
  }
  ReadValue(controlFile, "%d", &initialisation, "initialization method for " + sectionName, rest);
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "after reading initialization method for " << sectionName
          << "[end-entry]";
    throw kControlFileCloseError;
  }
  // Must come before the look-up of the lake depths, whose rows count only when this pointer is
  // set.
  lakeCodes = TableGrid(lakeIndex);
  if (initialisation != 1 && initialisation != kLakesLowerTerrain) {
    *diag << kLakeMethodText << sectionName << kLakeMethodTail << "[end-entry]";
    throw kLakeMethodInvalid;
  }
  GetGrid("ponding_storage_top");
  // Set before the look-up as well: the elevation row counts with method 2 alone.
  lakeInitialisation = initialisation;
  takengrids::LookUp(*this, ExchangeTable(), kLakeDepths);
  // m to mm, on the cells of the subbasins that hold a value.
  ForEachValidCell([&](int r, int c) {
    // A depth of 2.5 m becomes 2500 mm in the shared grid. Nodata must not be scaled, as it would
    // no longer be recognised as nodata afterwards.
    if (maxPonding[r][c] != domain.nodata) maxPonding[r][c] *= 1000;
  });
  if (initialisation == kLakesLowerTerrain) {
    // Runs after the conversion, hence the division by 1000: a depth of 2500 mm lowers an
    // elevation of 431 m to 428.5 m. Cells that lack a lake code, a depth or an elevation keep
    // their terrain.
    ForEachValidCell([&](int r, int c) {
      if (lakeCodes[r][c] >= 0 && maxPonding[r][c] != domain.nodata && elevation[r][c] != domain.nodata)
        elevation[r][c] -= maxPonding[r][c] / 1000;
    });
  }
}

void bodenmodellklasse::LookUpSlopeStability() {
  // Holds the grids in the order of kSlopeGridNames, a null standing for one that was not found.
  std::array<takengrids::GridView, std::size(kSlopeGridNames)> found{};
  for (std::size_t k = 0; k < found.size(); ++k) {
    const int i = FindGrid(kSlopeGridNames[k], false);
    found[k] = i > 0 ? TableGrid(i) : nullptr;
  }
  takengrids::LookUp(*this, ExchangeTable(), kStabilityIndex);
  // The look-up has put the index grid into slopeGrids, which the next line empties, so the
  // pointer is saved first.
  double** const index = slopeGrids.index;
  slopeGrids = {};
  // All or nothing: one absent grid, or no index grid to write to, turns the stability off and
  // leaves slopeGrids empty.
  slopeStabilityOn =
      index && std::all_of(found.begin(), found.end(), [](takengrids::GridView g) { return g != nullptr; });
  if (!slopeStabilityOn) return;
  // Assigned by position, so the members of slopeGrids must follow the order of kSlopeGridNames,
  // with the index last.
  slopeGrids = {found[0], found[1], found[2], found[3], found[4], found[5], index};
}

// ---------------------------------------------------------------- accessors

int bodenmodellklasse::SubbasinOf(double zoneValue) const {
  // Zone grids hold codes as floating-point numbers; cutting off the fraction turns 7.9 into 7.
  const double code = std::trunc(zoneValue);
  // The negated comparison also sends a value that is not a number to 0, along with negative
  // codes. Codes above maxCode must stop here because they would read past the end of index.
  if (!(code >= 0) || code > soilZones.maxCode) return 0;
  return soilZones.index[static_cast<std::size_t>(code)];
}

// Returns a pointer to the member itself, whose text ReleaseEverything clears.
const std::string* bodenmodellklasse::GetStorageFileName() { return moduleSwitch == 0 ? nullptr : &storageFileName; }

ZoneTable bodenmodellklasse::GetZoneTable() {
  // Before the zones are ranked, and again after the release, the caller gets an empty table
  // instead of pointers into empty vectors.
  if (soilZones.index.empty()) return {};
  // The pointers lead into the model's own vectors and hold until ReleaseEverything replaces them.
  return {soilZones.records.data(), soilZones.index.data(), soilZones.count, soilZones.maxCode};
}

double** bodenmodellklasse::GetQg() { return moduleSwitch == 1 ? Qg.data() : nullptr; }

void bodenmodellklasse::LookUpInfiltrationExcess() {
  takengrids::LookUp(*this, ExchangeTable(), kInfiltrationExcess);
}

void bodenmodellklasse::SetInfiltrationInput(int flag) {
  if (moduleSwitch == 0) return;
  // Set before the look-up, as the two water input rows are chosen by this flag.
  interceptionBeforeSnow = flag != 0;
  // Once a grid is found, a later call changes the flag but keeps the grid.
  if (input) return;
  takengrids::LookUp(*this, ExchangeTable(), kWaterInput);
}

void bodenmodellklasse::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                    int statTableCount) {
  teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
}

void bodenmodellklasse::ClearTracers() { teilmodellklasse::ClearTracers(); }

// ---------------------------------------------------------------- end of run

void bodenmodellklasse::FlushStatistics() {
  if (moduleSwitch == 0) return;
  // The table of the delayed baseflow is null without its method and is passed over.
  for (StatisticFile& s : statistics)
    if (s.table) s.table->WriteBuffer();
}

// May be called more than once: released lets the writing and the release run a single time, while
// the base class is called each time.
void bodenmodellklasse::DeleteModule() {
  if (moduleSwitch > 0 && !released) {
    // Set before the writing, so that a failure in it does not lead a second call to write again.
    released = true;
    // The peakflow grid and the end state are written for an initialised model and before the
    // release, which gives up the grids they are written from.
    if (initialized) {
      OutputGrid(gridIndex[kPeakflow], 1, 0);
      WriteEndState([&] { WriteStorageContent(); });
    }
    ReleaseEverything();
  }
  modelobject::DeleteModule();
}

// Releases the statistics first, as they were given the address of zoneArray and the cell weights,
// and then the grids, the zones and the remaining lists.
void bodenmodellklasse::ReleaseEverything() {
  storageFileName.clear();
  for (StatisticFile& s : statistics) {
    if (s.table) s.table->Release();
    s.table.reset();
    s.file.clear();
  }
  for (const Grid g : {kPeakflow, kInterflow, kDirectFlow, kDeficit, kUnsaturatedZone, kInterflowStorage,
                       kInactiveMoisture, kInactiveCapacity, kSaturatedShare, kSoilStorageOld}) {
    // The table entry points to the grid's memory, so it is released before the memory goes. An
    // index of 0 means that the grid was not registered, as after a set-up that broke off early.
    if (gridIndex[g] > 0) ReleaseGrid(gridIndex[g]);
    gridIndex[g] = 0;
    grids[g].reset();
  }
  subbasins.clear();
  Qg.reset();
  soilZones = SubModelZones{};
  // The records it pointed to went with the line above.
  zoneArray = nullptr;
  zoneSumSD.clear();
  zoneSumQI.clear();
  zoneSumQBB.clear();
  modelCells.clear();
  for (CellStatistic& s : cellStatistics) {
    s.table = nullptr;
    s.sums.clear();
  }
  rootDepth.clear();
}
