// Shared binary files of the one-process programs (grids/mpiio_serial.cpp):
// positioned reads and writes, the size cut, and every failure thrown with
// its code after a FATAL entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/diagstrm.h"
#include "grids/mpiio.h"
#include "test_codes.h"
#include "test_files.h"
#include "test_scratch.h"

namespace test_mpiio {

using mpiio::SharedFile;
using testcodes::CodeOf;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the bytes are in place before a SharedFile opens it.
void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SharedFileTest : public scratch::ScratchTest {
 protected:
  std::string Path(const char* name) const { return (dir / name).string(); }
  // The search text has no closing quote, so an entry of level 0 matches as soon as its
  // description begins with the text.
  bool Logged(const std::string& text) const {
    return Log().find("<line level=\"0\" description= \"" + text) != std::string::npos;
  }
};

TEST_F(SharedFileTest, WritesAtOffsetsCutsToSizeAndReadsBack) {
  const std::string path = Path("shared.bin");
  WriteBytes(path, std::string(100, 'x'));  // an older, longer file
  {
    SharedFile file(diag.get(), path, SharedFile::Mode::Write);
    const std::vector<double> tail{3, 4};
    const std::vector<double> head{1, 2};
    // Offsets count bytes but lengths count values: two doubles at 16 fill bytes 16 to 31, right
    // behind the head's 0 to 15.
    file.WriteAt(16, tail.data(), tail.size());  // written out of order, as processes do
    file.WriteAt(0, head.data(), head.size());
    const std::vector<float> last{5.5f};
    file.WriteAt(32, last.data(), last.size());
    // The float ends at 32 + 4 = 36, so nothing of the 100 old bytes may remain behind it.
    file.SetSize(36);
    file.Close();
  }
  EXPECT_EQ(std::filesystem::file_size(path), 36u);
  SharedFile file(diag.get(), path, SharedFile::Mode::Read);
  std::vector<double> values(4);
  file.ReadAt(0, values.data(), values.size());
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  float f = 0;
  file.ReadAt(32, &f, 1);
  EXPECT_EQ(f, 5.5f);
  file.Close();
}

TEST_F(SharedFileTest, FailuresEndWithTheReadOrWriteCode) {
  const std::string path = Path("short.bin");
  // Room for three doubles, 24 bytes, while the read below asks for four, 32 bytes.
  WriteBytes(path, std::string(8 * 3, '\0'));
  EXPECT_EQ(CodeOf([&] {
              SharedFile file(diag.get(), path, SharedFile::Mode::Read);
              std::vector<double> values(4);
              file.ReadAt(0, values.data(), values.size());  // one value short
            }),
            19);
  EXPECT_TRUE(Logged("error reading " + path));
  EXPECT_EQ(CodeOf([&] { SharedFile file(diag.get(), Path("absent.bin"), SharedFile::Mode::Read); }), 19);
  EXPECT_TRUE(Logged("error opening " + Path("absent.bin")));
  // The parent directory does not exist, so the constructor itself throws, with the write code.
  EXPECT_EQ(CodeOf([&] { SharedFile file(diag.get(), Path("no/such/dir.bin"), SharedFile::Mode::Write); }), 18);
  EXPECT_TRUE(Logged("error creating " + Path("no/such/dir.bin")));
  // The file exists and opens, so 18 comes from WriteAt: a failed open for reading would give 19.
  EXPECT_EQ(CodeOf([&] {
              SharedFile file(diag.get(), path, SharedFile::Mode::Read);
              const double v = 1;
              file.WriteAt(0, &v, 1);  // a file opened for reading cannot be written
            }),
            18);
}

}  // namespace
