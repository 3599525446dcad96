// The control-file preprocessor: working copy, symbols, comments, "//".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/diagstrm.h"
#include "config/defltuzr.h"
#include "test_files.h"
#include "test_scratch.h"

namespace test_preproc {

namespace fs = std::filesystem;

using testfiles::ReadFile;

int CountOf(const std::string& text, const std::string& pattern) {
  int n = 0;
  for (std::size_t pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern, pos + 1)) ++n;
  return n;
}

// Compiles a control file in a fresh directory; keeps the working copy, the
// thrown code (0 for none) and the diagnostics file.
struct Compilation {
  std::string copy;
  int code = 0;
  std::string log;
  bool copyExists = false;
};

Compilation Compile(const std::string& text, const std::string& tag) {
  scratch::TempLog log("preproc_" + tag);
  const fs::path control = log.dir / "control.ini";
  std::ofstream(control, std::ios::binary) << text;
  Compilation result;
  {
    defaultini setup(log.diag.get(), control.string());
    std::string copyName;
    try {
      setup.CompileSymbols(control.string(), copyName);
      EXPECT_EQ(copyName, control.string() + ".$$$");
    } catch (int code) {
      result.code = code;
    }
  }
  const fs::path copy = control.string() + ".$$$";
  result.copyExists = fs::exists(copy);
  if (result.copyExists) result.copy = ReadFile(copy);
  log.diag.reset();  // the whole file
  result.log = log.Text();
  return result;
}

struct CopyCase {
  const char* tag;
  const char* input;
  const char* expected;
};

TEST(Preprocessor, WorkingCopy) {
  const std::string longValue(3000, 'x');
  const std::string longLine = "[section]\n" + std::string(2500, 'a') + " $v //tail\n";
  const CopyCase cases[] = {
      {"plain", "[output_interval]\n1\n  0 value\n\nlast without feed", "[output_interval]\n1\n  0 value\n\nlast without feed"},
      {"set_removed", "$set $dir = /data/\n[zone_grid]\n$dir//zones.asc\n", "[zone_grid]\n/data/zones.asc\n"},
      {"indented_set", "  $set $a = 5\n$a ; x\n", "  $set $a = 5\n5 ; x\n"},
      {"chained", "$set $base = /d/\n$set $sub = $base//sub/\n$sub//f.asc\n", "/d/sub/f.asc\n"},
      {"comment_line", "a\n# whole line comment\nb\n", "a\nb\n"},
      {"trailing_comment", "12 # comment\nnext\n", "12\nnext\n"},
      {"value_before_hash", "12# comment\n", "1\n"},
      {"slashes", "http://host//x\n", "http:hostx\n"},
      {"twice", "$set $n = 7\n$n and $n;\n", "7 and 7;\n"},
      {"semicolon", "$set $n = 7\nvalue $n;rest\n", "value 7;rest\n"},
      {"first_definition_wins", "$set $n = 1\n$set $n = 2\n$n\n", "1\n"},
      // text beyond ASCII in UTF-8; the byte-order mark that begins a file is no text
      {"utf8", "\xef\xbb\xbf[zone_grid]\n$set $d = ./M\xc3\xbcnchen/\n$d//dem.asc\n",
       "[zone_grid]\n./M\xc3\xbcnchen/dem.asc\n"},
      {"utf8_comment_first", "\xef\xbb\xbf# H\xc3\xb6he\n[s]\n", "[s]\n"},
      // a value may use the name it defines when an earlier definition gives it one
      {"redefined_from_itself", "$set $a = x\n$set $a = $a//y\n$a\n", "x\n"},
      // a value that holds the text "$set" is kept whole and substituted where it is used
      {"value_kept_whole", "$set $setup = /d/\n$set $grids = $setup//g/\n$grids//f.asc $grids\n",
       "/d/g/f.asc /d/g/\n"},
  };
  for (const auto& c : cases) {
    const Compilation r = Compile(c.input, c.tag);
    EXPECT_EQ(r.code, 0) << c.tag;
    EXPECT_EQ(r.copy, c.expected) << c.tag;
  }
  // Lines and values of any length pass whole.
  const Compilation r = Compile("$set $v = " + longValue + "\n" + longLine, "long");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.copy, "[section]\n" + std::string(2500, 'a') + " " + longValue + " tail\n");
}

TEST(Preprocessor, UndefinedSymbolStopsWith17) {
  const std::pair<const char*, int> cases[] = {
      {"a\nb\nuse $nothing here\n", 3},         // no symbol defined at all
      {"$set $a = 1\n$ab\n", 2},                // a name followed by other characters is another token
      {"$set $a = $undefined\n", 1},            // in a "$set" value
      {"$set $b = 2\nx\n$b\n$set $c = $b\n$c $a\n", 5},
  };
  int k = 0;
  for (const auto& [input, line] : cases) {
    const Compilation r = Compile(input, "undefined" + std::to_string(k++));
    EXPECT_EQ(r.code, 17) << input;
    EXPECT_NE(r.log.find("undefined symbol at line " + std::to_string(line) + ":"), std::string::npos)
        << input << r.log;
  }
}

TEST(Preprocessor, SymbolsThatNeverEndStopWith17) {
  std::string doubling = "$set $a0 = x\n";
  for (int k = 1; k <= 30; ++k)
    doubling += "$set $a" + std::to_string(k) + " = $a" + std::to_string(k - 1) + "//$a" + std::to_string(k - 1) + "\n";
  const std::string wide(600000, 'w');
  const std::pair<std::string, std::string> cases[] = {
      {"$set $a = $a\n$a\n", "the value of symbol $a at line 1 refers to $a itself"},
      {"x\n$set $a = y//$a\n", "the value of symbol $a at line 2 refers to $a itself"},
      {"$set $setx = $setx\n$setx\n", "the value of symbol $setx at line 1 refers to $setx itself"},
      {"$set $setx = $setx//$setx\n$setx\n", "the value of symbol $setx at line 1 refers to $setx itself"},
      // values that hold the text "$set" are kept whole; a line with it is left as it stands
      {"$set $seta = $setb;\n$set $setb = $seta\n$set $v = $seta\nvalue $v\n",
       "symbol $seta at line 4 refers to itself through $setb:"},
      // each line doubles the value: the 21st would pass the line bound
      {doubling, "line 21 grows beyond 1048576 characters through its symbols"},
      {"$set $w = " + wide + "\n[s]\n$w $w\n", "line 3 grows beyond 1048576 characters through its symbols"},
  };
  int k = 0;
  for (const auto& [input, text] : cases) {
    const Compilation r = Compile(input, "endless" + std::to_string(k++));
    EXPECT_EQ(r.code, 17) << input.substr(0, 80);
    EXPECT_NE(r.log.find(text), std::string::npos) << input.substr(0, 80) << r.log.substr(0, 2000);
  }
}

TEST(Preprocessor, AFileThatIsNoTextStopsWith28) {
  // "[output_interval]" as UTF-16 (little-endian, with its byte-order mark).
  std::string utf16 = "\xff\xfe";
  for (const char c : std::string("[output_interval]\r\n")) utf16 += std::string{c, '\0'};
  const Compilation r = Compile(utf16, "utf16");
  EXPECT_EQ(r.code, 28);
  EXPECT_NE(r.log.find("control.ini, line 1: the line holds NUL bytes: the file is not text the program reads"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("undefined symbol"), std::string::npos);
}

TEST(Preprocessor, EqualValuesOfSymbols) {
  const Compilation text = Compile("$set $a = river\n$set $b = river\n$set $c = other\nx\n", "equal_text");
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(CountOf(text.log, "is the same as symbol"), 1);
  EXPECT_NE(text.log.find("content of symbol $a is the same as symbol $b"), std::string::npos);
  // Numbers and values with inf/nan do not warn.
  const Compilation numbers = Compile("$set $a = 1.5\n$set $b = 1.5\n$set $c = nanx\n$set $d = nanx\n", "equal_num");
  EXPECT_EQ(numbers.code, 0);
  EXPECT_EQ(CountOf(numbers.log, "is the same as symbol"), 0);
  EXPECT_EQ(numbers.copy, "");
}

TEST(Preprocessor, MissingControlFile) {
  scratch::TempLog log("preproc_missing");
  int code = 0;
  {
    defaultini setup(log.diag.get(), (log.dir / "none.ini").string());
    std::string copy;
    try {
      setup.CompileSymbols((log.dir / "none.ini").string(), copy);
    } catch (int c) {
      code = c;
    }
  }
  EXPECT_EQ(code, 28);
  log.diag.reset();
  EXPECT_NE(log.Text().find("error opening"), std::string::npos);
}

TEST(Preprocessor, AControlFileThatCannotBeReadIsNoEmptyOne) {
  scratch::TempLog log("preproc_directory");
  const std::string path = (log.dir / "folder.ini").string();
  std::filesystem::create_directory(path);
  int code = 0;
  {
    defaultini setup(log.diag.get(), path);
    std::string copy;
    try {
      setup.CompileSymbols(path, copy);
    } catch (int c) {
      code = c;
    }
  }
  EXPECT_EQ(code, 28);
  EXPECT_FALSE(std::filesystem::exists(path + ".$$$"));
  log.diag.reset();
  EXPECT_NE(log.Text().find("error opening " + path + ": it is a directory, not a file"), std::string::npos)
      << log.Text();
}

}  // namespace
