// Reservoirs and lakes of the routing: the rule grammar and look-ups, the
// calendar of the rules, the sub-steps of the outflow and of a hydraulic
// connection, the lake's level/volume table, the reservoir entry, the lake
// set-up checks, the step balance and the buffered reservoir table.
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include "app/cfile.h"
#include "config/tracer.h"
#include "routing/lakegeometry.h"
#include "routing/rules.h"
#include "routing/spclass.h"
#include "test_routing_support.h"
#include "test_teilmod_support.h"

namespace test_routing_reservoir {

using submodeltest::ReadFile;

// Feeds the text to the parser line by line, as a file would. getline strips the line end, so it
// is put back: the parser gets "\n" after the last line too, even where the text has none.
// Returning false tells it that the section has ended.
routing::ruleparse Parse(const std::string& text, bool connectionAllowed = true) {
  std::istringstream in(text);
  return routing::ParseRuleSection(
      [&in](std::string& line) {
        if (!std::getline(in, line)) return false;
        line += "\n";
        return true;
      },
      connectionAllowed);
}

// ------------------------------------------------------------ rule grammar

TEST(ReservoirRules, CountLinesGiveTablesAndTheirFirstDays) {
  // A count line with a single number stands for one table valid from day 1. Rows, tables and days
  // count from 1, and -1 marks a keyword that the section does not set.
  const routing::ruleparse one = Parse("5\n0 0\n1 1\n2 2\n3 3\n4 4\n\n");
  ASSERT_EQ(one.error, routing::RuleError::None);
  EXPECT_EQ(one.tables.nRows, 5);
  EXPECT_EQ(one.tables.nTables, 1);
  EXPECT_EQ(one.tables.startDay[1], 1);
  EXPECT_EQ(one.tables.targetCap[1], -1);
  EXPECT_EQ(one.tables.weekDays[1], -1);
  EXPECT_EQ(Parse("2 77\n0 0\n1 1\n").tables.startDay[1], 1);  // N and one number: one table from day 1

  // Two start days, 1 and 181, make two tables, so a row holds the index and two values. The
  // unknown line is skipped without an error. The bracketed header ends the section: the TargetCap
  // after it must not replace 5 and 7.
  const routing::ruleparse two = Parse(
      "3 1 181\n0 0 0\n100 1 2\n200 3 6\nTargetCap = 5 7\nWeekDays = 12345 67\nstart_hour = 6 0\n"
      "stop_hour = 18 24\nTableIndex = Flow\nanything else\n[next_section]\nTargetCap = 1 1\n");
  ASSERT_EQ(two.error, routing::RuleError::None);
  const routing::ruletables& r = two.tables;
  EXPECT_EQ(r.nTables, 2);
  EXPECT_EQ(r.startDay[2], 181);
  EXPECT_EQ(r.table[2][3], 6);
  EXPECT_EQ(r.targetCap[2], 7);
  EXPECT_EQ(r.weekDays[1], 12345);
  EXPECT_EQ(r.stopHour[2], 24);
  EXPECT_TRUE(r.flowIndexed);
  // Flow-indexed slopes are the inverse: index change per volume change.
  EXPECT_DOUBLE_EQ(r.slope[1][1], 100.0 / 1);
  // Rows 2 and 3 of table 2: the index rises from 100 to 200 while the volume rises from 2 to 6,
  // so 100 / 4 = 25. The last row has no successor to rise to, and its slope stays 0.
  EXPECT_DOUBLE_EQ(r.slope[2][2], 100.0 / 4);
  EXPECT_EQ(r.slope[2][3], 0);
}

// Every way a section can fail has its own error value, and the near misses that must still pass
// stand beside them.
TEST(ReservoirRules, SectionsThatCannotBeReadFully) {
  struct Case {
    std::string text;
    bool connectionAllowed;
    routing::RuleError error;
  };
  // A count of 0 stands for a section without tables, which is valid if a hydraulic connection
  // follows. Where connections are not allowed, the same text therefore ends as NoTables. A
  // keyword needs one whole number per table: a single TargetCap for two tables fails, and so does
  // an hour of 6.5.
  const Case cases[] = {
      {"5 tables\n", true, routing::RuleError::CountLine},
      {"2.5\n", true, routing::RuleError::CountLine},
      {"", true, routing::RuleError::CountLine},
      {"0\n1 2\n", true, routing::RuleError::NoTables},
      {"0\nHydraulicConnection { TargetReservoir = 2; }\n", false, routing::RuleError::NoTables},
      {"2\n0 0\n", true, routing::RuleError::TableLine},
      {"2 1 100\n0 0 0\n1 1\n", true, routing::RuleError::TableLine},
      {"2 1 100\n0 0 0\n1 1 1\nTargetCap = 5\n", true, routing::RuleError::KeywordValues},
      {"1\n0 0\nstart_hour = 6.5\n", true, routing::RuleError::KeywordValues},
      {"0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5;\n}\n", true,
       routing::RuleError::ConnectionValues},
      // The look-ups search the index column, and in the flow-indexed form the volumes: neither may descend.
      {"3\n0 0\n100 9\n50 1\n", true, routing::RuleError::Descending},
      {"3\n0 0\n100 9\n50 1\n", false, routing::RuleError::Descending},
      {"3 1 100\n0 0 0\n50 1 2\n100 0.5 1\n", true, routing::RuleError::None},  // outflows may fall
      {"3\n0 0\n1 500\n2 400\nTableIndex = Flow\n", true, routing::RuleError::Descending},
      {"3\n0 0\n1 400\n1 400\nTableIndex = Flow\n", true, routing::RuleError::None},  // a repeated row
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.connectionAllowed).error, c.error) << c.text;
  // The message names the table, the keyword that makes the order matter, the row as it was
  // written and the value before it, so that the user can find the line in the control file.
  EXPECT_EQ(routing::RuleErrorText(Parse("3\n0 0\n1 500\n2 400\nTableIndex = Flow\n")),
            "the volumes of table 1 (TableIndex = Flow) must not descend: row 3 (\"2 400\") lies below row 2 (500)");
  // A row count far beyond the section is read row by row up to its end and
  // named with the line that ends it.
  const std::pair<const char*, const char*> counts[] = {
      {"300000\n0 0\n1 1\n[next]\n",
       "the count line \"300000\" announces 300000 table rows, but the line \"[next]\" after 2 of them is no "
       "table row (the index and one value per table)"},
      {"3 1 100\n0 0 0\n1 1 1\n\n",
       "the count line \"3 1 100\" announces 3 table rows, but the section ends after 2 of them"},
  };
  // The announced count must not be taken at its word: with 300000 announced and two present,
  // reading stops at the line that is no row. A blank line counts as the end of the section,
  // whereas another line is quoted in the message.
  for (const auto& [text, message] : counts) {
    const routing::ruleparse p = Parse(text);
    EXPECT_EQ(p.error, routing::RuleError::TableLine) << text;
    EXPECT_EQ(routing::RuleErrorText(p), message);
  }
}

TEST(ReservoirRules, AHydraulicConnectionReadsItsKeysInAnyOrderOverSeveralLines) {
  // The keys come in another order than the fields, and one pair ends at the line end without a
  // semicolon. The block closes at the brace, not at the end of a line.
  const routing::ruleparse p = Parse(
      "0\nHydraulicConnection {\n RoughnessCoeff = 30; ChannelLength = 120\n ChannelBottom = 402.5;\n"
      " TargetReservoir = 2.7; ChannelWidth = 5; }\nafter\n");
  ASSERT_EQ(p.error, routing::RuleError::None);
  EXPECT_TRUE(p.connection);
  // The number of the target is cut to a whole one, 2.7 to 2, and not rounded to 3.
  EXPECT_EQ(p.channel.targetReservoir, 2);
  EXPECT_EQ(p.channel.channelWidth, 5);
  EXPECT_EQ(p.channel.channelBottom, 402.5);
  EXPECT_EQ(p.channel.channelLength, 120);
  EXPECT_EQ(p.channel.roughnessCoeff, 30);
  // The kept text is what error messages quote, so it must stop at the closing brace and not take
  // in the lines that follow.
  EXPECT_EQ(p.connectionText.find("after"), std::string::npos);
}

// ------------------------------------------------------------ calendar and choice

TEST(ReservoirRules, DayOfYearWeekdayAndTheTablesOfADay) {
  // 31 + 28 + 31 + 1 = 91. The next two dates test the century rule: 2000 is divisible by 400 and
  // has a 29 February (31 + 29 + 1 = 61), 1900 is not (31 + 28 + 1 = 60).
  EXPECT_EQ(routing::DayOfYear(2001, 4, 1), 91);
  EXPECT_EQ(routing::DayOfYear(2000, 3, 1), 61);  // a leap year
  EXPECT_EQ(routing::DayOfYear(1900, 3, 1), 60);  // no leap year
  // Monday 1 January 2001: hour 0 belongs to the Sunday before.
  EXPECT_EQ(routing::Weekday(2001, 1, 1, 1), 1);
  // Hours name the end of an interval, so hour 0 closes the day before. Monday is 1 and Sunday 7.
  // The dates below include a leap day and one before 1970, where a count of days from that year
  // turns negative.
  EXPECT_EQ(routing::Weekday(2001, 1, 1, 0), 7);
  EXPECT_EQ(routing::Weekday(2000, 2, 29, 12), 2);
  EXPECT_EQ(routing::Weekday(2024, 3, 2, 12), 6);
  EXPECT_EQ(routing::Weekday(1969, 12, 31, 12), 3);

  const routing::ruletables r = Parse("1 1 181\n0 0 0\n").tables;
  // Between two start days the tables are mixed: g is the later one and w its weight. Day 91 lies
  // (91 - 1) / (181 - 1) = 0.5 of the way from table 1 to table 2.
  const routing::tablechoice april = routing::ChooseTables(r, routing::DayOfYear(2001, 4, 1));
  EXPECT_EQ(april.g, 2);
  EXPECT_TRUE(april.paired);
  EXPECT_DOUBLE_EQ(april.w, 0.5);
  // On day 1 the first table holds alone, so there is no pair to weight.
  EXPECT_FALSE(routing::ChooseTables(r, 1).paired);
  // (361 - 1) / (181 - 1) = 2: the weight is not held at 1 after day 181, so the change from table
  // 1 to table 2 goes on at the same pace.
  const routing::tablechoice late = routing::ChooseTables(r, 361);
  EXPECT_EQ(late.g, 2);
  EXPECT_DOUBLE_EQ(late.w, 2);  // past the last table the pair extrapolates
}

TEST(ReservoirRules, WeekdaysAndHoursSwitchATable) {
  // The digits of WeekDays are the days on which a table works, here Monday to Friday for table 1.
  // Table 2 has -1 throughout and so no limits of its own.
  const routing::ruletables r = Parse("1 1 100\n0 0 0\nWeekDays = 12345 -1\nstart_hour = 6 -1\nstop_hour = 18 -1\n").tables;
  // Monday 8 January 2001 at 6, 12 and 18 h; 5 and 19 h; Saturday 13 January.
  const auto active = [&](int day, int hour) {
    return routing::ReservoirTableActive(r, 1, 1, routing::Weekday(2001, 1, day, hour), hour);
  };
  // Both ends of the span belong to it: 6 h and 18 h are active, 5 h and 19 h are not. The 12th is
  // a Friday, the last of the listed days.
  EXPECT_TRUE(active(8, 6));
  EXPECT_TRUE(active(8, 18));
  EXPECT_TRUE(active(12, 12));
  EXPECT_FALSE(active(8, 5));
  EXPECT_FALSE(active(8, 19));
  EXPECT_FALSE(active(13, 12));
  EXPECT_TRUE(routing::ReservoirTableActive(r, 2, 1, 6, 3));   // no WeekDays: always
  // A 0 in the third argument marks the initial routing, which switches off even a table without
  // limits.
  EXPECT_FALSE(routing::ReservoirTableActive(r, 2, 0, 6, 3));  // the initial routing
}

// ------------------------------------------------------------ look-ups

TEST(ReservoirRules, OutflowByVolumeWithinAndAboveTheTable) {
  // The slopes are 1 / 1000 up to 2000 m3 and 4 / 2000 from there, so 1500 m3 gives 0.5 and 3000
  // m3 gives 1 + 1000 * 0.002 = 3. The tables are not const because the cap is set further down.
  routing::ruletables r = Parse("3\n1000 0\n2000 1\n4000 5\n").tables;
  // A choice left at its defaults means table 1 alone, without a partner to weight it with.
  const routing::tablechoice one;
  const double inf = 1e300;
  struct Case {
    double t;
    bool active, lake;
    double spill, expected;
  };
  // Inflow 9 m3/s.
  const Case cases[] = {
      {500, true, false, inf, 0},     // below the first index
      {1000, true, false, inf, 0},    // at the first index
      {1500, true, false, inf, 0.5},
      {3000, true, false, inf, 3},
      {3000, false, false, inf, 0},   // an inactive table
      {5000, true, false, inf, 9},    // above the table without lakes: the inflow
      {5000, false, false, inf, 9},
      {5000, true, true, inf, 7},     // a lake below its spill level: the table extrapolated (5 + 2)
      {5000, false, true, inf, 7},
      {4500, true, true, 4400, 9},    // above the spill volume: at least the inflow
  };
  // The spill volume matters just for lakes. At 4500 m3 the table would extrapolate to 5 + 500 *
  // 0.002 = 6, but the lake is above its spill volume of 4400, so the inflow of 9 passes as the
  // larger value.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(r, one, c.active, c.lake, c.spill, c.t, 9), c.expected) << c.t;
  // TargetCap limits the outflow, above the table too.
  r.targetCap[1] = 2;
  // The inflow of 9 that passes above the table is cut to the cap of 2. A rate of 0.5 is below the
  // cap and stays as it is: the cap is a limit, not a target that raises the outflow.
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(r, one, true, false, inf, 5000, 9), 2);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(r, one, true, false, inf, 1500, 9), 0.5);

  // Volumes over outflows.
  routing::ruletables f = Parse("3\n0 1000\n1 2000\n5 4000\nTableIndex = Flow\n").tables;
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(f, one, true, false, inf, 1000, 9), 0);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(f, one, true, false, inf, 3000, 9), 3);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(f, one, true, false, inf, 4500, 9), 9);
  // Here the two forms differ: for a lake above the last volume this one stays at the last outflow
  // of 5, where the volume-indexed form would extrapolate to 6.
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(f, one, true, true, inf, 4500, 9), 5);
}

TEST(ReservoirRules, TwoTablesOfADayAreWeighted) {
  const routing::ruletables r = Parse("2 1 181\n0 0 0\n1000 2 4\n").tables;
  // At 500 m3 table 1 gives 1 and table 2 gives 2. Day 91 is halfway between their start days, so
  // the outflow is 1 + 0.5 * (2 - 1) = 1.5.
  const routing::tablechoice april = routing::ChooseTables(r, 91);
  EXPECT_DOUBLE_EQ(routing::ReservoirRuleRate(r, april, true, false, 1e300, 500, 0), 1.5);
}

TEST(ReservoirRules, ASubStepNeverReleasesMoreThanItHolds) {
  // V starts at an impossible value to show that the call sets it and does not read it. The volume
  // before the sub-step is the second argument.
  double V = -1;
  EXPECT_DOUBLE_EQ(routing::ReleaseSubStep(2, 1000, 60, V), 2);
  EXPECT_DOUBLE_EQ(V, 880);
  // 10 m3/s for 60 s would take 600 m3 of the 300 held. The rate returned is the one really
  // released, 300 / 60 = 5, which keeps rate and volume in balance.
  EXPECT_DOUBLE_EQ(routing::ReleaseSubStep(10, 300, 60, V), 5);
  EXPECT_EQ(V, 0);
  EXPECT_EQ(routing::ReleaseSubStep(-3, 300, 60, V), 0);  // no negative outflow
  EXPECT_EQ(V, 300);
}

// The sign of the exchange is seen from the own reservoir: positive flows out, negative flows in.
// V and W are both changed in place and have to stay consistent with the rate returned.
TEST(ReservoirRules, AHydraulicConnectionFlowsDownTheLevelDifference) {
  // Target reservoir 2, a channel 5 m wide with its bottom at 400 m, 100 m long, with roughness
  // coefficient 30. The calls below then take the other level, the own area, the inflow, the
  // seconds, and the own volume and level.
  const routing::hydraulicconnection h{2, 5, 400, 100, 30};
  double V = 1e5, W = 401;
  EXPECT_EQ(routing::HydraulicSubStep(h, 401, 1e4, 0, 60, V, W), 0);  // equal levels
  EXPECT_EQ(V, 1e5);
  W = 401;
  const double in = routing::HydraulicSubStep(h, 401.5, 1e4, 0, 60, V, W);
  EXPECT_LT(in, 0);  // the own level is lower: water flows in
  // A negative rate raises the volume, and the level rises by the same water spread over the area
  // of 1e4 m2. Checking both catches an update of just one of them.
  EXPECT_NEAR(V, 1e5 - in * 60, 1e-6);
  EXPECT_NEAR(W, 401 - in * 60 / 1e4, 1e-12);
  // Manning in the rectangular channel: h = 1 m, R = 5/7 m, S = 0.01.
  W = 401;
  V = 1e5;
  const double out = routing::HydraulicSubStep(h, 400, 1e4, 0, 60, V, W);
  // R is area over wetted perimeter, 5 * 1 / (5 + 2 * 1), and the slope is 1 m over 100 m, whose
  // root is the 0.1. The flow is the coefficient times the cross-section of 5 m2 times R^(2/3)
  // times 0.1.
  EXPECT_NEAR(out, 30 * 5 * std::pow(5.0 / 7, 2.0 / 3) * 0.1, 1e-9);
  // The level stops at the channel bottom; a lake without area exchanges nothing.
  W = 400.001;
  V = 1e5;
  const double last = routing::HydraulicSubStep(h, 300, 10, 0, 60, V, W);
  EXPECT_DOUBLE_EQ(W, 400);
  // Above the channel bottom stand 0.001 m over 10 m2, which is 0.01 m3, and no more than that can
  // leave in the 60 s, however far down the other level lies.
  EXPECT_NEAR(last, 10 * 0.001 / 60, 1e-12);
  V = 10;
  W = 401;
  EXPECT_EQ(routing::HydraulicSubStep(h, 300, 0, 2, 60, V, W), 0);
  // The inflow is still booked when nothing is exchanged: 10 + 2 * 60 = 130. The level stays,
  // since without an area there is nothing to spread the water over.
  EXPECT_EQ(V, 130);
  EXPECT_EQ(W, 401);
}

// ------------------------------------------------------------ lake geometry

TEST(LakeGeometry, TheBandsOfTheTable) {
  struct Case {
    double range;
    int fine, medium, coarse;
  };
  // The steps are 0.01 m for the first 4 m below the top, 0.02 m for the next 10 m and 0.05 m
  // below that. A range of 20 m gives 400 + 500 + 6 / 0.05 = 120 steps. Even a range of 0 keeps
  // one step, so a table has at least two rows.
  const Case cases[] = {{2.345, 234, 0, 0}, {20, 400, 500, 120}, {5, 400, 50, 0}, {0.005, 1, 0, 0}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    const routing::levelbands b = routing::LevelTableBands(c.range);
    EXPECT_EQ(b.fine, c.fine) << c.range;
    EXPECT_EQ(b.medium, c.medium) << c.range;
    EXPECT_EQ(b.coarse, c.coarse) << c.range;
  }
  // One row more than there are steps, because both ends of the range have a row.
  EXPECT_EQ(routing::LevelTableBands(2.345).Rows(), 235);
  EXPECT_EQ(routing::LevelTableBands(20).Rows(), 1021);
}

// Compares the table with the plain definition of the volume, computed cell by cell for each
// level.
TEST(LakeGeometry, VolumesEqualTheSumOverTheCellsBelowEachLevel) {
  // The fixed seed repeats the same cells in each run. The heights span almost 20 m and the top
  // lies above them, so the table reaches into all three bands of steps.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> height(400, 420);
  std::vector<double> e(300);
  for (double& v : e) v = height(random);
  const double bottom = *std::min_element(e.begin(), e.end());
  std::vector<double> levels, volumes;
  routing::BuildLevelVolumeTable(e, 421.5, bottom, 100, levels, volumes);
  ASSERT_EQ(levels.size(), static_cast<std::size_t>(routing::LevelTableBands(421.5 - bottom).Rows()));
  EXPECT_EQ(levels.front(), 421.5);
  EXPECT_DOUBLE_EQ(levels[400], 417.5);  // the first row of 0.02 m
  EXPECT_DOUBLE_EQ(levels[900], 407.5);  // the first row of 0.05 m
  // The last row is the bottom itself and not the last multiple of a step, so that volume 0
  // belongs exactly to the deepest cell.
  EXPECT_EQ(levels.back(), bottom);
  EXPECT_EQ(volumes.back(), 0);
  // The last row is left out because it has no successor to compare with. Both columns must fall
  // strictly: the table is searched by level and by volume, and two equal rows would leave an
  // interval without a slope.
  for (std::size_t r = 0; r + 1 < levels.size(); ++r) {
    double naive = 0;
    for (double v : e)
      if (v < levels[r]) naive += 100 * (levels[r] - v);
    EXPECT_NEAR(volumes[r], naive, 1e-9 * std::max(naive, 1.0)) << r;
    EXPECT_GT(levels[r], levels[r + 1]);
    EXPECT_GT(volumes[r], volumes[r + 1]);
  }
}

// The first column is the one searched, the second the one returned, so swapping them turns a
// level look-up into a volume look-up.
TEST(LakeGeometry, LevelsAndVolumesInterpolateAndExtrapolate) {
  const std::vector<double> levels{3, 2, 1, 0}, volumes{60, 30, 10, 0};
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(volumes, levels, 0), 0);      // the bottom
  // 20 lies halfway between the volumes 30 and 10, whose levels are 2 and 1. In the same way 45
  // lies halfway between 60 and 30, and 90 continues the first interval by its whole width: 3 + 30
  // / 30 = 4.
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(volumes, levels, 20), 1.5);
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(volumes, levels, 45), 2.5);
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(volumes, levels, 90), 4);     // above: the first interval
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(levels, volumes, 4), 90);
  EXPECT_DOUBLE_EQ(routing::InterpolateDescending(levels, volumes, -1), -10);   // below: the last interval
  // A table of two equal rows gives its lower row.
  const std::vector<double> flat{5, 5}, zero{0, 0};
  // The interval has no width, so a slope taken from it would be a division by 0.
  EXPECT_EQ(routing::InterpolateDescending(zero, flat, 3), 5);
}

// ------------------------------------------------------------ the reservoir object

class ReservoirTest : public submodeltest::SubModelTest {
 protected:
  void SetUp() override {
    SubModelTest::SetUp();
    // Output files are named relative to the working directory, so the test moves into its own
    // folder. The directory belongs to the whole process and must be put back in TearDown, before
    // the base class has its turn.
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Subbasin 1 in columns 1-2, subbasin 2 in column 3 of a 3 x 2 raster of 100 m.
    domain.zoneIndex = {0, 1, 2};
    domain.maxZoneCode = 2;
    domain.zoneCount = 2;
    for (int r = 1; r <= 2; ++r) zoneGrid[r][3] = 2;
    // Tracers count from 1 to 9; element 0 is a placeholder that keeps the index equal to the
    // tracer's number.
    tracers.resize(10);
    for (int k = 1; k <= 9; ++k) tracers[k].name = "t" + std::to_string(k) + "_";
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    SubModelTest::TearDown();
  }

  // The set-up holds raw pointers into the fixture's members, so these must neither be resized nor
  // destroyed while a reservoir still uses them.
  reservoirsetup ReservoirSetup(int lakeModelOn, int nTracers = 0) {
    reservoirsetup s;
    s.diag = diag.get();
    s.tracers = tracers.data();
    s.nTracers = nTracers;
    s.subbasinCode = 1;
    s.gridTable = table.data();
    s.domain = &domain;
    s.zones = {nullptr, domain.zoneIndex.data(), 2, 2};
    s.lakeModelOn = lakeModelOn;
    return s;
  }
  // A reservoir of code 1 from its entry text.
  void Make(SP_class& sp, const reservoirsetup& s, const std::string& entry) {
    // The parameters come first, since reading the entry depends on them. Position 4 is just
    // behind the code in "SP 1 ", where the stream stands once a caller has read the code.
    sp.SetParameters(s);
    std::istringstream stream("SP 1 " + entry);
    stream.seekg(4);
    sp.ReadEntry(1, stream);
  }
  // Set-up errors are thrown as int codes. The helper turns them into return values, with 0 for
  // success, so that a test can compare them directly.
  int EntryCode(const std::string& entry) {
    SP_class sp;
    try {
      Make(sp, ReservoirSetup(0), entry);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // Lake grids: codes, elevations (m) and maximum ponding (mm) per cell, row by row.
  void LakeGrids(SP_class& sp, const std::vector<double>& codes, const std::vector<double>& elevation,
                 const std::vector<double>& maxPonding) {
    double** g[] = {AddGrid(2, "lake_codes", "l"), AddGrid(3, "[elevation_model]", "e"),
                    AddGrid(4, "max_ponding_storage", "m"), AddGrid(5, "ponding_storage", "p"),
                    AddGrid(6, "real_transpiration0", "t"), AddGrid(7, "PrecOnLakes", "P")};
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        // Turns the 1-based row and column into the position in the flat list: row 2, column 1 is
        // element 3.
        const auto i = static_cast<std::size_t>((r - 1) * 3 + c - 1);
        g[0][r][c] = codes[i];
        g[1][r][c] = elevation[i];
        g[2][r][c] = maxPonding[i];
      }
    sp.lake.lakeCodes = g[0];
    sp.lake.elevation = g[1];
    sp.lake.maxPonding = g[2];
    sp.lake.ponding = g[3];
    sp.lake.realTranspiration = g[4];
    sp.lake.precipitationOnLakes = g[5];
    sp.lake.zones = zoneGrid.data();
  }
  int LakeCode(SP_class& sp) {
    try {
      sp.InitLake();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::string RulesFile(const std::string& section) {
    const auto path = dir / "rules.ini";
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before anyone opens it for reading.
    std::ofstream(path) << section;
    return path.string();
  }
  int ReadRules(SP_class& sp, const std::string& section) {
    CFile file(RulesFile(section).c_str(), "r");
    try {
      sp.ReadRules(file);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  std::filesystem::path previous;
  std::vector<tracerentry> tracers;
};

// The smallest complete entry. C0 needs nine numbers however many tracers are in use.
constexpr const char* kEntry = "(file = sp1.txt, V0 = 5000, C0 = 1 2 3 4 5 6 7 8 9)";

TEST_F(ReservoirTest, TheEntryNeedsItsTableVolumeAndConcentrations) {
  SP_class sp;
  Make(sp, ReservoirSetup(0, 2), kEntry);
  EXPECT_EQ(sp.outputFileName, "sp1.txt");
  // Element 0 of the storage is the volume, element k the concentration of tracer k.
  EXPECT_EQ(sp.storage[0], 5000);
  EXPECT_EQ(sp.storage[2], 2);
  EXPECT_EQ(sp.dTmin, 60);
  // The buffer has 2097152 bytes and a row 37 columns of 8 bytes: 35 fixed ones and one for each
  // of the two tracers.
  EXPECT_EQ(sp.output.BufferRows(), 2097152 / (37 * 8));

  SP_class timed;
  // Commas between the values may be left out. The entry ends at its own closing parenthesis, so
  // the dTmin = 9 of the next reservoir must not reach this one.
  Make(timed, ReservoirSetup(0), "(file = a V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 700) SP 2 (file = b V0 = 2 dTmin = 9)");
  EXPECT_EQ(timed.dTmin, 700);

  struct Case {
    std::string entry, message;
  };
  const Case cases[] = {
      {"(V0 = 1, C0 = 0 0 0 0 0 0 0 0 0)", "for reservoir 1: no \"file =\" found!"},
      {"(file = a, C0 = 0 0 0 0 0 0 0 0 0)", "for reservoir 1: no \"V0 =\" found!"},
      {"(file = a, V0 = 1)", "for reservoir 1: no \"C0 =\" found!"},
      {"(file = a, V0 = 1, C0 = 0 0 0 0 0 0 0 0)", "for reservoir 1: \"C0 =\" needs nine numbers"},
      {"(file = a, V0 = 1) SP 2 (C0 = 0 0 0 0 0 0 0 0 0)", "for reservoir 1: no \"C0 =\" found!"},
      {"(file = a, V0 = x, C0 = 0 0 0 0 0 0 0 0 0)", "for reservoir 1: no number after \"V0 =\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryCode(c.entry), 35) << c.entry;
    EXPECT_TRUE(Logged(0, c.message)) << c.entry;
  }
}

TEST_F(ReservoirTest, ALakeNeedsOneCrestInsideItsSubbasin) {
  // Crests 402.00 and 402.01 (within 0.01 m); a third cell 0.011 m off.
  SP_class sp;
  Make(sp, ReservoirSetup(1), kEntry);
  // The crest of a cell is its elevation plus its maximum ponding, in mm: 400 + 2.00, 401 + 1.01
  // and 401.5 + 0.50. The table starts at the highest crest, 402.01, and ends at the deepest cell.
  LakeGrids(sp, {1, 1, -9999, 1, -9999, -9999}, {400, 401, 300, 401.5, 300, 300}, {2000, 1010, 0, 500, 0, 0});
  EXPECT_EQ(LakeCode(sp), 0);
  EXPECT_EQ(sp.cells.size(), 3u);
  EXPECT_DOUBLE_EQ(sp.levelTable.front(), 402.01);
  EXPECT_EQ(sp.levelTable.back(), 400);
  EXPECT_EQ(sp.nTableRows, routing::LevelTableBands(sp.levelTable.front() - 400).Rows());
  const std::string file = ReadFile(dir / "W_V_Table_01.dat");
  // Cuts off the text behind the second line end, which leaves the two header lines.
  EXPECT_EQ(file.substr(0, file.find('\n', file.find('\n') + 1) + 1),
            "waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n");
  EXPECT_NE(file.find("\n400\t0\n"), std::string::npos);

  SP_class off;
  Make(off, ReservoirSetup(1), kEntry);
  LakeGrids(off, {1, 1, -9999, 1, -9999, -9999}, {400, 401, 300, 401.5, 300, 300}, {2000, 1011, 0, 500, 0, 0});
  EXPECT_EQ(LakeCode(off), 213);
  EXPECT_TRUE(Logged(0, "\n============== ERROR ====================\nError in initialization for lake 1."));

  SP_class outside;
  Make(outside, ReservoirSetup(1), kEntry);
  // The third cell of the first row lies in column 3 and so in subbasin 2, although its crest fits
  // the other one.
  LakeGrids(outside, {1, -9999, 1, -9999, -9999, -9999}, {400, 300, 400, 300, 300, 300}, {500, 0, 500, 0, 0, 0});
  EXPECT_EQ(LakeCode(outside), 224);
  EXPECT_TRUE(Logged(0, " error in routing description or LAKE grid:\n Lake 1 must be located completely "
                        "within subbasin 1.", true));

  SP_class none;
  Make(none, ReservoirSetup(1), kEntry);
  // The grid has a lake, but with code 2: a reservoir in lake mode without a cell of its own code
  // is an error.
  LakeGrids(none, {2, -9999, -9999, -9999, -9999, -9999}, {400, 300, 300, 300, 300, 300}, {500, 0, 0, 0, 0, 0});
  EXPECT_EQ(LakeCode(none), 35);

  // A lake below sea level: the table starts at 0 m.
  SP_class deep;
  Make(deep, ReservoirSetup(1), kEntry);
  // Both crests are at -2 m, yet the table reaches up to 0.
  LakeGrids(deep, {1, 1, -9999, -9999, -9999, -9999}, {-5, -4, 0, 0, 0, 0}, {3000, 2000, 0, 0, 0, 0});
  EXPECT_EQ(LakeCode(deep), 0);
  EXPECT_EQ(deep.levelTable.front(), 0);
  EXPECT_EQ(deep.levelTable.back(), -5);
}

TEST_F(ReservoirTest, TheLevelOfAVolumeIsAFlatSurfaceOverTheCells) {
  SP_class sp;
  Make(sp, ReservoirSetup(1, 1), kEntry);
  Matrix conc = memory.matrix(1, 2, 0, 3, 0);
  LakeGrids(sp, {1, 1, -9999, 1, -9999, -9999}, {400, 401, 300, 401.5, 300, 300}, {2000, 1000, 0, 500, 0, 0});
  sp.lake.tracers[1] = cellfield{conc.data(), nullptr};
  ASSERT_EQ(LakeCode(sp), 0);
  // 1.2 m above the deepest cell: 0.2 m over the second one, none over the third.
  const double volume = sp.VolumeFromLevel(401.2);
  // A cell covers 100 m x 100 m. The third cell, at 401.5 m, is above the level and adds nothing,
  // which gives 14000 m3.
  EXPECT_NEAR(volume, 1e4 * (1.2 + 0.2), 1e-6);
  EXPECT_NEAR(sp.LevelFromVolume(volume), 401.2, 1e-9);
  EXPECT_EQ(sp.LevelFromVolume(0), 400);
  sp.storage[1] = 3;
  sp.WriteLevelToCells(volume);
  double** ponding = sp.lake.ponding;
  // Ponding is kept in mm, so the 1.2 m and 0.2 m of water become 1200 and 200. The dry cell gets
  // neither water nor a concentration.
  EXPECT_NEAR(ponding[1][1], 1200, 1e-6);
  EXPECT_NEAR(ponding[1][2], 200, 1e-6);
  EXPECT_EQ(ponding[2][1], 0);
  EXPECT_EQ(conc[1][1], 3);
  EXPECT_EQ(conc[2][1], 0);
  std::vector<double> content(2);
  // The way back: the volume is summed over the cells, while the tracer comes back as a
  // concentration and not as a mass, so 3 in each wet cell gives 3.
  sp.LakeContentFromCells(content);
  EXPECT_NEAR(content[0], volume, 1e-6);
  EXPECT_DOUBLE_EQ(content[1], 3);
}

TEST_F(ReservoirTest, RuleSectionsAndTheirErrors) {
  SP_class sp;
  Make(sp, ReservoirSetup(0), kEntry);
  // The name must match as a whole: the section of reservoir 11 begins with the same letters as
  // that of reservoir 1 and must not be taken for it.
  EXPECT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_11]\n1\n0 0\n"), 34);
  EXPECT_TRUE(Logged(0, "section [abstraction_rule_reservoir_1] not found in control file", true));
  EXPECT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_1]\n0\n\n"), 34);
  EXPECT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_1]\n2 rows\n"), 34);
  EXPECT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2 }\n"), 29);
  EXPECT_TRUE(Logged(0, "reading HydraulicConnection parameters for SP 1: some values could not be read\n"
                        "HydraulicConnection { TargetReservoir = 2 }\n", true));
  // Reading succeeds although there is no reservoir 9, because a section is read without knowing
  // the other reservoirs. The target can be checked once they are registered, which is what
  // CheckConnection does.
  ASSERT_EQ(ReadRules(sp, "x\n[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 9; "
                          "ChannelWidth = 5; ChannelBottom = 1; ChannelLength = 9; RoughnessCoeff = 30; }\n"), 0);
  EXPECT_TRUE(sp.hydraulicConnection);
  reservoirstatemap states;
  sp.RegisterState(states);
  int code = 0;
  try {
    sp.CheckConnection(states);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 29);
}

TEST_F(ReservoirTest, SubStepsOfDTminAndAReleaseThatEmptiesTheReservoir) {
  SP_class sp;
  // The step of 3600 s holds five whole sub-steps of 700 s. The first releases 700 m3 and the
  // second the remaining 300, a rate of 300 / 700; the result is the mean over all five.
  Make(sp, ReservoirSetup(0), "(file = a, V0 = 1000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 700)");
  ASSERT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_1]\n2\n0 1\n1e9 1\n"), 0);
  // 1 m3/s for 700 s empties the reservoir in the second of five sub-steps.
  EXPECT_DOUBLE_EQ(sp.ComputeOutflow(nullptr, nullptr, 0, 2001, 1, 0, 60, 8, 12), (1 + 300.0 / 700) / 5);
  EXPECT_EQ(sp.storage[0], 1000);  // read only
  // A sub-step longer than the step of 3600 s fits no whole time into it, and the outflow is 0.
  sp.dTmin = 3601;
  EXPECT_EQ(sp.ComputeOutflow(nullptr, nullptr, 0, 2001, 1, 0, 60, 8, 12), 0);

  // An over-release in the first sub-step leaves the reservoir empty, not
  // below empty: the later sub-steps pass the inflow.
  SP_class over;
  Make(over, ReservoirSetup(0), "(file = b, V0 = 100, C0 = 0 0 0 0 0 0 0 0 0)");
  ASSERT_EQ(ReadRules(over, "[abstraction_rule_reservoir_1]\n2\n0 10\n1e9 10\n"), 0);
  // In total the step gives out the 100 m3 held at the start plus 1 m3/s of inflow over 3600 s. A
  // volume carried below 0 would hold back part of that inflow.
  EXPECT_NEAR(over.ComputeOutflow(nullptr, nullptr, 0, 2001, 1, 1, 60, 8, 12) * 3600, 100 + 3600, 1e-9);
}

TEST_F(ReservoirTest, TheBalanceOfAStep) {
  SP_class sp;
  Make(sp, ReservoirSetup(0), kEntry);
  ASSERT_EQ(ReadRules(sp, "[abstraction_rule_reservoir_1]\n2\n0 0\n10000 1\n"), 0);
  const double inflow[] = {0.5};
  // 5000 m3 and 0.5 m3/s: the table gives about 0.5-0.6 m3/s.
  sp.ComputeBalance(nullptr, nullptr, inflow, nullptr, 0, 60, 0, 0, 2001, 1, 8, 12);
  // The new volume must follow from the reported outflow, whatever the sub-steps did in between.
  EXPECT_NEAR(sp.storage[0], 5000 + (0.5 - sp.outflow) * 3600, 1e-9);
  EXPECT_EQ(sp.inflowTerm.volume, 1800);
  EXPECT_NEAR(sp.outflowTerm.volume, sp.outflow * 3600, 1e-9);
  EXPECT_EQ(sp.balanceError.volume, 0);  // no lake
  EXPECT_EQ(sp.outflowTerm.depth, 0);

  // Irrigation and abstraction beyond the volume leave it empty.
  sp.storage[0] = 100;
  const double none[] = {0};
  sp.ComputeBalance(nullptr, nullptr, none, nullptr, 0, 60, 80, 80, 2001, 1, 8, 13);
  // 80 + 80 m3 are asked of the 100 m3 held: the volume stops at 0 instead of going to -60, and
  // nothing is left for the outflow.
  EXPECT_EQ(sp.storage[0], 0);
  EXPECT_EQ(sp.outflow, 0);

  // The initial routing keeps the volume and releases at most all of it in one step.
  SP_class full;
  Make(full, ReservoirSetup(0), "(file = c, V0 = 3600, C0 = 0 0 0 0 0 0 0 0 0)");
  ASSERT_EQ(ReadRules(full, "[abstraction_rule_reservoir_1]\n1\n0 0\n"), 0);
  // The single table row at 0 puts 3600 m3 above the table, so the inflow of 5 m3/s would pass.
  // The volume lasts for 3600 / 3600 = 1 m3/s over the step.
  const double big[] = {5};
  full.ComputeBalance(nullptr, nullptr, big, nullptr, 0, 60, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(full.storage[0], 3600);
  EXPECT_DOUBLE_EQ(full.outflow, 1);  // above the table: the inflow, limited to V / dt
}

TEST_F(ReservoirTest, TheTableBufferAndItsFile) {
  SP_class sp;
  Make(sp, ReservoirSetup(0, 9), kEntry);
  sp.WriteOutputHeader();
  const std::string head = ReadFile(dir / "sp1.txt");
  const std::string columns = head.substr(0, head.find('\n'));
  EXPECT_EQ(columns.substr(0, 29), "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\t");
  const std::string tail = "Abstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\tt1_\tt2_\tt3_\tt4_\tt5_\tt6_\tt7_\tt8_\tt9_";
  EXPECT_EQ(columns.substr(columns.size() - tail.size()), tail);
  EXPECT_EQ(head, columns + "\nreservoir_1\n" + columns + "\n");
  // Nine tracers make 35 + 9 = 44 columns or 352 bytes a row, and 2097152 / 352 is 5957 whole
  // rows.
  EXPECT_EQ(sp.output.BufferRows(), 5957);
  sp.FlushOutput(1);  // nothing waits: the file stays as it is
  EXPECT_EQ(ReadFile(dir / "sp1.txt"), head);
  // Filling the buffer to its last row must not write yet. The flush comes with the next row,
  // which then waits alone in the emptied buffer.
  for (int r = 1; r <= 5957; ++r) sp.AppendOutputRow(2001, 1, 5, r % 24);
  EXPECT_EQ(ReadFile(dir / "sp1.txt"), head);
  sp.AppendOutputRow(2001, 1, 6, 0);  // the 5958th writes the 5957 first
  EXPECT_TRUE(Logged(4, "flushing to disk: sp1.txt (2097152 buffersize)", true));
  const std::string rows = ReadFile(dir / "sp1.txt").substr(head.size());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5957);
  // Month, day and hour are padded to two places. Without a lake the level and the area are 0, and
  // the volume is V0.
  EXPECT_EQ(rows.substr(0, 23), "2001\t 1\t 5\t 1\t0\t0\t5000\t");
  EXPECT_EQ(sp.output.RowsUsed(), 1);

  // The file cannot be opened again: 65.
  std::filesystem::remove(dir / "sp1.txt");
  // A directory under the file's name makes the opening fail, whatever rights the test runs with.
  std::filesystem::create_directory(dir / "sp1.txt");
  int code = 0;
  try {
    sp.FlushOutput(1);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 65);
  EXPECT_TRUE(Logged(0, "error opening reservoir file sp1.txt", true));
}

// ------------------------------------------------------------ in the network

class ReservoirNetworkTest : public routingtest::RoutingNetworkTest {
 protected:
  // The routing subbasin of code 1 (6 km2) with one reservoir and its rule section.
  int MakeWithReservoir(const std::string& entry, const std::string& rules) {
    Control("TG 1 (AE=6, AErel=1)\n SP 1 " + entry + "\n");
    // The rule section is appended to the control file just written, so the file has to be read
    // back and written again as a whole before the set-up runs.
    WriteControl(ReadFile(dir / "control.ini") + "[abstraction_rule_reservoir_1]\n" + rules + "\n");
    return Make();
  }
  SP_class& Reservoir() { return routing->routings[1]->reservoirs[1]; }
};

TEST_F(ReservoirNetworkTest, TheReservoirTakesTheOutletFlowAndGivesOutItsOwn) {
  ASSERT_EQ(MakeWithReservoir("(file = sp1.txt, V0 = 1000, C0 = 0 0 0 0 0 0 0 0 0)", "2\n0 0\n100000 10"), 0)
      << Log();
  // The first outflow of the rules at the start, for a step without inflow:
  // 1e-4 per second of the volume, in sub-steps of a minute.
  double V = 1000, released = 0;
  // Repeats the rule by hand: each minute 0.6 % of what is left goes out, 6 m3 in the first one
  // and less in each that follows.
  for (int s = 0; s < 60; ++s) {
    released += V * 1e-4 * 60;
    V -= V * 1e-4 * 60;
  }
  EXPECT_NEAR(Reservoir().outflow, released / 3600, 1e-12);
  Wire({.3, 0, 0, 0, 0, 0});
  EXPECT_EQ(Reservoir().storage[0], 1000);  // the initial routing keeps the volume
  // 0.3 mm over 6 km2 are 1800 m3, which is 0.5 m3/s over the hour. The rule would release that
  // much at 5000 m3, so from 1000 m3 the reservoir keeps filling during the five steps.
  const double inflow = routing::DepthToRate(.3, 6, 60);
  double volume = 1000;
  for (int k = 0; k < 5; ++k) {
    Step();
    const SP_class& sp = Reservoir();
    EXPECT_NEAR(sp.storage[0], volume + (inflow - sp.outflow) * 3600, 1e-9);
    EXPECT_NEAR(Outflow(1), routing::RateToDepth(sp.outflow, 6, 60), 1e-12);
    EXPECT_GT(sp.storage[0], volume);  // filling: it releases less than it receives
    volume = sp.storage[0];
  }
  routing->FlushBuffers();
  const std::string table = ReadFile(dir / "sp1.txt");
  // Three header lines and one row per step: the initial routing leaves no row.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3 + 5);
  EXPECT_NE(table.find("\nreservoir_1\n"), std::string::npos);
}

TEST_F(ReservoirNetworkTest, AFirstOutflowAboveTheVolumeStartsWithAllOfIt) {
  // Five sub-steps of 700 s release the 100 m3 in 3500 s: a step takes them in 3600 s.
  ASSERT_EQ(MakeWithReservoir("(file = sp1.txt, V0 = 100, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 700)",
                              "2\n0 1000\n100000 1000"),
            0)
      << Log();
  // The mean over the sub-steps would be 100 / 3500 m3/s, which over a step of 3600 s is about 103
  // m3 and more than is held.
  EXPECT_DOUBLE_EQ(Reservoir().outflow, 100.0 / (60 * 60));
}

TEST_F(ReservoirNetworkTest, AConnectionToNoReservoirEndsTheSetUp) {
  EXPECT_EQ(MakeWithReservoir("(file = sp1.txt, V0 = 100, C0 = 0 0 0 0 0 0 0 0 0)",
                              "0\nHydraulicConnection { TargetReservoir = 4; ChannelWidth = 5; ChannelBottom = 1; "
                              "ChannelLength = 9; RoughnessCoeff = 30; }"),
            29);
  EXPECT_TRUE(Logged(0, "reading HydraulicConnection parameters for SP 1: TargetReservoir 4 is no reservoir"));
  // A count of 0 without a connection leaves the reservoir with no rule at all, which is an error
  // of its own.
  EXPECT_EQ(MakeWithReservoir("(file = sp1.txt, V0 = 100, C0 = 0 0 0 0 0 0 0 0 0)", "0\n"), 34);
}

TEST_F(ReservoirNetworkTest, TheLakeModelFindsItsGridsAndCountsItsCells) {
  AddGrid(2, "lake_codes", "lakes.asc");  // code 0 in every cell
  AddGrid(3, "ponding_storage_top", "pond.asc");
  AddGrid(4, "real_transpiration0", "etr.asc");
  AddGrid(5, "throughfall0", "tf.asc");
  AddGrid(6, "snowcover_outflow", "snow.asc");
  // Writes the control file anew and sets up again, so that each call of InitLakeModel starts from
  // a fresh routing. The first number of the section switches the lakes on, the one in its fifth
  // line becomes the storage read code.
  const auto make = [this] {
    Control("TG 1 (AE=6, AErel=1)\n");
    WriteControl(ReadFile(dir / "control.ini") + "[lake_model]\n1 switch\na\nb\nc\n3 readgrids\n");
    return Make();
  };
  ASSERT_EQ(make(), 0) << Log();
  EXPECT_EQ(routing->storageReadCode, 3);
  routing->InitLakeModel(true);
  EXPECT_EQ(routing->pondingIndex, 3);  // the TOPMODEL program's ponding storage
  EXPECT_EQ(routing->lakeTranspirationIndex, 4);
  EXPECT_EQ(routing->lakeInputIndex, 6);  // interception before snow: the snow's outflow
  EXPECT_EQ(routing->lakeQDownExtIndex, 0);
  // All six cells of the 3 x 2 raster are counted: a lake code of 0 counts too.
  EXPECT_TRUE(Logged(4, "lakeCellsPerMPIRank[0] 6", true));
  ASSERT_EQ(make(), 0);
  routing->InitLakeModel(false);
  EXPECT_EQ(routing->lakeInputIndex, 5);  // else the throughfall of layer 0

  // With hydrologic response units the lakes are off.
  setup.hruMode = 1;
  // The control file still switches the lake model on, so it is the mode that overrides it and
  // resets the read code as well.
  ASSERT_EQ(make(), 0);
  EXPECT_EQ(routing->lakeModelOn, 0);
  EXPECT_EQ(routing->storageReadCode, 0);
}

}  // namespace
