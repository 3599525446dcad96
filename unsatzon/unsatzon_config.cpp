// [unsatzon_model], read positionally after the switch and the time step:
// values 3 to 80, the checks of the control point and of the method, the
// per-subbasin block, then values 81 to 86.
#include <charconv>
#include <cmath>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "unsatzon/subbasinblock.h"
#include "unsatzon/unsatzon.h"

namespace {

using namespace unsatzon;


// Entry i labels the value stored in settings.statistics[i]. The label only names the value, while
// the position in the control file decides what is read, so the order here has to follow the order
// of the lines.
constexpr const char* kStatisticLabels[kStatisticFileCount] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// An output takes two entries of the control file, first the file name and then the write code, so
// each needs a label of its own. The statistic files differ: their code stands on the same line as
// the name.
struct OutputLabels {
  const char* name;
  const char* writeCode;
};
// Entry i belongs to settings.outputs[i]. The 24 pairs make up 48 of the values 3 to 80: 7 single
// parameters, 16 statistic files, these 48, the control point and 6 detail files give 78.
constexpr OutputLabels kOutputLabels[kOutputFileCount] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Entry i labels settings.detailFiles[i], in the order in which the names stand in the control
// file.
constexpr const char* kDetailLabels[kDetailFileCount] = {
    "Name of the Qbottom-file in ",   "Name of the Theta-file in ",     "Name of the hhyd-file in ",
    "Name of the Otherdata file in ", "Name of the etr-detail file in ", "Name of the interflow file in "};

// A whole token as a finite number, in the C locale.
bool ParseWholeNumber(const std::string& token, double& value) {
  // std::from_chars accepts a leading minus but no leading plus, so a plus is stepped over first.
  // It ignores the locale, which keeps the decimal point a point everywhere.
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  // The end test rejects trailing characters such as "12x", and the finite test rejects "inf" and
  // "nan", which from_chars accepts. An empty token or a lone plus fails too. After "12x" value
  // already holds 12, so callers have to look at the result before using it.
  return ec == std::errc() && end == last && first != last && std::isfinite(value);
}

// The next blank-separated number of the file (line ends included).
bool ReadNumber(std::FILE* file, double& value) {
  // The token is consumed even if it turns out not to be a number, so a failed call cannot be
  // repeated on the same text.
  std::string token;
  return ReadToken(file, token) && ParseWholeNumber(token, value);
}

}  // namespace

// The order is fixed, as each step continues at the file position the previous one left.
// CheckMethod has to come before ReadStorageAndSubsteps, which decides by the method how many
// values follow. Both checks throw before the subbasin block is touched.
void unsatzonmodellklasse::ReadModelSection() {
  ReadSwitchesAndOutputNames();
  CheckControlPoint();
  CheckMethod();
  ReadSubbasinBlock();
  ReadStorageAndSubsteps();
}

// ReadValue takes the name and hands back the remainder of the line in rest, whose first
// blank-separated word is the code. Whatever follows that word is ignored.
void unsatzonmodellklasse::ReadNameAndCode(NamedOutput& out, const std::string& label) {
  std::string rest;
  ReadValue(controlFile, "%s", &out.file, label, rest);
  std::string token;
  std::size_t pos = rest.find_first_not_of(" \t");
  // Without a blank after the code, find_first_of gives npos. The length is then still far larger
  // than the string, and substr cuts it at the end, so a code at the very end of the line is read
  // whole.
  if (pos != std::string::npos) token = rest.substr(pos, rest.find_first_of(" \t\r\n", pos) - pos);
  double code = 0;
  // A missing code leaves the token empty and fails here as well. "5.0" passes as 5, while "5.5"
  // is an error instead of being cut to 5.
  if (!ParseWholeNumber(token, code) || code != std::trunc(code)) ControlFileError(label, name);
  out.code = static_cast<int>(code);
}

// The calls mirror the file line by line. Adding, removing or moving one shifts every value read
// after it, and often without an error, because a number is also a valid file name.
void unsatzonmodellklasse::ReadSwitchesAndOutputNames() {
  ModelSettings& s = settings;
  std::string rest;
  ReadValue(controlFile, "%d", &method, " methode of ", rest);
  ReadValue(controlFile, "%d", &s.surfaceWaterInteraction, " surface water interaction parameter of ", rest);
  ReadValue(controlFile, "%d", &s.pondParameter, " pond parameter of ", rest);
  ReadValue(controlFile, "%d", &s.drainageParameter, " drainage parameter of ", rest);
  ReadValue(controlFile, "%d", &s.clayParameter, " clay parameter ", rest);
  ReadValue(controlFile, "%lf", &s.clayKsat, " k_sat. for clay  ", rest);
  ReadValue(controlFile, "%lf", &s.iniGwLevel, " ini_gw_level  ", rest);
  for (int i = 0; i < kStatisticFileCount; ++i) ReadNameAndCode(s.statistics[i], kStatisticLabels[i]);
  for (int i = 0; i < kOutputFileCount; ++i) {
    ReadValue(controlFile, "%s", &s.outputs[i].file, kOutputLabels[i].name, rest);
    ReadValue(controlFile, "%d", &s.outputs[i].code, kOutputLabels[i].writeCode, rest);
  }
  // Row and column share one line and are read together. Their range is tested later by
  // CheckControlPoint.
  ReadValue2(controlFile, "%d %d", &s.controlRow, &s.controlColumn, "control_row/column for control point in ",
             rest);
  for (int i = 0; i < kDetailFileCount; ++i) {
    ReadValue(controlFile, "%s", &s.detailFiles[i], kDetailLabels[i], rest);
    // Here only the detail files get the default output directory in front; the statistic and
    // output names are stored as read.
    PrependDirectory(defaultOutputDirectory, s.detailFiles[i]);
  }
}

// Row and column are tested one after the other, each with its own error code. The lower bound is
// 0 and not 1, because 0 0 is a permitted entry; the upper bounds nrows and ncols are themselves
// allowed.
void unsatzonmodellklasse::CheckControlPoint() {
  const ModelSettings& s = settings;
  if (s.controlRow < 0 || s.controlRow > domain.nrows) {
    *diag << "FATAL: in modul " << name << ":\n" << "row index (" << s.controlRow
          << ") for output-cell must be between " << 1 << " and " << domain.nrows << " (Input as row col) or 0 0 "
          << "[end-entry]";
    throw kControlRowRange;
  }
  if (s.controlColumn < 0 || s.controlColumn > domain.ncols) {
    *diag << "FATAL: in modul " << name << ":\n" << "column index (" << s.controlColumn
          << ") for output-cell must be between " << 1 << " and " << domain.ncols << " (Input as row col) "
          << "[end-entry]";
    throw kControlColumnRange;
  }
}

// Past this check the method is one of two values, so later code can treat "not dynamic" as
// "fixed".
void unsatzonmodellklasse::CheckMethod() {
  if (method == kFixedSubStep || method == kDynamicSubStep) return;
  *diag << "FATAL: in modul " << name << ":\n" << "invalid method (" << method << ")\n"
        << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences with "
           "dynamically calculated timestep\n"
        << "[end-entry]";
  throw kInvalidSoilMethod;
}

// ---------------------------------------------------------------- per-subbasin block

void unsatzonmodellklasse::SubbasinBlockError(const std::string& text, bool extraLineEnd) {
  *diag << "FATAL: \n-----------------error------------\n" << text << kSubbasinBlockHelp << (extraLineEnd ? "\n" : "")
        << "[end-entry]";
  // This function never returns. Its callers rely on that: the error cases in ReadSubbasinCodes
  // have no break, and no rejected code or incomplete line is used afterwards.
  throw kSubbasinTableError;
}

// The codes come first because their number tells how many values each of the following lines must
// hold.
void unsatzonmodellklasse::ReadSubbasinBlock() {
  const std::vector<int> listed = ReadSubbasinCodes();
  ReadSubbasinValues(listed);
  // Entry i is the code of zone i, listed or not.
  codes.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 0.0);
  // Zones are counted from 1, hence the extra element; entry 0 stays 0.0 and belongs to no zone.
  for (int k = 1; k <= zoneTable.zoneCount; ++k) codes[static_cast<std::size_t>(k)] = zoneTable.zones[k].code;
}

// Codes up to the first one at or above the largest zone code; the rest of
// that line is skipped.
std::vector<int> unsatzonmodellklasse::ReadSubbasinCodes() {
  std::vector<int> listed;
  // The copy runs from 0 to maxZoneCode inclusive, so the largest code is itself a valid index.
  const std::vector<int> index(zoneTable.zoneIndex, zoneTable.zoneIndex + zoneTable.maxZoneCode + 1);
  for (;;) {
    // Before the first code last is 0, which is also the number shown if the very first entry
    // cannot be read.
    const int last = listed.empty() ? 0 : listed.back();
    double value = 0;
    // The limit of 1e9 keeps the conversion to int within range. "3.0" is accepted as 3.
    if (!ReadNumber(controlFile, value) || value != std::trunc(value) || std::fabs(value) > 1e9)
      SubbasinBlockError("error reading code[" + std::to_string(last) + "] for " + name);
    const int code = static_cast<int>(value);
    switch (CheckListedCode(code, last, index, zoneTable.maxZoneCode)) {
      case ListedCode::NoZone:
        SubbasinBlockError("error! there is no code " + std::to_string(code) + " (from " + controlFilePath +
                           ") for a subbasin in " + name);
      case ListedCode::NotAscending:
        SubbasinBlockError("error! the code " + std::to_string(code) + " (from " + controlFilePath +
                           ") for a subbasin in " + name + " does not follow the code " + std::to_string(last) +
                           " before it: the codes have to be given in ascending order");
      case ListedCode::Ok:
        break;
    }
    listed.push_back(code);
    // The largest zone code ends the list, as no count is given in the file. With a largest code
    // of 7, the text "2 5 7 note" yields 2, 5 and 7. Since line ends count as blanks, the codes
    // may spread over several lines.
    if (code >= zoneTable.maxZoneCode) break;
  }
  std::string rest;
  // The values are read line by line, so the remainder of the last code line has to go first;
  // otherwise it would be taken for the first parameter.
  ReadLineWithFeed(controlFile, rest);
  return listed;
}

// Six lines of one number per listed code; every zone takes the column of the
// nearest listed code at or below its own (the first column below the first code).
void unsatzonmodellklasse::ReadSubbasinValues(const std::vector<int>& listed) {
  // columns[k] is the position within a value line for zone k. With listed codes 2, 5 and 7, a
  // zone of code 4 uses position 0, code 6 uses position 1, and code 1 falls back to position 0.
  const std::vector<int> columns = ValueColumns(zoneTable.zones, zoneTable.zoneCount, listed);
  // The order is that of the lines in the file and has to agree with kSubbasinParameterNames and
  // with the constants that p is compared with below.
  std::vector<double>* targets[kSubbasinParameterCount] = {&kelsqd, &kelsqi, &flussdichte, &kelsqlat, &Q0,
                                                           &SR_Anteil};
  for (int p = 0; p < kSubbasinParameterCount; ++p) {
    // All values of a parameter stand on its own line.
    const valueline line = ReadValueLine(controlFile, listed.size());
    if (!line.Complete(listed.size())) {
      const std::string key = kSubbasinParameterNames[p];
      // The number of values read is the position of the first one lacking. With codes 2, 5 and 7
      // and two good values, the message names code 7.
      std::string text = "error reading " + key + std::to_string(listed[line.values.size()]) + "] for " + name;
      if (line.endsEarly) text += ": " + line.Shortfall(key.substr(0, key.size() - 1), listed.size());
      SubbasinBlockError(text, p == kBaseflowFactor);
    }
    const std::vector<double>& values = line.values;
    // Zero is refused before the conversion below, so it never reaches RecessionReciprocal.
    // Negative values pass on purpose, as the message explains.
    if (p == kKelsqlat)
      for (std::size_t j = 0; j < listed.size(); ++j)
        if (values[j] == 0) {
          *diag << "FATAL: \n-----------------error------------\nkelsqlat[" << listed[j] << "] for " << name
                << " is 0: the recession constant of the baseflow must be above 0 (a negative value gives a "
                   "baseflow that does not depend on the groundwater level)"
                << "[end-entry]";
          throw kSubbasinTableError;
        }
    std::vector<double>& target = *targets[p];
    target.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, 0.0);
    for (int k = 1; k <= zoneTable.zoneCount; ++k) {
      const double v = values[static_cast<std::size_t>(columns[static_cast<std::size_t>(k)])];
      double& t = target[static_cast<std::size_t>(k)];
      // The two storage constants share one conversion and kelsqlat has its own; the remaining
      // three parameters are stored as read.
      switch (p) {
        case kKelsqd:
        case kKelsqi: t = StorageConstantMinutes(v); break;
        case kKelsqlat: t = RecessionReciprocal(v); break;
        default: t = v; break;
      }
    }
  }
}

void unsatzonmodellklasse::ReadStorageAndSubsteps() {
  ModelSettings& s = settings;
  std::string rest;
  ReadValue(controlFile, "%d", &storageReadCode, "read control parameter for storage grids for ", rest);
  ReadValue(controlFile, "%s", &s.storageName, "name of the storage content file ", rest);
  // The name depends on the rank of the process, while settings.storageName keeps the name as
  // given.
  storageFileName = StorageFileName(s.storageName, domain.mpiRank);
  // With the fixed sub-step the section ends here, and the last four entries are neither expected
  // nor read. Their settings keep whatever they held before.
  if (method != kDynamicSubStep) return;
  ReadValue(controlFile, "%lf", &s.minDynamicStep, "minimum dynamic time step in secounds ", rest);
  ReadNameAndCode(s.substepsStatistic, "name of the SUBSTEPSstatfiles in ");
  ReadValue(controlFile, "%s", &s.substepsGrid.file, "name of SUBSTEPS-Grids for ", rest);
  ReadValue(controlFile, "%d", &s.substepsGrid.code, "Writegrid SUBSTEPS-Grid in   ", rest);
}

void unsatzonmodellklasse::CloseControlFile() {
  if (controlFile.close()) return;
  *diag << "FATAL: control file \"" << controlFilePath << "\" cannot be closed" << "[end-entry]";
  throw kControlFileCloseError;
}
