// Per-cell look-ups of a soil type: water content from suction, suction from
// water content, and relative conductivity, over a spread of inputs; and one
// Picard pass of the Richards iteration (heads, fluxes with their limit,
// layer balance, update) on a 10- and a 50-layer column.
#include <benchmark/benchmark.h>

#include <vector>

#include "tables/soiltab.h"
#include "unsatzon/waterflow.h"

namespace {

constexpr int kLayers = 10;
constexpr int kInputs = 1024;

soilentry MakeSoil() {
  soilentry s(1);
  s.count = kLayers;
  for (std::vector<double>* a : {&s.theta_sat, &s.theta_res, &s.alpha, &s.Par_n, &s.Par_m, &s.Par_tau})
    a->assign(kLayers + 1, 0.0);
  for (int i = 0; i <= kLayers; ++i) {
    s.theta_sat[i] = 0.40 + 0.005 * i;
    s.theta_res[i] = 0.05;
    s.alpha[i] = 1.5 + 0.1 * i;
    s.Par_n[i] = 1.4 + 0.02 * i;
    s.Par_m[i] = 1 - 1 / s.Par_n[i];
    s.Par_tau[i] = 0.5;
  }
  for (int i = 0; i <= kLayers; ++i) s.MakeRetentionTables(i);
  return s;
}

// Inputs spread over the whole table range, including both clamped ends.
std::vector<double> Spread(double low, double high) {
  std::vector<double> v(kInputs);
  for (int k = 0; k < kInputs; ++k) v[k] = low + (high - low) * ((k * 617) % kInputs) / (kInputs - 1.0);
  return v;
}

void BM_ThetaFromSuction(benchmark::State& state) {
  const soilentry s = MakeSoil();
  const std::vector<double> h = Spread(-0.1, 200.0);
  for (auto _ : state) {
    double sum = 0;
    for (int k = 0; k < kInputs; ++k) sum += s.ThetaFromSuction(1 + k % kLayers, h[k]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void BM_SuctionFromTheta(benchmark::State& state) {
  const soilentry s = MakeSoil();
  const std::vector<double> theta = Spread(0.03, 0.46);
  for (auto _ : state) {
    double sum = 0;
    for (int k = 0; k < kInputs; ++k) sum += s.SuctionFromTheta(1 + k % kLayers, theta[k]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

void BM_KrelFromTheta(benchmark::State& state) {
  const soilentry s = MakeSoil();
  const std::vector<double> theta = Spread(0.03, 0.46);
  for (auto _ : state) {
    double sum = 0;
    for (int k = 0; k < kInputs; ++k) sum += s.KrelFromTheta(1 + k % kLayers, 0.44, theta[k]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInputs);
}

// A draining column: ksat falling with depth, contents between field
// capacity and saturation, the water table in the last layer.
soilentry MakeLayeredSoil(int layers) {
  soilentry s(1);
  s.count = layers;
  for (std::vector<double>* a : {&s.ksat, &s.thickness, &s.theta_sat, &s.theta_res, &s.alpha, &s.Par_n, &s.Par_m,
                                 &s.Par_tau})
    a->assign(layers + 1, 0.0);
  for (int i = 0; i <= layers; ++i) {
    s.ksat[i] = 2e-5 / (1 + 0.3 * i);
    s.thickness[i] = 0.05 + 0.01 * (i % 5);
    s.theta_sat[i] = 0.42 - 0.002 * i;
    s.theta_res[i] = 0.05;
    s.alpha[i] = 1.5 + 0.05 * (i % 7);
    s.Par_n[i] = 1.35 + 0.03 * (i % 4);
    s.Par_m[i] = 1 - 1 / s.Par_n[i];
    s.Par_tau[i] = 0.5;
  }
  s.maxratio = 1000;
  for (int i = 0; i <= layers; ++i) s.MakeRetentionTables(i);
  return s;
}

unsatzon::SoilColumn MakeDrainingColumn(const soilentry& s) {
  const int n = s.count;
  unsatzon::SoilColumn c(n);
  c.soil = &s;
  c.z[0] = 500.0;
  for (int k = 1; k <= n; ++k) {
    c.dz[k] = s.thickness[k];
    c.z[k] = c.z[k - 1] - c.dz[k];
    c.thetaMax[k] = s.theta_sat[k];
    c.thetaMin[k] = s.theta_res[k];
    c.theta0[k] = c.theta[k] = c.thetaM[k] = 0.25 + 0.12 * k / n;
  }
  c.gwLevel = n;
  c.gwDistance = c.z[n] - c.z[0] + 0.02;
  c.interflowDensity = 0.02;
  return c;
}

// Each iteration is one pass; every 16 passes the column starts again from
// its initial state (a copy into the existing storage, no allocation).
void BM_PicardPass(benchmark::State& state) {
  const soilentry soil = MakeLayeredSoil(static_cast<int>(state.range(0)));
  const unsatzon::SoilColumn start = MakeDrainingColumn(soil);
  unsatzon::SoilColumn c = start;
  const unsatzon::WaterFlowSettings set;
  constexpr double dt = 600, input = 2e-6;
  int pass = 0, runningCount = 0;
  for (auto _ : state) {
    if (pass == 16) {
      c = start;
      pass = 0;
      runningCount = 0;
    }
    double meanSuction = 0, drain = 0;
    unsatzon::CalcHydraulicHeads(c, set, pass, 1, meanSuction);
    ++pass;
    unsatzon::CalcConductivitiesAndFluxes(c, set, 1, 0.0, input, dt, -9999, drain);
    unsatzon::BalanceLayers(c, set, 10, 1, dt);
    benchmark::DoNotOptimize(unsatzon::UpdateWaterContents(c, pass, 1, dt, runningCount));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ThetaFromSuction);
BENCHMARK(BM_SuctionFromTheta);
BENCHMARK(BM_KrelFromTheta);
BENCHMARK(BM_PicardPass)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
