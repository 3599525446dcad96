// Flow-time zones of the surface routing: the queues per tracer and
// subbasin built from "flow_times", their shift at the start of a step and
// the drain of zone 1 through the linear storages into Qg at its end.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/safeopen.h"
#include "config/tracer.h"
#include "grids/cellorder.h"
#include "lateral/surfrout/surfrout.h"
#include "lateral/surfrout/surfzones.h"

namespace {
const char* const kProcessLog = "modell_0.log";
}  // namespace

// Writes on process 0 alone. A failed open costs only the text: a warning goes to diag and the
// caller goes on; warnAsOpening merely picks the wording of that warning.
void surfaceroutingclass::AppendToProcessLog(const std::string& text, bool warnAsOpening) {
  if (mpiRank != 0) return;
  CFile log = safeopen::OpenStream(kProcessLog, "a");
  if (!log) {
    if (warnAsOpening)
      *diag << "WARNING:warning: error opening log-file " << kProcessLog << "[end-entry]";
    else
      *diag << "WARNING: log-file " << kProcessLog << " could not be opened" << "[end-entry]";
    return;
  }
  std::fputs(text.c_str(), log);
}

// Works in passes that build on each other: the longest flow time per subbasin, the queues, the
// cell weights per zone, then the zone shares and start weights. Without a flow-time grid the last
// two are skipped.
void surfaceroutingclass::InitFlowTimeZones() {
  *diag << "looking for longest flow travel time" << "[end-entry]";
  const auto N = static_cast<std::size_t>(zoneCount);
  maxzeit.assign(N + 1, 0.0);
  cellsWithBadFlowTime = 0;
  const auto subbasinOf = [&](int r, int c) { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; };
  if (flowTimesGrid) {
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = RowStart(r); c <= RowEnd(r); ++c) {
        if (!IsValidOwnCell(r, c)) continue;
        const int s = subbasinOf(r, c);
        // The start value 0.0 keeps negative flow times out of the maximum, and a NaN loses the
        // comparison in std::max, so the old maximum stays.
        if (s >= 1) maxzeit[static_cast<std::size_t>(s)] = std::max(maxzeit[static_cast<std::size_t>(s)], flowTimesGrid[r][c]);
      }
  } else {
    std::fill(maxzeit.begin() + 1, maxzeit.end(), 1.0);
  }
  if (mpiSize > 1) {
    parallel::Barrier();
    // Until here each process knows only the maxima of its own cells. Queue lengths and the record
    // counts of the later broadcast have to agree between processes, so this comes before the
    // queues are sized.
    parallel::AllReduceMaxDoubles(maxzeit.data() + 1, zoneCount);
    parallel::Barrier();
    *diag << "done and reduced to rank 0" << "[end-entry]";
  } else {
    *diag << "done" << "[end-entry]";
  }

  // One queue per pair of tracer and subbasin, index 0 of the tracers being the water: 2 tracers
  // and 3 subbasins give 3 * 4 = 12 slots.
  const std::size_t slots = (static_cast<std::size_t>(tracerCount) + 1) * (N + 1);
  zoneQD.assign(slots, {});
  zoneQI.assign(slots, {});
  for (int t = 0; t <= tracerCount; ++t)
    for (int s = 1; s <= zoneCount; ++s) {
      // The extra record is zone 0, so a zone number is directly an index. The clamp to 0 leaves
      // even a subbasin without zones that one record.
      const auto m = static_cast<std::size_t>(std::max(ZoneCountOf(s), 0));
      zoneQD[Slot(t, s)].assign(m + 1, zonerecord{});
      zoneQI[Slot(t, s)].assign(m + 1, zonerecord{});
    }

  if (!flowTimesGrid) {
    for (int t = 0; t <= tracerCount; ++t)
      for (int s = 1; s <= zoneCount; ++s) QDZones(t, s)[1].share = QIZones(t, s)[1].share = 1.0;
    AppendToProcessLog("flow time distribution will not be calculated (no flow time grid provided)\n", false);
    return;
  }

  // The weights of the cells in the zones of their flow times, summed in the cells' order onto
  // process 0 and shared from there.
  std::vector<long> belowOne(N + 1, 0);
  std::string progress;
  // Only the direct-runoff queue of the water is summed; the interflow queue gets copies of its
  // weights after the broadcast.
  const auto weights = [&](auto&& visit) {
    for (int s = 1; s <= zoneCount; ++s) cellorder::VisitZoneSums(QDZones(0, s), ZoneCountOf(s), visit);
  };
  cellorder::Sum(domain, weights, [&] {
    for (int r = firstRow; r <= lastRow; ++r) {
      for (int c = RowStart(r); c <= RowEnd(r); ++c) {
        if (!IsValidOwnCell(r, c)) continue;
        const int s = subbasinOf(r, c);
        if (s < 1) continue;
        bool bad = false;
        // The fraction is cut off: 3.7 gives zone 3 and 0.4 gives zone 0, while a bad flow time
        // gives zone 1 and is counted.
        const int k = surfrout::ZoneOfFlowTime(flowTimesGrid[r][c], nodata, bad);
        if (bad) ++cellsWithBadFlowTime;
        if (k == 0) ++belowOne[static_cast<std::size_t>(s)];
        const double w = CellWeight(r, c);
        QDZones(0, s)[k].weightSum += w;
        QDZones(0, s)[k].cellWeightSum += w;
      }
      progress += ".";
    }
  });
  *diag << progress << "[end-entry]";
  if (cellsWithBadFlowTime > 0)
    *diag << "WARNING: " << cellsWithBadFlowTime
          << " valid cells have a negative or missing flow time in the flow-time grid; their runoff joins zone 1 of "
             "their subbasin"
          << "[end-entry]";

  if (mpiSize > 1) parallel::Barrier();
  for (int s = 1; s <= zoneCount; ++s) {
    zonerecord* qd = QDZones(0, s);
    zonerecord* qi = QIZones(0, s);
    const int m = ZoneCountOf(s);
    if (mpiSize > 1) MPIBcastZoneRecords(qd, m);
    for (int k = 0; k <= m; ++k) {
      qd[k].valueSum = 0;
      qi[k].weightSum = qd[k].weightSum;
      qi[k].cellWeightSum = qd[k].cellWeightSum;
    }
  }
  if (mpiSize > 1) parallel::Barrier();

  // Zone shares; in the log of process 0.
  std::string log = "Flow time distribution:\n";
  for (int s = 1; s <= zoneCount; ++s) {
    const int code = static_cast<int>(zones[s].code);
    const int m = ZoneCountOf(s);
    char line[64];
    std::snprintf(line, sizeof line, "TG\t%4d\t(%3d\tZonen):", code, m);
    log += line;
    // Zone 0 is left out, so the shares refer only to cells in zones 1 to m: weights 2, 3 and 5
    // give S = 10 and water shares 0.2, 0.3 and 0.5.
    double S = 0;
    for (int k = 1; k <= m; ++k) S += QDZones(0, s)[k].weightSum;
    // The form !(S > 0) refuses a NaN sum too, and it keeps the division by S below from a zero
    // divisor.
    if (m < 1 || !(S > 0)) {
      AppendToProcessLog(log + "\n", true);
      *diag << "FATAL: all cells in " << EntryFileName(FindOptionalGrid("flow_times")) << ", subbasin " << code
            << " are NODATA!" << "[end-entry]";
      throw kFlowTimesEmpty;
    }
    if (belowOne[static_cast<std::size_t>(s)] > 0)
      *diag << "WARNING: " << belowOne[static_cast<std::size_t>(s)] << " cells of subbasin " << code
            << " have flow times below 1; their runoff stays in zone 0 and leaves the balance" << "[end-entry]";
    for (int t = 0; t <= tracerCount; ++t)
      for (int k = 1; k <= m; ++k) {
        const double share = QDZones(0, s)[k].weightSum / S;
        for (zonerecord* q : {QDZones(t, s), QIZones(t, s)}) {
          q[k].share = share;
          q[k].code = k;
        }
        if (t != 0) continue;
        std::snprintf(line, sizeof line, "\t%5.3f", share);
        log += line;
        // Later zones may be empty and get share 0, but zone 1 has to hold cells, being the record
        // that EndTimeStep drains.
        if (k == 1 && !(share > 0)) {
          AppendToProcessLog(log + "\n", true);
          *diag << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << s << " has no cells!"
                << "[end-entry]";
          throw kFirstFlowZoneEmpty;
        }
        QDZones(0, s)[k].weightSum = 0;
      }
    log += "\n";
  }
  AppendToProcessLog(log, true);

  // Zone k starts with the weight of all cells of flow time k or more. Every
  // process holds the weights of the whole subbasin now, but the sums of a
  // sub-step start from those of process 0: only there do they stay.
  for (int s = 1; s <= zoneCount; ++s) {
    surfrout::KeepStartWeightsOnOneProcess(QDZones(0, s), ZoneCountOf(s), mpiRank == 0);
    surfrout::KeepStartWeightsOnOneProcess(QIZones(0, s), ZoneCountOf(s), mpiRank == 0);
  }
}

void surfaceroutingclass::BeginTimeStep(const Date& date) {
  teilmodellklasse::RunTimeStep(date);
  if (!moduleSwitch) return;
  surfaceWaterHandedToSoil = siltingUpActive;
  subStepsDone = 0;
  for (Statistic& s : stats)
    if (s.table) s.table->ResetZones();
  for (int t = 1; t <= tracerCount; ++t)
    if (auto& st = tracerGrids[static_cast<std::size_t>(t)].statistic) st->ResetZones();
  // Water and tracer queues have to shift in the same step, because EndTimeStep pairs their zone 1
  // records when it works out the concentrations.
  for (int t = 0; t <= tracerCount; ++t)
    for (int s = 1; s <= zoneCount; ++s) {
      surfrout::ShiftQueue(QDZones(t, s), ZoneCountOf(s));
      surfrout::ShiftQueue(QIZones(t, s), ZoneCountOf(s));
    }
}

// Drains on process 0 first, because the total runoff, its concentrations and the statistics all
// read the new outflows of the storages. The output calls stand outside that block and run on
// every process.
void surfaceroutingclass::EndTimeStep(const Date&) {
  if (!moduleSwitch) return;
  // Process 0 holds the queues' sums of every cell (EndOfSubStep).
  const auto setRecord = [](Statistic& st, int s, double value) {
    zonerecord& z = st.zones[static_cast<std::size_t>(s)];
    // Weight and value both carry the share, so valueSum / weightSum gives the value back: 4 with
    // share 0.25 is stored as 1 over 0.25.
    z.weightSum = z.cellWeightSum = z.share;
    z.valueSum = value * z.share;
  };
  if (mpiRank == 0) {
    for (int s = 1; s <= zoneCount; ++s) {
      if (ZoneCountOf(s) < 1) continue;
      // One linear storage each for direct runoff and interflow.
      const auto drain = [&](zonerecord* (surfaceroutingclass::*queue)(int, int), double** in, double** out,
                             double k) {
        const double a = surfrout::RetentionFactor(timeStep, k);
        in[0][s] = surfrout::RecordMean((this->*queue)(0, s)[1]);
        for (int t = 1; t <= tracerCount; ++t) in[t][s] = surfrout::RecordMean((this->*queue)(t, s)[1]);
        // O is held apart because StorageConcentration needs the previous outflow, still in
        // out[0][s], beside the new one. Storing O before the tracer loop would lose it.
        const double O = surfrout::StorageOutflow(in[0][s], out[0][s], a);
        for (int t = 1; t <= tracerCount; ++t)
          out[t][s] = surfrout::StorageConcentration(in[0][s], in[t][s], out[0][s], out[t][s], a, O);
        out[0][s] = O;
      };
      drain(&surfaceroutingclass::QDZones, QDin, QDd, kelsqd ? kelsqd[s] : 0.0);
      drain(&surfaceroutingclass::QIZones, QIin, QIi, kelsqi ? kelsqi[s] : 0.0);
      const double baseflow = QBb ? QBb[0][s] : 0.0;
      Qg[0][s] = QDd[0][s] + QIi[0][s] + baseflow;
      setRecord(stats[kStatQD], s, QDd[0][s]);
      setRecord(stats[kStatQI], s, QIi[0][s]);
      setRecord(stats[kStatQB], s, baseflow);
      setRecord(stats[kStatQG], s, Qg[0][s]);
    }
  }
  const Date date = CurrentDate();
  for (StatSlot slot : {kStatQD, kStatQI, kStatQG, kStatQB, kStatStorage})
    if (stats[slot].table) stats[slot].table->FinishStep(date, slot == kStatStorage ? 1 : 0);
  for (int t = 1; t <= tracerCount; ++t) {
    tracergridentry& tg = tracerGrids[static_cast<std::size_t>(t)];
    for (int s = 1; s <= zoneCount; ++s) {
      const double B = QBb ? QBb[0][s] : 0.0, cB = QBb ? QBb[t][s] : 0.0;
      // With B = 2 at 10, D = 6 at 2 and no interflow the result is (20 + 12) / 8 = 4. A missing
      // baseflow table enters as 0 and drops out of the mean.
      Qg[t][s] = surfrout::TotalRunoffConcentration(B, cB, QIi[0][s], QIi[t][s], QDd[0][s], QDd[t][s]);
      zonerecord& z = tg.zones[static_cast<std::size_t>(s)];
      z.valueSum = Qg[t][s];
      z.weightSum = z.cellWeightSum = 1;
    }
    if (tg.statistic) tg.statistic->FinishStep(date, 0);
    if (concInputGridIndex[static_cast<std::size_t>(t)] > 0) OutputGrid(concInputGridIndex[static_cast<std::size_t>(t)], 1, 0);
  }
  for (GridSlot slot : {kVelocity, kFluxes}) {
    OutputGrid(gridIndex[slot], 1, 0);
    OutputStack(gridIndex[slot], 0);
  }
  ReportFPEOfStep(date);
}
