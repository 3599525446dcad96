// Set-up of the evapotranspiration: the section, the checks of its
// coefficients, the input grids, the grids and statistics it makes, the lake
// settings, the flush and the teardown.
#include "surface/etpetr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/tracer.h"
#include "surface/submodelgrids.h"
#include "tables/mllanduse.h"

namespace {

// The order of the numbers matters: tests such as method > 1 and method <= kWendling select groups
// of methods, so a new method cannot take an arbitrary number.
constexpr int kPenmanMonteith = 1, kHamon = 2, kWendling = 3, kHaude = 4;
// Both are in minutes, like timeStep. Penman-Monteith steps longer than kHalfDay look up a night
// temperature of their own.
constexpr double kDailyStep = 1440, kHalfDay = 720;
constexpr int kPrecision = 5, kRadiationPrecision = 2;
constexpr std::size_t kShortLine = 3;  // a line of fewer characters after value 31: the default statistic
const char* const kRule = "-----------------------------------------------------------------------\n";
// Indexed by the same number as layers, so the order must follow the family constants; MakeGrids
// appends the layer number, giving for example real_transpiration0.
const char* const kFamilyStems[] = {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"};
// Indexed by the same number as single, so an entry moved here would register a grid under another
// grid's name.
const char* const kSingleNames[] = {"potential_evaporation", "real_evaporation", "snow_evaporation",
                                    "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"};

// The text is appended to the title of the potential transpiration statistics. ReadSection does
// not limit the method number at the upper end, hence the default.
const char* MethodTitle(int method) {
  switch (method) {
    case kPenmanMonteith: return "(Penman/Monteith)_";
    case kHamon: return "(HAMON)_";
    case kWendling: return "(WENDLING)_";
    case kHaude: return "(HAUDE)_";
    default: return "(unknown_method)_";
  }
}

// A number in the C locale that is the whole token.
bool ParseNumber(const std::string& token, double& value) {
  if (token.empty()) return false;
  // std::from_chars takes no leading plus sign, so it is stepped over; a lone "+" is kept and then
  // fails to parse.
  const char* first = token.data() + (token[0] == '+' && token.size() > 1 ? 1 : 0);
  const char* last = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // The whole token has to be used up: "2,5" stops at the comma and fails, as do "inf" and numbers
  // out of range. The value may already have been changed by then (2 in the first case), so
  // callers must test the result before using it.
  return ec == std::errc() && ptr == last && std::isfinite(value);
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while ((pos = line.find_first_not_of(" \t\r\n", pos)) != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t\r\n", pos);
    // For the last word end is npos; substr then takes the rest of the line, and the next search
    // from npos ends the loop.
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The grid of layer n in one of the model's per-layer lists.
template <auto List>
takengrids::GridView& LayerGrid(verdunstungsmodellklasse& m, int n) {
  // The list is a template argument, so one function per member list can stand in the static
  // exchange table. The index is not checked: LookUpGrids must have sized the lists to layerCount
  // + 1 first.
  return (m.*List)[static_cast<std::size_t>(n)];
}

}  // namespace

// ---------------------------------------------------------------- construction

verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, diagstream* diag_, stattableentry* statTable,
                                                   int statTableCount, const std::string& sectionName,
                                                   const SubModelSetup& setup)
    : teilmodellklasse(error, diag_, sectionName, setup, 1, true) {
  // The base class has already run by now. If it reported an error or the module is switched off,
  // no section is read and no grid is made, which is why the public methods test moduleSwitch
  // again.
  if (error != 0 || moduleSwitch == 0) return;
  // The set-up steps report failure by throwing, and the constructor hands the outcome to its
  // caller through error.
  error = ConstructionErrorCode([&] { Construct(statTable, statTableCount); }, kOtherException);
}

// The steps depend on each other. The layer count sizes the grid families in ReadSection; the
// method read there decides which inputs BuildInputMask and LookUpGrids look for; MakeGrids comes
// last because it needs the file names, the write codes and the method.
void verdunstungsmodellklasse::Construct(stattableentry* statTable, int statTableCount) {
  *diag << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  layerCount = submodelgrids::VegetationLayerCount(*this);
  ReadSection();
  CheckCoefficients();
  FindThreshold();
  // The section has been read completely at this point, and nothing below reads from the control
  // file. InitLakeModel opens a section of its own later.
  if (!controlFile.close()) {
    *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
    throw kControlFileCloseError;
  }
  // Must precede the copy into pm.netRadiation below, because it is the step that sets
  // netRadiation.
  BuildInputMask();
  LookUpGrids();
  pm.a0 = settings.a[0];
  pm.dt = timeStep;
  // Turns the constant into energy per step: an hourly step keeps 5.67e-8, a daily one has 24
  // times that. PenmanMonteith multiplies by the share of day or night, so the full step belongs
  // here.
  pm.longwave = timeStep / 60.0 * etcell::kStefanBoltzmann;
  pm.netRadiation = netRadiation;
  MakeGrids(statTable, statTableCount);
}

// ---------------------------------------------------------------- section

void verdunstungsmodellklasse::ReadMonthlyFactors(etcell::MonthlyTable& table, const char* parameter,
                                                  const char* methodName) {
  // Twelve numbers in a row, over as many lines as they take.
  for (std::size_t m = 1; m <= 12; ++m) {
    std::string token;
    // The value goes straight into the table, at index 1 for January. When token number 5 is no
    // number, the message reports 4 values read.
    if (!ReadToken(controlFile, token) || !ParseNumber(token, table[m])) {
      *diag << "FATAL: \n-------------------- error in control file --------------------\n"
            << "there have to be 12 (monthly) values for the " << parameter << " for \n"
            << methodName << "-evaporation in the control file.\n(" << m - 1 << " values read, then \"" << token
            << "\")\n" << kRule << "[end-entry]";
      throw kEtMonthlyValues;
    }
  }
  // Done once all twelve values are in, since it copies December and January to the two ends that
  // the interpolation between months reads.
  etcell::WrapMonths(table);
}

void verdunstungsmodellklasse::ReadStatistic(ModelStatistic& s, const char* label) {
  std::string rest;
  ReadValue(controlFile, "%s", &s.file, label, rest);
  // What follows the file name on the line arrives in rest, and its first word has to be the code.
  // Later words are ignored, so a remark may follow.
  const std::vector<std::string> words = Words(rest);
  double code = 0;
  // The code is parsed as a floating-point number and then required to be whole: "3" and "3.0"
  // pass, "3.5" and a missing word are errors.
  if (words.empty() || !ParseNumber(words[0], code) || code != std::trunc(code)) ControlFileError(label, name);
  s.code = static_cast<int>(code);
}

// Reads three entries in the order the section has them: grid file name, write code, then the
// statistic's file name with its code. The labels serve to name the entry, not to find it.
void verdunstungsmodellklasse::ReadNameCodeStatistic(OwnGrid& g, const char* nameLabel, const char* codeLabel,
                                                     const char* statLabel) {
  std::string rest;
  ReadValue(controlFile, "%s", &g.file, nameLabel, rest);
  ReadValue(controlFile, "%d", &g.writeCode, codeLabel, rest);
  ReadStatistic(g.statistic, statLabel);
}

// Returns exactly count numbers or throws, so callers may index the result and copy it into fixed
// arrays without a further check.
std::vector<double> verdunstungsmodellklasse::ReadNumberLine(std::size_t count, const char* what) {
  // The next line with anything on it; its leading numbers, the rest ignored.
  std::string line;
  // Blank lines are skipped. At the end of the file the words stay empty, and the check of the
  // count below reports the error.
  std::vector<std::string> words;
  while (words.empty() && ReadLineWithFeed(controlFile, line)) words = Words(line);
  std::vector<double> values;
  for (const std::string& w : words) {
    double v = 0;
    // Stops at the first word that is no number or once count values are there. For count 4, "0.25
    // 0.5 0.25 0 remark" gives four values, while "0.25 0.5 x 0.25 0" gives two and fails.
    if (values.size() == count || !ParseNumber(w, v)) break;
    values.push_back(v);
  }
  if (values.size() < count) {
    // Cuts the line end for the message. If nothing else is on the line, find_last_not_of gives
    // npos, npos + 1 wraps to 0 and the text is empty.
    const std::string text = line.substr(0, line.find_last_not_of("\r\n") + 1);
    *diag << "FATAL: error in control file, " << what << " for " << name << ": " << count
          << " numbers expected on the line \"" << text << "\"" << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
  return values;
}

void verdunstungsmodellklasse::ReadCloudinessStatistic() {
  // The line after value 31; a short one keeps the default (no statistic).
  ModelStatistic& s = single[kCloudiness].statistic;
  // The defaults are set before anything is read, so both early returns below leave a usable name
  // and code 0.
  s.file = "cloudiness";
  s.code = 0;
  std::string line;
  // The end of the file is no error here, as this line is the last and may be absent.
  if (!ReadLineWithFeed(controlFile, line)) return;
  const std::string text = line.substr(0, line.find_last_not_of("\r\n") + 1);
  if (text.size() < kShortLine) return;
  const std::vector<std::string> words = Words(text);
  double code = 0;
  // A line long enough to count must hold a file name and a whole-number code, unlike a short
  // line, which is accepted without either.
  if (words.size() < 2 || !ParseNumber(words[1], code) || code != std::trunc(code))
    ControlFileError("name and code of the cloudiness-stat.file for ", name);
  s.file = words[0];
  s.code = static_cast<int>(code);
}

// Reads by position: the order of the calls is the order of the entries in the section. Adding,
// dropping or moving a call shifts whatever follows it, and values for methods that are not in use
// still have to be present in the file.
void verdunstungsmodellklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, "Methode fuer ", rest);
  // PenmanMonteith passes energy from layer to layer; the one-line formulas give one value per
  // cell and have nothing to divide among layers. The check therefore stops the run before any
  // grid is sized.
  if (method > 1 && layerCount > 1) {
    *diag << "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n\n"
          << "Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
             "Vegetation. Actual parameters: method: "
          << method << ", number of layers: " << layerCount << "\n\n" << kRule << "[end-entry]";
    throw kEtLayeredVegetation;
  }
  // A shorter step is allowed with a warning, since the formulas scale their daily amount by
  // dt/1440.
  if (method > 1 && timeStep < kDailyStep)
    *diag << "WARNING: \n---------------------- error in evapotranspiration model ------------------- \n\n"
          << "Modelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily time steps "
             "or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
          << method << ", timestep: " << timeStep << " minutes\n\n" << kRule << "[end-entry]";
  // Both tables are read whatever the method is, because both stand in the section; skipping one
  // would make the next read start inside it.
  ReadMonthlyFactors(settings.hamon, "PEC-parameter", "HAMON");
  ReadMonthlyFactors(settings.haude, "fh-parameter", "HAUDE");
  ReadValue(controlFile, "%lf", &settings.coastFactor, "fk - Coastfactor (WENDLING) for", rest);

  // Index 0 is an entry of its own beside layers 1 to layerCount, hence the extra element. The
  // lists need their size before the reads below write into element 0.
  layers[kPotTranspiration].resize(static_cast<std::size_t>(layerCount) + 1);
  layers[kRealTranspiration].resize(static_cast<std::size_t>(layerCount) + 1);
  layers[kPotInterception].resize(static_cast<std::size_t>(layerCount) + 1);
  ReadNameCodeStatistic(layers[kPotTranspiration][0], "Name of the ETP-Grids for ", "Writegrid ETP for ",
                        "Name of ETP-stat.file for ");
  ReadNameCodeStatistic(layers[kRealTranspiration][0], "Name of the ETR-Grids for ", "Writegrid ETR for    ",
                        "Name of the ETR-stat.file for ");
  ReadNameCodeStatistic(single[kPotentialEvaporation], "Name of the evaporation_potential-grid for ",
                        "Writegrid EVAP for    ", "Name of the evaporation_potential-stat.files for ");
  ReadNameCodeStatistic(single[kRealEvaporation], "Name of the evaporation_real grid for ",
                        "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
  ReadNameCodeStatistic(single[kSnowEvaporation], "Name of the snow evaporation grid for ",
                        "Writegrid snow evaporation for    ", "Name of the evaporation_real-stat.files for ");
  // The interception family comes after the single grids in the section, apart from the other two
  // families, so these calls cannot be grouped by kind.
  ReadNameCodeStatistic(layers[kPotInterception][0], "Name of the EIP-Grids for ", "Writegrid ETP for ",
                        "Name of EIP-stat.file for ");
  // The section gives the corrected radiation a statistic but no grid name or write code;
  // MakeGrids sets the grid's file name.
  ReadStatistic(single[kCorrectedRadiation].statistic, "Name of the RGEX-stat.file for ");
  // Runs after element 0 of all three families has been read, as the families are named from here
  // on as a whole.
  for (auto& family : layers) submodelgrids::NameLayers(family);

  // Copies without a bounds check. This holds because ReadNumberLine returns exactly the count
  // asked for, which matches the room in the target: 4 in a and cs, 12 from index 1 in the table
  // of 14.
  const auto copy = [](const std::vector<double>& v, double* out) { std::copy(v.begin(), v.end(), out); };
  copy(ReadNumberLine(4, "the coefficients a0..a3 of the global radiation"), settings.a.data());
  copy(ReadNumberLine(4, "the coefficients CS0..CS3 of the sunshine duration"), settings.cs.data());
  const std::vector<double> tau = ReadNumberLine(2, "the mean and amplitude of the transmissivity");
  settings.tauMean = tau[0];
  settings.tauAmplitude = tau[1];
  settings.elevationScale = ReadNumberLine(1, "the elevation scale of the temperature amplitude")[0];
  // The offset of 1 puts January at index 1; index 0 and 13 are filled by WrapMonths on the next
  // line.
  copy(ReadNumberLine(12, "the monthly temperature amplitudes"), settings.amplitude.data() + 1);
  etcell::WrapMonths(settings.amplitude);
  // Value 31 on a line of its own: the split of the amplitude.
  std::string line;
  std::vector<std::string> words;
  while (words.empty() && ReadLineWithFeed(controlFile, line)) words = Words(line);
  // Both numbers must be on the same line: the share of the amplitude that goes to the day and its
  // variability over the year. Further words are ignored.
  if (words.size() < 2 || !ParseNumber(words[0], settings.dayFraction) ||
      !ParseNumber(words[1], settings.dayFractionVariability)) {
    *diag << "FATAL: error reading fraction for temperature amplitude for day/night\n"
          << "or the annual variability\n" << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
  // Has to follow directly, as it takes the very next line of the file, even a blank one, as the
  // cloudiness statistic.
  ReadCloudinessStatistic();
}

// Stops the run on coefficients that would give plausible-looking but wrong radiation. ParseNumber
// has already refused values that are not finite, so the comparisons here need not consider NaN.
void verdunstungsmodellklasse::CheckCoefficients() {
  const double fd = settings.dayFraction;
  if (fd < 0 || fd > 1) {
    *diag << "FATAL: error in control file, [" << name << "]: \n"
          << "The splitting of the temperature amplitude between day and night\nhas to be done in a way that the "
             "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: "
          << fd << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
  const std::array<double, 4>& a = settings.a;
  // The limits themselves are accepted: 0.05 and 0.5 pass. This coefficient is also used as the
  // diffuse share in pm.a0, where 1 - a0 weights the sunshine.
  if (a[0] < 0.05) {
    *diag << "FATAL: fraction of diffuse radiation is too small: " << a[0] << " (should be 0.05 ... 0.5)\n"
          << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
  if (a[0] > 0.5) {
    *diag << "FATAL: fraction of diffuse radiation is too large: " << a[0] << " (should be 0.05 ... 0.5)\n"
          << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
  // With full sunshine and a factor of 1 the polynomial equals this sum, so a sum of 1 makes a
  // cloudless step receive the clear-sky radiation. The tolerance is for rounded coefficients:
  // 0.995 passes, 0.98 does not.
  const double sum = a[0] + a[1] + a[2] + a[3];
  if (std::fabs(sum - 1) > 0.01) {
    *diag << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
          << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3] << " = " << sum
          << "[end-entry]";
    throw kEvapotranspirationSetting;
  }
}

// Sets r0, below which the sunshine is taken as 0. With the coefficients suggested in the message
// below, p is about -4.879 and q about 1.127; the quadratic has the roots 0.243 and 4.636, the
// larger lies outside 0..1, and r0 becomes 0.243.
void verdunstungsmodellklasse::FindThreshold() {
  const std::array<double, 4>& cs = settings.cs;
  const etcell::SunshineThreshold t = etcell::FindSunshineThreshold(cs);
  if (t.status == etcell::SunshineThreshold::Status::found) {
    r0 = t.r0;
    return;
  }
  // This status means that CS1, CS2 and CS3 are all 0, so sunshine would not depend on radiation
  // at all; the other branch covers coefficients whose result lies outside 0..1.
  if (t.status == etcell::SunshineThreshold::Status::notLinear) {
    *diag << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
             "relationship\nbetween radiation and sunshine duration\nCS[0]="
          << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3] << "\n\n" << "[end-entry]";
  } else {
    *diag << "FATAL: \n" << kRule
          << "The coefficients for sunshine duration modelling are wrong!\nNo null point (root) was found between 0 "
             "and 1!\nCS[0]="
          << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3]
          << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n" << kRule << "[end-entry]";
  }
  // Reached by both failures, after their messages; a threshold that was found has returned above.
  throw kEvapotranspirationSetting;
}

// ---------------------------------------------------------------- input grids

void verdunstungsmodellklasse::BuildInputMask() {
  // FindGrid gives index 0 for a name it does not know, which is an answer here and not an error.
  const auto has = [this](const char* n) { return FindGrid(n, false) != 0; };
  inputMask = 0;
  // Records which of the alternative inputs exist, so that later code can choose its way by bits.
  // HAMON takes none of these branches and ends with the temperature bit alone.
  if (method == kPenmanMonteith) {
    if (has("air_pressure")) inputMask |= kAirPressureBit;
    if (has("landuse0")) inputMask |= kLanduse0Bit;
    if (has("wind_speed")) inputMask |= kWindBit;
    if (has("air_humidity")) inputMask |= kHumidityBit;
    if (has("vapor_pressure")) inputMask |= kVapourBit;
  } else if (method == kHaude) {
    // HAUDE works with the values of 14 h but sets the same bits as Penman-Monteith. The exchange
    // table puts both sets into the same members too, so the bit and the member keep one meaning.
    if (has("air_humidity_14")) inputMask |= kHumidityBit;
    if (has("vapor_pressure_14")) inputMask |= kVapourBit;
  }
  if (method == kPenmanMonteith || method == kWendling) {
    // Net radiation wins when both grids exist, and the exchange table lists its name first as
    // well. The two places must agree, or a global radiation would be used as if it were net.
    netRadiation = has("net_radiation");
    if (netRadiation || has("global_radiation")) inputMask |= kRadiationBit;
    if (has("sunshine_duration")) inputMask |= kSunshineBit;
  }
  // Writes the message and throws, so the checks below need no return of their own.
  const auto missing = [this](const char* entity) {
    *diag << "FATAL: \n" << kRule << "Evapotranspiration requires at least one of the following entities\n" << entity
          << kRule << "[end-entry]";
    throw kEtInputMissing;
  };
  // Either input is enough, because sunshine and relative radiation can be derived from each other
  // by way of the clear-sky radiation.
  if ((method == kPenmanMonteith || method == kWendling) && !(inputMask & (kRadiationBit | kSunshineBit)))
    missing("erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
            "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n");
  // Likewise one of the two is enough to know how much water vapour the air holds.
  if ((method == kPenmanMonteith || method == kHaude) && !(inputMask & (kVapourBit | kHumidityBit)))
    missing("vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n");
  // Set without a search, since a missing temperature is a matter for the look-up of the grids.
  inputMask |= kTemperatureBit;
}

// The grids of the table's rows that the model holds (the layers layer by
// layer); the night temperature is the temperature where there is none.
void verdunstungsmodellklasse::LookUpGrids() {
  const std::size_t n1 = static_cast<std::size_t>(layerCount) + 1;
  // Gives the lists their full size with null entries first: the look-up writes by index into
  // them, and lists that the current method does not use stay null instead of empty.
  for (auto* v : {&landuse, &lai, &cover, &canopyResistance, &interceptionResistance, &roughness})
    v->assign(n1, nullptr);
  // Uses the table's conditions, so method, timeStep and layerCount must have their final values.
  // Rows of the lake, glacier and soil storage stages are left for later look-ups.
  takengrids::LookUp(*this, ExchangeTable(), kGridsStage, layerCount);
  // Shorter steps and the other methods have no night grid; sharing the view lets day and night be
  // computed by the same code. Before the look-up the test would hold for every run.
  if (!nightTemperature) nightTemperature = temperature;
  // The extinction and resistance increment of each cell's multilayer type.
  multilayer.clear();
  // Stores the addresses of the table's own entries, not copies. The table must therefore stay in
  // place, without growing or moving, as long as the model uses the list.
  if (layerCount > 1 && multilayerLanduseTable)
    for (const multilayerlanduseentry& e : *multilayerLanduseTable) multilayer.push_back(&e);
}

// ---------------------------------------------------------------- grids made

int verdunstungsmodellklasse::RegisterOwn(OwnGrid& g, const std::string& internalName, int first, int last,
                                          double startValue) {
  // Rows run from first to last and columns from 1, so the grid is addressed with row numbers of
  // the whole domain even when it holds just a part of it.
  g.grid = matrix(first, last, 1, domain.ncols, domain.nrows);
  // Cells that are not this process's own get nodata, which also fills the foreign rows of a grid
  // allocated over the whole domain.
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= domain.ncols; ++c) g.grid[r][c] = IsOwnCell(r, c) ? startValue : domain.nodata;
  // Registered after filling, so the grid never appears in the list with undefined values.
  // DeleteModule releases the entry by this index if it is above 0.
  g.index = submodelgrids::RegisterInFreeEntry(*this, g.grid, internalName, g.file, g.writeCode);
  return g.index;
}

// Allocates, registers and opens the statistics of the model's grids, first the families from
// layer 0 upwards, then the single ones. The model owns this memory; DeleteModule gives it back.
void verdunstungsmodellklasse::MakeGrids(stattableentry* statTable, int statTableCount) {
  const bool wholeOnRoot = domain.mpiRank == 0;
  for (int n = 0; n <= layerCount; ++n) {
    const auto k = static_cast<std::size_t>(n);
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
      OwnGrid& g = layers[f][k];
      const std::string gridName = kFamilyStems[f] + std::to_string(n);
      // The process of rank 0 holds the real transpiration over all rows, the others their own
      // rows. With 100 rows of which rank 0 has 1 to 25, this family runs from 1 to 100 there and
      // the remaining grids from 1 to 25.
      const bool whole = f == kRealTranspiration && wholeOnRoot;
      RegisterOwn(g, gridName, whole ? 1 : domain.firstRow, whole ? domain.nrows : domain.lastRow, 0.0);
      std::string title = gridName;
      if (f == kPotTranspiration) title += MethodTitle(method);
      // Element 0 of this family holds the sum over layers, interception, soil and snow, so its
      // statistic gets a title that says so.
      if (f == kRealTranspiration && n == 0) title = "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_";
      g.statistic.Open(*this, statTable, statTableCount, kPrecision, title, name);
    }
  }
  // These three grids have no file name in the section. The name of the cloudiness statistic is a
  // separate field and keeps what ReadCloudinessStatistic put there.
  single[kCorrectedRadiation].file = "correctedradiation";
  single[kCloudiness].file = "cloudiness";
  single[kSsdTemp].file = "SSDTemp";
  for (std::size_t s = 0; s < kSingleCount; ++s) {
    OwnGrid& g = single[s];
    // SSDTemp starts at half sunshine instead of 0, and it has no statistic, so the loop goes on
    // before opening one.
    RegisterOwn(g, kSingleNames[s], domain.firstRow, domain.lastRow, s == kSsdTemp ? 0.5 : 0.0);
    if (s == kSsdTemp) continue;
    // Radiation and cloudiness are written with 2 decimals, the water amounts with 5.
    const bool radiationLike = s == kCorrectedRadiation || s == kCloudiness;
    const std::string title = s == kCorrectedRadiation ? "Global_Radiation_corrected_by_Exposition_" : kSingleNames[s];
    g.statistic.Open(*this, statTable, statTableCount, radiationLike ? kRadiationPrecision : kPrecision, title,
                     radiationLike ? name : std::string());
  }
  cosZenith.clear();
}

// ---------------------------------------------------------------- wiring

int verdunstungsmodellklasse::SetRadiationCorrectionGrid(takengrids::GridView grid) {
  // Ignored when the module is off; the returned switch tells the caller whether the grid was
  // taken. The model keeps a view and does not free it.
  if (moduleSwitch) radiationCorrectionGrid = grid;
  return moduleSwitch;
}

// One table describes the exchange of grids with other models: under which names a grid is found,
// when it is needed, and which member receives it. Look-up and declaration both read it, so a new
// input is added here and not in several places. The rows are static, so the returned span stays
// valid.
std::span<const takengrids::Row<verdunstungsmodellklasse>> verdunstungsmodellklasse::ExchangeTable() {
  using namespace takengrids;
  using M = verdunstungsmodellklasse;
  // These conditions are evaluated with the model's state at the time of use. They capture
  // nothing, which lets them stand in a constant table.
  static constexpr auto pm = [](const M& m) { return m.method == kPenmanMonteith; };
  static constexpr auto haude = [](const M& m) { return m.method == kHaude; };
  static constexpr auto radiationMethod = [](const M& m) { return m.method == kPenmanMonteith || m.method == kWendling; };
  // Several rows fill the same member, such as temperature or vapour; their conditions exclude
  // each other by method, and that must remain so or one look-up would overwrite the other. Where
  // a row has several names, the order matters: corr_temperature is listed before temperature and
  // net_radiation before global_radiation.
  static constexpr Row<M> kTable[] = {
      {.names = {{"[elevation_model]", kSetUp}}, .unit = "m", .phase = Phase::kSetUp, .into = {&M::elevation}},
      {.names = {{"GlacierizedCells", kSetUp}, {"ice_firn", kSetUp}}, .unit = "share", .need = kOptional,
       .call = "SnowEvaporation", .into = {&M::glacier}, .missing = takengrids::kMeansNone},
      // Added to the total of the step.
      {.names = {{"interception_evaporation0", kInterception}}, .unit = "mm", .need = kOptional,
       .call = "SumRealEvapotranspiration or RealEvapotranspiration"},
      // The glacier's snow, when the snow model keeps one: found at the first snow evaporation, which comes
      // before the snow step. The snow evaporation on the glacier is written into the snow model's grid and
      // taken from its solid storage.
      {.use = Use::kWritesInPlace, .names = {{"SnowEvaporation_onGlacier", kSnow}}, .unit = "mm", .need = kOptional,
       .phase = Phase::kPreviousStep, .call = "SnowEvaporation",
       .into = {.stage = kGlacierSnowStage, .grid = &M::glacierSnowEvaporation}},
      {.names = {{"TotalSnowStorage_onGlacier", kSnow}}, .unit = "mm", .need = kOptional,
       .phase = Phase::kPreviousStep, .call = "SnowEvaporation"},
      {.use = Use::kWritesInPlace, .names = {{"SolidSnowStorage_onGlacier", kSnow}}, .unit = "mm",
       .need = kOptional,
       .phase = Phase::kPreviousStep, .call = "SnowEvaporation",
       .into = {.stage = kGlacierSnowStage, .grid = &M::glacierSnowStorage}},
      {.names = {{"lake_codes", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp},
      {.names = {{"temperature_14", kInput}}, .unit = "deg C", .when = "HAUDE", .counts = haude,
       .into = {&M::temperature}},
      // Penman-Monteith over steps of more than 720 minutes writes the day temperature of the step into it.
      {.use = Use::kWritesInPlace, .names = {{"corr_temperature", kRadiation}, {"temperature", kInput}},
       .unit = "deg C", .when = "HAMON, Penman-Monteith, WENDLING", .counts = [](const M& m) { return m.method <= kWendling; },
       .into = {.view = &M::temperature, .grid = &M::writableTemperature}},
      {.names = {{"corr_temperature", kRadiation}, {"temperature", kInput}}, .unit = "deg C", .need = kOptional,
       .when = "other methods", .counts = [](const M& m) { return m.method != kHaude && m.method > kWendling; },
       .into = {&M::temperature}},
      {.names = {{"landuse", kSetUp}}, .unit = "code", .phase = Phase::kSetUp, .when = "several layers",
       .counts = [](const M& m) { return m.layerCount > 1; }, .into = {&M::multilayerLanduse}},
      // The layers, layer by layer.
      {.names = {{"landuse<n>", kSetUp}}, .unit = "code", .range = Range::kLayers, .phase = Phase::kSetUp,
       .held = {.slot = LayerGrid<&M::landuse>}},
      {.names = {{"leaf_area_index<n>", kSetUp}}, .unit = "-", .range = Range::kLayers, .phase = Phase::kSetUp,
       .when = "Penman-Monteith", .counts = pm, .held = {.slot = LayerGrid<&M::lai>}},
      {.names = {{"vegetation_coverage_degree<n>", kSetUp}}, .unit = "-", .range = Range::kLayers,
       .phase = Phase::kSetUp, .when = "Penman-Monteith", .counts = pm, .held = {.slot = LayerGrid<&M::cover>}},
      {.names = {{"SurfaceCanopyResistance<n>", kSetUp}}, .unit = "s/m", .range = Range::kLayers,
       .phase = Phase::kSetUp, .when = "Penman-Monteith", .counts = pm, .held = {.slot = LayerGrid<&M::canopyResistance>}},
      {.names = {{"SurfaceIntercepResistance<n>", kSetUp}}, .unit = "s/m", .range = Range::kLayers,
       .phase = Phase::kSetUp, .when = "Penman-Monteith", .counts = pm,
       .held = {.slot = LayerGrid<&M::interceptionResistance>}},
      {.names = {{"RoughnessLength<n>", kSetUp}}, .unit = "m", .range = Range::kLayers, .phase = Phase::kSetUp,
       .when = "Penman-Monteith", .counts = pm, .held = {.slot = LayerGrid<&M::roughness>}},
      {.names = {{"wind_speed", kInput}}, .unit = "m/s", .when = "Penman-Monteith", .counts = pm, .into = {&M::wind}},
      {.names = {{"SurfaceEvaporationResistance", kSetUp}}, .unit = "s/m", .phase = Phase::kSetUp,
       .when = "Penman-Monteith", .counts = pm, .into = {&M::evaporationResistance}},
      {.names = {{"albedo", kSetUp}}, .unit = "-", .when = "Penman-Monteith, WENDLING", .counts = radiationMethod,
       .into = {&M::albedo}},
      // The night temperature of the step is written into it.
      {.use = Use::kWritesInPlace, .names = {{"temperature_night", kRadiation}}, .unit = "deg C",
       .when = "Penman-Monteith, steps over 720 minutes",
       .counts = [](const M& m) { return m.method == kPenmanMonteith && m.timeStep > kHalfDay; },
       .into = {.view = &M::nightTemperature, .grid = &M::writableNightTemperature}},
      // The inputs that decide the method's way (BuildInputMask): the run goes on with those found. The
      // radiation is corrected in place with the radiation correction factor.
      {.use = Use::kWritesInPlace, .names = {{"net_radiation", kInput}, {"global_radiation", kInput}},
       .unit = "Wh/m2", .need = kOptional,
       .when = "Penman-Monteith, WENDLING", .counts = radiationMethod, .into = {.grid = &M::radiation}},
      {.names = {{"sunshine_duration", kInput}}, .unit = "relative", .need = kOptional,
       .when = "Penman-Monteith, WENDLING", .counts = radiationMethod, .into = {&M::sunshine}},
      {.names = {{"vapor_pressure", kInput}}, .unit = "hPa", .need = kOptional, .when = "Penman-Monteith",
       .counts = pm, .into = {&M::vapour}},
      {.names = {{"air_humidity", kInput}}, .unit = "relative", .need = kOptional, .when = "Penman-Monteith",
       .counts = pm, .into = {&M::humidity}},
      {.names = {{"air_pressure", kInput}}, .unit = "hPa", .need = kOptional, .when = "Penman-Monteith",
       .counts = pm, .into = {&M::airPressure}},
      {.names = {{"landuse0", kSetUp}}, .unit = "code", .need = kOptional, .phase = Phase::kSetUp,
       .when = "Penman-Monteith", .counts = pm},
      {.names = {{"vapor_pressure_14", kInput}}, .unit = "hPa", .need = kOptional, .when = "HAUDE", .counts = haude,
       .into = {&M::vapour}},
      {.names = {{"air_humidity_14", kInput}}, .unit = "relative", .need = kOptional, .when = "HAUDE",
       .counts = haude, .into = {&M::humidity}},
      {.names = {{"HydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0 && m.hruList; },
       .into = {&M::hruGrid}},
      {.names = {{"MasterHydrologicResponseUnits", kSetUp}}, .unit = "code", .phase = Phase::kSetUp,
       .when = "with response units", .counts = [](const M& m) { return m.hruMode != 0 && m.hruList; },
       .into = {&M::masterHruGrid}},
      // The evaporation of a lake cell draws on the pond.
      {.use = Use::kWritesInPlace, .names = {{"ponding_storage", kSoil}, {"ponding_storage_top", kSetUp}},
       .unit = "mm",
       .phase = Phase::kPreviousStep, .when = "with lakes", .counts = [](const M& m) { return m.lakeCodes != nullptr; },
       .into = {.stage = kLakeStage, .grid = &M::ponding}},
      // The TOPMODEL program has them looked up; its real evapotranspiration draws on the storage the soil
      // model left in the step.
      {.use = Use::kWritesInPlace, .names = {{"soil_storage", kSetUp}}, .unit = "mm",
       .call = "RealEvapotranspiration",
       .when = "the TOPMODEL program", .counts = [](const M& m) { return m.soilStorageTaken; },
       .into = {.stage = kSoilStorageStage, .grid = &M::soilStorage}},
      {.names = {{"available_soil_moisture", kSetUp}}, .unit = "mm", .call = "RealEvapotranspiration",
       .when = "the TOPMODEL program", .counts = [](const M& m) { return m.soilStorageTaken; },
       .into = {.view = &M::availableMoisture, .stage = kSoilStorageStage}},
      // Handed by the application.
      {.names = {{"radiation_correction", kRadiation}}, .unit = "factor, 0..5", .shape = Shape::kArray, .need = kOptional,
       .setBy = SetBy<M, &M::SetRadiationCorrectionGrid>()},
      // The snow evaporation takes from it.
      {.use = Use::kWritesInPlace, .names = {{"snowstorage_solid", kSnow}}, .unit = "mm", .shape = Shape::kArray,
       .need = kOptional,
       .phase = Phase::kPreviousStep, .call = "SnowEvaporation", .setBy = SetBy<M, &M::SetSnowStorageGrid>()},
      // The snow evaporation takes its share from the potentials of the layers and the soil.
      {.use = Use::kProvides, .names = {{"pot_transpiration<n>"}}, .unit = "mm", .range = Range::kLayersFrom0,
       .call = "SnowEvaporation"},
      // The real grids: in the Richards programs the soil model writes each sub-step's amounts into them
      // (its RunTimeStep) and they hold the step's sums from SumRealEvapotranspiration on; in the TOPMODEL
      // program RealEvapotranspiration writes them.
      {.use = Use::kProvides, .names = {{"real_transpiration<n>"}}, .unit = "mm", .range = Range::kLayersFrom0,
       .phase = Phase::kLaterCall, .call = "SumRealEvapotranspiration or RealEvapotranspiration"},
      {.use = Use::kProvides, .names = {{"potential_InterceptionEvap<n>"}}, .unit = "mm",
       .range = Range::kLayersFrom0},
      {.use = Use::kProvides, .names = {{"potential_evaporation"}}, .unit = "mm", .call = "SnowEvaporation"},
      {.use = Use::kProvides, .names = {{"real_evaporation"}}, .unit = "mm", .phase = Phase::kLaterCall,
       .call = "SumRealEvapotranspiration or RealEvapotranspiration"},
      {.use = Use::kProvides, .names = {{"snow_evaporation"}}, .unit = "mm", .call = "SnowEvaporation"},
      {.use = Use::kProvides, .names = {{"AspectCorrectedGlobalRadiation"}}, .unit = "Wh/m2"},
      {.use = Use::kProvides, .names = {{"cloudiness"}}, .unit = "0..1"},
      {.use = Use::kProvides, .names = {{"SSDTemp"}}, .unit = "relative"},
  };
  TARNWELL_CHECK_WRITES(kTable);
  return kTable;
}

// Answers from the same rows and conditions that the look-up uses, so what is declared follows the
// method, the number of layers and the lakes of this run.
takengrids::Exchange verdunstungsmodellklasse::DeclaredExchange(bool everyRow) const {
  return takengrids::ExchangeOf(*this, ExchangeTable(), layerCount, everyRow);
}

// Keeps the pointer without taking ownership: DeleteModule does not free it. The snow evaporation
// lowers the values in the caller's grid.
void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
  if (moduleSwitch) snowStorageGrid = grid;
}

void verdunstungsmodellklasse::FindSoilStorageGrids() {
  if (moduleSwitch == 0) return;
  // Set before the look-up, because the two rows of this stage count only when the flag is true;
  // the other way round nothing would be found.
  soilStorageTaken = true;
  takengrids::LookUp(*this, ExchangeTable(), kSoilStorageStage);
}

void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
  if (moduleSwitch == 0) return;
  // An index of 0 means there is no lake grid to work with; the model then runs without lakes and
  // lakeCodes is not set.
  const int lakeIndex = OpenLakeSection(section, lakeSwitch, ".\n");
  if (lakeIndex == 0) return;
  std::string rest;
  // The three values are read by position, in the order of the lake section.
  ReadValue(controlFile, "%d", &lakeMethod, "initialization method for ", rest);
  ReadValue(controlFile, "%lf", &openWaterAlbedo, "Albedo_OpenWater for ", rest);
  ReadValue(controlFile, "%lf", &openWaterRoughness, "z0_OpenWater for ", rest);
  // Must be set before the look-up of the lake stage, whose row for the pond counts only when
  // lakeCodes is not null.
  lakeCodes = takengrids::TakenView(*this, lakeIndex);
  int pond = FindGrid("ponding_storage", false);
  // Same two names in the same order as in the exchange table, so this test and the look-up below
  // settle on the same grid.
  if (pond == 0) pond = FindGrid("ponding_storage_top", false);
  if (pond == 0) {
    // The lake section is still open here, so the file is closed before the error leaves the
    // method; the check of the lake method does the same.
    controlFile.close();
    *diag << "FATAL: error in " << section << " for " << name
          << ":\nLAKE-grid was found, but no POND-Grid. For using lakes,"
          << "\nboth grids as well as the MAXPOND grid must be present." << "[end-entry]";
    throw kPondingGridMissing;
  }
  takengrids::LookUp(*this, ExchangeTable(), kLakeStage);
  // Both numbers are accepted here without any change to grids in this method.
  if (lakeMethod != 1 && lakeMethod != 2) {
    controlFile.close();
    *diag << "FATAL: Error in initialization method for " << section << ".\n"
          << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
          << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
          << "[end-entry]";
    throw kLakeMethodInvalid;
  }
  CloseAfterInitializationMethod(section);
}

// ---------------------------------------------------------------- tracers, flush, teardown

void verdunstungsmodellklasse::InitTracers(int& error, int count, tracerentry* definitions,
                                           stattableentry* statTable, int statTableCount) {
  // Evapotranspiration adds nothing to the tracer set-up of the base class.
  teilmodellklasse::InitTracers(error, count, definitions, statTable, statTableCount);
}

void verdunstungsmodellklasse::ClearTracers() { teilmodellklasse::ClearTracers(); }

// Passes on to the cell functions, so the formula exists once; x1 is again the smaller root.
int verdunstungsmodellklasse::SolveQuadratic(double& x1, double& x2, double p, double q) {
  return etcell::SolveQuadratic(x1, x2, p, q);
}

double verdunstungsmodellklasse::SaturationVapourPressure(double t) { return etcell::SaturationVapourPressure(t); }

void verdunstungsmodellklasse::FlushStatistics() {
  if (moduleSwitch == 0) return;
  const auto flush = [](OwnGrid& g) {
    // A statistic may have no table, in which case there is nothing to write.
    if (g.statistic.table) g.statistic.table->WriteBuffer();
  };
  // The size of one family serves for all three, since ReadSection gives them the same length.
  for (std::size_t k = 0; k < layers[kPotTranspiration].size(); ++k) {
    flush(layers[kPotTranspiration][k]);
    flush(layers[kPotInterception][k]);
    flush(layers[kRealTranspiration][k]);
  }
  // SSDTemp is missing from the list because MakeGrids opens no statistic for it.
  for (Single s : {kCorrectedRadiation, kCloudiness, kRealEvaporation, kPotentialEvaporation, kSnowEvaporation})
    flush(single[s]);
}

void verdunstungsmodellklasse::DeleteModule() {
  if (moduleSwitch != 0) {
    // Comes first, while the grids still exist and are registered.
    WriteStorageContent();
    // The order matters: the statistic is closed and the registered entry released before the
    // memory goes, so that neither is left pointing at a freed grid. The index is reset to 0 so
    // the entry cannot be released twice.
    const auto release = [this](OwnGrid& g) {
      g.statistic.Close();
      if (g.index > 0) ReleaseGrid(g.index);
      g.index = 0;
      free_matrix(g.grid);
    };
    for (auto& family : layers)
      for (OwnGrid& g : family) release(g);
    for (OwnGrid& g : single) release(g);
    // These lists hold views of other models' grids, so they are emptied and nothing is freed; the
    // same goes for the pointers in multilayer.
    for (auto* v : {&landuse, &lai, &cover, &canopyResistance, &interceptionResistance, &roughness}) v->clear();
    multilayer.clear();
    cosZenith.clear();
    // Unlike the views above, these matrices belong to the model and must be freed one by one
    // before the list drops them.
    for (Matrix& m : realSums) free_matrix(m);
    realSums.clear();
  }
  // Runs for a switched-off module too, and last, after the model's own grids have been released.
  modelobject::DeleteModule();
}
