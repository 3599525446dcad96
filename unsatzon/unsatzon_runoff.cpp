// Runoff concentration of the soil model: the flow-time zones of the
// subbasins (built once), the queues through which direct runoff and
// interflow travel to the outlet, the single linear storages behind them and
// the subbasin means of baseflow, summed into the total runoff Qg that the
// discharge routing reads; the step's statistics and soil grids.
//
// Reads "flow_times" (s, optional; overwritten with the zone numbers) and
// "RelCellArea" (cell weights, optional). Fills `QD`, `QI`, `QDd`, `QIi`,
// `QBb` and `Qg` (water complete on process 0) and the zone records of the
// statistics of direct discharge, interflow, base flow and total runoff.
//
// Water is conserved: every mm of direct runoff and interflow that the
// sub-steps put into a queue reaches record 1 after its flow time and leaves
// the linear storage over the following steps (outflow
// c * previous + (1 - c) * inflow, content c / (1 - c) * outflow).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "app/stepprofile.h"
#include "config/tracer.h"
#include "grids/cellorder.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

namespace {

// The flux grids of a sub-step whose output is the step's sum. The states,
// "number_of_substeps" (the last sub-step's count) and a baseflow given from
// outside the column (a state a continued run reads) are written as they are.
constexpr const char* kSummedGrids[] = {
    "groundwater_recharge", "macropore_infiltration", "Capillar_Uprise", "Percolation", "infiltration_excess",
    "directflow",           "interflow",              "baseflow",        "river_infiltration", "river_exfiltration",
    "drainage_flow"};

}  // namespace

// Every process takes part: the first cell in row order over all processes
// whose flow time asks for more zones than a queue holds ends the set-up on
// every process, named by process 0.
void unsatzonmodellklasse::RefuseTooLongFlowTimes(int row, int column, double seconds) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const double rowLength = static_cast<double>(domain.ncols) + 1;
  // The negated row-major position, so that the maximum is the first cell.
  double where = row > 0 ? -(row * rowLength + column) : kNone;
  parallel::AllReduceMaxDoubles(&where, 1);
  if (where == kNone) return;
  const double position = -where;
  double value = row > 0 && row * rowLength + column == position ? seconds : kNone;
  parallel::AllReduceMaxDoubles(&value, 1);
  const auto r = static_cast<int>(position / rowLength);
  const auto c = static_cast<int>(position - r * rowLength);
  zonequeue::RefuseFlowTime(*diag, EntryFileName(FindGrid("flow_times", false)), r, c, value, timeStep);
}

void unsatzonmodellklasse::BuildFlowTimeZones() {
  *diag << "looking for longest flow travel time" << "[end-entry]";
  maxzeit.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 0);
  flowTimeZones = inputs.flowTimes;
  const auto ownCells = [&](auto&& visit) {
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c)
        if (IsValidCell(r, c)) visit(r, c, zoneTable.zoneIndex[static_cast<int>(zoneGrid[r][c])]);
  };
  if (!flowTimeZones) {
    for (int i = 1; i <= zoneTable.zoneCount; ++i) maxzeit[static_cast<std::size_t>(i)] = 1;
  } else {
    // The first own cell (in row order) whose flow time asks for too many zones.
    int tooLongRow = 0, tooLongColumn = 0;
    double tooLongSeconds = 0;
    ownCells([&](int r, int c, int z) {
      bool invalid = false;  // a missing or negative flow time joins zone 1
      const double seconds = flowTimeZones[r][c];
      const int k = zonequeue::FlowTimeZone(seconds, timeStep, domain.nodata, invalid);
      if (k > zonequeue::kMaxFlowTimeZones) {
        if (tooLongRow == 0) std::tie(tooLongRow, tooLongColumn, tooLongSeconds) = std::tuple(r, c, seconds);
        return;
      }
      flowTimeZones[r][c] = k;
      maxzeit[static_cast<std::size_t>(z)] = std::max(maxzeit[static_cast<std::size_t>(z)], k);
    });
    RefuseTooLongFlowTimes(tooLongRow, tooLongColumn, tooLongSeconds);
  }
  parallel::Barrier();
  for (int i = 1; i <= zoneTable.zoneCount; ++i)
    maxzeit[static_cast<std::size_t>(i)] = parallel::AllReduceMaxInt(maxzeit[static_cast<std::size_t>(i)]);
  parallel::Barrier();
  *diag << "done and reduced to rank 0" << "[end-entry]";
  zoneFZT_QD.Allocate(tracerCount, maxzeit);
  zoneFZT_QI.Allocate(tracerCount, maxzeit);

  const std::string logName = "modell_" + std::to_string(0) + ".log";
  if (!flowTimeZones) {
    for (int t = 0; t <= tracerCount; ++t)
      for (int i = 1; i <= zoneTable.zoneCount; ++i) zoneFZT_QD.Of(t, i)[1].share = zoneFZT_QI.Of(t, i)[1].share = 1.0;
    if (domain.mpiRank == 0) {
      if (std::FILE* f = safeopen::OpenStream(logName, "a").release()) {
        std::fputs("flow time distribution will not be calculated since no flow time grid was provided\n", f);
        std::fclose(f);
      } else {
        *diag << "WARNING: log file " << logName << " could not be opened" << "[end-entry]";
      }
    }
    return;
  }

  // The weights of the zones, summed in the cells' order onto process 0 and shared from there.
  const auto weights = [&](auto&& visit) {
    for (int i = 1; i <= zoneTable.zoneCount; ++i)
      cellorder::VisitZoneSums(zoneFZT_QD.Of(0, i), maxzeit[static_cast<std::size_t>(i)], visit);
  };
  cellorder::Sum(domain, weights, [&] {
    ownCells([&](int r, int c, int z) {
      const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
      zonerecord& d = zoneFZT_QD.Of(0, z)[static_cast<int>(flowTimeZones[r][c])];
      d.weightSum += w;
      d.cellWeightSum += w;
    });
  });
  // One "." per own row.
  *diag << std::string(static_cast<std::size_t>(std::max(0, domain.lastRow - domain.firstRow + 1)), '.') << "[end-entry]";
  parallel::Barrier();
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    zonerecord* d = zoneFZT_QD.Of(0, i);
    const int m = maxzeit[static_cast<std::size_t>(i)];
    MPIBcastZoneRecords(d, m);
    zonerecord* q = zoneFZT_QI.Of(0, i);
    for (int k = 0; k <= m; ++k) {
      d[k].valueSum = 0;
      q[k].weightSum = d[k].weightSum;
      q[k].cellWeightSum = d[k].cellWeightSum;
    }
  }
  parallel::Barrier();

  std::FILE* log = domain.mpiRank == 0 ? safeopen::OpenStream(logName, "a").release() : nullptr;
  if (domain.mpiRank == 0 && !log) *diag << "WARNING: error opening log-file " << logName << "[end-entry]";
  const auto print = [&](const char* format, auto... v) {
    if (log) std::fprintf(log, format, v...);
  };
  if (log) std::fputs("flow time distribution:\n", log);
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    const int m = maxzeit[static_cast<std::size_t>(i)];
    const int code = static_cast<int>(zoneTable.zones[i].code);
    print("TG\t%4d\t(%3d\tZonen):", code, m);
    zonerecord* d = zoneFZT_QD.Of(0, i);
    double total = 0;
    for (int k = 1; k <= m; ++k) total += d[k].weightSum;
    if (m < 1 || total == 0.0) {
      if (log) std::fclose(log);
      *diag << "FATAL: all cells in " << EntryFileName(FindGrid("flow_times", false)) << ", subbasin " << code
            << " are NODATA!" << "[end-entry]";
      throw kFlowTimesEmpty;
    }
    for (int k = 1; k <= m; ++k) {
      const double share = d[k].weightSum / total;
      for (int t = 0; t <= tracerCount; ++t)
        for (FlowTimeQueues* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
          queues->Of(t, i)[k].share = share;
          queues->Of(t, i)[k].code = k;
        }
      print("\t%5.3f", share);
      if (d[1].share <= 0.0) {
        if (log) std::fclose(log);
        *diag << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << i << " has no cells!"
              << "[end-entry]";
        throw kFirstFlowZoneEmpty;
      }
      d[k].weightSum = 0;
    }
    if (log) std::fputc('\n', log);
  }
  if (log) std::fclose(log);
  // Record k starts with the weights of zones k..maxzeit. Every process holds
  // the weights of the whole subbasin now, but the queues are process 0's:
  // the sub-steps pass them from there through the processes in the cells'
  // order, so the weights stay there only and count once.
  for (int i = 1; i <= zoneTable.zoneCount; ++i)
    for (FlowTimeQueues* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
      zonerecord* q = queues->Of(0, i);
      const int m = maxzeit[static_cast<std::size_t>(i)];
      if (domain.mpiRank != 0) {
        for (int k = 0; k <= m; ++k) q[k].weightSum = q[k].cellWeightSum = 0.0;
        continue;
      }
      zonequeue::AccumulateFromTheTop(q, m);
    }
}

// Every record of the flow-time queues, the baseflow zone records and the
// tracers' baseflow records: the sums of a sub-step's cells that the runoff
// concentration reads on process 0.
void unsatzonmodellklasse::VisitRunoffSums(FunctionRef<void(double&)> visit) {
  for (int t = 0; t <= tracerCount; ++t)
    for (int i = 1; i <= zoneTable.zoneCount; ++i)
      for (FlowTimeQueues* queues : {&zoneFZT_QD, &zoneFZT_QI})
        cellorder::VisitZoneSums(queues->Of(t, i), maxzeit[static_cast<std::size_t>(i)], visit);
  cellorder::VisitZoneSums(statistics[kStatisticQB].zoneArray, zoneTable.zoneCount, visit);
  for (int t = 1; t <= tracerCount; ++t)
    cellorder::VisitZoneSums(soilTracers[static_cast<std::size_t>(t)].zones.data(), zoneTable.zoneCount, visit);
}

double unsatzonmodellklasse::WeightlessRecord(int i, const char* what) {
  unsigned char& warned = noWeightWarned[static_cast<std::size_t>(i)];
  if (!warned) {
    *diag << "WARNING: the " << what << " of subbasin " << zoneTable.zones[i].code << " in " << name
          << " comes from no cell with weight: it is taken as 0" << "[end-entry]";
    warned = 1;
  }
  return 0.0;
}

// The queues' record 1 through the linear storages, and the baseflow mean.
void unsatzonmodellklasse::ConcentrateSubbasin(int i) {
  const double share = zoneTable.zones[i].share;
  const auto concentrate = [&](FlowTimeQueues& queues, RunoffArray& in, RunoffArray& out, double k,
                               SoilStatistic statistic, const char* what) {
    const zonerecord& r = queues.Of(0, i)[1];
    in(0, i) = r.cellWeightSum > 0.0 ? r.valueSum / r.cellWeightSum : WeightlessRecord(i, what);
    for (int t = 1; t <= tracerCount; ++t) in(t, i) = RecordMean(queues.Of(t, i)[1]);
    const double c = surfaceRoutingActive ? 0.0 : RecessionFactor(timeStep, k);
    const double E = in(0, i), G = out(0, i);
    const double H = StorageOutflow(E, G, c);
    for (int t = 1; t <= tracerCount; ++t) out(t, i) = StorageConcentration(E, in(t, i), G, out(t, i), c, H);
    out(0, i) = H;
    zonerecord& z = statistics[statistic].zoneArray[i];
    z.weightSum = z.cellWeightSum = share;
    z.valueSum = share * H;
  };
  concentrate(zoneFZT_QD, QD, QDd, kelsqd[static_cast<std::size_t>(i)], kStatisticQD, "direct runoff");
  zonerecord& b = statistics[kStatisticQB].zoneArray[i];
  QBb(0, i) = std::max(0.0, b.cellWeightSum > 0.0 ? b.valueSum / b.cellWeightSum : WeightlessRecord(i, "baseflow"));
  b.weightSum = b.cellWeightSum = share;
  b.valueSum = share * QBb(0, i);
  concentrate(zoneFZT_QI, QI, QIi, kelsqi[static_cast<std::size_t>(i)], kStatisticQI, "interflow");
  double V = QDd(0, i) + QIi(0, i) + QBb(0, i);
  if (!GlacierSubbasins.empty() && GlacierSubbasins[static_cast<std::size_t>(i)].hasGlacier) V += Qg(0, i);
  Qg(0, i) = V;
  zonerecord& g = statistics[kStatisticQg].zoneArray[i];
  g.weightSum = g.cellWeightSum = share;
  g.valueSum = share * V;
}

void unsatzonmodellklasse::ConcentrateTracers() {
  for (int t = 1; t <= tracerCount; ++t) {
    SoilTracer& tr = soilTracers[static_cast<std::size_t>(t)];
    const bool evaporating = tracers[t].evaporating != 0;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
      for (int c = 1; c <= domain.ncols; ++c) {
        if (!IsValidCell(r, c)) continue;
        const double amount = tr.stack[r][c][1];
        const double theta = StackOf(kTheta)[r][c][1];
        const double thickness = SoilOf(r, c).thickness[1];
        tr.stackGrid[r][c] = evaporating ? amount : theta > 0.0001 ? amount / (theta * 1000.0 * thickness) : 99999;
      }
    OutputStack(tr.stackIndex, 0);
    // The baseflow concentrations were summed onto process 0 with the water.
    if (domain.mpiRank == 0)
      for (int j = 1; j <= zoneTable.zoneCount; ++j) {
        zonerecord& z = tr.zones[static_cast<std::size_t>(j)];
        QBb(t, j) = RecordMean(z);
        const double S = QDd(0, j) + QIi(0, j) + QBb(0, j);
        Qg(t, j) = S > 0.0 ? (QDd(0, j) * QDd(t, j) + QBb(0, j) * QBb(t, j) + QIi(0, j) * QIi(t, j)) / S : 0.0;
        z.weightSum = z.cellWeightSum = 1.0;
        z.valueSum = Qg(t, j);
      }
    tr.statistic->FinishStep(CurrentDate(), 0);
  }
}

void unsatzonmodellklasse::FinishStatistics() {
  const auto finish = [&](SoilStatistic s, bool reduce) {
    if (statistics[s].statistic)
      statistics[s].statistic->FinishStep(CurrentDate(), reduce ? 1 : 0);
  };
  finish(kStatisticGwStand, true);
  finish(kStatisticRecharge, true);
  finish(kStatisticInfilt, true);
  finish(kStatisticMacro, true);
  if (method == kDynamicSubStep) finish(kStatisticSubsteps, true);
  finish(kStatisticSB1, true);
  finish(kStatisticSB2, true);
  if (glacierizedCellsOld) finish(kStatisticImmobilised, true);
  finish(kStatisticRoot, true);
  finish(kStatisticInfex, true);
  finish(kStatisticQD, false);
  finish(kStatisticQI, false);
  finish(kStatisticQB, false);
  if (groundwaterFlowActive) {
    finish(kStatisticGwIn, true);
    finish(kStatisticGwEx, true);
  }
  finish(kStatisticQg, false);
  if (settings.drainageParameter == 1) finish(kStatisticDrainage, true);
  if (settings.pondParameter == 1) finish(kStatisticPonding, true);
  if (heat.heatSwitch > 0 && heat.method > 0) finish(kStatisticThawDepth, true);
}

void unsatzonmodellklasse::AddStepSums() {
  if (!subStepPending || subStepCount <= 1) return;
  subStepPending = false;
  if (!stepSumsMade) {
    stepSumsMade = true;
    for (const char* name : kSummedGrids) {
      const int i = FindGrid(name, false);
      if (i == 0 || !TableEntryHasOutput(i)) continue;
      const auto [firstRow, lastRow] = TableRows(i);
      const int first = static_cast<int>(std::max<std::int64_t>(firstRow, 1));
      const int last = lastRow >= first ? static_cast<int>(lastRow) : domain.lastRow;
      stepSums.push_back({i, matrix(first, last, 1, domain.ncols, domain.nrows)});
    }
  }
  for (StepSum& s : stepSums) {
    const takengrids::GridView grid = TableGrid(s.index);
    Matrix& sum = s.sum;
    if (!stepSumStarted) {
      // The first sub-step's grid whole, outside the own cells too.
      for (int r = sum.firstRow(); r <= sum.lastRow(); ++r) std::copy(grid[r] + 1, grid[r] + domain.ncols + 1, sum[r] + 1);
      continue;
    }
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
      const auto [first, last] = domain.ValidColumnRange(r);
      for (int c = first; c <= last; ++c)
        if (IsValidCell(r, c)) sum[r][c] += grid[r][c];
    }
  }
  stepSumStarted = true;
}

// A grid of the step: its sum over the sub-steps where one is kept.
void unsatzonmodellklasse::OutputStepGrid(int index) {
  const bool givenBaseflow = (groundwaterFlowActive || externalGroundwaterTable) && index == FindGrid("baseflow", false);
  const auto summed = std::find_if(stepSums.begin(), stepSums.end(), [&](const StepSum& s) { return s.index == index; });
  if (summed == stepSums.end() || !stepSumStarted || givenBaseflow) {
    OutputGrid(index, 1, 0);
    return;
  }
  // The output works on the entry's grid: the sum stands in for it while written.
  OutputGridValues(index, summed->sum.data(), 1, 0);
}

void unsatzonmodellklasse::WriteStepGrids() {
  // The stacks' entries hold no grid: the search goes on past them.
  const auto grid = [&](const char* name) {
    if (const int i = FindGrid(name, true)) OutputStepGrid(i);
  };
  const auto stack = [&](const char* name) {
    if (const int i = FindGrid(name, true)) OutputStack(i, 0);
  };
  grid("SB_1_grid");
  grid("SB_2_grid");
  grid("ROOTgrid");
  for (const char* s : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stack(s);
  for (const char* g : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration"})
    grid(g);
  if (method == kDynamicSubStep) grid("number_of_substeps");
  for (const char* g : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                        "infiltration_saturation", "directflow", "interflow", "baseflow"})
    grid(g);
  if (groundwaterFlowActive) {
    grid("river_infiltration");
    grid("river_exfiltration");
  }
  if (settings.pondParameter == 1) grid("ponding_storage");
  if (settings.drainageParameter == 1) grid("drainage_flow");
  if (heat.heatSwitch > 0 && heat.method > 0) {
    stack("Soil_Temperature_Stack");
    grid("ThawDepthTMod");
  }
  if (layeredSnowSwitch > 0) {
    grid(kUpperSnowIndexName);
    for (int s = 0; s < kSnowStackCount; ++s)
      if (s != kSnowTemperature || heat.method > 0) stack(kSnowStackNames[s]);
  }
}

void unsatzonmodellklasse::RunoffConcentration(const Date&) {
  if (moduleSwitch == 0) return;
  if (domain.mpiRank == 0)
    for (int i = 1; i <= zoneTable.zoneCount; ++i) ConcentrateSubbasin(i);
  FinishStatistics();
  AddStepSums();
  WriteStepGrids();
  ConcentrateTracers();
}

void unsatzonmodellklasse::EndStep(const Date& date) {
  CalcFillablePoreVolume();
  {
    const stepprofile::Scope scope(kRunoffConcentrationPart);
    RunoffConcentration(date);
  }
  // This model's flag decides whether the floating-point handler marks the
  // next signal: it is cleared every step.
  ReportFPEOfStep(date);
}
