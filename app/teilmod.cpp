#include "app/teilmod.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/timestep.h"
#include "config/defltuzr.h"
#include "config/tracer.h"

namespace {

constexpr double kStepTolerance = 0.00001;  // hours
// The longest time step in minutes: its whole minutes still fit an int.
constexpr int kLongestTimeStep = std::numeric_limits<int>::max();
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxRankedZones = 16000;
constexpr int kMaxSubbasins = 10000;

// The sub-model objects alive in the process. Objects are made and deleted
// on the thread of the set-up and the tear-down; the lock keeps a test that
// makes them elsewhere sound.
struct LiveRegistry {
  std::mutex lock;
  std::vector<LiveSubModel> models;
};

LiveRegistry& Live() {
  static LiveRegistry registry;
  return registry;
}

}  // namespace

std::vector<LiveSubModel> LiveSubModels() {
  LiveRegistry& live = Live();
  const std::lock_guard<std::mutex> guard(live.lock);
  return live.models;
}

LiveEntry::LiveEntry(const teilmodellklasse* model, const std::string& section) : model_(model) {
  LiveRegistry& live = Live();
  const std::lock_guard<std::mutex> guard(live.lock);
  live.models.push_back({model, section});
}

LiveEntry::~LiveEntry() {
  LiveRegistry& live = Live();
  const std::lock_guard<std::mutex> guard(live.lock);
  std::erase_if(live.models, [this](const LiveSubModel& m) { return m.model == model_; });
}

SubModelSetup MakeSubModelSetup(defaultiniparameters& p, const std::string& controlFilePath,
                                gridtableentry* gridTable, int hruMode, std::vector<hruentry>* hruList) {
  SubModelSetup s;
  s.controlFilePath = controlFilePath;
  s.logInterval = p.output.logInterval;
  s.latitude = p.output.latitude;
  s.longitude = p.output.longitude;
  s.referenceMeridian = p.output.referenceMeridian;
  s.minToIntEnd = p.output.minToIntEnd;
  s.outputListCount = p.output.outputListCount;
  s.outputList = p.output.outputList.empty() ? nullptr : p.output.outputList.data();
  s.gridTable = gridTable;
  s.domain = p.domain;
  s.end = MakeDate(p.endHour, p.endDay, p.endMonth, p.endYear);
  s.timeShift = p.output.timeShift;
  s.landuseTable = p.landuse;
  s.soilTable = p.soil;
  s.multilayerLanduseTable = p.multilayerLanduse;
  s.writeAsciiGrids = p.writeAsciiGrids;
  s.writeDoubleGrids = p.writeDoubleGrids;
  s.writeNetcdfGrids = p.writeNetcdfGrids;
  s.initialStateDirectory = p.initialStateDirectory;
  s.defaultOutputDirectory = p.defaultOutputDirectory;
  s.hruMode = hruMode;
  s.hruList = hruList;
  return s;
}

// ---------------------------------------------------------------- construction

teilmodellklasse::teilmodellklasse(int& error, diagstream* diag_, const std::string& moduleName,
                                   const SubModelSetup& setup, int subSteps, bool strict)
    : modelobject(diag_, setup), subStepCount(subSteps), liveEntry_(this, moduleName) {
  error = 0;
  try {
    Construct(moduleName, setup, strict);
  } catch (int code) {
    error = code;
  }
}

void teilmodellklasse::Construct(const std::string& moduleName, const SubModelSetup& setup, bool strict) {
  // Without a zone table there is nothing to work on: the module stays off.
  zoneTable = setup.Zones();
  if (zoneTable.empty()) return;
  gridProvider = takengrids::ProviderOfSection(moduleName);
  StoreSetup(setup);
  name = moduleName;
  *diag << "DEBUG: initializing module " << name << "[end-entry]";
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  sectionBuffer = "[" + name + "]";
  // A missing section ends the set-up (the search logs the FATAL entry and
  // throws 17); only an optional module goes on, switched off, with a warning.
  if (!FindSection(sectionBuffer, strict)) {
    *diag << "WARNING: error in control file, " << sectionBuffer << "; (EOF)not found!" << "[end-entry]";
    moduleSwitch = 0;
    return;
  }
  ReadSwitchAndStep();
}

void teilmodellklasse::StoreSetup(const SubModelSetup& s) {
  StoreSetupValues(s);
  if (outputList) outputList[0] = outputListCount;
  landuseTable = s.landuseTable;
  soilTable = s.soilTable;
  multilayerLanduseTable = s.multilayerLanduseTable;
  timeShift = s.timeShift;
  latitude = s.latitude;
  longitude = s.longitude;
  referenceMeridian = s.referenceMeridian;
  if (gridTable) {
    zoneGrid = ZoneGrid();
    LookUpCellAreaWeights();
  }
}

void teilmodellklasse::ReadSwitchAndStep() {
  std::string rest;
  ReadValue(controlFile, "%d", &moduleSwitch, "flow control parameter for " + sectionBuffer, rest);
  ReadValue(controlFile, "%lf", &timeStep, "time interval for " + sectionBuffer, rest);
  // The step of a module that is off counts nothing: any number may stand there.
  if (moduleSwitch != 0) {
    CheckTimeStep();
    CheckSubStepCount();
  }
  // Checked for every module, also one that is off: the setting is wrong for the run.
  if (GetMinToIntEndHours() > timestep::Hours(timeStep) + kStepTolerance) {
    *diag << "FATAL: \n-------- error --------\n\nthe time step " << timeStep
          << " minutes as given in the section for the module " << name << " \nis shorter than the parameter "
          << "min_to_int_end with " << minToIntEnd
          << " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of meteo-data "
             "to the time step end\nthis parameter (the 4-th in the section [program_output])\nshould be set to 0 "
             "if the hour markes the end of the time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> "
             "parameter set to 0\nand it should set to the variable $time, if the hour marks the time step "
             "start\ne.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
             "-------- error --------"
          << "[end-entry]";
    throw kStepShorterThanMinToIntEnd;
  }
  if (moduleSwitch == 0 && !controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

// Every count taken from the step must be a finite number: the steps per day,
// the step in whole minutes (GetTimeStep) and the flow-time zones, the
// sub-step lengths in seconds.
void teilmodellklasse::CheckTimeStep() {
  const bool positive = timeStep > 0 && std::isfinite(StepsPerDay());
  if (positive && timeStep <= kLongestTimeStep) return;
  *diag << "FATAL: error in control file, " << sectionBuffer << ", line 2: the time step must be above 0 and at most "
        << kLongestTimeStep << " minutes (given: " << timeStep << ")" << "[end-entry]";
  throw kControlFileError;
}

// A module that splits its step into the sub-steps of
// [soil_surface_groundwater_substeps]: each sub-step lasts at least a second,
// so the count is bounded by the step (a count beyond it runs without end).
void teilmodellklasse::CheckSubStepCount() {
  const double most = std::floor(timeStep * units::kSecondsPerMinute);
  if (subStepCount <= 1 || subStepCount <= most) return;
  *diag << "FATAL: error in control file, [soil_surface_groundwater_substeps], line 1: " << subStepCount
        << " sub-steps of the time step of " << timeStep << " minutes of " << sectionBuffer
        << " would each last less than a second (at most " << most << " sub-steps)" << "[end-entry]";
  throw kControlFileError;
}

int teilmodellklasse::GetTimeStep() {
  // A module that is off may hold any step; its whole minutes stay within an int.
  constexpr double most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
  return static_cast<int>(std::clamp(timeStep, least, most));
}

// ---------------------------------------------------------------- per step

void teilmodellklasse::RunTimeStep(const Date& date) {
  if (moduleSwitch == 0) return;
  SetCurrentDate(date);
  WriteProgressLine(name, date);
}

void teilmodellklasse::WriteProgressLine(const std::string& label, const Date& date, const std::string& suffix) {
  // An interval below 1 writes a line every step, like 1.
  if (!timestep::LogsProgress(logInterval, date.hour, GetMinToIntEndHours())) return;
  LogProgressLine(label, date, "(time of meteo data)", suffix);
}

int teilmodellklasse::OpenLakeSection(const std::string& section, int& lakeSwitch, const char* infoEnd) {
  const int lakeIndex = FindGrid("lake_codes", false);
  if (lakeIndex == 0) {
    *diag << "INFO: no LAKE-grid was found in " << name << "\n" << "Lake modelling is switched off for " << name
          << infoEnd << "[end-entry]";
    return 0;
  }
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection(section, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ", rest);
  if (hruMode != 0) lakeSwitch = 0;
  if (lakeSwitch == 0) {
    controlFile.close();
    return 0;
  }
  return lakeIndex;
}

void teilmodellklasse::CloseAfterInitializationMethod(const std::string& section) {
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "after reading initialization method for " << section
          << "[end-entry]";
    throw kControlFileCloseError;
  }
}

void teilmodellklasse::ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5) {
  if (fpeFlag != 1) {
    fpeFlag = 0;
    return;
  }
  *diag << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
        << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " " << "[end-entry]";
  fpeFlag = 2;
}

void teilmodellklasse::ReportFPEOfStep(const Date& date) {
  const auto report = [&] { ReportFPE(date.year, date.month, date.day, date.hour, timeStep, subStepCount, 0, 0, 0); };
  report();  // a signalled error: reported, the flag becomes 2
  report();  // the reported flag goes back to 0
}

// ---------------------------------------------------------------- tracers

void teilmodellklasse::AdoptTracers(int count, tracerentry* definitions) {
  tracerCount = std::max(count, 0);
  tracers = tracerCount > 0 ? definitions : nullptr;
  tracerDecayFactors.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
  for (int i = 1; i <= tracerCount; ++i) {
    const tracerentry& t = tracers[i];
    if (t.radioactive == 1) tracerDecayFactors[static_cast<std::size_t>(i)] = ::TracerDecayFactor(t.half_time, timeStep);
  }
}

// ---------------------------------------------------------------- zones of the module's own zone grid

namespace {

// The one rule that turns a cell value into a zone code, in every pass:
// truncation toward zero.
double ZoneCode(double value) { return std::trunc(value); }

// The cells of a zone grid inside the valid columns of each row.
struct ZoneGridView {
  double** grid;
  double** weights;  // "RelCellArea" or null
  const Domain& domain;

  template <class F>
  void ForEachCell(F&& visit) const {
    for (int r = 1; r <= domain.nrows; ++r) {
      const ColumnRange columns = domain.ValidColumnRange(r);
      for (int c = columns.first; c <= columns.last; ++c)
        if (grid[r][c] != domain.nodata) visit(r, c);
    }
  }
};

// The distinct zone codes of the grid, ascending.
std::vector<int> ZoneCodesPresent(const ZoneGridView& view, diagstream& diag, const std::string& file) {
  std::vector<char> seen(kMaxZoneCode + 1, 0);
  std::vector<int> codes;
  view.ForEachCell([&](int r, int c) {
    const double code = ZoneCode(view.grid[r][c]);
    if (code < 0 || code > kMaxZoneCode) {
      diag << "FATAL: wrong zone index in " << file << "!\n Zones have to range from 0 to " << kMaxZoneCode << "!"
           << "[end-entry]";
      throw kInvalidZoneCode;
    }
    const auto k = static_cast<std::size_t>(code);
    if (seen[k]) return;
    seen[k] = 1;
    if (static_cast<int>(codes.size()) == kMaxRankedZones) {
      diag << "FATAL: too much zones in " << file << ", (max. " << kMaxRankedZones << "!)" << "[end-entry]";
      throw kTooManyZones;
    }
    codes.push_back(static_cast<int>(k));
  });
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Records and code-to-index table of the codes; the index of a code is its rank.
void BuildZoneTable(const std::vector<int>& codes, SubModelZones& out) {
  out.count = static_cast<int>(codes.size());
  out.maxCode = codes.empty() ? 0 : codes.back();
  out.records.assign(codes.size() + 1, zonerecord{});
  out.records[0].code = 1;
  out.records[0].share = 1;
  out.index.assign(static_cast<std::size_t>(out.maxCode) + 1, 0);
  for (std::size_t k = 0; k < codes.size(); ++k) {
    out.index[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;
    out.records[k + 1].code = codes[k];
  }
}

// Cell counts and weights per zone; returns the total weight.
double CountZoneCells(const ZoneGridView& view, SubModelZones& out) {
  view.ForEachCell([&](int r, int c) {
    const int k = out.index[static_cast<std::size_t>(ZoneCode(view.grid[r][c]))];
    zonerecord& zone = out.records[static_cast<std::size_t>(k)];
    const double w = view.weights ? view.weights[r][c] : 1.0;
    zone.valueSum += 1;
    zone.weightSum += w;
    zone.cellWeightSum += w;
  });
  double total = 0;
  for (int k = 1; k <= out.count; ++k) total += out.records[static_cast<std::size_t>(k)].weightSum;
  return total;
}

}  // namespace

void teilmodellklasse::RankZones(SubModelZones& out) {
  out = SubModelZones{};
  const int gridIndex = GetGrid("zonegrid_soilmodel");
  out.grid = gridTable[gridIndex].grid;
  int status = 0;
  if (domain.mpiRank == 0) {
    try {
      RankZonesOnRoot(out, gridTable[gridIndex].fileName);
    } catch (int code) {
      status = code;
    }
  }
  if (domain.mpiSize <= 1) {
    if (status != 0) throw status;
    return;
  }
  // Every process fails with process 0, else takes its table.
  status = parallel::BroadcastInt(status);
  if (status != 0) throw status;
  out.count = parallel::BroadcastInt(out.count);
  out.maxCode = parallel::BroadcastInt(out.maxCode);
  if (domain.mpiRank != 0) out.records.assign(static_cast<std::size_t>(out.count) + 1, zonerecord{});
  MPIBcastZoneRecords(out.records.data(), out.count);
  // The record broadcast carries the sums only: codes and shares follow.
  std::vector<double> codesAndShares(2 * out.records.size());
  for (std::size_t k = 0; k < out.records.size(); ++k) {
    codesAndShares[2 * k] = out.records[k].code;
    codesAndShares[2 * k + 1] = out.records[k].share;
  }
  parallel::BroadcastDoubles(codesAndShares.data(), static_cast<int>(codesAndShares.size()));
  for (std::size_t k = 0; k < out.records.size(); ++k) {
    out.records[k].code = codesAndShares[2 * k];
    out.records[k].share = codesAndShares[2 * k + 1];
  }
  if (domain.mpiRank != 0) {
    out.index.assign(static_cast<std::size_t>(out.maxCode) + 1, 0);
    for (int k = 1; k <= out.count; ++k)
      out.index[static_cast<std::size_t>(out.records[static_cast<std::size_t>(k)].code)] = k;
  }
}

void teilmodellklasse::RankZonesOnRoot(SubModelZones& out, const std::string& file) {
  *diag << "ranking zones from " << file << " for " << name << "[end-entry]";
  const ZoneGridView view{out.grid, cellAreaWeights, domain};
  BuildZoneTable(ZoneCodesPresent(view, *diag, file), out);
  const double total = CountZoneCells(view, out);
  if (out.count == 0 || total == 0) {
    *diag << "FATAL: all cells in " << file << " are NODATA!" << "[end-entry]";
    throw kNoValidZoneCell;
  }
  for (int k = 1; k <= out.count; ++k) {
    zonerecord& zone = out.records[static_cast<std::size_t>(k)];
    zone.share = zone.weightSum / total;
  }
  out.records[0].share = total * domain.cellsize * domain.cellsize / 1000000.0;
  if (out.count > kMaxSubbasins) {
    *diag << "FATAL: too much subbasins (" << out.count << ") in " << name << " (max. " << kMaxSubbasins
          << "). Ende!" << "[end-entry]";
    throw kTooManyZones;
  }
}

// ---------------------------------------------------------------- the table of named grids

takengrids::Exchange teilmodellklasse::GridExchange(bool everyRow) const {
  using namespace takengrids;
  Exchange exchange = DeclaredExchange(everyRow);
  // Every module looks up the cell areas with its set-up.
  TakenGrid area = Named(standardgrid::kCellArea, kOptional, kSetUp);
  area.phase = Phase::kSetUp;
  exchange.takes.push_back(std::move(area));
  for (int i = 1; i <= tracerCount && static_cast<std::size_t>(i) < tracerGrids.size(); ++i) {
    const tracergridentry& t = tracerGrids[static_cast<std::size_t>(i)];
    if (t.storageGridIndex > 0) exchange.provides.push_back({gridTable[t.storageGridIndex].internalName});
    if (t.fluxGridIndex > 0) exchange.provides.push_back({gridTable[t.fluxGridIndex].internalName});
  }
  for (ProvidedGrid& g : exchange.provides)
    if (g.as == Provider::kNone) g.as = gridProvider;
  return exchange;
}

bool teilmodellklasse::ProvidesGrid(const std::string& gridName, takengrids::Provider as) const {
  return GridExchange().Provides(gridName, as);
}

void teilmodellklasse::RecordLookUp(const std::string& gridName) const {
  if (takengrids::Strict()) gridRecord.lookedUp.push_back(gridName);
}

int teilmodellklasse::FindGrid(const std::string& gridName, bool includeWithoutGrid) {
  RecordLookUp(gridName);
  return modelobject::FindGrid(gridName, includeWithoutGrid);
}

int teilmodellklasse::GetGrid(const std::string& gridName) {
  RecordLookUp(gridName);
  return modelobject::GetGrid(gridName);
}

// The names tried: each up to the one found (the rest were not looked at).
int teilmodellklasse::GetGridOneOf3(const std::string& name1, const std::string& name2, const std::string& name3) {
  const int i = modelobject::GetGridOneOf3(name1, name2, name3);
  for (const std::string* n : {&name1, &name2, &name3}) {
    RecordLookUp(*n);
    if (gridTable[i].internalName == *n) break;
  }
  return i;
}

int teilmodellklasse::GetGridOneOf4(const std::string& name1, const std::string& name2, const std::string& name3,
                                    const std::string& name4) {
  const int i = modelobject::GetGridOneOf4(name1, name2, name3, name4);
  for (const std::string* n : {&name1, &name2, &name3, &name4}) {
    RecordLookUp(*n);
    if (gridTable[i].internalName == *n) break;
  }
  return i;
}

void teilmodellklasse::RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack,
                                    int levelCount, const std::string& internalName, int writeCode,
                                    std::int64_t firstRow_, std::int64_t lastRow_) {
  if (takengrids::Strict()) gridRecord.registered.push_back(internalName);
  modelobject::RegisterGrid(index, fileName, grid, stack, levelCount, internalName, writeCode, firstRow_, lastRow_);
}

const zonecells::ZoneCells& teilmodellklasse::OwnZoneCells() {
  if (!ownZoneCells_.Gathered()) {
    const double* const* regions = domain.mpiRegionsGrid;
    ownZoneCells_.Gather(domain.firstRow, domain.lastRow, domain.validColumns, domain.ncols, zoneTable.zoneCount,
                         [&](int r, int c) {
                           const bool own = zoneGrid[r][c] != domain.nodata &&
                                            (!regions || static_cast<int>(regions[r][c]) == domain.mpiRank);
                           return own ? zoneTable.zoneIndex[static_cast<int>(zoneGrid[r][c])] : -1;
                         });
  }
  return ownZoneCells_;
}
