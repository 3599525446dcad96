// The per-layer vegetation parameter grids: found or created at set-up and
// filled with the values of the model's start date.
#include <algorithm>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"
#include "tables/vegcells.h"

using vegcells::CellLanduse;

// Sets up the grids that hold vegetation parameters per layer and cell, and gives them their
// start-date values. FindOrCreateGrid turns a name into a slot of gridTable, allocating a grid
// where none exists. generateMultiLayerParameterGrids scans the land-use records, obtains the
// grids shared by all layers, and then for each layer obtains its grids, lets MakeStartTimes build
// the start days if needed, connects the records to the state grids, runs FillLayerAtStart and
// exchanges strips. The methods share veg, which caches slot numbers and raw grid pointers, so the
// land-use records and layer grids must be ready beforehand.
int defaultini::FindOrCreateGrid(const std::string& gridName, int writeCode, bool& created) {
  int index = FindGrid(gridName, true);
  // A name may be registered without a grid. It then counts as created too, but keeps its slot
  // instead of searching for a new one.
  created = index == 0 || gridTable[index].grid == nullptr;
  if (!created) return index;
  if (index == 0) {
    // Slot 0 means "not found" and is never handed out. A slot is free only if it has neither a
    // file name nor a grid, because a named one may still be waiting for its data.
    index = 1;
    while (index < kGridTableLimit && (gridTable[index].hasFileName || gridTable[index].grid)) ++index;
    if (index >= kGridTableLimit) {
      *diag << "FATAL: no free grid found in memory (at position " << kGridTableLimit << ")\n" << "[end-entry]";
      throw kGridTableFull;
    }
  }
  const int first = HeldFirstRow(), last = HeldLastRow();
  const auto slot = static_cast<std::size_t>(index);
  // gridStorage owns the memory and gridTable refers to it by raw pointer, so replacing the
  // storage of a slot later means renewing that pointer as well.
  gridStorage[slot] = matrix(first, last, 1, domain.ncols, domain.nrows);
  declaredWriteCodes[slot] = writeCode;
  RegisterGrid(index, gridName, gridStorage[slot].data(), nullptr, 1, gridName, writeCode, first, last);
  ++gridCount;
  return index;
}

namespace {

// Layers count from 1: stem "MultipleStartTimes" and layer 2 give "MultipleStartTimes2".
std::string LayerName(const char* stem, int layer) { return stem + std::to_string(layer); }

// The start-date values of one land-use cell (step 6.4 of the set-up).
struct SetupCell {
  diagstream* diag;
  int day, month, year, doy, layer, row, col;
  double elevation;
};

}  // namespace

void defaultini::generateMultiLayerParameterGrids(int layerCount) {
  *diag << "1" << "[end-entry]";
  const int L = layerCount;
  // Index 0 of landuseLayers is not a layer, so L = 3 needs at least 4 elements. On this return,
  // or on a null layer below, veg stays as it was.
  if (L < 1 || static_cast<int>(landuseLayers.size()) <= L) return;
  for (int l = 1; l <= L; ++l)
    if (!landuseLayers[static_cast<std::size_t>(l)]) return;

  // Scan of the table.
  veg = vegetationgrids{};
  // The record count is stored in the code field of element 0; the records themselves are
  // 1..count.
  const int count = landuse.empty() ? 0 : landuse[0].code;
  for (int i = 1; i <= count; ++i) {
    const landuseentry& e = landuse[static_cast<std::size_t>(i)];
    // The maximum over all records sets the depth of the start-time stacks, so that the longest
    // list of start days fits.
    veg.maxJulDaysCount = std::max(veg.maxJulDaysCount, e.JulDaysCount);
    veg.dynamicPhenology = veg.dynamicPhenology || vegcells::IsDynamicMethod(e.method);
    veg.multipleStartTimes = veg.multipleStartTimes || vegcells::HasMultipleStartTimes(e.method);
  }
  const int sd = static_cast<int>(startDay), sm = static_cast<int>(startMonth), sy = static_cast<int>(startYear);
  for (int i = 1; i <= count; ++i) landuse[static_cast<std::size_t>(i)].PresetDynamicStart(sd, sm, sy);

  // Albedo is the one grid here that has to exist already; the others are created on demand.
  const int albedoAt = FindGrid("albedo", true);
  if (albedoAt == 0 || !gridTable[albedoAt].grid) {
    *diag << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard "
             "or variable grid (there, it can be created automatically)"
          << "[end-entry]";
    throw kAlbedoGridMissing;
  }
  veg.albedoIndex = albedoAt;
  veg.albedo = gridTable[albedoAt].grid;

  bool created = false;
  // There is one evaporation resistance grid for all layers, and FillLayerAtStart writes it in the
  // pass for layer 1 only.
  veg.evaporationIndex = FindOrCreateGrid("SurfaceEvaporationResistance", 0, created);
  veg.evaporationResistance = gridTable[veg.evaporationIndex].grid;
  const int ownFirst = domain.firstRow, ownLast = domain.lastRow;
  const int heldFirst = HeldFirstRow(), heldLast = HeldLastRow();
  if (veg.dynamicPhenology) {
    veg.temperatureAvgIndex = FindOrCreateGrid("TemperatureAVG", 0, created);
    veg.temperatureAvg = gridTable[veg.temperatureAvgIndex].grid;
    veg.leafFallIndex = FindOrCreateGrid("StartDayOfLeaveFall", 0, created);
    veg.leafFallStart = gridTable[veg.leafFallIndex].grid;
    // The moving average takes over the write code declared for TemperatureAVG, so that grid has
    // to be obtained first.
    const int avgCode = declaredWriteCodes[static_cast<std::size_t>(veg.temperatureAvgIndex)];
    veg.movAvgIndex = FindOrCreateGrid("TemperatureMOVAVG7", avgCode, created);
    gridtableentry& m = gridTable[veg.movAvgIndex];
    constexpr int kTopLevel = 7;
    // A grid read from a file has no stack of daily means: it gets a new one.
    if (created || !m.stack || m.levelCount < kTopLevel) {
      // veg.ownedStacks owns the stack while gridTable keeps only a raw pointer to it. The stack
      // covers the own rows, not all held rows.
      veg.ownedStacks.push_back(matrix3d(ownFirst, ownLast, 1, domain.ncols, kTopLevel, domain.nrows));
      m.stack = veg.ownedStacks.back().data();
      m.levelCount = kTopLevel;
      for (int r = ownFirst; r <= ownLast; ++r)
        for (int c = 1; c <= domain.ncols; ++c) {
          const double v = IsZoneCell(r, c) ? 0.0 : domain.nodata;
          // An existing grid keeps its values even when it gets a new stack; only a newly created
          // one is initialised.
          if (created) m.grid[r][c] = v;
          // Fills levels 0 to 7, eight values, hence the + 1 on the end pointer.
          std::fill(m.stack[r][c], m.stack[r][c] + kTopLevel + 1, v);
        }
      // The loop above stops at the own rows because the stack ends there; the grid also has the
      // remaining held rows, which are set here.
      if (created)
        for (int r = heldFirst; r <= heldLast; ++r)
          if (r < ownFirst || r > ownLast)
            for (int c = 1; c <= domain.ncols; ++c) m.grid[r][c] = IsZoneCell(r, c) ? 0.0 : domain.nodata;
    }
    veg.temperatureMovAvg7 = m.grid;
    veg.movAvgStack = m.stack;
  }

  veg.layerCount = L;
  // One element more than there are layers, so the 1-based layer number is the index and element 0
  // stays null.
  for (auto& v : veg.layer) v.assign(static_cast<std::size_t>(L) + 1, nullptr);
  for (auto& v : veg.layerIndex) v.assign(static_cast<std::size_t>(L) + 1, 0);
  veg.startTimes.assign(static_cast<std::size_t>(L) + 1, nullptr);
  veg.startTimesIndex.assign(static_cast<std::size_t>(L) + 1, 0);
  veg.startTimesLevelCount = veg.multipleStartTimes ? veg.maxJulDaysCount + 1 : 0;
  // Without dynamic phenology the kinds from kVegParameterGridCount on are not created and their
  // pointers stay null, so any access to them must depend on veg.dynamicPhenology.
  const std::size_t kinds = veg.dynamicPhenology ? kVegLayerGridCount : kVegParameterGridCount;
  const int doy = DayOfYear(sd, sm, sy);
  veg.dateDay = sd;
  veg.dateMonth = sm;
  veg.dateYear = sy;

  for (int l = 1; l <= L; ++l) {
    const auto ls = static_cast<std::size_t>(l);
    for (std::size_t k = 0; k < kinds; ++k) {
      veg.layerIndex[k][ls] = FindOrCreateGrid(LayerName(vegetationgrids::kLayerStems[k], l), 0, created);
      veg.layer[k][ls] = gridTable[veg.layerIndex[k][ls]].grid;
    }
    if (veg.multipleStartTimes) MakeStartTimes(l, doy);
    // The land-use records read the per-cell state of the layers made so far.
    for (int i = 1; i <= count; ++i) {
      landuseentry& e = landuse[static_cast<std::size_t>(i)];
      if (!vegcells::IsDynamicMethod(e.method)) continue;
      // In pass l the elements above l are still null. The setters therefore run again in each
      // pass, after the grids of layer l exist and before FillLayerAtStart queries the records for
      // that layer.
      if (veg.multipleStartTimes) e.SetPhenoFixDays(veg.startTimes);
      e.SetPhenoStartDay(veg.layer[kVegPhenoStart]);
      e.SetPhenoForcingThreshold(veg.layer[kVegForcingThreshold]);
      e.SetPhenoForcingSum(veg.layer[kVegForcingSum]);
      e.SetMaxJulDaysCount(veg.maxJulDaysCount);
    }
    FillLayerAtStart(l, sd, sm, sy, doy);
    // FillLayerAtStart puts nodata into held cells that are not own cells, so the exchange has to
    // come after it.
    for (const std::size_t k : {kVegRootDepth, kVegCoverage, kVegLAI, kVegCanopyResistance, kVegIntercepResistance}) {
      MPIExchangeStrips(veg.layerIndex[k][ls], veg.layer[k][ls]);
    }
    if (l == 1) MPIExchangeStrips(veg.evaporationIndex, veg.evaporationResistance);
    MPIExchangeStrips(veg.layerIndex[kVegRoughness][ls], veg.layer[kVegRoughness][ls]);
  }
}

void defaultini::MakeStartTimes(int l, int doy) {
  const auto ls = static_cast<std::size_t>(l);
  bool created = false;
  const int index = FindOrCreateGrid(LayerName("MultipleStartTimes", l), 3, created);
  gridtableentry& e = gridTable[index];
  const int maxJ = veg.maxJulDaysCount;
  if (created) {
    // Unlike the other grids this one covers the whole raster.
    const auto slot = static_cast<std::size_t>(index);
    // This replaces the held-rows matrix just made by FindOrCreateGrid, so the pointer and the row
    // range in the table entry must be renewed with it.
    gridStorage[slot] = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
    e.grid = gridStorage[slot].data();
    e.firstRow = 1;
    e.lastRow = domain.nrows;
  }
  // A stack that already has enough levels is used with its contents as they are. With maxJ = 4 it
  // needs 5 levels: 0 for a threshold and 1 to 4 for start days.
  const bool fill = created || !e.stack || e.levelCount < maxJ + 1;
  if (fill) {
    veg.ownedStacks.push_back(matrix3d(1, domain.nrows, 1, domain.ncols, maxJ + 1, domain.nrows));
    e.stack = veg.ownedStacks.back().data();
    e.levelCount = maxJ + 1;
  }
  veg.startTimes[ls] = e.stack;
  veg.startTimesIndex[ls] = index;
  if (!fill) return;
  double** lu = landuseLayers[ls];
  for (int r = HeldFirstRow(); r <= HeldLastRow(); ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      double* W = e.stack[r][c];
      const landuseentry* E =
          IsZoneCell(r, c) && domain.IsOwnCell(r, c) ? CellLanduse(landuse, lu[r][c], domain.nodata) : nullptr;
      const int n = E ? E->JulDaysCount : 0;
      if (E) {
        W[0] = 0;
        const double z = elevationGrid ? elevationGrid[r][c] : 0;
        for (int m = 1; m <= std::min(maxJ, n); ++m) {
          const auto ms = static_cast<std::size_t>(m);
          const int day = E->JulDays[ms];
          // Start days refer to an elevation of 400 and the shift is cut toward zero: day 100 with
          // AltDep 0.25 becomes 102 at z = 410 (2.5 to 2) and 98 at z = 390 (-2.5 to -2).
          const int shifted = day + static_cast<int>((z - 400) * E->AltDep[ms]);
          if (E->method != landuseentry::kDynamicPhenology3) {
            W[m] = shifted;
            continue;
          }
          const double threshold = E->ForcingThreshold[ms];
          // A negative threshold always gives the shifted day; otherwise a day still ahead is
          // marked -1. The test uses the unshifted day.
          W[m] = threshold < 0 || doy >= day ? shifted : -1;
          // Later entries overwrite earlier ones. At z = 400 and doy 120, days 60, 110, 200 with
          // thresholds 50, 80, 90 give levels 1 to 3 as 60, 110, -1 and level 0 as 80.
          if (doy >= day && threshold > 0) W[0] = threshold;
        }
      }
      // For a cell without a record n is 0, so all start-day levels become nodata.
      for (int m = n + 1; m <= maxJ; ++m) W[m] = domain.nodata;
    }
}

void defaultini::FillLayerAtStart(int l, int sd, int sm, int sy, int doy) {
  const auto ls = static_cast<std::size_t>(l);
  auto grid = [&](std::size_t k) { return veg.layer[k][ls]; };
  double** lu = landuseLayers[ls];
  for (int r = HeldFirstRow(); r <= HeldLastRow(); ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      const bool own = IsZoneCell(r, c) && domain.IsOwnCell(r, c);
      landuseentry* E = own ? CellLanduse(landuse, lu[r][c], domain.nodata) : nullptr;
      if (!E) {
        for (std::size_t k = 0; k < kVegParameterGridCount; ++k) grid(k)[r][c] = domain.nodata;
        if (veg.dynamicPhenology)
          for (std::size_t k = kVegForcingSum; k < kVegLayerGridCount; ++k) grid(k)[r][c] = domain.nodata;
        if (l == 1) {
          veg.evaporationResistance[r][c] = domain.nodata;
          // Albedo is cleared in own cells only. It is not among the grids exchanged after this
          // call, so values in the other held cells are left alone.
          if (own) veg.albedo[r][c] = domain.nodata;
        }
        continue;
      }
      const double z = elevationGrid ? elevationGrid[r][c] : 0;
      // Negative state counts as not set and gets its starting value, while values from 0 up are
      // kept. This must precede the parameter queries below, since the records read these grids.
      if (vegcells::HasStartDayState(E->method)) {
        double& F = grid(kVegForcingSum)[r][c];
        double& P = grid(kVegPhenoStart)[r][c];
        double& C = grid(kVegChillingSum)[r][c];
        double& S = grid(kVegForcingThreshold)[r][c];
        if (F < 0) F = 0;
        if (P < 0) P = E->DefaultPhenoStart;
        if (C < 0)
          C = 0;
        else
          E->UseDP1Rule = false;
        if (S < 0) S = E->FStar;
      }
      const auto uses = [&](int bit) { return E->UsesInternalParameter(bit); };
      using vegcells::LimitNonNegative;
      // A parameter whose bit is not set is skipped, so the grid keeps the value it already has.
      if (uses(landuseentry::kBitRootDepth))
        grid(kVegRootDepth)[r][c] = vegcells::LimitRootDepth(E->GetRootDepthByDay(diag, doy, l, r, c, z));
      if (uses(landuseentry::kBitLAI))
        grid(kVegLAI)[r][c] = LimitNonNegative(E->GetLAIByDay(diag, doy, l, r, c, z));
      if (uses(landuseentry::kBitVCF))
        grid(kVegCoverage)[r][c] = vegcells::LimitCoverage(E->GetVCFByDay(diag, doy, l, r, c, z));
      // The resistance getters take the date and then l, z, r, c, whereas the ByDay getters take
      // doy and then l, r, c, z. Numbers convert implicitly in C++, so a mixed-up order may still
      // compile.
      if (uses(landuseentry::kBitRsc))
        grid(kVegCanopyResistance)[r][c] = LimitNonNegative(E->GetRsc(diag, sd, sm, sy, l, z, r, c));
      if (uses(landuseentry::kBitRsInterception))
        grid(kVegIntercepResistance)[r][c] = LimitNonNegative(E->GetRsInterception(diag, sd, sm, sy, l, z, r, c));
      if (uses(landuseentry::kBitZ0))
        grid(kVegRoughness)[r][c] = vegcells::LimitRoughnessAtSetup(E->GetZ0ByDay(diag, doy, l, r, c, z));
      double& start = grid(kVegStart)[r][c];
      // A positive start day already in the grid is kept, but duration and stop are reset in
      // either case.
      if (start <= 0) start = E->CheckVegetationPeriodByDay(diag, doy, l, r, c, z);
      grid(kVegDuration)[r][c] = 0;
      grid(kVegStop)[r][c] = -1;
      // Both grids are shared by all layers, so layer 1 alone supplies their values; later layers
      // must not overwrite them.
      if (l == 1) {
        if (uses(landuseentry::kBitRsEvaporation))
          veg.evaporationResistance[r][c] = LimitNonNegative(E->GetRsEvaporation(diag, sd, sm, sy, l, z, r, c));
        if (uses(landuseentry::kBitAlbedo)) veg.albedo[r][c] = E->GetAlbedoByDay(diag, doy, l, r, c, z);
      }
    }
}
