// Reader of GIF images (87a and 89a) whose colour indices are classes, the
// bilinear resampling of a class matrix onto a model grid, and the
// conversion of classes into values by two exponential laws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/memhandl.h"

class gifreader {
 public:
  explicit gifreader(std::string fileName);
  ~gifreader() = default;
  gifreader(const gifreader&) = delete;
  gifreader& operator=(const gifreader&) = delete;

  // Logical screen width and height from the file's descriptor. Throws a
  // text when the file cannot be opened or is shorter than the descriptor.
  void ReadSize(int& width, int& height);
  // Decodes the file into grid (rows 1..height, columns 1..width of the
  // logical screen, row 1 at the top); index 255 becomes -9999. Throws a text
  // on a broken file.
  void Decode(const Matrix& grid);
  // Decodes an image held in memory; the same rules as Decode.
  void DecodeBytes(std::span<const std::uint8_t> bytes, const Matrix& grid);

  // Bilinear resampling of source (cell size sourceCell, lower-left corner
  // sourceX/sourceY) onto the lower-left corners of the target cells. Target
  // cells whose mask value is at or below -9999 take the mask value.
  static void Resample(const double* const* source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                       int sourceLastRow, double sourceX, double sourceY, double sourceCell, double targetX,
                       double targetY, double targetCell, double* const* target, int targetFirstColumn,
                       int targetLastColumn, int targetFirstRow, int targetLastRow, const double* const* mask);
  // Classes to values in place: 0 stays 0, classes up to classLimit follow
  // the low law, classes up to 250 the high law, classes above 250 and
  // nodata (at or below -9999) become or stay -9999.
  static void PixelToValue(double* const* grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                           double factorLow, double exponentLow, double factorHigh, double exponentHigh,
                           int classLimit);

 private:
  struct CodeEntry {
    int prefix;  // -1 for a root code
    std::uint8_t suffix;
  };
  class ByteCursor;

  void ReadFile(std::vector<std::uint8_t>& bytes);
  void DecodeStream(ByteCursor& in, const Matrix& grid);
  void ReadExtension(ByteCursor& in);
  void ReadImage(ByteCursor& in, const Matrix& grid);
  void ReadColourTable(ByteCursor& in, std::uint8_t packed);
  void DecodeImageData(ByteCursor& in, const Matrix& grid);

  void ResetCodeTable();
  void AddCode(int prefix, std::uint8_t suffix);
  void OutputCode(int code, const Matrix& grid);
  std::uint8_t FirstCharacter(int code) const;
  void StorePixel(std::uint8_t index, const Matrix& grid);

  static constexpr int kMaxCodeWidth = 12;
  static constexpr int kMaxCodes = 1 << kMaxCodeWidth;

  std::string fileName;
  std::vector<CodeEntry> codeTable;
  std::vector<std::uint8_t> colourTable;
  std::vector<std::uint8_t> stringBuffer;  // one code's string, last byte first
  int minimumCodeSize = 0;
  int codeWidth = 0, clearCode = 0, endCode = 0;
  std::uint64_t bitBuffer = 0;
  int bitCount = 0;
  int outRow = 1, outColumn = 1;
  int width = 0, height = 0;
};
