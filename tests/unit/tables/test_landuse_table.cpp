// Reader of [landuse_table]: block and one-line entries, their defaults and
// their rejections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_landuse_support.h"

namespace test_landuse_table {

using landusetest::Logged;
using landusetest::RunReader;

// Runs the land-use table reader on complete control-file texts. Entry writes one block, Table
// adds the count line and a closing section, and ReadTable returns the thrown code, the log and a
// copy of the table. The tests then compare parsed values, or expect code 29 or 17 and often a log
// message; the last test calls the block parser directly. The shared base is kMandatory: its
// JulDays set four fix points, so its other lists hold four values each, and it ends in a
// semicolon so that more keys can be appended.
constexpr const char* kMandatory =
    "RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 366; Albedo = 0.2 0.2 0.25 0.2; "
    "rsc = 60 50 40 60; LAI = 1 2 4 1; Z0 = 0.1 0.2 0.3 0.1; VCF = 0.5 0.8 0.9 0.5; RootDepth = 0.2 0.3 0.5 0.2; "
    "AltDep = 0 0.01 -0.01 0;";
// F* is left out on purpose: tests that need a readable phenology entry add it themselves, and the
// "F* missing" row relies on its absence here.
const std::string kPhenology = "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;";

// The count line is taken from the number of strings, not of lines, so a block spread over several
// lines must be passed as one string. The empty soil section gives the last entry a following
// section header to stop at.
std::string Table(const std::vector<std::string>& entries) {
  std::string text = "[landuse_table]\n" + std::to_string(entries.size()) + "  # land-use types\n";
  for (const auto& e : entries) text += e + "\n";
  return text + "[soil_table]\n0\n";
}

// The blank before the closing brace matters when keys does not end in a semicolon: the last value
// still stands apart from the brace.
std::string Entry(int code, const std::string& method, const std::string& keys) {
  return std::to_string(code) + " grass { method = " + method + "; " + keys + " }";
}

struct Read {
  landusetest::ReaderRun run;
  std::vector<landuseentry> table;
};

// The first callback runs the reader, the second copies the table out of the set-up object, so the
// checks work on a copy. Mode 2 is the default because most tests use the full set of keys; mode 1
// accepts shorter one-line entries.
Read ReadTable(const std::string& text, const std::string& tag, int mode = 2) {
  Read r;
  r.run = RunReader(text, tag, [&](defaultini& s) { s.ReadLanduseTable(mode); },
                    [&](defaultini& s) { r.table = s.landuse; });
  return r;
}

TEST(LanduseTable, BlockOverSeveralLinesReadsLikeOneLine) {
  const std::string oneLine = Entry(10, "VariableDayCount", kMandatory);
  std::string spread = "10 grass { method = VariableDayCount;\n";
  // The same keys, one per line, in reverse order, partly without blanks.
  std::vector<std::string> keys;
  // Each piece runs from a up to and including its semicolon, hence b - a + 1. The loop ends at
  // the last semicolon, which is also the end of kMandatory, so no key is lost.
  for (std::size_t a = 0, b; (b = std::string(kMandatory).find(';', a)) != std::string::npos; a = b + 1)
    keys.push_back(std::string(kMandatory).substr(a, b - a + 1));
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) spread += "   " + *k + "\n";
  // "RootDist = 1" is 12 characters long; the replacement drops both blanks around the equals
  // sign, so one key is read in the tight form.
  spread.replace(spread.find("RootDist = 1"), 12, "RootDist=1");
  spread += "}";

  // Both spellings go through the same checks, so any dependence on key order, line ends or blanks
  // shows up as a difference in one of the two passes.
  for (const std::string& entry : {oneLine, spread}) {
    const Read r = ReadTable(Table({entry}), "spread");
    ASSERT_EQ(r.run.code, 0) << r.run.log;
    // One entry gives two elements: index 0 is reserved for table-wide values and the types start
    // at index 1. The check is an ASSERT because r.table[1] is used right after it.
    ASSERT_EQ(r.table.size(), 2u);
    const landuseentry& e = r.table[1];
    // In element 0 the code holds the number of types, here 1, and not a land-use code.
    EXPECT_EQ(r.table[0].code, 1);
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.name, "grass");
    EXPECT_EQ(e.method, landuseentry::kVariableDayCount);
    EXPECT_EQ(e.JulDaysCount, 4);
    // Fix points are stored from index 1. Index 0 repeats the last one, moved back by 366 days:
    // 366 - 366 = 0. The value lists have the same shape, so LAI 1 2 4 1 becomes 1, 1, 2, 4, 1
    // with the last value in front.
    EXPECT_EQ(e.JulDays, (std::vector<int>{0, 1, 100, 200, 366}));
    EXPECT_EQ(e.ShiftedJulDays, e.JulDays);
    EXPECT_EQ(e.LAI, (std::vector<double>{1, 1, 2, 4, 1}));
    EXPECT_EQ(e.AltDep, (std::vector<double>{0, 0, 0.01, -0.01, 0}));
    EXPECT_DOUBLE_EQ(e.RootDist, 1);
    EXPECT_DOUBLE_EQ(e.HReduDry, 3.45);
    // Defaults of the keys not given.
    EXPECT_EQ(e.rs_interception, std::vector<double>(5, 20));
    // Defaults are spread over all fix points, so their length is 4 + 1 = 5. The round brackets
    // mean five elements of 200; braces would make a list of the two numbers.
    EXPECT_EQ(e.rs_evaporation, std::vector<double>(5, 200));
    EXPECT_EQ(e.n_factor, std::vector<double>(5, landuseentry::kNFactorNotGiven));
    // 255 is eight set bits: without the key, every internal parameter is in use.
    EXPECT_EQ(e.useInternalParametersMask, 255);
    EXPECT_EQ(e.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 0);
    // -1 marks a reset day that the entry itself does not give; the table-wide days 1 and 365 are
    // kept in element 0 and checked at the end of this loop.
    EXPECT_EQ(e.JDVegetationResetForBalance, -1);
    EXPECT_DOUBLE_EQ(e.IntercepCap, -1);
    EXPECT_EQ(e.SR_cultivation, 3);
    EXPECT_DOUBLE_EQ(e.GetSR_K_ST(), 10);
    double a, b, c;
    e.GetSR_rough_coeff2(a, b, c);
    EXPECT_DOUBLE_EQ(a, 0.0198);
    EXPECT_DOUBLE_EQ(c, 0.142);
    // Both start values differ from the expected result, so the checks below can only pass if the
    // getter sets them.
    int tillageCount = -1;
    const int* tillage = nullptr;
    e.GetSoilTillageDates(tillageCount, tillage);
    EXPECT_EQ(tillageCount, 0);
    // With no dates given, index 0 can still be read and holds -9999, while the count stays 0.
    EXPECT_EQ(tillage[0], -9999);
    EXPECT_EQ(r.table[0].JDVegetationResetForBalance, 1);
    EXPECT_EQ(r.table[0].JDVegetationWriteForBalance, 365);
  }
}

TEST(LanduseTable, OptionalKeysWhenGiven) {
  // The extra rsc follows the one in kMandatory, so the expected 60 50 40 60 shows that the first
  // occurrence wins over 1 1 1 1.
  const std::string keys = std::string(kMandatory) +
                           " useInternalParameters = 10111111; SoilTillage = 120, 280; SR_cultivation = nonconserving;"
                           " JDVegetationWriteForBalance = 300; n-factor = 0.5 0.6 0.7 0.8; SR_rough_coeff1 = 1 2 3;"
                           " rsc = 1 1 1 1;";  // a key given twice counts at its first occurrence
  // A one-line entry and a block stand in the same table, so the checked block is element 2, not
  // 1.
  const Read r = ReadTable(
      Table({"3 bare 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 170 250 280 1 2 3 1 0.1 0.2 0.3 0.1 "
             "0.5 0.9 0.9 0.5 0.2 0.4 0.4 0.2 1.5 3.45",
             Entry(11, "VariableDayCount", keys)}),
      "optional");
  ASSERT_EQ(r.run.code, 0) << r.run.log;
  const landuseentry& e = r.table[2];
  // The leftmost digit is the highest bit: 10111111 is 255 - 64 = 191. The single 0 is the root
  // depth bit, which is why the query for it below is false.
  EXPECT_EQ(e.useInternalParametersMask, 191);
  EXPECT_EQ(e.GetUseInternalParameters(), "10111111");
  EXPECT_FALSE(e.UsesInternalParameter(landuseentry::kBitRootDepth));
  // Tillage dates follow the pattern of JulDays: index 0 is the last date a year earlier, 280 -
  // 366 = -86, and the given dates start at index 1.
  EXPECT_EQ(e.SoilTillage, (std::vector<int>{280 - 366, 120, 280}));
  EXPECT_EQ(e.SR_cultivation, 2);
  EXPECT_EQ(e.n_factor, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(e.rsc, (std::vector<double>{60, 60, 50, 40, 60}));
  EXPECT_DOUBLE_EQ(e.SR_rough_coeff1[2], 3);
  // The first entry (one-line form) keeps the initial balance days: reset 1, write none.
  EXPECT_EQ(r.table[0].JDVegetationResetForBalance, 1);
  // The 300 comes from the block of type 11: a write day given in an entry also replaces the
  // table-wide 365 in element 0. No entry gives a reset day, so that one stays 1.
  EXPECT_EQ(r.table[0].JDVegetationWriteForBalance, 300);
}

TEST(LanduseTable, FixPointValuesInEveryFormOfTheList) {
  // Blanks, tabs, line ends and commas separate values; a value list may wrap.
  const struct {
    const char* what;
    const char* lai;
  } forms[] = {{"tabs", "LAI =\t1\t2\t4\t1\t;"},
               {"wrapped", "LAI = 1 2\n      4\n  1;"},
               {"commas", "LAI = 1,2, 4 ,1;"},
               {"extra blanks", "LAI   =    1   2   4   1   ;"},
               {"last item without \";\"", "LAI = 1 2 4 1"}};
  for (const auto& f : forms) {
    std::string keys = kMandatory;
    // The original LAI item, 14 characters with its semicolon, has to go first: the first
    // occurrence of a key counts, so it would otherwise hide the form under test. The form is then
    // put at the end of the block, where the variant without a semicolon is followed directly by
    // the brace.
    keys.replace(keys.find("LAI = 1 2 4 1;"), 14, "");
    const std::string entry = "10 grass { method = VariableDayCount; " + keys + " " + f.lai + " }";
    const Read r = ReadTable(Table({entry}), "forms");
    ASSERT_EQ(r.run.code, 0) << f.what << r.run.log;
    EXPECT_EQ(r.table[1].LAI, (std::vector<double>{1, 1, 2, 4, 1})) << f.what;
  }
}

TEST(LanduseTable, OneLineEntryByModelMode) {
  // After code and name come one albedo, twelve monthly rsc values, four days and four lists of
  // four values, 33 numbers in all. RootDist and HReduDry would follow as numbers 34 and 35.
  const std::string line =
      "3 bare 0.2 10 20 30 40 50 60 70 80 90 100 110 120 110 170 250 280 1 2 3 1 0.1 0.2 0.3 0.1 "
      "0.5 0.9 0.9 0.5 0.2 0.4 0.4 0.2";
  // Mode 1 accepts the line without those two last numbers; the same line is rejected in mode 2
  // further down.
  const Read topmodel = ReadTable(Table({line}), "oldmode1", 1);
  ASSERT_EQ(topmodel.run.code, 0) << topmodel.run.log;
  const landuseentry& e = topmodel.table[1];
  EXPECT_EQ(e.method, landuseentry::kMonthly);
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.name, "bare");
  // The last day, 280, is again repeated at index 0 as 280 - 366 = -86.
  EXPECT_EQ(e.JulDays, (std::vector<int>{280 - 366, 110, 170, 250, 280}));
  // The single albedo of the line is spread over all five elements.
  EXPECT_EQ(e.Albedo, std::vector<double>(5, 0.2));
  // Twelve months plus one neighbour at each end make 14: index 0 repeats December (120) and index
  // 13 repeats January (10).
  EXPECT_EQ(e.rsc.size(), 14u);
  EXPECT_DOUBLE_EQ(e.rsc[0], 120);
  EXPECT_DOUBLE_EQ(e.rsc[13], 10);
  EXPECT_EQ(e.rs_evaporation, e.rsc);
  EXPECT_EQ(e.VCF, (std::vector<double>{0.5, 0.5, 0.9, 0.9, 0.5}));
  // The one-line form has no field for AltDep, so these are built-in values, with the fourth
  // repeated at index 0. TReduWet below is a default in the same way.
  EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
  EXPECT_DOUBLE_EQ(e.TReduWet, 0.95);

  // The Richards programs need RootDist and HReduDry as well.
  const Read richards = ReadTable(Table({line}), "oldmode2", 2);
  EXPECT_EQ(richards.run.code, 29);
  // The log quotes the whole rejected line after the message, so the entry can be found in the
  // control file.
  EXPECT_NE(richards.run.log.find(Logged("landuse table code 3: some values could not be read\n" + line)),
            std::string::npos);
  const Read complete = ReadTable(Table({line + " 1.5 3.45"}), "oldmode2ok", 2);
  ASSERT_EQ(complete.run.code, 0) << complete.run.log;
  EXPECT_DOUBLE_EQ(complete.table[1].HReduDry, 3.45);
}

TEST(LanduseTable, DynamicFixPointOfThePhenologyMethods) {
  // A -1 in JulDays marks the dynamic fix point. In second place it is found as index 2, counted
  // from 1; in last place the entry is still accepted, but DynFixPoint stays -1.
  const struct {
    const char* days;
    int dynFixPoint;
  } cases[] = {{"1, -1, 300, 366", 2}, {"1 100 200 -1", -1}};
  for (const auto& c : cases) {
    std::string keys = std::string(kMandatory) + " F* = 120; " + kPhenology;
    // The 13 characters are the JulDays values in kMandatory; both replacements keep four days, so
    // the other lists still match in length.
    keys.replace(keys.find("1 100 200 366"), 13, c.days);
    const Read r = ReadTable(Table({Entry(5, "DynamicPhenology_1", keys)}), "dynfix");
    ASSERT_EQ(r.run.code, 0) << r.run.log;
    EXPECT_EQ(r.table[1].method, landuseentry::kDynamicPhenology1);
    EXPECT_EQ(r.table[1].DynFixPoint, c.dynFixPoint) << c.days;
    EXPECT_EQ(r.table[1].DefaultPhenoStart, -1);
    EXPECT_EQ(r.table[1].JulDaysCount, 4);
  }
  // DynamicPhenology_2 takes the defaults of the offsets, with a note.
  const std::string dp2 = std::string(kMandatory) + " F* = 120; " + kPhenology +
                          " DP2_t0_dorm = 250; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 3; DP2_Par_a = 1;"
                          " DP2_Par_b = 2;";
  const Read r = ReadTable(Table({Entry(6, "DynamicPhenology_2", dp2)}), "dp2");
  ASSERT_EQ(r.run.code, 0) << r.run.log;
  EXPECT_DOUBLE_EQ(r.table[1].DP2_Offset_1, -3.4);
  EXPECT_DOUBLE_EQ(r.table[1].DP2_Offset_2, 12);
  EXPECT_NE(r.run.log.find(Logged("parameter \"DP2_Offset_1\" not found for land use 6; Using default of -3.4")),
            std::string::npos);
}

TEST(LanduseTable, RejectedEntries) {
  const std::string mandatory = kMandatory;
  // Erases from the key name through its semicolon. A key that is not in kMandatory makes erase
  // throw std::out_of_range, so a misspelt name cannot pass unnoticed.
  const auto without = [&](const std::string& key) {
    std::string keys = mandatory;
    const std::size_t at = keys.find(key + " =");
    keys.erase(at, keys.find(';', at) - at + 1);
    return keys;
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string keys = mandatory;
    keys.replace(keys.find(from), from.size(), to);
    return keys;
  };
  // Every row changes one thing in an otherwise readable entry. For the decimal comma, "0,1 0.2
  // 0.3 0.1" splits at the comma into 0, 1, 0.2, 0.3 and 0.1, five numbers for four days. Rows
  // with an empty message are checked only for the code and the general log entry.
  const struct {
    const char* what;
    std::string entries;
    int code;
    std::string message;  // logged before the rejection entry, when not empty
  } cases[] = {
      {"mandatory key", Entry(10, "VariableDayCount", without("HReduDry")), 29, ""},
      {"fix-point key too short", Entry(10, "VariableDayCount", replaced("LAI = 1 2 4 1", "LAI = 1 2 4")), 29,
       "landuse table code 10 (grass): the values of \"LAI\" could not be read completely: \"1 2 4\" holds 3 "
       "numbers: one for each of the 4 JulDays is due"},
      {"fix-point key too long", Entry(10, "VariableDayCount", replaced("LAI = 1 2 4 1", "LAI = 1 2 4 1 7")), 29,
       "the values of \"LAI\" could not be read completely: \"1 2 4 1 7\" holds 5 numbers"},
      {"optional fix-point key too long", Entry(10, "VariableDayCount", mandatory + " n-factor = 0.5 0.6 0.7 0.8 0.9;"),
       29, "the values of \"n-factor\" could not be read completely: \"0.5 0.6 0.7 0.8 0.9\" holds 5 numbers"},
      {"decimal comma", Entry(10, "VariableDayCount", replaced("Z0 = 0.1 0.2", "Z0 = 0,1 0.2")), 29,
       "the values of \"Z0\" could not be read completely: \"0,1 0.2 0.3 0.1\" holds 5 numbers: one for each of "
       "the 4 JulDays is due (values are separated by blanks or commas, and the decimal mark is a point)"},
      {"fix-point value with a word", Entry(10, "VariableDayCount", replaced("LAI = 1 2 4 1", "LAI = 1 2 four 1")),
       29, "the values of \"LAI\" could not be read completely: \"1 2 four 1\" holds a piece that is no number"},
      {"four roughness coefficients", Entry(10, "VariableDayCount", mandatory + " SR_rough_coeff1 = 1 2 3 4;"), 29,
       "the values of \"SR_rough_coeff1\" could not be read completely: \"1 2 3 4\" holds 4 numbers: 3 are due"},
      {"day list with a word", Entry(10, "VariableDayCount", replaced("1 100 200 366", "1 100 x 366")), 29, ""},
      {"number with a tail", Entry(10, "VariableDayCount", replaced("RootDist = 1", "RootDist = x1")), 29, ""},
      {"mask without 0 or 1", Entry(10, "VariableDayCount", mandatory + " useInternalParameters = yes;"), 29, ""},
      {"F* missing", Entry(10, "DynamicPhenology_1", mandatory + kPhenology), 29,
       "parameter \"F*\" not found for land use 10"},
      {"DP4 key missing", Entry(12, "DynamicPhenology_4", mandatory + " F* = 1; " + kPhenology), 29,
       "parameter \"DP4_t0_dorm\" not found for land use 12"},
      {"SR_cultivation", Entry(10, "VariableDayCount", mandatory + " SR_cultivation = plough;"), 29,
       "no valid value for parameter \"SR_cultivation\" for land use 10"},
      {"DP3 first day", Entry(10, "DynamicPhenology_3", replaced("1 100 200 366", "2 100 200 366") + kPhenology), 29,
       "for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not 2"},
      {"DP3 last day", Entry(10, "DynamicPhenology_3", replaced("1 100 200 366", "1 100 200 365") + kPhenology), 29,
       "for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not 365"},
      {"brace without method", "10 grass { " + mandatory + " }", 29, ""},
  };
  for (const auto& c : cases) {
    const Read r = ReadTable(Table({c.entries}), "reject");
    EXPECT_EQ(r.run.code, c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_NE(r.run.log.find(Logged(c.message)), std::string::npos) << c.what << r.run.log;
    }
    // The general entry is expected in every row, also where a more specific message was logged
    // before it.
    EXPECT_NE(r.run.log.find(Logged(": some values could not be read\n")), std::string::npos) << c.what;
  }
}

TEST(LanduseTable, SectionLayoutFailures) {
  const std::string good = Entry(10, "VariableDayCount", kMandatory);
  // A blank line counts as the next entry; the message names its position.
  const Read blank = ReadTable("[landuse_table]\n2\n" + good + "\n\n" + good + "\n", "blank");
  EXPECT_EQ(blank.run.code, 29);
  EXPECT_NE(blank.run.log.find(Logged("landuse table code 2: some values could not be read")), std::string::npos);
  // Fewer entries than announced (each takes a line), also a count that no table could hold.
  EXPECT_EQ(ReadTable("[landuse_table]\n3\n" + good + "\n", "short").run.code, 29);
  // 2 GiB is far less than 2000000000 entries would take, so the count has to be checked against
  // the lines present before the table is sized. The cast keeps the shift out of int, where 2 <<
  // 30 does not fit.
  const scratch::AddressSpaceCap cap(std::size_t{2} << 30);
  // Only lines up to the next section header count: the good entry is one, and the two lines of
  // the soil section are left out, hence "1 lines" in the message.
  const Read huge = ReadTable("[landuse_table]\n2000000000\n" + good + "\n[soil_table]\n1\n", "huge");
  EXPECT_EQ(huge.run.code, 29);
  EXPECT_NE(huge.run.log.find("error in control file, [landuse_table]: the number of land-use types is more than the "
                              "1 lines that follow it (given: 2000000000)"),
            std::string::npos)
      << huge.run.log;
  // A block without "}".
  std::string open = good;
  // Entry ends in the closing brace, so dropping the last character leaves the block open and the
  // search for its end runs to the end of the file.
  open.pop_back();
  const Read unclosed = ReadTable("[landuse_table]\n1\n" + open + "\n", "unclosed");
  EXPECT_EQ(unclosed.run.code, 29);
  EXPECT_NE(unclosed.run.log.find(Logged("no \"}\" before the end of file")), std::string::npos);
  // Count missing or negative, section missing.
  EXPECT_EQ(ReadTable("[landuse_table]\n-1\n", "negative").run.code, 17);
  EXPECT_EQ(ReadTable("[landuse_table]\nmany\n", "nocount").run.code, 17);
  EXPECT_EQ(ReadTable("[soil_table]\n0\n", "nosection").run.code, 17);
  // Count 0: only entry 0 with the table-wide balance days.
  const Read empty = ReadTable("[landuse_table]\n0\n", "empty");
  ASSERT_EQ(empty.run.code, 0);
  ASSERT_EQ(empty.table.size(), 1u);
  EXPECT_EQ(empty.table[0].code, 0);
  EXPECT_EQ(empty.table[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(empty.table[0].JDVegetationWriteForBalance, 365);
}

TEST(LanduseTable, UnknownMethodName) {
  landusetest::TempLog log("unknown");
  landuseentry e(1);
  // The method name is passed separately from the block text, so both have to carry the unknown
  // name. No reader stands in between here; the exception comes straight from the entry.
  EXPECT_THROW(e.ParseLanduseBlock(log.diag.get(), Entry(1, "Static", kMandatory), "Static"), int);
  EXPECT_NE(log.Text().find("landuse table method unknown Static"), std::string::npos);
}

}  // namespace
