// The section [snow_model]: read positionally, one value per line (a name
// with a statistics code takes the first two tokens), every bound checked as
// soon as its value is read.
#include <cerrno>
#include <cstdlib>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "snow/snowmod.h"

namespace {

// Counted after the line end is stripped, so "ab" with its line feed has two characters and is
// refused, while "a 1" just passes.
constexpr std::size_t kShortestTemperatureLine = 3;
// Methods 1 to 4 end the section at the readgrid code of the storage grids; from 5 on the slide
// and energy lines have to follow.
constexpr int kFirstMethodWithMoreLines = 5;

// The integer that the first token of text begins with.
bool LeadingInt(const std::string& text, int& value) {
  // strtol skips leading blanks and stops at the first character that is no digit, so "  12 text"
  // gives 12. errno is cleared first because strtol sets it on overflow but never resets it; an
  // older error would otherwise reject a good number. Text without a leading number leaves end at
  // begin, and value keeps what it held.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  value = static_cast<int>(v);
  return true;
}

// Takes off line feeds and carriage returns in any mix, so a control file with Windows line ends
// gives the same text as one without.
std::string StripLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Only blanks and tabs end a token, so the line end has to be stripped beforehand or it would stay
// in the file name. For "  temp.grd 5" start is 2, the next blank is at 10 and eight characters
// are returned. Without a following blank the count is huge and substr cuts it at the end of the
// line. An empty or blank line gives an empty string.
std::string FirstToken(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return line.substr(start, line.find_first_of(" \t", start) - start);
}

}  // namespace

// Each call takes the next lines of the control file, so the order of the calls is the file
// format: moving, adding or dropping one shifts every value after it. The method number has to
// come first, since it decides both the row range and whether the section goes on after the
// storage grids.
void schneemodellklasse::ReadSection() {
  ReadMethodSettings();
  // The grids and statistics of lines 17 to 42, in the order of the section.
  ReadGridLine(kRainFraction, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
  ReadStatisticLine(kStatRainfall, "Name of the rain statistics for ");
  ReadGridLine(kSnowFraction, "Name of the snow grid for ", "Writegrid of the snow grid for ");
  ReadStatisticLine(kStatSnowfall, "Name of the snow statistics for ");
  ReadGridLine(kDaysSnow, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
  ReadStatisticLine(kStatDays, "Name of the snowdays statistics for ");
  ReadGridLine(kSnowAge, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  ReadStatisticLine(kStatAge, "Name of the snow age statistics for ");
  // The albedo has a statistics line only, with no grid name or write code before it.
  ReadStatisticLine(kStatAlbedo, "name of the albedo statistics for ");
  ReadGridLine(kOutflow, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ");
  ReadStatisticLine(kStatOutflow, "Name of the snow outflow statistics for ");
  ReadGridLine(kMeltOnly, "Name of the snow melt only outflow grid for ",
               "Writegrid of the snow melt only outflow grid for ");
  ReadStatisticLine(kStatMeltOnly, "Name of the snow melt only outflow statistics for ");
  ReadGridLine(kSolid, "Name of the snow storage grids for ", "Writegrid of the snow storage grids for ");
  ReadGridLine(kLiquid, "Name of the liquid storage grids for ", "Writegrid of the liquid storage grids for ");
  // The statistics of the total storage stand before the name of the total grid, unlike the pairs
  // above, where the grid comes first.
  ReadStatisticLine(kStatStorage, "Name of the total snow storage statistics for ");
  ReadGridLine(kTotal, "name of the total snow storage grid for ", "Writegrid of the total snow storage grid for ");
  std::string rest;
  // With 1 here, CheckStateGridBounds tests the storage and temperature grids that are registered;
  // other codes skip that test for them.
  ReadValue(controlFile, "%d", &storageReadCode, "readgrid forr storage grids for ", rest);
  // The slide methods keep their storages of the whole raster on process 0.
  fullRaster = snow::UsesSlides(settings.method) && domain.mpiRank == 0;
  // With 500 rows and a slide method, process 0 gets rows 1 to 500, while a process owning rows
  // 126 to 250 keeps just those. Without slides process 0 also keeps its own rows.
  rangeFirst = fullRaster ? 1 : domain.firstRow;
  rangeLast = fullRaster ? domain.nrows : domain.lastRow;
  if (settings.method >= kFirstMethodWithMoreLines) ReadSlideAndEnergySettings();
}

void schneemodellklasse::ReadMethodSettings() {
  std::string rest;
  // All values share one rest, whose text after the number is not used here. The calls below
  // follow the order of the lines.
  const auto real = [&](double& v, const char* label) {
    ReadValue(controlFile, "%lf", &v, label, rest);
  };
  ReadValue(controlFile, "%d", &settings.method, "method for ", rest);
  method = settings.method;
  real(settings.transzone, "transzone for ");
  real(settings.T0R, "T0R for ");
  real(settings.T0, "T0 for ");
  real(settings.CWH, "CWH for ");
  real(settings.CRFR, "CRFR for ");
  real(settings.C0, "C0 for ");
  real(settings.C1, "C1 for ");
  real(settings.C2, "C2 for ");
  real(settings.z0, "z0 for ");
  real(settings.RMFMIN, "RMFMIN for ");
  real(settings.RMFMAX, "RMFMAX for ");
  real(settings.ALBsnow_min, "ALBsnow_min for ");
  real(settings.ALBsnow_max, "ALBsnow_max for ");
}

// A grid's file name and, on the next line, its write code.
void schneemodellklasse::ReadGridLine(Grid g, const char* nameLabel, const char* codeLabel) {
  std::string rest;
  ReadValue(controlFile, "%s", &grids[g].file, nameLabel, rest);
  ReadValue(controlFile, "%d", &grids[g].writeCode, codeLabel, rest);
}

// A statistics file name followed by its statistics code on one line.
void schneemodellklasse::ReadStatisticLine(Statistic s, const std::string& label) {
  std::string rest;
  ReadValue(controlFile, "%s", &statistics[s].file, label, rest);
  // rest holds what follows the file name on the line. If it does not begin with a number,
  // ControlFileError is called with the label of that line.
  if (!LeadingInt(rest, statistics[s].code)) ControlFileError(label, name);
}

void schneemodellklasse::ReadSlideAndEnergySettings() {
  // Line 44 is taken whole: its first token names the pack temperature grid.
  std::string line;
  ReadLineWithFeed(controlFile, line);
  // Stripped before the length test and before FirstToken, as both would otherwise count the line
  // end as text.
  line = StripLineEnd(line);
  if (line.size() < kShortestTemperatureLine) {
    *diag << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from " << controlFilePath
          << "[end-entry]";
    throw kSnowTempLine;
  }
  grids[kSnowTemp].file = FirstToken(line);
  std::string rest;
  // The write code stands on its own line, as in ReadGridLine; only the name before it is read
  // differently.
  ReadValue(controlFile, "%d", &grids[kSnowTemp].writeCode,
            "Writegrid of the snow pack temperature grid for ", rest);
  ReadStatisticLine(kStatSnowTemp, "Name of the snow pack temperature statistics for ");
  ReadGridLine(kSurfTemp, "Name of the snow surface temperature grid for ",
               "Writegrid of the snow surface temperature grid for ");
  ReadStatisticLine(kStatSurfTemp, "Name of the snow surface temperature statistics for ");
  ReadGridLine(kInputMass, "Name of the input mass grid for ", "Writegrid of the input mass grid for ");
  ReadStatisticLine(kStatInputMass, "Name of the input mass statistics for ");
  ReadGridLine(kMobileMass, "Name of the mobile mass grid for ", "Writegrid of the mobile mass grid for ");
  ReadStatisticLine(kStatMobileMass, "Name of the mobile mass statistics for ");
  ReadGridLine(kDeposition, "Name of the deposition grid for ", "Writegrid of the deposition grid for ");
  ReadStatisticLine(kStatDeposition, "Name of the deposition statistics for ");

  // Reads one value and tests it at once; a value outside ends the reading with a message and the
  // given code as an int exception. The test is a plain function pointer, so the lambdas passed
  // for it must not capture anything. NaN fails each of the four tests below, since its
  // comparisons are false.
  const auto bounded = [&](double& v, const char* label, bool (*inside)(double), int code, const char* text) {
    ReadValue(controlFile, "%lf", &v, label, rest);
    if (inside(v)) return;
    *diag << "FATAL: " << text << v << "[end-entry]";
    throw code;
  };
  const auto degrees = [](double v) { return v >= 0 && v <= 90; };
  const auto positive = [](double v) { return v > 0; };
  // Zero is refused and 1.0 accepted, whereas degrees accepts both its ends, 0 and 90.
  const auto fraction = [](double v) { return v > 0 && v <= 1.0; };
  const auto correction = [](double v) { return v > 0 && v <= 3.0; };
  bounded(settings.maxDepositionSlope, "maximum slope for deposition for ", degrees, kDepositionSlopeRange,
          "maxDepositionSlope not within parameter bounds of [0...90] Here: ");
  bounded(settings.maxDepositionFactor, "maximum deposition factor for ", positive, kDepositionFactorRange,
          "maxDepositionFactor not within parameter bounds of (0...inf). Here: ");
  bounded(settings.minSlideSlope, "minimum slope for slides for ", degrees, kSlideSlopeRange,
          "minSlideSlope not within parameter bounds of [0...90]. Here: ");
  // This value and the two radiation corrections throw the same code, so only the message tells
  // which one was out of range.
  bounded(settings.slideMassFrac, "slide mass fraction for ", fraction, kSnowParameterRange,
          "slideMassFrac not within parameter bounds of (0...1.0]. Here: ");
  bounded(settings.LWINcorr, "incoming long wave radiation correction factor for ", correction, kSnowParameterRange,
          "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. Here: ");
  bounded(settings.LWOUTcorr, "outgoing long wave radiation correction factor for ", correction, kSnowParameterRange,
          "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. "
          "Here: ");
  ReadEnBalScaling();
}

// The optional last value: the next number of the file, or the default 1.0.
void schneemodellklasse::ReadEnBalScaling() {
  double value = 1.0;
  // The %lf conversion skips white space including line feeds, so blank lines before the number do
  // no harm. Both a text that is no number and the end of the file give a result other than 1 and
  // lead to the default.
  if (std::fscanf(controlFile, "%lf", &value) == 1) {
    settings.EnBalScaling = value;
  } else {
    *diag << "WARNING: \n------------- warning: -------------\n"
          << "Could not read the optional parameter EnBalScaling (double),\n"
          << "for snow melt methods with energy baöance that will be used for scaling the energy balance (i.e. "
             "affect melt rates)\n"
          << "Setting default values of 1.0" << "[end-entry]";
    settings.EnBalScaling = 1.0;
  }
  // fscanf stops directly behind the number; the remainder of that line is taken here so that the
  // next read does not start in the middle of it.
  std::string rest;
  ReadLineWithFeed(controlFile, rest);
}
