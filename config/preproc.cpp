// Control-file preprocessor: "$set" symbols are collected and substituted,
// "#" comments removed and every "//" deleted, into the working copy
// "<control file>.$$$" from which every object reads its sections.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <locale.h>
#include <sstream>

#include "app/diagstrm.h"
#include "app/cfile.h"
#include "app/errorcodes.h"
#include "app/inputfile.h"
#include "app/safeopen.h"
#include "config/defltuzr.h"

namespace {


// True when strtod (C locale) consumes the whole text.
bool ReadsAsNumber(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* begin = text.c_str();
  char* end = nullptr;
  strtod_l(begin, &end, cLocale);
  return *end == '\0';
}

bool MayCollide(const std::string& value) {
  for (const char* word : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (value.find(word) != std::string::npos) return false;
  return !ReadsAsNumber(value);
}

// The byte-order mark of UTF-8.
constexpr char kUtf8Mark[] = "\xef\xbb\xbf";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The symbol a "$" at dollar uses: the blank-separated word there, cut before
// a "//" and before a ";".
std::string SymbolToken(const std::string& text, std::size_t dollar) {
  std::size_t end = dollar;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string token = text.substr(dollar, end - dollar);
  for (const char* stop : {"//", ";"}) {
    const std::size_t cut = token.find(stop);
    if (cut != std::string::npos) token.resize(cut);
  }
  return token;
}

// Logs a control-file error in the preprocessor's framed form, naming the
// line, and throws 17.
[[noreturn]] void RefuseLine(diagstream& diag, const std::string& what, const std::string& line) {
  diag << "FATAL: \n-----------------------------------------------------------"
       << "\npossible error in control file!\n" << what << ":\n" << line
       << "\n\n-----------------------------------------------------------\n"
       << "[end-entry]";
  throw kControlFileError;
}

// A "$set" value that uses the symbol it defines, when no earlier definition
// gives that name a value: the first pass would call it undefined, or the value
// (kept whole when it holds the text "$set") would take its own place for ever.
void RefuseOwnName(diagstream& diag, const std::string& symbol, const std::string& value, const std::string& read,
                   int lineNumber, const std::vector<std::string>& names) {
  if (std::find(names.begin() + 1, names.end(), symbol) != names.end()) return;
  for (std::size_t dollar = value.find('$'); dollar != std::string::npos; dollar = value.find('$', dollar + 1))
    if (SymbolToken(value, dollar) == symbol)
      RefuseLine(diag, "the value of symbol " + symbol + " at line " + std::to_string(lineNumber) + " refers to " +
                           symbol + " itself",
                 read);
}

// Every "//" deleted, the text before and after it joined.
std::string WithoutDoubleSlashes(const std::string& text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '/' && k + 1 < text.size() && text[k + 1] == '/') {
      ++k;
      continue;
    }
    joined.push_back(text[k]);
  }
  return joined;
}

}  // namespace

std::string& defaultini::SubstituteSymbols(std::string& line, int lineNumber, const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count) {
  const std::size_t hash = line.find('#');
  if (hash != std::string::npos && hash > 0) {
    line[hash - 1] = '\n';
    line.resize(hash);
  }
  if (line.find("$set") != std::string::npos) return line;

  // The text before the first "$" holds none, so the scan goes on behind each
  // substituted value. A value that holds a "$" (one kept whole because it
  // holds the text "$set", as in "$setup//x") is scanned again together with
  // the text after it; every such value being scanned is open, with the length
  // of the text behind it, so that a symbol met again inside its own value
  // (which would be substituted for ever) is refused.
  struct OpenValue {
    int symbol;
    std::size_t behind;
  };
  std::vector<OpenValue> open;
  std::string done, pending = line;
  std::size_t next = 0;
  for (std::size_t dollar; (dollar = pending.find('$', next)) != std::string::npos;) {
    done.append(pending, next, dollar - next);
    const std::size_t left = pending.size() - dollar;
    while (!open.empty() && left <= open.back().behind) open.pop_back();
    const std::string token = SymbolToken(pending, dollar);
    int found = 0;
    for (int k = 1; k <= count && found == 0; ++k)
      if (names[k] == token) found = k;
    if (found == 0)
      RefuseLine(*diag, "undefined symbol at line " + std::to_string(lineNumber), done + pending.substr(dollar));
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (open[k].symbol != found) continue;
      std::string through;
      for (std::size_t j = k + 1; j < open.size(); ++j)
        through += (through.empty() ? " through " : ", ") + names[open[j].symbol];
      RefuseLine(*diag, "symbol " + token + " at line " + std::to_string(lineNumber) + " refers to itself" + through,
                 line);
    }
    const std::string& value = values[found];
    const std::size_t behind = left - names[found].size();
    if (done.size() + value.size() + behind > inputfile::kMaxLineLength)
      RefuseLine(*diag,
                 "line " + std::to_string(lineNumber) + " grows beyond " + std::to_string(inputfile::kMaxLineLength) +
                     " characters through its symbols",
                 line);
    if (value.find('$') == std::string::npos) {
      done += value;
      next = dollar + names[found].size();
    } else {
      pending = value + pending.substr(dollar + names[found].size());
      next = 0;
      open.push_back({found, behind});
    }
  }
  done.append(pending, next);
  line = WithoutDoubleSlashes(done);
  return line;
}

void defaultini::CompileSymbols(const std::string& path, std::string& workingCopyName) {
  *diag << "compiling symbols in control file " << path << "[end-entry]";
  workingCopyName = path + ".$$$";

  inputfile::RequireRegularFile(*diag, path, kControlFileOpenError);
  CFile source(path.c_str(), "r");
  if (!source) {
    *diag << "FATAL: error opening " << path << "[end-entry]";
    throw kControlFileOpenError;
  }
  // A directory opens but cannot be read; any read error would leave an
  // empty or cut copy whose missing sections blame the wrong thing.
  const auto refuseUnreadable = [&] {
    if (!std::ferror(source)) return;
    *diag << "FATAL: error reading " << path << " (" << std::strerror(errno) << ")" << "[end-entry]";
    throw kControlFileOpenError;
  };

  // Index 0 stays empty: symbols count from 1.
  std::vector<std::string> names(1), values(1);
  std::string read, line;
  int lineNumber = 0;
  // The next line of the control file into read, counted in lineNumber. Any
  // line end (a line feed, a carriage return with or without one) becomes a
  // line feed, the only one the readers of the working copy know. A file
  // without line ends (a binary file) is not read as one line of any length;
  // text in another encoding (UTF-16) or a binary file holds NUL bytes, which
  // would hide every "$set" and "[section]" of it. The mark with which some
  // editors begin a UTF-8 file is no text of the first line.
  const auto nextLine = [&] {
    bool ended = false;
    if (!inputfile::ReadLine(source, read, ended)) return false;
    ++lineNumber;
    if (ended)
      read.push_back('\n');
    else if (read.size() > inputfile::kMaxLineLength) {
      *diag << "FATAL: " << inputfile::LineTooLongText(path, lineNumber) << "[end-entry]";
      throw kControlFileOpenError;
    }
    if (read.find('\0') != std::string::npos) {
      *diag << "FATAL: error reading " << path << ", line " << lineNumber
            << ": the line holds NUL bytes: the file is not text the program reads (a text file in ASCII or UTF-8 "
               "is; is it UTF-16, or no text file?)"
            << "[end-entry]";
      throw kControlFileOpenError;
    }
    if (lineNumber == 1 && read.starts_with(kUtf8Mark)) read.erase(0, std::strlen(kUtf8Mark));
    return true;
  };
  while (nextLine()) {
    line = " " + read;
    if (line[1] == '#' || line.find("$set") == std::string::npos) continue;
    std::istringstream tokens(line);
    std::string setWord, symbol, equals, value, after;
    tokens >> setWord >> symbol >> equals >> value >> after;
    // A value is one word: a path with a blank would be cut at the blank and
    // every message would name a file that stands nowhere in the control file.
    if (setWord == "$set" && !after.empty() && after[0] != '#') {
      *diag << "FATAL: \n-----------------------------------------------------------"
            << "\npossible error in control file!\n"
            << "the value of symbol " << symbol << " at line " << lineNumber << " holds a blank:\n" << read
            << "\na value is one word: paths with blanks cannot be used"
            << "\n-----------------------------------------------------------\n"
            << "[end-entry]";
      throw kControlFileError;
    }
    RefuseOwnName(*diag, symbol, value, read, lineNumber, names);
    SubstituteSymbols(value, lineNumber, names, values, static_cast<int>(names.size()) - 1);
    if (MayCollide(value)) {
      for (std::size_t k = 1; k < names.size(); ++k) {
        if (values[k] != value) continue;
        *diag << "INFO: \n------------------------ WARNING --------------------------"
              << "\npossible error in control file!\n"
              << "content of symbol " << names[k] << " is the same as symbol " << symbol << ", \n (which is: "
              << value << ").\n"
              << "this may lead to collusions!"
              << "\n-----------------------------------------------------------\n"
              << "[end-entry]";
      }
    }
    names.push_back(symbol);
    values.push_back(value);
  }
  refuseUnreadable();

  if (std::fseek(source, 0, SEEK_SET) != 0) {
    *diag << "FATAL: error rewinding " << path << "[end-entry]";
    throw kControlFileOpenError;
  }
  std::clearerr(source);
  if (!(controlFile = safeopen::OpenStream(workingCopyName, "w"))) {
    *diag << "FATAL: error opening " << workingCopyName << " (" << safeopen::FailureText(errno) << ")" << "[end-entry]";
    throw kControlFileOpenError;
  }

  const int count = static_cast<int>(names.size()) - 1;
  lineNumber = 0;
  while (nextLine()) {
    line = " " + read;
    SubstituteSymbols(line, lineNumber, names, values, count);
    if (line.size() > 1 && line[1] == '$') continue;
    if (line.size() > 1 && std::fwrite(line.data() + 1, 1, line.size() - 1, controlFile) != line.size() - 1)
      WriteError(workingCopyName, lineNumber);
  }
  refuseUnreadable();

  if (!source.close()) {
    *diag << "FATAL: error closing " << path << "[end-entry]";
    throw kControlFileCloseError;
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << workingCopyName << "[end-entry]";
    throw kControlFileCloseError;
  }
}
