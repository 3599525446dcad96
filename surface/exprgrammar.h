// The grammar of the expression parser as a recursive descent over a backend:
// the direct evaluation (exprparser) computes values as it reads, the
// compiler (exprprogram) emits instructions in the same order, so both meet
// every operation and every error at the same point of the text.
//
// A backend provides a Value type and
//   Number(v), Variable(name, column), Negate(x), Binary(op, a, b),
//   Factorial(x, column), Call(function, name, x, column),
//   Assign(name, x) and Answer(x).
#pragma once

#include <string>

#include "surface/exprparser.h"

namespace expr {

// Level of a two-operand operator, from the loosest (2) to the tightest (6); 0 for others.
inline int OperatorLevel(int op) {
  if (op >= kAnd && op <= kShiftRight) return 2;
  if (op >= kEqual && op <= kGreaterEqual) return 3;
  if (op == kPlus || op == kMinus) return 4;
  if (op >= kTimes && op <= kExclusiveOr) return 5;
  if (op == kPower) return 6;
  return 0;
}

template <class Backend>
class Grammar {
 public:
  using Value = typename Backend::Value;

  Grammar(Lexer& lexer_, Backend& backend_) : lex(lexer_), back(backend_) {}

  // Steps 2 to 6 of an evaluation on a text already given to the lexer: the
  // optional assignment, the expression, the checks of what is left, "Ans".
  void Statement() {
    lex.NextToken();
    if (lex.AtEnd()) throw Error(4, lex.Column());
    Value v{};
    if (lex.tokenKind == kVariable) {
      const std::string name = lex.token;
      const std::size_t behind = lex.position;
      lex.NextToken();
      if (lex.IsDelimiter("=")) {
        lex.NextToken();
        v = Expression();
        back.Assign(name, v);
      } else {
        lex.position = behind;
        lex.token = name;
        lex.tokenKind = kVariable;
        v = Expression();
      }
    } else {
      v = Expression();
    }
    if (lex.tokenKind != kDelimiter) throw Error(5, lex.Column(), lex.token);
    if (!lex.AtEnd()) throw Error(101, lex.Column(), lex.token);
    back.Answer(v);
  }

  Value Expression() { return Level(2); }

 private:
  int CurrentOperator() const { return lex.tokenKind == kDelimiter ? OperatorCode(lex.token) : kNoOperator; }

  // Levels 2 to 6: left-associative two-operand operators; 7: the postfix factorial.
  Value Level(int level) {
    if (level > 6) return Postfix();
    Value v = Level(level + 1);
    for (int op = CurrentOperator(); op != kNoOperator && OperatorLevel(op) == level; op = CurrentOperator()) {
      lex.NextToken();
      Value right = Level(level + 1);
      v = back.Binary(op, v, right);
    }
    return v;
  }

  Value Postfix() {
    Value v = Unary();
    while (lex.IsDelimiter("!")) {
      lex.NextToken();
      v = back.Factorial(v, -1);
    }
    return v;
  }

  // One minus per operand; there is no unary plus.
  Value Unary() {
    if (!lex.IsDelimiter("-")) return Call();
    lex.NextToken();
    return back.Negate(Call());
  }

  // A function takes exactly one argument in parentheses.
  Value Call() {
    if (lex.tokenKind != kFunction) return Operand();
    const std::string name = lex.token;
    lex.NextToken();
    Value argument = Operand();
    return back.Call(FunctionCode(UpperCase(name)), name, argument, lex.Column());
  }

  Value Operand() {
    if (lex.IsDelimiter("(")) {
      lex.NextToken();
      Value v = Expression();
      if (!lex.IsDelimiter(")")) throw Error(3, lex.Column());
      lex.NextToken();
      return v;
    }
    if (lex.tokenKind == kNumber) {
      Value v = back.Number(NumberValue(lex.token));
      lex.NextToken();
      return v;
    }
    if (lex.tokenKind == kVariable) {
      Value v = back.Variable(lex.token, lex.Column());
      lex.NextToken();
      return v;
    }
    if (lex.AtEnd()) throw Error(6, lex.Column());
    throw Error(7, lex.Column());
  }

  Lexer& lex;
  Backend& back;
};

}  // namespace expr
