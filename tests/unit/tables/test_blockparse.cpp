/*
 * Exercises the text parser for table entries made of a code, a name and a brace block of "key =
 * value;" items, and the readers below it. The block tests build a KeyBlock from a string, check
 * its head and fetch values with Find, whose text keeps the blank after "=". The number and list
 * tests call the parsers directly and look at the status as well as the value. The last test reads
 * a count, lines and whole blocks from one stream, so each call starts where the one before
 * stopped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tables/blockparse.h"

using blockparse::KeyBlock;
using blockparse::ListStatus;
using blockparse::Occurrence;

namespace test_blockparse {

TEST(BlockParse, HeadAndBody) {
  const KeyBlock b("12 loamy_sand {method = MultipleHorizons; layers = 2 3;\n ksat = 1e-5; } trailing");
  // Ends the test on a bad head, because the checks below take front and back of the body and
  // dereference what Find returns.
  ASSERT_TRUE(b.HeadValid());
  EXPECT_EQ(b.Code(), 12);
  EXPECT_EQ(b.Name(), "loamy_sand");
  EXPECT_EQ(b.Body().front(), '{');
  EXPECT_EQ(b.Body().back(), '}');
  // FromBrace runs on past the closing brace to the end of the input, while Body stops at the
  // brace.
  EXPECT_EQ(b.FromBrace().substr(b.FromBrace().size() - 8), "trailing");
  EXPECT_EQ(*b.Find("layers"), " 2 3");
  EXPECT_EQ(*b.Find("method"), " MultipleHorizons");
}

TEST(BlockParse, InvalidHeads) {
  EXPECT_FALSE(KeyBlock("sand { ksat = 1; }").HeadValid());       // no code
  EXPECT_FALSE(KeyBlock("3 sand { ksat = 1; ").HeadValid());      // no "}"
  EXPECT_FALSE(KeyBlock("3 sand ksat = 1; }").HeadValid());       // no "{"
  EXPECT_FALSE(KeyBlock("3x sand { ksat = 1; }").HeadValid());    // code runs into text
  const KeyBlock noName("4 {a = 1;}");
  EXPECT_TRUE(noName.HeadValid());
  EXPECT_EQ(noName.Name(), "");
}

TEST(BlockParse, WholeKeyMatchOnly) {
  // "ksat" stands inside longer keys before and after its own item.
  const KeyBlock b("1 s { ksat_topmodel = 7; myksat = 8; ksat = 1 2; ksat_x = 9; ksat_topmodel = 6; }");
  // With a single stand-alone "ksat", both search directions must agree; a match inside a longer
  // key would return a neighbour's value.
  EXPECT_EQ(*b.Find("ksat", Occurrence::First), " 1 2");
  EXPECT_EQ(*b.Find("ksat", Occurrence::Last), " 1 2");
  EXPECT_EQ(*b.Find("ksat_topmodel", Occurrence::First), " 7");
  EXPECT_EQ(*b.Find("ksat_topmodel", Occurrence::Last), " 6");
  EXPECT_FALSE(KeyBlock("1 s { ksat_topmodel = 7; }").Has("ksat"));
  // A key named in a value is no occurrence (not followed by "=").
  EXPECT_FALSE(KeyBlock("1 s { note = ksat ; }").Has("ksat"));
  // Keys with non-word characters, directly after "{" and across lines.
  const KeyBlock c("1 s {F*=3;\n\tn-factor\n = 0.5 0.6;}");
  EXPECT_EQ(*c.Find("F*"), "3");
  EXPECT_EQ(*c.Find("n-factor"), " 0.5 0.6");
  // Keys after the closing brace are not part of the block.
  EXPECT_FALSE(KeyBlock("1 s { a = 1; } b = 2;").Has("b"));
  // A last item without ";" ends at "}".
  EXPECT_EQ(*KeyBlock("1 s { a = 1; b = 2 }").Find("b"), " 2 ");
}

TEST(BlockParse, FirstAndLastOccurrence) {
  const KeyBlock b("1 s { a = 1; b = 5; a = 2; }");
  EXPECT_EQ(*b.Find("a", Occurrence::First), " 1");
  EXPECT_EQ(*b.Find("a", Occurrence::Last), " 2");
}

TEST(BlockParse, Numbers) {
  double x = 0;
  EXPECT_TRUE(blockparse::ParseReal("  1.5e-3 mm", x));
  EXPECT_DOUBLE_EQ(x, 1.5e-3);
  EXPECT_TRUE(blockparse::ParseReal("+2", x));
  EXPECT_DOUBLE_EQ(x, 2);
  EXPECT_FALSE(blockparse::ParseReal("abc", x));
  EXPECT_FALSE(blockparse::ParseReal("", x));
  // strtod would accept this spelling, so the parser has to refuse it on its own.
  EXPECT_FALSE(blockparse::ParseReal("nan", x));
  int n = 0;
  EXPECT_TRUE(blockparse::ParseInt(" -7;", n));
  EXPECT_EQ(n, -7);
  // The value is above 2147483647, the largest 32-bit int; overflow must be reported, not wrapped.
  EXPECT_FALSE(blockparse::ParseInt("99999999999", n));
}

TEST(BlockParse, ListsAreReadFullyOrRejected) {
  struct Case {
    const char* text;
    ListStatus status;
    std::size_t size;
  };
  // Blanks, tabs, line breaks and commas separate numbers. One bad token rejects the list even
  // when good numbers precede it.
  const Case cases[] = {
      {" 1 2.5\t3\n4 ", ListStatus::Ok, 4},  {"1,2, 3", ListStatus::Ok, 3}, {"   ", ListStatus::Empty, 0},
      {"1 2 x", ListStatus::Malformed, 0},    {"1;2", ListStatus::Malformed, 0}, {"1.2.3", ListStatus::Malformed, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> v;
    EXPECT_EQ(blockparse::ParseRealList(c.text, v), c.status) << c.text;
    if (c.status == ListStatus::Ok) {
      EXPECT_EQ(v.size(), c.size) << c.text;
    }
  }
  std::vector<int> ints;
  EXPECT_EQ(blockparse::ParseIntList("2 3 5", ints), ListStatus::Ok);
  EXPECT_EQ(ints, (std::vector<int>{2, 3, 5}));
  // A fraction makes an integer list malformed; it is not cut down to 3.
  EXPECT_EQ(blockparse::ParseIntList("2 3.5", ints), ListStatus::Malformed);
}

TEST(BlockParse, ReadsLinesCountAndBlocksFromFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Holds blank lines before the count, a block over three lines, a CR LF ending that must not
  // reach the text, and a block that stays open.
  std::fputs("\n  \n 2 entries\n1 a { x = 1;\n y = 2;\n}\r\n2 b {z=3;}\n3 c { open\n", f);
  std::rewind(f);
  int count = 0;
  ASSERT_TRUE(blockparse::ReadCount(f, count));
  EXPECT_EQ(count, 2);
  std::string text;
  ASSERT_TRUE(blockparse::ReadLine(f, text));
  ASSERT_TRUE(blockparse::CompleteBlock(f, text));
  EXPECT_EQ(text, "1 a { x = 1;\n y = 2;\n}");
  ASSERT_TRUE(blockparse::ReadLine(f, text));
  ASSERT_TRUE(blockparse::CompleteBlock(f, text));  // one-line block
  EXPECT_EQ(text, "2 b {z=3;}");
  ASSERT_TRUE(blockparse::ReadLine(f, text));
  EXPECT_FALSE(blockparse::CompleteBlock(f, text));  // no "}" before the end
  EXPECT_FALSE(blockparse::ReadLine(f, text));
  std::fclose(f);

  // The count is the whole first word.
  struct Case {
    const char* text;
    bool read;
    int count;
  } cases[] = {{"1e9 types\n", true, 1000000000}, {"+2\ttypes\n", true, 2}, {"3.0\n", true, 3},
               {"-3\n", false, 0},  {"2.5\n", false, 0},  {"4x\n", false, 0},
               {"3e10\n", false, 0}, {"\n", false, 0}};
  for (const Case& c : cases) {
    std::FILE* g = std::tmpfile();
    std::fputs(c.text, g);
    std::rewind(g);
    // Reset so that a count left from the previous case cannot pass the check below.
    count = -1;
    EXPECT_EQ(blockparse::ReadCount(g, count), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(count, c.count) << c.text;
    }
    std::fclose(g);
  }
}

}  // namespace
