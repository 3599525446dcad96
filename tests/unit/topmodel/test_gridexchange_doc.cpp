// docs/grid-exchange.md is written from the programs' tables of sub-models:
// the Richards and the TOPMODEL application are set up on small basins, and
// every sub-model of their tables gives its exchange tables. This binary
// links both applications, so the page is made and compared here; with
// TARNWELL_WRITE_GRID_EXCHANGE=1 the test writes it instead
// (scripts/update-grid-exchange.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/programs/appcommon_skeleton.h"
#include "app/programs/richards/modapuzr.h"
#include "app/takengrids.h"
#include "test_scratch.h"
#include "topmodel/program/modappli.h"

namespace test_gridexchange_doc {

using takengrids::SubModelTable;

// What each program's rows give, taken while the objects live.
struct Data {
  struct Row {
    std::string program, title;
    std::vector<takengrids::TableView> views;
    bool declares = false;  // its exchange declares grids of its own
  };
  std::vector<Row> rows;
  std::vector<std::pair<std::string, takengrids::StepGraph>> graphs, misordered;
  std::vector<takengrids::StepOrder> orders;  // of each program of graphs
  std::vector<std::span<const takengrids::SetUpFlow>> setUpFlows;  // of each program of graphs
};

// Sets up both applications (every sub-model object is made whether it is
// on or not) and keeps what the page needs of their tables.
class Programs : public scratch::ScratchTest {
 public:
  void TestBody() override {}
  void Read() {
    Run<richards::ModellApplication>("basic", "tarnwellrzo64", "",
                                     "the Richards programs (tarnwellrzo64, tarnwellmpi64, tarnwellmpi64-mpich)");
    Run<topmodel::ModellApplication>(
        "soilbasin", "tarnwelltco64",
        "\n[infiltration_model]\n0  # switch\n60  # time step\n\n[soil_model]\n0  # switch\n60  # time step\n",
        "tarnwelltco64");
  }

  Data data;

 private:
  // Sets the program up on the fixture (its control file with extra appended) and collects its table.
  template <class Application>
  void Run(const std::string& fixture, std::string program, const std::string& extra, const std::string& title) {
    OpenScratch(fixture, true);
    if (!extra.empty()) std::ofstream(dir / "control.ini", std::ios::app) << extra;
    std::string control = "control.ini";
    char* argv[] = {program.data(), control.data()};
    const auto app = ApplicationSkeleton::SetUp<Application>(diag.get(), 2, argv, 1);
    Collect(title, app->SubModels());
    data.setUpFlows.push_back(app->SetUpFlows());
    app->ClearMemory();
    CloseScratch();
  }
  void Collect(const std::string& program, const submodels::SubModelTable& table) {
    std::vector<takengrids::TableView> views;
    for (const submodels::SubModelRow& r : table) {
      if (!r.submodel) continue;
      Data::Row row{program, r.name, r.submodel->ExchangeViews(), false};
      const takengrids::Exchange e = r.submodel->GridExchange(true);
      row.declares = std::any_of(e.takes.begin(), e.takes.end(),
                                 [](const takengrids::TakenGrid& g) { return g.names[0] != standardgrid::kCellArea; }) ||
                     std::any_of(e.provides.begin(), e.provides.end(),
                                 [](const takengrids::ProvidedGrid& g) { return g.name.rfind("conc", 0) != 0; });
      views.insert(views.end(), row.views.begin(), row.views.end());
      data.rows.push_back(std::move(row));
    }
    takengrids::StepGraph wrong;
    const takengrids::StepOrder order = StepOrderOf(table);
    data.graphs.emplace_back(program, takengrids::GraphOf(views, order, &wrong));
    data.orders.push_back(order);
    data.misordered.emplace_back(program, std::move(wrong));
  }
};

const Data& Read() {
  static const Data data = [] {
    Programs p;
    p.Read();
    return std::move(p.data);
  }();
  return data;
}

std::string Title(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// Each sub-model's tables once, in the order of the Richards programs' table, then the TOPMODEL program's.
std::vector<SubModelTable> Tables() {
  std::vector<SubModelTable> tables;
  for (const Data::Row& row : Read().rows)
    for (const takengrids::TableView& v : row.views) {
      const std::string section = "[" + std::string(ProviderName(v.as)) + "]";
      const auto known = std::find_if(tables.begin(), tables.end(), [&](const SubModelTable& t) { return t.section == section; });
      if (known != tables.end()) {
        if (known->programs.find(row.program) == std::string::npos) known->programs += " and " + row.program;
        continue;
      }
      tables.push_back({Title(row.title), section, v.file, v.rows, row.program});
    }
  return tables;
}

std::string Page() {
  std::vector<takengrids::ProgramGraph> graphs;
  for (std::size_t k = 0; k < Read().graphs.size(); ++k) {
    const auto& [program, graph] = Read().graphs[k];
    graphs.push_back({program, takengrids::GraphLines(graph), takengrids::CallLines(Read().orders[k], graph),
                      Read().setUpFlows[k]});
  }
  return takengrids::Describe(Tables(), graphs) +
         "\nEvery sub-model besides: \"RelCellArea\" (set-up, optional), and per tracer the grids of its tracers,\n"
         "\"concstor_tracer_<t>_<section>\" and \"concflux_tracer_<t>_<section>\" (app/teiltracer.cpp). Not declared:\n"
         "the precipitation correction, the regional superposition and the special output, whose grids are\n"
         "named in their sections.\n";
}

// A sub-model of a program whose exchange declares grids must give its tables to the page.
TEST(GridExchangeDoc, EverySubModelOfTheProgramsGivesItsTables) {
  for (const Data::Row& row : Read().rows)
    EXPECT_TRUE(!row.declares || !row.views.empty())
        << "'" << row.title << "' of " << row.program << " declares grids but gives no exchange tables (ExchangeViews)";
}

// Over every row of the tables, whatever the settings: a grid taken from a
// sub-model is one that sub-model's table provides, and the sub-model is one
// of a program.
TEST(GridExchangeDoc, EveryGridTakenFromASubModelIsProvidedByIt) {
  using namespace takengrids;
  std::vector<TableView> views;
  for (const Data::Row& row : Read().rows) views.insert(views.end(), row.views.begin(), row.views.end());
  const auto tableOf = [&](Provider p) {
    return std::find_if(views.begin(), views.end(), [&](const TableView& v) { return v.as == p; });
  };
  for (const TableView& taker : views)
    for (const RowView& r : taker.rows) {
      if (r.use == Use::kProvides) continue;
      for (const NamedSource& s : r.names) {
        // The tracer grids of every sub-model with tracers come from its base (app/teiltracer.cpp).
        const bool tracerGrid = s.name.rfind("concflux_tracer_", 0) == 0 || s.name.rfind("concstor_tracer_", 0) == 0;
        if (s.provider == kSetUp || s.provider == kInput || s.provider == taker.as || tracerGrid) continue;
        const auto from = tableOf(s.provider);
        if (from == views.end()) {
          ADD_FAILURE() << ProviderName(taker.as) << " takes \"" << s.name << "\" from " << ProviderName(s.provider)
                        << ", which no program's table runs";
          continue;
        }
        const bool provided = std::any_of(from->rows.begin(), from->rows.end(), [&](const RowView& w) {
          return w.use == Use::kProvides && NameMatches(w.names[0].name, s.name);
        });
        EXPECT_TRUE(provided) << ProviderName(taker.as) << " takes \"" << s.name << "\" from "
                              << ProviderName(s.provider) << ", whose table does not provide it";
      }
    }
}

// Over every row of the tables that counts whatever the settings, a grid is
// read in the step after the call that writes it (a row that counts only
// with some settings, such as an order of the interception and the snow, is
// checked at the set-up of a run with them).
TEST(GridExchangeDoc, EveryGridIsReadAfterTheCallThatWritesIt) {
  for (const auto& [program, edges] : Read().misordered)
    for (const takengrids::StepEdge& e : edges)
      if (!e.conditional)
      ADD_FAILURE() << program << ": " << ProviderName(e.reader) << " takes \"" << e.grid << "\" at " << e.readerCall
                    << ", but " << ProviderName(e.writer) << " writes it at " << e.writerCall << ", later in the step";
}

TEST(GridExchangeDoc, TheDocumentationIsTheTables) {
  const std::string path = std::string(TARNWELL_FIXTURES) + "/../../docs/grid-exchange.md";
  const std::string page = Page();
  if (const char* write = std::getenv("TARNWELL_WRITE_GRID_EXCHANGE"); write && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << page;
    GTEST_SKIP() << "written: " << path;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), page) << "docs/grid-exchange.md is not the tables: run scripts/update-grid-exchange.sh";
}

// Every row names at least one grid, a row taken names a provider for each
// name, a row provided none; the names follow their range.
TEST(GridExchangeDoc, RowsAreWellFormed) {
  using namespace takengrids;
  for (const SubModelTable& t : Tables())
    for (const RowView& r : t.rows) {
      ASSERT_FALSE(r.names.empty()) << t.title;
      for (const NamedSource& s : r.names) {
        EXPECT_EQ(s.provider != Provider::kNone, r.use != Use::kProvides) << t.title << ": " << s.name;
        const bool layer = s.name.find("<n>") != std::string::npos, tracer = s.name.find("<t>") != std::string::npos;
        const bool layered = r.range == Range::kLayers || r.range == Range::kLayersFrom0 ||
                             r.range == Range::kUpperLayers || r.range == Range::kSlides ||
                             r.range == Range::kTracerLayers;
        const bool traced = r.range == Range::kTracers || r.range == Range::kTracerLayers;
        EXPECT_EQ(layer, layered) << t.title << ": " << s.name;
        EXPECT_EQ(tracer, traced) << t.title << ": " << s.name;
      }
    }
}

// The arrays the sub-models hand each other, over all tables: a row that
// takes an array has a setter, and each sub-model it names hands the array on
// by a getter of the setter's type; every getter is taken by some row.
TEST(GridExchangeDoc, EveryArrayTakenIsHandedOnByEachProviderAsTheSettersType) {
  using namespace takengrids;
  const std::vector<SubModelTable> tables = Tables();
  const auto providerOf = [](const SubModelTable& t) {
    return ProviderOfSection(t.section.substr(1, t.section.size() - 2));
  };
  const auto handedOn = [&](const std::string& name, Provider from) -> const RowView* {
    for (const SubModelTable& t : tables)
      if (providerOf(t) == from)
        for (const RowView& r : t.rows)
          if (r.use == Use::kProvides && r.names[0].name == name && r.handsOn) return &r;
    return nullptr;
  };
  std::vector<std::pair<std::string, Provider>> taken;
  for (const SubModelTable& t : tables)
    for (const RowView& r : t.rows) {
      if (r.use == Use::kProvides || (r.shape != Shape::kArray && !r.setBy.set)) continue;
      ASSERT_TRUE(r.setBy.set) << t.title << ": " << r.names[0].name;
      for (const NamedSource& s : r.names) {
        taken.emplace_back(s.name, s.provider);
        const RowView* from = handedOn(s.name, s.provider);
        ASSERT_NE(from, nullptr) << t.title << " takes " << s.name << " from " << ProviderName(s.provider);
        EXPECT_EQ(*from->handsOn.type, *r.setBy.type) << t.title << ": " << s.name;
      }
    }
  for (const SubModelTable& t : tables)
    for (const RowView& r : t.rows) {
      if (!r.handsOn) continue;
      EXPECT_NE(std::find(taken.begin(), taken.end(), std::pair(r.names[0].name, providerOf(t))), taken.end())
          << t.title << " hands " << r.names[0].name << " to nobody";
    }
}

}  // namespace test_gridexchange_doc
