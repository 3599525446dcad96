#include <gtest/gtest.h>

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

// Every file of the directory but the log, by name, with its text ("<dir>" for a directory).
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "diag.xml") files[name] = e.is_directory() ? "<dir>" : testfiles::ReadFile(e.path());
  }
  return files;
}

// In a directory holding the old state a.asc, b.asc and storage_0, a commit
// of the new one whose rename of b.asc fails (a directory is in its way):
// the journal and the new b.asc and storage_0 stay.
class StateCommitTest : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    OpenScratch("", true);
    for (const char* name : {"a.asc", "b.asc", "storage_0"}) Write(name, std::string("old ") + name);
  }

  void StageNewState(StateCommit& commit) {
    Write(commit.Stage("./a.asc", Writer::kAllProcesses), "new a.asc");
    Write(commit.Stage("./b.asc", Writer::kAllProcesses), "new b.asc");
    Write(commit.Stage("./storage_0", Writer::kThisProcess), "new storage_0");
  }

  void InterruptedCommit() {
    fs::remove("b.asc");
    fs::create_directories("b.asc/in_the_way");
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
  EXPECT_NE(Log().find("The new state is complete under these names: ./b.asc.tmp ./storage_0.tmp (journal "
                       "Tarnwell_state.journal_0)"),
            std::string::npos)
      << Log();
  // The commit object has gone: the new files past the journal's point are kept.
  auto files = Files(dir);
  EXPECT_EQ(files["a.asc"], "new a.asc");
  EXPECT_EQ(files["b.asc.tmp"], "new b.asc");
  EXPECT_EQ(files["storage_0.tmp"], "new storage_0");
  EXPECT_EQ(files.count("Tarnwell_state.journal_0"), 1U);

  fs::remove_all("b.asc");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{
                            {"a.asc", "new a.asc"}, {"b.asc", "new b.asc"}, {"storage_0", "new storage_0"}}));
  EXPECT_NE(Log().find("it is completed from its journal Tarnwell_state.journal_0 (2 of 3 files renamed now)"),
            std::string::npos)
      << Log();
}

// An output directory that ends in the start of a name puts it before the journals' names too.
TEST_F(StateCommitTest, TheJournalsLieInTheOutputDirectory) {
  fs::create_directory("out");
  outputDirectory = "out/run1_";
  InterruptedCommit();
  EXPECT_TRUE(fs::exists("out/run1_Tarnwell_state.journal_0"));
  fs::remove_all("b.asc");
  EXPECT_EQ(Recover(), -1) << Log();
  EXPECT_FALSE(fs::exists("out/run1_Tarnwell_state.journal_0"));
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
      {"the new file replaced", [] { Write("storage_0.tmp", "another storage_0"); },
       "./storage_0.tmp is not the file that commit wrote"},
      {"the new file gone", [] { fs::remove("storage_0.tmp"); },
       "./storage_0 is not the file that commit wrote, and its new version ./storage_0.tmp is missing"},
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

}  // namespace test_statecommit
