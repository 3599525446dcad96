#include "surface/irrigate.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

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
[[noreturn]] void RoutingMissing(diagstream* diag, const char* head, const char* detail) {
  *diag << head << detail << "[end-entry]";
  throw kIrrigationNeedsRouting;
}

}  // namespace

// ---------------------------------------------------------------- set-up

irrigationclass::irrigationclass(int& error, diagstream* diag_, stattableentry* statTable, int statTableCount,
                                 const std::string& sectionName, const SubModelSetup& setup,
                                 const ZoneTable& soilZones, std::vector<irrigationentry>* table)
    : teilmodellklasse(error, diag_, sectionName, WithZoneTable(setup, soilZones), 1, true), irrigationTable(table) {
  if (error != 0 || !Working()) {
    if (error == 0 && moduleSwitch != 0) controlFile.close();
    return;
  }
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
  scale.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 1.0);
}

void irrigationclass::Bind(WholeGrid& g, int index) {
  g.index = index;
  g.own = gridTable[index].grid;
  g.at = g.own;
  if (RowStripsActive() && domain.mpiRank == 0) g.copy = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
}

// The rows of its inputs come first in the table, in the order of the inputs.
void irrigationclass::LookUpGrids() {
  const std::span<const takengrids::Row<irrigationclass>> table = ExchangeTable();
  for (int k = 0; k < kCellArea; ++k) Bind(grids[k], GetGrid(table[static_cast<std::size_t>(k)].names[0].name));
  if (const int area = FindGrid(table[kCellArea].names[0].name, false); area > 0 && gridTable[area].grid)
    Bind(grids[kCellArea], area);
}

std::span<const takengrids::Row<irrigationclass>> irrigationclass::ExchangeTable() {
  using namespace takengrids;
  using M = irrigationclass;
  static constexpr Row<M> kTable[] = {
      // The inputs, in the order of Input.
      {.use = Use::kWritesInPlace, .names = {{"precipitation", kInput}}, .unit = "mm", .when = "the amount is added to it"},
      {.names = {{"irrigation_codes", kSetUp}}, .unit = "code", .phase = Phase::kSetUp},
      {.names = {{"Max_Pumping", kSoil}}, .unit = "mm", .phase = Phase::kPreviousStep},
      {.names = {{"irrigation_amounts", kInput}, {"irrigation_amounts", kSoil}}, .unit = "mm",
       .phase = Phase::kPreviousStep, .when = "its running amount, kept there"},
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
      // reservoirs' maximum first, kept for SetMaxIrrigation with the rivers' one.
      {.names = {{"maxIrrigFromReservoirs", kRouting}}, .unit = "m3/s per reservoir", .shape = Shape::kArray,
       .phase = Phase::kPreviousStep, .setBy = SetBy<M, &M::TakeMaxIrrigFromReservoirs>(HandOver::kBeforeState)},
      {.names = {{"maxIrrig", kRouting}}, .unit = "m3/s per subbasin", .shape = Shape::kArray, .phase = Phase::kPreviousStep,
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
  static_assert(std::size(kTable) >= kCellArea + 1);
  return kTable;
}

takengrids::Exchange irrigationclass::DeclaredExchange(bool everyRow) const {
  if (!Working() && !everyRow) return {};
  return takengrids::ExchangeOf(*this, ExchangeTable(), 0, everyRow);
}

void irrigationclass::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* statTable,
                                  int statTableCount) {
  error = 0;
  if (!Working()) return;
  teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
  if (error != 0) return;
  error = ConstructionErrorCode(
      [&] {
        tracerInputs = std::vector<TracerInputs>(static_cast<std::size_t>(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t) {
          tracergridentry& g = tracerGrids[static_cast<std::size_t>(t)];
          const int input = GetGrid("concflux_tracer_" + std::to_string(t) + "_input");
          g.inputGrid = gridTable[input].grid;
          TracerInputs& in = tracerInputs[static_cast<std::size_t>(t)];
          Bind(in.input, input);
          Bind(in.outflow, g.fluxGridIndex);
        }
      },
      kOtherException);
}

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

void irrigationclass::SetQg(double** qg) {
  if (moduleSwitch) Qg = qg;
}

zonerecord* irrigationclass::GetIrrigationDemand() { return Working() ? fromSurfaceWater.zoneArray : nullptr; }

// The routing works on process 0 alone, as the step does: only there are its
// arrays handed over (and required).
void irrigationclass::SetMaxIrrigation(double** fromRivers, double** fromReservoirs) {
  if (!moduleSwitch || domain.mpiRank != 0) return;
  if (!fromRivers || !fromReservoirs)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   !fromRivers ? "\n(Adress of array maxirrig[] is NULL\n"
                               : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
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

void irrigationclass::SetAbfrel(double** a) {
  if (!moduleSwitch || domain.mpiRank != 0) return;
  if (!a)
    RoutingMissing(diag, "FATAL: if irrigation is modelled, also routing has to be modelled!",
                   " \n(Adress of array abfrel is NULL)\n");
  abfrel = a;
}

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
  if (hruMode == 1) return;
  if (moduleSwitch > 0) {
    fromGroundwater.Close();
    fromSurfaceWater.Close();
    for (WholeGrid& g : grids) g.copy.reset();
  }
  modelobject::DeleteModule();
}

// ---------------------------------------------------------------- exchange

void irrigationclass::Gather(WholeGrid& g) {
  if (!g.own) return;
  if (!RowStripsActive()) {
    g.at = g.own;
    return;
  }
  if (domain.mpiRank != 0) {
    MPIGatherGrid(g.index, g.own);
    return;
  }
  g.at = g.copy.data();
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (domain.IsOwnCell(r, c)) g.at[r][c] = g.own[r][c];
  MPIGatherGrid(g.index, g.at);
}

void irrigationclass::Scatter(WholeGrid& g) {
  if (!g.own || !RowStripsActive()) return;
  if (domain.mpiRank != 0) {
    MPIScatterGrid(g.index, g.own);
    return;
  }
  MPIScatterGrid(g.index, g.at);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (domain.IsOwnCell(r, c)) g.own[r][c] = g.at[r][c];
}

// ---------------------------------------------------------------- step

int irrigationclass::ZoneOf(int r, int c) const {
  const int code = static_cast<int>(zoneGrid[r][c]);
  return code >= 0 && code <= zoneTable.maxZoneCode ? zoneTable.zoneIndex[code] : 0;
}

bool irrigationclass::HasType(int code) const {
  return irrigationTable && code > 0 && code < static_cast<int>(irrigationTable->size());
}

const irrigationentry& irrigationclass::TypeOf(int code) const {
  return (*irrigationTable)[static_cast<std::size_t>(code)];
}

void irrigationclass::Add(ModelStatistic& s, int r, int c, int z, double value) const {
  zonerecord& rec = s.zones[static_cast<std::size_t>(z)];
  rec.weightSum += 1;
  const double w = grids[kCellArea].at ? grids[kCellArea].at[r][c] : domain.nodata;
  if (w > -9999) {
    rec.cellWeightSum += w;
    rec.valueSum += value * w;
  } else {
    rec.cellWeightSum += 1;
    rec.valueSum += value;
  }
}

void irrigationclass::Reset(ModelStatistic& s) {
  for (zonerecord& z : s.zones) z.weightSum = z.valueSum = z.cellWeightSum = 0;
}

void irrigationclass::RunTimeStep(const Date& date) {
  if (!Working()) return;
  teilmodellklasse::RunTimeStep(date);
  for (int t = 1; t <= tracerCount; ++t)
    if (auto& s = tracerGrids[static_cast<std::size_t>(t)].statistic) s->ResetZones();
  for (ModelStatistic* s : {&fromGroundwater, &fromSurfaceWater}) {
    if (s->table) s->table->ResetZones();
    Reset(*s);
  }

  // Process 0 works on every row: it reads every grid of the step whole.
  for (WholeGrid& g : grids) Gather(g);
  for (TracerInputs& t : tracerInputs)
    for (WholeGrid* g : {&t.soilStorage, &t.input, &t.outflow}) Gather(*g);
  if (domain.mpiRank == 0) {
    DemandPass(date);
    if (zoneTable.zoneCount > 0) SurfaceSupply();
    ApplicationPass();
  }
  Scatter(grids[kPrecipitation]);
  Scatter(grids[kAmounts]);
  for (TracerInputs& t : tracerInputs) Scatter(t.outflow);

  OutputGrid(grids[kAmounts].index, 1, 0);
  for (ModelStatistic* s : {&fromGroundwater, &fromSurfaceWater})
    if (s->table) s->table->FinishStep(date, 1);
  for (int t = 1; t <= tracerCount; ++t) {
    tracergridentry& g = tracerGrids[static_cast<std::size_t>(t)];
    if (g.statistic) g.statistic->FinishStep(date, 1);
    OutputGrid(g.fluxGridIndex, 1, 0);
  }
}

void irrigationclass::DemandPass(const Date& date) {
  double** amounts = grids[kAmounts].at;
  double** codes = grids[kCodes].at;
  const auto value = [&](Input k, int r, int c) { return grids[k].at[r][c]; };
  const auto typed = [&](int code) { return HasType(code) && TypeOf(code).method > 0; };
  // The amounts on the threads; each row's statistics beside them, in row
  // and column order, so that their sums are those of one thread.
  ParallelRowsInOrder(
      1, domain.nrows,
      [&](int r) {
        const ColumnRange cols = domain.ValidColumnRange(r);
        for (int c = cols.first; c <= cols.last; ++c) {
          const int code = static_cast<int>(codes[r][c]);
          if (!(zoneGrid[r][c] > domain.nodata)) {
            amounts[r][c] = domain.nodata;
          } else if (!typed(code)) {
            amounts[r][c] = 0;
          } else {
            const irrigation::CellInputs in{value(kSB, r, c),        value(kSBLow, r, c),
                                            value(kSBHigh, r, c),    value(kRootDepth, r, c),
                                            value(kETR2ETP, r, c),   value(kMaxPumping, r, c)};
            amounts[r][c] =
                irrigation::CellAmount(TypeOf(code), in, amounts[r][c], timeStep, date.day, date.month, date.year);
          }
        }
      },
      [&](int r) {
        const ColumnRange cols = domain.ValidColumnRange(r);
        for (int c = cols.first; c <= cols.last; ++c) {
          if (!(zoneGrid[r][c] > domain.nodata)) continue;
          const int z = ZoneOf(r, c);
          const int code = static_cast<int>(codes[r][c]);
          const double a = amounts[r][c];
          if (!typed(code)) {
            Add(fromGroundwater, r, c, z, 0);
            Add(fromSurfaceWater, r, c, z, 0);
            continue;
          }
          const int origin = TypeOf(code).origin;
          if (origin == irrigation::kFromGroundwater) {
            Add(fromGroundwater, r, c, z, a);
            Add(fromSurfaceWater, r, c, z, 0);
          } else if (origin == irrigation::kFromSurfaceWater) {
            Add(fromGroundwater, r, c, z, 0);
            Add(fromSurfaceWater, r, c, z, a);
          }
        }
      });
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
    in.demand[k] = sw[k].cellWeightSum != 0 ? sw[k].valueSum / sw[k].cellWeightSum : 0.0;
    in.reservoirs[k] = maxirrigFromReservoirs ? maxirrigFromReservoirs[0][l] : 0.0;
    in.rivers[k] = maxirrig ? maxirrig[0][l] : 0.0;
    in.share[k] = sw[k].share;
    in.weighted[k] = sw[k].valueSum > 0;
    if (routingTarget && k < routingTarget->downstreamIndex.size()) in.downstream[k] = routingTarget->downstreamIndex[k];
  }
  const irrigation::SupplyResult out = irrigation::SupplySurfaceWater(in, riverTable);
  for (int l = 1; l <= n; ++l) {
    const auto k = static_cast<std::size_t>(l);
    if (maxirrig) maxirrig[0][l] = out.ratio[k];
    if (maxirrigFromReservoirs) maxirrigFromReservoirs[0][l] = out.reservoirShare[k];
    scale[k] = out.scale[k];
  }
  if (!out.anyShort) {
    std::fill(scale.begin(), scale.end(), 1.0);
    return;
  }
  // The surface-water statistic anew, with the scaled amounts.
  Reset(fromSurfaceWater);
  double** amounts = grids[kAmounts].at;
  double** codes = grids[kCodes].at;
  for (int r = 1; r <= domain.nrows; ++r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!(zoneGrid[r][c] > domain.nodata)) continue;
      const int z = ZoneOf(r, c);
      const int code = static_cast<int>(codes[r][c]);
      const bool typed = HasType(code) && TypeOf(code).method > 0;
      if (typed && TypeOf(code).origin == irrigation::kFromGroundwater) {
        Add(fromSurfaceWater, r, c, z, 0);
      } else if (typed && TypeOf(code).origin == irrigation::kFromSurfaceWater) {
        amounts[r][c] *= scale[static_cast<std::size_t>(z)];
        Add(fromSurfaceWater, r, c, z, amounts[r][c]);
      } else if (!typed) {
        Add(fromSurfaceWater, r, c, z, 0);
      }
    }
  }
}

void irrigationclass::ApplicationPass() {
  double** precipitation = grids[kPrecipitation].at;
  double** amounts = grids[kAmounts].at;
  double** codes = grids[kCodes].at;
  double** weights = grids[kCellArea].at;
  for (int r = 1; r <= domain.nrows; ++r) {
    const ColumnRange cols = domain.ValidColumnRange(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!(zoneGrid[r][c] > 0)) continue;
      const int code = static_cast<int>(codes[r][c]);
      if (code < 0 || (irrigationTable && code >= static_cast<int>(irrigationTable->size()))) continue;
      const double A = amounts[r][c];
      double& P = precipitation[r][c];
      const int z = ZoneOf(r, c);
      for (int t = 1; t <= tracerCount; ++t) {
        TracerInputs& g = tracerInputs[static_cast<std::size_t>(t)];
        double& o = g.outflow.at[r][c];
        const double cin = g.input.at[r][c];
        if (A > 0) {
          const int origin = HasType(code) ? TypeOf(code).origin : 0;
          if (origin == irrigation::kFromGroundwater && g.soilStorage.at)
            o = MixConcentrations(g.soilStorage.at[r][c], cin, A, P);
          else if (origin == irrigation::kFromSurfaceWater && maxirrig)
            o = MixConcentrations(maxirrig[t][z], cin, A, P);
        } else {
          o = P > 0 ? cin : 0.0;
        }
        zonerecord& rec = tracerGrids[static_cast<std::size_t>(t)].zones[static_cast<std::size_t>(z)];
        const double w = weights ? weights[r][c] : 1.0;
        rec.weightSum += A + P;
        rec.valueSum += (A + P) * o * w;
        rec.cellWeightSum += (A + P) * w;
      }
      P += A;
    }
  }
}

// ---------------------------------------------------------------- state

void irrigationclass::ReadStorageContent(const std::string* storageFile, int readCode) {
  if (moduleSwitch == 0) return;
  const bool read = stateSection.Keep(storageFile, readCode);
  if (!Working() || !read) return;
  std::vector<double> amounts;
  const bool found = stateSection.Read([&](std::FILE* file) {
    stateSection.ReadCellCount(file, zoneGrid);
    amounts = stateSection.ReadNumbers(file, static_cast<std::size_t>(statesection::BasinCellCount(domain, zoneGrid)),
                                       "irrigation amounts");
  });
  if (found) stateSection.Scatter(zoneGrid, grids[kAmounts].own, amounts);
}

// The amounts of every cell go to process 0, which writes them; true where
// this process wrote to its storage content file.
bool irrigationclass::WriteStorageContent(bool append) {
  if (moduleSwitch == 0 || !initialized || !stateSection.Kept()) return false;
  if (Working() && !grids[kAmounts].own) return false;
  std::vector<double> amounts;
  if (Working())
    amounts = stateSection.Gather(zoneGrid, grids[kAmounts].own);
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
