// docs/grid-exchange.md is written from the tables of the sub-models. This
// binary links every sub-model (the Richards ones live in the core library,
// the TOPMODEL ones in this binary's), so the page is made and compared here;
// with TARNWELL_WRITE_GRID_EXCHANGE=1 the test writes it instead
// (scripts/update-grid-exchange.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/takengrids.h"
#include "lateral/groundwater/gwflow.h"
#include "lateral/surfrout/surfrout.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/expokorr.h"
#include "surface/interzep.h"
#include "surface/irrigate.h"
#include "surface/siltingup.h"
#include "topmodel/bodenmod.h"
#include "topmodel/infilt.h"
#include "unsatzon/unsatzon.h"

namespace test_gridexchange_doc {

using takengrids::SubModelTable;
using takengrids::Views;

// The sub-models in the order of a step.
std::vector<SubModelTable> Tables() {
  return {
      {"Radiation correction", "[radiation_correction]", "surface/expokorr.cpp",
       Views(expokorrklasse::ExchangeTable())},
      {"Evapotranspiration", "[evapotranspiration]", "surface/etpetr.cpp",
       Views(verdunstungsmodellklasse::ExchangeTable())},
      {"Irrigation", "[irrigation]", "surface/irrigate.cpp", Views(irrigationclass::ExchangeTable())},
      {"Interception", "[interception_model]", "surface/interzep.cpp",
       Views(interzeptionsmodellklasse::ExchangeTable())},
      {"Snow", "[snow_model]", "snow/snowmod_grids.cpp", Views(schneemodellklasse::ExchangeTable())},
      {"Silting-up", "[SiltingUpModel]", "surface/siltingup.cpp", Views(siltingupclass::ExchangeTable())},
      {"Soil model", "[unsatzon_model]", "unsatzon/unsatzon_gridtable.cpp", Views(unsatzonmodellklasse::ExchangeTable())},
      {"Surface routing", "[SurfaceRoutingModel]", "lateral/surfrout/surfrout.cpp",
       Views(surfaceroutingclass::ExchangeTable())},
      {"Groundwater flow", "[groundwater_flow]", "lateral/groundwater/gwflow.cpp", Views(gwflowclass::ExchangeTable())},
      {"Discharge routing", "[routing_model]", "routing/abfluss_lakes.cpp",
       Views(abflussmodellklasse::ExchangeTable())},
      {"TOPMODEL soil model", "[soil_model]", "topmodel/bodenmod.cpp", Views(bodenmodellklasse::ExchangeTable())},
      {"TOPMODEL infiltration", "[infiltration_model]", "topmodel/infilt.cpp",
       Views(infiltrationsmodellklasse::InfiltrationTable())},
  };
}

std::string Page() {
  return takengrids::Describe(Tables()) +
         "\nEvery sub-model besides: \"RelCellArea\" (set-up, optional), and per tracer the grids of its tracers,\n"
         "\"concstor_tracer_<t>_<section>\" and \"concflux_tracer_<t>_<section>\" (app/teiltracer.cpp). Not declared:\n"
         "the precipitation correction, the regional superposition and the special output, whose grids are\n"
         "named in their sections.\n";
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
        EXPECT_EQ(s.provider != Provider::kNone, r.use == Use::kTakes) << t.title << ": " << s.name;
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
    const std::string section = t.section;
    return ProviderOfSection(section.substr(1, section.size() - 2));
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
      if (r.use != Use::kTakes || (r.shape != Shape::kArray && !r.setBy.set)) continue;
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
