// The routing model's set-up from [routing_model]: the section head, the two
// passes over the routing descriptions, the routing-target table, the
// statistics head, "PrecOnLakes", the observed-discharge window and the
// inflows of the routing subbasins.
#include <unistd.h>

#include <fstream>
#include <functional>

#include "test_routing_support.h"

namespace test_routing_network {

using routingtest::kChannel;
using routingtest::RoutingNetworkTest;
using submodeltest::ReadFile;

// The count moves on by one character after a hit, not by the length of the pattern, so "AAA"
// gives two "AA" (at positions 0 and 1). It compares letter by letter with case and knows no word
// borders. The first pass over the descriptions counts entries in this way, so words that merely
// contain a keyword change its numbers.
TEST(RoutingDescriptions, CountOccurrencesCountsOverlappingAndInWordMatches) {
  EXPECT_EQ(routing::CountOccurrences("AAA", "AA"), 2);
  EXPECT_EQ(routing::CountOccurrences("TOTAL", "AL"), 1);
  EXPECT_EQ(routing::CountOccurrences("SUMTRIB 3&4&5", "&"), 2);
  EXPECT_EQ(routing::CountOccurrences("sumtrib ol", "OL"), 0);
  // An empty pattern would match at every position; it has to give 0 instead.
  EXPECT_EQ(routing::CountOccurrences("OL", ""), 0);
  EXPECT_TRUE(routing::HoldsEntryKeyword("  ZL 1"));
  // "TG" opens a description and is not an entry keyword, so a bare TG line gives false.
  EXPECT_FALSE(routing::HoldsEntryKeyword("TG 1 (AE=4)"));
}

// The reader goes through the text once, from left to right, and each call starts where the one
// before it stopped. The names in front of the "=" play no part: the second value is taken whether
// it is called x or AErel, so the order in the control file decides what a value means.
TEST(RoutingDescriptions, ValuesAreTakenByPosition) {
  routing::DescriptionReader r("TG 12 (AE= 4.5, x =+2e1; k=.5, w=3m, n=abc, m=-)");
  ASSERT_TRUE(r.SkipPast("TG"));
  EXPECT_EQ(r.Integer(), 12);
  EXPECT_EQ(r.ValueAfterEquals(), 4.5);
  EXPECT_EQ(r.ValueAfterEquals(), 20.0);
  EXPECT_EQ(r.ValueAfterEquals(), .5);
  // "3m" gives 3: a number is read as far as it goes and a unit glued to it is ignored. "abc" and
  // "-" hold no number at all and give nullopt, which the set-up turns into its "missing or not a
  // number" errors.
  EXPECT_EQ(r.ValueAfterEquals(), 3.0);
  EXPECT_EQ(r.ValueAfterEquals(), std::nullopt);
  EXPECT_EQ(r.ValueAfterEquals(), std::nullopt);
  EXPECT_EQ(r.ValueAfterEquals(), std::nullopt);  // no "=" left
  routing::DescriptionReader s("2&3&4(k=1) inf");
  EXPECT_EQ(s.Integer(), 2);
  // The integer took the first code, so the rest of a SUMTRIB list begins with its "&". The text
  // up to the bracket is handed out whole, and the channel values can still be read behind it.
  EXPECT_EQ(s.TakeUntil("(k"), "&3&4");
  EXPECT_EQ(s.ValueAfterEquals(), 1.0);
  // Number parsing in the standard library accepts the words "inf" and "nan"; here they must count
  // as no number, or they would run on into the channel tables.
  routing::DescriptionReader t("= inf = nan");
  EXPECT_EQ(t.ValueAfterEquals(), std::nullopt);
  EXPECT_EQ(t.ValueAfterEquals(), std::nullopt);
}

// ------------------------------------------------------------ the network

TEST_F(RoutingNetworkTest, TheFirstPassLogsItsCountsAndTheSecondBuildsTheNetwork) {
  // Subbasin codes 1 to 5 and 7 exist in this network, so index and code part ways at 7. The
  // inflow's channel values share one bracket with its mode, which is why the first character of
  // kChannel is cut off there.
  Control("TG 1 (AE=6, AErel=1)\n OL 2 " + kChannel + "\n SUMTRIB 3&4&7 " + kChannel + "\nTG 5 (AE=2, AErel=1)\n" +
          " ZL 1 (mode=constant 0.25, " + kChannel.substr(1) + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  // Four tributaries are the OL code 2 plus the SUMTRIB codes 3, 4 and 7. The three SUMTRIB
  // members share one channel, so there are two routing channels, and the channel of the ZL inflow
  // is not among them.
  const std::pair<const char*, int> lines[] = {
      {"number inbetween areas (routings)    : ", 2}, {"number tributaries  total      (OL)  : ", 4},
      {" - flowing into another at the end   : ", 1}, {" - flowing into another at the start : ", 3},
      {"so the total of routingchannels is   : ", 2}, {"number of inflows              (ZL)  : ", 1},
      {"number of abstractions         (AL)  : ", 0}, {"number reservoirs              (SP)  : ", 0}};
  for (const auto& [text, n] : lines) EXPECT_TRUE(Logged(4, text + std::to_string(n), true)) << text;
  EXPECT_TRUE(Logged(4, "reading routing description 2", true));
  abflussmodellklasse& m = *routing;
  ASSERT_EQ(m.nRoutings, 2);
  EXPECT_EQ(m.routings[1]->tgCode, 1);
  EXPECT_EQ(m.routings[1]->nOL, 1);
  EXPECT_EQ(m.routings[1]->nTrib, 1);
  EXPECT_EQ(m.routings[2]->nZL, 1);
  // SUMTRIB members follow their first code; code 7 has index 6.
  const std::vector<int> order(m.routingTarget.tributaryOrder.begin(), m.routingTarget.tributaryOrder.begin() + 6);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 4, 6, 0}));
  // The position in these two vectors is the subbasin index. Indices 2, 3, 4 and 6 (code 7) drain
  // into 1, while 1 and 5 hold 0 because no description takes them as a tributary. In
  // routingIndex, subbasin 5 is the second description and so holds 2.
  EXPECT_EQ(m.routingTarget.downstreamIndex, (std::vector<int>{0, 0, 1, 1, 1, 0, 1}));
  EXPECT_EQ(m.routingTarget.routingIndex, (std::vector<int>{0, 1, 0, 0, 0, 2, 0}));
  // Element 0 is the number of further members, here 2, followed by their codes. These are codes,
  // not indices: the last one is 7, where tributaryOrder holds 6 for the same subbasin.
  EXPECT_EQ(m.routings[1]->tribList[2], (std::vector<int>{2, 4, 7}));
  EXPECT_EQ(m.routings[2]->zlMode[1], kInflowConstant);
  EXPECT_EQ(m.routings[2]->zlValue[0][1], .25);
  EXPECT_EQ(m.routings[2]->channelArea[1], 4);
  // Tables of every channel, named by flow index or inflow code.
  for (const char* file : {"wq_table.002", "wq_table.003", "wq_tabZL.001"})
    EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
  // The statistics head: the subbasins' catchment shares after the area check.
  const std::string head = ReadFile(dir / "qstat.txt");
  // The share of subbasin 1 includes what drains into it: 0.2 + 0.1 + 0.1 + 0.2 from the codes 2,
  // 3, 4 and 7 make 0.6, which leaves 0.3 for its own area. With the 0.1 of subbasin 5, which
  // drains nowhere, the basin adds up to 1.
  EXPECT_NE(head.find("YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"5\"\t\"7\"\n"
                      "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                      "--\t--\t--\t--\t0.9000000\t0.2000000\t0.1000000\t0.1000000\t0.1000000\t0.2000000\n"),
            std::string::npos)
      << head;
  // "PrecOnLakes": the first free entry, all rows, written never.
  const gridtableentry& lakes = table[static_cast<std::size_t>(m.precOnLakesIndex)];
  EXPECT_EQ(m.precOnLakesIndex, 2);
  EXPECT_EQ(lakes.internalName, "PrecOnLakes");
  EXPECT_EQ(lakes.firstRow, 1);
  EXPECT_EQ(lakes.lastRow, domain.nrows);
  EXPECT_EQ(lakes.unitsDigit, 0);
  // The "PrecOnLakes" entry is borrowed from the grid table shared with the other modules, so
  // DeleteModule has to give it back.
  m.DeleteModule();
  EXPECT_TRUE(table[2].IsFree());
}

TEST_F(RoutingNetworkTest, KeywordsInsideWordsCount) {
  // "TOTAL" holds an "AL": one abstraction counted, whose code is missing.
  Control("TG 1 (AE=6, AErel=1, TOTAL=1)\n");
  // The first pass ends normally and logs its count; the second one then looks for a code behind
  // the "AL" of "TOTAL", finds "=1)" and ends with 17. Both messages therefore stand in the log.
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(4, "number of abstractions         (AL)  : 1", true));
  EXPECT_TRUE(Logged(0, "error in control file, routing description of TG 1: no code (a whole number) behind the "
                        "next \"AL\"", true));
  // A reservoir entry needs its output table, V0 and C0.
  Control("TG 1 (AE=6, AErel=1)\n SP 1 (lake)\n");
  // The entry lacks the file as well as V0 and C0; the file is what gets reported, with 35 instead
  // of the 17 of a malformed value.
  EXPECT_EQ(Make(), 35);
  EXPECT_TRUE(Logged(0, "for reservoir 1: no \"file =\" found!", true));
}

// A model without routing descriptions is a valid set-up, not an error: the counts are 0, the
// statistics file is still written and no routing object is made.
TEST_F(RoutingNetworkTest, ALineWithoutKeywordsMeansNoDescription) {
  Control("no descriptions here\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->nRoutings, 0);
  EXPECT_TRUE(Logged(4, "number inbetween areas (routings)    : 0", true));
  EXPECT_TRUE(std::filesystem::exists(dir / "qstat.txt"));
  EXPECT_EQ(routing->observedState, 10);  // no observed file, yet the reader is set up
}

TEST_F(RoutingNetworkTest, DescriptionLinesUpTo1198CharactersAndTheEndOfTheFile) {
  // The TG text has 20 characters, so 1178 blanks bring the line to exactly 1198, the longest one
  // taken. One blank more gives 40, although the message speaks of 1200 characters.
  const std::string tg = "TG 1 (AE=6, AErel=1)";
  Control(tg + std::string(1198 - tg.size(), ' ') + "\n OL 2 " + kChannel + "\n");
  EXPECT_EQ(Make(), 0) << Log();
  Control(tg + std::string(1199 - tg.size(), ' ') + "\n OL 2 " + kChannel + "\n");
  EXPECT_EQ(Make(), 40);
  EXPECT_TRUE(Logged(0, "string is too long (max. 1200 chars):\n" + tg));

  // The file ends while the first pass counts.
  WriteControl("[output_interval]\n1\n1\n1\n0\n[routing_model]\n1\n60\n1 1000 3 2\nq.txt 2001\no.txt\n0\n0\n");
  EXPECT_EQ(Make(), 38);
  EXPECT_TRUE(Logged(0, "error reading a routing description from control file! (eof reached).", true));
  // A complete TG line does not help when the file stops right behind it: the first pass needs
  // something after the descriptions that ends them, and reaching the end of the file while
  // counting gives 38.
  WriteControl("[output_interval]\n1\n1\n1\n0\n[routing_model]\n1\n60\n1 1000 3 2\nq.txt 2001\no.txt\n0\n0\nTG 1 "
               "(AE=6, AErel=1)\n");
  EXPECT_EQ(Make(), 38);
}

// Errors in subbasin codes give 41 and errors in inflow codes give 42. Code 6 lies inside the
// range of the codes but is not in the zones, while 8 lies beyond it; both must be refused, so a
// mere range check would not do.
TEST_F(RoutingNetworkTest, BadCodesEndTheSetUp) {
  struct Case {
    std::string descriptions;
    int code;
    std::string text;
  };
  const std::string zl = " ZL 1 (mode=constant 1, " + kChannel.substr(1);
  // Inflow codes must run from 1 to the number of ZL entries without repeats: a single entry with
  // code 2 is out of range, and two entries with code 1 collide although two codes would be
  // allowed. In the "2&1" case the subbasin's own code is the second member, so the check against
  // draining into itself has to cover the whole list. The mode word is compared with its case,
  // hence the error for "Constant".
  const std::vector<Case> cases = {
      {"TG 6 (AE=6, AErel=1)\n", 41, "there is no subbasin with code 6"},
      {"TG 8 (AE=6, AErel=1)\n", 41, "there is no subbasin with code 8"},
      {"TG 1 (AE=6, AErel=1)\n OL 6 " + kChannel + "\n", 41,
       "there cant be a tributary with code 6 for no subbasin (according to zones)\n"},
      {"TG 1 (AE=6, AErel=1)\n OL 1 " + kChannel + "\n", 41,
       "subbasin 1: code of tributary 1 (1) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
       "subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      {"TG 1 (AE=6, AErel=1)\n SUMTRIB 2&1 " + kChannel + "\n", 41,
       "subbasin 1: code of tributary 1 (1) is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
       "subbasin back into \nthe same subbasin. Use a reservoir instead."},
      {"TG 1 (AE=6, AErel=1)\n ZL 2 (mode=constant 1, " + kChannel.substr(1) + "\n", 42,
       "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
       "routing_model"},
      {"TG 1 (AE=6, AErel=1)\n ZL 1 (mode=Constant 1, " + kChannel.substr(1) + "\n", 42,
       "the modus \"Constant\" is not supported for inflow 1"},
      {"TG 1 (AE=6, AErel=1)\n" + zl + "\n" + zl + "\n", 42, "the inflow code 1 is given to more than one inflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptions);
    Control(c.descriptions);
    EXPECT_EQ(Make(), c.code);
    EXPECT_TRUE(Logged(0, c.text)) << Log();
  }
}

// A blank ends the member list. From "3 & 4" the code 3 is taken and the set-up succeeds with a
// channel that has no further members (tribList holds just the count 0); subbasin 4 is no
// tributary. A bad code directly behind the "&", as in "3&x", ends the set-up with 17 instead.
TEST_F(RoutingNetworkTest, SumTribMembersNeedTheirCodesWithoutBlanks) {
  Control("TG 1 (AE=6, AErel=1)\n SUMTRIB 3 & 4 " + kChannel + "\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->routingTarget.tributaryOrder[1], 3);
  EXPECT_EQ(routing->routingTarget.tributaryOrder[2], 0);
  EXPECT_EQ(routing->routings[1]->tribList[1], (std::vector<int>{0}));
}

// The messages must lead the user to the place: number of the description, its TG code once that
// is known ("TG x" has none), the entry and the number of the value. The ten channel values count
// in the order kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE, so a missing AE is value 10.
TEST_F(RoutingNetworkTest, ValuesThatCannotBeReadEndTheSetUp) {
  struct Case {
    std::string descriptions;
    std::string text;
  };
  // In "COL, AE=6" the "OL" stands before the TG values, so the reader has already passed it when
  // it looks for entries. Two were counted, the real OL 2 becomes entry 1, and entry 2 is not
  // found. Without the stop at the next keyword, the OL 2 entry with three values would take the
  // first value of OL 3 as its flood-plain width and the error would surface far from its cause.
  const std::vector<Case> cases = {
      {"TG 1 (AE=6, AErel=1)\n OL 2 (kh=x, kv=6, Bm=3, Bv=20, Tm=0.5, Mm=25, Mv=12, I=0.01, L=2000, AE=4)\n",
       "routing description 1 (TG 1), OL entry 1: value 1 of the channel (storage constant of the mean channel) is "
       "missing or not a number"},
      {"TG 1 (AE=6, AErel=1)\n OL 2 (kh=2, kv=6, Bm=3, Bv=20, Tm=0.5, Mm=25, Mv=12, I=0.01, L=2000)\n",
       "routing description 1 (TG 1), OL entry 1: value 10 of the channel (catchment area of the channel)"},
      {"TG 1 (AE=six, AErel=1)\n", "routing description 1 (TG 1), TG entry: the area is missing"},
      {"TG 1 (AE=6, AErel=-2)\n", "routing description 1 (TG 1), TG entry: the area factor must be above 0 (given: -2)"},
      {"TG x (AE=6, AErel=1)\n", "routing description 1, TG entry: no code (a whole number) behind its keyword"},
      {"TG 1 (AE=6, AErel=1)\n SUMTRIB 3&x " + kChannel + "\n",
       "routing description 1 (TG 1), SUMTRIB entry 1: no code (a whole number) behind the \"&\" in \"&x\""},
      {"TG 1 (AE=6, AErel=1)\n ZL 1 (mode=constant fast, " + kChannel.substr(1) + "\n",
       "routing description 1 (TG 1), ZL entry 1: the constant inflow is missing or not a number"},
      // An "OL" inside a word counts as an entry: read as one behind the TG
      // values, not found before them.
      {"TG 1 (AE=6, AErel=1) VOLUME\n OL 2 " + kChannel + "\n",
       "routing description 1 (TG 1), OL entry 1: no code (a whole number) behind its keyword"},
      {"TG 1 (COL, AE=6, AErel=1)\n OL 2 " + kChannel + "\n",
       "routing description 1 (TG 1), OL entry 2: no \"OL\" behind the values before it"},
      // An entry with too few values ends at the next keyword: the values of
      // the entry behind it are not taken.
      {"TG 1 (AE=6, AErel=1)\n OL 2 (kh=2.0, kv=6.0, Bm=3.0)\n OL 3 " + kChannel + "\n",
       "routing description 1 (TG 1), OL entry 1: value 4 of the channel (width of the flood plains) is missing or "
       "not a number after its \"=\" (the entry needs its ten values before the next keyword)"},
      {"TG 1 (AE=6, AErel=1)\n SUMTRIB 2&3 (kh=2, kv=6)\n ZL 1 (mode=constant 1, " + kChannel.substr(1) + "\n",
       "routing description 1 (TG 1), SUMTRIB entry 1: value 3 of the channel (width of the mean channel)"},
      {"TG 1 (AE=6, AErel=1)\n ZL 1 (mode=constant 1, kh=2)\n OL 2 " + kChannel + "\n",
       "routing description 1 (TG 1), ZL entry 1: value 2 of the channel (storage constant of the flood plains)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptions);
    Control(c.descriptions);
    EXPECT_EQ(Make(), 17);
    EXPECT_TRUE(Logged(0, "error in control file, [routing_model], " + c.text)) << Log();
  }
}

// The line holds the smallest and largest specific discharge, the number of table intervals and
// the number of sub-intervals. The bounds are checked before anything is sized by them. The last
// limit depends on the time step: 60 minutes have 3600 seconds, so 3600 sub-intervals pass and
// 3601 do not.
TEST_F(RoutingNetworkTest, TableSettingsThatGiveNoNumbersEndTheSetUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"0 1000 3 2", "line 3: the smallest specific discharge must be above 0 (given: 0)"},
      {"5 5 3 2", "line 3: the largest specific discharge must be above the smallest (given: 5)"},
      {"1 1000 0.5 2", "line 3: the number of table intervals must be at least 1 (given: 0.5)"},
      {"1 1000 3 0", "line 3: the number of sub-intervals of a time step must be at least 1 (given: 0)"},
      // Counts that would size the tables and sub-interval arrays of every
      // channel far beyond what they can use.
      {"1 1000 4e8 2", "line 3: the number of table intervals must be below 999 (a w-q table holds at most 999 "
                       "rows) (given: 4e+08)"},
      {"1 1000 999 2", "line 3: the number of table intervals must be below 999 (a w-q table holds at most 999 "
                       "rows) (given: 999)"},
      {"1 1000 3 100000000", "line 3: the number of sub-intervals of a time step must be at most 3600 (one a second "
                             "of the 60 minutes step) (given: 100000000)"},
      {"1 1000 3 3601", "line 3: the number of sub-intervals of a time step must be at most 3600 (one a second of "
                        "the 60 minutes step) (given: 3601)"}};
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    Control("TG 1 (AE=6, AErel=1)\n", "0\n", 1, line);
    EXPECT_EQ(Make(), 17);
    // The entry ends with the line as it stands in the control file.
    EXPECT_TRUE(Logged(0, std::string("error in control file, [routing_model], ") + text + "\n" + line + " table",
                       true))
        << Log();
  }
  // The largest counts taken.
  Control("TG 1 (AE=6, AErel=1)\n OL 2 " + kChannel + "\n", "0\n", 1, "1 1000 998.5 3600");
  // Both counts at their upper end: 998.5 is still below 999, so a fraction is accepted, and the
  // table then has 1000 elements.
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->subIntervals, 3600);
  EXPECT_EQ(routing->routings[1]->wqtab[1].q.size(), 1000u);
  // With the fourth number missing, the line fails as a whole, before the single values are
  // checked, and so gets a message of its own.
  Control("TG 1 (AE=6, AErel=1)\n", "0\n", 1, "1 1000 3");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "values for min/max specific discharge and/or discharge and time interval splitting   \nnot "
                        "found in control file", true));
}

TEST_F(RoutingNetworkTest, ColumnDescriptorsStandOneALine) {
  // The first number says how many descriptors follow, and each takes a line with a subbasin code
  // and a column. Two pairs on one line are refused instead of being read as one pair with
  // leftovers; a code without a column has a separate message.
  Control("TG 1 (AE=6, AErel=1)\n", "2\n1 3 2 4\n");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [routing_model]: the column descriptor line\n1 3 2 4"));
  Control("TG 1 (AE=6, AErel=1)\n", "2\n1\n");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "error reading a column number for column indexing in routing model", true));
  // Blank lines in the head do not move the descriptions.
  Control("TG 1 (AE=6, AErel=1)\n OL 2 " + kChannel + "\n", "2\n\n1 3\n7 1\n\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->nRoutings, 1);
  // The positions are subbasin indices: code 1 has column 3 at index 1, and code 7 has column 1 at
  // index 6. A 0 means no observed discharge for that subbasin.
  EXPECT_EQ(routing->observedColumn, (std::vector<int>{0, 3, 0, 0, 0, 0, 1}));
}

// A unit other than 0 and 1 does not end the set-up; the number is kept as given and the title
// calls the measure unknown.
TEST_F(RoutingNetworkTest, TheUnitOfTheStatisticsNamesItsTitle) {
  const std::pair<int, const char*> cases[] = {{0, "routed discharge [mm per subbasin] _submodel:routing_model\n"},
                                               {1, "routed discharge [ m3 per sec ] _submodel:routing_model\n"},
                                               {7, "routed discharge (unknown measure)_submodel:routing_model\n"}};
  for (const auto& [unit, title] : cases) {
    Control("TG 1 (AE=6, AErel=1)\n", "0\n", unit);
    ASSERT_EQ(Make(), 0) << Log();
    EXPECT_EQ(routing->outputUnit, unit);
    EXPECT_NE(ReadFile(dir / "qstat.txt").find(title), std::string::npos) << unit;
  }
}

TEST_F(RoutingNetworkTest, SwitchedOffOrWithoutSection) {
  // Nothing beyond the two lines is read, no file is opened or written.
  WriteControl("[routing_model]\n0 switch\n60 minutes\nnot a table line\n");
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(routing->IsActive(), 0);
  EXPECT_EQ(routing->configuredSwitch, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "qstat.txt"));
  EXPECT_EQ(Log().find("file abfluss"), std::string::npos);
  // A switched-off model still gets the usual calls from its owner. They have to return without
  // touching routings, tables or windows, none of which the shortened set-up has built, and
  // DeleteModule has no grid entry to release.
  routing->InitLakeModel(true);
  routing->RunTimeStep(Date{1, 1, 1, 2000});
  routing->DeleteModule();
  EXPECT_TRUE(table[2].IsFree());
  // A missing section is an error, unlike a section whose switch is 0: switching the routing off
  // has to be stated.
  WriteControl("[other]\n1\n");
  EXPECT_EQ(Make(), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [routing_model]; (EOF)not found!"));
}

TEST_F(RoutingNetworkTest, AFullGridTableEndsTheSetUp) {
  Control("TG 1 (AE=6, AErel=1)\n");
  // A name is enough to make an entry count as taken. The loop starts at 2 because that is the
  // first free entry in this fixture, as the index of "PrecOnLakes" shows elsewhere.
  for (int k = 2; k < kGridTableLimit; ++k) table[k].internalName = "taken";
  EXPECT_EQ(Make(), 12);
  EXPECT_TRUE(Logged(0, "no more free grids in memory, (max. 1000)!", true));
}

TEST_F(RoutingNetworkTest, ALakeGridReadsTheLakeSwitch) {
  // The lake codes grid makes the set-up look into [lake_model]. It also occupies entry 2, so
  // "PrecOnLakes" moves on to 3.
  AddGrid(2, "lake_codes", "lakes.asc");
  Control("TG 1 (AE=6, AErel=1)\n");
  WriteControl(ReadFile(dir / "control.ini") + "[lake_model]\n0 switch\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->lakeModelOn, 0);
  EXPECT_EQ(routing->precOnLakesIndex, 3);
  // The control file is written afresh before the second section is appended; otherwise the first
  // [lake_model] with its switch 0 would still stand in front of it. With the switch on, three
  // more lines are passed over and the read code 2 is taken from the one behind them.
  Control("TG 1 (AE=6, AErel=1)\n");
  WriteControl(ReadFile(dir / "control.ini") + "[lake_model]\n1 switch\na\nb\nc\n2 readgrids\n");
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->lakeModelOn, 1);
  EXPECT_EQ(routing->storageReadCode, 2);
}

// ------------------------------------------------------------ observed discharge

TEST_F(RoutingNetworkTest, WithoutObservedFileTheRoutingDoesNotStartFromIt) {
  // The last argument asks for a start from observed discharge. Without the file that wish is
  // dropped (initFromObserved is 0) and the set-up goes on with a note, since the observed values
  // serve for comparison and are not required.
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n", 1, "1 1000 3 2", 2);
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->initFromObserved, 0);
  EXPECT_EQ(routing->observedState, 10);
  EXPECT_FALSE(routing->observedWindow);
  EXPECT_TRUE(Logged(3, "error opening observed.txt\nRouting will be done without comparison to observed discharge "
                        "data!", true));
  // Given as "none", there is no file to miss.
  std::string control = ReadFile(dir / "control.ini");
  control.replace(control.find("observed.txt"), 12, "none");
  WriteControl(control);
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(routing->observedState, 10);
  EXPECT_TRUE(Logged(3, "no observed discharge file (none)\nRouting will be done without comparison to observed "
                        "discharge data!", true));
  EXPECT_EQ(Log().find("error opening none"), std::string::npos) << Log();
}

TEST_F(RoutingNetworkTest, TheObservedWindowStandsOnTheStartDate) {
  std::string rows = "observed\nYY MM DD HH a b\n";
  // Row h holds h in column a and 100 + h in column b. Rows 0 to 19 are the hours of 31 December,
  // rows 20 to 39 those of 1 January, so the start date (hour 0) is row 20 with the values 20 and
  // 120. The expected window values follow from this.
  for (int h = 0; h < 40; ++h)
    rows += (h < 20 ? "1999 12 31 " + std::to_string(h) : "2000 1 1 " + std::to_string(h - 20)) + " " +
            std::to_string(h) + " " + std::to_string(100 + h) + "\n";
  WriteFile("observed.txt", rows);
  // A column the file does not have (a lost gauge) leaves subbasin 3 without
  // observed discharge, with a WARNING; the others keep theirs.
  for (const char* column : {"5", "-1"}) {
    // Column 5 lies beyond the two value columns and -1 below them. Both are set to 0, which has
    // the same effect as giving no column, so later steps need no further check of the index.
    Control("TG 1 (AE=6, AErel=1)\n", std::string("3\n1 2\n2 1\n3 ") + column + "\n", 1, "1 1000 3 2", 2);
    ASSERT_EQ(Make(), 0) << column << Log();
    EXPECT_EQ(routing->observedColumn[3], 0) << column;
    EXPECT_EQ(routing->observedColumn[1], 2) << column;
    EXPECT_TRUE(Logged(2, "[routing_model]: the observed discharge of subbasin 3 is to come from column " +
                              std::string(column) + " of observed.txt, which has 2 columns of values: the subbasin "
                              "is routed without observed discharge", true)) << Log();
  }
  Control("TG 1 (AE=6, AErel=1)\n", "3\n1 2\n2 1\n3 0\n", 1, "1 1000 3 2", 2);
  // The log still holds the warnings of the two set-ups above, so the search for new ones starts
  // at its present end. A column given as 0 is a deliberate choice and must not warn.
  const std::size_t logged = Log().size();
  ASSERT_EQ(Make(), 0) << Log();
  EXPECT_EQ(Log().find("WARNING", logged), std::string::npos) << Log();
  abflussmodellklasse& m = *routing;
  EXPECT_TRUE(Logged(3, "looking for starting date in observed.txt", true));
  EXPECT_EQ(m.initFromObserved, 1);
  EXPECT_EQ(m.nObservedColumns, 2);
  EXPECT_EQ(m.observedColumn[3], 0);  // no column
  EXPECT_EQ(m.observedState, 0);
  EXPECT_EQ(m.observedDate, (Date{0, 1, 1, 2000}));
  // The second index is the column of the file, not the subbasin: column 2 is b. Row 10 of the
  // window is the start date; the rows before it repeat the start value 120 although the file has
  // earlier hours. Row 20 lies ten hours on, at file row 30, hence the 30 in column a.
  for (int j = 0; j <= 10; ++j) EXPECT_EQ(m.observedWindow[j][2], 120) << j;
  EXPECT_EQ(m.observedWindow[20][1], 30);
  EXPECT_TRUE(Logged(4, ".", true));  // one new month passed
}

TEST_F(RoutingNetworkTest, ObservedYearsBelow1000AndAMissingStartDate) {
  WriteFile("observed.txt", "0 1 1 0 5\n0 1 1 1 6\n");  // year 0: 1900
  Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
  int error = -1;
  routing = std::make_unique<abflussmodellklasse>(error, diag.get(), nullptr, 0, "routing_model", setup,
                                                  ZoneTable{}, Date{1, 1, 1, 1900}, 0, nullptr, 0);
  ASSERT_EQ(error, 0) << Log();
  // The run starts at hour 1, so the first data row (hour 0, value 5) is passed over and the 6 of
  // the second row lands in window row 10. Rows 11 to 20 find no more data, and these ten misses
  // make the state 10.
  EXPECT_EQ(routing->observedDate, (Date{1, 1, 1, 1900}));
  EXPECT_EQ(routing->observedWindow[10][1], 6);
  EXPECT_EQ(routing->observedState, 10);  // the data end after one row of the window

  // 2000 is not in the file: once for the search, once for every window row.
  ASSERT_EQ(Make(), 0) << Log();
  // One miss for the search and eleven for the window rows 10 to 20 give 12. A start date that the
  // file lacks is thus no error of the set-up, in contrast to a file inflow, which ends with 38.
  EXPECT_EQ(routing->observedState, 12);
}

TEST_F(RoutingNetworkTest, AMalformedObservedFileEndsTheSetUp) {
  struct Case {
    std::string file, text;
  };
  const Case cases[] = {
      {"header only\n", "error analysing or reading observed.txt at row -1 or before \n(e.g. due to wrong formatting "
                        "or wrong number of columns or start date not found)"},
      // A value that is no number, in the first row or a later one, is named by its line.
      {"YY MM DD HH Q\n2000 1 1 0 abc\n2000 1 1 1 6\n",
       "error analysing or reading observed.txt: line 2 (\"2000 1 1 0 abc\") is no row of a date and numbers"},
      {"YY MM DD HH Q\n2000 1 1 0 5\n\n2000 1 1 1 6,5\n",
       "error analysing or reading observed.txt: line 4 (\"2000 1 1 1 6,5\") is no row of the date and 1 value"},
  };
  for (const Case& c : cases) {
    WriteFile("observed.txt", c.file);
    Control("TG 1 (AE=6, AErel=1)\n", "1\n1 1\n");
    EXPECT_EQ(Make(), 203) << c.file;
    EXPECT_TRUE(Logged(0, c.text, c.file == cases[0].file)) << Log();
  }
}

// ------------------------------------------------------------ inflows

class RoutingInflowTest : public RoutingNetworkTest {
 protected:
  // A routing subbasin of TG 1 with one file inflow of code 1 over 2 km2.
  int Inflow(const std::string& file, int startRow, int column, int tracerCount = 0) {
    routingsubbasinsettings s;
    s.tgCode = 1;
    s.area = 6;
    s.nZL = 1;
    s.dt = 60;
    s.nTracers = tracerCount;
    // The settings take a bare pointer into this matrix, so it is kept in the fixture and not in a
    // local variable, which would be gone when the subbasin is used after the return.
    abfrel = memory.matrix(0, 1, 0, 6, 0);
    s.abfrel = abfrel.data();
    int error = -1;
    sub = std::make_unique<routingclass>(error, diag.get(), setup, s);
    if (error != 0) return error;
    try {
      // The inflow is set before its channel, and a failure in either call arrives as a thrown
      // number that the tests compare as a return value. The last of the ten channel values, 2, is
      // the area in km2 over which the inflow is spread.
      sub->SetInflow(1, 1, kInflowExtern, file, startRow, 0, column, Date{0, 1, 1, 2000});
      sub->SetChannelParams(1, 1, std::vector<int>{0}, 2, 0,
                            {2, 6, 3, 20, 0.5, 25, 12, 0.01, 2000, 2}, 1, 1000, 3, 0);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  int Read(int year, int month, int day, int hour) {
    try {
      sub->ReadInflows(inputs.data(), MakeDate(hour, day, month, year));
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // Members are destroyed in reverse order, so the matrices declared here outlive the subbasin
  // declared behind them.
  Matrix abfrel, inputs = memory.matrix(0, 1, 0, 8, 0);
  std::unique_ptr<routingclass> sub;
};

TEST_F(RoutingInflowTest, AFileInflowStandsOnTheStartDateAndReadsOneRowAStep) {
  WriteFile("in.txt", "inflow\nYY MM DD HH Q c\n1999 12 31 23 9 9\n2000 1 1 0 1.5 7\n2000 1 1 1 -9999 8\n"
                      "2000 1 1 2 3 -9999\n");
  // Rows and columns count from 1: row 3 is the first one with data, column 5 follows the four
  // date columns, and the tracer stands in the column after it. The search passes the row of 31
  // December, so the values at the start are 1.5 and 7, not 9 and 9.
  ASSERT_EQ(Inflow("in.txt", 3, 5, 1), 0) << Log();
  EXPECT_EQ(sub->zlValue[0][1], 1.5);
  EXPECT_EQ(sub->zlValue[1][1], 7);
  ASSERT_EQ(Read(2000, 1, 1, 0), 0);
  // Flow index 7 is inflow 1 behind the six subbasins. 1.5 m3/s for 60 minutes are 5400 m3, which
  // over 2 km2 make 2.7 mm.
  EXPECT_DOUBLE_EQ(inputs[0][7], 1.5 * .06 * 60 / 2);
  EXPECT_EQ(inputs[1][7], 7);
  ASSERT_EQ(Read(2000, 1, 1, 1), 0);
  // A missing discharge counts as no water, but the tracer of the same row is still handed on; the
  // two are treated separately.
  EXPECT_EQ(inputs[0][7], 0);  // missing: no inflow
  EXPECT_EQ(inputs[1][7], 8);
  // The next row is that of hour 2, so asking for hour 3 gives 36. The row is not used up by the
  // refusal: the following read for hour 2 succeeds, and the one after it meets the end of the
  // file with 39.
  EXPECT_EQ(Read(2000, 1, 1, 3), 36);
  EXPECT_TRUE(Logged(0, "error comparing dates in in.txt:\n     read: 2000.1.1, 2. h,\nshould be: 2000.1.1, 3. h.\n",
                     true));
  ASSERT_EQ(Read(2000, 1, 1, 2), 0);
  EXPECT_EQ(inputs[1][7], 0);
  EXPECT_EQ(Read(2000, 1, 1, 3), 39);
  EXPECT_TRUE(Logged(0, "error reading from in.txt (or from its buffer) for inflow 1\nreached end of file!", true));
}

TEST_F(RoutingInflowTest, TheFirstDataRowOnTheStartDateNeedsNoAdvance) {
  WriteFile("in.txt", "2000 1 1 0 4\n2000 1 1 1 5\n");
  ASSERT_EQ(Inflow("in.txt", 1, 5), 0) << Log();
  EXPECT_EQ(sub->zlValue[0][1], 4);
  WriteFile("in2.txt", "0 1 1 0 4\n");  // a two-digit year: 1900
  EXPECT_EQ(Inflow("in2.txt", 1, 5), 38);
  EXPECT_TRUE(Logged(0, "starting date 1.1.2000, 0. h in in2.txt not found (search started at row 1)", true));
}

TEST_F(RoutingInflowTest, FilesThatCannotServeEndTheSetUp) {
  WriteFile("in.txt", "head\n2000 1 1 0 4\n2000 1 1 1 5\n");
  // A file that cannot be opened gives 37; one that opens but lacks the wanted row, column or
  // start date gives 38.
  EXPECT_EQ(Inflow("none.txt", 1, 5), 37);
  EXPECT_TRUE(Logged(0, "error opening none.txt for inflow 1", true));
  EXPECT_EQ(Inflow("in.txt", 9, 5), 38);
  EXPECT_TRUE(Logged(0, "error searching in in.txt for row 9\nactual reached row: 2", true));
  EXPECT_EQ(Inflow("in.txt", 1, 6), 38);
  EXPECT_TRUE(Logged(0, "there is not the required number of columns in in.txt for reading ZL[1] and the follwoing "
                        "0 tracer values starting from column 6", true));
  // A column among the dates reads as missing: no inflow.
  ASSERT_EQ(Inflow("in.txt", 1, 3), 0);
  // The day in column 3 is 1, so a 0 shows that the date was not taken for a discharge.
  EXPECT_EQ(sub->zlValue[0][1], 0);
  // A value that is no number ends the series at its line: before the start date the set-up, later the run.
  WriteFile("bad.txt", "head\n1999 12 31 23 x\n2000 1 1 0 4\n");
  EXPECT_EQ(Inflow("bad.txt", 1, 5), 38);
  EXPECT_TRUE(Logged(0, "starting date 1.1.2000, 0. h in bad.txt not found (search started at row 1)\nthe series ends "
                        "at its line 2 (\"1999 12 31 23 x\") is no row of a date and numbers", false));
  WriteFile("late.txt", "head\n2000 1 1 0 4\n2000 1 1 1 5 q\n");
  ASSERT_EQ(Inflow("late.txt", 1, 5), 0) << Log();
  ASSERT_EQ(Read(2000, 1, 1, 0), 0);
  EXPECT_EQ(Read(2000, 1, 1, 1), 39);
  EXPECT_TRUE(Logged(0, "error reading from late.txt (or from its buffer) for inflow 1\nreached end of file!\n"
                        "the series ends at its line 3 (\"2000 1 1 1 5 q\") is no row of the date "
                        "and 1 value (as many as the first row holds)", false));
}

}  // namespace
