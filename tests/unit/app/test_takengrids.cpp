#include <algorithm>

#include "app/takengrids.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "unsatzon/unsatzon.h"
#include "test_found_support.h"
#include "test_teilmod_support.h"

namespace test_takengrids {

using namespace takengrids;
using found::ThrownCode;
using testcodes::CodeOf;

class TakenGridsTest : public ::testing::Test {
 protected:
  TakenGridsTest() : grid(obj.matrix(1, 3, 1, 4, 3)), stack(obj.matrix3d(1, 3, 1, 4, 2, 3)) {
    // A stack registered without a grid ahead of the grids of later models, as the soil model does.
    obj.RegisterGrid(1, "zones.asc", grid.data(), nullptr, 1, "zones", 0, 1, 3);
    obj.RegisterGrid(2, "theta.stk", nullptr, stack.data(), 2, "theta", 0, 1, 3);
    obj.RegisterGrid(3, "", nullptr, nullptr, 1, "name_only", 0, 1, 3);
    obj.RegisterGrid(4, "qd.asc", grid.data(), nullptr, 1, "directflow", 0, 1, 3);
  }
  std::string Console() const { return capture.text(); }

  found::ScratchDir dir;
  found::CaptureCout capture;
  diagstream diag{"", 4};
  found::TestObject obj{&diag};
  Matrix grid;
  Stack stack;
};

TEST_F(TakenGridsTest, PresentGridsPassQuietly) {
  const TakenGrids grids{Named("directflow", kRequired, kSoil), Named("theta", kRequired, kSoil),
                         AnyOf({{"throughfall0", kInterception}, {"directflow", kSoil}}, kRequired),
                         Named("zones", kOptional, kSetUp)};
  EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, grids); }), -1);
  EXPECT_EQ(Console().find("goes on without"), std::string::npos) << Console();
}

TEST_F(TakenGridsTest, AbsentOptionalGridIsLoggedAtDebugLevel) {
  const TakenGrids grids{Named("SurfaceRoutingWeights", kOptional, kSurfaceRouting), GlacierShares()};
  EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, grids); }), -1);
  EXPECT_NE(Console().find("testobject goes on without the optional grid \"SurfaceRoutingWeights\" "
                           "(SurfaceRoutingModel)\n"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("the optional grid \"GlacierizedCells\" or \"ice_firn\" (set-up)\n"), std::string::npos)
      << Console();
  // A DEBUG entry: in the diagnostics file only at that level.
  for (const int level : {4, 3}) {
    {
      diagstream file{"diag.xml", level};
      obj.diag = &file;
      CheckTakenGrids(obj, grids);
    }
    const std::string xml = found::ReadWholeFile("diag.xml");
    EXPECT_EQ(xml.find("level=\"4\" description= \"testobject goes on without the optional grid") != std::string::npos,
              level == 4)
        << xml;
  }
  obj.diag = &diag;
}

TEST_F(TakenGridsTest, MissingRequiredGridEndsTheSetUpNamingModelAndGrid) {
  struct Case {
    TakenGrid grid;
    const char* text;
  };
  TakenGrid whereUsed = Named("SnowDensity", kWhereUsed, kSoil);
  const Case cases[] = {
      {Named("SurfStorSiltingUp", kRequired, kSetUp),
       "testobject needs the grid \"SurfStorSiltingUp\" (set-up), but no model registered it"},
      // Registered by name only: no grid to take.
      {Named("name_only", kRequired, kSoil),
       "testobject needs the grid \"name_only\" (unsatzon_model), but no model registered it"},
      // Each name with its provider; the providers each once.
      {AnyOf({{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput},
              {"concflux_tracer_1_input", kSetUp}},
             kRequired),
       "needs the grid \"throughfall0\", \"snowcover_outflow\", \"precipitation\" or \"concflux_tracer_1_input\" "
       "(interception_model, snow_model, meteorological input or set-up)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, {Named("zones", kRequired, kSetUp), whereUsed, c.grid}); }), 33)
        << c.text;
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
  }
  // Required only where the model's part uses it: its own look-up ends the run there.
  EXPECT_EQ(ThrownCode([&] { CheckTakenGrids(obj, {whereUsed}); }), -1);
}

// The names a row stands for.
TEST(TakenGridRows, ExpandOverLayersAndTracers) {
  struct Case {
    Range range;
    const char* name;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {Range::kOne, "albedo", {"albedo"}},
      {Range::kLayers, "landuse<n>", {"landuse1", "landuse2", "landuse3"}},
      {Range::kLayersFrom0, "pot_transpiration<n>", {"pot_transpiration0", "pot_transpiration1",
                                                     "pot_transpiration2", "pot_transpiration3"}},
      {Range::kUpperLayers, "gw_kolmation_<n>", {"gw_kolmation_1", "gw_kolmation_2"}},
      {Range::kSlides, "slidefraction<n>", {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"}},
      {Range::kTracers, "concflux_tracer_<t>_input", {"concflux_tracer_1_input", "concflux_tracer_2_input"}},
      {Range::kTracerLayers, "concstor_tracer_<t>_layer_<n>_groundwater_flow",
       {"concstor_tracer_1_layer_1_groundwater_flow", "concstor_tracer_1_layer_2_groundwater_flow",
        "concstor_tracer_1_layer_3_groundwater_flow", "concstor_tracer_2_layer_1_groundwater_flow",
        "concstor_tracer_2_layer_2_groundwater_flow", "concstor_tracer_2_layer_3_groundwater_flow"}},
  };
  for (const Case& c : cases) {
    for (const Use use : {Use::kTakes, Use::kProvides}) {
      Exchange e;
      AddRow(e, {.use = use, .names = {{c.name, kSetUp}}, .range = c.range, .when = ""}, 3, 2, kSnow);
      std::vector<std::string> names;
      for (const TakenGrid& g : e.takes) names.push_back(g.names.front());
      for (const ProvidedGrid& g : e.provides) {
        names.push_back(g.name);
        EXPECT_EQ(g.as, kSnow);
      }
      EXPECT_EQ(names, c.names) << c.name;
    }
  }
}

// ---- the checks of the application, on two small sub-models ----

// A sub-model whose table is given by the test; it hands on an array and
// keeps what it is handed.
class TableModel : public submodeltest::TinyModel {
 public:
  using TinyModel::TinyModel;
  std::vector<RowView> rows;
  double** handedOn = nullptr;
  double** taken = nullptr;
  int settings = 0;  // calls of the setter
  double** HandedOn() { return handedOn; }
  int* HandedOnCount() { return &settings; }
  void Take(double** array) {
    taken = array;
    ++settings;
  }
  void TakeCount(int*) { ++settings; }
  // A taker that only reads the array takes it read-only.
  GridView viewed = nullptr;
  void TakeView(GridView array) {
    viewed = array;
    ++settings;
  }

 protected:
  Exchange DeclaredExchange(bool) const override {
    Exchange e;
    for (const RowView& r : rows) AddRow(e, r, 1, 0, gridProvider);
    return e;
  }
};

class ExchangeCheck : public submodeltest::SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    WriteControl("[snow_model]\n1\n1440\n0\n[interception_model]\n1\n1440\n0\n");
    snow = Make("snow_model");
    interception = Make("interception_model");
    // The snow model registers its outflow; the interception takes it in the step.
    snow->rows = {{.use = Use::kProvides, .names = {{"snowcover_outflow", {}}}, .unit = "mm", .when = ""}};
    interception->rows = {Takes("snowcover_outflow", kSnow, Phase::kStep)};
    outflow = storage.emplace_back(memory.matrix(1, domain.nrows, 0, domain.ncols, 0)).data();
    snow->RegisterGrid(2, "", outflow, nullptr, 1, "snowcover_outflow", 0, 1, domain.nrows);
    providers.Add(*snow);
    providers.Add(*interception);
    // The interception comes first in the step, as with methods 11 and 12.
    order.Add(kInterception, 0);
    order.Add(kSnow, 1);
    order.Add(kInterception, 2);
  }
  void TearDown() override {
    SetStrict(false);
    SubModelTest::TearDown();
  }

  std::unique_ptr<TableModel> Owned(const std::string& section) {
    int error = -1;
    auto m = std::make_unique<TableModel>(error, diag.get(), section, setup);
    EXPECT_EQ(error, 0) << section;
    return m;
  }
  TableModel* Make(const std::string& section) { return made.emplace_back(Owned(section)).get(); }
  static RowView Takes(const char* name, Provider from, Phase phase) {
    return {.names = {{name, from}}, .unit = "mm", .phase = phase, .when = ""};
  }
  int Check(TableModel& m) {
    return CodeOf([&] { CheckExchange(m, m.GridExchange(), &providers, &order); });
  }

  std::vector<std::unique_ptr<TableModel>> made;
  TableModel* snow = nullptr;
  TableModel* interception = nullptr;
  double** outflow = nullptr;
  Providers providers;
  StepOrder order;
};

TEST_F(ExchangeCheck, TheNamedProviderMustProvideTheGridInItsTable) {
  interception->rows = {Takes("snowcover_outflow", kSnow, Phase::kPreviousStep)};
  EXPECT_EQ(Check(*interception), 0) << Log();
  // The table names the snow model, whose table does not provide the grid it registered.
  snow->rows.clear();
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the grid \"snowcover_outflow\" from snow_model, whose table does "
                        "not provide it",
                     true))
      << Log();
}

TEST_F(ExchangeCheck, TheGridMustBeRegisteredOnceByItsProvider) {
  interception->rows = {Takes("snowcover_outflow", kSnow, Phase::kPreviousStep),
                        Takes("melt_from_snowcover", kSnow, Phase::kPreviousStep)};
  // Given in the control file, not made by the snow model.
  AddFilled(3, "melt_from_snowcover", 1);
  snow->rows.push_back({.use = Use::kProvides, .names = {{"melt_from_snowcover", {}}}, .when = ""});
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the grid \"melt_from_snowcover\" from snow_model, but set-up "
                        "registered it",
                     true))
      << Log();
  // The set-up stands in for a provider that is not on.
  snow->moduleSwitch = 0;
  EXPECT_EQ(Check(*interception), 0) << Log();
  snow->moduleSwitch = 1;
  // A row that names the set-up as well takes it from there.
  interception->rows[1] = {.names = {{"melt_from_snowcover", kSnow}, {"melt_from_snowcover", kSetUp}}, .when = ""};
  EXPECT_EQ(Check(*interception), 0) << Log();
  // A second entry of the name: which one a look-up finds depends on the order of the table.
  AddFilled(4, "snowcover_outflow", 1);
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the grid \"snowcover_outflow\" from snow_model, but 2 entries of "
                        "the table of named grids hold it",
                     true))
      << Log();
}

// The call that reads a grid must come after the call that writes it; each
// row names its call, or its phase means its model's first or last call.
TEST_F(ExchangeCheck, TheReadingCallComesAfterTheWritingCall) {
  // The interception reads before and after the snow model, which writes in two calls.
  order = {};
  order.Add(kInterception, 0, "Intercept");
  order.Add(kSnow, 1, "RunSnowModel");
  order.Add(kSnow, 2, "EndTimeStep");
  order.Add(kInterception, 3, "Sum");
  struct Case {
    Phase written;
    const char* writer;
    Phase read;
    const char* reader;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {Phase::kStep, nullptr, Phase::kStep, nullptr, 33,
       "interception_model takes the grid \"snowcover_outflow\" from snow_model at Intercept, but snow_model writes "
       "it at RunSnowModel, later in the step"},
      {Phase::kStep, nullptr, Phase::kLaterCall, nullptr, 0, ""},
      {Phase::kStep, nullptr, Phase::kPreviousStep, nullptr, 0, ""},
      {Phase::kSetUp, nullptr, Phase::kStep, nullptr, 0, ""},
      {Phase::kStep, "EndTimeStep", Phase::kStep, "Sum", 0, ""},
      // Written by the snow model's last call: its first call does not count.
      {Phase::kLaterCall, nullptr, Phase::kStep, "Intercept", 33,
       "interception_model takes the grid \"snowcover_outflow\" from snow_model at Intercept, but snow_model writes "
       "it at EndTimeStep, later in the step"},
      {Phase::kStep, "Melt or EndTimeStep", Phase::kStep, "Sum", 0, ""},
      {Phase::kStep, "Melt", Phase::kStep, "Sum", 33,
       "snow_model writes the grid \"snowcover_outflow\" at Melt, which is no call of its in the program's step"},
      {Phase::kStep, nullptr, Phase::kStep, "Melt", 33,
       "interception_model takes the grid \"snowcover_outflow\" at Melt, which is no call of its in the program's "
       "step"},
  };
  for (const Case& c : cases) {
    snow->rows[0].phase = c.written;
    snow->rows[0].call = c.writer ? c.writer : "";
    interception->rows = {Takes("snowcover_outflow", kSnow, c.read)};
    interception->rows[0].call = c.reader ? c.reader : "";
    EXPECT_EQ(Check(*interception), c.code) << c.text;
    if (c.code != 0) {
      EXPECT_TRUE(Logged(0, c.text, true)) << Log();
    }
  }
  // Two calls of one name are told apart by their place.
  order = {};
  order.Add(kInterception, 0, "RunTimeStep");
  order.Add(kSnow, 1, "RunTimeStep");
  snow->rows[0].phase = Phase::kStep;
  snow->rows[0].call = "";
  interception->rows = {Takes("snowcover_outflow", kSnow, Phase::kStep)};
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the grid \"snowcover_outflow\" from snow_model at RunTimeStep (call 1 "
                        "of the step), but snow_model writes it at RunTimeStep (call 2 of the step), later in the step",
                     true))
      << Log();
}

// What passes the check is the step's graph: per grid the writing call and the calls that read it.
TEST_F(ExchangeCheck, TheGridsThatPassMakeTheGraphOfTheStep) {
  order = {};
  order.Add(kSnow, 0, "RunSnowModel");
  order.Add(kInterception, 1, "Intercept");
  order.Add(kInterception, 2, "Sum");
  interception->rows = {Takes("snowcover_outflow", kSnow, Phase::kStep), Takes("snowcover_outflow", kSnow, Phase::kLaterCall)};
  StepGraph graph;
  ASSERT_EQ(CodeOf([&] { CheckExchange(*interception, interception->GridExchange(), &providers, &order, &graph); }),
            0)
      << Log();
  EXPECT_EQ(GraphLines(graph), std::vector<std::string>{"\"snowcover_outflow\": snow_model RunSnowModel \u2192 "
                                                         "interception_model Intercept, interception_model Sum"});
}

// An array is ordered as a grid: the call of its provider that writes it must come before the call that
// reads it; a row handed over but never read is no edge.
TEST_F(ExchangeCheck, AnArrayIsReadAfterTheCallThatWritesIt) {
  order = {};
  order.Add(kSnow, 0, "RunSnowModel");
  order.Add(kInterception, 1, "Intercept");
  order.Add(kSnow, 2, "EndTimeStep");
  order.Add(kInterception, 3, "Sum");
  snow->rows.push_back({.use = Use::kProvides, .names = {{"Qg", {}}}, .shape = Shape::kArray, .when = "",
                        .call = "EndTimeStep"});
  const auto takesQg = [](Phase phase) {
    return RowView{.names = {{"Qg", kSnow}}, .shape = Shape::kArray, .phase = phase, .when = ""};
  };
  interception->rows = {takesQg(Phase::kStep)};
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the array \"Qg\" from snow_model at Intercept, but snow_model "
                        "writes it at EndTimeStep, later in the step",
                     true))
      << Log();
  StepGraph graph;
  for (const Phase read : {Phase::kLaterCall, Phase::kNotRead}) {
    interception->rows = {takesQg(read)};
    graph.clear();
    ASSERT_EQ(CodeOf([&] { CheckExchange(*interception, interception->GridExchange(), &providers, &order, &graph); }),
              0)
        << Log();
    EXPECT_EQ(GraphLines(graph), read == Phase::kNotRead ? std::vector<std::string>{}
                                                         : std::vector<std::string>{
                                                               "\"Qg\": snow_model EndTimeStep \u2192 interception_model Sum"});
  }
  // Off, the snow model writes nothing: nothing to order.
  interception->rows = {takesQg(Phase::kStep)};
  snow->moduleSwitch = 0;
  EXPECT_EQ(Check(*interception), 0) << Log();
}

// A row that writes into the value its provider left in the step before must do so before the provider's
// writing call reads it; that call is then the edge's reader.
TEST_F(ExchangeCheck, AWriteInPlaceIntoTheStepBeforeComesBeforeItsProvidersCall) {
  order = {};
  order.Add(kInterception, 0, "Intercept");
  order.Add(kSnow, 1, "RunSnowModel");
  order.Add(kInterception, 2, "Sum");
  const auto writesInto = [](const char* call) {
    return RowView{.use = Use::kWritesInPlace, .names = {{"snowcover_outflow", kSnow}}, .unit = "mm",
                   .phase = Phase::kPreviousStep, .when = "", .call = call};
  };
  interception->rows = {writesInto("Sum")};
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model writes into the grid \"snowcover_outflow\" from snow_model at Sum, but "
                        "snow_model reads it at RunSnowModel, earlier in the step",
                     true))
      << Log();
  interception->rows = {writesInto("Intercept")};
  StepGraph graph;
  ASSERT_EQ(CodeOf([&] { CheckExchange(*interception, interception->GridExchange(), &providers, &order, &graph); }), 0)
      << Log();
  EXPECT_EQ(GraphLines(graph), std::vector<std::string>{"\"snowcover_outflow\": interception_model Intercept (in "
                                                         "place) \u2192 snow_model RunSnowModel"});
}

// The page's graph from the tables: the meteorological inputs written by the interpolation, a write in place
// seen by the readers after it, an array handed at the set-up, and the step's calls with what each writes
// and reads.
TEST(StepGraph, InputsArraysAndWritesInPlaceAreEdges) {
  const auto takes = [](const char* name, Provider from, const char* call) {
    return RowView{.names = {{name, from}}, .unit = "mm", .when = "", .call = call};
  };
  const std::vector<TableView> tables = {
      {kSoil, "", {{.use = Use::kProvides, .names = {{"river table", {}}}, .shape = Shape::kArray,
                    .phase = Phase::kSetUp, .when = ""}}},
      {kSnow, "", {{.use = Use::kProvides, .names = {{"snowcover_outflow", {}}}, .unit = "mm", .when = "",
                    .call = "RunSnowModel"}}},
      {kIrrigation, "",
       {{.use = Use::kWritesInPlace, .names = {{"precipitation", kInput}}, .unit = "mm", .when = "",
         .call = "RunTimeStep"},
        {.names = {{"river table", kSoil}}, .shape = Shape::kArray, .when = ""},
        {.names = {{"Qg", kSoil}}, .shape = Shape::kArray, .phase = Phase::kNotRead, .when = ""}}},
      {kInterception, "", {takes("precipitation", kInput, "Intercept"), takes("snowcover_outflow", kSnow, "Intercept")}},
  };
  StepOrder order;
  order.Add(kInput, 0, kInterpolationCall);
  order.Add(kIrrigation, 1, "RunTimeStep");
  order.Add(kSnow, 2, "RunSnowModel");
  order.Add(kInterception, 3, "Intercept");
  StepGraph wrong;
  const StepGraph graph = GraphOf(tables, order, &wrong);
  EXPECT_TRUE(wrong.empty());
  EXPECT_EQ(GraphLines(graph),
            (std::vector<std::string>{
                "\"river table\": unsatzon_model set-up \u2192 irrigation set-up",
                "\"precipitation\": meteorological input InterpolateMeteoInputs \u2192 irrigation RunTimeStep, "
                "interception_model Intercept",
                "\"precipitation\": irrigation RunTimeStep (in place) \u2192 interception_model Intercept",
                "\"snowcover_outflow\": snow_model RunSnowModel \u2192 interception_model Intercept"}));
  EXPECT_EQ(CallLines(order, graph),
            (std::vector<std::string>{
                "1. meteorological input InterpolateMeteoInputs; writes \"precipitation\"",
                "2. irrigation RunTimeStep; writes \"precipitation\" (in place); reads \"precipitation\"",
                "3. snow_model RunSnowModel; writes \"snowcover_outflow\"",
                "4. interception_model Intercept; reads \"precipitation\", \"snowcover_outflow\""}));
  // A call of a sub-model switched off in the run is marked, without grids.
  order.calls[2].off = true;
  EXPECT_EQ(CallLines(order, graph)[2], "3. snow_model RunSnowModel (switched off in this run)");
}

// The snow model's own table: the slides' grids are written at its end of
// step, after the calls of the step that come between its two calls.
TEST_F(ExchangeCheck, ARowOfTheSnowTableNamesTheCallThatWritesItsGrid) {
  const std::vector<RowView> table = Views(schneemodellklasse::ExchangeTable());
  const auto provided = std::find_if(table.begin(), table.end(), [](const RowView& r) {
    return r.use == Use::kProvides && r.names.front().name == "input_mass";
  });
  ASSERT_NE(provided, table.end());
  EXPECT_EQ(provided->call, "EndTimeStep");
  snow->rows = {*provided};
  snow->RegisterGrid(3, "", storage.emplace_back(memory.matrix(1, domain.nrows, 0, domain.ncols, 0)).data(), nullptr,
                     1, "input_mass", 0, 1, domain.nrows);
  // The snow step, a call of the interception, the snow model's end of step, a later call of the interception.
  order = {};
  order.Add(kSnow, 0, "RunSnowModel");
  order.Add(kInterception, 1, "RunTimeStep");
  order.Add(kSnow, 2, "EndTimeStep");
  order.Add(kInterception, 3, "Later");
  struct Case {
    const char* call;  // the interception's reading call; "": its first
    int code;
  };
  for (const Case& c : {Case{"", 33}, Case{"RunTimeStep", 33}, Case{"Later", 0}, Case{"Elsewhere or Later", 0}}) {
    interception->rows = {Takes("input_mass", kSnow, Phase::kStep)};
    interception->rows[0].call = c.call;
    EXPECT_EQ(Check(*interception), c.code) << c.call << "\n" << Log();
  }
  EXPECT_TRUE(Logged(0, "interception_model takes the grid \"input_mass\" from snow_model at RunTimeStep, but "
                        "snow_model writes it at EndTimeStep, later in the step",
                     true))
      << Log();
  // The value of the step before is read at any call.
  interception->rows = {Takes("input_mass", kSnow, Phase::kPreviousStep)};
  EXPECT_EQ(Check(*interception), 0) << Log();
  // A program whose snow model makes no call of that name.
  order = {};
  order.Add(kSnow, 0, "RunSnowModel");
  order.Add(kInterception, 1, "RunTimeStep");
  interception->rows = {Takes("input_mass", kSnow, Phase::kStep)};
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "snow_model writes the grid \"input_mass\" at EndTimeStep, which is no call of its in the "
                        "program's step",
                     true))
      << Log();
}

// The rows of the real tables that write the transpiration grids in place: the interception lowers the
// potential transpiration for the soil model, whose column solve writes the real grids that the
// evapotranspiration sums at its sub-step call. Each write must come before the call that reads it.
TEST_F(ExchangeCheck, TheWritesInPlaceOfTheTranspirationComeBeforeTheirReaders) {
  WriteControl("[snow_model]\n1\n1440\n0\n[interception_model]\n1\n1440\n0\n[evapotranspiration]\n1\n1440\n0\n"
               "[unsatzon_model]\n1\n1440\n0\n");
  TableModel* et = Make("evapotranspiration");
  TableModel* soil = Make("unsatzon_model");
  providers.Add(*et);
  providers.Add(*soil);
  const auto rowOf = [](const std::vector<RowView>& table, Use use, const std::string& name) {
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const RowView& r) { return r.use == use && r.names.front().name == name; });
    EXPECT_NE(row, table.end()) << name;
    return row == table.end() ? RowView{} : *row;
  };
  const std::vector<RowView> etTable = Views(verdunstungsmodellklasse::ExchangeTable());
  const std::vector<RowView> soilTable = Views(unsatzonmodellklasse::ExchangeTable());
  et->rows = {rowOf(etTable, Use::kProvides, "pot_transpiration<n>"),
              rowOf(etTable, Use::kProvides, "real_transpiration<n>"),
              rowOf(etTable, Use::kProvides, "real_evaporation")};
  interception->rows = {rowOf(Views(interzeptionsmodellklasse::ExchangeTable()), Use::kWritesInPlace,
                              "pot_transpiration<n>")};
  soil->rows = {rowOf(soilTable, Use::kWritesInPlace, "pot_transpiration<n>"),
                rowOf(soilTable, Use::kWritesInPlace, "real_transpiration<n>"),
                rowOf(soilTable, Use::kWritesInPlace, "real_evaporation")};
  int entry = 3;  // the next free entry of the table
  for (const char* name : {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                           "real_evaporation"})
    et->RegisterGrid(entry++, "", storage.emplace_back(memory.matrix(1, domain.nrows, 0, domain.ncols, 0)).data(),
                     nullptr, 1, name, 0, 1, domain.nrows);
  const auto step = [&](std::initializer_list<std::pair<Provider, const char*>> calls) {
    order = {};
    int at = 0;
    for (const auto& [p, call] : calls) order.Add(p, at++, call);
  };
  // The step of the Richards program, the sub-step calls counted once.
  step({{kEvapotranspiration, "SnowEvaporation"},
        {kInterception, "RunTimeStep"},
        {kSoil, "RunTimeStep"},
        {kEvapotranspiration, "EvapotranspirationSubStep"},
        {kEvapotranspiration, "SumRealEvapotranspiration"}});
  EXPECT_EQ(Check(*interception), 0) << Log();
  StepGraph graph;
  ASSERT_EQ(CodeOf([&] { CheckExchange(*soil, soil->GridExchange(), &providers, &order, &graph); }), 0) << Log();
  const std::vector<std::string> lines = GraphLines(graph);
  for (const char* grid : {"real_transpiration1", "real_evaporation"})
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\"" + std::string(grid) +
                            "\": unsatzon_model RunTimeStep (in place) \u2192 evapotranspiration EvapotranspirationSubStep"),
              lines.end())
        << grid;
  // The interception moved after the soil model.
  step({{kEvapotranspiration, "SnowEvaporation"},
        {kSoil, "RunTimeStep"},
        {kInterception, "RunTimeStep"},
        {kEvapotranspiration, "EvapotranspirationSubStep"},
        {kEvapotranspiration, "SumRealEvapotranspiration"}});
  EXPECT_EQ(Check(*interception), 33);
  EXPECT_TRUE(Logged(0, "interception_model writes into the grid \"pot_transpiration0\" from evapotranspiration at "
                        "RunTimeStep (call 3 of the step) for unsatzon_model, but unsatzon_model reads it at "
                        "RunTimeStep (call 2 of the step), earlier in the step",
                     true))
      << Log();
  EXPECT_EQ(Check(*soil), 0) << Log();
  // The evapotranspiration's sub-step moved before the soil model's call.
  step({{kEvapotranspiration, "SnowEvaporation"},
        {kInterception, "RunTimeStep"},
        {kEvapotranspiration, "EvapotranspirationSubStep"},
        {kSoil, "RunTimeStep"},
        {kEvapotranspiration, "SumRealEvapotranspiration"}});
  EXPECT_EQ(Check(*interception), 0) << Log();
  EXPECT_EQ(Check(*soil), 33);
  EXPECT_TRUE(Logged(0, "unsatzon_model writes into the grid \"real_transpiration0\" from evapotranspiration at "
                        "RunTimeStep for evapotranspiration, but evapotranspiration reads it at "
                        "EvapotranspirationSubStep, earlier in the step",
                     true))
      << Log();
  // A reader that is off reads nothing.
  soil->moduleSwitch = 0;
  step({{kEvapotranspiration, "SnowEvaporation"},
        {kSoil, "RunTimeStep"},
        {kInterception, "RunTimeStep"}});
  EXPECT_EQ(Check(*interception), 0) << Log();
}

TEST_F(ExchangeCheck, StrictModeRefusesWhatTheTableDoesNotDeclare) {
  SetStrict(true);
  const auto record = [&](TableModel& m, bool afterSetUp) {
    return CodeOf([&] { CheckRecord(m, m.gridRecord, afterSetUp); });
  };
  // Declared look-ups (also of an absent optional grid, also through the base) pass.
  interception->rows.push_back(Takes("snow_evaporation", kEvapotranspiration, Phase::kStep));
  EXPECT_GT(interception->FindGrid("snowcover_outflow", false), 0);
  EXPECT_EQ(interception->FindGridMatrix("snow_evaporation"), nullptr);
  EXPECT_EQ(record(*interception, true), 0) << Log();
  // A look-up the table does not declare, made at any time (here after the set-up).
  EXPECT_EQ(interception->FindGridMatrix("throughfall0"), nullptr);
  EXPECT_EQ(record(*interception, false), 33);
  EXPECT_TRUE(Logged(0, "interception_model looks up the grid \"throughfall0\", which its table does not declare",
                     true))
      << Log();
  // The record is emptied by the check.
  EXPECT_EQ(record(*interception, false), 0);
  // A registration the table does not declare.
  snow->RegisterGrid(3, "", outflow, nullptr, 1, "snow_fraction", 0, 1, domain.nrows);
  EXPECT_EQ(record(*snow, false), 33);
  EXPECT_TRUE(Logged(0, "snow_model registers the grid \"snow_fraction\", which its table does not declare", true))
      << Log();
  // A grid the table provides in this run that the model did not register.
  snow->rows.push_back({.use = Use::kProvides, .names = {{"rain_fraction", {}}}, .when = ""});
  EXPECT_EQ(record(*snow, false), 0);
  EXPECT_EQ(record(*snow, true), 33);
  EXPECT_TRUE(Logged(0, "snow_model declares that it provides the grid \"rain_fraction\", but has not registered it",
                     true))
      << Log();
  // Off, nothing is recorded.
  SetStrict(false);
  EXPECT_EQ(interception->FindGridMatrix("throughfall0"), nullptr);
  EXPECT_TRUE(interception->gridRecord.lookedUp.empty());
}

// ---- the hand-over of arrays ----

class ArrayHandOver : public ExchangeCheck {
 protected:
  static RowView HandsOut(const char* name) {
    return {.use = Use::kProvides, .names = {{name, {}}}, .shape = Shape::kArray, .when = "",
            .handsOn = HandsOn<TableModel, &TableModel::HandedOn>().getter};
  }
  static RowView SetFrom(std::initializer_list<Source> from, HandOver when = HandOver::kWhenMade) {
    RowView r{.names = {}, .shape = Shape::kArray, .when = "", .setBy = SetBy<TableModel, &TableModel::Take>(when).setter};
    for (const Source& s : from) r.names.push_back({s.name, s.provider});
    return r;
  }
  int Connect(TableModel& taker, HandOver when, const ArraySlots& slots) {
    return CodeOf([&] { ConnectArrays(taker, when, slots); });
  }
  double* snowRows[1] = {};
  double* interceptionRows[1] = {};
};

// The taker's setter gets the provider's array as its getter gives it when
// the rows of that point of the set-up are connected, and at no other point.
TEST_F(ArrayHandOver, TheTakerIsSetFromTheProvidersGetterAtItsPoint) {
  snow->rows.push_back(HandsOut("outflow rows"));
  interception->rows = {SetFrom({{"outflow rows", kSnow}}, HandOver::kBeforeState)};
  const ArraySlots slots(providers);
  snow->handedOn = snowRows;
  EXPECT_EQ(Connect(*interception, HandOver::kWhenMade, slots), 0) << Log();
  EXPECT_EQ(interception->settings, 0);
  EXPECT_EQ(Connect(*interception, HandOver::kBeforeState, slots), 0) << Log();
  EXPECT_EQ(interception->settings, 1);
  EXPECT_EQ(interception->taken, snowRows);
  // A model that is off is set all the same: its setter keeps nothing then.
  interception->moduleSwitch = 0;
  EXPECT_EQ(Connect(*interception, HandOver::kBeforeState, slots), 0);
  EXPECT_EQ(interception->settings, 2);
}

// Of several providers the first that is on hands the array; with none on,
// the last one in the program hands what it holds while off; without any in
// the program the pointer is null, unless a slot stands in for one.
TEST_F(ArrayHandOver, TheFirstProviderThatIsOnHandsTheArray) {
  WriteControl("[snow_model]\n1\n1440\n0\n[interception_model]\n1\n1440\n0\n[SurfaceRoutingModel]\n1\n1440\n0\n");
  TableModel& taker = *Make("SurfaceRoutingModel");
  snow->rows.push_back(HandsOut("runoff"));
  interception->rows.push_back(HandsOut("runoff"));
  snow->handedOn = snowRows;
  interception->handedOn = interceptionRows;
  taker.rows = {SetFrom({{"runoff", kSnow}, {"runoff", kInterception}})};
  Providers onlyInterception;
  onlyInterception.Add(*interception);
  ArraySlots standIn;
  double* standInRows[1] = {};
  standIn.StandIn("runoff", kInterception, static_cast<double**>(standInRows));
  struct Case {
    const char* what;
    int snowSwitch, interceptionSwitch;
    const ArraySlots& slots;
    double** expected;
  };
  const ArraySlots all(providers), none;
  const ArraySlots partOfTheProgram(onlyInterception);
  const Case cases[] = {
      {"both on", 1, 1, all, snowRows},
      {"the first off", 0, 1, all, interceptionRows},
      {"both off", 0, 0, all, interceptionRows},
      {"the first not in the program", 1, 1, partOfTheProgram, interceptionRows},
      {"none in the program", 1, 1, none, nullptr},
      {"a stand-in", 1, 1, standIn, standInRows},
  };
  for (const Case& c : cases) {
    snow->moduleSwitch = c.snowSwitch;
    interception->moduleSwitch = c.interceptionSwitch;
    taker.taken = snowRows;
    EXPECT_EQ(Connect(taker, HandOver::kWhenMade, c.slots), 0) << c.what << Log();
    EXPECT_EQ(taker.taken, c.expected) << c.what;
  }
}

TEST_F(ArrayHandOver, AProviderThatDoesNotHandTheArrayOnOrHandsAnotherTypeEndsTheSetUp) {
  interception->rows = {SetFrom({{"outflow rows", kSnow}})};
  // The snow model's table provides the array, but without a getter.
  snow->rows.push_back({.use = Use::kProvides, .names = {{"outflow rows", {}}}, .shape = Shape::kArray, .when = ""});
  EXPECT_EQ(Connect(*interception, HandOver::kWhenMade, ArraySlots(providers)), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the array \"outflow rows\" from snow_model, whose table does not "
                        "hand it on",
                     true))
      << Log();
  // A setter of another type than the getter's: refused before anything is set.
  snow->rows.back() = HandsOut("outflow rows");
  interception->rows[0].setBy = SetBy<TableModel, &TableModel::TakeCount>().setter;
  EXPECT_EQ(Connect(*interception, HandOver::kWhenMade, ArraySlots(providers)), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the array \"outflow rows\" as int*, but snow_model hands it on as "
                        "double**",
                     true))
      << Log();
  EXPECT_EQ(interception->settings, 0);
}

// A setter that takes a read-only view is connected to the provider's
// writable array; a view of another type is still refused.
TEST_F(ArrayHandOver, AReadOnlyTakerTakesAViewOfTheProvidersArray) {
  snow->rows.push_back(HandsOut("outflow rows"));
  snow->handedOn = snowRows;
  interception->rows = {SetFrom({{"outflow rows", kSnow}})};
  interception->rows[0].setBy = SetBy<TableModel, &TableModel::TakeView>().setter;
  EXPECT_EQ(Connect(*interception, HandOver::kWhenMade, ArraySlots(providers)), 0) << Log();
  EXPECT_EQ(interception->viewed, snowRows);
  snow->rows.back().handsOn = HandsOn<TableModel, &TableModel::HandedOnCount>().getter;
  EXPECT_EQ(Connect(*interception, HandOver::kWhenMade, ArraySlots(providers)), 33);
  EXPECT_TRUE(Logged(0, "interception_model takes the array \"outflow rows\" as double**, but snow_model hands it on "
                        "as int*",
                     true))
      << Log();
}

// ---- the look-ups of the tables ----

// A model with a table whose rows say where the grids they find go.
class LookingUpModel : public submodeltest::TinyModel {
 public:
  using TinyModel::TinyModel;
  GridView outflow = reinterpret_cast<double**>(this);  // not yet looked up
  GridView melt = reinterpret_cast<double**>(this);
  GridView either = nullptr;
  int eitherIndex = -1;
  double** written = nullptr;  // a grid it writes into
  GridView written2 = nullptr;
  bool withMelt = true;
  static std::span<const Row<LookingUpModel>> Table() {
    using M = LookingUpModel;
    static constexpr Row<M> kTable[] = {
        {.names = {{"snowcover_outflow", kSnow}}, .into = {&M::outflow}},
        {.use = Use::kWritesInPlace, .names = {{"snowcover_outflow", kSnow}}, .into = {.stage = 3, .grid = &M::written}},
        {.use = Use::kWritesInPlace, .names = {{"snowcover_outflow", kSnow}},
         .into = {.stage = 3, .writableSlot = [](M& m) -> double**& { return m.written; }}},
        {.names = {{"snowcover_outflow", kSnow}}, .into = {.stage = 4, .slot = [](M& m) -> GridView& { return m.written2; }}},
        {.names = {{"melt_from_snowcover", kSnow}}, .need = kOptional, .counts = [](const M& m) { return m.withMelt; },
         .into = {&M::melt}},
        {.names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}}, .need = kOptional,
         .into = {&M::either, &M::eitherIndex, 1}},
        {.names = {{"throughfall0", kInterception}, {"snowcover_outflow", kSnow}, {"precipitation", kInput}},
         .into = {&M::either, &M::eitherIndex, 2}},
    };
    TARNWELL_CHECK_WRITES(kTable);
    return kTable;
  }
};

class TableLookUp : public ExchangeCheck {
 protected:
  void SetUp() override {
    ExchangeCheck::SetUp();
    int error = -1;
    model = std::make_unique<LookingUpModel>(error, diag.get(), "interception_model", setup);
    ASSERT_EQ(error, 0);
  }
  int LookUpStage(unsigned char stage) {
    return CodeOf([&] { LookUp(*model, LookingUpModel::Table(), stage); });
  }
  std::unique_ptr<LookingUpModel> model;
};

// Each row of the stage puts what it finds where it says; an absent optional
// grid leaves null there and entry 0, a row that does not count is not looked
// up, and of several names the first present is taken.
TEST_F(TableLookUp, RowsOfTheStageFindTheirGridsInTheOrderOfTheTable) {
  EXPECT_EQ(LookUpStage(0), 0) << Log();
  EXPECT_EQ(model->outflow, outflow);
  EXPECT_EQ(model->melt, nullptr);
  EXPECT_EQ(model->eitherIndex, -1);
  model->withMelt = false;
  model->melt = outflow;
  EXPECT_EQ(LookUpStage(0), 0);
  EXPECT_EQ(model->melt, outflow);
  EXPECT_EQ(LookUpStage(1), 0);
  EXPECT_EQ(model->either, outflow);
  EXPECT_EQ(model->eitherIndex, 2);
  Matrix throughfall = memory.matrix(1, domain.nrows, 0, domain.ncols, 0);
  snow->RegisterGrid(3, "", throughfall.data(), nullptr, 1, "throughfall0", 0, 1, domain.nrows);
  EXPECT_EQ(LookUpStage(2), 0);
  EXPECT_EQ(model->either, throughfall.data());
  EXPECT_EQ(model->eitherIndex, 3);
  // A row written in place gets the writable grid, a slot of a row taken the view.
  EXPECT_EQ(LookUpStage(3), 0);
  EXPECT_EQ(model->written, outflow);
  EXPECT_EQ(model->written2, nullptr);
  EXPECT_EQ(LookUpStage(4), 0);
  EXPECT_EQ(model->written2, outflow);
}

// A table passes the check of its writes when every row with a writable
// locator provides its grid or writes it in place; one row taken with a
// writable locator of any kind fails it.
TEST(TableWrites, AWritableLocatorNeedsARowThatWrites) {
  struct M {
    double** grid = nullptr;
    double*** stack = nullptr;
    GridView view = nullptr;
  };
  using R = Row<M>;
  static constexpr auto writableSlot = [](M& m) -> double**& { return m.grid; };
  static constexpr auto writableStackSlot = [](M& m) -> double***& { return m.stack; };
  static constexpr auto heldSlot = [](M& m, int) -> double**& { return m.grid; };
  static constexpr auto heldGrid = [](M& m, int) { return m.grid; };
  static constexpr auto heldStack = [](M&, int) -> double*** { return nullptr; };
  constexpr Into<M> kWritable[] = {
      {.grid = &M::grid}, {.writableSlot = writableSlot}, {.writableStackSlot = writableStackSlot}};
  constexpr Held<M> kWritableHeld[] = {{.writableSlot = heldSlot}, {.writableGrid = heldGrid}, {.writableStack = heldStack}};
  constexpr R kViews[] = {{.names = {{"a", kSetUp}}, .into = {.view = &M::view}},
                          {.names = {{"b", kSetUp}}, .held = {.grid = [](M& m, int) { return m.view; }}}};
  static_assert(WritesDeclared(kViews));
  for (const Use use : {Use::kTakes, Use::kWritesInPlace, Use::kProvides}) {
    for (const Into<M>& into : kWritable) {
      const R table[] = {kViews[0], {.use = use, .names = {{"c", kSetUp}}, .into = into}};
      EXPECT_EQ(WritesDeclared(table), use != Use::kTakes) << static_cast<int>(use);
    }
    for (const Held<M>& held : kWritableHeld) {
      const R table[] = {{.use = use, .names = {{"c", kSetUp}}, .held = held}, kViews[1]};
      EXPECT_EQ(WritesDeclared(table), use != Use::kTakes) << static_cast<int>(use);
    }
  }
}

// A required grid that is missing ends the look-up with the texts of the
// table of named grids and 33.
TEST_F(TableLookUp, AMissingRequiredGridEndsWithTheTextsOfTheTableOfNamedGrids) {
  snow->RegisterGrid(2, "", outflow, nullptr, 1, "snow_outflow", 0, 1, domain.nrows);
  EXPECT_EQ(LookUpStage(0), 33);
  const auto logged = [&](const std::string& text) { return Log().find(diagstream::Escape(text)) != std::string::npos; };
  EXPECT_TRUE(logged("snowcover_outflow not found in memory,\nThese data are needed within interception_model \n"))
      << Log();
  EXPECT_EQ(LookUpStage(2), 33);
  EXPECT_TRUE(logged("Wether throughfall0, snowcover_outflow or precipitation \nwhere found in memory,\n")) << Log();
}

// A provided name with a layer or tracer mark stands for every number there.
TEST(TakenGridNames, AProvidedPatternStandsForEveryNumber) {
  const struct {
    const char* provided;
    const char* taken;
    bool matches;
  } cases[] = {
      {"throughfall<n>", "throughfall0", true},   {"throughfall<n>", "throughfall12", true},
      {"throughfall<n>", "throughfall<n>", true}, {"throughfall<n>", "throughfall", false},
      {"throughfall<n>", "throughfallX", false},  {"gw_head_<n>", "gw_head_1", true},
      {"concstor_tracer_<t>_layer_<n>_x", "concstor_tracer_2_layer_10_x", true},
      {"directflow", "directflow", true},         {"directflow", "directflow0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NameMatches(c.provided, c.taken), c.matches) << c.provided << " " << c.taken;
}

}  // namespace test_takengrids
