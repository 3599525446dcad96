#include "grids/gridfile.h"

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "app/diagstrm.h"
#include "app/modelobj.h"
#include "app/parallel.h"
#include "app/signals.h"

namespace gridfile {

SigintPause::SigintPause(After after) : after_(after) { std::signal(SIGINT, SIG_IGN); }

SigintPause::~SigintPause() {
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

AsciiHeaderResult ReadAsciiGridHeader(TextScanner& text, double* values) {
  AsciiHeaderResult result;
  std::array<std::string, 6> words;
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
    if (!text.Number(values[k])) {
      result.entry = k + 1;
      return result;
    }
  }
  return result;
}

std::string MissingHeaderLineText(const AsciiHeaderResult& result) {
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

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// Distance from a rounding or exponent boundary below which the short way
// leaves the value to the library: far above the error of one product.
constexpr double kMargin = 1e-7;

// "%g" of 1e-4 <= |v| < 999999.5 is fixed notation of six significant digits
// without trailing zeros. The digits are those of |v| * 10^(5 - X) rounded,
// X the decimal exponent; the product (of an exact power of ten) is off by at
// most one rounding, so the rounding is certain unless the product lies close
// to a half or to an end of [10^5, 10^6). False when it does, or when |v| is
// outside the range.
bool FixedSixDigits(double a, char*& p) {
  if (!(a >= 1e-4 && a < 999999.0)) return false;
  int x = 0;
  if (a >= 1) {
    while (x < 5 && a >= kPowersOfTen[x + 1]) ++x;
  } else {
    x = -1;
    while (x > -4 && a * kPowersOfTen[-x] < 1) --x;
  }
  const double scaled = a * kPowersOfTen[5 - x];
  if (scaled < 1e5 + kMargin || scaled >= 999999.5 - kMargin) return false;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < kMargin) return false;
  long n = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
  char digits[6];
  for (int i = 5; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
  int last = 5;  // the last digit written: trailing zeros after the point go
  while (last > std::max(x, 0) && digits[last] == '0') --last;
  if (x >= 0) {
    p = std::copy(digits, digits + x + 1, p);
    if (last > x) {
      *p++ = '.';
      p = std::copy(digits + x + 1, digits + last + 1, p);
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > x; --i) *p++ = '0';
    p = std::copy(digits, digits + last + 1, p);
  }
  return true;
}

}  // namespace

char* FormatG(char* p, char* end, double v) {
  const double a = std::fabs(v);
  // A whole number below 10^6 has at most six digits: "%g" writes the integer.
  if (a == std::trunc(a) && a < 1e6 && !(v == 0 && std::signbit(v)))
    return std::to_chars(p, end, static_cast<long>(v)).ptr;
  char* start = p;
  if (std::signbit(v)) *p++ = '-';
  if (FixedSixDigits(a, p)) return p;
  return std::to_chars(start, end, v, std::chars_format::general, 6).ptr;
}

std::string ExactText(double value) {
  std::array<char, 64> buffer;
  const double a = std::fabs(value);
  const bool fixed = a == 0 || (a >= 1e-4 && a < 1e16);
  const auto result = fixed ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed)
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

bool TextSink::Flush() {
  const bool ok = buffer_.empty() || std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
  buffer_.clear();
  return ok;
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
  double** zone = m.ZoneGrid();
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
