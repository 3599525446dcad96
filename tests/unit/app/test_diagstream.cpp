#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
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
// holds part of an entry, and process 0 writes nothing after that tail.
TEST(DiagStream, FileClosedByAnotherProcessGetsNothingMore) {
  const std::string other = "\t<line level=\"0\" description= \"(mpi-rank  1) failed\"/>\n</Diag>\n";
  std::string before;
  const Outcome out = RunStream(4, [&](diagstream& d) {
    d << "INFO: first[end-entry]";
    d << "INFO: still open " << 3;
    before = ReadWholeFile("Tarnwell_Diag.xml");
    std::ofstream("Tarnwell_Diag.xml", std::ios::app) << other;
    d << " ended[end-entry]";
    d << "ERROR: after the close[end-entry]";
  });
  EXPECT_TRUE(before.ends_with(Element(3, "first") + "\n")) << before;
  EXPECT_EQ(out.file, before + other);
  EXPECT_EQ(out.console, "first\nstill open 3 ended\nafter the close\n");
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
// would. The held files stay as their runs wrote them: the second stream takes
// the default name, or one of its process id when that is held too, naming
// both files on one console line for each step; with that name held as well
// it ends with 320. Once closed, a file is taken again.
TEST(DiagStream, FileHeldByARunThatGoesOnIsLeftAlone) {
  const std::string own = "Tarnwell_Diag_" + std::to_string(::getpid()) + ".xml";
  const auto inUse = [](const std::string& held, const std::string& instead) {
    return "diagnostics output file " + held + " is in use by another run, using " + instead + "\n";
  };
  struct Case {
    std::vector<std::string> held;
    std::string given;
    std::string taken;  // empty: 320
    std::string console;
  };
  const std::vector<Case> cases = {
      {{"Tarnwell_Diag.xml"}, "", own, inUse("Tarnwell_Diag.xml", own)},
      {{"run.xml"}, "run.xml", "Tarnwell_Diag.xml", inUse("run.xml", "Tarnwell_Diag.xml")},
      {{"run.xml", "Tarnwell_Diag.xml"}, "run.xml", own,
       inUse("run.xml", "Tarnwell_Diag.xml") + inUse("Tarnwell_Diag.xml", own)},
      {{"Tarnwell_Diag.xml", own}, "", "", inUse("Tarnwell_Diag.xml", own)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + " -> " + c.taken);
    ScratchDir dir;
    CaptureCout capture;
    std::vector<std::unique_ptr<diagstream>> runs;
    std::vector<std::string> before;
    for (const std::string& name : c.held) {
      runs.push_back(std::make_unique<diagstream>(name, 4));
      *runs.back() << "INFO: entry of " << name << "[end-entry]";
      before.push_back(ReadWholeFile(name));
    }
    const std::string shown = capture.text();
    if (c.taken.empty()) {
      EXPECT_EQ(found::ThrownCode([&] { diagstream d(c.given, 4); }), 320);
      EXPECT_EQ(capture.text(), shown + c.console + "Error opening diagnostics output file " + own + "\n");
    } else {
      {
        diagstream second(c.given, 4);
        EXPECT_EQ(second.FileName(), c.taken);
        second << "FATAL: the second run's entry[end-entry]";
      }
      EXPECT_EQ(capture.text(), shown + c.console + "the second run's entry\n");
      const std::string file = ReadWholeFile(c.taken);
      EXPECT_NE(file.find(Element(0, "the second run&apos;s entry")), std::string::npos) << file;
      EXPECT_TRUE(file.ends_with("</Diag>\n")) << file;
    }
    for (std::size_t i = 0; i < c.held.size(); ++i) EXPECT_EQ(ReadWholeFile(c.held[i]), before[i]);
    runs.clear();
    diagstream again(c.held.front(), 4);
    EXPECT_EQ(again.FileName(), c.held.front());
  }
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

TEST(DiagStream, WriteErrorStopsTheFileButNotTheConsole) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CaptureCout capture;
  {
    diagstream d("/dev/full", 4);
    for (int i = 0; i < 3; ++i) d << "ERROR: still shown " << i << "[end-entry]";
  }
  EXPECT_EQ(capture.text(), "still shown 0\nstill shown 1\nstill shown 2\n");
}

}  // namespace
