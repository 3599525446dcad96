/*
 * Works out for each cell how much irrigation water a time step takes from groundwater or surface
 * water, cuts the surface-water part to what rivers and reservoirs can give, and adds the result
 * to the precipitation. A step gathers the grids on process 0, which alone computes, and scatters
 * the written ones back to the row strips. The amount grid links the passes: DemandPass fills it,
 * SurfaceSupply scales it, ApplicationPass and the tracers' mixing read it. The zone records of
 * the surface-water statistic carry the demand from the first pass to the second. The routing's
 * arrays are read as maxima and overwritten with the shares taken, so the setters have to hand
 * them over before the first step.
 */
#include "surface/irrigate.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parloop.h"
#include "config/tracer.h"
#include "routing/abfluss.h"
#include "surface/irrigcell.h"
#include "tables/irrigtab.h"

namespace {

constexpr int kPrecision = 4;
const char* const kStatisticLabel = "Name des GWSTANDstatfiles fuer ";
// Does not return, so the setters below can store their pointers right after the check without an
// else branch.
[[noreturn]] void RoutingMissing(diagstream* diag, const char* head, const char* detail) {
  *diag << head << detail << "[end-entry]";
  throw kIrrigationNeedsRouting;
}

// The sums of a record, added as zonalstatistic::AddValue adds them, with the
// cell's weight w ("RelCellArea"; without the grid nodata: the weight 1). A
// task sums into these and stores the record at its end, so that the tasks
// of neighbouring records share no cache line while they add.
struct Sums {
  double weight, value, cellWeight;
  // Starts from what the record already holds, so Into can overwrite the record without losing
  // earlier sums. The caller decides between going on and starting anew by the record it passes.
  explicit Sums(const zonerecord& r) : weight(r.weightSum), value(r.valueSum), cellWeight(r.cellWeightSum) {}
  // The first sum counts cells, the other two weigh them. A value of 10 with weight 0.5 adds 1, 5
  // and 0.5; with weight -9999 it adds 1, 10 and 1.
  void Add(double w, double v) {
    weight += 1;
    if (w > -9999) {
      cellWeight += w;
      value += v * w;
    } else {
      cellWeight += 1;
      value += v;
    }
  }
  void Into(zonerecord& r) const {
    r.weightSum = weight;
    r.valueSum = value;
    r.cellWeightSum = cellWeight;
  }
};

// The weights of a row's cells for Sums::Add.
struct RowWeights {
  const double* row;
  double nodata;
  // A missing grid gives a null row, and each column then yields nodata, which Add takes as weight
  // 1 as long as it is not above -9999.
  RowWeights(takengrids::GridView grid, int r, double nodata) : row(grid ? grid[r] : nullptr), nodata(nodata) {}
  double operator()(int c) const { return row ? row[c] : nodata; }
};

}  // namespace

// ---------------------------------------------------------------- set-up

irrigationclass::irrigationclass(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                                 const std::string& sectionName, const SubModelSetup& setup,
                                 const ZoneTable& soilZones, std::vector<irrigationentry>* table)
    : teilmodellklasse(error, diag_, sectionName, WithZoneTable(setup, soilZones), 1, true), irrigationTable(table) {
  if (error != 0 || !Working()) {
    // With the switch on but no work to do, Construct does not run, and it is Construct that
    // otherwise closes the control file.
    if (error == 0 && moduleSwitch != 0) controlFile.close();
    return;
  }
  // Construct reports a failure by throwing, the caller of the constructor reads error; this call
  // joins the two.
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

void irrigationclass::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "irrigate" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  fromGroundwater.Read(*this, controlFile, kStatisticLabel);
  fromSurfaceWater.Read(*this, controlFile, kStatisticLabel);
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  LookUpGrids();
  fromGroundwater.Open(*this, statTable, statTableCount, kPrecision,
                       "irrigation water amount from groundwater [mm]", name);
  fromSurfaceWater.Open(*this, statTable, statTableCount, kPrecision,
                        "irrigation water amount from  surface water [mm]", name);
  // One factor per zone index 0..zoneCount. SurfaceSupply sets those from 1 on; index 0 stays 1,
  // so the cells that fall into record 0 are never scaled.
  scale.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 1.0);
}

template <class Handle>
void irrigationclass::Bind(WholeGrid<Handle>& g, int index, Handle own) {
  // own is this process's grid, at is the one the passes read and write. They are the same unless
  // row strips are active; then process 0 gets a matrix for all rows, and Gather points at to it
  // in each step. The other processes need no copy, since they compute nothing.
  g.index = index;
  g.own = own;
  g.at = g.own;
  if (RowStripsActive() && domain.mpiRank == 0) g.copy = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
}

// The rows of its inputs come first in the table, in the order of the inputs.
void irrigationclass::LookUpGrids() {
  const std::span<const takengrids::Row<irrigationclass>> table = ExchangeTable();
  // The precipitation and the amounts, which the step writes into, from their rows.
  takengrids::LookUp(*this, table);
  int k = 0;
  ForEachInput([&](auto& g) {
    // k is both the Input value and the row of the table, so the two orders must agree.
    // RelCellArea is left out here because it may be missing; it is looked up below.
    if (k < kCellArea) {
      const int index = GetGrid(table[static_cast<std::size_t>(k)].names[0].name);
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(g)>, WrittenGrid>)
        Bind(g, index, g.own);
      else
        Bind(g, index);
    }
    // Counts skipped inputs too, otherwise later inputs would be bound to the wrong row.
    ++k;
  });
  // Where the grid is missing nothing is bound, and the statistics count each cell with weight 1.
  if (const int area = FindGrid(table[kCellArea].names[0].name, false); area > 0 && TableGrid(area))
    Bind(grids[kCellArea], area);
}

std::span<const takengrids::Row<irrigationclass>> irrigationclass::ExchangeTable() {
  using namespace takengrids;
  using M = irrigationclass;
  // LookUpGrids finds the inputs by position, so a new input needs its row at the place of its
  // Input value, ahead of the rows that are handed over or provided.
  static constexpr Row<M> kTable[] = {
      // The inputs, in the order of Input.
      {.use = Use::kWritesInPlace, .names = {{"precipitation", kInput}}, .unit = "mm", .when = "the amount is added to it",
       .into = {.writableSlot = [](M& m) -> double**& { return m.precipitationGrid.own; }}},
      {.names = {{"irrigation_codes", kSetUp}}, .unit = "code", .phase = Phase::kSetUp},
      {.names = {{"Max_Pumping", kSoil}}, .unit = "mm", .phase = Phase::kPreviousStep},
      {.use = Use::kWritesInPlace, .names = {{"irrigation_amounts", kInput}, {"irrigation_amounts", kSoil}},
       .unit = "mm", .phase = Phase::kPreviousStep, .when = "its running amount, kept there",
       .into = {.writableSlot = [](M& m) -> double**& { return m.amountGrid.own; }}},
      {.names = {{"SB_1_grid", kSoil}}, .unit = "-", .phase = Phase::kPreviousStep},
      {.names = {{"SBLOW_grid", kSoil}}, .unit = "-", .phase = Phase::kPreviousStep},
      {.names = {{"SBHIGH_grid", kSoil}}, .unit = "-", .phase = Phase::kPreviousStep},
      {.names = {{"ETR2ETP", kSoil}}, .unit = "-", .phase = Phase::kPreviousStep},
      {.names = {{"root_depth1", kSetUp}}, .unit = "m"},
      {.names = {{"RelCellArea", kSetUp}}, .unit = "relative", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"concflux_tracer_<t>_input", kSetUp}}, .unit = "concentration", .range = Range::kTracers},
      // Handed by the application.
      // As the soil model's sub-steps of the step before left it.
      {.names = {{"river table", kSoil}}, .unit = "river-link cells", .shape = Shape::kArray,
       .phase = Phase::kPreviousStep, .setBy = SetBy<M, &M::SetRiverTable>()},
      // Kept, but not read.
      {.names = {{"Qg", kSoil}}, .unit = "mm per subbasin and tracer", .shape = Shape::kArray, .phase = Phase::kNotRead,
       .setBy = SetBy<M, &M::SetQg>()},
      // The routing's arrays after the soil model's tracer grids are found, before the storage content; the
      // reservoirs' maximum first, kept for SetMaxIrrigation with the rivers' one. The step writes the
      // shares it took of both into them.
      {.use = Use::kWritesInPlace, .names = {{"maxIrrigFromReservoirs", kRouting}}, .unit = "m3/s per reservoir", .shape = Shape::kArray,
       .phase = Phase::kPreviousStep, .setBy = SetBy<M, &M::TakeMaxIrrigFromReservoirs>(HandOver::kBeforeState)},
      {.use = Use::kWritesInPlace, .names = {{"maxIrrig", kRouting}}, .unit = "m3/s per subbasin",
       .shape = Shape::kArray, .phase = Phase::kPreviousStep,
       .setBy = SetBy<M, &M::TakeMaxIrrig>(HandOver::kBeforeState)},
      {.names = {{"routing target", kRouting}}, .unit = "subbasin targets", .shape = Shape::kArray, .phase = Phase::kSetUp,
       .setBy = SetBy<M, &M::SetRoutingTarget>(HandOver::kBeforeState)},
      {.names = {{"abfrel", kRouting}}, .unit = "relative discharge per subbasin", .shape = Shape::kArray,
       .phase = Phase::kPreviousStep, .setBy = SetBy<M, &M::SetAbfrel>(HandOver::kBeforeState)},
      {.use = Use::kProvides, .names = {{"irrigation demand"}}, .unit = "mm per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetIrrigationDemand>()},
      {.names = {{"concstor_tracer_<t>_unsatzon_model", kSoil}}, .unit = "concentration", .range = Range::kTracers,
       .phase = Phase::kPreviousStep},
  };
  // Makes sure that every index up to kCellArea used in LookUpGrids exists. It checks the length,
  // not the order of the rows.
  static_assert(std::size(kTable) >= kCellArea + 1);
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange irrigationclass::DeclaredExchange(bool everyRow) const {
  // A module that does no work declares nothing, unless the caller asks for every row.
  if (!Working() && !everyRow) return {};
  return takengrids::ExchangeOf(*this, ExchangeTable(), 0, everyRow);
}

void irrigationclass::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                  int statTableCount) {
  error = 0;
  if (!Working()) return;
  // Comes first because the loop below depends on tracerCount and on the entries of tracerGrids.
  teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
  if (error != 0) return;
  error = ConstructionErrorCode(
      [&] {
        // Indexed by tracer number from 1. Entry 0 stays unbound, and Gather and Scatter pass over
        // it.
        tracerInputs = std::vector<TracerInputs>(static_cast<std::size_t>(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t) {
          tracergridentry& g = tracerGrids[static_cast<std::size_t>(t)];
          const int input = GetGrid("concflux_tracer_" + std::to_string(t) + "_input");
          g.inputGrid = TableGrid(input);
          TracerInputs& in = tracerInputs[static_cast<std::size_t>(t)];
          Bind(in.input, input);
          // Bound with a writable handle, because TracerConcentrations writes the mixed
          // concentrations into it.
          Bind(in.outflow, g.fluxGridIndex, OwnTableGrid(g.fluxGridIndex));
        }
      },
      kOtherException);
}

// Needs InitTracers before it, which sizes tracerInputs, and the soil model's concentration grids
// in the grid table. Until it has run, cells watered from groundwater keep the outflow
// concentration they have.
void irrigationclass::FindUnsatzonTracerGrids() {
  if (!Working() || tracerCount == 0) return;
  for (int t = 1; t <= tracerCount; ++t)
    Bind(tracerInputs[static_cast<std::size_t>(t)].soilStorage,
         GetGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model"));
}

void irrigationclass::ClearTracers() {
  if (!Working()) return;
  teilmodellklasse::ClearTracers();
  tracerInputs.clear();
}

void irrigationclass::SetRiverTable(rivertableentry* table) {
  if (moduleSwitch) riverTable = table;
}

void irrigationclass::SetQg(takengrids::GridView qg) {
  if (moduleSwitch) Qg = qg;
}

// Hands on a pointer, not a copy, and null while the module does no work, so a taker has to allow
// for null.
zonerecord* irrigationclass::GetIrrigationDemand() { return Working() ? fromSurfaceWater.zoneArray : nullptr; }

// The routing works on process 0 alone, as the step does: only there are its
// arrays handed over (and required).
void irrigationclass::SetMaxIrrigation(double** fromRivers, double** fromReservoirs) {
  if (!moduleSwitch || domain.mpiRank != 0) return;
  if (!fromRivers || !fromReservoirs)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                               : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
  // Both arrays stay the caller's and must outlive the steps: SurfaceSupply reads them and writes
  // into them each time.
  maxirrig = fromRivers;
  maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(routingtargettable* table) {
  if (!moduleSwitch || domain.mpiRank != 0) return;
  if (!table)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled! ",
                   "\n(Adress of array routing-target is NULL)\n");
  routingTarget = table;
}

void irrigationclass::SetAbfrel(takengrids::GridView a) {
  if (!moduleSwitch || domain.mpiRank != 0) return;
  if (!a)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   " \n(Adress of array abfrel is NULL)\n");
  abfrel = a;
}

// Only keeps the pointer; the check for null waits until TakeMaxIrrig has both. This one therefore
// has to be called first, or SetMaxIrrigation gets whatever was kept before.
void irrigationclass::TakeMaxIrrigFromReservoirs(double** fromReservoirs) { handedFromReservoirs = fromReservoirs; }

void irrigationclass::TakeMaxIrrig(double** fromRivers) { SetMaxIrrigation(fromRivers, handedFromReservoirs); }

void irrigationclass::FlushStatistics() {
  if (!Working()) return;
  for (ModelStatistic* s : {&fromGroundwater, &fromSurfaceWater})
    if (s->table) s->table->WriteBuffer();
  for (int t = 1; t <= tracerCount; ++t)
    if (auto& s = tracerGrids[static_cast<std::size_t>(t)].statistic) s->WriteBuffer();
}

void irrigationclass::DeleteModule() {
  // With hruMode 1 nothing is released here, and the base class is not called either.
  if (hruMode == 1) return;
  if (moduleSwitch > 0) {
    fromGroundwater.Close();
    fromSurfaceWater.Close();
    // Frees the whole-grid copies of the inputs. Those of the tracers are not visited by
    // ForEachInput; they belong to tracerInputs, which ClearTracers empties.
    ForEachInput([](auto& g) { g.copy.reset(); });
  }
  modelobject::DeleteModule();
}

// ---------------------------------------------------------------- exchange

template <class F>
void irrigationclass::ForEachInput(F f) {
  // Visits the inputs in the order of Input, on which the counter in LookUpGrids relies.
  // Precipitation and amounts have members of their own with a writable handle, so f must accept
  // both grid types, and the entries of grids at these two places are not visited.
  for (int k = 0; k < kInputCount; ++k) {
    if (k == kPrecipitation)
      f(precipitationGrid);
    else if (k == kAmounts)
      f(amountGrid);
    else
      f(grids[k]);
  }
}

template <class Handle>
void irrigationclass::Gather(WholeGrid<Handle>& g) {
  // Unbound inputs, such as a missing RelCellArea, are passed over. Each process must pass over
  // the same ones, because all of them take part in the gathering of a grid.
  if (!g.own) return;
  if (!RowStripsActive()) {
    g.at = g.own;
    return;
  }
  if (domain.mpiRank != 0) {
    // at is left alone here, as the passes that use it run on process 0 only.
    MPIGatherGrid(g.index, nullptr);  // the entry's grid, own
    return;
  }
  double** const whole = g.copy.data();
  g.at = whole;
  // Process 0 copies the cells of its own strip itself; the call below brings in those of the
  // other processes.
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (domain.IsOwnCell(r, c)) whole[r][c] = g.own[r][c];
  MPIGatherGrid(g.index, whole);
}

void irrigationclass::Scatter(WrittenGrid& g) {
  // Without row strips at and own are the same grid, so the passes have already written to the
  // right place.
  if (!g.own || !RowStripsActive()) return;
  if (domain.mpiRank != 0) {
    MPIScatterGrid(g.index, g.own);
    return;
  }
  MPIScatterGrid(g.index, g.at);
  // The passes wrote to the whole copy only. Without this loop process 0 would keep the old values
  // in its own strip, and the saved state, which is taken from own, would miss the step.
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (domain.IsOwnCell(r, c)) g.own[r][c] = g.at[r][c];
}

// ---------------------------------------------------------------- step

int irrigationclass::ZoneOf(int r, int c) const {
  const int code = static_cast<int>(zoneGrid[r][c]);
  // Codes below 0 or above maxZoneCode go to record 0 instead of reading past the index table:
  // with maxZoneCode 12, code 13 gives 0.
  return code >= 0 && code <= zoneTable.maxZoneCode ? zoneTable.zoneIndex[code] : 0;
}

bool irrigationclass::HasType(int code) const {
  // Type codes run from 1 to size - 1. Code 0, negative codes and a missing table all mean no
  // type.
  return irrigationTable && code > 0 && code < static_cast<int>(irrigationTable->size());
}

const irrigationentry& irrigationclass::TypeOf(int code) const {
  // Has no check of its own, so the code must have passed HasType, or a look-up built with it,
  // before.
  return (*irrigationTable)[static_cast<std::size_t>(code)];
}

// Sorts the visited cells by zone so that a task can sum one zone without scanning the grid. If
// row 3 has zone 2 in columns 5 to 7 and 9 and zone 1 in column 8, zone 2 gets the runs {3,5,7}
// and {3,9,9} and zone 1 gets {3,8,8}. Each cell lies in exactly one run, so tasks of different
// zones never touch the same cell.
template <class Visits>
irrigationclass::ZoneRuns irrigationclass::RunsOfZones(Visits visits) const {
  std::vector<std::vector<Run>> of(static_cast<std::size_t>(zoneTable.zoneCount) + 1);
  ZoneRuns out;
  for (int r = 1; r <= domain.nrows; ++r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!visits(zoneGrid[r][c])) continue;
      const int z = ZoneOf(r, c);
      std::vector<Run>& runs = of[static_cast<std::size_t>(z)];
      // Extends the zone's last run only if this cell is its direct neighbour in the same row; a
      // gap or a new row opens a new run.
      if (!runs.empty() && runs.back().r == r && runs.back().last == c - 1)
        runs.back().last = c;
      else
        runs.push_back({r, c, c});
      ++out.cellCount;
    }
  }
  // start holds one entry more than there are zone indices. With 0, 1 and 2 runs for the zones 0,
  // 1 and 2 it is 0, 0, 1, 3, so the runs of zone 2 are numbers 1 and 2.
  out.start.push_back(0);
  for (const std::vector<Run>& runs : of) {
    out.runs.insert(out.runs.end(), runs.begin(), runs.end());
    out.start.push_back(out.runs.size());
  }
  return out;
}

// Runs once, in the first step of process 0. Changes to the zone grid, the irrigation table or the
// number of tracers after that are not seen by the passes.
void irrigationclass::BuildLookUps() {
  lookUpsBuilt = true;
  codeKinds.assign(irrigationTable ? irrigationTable->size() : 0, kNoType);
  for (std::size_t k = 0; k < codeKinds.size(); ++k) {
    const int code = static_cast<int>(k);
    // A type whose method is 0 or less counts as no type, so its cells get the amount 0 although
    // the table has an entry for it.
    if (!HasType(code) || TypeOf(code).method <= 0) continue;
    const int origin = TypeOf(code).origin;
    codeKinds[k] = origin == irrigation::kFromGroundwater     ? kGroundwaterType
                   : origin == irrigation::kFromSurfaceWater ? kSurfaceWaterType
                                                             : kOtherOrigin;
  }
  const double nodata = domain.nodata;
  // The demand covers every cell with a zone code above nodata, code 0 included. The tracers take
  // only codes above 0, as ApplicationPass does, because only those cells receive water.
  demandCells = RunsOfZones([nodata](double zone) { return zone > nodata; });
  if (tracerCount > 0) tracerCells = RunsOfZones([](double zone) { return zone > 0; });
}

void irrigationclass::Reset(ModelStatistic& s) {
  // Only the sums are cleared. The share of the record has to survive, since SurfaceSupply reads
  // it in each step.
  for (zonerecord& z : s.zones) z.weightSum = z.valueSum = z.cellWeightSum = 0;
}

void irrigationclass::RunTimeStep(const Date& date) {
  if (!Working()) return;
  teilmodellklasse::RunTimeStep(date);
  for (int t = 1; t <= tracerCount; ++t)
    if (auto& s = tracerGrids[static_cast<std::size_t>(t)].statistic) s->ResetZones();
  for (ModelStatistic* s : {&fromGroundwater, &fromSurfaceWater}) {
    if (s->table) s->table->ResetZones();
    // Needed before DemandPass, whose sums start from what the records hold; without it the demand
    // of earlier steps would be counted again.
    Reset(*s);
  }

  // Process 0 works on every row: it reads every grid of the step whole.
  ForEachInput([this](auto& g) { Gather(g); });
  for (TracerInputs& t : tracerInputs) {
    Gather(t.soilStorage);
    Gather(t.input);
    // Gathered although it is an output: only watered cells are rewritten, and Scatter would
    // otherwise send old values of the copy back to all the others.
    Gather(t.outflow);
  }
  if (domain.mpiRank == 0) {
    if (!lookUpsBuilt) BuildLookUps();
    // The order of the three passes is fixed. The supply needs the zone sums of the demand, and
    // the precipitation must receive the amounts after they have been scaled.
    DemandPass(date);
    if (zoneTable.zoneCount > 0) SurfaceSupply();
    ApplicationPass();
  }
  // Ahead of the output below, so that each process's own grids hold the results of the step by
  // then.
  Scatter(precipitationGrid);
  Scatter(amountGrid);
  for (TracerInputs& t : tracerInputs) Scatter(t.outflow);

  OutputGrid(amountGrid.index, 1, 0);
  for (ModelStatistic* s : {&fromGroundwater, &fromSurfaceWater})
    if (s->table) s->table->FinishStep(date, 1);
  for (int t = 1; t <= tracerCount; ++t) {
    tracergridentry& g = tracerGrids[static_cast<std::size_t>(t)];
    if (g.statistic) g.statistic->FinishStep(date, 1);
    OutputGrid(g.fluxGridIndex, 1, 0);
  }
}

// The amounts on the threads over the rows; then the records of each zone
// on a task of their own, over the zone's cells in row and column order, so
// that every sum is that of one thread.
void irrigationclass::DemandPass(const Date& date) {
  double** amounts = amountGrid.at;
  const takengrids::GridView codes = grids[kCodes].at;
  const double nodata = domain.nodata;
  const CodeKinds kinds = Kinds();
  ParallelRows(1, domain.nrows, [&](int r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    const double* zone = zoneGrid[r];
    const double* code = codes[r];
    double* amount = amounts[r];
    for (int c = cols.first; c <= cols.last; ++c) {
      // Written as a negation so that a zone value that is not a number also ends up as nodata.
      if (!(zone[c] > nodata)) {
        amount[c] = nodata;
      } else if (kinds(code[c]) == kNoType) {
        amount[c] = 0;
      } else {
        const auto value = [&](Input k) { return grids[k].at[r][c]; };
        // Filled by position, so the order of the values must follow the members of CellInputs.
        const irrigation::CellInputs in{value(kSB),        value(kSBLow),   value(kSBHigh),
                                        value(kRootDepth), value(kETR2ETP), value(kMaxPumping)};
        // The old amount of the cell goes in and the new one replaces it. This is why the grid
        // must keep its values between steps and is saved as state. Rows can run in parallel
        // because a cell reads and writes no amount but its own.
        amount[c] = irrigation::CellAmount(TypeOf(static_cast<int>(code[c])), in, amount[c], timeStep, date.day,
                                           date.month, date.year);
      }
    }
  });
  // A cell of no type adds 0 to both statistics, one of an origin its amount
  // to its own and 0 to the other; one of neither origin adds to neither.
  const int zones = zoneTable.zoneCount + 1;
  const takengrids::GridView weights = grids[kCellArea].at;
  ParallelTasks(zones, [&](int z) {
    const auto k = static_cast<std::size_t>(z);
    // Both records were cleared at the start of the step, so the sums begin at 0.
    Sums ground(fromGroundwater.zones[k]), surface(fromSurfaceWater.zones[k]);
    for (const Run& run : demandCells.Of(z)) {
      const double* code = codes[run.r];
      const double* amount = amounts[run.r];
      const RowWeights weight(weights, run.r, nodata);
      for (int c = run.first; c <= run.last; ++c) {
        const CodeKind kind = kinds(code[c]);
        if (kind == kOtherOrigin) continue;
        const double w = weight(c);
        // The zeros keep the divisor of both statistics equal, which makes the mean one over the
        // zone's area and not over the irrigated part. Two cells of weight 1, one with 10 mm from
        // groundwater and one without a type, give 10 / 2 = 5 mm for groundwater and 0 / 2 = 0 for
        // surface water.
        ground.Add(w, kind == kGroundwaterType ? amount[c] : 0.0);
        surface.Add(w, kind == kSurfaceWaterType ? amount[c] : 0.0);
      }
    }
    ground.Into(fromGroundwater.zones[k]);
    surface.Into(fromSurfaceWater.zones[k]);
  }, static_cast<double>(demandCells.cellCount) / zones);
}

void irrigationclass::SurfaceSupply() {
  const int n = zoneTable.zoneCount;
  const auto n1 = static_cast<std::size_t>(n) + 1;
  const std::vector<zonerecord>& sw = fromSurfaceWater.zones;
  irrigation::SupplyInputs in;
  in.demand.assign(n1, 0.0);
  in.reservoirs.assign(n1, 0.0);
  in.rivers.assign(n1, 0.0);
  in.share.assign(n1, 0.0);
  in.downstream.assign(n1, 0);
  in.weighted.assign(n1, 0);
  in.totalArea = sw[0].share;
  in.dt = timeStep;
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    // The area-weighted mean demand: 20 mm on weight 1 and 0 mm on weight 0.5 give 20 / 1.5 = 13.3
    // mm. A zone without cells has a weight sum of 0 and gets 0 instead of a division by zero.
    in.demand[k] = sw[k].cellWeightSum != 0 ? sw[k].valueSum / sw[k].cellWeightSum : 0.0;
    // Row 0 of these arrays is about the water, indexed by zone from 1; TracerConcentrations reads
    // the rows from 1 on of maxirrig for the tracers.
    in.reservoirs[k] = maxirrigFromReservoirs ? maxirrigFromReservoirs[0][l] : 0.0;
    in.rivers[k] = maxirrig ? maxirrig[0][l] : 0.0;
    in.share[k] = sw[k].share;
    in.weighted[k] = sw[k].valueSum > 0;
    // Zones beyond the end of the routing's table keep 0 as their downstream index.
    if (routingTarget && k < routingTarget->downstreamIndex.size()) in.downstream[k] = routingTarget->downstreamIndex[k];
  }
  const irrigation::SupplyResult out = irrigation::SupplySurfaceWater(in, riverTable);
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    // Replaces the maxima just read by the shares taken, even if no zone is short. A second call
    // in the same step would read these shares as maxima, so the arrays have to be filled anew
    // before the next one.
    if (maxirrig) maxirrig[0][l] = out.ratio[k];
    if (maxirrigFromReservoirs) maxirrigFromReservoirs[0][l] = out.reservoirShare[k];
    scale[k] = out.scale[k];
  }
  // With enough water everywhere the amounts and sums of DemandPass stand as they are.
  if (!out.anyShort) {
    std::fill(scale.begin(), scale.end(), 1.0);
    return;
  }
  // The surface-water statistic anew where the amounts are scaled, a zone on
  // each task, which scales the surface-water cells of its zone as it adds
  // them. A zone of factor 1 keeps its amounts and so the sums it has.
  scaledZones.clear();
  // With factors 1, 0.4 and 1 for zones 1 to 3 the list holds only zone 2, and a single task runs.
  for (int z = 0; z <= n; ++z)
    if (scale[static_cast<std::size_t>(z)] != 1.0) scaledZones.push_back(z);
  double** amounts = amountGrid.at;
  const takengrids::GridView codes = grids[kCodes].at;
  const CodeKinds kinds = Kinds();
  const takengrids::GridView weights = grids[kCellArea].at;
  ParallelTasks(static_cast<int>(scaledZones.size()), [&](int task) {
    const auto k = static_cast<std::size_t>(scaledZones[static_cast<std::size_t>(task)]);
    const double factor = scale[k];
    // Starts from an empty record, unlike DemandPass: the sums are to replace those of the full
    // demand, and going on from the old record would count the zone twice.
    Sums surface(zonerecord{});
    for (const Run& run : demandCells.Of(static_cast<int>(k))) {
      const double* code = codes[run.r];
      double* amount = amounts[run.r];
      const RowWeights weight(weights, run.r, domain.nodata);
      for (int c = run.first; c <= run.last; ++c) {
        const CodeKind kind = kinds(code[c]);
        // Skips the same cells as DemandPass, so the weight sum of the zone stays the same and
        // only the value sum drops.
        if (kind == kOtherOrigin) continue;
        // With factor 0.4 a demand of 10 mm becomes 4 mm. Amounts from groundwater are left
        // unchanged.
        if (kind == kSurfaceWaterType) amount[c] *= factor;
        surface.Add(weight(c), kind == kSurfaceWaterType ? amount[c] : 0.0);
      }
    }
    surface.Into(fromSurfaceWater.zones[k]);
  }, static_cast<double>(demandCells.cellCount) / (n + 1));
}

void irrigationclass::ApplicationPass() {
  double** precipitation = precipitationGrid.at;
  const takengrids::GridView amounts = amountGrid.at;
  const takengrids::GridView codes = grids[kCodes].at;
  const CodeKinds kinds = Kinds();
  // Must see the precipitation without irrigation. With P 6 and A 4 the water of the cell is A + P
  // = 10; after the addition below P would be 10 and the sum 14.
  if (tracerCount > 0) TracerConcentrations();
  ParallelRows(1, domain.nrows, [&](int r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    const double* zone = zoneGrid[r];
    const double* code = codes[r];
    const double* amount = amounts[r];
    double* P = precipitation[r];
    // Cells with zone code 0 may have an amount in the grid and in the statistics, but their
    // precipitation is not raised.
    for (int c = cols.first; c <= cols.last; ++c)
      if (zone[c] > 0 && kinds.Watered(code[c])) P[c] += amount[c];
  });
}

// The tracers' concentrations of the precipitation with the irrigation
// water of its origin mixed in, on the threads over the rows, before the
// amounts join the precipitation; then each tracer's record of each zone on
// a task of its own, over the zone's cells in row and column order.
void irrigationclass::TracerConcentrations() {
  const takengrids::GridView precipitation = precipitationGrid.at;
  const takengrids::GridView amounts = amountGrid.at;
  const takengrids::GridView codes = grids[kCodes].at;
  const takengrids::GridView weights = grids[kCellArea].at;
  const CodeKinds kinds = Kinds();
  ParallelRows(1, domain.nrows, [&](int r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!(zoneGrid[r][c] > 0) || !kinds.Watered(codes[r][c])) continue;
      const int code = static_cast<int>(codes[r][c]);
      const double A = amounts[r][c];
      const double P = precipitation[r][c];
      const int z = ZoneOf(r, c);
      for (int t = 1; t <= tracerCount; ++t) {
        TracerInputs& g = tracerInputs[static_cast<std::size_t>(t)];
        double& o = g.outflow.at[r][c];
        const double cin = g.input.at[r][c];
        if (A > 0) {
          const int origin = HasType(code) ? TypeOf(code).origin : 0;
          // Groundwater brings the concentration the soil has in this very cell, surface water the
          // one of the whole zone from row t of maxirrig. If the source needed is not there, the
          // cell keeps its former outflow concentration.
          if (origin == irrigation::kFromGroundwater && g.soilStorage.at)
            o = tracermix::MixConcentrations(g.soilStorage.at[r][c], cin, A, P);
          else if (origin == irrigation::kFromSurfaceWater && maxirrig)
            o = tracermix::MixConcentrations(maxirrig[t][z], cin, A, P);
        } else {
          // Without irrigation the water keeps the concentration of the precipitation; a cell with
          // no water at all gets 0.
          o = P > 0 ? cin : 0.0;
        }
      }
    }
  });
  const int zones = zoneTable.zoneCount + 1;
  ParallelTasks(tracerCount * zones, [&](int task) {
    // Unfolds the task number into tracer and zone: with 5 zone indices, task 7 is tracer 2 and
    // zone 2.
    const int t = task / zones + 1;
    const int z = task % zones;
    double** outflow = tracerInputs[static_cast<std::size_t>(t)].outflow.at;
    zonerecord& kept = tracerGrids[static_cast<std::size_t>(t)].zones[static_cast<std::size_t>(z)];
    zonerecord rec = kept;  // summed apart from the neighbouring records' cache lines
    for (const Run& run : tracerCells.Of(z)) {
      const int r = run.r;
      for (int c = run.first; c <= run.last; ++c) {
        if (!kinds.Watered(codes[r][c])) continue;
        const double A = amounts[r][c];
        const double P = precipitation[r][c];
        const double o = outflow[r][c];
        const double w = weights ? weights[r][c] : 1.0;
        rec.weightSum += A + P;
        // Weighed by the water as well as the area, so that valueSum / cellWeightSum is the mean
        // concentration of the mixed water. Two cells of weight 1 with 10 mm at 2 and 30 mm at 4
        // give (20 + 120) / 40 = 3.5.
        rec.valueSum += (A + P) * o * w;
        rec.cellWeightSum += (A + P) * w;
      }
    }
    kept.weightSum = rec.weightSum;
    kept.valueSum = rec.valueSum;
    kept.cellWeightSum = rec.cellWeightSum;
  }, static_cast<double>(tracerCells.cellCount) / zones);
}

// ---------------------------------------------------------------- state

void irrigationclass::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (moduleSwitch == 0) return;
  // Called before the test for Working(), because WriteStorageContent asks Kept() even when the
  // module does no work.
  const bool read = stateSection.Keep(storageFile, readCode);
  if (!Working() || !read) return;
  std::vector<double> amounts;
  const bool found = stateSection.Read([&](std::FILE* file) {
    // The count comes before the values, in the order in which WriteStorageContent writes them.
    stateSection.ReadCellCount(file, zoneGrid);
    amounts = stateSection.ReadNumbers(file, static_cast<std::size_t>(statesection::BasinCellCount(domain, zoneGrid)),
                                       "irrigation amounts");
  });
  // Goes to the process's own grid, from which the first step takes the amounts as those of the
  // step before. If nothing was found, the grid stays as it is.
  if (found) stateSection.Scatter(zoneGrid, amountGrid.own, amounts);
}

// The amounts of every cell go to process 0, which writes them; true where
// this process wrote to its storage content file.
bool irrigationclass::WriteStorageContent(bool append) {
  if (moduleSwitch == 0 || !initialized || !stateSection.Kept()) return false;
  if (Working() && !amountGrid.own) return false;
  std::vector<double> amounts;
  // Every process has to get here, as each contributes its strip; only after that may the others
  // leave.
  if (Working())
    amounts = stateSection.Gather(zoneGrid, amountGrid.own);
  else if (stateSection.OnProcess0())  // [SpinUp] 1: no cell got any water
    amounts.assign(static_cast<std::size_t>(statesection::BasinCellCount(domain, zoneGrid)), 0.0);
  if (!stateSection.OnProcess0()) return false;
  WriteEndState([&] {
    std::FILE* file = stateSection.OpenForWriting(append);
    stateSection.WriteCellCount(file, amounts.size());
    statesection::WriteValues(file, amounts, "irrigation amounts (mm)");
    stateSection.FinishWriting();
  });
  return true;
}
