/*
 * Takes codes, numbers and words out of a routing description held as one string. The free
 * functions work on a view and report how much they consumed; the reader adds a position that its
 * methods move forward, so values must be asked for in the order in which they stand. Parsing does
 * not depend on the locale, and a missing value comes back empty instead of as an exception.
 */
#include "routing/description.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace routing {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::size_t BlanksAt(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsBlank(text[n])) ++n;
  return n;
}

// from_chars takes no "+": a sign of either kind is taken here.
template <class T, class... Format>
std::optional<T> Leading(std::string_view text, std::size_t& chars, Format... format) {
  // The result and chars are set only on success, so a caller can test the optional and leave its
  // own position alone.
  std::size_t at = BlanksAt(text);
  const bool plus = at < text.size() && text[at] == '+';
  if (plus) ++at;
  // Without this test "+-5" would be read as -5, because from_chars itself accepts the minus.
  if (plus && at < text.size() && text[at] == '-') return std::nullopt;
  T value{};
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, format...);
  if (error != std::errc{}) return std::nullopt;
  // from_chars also accepts words such as "inf" and "nan"; they are rejected here as values.
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(value)) return std::nullopt;
  // Counted from the start of text, so blanks and a plus sign are included: " +12;" gives 4.
  chars = static_cast<std::size_t>(end - text.data());
  return value;
}

}  // namespace

int CountOccurrences(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++n;
  return n;
}

bool HoldsEntryKeyword(std::string_view line) {
  for (const char* keyword : {"SUMTRIB", "OL", "AL", "ZL", "SP"})
    if (line.find(keyword) != std::string_view::npos) return true;
  return false;
}

std::size_t NextEntryKeyword(std::string_view text, std::size_t from) {
  std::size_t next = text.size();
  // A keyword that is not found yields npos, the largest value, so the minimum keeps the size of
  // text or an earlier match.
  for (const char* keyword : {"TG", "SUMTRIB", "OL", "AL", "ZL", "SP"})
    next = std::min(next, text.find(keyword, std::min(from, text.size())));
  return next;
}

std::optional<double> LeadingNumber(std::string_view text, std::size_t& chars) {
  return Leading<double>(text, chars, std::chars_format::general);
}

std::optional<int> LeadingInteger(std::string_view text, std::size_t& chars) { return Leading<int>(text, chars); }

bool DescriptionReader::SkipPast(std::string_view keyword) {
  const std::size_t at = text_.find(keyword, position_);
  if (at == std::string::npos) return false;
  position_ = at + keyword.size();
  return true;
}

void DescriptionReader::SkipBlanks() {
  while (position_ < text_.size() && IsBlank(text_[position_])) ++position_;
}

std::optional<int> DescriptionReader::Integer() {
  std::size_t chars = 0;
  const auto value = LeadingInteger(std::string_view(text_).substr(position_), chars);
  // A failed read leaves the point where it was, before the blanks, so another kind of read can be
  // tried there.
  if (value) position_ += chars;
  return value;
}

std::optional<double> DescriptionReader::Number() {
  std::size_t chars = 0;
  const auto value = LeadingNumber(std::string_view(text_).substr(position_), chars);
  if (value) position_ += chars;
  return value;
}

std::optional<double> DescriptionReader::ValueAfterEquals() {
  // Once "=" is found the point stays behind it, even when no number follows.
  if (!SkipPast("=")) return std::nullopt;
  return Number();
}

std::optional<double> DescriptionReader::ValueAfterEquals(std::size_t end) {
  const std::size_t equals = text_.find('=', position_);
  // The bound keeps an entry with a missing value from taking the number of the entry after it.
  if (equals == std::string::npos || equals >= end) return std::nullopt;
  position_ = equals + 1;
  return Number();
}

std::string DescriptionReader::Word() {
  SkipBlanks();
  const std::size_t from = position_;
  while (position_ < text_.size() && !IsBlank(text_[position_])) ++position_;
  return text_.substr(from, position_ - from);
}

std::string DescriptionReader::WordAfterEquals() {
  // An empty result can mean that there is no "=" or that only blanks follow it.
  if (!SkipPast("=")) return {};
  return Word();
}

std::string DescriptionReader::TakeUntil(std::string_view stops) {
  const std::size_t from = position_;
  // Leading blanks are not skipped: at a blank or a stop the result is empty and the point stays,
  // so the caller must step over the stop itself.
  while (position_ < text_.size() && !IsBlank(text_[position_]) &&
         stops.find(text_[position_]) == std::string_view::npos)
    ++position_;
  return text_.substr(from, position_ - from);
}

}  // namespace routing
