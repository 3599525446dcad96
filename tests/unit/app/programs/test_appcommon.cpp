// The texts of the command menu the two programs show on Ctrl-C.
#include <gtest/gtest.h>

#include <string>

#include "app/programs/appcommon.h"

namespace test_appcommon {

// The two texts are compared whole, because they differ only in small places that a search for a
// part would miss.
TEST(CommandMenu, TextsOfTheTwoPrograms) {
  const std::string topmodel = CommandMenuText(CommandMenuForm::kTopmodel);
  const std::string richards = CommandMenuText(CommandMenuForm::kRichards);
  // One line break follows "SKIP: " here, and option 3 ends in "with simulation".
  EXPECT_EQ(topmodel,
            "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids "
            "and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\n"
            "choose one of the above options: ");
  // This form has a blank line after "SKIP: " and a shorter option 3.
  EXPECT_EQ(richards,
            "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
            "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one "
            "of the above options: ");
}

}  // namespace test_appcommon
