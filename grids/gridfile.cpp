#include "grids/gridfile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/signals.h"
#include "app/tablefiles.h"

namespace gridfile {

SigintPause::SigintPause(After after) : after_(after), active_(!tablefiles::InPeriodicWrite()) {
  if (active_) std::signal(SIGINT, SIG_IGN);
}

SigintPause::~SigintPause() {
  if (!active_) return;
  if (after_ == After::Rearm)
    RearmCtrlC();
  else
    DefaultCtrlC();
}

namespace {
// The white space of "%s" and "%lf" in the C locale, by byte: one look-up a
// character, as files of gigabytes are scanned.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> space{};
  for (const unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) space[c] = true;
  return space;
}();
bool IsSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

// Powers of ten that are exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

// A plain decimal of at most 15 digits ("315", "-12.75", "0.004"): the
// integer of its digits and the power of ten of its fraction digits are
// exact doubles, so their quotient, rounded once, is the value from_chars
// gives. False for any other text (exponents, more digits, "1.", ".5").
bool PlainDecimal(const char* first, const char* last, double& value) {
  const bool negative = first != last && *first == '-';
  std::uint64_t n = 0;
  int digits = 0, fraction = -1;  // fraction digits; -1 before the point
  for (const char* p = first + (negative ? 1 : 0); p != last; ++p) {
    if (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(*p - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0 && digits > 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15 || fraction == 0) return false;
  const double magnitude = static_cast<double>(n) / kPowersOfTen[std::max(fraction, 0)];
  value = negative ? -magnitude : magnitude;
  return true;
}
}  // namespace

void TextScanner::ReadFrom(std::FILE* file) {
  file_ = file;
  buffer_.clear();
  buffer_.reserve(kPiece + kLongestWord + 1);
  text_ = {};
  pos_ = 0;
  failed_ = false;
}

bool TextScanner::Refill() {
  if (!file_ || std::feof(file_) || failed_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kPiece);
  const std::size_t n = std::fread(buffer_.data() + kept, 1, kPiece, file_);
  buffer_.resize(kept + n);
  if (std::ferror(file_)) failed_ = true;
  text_ = buffer_;
  return n > 0;
}

std::size_t TextScanner::Next(std::size_t from, bool space) const {
  const auto begin = text_.begin() + static_cast<std::ptrdiff_t>(from);
  // A lambda, not the function's address, so that the search is compiled with the look-up inside.
  const auto isSpace = [](char c) { return IsSpace(c); };
  const auto found = space ? std::find_if(begin, text_.end(), isSpace) : std::find_if_not(begin, text_.end(), isSpace);
  return static_cast<std::size_t>(found - text_.begin());
}

void TextScanner::SkipSpace() {
  do pos_ = Next(pos_, false);
  while (pos_ == text_.size() && Refill());
}

std::size_t TextScanner::WordLength(bool& whole) {
  for (std::size_t n = 0;;) {
    n = Next(pos_ + n, true) - pos_;
    whole = n <= kLongestWord;
    if (pos_ + n < text_.size() || !whole || !Refill()) return n;
  }
}

bool TextScanner::SkipWord() {
  SkipSpace();
  if (pos_ >= text_.size()) return false;
  // A word of any length: the part read is dropped with each new piece.
  do pos_ = Next(pos_, true);
  while (pos_ == text_.size() && Refill());
  return true;
}

bool TextScanner::Word(std::string_view& word) {
  SkipSpace();
  if (pos_ >= text_.size()) return false;
  bool whole = true;
  const std::size_t n = WordLength(whole);
  if (!whole) return false;
  word = text_.substr(pos_, n);
  pos_ += n;
  return true;
}

bool TextScanner::Number(double& value) {
  SkipSpace();
  bool whole = true;
  const std::size_t n = WordLength(whole);
  if (!whole) return false;
  const char* first = text_.data() + pos_;
  const char* last = first + n;
  // from_chars takes no leading plus sign, "%lf" does.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  if (first == last) return false;
  if (PlainDecimal(first, last, value)) {
    pos_ += n;
    return true;
  }
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // "%lf" gives the overflowed or underflowed value rather than failing.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
  } else if (result.ec != std::errc() || result.ptr != last) {
    return false;
  }
  pos_ += n;
  return true;
}

bool TextScanner::AtEnd() {
  SkipSpace();
  return pos_ >= text_.size();
}

std::size_t TextScanner::SkipRest() {
  std::size_t words = 0;
  while (SkipWord()) ++words;
  return words;
}

namespace {

// The words of the six header entries as the writers give them; an entry
// takes either word of its pair. They only serve to tell which line a header
// left out.
constexpr const char* kHeaderWords[6][2] = {{"ncols", "ncols"},         {"nrows", "nrows"},
                                            {"xllcorner", "xllcenter"}, {"yllcorner", "yllcenter"},
                                            {"cellsize", "cellsize"},   {"NODATA_value", "NODATA_value"}};

bool SameWordAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsWordOf(std::string_view word, int place) {
  return place < 6 && (SameWordAnyCase(word, kHeaderWords[place][0]) || SameWordAnyCase(word, kHeaderWords[place][1]));
}

bool IsNumber(std::string_view word) {
  double value = 0;
  TextScanner scanner(word);
  return scanner.Number(value);
}

// The line left out before the value at place k, told by the words before it:
// the first word that stands one place early, or place k when all stand in
// theirs; -1 when a word is none of the usual ones.
int MissingLine(const std::array<std::string, 6>& words, int k) {
  for (int j = 0; j < k; ++j) {
    if (IsWordOf(words[j], j)) continue;
    return IsWordOf(words[j], j + 1) ? j : -1;
  }
  return k;
}

}  // namespace

// Places of the header's x and y and of its cell size.
constexpr int kXPlace = 2, kYPlace = 3, kCellSizePlace = 4;

AsciiHeaderResult ReadAsciiGridHeader(TextScanner& text, double* values) {
  AsciiHeaderResult result;
  std::array<std::string, 6> words;
  std::array<bool, 6> centre{};
  for (int k = 0; k < 6; ++k) {
    std::string_view word;
    if (!text.Word(word)) {
      result.entry = k + 1;
      return result;
    }
    if (IsNumber(word)) {
      result.entry = k + 1;
      result.missingLine = true;
      result.found.assign(word);
      result.missing = MissingLine(words, k);
      return result;
    }
    words[static_cast<std::size_t>(k)].assign(word);
    // The word of x and y tells a corner from a centre: another word there
    // leaves the grid's place open by half a cell.
    if (k == kXPlace || k == kYPlace) {
      centre[static_cast<std::size_t>(k)] = SameWordAnyCase(word, kHeaderWords[k][1]);
      // (the next line's word: this line is missing, as the number found in place of a word will tell)
      if (!centre[static_cast<std::size_t>(k)] && !SameWordAnyCase(word, kHeaderWords[k][0]) && !IsWordOf(word, k + 1)) {
        result.entry = k + 1;
        result.unknownWord = true;
        result.found.assign(word);
        result.missing = k;
        return result;
      }
    }
    if (!text.Number(values[k])) {
      result.entry = k + 1;
      return result;
    }
  }
  // The centre of the lower-left cell lies half a cell inside its corner.
  for (const int k : {kXPlace, kYPlace})
    if (centre[static_cast<std::size_t>(k)]) values[k] -= values[kCellSizePlace] / 2;
  return result;
}

std::string MissingHeaderLineText(const AsciiHeaderResult& result) {
  if (result.unknownWord) {
    const int k = result.missing;
    return "the header's word \"" + result.found + "\" (entry #" + std::to_string(result.entry) + ") is neither " +
           kHeaderWords[k][0] + " nor " + kHeaderWords[k][1] +
           ": whether its value is the corner or the centre of the lower-left cell cannot be told";
  }
  std::string line = "one of its lines";
  if (const int k = result.missing; k >= 0) {
    line = std::string("its ") + kHeaderWords[k][0];
    if (kHeaderWords[k][1] != std::string_view(kHeaderWords[k][0])) line += std::string(" (or ") + kHeaderWords[k][1] + ")";
    line += " line";
  }
  return "the header lacks " + line + " (entry #" + std::to_string(result.entry) + " is \"" + result.found + "\")";
}

std::string LastChars(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

namespace {

// Decimal exponents the short way handles: |v| from 1e-15 below 1e15.
constexpr int kShortExponents = 15;
// Distance from a rounding or exponent boundary below which the short way
// leaves the value to the library: far above the error of one product.
constexpr double kMargin = 1e-7;

// True when a x 10^(5 - x) is exactly whole + 1/2, as far as that is certain
// without the library: for x = 5 the scaled value is a itself; above, a is
// the integer whole x 10^k + 5 x 10^(k - 1) (k = x - 5, every term below 2^53
// and so exact), as map coordinates on a grid of whole metres are. Other
// values near a half are left to the library.
bool ExactTie(double a, int x, double whole, double fraction) {
  if (x == 5) return fraction == 0.5;
  if (x < 5) return false;
  const int k = x - 5;
  return whole * kPowersOfTen[k] + 5 * kPowersOfTen[k - 1] == a;
}

// The six significant digits of a > 0 rounded, as an integer n in
// [10^5, 10^6), and its decimal exponent x (a rounds to n x 10^(x - 5)). The
// digits are those of a x 10^(5 - x), one product or quotient of an exact
// power of ten, so off by at most one rounding: the rounding is certain
// unless the scaled value lies close to a half or to an end of [10^5, 10^6).
// False when it does, or when a lies outside the short way's exponents.
bool SixDigits(double a, int& x, long& n) {
  if (!(a >= 1e-15 && a < 1e15)) return false;
  x = 0;
  if (a >= 1) {
    while (x < kShortExponents && a >= kPowersOfTen[x + 1]) ++x;
  } else {
    x = -1;
    while (x > -kShortExponents && a * kPowersOfTen[-x] < 1) --x;
  }
  const double scaled = x <= 5 ? a * kPowersOfTen[5 - x] : a / kPowersOfTen[x - 5];
  if (scaled < 1e5 + kMargin || scaled >= 999999.5 - kMargin) return false;
  n = static_cast<long>(scaled);  // the floor: scaled is positive
  const double whole = static_cast<double>(n);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < kMargin) {
    if (!ExactTie(a, x, whole, fraction)) return false;
    n += n % 2;  // the even digit, as printf rounds an exact half
    return true;
  }
  n += fraction > 0.5 ? 1 : 0;
  return true;
}

// "%g" of a > 0 from its six digits: fixed notation for exponents -4 to 5,
// else d.ddddde+XX; trailing zeros after the point go, and the point with
// them.
char* WriteSixDigits(char* p, long n, int x) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[6];
  for (int i = 4; i >= 0; i -= 2, n /= 100) std::copy_n(kPairs + 2 * (n % 100), 2, digits + i);
  const bool fixed = x >= -4 && x <= 5;
  const int point = fixed ? std::max(x, 0) : 0;  // the last digit before the point
  int last = 5;
  while (last > point && digits[last] == '0') --last;
  if (fixed && x < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > x; --i) *p++ = '0';
    return std::copy(digits, digits + last + 1, p);
  }
  p = std::copy(digits, digits + point + 1, p);
  if (last > point) {
    *p++ = '.';
    p = std::copy(digits + point + 1, digits + last + 1, p);
  }
  if (fixed) return p;
  *p++ = 'e';
  *p++ = x < 0 ? '-' : '+';
  const int e = x < 0 ? -x : x;
  *p++ = static_cast<char>('0' + e / 10);
  *p++ = static_cast<char>('0' + e % 10);
  return p;
}

}  // namespace

char* FormatG(char* p, char* end, double v) {
  const double a = std::fabs(v);
  // A whole number below 10^6 has at most six digits: "%g" writes the integer.
  if (a < 1e6) {
    const long whole = static_cast<long>(v);
    if (static_cast<double>(whole) == v && !(v == 0 && std::signbit(v))) return std::to_chars(p, end, whole).ptr;
  }
  int x = 0;
  long digits = 0;
  if (!SixDigits(a, x, digits)) return std::to_chars(p, end, v, std::chars_format::general, 6).ptr;
  if (std::signbit(v)) *p++ = '-';
  return WriteSixDigits(p, digits, x);
}

namespace {

// round(|value| x 10^precision), ties to even, from the exact binary value;
// false when it would not fit in 64 bits (or value is no finite number).
bool ScaledDigits(double value, int precision, std::uint64_t& scaled) {
  static constexpr std::uint64_t kPowers[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000};
  if (precision < 0 || precision > 18 || !std::isfinite(value)) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // |value| = fraction x 2^exponent
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;                                 // |value| = mantissa / 2^shift
  using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(mantissa) * kPowers[precision];
  Wide whole = 0;
  if (shift <= 0) {
    if (shift < -60 || (product >> (64 + shift)) != 0) return false;
    whole = product << -shift;
  } else if (shift < 128) {
    whole = product >> shift;
    const Wide rest = product - (whole << shift), half = Wide{1} << (shift - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  }
  if ((whole >> 64) != 0) return false;
  scaled = static_cast<std::uint64_t>(whole);
  return true;
}

}  // namespace

// The exact rounding of the value's binary digits, as printf rounds it, in
// 64-bit integers where the result fits; to_chars otherwise.
char* FormatFixed(char* p, char* end, double value, int precision) {
  if (std::uint64_t scaled = 0; end - p >= 48 && ScaledDigits(value, precision, scaled)) {
    if (std::signbit(value)) *p++ = '-';
    char digits[24];
    const auto count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, scaled).ptr - digits);
    const int before = count > precision ? count - precision : 0;  // digits before the point
    if (before == 0) *p++ = '0';
    p = std::copy(digits, digits + before, p);
    if (precision == 0) return p;
    *p++ = '.';
    p = std::fill_n(p, precision - (count - before), '0');
    return std::copy(digits + before, digits + count, p);
  }
  const auto result = std::to_chars(p, end, value, std::chars_format::fixed, precision);
  if (result.ec == std::errc()) return result.ptr;
  const int n = std::snprintf(p, static_cast<std::size_t>(end - p), "%.*f", precision, value);
  return n < 0 ? p : p + std::min<std::ptrdiff_t>(n, end - p - 1);
}

std::string ExactText(double value) {
  std::array<char, 64> buffer;
  const double a = std::fabs(value);
  const bool fixed = a == 0 || (a >= 1e-4 && a < 1e16);
  const auto result = fixed ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed)
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

void LogGeometryMismatch(const modelobject& m, const std::string& path, const char* closing) {
  constexpr std::size_t kTail = 35;
  const std::string& zoneName = m.ZoneGridFile();
  const double* h = m.gridHeader;
  // Every digit is shown: two corners that differ below the sixth digit must not look alike.
  const double model[6] = {double(m.domain.ncols), double(m.domain.nrows), m.domain.xll,
                           m.domain.yll,           m.domain.cellsize,      m.domain.nodata};
  *m.diag << "FATAL: " << path << " has not the specified grid measures (in " << m.name << closing
          << LastChars(zoneName, kTail) << " " << LastChars(path, kTail);
  for (int k = 0; k < 6; ++k) *m.diag << "\n" << ExactText(model[k]) << " " << ExactText(h[k + 1]);
  *m.diag << "[end-entry]";
}

NonFiniteValue FirstNonFiniteOfAll(NonFiniteValue own) {
  // One maximum reduction: the key -(3 index + kind) is largest for the
  // smallest index, and the kind (NaN, +inf, -inf) travels with it.
  const int kind = std::isnan(own.value) ? 0 : own.value > 0 ? 1 : 2;
  double key = own.index < 0 ? -HUGE_VAL : -static_cast<double>(own.index * 3 + kind);
  parallel::AllReduceMaxDoubles(&key, 1);
  NonFiniteValue first;
  if (key == -HUGE_VAL) return first;
  const auto n = static_cast<long long>(-key);
  first.index = n / 3;
  first.value = n % 3 == 0 ? std::nan("") : n % 3 == 1 ? HUGE_VAL : -HUGE_VAL;
  return first;
}

bool NonFiniteIsNodata(const modelobject& m, int r, int c, double value) {
  const takengrids::GridView zone = m.ZoneGrid();
  if (!zone) return std::isnan(value);
  const double* z = zone[r];
  return z && z[c] == m.domain.nodata;
}

long long BytesLeft(std::FILE* file) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end > here ? end - here : 0;
}

void WarnIgnoredValues(const modelobject& m, const char* kind, const std::string& path, long long values,
                       long long extraBytes, const std::string& extent) {
  *m.diag << "WARNING: the " << kind << " " << path << " holds " << values << " values after its " << extent;
  if (extraBytes > 0) *m.diag << " and " << extraBytes << " further bytes";
  *m.diag << "; they are ignored" << "[end-entry]";
}

void WarnIgnoredBytes(const modelobject& m, const char* kind, const std::string& path, long long bytes,
                      long long width, const std::string& extent) {
  if (bytes > 0) WarnIgnoredValues(m, kind, path, bytes / width, bytes % width, extent);
}

}  // namespace gridfile
