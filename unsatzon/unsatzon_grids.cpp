// The soil model's links to the grids of other models, its statistics, its
// own grids and stacks with the start state of every column, the detail
// files of the control point, the glacier shares of the subbasins and the
// start summaries.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "app/cellstack.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/tablefiles.h"
#include "app/units.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "unsatzon/coldstart.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon/waterflow.h"

namespace {

using namespace unsatzon;

// Sender and receiver in SumOnRoot must use the same tag, or the receive would not match the
// message sent.
constexpr int kSumTag = 7300;
using units::kMmPerM;

// Fills exactly two integers into a printf format, so the format must hold two %d and no other
// conversions. The result is cut at 127 characters, which limits how long the column heads built
// with it may become.
std::string Format(const char* format, int a, int b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

// Adds the arrays of the processes element by element into the array of process 0. The other
// processes send theirs and keep their own values unchanged, so the total is valid on process 0
// alone. The processes must all call it, with the same count, or process 0 waits for a message
// that does not come. With 2 processes holding {1, 2} and {3, 4}, process 0 ends with {4, 6}.
void SumOnRoot(int rank, int size, double* values, int count) {
  if (size <= 1) return;
  if (rank != 0) {
    parallel::SendDoubles(values, count, 0, kSumTag);
    return;
  }
  std::vector<double> other(static_cast<std::size_t>(count));
  // Receiving in rank order keeps the order of the floating-point additions fixed, so the sum does
  // not depend on which process finishes first.
  for (int p = 1; p < size; ++p) {
    parallel::ReceiveDoubles(other.data(), count, p, kSumTag);
    for (int i = 0; i < count; ++i) values[i] += other[static_cast<std::size_t>(i)];
  }
}

// Each rank has its own file, so processes do not write into each other's log. The file is opened
// for appending and closed again at each call, which keeps earlier entries. A failure to open,
// write or close gives a warning and the run goes on.
void unsatzonmodellklasse::AppendToLog(int rank, const std::string& text) const {
  const std::string file = "modell_" + std::to_string(rank) + ".log";
  CFile log = safeopen::OpenStream(file, "a+");
  if (!log || std::fputs(text.c_str(), log) < 0 || !log.close())
    *diag << "WARNING: log file " << file << " could not be written" << "[end-entry]";
}

// ---------------------------------------------------------------- cells and rows

const soilentry& unsatzonmodellklasse::SoilOf(int row, int column) const {
  return (*soilTable)[static_cast<std::size_t>(inputs.soilTypes[row][column])];
}

// Translates a kind of row range into first and last row, both inclusive. The two root kinds give
// process 0 the whole raster, rows 1 to nrows, while the other processes get their own rows or the
// widened ones. Allocation and registration both take their rows from here, so that the table
// entry describes the memory really held.
void unsatzonmodellklasse::RowsOf(HeldRows rows, int& first, int& last) const {
  const bool root = domain.mpiRank == 0;
  switch (rows) {
    case HeldRows::Own:
      first = domain.firstRow;
      last = domain.lastRow;
      return;
    case HeldRows::Widened:
      first = haloFirstRow;
      last = haloLastRow;
      return;
    case HeldRows::AllOnRootWidened:
      first = root ? 1 : haloFirstRow;
      last = root ? domain.nrows : haloLastRow;
      return;
    case HeldRows::AllOnRootOwn:
      first = root ? 1 : domain.firstRow;
      last = root ? domain.nrows : domain.lastRow;
      return;
  }
}

// Notes a grid or stack for RegisterMadeGrids; nothing enters the grid table yet. Callers set one
// of the two pointers and pass null for the other, which is how registration tells a stack from a
// grid. The pointer is kept as it is, so the memory must stay where it is until then and
// afterwards.
void unsatzonmodellklasse::QueueGrid(const std::string& internalName, const std::string& fileName, int writeCode,
                                     double** grid, double*** stack, int first, int last) {
  madeGrids.push_back({internalName, fileName, writeCode, grid, stack, first, last});
}

// Allocates the grid for the chosen rows, gives valid cells the start value and the others nodata,
// and queues it for the grid table. The pointer returned is the one queued, so callers can fill
// the cells directly and the table sees the same values. Making the same grid again would replace
// memory that is already queued.
double** unsatzonmodellklasse::MakeGrid(SoilGrid g, HeldRows rows, const std::string& fileName, int writeCode,
                                        double startValue) {
  int first = 0, last = 0;
  RowsOf(rows, first, last);
  grids[g] = matrix(first, last, 1, domain.ncols, domain.nrows);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) grids[g][r][c] = IsValidCell(r, c) ? startValue : domain.nodata;
  QueueGrid(kSoilGridNames[g], fileName, writeCode, grids[g].data(), nullptr, first, last);
  return grids[g].data();
}

// A stack covers the process's own rows only, without the widened rows a grid may have. Its depth
// comes from soilLayers, so CountLayers has to run first.
double*** unsatzonmodellklasse::MakeStack(SoilStack s, const NamedOutput& file) {
  stacks[s] = CellStack(*this, domain.firstRow, domain.lastRow, domain.ncols, soilLayers, domain.nrows, domain.nodata,
                        [&](int r, int c) { return IsValidCell(r, c); });
  QueueGrid(kSoilStackNames[s], file.file, file.code, nullptr, stacks[s].data(), domain.firstRow, domain.lastRow);
  return stacks[s].data();
}

// In the order they were made, from the first free entry of the table on.
// The grids and stacks a continued run reads back are marked as the state.
void unsatzonmodellklasse::RegisterMadeGrids() {
  // The search starts at entry 1 and stops at the first free one. A full table ends the start with
  // an exception before any of the queued grids is registered.
  int index = 1;
  while (index < kGridTableLimit && !TableEntryFree(index)) ++index;
  if (index >= kGridTableLimit) {
    *diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
    throw kGridTableFull;
  }
  const std::vector<StateGridFile> state = StateGridFiles(false);
  for (const MadeGrid& g : madeGrids) {
    // A stack reports soilLayers as its number of levels, a plain grid 1.
    RegisterGrid(index, g.fileName, g.grid, g.stack, g.stack ? soilLayers : 1, g.internalName, g.writeCode, g.first,
                 g.last);
    if (std::any_of(state.begin(), state.end(), [&](const StateGridFile& f) { return g.internalName == f.tableName; }))
      MarkStateGrid(index);
    // The index is kept so that ReleaseOwnGrids gives back exactly the entries taken here.
    registeredIndices.push_back(index++);
  }
  // Emptying the queue lets a later call register just what was made since, instead of entering
  // the same grids twice.
  madeGrids.clear();
}

// Gives back the table entries taken by RegisterMadeGrids. Clearing the list makes a second call
// do nothing.
void unsatzonmodellklasse::ReleaseOwnGrids() {
  for (const int index : registeredIndices) ReleaseGrid(index);
  registeredIndices.clear();
}

// ---------------------------------------------------------------- grids of other models

void unsatzonmodellklasse::LookUpInputGrids() {
  InputGrids& in = inputs;
  // Vegetation layers count from 1, so one slot more is needed and slot 0 stays unused. With 3
  // layers the vectors have 4 entries.
  const std::size_t layers = static_cast<std::size_t>(vegetationLayers) + 1;
  // The vectors are sized and set to null before the look-ups, so no pointer from an earlier
  // set-up is left in them.
  for (auto* v : {&in.landuse, &in.rootDepth, &in.coverage, &in.leafAreaIndex, &in.canopyResistance,
                  &in.intercepResistance, &in.roughness, &in.potTranspiration, &in.realTranspiration})
    v->assign(layers, nullptr);
  LookUpWhereUsed("[elevation_model]");  // written in place: the lakes of method 2 lower it
  LookUpWhereUsed("[zone_grid]");        // written in place: row 0 of the river-link exchange
  LookUpTableGrids(LookUpPhase::kSetUp);
  if (!in.flowTimes)
    *diag << "INFO: \n------------------------------------------------------------------------\n\nWarning! There was "
             "no flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to "
             "the outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may "
             "be created by MORVENT, writing the\nflow travel times for each grid cell to the sub basins outlet in "
             "secounds\nwhich are reclassified into model time steps in Tarnwell.\n\n"
             "------------------------------------------------------------------------\n"
          << "[end-entry]";
  // The heat grids are looked up only with heat transport switched on. The flag for a heat flux at
  // the lower boundary is derived from the pointer afterwards, so it must follow the look-up.
  if (heat.heatSwitch > 0) {
    LookUpTableGrids(LookUpPhase::kSetUpHeat);
    heatFluxLowerBoundary = lowerBoundaryHeatFlux != nullptr;
  }
}

// For silting up only the presence of the grid is recorded here, as a flag; its pointer is not
// kept by this method.
void unsatzonmodellklasse::LookUpLateInputGrids() {
  LookUpTableGrids(LookUpPhase::kLate);
  inputs.siltingUpStorage = FindGridMatrix("SurfStorSiltingUp") != nullptr;
}

// Does nothing without response units. A pointer already set is kept, so repeated calls look up
// just what is still absent.
void unsatzonmodellklasse::LookUpUnitGrids() {
  if (hruMode == 0) return;
  if (!hruGrid) hruGrid = GetGridMatrix("HydrologicResponseUnits");
  if (!masterHruGrid) {
    LookUpWhereUsed("MasterHydrologicResponseUnits");
    masterHruGrid = masterUnitRows;
  }
}

// ---------------------------------------------------------------- statistics

void unsatzonmodellklasse::MakeStatistic(SoilStatistic which, const NamedOutput& file, const char* label,
                                         int precision) {
  // Builds one zonal statistic: it copies code and share of the zones, creates the statistic on
  // top of these records and writes the header. zoneTable must therefore be filled before. Records
  // run from 0 to zoneCount inclusive, hence the size of zoneCount + 1.
  SoilStatisticEntry& s = statistics[which];
  s.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
  for (int k = 0; k <= zoneTable.zoneCount; ++k) {
    s.zones[static_cast<std::size_t>(k)].code = zoneTable.zones[k].code;
    s.zones[static_cast<std::size_t>(k)].share = zoneTable.zones[k].share;
  }
  // The statistic is given the address of this pointer, which refers to the vector's memory.
  // Resizing s.zones later without renewing zoneArray would leave it pointing at freed memory.
  s.zoneArray = s.zones.data();
  s.path = file.file;
  int error = 0;
  s.statistic = std::make_unique<zonalstatistic>(&error, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                                 domain.ncols, &s.zoneArray, zoneTable.zoneCount, file.code, precision, s.path,
                                                 defaultOutputDirectory, outputListCount, outputList);
  // The constructor reports failure through its first argument, so the code is checked before the
  // object is used and thrown on as a plain int.
  if (error != 0) throw error;
  s.statistic->SetExchange(this);
  s.statistic->WriteHeader(label, name, statTable, statTableCount);
}

// Creates the statistics known from the settings alone. The one of immobilised soil water is made
// in MakeGlacierRecords, as it depends on which glacier grids exist. The last argument is the
// precision handed to the statistic. Sub-steps and thaw depth get a statistic only if the matching
// method or the heat option is on.
void unsatzonmodellklasse::MakeFirstStatistics() {
  const auto& f = settings.statistics;
  MakeStatistic(kStatisticGwStand, f[kStatGWSTAND], "groundwater level [m below surface] (GWSTAND)", 5);
  MakeStatistic(kStatisticRecharge, f[kStatGWN], "groundwater recharge per zone [mm] (GWN)", 5);
  MakeStatistic(kStatisticSB1, f[kStatSB1], "rel. soil moisture 0..root depth per zone ", 5);
  MakeStatistic(kStatisticSB2, f[kStatSB2], "abs. soil moisture 0..profile depth per zone ", 5);
  MakeStatistic(kStatisticRoot, f[kStatROOT], "root depth [mm per zone] ", 5);
  MakeStatistic(kStatisticInfex, f[kStatINFEX], "Infiltration excess [mm per zone]  ", 5);
  MakeStatistic(kStatisticQD, f[kStatQD], "direct discharge [mm per Zone] (QD)", 6);
  MakeStatistic(kStatisticQI, f[kStatQI], "Interflow [mm per zone]", 6);
  MakeStatistic(kStatisticQB, f[kStatQB], "base flow [mm per Zone]", 6);
  MakeStatistic(kStatisticQg, f[kStatQg], "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  MakeStatistic(kStatisticMacro, f[kStatMACRO], "macropore_infiltration_per_zone_[mm] ", 6);
  MakeStatistic(kStatisticInfilt, f[kStatINFILT], "total_infiltration_per_zone_[mm] ", 6);
  if (method == kDynamicSubStep)
    MakeStatistic(kStatisticSubsteps, settings.substepsStatistic, "Number_of_Substeps_per_Time_Step[-] ", 6);
  if (heat.heatSwitch > 0) MakeStatistic(kStatisticThawDepth, heat.thawDepthStatistic, "soil thaw depth [m] ", 5);
}

// ---------------------------------------------------------------- the start state

void unsatzonmodellklasse::CountLayers() {
  // The deepest soil type sets the number of layers of the stacks. Soil types with 12, 20 and 15
  // layers give soilLayers = 20, and entry 0 of the table, which is left out of the search, gets
  // the same count.
  soilLayers = 0;
  for (std::size_t i = 1; i < soilTable->size(); ++i) soilLayers = std::max(soilLayers, (*soilTable)[i].count);
  (*soilTable)[0].count = soilLayers;
}

// Creates or reads the grids that make up the model state, depending on the read code. Codes 1 and
// 3 continue a run and read the whole state; code 2 reads the groundwater distance and, if used,
// the ponding, leaving the rest to ColdStart; with other codes everything is made new. Whether
// made or read, each is queued for the grid table in the same way.
void unsatzonmodellklasse::MakeStateGrids() {
  const auto& out = settings.outputs;
  const int code = storageReadCode;
  const bool restart = code == 1 || code == 3;
  const auto readOrMake = [&](SoilGrid g, HeldRows rows, const NamedOutput& file, bool read) {
    if (!read) return MakeGrid(g, rows, file.file, file.code);
    // The calls below pass Own or one of the two root kinds, so anything other than Own means that
    // process 0 keeps the whole raster. A call with Widened would need this condition changed.
    const bool wholeOnRoot = rows != HeldRows::Own;
    ReadGrid(file.file, grids[g],
             GridReadOptions{.fillMode = 1,
                             .allocate = true,
                             .verbose = true,
                             .fillFromNeighbours = true,
                             .keepWholeOnRoot = wholeOnRoot,
                             .withHalo = rows == HeldRows::AllOnRootWidened});
    // The rows queued come from the same RowsOf kind that chose the read options, so both must
    // describe the same range.
    int first = 0, last = 0;
    RowsOf(rows, first, last);
    QueueGrid(kSoilGridNames[g], file.file, file.code, grids[g].data(), nullptr, first, last);
    return grids[g].data();
  };
  const auto readOrMakeStack = [&](SoilStack s, const NamedOutput& file, bool read) {
    if (!read) return MakeStack(s, file);
    // The file decides how many levels the stack gets, so the number is compared with soilLayers
    // before use. A state written with another soil table would otherwise be indexed beyond its
    // levels or leave layers unfilled.
    const int levels = ReadStack(file.file, stacks[s], false);
    if (levels != soilLayers) {
      *diag << "FATAL: wrong number of levels in stack " << file.file << " (there are " << levels
            << " level, it must be " << soilLayers << "[end-entry]";
      throw kStackLevelMismatch;
    }
    QueueGrid(kSoilStackNames[s], file.file, file.code, nullptr, stacks[s].data(), domain.firstRow, domain.lastRow);
    return stacks[s].data();
  };
  const bool stateGridsRead = code >= 1 && code <= 3;
  // These checks on the stored state run before the first of its grids is read, so a state that
  // fails them stops the start early.
  if (restart) {
    CheckStateProcesses();
    CheckStateLayers();
    CheckStateGridFiles();
    CheckStateCommit();
  }
  readOrMake(kGwDistance, HeldRows::AllOnRootWidened, out[kOutGwDistance], stateGridsRead);
  if (settings.pondParameter == 1) readOrMake(kPonding, HeldRows::AllOnRootWidened, out[kOutPonding], stateGridsRead);
  // Geodetic heads are made new for every read code, because ColdStart computes them from
  // elevation and soil layers even in a continued run.
  readOrMakeStack(kGeodeticHeads, out[kOutGeodeticHeads], false);
  readOrMakeStack(kTheta, out[kOutTheta], restart);
  readOrMakeStack(kHydraulicHeads, out[kOutHydraulicHeads], restart);
  // This check comes after water contents and heads have been read and before the temperatures and
  // the remaining grids.
  if (restart) CheckStateColumns();
  if (heat.heatSwitch > 0) {
    LowerBoundaryTemperature();
    readOrMakeStack(kSoilTemperature, heat.temperatureStack, restart);
    // Temperatures that were not read still have to be initialised; the flag records that this
    // work is outstanding.
    initialSoilTemperaturesDue = !restart;
  }
  readOrMake(kBaseflow, HeldRows::AllOnRootOwn, out[kOutBaseflow], restart);
  readOrMake(kGwLevel, HeldRows::Own, out[kOutGwLevel], restart);
  readOrMake(kGwTheta, HeldRows::Own, out[kOutGwTheta], restart);
  if (restart) CheckStateTables();
}

// Geodetic heads for every read code; water contents, heads and water table
// of a cold start (or from the given table, read code 2).
void unsatzonmodellklasse::ColdStart() {
  // Runs through the own cells after MakeStateGrids. In a continued run it fills the geodetic
  // heads and leaves what was read untouched. With a given table it keeps the distance as read and
  // derives contents, heads and level from it. In a plain cold start it sets the distance as well.
  // MakeOtherGrids needs the results, so it has to come later.
  const int code = storageReadCode;
  const bool restart = code == 1 || code == 3;
  const bool givenTable = code == 2;
  if (!restart && !givenTable && settings.iniGwLevel <= 0) {
    *diag << "FATAL: \n-----------------error------------\n ini_gw_level   (" << settings.iniGwLevel << ") for "
          << name << " must be above 0: it divides the layer count at a cold start" << "[end-entry]";
    throw kSubbasinTableError;
  }
  double*** hgeo = StackOf(kGeodeticHeads);
  double*** theta = StackOf(kTheta);
  double*** heads = StackOf(kHydraulicHeads);
  double** distance = Grid(kGwDistance);
  double** level = Grid(kGwLevel);
  double** thetaAtLevel = Grid(kGwTheta);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      double* h = hgeo[r][c];
      if (!IsValidCell(r, c)) {
        // Levels run from 0 to soilLayers, so soilLayers + 1 values are filled. The state grids of
        // invalid cells are overwritten only where they were not read.
        std::fill(h, h + soilLayers + 1, domain.nodata);
        if (!restart) {
          level[r][c] = thetaAtLevel[r][c] = domain.nodata;
          if (!givenTable) distance[r][c] = domain.nodata;
        }
        continue;
      }
      const soilentry& soil = SoilOf(r, c);
      // The cell's own layer count limits the work. With 12 layers in a stack of 20, levels 0 to
      // 12 are computed and levels 13 to 20 set to nodata.
      const int n = std::min(soil.count, soilLayers);
      GeodeticHeads(inputs.elevation[r][c], soil, n, h);
      // Levels beyond a shorter soil type hold no layer.
      std::fill(h + n + 1, h + soilLayers + 1, domain.nodata);
      if (restart) continue;
      // g counts the layers above the water table. It comes from the given distance or, in a plain
      // cold start, from the layer count and iniGwLevel, which was checked to be above 0.
      const int g = givenTable ? LayersAboveTable(h, n, distance[r][c]) : ColdStartLayersAbove(n, settings.iniGwLevel);
      // Distances to the table are negative downwards from the surface, h[0]. With h[0] = 500 m
      // and a distance of -3 m the table lies at 497 m. Without a given table the lowest level
      // h[n] is used.
      const double below = givenTable ? h[0] + distance[r][c] : h[n];
      // The order matters: the heads are computed from the water contents just set, and the water
      // table is then searched in those contents.
      StartWaterContents(soil, h, n, g, below, theta[r][c]);
      StartHeads(soil, h, theta[r][c], n, heads[r][c]);
      // Without a layer below the table the table lies in the lowest layer.
      const WaterTable t = g < n ? FindWaterTable(soil, h, theta[r][c], n) : WaterTable{n, theta[r][c][n], h[n] - h[0]};
      level[r][c] = t.level;
      thetaAtLevel[r][c] = t.thetaAtLevel;
      // A given distance stays exactly as it was read; only the plain cold start stores the one
      // found.
      if (!givenTable) distance[r][c] = t.distance;
    }
}

// The root zone's mean water content and its suction from the water contents
// and the root depth of layer 1, which the irrigation of the first step reads.
void unsatzonmodellklasse::ComputeRootZoneMeans() {
  // Called by MakeOtherGrids once both target grids exist and the water contents are set. Without
  // an irrigation table nothing needs these values and the grids keep their start values.
  if (!irrigationTable) return;
  double*** theta = StackOf(kTheta);
  double** sb1 = Grid(kSB1);
  double** rootZoneSuction = Grid(kMeanThetaRootZone);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      const soilentry& soil = SoilOf(r, c);
      const double rootDepth = inputs.rootDepth[1][r][c];
      // CalcDepthAverage is divided by the root depth here to get the mean over the root zone. A
      // root depth of 0 or less would make that division meaningless, so the content of layer 1
      // stands in.
      const double mean = rootDepth > 0 ? CalcDepthAverage(soil, soil.thickness.data(), theta[r][c], 1, 0.0, rootDepth) /
                                              rootDepth
                                        : theta[r][c][1];
      sb1[r][c] = mean;
      // Despite its name this grid receives the suction that belongs to the mean content, computed
      // with the parameters of soil layer 1. The content itself is in kSB1.
      rootZoneSuction[r][c] = soil.SuctionFromTheta(1, mean);
    }
}

// Makes the remaining grids and fills those that depend on slope, soil or irrigation. It reads
// geodetic heads and water contents, so ColdStart must have run. The input grids must have been
// looked up too, since several grids are made only if an input exists.
void unsatzonmodellklasse::MakeOtherGrids() {
  const auto& out = settings.outputs;
  double*** hgeo = StackOf(kGeodeticHeads);
  // Visits the valid cells of the own rows. Widened rows or the other rows on process 0 are not
  // touched, so there a grid keeps what MakeGrid put in.
  const auto forValidCells = [&](auto&& visit) {
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if (IsValidCell(r, c)) visit(r, c);
  };
  // Number of layers the cell really has, used as the index of its lowest filled level in the
  // geodetic heads.
  const auto layersOf = [&](int r, int c) { return std::min(SoilOf(r, c).count, soilLayers); };

  MakeStack(kQDown, out[kOutQDown]);
  MakeGrid(kQDownExt, HeldRows::AllOnRootOwn, std::string(kSoilStackNames[kQDown]) + "ext", 0);
  MakeGrid(kSB1, HeldRows::Own, out[kOutSB1].file, out[kOutSB1].code);
  MakeGridNamedAfterItself(kMeanThetaRootZone);
  if (irrigationTable) {
    MakeGrid(kIrrigationAmounts, HeldRows::Own, out[kOutIrrigation].file, out[kOutIrrigation].code);
    // A meteorological input of that name, found by the look-up before, holds them instead.
    if (!inputs.irrigationAmounts) inputs.irrigationAmounts = Grid(kIrrigationAmounts);
    MakeGridNamedAfterItself(kMaxPumping);
    double** low = MakeGridNamedAfterItself(kSBLow);
    double** high = MakeGridNamedAfterItself(kSBHigh);
    LookUpWhereUsed("ETR2ETP");
    // A grid supplied elsewhere has priority. Otherwise the model makes its own, filled with 1.0.
    if (!inputs.etr2etp) inputs.etr2etp = MakeGridNamedAfterItself(kETR2ETP, 1.0);
    forValidCells([&](int r, int c) {
      const soilentry& soil = SoilOf(r, c);
      // Both thresholds start as nodata and stay so in cells without a valid irrigation type, so
      // such cells can be told from irrigated ones.
      low[r][c] = high[r][c] = domain.nodata;
      // After the code check a cell holds its irrigation type's index; codes
      // of 0 or less mark cells without irrigation.
      const double type = inputs.irrigationCodes[r][c];
      // Index 0 does not count as a type, and the upper bound keeps the access inside the table.
      // With 5 entries the types 1 to 4 are accepted.
      if (type != domain.nodata && type >= 1 && type < static_cast<double>(irrigationTable->size())) {
        const irrigationentry& e = (*irrigationTable)[static_cast<std::size_t>(type)];
        // The second layer, or the only one of a single-layer soil.
        const int k = std::min(2, soil.count);
        low[r][c] = soil.ThetaFromSuction(k, e.psi_dry);
        // For method 4 the upper threshold comes from the land use of vegetation layer 1 instead
        // of the irrigation table. Both thresholds are turned from suction into water content with
        // the same layer k.
        const double wet = e.method == 4
                               ? (*landuseTable)[static_cast<std::size_t>(inputs.landuse[1][r][c])].GetHReduDry()
                               : e.psi_wet;
        high[r][c] = soil.ThetaFromSuction(k, wet);
      }
    });
    ComputeRootZoneMeans();
  }
  MakeGridNamedAfterItself(kGWTableExtern);
  MakeGridNamedAfterItself(kBalance);
  double** tanBeta = MakeGridNamedAfterItself(kTanBeta);
  // The grid holds the slope angle in radians; no tangent is taken. A slope of 45 degrees is
  // stored as about 0.785.
  forValidCells([&](int r, int c) { tanBeta[r][c] = inputs.slopeAngle[r][c] * pi / 180.0; });
  MakeGrid(kSB2, HeldRows::Own, out[kOutSB2].file, out[kOutSB2].code);
  MakeGrid(kMacroporeInfiltration, HeldRows::Own, out[kOutMacropores].file, out[kOutMacropores].code);
  if (method == kDynamicSubStep)
    MakeGrid(kSubsteps, HeldRows::Own, settings.substepsGrid.file, settings.substepsGrid.code);
  // These grids differ only in name and output setting, so they are made in one loop. A further
  // one of this kind needs just another pair.
  const std::pair<SoilGrid, OutputFile> plain[] = {
      {kRoot, kOutRoot},           {kRecharge, kOutRecharge},       {kCapillaryRise, kOutCapillaryRise},
      {kPercolation, kOutPercolation}, {kDirectflow, kOutDirectflow}, {kInterflow, kOutInterflow},
      {kInfiltrationExcess, kOutInfiltrationExcess}};
  for (const auto& [g, o] : plain) MakeGrid(g, HeldRows::Own, out[o].file, out[o].code);
  MakeGridNamedAfterItself(kTotalInfiltration);
  MakeGrid(kSaturation, HeldRows::Own, out[kOutSaturation].file, out[kOutSaturation].code);
  // Needs both groundwater conductivity grids besides the heat option.
  if (heat.heatSwitch > 0 && inputs.gwKx && inputs.gwKy) {
    double** frozen = MakeGrid(kFrozenSoilInGroundwater, HeldRows::Widened, kSoilGridNames[kFrozenSoilInGroundwater], 0);
    // Starts with the full thickness of the column, from the surface to its lowest level: with 500
    // m and 490 m it is 10 m. Only own cells get this value, although the grid also holds the
    // widened rows.
    forValidCells([&](int r, int c) { frozen[r][c] = hgeo[r][c][0] - hgeo[r][c][layersOf(r, c)]; });
  }
  if (heat.heatSwitch > 0) MakeGrid(kThawDepth, HeldRows::Widened, heat.thawDepthGrid.file, heat.thawDepthGrid.code);
  if (settings.drainageParameter == 1) {
    MakeGrid(kDrainageFlow, HeldRows::Own, out[kOutDrainage].file, out[kOutDrainage].code);
    double** drainLevel = MakeGridNamedAfterItself(kDrainageLevel);
    // Counted as a double because SumOnRoot adds doubles.
    double below = 0;
    forValidCells([&](int r, int c) {
      bool deeper = false;
      // A cell without a drain depth has no drain, as one of 0 m.
      const double depth = inputs.drainageDepth[r][c] != domain.nodata ? inputs.drainageDepth[r][c] : 0.0;
      // DrainageLevel also reports through deeper whether the drain lies below the cell's soil
      // column. The flag is reset for each cell so that one deep drain is not counted again for
      // the next.
      drainLevel[r][c] = DrainageLevel(depth, hgeo[r][c], layersOf(r, c), deeper);
      if (deeper) below += 1;
    });
    SumOnRoot(domain.mpiRank, domain.mpiSize, &below, 1);
    // After the summation process 0 holds the count for the whole raster, while the other
    // processes still hold the count of their own cells.
    drainsBelowColumn = static_cast<long>(below);
    if (drainsBelowColumn > 0)
      *diag << "WARNING: in " << name << " the drain of " << drainsBelowColumn
            << " cells lies deeper than their soil column; they drain from their lowest layer" << "[end-entry]";
  }
}

// "max_ponding_storage" from m to mm, on process 0 over the raster, then handed out. A cell of
// the basin without a value (no pond) stays nodata.
void unsatzonmodellklasse::ScalePondingStorage() {
  // Must run once only: it changes the input in place, and a second call would multiply by 1000
  // again. A storage of 0.05 m becomes 50 mm.
  if (settings.pondParameter != 1) return;
  double** pond = inputs.maxPonding;
  if (domain.mpiRank == 0)
    for (int r = 1; r <= domain.nrows; ++r) {
      // Rows without memory in either grid are skipped before their cells are read.
      if (!pond[r] || !zoneGrid[r]) continue;
      for (int c = 1; c <= domain.ncols; ++c)
        if (zoneGrid[r][c] != domain.nodata && pond[r][c] != domain.nodata) pond[r][c] *= kMmPerM;
    }
  // With one process the scaled raster is already the one in use. Otherwise the processes must
  // reach the barriers and the scatter together, since these are collective calls.
  if (domain.mpiSize <= 1) return;
  parallel::Barrier();
  MPIScatterGrid(FindGrid("max_ponding_storage", false), nullptr);
  parallel::Barrier();
}

// ---------------------------------------------------------------- control point

bool unsatzonmodellklasse::ControlPointIsOwn() const {
  // Tells whether the control point lies in a valid cell of this process. Row and column are
  // tested before IsValidCell, so a point outside the raster, or one set to 0, does not lead to an
  // access outside the grids.
  const int r = settings.controlRow, c = settings.controlColumn;
  return r >= domain.firstRow && r <= domain.lastRow && r > 0 && c >= 1 && c <= domain.ncols && IsValidCell(r, c);
}

// Creates the detail files of the control point with their headers and prepares a buffer for each.
// Processes that do not own the point leave at once, so the files have a single writer. Existing
// files of these names are overwritten.
void unsatzonmodellklasse::MakeControlPointFiles() {
  if (!ControlPointIsOwn()) return;
  const int row = settings.controlRow, col = settings.controlColumn;
  const int n = soilLayers;
  // Builds the column heads for layers from the given number to n and ends the line. For n = 3 and
  // from = 1 the result is [1], [2], [3], each followed by a tab.
  const auto layerColumns = [n](int from) {
    std::string t;
    for (int k = from; k <= n; ++k) {
      t += '[';
      t += std::to_string(k);
      t += "]\t";
    }
    return t + "\n";
  };
  std::string other = Format("YY\tMM\tDD\tHH\totherdata[%d][%d]", row, col) +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
                      "GWLEVEL\tROOT\tAlbedo\tRSE";
  for (int l = 1; l <= vegetationLayers; ++l) {
    char text[160];
    std::snprintf(text, sizeof text, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", l, l, l, l, l, l);
    other += text;
  }
  other += "\n";
  // One entry for each detail file. name points to a string in the settings and must outlive this
  // list. slots is the buffer size, first and last the range of values written, and failure the
  // text for the error message.
  struct File {
    int kind;
    const std::string* name;
    std::string header;
    int slots, first, last;
    const char* failure;
  };
  // Layer values are indexed from 0 to n, so n + 1 slots are needed. Most files start at layer 1;
  // evapotranspiration also uses slot 0, for the evaporation from the first layer.
  const int layerSlots = n + 1;
  // Must agree with the header above: 18 fixed columns and 6 for each vegetation layer. Two
  // vegetation layers give 30 values and, since they count from 1, 31 slots. A new column must be
  // added in both places.
  const int otherValues = 6 * vegetationLayers + 18;
  const auto& d = settings.detailFiles;
  std::vector<File> files = {
      {kDetailHead, &d[kDetailHead], Format("YY\tMM\tDD\tHH\thhyd[%d][%d]", row, col) + layerColumns(1), layerSlots,
       1, n, "hydraulic head (single point) "},
      {kDetailOther, &d[kDetailOther], other, otherValues + 1, 1, otherValues, "other detail data (single point) "},
      {kDetailTheta, &d[kDetailTheta], Format("YY\tMM\tDD\tHH\ttheta[%d][%d]", row, col) + layerColumns(1),
       layerSlots, 1, n, "soil theta (single point) "},
      {kDetailQBottom, &d[kDetailQBottom], Format("YY\tMM\tDD\tHH\tq_bottom[%d][%d]", row, col) + layerColumns(1),
       layerSlots, 1, n, "bottom flux (single point) "},
      {kDetailEvapotranspiration, &d[kDetailEvapotranspiration],
       Format("YY\tMM\tDD\tHH\tetr[%d][%d](etr[0] is evaporation from first layer)", row, col) + layerColumns(0),
       layerSlots, 0, n, "transpiration/evaporation per layer (single point) "},
      {kDetailInterflow, &d[kDetailInterflow],
       Format("YY\tMM\tDD\tHH\tinterflow_per_layer[%d][%d]", row, col) + layerColumns(1), layerSlots, 1, n,
       "interflow (single point) "}};
  if (heat.heatSwitch > 0)
    files.push_back({kDetailTemperature, &heat.temperatureDetailFile,
                     Format("YY\tMM\tDD\tHH\ttemper[%d][%d]", row, col) + layerColumns(1), layerSlots, 1, n,
                     "soil temperatures (single point details) "});
  // Buffers are stored by kind, not by position in the list. The kinds used must therefore stay
  // below the number of files.
  detailBuffers.assign(files.size(), DetailBuffer{});
  for (const File& f : files) {
    CFile out = safeopen::OpenStream(tablefiles::OpenName(*f.name, true), "wt");
    // errno is saved straight after opening, because later calls could change it before the
    // message is written.
    const int error = out ? 0 : errno;
    if (!out || std::fputs(f.header.c_str(), out) < 0 || !out.close()) {
      *diag << "FATAL: error opening file for " << f.failure << "\n-> check disk space or user rights"
            << "[end-entry]";
      tablefiles::LogHeadNameTooLong(*diag, *f.name, error);
      throw kDetailFileCreateError;
    }
    // The file has been closed after its header; the buffer gets the name and the value range, not
    // an open stream.
    detailBuffers[static_cast<std::size_t>(f.kind)] = DetailBuffer(*f.name, f.slots, f.first, f.last);
  }
}

// Builds a short tag naming the active options, in a fixed order. Flow times and drainage together
// give "+ft,+dr,". The input grids and the irrigation table must be known by then, as their
// presence decides the first two parts.
void unsatzonmodellklasse::MakeOptionTag() {
  optionTag.clear();
  if (inputs.flowTimes) optionTag += "+ft,";
  if (irrigationTable) optionTag += "+ir,";
  if (settings.surfaceWaterInteraction == 1) optionTag += "+srf1";
  if (settings.surfaceWaterInteraction > 1) optionTag += "+srf2,";
  if (settings.drainageParameter == 1) optionTag += "+dr,";
  if (settings.clayParameter == 1) optionTag += "+cl,";
  if (settings.pondParameter == 1) optionTag += "+po,";
}

// ---------------------------------------------------------------- glaciers

void unsatzonmodellklasse::MakeGlacierRecords() {
  // Without either grid there is no glacier to account for, and glacierShare and the records stay
  // as they were.
  if (!FindGridMatrix("ice_firn") && !FindGridMatrix("GlacierMassBalance")) return;
  // The entry of the share, whose grid the gather reads.
  int shareEntry = 0;
  // With both grids present the share comes from GlacierizedCells and an extra statistic is made.
  // In the other case the share is taken from ice_firn.
  if (FindGridMatrix("GlacierizedCells") && FindGridMatrix("GlacierMassBalance")) {
    shareEntry = FindGrid("GlacierizedCells", false);
    glacierShare = TableGrid(shareEntry);
    glacierizedCellsOld = FindGridMatrix("GlacierizedCellsOld");
    const std::string& sb2 = settings.statistics[kStatSB2].file;
    // The extra statistic takes its file name from that of kStatSB2, with "_immo" put before the
    // last dot: "sb2.dat" becomes "sb2_immo.dat". A name without a dot stops the start.
    const std::size_t dot = sb2.rfind('.');
    if (dot == std::string::npos) {
      *diag << "FATAL: the statistics file " << sb2 << " of " << name
            << " has no \".\": the name of its statistics of immobilised soil water cannot be made" << "[end-entry]";
      throw kOtherException;
    }
    const NamedOutput immo{sb2.substr(0, dot) + "_immo" + sb2.substr(dot), settings.statistics[kStatSB2].code};
    MakeStatistic(kStatisticImmobilised, immo,
                  "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
  } else {
    shareEntry = GetGrid("ice_firn");
    glacierShare = TableGrid(shareEntry);
  }
  GlacierSubbasins.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, GlacierSubbasin{});
  // The gather stands before the test for process 0 because the other processes have to take part
  // in it. If it yields no copy, the loop below reads glacierShare directly.
  Matrix whole = MPIGatherGridCopy(shareEntry, nullptr);
  if (domain.mpiRank == 0) {
    takengrids::GridView share = whole ? whole.data() : glacierShare;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        // Zone codes are stored as doubles and cut to integers. Codes that are nodata, negative or
        // above maxZoneCode are skipped before they serve as an index, and an index of 0 means
        // that the code belongs to no zone.
        const double code = std::trunc(soilZones.grid[r][c]);
        if (soilZones.grid[r][c] == domain.nodata || code < 0 || code > zoneTable.maxZoneCode) continue;
        const int zone = zoneTable.zoneIndex[static_cast<int>(code)];
        if (zone == 0) continue;
        GlacierSubbasin& z = GlacierSubbasins[static_cast<std::size_t>(zone)];
        // Sums are in cells, not in area. A cell with a share of 0.3 adds 0.3 to the glaciated and
        // 0.7 to the unglaciated part; one with a share of 0 or less counts as fully unglaciated.
        const double f = share[r][c];
        if (f > 0) {
          z.hasGlacier = 1;
          z.glaciated += f;
          z.unglaciated += 1 - f;
        } else {
          z.unglaciated += 1;
        }
      }
  }
  if (domain.mpiSize <= 1) return;
  parallel::Barrier();
  const int count = zoneTable.zoneCount + 1;
  // Two sums for each record, packed as neighbours: record 3 uses places 6 and 7. Packing here and
  // unpacking below must keep the same layout.
  std::vector<double> sums(2 * static_cast<std::size_t>(count));
  std::vector<unsigned char> flags(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const GlacierSubbasin& z = GlacierSubbasins[static_cast<std::size_t>(k)];
    flags[static_cast<std::size_t>(k)] = z.hasGlacier;
    sums[2 * static_cast<std::size_t>(k)] = z.glaciated;
    sums[2 * static_cast<std::size_t>(k) + 1] = z.unglaciated;
  }
  // Process 0 alone has counted, so its values replace those of the other processes. After this
  // the records are the same everywhere.
  parallel::BroadcastBytes(flags.data(), count);
  parallel::BroadcastDoubles(sums.data(), 2 * count);
  for (int k = 0; k < count; ++k)
    GlacierSubbasins[static_cast<std::size_t>(k)] = {flags[static_cast<std::size_t>(k)],
                                                     sums[2 * static_cast<std::size_t>(k)],
                                                     sums[2 * static_cast<std::size_t>(k) + 1]};
}

// ---------------------------------------------------------------- start summaries

void unsatzonmodellklasse::WriteStartSummaries() {
  // Writes the water stored in the soil at the start to the log files: the column of the control
  // point from the process that owns it, and the means over the basin from process 0. Water
  // contents must already be set.
  double*** theta = StackOf(kTheta);
  // Sums content times thickness over the layers of the cell, giving metres of water. Three layers
  // of 0.1 m with a content of 0.3 hold 0.09 m, or 90 mm. With saturated set, the content at
  // saturation replaces the current one.
  const auto columnWater = [&](int r, int c, bool saturated) {
    const soilentry& soil = SoilOf(r, c);
    double sum = 0;
    for (int k = 1; k <= std::min(soil.count, soilLayers); ++k) {
      const auto u = static_cast<std::size_t>(k);
      sum += (saturated ? soil.theta_sat[u] : theta[r][c][k]) * soil.thickness[u];
    }
    return sum;
  };
  const auto appendLog = [this](int rank, const char* text) { AppendToLog(rank, text); };
  if (ControlPointIsOwn()) {
    char text[200];
    std::snprintf(text, sizeof text, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                  settings.controlRow, settings.controlColumn,
                  columnWater(settings.controlRow, settings.controlColumn, false) * kMmPerM);
    appendLog(domain.mpiRank, text);
  }
  // W1, W2, A1, A2 of the own cells.
  double sums[4] = {0, 0, 0, 0};
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c) || zoneGrid[r][c] <= 0) continue;
      // Clamping keeps shares outside 0 to 1 from giving negative or too large parts. Without a
      // glacier grid the whole cell counts as unglaciated.
      const double g = glacierShare ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
      const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
      // The unglaciated part of a cell counts with its current water content, the glaciated part
      // as if saturated.
      sums[0] += (1 - g) * columnWater(r, c, false);
      sums[1] += g * columnWater(r, c, true);
      sums[2] += w * (1 - g) + g;
      sums[3] += w * g + (1 - g);
    }
  // Must be reached by all processes, so the return for the others comes after it.
  SumOnRoot(domain.mpiRank, domain.mpiSize, sums, 4);
  if (domain.mpiRank != 0) return;
  // Without cells there is no area to divide by, and nodata is reported instead.
  const auto mean = [this](double water, double area) { return area > 0 ? water / area : domain.nodata; };
  const double unglaciated = mean(sums[0], sums[2]), glaciated = mean(sums[1], sums[3]);
  // The two means are added because, with a weight of 1, both divisors equal the number of cells.
  // Two cells with 0.4 m of water, 0.5 m at saturation and shares of 0 and 0.5 give 0.6 / 2 = 0.3
  // and 0.25 / 2 = 0.125, together 0.425 m. If one of them is nodata, so is the total.
  const double all = unglaciated == domain.nodata || glaciated == domain.nodata ? domain.nodata : unglaciated + glaciated;
  char text[600];
  std::snprintf(text, sizeof text,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                "m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                all, unglaciated, glaciated);
  appendLog(0, text);
}
