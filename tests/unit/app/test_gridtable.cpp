/*
 * Checks a table of grids that is filled by index and searched by internal name. RegisterGrid
 * fills an entry and splits its write code into digits that decide which derived grids are
 * allocated; ReleaseGrid empties the entry again. Lookups walk up from entry 1 and end at the
 * first free one, so the tests depend on which indices are filled and in what order. GetGrid and
 * its variants throw a code when nothing matches, while FindGrid returns 0. The fixture supplies
 * the object, one shared matrix and the captured console text.
 */
#include "test_found_support.h"

namespace test_gridtable {

// A numbered grid name ("g7").
std::string Numbered(const char* stem, int n) {
  std::string name(stem);
  name += std::to_string(n);
  return name;
}

using found::ThrownCode;

// Member order matters: obj takes the address of diag, and grid is allocated through obj, so each
// must be declared after what it uses.
class GridTableTest : public ::testing::Test {
 protected:
  // Rows 1..3 and columns 1..4 in a raster of 3 rows, which matches the row range 1, 3 that Put
  // registers.
  GridTableTest() : grid(obj.matrix(1, 3, 1, 4, 3)) {}

  // Registers a plain grid (write code 0) under the name at the index.
  void Put(int index, const std::string& internalName, double** g) {
    // The file name is always the internal name plus ".asc", which lets tests predict it. A null g
    // registers a name without a grid.
    obj.RegisterGrid(index, internalName + ".asc", g, nullptr, 1, internalName, 0, 1, 3);
  }
  void Put(int index, const std::string& internalName) { Put(index, internalName, grid.data()); }
  std::string Console() const { return capture.text(); }

  found::ScratchDir dir;
  found::CaptureCout capture;
  diagstream diag{"", 4};
  found::TestObject obj{&diag};
  Matrix grid;
};

TEST_F(GridTableTest, WriteCodeDigitsAndDerivedGrids) {
  struct Case {
    int code;
    int units, tens, minFlag, maxFlag, thousands;
  };
  // The code is read by decimal digits. In 1234 the units are 4, the tens 3, the hundreds 2 and
  // the thousands 1. A hundreds digit of 1 asks for the minimum, 2 for the maximum and 3 for both;
  // 0 and 9 ask for neither. Digits above the thousands are dropped, so 12345 gives thousands 2
  // and 40000 gives all zeros.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},    {1234, 4, 3, 0, 1, 1}, {301, 1, 0, 1, 1, 0}, {40000, 0, 0, 0, 0, 0},
      {100, 0, 0, 1, 0, 0},  {200, 0, 0, 0, 1, 0},  {900, 0, 0, 0, 0, 0}, {12345, 5, 4, 1, 1, 2},
  };
  int index = 1;
  for (const auto& c : cases) {
    obj.RegisterGrid(index, "grids/g.asc", grid.data(), nullptr, 1, Numbered("g", index), c.code, 2, 3);
    const gridtableentry& e = obj.table[index];
    EXPECT_EQ(e.unitsDigit, c.units) << c.code;
    EXPECT_EQ(e.tensDigit, c.tens) << c.code;
    EXPECT_EQ(e.minFlag, c.minFlag) << c.code;
    EXPECT_EQ(e.maxFlag, c.maxFlag) << c.code;
    EXPECT_EQ(e.thousandsDigit, c.thousands) << c.code;
    // Pairs each derived matrix with the digit that calls for it; with a digit of 0 the matrix
    // must stay unallocated.
    const std::pair<const Matrix*, bool> derived[] = {{&e.sumGrid, c.tens != 0},
                                                      {&e.minGrid, c.minFlag != 0},
                                                      {&e.maxGrid, c.maxFlag != 0},
                                                      {&e.vegPeriodGrid, c.thousands != 0}};
    for (const auto& [m, wanted] : derived) {
      ASSERT_EQ(static_cast<bool>(*m), wanted) << c.code;
      if (!wanted) continue;
      // Zeroed rows 2..3 of columns 1..ncols; a row array over the whole raster.
      EXPECT_EQ(m->size(), 3) << c.code;
      EXPECT_EQ((*m)[1], nullptr) << c.code;
      ASSERT_NE((*m)[3], nullptr) << c.code;
      EXPECT_GE(m->lastColumn(), 4) << c.code;
      EXPECT_EQ((*m)[3][4], 0.0) << c.code;
    }
    EXPECT_EQ(e.sumFileName, c.tens ? "grids/g.asc" : "") << c.code;
    EXPECT_EQ(e.maxFileName, c.maxFlag ? "grids/g.asc" : "") << c.code;
    EXPECT_EQ(e.vegPeriodFileName, c.thousands ? "grids/g.asc" : "") << c.code;
    EXPECT_EQ(e.firstRow, 2);
    EXPECT_EQ(e.lastRow, 3);
    EXPECT_EQ(e.stepCount, 0);
    ++index;
  }
}

TEST_F(GridTableTest, GapHidesLaterEntries) {
  for (int i = 1; i <= 5; ++i) Put(i, Numbered("e", i));
  EXPECT_EQ(obj.GetGrid("e5"), 5);
  EXPECT_EQ(obj.FindGrid("e5", false), 5);
  // Entries 4 and 5 remain registered, but the search stops at the free entry 3 and no longer
  // reaches them.
  obj.ReleaseGrid(3);
  EXPECT_TRUE(obj.table[3].IsFree());
  EXPECT_EQ(obj.FindGrid("e5", true), 0);
  EXPECT_EQ(obj.GetGrid("e2"), 2);
  EXPECT_EQ(ThrownCode([&] { obj.GetGrid("e5"); }), 33);
  // Filling the gap makes e5 reachable again without registering it anew.
  Put(3, "refilled");
  EXPECT_EQ(obj.GetGrid("e5"), 5);
}

TEST_F(GridTableTest, GetGridMissingText) {
  Put(1, "zones");
  EXPECT_EQ(ThrownCode([&] { obj.GetGrid("precipitation"); }), 33);
  const std::string expected =
      "\n---------------- !!! ERROR !!!  --------------------------\nprecipitation not found in memory,\n"
      "These data are needed within testobject \nif they are interpolated data, please specify an "
      "interpolator for\nprecipitation in the control file or read it in as a standardfile,\n"
      "-----------------------------------------------------------\n\n";
  EXPECT_NE(Console().find(expected), std::string::npos) << Console();
}

TEST_F(GridTableTest, FindGridPassesOverEntriesWithoutGrid) {
  // A stack of the soil model, registered without a grid, ahead of the grids of later sub-models.
  Put(1, "zones");
  // The second argument of FindGrid decides about such entries: with true a name without a grid
  // counts as found, with false it is passed over and the search goes on.
  Put(2, "theta", nullptr);
  Put(3, "placeholder", nullptr);
  Put(4, "target");
  EXPECT_EQ(obj.FindGrid("target", false), 4);
  EXPECT_EQ(obj.FindGrid("target", true), 4);
  EXPECT_EQ(obj.FindGridMatrix("target"), grid.data());
  EXPECT_EQ(obj.FindGrid("theta", false), 0);
  EXPECT_EQ(obj.FindGrid("placeholder", true), 3);
  EXPECT_EQ(obj.FindGrid("absent", true), 0);
  EXPECT_EQ(obj.FindGrid("Target", true), 0);  // case matters
  // A name registered without a grid and again with one: only the second is a grid.
  Put(5, "twice", nullptr);
  Put(6, "twice");
  EXPECT_EQ(obj.FindGrid("twice", false), 6);
  EXPECT_EQ(obj.FindGrid("twice", true), 5);
  // The first unused entry still ends the search.
  Put(8, "beyond");
  EXPECT_EQ(obj.FindGrid("beyond", false), 0);
  EXPECT_EQ(obj.FindGrid("beyond", true), 0);
  // Entry 1 is read whatever its file name, and passed over like the others when it has no grid.
  Put(1, "zones", nullptr);
  EXPECT_EQ(obj.FindGrid("zones", false), 0);
  EXPECT_EQ(obj.FindGrid("zones", true), 1);
  EXPECT_EQ(obj.FindGrid("target", false), 4);
}

TEST_F(GridTableTest, StandardGridsByMeaning) {
  Matrix dem = obj.matrix(1, 3, 1, 4, 3);
  Put(standardgrid::kZoneEntry, "zones");
  Put(standardgrid::kElevationEntry, "dem", dem.data());
  Put(3, standardgrid::kCellArea, nullptr);
  EXPECT_EQ(obj.ZoneGrid(), grid.data());
  EXPECT_EQ(obj.ElevationGrid(), dem.data());
  EXPECT_EQ(obj.ZoneGridFile(), "zones.asc");
  // A registered name without a matrix is no grid to read; an absent one ends with 33.
  EXPECT_EQ(obj.FindGridMatrix(standardgrid::kCellArea), nullptr);
  EXPECT_EQ(obj.FindGridMatrix("dem"), dem.data());
  EXPECT_EQ(obj.GetGridMatrix("dem"), dem.data());
  EXPECT_EQ(ThrownCode([&] { obj.GetGridMatrix(standardgrid::kCoordX); }), 33);
  GridTableDoor::Of(obj) = nullptr;  // before the set-up hands out its table
  EXPECT_EQ(obj.ZoneGrid(), nullptr);
  EXPECT_EQ(obj.ZoneGridFile(), "");
}

TEST_F(GridTableTest, OneOfSeveralTakesTheFirstNameNotTheLowestIndex) {
  for (int i = 1; i <= 6; ++i) Put(i, Numbered("filler", i));
  Put(7, "second");
  Put(8, "filler8");
  Put(9, "first");
  // The names are tried in the order given, each over the table: "first" at 9 wins although
  // "second" sits lower at 7. A name that is absent just hands over to the next.
  EXPECT_EQ(obj.GetGridOneOf3("first", "second", "third"), 9);
  EXPECT_EQ(obj.GetGridOneOf3("absent", "second", "first"), 7);
  EXPECT_EQ(obj.GetGridOneOf4("x", "y", "first", "second"), 9);
  EXPECT_EQ(obj.GetGridOneOf4("x", "y", "z", "second"), 7);
}

TEST_F(GridTableTest, OneOfSeveralMissingTexts) {
  Put(1, "zones");
  EXPECT_EQ(ThrownCode([&] { obj.GetGridOneOf3("a", "b", "c"); }), 33);
  EXPECT_NE(Console().find("Wether a, b or c \nwhere found in memory,\nOne of these data sets has to be present "
                           "within testobject \nIf the data are to be interpolated, please specify an "
                           "interpolatior for\na, b or c in the control file,\nor read it as a standard grid \n"),
            std::string::npos)
      << Console();
  EXPECT_EQ(ThrownCode([&] { obj.GetGridOneOf4("a", "b", "c", "d"); }), 33);
  EXPECT_NE(Console().find("Wether a, b, c or d \nwhere found in memory,\n"), std::string::npos);
  EXPECT_NE(Console().find("interpolatior for\na, b, c or d in the control file,\n"), std::string::npos);
}

TEST_F(GridTableTest, IndexLimits) {
  Put(999, "last");
  EXPECT_EQ(obj.table[999].internalName, "last");
  // Entry 999 is the highest that can be registered; 1000 is already refused with code 12, as is a
  // negative index.
  for (int index : {1000, 1001, -1}) {
    EXPECT_EQ(ThrownCode([&] { Put(index, "too_far"); }), 12) << index;
  }
  EXPECT_NE(Console().find("no free grid in memory,(max. 1000)!\n"), std::string::npos) << Console();
  obj.ReleaseGrid(1001);  // nothing happens above 1000
}

TEST_F(GridTableTest, FullTableIsSearchedUpToEntry999) {
  // No free entry is left among 1..999 to end the search early, so this covers the walk over the
  // whole usable range.
  for (int i = 1; i <= 999; ++i) Put(i, Numbered("g", i));
  EXPECT_EQ(obj.GetGrid("g999"), 999);
  EXPECT_EQ(obj.FindGrid("g999", false), 999);
  EXPECT_EQ(obj.GetGridOneOf3("none", "g998", "g1"), 998);
}

TEST_F(GridTableTest, RegisteringAgainKeepsTheFirstOutputName) {
  obj.RegisterGrid(4, "first.asc", grid.data(), nullptr, 1, "runoff", 0, 1, 3);
  Matrix other = obj.matrix(1, 3, 1, 4, 3);
  // Entry 4 is overwritten without a release in between. File name, internal name, grid, level
  // count and digits are replaced, but the output name stays with the first registration.
  obj.RegisterGrid(4, "second.asc", other.data(), nullptr, 2, "runoff2", 10, 1, 3);
  const gridtableentry& e = obj.table[4];
  EXPECT_EQ(e.fileName, "second.asc");
  EXPECT_EQ(e.outputFileName, "first.asc");
  EXPECT_EQ(e.internalName, "runoff2");
  EXPECT_EQ(e.grid, other.data());
  EXPECT_EQ(e.levelCount, 2);
  EXPECT_EQ(e.tensDigit, 1);
  EXPECT_EQ(e.outputNameOwned, 1);
}

TEST_F(GridTableTest, ReleaseFreesOwnedDataAndKeepsDigits) {
  obj.RegisterGrid(1, "zones.asc", grid.data(), nullptr, 1, "zones", 0, 1, 3);
  // Code 1320 asks for the sum (tens 2), both minimum and maximum (hundreds 3) and the vegetation
  // period grid (thousands 1), so the release has derived grids to free. The main grid belongs to
  // the fixture and is used again below.
  obj.RegisterGrid(2, "q.asc", grid.data(), nullptr, 1, "q", 1320, 1, 3);
  obj.ReleaseGrid(2);
  const gridtableentry& e = obj.table[2];
  EXPECT_TRUE(e.IsFree());
  EXPECT_EQ(e.grid, nullptr);
  EXPECT_FALSE(e.sumGrid);
  EXPECT_FALSE(e.maxGrid);
  EXPECT_FALSE(e.vegPeriodGrid);
  // The output name has to be cleared here, because registering keeps one that is already set and
  // the next owner would inherit "q.asc".
  EXPECT_EQ(e.outputFileName, "");
  EXPECT_EQ(e.unitsDigit, 0);
  // The digits outlive the matrices they called for, so a digit other than 0 does not prove that
  // its derived grid exists; test the matrix itself.
  EXPECT_EQ(e.tensDigit, 2);
  EXPECT_EQ(e.maxFlag, 1);
  EXPECT_EQ(e.thousandsDigit, 1);
  EXPECT_EQ(obj.FindGrid("q", true), 0);
  // A new owner of the entry gets its own output name.
  obj.RegisterGrid(2, "r.asc", grid.data(), nullptr, 1, "r", 0, 1, 3);
  EXPECT_EQ(obj.table[2].outputFileName, "r.asc");
  EXPECT_EQ(obj.GetGrid("r"), 2);
}

}  // namespace
