// The routing model's steps: units, order of the routing subbasins, the
// initial routing, the comparison with observed discharge and its sums, the
// river table and the channels that a reservoir takes unrouted.
#include <cmath>
#include <numeric>

#include "test_codes.h"
#include "test_routing_support.h"

namespace test_routing_step {

using routingtest::kChannel;
using submodeltest::CountOf;
using submodeltest::ReadFile;
using testcodes::CodeOf;

constexpr double kToRate = 16.6666667 / 60;  // mm per hourly step over 1 km2 -> m3/s

class RoutingStepTest : public routingtest::RoutingNetworkTest {
 protected:
  // Hourly observed rows from 1.1.2000 0 h on: values(h) gives the columns.
  void Observed(int hours, const std::function<std::string(int)>& values) {
    std::string text = "observed\nYY MM DD HH a b\n";
    for (int h = 0; h < hours; ++h)
      text += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " " + values(h) + "\n";
    WriteFile("observed.txt", text);
  }
  // Data rows of the statistics file (the lines that begin with the year).
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(ReadFile(dir / "qstat.txt"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("2000", 0) == 0) rows.push_back(line);
    return rows;
  }
  // Column i (1..) of a statistics row.
  static double Column(const std::string& row, int i) {
    std::istringstream in(row);
    double v = 0;
    for (int k = 0; k < 4 + i; ++k) in >> v;
    return v;
  }
};

TEST_F(RoutingStepTest, ConstantRunoffLeavesTheOutletAsItCame) {
  // 0.1 mm per step stays in the mean channel: the storages start full.
  Control("TG 1 (AE=10, AErel=1)\n OL 2 " + kChannel + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.1, .1, .1, .1, .1, .1});
  for (int k = 0; k < 3; ++k) {
    Step();
    EXPECT_NEAR(Outflow(1), .1, 1e-12);
  }
  routing->FlushBuffers();
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // m3/s over the catchment of 10 km2 and over the 4 km2 of subbasin 2.
  EXPECT_NEAR(Column(rows[0], 1), .1 * 10 * kToRate, 1e-5);
  EXPECT_NEAR(Column(rows[0], 2), .1 * 4 * kToRate, 1e-5);
}

TEST_F(RoutingStepTest, WithoutChannelsTheOwnRunoffPassesByItsShare) {
  // Area factor 2: the routing subbasin's runoff counts over half its area.
  Control("TG 5 (AE=2, AErel=2)\n", "0\n", 0);
  ASSERT_EQ(Make(), 0) << Log();
  Wire({0, 0, 0, 0, .3, 0});
  Step();
  EXPECT_DOUBLE_EQ(routing->routings[1]->channelShare[0], 2);
  EXPECT_DOUBLE_EQ(Outflow(5), .6);
  routing->FlushBuffers();
  EXPECT_NEAR(Column(Rows()[0], 5), .6, 1e-5);  // unit 0: mm per step
  // In m3/s it is the subbasin's own runoff over its 2 km2.
  routing->outputUnit = 1;
  ASSERT_EQ(routing->SetOutputUnit(1), 1);
  EXPECT_NEAR(Outflow(5) * routing->rateFactor[5], .3 * 2 * kToRate, 1e-9);
}

TEST_F(RoutingStepTest, ARoutingSubbasinDescribedFirstGetsItsTributarysOwnRunoff) {
  // TG 1 counts over half its area (area factor 2): routed, its outflow is
  // twice its runoff; described after TG 2, TG 2 sees the runoff itself.
  const std::string tg2 = "TG 2 (AE=10, AErel=1)\n OL 1 " + kChannel + "\n";
  const std::string tg1 = "TG 1 (AE=6, AErel=2)\n";
  for (const bool tributaryFirst : {true, false}) {
    SCOPED_TRACE(tributaryFirst);
    Control(tributaryFirst ? tg1 + tg2 : tg2 + tg1);
    ASSERT_EQ(Make(), 0) << Log();
    EXPECT_EQ(Logged(2, "routing description 1 (TG 2) comes before description 2 (TG 1), which drains into it"),
              !tributaryFirst);
    Wire({.05, .1, 0, 0, 0, 0});
    for (int k = 0; k < 200; ++k) Step();
    const double channel = tributaryFirst ? 2 * .05 : .05;
    EXPECT_NEAR(Outflow(2), .4 * .1 + .6 / 2 * channel, 1e-12);
  }
}

TEST_F(RoutingStepTest, TheInitialRoutingPassesOftenEnoughForTheLongestTravelTimes) {
  Control("TG 1 (AE=10, AErel=1)\n OL 2 " + kChannel + "\nTG 3 (AE=4, AErel=1)\n OL 4 " + kChannel + "\n");
  const auto passes = [this](double t1, double t2) {
    EXPECT_EQ(Make(), 0) << Log();
    routing->routings[1]->wqtab[1].t[1] = t1;
    routing->routings[2]->wqtab[1].t[1] = t2;
    Wire({.1, .1, .1, .1, .1, .1});
  };
  passes(5.7, 2.2);  // 5 + 2 whole hours at 60 minutes a step
  EXPECT_TRUE(Logged(4, "routing the initialization discharges (7 times).......", true));
  passes(0.9, 0.5);
  EXPECT_TRUE(Logged(4, "routing the initialization discharges (1 times).", true));
  EXPECT_TRUE(Logged(4, "checking connection of internal inflows and abstractions", true));
  // The passes write no statistics row.
  routing->FlushBuffers();
  EXPECT_TRUE(Rows().empty());
  storageReadCode = 2;  // the state is read: no passes
  passes(5.7, 2.2);
  EXPECT_EQ(CountOf(Log(), "routing the initialization discharges"), 2);
}

TEST_F(RoutingStepTest, AnInternalInflowNeedsAnAbstraction) {
  Control("TG 1 (AE=10, AErel=1)\n ZL 1 (mode=intern " + kChannel.substr(1) + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(CodeOf([this] { Wire({.1, .1, .1, .1, .1, .1}); }), 302);
  EXPECT_TRUE(Logged(0, "\n ---> Error in connecting internal abstractions with internal inflows:\nin routing "
                        "description 1 for TG 1:\nInternal Inflow ZL 1 has no conenction to an internal abstraction.\n"
                        "this is not allowed\n", true));
}

TEST_F(RoutingStepTest, FitSumsBeginAfterTheOffsetAndSkipWhatCannotBeCompared) {
  // TG 1 alone (6 km2); observed 1 + h/10 m3/s, 0 at 3 h; no runoff at 4 h.
  Observed(30, [](int h) { return std::to_string(h == 3 ? 0.0 : 1 + h / 10.0) + " 9"; });
  offset = 2;
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.4, 0, 0, 0, 0, 0});
  for (int h = 0; h < 6; ++h) {
    SetRunoff({h == 4 ? 0.0 : .4});
    Step();
  }
  const fitsumrecord& lin = routing->fitSumsLin[10][1];
  const fitsumrecord& log = routing->fitSumsLog[10][1];
  // Steps 3..6 count (2..5 h); 3 h has no observation, 4 h no runoff for the logarithm.
  EXPECT_EQ(lin.pairs, 3);
  EXPECT_EQ(log.pairs, 2);
  const double s = .4 * 6 * kToRate;
  EXPECT_NEAR(lin.sumDifference, (s - 1.2) + (0 - 1.4) + (s - 1.5), 1e-9);
  EXPECT_NEAR(log.sumObserved, std::log(1.2) + std::log(1.5), 1e-9);
  // A shift sees the observation of its own row.
  EXPECT_NEAR(routing->fitSumsLin[11][1].sumObserved, 1.4 + 1.5 + 1.6, 1e-9);
  EXPECT_EQ(routing->fitSumsLin[10][2].pairs, 0);  // no column: no sums
  routing->FlushBuffers();
  routing->DeleteModule();
  const std::string stats = ReadFile(dir / "qstat.txt");
  for (const char* block : {"LIN. R-SQUARE\t0", "LOG. R-SQUARE\t0", "COEFF.VAR.LIN\t0", "COEFF.VAR.LOG\t0",
                            "lin. R-square\t-10", "coeff.var.log\t10"})
    EXPECT_NE(stats.find(block), std::string::npos) << block;
}

TEST_F(RoutingStepTest, WithoutObservedFileNothingIsComparedOrLogged) {
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.4, 0, 0, 0, 0, 0});
  const std::size_t logged = Log().size();
  for (int k = 0; k < 3; ++k) Step();
  EXPECT_EQ(routing->fitSumsLin[10][1].pairs, 0);
  routing->FlushBuffers();
  routing->DeleteModule();
  EXPECT_EQ(ReadFile(dir / "qstat.txt").find("R-SQUARE"), std::string::npos);
  EXPECT_EQ(Log().find("level=\"3\"", logged), std::string::npos);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(RoutingStepTest, AfterTheObservedDataEndTheWindowFillsWithZeros) {
  Observed(15, [](int h) { return std::to_string(1 + h) + " 1"; });
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.4, 0, 0, 0, 0, 0});
  for (int k = 0; k < 16; ++k) Step();
  EXPECT_EQ(CountOf(Log(), "end of discharge file reached!"), 10);
  EXPECT_EQ(CountOf(Log(), "h not found (end of discharge file at 1.1.2000, 14h)"), 3);
  EXPECT_TRUE(Logged(3, "observed runoff: actual date 1.1.2000 15h not found (end of discharge file at 1.1.2000, 14h)",
                     true));
  for (int j = 18; j <= 20; ++j) EXPECT_EQ(routing->observedWindow[j][1], 0) << j;
  EXPECT_EQ(routing->observedWindow[17][1], 15);  // the last row, read while the data ended
}

TEST_F(RoutingStepTest, TheObservedValueOfAStepIsThatOfItsOwnRow) {
  Observed(30, [](int h) { return std::to_string(10.0 + h) + " 1"; });
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.4, 0, 0, 0, 0, 0});
  const stattableentry& observed = statTable[static_cast<std::size_t>(routing->statisticsEntry) + 1];
  ASSERT_EQ(*observed.name, "observed Runoff");
  for (int h = 0; h < 3; ++h) {
    Step();
    EXPECT_EQ(observed.values[1], 10.0 + h);
    EXPECT_EQ(observed.values[2], 0);  // subbasin 2 has no column
  }
  EXPECT_EQ(Log().find("WARNING"), std::string::npos);
}

TEST_F(RoutingStepTest, ObservedRowsOfAnotherDateAreReportedOnce) {
  // The file skips 3 h: from then on its rows lag behind the steps.
  Observed(40, [](int h) { return std::to_string(1.0 + h) + " 1"; });
  std::string text = ReadFile(dir / "observed.txt");
  text.erase(text.find("2000 1 1 3 "), text.find("2000 1 1 4 ") - text.find("2000 1 1 3 "));
  WriteFile("observed.txt", text);
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.4, 0, 0, 0, 0, 0});
  for (int k = 0; k < 6; ++k) Step();
  EXPECT_TRUE(Logged(2, "the observed discharge of 1.1.2000 4h in observed.txt is compared with the step of "
                        "1.1.2000 3h"));
  EXPECT_EQ(CountOf(Log(), "is compared with the step of"), 1);
}

TEST_F(RoutingStepTest, ChannelsStartingFromObservedDischargeTakeItInM3PerSecond) {
  // Switch 2: the channel of subbasin 2 carries its observed 0.2 m3/s.
  Observed(200, [](int) { return std::string("9 0.2"); });
  Control("TG 1 (AE=10, AErel=1)\n OL 2 " + kChannel + "\n", "1\n2 2\n", 1, "1 1000 3 2", 2);
  ASSERT_EQ(Make(), 0) << Log();
  ASSERT_EQ(routing->initFromObserved, 1);
  Wire({.1, .7, 0, 0, 0, 0});
  for (int k = 0; k < 150; ++k) Step();
  const double ownRate = .6 * .1 * 10 * kToRate;
  EXPECT_NEAR(Outflow(1) * routing->rateFactor[1], ownRate + .2, 1e-6);
}

TEST_F(RoutingStepTest, TheRiverTableTakesTheFlowsAndGivesItsLosses) {
  river.assign(7, rivertableentry{});
  Control("TG 1 (AE=10, AErel=1)\n OL 2 " + kChannel + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  Wire({.1, .1, 0, 0, 0, 0});
  EXPECT_EQ(river[2].channel_index, 1);
  EXPECT_EQ(river[2].routing_index, 1);
  EXPECT_EQ(river[2].catchment_area, 4);
  for (int k = 0; k < 200; ++k) {
    river[2].withdrawal = 0.05;  // m3/s from the channel of subbasin 2
    river[2].reserved = 1;
    Step();
  }
  const routingclass& sub = *routing->routings[1];
  EXPECT_EQ(river[2].withdrawal, 0);
  EXPECT_EQ(river[2].reserved, 0);
  EXPECT_EQ(river[2].flow_mm[0], .1);
  EXPECT_NEAR(river[2].flowm3s, .1 * 4 * kToRate, 1e-12);
  EXPECT_EQ(river[2].speed, sub.wqtab[1].v[routing->routings[1]->GetTableRow(1, .1)]);
  // The loss left the channel: 0.05 m3/s less at the outlet.
  EXPECT_NEAR(Outflow(1) * routing->rateFactor[1], .1 * 10 * kToRate - .05, 1e-6);
}

TEST_F(RoutingStepTest, AChannelTakenUnroutedPassesItsInputAtOnce) {
  // The flag of the subbasin of code 7 (index 6) is found by its code.
  Control("TG 1 (AE=10, AErel=1)\n OL 7 " + kChannel + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  routing->subbasinFlags[7] = 1;
  routing->subbasinFlags[6] = 0;
  Wire({.1, 0, 0, 0, 0, .1});
  SetRunoff({.1, 0, 0, 0, 0, .5});
  Step();
  const double share = routing->routings[1]->channelShare[1];
  EXPECT_NEAR(Outflow(1), (1 - share) * .1 + share * .5, 1e-12);
}

TEST_F(RoutingStepTest, DelaysRisingWithTheDischargeStayInTheirSubChannels) {
  // Slow, wide flood plains: the travel time grows above the banks, so the
  // largest delay is that of a large discharge.
  Control("TG 1 (AE=10, AErel=1)\n OL 2 (kh=1, kv=1, Bm=1, Bv=300, Tm=0.2, Mm=40, Mv=1, I=0.001, L=30000, "
          "AE=4)\n", "0\n", 1, "1 5000 30 3");
  ASSERT_EQ(Make(), 0) << Log();
  const routing::wqtable& w = routing->routings[1]->wqtab[1];
  ASSERT_GT(w.maxDelta, w.delta[1]);
  Wire({.1, .1, 0, 0, 0, 0});
  SetRunoff({.1, 10, 0, 0, 0, 0});
  for (int k = 0; k < 400; ++k) Step();
  EXPECT_NEAR(Outflow(1), .6 * .1 + .4 * 10, 1e-6);
}

}  // namespace
