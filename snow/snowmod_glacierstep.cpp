// The glacier parts of the snow step: the glacier branch of a cell (snow on
// the ice-free and on the glacierized part, firn and ice melt, the firn
// stack), the glacier statistics and mass balance of the step, the three
// runoff storages per subbasin into the water row of Qg (process 0), the
// yearly glacier update (firn, new glacier cells, the geometry on process 0)
// and the output of the glacier grids.
// Reads the grids set up in snowmod_glacier.cpp; the physics of one cell or
// subbasin is in snow/glaciercell.h, the geometry in snow/glacier.h.
#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/parallel.h"
#include "snow/glaciercell.h"
#include "snow/snowmod.h"

namespace {

constexpr double kLongStep = 720;  // minutes: longer steps run a day and a night share

// Cuts towards zero, so a zone code stored as 12.0 in a double grid becomes 12. The callers test
// for nodata or compare the code with its range.
int Truncated(double v) { return static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------- cells

double schneemodellklasse::StartGlacierCell(int r, int c) {
  // Prepares a cell for the step and returns its glacier share between 0 and 1; 0 is also the
  // answer for a model without glaciers and for nodata.
  if (!glacierGrid) return 0;
  // The melt grids have to be cleared in each step: GlacierCell returns early while snow covers
  // the ice and later adds to these grids, so old melt would otherwise remain or pile up.
  glacierGrids[kMeltFromFirn].grid[r][c] = 0;
  glacierGrids[kMeltFromIce].grid[r][c] = 0;
  if (double** melt = glacierGrids[kSnowMeltOnGlacier].grid) melt[r][c] = 0;
  const double f = glacierGrid[r][c];
  // Records the fraction valid in this step, so the yearly update can compare the new geometry
  // with the state before it.
  if (double** old = glacierGrids[kFractionOld].grid) old[r][c] = f;
  // the static grid holds codes 1 (ice) and 2 (firn): a coded cell is a whole glacier cell
  if (f == domain.nodata) return 0;
  return std::clamp(f, 0.0, 1.0);
}

double schneemodellklasse::GlacierPartBalance(int r, int c, snow::SnowStorage& part) {
  // Gives the address of the cell's value, or null when the grid was not made for this method; the
  // lines below then work with 0.
  const auto at = [&](GlacierGrid g) -> double* { return glacierGrids[g].grid ? &glacierGrids[g].grid[r][c] : nullptr; };
  // The snow balance of the glacierized part alone. It works on local copies of temperatures,
  // evaporation and energy, changes part directly, and returns the melt that GlacierCell passes on
  // to ReleaseMelt.
  double* packT = at(kSnowTempOnGlacier);
  double* surfaceT = at(kSurfTempOnGlacier);
  double* evaporation = at(kSnowEvaporationOnGlacier);
  double* energy = at(kEnergyOnGlacier);
  double pT = packT ? *packT : 0, sT = surfaceT ? *surfaceT : 0, ev = evaporation ? *evaporation : 0;
  double eb = energy ? *energy : 0;
  double s = 0;
  const auto share = [&](double T, double f) {
    return CellSnowBalance(r, c, T, f, s, part.solid, part.liquid, part.total, pT, sT, ev, eb, 1);
  };
  double melt = 0;
  // A step of up to 720 minutes is computed in one go with the share 1; a longer one is the sum of
  // two calls, which both change the same storages and local values.
  if (timeStep <= kLongStep) {
    melt = share(input.temperature[r][c], 1);
  } else {
    melt = share(input.temperatureNight[r][c], dayFraction) + share(input.temperature[r][c], nightFraction);
  }
  // The copies go back to the grids just for the energy-balance methods; with the others the
  // values stay as they were at the start.
  if (snow::UsesEnergyBalance(settings.method)) {
    if (packT) *packT = pT;
    if (surfaceT) *surfaceT = sT;
    if (evaporation) *evaporation = ev;
    if (energy && heatTransferActive) *energy = eb;
  }
  return melt;
}

void schneemodellklasse::GlacierCell(int r, int c, const StepContext& step, snow::SnowStorage& st,
                                     snow::LayeredSnowCell* layered) {
  // Handles the snow of a glacier cell twice, once for the cell's own pack in st and once for the
  // pack on the glacierized part, and then melts firn and ice where that second pack has no solid
  // snow left.
  const glacier::Settings& gs = glacierSettings;
  const double T = input.temperature[r][c];
  const double N = StepsPerDay();
  const double I = glacierRadiation ? glacierRadiation[r][c] : 0.0;
  double** partSolid = glacierGrids[kSolidOnGlacier].grid;
  double** partLiquid = glacierGrids[kLiquidOnGlacier].grid;
  double** partTotal = glacierGrids[kTotalOnGlacier].grid;
  // The three storages of the glacierized part are made together in a dynamic model. A static
  // model has none, and the cell's own snow stands in for them further down.
  const bool withPart = partSolid && partLiquid && partTotal;
  snow::SnowStorage part;
  if (withPart) {
    part.solid = partSolid[r][c];
    part.liquid = partLiquid[r][c];
    // The total is formed again from its two parts, so that it cannot drift away from them.
    part.total = part.solid + part.liquid;
  }
  double partMelt = 0;
  double partOutflow = 0;
  if (gs.method != 13) {
    // The glacier degree-day methods melt the snow by their own factors whatever the snow method.
    const double P = input.precipitation[r][c];
    const double s = glacier::SnowShare(T, settings.T0R, settings.transzone);
    grids[kSnowFraction].grid[r][c] = s * P;
    grids[kRainFraction].grid[r][c] = (1 - s) * P;
    // Both packs receive the full depth, because each is counted in mm over its own area and not
    // over the cell. With P = 10 and a snow share of 0.7, each gains 7 solid and 3 liquid.
    st.solid += s * P;
    st.liquid += (1 - s) * P;
    if (withPart) {
      part.solid += s * P;
      part.liquid += (1 - s) * P;
    }
    if (layered && s * P > 0) snow::UpdateLayeredSnow(layers.profile, *layered, 1, s * P, T);
    // Takes the total of the previous step, before this step's precipitation. Snow falling on a
    // bare surface therefore does not melt in the same step, even above T0.
    const auto melt = [&](double previousTotal) {
      if (T <= settings.T0 || previousTotal <= 0) return 0.0;
      return glacier::IndexSnowMelt(gs.method, T - settings.T0, gs.DDFsnow, I, step.snowFactor, gs.MF, N);
    };
    ReleaseOwnMelt(r, c, melt(grids[kTotal].grid[r][c]), st, layered, T);
    if (withPart) {
      // partTotal still holds the previous value here; it is written back further down. Part of
      // the melt can stay in the pack as liquid water up to the capacity CWH, so the outflow may
      // differ from the melt.
      const snow::Release out = snow::ReleaseMelt(melt(partTotal[r][c]), settings.CWH, part);
      partMelt = out.melt;
      partOutflow = out.outflow;
    }
  } else {
    const bool energyBalance = grids[kSnowTemp].grid != nullptr;
    // With the energy balance active, the given evaporation is left out and 0 is passed.
    const double evaporation = input.snowEvaporation && !energyBalance ? input.snowEvaporation[r][c] : 0.0;
    ReleaseOwnMelt(r, c, OwnSnowBalance(r, c, step, st, layered, evaporation), st, layered, T);
    if (withPart) {
      // The balance is computed first and changes part; the release then works on that changed
      // pack through the same reference.
      const snow::Release out = snow::ReleaseMelt(GlacierPartBalance(r, c, part), settings.CWH, part);
      partMelt = out.melt;
      partOutflow = out.outflow;
    }
  }
  if (withPart) {
    partSolid[r][c] = part.solid;
    partLiquid[r][c] = part.liquid;
    partTotal[r][c] = part.solid + part.liquid;
    // The grid holds the water leaving the pack, not the melt inside it. The statistics and the
    // mass balance count this outflow.
    if (double** melt = glacierGrids[kSnowMeltOnGlacier].grid) melt[r][c] = partOutflow;
  }
  // Firn and ice melt once the glacierized part holds no solid snow (the cell's own snow without
  // glacierized-part storages).
  const double solidOnGlacier = withPart ? part.solid : st.solid;
  // Snow protects the ice: any solid remainder, however small, or a temperature not above T0
  // leaves firn and ice untouched, and the melt grids keep the zeros from StartGlacierCell.
  if (!(T > settings.T0) || solidOnGlacier > 0) return;
  glacier::IceFirnInput in;
  in.dT = T - settings.T0;
  double* levels = firnStackLevels ? firnStackLevels[r][c] : nullptr;
  // In the dynamic model the indicator is the firn total, with nodata read as no firn; in the
  // static model it is the grid's own code for ice or firn.
  in.indicator = gs.Dynamic() ? (levels ? (levels[0] == domain.nodata ? 0.0 : levels[0]) : 0.0) : glacierGrid[r][c];
  // A missing debris grid or a nodata cell gives the neutral factor 1. The margin of 1 above
  // nodata absorbs small rounding differences in the stored nodata value.
  in.debris = debris && debris[r][c] > domain.nodata + 1 ? debris[r][c] : 1.0;
  in.radiation = I;
  in.Aice = step.iceFactor;
  in.Asnow = step.snowFactor;
  in.stepsPerDay = N;
  in.snowMelt = partMelt;
  const glacier::IceFirnMelt m = glacier::IceAndFirnMelt(gs, in);
  if (m.ice > 0) glacierGrids[kMeltFromIce].grid[r][c] = m.ice;
  // Firn melt beyond the stack counts as ice melt (and only there).
  double rest = 0;
  if (gs.Dynamic() && levels) {
    // Takes the firn melt out of the levels and returns what they could not supply. With 12 mm of
    // melt and 8 mm of firn, the rest is 4: firn melt receives 8 and ice melt 4, so the sum is
    // kept.
    rest = glacier::DepleteFirn(levels, gs.firn_levels, m.firn, domain.nodata);
    // Level 0 has changed, so its copy in the two-dimensional grid has to follow.
    glacierGrids[kFirnStack].grid[r][c] = levels[0];
  }
  if (m.firn > 0) glacierGrids[kMeltFromFirn].grid[r][c] += m.firn - rest;
  // This adds to the ice melt already stored above and must therefore not become an assignment.
  if (rest > 0) glacierGrids[kMeltFromIce].grid[r][c] += rest;
}

// ---------------------------------------------------------------- statistics and mass balance

namespace {

// Adds value with weight to a record as the zonal statistics do (cell weight when there is one).
void AddToRecord(zonerecord& z, double value, double weight, double cellWeight) {
  // The value is weighted by share and cell weight, and the mean is later valueSum /
  // cellWeightSum. A value of 10 on a share of 0.25 with cell weight 1 adds 2.5; together with 0
  // on the remaining 0.75 the mean over the cell is 2.5.
  z.weightSum += weight;
  z.cellWeightSum += cellWeight * weight;
  z.valueSum += value * cellWeight * weight;
}

}  // namespace

void schneemodellklasse::GlacierStatisticsAndBalance() {
  // Adds the step's melt to the mass balance, then feeds the zonal statistics and, in parallel,
  // the process's own sums. GlacierRunoff needs those sums even if a statistics file is switched
  // off, so they do not depend on the tables.
  const bool dynamic = glacierSettings.Dynamic();
  const std::size_t n = static_cast<std::size_t>(soilZones.count) + 1;
  // The sums belong to one step and must start empty, because GlacierRunoff combines them over the
  // processes in place.
  for (std::vector<zonerecord>* sums : {&iceMeltSums, &firnMeltSums, &snowMeltSums}) sums->assign(n, zonerecord{});
  // An inactive or absent statistic becomes null, so that the cell loop has a single condition to
  // test.
  const auto table = [&](GlacierStatistic k) -> zonalstatistic* {
    zonalstatistic* t = glacierStatistics[k].table.get();
    return t && t->IsActive() ? t : nullptr;
  };
  zonalstatistic* withoutGlaciers = table(kStatStorageWithoutGlaciers);
  zonalstatistic* firnMelt = table(kStatFirnMelt);
  zonalstatistic* iceMelt = table(kStatIceMelt);
  zonalstatistic* snowMelt = table(kStatSnowMeltOnGlacier);
  zonalstatistic* firnWE = table(kStatFirnWE);
  zonalstatistic* balance = table(kStatMassBalance);
  zonalstatistic* balancePart = table(kStatMassBalanceGlacierPart);
  const auto grid = [&](GlacierGrid g, int r, int c) { return glacierGrids[g].grid ? glacierGrids[g].grid[r][c] : 0.0; };
  double** mb = glacierGrids[kMassBalance].grid;
  const bool slides = grids[kInputMass].grid != nullptr;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = std::max(domain.validColumns[r][0], 1); c <= std::min(domain.validColumns[r][1], domain.ncols); ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double raw = glacierGrid[r][c];
      const double f = raw == domain.nodata ? 0.0 : std::clamp(raw, 0.0, 1.0);
      const double snowMeltOnGlacier = grid(kSnowMeltOnGlacier, r, c);
      const double firnMeltHere = grid(kMeltFromFirn, r, c), iceMeltHere = grid(kMeltFromIce, r, c);
      if (dynamic && f > 0 && mb) {
        double& B = mb[r][c];
        // The balance accumulates from step to step: precipitation of 10 with 3 mm of snow melt
        // outflow and 4 mm of ice melt raises it by 3.
        B += grids[kSnowFraction].grid[r][c] + grids[kRainFraction].grid[r][c] - snowMeltOnGlacier - firnMeltHere -
             iceMeltHere;
        // With snow slides, mass arriving and leaving also counts, in addition to precipitation
        // and melt.
        if (slides) B += grids[kMobileMass].grid[r][c] + grids[kDeposition].grid[r][c] - grids[kInputMass].grid[r][c];
        B -= grid(kSnowEvaporationOnGlacier, r, c);
      }
      if (withoutGlaciers) {
        const int zone = zoneTable.zoneIndex[Truncated(zoneGrid[r][c])];
        // The snow counts on the glacier-free share and a zero on the rest, so the two weights add
        // up to 1 and the zone mean refers to the whole area.
        withoutGlaciers->AddValue(r, c, zone, grids[kSolid].grid[r][c] + grids[kLiquid].grid[r][c], 1 - f);
        withoutGlaciers->AddValue(r, c, zone, 0.0, f);
      }
      const double z = soilZones.grid[r][c];
      if (z == domain.nodata) continue;
      const int code = Truncated(z);
      // The subbasin code is an index in the next line, so values outside the table have to be
      // left out first.
      if (code < 0 || code > soilZones.maxCode) continue;
      const int s = soilZones.index[static_cast<std::size_t>(code)];
      const double cellWeight = cellAreaWeights && cellAreaWeights[r][c] > -9999 ? cellAreaWeights[r][c] : 1.0;
      const double firnHere = grid(kFirnStack, r, c);
      // Snow melt on a cell that still has firn is assigned to the firn statistic, elsewhere to
      // the snow statistic. Through b and 1 - b the same water goes to exactly one of them.
      const double b = firnHere > 0 && firnHere != domain.nodata ? 1.0 : 0.0;
      // A glacier statistic: the value over the glacierized part, 0 over the rest.
      const auto add = [&](zonalstatistic* t, zonerecord* own, double value) {
        // A cell with f = 0.4 and a value of 10 enters as 10 with weight 0.4 and 0 with weight
        // 0.6, a mean of 4. A cell without glacier enters once, as 0 with weight 1, so each cell
        // has the total weight 1.
        const double weight = f > 0 ? f : 1.0;
        const double v = f > 0 ? value : 0.0;
        if (t) t->AddValue(r, c, s, v, weight);
        if (own) AddToRecord(*own, v, weight, cellWeight);
        if (f > 0) {
          if (t) t->AddValue(r, c, s, 0.0, 1 - f);
          if (own) AddToRecord(*own, 0.0, 1 - f, cellWeight);
        }
      };
      const std::size_t k = static_cast<std::size_t>(s);
      add(firnMelt, &firnMeltSums[k], b * snowMeltOnGlacier + firnMeltHere);
      add(iceMelt, &iceMeltSums[k], iceMeltHere);
      add(snowMelt, &snowMeltSums[k], (1 - b) * snowMeltOnGlacier);
      if (!dynamic) continue;
      add(firnWE, nullptr, firnHere == domain.nodata ? 0.0 : firnHere);
      add(balance, nullptr, mb ? mb[r][c] : 0.0);
      // No zero is added for the ice-free rest here, so the mean refers to the glacier area of the
      // subbasin and not to its whole area.
      if (balancePart && f > 0) balancePart->AddValue(r, c, s, mb ? mb[r][c] : 0.0, f);
    }
}

// ---------------------------------------------------------------- runoff

void schneemodellklasse::RunGlacierStorages(const std::vector<double>& xIce, const std::vector<double>& xFirn,
                                            const std::vector<double>& xSnow) {
  const glacier::Settings& g = glacierSettings;
  // Takes the mean melt per subbasin, moves the three linear stores of ice, firn and snow on by
  // one step and leaves their combined outflow in glacierRunoff. Slot 0 and subbasins without
  // glacier stay at 0.
  glacierRunoff.assign(static_cast<std::size_t>(soilZones.count) + 1, 0.0);
  for (std::size_t s = 1; s < glacierZones.size(); ++s) {
    const glacierzonerecord& z = glacierZones[s];
    if (!z.hasGlacier) continue;
    const double all = z.glacierSum + z.glacierFreeSum;
    // The glacier share of the subbasin: sums of 1.5 and 1.5 give 0.5. A subbasin without cells
    // gets 0 instead of a division by zero.
    const double a = all > 0 ? z.glacierSum / all : 0.0;
    if (a > 0) {
      qiceSlr[s] = glacier::RunoffStorageStep(qiceSlr[s], g.kice_els, xIce[s], a);
      qfirnSlr[s] = glacier::RunoffStorageStep(qfirnSlr[s], g.kfirn_els, xFirn[s], a);
      qsnowSlr[s] = glacier::RunoffStorageStep(qsnowSlr[s], g.ksnow_els, xSnow[s], a);
    } else {
      // Once the glacier area of a subbasin has shrunk to nothing, its stores are emptied, so no
      // old outflow returns if the share grows again.
      qiceSlr[s] = qfirnSlr[s] = qsnowSlr[s] = 0;
    }
    // The stores count per glacier area, and the factor a converts their outflow to the whole
    // subbasin. With a = 0.5 and outflows of 1, 2 and 3 the result is 3.
    glacierRunoff[s] = a * (qsnowSlr[s] + qiceSlr[s] + qfirnSlr[s]);
  }
}

void schneemodellklasse::GlacierRunoff(const Date& date) {
  // Combines the records of all processes, so every process has to make these calls in the same
  // order. The stores are then advanced on process 0 alone, the one place where qiceSlr and its
  // companions change after set-up.
  for (std::vector<zonerecord>* sums : {&iceMeltSums, &firnMeltSums, &snowMeltSums})
    MPIReduceZoneRecords(sums->data(), soilZones.count, true);
  StatisticSlot& total = glacierStatistics[kStatGlacierMelt];
  if (domain.mpiRank == 0) {
    const std::size_t n = static_cast<std::size_t>(soilZones.count) + 1;
    std::vector<double> xIce(n, 0.0), xFirn(n, 0.0), xSnow(n, 0.0);
    // A subbasin without any weight gives a mean of 0.
    const auto mean = [](const zonerecord& z) { return z.cellWeightSum != 0 ? z.valueSum / z.cellWeightSum : 0.0; };
    for (std::size_t s = 1; s < n; ++s) {
      xIce[s] = mean(iceMeltSums[s]);
      xFirn[s] = mean(firnMeltSums[s]);
      xSnow[s] = mean(snowMeltSums[s]);
    }
    RunGlacierStorages(xIce, xFirn, xSnow);
    for (std::size_t s = 1; s < n; ++s) {
      const zonerecord& ice = iceMeltSums[s];
      // The three sums receive identical weights for each cell, so those of the ice record serve
      // for the total as well.
      const double W = ice.weightSum, A = ice.cellWeightSum;
      const bool has = glacierZones[s].hasGlacier;
      const double value = has ? glacierRunoff[s] * W : 0.0;
      if (s < total.zones.size()) {
        total.zones[s].weightSum = W;
        total.zones[s].cellWeightSum = A;
        total.zones[s].valueSum = value;
      }
      if (has && qg) qg[0][s] = A != 0 ? value / A : 0.0;
    }
  }
  // Called on every process, not just on the one that filled the records.
  if (total.table) total.table->FinishStep(date, 0);
}

// ---------------------------------------------------------------- yearly update

glacier::ListSettings schneemodellklasse::GlacierListSettings() const {
  const glacier::Settings& g = glacierSettings;
  // The values are assigned by position, so their order has to match the members of
  // glacier::ListSettings.
  return {g.VAscaling, g.VAexponent, g.numElevBands, g.extraWeightFactorBand0, g.relSizeNewGlacier};
}

void schneemodellklasse::GlacierBalance() {
  // Works on the whole raster and on the glacier list, so YearlyGlacierUpdate calls it on process
  // 0 between gathering and scattering. Messages from the geometry reach the diagnosis through the
  // callback.
  glacier::Raster raster = GlacierRaster();
  glacier::GlacierBalance(raster, GlacierListSettings(), glaciers,
                          [this](const std::string& entry) { *diag << entry << "[end-entry]"; });
}

void schneemodellklasse::GlacierBalanceIfDynamic() {
  // The entry for callers that do not know the model type: without glaciers or with a static
  // method, nothing happens. GrowGlacier and RedistributeGlacierMassBalance use the same
  // condition.
  if (glacierGrid && glacierSettings.Dynamic()) GlacierBalance();
}

void schneemodellklasse::GrowGlacier(int id) {
  if (glacierGrid && glacierSettings.Dynamic()) glacier::GrowGlacier(GlacierRaster(), glaciers, id);
}

void schneemodellklasse::RedistributeGlacierMassBalance(int a) {
  if (glacierGrid && glacierSettings.Dynamic()) glacier::RedistributeGlacierMassBalance(GlacierRaster(), glaciers, a);
}

// E mm of the glacier-free pack of the cell move onto its glacierized part (share f).
void schneemodellklasse::MoveSnowOntoGlacier(int r, int c, double f) {
  double& T = grids[kTotal].grid[r][c];
  double& solid = grids[kSolid].grid[r][c];
  double& liquid = grids[kLiquid].grid[r][c];
  const double E = T - glacierSettings.maxSnowPackToCreateGlacier;
  // Nothing moves while the pack is at or below the limit. The test on T also protects the two
  // divisions that follow.
  if (!(E > 0) || !(T > 0)) return;
  // Taken before T, solid and liquid are reduced, so that the moved snow has the composition of
  // the original pack.
  const double solidShare = solid / T, liquidShare = liquid / T;
  // Converts a depth on the free part to a depth on the glacierized part; f has to be above 0.
  // With T = 1400, a limit of 1000 and f = 0.25, E is 400 and k is 3: the glacier part gains 1200,
  // and 400 * 0.75 = 1200 * 0.25 = 300 keeps the volume.
  const double k = (1 - f) / f;
  glacierGrids[kTotalOnGlacier].grid[r][c] += k * E;
  glacierGrids[kSolidOnGlacier].grid[r][c] += k * E * solidShare;
  glacierGrids[kLiquidOnGlacier].grid[r][c] += k * E * liquidShare;
  T -= E;
  solid -= E * solidShare;
  liquid -= E * liquidShare;
  glacierGrids[kMassBalance].grid[r][c] += E;
  if (layeredSnowActive && layers.solid) {
    // The layers have to lose the same amount as the pack, which is why the negative E is passed
    // to them.
    snow::LayeredSnowCell cell = LayersAt(r, c);
    snow::UpdateLayeredSnow(layers.profile, cell, 1, -E, 0);
  }
}

// The firn ages by one level; level 1 takes the year's snow of the glacierized part.
void schneemodellklasse::AgeFirn(int r, int c) {
  double* levels = firnStackLevels[r][c];
  const int n = glacierSettings.firn_levels;
  const double nd = domain.nodata;
  const auto value = [nd](double v) { return v == nd ? 0.0 : v; };
  double total = 0;
  // Runs from the oldest level down, so each value is read before it is overwritten. The former
  // content of level n drops out of the stack. Levels of 300, 200 and 100 with 400 of new snow
  // become 400, 300 and 200, and the total is 900.
  for (int k = n; k >= 2; --k) {
    levels[k] = levels[k - 1];
    total += value(levels[k]);
  }
  const bool withPart = glacierGrids[kTotalOnGlacier].grid != nullptr;
  // References to either the storages of the glacierized part or the cell's own, so that the lines
  // below serve both cases and clear the same pack they took the snow from.
  double** snowTotal = withPart ? glacierGrids[kTotalOnGlacier].grid : grids[kTotal].grid;
  double** snowSolid = withPart ? glacierGrids[kSolidOnGlacier].grid : grids[kSolid].grid;
  double** snowLiquid = withPart ? glacierGrids[kLiquidOnGlacier].grid : grids[kLiquid].grid;
  if (n >= 1) {
    levels[1] = snowTotal[r][c];
    total += value(levels[1]);
  }
  levels[0] = total;
  // Keeps the copy of level 0 equal to the stack.
  glacierGrids[kFirnStack].grid[r][c] = total;
  // The snow is now firn and would count twice if it also stayed in the pack.
  snowTotal[r][c] = snowSolid[r][c] = snowLiquid[r][c] = 0;
}

void schneemodellklasse::GatherGlacierState() {
  // Collects the cells of all processes on process 0. These are collective calls, so every process
  // has to run through them in the same order; the grids that belong to others are addressed by
  // name, the glacier grids by their stored entry.
  for (const GlacierGrid g : {kFractionOld, kCodesOld, kMassBalance, kOldMassBalance, kFirnStack})
    MPIGatherGrid(glacierGrids[g].index, glacierGrids[g].grid);
  MPIGatherStack(glacierGrids[kFirnStack].index, firnStackLevels);
  MPIGatherGrid(FindGrid("GlacierizedCells", false), glacierFraction);
  MPIGatherGrid(FindGrid("GlacierCodes", false), glacierCodes);
}

void schneemodellklasse::ScatterGlacierState() {
  // The way back after the geometry. The old fraction and the old codes are not sent, as they
  // serve the comparison on process 0; fraction, codes, both balances and the firn return to the
  // processes.
  MPIScatterGrid(FindGrid("GlacierizedCells", false), glacierFraction);
  MPIScatterGrid(FindGrid("GlacierCodes", false), glacierCodes);
  for (const GlacierGrid g : {kMassBalance, kOldMassBalance, kFirnStack})
    MPIScatterGrid(glacierGrids[g].index, glacierGrids[g].grid);
  MPIScatterStack(glacierGrids[kFirnStack].index, firnStackLevels, glacierSettings.firn_levels);
}

void schneemodellklasse::RebuildGlacierZones() {
  if (domain.mpiRank == 0) {
    for (glacierzonerecord& z : glacierZones)
      if (z.hasGlacier) z.glacierSum = z.glacierFreeSum = 0;
    for (int r = 1; r <= domain.nrows; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        // Cells outside the model zones do not count here, in addition to those without a
        // subbasin.
        if (zoneGrid[r][c] == domain.nodata) continue;
        const double z = soilZones.grid[r][c];
        if (z == domain.nodata) continue;
        const int code = Truncated(z);
        if (code < 0 || code > soilZones.maxCode) continue;
        glacierzonerecord& rec = glacierZones[static_cast<std::size_t>(soilZones.index[static_cast<std::size_t>(code)])];
        const double f = glacierGrid[r][c] == domain.nodata ? 0.0 : std::clamp(glacierGrid[r][c], 0.0, 1.0);
        rec.glacierSum += f;
        rec.glacierFreeSum += 1 - f;
      }
  }
  if (domain.mpiSize <= 1) return;
  parallel::Barrier();
  // Every process receives the renewed sums and has to take part in the call.
  parallel::BroadcastBytes(glacierZones.data(), static_cast<int>(glacierZones.size() * sizeof(glacierzonerecord)));
}

void schneemodellklasse::YearlyGlacierUpdate() {
  // First each process ages or creates glacier cells in its own rows, then process 0 computes the
  // new geometry over the gathered raster, and finally the result is spread and the reference
  // balance renewed. All processes have to enter together, because gathering and scattering are
  // collective.
  const glacier::Settings& g = glacierSettings;
  double** fractionOld = glacierGrids[kFractionOld].grid;
  double** codesOld = glacierGrids[kCodesOld].grid;
  double** mb = glacierGrids[kMassBalance].grid;
  double** oldMb = glacierGrids[kOldMassBalance].grid;
  const bool withPart = glacierGrids[kTotalOnGlacier].grid != nullptr;
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = std::max(domain.validColumns[r][0], 1); c <= std::min(domain.validColumns[r][1], domain.ncols); ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double f = glacierGrid[r][c];
      const double T = grids[kTotal].grid[r][c];
      if (f != domain.nodata && f > 0) {
        if (f < 1 && T > g.maxSnowPackToCreateGlacier && withPart) MoveSnowOntoGlacier(r, c, f);
        // A cell entirely under glacier has no ice-free part left that could hold snow of its own.
        if (f >= 1) grids[kTotal].grid[r][c] = grids[kSolid].grid[r][c] = grids[kLiquid].grid[r][c] = 0;
        // The code is recorded before the geometry can change it, as the fraction is recorded in
        // StartGlacierCell.
        codesOld[r][c] = glacierCodes[r][c];
        AgeFirn(r, c);
      } else if (T > g.maxSnowPackToCreateGlacier) {
        // A deep pack becomes a glacier cell; a cell without a glacier id joins a neighbour or starts one.
        if (glacierCodes[r][c] < 1)
          glacierCodes[r][c] = -1;
        else
          codesOld[r][c] = glacierCodes[r][c];
        // The old fraction is set along with the new one, so the geometry treats the cell as one
        // that already had this share.
        glacierFraction[r][c] = fractionOld[r][c] = g.relSizeNewGlacier;
        if (withPart) {
          // The new glacier part begins with the same depth as the cell, and the surplus of the
          // free part is then moved onto it. With T = 1400, a limit of 1000 and a share of 0.25 it
          // holds 1400 + 1200 = 2600, and 0.25 * 2600 + 0.75 * 1000 = 1400 keeps the cell's mean
          // depth.
          glacierGrids[kTotalOnGlacier].grid[r][c] = T;
          glacierGrids[kLiquidOnGlacier].grid[r][c] = grids[kLiquid].grid[r][c];
          glacierGrids[kSolidOnGlacier].grid[r][c] = grids[kSolid].grid[r][c];
        }
        MoveSnowOntoGlacier(r, c, g.relSizeNewGlacier);
        double* levels = firnStackLevels[r][c];
        for (int k = 2; k <= g.firn_levels; ++k) levels[k] = 0;
        double** snowTotal = withPart ? glacierGrids[kTotalOnGlacier].grid : grids[kTotal].grid;
        const double firn = snowTotal[r][c];
        // A new glacier has one year of firn, in level 1; the older levels were set to 0 above,
        // and the total equals level 1.
        if (g.firn_levels >= 1) levels[1] = firn;
        levels[0] = firn;
        glacierGrids[kFirnStack].grid[r][c] = firn;
        // Clears the pack that has just become firn, the same one that snowTotal refers to.
        for (double** grid : withPart ? std::array<double**, 3>{glacierGrids[kTotalOnGlacier].grid,
                                                                glacierGrids[kSolidOnGlacier].grid,
                                                                glacierGrids[kLiquidOnGlacier].grid}
                                      : std::array<double**, 3>{grids[kTotal].grid, grids[kSolid].grid,
                                                                grids[kLiquid].grid})
          grid[r][c] = 0;
        // Set after MoveSnowOntoGlacier, which also adds to the balance; the assignment replaces
        // that amount by the whole firn of the new cell.
        mb[r][c] = oldMb[r][c] = firn;
      }
    }
  // This comes after the cell loop, since the geometry needs the finished cells of all processes.
  GatherGlacierState();
  if (domain.mpiRank == 0) {
    GlacierBalance();
    RedistributeGlacierMassBalance(-1);
  }
  ScatterGlacierState();
  *diag << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
  // The glacier shares have changed, and the runoff stores use them from the next step on.
  RebuildGlacierZones();
  // Outside the basin both balances stay nodata, as the grids start, in every program and division.
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      const double f = glacierGrid[r][c];
      if (zoneGrid[r][c] == domain.nodata) {
        mb[r][c] = oldMb[r][c] = domain.nodata;
      } else if (soilZones.grid[r][c] == domain.nodata || f == domain.nodata || f <= 0) {
        mb[r][c] = oldMb[r][c] = 0;
      } else {
        // On glacier cells the old balance becomes a copy of the present one and is the reference
        // for the following year.
        oldMb[r][c] = mb[r][c];
      }
    }
}

// ---------------------------------------------------------------- end of step

void schneemodellklasse::GlacierEndOfStep(const Date& date) {
  // The date test runs for dynamic models alone. It depends on date and settings and not on cells,
  // so all processes reach the collective update in the same step.
  if (glacierSettings.Dynamic() &&
      glacier::YearlyUpdateDue(glacierSettings, static_cast<int>(date.hour), static_cast<int>(date.day),
                               static_cast<int>(date.month), timeStep, GetMinToIntEndHours() * 60))
    YearlyGlacierUpdate();
}

void schneemodellklasse::OutputGlacierGrids() {
  // Grids that were not made have a null pointer, and found ones are left to their owner. The old
  // fraction, the old codes and the energy balance are not in the list; they have no output lines
  // in the control file.
  for (const GlacierGrid g : {kMeltFromFirn, kMeltFromIce, kMassBalance, kOldMassBalance, kSolidOnGlacier,
                              kLiquidOnGlacier, kTotalOnGlacier, kSnowMeltOnGlacier, kSurfTempOnGlacier,
                              kSnowTempOnGlacier, kSnowEvaporationOnGlacier})
    if (glacierGrids[g].grid && !glacierGrids[g].found) OutputGrid(glacierGrids[g].index, 1, 0);
  // The stack exists in a dynamic model; a static one leaves the pointer null.
  if (firnStackLevels) OutputStack(glacierGrids[kFirnStack].index, 0);
}
