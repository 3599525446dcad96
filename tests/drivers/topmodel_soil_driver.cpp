// Runs the TOPMODEL soil model alone over a basin set up from a control file
// (the set-up object in its TOPMODEL mode), with the water input of every
// step from a table, and writes per step and subbasin the terms of its water
// balance (tests/e2e/test_topmodel_soil.py checks them).
//
//   tarnwell_topmodel_driver <control file> <input table> <balance table>
//
// Input table: one line per step, "year month day hour depth"; the water input
// of a cell is depth times a fixed pattern between 0.6 and 1.4 over the raster.
// Balance table: a head line, then per step (0: after the set-up) and
// subbasin: step, code, mean input, Qg, the means of SB * nFK, SUZ and SIF,
// SDmean, the runoff queued in the flow-time zones, QD, QBB, the storage
// constants of QD and QBB (minutes) and the time step (minutes). Means are
// weighted by "RelCellArea" where it exists. Exit code: 0, or the code thrown.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "app/gridtab.h"
#include "app/teilmod.h"
#include "config/defltuzr.h"
#include "grids/zonestat.h"
#include "topmodel/bodenmod.h"

namespace {

struct StepInput {
  int year = 0, month = 0, day = 0, hour = 0;
  double depth = 0;
};

std::vector<StepInput> ReadInputs(const std::string& path) {
  std::vector<StepInput> steps;
  std::ifstream in(path);
  StepInput s;
  while (in >> s.year >> s.month >> s.day >> s.hour >> s.depth) steps.push_back(s);
  return steps;
}

double Pattern(int row, int col) { return 0.6 + 0.08 * ((row * 7 + col * 3) % 11); }

class Driver {
 public:
  Driver(defaultini& setup, const defaultiniparameters& p, std::vector<gridtableentry>& table,
         bodenmodellklasse& model, double** input)
      : p(p), table(table), model(model), input(input) {
    for (int i = 1; i < kGridTableLimit && !table[static_cast<std::size_t>(i)].IsFree(); ++i)
      if (table[static_cast<std::size_t>(i)].internalName == "RelCellArea") weights = table[static_cast<std::size_t>(i)].grid;
    soilStorage = Grid(setup, "soil_storage");
    moisture = Grid(setup, "available_soil_moisture");
    unsaturated = Grid(setup, "unsaturated_zone_storage");
    interflow = Grid(setup, "interflow_storage");
  }

  void SetInput(double depth) {
    ForEachCell([&](int r, int c, int) { input[r][c] = depth * Pattern(r, c); });
  }

  // One line per subbasin of the balance terms after the step.
  void WriteRows(std::FILE* out, int step, const std::vector<double>& inputMeans) {
    const int n = model.SubbasinCount();
    std::vector<double> weight(n + 1, 0.0), soil(n + 1, 0.0), suz(n + 1, 0.0), sif(n + 1, 0.0);
    ForEachCell([&](int r, int c, int i) {
      const double w = Weight(r, c);
      weight[i] += w;
      soil[i] += soilStorage[r][c] * moisture[r][c] * w;
      suz[i] += unsaturated[r][c] * w;
      sif[i] += interflow[r][c] * w;
    });
    double** Qg = model.GetQg();
    for (int i = 1; i <= n; ++i) {
      const topmodel::SubbasinState& s = model.State(i);
      const topmodel::SubbasinParameters& q = model.Parameters(i);
      std::fprintf(out, "%d %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", step,
                   model.SubbasinCode(i), inputMeans[static_cast<std::size_t>(i)], step == 0 ? 0.0 : Qg[0][i],
                   soil[i] / weight[i], suz[i] / weight[i], sif[i] / weight[i], s.SDmean,
                   topmodel::QueuedRunoff(model.Queue(i), model.SubbasinWeight(i)), s.QD, s.QBB, q.kQD, q.kQBB,
                   model.timeStep);
    }
  }

  std::vector<double> InputMeans() {
    const int n = model.SubbasinCount();
    std::vector<double> sum(n + 1, 0.0), weight(n + 1, 0.0);
    ForEachCell([&](int r, int c, int i) {
      sum[i] += input[r][c] * Weight(r, c);
      weight[i] += Weight(r, c);
    });
    for (int i = 1; i <= n; ++i) sum[i] = sum[i] / weight[i];
    return sum;
  }

 private:
  double** Grid(defaultini& setup, const std::string& gridName) {
    return table[static_cast<std::size_t>(setup.GetGrid(gridName))].grid;
  }
  double Weight(int r, int c) const { return weights && weights[r][c] > -9999 ? weights[r][c] : 1.0; }
  template <class F>
  void ForEachCell(F&& visit) const {
    double** zones = model.SubbasinGrid();
    const Domain& domain = *p.domain;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
      const ColumnRange columns = domain.ValidColumnRange(r);
      for (int c = columns.first; c <= columns.last; ++c)
        if (zones[r][c] != domain.nodata)
          if (const int i = model.SubbasinOf(zones[r][c])) visit(r, c, i);
    }
  }

  const defaultiniparameters& p;
  std::vector<gridtableentry>& table;
  bodenmodellklasse& model;
  double** input;
  double** weights = nullptr;
  double **soilStorage = nullptr, **moisture = nullptr, **unsaturated = nullptr, **interflow = nullptr;
};

int Run(const std::string& control, const std::string& inputs, const std::string& balance) {
  diagstream diag("driver_diag.xml", 4);
  std::vector<gridtableentry> table(kGridTableSize);
  gridtableentry* t = table.data();
  std::vector<stattableentry> statistics(kStatTableSize);
  int error = 0;
  defaultini setup(error, &diag, control, statistics.data(), kStatTableCount, 1, &t);
  if (error != 0) return error;
  for (int done = 0; done == 0;) setup.InitStep(done);
  std::string compiled;
  defaultiniparameters p;
  setup.GetDefaultiniParameters(compiled, p);

  // The water input: "precipitation", as the meteorological input would register it.
  memory_handling memory;
  const Domain& domain = *p.domain;
  Matrix rain = memory.matrix(1, domain.nrows, 0, domain.ncols, 0);
  int free = 1;
  while (!table[static_cast<std::size_t>(free)].IsFree()) ++free;
  setup.RegisterGrid(free, "precipitation.asc", rain.data(), nullptr, 1, "precipitation", 0, 1, domain.nrows);

  const SubModelSetup s = MakeSubModelSetup(p, compiled, table.data(), 0, nullptr);
  bodenmodellklasse model(error, &diag, statistics.data(), kStatTableCount, "soil_model", s);
  if (error != 0) return error;
  model.SetInfiltrationInput(0);
  model.SetInitialized(1);

  Driver driver(setup, p, table, model, rain.data());
  std::FILE* out = std::fopen(balance.c_str(), "w");
  if (!out) return 18;
  std::fprintf(out, "step code input Qg SBnFK SUZ SIF SDmean queued QD QBB kQD kQBB dt\n");
  const int n = model.SubbasinCount();
  driver.WriteRows(out, 0, std::vector<double>(n + 1, 0.0));
  int step = 0;
  for (const StepInput& in : ReadInputs(inputs)) {
    driver.SetInput(in.depth);
    const std::vector<double> means = driver.InputMeans();
    model.RunTimeStep(MakeDate(in.hour, in.day, in.month, in.year));
    driver.WriteRows(out, ++step, means);
  }
  std::fclose(out);
  model.FlushStatistics();
  model.DeleteModule();
  setup.DeleteModule();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tarnwell_topmodel_driver <control file> <input table> <balance table>\n";
    return 2;
  }
  try {
    return Run(argv[1], argv[2], argv[3]);
  } catch (int code) {
    return code;
  }
}
