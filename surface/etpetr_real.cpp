// Snow evaporation and the real evapotranspiration: the snow cover takes its
// evaporation from the potentials before interception and snow run; the soil
// model's real transpiration and soil evaporation of every sub-step are summed
// over the step, and after the sub-steps these sums, the interception and the
// snow evaporation add up to the total of every cell. The TOPMODEL program
// draws its real evapotranspiration from the relative soil storage instead.
#include <algorithm>

#include "app/parloop.h"
#include "surface/etpetr.h"

namespace {

int Truncated(double v) { return static_cast<int>(v); }

// Snow methods whose energy balance computes the sublimation itself.
bool OwnSublimation(int snowMethod) {
  return snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
}

// A cell's value with the unglaciated share w as its weight and, on a partly
// glaciated cell, zero with the glaciated share g.
void AddUnglaciated(ModelStatistic& s, int r, int c, int zone, double value, double w, double g) {
  if (!s.Active()) return;
  s.table->AddValue(r, c, zone, value, w);
  if (g > 0) s.table->AddValue(r, c, zone, 0.0, g);
}

}  // namespace

template <class Body>
void verdunstungsmodellklasse::ForOwnCellsOfRow(int r, Body&& body) {
  for (int c = std::max(domain.validColumns[r][0], 1); c <= std::min(domain.validColumns[r][1], domain.ncols); ++c)
    if (IsOwnCell(r, c)) body(r, c, zoneTable.zoneIndex[Truncated(zoneGrid[r][c])]);
}

template <class Body>
void verdunstungsmodellklasse::ForOwnCells(Body&& body) {
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) ForOwnCellsOfRow(r, body);
}

template <class Body>
void verdunstungsmodellklasse::ForOwnCellsOnThreads(Body&& body) {
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) { ForOwnCellsOfRow(r, body); });
}

void verdunstungsmodellklasse::FinishStatistics(std::initializer_list<ModelStatistic*> statistics,
                                                const Date& date) {
  for (ModelStatistic* s : statistics)
    s->table->FinishStep(date, 1);
}

// ---------------------------------------------------------------- snow evaporation

void verdunstungsmodellklasse::SnowOfCell(int r, int c, std::vector<double>& potentialCopy) {
  double& snow = snowStorageGrid[r][c];
  double& soil = Grid(kPotentialEvaporation)[r][c];
  if (OwnSublimation(snowMethod)) {
    // The snow model's own sublimation replaces this; the snow cover keeps the soil and plants dry.
    if (snow > 0) {
      for (int n = 1; n <= layerCount; ++n)
        if (landuse[static_cast<std::size_t>(n)][r][c] != domain.nodata) Layer(kPotTranspiration, n)[r][c] = 0;
      soil = 0;
    }
    return;
  }
  double& evaporation = Grid(kSnowEvaporation)[r][c];
  evaporation = 0;
  if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = 0;
  // The potentials as they were, for the glacier part.
  for (int n = 1; n <= layerCount; ++n)
    potentialCopy[static_cast<std::size_t>(n)] = Layer(kPotTranspiration, n)[r][c];
  potentialCopy[0] = soil;
  const double g = Glaciated(r, c);
  if (g < 1 && snow > 0) {
    for (int n = 1; n <= layerCount; ++n)
      if (landuse[static_cast<std::size_t>(n)][r][c] != domain.nodata)
        evaporation += etcell::SnowTakes(Layer(kPotTranspiration, n)[r][c], snow);
    evaporation += etcell::SnowTakes(soil, snow);
  }
  if (g > 0 && glacierSnowEvaporation && glacierSnowStorage) {
    double& glacierSnow = glacierSnowStorage[r][c];
    for (int n = 1; n <= layerCount; ++n)
      if (landuse[static_cast<std::size_t>(n)][r][c] != domain.nodata)
        glacierSnowEvaporation[r][c] += etcell::SnowTakes(potentialCopy[static_cast<std::size_t>(n)], glacierSnow);
    glacierSnowEvaporation[r][c] += etcell::SnowTakes(potentialCopy[0], glacierSnow);
  }
}

void verdunstungsmodellklasse::SnowEvaporation(const Date& date) {
  if (moduleSwitch == 0 || !snowStorageGrid) return;
  SetCurrentDate(date);
  WriteProgressLine("snow_evaporation", date);
  if (!glacierLookedUp) {
    // Once: the glacier's snow, when the snow model keeps one.
    if (FindGrid("SnowEvaporation_onGlacier", false) && FindGrid("TotalSnowStorage_onGlacier", false))
      takengrids::LookUp(*this, ExchangeTable(), kGlacierSnowStage);
    glacierLookedUp = true;
  }
  ParallelRows(domain.firstRow, domain.lastRow, [&](int row) {
    std::vector<double> potentialCopy(static_cast<std::size_t>(layerCount) + 1, 0.0);
    ForOwnCellsOfRow(row, [&](int r, int c, int) {
      if (IsComputed(r, c)) SnowOfCell(r, c, potentialCopy);
    });
  });
  CopyFromMasters(true);
  // The energy-balance snow methods set "snow_evaporation" in the snow step that follows: their
  // statistic and grid are written when the real evapotranspiration begins.
  if (!OwnSublimation(snowMethod)) OutputSnowEvaporation(date);
}

void verdunstungsmodellklasse::OutputSnowEvaporation(const Date& date) {
  ModelStatistic& statistic = single[kSnowEvaporation].statistic;
  statistic.table->ResetZones();
  if (statistic.Active())
    ForOwnCells([&](int r, int c, int zone) {
      statistic.table->AddValue(r, c, zone, Grid(kSnowEvaporation)[r][c], 1);
    });
  FinishStatistics({&statistic}, date);
  OutputGrid(single[kSnowEvaporation].index, 1, 0);
}

// ---------------------------------------------------------------- real evapotranspiration (Richards programs)

void verdunstungsmodellklasse::BeginRealEvapotranspiration(const Date& date) {
  if (moduleSwitch == 0) return;
  SetCurrentDate(date);
  WriteProgressLine("real evapotranspir.", date);
  if (snowStorageGrid && OwnSublimation(snowMethod)) OutputSnowEvaporation(date);
  LookUpInterception();
  for (OwnGrid& g : layers[kRealTranspiration]) g.statistic.table->ResetZones();
  single[kRealEvaporation].statistic.table->ResetZones();
  ResetRealSums();
}

void verdunstungsmodellklasse::ResetRealSums() {
  if (realSums.empty()) {
    realSums.resize(static_cast<std::size_t>(layerCount) + 1);
    for (Matrix& m : realSums) m = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
  }
  ForOwnCellsOnThreads([&](int r, int c, int) {
    for (Matrix& m : realSums) m[r][c] = 0;
  });
}

// The soil model writes the sub-step's amounts into the real grids; the step
// reports their sum.
void verdunstungsmodellklasse::EvapotranspirationSubStep(const Date&) {
  if (moduleSwitch == 0 || realSums.empty()) return;
  double** evaporation = Grid(kRealEvaporation);
  ForOwnCellsOnThreads([&](int r, int c, int) {
    realSums[0][r][c] += evaporation[r][c];
    for (int n = 1; n <= layerCount; ++n)
      realSums[static_cast<std::size_t>(n)][r][c] += Layer(kRealTranspiration, n)[r][c];
  });
}

void verdunstungsmodellklasse::TakeRealSums() {
  if (realSums.empty()) return;
  double** evaporation = Grid(kRealEvaporation);
  ForOwnCellsOnThreads([&](int r, int c, int) {
    evaporation[r][c] = realSums[0][r][c];
    for (int n = 1; n <= layerCount; ++n)
      Layer(kRealTranspiration, n)[r][c] = realSums[static_cast<std::size_t>(n)][r][c];
  });
}

void verdunstungsmodellklasse::LookUpInterception() {
  if (interceptionLookedUp) return;
  if (const int i = FindGrid("interception_evaporation0", false)) {
    interceptionEvaporation = takengrids::TakenView(*this, i);
    interceptionLookedUp = true;
  }
}

void verdunstungsmodellklasse::SumRealEvapotranspiration(const Date& date) {
  if (moduleSwitch == 0) return;
  SetCurrentDate(date);
  TakeRealSums();
  double** evaporation = Grid(kRealEvaporation);
  double** snow = Grid(kSnowEvaporation);
  const auto real = [&](int r, int c, int n) {
    const bool present = landuse[static_cast<std::size_t>(n)][r][c] != domain.nodata;
    return present ? Layer(kRealTranspiration, n)[r][c] : 0.0;
  };
  // The totals on the threads, the rows shared out among them.
  const auto totals = [&](int row) {
    ForOwnCellsOfRow(row, [&](int r, int c, int) {
      double total = snow[r][c] + evaporation[r][c] + (interceptionEvaporation ? interceptionEvaporation[r][c] : 0.0);
      for (int n = 1; n <= layerCount; ++n) total += real(r, c, n);
      Layer(kRealTranspiration, 0)[r][c] = total;
    });
  };
  ParallelRows(domain.firstRow, domain.lastRow, totals);
  // Then the statistics, each zone of each on a thread of its own: every
  // zone sums its own cells in row and column order, the sums of one thread.
  // Task n < the layer count is layer n + 1, then come the total and the
  // evaporation.
  const auto statistic = [&](int task) -> ModelStatistic& {
    if (task < layerCount) return layers[kRealTranspiration][static_cast<std::size_t>(task + 1)].statistic;
    return task == layerCount ? layers[kRealTranspiration][0].statistic : single[kRealEvaporation].statistic;
  };
  const auto sum = [&](int task, int zone, std::span<const zonecells::Cell> cells) {
    ModelStatistic& s = statistic(task);
    if (!s.Active()) return;
    const zonalstatistic& table = *s.table;
    zonerecord sums = table.Zone(zone);
    // A cell's value with the unglaciated share w as its weight and, on a
    // partly glaciated cell, zero with the glaciated share g.
    const auto unglaciated = [&](int r, int c, double value) {
      const double g = Glaciated(r, c);
      table.AddTo(sums, r, c, value, 1 - g);
      if (g > 0) table.AddTo(sums, r, c, 0.0, g);
    };
    if (task < layerCount) {
      for (const auto [r, c] : cells) unglaciated(r, c, real(r, c, task + 1));
    } else if (task == layerCount) {
      for (const auto [r, c] : cells) {
        const double g = Glaciated(r, c);
        const double onGlacier = glacierSnowEvaporation ? glacierSnowEvaporation[r][c] : snow[r][c];
        table.AddTo(sums, r, c, g * onGlacier + (1 - g) * Layer(kRealTranspiration, 0)[r][c], 1);
      }
    } else {
      for (const auto [r, c] : cells) unglaciated(r, c, evaporation[r][c]);
    }
    table.Zone(zone) = sums;
  };
  zonecells::ParallelZoneSums(OwnZoneCells(), layerCount + 2, sum);
  FinishRealStatisticsAndOutput(date);
}

void verdunstungsmodellklasse::FinishRealStatisticsAndOutput(const Date& date) {
  for (OwnGrid& g : layers[kRealTranspiration]) FinishStatistics({&g.statistic}, date);
  FinishStatistics({&single[kRealEvaporation].statistic}, date);
  for (OwnGrid& g : layers[kRealTranspiration]) OutputGrid(g.index, 1, 0);
  OutputGrid(single[kRealEvaporation].index, 1, 0);
}

// ---------------------------------------------------------------- real evapotranspiration (TOPMODEL program)

void verdunstungsmodellklasse::RealEvapotranspiration(const Date& date) {
  if (moduleSwitch == 0) return;
  BeginRealEvapotranspiration(date);
  double** evaporation = Grid(kRealEvaporation);
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!IsOwnCell(r, c)) {
        for (int n = 0; n <= layerCount; ++n) Layer(kRealTranspiration, n)[r][c] = domain.nodata;
        continue;
      }
      const double g = Glaciated(r, c), w = 1 - g;
      if (g >= 1) continue;
      const int zone = zoneTable.zoneIndex[Truncated(zoneGrid[r][c])];
      const double capacity = availableMoisture[r][c];
      double& storage = soilStorage[r][c];
      const double moisture = capacity > 0 ? storage : 1.0;
      double* pond = ponding ? &ponding[r][c] : nullptr;
      const bool lake = lakeSwitch == 1 && lakeCodes && lakeCodes[r][c] != domain.nodata && pond && *pond > 1;
      double& total = Layer(kRealTranspiration, 0)[r][c];
      total = 0;
      for (int n = 1; n <= layerCount; ++n) {
        const auto k = static_cast<std::size_t>(n);
        ModelStatistic& s = layers[kRealTranspiration][k].statistic;
        if (landuse[k][r][c] == domain.nodata) {
          Layer(kRealTranspiration, n)[r][c] = 0;
          if (s.Active()) s.table->AddValue(r, c, zone, 0.0, 1);
          continue;
        }
        double& potential = Layer(kPotTranspiration, n)[r][c];
        double real = 0;
        if (lake) {
          // The pond supplies the evaporation.
          if (potential < *pond) {
            *pond -= potential;
            real = potential;
            potential = 0;
          } else {
            real = *pond;
            potential -= *pond;
            *pond = 0;
          }
        } else {
          real = etcell::WithdrawFromSoil(etcell::MoistureLimited(potential, moisture), storage, capacity);
        }
        Layer(kRealTranspiration, n)[r][c] += real;
        AddUnglaciated(s, r, c, zone, Layer(kRealTranspiration, n)[r][c], w, g);
        total += Layer(kRealTranspiration, n)[r][c];
      }
      // The soil evaporation, once for the cell.
      evaporation[r][c] =
          lake ? 0.0 : etcell::WithdrawFromSoil(Grid(kPotentialEvaporation)[r][c], storage, capacity);
      AddUnglaciated(single[kRealEvaporation].statistic, r, c, zone, evaporation[r][c], w, g);
      total += evaporation[r][c] + Grid(kSnowEvaporation)[r][c] +
               (interceptionEvaporation ? interceptionEvaporation[r][c] : 0.0);
      AddUnglaciated(layers[kRealTranspiration][0].statistic, r, c, zone, total, w, g);
    }
  FinishRealStatisticsAndOutput(date);
}
