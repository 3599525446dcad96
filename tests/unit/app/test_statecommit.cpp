#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/errorcodes.h"
#include "app/statecommit.h"
#include "test_files.h"
#include "test_found_support.h"
#include "test_scratch.h"

namespace test_statecommit {

namespace fs = std::filesystem;
using Writer = StateCommit::Writer;

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The text of a file without the mark that the commit appends to the files a
// process writes alone (StateSetTest checks the mark).
std::string Unmarked(const std::string& text) {
  const std::size_t at = text.find("\n[state_commit]\n");
  return at == std::string::npos ? text : text.substr(0, at);
}

// Every file of the directory but the log, by name, with its text ("<dir>" for a directory).
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "diag.xml") files[name] = e.is_directory() ? "<dir>" : Unmarked(testfiles::ReadFile(e.path()));
  }
  return files;
}

// Every file below dir but the log, by path, with its text.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() != "diag.xml")
      files[e.path().string()] = e.is_regular_file() ? testfiles::ReadFile(e.path()) : std::string("<not a file>");
  return files;
}

// A journal as a commit writes it, of the files (temporary name, own name)
// whose temporary files exist.
std::string JournalText(int process, int processes, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text =
      "Tarnwell state commit\nprocess " + std::to_string(process) + " of " + std::to_string(processes) + "\n";
  for (const auto& [temporary, own] : files) {
    struct stat s {};
    ::lstat(temporary.c_str(), &s);
    text += std::to_string(s.st_ino) + " " + std::to_string(s.st_size) + " " + temporary + "\n" + own + "\n";
  }
  return text + "end of journal\n";
}

// In a directory holding the old state a.asc, b.asc and storage_0, a commit
// of the new one whose rename of b.asc fails (a directory is in its way):
// the journal and the new b.asc stay (storage_0 and a.asc, renamed before
// it, are the new ones). The files lie in the
// output directory, which may end in the start of a name.
class StateCommitTest : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("", true);
    WriteOldState();
  }

  // The path of a file of the state in the output directory.
  std::string Path(const std::string& name) const { return (outputDirectory.empty() ? "./" : outputDirectory) + name; }

  void WriteOldState() {
    for (const char* name : {"a.asc", "b.asc", "storage_0"}) Write(Path(name), std::string("old ") + name);
  }

  void StageNewState(StateCommit& commit) {
    Write(commit.Stage(Path("a.asc"), Writer::kAllProcesses), "new a.asc");
    Write(commit.Stage(Path("b.asc"), Writer::kAllProcesses), "new b.asc");
    Write(commit.Stage(Path("storage_0"), Writer::kThisProcess), "new storage_0");
  }

  void InterruptedCommit() {
    fs::remove(Path("b.asc"));
    fs::create_directories(Path("b.asc") + "/in_the_way");
    StateCommit commit;
    commit.RecoverInterrupted(*diag, nullptr, &outputDirectory);
    StageNewState(commit);
    EXPECT_EQ(found::ThrownCode([&] { commit.Commit(*diag); }), kWriteError);
  }

  int Recover() {
    StateCommit next;
    return found::ThrownCode([&] { next.RecoverInterrupted(*diag, nullptr, &outputDirectory); });
  }

  // The output directory, where the journals go.
  std::string outputDirectory;
};

TEST_F(StateCommitTest, ACommitReplacesTheWholeSetAndLeavesNoJournal) {
  {
    StateCommit commit;
    commit.RecoverInterrupted(*diag, nullptr, nullptr);
    StageNewState(commit);
    commit.Commit(*diag);
  }
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{
                            {"a.asc", "new a.asc"}, {"b.asc", "new b.asc"}, {"storage_0", "new storage_0"}}));
}

TEST_F(StateCommitTest, AFailedWriteEndsTheCommitWithTheOldState) {
  const auto old = Files(dir);
  {
    StateCommit commit;
    StageNewState(commit);
    commit.Fail(kStorageFileOpenError);
    commit.Fail(kWriteError);  // the first failure counts
    EXPECT_EQ(found::ThrownCode([&] { commit.Commit(*diag); }), kStorageFileOpenError);
  }
  EXPECT_EQ(Files(dir), old);
}

TEST_F(StateCommitTest, AFailedRenameKeepsTheNewStateForTheNextRun) {
  InterruptedCommit();
  // The storage content file is renamed first, then the grids in their order.
  EXPECT_NE(Log().find("The new state is complete under these names: ./b.asc.tmp (journal "
                       "Tarnwell_state.journal_0)"),
            std::string::npos)
      << Log();
  // The commit object has gone: the new files past the journal's point are kept.
  auto files = Files(dir);
  EXPECT_EQ(files["a.asc"], "new a.asc");
  EXPECT_EQ(files["b.asc.tmp"], "new b.asc");
  EXPECT_EQ(files["storage_0"], "new storage_0");
  EXPECT_EQ(files.count("storage_0.tmp"), 0U);
  EXPECT_EQ(files.count("Tarnwell_state.journal_0"), 1U);

  fs::remove_all("b.asc");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{
                            {"a.asc", "new a.asc"}, {"b.asc", "new b.asc"}, {"storage_0", "new storage_0"}}));
  EXPECT_NE(Log().find("it is completed from its journal Tarnwell_state.journal_0 (1 of 3 files renamed now)"),
            std::string::npos)
      << Log();
}

// An output directory that ends in the start of a name puts it before the journals' names too.
TEST_F(StateCommitTest, TheJournalsLieInTheOutputDirectory) {
  fs::create_directory("out");
  outputDirectory = "out/run1_";
  WriteOldState();
  InterruptedCommit();
  EXPECT_TRUE(fs::exists("out/run1_Tarnwell_state.journal_0"));
  fs::remove_all("out/run1_b.asc");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_FALSE(fs::exists("out/run1_Tarnwell_state.journal_0"));
  EXPECT_EQ(testfiles::ReadFile("out/run1_b.asc"), "new b.asc");
  EXPECT_EQ(Unmarked(testfiles::ReadFile("out/run1_storage_0")), "new storage_0");
}

// A file of the state in another directory than the journals' cannot be
// listed in them: it is written in place, with a warning.
TEST_F(StateCommitTest, AFileOutsideTheJournalsDirectoryIsWrittenInPlace) {
  fs::create_directory("elsewhere");
  {
    StateCommit commit;
    commit.RecoverInterrupted(*diag, nullptr, nullptr);
    EXPECT_EQ(commit.Stage("elsewhere/c.asc", Writer::kAllProcesses, diag.get()), "elsewhere/c.asc");
    EXPECT_EQ(commit.Stage("elsewhere/c.asc", Writer::kAllProcesses, diag.get()), "elsewhere/c.asc");
    StageNewState(commit);
    commit.Commit(*diag);
  }
  const std::string log = Log();
  EXPECT_NE(log.find("elsewhere/c.asc is a file of the state at the end of the run, but it does not lie in the "
                     "directory . of the journals"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("elsewhere/c.asc is a file"), log.rfind("elsewhere/c.asc is a file")) << "warned once";
  EXPECT_EQ(testfiles::ReadFile("b.asc"), "new b.asc");
}

// A set that cannot be completed is refused as it was found, naming the file.
TEST_F(StateCommitTest, AMixedSetIsRefusedNamingTheOddFile) {
  struct Case {
    const char* label;
    void (*spoil)();
    const char* named;
  };
  const Case cases[] = {
      {"the new file replaced", [] { Write("b.asc.tmp", "another b.asc"); },
       "./b.asc.tmp is not the file that commit wrote"},
      {"the new file gone", [] { fs::remove("b.asc.tmp"); },
       "./b.asc is not the file that commit wrote, and its new version ./b.asc.tmp is missing"},
      {"a renamed file replaced", [] { Write("a.asc", "old a.asc again"); },
       "./a.asc is not the file that commit wrote"},
      {"the journal cut short",
       [] {
         const std::string text = testfiles::ReadFile("Tarnwell_state.journal_0");
         Write("Tarnwell_state.journal_0", text.substr(0, text.rfind("end of journal")));
       },
       "Tarnwell_state.journal_0 is incomplete or unreadable"},
      {"a rename that still fails", [] {}, "./b.asc cannot be replaced by ./b.asc.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CloseScratch();
    SetUp();
    InterruptedCommit();
    if (std::string(c.label) != "a rename that still fails") fs::remove_all("b.asc");
    c.spoil();
    const auto found = Files(dir);
    EXPECT_EQ(Recover(), kStateSetIncomplete);
    EXPECT_NE(Log().find(c.named), std::string::npos) << Log();
    EXPECT_EQ(Files(dir), found);
  }
}

// A journal names the new files of its own directory only: an entry that
// names another file (in another directory, as the temporary name of another
// file, a journal, no file) is refused before any file is touched, in the
// journal of a commit past its point and in one that never reached it.
TEST_F(StateCommitTest, AJournalThatNamesAnyOtherFileIsRefusedAsFound) {
  fs::create_directory("out");
  outputDirectory = "out/";
  WriteOldState();
  Write("victim", "a file of another user");
  Write("victim.tmp", "what would replace it");
  Write("out/dem.asc", "the elevation");
  Write("out/zones.asc", "the zones");
  Write("out/a.asc.tmp", "new a.asc");
  Write("out/Tarnwell_state.journal_1.tmp", "no journal");
  struct Case {
    const char* temporary;
    const char* own;
    const char* reason;
  };
  const Case cases[] = {
      {"out/dem.asc", "out/zones.asc", "its temporary name is not its own name with"},
      {"out/Tarnwell_state.journal_1.tmp", "out/Tarnwell_state.journal_1", "it names a journal or the lock of a run"},
      {"out/...tmp", "out/..", "it names no file"},
  };
  for (const char* journal : {"out/Tarnwell_state.journal_0", "out/Tarnwell_state.journal_0.tmp"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(journal) + ": " + c.own);
      Write(journal, JournalText(0, 1, {{"out/a.asc.tmp", "out/a.asc"}, {c.temporary, c.own}}));
      const auto found = Tree(".");
      EXPECT_EQ(Recover(), kStateSetIncomplete);
      const std::string log = Log();
      EXPECT_NE(log.find(std::string(journal) + " is no journal of a state commit of this run"), std::string::npos)
          << log;
      const std::string entry =
          std::string("its entry ") + c.own + " (temporary name " + c.temporary + ") may not be renamed: " + c.reason;
      EXPECT_NE(log.find(entry), std::string::npos) << log;
      EXPECT_EQ(Tree("."), found);
      fs::remove(journal);
    }
  // A name with a directory in front (as an older build wrote the paths its
  // run saw) is the file of that name in the journal's own directory: the
  // file elsewhere is never touched, and the entry, which names no file of
  // the commit there, refuses the set.
  for (const char* own : {"./victim", "out/../victim", "/elsewhere/victim"}) {
    SCOPED_TRACE(own);
    Write("out/Tarnwell_state.journal_0",
          JournalText(0, 1, {{"out/a.asc.tmp", "out/a.asc"}, {std::string(own) + ".tmp", own}}));
    const auto found = Tree(".");
    EXPECT_EQ(Recover(), kStateSetIncomplete);
    EXPECT_NE(Log().find("out/victim is not the file that commit wrote, and its new version out/victim.tmp is missing"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Tree("."), found);
    fs::remove("out/Tarnwell_state.journal_0");
  }
}

// A journal is read as any input file: a regular file, lines of bounded
// length, the process of its name and a process count within the run's.
TEST_F(StateCommitTest, AJournalIsCheckedAsAnInputFile) {
  struct Case {
    const char* label;
    const char* journal;
    void (*make)(const char* path);
    const char* named;
  };
  const Case cases[] = {
      {"a FIFO", "Tarnwell_state.journal_0", [](const char* p) { ::mkfifo(p, 0600); },
       "error opening Tarnwell_state.journal_0: it is a FIFO (named pipe), not a regular file"},
      {"a directory", "Tarnwell_state.journal_1", [](const char* p) { fs::create_directory(p); },
       "error opening Tarnwell_state.journal_1: it is a directory, not a file"},
      {"a line without end",  "Tarnwell_state.journal_0",
       [](const char* p) { Write(p, "Tarnwell state commit\nprocess 0 of 1\n" + std::string(3u << 20, 'x')); },
       "error reading Tarnwell_state.journal_0, line 3: the line is longer than 1048576 characters"},
      {"more processes than the run", "Tarnwell_state.journal_0",
       [](const char* p) { Write(p, "Tarnwell state commit\nprocess 0 of 2000000000\nend of journal\n"); },
       "it says &quot;process 0 of 2000000000&quot;, and this run has 1 process"},
      {"another process than its name", "Tarnwell_state.journal_0",
       [](const char* p) { Write(p, "Tarnwell state commit\nprocess 1 of 2\nend of journal\n"); },
       "it says &quot;process 1 of 2&quot;, its name process 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.make(c.journal);
    const auto found = Tree(".");
    EXPECT_EQ(Recover(), kStateSetIncomplete);
    EXPECT_NE(Log().find(c.named), std::string::npos) << Log();
    EXPECT_EQ(Tree("."), found);
    fs::remove_all(c.journal);
  }
}

// The allowed stale form: the journal of a commit that never reached its
// point (process 0's under its temporary name) is removed with the new files
// it lists; the old state stays, and a file that only begins like a journal
// is left alone.
TEST_F(StateCommitTest, AStaleJournalOfTheRunsOwnFilesIsDiscarded) {
  Write("a.asc.tmp", "new a.asc");
  Write("Tarnwell_state.journal_0.tmp", JournalText(0, 1, {{"./a.asc.tmp", "./a.asc"}}));
  Write("Tarnwell_state.journal_notes", "notes");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"a.asc", "old a.asc"},
                                                            {"b.asc", "old b.asc"},
                                                            {"storage_0", "old storage_0"},
                                                            {"Tarnwell_state.journal_notes", "notes"}}));
  EXPECT_NE(Log().find("ended before the point of its journals (Tarnwell_state.journal_0.tmp)"), std::string::npos)
      << Log();
}

// A run holds the lock of its output directory: a second run there is
// refused naming the directory and the first run, and leaves the first
// run's journals alone; once the first has ended, the next run takes the
// directory, also after a killed run left its lock file.
TEST_F(StateCommitTest, ASecondRunInTheOutputDirectoryIsRefused) {
  auto first = std::make_unique<StateCommit>();
  first->RecoverInterrupted(*diag, nullptr, &outputDirectory, "first.ini");
  EXPECT_NE(testfiles::ReadFile("Tarnwell_run.lock").find("control file first.ini"), std::string::npos);
  // The first run's commit is on its way.
  Write("a.asc.tmp", "new a.asc");
  Write("Tarnwell_state.journal_0.tmp", JournalText(0, 1, {{"./a.asc.tmp", "./a.asc"}}));
  const auto found = Files(dir);
  {
    StateCommit second;
    EXPECT_EQ(found::ThrownCode([&] { second.RecoverInterrupted(*diag, nullptr, &outputDirectory, "second.ini"); }),
              kOutputDirectoryInUse);
  }
  const std::string log = Log();
  EXPECT_NE(log.find("the output directory . is in use by another run that goes on (Tarnwell_run.lock: run "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("control file first.ini)"), std::string::npos) << log;
  EXPECT_EQ(Files(dir), found);

  first.reset();
  EXPECT_FALSE(fs::exists("Tarnwell_run.lock"));
  Write("Tarnwell_run.lock", "run of a killed run\n");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_FALSE(fs::exists("a.asc.tmp"));
  EXPECT_FALSE(fs::exists("Tarnwell_run.lock"));
}

// The directory of the state read is shared by the runs that read it while
// they read it; a run that writes there excludes them. The output directory
// reached under another name is the run's own.
TEST_F(StateCommitTest, TheStateDirectoryIsNotReadWhileAnotherRunWritesIt) {
  fs::create_directories("state");
  fs::create_directories("out1");
  fs::create_directories("out2");
  const std::string state = "state/", out1 = "out1/", out2 = "out2/";
  {
    StateCommit writer;
    writer.RecoverInterrupted(*diag, nullptr, &state, "writer.ini");
    StateCommit reader;
    EXPECT_EQ(found::ThrownCode([&] { reader.RecoverInterrupted(*diag, &state, &out1, "reader.ini"); }),
              kOutputDirectoryInUse);
    EXPECT_NE(Log().find("the directory state of the state this run reads is the output directory of a run that "
                         "goes on (state/Tarnwell_run.lock: run "),
              std::string::npos)
        << Log();
  }
  Write("state/Tarnwell_run.lock", "run of a killed run\n");
  {
    StateCommit reader1, reader2, writer;
    reader1.RecoverInterrupted(*diag, &state, &out1, "reader1.ini");
    reader2.RecoverInterrupted(*diag, &state, &out2, "reader2.ini");
    EXPECT_EQ(found::ThrownCode([&] { writer.RecoverInterrupted(*diag, nullptr, &state, "writer.ini"); }),
              kOutputDirectoryInUse);
    reader1.StateRead();
    reader2.StateRead();
    writer.RecoverInterrupted(*diag, nullptr, &state, "writer.ini");
  }
  const std::string again = "./out2/";
  StateCommit inPlace;
  EXPECT_EQ(found::ThrownCode([&] { inPlace.RecoverInterrupted(*diag, &again, &out2, "in-place.ini"); }), -1)
      << Log();
}

// The files of one commit pass the check of a continued run. A grid equal to
// the one the commit replaced, or a storage content file of another commit,
// is named (71): what a commit killed on its way leaves without its journals.
// A grid of any other content was changed after the commit and is taken with
// a WARNING naming it, as every changed grid under a mark of an older build
// (without the replaced files); a state without the mark is not checked.
TEST_F(StateCommitTest, AStateSetOfTwoCommitsIsRefusedNamingTheOddFiles) {
  // The state of a commit ("first" or "second"), its files by name.
  const auto commitState = [&](const std::string& tag) {
    StateCommit commit;
    commit.RecoverInterrupted(*diag, nullptr, nullptr);
    Write(commit.Stage(Path("a.asc"), Writer::kAllProcesses), tag + " a.asc");
    Write(commit.Stage(Path("b.asc"), Writer::kAllProcesses), tag + " b.asc");
    Write(commit.Stage(Path("storage_0"), Writer::kThisProcess), tag + " storage_0\n");
    Write(commit.Stage(Path("storage_1"), Writer::kThisProcess), tag + " storage_1\n");
    commit.StepDone(Date{5, 2, 6, 2001});
    commit.Commit(*diag);
    std::map<std::string, std::string> files;
    for (const char* name : {"a.asc", "b.asc", "storage_0", "storage_1"}) files[name] = testfiles::ReadFile(name);
    return files;
  };
  // The second commit replaces the first's files.
  const auto first = commitState("first"), second = commitState("second");
  EXPECT_NE(first.at("storage_0"), second.at("storage_0"));
  // One process wrote both storage files here: the mark of the first tells of two processes, so that the
  // second file stands for process 1's.
  const auto put = [](const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) {
      std::string t = text;
      if (name == "storage_0") t.replace(t.find("\n1 (processes of the commit)"), 2, "\n2");
      Write(name, t);
    }
  };
  const auto check = [&] {
    return found::ThrownCode([&] {
      const StateCommit::StateMark mark =
          StateCommit::CheckStateSet(*diag, "./storage_0", [](int p) { return "./storage_" + std::to_string(p); });
      EXPECT_TRUE(mark.marked);
      EXPECT_TRUE(mark.dated);
      EXPECT_EQ(mark.lastStep, (Date{5, 2, 6, 2001}));
    });
  };
  put(second);
  EXPECT_EQ(check(), -1) << Log();
  EXPECT_EQ(Log().find("the state file"), std::string::npos) << Log();
  // The mark of the second without the files they replaced, as an older build wrote it.
  auto older = second;
  std::string& mark = older["storage_0"];
  const std::size_t replaced = mark.find(" (the files they replace");
  ASSERT_NE(replaced, std::string::npos) << mark;
  mark.erase(mark.rfind('\n', replaced) + 1, mark.size() - mark.rfind('\n', replaced) - 2);
  struct Case {
    const char* label;
    std::map<std::string, std::string> state;
    std::map<std::string, std::string> taken;  // files put in place of the state's
    int code;
    std::vector<const char*> logged;
  };
  const Case cases[] = {
      {"process 1's storage content file of the first", second, {{"storage_1", first.at("storage_1")}},
       kStorageContentMismatch, {"./storage_1 (written by the commit "}},
      {"a grid of the first", second, {{"a.asc", first.at("a.asc")}}, kStorageContentMismatch,
       {"./a.asc (the file that commit replaced"}},
      {"a grid changed after the commit", second, {{"b.asc", "second b.asc, one cell updated"}}, -1,
       {"the state file ./b.asc is not the file that the commit ", " nor the one it replaced"}},
      {"the storage content files of the first",
       second,
       {{"storage_0", first.at("storage_0")}, {"storage_1", first.at("storage_1")}},
       -1,
       {"the state file ./a.asc is not", "the state file ./b.asc is not"}},
      {"a grid of the first under a mark of an older build", older, {{"a.asc", first.at("a.asc")}}, -1,
       {"the state file ./a.asc is not", "that mark of an older build does not tell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = Log().size();
    auto mixed = c.state;
    for (const auto& [name, text] : c.taken) mixed[name] = text;
    put(mixed);
    EXPECT_EQ(check(), c.code) << Log();
    // (the log's closing line is written over by the next entry)
    const std::string log = Log().substr(from - std::string("</Diag>\n").size());
    for (const char* text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << log;
    EXPECT_EQ(log.find("the files of the state are not of one commit") != std::string::npos,
              c.code == kStorageContentMismatch)
        << log;
  }
  // An older build: no mark, nothing checked.
  Write("storage_0", "old storage_0\n");
  EXPECT_FALSE(StateCommit::CheckStateSet(*diag, "./storage_0", [](int) { return std::string("./storage_1"); }).marked);
}

}  // namespace test_statecommit
