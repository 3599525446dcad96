// How the TOPMODEL program reads an answer of its command menu.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "topmodel/program/modappli.h"

namespace test_modappli {

using topmodel::ReadMenuAnswer;

TEST(CommandMenu, AnswersAreOneWordAsAnInteger) {
  const std::pair<std::string, int> cases[] = {
      {"0\n", 0}, {"1\n", 1}, {"2", 2}, {"  3  \n", 3}, {"7\n", 0}, {"-1\n", 0}, {"abc\n", 0},
      {"2x\n", 2}, {"", 0}, {"99999999999999999999\n", 0}, {std::string(400, '1'), 0},
  };
  for (const auto& [text, answer] : cases) {
    std::istringstream in(text);
    EXPECT_EQ(ReadMenuAnswer(in), answer) << text;
  }
  // Two menus in a row read one word each.
  std::istringstream in("3 1\n");
  EXPECT_EQ(ReadMenuAnswer(in), 3);
  EXPECT_EQ(ReadMenuAnswer(in), 1);
}

}  // namespace test_modappli
