/*
 * Reads table entries of the form "code name { key = value; ... }" and the numbers inside them.
 * Text is first gathered from the file until a closing brace is present; a KeyBlock then takes
 * ownership of it, locates the braces and splits the head, and key lookups return views into its
 * body. Those views stay valid only as long as the text they point into. Number parsing goes
 * through one template that reads a prefix and reports its length, so the callers decide whether
 * trailing characters matter.
 */
#include "tables/blockparse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace blockparse {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsListSeparator(char c) { return IsBlank(c) || c == ','; }

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// from_chars does not take a leading "+"; the table values may carry one.
std::string_view StripPlus(std::string_view text) {
  // A second sign keeps the plus in place, so "+-5" fails in from_chars instead of being read as
  // -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// Reads a number at the start of text; consumed receives the characters used.
template <class T>
bool ParseAtStart(std::string_view text, T& value, std::size_t& consumed) {
  const std::string_view s = StripPlus(text);
  const std::size_t skipped = text.size() - s.size();
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow counts as failure as well, and value and consumed are written only on success.
  if (ec != std::errc()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars accepts "inf" and "nan" for floating-point types; both are refused here.
    if (!std::isfinite(v)) return false;
  }
  value = v;
  // A stripped plus is counted too, so that callers can compare consumed with the length of their
  // own text.
  consumed = skipped + static_cast<std::size_t>(end - s.data());
  return true;
}

// Blanks and commas separate alike and runs of them count as one, so "1,,2" gives two values. Each
// piece must be used up entirely: "3.5" in an integer list stops after "3" and is Malformed. The
// values read before a bad piece stay in the vector.
template <class T>
ListStatus ParseList(std::string_view text, std::vector<T>& values) {
  values.clear();
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && IsListSeparator(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !IsListSeparator(text[j])) ++j;
    const std::string_view piece = text.substr(i, j - i);
    T v{};
    std::size_t used = 0;
    if (!ParseAtStart(piece, v, used) || used != piece.size()) return ListStatus::Malformed;
    values.push_back(v);
    i = j;
  }
  return values.empty() ? ListStatus::Empty : ListStatus::Ok;
}

// Keeps a key from matching inside a longer one: "Depth" is refused in "RootDepth = 3" because of
// the letter before it, and in "Depth2 = 3" because "2" stands where "=" is needed.
bool OccurrenceIsWholeKey(std::string_view body, std::size_t at, std::size_t keyLength, std::size_t& valueStart) {
  if (at > 0) {
    const char before = body[at - 1];
    if (!IsBlank(before) && before != '{' && before != ';') return false;
  }
  std::size_t i = at + keyLength;
  while (i < body.size() && IsBlank(body[i])) ++i;
  if (i >= body.size() || body[i] != '=') return false;
  valueStart = i + 1;
  return true;
}

}  // namespace

void MemoryExhausted(diagstream* diag, const std::string& what) {
  *diag << "FATAL: memory allocation error in " << what << "[end-entry]";
  throw kMemoryError;
}

// An empty line gives true with empty text, and a last line without a line end still counts; false
// means that no character was left.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool CompleteBlock(std::FILE* file, std::string& text) {
  std::string line;
  while (text.find('}') == std::string::npos) {
    if (!ReadLine(file, line)) return false;
    // ReadLine removes the line end, so one is put back to keep words of neighbouring lines apart.
    text += '\n';
    text += line;
  }
  return true;
}

bool ReadCount(std::FILE* file, int& count) {
  int c = std::fgetc(file);
  while (c != EOF && IsBlank(static_cast<char>(c))) c = std::fgetc(file);
  if (c == EOF) return false;
  // The first character that is not blank goes back, so ReadLine sees the whole number and
  // consumes the rest of its line.
  std::ungetc(c, file);
  std::string line;
  ReadLine(file, line);
  // The whole first word: "1e9" is a billion, not 1 before a comment.
  const std::string_view text = SkipBlanks(line);
  const std::string_view word = text.substr(0, std::min(text.find_first_of(" \t\r"), text.size()));
  double n = 0;
  std::size_t used = 0;
  // The word is read as a real so that "1e3" gives 1000. Fractions, negative numbers and values
  // above the int range are refused before the cast, which would be undefined for the latter.
  if (!ParseAtStart(word, n, used) || used != word.size() || n < 0 || n != std::floor(n) ||
      n > std::numeric_limits<int>::max())
    return false;
  count = static_cast<int>(n);
  return true;
}

bool ParseReal(std::string_view text, double& value) {
  std::size_t used = 0;
  return ParseAtStart(SkipBlanks(text), value, used);
}

// Only the start has to be a number, so "3.5" gives 3 and a remark behind the value does no harm.
bool ParseInt(std::string_view text, int& value) {
  std::size_t used = 0;
  return ParseAtStart(SkipBlanks(text), value, used);
}

ListStatus ParseRealList(std::string_view text, std::vector<double>& values) { return ParseList(text, values); }
ListStatus ParseIntList(std::string_view text, std::vector<int>& values) { return ParseList(text, values); }

std::optional<std::string_view> FindKeyValue(std::string_view body, std::string_view key, Occurrence which) {
  if (key.empty()) return std::nullopt;
  std::optional<std::string_view> found;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = body.find(key, from);
    if (at == std::string_view::npos) break;
    // The search moves on by one character only, so a rejected match cannot hide a later one that
    // overlaps it.
    from = at + 1;
    std::size_t valueStart = 0;
    if (!OccurrenceIsWholeKey(body, at, key.size(), valueStart)) continue;
    std::size_t valueEnd = body.find_first_of(";}", valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = body.size();
    // The value keeps its blanks and line ends. For the last occurrence, later matches replace
    // this one until the body is exhausted.
    found = body.substr(valueStart, valueEnd - valueStart);
    if (which == Occurrence::First) break;
  }
  return found;
}

KeyBlock::KeyBlock(std::string entryText) : text(std::move(entryText)) {
  braceOpen = text.find('{');
  // The closing brace is sought from the opening one on, so a "}" in the head is not taken for the
  // end.
  if (braceOpen != std::string::npos) braceClose = text.find('}', braceOpen);
  const std::string_view head = std::string_view(text).substr(0, braceOpen == std::string::npos ? text.size() : braceOpen);
  std::string_view rest = SkipBlanks(head);
  std::size_t used = 0;
  int c = 0;
  if (!ParseAtStart(rest, c, used)) return;
  // The code must stand alone, not run into the name ("12abc").
  if (used < rest.size() && !IsBlank(rest[used])) return;
  code = c;
  rest = SkipBlanks(rest.substr(used));
  std::size_t n = 0;
  while (n < rest.size() && !IsBlank(rest[n])) ++n;
  name.assign(rest.substr(0, n));
  // Reached only with a readable code, so a valid head means a code and both braces; the name may
  // still be empty.
  headValid = braceOpen != std::string::npos && braceClose != std::string::npos;
}

std::string_view KeyBlock::FromBrace() const {
  if (braceOpen == std::string::npos) return {};
  return std::string_view(text).substr(braceOpen);
}

// Both braces belong to the body: "{" is an accepted character before the first key, and "}" ends
// a last value that has no ";". Without a closing brace the body runs to the end of the text.
std::string_view KeyBlock::Body() const {
  if (braceOpen == std::string::npos) return {};
  const std::size_t end = braceClose == std::string::npos ? text.size() : braceClose + 1;
  return std::string_view(text).substr(braceOpen, end - braceOpen);
}

std::optional<std::string_view> KeyBlock::Find(std::string_view key, Occurrence which) const {
  return FindKeyValue(Body(), key, which);
}

}  // namespace blockparse
