// GIF images as class grids: the LZW decoder, the bilinear resampling onto
// the model grid and the conversion of classes into values.
#include "grids/gifreader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kGraphicsControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr std::uint8_t kNodataIndex = 255;
constexpr std::size_t kHeaderSize = 13;  // signature and logical screen descriptor
constexpr std::size_t kImageDescriptorSize = 9;
constexpr int kMaxMinimumCodeSize = 8;  // roots must fit the one-byte suffix
constexpr double kNodata = -9999.0;
constexpr double kHighestClass = 250.0;

std::string Hex(unsigned value) {
  // Eight characters hold seven hex digits and the terminator; InvalidBlock passes a byte, so at
  // most two digits are written.
  char text[8];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

[[noreturn]] void InvalidBlock(std::uint8_t id) {
  // Joining the literal with Hex's result makes the thrown object a std::string, the same type as
  // the other throws here, so one handler catches them all.
  throw "invalid extension type ID \"0x" + Hex(id) + "\" found";
}

// The low byte comes first: 0x40 0x01 gives 64 + 256 = 320. Two bytes must be readable at p.
int LittleEndian16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// Index of the cell that holds a coordinate, clamped to lo..hi; a value that
// is not a number takes lo.
int ClampIndex(double index, int lo, int hi) {
  if (!(index >= lo)) return lo;
  // Both bounds are compared as doubles before the cast, because converting a double outside the
  // range of int is undefined.
  if (index > hi) return hi;
  return static_cast<int>(index);
}

}  // namespace

// Sequential reader over the bytes of an image; every read is checked
// against the end of the data.
class gifreader::ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte() {
    Need(1);
    return bytes_[pos_++];
  }
  // The span returned points into the caller's bytes and is good only as long as they live; a
  // count of 0 gives an empty span and moves nothing.
  std::span<const std::uint8_t> Take(std::size_t n) {
    Need(n);
    const auto part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  // Skips data sub-blocks up to and including the block terminator.
  void SkipSubBlocks() {
    for (std::uint8_t size = Byte(); size != 0; size = Byte()) Take(size);
  }

 private:
  void Need(std::size_t n) const {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas a sum pos_ + n could for
    // a huge n.
    if (bytes_.size() - pos_ < n)
      throw "unexpected end of file: " + std::to_string(n) + " bytes needed at offset " + std::to_string(pos_) +
          " of " + std::to_string(bytes_.size());
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

gifreader::gifreader(std::string name) : fileName(std::move(name)) {
  // Neither buffer outgrows this: the table stops at kMaxCodes entries, and a code's string visits
  // an entry at most once, since each prefix is a smaller index than its entry.
  codeTable.reserve(kMaxCodes);
  stringBuffer.reserve(kMaxCodes);
}

// Fills the arguments from the first 13 bytes alone and leaves the members width and height
// untouched, so a caller can size the grid before Decode.
void gifreader::ReadSize(int& screenWidth, int& screenHeight) {
  std::ifstream stream(fileName, std::ios::binary);
  if (!stream) throw std::string("cannot open the file");
  std::uint8_t header[kHeaderSize];
  if (!stream.read(reinterpret_cast<char*>(header), sizeof header))
    throw std::string("file shorter than the GIF header");
  screenWidth = LittleEndian16(header + 6);
  screenHeight = LittleEndian16(header + 8);
}

void gifreader::ReadFile(std::vector<std::uint8_t>& bytes) {
  std::ifstream stream(fileName, std::ios::binary);
  if (!stream) throw std::string("cannot open the file");
  bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  if (stream.bad()) throw std::string("error reading the file");
}

void gifreader::Decode(const Matrix& grid) {
  std::vector<std::uint8_t> bytes;
  ReadFile(bytes);
  DecodeBytes(bytes, grid);
}

void gifreader::DecodeBytes(std::span<const std::uint8_t> bytes, const Matrix& grid) {
  ByteCursor in(bytes);
  DecodeStream(in, grid);
}

void gifreader::DecodeStream(ByteCursor& in, const Matrix& grid) {
  const auto header = in.Take(kHeaderSize);
  width = LittleEndian16(header.data() + 6);
  height = LittleEndian16(header.data() + 8);
  // StorePixel checks positions against width and height, not against the grid, so the grid's
  // extent has to be settled before the first pixel. A screen with a zero side needs no cells, as
  // StorePixel then drops every pixel.
  if (width > 0 && height > 0 &&
      (grid.firstRow() > 1 || grid.lastRow() < height || grid.lastColumn() < width))
    throw "the grid for the image holds fewer than " + std::to_string(height) + " rows of " + std::to_string(width) +
        " columns";
  const std::uint8_t packed = header[10];
  // The table lies between the header and the first block, so it has to be consumed here or its
  // bytes would be taken for block identifiers.
  if (packed & 0x80) ReadColourTable(in, packed);

  // The loop ends at the trailer or by a throw; data that stops without a trailer fails in Byte.
  for (;;) {
    const std::uint8_t id = in.Byte();
    if (id == kTrailer) return;
    if (id == kExtensionIntroducer)
      ReadExtension(in);
    else if (id == kImageSeparator)
      ReadImage(in, grid);
    else
      InvalidBlock(id);
  }
}

void gifreader::ReadColourTable(ByteCursor& in, std::uint8_t packed) {
  // The low three bits give the size as a power of two: 0 means 2 entries (6 bytes), 7 means 256
  // entries (768 bytes).
  const std::size_t entries = std::size_t{1} << ((packed & 0x07) + 1);
  const auto table = in.Take(3 * entries);
  colourTable.assign(table.begin(), table.end());
}

void gifreader::ReadExtension(ByteCursor& in) {
  const std::uint8_t label = in.Byte();
  switch (label) {
    case kPlainTextLabel:
      // The inner Byte runs before Take, so the cursor already stands behind the size byte when
      // the fixed part is skipped.
      in.Take(in.Byte());
      in.SkipSubBlocks();
      break;
    case kGraphicsControlLabel: {
      const std::uint8_t size = in.Byte();
      in.Take(size);
      // This extension is one block followed by a zero byte, so anything else here means the
      // cursor has lost its place in the stream.
      if (in.Byte() != 0)
        throw "Graphics COntrol extension found, but block end not found as 0x00 after " + std::to_string(size) +
            " bytes\n";
      break;
    }
    case kCommentLabel:
    case kApplicationLabel:
      // The identifier block of an application extension also starts with its size, so it is
      // passed over as the first sub-block.
      in.SkipSubBlocks();
      break;
    default:
      InvalidBlock(label);
  }
}

void gifreader::ReadImage(ByteCursor& in, const Matrix& grid) {
  const auto descriptor = in.Take(kImageDescriptorSize);
  // The write position starts again for each image, so a later image in the same file overwrites
  // cells of an earlier one from the top left.
  outRow = 1;
  outColumn = 1;
  const std::uint8_t packed = descriptor[8];
  if (packed & 0x80) ReadColourTable(in, packed);
  DecodeImageData(in, grid);
}

void gifreader::DecodeImageData(ByteCursor& in, const Matrix& grid) {
  minimumCodeSize = in.Byte();
  if (minimumCodeSize < 1 || minimumCodeSize > kMaxMinimumCodeSize)
    throw "LZW minimum code size " + std::to_string(minimumCodeSize) + " outside 1.." +
        std::to_string(kMaxMinimumCodeSize);
  ResetCodeTable();
  // The bit buffer is emptied here and not in ResetCodeTable, because a clear code in mid-stream
  // must keep the bits already read behind it.
  bitBuffer = 0;
  bitCount = 0;
  int previous = -1;  // no code since the last clear code
  bool ended = false;
  // Codes may straddle sub-blocks, which is why the bit buffer and previous live outside this
  // loop.
  for (std::uint8_t size = in.Byte(); size != 0; size = in.Byte()) {
    const auto block = in.Take(size);
    for (const std::uint8_t byte : block) {
      if (ended) break;  // data after the end code is skipped with its sub-blocks
      // Codes are packed from the low bit up. With 3-bit codes the byte 0x44 (01000100) yields 4,
      // then 0, and its top two bits wait for the next byte. Fewer than 12 bits are ever waiting,
      // so 64 bits are ample.
      bitBuffer |= static_cast<std::uint64_t>(byte) << bitCount;
      bitCount += 8;
      // The width is read anew on each turn, since the code just handled may have widened or reset
      // it.
      while (bitCount >= codeWidth) {
        const int code = static_cast<int>(bitBuffer & ((std::uint64_t{1} << codeWidth) - 1));
        bitBuffer >>= codeWidth;
        bitCount -= codeWidth;
        if (code == clearCode) {
          ResetCodeTable();
          previous = -1;
          continue;
        }
        if (code == endCode) {
          ended = true;
          break;
        }
        const int next = static_cast<int>(codeTable.size());
        // A code equal to next names the entry about to be made, which is valid only if there is a
        // previous code to build it from and room in the table.
        if (code > next || (code == next && (previous < 0 || next == kMaxCodes)))
          throw "LZW code " + std::to_string(code) + " outside the code table of " + std::to_string(next) +
              " entries";
        // The new entry is the previous string plus the first character of the current one, and
        // must exist before OutputCode walks it. With minimum code size 2, code 1 followed by 6
        // meets a table of 6 entries: entry 6 becomes {1, 1}, and the two codes write three pixels
        // of class 1. A full table stays as it is until a clear code.
        if (previous >= 0 && next < kMaxCodes)
          AddCode(previous, FirstCharacter(code == next ? previous : code));
        OutputCode(code, grid);
        previous = code;
      }
    }
  }
}

void gifreader::ResetCodeTable() {
  clearCode = 1 << minimumCodeSize;
  endCode = clearCode + 1;
  // One bit more than the roots need, to make room for the clear and end codes: size 8 gives clear
  // code 256, end code 257 and 9-bit codes.
  codeWidth = minimumCodeSize + 1;
  codeTable.clear();
  for (int i = 0; i < clearCode; ++i) codeTable.push_back({-1, static_cast<std::uint8_t>(i)});
  // These two entries only hold their places, so that the first added string gets the index
  // endCode + 1; DecodeImageData handles both codes before any look-up.
  codeTable.push_back({-1, 0});  // clear code
  codeTable.push_back({-1, 0});  // end code
}

void gifreader::AddCode(int prefix, std::uint8_t suffix) {
  codeTable.push_back({prefix, suffix});
  // The wider code applies from the next code read. With minimum code size 8, the 512th entry
  // turns 9 bits into 10; at 12 bits the width stays.
  if (static_cast<int>(codeTable.size()) == (1 << codeWidth) && codeWidth < kMaxCodeWidth) ++codeWidth;
}

std::uint8_t gifreader::FirstCharacter(int code) const {
  // Prefixes always name earlier entries, so the walk ends at a root.
  while (codeTable[static_cast<std::size_t>(code)].prefix >= 0) code = codeTable[static_cast<std::size_t>(code)].prefix;
  return codeTable[static_cast<std::size_t>(code)].suffix;
}

void gifreader::OutputCode(int code, const Matrix& grid) {
  // The chain runs from the last pixel of the string to the first, so it is collected here and
  // then stored in reverse.
  stringBuffer.clear();
  for (int c = code; c >= 0; c = codeTable[static_cast<std::size_t>(c)].prefix)
    stringBuffer.push_back(codeTable[static_cast<std::size_t>(c)].suffix);
  for (auto it = stringBuffer.rbegin(); it != stringBuffer.rend(); ++it) StorePixel(*it, grid);
}

void gifreader::StorePixel(std::uint8_t index, const Matrix& grid) {
  // Pixels beyond the logical screen have no cell and are dropped.
  if (outRow > height || outColumn > width) return;
  grid[outRow][outColumn] = index == kNodataIndex ? kNodata : static_cast<double>(index);
  // After the last cell outRow stands at height + 1 and stays there, so surplus pixels are dropped
  // without moving the position.
  if (++outColumn > width) {
    outColumn = 1;
    ++outRow;
  }
}

void gifreader::Resample(const double* const* source, int sourceFirstColumn, int sourceLastColumn,
                         int sourceFirstRow, int sourceLastRow, double sourceX, double sourceY, double sourceCell,
                         double targetX, double targetY, double targetCell, double* const* target,
                         int targetFirstColumn, int targetLastColumn, int targetFirstRow, int targetLastRow,
                         const double* const* mask) {
  if (targetFirstColumn > targetLastColumn || targetFirstRow > targetLastRow) return;
  if (sourceFirstColumn > sourceLastColumn || sourceFirstRow > sourceLastRow) {
    // Nothing to interpolate from: every unmasked cell is missing.
    for (int r = targetFirstRow; r <= targetLastRow; ++r)
      for (int c = targetFirstColumn; c <= targetLastColumn; ++c)
        target[r][c] = mask && mask[r][c] <= kNodata ? mask[r][c] : kNodata;
    return;
  }
  const double firstCentreX = sourceX + 0.5 * sourceCell;
  // Rows are numbered from the top while y grows upwards, so the last row is the lowest and its
  // centre is the origin for row distances.
  const double lastCentreY = sourceY + 0.5 * sourceCell;
  const auto centreX = [&](int c) { return sourceX + (c - sourceFirstColumn + 0.5) * sourceCell; };
  const auto centreY = [&](int r) { return sourceY + (sourceLastRow - r + 0.5) * sourceCell; };

  for (int r = targetLastRow; r >= targetFirstRow; --r) {
    const double y = targetY + (targetLastRow - r) * targetCell;
    // Row whose centre is at or just below y. With sourceY 0, cell size 10, last row 4 and y = 17
    // the distance is 1.2 cells, giving row 3 with its centre at 15, and f = 0.2 towards row 2.
    const double rowBelow = sourceLastRow - std::floor((y - lastCentreY) / sourceCell);
    const int south = ClampIndex(rowBelow, sourceFirstRow, sourceLastRow);
    // Beyond the outermost centres both rows clamp to the same one. f may then leave 0..1, but its
    // two weights still sum to 1, so the edge value is carried outwards unchanged.
    const int north = ClampIndex(rowBelow - 1, sourceFirstRow, sourceLastRow);
    const double f = (y - centreY(south)) / sourceCell;
    for (int c = targetFirstColumn; c <= targetLastColumn; ++c) {
      if (mask && mask[r][c] <= kNodata) {
        target[r][c] = mask[r][c];
        continue;
      }
      const double x = targetX + (c - targetFirstColumn) * targetCell;
      const double columnWest = std::floor((x - firstCentreX) / sourceCell) + sourceFirstColumn;
      const int west = ClampIndex(columnWest, sourceFirstColumn, sourceLastColumn);
      const int east = ClampIndex(columnWest + 1, sourceFirstColumn, sourceLastColumn);
      const double sw = source[south][west], se = source[south][east];
      const double nw = source[north][west], ne = source[north][east];
      // Tested before blending, as -9999 would otherwise leak into the result; one missing
      // neighbour is enough, even where its weight is 0.
      if (sw <= kNodata || se <= kNodata || nw <= kNodata || ne <= kNodata) {
        target[r][c] = kNodata;
        continue;
      }
      const double g = (x - centreX(west)) / sourceCell;
      // The four weights sum to 1: f = 0.2 and g = 0.5 give 0.1 each to the northern cells and 0.4
      // each to the southern ones.
      target[r][c] = f * g * ne + (1 - g) * f * nw + (1 - g) * (1 - f) * sw + (1 - f) * g * se;
    }
  }
}

// Works in place, so a second call on the same cells would take the values for classes.
void gifreader::PixelToValue(double* const* grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                             double factorLow, double exponentLow, double factorHigh, double exponentHigh,
                             int classLimit) {
  for (int r = firstRow; r <= lastRow; ++r) {
    double* row = grid[r];
    for (int c = firstColumn; c <= lastColumn; ++c) {
      const double v = row[c];
      if (v <= kNodata) continue;
      // Zero needs its own case, since the low law would turn it into factorLow. The limits are
      // inclusive and compared as doubles: with classLimit 100, 100 follows the low law and 100.5
      // the high one. A value that is not a number fails every test and ends as nodata.
      if (v == 0)
        row[c] = 0;
      else if (v <= classLimit)
        row[c] = factorLow * std::exp(exponentLow * v);
      else if (v <= kHighestClass)
        row[c] = factorHigh * std::exp(exponentHigh * v);
      else
        row[c] = kNodata;
    }
  }
}
