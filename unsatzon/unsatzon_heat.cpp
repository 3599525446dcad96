// [heat_transfer], [unsatzon_tuning] and the value of [permafrost] that the
// soil model takes; the lower-boundary temperature of the columns and the
// heat parameters of the soil table.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "tables/blockparse.h"
#include "unsatzon/unsatzon.h"

namespace {

using namespace unsatzon;

constexpr char kHeatSection[] = "[heat_transfer]";
constexpr char kTuningSection[] = "[unsatzon_tuning]";
constexpr char kPermafrostSection[] = "[permafrost]";
constexpr char kLayeredSnowSection[] = "[LayeredSnowModel]";

// The stack and grid names of [LayeredSnowModel] with their write codes, in the order read.
constexpr const char* kSnowOutputLabels[][2] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
};

// Pairs a label with a pointer to a member of HeatSettings, so that one loop can fill many doubles
// through h.*p.value instead of a separate call for each.
struct HeatParameter {
  const char* label;
  double HeatSettings::*value;
};
// ReadHeatTransfer walks these rows from top to bottom, so their order is the order in which the
// values are read. A new row belongs at the place its value has in the section; elsewhere it would
// shift the values that follow into the wrong members.
constexpr HeatParameter kHeatParameters[] = {
    {" dTModLowBoundBase ", &HeatSettings::dTModLowBoundBase},
    {" dTModLapseRate ", &HeatSettings::dTModLapseRate},
    {" dTModCDrySoil ", &HeatSettings::dTModCDrySoil},
    {" dTModRhoDrySoil ", &HeatSettings::dTModRhoDrySoil},
    {" dTModLamDrySoil ", &HeatSettings::dTModLamDrySoil},
    {" dTModKmin ", &HeatSettings::dTModKmin},
    {" dTModLamWat ", &HeatSettings::dTModLamWat},
    {" dTModLamIce ", &HeatSettings::dTModLamIce},
    {" dTModCWater ", &HeatSettings::dTModCWater},
    {" dTModCIce20 ", &HeatSettings::dTModCIce20},
    {" dTModCIce0 ", &HeatSettings::dTModCIce0},
    {" dTModLatHeat ", &HeatSettings::dTModLatHeat},
    {" dTModRhoWater ", &HeatSettings::dTModRhoWater},
    {" dTModFactor ", &HeatSettings::dTModFactor},
    {" dTModSEForStat ", &HeatSettings::dTModSEForStat},
    {" dTModShortestStep ", &HeatSettings::dTModShortestStep},
    {" dTModLongestStep ", &HeatSettings::dTModLongestStep},
    {" dTModNFactorFreezing ", &HeatSettings::dTModNFactorFreezing},
    {" dTModNFactorThawing ", &HeatSettings::dTModNFactorThawing},
};

// Strips blanks and tabs only, so a blank line such as "  \r\n" becomes "\r\n" and keeps its line
// end for TuningLineCounts. A line of nothing but blanks gives an empty string.
std::string WithoutLeadingBlanks(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : line.substr(first);
}

}  // namespace

namespace unsatzon {

// Both searches start at index 1, so a line needs at least one character before its carriage
// return. "max_error=0.1\r\n" counts; the blank line "\r\n" does not, because its carriage return
// sits at index 0, and neither does a line that ends in a line feed alone.
bool TuningLineCounts(const std::string& line) {
  return line.size() > 1 && line.find('\n', 1) != std::string::npos && line.find('\r', 1) != std::string::npos;
}

// The key may stand anywhere in the line, and max_error wins if both keys occur. Both settings are
// doubles, which lets one pointer serve for either.
void ApplyTuningLine(const std::string& line, TuningSettings& tuning) {
  double* target = nullptr;
  if (line.find("max_error") != std::string::npos)
    target = &tuning.maxError;
  else if (line.find("max_iterations") != std::string::npos)
    target = &tuning.maxIterations;
  // Lines without a known key, such as remarks, are passed over without ending the section.
  if (!target) return;
  const std::size_t equals = line.find('=');
  // Without an equals sign the whole line goes to the parser. The view points into line, which
  // outlives it here.
  const std::string_view number =
      equals == std::string::npos ? std::string_view(line) : std::string_view(line).substr(equals + 1);
  double value = 0;
  // The setting changes only when the number parses; otherwise it keeps its earlier value.
  if (blockparse::ParseReal(number, value)) *target = value;
}

}  // namespace unsatzon

// Each reader below opens the file anew and closes it when done, so it starts from the top and
// does not depend on where the previous one stopped. On failure this throws, so callers go on only
// with an open file.
void unsatzonmodellklasse::ReopenControlFile() {
  if (controlFile.open(controlFilePath.c_str(), "r")) return;
  *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
  throw kControlFileOpenError;
}

// Has to run before ReadLayeredSnowModel, ReadPermafrost and PrepareSoilTableForHeat, which decide
// by heat.heatSwitch. If the section is not found, the settings stay as they were.
void unsatzonmodellklasse::ReadHeatTransfer() {
  ReopenControlFile();
  if (FindSection(kHeatSection, false)) {
    HeatSettings& h = heat;
    std::string rest;
    ReadValue(controlFile, "%d", &h.heatSwitch, "", rest);
    // With a switch of zero or below, the rest of the section stays unread and the other settings
    // keep their values.
    if (h.heatSwitch > 0) {
      int ignored = 0;
      ReadValue(controlFile, "%d", &h.method, " method of heat transfer modelling ", rest);
      // Two integers of the section are not used here, but must be read so that the next call
      // meets the first value of kHeatParameters.
      ReadValue(controlFile, "%d", &ignored, "", rest);
      ReadValue(controlFile, "%d", &ignored, "", rest);
      for (const HeatParameter& p : kHeatParameters) ReadValue(controlFile, "%lf", &(h.*p.value), p.label, rest);
      ReadValue(controlFile, "%s", &h.temperatureDetailFile, "Name of the temperature-file in ", rest);
      PrependDirectory(defaultOutputDirectory, h.temperatureDetailFile);
      ReadNameAndCode(h.thawDepthStatistic, "name of the temperstatfiles in ");
      ReadValue(controlFile, "%s", &h.temperatureStack.file, "name of the temper-stacks in ", rest);
      ReadValue(controlFile, "%d", &h.temperatureStack.code, "Writecode temper in ", rest);
      ReadValue(controlFile, "%s", &h.thawDepthGrid.file, "name of the thawdepth-grid (heat-tr.mod.) in ", rest);
      ReadValue(controlFile, "%d", &h.thawDepthGrid.code, "Writecode thawdepth (heat-tr.mod.) in ", rest);
    }
  }
  CloseControlFile();
}

// Returns the switch, which keeps its earlier value if the section is not found. The check against
// heat.heatSwitch needs ReadHeatTransfer to have run first.
int unsatzonmodellklasse::ReadLayeredSnowModel() {
  ReopenControlFile();
  LayeredSnowSettings& l = layeredSnow;
  if (FindSection(kLayeredSnowSection, false)) {
    std::string rest;
    ReadValue(controlFile, "%d", &l.layeredSwitch, "", rest);
    if (l.layeredSwitch > 0 && heat.heatSwitch <= 0) {
      // The file is closed before the throw, since the normal close at the end is then skipped.
      CloseControlFile();
      *diag << "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
               "[heat_transfer] must be used as well.\n"
            << "It is currently not implemented to rout water through the snow without accounting\n"
            << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
               "LayeredSnowModel off\n-----------------\n"
            << "[end-entry]";
      throw kLayeredSnowNeedsHeat;
    }
    if (l.layeredSwitch > 0) {
      ReadValue(controlFile, "%d", &l.method, " method of layered snow model ", rest);
      ReadValue(controlFile, "%lf", &l.maxDensity, " dLayeredSnowMaxDensity", rest);
      ReadValue(controlFile, "%lf", &l.maxDensity2, " dLayeredSnowMaxDensity", rest);
      ReadValue(controlFile, "%lf", &l.freshSnowOffset, " dTOffsetFreshSnow", rest);
      ReadValue(controlFile, "%lf", &l.drainageDensity, " dDrainageDensitiySnow", rest);
      ReadValue(controlFile, "%lf", &l.waterHoldingCapacity, " dWaterHoldingCapacity", rest);
      ReadValue(controlFile, "%lf", &l.snowFreezeEffect, " dSEeffectiveness", rest);
      ReadValue(controlFile, "%lf", &l.soilFreezeEffect, " dSEeffectivenessSoil", rest);
      // Row i of the labels fills outputs[i], file name first and write code second, so that array
      // needs at least as many elements as the table has rows, in the same order.
      for (std::size_t i = 0; i < std::size(kSnowOutputLabels); ++i) {
        ReadValue(controlFile, "%s", &l.outputs[i].file, kSnowOutputLabels[i][0], rest);
        ReadValue(controlFile, "%d", &l.outputs[i].code, kSnowOutputLabels[i][1], rest);
      }
    }
  }
  CloseControlFile();
  // The copy is also set when the section is absent, so both members agree after the call.
  layeredSnowSwitch = l.layeredSwitch;
  return l.layeredSwitch;
}

// Only lines that end in carriage return and line feed count.
void unsatzonmodellklasse::ReadTuning() {
  ReopenControlFile();
  if (FindSection(kTuningSection, false)) {
    std::string line;
    bool first = true;
    while (ReadLineWithFeed(controlFile, line)) {
      line = WithoutLeadingBlanks(line);
      // The first line that does not count ends the reading, so a blank line closes the section.
      // The warning comes only if that is the very first line and it has no carriage return; a
      // leading blank line "\r\n" ends it silently.
      if (!unsatzon::TuningLineCounts(line)) {
        if (first && line.find('\r') == std::string::npos)
          *diag << "WARNING: the section " << kTuningSection << " in " << controlFilePath
                << " was not read: its lines must end in carriage return and line feed; max_error stays "
                << tuning.maxError << " and max_iterations " << tuning.maxIterations << "[end-entry]";
        break;
      }
      first = false;
      unsatzon::ApplyTuningLine(line, tuning);
    }
  }
  CloseControlFile();
}

// With heat transport off, the permafrost grids of the snow model lower the
// conductivity below the thaw depth.
void unsatzonmodellklasse::ReadPermafrost() {
  if (heat.heatSwitch != 0) return;
  // All three grids must be found; if one is missing, the file is not opened and permafrostKsat
  // keeps its value.
  for (const char* g : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"})
    if (FindGrid(g, false) == 0) return;
  LookUpWhereUsed("PermafrostThawDepth");
  ReopenControlFile();
  FindSection(kPermafrostSection, true);
  std::string rest;
  // These three locals only take up the entries that precede the reduced conductivity; their
  // values are dropped at the end of the method.
  int switchValue = 0;
  double number = 0;
  NamedOutput grid;
  ReadValue(controlFile, "%d", &switchValue, "", rest);
  ReadValue(controlFile, "%lf", &number, "", rest);
  ReadValue(controlFile, "%lf", &number, "", rest);
  ReadNameAndCode(grid, "");
  ReadValue(controlFile, "%lf", &permafrostKsat, "reduced k_sat (in m/s)", rest);
  CloseControlFile();
}

// Made from the elevation where not given, and written once per process.
void unsatzonmodellklasse::LowerBoundaryTemperature() {
  // A grid that is already set is kept, and nothing is written for it.
  if (lowerBoundaryTemperature) return;
  double** t = MakeGridNamedAfterItself(kLowerBoundaryTemperature);
  // The temperature is linear in elevation: with a base of 2, a lapse rate of -0.005 and an
  // elevation of 1000, a cell gets 2 - 5 = -3. It uses the elevation as it stands at the call,
  // which InitLakes lowers for lake cells under method 2.
  for (int r = domain.firstRow; r <= domain.lastRow; ++r)
    for (int c = 1; c <= domain.ncols; ++c)
      if (IsValidCell(r, c)) t[r][c] = heat.dTModLowBoundBase + heat.dTModLapseRate * inputs.elevation[r][c];
  lowerBoundaryTemperature = t;
  char rank[16];
  // Pads the rank to three digits, so rank 7 gives "_007" and rank 1234 gives "_1234". The suffix
  // keeps the processes from writing to the same name.
  std::snprintf(rank, sizeof rank, "_%.03d", domain.mpiRank);
  WriteGrid(std::string(kSoilGridNames[kLowerBoundaryTemperature]) + rank, t, OutputFormats());
}

void unsatzonmodellklasse::PrepareSoilTableForHeat() {
  if (heat.heatSwitch <= 0 || !soilTable) return;
  // Starts at 1, so entry 0 of the table is left untouched.
  for (std::size_t i = 1; i < soilTable->size(); ++i) PrepareTypeForHeat((*soilTable)[i]);
}
