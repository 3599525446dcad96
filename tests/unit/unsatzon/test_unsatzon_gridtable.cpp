// The soil model's table of grids: every grid and stack it makes is in the
// table once, what it writes in the step names the call, the lists of the
// river-link exchange and of the response-unit copy hold what the flags
// select, and the set-up ends with 33 naming the first required grid that no
// sub-model registered.
#include <algorithm>
#include <any>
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
namespace tg = takengrids;
using SoilRow = tg::Row<unsatzonmodellklasse>;

// The rows of one name that the soil model provides.
int ProvidedRowsNamed(const std::string& name) {
  const auto table = unsatzonmodellklasse::ExchangeTable();
  return static_cast<int>(std::count_if(table.begin(), table.end(), [&](const SoilRow& r) {
    return r.use == tg::Use::kProvides && r.names[0].name == name;
  }));
}

bool Carried(const SoilRow& r, unsigned list) { return (r.held.lists & list) != 0; }
std::string NameOf(const SoilRow& r) { return r.names[0].name ? r.names[0].name : "(unnamed)"; }
int Locators(const SoilRow& r) {
  return (r.held.writableGrid != nullptr) + (r.held.writableSlot != nullptr) + (r.held.writableStack != nullptr) +
         (r.held.slot != nullptr);
}

TEST(SoilGridTableTest, EveryOwnGridAndStackOnceWithOneLocator) {
  for (const char* name : uz::kSoilGridNames) EXPECT_EQ(ProvidedRowsNamed(name), 1) << name;
  for (const char* name : uz::kSoilStackNames) EXPECT_EQ(ProvidedRowsNamed(name), 1) << name;
  for (const char* name : uz::kSnowStackNames) EXPECT_EQ(ProvidedRowsNamed(name), 1) << name;
  EXPECT_EQ(ProvidedRowsNamed(uz::kUpperSnowIndexName), 1);
  for (const SoilRow& r : unsatzonmodellklasse::ExchangeTable()) {
    const std::string name = NameOf(r);
    EXPECT_TRUE(r.names[0].name && r.unit) << name;
    // A row carried in a list has one locator, writable: the lists write into what they carry, so the row
    // is one the model provides or writes in place. A stack has its levels.
    if (r.held.lists) {
      EXPECT_EQ(Locators(r), 1) << name;
      EXPECT_FALSE(r.held.slot) << name;
      EXPECT_NE(r.use, tg::Use::kTakes) << name;
    }
    EXPECT_EQ(r.held.writableStack != nullptr, r.shape == tg::Shape::kStack) << name;
    EXPECT_EQ(r.held.levels != nullptr, r.held.writableStack != nullptr) << name;
    // A grid found at set-up is taken (or written in place), by one name (the water input: the first present
    // of three), into a pointer.
    if (r.into.stage != static_cast<unsigned char>(uz::LookUpPhase::kElsewhere)) {
      EXPECT_TRUE(r.held.writableSlot || r.held.slot) << name;
      EXPECT_TRUE(r.use == tg::Use::kTakes || r.use == tg::Use::kWritesInPlace) << name;
      if (r.into.stage != static_cast<unsigned char>(uz::LookUpPhase::kWaterInput)) {
        EXPECT_FALSE(r.names[1].name) << name;
      }
    }
    // What it provides in the step names the call of its step that writes it.
    if (r.use == tg::Use::kProvides && r.phase != tg::Phase::kSetUp) {
      EXPECT_TRUE(r.call && (std::string(r.call) == "RunTimeStep" || std::string(r.call) == "EndStep")) << name;
    }
  }
}

// What the solve of a link cell writes on the link's process must come back
// to the cell's owner; every stack of the column goes to the cells of its
// response unit. Tracers never travel in row 0 (the exchange refuses them).
TEST(SoilGridTableTest, WrittenGridsTravelInRow0AndStacksToResponseUnits) {
  const auto table = unsatzonmodellklasse::ExchangeTable();
  for (const SoilRow& r : table) {
    const std::string name = NameOf(r);
    if (r.range == tg::Range::kTracers && r.held.lists) {
      EXPECT_FALSE(Carried(r, uz::kRow0Exchange)) << name;
      EXPECT_TRUE(Carried(r, uz::kResponseUnitCopy)) << name;
      continue;
    }
    if (r.held.writableStack) {
      EXPECT_TRUE(Carried(r, uz::kRow0Exchange)) << name;
      EXPECT_TRUE(Carried(r, uz::kResponseUnitCopy)) << name;
    }
    // A grid or stack written by the column solve each sub-step.
    if (r.use != tg::Use::kProvides || Locators(r) == 0 || !r.call || std::string(r.call) != "RunTimeStep" ||
        Carried(r, uz::kRow0Exchange))
      continue;
    // Written but not carried itself: another row of the same grid carries it.
    const bool other = std::any_of(table.begin(), table.end(), [&](const SoilRow& o) {
      return &o != &r && NameOf(o) == name && Carried(o, uz::kRow0Exchange);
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
  static bool Has(const Probe::CellValueSet& set, const double* const* g) {
    return std::any_of(set.grids.begin(), set.grids.end(), [&](const double* const* held) { return held == g; });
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
  for (const double* const* g : std::initializer_list<const double* const*>{inputs.soilTypes, inputs.albedo, inputs.temperature, soil->masterHruGrid,
                                 soil->zoneGrid, Probe::Grid(*soil, uz::kTanBeta)}) {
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
    for (const SoilRow& r : unsatzonmodellklasse::ExchangeTable()) {
      if (!Carried(r, list) || (r.counts && !r.counts(*soil))) continue;
      const auto [first, last] = Probe::IndexRange(*soil, r.range);
      (r.held.writableStack ? stacks : grids) += static_cast<std::size_t>(std::max(0, last - first + 1));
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

// A sub-model of the test that takes the soil model's "directflow" at the call it names.
class DirectflowTaker : public submodeltest::TinyModel {
 public:
  using TinyModel::TinyModel;
  std::string call;

 protected:
  tg::Exchange DeclaredExchange(bool) const override {
    tg::Exchange e;
    tg::AddRow(e, {.names = {{"directflow", tg::kSoil}}, .unit = "mm", .call = call}, 1, 0, gridProvider);
    return e;
  }
};

// The soil model writes its results in the column solve of each sub-step: a
// sub-model that reads one at a call of the step before it ends the set-up
// with 33 naming both calls; one that reads it in its own sub-step after the
// soil model's passes.
TEST_F(SoilGridListsTest, ATakerBeforeTheColumnSolveEndsTheSetUpNamingBothCalls) {
  SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
  ASSERT_EQ(Build(Text() + "[SurfaceRoutingModel]\n1\n1440\n0\n"), 0) << Log();
  int error = -1;
  DirectflowTaker taker(error, diag.get(), "SurfaceRoutingModel", setup);
  ASSERT_EQ(error, 0) << Log();
  tg::Providers providers;
  providers.Add(*soil);
  providers.Add(taker);
  // The Richards program's step: the calls before the sub-steps, each sub-step, the ends of step.
  tg::StepOrder order;
  order.Add(tg::kSoil, 80, "BeginTimeStep");
  order.Add(tg::kSurfaceRouting, 90, "BeginTimeStep");
  order.Add(tg::kSoil, 1010, "RunTimeStep");
  order.Add(tg::kSurfaceRouting, 1020, "RunTimeStep");
  order.Add(tg::kSoil, 2020, "EndStep");
  const auto check = [&] { return testcodes::CodeOf([&] { tg::CheckExchange(taker, taker.GridExchange(), &providers, &order); }); };
  taker.call = "BeginTimeStep";
  EXPECT_EQ(check(), 33);
  EXPECT_TRUE(Logged(0,
                     "SurfaceRoutingModel takes the grid \"directflow\" from unsatzon_model at BeginTimeStep, but "
                     "unsatzon_model writes it at RunTimeStep, later in the step",
                     true))
      << Log();
  taker.call = "RunTimeStep";
  EXPECT_EQ(check(), 0) << Log();
}

// The switches the soil model and the other sub-models hand each other go
// through the rows of their tables: the soil model's setters take what the
// groundwater and surface-routing models hand on, each at its point of the
// set-up, and its getters hand on its own switches and its layered snow.
TEST_F(SoilGridListsTest, TheSwitchesTravelThroughTheRows) {
  SoilZones(4, 2, {1, 1, 2, 2, 1, 1, 2, 2});
  More("temperature", -2);
  ASSERT_EQ(Build(Text() + unsatzontest::HeatSection()), 0) << Log();
  tg::Providers providers;
  providers.Add(*soil);
  tg::ArraySlots slots(providers);
  slots.StandIn("groundwater flow on", tg::kGroundwater, true);
  slots.StandIn("surface routing on", tg::kSurfaceRouting, 1);
  // Before its tracers (and state): the groundwater model's switch only.
  ASSERT_EQ(testcodes::CodeOf([&] { tg::ConnectArrays(*soil, tg::HandOver::kBeforeState, slots); }), 0) << Log();
  EXPECT_TRUE(Probe::GroundwaterFlowActive(*soil));
  EXPECT_EQ(Probe::SurfaceRoutingActive(*soil), 0);
  ASSERT_EQ(testcodes::CodeOf([&] { tg::ConnectArrays(*soil, tg::HandOver::kWhenMade, slots); }), 0) << Log();
  EXPECT_EQ(Probe::SurfaceRoutingActive(*soil), 1);
  const auto handed = [&](const char* name) {
    const tg::ArraySlots::Slot* s = slots.Find(name, tg::kSoil);
    EXPECT_TRUE(s) << name;
    return s ? s->Array() : std::any{};
  };
  EXPECT_TRUE(std::any_cast<bool>(handed("columns take baseflow")));
  EXPECT_TRUE(std::any_cast<bool>(handed("heat transfer on")));
  const auto snow = std::any_cast<LayeredSnowLink>(handed("layered snow"));
  EXPECT_FALSE(snow.on);
  EXPECT_EQ(snow.types, nullptr);
}

}  // namespace test_unsatzon_gridtable
