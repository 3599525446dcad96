// Irrigation: the amount of a cell by method, origin and "Max_Pumping"; the
// surface-water supply of the subbasins from reservoirs and rivers with the
// withdrawals passed downstream; and the sub-model on a small raster (demand,
// supply ratio, precipitation, statistics records, river table, [SpinUp] 1).
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "config/tracer.h"
#include "surface/irrigate.h"
#include "surface/irrigcell.h"
#include "tables/irrigtab.h"
#include "test_teilmod_support.h"
#include "unsatzon/rivertable.h"

namespace test_irrigate {

using submodeltest::SubModelTest;

irrigationentry Type(int method, int origin, std::vector<std::array<double, 3>> rows = {}, double minRatio = 0) {
  irrigationentry e;
  e.method = method;
  e.origin = origin;
  e.MinETRtoETP = minRatio;
  e.tabcnt = static_cast<int>(rows.size());
  e.month.assign(rows.size() + 1, 0);
  e.day.assign(rows.size() + 1, 0);
  e.amount.assign(rows.size() + 1, 0.0);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    e.month[k + 1] = static_cast<std::int64_t>(rows[k][0]);
    e.day[k + 1] = static_cast<std::int64_t>(rows[k][1]);
    e.amount[k + 1] = rows[k][2];
  }
  return e;
}

// ---------------------------------------------------------------- one cell

TEST(IrrigationCell, AmountByMethod) {
  const irrigationentry dated = Type(1, 2, {{7, 15, 24}, {7, 15, 48}, {7, 16, 12}});
  // Root zone below the lower threshold: (0.35 - 0.2) * 0.4 m * 1000 = 60 mm a day.
  const irrigation::CellInputs dry{0.2, 0.25, 0.35, 0.4, 0.5, 1000};
  const irrigation::CellInputs between{0.3, 0.25, 0.35, 0.4, 0.9, 1000};
  const irrigation::CellInputs wet{0.36, 0.25, 0.35, 0.4, 0.9, 1000};
  struct Case {
    const char* what;
    irrigationentry type;
    irrigation::CellInputs in;
    double amount, dt;
    int day;
    double expected;
  } cases[] = {
      {"dated: the first row of the day, per step", dated, dry, 7, 60, 15, 1},
      {"dated: a daily step gets the row's amount", dated, dry, 0, 1440, 16, 12},
      {"dated: no row that day", dated, dry, 3, 60, 17, 0},
      {"suction: starts where the amount is 0", Type(3, 2), dry, 0, 60, 15, 2.5},
      {"suction: keeps a running amount", Type(3, 2), dry, 0.7, 60, 15, 0.7},
      {"suction: goes on below the upper threshold", Type(3, 2), between, 0.7, 60, 15, 0.7},
      {"suction: ends at the upper threshold", Type(3, 2), wet, 0.7, 60, 15, 0},
      {"suction: daily steps end with the trigger", Type(3, 2), between, 0.7, 1440, 15, 0},
      {"ETR/ETP below the threshold starts", Type(4, 2, {}, 0.6), dry, 0, 60, 15, 2.5},
      {"ETR/ETP above the threshold keeps below SBHIGH", Type(4, 2, {}, 0.6), between, 0.7, 60, 15, 0.7},
      {"groundwater: at most Max_Pumping", Type(3, 1), {0.2, 0.25, 0.35, 0.4, 1, 1.5}, 0, 60, 15, 1.5},
      {"method 0 gives nothing", Type(0, 2), dry, 5, 60, 15, 0},
      {"an unknown method keeps the grid's amount", Type(7, 2), dry, 5, 60, 15, 5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(irrigation::CellAmount(c.type, c.in, c.amount, c.dt, c.day, 7, 2001), c.expected) << c.what;
}

// ---------------------------------------------------------------- the subbasins

// Three subbasins of equal share: 1 drains into 2, 2 into 3; 1 km2 in all.
irrigation::SupplyInputs Chain() {
  irrigation::SupplyInputs in;
  in.demand = {0, 2, 0, 0};
  in.reservoirs = {0, 0, 0, 0};
  in.rivers = {0, 1, 5, 5};
  in.share = {0, 1.0 / 3, 1.0 / 3, 1.0 / 3};
  in.downstream = {0, 2, 3, 0};
  in.weighted = {0, 1, 0, 0};
  in.totalArea = 1;
  in.dt = 60;
  return in;
}

TEST(IrrigationSupply, HalfTheDemandFromTheRiverAndTheWithdrawalDownstream) {
  const irrigation::SupplyInputs in = Chain();
  std::vector<rivertableentry> table(4);
  for (int k = 1; k <= 3; ++k) {
    table[k].routing_index = k;
    table[k].catchment_area = k;
    table[k].flowm3s = 1;
  }
  table[3].flowm3s = 0.001;  // less than the withdrawal
  const irrigation::SupplyResult out = irrigation::SupplySurfaceWater(in, table.data());
  EXPECT_DOUBLE_EQ(out.ratio[1], 0.5);
  EXPECT_DOUBLE_EQ(out.riverShare[1], 1);
  EXPECT_DOUBLE_EQ(out.scale[1], 0.5);
  EXPECT_TRUE(out.anyShort);
  EXPECT_DOUBLE_EQ(out.ratio[2], 1) << "no demand";
  // 1 mm over a third of 1 km2 in an hour.
  const double m3s = 1.0 / 3 * 1 / (0.06 * 60);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(table[k].flowm3s, 1 - m3s, 1e-12) << k;
    EXPECT_NEAR(table[k].flow_mm[0], 60 * (1 - m3s) / k * 0.06, 1e-12) << k;
  }
  EXPECT_EQ(table[3].flowm3s, 0) << "a withdrawal above the discharge leaves 0";
  EXPECT_EQ(table[3].flow_mm[0], 0);
}

TEST(IrrigationSupply, UpstreamWithdrawalsLowerWhatTheRiversDownstreamOffer) {
  irrigation::SupplyInputs in = Chain();
  in.demand = {0, 0, 3, 0};
  in.weighted = {0, 0, 1, 0};
  in.rivers = {0, 0, 2, 0};
  in.demand[1] = 1;
  in.weighted[1] = 1;
  in.rivers[1] = 4;
  // Subbasin 1 takes 1 mm (of equal share), so 2 offers 1 of its 2 mm: r = 1/3.
  const irrigation::SupplyResult out = irrigation::SupplySurfaceWater(in, nullptr);
  EXPECT_DOUBLE_EQ(out.ratio[1], 1);
  EXPECT_DOUBLE_EQ(out.riverShare[2], 1);
  EXPECT_DOUBLE_EQ(out.ratio[2], 1.0 / 3);
}

TEST(IrrigationSupply, ReservoirsFirstThenTheRiver) {
  struct Case {
    double D, R, M;
    double p, q, r, scale;
  } cases[] = {
      {2, 5, 0, 2, 0, 1, 1},          // the reservoirs cover the demand: nothing from the river
      {2, 1, 0.5, 1, 0.5, 0.5, 0.75},  // half of the rest from the river
      {2, 1, 4, 1, 1, 1, 1},          // reservoirs and river cover it
      {2, 0, 0, 0, 0, 0, 0},          // nothing anywhere
  };
  for (const Case& c : cases) {
    irrigation::SupplyInputs in = Chain();
    in.demand[1] = c.D;
    in.reservoirs[1] = c.R;
    in.rivers[1] = c.M;
    const irrigation::SupplyResult out = irrigation::SupplySurfaceWater(in, nullptr);
    EXPECT_DOUBLE_EQ(out.reservoirShare[1], c.p) << c.D << " " << c.R << " " << c.M;
    EXPECT_DOUBLE_EQ(out.riverShare[1], c.q);
    EXPECT_DOUBLE_EQ(out.ratio[1], c.r);
    EXPECT_DOUBLE_EQ(out.scale[1], c.scale);
    // The cells receive in the mean what reservoir and river give.
    EXPECT_DOUBLE_EQ(c.D * out.scale[1], out.reservoirShare[1] + out.riverShare[1]);
  }
}

// ---------------------------------------------------------------- the sub-model

// Four cells in a row, 100 m: cells 1 and 2 in subbasin 1, 3 and 4 in
// subbasin 2, which 1 drains into. Cell 1 dated surface irrigation of 24 mm
// a day, cell 2 suction-controlled groundwater irrigation, cell 3 no type,
// cell 4 the dated type; 2 mm of rain everywhere.
class IrrigationModelTest : public SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    Basin(4, 1);
    zoneGrid[1][3] = zoneGrid[1][4] = 2;
    codes[1][2] = 2;
    codes[1][3] = 0;
  }

  // The grids on a raster of zone 1 of ncols x nrows cells, all of code 1,
  // and the tables and river of the two subbasins.
  void Basin(int ncols, int nrows) {
    Raster(ncols, nrows);
    int i = 2;
    const auto add = [&](const std::string& n, double v) { return AddFilled(i++, n, v); };
    rain = add("precipitation", 2);
    codes = add("irrigation_codes", 1);
    add("Max_Pumping", 1.5);
    amounts = add("irrigation_amounts", 0);
    add("SB_1_grid", 0.2);
    add("SBLOW_grid", 0.25);
    add("SBHIGH_grid", 0.35);
    add("ETR2ETP", 1);
    add("root_depth1", 0.4);
    types = {Type(0, 0), Type(1, 2, {{7, 15, 24}}), Type(3, 1)};
    records.assign(3, zonerecord{});
    records[0].share = 0.04;
    for (int z = 1; z <= 2; ++z) {
      records[static_cast<std::size_t>(z)].code = z;
      records[static_cast<std::size_t>(z)].share = 0.5;
    }
    zoneIndex = {0, 1, 2};
    target.downstreamIndex = {0, 2, 0};
    river.assign(3, rivertableentry{});
    for (int z = 1; z <= 2; ++z) {
      river[static_cast<std::size_t>(z)].routing_index = z;
      river[static_cast<std::size_t>(z)].catchment_area = 0.02 * z;
      river[static_cast<std::size_t>(z)].flowm3s = 0.01;
    }
  }

  int Build(const std::string& section) {
    WriteControl(section);
    return Construct(model, "irrigation", ZoneTable{records.data(), zoneIndex.data(), 2, 2}, &types);
  }

  void Wire() {
    model->SetRiverTable(river.data());
    model->SetMaxIrrigation(fromRivers, fromReservoirs);
    model->SetRoutingTarget(&target);
    model->SetAbfrel(fromRivers);
  }

  void TearDown() override {
    if (model) model->DeleteModule();
    model.reset();
    SubModelTest::TearDown();
  }

  const std::string kSection = "[irrigation]\n1\n60\ngw.sta 0\nsw.sta 0\n";
  double** rain = nullptr;
  double** codes = nullptr;
  double** amounts = nullptr;
  std::vector<irrigationentry> types;
  std::vector<zonerecord> records;
  std::vector<int> zoneIndex;
  routingtargettable target;
  std::vector<rivertableentry> river;
  // Subbasin 1's river offers 0.25 mm, subbasin 2's plenty; no reservoirs.
  double riverWater[3] = {0, 0.25, 10};
  double reservoirWater[3] = {0, 0, 0};
  double* fromRivers[1] = {riverWater};
  double* fromReservoirs[1] = {reservoirWater};
  std::unique_ptr<irrigationclass> model;
};

TEST_F(IrrigationModelTest, CellsAreWateredByTheirTypeAndWhatTheRiversOffer) {
  ASSERT_EQ(Build(kSection), 0) << Log();
  EXPECT_TRUE(Logged(4, "file irrigate, compiled at "));
  Wire();
  model->RunTimeStep(Date{12, 15, 7, 2001});
  // Subbasin 1 asks a mean of 0.5 mm of surface water, its river offers half.
  EXPECT_DOUBLE_EQ(riverWater[1], 0.5);
  EXPECT_DOUBLE_EQ(riverWater[2], 1);
  EXPECT_DOUBLE_EQ(amounts[1][1], 0.5);
  EXPECT_DOUBLE_EQ(amounts[1][2], 1.5) << "2.5 mm asked, Max_Pumping 1.5";
  EXPECT_DOUBLE_EQ(amounts[1][3], 0);
  EXPECT_DOUBLE_EQ(amounts[1][4], 1);
  const double expected[] = {0, 2.5, 3.5, 2, 3};
  for (int c = 1; c <= 4; ++c) EXPECT_DOUBLE_EQ(rain[1][c], expected[c]) << c;
  // The routing's demand: the scaled surface-water amounts.
  const zonerecord* demand = model->GetIrrigationDemand();
  ASSERT_NE(demand, nullptr);
  EXPECT_DOUBLE_EQ(demand[1].valueSum / demand[1].cellWeightSum, 0.25);
  EXPECT_DOUBLE_EQ(demand[2].valueSum / demand[2].cellWeightSum, 0.5);
  EXPECT_DOUBLE_EQ(model->fromGroundwater.zones[1].valueSum, 1.5);
  // Subbasin 1's 0.25 mm over half of 0.04 km2 in an hour leave its river and
  // the one downstream, subbasin 2's 0.5 mm its own.
  const double m3s1 = 0.04 * 0.5 * 0.25 / 3.6, m3s2 = 0.04 * 0.5 * 0.5 / 3.6;
  EXPECT_NEAR(river[1].flowm3s, 0.01 - m3s1, 1e-15);
  EXPECT_NEAR(river[2].flowm3s, 0.01 - m3s1 - m3s2, 1e-15);
  EXPECT_NEAR(river[2].flow_mm[0], 60 * river[2].flowm3s / 0.04 * 0.06, 1e-15);

  // The groundwater cell goes on with its amount; the dated rows give the same.
  riverWater[1] = 0.25;
  riverWater[2] = 10;
  Fill(rain, 2);
  model->RunTimeStep(Date{13, 15, 7, 2001});
  EXPECT_DOUBLE_EQ(rain[1][2], 3.5);
  EXPECT_DOUBLE_EQ(rain[1][1], 2.5);
  // The next day has no row.
  Fill(rain, 2);
  model->RunTimeStep(Date{0, 16, 7, 2001});
  EXPECT_DOUBLE_EQ(rain[1][1], 2);
  EXPECT_DOUBLE_EQ(rain[1][4], 2);
}

TEST_F(IrrigationModelTest, ReservoirsCoveringTheDemandLeaveTheRiver) {
  ASSERT_EQ(Build(kSection), 0) << Log();
  reservoirWater[1] = reservoirWater[2] = 5;
  codes[1][3] = 3;  // above the table's count: no irrigation
  Wire();
  model->RunTimeStep(Date{12, 15, 7, 2001});
  EXPECT_EQ(amounts[1][3], 0);
  EXPECT_EQ(rain[1][3], 2);
  EXPECT_DOUBLE_EQ(riverWater[1], 1);
  EXPECT_DOUBLE_EQ(reservoirWater[1], 0.5) << "the reservoir share the routing takes";
  EXPECT_DOUBLE_EQ(amounts[1][1], 1);
  EXPECT_EQ(river[1].flowm3s, 0.01);
  EXPECT_EQ(river[2].flowm3s, 0.01);
}

// The irrigation water carries the concentration of its origin into the
// precipitation: groundwater that of the soil, river water that of the river.
TEST_F(IrrigationModelTest, TracersMixTheOriginIntoThePrecipitation) {
  const std::string outDir = dir.string() + "/";
  setup.defaultOutputDirectory = &outDir;
  double** input = AddGrid(11, "concflux_tracer_1_input", "in.asc");
  Fill(input, 1);
  double** soil = AddGrid(12, "concstor_tracer_1_unsatzon_model", "soil.asc");
  Fill(soil, 7);
  std::vector<tracerentry> tracers(2);
  tracers[1].name = "abc";
  tracers[1].half_time = -9999;
  ASSERT_EQ(Build(kSection), 0) << Log();
  int error = -1;
  model->InitTracers(error, 1, tracers.data(), nullptr, 0);
  ASSERT_EQ(error, 0) << Log();
  model->FindUnsatzonTracerGrids();
  double riverConcentration[3] = {0, 4, 4};
  double* rivers[2] = {riverWater, riverConcentration};
  model->SetRiverTable(river.data());
  model->SetMaxIrrigation(rivers, fromReservoirs);
  model->SetRoutingTarget(&target);
  model->SetAbfrel(rivers);
  model->RunTimeStep(Date{12, 15, 7, 2001});
  double** out = GridOf(*model, "concflux_tracer_1_irrigation");
  ASSERT_NE(out, nullptr);
  // Cell 1: 0.5 mm of river water at 4 into 2 mm of rain at 1; cell 2: 1.5 mm
  // of groundwater at 7; cell 3 no irrigation: the rain's concentration.
  EXPECT_DOUBLE_EQ(out[1][1], (0.5 * 4 + 2 * 1) / 2.5);
  EXPECT_DOUBLE_EQ(out[1][2], (1.5 * 7 + 2 * 1) / 3.5);
  EXPECT_DOUBLE_EQ(out[1][3], 1);
  // Its statistic weighs by the water: subbasin 1 holds 2.5 + 3.5 mm.
  const zonerecord& z = model->tracerGrids[1].zones[1];
  EXPECT_DOUBLE_EQ(z.weightSum, 6);
  EXPECT_DOUBLE_EQ(z.valueSum, 0.5 * 4 + 2 + 1.5 * 7 + 2);
  model->ClearTracers();
}

// A subbasin's sums add its cells in row order on any number of threads: the
// amounts kept by a surface-water type whose trigger holds down a column of
// nine rows, where 2^53 swallows each 1 added after it (summed in parts, the
// ones would count). The demand of 8 mm over nine cells asks the river for
// 8/9 mm, which it gives at 0.25 mm; the scaled amounts are summed anew so.
TEST_F(IrrigationModelTest, SubbasinSumsAddTheCellsInRowOrderOnThreeThreads) {
  Basin(1, 9);
  types.push_back(Type(3, 2));
  Fill(codes, 3);
  const double big = 9007199254740992.0;  // 2^53
  const double kept[] = {0, big, 1, 1, 1, 1, 1, 1, -big, 8};
  for (int r = 1; r <= 9; ++r) amounts[r][1] = kept[r];
  const int threads = omp_get_max_threads();
  omp_set_num_threads(3);
  ASSERT_EQ(Build(kSection), 0) << Log();
  Wire();
  model->RunTimeStep(Date{12, 15, 7, 2001});
  omp_set_num_threads(threads);
  EXPECT_EQ(riverWater[1], 0.25 / (8.0 / 9)) << "the supply ratio of a demand of 8 mm over nine cells";
  double sum = 0;
  for (int r = 1; r <= 9; ++r) sum += amounts[r][1];
  EXPECT_EQ(amounts[9][1], 8 * riverWater[1]);
  const zonerecord& z = model->fromSurfaceWater.zones[1];
  EXPECT_EQ(z.valueSum, sum);
  EXPECT_EQ(z.weightSum, 9);
  EXPECT_EQ(z.cellWeightSum, 9);
  EXPECT_EQ(rain[9][1], 2 + amounts[9][1]);
}

TEST_F(IrrigationModelTest, SpinUpOneReadsNothingAndDoesNothing) {
  setup.hruMode = 1;
  ASSERT_EQ(Build("[irrigation]\n1\n60\n"), 0) << Log();
  EXPECT_EQ(model->GetIrrigationDemand(), nullptr);
  Wire();
  model->RunTimeStep(Date{12, 15, 7, 2001});
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(rain[1][c], 2);
  EXPECT_EQ(riverWater[1], 0.25);
}

// An irrigation that is off, or off for [SpinUp] 1, makes no tracer grids: the
// soil model looks up "..._irrigation" before "..._input" and must find the input.
TEST_F(IrrigationModelTest, AnIdleIrrigationRegistersNoTracerGrids) {
  std::vector<tracerentry> tracers(2);
  tracers[1].name = "abc";
  tracers[1].half_time = -9999;
  for (const int spinUp : {0, 1}) {
    SCOPED_TRACE(spinUp);
    setup.hruMode = spinUp;
    ASSERT_EQ(Build(spinUp ? "[irrigation]\n1\n60\n" : "[irrigation]\n0\n60\n"), 0) << Log();
    int error = -1;
    model->InitTracers(error, 1, tracers.data(), nullptr, 0);
    EXPECT_EQ(error, 0) << Log();
    EXPECT_EQ(model->FindGrid("concflux_tracer_1_irrigation", false), 0);
    EXPECT_EQ(model->FindGrid("concstor_tracer_1_irrigation", false), 0);
    model->FindUnsatzonTracerGrids();
    model->ClearTracers();
    model->DeleteModule();
    model.reset();
  }
}

TEST_F(IrrigationModelTest, SetUpFailures) {
  EXPECT_EQ(Build("[irrigation]\n1\n60\ngw.sta\nsw.sta 0\n"), 17);
  EXPECT_TRUE(Logged(0, "error in control file, Name des GWSTANDstatfiles fuer ; irrigationnot found!"));
  table[6] = gridtableentry{};  // "SB_1_grid"
  EXPECT_EQ(Build(kSection), 33);
}

}  // namespace
