// Helpers shared by the grid and stack readers and writers: the SIGINT pause,
// format codes, a scanner of words and numbers over a text or a file read in
// pieces, value formatting and chunked binary transfer.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class modelobject;

namespace gridfile {

// Format codes of grid and stack files.
inline constexpr long kBinarySingle = 0;
inline constexpr long kAscii = 1;
inline constexpr long kBinaryDouble = 2;
inline constexpr long kGif = 3;
inline constexpr long kNetcdf = 10;

// Marker of the nodata value in binary headers.
inline constexpr double kBinaryNodata = -9999.0;

// SIGINT is ignored while a file is read or written. On leaving the scope a
// reader gives SIGINT its default action back, a writer installs the
// application's handler again.
class SigintPause {
 public:
  enum class After { Default, Rearm };
  explicit SigintPause(After after);
  ~SigintPause();
  SigintPause(const SigintPause&) = delete;
  SigintPause& operator=(const SigintPause&) = delete;

 private:
  After after_;
  bool active_;  // not in a periodic table write (app/tablefiles.h), which leaves SIGINT as it is
};

// Cursor over a text: white-space separated words and numbers read in the C
// locale, as "%s" and "%lf" read them. The text is a buffer, or a file read
// from its current position in pieces, so that a file of any size takes a
// piece of memory: a word longer than kLongestWord characters cannot be read
// as a word or number (it can be skipped).
class TextScanner {
 public:
  static constexpr std::size_t kLongestWord = 1 << 12;

  TextScanner() = default;
  explicit TextScanner(std::string_view text) : text_(text) {}
  explicit TextScanner(std::FILE* file) { ReadFrom(file); }
  TextScanner(const TextScanner&) = delete;
  TextScanner& operator=(const TextScanner&) = delete;
  // Goes on with the file from its current position.
  void ReadFrom(std::FILE* file);
  // Skips the next word; false at the end of the text.
  bool SkipWord();
  // The next word, valid until the next call; false at the end of the text
  // and for a word longer than kLongestWord.
  bool Word(std::string_view& word);
  // Reads the next word as a number; false when there is none or when the
  // word is not a number as a whole.
  bool Number(double& value);
  // True when only white space is left.
  bool AtEnd();
  // Skips the rest of the text; returns the number of words it held.
  std::size_t SkipRest();
  // True when reading the file failed (the text then ends early).
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kPiece = 1 << 16;
  void SkipSpace();
  // The first place from from on that is white space (space) or not.
  std::size_t Next(std::size_t from, bool space) const;
  // Keeps the unread text, appends the next piece of the file; false at its end.
  bool Refill();
  // The length of the word at the current position, the whole of it held in
  // the buffer; whole false when it is longer than kLongestWord.
  std::size_t WordLength(bool& whole);
  std::FILE* file_ = nullptr;
  std::string buffer_;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Reads the six word/number pairs of an ASCII grid header into values[0..5]
// (columns, rows, x and y of the lower-left corner, cell size, nodata). The
// words of x and y, in any case, must be "xllcorner" or "xllcenter" and
// "yllcorner" or "yllcenter": a centre is turned into the corner, half a cell
// to the south-west. The other words are not looked at ("NODATA",
// "nodata_value:", "dx" serve as well), but a word that is a number is a
// value where a header line belongs: a header without one of its lines would
// take the first values of the grid as its last entries and shift every row.
// entry 0: the header is whole; else the entry (1..6) whose number cannot be
// read, or, with missingLine, whose word is a number (in found); missing then
// names the line left out (its place 0..5) where the words before tell it, -1
// where they do not; with unknownWord, the entry of x or y whose word (in
// found) is none of its two (missing: its place).
struct AsciiHeaderResult {
  int entry = 0;
  bool missingLine = false;
  bool unknownWord = false;
  int missing = -1;
  std::string found;
  // Whether MissingHeaderLineText describes the fault.
  bool Described() const { return missingLine || unknownWord; }
};
AsciiHeaderResult ReadAsciiGridHeader(TextScanner& text, double* values);
// "the header lacks its NODATA_value line (entry #6 is \"1\")" for a missing
// line, the word and the two it may be for an unknown word of x or y.
std::string MissingHeaderLineText(const AsciiHeaderResult& result);

// The first value that is not finite of a read shared by the processes, in
// the file's order of values: each process gives the index (-1: none) and the
// value of the first one in its own part, every process gets the first one of
// all (index -1: none). One collective call of every process.
struct NonFiniteValue {
  long long index = -1;
  double value = 0;
};
NonFiniteValue FirstNonFiniteOfAll(NonFiniteValue own);

// True when a value read at cell (r, c) that is no finite number stands for
// nodata: the cell lies outside the basin (its zone-grid cell is nodata), as
// other tools mark missing cells with "nan". Without a zone grid (the zone
// grid itself is read) a NaN lies outside the basin and an infinity inside.
// Inside the basin such a value is refused.
bool NonFiniteIsNodata(const modelobject& object, int r, int c, double value);

// The last n characters of a text (all of it when shorter).
std::string LastChars(const std::string& text, std::size_t n);

// Writes a value as "%g" formats it (six significant digits) at p, at most
// 16 characters; returns the end of the text.
char* FormatG(char* p, char* end, double value);

// Writes a value as "%.*f" formats it with the given precision (0 to 99)
// at p; end - p of kFixedChars is always enough. Returns the end of the text.
inline constexpr std::size_t kFixedChars = 420;
char* FormatFixed(char* p, char* end, double value, int precision);

// Appends a value as "%g" formats it (six significant digits).
inline void AppendG(std::string& out, double value) {
  std::array<char, 32> buffer;
  out.append(buffer.data(), FormatG(buffer.data(), buffer.data() + buffer.size(), value));
}

// The shortest text that reads back as exactly the value: fixed notation
// ("3500055.5", "25", "0.1") for magnitudes from 1e-4 below 1e16, else the
// shortest of fixed and exponent form. Header values of grid and stack files
// (corners, cell size, nodata) are written so: "%g" would move a corner of
// 3500055 to 3.50006e+06.
std::string ExactText(double value);

// Number of rows of width-byte values of one chunk of a binary transfer.
inline std::size_t RowsPerChunk(std::size_t valuesPerRow, std::size_t width, std::size_t rowCount) {
  constexpr std::size_t kChunkBytes = 8u << 20;
  const std::size_t rowBytes = valuesPerRow * width;
  const std::size_t rows = rowBytes == 0 ? 1 : std::max<std::size_t>(1, kChunkBytes / rowBytes);
  return std::clamp<std::size_t>(rows, 1, std::max<std::size_t>(rowCount, 1));
}

// Logs the FATAL entry of a file whose geometry differs from the model grid:
// the path, the object, the tails of the zone grid's and the file's names and
// six lines "model header" (columns, rows, x, y, cell size, nodata).
void LogGeometryMismatch(const modelobject& object, const std::string& path, const char* closing);

// Bytes from the current position to the end of the file (the position is
// kept); 0 when they cannot be told.
long long BytesLeft(std::FILE* file);

// A file holding more values than its header gives: only those are read, the
// rest is ignored with one WARNING naming the file ("grid file" or "stack
// file"), the count of values ignored (and of bytes not making a whole value
// of a binary file) and what the header holds ("3 rows of 4 columns").
void WarnIgnoredValues(const modelobject& object, const char* kind, const std::string& path, long long values,
                       long long extraBytes, const std::string& extent);
// The same for the bytes left after the values of a binary file of the given
// value width.
void WarnIgnoredBytes(const modelobject& object, const char* kind, const std::string& path, long long bytes,
                      long long width, const std::string& extent);

}  // namespace gridfile
