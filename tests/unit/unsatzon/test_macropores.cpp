// Macropore infiltration and the infiltration capacity on 3-layer columns,
// worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/macropores.h"

namespace test_macropores {

using columntest::MakeColumn;
using columntest::MakeSoil;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kDt = 600;
constexpr double kF = 1000 * kDt;  // mm per m/s over the step

// Three layers of 0.1 m; macropores down to 0.22 m (layers 1 and 2).
soilentry MacroSoil(double capacityRedu = 0.5) {
  soilentry s = UniformSoil(3);
  s.PMacroThresh = 1e-6;
  s.MacroCapacity = 4e-6;
  s.MacroDepth = 0.22;
  s.CapacityRedu = capacityRedu;
  return s;
}

TEST(Macropores, FillFromTheDeepestLayerUp) {
  const soilentry soil = MacroSoil();
  const double cap1 = 4e-6 * std::pow(0.5, 0.05), cap2 = 4e-6 * std::pow(0.5, 0.15);
  struct Case {
    const char* name;
    double P, theta1, theta2;
    double taken;  // mm
    double macro1, macro2, newTheta1, newTheta2, newP;
  };
  const Case cases[] = {
      // 3e-6 above the threshold, all within layer 2's capacity: 1.8 mm into layer 2.
      {"one layer", 4e-6, 0.3, 0.3, 1.8, 0, 3e-6, 0.3, 0.318, 1e-6},
      // The capacity 4e-6 exceeds layer 2's: the rest goes to layer 1.
      {"capacity split", 1e-5, 0.3, 0.3, 2.4, 4e-6 - cap2, cap2, 0.3 + kF * (4e-6 - cap2) / 100, 0.3 + kF * cap2 / 100,
       6e-6},
      // A full layer is passed over.
      {"full layer", 4e-6, 0.3, 0.4, 1.8, 3e-6, 0, 0.318, 0.4, 1e-6},
      // A layer with less room than its share is filled; the rest goes up.
      {"room", 4e-6, 0.3, 0.399, 1.8, 3e-6 - 0.1 / kF, 0.1 / kF, 0.3 + (1.8 - 0.1) / 100, 0.4, 1e-6},
      // All macropore layers full: the water stays at the surface.
      {"all full", 4e-6, 0.4, 0.4, 0, 0, 0, 0.4, 0.4, 4e-6},
      // At the threshold no macropore flow.
      {"threshold", 1e-6, 0.3, 0.3, 0, 0, 0, 0.3, 0.3, 1e-6},
  };
  ASSERT_LT(3e-6, cap2);  // layer 2, and layer 1 above it, hold 3e-6
  ASSERT_LT(cap2, cap1);
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, 0.3);
    c.theta[1] = t.theta1;
    c.theta[2] = t.theta2;
    double P = t.P;
    EXPECT_NEAR(MacroporeInfiltration(c, P, kF), t.taken, 1e-12) << t.name;
    EXPECT_NEAR(P, t.newP, 1e-18) << t.name;
    EXPECT_NEAR(c.macroInfiltration[1], t.macro1, 1e-18) << t.name;
    EXPECT_NEAR(c.macroInfiltration[2], t.macro2, 1e-18) << t.name;
    EXPECT_EQ(c.macroInfiltration[3], 0.0) << t.name;
    EXPECT_NEAR(c.theta[1], t.newTheta1, 1e-12) << t.name;
    EXPECT_NEAR(c.theta[2], t.newTheta2, 1e-12) << t.name;
    EXPECT_EQ(c.theta[3], 0.3) << t.name;
    // What leaves the surface input is what the layers take.
    EXPECT_NEAR((t.P - P) * kF, t.taken, 1e-12) << t.name;
  }
}

TEST(Macropores, DepthAndCapacityOfTheMacroporeLayers) {
  {
    // Macropores that do not reach the centre of layer 1.
    soilentry soil = MacroSoil();
    soil.MacroDepth = 0.05;
    SoilColumn c = MakeColumn(soil, 0.3);
    double P = 1e-5;
    EXPECT_EQ(MacroporeInfiltration(c, P, kF), 0.0);
    EXPECT_EQ(P, 1e-5);
  }
  {
    // CapacityRedu 1: the same capacity in every layer.
    const soilentry soil = MacroSoil(1.0);
    SoilColumn c = MakeColumn(soil, 0.3);
    double P = 1e-5;
    MacroporeInfiltration(c, P, kF);
    EXPECT_EQ(c.macroCapacity[1], 4e-6);
    EXPECT_EQ(c.macroCapacity[2], 4e-6);
    EXPECT_EQ(c.macroInfiltration[2], 4e-6);
  }
  {
    // Macropores deeper than the column end at its last layer, which is
    // filled first; the plain arrays hold exactly the layers 0 .. 3.
    soilentry soil = MacroSoil();
    soil.MacroDepth = 5.0;
    const std::vector<double> dz = {0.1, 0.1, 0.1, 0.1};
    const std::vector<double> thetaMax = {0.4, 0.4, 0.4, 0.4};
    std::vector<double> capacity(4, -1.0), theta = {0.3, 0.3, 0.3, 0.3}, macro(4, 0.0);
    double P = 4e-6;
    const double taken =
        MacroporeInfiltration(P, soil, 3, dz.data(), capacity.data(), thetaMax.data(), kF, theta.data(), macro.data());
    EXPECT_NEAR(taken, 1.8, 1e-12);
    EXPECT_NEAR(capacity[3], 4e-6 * std::pow(0.5, 0.25), 1e-20);
    EXPECT_NEAR(macro[3], 3e-6, 1e-18);
    EXPECT_NEAR(theta[3], 0.318, 1e-12);
  }
}

TEST(Macropores, InfiltrationCapacity) {
  soilentry soil = MakeSoil({{0.1, 1e-6}, {0.2, 1e-6}, {0.3, 1e-6}});
  soil.suction = 10;
  const double a = 3.6e6;  // a * ksat = 3.6 mm
  struct Case {
    const char* name;
    double theta, gwDistance, W, flag;
    double newW, excess, newFlag;
  };
  // Over the 0.5 m to the water table the relative saturation is theta / 0.4;
  // the deficit (1 - theta / 0.4) * 0.4 holds 1000 times that in mm.
  const double J = (10 * 0.2 / 10) / (10 / 3.6 - 1), A = 3.6 * (1 - J), Jw = J * 10;
  const double ponded = A / 2 + std::sqrt(A * A / 4 + (2 * 2 + Jw) * A + Jw * Jw);
  const Case cases[] = {
      {"below the conductivity", 0.2, -0.5, 2, 0, 2, 0, 0},
      {"storage full", 0.398, -0.5, 3, 0, 2, 1, 1},
      {"ponding", 0.2, -0.5, 10, 0, ponded, 10 - ponded, 1},
      {"saturated surface", 0.2, -0.5, 10, 1, 6.0, 4.0, 1},  // A = 3.6: 1.8 + sqrt(3.24 + 4 * 3.6)
      {"water table at the surface", 0.2, 0.1, 3, 0, 0, 3, 1},
  };
  for (const Case& t : cases) {
    SoilColumn c = MakeColumn(soil, t.theta);
    c.gwDistance = t.gwDistance;
    double depth = 0, W = t.W, excess = -1, flag = t.flag;
    Infiltration(c, a, false, 0, depth, W, excess, flag);
    EXPECT_NEAR(W, t.newW, 1e-12) << t.name;
    EXPECT_NEAR(excess, t.excess, 1e-12) << t.name;
    EXPECT_EQ(flag, t.newFlag) << t.name;
    EXPECT_EQ(depth, std::min(-t.gwDistance, 1.0)) << t.name;
  }
  {
    // A high suction: the wetting front takes the whole input.
    soil.suction = 300;
    SoilColumn c = MakeColumn(soil, 0.2);
    c.gwDistance = -0.5;
    double depth = 0, W = 10, excess = -1, flag = 0;
    Infiltration(c, a, false, 0, depth, W, excess, flag);
    EXPECT_EQ(W, 10);
    EXPECT_EQ(excess, 0);
    EXPECT_EQ(flag, 0);
  }
  // The clay layer's top limits the depth; never shallower than layer 1 + 1 cm.
  for (const auto& [clay, expected] : {std::pair{3, 0.3}, std::pair{1, 0.11}}) {
    SoilColumn c = MakeColumn(soil, 0.2);
    c.gwDistance = -2.0;
    double depth = 0, W = 1, excess = 0, flag = 0;
    Infiltration(c, a, true, clay, depth, W, excess, flag);
    EXPECT_NEAR(depth, expected, 1e-12) << clay;
  }
}

}  // namespace
