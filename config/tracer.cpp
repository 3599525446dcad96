// [substance_transport]: the tracer count, then one keyword line per tracer.
#include "config/tracer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/timestep.h"
#include "app/units.h"

namespace {

using units::kInverseLn2;

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Position of key in line as a whole key (not part of a longer word), or npos.
std::size_t FindKey(const std::string& line, const std::string& key) {
  for (std::size_t pos = line.find(key); pos != std::string::npos; pos = line.find(key, pos + 1)) {
    const bool startsWord = pos == 0 || !IsKeyCharacter(line[pos - 1]);
    const std::size_t end = pos + key.size();
    const bool endsWord = !IsKeyCharacter(key.back()) || end == line.size() || !IsKeyCharacter(line[end]);
    if (startsWord && endsWord) return pos;
  }
  return std::string::npos;
}

bool Contains(const std::string& line, const std::string& key) { return FindKey(line, key) != std::string::npos; }

// Reads items one after the other from a position of a line (C locale).
class Scanner {
 public:
  Scanner(const std::string& text, std::size_t position) : text_(text), pos_(position) {}

  bool Double(double& value) { return Number(value); }
  bool Int(int& value) { return Number(value); }
  // The next blank-separated word.
  bool Word(std::string& word) {
    SkipBlanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    word = text_.substr(start, pos_ - start);
    return !word.empty();
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  template <class T>
  bool Number(T& value) {
    SkipBlanks();
    std::size_t start = pos_;
    if (start < text_.size() && text_[start] == '+') ++start;
    const char* first = text_.data() + start;
    const char* last = text_.data() + text_.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc()) return false;
    pos_ = static_cast<std::size_t>(end - text_.data());
    return true;
  }
  const std::string& text_;
  std::size_t pos_;
};

// Reads a whole line (any length) without its line end; empty at the end of the file.
std::string ReadLine(std::FILE* file) {
  std::string line;
  int ch;
  while ((ch = std::getc(file)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void SkipRestOfLine(std::FILE* file) {
  int ch;
  while ((ch = std::getc(file)) != EOF && ch != '\n') {
  }
}

// The largest start concentration in any of the units (1e6 mg/l is 1 kg/l).
constexpr double kMaxStartConcentration = 1e6;

bool IsMassUnit(const std::string& word) {
  return word == "mg/l" || word == "g/l" || word == "kg/kg" || word == "Kg/Kg";
}

// The parser of one tracer line: every failure is logged and ends with 56.
class TracerLine {
 public:
  TracerLine(diagstream& diag, const std::string& line, int i, int count)
      : diag_(diag), line_(line), i_(std::to_string(i)), count_(count) {}

  void Read(tracerentry& t) {
    ReadRadioactive(t);
    t.evaporating = Switch("evaporating", "non_evaporating", "");
    t.min_conc = Concentration("min_conc", "");
    ReadMaxConc(t);
    t.soilini = Concentration("soilini", "!");
    t.gwini = Concentration("gwini", "!");
    t.statcode = Code("statcode");
    t.gridcode = Code("gridcode");
    t.path = Text("path");
    t.statext = Text("statext");
    t.gridext = Text("gridext");
    CheckValues(t);
  }

 private:
  // Values that read as numbers but that no tracer can have: a start
  // concentration that is negative, not finite or beyond what water can hold
  // (which the amounts of the first step would carry into an overflow), and
  // limits the wrong way round.
  void CheckValues(const tracerentry& t) {
    for (const auto& [key, value] : {std::pair{"soilini", t.soilini}, std::pair{"gwini", t.gwini}}) {
      if (value >= 0 && value <= kMaxStartConcentration) continue;
      std::ostringstream text;
      text << "error in " << key << " for tracer " << i_ << ": the start concentration " << value
           << " lies outside 0 to " << kMaxStartConcentration << " (no water holds more than 1e6 mg/l)";
      Fail(text.str());
    }
    if (t.min_conc > t.max_conc) {
      std::ostringstream text;
      text << "error in min_conc for tracer " << i_ << ": min_conc " << t.min_conc << " lies above max_conc "
           << t.max_conc;
      Fail(text.str());
    }
  }

  [[noreturn]] void Fail(const std::string& text) {
    diag_ << "FATAL: " << text << "[end-entry]";
    throw kTracerLineError;
  }

  // 1 for the keyword, 0 for its "non_" form (which wins when both occur).
  int Switch(const std::string& yes, const std::string& no, const std::string& tail) {
    if (Contains(line_, no)) return 0;
    if (Contains(line_, yes)) return 1;
    Fail("error reading parameters for tracer " + i_ + ":\n need a key word \"" + yes + "\" or \"" + no +
         "\"\n(may be, the number of tracers (" + std::to_string(count_) + ") is wrong?" + tail);
  }

  // Position behind the first "=" after the key; fails when the key or the "=" is missing.
  std::size_t AfterEquals(const std::string& key) {
    const std::size_t pos = FindKey(line_, key);
    if (pos == std::string::npos)
      Fail("error reading parameters for tracer " + i_ + ":\nneed a key word \"" + key + " = xxxx\"");
    const std::size_t equals = line_.find('=', pos + key.size());
    if (equals == std::string::npos)
      Fail("error reading " + key + " for tracer " + i_ + ": no \"" + key + " =\" found!");
    return equals + 1;
  }

  void ReadRadioactive(tracerentry& t) {
    t.radioactive = Switch("radioactive", "non_radioactive", "\n");
    t.half_time = -9999;
    if (!t.radioactive) return;
    const std::size_t pos = FindKey(line_, "half_time");
    if (pos == std::string::npos)
      Fail("error in tracer_info_table tracer " + i_ + ": need a \"half_time = xxxx d\" sequence!");
    const std::size_t equals = line_.find('=', pos);
    if (equals == std::string::npos)
      Fail("error reading half_time for tracer " + i_ + ": no \"half_time =\" found!");
    Scanner scan(line_, equals + 1);
    double days = 0;
    std::string unit;
    if (!scan.Double(days) || !scan.Word(unit)) Fail("error reading half_time for tracer " + i_);
    if (unit != "d") Fail("error reading half_time for tracer " + i_ + ": no \"d\" for measure found!");
    if (!(days > 0)) Fail("error in half_time for tracer " + i_ + ": must be greater than 0!");
    t.half_time = days;
  }

  double Concentration(const std::string& key, const std::string& tail) {
    Scanner scan(line_, AfterEquals(key));
    double value = 0;
    if (!scan.Double(value)) Fail("error reading " + key + " for tracer " + i_ + tail);
    return value;
  }

  // Without a readable number the value stays 0; the unit word, when there is
  // one, must be a mass unit (the value is not converted).
  void ReadMaxConc(tracerentry& t) {
    Scanner scan(line_, AfterEquals("max_conc"));
    double value = 0;
    if (!scan.Double(value)) return;
    t.max_conc = value;
    std::string unit;
    if (scan.Word(unit) && !IsMassUnit(unit))
      Fail("error reading max_conc for tracer " + i_ +
           ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " + unit);
  }

  // Position behind "key =" written with one blank before the "=".
  std::size_t AfterSpacedKey(const std::string& key) {
    const std::string spaced = key + " =";
    const std::size_t pos = FindKey(line_, spaced);
    if (pos == std::string::npos)
      Fail("error reading " + key + " for tracer " + i_ + ":\nneed a key word \"" + key + " = xxxx\"");
    return pos + spaced.size();
  }

  int Code(const std::string& key) {
    Scanner scan(line_, AfterSpacedKey(key));
    int value = 0;
    if (!scan.Int(value)) Fail("error reading " + key + " for tracer " + i_ + "!");
    return value;
  }

  std::string Text(const std::string& key) {
    Scanner scan(line_, AfterSpacedKey(key));
    std::string word;
    if (!scan.Word(word)) Fail("error reading " + key + " for tracer " + i_ + "!");
    return word;
  }

  diagstream& diag_;
  const std::string& line_;
  const std::string i_;
  const int count_;
};

}  // namespace

double TracerDecayFactor(double halfLifeDays, double timeStep) {
  return std::exp(-(timestep::Hours(timeStep) / timestep::kHoursPerDay) / (kInverseLn2 * halfLifeDays));
}

std::string TracerFileName(const std::string& path, const std::string& tracerName, const std::string& moduleName,
                           const std::string& extension) {
  return path + tracerName.substr(0, 3) + moduleName.substr(0, 5) + "." + extension.substr(0, 3);
}

std::string TracerShortName(const std::string& word) {
  std::string name = word.substr(0, 3);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  name.resize(3, '_');
  return name;
}

// ---------------------------------------------------------------- tracer_ini_class

tracer_ini_class::tracer_ini_class(int& error, diagstream* diag_, const std::string& controlFilePath_, int passedOn,
                                   int& tracerCountOut, tracerentry*& tracersOut, unsigned char writeAsciiGrids_,
                                   unsigned char writeDoubleGrids_, unsigned char writeNetcdfGrids_,
                                   const std::string* initialStateDirectory_,
                                   const std::string* defaultOutputDirectory_, const Domain& domain_, int hruMode_,
                                   std::vector<hruentry>* hruList_)
    : modelobject(diag_, controlFilePath_, passedOn, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_,
                  initialStateDirectory_, defaultOutputDirectory_, domain_, hruMode_, hruList_) {
  name = "tracer_ini";
  error = 0;
  error = ConstructionErrorCode(
      [&] {
        ReadSection();
        tracerCountOut = tracerCount;
        tracersOut = tracers.data();
      },
      kOtherException);
}

void tracer_ini_class::ReadSection() {
  if (!controlFile.open(controlFilePath.c_str(), "r")) {
    *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
    throw kControlFileOpenError;
  }
  FindSection("[substance_transport]", true);
  const int count = ReadTracerCount();
  if (count > kMaxTracers) {
    *diag << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"
          << "[end-entry]";
    throw kTooManyTracers;
  }
  if (count < 0)
    CountError("[substance_transport]", "the number of tracers must not be negative (0 to 9 tracers)", count);
  tracerCount = count;
  tracers.assign(static_cast<std::size_t>(tracerCount) + 1, tracerentry{});
  for (int i = 1; i <= tracerCount; ++i) {
    *diag << "reading parameters for tracer " << i << " ..." << "[end-entry]";
    // A section that ends too early gives empty lines, which fail on their first keyword.
    ReadTracer(i, ReadLine(controlFile));
    *diag << "done." << "[end-entry]";
  }
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
}

// The count is read like a C integer literal: a leading 0 or 0x selects octal or hexadecimal.
int tracer_ini_class::ReadTracerCount() {
  int count = 0;
  if (std::fscanf(controlFile, "%i", &count) == 1) {
    SkipRestOfLine(controlFile);
    return count;
  }
  std::string rest;
  ReadValue(controlFile, "%i", &count, " number of tracers in ", rest);  // logs the line and throws 17
  return count;
}

void tracer_ini_class::ReadTracer(int i, const std::string& line) {
  tracerentry& t = tracers[static_cast<std::size_t>(i)];
  std::string word;
  Scanner(line, 0).Word(word);
  t.name = TracerShortName(word);
  // Its first characters name the tracer's files: they must not lead elsewhere.
  if (t.name.find_first_of("/\\") != std::string::npos || t.name.find("..") != std::string::npos) {
    *diag << "FATAL: error reading parameters for tracer " << i << ": the name " << word << " begins with \""
          << t.name << "\", which names the tracer's files and must hold no \"/\", \"\\\" or \"..\""
          << "[end-entry]";
    throw kTracerLineError;
  }
  for (int k = 1; k < i; ++k) {
    const tracerentry& other = tracers[static_cast<std::size_t>(k)];
    if (other.name != t.name) continue;
    *diag << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i << " and substance #"
          << k << " have the same\nfirst 3 chars (lowercase) in its name (" << t.name << " <-> " << other.name
          << ")\n\n--------------------------------------------------\n" << "[end-entry]";
    throw kSameTracerName;
  }
  TracerLine(*diag, line, i, tracerCount).Read(t);
}

void tracer_ini_class::DeleteModule() {
  tracers.clear();
  tracerCount = 0;
  modelobject::DeleteModule();
}
