// Per-cell look-ups of a soil type: water content from suction, suction from
// water content, and relative conductivity, over a spread of inputs.
#include <benchmark/benchmark.h>

#include <vector>

#include "tables/soiltab.h"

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

BENCHMARK(BM_ThetaFromSuction);
BENCHMARK(BM_SuctionFromTheta);
BENCHMARK(BM_KrelFromTheta);

}  // namespace

BENCHMARK_MAIN();
