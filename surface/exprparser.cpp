/*
 * Evaluates an arithmetic expression while reading it and returns the result as text. Parse hands
 * the text to the lexer; the grammar pulls tokens from it and calls an Evaluation for each
 * operation, which computes in doubles with the operator and function helpers. Named values live
 * in a varlist that outlasts the single call, so later expressions can use earlier assignments and
 * "Ans". Errors are thrown as Error from any depth and become the result text in Parse.
 */
#include "surface/exprparser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "surface/exprgrammar.h"

// ---------------------------------------------------------------- varlist

int varlist::IndexOf(const std::string& name) const {
  // Names are compared in upper case, so "x" and "X" are the same variable. The result is -1 if
  // there is none.
  const std::string key = expr::UpperCase(name);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].key == key) return static_cast<int>(i);
  return -1;
}

bool varlist::Add(const std::string& name, double value) {
  const int i = IndexOf(name);
  if (i < 0) {
    records.push_back(Record{name, expr::UpperCase(name), value});
  } else {
    Record& r = records[static_cast<std::size_t>(i)];
    // The record takes over the latest spelling; its key stays the same, since the two names
    // differ in case at most.
    r.name = name;
    r.value = value;
  }
  return true;
}

bool varlist::GetValue(const std::string& name, double& value) const {
  const int i = IndexOf(name);
  if (i < 0) return false;
  value = records[static_cast<std::size_t>(i)].value;
  return true;
}

bool varlist::GetValueAt(int index, double& value) const {
  // An index out of range leaves value untouched.
  if (index < 0 || index >= Count()) return false;
  value = records[static_cast<std::size_t>(index)].value;
  return true;
}

bool varlist::Remove(const std::string& name) {
  const int i = IndexOf(name);
  if (i < 0) return false;
  // The last record fills the gap, so nothing else has to move, but the order changes: removing A
  // from A, B, C leaves C, B. An index taken before a removal may therefore mean another variable
  // afterwards.
  records[static_cast<std::size_t>(i)] = std::move(records.back());
  records.pop_back();
  return true;
}

// ---------------------------------------------------------------- Error

namespace {

// Texts that end in a space expect a detail, such as a name or the rest of the input, which the
// constructor of Error appends.
const char* CodeText(int code) {
  switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    default: return "Unknown error";
  }
}

}  // namespace

Error::Error(int code_, int column_, const std::string& detail) : column(column_), code(code_), message(CodeText(code_)) {
  message += detail;
}

std::string Error::ResultText() const { return "Error: " + message + " (col " + std::to_string(column) + ")"; }

// ---------------------------------------------------------------- operators, functions, numbers

namespace expr {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t'; }
// strchr also finds the closing zero of its string, so without the first test the '\0' that stands
// for the end of the text would count as an operator. The minus is left out on purpose of the
// token rules: it is always a token by itself.
bool IsOperatorChar(char c) { return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNumberChar(char c) { return IsDigit(c) || c == '.'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

}  // namespace

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  // Only ASCII letters change, whatever the locale; names cannot contain other letters anyway.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

int OperatorCode(const std::string& t) {
  // The position in the table is the operator's code, so the order must match the enumeration,
  // with "!" at kFactorial. The whole token has to match.
  static const char* const kTexts[] = {"&", "|", "<<", ">>", "=", "<>", "<", ">", "<=",
                                       ">=", "+", "-", "*", "/", "%", "||", "^", "!"};
  for (int k = 0; k <= kFactorial; ++k)
    if (t == kTexts[k]) return k;
  return kNoOperator;
}

Function FunctionCode(const std::string& upperName) {
  // As with the operators, the order must match the enumeration; kUnknownFunction doubles as the
  // number of names. The name must already be in upper case.
  static const char* const kNames[] = {"ABS", "EXP", "SIGN", "SQRT", "LOG", "LOG10", "SIN",
                                       "COS", "TAN", "ASIN", "ACOS", "ATAN", "FACTORIAL"};
  for (int k = 0; k < kUnknownFunction; ++k)
    if (upperName == kNames[k]) return static_cast<Function>(k);
  return kUnknownFunction;
}

bool ConstantValue(const std::string& upperName, double& value) {
  if (upperName == "EULER") {
    value = kEuler;
    return true;
  }
  if (upperName == "PI") {
    value = kPi;
    return true;
  }
  return false;
}

// Cuts towards zero: 2.9 gives 2 and -2.9 gives -2. The bounds are exclusive and one beyond the
// range because -2147483648.5 still cuts to a value that fits. NaN fails both comparisons and so
// takes the branch for values that do not fit.
std::int32_t Whole(double x) {
  // The explicit rule for values that do not fit (and NaN): no undefined conversion.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

double ApplyOperator(int op, double a, double b) {
  const auto whole = [](std::int32_t v) { return static_cast<double>(v); };
  switch (op) {
    case kAnd: return whole(Whole(a) & Whole(b));
    case kOr: return whole(Whole(a) | Whole(b));
    case kExclusiveOr: return whole(Whole(a) ^ Whole(b));
    case kShiftLeft: {
      // Shifting the unsigned bits avoids signed overflow, and the mask keeps the count within
      // 0..31: a count of 33 shifts by 1, so 1 << 33 gives 2.
      const auto bits = static_cast<std::uint32_t>(Whole(a)) << (static_cast<std::uint32_t>(Whole(b)) & 31u);
      return whole(static_cast<std::int32_t>(bits));
    }
    case kShiftRight: return whole(Whole(a) >> (static_cast<std::uint32_t>(Whole(b)) & 31u));
    case kEqual: return a == b ? 1.0 : 0.0;
    case kUnequal: return a != b ? 1.0 : 0.0;
    case kLess: return a < b ? 1.0 : 0.0;
    case kGreater: return a > b ? 1.0 : 0.0;
    case kLessEqual: return a <= b ? 1.0 : 0.0;
    case kGreaterEqual: return a >= b ? 1.0 : 0.0;
    case kPlus: return a + b;
    case kMinus: return a - b;
    case kTimes: return a * b;
    // Dividing by zero raises no error; it gives an infinity, or NaN for 0/0.
    case kDivide: return a / b;
    case kModulo: {
      // A divisor that cuts to 0 has no remainder; the one quotient that does
      // not fit in 32 bits has remainder 0.
      const std::int32_t x = Whole(a), y = Whole(b);
      if (y == 0) return std::numeric_limits<double>::quiet_NaN();
      if (y == -1) return 0.0;
      // Both operands are cut first and the sign follows the dividend: 7.9 % 3.9 is 7 % 3 = 1, and
      // -7 % 3 is -1.
      return whole(x % y);
    }
    case kPower: return std::pow(a, b);
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// Returns false if x is not a whole 32-bit number, which callers report as an error; 2.5 cuts to 2
// and fails the comparison. A negative whole number succeeds with NaN.
bool Factorial(double x, double& result) {
  const std::int32_t n = Whole(x);
  if (static_cast<double>(n) != x) return false;
  if (n < 0) {
    result = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double product = n;
  // For 5 this multiplies 5 by 4, 3 and 2 to get 120. From 171 on the product overflows to
  // infinity, and stopping there spares a huge argument its billions of passes.
  for (std::int32_t k = n - 1; k >= 2 && !std::isinf(product); --k) product *= k;
  // The product is 0 only for an argument of 0, whose factorial is 1.
  result = product == 0 ? 1.0 : product;
  return true;
}

// Arguments outside a function's domain raise no error: the square root of -1 is NaN and the
// logarithm of 0 is minus infinity.
double CallFunction(Function f, double x) {
  switch (f) {
    case kAbs: return std::fabs(x);
    case kExp: return std::exp(x);
    case kSign: return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    case kSqrt: return std::sqrt(x);
    case kLog: return std::log(x);
    case kLog10: return std::log10(x);
    case kSin: return std::sin(x);
    case kCos: return std::cos(x);
    case kTan: return std::tan(x);
    case kAsin: return std::asin(x);
    case kAcos: return std::acos(x);
    case kAtan: return std::atan(x);
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

double NumberValue(const std::string& token) {
  const char* first = token.data();
  const char* last = first + token.size();
  double value = 0;
  // The conversion ignores the locale and stops at the longest valid number, so the token "2e+"
  // gives 2.
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::invalid_argument) return 0.0;  // a lone "."
  if (ec == std::errc::result_out_of_range) {
    // What the C conversion gives: 0 for a tiny value (negative exponent), an infinity for a huge one.
    const std::string matched(first, end);
    const std::size_t e = matched.find_first_of("eE");
    // On overflow or underflow from_chars leaves value unchanged, so the sign of the exponent
    // decides: "1e-400" gives 0 and "1e400" infinity.
    return e != std::string::npos && e + 1 < matched.size() && matched[e + 1] == '-'
               ? 0.0
               : std::numeric_limits<double>::infinity();
  }
  return value;
}

void Lexer::NextToken() {
  token.clear();
  tokenKind = kNothing;
  const std::size_t n = expression.size();
  const auto at = [&](std::size_t i) { return i < n ? expression[i] : '\0'; };
  while (position < n && IsWhite(expression[position])) ++position;
  const char c = at(position);
  if (position >= n) {
    // The end of the text is a delimiter with an empty token; the grammar relies on this kind when
    // it checks what is left.
    tokenKind = kDelimiter;
    return;
  }
  // These never join a neighbour, so "2*-3" splits into "*" and "-", and "((" into two tokens.
  if (c == '(' || c == ')' || c == '-') {
    token.assign(1, c);
    ++position;
    tokenKind = kDelimiter;
    return;
  }
  if (IsOperatorChar(c)) {
    while (IsOperatorChar(at(position))) token.push_back(expression[position++]);
    tokenKind = kDelimiter;
    return;
  }
  if (IsNumberChar(c)) {
    while (IsNumberChar(at(position))) token.push_back(expression[position++]);
    // The exponent letter and its sign are taken even without a digit behind them.
    if (at(position) == 'E' || at(position) == 'e') {
      token.push_back(expression[position++]);
      if (at(position) == '+' || at(position) == '-') token.push_back(expression[position++]);
      while (IsDigit(at(position))) token.push_back(expression[position++]);
    }
    tokenKind = kNumber;
    return;
  }
  if (IsNameStart(c)) {
    while (IsNameChar(at(position))) token.push_back(expression[position++]);
    // Looks past blanks without moving the position, so "sin (x)" is a function and the
    // parenthesis is still the next token.
    std::size_t look = position;
    while (look < n && IsWhite(expression[look])) ++look;
    tokenKind = at(look) == '(' ? kFunction : kVariable;
    return;
  }
  tokenKind = kInvalid;
  token = expression.substr(position);
  position = n;
  throw Error(1, Column(), token);
}

}  // namespace expr

// ---------------------------------------------------------------- direct evaluation

namespace {

// Computes as the grammar reads, on the parser's list.
struct Evaluation {
  using Value = double;
  varlist& list;
  double& answer;

  double Number(double v) { return v; }
  double Variable(const std::string& name, int column) {
    double v = 0;
    // A constant wins over a variable of the same name.
    if (expr::ConstantValue(expr::UpperCase(name), v) || list.GetValue(name, v)) return v;
    throw Error(103, column, name);
  }
  double Negate(double x) { return -x; }
  double Binary(int op, double a, double b) { return expr::ApplyOperator(op, a, b); }
  double Factorial(double x, int column) {
    double r = 0;
    if (!expr::Factorial(x, r)) throw Error(400, column, "factorial");
    return r;
  }
  double Call(expr::Function f, const std::string& name, double x, int column) {
    if (f == expr::kUnknownFunction) throw Error(102, column, name);
    // The factorial is taken out first because it can fail, while CallFunction has no way to
    // report an error.
    if (f == expr::kFactorialFunction) return Factorial(x, column);
    return expr::CallFunction(f, x);
  }
  void Assign(const std::string& name, double v) {
    if (!list.Add(name, v)) throw Error(300, -1);
  }
  void Answer(double v) {
    answer = v;
    // Stored under a normal name, so the next expression can read the result as Ans.
    list.Add("Ans", v);
  }
};

std::string AnswerText(double v) {
  char text[64];
  // Six significant digits at most: 1/3 shows as 0.333333, while answer keeps the full value.
  std::snprintf(text, sizeof text, "Ans = %g", v);
  return text;
}

}  // namespace

exprparser::exprparser(varlist* list) {
  // A list passed in stays the caller's and must live as long as the parser; without one the
  // parser makes and owns its own.
  if (!list) {
    ownList = std::make_unique<varlist>();
    list = ownList.get();
  }
  variables = list;
}

// The pointer returned leads into resultText and is valid until the next call or the end of the
// parser. A null text counts as empty and gives error 4.
const char* exprparser::Parse(const char* text) {
  const std::string expression = text ? text : "";
  // The evaluation sets the answer only at the very end, so after an error it is 0.
  answer = 0;
  try {
    // The column of a text too long: the first character beyond the limit.
    if (expression.size() > expr::kMaxExpressionLength)
      throw Error(200, static_cast<int>(expr::kMaxExpressionLength) + 1);
    lexer.Start(expression);
    Evaluation evaluation{*variables, answer};
    // For "x = 2 + 3*4" the product is formed first, x and Ans both become 14, and the text is
    // "Ans = 14".
    expr::Grammar<Evaluation>(lexer, evaluation).Statement();
    resultText = AnswerText(answer);
  } catch (const Error& e) {
    resultText = e.ResultText();
  }
  return resultText.c_str();
}
