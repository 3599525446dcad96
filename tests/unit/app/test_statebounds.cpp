/*
 * Checks that grid values are tested against physical bounds, that bad ones are tallied and that
 * the tally is reported. A Findings object takes one value per call, answers whether it holds, and
 * keeps a count plus the details of the first offender. The first tests feed it tables of values,
 * with a fresh object per case so that counts do not carry over. The last one passes filled
 * objects to Report, which logs one message and throws the given exit code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/errorcodes.h"
#include "app/statebounds.h"
#include "test_found_support.h"
#include "test_scratch.h"

namespace test_statebounds {

using statebounds::Findings;
using Kind = Findings::Kind;
constexpr double kNodata = -9999;

// What one value gives against the bounds 0 .. 0.42.
struct Case {
  double value;
  // When this is true, kind is only a filler: the loops compare it for refused values alone.
  bool holds;
  Kind kind;
};

// The slack sits on the upper side only: 0.42 * (1 + 0.9e-5) holds, while 0.4201, about 2.4e-4 too
// high in relative terms, and -1e-12 are refused. Infinity counts as missing, not as above.
TEST(StateBoundsTest, ValuesOutsideTheirBoundsAreCountedTheFirstKept) {
  const double upper = statebounds::SaturationBound(0.42);
  const Case cases[] = {
      {0.0, true, Kind::kMissing},       {0.42, true, Kind::kMissing},
      {0.42 * (1 + 0.9e-5), true, Kind::kMissing},  // within the written digits
      {kNodata, false, Kind::kMissing},  {std::nan(""), false, Kind::kMissing},
      {INFINITY, false, Kind::kMissing}, {-1e-12, false, Kind::kBelow},
      {0.4201, false, Kind::kAbove},     {0.84, false, Kind::kAbove},
  };
  for (const Case& c : cases) {
    Findings f;
    EXPECT_EQ(f.Check(2, 3, 1, c.value, kNodata, 0.0, upper), c.holds) << c.value;
    EXPECT_EQ(f.count(), c.holds ? 0 : 1) << c.value;
    if (!c.holds) {
      EXPECT_EQ(f.first().kind, c.kind) << c.value;
    }
  }
  // The first of several is kept with its cell, value and bound.
  Findings f;
  // 0.3 holds and adds nothing, so three calls give a count of 2. The later 1.5 lies further out
  // but does not displace -0.2, whose recorded bound is the lower one it broke.
  f.Check(1, 1, 1, 0.3, kNodata, 0.0, upper);
  f.Check(1, 2, 3, -0.2, kNodata, 0.0, upper);
  f.Check(4, 1, 1, 1.5, kNodata, 0.0, upper);
  EXPECT_EQ(f.count(), 2);
  EXPECT_EQ(f.first().row, 1);
  EXPECT_EQ(f.first().column, 2);
  EXPECT_EQ(f.first().level, 3);
  EXPECT_EQ(f.first().value, -0.2);
  EXPECT_EQ(f.first().bound, 0.0);
}

TEST(StateBoundsTest, TheLayerOfTheTableIsAWholeNumberOfTheLayers) {
  const Case cases[] = {{1, true, Kind::kMissing},      {5, true, Kind::kMissing},   {1.5, false, Kind::kNotWhole},
                        {0, false, Kind::kBelow},       {6, false, Kind::kAbove},    {1e300, false, Kind::kAbove},
                        {kNodata, false, Kind::kMissing}, {std::nan(""), false, Kind::kMissing}};
  for (const Case& c : cases) {
    Findings f;
    EXPECT_EQ(f.CheckWhole(1, 1, 0, c.value, kNodata, 1, 5), c.holds) << c.value;
    EXPECT_EQ(f.count(), c.holds ? 0 : 1) << c.value;
    if (!c.holds) {
      EXPECT_EQ(f.first().kind, c.kind) << c.value;
    }
  }
}

// Converting a double outside the range of int is undefined behaviour in C++, so the limits must
// apply first. Inside them the fraction is cut off, 3.7 giving 3, and NaN ends at the lower limit.
TEST(StateBoundsTest, AnIndexIsClampedBeforeItBecomesAnInt) {
  struct IndexCase {
    double value;
    int index;
  };
  const IndexCase cases[] = {{3.7, 3},   {1, 1},      {0.5, 1},          {-1e300, 1},
                             {8, 8},     {99, 8},     {1e300, 8},        {std::nan(""), 1},
                             {INFINITY, 8}, {-INFINITY, 1}};
  for (const IndexCase& c : cases) EXPECT_EQ(statebounds::ClampedIndex(c.value, 1, 8), c.index) << c.value;
}

class StateBoundsReportTest : public scratch::ScratchTest {
 protected:
  void SetUp() override { OpenScratch("", true); }
};

TEST_F(StateBoundsReportTest, NamesFileGridCountFirstCellValueAndBound) {
  Findings none;
  none.Check(1, 1, 1, 0.2, kNodata, 0.0, 0.42);
  // This call stands outside ThrownCode, so an exception from an empty tally would fail the test.
  statebounds::Report(*diag, none, "./theta.stack", "theta", {}, kGridFormatError);  // nothing found: no entry

  Findings f;
  f.Check(3, 7, 2, 0.84, kNodata, 0.0, 0.42);
  f.Check(5, 1, 1, 0.9, kNodata, 0.0, 0.42);
  EXPECT_EQ(found::ThrownCode([&] {
              statebounds::Report(*diag, f, "./theta.stack", "theta", {.lowest = "", .highest = "saturated"},
                                  kGridFormatError);
            }),
            kGridFormatError);
  Findings missing;
  // Level 0 leaves the level out of the message, which then names row and column only.
  missing.Check(2, 4, 0, kNodata, kNodata, 0.0, statebounds::kNone);
  EXPECT_EQ(found::ThrownCode([&] {
              statebounds::Report(*diag, missing, "./sd.asc", "saturation_deficite", {}, kGridFormatError);
            }),
            kGridFormatError);
  diag.reset();
  const std::string log = Log();
  EXPECT_NE(log.find("the state grid ./theta.stack (theta) holds 2 values that no cell can hold; the first is at row "
                     "3, column 7, level 2: 0.84, above the bound 0.42 (saturated)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the state grid ./sd.asc (saturation_deficite) holds 1 value that no cell can hold; the first is "
                     "at row 2, column 4: -9999 (nodata), where a cell of the basin needs a value"),
            std::string::npos)
      << log;
}

}  // namespace test_statebounds
