/*
 * Reads small pieces of a control file through an open FILE, moving its position on as it goes,
 * and derives file names from text alone. The pond reader steps back when the line is not its own,
 * while the tuning reader consumes the line that ends its section. Tuning values pass from the
 * line reader through the key match to the strict number parser.
 */
#include "lateral/groundwater/gwsection.h"

#include <charconv>
#include <cmath>

namespace gwsection {

namespace {

const char* const kBlanks = " \t";

std::string Trimmed(const std::string& text) {
  const std::size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return {};
  const std::size_t to = text.find_last_not_of(" \t\r\n");
  return text.substr(from, to - from + 1);
}

// One line without its line end; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  int c = 0;
  // Tells an empty line from the end of the file, and lets a last line without a line feed count.
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace

HeadNames DeriveHeadNames(const std::string& headsName) {
  // Only the last dot splits the name: "a.b.asc" gives the stem "a.b" and so "a.b_old.asc".
  const std::size_t dot = headsName.rfind('.');
  const std::string stem = dot == std::string::npos ? headsName : headsName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : headsName.substr(dot);
  return {stem + "_old" + extension, stem + "_oldold" + extension, stem + "_olditer" + extension};
}

PondLine ReadPondLine(std::FILE* file) {
  // Taken before the read so that another first character, even a blank, can be given back; this
  // needs a seekable file.
  const long position = std::ftell(file);
  const int c = std::fgetc(file);
  if (c != '0' && c != '1') {
    std::fseek(file, position, SEEK_SET);
    return PondLine::kAbsent;
  }
  int rest = 0;
  while ((rest = std::fgetc(file)) != EOF && rest != '\n') {
  }
  return c == '1' ? PondLine::kOn : PondLine::kOff;
}

std::optional<double> LeadingNumber(const std::string& text) {
  const std::size_t from = text.find_first_not_of(kBlanks);
  if (from == std::string::npos) return std::nullopt;
  std::size_t to = text.find_first_of(" \t\r\n", from);
  if (to == std::string::npos) to = text.size();
  const char* begin = text.data() + from;
  const char* end = text.data() + to;
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The whole word must be consumed: "1,5" fails while "1.5 m" gives 1.5. from_chars also accepts
  // inf and nan, which are refused here.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

TuningValues ReadTuningLines(std::FILE* file) {
  TuningValues values;
  std::string line;
  while (ReadLine(file, line)) {
    const std::size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string::npos) break;  // an empty line ends the section
    if (line[start] == '[') break;          // so does the next section
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(start, equals - start));
    if (key != "frozenDepthScaling") continue;
    const std::optional<double> v = LeadingNumber(line.substr(equals + 1));
    if (!v) {
      values.badLine = line;
      break;
    }
    // A repeated key overwrites the earlier value; a later bad line stops the reading but keeps
    // it.
    values.frozenDepthScaling = v;
  }
  return values;
}

}  // namespace gwsection
