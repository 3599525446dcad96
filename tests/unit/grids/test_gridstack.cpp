// Stack files: ASCII and binary formats, level counts, geometry and broken files.
#include <cmath>
#include <cstring>
#include <tuple>

#include "test_grid_fixture.h"

namespace gridtest {
namespace test_gridstack {

using GridStack = GridTest;

// A stack of the object's size whose value at (r, c, l) is 100r + 10c + l.
Stack MakeStack(modelobject& m, int levels) {
  // The argument levels is the highest level index, not a count: level 0 exists too, so levels = 3
  // means four values per cell. The first two arguments are the rows held, the last one the rows
  // of the grid.
  Stack s = m.matrix3d(1, m.domain.nrows, 1, m.domain.ncols, levels, m.domain.nrows);
  // The fraction 0.125 is exact in binary, and with three digits before the point the values need
  // six significant digits, so text and float both carry them unchanged. Row 1, column 2, level 1
  // gives 121.125.
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l) s[r][c][l] = 100 * r + 10 * c + l + 0.125;
  return s;
}

// Compares levels 0 to levels of each cell; a tolerance of 0 demands equal values. ASSERT_NEAR
// leaves this function at the first difference, but the calling test goes on. The message runs
// row, column and level together, so 231 means row 2, column 3, level 1.
void ExpectSame(const modelobject& m, const Stack& a, const Stack& b, int levels, double tolerance) {
  for (int r = 1; r <= m.domain.nrows; ++r)
    for (int c = 1; c <= m.domain.ncols; ++c)
      for (int l = 0; l <= levels; ++l) ASSERT_NEAR(a[r][c][l], b[r][c][l], tolerance) << r << c << l;
}

TEST_F(GridStack, AsciiHeadAndRoundTrip) {
  // Build takes columns before rows, the reverse of the index order s[r][c][l].
  Build(2, 1);
  Stack s = MakeStack(*object, 1);
  object->WriteStack("s.stk", s.data(), 1, GridFormats{.ascii = true});
  // The levels of a cell stand together, one value a line, before the next column follows. The
  // statistics are written as 0, and numlevels 1 is the highest level, so two values belong to
  // each cell.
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
  // Twelve header values and 3 x 4 cells of four levels make 60 values: 480 bytes as double, 240
  // as float.
  const std::size_t values = 12 + 3 * 4 * (levels + 1);
  EXPECT_EQ(ReadFile("d.stk").size(), values * 8);
  EXPECT_EQ(ReadFile("f.stk").size(), values * 4);
  Stack d, f;
  // Both files are read with the same arguments, so the reader has to tell double from float by
  // the file itself.
  EXPECT_EQ(object->ReadStack("d.stk", d, false), levels);
  EXPECT_EQ(object->ReadStack("f.stk", f, false), levels);
  ExpectSame(*object, s, d, levels, 0);
  ExpectSame(*object, s, f, levels, 1e-4);
  // gridHeader counts from 1, so its element 12 is the twelfth header value, which has index 11 in
  // a vector of the file's values.
  EXPECT_EQ(object->gridHeader[12], levels);
}

TEST_F(GridStack, SmallSingleStackIsRecognised) {
  // 1 x 1 cell, level 0: 13 floats, too short for a twelve-double header.
  Build(1, 1);
  // These are 52 bytes, where twelve doubles alone take 96. The twelfth value, 0, is the highest
  // level, so a single cell value follows, the 42.
  std::vector<float> f = {1, 1, 100, 200, 25, -9999, 0, 0, 0, 0, 0, 0, 42};
  WriteFile("tiny.stk", Bytes(f));
  Stack s;
  EXPECT_EQ(object->ReadStack("tiny.stk", s, true), 0);
  EXPECT_EQ(s[1][1][0], 42);
}

TEST_F(GridStack, AbsentRowsAreWrittenAsNodata) {
  Build(2, 2);
  // Row 1 is held out of a grid of two rows; s[2] has no cells and must not be indexed.
  Stack s = object->matrix3d(1, 1, 1, 2, 0, 2);
  s[1][1][0] = 1;
  s[1][2][0] = 2;
  object->WriteStack("a.stk", s.data(), 0, GridFormats{.ascii = true});
  const std::string text = ReadFile("a.stk");
  // The 12 skips the line "numlevels\t0\n" itself, leaving the cell values.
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
  // The added text holds three values on two lines: values are counted, not lines.
  WriteFile("a.stk", ReadFile("a.stk") + "1\n2 3\n");
  WriteFile("d.stk", ReadFile("d.stk") + Bytes(std::vector<double>{7, 8}));
  for (const auto& [name, count] : {std::pair{"a.stk", 3}, std::pair{"d.stk", 2}}) {
    Stack back;
    EXPECT_EQ(object->ReadStack(name, back, true), levels) << name;
    ExpectSame(*object, s, back, levels, 0);
    // The message counts levels, so it says 2 where ReadStack returns the highest level, 1.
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
  offCell[4] = 25 + 1e-9;
  std::vector<double> offX = header;
  offX[2] = 100.5;  // the stack reader takes no fraction of x
  std::vector<double> shortData = header;
  // One double short of the full 36, so the value missing is row 3, column 4, level 1.
  shortData.resize(12 + 3 * 4 * 2 - 1, 1.0);
  std::vector<double> badLevels = header;
  badLevels[11] = -3;
  std::string ascii = ReadFile("good.stk");
  // The search starts before the final newline and so finds the one ahead of the last line, whose
  // value is replaced by x.
  std::string word = ascii.substr(0, ascii.rfind("\n", ascii.size() - 2) + 1) + "x\n";
  // "nan" and "inf" read as numbers but are no cell values.
  std::string nanAscii = ascii;
  // The newlines in the pattern make it match a whole line, the value of row 1, column 2, level 0.
  nanAscii.replace(nanAscii.find("\n120.125\n"), 9, "\nnan\n");
  std::vector<double> nanDouble = header;
  nanDouble.resize(12 + 3 * 4 * 2, 1.0);
  // Six cells precede row 2, column 3, so level 1 is value 6 * 2 + 1 = 13 after the header,
  // element 25.
  nanDouble[12 + ((2 - 1) * 4 + (3 - 1)) * 2 + 1] = std::nan("");
  std::vector<float> infFloat(header.begin(), header.end());
  infFloat.resize(12 + 3 * 4 * 2, 1.0f);
  infFloat[12] = HUGE_VALF;
  struct Case {
    const char* name;
    std::string bytes;
    int code;
    const char* text;
  };
  // The 24 zero doubles after offCell and offX give these files their full length, leaving the
  // geometry as the one thing wrong. Geometry ends with 24, unreadable content with 22.
  const Case cases[] = {
      {"capital.stk", capital, 22, "could not recognise file format (ascii, single float or double float) for stack "},
      {"cell.stk", Bytes(offCell) + std::string(8 * 24, '\0'), 24, "has not the specified grid measures (in gridtest)"},
      {"x.stk", Bytes(offX) + std::string(8 * 24, '\0'), 24, "has not the specified grid measures"},
      {"short.stk", Bytes(shortData), 22, "at row 3"},
      {"levels.stk", Bytes(badLevels), 22, "is not a number of levels"},
      {"word.stk", word, 22, "at row 3, column 4, level 1"},
      {"tiny.stk", "abc", 22, "error reading from "},
      {"nan.stk", nanAscii, 22, "at row 1, column 2, level 0"},
      {"nan_double.stk", Bytes(nanDouble), 22, ": the value nan at row 2, column 3, level 1 is not a number"},
      {"inf_float.stk", Bytes(infFloat), 22, ": the value inf at row 1, column 1, level 0 is not a number"},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    Stack r;
    // CodeOf gives the thrown code, or 0 if nothing is thrown.
    EXPECT_EQ(CodeOf([&] { object->ReadStack(c.name, r, true); }), c.code) << c.name;
    EXPECT_TRUE(Logged(c.text)) << c.name;
  }
  Stack r;
  EXPECT_EQ(CodeOf([&] { object->ReadStack("absent.stk", r, true); }), 21);
  EXPECT_TRUE(Logged("error opening " + prefix + "absent.stk"));
}

// A value that is no finite number in a cell outside the basin reads as
// nodata (in its level), as -9999 there does; inside it is refused (above).
TEST_F(GridStack, NonFiniteValuesOutsideTheBasinAreNodata) {
  Stack s = MakeStack(*object, 1);
  object->WriteStack("a.stk", s.data(), 1, GridFormats{.ascii = true});
  std::string ascii = ReadFile("a.stk");
  ascii.replace(ascii.find("\n120.125\n"), 9, "\nnan\n");  // row 1, column 2, level 0
  object->WriteStack("d.stk", s.data(), 1, GridFormats{.doublePrecision = true});
  std::string binary = ReadFile("d.stk");
  const double inf = -HUGE_VAL;
  std::memcpy(binary.data() + 8 * (12 + ((2 - 1) * 4 + (3 - 1)) * 2 + 1), &inf, 8);  // row 2, column 3, level 1
  WriteFile("a.stk", ascii);
  WriteFile("d.stk", binary);
  // With both cells outside the basin the reader takes nan and -inf; in BrokenAndForeignStacks
  // such values end with 22.
  zone[1][2] = -9999;
  zone[2][3] = -9999;
  for (const auto& [file, r, c, l] : {std::tuple{"a.stk", 1, 2, 0}, std::tuple{"d.stk", 2, 3, 1}}) {
    const std::string name = file;  // clang 14 cannot capture a structured binding in a lambda
    Stack back;
    EXPECT_EQ(CodeOf([&] { object->ReadStack(name, back, true); }), 0) << name << "\n" << Diag();
    Stack expected = MakeStack(*object, 1);
    // A single level changes. The cell's other level and the finite values of the other cell
    // outside the basin must come back as written.
    expected[r][c][l] = -9999;
    ExpectSame(*object, expected, back, 1, 0);
  }
}

// A stack value that is not finite ends the write with 160, naming the stack,
// the cell, the level and the step.
TEST_F(GridStack, NonFiniteValueEndsTheWrite) {
  const struct {
    const char* name;
    GridFormats formats;
    double value;
    const char* kind;
  } cases[] = {
      {"n.stk", GridFormats{.ascii = true}, std::nan(""), "nan"},
      {"n.dbl", GridFormats{.doublePrecision = true}, -HUGE_VAL, "-inf"},
      {"n.flt", GridFormats{}, 1e300, "inf"},  // finite as a double, not as a float
      {"n.nc", GridFormats{.netcdf = true}, std::nan(""), "nan"},
  };
  // Hour 24 stays with its day in the message and does not become hour 0 of the next year.
  object->SetCurrentDate(Date{24, 31, 12, 2000});
  for (const auto& c : cases) {
    Stack s = MakeStack(*object, 2);
    // Row, column and level differ, so a message that mixed them up would not match.
    s[3][2][1] = c.value;
    EXPECT_EQ(CodeOf([&] { object->WriteStack(c.name, s.data(), 2, c.formats); }), 160) << c.name;
    EXPECT_TRUE(Logged(std::string("in modul gridtest: stack ") + prefix + c.name +
                       ": the value in row 3, column 2, level 1 is not finite (" + c.kind +
                       ") at the step 31.12.2000 24 h"))
        << c.name;
  }
}

}  // namespace
}  // namespace gridtest
