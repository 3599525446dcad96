// Special output: the item readers of [special_output], the cell of a point,
// the buffer size, and the collection of a file's rows over sub-steps and
// steps with their table lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/errorcodes.h"
#include "app/programs/pointout.h"
#include "test_grid_fixture.h"

namespace test_pointout {

using gridtest::CodeOf;
using namespace specialoutput;

// The text of the SectionError that f throws; empty when it throws none.
template <class F>
std::string SectionErrorOf(F&& f) {
  // A SectionError alone is turned into text; an exception of another type leaves this helper and
  // fails the test. When f throws nothing, the empty result makes the callers' find return npos,
  // so their EXPECT_NE fails as well.
  try {
    f();
  } catch (const SectionError& e) {
    return e.what();
  }
  return {};
}

TEST(SpecialOutputItems, SingleValuesTakeTheFirstOccurrence) {
  // The start value -1 is none of the expected results, so a reader that left n untouched would
  // show.
  int n = -1;
  ParseIntValue("numfiles =  3; numfiles = 4;", "numfiles", n);
  EXPECT_EQ(n, 3);
  // A value that is no number reads as 0 without an error, whereas a missing key throws, as the
  // last check here shows.
  ParseIntValue("numfiles = many;", "numfiles", n);
  EXPECT_EQ(n, 0);
  std::string word;
  ParseWordValue("header =  first second; header = other;", "header", word);
  EXPECT_EQ(word, "first");
  ParseWordValue("filename=out.txt", "filename", word);  // without ";" the value runs to the end
  EXPECT_EQ(word, "out.txt");
  EXPECT_NE(SectionErrorOf([&] { ParseWordValue("ID = a;", "Symbol", word); })
                .find("the key \"Symbol\" is missing in \"ID = a;\""),
            std::string::npos);
  // The name without "=" behind it does not count as a key.
  EXPECT_NE(SectionErrorOf([&] { ParseIntValue("numfiles 3;", "numfiles", n); })
                .find("the key \"numfiles\" is missing"),
            std::string::npos);
}

TEST(SpecialOutputItems, ListsTakeTheLastOccurrenceAndEverySeparator) {
  std::vector<double> x;
  // The second Xcoords gives 1.5, 2, 3, 4 and 0: blank, tab and comma all separate, the double
  // comma adds no entry of its own, and "abc" still takes a place, as 0.
  EXPECT_EQ(ParseNumberList("Xcoords = 9; Xcoords = 1.5, 2\t3,,4 abc;", "Xcoords", x), 5);
  EXPECT_EQ(x, (std::vector<double>{1.5, 2, 3, 4, 0}));
  std::vector<int> levels{7};
  // The returned count is the size of the whole list, 1 value held before plus 2 read, not the
  // number read by this call.
  EXPECT_EQ(ParseIntList("Level = 1 2;", "Level", levels), 3);  // appended
  EXPECT_EQ(levels, (std::vector<int>{7, 1, 2}));
  std::vector<int> none;
  // Unlike the single values, a list whose key is missing is no error: the count is 0 and the list
  // stays as it was.
  EXPECT_EQ(ParseIntList("Xcoords = 1;", "Level", none), 0);
  EXPECT_TRUE(none.empty());
}

// A key inside another key or inside a value is no key: a Symbol holding
// "Level" gives no levels, and a header holding "ID" leaves the entity's ID.
TEST(SpecialOutputItems, KeysMatchOnlyAsWholeKeys) {
  std::vector<int> levels;
  EXPECT_EQ(ParseIntList("{ID = a;\nSymbol = soil_Level;\nXcoords = 5 6;\nYcoords = 1 2;}", "Level", levels), 0);
  // MyLevel ends in the key and is passed over, so the 4 does not get into the list.
  EXPECT_EQ(ParseIntList("{MyLevel = 4; Level=3;}", "Level", levels), 1);
  EXPECT_EQ(levels, (std::vector<int>{3}));
  std::string word;
  ParseWordValue("{header = IDs; filename = x.txt;\nentity {ID = b;", "ID", word);
  EXPECT_EQ(word, "b");
  // Here ID occurs as the start of a longer key and as a value, never as a key, so the reader has
  // to throw instead of returning a neighbour's text.
  EXPECT_NE(SectionErrorOf([&] { ParseWordValue("{IDs = a; header = ID;}", "ID", word); })
                .find("the key \"ID\" is missing"),
            std::string::npos);
  int n = 0;
  // An opening brace may stand directly before a key, and a tab between the key and its "=".
  ParseIntValue("{numfiles\t = 2}", "numfiles", n);
  EXPECT_EQ(n, 2);
}

TEST(SpecialOutputItems, ExtractBlockCutsUpToTheFirstClosingBrace) {
  std::string text = "head { a = 1; } tail { b = 2; }";
  // The block comes back without its "{" but with its "}", and both it and the text before it are
  // taken out of the argument, so a repeated call would cut the next block.
  EXPECT_EQ(ExtractBlock(text), " a = 1; }");
  EXPECT_EQ(text, " tail { b = 2; }");
  text = "x } y { z }";  // a "}" before the "{" is the one removed up to
  // The two cuts differ here: the block is taken from the first "{" on, but the text is shortened
  // up to the first "}", so the same block is still in the rest.
  EXPECT_EQ(ExtractBlock(text), " z }");
  EXPECT_EQ(text, " y { z }");
  text = "no braces";
  EXPECT_NE(SectionErrorOf([&] { ExtractBlock(text); })
                .find("a block without \"{\" in \"no braces\""),
            std::string::npos);
}

TEST(SpecialOutputCells, ColumnsAndRowsFromCoordinates) {
  // Columns count from 1, and a cell includes its right edge but not its left: 100 / 100 gives
  // column 1, 100.5 / 100 is rounded up to 2, and 0 falls to column 0.
  EXPECT_EQ(PointColumn(50, 0, 100), 1);
  EXPECT_EQ(PointColumn(100, 0, 100), 1);
  EXPECT_EQ(PointColumn(0, 0, 100), 0);  // outside
  EXPECT_EQ(PointColumn(100.5, 0, 100), 2);
  // Rows count from the top while y grows upwards, and a cell includes its lower edge: y 999 lies
  // 9 whole cells up, so its row is 10 - 9 = 1, and y 1000 gives 10 - 10 = 0.
  EXPECT_EQ(PointRow(0, 0, 100, 10), 10);
  EXPECT_EQ(PointRow(50, 0, 100, 10), 10);
  EXPECT_EQ(PointRow(999, 0, 100, 10), 1);
  EXPECT_EQ(PointRow(1000, 0, 100, 10), 0);  // outside
  EXPECT_EQ(PointRow(-1, 0, 100, 10), 11);   // outside
  // Not a number, or beyond what an int counts: outside as well.
  for (const double far : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300}) {
    // Converting such a double to int is undefined in C++, so it has to be caught before the
    // conversion; 0 serves as the answer because no column or row has that number.
    EXPECT_EQ(PointColumn(far, 0, 100), 0) << far;
    EXPECT_EQ(PointRow(far, 0, 100, 10), 0) << far;
  }
}

TEST(SpecialOutputCells, SummedSymbolsAndBufferRows) {
  EXPECT_TRUE(IsSummedSymbol("total_infiltration", 4));
  EXPECT_TRUE(IsSummedSymbol("gw_flow_x_2", 2));
  EXPECT_FALSE(IsSummedSymbol("total_infiltration", 1));
  EXPECT_FALSE(IsSummedSymbol("soil_moisture", 4));
  EXPECT_FALSE(IsSummedSymbol("irrigation_amounts", 4)) << "the amount of the step, in every sub-step";
  // The results fit 2097152 bytes divided by 40 plus 8 for each point: 3 points take 64 bytes,
  // which gives 32768 rows.
  EXPECT_EQ(RowsPerBuffer(3, true), 32768);
  EXPECT_EQ(RowsPerBuffer(0, false), 52428);
  EXPECT_EQ(RowsPerBuffer(131067, true), 2);
  // 262139 points need 40 + 2097112 = 2097152 bytes, exactly one row. More points would round down
  // to no row, yet the result stays at 1.
  EXPECT_EQ(RowsPerBuffer(262139, true), 1);
  EXPECT_EQ(RowsPerBuffer(5000000, true), 1);
}

// A file of the 4 x 3 test grid (x from 100, y from 200, cells of 25).
class SpecialOutputFile : public gridtest::GridTest {
 protected:
  // The grids are registered before a test calls Make, because the entities look up their Symbol
  // when the file object is built. MakeGrid fills row by row, so cell (2,2) of moisture holds -6
  // and cell (3,4) of infiltration 12.
  void SetUp() override {
    GridTest::SetUp();
    infiltration = MakeGrid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    moisture = MakeGrid({-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12});
    object->RegisterGrid(2, "inf.asc", infiltration.data(), nullptr, 0, "total_infiltration", 0, 1, 3);
    object->RegisterGrid(3, "moist.asc", moisture.data(), nullptr, 0, "moisture", 0, 1, 3);
    layers = object->matrix3d(1, 3, 1, 4, 2, 3);
    layers[2][3][2] = 42;
    object->RegisterGrid(4, "layers.stk", nullptr, layers.data(), 2, "layers", 0, 1, 3);
  }
  std::unique_ptr<specialoutputfile> Make(const std::string& block, int subSteps) {
    return std::make_unique<specialoutputfile>(diag.get(), block, table.data(), domain, &prefix, subSteps, *object);
  }
  // Plays one step of the run: a Collect with true for each sub-step, then one with false that
  // completes the row. Infiltration grows by 100 before each sub-step and is never set back, so
  // cell (1,1) shows 101, 201, 301 in a first step of three.
  void Step(specialoutputfile& f, long hour, int subSteps) {
    for (int i = 1; i <= subSteps; ++i) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) infiltration[r][c] += 100;
      f.Collect(MakeDate(hour, 2, 3, 2001), true, i, domain);
    }
    f.Collect(MakeDate(hour, 2, 3, 2001), false, 0, domain);
  }

  // The registered grids point into these members, so a change made by a test between two steps is
  // what the next Collect reads.
  Matrix infiltration, moisture;
  Stack layers;
};

// x 110 is column 1, x 190 column 4; y 270 is row 1, y 210 row 3.
const char* const kBlock =
    "table {\n header = IDs_and_Symbol=moisture;\n filename = t.txt;\n"
    " entity { ID = inf; Symbol = total_infiltration; Xcoords = 110 190; Ycoords = 270 210; }\n"
    " entity { ID = moist; Symbol = moisture; Xcoords = 135; Ycoords = 245; }\n"
    " entity { ID = none; Symbol = nothing; Xcoords = 110; Ycoords = 270; }\n"
    " entity { ID = lay; Symbol = layers; Xcoords = 160 160; Ycoords = 245 245; Level = 2 0; }\n}\n";

// A column is headed by symbol, column, row and, where given, level: x 160 lies 2.4 cells from the
// left and y 245 1.8 cells up, hence layers/3/2. The header value holds "Symbol=" itself and must
// not be taken for an entity's Symbol.
TEST_F(SpecialOutputFile, EntitiesReadTheirOwnItemsAndTheTableGetsItsHead) {
  const auto f = Make(kBlock, 3);
  ASSERT_EQ(f->Entities().size(), 4u);
  EXPECT_EQ(f->Entities()[0]->ID, "inf");
  EXPECT_EQ(f->Entities()[0]->Symbol, "total_infiltration");
  EXPECT_TRUE(f->Entities()[0]->summed);
  EXPECT_FALSE(f->Entities()[1]->summed);
  EXPECT_EQ(f->Entities()[2]->gridIndex, 0);
  // The block has 2 + 1 + 1 + 2 = 6 points, so a row takes 88 bytes and 23831 rows fit.
  EXPECT_EQ(f->Capacity(), 2097152 / (7 * 8 + 32));
  EXPECT_EQ(testfiles::Lines(dir + "/t.txt"),
            (std::vector<std::string>{
                "YY\tMM\tDD\tHH\ttotal_infiltration/1/1\ttotal_infiltration/4/3\tmoisture/2/2\tnothing/1/1"
                "\tlayers/3/2/2\tlayers/3/2/0",
                "IDs_and_Symbol=moisture",
                "YY\tMM\tDD\tHH\ttotal_infiltration/110/270\ttotal_infiltration/190/210\tmoisture/135/245"
                "\tnothing/110/270\tlayers/160/245/2\tlayers/160/245/0"}));
}

TEST_F(SpecialOutputFile, SummedOverSubStepsOthersAtTheEndOfTheStep) {
  auto f = Make(kBlock, 3);
  Step(*f, 5, 3);
  // Changed after the first row is complete: that row must keep -6, and the rows after it show
  // 0.25.
  moisture[2][2] = 0.25;
  Step(*f, 6, 3);
  EXPECT_EQ(f->RowsFilled(), 2);
  f->WriteRows(domain);  // as the Ctrl-C flush: the next step starts a new row
  Step(*f, 7, 3);
  f->WriteRows(domain);
  const auto lines = testfiles::Lines(dir + "/t.txt");
  // Three head lines and three rows; asserted because the lines are indexed below.
  ASSERT_EQ(lines.size(), 6u);
  // cell (1,1): 101 + 201 + 301 in step 1, 401 + 501 + 601 in step 2
  EXPECT_EQ(lines[3], "2001\t3\t2\t5\t603\t636\t-6\t-9999\t42\t0");
  EXPECT_EQ(lines[4], "2001\t3\t2\t6\t1503\t1536\t0.25\t-9999\t42\t0");
  // 701 + 801 + 901 = 2403: the sum starts anew after the flush and carries nothing over from the
  // rows written.
  EXPECT_EQ(lines[5], "2001\t3\t2\t7\t2403\t2436\t0.25\t-9999\t42\t0");
}

TEST_F(SpecialOutputFile, OnlyTheOwnerOfACellGivesItsValue) {
  Matrix regions = MakeGrid({0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0});
  // Cells marked 0 are this process's own in this test; regions has to outlive the Collect calls,
  // since the domain holds just the pointer.
  domain.mpiRegionsGrid = regions.data();
  // With one sub-step nothing is summed, so the row shows the grid value itself, 1 + 100 = 101.
  auto f = Make(kBlock, 1);
  Step(*f, 0, 1);
  f->WriteRows(domain);
  // cells (1,1) and (3,4) belong to this process; a value below -9999 survives
  EXPECT_EQ(testfiles::Lines(dir + "/t.txt")[3], "2001\t3\t2\t0\t101\t112\t-9999\t-9999\t-9999\t-9999");
  infiltration[1][1] = -20000;
  // Collect is called directly because Step would first add 100 to the -20000.
  f->Collect(Date{1, 2, 3, 2001}, false, 0, domain);
  f->WriteRows(domain);
  EXPECT_EQ(testfiles::Lines(dir + "/t.txt")[4], "2001\t3\t2\t1\t-20000\t112\t-9999\t-9999\t-9999\t-9999");
}

TEST_F(SpecialOutputFile, ByteCountOfTheWriteLog) {
  auto f = Make("t {\n header = h;\n filename = t.txt;\n"
                " entity { ID = m; Symbol = moisture; Xcoords = 110 135 160; Ycoords = 270 270 270; }\n}\n",
                1);
  for (int step = 0; step < 10; ++step) Step(*f, step, 1);
  f->WriteRows(domain);
  // 10 rows of 3 * 8 + 32 = 56 bytes make 560; the logged size leaves out 8 bytes per row that the
  // capacity reckons with.
  EXPECT_TRUE(Logged("(560 of 2097152 buffer-bytes)"));
  EXPECT_TRUE(Logged("write " + prefix + "t.txt"));
  EXPECT_EQ(testfiles::Lines(dir + "/t.txt").size(), 13u);
}

TEST_F(SpecialOutputFile, PointErrorsAndTheTableThatCannotBeCreated) {
  const auto block = [](const std::string& entity, const std::string& file = "t.txt") {
    return "t {\n header = h;\n filename = " + file + ";\n entity { ID = e; Symbol = moisture; " + entity + " }\n}\n";
  };
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110 135; Ycoords = 270;"), 1); }), kCoordinateCountMismatch);
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110 135; Ycoords = 270 270; Level = 1 2 3;"), 1); }),
            kLevelCountMismatch);
  // The grid ends at x = 100 + 4 * 25 = 200, so 200.5 would be column 5. The message counts points
  // from 0, so the second one is point 1.
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110 200.5; Ycoords = 270 270;"), 1); }), kPointOutsideGrid);
  EXPECT_TRUE(Logged("x-coordinate 200.5, defined as point 1 for entity e, is located outside the actual grid."));
  // The upper edge is y = 200 + 3 * 25 = 275, so 275.5 would be row 0.
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110; Ycoords = 275.5;"), 1); }), kPointOutsideGrid);
  // "nan" and "inf" are read as the special values, not as 0 like other words, and get a message
  // of their own.
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110 nan; Ycoords = 270 270;"), 1); }), kPointOutsideGrid);
  EXPECT_TRUE(Logged("x-coordinate nan, defined as point 1 for entity e, is not a coordinate."));
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110; Ycoords = -inf;"), 1); }), kPointOutsideGrid);
  EXPECT_TRUE(Logged("y-coordinate -inf, defined as point 0 for entity e, is not a coordinate."));
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 1e300; Ycoords = 270;"), 1); }), kPointOutsideGrid);
  EXPECT_EQ(CodeOf([&] { Make(block("Xcoords = 110; Ycoords = 270;", "missing/t.txt"), 1); }),
            kSpecialOutputCreateError);
  EXPECT_TRUE(Logged("error opening file for special output of file\n" + prefix + "missing/t.txt"));
}

// A level the stack does not have, or a Symbol that names no grid (a misspelt
// name), keeps its column, which holds -9999 in every row; a WARNING at the
// set-up names the entity, the Symbol and the level.
TEST_F(SpecialOutputFile, MissingLevelsAndGridsGiveColumnsOfNodataWithAWarning) {
  // Both points lie in the same cell, so the two columns differ by their level alone.
  const auto block = [](const std::string& symbol, const std::string& levels) {
    return "t {\n header = h;\n filename = t.txt;\n entity { ID = s; Symbol = " + symbol +
           "; Xcoords = 160 160; Ycoords = 245 245; Level = " + levels + "; }\n}\n";
  };
  // The stack "layers" has the levels 0 to 2; cell (2, 3) holds 42 in level 2.
  const struct {
    std::string symbol, levels, line, warning;
  } cases[] = {
      {"layers", "2 3", "2001\t3\t2\t0\t42\t-9999",
       "entity s, point 1: level 3 is not a level of the stack layers (levels 0 to 2): its column holds -9999"},
      {"layers", "-1 2", "2001\t3\t2\t0\t-9999\t42",
       "entity s, point 0: level -1 is not a level of the stack layers (levels 0 to 2): its column holds -9999"},
      {"layerz", "2 0", "2001\t3\t2\t0\t-9999\t-9999",
       "entity s: the Symbol layerz (level 2 0) names no grid: its 2 column(s) hold -9999"},
      {"layers", "2 0", "2001\t3\t2\t0\t42\t0", ""},
  };
  // The text is escaped as in the log, or a message with special characters would not be found.
  // The start position lets a case skip the entries of earlier ones.
  const auto warned = [&](const std::string& text, std::size_t from = 0) {
    return Diag().find("level=\"2\" description= \"" + diagstream::Escape("[special_output]: " + text), from) !=
           std::string::npos;
  };
  for (const auto& c : cases) {
    // (the document's end, which the next entry takes the place of, belongs to what follows)
    const std::size_t logged = std::min(Diag().size(), Diag().rfind("</Diag>"));
    std::unique_ptr<specialoutputfile> f;
    // The object is handed out through f because the steps below need it after the check of the
    // code; 0 stands for no error.
    ASSERT_EQ(CodeOf([&] { f = Make(block(c.symbol, c.levels), 1); }), 0) << c.symbol << " " << c.levels;
    Step(*f, 0, 1);
    f->WriteRows(domain);
    EXPECT_EQ(testfiles::Lines(dir + "/t.txt")[3], c.line) << c.levels;
    // The search starts at this case's own entries, as the log still holds the warnings of the
    // cases before.
    if (c.warning.empty())
      EXPECT_EQ(Diag().find("level=\"2\"", logged), std::string::npos) << Diag();
    else
      EXPECT_TRUE(warned(c.warning, logged)) << Diag();
  }
  // A grid without levels: one WARNING for the entity's points.
  ASSERT_EQ(CodeOf([&] { Make("t {\n header = h;\n filename = t.txt;\n entity { ID = snow; Symbol = snowtotal; "
                              "Xcoords = 110 135; Ycoords = 270 270; }\n}\n", 1); }), 0);
  // Without a Level item the message has no level part, and the two points share one entry.
  EXPECT_TRUE(warned("entity snow: the Symbol snowtotal names no grid: its 2 column(s) hold -9999")) << Diag();
}

}  // namespace
