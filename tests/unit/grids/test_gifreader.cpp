// GIF grids: decoding of 87a and 89a images, extensions, broken files, the
// resampling onto the model grid and the conversion of classes into values.
#include "grids/gifreader.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "test_grid_fixture.h"

namespace gridtest {
namespace test_gifreader {

using Bytes8 = std::vector<std::uint8_t>;

void Put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// LZW encoder of the GIF rules (codes least significant bit first, the width
// grows when the next free code reaches the current width, a clear code when
// the table is full). Gives the data sub-blocks with their terminator.
std::string LzwSubBlocks(const Bytes8& pixels, int minimumCodeSize) {
  const int clear = 1 << minimumCodeSize, end = clear + 1;
  std::string data;
  std::uint32_t bits = 0;
  int count = 0, width = minimumCodeSize + 1, next = end + 1;
  std::map<std::pair<int, int>, int> table;
  const auto emit = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << count;
    count += width;
    while (count >= 8) {
      data += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  emit(clear);
  int w = -1;
  for (const std::uint8_t k : pixels) {
    if (w < 0) {
      w = k;
      continue;
    }
    const auto found = table.find({w, k});
    if (found != table.end()) {
      w = found->second;
      continue;
    }
    emit(w);
    if (next == (1 << width) && width < 12) ++width;
    if (next < 4096) {
      table[{w, k}] = next++;
    } else {
      emit(clear);
      table.clear();
      width = minimumCodeSize + 1;
      next = end + 1;
    }
    w = k;
  }
  if (w >= 0) emit(w);
  if (next == (1 << width) && width < 12) ++width;
  emit(end);
  if (count > 0) data += static_cast<char>(bits & 0xFF);
  std::string blocks;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - i);
    blocks += static_cast<char>(n);
    blocks += data.substr(i, n);
  }
  return blocks + '\0';
}

struct GifImage {
  std::string version = "89a";
  int width = 0, height = 0;
  Bytes8 pixels;
  int minimumCodeSize = 8;
  bool globalTable = true;
  bool localTable = false;
  std::string extensions;  // blocks between the colour table and the image
};

std::string ColourTable(int sizeField) { return std::string(3u << (sizeField + 1), '\x7f'); }

std::string EncodeGif(const GifImage& g) {
  std::string out = "GIF" + g.version;
  Put16(out, g.width);
  Put16(out, g.height);
  out += static_cast<char>(g.globalTable ? 0x80 | 0x07 : 0x00);
  out += '\0';
  out += '\0';
  if (g.globalTable) out += ColourTable(7);
  out += g.extensions;
  out += ',';
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, g.width);
  Put16(out, g.height);
  out += static_cast<char>(g.localTable ? 0x80 | 0x01 : 0x00);
  if (g.localTable) out += ColourTable(1);
  out += static_cast<char>(g.minimumCodeSize);
  out += LzwSubBlocks(g.pixels, g.minimumCodeSize);
  return out + ';';
}

Bytes8 AsBytes(const std::string& s) { return Bytes8(s.begin(), s.end()); }

// Pixels in row-major order, with long runs (repeated strings in the table)
// and changes of value.
Bytes8 Pattern(int width, int height, int modulus) {
  Bytes8 p;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    p.push_back(static_cast<std::uint8_t>(i % 7 < 3 ? (i / 7) % modulus : (state >> 16) % modulus));
  }
  return p;
}

class GifDecode : public ::testing::Test {
 protected:
  // Decodes in memory into a matrix of the logical screen.
  std::vector<double> Decode(const std::string& file, int width, int height) {
    Matrix grid = memory.matrix(1, height, 1, width, height);
    gifreader reader("memory.gif");
    reader.DecodeBytes(AsBytes(file), grid);
    std::vector<double> v;
    for (int r = 1; r <= height; ++r)
      for (int c = 1; c <= width; ++c) v.push_back(grid[r][c]);
    return v;
  }
  // The text a broken image throws ("" when it decodes).
  std::string Failure(const std::string& file, int width = 4, int height = 3) {
    try {
      Decode(file, width, height);
    } catch (const std::string& text) {
      return text;
    }
    return "";
  }
  static std::vector<double> Classes(const Bytes8& pixels) {
    std::vector<double> v;
    for (const std::uint8_t p : pixels) v.push_back(p == 255 ? -9999.0 : p);
    return v;
  }
  memory_handling memory;
};

TEST_F(GifDecode, DecodesBothVersionsToClasses) {
  struct Case {
    const char* version;
    int width, height, minimumCodeSize, modulus;
    bool globalTable, localTable;
  };
  // Small codes without a global table, full bytes, and an image large
  // enough to fill the code table (12-bit codes and clear codes on the way).
  const Case cases[] = {
      {"87a", 5, 4, 2, 4, false, true},
      {"89a", 9, 7, 8, 256, true, false},
      {"87a", 200, 150, 8, 256, true, true},
      {"89a", 64, 48, 3, 8, false, false},
  };
  for (const Case& c : cases) {
    GifImage g;
    g.version = c.version;
    g.width = c.width;
    g.height = c.height;
    g.minimumCodeSize = c.minimumCodeSize;
    g.globalTable = c.globalTable;
    g.localTable = c.localTable;
    g.pixels = Pattern(c.width, c.height, c.modulus);
    if (c.modulus == 256) g.pixels[3] = 255;
    EXPECT_EQ(Decode(EncodeGif(g), c.width, c.height), Classes(g.pixels)) << c.version << " " << c.width;
  }
}

TEST_F(GifDecode, SkipsExtensionsBeforeTheImage) {
  GifImage g;
  g.width = 4;
  g.height = 3;
  g.pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255};
  const std::string comment = std::string("\x21\xFE\x05hello\x03" "abc", 12) + '\0';
  const std::string application = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00", 18) + '\0';
  const std::string control = std::string("\x21\xF9\x04\x00\x00\x00\x00", 7) + '\0';
  const std::string plainText = std::string("\x21\x01\x0C", 3) + std::string(12, '\x01') + "\x02hi" + '\0';
  g.extensions = comment + application + control + plainText;
  EXPECT_EQ(Decode(EncodeGif(g), 4, 3), Classes(g.pixels));
}

TEST_F(GifDecode, BrokenImagesThrowTheirText) {
  GifImage g;
  g.width = 4;
  g.height = 3;
  g.pixels = Pattern(4, 3, 200);
  const std::string good = EncodeGif(g);
  const std::size_t imageStart = 13 + 768;  // separator after the global colour table

  GifImage control = g;
  control.extensions = std::string("\x21\xF9\x04\x00\x00\x00\x00\x07", 8);
  EXPECT_EQ(Failure(EncodeGif(control)),
            "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n");

  std::string badBlock = good;
  badBlock[imageStart] = 0x42;
  EXPECT_EQ(Failure(badBlock), "invalid extension type ID \"0x42\" found");
  GifImage label = g;
  label.extensions = std::string("\x21\x2A\x00", 3);
  EXPECT_EQ(Failure(EncodeGif(label)), "invalid extension type ID \"0x2A\" found");

  // Codes beyond the table: right after the clear code (table 4+2 entries,
  // 3-bit codes) the code 7 names no string yet.
  std::string beyond = good.substr(0, imageStart + 10);
  beyond += "\x02\x01\x3C";  // minimum code size 2, one sub-block: clear (4), then 7
  beyond += '\0';
  beyond += ';';
  EXPECT_EQ(Failure(beyond), "LZW code 7 outside the code table of 6 entries");

  std::string codeSize = good;
  codeSize[imageStart + 10] = 12;
  EXPECT_EQ(Failure(codeSize), "LZW minimum code size 12 outside 1..8");

  // Truncations: inside the colour table, inside a sub-block, before the trailer.
  for (const std::size_t keep : {std::size_t{20}, imageStart + 13, good.size() - 1}) {
    EXPECT_EQ(Failure(good.substr(0, keep)).rfind("unexpected end of file", 0), 0u) << keep;
  }
}

TEST_F(GifDecode, PixelsBeyondTheScreenAreDropped) {
  // The image holds two rows of 6 pixels, the logical screen 4 x 2 cells: the
  // first 8 pixels fill the screen in rows of 4, the rest has no cell.
  GifImage g;
  g.width = 6;
  g.height = 2;
  g.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string file = EncodeGif(g);
  file[6] = 4;
  EXPECT_EQ(Decode(file, 4, 2), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  // A screen with no cells takes no pixel at all.
  file[6] = 0;
  EXPECT_EQ(Decode(file, 1, 2), (std::vector<double>{0, 0}));
}

TEST(GifValues, PixelToValueFollowsBothLawsAndTheLimit) {
  memory_handling memory;
  Matrix grid = memory.matrix(1, 1, 1, 6, 1);
  const double classes[] = {0, 3, 5, 10, 251, -9999};
  std::copy(std::begin(classes), std::end(classes), grid[1] + 1);
  const double fLow = 0.5, eLow = 0.2, fHigh = 2, eHigh = 0.05;
  gifreader::PixelToValue(grid.data(), 1, 6, 1, 1, fLow, eLow, fHigh, eHigh, 5);
  EXPECT_EQ(grid[1][1], 0);
  EXPECT_DOUBLE_EQ(grid[1][2], fLow * std::exp(3 * eLow));
  EXPECT_DOUBLE_EQ(grid[1][3], fLow * std::exp(5 * eLow));
  EXPECT_DOUBLE_EQ(grid[1][4], fHigh * std::exp(10 * eHigh));
  EXPECT_EQ(grid[1][5], -9999);
  EXPECT_EQ(grid[1][6], -9999);
}

class GifResample : public ::testing::Test {
 protected:
  // Source of 4 x 3 cells of size 10 at (0, 0), value 10 r + c.
  void SetUp() override {
    source = memory.matrix(1, 3, 1, 4, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) source[r][c] = 10 * r + c;
    target = memory.matrix(1, 3, 1, 4, 3);
  }
  void Run(const Matrix* mask = nullptr, double targetX = 0) {
    gifreader::Resample(source.data(), 1, 4, 1, 3, 0, 0, 10, targetX, 0, 10, target.data(), 1, 4, 1, 3,
                        mask ? mask->data() : nullptr);
  }
  memory_handling memory;
  Matrix source, target;
};

TEST_F(GifResample, SameGeometryAveragesTheFourCellsAtTheLowerLeftCorner) {
  Run();
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      const int west = std::max(c - 1, 1), south = std::min(r + 1, 3);
      const double mean = (source[r][c] + source[r][west] + source[south][c] + source[south][west]) / 4;
      EXPECT_DOUBLE_EQ(target[r][c], mean) << r << "," << c;
    }
  }
}

TEST_F(GifResample, NodataNeighboursMaskAndPointsWestOfTheSource) {
  source[2][2] = -9999;
  Matrix mask = memory.matrix(1, 3, 1, 4, 3);
  mask[3][4] = -9999;
  Run(&mask);
  // (2,2) enters the cells whose lower-left corner it touches: (1,2), (1,3), (2,2), (2,3).
  for (const auto& [r, c] : {std::pair{1, 2}, {1, 3}, {2, 2}, {2, 3}}) EXPECT_EQ(target[r][c], -9999) << r << c;
  EXPECT_DOUBLE_EQ(target[1][1], (11 + 21) / 2.0);
  EXPECT_EQ(target[3][4], -9999);  // masked
  EXPECT_DOUBLE_EQ(target[3][3], (32 + 33) / 2.0);

  // Target points 15 west of the source: west and east are both column 1.
  source[2][2] = 22;
  Run(nullptr, -15);
  EXPECT_DOUBLE_EQ(target[1][1], (11 + 21) / 2.0);
  EXPECT_DOUBLE_EQ(target[1][2], (11 + 21) / 2.0);
  EXPECT_DOUBLE_EQ(target[1][4], (12 + 22) / 2.0);  // on the centre of column 2
}

using GifGridRead = GridTest;

TEST_F(GifGridRead, CoarserModelGridTakesTheMeanOfTheCoveredPixels) {
  // Image of 8 x 6 pixels of 12.5 on the model's corner (100, 200); the model
  // grid has 4 x 3 cells of 25. Pixel (r, c) holds 10 r + c.
  GifImage g;
  g.width = 8;
  g.height = 6;
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 8; ++c) g.pixels.push_back(static_cast<std::uint8_t>(10 * r + c));
  WriteFile("rain.gif", EncodeGif(g));
  Matrix mask = object->matrix(1, 3, 1, 4, 3);
  mask[2][3] = -9999;
  object->SetRegridGeometry(100, 200, 12.5, mask.data());
  object->gifFactorLow = 0.5;
  object->gifExponentLow = 0.01;
  object->gifClassLimit = 250;
  const Matrix grid = Read("rain.gif");
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if (r == 2 && c == 3) {
        EXPECT_EQ(grid[r][c], -9999);
        continue;
      }
      // The pixels meeting at the cell's lower-left corner: rows 2r, 2r+1 and
      // columns 2c-2, 2c-1, clamped to the image.
      const double rows = r == 3 ? 60 : 10 * (2 * r + 0.5);
      const double columns = c == 1 ? 1 : 2 * c - 1.5;
      EXPECT_NEAR(grid[r][c], 0.5 * std::exp(0.01 * (rows + columns)), 1e-12) << r << "," << c;
    }
  }
}

TEST_F(GifGridRead, BrokenOrEmptyImageGivesCode22) {
  GifImage g;
  g.width = 4;
  g.height = 3;
  g.pixels = Pattern(4, 3, 250);
  const std::string good = EncodeGif(g);
  WriteFile("cut.gif", good.substr(0, good.size() - 6));
  std::string empty = good;
  empty[6] = empty[7] = 0;
  WriteFile("empty.gif", empty);
  EXPECT_EQ(CodeOf([&] { Read("cut.gif"); }), 22);
  EXPECT_TRUE(Logged("error reading GIF " + prefix + "cut.gif (unexpected end of file"));
  EXPECT_EQ(CodeOf([&] { Read("empty.gif"); }), 22);
  EXPECT_TRUE(Logged("error reading GIF " + prefix + "empty.gif (logical screen of 0 x 3 pixels)"));
  // Factors that make a class's value overflow give no value either.
  WriteFile("good.gif", good);
  object->gifFactorHigh = 1e300;
  object->gifExponentHigh = 10;
  object->gifClassLimit = 0;
  EXPECT_EQ(CodeOf([&] { Read("good.gif"); }), 22);
  EXPECT_TRUE(Logged("error reading GIF " + prefix + "good.gif (the pixel class in row "));
}

TEST_F(GifGridRead, ImageWithoutRegridGeometryLiesOnTheModelGrid) {
  GifImage g;
  g.width = 4;
  g.height = 3;
  g.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  WriteFile("classes.gif", EncodeGif(g));
  // Exponents 0: classes up to 6 become 1, higher classes 7. The corner means
  // are 3..5.5 in row 1 and at least 7 below it.
  object->gifFactorLow = 1;
  object->gifClassLimit = 6;
  object->gifFactorHigh = 7;
  const Matrix grid = Read("classes.gif");
  EXPECT_EQ(Cells(grid), (std::vector<double>{1, 1, 1, 1, 7, 7, 7, 7, 7, 7, 7, 7}));
}

}  // namespace
}  // namespace gridtest
