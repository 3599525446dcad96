// The expression parser of the user formulas of the silting-up model: one
// arithmetic expression at a time over doubles and named variables, with an
// optional assignment "name = expression" at its start.
//
// exprparser::Parse interprets the text anew at every call and answers with a
// text: "Ans = %g" with the value, or "Error: <message> (col <n>)". The
// grammar (surface/exprgrammar.h) is shared with the compiled form of
// surface/exprprogram.h, so both give the same values, errors and columns.
// Only the Richards programs use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Named double variables in insertion order; names compare without regard to
// the case of ASCII letters.
class varlist {
 public:
  // Stores value under name: a record of a matching name is overwritten whole
  // (its name takes this call's form), otherwise one is appended. True.
  bool Add(const std::string& name, double value);
  bool SetValue(const std::string& name, double value) { return Add(name, value); }
  // The value of the first record whose name matches; false (value untouched) without one.
  bool GetValue(const std::string& name, double& value) const;
  // Empties the list; its room stays allocated.
  void Clear() { records.clear(); }
  bool Contains(const std::string& name) const { return IndexOf(name) >= 0; }
  // Index from 0 of the matching record, -1 without one.
  int IndexOf(const std::string& name) const;
  bool GetValueAt(int index, double& value) const;
  // Moves the last record into the removed one's place; false when absent.
  bool Remove(const std::string& name);
  int Count() const { return static_cast<int>(records.size()); }
  const std::string& NameAt(int index) const { return records[static_cast<std::size_t>(index)].name; }

 private:
  struct Record {
    std::string name;
    std::string key;  // the name in upper case
    double value = 0;
  };
  std::vector<Record> records;
};

// A failure of an expression: the code, its message (the code's text and the
// detail, both taken literally) and the 1-based column (-1 for the postfix
// factorial).
class Error {
 public:
  Error(int code_, int column_, const std::string& detail = {});
  // "Error: <message> (col <column>)"
  std::string ResultText() const;

  int column = 0;
  int code = 0;
  std::string message;
};

namespace expr {

inline constexpr std::size_t kMaxExpressionLength = 255;

// Kinds of tokens.
enum TokenKind : int { kNothing = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kInvalid = 4 };

// Operator codes of the delimiter tokens; -1: no operator.
enum Operator : int {
  kAnd = 0, kOr = 1, kShiftLeft = 2, kShiftRight = 3, kEqual = 4, kUnequal = 5, kLess = 6, kGreater = 7,
  kLessEqual = 8, kGreaterEqual = 9, kPlus = 10, kMinus = 11, kTimes = 12, kDivide = 13, kModulo = 14,
  kExclusiveOr = 15, kPower = 16, kFactorial = 17, kNoOperator = -1
};
int OperatorCode(const std::string& token);

// The thirteen functions; kUnknownFunction for any other name.
enum Function : int {
  kAbs, kExp, kSign, kSqrt, kLog, kLog10, kSin, kCos, kTan, kAsin, kAcos, kAtan, kFactorialFunction,
  kUnknownFunction
};
Function FunctionCode(const std::string& name);

// The value of a whole operand: cut toward zero to 32 bits; NaN and values
// outside the 32-bit range give the smallest 32-bit integer.
std::int32_t Whole(double x);
// a <op> b for the two-operand operators.
double ApplyOperator(int op, double a, double b);
// The factorial; false when x is not a whole number. A negative whole number gives NaN.
bool Factorial(double x, double& result);
// A function other than the factorial applied to x.
double CallFunction(Function f, double x);
// The value of the longest leading decimal number of a number token (0 when none).
double NumberValue(const std::string& token);
// The built-in constants EULER and PI (name in upper case); false for other names.
bool ConstantValue(const std::string& upperName, double& value);
std::string UpperCase(const std::string& text);

// The reader of one expression: the text, the next position and the current token.
struct Lexer {
  std::string expression;
  std::size_t position = 0;
  std::string token;
  int tokenKind = kNothing;

  void Start(const std::string& text) {
    expression = text;
    position = 0;
    token.clear();
    tokenKind = kNothing;
  }
  // Reads the next token; a character of no class raises error 1.
  void NextToken();
  // 1-based column of the current token's first character (the text's length
  // plus 1 at its end).
  int Column() const { return 1 + static_cast<int>(position) - static_cast<int>(token.size()); }
  bool IsDelimiter(const char* text) const { return tokenKind == kDelimiter && token == text; }
  bool AtEnd() const { return tokenKind == kDelimiter && token.empty(); }
};

}  // namespace expr

class exprparser {
 public:
  // Works on list, which stays the caller's; without one on a list of its own.
  explicit exprparser(varlist* list = nullptr);

  // Evaluates text and returns the result text, which holds until the next call.
  const char* Parse(const char* text);

  varlist& Variables() { return *variables; }
  double Answer() const { return answer; }

 private:
  expr::Lexer lexer;
  double answer = 0;
  std::string resultText;
  varlist* variables = nullptr;
  std::unique_ptr<varlist> ownList;
};
