// Reader of [multilayer_landuse]: layer lists, equal layer counts, rejections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_landuse_support.h"

namespace test_multilayer {

using landusetest::Logged;

// Runs the multilayer land-use reader on small control-file texts built by Section and compares
// the resulting table, or the thrown code and the log. ReadMultilayer collects all three in a
// Read. The codes tell the failures apart: 110 for a block or section that cannot be read, 111 for
// types with different layer counts, and 112 for a block without a layer list.
struct Read {
  landusetest::ReaderRun run;
  std::vector<multilayerlanduseentry> table;
};

Read ReadMultilayer(const std::string& text, const std::string& tag) {
  Read r;
  r.run = landusetest::RunReader(text, tag, [](defaultini& s) { s.ReadMultilayerLanduse(2); },
                                 [&](defaultini& s) { r.table = s.multilayerLanduse; });
  return r;
}

// The count is the number of strings, whatever lines they span. No section follows the entries, so
// a block left open runs to the end of the text.
std::string Section(const std::vector<std::string>& entries) {
  std::string text = "[landuse_table]\n0\n[multilayer_landuse]\n" + std::to_string(entries.size()) + "\n";
  for (const auto& e : entries) text += e + "\n";
  return text;
}

TEST(MultilayerLanduse, LayerListsAndOptionalKeys) {
  // Element 0 of the expected list is the number of layers and the codes follow from index 1: "12,
  // 5, 3" gives 3, 12, 5, 3. A trailing comma adds no layer.
  const struct {
    const char* list;
    std::vector<int> layers;
  } cases[] = {{"12, 5, 3", {3, 12, 5, 3}}, {"12 5 3", {3, 12, 5, 3}}, {"12,5,3,", {3, 12, 5, 3}}, {"7", {1, 7}}};
  for (const auto& c : cases) {
    const Read r = ReadMultilayer(Section({std::string("21 forest { Landuse_Layers = ") + c.list + "; }"}), "lists");
    ASSERT_EQ(r.run.code, 0) << c.list << r.run.log;
    ASSERT_EQ(r.table.size(), 2u);
    EXPECT_EQ(r.table[0].code, 1);
    const multilayerlanduseentry& e = r.table[1];
    EXPECT_EQ(e.code, 21);
    EXPECT_EQ(e.name, "forest");
    EXPECT_EQ(e.LayerCount, c.layers[0]) << c.list;
    EXPECT_EQ(e.Landuse_Layers, c.layers) << c.list;
    // After reading, both lists are equal; the next two checks are the defaults of the keys not
    // given.
    EXPECT_EQ(e.LanduseLayerCodes, c.layers);
    EXPECT_DOUBLE_EQ(e.k_extinct, 0.3);
    EXPECT_DOUBLE_EQ(e.LAI_scale, 10);
  }
  // A block over several lines with both optional keys, its layer list not on the first line.
  const Read r = ReadMultilayer(
      Section({"21 forest {\n  k_extinct=0.5;\n  Landuse_Layers = 4, 2;\n  LAI_scale = 8; }", "22 park { "
               "Landuse_Layers = 1, 2; }"}),
      "multi");
  ASSERT_EQ(r.run.code, 0) << r.run.log;
  EXPECT_DOUBLE_EQ(r.table[1].k_extinct, 0.5);
  EXPECT_DOUBLE_EQ(r.table[1].LAI_scale, 8);
  EXPECT_EQ(r.table[2].Landuse_Layers, (std::vector<int>{2, 1, 2}));
}

TEST(MultilayerLanduse, WithoutSectionThereIsNoTable) {
  const Read none = ReadMultilayer("[landuse_table]\n0\n", "none");
  EXPECT_EQ(none.run.code, 0);
  EXPECT_TRUE(none.table.empty());
  // A count of 0 leaves the table entirely empty, just like a missing section; the plain land-use
  // table keeps its element 0 in that case.
  const Read zero = ReadMultilayer(Section({}), "zero");
  EXPECT_EQ(zero.run.code, 0);
  EXPECT_TRUE(zero.table.empty());
}

TEST(MultilayerLanduse, LayerCountsMustBeEqual) {
  // The message names the type that differs together with the one it is compared with, here 2
  // layers of type 22 against 3 of type 21.
  const Read r = ReadMultilayer(Section({"21 forest { Landuse_Layers = 12, 5, 3; }", "22 park { Landuse_Layers = 1, 2; }"}),
                                "unequal");
  EXPECT_EQ(r.run.code, 111);
  EXPECT_NE(r.run.log.find(Logged("(here: multilayer-landuse type 22: 2 layers, but multilayer-landuse type 21: 3 "
                                  "layers)")),
            std::string::npos);
  // An entry without a layer list keeps one layer and its position as code.
  const Read bare = ReadMultilayer(Section({"21 forest { Landuse_Layers = 12, 5; }", "plain"}), "bare");
  EXPECT_EQ(bare.run.code, 111);
  EXPECT_NE(bare.run.log.find(Logged("multilayer-landuse type 2: 1 layers")), std::string::npos);
}

TEST(MultilayerLanduse, RejectedBlocks) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"word in the list", Section({"21 forest { Landuse_Layers = 12, oak, 3; }"})},
      {"empty list", Section({"21 forest { Landuse_Layers = ; }"})},
      {"unreadable k_extinct", Section({"21 forest { Landuse_Layers = 1, 2; k_extinct = high; }"})},
      {"no closing brace", Section({"21 forest { Landuse_Layers = 1, 2;"})},
      {"fewer entries than announced", "[multilayer_landuse]\n2\n21 forest { Landuse_Layers = 1, 2; }\n"},
      {"a count no table holds", "[multilayer_landuse]\n2000000000\n21 forest { Landuse_Layers = 1, 2; }\n"},
  };
  // Meant for the row with 2000000000 entries: such a table cannot fit into 2 GiB, so the count
  // must be rejected before memory is reserved for it.
  const scratch::AddressSpaceCap cap(std::size_t{2} << 30);
  for (const auto& c : cases) {
    const Read r = ReadMultilayer(c.text, "reject");
    EXPECT_EQ(r.run.code, 110) << c.what;
    EXPECT_NE(r.run.log.find(Logged(": some parameters could not be read\n")), std::string::npos) << c.what;
  }
  landusetest::TempLog log("nolayers");
  multilayerlanduseentry e(1);
  // Starts at 0 so that a parser that does not throw fails the check for 112. EXPECT_THROW would
  // test only the type of the exception, not its value.
  int code = 0;
  try {
    e.ParseBlock(log.diag.get(), "21 forest { k_extinct = 0.4; }");
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 112);
  EXPECT_NE(log.Text().find("multiple landuse table: parameter Landuse_Layers not found"), std::string::npos);
  // In the section too: a block without a layer list is rejected, not read as a one-layer type.
  EXPECT_EQ(ReadMultilayer(Section({"21 forest {", "k_extinct = 0.4; }"}), "nolist").run.code, 112);
}

}  // namespace
