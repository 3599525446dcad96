// The soil model's set-up that needs the tracers and the groundwater model:
// the flow-time zones, per tracer its storage stack, concentration grids and
// statistic, with groundwater flow the river grids, statistics and table,
// the runoff arrays and the baseflow at the start.
//
// Registers: per tracer "concstor_tracer_<i>_unsatzon_model" (stack of
// levels 0..n with a grid of the groundwater concentration; read from its
// file with read code 1, as the columns' water state is),
// "_CONC_QD_<i>_" and "_CONC_QI_<i>_"; with groundwater flow
// "river_infiltration" and "river_exfiltration" (mm).
// Looks up: per tracer the input concentration ("concflux_tracer_<i>_" of
// "interception_model", "snow_model", "irrigation" or "input") and
// "concflux_tracer_<i>_SiltingUpModel"; with groundwater flow
// "aquifer_thickness_1", "gw_storage_coeff_1", per tracer
// "concstor_tracer_<i>_layer_1_groundwater_flow" and, with surface-water
// interaction, "river_depth", "river_width", "river_links", "kolmation".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/cellstack.h"
#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/safeopen.h"
#include "app/statebounds.h"
#include "config/tracer.h"
#include "grids/cellorder.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

constexpr int kTracerPrecision = 99;
constexpr int kRiverPrecision = 7;

std::string Numbered(const char* format, int i, const std::string& text = {}) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, i, text.c_str());
  return buffer;
}

}  // namespace

int unsatzonmodellklasse::FreeGridEntry() const {
  for (int i = 1; i < kGridTableLimit; ++i)
    if (TableEntryFree(i)) return i;
  *diag << "FATAL: no free grid left. please contact the author to set the number of grids to a larger value "
        << kGridTableLimit << "[end-entry]";
  throw kGridTableFull;
}

void unsatzonmodellklasse::InitTracers(int& error, int count, tracerentry* definitions, stattableentry* table,
                                       int tableCount) {
  error = 0;
  if (moduleSwitch == 0) return;
  error = ConstructionErrorCode(
      [&] {
        statTable = table;
        statTableCount = tableCount;
        tracerCount = count;
        tracers = definitions;
        tracerDecayFactors.assign(static_cast<std::size_t>(count) + 1, 1.0);
        BuildFlowTimeZones();
        soilTracers = std::vector<SoilTracer>(static_cast<std::size_t>(count) + 1);
        for (int i = 1; i <= count; ++i) InitTracer(i);
        if (groundwaterFlowActive) InitRiverExchange();
        for (RunoffArray* a : {&Qg, &QD, &QI, &QBb, &QDd, &QIi}) a->Allocate(count, zoneTable.zoneCount);
        noWeightWarned.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 0);
        if (storageReadCode == 1) ReadStorageContent();
        StartBaseflow();
        tracersMade = true;
      },
      kOtherException);
}

void unsatzonmodellklasse::InitTracer(int i) {
  const tracerentry& d = tracers[i];
  SoilTracer& t = soilTracers[static_cast<std::size_t>(i)];
  if (d.radioactive == 1) tracerDecayFactors[static_cast<std::size_t>(i)] =
      SubStepDecayFactor(timeStep, std::max(1, subStepCount), d.half_time);

  t.zones.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, zonerecord{});
  for (int k = 0; k <= zoneTable.zoneCount; ++k) {
    t.zones[static_cast<std::size_t>(k)].code = zoneTable.zones[k].code;
    t.zones[static_cast<std::size_t>(k)].share = zoneTable.zones[k].share;
  }
  t.zoneArray = t.zones.data();
  t.statFile = TracerFileName(d.path, d.name, name, d.statext);
  int statError = 0;
  t.statistic = std::make_unique<zonalstatistic>(&statError, diag, statTable, statTableCount, cellAreaWeights, domain.nrows,
                                                 domain.ncols, &t.zoneArray, zoneTable.zoneCount, d.statcode, kTracerPrecision,
                                                 t.statFile, defaultOutputDirectory, outputListCount, outputList);
  if (statError != 0) throw statError;
  t.statistic->SetExchange(this);
  const std::string title = Numbered("tracer concentration for tracer %d (%s) ", i, d.name);
  t.statistic->WriteHeader(title, name, statTable, statTableCount);
  if (ControlPointIsOwn()) MakeTracerPointFile(t, d, title);

  const auto flux = [i](const char* model) { return Numbered("concflux_tracer_%1d_%s", i, model); };
  t.inputConcentration = takengrids::TakenView(
      *this, GetGridOneOf4(flux("interception_model"), flux("snow_model"), flux("irrigation"), flux("input")));

  // The storage stack: read back for a continued run, else made afresh.
  const int n = soilLayers;
  t.stackFile = TracerFileName(d.path, d.name, name, d.gridext);
  if (storageReadCode == 1)
    ReadTracerStack(t);
  else
    StartTracerStack(t, d);
  // Its grid, the groundwater concentration, is made at the start of the run.
  t.stackGrid = matrix(domain.firstRow, domain.lastRow, 0, domain.ncols, domain.nrows);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (!IsValidCell(r, c)) t.stackGrid[r][c] = domain.nodata;
  t.stackIndex = FreeGridEntry();
  RegisterGrid(t.stackIndex, t.stackFile, t.stackGrid.data(), t.stack.data(), n,
               Numbered("concstor_tracer_%d_%s", i, name), d.gridcode, domain.firstRow, domain.lastRow);
  tracerEntries.push_back(t.stackIndex);

  if (const int s = FindGrid(Numbered("concflux_tracer_%d_SiltingUpModel", i), false))
    t.siltingUpConcentration = takengrids::TakenView(*this, s);

  const auto concentrationGrid = [&](const char* format, Matrix& grid, int& index) {
    grid = matrix(domain.firstRow, domain.lastRow, 0, domain.ncols, domain.nrows);
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) grid[r][c] = IsValidCell(r, c) ? 0.0 : domain.nodata;
    index = FreeGridEntry();
    const std::string internal = Numbered(format, i);
    RegisterGrid(index, internal, grid.data(), nullptr, 1, internal, 0, domain.firstRow, domain.lastRow);
    tracerEntries.push_back(index);
  };
  concentrationGrid("_CONC_QD_%i_", t.directConcentration, t.directIndex);
  concentrationGrid("_CONC_QI_%i_", t.interflowConcentration, t.interflowIndex);
}

// The tracer's storage stack of a continued run, written by the run before;
// a stack of another level count is read aside and never replaces the model's own.
void unsatzonmodellklasse::ReadTracerStack(SoilTracer& t) {
  Stack read;
  const int levels = ReadStack(t.stackFile, read, false);
  if (levels != soilLayers) {
    *diag << "FATAL: wrong number of levels in stack " << t.stackFile << " (there are " << levels
          << " levels, it must be " << soilLayers << "[end-entry]";
    throw kStackLevelMismatch;
  }
  t.stack = std::move(read);
}

// The tracer's storage stack of a run that starts afresh: level 0, the
// surface store, empty; the soil water above the water table at soilini, at
// and below it at gwini; nodata outside the cells.
void unsatzonmodellklasse::StartTracerStack(SoilTracer& t, const tracerentry& d) {
  const int n = soilLayers;
  // Level 0, the surface store, starts empty; outside the cells every level is nodata.
  t.stack = CellStack(*this, domain.firstRow, domain.lastRow, domain.ncols, n, domain.nrows, domain.nodata,
                      [&](int r, int c) { return IsValidCell(r, c); });
  double*** theta = StackOf(kTheta);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsValidCell(r, c)) continue;
      double* s = t.stack[r][c];
      const soilentry& soil = SoilOf(r, c);
      const int G = static_cast<int>(Grid(kGwLevel)[r][c]);
      for (int k = 1; k <= std::min(n, soil.count); ++k) {
        const double conc = G < 2 || k >= G ? d.gwini : d.soilini;
        s[k] = d.evaporating ? conc
                             : conc * 1000.0 * theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)];
      }
    }
}

// The control point's file of the tracer's concentration per layer, made
// with its header; the records of the run are appended to it.
void unsatzonmodellklasse::MakeTracerPointFile(SoilTracer& t, const tracerentry& d, const std::string& title) {
  const int n = soilLayers;
  t.point = DetailBuffer(d.path + d.name.substr(0, 3) + "point." + d.statext, n + 1, 1, n);
  std::string header = "YY\tMM\tDD\tHH\t" + title + "[" + std::to_string(settings.controlRow) + "][" +
                       std::to_string(settings.controlColumn) + "]";
  for (int k = 1; k <= n; ++k) {
    header += '[';
    header += std::to_string(k);
    header += "]\t";
  }
  header += "\n";
  CFile out = safeopen::OpenStream(t.point.file, "wt");
  if (!out || std::fputs(header.c_str(), out) < 0 || !out.close()) {
    *diag << "FATAL: error opening tracer concentration file " << t.point.file << "[end-entry]";
    throw kAppendOpenError;
  }
}

void unsatzonmodellklasse::InitRiverExchange() {
  // Required here, whatever their rows' need.
  if (settings.surfaceWaterInteraction != 0)
    for (const char* river : {"river_depth", "river_width", "river_links", "kolmation"})
      LookUpWhereUsed(river, 0, true);
  MakeStatistic(kStatisticGwIn, settings.statistics[kStatGWIN], "re-infiltration from rivers [mm per Zone]",
                kRiverPrecision);
  MakeStatistic(kStatisticGwEx, settings.statistics[kStatGWEX],
                "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", kRiverPrecision);
  const auto riverGrid = [&](Matrix& grid, const char* internal, const NamedOutput& out) {
    grid = matrix(domain.firstRow, domain.lastRow, 0, domain.ncols, domain.nrows);
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) grid[r][c] = IsValidCell(r, c) ? 0.0 : domain.nodata;
    int index = 1;
    while (index < kGridTableLimit && !TableEntryFree(index)) ++index;
    if (index >= kGridTableLimit) {
      *diag << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!" << "[end-entry]";
      throw kGridTableFull;
    }
    RegisterGrid(index, out.file, grid.data(), nullptr, 1, internal, out.code, domain.firstRow, domain.lastRow);
    tracerEntries.push_back(index);
    return grid.data();
  };
  riverGrids.infiltration =
      riverGrid(riverInfiltrationGrid, "river_infiltration", settings.outputs[kOutRiverInfiltration]);
  riverGrids.exfiltration =
      riverGrid(riverExfiltrationGrid, "river_exfiltration", settings.outputs[kOutRiverExfiltration]);
  for (int i = 1; i <= tracerCount; ++i) LookUpWhereUsed("concstor_tracer_<t>_layer_1_groundwater_flow", i);
  aquiferThickness = GetGridMatrix("aquifer_thickness_1");
  riverTable.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, rivertableentry{});
  LookUpWhereUsed("gw_storage_coeff_1", 0, true);
}

double unsatzonmodellklasse::LayerConcentration(const SoilTracer& t, bool evaporating, int r, int c, int k) {
  const double stored = t.stack[r][c][k];
  if (evaporating) return stored;
  const double water = 1000.0 * StackOf(kTheta)[r][c][k] * SoilOf(r, c).thickness[static_cast<std::size_t>(k)];
  return water > 0.0 ? stored / water : 0.0;
}

// The groundwater concentration of every cell, and the baseflow at the start
// as the area-weighted mean of every subbasin in Qg (water on process 0).
void unsatzonmodellklasse::StartBaseflow() {
  const int T = tracerCount;
  double** baseflow = Grid(kBaseflow);
  // Per tracer t (0 water) and subbasin: valueSum = sum of w*Y (times the
  // concentration), cellWeightSum = sum of w (of w*Y for tracers).
  std::vector<zonerecord> sums(static_cast<std::size_t>(T + 1) * static_cast<std::size_t>(zoneTable.zoneCount + 1));
  const auto at = [&](int t, int z) -> zonerecord& {
    return sums[static_cast<std::size_t>(t) * static_cast<std::size_t>(zoneTable.zoneCount + 1) + static_cast<std::size_t>(z)];
  };
  const auto addOwnCells = [&] {
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        if (!IsValidCell(r, c)) continue;
        const int z = zoneTable.zoneIndex[static_cast<int>(zoneGrid[r][c])];
        const std::size_t zi = static_cast<std::size_t>(z);
        double Y = baseflow[r][c];
        if (!groundwaterFlowActive) {
          Y = Q0[zi] * std::exp(Grid(kGwDistance)[r][c] * kelsqlat[zi]);
          baseflow[r][c] = Y;
        }
        const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
        at(0, z).weightSum += 1;
        at(0, z).valueSum += w * Y;
        at(0, z).cellWeightSum += w;
        const int G = statebounds::ClampedIndex(Grid(kGwLevel)[r][c], 1, soilLayers);
        for (int t = 1; t <= T; ++t) {
          SoilTracer& tr = soilTracers[static_cast<std::size_t>(t)];
          const tracerentry& d = tracers[t];
          double conc = LayerConcentration(tr, d.evaporating != 0, r, c, G);
          if (!d.evaporating && d.max_conc > 0.0 && conc > d.max_conc) conc = d.max_conc;
          tr.stackGrid[r][c] = conc;
          if (tr.groundwaterConcentration) tr.groundwaterConcentration[r][c] = conc;
          at(t, z).weightSum += 1;
          at(t, z).valueSum += w * Y * conc;
          at(t, z).cellWeightSum += w * Y;
        }
      }
  };
  // Summed onto process 0 in the cells' order before the means, as with one process.
  const auto each = [&](auto&& visit) {
    cellorder::VisitZoneSums(sums.data(), static_cast<int>(sums.size()) - 1, visit);
  };
  cellorder::Sum(domain, each, addOwnCells);
  if (domain.mpiRank != 0) return;
  for (int z = 1; z <= zoneTable.zoneCount; ++z) {
    const zonerecord& s = at(0, z);
    Qg(0, z) = s.cellWeightSum > 0.0 ? s.valueSum / s.cellWeightSum : WeightlessRecord(z, "start baseflow");
    for (int t = 1; t <= T; ++t) Qg(t, z) = at(t, z).cellWeightSum > 0.0 ? at(t, z).valueSum / at(t, z).cellWeightSum : 0.0;
  }
}

void unsatzonmodellklasse::ClearTracers() {
  if (!tracersMade) return;
  tracersMade = false;
  for (int i = 1; i < static_cast<int>(soilTracers.size()); ++i) {
    SoilTracer& t = soilTracers[static_cast<std::size_t>(i)];
    if (t.statistic) t.statistic->Release();
    if (initialized && t.point.capacity > 0) FlushDetailFile(t.point);
  }
  for (int index : tracerEntries) ReleaseGrid(index);
  tracerEntries.clear();
  soilTracers.clear();
  for (RunoffArray* a : {&Qg, &QD, &QI, &QBb, &QDd, &QIi}) a->Release();
  zoneFZT_QD.Release();
  zoneFZT_QI.Release();
  std::vector<rivertableentry>().swap(riverTable);
  riverGrids = RiverGrids{};
  riverInfiltrationGrid.reset();
  riverExfiltrationGrid.reset();
}
