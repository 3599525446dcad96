// The soil model's time step: its begin (date, progress line, initial soil
// temperatures, the shift of the flow-time queues, the reset of the
// statistics), each sub-step (the river table around the column solve, the
// HRU copy, and the statistics pass that books every own cell's sub-step
// into the statistics and the flow-time queues) and the flush of the
// statistics.
//
// Reads the sub-step grids the column solve wrote ("SB_1_grid", "SB_2_grid",
// "ROOTgrid", "infiltration_excess", "groundwater_recharge",
// "macropore_infiltration", "number_of_substeps", "total_infiltration",
// "groundwater_distance", "baseflow", "river_infiltration",
// "river_exfiltration", "ponding_storage", "drainage_flow", "directflow",
// "interflow", "ThawDepthTMod"), "GlacierizedCells", "GlacierizedCellsOld",
// "RelCellArea" (weights), the
// tracer concentration grids and stacks; with heat "temperature" and
// "T_Lower_Boundary_Condition" for the initial soil temperatures.
#include <algorithm>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/parallel.h"
#include "app/parloop.h"
#include "app/statebounds.h"
#include "config/tracer.h"
#include "grids/cellorder.h"
#include "unsatzon/unsatzon.h"

using namespace unsatzon;

void unsatzonmodellklasse::BeginTimeStep(const Date& date) {
  if (moduleSwitch == 0) return;
  SetCurrentDate(date);
  WriteProgressLine(name, date, optionTag);
  snowReleaseDue = true;
  stepSumStarted = subStepPending = false;
  subStepsDone = 0;
  if (heat.heatSwitch != 0 && initialSoilTemperaturesDue) {
    InitSoilTemperatures();
    initialSoilTemperaturesDue = false;
  }
  if (heat.heatSwitch != 0 && layeredSnowSwitch != 0 && snowTemperaturesDue) {
    InitSnowTemperatures();
    snowTemperaturesDue = false;
  }
  for (int t = 0; t <= tracerCount; ++t)
    for (int i = 1; i <= zoneTable.zoneCount; ++i) {
      ShiftQueue(zoneFZT_QD.Of(t, i), maxzeit[static_cast<std::size_t>(i)]);
      ShiftQueue(zoneFZT_QI.Of(t, i), maxzeit[static_cast<std::size_t>(i)]);
    }
  const auto reset = [&](SoilStatistic s) {
    if (statistics[s].statistic) statistics[s].statistic->ResetZones();
  };
  for (SoilStatistic s : {kStatisticGwStand, kStatisticRecharge, kStatisticMacro}) reset(s);
  if (method == kDynamicSubStep) reset(kStatisticSubsteps);
  for (SoilStatistic s : {kStatisticInfilt, kStatisticSB1, kStatisticSB2}) reset(s);
  if (glacierizedCellsOld) reset(kStatisticImmobilised);
  for (SoilStatistic s : {kStatisticRoot, kStatisticInfex, kStatisticQD, kStatisticQI, kStatisticQB}) reset(s);
  if (groundwaterFlowActive) {
    reset(kStatisticGwIn);
    reset(kStatisticGwEx);
  }
  reset(kStatisticQg);
  if (settings.drainageParameter == 1) reset(kStatisticDrainage);
  if (settings.pondParameter == 1) reset(kStatisticPonding);
  for (int t = 1; t <= tracerCount; ++t)
    if (soilTracers[static_cast<std::size_t>(t)].statistic) soilTracers[static_cast<std::size_t>(t)].statistic->ResetZones();
  if (heat.heatSwitch > 0) reset(kStatisticThawDepth);
}

void unsatzonmodellklasse::InitSoilTemperatures() {
  double*** temperature = StackOf(kSoilTemperature);
  double*** hgeo = StackOf(kGeodeticHeads);
  if (!temperature || !inputs.temperature || !lowerBoundaryTemperature) return;
  ParallelRows(domain.firstRow, domain.lastRow, [&](int r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      // Outside the basin every level is nodata, level 0 too, as in the other stacks.
      if (!IsValidCell(r, c)) {
        std::fill(temperature[r][c], temperature[r][c] + soilLayers + 1, domain.nodata);
        continue;
      }
      const int n = std::min(SoilOf(r, c).count, soilLayers);
      InitialSoilTemperatures(hgeo[r][c], n, inputs.temperature[r][c], lowerBoundaryTemperature[r][c],
                              temperature[r][c]);
    }
  });
}

void unsatzonmodellklasse::RunTimeStep(const Date&) {
  if (moduleSwitch == 0) return;
  AddStepSums();
  const bool exchange = settings.surfaceWaterInteraction > 1;
  int startRow = domain.firstRow;
  if (exchange) {
    // The river-link cells into row 0 of their link's process and process
    // 0's river table out before the solve; both back after it.
    gatherLinkCellsIntoRow0();
    parallel::Barrier();
    startRow = SolveStartRow();
    parallel::Barrier();
  }
  // With no cells that take their results from others after the solve
  // (river links solved in row 0, copies of response units), a row's results
  // are final when its columns are solved: it is booked beside the solve, in
  // row order, while the other threads go on solving. With more than one
  // process only the statistics are booked so; the runoff sums follow the
  // solve, in the cells' order through the processes.
  if (!exchange && hruMode == 0) {
    ++subStepsDone;
    const SubStepBooking booking = PrepareBooking();
    const bool alone = domain.mpiSize <= 1;
    SolveColumns(startRow, [&](int r) { BookRow(booking, r, alone ? BookPart::kAll : BookPart::kStatistics); });
    snowReleaseDue = false;
    if (!alone) BookRunoffInCellOrder();
  } else {
    SolveColumns(startRow);
    snowReleaseDue = false;
    if (exchange) returnRow0ToLinkCells();
    if (hruMode != 0) CopyHRUMasterCells();
    BookSubStep();
  }
  subStepPending = true;
  RecordControlPoint();
}

void unsatzonmodellklasse::CopyHRUMasterCells() {
  if (!hruGrid || !masterHruGrid || !hruList) return;
  const CellValueSet set = HruCopySet();
  std::vector<UnitField> fields;
  for (double** g : set.grids)
    if (g) fields.push_back({.grid = g});
  for (const auto& [s, levels] : set.stacks)
    if (s) fields.push_back({.stack = s, .levels = levels});
  CopyUnitMasters(fields, zoneGrid);
}

// The statistics pass of a sub-step on the calling thread. The queues and the
// baseflow records make the runoff that the routing and the irrigation take
// back into the cells: they are summed in the cells' order on every division.
// Only the runoff sums wait for the processes before: each process books the
// other statistics of its cells first.
void unsatzonmodellklasse::BookSubStep() {
  ++subStepsDone;
  if (domain.mpiSize <= 1) {
    BookOwnCells(BookPart::kAll);
    return;
  }
  BookOwnCells(BookPart::kStatistics);
  BookRunoffInCellOrder();
}

void unsatzonmodellklasse::BookRunoffInCellOrder() {
  cellorder::Sum(domain, [&](auto&& visit) { VisitRunoffSums(visit); }, [&] { BookOwnCells(BookPart::kRunoff); });
}

void unsatzonmodellklasse::BookOwnCells(BookPart part) {
  const SubStepBooking booking = PrepareBooking();
  for (int r = domain.firstRow; r <= domain.lastRow; ++r) BookRow(booking, r, part);
}

unsatzonmodellklasse::SubStepBooking unsatzonmodellklasse::PrepareBooking() {
  SubStepBooking b;
  b.n = std::max(1, subStepCount);
  const double n = b.n;
  b.glacier = inputs.glacierizedCells;
  b.glacierOld = glacierizedCellsOld;
  const auto stat = [&](SoilStatistic s) { return statistics[s].statistic.get(); };
  // The glacier-resizing statistic and the thaw depth follow rules of their own.
  // A state's statistic is the state at the end of the step: it is booked in
  // the step's last sub-step only, so that the storages of the tables and
  // their fluxes balance with any sub-step count.
  const bool endOfStep = subStepsDone >= subStepCount;
  const auto state = [&](SoilStatistic s) { return endOfStep ? stat(s) : nullptr; };
  std::vector<SubStepBooking::Booked>& booked = b.booked;
  booked = {{state(kStatisticSB1), Grid(kSB1), 1},
            {state(kStatisticSB2), Grid(kSB2), 1},
            {state(kStatisticRoot), Grid(kRoot), 1},
            {stat(kStatisticInfex), Grid(kInfiltrationExcess), n},
            {stat(kStatisticRecharge), Grid(kRecharge), n},
            {stat(kStatisticMacro), Grid(kMacroporeInfiltration), n}};
  if (method == kDynamicSubStep) booked.push_back({stat(kStatisticSubsteps), Grid(kSubsteps), 1});
  booked.push_back({stat(kStatisticInfilt), Grid(kTotalInfiltration), n});
  booked.push_back({state(kStatisticGwStand), Grid(kGwDistance), 1});
  // The baseflow into the rivers: the soil's (which the columns of groundwater
  // irrigation gave without the water they pumped), or the exfiltration.
  booked.push_back({stat(kStatisticQB), groundwaterFlowActive ? riverGrids.exfiltration : Grid(kBaseflow), n, true});
  if (groundwaterFlowActive) {
    booked.push_back({stat(kStatisticGwIn), riverGrids.infiltration, n});
    booked.push_back({stat(kStatisticGwEx), riverGrids.exfiltration, n});
  }
  if (inputs.maxPonding) booked.push_back({state(kStatisticPonding), Grid(kPonding), 1});
  if (settings.drainageParameter == 1) booked.push_back({stat(kStatisticDrainage), Grid(kDrainageFlow), n});
  b.resizing = b.glacierOld ? stat(kStatisticImmobilised) : nullptr;
  b.thaw = heat.heatSwitch > 0 ? state(kStatisticThawDepth) : nullptr;
  return b;
}

void unsatzonmodellklasse::BookRow(const SubStepBooking& booking, int r, BookPart part) {
  using Booked = SubStepBooking::Booked;
  const bool runoff = part != BookPart::kStatistics, others = part != BookPart::kRunoff;
  // A booked statistic of this part.
  const auto ofPart = [&](const Booked& b) { return b.statistic && (b.runoff ? runoff : others); };
  const double n = booking.n;
  const takengrids::GridView glacier = booking.glacier;
  const takengrids::GridView glacierOld = booking.glacierOld;
  zonalstatistic* const resizing = booking.resizing;
  zonalstatistic* const thaw = booking.thaw;
  const std::vector<Booked>& booked = booking.booked;
  const auto [first, last] = domain.ValidColumnRange(r);
  for (int c = first; c <= last; ++c) {
    if (!IsValidCell(r, c)) continue;
    const int z = zoneTable.zoneIndex[static_cast<int>(zoneGrid[r][c])];
    const double g = glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
    const double w = cellAreaWeights ? cellAreaWeights[r][c] : 1.0;
    const int k = surfaceRoutingActive || !flowTimeZones ? 1 : static_cast<int>(flowTimeZones[r][c]);
    zonerecord& d = zoneFZT_QD.Of(0, z)[k];
    zonerecord& i = zoneFZT_QI.Of(0, z)[k];
    // (old - new) share of the glacier times the profile's water; counts with the cell's full weight.
    double resized = 0;
    if (glacierOld && glacier) {
      const double o = glacierOld[r][c], now = glacier[r][c];
      if (o != now && o >= 0 && now >= 0) resized = (o - now) * Grid(kSB2)[r][c];
    }
    if (g < 1.0) {
      const double E = 1.0 - g;
      if (runoff) {
        d.weightSum += E;
        d.valueSum += Grid(kDirectflow)[r][c] * w * E * n;
        d.cellWeightSum += w * E;
        i.weightSum += E;
        i.valueSum += Grid(kInterflow)[r][c] * w * E * n;
        i.cellWeightSum += w * E;
      }
      for (const Booked& b : booked)
        if (ofPart(b)) b.statistic->AddValue(r, c, z, b.grid[r][c] * b.factor, E);
      if (others && resizing) resizing->AddValue(r, c, z, resized, E);
      if (others && thaw) thaw->AddValue(r, c, z, Grid(kThawDepth)[r][c], 1.0);
      for (int t = 1; runoff && t <= tracerCount; ++t) {
        SoilTracer& tr = soilTracers[static_cast<std::size_t>(t)];
        const bool evaporating = tracers[t].evaporating != 0;
        const double cd = tr.directConcentration[r][c], ci = tr.interflowConcentration[r][c];
        const double qd = Grid(kDirectflow)[r][c], qi = Grid(kInterflow)[r][c];
        zonerecord& td = zoneFZT_QD.Of(t, z)[k];
        zonerecord& ti = zoneFZT_QI.Of(t, z)[k];
        // Tracer records weigh by the water, so their means are concentrations
        // over the sub-steps (no factor of the sub-step count, unlike water).
        td.weightSum += qd * E;
        td.valueSum += cd * w * E * (evaporating ? qd : 1.0);
        td.cellWeightSum += w * qd * E;
        ti.weightSum += qi * E;
        ti.valueSum += ci * w * E * (evaporating ? qi : 1.0);
        ti.cellWeightSum += w * qi * E;
        const int level = statebounds::ClampedIndex(Grid(kGwLevel)[r][c], 1, soilLayers);
        // The stack holds amounts of a tracer that does not evaporate: the
        // baseflow mixes with the runoff by its concentration.
        const double conc = LayerConcentration(tr, evaporating, r, c, level);
        // (Below 0 where a column could not give its irrigation withdrawal: no water of the column.)
        double Q = groundwaterFlowActive ? riverGrids.exfiltration[r][c] : std::max(0.0, Grid(kBaseflow)[r][c]);
        if (groundwaterFlowActive && !(Q > 0.0)) continue;
        zonerecord& b = tr.zones[static_cast<std::size_t>(z)];
        const double weight = evaporating ? Q * E : E;
        b.weightSum += weight;
        b.valueSum += conc * w * weight;
        b.cellWeightSum += w * weight;
      }
    }
    if (g > 0.0) {
      if (runoff) {
        d.weightSum += g;
        d.cellWeightSum += w * g;
        i.weightSum += g;
        i.cellWeightSum += w * g;
      }
      for (const Booked& b : booked)
        if (ofPart(b)) b.statistic->AddValue(r, c, z, 0.0, g);
      if (others && resizing) resizing->AddValue(r, c, z, resized, g);
    }
  }
}

void unsatzonmodellklasse::FlushStatistics() {
  if (moduleSwitch == 0) return;
  FlushDetailFiles();  // only the control cell's process holds buffers
  const auto write = [&](SoilStatistic s) {
    if (statistics[s].statistic) statistics[s].statistic->WriteBuffer();
  };
  for (SoilStatistic s : {kStatisticQD, kStatisticQI, kStatisticQB}) write(s);
  if (groundwaterFlowActive) {
    write(kStatisticGwIn);
    write(kStatisticGwEx);
  }
  for (SoilStatistic s : {kStatisticQg, kStatisticSB1, kStatisticSB2}) write(s);
  if (glacierizedCellsOld) write(kStatisticImmobilised);
  for (SoilStatistic s : {kStatisticRoot, kStatisticGwStand, kStatisticRecharge, kStatisticInfilt, kStatisticMacro})
    write(s);
  if (method == kDynamicSubStep) write(kStatisticSubsteps);
  write(kStatisticInfex);
  if (settings.pondParameter == 1) write(kStatisticPonding);
  if (settings.drainageParameter == 1) write(kStatisticDrainage);
  if (heat.heatSwitch > 0 && heat.method > 0) write(kStatisticThawDepth);
  for (int t = 1; t <= tracerCount && t < static_cast<int>(soilTracers.size()); ++t)
    if (soilTracers[static_cast<std::size_t>(t)].statistic) soilTracers[static_cast<std::size_t>(t)].statistic->WriteBuffer();
}
