// Tracer configuration: [substance_transport] and its keyword lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/diagstrm.h"
#include "config/tracer.h"
#include "test_scratch.h"
#include "test_teilmod_support.h"

namespace test_tracer {

namespace fs = std::filesystem;
using submodeltest::CountOf;
using submodeltest::Entry;

// A complete tracer line with the name first.
std::string Line(const std::string& name, const std::string& middle = "radioactive half_time = 12.3 d evaporating") {
  // The pieces join into one text line with a single line feed at its end, so each call adds
  // exactly one tracer to the section. The name and the middle part vary; the items after them are
  // fixed, and the tests swap them by searching for their exact text, such as "gwini = 2.5".
  return name + " " + middle +
         " min_conc = 0.1 max_conc = 100 mg/l soilini = 1.5 gwini = 2.5 statcode = 1001 gridcode = 25"
         " path = out/ statext = statistics gridext = grid\n";
}

// Fixture that writes a control file, builds a tracer_ini_class from it and keeps what the
// constructor hands back. The array behind tracers belongs to the current object, so pointers and
// references into it hold only until the next Read.
class TracerConfiguration : public scratch::ScratchTest {
 protected:
  void TearDown() override {
    // A test that never calls Read leaves object null, as ControlFileMissing does. The object was
    // given the diagnostics stream, so it goes before the scratch files are closed.
    if (object) object->DeleteModule();
    object.reset();
    CloseScratch();
  }

  // Reads the control file text; returns the error code.
  int Read(const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // constructor below opens the file.
    std::ofstream((dir / "control.ini").string(), std::ios::binary) << text;
    if (object) object->DeleteModule();
    // The three start values are ones that no successful read gives, so a test can tell whether
    // the constructor set them. BrokenItems relies on this to see that count and tracers were left
    // alone.
    int error = -1;
    count = -1;
    tracers = nullptr;
    // The constructor does the whole reading and reports through error, count and tracers. The new
    // object is complete before the assignment destroys the previous one, which is why
    // DeleteModule was called on that one beforehand.
    object = std::make_unique<tracer_ini_class>(error, diag.get(), (dir / "control.ini").string(), 0, count, tracers, 0,
                                                0, 0, nullptr, nullptr, domain, 0, nullptr);
    return error;
  }
  int ReadTracers(const std::string& count, const std::string& lines) {
    // The count is passed as text so that tests can give forms such as "0x2" or "many". The
    // sections before and after show that reading starts at the right header and stops at the next
    // one.
    return Read("[other]\n1\n[substance_transport]\n" + count + " number of tracers\n" + lines + "[next]\n");
  }

  // What was logged since the last call.
  std::string NewLog() {
    const std::string log = Log();
    // Relies on the log only growing: seen is the length at the last call, and substr would throw
    // if the log had become shorter.
    const std::string recent = log.substr(seen);
    seen = log.size();
    return recent;
  }
  // Uses up the new part of the log even when the text is not found, so a second call does not see
  // the same entries. To check several texts from one read, keep the result of NewLog or search
  // Log.
  bool Logged(int level, const std::string& text, bool whole = false) {
    return NewLog().find(Entry(level, text, whole)) != std::string::npos;
  }

  Domain domain;
  std::unique_ptr<tracer_ini_class> object;
  int count = -1;
  // Not owned. After a successful read it points at the start of object->tracers, and the tests
  // find the first tracer at index 1.
  tracerentry* tracers = nullptr;
  std::size_t seen = 0;
};

TEST_F(TracerConfiguration, ReadsEveryItem) {
  ASSERT_EQ(ReadTracers("3", Line("Chloride") +
                                 Line("NO3", "non_evaporating non_radioactive") +
                                 // items in another order, tabs between them, unit omitted at the line's end
                                 "K\tgridext = g statext = s path = /p/ gridcode = 0 statcode = 2005 gwini = 0"
                                 " soilini = 0 min_conc = -1 evaporating radioactive half_time = 0.5 d max_conc = 5\n"),
            0);
  // Fatal checks, because the lines below index the array, which would still be null or too short
  // after a failed read.
  ASSERT_EQ(count, 3);
  ASSERT_EQ(tracers, object->tracers.data());
  const tracerentry& chl = tracers[1];
  EXPECT_EQ(chl.name, "chl");
  EXPECT_EQ(chl.radioactive, 1);
  EXPECT_DOUBLE_EQ(chl.half_time, 12.3);
  EXPECT_EQ(chl.evaporating, 1);
  EXPECT_DOUBLE_EQ(chl.min_conc, 0.1);
  EXPECT_DOUBLE_EQ(chl.max_conc, 100);
  EXPECT_DOUBLE_EQ(chl.soilini, 1.5);
  EXPECT_DOUBLE_EQ(chl.gwini, 2.5);
  EXPECT_EQ(chl.statcode, 1001);
  EXPECT_EQ(chl.gridcode, 25);
  EXPECT_EQ(chl.path, "out/");
  EXPECT_EQ(chl.statext, "statistics");
  EXPECT_EQ(chl.gridext, "grid");

  // "non_radioactive" contains "radioactive": the "non_" form wins.
  EXPECT_EQ(tracers[2].name, "no3");
  EXPECT_EQ(tracers[2].radioactive, 0);
  // The NO3 line has no half_time item, which is allowed for a non-radioactive tracer; the field
  // then holds -9999.
  EXPECT_EQ(tracers[2].half_time, -9999);
  EXPECT_EQ(tracers[2].evaporating, 0);

  // Names are cut or filled to three lowercase characters, so "K" gets two underscores.
  EXPECT_EQ(tracers[3].name, "k__");
  EXPECT_DOUBLE_EQ(tracers[3].half_time, 0.5);
  // Here max_conc is the last item and has no unit, which is accepted at the end of a line.
  EXPECT_DOUBLE_EQ(tracers[3].max_conc, 5);
  EXPECT_DOUBLE_EQ(tracers[3].min_conc, -1);
  EXPECT_EQ(tracers[3].statcode, 2005);
  EXPECT_EQ(tracers[3].path, "/p/");

  const std::string log = Log();
  EXPECT_NE(log.find(Entry(4, "reading parameters for tracer 3 ...", true)), std::string::npos);
  EXPECT_EQ(CountOf(log, Entry(4, "done.", true)), 3);
}

TEST_F(TracerConfiguration, MaxConcUnits) {
  struct Case {
    const char* item;
    int code;
    double value;
  } cases[] = {{"max_conc = 7 g/l", 0, 7},   {"max_conc = 7 kg/kg", 0, 7}, {"max_conc = 7 Kg/Kg", 0, 7},
               {"max_conc = 7 mg/l", 0, 7},  {"max_conc = x", 0, 0},       {"max_conc = 7 ppm", 56, 0},
               {"max_conc = 7 soilini = 1", 56, 0}};
  for (const auto& c : cases) {
    // The tested item goes last so that it can end the line with or without a unit. In "max_conc =
    // 7 soilini = 1" the word after the number is taken as the unit, so leaving the unit out in
    // the middle of a line gives 56.
    const std::string line = std::string("abc radioactive half_time = 1 d evaporating min_conc = 0 soilini = 1 gwini = 1"
                                         " statcode = 0 gridcode = 0 path = p statext = s gridext = g ") +
                             c.item + "\n";
    ASSERT_EQ(ReadTracers("1", line), c.code) << c.item;
    if (c.code == 0) {
      EXPECT_DOUBLE_EQ(tracers[1].max_conc, c.value) << c.item;
    }
  }
  // Takes the whole log, since both wrong units were read in earlier rounds of the loop.
  const std::string log = Log();
  const std::string wrongUnit =
      "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
      "read here: ";
  EXPECT_NE(log.find(Entry(0, wrongUnit + "ppm", true)), std::string::npos);
  EXPECT_NE(log.find(Entry(0, wrongUnit + "soilini", true)), std::string::npos);
}

// Every broken item ends with 56 and its own entry.
TEST_F(TracerConfiguration, BrokenItems) {
  const std::string full = Line("chl");
  // Works on a copy, so each case breaks one item only. The item must occur in the line exactly as
  // written: otherwise find gives npos and replace throws. With no replacement the item is cut
  // out.
  const auto without = [&](const std::string& item, const std::string& replacement = "") {
    std::string line = full;
    line.replace(line.find(item), item.size(), replacement);
    return line;
  };
  // A missing key and a key without its "=" are told apart: without half_time the entry asks for
  // the whole sequence, while "half_time 12 d" reports that no "half_time =" was found.
  // "statcode=1001" counts as missing, since the key needs its blanks.
  struct Case {
    std::string line;
    std::string entry;
  } cases[] = {
      {without("radioactive "),
       "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers (1) is wrong?\n"},
      {without("half_time = 12.3 d "), "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
      {"chl radioactive evaporating half_time 12 d\n", "error reading half_time for tracer 1: no \"half_time =\" found!"},
      {without("12.3 d", "12.3 days"), "error reading half_time for tracer 1: no \"d\" for measure found!"},
      {without("12.3 d", "0 d"), "error in half_time for tracer 1: must be greater than 0!"},
      {without("12.3 d", "x d"), "error reading half_time for tracer 1"},
      {without("evaporating "),
       "error reading parameters for tracer 1:\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of tracers (1) is wrong?"},
      {without("min_conc = 0.1 "), "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\""},
      {without("min_conc = 0.1", "min_conc = low"), "error reading min_conc for tracer 1"},
      {without("soilini = 1.5", "soilini = x"), "error reading soilini for tracer 1!"},
      {without("gwini = 2.5 "), "error reading parameters for tracer 1:\nneed a key word \"gwini = xxxx\""},
      {without("statcode = 1001", "statcode=1001"), "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
      {without("gridcode = 25", "gridcode = all"), "error reading gridcode for tracer 1!"},
      {without("path = out/ "), "error reading path for tracer 1:\nneed a key word \"path = xxxx\""},
      {without(" gridext = grid", " gridext ="), "error reading gridext for tracer 1!"},
      // Keys are whole keys: a key inside a longer word (here a path) is not the item.
      {"chl radioactive half_time = 1 d evaporating min_conc = 0 max_conc = 1 mg/l soilini = 1 statcode = 0 gridcode = 0"
       " path = /data/gwini_store/ statext = s gridext = g\n",
       "error reading parameters for tracer 1:\nneed a key word \"gwini = xxxx\""},
  };
  for (const auto& c : cases) {
    // Skips what was logged before this case. Two cases expect the same gwini entry, so an old one
    // must not satisfy the later check.
    NewLog();
    EXPECT_EQ(ReadTracers("1", c.line), 56) << c.line;
    EXPECT_TRUE(Logged(0, c.entry, true)) << c.line << "\nwants: " << c.entry;
    EXPECT_EQ(count, -1);  // count and array stay untouched on failure
    EXPECT_EQ(tracers, nullptr);
  }
}

// Values that read but that no tracer can have end with 56 naming the setting;
// their limits and names whose separators come after the first three characters still read.
TEST_F(TracerConfiguration, ValuesNoTracerCanHave) {
  const auto with = [](const std::string& item, const std::string& replacement, const std::string& name = "chl") {
    std::string line = Line(name);
    line.replace(line.find(item), item.size(), replacement);
    return line;
  };
  // Both start concentrations must lie within 0 to 1e+06. The nan case matters because nan
  // compares false with either limit, so a check for "too small or too large" alone would let it
  // pass. For names, only the first three characters are judged, as they go into file names.
  const std::pair<std::string, std::string> refused[] = {
      {with("soilini = 1.5", "soilini = -1"),
       "error in soilini for tracer 1: the start concentration -1 lies outside 0 to 1e+06"},
      {with("soilini = 1.5", "soilini = nan"),
       "error in soilini for tracer 1: the start concentration nan lies outside 0 to 1e+06"},
      {with("gwini = 2.5", "gwini = 1e308"),
       "error in gwini for tracer 1: the start concentration 1e+308 lies outside 0 to 1e+06"},
      {with("gwini = 2.5", "gwini = inf"), "error in gwini for tracer 1: the start concentration inf lies outside"},
      {with("min_conc = 0.1", "min_conc = 200"), "error in min_conc for tracer 1: min_conc 200 lies above max_conc 100"},
      {Line("../chloride"),
       "error reading parameters for tracer 1: the name ../chloride begins with \"../\", which names the tracer's "
       "files and must hold no \"/\", \"\\\" or \"..\""},
      {Line("a/b"), "error reading parameters for tracer 1: the name a/b begins with \"a/b\""},
      {Line("..x"), "error reading parameters for tracer 1: the name ..x begins with \"..x\""},
      {Line("c\\d"), "error reading parameters for tracer 1: the name c\\d begins with \"c\\d\""},
  };
  for (const auto& [line, entry] : refused) {
    NewLog();
    EXPECT_EQ(ReadTracers("1", line), 56) << line;
    // Matches without the whole flag, because several expected texts give just the beginning of
    // the entry.
    EXPECT_TRUE(Logged(0, entry)) << line << "\nwants: " << entry;
  }
  // Values exactly on the limits are accepted: soilini 0, gwini 1e6 and min_conc equal to
  // max_conc. In "NO3/N" the slash is the fourth character and is cut off, and a single dot as in
  // "k." is no "..".
  ASSERT_EQ(ReadTracers("3", with("soilini = 1.5", "soilini = 0") + with("gwini = 2.5", "gwini = 1e6", "NO3/N") +
                                 with("min_conc = 0.1", "min_conc = 100", "k.")),
            0);
  EXPECT_EQ(tracers[2].name, "no3");
  EXPECT_DOUBLE_EQ(tracers[2].gwini, 1e6);
  EXPECT_EQ(tracers[3].name, "k._");
  EXPECT_DOUBLE_EQ(tracers[3].min_conc, tracers[3].max_conc);

  EXPECT_EQ(ReadTracers("-1", ""), 17);
  EXPECT_TRUE(Logged(0, "error in control file, [substance_transport]: the number of tracers must not be negative "
                        "(0 to 9 tracers) (given: -1)"));
}

TEST_F(TracerConfiguration, NamesCountAndSection) {
  // Names that differ as a whole still clash when their short forms agree: "Chloride" and
  // "chlorine" both become "chl".
  EXPECT_EQ(ReadTracers("2", Line("Chloride") + Line("chlorine")), 59);
  EXPECT_TRUE(Logged(0, "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have "
                        "the same\nfirst 3 chars (lowercase) in its name (chl <-> chl)\n\n"));

  EXPECT_EQ(ReadTracers("10", ""), 58);
  // Kept in a variable because two checks need the same part of the log.
  const std::string tooMany = NewLog();
  EXPECT_NE(tooMany.find(Entry(0,
                               "not more than 9 tracer species are allowed at one time (they need a very lot of "
                               "memory!)",
                               true)),
            std::string::npos);
  EXPECT_EQ(tooMany.find("reading parameters for tracer"), std::string::npos);  // before any line

  std::string nine;
  // Gives "aaa" to "iii": nine different short names, the largest number allowed.
  for (char c = 'a'; c < 'a' + 9; ++c) nine += Line(std::string(3, c));
  EXPECT_EQ(ReadTracers("9", nine), 0);
  EXPECT_EQ(count, 9);

  EXPECT_EQ(ReadTracers("0x2", Line("aaa") + Line("bbb")), 0);  // the count is read as a C integer literal
  EXPECT_EQ(count, 2);

  EXPECT_EQ(ReadTracers("0", ""), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Read("[other]\n0\n"), 17);  // a count of 0 still needs the section
  EXPECT_EQ(ReadTracers("many", ""), 17);
  // The section ends before the last tracer line.
  EXPECT_EQ(Read("[substance_transport]\n2\n" + Line("aaa")), 56);
}

TEST_F(TracerConfiguration, ControlFileMissing) {
  int error = -1;
  // A local object instead of Read, which would create the control file first. The constructor
  // returns with the error code rather than throwing, so the object can still be asked for its
  // name.
  tracer_ini_class absent(error, diag.get(), (dir / "absent.ini").string(), 0, count, tracers, 0, 0, 0, nullptr,
                          nullptr, domain, 0, nullptr);
  EXPECT_EQ(error, 28);
  EXPECT_EQ(absent.GetName(), "tracer_ini");
}

TEST(TracerNames, ShortNamesAndFileNames) {
  EXPECT_EQ(TracerShortName("Chloride"), "chl");
  EXPECT_EQ(TracerShortName("NO3"), "no3");
  EXPECT_EQ(TracerShortName("K"), "k__");
  EXPECT_EQ(TracerShortName(""), "___");
  // The file name is the path, the short name, the first five characters of the third argument, a
  // dot and the first three of the last: "out/" + "chl" + "snow_" + ".sta". Shorter parts are not
  // filled up, as "gw" and "g" show, and no separator is added after the path.
  EXPECT_EQ(TracerFileName("out/", "chl", "snow_model", "statistics"), "out/chlsnow_.sta");
  EXPECT_EQ(TracerFileName("out/", "chl", "snow_model", "grid"), "out/chlsnow_.gri");
  EXPECT_EQ(TracerFileName("", "k__", "gw", "g"), "k__gw.g");
}

TEST(TracerDecay, HalfLifeAndStep) {
  // The half-life is in days and the step in minutes, so 1440 is one day. The constant is about 1
  // / ln 2, which makes the factor 2^(-step / half-life): for 30 days and a one-day step
  // 2^(-1/30), about 0.97716.
  EXPECT_NEAR(TracerDecayFactor(30, 1440), std::exp(-1 / (1.442695041111 * 30)), 1e-15);
  EXPECT_NEAR(TracerDecayFactor(30, 1440), 0.97716, 1e-5);
  EXPECT_NEAR(TracerDecayFactor(10, 60.0 / 4), std::exp(-(15.0 / 1440) / (1.442695041111 * 10)), 1e-15);
  // One half-life halves.
  EXPECT_NEAR(TracerDecayFactor(2, 2 * 1440), 0.5, 1e-9);
}

}  // namespace
