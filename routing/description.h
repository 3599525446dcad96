// The grammar of the routing descriptions: keywords are case-sensitive
// substrings wherever they stand (inside other words too), codes follow their
// keyword, and every other value is the number after the next "=". Plain
// functions and a reader over one joined description; no log, no files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace routing {

// Occurrences of pattern in text, each search starting one character after
// the start of the previous match: overlapping matches count ("AAA" holds
// "AA" twice). 0 for an empty pattern.
int CountOccurrences(std::string_view text, std::string_view pattern);

// True when the line holds one of the keywords that continue a description
// ("SUMTRIB", "OL", "AL", "ZL", "SP").
bool HoldsEntryKeyword(std::string_view line);

// Position of the next entry keyword ("TG", "OL", "SUMTRIB", "ZL", "AL",
// "SP") at or after from: where the entry that runs at from ends. The size of
// text when none follows.
std::size_t NextEntryKeyword(std::string_view text, std::size_t from);

// A number at the start of text after blanks (C locale, an optional sign);
// chars receives how many characters it took. Empty when text does not start
// with a finite number.
std::optional<double> LeadingNumber(std::string_view text, std::size_t& chars);
std::optional<int> LeadingInteger(std::string_view text, std::size_t& chars);

// Reads one routing description by position: a point that moves on as values
// are taken.
class DescriptionReader {
 public:
  explicit DescriptionReader(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  std::size_t Position() const { return position_; }
  void Restart() { position_ = 0; }

  // Moves behind the next keyword at or after the point; false (the point
  // unchanged) when there is none.
  bool SkipPast(std::string_view keyword);
  // The integer at the point (blanks skipped); the point moves behind it.
  std::optional<int> Integer();
  // The number at the point (blanks skipped); the point moves behind it.
  std::optional<double> Number();
  // The number after the next "=" behind the point (blanks between).
  std::optional<double> ValueAfterEquals();
  // The same within the text before end (where the entry at the point ends):
  // empty, the point unchanged, when no "=" stands before end.
  std::optional<double> ValueAfterEquals(std::size_t end);
  // The word (characters up to the next blank) at the point, blanks skipped;
  // empty at the end of the text.
  std::string Word();
  // The word after the next "=" behind the point; empty without "=".
  std::string WordAfterEquals();
  // The characters from the point up to, not including, the first blank or
  // any of stops (or the end); the point moves behind them.
  std::string TakeUntil(std::string_view stops);

 private:
  void SkipBlanks();

  std::string text_;
  std::size_t position_ = 0;
};

}  // namespace routing
