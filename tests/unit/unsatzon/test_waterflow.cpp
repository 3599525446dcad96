// Water flow in the soil column: heads, interface conductivities, fluxes and
// their limit, the layer balance, the water-content update and depth means,
// on 3-5-layer columns worked by hand from the layer formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/waterflow.h"

namespace test_waterflow {

using columntest::Horizon;
using columntest::MakeColumn;
using columntest::MakeSoil;
using columntest::SetTheta;
using columntest::TableTheta;
using columntest::UniformSoil;
using namespace unsatzon;

// Table entries of the suction list used below.
constexpr int kH01 = 12;   // 0.1 m
constexpr int kH03 = 15;   // 0.3 m
constexpr int kH08 = 18;   // 0.8 m
constexpr int kH16 = 20;   // 1.6 m
constexpr int kH35 = 25;   // 35 m

double Centre(const SoilColumn& c, int k) { return (c.z[k - 1] + c.z[k]) / 2.0; }

TEST(WaterFlow, DarcyFlux) {
  struct Case {
    double K, upper, lower, dzUpper, dzLower, q;
  };
  const Case cases[] = {
      {1e-5, 99.5, 99.5, 0.1, 0.3, 0.0},   // equal heads
      {2e-6, 99.9, 99.7, 0.2, 0.2, -2e-6},  // a fall of one centre distance drains at K
      {4e-6, 99.0, 99.3, 0.1, 0.5, 4e-6},   // a rise of one centre distance lifts at K
      {4e-6, 99.0, 99.6, 0.1, 0.5, 8e-6},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(DarcyFlux(c.K, c.upper, c.lower, c.dzUpper, c.dzLower), c.q, 1e-18) << c.upper << " " << c.lower;
}

TEST(WaterFlow, UniformSuctionDrainsAtTheConductivityAndEqualHeadsStandStill) {
  std::vector<Horizon> layers(4, Horizon{});
  for (int k = 0; k < 4; ++k) {
    layers[k].thickness = 0.1 * (k + 1);
    layers[k].ksat = 5e-6;
  }
  const soilentry soil = MakeSoil(layers);
  const WaterFlowSettings set;
  SoilColumn c = MakeColumn(soil, TableTheta(soil, 1, kH03));
  double meanSuction = 0, drain = 0;
  CalcHydraulicHeads(c, set, 0, 1, meanSuction);
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(c.H[k], Centre(c, k) - 0.3, 1e-12) << k;
  const double K = soil.KrelTable[1][kH03] * 5e-6;
  CalcConductivitiesAndFluxes(c, set, 1, 0.0, K, 600.0, -9999, drain);
  EXPECT_EQ(c.q[0], -K);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(c.q[i], -K, 1e-12 * K) << i;
  EXPECT_EQ(c.q[4], 0.0);  // the column's bottom is not computed here
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.Iflow[i], 0.0) << i;  // ksat does not fall downward

  for (int k = 1; k <= 4; ++k) c.H[k] = 99.0;
  CalcConductivitiesAndFluxes(c, set, 1, 0.0, 0.0, 600.0, -9999, drain);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(c.q[i], 0.0) << i;
}

TEST(WaterFlow, HeadsAreTimeCentredAndHydrostaticBelowTheWaterTable) {
  const soilentry soil = UniformSoil(4, Horizon{0.2});
  const WaterFlowSettings set;
  SoilColumn c = MakeColumn(soil, 0.0);
  for (int k = 1; k <= 4; ++k) {
    c.theta0[k] = TableTheta(soil, k, kH03);
    c.thetaM[k] = TableTheta(soil, k, kH01);
  }
  c.gwLevel = 3.0;
  c.gwDistance = -0.5;  // the table at 99.5, inside layer 3 (99.6 .. 99.4)
  double meanSuction = 0;
  CalcHydraulicHeads(c, set, 0, 1, meanSuction);
  EXPECT_NEAR(c.psi0[1], 0.3, 1e-12);
  EXPECT_NEAR(c.H[1], 99.9 - 0.2, 1e-12);  // (0.1 + 0.3) / 2 below the centre
  EXPECT_NEAR(c.H[2], 99.7 - 0.2, 1e-12);
  EXPECT_NEAR(c.H[3], 99.5, 1e-12);  // the table height
  EXPECT_NEAR(c.H[4], 99.5, 1e-12);  // hydrostatic below it
  EXPECT_NEAR(meanSuction, 0.2, 1e-12);

  // Later passes keep the suction of the sub-step's start: (0.8 + 0.3) / 2.
  for (int k = 1; k <= 4; ++k) {
    c.theta0[k] = TableTheta(soil, k, kH01);
    c.thetaM[k] = TableTheta(soil, k, kH08);
  }
  c.gwDistance = -2.0;  // below the column: layer 3 takes its own head
  CalcHydraulicHeads(c, set, 1, 1, meanSuction);
  EXPECT_NEAR(c.psi0[1], 0.3, 1e-12);
  EXPECT_NEAR(c.H[1], 99.9 - 0.55, 1e-12);
  EXPECT_NEAR(c.H[3], 99.5 - 0.55, 1e-12);
  EXPECT_NEAR(c.H[4], 99.3 - 0.55, 1e-12);  // H[3] lies below the centre of layer 4
}

TEST(WaterFlow, SnowLayersUseTheSnowTypeAndNeverDrawFromTheSoil) {
  const soilentry soil = UniformSoil(3, Horizon{0.1, 1e-5});
  const soilentry snow = MakeSoil({{0.1, 1e-4, 0.6, 0.02, 5.0, 2.0}, {0.1, 2e-4, 0.6, 0.02, 5.0, 2.0}});
  WaterFlowSettings set;
  set.snowFreezeEffect = 1.0;  // the ice share counts fully in snow, not at all in soil
  SoilColumn c(3, 2);
  c.soil = &soil;
  c.snow = &snow;
  c.top = -1;  // one snow layer, layer 0, on the soil
  c.z[0] = 100.0;
  c.dz[0] = 0.1;
  c.z[-1] = 100.1;
  for (int k = 1; k <= 3; ++k) {
    c.dz[k] = 0.1;
    c.z[k] = c.z[k - 1] - 0.1;
    c.thetaMax[k] = 0.4;
    SetTheta(c, k, 0.4);  // saturated soil
  }
  c.gwLevel = 3;
  c.gwDistance = -2.0;
  c.hasLiquidShare = true;
  c.liquidShare[0] = c.liquidShare[1] = 0.5;
  // Half of the snow water is frozen: the suction is that of the liquid half,
  // table entry 25 of the snow type's row 2.
  SetTheta(c, 0, 2.0 * TableTheta(snow, 2, kH35));
  double meanSuction = 0, drain = 0;
  CalcHydraulicHeads(c, set, 0, 1, meanSuction);
  EXPECT_NEAR(c.H[0], 100.05 - 35.0, 1e-9);
  EXPECT_NEAR(c.H[1], 99.95, 1e-12);  // soil unaffected by its ice share
  CalcConductivitiesAndFluxes(c, set, 1, 0.0, 2e-6, 600.0, -9999, drain);
  EXPECT_EQ(c.q[-1], -2e-6);
  EXPECT_EQ(c.q[0], 0.0);  // the soil head lies far above the snow's
  EXPECT_EQ(c.ks[0], snow.ksat[2]);
  EXPECT_EQ(c.ks[-1], snow.ksat[1]);
  EXPECT_EQ(c.ks[1], soil.ksat[1]);
}

// A 4-layer column for the interface rules: water table in layer 2 (G = 2.5).
struct InterfaceColumn {
  soilentry soil;
  SoilColumn c;
  InterfaceColumn(double maxratio, double thetaLayer2)
      : soil(MakeSoil({{0.1, 1e-6}, {0.2, 1e-4}, {0.3, 4e-5}, {0.3, 1e-3}})), c(MakeColumn(soil, 0.4)) {
    soil.maxratio = maxratio;
    for (int k = 0; k <= 4; ++k) c.ks[k] = soil.ksat[static_cast<std::size_t>(k)];
    SetTheta(c, 2, thetaLayer2);
    SetTheta(c, 4, 0.1);  // dry, yet below the water table
    c.gwLevel = 2.5;
  }
  double K(int i, int clay = -9999) const { return InterfaceConductivity(c, WaterFlowSettings{}, i, clay); }
};

double Harmonic(double k1, double dz1, double k2, double dz2) { return (dz1 + dz2) * k1 * k2 / (k1 * dz2 + k2 * dz1); }

TEST(WaterFlow, InterfaceConductivity) {
  const soilentry probe = UniformSoil(1);
  const double dry = TableTheta(probe, 1, kH16);
  const double krDry = probe.KrelTable[1][kH16];
  ASSERT_LT(krDry, 0.1);
  ASSERT_GT(krDry, 0.001);
  {
    // maxratio 10 lifts the dry layer to a tenth of its saturated neighbours:
    // above the table the larger of the two, at it the harmonic mean.
    const InterfaceColumn t(10, dry);
    EXPECT_NEAR(t.K(1), 1e-5, 1e-18);  // max(1e-6, 0.1 * 1e-4)
    EXPECT_NEAR(t.K(2), Harmonic(1e-5, 0.2, 4e-5, 0.3), 1e-18);
    EXPECT_EQ(t.K(3), 4e-5);  // below the water-table layer: ksat, whatever the contents
  }
  {
    const InterfaceColumn t(1000, dry);  // within the ratio limit nothing is cut
    EXPECT_NEAR(t.K(1), std::max(1e-6, krDry * 1e-4), 1e-18);
    EXPECT_NEAR(t.K(2), Harmonic(krDry * 1e-4, 0.2, 4e-5, 0.3), 1e-18);
  }
  // A zero relative conductivity takes the other side's value; without a
  // ratio limit (infinite, or not positive) that is the only rule.
  for (double noLimit : {std::numeric_limits<double>::infinity(), 0.0}) {
    const InterfaceColumn t(noLimit, 0.05);
    EXPECT_NEAR(t.K(2), Harmonic(1e-4, 0.2, 4e-5, 0.3), 1e-18) << noLimit;
    EXPECT_NEAR(t.K(1), 1e-4, 1e-18) << noLimit;
  }
  {
    // The clay layer 2 sets its two interfaces; -9999 is no clay layer.
    InterfaceColumn t(1000, dry);
    WaterFlowSettings set;
    set.clayKsat = 3e-9;
    EXPECT_NEAR(InterfaceConductivity(t.c, set, 1, 2), krDry * 3e-9, 1e-24);
    EXPECT_NEAR(InterfaceConductivity(t.c, set, 2, 2), krDry * 3e-9, 1e-24);
    EXPECT_EQ(InterfaceConductivity(t.c, set, 3, 2), 4e-5);
    EXPECT_EQ(InterfaceConductivity(t.c, set, 2, -9999), t.K(2));
  }
}

TEST(WaterFlow, LateralOutflow) {
  // Water table in layer 4; saturated layers 1 .. 4 (Krel 1).
  const soilentry soil = MakeSoil({{0.1, 1e-4}, {0.1, 1e-5}, {0.1, 2e-5}, {0.1, 1e-5}, {0.1, 5e-6}});
  SoilColumn c = MakeColumn(soil, 0.4);
  for (int k = 0; k <= 5; ++k) c.ks[k] = soil.ksat[static_cast<std::size_t>(k)];
  c.gwLevel = 4;
  for (int k = 1; k <= 5; ++k) c.H[k] = Centre(c, k);
  c.H[3] = c.z[3] - 3.45;  // the bottom of layer 3 lies at 3.45 m suction
  c.interflowDensity = 0.5;
  c.drainLevel = 2;
  WaterFlowSettings set;
  set.drains = true;
  set.cellSize = 100;
  double drain = -1;
  EXPECT_NEAR(LateralOutflow(c, set, 1, 10.0, 1.0, drain), 1e-4 * 0.1 * 0.5, 1e-20);  // interflow only
  EXPECT_EQ(drain, -1);
  // ksat rises below layer 2: no interflow, but the drain flows:
  // 2 * ksat * dz / L * cell size / L.
  EXPECT_NEAR(LateralOutflow(c, set, 2, 10.0, 1.0, drain), 2e-6, 1e-20);
  EXPECT_NEAR(drain, 2e-6, 1e-20);
  EXPECT_EQ(LateralOutflow(c, set, 3, 10.0, 1.0, drain), 0.0);
  EXPECT_EQ(LateralOutflow(c, set, 4, 10.0, 1.0, drain), 0.0);  // the water-table layer
  // A drain without spacing (0, or the nodata of a missing cell) gives nothing.
  for (double spacing : {0.0, -9999.0}) {
    drain = -1;
    const double out = LateralOutflow(c, set, 2, spacing, 1.0, drain);
    EXPECT_EQ(out, 0.0) << spacing;
    EXPECT_EQ(drain, -1) << spacing;
  }
  // The outflow never exceeds the water above field capacity.
  c.interflowDensity = 1000;
  c.thetaM[1] = soil.FieldCapacity(1) + 0.001;
  EXPECT_NEAR(LateralOutflow(c, set, 1, 10.0, 3600.0, drain), 0.001 * 0.1 / 3600.0, 1e-16);
  c.thetaM[1] = soil.FieldCapacity(1);
  EXPECT_EQ(LateralOutflow(c, set, 1, 10.0, 3600.0, drain), 0.0);
}

TEST(WaterFlow, FieldCapacityIsTheTableEntryAt345) {
  const soilentry soil = MakeSoil({{0.1, 1e-5, 0.45, 0.05, 2.0, 1.6}, {0.2, 1e-6, 0.38, 0.1, 0.8, 1.3}});
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(soil.FieldCapacity(k), soil.ThetaFromSuction(k, 3.45)) << k;
}

TEST(WaterFlow, PermafrostLimitsTheInputAndTheConductivities) {
  struct Case {
    double thawDepth, input;
    bool permafrost;
    double q0;                    // the flux across the surface
    std::vector<double> reduced;  // layers at the reduced conductivity
  };
  const Case cases[] = {
      {0.05, 1e-5, true, -1e-9, {1, 2, 3}},
      {0.05, -2e-5, true, 1e-9, {1, 2, 3}},  // the sign of the input is kept
      {0.05, 5e-10, true, -5e-10, {1, 2, 3}},
      {0.25, 1e-5, true, -1e-5, {2, 3}},
      {0.25, 1e-5, false, -1e-5, {}},
  };
  const soilentry soil = MakeSoil({{0.1, 1e-5}, {0.2, 1e-5}, {0.3, 1e-5}});
  WaterFlowSettings set;
  set.permafrostKsat = 1e-9;
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.4);
    c.permafrost = t.permafrost;
    c.thawDepth = t.thawDepth;
    double meanSuction = 0, drain = 0;
    CalcHydraulicHeads(c, set, 0, 1, meanSuction);
    CalcConductivitiesAndFluxes(c, set, 1, 0.0, t.input, 600.0, -9999, drain);
    EXPECT_EQ(c.q[0], t.q0) << t.thawDepth << " " << t.input;
    for (int k = 1; k <= 3; ++k) {
      const bool reduced = std::find(t.reduced.begin(), t.reduced.end(), k) != t.reduced.end();
      EXPECT_EQ(c.ks[k], reduced ? 1e-9 : 1e-5) << t.thawDepth << " layer " << k;
    }
    if (t.reduced.size() == 3) {  // saturated and uniform: q = -K everywhere
      for (int i = 1; i <= 2; ++i) EXPECT_NEAR(c.q[i], -1e-9, 1e-21) << i;
    }
  }
}

// Predicted heads of interface i under flux q, as the limit computes them.
struct Predicted {
  double upper, lower;
};
Predicted PredictHeads(const SoilColumn& c, int i, double qAbove, double q, double qBelow, double dt) {
  const double tu = c.theta0[i] + (q - c.Iflow[i] - qAbove) * dt / (c.z[i - 1] - c.z[i]);
  const double tl = c.theta0[i + 1] + (qBelow - c.Iflow[i + 1] - q) * dt / (c.z[i] - c.z[i + 1]);
  return {Centre(c, i) - c.soil->SuctionFromTheta(i, tu), Centre(c, i + 1) - c.soil->SuctionFromTheta(i + 1, tl)};
}

TEST(WaterFlow, FluxLimitAtSaturation) {
  const soilentry soil = UniformSoil(3, Horizon{0.1});
  const WaterFlowSettings set;
  {
    // Water from above over-fills layer 1 although it has room for the
    // rising flux alone: the flux is stopped.
    SoilColumn c = MakeColumn(soil, 0.3);
    c.H[1] = c.H[2] = 99.0;
    EXPECT_EQ(LimitFluxAtSaturation(c, 1, -2e-4, 1e-5, 0.0, 100.0, set), 0.0);
    // With room for half of it (0.005 * 0.1 m in 100 s) the flux is halved.
    SetTheta(c, 1, 0.395);
    EXPECT_NEAR(LimitFluxAtSaturation(c, 1, -2e-4, 1e-5, 0.0, 100.0, set), 5e-6, 1e-18);
  }
  {
    // A strong rise into layer 1, cut to its room, would leave layer 2 drier
    // than layer 1 is wet: the bisection finds the flux of equal heads.
    SoilColumn c = MakeColumn(soil, 0.0);
    c.theta0[1] = TableTheta(soil, 1, kH03);
    c.theta0[2] = TableTheta(soil, 2, kH01);
    c.H[1] = Centre(c, 1) - 0.3;
    c.H[2] = Centre(c, 2) - 0.1;
    c.Iflow[1] = 1e-6;
    const double q = LimitFluxAtSaturation(c, 1, 0.0, 1e-3, 0.0, 100.0, set);
    const double cut = std::abs((0.4 - c.theta0[1]) * 0.1 / 100.0) / 1e-3 * 1e-3;
    EXPECT_GT(q, 0.0);
    EXPECT_LT(q, cut);
    EXPECT_NEAR(c.Iflow[1] / 1e-6, q / cut, 1e-12);  // interflow scaled with the flux
    const Predicted p = PredictHeads(c, 1, 0.0, q, 0.0, 100.0);
    EXPECT_LE(std::abs(p.lower - p.upper), 0.001);
  }
  {
    // Layer 1 is emptied from above whatever flows at interface 1: the
    // reversal persists and the 51st step ends the bisection.
    SoilColumn c = MakeColumn(soil, TableTheta(soil, 1, kH01));
    for (int k = 1; k <= 3; ++k) c.H[k] = Centre(c, k) - 0.1;
    c.Iflow[1] = 3e-6;
    const double q = LimitFluxAtSaturation(c, 1, 1e-3, -1e-5, 0.0, 100.0, set);
    EXPECT_EQ(q, std::ldexp(-1e-5, -51));
    EXPECT_EQ(c.Iflow[1], std::ldexp(3e-6, -51));
  }
}

// Down a column, the limit of each interface hands the head it predicted for
// the layer below to the next interface: every flux and interflow is the
// one of the limit taken interface by interface on its own, to the bit,
// also where a flux is cut, bisected or halved.
TEST(WaterFlow, FluxLimitDownTheColumnMatchesEachInterfaceAlone) {
  std::mt19937 rng(20250716);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  constexpr int n = 6;
  const WaterFlowSettings set;
  int carriedIn = 0, cutAfterCarried = 0, changed = 0;
  for (int column = 0; column < 300; ++column) {
    std::vector<Horizon> layers(n);
    for (Horizon& h : layers)
      h = {uniform(0.05, 0.3), 1e-5, uniform(0.35, 0.5), uniform(0.02, 0.1), uniform(0.5, 5.0), uniform(1.2, 2.5)};
    const soilentry soil = MakeSoil(layers);
    SoilColumn c = MakeColumn(soil, 0.0);
    std::vector<double> q(n + 1);
    for (int k = 1; k <= n; ++k) {
      // Some layers near saturation, so that rising fluxes are cut.
      const double top = uniform(0, 1) < 0.3 ? soil.theta_sat[k] - 1e-4 : soil.theta_sat[k] - 0.02;
      SetTheta(c, k, uniform(soil.theta_res[k] + 0.01, top));
      c.H[k] = Centre(c, k) - uniform(0.0, 2.0);
      c.Iflow[k] = uniform(0, 1) < 0.4 ? uniform(0, 2e-6) : 0.0;
      q[k] = uniform(-1e-4, 1e-4) * (uniform(0, 1) < 0.2 ? 100.0 : 1.0);
    }
    q[0] = -uniform(0, 2e-5);
    const double dt = uniform(60, 1800);
    SoilColumn alone = c;
    std::vector<double> down(q), single(q);
    PredictedHead carried;
    for (int i = 1; i < n; ++i) {
      if (carried.layer == i) {
        ++carriedIn;
        const double dz = c.z[i - 1] - c.z[i];
        if (q[i] > 0.0 && c.theta0[i] + (q[i] - c.Iflow[i] - down[i - 1]) * dt / dz > c.thetaMax[i]) ++cutAfterCarried;
      }
      down[i] = LimitFlux(c, i, down[i - 1], q[i], q[i + 1], dt, set, carried);
      single[i] = LimitFluxAtSaturation(alone, i, single[i - 1], q[i], q[i + 1], dt, set);
      if (single[i] != q[i]) ++changed;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(down[i]), std::bit_cast<std::uint64_t>(single[i]))
          << "column " << column << " interface " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c.Iflow[i]), std::bit_cast<std::uint64_t>(alone.Iflow[i]))
          << "column " << column << " interface " << i;
    }
  }
  // Carried heads, cuts after them and limits that change a flux all occur.
  EXPECT_GT(carriedIn, 500);
  EXPECT_GT(cutAfterCarried, 50);
  EXPECT_GT(changed, 200);
}

// The layer balance of a layer between two thick layers that stay within bounds.
struct BalanceCase {
  const char* name;
  double q1, q2, iflow, R, X;
  int interaction;  // surface-water interaction parameter (groundwater flow on)
  double iceWeight;
  double expectQ1, expectQ2, expectIflow, expectR, expectX, expectTheta;
};

TEST(WaterFlow, LayerBalanceResolvesExcessAndDeficit) {
  const BalanceCase cases[] = {
      // Saturation excess (thetaMax 0.4): the inflow is cut, pushed up, or absorbed by the river.
      {"excess, both down", -2e-5, -1e-6, 0, 0, 0, 0, 0, -1.1e-5, -1e-6, 0, 0, 0, 0.4},
      {"excess, river absorbs", -2e-6, -1e-6, 0, 3e-5, 0, 2, 0, 0, -1e-6, 0, 1.1e-5, 0, 0.4},
      {"excess, pushed up", -2e-6, -1e-6, 0, 3e-5, 0, 1, 0, 1.9e-5, -1e-6, 0, 3e-5, 0, 0.4},
      {"excess, inflow from below cut", -1e-6, 2e-5, 0, 0, 0, 0, 0, 0, 1e-5, 0, 0, 0, 0.4},
      {"excess, out both ways", 1e-6, -1e-6, 0, 3e-5, 0, 2, 0, 1e-6, -1e-6, 0, 1.2e-5, 0, 0.4},
      {"excess, up and in from below", 1e-6, 2e-5, 0, 0, 0, 0, 0, 1e-6, 1.1e-5, 0, 0, 0, 0.4},
      // Deficit (thetaMin 0.05): the outflow is cut.
      {"deficit, up and in", 3e-5, 1e-6, 5e-6, 0, 0, 0, 0, 2.1e-5, 1e-6, 5e-6, 0, 0, 0.05},
      {"deficit, interflow cut", 5e-6, 1e-6, 4e-5, 0, 0, 0, 0, 0, 1e-6, 2.6e-5, 0, 0, 0.05},
      {"deficit, exfiltration cut", 5e-6, 1e-6, 0, 0, 4e-5, 1, 0, 0, 1e-6, 0, 0, 2.6e-5, 0.05},
      {"deficit, out both ways", 2e-5, -1e-5, 0, 0, 0, 0, 0, 1.5e-5, -1e-5, 0, 0, 0, 0.05},
      {"deficit, drains down", -1e-6, -4e-5, 0, 0, 0, 0, 0, -1e-6, -2.6e-5, 0, 0, 0, 0.05},
      {"deficit, frozen floor", -1e-6, -4e-5, 0, 0, 0, 0, 0.4, -1e-6, -1.6e-5, 0, 0, 0, 0.15},
      {"deficit, in both ways, interflow", -1e-6, 1e-6, 4e-5, 0, 0, 0, 0, -1e-6, 1e-6, 2.7e-5, 0, 0, 0.05},
      {"deficit, in both ways, exfiltration", -1e-6, 1e-6, 0, 0, 4e-5, 1, 0, -1e-6, 1e-6, 0, 0, 2.7e-5, 0.05},
  };
  const soilentry soil = MakeSoil({{1.0}, {0.1}, {1.0}});
  const double dt = 1000;
  for (const BalanceCase& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.2);
    SetTheta(c, 2, 0.3);
    c.gwLevel = 1;
    c.q[1] = t.q1;
    c.q[2] = t.q2;
    c.Iflow[2] = t.iflow;
    c.sumR = c.R[2] = t.R;
    c.sumX = c.X[2] = t.X;
    WaterFlowSettings set;
    set.groundwaterFlow = t.interaction > 0;
    set.surfaceWaterInteraction = t.interaction;
    set.soilFreezeEffect = t.iceWeight > 0 ? 0.8 : 0.0;
    c.hasLiquidShare = t.iceWeight > 0;
    c.liquidShare[2] = 0.5;
    BalanceLayers(c, set, 10, 1, dt);
    EXPECT_NEAR(c.q[1], t.expectQ1, 1e-15) << t.name;
    EXPECT_NEAR(c.q[2], t.expectQ2, 1e-15) << t.name;
    EXPECT_NEAR(c.Iflow[2], t.expectIflow, 1e-15) << t.name;
    EXPECT_NEAR(c.R[2], t.expectR, 1e-15) << t.name;
    EXPECT_NEAR(c.X[2], t.expectX, 1e-15) << t.name;
    // The cell totals move with the layer values.
    EXPECT_NEAR(c.sumR, c.R[2], 1e-18) << t.name;
    EXPECT_NEAR(c.sumX, c.X[2], 1e-18) << t.name;
    const double theta = 0.3 + (c.q[2] - c.q[1] - c.Iflow[2] - c.X[2] + c.R[2]) * dt / 0.1;
    EXPECT_NEAR(theta, t.expectTheta, 1e-9) << t.name;
    EXPECT_EQ(c.q[0], 0.0) << t.name;
  }
}

TEST(WaterFlow, LayerBalanceRepeatsPassesWhileALayerIsOutOfBounds) {
  // Layer 2 cuts the inflow from layer 3, which then over-fills: a second
  // pass cuts layer 3's inflow from below.
  const soilentry soil = UniformSoil(3, Horizon{0.1});
  for (int passes : {1, 10}) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.gwLevel = 1;
    c.q[1] = -1e-6;
    c.q[2] = 2e-5;
    c.q[3] = 3e-5;
    BalanceLayers(c, WaterFlowSettings{}, passes, 1, 1000.0);
    EXPECT_NEAR(c.q[1], 0.0, 1e-18) << passes;
    EXPECT_NEAR(c.q[2], 1e-5, 1e-18) << passes;
    EXPECT_NEAR(c.q[3], passes == 1 ? 3e-5 : 2e-5, 1e-18) << passes;
  }
}

TEST(WaterFlow, UpdateClampsAndRelaxes) {
  const soilentry soil = UniformSoil(3, Horizon{0.1});
  SoilColumn c = MakeColumn(soil, 0.3);
  c.q[1] = -5e-4;  // layer 1 loses 0.5, layer 2 gains it
  c.q[3] = 1e-3;   // layer 3 gains 1.0 from below
  int count = 0;
  const double change = UpdateWaterContents(c, 1, 1, 100.0, count);
  EXPECT_EQ(c.theta[1], 0.0);
  EXPECT_NEAR(c.theta[2], 0.8, 1e-15);
  EXPECT_EQ(c.theta[3], 1.0);
  EXPECT_NEAR(change, 0.7, 1e-15);  // the clamped value counts
  EXPECT_NEAR(c.thetaM[1], 0.15, 1e-15);
  EXPECT_NEAR(c.thetaM[3], 0.65, 1e-15);

  // Relaxation of layer 2 over five passes.
  SoilColumn r = MakeColumn(soil, 0.3);
  const double news[] = {0.32, 0.28, 0.31, 0.29, 0.305};
  double old = 0.3, relaxed = 0.3;
  for (int pass = 1; pass <= 5; ++pass) {
    const double next = news[pass - 1];
    r.q[1] = -(next - 0.3) * 0.1 / 100.0;
    r.q[2] = 0.0;
    r.q[3] = 0.0;
    UpdateWaterContents(r, pass, 1, 100.0, count);
    relaxed = pass <= 3 ? (old + next) / 2 : ((pass - 3) * relaxed + next) / (pass - 2);
    EXPECT_NEAR(r.theta[2], next, 1e-15) << pass;
    EXPECT_NEAR(r.thetaM[2], relaxed, 1e-15) << pass;
    if (pass >= 4) {
      EXPECT_EQ(count, pass - 3);
    }
    old = next;
  }
}

TEST(WaterFlow, PicardPassesConserveWaterOnRandomColumns) {
  std::mt19937 rng(20240611);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  int checked = 0;
  for (int column = 0; column < 200; ++column) {
    std::vector<Horizon> layers(5);
    for (Horizon& h : layers)
      h = {uniform(0.05, 0.5), std::pow(10.0, uniform(-7, -4)), uniform(0.35, 0.5), uniform(0.02, 0.1),
           uniform(0.5, 5.0), uniform(1.2, 2.5)};
    soilentry soil = MakeSoil(layers);
    soil.maxratio = column % 2 ? 10.0 : 1000.0;
    SoilColumn c = MakeColumn(soil, 0.0);
    for (int k = 1; k <= 5; ++k) SetTheta(c, k, uniform(soil.theta_res[k] + 0.02, soil.theta_sat[k] - 0.01));
    c.gwLevel = uniform(2.0, 5.99);
    c.gwDistance = c.z[static_cast<int>(c.gwLevel)] - c.z[0] + 0.05;
    c.interflowDensity = uniform(0.0, 2.0);
    c.drainLevel = 1 + column % 3;
    WaterFlowSettings set;
    set.groundwaterFlow = true;
    set.surfaceWaterInteraction = 2;
    set.drains = true;
    set.cellSize = 50;
    for (int k = 2; k <= 5; ++k) {
      if (uniform(0, 1) < 0.3) c.R[k] = uniform(0, 1e-6);
      if (uniform(0, 1) < 0.3) c.X[k] = uniform(0, 1e-6);
      c.sumR += c.R[k];
      c.sumX += c.X[k];
    }
    const double dt = uniform(60, 1800), P = uniform(0, 2e-5);
    int count = 0;
    for (int pass = 1; pass <= 6; ++pass) {
      double meanSuction = 0, drain = 0;
      CalcHydraulicHeads(c, set, pass - 1, 1, meanSuction);
      CalcConductivitiesAndFluxes(c, set, 1, 20.0, P, dt, -9999, drain);
      double riverBefore = 0, exfiltrationBefore = 0;
      for (int k = 1; k <= 5; ++k) {
        riverBefore += c.R[k];
        exfiltrationBefore += c.X[k];
      }
      const double sumRBefore = c.sumR, sumXBefore = c.sumX;
      BalanceLayers(c, set, 10, 1, dt);
      double riverAfter = 0, exfiltrationAfter = 0;
      for (int k = 1; k <= 5; ++k) {
        riverAfter += c.R[k];
        exfiltrationAfter += c.X[k];
      }
      EXPECT_NEAR(c.sumR - sumRBefore, riverAfter - riverBefore, 1e-18);
      EXPECT_NEAR(c.sumX - sumXBefore, exfiltrationAfter - exfiltrationBefore, 1e-18);

      const int bottom = std::min(ActiveRangeLast(c, std::max(1, static_cast<int>(c.gwLevel))) + 2, 5);
      UpdateWaterContents(c, pass, 1, dt, count);
      bool clamped = false;
      double stored = 0, lateral = 0, scale = std::abs(c.q[bottom]) + std::abs(c.q[0]);
      for (int k = 1; k <= bottom; ++k) {
        clamped = clamped || c.theta[k] <= 0.0 || c.theta[k] >= 1.0;
        stored += (c.theta[k] - c.theta0[k]) * c.dz[k];
        lateral += c.Iflow[k] + c.X[k] - c.R[k];
        scale += std::abs(c.Iflow[k]) + std::abs(c.X[k]) + std::abs(c.R[k]) + std::abs(c.q[k]);
      }
      if (clamped) continue;
      ++checked;
      EXPECT_NEAR(stored, (c.q[bottom] - c.q[0] - lateral) * dt, 1e-13 * scale * dt + 1e-15)
          << "column " << column << " pass " << pass;
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(WaterFlow, DepthAverage) {
  const soilentry soil = MakeSoil({{0.1, 1e-5, 0.4}, {0.2, 1e-5, 0.5}, {0.3, 1e-5, 0.5}});
  const double dz[] = {0, 0.1, 0.2, 0.3};
  const double v[] = {0, 0.2, 0.3, 0.4};
  const double nodata = -9999;
  struct Case {
    int mode;
    double b, c, expected, tolerance;
  };
  const Case cases[] = {
      {1, 0.0, 0.0, nodata, 0},      {1, 0.0, -0.5, nodata, 0},  // no lower depth
      {1, -0.001, 0.3, nodata, 0},                                 // upper depth above the surface
      {1, 0.0, 9999, 0.2, 1e-8},                                   // the water of the whole column (m)
      {1, 0.0, 5.0, 0.2, 1e-8},                                    // beyond the column: the column
      {1, 0.12, 0.18, 0.3 * 0.06, 1e-15},                          // inside one layer: v * (c - b)
      {0, 0.12, 0.18, 0.3 / 0.5, 1e-15},                           // ... and v / theta_sat
      {1, 0.05, 0.45, 0.2 * 0.05 + 0.3 * 0.2 + 0.4 * 0.15, 1e-15},
      {0, 0.05, 0.45, (0.5 * 0.05 + 0.6 * 0.2 + 0.8 * 0.15) / 0.4, 1e-14},
      {0, 0.3, 0.3, 1.0, 0},                                       // an empty interval
      {1, 2.0, 9999, 1.0, 0},
      {1, 0.1 + 5e-9, 0.3, 0.3 * 0.2, 1e-15},                      // just below a boundary: on it
      {1, 0.0, 0.3 + 5e-9, 0.2 * 0.1 + 0.3 * 0.2, 1e-15},          // a sliver of layer 3 is not added
  };
  for (const Case& t : cases)
    EXPECT_NEAR(GetDepthAverage(soil, dz, v, t.mode, t.b, t.c, nodata), t.expected, t.tolerance)
        << t.mode << " " << t.b << " " << t.c;
  EXPECT_EQ(CalcDepthAverage(soil, dz, v, 1, 0.0, 0.0), 1.0);  // no guard
  EXPECT_NEAR(CalcDepthAverage(soil, dz, v, 1, -0.001, 0.1), 0.2 * 0.1, 1e-15);
}

}  // namespace
