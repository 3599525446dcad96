// The parameter table of the TOPMODEL soil model: groups of subbasins by
// their first code, the conversions, and the failures with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/diagstrm.h"
#include "test_scratch.h"
#include "topmodel/paramtable.h"

namespace test_paramtable {

using namespace topmodel;

// Subbasins 1..8 with the codes 1..8.
class ParameterTableTest : public scratch::ScratchTest {
 protected:
  // Reads the table from text; returns the code thrown (0: none).
  int Read(const std::string& text) {
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!file) throw std::runtime_error("fmemopen");
    const SubbasinCodes codes{codeOf, indexOf, 8, maxCode};
    const TableContext context{*diag, moduleName, controlFile};
    int code = 0;
    try {
      table = ReadParameterTable(file, codes, dt, context);
    } catch (int c) {
      code = c;
    }
    std::fclose(file);
    return code;
  }
  bool Logged(std::string text) const {
    const std::string fatal = "FATAL: ";
    if (text.rfind(fatal, 0) == 0) text.erase(0, fatal.size());
    return Log().find(diagstream::Escape(text)) != std::string::npos;
  }

  std::vector<int> codeOf{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<int> indexOf{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::string moduleName = "soil_model";
  std::string controlFile = "control.ini";
  double dt = 60;
  int maxCode = 8;
  std::vector<SubbasinParameters> table;
};

// A table with the given code line and column values (one column per code:
// the value of each line is the column number times 1, 2, ..., a hundredth of
// it for the fractions Rrueck and QDsnow), line lineIndex replaced by line
// when that is given.
std::string Table(const std::string& codes, int columns, const std::string& line = "", int lineIndex = 0) {
  std::string text = codes + "   # codes\n";
  const char* names[] = {"m",      "Tkorr",  "Kkorr",  "k_ELS_QD", "SHmax", "k_ELS_QI", "k_ELS_QBB",
                         "alpha",  "QBBini", "SUZini", "SDini",    "Pgrenz", "Rrueck",   "QDsnow"};
  for (int k = 0; k < 14; ++k) {
    if (k == lineIndex && !line.empty()) {
      text += line + "\n";
      continue;
    }
    for (int c = 1; c <= columns; ++c) {
      const int v = c * (k + 1);
      text += (k >= 12 ? std::to_string(v / 100.0) : std::to_string(v)) + " ";
    }
    text += std::string("  ") + names[k] + " of the subbasins\n";
  }
  return text + "0   # read code\n";
}

TEST_F(ParameterTableTest, SubbasinsLeftOutTakeTheValuesOfTheOneBefore) {
  // "1 8": subbasins 1..7 the first column, 8 the second.
  ASSERT_EQ(Read(Table("1 8", 2)), 0) << Log();
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(table[static_cast<std::size_t>(i)].m, 1000) << i;
  EXPECT_EQ(table[8].m, 2000);
  EXPECT_EQ(table[8].Tkorr, 4);
  EXPECT_DOUBLE_EQ(table[8].QDsnow, 0.28);
  // "1 3 8": 2 copies 1, 4..7 copy 3.
  ASSERT_EQ(Read(Table("1 3 8", 3)), 0) << Log();
  const double expected[] = {0, 1, 1, 2, 2, 2, 2, 2, 3};
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(table[static_cast<std::size_t>(i)].Tkorr, 2 * expected[i]) << i;
  // A first code above the smallest: subbasin 1 reads a column of its own.
  ASSERT_EQ(Read(Table("3 8", 3)), 0) << Log();
  EXPECT_EQ(table[1].Kkorr, 3);
  EXPECT_EQ(table[2].Kkorr, 3);
  EXPECT_EQ(table[3].Kkorr, 6);
  EXPECT_EQ(table[8].Kkorr, 9);
}

TEST_F(ParameterTableTest, ValuesAreConvertedForTheTimeStep) {
  ASSERT_EQ(Read("1 8\n0.03 0.5 m\n1e-6 1 T\n1 1 K\n0.0005 2 kQD\n30 30 SHmax\n2 0 kQI\n2 3 kQBB\n"
                 "0.6 1.2 alpha\n1 2 QBBini\n5 6 SUZini\n0.2 0.3 SDini\n10 20 Pgrenz\n0 0.5 R\n0.2 0.4 QDsnow\n"),
            0)
      << Log();
  const SubbasinParameters& a = table[1];
  const SubbasinParameters& b = table[8];
  EXPECT_DOUBLE_EQ(a.m, 30);
  EXPECT_DOUBLE_EQ(a.kQD, 60);   // below 0.001 h: one hour
  EXPECT_DOUBLE_EQ(b.kQD, 120);
  EXPECT_DOUBLE_EQ(a.kQI, std::exp(-0.5));
  EXPECT_DOUBLE_EQ(b.kQI, std::exp(-1.0));  // 0 h: one hour
  EXPECT_DOUBLE_EQ(b.kQBB, 180);
  EXPECT_DOUBLE_EQ(a.alpha, 0.6);
  EXPECT_DOUBLE_EQ(a.Pgrenz, 10);
  EXPECT_DOUBLE_EQ(b.Pgrenz, 20);
  EXPECT_DOUBLE_EQ(b.SDini, 0.3);
  dt = 1440;
  ASSERT_EQ(Read(Table("1 8", 2)), 0);
  EXPECT_NEAR(table[1].Pgrenz, 12 * std::pow(24.0, 0.6), 1e-9);
  EXPECT_DOUBLE_EQ(table[1].alpha, 8 * 24);
}

TEST_F(ParameterTableTest, FailuresNameTheCodeOrTheValue) {
  // A listed m of 0: the value as read.
  EXPECT_EQ(Read(Table("1 8", 2, "0 1   m")), 1);
  EXPECT_TRUE(Logged("FATAL: recession parameter m for subbasin 1 is negative! (0)"));
  EXPECT_EQ(Read(Table("1 8", 2, "1 -0.5   m")), 1);
  EXPECT_TRUE(Logged("FATAL: recession parameter m for subbasin 8 is negative! (-0.5)"));
  // "2 8" leaves subbasin 1 without a code: its m of 0 would divide by zero.
  EXPECT_EQ(Read(Table("2 8", 2)), 1);
  EXPECT_TRUE(Logged(std::string("FATAL: recession parameter m for subbasin 1 is negative! (0)") +
                     kParameterTableHelp));
  // Codes that are no integer or no subbasin.
  EXPECT_EQ(Read(Table("one 8", 2)), 10);
  EXPECT_TRUE(Logged(std::string("FATAL: \n-----------------error------------\nerror reading code[9] for soil_model") +
                     kParameterTableHelp));
  EXPECT_EQ(Read(Table("1 x", 2)), 10);
  EXPECT_TRUE(Logged("error reading code[1] for soil_model"));
  // The codes 1, 2, 3, 5 .. 9: none of code 4.
  indexOf = {0, 1, 2, 3, 0, 4, 5, 6, 7, 8};
  codeOf = {0, 1, 2, 3, 5, 6, 7, 8, 9};
  maxCode = 9;
  EXPECT_EQ(Read(Table("1 4 9", 3)), 10);
  EXPECT_TRUE(Logged(std::string("error! there is no code 4 (from control.ini) for a subbasin in soil_model") +
                     kParameterTableHelp));
  EXPECT_EQ(Read(Table("1 12", 2)), 10);
  EXPECT_TRUE(Logged("error! there is no code 12 (from control.ini)"));
  codeOf = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  indexOf = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  maxCode = 8;
  // A value missing: its name and the subbasin's code; after m one more line feed.
  EXPECT_EQ(Read("1 8\n0.03 m\n"), 10);
  EXPECT_TRUE(Logged(std::string("error reading m[8] for soil_model") + kParameterTableHelp + "\n"));
  EXPECT_EQ(Read("1 8\n0.03 0.03\n1 T\n"), 10);
  EXPECT_TRUE(Logged(std::string("error reading Tkorr[8] for soil_model") + kParameterTableHelp));
  // A line goes on over the next lines of numbers; one that ends short before
  // a line of no numbers names itself.
  ASSERT_EQ(Read(Table("1 8", 2, "0.03\n\n0.02   m")), 0) << Log();
  EXPECT_DOUBLE_EQ(table[8].m, 20);
  EXPECT_EQ(Read("1 8\n0.03\n[next_section]\n"), 10);
  EXPECT_TRUE(Logged(std::string("error reading m[8] for soil_model: the line of m holds 1 of its 2 values (one per "
                                 "listed code, ahead of any other text): \"0.03\"") +
                     kParameterTableHelp + "\n"));
}

TEST_F(ParameterTableTest, AListAValueShortNamesTheLineWhereTheValuesBeganToRunOn) {
  // SDini one value short takes the first of Pgrenz, each line after it the
  // next line's values, until QDsnow meets the read code.
  EXPECT_EQ(Read(Table("1 8", 2, "11", 10)), 10);
  EXPECT_TRUE(Logged("error reading QDsnow[8] for soil_model; the values may have run on from the line of SDini, "
                     "whose list went on into the next line and left 1 of its numbers: "
                     "\"11 / 12 24   Pgrenz of the subbasins\""))
      << Log();
  // A list wrapped over lines it takes whole is not named for a later failure.
  const std::size_t before = Log().size();
  EXPECT_EQ(Read("1 8\n0.03\n0.02 m\n1 T\n"), 10);
  const std::string logged = Log().substr(before);
  EXPECT_NE(logged.find("error reading Tkorr[8] for soil_model"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("run on"), std::string::npos) << logged;
}

// Values that no subbasin can have: negative stores, thresholds and scalings,
// fractions beyond 1, a recession parameter beyond any soil.
TEST_F(ParameterTableTest, ValuesOutsideTheirDomain) {
  struct Case {
    int line;
    const char* text;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {0, "11 1   m", "m[1] for soil_model is 11: as a water deficit in m it must lie at 10 or below"},
      {1, "1e-6 -1e-6   Tkorr", "Tkorr[8] for soil_model is -1e-06: as a transmissivity scaling it must lie at 0 or "
                                "above"},
      {2, "-1 1   Kkorr", "Kkorr[1] for soil_model is -1"},
      {4, "20 -5   SHmax", "SHmax[8] for soil_model is -5: as a storage capacity in mm it must lie at 0 or above"},
      {7, "-0.1 1   alpha", "alpha[1] for soil_model is -0.1"},
      {8, "0 -1   QBBini", "QBBini[8] for soil_model is -1"},
      {9, "-2 1   SUZini", "SUZini[1] for soil_model is -2"},
      {10, "0.3 -0.3   SDini", "SDini[8] for soil_model is -0.3"},
      {11, "-10 10   Pgrenz", "Pgrenz[1] for soil_model is -10"},
      {12, "0.2 1.5   Rrueck", "Rrueck[8] for soil_model is 1.5: as a fraction it must lie within 0 to 1"},
      {13, "-0.1 0   QDsnow", "QDsnow[1] for soil_model is -0.1: as a share it must lie within 0 to 1"},
      // The bounds themselves, and the storage constants, which take any value.
      {0, "10 0.001   m", ""},
      {4, "0 0   SHmax", ""},
      {12, "0 1   Rrueck", ""},
      {3, "-5 0   k_ELS_QD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const bool accepted = std::string(c.message).empty();
    EXPECT_EQ(Read(Table("1 8", 2, c.text, c.line)), accepted ? 0 : 10) << Log();
    if (!accepted) {
      EXPECT_TRUE(Logged(std::string("FATAL: \n-----------------error------------\n") + c.message));
    }
  }
}

}  // namespace
