// The routing model's step and its initial routing: the inputs of the step,
// every routing subbasin in description order, the irrigation passed
// downstream, the comparison with observed discharge (goodness-of-fit sums
// for the time shifts -10..+10) and the statistics; at set-up the links of
// the internal inflows and the passes that fill the channels.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "app/diagstrm.h"
#include "app/progressline.h"
#include "app/errorcodes.h"
#include "app/units.h"
#include "routing/abfluss.h"

namespace {

// Carries the discharge of a step from the runoff Qg through flowInputs, the shared array that the
// routing subbasins work on one after the other, to the fit sums and the statistics. InitRouting
// has to run before the first step: it sizes the unit factors, hands the subbasins pointers to the
// shared arrays, links inflows with abstractions and, when storageReadCode is 0, repeats the
// starting discharges to fill the channels. In RouteStep the irrigation demand is settled before
// the routing and passed downstream after it, because that needs the routed flows. The observed
// window moves on one row a step, in pace with its reader.
constexpr int kNoObservedFile = 10;
constexpr int kCurrentRow = 10;
constexpr int kLastRow = 20;
using units::kCenturyOffset;
using units::kTwoDigitYearLimit;
using units::kM3sPerMmKm2PerMinute;

// Keeps running sums, so the fit can be worked out at the end without storing the series. A pair
// of 5 simulated and 3 observed adds 2 and 4 to the difference sums and 3 and 9 to the observed
// sums. For the logarithmic fit the caller passes the logarithms.
void AddFit(fitsumrecord& r, double simulated, double observed) {
  const double d = simulated - observed;
  r.pairs += 1;
  r.sumDifference += d;
  r.sumSquaredDifference += d * d;
  r.observations += 1;
  r.sumObserved += observed;
  r.sumSquaredObserved += observed * observed;
}

}  // namespace

// ---------------------------------------------------------------- units

void abflussmodellklasse::ComputeUnitFactors() {
  // With any output unit but 1 both factors stay 1.0 and values remain depths. Index 0 is unused,
  // as subbasins count from 1.
  rateFactor.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 1.0);
  observedDepthFactor.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 1.0);
  if (outputUnit != 1) return;
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    // The subbasin's reference area: its (catchment) share of the basin over
    // the area factor of its routing subbasin.
    const double area = abfrel[0][i] * abfrel[0][0] / abfrel[1][i];
    // Turns mm per step into m^3/s: 1 mm on 6 km2 in 60 minutes is 6000 m^3 in 3600 s, about 1.67
    // m^3/s.
    rateFactor[i] = area * kM3sPerMmKm2PerMinute / timeStep;
    // The inverse, from m^3/s to depth; an area of 0 gives 0 instead of a division by zero.
    observedDepthFactor[i] = rateFactor[i] > 0 ? 1.0 / rateFactor[i] : 0.0;
  }
}

int abflussmodellklasse::SetOutputUnit(int unit) {
  if (moduleSwitch <= 0) return 0;
  outputUnit = unit;
  // Empty factors mean that InitRouting has not run yet; it will then compute them with the unit
  // just stored.
  if (!rateFactor.empty()) ComputeUnitFactors();
  return 1;
}

// ---------------------------------------------------------------- initial routing

void abflussmodellklasse::LinkInternalInflows() {
  const char* head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  for (int a = 1; a <= nRoutings; ++a) {
    routingclass& A = *routings[a];
    for (int w = 1; w <= A.nZL; ++w) {
      if (A.zlMode[w] != kInflowIntern) continue;
      const int z = A.zlCode[w];
      bool matched = false;
      for (int b = 1; b <= nRoutings; ++b) {
        routingclass& B = *routings[b];
        // The search goes on after a match, so that a second internal abstraction with the same
        // code is found and rejected.
        for (int k = 1; k <= B.nAL; ++k) {
          AL_class& al = B.abstractions[k];
          if (!al.IsInternal() || al.alCode != z) continue;
          if (matched) {
            *diag << head << "in routing description " << b << " for TG " << B.tgCode << ":\n" << "Inflow " << z
                  << " is already connected to an internal abstraction.\n"
                  << "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"
                  << "[end-entry]";
            throw kInflowTwoAbstractions;
          }
          if (A.tgCode == B.tgCode) {
            *diag << head << "Abstraction AL " << al.alCode << " from routing description " << b << " and inflow ZL "
                  << z << " are both defined for the same routing-subbasin TG " << B.tgCode << ".\n"
                  << "this is not allowed\n" << "[end-entry]";
            throw kAbstractionSameSubbasin;
          }
          // The control point is the first channel's subbasin; 0 stands for none and switches the
          // TargetCap limit off in the rule look-ups.
          const int firstTributary = A.nOL + A.nTrib > 0 ? SubbasinIndex(A.channelCode[1]) : 0;
          al.SetLink(SubbasinIndex(A.tgCode), firstTributary, A.area, A.areaFactor, A.area);
          // Has to follow SetLink, as the check returns at once for an abstraction without link or
          // control point.
          al.WarnAboutControlPoint();
          matched = true;
        }
      }
      if (!matched) {
        *diag << head << "in routing description " << a << " for TG " << A.tgCode << ":\n" << "Internal Inflow ZL "
              << z << " has no conenction to an internal abstraction.\n" << "this is not allowed\n" << "[end-entry]";
        throw kInflowWithoutAbstraction;
      }
    }
  }
  // The loop above starts from the inflows and cannot notice an abstraction that no inflow names;
  // this one catches those.
  for (int b = 1; b <= nRoutings; ++b) {
    routingclass& B = *routings[b];
    for (int k = 1; k <= B.nAL; ++k) {
      const AL_class& al = B.abstractions[k];
      if (!al.IsInternal() || al.IsLinked()) continue;
      *diag << head << "in routing description " << b << " for TG " << B.tgCode << ":\n"
            << "Internal abstraction AL " << al.alCode << " is not connected to any internal inflow.\n"
            << "[end-entry]";
      throw kAbstractionWithoutInflow;
    }
  }
}

// Adds up the longest channel time of each routing subbasin, as if all lay in one chain, and
// rounds up to whole steps. 5 hours at a step of 120 minutes give 2.5, so 3 passes; the least is
// 1.
int abflussmodellklasse::InitialPassCount() const {
  double hours = 0;
  for (int r = 1; r <= nRoutings; ++r) {
    const routingclass& sub = *routings[r];
    double longest = 0;
    for (int m = 1; m <= sub.ChannelCount(); ++m) longest = std::max(longest, std::trunc(sub.wqtab[m].t[1]));
    hours += longest;
  }
  return std::max(1, static_cast<int>(std::ceil(hours * 60 / timeStep)));
}

// Each sub-interval gets the full value of the step, not a share of it: an input of 8 with 4
// sub-intervals is stored as 8 four times.
void abflussmodellklasse::CopyInputsToSubIntervals() {
  for (int t = 0; t <= tracerCount; ++t)
    for (int k = 1; k <= subIntervals; ++k)
      for (int j = 1; j <= FlowCount(); ++j) subFlow[t][k][j] = flowInputs[t][j];
}

void abflussmodellklasse::InitRouting() {
  if (moduleSwitch <= 0) return;
  for (int t = 0; t <= tracerCount; ++t) {
    for (int i = 1; i <= zoneTable.zoneCount; ++i) flowInputs[t][i] = Qg[t][i];
    for (int j = zoneTable.zoneCount + 1; j <= FlowCount(); ++j) flowInputs[t][j] = 0;
  }
  // Comes before the link below, which takes the address of observedDepthFactor's data; the vector
  // must have its size by then.
  ComputeUnitFactors();
  const observedlink link{observedWindow.data(), observedColumn.data(), observedDepthFactor.data()};
  for (int r = 1; r <= nRoutings; ++r) routings[r]->SetFlowInputs(flowInputs.data(), subFlow.data(), cascade, link);
  CopyInputsToSubIntervals();
  *diag << "checking connection of internal inflows and abstractions" << "[end-entry]";
  LinkInternalInflows();
  for (int r = 1; r <= nRoutings; ++r) routings[r]->InitChannelStorage();
  if (storageReadCode != 0) return;

  const int passes = InitialPassCount();
  ProgressLine progress(*diag);
  progress << "routing the initialization discharges (" << passes << " times)";
  // Routing changes flowInputs, so each pass saves the starting discharges and puts them back;
  // otherwise the next pass would route the results of the last one.
  Matrix saved = matrix(0, tracerCount, 0, FlowCount(), 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (int t = 0; t <= tracerCount; ++t) std::copy(flowInputs[t] + 1, flowInputs[t] + 1 + FlowCount(), saved[t] + 1);
    CopyInputsToSubIntervals();
    for (int r = 1; r <= nRoutings; ++r) routings[r]->RouteTimeStep(Date{});
    progress.Dot();
    for (int t = 0; t <= tracerCount; ++t) std::copy(saved[t] + 1, saved[t] + 1 + FlowCount(), flowInputs[t] + 1);
  }
  progress.End();
}

// ---------------------------------------------------------------- the step

void abflussmodellklasse::RunTimeStep(const Date& date) {
  SetCurrentDate(date);
  // Every process takes part in the exchange of the lake cells; only process
  // 0 routes.
  const bool lakes = LakeCellsExchanged();
  if (lakes) GatherLakeCells();
  if (domain.mpiRank == 0 && moduleSwitch > 0) RouteStep(date);
  if (lakes) ScatterLakeCells();
}

void abflussmodellklasse::RouteStep(const Date& date) {
  if (!omp_in_parallel()) teilmodellklasse::RunTimeStep(date);

  // Works with the reservoir offers left by the step before, so it has to run before the routing
  // of this step.
  if (irrigationDemand) PrepareIrrigationDemand();
  for (int t = 0; t <= tracerCount; ++t)
    for (int i = 1; i <= zoneTable.zoneCount; ++i) flowInputs[t][i] = Qg[t][i];
  for (int r = 1; r <= nRoutings; ++r) routings[r]->ReadInflows(flowInputs.data(), date);
  // Only after ReadInflows, so that the sub-intervals also hold what it put into flowInputs.
  CopyInputsToSubIntervals();
  for (int r = 1; r <= nRoutings; ++r) {
    routings[r]->RouteTimeStep(date);
    if (riverTable) routings[r]->UpdateRiverTable();
  }
  if (irrigationDemand) PassIrrigationDownstream();
  CompareWithObserved(date);
  WriteStatistics(date);
  ReportFPEOfStep(date);
}

void abflussmodellklasse::PrepareIrrigationDemand() {
  for (int i = 1; i <= zoneTable.zoneCount; ++i) {
    for (int t = 0; t <= tracerCount; ++t) maxirrig[t][i] = 0;
    zonerecord& demand = irrigationDemand[i];
    // The mean over the subbasin's cell weights ("RelCellArea"), as the statistic takes it.
    demand.valueSum = demand.cellWeightSum > 0 ? demand.valueSum / demand.cellWeightSum : 0.0;
  }
  // The reservoirs' offer is taken off first: a demand of 4 with an offer of 1.5 leaves 2.5 for
  // the rivers, and an offer above the demand leaves 0.
  for (int i = 1; i <= zoneTable.zoneCount; ++i)
    irrigationDemand[i].valueSum = std::max(0.0, irrigationDemand[i].valueSum - maxirrigFromReservoirs[0][i]);
}

void abflussmodellklasse::PassIrrigationDownstream() {
  const std::vector<int>& order = routingTarget.tributaryOrder;
  const std::vector<int>& down = routingTarget.downstreamIndex;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const int l = order[k];
    if (l <= 0) continue;
    const zonerecord& dl = irrigationDemand[l];
    const double amount = routingTarget.routingIndex[l] > 0
                              ? std::max(0.0, dl.valueSum)
                              : std::max(0.0, irrigationWork[l] - flowInputs[0][l] * abfrel[0][l] / dl.share);
    // At most one step per subbasin: a network listed in a circle ends there.
    int o = down[l];
    // Depths refer to each subbasin's own area, so the amount is rescaled by the shares: 3 mm from
    // a share of 0.2 become 1 mm on a share of 0.6.
    for (int steps = 0; o > 0 && steps < zoneTable.zoneCount; ++steps, o = down[o])
      maxirrig[0][o] += dl.share * amount / irrigationDemand[o].share;
  }
}

void abflussmodellklasse::CompareWithObserved(const Date& date) {
  const int state = observedFile ? observedFile->state : timeseriesfile::kNotFound;
  if (state == timeseriesfile::kNotFound) return;
  if (observedState > kNoObservedFile - 1) {
    *diag << "INFO: observed runoff: actual date " << date.day << "." << date.month << "." << date.year << " "
          << date.hour << "h not found (end of discharge file at " << observedDate.day << "." << observedDate.month
          << "." << observedDate.year << ", " << observedDate.hour << "h)"
          << "[end-entry]";
    // The window keeps moving after the end of the file, because the routing subbasins were given
    // its address too; the new last row is filled with zeros and an empty date.
    ShiftObservedWindow();
    for (int c = 1; c <= nObservedColumns; ++c) observedWindow[kLastRow][c] = 0;
    observedRowDates[kLastRow] = {};
    return;
  }
  ++stepCount;
  const Date& row = observedRowDates[kCurrentRow];
  if (!observedDateWarned && row.year != 0 && row != date) {
    *diag << "WARNING: the observed discharge of " << row.day << "." << row.month << "." << row.year << " "
          << row.hour << "h in " << observedFileName << " is compared with the step of " << date.day << "."
          << date.month << "." << date.year << " " << date.hour
          << "h: the rows of the file do not follow the steps of the model (reported once)"
          << "[end-entry]";
    observedDateWarned = true;
  }
  double* observedValues = routedStatistic ? routedStatistic->ObservedValues() : nullptr;
  if (observedValues) {
    const std::vector<int>& columns = routedStatistic->ColumnZones();
    for (std::size_t p = 0; p < columns.size(); ++p) {
      const int c = observedColumn[static_cast<std::size_t>(columns[p])];
      // A subbasin without an observed column shows 0. The values start at index 1, the column
      // list at 0.
      observedValues[p + 1] = c > 0 ? observedWindow[kCurrentRow][c] : 0.0;
    }
  }
  // The first rsquareOffset compared steps are left out as warm-up: with an offset of 24 the sums
  // start at step 25.
  if (stepCount > rsquareOffset) {
    for (int i = 1; i <= zoneTable.zoneCount; ++i) {
      const int c = observedColumn[i];
      if (c <= 0) continue;
      const double s = flowInputs[0][i] * rateFactor[i];
      // Row j stands for the time shift j - 10: row 7 compares this step's discharge with the
      // observation three steps earlier.
      for (int j = 0; j <= kLastRow; ++j) {
        const double o = observedWindow[j][c];
        // Written as a negation so that NaN is skipped as well as 0 and negative values; the
        // logarithm below needs a positive value too.
        if (!(o > 0)) continue;
        AddFit(fitSumsLin[j][i], s, o);
        if (s > 0) AddFit(fitSumsLog[j][i], std::log(s), std::log(o));
      }
    }
  }
  // The order matters: the shift frees the last row, the reader's current row fills it, and only
  // then does the reader advance. Set-up left the reader one row behind the window's end, so no
  // row is skipped or read twice.
  ShiftObservedWindow();
  ReadObservedRow(kLastRow);
  observedFile->NextRow();
  if (observedFile->state == timeseriesfile::kPassedEnd) {
    *diag << "INFO: end of discharge file reached!" << "[end-entry]";
    ++observedState;
  } else {
    observedDate = observedFile->GetDate();
    if (observedDate.year < kTwoDigitYearLimit) observedDate.year += kCenturyOffset;
  }
}

// Goes upwards so that each row is copied before it is overwritten. The last row keeps its old
// content until the caller replaces it.
void abflussmodellklasse::ShiftObservedWindow() {
  for (int j = 0; j < kLastRow; ++j) {
    std::copy(observedWindow[j + 1] + 1, observedWindow[j + 1] + 1 + nObservedColumns, observedWindow[j] + 1);
    observedRowDates[j] = observedRowDates[j + 1];
  }
}

void abflussmodellklasse::WriteStatistics(const Date& date) {
  if (routedStatistic && routedStatistic->IsActive()) {
    // The zone records are added to, so without the reset the values of earlier steps would remain
    // in the sums. Each subbasin counts as one cell of weight 1, which makes its mean the value
    // itself.
    routedStatistic->ResetZones();
    for (int i = 1; i <= zoneTable.zoneCount; ++i) {
      zonerecord& z = statisticZones[i];
      z.weightSum += 1;
      z.cellWeightSum += 1;
      z.valueSum += flowInputs[0][i] * rateFactor[i];
    }
    routedStatistic->FinishRoutingStep(date);
  }
  for (int t = 1; t <= tracerCount && !tracerGrids.empty(); ++t) {
    tracergridentry& r = tracerGrids[t];
    if (!r.statistic) continue;
    r.statistic->ResetZones();
    for (int i = 1; i <= zoneTable.zoneCount; ++i) {
      r.zones[i].weightSum += 1;
      r.zones[i].cellWeightSum += 1;
      // Tracer values are taken as they are, without the rate factor that applies to the
      // discharge.
      r.zones[i].valueSum += flowInputs[t][i];
    }
    r.statistic->FinishStep(date, 0);
  }
}
