// The soil model's table of grids: every grid and stack it makes is in the
// table once, the lists of the river-link exchange and of the response-unit
// copy hold what the flags select, and the set-up ends with 33 naming the
// first required grid that no sub-model registered.
#include <algorithm>
#include <set>

#include "config/spinup.h"
#include "config/tracer.h"
#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"
#include "unsatzon/soilgridtable.h"

namespace test_unsatzon_gridtable {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;

int RecordsNamed(const std::string& name, uz::GridOrigin origin) {
  const auto table = uz::SoilGridTable();
  return static_cast<int>(std::count_if(table.begin(), table.end(), [&](const uz::SoilGridRecord& r) {
    return r.name && r.name == name && r.origin == origin;
  }));
}

bool Carried(const uz::SoilGridRecord& r, unsigned list) { return (r.carried & list) != 0; }

TEST(SoilGridTableTest, EveryOwnGridAndStackOnceWithOneLocator) {
  for (const char* name : uz::kSoilGridNames) EXPECT_EQ(RecordsNamed(name, uz::GridOrigin::kRegistered), 1) << name;
  for (const char* name : uz::kSoilStackNames) EXPECT_EQ(RecordsNamed(name, uz::GridOrigin::kRegistered), 1) << name;
  for (const char* name : uz::kSnowStackNames) EXPECT_EQ(RecordsNamed(name, uz::GridOrigin::kRegistered), 1) << name;
  EXPECT_EQ(RecordsNamed(uz::kUpperSnowIndexName, uz::GridOrigin::kRegistered), 1);
  for (const uz::SoilGridRecord& r : uz::SoilGridTable()) {
    const std::string name = r.name ? r.name : "(unnamed)";
    EXPECT_EQ((r.grid != nullptr) + (r.slot != nullptr) + (r.stack != nullptr), 1) << name;
    EXPECT_TRUE(r.unit && *r.unit) << name;
    const bool stackShape = r.shape == uz::GridShape::kSoilStack || r.shape == uz::GridShape::kSnowStack ||
                            r.shape == uz::GridShape::kTracerStack;
    EXPECT_EQ(r.stack != nullptr, stackShape) << name;
    // A grid found at set-up has a name to find it by and a pointer to keep it in.
    if (r.lookUp != uz::LookUpPhase::kElsewhere) {
      EXPECT_TRUE(r.name && r.slot) << name;
      EXPECT_NE(r.origin, uz::GridOrigin::kRegistered) << name;
    }
  }
}

// What the solve of a link cell writes on the link's process must come back
// to the cell's owner; every stack of the column goes to the cells of its
// response unit. Tracers never travel in row 0 (the exchange refuses them).
TEST(SoilGridTableTest, WrittenGridsTravelInRow0AndStacksToResponseUnits) {
  const auto table = uz::SoilGridTable();
  for (const uz::SoilGridRecord& r : table) {
    const std::string name = r.name ? r.name : "(unnamed)";
    const bool tracer = r.shape == uz::GridShape::kTracerGrid || r.shape == uz::GridShape::kTracerStack;
    if (tracer) {
      EXPECT_FALSE(Carried(r, uz::kRow0Exchange)) << name;
      EXPECT_TRUE(Carried(r, uz::kResponseUnitCopy)) << name;
      continue;
    }
    if (r.stack) {
      EXPECT_TRUE(Carried(r, uz::kRow0Exchange)) << name;
      EXPECT_TRUE(Carried(r, uz::kResponseUnitCopy)) << name;
    }
    if (r.use == uz::GridUse::kRead || Carried(r, uz::kRow0Exchange)) continue;
    // Written but not carried itself: another record of the same grid carries it.
    const bool other = std::any_of(table.begin(), table.end(), [&](const uz::SoilGridRecord& o) {
      return &o != &r && o.name && r.name && std::string(o.name) == r.name && Carried(o, uz::kRow0Exchange);
    });
    EXPECT_TRUE(other) << name;
  }
}

class SoilGridListsTest : public UnsatzonTest {
 protected:
  // Two subbasins in columns 1-2 and 3-4 as response units.
  // Their masters in cells (1, 1) and (2, 4).
  void ResponseUnits() {
    SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
    double** unitGrid = More("HydrologicResponseUnits", 0);
    double** masters = More("MasterHydrologicResponseUnits", -9999);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) unitGrid[r][c] = c <= 2 ? 0 : 1;
    masters[1][1] = 0;
    masters[2][4] = 1;
    units.assign(2, hruentry{});
    units[0].row = 1, units[0].column = 1;
    units[1].row = 2, units[1].column = 4;
    setup.hruMode = 1;
    setup.hruList = &units;
  }
  std::string Text() {
    ModelSection s;
    s.codes = "1 2";
    s.parameters = {"1 1", "1 1", "0.5 0.5", "4 4", "0.1 0.2", "0.3 0.4"};
    return s.Text();
  }
  void InitTracers(int count) {
    if (count > 0) More("concflux_tracer_1_input", 0);
    definitions.assign(2, tracerentry{});
    definitions[1].name = "chl";
    definitions[1].statext = "sta";
    definitions[1].gridext = "stk";
    int e = -1;
    soil->InitTracers(e, count, definitions.data(), nullptr, 0);
    ASSERT_EQ(e, 0) << Log();
  }
  static bool Has(const Probe::CellValueSet& set, double** g) {
    return std::find(set.grids.begin(), set.grids.end(), g) != set.grids.end();
  }
  static bool Has(const Probe::CellValueSet& set, double*** s, int levels) {
    return std::find(set.stacks.begin(), set.stacks.end(), std::pair{s, levels}) != set.stacks.end();
  }
  std::vector<hruentry> units;
  std::vector<tracerentry> definitions;
};

// With the layered snow pack and a tracer: each list holds, for every
// record that counts in the run, its grids and stacks, and nothing else.
TEST_F(SoilGridListsTest, FlagsSelectTheEntriesOfEachList) {
  ResponseUnits();
  More("temperature", -2);
  for (const std::string& g : unsatzontest::SnowModelGrids()) More(g);
  ASSERT_EQ(Build(Text() + unsatzontest::HeatSection() + unsatzontest::LayeredSnowSection() +
                  "[LayeredSnowProperties]\n1\n" + unsatzontest::SnowType(1, "3")),
            0)
      << Log();
  InitTracers(1);
  ASSERT_TRUE(Probe::SnowPackInColumn(*soil));
  const int n = Probe::SoilLayers(*soil) + 1, nS = Probe::SnowLevels(*soil) + 1;
  const auto hru = Probe::HruCopySet(*soil);
  const auto row0 = Probe::Row0ExchangeSet(*soil);
  uz::SnowStacks& snow = Probe::SnowStacks(*soil);
  for (int s = 0; s < uz::kSnowStackCount; ++s) {
    EXPECT_TRUE(Has(hru, snow.Of(static_cast<uz::SnowStack>(s)), nS)) << s;
    EXPECT_TRUE(Has(row0, snow.Of(static_cast<uz::SnowStack>(s)), nS)) << s;
  }
  for (int s = 0; s < uz::kSoilStackCount; ++s) {
    double*** stack = Probe::StackOf(*soil, static_cast<uz::SoilStack>(s));
    if (!stack) continue;
    EXPECT_TRUE(Has(hru, stack, n)) << s;
    EXPECT_TRUE(Has(row0, stack, n)) << s;
  }
  Probe::SoilTracer& tracer = Probe::SoilTracers(*soil)[1];
  EXPECT_TRUE(Has(hru, tracer.stack.data(), n));
  EXPECT_FALSE(Has(row0, tracer.stack.data(), n));
  EXPECT_TRUE(Has(hru, tracer.directConcentration.data()));
  EXPECT_TRUE(Has(hru, snow.upperIndex.data()));
  // The snow model's grids the pack rewrites go with the pack; its rain stays in the cell.
  for (double** g : {snow.model.melt, snow.model.total, snow.model.liquid, snow.model.solid}) {
    EXPECT_TRUE(Has(row0, g));
    EXPECT_TRUE(Has(hru, g));
  }
  EXPECT_TRUE(Has(row0, snow.model.rainFraction));
  EXPECT_FALSE(Has(hru, snow.model.rainFraction));
  // Inputs stay in the cells of a response unit; results and state go to them.
  const auto& inputs = Probe::Inputs(*soil);
  for (double** g : {inputs.soilTypes, inputs.albedo, inputs.temperature, soil->masterHruGrid, soil->zoneGrid,
                     Probe::Grid(*soil, uz::kTanBeta)}) {
    EXPECT_TRUE(Has(row0, g));
    EXPECT_FALSE(Has(hru, g));
  }
  for (double** g : {Probe::Grid(*soil, uz::kSB1), Probe::Grid(*soil, uz::kDirectflow), Probe::Grid(*soil, uz::kGwLevel),
                     inputs.realTranspiration[0], inputs.realTranspiration[1], Probe::InfiltrationInput(*soil)}) {
    EXPECT_TRUE(Has(row0, g));
    EXPECT_TRUE(Has(hru, g));
  }
  // Exactly the records that count: every table grid of the flag, expanded, and no other.
  for (const auto& [list, set] : {std::pair{uz::kRow0Exchange, row0}, std::pair{uz::kResponseUnitCopy, hru}}) {
    std::size_t grids = 0, stacks = 0;
    for (const uz::SoilGridRecord& r : uz::SoilGridTable()) {
      if (!Carried(r, list) || (r.when && !r.when(*soil))) continue;
      const auto [first, last] = Probe::IndexRange(*soil, r.shape);
      (r.stack ? stacks : grids) += static_cast<std::size_t>(std::max(0, last - first + 1));
    }
    EXPECT_EQ(set.grids.size(), grids);
    EXPECT_EQ(set.stacks.size(), stacks);
  }
}

// Without layered snow and tracers both lists hold the soil stacks and no other.
TEST_F(SoilGridListsTest, SnowAndTracerRecordsCountOnlyWhenActive) {
  ResponseUnits();
  ASSERT_EQ(Build(Text()), 0) << Log();
  InitTracers(0);
  std::set<double***> stacks;
  for (const auto& set : {Probe::HruCopySet(*soil), Probe::Row0ExchangeSet(*soil)})
    for (const auto& [s, levels] : set.stacks) {
      EXPECT_EQ(levels, Probe::SoilLayers(*soil) + 1);
      stacks.insert(s);
    }
  std::set<double***> expected;
  for (int s = 0; s < uz::kSoilStackCount; ++s) expected.insert(Probe::StackOf(*soil, static_cast<uz::SoilStack>(s)));
  EXPECT_EQ(stacks, expected);
}

// The other cells of a response unit are not solved: every result the solve
// writes for the master goes to them, also the root zone's suction (read by
// the land-use update), the snow model's grids that the snow pack of the
// column rewrites, the storage coefficient and the colmation it hands to the
// groundwater model.
TEST_F(SoilGridListsTest, ResponseUnitsTakeEverySolveResultOfTheirMaster) {
  ResponseUnits();
  More("temperature", -2);
  for (const std::string& g : unsatzontest::SnowModelGrids()) More(g);
  for (const char* g : {"EnergyBalance", "gw_storage_coeff_1", "gw_k_x_1", "gw_k_y_1", "gw_1_colmation_frozen",
                        "gw_1_colmation_unfrozen", "gw_kolmation_1"})
    More(g);
  ASSERT_EQ(Build(Text() + unsatzontest::HeatSection() + unsatzontest::LayeredSnowSection() +
                  "[LayeredSnowProperties]\n1\n" + unsatzontest::SnowType(1, "3")),
            0)
      << Log();
  InitTracers(0);
  const uz::SnowModelGrids& snow = Probe::SnowStacks(*soil).model;
  const std::vector<double**> results = {Probe::Grid(*soil, uz::kMeanThetaRootZone), snow.solid, snow.liquid,
                                         snow.total, snow.melt, snow.energyBalance,
                                         Probe::Inputs(*soil).gwStorageCoeff, Probe::Inputs(*soil).kolmation};
  for (double** g : results) ASSERT_NE(g, nullptr);
  for (std::size_t k = 0; k < results.size(); ++k)
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) results[k][r][c] = 100.0 * static_cast<double>(k) + 10 * r + c;
  Probe::CopyHRUMasterCells(*soil);
  for (std::size_t k = 0; k < results.size(); ++k)
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        const int mr = c <= 2 ? 1 : 2, mc = c <= 2 ? 1 : 4;
        EXPECT_EQ(results[k][r][c], 100.0 * static_cast<double>(k) + 10 * mr + mc) << k << ": " << r << " " << c;
      }
}

// A required grid that is not registered ends the set-up with 33 and the
// FATAL entry naming it: the first one missing in the order of the look-ups.
TEST_F(SoilGridListsTest, MissingRequiredGridEndsWith33) {
  struct Case {
    std::vector<std::string> missing;
    std::string named;
    ModelSection section;
    bool heat = false;
  };
  ModelSection pond, drains;
  pond.pond = 1;
  drains.drainage = 1;
  const std::vector<Case> cases = {
      {{"albedo"}, "albedo", {}},
      {{"landuse1"}, "landuse1", {}},
      {{"real_transpiration0"}, "real_transpiration0", {}},
      {{"pot_transpiration0", "RoughnessLength1"}, "RoughnessLength1", {}},
      {{"soil_types", "potential_evaporation"}, "potential_evaporation", {}},
      {{}, "max_ponding_storage", pond},
      {{}, "drainage_depth", drains},
      {{}, "temperature", {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.named);
    soil.reset();
    SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
    for (gridtableentry& e : table)
      if (std::find(k.missing.begin(), k.missing.end(), e.internalName) != k.missing.end()) e.internalName += "_gone";
    ModelSection s = k.section;
    s.codes = "1 2";
    s.parameters = {"1 1", "1 1", "0.5 0.5", "4 4", "0.1 0.2", "0.3 0.4"};
    const std::string before = Log();
    EXPECT_EQ(Build(s.Text() + (k.heat ? unsatzontest::HeatSection() : "")), 33);
    const std::string added = Log().substr(before.size());
    const std::size_t first = added.find(" not found in memory");
    ASSERT_NE(first, std::string::npos) << added;
    EXPECT_EQ(added.rfind(k.named, first), first - k.named.size()) << added;
  }
  // Optional grids may be missing.
  soil.reset();
  SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
  EXPECT_EQ(Build(Text()), 0) << Log();
  EXPECT_EQ(Probe::Inputs(*soil).gwStorageCoeff, nullptr);
  EXPECT_EQ(Probe::Inputs(*soil).flowTimes, nullptr);
}

}  // namespace test_unsatzon_gridtable
