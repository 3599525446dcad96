// The kernels of the infiltration model (fillable porosity, the Green-Ampt
// split with ponding).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "topmodel/infiltcell.h"

namespace test_infiltcell {

using namespace topmodel;

struct SplitCase {
  std::string what;
  double E, K, fp, suction, P, pondedBefore;
  double infiltration, excess, input, ponded;
};

TEST(GreenAmptInfiltration, SplitsTheInputWithPonding) {
  // E 10 and K 2 mm per step, fp 0.1, suction 300 mm: S 30, tp = 30/10/(5-1) = 0.75,
  // K (1 - tp) = 0.5 after ponding, F = 7.5; I = 0.25 + sqrt(0.0625 + 67.5 * 0.5 + 56.25).
  const double I = 0.25 + std::sqrt(90.0625);
  // Ponded since the step before: F 0, I = K/2 + sqrt(K^2/4 + 2 S K) = 1 + sqrt(121) above E.
  const SplitCase cases[] = {
      {"first ponding", 10, 2, 0.1, 300, 0, 0, I, 10 - I, I, 1},
      {"half of the excess through macropores", 10, 2, 0.1, 300, 0.5, 0, I, (10 - I) / 2, I + (10 - I) / 2, 1},
      {"all of the excess through macropores", 10, 2, 0.1, 300, 1, 0, I, 0, 10, 1},
      {"ponded before: capacity from K and S alone", 10, 2, 0.1, 300, 0, 1, 10, 0, 10, 1},
      {"ponded before, heavy input", 20, 2, 0.1, 300, 0, 0.5, 12, 8, 12, 1},
      {"tp 20: no ponding in this step", 3, 2, 0.1, 300, 0, 0, 3, 0, 3, 0},
      {"input not above the conductivity", 2, 2, 0.1, 300, 0, 1, 2, 0, 2, 0},
      {"no conductivity", 5, 0, 0.1, 300, 0, 0, 5, 0, 5, 0},
      {"no fillable pores", 10, 2, 0, 300, 0, 0, 10, 0, 10, 0},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const InfiltrationResult r = GreenAmptInfiltration(c.E, c.K, c.fp, c.suction, c.P, c.pondedBefore);
    EXPECT_NEAR(r.infiltration, c.infiltration, 1e-12);
    EXPECT_NEAR(r.excess, c.excess, 1e-12);
    EXPECT_NEAR(r.input, c.input, 1e-12);
    EXPECT_EQ(r.ponded, c.ponded);
    EXPECT_NEAR(r.input + r.excess, c.E, 1e-12);
  }
  // The figures of the worked case to four decimals.
  const InfiltrationResult r = GreenAmptInfiltration(10, 2, 0.1, 300, 0.5, 0);
  EXPECT_NEAR(r.infiltration, 9.7401, 5e-5);
  EXPECT_NEAR(r.excess, 0.1299, 5e-5);
  EXPECT_NEAR(r.input, 9.8701, 5e-5);
  EXPECT_NEAR(GreenAmptInfiltration(10, 2, 0.1, 300, 0, 0).excess, 0.2599, 5e-5);
}

// Analytic check: for a soil ponded from the start the cumulative Green-Ampt
// infiltration F(t) solves F - S ln(1 + F/S) = K t. The kernel's explicit
// capacity over one step, K/2 + sqrt(K^2/4 + 2SK), is its approximation for K
// small against S: it meets the implicit form within a few per cent.
TEST(GreenAmptInfiltration, CapacityFollowsTheGreenAmptEquation) {
  const double K = 0.2, S = 60, F0 = 0;
  const InfiltrationResult r = GreenAmptInfiltration(100, K, 0.2, 300, 0, 1);
  const double F = r.infiltration;
  EXPECT_NEAR((F0 + F) - S * std::log(1 + (F0 + F) / S), K, 0.05 * K);
}

TEST(FillablePorosity, DrainablePoresAboveTheWaterTableAndTheRootZone) {
  // Half of the deficit filled: half the drainable porosity; no deficit: none.
  EXPECT_DOUBLE_EQ(FillablePorosity(10, 20, 0.1, 1, 100, 0.5), 0.05);
  EXPECT_DOUBLE_EQ(FillablePorosity(10, 0, 0.1, 1, 100, 0.5), 0);
  EXPECT_DOUBLE_EQ(FillablePorosity(10, -5, 0.1, 1, 100, 0.5), 0);
  // The root zone: (1 - SB) nFK / 1000 / depth, 40 mm in 0.5 m: 0.08.
  EXPECT_DOUBLE_EQ(FillablePorosity(0, 0, 0.1, 0.6, 100, 0.5), 0.08);
  EXPECT_DOUBLE_EQ(FillablePorosity(0, 20, 0.1, 0.6, 100, 0.5), 0.18);
  EXPECT_DOUBLE_EQ(FillablePorosity(0, 20, 0.1, 0.6, 100, 0), 0.1);  // no roots
}

}  // namespace
