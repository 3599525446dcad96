// The daily update of the vegetation parameter grids on a 2000 x 2000 raster
// with 3 layers (one land use with an altitude shift, looked up per cell).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "bench/bench_smoke.h"
#include "config/defltuzr.h"

namespace {

// Argument 0 runs without the altitude shift and 1 with it; the table text differs only in the
// second AltDep value, 0 or 0.01.
void BM_DailyLandUseUpdate(benchmark::State& state) {
  const int n = benchsmoke::Size(2000, 16), layers = 3;
  const auto dir = std::filesystem::temp_directory_path();
  const std::string control = (dir / "tarnwell_bench_lu.ini").string();
  const bool shifted = state.range(0) != 0;
  // The temporary stream closes at the end of this statement, so the table is complete on disk
  // before controlFile opens it further down.
  std::ofstream(control) << "[landuse_table]\n1\n10 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; "
                            "HReduDry = 3.45; JulDays = 1 100 200 300; Albedo = 0.2 0.3 0.4 0.5; rsc = 60 50 40 30; "
                            "LAI = 0 10 20 30; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
                            "AltDep = 0 "
                         << (shifted ? "0.01" : "0") << " 0 0; }\n";
  diagstream diag((dir / "tarnwell_bench_lu.xml").string(), 1);
  defaultini s(&diag, control);
  std::vector<gridtableentry> table(kGridTableSize);
  // Must come before the first add(), which looks for free entries in this same table.
  GridTableDoor::Of(s) = table.data();
  s.ownDomain.nrows = s.ownDomain.ncols = n;
  s.ownDomain.firstRow = 1;
  s.ownDomain.lastRow = n;
  s.startDay = s.startMonth = 1;
  s.startYear = 2001;
  std::vector<Matrix> grids;
  const auto add = [&](const std::string& name, double value) {
    grids.push_back(s.matrix(1, n, 1, n, n));
    // The dem starts from 400 and climbs by 1 a row, starting over every 500 rows: row 499 has 899
    // and row 500 has 400 again. Other grids are uniform.
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) grids.back()[r][c] = value + (name == "dem" ? r % 500 : 0);
    // The first entry without a name is free; entry 0 is passed over.
    int i = 1;
    while (!table[static_cast<std::size_t>(i)].internalName.empty()) ++i;
    s.RegisterGrid(i, name, grids.back().data(), nullptr, 1, name, 0, 1, n);
    return grids.back().data();
  };
  s.zoneGrid = add("zones", 1);
  s.elevationGrid = add("dem", 400);
  for (int l = 1; l <= layers; ++l) s.landuseLayers.push_back(add("landuse" + std::to_string(l), 1));
  add("albedo", 0);
  // Reading the table and generating the layer grids happen once, outside the timing.
  s.controlFile.open(control.c_str(), "r");
  s.ReadLanduseTable(2);
  s.generateMultiLayerParameterGrids(layers);
  int day = 1;
  for (auto _ : state) {
    s.UpdateLandUseParameters(MakeDate(24, day, 4, 2001), 1440);
    // The day runs from 1 to 30 and back to 1, so each update gets another date than the one
    // before. April 2001 covers days 91 to 120 of the year, on both sides of the 100 in JulDays.
    day = day % 30 + 1;
  }
}
BENCHMARK(BM_DailyLandUseUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
