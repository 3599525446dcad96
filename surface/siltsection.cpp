/*
 * Turns the parts of a control file section that need more than one plain value into numbers and
 * strings, reading one open file forward so that a call starts where the last one stopped. The
 * helpers for a single line report failure by returning false, while the two larger readers log an
 * entry through Fail and throw its integer code. Rain pauses are read number by number with
 * fscanf, so the rest of the line is skipped afterwards to leave the file at a line start. An
 * expression block is gathered as text up to its closing brace and only then split at the
 * semicolons.
 */
#include "surface/siltsection.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "app/cfile.h"
#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace siltingup {

namespace {

const char* const kKeyword = "SiltingUpExpressions";
const char* const kErrorHead = "FATAL: \n-----------------error------------\n";
const char* const kHelpText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(const std::string& text) {
  for (const char c : text)
    if (!IsWhite(c)) return false;
  return true;
}
// The cast is needed because isalnum is undefined for negative values, which a plain char above
// 127 can have.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The line without its line end ("\n" or "\r\n").
std::string WithoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void SkipRestOfLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

// The statements of a block body: each piece before a ";" without its white space.
std::vector<std::string> Statements(const std::string& body) {
  // Line ends count as white space, so a statement may run over several lines. Text after the last
  // ";" is dropped: "X = 1; Y = 2" gives only "X=1", while ";;" gives two empty statements.
  std::vector<std::string> statements;
  std::string piece;
  for (const char c : body) {
    if (c == ';') {
      statements.push_back(piece);
      piece.clear();
    } else if (!IsWhite(c)) {
      piece.push_back(c);
    }
  }
  return statements;
}

[[noreturn]] void Fail(diagstream& diag, const std::string& text, int code) {
  diag << text << "[end-entry]";
  throw code;
}

}  // namespace

bool LeadingInteger(const std::string& line, int& value) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return false;
  const char* end = word.data() + word.size();
  const char* first = word.data() + (word[0] == '+' && word.size() > 1 ? 1 : 0);
  int read = 0;
  const auto [ptr, ec] = std::from_chars(first, end, read);
  // The number must fill the word, so "2" is taken but "2.5" and "2abc" are not; value stays
  // untouched on failure.
  if (ec != std::errc() || ptr != end) return false;
  value = read;
  return true;
}

bool NameAndCode(const std::string& line, std::string& name, int& code) {
  std::istringstream in(line);
  std::string number;
  if (!(in >> name >> number)) return false;
  int read = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), read);
  // Unlike LeadingInteger, characters directly after the digits are allowed, so "5;" gives 5. A
  // leading "+" is refused, and name may already be overwritten when the result is false.
  if (ec != std::errc() || ptr == number.data()) return false;
  code = read;
  return true;
}

bool NextNonBlankLine(std::FILE* file, std::string& line) {
  while (ReadLineWithFeed(file, line))
    if (!IsBlank(line)) {
      line = WithoutLineEnd(line);
      return true;
    }
  return false;
}

std::vector<double> ReadMinimumRainPauses(std::FILE* file, const ZoneTable& s, diagstream& diag,
                                          const std::string& moduleName, const std::string& path) {
  const int n = s.zoneCount;
  std::vector<double> pause(static_cast<std::size_t>(n) + 1, 0.0);
  // Without zones nothing is read and the file position stays as it is.
  if (n <= 0) return pause;
  // Index 0 stands for an unknown code, which works because zone indices start at 1; the range
  // test keeps the lookup inside zoneIndex.
  const auto indexOf = [&](int code) { return code >= 1 && code <= s.maxZoneCode ? s.zoneIndex[code] : 0; };
  // Taking the ends of the table as smallest and largest code relies on zones being sorted by
  // ascending code.
  const int smallest = static_cast<int>(s.zones[1].code), largest = static_cast<int>(s.zones[n].code);
  // Per zone index the listed code, or -1 (and 0 before any assignment) for
  // a subbasin that takes the value of the one before it.
  std::vector<int> listed(static_cast<std::size_t>(n) + 1, 0);
  int previous = smallest, last = 0;
  // The list has no count of its own: reading ends only at the largest code, which therefore has
  // to be listed. Codes are expected in ascending order, since the gap filling below works from
  // the previous code up to the current one.
  for (bool first = true; last != largest; first = false) {
    int code = 0;
    if (std::fscanf(file, "%d", &code) != 1)
      Fail(diag,
           std::string(kErrorHead) + "error reading code[" + std::to_string(last) + "] for " + moduleName + kHelpText,
           kSubbasinTableError);
    const int k = indexOf(code);
    if (k == 0)
      Fail(diag,
           std::string(kErrorHead) + "error! there is no code " + std::to_string(code) + " (from " + path +
               ") for a subbasin in " + moduleName + kHelpText,
           kSubbasinTableError);
    // With zone codes 1, 3, 5, 8 and the list "3 8", code 3 has index 2, so listed becomes 1, -1.
    // Code 8 then sets index 4 and marks index 3 with -1. Two entries stay positive, as many as
    // there are values to read.
    if (first && code != smallest) {
      // Every subbasin up to the first listed one takes the first value.
      const int low = indexOf(smallest);
      listed[static_cast<std::size_t>(low)] = smallest;
      for (int i = low + 1; i <= k; ++i) listed[static_cast<std::size_t>(i)] = -1;
    } else {
      listed[static_cast<std::size_t>(k)] = code;
      for (int i = indexOf(previous) + 1; i < k; ++i) listed[static_cast<std::size_t>(i)] = -1;
    }
    previous = last = code;
  }
  // Drops whatever follows the largest code on its line, so that it is not taken for a pause.
  SkipRestOfLine(file);
  for (int i = 1; i <= n; ++i) {
    const auto si = static_cast<std::size_t>(i);
    if (listed[si] < 1) {
      // The lower neighbour is already final because i ascends, so a value passes through a whole
      // run of unlisted zones.
      pause[si] = pause[si - 1];
      continue;
    }
    // fscanf also accepts "inf" and "nan", hence the extra test for a finite value.
    if (std::fscanf(file, "%lf", &pause[si]) != 1 || !std::isfinite(pause[si]))
      Fail(diag,
           std::string(kErrorHead) + "error reading RainPause[" + std::to_string(listed[si]) + "] for " + moduleName +
               " (minimum rainpause)" + kHelpText,
           kSubbasinTableError);
  }
  SkipRestOfLine(file);
  return pause;
}

std::vector<std::string> ReadExpressionBlock(std::FILE* file, diagstream& diag, const std::string& path) {
  const std::string inFile = "\" in control file \"" + path + "\"";
  const std::string keyword = kKeyword;
  std::string line;
  while (ReadLineWithFeed(file, line)) {
    const std::string content = WithoutLineEnd(line);
    // Only a line with no characters at all ends the search; one holding blanks is passed over.
    if (content.empty()) break;
    // The keyword must start in the first column, and a longer name that merely begins with it is
    // no match.
    if (content.compare(0, keyword.size(), keyword) != 0 ||
        (content.size() > keyword.size() && IsNameChar(content[keyword.size()])))
      continue;
    // The opening brace: on the keyword line, or on a later line with nothing
    // but white space before it.
    std::string text = content.substr(keyword.size());
    std::size_t open = text.find('{');
    if (open == std::string::npos) {
      if (!IsBlank(text))
        Fail(diag, "FATAL: error looking for opening bracket \"{\" after \"" + keyword + inFile, kSiltingUpOpenBrace);
      for (;;) {
        if (!ReadLineWithFeed(file, line))
          Fail(diag, "FATAL: error looking for opening bracket \"{\" after \"" + keyword + inFile, kSiltingUpOpenBrace);
        open = line.find('{');
        if (open != std::string::npos) break;
        if (!IsBlank(line))
          Fail(diag, "FATAL: error looking for opening bracket \"{\" after \"" + keyword + inFile, kSiltingUpOpenBrace);
      }
      text = line;
    } else {
      // The line end was cut off above and is put back, so the text has the same form as when the
      // brace stands on a later line.
      text += '\n';
    }
    text.erase(0, open + 1);
    std::size_t close;
    // The body ends at the first "}", so braces cannot be nested; what follows on that line is
    // discarded.
    while ((close = text.find('}')) == std::string::npos) {
      if (!ReadLineWithFeed(file, line))
        Fail(diag, "FATAL: error looking for closing bracket \"}\" after \"" + keyword + inFile, kSiltingUpCloseBrace);
      text += line;
    }
    const std::string body = text.substr(0, close);
    // A body without any ";" is no block: the search goes on.
    if (body.find(';') != std::string::npos) return Statements(body);
  }
  Fail(diag,
       "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \"" + path + "\"",
       kNoSiltingUpExpressions);
}

}  // namespace siltingup
