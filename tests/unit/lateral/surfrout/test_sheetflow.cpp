// The per-cell arithmetic of the water-level method of the surface routing:
// face conductances with their dry-side rules, effective neighbour levels,
// the implicit level of a cell, and face fluxes, velocities and magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lateral/surfrout/sheetflow.h"

namespace test_sheetflow {

using sheetflow::ConductanceSide;
using sheetflow::Neighbour;

ConductanceSide Side(double k, double depth, double level, bool river = false) {
  return ConductanceSide{true, river, k, depth, level};
}

TEST(SheetFlowConductances, WetDryAndRiverFaces) {
  const ConductanceSide none{};
  const struct {
    const char* what;
    ConductanceSide self, east, south;
    double eastConductance, southConductance;
  } cases[] = {
      {"wet cells: harmonic means of k * depth", Side(10, 0.02, 100.02), Side(10, 0.05, 100.05),
       Side(5, 0.02, 99.99), 2 * 0.2 * 0.5 / 0.7, 2 * 0.2 * 0.1 / 0.3},
      {"dry cell beside a higher wet east cell takes its value for both faces", Side(10, 0, 100),
       Side(10, 0.01, 100.02), Side(10, 0, 99.9), 0.1, 0.1},
      {"dry cell whose only wet neighbour is the higher one to the south", Side(10, 0, 100), Side(10, 0, 100.5),
       Side(10, 0.01, 100.5), 0, 0},
      {"dry east cell below a wet cell takes the cell's value", Side(10, 0.03, 100.03), Side(10, 0, 99),
       Side(0, 0, 99), 0.3, 0},
      {"river cell: k alone", Side(20, 0, 100, true), Side(10, 0.02, 100.02), none, 2 * 20 * 0.2 / 20.2, 0},
      {"river neighbour: its k alone", Side(10, 0.02, 100.02), Side(30, 0, 99, true), none, 2 * 0.2 * 30 / 30.2, 0},
      {"no neighbour counts", Side(10, 0.02, 100.02), none, none, 0, 0},
      {"a dry cell without roughness keeps 0", Side(0, 0, 100), Side(10, 0.01, 100.02), none, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const sheetflow::Conductances g = sheetflow::FaceConductances(c.self, c.east, c.south);
    EXPECT_NEAR(g.east, c.eastConductance, 1e-15);
    EXPECT_NEAR(g.south, c.southConductance, 1e-15);
  }
}

TEST(SheetFlowLevels, EffectiveLevelsOfNeighbours) {
  const double H = 100.02, z = 100;
  EXPECT_EQ(sheetflow::EffectiveLevel(H, z, Neighbour{}), H);                              // raster edge
  EXPECT_EQ(sheetflow::EffectiveLevel(H, z, Neighbour{true, true, 99.5, 99.5}), z);          // river
  EXPECT_DOUBLE_EQ(sheetflow::EffectiveLevel(H, z, Neighbour{true, false, 101.01, 101}), H + 0.01);  // above
  EXPECT_EQ(sheetflow::EffectiveLevel(H, z, Neighbour{true, false, 100.01, 99.9}), 100.01);  // below, wet
  EXPECT_EQ(sheetflow::EffectiveLevel(H, z, Neighbour{true, false, 99.95, 99.95}), z);      // below the cell
}

TEST(SheetFlowLevels, ImplicitLevelOfACell) {
  sheetflow::Stencil s;
  s.level = 100.05;
  s.levelOld = 100.04;
  s.terrain = 100;
  s.dx = s.dy = 10;
  s.dt = 50;
  s.weight = {0.1, 0.2, 0, 0.3};
  s.L = {100.1, 100.0, 100.05, 100.02};
  const sheetflow::LevelUpdate u = sheetflow::SolveLevel(s);
  EXPECT_DOUBLE_EQ(u.weightSum, 0.6);
  EXPECT_DOUBLE_EQ(u.denominator, 2.6);
  EXPECT_DOUBLE_EQ(u.level, (2 * 100.04 + 0.1 * 100.1 + 0.2 * 100.0 + 0.3 * 100.02) / 2.6);
  // Without storage and weights the level falls to the terrain.
  s.dt = std::numeric_limits<double>::infinity();
  s.weight = {0, 0, 0, 0};
  EXPECT_EQ(sheetflow::SolveLevel(s).level, 100.0);
}

TEST(SheetFlowFluxes, SignsVelocitiesAndMagnitudes) {
  sheetflow::Stencil s;
  s.level = 100.1;
  s.terrain = 100;
  s.dx = 10;
  s.dy = 20;
  s.weight = {1, 2, 3, 0};
  s.L = {100.3, 100.0, 100.05, 100.1};
  const sheetflow::FaceFlows f = sheetflow::FaceFluxes(s, {true, true, true, false}, {0.3, 0.0, 0.05, 0.0});
  // North and south positive southward, east and west positive eastward, scaled by the cell's side ratio.
  EXPECT_NEAR(f.flux[0], 1 * 0.5 * 0.2, 1e-12);
  EXPECT_NEAR(f.flux[1], 2 * 2.0 * 0.1, 1e-12);
  EXPECT_NEAR(f.flux[2], 3 * 0.5 * 0.05, 1e-12);
  EXPECT_EQ(f.flux[3], 0.0);
  EXPECT_NEAR(f.velocity[0], 0.1 / (0.2 * 10), 1e-12);   // mean depth (0.1 + 0.3) / 2 over dx
  EXPECT_NEAR(f.velocity[1], 0.4 / (0.05 * 20), 1e-12);  // a river neighbour counts no depth
  EXPECT_EQ(f.velocity[3], 0.0);                         // no neighbour
  EXPECT_NEAR(f.fluxMagnitude, std::hypot((0.1 + 0.075) / 2, 0.4 / 2), 1e-12);
  EXPECT_NEAR(sheetflow::SumMagnitude({-1, 2, 3, -4}), std::hypot(4.0, 6.0), 1e-12);
}

}  // namespace
