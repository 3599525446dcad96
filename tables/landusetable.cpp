// Reader of [landuse_table]: block entries (method VariableDayCount or one of
// the dynamic phenology methods) and old one-line entries.
#include <array>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"
#include "tables/blockparse.h"
#include "tables/landuse.h"

namespace {

using blockparse::KeyBlock;
using blockparse::ListStatus;

// Sole element of SoilTillage when no tillage day is given, so the pointer handed out by
// GetSoilTillageDates has one readable element even at count 0.
constexpr int kNoSoilTillage = -9999;
constexpr double kDefaultOffset1 = -3.4, kDefaultOffset2 = 12;
// The fourth element stays 0: Triple overwrites elements 0 to 2, and the accessors read no more
// than those three.
constexpr std::array<double, 4> kDefaultRoughCoeff{0.0198, 0.712, 0.142, 0};

// Block methods in the order the first line of an entry is tested.
constexpr std::array<std::pair<const char*, int>, 5> kBlockMethods{{
    {"VariableDayCount", landuseentry::kVariableDayCount},
    {"DynamicPhenology_1", landuseentry::kDynamicPhenology1},
    {"DynamicPhenology_2", landuseentry::kDynamicPhenology2},
    {"DynamicPhenology_3", landuseentry::kDynamicPhenology3},
    {"DynamicPhenology_4", landuseentry::kDynamicPhenology4},
}};

// The method name of a block entry's first line, or null for an old one-line entry.
const char* BlockMethodOfLine(const std::string& line) {
  // The opening brace has to stand on the entry's first line, because nothing beyond that line has
  // been read when this decision is made. A line with a brace but none of the known method names
  // also gives null and goes to the one-line reader.
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return nullptr;
  for (const auto& [methodName, method] : kBlockMethods)
    if (line.find(methodName) != std::string::npos) return methodName;
  return nullptr;
}

// Why the list text does not hold exactly count numbers (due says which
// are due, for the log), or empty when it does; values receives the numbers read.
std::string ListShortfall(std::string_view text, std::size_t count, const std::string& due,
                          std::vector<double>& values) {
  // A readable list of the wrong length fails just like a malformed one. With two values due, "0,2
  // 0,3" is read as the four numbers 0, 2, 0 and 3, so the count is wrong and the text below adds
  // the hint about commas.
  const ListStatus status = blockparse::ParseRealList(text, values);
  if (status == ListStatus::Ok && values.size() == count) return {};
  std::ostringstream why;
  // For a blank text both positions are npos, and substr(npos) would throw out_of_range; the
  // conditional below quotes an empty text instead.
  const std::size_t from = text.find_first_not_of(" \t\r\n"), to = text.find_last_not_of(" \t\r\n");
  const std::string given(from == std::string_view::npos ? std::string_view() : text.substr(from, to - from + 1));
  why << "\"" << given << "\" ";
  if (status == ListStatus::Malformed)
    why << "holds a piece that is no number";
  else
    why << "holds " << values.size() << " numbers: " << due;
  // A comma separates two values: "1,5" is 1 and 5, not one and a half.
  if (given.find(',') != std::string::npos)
    why << " (values are separated by blanks or commas, and the decimal mark is a point)";
  return why.str();
}

// Thrown inside the block parse; the caller logs the entry that rejects the block.
struct BlockRejected {};

// Reads the keys of one block into an entry; every failure throws BlockRejected
// after logging its own message, if it has one.
class BlockReader {
 public:
  // Keeps references to the block and the entry, so both must outlive the reader. The methods are
  // const although they write, because they change the entry's fields and not the reader.
  BlockReader(diagstream* diag_, const KeyBlock& block_, landuseentry& entry_)
      : diag(diag_), block(block_), entry(entry_) {}

  std::optional<std::string_view> Find(const char* key) const { return block.Find(key); }

  // A missing key and an unreadable number end the same way here: no message of its own, just the
  // caller's rejection entry with the block text.
  void Real(const char* key, double& field) const {
    const auto text = Find(key);
    if (!text || !blockparse::ParseReal(*text, field)) throw BlockRejected{};
  }
  void Int(const char* key, int& field) const {
    const auto text = Find(key);
    if (!text || !blockparse::ParseInt(*text, field)) throw BlockRejected{};
  }
  // Optional keys: absent keeps the default; present but unreadable rejects.
  void Real(const char* key, double& field, double absent) const {
    // The call with two arguments picks the required form above, so a key that is present but
    // unreadable rejects the block and does not fall back to the default.
    if (Find(key)) return Real(key, field);
    field = absent;
  }
  void Int(const char* key, int& field, int absent) const {
    if (Find(key)) return Int(key, field);
    field = absent;
  }
  // Keys whose absence has its own message.
  void NamedReal(const char* key, double& field) const {
    // NotFound does not return, so Real runs just for a key that is present. An unreadable value
    // therefore gives the general rejection message and not "not found".
    if (!Find(key)) NotFound(key);
    Real(key, field);
  }
  void NamedInt(const char* key, int& field) const {
    if (!Find(key)) NotFound(key);
    Int(key, field);
  }
  void OffsetOrDefault(const char* key, double& field, double fallback) const {
    if (Find(key)) return Real(key, field);
    *diag << "INFO: parameter \"" << key << "\" not found for land use " << entry.code << "; Using default of "
          << fallback << "[end-entry]";
    field = fallback;
  }
  // Needs JulDaysCount, so ReadJulDays must have run before. An empty reason means that the key is
  // missing or the count is below 1; the block is then rejected without a message about the list
  // itself.
  void FixPoints(const char* key, std::vector<double>& field) const {
    std::string why;
    if (entry.ReadFixPointValues(block.Text(), key, field, entry.JulDaysCount, &why)) return;
    if (!why.empty()) Unreadable(key, why);
    throw BlockRejected{};
  }
  // An absent key gives a constant course over the year: with 4 JulDays and a default of 20, the
  // field becomes five elements of 20, element 0 included.
  void FixPoints(const char* key, std::vector<double>& field, double absent) const {
    if (Find(key)) return FixPoints(key, field);
    field.assign(static_cast<std::size_t>(entry.JulDaysCount) + 1, absent);
  }
  // The defaults go in first, so an absent key needs no further step. A list that is present must
  // hold exactly three numbers; Unreadable throws otherwise, which keeps the copy loop within the
  // values read.
  void Triple(const char* key, std::array<double, 4>& field) const {
    field = kDefaultRoughCoeff;
    const auto text = Find(key);
    if (!text) return;
    std::vector<double> values;
    const std::string why = ListShortfall(*text, 3, "3 are due", values);
    if (!why.empty()) Unreadable(key, why);
    for (std::size_t i = 0; i < 3; ++i) field[i] = values[i];
  }

  // The FATAL entry of a list that cannot be read completely; the caller's
  // rejection entry follows.
  [[noreturn]] void Unreadable(const char* key, const std::string& why) const {
    *diag << "FATAL: landuse table code " << entry.code << " (" << entry.name << "): the values of \"" << key
          << "\" could not be read completely: " << why << "[end-entry]";
    throw BlockRejected{};
  }

  // Logs which key is missing, then throws; the handler in ParseLanduseBlock adds the entry with
  // the block text. A missing key reported here thus leaves two FATAL entries in the log.
  [[noreturn]] void NotFound(const char* key) const {
    *diag << "FATAL: parameter \"" << key << "\" not found for land use " << entry.code << "[end-entry]";
    throw BlockRejected{};
  }

 private:
  diagstream* diag;
  const KeyBlock& block;
  landuseentry& entry;
};

// The useInternalParameters text from its first "0" or "1" and its bit mask.
bool ParseParameterMask(std::string_view value, std::string& text, int& mask) {
  // Characters before the first 0 or 1 are skipped, and a text with neither digit is refused
  // before text or mask is touched.
  const std::size_t first = value.find_first_of("01");
  if (first == std::string_view::npos) return false;
  text.assign(value.substr(first));
  mask = 0;
  // The leftmost digit is the highest bit: "01100000" gives 64 + 32 = 96, that is kBitRootDepth
  // and kBitVCF. A shorter text leaves the remaining bits 0, so "1" gives 128, and characters
  // after the eighth do not count.
  for (std::size_t i = 0; i < 8 && i < text.size(); ++i)
    if (text[i] == '1') mask += 128 >> i;
  return true;
}

// Days of year of a list key: false when the list cannot be read completely.
bool ParseDayList(std::string_view value, std::vector<int>& days) {
  return blockparse::ParseIntList(value, days) == ListStatus::Ok;
}

// days[1..n] and days[0] = days[n] - 366.
std::vector<int> WithPreviousYear(const std::vector<int>& days) {
  // Puts the last fix point of the previous year in front, so a day before the first fix point has
  // a neighbour on its left: 15, 120, 300 becomes -66, 15, 120, 300. The list must not be empty,
  // since back() needs an element.
  std::vector<int> out(1, days.back() - 366);
  out.insert(out.end(), days.begin(), days.end());
  return out;
}

// Fields that only the block form sets: an old one-line entry takes the
// block form's defaults for them.
void SetBlockOnlyDefaults(landuseentry& e) {
  // JulDaysCount must be set before this call, because it sizes the fix-point lists. The values
  // repeat the defaults that ParseLanduseBlock passes for absent keys, so a change in one place
  // has to be made in the other too.
  const std::size_t size = static_cast<std::size_t>(e.JulDaysCount) + 1;
  e.SoilTillageCount = 0;
  e.SoilTillage.assign(1, kNoSoilTillage);
  e.SR_cultivation = 3;
  e.SR_CropDistX = e.SR_CropDistY = 0.3;
  e.SR_K_ST = 10;
  e.SR_C_WR = 1.5;
  e.SR_rough_coeff1 = e.SR_rough_coeff2 = kDefaultRoughCoeff;
  e.SR_StemDiameter.assign(size, 0.01);
  e.SR_ResidCovrg.assign(size, 0.01);
  e.n_factor.assign(size, landuseentry::kNFactorNotGiven);
  e.nf_freezing = e.nf_thawing = landuseentry::kNFactorNotGiven;
}

}  // namespace

// ---------------------------------------------------------------- key readers

bool landuseentry::ReadFixPointValues(const std::string& blockText, const std::string& key,
                                      std::vector<double>& target, int count, std::string* why) {
  const KeyBlock block(blockText);
  const auto text = block.Find(key);
  // Returns without a reason, which is how BlockReader::FixPoints tells a missing key from a list
  // that is present but wrong.
  if (count < 1 || !text) return false;
  std::vector<double> values;
  const std::string due = "one for each of the " + std::to_string(count) + " JulDays is due";
  const std::string shortfall = ListShortfall(*text, static_cast<std::size_t>(count), due, values);
  if (!shortfall.empty()) {
    if (why) *why = shortfall;
    return false;
  }
  // The target is replaced just after the list has proved complete; on failure it keeps its former
  // content.
  target.assign(static_cast<std::size_t>(count) + 1, 0);
  for (int i = 1; i <= count; ++i) target[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i - 1)];
  // Element 0 belongs to JulDays[0], the last fix point moved back by 366 days, so it must carry
  // the last value. The list 0.2, 0.3, 0.4 is stored as 0.4, 0.2, 0.3, 0.4.
  target[0] = target[static_cast<std::size_t>(count)];
  return true;
}

// Sets the count that the fix-point lists of a block are checked against, so it has to run before
// them. On failure the count and both day lists stay as they were.
bool landuseentry::ReadJulDays(diagstream*, const std::string& blockText) {
  const KeyBlock block(blockText);
  const auto text = block.Find("JulDays");
  std::vector<int> days;
  if (!text || !ParseDayList(*text, days)) return false;
  JulDaysCount = static_cast<int>(days.size());
  JulDays = WithPreviousYear(days);
  ShiftedJulDays = JulDays;
  return true;
}

// Unlike JulDays, this key may be missing: the day list then stays empty, the count becomes 0 and
// the result is true. A malformed list returns false and changes no field.
bool landuseentry::ReadSoilTillage(diagstream*, const std::string& blockText) {
  const KeyBlock block(blockText);
  const auto text = block.Find("SoilTillage");
  std::vector<int> days;
  if (text && blockparse::ParseIntList(*text, days) == ListStatus::Malformed) return false;
  SoilTillageCount = static_cast<int>(days.size());
  SoilTillage = days.empty() ? std::vector<int>(1, kNoSoilTillage) : WithPreviousYear(days);
  return true;
}

// ---------------------------------------------------------------- block entry

void landuseentry::ParseLanduseBlock(diagstream* diag, const std::string& blockText, const std::string& methodName) {
  // The name is compared in full here, while BlockMethodOfLine searches for it within the line.
  // The value 0 stands for "not found", which works because the method constants start at 1.
  int newMethod = 0;
  for (const auto& [known, m] : kBlockMethods)
    if (methodName == known) newMethod = m;
  if (newMethod == 0) {
    *diag << "FATAL: landuse table method unknown " << methodName << "[end-entry]";
    throw kTableEntryRejected;
  }
  // From here on values go straight into this entry, so a block that is rejected halfway leaves it
  // partly filled. The exception thrown at the end keeps the caller from going on with it.
  method = newMethod;
  UseDP1Rule = false;
  DefaultPhenoStart = -1;

  const KeyBlock block(blockText);
  // Code and name are taken before the first key is read, so that the messages below name the
  // entry by its own code and not by the running number it was created with.
  if (block.HeadValid()) {
    code = block.Code();
    name = block.Name();
  }
  try {
    // Tested inside the try block so that a bad head gets the same log entry, with the block text,
    // as a value that cannot be read.
    if (!block.HeadValid()) throw BlockRejected{};
    const BlockReader read(diag, block, *this);
    read.Real("RootDist", RootDist);
    read.Real("TReduWet", TReduWet);
    if (const auto text = read.Find("useInternalParameters"))
      if (!ParseParameterMask(*text, useInternalParameters, useInternalParametersMask)) throw BlockRejected{};
    read.Real("LimitReduWet", LimitReduWet, 0);
    read.Real("HReduDry", HReduDry);
    read.Int("StartVegetationPeriodForBalance", StartVegetationPeriodForBalance, 0);
    read.Int("StopVegetationPeriodForBalance", StopVegetationPeriodForBalance, 0);
    // The default of -1 means "not given": ReadLanduseTable takes the table-wide balance days from
    // values above 0.
    read.Int("JDVegetationResetForBalance", JDVegetationResetForBalance, -1);
    read.Int("JDVegetationWriteForBalance", JDVegetationWriteForBalance, -1);
    read.Real("IntercepCap", IntercepCap, -1);
    read.Real("StressFactorDynPhen", StressFactorDynPhen, 0);
    // Must come before the method checks and the FixPoints calls, which index JulDays or compare
    // their lengths with JulDaysCount.
    if (!ReadJulDays(diag, blockText)) throw BlockRejected{};
    const int n = JulDaysCount;
    // This method needs fix points that span the whole year, from day 1 to day 366. JulDays[0] is
    // then 366 - 366 = 0, directly before the first day.
    if (method == kDynamicPhenology3) {
      if (JulDays[1] != 1) {
        *diag << "FATAL: Error in Landuse Table (Code: " << code
              << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " << JulDays[1]
              << "[end-entry]";
        throw BlockRejected{};
      }
      if (JulDays[static_cast<std::size_t>(n)] != 366) {
        *diag << "FATAL: Error in Landuse Table (Code: " << code
              << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
              << JulDays[static_cast<std::size_t>(n)] << "[end-entry]";
        throw BlockRejected{};
      }
    }

    // The same three methods as in IsDynamicStartMethod, which DescendingJulDays relies on; the
    // two conditions have to change together.
    const bool dynamicStart = method == kDynamicPhenology1 || method == kDynamicPhenology2 ||
                              method == kDynamicPhenology4;
    if (dynamicStart) {
      // A negative day marks the fix point that the phenology sets per cell.
      DefaultPhenoStart = DynFixPoint = -1;
      // The first negative day wins, and the last fix point is not examined. With the days 1, -1,
      // 45, 300, 366 DynFixPoint becomes 2; without a negative day it stays -1.
      for (int i = 1; i < n; ++i) {
        if (JulDays[static_cast<std::size_t>(i)] < 0) {
          DynFixPoint = i;
          break;
        }
      }
      read.NamedReal("F*", FStar);
    }
    // The four dynamic methods all require these keys, whatever further keys their own method adds
    // below.
    if (method != kVariableDayCount) {
      read.NamedInt("DP1_t1_dorm", DP1_t1_dorm);
      read.NamedReal("DP1_T_Bf", DP1_T_Bf);
      read.NamedInt("JDReset_TStart", JDReset_TStart);
      read.NamedInt("maxStartJDforDP1", maxStartJDforDP1);
    }
    if (method == kDynamicPhenology2) {
      read.NamedInt("DP2_t0_dorm", DP2_t0_dorm);
      read.NamedInt("DP2_t1_dorm", DP2_t1_dorm);
      read.NamedReal("DP2_T_Bf", DP2_T_Bf);
      read.NamedReal("DP2_T_Bc", DP2_T_Bc);
      read.NamedReal("DP2_Par_a", DP2_Par_a);
      read.NamedReal("DP2_Par_b", DP2_Par_b);
      read.OffsetOrDefault("DP2_Offset_1", DP2_Offset_1, kDefaultOffset1);
      read.OffsetOrDefault("DP2_Offset_2", DP2_Offset_2, kDefaultOffset2);
    }
    if (method == kDynamicPhenology4) {
      read.NamedInt("DP4_t0_dorm", DP4_t0_dorm);
      read.NamedInt("DP4_t1_dorm", DP4_t1_dorm);
      read.NamedReal("DP4_T0", DP4_T0);
      read.NamedReal("DP4_T1", DP4_T1);
      read.NamedReal("DP4_Par_a", DP4_Par_a);
      read.NamedReal("DP4_Par_b", DP4_Par_b);
      read.NamedReal("DP4_T_xylstop", DP4_T_xylstop);
      read.NamedInt("DP4_t_xs1", DP4_t_xs1);
      read.NamedInt("DP4_SPSLF", DP4_SPSLF);
    }
    // Other methods leave this list as it is, and GetForcingThreshold answers -1 for them without
    // indexing it.
    if (method == kDynamicPhenology3) read.FixPoints("ForcingThreshold", ForcingThreshold);

    // These seven lists are required, each with one number per JulDay. Reading stops at the first
    // bad one, so the log names one faulty list per run, even if several are wrong.
    read.FixPoints("Albedo", Albedo);
    read.FixPoints("rsc", rsc);
    read.FixPoints("LAI", LAI);
    read.FixPoints("Z0", Z0);
    read.FixPoints("VCF", VCF);
    read.FixPoints("RootDepth", RootDepth);
    read.FixPoints("AltDep", AltDep);
    // The two resistances are optional and constant over the year when absent. The one-line form
    // uses the same 20 for interception.
    read.FixPoints("rs_interception", rs_interception, 20);
    read.FixPoints("rs_evaporation", rs_evaporation, 200);
    if (!ReadSoilTillage(diag, blockText)) throw BlockRejected{};
    // The order of the tests matters: "nonconserving" contains "conserving", so the longer word
    // has to be tried first or it would be stored as 1 instead of 2. An absent key counts as
    // "other".
    if (const auto text = read.Find("SR_cultivation")) {
      if (text->find("other") != std::string_view::npos) {
        SR_cultivation = 3;
      } else if (text->find("nonconserving") != std::string_view::npos) {
        SR_cultivation = 2;
      } else if (text->find("conserving") != std::string_view::npos) {
        SR_cultivation = 1;
      } else {
        *diag << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << code << "[end-entry]";
        throw BlockRejected{};
      }
    } else {
      SR_cultivation = 3;
    }
    read.Real("SR_CropDistX", SR_CropDistX, 0.3);
    read.Real("SR_CropDistY", SR_CropDistY, 0.3);
    read.Real("SR_K_ST", SR_K_ST, 10);
    read.Real("SR_C_WR", SR_C_WR, 1.5);
    read.Triple("SR_rough_coeff1", SR_rough_coeff1);
    read.Triple("SR_rough_coeff2", SR_rough_coeff2);
    read.FixPoints("SR_StemDiameter", SR_StemDiameter, 0.01);
    read.FixPoints("SR_ResidCovrg", SR_ResidCovrg, 0.01);
    // The marker fills the whole list when the key is absent, so look-ups can tell "not given"
    // from a real factor.
    read.FixPoints("n-factor", n_factor, kNFactorNotGiven);
    read.Real("nf_freezing", nf_freezing, kNFactorNotGiven);
    read.Real("nf_thawing", nf_thawing, kNFactorNotGiven);
  } catch (const BlockRejected&) {
    // Logs the block from its brace on, or the whole text when there is no such part, and then
    // turns the internal BlockRejected into the error code that callers see.
    const std::string_view fromBrace = block.FromBrace();
    *diag << "FATAL: landuse table code " << code << ": some values could not be read\n"
          << std::string(fromBrace.empty() ? std::string_view(blockText) : fromBrace) << "[end-entry]";
    throw kTableEntryRejected;
  }
}

// ---------------------------------------------------------------- old one-line entry

void landuseentry::ParseOldLanduseLine(diagstream* diag, const std::string& line, int modelMode) {
  // The line holds code, name, albedo, 12 monthly values, 4 days and 4 groups of 4 values, 35
  // tokens in all, or 37 in model mode 2. The name is a single token, so a blank inside it would
  // shift all that follows. Tokens after the last one due are not looked at.
  std::vector<std::string> tokens;
  SplitString(line, " \t\r\n", tokens);
  std::size_t next = 2;
  double value = 0;
  // Every token after the name must be a whole number.
  const auto number = [&](double& v) {
    std::vector<double> one;
    // The position moves on just after a successful read, so running out of tokens and an
    // unreadable token both end in the same rejection.
    if (next >= tokens.size() || blockparse::ParseRealList(tokens[next], one) != ListStatus::Ok) return false;
    v = one[0];
    ++next;
    return true;
  };
  const auto reject = [&]() {
    *diag << "FATAL: landuse table code " << code << ": some values could not be read\n" << line << "[end-entry]";
    throw kTableEntryRejected;
  };
  std::vector<int> codeToken;
  // Until this succeeds, code is still the running number from the constructor, and that is what
  // the rejection message shows.
  if (tokens.size() < 2 || blockparse::ParseIntList(tokens[0], codeToken) != ListStatus::Ok) reject();
  code = codeToken[0];
  name = tokens[1];
  method = kMonthly;
  // Fixed for this form. The lists over fix points have 5 elements, while the monthly lists below
  // have 14.
  JulDaysCount = 4;

  double albedo = 0;
  if (!number(albedo)) reject();
  // One albedo holds for the whole year, stored at all fix points so that the list has the same
  // shape as in a block entry.
  Albedo.assign(5, albedo);
  std::vector<double> monthly(14, 0);
  for (std::size_t m = 1; m <= 12; ++m)
    if (!number(monthly[m])) reject();
  // December is repeated before January and January after December, so months 1 and 12 have
  // neighbours on both sides. With 80 for January and 60 for December, element 0 is 60 and element
  // 13 is 80.
  monthly[0] = monthly[12];
  monthly[13] = monthly[1];
  // The line gives a single set of monthly resistances, which serves both the canopy and the soil
  // evaporation.
  rsc = monthly;
  rs_evaporation = monthly;
  rs_interception.assign(14, 20);

  std::vector<int> days(4);
  for (int& d : days) {
    std::vector<int> one;
    if (next >= tokens.size() || blockparse::ParseIntList(tokens[next], one) != ListStatus::Ok) reject();
    d = one[0];
    ++next;
  }
  JulDays = WithPreviousYear(days);
  ShiftedJulDays = JulDays;
  // The order of the pointers is the order of the groups in the line; swapping two of them would
  // read the numbers into the wrong fields without an error.
  for (std::vector<double>* field : {&LAI, &Z0, &VCF, &RootDepth}) {
    field->assign(5, 0);
    for (std::size_t i = 1; i <= 4; ++i)
      if (!number((*field)[i])) reject();
    (*field)[0] = (*field)[4];
  }
  // In other modes the two values are neither required nor read, and both fields keep what they
  // had, which is 0 for a new entry.
  if (modelMode == 2) {
    if (!number(value)) reject();
    RootDist = value;
    if (!number(value)) reject();
    HReduDry = value;
  }
  LimitReduWet = 0;
  TReduWet = 0.95;
  // Five elements for the four fix points, element 0 again equal to element 4.
  AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
  // Comes after JulDaysCount is set, since the helper sizes its lists by it.
  SetBlockOnlyDefaults(*this);
}

// ---------------------------------------------------------------- value domains

namespace {

// The first value of values[1..] outside low..high, described as the key, the
// value and its place; empty when there is none.
std::string OutsideRange(const char* key, const std::vector<double>& values, double low, double high,
                         const char* why) {
  // Starts at 1 because element 0 is a copy of the last or December value and would be reported
  // under a place that the table does not have. The test is written so that a NaN also counts as
  // outside, since its comparisons are false.
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double v = values[i];
    if (v >= low && v <= high) continue;
    std::ostringstream text;
    text << key << " " << v << " (value " << i << ") " << why;
    return text.str();
  }
  return {};
}

// As an upper bound it lets through values of any size, so just the lower bound is tested.
constexpr double kNoBound = std::numeric_limits<double>::infinity();

}  // namespace

// The order of the table decides which problem is reported when there are several; the order of
// the days is checked last. Any result that is not empty makes ReadLanduseTable end with an error.
std::string landuseentry::UnsoundValue() const {
  const struct {
    const char* key;
    const std::vector<double>& values;
    double low, high;
    const char* why;
  } domains[] = {{"Albedo", Albedo, 0, 1, "lies outside 0 to 1"},
                 {"VCF", VCF, 0, 1, "lies outside 0 to 1"},
                 {"LAI", LAI, 0, kNoBound, "is negative"},
                 {"RootDepth", RootDepth, 0, kNoBound, "is negative"}};
  for (const auto& d : domains)
    if (std::string why = OutsideRange(d.key, d.values, d.low, d.high, d.why); !why.empty()) return why;
  return DescendingJulDays();
}

// Describes the values but leaves the entry unchanged. Each key gives at most one note, for its
// first such value.
std::vector<std::string> landuseentry::LimitedValues() const {
  // The vegetation grids limit both: a roughness length at or below 0 becomes
  // 0.01 (it enters the aerodynamic resistance as ln(z/Z0)), and the
  // evapotranspiration takes a canopy resistance below 0 as 0.
  std::vector<std::string> notes;
  // The range test includes its bounds, so the smallest positive double as lower bound turns it
  // into "above 0": a Z0 of exactly 0 is reported.
  if (std::string z0 = OutsideRange("Z0", Z0, std::numeric_limits<double>::denorm_min(), kNoBound, "is not above 0");
      !z0.empty())
    notes.push_back(z0 + ": the roughness length is taken as 0.01 m");
  if (std::string r = OutsideRange("rsc", rsc, 0, kNoBound, "is negative"); !r.empty())
    notes.push_back(r + ": the canopy resistance is taken as 0");
  return notes;
}

std::string landuseentry::DescendingJulDays() const {
  // A negative day marks a fix point whose day is not known yet (the dynamic
  // fix point of methods 3, 4 and 6, set per cell), and the day after the
  // dynamic one counts from it: neither is a day of the year.
  const int dynamic = IsDynamicStartMethod() ? DynFixPoint : -1;
  // For a dynamic method with the days 1, -1, 45, 300, 366 the fix point 2 is negative and the fix
  // point 3 counts from it. The pairs 1-2, 2-3 and 3-4 are therefore skipped, and 300 against 366
  // is the first one compared.
  const auto relative = [&](int i) { return JulDays[Index(i)] < 0 || (dynamic > 0 && i == dynamic + 1); };
  // Starts at 2 because element 0 lies in the previous year. Equal neighbouring days pass;
  // InterpolateLinear returns the first value for them instead of dividing by 0.
  for (int i = 2; i <= JulDaysCount && static_cast<std::size_t>(i) < JulDays.size(); ++i) {
    if (relative(i - 1) || relative(i)) continue;
    const int before = JulDays[Index(i - 1)], day = JulDays[Index(i)];
    if (day >= before) continue;
    std::ostringstream why;
    why << "JulDays " << day << " (value " << i << ") lies before " << before << " (value " << i - 1
        << "): the fix-point days must not go back within the year";
    return why.str();
  }
  return {};
}

// ---------------------------------------------------------------- section

void defaultini::ReadLanduseTable(int modelMode) {
  FindSection("[landuse_table]", true);
  std::FILE* file = controlFile;
  int count = 0;
  if (!blockparse::ReadCount(file, count)) {
    *diag << "FATAL: [landuse_table]: the number of land-use types could not be read" << "[end-entry]";
    throw kControlFileError;
  }
  // Every entry takes a line at least.
  if (const long lines = ValueLinesInSection(file); count > lines)
    CountError("[landuse_table]",
               "the number of land-use types is more than the " + std::to_string(lines) + " lines that follow it",
               count, kTableEntryRejected);
  // The table grows by the entries read: a count beyond them allocates nothing.
  landuse.clear();
  // Element 0 is no land-use type: its code holds the number of types, and its balance days are
  // set for the whole table at the end. The types follow at 1 to count.
  landuse.emplace_back(count);
  blockparse::ReportingMemory(diag, "[landuse_table]", [&] {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      // The running number serves as code until the entry's own is read, so an early failure can
      // still be located. The reference is taken anew in each pass, because growing the vector may
      // move the entries.
      landuseentry& entry = landuse.emplace_back(i);
      if (!blockparse::ReadLine(file, text)) {
        *diag << "FATAL: landuse table code " << entry.code << ": some values could not be read\n(end of file: "
              << count << " land-use types announced, " << i - 1 << " found)" << "[end-entry]";
        throw kTableEntryRejected;
      }
      if (const char* methodName = BlockMethodOfLine(text)) {
        // A block may run over several lines; text has to hold it up to the closing brace before
        // it can be parsed.
        if (!blockparse::CompleteBlock(file, text)) {
          *diag << "FATAL: landuse table code " << entry.code << ": some values could not be read\n"
                << text << "\n(no \"}\" before the end of file)" << "[end-entry]";
          throw kTableEntryRejected;
        }
        entry.ParseLanduseBlock(diag, text, methodName);
      } else {
        entry.ParseOldLanduseLine(diag, text, modelMode);
      }
      // Checked after either reader, so block and one-line entries obey the same limits, and an
      // entry outside them ends the reading.
      if (const std::string why = entry.UnsoundValue(); !why.empty()) {
        *diag << "FATAL: landuse table code " << entry.code << " (" << entry.name << "): " << why << "[end-entry]";
        throw kTableEntryRejected;
      }
      for (const std::string& note : entry.LimitedValues())
        *diag << "WARNING: landuse table code " << entry.code << " (" << entry.name << "): " << note << "[end-entry]";
    }
  });

  // Table-wide balance days: those of the first entry that gives one.
  int reset = 1, write = 365;
  // Runs backwards so that the lowest index writes last and wins: if entry 2 gives 60 and entry 5
  // gives 90, the result is 60. One-line entries keep the initial values 1 and 0 of these fields,
  // so they count as giving a reset day but no write day. With no value above 0 the days are 1 and
  // 365.
  for (int i = count; i >= 1; --i) {
    const landuseentry& e = landuse[static_cast<std::size_t>(i)];
    if (e.JDVegetationResetForBalance > 0) reset = e.JDVegetationResetForBalance;
    if (e.JDVegetationWriteForBalance > 0) write = e.JDVegetationWriteForBalance;
  }
  landuse[0].JDVegetationResetForBalance = reset;
  landuse[0].JDVegetationWriteForBalance = write;
}
