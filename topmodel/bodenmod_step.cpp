// The time step of the TOPMODEL soil model: the queues move on, every cell
// runs through its stores in row order (topmodel/topcell.h) and adds its
// stores to the cell statistics, then every subbasin runs through its
// storages; last the statistics and the grid output.
#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/stepprofile.h"
#include "grids/zonestat.h"
#include "topmodel/bodenmod.h"
#include "topmodel/bodenmod_detail.h"

using namespace topmodel;

namespace {

void ZeroSums(std::vector<zonerecord>& table) {
  for (zonerecord& z : table) z.weightSum = z.valueSum = z.cellWeightSum = 0;
}

// Adds a cell to a record: its count, its weight and its value (weighted).
void AddCell(zonerecord& z, double value, double w) {
  z.weightSum += 1;
  z.valueSum += value * w;
  z.cellWeightSum += w;
}

double Mean(const zonerecord& z) { return z.valueSum / z.cellWeightSum; }

bool IsMarked(const double* row, int col, double nodata) {
  return static_cast<int>(row[col]) != static_cast<int>(nodata);
}

}  // namespace

// Inline in the cell loops of this file, its only callers.
inline bool bodenmodellklasse::IsSaturatedCell(int r, int c) const {
  return (iceFirn && IsMarked(iceFirn[r], c, domain.nodata)) || (lakeCodes && IsMarked(lakeCodes[r], c, domain.nodata));
}

void bodenmodellklasse::RunTimeStep(const Date& date) {
  if (moduleSwitch == 0) return;
  teilmodellklasse::RunTimeStep(date);
  if (!input) SetInfiltrationInput(interceptionBeforeSnow);
  // The infiltration model registers its grid after this model's set-up.
  if (!infiltrationExcessLookedUp) {
    LookUpInfiltrationExcess();
    infiltrationExcessLookedUp = true;
  }
  BeginStep();
  CellLoop();
  EndSubbasins();
  {
    const stepprofile::Scope scope(kStatisticsPart);
    WriteStatistics();
  }
  for (const Grid g : {kUnsaturatedZone, kInterflowStorage, kSaturatedShare, kDeficit, kDirectFlow, kInterflow,
                       kInactiveMoisture, kInactiveCapacity})
    OutputGrid(gridIndex[g], 1, 0);
}

std::size_t bodenmodellklasse::ZoneOf(int r, int c, const Subbasin& b) const {
  if (!flowTimes) return 1;
  // The zone numbers of the set-up; a grid read again later cannot index
  // outside the queue.
  const double zone = std::clamp(flowTimes[r][c], 1.0, static_cast<double>(b.maxzeit));
  return static_cast<std::size_t>(zone);
}

void bodenmodellklasse::BeginStep() {
  ZeroSums(soilZones.records);
  ZeroSums(zoneSumSD);
  ZeroSums(zoneSumQI);
  ZeroSums(zoneSumQBB);
  saturatedWeight.assign(subbasins.size(), 0.0);
  for (std::size_t i = 1; i < subbasins.size(); ++i) ShiftQueue(subbasins[i].queue);
  BeginCellStatistics();
}

void bodenmodellklasse::CellLoop() {
  long cellsWithoutSoil = 0;
  SubbasinRun run;
  ForEachModelCell([&](int r, int c, int i) {
    if (i == 0) return;
    if (i != run.subbasin) NextRun(run, i);
    const double w = Weight(r, c);
    if (IsSaturatedCell(r, c)) {
      saturatedWeight[static_cast<std::size_t>(i)] += w;
      run.Add(SaturatedCellAt(r, c, i, w), w);
      return;
    }
    if (!(availableMoisture[r][c] > 0)) ++cellsWithoutSoil;
    run.Add(SoilCellAt(r, c, i, w), w);
  });
  EndRun(run);
  if (cellsWithoutSoil > 0 && !noSoilWarningGiven) {
    noSoilWarningGiven = true;
    *diag << "WARNING: " << cellsWithoutSoil << " cells of " << name
          << " have no available soil moisture (0 or nodata): their soil storage stays full and their water input "
             "passes to the unsaturated zone"
          << "[end-entry]";
  }
}

// The cell statistics take part when they are active (their sums begun by
// BeginCellStatistics); the others' sums go nowhere.
void bodenmodellklasse::NextRun(SubbasinRun& run, int i) {
  EndRun(run);
  const auto k = static_cast<std::size_t>(i);
  run.subbasin = i;
  run.records = {&zoneSumSD[k], &zoneSumQI[k], &soilZones.records[k], &zoneSumQBB[k], nullptr, nullptr, nullptr};
  for (std::size_t s = 0; s < cellStatistics.size(); ++s)
    if (cellStatistics[s].table) run.records[4 + s] = &cellStatistics[s].sums[k];
  // Every record holds the same cells: the deficit table's count and weight are those of all.
  run.count = zoneSumSD[k].weightSum;
  run.weights = zoneSumSD[k].cellWeightSum;
  for (std::size_t r = 0; r < SubbasinRun::kRecords; ++r) run.values[r] = run.records[r] ? run.records[r]->valueSum : 0;
}

void bodenmodellklasse::EndRun(const SubbasinRun& run) {
  for (std::size_t r = 0; r < SubbasinRun::kRecords; ++r) {
    zonerecord* z = run.records[r];
    if (!z) continue;
    z->weightSum = run.count;
    z->cellWeightSum = run.weights;
    z->valueSum = run.values[r];
  }
}

bodenmodellklasse::SubbasinRun::Added bodenmodellklasse::SoilCellAt(int r, int c, int i, double w) {
  Subbasin& b = Basin(i);
  CellState s;
  s.SB = soilStorage[r][c];
  s.SUZ = grids[kUnsaturatedZone][r][c];
  s.SIF = grids[kInterflowStorage][r][c];
  s.SBia = grids[kInactiveMoisture][r][c];
  s.nFKia = grids[kInactiveCapacity][r][c];
  s.SSP = grids[kSaturatedShare][r][c];
  s.SBold = grids[kSoilStorageOld][r][c];
  CellInput in;
  in.nFK = availableMoisture[r][c];
  in.K = conductivity[r][c];
  // The deepest valid root depth of the vegetation layers.
  double depth = 0;
  for (int l = 1; l <= layerCount; ++l) {
    const double d = rootDepth[static_cast<std::size_t>(l)][r][c];
    if (d > domain.nodata && d > depth) depth = d;
  }
  in.rootDepth = depth;
  in.porosity = Porosity(soilTypes[r][c]);
  in.hasSnow = snowStorage != nullptr;
  in.snow = snowStorage ? snowStorage[r][c] : 0;
  in.infex = infiltrationExcess ? infiltrationExcess[r][c] : 0;

  const CellResult res = SoilCell(b.parameters, b.state.SDmean - topographicOffset[r][c], input[r][c], in, s,
                                  method == kDelayedBaseflowMethod);
  if (res.capillaryFault) CapillaryFault(r, c, res, s, in.nFK);

  StoreCellState(r, c, s);
  input[r][c] = res.input;
  grids[kInterflow][r][c] = res.interflow;
  grids[kDirectFlow][r][c] = res.directRunoff;
  double& peak = grids[kPeakflow][r][c];
  peak = std::max(peak, res.directRunoff);

  AddCell(b.queue[ZoneOf(r, c, b)], res.directRunoff, w);
  if (slopeStabilityOn) {
    const SlopeGrids& g = slopeGrids;
    g.index[r][c] = SlopeStabilityIndex(g.depth[r][c], g.density[r][c], g.slope[r][c], g.friction[r][c],
                                        g.rootCohesion[r][c], g.soilCohesion[r][c], s.SD, in.porosity);
  }
  return {s.SD, res.interflow, res.drainage, res.delayedBaseflow, s.SUZ, s.SIF, s.SB};
}

void bodenmodellklasse::StoreCellState(int r, int c, const CellState& s) {
  soilStorage[r][c] = s.SB;
  grids[kDeficit][r][c] = s.SD;
  grids[kUnsaturatedZone][r][c] = s.SUZ;
  grids[kInterflowStorage][r][c] = s.SIF;
  grids[kInactiveMoisture][r][c] = s.SBia;
  grids[kInactiveCapacity][r][c] = s.nFKia;
  grids[kSaturatedShare][r][c] = s.SSP;
  grids[kSoilStorageOld][r][c] = s.SBold;
}

// Counted with their weight, without a value, in the subbasin's tables.
bodenmodellklasse::SubbasinRun::Added bodenmodellklasse::SaturatedCellAt(int r, int c, int i, double w) {
  if (infiltrationExcess) infiltrationExcess[r][c] = 0;
  grids[kDirectFlow][r][c] = grids[kPeakflow][r][c] = grids[kInterflow][r][c] = 0;
  CellState s;
  SaturatedCell(s);
  StoreCellState(r, c, s);
  if (slopeStabilityOn) slopeGrids.index[r][c] = 0;
  AddCell(Basin(i).queue[ZoneOf(r, c, Basin(i))], 0, w);
  return {0, 0, 0, 0, s.SUZ, s.SIF, s.SB};
}

void bodenmodellklasse::CapillaryFault(int r, int c, const CellResult& res, const CellState& s, double nFK) {
  *diag << "FATAL: Fehler bei Kapillarflow in Zelle " << r << "," << c << "dump: SSPneu = " << res.newSaturatedShare
        << ", kapillarflow = " << res.capillaryFlow << " \n"
        << "      SSP[" << r << "][" << c << "] = " << s.SSP << ", nFK[" << r << "][" << c << "] = " << nFK << "\n"
        << "      SB[" << r << "][" << c << "]  = " << s.SB << ", SD[" << r << "][" << c << "] = " << s.SD << "\n"
        << "[end-entry]";
  AppendToModelLog(*diag,
                   Printf("\nFehler bei Kapillarflow in Zelle %d, %d\n", r, c) +
                       Printf("dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = "
                              "%lf\n      SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
                              res.newSaturatedShare, res.capillaryFlow, r, c, s.SSP, r, c, nFK, r, c, s.SB, r, c,
                              s.SD),
                   "FATAL: error opening log file modell.log");
  throw kCapillaryFlowError;
}

void bodenmodellklasse::EndSubbasins() {
  const double dt = timeStep;
  const bool delayed = method == kDelayedBaseflowMethod;
  for (int i = 1; i <= soilZones.count; ++i) {
    Subbasin& b = Basin(i);
    const auto k = static_cast<std::size_t>(i);
    SubbasinMeans means;
    // Every table holds the same cells with the same weights.
    means.weighted = zoneSumSD[k].cellWeightSum > 0;
    if (!ReleasedRunoff(b.queue, means.QDin)) means.QDin = b.state.QDin;
    if (means.weighted) {
      means.QI = Mean(zoneSumQI[k]);
      means.QSUZ = Mean(soilZones.records[k]);
      means.SD = Mean(zoneSumSD[k]);
      means.QBBin = Mean(zoneSumQBB[k]);
    }
    Qg[0][i] = SubbasinStep(b.parameters, b.QB0, means, dt, delayed, b.glacier, Qg[0][i], b.state);
  }
  MoveDeficitsToTheUpdatedMean();
}

// The deficit grid ends the step with the updated mean deficit of its subbasin: a run continued
// from it derives the mean the next step starts from, and the grid agrees with the subbasin's mean
// deficit. The saturated cells keep their deficit of 0, the others move so that the weighted mean
// of all moves by the update.
void bodenmodellklasse::MoveDeficitsToTheUpdatedMean() {
  std::vector<double>& shift = deficitShift;
  shift.assign(subbasins.size(), 0.0);
  for (std::size_t i = 1; i < subbasins.size(); ++i) {
    const double all = zoneSumSD[i].cellWeightSum, open = all - saturatedWeight[i];
    if (all > 0 && open > 0)
      shift[i] = (subbasins[i].state.SDmean - subbasins[i].state.cellMeanDeficit) * all / open;
  }
  double** SD = grids[kDeficit].data();
  ForEachModelCell([&](int r, int c, int i) {
    if (i != 0 && !IsSaturatedCell(r, c)) SD[r][c] += shift[static_cast<std::size_t>(i)];
  });
}

// ---------------------------------------------------------------- statistics

void bodenmodellklasse::AddSubbasinValues(Statistic which, double (*value)(const Subbasin&, double Qg)) {
  zonalstatistic* table = statistics[which].table.get();
  if (!table || !table->IsActive()) return;
  table->ResetZones();
  for (int i = 1; i <= soilZones.count; ++i) {
    zonerecord& z = soilZones.records[static_cast<std::size_t>(i)];
    z.weightSum += 1;
    z.cellWeightSum += 1;
    z.valueSum += value(Basin(i), Qg[0][i]);
  }
  table->FinishStep(CurrentDate(), 1);
}

void bodenmodellklasse::BeginCellStatistics() {
  for (std::size_t k = 0; k < cellStatistics.size(); ++k) {
    CellStatistic& s = cellStatistics[k];
    zonalstatistic* table = statistics[kCellStatistics[k]].table.get();
    s.table = table && table->IsActive() ? table : nullptr;
    if (s.table) ZeroSums(s.sums);
  }
}

// The statistics share the soil model's zone records: they take the sums
// of the cell loop once the records of the step's means are used.
void bodenmodellklasse::FinishCellStatistic(const CellStatistic& s) {
  if (!s.table) return;
  s.table->ResetZones();
  for (int i = 1; i <= soilZones.count; ++i) {
    const zonerecord& sum = s.sums[static_cast<std::size_t>(i)];
    zonerecord& z = s.table->Zone(i);
    z.weightSum = sum.weightSum;
    z.valueSum = sum.valueSum;
    z.cellWeightSum = sum.cellWeightSum;
  }
  s.table->FinishStep(CurrentDate(), 1);
}

void bodenmodellklasse::WriteStatistics() {
  AddSubbasinValues(kStatQD, [](const Subbasin& b, double) { return b.state.QD; });
  AddSubbasinValues(kStatQI, [](const Subbasin& b, double) { return b.state.QI + b.state.QB + b.state.QBB; });
  AddSubbasinValues(kStatQB, [](const Subbasin& b, double) { return b.state.QB + b.state.QBB; });
  AddSubbasinValues(kStatQBB, [](const Subbasin& b, double) { return b.state.QBB; });
  AddSubbasinValues(kStatQg, [](const Subbasin&, double qg) { return qg; });
  FinishCellStatistic(cellStatistics[0]);
  FinishCellStatistic(cellStatistics[1]);
  AddSubbasinValues(kStatSD, [](const Subbasin& b, double) { return b.state.SDmean; });
  FinishCellStatistic(cellStatistics[2]);
}
