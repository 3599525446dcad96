// Solute transport in the working column: amounts and concentrations moving
// with the fluxes, outflows beyond a layer's water, the max_conc limit, the
// saturated zone, decay and the balance of a conservative tracer.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/solutes.h"

namespace test_solutes {

using namespace unsatzon;

constexpr double kDt = 3600;
constexpr double kF = 1000 * kDt;

// A column of n 0.1-m layers with the water table in the last one, no
// lateral flow, and one tracer.
struct SoluteCase {
  soilentry soil;
  SoilColumn c;
  std::vector<double> qb, gx, share, value, entry;
  SoluteCell cell;
  SoluteTracer tracer;

  explicit SoluteCase(int n, double theta = 0.3)
      : soil(columntest::UniformSoil(n)), c(columntest::MakeColumn(soil, theta)),
        qb(n + 1, 0.0), gx(n + 1, 0.0), share(n + 1, 1.0), value(n + 1, 0.0), entry(n + 1, 0.0) {
    cell.dt = kDt;
    cell.level = n;
    cell.baseflowOut = qb.data();
    cell.tableIn = gx.data();
    cell.share = share.data();
    tracer.value = value.data();
    tracer.entry = entry.data();
    tracer.maxConcentration = 1e9;
  }
  // Water contents after the iteration from the fluxes and outflows.
  void Converge() {
    for (int k = 1; k <= c.SoilLayers(); ++k)
      c.theta[k] = c.theta0[k] + (c.q[k] - c.q[k - 1] - c.Iflow[k] - qb[k] - c.X[k] + c.R[k]) * kDt / c.dz[k];
  }
  void Run() { TransportSolutes(c, cell, std::span<SoluteTracer>(&tracer, 1)); }
  double Stored() const { return std::accumulate(value.begin(), value.end(), 0.0); }
};

TEST(Solutes, ConservativeAmountBalances) {
  SoluteCase s(5);
  s.c.q[0] = -2e-7;  // infiltration
  s.c.q[1] = -1e-7;
  s.c.q[2] = 5e-8;   // capillary rise into layer 2
  s.c.q[3] = -3e-8;
  s.c.q[4] = -1e-8;
  s.c.q[5] = -1e-8;  // leaves the bottom as water, but the tracer stays in the column
  s.c.Iflow[2] = 4e-8;
  s.qb[4] = 2e-8;
  s.c.R[4] = 1e-8;
  s.tracer.river = 3.0;
  s.cell.level = 4;
  s.cell.directRunoff = 1e-7;
  s.Converge();
  const double start[] = {50, 10, 20, 5, 8, 12};
  std::copy(std::begin(start), std::end(start), s.value.begin());
  const double before = s.Stored();
  s.Run();
  const double river = s.c.R[4] * 3.0 * kF;
  EXPECT_GT(s.tracer.interflow, 0.0);
  EXPECT_GT(s.tracer.baseflow, 0.0);
  EXPECT_NEAR(s.Stored() - before, river - s.tracer.interflow - s.tracer.baseflow - s.tracer.exfiltration, 1e-10);
  // The surface store gave what entered layer 1: two thirds of it at q0 / (g - q0).
  EXPECT_NEAR(s.value[0], 50.0 / 3.0, 1e-12);
  // The saturated zone 4..5 holds one concentration.
  EXPECT_NEAR(s.value[4] / (s.c.theta[4] * s.c.dz[4]), s.value[5] / (s.c.theta[5] * s.c.dz[5]), 1e-9);
}

TEST(Solutes, NothingLeavesTheColumnBottomOrBelowTheActiveRange) {
  for (int level : {5, 2}) {
    SoluteCase s(5);
    for (int k = 1; k <= 5; ++k) s.c.q[k] = -1e-7;
    s.c.q[0] = -1e-7;
    s.cell.level = level;
    s.cell.directRunoff = 0;
    s.Converge();
    for (int k = 0; k <= 5; ++k) s.value[k] = 10;
    s.Run();
    EXPECT_NEAR(s.Stored(), 60.0, 1e-10) << level;
  }
}

TEST(Solutes, ADryLayerPassesNoAmountOn) {
  SoluteCase s(3);
  columntest::SetTheta(s.c, 1, 0.0008);
  s.c.q[1] = -1e-9;
  s.Converge();
  s.value[1] = 5.0;
  s.Run();
  EXPECT_EQ(s.value[1], 5.0);
  EXPECT_EQ(s.value[2], 0.0);
}

TEST(Solutes, OutflowBeyondTheLayersWaterTakesTheRestFromAbove) {
  SoluteCase s(3);
  // Layer 1 (0.03 m of water) passes 0.015 m down; layer 2 (0.03 m) loses
  // 0.045 m as interflow: its start water serves two thirds.
  s.c.q[1] = -0.015 / kDt;
  s.c.Iflow[2] = 0.045 / kDt;
  s.Converge();
  s.value[1] = 6.0;
  s.value[2] = 9.0;
  s.Run();
  EXPECT_NEAR(s.share[2], 2.0 / 3.0, 1e-12);
  // Layer 1 keeps half; the served part takes all of layer 2's start amount,
  // the rest (0.015 m, all of layer 1's water now) the content of layer 1.
  EXPECT_NEAR(s.value[1], 3.0, 1e-12);
  EXPECT_NEAR(s.tracer.interflow, 9.0 + 3.0, 1e-9);
  EXPECT_NEAR(s.value[2], 0.0, 1e-12);
  EXPECT_NEAR(s.Stored(), 15.0 - s.tracer.interflow, 1e-12);
}

TEST(Solutes, AnAmountNeverMovesMoreThanMaxConcTimesTheWater) {
  SoluteCase s(3);
  s.c.Iflow[1] = 1e-8;  // 0.036 mm over the step
  s.value[1] = 1000.0;
  s.tracer.maxConcentration = 2.0;
  s.Run();
  EXPECT_NEAR(s.tracer.interflow, 2.0 * 1e-8 * kF, 1e-12);
  // Without the limit the share of the water: 1e-8 * dt / 0.03.
  s.tracer.maxConcentration = 1e9;
  s.value.assign(4, 0.0);
  s.value[1] = 1000.0;
  s.Run();
  EXPECT_NEAR(s.tracer.interflow, 1000.0 * 1e-8 * kDt / 0.03, 1e-9);
}

TEST(Solutes, AUniformConcentrationStaysUniform) {
  SoluteCase s(4);
  s.tracer.concentration = true;
  s.c.q[0] = -3e-8;
  s.c.q[1] = -2e-8;
  s.c.q[2] = -1e-8;
  s.c.Iflow[2] = 1e-8;
  s.cell.level = 3;
  s.cell.interflowRate = 1e-8;
  s.Converge();
  for (int k = 0; k <= 4; ++k) s.value[k] = 2.5;
  s.Run();
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(s.value[k], 2.5, 1e-12) << k;
  EXPECT_NEAR(s.tracer.interflow, 2.5, 1e-12);
}

TEST(Solutes, RadioactiveDecayOfEveryLevel) {
  SoluteCase s(2);
  s.tracer.radioactive = true;
  s.tracer.decay = 0.5;
  s.value = {4.0, 2.0, 8.0};
  s.cell.level = 2;
  s.Run();
  EXPECT_DOUBLE_EQ(s.value[0], 2.0);
  EXPECT_DOUBLE_EQ(s.value[1], 1.0);
  EXPECT_DOUBLE_EQ(s.value[2], 4.0);
}

}  // namespace
