// The expression parser of the silting-up model: values, errors with their
// columns, assignments and "Ans", the variable list, and the compiled form,
// which must answer every statement as the parser does.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "surface/exprparser.h"
#include "surface/exprprogram.h"

namespace test_exprparser {

struct Case {
  const char* expression;
  const char* result;
};

// A parser on a list that holds x = 5, a = 1 and the answer of "41+1".
class ExprParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.Add("x", 5);
    list.Add("a", 1);
    parser.Parse("41+1");
  }
  std::string Parse(const std::string& text) { return parser.Parse(text.c_str()); }
  double Value(const std::string& name) {
    double v = -12345;
    EXPECT_TRUE(list.GetValue(name, v)) << name;
    return v;
  }

  varlist list;
  exprparser parser{&list};
};

TEST_F(ExprParserTest, Values) {
  const Case cases[] = {
      {"1+2*3", "Ans = 7"}, {"(1+2)*3", "Ans = 9"}, {"10-4-3", "Ans = 3"}, {"2^3^2", "Ans = 64"},
      {"-2^2", "Ans = 4"}, {"2^3!", "Ans = 64"}, {"0!", "Ans = 1"}, {"1!", "Ans = 1"}, {"3! !", "Ans = 720"},
      {"5! + 3", "Ans = 123"}, {"FACTORIAL(5)", "Ans = 120"}, {"171!", "Ans = inf"},
      {"6 & 3", "Ans = 2"}, {"5 | 3", "Ans = 7"}, {"5 || 3", "Ans = 6"}, {"1 << 33", "Ans = 2"},
      {"-8 >> 1", "Ans = -4"}, {"7.9 % 3", "Ans = 1"}, {"-7 % 3", "Ans = -1"}, {"7 % -3", "Ans = 1"},
      {"2 = 2", "Ans = 1"}, {"(x = 5)", "Ans = 1"}, {"1 <> 2", "Ans = 1"}, {"2 <= 2", "Ans = 1"},
      {"3 >= 4", "Ans = 0"}, {"1 < 2 + 1 > 2", "Ans = 0"}, {"1/0", "Ans = inf"}, {"-1/0", "Ans = -inf"},
      {"1.2.3", "Ans = 1.2"}, {"2e", "Ans = 2"}, {"5e3", "Ans = 5000"}, {"2.5e-1", "Ans = 0.25"},
      {".", "Ans = 0"}, {"1e999", "Ans = inf"}, {"1e-999", "Ans = 0"}, {"pi", "Ans = 3.14159"},
      {"Euler", "Ans = 2.71828"}, {"X*A", "Ans = 5"}, {"ans+1", "Ans = 6"}, {"ABS(-3)", "Ans = 3"},
      {"abs (-3)", "Ans = 3"}, {"SIGN(-2)+SIGN(0)*10+SIGN(0/0)", "Ans = -1"}, {"EXP(0)+LOG(1)", "Ans = 1"},
      {"LOG10(1000)", "Ans = 3"}, {"SQRT(16)", "Ans = 4"}, {"SIN(0)+COS(0)+TAN(0)", "Ans = 1"},
      {"ASIN(1)*2-pi", "Ans = 0"}, {"ACOS(1)+ATAN(0)", "Ans = 0"}, {"\t1 +\t2", "Ans = 3"},
      {"123456789", "Ans = 1.23457e+08"}, {"0.0001", "Ans = 0.0001"}, {"0.00001", "Ans = 1e-05"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.expression), c.result) << c.expression;
}

// What the whole operators, "%" and the factorial give where the plain rules
// have no answer: NaN or a value out of range cuts to the smallest 32-bit
// integer, a divisor that cuts to 0 gives NaN, the quotient that does not fit
// has remainder 0, the factorial of a negative whole number is NaN.
TEST_F(ExprParserTest, WholeOperatorsOutsideTheirRange) {
  const Case cases[] = {
      {"(0/0) | 0", "Ans = -2.14748e+09"}, {"1e10 | 0", "Ans = -2.14748e+09"}, {"-1e10 & -1", "Ans = -2.14748e+09"},
      {"(0/0) & 1", "Ans = 0"}, {"1 << 31", "Ans = -2.14748e+09"}, {"-2147483648 % -1", "Ans = 0"},
      {"2147483647 % -1", "Ans = 0"}, {"(-2147483647-1) >> 31", "Ans = -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.expression), c.result) << c.expression;
  for (const char* nan : {"5 % 0", "5 % 0.5", "(0/0) % 0", "-3!", "(-1)!", "FACTORIAL(-2)"}) {
    EXPECT_EQ(std::string(Parse(nan)).rfind("Ans = ", 0), 0u) << nan;
    EXPECT_TRUE(std::isnan(Value("Ans"))) << nan;
  }
}

TEST_F(ExprParserTest, Errors) {
  const Case cases[] = {
      {"x == 5", "Error: Unknown operator == (col 3)"},
      {"", "Error: Empty expression (col 1)"},
      {"   ", "Error: Empty expression (col 4)"},
      {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"(0/0)!", "Error: Integer value expected in function factorial (col -1)"},
      {"FACTORIAL(2.5)", "Error: Integer value expected in function factorial (col 15)"},
      {"3!!", "Error: Unknown operator !! (col 2)"},
      {"5!+3", "Error: Unknown operator !+ (col 2)"},
      {"2(3)", "Error: Unknown operator ( (col 2)"},
      {"(1))", "Error: Unknown operator ) (col 4)"},
      {"a b", "Error: Unexpected part: b (col 3)"},
      {"1 # 2", "Error: Syntax error in part: # 2 (col 3)"},
      {"ABS(1,2)", "Error: Syntax error in part: ,2) (col 6)"},
      {"1;", "Error: Syntax error in part: ; (col 2)"},
      {"FOO(1)", "Error: Unknown function FOO (col 7)"},
      {"qq+1", "Error: Unknown variable qq (col 1)"},
      {"1+qq", "Error: Unknown variable qq (col 3)"},
      {"(1+2", "Error: Parentesis ) missing (col 5)"},
      {"1+", "Error: Unexpected end of expression (col 3)"},
      {"2*)", "Error: Value expected (col 3)"},
      {"+1", "Error: Value expected (col 1)"},
      {"--1", "Error: Value expected (col 2)"},
      {"1+*2", "Error: Unknown operator +* (col 2)"},
      {"1+ *2", "Error: Value expected (col 4)"},
      {"1 %% 2", "Error: Unknown operator %% (col 3)"},
      {"x = 5 6", "Error: Unexpected part: 6 (col 7)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.expression), c.result) << "[" << c.expression << "]";
  // After every failure Ans keeps the value of "41+1".
  EXPECT_EQ(Value("Ans"), 42);
}

TEST_F(ExprParserTest, AssignmentsAndAns) {
  EXPECT_EQ(Parse("y = 3"), "Ans = 3");
  EXPECT_EQ(Value("Y"), 3);
  EXPECT_EQ(Parse("x = y = 3"), "Ans = 1");
  EXPECT_EQ(Value("x"), 1);
  // The assignment is stored before the rest of the text fails; Ans stays.
  EXPECT_EQ(Parse("z = 5 6"), "Error: Unexpected part: 6 (col 7)");
  EXPECT_EQ(Value("z"), 5);
  EXPECT_EQ(Value("Ans"), 1);
  // Nothing is stored when the right side fails.
  EXPECT_EQ(Parse("w = qq"), "Error: Unknown variable qq (col 5)");
  EXPECT_FALSE(list.Contains("w"));
  // The constants hide list variables of their names.
  EXPECT_EQ(Parse("pi = 4"), "Ans = 4");
  EXPECT_EQ(Value("PI"), 4);
  EXPECT_EQ(Parse("pi"), "Ans = 3.14159");
  EXPECT_EQ(Parse("2"), "Ans = 2");
  EXPECT_EQ(Parse("Ans*3"), "Ans = 6");
  // "=" after anything but a variable at the start compares.
  EXPECT_EQ(Parse("1 = 1 = 1"), "Ans = 1");
  // Names of any length are kept whole.
  const std::string longName(40, 'n');
  EXPECT_EQ(Parse(longName + " = 7"), "Ans = 7");
  EXPECT_EQ(Parse(longName + "+0"), "Ans = 7");
  EXPECT_EQ(Parse(std::string(39, 'n') + "+0"), "Error: Unknown variable " + std::string(39, 'n') + " (col 1)");
}

TEST_F(ExprParserTest, LengthLimit) {
  std::string text = "1";
  while (text.size() < 255) text += "+1";
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(Parse(text), "Ans = 128");
  EXPECT_EQ(Parse(text + " "), "Error: Too long expression, maximum number of characters exceeded (col 256)");
  EXPECT_EQ(Value("Ans"), 128);
}

TEST(ExprParserOwnList, WorksWithoutAGivenList) {
  exprparser parser;
  EXPECT_STREQ(parser.Parse("v = 2"), "Ans = 2");
  EXPECT_STREQ(parser.Parse("V*Ans"), "Ans = 4");
}

TEST(VarList, CaseInsensitiveRecordsInInsertionOrder) {
  varlist list;
  list.Add("alpha", 1);
  list.Add("Beta", 2);
  list.SetValue("gamma", 3);
  list.Add("ALPHA", 4);  // overwrites the record, with the new form of the name
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.NameAt(0), "ALPHA");
  EXPECT_EQ(list.IndexOf("beta"), 1);
  double v = -1;
  EXPECT_TRUE(list.GetValue("Alpha", v));
  EXPECT_EQ(v, 4);
  v = -1;
  EXPECT_FALSE(list.GetValue("delta", v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(list.GetValueAt(3, v));
  EXPECT_FALSE(list.GetValueAt(-1, v));
  EXPECT_TRUE(list.GetValueAt(2, v));
  EXPECT_EQ(v, 3);
  // The last record takes the removed one's place.
  EXPECT_TRUE(list.Remove("alpha"));
  EXPECT_FALSE(list.Remove("alpha"));
  EXPECT_EQ(list.NameAt(0), "gamma");
  EXPECT_TRUE(list.Contains("BETA"));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Contains("beta"));
}

// ---------------------------------------------------------------- the compiled form

// Runs statements one after the other with the parser on a list of the inputs
// and with the program on slots, until the first failure; every result text
// and every variable the list holds must agree.
// Returns the number of statements that succeeded.
int ExpectSameAsParser(const std::vector<std::string>& inputs, const std::vector<double>& values,
                       const std::vector<std::string>& statements) {
  varlist list;
  for (std::size_t i = 0; i < inputs.size(); ++i) list.Add(inputs[i], values[i]);
  exprparser parser(&list);
  exprprogram program(inputs);
  for (const std::string& s : statements) program.Add(s);
  std::vector<double> slots(program.SlotCount(), -777), stack(program.StackSize());
  for (std::size_t i = 0; i < inputs.size(); ++i) slots[i] = values[i];
  for (int k = 0; k < program.StatementCount(); ++k) {
    const std::string& s = statements[static_cast<std::size_t>(k)];
    const std::string expected = parser.Parse(s.c_str());
    exprprogram::Failure failure;
    const bool ok = program.Run(k, k + 1, slots.data(), stack.data(), failure);
    EXPECT_EQ(ok, expected.rfind("Error", 0) != 0) << "[" << s << "] " << expected;
    if (ok != (expected.rfind("Error", 0) != 0)) return k;
    if (!ok) {
      EXPECT_EQ(failure.statement, k);
      EXPECT_EQ(failure.resultText, expected) << "[" << s << "]";
    }
    for (int i = 0; i < list.Count(); ++i) {
      double v = 0;
      list.GetValueAt(i, v);
      const int slot = program.SlotAfter(list.NameAt(i), k + 1);
      EXPECT_GE(slot, 0) << list.NameAt(i) << " after [" << s << "]";
      if (slot < 0) return k;
      const double w = slots[static_cast<std::size_t>(slot)];
      EXPECT_TRUE(v == w || (std::isnan(v) && std::isnan(w))) << list.NameAt(i) << ": " << v << " vs " << w;
    }
    if (!ok) return k;
    EXPECT_EQ(program.SlotAfter("Ans", k + 1) >= 0, list.Contains("Ans"));
  }
  return program.StatementCount();
}

TEST(ExprProgram, AnswersAsTheParserForTheTableOfCases) {
  const std::vector<std::string> inputs = {"x", "a"};
  const char* const texts[] = {
      "1+2*3", "2^3^2", "-2^2", "2^3!", "3! !", "6 & 3", "5 || 3", "1 << 33", "-8 >> 1", "7.9 % 3", "-7 % 3",
      "1/0", "1.2.3", "2e", "pi", "5 % 0", "-2147483648 % -1", "-3!", "x == 5", "", "   ", "2.5!",
      "FACTORIAL(2.5)", "3!!", "5!+3", "2(3)", "a b", "1 # 2", "ABS(1,2)", "FOO(1)", "qq+1", "(1+2", "1+",
      "2*)", "+1", "--1", "1+*2", "1+ *2", "x = 5 6", "y = qq", "FOO(2.5!)", "2.5! + qq"};
  for (const char* t : texts) ExpectSameAsParser(inputs, {5, 1}, {t});
  ExpectSameAsParser(inputs, {5, 1}, {"y = 3", "x = y = 3", "z = x*Ans", "pi = 4", "pi+PI", "ans*2", "w = y"});
  ExpectSameAsParser(inputs, {2.5, 1}, {"z = a!", "x!"});
  ExpectSameAsParser(inputs, {5, 1}, {"z = 1", "y = Z + 1", "Y = y * Ans", "q = qq"});
}

// Random statements: well-formed expressions over numbers, inputs, names the
// statements define, "Ans", constants, functions, every operator and the
// factorial, into which now and then a random word of the vocabulary (also
// one that breaks the grammar) is put; input values also cross the
// factorial's domain.
class RandomStatements {
 public:
  explicit RandomStatements(unsigned seed) : random(seed) {}

  std::string Statement() {
    std::string text;
    if (Chance(0.4)) text = Pick(kTargets) + std::string(Chance(0.5) ? " = " : "=");
    text += Expression(0);
    if (Chance(0.2)) text.insert(Below(text.size() + 1), Pick(kNoise));
    return text;
  }
  double Value() { return Chance(0.3) ? static_cast<double>(Below(6)) : std::uniform_real_distribution<double>(-4, 4)(random); }

 private:
  template <std::size_t N>
  const char* Pick(const char* const (&words)[N]) { return words[Below(N)]; }
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }

  std::string Operand(int depth) {
    std::string text;
    if (Chance(0.1)) text += "-";
    const double k = std::uniform_real_distribution<double>(0, 1)(random);
    if (depth < 3 && k < 0.15) {
      text += "(" + Expression(depth + 1) + ")";
    } else if (depth < 3 && k < 0.3) {
      text += std::string(Pick(kFunctions)) + "(" + Expression(depth + 1) + ")";
    } else if (k < 0.6) {
      text += Pick(kNumbers);
    } else {
      text += Pick(kNames);
    }
    if (Chance(0.08)) text += Chance(0.5) ? "!" : " ! !";
    return text;
  }
  std::string Expression(int depth) {
    std::string text = Operand(depth);
    for (std::size_t n = Below(4); n > 0; --n) text += std::string(Pick(kOperators)) + Operand(depth);
    return text;
  }

  static constexpr const char* kTargets[] = {"z", "B", "y", "Y", "w"};
  static constexpr const char* kNumbers[] = {"1", "2", "0", "2.5", "3", "1e3", "2e", ".", "7.9", "171"};
  static constexpr const char* kNames[] = {"x", "a", "B", "y", "z", "W", "qq", "Ans", "pi", "Euler"};
  static constexpr const char* kFunctions[] = {"ABS", "EXP", "SIGN", "SQRT", "LOG", "LOG10", "SIN", "COS", "TAN",
                                               "ASIN", "ACOS", "ATAN", "factorial", "FOO"};
  static constexpr const char* kOperators[] = {"+", "-", "*", "/", "%", "^", "&", "|", "||", "<<", ">>",
                                               "=", "<>", "<", ">", "<=", ">=", " + ", "\t*\t"};
  static constexpr const char* kNoise[] = {"(", ")", "==", "!", "#", ",", " ", "+", "--", "2", "qq", "=", "ABS("};
  std::mt19937 random;
};

TEST(ExprProgram, AnswersAsTheParserForRandomStatements) {
  RandomStatements generate(20240517);
  const std::vector<std::string> inputs = {"x", "a", "b"};
  int succeeded = 0, run = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<std::string> statements(1 + trial % 4);
    for (std::string& s : statements) s = generate.Statement();
    const std::vector<double> values = {generate.Value(), generate.Value(), generate.Value()};
    succeeded += ExpectSameAsParser(inputs, values, statements);
    run += static_cast<int>(statements.size());
    if (::testing::Test::HasFailure()) {
      for (const std::string& s : statements) ADD_FAILURE() << "statement [" << s << "]";
      return;
    }
  }
  // Both answers and errors are met often.
  EXPECT_GT(succeeded, 1000);
  EXPECT_LT(succeeded, run - 1000);
}

}  // namespace
