// The infiltration model on small rasters: the split of the water input on
// the cells of a step (first ponding, a ponded cell, no ponding, glaciers),
// the water kept in every cell, the infiltration excess as direct runoff of
// the soil step, and its section with its switches and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "soil_fixture.h"
#include "topmodel/infilt.h"
#include "topmodel/infiltcell.h"

namespace test_infilt {

using soiltest::ND;
using soiltest::Section;
using soiltest::SoilModelTest;
using testfiles::ReadFile;

// 2 mm per hourly step in m/s.
constexpr double kTwoMillimetresPerHour = 2.0 / 3.6e6;

struct Infiltration {
  std::string moduleSwitch = "1";
  std::string step = "60";
  std::string P = "0";
  std::string statistic = "infex.sta 2001";

  std::string Text() const {
    return "[infiltration_model]\n" + moduleSwitch + "   # switch\n" + step +
           "   # time step\ninfex.asc\n0\n" + statistic + "\nsat.asc\n0\n" + P + "   # P\n";
  }
};

class InfiltrationModelTest : public SoilModelTest {
 protected:
  // Three cells of subbasin 1: a full root zone (its fillable porosity is the
  // drainable porosity 0.1 of the empty unsaturated zone below a deficit of
  // 20 mm), suction 300 mm, K 2 mm per step.
  void Cells() {
    Basin({{1, 1, 1}});
    for (int c = 1; c <= 3; ++c) {
      sb[1][c] = 1;
      K[1][c] = kTwoMillimetresPerHour;
    }
    soilTable[1].suction = 300;
    porosity = Add("fillable_porosity", 0);
  }
  infiltrationsmodellklasse& Model() { return static_cast<infiltrationsmodellklasse&>(*model); }
  double** Excess() { return table[static_cast<std::size_t>(Model().ExcessGridIndex())].grid; }
  double** Marker() { return table[static_cast<std::size_t>(Model().SaturationGridIndex())].grid; }
  double** porosity = nullptr;
};

TEST_F(InfiltrationModelTest, SplitsTheInputOfEveryCell) {
  Cells();
  Infiltration in;
  in.P = "0.5";
  ASSERT_EQ(BuildInfiltration(Section{}, in.Text()), 0) << Log();
  rain[1][1] = 10;  // ponds after three quarters of the step
  rain[1][2] = 3;   // would pond after 20 steps: not in this one
  rain[1][3] = 1;   // below the conductivity
  Model().InfiltrationStep(MakeDate(12, 1, 6, 2001));
  EXPECT_NEAR(porosity[1][1], 0.1, 1e-12);
  EXPECT_NEAR(Excess()[1][1], 0.1299, 5e-5);
  EXPECT_NEAR(rain[1][1], 9.8701, 5e-5);
  EXPECT_EQ(Marker()[1][1], 1);
  for (int c = 2; c <= 3; ++c) {
    EXPECT_EQ(Excess()[1][c], 0);
    EXPECT_EQ(Marker()[1][c], 0);
  }
  EXPECT_EQ(rain[1][2], 3);
  EXPECT_EQ(rain[1][3], 1);

  // In the next step the cell was ponded: no water before ponding, the
  // capacity from K and the suction alone.
  rain[1][1] = 30;
  Model().InfiltrationStep(MakeDate(13, 1, 6, 2001));
  const topmodel::InfiltrationResult expected =
      topmodel::GreenAmptInfiltration(30, 2, porosity[1][1], 300, 0.5, 1);
  EXPECT_NEAR(Excess()[1][1], expected.excess, 1e-9);
  EXPECT_NEAR(rain[1][1], expected.input, 1e-9);
  EXPECT_NEAR(rain[1][1] + Excess()[1][1], 30, 1e-12);
  EXPECT_GT(Excess()[1][1], 0);
}

// The split writes into the water input the soil model chose, the first
// present of its names: here the throughfall, the precipitation untouched.
TEST_F(InfiltrationModelTest, SplitsTheWaterInputTheSoilModelTakes) {
  Cells();
  double** throughfall = Add("throughfall0", 10);
  rain[1][1] = 7;
  ASSERT_EQ(BuildInfiltration(Section{}, Infiltration{}.Text()), 0) << Log();
  ASSERT_EQ(Model().InputGrid(), throughfall);
  Model().InfiltrationStep(MakeDate(12, 1, 6, 2001));
  EXPECT_GT(Excess()[1][1], 0);
  EXPECT_NEAR(throughfall[1][1] + Excess()[1][1], 10, 1e-12);
  EXPECT_EQ(rain[1][1], 7);
}

TEST_F(InfiltrationModelTest, TheExcessRunsOffDirectlyInTheSoilStep) {
  Cells();
  ASSERT_EQ(BuildInfiltration(Section{}, Infiltration{}.Text()), 0) << Log();
  double** direct = Grid("directflow");
  // The same input on a cell that ponds and on one that cannot (no conductivity).
  K[1][2] = 0;
  rain[1][1] = rain[1][2] = 10;
  ASSERT_EQ(Step(), 0);
  EXPECT_NEAR(Excess()[1][1], 0.2599, 5e-5);
  EXPECT_EQ(Excess()[1][2], 0);
  // The whole input stays in the cell but for the excess, which runs off.
  EXPECT_NEAR(direct[1][1] - direct[1][2], Excess()[1][1], 1e-9);
  EXPECT_NEAR(rain[1][1] + Excess()[1][1], 10, 1e-12);
  model->FlushStatistics();
  const std::string statistic = ReadFile(dir / "infex.sta");
  EXPECT_NE(statistic.find("Infiltrationueberschuss in mm je Zone  "), std::string::npos) << statistic;
  // The subbasin mean of the three cells.
  EXPECT_NE(statistic.find("0.0866"), std::string::npos) << statistic;
}

TEST_F(InfiltrationModelTest, GlacierCellsTakeNoExcess) {
  Cells();
  double** ice = Add("ice_firn", ND);
  ice[1][2] = 1;
  ASSERT_EQ(BuildInfiltration(Section{}, Infiltration{}.Text()), 0) << Log();
  Marker()[1][2] = 1;
  rain[1][1] = rain[1][2] = 10;
  Model().InfiltrationStep(MakeDate(12, 1, 6, 2001));
  EXPECT_GT(Excess()[1][1], 0);
  EXPECT_EQ(Excess()[1][2], 0);
  EXPECT_EQ(Marker()[1][2], 0);
  EXPECT_EQ(rain[1][2], 10);
}

TEST_F(InfiltrationModelTest, SwitchesOfTheSection) {
  Cells();
  // 0: the plain soil model, without the model's grids.
  Infiltration in;
  in.moduleSwitch = "0";
  ASSERT_EQ(BuildInfiltration(Section{}, in.Text()), 0) << Log();
  EXPECT_EQ(model->FindGrid("infiltration_excess", false), 0);
  rain[1][1] = 10;
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(rain[1][1], 10);

  // 2: section, grids and statistic, but no split.
  in.moduleSwitch = "2";
  ASSERT_EQ(BuildInfiltration(Section{}, in.Text()), 0) << Log();
  EXPECT_GT(model->FindGrid("infiltration_excess", false), 0);
  EXPECT_GT(model->FindGrid("infiltration_saturation", false), 0);
  EXPECT_EQ(Model().MacroporeShare(), 0);
  ASSERT_EQ(Step(), 0);
  EXPECT_EQ(rain[1][1], 10);
  EXPECT_EQ(Excess()[1][1], 0);

  // Without the soil model only switch 1 is refused.
  Section off;
  off.moduleSwitch = "0";
  ASSERT_EQ(BuildInfiltration(off, in.Text()), 0) << Log();
  EXPECT_EQ(Excess()[1][1], 0);
  in.moduleSwitch = "1";
  EXPECT_EQ(BuildInfiltration(off, in.Text()), 47);
  EXPECT_TRUE(Has("ERROR: ------------ Fehler in der Steuerdatei! ----------------\nDas Infiltrationsmodell kann nur "
                  "ausgefuehrt werden, wenn\nauch das Bodenmodell ausgefuehrt wird."));
}

TEST_F(InfiltrationModelTest, SetUpFailures) {
  Cells();
  // The soil model converted its parameters with the step of its own section.
  Infiltration in;
  in.step = "30";
  EXPECT_EQ(BuildInfiltration(Section{}, in.Text()), 17);
  EXPECT_TRUE(Has("FATAL: the time step of [infiltration_model] (30 minutes) differs from the time step of "
                  "[soil_model] (60 minutes), with which soil_model converted its parameters: both sections must "
                  "give the same time step"))
      << Log();
  EXPECT_EQ(BuildInfiltration(Section{}, ""), 17);
  EXPECT_TRUE(Has("error in control file, [infiltration_model]"));
  in = Infiltration{};
  in.P = "share";
  EXPECT_EQ(BuildInfiltration(Section{}, in.Text()), 17);
  EXPECT_TRUE(Has("error in control file, Durch Makroporen versickernder Anteil P fuer infiltration_model"));
  table[static_cast<std::size_t>(FindEntry("fillable_porosity"))].internalName = "porosity";
  EXPECT_EQ(BuildInfiltration(Section{}, Infiltration{}.Text()), 33);
  EXPECT_TRUE(Has("fillable_porosity not found in memory"));
}

}  // namespace
