// Control-file preprocessor: "$set" symbols are collected and substituted,
// "#" comments removed and every "//" deleted, into the working copy
// "<control file>.$$$" from which every object reads its sections.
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string& defaultini::SubstituteSymbols(std::string& line, int lineNumber, const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count) {
  const std::size_t hash = line.find('#');
  if (hash != std::string::npos && hash > 0) {
    line[hash - 1] = '\n';
    line.resize(hash);
  }
  if (line.find("$set") != std::string::npos) return line;

  for (std::size_t dollar; (dollar = line.find('$')) != std::string::npos;) {
    std::size_t end = dollar;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    std::string token = line.substr(dollar, end - dollar);
    for (const char* stop : {"//", ";"}) {
      const std::size_t cut = token.find(stop);
      if (cut != std::string::npos) token.resize(cut);
    }
    int found = 0;
    for (int k = 1; k <= count && found == 0; ++k)
      if (names[k] == token) found = k;
    if (found == 0) {
      *diag << "FATAL: \n-----------------------------------------------------------"
            << "\npossible error in control file!\n"
            << "undefined symbol at line " << lineNumber << ":\n"
            << line << "\n\n-----------------------------------------------------------\n"
            << "[end-entry]";
      throw kControlFileError;
    }
    line.replace(dollar, names[found].size(), values[found]);
  }
  for (std::size_t slash; (slash = line.find("//")) != std::string::npos;) line.erase(slash, 2);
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
  // A file without line ends (a binary file) is not read as one line of any length.
  const auto refuseLongLine = [&](int number) {
    if (!LineTooLong(read)) return;
    *diag << "FATAL: " << inputfile::LineTooLongText(path, number) << "[end-entry]";
    throw kControlFileOpenError;
  };
  while (ReadLineWithFeed(source, read)) {
    ++lineNumber;
    refuseLongLine(lineNumber);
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
  if (!controlFile.open(workingCopyName.c_str(), "w")) {
    *diag << "FATAL: error opening " << workingCopyName << "[end-entry]";
    throw kControlFileOpenError;
  }

  const int count = static_cast<int>(names.size()) - 1;
  lineNumber = 0;
  while (ReadLineWithFeed(source, read)) {
    ++lineNumber;
    refuseLongLine(lineNumber);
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
