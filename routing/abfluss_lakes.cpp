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

takengrids::TakenGrids abflussmodellklasse::GridsTaken() const {
  using namespace takengrids;
  TakenGrids list{Named("lake_codes", kOptional, kSetUp)};
  if (lakeModelOn == 0 || lakeCodesIndex == 0) return list;
  list.insert(list.end(),
              {AnyOf({"ponding_storage", "ponding_storage_top"}, kRequired, kSoil),
               Named("max_ponding_storage", kRequired, kSetUp), Named("zonegrid_soilmodel", kRequired, kSetUp),
               Named("[elevation_model]", kRequired, kSetUp), Named("real_transpiration0", kRequired, kEvapotranspiration),
               Named("q_downext", kOptional, kSoil), Named("baseflow", kOptional, kSoil),
               interceptionFirst ? AnyOf({"snowcover_outflow", "throughfall0", "precipitation"}, kRequired,
                                         "snow_model, interception_model or meteorological input")
                                 : AnyOf({"throughfall0", "snowcover_outflow", "precipitation"}, kRequired,
                                         "interception_model, snow_model or meteorological input")});
  for (int t = 1; t <= tracerCount; ++t)
    list.push_back(Named("concstor_tracer_" + std::to_string(t) + "_unsatzon_model", kRequired, kSoil));
  return list;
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
  lakeTranspirationIndex = GetGrid("real_transpiration0");
  lakeQDownExtIndex = FindGrid("q_downext", false);
  lakeBaseflowIndex = FindGrid("baseflow", false);
  lakeInputIndex = interceptionFirst ? GetGridOneOf3("snowcover_outflow", "throughfall0", "precipitation")
                                     : GetGridOneOf3("throughfall0", "snowcover_outflow", "precipitation");
  lakeTracerIndex.assign(static_cast<std::size_t>(tracerCount) + 1, 0);
  for (int t = 1; t <= tracerCount; ++t)
    lakeTracerIndex[t] = GetGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");

  // The own lake cells, counted as the exchanges find them: a cell of the
  // valid columns with a lake code; without "MPIRegions" every one is own.
  double** codes = gridTable[lakeCodesIndex].grid;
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
