// Reading of the brace blocks of the parameter tables:
//
//   code name { key = values; key = values; ... }
//
// A block starts with an integer code and a name, followed by items between
// "{" and the first "}" after it. Items may stand in any order and over any
// number of lines. Keys are case-sensitive and match as whole keys only: an
// occurrence counts when it stands at the start of the body or after a blank,
// "{" or ";", and is followed by optional blanks and "=". So "ksat" is never
// found inside "ksat_topmodel" or "myksat". A value is the text after that "="
// up to the next ";" (or up to the closing "}" for a last item without ";").
//
// Numbers are read in the C locale whatever the process locale is. Lists take
// blanks, tabs, line ends and commas as separators; every piece must be a
// whole number, so a list is either read completely or rejected.
#pragma once

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class diagstream;

namespace blockparse {

// ---- memory ----

// Logs "FATAL: memory allocation error in " what and throws kMemoryError.
[[noreturn]] void MemoryExhausted(diagstream* diag, const std::string& what);

// Runs read; an allocation that fails in it ends as MemoryExhausted(what).
template <class Read>
void ReportingMemory(diagstream* diag, const std::string& what, Read&& read) {
  try {
    read();
  } catch (const std::bad_alloc&) {
    MemoryExhausted(diag, what);
  }
}

// ---- control-file lines ----

// Reads the next line of file into line, without its line end (any length).
// Returns false at the end of the file when nothing was read.
bool ReadLine(std::FILE* file, std::string& line);

// Appends further lines to text (each preceded by a line end) until text
// contains "}". Returns false when the file ends first.
bool CompleteBlock(std::FILE* file, std::string& text);

// Reads the count line of a table: skips blanks and line ends, then reads the
// first word of the next line as a whole number (also written as a real with a
// whole value, such as 1e3); the rest of that line is ignored. Returns false
// when that word is no such number, or it is negative or beyond an int.
bool ReadCount(std::FILE* file, int& count);

// ---- numbers ----

// The number at the start of text (leading blanks skipped); the text after it
// is not examined. Rejects non-finite values.
bool ParseReal(std::string_view text, double& value);
bool ParseInt(std::string_view text, int& value);

enum class ListStatus {
  Ok,         // every piece read, at least one
  Empty,      // no piece at all
  Malformed,  // a piece that is not a whole number
};
// All numbers of a list (see the separators above), replacing values.
ListStatus ParseRealList(std::string_view text, std::vector<double>& values);
ListStatus ParseIntList(std::string_view text, std::vector<int>& values);

// ---- blocks ----

enum class Occurrence { First, Last };

class KeyBlock {
 public:
  // Takes the whole entry text (first line included).
  explicit KeyBlock(std::string text);

  // The code and the name could be read and the text holds "{" and a "}"
  // after it.
  bool HeadValid() const { return headValid; }
  int Code() const { return code; }
  // The token after the code (empty when "{" follows the code directly).
  const std::string& Name() const { return name; }
  const std::string& Text() const { return text; }
  // The text from the first "{" on, as the error messages quote it.
  std::string_view FromBrace() const;
  // The text from the first "{" through the first "}" after it: the keys are
  // sought here only.
  std::string_view Body() const;

  // Value text of a key at its first or last whole-key occurrence.
  std::optional<std::string_view> Find(std::string_view key, Occurrence which = Occurrence::First) const;
  bool Has(std::string_view key) const { return Find(key).has_value(); }

 private:
  std::string text;
  std::size_t braceOpen = std::string::npos;
  std::size_t braceClose = std::string::npos;
  int code = 0;
  std::string name;
  bool headValid = false;
};

// The same whole-key search on any body text (used by KeyBlock).
std::optional<std::string_view> FindKeyValue(std::string_view body, std::string_view key, Occurrence which);

}  // namespace blockparse
