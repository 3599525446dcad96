// Exchange of a soil column with its river and the groundwater recharge, on
// a five-layer column worked by hand; the river table's record and its
// exchanges with one process.
#include <gtest/gtest.h>

#include <vector>

#include "test_column_support.h"
#include "unsatzon/riverexchange.h"

namespace test_riverexchange {

using columntest::Horizon;
using columntest::MakeColumn;
using columntest::SetTheta;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kDt = 600.0;
constexpr double kCellSize = 10.0;

// A river table of two entries; the cap is that of the soil model's driver.
class TestRiver : public RiverTableLink {
 public:
  TestRiver() : table(2) {}
  const rivertableentry& Entry(int e) const override { return table[static_cast<std::size_t>(e)]; }
  double CapInfiltration(int e, double request) override {
    ++caps;
    const rivertableentry& x = table[static_cast<std::size_t>(e)];
    return std::min(request, x.flowm3s - x.withdrawal);
  }
  void AddWithdrawal(int e, double m3s) override { table[static_cast<std::size_t>(e)].withdrawal += m3s; }
  std::vector<rivertableentry> table;
  int caps = 0;
};

// Five layers of 0.2 m under a surface at 100 m (interfaces 99.8 .. 99.0).
struct RiverCase {
  soilentry soil = UniformSoil(5, Horizon{0.2});
  SoilColumn c = MakeColumn(soil, 0.30);
  RiverSettings set{2, kCellSize, 0};
  RiverCell river{0.5, 2.0, 1e-6, 1, true};  // bed at 99.5 m, in layer 3
  TestRiver link;
  void Table(double gwDistance, int level) {
    c.gwDistance = gwDistance;
    c.gwLevel = level;
  }
  void Run() { SurfaceWaterInteraction(c, set, river, kDt, &link); }
  double SumR() const {
    double s = 0;
    for (int k = 1; k <= 5; ++k) s += c.R[k];
    return s;
  }
  double SumX() const {
    double s = 0;
    for (int k = 1; k <= 5; ++k) s += c.X[k];
    return s;
  }
};

TEST(RiverExchange, NothingWithoutInteractionOrRiver) {
  RiverCase r;
  for (int k = 1; k <= 5; ++k) r.c.R[k] = r.c.X[k] = 1.0;
  r.set.interaction = 0;
  r.Run();
  EXPECT_EQ(r.c.R[3], 1.0);  // untouched
  r.set.interaction = 1;
  for (double depth : {0.0, 0.5}) {
    r.river.depth = depth;
    r.river.width = depth > 0 ? 0.0 : 2.0;
    r.Run();
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(r.c.R[k] + r.c.X[k], 0.0) << k;  // zeroed, nothing exchanged
  }
  // A lake cell the lake rule holds back is zeroed too.
  RiverCase lake;
  lake.c.X[2] = 1.0;
  lake.river.takesPart = RiverCellTakesPart(1, true, 1.0);
  lake.Table(-0.1, 1);
  lake.Run();
  EXPECT_EQ(lake.c.X[2], 0.0);
  EXPECT_EQ(lake.c.sumX, 0.0);
  EXPECT_TRUE(RiverCellTakesPart(0, true, 5.0));
  EXPECT_TRUE(RiverCellTakesPart(1, true, 0.5));
  EXPECT_TRUE(RiverCellTakesPart(1, false, 5.0));
  EXPECT_FALSE(RiverCellTakesPart(2, false, 0.0));
}

TEST(RiverExchange, ExfiltrationFromTheLayersAboveTheBed) {
  for (int interaction : {1, 2}) {
    RiverCase r;
    r.set.interaction = interaction;
    const double fc = r.soil.FieldCapacity(1);
    SetTheta(r.c, 1, fc + 1e-4);  // drainable content 1e-4 in the water-table layer
    r.Table(-0.1, 1);             // table at 99.9 m, 0.4 m above the bed
    r.Run();
    const double D = 1e-4;
    EXPECT_NEAR(r.c.X[1], 0.1 * D / kDt, 1e-20);  // its saturated part
    EXPECT_NEAR(r.c.X[2], 0.2 * D / kDt, 1e-20);
    EXPECT_NEAR(r.c.X[3], 0.1 * D / kDt, 1e-20);  // the part of the bed layer above the bed
    EXPECT_EQ(r.c.X[4] + r.c.X[5], 0.0);
    // kc * dh * rw / cell size = 8e-8 m/s; what the layers cannot give is taken off.
    EXPECT_NEAR(r.c.sumX, r.SumX(), 1e-20);
    EXPECT_LT(r.c.sumX, 1e-6 * 0.4 * 2.0 / kCellSize);
    EXPECT_EQ(r.c.sumR, 0.0);
    EXPECT_EQ(r.link.caps, 0);
  }
  // A wet column gives exactly kc * dh * rw / cell size, from the top layer on.
  RiverCase wet;
  wet.Table(-0.1, 1);
  wet.Run();
  EXPECT_NEAR(wet.c.sumX, 1e-6 * 0.4 * 2.0 / kCellSize, 1e-20);
  EXPECT_NEAR(wet.c.X[1], wet.c.sumX, 1e-20);
  // Leakage 0 exchanges nothing.
  RiverCase tight;
  tight.river.leakage = 0;
  tight.Table(-0.1, 1);
  tight.Run();
  EXPECT_EQ(tight.c.sumX, 0.0);
  EXPECT_EQ(tight.SumX(), 0.0);
}

TEST(RiverExchange, InfiltrationCappedAtWhatTheRiverCarries) {
  RiverCase r;
  r.Table(-0.9, 5);  // table at 99.1 m in layer 5, below the bed (99.5 m)
  r.c.H[3] = 99.3;
  r.link.table[1].flowm3s = 2.0;
  r.link.table[1].speed = 1.0;  // water depth 2 / 1 / 2 = 1 m
  r.link.table[1].withdrawal = 2.0 - 1e-5;
  r.link.table[1].flow_mm = {9, 1, 2, 3};
  r.set.tracerCount = 2;
  r.Run();
  // Asked for kc * (99.5 + 1 - 99.3) * rw * cell size = 2.4e-5 m3/s, 1e-5 left in the river.
  EXPECT_EQ(r.link.caps, 1);
  EXPECT_NEAR(r.c.sumR, 1e-5 / (kCellSize * kCellSize), 1e-17);
  EXPECT_NEAR(r.c.R[3], r.c.sumR, 1e-20);  // the bed layer takes it first
  EXPECT_EQ(r.c.sumX, 0.0);
  EXPECT_EQ(r.c.riverTracer[1], 1.0);
  EXPECT_EQ(r.c.riverTracer[2], 2.0);
  EXPECT_EQ(r.c.riverTracer[3], 0.0);

  // Plenty of river: the request itself; speed 0 means water depth 0.
  RiverCase s;
  s.Table(-0.9, 5);
  s.c.H[3] = 99.3;
  s.link.table[1].flowm3s = 10.0;
  s.Run();
  EXPECT_NEAR(s.c.sumR, 1e-6 * 0.2 * 2.0 * kCellSize / (kCellSize * kCellSize), 1e-20);
  EXPECT_NEAR(s.SumR(), s.c.sumR, 1e-20);
}

TEST(RiverExchange, InfiltrationFillsTheLayersThatHaveRoom) {
  // The saturated layers from the bed down, then the layers above it up to
  // the one under the river's water surface (here the surface: layer 1 takes none).
  RiverCase r;
  r.Table(-0.9, 5);
  r.c.H[3] = 0.0;  // a large head difference: more than the layers can take
  r.link.table[1].flowm3s = 100.0;
  r.link.table[1].speed = 100.0;  // water depth 0.5 m, up to the surface
  for (int k = 3; k <= 5; ++k) SetTheta(r.c, k, 0.40 - 1e-5);
  SetTheta(r.c, 2, 0.40 - 1e-3);
  r.Run();
  for (int k = 3; k <= 5; ++k) EXPECT_NEAR(r.c.R[k], 1e-5 * 0.2 / kDt, 1e-20) << k;
  EXPECT_NEAR(r.c.R[2], 1e-3 * 0.2 / kDt, 1e-18);
  EXPECT_EQ(r.c.R[1], 0.0);
  EXPECT_NEAR(r.c.sumR, r.SumR(), 1e-18);

  // Full layers take none: the whole request is taken off again.
  RiverCase full;
  full.Table(-0.9, 5);
  full.c.H[3] = 98.0;
  full.link.table[1].flowm3s = 100.0;
  for (int k = 1; k <= 5; ++k) SetTheta(full.c, k, 0.40);
  full.Run();
  EXPECT_EQ(full.c.sumR, 0.0);
  EXPECT_EQ(full.SumR(), 0.0);

  // Above the bed only down from the bed layer to the layer under the water surface.
  RiverCase above;
  above.river.depth = 0.9;  // bed in layer 5 at 99.1 m
  above.Table(-1.0, 2);     // a table below the bed, its layer above it
  above.link.table[1].flowm3s = 1.2;
  above.link.table[1].speed = 1.0;  // water depth 0.6 m: surface 0.3 m deep, under layer 2
  above.Run();
  EXPECT_GT(above.c.R[4], 0.0);
  for (int k : {1, 2, 3, 5}) EXPECT_EQ(above.c.R[k], 0.0) << k;
}

TEST(RiverExchange, ExfiltrationOnlyOrNoLinkMeansNoInfiltration) {
  for (int variant = 0; variant < 3; ++variant) {
    RiverCase r;
    r.Table(-0.9, 5);
    r.c.H[3] = 98.0;
    r.link.table[1].flowm3s = 100.0;
    if (variant == 0) r.set.interaction = 1;
    if (variant == 1) r.river.entry = 0;
    if (variant == 2) r.river.leakage = 0.0;
    r.Run();
    EXPECT_EQ(r.c.sumR, 0.0) << variant;
    EXPECT_EQ(r.c.sumX, 0.0) << variant;
    EXPECT_EQ(r.SumR(), 0.0) << variant;
  }
}

TEST(Recharge, StorageChangeOfTheWaterTableLayers) {
  const soilentry soil = UniformSoil(5, Horizon{0.2});
  SoilColumn c = MakeColumn(soil, 0.30);
  const double F = 1000.0 * kDt;
  // Rising within layer 3 (99.6 .. 99.4): its unsaturated part above 99.45 holds 0.04 m over 0.15 m.
  EXPECT_NEAR(GroundwaterExchange(c, 99.5, kDt, 3, 3, 99.45, 0.0, false, false),
              0.05 * (0.40 - 0.04 / 0.15) * 1000.0, 1e-9);
  // Risen into layer 2: its room above the old table, and what the layers below took.
  SetTheta(c, 2, 0.35);
  c.theta[3] = 0.40;
  EXPECT_NEAR(GroundwaterExchange(c, 99.7, kDt, 2, 3, 99.45, 0.0, false, false), 7.5 + 20.0, 1e-9);
  // Fallen into layer 3 from layer 2.
  SoilColumn d = MakeColumn(soil, 0.30);
  d.theta[3] = 0.25;
  d.theta[2] = 0.20;
  d.Bw[2] = -1e-5;
  EXPECT_NEAR(GroundwaterExchange(d, 99.45, kDt, 3, 2, 99.7, 0.0, false, false), -10.0 - 25.5, 1e-9);
  // Baseflow, the surfaced part and, with groundwater flow, the river exchange add their water.
  d.Bw[0] = 1e-8;
  d.sumX = 3e-8;
  d.sumR = 1e-8;
  const double base = GroundwaterExchange(d, 99.45, kDt, 3, 2, 99.7, 0.0, false, false);
  EXPECT_NEAR(GroundwaterExchange(d, 99.45, kDt, 3, 2, 99.7, 2e-8, false, true) - base, F * (2e-8 + 2e-8), 1e-9);
  EXPECT_NEAR(base - (-35.5), F * 1e-8, 1e-9);
  // With an external table only the flux into the old water-table layer.
  d.q[2] = -4e-8;
  EXPECT_NEAR(GroundwaterExchange(d, 99.45, kDt, 3, 3, 99.7, 2e-8, true, true), F * 4e-8, 1e-12);
  EXPECT_EQ(GroundwaterExchange(d, 99.45, kDt, 3, 1, 99.7, 2e-8, true, true), 0.0);
}

TEST(RiverTable, RecordAndSerialExchanges) {
  EXPECT_EQ(sizeof(rivertableentry), 128u);
  EXPECT_EQ(rivertable::DatatypeExtent(), 128u);
  std::vector<rivertableentry> table(3);
  table[1].flowm3s = 2.0;
  table[1].withdrawal = 0.5;
  table[2].routing_index = 4;
  std::vector<double> sent;
  rivertable::Broadcast(table.data(), 3, sent);
  table[1].withdrawal += 0.25;
  rivertable::Reduce(table.data(), 3, sent);
  // One process: the table it filled is the table.
  EXPECT_EQ(table[1].withdrawal, 0.75);
  EXPECT_EQ(table[1].flowm3s, 2.0);
  EXPECT_EQ(table[2].routing_index, 4);
  EXPECT_EQ(table[0].withdrawal, 0.0);
  // The user operation adds withdrawals and nothing else.
  std::vector<rivertableentry> incoming(3);
  incoming[1].withdrawal = 1.0;
  incoming[1].flowm3s = 9.0;
  rivertable::SumRiverWithdrawal(incoming.data(), table.data(), 3);
  EXPECT_EQ(table[1].withdrawal, 1.75);
  EXPECT_EQ(table[1].flowm3s, 2.0);
}

}  // namespace
