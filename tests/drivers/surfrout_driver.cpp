// Test driver of the surface routing: sets a basin up from a control file as
// the Richards programs do and plays the soil model around it: it registers
// "directflow" and "interflow", hands the routing the baseflow and storage
// constants, and every sub-step puts the rain into "directflow" and a fixed
// interflow into "interflow". Like the soil model it does not read the water
// left on the surface. Built for one process and for both MPI stacks.
//
//   surfrout_driver <control file> <state file> <read code> <rain mm per sub-step> <first wet step> <last wet step>
//                   [-dumpmode[:<n>]] [-closeAfterDump] [nan=<step>,<row>,<column>] [siltingup]
//
// The dump options go to the routing as the programs hand them on; "nan="
// puts a NaN into the direct runoff of one cell in the first sub-step of a
// step. "siltingup" also plays the silting-up model: it registers
// "DirectRunoffSiltingUp" and at the start of every step hands the water left
// on the surface to the soil (the surface storage then holds that water and
// the step's rain, as the silting-up model leaves it), which gives it back
// as direct runoff of the first sub-step.
// The state file is <state file>_<process>. Steps are counted from 1 over the model time. Process 0 writes
// "surface_qg.txt": per step and subbasin the date, the subbasin index,
// QDin, QDd, QIin, QIi and Qg of the water, the river water put into the
// queues in the step (sum over cells and sub-steps of depth x cell weight)
// and the subbasin's cell weight, and the surface storage of the subbasin at the end of the step
// (sum over cells of storage x cell weight), at full precision; and at the end
// "surface_storage.txt", the surface storage of every cell, and "surface_head.txt",
// "surface_flux.txt" and "surface_velocity.txt", the level (or depth), flux and velocity grids. The exit
// status is 0, or the code that ended the run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/programs/richards/modapuzr.h"
#include "app/parallel.h"
#include "config/defltuzr.h"
#include "config/tracer.h"
#include "driver_setup.h"
#include "lateral/surfrout/surfrout.h"

namespace {

constexpr double kBaseflow = 0.01;    // mm per step
constexpr double kInterflow = 0.02;   // mm per sub-step while it rains
constexpr double kKelsqd = 120, kKelsqi = 240;  // minutes

int FreeEntry(const std::vector<gridtableentry>& table) {
  int i = 2;
  while (!table[static_cast<std::size_t>(i)].IsFree()) ++i;
  return i;
}

struct Injection {
  int step = 0, row = 0, column = 0;
};

int Run(diagstream& diag, int argc, char** argv) {
  // The soil model's name of the state file: the configured one with the process number.
  const std::string controlFile = argv[1], stateFile = std::string(argv[2]) + "_" + std::to_string(parallel::WorldRank());
  const int readCode = std::stoi(argv[3]);
  const double rain = std::stod(argv[4]);
  const int firstWet = std::stoi(argv[5]), lastWet = std::stoi(argv[6]);

  DriverSetup driver(diag, controlFile);
  defaultini& setup = *driver.setup;
  defaultiniparameters& p = driver.p;
  int error = 0;

  const Domain& dom = *p.domain;
  // The soil model's grids, over the rows this process holds.
  const int first = dom.mpiRank == 0 ? 1 : std::max(1, dom.firstRow - 1);
  const int last = dom.mpiRank == 0 ? dom.nrows : std::min(dom.nrows, dom.lastRow + 1);
  Matrix directflow = setup.matrix(first, last, 1, dom.ncols, dom.nrows);
  Matrix interflow = setup.matrix(first, last, 1, dom.ncols, dom.nrows);
  const int dfIndex = FreeEntry(driver.gridTable);
  setup.RegisterGrid(dfIndex, "", directflow.data(), nullptr, 1, "directflow", 0, first, last);
  setup.RegisterGrid(dfIndex + 1, "", interflow.data(), nullptr, 1, "interflow", 0, first, last);

  bool siltingUp = false;
  for (int i = 7; i < argc; ++i) siltingUp = siltingUp || std::string(argv[i]) == "siltingup";
  Matrix siltingUpRunoff;
  if (siltingUp) {
    siltingUpRunoff = setup.matrix(first, last, 1, dom.ncols, dom.nrows);
    setup.RegisterGrid(FreeEntry(driver.gridTable), "", siltingUpRunoff.data(), nullptr, 1, "DirectRunoffSiltingUp",
                       0, first, last);
  }

  const SubModelSetup sub = MakeSubModelSetup(p, driver.compiled, driver.gridTable.data(), 0, nullptr);
  const int subSteps = setup.ReadSubStepCount();
  surfaceroutingclass routing(error, &diag, driver.statTable.data(), kStatTableCount, "SurfaceRoutingModel", sub,
                              subSteps);
  if (error != 0) throw error;
  routing.InitTracers(error, driver.tracerCount, driver.tracers, driver.statTable.data(), kStatTableCount);
  if (error != 0) throw error;
  const int n = routing.zoneCount;
  std::vector<double> baseflow(static_cast<std::size_t>(n) + 1, kBaseflow), kd(baseflow.size(), kKelsqd),
      ki(baseflow.size(), kKelsqi);
  baseflow[0] = 0;
  double* baseflowRows[1] = {baseflow.data()};
  routing.SetQBb(baseflowRows);
  routing.SetKelsqd(kd.data());
  routing.SetKelsqi(ki.data());
  const DumpOptions dump = ReadDumpOptions(&diag, argc, argv);
  routing.SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);
  Injection nan;
  for (int i = 7; i < argc; ++i) {
    Injection given;
    if (std::sscanf(argv[i], "nan=%d,%d,%d", &given.step, &given.row, &given.column) == 3) nan = given;
  }
  routing.ReadStorageContent(&stateFile, readCode);
  routing.SetInitialized(1);

  double** zone = driver.gridTable[1].grid;
  double** surface = driver.gridTable[static_cast<std::size_t>(routing.FindGrid("SurfStorSiltingUp", true))].grid;
  const auto own = [&](int r, int c) {
    return zone[r][c] != dom.nodata && (!routing.mpiRegionsGrid || routing.mpiRegionsGrid[r][c] == routing.mpiRank);
  };
  const auto subbasin = [&](int r, int c) { return routing.zoneIndex[static_cast<int>(zone[r][c])]; };
  const auto weight = [&](int r, int c) { return routing.cellAreaWeights ? routing.cellAreaWeights[r][c] : 1.0; };

  // The cell weight of every subbasin.
  std::vector<zonerecord> weights(static_cast<std::size_t>(n) + 1);
  for (int r = dom.firstRow; r <= dom.lastRow; ++r)
    for (int c = 1; c <= dom.ncols; ++c)
      if (own(r, c) && subbasin(r, c) > 0) weights[static_cast<std::size_t>(subbasin(r, c))].valueSum += weight(r, c);
  parallel::ReduceZoneRecords(weights.data(), n + 1);

  std::ofstream out;
  if (dom.mpiRank == 0) out.open("surface_qg.txt");
  const Date start = MakeDate(p.startHour, p.startDay, p.startMonth, p.startYear);
  const Date end = MakeDate(p.endHour, p.endDay, p.endMonth, p.endYear);
  const auto stepMinutes = static_cast<std::int64_t>(routing.timeStep);
  // The water the silting-up model hands to the soil at the start of a step.
  Matrix handed = setup.matrix(dom.firstRow, dom.lastRow, 1, dom.ncols, dom.nrows);
  int step = 0;
  for (Date d = start; d <= end; d = AddMinutes(d, stepMinutes)) {
    ++step;
    const bool wet = step >= firstWet && step <= lastWet;
    const double stepRain = wet ? rain * subSteps : 0.0;
    if (siltingUp)
      for (int r = dom.firstRow; r <= dom.lastRow; ++r)
        for (int c = 1; c <= dom.ncols; ++c)
          if (own(r, c)) {
            handed[r][c] = surface[r][c];
            surface[r][c] += stepRain;
          }
    routing.BeginTimeStep(d);
    std::vector<zonerecord> river(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= subSteps; ++i) {
      for (int r = dom.firstRow; r <= dom.lastRow; ++r)
        for (int c = 1; c <= dom.ncols; ++c) {
          if (!own(r, c)) continue;
          directflow[r][c] = (i == 1 ? handed[r][c] : 0.0) + (wet ? rain : 0.0);
          interflow[r][c] = wet ? kInterflow : 0.0;
          if (step == nan.step && i == 1 && r == nan.row && c == nan.column) directflow[r][c] = std::nan("");
        }
      routing.RunTimeStep(d);
      for (int r = dom.firstRow; r <= dom.lastRow; ++r)
        for (int c = 1; c <= dom.ncols; ++c)
          if (own(r, c) && subbasin(r, c) > 0)
            river[static_cast<std::size_t>(subbasin(r, c))].valueSum += directflow[r][c] * weight(r, c);
    }
    routing.EndTimeStep(d);
    for (int r = dom.firstRow; r <= dom.lastRow; ++r)
      for (int c = 1; c <= dom.ncols; ++c)
        if (own(r, c) && subbasin(r, c) > 0)
          river[static_cast<std::size_t>(subbasin(r, c))].cellWeightSum += surface[r][c] * weight(r, c);
    parallel::ReduceZoneRecords(river.data(), n + 1);
    if (dom.mpiRank != 0) continue;
    for (int s = 1; s <= n; ++s) {
      char line[512];
      std::snprintf(line, sizeof line, "%d %d %d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n",
                    static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day),
                    static_cast<int>(d.hour), s, routing.QDin[0][s], routing.QDd[0][s], routing.QIin[0][s],
                    routing.QIi[0][s], routing.Qg[0][s], river[static_cast<std::size_t>(s)].valueSum,
                    weights[static_cast<std::size_t>(s)].valueSum, river[static_cast<std::size_t>(s)].cellWeightSum);
      out << line;
    }
  }
  for (const auto& [gridName, file] : {std::pair{"SurfStorSiltingUp", "surface_storage.txt"},
                                       std::pair{"SurfaceRoutingHead", "surface_head.txt"},
                                       std::pair{"SurfaceRoutingFluxes", "surface_flux.txt"},
                                       std::pair{"SurfaceRoutingVelocity", "surface_velocity.txt"}}) {
    Matrix whole = routing.MPIGatherGridCopy(routing.FindGrid(gridName, true), nullptr);
    if (dom.mpiRank != 0) continue;
    std::ofstream grid(file);
    for (int r = 1; r <= dom.nrows; ++r) {
      for (int c = 1; c <= dom.ncols; ++c) {
        char value[40];
        std::snprintf(value, sizeof value, "%.17g ", whole[r][c]);
        grid << value;
      }
      grid << "\n";
    }
  }
  routing.FlushStatistics();
  routing.FinishModel(false);
  driver.tracerConfiguration->DeleteModule();
  setup.DeleteModule();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: surfrout_driver <control file> <state file> <read code> <rain> <first wet> <last wet>\n";
    return 2;
  }
  return RunDriverMain(argc, argv, [&](diagstream& diag) { return Run(diag, argc, argv); });
}
