// The routing subbasin object: construction, channel tables, the area check,
// the table files, the reservoir maps, the river table and the teardown.
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "config/tracer.h"
#include "routing/routingclass.h"
#include "test_teilmod_support.h"
#include "unsatzon/rivertable.h"
#include "wqtable_check.h"

namespace test_routing_subbasin {

using submodeltest::ReadFile;

// Channel values: storage constants (h), widths, bank height, Manning
// coefficients, slope, length (m), area (km2).
constexpr std::array<double, 10> kZeros{};
// Positions matter because tests overwrite single values by index: 0 and 1 are the storage
// constants of main channel and flood plain, 2 and 3 their widths, 4 the bank height, 5 and 6 the
// Manning coefficients, 7 the slope, 8 the length and 9 the area.
constexpr std::array<double, 10> kRiver{2, 6, 8, 60, 1.2, 30, 15, 0.002, 5000, 150};
constexpr std::array<double, 10> kBrook{1, 1, 3, 20, 0.6, 25, 12, 0.005, 1500, 12};

// Fixture for one or more routing subbasins on a five-subbasin zone table. The settings and the
// zone table hold raw pointers into the vectors below, so these vectors must keep their buffers
// for as long as a subbasin uses them.
class RoutingSubbasinTest : public submodeltest::SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    previous = std::filesystem::current_path();
    // The table files are opened by relative names such as wq_table.001, so the test has to run
    // inside the temporary directory.
    std::filesystem::current_path(dir);
    // Subbasins of codes 1..5 with indices 1..5 over 20 km2.
    zoneIndexTable = {0, 1, 2, 3, 4, 5};
    // Holds a pointer into zoneIndexTable. A test that renumbers the subbasins must keep the six
    // entries so that this pointer stays valid.
    setup.zoneTable = ZoneTable{nullptr, zoneIndexTable.data(), 5, 5};
    // Entry 0 is the total area in km2, entries 1 to 5 are the shares of the subbasins and add up
    // to 1. CheckArea writes back into this array.
    shares = {20, .1, .1, .2, .25, .35, 0, 0, 0};
    factors.assign(shares.size(), 1.0);
    // Row 0 holds the shares and row 1 the area factors, both indexed by subbasin.
    abfrelRows = {shares.data(), factors.data()};
    WriteControl("[routing_model]\n1 switch\n60 minutes\n");
  }
  void TearDown() override {
    // The subbasins go first, while the logger, the settings and the share tables they point to
    // still exist. The working directory is left before the base class cleans up.
    subbasins.clear();
    std::filesystem::current_path(previous);
    SubModelTest::TearDown();
  }

  // Settings of a subbasin with the code tg and the given numbers of entries: channels of single
  // subbasins (nOL), of groups (nTrib) and of inflows (nZL), then abstractions (nAL) and
  // reservoirs (nSP). Channels are numbered through in that order, so with nOL = 1, nTrib = 2, nZL
  // = 1 the inflow is channel 4.
  routingsubbasinsettings Settings(int tg, int nOL, int nTrib = 0, int nZL = 0, int nAL = 0, int nSP = 0) {
    routingsubbasinsettings s;
    s.tgCode = tg;
    s.area = 4;
    s.areaFactor = 1;
    s.nOL = nOL;
    s.nTrib = nTrib;
    s.nZL = nZL;
    s.nAL = nAL;
    s.nSP = nSP;
    s.dt = 60;
    s.abfrel = abfrelRows.data();
    return s;
  }
  // Constructs a routing subbasin; returns the error code.
  int Make(const routingsubbasinsettings& s) {
    // Starts at -1 so that a constructor that never sets the code cannot pass for a success, which
    // is 0.
    int error = -1;
    // Earlier subbasins stay alive, and because the vector holds pointers, references taken from
    // Sub() survive a later Make.
    subbasins.push_back(std::make_unique<routingclass>(error, diag.get(), setup, s));
    return error;
  }
  // The subbasin of the latest Make, including one whose set-up ended with an error code.
  routingclass& Sub() { return *subbasins.back(); }

  // Builds channel i with the values and the table settings 1..2000 l/s/km2 in 30 intervals.
  int Channel(int i, int code, const std::array<double, 10>& values, std::vector<int> members = {},
              int own = 1, int subIntervals = 1) {
    // Returns the number of storage elements of the channel. If members is not empty, its entry 0
    // is the number of further subbasin codes that follow: code 2 with {1, 4} means subbasins 2
    // and 4. An own of 0 marks the channel of an inflow.
    return Sub().SetChannelParams(i, code, members, subIntervals, 0, values, 1, 2000, 30, own);
  }
  // Runs f and returns the int it throws, or -1 if it throws nothing. An exception of another type
  // passes through and fails the test.
  int ThrownBy(const std::function<void()>& f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return -1;
  }

  std::filesystem::path previous;
  std::vector<double> shares, factors;
  std::vector<double*> abfrelRows;
  std::vector<int> zoneIndexTable;
  std::vector<std::unique_ptr<routingclass>> subbasins;
};

// ------------------------------------------------------------ construction

TEST_F(RoutingSubbasinTest, ConstructionSizesTheChannelsAndTheEntries) {
  routingsubbasinsettings s = Settings(3, 2, 1, 2, 1, 2);
  s.nContinuations = 3;
  s.nTracers = 2;
  ASSERT_EQ(Make(s), 0);
  routingclass& r = Sub();
  EXPECT_EQ(r.name, "routingmodel");
  EXPECT_EQ(r.nSubbasins, 5);
  // Two OL, one SUMTRIB and two ZL make five channels; slot 0 stands for the subbasin itself,
  // which is why its code is 3 and its share 0.2.
  EXPECT_EQ(r.channelCode.size(), 6u);
  EXPECT_EQ(r.channelShare.size(), 9u);
  EXPECT_EQ(r.wqtab.size(), 6u);
  EXPECT_EQ(r.channelCode[0], 3);
  EXPECT_EQ(r.channelShare[0], .2);
  EXPECT_EQ(r.storConstMain[0], 0);
  EXPECT_EQ(r.storConstFlood[0], 0);
  EXPECT_EQ(r.zlReader.size(), 3u);
  EXPECT_EQ(r.zlValue.size(), 3u);
  EXPECT_EQ(r.zlValue[2].size(), 3u);
  ASSERT_EQ(r.abstractions.size(), 2u);
  EXPECT_EQ(r.abstractions[1].area, 4);
  EXPECT_EQ(r.abstractions[1].subbasinCode, 3);
  EXPECT_EQ(r.abstractions[1].value.size(), 3u);
  ASSERT_EQ(r.reservoirs.size(), 3u);
  EXPECT_EQ(r.reservoirs[2].storage.size(), 3u);
  EXPECT_EQ(r.reservoirs[2].setup.subbasinCode, 3);
  EXPECT_EQ(r.reservoirs[2].lake.lakeCodes, nullptr);  // lake model off
  for (const auto& a : r.scratch) EXPECT_EQ(a.size(), 3u);
}

TEST_F(RoutingSubbasinTest, ReservoirsOfTheLakeModelLinkTheLakeGrids) {
  routingsubbasinsettings s = Settings(3, 0, 0, 0, 0, 1);
  s.lakeModelOn = 1;
  s.storageReadCode = 2;
  s.nTracers = 1;
  int index = 2;
  // The grids take the table slots 2 to 8 in this order, and the pointer checks below rely on
  // these numbers. The top-layer ponding grid is registered on purpose without a plain
  // ponding_storage.
  for (const char* gridName : {"lake_codes", "ponding_storage_top", "max_ponding_storage", "zonegrid_soilmodel",
                               "[elevation_model]", "real_transpiration0", "PrecOnLakes"})
    AddGrid(index++, gridName, std::string(gridName) + ".asc");
  // The tracer's storage is missing: the set-up ends with 33.
  EXPECT_EQ(Make(s), 33);
  EXPECT_TRUE(Logged(0, "\n---------------- !!! ERROR !!!  --------------------------\nconcstor_tracer_1_unsatzon_model"));

  // Now the two missing pieces are added: baseflow goes to slot 9 and the tracer stack to slot 10,
  // the value index has after the increment.
  Stack stack = memory.matrix3d(1, domain.nrows, 0, domain.ncols, 0, 0);
  double** baseflow = AddGrid(index++, "baseflow", "baseflow.asc");
  gridtableentry& e = table[static_cast<std::size_t>(index)];
  e.stack = stack.data();
  e.internalName = "concstor_tracer_1_unsatzon_model";
  e.fileName = "conc.stack";
  e.hasFileName = true;
  ASSERT_EQ(Make(s), 0);
  const SP_class& sp = Sub().reservoirs[1];
  EXPECT_EQ(sp.lake.lakeCodes, table[2].grid);
  // Without a grid of that name the link falls back to ponding_storage_top in slot 3.
  EXPECT_EQ(sp.lake.ponding, table[3].grid);  // "ponding_storage" is absent
  EXPECT_EQ(sp.lake.precipitationOnLakes, table[8].grid);
  EXPECT_EQ(sp.lake.baseflow, baseflow);
  // No grid for the exchange was registered, and the set-up still succeeds: this link may stay
  // null, whereas the missing tracer storage ended the set-up with 33.
  EXPECT_EQ(sp.lake.groundwaterExchange, nullptr);
  EXPECT_EQ(sp.lake.tracers[1].stack, stack.data());
  EXPECT_EQ(sp.storageReadCode, 2);
}

// ------------------------------------------------------------ channels

TEST_F(RoutingSubbasinTest, ChannelValuesOfZeroTakeTheDefaults) {
  ASSERT_EQ(Make(Settings(3, 1)), 0);
  Channel(1, 2, kZeros);
  routingclass& r = Sub();
  // A storage constant is kept as the recession factor of one step, not in hours. The default of
  // 0.01 h with a step of 1 h gives exp(-100).
  EXPECT_DOUBLE_EQ(r.storConstMain[1], std::exp(-1 / .01));
  EXPECT_DOUBLE_EQ(r.storConstFlood[1], std::exp(-1 / .01));
  EXPECT_EQ(r.widthMain[1], .1);
  EXPECT_EQ(r.widthFlood[1], .1);
  EXPECT_EQ(r.depthMain[1], .1);
  EXPECT_EQ(r.manningMain[1], 1);
  EXPECT_EQ(r.manningFlood[1], 1);
  // The root of the slope is stored, so the file shows its square: 0.0316 * 0.0316 = 0.00099856,
  // printed as 0.0010.
  EXPECT_EQ(r.slopeRoot[1], .0316);
  EXPECT_EQ(r.channelLength[1], 1);
  EXPECT_EQ(r.channelArea[1], 1e-6);
  r.WriteWQTables();
  const std::string text = ReadFile("wq_table.002");
  EXPECT_NE(text.find("storage constant mean channel [h] :    0.01\n"), std::string::npos) << text;
  EXPECT_NE(text.find("storage constant flood plain [h]  :    0.01\n"), std::string::npos);
  EXPECT_NE(text.find("slope angle            [1/1]      :  0.0010\n"), std::string::npos);
}

TEST_F(RoutingSubbasinTest, OnlyOwnChannelsDivideByTheAreaFactor) {
  routingsubbasinsettings s = Settings(3, 1, 0, 1);
  s.areaFactor = 2;
  ASSERT_EQ(Make(s), 0);
  // Both channels get the same values and differ just in the own flag, so the two tables can be
  // compared row by row.
  Channel(1, 2, kRiver, {}, 1);
  Channel(2, 1, kRiver, {}, 0);
  const routingclass& r = Sub();
  // 30 intervals have 31 limits, hence 31 rows, counted from 1.
  ASSERT_EQ(r.wqtab[1].Rows(), 31);
  for (int row = 1; row <= 31; ++row) {
    // The specific discharge in l/s/km2 times 150 km2, over 1000, gives m3/s. For q = 100 the
    // inflow's table holds 15 m3/s and the own channel's, with the area factor 2, holds 7.5.
    EXPECT_DOUBLE_EQ(r.wqtab[2].Q[row], r.wqtab[2].q[row] / 1000 * 150) << row;
    EXPECT_DOUBLE_EQ(r.wqtab[1].Q[row], r.wqtab[2].Q[row] / 2) << row;
  }
}

TEST_F(RoutingSubbasinTest, SubChannelsAndStorageElementsFollowTheTravelTimes) {
  ASSERT_EQ(Make(Settings(3, 2)), 0);
  routingclass& r = Sub();
  // A short channel: the travel times differ by less than a step.
  std::array<double, 10> shortChannel = kRiver;
  shortChannel[8] = 300;
  const int shortElements = Channel(1, 1, shortChannel, {}, 1, 4);
  const routing::wqtable& a = r.wqtab[1];
  // Row 1 has the smallest discharge and the longest travel time, row 31 the shortest. A spread
  // within one step of 1 h needs no division into sub-channels.
  ASSERT_LE(a.t[1] - a.t[31], 1.0);
  EXPECT_EQ(a.nSubChannels, 1);

  // A long channel on a gentle slope.
  std::array<double, 10> longChannel = kRiver;
  longChannel[7] = 0.0002;
  longChannel[8] = 80000;
  const int elements = Channel(2, 2, longChannel, {}, 1, 4);
  const routing::wqtable& b = r.wqtab[2];
  const double s = b.nSubChannels;
  ASSERT_GT(b.t[1] - b.t[31], 1.0);
  EXPECT_GT(s, 1);
  // Together with the next check this pins the smallest count for which the travel times in one
  // sub-channel spread by at most one step. A spread of 4.3 h needs 5 sub-channels: 4.3 / 5 = 0.86
  // h fits, 4.3 / 4 = 1.075 h does not.
  EXPECT_LE(b.t[1] / s, b.t[31] / s + 1);
  EXPECT_GT(b.t[1] / (s - 1), b.t[31] / (s - 1) + 1);
  int largest = 0;
  for (int row = 1; row <= 31; ++row) {
    // Travel time through one sub-channel, counted in sub-intervals and cut to an integer. With
    // four sub-intervals per hour, 0.9 h is 3.6 and gives 3. The order of the factors matters, as
    // another rounding could tip a value over an integer.
    EXPECT_EQ(b.delta[row], static_cast<int>(b.t[row] / s / 60 * 60 * 4)) << row;
    largest = std::max(largest, b.delta[row]);
  }
  // Each sub-channel gets the largest delay plus four spare elements: with a largest delay of 7
  // and 5 sub-channels this makes 55.
  EXPECT_EQ(b.nElements, static_cast<int>((largest + 4) * s));
  EXPECT_EQ(elements, b.nElements);
  EXPECT_EQ(shortElements, a.nElements);
  // Rows run to one past the last sub-channel and columns to one past the last sub-interval, here
  // 4 + 1 = 5. The vectors below start at 0 and so need two entries more than there are
  // sub-channels.
  EXPECT_EQ(b.Qaus.lastRow(), static_cast<int>(s) + 1);
  EXPECT_EQ(b.Qaus.lastColumn(), 5);
  EXPECT_EQ(b.qvzuq.size(), static_cast<std::size_t>(s) + 2);
  EXPECT_EQ(b.fillPos.size(), static_cast<std::size_t>(s) + 2);
  // The argument takes part in the maximum, so a caller can pass the result of one subbasin on to
  // the next and end with the largest count.
  EXPECT_EQ(r.GetMaxStorageElements(0), std::max(elements, shortElements));
  EXPECT_EQ(r.GetMaxStorageElements(1000000), 1000000);
  EXPECT_EQ(r.subOutflow.size(), 1u);
  EXPECT_EQ(r.subOutflow[0].size(), 5u);
  // Discharges outside the table are held at its ends: 0 gives the first row, a huge value the
  // last one.
  EXPECT_EQ(r.GetTableRow(2, 0), 1);
  EXPECT_EQ(r.GetTableRow(2, 1e9), 31);
}

TEST_F(RoutingSubbasinTest, TablesThatCannotBeRoutedStopTheSetUp) {
  struct Case {
    // A length of 0 is replaced by the default of 1 m and the area by 1e-6 km2, so the cases with
    // length 0 fail through their discharges or intervals and not through the length.
    double length, qMin, qMax, intervals;
    const char* reason;
  };
  const Case cases[] = {
      {1e308, 1, 100, 4, "the travel time of row 1 of the w-q table is not finite (inf h)"},
      {0, 1e-320, 100, 4, "the travel time of row 1 of the w-q table is not finite (not a number)"},  // Q = 0
      {0, 0, 100, 4, "the travel time of row 1 of the w-q table is not finite (not a number)"},
      {0, 1, 100, 0, "the travel time of row 1 of the w-q table is not finite (not a number)"},
      {0, 1e-300, 100, 4, "travel times of up to "},  // finite, but beyond every count
      {0, 1, 100, -3, "the w-q table has no row (-3 intervals)"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh subbasin, so a table left half built by the throw cannot affect the
    // next case. Channel 2 is the inflow, which is why the message names inflow 4.
    ASSERT_EQ(Make(Settings(3, 1, 0, 1)), 0);
    routingclass& r = Sub();
    std::array<double, 10> values{};
    values[8] = c.length;
    EXPECT_EQ(ThrownBy([&] { r.SetChannelParams(2, 4, {}, 1, 0, values, c.qMin, c.qMax, c.intervals, 0); }), 17)
        << c.reason;
    EXPECT_TRUE(Logged(0, std::string("routing subbasin 3, channel 2 (inflow 4): ") + c.reason)) << c.reason;
  }
  EXPECT_TRUE(Logged(0, "routing subbasin 3, channel 2 (inflow 4): the w-q table has no row (-3 intervals);\ncheck "
                        "the values of the channel and the min./max. specific discharge and the number of "
                        "intervals in [routing_model]",
                     true));
}

// ------------------------------------------------------------ area check

TEST_F(RoutingSubbasinTest, CheckAreaSharesTheChannelsAndKeepsAMatchingArea) {
  // TG 3 with OL 1, OL 3 (itself) and SUMTRIB 2&4: 0.2 + 0.1 + 0 + (0.1 + 0.25) = 0.65 of 20 km2.
  routingsubbasinsettings s = Settings(3, 2, 1, 0, 1);
  // The channels add up to 0.65 * 20 = 13 km2. The difference of 0.0005 is within the tolerance,
  // so the area of the control file must stay unchanged.
  s.area = 13.0005;
  s.areaFactor = 2;
  ASSERT_EQ(Make(s), 0);
  Channel(1, 1, kRiver);
  Channel(2, 3, kRiver);
  Channel(3, 2, kRiver, {1, 4});
  routingclass& r = Sub();
  r.abstractions[1].threshold = 1;
  r.abstractions[1].maximum = 5;
  r.CheckArea();
  // The sum of own and upstream shares replaces the subbasin's own 0.2 in the shared table, where
  // other subbasins that use this table can read it.
  EXPECT_DOUBLE_EQ(shares[3], 0.65);
  EXPECT_EQ(factors[3], 2);
  // Each share is divided by the new total and multiplied by the area factor: 0.2 / 0.65 * 2 is
  // about 0.615.
  EXPECT_DOUBLE_EQ(r.channelShare[0], 0.2 / 0.65 * 2);
  EXPECT_DOUBLE_EQ(r.channelShare[1], 0.1 / 0.65 * 2);
  // A channel that names the subbasin itself adds nothing; otherwise the own 0.2 would count
  // twice.
  EXPECT_EQ(r.channelShare[2], 0);
  EXPECT_DOUBLE_EQ(r.channelShare[3], 0.35 / 0.65 * 2);
  EXPECT_EQ(r.area, 13.0005);
  EXPECT_EQ(r.abstractions[1].threshold, 1);
  EXPECT_EQ(r.abstractions[1].maximum, 5);
  EXPECT_EQ(Log().find("area in contr.file"), std::string::npos);
}

TEST_F(RoutingSubbasinTest, CheckAreaAdjustsADifferentAreaAndTheAbstractions) {
  routingsubbasinsettings s = Settings(4, 1, 0, 0, 2);
  s.area = 10;
  ASSERT_EQ(Make(s), 0);
  Channel(1, 5, kRiver);
  routingclass& r = Sub();
  for (int k = 1; k <= 2; ++k) {
    r.abstractions[k].threshold = 2 * k;
    r.abstractions[k].maximum = 8 * k;
    r.abstractions[k].fraction = 0.5;
  }
  r.CheckArea();
  // 0.25 + 0.35 of 20 km2.
  EXPECT_TRUE(Logged(3, "Basin 4: area in contr.file: 10 <-> zone-grid 12 (adjusted to the latter)", true));
  EXPECT_DOUBLE_EQ(r.area, 12);
  for (int k = 1; k <= 2; ++k) {
    // Threshold and maximum are scaled by old over new area, so that value times area stays the
    // same: 2 * 10 = 1.667 * 12 = 20. The fraction has no relation to the area and is left alone.
    EXPECT_DOUBLE_EQ(r.abstractions[k].threshold, 2 * k * 10 / 12.0);
    EXPECT_DOUBLE_EQ(r.abstractions[k].maximum, 8 * k * 10 / 12.0);
    EXPECT_EQ(r.abstractions[k].fraction, 0.5);
    EXPECT_DOUBLE_EQ(r.abstractions[k].area, 12);
  }
}

// ------------------------------------------------------------ table files

TEST_F(RoutingSubbasinTest, TableFilesByteForByte) {
  routingsubbasinsettings s = Settings(3, 1, 2, 1);
  ASSERT_EQ(Make(s), 0);
  Channel(1, 1, kRiver);
  Channel(2, 2, kBrook, {2, 4, 5});
  Channel(3, 5, kBrook, {0});
  Channel(4, 2, kZeros, {}, 0);
  routingclass& r = Sub();
  r.WriteWQTables();

  // Builds the expected file from the subbasin's own members, so this comparison covers layout,
  // rounding and labels but not the hydraulics, which other tests check from the written files.
  const auto expected = [&](int i, const std::string& firstLine) {
    const routing::wqtable& w = r.wqtab[i];
    std::string text = firstLine +
                       "input parameters from the control file:\n"
                       "------------------------------------------\n";
    char line[200];
    // The value keeps its own type, because the format decides between an integer and a
    // floating-point argument.
    const auto add = [&](const char* format, auto value) {
      std::snprintf(line, sizeof line, format, value);
      text += line;
    };
    add("storage constant mean channel [h] : %7.2f\n", routing::StorageConstant(r.storConstMain[i]));
    add("storage constant flood plain [h]  : %7.2f\n", routing::StorageConstant(r.storConstFlood[i]));
    add("width of the mean channel [m]     : %7.2f\n", r.widthMain[i]);
    add("width of flood plains  [m]        : %7.2f\n", r.widthFlood[i]);
    add("depth of mean channel  [m]        : %7.2f\n", r.depthMain[i]);
    add("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", r.manningMain[i]);
    add("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", r.manningFlood[i]);
    add("slope angle            [1/1]      : %7.4f\n", r.slopeRoot[i] * r.slopeRoot[i]);
    add("channel length         [m]        : %7.1f\n", r.channelLength[i]);
    add("catchment area         [km^2]     : %7.2f\n", r.channelArea[i]);
    text +=
        "min. spec. discharge   [l/s/km^2] :     1.0\n"
        "max. spec. discharge   [l/s/km^2] :  2000.0\n"
        "intervals for w-q-table[-]        :      31\n"
        "sub-intervals (time)   [-]        :       1  \n";
    add("number of sub-channels            : %7.0f\n", w.nSubChannels);
    // One more than nElements is printed, just as the intervals line shows the 31 rows and not the
    // 30 intervals passed in.
    add("total number of storage elements  : %7d  \n", 1 + w.nElements);
    text +=
        "-------------------------------------------------------------------------------\n"
        "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
        "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
        "-------------------------------------------------------------------------------\n";
    for (int row = 1; row <= 31; ++row) {
      std::snprintf(line, sizeof line, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                    row, w.qmm[row], w.q[row], w.Q[row], w.dm[row], w.df[row], w.v[row], w.vm[row], w.vf[row],
                    w.t[row], w.delta[row], w.floodShare[row]);
      text += line;
    }
    return text;
  };
  EXPECT_EQ(ReadFile("wq_table.001"),
            expected(1, "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 3\n"));
  // A channel of a group is named after its first subbasin and lists the further ones. With the
  // member list {0} the group has a single subbasin, but the heading keeps the plural, unlike that
  // of a plain channel.
  EXPECT_EQ(ReadFile("wq_table.002"),
            expected(2, "waterlevel-discharge-table for the channel of subbasins 2, 4 and 5 to the outlet of "
                        "subbasin 3\n"));
  EXPECT_EQ(ReadFile("wq_table.005"),
            expected(3, "waterlevel-discharge-table for the channel of subbasins 5 to the outlet of subbasin 3\n"));
  // Inflows have a file name of their own; otherwise inflow 2 would overwrite the table of
  // subbasin 2.
  EXPECT_EQ(ReadFile("wq_tabZL.002"),
            expected(4, "waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 3\n"));
  // The fixed lines of the table of a river.
  const std::string river = ReadFile("wq_table.001");
  // Literal values of kRiver, checked apart from the members: a value stored in the wrong member
  // would pass the comparison above but not this one.
  for (const char* fixed : {"storage constant mean channel [h] :    2.00\n", "storage constant flood plain [h]  :    6.00\n",
                            "width of the mean channel [m]     :    8.00\n", "width of flood plains  [m]        :   60.00\n",
                            "depth of mean channel  [m]        :    1.20\n", "Manning-coef. mean chan[m^(1/3)/s]:   30.00\n",
                            "Manning-ceof. flood pl.[m^(1/3)/s]:   15.00\n", "slope angle            [1/1]      :  0.0020\n",
                            "channel length         [m]        :  5000.0\n", "catchment area         [km^2]     :  150.00\n"})
    EXPECT_NE(river.find(fixed), std::string::npos) << fixed;
}

TEST_F(RoutingSubbasinTest, TableFilesAreNamedByFlowIndexOrInflowCode) {
  // The codes are exchanged in place, so the file extension (index) and the heading (code) differ:
  // code 1 leads to wq_table.004 and a heading that names subbasin 1.
  zoneIndexTable = {0, 4, 2, 3, 1, 5};  // code 1 is subbasin 4, code 4 subbasin 1
  ASSERT_EQ(Make(Settings(3, 1, 1, 1)), 0);
  Channel(1, 1, kBrook);
  Channel(2, 4, kBrook, {1, 5});
  Channel(3, 7, kBrook, {}, 0);
  Sub().WriteWQTables();
  EXPECT_EQ(testfiles::Lines("wq_table.004").at(0),
            "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 3");
  EXPECT_EQ(testfiles::Lines("wq_table.001").at(0),
            "waterlevel-discharge-table for the channel of subbasins 4 and 5 to the outlet of subbasin 3");
  EXPECT_EQ(testfiles::Lines("wq_tabZL.007").at(0),
            "waterlevel-discharge-table for the channel of inflow 7 to the outlet of subbasin 3");
  // Code 7 lies beyond the zone table, and an inflow uses its code directly without looking up an
  // index.
  EXPECT_FALSE(std::filesystem::exists("wq_table.007"));
}

TEST_F(RoutingSubbasinTest, ATableFileThatCannotBeOpenedIsReportedAndTheNextIsWritten) {
  ASSERT_EQ(Make(Settings(3, 2)), 0);
  Channel(1, 1, kRiver);
  Channel(2, 2, kRiver);
  // A directory of that name makes opening the file fail whatever rights the user has.
  std::filesystem::create_directory("wq_table.001");
  Sub().WriteWQTables();
  EXPECT_TRUE(Logged(0, "error opening file wq_table.001 (check user rights or disk space)", true));
  EXPECT_NE(ReadFile("wq_table.002").find("to the outlet of subbasin 3\n"), std::string::npos);
}

TEST_F(RoutingSubbasinTest, TableFilesPassTheHydraulicsCheck) {
  ASSERT_EQ(Make(Settings(3, 3)), 0);
  Channel(1, 1, kRiver);
  Channel(2, 2, kBrook);
  Channel(3, 4, {3, 8, 25, 200, 2.5, 35, 10, 0.0008, 20000, 900});
  Sub().WriteWQTables();
  for (const char* file : {"wq_table.001", "wq_table.002", "wq_table.004"}) {
    const wqcheck::TableFile table = wqcheck::Read(file);
    ASSERT_TRUE(table.ok) << file;
    int floodRows = 0, deepRows = 0;
    for (const auto& row : table.rows) {
      // Counts rows with water on the flood plain and rows within the banks at least 0.3 m deep.
      // Without both kinds the check could pass with nothing to test.
      floodRows += row.floodShare > 0;
      deepRows += row.floodShare == 0 && row.dm >= 0.3;
    }
    EXPECT_GT(floodRows, 0) << file;
    EXPECT_GT(deepRows, 0) << file;
    const auto problems = wqcheck::CheckHydraulics(table);
    EXPECT_TRUE(problems.empty()) << file << ": " << (problems.empty() ? "" : problems.front());
  }
}

TEST_F(RoutingSubbasinTest, TheHydraulicsCheckFindsWrongTables) {
  ASSERT_EQ(Make(Settings(3, 1)), 0);
  Channel(1, 1, kRiver);
  Sub().WriteWQTables();
  const wqcheck::TableFile good = wqcheck::Read("wq_table.001");
  ASSERT_TRUE(good.ok);
  // The first row within the banks that is deep enough for the velocity checks.
  std::size_t deep = 0;
  while (deep < good.rows.size() && good.rows[deep].dm < 0.3) ++deep;
  // The deep row must exist and lie within the banks, as the velocity fault below is applied to
  // it.
  ASSERT_LT(deep, good.rows.size());
  ASSERT_EQ(good.rows[deep].floodShare, 0);
  struct Fault {
    const char* name;
    std::function<void(wqcheck::TableFile&)> apply;
    const char* expected;
  };
  // Each fault breaks one relation. A slope of 0.0025 for 0.002, for example, raises the Manning
  // velocity by the root of 1.25, about 12 percent, while the velocities in the table stay as they
  // were.
  const Fault faults[] = {
      {"velocity", [&](wqcheck::TableFile& f) { f.rows[deep].v *= 1.05; }, "v differs"},
      {"slope", [](wqcheck::TableFile& f) { f.values["slope angle            [1/1]"] = 0.0025; }, "Manning"},
      {"level", [](wqcheck::TableFile& f) { f.rows.back().df -= 0.05; }, "bank height"},
      {"travel time", [](wqcheck::TableFile& f) { f.rows[10].t = f.rows[9].t + 0.5; }, "travel time grows"},
  };
  for (const Fault& fault : faults) {
    // A fresh copy for each fault, so that they do not add up.
    wqcheck::TableFile f = good;
    fault.apply(f);
    const auto problems = wqcheck::CheckHydraulics(f);
    ASSERT_FALSE(problems.empty()) << fault.name;
    bool found = false;
    // One changed value may break several relations, so the expected message can stand anywhere in
    // the list.
    for (const auto& p : problems) found = found || p.find(fault.expected) != std::string::npos;
    EXPECT_TRUE(found) << fault.name << ": " << problems.front();
  }
}

// ------------------------------------------------------------ AL and SP entries, maps

TEST_F(RoutingSubbasinTest, EntriesOfASubbasinWithoutChannelsSizeTheSubIntervalOutflow) {
  routingsubbasinsettings s = Settings(3, 0, 0, 0, 1, 1);
  std::vector<tracerentry> tracers(3);
  tracers[1].name = "cl_";
  tracers[2].name = "o18";
  s.nTracers = 2;
  s.tracers = tracers.data();
  ASSERT_EQ(Make(s), 0);
  routingclass& r = Sub();
  std::istringstream description("TG 3 = 4 = 1 AL 7 = intern 2 0.5 10 mm) SP 9 file = out.txt V0 = 5 C0 = 0 0 0 0 0 0 0 0 0");
  // Position 12 is the blank before AL, where reading of the entry starts.
  description.seekg(12);
  r.SetAblaufModus(nullptr, 1, description, 3, Date{1, 1, 1, 2020});
  EXPECT_EQ(r.alCode[1], 7);
  EXPECT_EQ(r.abstractions[1].alCode, 7);
  EXPECT_EQ(r.subIntervals, 3);
  ASSERT_EQ(r.subOutflow.size(), 3u);
  // Two tracers and the water make three rows; three sub-intervals counted from 1 make four
  // columns.
  EXPECT_EQ(r.subOutflow[2].size(), 4u);
  EXPECT_EQ(r.outletSum.size(), 3u);
  EXPECT_EQ(r.abstractions[1].mode, kAbstractionIntern);
  // The abstraction read its entry: the stream stands on the next keyword.
  EXPECT_EQ(static_cast<std::size_t>(description.tellg()), description.str().find("SP"));
  // Reads on from where the abstraction stopped. The 5 passed here has no effect, because the AL
  // entry has already sized the arrays for 3.
  r.SetSpeicherParams(nullptr, 2, description, 5);
  EXPECT_EQ(r.spCode[1], 9);
  EXPECT_EQ(r.reservoirs[1].spCode, 9);
  EXPECT_EQ(r.subIntervals, 3);  // sized already

  // A subbasin with only a reservoir takes its count from the SP entry.
  ASSERT_EQ(Make(Settings(4, 0, 0, 0, 0, 1)), 0);
  std::istringstream reservoirOnly("TG 4 = 1 = 1 SP 2 file = b V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
  Sub().SetSpeicherParams(nullptr, 1, reservoirOnly, 6);
  EXPECT_EQ(Sub().spCode[1], 2);
  EXPECT_EQ(Sub().subIntervals, 6);
  EXPECT_EQ(Sub().subOutflow[0].size(), 7u);

  // With a channel, the reservoir entry leaves the count alone.
  ASSERT_EQ(Make(Settings(5, 1, 0, 0, 0, 1)), 0);
  Channel(1, 1, kRiver, {}, 1, 2);
  std::istringstream withChannel("TG 5 = 1 = 1 OL 1 = ... SP 8 file = c V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
  Sub().SetSpeicherParams(nullptr, 2, withChannel, 6);
  EXPECT_EQ(Sub().spCode[1], 8);
  EXPECT_EQ(Sub().subIntervals, 2);
}

TEST_F(RoutingSubbasinTest, ReservoirMapsKeepTheFirstCodeAndTheLastReservoirOfASubbasin) {
  reservoirstatemap states;
  subbasinflagmap flags;
  ASSERT_EQ(Make(Settings(3, 0, 0, 0, 0, 3)), 0);
  routingclass& first = Sub();
  for (int k = 1; k <= 3; ++k) {
    first.reservoirs[k].spCode = 10 + k;
    first.reservoirs[k].hydraulicConnection = static_cast<unsigned char>(k);
  }
  ASSERT_EQ(Make(Settings(4, 0, 0, 0, 0, 1)), 0);
  routingclass& second = Sub();
  second.reservoirs[1].spCode = 11;  // the code of the first reservoir above
  ASSERT_EQ(Make(Settings(5, 0)), 0);
  routingclass& none = Sub();
  for (routingclass* r : {&first, &second, &none}) {
    r->RegisterReservoirs(states);
    r->RegisterReservoirSubbasin(flags);
  }
  // Codes 11, 12 and 13. The second subbasin's 11 is a duplicate and does not replace the first.
  // The size is checked before the maps are read with [], which would insert a missing key.
  ASSERT_EQ(states.size(), 3u);
  // The map holds addresses of the reservoir's members, so the subbasin has to outlive the use of
  // the map.
  EXPECT_EQ(states[11].level, &first.reservoirs[1].level);
  EXPECT_EQ(states[11].volumeChangeRate, &first.reservoirs[1].volumeChangeRate);
  EXPECT_EQ(states[11].lakeArea, &first.reservoirs[1].lakeArea);
  EXPECT_EQ(states[13].level, &first.reservoirs[3].level);
  ASSERT_EQ(flags.size(), 2u);
  // The three reservoirs carry the values 1, 2 and 3, and the last one wins.
  EXPECT_EQ(flags[3], 3);
  EXPECT_EQ(flags[4], 0);
  EXPECT_EQ(flags.count(5), 0u);
  // A reservoir whose code was already taken still gets the link to the shared map.
  EXPECT_EQ(second.reservoirs[1].states, &states);
}

// ------------------------------------------------------------ river table

TEST_F(RoutingSubbasinTest, RiverTableCreditsEverySubbasinOfAChannel) {
  routingsubbasinsettings s = Settings(3, 1, 1, 1);
  s.nTracers = 1;
  ASSERT_EQ(Make(s), 0);
  routingclass& r = Sub();
  Channel(1, 1, kRiver);
  Channel(2, 2, kBrook, {1, 4});
  Channel(3, 1, kBrook, {}, 0);

  // Without a river table the call must return with the pointer still null.
  r.SetRiverTable(nullptr, 2);
  EXPECT_EQ(r.riverflow_table, nullptr);

  // Row 0 is the water in mm per step and row 1 the tracer, both by flow index: 1 to 5 are the
  // subbasins, 6 is the first inflow.
  std::vector<double> water = {0, 0.5, 0.2, 0, 1.5, 0, 9, 9}, tracer = {0, 7, 8, 0, 9, 0, 9, 9};
  std::vector<double*> inputs = {water.data(), tracer.data()};
  r.flowInputs = inputs.data();
  std::vector<rivertableentry> riverTable(8);
  // Marks the entries with 5, so that a reset to 0 can be told from an entry that was not touched.
  for (auto& e : riverTable) e.withdrawal = e.reserved = 5;
  riverTable[6].speed = -1;  // the inflow's flow index 5 + 1
  r.SetRiverTable(riverTable.data(), 2);
  EXPECT_EQ(r.riverflow_table, riverTable.data());
  struct Expect {
    int e, channel;
  };
  for (const Expect x : {Expect{1, 1}, Expect{2, 2}, Expect{4, 2}}) {
    const rivertableentry& e = riverTable[x.e];
    const int i = x.channel;
    EXPECT_EQ(e.channel_index, i) << x.e;
    EXPECT_EQ(e.routing_index, 2);
    EXPECT_EQ(e.catchment_area, r.channelArea[i]);
    EXPECT_EQ(e.flow_mm[0], water[x.e]);
    EXPECT_EQ(e.flow_mm[1], tracer[x.e]);
    EXPECT_EQ(e.withdrawal, 0);
    EXPECT_EQ(e.reserved, 0);
    // Depth in mm times area in km2, over the step in minutes, gives m3/s. For subbasin 1: 0.5 mm
    // on 150 km2 are 75000 m3 in an hour, about 20.83 m3/s.
    EXPECT_DOUBLE_EQ(e.flowm3s, water[x.e] * r.channelArea[i] * 16.6666667 / 60);
    EXPECT_EQ(e.speed, r.wqtab[i].v[r.GetTableRow(i, water[x.e])]);
  }
  // The subbasin itself is in no channel, and the entry of the inflow keeps its marks.
  EXPECT_EQ(riverTable[3].channel_index, 0);
  EXPECT_EQ(riverTable[6].speed, -1);
  EXPECT_EQ(riverTable[6].withdrawal, 5);
}

// ------------------------------------------------------------ small operations and teardown

TEST_F(RoutingSubbasinTest, SmallOperations) {
  ASSERT_EQ(Make(Settings(3, 0)), 0);
  routingclass& r = Sub();
  const double a[] = {99, 1, 5, 2};
  r.subIntervals = 3;
  // Entry 0 is skipped: the values count from 1, and the 99 must not become the peak. Entry 1 is
  // taken even when the number of sub-intervals is 0.
  EXPECT_EQ(r.GetPeakOfSubIntervals(a), 5);
  r.subIntervals = 1;
  EXPECT_EQ(r.GetPeakOfSubIntervals(a), 1);
  r.subIntervals = 0;
  EXPECT_EQ(r.GetPeakOfSubIntervals(a), 1);
  EXPECT_EQ(r.ScaledRatio(2, 3, 1), 3);
  EXPECT_EQ(r.ScaledRatio(2, 3, 3), 0);
  EXPECT_EQ(r.Product(2, 3), 6);
  EXPECT_EQ(r.MixConcentration(1, 3, 1, 1), 2);
  // 1 m3/s over 60 minutes is 3600 m3, which on 10 km2 is 0.36 mm. The way back is compared with a
  // tolerance, as a rounded conversion factor need not return exactly 1.
  EXPECT_DOUBLE_EQ(r.RateToDepth(1, 10, 60), 0.36);
  EXPECT_NEAR(r.DepthToRate(0.36, 10, 60), 1, 1e-8);
  EXPECT_EQ(r.GetMaxStorageElements(7), 7);
}

TEST_F(RoutingSubbasinTest, TeardownLogsEveryChannelAndEntry) {
  ASSERT_EQ(Make(Settings(3, 1, 1, 2, 1, 2)), 0);
  routingclass& r = Sub();
  Channel(1, 1, kRiver);
  Channel(2, 2, kBrook, {2, 4, 5});
  Channel(3, 1, kBrook, {}, 0);
  Channel(4, 2, kBrook, {}, 0);
  // Entry 0 is unused, so the two inflows have the codes 1 and 2. In the second part below the
  // codes are not set and the log shows 0.
  r.zlCode = {0, 1, 2};
  r.alCode[1] = 6;
  r.DeleteModule();
  EXPECT_TRUE(Logged(4, " free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2, 4, 5), (only ZL's), (only ZL's), --> "
                        "ZLs... 1, 2,, --> ALs... 6,, --> SPs... 1  2  Rest...",
                     true));
  EXPECT_TRUE(Logged(4, "deleting module routingmodel", true));
  EXPECT_TRUE(Logged(4, " ok", true));
  // The tables are emptied by the call itself, while the object lives on until TearDown; the
  // destructor then runs on a subbasin that has already been released.
  EXPECT_TRUE(r.wqtab.empty());
  EXPECT_TRUE(r.subOutflow.empty());

  ASSERT_EQ(Make(Settings(4, 0, 0, 2)), 0);
  Channel(1, 1, kBrook, {}, 0);
  Channel(2, 2, kBrook, {}, 0);
  Sub().DeleteModule();
  EXPECT_TRUE(Logged(4, " free memory TG 4, (only ZL's), (only ZL's), --> ZLs... 0, 0, Rest...", true));
}

}  // namespace
