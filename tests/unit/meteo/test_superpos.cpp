// Regional superposition: the block parser, the cell sum, the checks of an
// entity's regions and weights, and the output grid of a module.
#include <cmath>
#include <memory>

#include "meteo/superpos.h"
#include "test_teilmod_support.h"

namespace test_superpos {

using submodeltest::SubModelTest;
using superpos::BlockText;
using superpos::CellLayers;
using superpos::ParseBlock;
using testfiles::ReadFile;

// Parses one block in which lists are split by commas, blanks and a tab, and items sit on shared
// or separate lines. "3, 7" and "3\t7" must give the same two entries. Regions and weights come
// back as text, so "0.75" is compared as a string; only writecode and statcode are already numbers
// here. Text before the brace is the name, and the word after the closing brace is ignored.
TEST(SuperpositionBlock, ItemsOnOneOrManyLinesWithAndWithoutBlanks) {
  const std::string multi =
      "  tmix {\n entityinputgrid = tA ;\n regions = 3, 7 ;\n weights = 0.25 0.5;\n"
      " entityinputgrid=tB; regions=3\t7; weights=0.75,0.5;\n"
      " outputgrid = mix.asc; writecode = 21; outputtable = mix.tab; statcode = 1001; } tail\n";
  const BlockText b = ParseBlock(multi);
  EXPECT_EQ(b.missing, "");
  EXPECT_EQ(b.name, "tmix");
  ASSERT_EQ(b.inputs.size(), 2u);
  EXPECT_EQ(b.inputs[0].grid, "tA");
  EXPECT_EQ(b.inputs[1].grid, "tB");
  EXPECT_EQ(b.inputs[0].regions, (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(b.inputs[1].regions, (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(b.inputs[1].weights, (std::vector<std::string>{"0.75", "0.5"}));
  EXPECT_EQ(b.outputgrid, "mix.asc");
  EXPECT_EQ(b.writecode, 21);
  EXPECT_EQ(b.outputtable, "mix.tab");
  EXPECT_EQ(b.statcode, 1001);

  // A grid whose name holds a later key is still read as a name.
  const BlockText named = ParseBlock(
      "e { entityinputgrid = weights_regions; regions = 1; weights = 1; outputgrid=o; writecode=0; "
      "outputtable=t; statcode=0;}");
  // A plain search for "weights" or "regions" from the start of the block would hit the grid name
  // first, so this case fails if keys are matched inside values.
  EXPECT_EQ(named.missing, "");
  ASSERT_EQ(named.inputs.size(), 1u);
  EXPECT_EQ(named.inputs[0].grid, "weights_regions");
  EXPECT_EQ(named.outputgrid, "o");
}

// The parser reports one missing item per text, and an empty string means the block is complete.
// In the sixth text the semicolon after "writecode = 1" is left out, and the item reported is the
// following one, outputtable, not writecode. In the last text writecode is present, yet the
// earlier outputgrid is what gets named.
TEST(SuperpositionBlock, MissingItemsAreNamed) {
  const struct {
    const char* text;
    const char* missing;
  } cases[] = {
      {"e entityinputgrid = a; }", "{"},
      {"e { entityinputgrid = a; regions = 1; weights = 1;", "}"},
      {"e { entityinputgrid = a; weights = 1; outputgrid = o; }", "regions"},
      {"e { entityinputgrid = a; regions = 1; outputgrid = o; }", "weights"},
      {"e { outputgrid = o; writecode = 1; outputtable = t; }", "statcode"},
      {"e { outputgrid = o; writecode = 1 outputtable = t; statcode = 0; }", "outputtable"},
      {"e { writecode = 1; outputtable = t; statcode = 0; }", "outputgrid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseBlock(c.text).missing, c.missing);
  }
}

TEST(SuperpositionCell, LayersAddTheirWeightedRegionSums) {
  // Element 0 is only padding, because grid columns count from 1 and the calls below ask for
  // column 1.
  const double a[] = {0, 10}, b[] = {0, 20};
  const double* rows[] = {a, b};
  // Ranks 1 and 2; input weights (0.25, 0.75) in region 1 and (0.5, 0.5) in region 2.
  const double table[] = {0.25, 0.75, 0.5, 0.5};
  // Only the first layer is set. The second keeps its initial state and must add nothing to the
  // sum.
  CellLayers one;
  one.rank[0] = 1;
  one.weight[0] = 1;
  // The weights are stored region by region, with one entry per input, so rank 1 uses the first
  // pair: 0.25 * 10 + 0.75 * 20 = 17.5.
  EXPECT_DOUBLE_EQ(superpos::SuperposeCell(rows, 2, 1, table, one), 17.5);
  CellLayers two = one;
  two.weight[0] = 0.6;
  two.rank[1] = 2;
  two.weight[1] = 0.4;
  // Rank 2 uses the second pair, 0.5 * 10 + 0.5 * 20 = 15, so the cell becomes 17.5 * 0.6 + 15 *
  // 0.4 = 16.5.
  EXPECT_DOUBLE_EQ(superpos::SuperposeCell(rows, 2, 1, table, two), 17.5 * 0.6 + 15 * 0.4);
  // A layer without a rank adds nothing.
  two.rank[1] = 0;
  // The layer weight 0.4 is still set, so the rank alone switches the layer off. The result is
  // 10.5, not rescaled to the remaining weight.
  EXPECT_DOUBLE_EQ(superpos::SuperposeCell(rows, 2, 1, table, two), 17.5 * 0.6);
}

TEST(SuperpositionCell, RegionRankOfAGridValue) {
  // Indexed by region code, giving the rank from 1 up, or 0 for a code that is no region. It needs
  // highest code + 1 entries, here 8.
  const int index[] = {0, 0, 0, 1, 0, 0, 0, 2};  // codes 3 and 7
  const RegionData r{2, 7, index};
  // Grid values are floating point and the fraction is cut off, not rounded: 3.9 counts as code 3.
  EXPECT_EQ(superpos::RegionRank(r, 3.9), 1);
  EXPECT_EQ(superpos::RegionRank(r, 7), 2);
  EXPECT_EQ(superpos::RegionRank(r, 5), 0);
  EXPECT_EQ(superpos::RegionRank(r, 8), 0);  // above the highest code: no table read
  // A negative value has to be caught before it is used as an index into the table.
  EXPECT_EQ(superpos::RegionRank(r, -9999), 0);
  EXPECT_EQ(superpos::RegionRank(RegionData{}, 3), 0);
}

// A raster of 4 x 2 cells with the regions 3 (columns 1, 2) and 7 (columns 3,
// 4), the second layer in column 2 (region 7, weight 0.25), input grids tA
// (10 + column) and tB (100 * row).
class SuperpositionModule : public SubModelTest {
 protected:
  // The base set-up has to run before the raster and grids are added. The grids take table slots 2
  // to 7, and rows and columns count from 1.
  void SetUp() override {
    SubModelTest::SetUp();
    Raster(4, 2);
    double** r1 = AddGrid(2, "regression_regions", "r.asc");
    double** w1 = AddGrid(3, "regression_weights1", "w1.asc");
    double** r2 = AddGrid(4, "regression_regions2", "r2.asc");
    AddGrid(5, "regression_weights2", "w2.asc");
    double** a = AddGrid(6, "tA", "a.asc");
    double** b = AddGrid(7, "tB", "b.asc");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) {
        r1[r][c] = c <= 2 ? 3 : 7;
        w1[r][c] = 1;
        r2[r][c] = 0;
        a[r][c] = 10 + c;
        b[r][c] = 100 * r;
      }
    // The two layer weights of this cell add up to 1: 0.75 for region 3 and 0.25 for region 7. In
    // the other cells the second region code is 0, so their second layer does not count.
    w1[1][2] = 0.75;
    r2[1][2] = 7;
    table[5].grid[1][2] = 0.25;
  }

  // The regions of tB are fixed at "3 7", so a bad region list passed in is always found at tA,
  // the input grid that the expected messages name.
  static std::string Block(const std::string& regionsA, const std::string& weightsA, const std::string& weightsB,
                           const std::string& output = "mix.asc") {
    return "tmix {\n entityinputgrid = tA; regions = " + regionsA + "; weights = " + weightsA +
           ";\n entityinputgrid = tB; regions = 3 7; weights = " + weightsB + ";\n outputgrid = " + output +
           "; writecode = 1; outputtable = mix.tab; statcode = 0;\n}\n";
  }

  // Builds the module on the section text after the switch and step lines;
  // returns the code (0 on success).
  int Make(const std::string& body, int moduleSwitch = 1) {
    // The section is written anew on each call, so one test can build several modules in turn.
    WriteControl("[RegionalSuperposition]\n" + std::to_string(moduleSwitch) + " switch\n60 step\n" + body);
    int error = -1;
    try {
      // When the constructor throws, the assignment does not happen and module keeps what it held
      // before.
      module = std::make_unique<RegionalSuperposition>(error, diag.get(), nullptr, 0, "RegionalSuperposition", setup,
                                                       RegionData{2, 7, index});
    } catch (int code) {
      // A failure is reported twice, by the thrown code and through the error argument, and both
      // must agree.
      EXPECT_EQ(error, code);
      return code;
    }
    return error;
  }

  // Declared before module because members are destroyed in reverse order: the array that the
  // region data points to outlives the module.
  const int index[8] = {0, 0, 0, 1, 0, 0, 0, 2};
  std::unique_ptr<RegionalSuperposition> module;
};

// Each weight list runs over the regions, not over the inputs: tA has 0.25 in region 3 and 0.5 in
// region 7. The sums to 1 are therefore taken across the inputs, 0.25 + 0.75 and 0.5 + 0.5. The
// output path is put in the test directory so that the written file can be read back.
TEST_F(SuperpositionModule, SumsByRegionAndLayerUnderTheEntityName) {
  ASSERT_EQ(Make("NumberOfEntities =  1 ; two\n" + Block("3 7", "0.25 0.5", "0.75 0.5", (dir / "mix.asc").string())),
            0);
  ASSERT_EQ(module->Entities().size(), 1u);
  module->RunTimeStep(Date{24, 3, 4, 2001});
  const int i = module->FindGrid("tmix", false);
  // FindGrid gives 0 for an unknown name, so a found grid has a positive index.
  ASSERT_GT(i, 0);
  EXPECT_EQ(i, module->Entities()[0]->OutputIndex());
  // The grid is known by the entity name; the output file name is not a grid name.
  EXPECT_EQ(module->FindGrid("mix.asc", false), 0);
  double** out = table[static_cast<std::size_t>(i)].grid;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const double a = 10 + c, b = 100 * r;
      const double region3 = 0.25 * a + 0.75 * b, region7 = 0.5 * a + 0.5 * b;
      double expected = c <= 2 ? region3 : region7;
      // The one cell with two layers: a = 12 and b = 100 give 78 for region 3 and 56 for region 7,
      // so 0.75 * 78 + 0.25 * 56 = 72.5.
      if (r == 1 && c == 2) expected = 0.75 * region3 + 0.25 * region7;
      EXPECT_NEAR(out[r][c], expected, 1e-12);
    }
  // Writing comes before DeleteModule, which takes the output grid out of the table.
  module->WriteOutputs();
  EXPECT_FALSE(ReadFile(dir / "mix.asc").empty());
  module->DeleteModule();
  EXPECT_EQ(module->FindGrid("tmix", false), 0);
}

// Zero entities leaves the module active with nothing to do, while a switch of 0 or an absent
// section makes it inactive. In these states the run and write calls must still be harmless.
TEST_F(SuperpositionModule, OffOrWithoutEntitiesNothingIsDone) {
  ASSERT_EQ(Make("NumberOfEntities = 0;\n"), 0);
  EXPECT_EQ(module->IsActive(), 1);
  EXPECT_TRUE(module->Entities().empty());
  module->RunTimeStep(Date{1, 1, 1, 2001});
  module->WriteOutputs();
  module->FlushStatistics();
  module->DeleteModule();
  // Switched off, not even the keyword line is read.
  ASSERT_EQ(Make("nothing here\n", 0), 0);
  EXPECT_EQ(module->IsActive(), 0);
  EXPECT_EQ(Log().find("level=\"0\""), std::string::npos);
  // Without its section the module is off as well.
  WriteControl("[other]\n1\n");
  // Built directly because Make always writes the section header.
  int error = -1;
  module = std::make_unique<RegionalSuperposition>(error, diag.get(), nullptr, 0, "RegionalSuperposition", setup,
                                                   RegionData{2, 7, index});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(module->IsActive(), 0);
  module->RunTimeStep(Date{1, 1, 1, 2001});
  module->WriteOutputs();
}

// The codes tell the stage that failed: 133 the entity count, 134 regions, 135 weights, 33 an
// unknown input grid, 17 an incomplete block. Regions must be listed in rank order, so "7 3"
// already fails at position 1. Code 9 lies above the highest code and 5 inside the index table
// with rank 0; both are refused. A block without inputs passes the parser but fails on its weight
// sum of 0.
TEST_F(SuperpositionModule, RejectedBlocks) {
  const struct {
    std::string body;
    int code;
    std::string text;
  } cases[] = {
      {"Entities = 1;\n", 133, "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"", 133, "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"NumberOfEntities = 1;\n" + Block("7 3", "0.5 0.5", "0.5 0.5"), 134,
       "\nerror reading regions in RegionalSuperposition entity: tmix, inputgrid tA\nregion on position 1 in the "
       "region list should have value 3\nbut was read as 7\n"},
      {"NumberOfEntities = 1;\n" + Block("3 7 8", "0.5 0.5", "0.5 0.5"), 134,
       "\nerror reading regions in RegionalSuperposition entity: tmix, inputgrid tA\nThe number of regions here (3) "
       "does not equal the number of\nregions in the regiongrid (2)\n"},
      {"NumberOfEntities = 1;\n" + Block("3 9", "0.5 0.5", "0.5 0.5"), 134,
       "\nerror reading regions in RegionalSuperposition entity: tmix, inputgrid tA\nregion on position 2 was read "
       "as 9\nThere is now region with this code in the region grid\n"},
      {"NumberOfEntities = 1;\n" + Block("3 5", "0.5 0.5", "0.5 0.5"), 134, "region on position 2 was read as 5"},
      // items are whole numbers: "0.5x" is no weight, "7.0" no region code
      {"NumberOfEntities = 1;\n" + Block("3 7", "0.5x 0.5", "0.5 0.5"), 135,
       "\nerror reading weights for regions in RegionalSuperposition entity: tmix, inputgrid tA\nweight on position "
       "1 could not be read as a number: \"0.5x\"\nin the line: weights = 0.5x 0.5;\n"},
      {"NumberOfEntities = 1;\n" + Block("3 7.0", "0.5 0.5", "0.5 0.5"), 134,
       "\nerror reading regions in RegionalSuperposition entity: tmix, inputgrid tA\nregion on position 2 could not "
       "be read as a region code: \"7.0\"\nin the line: regions ="},
      {"NumberOfEntities = 1;\n" + Block("3 7", "0.5 0.5", "0.5 0.5e"), 135, "could not be read as a number: \"0.5e\""},
      {"NumberOfEntities = 1;\n" + Block("3 7", "0.5", "0.5 0.5"), 135,
       "\nerror reading weights for regions in RegionalSuperposition entity: tmix, inputgrid tA\nThe number of "
       "regions (2) does not equal the number of weights (1)\n"},
      {"NumberOfEntities = 1;\n" + Block("3 7", "0.5 0.5", "0.4998 0.5"), 135,
       "\nerror reading weights for regions in RegionalSuperposition\nentity: tmix\nregion 1: The sum of all weights "
       "is not 1.0 but 0.9998 \n"},
      {"NumberOfEntities = 1;\ne { outputgrid = o; writecode = 0; outputtable = t; statcode = 0; }\n", 135,
       "region 1: The sum of all weights is not 1.0 but 0 \n"},
      {"NumberOfEntities = 1;\ne { entityinputgrid = tC; regions = 3 7; weights = 1 1; outputgrid = o; "
       "writecode = 0; outputtable = t; statcode = 0; }\n",
       33, "tC not found in memory"},
      {"NumberOfEntities = 2;\n" + Block("3 7", "0.5 0.5", "0.5 0.5") + "second { entityinputgrid = tA;\n", 17,
       "error in control file, closing \"}\" of superposition entity 2 in [RegionalSuperposition]; (EOF)not found!"},
      {"NumberOfEntities = 1;\ne { entityinputgrid = tA; regions = 3 7; weights = 1 1; writecode = 0; }\n", 17,
       "error in control file, \"outputgrid\" of the superposition entity e; [RegionalSuperposition] not found!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Make(c.body), c.code);
    // The log holds the messages in escaped form, so the expected text is escaped the same way
    // before the search.
    EXPECT_NE(Log().find(diagstream::Escape(c.text)), std::string::npos) << c.text;
    // The output grid of an entity before the failing one is not left behind.
    EXPECT_EQ(setup.gridTable[8].internalName, "");
  }
}

// Region 1 sums to 0.5 + 0.49995 = 0.99995 and is accepted, while 0.9998 is rejected in the test
// above, so the tolerance lies between 0.00005 and 0.0002.
TEST_F(SuperpositionModule, WeightSumsWithinTheTolerancePass) {
  ASSERT_EQ(Make("NumberOfEntities = 1;\n" + Block("3 7", "0.5 0.5", "0.49995 0.5")), 0);
  // Removes the first module's output grid before the next one is built on the same table.
  module->DeleteModule();
  // Two blocks, the first on one line.
  std::string first = Block("3 7", "1 1", "0 0");
  for (char& ch : first)
    if (ch == '\n') ch = ' ';
  ASSERT_EQ(Make("NumberOfEntities=2;\n" + first + "\n" + Block("3 7", "0 0", "1 1")), 0);
  ASSERT_EQ(module->Entities().size(), 2u);
  EXPECT_EQ(module->Entities()[0]->InputCount(), 2);
  // Both blocks carry the name tmix, yet each entity gets an output grid of its own.
  EXPECT_NE(module->Entities()[0]->OutputIndex(), module->Entities()[1]->OutputIndex());
}

}  // namespace
