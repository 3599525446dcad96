// Stack files: ASCII and binary formats, level counts, geometry and broken files.
#include <cstring>

#include "test_grid_fixture.h"

namespace gridtest {
namespace test_gridstack {

using GridStack = GridTest;

// A stack of the object's size whose value at (r, c, l) is 100r + 10c + l.
Stack MakeStack(modelobject& m, int levels) {
  // The level argument is the highest level index, not a count: levels = 1 gives each cell the
  // values 0 and 1.
  Stack s = m.matrix3d(1, m.domain.nrows, 1, m.domain.ncols, levels, m.domain.nrows);
  // The offset 0.125 is exact in binary, so a lost fraction shows up and a correct round trip can
  // be compared with tolerance 0.
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l) s[r][c][l] = 100 * r + 10 * c + l + 0.125;
  return s;
}

void ExpectSame(const modelobject& m, const Stack& a, const Stack& b, int levels, double tolerance) {
  // A failed ASSERT_NEAR leaves only this helper; the calling test goes on with its next line.
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l) ASSERT_NEAR(a[r][c][l], b[r][c][l], tolerance) << r << c << l;
}

TEST_F(GridStack, AsciiHeadAndRoundTrip) {
  Build(2, 1);
  Stack s = MakeStack(*object, 1);
  object->WriteStack("s.stk", s.data(), 1, GridFormats{.ascii = true});
  // Levels vary fastest: 110.125 and 111.125 are levels 0 and 1 of cell (1, 1), then column 2
  // follows. The statistics from cnt to average are expected as 0 although the cells hold values.
  EXPECT_EQ(ReadFile("s.stk"),
            "stack_ncols\t2\nnrows\t1\nxll\t100\nyll\t200\ncs\t25\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
            "average\t0\nnumlevels\t1\n110.125\n111.125\n120.125\n121.125\n");
  Stack back;
  EXPECT_EQ(object->ReadStack("s.stk", back, true), 1);
  ExpectSame(*object, s, back, 1, 0);
}

TEST_F(GridStack, BinaryRoundTripAndSize) {
  const int levels = 3;
  Stack s = MakeStack(*object, levels);
  object->WriteStack("d.stk", s.data(), levels, GridFormats{.doublePrecision = true});
  object->WriteStack("f.stk", s.data(), levels, GridFormats{});
  // Twelve header values plus 3 x 4 cells of 4 levels make 60 values: 480 bytes as doubles, 240 as
  // floats, the header being stored in the same type as the cells.
  const std::size_t values = 12 + 3 * 4 * (levels + 1);
  EXPECT_EQ(ReadFile("d.stk").size(), values * 8);
  EXPECT_EQ(ReadFile("f.stk").size(), values * 4);
  Stack d, f;
  EXPECT_EQ(object->ReadStack("d.stk", d, false), levels);
  EXPECT_EQ(object->ReadStack("f.stk", f, false), levels);
  ExpectSame(*object, s, d, levels, 0);
  ExpectSame(*object, s, f, levels, 1e-4);
  // The top level index is the last of the twelve header values, expected here at entry 12.
  EXPECT_EQ(object->gridHeader[12], levels);
}

TEST_F(GridStack, SmallSingleStackIsRecognised) {
  // 1 x 1 cell, level 0: 13 floats, too short for a twelve-double header.
  Build(1, 1);
  // The file has 52 bytes, while twelve doubles alone would need 96. The twelfth value, 0, is the
  // top level index, and 42 is the only cell value.
  std::vector<float> f = {1, 1, 100, 200, 25, -9999, 0, 0, 0, 0, 0, 0, 42};
  WriteFile("tiny.stk", Bytes(f));
  Stack s;
  EXPECT_EQ(object->ReadStack("tiny.stk", s, true), 0);
  EXPECT_EQ(s[1][1][0], 42);
}

TEST_F(GridStack, AbsentRowsAreWrittenAsNodata) {
  Build(2, 2);
  // Only row 1 is allocated, although the domain and the last argument say 2 rows; the writer has
  // to fill row 2 itself.
  Stack s = object->matrix3d(1, 1, 1, 2, 0, 2);
  s[1][1][0] = 1;
  s[1][2][0] = 2;
  object->WriteStack("a.stk", s.data(), 0, GridFormats{.ascii = true});
  const std::string text = ReadFile("a.stk");
  // The 12 skips the text found, including its tab and line feed, so the comparison starts at the
  // first cell value.
  EXPECT_EQ(text.substr(text.find("numlevels\t0\n") + 12), "1\n2\n-9999\n-9999\n");
  object->WriteStack("a.bin", s.data(), 0, GridFormats{.doublePrecision = true});
  Stack back;
  object->ReadStack("a.bin", back, true);
  EXPECT_EQ(back[2][1][0], -9999);
  EXPECT_EQ(back[1][2][0], 2);
}

// Values after the last row of a stack are ignored with one warning.
TEST_F(GridStack, ValuesAfterTheLastRowAreIgnoredWithAWarning) {
  const int levels = 1;
  Stack s = MakeStack(*object, levels);
  object->WriteStack("a.stk", s.data(), levels, GridFormats{.ascii = true});
  object->WriteStack("d.stk", s.data(), levels, GridFormats{.doublePrecision = true});
  // Three numbers on two lines: the warning counts values, not lines.
  WriteFile("a.stk", ReadFile("a.stk") + "1\n2 3\n");
  WriteFile("d.stk", ReadFile("d.stk") + Bytes(std::vector<double>{7, 8}));
  for (const auto& [name, count] : {std::pair{"a.stk", 3}, std::pair{"d.stk", 2}}) {
    Stack back;
    EXPECT_EQ(object->ReadStack(name, back, true), levels) << name;
    ExpectSame(*object, s, back, levels, 0);
    // Only the message goes through Escape, because the level and description markup stands
    // unescaped in the log. The 2 levels of the message are levels + 1.
    EXPECT_NE(Diag().find("level=\"2\" description= \"" +
                          diagstream::Escape("the stack file " + prefix + name + " holds " + std::to_string(count) +
                                             " values after its 3 x 4 cells of 2 levels; they are ignored")),
              std::string::npos)
        << name;
  }
}

TEST_F(GridStack, BrokenAndForeignStacks) {
  Stack s = MakeStack(*object, 1);
  object->WriteStack("good.stk", s.data(), 1, GridFormats{.ascii = true});
  std::string capital = ReadFile("good.stk");
  capital[0] = 'S';
  std::vector<double> header = {4, 3, 100, 200, 25, -9999, 0, 0, 0, 0, 0, 1};
  std::vector<double> offCell = header;
  // Even a deviation of 1e-9 in the cell size has to be refused with code 24.
  offCell[4] = 25 + 1e-9;
  std::vector<double> offX = header;
  offX[2] = 100.5;  // the stack reader takes no fraction of x
  std::vector<double> shortData = header;
  // One value less than the 24 that 3 x 4 cells of 2 levels need, so reading fails in the last
  // row.
  shortData.resize(12 + 3 * 4 * 2 - 1, 1.0);
  std::vector<double> badLevels = header;
  badLevels[11] = -3;
  std::string ascii = ReadFile("good.stk");
  // The search starts before the final line feed and finds the end of the last line but one. Thus
  // x replaces just the last value, which belongs to row 3, column 4, level 1.
  std::string word = ascii.substr(0, ascii.rfind("\n", ascii.size() - 2) + 1) + "x\n";
  struct Case {
    const char* name;
    std::string bytes;
    int code;
    const char* text;
  };
  // The 8 * 24 zero bytes are a complete set of cell doubles, which leaves the header as the only
  // reason for code 24.
  const Case cases[] = {
      {"capital.stk", capital, 22, "could not recognise file format (ascii, single float or double float) for stack "},
      {"cell.stk", Bytes(offCell) + std::string(8 * 24, '\0'), 24, "has not the specified grid measures (in gridtest)"},
      {"x.stk", Bytes(offX) + std::string(8 * 24, '\0'), 24, "has not the specified grid measures"},
      {"short.stk", Bytes(shortData), 22, "at row 3"},
      {"levels.stk", Bytes(badLevels), 22, "is not a number of levels"},
      {"word.stk", word, 22, "at row 3, column 4, level 1"},
      {"tiny.stk", "abc", 22, "error reading from "},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    Stack r;
    EXPECT_EQ(CodeOf([&] { object->ReadStack(c.name, r, true); }), c.code) << c.name;
    EXPECT_TRUE(Logged(c.text)) << c.name;
  }
  Stack r;
  // A file that cannot be opened gives 21, apart from the 22 for unreadable content.
  EXPECT_EQ(CodeOf([&] { object->ReadStack("absent.stk", r, true); }), 21);
  EXPECT_TRUE(Logged("error opening " + prefix + "absent.stk"));
}

}  // namespace
}  // namespace gridtest
