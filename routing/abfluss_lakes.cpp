// The lake model of the routing ([lake_model]): its switch and read code,
// the lake grids it exchanges, each process's lake cells and the exchange of
// those cells with process 0, where the reservoirs work.
//
// Section: [lake_model] line 1 the switch (0 with hydrologic response
// units), lines 2 to 4 read by other models, line 5 the read code of the lake
// content ("readgrids": nonzero takes the first content from the cells).
//
// Grids looked up: "lake_codes" (the lake of each cell, the mask of every
// exchange), "ponding_storage" (mm; "ponding_storage_top" in the TOPMODEL
// program), "real_transpiration0" (mm per step), where present "q_downext"
// and "baseflow" (m/s), the lake input ("snowcover_outflow", "throughfall0"
// or "precipitation", mm per step; gathered into "PrecOnLakes"), the tracer
// concentrations "concstor_tracer_<t>_unsatzon_model"; the cells' owners
// come from the Domain ("MPIRegions"). Before every routing step process 0
// gathers the lake cells of all of them; after it the ponding depths and concentrations that the
// reservoirs wrote go back to the processes that own the cells.
#include <algorithm>
#include <string>

#include "app/diagstrm.h"
#include "app/parallel.h"
#include "routing/abfluss.h"

void abflussmodellklasse::ReadLakeSettings(const std::string& sectionName) {
  if (!FindGrid("lake_codes", false)) {
    *diag << "INFO: no LAKE-grid was found in " << name << "\n"
          << "Lake modelling is switched off for " << name << ".\n"
          << "[end-entry]";
    return;
  }
  FindSection(sectionName, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lakeModelOn, "flow control parameter for " + sectionName, rest);
  if (hruMode != 0) lakeModelOn = 0;
  if (lakeModelOn == 0) {
    storageReadCode = 0;
    return;
  }
  for (int skip = 0; skip < 3; ++skip) ReadLineWithFeed(controlFile, rest);
  ReadValue(controlFile, "%d", &storageReadCode, "readgrids for " + sectionName, rest);
}

std::span<const takengrids::Row<abflussmodellklasse>> abflussmodellklasse::ExchangeTable() {
  using namespace takengrids;
  using M = abflussmodellklasse;
  static constexpr auto lakes = [](const M& m) { return m.lakeModelOn != 0 && m.lakeCodesIndex != 0; };
  static constexpr Row<M> kTable[] = {
      {.names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp},
      // The lake step writes the ponding depth of the lake cells into it.
      {.use = Use::kWritesInPlace, .names = {{"ponding_storage", kSoil}, {"ponding_storage_top", kSetUp}},
       .unit = "mm", .when = "with the lake model", .counts = lakes},
      // Nodata: no ponding depth, the crest of a lake cell at its elevation.
      {.names = {{"max_ponding_storage", kSetUp}}, .unit = "mm", .phase = Phase::kSetUp,
       .when = "with the lake model", .counts = lakes, .missing = takengrids::kMeansNone},
      {.names = {{"zonegrid_soilmodel", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with the lake model", .counts = lakes},
      {.names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .when = "with the lake model",
       .counts = lakes},
      // Looked up in this order once the lake codes and the ponding are found (the rows with a place for
      // the entry); the tracers after them.
      {.names = {{"real_transpiration0", kEvapotranspiration}}, .unit = "mm", .when = "with the lake model",
       .counts = lakes, .into = {nullptr, &M::lakeTranspirationIndex}},
      {.names = {{"q_downext", kSoil}}, .unit = "m/s", .need = kOptional, .when = "with the lake model",
       .counts = lakes, .into = {nullptr, &M::lakeQDownExtIndex}},
      {.names = {{"baseflow", kSoil}}, .unit = "mm", .need = kOptional, .when = "with the lake model",
       .counts = lakes, .into = {nullptr, &M::lakeBaseflowIndex}},
      {.names = {{"snowcover_outflow", kSnow}, {"throughfall0", kInterception}, {"precipitation", kInput}},
       .unit = "mm", .when = "with the lake model, the interception before the snow",
       .counts = [](const M& m) { return lakes(m) && m.interceptionFirst; }, .into = {nullptr, &M::lakeInputIndex}},
      {.names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
       .unit = "mm", .when = "with the lake model, else",
       .counts = [](const M& m) { return lakes(m) && !m.interceptionFirst; }, .into = {nullptr, &M::lakeInputIndex}},
      {.names = {{"concstor_tracer_<t>_unsatzon_model", kSoil}}, .unit = "concentration", .range = Range::kTracers,
       .when = "with the lake model", .counts = lakes},
      // Handed by the application: the runoff of the surface routing when it is on, else of the soil model,
      // before the routing builds its network, which starts from it.
      {.names = {{"Qg", kSurfaceRouting}, {"Qg", kSoil}, {"Qg", kTopmodelSoil}}, .unit = "mm per subbasin and tracer",
       .shape = Shape::kArray, .setBy = SetBy<M, &M::SetQg>()},
      // Passed on to the subbasins of the network, once it is built.
      {.names = {{"river table", kSoil}}, .unit = "river-link cells", .shape = Shape::kArray, .need = kOptional,
       .when = "the Richards programs", .setBy = SetBy<M, &M::SetRiverTable>(HandOver::kBeforeState)},
      // The demand of the step: the irrigation comes before the routing.
      {.names = {{"irrigation demand", kIrrigation}}, .unit = "mm per subbasin", .shape = Shape::kArray, .need = kOptional,
       .when = "the Richards programs",
       .setBy = SetBy<M, &M::SetIrrigationDemand>(HandOver::kBeforeState)},
      {.use = Use::kProvides, .names = {{"maxIrrig"}}, .unit = "m3/s per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetMaxIrrig>()},
      {.use = Use::kProvides, .names = {{"maxIrrigFromReservoirs"}}, .unit = "m3/s per reservoir", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetMaxIrrigFromReservoirs>()},
      {.use = Use::kProvides, .names = {{"routing target"}}, .unit = "subbasin targets", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetRoutingTarget>()},
      {.use = Use::kProvides, .names = {{"abfrel"}}, .unit = "relative discharge per subbasin", .shape = Shape::kArray,
       .handsOn = HandsOn<M, &M::GetAbfrel>()},
      // The lake input gathered on process 0, all rows.
      {.use = Use::kProvides, .names = {{"PrecOnLakes"}}, .unit = "mm", .when = "with the lake model",
       .counts = [](const M& m) { return m.precOnLakesIndex != 0; }},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

takengrids::Exchange abflussmodellklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), 0, everyRow);
}

void abflussmodellklasse::InitLakeModel(bool interceptionBeforeSnow) {
  interceptionFirst = interceptionBeforeSnow;
  if (configuredSwitch < 1) return;
  if (domain.mpiRank != 0) ReadLakeSettings("[lake_model]");
  if (lakeModelOn == 0) return;
  lakeCellsPerMPIRank.assign(static_cast<std::size_t>(domain.mpiSize) + 1, 0);
  if (!FindGrid("lake_codes", false)) return;

  lakeCodesIndex = GetGrid("lake_codes");
  pondingIndex = FindGrid("ponding_storage", false) ? GetGrid("ponding_storage") : GetGrid("ponding_storage_top");
  takengrids::LookUp(*this, ExchangeTable());
  lakeTracerIndex.assign(static_cast<std::size_t>(tracerCount) + 1, 0);
  for (int t = 1; t <= tracerCount; ++t)
    lakeTracerIndex[t] = GetGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");

  // The own lake cells, counted as the exchanges find them: a cell of the
  // valid columns with a lake code; without "MPIRegions" every one is own.
  const takengrids::GridView codes = TableGrid(lakeCodesIndex);
  long& own = lakeCellsPerMPIRank[static_cast<std::size_t>(domain.mpiRank)];
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
    if (!codes[r]) continue;
    const ColumnRange columns = domain.ValidColumnRange(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!(codes[r][c] > domain.nodata)) continue;
      if (domain.mpiRegionsGrid && domain.mpiRegionsGrid[r] && !domain.IsOwnCell(r, c)) continue;
      ++own;
    }
  }
  if (domain.mpiSize > 1) {
    parallel::ReduceSumLongs(lakeCellsPerMPIRank.data(), domain.mpiSize);
    parallel::BroadcastLongs(lakeCellsPerMPIRank.data(), domain.mpiSize);
  }
  for (int p = 0; p < domain.mpiSize; ++p)
    *diag << "DEBUG: lakeCellsPerMPIRank[" << p << "] " << lakeCellsPerMPIRank[static_cast<std::size_t>(p)]
          << "[end-entry]";
  ScatterLakeCells();
}

void abflussmodellklasse::GatherLakeCells() {
  const std::vector<long>& counts = lakeCellsPerMPIRank;
  MPIGatherValidCells(pondingIndex, lakeCodesIndex, counts, nullptr);
  MPIGatherValidCells(lakeTranspirationIndex, lakeCodesIndex, counts, nullptr);
  if (lakeQDownExtIndex) MPIGatherValidCells(lakeQDownExtIndex, lakeCodesIndex, counts, nullptr);
  if (lakeBaseflowIndex) MPIGatherValidCells(lakeBaseflowIndex, lakeCodesIndex, counts, nullptr);
  MPIGatherValidCells(lakeInputIndex, lakeCodesIndex, counts, domain.mpiRank == 0 ? precOnLakes.data() : nullptr);
  for (int t = 1; t <= tracerCount; ++t) MPIGatherValidCells(lakeTracerIndex[t], lakeCodesIndex, counts, nullptr);
}

void abflussmodellklasse::ScatterLakeCells() {
  MPIScatterValidCells(pondingIndex, lakeCodesIndex, lakeCellsPerMPIRank);
  // The reservoirs also set the concentrations of the wet cells.
  for (int t = 1; t <= tracerCount; ++t) MPIScatterValidCells(lakeTracerIndex[t], lakeCodesIndex, lakeCellsPerMPIRank);
}

void abflussmodellklasse::HandOutReadLakeLevels(int readCode) {
  if (!LakeCellsExchanged() || readCode == 0 || readCode == 2 || readCode == 4) return;
  ScatterLakeCells();
}
