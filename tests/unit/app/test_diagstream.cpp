#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "test_match.h"
#include "test_found_support.h"

namespace test_diagstream {

using found::CaptureCout;
using found::ReadWholeFile;
using found::ScratchDir;

struct Outcome {
  std::string console;
  std::string file;                  // the whole diagnostics file
  std::vector<std::string> entries;  // file lines between the start line and the finished line
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs body on a fresh stream of the given threshold (default file name) in
// a scratch directory and collects the console and the closed file.
Outcome RunStream(int threshold, const std::function<void(diagstream&)>& body) {
  ScratchDir dir;
  Outcome out;
  {
    CaptureCout capture;
    {
      diagstream d("", threshold);
      body(d);
    }
    out.console = capture.text();
  }
  out.file = ReadWholeFile("Tarnwell_Diag.xml");
  const auto lines = Lines(out.file);
  constexpr std::size_t kHead = 5, kTail = 2;
  if (lines.size() >= kHead + kTail) out.entries.assign(lines.begin() + kHead, lines.end() - kTail);
  return out;
}

std::string Element(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

// The file without the time stamps of its start and finished lines.
std::string WithoutStamps(const std::string& text) {
  static const std::regex stamp("[0-9]{4,}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, stamp, "T");
}

const std::string kHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
    "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
    "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n";
const std::string kStart = Element(3, "Tarnwell start at T") + "\n";
const std::string kFinished = Element(3, "Tarnwell finished at T") + "\n";

// What a run says when another run holds the file it names (held by the
// process holder): it writes a file of its own (the default name), or ends.
std::string HeldBy(const std::string& name, long holder) {
  return "diagnostics output file " + name + " is in use by another run that goes on (process " +
         std::to_string(holder) + ")";
}

TEST(DiagStream, HeadStartAndFinishedLines) {
  const Outcome out = RunStream(0, [](diagstream&) {});
  const auto lines = Lines(out.file);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
  EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
  EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
  EXPECT_EQ(lines[3],
            "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
            "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
  const std::string stamp = "[0-9]{4,}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";
  EXPECT_TRUE(test_match::FullMatch(lines[4], ("\t<line level=\"3\" description= \"Tarnwell start at " + stamp + "\"/>")))
      << lines[4];
  EXPECT_TRUE(
      test_match::FullMatch(lines[5], ("\t<line level=\"3\" description= \"Tarnwell finished at " + stamp + "\"/>")))
      << lines[5];
  EXPECT_EQ(lines[6], "</Diag>");
  EXPECT_EQ(out.file.back(), '\n');
  EXPECT_TRUE(out.console.empty());
}

TEST(DiagStream, LevelsAgainstThreshold) {
  const char* prefixes[] = {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};
  for (int threshold = 0; threshold <= 4; ++threshold) {
    const Outcome out = RunStream(threshold, [&](diagstream& d) {
      for (int level = 0; level <= 4; ++level) d << prefixes[level] << "word" << level << "[end-entry]";
    });
    std::string console;
    std::vector<std::string> expected;
    for (int level = 0; level <= 4; ++level) {
      console += "word" + std::to_string(level) + "\n";
      if (level <= threshold) expected.push_back(Element(level, "word" + std::to_string(level)));
    }
    EXPECT_EQ(out.console, console) << "threshold " << threshold;
    EXPECT_EQ(out.entries, expected) << "threshold " << threshold;
  }
}

TEST(DiagStream, ChainWithoutPrefixIsDebug) {
  const auto body = [](diagstream& d) { d << 42 << " apples, " << 1.5 << "[end-entry]"; };
  const Outcome debug = RunStream(4, body);
  EXPECT_EQ(debug.console, "42 apples, 1.5\n");
  EXPECT_EQ(debug.entries, std::vector<std::string>{Element(4, "42 apples, 1.5")});
  const Outcome info = RunStream(3, body);
  EXPECT_EQ(info.console, "42 apples, 1.5\n");
  EXPECT_TRUE(info.entries.empty());
}

TEST(DiagStream, PrefixCountsOnlyAtTheStartOfTheFirstText) {
  const Outcome out = RunStream(4, [](diagstream& d) {
    d << "note FATAL: no prefix[end-entry]";
    d << "INFO: " << "ERROR: in the middle" << "[end-entry]";
  });
  // A later text of the chain with a prefix starts an entry of its own.
  EXPECT_EQ(out.entries, (std::vector<std::string>{Element(4, "note FATAL: no prefix"), Element(3, ""),
                                                   Element(1, "in the middle")}));
  EXPECT_EQ(out.console, "note FATAL: no prefix\nin the middle\n");
}

TEST(DiagStream, EscapesTextForTheFileOnly) {
  const std::string raw = "a<b & c>d \"q\" 'x'\nnext &amp;";
  const Outcome out = RunStream(4, [&](diagstream& d) { d << "WARNING: " << raw.c_str() << "[end-entry]"; });
  EXPECT_EQ(out.console, raw + "\n");
  EXPECT_EQ(out.entries,
            std::vector<std::string>{
                Element(2, "a&lt;b &amp; c&gt;d &quot;q&quot; &apos;x&apos;;next &amp;amp;")});
}

TEST(DiagStream, HyphenRunsShortenedToTwo) {
  const std::pair<const char*, const char*> cases[] = {
      {"a-----b", "a--b"}, {"a--b", "a--b"}, {"---", "--"}, {"-", "-"}, {"x---y----z", "x--y--z"}};
  for (const auto& [in, expected] : cases) EXPECT_EQ(diagstream::Escape(in), expected) << in;
  const Outcome out = RunStream(4, [](diagstream& d) { d << "-----[end-entry]"; });
  EXPECT_EQ(out.console, "-----\n");
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(4, "--")});
}

TEST(DiagStream, OpenEntryClosedByNextPrefixedEntry) {
  const Outcome out = RunStream(4, [](diagstream& d) {
    d << "FATAL: first" << " part";
    d << "ERROR: second[end-entry]";
  });
  EXPECT_EQ(out.entries, (std::vector<std::string>{Element(0, "first part"), Element(1, "second")}));
}

TEST(DiagStream, OpenEntryClosedAtDestruction) {
  const Outcome out = RunStream(4, [](diagstream& d) { d << "WARNING: never ended"; });
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(2, "never ended")});
}

// A process other than 0 that fails alone closes process 0's file (with its
// own entries and the tail) before the job is aborted. The file on disk never
// holds part of an entry, and process 0 writes nothing after that tail, nor
// does another process of the run that fails too.
TEST(DiagStream, FileClosedByAnotherProcessGetsNothingMore) {
  const std::string other = "\t<line level=\"0\" description= \"(mpi-rank  1) failed\"/>\n";
  std::string before;
  const Outcome out = RunStream(4, [&](diagstream& d) {
    d << "INFO: first[end-entry]";
    d << "INFO: still open " << 3;
    before = ReadWholeFile("Tarnwell_Diag.xml");
    AppendFinalReport("Tarnwell_Diag.xml", d.FileKey(), other);
    // A second failing process of the run finds the report of the first.
    AppendFinalReport("Tarnwell_Diag.xml", d.FileKey(), Element(0, "(mpi-rank  2) failed too") + "\n");
    d << " ended[end-entry]";
    d << "ERROR: after the close[end-entry]";
  });
  ASSERT_TRUE(before.ends_with(Element(3, "first") + "\n</Diag>\n")) << before;
  EXPECT_EQ(out.file, before.substr(0, before.size() - 8) + other + "</Diag>\n");
  EXPECT_EQ(out.console, "first\nstill open 3 ended\nafter the close\n");
}

// A report of another process of a run that has finished finds nothing to
// add to, also when the next run has taken the file meanwhile.
TEST(DiagStream, AReportAfterItsRunFinishedLeavesTheNextRunsFileAlone) {
  ScratchDir dir;
  CaptureCout capture;
  long finishedKey = 0;
  {
    diagstream finished("", 4);
    finishedKey = finished.FileKey();
  }
  diagstream next("", 4);
  next << "INFO: of the next run[end-entry]";
  const std::string before = ReadWholeFile("Tarnwell_Diag.xml");
  AppendFinalReport("Tarnwell_Diag.xml", finishedKey, Element(0, "(mpi-rank  1) failed") + "\n");
  EXPECT_EQ(ReadWholeFile("Tarnwell_Diag.xml"), before);
  EXPECT_EQ(WithoutStamps(before), kHead + kStart + Element(3, "of the next run") + "\n</Diag>\n");
}

TEST(DiagStream, SkipEntriesGoToTheConsoleOnly) {
  for (int threshold = 0; threshold <= 4; ++threshold) {
    const Outcome out = RunStream(threshold, [](diagstream& d) {
      d << "SKIP: progress " << 7 << "[end-entry]";
      d << "FATAL: kept[end-entry]";
    });
    EXPECT_EQ(out.console, "progress 7\nkept\n");
    EXPECT_EQ(out.entries, std::vector<std::string>{Element(0, "kept")}) << "threshold " << threshold;
  }
}

TEST(DiagStream, SkipEntryClosesAnEntryLeftOpen) {
  // Without this the element of the open entry would never be closed and the
  // diagnostics file would not be well-formed.
  const Outcome out = RunStream(4, [](diagstream& d) {
    d << "FATAL: left open";
    d << "SKIP: console only[end-entry]";
    d << "INFO: next[end-entry]";
  });
  EXPECT_EQ(out.entries, (std::vector<std::string>{Element(0, "left open"), Element(3, "next")}));
  EXPECT_EQ(out.console, "left openconsole only\nnext\n");
}

TEST(DiagStream, SuppressedEntryWithValuesLeavesNoTrace) {
  const Outcome out = RunStream(2, [](diagstream& d) {
    d << "INFO: " << "count " << 5 << ", share " << 0.25 << "[end-entry]";
    d << "WARNING: shown[end-entry]";
  });
  EXPECT_EQ(out.console, "count 5, share 0.25\nshown\n");
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(2, "shown")});
}

TEST(DiagStream, FieldWidthPadsTheNextInsert) {
  const Outcome out = RunStream(4, [](diagstream& d) { d << "INFO: x" << std::setw(5) << 42 << "|" << 7 << "[end-entry]"; });
  EXPECT_EQ(out.console, "x   42|7\n");
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(3, "x   42|7")});
}

TEST(DiagStream, FieldWidthOfASuppressedEntryDoesNotReachTheNextEntry) {
  const Outcome out = RunStream(3, [](diagstream& d) {
    d << "DEBUG: x" << std::setw(30) << "[end-entry]";
    d << "INFO: y[end-entry]";
  });
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(3, "y")});
}

TEST(DiagStream, StringInsertsAreEscapedButNotCut) {
  const Outcome out = RunStream(4, [](diagstream& d) {
    d << "ERROR: file " << std::string("a&b<c>.asc") << " missing[end-entry]";
  });
  EXPECT_EQ(out.console, "file a&b<c>.asc missing\n");
  EXPECT_EQ(out.entries, std::vector<std::string>{Element(1, "file a&amp;b&lt;c&gt;.asc missing")});
}

// A plain entry is the entry its text and the end marker make, held or not
// and at either threshold; a text the inserts would treat otherwise (a
// prefix, something to escape, an end marker, an entry left open before) is
// refused and leaves nothing.
TEST(DiagStream, PlainEntryIsTheEntryOfItsInserts) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {{"          soil_model 1.6.2001 3. h (time of meteo data)", true},
               {"x", true},
               {"a&b 1.6.2001", false},
               {"INFO: 1.6.2001", false},
               {"SKIP: x", false},
               {"x --- y", false},
               {"x[end-entry]", false},
               {"", false}};
  for (const auto& c : cases) {
    for (const int threshold : {3, 4}) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(c.text + " threshold " + std::to_string(threshold) + (held ? " held" : ""));
        const auto entries = [&](diagstream& d, bool plain) {
          d << "WARNING: before[end-entry]";
          std::optional<diagstream::HeldEntries> scope;
          if (held) scope.emplace(d);
          const bool taken = plain && d.PlainEntry(c.text);
          if (plain) {
            EXPECT_EQ(taken, c.plain);
          }
          if (!taken) d << c.text << "[end-entry]";
          d << "after[end-entry]";
        };
        const Outcome inserted = RunStream(threshold, [&](diagstream& d) { entries(d, false); });
        const Outcome plain = RunStream(threshold, [&](diagstream& d) { entries(d, true); });
        EXPECT_EQ(plain.console, inserted.console);
        EXPECT_EQ(plain.entries, inserted.entries);
      }
    }
  }
  const Outcome open = RunStream(4, [](diagstream& d) {
    d << "open ";
    EXPECT_FALSE(d.PlainEntry("x"));
    d << "[end-entry]";
  });
  EXPECT_EQ(open.entries, std::vector<std::string>{Element(4, "open ")});
}

// A console buffer that keeps every write it receives apart.
class WriteRecorder : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writes.emplace_back(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) writes.emplace_back(1, traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
};

// The launcher of an MPI job merges the processes' console output write by
// write, so each entry must reach the console whole; text left without an end
// marker comes when the stream closes.
TEST(DiagStream, EachEntryReachesTheConsoleInOneWrite) {
  ScratchDir dir;
  WriteRecorder recorder;
  std::streambuf* const old = std::cout.rdbuf(&recorder);
  {
    diagstream d("", 4);
    d << "x " << 42 << std::setw(4) << 7 << " y\nz" << "[end-entry]";
    d << "WARNING: " << std::string("w") << "[end-entry]";
    d << "open " << 1.5;
  }
  std::cout.rdbuf(old);
  EXPECT_EQ(recorder.writes, (std::vector<std::string>{"x 42   7 y\nz\n", "w\n", "open 1.5"}));
}

// The entries of a time step: a progress line with its field width, an
// escaped text, an entry left open and closed by the next prefixed one, an
// entry the threshold keeps from the file and one for the console alone.
void StepEntries(diagstream& d, int step) {
  d << std::setw(12) << "temperature" << " 1.1.2001 " << step << ". h " << "[end-entry]";
  d << "INFO: a&b <c>[end-entry]";
  d << "WARNING: open " << 2.5;
  d << "INFO: closes it[end-entry]";
  d << "suppressed " << step << "[end-entry]";
  d << "SKIP: console " << step << "[end-entry]";
}

// HandsOverAtStepEnd tells within a step whether its end hands the held
// entries over, and the end keeps to it: no at the steps before the
// kHeldSteps-th (and then nothing reaches the console), yes at that one, no
// at the step after it; outside every step, and with nothing held, the
// entries are out already.
TEST(DiagStream, TheStepEndKeepsToWhatHandsOverAtStepEndSaid) {
  ScratchDir dir;
  WriteRecorder recorder;
  std::streambuf* const old = std::cout.rdbuf(&recorder);
  std::vector<bool> said;
  std::vector<std::size_t> writesAfter;
  {
    diagstream d("", 3);
    d.SetHeldMilliseconds(1000000);
    EXPECT_TRUE(d.HandsOverAtStepEnd());
    for (int step = 1; step <= diagstream::kHeldSteps; ++step) {
      {
        const diagstream::HeldEntries held(d);
        if (step == 1) said.push_back(d.HandsOverAtStepEnd());  // nothing held yet
        StepEntries(d, step);
        said.push_back(d.HandsOverAtStepEnd());
      }
      writesAfter.push_back(recorder.writes.size());
    }
    // The next step holds again.
    {
      const diagstream::HeldEntries held(d);
      StepEntries(d, diagstream::kHeldSteps + 1);
      said.push_back(d.HandsOverAtStepEnd());
    }
    writesAfter.push_back(recorder.writes.size());
  }
  std::cout.rdbuf(old);
  const auto steps = static_cast<std::size_t>(diagstream::kHeldSteps);
  ASSERT_EQ(said.size(), steps + 2);
  EXPECT_TRUE(said[0]);
  for (std::size_t k = 1; k < steps; ++k) EXPECT_FALSE(said[k]) << k;
  EXPECT_TRUE(said[steps]);
  EXPECT_FALSE(said[steps + 1]);
  for (std::size_t k = 0; k + 1 < steps; ++k) EXPECT_EQ(writesAfter[k], 0u) << k;
  EXPECT_EQ(writesAfter[steps - 1], 1u);
  EXPECT_EQ(writesAfter[steps], 1u);
}

// Held entries are those of the same run unheld, byte for byte and in the
// same order; the console and the file get nothing (the file stays a whole
// document) until the end of the kHeldSteps-th step, then the console gets
// the steps in one write and the file gets them whole.
TEST(DiagStream, HeldEntriesEqualUnheldAndComeAfterTheirSteps) {
  constexpr int kSteps = diagstream::kHeldSteps;
  const auto last = [](diagstream& d) { d << "INFO: begun before the end " << 1; };
  const Outcome unheld = RunStream(3, [&](diagstream& d) {
    for (int step = 1; step <= kSteps; ++step) StepEntries(d, step);
    last(d);
  });
  ScratchDir dir;
  WriteRecorder recorder;
  std::streambuf* const old = std::cout.rdbuf(&recorder);
  std::string start, handedOver;
  std::vector<std::size_t> unchangedSteps;
  {
    diagstream d("", 3);
    d.SetHeldMilliseconds(1000000);  // a loaded machine's pause hands nothing over early
    start = ReadWholeFile("Tarnwell_Diag.xml");
    for (int step = 1; step <= kSteps; ++step) {
      {
        const diagstream::HeldEntries held(d);
        StepEntries(d, step);
        if (step == kSteps) last(d);
      }
      if (step < kSteps && recorder.writes.empty() && ReadWholeFile("Tarnwell_Diag.xml") == start)
        unchangedSteps.push_back(static_cast<std::size_t>(step));
    }
    EXPECT_EQ(recorder.writes.size(), 1u);
    handedOver = ReadWholeFile("Tarnwell_Diag.xml");
  }
  std::cout.rdbuf(old);
  EXPECT_EQ(unchangedSteps.size(), static_cast<std::size_t>(kSteps - 1));
  EXPECT_TRUE(handedOver.ends_with("\"/>\n</Diag>\n")) << handedOver;
  std::string console;
  for (const std::string& w : recorder.writes) console += w;
  EXPECT_EQ(console, unheld.console);
  EXPECT_EQ(WithoutStamps(ReadWholeFile("Tarnwell_Diag.xml")), WithoutStamps(unheld.file));
  // The first step's entries, whole, after the start line (the threshold
  // keeps those without a prefix out).
  const std::string step1 =
      Element(3, "a&amp;b &lt;c&gt;") + "\n" + Element(2, "open 2.5") + "\n" + Element(3, "closes it") + "\n";
  EXPECT_TRUE(WithoutStamps(handedOver).starts_with(kHead + kStart + step1)) << handedOver;
}

// Flush hands the held entries over at once (before a prompt, after the
// entry of a wait for a coupled model). A step that runs the held time hands
// over what is held while it runs, and its later entries as they end; so
// does the time after a step, for the entries of the steps before.
TEST(DiagStream, FlushedEntriesAndThoseOfAStepThatRunsOnGoOutWhileItRuns) {
  constexpr auto kHeld = std::chrono::milliseconds(100);
  ScratchDir dir;
  CaptureCout capture;
  diagstream d("", 4);
  const auto fileEndsWith = [](const std::vector<std::string>& entries) {
    std::string tail;
    for (const std::string& e : entries) tail += Element(4, e) + "\n";
    return ReadWholeFile("Tarnwell_Diag.xml").ends_with(tail + "</Diag>\n");
  };
  // Waits for the hand-over thread; the time it took.
  const auto waitUntilFileEndsWith = [&](const std::vector<std::string>& entries) {
    const auto begun = std::chrono::steady_clock::now();
    while (!fileEndsWith(entries) && std::chrono::steady_clock::now() - begun < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::steady_clock::now() - begun;
  };
  d.SetHeldMilliseconds(1000000);
  {
    const diagstream::HeldEntries held(d);
    d << "before[end-entry]";
    d << "waiting for x...[end-entry]";
    EXPECT_EQ(capture.text(), "");
    d.Flush();
    EXPECT_EQ(capture.text(), "before\nwaiting for x...\n");
    EXPECT_TRUE(fileEndsWith({"before", "waiting for x..."}));
    d << "found it![end-entry]";
  }
  EXPECT_TRUE(fileEndsWith({"before", "waiting for x..."}));
  d.SetHeldMilliseconds(static_cast<int>(kHeld.count()));
  {
    const diagstream::HeldEntries held(d);
    d << "slow step[end-entry]";
    EXPECT_GE(waitUntilFileEndsWith({"found it!", "slow step"}), kHeld / 2);
    ASSERT_TRUE(fileEndsWith({"found it!", "slow step"}));
    d << "later in the slow step[end-entry]";
    EXPECT_TRUE(fileEndsWith({"slow step", "later in the slow step"}));
  }
  {
    const diagstream::HeldEntries held(d);
    d << "quick step[end-entry]";
  }
  EXPECT_TRUE(fileEndsWith({"slow step", "later in the slow step"}));
  waitUntilFileEndsWith({"later in the slow step", "quick step"});
  EXPECT_TRUE(fileEndsWith({"later in the slow step", "quick step"}));
  d.Flush();  // the console's text is read after the hand-over thread's writes
  EXPECT_EQ(capture.text(), "before\nwaiting for x...\nfound it!\nslow step\nlater in the slow step\nquick step\n");
}

// A FATAL or ERROR entry reaches the console and the file at once, with the
// held entries before it; the other levels wait for the scope's end. So does
// nothing once the held text passes its limit.
TEST(DiagStream, ErrorsAndALargeHeldTextAreHandedOverAtOnce) {
  const struct {
    const char* prefix;
    int level;
    bool atOnce;
  } cases[] = {{"FATAL: ", 0, true}, {"ERROR: ", 1, true}, {"WARNING: ", 2, false}, {"INFO: ", 3, false}};
  for (const auto& c : cases) {
    ScratchDir dir;
    CaptureCout capture;
    diagstream d("", 4);
    const diagstream::HeldEntries held(d);
    d << "progress 7. h[end-entry]";
    d << c.prefix << "failed[end-entry]";
    const std::string shown = c.atOnce ? "progress 7. h\nfailed\n" : "";
    EXPECT_EQ(capture.text(), shown) << c.prefix;
    const std::string entries =
        c.atOnce ? Element(4, "progress 7. h") + "\n" + Element(c.level, "failed") + "\n" : std::string();
    EXPECT_EQ(WithoutStamps(ReadWholeFile("Tarnwell_Diag.xml")), kHead + kStart + entries + "</Diag>\n")
        << c.prefix;
  }
  ScratchDir dir;
  CaptureCout capture;
  diagstream d("", 4);
  const diagstream::HeldEntries held(d);
  const std::string before = ReadWholeFile("Tarnwell_Diag.xml");
  const std::string line(100, 'x');
  int entries = 0;
  while (capture.text().empty()) {
    d << line << "[end-entry]";
    ASSERT_LT(++entries, 1000);
  }
  // Handed over with the entry that took the held text past the limit.
  const std::size_t perEntry = line.size() + 1 + Element(4, line).size() + 1;
  EXPECT_GT(perEntry * static_cast<std::size_t>(entries), diagstream::kHeldLimit);
  EXPECT_LE(perEntry * static_cast<std::size_t>(entries - 1), diagstream::kHeldLimit);
  const std::string file = ReadWholeFile("Tarnwell_Diag.xml");
  EXPECT_EQ(file, before.substr(0, before.size() - 8) + [&] {
    std::string all;
    for (int i = 0; i < entries; ++i) all += Element(4, line) + "\n";
    return all;
  }() + "</Diag>\n");
}

// A run killed within a step keeps in its file every entry handed over
// before (here with the ERROR entry of that step, which hands over the steps
// before with it), each whole, in a well-formed document; its console has
// them too.
TEST(DiagStream, AKilledRunKeepsTheEntriesOfItsCompleteSteps) {
  ScratchDir dir;
  std::cout.flush();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(console, STDOUT_FILENO);
    diagstream d("", 4);
    {
      const diagstream::HeldEntries held(d);
      d << "step 1[end-entry]";
    }
    const diagstream::HeldEntries held(d);
    d << "step 2[end-entry]";
    d << "ERROR: in step 2[end-entry]";
    d << "WARNING: after the error[end-entry]";
    std::cout.flush();
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(WithoutStamps(ReadWholeFile("Tarnwell_Diag.xml")),
            kHead + kStart + Element(4, "step 1") + "\n" + Element(4, "step 2") + "\n" + Element(1, "in step 2") +
                "\n</Diag>\n");
  EXPECT_EQ(ReadWholeFile("console.txt"), "step 1\nstep 2\nin step 2\n");
}

TEST(DiagStream, UnwritableNameFallsBackToDefault) {
  ScratchDir dir;
  std::string console;
  {
    CaptureCout capture;
    {
      diagstream d("no_such_dir/run.xml", 4);
      EXPECT_EQ(d.FileName(), "Tarnwell_Diag.xml");
      d << "INFO: after fallback[end-entry]";
    }
    console = capture.text();
  }
  EXPECT_NE(console.find(" ----- Warning -----\n error opening diagnostics output file no_such_dir/run.xml\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("using default name Tarnwell_Diag.xml in actual working directory"), std::string::npos);
  // Without MPI there is no process to name.
  EXPECT_EQ(console.find("mpi-rank"), std::string::npos) << console;
  const std::string file = ReadWholeFile(dir.path() / "Tarnwell_Diag.xml");
  EXPECT_NE(file.find(Element(3, "after fallback")), std::string::npos) << file;
  EXPECT_NE(file.find("</Diag>"), std::string::npos);
}

// A run holds its diagnostics file until it closes it; the lock belongs to
// the open file, so a second stream of this process meets it as another run
// would. The file holds the first run's entries alone: a second run that
// names it ends with 320, the console naming the file and the process that
// holds it; a second run that names no file writes a file of its own, named
// with its process id. A run after the first empties the file again.
TEST(DiagStream, ASecondRunLeavesTheFileOfTheFirstAlone) {
  const long pid = ::getpid();
  const std::string own = "Tarnwell_Diag_" + std::to_string(pid) + ".xml";
  for (const std::string given : {"", "run.xml"}) {
    SCOPED_TRACE("given " + given);
    ScratchDir dir;
    const std::string name = given.empty() ? "Tarnwell_Diag.xml" : given;
    CaptureCout capture;
    auto first = std::make_unique<diagstream>(given, 4);
    *first << "INFO: of the first[end-entry]";
    std::string expected = "of the first\n" + HeldBy(name, pid);
    if (given.empty()) {
      {
        diagstream second(given, 4);
        EXPECT_EQ(second.FileName(), own);
        second << "FATAL: of the second[end-entry]";
      }
      expected += ": this run writes " + own + "\nof the second\n";
      EXPECT_EQ(WithoutStamps(ReadWholeFile(own)),
                kHead + kStart + Element(0, "of the second") + "\n" + kFinished + "</Diag>\n");
    } else {
      EXPECT_EQ(found::ThrownCode([&] { diagstream second(given, 4); }), 320);
      expected += ", which it alone writes\nError opening diagnostics output file " + name + "\n";
      EXPECT_FALSE(std::filesystem::exists(own));
    }
    *first << "INFO: the first again[end-entry]";
    first.reset();
    EXPECT_EQ(capture.text(), expected + "the first again\n");
    EXPECT_EQ(WithoutStamps(ReadWholeFile(name)), kHead + kStart + Element(3, "of the first") + "\n" +
                                                      Element(3, "the first again") + "\n" + kFinished + "</Diag>\n");
    { diagstream third(given, 4); }
    EXPECT_EQ(WithoutStamps(ReadWholeFile(name)), kHead + kStart + kFinished + "</Diag>\n");
  }
}

// A name the user gave that is a link to a character device (as /dev/stdout
// is to the terminal) is written through; the name of no user, the default
// one, is not, nor a user's link to anything else.
TEST(DiagStream, AUsersLinkToADeviceIsWritten) {
  ScratchDir dir;
  std::filesystem::create_symlink("/dev/null", "null.xml");
  CaptureCout capture;
  {
    diagstream d("null.xml", 4);
    EXPECT_EQ(d.FileName(), "null.xml");
    d << "INFO: to the device[end-entry]";
  }
  EXPECT_EQ(capture.text(), "to the device\n");
  EXPECT_TRUE(std::filesystem::is_symlink("null.xml"));
}

TEST(DiagStream, NoWritableFileThrows320) {
  ScratchDir dir;
  // A directory of the default name cannot be opened as a file, not even by root.
  std::filesystem::create_directory("Tarnwell_Diag.xml");
  std::string console;
  int code = -1;
  {
    CaptureCout capture;
    code = found::ThrownCode([] { diagstream d("no_such_dir/run.xml", 4); });
    console = capture.text();
  }
  EXPECT_EQ(code, 320);
  EXPECT_NE(console.find("Error opening diagnostics output file Tarnwell_Diag.xml\n"), std::string::npos)
      << console;
}

std::string FallbackWarning(const std::string& name) {
  return "\n ----- Warning -----\n error opening diagnostics output file " + name +
         "\n\nusing default name Tarnwell_Diag.xml in actual working directory\n -------------------\n\n\n";
}

// Names a run must not write through. A link planted under the default name
// (to a file, or dangling, where its target would be created) ends the run with
// 320 naming it, without the fallback: the target keeps its content, a
// missing one is not created. A FIFO (which would hold the run, or swallow
// its entries) and a device that takes no write (/dev/full) are names that
// cannot be written: the run takes the fallback, or ends with 320 when that
// is no better. None of this waits for a reader of a FIFO.
TEST(DiagStream, NamesThatCannotBeWrittenThrough) {
  const auto link = [](const char* target, const char* name) {
    return [=] { std::filesystem::create_symlink(target, name); };
  };
  const auto fifo = [](const char* name) { return [=] { ASSERT_EQ(::mkfifo(name, 0666), 0); }; };
  const auto both = [](std::function<void()> a, std::function<void()> b) {
    return [=] {
      a();
      b();
    };
  };
  const std::string linkText = " is a symbolic link, which is not followed\n";
  const std::string fails = "Error opening diagnostics output file Tarnwell_Diag.xml\n";
  struct Case {
    std::function<void()> plant;
    std::string given;
    std::string taken;  // empty: 320
    std::string console;
  };
  const std::vector<Case> cases = {
      {link("victim.txt", "Tarnwell_Diag.xml"), "", "",
       "diagnostics output file Tarnwell_Diag.xml" + linkText + fails},
      {link("created.txt", "Tarnwell_Diag.xml"), "", "",
       "diagnostics output file Tarnwell_Diag.xml" + linkText + fails},
      {link("created.txt", "Tarnwell_Diag.xml"), "no_such_dir/run.xml", "",
       FallbackWarning("no_such_dir/run.xml") + "diagnostics output file Tarnwell_Diag.xml" + linkText + fails},
      {fifo("Tarnwell_Diag.xml"), "", "", FallbackWarning("Tarnwell_Diag.xml") + fails},
      {fifo("run.xml"), "run.xml", "Tarnwell_Diag.xml", FallbackWarning("run.xml")},
      {[] {}, "/dev/full", "Tarnwell_Diag.xml", FallbackWarning("/dev/full")},
      {both(fifo("run.xml"), link("victim.txt", "Tarnwell_Diag.xml")), "run.xml", "",
       FallbackWarning("run.xml") + "diagnostics output file Tarnwell_Diag.xml" + linkText + fails},
      {fifo("Tarnwell_Diag.xml"), "/dev/full", "", FallbackWarning("/dev/full") + fails},
      {link("/dev/null", "Tarnwell_Diag.xml"), "", "",
       "diagnostics output file Tarnwell_Diag.xml" + linkText + fails},
      // A name the user gives is followed through its link: to a FIFO without a reader, a name that cannot
      // be written.
      {both(fifo("pipe"), link("pipe", "run.xml")), "run.xml", "Tarnwell_Diag.xml", FallbackWarning("run.xml")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("given " + c.given + ", console " + c.console);
    ScratchDir dir;
    found::WriteWholeFile("victim.txt", "the file a link points to\n");
    c.plant();
    CaptureCout capture;
    if (c.taken.empty()) {
      EXPECT_EQ(found::ThrownCode([&] { diagstream d(c.given, 4); }), 320);
    } else {
      {
        diagstream d(c.given, 4);
        EXPECT_EQ(d.FileName(), c.taken);
        d << "INFO: written[end-entry]";
      }
      EXPECT_EQ(WithoutStamps(ReadWholeFile(c.taken)),
                kHead + kStart + Element(3, "written") + "\n" + kFinished + "</Diag>\n");
    }
    EXPECT_EQ(capture.text(), c.console + (c.taken.empty() ? "" : "written\n"));
    EXPECT_EQ(ReadWholeFile("victim.txt"), "the file a link points to\n");
    EXPECT_FALSE(std::filesystem::exists("created.txt"));
  }
}

// Restores the process's file size limit and the handling of SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*handler_)(int);
};

// A write that fails later on (here at the file size limit of the process,
// as on a full disk) is undone, so that the file holds no part of the entry,
// and said once on the console; the file gets nothing more, the console goes on.
TEST(DiagStream, WriteErrorStopsTheFileButNotTheConsole) {
  ScratchDir dir;
  CaptureCout capture;
  std::string before;
  {
    diagstream d("", 4);
    d << "INFO: fits[end-entry]";
    before = ReadWholeFile("Tarnwell_Diag.xml");
    const FileSizeLimit limit(before.size() + 10);
    for (int i = 0; i < 3; ++i) d << "ERROR: still shown " << i << ", a text longer than the room left[end-entry]";
  }
  EXPECT_EQ(ReadWholeFile("Tarnwell_Diag.xml"), before);
  const std::string shown = ", a text longer than the room left\n";
  EXPECT_EQ(capture.text(), "fits\nstill shown 0" + shown +
                                "error writing diagnostics output file Tarnwell_Diag.xml (File too large): nothing "
                                "more is written to it\nstill shown 1" +
                                shown + "still shown 2" + shown);
}

}  // namespace
