// The soil-temperature pre-spin-up: degree days of a pass over the air
// temperature, the TTOP start profile of a column, and the soil model's
// steps and end on a small raster (the work grids, their entries of the
// table of named grids, the files and the profile it leaves).
#include <cmath>

#include "tables/landuse.h"
#include "test_soilmodel_probe.h"
#include "test_unsatzon_support.h"
#include "unsatzon/prespinup.h"

namespace test_prespinup {

// The model's internal state (test_soilmodel_probe.h).
using Probe = SoilModelProbe;

using unsatzontest::CodeOf;
using unsatzontest::HeatSection;
using unsatzontest::ModelSection;
using unsatzontest::UnsatzonTest;
namespace uz = unsatzon;

// Layers of the given thicknesses, porosity 0.4, dry conductivity 0.3.
soilentry Soil(const std::vector<double>& dz) {
  soilentry s(static_cast<int>(dz.size()));
  s.count = static_cast<int>(dz.size());
  s.thickness.assign(1, 0.0);
  s.thickness.insert(s.thickness.end(), dz.begin(), dz.end());
  s.theta_sat.assign(dz.size() + 1, 0.4);
  s.DryThermalConduct.assign(dz.size() + 1, 0.3);
  return s;
}

TEST(PreSpinUp, DegreeDaysOfDailySteps) {
  // 100 days at +5, 200 at -10, one step a day.
  uz::DegreeDaySums s;
  for (int d = 0; d < 300; ++d) uz::AddAirTemperature(s, d < 100 ? 5.0 : -10.0, true, 1);
  EXPECT_DOUBLE_EQ(s.thawing, 500);
  EXPECT_DOUBLE_EQ(s.freezing, 2000);
  EXPECT_DOUBLE_EQ(s.annual, 500 - 2000);
  EXPECT_EQ(s.daily, 0);
  EXPECT_NEAR(300 * 1440 / 525600.0, 0.822, 5e-4);
  // Hourly steps: the day's mean of 24 steps, formed only at the step that ends it.
  uz::DegreeDaySums h;
  for (int k = 0; k < 23; ++k) uz::AddAirTemperature(h, k < 12 ? 2.0 : -1.0, false, k + 1);
  EXPECT_EQ(h.thawing + h.freezing, 0);
  uz::AddAirTemperature(h, -1.0, true, 24);
  EXPECT_DOUBLE_EQ(h.thawing, (12 * 2.0 - 12 * 1.0) / 24);
  // Steps that never end a day never close one.
  uz::DegreeDaySums never;
  for (int k = 0; k < 100; ++k) uz::AddAirTemperature(never, -3.0, false, k + 1);
  EXPECT_EQ(never.freezing, 0);
  EXPECT_DOUBLE_EQ(never.daily, -300);
}

TEST(PreSpinUp, TtopValueAndLayer) {
  // Equal conductivities and n-factors: the mean temperature per 365-day year.
  const double Y = 300 * 1440 / 525600.0;
  EXPECT_DOUBLE_EQ(uz::TtopTemperature(1, 1, 0.8, 0.8, 500, 2000, Y), (500 - 2000) / (365 * Y));
  EXPECT_DOUBLE_EQ(uz::TtopTemperature(2, 0.5, 1.0, 2.0, 100, 100, 1), (200 - 100) / (2.0 * 365));
  EXPECT_EQ(uz::TtopLayer(Soil({0.3, 0.3, 0.4, 0.5}), 4), 3);  // 1.0 m reached in layer 3
  EXPECT_EQ(uz::TtopLayer(Soil({0.2, 0.2, 0.2}), 3), 3);       // shallower than 1 m: the lowest layer
  // The conductivity: air in the empty pores, the dry matrix and the water or ice.
  const double p = 0.2 + 0.6;
  EXPECT_DOUBLE_EQ(uz::LayerConductivity(0.2, 0.4, 0.3, 2.33),
                   0.0262 * 0.2 + p * std::pow(0.3, 0.6 / p) * std::pow(2.33, 0.2 / p));
}

TEST(PreSpinUp, ProfileWithAndWithoutPermafrost) {
  const soilentry soil = Soil({0.5, 0.5, 0.5, 0.5});
  const double theta[] = {0, 0.2, 0.2, 0.2, 0.2};
  const double h[] = {100, 99.75, 99.25, 98.75, 98.25};
  uz::PreSpinUpSettings set;
  set.years = 1;
  const double lw = uz::LayerConductivity(0.2, 0.4, 0.3, set.lambdaWater);
  const double li = uz::LayerConductivity(0.2, 0.4, 0.3, set.lambdaIce);
  {
    // Permafrost: k1 = 2 (1 m), T[2] = Z, frozen below while <= 0, linear above to the air mean.
    uz::DegreeDaySums s;
    s.thawing = 100;
    s.freezing = 1500;
    double T[5] = {7, 7, 7, 7, 7};
    const double Z = uz::PreSpinUpProfile(soil, 4, theta, h, s, -3.0, 1, 1, 0.06, set, T);
    EXPECT_DOUBLE_EQ(Z, (lw * 100 - li * 1500) / (li * 365));
    ASSERT_LT(Z, 0);
    EXPECT_DOUBLE_EQ(T[2], Z);
    EXPECT_DOUBLE_EQ(T[3], Z + 0.5 * 0.06 / li);
    EXPECT_DOUBLE_EQ(T[4], T[3] + 0.5 * 0.06 / (T[3] > 0 ? lw : li));
    EXPECT_DOUBLE_EQ(T[0], -3.0);
    EXPECT_NEAR(T[1], Z + (-3.0 - Z) * (99.75 - 99.25) / (100 - 99.25), 1e-12);
  }
  {
    // No permafrost: layer 1 the air mean, unfrozen gradient below, layer 0 kept.
    uz::DegreeDaySums s;
    s.thawing = 2000;
    s.freezing = 100;
    double T[5] = {7, 7, 7, 7, 7};
    EXPECT_GE(uz::PreSpinUpProfile(soil, 4, theta, h, s, 4.0, 1, 1, 0.06, set, T), 0);
    EXPECT_EQ(T[0], 7);
    EXPECT_EQ(T[1], 4.0);
    for (int l = 2; l <= 4; ++l) EXPECT_DOUBLE_EQ(T[l], T[l - 1] + 0.5 * 0.06 / lw) << l;
  }
}

// One subbasin of 3 x 2 cells with heat transport and the air temperature as a grid.
class PreSpinUpTest : public UnsatzonTest {
 protected:
  void SetUp() override {
    UnsatzonTest::SetUp();
    SoilZones(3, 2, {1, 1, 1, 1, 1, 1});
    air = More("temperature", 0);
  }
  int BuildWithHeat() {
    ModelSection s;
    s.codes = "1";
    s.parameters.assign(6, "1");
    return Build(s.Text() + HeatSection());
  }
  void Steps(int days, int stepsPerDay, double temperature) {
    for (int d = 0; d < days; ++d)
      for (int k = 1; k <= stepsPerDay; ++k) {
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 3; ++c) air[r][c] = temperature;
        soil->PreSpinUpStep(MakeDate(k * 24 / stepsPerDay, 1, 1, 2001));
      }
  }
  double** air = nullptr;
};

TEST_F(PreSpinUpTest, DailyStepsSetTheStartProfileAndWriteTheGrids) {
  ASSERT_EQ(BuildWithHeat(), 0) << Log();
  ASSERT_EQ(soil->timeStep, 60);
  // Daily steps in a model of hourly steps: Y counts the steps in the model's step length.
  Steps(100, 1, 5.0);
  Steps(200, 1, -10.0);
  ASSERT_EQ(Probe::PreSpinUp(*soil).entries.size(), 4u);
  EXPECT_DOUBLE_EQ(GridNamed("thawingDegreeDays")[2][3], 500);
  EXPECT_DOUBLE_EQ(GridNamed("FreezingDegreeDays")[1][1], 2000);
  ASSERT_TRUE(Probe::InitialSoilTemperaturesDue(*soil));
  soil->PreSpinUpFinish();
  EXPECT_FALSE(Probe::InitialSoilTemperaturesDue(*soil));
  for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
    EXPECT_EQ(GridNamed(name), nullptr) << name;
  for (const char* file : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack"})
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // Three 0.5-m layers: 1 m in layer 2; the profile of the kernel with the mean air temperature.
  const double mean = (100 * 5.0 - 200 * 10.0) / 300;
  double*** T = Probe::StackOf(*soil, uz::kSoilTemperature);
  const double Y = 300 * 60 / 525600.0;
  const double theta = Probe::StackOf(*soil, uz::kTheta)[1][1][1];
  const soilentry& s = soils[1];
  const double lu = uz::LayerConductivity(theta, s.theta_sat[1], s.DryThermalConduct[1], 0.5562);
  const double lf = uz::LayerConductivity(theta, s.theta_sat[1], s.DryThermalConduct[1], 2.33);
  const double Z = (lu * 500 - lf * 2000) / (lf * 365 * Y);
  EXPECT_NEAR(T[1][1][2], Z, 1e-9 * std::fabs(Z));
  EXPECT_NEAR(T[1][1][0], mean, 1e-9);
}

TEST_F(PreSpinUpTest, RefusalsWithoutHeatOrFreeEntries) {
  {
    ModelSection s;
    s.codes = "1";
    s.parameters.assign(6, "1");
    ASSERT_EQ(Build(s.Text()), 0);
    EXPECT_EQ(CodeOf([&] { soil->PreSpinUpStep(MakeDate(24, 1, 1, 2001)); }), 1040);
  }
  // A grid of the first name exists already: named, 12, nothing taken.
  More("FreezingDegreeDays", 1);
  ASSERT_EQ(BuildWithHeat(), 0) << Log();
  EXPECT_EQ(CodeOf([&] { soil->PreSpinUpStep(MakeDate(24, 1, 1, 2001)); }), 12);
  EXPECT_TRUE(Logged(0, "the grid FreezingDegreeDays exists already"));
  EXPECT_EQ(GridNamed("thawingDegreeDays"), nullptr);
}

TEST_F(PreSpinUpTest, TableWithThreeFreeEntriesEndsWith12) {
  ASSERT_EQ(BuildWithHeat(), 0) << Log();
  std::vector<int> taken;
  for (int i = 1; i < kGridTableLimit; ++i)
    if (table[static_cast<std::size_t>(i)].IsFree()) taken.push_back(i);
  ASSERT_GT(taken.size(), 3u);
  for (std::size_t k = 3; k < taken.size(); ++k) table[static_cast<std::size_t>(taken[k])].internalName = "busy";
  EXPECT_EQ(CodeOf([&] { soil->PreSpinUpStep(MakeDate(24, 1, 1, 2001)); }), 12);
  EXPECT_TRUE(Logged(0, "no more free grids in memory, (max. 1000)!"));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(table[static_cast<std::size_t>(taken[k])].IsFree());
}

}  // namespace
