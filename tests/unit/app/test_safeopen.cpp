// Opening files for writing without writing through a link under their names.
#include "app/safeopen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_files.h"
#include "test_scratch.h"

namespace fs = std::filesystem;

namespace {

// What stands under the name before the open: nothing, a file holding "old", or a link to a file
// outside.txt beside it.
enum class Planted { kNothing, kRegular, kLink };

// One row of the table below. A row with opens false is expected to fail with ELOOP, so only rows
// with a planted link can use it; their content is nullptr and is not read.
struct Case {
  const char* mode;
  const char* name;
  Planted planted;
  bool opens;
  const char* content;  // of the name after "new" was written (opened only)
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read or linked to right after.
void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(SafeOpen, StreamsRefuseOrReplaceALinkAndKeepTheOrdinaryForms) {
  // A link under table.txt or log.txt makes the open fail, while one under grid.asc.tmp gives way
  // to a new file. Over a regular file, "wt" drops the old text and "a" keeps it, hence "oldnew".
  const Case cases[] = {
      {"w", "table.txt", Planted::kNothing, true, "new"},
      {"wt", "table.txt", Planted::kRegular, true, "new"},
      {"w", "table.txt", Planted::kLink, false, nullptr},
      {"a", "log.txt", Planted::kRegular, true, "oldnew"},
      {"a+", "log.txt", Planted::kLink, false, nullptr},
      {"wb", "grid.asc.tmp", Planted::kRegular, true, "new"},
      {"wb", "grid.asc.tmp", Planted::kLink, true, "new"},
      {"w", "grid.asc.tmp", Planted::kNothing, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.name + " planted " + std::to_string(static_cast<int>(c.planted)));
    scratch::TempDir dir("safeopen");
    const fs::path path = dir.path() / c.name, outside = dir.path() / "outside.txt";
    Put(outside, "not the run's");
    if (c.planted == Planted::kRegular) Put(path, "old");
    if (c.planted == Planted::kLink) fs::create_symlink(outside, path);
    // Cleared so that the ELOOP checked below can only come from this open.
    errno = 0;
    CFile file = safeopen::OpenStream(path.string(), c.mode);
    EXPECT_EQ(static_cast<bool>(file), c.opens);
    if (file) {
      std::fputs("new", file);
      // The text may sit in the stream's buffer until the close, so the file is read only after
      // it.
      ASSERT_TRUE(file.close());
      EXPECT_FALSE(fs::is_symlink(path));
      EXPECT_EQ(testfiles::ReadFile(path), c.content);
    } else {
      EXPECT_EQ(errno, ELOOP);
      EXPECT_NE(safeopen::FailureText(errno).find("symbolic link"), std::string::npos);
    }
    // Checked for refused and opened rows alike: a write that followed the link would change this
    // text.
    EXPECT_EQ(testfiles::ReadFile(outside), "not the run's");
  }
}

TEST(SafeOpen, AReadingModeIsRefused) {
  errno = 0;
  EXPECT_FALSE(safeopen::OpenStream("whatever.txt", "r"));
  // A missing file would give ENOENT; EINVAL shows that the mode itself was turned down.
  EXPECT_EQ(errno, EINVAL);
}

TEST(SafeOpen, OutFileWritesAndFailsWithTheErrorOfItsOpen) {
  scratch::TempDir dir("safeopen");
  const fs::path outside = dir.path() / "outside.txt", link = dir.path() / "table.txt";
  Put(outside, "not the run's");
  fs::create_symlink(outside, link);
  safeopen::OutFile refused(link.string(), safeopen::How::kTruncate);
  EXPECT_FALSE(refused);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(refused.Close());
  // The refused open left the link in place, so this one meets the same link and has to replace
  // it.
  safeopen::OutFile anew(link.string(), safeopen::How::kCreateAnew);
  anew << "new " << 42;
  EXPECT_TRUE(anew.Close());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testfiles::ReadFile(link), "new 42");
  EXPECT_EQ(testfiles::ReadFile(outside), "not the run's");
}

TEST(SafeOpen, SameContentComparesTheBytesOfTwoRegularFiles) {
  struct Compared {
    const char* other;  // content of b; nullptr: b missing
    bool link;          // b a symbolic link to a file of a's content
    bool same;
  };
  const std::string grid(70000, '7');  // longer than one read block
  const Compared cases[] = {
      {"", false, true},           // same bytes
      {nullptr, false, false},     // b missing
      {"x", false, false},         // another size
      {"", true, false},           // a link is no regular file, whatever it points to
  };
  for (const Compared& c : cases) {
    SCOPED_TRACE(std::string(c.other ? c.other : "(missing)") + (c.link ? " link" : ""));
    scratch::TempDir dir("samecontent");
    const fs::path a = dir.path() / "zones.$csx", b = dir.path() / "zones.$csx.other";
    Put(a, grid);
    if (c.link) {
      // The target holds the same bytes as a, so only the link itself can make the answer false.
      Put(dir.path() / "copy", grid);
      fs::create_symlink(dir.path() / "copy", b);
    } else if (c.other) {
      // The row's text is appended to the grid: "" leaves 70000 equal bytes, "x" makes 70001.
      Put(b, grid + c.other);
    }
    EXPECT_EQ(safeopen::SameContent(a.string(), b.string()), c.same);
  }
  // the same size, one byte apart in the second block
  scratch::TempDir dir("samecontent");
  std::string changed = grid;
  // The sizes stay equal, so a comparison that ended after the first block would call the files
  // the same.
  changed[68000] = '8';
  Put(dir.path() / "a", grid);
  Put(dir.path() / "b", changed);
  EXPECT_FALSE(safeopen::SameContent((dir.path() / "a").string(), (dir.path() / "b").string()));
}

TEST(SafeOpen, ProcessTemporaryIsATemporaryOfThisProcessAlone) {
  const std::string name = "/data/basin/zones.$csx";
  const std::string temporary = safeopen::ProcessTemporary(name);
  EXPECT_TRUE(safeopen::IsTemporary(temporary));
  EXPECT_TRUE(temporary.starts_with(name + "."));
  EXPECT_NE(temporary, name + ".tmp");
  EXPECT_TRUE(temporary.ends_with("." + std::to_string(::getpid()) + ".tmp")) << temporary;
  // No slash after the name means that the temporary lies in the same directory as its file.
  EXPECT_EQ(temporary.find('/', name.size()), std::string::npos) << temporary;
  // The suffix depends on the process and not on the name, so another name gets the same one.
  EXPECT_EQ(safeopen::ProcessTemporary("dem.$ex"), "dem.$ex" + temporary.substr(name.size()));
}

namespace test_safeopen {

// A pid that no process has any more: a child's, once it has been waited for.
pid_t DeadPid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of buffers that the child copied from the test
  // process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Until it is waited for, an ended child remains as a zombie and its pid still exists.
  return child;
}

}  // namespace test_safeopen

TEST(SafeOpen, TemporariesOfDeadProcessesOfThisHostAreRemovedTheOthersKept) {
  scratch::TempDir dir("safeopen");
  const std::string name = (dir.path() / "zones.$csx").string();
  // ".<host>.<pid>.tmp" of this process: the host part as the run writes it
  const std::string token = safeopen::ProcessTemporary(name).substr(name.size());
  // The search starts at the last digit of the pid and goes left, so dots within the host do no
  // harm: in ".box.123.tmp" it starts at 7, finds the dot at 4 and takes 3 characters, "box".
  const std::string host = token.substr(1, token.rfind('.', token.size() - 5) - 1);
  // The parent serves as a running process other than this one.
  const std::string dead = std::to_string(test_safeopen::DeadPid()), live = std::to_string(::getppid());
  const auto of = [&](const std::string& h, const std::string& pid, const std::string& suffix = "") {
    return name + "." + h + "." + pid + ".tmp" + suffix;
  };
  const struct {
    std::string path;
    bool kept;
  } files[] = {
      {of(host, dead), false},
      {of(host, live), true},
      {of("otherhost", dead), true},
      {safeopen::ProcessTemporary(name), true},                     // this process's own
      {(dir.path() / "zones.$csy").string() + "." + host + "." + dead + ".tmp", true},  // another name
      {of(host, dead, ".nc"), true},                                 // a netCDF one, asked for below
      {of(host, dead + "x"), true},
      {name + ".tmp", true},
  };
  for (const auto& f : files) Put(f.path, "x");
  // Its name fits a dead process of this host, so a count of 2 below would show that directories
  // are taken too.
  fs::create_directory(of(host, std::to_string(test_safeopen::DeadPid())));  // no file: kept
  EXPECT_EQ(safeopen::RemoveDeadTemporaries(name), 1);
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
  // The first call left the ".tmp.nc" file alone; only a call given that suffix removes it.
  EXPECT_EQ(safeopen::RemoveDeadTemporaries(name, ".nc"), 1);
  EXPECT_FALSE(fs::exists(of(host, dead, ".nc")));
  EXPECT_TRUE(fs::exists(of(host, live)));
}
