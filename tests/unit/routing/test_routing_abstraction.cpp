// Abstractions of the routing and the routing state: the amounts of each
// mode, the entry and its errors, "from_file", the rule look-ups with the
// control point, the abstraction tables, the links of internal abstractions
// and the [routing_model] section of the storage content file.
#include <cmath>
#include <fstream>
#include <sstream>

#include "config/tracer.h"
#include "routing/alclass.h"
#include "test_routing_support.h"
#include "test_teilmod_support.h"

namespace test_routing_abstraction {

using routingtest::kChannel;
using submodeltest::ReadFile;

// ------------------------------------------------------------ the abstraction object

class AbstractionTest : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("", true);
    tracers.resize(3);
    tracers[1].name = "cl_";
  }
  // An abstraction of code 1 on a routing subbasin of 6 km2 and hourly steps, from its entry.
  int Make(AL_class& al, const std::string& entry, int nTracers = 0, int startYear = 2001) {
    al.SetParameters(diag.get(), tracers.data(), nTracers, 1, 6, 1, 60, &outputDirectory, &outputDirectory);
    std::istringstream stream("AL 1 " + entry + " SP 3");
    stream.seekg(4);
    try {
      al.ReadEntry(1, stream, Date{0, 1, 1, startYear});
    } catch (int code) {
      return code;
    }
    return 0;
  }
  int Rules(AL_class& al, const std::string& section) {
    std::ofstream(dir / "rules.ini") << section;
    CFile file((dir / "rules.ini").c_str(), "r");
    try {
      al.ReadRules(file);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  bool Logged(int level, const std::string& text, bool whole = false) const {
    return Log().find(submodeltest::Entry(level, text, whole)) != std::string::npos;
  }

  std::string outputDirectory;  // the working directory
  std::vector<tracerentry> tracers;
};

TEST_F(AbstractionTest, AFractionOfTheWaterAboveTheThreshold) {
  AL_class al;
  ASSERT_EQ(Make(al, "(modus = intern 2 0.5 10 mm)"), 0);
  EXPECT_EQ(al.mode, kAbstractionIntern);
  struct Case {
    double available, taken, amount;
  };
  const Case cases[] = {{10, 0, 4}, {5, 0, 1.5}, {2.5, 1, 0}, {30, 0, 10}, {1, 0, 0}};
  for (const Case& c : cases) {
    double taken = c.taken;
    EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, c.available, 2001, 1, 1, 1), c.amount) << c.available;
    EXPECT_DOUBLE_EQ(taken, c.taken + c.amount);
  }
  // A second abstraction sees what the first took.
  double taken = 0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 10, 2001, 1, 1, 1), 4);
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 10, 2001, 1, 1, 1), 4);
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 10, 2001, 1, 1, 1), 0);

  AL_class none;
  ASSERT_EQ(Make(none, "(modus = extern out.txt 0 0.5 0 mm)"), 0);
  double t = 0;
  EXPECT_EQ(none.ComputeAbstraction(nullptr, t, 10, 2001, 1, 1, 1), 0);  // a maximum of 0
}

TEST_F(AbstractionTest, TheUnitWordAndTheModes) {
  AL_class rate;
  ASSERT_EQ(Make(rate, "(modus = intern 1 0.5 2 m3s)"), 0);  // "m3s)" is cut at the ")"
  EXPECT_DOUBLE_EQ(rate.threshold, 1 * 0.06 * 60 / 6);
  EXPECT_DOUBLE_EQ(rate.maximum, 2 * 0.06 * 60 / 6);
  EXPECT_EQ(rate.fraction, 0.5);
  AL_class square;
  ASSERT_EQ(Make(square, "(modus = intern 1 0.5 2 m^3/s)"), 0);
  EXPECT_DOUBLE_EQ(square.maximum, 1.2);

  struct Case {
    std::string entry;
    int mode;
  };
  const Case modes[] = {{"(modus = intern_with_rule)", 6}, {"(modus = extern_with_rule table.txt)", 7},
                        {"(modus = intern_with_rule_from_reservoir)", 8}};
  for (const Case& c : modes) {
    AL_class al;
    EXPECT_EQ(Make(al, c.entry), 0) << c.entry;
    EXPECT_EQ(al.mode, c.mode);
  }
  AL_class unknown;
  EXPECT_EQ(Make(unknown, "(modus = Intern 1 1 1 mm)"), 44);
  EXPECT_TRUE(Logged(0, "the modus \"Intern\" is not supported for abstraction 1", true));
  AL_class missing;
  EXPECT_EQ(Make(missing, "(modus = intern 1 0.5)"), 17);
}

TEST_F(AbstractionTest, TheTableOfAnExternalAbstraction) {
  AL_class al;
  ASSERT_EQ(Make(al, "(modus = extern out.txt, 0, 0.25, 1000, mm)", 1), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "YY\tMM\tDD\tHH\tm^3/s\tcl_\nabstraction_1\nYY\tMM\tDD\tHH\tm^3/s\tcl_\n");
  EXPECT_EQ(al.output.BufferRows(), 2097152 / (2 * 8 + 32));
  const double row[] = {1.25, 3};
  al.AppendOutputRow(2001, 1, 2, 3, row);
  al.FlushOutput(1);
  EXPECT_NE(ReadFile(dir / "out.txt").find("\n2001\t 1\t 2\t 3\t1.25\t3\n"), std::string::npos);

  AL_class internal;
  ASSERT_EQ(Make(internal, "(modus = intern 0 0.5 10 mm)"), 0);
  internal.AppendOutputRow(2001, 1, 2, 3, row);
  internal.FlushOutput(1);
  EXPECT_TRUE(internal.outputFileName.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);

  AL_class unwritable;
  EXPECT_EQ(Make(unwritable, "(modus = extern no/such/dir/out.txt 0 0.25 1000 mm)"), 37);
  EXPECT_TRUE(Logged(0, "error opening no/such/dir/out.txt for abstraction 1", true));
}

TEST_F(AbstractionTest, ASeriesFromAFile) {
  // Two-digit years (95 for 1995) from 31 December 1994; one missing value.
  std::ofstream(dir / "series.txt") << "abstractions (m3/s)\nYY MM DD HH a b\n94 12 31 23 9 9\n95 1 1 0 1 0.5\n"
                                       "95 1 1 1 1 -9999\n95 1 1 2 1 2\n";
  AL_class al;
  ASSERT_EQ(Make(al, "(modus = from_file input_file = series.txt, column = 1, output = taken.txt)", 0, 1995), 0)
      << Log();
  EXPECT_EQ(al.inputDate, (Date{0, 1, 1, 1995}));
  const double mm = 0.06 * 60 / 6;  // 1 m3/s over 6 km2 in an hour
  double taken = 0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 100, 0, 0, 0, 0), 0.5 * mm);  // the initial routing
  taken = 0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 100, 1995, 1, 1, 0), 0.5 * mm);
  taken = 0;
  EXPECT_EQ(al.ComputeAbstraction(nullptr, taken, 100, 1995, 1, 1, 1), 0);  // -9999: nothing
  taken = 0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(nullptr, taken, 0.5 * mm, 1995, 1, 1, 2), 0.5 * mm);  // at most the water

  struct Case {
    std::string entry;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"(modus = from_file input_file = none.txt, column = 0, output = t.txt)", 37,
       "error opening none.txt for abstraction 1"},
      {"(modus = from_file input_file = series.txt, column = 2, output = t.txt)", 38,
       "the column 2 of abstraction 1 is not in series.txt"},
      {"(modus = from_file input_file = series.txt, output = t.txt)", 17,
       "error in the routing description of abstraction 1: \"from_file\" needs the column"},
  };
  for (const Case& c : cases) {
    AL_class bad;
    EXPECT_EQ(Make(bad, c.entry), c.code) << c.entry;
    EXPECT_TRUE(Logged(0, c.message)) << c.message;
  }
  std::ofstream(dir / "late.txt") << "01 1 2 0 1 1\n";
  AL_class late;
  EXPECT_EQ(Make(late, "(modus = from_file input_file = late.txt, column = 0, output = t.txt)"), 38);
  EXPECT_TRUE(Logged(0, "starting date 1.1.2001, 0. h in late.txt not found.", true));
}

TEST_F(AbstractionTest, RulesOverTheAvailableDischargeAndAtTheControlPoint) {
  AL_class al;
  ASSERT_EQ(Make(al, "(modus = intern_with_rule)"), 0);
  EXPECT_EQ(Rules(al, "[abstraction_rule_abstraction_2]\n1\n0 0\n"), 34);
  EXPECT_TRUE(Logged(0, "section [abstraction_rule_abstraction_1] not found in control file", true));
  EXPECT_EQ(Rules(al, "[abstraction_rule_abstraction_1]\n0\n"), 34);  // no connection form
  ASSERT_EQ(Rules(al, "[abstraction_rule_abstraction_1]\n3 1 181\n0 0 0\n10 1 2\n20 10 4\nTargetCap = 50 50\n"), 0);
  const double toRate = 6 / (0.06 * 60);  // mm per step over 6 km2 -> m3/s
  // 1 April: the tables weigh 0.5 each; above the last index the last rate of table 2 alone.
  EXPECT_DOUBLE_EQ(al.RuleFromFlow(nullptr, 2001, 4, 1, 12, 15) * toRate, 0.5 * (1 + 0.9 * 5) + 0.5 * (2 + 0.2 * 5));
  EXPECT_DOUBLE_EQ(al.RuleFromFlow(nullptr, 2001, 4, 1, 12, 25) * toRate, 4);
  EXPECT_EQ(al.RuleFromFlow(nullptr, 2001, 4, 1, 12, 0), 0);

  // Linked, with 45 and 55 m3/s at the control point (flow index 2, 3 km2).
  al.SetLink(5, 2, 10, 1, 3);
  Matrix flows = memory_handling().matrix(0, 0, 0, 3, 0);
  double** inputs = flows.data();
  const auto atControl = [&](double rate) { inputs[0][2] = rate * 0.06 * 60 / 3; };
  atControl(45);
  EXPECT_NEAR(al.RuleFromFlow(inputs, 2001, 1, 1, 12, 25) * toRate, 5, 1e-6);
  atControl(55);
  EXPECT_EQ(al.RuleFromFlow(inputs, 2001, 1, 1, 12, 25), 0);
  // In a step the rule takes at most the remaining water (0.1 mm of 1 mm, of which 0.95 are taken).
  atControl(0);
  double taken = 0;
  EXPECT_NEAR(al.ComputeAbstraction(inputs, taken, 1, 2001, 1, 1, 12), 0.1, 1e-9);
  taken = 0.95;
  EXPECT_NEAR(al.ComputeAbstraction(inputs, taken, 1, 2001, 1, 1, 12), 0.05, 1e-12);
}

TEST_F(AbstractionTest, RulesOverTheReservoirVolumeOnTheirWeekdays) {
  AL_class al;
  ASSERT_EQ(Make(al, "(modus = intern_with_rule_from_reservoir)"), 0);
  ASSERT_EQ(Rules(al, "[abstraction_rule_abstraction_1]\n2\n0 0\n1000 2\nWeekDays = 67\nstart_hour = 0\n"
                      "stop_hour = 24\n"),
            0);
  EXPECT_DOUBLE_EQ(al.RuleFromReservoir(nullptr, 2001, 1, 6, 12, 500), 1);  // Saturday
  EXPECT_DOUBLE_EQ(al.RuleFromReservoir(nullptr, 2001, 1, 7, 24, 500), 1);  // Sunday, the last hour
  EXPECT_EQ(al.RuleFromReservoir(nullptr, 2001, 1, 8, 12, 500), 0);         // Monday
  EXPECT_EQ(al.RuleFromReservoir(nullptr, 0, 0, 0, 0, 500), 0);             // the initial routing

  // Without weekdays and hours such a table never abstracts: a warning says so.
  AL_class silent;
  ASSERT_EQ(Make(silent, "(modus = intern_with_rule_from_reservoir)"), 0);
  ASSERT_EQ(Rules(silent, "[abstraction_rule_abstraction_1]\n2\n0 0\n1000 2\n"), 0);
  EXPECT_TRUE(Logged(2, "[abstraction_rule_abstraction_1], table 1: without \"WeekDays\", \"start_hour\" and "
                        "\"stop_hour\" the abstraction from the reservoir takes nothing"));
  EXPECT_EQ(silent.RuleFromReservoir(nullptr, 2001, 1, 6, 12, 500), 0);
  // Linked with a control point but without TargetCap: nothing either, and a warning.
  silent.SetLink(3, 2, 10, 1, 10);
  silent.WarnAboutControlPoint();
  EXPECT_TRUE(Logged(2, "[abstraction_rule_abstraction_1], table 1: without \"TargetCap\" the abstraction takes "
                        "nothing"));
}

// ------------------------------------------------------------ in the network

class AbstractionNetworkTest : public routingtest::RoutingNetworkTest {
 protected:
  int MakeWith(const std::string& descriptions, const std::string& sections = "") {
    Control(descriptions);
    if (!sections.empty()) WriteControl(ReadFile(dir / "control.ini") + sections);
    return Make();
  }
  int WireCode(const std::vector<double>& runoff) {
    try {
      Wire(runoff);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // The input of the one sub-channel of channel i of routing subbasin r in
  // the step just routed: the last value it queued.
  double ChannelInput(int r, int i, int flowIndex) {
    const routing::wqtable& w = routing->routings[r]->wqtab[i];
    EXPECT_EQ(w.nSubChannels, 1);
    return routing->cascade[0][flowIndex][w.fillPos[1]];
  }
  static std::string Intern(int code) { return " AL " + std::to_string(code) + " (modus = intern 0 0.5 1000 mm)"; }
  // An internal inflow through a short, fast channel of one sub-channel over 4 km2.
  static std::string Inflow(int code) {
    return " ZL " + std::to_string(code) +
           " (inflow = intern (kh=0.1, kv=0.1, Bm=10, Bv=50, Tm=2, Mm=40, Mv=30, I=0.05, L=100, AE=4))";
  }
};

TEST_F(AbstractionNetworkTest, InternalAbstractionsAndInflowsMustPair) {
  struct Case {
    std::string descriptions;
    int code;
    std::string message;
  };
  const std::string head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
  const Case cases[] = {
      {"TG 1 (AE=6, AErel=1)\n" + Intern(1) + "\nTG 2 (AE=4, AErel=1)\n" + Intern(1) + "\nTG 3 (AE=2, AErel=1)\n" +
           Inflow(1) + "\n",
       300, head + "in routing description 2 for TG 2:\nInflow 1 is already connected to an internal abstraction.\n"},
      {"TG 1 (AE=6, AErel=1)\n" + Intern(1) + "\n" + Inflow(1) + "\n", 301,
       head + "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
              "routing-subbasin TG 1.\nthis is not allowed\n"},
      {"TG 1 (AE=6, AErel=1)\n" + Inflow(1) + "\n", 302,
       head + "in routing description 1 for TG 1:\nInternal Inflow ZL 1 has no conenction to an internal "
              "abstraction.\nthis is not allowed\n"},
      {"TG 1 (AE=6, AErel=1)\n" + Intern(1) + "\n", 303,
       head + "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any internal "
              "inflow.\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(MakeWith(c.descriptions), 0) << Log();
    EXPECT_EQ(WireCode({.1, .1, .1, .1, .1, .1}), c.code) << c.descriptions;
    EXPECT_TRUE(Logged(0, c.message)) << c.message;
  }
}

TEST_F(AbstractionNetworkTest, AnInflowReceivesTheAbstractionOfTheStepOrOfTheStepBefore) {
  // TG 1 (6 km2) gives half of its runoff to the inflow of TG 2 (4 km2); the
  // inflow's channel covers 4 km2.
  const double rateOfHalf = 0.5 * 6 * 16.6666667 / 60;  // m3/s of half of 1 mm over 6 km2
  const auto inflowInput = [&](double runoff) { return routing::RateToDepth(runoff * rateOfHalf, 4, 60); };
  for (const bool abstractionFirst : {true, false}) {
    const std::string giver = "TG 1 (AE=6, AErel=1)\n" + Intern(1) + "\n";
    const std::string taker = "TG 2 (AE=4, AErel=1)\n" + Inflow(1) + "\n";
    ASSERT_EQ(MakeWith(abstractionFirst ? giver + taker : taker + giver), 0) << Log();
    Wire({.1, .1, 0, 0, 0, 0});
    const int taking = abstractionFirst ? 2 : 1;
    const int g = 6 + 1;
    Step();
    SetRunoff({.5, .1, 0, 0, 0, 0});
    Step();
    EXPECT_NEAR(Outflow(1), 0.25, 1e-12);  // TG 1 keeps the other half
    EXPECT_NEAR(ChannelInput(taking, 1, g), inflowInput(abstractionFirst ? .5 : .1), 1e-12) << abstractionFirst;
  }
}

// ------------------------------------------------------------ the routing state

class RoutingStateTest : public AbstractionNetworkTest {
 protected:
  void SetUp() override {
    AbstractionNetworkTest::SetUp();
    setup.initialStateDirectory = &stateDirectory;
    setup.defaultOutputDirectory = &outputDirectory;
  }
  // Slow, wide flood plains (delays that change with the discharge), a
  // reservoir and an inflow with its own channel.
  int MakeNetwork() {
    return MakeWith("TG 1 (AE=10, AErel=1)\n OL 2 (kh=1, kv=1, Bm=1, Bv=300, Tm=0.2, Mm=40, Mv=1, I=0.001, "
                    "L=30000, AE=4)\n SUMTRIB 3&4 " + kChannel + "\n ZL 1 (inflow = constant 0.5 " + kChannel +
                        ")\n SP 1 (file = sp1.txt, V0 = 5000, C0 = 0 0 0 0 0 0 0 0 0)\n",
                    "[abstraction_rule_reservoir_1]\n2\n0 0\n100000 20\n\n");
  }
  // Hourly runoff that rises and falls.
  std::vector<double> Runoff(int step) const {
    const double wave = 0.1 + 4.0 * std::exp(-std::pow((step - 6) / 3.0, 2));
    return {wave, wave, 0.5 * wave, 0.2, 0, 0};
  }
  int ReadState(const std::string* name, int readCode) {
    try {
      routing->ReadStorageContent(name, readCode);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  int End() {
    try {
      routing->DeleteModule();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::string stateDirectory = "in_", outputDirectory = "out_";
};

TEST_F(RoutingStateTest, ARunContinuedFromItsStateGoesOnAsTheRunThatWroteIt) {
  // Eighty steps in one run: the water of the flood passes the slow channel,
  // which starts fuller than the flow that follows.
  constexpr int kSteps = 80;
  const std::vector<double> start{2, 2, 1, 0.2, 0, 0};
  ASSERT_EQ(MakeNetwork(), 0) << Log();
  Wire(start);
  std::vector<double> whole;
  for (int k = 0; k < kSteps; ++k) {
    SetRunoff(Runoff(k));
    Step();
    whole.push_back(Outflow(1));
  }
  routing->FlushBuffers();
  routing.reset();

  // N steps, the state written at the end; then the rest from it. After 5
  // and 8 steps the channel's delay changes from one step to the next: the
  // last queued position must come from the state, not from the start.
  for (const int N : {5, 8, 20}) {
    storageReadCode = 0;
    stepHour = 0;
    ASSERT_EQ(MakeNetwork(), 0);
    Wire(start);
    for (int k = 0; k < N; ++k) {
      SetRunoff(Runoff(k));
      Step();
    }
    const std::string name = "state.txt";
    ASSERT_EQ(ReadState(&name, 0), 0);
    ASSERT_EQ(End(), 0);
    routing.reset();
    std::ofstream(dir / "in_state.txt") << ReadFile(dir / "out_state.txt");

    storageReadCode = 1;
    ASSERT_EQ(MakeNetwork(), 0);
    Wire(Runoff(N));
    ASSERT_EQ(ReadState(&name, 1), 0) << Log();
    for (int k = N; k < kSteps; ++k) {
      SetRunoff(Runoff(k));
      Step();
      EXPECT_NEAR(Outflow(1) / whole[static_cast<std::size_t>(k)], 1, 1e-12) << N << " " << k;
    }
    routing.reset();
  }
}

TEST_F(RoutingStateTest, TheLinesOfTheSection) {
  ASSERT_EQ(MakeNetwork(), 0);
  Wire(Runoff(0));
  for (int k = 0; k < 8; ++k) {
    SetRunoff(Runoff(k));
    Step();
  }
  const int queue = routing->subIntervals + routing->routings[1]->wqtab[1].nElements;
  std::ofstream(dir / "out_storage.ftz") << "old content\n";
  ASSERT_EQ(End(), 0);  // no name handed over: "storage.ftz", truncated
  const std::string text = ReadFile(dir / "out_storage.ftz");
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[routing_model]");
  std::getline(in, line);
  EXPECT_EQ(line, "1 (routing subbasin with tributaries 2");  // the parenthesis stays open
  std::getline(in, line);
  EXPECT_EQ(line, "0 2 (tracer/flow index and tributary subbasin)");
  // The queue of the OL channel, ten values a line.
  for (int left = queue; left > 0; left -= 10) {
    std::getline(in, line);
    std::istringstream values(line);
    int count = 0;
    for (double v; values >> v;) ++count;
    EXPECT_EQ(count, std::min(left, 10)) << line;
  }
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_NE(text.find(" (wqtab[local tributary 1].Qaus[subchannel 1][1..2])\n"), std::string::npos);
  EXPECT_NE(text.find(" (wqtab[local tributary 2].qvzuq[subchannel 1])\n"), std::string::npos);
  EXPECT_NE(text.find("0 7 (tracer/flow index and external inflow)\n"), std::string::npos);
  // The inflow's own channel (channel 3) has its sub-channel lines.
  EXPECT_NE(text.find("(wqtab[local tributary 3].Qaus[subchannel 1][1..2])\n"), std::string::npos);
  EXPECT_NE(text.find("\n1 (number of reservoirs)\n"), std::string::npos);
  EXPECT_NE(text.find(" (reservoir 1)\n\n\n\n"), std::string::npos);
}

TEST_F(RoutingStateTest, ReadCodesNamesAndErrorsOfTheStateFile) {
  const std::string name = "state.txt";
  // A state to read back, written with a river table.
  river.resize(8);
  ASSERT_EQ(MakeNetwork(), 0);
  Wire(Runoff(0));
  Step();
  ASSERT_EQ(ReadState(&name, 0), 0);
  ASSERT_EQ(End(), 0);
  routing.reset();
  const std::string withRiver = ReadFile(dir / "out_state.txt");
  river.clear();
  ASSERT_EQ(MakeNetwork(), 0);
  Wire(Runoff(0));
  ASSERT_EQ(End(), 0);
  routing.reset();
  const std::string state = ReadFile(dir / "out_storage.ftz");

  // Read codes 0, 2 and 4 read nothing (the file need not exist) but keep the name.
  for (const int code : {0, 2, 4}) {
    ASSERT_EQ(MakeNetwork(), 0);
    Wire(Runoff(0));
    EXPECT_EQ(ReadState(&name, code), 0);
    EXPECT_EQ(routing->storageFileName, name);
    routing.reset();
  }
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  const auto edited = [&](const std::string& old, const std::string& now) {
    std::string t = state;
    t.replace(t.find(old), old.size(), now);
    return t;
  };
  const Case cases[] = {
      {"", 64, "error opening storage content file in_state.txt"},
      {"no section here\n", 71, "error looking for the section routing_model in in_state.txt"},
      {"a first line\n" + edited("[routing_model]", "the routing_model section"), 0, ""},
      {edited("1 (routing subbasin", "3 (routing subbasin"), 71,
       "error reading subbasin code in file in_state.txt (position 1)"},
      {edited("0 2 (tracer", "1 2 (tracer"), 71, "error reading tracer code in file in_state.txt (position 2)"},
      {edited("0 2 (tracer", "0 5 (tracer"), 71, "error reading tributary index in file in_state.txt (position 2)"},
      {edited("1 (number of reservoirs)", "2 (number of reservoirs)"), 71, "error reading reservoir code in file"},
      {withRiver, 71, "error reading"},  // a river table the model does not have
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "in_state.txt");
    if (c.code != 64) {
      std::ofstream(dir / "in_state.txt") << c.text;
    }
    ASSERT_EQ(MakeNetwork(), 0);
    Wire(Runoff(0));
    EXPECT_EQ(ReadState(&name, 1), c.code) << c.message;
    if (!c.message.empty()) {
      EXPECT_TRUE(Logged(0, c.message)) << c.message;
    }
    routing.reset();
  }

  // A state that cannot be written ends the run.
  ASSERT_EQ(MakeNetwork(), 0);
  Wire(Runoff(0));
  const std::string lost = "no/such/directory/state.txt";
  ASSERT_EQ(ReadState(&lost, 0), 0);
  EXPECT_EQ(End(), 18);
  EXPECT_TRUE(Logged(0, "the routing state cannot be written to out_no/such/directory/state.txt"));
  routing.reset();

  // The error operation for a stored value that differs from the model's.
  ASSERT_EQ(MakeNetwork(), 0);
  int thrown = 0;
  try {
    routing->StorageValueError("area", 6, 7.5);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 72);
  EXPECT_TRUE(Logged(0, "error in storage file content reading area:\nvalue in actual control is:   6\n"
                        "but value in storage file is: 7.5\nTarnwell throws...", true));
}

}  // namespace
