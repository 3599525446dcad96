// The silting-up of one cell: the worked example of the built-in formula, the
// time since tillage, rain and its energy, the accumulation of the kinetic
// energy, the split of the water, method 3 (against the parser's direct
// evaluation on a variable list, and restating the built-in formula) and the
// tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "surface/exprparser.h"
#include "surface/siltcell.h"

namespace test_siltcell {

using namespace siltingup;

const GrainSizes kThirds = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
const std::array<double, 11> kNoParameters{};

SoilConstants Soil(const GrainSizes& g = kThirds, const std::array<double, 11>& su = kNoParameters) {
  return MakeSoilConstants(g, su, Parameters{});
}

TEST(SiltingUpCell, WorkedExampleOfTheBuiltInFormula) {
  const SoilConstants soil = Soil();
  EXPECT_NEAR(soil.dg, 10.4, 0.05);
  EXPECT_NEAR(soil.finalRate, 4.37, 0.005);
  EXPECT_NEAR(Disposition(soil, Parameters{}, 10), 1.17e-3, 0.005e-3);
  EXPECT_NEAR(RainEnergyPerMm(10), 20.6, 0.05);
  CellInput in;
  in.input = 10;
  in.cover = 0.2;
  in.tsbb = 10;
  in.minRainPause = 1;
  in.tilled = true;
  const CellResult r = BuiltInCell(in, soil, Parameters{}, 60);
  EXPECT_NEAR(r.kineticEnergy, 165, 0.5);
  EXPECT_NEAR(InfiltrationCapacity(65, soil.finalRate, r.kineticEnergy, r.disposition, 60), 54.4, 0.05);
  EXPECT_EQ(r.water.runoff, 0);
  EXPECT_EQ(r.water.infiltration, 10);
  EXPECT_EQ(r.rainPause, 0);
  // More water than the capacity: the excess runs off.
  in.input = 80;
  const CellResult heavy = BuiltInCell(in, soil, Parameters{}, 60);
  const double v = InfiltrationCapacity(65, soil.finalRate, heavy.kineticEnergy, heavy.disposition, 60);
  EXPECT_LT(v, 80);
  EXPECT_DOUBLE_EQ(heavy.water.runoff, 80 - v);
  EXPECT_DOUBLE_EQ(heavy.water.infiltration + heavy.water.runoff, 80);
}

TEST(SiltingUpCell, TimeSinceTillage) {
  const int days[] = {250 - 366, 100, 250};
  struct {
    int doy;
    double tsbb;
  } cases[] = {{50, 166}, {99, 215}, {100, 0.3}, {101, 1}, {120, 20}, {249, 149}, {250, 0.3}, {300, 50}, {366, 116}};
  for (const auto& c : cases) EXPECT_EQ(TimeSinceTillage(c.doy, 2, days), c.tsbb) << c.doy;
  const int three[] = {300 - 366, 60, 150, 300};
  EXPECT_EQ(TimeSinceTillage(200, 3, three), 50);
  EXPECT_EQ(TimeSinceTillage(70, 3, three), 10);
  const int one[] = {120 - 366, 120};
  EXPECT_EQ(TimeSinceTillage(1, 1, one), 247);
  const int none[] = {-9999};
  EXPECT_FALSE(HasTillage(0, none));
  EXPECT_EQ(TimeSinceTillage(100, 0, none), 0);
}

TEST(SiltingUpCell, RainPauseAndEnergyPerMm) {
  EXPECT_EQ(RainEnergyPerMm(0.05), 0);
  EXPECT_EQ(NextRainPause(1.5, 0.05, 60), 1.5 + 60.0 / 1440);
  EXPECT_EQ(NextRainPause(1.5, 0.0501, 60), 0);
  EXPECT_NEAR(RainEnergyPerMm(0.0501), 11.89 + 8.73 * std::log10(0.0501), 1e-12);
  EXPECT_EQ(RainEnergyPerMm(76.2), 28.33);
  EXPECT_EQ(RainEnergyPerMm(100), 28.33);
  EXPECT_NEAR(RainEnergyPerMm(76.1), 11.89 + 8.73 * std::log10(76.1), 1e-12);
  EXPECT_EQ(RainIntensity(5, 30), 10);
}

// While the rain pause stays below the subbasin's minimum the energy adds up
// (a dry step adds nothing); the step at which the pause reaches the minimum
// starts again from its own energy.
TEST(SiltingUpCell, KineticEnergyAccumulatesUntilTheRainPauseReachesTheMinimum) {
  const SoilConstants soil = Soil();
  CellInput in;
  in.tsbb = 5;
  in.tilled = true;
  in.minRainPause = 2.0 / 24;  // two hours
  const auto step = [&](double input) {
    in.input = input;
    const CellResult r = BuiltInCell(in, soil, Parameters{}, 60);
    in.kineticEnergy = r.kineticEnergy;
    in.rainPause = r.rainPause;
    return r.kineticEnergy;
  };
  const double one = 10 * RainEnergyPerMm(10);
  EXPECT_NEAR(step(10), one, 1e-9);
  EXPECT_NEAR(step(10), 2 * one, 1e-9);
  EXPECT_NEAR(step(0), 2 * one, 1e-9);  // pause 1 h < 2 h
  EXPECT_EQ(step(0), 0);                // pause 2 h: the energy of this dry step alone
  EXPECT_NEAR(step(10), one, 1e-9);
  // A minimum of 0: every step its own energy.
  in.minRainPause = 0;
  EXPECT_NEAR(step(10), one, 1e-9);
  // No tillage: no energy, no disposition, no runoff; the input takes the surface storage.
  in.tilled = false;
  in.tsbb = 0;
  in.surfaceStorage = 2;
  const CellResult r = BuiltInCell(in, soil, Parameters{}, 60);
  EXPECT_EQ(r.kineticEnergy, 0);
  EXPECT_EQ(r.disposition, 0);
  EXPECT_EQ(r.water.runoff, 0);
  EXPECT_EQ(r.water.total, 12);
  EXPECT_EQ(r.water.infiltration, 12);
}

TEST(SiltingUpCell, SplitNeverMakesWater) {
  const WaterSplit below = SplitWater(3, 1, 10, true);
  EXPECT_EQ(below.runoff, 0);
  EXPECT_EQ(below.infiltration, 4);
  const WaterSplit above = SplitWater(30, 2, 10, true);
  EXPECT_EQ(above.runoff, 22);
  EXPECT_EQ(above.infiltration, 10);
  for (double capacity : {-5.0, std::nan("")}) {
    const WaterSplit w = SplitWater(30, 0, capacity, true);
    EXPECT_TRUE(w.capacityBelowZero);
    EXPECT_EQ(w.runoff, 30);
    EXPECT_EQ(w.infiltration, 0);
  }
  EXPECT_FALSE(SplitWater(30, 0, -5, false).capacityBelowZero);
}

// ---------------------------------------------------------------- method 3

const std::vector<std::string> kFiveStatements = {"X=A", "Y=B", "Z=C", "W=20", "V=((X-Y)*EXP(-Q*Z)+Y)*R/60"};

// Method 3 as the parser evaluates it on a variable list, cell by cell.
bool DirectCell(const std::vector<std::string>& statements, const CellInput& in, const SoilConstants& soil,
                double dt, CellResult& out, std::string& message) {
  varlist list;
  exprparser parser(&list);
  const double p = RainIntensity(in.input, dt);
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
  for (int k = 0; k < 10; ++k) list.Add(names[k], soil.parameters[static_cast<std::size_t>(k)]);
  list.Add("K", soil.dg);
  list.Add("L", soil.sand);
  list.Add("M", soil.clay);
  list.Add("N", soil.silt);
  list.Add("O", in.tsbb);
  list.Add("P", p);
  list.Add("Q", in.kineticEnergy);
  list.Add("R", dt);
  std::size_t k = 0;
  const auto run = [&](bool secondPass) {
    for (; k < statements.size() && (secondPass || statements[k].find("V=") == std::string::npos); ++k) {
      message = parser.Parse(statements[k].c_str());
      if (message.find("Error") != std::string::npos) return false;
    }
    return true;
  };
  const auto read = [&](const char* name) {
    double v = 0;
    list.GetValue(name, v);
    return v;
  };
  if (!run(false)) return false;
  out.disposition = read("Z");
  out.rainPause = NextRainPause(in.rainPause, p, dt);
  out.kineticEnergy =
      KineticEnergy(in.tsbb, in.cover, p, read("W"), dt, in.kineticEnergy, in.minRainPause, out.rainPause);
  list.SetValue("Q", out.kineticEnergy);
  if (!run(true)) return false;
  out.water = SplitWater(in.input, in.surfaceStorage, read("V"), in.tilled);
  return true;
}

void ExpectSameCells(const CellResult& a, const CellResult& b) {
  EXPECT_EQ(a.disposition, b.disposition);
  EXPECT_EQ(a.rainPause, b.rainPause);
  EXPECT_EQ(a.kineticEnergy, b.kineticEnergy);
  EXPECT_EQ(a.water.total, b.water.total);
  EXPECT_EQ(a.water.runoff, b.water.runoff);
  EXPECT_EQ(a.water.infiltration, b.water.infiltration);
}

CellInput Tilled(double input, double tsbb, double previousEnergy) {
  CellInput in;
  in.input = input;
  in.tsbb = tsbb;
  in.kineticEnergy = previousEnergy;
  in.minRainPause = 1;
  in.cover = 0.25;
  in.tilled = true;
  return in;
}

TEST(SiltingUpExpressions, TheFiveStatementsUseTheOldEnergyBeforeVAndTheNewOneFromIt) {
  const ExpressionProgram program(kFiveStatements);
  EXPECT_EQ(program.FirstPassEnd(), 4);
  std::array<double, 11> su{};
  su[1] = 60, su[2] = 5, su[3] = 0.002;  // A, B, C
  const SoilConstants soil = Soil(kThirds, su);
  auto w = program.MakeWorkspace();
  CellResult r;
  exprprogram::Failure failure;
  const CellInput in = Tilled(40, 3, 500);
  ASSERT_TRUE(program.Cell(in, soil, 60, w, r, failure)) << failure.resultText;
  EXPECT_EQ(r.disposition, 0.002);
  const double energy = (1 - 0.25) * 40 * 20 + 500;
  EXPECT_DOUBLE_EQ(r.kineticEnergy, energy);
  const double v = ((60 - 5) * std::exp(-energy * 0.002) + 5) * 60 / 60;
  EXPECT_DOUBLE_EQ(r.water.infiltration, v);
  EXPECT_DOUBLE_EQ(r.water.runoff, 40 - v);
  CellResult direct;
  std::string message;
  ASSERT_TRUE(DirectCell(kFiveStatements, in, soil, 60, direct, message));
  ExpectSameCells(r, direct);
}

TEST(SiltingUpExpressions, PassesUndefinedNamesAndFailures) {
  const SoilConstants soil = Soil();
  const CellInput in = Tilled(10, 3, 100);
  struct {
    std::vector<std::string> statements;
    int firstPassEnd;
    double disposition, runoff;
  } cases[] = {
      // lower-case v belongs to the first pass and still gives V, with the previous energy in Q
      {{"Z=0.01", "W=10", "v=Q/10"}, 3, 0.01, 0},
      {{"Z=0.01", "W=10", "v=Q/20"}, 3, 0.01, 5},
      // "DV=" starts the second pass, where Q is the new energy (75 + 100)
      {{"W=10", "DV=1", "V=Q/35"}, 1, 0, 5},
      // no V: nothing infiltrates; no Z: disposition 0
      {{"W=10", "Y=1"}, 2, 0, 10},
  };
  for (const auto& c : cases) {
    const ExpressionProgram program(c.statements);
    EXPECT_EQ(program.FirstPassEnd(), c.firstPassEnd);
    auto w = program.MakeWorkspace();
    CellResult r, direct;
    exprprogram::Failure failure;
    std::string message;
    ASSERT_TRUE(program.Cell(in, soil, 60, w, r, failure)) << failure.resultText;
    ASSERT_TRUE(DirectCell(c.statements, in, soil, 60, direct, message));
    EXPECT_EQ(r.disposition, c.disposition);
    EXPECT_DOUBLE_EQ(r.water.runoff, c.runoff) << c.statements.back();
    ExpectSameCells(r, direct);
  }
  // A statement the parser rejects, also the empty one of ";;", and one that
  // reads a name not yet defined: the failing statement and the parser's text.
  struct {
    std::vector<std::string> statements;
    int statement;
    const char* text;
  } failing[] = {
      {{"X=A", "", "V=1"}, 1, "Error: Empty expression (col 1)"},
      {{"X=A", "Y=X+", "V=1"}, 1, "Error: Unexpected end of expression (col 5)"},
      {{"W=V", "V=1"}, 0, "Error: Unknown variable V (col 3)"},
      {{"V=1", "Z=O!"}, 1, "Error: Integer value expected in function factorial (col -1)"},
  };
  for (const auto& f : failing) {
    const ExpressionProgram program(f.statements);
    auto w = program.MakeWorkspace();
    CellResult r, direct;
    exprprogram::Failure failure;
    std::string message;
    CellInput fractional = in;
    fractional.tsbb = 2.5;
    EXPECT_FALSE(program.Cell(fractional, soil, 60, w, r, failure));
    EXPECT_EQ(failure.statement, f.statement);
    EXPECT_EQ(failure.resultText, f.text);
    EXPECT_FALSE(DirectCell(f.statements, fractional, soil, 60, direct, message));
    EXPECT_EQ(message, f.text);
  }
}

// The built-in formula written as statements, with SU_PAR01..08 = A..H,
// gives method 1's cells; and the compiled statements give the cells of the
// parser's direct evaluation for any inputs.
TEST(SiltingUpExpressions, RestatingTheBuiltInFormulaGivesMethodOne) {
  const std::vector<std::string> statements = {
      "X=A", "Y=B*K^C*(100*L)^D", "Z=(O>0)*E*(100*L)^F*K^G*(O+(O<=0))^H",
      "W=(P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05)))+(P>=76.2)*28.33", "V=((X-Y)*EXP(-Q*Z)+Y)*R/60"};
  const ExpressionProgram program(statements);
  auto w = program.MakeWorkspace();
  const Parameters p;
  const std::array<double, 11> su = {0, p.A, p.B, p.C, p.D, p.E, p.F, p.G, p.H, 0, 0};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 2000; ++trial) {
    const double sand = 0.05 + 0.9 * u(random), silt = (1 - sand) * u(random);
    const GrainSizes g = {sand, silt, 1 - sand - silt, 0, 0, 0, 0};
    const SoilConstants soil = MakeSoilConstants(g, su, p);
    CellInput in;
    in.input = trial % 4 == 0 ? 0 : 120 * u(random) * u(random);
    in.tsbb = trial % 7 == 0 ? 0 : (trial % 5 == 0 ? 0.3 : 200 * u(random));
    in.tilled = in.tsbb > 0;
    in.kineticEnergy = 3000 * u(random);
    in.rainPause = u(random);
    in.minRainPause = u(random);
    in.cover = u(random);
    in.surfaceStorage = trial % 3 == 0 ? 5 * u(random) : 0;
    const double dt = trial % 2 ? 60 : 15;
    CellResult compiled, direct;
    exprprogram::Failure failure;
    std::string message;
    ASSERT_TRUE(program.Cell(in, soil, dt, w, compiled, failure)) << failure.resultText;
    ASSERT_TRUE(DirectCell(statements, in, soil, dt, direct, message)) << message;
    ExpectSameCells(compiled, direct);
    const CellResult builtIn = BuiltInCell(in, soil, p, dt);
    EXPECT_NEAR(compiled.disposition, builtIn.disposition, 1e-9);
    EXPECT_NEAR(compiled.kineticEnergy, builtIn.kineticEnergy, 1e-9 * std::max(1.0, builtIn.kineticEnergy));
    EXPECT_NEAR(compiled.water.runoff, builtIn.water.runoff, 1e-9);
    EXPECT_NEAR(compiled.water.infiltration, builtIn.water.infiltration, 1e-9);
    if (::testing::Test::HasFailure()) return;
  }
}

// ---------------------------------------------------------------- tracers

TEST(SiltingUpTracers, InflowAndRunoff) {
  const TracerKind evaporating{true, 1, 0};
  const TracerKind load{false, 0.5, 0.8};
  // A concentration mixes with the inflow; an amount grows by it (after decay).
  EXPECT_DOUBLE_EQ(TracerInflow(2, 4, 3, 1, evaporating), (2 * 1 + 4 * 3) / 4.0);
  EXPECT_EQ(TracerInflow(2, 4, 0, 1, evaporating), 2);
  EXPECT_EQ(TracerInflow(2, 4, 3, 0, TracerKind{true, 1, 0}), 4);
  EXPECT_DOUBLE_EQ(TracerInflow(2, 4, 3, 1, load), 2 * 0.5 + 3 * 4);
  EXPECT_EQ(TracerInflow(2, 4, 0, 1, load), 1);
  // Runoff takes the concentration, or a load limited by the maximum concentration.
  const TracerOutflow e = TracerRunoff(2.5, 10, 4, evaporating);
  EXPECT_EQ(e.storage, 2.5);
  EXPECT_EQ(e.concentration, 2.5);
  const TracerOutflow l = TracerRunoff(7, 10, 4, load);  // min(10 * 0.8, 10 * 7 / 14) = 5
  EXPECT_DOUBLE_EQ(l.storage, 2);
  EXPECT_DOUBLE_EQ(l.concentration, 5.0 / 4);
  const TracerOutflow capped = TracerRunoff(70, 10, 4, load);  // the maximum: 8
  EXPECT_DOUBLE_EQ(capped.storage, 62);
  EXPECT_DOUBLE_EQ(capped.concentration, 2);
}

}  // namespace
