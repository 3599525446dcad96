// Reading grid files: recognition, geometry check, repair of missing cells
// and broken files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <tuple>

#include <sys/resource.h>
#include <unistd.h>

#include "grids/gridfile.h"
#include "test_grid_fixture.h"
#include "test_random.h"

namespace gridtest {
namespace test_gridread {

using GridRead = GridTest;

const std::vector<double> kTwelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::string AsciiValues(const std::vector<double>& v) {
  std::ostringstream s;
  for (std::size_t i = 0; i < v.size(); ++i) s << v[i] << ((i + 1) % 4 == 0 ? "\n" : " ");
  return s.str();
}

TEST_F(GridRead, RecognisesAsciiDoubleAndSingleFiles) {
  WriteFile("lower.asc", AsciiHeader() + AsciiValues(kTwelve));
  std::string upper = AsciiHeader() + AsciiValues(kTwelve);
  upper.replace(0, 5, "NCOLS");
  WriteFile("upper.asc", upper);
  std::vector<double> d = BinaryHeader();
  d.insert(d.end(), kTwelve.begin(), kTwelve.end());
  WriteFile("grid.dbl", Bytes(d));
  std::vector<float> f(d.begin(), d.end());
  WriteFile("grid.flt", Bytes(f));
  for (const char* name : {"lower.asc", "upper.asc", "grid.dbl", "grid.flt"}) {
    Matrix g = Read(name);
    EXPECT_EQ(Cells(g), kTwelve) << name;
  }
}

TEST_F(GridRead, UnrecognisedFilesGiveCode22) {
  // "Ncol" is not an ASCII head; a binary header needs the nodata value -9999 exactly.
  std::string mixed = AsciiHeader() + AsciiValues(kTwelve);
  mixed[0] = 'N';
  WriteFile("mixed.asc", mixed);
  std::vector<double> d = BinaryHeader(25, -9998);
  d.insert(d.end(), kTwelve.begin(), kTwelve.end());
  WriteFile("nodata.dbl", Bytes(d));
  for (const char* name : {"mixed.asc", "nodata.dbl"}) {
    EXPECT_EQ(CodeOf([&] { Read(name); }), 22) << name;
  }
  EXPECT_TRUE(Logged("could not recognise file format (neither ascii, nor single, double, or GIF) for " + prefix +
                        "nodata.dbl"));
}

TEST_F(GridRead, DoubleTestComesBeforeSingleTest) {
  // A single file whose bytes 40..47 read as a double give -9999 is taken as a
  // double file; its double header then does not fit the model grid.
  const std::vector<double> header = BinaryHeader();
  std::vector<float> f(header.begin(), header.end());
  const double marker = -9999;
  std::memcpy(&f[10], &marker, sizeof marker);
  f.insert(f.end(), kTwelve.begin(), kTwelve.end());
  WriteFile("tricky.flt", Bytes(f));
  EXPECT_EQ(CodeOf([&] { Read("tricky.flt"); }), 24);
}

TEST_F(GridRead, GeometryCheck) {
  struct Case {
    const char* name;
    double xll, cellsize, nodata;
    int code;
  };
  const Case cases[] = {
      {"fraction.asc", 100.75, 25, -9999, 0},     // only the fraction of x differs
      {"cellsize.asc", 100, 25.000001, -9999, 24},
      {"xfloor.asc", 101, 25, -9999, 24},
      {"nodata_low.asc", 100, 25, -99999, 0},     // a lower file nodata value is accepted
      {"nodata_high.asc", 100, 25, -999, 24},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, AsciiHeader(c.xll, c.cellsize, c.nodata) + AsciiValues(kTwelve));
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), c.code) << c.name;
  }
  Read("fraction.asc");
  EXPECT_EQ(object->gridHeader[3], 100);
  EXPECT_TRUE(Logged(prefix + "cellsize.asc has not the specified grid measures (in gridtest)!"));
  const std::string path = prefix + "cellsize.asc";
  EXPECT_TRUE(Logged("zone.asc " + (path.size() > 35 ? path.substr(path.size() - 35) : path) + "\n4 4\n"));
  EXPECT_TRUE(Logged("25 25\n-9999 -999"));
}

TEST_F(GridRead, FileNodataBecomesModelNodataOnlyWithFilling) {
  std::vector<double> v = kTwelve;
  v[5] = -99999;
  WriteFile("low.asc", AsciiHeader(100, 25, -99999) + AsciiValues(v));
  EXPECT_EQ(Read("low.asc", 0)[2][2], -99999);
  EXPECT_EQ(Read("low.asc", 2, 0.5)[2][2], 0.5);  // inside the basin: filled
  zone[2][2] = -9999;
  EXPECT_EQ(Read("low.asc", 2, 0.5)[2][2], -9999);  // outside: nodata
}

TEST_F(GridRead, FillModeTwoFillsInsideAndClearsOutside) {
  const double n = -9999;
  WriteFile("holes.asc", AsciiHeader() + AsciiValues({1, n, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  zone[3][4] = n;  // cell 12 lies outside the basin
  EXPECT_EQ(Cells(Read("holes.asc", 2, 0)), (std::vector<double>{1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, n}));
  // Nothing missing inside: cells outside keep their values.
  WriteFile("full.asc", AsciiHeader() + AsciiValues(kTwelve));
  EXPECT_EQ(Cells(Read("full.asc", 2, 0)), kTwelve);
  EXPECT_NE(ReadFile("modell_0.log").find("in " + prefix + "holes.asc: 1 nodata values replaced!\n\n"),
            std::string::npos);
}

TEST_F(GridRead, RingSearchScansWideningRowsLeftToRight) {
  // Missing cell in row 1, column 2: ring 1 skips row 0, scans columns 1..3 of
  // row 1, then 1..4 of row 2 (column 0 lies outside); 8 comes before 7.
  const double n = -9999;
  WriteFile("ring.asc", AsciiHeader() + AsciiValues({n, n, n, n, n, n, 8, 7, 9, 9, 9, 9}));
  Matrix g = Read("ring.asc", 1, 0.25, true);
  EXPECT_EQ(g[1][2], 8);
  EXPECT_EQ(g[1][1], 8);  // (1,1): row 1 columns 1..2 missing, row 2 column 3 is 8
  // (2,1): row 1 column 1 and row 2 columns 1..2 are missing, row 3 comes next;
  // cells filled before do not count.
  EXPECT_EQ(g[2][1], 9);
  EXPECT_NE(ReadFile("modell_0.log").find("y: 1 x: 2  in " + prefix + "ring.asc -9999.000000 replaced by 8.000000!\n"),
            std::string::npos);
  // Without neighbour filling every missing cell gets the fill value.
  EXPECT_EQ(Read("ring.asc", 1, 0.25, false)[1][2], 0.25);
}

TEST_F(GridRead, HoleDeeperThanTenRingsGivesCode25) {
  Build(1, 12);
  std::string text = AsciiHeader() + "5\n";
  for (int r = 2; r <= 12; ++r) text += "-9999\n";
  WriteFile("deep.asc", text);
  EXPECT_EQ(CodeOf([&] { Read("deep.asc", 1, 0, true); }), 25);
  EXPECT_TRUE(Logged("In " + prefix + "deep.asc is a too big hole at x/y = 1/12!"));
  EXPECT_NE(ReadFile("modell_0.log").find("In " + prefix + "deep.asc is a too big hole at x/y = 1/12\n!\n"),
            std::string::npos);
  EXPECT_EQ(Read("deep.asc", 1, 3, false)[12][1], 3);
}

TEST_F(GridRead, BrokenFilesEndWithTheirCodes) {
  std::vector<double> d = BinaryHeader();
  std::vector<double> shortData = d;
  shortData.insert(shortData.end(), kTwelve.begin(), kTwelve.begin() + 11);
  std::vector<double> shortHeader(d.begin(), d.begin() + 8);
  std::vector<float> floats(d.begin(), d.end());
  floats.insert(floats.end(), kTwelve.begin(), kTwelve.begin() + 3);
  std::string fiveLines = AsciiHeader();
  fiveLines.resize(fiveLines.rfind("NODATA"));
  struct Case {
    const char* name;
    std::string bytes;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"truncated.dbl", Bytes(shortData), 22, "error reading double grid "},
      {"truncated.flt", Bytes(floats), 22, "error reading double grid "},
      {"header.dbl", Bytes(shortHeader), 22, "error reading double value from the header of "},
      {"header.asc", fiveLines, 22, "error reading ascii value #6 from "},
      {"word.asc", AsciiHeader() + "1 2 3 4\n5 six 7 8\n9 10 11 12\n", 22, "in ASCII-Format in row 2, col 2"},
      {"few.asc", AsciiHeader() + "1 2 3 4\n5 6 7 8\n9 10 11\n", 22, "in ASCII-Format in row 3, col 4"},
      {"glued.asc", AsciiHeader() + "1 2 3 4\n5 6 7 8,5\n9 10 11 12\n", 22, "in ASCII-Format in row 2, col 4"},
      {"empty.asc", "", 22, "could not recognise file format"},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), c.code) << c.name;
    EXPECT_TRUE(Logged(c.text)) << c.name;
  }
}

// The words of x and y tell a corner ("xllcorner") from the centre of the
// lower-left cell ("xllcenter", in any case), half a cell further in; another
// word there is refused with the word named. The other words are not looked
// at. A number where a word belongs is a header that lacks a line (it would
// take the grid's first values as its last entries and shift every row);
// where the words before tell which line is missing, the message names it.
TEST_F(GridRead, HeaderWordsPlaceTheCornerAndAMissingLineIsRefused) {
  const std::string values = AsciiValues(kTwelve);
  const std::string header = AsciiHeader();
  const auto without = [&](const std::string& line) {
    std::string text = header;
    const std::size_t at = text.find(line);
    return text.erase(at, text.find('\n', at) + 1 - at) + values;
  };
  const auto renamed = [&](const std::string& word, const std::string& as) {
    std::string text = header;
    return text.replace(text.find(word), word.size(), as) + values;
  };
  const std::pair<const char*, std::string> accepted[] = {
      {"capitals.asc", "NCOLS\t4\r\nNROWS 3\r\nXLLCENTER 112.5\r\nYllCenter 212.5\r\nCELLSIZE 25\r\nNODATA_VALUE -9999\r\n" +
                           values},
      {"x_centre.asc", "ncols 4\nnrows 3\nxllcenter 112.5\nyllcorner 200\ncellsize 25\nnodata_value -9999\n" + values},
      {"mixed_case.asc", "NCOLS 4\nnrows 3\nXllCorner 100\nyllCENTER 212.5\ncellsize 25\nnodata_value -9999\n" + values},
      {"nodata.asc", renamed("NODATA_value", "NODATA")},
      {"colon.asc", renamed("NODATA_value", "nodata_value:")},
      {"dx.asc", renamed("cellsize", "dx")},
      {"any.asc", "ncolumns 4 rows 3 xllcorner 100 yllcorner 200 size 25 - -9999 " + values},
  };
  for (const auto& [name, bytes] : accepted) {
    WriteFile(name, bytes);
    EXPECT_EQ(Cells(Read(name)), kTwelve) << name << "\n" << Diag();
    EXPECT_EQ(object->gridHeader[6], -9999) << name;
  }

  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } refused[] = {
      {"no_nodata.asc", without("NODATA_value"), "the header lacks its NODATA_value line (entry #6 is \"1\")"},
      {"no_cellsize.asc", without("cellsize"), "the header lacks its cellsize line (entry #6 is \"1\")"},
      {"no_yll.asc", without("yllcorner"), "the header lacks its yllcorner (or yllcenter) line (entry #6 is \"1\")"},
      {"no_nrows.asc", without("nrows"), "the header lacks its nrows line (entry #6 is \"1\")"},
      // other words: the missing line cannot be told
      {"dx_no_nodata.asc", "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ndx 25\n" + values,
       "the header lacks one of its lines (entry #6 is \"1\")"},
      {"value_word.asc", renamed("nrows", "-3e2"), "the header lacks its nrows line (entry #2 is \"-3e2\")"},
      {"centre_spelt.asc", renamed("xllcorner", "xllcentre"),
       "the header's word \"xllcentre\" (entry #3) is neither xllcorner nor xllcenter: whether its value is the "
       "corner or the centre of the lower-left cell cannot be told"},
      {"y_word.asc", renamed("yllcorner", "y"), "the header's word \"y\" (entry #4) is neither yllcorner nor yllcenter"},
  };
  for (const auto& c : refused) {
    WriteFile(c.name, c.bytes);
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), 22) << c.name;
    EXPECT_TRUE(Logged("error reading ascii grid " + prefix + c.name + ": " + c.text)) << c.name << "\n" << Diag();
  }
  // A centre given where the corner lies is half a cell off the model grid.
  WriteFile("centre_at_corner.asc", renamed("xllcorner", "xllcenter"));
  EXPECT_EQ(CodeOf([&] { Read("centre_at_corner.asc"); }), 24);
}

// "nan" and "inf" read as numbers but are no cell values. Inside the basin
// every format refuses them with code 22 and the cell; outside it (a usual
// no-data marker of other tools) they read as nodata, as -9999 there does.
// While the zone grid itself is read there is no basin: a NaN is nodata, an
// infinity is refused.
TEST_F(GridRead, NonFiniteValuesAreNodataOutsideTheBasinAndRefusedInside) {
  const auto binary = [&](int cell, double value) {
    std::vector<double> d = BinaryHeader();
    for (int k = 1; k <= 12; ++k) d.push_back(k == cell ? value : k);
    return d;
  };
  const auto ascii = [&](int cell, const std::string& word) {
    std::string text = AsciiHeader();
    for (int k = 1; k <= 12; ++k) text += (k == cell ? word : std::to_string(k)) + (k % 4 == 0 ? "\n" : " ");
    return text;
  };
  const auto floats = [](const std::vector<double>& d) { return std::vector<float>(d.begin(), d.end()); };
  struct Case {
    const char* name;
    std::string bytes;
    int cell;  // 1..12, row-major
    const char* refusal;
    bool zoneNan;  // read as the zone grid: nodata (true) or refused
  };
  const Case cases[] = {
      {"nan.asc", ascii(6, "nan"), 6, "in ASCII-Format in row 2, col 2: the value nan is not a number", true},
      {"minus_nan.asc", ascii(6, "-NaN"), 6, "in ASCII-Format in row 2, col 2: the value", true},
      {"inf.asc", ascii(12, "-inf"), 12, "in ASCII-Format in row 3, col 4: the value -inf is not a number", false},
      {"overflow.asc", ascii(9, "1e999"), 9, "in ASCII-Format in row 3, col 1: the value inf is not a number", false},
      {"nan.dbl", Bytes(binary(6, std::nan(""))), 6, ": the value nan in row 2, col 2 is not a number", true},
      {"inf.dbl", Bytes(binary(12, -HUGE_VAL)), 12, ": the value -inf in row 3, col 4 is not a number", false},
      {"nan.flt", Bytes(floats(binary(6, std::nan("")))), 6, ": the value nan in row 2, col 2 is not a number", true},
  };
  const auto expected = [&](int cell) {
    std::vector<double> v = kTwelve;
    v[static_cast<std::size_t>(cell - 1)] = -9999;
    return v;
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.bytes);
    const int r = (c.cell - 1) / 4 + 1, col = (c.cell - 1) % 4 + 1;
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), 22) << c.name;
    EXPECT_TRUE(Logged(c.refusal)) << c.name << "\n" << Diag();
    zone[r][col] = -9999;  // the cell outside the basin
    for (int fill : {0, 1}) EXPECT_EQ(Cells(Read(c.name, fill)), expected(c.cell)) << c.name << " fill " << fill;
    zone[r][col] = 1;
    table[1].grid = nullptr;  // the zone grid itself being read
    if (c.zoneNan)
      EXPECT_EQ(Cells(Read(c.name)), expected(c.cell)) << c.name;
    else
      EXPECT_EQ(CodeOf([&] { Read(c.name); }), 22) << c.name;
    table[1].grid = zone.data();
  }
}

// Only the header's rows and columns are read; what follows the last row is
// ignored with one warning that names the file and the count.
TEST_F(GridRead, ValuesAfterTheLastRowAreIgnoredWithAWarning) {
  std::vector<double> d = BinaryHeader();
  d.insert(d.end(), kTwelve.begin(), kTwelve.end());
  std::vector<double> longDouble = d;
  longDouble.push_back(13);
  std::vector<float> longFloat(d.begin(), d.end());
  longFloat.insert(longFloat.end(), {13, 14});
  const struct {
    const char* name;
    std::string bytes;
    const char* warning;
  } cases[] = {
      {"many.asc", AsciiHeader() + AsciiValues(kTwelve) + "13\n14 end\n", "holds 3 values after its 3 rows of 4 columns"},
      {"many.dbl", Bytes(longDouble), "holds 1 values after its 3 rows of 4 columns; they are ignored"},
      {"many.flt", Bytes(longFloat) + "xy", "holds 2 values after its 3 rows of 4 columns and 2 further bytes"},
  };
  for (const auto& c : cases) {
    WriteFile(c.name, c.bytes);
    Matrix g = Read(c.name);
    EXPECT_EQ(Cells(g), kTwelve) << c.name;
    const std::string warning =
        "level=\"2\" description= \"" + diagstream::Escape("the grid file " + prefix + c.name + " " + c.warning);
    const std::string log = Diag();
    EXPECT_NE(log.find(warning), std::string::npos) << c.name;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "one warning";
  }
  // A file that ends with its last row gives no warning.
  WriteFile("exact.asc", AsciiHeader() + AsciiValues(kTwelve) + "\n\n");
  Read("exact.asc");
  EXPECT_FALSE(Logged("exact.asc holds"));
}

// An ASCII file is read in pieces: numbers that a piece boundary cuts read
// whole, and trailing words of any length are counted without being held.
TEST_F(GridRead, AsciiFileIsReadInPieces) {
  std::vector<double> v;
  std::string text = AsciiHeader();
  for (int k = 1; k <= 12; ++k) {
    v.push_back(k + 0.123456789);
    // runs of blanks of different lengths put the boundaries at every place of a number
    text += std::string(static_cast<std::size_t>(40000 + 9973 * k), k % 2 ? ' ' : '\n') + "0" +
            std::to_string(k) + ".123456789";
  }
  text += "\n" + std::string(300000, 'x') + " 13 14\n";
  WriteFile("pieces.asc", text);
  const std::vector<double> cells = Cells(Read("pieces.asc"));
  ASSERT_EQ(cells.size(), v.size());
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_DOUBLE_EQ(cells[k], v[k]) << k;
  EXPECT_TRUE(Logged("the grid file " + prefix + "pieces.asc holds 3 values after its 3 rows of 4 columns"));

  // A value too long to be a number is unreadable, not cut into two.
  WriteFile("long.asc", AsciiHeader() + "1" + std::string(gridfile::TextScanner::kLongestWord, '0') + " 2 3 4 5 6 7 8 9 10 11 12\n");
  EXPECT_EQ(CodeOf([&] { Read("long.asc"); }), 22);
  EXPECT_TRUE(Logged("long.asc in ASCII-Format in row 1, col 1"));
}

TEST_F(GridRead, MissingFileGivesCode21AfterRetries) {
  EXPECT_EQ(CodeOf([&] { Read("absent.asc"); }), 21);
  EXPECT_TRUE(Logged("error opening " + prefix + "absent.asc. Will try again in 200 ms... (retriesleft = 1)"));
  EXPECT_TRUE(Logged("still error opening " + prefix + "absent.asc - no retry."));
}

TEST_F(GridRead, GivenMatrixMustExistAndHoldTheRows) {
  WriteFile("g.asc", AsciiHeader() + AsciiValues(kTwelve));
  Matrix none;
  EXPECT_EQ(CodeOf([&] { object->ReadGrid("g.asc", none, GridReadOptions{.keepWholeOnRoot = true}); }), 22);
  Matrix small = object->matrix(1, 2, 1, 4, 3);
  EXPECT_EQ(CodeOf([&] { object->ReadGrid("g.asc", small, GridReadOptions{.keepWholeOnRoot = true}); }), 22);
  Matrix fits = object->matrix(1, 3, 1, 4, 3);
  object->ReadGrid("g.asc", fits, GridReadOptions{.keepWholeOnRoot = true});
  EXPECT_EQ(Cells(fits), kTwelve);
}

TEST_F(GridRead, GifIsRecognisedByItsSignature) {
  // Taken as GIF (not as an unknown format) and rejected for its empty screen.
  WriteFile("c.gif", "GIF89a" + std::string(100, '\0'));
  EXPECT_EQ(CodeOf([&] { Read("c.gif"); }), 22);
  EXPECT_TRUE(Logged("error reading GIF " + prefix + "c.gif (logical screen of 0 x 0 pixels)"));
  // A screen that needs more than the machine's memory as values is refused naming the file and the size
  // before anything is allocated; one that fits the machine but not what the process may take fails its
  // allocation, named as well. Each read runs with the address space limited to 1 GiB more than the
  // process holds, so that neither allocation succeeds on any machine.
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  ASSERT_GT(memory, 0);
  for (const auto& [name, side, screen, bytes] :
       {std::tuple<const char*, int, const char*, double>{"huge.gif", 65535, "\xff\xff\xff\xff", 34359214080.0},
        {"large.gif", 20000, "\x20\x4e\x20\x4e", 3200160000.0}}) {
    WriteFile(name, "GIF89a" + std::string(screen) + std::string(100, '\0'));
    const std::string reason = bytes > memory ? "more than the machine's memory of " +
                                                    std::to_string(std::llround(memory)) + " bytes)"
                                              : std::string("which cannot be allocated)");
    {
      // A screen that fits the machine is read to its failed allocation, which AddressSanitizer aborts.
      if (scratch::kAddressSanitizer && bytes <= memory) continue;
      const scratch::AddressSpaceCap cap(std::size_t{1} << 30);
      const std::string file = name;  // a structured binding is not captured
      EXPECT_EQ(CodeOf([&] { Read(file); }), 1) << file;
    }
    const std::string size = std::to_string(side);
    EXPECT_TRUE(Logged("error reading GIF " + prefix + name + " (the image of " + size + " x " + size +
                       " pixels needs " + std::to_string(std::llround(bytes)) + " bytes as a grid of values, " +
                       reason))
        << Diag();
  }
}

TEST_F(GridRead, PrependDirectory) {
  const std::string run = "/run/";
  const std::pair<const char*, const char*> cases[] = {
      {"/data/x.asc", "/data/x.asc"}, {"data/x.asc", "/run/data/x.asc"}, {"~/x.asc", "~/x.asc"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    std::string name = in;
    object->PrependDirectory(&run, name);
    EXPECT_EQ(name, out);
  }
  std::string name = "x.asc";
  object->PrependDirectory(nullptr, name);
  EXPECT_EQ(name, "x.asc");
}

// The numbers of a grid's text read to the bits from_chars gives (plain
// decimals of up to 15 digits take a short way, the rest the library),
// signed zeros and a leading plus included; words that are no number as a
// whole are refused.
TEST(TextScanner, NumbersReadAsFromCharsReadsThem) {
  std::vector<std::string> words = {"0", "-0", "+0", "-0.0", "315", "-9999", "12.75", "0.004", "+2.5",
                                    "999999999999999", "9999999999999999", "123456789012.345", "0.1",
                                    "1e3", "2.5E-3", "1.", "000000000000000001", "3500012.5", "0.30000000000000004",
                                    "1.7976931348623157e308", "nan", "-inf"};
  test_random::XorShift next;
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 17), point = static_cast<int>(next() % (digits + 1));
    std::string w = next() % 3 == 0 ? "-" : "";
    for (int k = 0; k < digits; ++k) {
      if (k == point && k > 0) w += '.';
      w += static_cast<char>('0' + next() % 10);
    }
    words.push_back(w);
  }
  std::string text;
  for (const std::string& w : words) text += w + (text.size() % 7 == 0 ? "\n" : " ");
  gridfile::TextScanner scanner(text);
  for (const std::string& w : words) {
    double got = 0;
    ASSERT_TRUE(scanner.Number(got)) << w;
    const char* first = w.data() + (w[0] == '+' ? 1 : 0);
    double want = 0;
    std::from_chars(first, w.data() + w.size(), want);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << w;
      continue;
    }
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << w << ": " << got << " against " << want;
  }
  EXPECT_TRUE(scanner.AtEnd());
  for (const char* bad : {"-", "1.2.3", "12a", "--5", ".", "1e"}) {
    gridfile::TextScanner one(bad);
    double v = 0;
    EXPECT_FALSE(one.Number(v)) << bad;
  }
}

}  // namespace
}  // namespace gridtest
