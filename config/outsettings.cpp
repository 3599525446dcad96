// General output settings: [output_interval] with its key lines,
// [output_list], [coordinates], [meteo_data_count] and [meteo_names].
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/diagstrm.h"
#include "app/cfile.h"
#include "app/errorcodes.h"
#include "app/timestep.h"
#include "config/defltuzr.h"

namespace {


void SkipRestOfLine(std::FILE* file) {
  std::string rest;
  ReadLineWithFeed(file, rest);
}

bool IsKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when key stands in line as a whole word.
bool ContainsKey(const std::string& line, const std::string& key) {
  for (std::size_t pos = line.find(key); pos != std::string::npos; pos = line.find(key, pos + 1)) {
    const bool startOk = pos == 0 || !IsKeyCharacter(line[pos - 1]);
    const std::size_t end = pos + key.size();
    const bool endOk = end >= line.size() || !IsKeyCharacter(line[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

// The text after the first "=" of the line (empty without one).
std::string ValueText(const std::string& line) {
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// An integer read as a truth value: text that is no number is false.
unsigned char TruthValue(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  long value = 0;
  return (in >> value) && value != 0 ? 1 : 0;
}

std::string FirstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

// A directory of the output settings is put in front of file names as it
// stands, so it must end with "/". A value that names a directory without
// one gets it (otherwise "./out" and "zones.$csx" would make "./outzones.$csx");
// any other value stays a prefix of the names, as written.
std::string DirectoryValue(diagstream& diag, const std::string& key, const std::string& value) {
  std::string directory = FirstWord(value);
  std::error_code error;
  if (!directory.empty() && directory.back() != '/' && std::filesystem::is_directory(directory, error)) {
    diag << "WARNING: " << key << " = " << directory << " names a directory without a closing \"/\": "
         << directory << "/ is used" << "[end-entry]";
    directory += '/';
  }
  return directory;
}

// A key line without a key of the section is passed over; a key written
// wrong (one letter short, another case) would silently keep its default.
void WarnUnknownKey(diagstream& diag, const std::string& line) {
  std::string text = line.substr(0, line.find_last_not_of(" \t\r\n") + 1);
  const std::string key = FirstWord(text.substr(0, text.find('=')));
  diag << "WARNING: [output_interval]: the key " << (key.empty() ? text : key)
       << " is none of WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory and "
          "DefaultOutputDirectory: the line \""
       << text << "\" is ignored" << "[end-entry]";
}

}  // namespace

void defaultini::ReadOutputSettings(const std::string& path, outputsettings& s) {
  if (!controlFile.open(path.c_str(), "r")) {
    *diag << "FATAL: Error opening " << path << "[end-entry]";
    throw kControlFileOpenError;
  }
  std::FILE* file = controlFile;
  std::string rest;

  FindSection("[output_interval]", true);
  s.searchRadiusWarnings = 0;
  ReadValue(file, "%d", &s.logInterval, "output control", rest);
  if (std::fscanf(file, "%d", &s.searchRadiusWarnings) == 1 && s.searchRadiusWarnings != 0)
    s.searchRadiusWarnings = 1;
  SkipRestOfLine(file);
  if (std::fscanf(file, "%d", &s.dischargeUnit) == 1 && s.dischargeUnit != 1) s.dischargeUnit = 0;
  SkipRestOfLine(file);
  if (std::fscanf(file, "%lf", &s.minToIntEnd) == 1 && s.minToIntEnd < 0) s.minToIntEnd = 0;
  SkipRestOfLine(file);
  if (!timestep::SomeHourLogsProgress(s.logInterval, s.minToIntEnd))
    *diag << "WARNING: [output_interval]: no step will log a progress line at the log interval of " << s.logInterval
          << " h: a step logs one when its hour plus min_to_int_end (" << s.minToIntEnd
          << " min) in whole hours is a multiple of " << s.logInterval << ", and no hour of a day ("
          << (s.minToIntEnd > 0 ? "0 to 23" : "1 to 24")
          << ") gives one; an interval that divides 24 logs at the same hours every day" << "[end-entry]";

  // Key lines up to the first empty line.
  std::string line;
  while (ReadLineWithFeed(file, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '\n' || line[start] == '\r') break;
    line.erase(0, start);
    const std::string value = ValueText(line);
    if (ContainsKey(line, "WriteAsciiGrids")) {
      writeAsciiGrids = TruthValue(value);
    } else if (ContainsKey(line, "WriteDoubleGrids")) {
      writeDoubleGrids = TruthValue(value);
    } else if (ContainsKey(line, "WriteNetcdfGrids")) {
      writeNetcdfGrids = TruthValue(value);
    } else if (ContainsKey(line, "InitialStateDirectory")) {
      initialStateDirectoryValue = DirectoryValue(*diag, "InitialStateDirectory", value);
      initialStateDirectory = &initialStateDirectoryValue;
    } else if (ContainsKey(line, "DefaultOutputDirectory")) {
      defaultOutputDirectoryValue = DirectoryValue(*diag, "DefaultOutputDirectory", value);
      defaultOutputDirectory = &defaultOutputDirectoryValue;
    } else {
      WarnUnknownKey(*diag, line);
    }
    if (line.back() != '\n') break;  // the last line of the file
  }

  FindSection("[output_list]", true);
  if (std::fscanf(file, "%d", &s.outputListCount) != 1) ControlFileError("number of subbasins in output list", "");
  s.outputList.clear();
  // One code a line (the first may follow the count).
  if (const long codes = ValueLinesInSection(file); s.outputListCount > codes)
    CountError("[output_list]",
               "the number of subbasins in the output list is more than the " + std::to_string(codes) +
                   " lines of codes that follow it",
               s.outputListCount);
  if (s.outputListCount > 0) {
    s.outputList.assign(static_cast<std::size_t>(s.outputListCount) + 1, 0);
    for (int k = 1; k <= s.outputListCount; ++k) ReadValue(file, "%d", &s.outputList[k], "codes in output-list", rest);
    for (int k = 1; k < s.outputListCount; ++k) {
      if (s.outputList[k] < s.outputList[k + 1]) continue;
      *diag << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
               "if output should be written for a specified set of subbasins,\n"
               "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
               "than the codes has to be arranged in ascendend order\n.look in [output_list]\n"
            << "[end-entry]";
      throw kOutputListOrder;
    }
  }

  FindSection("[coordinates]", true);
  ReadValue(file, "%lf", &s.latitude, "geographic latitude", rest);
  if (std::fabs(s.latitude) > 90) {
    *diag << "FATAL: error in control file, [coordinates], line 1: the geographic latitude " << s.latitude
          << " lies outside -90 to 90 degrees" << "[end-entry]";
    throw kControlFileError;
  }
  ReadValue(file, "%lf", &s.longitude, "geographic longitude", rest);
  ReadValue(file, "%lf", &s.referenceMeridian, "reference meridian", rest);
  ReadValue(file, "%lf", &s.timeShift, "time shift of data time to lokal time", rest);
  // Hours added to the hour of a record and taken whole.
  RequireWholeRange<int>(s.timeShift, 1, "[coordinates], line 4: the time shift of data time to lokal time");

  FindSection("[meteo_data_count]", true);
  ReadValue(file, "%d", &s.meteoCount, "number of meteorological variables", rest);
  if (s.meteoCount < 0) CountError("[meteo_data_count]", "the number of meteorological inputs must not be negative",
                                   s.meteoCount);

  FindSection("[meteo_names]", true);
  // One name a line: a count beyond the section would take the next
  // section's header for a name.
  if (const long names = ValueLinesInSection(file); s.meteoCount > names)
    CountError("[meteo_data_count]",
               "the number of meteorological inputs is more than the " + std::to_string(names) +
                   " names of [meteo_names]",
               s.meteoCount);
  s.meteoNames.assign(static_cast<std::size_t>(s.meteoCount) + 1, std::string());
  for (int k = 1; k <= s.meteoCount; ++k) {
    // A missing name stays empty.
    std::string word;
    int ch;
    while ((ch = std::getc(file)) != EOF && std::isspace(ch)) {
    }
    while (ch != EOF && !std::isspace(ch)) {
      word.push_back(static_cast<char>(ch));
      ch = std::getc(file);
    }
    if (ch != EOF) std::ungetc(ch, file);
    s.meteoNames[static_cast<std::size_t>(k)] = word;
    SkipRestOfLine(file);
  }

  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << path << "[end-entry]";
    throw kControlFileCloseError;
  }
}
