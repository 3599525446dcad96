// Interception: the bucket of one layer (capacity, filling, spill,
// evaporation by method, tracers of the store) and the sub-model on a small
// raster: capacities from the land-use table, methods, the water balance,
// cells outside, glaciated cells (also before snow), several layers and the
// statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer.h"
#include "surface/intercell.h"
#include "surface/interzep.h"
#include "tables/landuse.h"
#include "tables/mllanduse.h"
#include "test_files.h"
#include "test_teilmod_support.h"

namespace test_interzep {

using submodeltest::SubModelTest;
using submodeltest::TwoTracers;
using interception::Limit;

constexpr double ND = -9999;

// ---------------------------------------------------------------- the bucket

TEST(InterceptionBucket, FillAndSpill) {
  struct Case {
    double input, cover, capacity, storage;
    double throughfall, storageAfter, excess;
  } cases[] = {
      {2, 0.5, 5, 0, 1, 1, 0},        // half on the store
      {2, 0, 5, 1, 2, 1, 0},          // no cover: all falls through
      {2, 1, 5, 0, 0, 2, 0},          // full cover: all into the store
      {2, 1, 0, 0, 2, 0, 2},          // no capacity: all spills
      {4, 0.5, 1.5, 0.5, 3, 1.5, 1},  // the store fills up and spills the rest
  };
  for (const Case& c : cases) {
    double s = c.storage;
    const interception::Fill f = interception::FillStore(c.input, c.cover, c.capacity, s);
    EXPECT_DOUBLE_EQ(f.throughfall, c.throughfall) << c.input << " " << c.cover << " " << c.capacity;
    EXPECT_DOUBLE_EQ(s, c.storageAfter);
    EXPECT_DOUBLE_EQ(f.excess, c.excess);
    EXPECT_DOUBLE_EQ(c.input, f.throughfall + s - c.storage) << "balance";
  }
  EXPECT_DOUBLE_EQ(interception::Capacity(0.3, 0.2, 4), 1.2);
  EXPECT_DOUBLE_EQ(interception::Capacity(-1, 0.2, 4), 0.8) << "the section's thickness";
  EXPECT_DOUBLE_EQ(interception::Capacity(0, 0.2, 4), 0) << "a capacity of 0 holds nothing";
}

TEST(InterceptionBucket, EvaporationByMethod) {
  EXPECT_EQ(interception::LimitOf(1), Limit::transpiration);
  EXPECT_EQ(interception::LimitOf(11), Limit::transpiration);
  EXPECT_EQ(interception::LimitOf(2), Limit::interceptionEvaporation);
  EXPECT_EQ(interception::LimitOf(12), Limit::interceptionEvaporation);
  EXPECT_EQ(interception::LimitOf(3), Limit::none);
  struct Case {
    Limit limit;
    double storage, pt, pi;
    double e, storageAfter, ptAfter;
  } cases[] = {
      {Limit::transpiration, 0.5, 2, 9, 0.5, 0, 1.5},       // PT falls by exactly E
      {Limit::transpiration, 3, 2, 9, 2, 1, 0},             // never below 0
      {Limit::interceptionEvaporation, 0.5, 2, 1, 0.5, 0, 1.5},
      {Limit::interceptionEvaporation, 3, 2, 1, 1, 2, 1},   // E <= PI
      {Limit::interceptionEvaporation, 3, 0.4, 1, 1, 2, 0},  // PT falls by min(PT, E)
      {Limit::none, 3, 2, 1, 0, 3, 2},
  };
  for (const Case& c : cases) {
    double s = c.storage, pt = c.pt;
    EXPECT_DOUBLE_EQ(interception::Evaporate(c.limit, s, pt, c.pi), c.e);
    EXPECT_DOUBLE_EQ(s, c.storageAfter);
    EXPECT_DOUBLE_EQ(pt, c.ptAfter);
  }
}

TEST(InterceptionBucket, TracersOfTheStore) {
  // An evaporating tracer: a concentration, mixed with the inflow; the spill
  // mixes store and throughfall.
  interception::TracerKind evaporating{true, false, 1, 0};
  double s = 1;
  const interception::Fill f = interception::FillStore(4, 0.5, 1.5, s);  // from 1: 3, spills 1.5
  interception::TracerState t{10, 0};
  interception::TracerInflow(t, evaporating, 4, f, 0.5, 4);
  EXPECT_DOUBLE_EQ(t.storage, tracermix::MixConcentrations(10, 4, 1, 2));
  EXPECT_DOUBLE_EQ(t.outflow, 4);
  const double stored = t.storage;
  interception::TracerSpill(t, evaporating, f);
  EXPECT_DOUBLE_EQ(t.outflow, tracermix::MixConcentrations(stored, 4, 1.5, 2));
  interception::TracerOutflowConcentration(t, evaporating, f.throughfall);
  EXPECT_DOUBLE_EQ(t.outflow, tracermix::MixConcentrations(stored, 4, 1.5, 2));

  // A non-evaporating tracer: an amount; the spill takes min(X max_conc, s X / S).
  for (double maxConc : {0.5, 100.0}) {
    interception::TracerKind amount{false, false, 1, maxConc};
    interception::TracerState a{6, 0};
    interception::TracerInflow(a, amount, 4, f, 0.5, 4);
    EXPECT_DOUBLE_EQ(a.outflow, 4 * 2);  // c_in times the direct throughfall
    EXPECT_DOUBLE_EQ(a.storage, 6 + 4 * 2);
    interception::TracerSpill(a, amount, f);
    const double leaving = std::min(1.5 * maxConc, 14 * 1.5 / 3);
    EXPECT_DOUBLE_EQ(a.storage, 14 - leaving) << maxConc;
    interception::TracerOutflowConcentration(a, amount, f.throughfall);
    EXPECT_DOUBLE_EQ(a.outflow, (8 + leaving) / 3.5) << maxConc;
  }
  // Decay first.
  interception::TracerKind decaying{true, true, 0.5, 0};
  interception::TracerState d{8, 0};
  double empty = 0;
  interception::TracerInflow(d, decaying, 0, interception::FillStore(0, 0.5, 1, empty), 0.5, 0);
  EXPECT_DOUBLE_EQ(d.storage, 0) << "no water: the mix is 0";
}

// ---------------------------------------------------------------- the sub-model

struct Section {
  int sw = 1, method = 1;
  std::string storageName = "store.asc", evaporationStat = "ie.sta 0";
  double thickness = 0.2;
  std::string Text() const {
    std::ostringstream s;
    s << "[interception_model]\n" << sw << "\n60\n" << method << "   # method\ntf.asc\n0\ntf.sta 0\nie.asc\n0\n"
      << evaporationStat << "\n" << storageName << "\n0\nstore.sta 0\n" << thickness << "   # thickness\n0\n";
    return s.str();
  }
};

// Four cells in a row: land use 1 (IntercepCap 0.3), 2 (no IntercepCap), 3
// (IntercepCap 0), 1; LAI 4, cover 0.5; rain 2 mm; PT 1.5, PI 0.9 mm.
class InterceptionTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(1);
  }

  void Basin(int layers) {
    Raster(4, 1);
    storage.clear();
    for (auto* v : {&landuse, &lai, &cover, &pt, &pi}) v->clear();
    int i = 2;
    const auto add = [&](const std::string& n, double v) { return AddFilled(i++, n, v); };
    rain = add("precipitation", 2);
    for (int n = 0; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      if (n > 0) {
        landuse.push_back(add("landuse" + k, 1));
        lai.push_back(add("leaf_area_index" + k, 4));
        cover.push_back(add("vegetation_coverage_degree" + k, 0.5));
      }
      pt.push_back(add("pot_transpiration" + k, 1.5));
      pi.push_back(add("potential_InterceptionEvap" + k, 0.9));
      add("real_transpiration" + k, 0);
    }
    landuse[0][1][2] = 2;
    landuse[0][1][3] = 3;
    nextIndex = i;
    landuseTable.assign(4, landuseentry{});
    landuseTable[0] = landuseentry(3);
    landuseTable[1] = Landuse(1, "IntercepCap = 0.3;");
    landuseTable[2] = Landuse(2, "");
    landuseTable[3] = Landuse(3, "IntercepCap = 0;");
    setup.landuseTable = &landuseTable;
    records.assign(2, zonerecord{});
    records[1].code = 1;
    records[1].share = 1;
    domain.zones = records;
    domain.zoneCount = 1;
    domain.maxZoneCode = 1;
    if (layers > 1) {
      multilayer.assign(2, multilayerlanduseentry{});
      multilayer[1].LayerCount = layers;
      setup.multilayerLanduseTable = &multilayer;
    }
  }
  double** Add(const std::string& n, double v) { return AddFilled(nextIndex++, n, v); }
  int Build(const Section& s) {
    WriteControl(s.Text());
    return Construct(model, "interception_model");
  }
  void Step(int hour = 12) { model->RunTimeStep(Date{hour, 15, 7, 2001}); }
  double** Grid(const std::string& n) { return GridOf(*model, n); }
  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  int nextIndex = 0;
  double** rain = nullptr;
  std::vector<double**> landuse, lai, cover, pt, pi;
  std::vector<landuseentry> landuseTable;
  std::vector<multilayerlanduseentry> multilayer;
  std::vector<zonerecord> records;
  std::unique_ptr<interzeptionsmodellklasse> model;
};

TEST_F(InterceptionTest, CapacitiesFromTheLandUseTable) {
  Section s;
  s.method = 3;  // no evaporation: the store shows what it holds
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_TRUE(Logged(4, "file interzep, compiled at "));
  for (int step = 0; step < 3; ++step) Step();
  double** store = Grid("interception_storage1");
  EXPECT_DOUBLE_EQ(store[1][1], 0.3 * 4) << "IntercepCap x LAI";
  EXPECT_DOUBLE_EQ(store[1][2], 0.2 * 4) << "the section's thickness x LAI";
  EXPECT_DOUBLE_EQ(store[1][3], 0) << "IntercepCap 0";
  EXPECT_DOUBLE_EQ(Grid("throughfall1")[1][3], 2);
  EXPECT_EQ(Grid("interception_evaporation1")[1][1], 0);
  EXPECT_EQ(model->GetInterceptionMethod(), std::make_pair(3, 1));
}

TEST_F(InterceptionTest, LeafAreaAndCoverDecideTheStore) {
  ASSERT_EQ(Build(Section{}), 0);
  lai[0][1][1] = 0;
  cover[0][1][4] = 1;
  cover[0][1][2] = 0;
  Step();
  double** t = Grid("throughfall1");
  double** e = Grid("interception_evaporation1");
  EXPECT_EQ(t[1][1], 2) << "no leaves: all falls through";
  EXPECT_EQ(e[1][1], 0);
  EXPECT_EQ(t[1][2], 2) << "no cover";
  // Full cover: all 2 mm reach the store of 1.2 mm, 0.8 spill; 1.2 evaporate within PT 1.5.
  EXPECT_DOUBLE_EQ(t[1][4], 0.8);
  EXPECT_DOUBLE_EQ(e[1][4], 1.2);
  EXPECT_DOUBLE_EQ(pt[1][1][4], 1.5 - 1.2);
  // Layer 0 is layer 1, the potential transpiration included.
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(Grid("throughfall0")[1][c], t[1][c]);
    EXPECT_EQ(Grid("interception_evaporation0")[1][c], e[1][c]);
    EXPECT_EQ(Grid("interception_storage0")[1][c], Grid("interception_storage1")[1][c]);
    EXPECT_EQ(pt[0][1][c], pt[1][1][c]);
  }
}

TEST_F(InterceptionTest, MethodsBoundTheEvaporation) {
  for (int method : {1, 11, 2, 12, 7}) {
    Fill(pt[1], 0.5);
    Fill(pi[1], 0.3);
    Section s;
    s.method = method;
    ASSERT_EQ(Build(s), 0);
    Step();
    double** e = Grid("interception_evaporation1");
    // Cell 1: 1 mm on a store of 1.2.
    switch (method) {
      case 1:
      case 11:
        EXPECT_DOUBLE_EQ(e[1][1], 0.5) << method;
        EXPECT_DOUBLE_EQ(pt[1][1][1], 0) << method;
        break;
      case 2:
      case 12:
        EXPECT_DOUBLE_EQ(e[1][1], 0.3) << method;
        EXPECT_DOUBLE_EQ(pt[1][1][1], 0.2) << method;
        break;
      default:
        EXPECT_EQ(e[1][1], 0) << method;
        EXPECT_DOUBLE_EQ(Grid("interception_storage1")[1][1], 1) << method;
    }
    EXPECT_DOUBLE_EQ(2, Grid("throughfall1")[1][1] + e[1][1] + Grid("interception_storage1")[1][1]) << method;
    model->DeleteModule();
  }
}

TEST_F(InterceptionTest, CellsOutsideAndGlaciers) {
  double** glacier = Add("GlacierizedCells", 0);
  ASSERT_EQ(Build(Section{}), 0);
  pt[1][1][1] = 0.2;  // the store keeps 0.8 mm
  Step();
  const double kept = Grid("interception_storage1")[1][1];
  ASSERT_GT(kept, 0);
  zoneGrid[1][1] = ND;
  glacier[1][2] = 1;
  glacier[1][3] = 0.99999;
  glacier[1][4] = 0.5;
  Step();
  EXPECT_EQ(Grid("throughfall1")[1][1], ND);
  EXPECT_EQ(Grid("interception_evaporation0")[1][1], ND);
  EXPECT_EQ(Grid("interception_storage1")[1][1], kept) << "outside the basin the store keeps its water";
  for (int c : {2, 3}) {
    EXPECT_EQ(Grid("interception_evaporation0")[1][c], 0) << c;
    EXPECT_EQ(Grid("interception_storage0")[1][c], 0) << c;
    EXPECT_EQ(Grid("throughfall0")[1][c], 0) << c << ": after snow the glacier takes nothing from here";
  }
  EXPECT_GT(Grid("throughfall1")[1][3], 0) << "0.99999 is computed first";
  EXPECT_GT(Grid("interception_evaporation0")[1][4], 0) << "half a glacier is computed";
  model->DeleteModule();

  // Before snow the water of a glaciated cell goes on to the snow and the glacier.
  Section before;
  before.method = 11;
  ASSERT_EQ(Build(before), 0);
  Step();
  for (int c : {2, 3}) {
    EXPECT_EQ(Grid("throughfall0")[1][c], 2) << c;
    EXPECT_EQ(Grid("interception_storage0")[1][c], 0) << c;
  }
}

TEST_F(InterceptionTest, StatisticsWeighTheGlacierFreePart) {
  double** glacier = Add("GlacierizedCells", 0);
  Section s;
  s.evaporationStat = (dir / "ie.sta").string() + " 1001";
  ASSERT_EQ(Build(s), 0) << Log();
  glacier[1][2] = 1;    // enters with 0 and weight 1
  glacier[1][4] = 0.5;  // its evaporation with weight 0.5, 0 with 0.5
  cover[0][1][3] = 1;
  Step();
  double** e = Grid("interception_evaporation1");
  model->FlushStatistics();
  std::istringstream text(testfiles::ReadFile(dir / "ie.sta"));
  std::string line, last;
  while (std::getline(text, line))
    if (line.rfind("2001", 0) == 0) last = line;
  std::istringstream row(last);
  std::vector<double> v;
  for (double x; row >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 5u) << last;  // the date and the whole area
  const double expected = (e[1][1] + 0 + e[1][3] + 0.5 * e[1][4]) / 4;
  EXPECT_NEAR(v.back(), expected, 1e-5) << last;
}

TEST_F(InterceptionTest, SeveralLayers) {
  Basin(2);
  lai[0][1][1] = 1;   // top layer: 0.3 mm
  landuse[0][1][2] = ND;  // no top layer: the water reaches the lower one unchanged
  Section s;
  ASSERT_EQ(Build(s), 0) << Log();
  EXPECT_EQ(model->LayerCount(), 2);
  EXPECT_EQ(table[static_cast<std::size_t>(model->FindGrid("interception_storage2", false))].fileName,
            "store_Layer_2.asc");
  Fill(pt[0], 3);
  Step();
  for (int c = 1; c <= 4; ++c) {
    const double t1 = Grid("throughfall1")[1][c], t2 = Grid("throughfall2")[1][c];
    const double e1 = Grid("interception_evaporation1")[1][c], e2 = Grid("interception_evaporation2")[1][c];
    const double s1 = Grid("interception_storage1")[1][c], s2 = Grid("interception_storage2")[1][c];
    EXPECT_NEAR(2, t1 + e1 + s1, 1e-12) << c;
    EXPECT_NEAR(t1, t2 + e2 + s2, 1e-12) << c << ": the lower layer gets what falls through";
    EXPECT_EQ(Grid("throughfall0")[1][c], t2);
    EXPECT_NEAR(Grid("interception_evaporation0")[1][c], e1 + e2, 1e-12);
    EXPECT_NEAR(Grid("interception_storage0")[1][c], s1 + s2, 1e-12);
    EXPECT_NEAR(pt[0][1][c], 3 - (1.5 - pt[1][1][c]) - (1.5 - pt[2][1][c]), 1e-12);
  }
  EXPECT_EQ(Grid("throughfall1")[1][2], 2);
  EXPECT_EQ(Grid("interception_evaporation1")[1][2], 0);
  EXPECT_GT(Grid("interception_evaporation2")[1][2], 0);
}

// One layer carries tracers: an evaporating one as a concentration mixed in
// the store, a non-evaporating one as an amount that spills with the excess.
TEST_F(InterceptionTest, TracersOfOneLayer) {
  const std::string outDir = dir.string() + "/";
  setup.defaultOutputDirectory = &outDir;
  double** inflow1 = Add("concflux_tracer_1_snow_model", 3);
  double** inflow2 = Add("concflux_tracer_2_input", 5);
  std::vector<tracerentry> tracers = TwoTracers();
  Section s;
  s.method = 3;  // no evaporation: the store keeps what the tracers mix into
  ASSERT_EQ(Build(s), 0) << Log();
  int error = -1;
  model->InitTracers(error, 2, tracers.data(), nullptr, 0);
  ASSERT_EQ(error, 0) << Log();
  cover[0][1][1] = 1;  // all 2 mm on a store of 1.2: 0.8 spill
  Step();
  double** amount = Grid("concstor_tracer_1_interception_model");
  double** concentration = Grid("concstor_tracer_2_interception_model");
  // cell 1: an amount of 2 x 3, of which min(0.8 x 100, 6 x 0.8/2) spills
  EXPECT_DOUBLE_EQ(amount[1][1], 6 - 6 * 0.8 / 2);
  EXPECT_DOUBLE_EQ(Grid("concflux_tracer_1_interception_model")[1][1], 6 * 0.8 / 2 / 0.8);
  EXPECT_DOUBLE_EQ(concentration[1][1], 5);
  // cell 4: half on the store (1 mm of 1.2): nothing spills; the direct half carries 3 per mm
  EXPECT_DOUBLE_EQ(amount[1][4], 3);
  EXPECT_DOUBLE_EQ(Grid("concflux_tracer_1_interception_model")[1][4], 3);
  // Next step: the store mixes the old concentration with the new inflow.
  Fill(inflow2, 1);
  Fill(inflow1, 0);
  Step();
  EXPECT_DOUBLE_EQ(concentration[1][4], tracermix::MixConcentrations(5, 1, 1, 1));
  model->ClearTracers();
}

TEST_F(InterceptionTest, MissingInputsAndSwitchOff) {
  table[2].internalName = "rain";  // no "precipitation"
  EXPECT_EQ(Build(Section{}), 33);
  model.reset();
  table[2].internalName = "precipitation";
  Section off;
  off.sw = 0;
  off.method = 11;
  ASSERT_EQ(Build(off), 0);
  EXPECT_EQ(model->GetInterceptionMethod(), std::make_pair(0, 0)) << "off: no before-snow run";
  EXPECT_FALSE(Grid("throughfall0"));
}

}  // namespace
