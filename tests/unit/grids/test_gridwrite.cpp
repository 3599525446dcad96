// Writing grid files: formats, header statistics, masking and round trips.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <omp.h>

#include "app/backgroundwrite.h"
#include "grids/gridfile.h"
#include "test_grid_fixture.h"
#include "test_random.h"

namespace gridtest {
namespace test_gridwrite {

using GridWrite = GridTest;

std::vector<double> DoublesOf(const std::string& bytes) {
  std::vector<double> v(bytes.size() / sizeof(double));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}
std::vector<float> FloatsOf(const std::string& bytes) {
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

TEST_F(GridWrite, AsciiFileByteForByte) {
  Build(3, 2);
  domain.xll = 100.5;
  domain.yll = 200.25;
  Matrix g = MakeGrid({1234567.0, 0.5, -9999, 1e-7, 12.3456789, 3});
  object->WriteGridUnmasked("out.asc", g.data(), GridFormats{.ascii = true});
  EXPECT_EQ(ReadFile("out.asc"),
            "ncols\t3\nnrows\t2\nxllcorner\t100.5\nyllcorner\t200.25\ncellsize\t25\nnodata_value\t-9999\n"
            "1.23457e+06\t0.5\t-9999\n1e-07\t12.3457\t3\n");
}

// Corners, cell size and nodata of the ASCII grid and stack headers read back
// as the very values ("%g" wrote 3500055 as 3.50006e+06): the header holds
// them digit for digit, and a stack written so is read back by the stack
// reader, which compares its corners exactly.
TEST_F(GridWrite, HeaderGeometryReadsBackExactly) {
  struct Case {
    double xll, yll, cellsize, nodata;
    const char* header;
  };
  const Case cases[] = {
      {3500055, 5800055.25, 12.5, -9999,
       "xllcorner\t3500055\nyllcorner\t5800055.25\ncellsize\t12.5\nnodata_value\t-9999\n"},
      {0.1, -2.675, 1.0 / 3, -3.4028234663852886e+38,
       "xllcorner\t0.1\nyllcorner\t-2.675\ncellsize\t0.3333333333333333\nnodata_value\t-3.4028234663852886e+38\n"},
      {1000000, 1e-7, 25.000001, -9999,
       "xllcorner\t1000000\nyllcorner\t1e-07\ncellsize\t25.000001\nnodata_value\t-9999\n"},
  };
  for (const Case& c : cases) {
    Build(2, 1);
    domain.xll = c.xll;
    domain.yll = c.yll;
    domain.cellsize = c.cellsize;
    domain.nodata = c.nodata;
    Matrix g = MakeGrid({1, 2});
    object->WriteGrid("g.asc", g.data(), GridFormats{.ascii = true});
    EXPECT_EQ(ReadFile("g.asc"), std::string("ncols\t2\nnrows\t1\n") + c.header + "1\t2\n") << c.xll;
    Stack s = object->matrix3d(1, 1, 1, 2, 0, 1);
    s[1][1][0] = 1;
    s[1][2][0] = 2;
    object->WriteStack("s.stk", s.data(), 0, GridFormats{.ascii = true});
    Stack back;
    EXPECT_EQ(CodeOf([&] { object->ReadStack("s.stk", back, true); }), 0) << c.xll << "\n" << Diag();
  }
}

// The grid writers' "%g": the same text as printf for values of every
// magnitude (fixed and exponent form, the ends of the short way's exponents),
// exact ties of the seventh digit, ends of the fixed range, map coordinates
// and values next to them.
TEST(FormatG, AgreesWithPrintf) {
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 1.5, 2.5, 123456.5, 123457.5, 12345.65, 1234.565, 0.1, 0.001,
                                1e-4, 9.99999e-5, 0.000123456, 999999, 999999.4, 999999.5, 1e6, 99999.95, 9.999995,
                                0.30000000000000004, 1e-300, 1e300, 5e-324, 3.5e6, -273.15, 1e15, 65536.25,
                                3500012.5, 5524987.5, 999999.5e6, 1e-15, 9.999995e14, 1e16, 1.000005e-15};
  for (const double v : std::vector<double>(values)) {
    values.push_back(std::nextafter(v, 1e308));
    values.push_back(std::nextafter(v, -1e308));
  }
  test_random::XorShift next;
  for (int i = 0; i < 400000; ++i) {
    const double mantissa = static_cast<double>(next() % 100000000) / 1e7;  // 0 .. 10 in steps of 1e-7
    const int exponent = static_cast<int>(next() % 36) - 18;
    values.push_back((i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent));
    values.push_back(static_cast<double>(next() % 2000000) / 8 - 100000);  // binary fractions: exact ties
    values.push_back(static_cast<double>(next() % 400000000) / 2);  // cell centres of map coordinates
  }
  char expected[32], got[32];
  int failures = 0;
  for (const double v : values) {
    std::snprintf(expected, sizeof expected, "%g", v);
    *gridfile::FormatG(got, got + sizeof got, v) = '\0';
    if (std::strcmp(expected, got) != 0 && ++failures <= 10) ADD_FAILURE() << expected << " written as " << got;
  }
  EXPECT_EQ(failures, 0);
}

// The tables' "%.*f": the same text as printf at every precision the tables
// take, for exact ties of the last digit, signed zeros, values that round up
// to a further digit, the largest and smallest magnitudes and non-numbers.
TEST(FormatFixed, AgreesWithPrintf) {
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 9.9995, 99.95, 0.0005, -0.0004,
                                1e-300, 5e-324, 1e300, -1.7976931348623157e308, 123456789.0625, 3500012.5,
                                4503599627370495.5, 9007199254740992.0, 1.8e16, 1.8446744073709552e19, 1e22,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  test_random::XorShift next;
  for (int i = 0; i < 100000; ++i) {
    const double mantissa = static_cast<double>(next() % 100000000) / 1e7;
    const int exponent = static_cast<int>(next() % 24) - 12;
    values.push_back((i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent));
    values.push_back(static_cast<double>(next() % 2000000) / 1024 - 1000);  // binary fractions: exact ties
  }
  std::vector<char> expected(gridfile::kFixedChars), got(gridfile::kFixedChars);
  int failures = 0;
  for (const int precision : {0, 1, 2, 3, 4, 6, 7, 10, 17, 18, 19, 40, 98}) {
    for (const double v : values) {
      std::snprintf(expected.data(), expected.size(), "%.*f", precision, v);
      *gridfile::FormatFixed(got.data(), got.data() + got.size(), v, precision) = '\0';
      if (std::strcmp(expected.data(), got.data()) != 0 && ++failures <= 10)
        ADD_FAILURE() << "%." << precision << "f: " << expected.data() << " written as " << got.data();
    }
  }
  EXPECT_EQ(failures, 0);
}

// Whole numbers near the six-digit limit, signed zeros and large values
// come out as "%g" writes them.
TEST_F(GridWrite, AsciiValuesAsPrintfWritesThem) {
  const std::vector<double> cells = {-0.0, 0, 999999, -999999, 1e6, 999999.5, 1e15, -9999, 0.5, 123456.7, 3e-5, 7};
  Build(static_cast<int>(cells.size()), 1);
  Matrix g = MakeGrid(cells);
  object->WriteGridUnmasked("v.asc", g.data(), GridFormats{.ascii = true});
  std::string expected;
  char value[32];
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::snprintf(value, sizeof value, "%g", cells[i]);
    expected += value;
    expected += i + 1 < cells.size() ? '\t' : '\n';
  }
  const std::string text = ReadFile("v.asc");
  EXPECT_EQ(text.substr(text.find("nodata_value\t-9999\n") + 19), expected);
}

// A raster wide enough that the writer formats its rows in several batches
// on the threads: the text is the "%g" text of every cell in row order, with
// the masked rows cleared and the rows not held written as nodata, whatever
// the thread count.
TEST_F(GridWrite, AsciiRowsOfManyBatchesInOrderWithAnyThreadCount) {
  const int ncols = 40000, nrows = 40, held = 37;
  Build(ncols, nrows);
  domain.validColumns[3] = {5, 90};
  domain.validColumns[20] = {0, -1};
  Matrix g = object->matrix(1, held, 1, ncols, nrows);
  for (int r = 1; r <= held; ++r)
    for (int c = 1; c <= ncols; ++c) g[r][c] = (r * 7919.0 + c) / 3.0 - 5000;
  std::string expected;
  char value[32];
  for (int r = 1; r <= nrows; ++r) {
    const ColumnRange range = domain.ValidColumnRange(r);
    for (int c = 1; c <= ncols; ++c) {
      const bool inside = r <= held && c >= range.first && c <= range.last;
      std::snprintf(value, sizeof value, "%g", inside ? g[r][c] : -9999.0);
      expected += value;
      expected += c < ncols ? '\t' : '\n';
    }
  }
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    Matrix copy = object->matrix(1, held, 1, ncols, nrows);
    for (int r = 1; r <= held; ++r) std::copy(g[r], g[r] + ncols + 1, copy[r]);
    object->WriteGrid("wide.asc", copy.data(), GridFormats{.ascii = true});
    const std::string text = ReadFile("wide.asc");
    const std::size_t header = text.find("nodata_value\t-9999\n") + 19;
    EXPECT_TRUE(text.substr(header) == expected) << threads << " threads";
  }
  omp_set_num_threads(saved);
}

TEST_F(GridWrite, NullRowsAreNodata) {
  Build(2, 3);
  Matrix g = object->matrix(1, 1, 1, 2, 3);  // rows 2 and 3 are not held
  g[1][1] = 1;
  g[1][2] = 2;
  object->WriteGridUnmasked("u.asc", g.data(), GridFormats{.ascii = true});
  object->WriteGrid("m.asc", g.data(), GridFormats{.ascii = true});
  const std::string rows = "1\t2\n-9999\t-9999\n-9999\t-9999\n";
  EXPECT_EQ(ReadFile("u.asc").substr(ReadFile("u.asc").size() - rows.size()), rows);
  EXPECT_EQ(ReadFile("m.asc").substr(ReadFile("m.asc").size() - rows.size()), rows);
  object->WriteGrid("m.dbl", g.data(), GridFormats{.doublePrecision = true});
  const std::vector<double> d = DoublesOf(ReadFile("m.dbl"));
  ASSERT_EQ(d.size(), 12u + 6u);
  EXPECT_EQ(std::vector<double>(d.begin() + 12, d.end()), (std::vector<double>{1, 2, -9999, -9999, -9999, -9999}));
  EXPECT_EQ(d[6], 2);  // only the held row counts
}

TEST_F(GridWrite, BinaryHeaderStatistics) {
  Build(2, 2);
  const double n = -9999;
  struct Case {
    std::vector<double> cells;
    std::vector<double> statistics;  // count, min, max, sum, mean, sd
  };
  const Case cases[] = {
      {{n, n, n, n}, {0, 0, 0, 0, n, n}},
      {{1, n, 3, n}, {2, 1, 3, 4, 2, n}},
      {{1, 2, 3, n}, {3, 1, 3, 6, 2, 1}},
  };
  for (const Case& c : cases) {
    Matrix g = MakeGrid(c.cells);
    object->WriteGrid("s.dbl", g.data(), GridFormats{.doublePrecision = true});
    object->WriteGrid("s.flt", g.data(), GridFormats{});
    const std::vector<double> d = DoublesOf(ReadFile("s.dbl"));
    const std::vector<float> f = FloatsOf(ReadFile("s.flt"));
    ASSERT_EQ(d.size(), 16u);
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(std::vector<double>(d.begin(), d.begin() + 6), (std::vector<double>{2, 2, 100, 200, 25, -9999}));
    EXPECT_EQ(std::vector<double>(d.begin() + 6, d.begin() + 12), c.statistics);
    EXPECT_EQ(std::vector<double>(f.begin() + 6, f.begin() + 12), c.statistics);
    EXPECT_EQ(std::vector<double>(object->gridHeader + 7, object->gridHeader + 13), c.statistics);
    EXPECT_EQ(std::vector<double>(d.begin() + 12, d.end()), c.cells);
  }
}

TEST_F(GridWrite, MaskedWriterClearsOutsideValidColumns) {
  // Row 1 holds columns 2..3, row 2 no valid cell, row 3 all.
  domain.validColumns[1] = {2, 3};
  domain.validColumns[2] = {0, -1};
  const std::vector<double> cells = {5, 1, 2, 5, 5, 5, 5, 5, 3, 4, 5, 6};
  Matrix masked = MakeGrid(cells);
  object->WriteGrid("m.dbl", masked.data(), GridFormats{.doublePrecision = true});
  const double n = -9999;
  const std::vector<double> expected = {n, 1, 2, n, n, n, n, n, 3, 4, 5, 6};
  EXPECT_EQ(Cells(masked), expected);  // the matrix itself is cleared
  const std::vector<double> d = DoublesOf(ReadFile("m.dbl"));
  EXPECT_EQ(std::vector<double>(d.begin() + 12, d.end()), expected);
  EXPECT_EQ(d[6], 6);
  EXPECT_EQ(d[9], 21);

  Matrix unmasked = MakeGrid(cells);
  object->WriteGridUnmasked("u.dbl", unmasked.data(), GridFormats{.doublePrecision = true});
  EXPECT_EQ(Cells(unmasked), cells);
  const std::vector<double> u = DoublesOf(ReadFile("u.dbl"));
  EXPECT_EQ(std::vector<double>(u.begin() + 12, u.end()), cells);
  // Valid columns of rows 1 and 3 count, and row 2 as a whole: 2 + 4 + 4 cells.
  EXPECT_EQ(u[6], 10);
  EXPECT_EQ(u[9], 1 + 2 + 20 + 3 + 4 + 5 + 6);
}

TEST_F(GridWrite, CellWeightsWeightTheStatistics) {
  Build(2, 1);
  Matrix weights = MakeGrid({0.5, 2});
  object->cellAreaWeights = weights.data();
  Matrix g = MakeGrid({4, 1});
  object->WriteGrid("w.dbl", g.data(), GridFormats{.doublePrecision = true});
  const std::vector<double> d = DoublesOf(ReadFile("w.dbl"));
  EXPECT_EQ(d[6], 2.5);
  EXPECT_EQ(d[9], 4);
  EXPECT_EQ(d[10], 4 / 2.5);
}

TEST_F(GridWrite, EveryFormatReadsBack) {
  std::vector<double> cells;
  for (int i = 0; i < 12; ++i) cells.push_back(std::sqrt(2.0) * (i + 1) * 1000.0 - 7000.0);
  cells[4] = -9999;
  Matrix g = MakeGrid(cells);
  object->WriteGridUnmasked("r.dbl", g.data(), GridFormats{.doublePrecision = true});
  object->WriteGridUnmasked("r.flt", g.data(), GridFormats{});
  object->WriteGridUnmasked("r.asc", g.data(), GridFormats{.ascii = true});
  EXPECT_EQ(Cells(Read("r.dbl")), cells);
  const std::vector<double> single = Cells(Read("r.flt"));
  const std::vector<double> ascii = Cells(Read("r.asc"));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(single[i], static_cast<double>(static_cast<float>(cells[i]))) << i;
    EXPECT_NEAR(ascii[i], cells[i], std::abs(cells[i]) * 5e-6) << i;
  }
}

TEST_F(GridWrite, FormatPrecedenceAndDirectory) {
  Matrix g = MakeGrid(std::vector<double>(12, 1.0));
  // netCDF wins over ASCII: only the netCDF file is written.
  object->WriteGrid("p.asc", g.data(), GridFormats{.ascii = true, .netcdf = true});
  EXPECT_FALSE(Exists("p.asc"));
  EXPECT_TRUE(Exists("p.asc.nc"));
  object->WriteGrid("p.asc", g.data(), GridFormats{});  // neither flag: single binary
  EXPECT_EQ(ReadFile("p.asc").size(), (12u + 12u) * 4u);
  // A name beginning with "/" ignores the default output directory.
  std::filesystem::create_directory(dir + "/sub");
  const std::string other = dir + "/sub/";
  object->defaultOutputDirectory = &other;
  object->WriteGrid(dir + "/abs.asc", g.data(), GridFormats{.ascii = true});
  object->WriteGrid("rel.asc", g.data(), GridFormats{.ascii = true});
  EXPECT_TRUE(Exists("abs.asc"));
  EXPECT_TRUE(Exists("sub/rel.asc"));
}

TEST_F(GridWrite, UnwritablePathGivesCode26) {
  Matrix g = MakeGrid(std::vector<double>(12, 1.0));
  EXPECT_EQ(CodeOf([&] { object->WriteGrid("nodir/x.asc", g.data(), GridFormats{.ascii = true}); }), 26);
  EXPECT_TRUE(Logged("error creating " + prefix + "nodir/x.asc for writing in text mode."));
  EXPECT_EQ(CodeOf([&] { object->WriteGrid("nodir/x.dbl", g.data(), GridFormats{.doublePrecision = true}); }), 26);
  EXPECT_TRUE(Logged("error creating " + prefix + "nodir/x.dbl for writing in binary mode."));
  if (std::filesystem::exists("/dev/full")) {
    // A device that takes no byte: the write error is reported, not hidden.
    EXPECT_EQ(CodeOf([&] { object->WriteGrid("/dev/full", g.data(), GridFormats{.doublePrecision = true}); }), 18);
    EXPECT_TRUE(Logged("write error /dev/full ! (18)"));
  }
}

// A value that is not finite never reaches a file: each format ends with 160
// before anything is left behind, naming the grid, the cell and the step.
TEST_F(GridWrite, NonFiniteValueEndsTheWrite) {
  struct Case {
    const char* name;
    const char* file;  // what the writer would create
    GridFormats formats;
    double value;
    const char* kind;
  };
  const Case cases[] = {
      {"n.asc", "n.asc", GridFormats{.ascii = true}, std::nan(""), "nan"},
      {"n.dbl", "n.dbl", GridFormats{.doublePrecision = true}, HUGE_VAL, "inf"},
      {"n.flt", "n.flt", GridFormats{}, -1e300, "-inf"},  // finite as a double, not as a float
      {"n.grd", "n.grd.nc", GridFormats{.netcdf = true}, std::nan(""), "nan"},
  };
  object->SetCurrentDate(Date{5, 2, 3, 2001});
  // Alike in a time step, whose ASCII files are written in the background.
  for (const bool inStep : {false, true})
    for (const Case& c : cases) {
      std::vector<double> cells(12, 1.0);
      cells[6] = c.value;  // row 2, column 3
      Matrix g = MakeGrid(cells);
      std::optional<backgroundwrite::Step> step;
      if (inStep) step.emplace();
      EXPECT_EQ(CodeOf([&] { object->WriteGridUnmasked(c.name, g.data(), c.formats); }), 160) << c.name;
      step.reset();
      EXPECT_FALSE(Exists(c.file)) << c.name;
      EXPECT_TRUE(Logged(std::string("in modul gridtest: grid ") + prefix + c.name +
                         ": the value in row 2, column 3 is not finite (" + c.kind + ") at the step 2.3.2001 5 h"))
          << c.name;
    }
  // Outside the valid columns the masked writer clears the value first.
  domain.validColumns[2] = {1, 2};
  std::vector<double> cells(12, 1.0);
  cells[6] = std::nan("");
  Matrix g = MakeGrid(cells);
  EXPECT_EQ(CodeOf([&] { object->WriteGrid("m.asc", g.data(), GridFormats{.ascii = true}); }), 0);
}

// In a time step ASCII grids and stacks are written behind the step, in the
// order they were handed over: when the step ends they are whole, under the
// names they were renamed to, the same bytes as written in place (grids of
// more rows than one batch of the writer). A failure of the writer ends the
// step with the code and entry of the write in place; a step left by an
// exception drops it, and the next step writes again.
TEST_F(GridWrite, AStepsFilesAreWrittenBehindItAndWholeWhenItEnds) {
  Build(600, 600);
  std::vector<double> cells(600u * 600u);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = 0.001 * static_cast<double>(i % 7919) - 1.5;
  Matrix g = MakeGrid(cells);
  Stack s = object->matrix3d(1, 600, 1, 600, 2, 0);
  for (int r = 1; r <= 600; ++r)
    for (int c = 1; c <= 600; ++c)
      for (int l = 0; l <= 2; ++l) s[r][c][l] = r * 0.25 + c * 1e-3 + l;
  const GridFormats ascii{.ascii = true};
  object->WriteGridUnmasked("in_place.asc", g.data(), ascii);
  object->WriteStack("in_place.stk", s.data(), 2, ascii);
  {
    backgroundwrite::Step step;
    object->WriteGridUnmasked("behind.tmp", g.data(), ascii);
    backgroundwrite::Rename(prefix + "behind.tmp", prefix + "behind.asc", *diag);
    object->WriteStack("behind.stk", s.data(), 2, ascii);
    EXPECT_EQ(CodeOf([&] { step.Finish(); }), 0) << Diag();
  }
  EXPECT_FALSE(Exists("behind.tmp"));
  EXPECT_EQ(ReadFile(prefix + "behind.asc"), ReadFile(prefix + "in_place.asc"));
  EXPECT_EQ(ReadFile(prefix + "behind.stk"), ReadFile(prefix + "in_place.stk"));

  struct Failure {
    const char* what;
    std::function<void()> hand;
    std::string logged;
  };
  const Failure failures[] = {
      {"a device that takes no byte", [&] { object->WriteGridUnmasked("/dev/full", g.data(), ascii); },
       "write error /dev/full ! (18)"},
      {"a rename into a directory that is not there",
       [&] {
         object->WriteGridUnmasked("gone.tmp", g.data(), ascii);
         backgroundwrite::Rename(prefix + "gone.tmp", prefix + "nodir/gone.asc", *diag);
       },
       "error renaming " + prefix + "gone.tmp to " + prefix + "nodir/gone.asc (No such file or directory)"},
  };
  for (const Failure& f : failures) {
    if (std::string(f.what).starts_with("a device") && !std::filesystem::exists("/dev/full")) continue;
    {
      backgroundwrite::Step step;
      f.hand();
      EXPECT_EQ(CodeOf([&] { step.Finish(); }), 18) << f.what;
      EXPECT_TRUE(Logged(f.logged)) << f.what;
    }
    // Left by an exception, the step waits for its files and reports nothing.
    EXPECT_EQ(CodeOf([&] {
                backgroundwrite::Step step;
                f.hand();
                throw 5;
              }),
              5)
        << f.what;
    backgroundwrite::Step next;
    object->WriteGridUnmasked("next.asc", g.data(), ascii);
    EXPECT_EQ(CodeOf([&] { next.Finish(); }), 0) << f.what;
    EXPECT_EQ(ReadFile(prefix + "next.asc"), ReadFile(prefix + "in_place.asc")) << f.what;
  }
  // A file not handed over (written in place) is renamed at once, its failure with it.
  backgroundwrite::Step step;
  EXPECT_EQ(CodeOf([&] { backgroundwrite::Rename(prefix + "none.tmp", prefix + "none.asc", *diag); }), 18);
  EXPECT_TRUE(Logged("error renaming " + prefix + "none.tmp to " + prefix + "none.asc (No such file or directory)"));
  EXPECT_EQ(CodeOf([&] { step.Finish(); }), 0);
}

}  // namespace
}  // namespace gridtest
