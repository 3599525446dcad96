// The layered snow pack inside the column solve: released snow water filling
// the top soil layers, the upper snow index of the unbroken pack, and a cell
// whose pack thaws into the soil with the water balance closed over soil and
// snow water.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_column_support.h"
#include "unsatzon/coldstart.h"
#include "unsatzon/columnsolve.h"

namespace test_columnsnow {

using columntest::Horizon;
using columntest::UniformSoil;
using namespace unsatzon;

constexpr double kNo = -9999;

// Heat properties and freezing curves of a soil or snow type.
void MakeHeatReady(soilentry& s, double dryDensity, double dryConductivity) {
  const std::size_t rows = static_cast<std::size_t>(s.count) + 1;
  s.DryDensity.assign(rows, dryDensity);
  s.DryHeatCapacity.assign(rows, 800.0);
  s.DryThermalConduct.assign(rows, dryConductivity);
  s.KMinFrozenSoil = 1e-10;
  s.lnKMinFrozenSoil = std::log(1e-10);
  s.AllocateFreezingTables();
  for (int k = 1; k <= s.count; ++k) s.MakeFreezingCurve(k, 1.22);
}

TEST(ColumnSnow, ReleasedWaterFillsTheTopSoilLayersAndTheRestIsExcess) {
  const soilentry soil = UniformSoil(3, Horizon{0.1, 1e-5, 0.40, 0.05});
  SoilColumn c = columntest::MakeColumn(soil, 0.30);
  // Room: 10 mm in layer 1, 10 mm in layer 2; layer 3 is never filled.
  EXPECT_NEAR(PassSnowWater(c, 4.0), 0.0, 1e-12);
  EXPECT_NEAR(c.theta[1], 0.34, 1e-12);
  EXPECT_NEAR(PassSnowWater(c, 21.0), 5.0, 1e-12);
  EXPECT_NEAR(c.theta[1], 0.40, 1e-12);
  EXPECT_NEAR(c.theta[2], 0.40, 1e-12);
  EXPECT_NEAR(c.theta[3], 0.30, 1e-12);
}

TEST(ColumnSnow, UpperIndexOfTheUnbrokenPackOnTheSoil) {
  struct Case {
    std::vector<double> solid;  // levels 0..3
    int upper;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 4},   // no snow
      {{0, 0, 0, 5}, 3},   // only the level on the soil
      {{0, 2, 3, 5}, 1},   // the whole pack
      {{0, 2, 0, 5}, 3},   // a gap: the run from the soil ends below it
      {{0, 2, 3, 0}, 4},   // nothing on the soil
  };
  for (const Case& k : cases) EXPECT_EQ(UnbrokenSnowTop(k.solid.data(), 3), k.upper);
}

// A cell of four soil layers under a pack of three snow levels, heat on.
struct SnowCell {
  static constexpr int S = 3;
  soilentry soil = UniformSoil(4, Horizon{0.1, 5e-6, 0.42, 0.06, 1.8, 1.6});
  soilentry snow = UniformSoil(S, Horizon{0.1, 1e-4, 0.9, 0.02, 5.0, 2.0});
  int n = 4;
  std::vector<double> theta, heads, geodetic, qDown, temperature;
  std::vector<double> solid, liquid, density, thickness, snowT, snowTheta, snowHeads, snowGeo, snowQ;
  HeatSettings heat;
  HeatCell heatCell;
  ConductivityFactors soilFactors, snowFactors;
  CellState state;
  CellInput in;
  SolveSettings set;
  SnowPackInput pack;

  explicit SnowCell(double air)
      : theta(5), heads(5), geodetic(5), qDown(5, 0.0), temperature(5, 1.0), solid(S + 1, 0.0), liquid(S + 1, 0.0),
        density(S + 1, kNo), thickness(S + 1, kNo), snowT(S + 1, kNo), snowTheta(S + 1, kNo), snowHeads(S + 1, 0.0),
        snowGeo(S + 1, 0.0), snowQ(S + 1, 0.0) {
    MakeHeatReady(soil, 1500.0, 0.58);
    MakeHeatReady(snow, 300.0, 0.2);
    GeodeticHeads(500.0, soil, n, geodetic.data());
    for (int k = 0; k <= n; ++k) theta[k] = soil.ThetaFromSuction(k == 0 ? 1 : k, 1.0);
    StartHeads(soil, geodetic.data(), theta.data(), n, heads.data());
    state = {theta.data(), heads.data(), geodetic.data(), qDown.data(), temperature.data(), double(n),
             geodetic[n] - 500.0 - 1.0, theta[n], 0.0};
    heat.heatSwitch = 1;
    heat.method = 1;
    soilFactors = ConductivityFactors(soil, heat.dTModLamWat);
    snowFactors = ConductivityFactors(snow, heat.dTModLamWat);
    heatCell.airTemperature = air;
    heatCell.lowerTemperature = 2.0;
    heatCell.soilFactors = &soilFactors;
    heatCell.snowFactors = &snowFactors;
    heatCell.stepMinutes = 60;
    in.soil = &soil;
    in.heatCell = &heatCell;
    in.snowPack = &pack;
    set.subStepSeconds = 3600;
    set.heat = true;
    set.heatSettings = &heat;
    pack.stacks = {solid.data(), liquid.data(), density.data(), thickness.data(), snowT.data(),
                   snowTheta.data(), snowHeads.data(), snowGeo.data(), snowQ.data()};
    pack.type = &snow;
    pack.factors = &snowFactors;
  }
  // Level i with solid and liquid water (mm) at temperature t.
  void Level(int i, double s, double l, double t) {
    solid[i] = s;
    liquid[i] = l;
    snowT[i] = t;
  }
  double Soil() const {
    double w = 0;
    for (int k = 1; k <= n; ++k) w += theta[k] * soil.thickness[static_cast<std::size_t>(k)];
    return 1000.0 * w;
  }
  double Snow() const {
    double w = 0;
    for (int i = 1; i <= S; ++i) w += solid[i] + liquid[i];
    return w;
  }
};

TEST(ColumnSnow, AThawingPackDrainsIntoTheSoilWithTheBalanceClosed) {
  // Air above freezing over a pack of two levels at -0.5 deg C: the pack
  // warms, its levels melt and disappear one by one, the water reaches the
  // soil, and every sub-step the input equals the outputs plus the change of
  // soil and snow water.
  SnowCell cell(8.0);
  cell.Level(2, 12.0, 0.5, -0.5);
  cell.Level(3, 15.0, 1.0, -0.5);
  ColumnWorkspace work(SnowCell::S, 0, false);
  const double soilStart = cell.Soil();
  double worst = 0, runoff = 0, rain = 0;
  bool lostALevel = false, packGone = false;
  for (int step = 0; step < 240 && !packGone; ++step) {
    cell.in.waterInput = step < 6 ? 1.0 : 0.0;  // a little rain into the pack at first
    rain += cell.in.waterInput;
    const double soil = cell.Soil(), snow = cell.Snow();
    CellOutput o;
    SolveColumn(work, cell.set, cell.in, cell.state, o, nullptr, nullptr, 1, 1);
    const double out = o.transpiration[0] + o.directflow + o.interflow + o.baseflow;
    const double change = cell.Soil() - soil + cell.Snow() - snow;
    worst = std::max(worst, std::abs(cell.in.waterInput - out - change));
    EXPECT_NEAR(o.snow.water, cell.Snow(), 1e-9) << step;
    EXPECT_NEAR(o.snow.totals.total, cell.Snow(), 1e-9) << step;
    runoff += out;
    cell.pack.previousTotal = o.snow.totals.total;
    if (cell.solid[2] == 0.0 && cell.solid[3] > 0.0) lostALevel = true;
    packGone = cell.Snow() == 0.0;
    // A melted-out pack occupies no level.
    if (packGone) {
      EXPECT_EQ(o.snow.totals.upperIndex, SnowCell::S + 1) << step;
    }
    if (step == 0) {
      EXPECT_EQ(o.snow.totals.upperIndex, 2);
    }
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_TRUE(packGone);
  EXPECT_TRUE(lostALevel);  // the upper level melted away first, the lower one moved on
  // The pack's 28.5 mm and the rain went into the soil or ran off.
  EXPECT_GT(rain, 0.0);
  EXPECT_NEAR(cell.Soil() - soilStart + runoff, 28.5 + rain, 1e-5);
  EXPECT_GT(cell.Soil() - soilStart, 1.0);
  for (int i = 1; i <= SnowCell::S; ++i) EXPECT_EQ(cell.snowTheta[i], kNo) << i;
}

TEST(ColumnSnow, AFrozenPackHoldsItsWaterOffTheSoil) {
  // The ice of the snow levels holds their water (its share fully effective).
  SnowCell cell(-10.0);
  cell.set.flow.snowFreezeEffect = 1.0;
  cell.Level(3, 20.0, 0.0, -5.0);
  ColumnWorkspace work(SnowCell::S, 0, false);
  const double soilStart = cell.Soil();
  for (int step = 0; step < 24; ++step) {
    CellOutput o;
    SolveColumn(work, cell.set, cell.in, cell.state, o, nullptr, nullptr, 1, 1);
    EXPECT_EQ(o.snow.totals.upperIndex, 3);
    EXPECT_NEAR(o.snow.totals.total, 20.0, 0.05);
    EXPECT_GT(o.snow.totals.solid, 19.0);
    cell.pack.previousTotal = o.snow.totals.total;
  }
  EXPECT_NEAR(cell.Soil(), soilStart, 0.5);  // only the soil's own drainage
  EXPECT_LT(cell.snowT[3], 0.0);
}

}  // namespace
