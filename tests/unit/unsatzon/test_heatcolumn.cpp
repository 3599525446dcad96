// Heat conduction in the working column: conductivity and latent capacity of
// a layer, the explicit scheme with its repair, the implicit Thomas scheme
// with and without the heat carried by the water.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/heatcolumn.h"

namespace test_heatcolumn {

using columntest::Horizon;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kLambdaWater = 0.5562, kLambdaIce = 2.33;

soilentry HeatSoil(int n, double dryConductivity = 0.58) {
  soilentry s = UniformSoil(n, Horizon{0.1, 1e-5, 0.4, 0.05});
  s.DryThermalConduct.assign(static_cast<std::size_t>(n) + 1, dryConductivity);
  return s;
}

// A column of n layers at temperature t0 with uniform conductivity and capacity.
SoilColumn HeatColumn(const soilentry& s, double t0, double lambda = 1.0, double capacity = 2e6) {
  SoilColumn c = columntest::MakeColumn(s, 0.3);
  for (int k = 1; k <= c.SoilLayers(); ++k) {
    c.temperature[k] = t0;
    c.heatConductivity[k] = lambda;
    c.heatCapacity[k] = capacity;
    c.liquidShare[k] = 1.0;
  }
  return c;
}

// Temperature at layer centre k of the linear profile from the surface
// value to the lower one at the column's bottom.
double Linear(const SoilColumn& c, int k, double surface, double lower) {
  double depth = 0, total = 0;
  for (int j = 1; j <= c.SoilLayers(); ++j) total += c.dz[j];
  for (int j = 1; j < k; ++j) depth += c.dz[j];
  depth += c.dz[k] / 2.0;
  return surface + (lower - surface) * depth / total;
}

TEST(ThermalConductivity, LayerCases) {
  const soilentry s = HeatSoil(1);
  const ConductivityFactors factors(s, kLambdaWater);
  const double phi = 0.4, ls = 0.58;
  struct Case {
    double theta, liquid, expected;
  };
  const double r = 0.6 + 0.2;  // filled share at theta 0.2
  const Case cases[] = {
      // unfrozen near saturation: the saturated factors
      {0.395, 1.0, std::pow(ls, 1 - phi) * std::pow(kLambdaWater, phi)},
      // frozen half near saturation: water and ice by their shares of theta
      {0.395, 0.5, std::pow(ls, 1 - phi) * std::pow(kLambdaWater, 0.5 * 0.395) * std::pow(kLambdaIce, 0.5 * 0.395)},
      // unsaturated, unfrozen and half frozen: air adds its conductivity
      {0.2, 1.0, r * std::pow(ls, 0.6 / r) * std::pow(kLambdaWater, 0.2 / r) + 0.0262 * 0.2},
      {0.2, 0.5,
       std::pow(kLambdaIce, 0.1 / r) * r * std::pow(ls, 0.6 / r) * std::pow(kLambdaWater, 0.1 / r) + 0.0262 * 0.2},
  };
  for (const Case& k : cases) {
    SoilColumn c = HeatColumn(s, 0.0);
    c.theta[1] = k.theta;
    c.liquidShare[1] = k.liquid;
    CalcThermalConductivity(c, kLambdaWater, kLambdaIce, factors, nullptr);
    EXPECT_NEAR(c.heatConductivity[1], k.expected, 1e-12) << k.theta << " " << k.liquid;
  }
}

TEST(ThermalConductivity, UnoccupiedSnowLayersAndNoFilling) {
  soilentry s = HeatSoil(1);
  s.theta_sat[1] = 1.0;  // no solid
  soilentry snow = HeatSoil(2, 0.3);
  const ConductivityFactors soilFactors(s, kLambdaWater), snowFactors(snow, kLambdaWater);
  SoilColumn c(1, 2);
  c.soil = &s;
  c.snow = &snow;
  c.top = -1;  // snow layer 0 occupied, -1 not
  c.theta[0] = 0.2;
  c.liquidShare[0] = 0.0;
  c.theta[1] = 0.0;
  c.liquidShare[1] = 1.0;
  CalcThermalConductivity(c, kLambdaWater, kLambdaIce, soilFactors, &snowFactors);
  EXPECT_EQ(c.heatConductivity[-1], -9999);
  const double r = 0.6 + 0.2;
  EXPECT_NEAR(c.heatConductivity[0], std::pow(kLambdaIce, 0.2 / r) * r * std::pow(0.3, 0.6 / r) + 0.0262 * 0.2, 1e-12);
  EXPECT_EQ(c.heatConductivity[1], 0.58);  // nothing fills the layer: the dry conductivity
}

TEST(LatentHeatCapacity, NoneAtOrBelowTheLowerBound) {
  const soilentry s = HeatSoil(3);
  SoilColumn c = HeatColumn(s, -1.0);
  const double thetas[] = {0.3, 0.05, 0.04};  // theta_res 0.05
  for (int k = 1; k <= 3; ++k) {
    c.theta[k] = thetas[k - 1];
    c.latentHeat[k] = 0.2;  // slope of the liquid share per kelvin
  }
  CalcLatentHeatCapacity(c, 334000, 1000);
  EXPECT_NEAR(c.latentHeat[1], 334000 * 1000 * 0.25 * 0.2, 1e-6);
  EXPECT_EQ(c.latentHeat[2], 0.0);
  EXPECT_EQ(c.latentHeat[3], 0.0);
}

TEST(ExplicitHeat, FluxesUseNFactorTimesAirWithoutASurfaceTemperature) {
  const soilentry s = HeatSoil(2);
  SoilColumn c = HeatColumn(s, 2.0);
  // No surface temperature: the flux uses nf * Ta = 0.5 * -10.
  CalcHeatFluxes(c, 4.0, -10.0, 0.5, -9999.0);
  EXPECT_NEAR(c.heatFlux[0], -2.0 * 1.0 / 0.1 * (-5.0 - 2.0), 1e-12);
  EXPECT_NEAR(c.heatFlux[1], 0.0, 1e-12);
  EXPECT_NEAR(c.heatFlux[2], -2.0 * 1.0 / 0.1 * (2.0 - 4.0), 1e-12);
  // A given surface temperature replaces it.
  CalcHeatFluxes(c, 4.0, -10.0, 0.5, 1.0);
  EXPECT_NEAR(c.heatFlux[0], -2.0 * 10.0 * (1.0 - 2.0), 1e-12);

}

TEST(ExplicitHeat, RepairBoundsByTheNeighboursSupplyingHeat) {
  // One layer, a heat step far too long: by the signs of the fluxes above
  // (a) and below (b) the new value stops at a neighbour's temperature. The
  // flux sees nf * Ta (nf = 0.5), the repair Ta itself when no surface
  // temperature is given, the surface temperature when it is.
  const soilentry s = HeatSoil(1);
  struct Case {
    double air, surface, start, lower, expected;
  };
  const Case cases[] = {
      {20.0, -9999, 4.0, 0.0, 20.0},   // a < 0, b < 0: at most U = Ta
      {20.0, 10.0, 4.0, 0.0, 10.0},    // the same with a surface temperature
      {20.0, -9999, 0.0, 8.0, 20.0},   // a < 0, b >= 0: at most max(U, D)
      {4.0, -9999, 4.0, 8.0, 8.0},     // a >= 0, b >= 0: at most D
      {-20.0, -9999, 0.0, -4.0, -20.0},  // a >= 0, b < 0: at least min(U, D)
  };
  for (const Case& k : cases) {
    SoilColumn c = HeatColumn(s, k.start);
    c.temperatureStep[1] = k.start;
    CalcHeatFluxes(c, k.lower, k.air, 0.5, k.surface);
    CalcTemperatureChanges(c, 1e7);
    ApplyTemperatureChanges(c, k.lower, k.air, k.surface, true);
    EXPECT_EQ(c.temperature[1], k.expected) << k.air << " " << k.start << " " << k.lower;
    // Without the repair the step overshoots.
    c.temperature[1] = k.start;
    ApplyTemperatureChanges(c, k.lower, k.air, k.surface, false);
    EXPECT_GT(std::fabs(c.temperature[1]), 100.0);
  }
}

TEST(ImplicitHeat, ThomasEqualsADenseSolve) {
  const int n = 6;
  std::vector<double> store(4 * (n + 1)), x(n + 1);
  TridiagonalRows r{LayerArray(&store[0]), LayerArray(&store[n + 1]), LayerArray(&store[2 * (n + 1)]),
                    LayerArray(&store[3 * (n + 1)])};
  std::vector<std::vector<double>> dense(n + 1, std::vector<double>(n + 2, 0.0));
  for (int i = 1; i <= n; ++i) {
    r.lower[i] = i > 1 ? -0.3 - 0.05 * i : 0.0;
    r.upper[i] = i < n ? -0.7 + 0.02 * i : 0.0;
    r.main[i] = 2.5 + 0.1 * i;
    r.rhs[i] = std::sin(i);
    if (i > 1) dense[i][i - 1] = r.lower[i];
    if (i < n) dense[i][i + 1] = r.upper[i];
    dense[i][i] = r.main[i];
    dense[i][n + 1] = r.rhs[i];
  }
  SolveTridiagonal(r, 1, n, LayerArray(x.data()));
  // Gauss-Jordan with partial pivoting on the dense matrix.
  for (int col = 1; col <= n; ++col) {
    int pivot = col;
    for (int i = col + 1; i <= n; ++i)
      if (std::fabs(dense[i][col]) > std::fabs(dense[pivot][col])) pivot = i;
    std::swap(dense[col], dense[pivot]);
    for (int i = 1; i <= n; ++i)
      if (i != col) {
        const double m = dense[i][col] / dense[col][col];
        for (int j = col; j <= n + 1; ++j) dense[i][j] -= m * dense[col][j];
      }
  }
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(x[i], dense[i][n + 1] / dense[i][i], 1e-12) << i;
}

TEST(ImplicitHeat, RelaxesToTheLinearSteadyProfile) {
  const soilentry s = HeatSoil(8);
  for (bool convection : {false, true}) {
    SoilColumn c = HeatColumn(s, 5.0);
    ImplicitHeatInput in;
    in.seconds = 3600;
    in.nFactor = 0.8;
    in.surfaceTemperature = -10.0;
    in.lowerTemperature = 6.0;
    in.convection = convection;  // no water moves: the same
    for (int step = 0; step < 2000; ++step) SolveHeatImplicit(c, in);
    for (int k = 1; k <= 8; ++k) EXPECT_NEAR(c.temperature[k], Linear(c, k, -8.0, 6.0), 1e-9) << k;
  }
}

TEST(ImplicitHeat, OneOccupiedLayerTakesBothBoundaries) {
  const soilentry s = HeatSoil(1);
  SoilColumn c = HeatColumn(s, 0.0);
  ImplicitHeatInput in{3600, 1.0, -4.0, 8.0};
  for (int step = 0; step < 500; ++step) SolveHeatImplicit(c, in);
  EXPECT_NEAR(c.temperature[1], 2.0, 1e-9);
}

TEST(ImplicitHeat, HeatFluxBoundaryIsATemperatureHalfALayerBelow) {
  const soilentry s = HeatSoil(4);
  SoilColumn c = HeatColumn(s, 3.0, 1.5);
  const double phi = 0.06;  // W/m2 upward
  EXPECT_NEAR(FluxBoundaryTemperature(c, phi), 3.0 + 0.06 * 0.1 / 3.0, 1e-15);
  // Held at the flux until steady, the profile carries that flux upward.
  ImplicitHeatInput in{3600, 1.0, 0.0, 0.0};
  for (int step = 0; step < 3000; ++step) {
    in.lowerTemperature = FluxBoundaryTemperature(c, phi);
    SolveHeatImplicit(c, in);
  }
  CalcHeatFluxes(c, FluxBoundaryTemperature(c, phi), 0.0, 1.0, -9999);
  for (int k = 0; k <= 4; ++k) EXPECT_NEAR(c.heatFlux[k], phi, 1e-6) << k;
}

TEST(ExplicitHeat, ReachesTheImplicitSteadyProfile) {
  const soilentry s = HeatSoil(5);
  SoilColumn c = HeatColumn(s, 10.0, 1.2);
  for (int step = 0; step < 20000; ++step) {
    for (int k = 1; k <= 5; ++k) c.temperatureStep[k] = c.temperature[k];
    CalcHeatFluxes(c, 2.0, -5.0, 1.0, -9999);
    CalcTemperatureChanges(c, 600);
    ApplyTemperatureChanges(c, 2.0, -5.0, -9999, true);
  }
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(c.temperature[k], Linear(c, k, -5.0, 2.0), 1e-8) << k;
}

// n layers of dz m ready for the heat set-up: dry heat values and freezing curves.
soilentry HeatReadySoil(int n, double dz) {
  soilentry s = UniformSoil(n, Horizon{dz, 1e-5, 0.4, 0.05});
  const std::size_t rows = static_cast<std::size_t>(n) + 1;
  s.DryDensity.assign(rows, 1500);
  s.DryHeatCapacity.assign(rows, 800);
  s.DryThermalConduct.assign(rows, 0.58);
  s.KMinFrozenSoil = 1e-10;
  s.lnKMinFrozenSoil = std::log(1e-10);
  s.AllocateFreezingTables();
  for (int k = 1; k <= n; ++k) s.MakeFreezingCurve(k, 1.22);
  return s;
}

TEST(ExplicitHeat, StabilityLimitOfEqualLayers) {
  // dz^2 C / (2 lambda), the top and the bottom layer with their half-layer
  // boundaries included; the latent part of the capacity does not count.
  const soilentry s = HeatSoil(4);
  SoilColumn c = HeatColumn(s, 5.0, 0.8, 2e6);
  EXPECT_NEAR(ExplicitStabilityLimit(c), 0.01 * 2e6 / 1.6, 1e-6);
  c.latentHeat[3] = 1e6;
  c.heatCapacity[3] += 1e6;
  EXPECT_NEAR(ExplicitStabilityLimit(c), 0.01 * 2e6 / 1.6, 1e-6);
  c.heatConductivity[2] = 1.6;  // the interface below layer 2 conducts twice as well
  EXPECT_NEAR(ExplicitStabilityLimit(c), 2 * 0.1 * 2e6 / ((0.8 + 1.6 + 0.8 + 1.6) / 0.1), 1e-6);
}

TEST(ExplicitHeat, ASteadyProfileOnThinLayersStaysSteadyWithTheDefaultSettings) {
  // 2-cm layers under the explicit scheme: the longest heat step of the
  // defaults (1800 s) lies beyond their stability limit, so the heat steps
  // are shortened to it and the linear profile between air and lower
  // boundary keeps its shape for a day of hourly steps.
  const soilentry s = HeatReadySoil(20, 0.02);
  HeatSettings heat;
  heat.heatSwitch = 1;
  heat.method = 1;
  const ConductivityFactors factors(s, heat.dTModLamWat);
  HeatCell cell;
  cell.airTemperature = 10;
  cell.lowerTemperature = 2;
  cell.soilFactors = &factors;
  cell.stepMinutes = 60;
  SoilColumn c = columntest::MakeColumn(s, 0.3);
  for (int k = 1; k <= 20; ++k) c.temperature[k] = Linear(c, k, 10, 2);
  int steps = 0;
  for (int hour = 0; hour < 24; ++hour) {
    const HeatStepPlan plan = HeatStepCount(c, heat, cell);
    steps = plan.steps;
    for (int h = 0; h < plan.steps; ++h) HeatStep(c, heat, cell, 3600.0 / plan.steps);
  }
  const double limit = ExplicitStabilityLimit(c);
  EXPECT_LT(limit, heat.dTModLongestStep);
  EXPECT_LE(3600.0 / steps, limit);
  for (int k = 1; k <= 20; ++k) EXPECT_NEAR(c.temperature[k], Linear(c, k, 10, 2), 1e-9) << k;
  // Never below the shortest heat step.
  heat.dTModShortestStep = 1200;
  EXPECT_EQ(HeatStepCount(c, heat, cell).steps, 3);
  // The implicit scheme needs no such limit.
  heat.dTModShortestStep = 60;
  heat.method = 11;
  EXPECT_EQ(HeatStepCount(c, heat, cell).steps, 2);
}

TEST(ImplicitHeat, WaterEnteringBringsItsTemperature) {
  // Without conduction, water seeping down from a warm surface warms the
  // top layer towards the surface value, never past it; water rising from
  // below brings the lower temperature; macropore water its own.
  const soilentry s = HeatSoil(3);
  struct Case {
    double qTop, qBottom, macro;
    int layer;
    double towards;
  };
  const Case cases[] = {{-1e-6, 0.0, 0.0, 1, 10.0}, {0.0, 1e-6, 0.0, 3, -4.0}, {0.0, 0.0, 1e-6, 2, 20.0}};
  for (const Case& k : cases) {
    SoilColumn c = HeatColumn(s, 0.0, 0.0);
    c.q[0] = k.qTop;
    c.q[3] = k.qBottom;
    c.macroInfiltration[2] = k.macro;
    ImplicitHeatInput in{3600, 1.0, 10.0, -4.0, true, 20.0};
    double last = 0.0;
    for (int step = 0; step < 50; ++step) {
      SolveHeatImplicit(c, in);
      const double t = c.temperature[k.layer];
      EXPECT_GE(std::fabs(t), std::fabs(last));
      EXPECT_LE(std::fabs(t), std::fabs(k.towards) + 1e-12);
      last = t;
    }
    EXPECT_GT(std::fabs(last), 0.5 * std::fabs(k.towards)) << k.layer;
  }
}

}  // namespace
